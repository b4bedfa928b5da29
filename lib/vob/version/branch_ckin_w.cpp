// Checkin: the checkin test in read transactions, the data stored through the type manager
// with no transaction held, the record of the new version in one write transaction (history
// rewritten, checkout deleted, version attached to its branch, merges, derived object), the
// retirement of the data predecessor's container after the commit; the same work in three
// phases for the atomic checkin of many checkouts.  A checkout or data predecessor changed
// meanwhile (1034) makes the checkin start again, at most five times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "ks/fileutl_tmp.h"
#include "nt/unixemu.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/access/acc.h"
#include "vob/access/eltype.h"
#include "vob/activity/procdef.h"
#include "vob/api/vob_ob.h"
#include "vob_ob_lfs.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vob/version/ver_n.h"
#include "vob/version/ver_w.h"

namespace {

using vob::logw::Frame;

// Printed messages use the subsystem name, and the transaction objects and argument checks take
// the module name as well, so failures from each entry point in this file are reported under the
// same pair.
constexpr vob::objr::Facility kCkinW{"vob/branch", "branch_ckin_w"};

// Object kinds as the database numbers them. A directory element stores no file data, file and
// tree elements do, and kind 6 is what record_do turns a version into when it carries a derived
// object.
constexpr vob_mtype_t kBranchCkinWMtypeDirElem = 2;
constexpr vob_mtype_t kBranchCkinWMtypeTreeElem = 4;
constexpr vob_mtype_t kBranchCkinWMtypeFileElem = 5;
constexpr vob_mtype_t kBranchCkinWMtypeDoVersion = 6;
constexpr vob_mtype_t kBranchCkinWMtypeDo = 9;
constexpr vob_mtype_t kBranchCkinWMtypeBranch = 11;

// File types as they appear in a status record. file_prep pairs them with the element kind: a file
// element needs type 1 and a tree element needs type 2.
constexpr tbs_ftype_t kFtypeFile = 1;
constexpr tbs_ftype_t kFtypeDir = 2;

// Key under which map_get_wk_obj finds the element type for process definitions; procdef_rules
// compares the element's own type with that object.
constexpr vob_wkobj_t kBranchCkinWWkProcDefType = 53;

// Event kinds and operations that the history rewrite tests. The checkin event is itself written
// with the creation kind and operation 13, which is why the old creation event is dropped instead
// of kept beside it.
constexpr vob_evkind_t kBranchCkinWEvCreate = 1;
constexpr vob_evkind_t kBranchCkinWEvCheckout = 3;
constexpr vob_op_t kBranchCkinWOpCheckin = 13;
constexpr vob_op_t kBranchCkinWOpReserve = 37;
constexpr vob_op_t kBranchCkinWOpUnreserve = 41;

// Operation numbers of the log entries a replay accepts. The V1 forms are decoded by the same
// calls as the newer ones; the real split is between a plain checkin and a checkin of a derived
// object. A new form has to be added to kCheckinKinds and to the branches of
// branch_ckin_w_from_entry.
constexpr vob_oplog_op_t kLogCheckinV1 = 38;
constexpr vob_oplog_op_t kLogCheckinDoV1 = 39;
constexpr vob_oplog_op_t kLogCheckin = 172;
constexpr vob_oplog_op_t kLogCheckinDo = 173;
constexpr vob::logw::Kind kCheckinKinds[] = {{kLogCheckinV1, 0, nullptr},
                                  {kLogCheckin, 0, nullptr},
                                  {kLogCheckinDoV1, 0, nullptr},
                                  {kLogCheckinDo, 0, nullptr}};

// Lowest feature level at which the pending flags are cleared. Below it
// branch_ckin_w_clear_pending returns success without touching the branch or the version.
constexpr int32_t kLevelPendingFlags = 6;

// Indexes of the branch table.
constexpr int kMsgModifiedByOther = 0;
// These numbers are positions in a message table defined elsewhere, so they must change together
// with it. The arguments at each call must also fit the text at that position.
constexpr int kMsgNotPredecessor = 1;
constexpr int kMsgPredDeleted = 2;
constexpr int kMsgNoCr = 3;
constexpr int kMsgVerNumTooLow = 5;
constexpr int kBranchCkinWMsgMergeExists = 6;
constexpr int kMsgBadDataKind = 9;
constexpr int kBranchCkinWMsgCrMismatch = 11;
constexpr int kMsgNoVersionData = 16;
constexpr int kBranchCkinWMsgNoProcDefType = 17;
constexpr int kMsgProcDefInPlace = 18;
constexpr int kMsgProcDefMismatch = 19;
constexpr int kMsgProcDefNeedsData = 20;
constexpr int kMsgMissingCr = 21;
constexpr int kMsgWrongLength = 24;
constexpr int kMsgFileModified = 26;
constexpr int kMsgClearBranchFlag = 27;
constexpr int kMsgClearVerFlag = 28;
// Indexes of the common table.
constexpr int kCommonOpenFile = 18;
constexpr int kBranchCkinWCommonAccess = 25;
constexpr int kBranchCkinWCommonUnexpected = 35;
constexpr int kBranchCkinWCommonOperationFailed = 46;
constexpr int kCommonContactSupport = 142;

// Passed to imsg_print in the place of a message table, with index -1, because the text has no
// entry in either table.
constexpr const char kInfoStored[] = "Info stored in log file \"%s\".\n";
constexpr const char kMismatchLog[] = "version_data_mismatch_log";

constexpr int kBranchCkinWAttempts = 5;
// Number of events asked for in one database call. It sizes the array on the stack only; a longer
// history is read in further rounds through the cursor.
constexpr int32_t kEventBatch = 64;
constexpr size_t kBranchCkinWPnameSize = VOB_PNAME_TEXT_SIZE;
constexpr size_t kIdSize = 1024;
constexpr int kMergeComments = 1;

// Predicate handed to check_kind, so that a dbid of another kind is refused before anything is
// read from it as a branch.
bool branch_ckin_w_is_branch(vob_mtype_t m) { return m == kBranchCkinWMtypeBranch; }
// Wider than a comparison with kBranchCkinWMtypeDo: four kinds set is_do, but the steps that
// delete the object or drop its reference ask for kind 9 itself. An object of kind 6 therefore
// lends its names and record and is left in place.
bool branch_ckin_w_is_do_kind(vob_mtype_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }

const imsg_msg_table_t *branch_ckin_w_table() { return _branch_vob_msg_table_adr(); }
const void *branch_ckin_w_common() { return _tbs_cmsg_tbs_msg_table_adr(); }

// Shared messages take the subsystem as an extra argument, and unused text arguments stay null.
void branch_ckin_w_common_error(int index, const char *a, const char *b = nullptr) {
  imsg_print_shared(IMSG_KIND_ERROR, kCkinW.subsystem, branch_ckin_w_common(), index, a, b);
}

// The branch's pathname for a message, "?" when it cannot be built.
std::string branch_text(vobh_t v, tbs_dbid_t branch) {
  // A failure here must not hide the error being reported, so the status is turned into a
  // placeholder text.
  char buf[kBranchCkinWPnameSize] = "";
  if (branch_get_pname(v, branch, sizeof buf, buf) != 0) return "?";
  return buf;
}

// Text form of a version for messages, with the same "?" fallback as branch_text so that the
// caller can go on to report its own error.
std::string idstr(vobh_t v, tbs_dbid_t version) {
  char buf[kIdSize] = "";
  if (ver_get_idstr(v, version, sizeof buf, buf) != 0) return "?";
  return buf;
}

// Two ids mean that no data object was given: the null id and WS_OID_WS_PVT. Both callers then
// skip the lookup, and the version keeps the checkout's id.
bool branch_ckin_w_no_object(const tbs_oid_t &oid) {
  return tbs_oid_eq(&oid, &TBS_OID_NULL) != 0 ||
         tbs_oid_eq(&oid, &WS_OID_WS_PVT) != 0;
}

// A container the type manager made that the database has not recorded yet: deleted when the
// checkin fails, after its transaction was aborted.
struct BranchCkinWMadeContainer {
  // The name is a pointer into the item's new_cont buffer, so the item must outlive this object.
  // The pointer can be set before the store fills the buffer, since the name is read at
  // destruction. An empty name means that no container was made and nothing is deleted.
  vobh_t vobh;
  tbs_dbid_t pool = 0;
  const char *name = nullptr;
  bool pending = false;
  ~BranchCkinWMadeContainer() {
    if (pending && name != nullptr && name[0] != '\0')
      (void)pool_delete_container(vobh, pool, name);
  }
};

// A temporary unformatted file, removed on every way out.
struct TmpFile {
  // Owns the file on disk, not just the string: a copy would unlink the same path a second time.
  // Clearing path without calling drop hands the file over to somebody else, as the atomic prep
  // phase does.
  std::string path;
  ~TmpFile() { drop(); }
  void drop() {
    if (!path.empty()) (void)unix_nt_unlink(path.c_str());
    path.clear();
  }
};

// A view handle given back on every way out.
struct ViewHandle {
  // Owned by this struct, so it is passed around inside its owner or by reference; a copy would
  // free the handle twice.
  view_clnt_handle_t *h = nullptr;
  ~ViewHandle() {
    if (h != nullptr) view_free_handle(h);
  }
};

// The derived object's name information and configuration record.
struct DoInfo {
  // Must be the handle the lists were read through, because do_free_name_info gets it together
  // with them. do_prep resets it before it calls do_get_info.
  vobh_t vobh = nullptr;
  tbs_dbid_t *elements = nullptr;
  char **names = nullptr;
  int32_t count = 0;
  vob_cr_h_t crh = 0;
  tbs_dbid_t pool = 0;
  // Set when the derived object comes from another pathname or another VOB. The lists then stay
  // null, and readers must use one entry with element 0 and an empty name instead of indexing
  // them.
  bool one_unnamed = false;
  ~DoInfo() {
    if (elements != nullptr || names != nullptr)
      (void)do_free_name_info(vobh, elements, names, count);
  }
};

// One checkin's state beyond the item: the arguments the atomic phases do not take, the
// replay, the resources.
struct BranchCkinWWork {
  // A reference, so results written here reach the caller's item. The work object lives for one
  // call or one phase; whatever a later atomic phase needs has to be stored in the item.
  branch_ckin_item_t &it;
  vobh_t v;
  tbs_dbid_t branch;
  const tbs_dbid_t *merges = nullptr;
  int32_t merge_count = 0;
  uint32_t req_num = 0;
  const vob_oplog_ent_t *entry = nullptr;
  bool no_data = false;       // a replayed version without data
  bool in_write = false;      // the write transaction is open since the checkin test
  bool payload_lines = false; // the replayed status carries a line count
  bool in_caller = false;     // dbw: a change is reported inside the caller's transaction
  tbs_oid_t ckout_oid = TBS_OID_NULL;
  tbs_dbid_t do_here = 0;     // the derived object in the checkout's VOB, when it is there
  // Size the stored file should have. file_prep sets it from the status and replaces it with the
  // temporary file's size after a text conversion; branch_ckin_w_size_check compares it with what
  // is found.
  int64_t expected = 0;
  tbs_fstat_db_t before{};    // the file's status before the store
  // Replay: the names of a derived-object checkin.
  int32_t rp_count = 0;
  char **rp_names = nullptr;
  tbs_dbid_t *rp_elems = nullptr;
  vob_oplog_data_t *decoded = nullptr;
  vob_oplog_data_t payload{};
  TmpFile tmp;
  ViewHandle view;
  DoInfo dinfo;
  // A replay passes a branch that may still be 0; branch_ckin_w_from_entry fills it in from the
  // checkout.
  explicit BranchCkinWWork(branch_ckin_item_t &item, vobh_t vobh, tbs_dbid_t b)
      : it(item), v(vobh), branch(b) {
    dinfo.vobh = vobh;
  }
  // The decoded log entry is kept until here because the names and status taken from it are used
  // through the whole checkin, long after branch_ckin_w_from_entry has returned.
  ~BranchCkinWWork() {
    if (rp_elems != nullptr) stg_free(rp_elems);
    if (decoded != nullptr) (void)oplog_decode_free(&decoded);
  }
  // The presence of a log entry is the single test for a replay. It decides where the ids, the
  // status and the version number come from, and which of the local checks are skipped.
  bool replaying() const { return entry != nullptr; }
};

// The checkout or the data predecessor changed since the first test (1034).  Inside the
// caller's write transaction nothing has been written yet: the level is ended, not aborted, so
// that the transaction stays usable for the next attempt.
tbs_status_t changed(vob::logw::Trans &t, const BranchCkinWWork &w, int line) {
  // Outside the caller's transaction the level is failed like any other error, with status 1034 so
  // that with_retries runs the work again.
  if (!w.in_caller) return t.failed(TBS_ST_CONTAINER_MODIFIED, line);
  const tbs_status_t st = t.end(line);
  // An error from ending the level wins over 1034, otherwise the retry would run on a transaction
  // that could not be closed.
  return st != 0 ? st : TBS_ST_CONTAINER_MODIFIED;
}

// Prints a branch message that needs no arguments and fails the transaction in one step, so a rule
// can be refused with a single return.
tbs_status_t branch_ckin_w_refuse(vob::logw::Trans &t, int index, int line) {
  imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), index);
  return t.failed(TBS_ST_ERROR, line);
}

