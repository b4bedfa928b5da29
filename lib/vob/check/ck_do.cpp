// The derived-object checker: one shared derived object's container against its pool (present,
// correctly protected), the report, and with fixing the protections repaired or, for a missing
// container, the derived object deleted (its data cannot be rebuilt).  No lock is taken on
// the derived object.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "ck_priv.h"
#include "ck_tee.h"
#include "ks/imsg_prompt.h"
#include "msg_rows.h"
#include "obj_priv.h"
#include "tbs/tbs_pname.h"
#include "vob/access/acc.h"
#include "vob/check/ck_do.h"
#include "vob/check/ck_utl.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/pool_prot.h"
#include "vob/session/utl_enum.h"
#include "vob/session/vob_msgs.h"
#include "vob/session/vobsvr.h"
#include "vob/version/do.h"

namespace {

using vob::ck::kPnameSize;

constexpr const char kCkDoModule[] = "ck_do";
constexpr vob::objr::Facility kCkDoFacility{vob::ck::kVobFacility, kCkDoModule};

constexpr vob::MsgRow kCkDoRows[] = {
    /* 0 */ {1, "\nDo you want to continue and delete this derived object?"},
    /* 1 */ {2, "DO (dbid '%d') does not exist.\n"},
    /* 2 */ {3, "Not a DO (dbid '%d').\n"},
    /* 3 */ {4, "Processing DO \x01\x01" "1B\"%s\".\n\x01\x01" "0B"},
    /* 4 */ {5, "Deleting the DO...\n"},
    /* 5 */ {7, "Unable to delete the derived object.\n"},
    /* 6 */ {8, "Not a shared DO.\n"},
    /* 7 */ {9, "Checking container status...\n"},
};
constexpr size_t kCkDoCount = sizeof kCkDoRows / sizeof kCkDoRows[0];
static_assert(kCkDoCount == 8);
static_assert(vob::ids_ascending(kCkDoRows));
constexpr vob::MsgColumns<kCkDoCount> kCkDoColumns(kCkDoRows);

const imsg_msg_table_t kCkDoTable = {
    "vob_lib", "vob/ck_do", 68, kCkDoCount, kCkDoColumns.texts.data(), kCkDoColumns.ids.data()};

// Positions in kCkDoRows, not catalogue ids: kDoCannotDelete is 5 while its row carries id 7. A
// change to the rows has to be matched here by hand, since the count test does not compare the
// two.
enum DoIndex {
  kDoDeleteQuestion = 0,
  kDoNotExist = 1,
  kDoNotDo = 2,
  kDoProcessing = 3,
  kDoDeleting = 4,
  kDoCannotDelete = 5,
  kDoNotShared = 6,
  kDoChecking = 7,
};
// Indexes of the checkers' common table.
enum CkDoCmsgIndex {
  // These must agree with the row positions in the common table, which is defined elsewhere, and
  // the compiler does not check that. For instance, 9 has to remain the row of the initial
  // container status.
  kCkDoCmsgFixingProt = 0,
  kCkDoCmsgFixingProtOn = 1,
  kCkDoCmsgSkipMisprotected = 2,
  kCkDoCmsgSkipMissing = 3,
  kCkDoCmsgProtRefused = 4,
  kCkDoCmsgProtFailed = 5,
  kCkDoCmsgInitial = 9,
  kCkDoCmsgFinal = 10,
  kCkDoCmsgUnableFor = 12,
  kCkDoCmsgStart = 16,
  kCkDoCmsgEnd = 17,
  kCkDoCmsgVersionMismatch = 20,
  kCkDoCmsgRootsNoIdentity = 22,
  kCkDoCmsgUseSetup = 23,
};

constexpr int32_t kMtypeDerivedObject = 9;
constexpr int32_t kCkDoOpReconstruct = 70;
constexpr int32_t kDerivedPoolKind = 2;
constexpr size_t kCkDoIdstrSize = 256;
constexpr tbs_status_t kStProtRefused = 1051;

const imsg_msg_table_t *ck_do_cmsg() { return _ck_cmsg_vob_msg_table_adr(); }

// The session record.
struct CkDoSession {
  // arguments
  vobh_t vobh = nullptr;
  const char *view_tag = nullptr;
  tbs_dbid_t dobj = 0;
  uint32_t mode = 0;
  int fix = 0;
  int no_confirm = 0;
  FILE *transcript = nullptr;
  vob::ck::Tee tee;
  // Holds the tee's storage and is passed to the pool root check. CkDoSessionGuard deletes it at
  // the end of the session.
  stg_area_t area = nullptr;
  // names
  char display[kPnameSize] = "";
  char pool_pname[kPnameSize] = "";
  // derived-object information
  tbs_oid_t oid{};
  tbs_fstat_db_t fstat{};
  tbs_dbid_t pool = 0;
  tbs_dbid_t container = 0;
  char container_pname[kPnameSize] = "";
  // State bits of the container as ck_do_check saw it. Repairs do not touch it, so fix() can test
  // for both problems whatever the first repair did.
  uint32_t cstate = 0;
  char description[kPnameSize] = "";
  // problems
  uint32_t found = 0;
  // Starts as a copy of found, and each successful repair clears its bits. Whatever is left at the
  // end is what the caller is told is still wrong.
  uint32_t remaining = 0;
  // Both counters are -1 until ck_do_check begins, which sets them to 0 and raises each to 1 at
  // most, there being a single container.
  int32_t misprotected = -1;
  int32_t missing = -1;
  int32_t fixed_misprotected = 0;
  int32_t deleted_count = 0;
  int deleted = 0;
};

// A nonempty environment variable turns the query off and counts as a yes; an unset or empty one
// does not. The answer starts at 1 and must come back as 0, so a server that cannot be reached, an
// error, or an answer left untouched all count as a no.
bool feature_checked(vobh_t vobh) {
  const char *off = getenv("QUILLON_CHECKVOB_DISABLE_FEATURE_CHECK");
  if (off != nullptr && off[0] != '\0') return true;
  vobsvr_handle_t *h = nullptr;
  if (map_get_vobsvrh(vobh, &h) != 0) return false;
  int32_t answer = 1;
  return vobsvr_feature_check(h, "checkvob", 1, &answer, nullptr) == 0 && answer == 0;
}

// The existence and kind of the object, then its name; a missing or foreign object is the
// session's own internal error.
tbs_status_t identify(CkDoSession &s) {
  int32_t mtype = 0;
  const tbs_status_t st = map_obj_get_mtype(s.vobh, s.dobj, &mtype);
  // The mtype means something only when the lookup succeeded, so the status is tested first. It
  // also decides between the two texts: a failed lookup says the object does not exist, any other
  // kind says it is not a derived object.
  if (st != 0 || mtype != kMtypeDerivedObject) {
    tbs_log_int_error(vob::ck::kVobFacility, vob::ck::common_table(), vob::ck::kCommonInvalidArgs,
                      kCkDoModule, __LINE__, nullptr, "ck_do_session");
    imsg_print(IMSG_KIND_ERROR, &kCkDoTable, st != 0 ? kDoNotExist : kDoNotDo, int(s.dobj));
    return TBS_ST_ERROR;
  }
  if (tbs_status_t name = ck_do_get_do_pname(s.vobh, s.dobj, s.view_tag, sizeof s.display,
                                             s.display);
      name != 0)
    return name;
  imsg_print(IMSG_KIND_OK, &kCkDoTable, kDoProcessing, s.display);
  return 0;
}

tbs_status_t ck_do_read_info(CkDoSession &s) {
  tbs_status_t st = map_obj_get_oid(s.vobh, s.dobj, &s.oid);
  if (st == 0) st = map_obj_get_fstat_db_no_perm(s.vobh, s.dobj, &s.fstat);
  int shared = 0;
  if (st == 0) st = do_get_locn_info(s.vobh, s.dobj, &shared, &s.pool, &s.container);
  if (st != 0) return st;
  // An unshared object is turned away before its pool and container are used, as everything that
  // follows works on a container in a pool.
  if (shared == 0) {
    imsg_print(IMSG_KIND_ERROR, &kCkDoTable, kDoNotShared);
    return TBS_ST_ERROR;
  }
  // The container's pathname is copied into the session's own buffer inside the read, so the later
  // steps can use it after the read is over.
  st = vob::objr::with_read(
      s.vobh, "ck_do_session", true,
      [&](vob::objr::Read &r) -> tbs_status_t {
        return r.check_db(db_container_get_pname(r.dbh(), uint32_t(s.container),
                                                 sizeof s.container_pname, s.container_pname),
                          __LINE__);
      },
      kCkDoFacility);
  if (st != 0) return st;
  return pool_get_pname(s.vobh, s.pool, 0, sizeof s.pool_pname, s.pool_pname);
}

tbs_status_t ck_do_check(CkDoSession &s) {
  // The entry has made the same test, but identify and ck_do_read_info have run since then. The
  // pool check below is not started with a transaction open on the handle.
  if (map_db_trans_in_progress(s.vobh) != 0) {
    tbs_log_int_error(vob::ck::kVobFacility, _vob_vob_msg_table_adr(), vob::ck::kVobTransInProgress,
                      kCkDoModule, __LINE__, nullptr, "ck_do_session");
    return TBS_ST_ERROR;
  }
  imsg_print(IMSG_KIND_OK, &kCkDoTable, kDoChecking);
  s.misprotected = 0;
  s.missing = 0;
  uint32_t pstate = 0;
  char *report = nullptr;
  const tbs_status_t st = pool_check_container_protections(s.vobh, s.pool, s.container_pname,
                                                           s.dobj, &pstate, &report);
  // The report is copied and released before the status is looked at, so that a failing check does
  // not leak it. A text longer than the buffer is cut off.
  if (report != nullptr) {
    (void)snprintf(s.description, sizeof s.description, "%s", report);
    stg_free(report);
  }
  if (st != 0) return st;
  (void)ck_utl_pstate2cstate(pstate, &s.cstate);
  s.found |= s.cstate;
  // The two tests are independent: a container with both kinds of bits is counted once as
  // misprotected and once as missing.
  if ((s.cstate & CK_CSTATE_MISPROTECTED) != 0) ++s.misprotected;
  if ((s.cstate & CK_CSTATE_NDATA_MASK) != 0) ++s.missing;
  ck_utl_report_ref_cont_problems(s.mode, 1, nullptr, nullptr, s.container_pname, s.cstate,
                                  s.description);
  s.remaining = s.found;
  imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgInitial, s.missing, s.misprotected);
  return 0;
}

