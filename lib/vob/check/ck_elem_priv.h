// Private to the element checker: the session record shared by the check (ck_elem.cpp), the
// rebuild of missing containers (ck_elem_rebuild.cpp) and its alternates (ck_elem_alt.cpp).
#ifndef VOB_CHECK_CK_ELEM_PRIV_H
#define VOB_CHECK_CK_ELEM_PRIV_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ck_priv.h"
#include "ck_tee.h"
#include "ks/hash.h"
#include "tbs/tbs_fstat.h"
#include "vob/check/ck_utl.h"
#include "vob/session/tsop.h"
#include "vob/version/elem_info.h"

namespace vob::ck::elem {

inline constexpr const char kModule[] = "ck_elem";
inline constexpr const char kFacility[] = "vob/ck_elem";
inline constexpr size_t kNameSize = 256;

// Indexes of the element checker's table used by more than one module.
enum Index {
  kLockComment = 0,
  kUnlockComment = 1,
  kSubsetNotDone = 2,
  kCloned = 3,
  kAttemptOpt = 4,
  kNoOptAlternate = 5,
  kNoTmpFile = 6,
  kNoDataInAlt = 7,
  kSizeMismatch = 8,
  kSearching = 9,
  kScanning = 10,
  kCannotScan = 11,
  kScanClose = 12,
  kFoundAlternates = 14,
  kConstructing = 15,
  kPredChanged = 17,
  kPredNotFound = 18,
  kUnableToFind = 19,
  kLostLine = 20,
  kInterestingCount = 21,
  kAskLoss = 22,
  kAskAll = 23,
  kUpdating = 24,
  kCleaning = 25,
  kUpdated = 26,
  kNotUpdated = 27,
  kMayBeUpdated = 28,
  kFixingMissing = 29,
  kUnlockFailed = 30,
  kUnlocked = 31,
  kLocked = 32,
  kGettingInfo = 33,
  kNoManager = 34,
  kChecking = 35,
  kMalformedRefs = 36,
  kFixDisabled = 37,
  kForceRebind = 38,
  kNoOptRebind = 39,
  kNoSizeCheck = 40,
  kNotExist = 41,
  kNotFile = 42,
  kProcessing = 43,
  kNewNdata = 44,
  kTmpNotRemoved = 45,
  kRmverComment = 46,
  kAllRecovered = 47,
  kLostCount = 48,
  kLostIdstr = 49,
  kLostInteresting = 50,
  kAdditional = 51,
  kHealthy = 52,
  kFixedMisprotected = 53,
  kReconstructedLost = 54,
  kReconstructedAll = 55,
  kNoModifications = 56,
  kRootNoData = 57,
  kCannotProcess = 58,
  kWrongDir = 59,
  kMovingUnref = 66,
  kModified = 68,
  kAlreadyLocked = 69,
  kLockFailed = 70,
  kOldestLoss = 77,
  kBypassLock = 78,
};

// Indexes of the checkers' common table.
enum Cmsg {
  kCmsgFixingProt = 0,
  kCmsgFixingProtOn = 1,
  kCmsgSkipMisprotected = 2,
  kCmsgSkipMissing = 3,
  kCmsgProtRefused = 4,
  kCmsgProtFailed = 5,
  kCmsgUpdatesDisabled = 6,
  kCmsgInitial = 9,
  kCmsgFinal = 10,
  kCmsgUnableFor = 12,
  kCmsgCallSupport = 13,
  kCmsgUnableToProceed = 14,
  kCmsgMalformed = 15,
  kCmsgStart = 16,
  kCmsgEnd = 17,
  kCmsgVersionMismatch = 20,
  kCmsgRootsNoIdentity = 22,
  kCmsgUseSetup = 23,
  kCmsgNoLoss = 25,
  kCmsgAllNonZeroLost = 27,
  kCmsgOlderLost = 28,
};

// A container the versions may be bound to: one of the snapshot's (its entry set), one made by
// the rebuild (`is_new`, its pathname in `working`), or the marker of versions without data.
struct Cont {
  elem_info_cont_t *cont = nullptr;
  uint32_t cstate = 0;
  const char *description = nullptr;
  std::string working;  // the pathname the container has now (the database's at first)
  bool unbound = false;  // no version is bound to it any more
  bool is_new = false;
  bool marker = false;
  tbs_dbid_t new_dbid = 0;  // the database container made for a new one