// The object of `oid` in this VOB, 0 when there is none, asked of the database directly: the
// cached lookup ends the whole nest of transactions on an unknown oid, which here is an
// ordinary answer.
tbs_status_t known_here(vob::logw::Trans &t, const tbs_oid_t &oid, tbs_dbid_t *dbid, int line) {
  *dbid = 0;
  // The two not-found codes leave *dbid at 0 and return success, so callers must test the dbid and
  // not just the status. Any other code fails the transaction.
  db_dbid_t found = 0;
  const int32_t db = db_obj_oid_to_dbid(t.dbh(), &oid, &found);
  if (db == DB_S_NOT_FOUND || db == DB_S_DBID_NOT_FOUND) return 0;
  if (db != 0) return t.check_db(db, line);
  *dbid = found;
  return 0;
}

// The checkin test within the caller's transaction: the view's checkout, access, the
// reservation, the predecessor rule, the merges and the version number.
tbs_status_t ckin_test(vob::logw::Trans &t, BranchCkinWWork &w, tbs_dbid_t *ckout_id,
                       vob_ckout_info_t *ck, uint32_t *ver_num) {
  // Runs twice in a normal checkin with data: once in the read transaction, so that a bad checkin
  // is refused before any data is stored, and again under the write transaction, because others
  // may have changed the branch during the store.
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  tbs_status_t st = t.check(branch_get_ckout(v, w.branch, nullptr, it.view_host,
                                             it.view_host_pname, it.view_uuid, 0, ckout_id, ck),
                            __LINE__);
  if (st != 0) return st;
  // Asked after the checkout is known, since the access check takes the element, the branch and
  // the checkout together.
  if ((st = t.check(acc_check_checkin(v, it.element, w.branch, *ckout_id), __LINE__)) != 0)
    return st;
  // A checkout that holds the reservation skips this; an unreserved one has to ask whether the
  // branch is reserved.
  if (ck->reserved == 0 &&
      (st = t.check(branch_check_reserved(v, w.branch, 0, nullptr, nullptr), __LINE__)) != 0)
    return st;
  // A zero predecessor leaves nothing to compare with the latest version, so the test ends here
  // with a message of its own before the predecessor rule.
  if (ck->pred_ver_dbid == 0) {
    imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgPredDeleted,
               branch_text(v, w.branch).c_str(), static_cast<unsigned long>(ck->count));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  tbs_dbid_t latest = 0;
  if ((st = t.check(branch_get_latest_ver(v, w.branch, &latest), __LINE__)) != 0) return st;
  // The latest version must be the checkout's predecessor or be merged into it. With predecessor
  // 40 and latest 45, the test passes if 45 is in the merges given with this call or if a merge
  // from 45 to the checkout is already recorded; otherwise the checkin would lose the changes of
  // 45.
  bool ok = latest == ck->pred_ver_dbid;
  for (int32_t i = 0; !ok && i < w.merge_count; ++i) ok = w.merges[i] == latest;
  if (!ok) {
    tbs_dbid_t hlink = 0;
    st = ver_find_merge(v, latest, *ckout_id, &hlink);
    // Not found is an ordinary answer here and leads to the refusal below; other errors are passed
    // on as they are.
    if (st != 0 && st != TBS_ST_NOT_FOUND) return t.failed(st, __LINE__);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgNotPredecessor,
                 branch_text(v, w.branch).c_str());
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  // The merges given will be created by branch_ckin_w_record, so one that exists already is
  // refused now. Not found is the good case in this loop.
  for (int32_t i = 0; i < w.merge_count; ++i) {
    tbs_dbid_t hlink = 0;
    st = ver_find_merge(v, w.merges[i], *ckout_id, &hlink);
    if (st == TBS_ST_NOT_FOUND) continue;
    if (st != 0) return t.failed(st, __LINE__);
    imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kBranchCkinWMsgMergeExists,
               idstr(v, w.merges[i]).c_str(), idstr(v, *ckout_id).c_str());
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  uint32_t next = 0;
  st = t.check_db(db_branch_get_next_ver_num(t.dbh(), uint32_t(w.branch), &next), __LINE__);
  if (st != 0) return st;
  // A chosen number needs a privileged caller and may leave a gap but not go back. With next = 5,
  // a request for 7 gives 7, a request for 4 is refused, and 0 means that 5 is taken.
  if (w.req_num != 0) {
    if ((st = t.check(map_is_privileged(v, 0), __LINE__)) != 0) return st;
    if (w.req_num < next) {
      imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgVerNumTooLow, unsigned(next));
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  *ver_num = w.req_num != 0 ? w.req_num : next;
  return 0;
}

}  // namespace

