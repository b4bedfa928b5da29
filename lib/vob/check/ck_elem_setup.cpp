// The element setup mode: brings one file element's source containers to the current naming
// scheme (a well-formed tagged name in the element's own directory of its pool).  Containers
// are renamed through the vob server first and the database learns the new names in one write
// transaction after a fresh snapshot matched the first; containers already gone are left to the
// element checker's repair, which then may lose no data.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ck_priv.h"
#include "db_server/db_procs.h"
#include "ks/imsg_prompt.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "obj_priv.h"
#include "tbs/tbs_ident.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/check/ck_elem.h"
#include "vob/check/ck_utl.h"
#include "vob/object/event.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/pool_maint.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_w.h"
#include "vob/session/vob_msgs.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/elem_info.h"

namespace {

using vob::ck::kPnameSize;

constexpr const char kCkElemSetupModule[] = "ck_elem_setup";
constexpr const char kCkElemSetupRoutine[] = "ck_elem_setup_elem";
// The facility identifier and this module's name travel together in one constant, which the
// transaction helper and the not-supported path both take.
constexpr vob::objr::Facility kCkElemSetupFacility{vob::ck::kVobFacility, kCkElemSetupModule};

// Indices into the message table that etable() returns. The values must agree with that table,
// because imsg_print and imsg_snprintf pick the text by number alone. Calls that print a literal
// format pass -1 instead.
enum ElemIndex {
  kElemUnlockFailed = 30,
  kElemWrongDir = 59,
  kElemConvertQuestion = 61,
  kElemConversionsNeeded = 62,
  kElemConverted = 63,
  kElemAlreadyLocked = 69,
  kElemLockFailed = 70,
  kElemSetupLockComment = 71,
  kElemContGone = 72,
  kElemChanged = 73,
  kElemMissingOldStyle = 74,
  kElemUnableToFixMissing = 75,
  kElemNotCommitted = 76,
  kElemBypassLock = 78,
};

// The counters of the caller's statistics record.
enum CkElemSetupCounter {
  // These are positions in the caller's array, so that array needs at least ten entries, the
  // highest index here being 9.
  kCkElemSetupProcessed = 0,
  kAlreadySetUp = 1,
  kConverted = 2,
  kInError = 3,
  kNotConverted = 4,
  kExamined = 5,
  kFoundCorrect = 6,
  kErrors = 8,
  kCkElemSetupSkipped = 9,
};

constexpr int32_t kCkElemSetupMtypeFileElement = 5;
constexpr int32_t kCkElemSetupOpReconstruct = 70;
constexpr vob_evkind_t kCkElemSetupEvModifyMd = 7;
constexpr int kCkElemSetupCommentMerge = 2;
// The first snapshot keeps the version oids, because renaming a container needs the oid of its
// first version.
constexpr uint32_t kCkElemSetupMaskFirst =
    ELEM_INFO_NO_BRANCH_OIDS | ELEM_INFO_NO_BRANCH_LINKS | ELEM_INFO_NO_VER_NUMS;
// The comparison snapshot drops the version oids as well, since nothing is renamed from it.
constexpr uint32_t kCkElemSetupMaskCompare = kCkElemSetupMaskFirst | ELEM_INFO_NO_VER_OIDS;
constexpr size_t kCkElemSetupNameSize = 256;

const imsg_msg_table_t *etable() { return _ck_elem_vob_msg_table_adr(); }

// A variable that is set but empty counts as off. Any other text counts as on, even "0".
bool env_on(const char *name) {
  const char *v = getenv(name);
  return v != nullptr && v[0] != '\0';
}

// Managers whose versions all share the one container of version 0 of the main branch.
bool shares_one_container(const char *manager) {
  return strcmp(manager, "text_file_delta") == 0 || strcmp(manager, "z_text_file_delta") == 0;
}

// The state of one call, shared by all the steps below. The two snapshots and the event are
// released by the guard, so no step frees them itself. The fix field starts as the caller's choice
// and is cleared when the user declines the prompt.
struct CkElemSetupSetup {
  vobh_t vobh = nullptr;
  const char *view_tag = nullptr;
  tbs_dbid_t element = 0;
  int fix = 0, no_prompt = 0, vob_locked = 0;
  uint32_t *stats = nullptr;
  // element information
  char manager[kCkElemSetupNameSize] = "";
  char pool_pname[kPnameSize] = "";
  char expected[kPnameSize] = "";
  elem_info_t *first = nullptr;
  elem_info_t *second = nullptr;
  // Runs parallel to first->conts, so index i means the same container in both.
  std::vector<std::string> renamed;  // the new name of each container, empty when kept
  // Holds something to free only while have_event is true.
  vob_event_info_t event{};
  bool have_event = false;
  // progress
  bool set_ign_locks = false, lock_held = false, inhibited = false;
  bool forced = false, needed = false, skipped = false, in_error = false;
  bool renames = false, committed = false, met_missing = false, repair_left_missing = false;
};

void ck_elem_setup_count(CkElemSetupSetup &s, CkElemSetupCounter c) { ++s.stats[c]; }

// Counts the error and marks the element in one go. The mark is what stops the guard's error()
// from counting the same failure a second time.
tbs_status_t in_error(CkElemSetupSetup &s, tbs_status_t st) {
  ck_elem_setup_count(s, kErrors);
  s.in_error = true;
  return st;
}

// Collects what the later steps compare against: the manager name, the first snapshot and the
// expected directory. It runs before the element is locked, which is why the recording step takes
// a second snapshot and compares.
tbs_status_t ck_elem_setup_read_info(CkElemSetupSetup &s) {
  tbs_dbid_t main = 0, eltype = 0, by = 0;
  tbs_status_t st = elem_get_main_branch(s.vobh, s.element, &main);
  if (st == 0) st = map_obj_get_type(s.vobh, s.element, &eltype);
  if (st == 0) st = type_find_mgr_name(s.vobh, eltype, &by, sizeof s.manager, s.manager);
  if (st != 0) return st;
  // Blanks and tabs become underscores before the name is compared or passed on, so "text file
  // delta" turns into "text_file_delta" and is recognised by shares_one_container.
  for (char *c = s.manager; *c != '\0'; ++c)
    if (*c == ' ' || *c == '\t') *c = '_';
  // With a shared container it is enough to ask for version 0 of the main branch. For other
  // managers the query starts from the main branch itself.
  if (shares_one_container(s.manager)) {
    tbs_dbid_t root = 0;
    if ((st = branch_get_ver(s.vobh, main, 0, &root)) != 0) return st;
    st = elem_get_elem_info(s.vobh, s.element, kCkElemSetupMaskFirst, nullptr, 0, &root, 1, 0,
                            &s.first);
  } else {
    st = elem_get_elem_info(s.vobh, s.element, kCkElemSetupMaskFirst, &main, 1, nullptr, 0, 1,
                            &s.first);
  }
  if (st != 0) return st;
  if ((st = pool_get_pname(s.vobh, s.first->source_pool, 0, sizeof s.pool_pname, s.pool_pname)))
    return st;
  // The size passed is one less than the buffer, which reserves room for the separator appended
  // below.
  st = pool_get_related_source_container_dir(s.vobh, s.first->source_pool, &s.first->oid,
                                             sizeof s.expected - 1, s.expected);
  if (st != 0) return st;
  strcat(s.expected, "\\");
  // One empty entry per container, so a container that is never renamed is passed over when the
  // names are recorded.
  s.renamed.assign(s.first->cont_count, std::string());
  return 0;
}

// A container in the expected directory under a well-formed tagged name.
tbs_status_t is_correct(CkElemSetupSetup &s, const char *pname, bool *in_dir, bool *correct) {
  int dir_ok = 0, special = 0, tagged = 0;
  tbs_status_t st = ck_utl_is_correct_cont_dir(s.expected, pname, &dir_ok);
  // The name is checked against the pool only if the directory check itself succeeded. On a
  // failing status the two results mean nothing, and the callers test the status first.
  if (st == 0)
    st = pool_check_source_container_pname(s.vobh, s.first->source_pool, pname, &special,
                                           &tagged);
  *in_dir = dir_ok != 0;
  *correct = dir_ok != 0 && special != 0 && tagged != 0;
  return st;
}

tbs_status_t lock_element(CkElemSetupSetup &s) {
  // The inhibit comes before the lock attempt and is noted at once, so the guard undoes it even
  // when locking fails.
  pfm_inhibit();
  s.inhibited = true;
  char comment[kPnameSize] = "";
  (void)imsg_snprintf(comment, sizeof comment, etable(), kElemSetupLockComment);
  int locked = 0;
  if (utl_obj_try_lock(s.vobh, s.element, comment, &locked, nullptr) != 0) {
    imsg_print(IMSG_KIND_ERROR, etable(), kElemLockFailed);
    return TBS_ST_ERROR;
  }
  // The call succeeded but did not obtain the lock, so the element was locked already. That is
  // acceptable only in the ignore-locks mode, and lock_held then stays false so that the existing
  // lock is not removed at the end.
  if (locked == 0) {
    if (map_is_fix_cntr_ign_locks(s.vobh) != 0) {
      imsg_print(IMSG_KIND_OK, etable(), kElemBypassLock);
      return 0;
    }
    imsg_print(IMSG_KIND_ERROR, etable(), kElemAlreadyLocked);
    return TBS_ST_ERROR;
  }
  s.lock_held = true;
  return 0;
}

// The renames from container `from` on; the first failure other than a vanished file stops
// them (the renames made so far are still recorded).
tbs_status_t rename_containers(CkElemSetupSetup &s, uint32_t from) {
  const elem_info_t &info = *s.first;
  // Containers before `from` were already found correct by the scan in ck_elem_setup_run and are
  // not looked at again.
  for (uint32_t i = from; i < info.cont_count; ++i) {
    const elem_info_cont_t *c = info.conts[i];
    ck_elem_setup_count(s, kExamined);
    bool in_dir = false, correct = false;
    if (tbs_status_t st = is_correct(s, c->pname, &in_dir, &correct); st != 0) return st;
    // With forced renames even a correct container gets a new name.
    if (correct && !s.forced) {
      ck_elem_setup_count(s, kFoundCorrect);
      continue;
    }
    if (!in_dir) {
      imsg_print(IMSG_KIND_OK, "\n", -1);
      imsg_print(IMSG_KIND_OK, etable(), kElemWrongDir, c->pname, s.expected);
    }
    // Without tracing, each container handled shows as one dot. The guard ends that line of dots.
    if (imsg_trace_wanted(vob::ck::kVobFacility, 2))
      imsg_print(IMSG_KIND_TRACE, "cont: %s\n", -1, c->pname);
    else
      imsg_print(IMSG_KIND_OK, ".", -1);
    // The rename below reads vers[0], so a container without versions must be turned away first.
    if (c->ver_count == 0) return vob::ck::unexpected(kCkElemSetupModule, __LINE__);
    char out[kPnameSize] = "";
    const tbs_status_t st =
        pool_rename_source_container(s.vobh, info.source_pool, &info.oid, &c->vers[0]->oid,
                                     s.manager, c->pname, sizeof out, out);
    // A vanished file is no reason to stop. Its entry in renamed stays empty, so its database name
    // is left alone, and met_missing later starts the repair.
    if (st == TBS_ST_ENOENT) {
      imsg_print(IMSG_KIND_OK, etable(), kElemContGone);
      s.met_missing = true;
      continue;
    }
    if (st != 0) break;
    // From here the file has its new name while the database still holds the old one. The renames
    // flag records this gap until the transaction commits.
    s.renamed[i] = out;
    s.renames = true;
    if (imsg_trace_wanted(vob::ck::kVobFacility, 2))
      imsg_print(IMSG_KIND_TRACE, "renamed \"%s\" to \"%s\"\n", -1, c->pname, out);
  }
  return 0;
}

// The new names into the database, with the element's event, once a fresh snapshot shows that
// nothing changed meanwhile.
tbs_status_t ck_elem_setup_record(CkElemSetupSetup &s) {
  vob::objr::Read w(s.vobh, kCkElemSetupRoutine, kCkElemSetupFacility);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  // With no rename made, for example when every container had vanished, the transaction is
  // finished without changes and no event is written.
  if (st != 0 || !s.renames) return st != 0 ? st : w.finish(__LINE__);
  const elem_info_t &info = *s.first;
  tbs_dbid_t main = 0;
  if ((st = w.check(elem_get_main_branch(s.vobh, s.element, &main), __LINE__)) != 0) return st;
  // The query must take the same branch as in ck_elem_setup_read_info, otherwise the two snapshots
  // would not cover the same containers.
  if (shares_one_container(s.manager)) {
    tbs_dbid_t root = 0;
    if ((st = w.check(branch_get_ver(s.vobh, main, 0, &root), __LINE__)) != 0) return st;
    st = elem_get_elem_info(s.vobh, s.element, kCkElemSetupMaskCompare, nullptr, 0, &root, 1, 0,
                            &s.second);
  } else {
    st = elem_get_elem_info(s.vobh, s.element, kCkElemSetupMaskCompare, &main, 1, nullptr, 0, 1,
                            &s.second);
  }
  if ((st = w.check(st, __LINE__)) != 0) return st;
  // The second snapshot is read inside the write transaction that also stores the names. On a
  // difference no name is stored, and since renames is set and committed is not, the guard reports
  // that the renames were not committed.
  if (elem_info_differ(s.first, s.second) != 0) {
    (void)w.failed(TBS_ST_ERROR, __LINE__);
    imsg_print(IMSG_KIND_ERROR, etable(), kElemChanged);
    s.in_error = true;
    ck_elem_setup_count(s, kErrors);
    return 0;  // the caller is told through the messages: the element is not set up
  }
  for (uint32_t i = 0; i < info.cont_count; ++i) {
    if (s.renamed[i].empty()) continue;
    // The database id comes from the first snapshot, which is sound because the comparison above
    // has just matched it with the current state.
    st = w.check_db(db_container_set_pname(w.dbh(), uint32_t(info.conts[i]->dbid),
                                           s.renamed[i].c_str()),
                    __LINE__);
    if (st != 0) return st;
  }
  char comment[kPnameSize] = "";
  (void)imsg_snprintf(comment, sizeof comment, etable(), kElemConverted);
  if ((st = w.check(event_info_get_curr(s.vobh, STG_AREA_HEAP, &s.event), __LINE__)) != 0)
    return st;
  // Set before the event is used, so the guard frees it even if adding it to the element fails.
  s.have_event = true;
  tbs_dbid_t ev = 0;
  st = w.check(
      obj_add_event_com(s.vobh, s.element, kCkElemSetupEvModifyMd, kCkElemSetupOpReconstruct, 0,
                        &s.event, comment, kCkElemSetupCommentMerge, &ev),
      __LINE__);
  if (st != 0) return st;
  if ((st = w.finish(__LINE__)) != 0) return st;
  // Set only after the transaction has finished successfully. Any earlier return leaves it false
  // and leads to the guard's message.
  s.committed = true;
  return 0;
}

// Invalidates the element in the caller's view, provided a view tag was given and the view's
// directory exists under the view root. It is best effort: failures are ignored, because the names
// are already recorded by then.
void drop_view_cache(CkElemSetupSetup &s) {
  if (s.view_tag == nullptr || s.view_tag[0] == '\0') return;
  char root[TBS_VIEW_ROOT_SIZE] = "";
  if (tbs_view_root(root, nullptr) != 0 || root[0] == '\0') return;
  char dir[TBS_VIEW_ROOT_SIZE + kPnameSize];
  (void)snprintf(dir, sizeof dir, "%s/%s", root, s.view_tag);
  struct stat st_buf;
  if (unix_nt_stati64(dir, &st_buf) == 0)
    (void)obj_inval_elem_oid(s.vobh, &s.first->oid, s.view_tag, kCkElemSetupOpReconstruct, 0);
}

void unlock_element(CkElemSetupSetup &s, bool *failed) {
  if (!s.lock_held) return;
  // Cleared before the attempt, so the unlock is tried once even if it fails. After repair_missing
  // has unlocked, the guard's later call does nothing.
  s.lock_held = false;
  char comment[kPnameSize] = "";
  (void)imsg_snprintf(comment, sizeof comment, etable(), kElemConverted);
  if (utl_obj_unlock(s.vobh, s.element, comment) != 0) {
    imsg_print(IMSG_KIND_ERROR, etable(), kElemUnlockFailed);
    if (failed != nullptr) *failed = true;
  }
}

// The missing containers met while renaming: the element checker rebinds the element to
// containers it can find, and may lose no version's data.
tbs_status_t repair_missing(CkElemSetupSetup &s) {
  imsg_print(IMSG_KIND_OK, "\n", -1);
  imsg_print(IMSG_KIND_OK, etable(), kElemMissingOldStyle);
  bool unlock_failed = false;
  // The element checker is started only after this function's own lock is gone and the
  // ignore-locks mode is switched off. Clearing the matching flags keeps the guard from doing
  // either again.
  unlock_element(s, &unlock_failed);
  if (unlock_failed) {
    imsg_print(IMSG_KIND_ERROR, etable(), kElemUnableToFixMissing);
    return TBS_ST_ERROR;
  }
  if (s.set_ign_locks) {
    (void)map_set_fix_cntr_ign_locks(s.vobh, 0);
    s.set_ign_locks = false;
  }
  uint32_t found = 0, remaining = 0;
  int32_t ndata = 0, unref = 0;
  const tbs_status_t st =
      ck_elem_session_int(s.vobh, s.view_tag, s.element, 1, 1, 1, 1, 2147483647u, 0, s.vob_locked,
                          nullptr, 1, &found, &remaining, &ndata, &unref);
  // Of the states the checker reports as remaining, only the missing-data bits count as failure
  // here. Other leftover bits do not put the element in error.
  if (st != 0 || (remaining & CK_CSTATE_NDATA_MASK) != 0) {
    ck_elem_setup_count(s, kErrors);
    s.in_error = true;
    s.repair_left_missing = true;
  }
  return 0;
}

tbs_status_t ck_elem_setup_run(CkElemSetupSetup &s) {
  // The recording step starts its own write transaction, so the caller must not have one open on
  // this handle.
  if (map_db_trans_in_progress(s.vobh) != 0) {
    tbs_log_int_error(vob::ck::kVobFacility, _vob_vob_msg_table_adr(), vob::ck::kVobTransInProgress,
                      kCkElemSetupModule, __LINE__, nullptr, kCkElemSetupRoutine);
    return TBS_ST_ERROR;
  }
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(s.vobh, s.element, &mtype);
  if (st != 0) return st;
  if (mtype != kCkElemSetupMtypeFileElement)
    return vob::objr::not_supported(kCkElemSetupFacility, kCkElemSetupRoutine, vob_mtype_t(mtype),
                                    __LINE__);
  // The permission check and the ignore-locks mode are needed only when changes may be made. A
  // report-only call skips both.
  if (s.fix != 0) {
    if ((st = acc_check_simple(kCkElemSetupOpReconstruct, s.vobh)) != 0) return st;
    if (s.vob_locked != 0) {
      if ((st = map_set_fix_cntr_ign_locks(s.vobh, 1)) != 0) return st;
      s.set_ign_locks = true;
    }
  }
  s.forced = env_on("QUILLON_CHECKVOB_SETUP_FORCE_RENAMES");
  if ((st = ck_elem_setup_read_info(s)) != 0) return st;
  uint32_t from = 0;
  if (s.forced) {
    // Forcing an element without containers leaves needed false, so it counts as already set up.
    s.needed = s.first->cont_count > 0;
  } else {
    // The scan stops at the first incorrect container and the conversion resumes there. With three
    // containers and the second one wrong, the scan leaves from at 1 and one examined, and the
    // conversion adds two, making three.
    for (; from < s.first->cont_count; ++from) {
      ck_elem_setup_count(s, kExamined);
      bool in_dir = false, correct = false;
      if ((st = is_correct(s, s.first->conts[from]->pname, &in_dir, &correct)) != 0) return st;
      if (!correct) {
        --s.stats[kExamined];  // counted again by the conversion
        s.needed = true;
        break;
      }
    }
  }
  if (!s.needed) return 0;
  // The lock is taken before the question is asked, so it is held while the user decides. If the
  // answer is no, the guard releases it.
  if (s.fix != 0 && (st = lock_element(s)) != 0) return st;
  if (s.fix != 0 && s.no_prompt == 0) {
    char question[kPnameSize] = "";
    (void)imsg_snprintf(question, sizeof question, etable(), kElemConvertQuestion);
    // No is the default answer, and anything other than yes clears fix, which leads to the skipped
    // path below.
    if (imsg_prompt_yes_no(IMSG_KIND_OK, question, IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                           IMSG_PROMPT_NO) != IMSG_PROMPT_YES)
      s.fix = 0;
  } else if (s.fix == 0) {
    imsg_print(IMSG_KIND_OK, etable(), kElemConversionsNeeded);
  }
  if (s.fix == 0) {
    ck_elem_setup_count(s, kCkElemSetupSkipped);
    s.skipped = true;
    return 0;
  }
  if ((st = rename_containers(s, from)) != 0) return st;
  if ((st = ck_elem_setup_record(s)) != 0) return st;
  // A snapshot mismatch returns 0 from the recording step, so this flag is what keeps the cache
  // step and the repair from running.
  if (s.in_error) return 0;
  drop_view_cache(s);
  // Repair comes last because it gives up the element lock, which the renames and the recording
  // rely on.
  if (s.met_missing) return repair_missing(s);
  return 0;
}

// Step 10 on every way out, a fault passing through included (which also aborts the handle's
// transaction).
class CkElemSetupSetupGuard {
 public:
  // Remembers how many exceptions were in flight at the start. If the guard is built while one is
  // already unwinding, the count is 1 both then and at a normal exit, so the destructor does not
  // mistake it for a new fault.
  explicit CkElemSetupSetupGuard(CkElemSetupSetup *s)
      : s_(s), faults_(std::uncaught_exceptions()) {}
  ~CkElemSetupSetupGuard() {
    CkElemSetupSetup &s = *s_;
    db_db_h_t dbh = nullptr;
    if (std::uncaught_exceptions() > faults_ && map_db_trans_in_progress(s.vobh) != 0 &&
        map_get_dbh(s.vobh, 0, 0, &dbh) == 0)
      (void)map_db_abort_trans(s.vobh, &dbh);
    // Ends the line of progress dots. A declined prompt has cleared fix, so nothing is printed in
    // that case.
    if (s.fix != 0 && s.needed) imsg_print(IMSG_KIND_OK, "\n", -1);
    // Exactly one of the four outcome counters is raised per element. The order matters: skipped
    // and error are tested before needed, which is also true in those cases.
    if (s.skipped)
      ck_elem_setup_count(s, kNotConverted);
    else if (s.in_error || s.repair_left_missing)
      ck_elem_setup_count(s, kInError);
    else if (s.needed)
      ck_elem_setup_count(s, kConverted);
    else
      ck_elem_setup_count(s, kAlreadySetUp);
    if (s.set_ign_locks) (void)map_set_fix_cntr_ign_locks(s.vobh, 0);
    if (s.renames && !s.committed) imsg_print(IMSG_KIND_ERROR, etable(), kElemNotCommitted);
    (void)elem_info_free(&s.second);
    (void)elem_info_free(&s.first);
    if (s.have_event) (void)event_info_free(s.vobh, &s.event);
    // No failure flag is passed, since a failed unlock can only be reported at this point.
    // Enabling follows the unlock, the reverse of the order in lock_element.
    unlock_element(s, nullptr);
    if (s.inhibited) pfm_enable();
  }
  // A copy would free the snapshots and count the outcome twice.
  CkElemSetupSetupGuard(const CkElemSetupSetupGuard &) = delete;
  CkElemSetupSetupGuard &operator=(const CkElemSetupSetupGuard &) = delete;
  // Must be called before the guard is destroyed, because the destructor picks the outcome counter
  // from in_error.
  void error(tbs_status_t st) {
    if (st != 0 && !s_->in_error) (void)in_error(*s_, st);
  }