// Deletes the derived object after an optional question. Missing identity information on the pool
// roots is only mentioned and does not stop the deletion, while a failure of the root check itself
// does.
tbs_status_t fix_missing(CkDoSession &s) {
  int32_t missing_ids = 0;
  if (tbs_status_t st = ck_pool_check_pool_roots(s.vobh, s.area, kDerivedPoolKind, &missing_ids);
      st != 0)
    return st;
  if (missing_ids > 0) {
    imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgRootsNoIdentity,
               utl_poolkind_to_str(kDerivedPoolKind));
    imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgUseSetup);
  }
  if (s.no_confirm == 0) {
    char question[256] = "";
    (void)imsg_snprintf(question, sizeof question, &kCkDoTable, kDoDeleteQuestion);
    // Anything but a yes, the default included, leaves the object alone. That still returns 0: the
    // session succeeds and the missing bits stay in remaining.
    if (imsg_prompt_yes_no(IMSG_KIND_OK, question, IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                           IMSG_PROMPT_NO) != IMSG_PROMPT_YES)
      return 0;
  }
  imsg_print(IMSG_KIND_OK, &kCkDoTable, kDoDeleting);
  if (tbs_status_t st = do_delete_no_cntr(s.vobh, s.dobj, 0, 0); st != 0) {
    imsg_print(IMSG_KIND_ERROR, &kCkDoTable, kDoCannotDelete);
    return st;
  }
  ++s.deleted_count;
  // Done only after the deletion succeeded. A misprotected bit is left as it is, so an object
  // whose protections could not be repaired still reports that bit although it is gone.
  s.remaining &= ~uint32_t(CK_CSTATE_NDATA_MASK);
  s.deleted = 1;
  return 0;
}