// The history rewrite of a checked-in version (write transaction): every event read in
// batches and deleted, those but creation, checkout, reserve and unreserve kept; then the
// checkin event and the kept events again in their order.
static tbs_status_t branch_checkin_fix_events(vobh_t v, tbs_dbid_t version, tbs_dbid_t element,
                                              const vob_event_info_t *event,
                                              tbs_dbid_t *event_dbid) {
  static constexpr const char kName[] = "branch_checkin_fix_events";
  vob::trace_called(kCkinW.subsystem, kName);
  // Opens its own level, so inside branch_ckin_w_record it nests in the write transaction. An
  // abort of that transaction also brings back the events deleted here.
  vob::logw::Trans t(v, kCkinW.subsystem, kName, kCkinW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  std::vector<vob_event_info_t> kept;
  // Frees the heap parts of the kept events on each return, including the error returns in the
  // middle of the loop.
  struct Release {
    vobh_t v;
    std::vector<vob_event_info_t> &list;
    ~Release() {
      for (vob_event_info_t &e : list) (void)event_info_free(v, &e);
    }
  } release{v, kept};
  db_rcursor_h_t cursor = 0;
  // The cursor is closed before an error is handed to the transaction. A failure to close is
  // printed and not returned, so it cannot replace the first error.
  const auto close_cursor = [&]() {
    if (cursor != 0 && db_cursor_close(t.dbh(), &cursor) != 0)
      imsg_print_shared(IMSG_KIND_ERROR, kCkinW.subsystem, branch_ckin_w_common(),
                        kBranchCkinWCommonUnexpected);
    cursor = 0;
  };
  // The cursor starts at 0 and the database sets it back to 0 after the last batch. Testing at the
  // end lets the first call run, and a version without events passes through with count 0.
  do {
    db_dbid_t events[kEventBatch];
    int32_t count = 0;
    int32_t db =
        db_obj_next_events(t.dbh(), uint32_t(version), 0, &cursor, kEventBatch, events, &count);
    if (db != 0) {
      close_cursor();
      return t.check_db(db, __LINE__);
    }
    for (int32_t i = 0; i < count; ++i) {
      vob_event_info_t info{};
      // Read before the event is deleted below, because the copy on the heap is all that remains
      // to write the event again.
      if ((st = event_get_info(v, events[i], STG_AREA_HEAP, &info)) != 0) {
        close_cursor();
        return t.failed(st, __LINE__);
      }
      const bool drop = info.kind == kBranchCkinWEvCreate || info.kind == kBranchCkinWEvCheckout ||
                        info.op == kBranchCkinWOpReserve || info.op == kBranchCkinWOpUnreserve;
      if (drop) {
        (void)event_info_free(v, &info);
      } else {
        // The struct is copied but its heap parts are not, so ownership moves to the list here and
        // info must not be freed as well.
        kept.push_back(info);
      }
      if ((db = db_event_delete(t.dbh(), events[i])) != 0) {
        close_cursor();
        return t.check_db(db, __LINE__);
      }
    }
  } while (cursor != 0);
  // obj_add_event_elem chooses the event form by the feature level.
  vob_event_info_t ckin{};
  // Without an event the checkin is recorded from an all-zero one; the kind and operation are
  // passed separately and do not depend on it.
  if (event != nullptr) ckin = *event;
  tbs_dbid_t made = 0;
  st = t.check(obj_add_event_elem(v, version, element, kBranchCkinWEvCreate, kBranchCkinWOpCheckin,
                                  0, &ckin, &made),
               __LINE__);
  if (st != 0) return st;
  // Written after the checkin event and in the order they were read. Their old dbids are gone with
  // the delete, and each event gets a new one.
  for (const vob_event_info_t &e : kept) {
    tbs_dbid_t again = 0;
    st = t.check(obj_add_event_elem(v, version, element, e.kind, e.op, e.dbid, &e, &again),
                 __LINE__);
    if (st != 0) return st;
  }
  if ((st = t.end(__LINE__)) != 0) return st;
  // Handed out after the level has ended well, so a caller does not see the dbid of an event that
  // was rolled back.
  if (event_dbid != nullptr) *event_dbid = made;
  return 0;
}

namespace {

// Step 4: the data object, in its own VOB.
tbs_status_t find_data_object(BranchCkinWWork &w) {
  branch_ckin_item_t &it = w.it;
  // No data object is a normal case: do_dbid, do_mtype and is_do keep the values the item came
  // with.
  if (branch_ckin_w_no_object(it.data_oid)) return 0;
  // The object may live in another VOB, which has its own database, so the lookup uses a
  // transaction on that handle and is finished before the checkout's VOB is read. It has to come
  // before read_facts, which needs is_do to choose the kind of transaction.
  vobh_t dv = it.data_vobh != nullptr ? it.data_vobh : w.v;
  vob::logw::Trans t(dv, kCkinW.subsystem, "branch_checkin_loggable", kCkinW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(map_obj_oid_to_dbid(dv, &it.data_oid, &it.do_dbid), __LINE__)) != 0)
    return st;
  if ((st = t.check(map_obj_get_mtype(dv, it.do_dbid, &it.do_mtype), __LINE__)) != 0) return st;
  it.is_do = branch_ckin_w_is_do_kind(it.do_mtype) ? 1 : 0;
  // With the record alone checked in there is no file to take a status from. The object's status
  // is saved now, since record_do runs after the transaction on that VOB is over.
  if (it.is_do != 0 && it.cr_only != 0 &&
      (st = t.check(obj_get_fstat_db(dv, it.do_dbid, 0, &it.do_fstat), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Step 7: the process-definition rules of a process VOB.
tbs_status_t procdef_rules(vob::logw::Trans &t, BranchCkinWWork &w) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  int pvob = 0;
  tbs_status_t st = t.check(map_is_pvob(v, &pvob), __LINE__);
  // A VOB that is not a process VOB returns success at once, so none of the rules below touch an
  // ordinary checkin.
  if (st != 0 || pvob == 0) return st;
  tbs_dbid_t pdo = 0;
  // A process VOB without the type object gets a warning, not an error: no element can then be of
  // that type, and the checkin goes on.
  if (map_get_wk_obj(v, kBranchCkinWWkProcDefType, &pdo) != 0 || pdo == 0) {
    const char *name = map_get_any_vob_name(v);
    imsg_print(IMSG_KIND_WARNING, branch_ckin_w_table(), kBranchCkinWMsgNoProcDefType,
               name != nullptr ? name : "");
    return 0;
  }
  if (it.eltype != pdo) return 0;
  // The definition has to be checked in from its own pathname and with its data; both rules are
  // tested before the stored definition is fetched.
  if (it.from_other_pname != 0) return branch_ckin_w_refuse(t, kMsgProcDefInPlace, __LINE__);
  if (it.store_data == 0) return branch_ckin_w_refuse(t, kMsgProcDefNeedsData, __LINE__);
  tbs_uuid_t uuid{};
  vob_procdef_rec_t *rec = nullptr;
  st = procdef_fetch_for_ver(v, it.ckout_id, &uuid, &rec);
  // Freed before the status is tested, so that a record returned together with an error is
  // released too.
  if (rec != nullptr) (void)procdef_free(v, rec);
  if (st != 0) return t.failed(st, __LINE__);
  // The definition must belong to the data object being checked in. The object id is converted to
  // a uuid so that the two can be compared byte by byte.
  tbs_uuid_t want{};
  tbs_oid_to_uuid(&it.data_oid, &want);
  if (std::memcmp(&uuid, &want, sizeof uuid) != 0) {
    imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgProcDefMismatch, it.pname);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  return 0;
}

// Steps 5 to 8 (and prep): the facts of the element, the checkin test, the identity of the new
// version.  Leaves the write transaction open in w.in_write when nothing is to be stored.
tbs_status_t read_facts(vob::logw::Trans &t, BranchCkinWWork &w, bool atomic) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  tbs_status_t st = 0;
  if (!t.open() && (st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
  if ((st = vob::verr::check_kind(t, kCkinW, w.branch, branch_ckin_w_is_branch)) != 0) return st;
  if ((st = t.check(branch_get_elem(v, w.branch, &it.element), __LINE__)) != 0) return st;
  if ((st = t.check(map_obj_get_mtype(v, it.element, &it.elem_mtype), __LINE__)) != 0) return st;
  if ((st = t.check(map_obj_get_type(v, it.element, &it.eltype), __LINE__)) != 0) return st;
  // A replayed version whose data did not come is recorded as empty. A directory is left out since
  // its status is read back from the checkout.
  if (w.no_data && it.elem_mtype != kBranchCkinWMtypeDirElem) it.fstat.size = 0;
  // Data is stored for a file or tree element that has a pathname, unless just the configuration
  // record is checked in. Later steps test this flag and not the pathname.
  it.store_data = it.elem_mtype != kBranchCkinWMtypeDirElem && it.cr_only == 0 &&
                          it.pname != nullptr && it.pname[0] != '\0'
                      ? 1
                      : 0;
  // Without a slow store or a view to ask, the work can be done in one transaction. It is switched
  // before the checkin test, so the answers of the test hold until the commit and need not be
  // asked again.
  if (!atomic && it.store_data == 0 && it.is_do == 0) {
    if ((st = t.end(__LINE__)) != 0) return st;
    if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    w.in_write = true;
  }
  // A replay has its checkout and version number from the log entry, and makes the same test later
  // under the write transaction.
  if (!w.replaying()) {
    if ((st = ckin_test(t, w, &it.ckout_id, &it.ckout, &it.ver_num)) != 0) return st;
  }
  if ((st = t.check(map_obj_get_oid(v, it.ckout_id, &w.ckout_oid), __LINE__)) != 0) return st;
  if (!w.replaying()) {
    // Checking in a record alone makes sense for a derived object, since other objects have none
    // to give.
    if (it.cr_only != 0 && it.is_do == 0) return branch_ckin_w_refuse(t, kMsgNoCr, __LINE__);
    if (!atomic && (st = procdef_rules(t, w)) != 0) return st;
    // Identity: the data object's id passes to the version when the VOB lacks that object or
    // holds it as a derived object, which then gets a fresh one.
    it.ver_oid = w.ckout_oid;
    // Example: checkout 50, data object 70. If 70 is a derived object of kind 9 here, the version
    // takes its id, and 70 is remembered in do_here to get a fresh one. If 70 has another kind,
    // the version keeps the checkout's id. If the id is unknown in this VOB, it is taken with
    // nothing to replace.
    if (!branch_ckin_w_no_object(it.data_oid) && it.elem_mtype != kBranchCkinWMtypeDirElem &&
        it.from_other_pname == 0) {
      tbs_dbid_t here = 0;
      if ((st = known_here(t, it.data_oid, &here, __LINE__)) != 0) return st;
      vob_mtype_t m = 0;
      if (here != 0 && (st = t.check(map_obj_get_mtype(v, here, &m), __LINE__)) != 0) return st;
      if (here == 0 || m == kBranchCkinWMtypeDo) {
        it.ver_oid = it.data_oid;
        if (here != 0 && here != it.ckout_id) {
          it.oid_reuse = 1;
          w.do_here = here;
        }
      }
    }
  }
  if ((st = t.check(map_obj_get_oid(v, w.branch, &it.branch_oid), __LINE__)) != 0) return st;
  // Everything the store needs is collected now, because it runs with no transaction held. The
  // pool is read again in record_data to see whether it changed meanwhile.
  if (it.store_data != 0) {
    if ((st = t.check(map_obj_get_oid(v, it.element, &it.elem_oid), __LINE__)) != 0) return st;
    if ((st = t.check(elem_get_pool(v, it.element, 1, &it.pool), __LINE__)) != 0) return st;
    if ((st = t.check(map_obj_get_fstat_db(v, it.element, &it.elem_fstat), __LINE__)) != 0)
      return st;
    // A caller that did not ask to keep the file's time leaves the decision to the element type.
    if (it.preserve_time == 0) {
      vob_mtype_t m = 0;
      int preserve = 0;
      if ((st = t.check(eltype_get_info(v, it.eltype, &m, &preserve), __LINE__)) != 0) return st;
      it.preserve_time = preserve;
    }
  }
  // Only the direct path leaves the transaction open; checkin and branch_ckin_w_record then
  // continue in it.
  if (w.in_write) return 0;
  return t.end(__LINE__);
}

// The status of the data file (common 25 on failure).
tbs_status_t branch_ckin_w_file_status(const char *pname, tbs_fstat_db_t *fs) {
  // The system error is returned through err and not through the status, so the message is made
  // from it and the caller gets the general error.
  int err = 0;
  if (tbs_get_fstat_db(pname, 0, fs, &err) != 0) {
    branch_ckin_w_common_error(kBranchCkinWCommonAccess, pname, strerror(err));
    return TBS_ST_ERROR;
  }
  return 0;
}

// Step 9 up to the store, and prep's file work: the file's status and its rules, the text
// conversion; the data pathname to store.
tbs_status_t file_prep(BranchCkinWWork &w) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  tbs_status_t st = 0;
  // The default is to store the file itself. The pathname is changed further down if a converted
  // temporary copy takes its place.
  std::snprintf(it.data_pname, sizeof it.data_pname, "%s", it.pname);
  it.data_is_tmp = 0;
  if (!w.replaying()) {
    if ((st = branch_ckin_w_file_status(it.pname, &it.fstat)) != 0) return st;
    // Taken before the fields below are overwritten, because checkin compares the real size and
    // modification time with a second look at the file after the store.
    w.before = it.fstat;
    // Tests both halves together: a directory given for a file element, a file given for a tree
    // element, and any file given for a directory element all fail here.
    const bool fits = (it.elem_mtype == kBranchCkinWMtypeFileElem && it.fstat.type == kFtypeFile) ||
                      (it.elem_mtype == kBranchCkinWMtypeTreeElem && it.fstat.type == kFtypeDir);
    if (!fits) {
      imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgBadDataKind,
                 utl_mtype_to_str(it.elem_mtype));
      return TBS_ST_ERROR;
    }
    // Mode and link count are not recorded as such for a version. The two fields are cleared
    // because they carry the line count of a text file, and both being 0 means that there is no
    // count.
    it.fstat.mode = 0;
    it.fstat.nlink = 0;
    it.fstat.usid = CREDUTL_SID_DONTCARE;
    it.fstat.gsid = CREDUTL_SID_DONTCARE;
    // Without preserved time the version gets the time of its checkin event, so the stored times
    // agree with the history.
    if (it.preserve_time == 0 && it.event != nullptr)
      it.fstat.xtime = it.fstat.mtime = it.fstat.ctime = it.event->time;
  }
  w.expected = it.fstat.size;
  int is_text = 0;
  if ((st = elem_is_text_file(v, it.element, &is_text)) != 0) return st;
  // Binary data is stored as it is, so there is no size check for the type, no view to ask and no
  // line count.
  if (is_text == 0) return 0;
  uint32_t mode = 0;
  bool convert = false;
  if (!w.replaying()) {
    int ok = 0;
    // A file that the type does not accept can still give status 0 with ok = 0, so both have to be
    // tested.
    if ((st = vob::api::eltype_check_size_lfs(v, it.eltype, &it.fstat, 0, &ok)) != 0) return st;
    if (ok == 0) return TBS_ST_ERROR;
    st = view_get_handle_config(nullptr, it.view_host, it.view_host_pname, it.view_uuid, 1,
                                &w.view.h);
    if (st != 0) {
      branch_ckin_w_common_error(kBranchCkinWCommonOperationFailed, "view_get_handle_config",
                                 tbs_strerror(st));
      return st;
    }
    if ((st = view_get_text_mode(w.view.h, &mode)) != 0) {
      branch_ckin_w_common_error(kBranchCkinWCommonOperationFailed, "view_get_text_mode",
                                 tbs_strerror(st));
      return st;
    }
    // A view text mode other than 0 means that the file's line ends may differ from the stored
    // form. A VOB that keeps line counts needs the pass as well, for the count.
    convert = mode != 0 || map_is_pc_line_count(v) != 0;
  } else {
    // A replay has no view to ask, so mode stays 0. The pass is needed just when the VOB keeps
    // counts and the entry brought none.
    convert = map_is_pc_line_count(v) != 0 && !w.payload_lines;
  }
  if (!convert) return 0;
  uint64_t lines = 0;
  char *tmp = nullptr;
  st = ver_unformat_cltxt(it.pname, tbs_text_mode_t(mode), &lines, &tmp);
  if (st != 0) {
    branch_ckin_w_common_error(kBranchCkinWCommonOperationFailed, "ver_unformat_cltxt",
                               tbs_strerror(st));
    return st;
  }
  // Stored as lines plus one so that an empty file can be told from one without a count: 0 lines
  // give 1, and 9 lines give 10. The low 32 bits go to mode and the high 32 bits to nlink, so 10
  // is stored as mode 10, nlink 0.
  const uint64_t words = lines + 1;
  it.fstat.mode = tbs_fmode_t(uint32_t(words));
  it.fstat.nlink = uint32_t(words >> 32);
  // No temporary name means that the file needed no change; the count above is kept and the
  // original pathname is stored.
  if (tmp != nullptr) {
    // Given to the owner before anything else can fail, so the returns below remove the file. The
    // name itself came from malloc and is freed here.
    w.tmp.path = tmp;
    std::free(tmp);
    std::snprintf(it.data_pname, sizeof it.data_pname, "%s", w.tmp.path.c_str());
    it.data_is_tmp = 1;
    tbs_fstat_db_t tfs{};
    if ((st = branch_ckin_w_file_status(it.data_pname, &tfs)) != 0) return st;
    w.expected = tfs.size;
    // A local checkin records the size of the converted data. A replay keeps the size its log
    // entry gave and uses the new size for the comparison alone.
    if (!w.replaying()) it.fstat.size = tfs.size;
  }
  return 0;
}

// The store through the type manager (no transaction held).
tbs_status_t branch_ckin_w_store(BranchCkinWWork &w) {
  branch_ckin_item_t &it = w.it;
  const int64_t when = it.event != nullptr ? int64_t(it.event->time.tv_sec) : 0;
  // A copy is passed because the store takes a pointer it could write through; the element's
  // status in the item stays as it was read.
  tbs_fstat_db_t efs = it.elem_fstat;
  // Cleared first, so that after a failed store no name from an earlier attempt is taken for a new
  // container.
  it.pred_cont[0] = it.new_cont[0] = '\0';
  it.cont_status = VER_CONT_NONE;
  // The store reports which predecessor it worked from, in pred_version and pred_cont. record_data
  // later compares both with the database. The event time travels as two 32-bit halves: 4294967297
  // seconds go as low 1, high 1.
  return ver_store_data_upd_cont(w.v, &it.ver_oid, &it.elem_oid, &it.branch_oid, it.eltype,
                                 it.pool, it.ver_num, it.ckout_id, it.data_pname,
                                 uint32_t(uint64_t(when)), uint32_t(uint64_t(when) >> 32), &efs,
                                 it.identical_ok, &it.pred_version, sizeof it.pred_cont,
                                 it.pred_cont, sizeof it.new_cont, it.new_cont, &it.cont_status);
}

// Step 11: a replayed version's data of another length than its entry says.
tbs_status_t branch_ckin_w_size_check(BranchCkinWWork &w, int64_t found) {
  // Equal sizes are the normal case, and nothing is written or printed.
  if (w.expected == found) return 0;
  char exp_text[32], found_text[32], oid_text[64];
  std::snprintf(exp_text, sizeof exp_text, "%" PRId64, w.expected);
  std::snprintf(found_text, sizeof found_text, "%" PRId64, found);
  tbs_oid_to_str(&w.it.ver_oid, oid_text);
  char report[2 * kBranchCkinWPnameSize] = "";
  (void)imsg_snprintf(report, sizeof report, branch_ckin_w_table(), kMsgWrongLength, exp_text,
                      found_text, oid_text);
  char dir[kBranchCkinWPnameSize] = "";
  size_t length = 0;
  std::string log;
  if (fileutl_get_tmpdir(nullptr, dir, sizeof dir, &length) != 0) {
    branch_ckin_w_common_error(kBranchCkinWCommonOperationFailed, "fileutl_get_tmpdir",
                               tbs_strerror(TBS_ST_ERROR));
  } else {
    // The report is appended under a fixed name in the temporary directory. Failing to write it
    // does not change the outcome of the checkin; log is left empty and the message naming the
    // file is not printed.
    log = std::string(dir) + "\\" + kMismatchLog;
    // A fixed name in a shared directory: never follow a link planted there, never write into
    // anything but a regular file, and keep the report to its owner.
    const int fd = unix_nt_open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    struct stat sb {};
    // Three things can go wrong under one message: the open, the status call, or a target that is
    // no regular file. The descriptor is still closed below if it was opened.
    if (fd < 0 || unix_nt_fstati64(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
      char why[kBranchCkinWPnameSize + 64];
      std::snprintf(why, sizeof why, "failed to open log file: %s", log.c_str());
      branch_ckin_w_common_error(kBranchCkinWCommonOperationFailed, why,
                                 strerror(fd < 0 ? errno : EINVAL));
      log.clear();
    } else {
      const size_t n = std::strlen(report);
      // A short write counts as a failure, so that the user is not sent to an incomplete report.
      if (::write(fd, report, n) != ssize_t(n)) log.clear();
    }
    if (fd >= 0) (void)unix_nt_close(fd);
  }
  // The expected size decides how serious the difference is. With 120 expected and 100 found, a
  // warning is printed and the replay goes on; with 0 expected and 100 found, it stops with an
  // error.
  const imsg_kind_t kind = w.expected != 0 ? IMSG_KIND_WARNING : IMSG_KIND_ERROR;
  imsg_print(kind, branch_ckin_w_table(), kMsgWrongLength, exp_text, found_text, oid_text);
  if (!log.empty()) imsg_print(kind, kInfoStored, -1, log.c_str());
  return w.expected != 0 ? 0 : TBS_ST_ERROR;
}

// Step 13: the derived object's names and configuration record, elevated.  A derived object
// of another VOB is treated as one checked in from another pathname even without that flag:
// its record is copied into the checkout's VOB and it has one unnamed name, for the record and
// name dbids that its own VOB gives mean nothing in the checkout's VOB.
tbs_status_t do_prep(BranchCkinWWork &w) {
  branch_ckin_item_t &it = w.it;
  vobh_t dv = it.data_vobh != nullptr ? it.data_vobh : w.v;
  tbs_status_t st = 0;
  // file_prep opens the view for text files already; the handle is reused here, and opened if the
  // data was binary or absent.
  if (w.view.h == nullptr) {
    st = view_get_handle_config(nullptr, it.view_host, it.view_host_pname, it.view_uuid, 1,
                                &w.view.h);
    if (st != 0) {
      branch_ckin_w_common_error(kBranchCkinWCommonOperationFailed, "view_get_handle_config",
                                 tbs_strerror(st));
      return st;
    }
  }
  if (it.from_other_pname != 0 || dv != w.v) {
    vob_cr_h_t cr = 0;
    // Found by object id, not by dbid, because the object may belong to the other VOB's database.
    if ((st = do_oid_get_crh(dv, &it.data_oid, &cr)) != 0) return st;
    if (dv == w.v) {
      if ((st = cr_elevate_cr_data(dv, cr, w.view.h)) != 0) return st;
      w.dinfo.crh = cr;
    } else {
      vob_cr_h_t target = 0;
      // Copies and elevates in one call, and the handle that comes back belongs to the checkout's
      // VOB, where record_do will bind it to the version.
      if ((st = cr_copy_cr_elevate_data(dv, cr, 1, 1, w.view.h, w.v, &target)) != 0) return st;
      w.dinfo.crh = target;
    }
    w.dinfo.one_unnamed = true;
    return 0;
  }
  // In this path dv and w.v are the same VOB, so the element dbids and the record handle can be
  // used directly in the write transaction later.
  w.dinfo.vobh = dv;
  tbs_oid_t oid{};
  int has_data = 0, in_use = 0;
  st = do_get_info(dv, it.do_dbid, STG_AREA_HEAP, &w.dinfo.elements, &w.dinfo.names,
                   &w.dinfo.count, &oid, &w.dinfo.crh, &has_data, &in_use, &w.dinfo.pool);
  if (st != 0) return st;
  return cr_elevate_cr_data(dv, w.dinfo.crh, w.view.h);
}

// Steps 16 and its directory form: the container and the new status recorded.
tbs_status_t record_data(vob::logw::Trans &t, BranchCkinWWork &w) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  tbs_status_t st = 0;
  // No data comes with a directory. The status already stored for the checkout is written back
  // with the owner and group set to "don't care", as file_prep does for files.
  if (it.elem_mtype == kBranchCkinWMtypeDirElem) {
    tbs_fstat_db_t fs{};
    if ((st = t.check(obj_get_stored_fstat_db(v, it.ckout_id, &fs), __LINE__)) != 0) return st;
    fs.usid = CREDUTL_SID_DONTCARE;
    fs.gsid = CREDUTL_SID_DONTCARE;
    return t.check(obj_set_fstat_db(v, it.ckout_id, &fs), __LINE__);
  }
  // A replayed version whose data did not come keeps the entry's status, its size 0.
  if (w.no_data) return t.check(obj_set_fstat_db(v, it.ckout_id, &it.fstat), __LINE__);
  if (it.store_data == 0) return 0;
  // The store ran without a transaction, so its assumptions are read again here: the pool, the
  // data predecessor and that predecessor's container.
  tbs_dbid_t pool = 0, pred = 0, cont = 0;
  if ((st = t.check(elem_get_pool(v, it.element, 1, &pool), __LINE__)) != 0) return st;
  if ((st = t.check(ver_get_data_pred_ver(v, it.ckout_id, &pred, &cont), __LINE__)) != 0)
    return st;
  char pname[kBranchCkinWPnameSize] = "";
  // Without a container pname stays empty, which matches the empty pred_cont of a store that had
  // no predecessor container.
  if (cont != 0) {
    st = t.check_db(db_container_get_pname(t.dbh(), uint32_t(cont), int32_t(sizeof pname), pname),
                    __LINE__);
    if (st != 0) return st;
  }
  // If any of the three differs, the new container was built on outdated data. Status 1034 is
  // returned before this function writes anything, and the store has to be made again from the new
  // predecessor.
  if (pool != it.pool || pred != it.pred_version || std::strcmp(pname, it.pred_cont) != 0)
    return changed(t, w, __LINE__);
  // Binds the new container to the version. The old container's file is left alone until the
  // commit, see the end of checkin.
  st = t.check(ver_store_data_write(v, it.ckout_id, it.new_cont, pred, it.cont_status), __LINE__);
  if (st != 0) return st;
  return t.check(obj_set_fstat_db(v, it.ckout_id, &it.fstat), __LINE__);
}

// Step 22: the version becomes a derived-object version bound to its record.
tbs_status_t record_do(Frame &f, BranchCkinWWork &w) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  tbs_status_t st = 0;
  vob_cr_h_t crh = w.dinfo.crh;
  // A replay stores the configuration record from its log entry, since the handle in dinfo belongs
  // to a local checkin. A missing record gives a warning and the handle stays 0, so the version is
  // made without one.
  if (w.replaying()) {
    const vob_oplog_cr_t *part = w.entry->cr;
    if (part != nullptr) {
      if ((st = f.check(oplog_store_one_cr(v, part, nullptr, &crh), __LINE__)) != 0) return st;
    } else if (std::getenv("QLASE_BAD_CR_NMSG") == nullptr) {
      imsg_print(IMSG_KIND_WARNING, branch_ckin_w_table(), kMsgMissingCr,
                 static_cast<unsigned long>(w.entry->oplog_id));
      imsg_print_shared(IMSG_KIND_WARNING, kCkinW.subsystem, branch_ckin_w_common(),
                        kCommonContactSupport);
    }
  }
  // The kind is changed before the derived-object information is set on the same object.
  if ((st = f.check(obj_set_mtype(v, it.ckout_id, kBranchCkinWMtypeDoVersion), __LINE__)) != 0)
    return st;
  db_dbid_t container = 0;
  const int32_t cdb = db_ver_get_container(f.dbh(), uint32_t(it.ckout_id), &container);
  // A version without a container is normal here, for example when just the record is checked in;
  // container then becomes 0.
  if (cdb != 0 && cdb != vob::logw::kDbNotFound) return f.check_db(cdb, __LINE__);
  if (cdb != 0) container = 0;
  const db_dbid_t branch_ckin_w_record = db_dbid_t(crh);
  if (!w.replaying()) {
    // When the version takes over the id of a derived object in this VOB, nothing is added to the
    // record under that id.
    if (it.oid_reuse == 0 && branch_ckin_w_record != 0) {
      st = f.check_db(db_cr_add_do(f.dbh(), uint32_t(branch_ckin_w_record), &it.ver_oid), __LINE__);
      if (st != 0) return st;
    }
  } else if (branch_ckin_w_record != 0) {
    db_dbid_t bound = 0;
    // During a replay the record may be bound already. An unbound id is added, the same binding is
    // accepted silently, and a different one gives a warning without being changed.
    const int32_t db = db_cr_lookup_by_do(f.dbh(), &it.ver_oid, &bound);
    if (db != 0 && db != vob::logw::kDbNotFound) return f.check_db(db, __LINE__);
    if (db != 0) {
      if ((st = f.check_db(db_cr_add_do(f.dbh(), uint32_t(branch_ckin_w_record), &it.ver_oid),
                           __LINE__)) != 0)
        return st;
    } else if (bound != branch_ckin_w_record) {
      imsg_print(IMSG_KIND_WARNING, branch_ckin_w_table(), kBranchCkinWMsgCrMismatch, int(bound),
                 int(branch_ckin_w_record));
    }
  }
  // Two lists of equal length, one pair for each name. They hold pointers only; the strings stay
  // owned by the decoded log entry or by dinfo, which both outlive the call.
  std::vector<db_dbid_t> elems;
  std::vector<ks_canon_pname_c_p_t> names;
  if (w.replaying()) {
    for (int32_t i = 0; i < w.rp_count; ++i) {
      elems.push_back(db_dbid_t(w.rp_elems != nullptr ? w.rp_elems[i] : 0));
      names.push_back(w.rp_names != nullptr ? w.rp_names[i] : nullptr);
    }
  } else if (w.dinfo.one_unnamed) {
    elems.push_back(0);
    names.push_back(const_cast<char *>(""));
  } else {
    for (int32_t i = 0; i < w.dinfo.count; ++i) {
      elems.push_back(db_dbid_t(w.dinfo.elements[i]));
      names.push_back(w.dinfo.names[i]);
    }
  }
  // A pool is given only together with a container. The element's pool is known when data was
  // stored; otherwise the derived object's own pool is used.
  const db_dbid_t pool = container != 0 ? db_dbid_t(it.pool != 0 ? it.pool : w.dinfo.pool) : 0;
  st = f.check_db(db_do_set_info(f.dbh(), uint32_t(it.ckout_id), elems.data(), names.data(),
                                 int32_t(elems.size()), 0, container, pool, branch_ckin_w_record),
                  __LINE__);
  if (st != 0) return st;
  // The status saved by find_data_object replaces the checkout's. Size and mode are 0 since the
  // version has a record but no data.
  if (it.cr_only != 0 && !w.replaying()) {
    tbs_fstat_db_t fs = it.do_fstat;
    fs.mode = 0;
    fs.size = 0;
    if ((st = f.check(obj_set_fstat_db(v, it.ckout_id, &fs), __LINE__)) != 0) return st;
  }
  // The version has taken the place of the derived object. Its names and record were read out and
  // set above, so the delete has to come last here.
  if (it.do_mtype == kBranchCkinWMtypeDo && it.from_other_pname == 0 && !w.replaying()) {
    vobh_t dv = it.data_vobh != nullptr ? it.data_vobh : v;
    // Nested: this runs inside the checkin's write transaction, and the object's reference
    // goes only once that has committed.
    if (dv == v && (st = f.check(do_delete(dv, it.do_dbid, 1, 1), __LINE__)) != 0) return st;
  }
  return 0;
}

// Step 23: the pending flags of the branch, then of the new version.
tbs_status_t branch_ckin_w_clear_pending(vob::logw::Trans &t, BranchCkinWWork &w) {
  int32_t level = 0;
  tbs_status_t st = t.check(map_get_feature_level(w.v, &level), __LINE__);
  if (st != 0 || level < kLevelPendingFlags) return st;
  // The flag of the branch is cleared before that of the version, and each failure has a message
  // of its own. For the branch the message is left out if its name cannot be built, but the error
  // is still returned.
  if ((st = branch_clear_pending_co_flag(w.v, w.branch)) != 0) {
    char buf[kBranchCkinWPnameSize] = "";
    if (branch_get_pname(w.v, w.branch, sizeof buf, buf) == 0)
      imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgClearBranchFlag, buf);
    return t.failed(st, __LINE__);
  }
  if ((st = branch_clear_pending_co_flag(w.v, w.it.ckout_id)) != 0) {
    imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgClearVerFlag);
    return t.failed(st, __LINE__);
  }
  return 0;
}