  bool missing() const { return (cstate & CK_CSTATE_NDATA_MASK) != 0; }
  // The version's data can be had from it.
  bool healthy() const { return !marker && !missing() && (is_new ? !working.empty() : true); }
};

// One version of the snapshot.
struct Ver {
  elem_info_ver_t *ver = nullptr;
  Cont *current = nullptr;  // the container it is bound to now (nullptr: none in the database)
  int64_t ctime = 0;        // its latest "create" event
  std::string idstr;
  bool have_fstat = false;
  tbs_fstat_db_t fstat{};
  bool interesting = false;
};

struct Alternate;  // ck_elem_alt.cpp

struct Session {
  // arguments
  vobh_t vobh = nullptr;
  const char *view_tag = nullptr;
  tbs_dbid_t element = 0;
  uint32_t mode = 0;
  int lock = 0, fix = 0, no_confirm = 0, ignore_bogus = 0;
  uint32_t loss_low = 0, loss_high = 0;
  vob::ck::Tee tee;
  stg_area_t area = nullptr;
  // element
  elem_info_t *info = nullptr;
  tbs_dbid_t main_branch = 0;
  char manager[kNameSize] = "";
  char pool_pname[kPnameSize] = "";
  char display[kPnameSize] = "";
  // problems
  uint32_t found = 0, remaining = 0;
  int32_t misprotected = 0, missing = 0, fixed_misprotected = 0, fixed_missing = 0;
  // switches
  bool update_disabled = false, lock_held = false, set_ign_locks = false;
  bool force_rebind = false, no_opt_rebind = false, no_size_check = false;
  hash_ht_t descriptions = nullptr;
  int32_t description_total = 0;
  std::deque<Cont> conts;      // one per container of the snapshot, in its order
  std::deque<Cont> new_conts;  // made by the rebuild
  Cont marker;
  std::vector<Ver> vers;  // one per version of the snapshot, in its order
  // rebuild
  int32_t ndata_at_start = 0;
  int32_t new_ndata = 0, unreferenced = 0;
  int32_t state = 0;  // reconstruction: 0 not updated, 1 may have been, 2 updated
  tbs_dbid_t event = 0;
  std::vector<Alternate *> alternates;
  std::vector<std::string> mgr_list;  // the installed type managers
  std::vector<std::string> mgr_ids;   // the ids their names can carry in a container name
  std::string tmp_cleartext;          // a temporary cleartext still present
  elem_info_t *second = nullptr;      // the snapshot taken for the comparison
};

const imsg_msg_table_t *table();
const imsg_msg_table_t *cmsg();
bool trace(int level);
tbs_status_t internal(int line);

Ver *ver_of(Session &s, const elem_info_ver_t *v);
Ver *ver_of(Session &s, tbs_dbid_t version);

// ck_elem_rebuild.cpp: the rebuild of missing containers.
tbs_status_t rebuild(Session &s);
// Binds `v` to the ndata marker and counts it.
void bind_ndata(Session &s, Ver &v);
// The cleartext of `v` constructed from container `pname` of `pool` with manager `mgr`:
// 0 with *cleartext set, TBS_ST_NOT_FOUND when the manager has no data for it.
tbs_status_t construct(Session &s, const Ver &v, const char *mgr, tbs_dbid_t pool,
                       const char *pname, std::string *cleartext);
// The full pathname of `pname` in `pool`.
tbs_status_t pool_file(Session &s, tbs_dbid_t pool, const char *pname, std::string *out);

// ck_elem_alt.cpp: alternate containers.
tbs_status_t find_alternates(Session &s);
// The first alternate holding `v` (nullptr: none), with its pool and pathname.
const Alternate *alternate_for(Session &s, const Ver &v, tbs_dbid_t *pool, const char **pname,
                               const char **mgr);
// Tries the optimized rebind for version `v` of its lost container: *done when it was bound.
tbs_status_t optimized_rebind(Session &s, Ver &v, const Ver *base, bool *done);
// After the commit: alternates nothing references moved to lost+found.
tbs_status_t move_unreferenced_alternates(Session &s);
void free_alternates(Session &s);

}  // namespace vob::ck::elem

#endif