// The mode bits say which repairs are wanted: 2 allows protections to be changed, 1 allows an
// object with a missing container to be deleted. A problem whose bit is off gets a message that
// its phase is skipped and remains in the result. Protections come first, because the second
// repair may remove the object.
tbs_status_t fix(CkDoSession &s) {
  if ((s.cstate & (CK_CSTATE_MISPROTECTED | CK_CSTATE_NDATA_MASK)) == 0) return 0;
  if ((s.cstate & CK_CSTATE_MISPROTECTED) != 0) {
    if ((s.mode & 2u) != 0) {
      imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgFixingProt, s.misprotected);
      imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgFixingProtOn, s.container_pname);
      // A failed repair is reported and the session goes on.
      const tbs_status_t st =
          pool_fix_container_protection(s.vobh, s.pool, s.dobj, nullptr, s.container_pname);
      if (st == 0)
        ++s.fixed_misprotected;
      else
        imsg_print(IMSG_KIND_WARNING, ck_do_cmsg(), st == kStProtRefused ? kCkDoCmsgProtRefused
                                                                   : kCkDoCmsgProtFailed);
      // With one misprotected container, a successful repair gives 1 >= 1 and clears the bit,
      // while a failed one gives 0 >= 1 and leaves it set.
      if (s.fixed_misprotected >= s.misprotected) s.remaining &= ~uint32_t(CK_CSTATE_MISPROTECTED);
    } else {
      imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgSkipMisprotected);
    }
  }
  if ((s.cstate & CK_CSTATE_NDATA_MASK) != 0) {
    if ((s.mode & 1u) == 0) {
      imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgSkipMissing);
    } else if (s.missing > 0) {
      return fix_missing(s);
    }
  }
  return 0;
}