// Step 24: the checkin entry of a replicated VOB.
tbs_status_t log_checkin(Frame &f, BranchCkinWWork &w, tbs_dbid_t ev) {
  branch_ckin_item_t &it = w.it;
  int replicated = 0;
  tbs_status_t st = f.check(map_is_replicated(w.v, &replicated), __LINE__);
  // No entry is written for a VOB without replicas or when the caller asked for none; both cases
  // return success.
  if (st != 0 || replicated == 0 || it.log == 0) return st;
  // A replay passes no new payload, so no entry is encoded from the local state.
  if (w.replaying()) return f.append(nullptr, ev, __LINE__);
  tbs_fstat_db_t fs{};
  // Read back after the record step and not taken from the item, so that the entry carries the
  // status the database now holds.
  if ((st = f.check(map_obj_get_fstat_db(w.v, it.ckout_id, &fs), __LINE__)) != 0) return st;
  size_t length = 0;
  char *bytes = nullptr;
  XDR *encoded = nullptr;
  vob_oplog_data_t payload{};
  if (it.is_do == 0) {
    st = oplog_store_checkin(w.v, &it.ver_oid, it.ver_num, &fs, &w.ckout_oid, &length, &bytes,
                             &payload, &encoded);
  } else {
    // Element dbids have a meaning in this database alone, so the entry carries object ids. An
    // element of 0 goes out as the null id, which keeps both lists at the same length.
    std::vector<tbs_oid_t> oids;
    std::vector<const char *> names;
    const int32_t n = w.dinfo.one_unnamed ? 1 : w.dinfo.count;
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      tbs_oid_t oid = TBS_OID_NULL;
      const tbs_dbid_t e = w.dinfo.one_unnamed ? 0 : w.dinfo.elements[i];
      if (e != 0) st = f.oid_of(e, &oid, __LINE__);
      oids.push_back(oid);
      names.push_back(w.dinfo.one_unnamed ? "" : w.dinfo.names[i]);
    }
    if (st != 0) return st;
    st = oplog_store_checkin_do(w.v, &it.ver_oid, it.ver_num, &fs, &w.ckout_oid, n, names.data(),
                                oids.data(), &length, &bytes, &payload, &encoded);
  }
  if (st != 0) return f.failed(st, __LINE__);
  // The payload comes from the encoding call together with encoded, so encoded is freed after the
  // entry has been appended.
  st = f.append(&payload, ev, __LINE__);
  (void)oplog_encode_free(&encoded);
  return st;
}