 private:
  CkElemSetupSetup *s_;
  int faults_;
};

}  // namespace

extern "C" {

// Entry point for one element. A status of 0 does not mean the element was converted: a skipped
// element, a changed snapshot and data still missing after repair also return 0 and show only in
// the messages and statistics.
tbs_status_t ck_elem_setup_elem(vobh_t vobh, const char *view_tag, tbs_dbid_t element, int fix,
                                int no_prompt, int vob_locked, FILE *transcript,
                                uint32_t *statistics) {
  (void)transcript;  // the caller's tee already copies the output
  vob::trace_called(vob::ck::kVobFacility, kCkElemSetupRoutine);
  // Checked before anything else touches the counters, as every later step increments them without
  // a test.
  if (statistics == nullptr) return vob::ck::unexpected(kCkElemSetupModule, __LINE__);
  CkElemSetupSetup s;
  s.vobh = vobh;
  s.view_tag = view_tag;
  s.element = element;
  s.fix = fix;
  s.no_prompt = no_prompt;
  s.vob_locked = vob_locked;
  s.stats = statistics;
  ck_elem_setup_count(s, kCkElemSetupProcessed);
  // Declared after s, so it is destroyed first and still finds the state intact.
  CkElemSetupSetupGuard guard(&s);
  const tbs_status_t st = ck_elem_setup_run(s);
  guard.error(st);
  return st;
}

}  // extern "C"