// The three results are written only when every step succeeded, so a caller must not read them
// after a nonzero status. Their pointers are used without a null test.
tbs_status_t ck_do_run(CkDoSession &s, uint32_t *found, uint32_t *remaining, int *deleted) {
  if (s.fix != 0) {
    // Permission is needed for fixing only, and it is asked for before any output about the object
    // or any change to it.
    if (tbs_status_t st = acc_check_simple(kCkDoOpReconstruct, s.vobh); st != 0) return st;
  }
  tbs_status_t st = identify(s);
  if (st == 0) st = ck_do_read_info(s);
  if (st == 0) st = ck_do_check(s);
  if (st == 0 && s.fix != 0) st = fix(s);
  if (st != 0) return st;
  *found = s.found;
  *remaining = s.remaining;
  *deleted = s.deleted;
  if (s.fix != 0) {
    // One missing container and one deletion give 0 in the final line, and a declined deletion
    // leaves 1. The counts printed are never below zero.
    const int32_t missing = s.missing - s.deleted_count;
    const int32_t misprotected = s.misprotected - s.fixed_misprotected;
    imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgFinal, missing > 0 ? missing : 0,
               misprotected > 0 ? misprotected : 0);
  }
  return 0;
}

// Frees the session on every exit: a fault passing through aborts the handle's transaction.
class CkDoSessionGuard {
 public:
  // The number of exceptions in flight is kept from the start, so that a guard built while another
  // one is already unwinding does not take that one for a fault of its own session.
  explicit CkDoSessionGuard(CkDoSession *s) : s_(s), faults_(std::uncaught_exceptions()) {}
  ~CkDoSessionGuard() {
    db_db_h_t dbh = nullptr;
    // Aborts only when a new exception is passing through and a transaction is really open. On a
    // normal return, an error status included, no transaction is touched here.
    if (std::uncaught_exceptions() > faults_ && map_db_trans_in_progress(s_->vobh) != 0 &&
        map_get_dbh(s_->vobh, 0, 0, &dbh) == 0)
      (void)map_db_abort_trans(s_->vobh, &dbh);
    // The order matters: the closing line is printed while the tee is still in place, then the tee
    // is removed, and only then is the area deleted that the tee was installed with.
    if (s_->tee.count != 0) imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgEnd);
    vob::ck::tee_remove(&s_->tee);
    stg_delete_area(&s_->area);
  }
  CkDoSessionGuard(const CkDoSessionGuard &) = delete;
  CkDoSessionGuard &operator=(const CkDoSessionGuard &) = delete;

 private:
  CkDoSession *s_;
  int faults_;
};

}  // namespace