// Steps 15 to 24 inside the write transaction.
tbs_status_t branch_ckin_w_record(Frame &f, BranchCkinWWork &w) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  tbs_status_t st = 0;
  // The sub-records are stored before anything else, ahead of the main record that record_do
  // stores from the same entry.
  if (w.replaying() && it.is_do != 0 && w.entry->cr != nullptr &&
      w.entry->cr->subcr_count > 0) {
    std::vector<vob_cr_h_t> subs(size_t(w.entry->cr->subcr_count));
    if ((st = f.check(oplog_store_sub_cr(v, w.entry->cr, subs.data(), nullptr), __LINE__)) != 0)
      return st;
  }
  // First of the changes to the checkout, because it can still answer 1034. In the atomic phase
  // changed() relies on nothing having been written by then.
  if ((st = record_data(f, w)) != 0) return st;
  const vob_event_info_t *event = it.event;
  vob_event_info_t merged{};
  char *comment = nullptr;
  // A version without its data gets a note in its comment naming the replica the entry came from.
  // The note is joined to the event's own comment in a copy, so the caller's event is not changed.
  if (w.no_data) {
    char replica[64] = "";
    tbs_oid_to_str(&w.entry->replica_oid, replica);
    char text[256] = "";
    (void)imsg_snprintf(text, sizeof text, branch_ckin_w_table(), kMsgNoVersionData, replica);
    const char *old = event != nullptr ? event->comment : nullptr;
    if ((st = f.check(event_combine_comments(old, text, kMergeComments, STG_AREA_HEAP, &comment),
                      __LINE__)) != 0)
      return st;
    if (event != nullptr) merged = *event;
    merged.comment = comment;
    event = &merged;
  }
  // The joined comment is used by the history, the branch and the merges below, so it is released
  // at the end of the function and not after its first use.
  struct FreeComment {
    char *&c;
    ~FreeComment() {
      if (c != nullptr) stg_free(c);
    }
  } free_comment{comment};
  tbs_dbid_t ev = 0;
  // Comes before the checkout record is deleted. The dbid returned in ev is kept for the log entry
  // written last.
  if ((st = f.check(branch_checkin_fix_events(v, it.ckout_id, it.element, event, &ev),
                    __LINE__)) != 0)
    return st;
  // The checkout is not replaced by a new object: its dbid goes on as the version, and just the
  // checkout record is removed. That is why the steps below keep using ckout_id.
  if ((st = f.check_db(db_ckout_delete(f.dbh(), uint32_t(it.ckout_id)), __LINE__)) != 0) return st;
  if (it.ckout.master_replica_dbid != 0 &&
      (st = f.check_db(db_obj_set_master(f.dbh(), uint32_t(it.ckout_id), 0), __LINE__)) != 0)
    return st;
  // The derived object must give up its id first; otherwise two objects in the database would hold
  // the same id after the next step.
  if (it.oid_reuse != 0 && w.do_here != 0) {
    tbs_oid_t fresh{};
    if ((st = f.check(ob_gen_oid(v, &fresh), __LINE__)) != 0) return st;
    if ((st = f.check(obj_set_oid(v, w.do_here, &fresh), __LINE__)) != 0) return st;
  }
  // Skipped when the version keeps the checkout's own id, which is the case without a usable data
  // object.
  if (tbs_oid_eq(&it.ver_oid, &w.ckout_oid) == 0 &&
      (st = f.check(obj_set_oid(v, it.ckout_id, &it.ver_oid), __LINE__)) != 0)
    return st;
  if ((st = f.check(branch_add_ver(v, w.branch, it.ckout_id, event), __LINE__)) != 0) return st;
  // branch_add_ver takes no number, so a requested one is set after the version has been attached.
  if (w.req_num != 0 &&
      (st = f.check_db(db_ver_set_ver_num(f.dbh(), uint32_t(it.ckout_id), w.req_num), __LINE__)) !=
          0)
    return st;
  // Made after the version has its final id and its place on the branch.
  if (w.merge_count > 0 &&
      (st = f.check(ver_create_merges(v, it.ckout_id, w.merges, w.merge_count, 0, event, 0),
                    __LINE__)) != 0)
    return st;
  if (it.is_do != 0 && (st = record_do(f, w)) != 0) return st;
  // The result is published in the item; the caller's output is set from it after the commit.
  it.version = it.ckout_id;
  if ((st = branch_ckin_w_clear_pending(f, w)) != 0) return st;
  return log_checkin(f, w, ev);
}

// Step 2: the replayed entry's checkout and payload.
tbs_status_t branch_ckin_w_from_entry(Frame &f, BranchCkinWWork &w) {
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  const vob_oplog_ent_t *entry = w.entry;
  // Accepts just the kinds in the table above. The later branches still test the operation, to
  // choose the decoder.
  tbs_status_t st = f.replay(entry, kCheckinKinds, std::size(kCheckinKinds), __LINE__);
  if (st != 0) return st;
  tbs_oid_t ckout_oid{};
  uint32_t num = 0;
  const bool have_file = it.pname != nullptr && it.pname[0] != '\0';
  if (entry->op == kLogCheckin || entry->op == kLogCheckinV1) {
    st = oplog_get_checkin(v, &ckout_oid, &it.ver_oid, &it.fstat, &num, entry, &w.payload,
                           &w.decoded);
    if (st != 0) return f.failed(st, __LINE__);
    // An entry with an id but no file means that the data did not arrive. The version is then
    // recorded with size 0 and an explaining comment.
    w.no_data = !have_file && entry->oplog_id != 0;
  } else if (entry->op == kLogCheckinDo || entry->op == kLogCheckinDoV1) {
    st = oplog_get_checkin_do(v, &ckout_oid, &it.ver_oid, &it.fstat, &num, &w.rp_count,
                              &w.rp_names, &w.rp_elems, entry, &w.payload, &w.decoded);
    if (st != 0) return f.failed(st, __LINE__);
    // A derived object without a file is recorded as a configuration record alone, so no missing
    // data is reported for it.
    if (!have_file) it.cr_only = 1;
    int awaiting = 0;
    tbs_dbid_t local = 0;
    if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
    if ((st = f.check(replica_is_awaiting_recovery(v, local, &awaiting), __LINE__)) != 0)
      return st;
    it.is_do = 1;
    // While this replica is being recovered, the object may exist here already under the version's
    // id. It is looked up with known_here because a missing object is no error at this point.
    if (awaiting != 0) {
      tbs_dbid_t here = 0;
      if ((st = known_here(f, it.ver_oid, &here, __LINE__)) != 0) return st;
      if (here != 0) {
        it.do_dbid = here;
        (void)map_obj_get_mtype(v, here, &it.do_mtype);
      }
    }
  } else {
    imsg_print_shared(IMSG_KIND_ERROR, kCkinW.subsystem, branch_ckin_w_common(),
                      kBranchCkinWCommonUnexpected);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  // Read before anything changes the status: a value in either field means that the entry brought
  // a line count, and file_prep then leaves the file as it is.
  w.payload_lines = it.fstat.mode != 0 || it.fstat.nlink != 0;
  if ((st = f.dbid_of(ckout_oid, &it.ckout_id, __LINE__)) != 0) return st;
  // The entry names the checkout, and the branch follows from it, which is why the caller of a
  // replay need not give one.
  if ((st = f.check(map_ver_get_branch(v, it.ckout_id, &w.branch), __LINE__)) != 0) return st;
  db_dbid_t ck = 0;
  if ((st = f.check_db(db_ver_get_ckout(f.dbh(), uint32_t(it.ckout_id), &ck), __LINE__)) != 0)
    return st;
  if ((st = f.check(ver_ckout_get_info(v, ck, &it.ckout), __LINE__)) != 0) return st;
  // The item keeps a pointer to the uuid, so the value needs storage that outlives this function.
  // It is one value per thread; another replay on the same thread overwrites it.
  static thread_local tbs_uuid_t view_uuid;
  view_uuid = it.ckout.view_uuid;
  it.view_uuid = &view_uuid;
  it.view_host = it.ckout.view_host;
  it.view_host_pname = it.ckout.view_host_pname;
  // The number from the entry is handled as a requested one, so ckin_test applies its rules for
  // chosen numbers to it and the version gets the same number as at the origin.
  w.req_num = num;
  it.ver_num = num;
  // Options of a local checkin do not apply to a replay and are set to fixed values, whatever the
  // caller passed.
  w.merges = nullptr;
  w.merge_count = 0;
  it.from_other_pname = 0;
  it.preserve_time = 0;
  it.identical_ok = 1;
  it.event = f.event();
  return 0;
}

// Runs the whole checkin once. The order is: facts in a read transaction, store without one, test
// and record in a write transaction, clean-up after the commit. An early return leaves the
// clean-up of files, handles and the new container to the destructors of the work object and of
// made.
tbs_status_t checkin(BranchCkinWWork &w, tbs_dbid_t *version) {
  static constexpr const char kName[] = "branch_checkin_loggable";
  vobh_t v = w.v;
  branch_ckin_item_t &it = w.it;
  Frame f(v, kCkinW.subsystem, kName, kCkinW.module);
  tbs_status_t st = 0;
  if (w.replaying()) {
    if ((st = f.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    if ((st = branch_ckin_w_from_entry(f, w)) != 0) return st;
    if ((st = f.end(__LINE__)) != 0) return st;
  }
  // Comes before read_facts because its result, is_do, decides whether the write transaction can
  // be opened right away.
  if ((st = find_data_object(w)) != 0) return f.failed(st, __LINE__);
  if ((st = read_facts(f, w, false)) != 0) return st;
  // Remembered from the first test so that the second one, under the write transaction, can tell
  // whether the checkout or the next version number changed during the store.
  const tbs_dbid_t first_id = it.ckout_id;
  const uint32_t first_num = it.ver_num;
  BranchCkinWMadeContainer made{v};
  made.name = it.new_cont;
  // A directory element takes no file data: a file given for one fails the file-kind rule.
  const bool have_file = it.pname != nullptr && it.pname[0] != '\0';
  if (!w.replaying() && it.elem_mtype == kBranchCkinWMtypeDirElem && have_file && it.cr_only == 0 &&
      (st = file_prep(w)) != 0)
    return f.failed(st, __LINE__);
  if (it.store_data != 0) {
    if ((st = file_prep(w)) != 0) return f.failed(st, __LINE__);
    if ((st = branch_ckin_w_store(w)) != 0) return f.failed(st, __LINE__);
    made.pool = it.pool;
    // From here until the commit a failure deletes the new container, since no database record
    // points to it yet.
    made.pending = true;
    tbs_fstat_db_t after{};
    if ((st = branch_ckin_w_file_status(it.data_pname, &after)) != 0) return f.failed(st, __LINE__);
    if (!w.replaying()) {
      tbs_fstat_db_t now{};
      if ((st = branch_ckin_w_file_status(it.pname, &now)) != 0) return f.failed(st, __LINE__);
      // The user may have edited the file while it was being copied. A different size or
      // modification time since the first look makes the checkin fail, as the stored data could be
      // a mixture of both states.
      if (now.size != w.before.size || now.mtime.tv_sec != w.before.mtime.tv_sec ||
          now.mtime.tv_usec != w.before.mtime.tv_usec) {
        imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgFileModified, it.pname);
        return f.failed(TBS_ST_ERROR, __LINE__);
      }
    } else if ((st = branch_ckin_w_size_check(w, after.size)) != 0) {
      return f.failed(st, __LINE__);
    }
    // Removed as soon as the container holds the data, so it does not stay on disk during the
    // write transaction.
    w.tmp.drop();
  }
  // Needs the view, so it is done outside the transactions. read_facts does not open the write
  // transaction early for a derived object, so none is held here.
  if (it.is_do != 0 && !w.replaying() && (st = do_prep(w)) != 0) return f.failed(st, __LINE__);
  if (!w.in_write) {
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if (w.replaying()) {
      // The read transaction that checked the entry has ended, so the sequence is checked again
      // under the write transaction before anything is recorded.
      if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
    }
    tbs_dbid_t id = 0;
    vob_ckout_info_t ck{};
    uint32_t num = 0;
    if (w.replaying() || !w.in_write) {
      if ((st = ckin_test(f, w, &id, &ck, &num)) != 0) return st;
      // Example: the first test gave number 5, somebody else checked in during the store, and the
      // second gives 6. The container was made for 5, so the work starts again with status 1034.
      if (!w.replaying() && (id != first_id || num != first_num))
        return f.failed(TBS_ST_CONTAINER_MODIFIED, __LINE__);
      it.ckout_id = id;
      it.ckout = ck;
      it.ver_num = num;
    }
  } else if (w.replaying()) {
    if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
    // The direct path of a replay: read_facts left out the checkin test, so it is made here for
    // the first time, within the open write transaction.
    vob_ckout_info_t ck{};
    if ((st = ckin_test(f, w, &it.ckout_id, &ck, &it.ver_num)) != 0) return st;
  }
  if ((st = branch_ckin_w_record(f, w)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // The database now refers to the container, so the destructor must leave it alone.
  made.pending = false;
  // The object has become a version, and its reference is released after the commit so that an
  // abort leaves it untouched. For an object in another VOB this is the only step taken on it. The
  // result is ignored because the checkin itself is already done.
  if (it.do_mtype == kBranchCkinWMtypeDo && it.from_other_pname == 0 && !w.replaying()) {
    vobh_t dv = it.data_vobh != nullptr ? it.data_vobh : v;
    (void)do_oid_delete_ref(dv, &it.data_oid);
  }
  // The old container may be removed only now: until the commit the database still names it, and
  // an abort would need it again. A failure costs disk space but not the version, so it is not
  // reported.
  if (it.store_data != 0)
    (void)ver_upd_cont_del_old(v, it.element, it.pred_cont, it.cont_status, it.new_cont);
  *version = it.version;
  return 0;
}

// The retry rule: a run that keeps returning 1034 five times ends in a message naming what
// changed, 1001.
template <class Run>
tbs_status_t with_retries(vobh_t v, tbs_dbid_t branch, Run run) {
  // Container pathnames of the branch's latest version, taken after the fourth and the fifth
  // failure. Comparing them tells whether somebody else keeps changing the branch.
  char first[kBranchCkinWPnameSize] = "", second[kBranchCkinWPnameSize] = "";
  bool noted = true;
  tbs_status_t st = 0;
  for (int attempt = 1; attempt <= kBranchCkinWAttempts; ++attempt) {
    st = run();
    // Success and all errors but 1034 end the loop at once.
    if (st != TBS_ST_CONTAINER_MODIFIED) return st;
    if (attempt == kBranchCkinWAttempts - 1 || attempt == kBranchCkinWAttempts) {
      tbs_dbid_t latest = 0;
      char *into = attempt == kBranchCkinWAttempts - 1 ? first : second;
      if (branch_get_latest_ver(v, branch, &latest) != 0 ||
          ver_get_container_pname(v, latest, 0, kBranchCkinWPnameSize, into) != 0)
        noted = false;
    }
  }
  // Without both pathnames no cause can be named, so the plain 1034 is returned without a message.
  if (!noted) return TBS_ST_CONTAINER_MODIFIED;
  // Different names mean that the predecessor's data changed between the last two attempts. Equal
  // names mean that nobody replaced it, so the container itself is reported as a file that cannot
  // be found.
  if (std::strcmp(first, second) != 0) {
    imsg_print(IMSG_KIND_ERROR, branch_ckin_w_table(), kMsgModifiedByOther);
  } else {
    imsg_print_shared(IMSG_KIND_ERROR, kCkinW.subsystem, branch_ckin_w_common(), kCommonOpenFile,
                      first, tbs_strerror(TBS_ST_ENOENT));
  }
  return TBS_ST_ERROR;
}

bool bad_args(vobh_t vobh, tbs_dbid_t branch, const tbs_uuid_t *uuid,
              const vob_event_info_t *event, const vob_oplog_ent_t *entry, const void *out) {
  if (vobh == nullptr || out == nullptr) return true;
  // A replay takes the branch, the view and the event from the log entry, so the caller may leave
  // them out.
  if (entry != nullptr) return false;
  return branch == 0 || uuid == nullptr || event == nullptr;
}

}  // namespace

extern "C" {

// One attempt without the retry rule: a 1034 goes back to the caller. With an entry the call is a
// replay, and most of the other arguments are then replaced from the entry. The argument log
// decides whether a checkin in a replicated VOB is written to the log.
tbs_status_t branch_checkin_loggable(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                     const char *view_host_pname, const tbs_uuid_t *view_uuid,
                                     vobh_t data_vobh, const tbs_oid_t *data_oid,
                                     const char *pname, int from_other_pname, int cr_only,
                                     int preserve_time, const tbs_dbid_t *merges,
                                     int32_t merge_count, int identical_ok, uint32_t ver_num,
                                     const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                     int log, tbs_dbid_t *version) {
  static constexpr const char kName[] = "branch_checkin_loggable";
  vob::trace_called(kCkinW.subsystem, kName);
  // Cleared before the arguments are checked, so that a caller reading the output after an error
  // finds 0.
  if (version != nullptr) *version = 0;
  if (bad_args(vobh, branch, view_uuid, event, entry, version)) {
    return vob::logw::invalid(kName, kCkinW.module, __LINE__, TBS_ST_ERROR);
  }
  if (!VOB_CHECK_HANDLE(vobh, kCkinW.module)) return TBS_ST_ERROR;
  branch_ckin_item_t item{};
  item.view_host = view_host;
  item.view_host_pname = view_host_pname;
  item.view_uuid = view_uuid;
  item.data_vobh = data_vobh;
  item.data_oid = data_oid != nullptr ? *data_oid : TBS_OID_NULL;
  item.pname = pname;
  item.from_other_pname = from_other_pname;
  item.cr_only = cr_only;
  item.preserve_time = preserve_time;
  item.identical_ok = identical_ok;
  item.event = event;
  item.log = log;
  BranchCkinWWork w(item, vobh, branch);
  w.merges = merges;
  // A null list counts as empty whatever count came with it, which lets the loops run on
  // merge_count alone.
  w.merge_count = merges != nullptr ? merge_count : 0;
  w.req_num = ver_num;
  w.entry = entry;
  return checkin(w, version);
}

// The usual entry: the same arguments as the loggable form, with logging switched on. Each attempt
// starts from a fresh item, so nothing learned in a failed attempt is carried into the next.
tbs_status_t branch_checkin(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                            const char *view_host_pname, const tbs_uuid_t *view_uuid,
                            vobh_t data_vobh, const tbs_oid_t *data_oid, const char *pname,
                            int from_other_pname, int cr_only, int preserve_time,
                            const tbs_dbid_t *merges, int32_t merge_count, int identical_ok,
                            uint32_t ver_num, const vob_event_info_t *event,
                            const vob_oplog_ent_t *entry, tbs_dbid_t *version) {
  return with_retries(vobh, branch, [&]() {
    return branch_checkin_loggable(vobh, branch, view_host, view_host_pname, view_uuid,
                                   data_vobh, data_oid, pname, from_other_pname, cr_only,
                                   preserve_time, merges, merge_count, identical_ok, ver_num,
                                   event, entry, 1, version);
  });
}

// First of the three phases for one item: prep reads the facts and prepares the file, fs stores
// the data, dbw records the version. The phases share nothing but the item, so the caller must
// keep it unchanged between them.
tbs_status_t branch_checkin_atomic_prep(vobh_t vobh, tbs_dbid_t branch,
                                        branch_ckin_item_t *item) {
  static constexpr const char kName[] = "branch_checkin_atomic_prep";
  vob::trace_called(kCkinW.subsystem, kName);
  if (vobh == nullptr || branch == 0 || item == nullptr || item->view_uuid == nullptr ||
      item->event == nullptr)
    return vob::logw::invalid(kName, kCkinW.module, __LINE__, TBS_ST_ERROR);
  // Results of an earlier use of the item are cleared, because the later phases act on these
  // fields without asking where they came from.
  item->version = 0;
  item->oid_reuse = 0;
  item->is_do = 0;
  item->do_dbid = 0;
  item->data_is_tmp = 0;
  item->data_pname[0] = '\0';
  BranchCkinWWork w(*item, vobh, branch);
  vob::logw::Trans t(vobh, kCkinW.subsystem, kName, kCkinW.module);
  tbs_status_t st = 0;
  if (!branch_ckin_w_no_object(item->data_oid)) {
    // The data object of an atomic checkin lives in the checkout's own VOB.
    item->data_vobh = nullptr;
    if ((st = find_data_object(w)) != 0) return t.failed(st, __LINE__);
  }
  // With atomic set, the switch to a write transaction is left out; the read transaction has ended
  // on return, even if there is nothing to store.
  if ((st = read_facts(t, w, true)) != 0) return st;
  if (item->store_data == 0) return 0;
  if ((st = file_prep(w)) != 0) return t.failed(st, __LINE__);
  w.tmp.path.clear();  // the caller removes the temporary file after fs
  return 0;
}

// Second phase, with no transaction held. It relies on the ids, the pool, the version number and
// the data pathname that prep left in the item, and leaves the container names there for dbw.
tbs_status_t branch_checkin_atomic_fs(vobh_t vobh, tbs_dbid_t branch, branch_ckin_item_t *item) {
  static constexpr const char kName[] = "branch_checkin_atomic_fs";
  vob::trace_called(kCkinW.subsystem, kName);
  if (vobh == nullptr || item == nullptr)
    return vob::logw::invalid(kName, kCkinW.module, __LINE__, TBS_ST_ERROR);
  BranchCkinWWork w(*item, vobh, branch);
  vob::logw::Trans t(vobh, kCkinW.subsystem, kName, kCkinW.module);
  tbs_status_t st = branch_ckin_w_store(w);
  if (st != 0) return t.failed(st, __LINE__);
  // Pending from the start, so a failure further down deletes the container again. On success the
  // flag is cleared, and the container is no longer cleaned up here.
  BranchCkinWMadeContainer made{vobh, item->pool, item->new_cont, true};
  tbs_fstat_db_t stored{};
  if ((st = branch_ckin_w_file_status(item->data_pname, &stored)) != 0)
    return t.failed(st, __LINE__);
  // The size is taken from the file that was stored, which may be the converted copy, so that dbw
  // records the size of the actual data.
  item->fstat.size = stored.size;
  if (item->is_do != 0) {
    vob_cr_h_t cr = 0;
    // The record is elevated now because that needs the view; dbw reads the object's information
    // afterwards and finds the record by itself.
    if ((st = do_get_crh(vobh, item->do_dbid, &cr)) != 0) return t.failed(st, __LINE__);
    ViewHandle view;
    st = view_get_handle_config(nullptr, item->view_host, item->view_host_pname, item->view_uuid,
                                1, &view.h);
    if (st == 0) st = cr_elevate_cr_data(vobh, cr, view.h);
    if (st != 0) return t.failed(st, __LINE__);
  }
  made.pending = false;
  return 0;
}

}  // extern "C"

// The database phase of one atomic checkin item, inside the caller's write transaction.
static tbs_status_t branch_checkin_atomic_dbw_int(vobh_t vobh, tbs_dbid_t branch,
                                                  branch_ckin_item_t *item) {
  static constexpr const char kName[] = "branch_checkin_atomic_dbw";
  BranchCkinWWork w(*item, vobh, branch);
  // Makes changed() end the level instead of failing it, so that a retry is possible within the
  // caller's transaction.
  w.in_caller = true;
  Frame f(vobh, kCkinW.subsystem, kName, kCkinW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The work object is new in each phase, so the checkout's id is read again. branch_ckin_w_record
  // compares it with the version's id.
  if ((st = f.check(map_obj_get_oid(vobh, item->ckout_id, &w.ckout_oid), __LINE__)) != 0)
    return st;
  tbs_dbid_t id = 0;
  vob_ckout_info_t ck{};
  uint32_t num = 0;
  if ((st = ckin_test(f, w, &id, &ck, &num)) != 0) return st;
  // The container was stored for the number found in prep. No merges or requested number are set
  // here, so the test compares with the next free number and with merges already recorded.
  if (id != item->ckout_id || num != item->ver_num) return changed(f, w, __LINE__);
  if (item->is_do != 0) {
    // The names are read inside the write transaction, so they are current when record_do writes
    // them. When the version takes over the object's id, the object itself is the one that gets a
    // fresh id.
    w.dinfo.vobh = vobh;
    tbs_oid_t oid{};
    int has_data = 0, in_use = 0;
    st = do_get_info(vobh, item->do_dbid, STG_AREA_HEAP, &w.dinfo.elements, &w.dinfo.names,
                     &w.dinfo.count, &oid, &w.dinfo.crh, &has_data, &in_use, &w.dinfo.pool);
    if (st != 0) return f.failed(st, __LINE__);
    if (item->oid_reuse != 0) w.do_here = item->do_dbid;
  }
  if (item->store_data != 0) {
    // As obj_set_fstat_db records a status: no inode number, no access time.
    item->fstat.ino = 0;
    item->fstat.atime = tbs_timeval_t{};
  }
  if ((st = branch_ckin_w_record(f, w)) != 0) return st;
  // Puts the recorded status into the cache under the version's dbid. The two fields cleared above
  // make the cached status agree with the stored one.
  if (item->store_data != 0 &&
      (st = f.check(map_fstat_cache_enter(vobh, item->ckout_id, &item->fstat), __LINE__)) != 0)
    return st;
  return f.end(__LINE__);
}

// Last phase, called inside the caller's write transaction. The commit belongs to the caller, so
// the clean-up that follows the commit in checkin is not done here.
extern "C" tbs_status_t branch_checkin_atomic_dbw(vobh_t vobh, tbs_dbid_t branch,
                                                  branch_ckin_item_t *item) {
  static constexpr const char kName[] = "branch_checkin_atomic_dbw";
  vob::trace_called(kCkinW.subsystem, kName);
  if (vobh == nullptr || item == nullptr)
    return vob::logw::invalid(kName, kCkinW.module, __LINE__, TBS_ST_ERROR);
  item->version = 0;
  return with_retries(vobh, branch,
                      [&]() { return branch_checkin_atomic_dbw_int(vobh, branch, item); });
}