extern "C" {

const imsg_msg_table_t *_ck_do_vob_msg_table_adr(void) { return &kCkDoTable; }

tbs_status_t ck_do_session(vobh_t vobh, const char *view_tag, tbs_dbid_t derived_object,
                           uint32_t mode, int fix, int no_confirm, FILE *transcript,
                           uint32_t *problems_found, uint32_t *problems_remaining, int *deleted) {
  // A caller's open transaction is refused at the door. Otherwise the guard, which aborts whatever
  // is open on the handle when a fault passes, could throw away the caller's work.
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(vob::ck::kVobFacility, _vob_vob_msg_table_adr(), vob::ck::kVobTransInProgress,
                      kCkDoModule, __LINE__, nullptr, "ck_do_session");
    return TBS_ST_ERROR;
  }
  if (!feature_checked(vobh)) {
    imsg_print(IMSG_KIND_ERROR, ck_do_cmsg(), kCkDoCmsgVersionMismatch);
    return TBS_ST_ERROR;
  }
  CkDoSession s;
  s.vobh = vobh;
  s.view_tag = view_tag;
  s.dobj = derived_object;
  // Zero stands for the full mode: 15 has both the 1 and the 2 bit set, so with fixing on both
  // repairs are allowed.
  s.mode = mode == 0 ? 15u : mode;
  s.fix = fix;
  s.no_confirm = no_confirm;
  s.transcript = transcript;
  if ((s.area = stg_create_area(1024)) == nullptr)
    return vob::ck::unexpected(kCkDoModule, __LINE__);
  // Built once the area exists and before the tee is installed, so a failed installation is
  // cleaned up as well. If the area could not be made, there is nothing to release yet.
  CkDoSessionGuard guard(&s);
  if (!vob::ck::tee_install(&s.tee, s.area, transcript))
    return vob::ck::unexpected(kCkDoModule, __LINE__);
  imsg_print(IMSG_KIND_OK, ck_do_cmsg(), kCkDoCmsgStart);
  const tbs_status_t st = ck_do_run(s, problems_found, problems_remaining, deleted);
  // The name is still empty if the session failed before identify had filled it, in which case the
  // message prints empty quotes.
  if (st != 0) imsg_print(IMSG_KIND_ERROR, ck_do_cmsg(), kCkDoCmsgUnableFor, s.display);
  return st;
}

tbs_status_t ck_do_get_do_pname(vobh_t vobh, tbs_dbid_t derived_object, const char *, size_t size,
                                char *buffer) {
  // The size is tested twice. This first test demands a full pathname's room whatever the real
  // name, and the later one compares the finished name, which can be longer still because the
  // identifier string is added.
  if (size < kPnameSize) return vob::ck::too_small(kCkDoModule, __LINE__);
  char idstr[kCkDoIdstrSize] = "";
  tbs_status_t st = do_get_idstr(vobh, derived_object, sizeof idstr, idstr);
  if (st != 0) return st;
  tbs_dbid_t *elements = nullptr;
  char **names = nullptr;
  int32_t count = 0;
  if ((st = do_get_names(vobh, derived_object, STG_AREA_HEAP, &elements, &names, &count)) != 0)
    return st;
  // Of several names only the first is used. An object without names gets an empty one, so the
  // result is built from the identifier string alone.
  const char *first = count > 0 && names != nullptr ? names[0] : "";
  // Room for a name of a full pathname's size, the symbol and the identifier string.
  char joined[kPnameSize + kCkDoIdstrSize + 64];
  // The joining call is given no size, so this bound on the name, together with the limited
  // identifier string, is what the room in joined is reckoned on. Failures from here on go through
  // st instead of returning, because the name lists must still be freed below.
  if (strlen(first) >= kPnameSize) {
    st = vob::ck::too_small(kCkDoModule, __LINE__);
  } else {
    st = tbs_version_ext_pname(joined, first, idstr);
    if (st == 0) {
      // Equality is refused too, as the terminating null needs a place: a buffer of size bytes
      // holds at most size - 1 characters. The caller's buffer is written only when the whole name
      // fits.
      if (strlen(joined) >= size)
        st = vob::ck::too_small(kCkDoModule, __LINE__);
      else
        memcpy(buffer, joined, strlen(joined) + 1);
    }
  }
  (void)do_free_name_info(vobh, elements, names, count);
  return st;
}

}  // extern "C"
