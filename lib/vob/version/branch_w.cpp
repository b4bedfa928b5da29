// Branch writes: creating the branch object that element and branch creation sprout, attaching
// a new version to its branch, changing a branch's branch type (logged in a replicated VOB),
// resetting a branch's next version number; checkout, uncheckout and reservation, with the
// test for a branch's reserved checkout and the clearing of the pending checkout flags.
#include <cstring>
#include <string>

#include "ks/credutl.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/activity/procdef_w.h"
#include "vob/object/ob_viewref_w.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/version/branch_w.h"
#include "vob/version/nsdir.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "oplog_ckout_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_obj.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"

namespace {

using vob::logw::Frame;

// Changes branches and their checkouts in database transactions. A step's status passes through
// the transaction object, and the first failure normally ends the call. Operations that can be
// replayed take their input either from the arguments or from a decoded oplog entry, then join a
// common path that tests, changes the database and appends to the log. Checkout makes a version
// and a record tying it to a branch and a view; reserve and unreserve alter that record, and
// uncheckout deletes the version. Pending flags on branch and version carry the state of a waiting
// reservation between these calls.
constexpr vob::objr::Facility kBranchW{"vob/branch", "branch_w"};

constexpr vob_mtype_t kBranchWMtypeBranch = 11;
constexpr vob_mtype_t kBranchWMtypeBrtype = 14;

constexpr vob_evkind_t kBranchWEvCreate = 1;
constexpr vob_evkind_t kBranchWEvModifyMd = 7;
constexpr vob_op_t kBranchWOpChtype = 18;
constexpr vob_oplog_op_t kLogChtypeBranch = 51;
// The one oplog kind branch_change_type accepts in a replay, and the same kind it writes when it
// logs.
constexpr vob::logw::Kind kBranchWChtypeKinds[] = {{kLogChtypeBranch, 0, nullptr}};

// Indexes of the branch table.
constexpr int kBranchWMsgSameType = 7;
// This text becomes an event's comment and is not printed, which is why its row has no newline at
// the end.
constexpr int kBranchWMsgChangedType = 10;

// A branch type name is read into this many bytes.
constexpr size_t kBranchWNameSize = 256;
// A new branch's link count: its own entry and its element's.
constexpr uint32_t kBranchLinks = 2;

// The two kind tests are functions so that they can be handed to branch_w_check_kind as its `ok`
// argument.
bool branch_w_is_branch(vob_mtype_t m) { return m == kBranchWMtypeBranch; }
bool branch_w_is_brtype(vob_mtype_t m) { return m == kBranchWMtypeBrtype; }

// The check of `obj` while the facility traces at level 1.
template <class Ok>
tbs_status_t branch_w_check_kind(vob::logw::Trans &t, tbs_dbid_t obj, Ok ok) {
  // Callers return a non-zero result at once, so no write is tried on an object of the wrong kind.
  return vob::verr::check_kind(t, kBranchW, obj, ok);
}

// An event whose time is 0 seconds and 0 microseconds counts as having no time; 0 seconds with 5
// microseconds counts as having one.
bool has_time(const vob_event_info_t *event) {
  return event != nullptr && (event->time.tv_sec != 0 || event->time.tv_usec != 0);
}

}  // namespace

extern "C" {

// Makes the object, enters it in the session's caches and records its create event against the
// element, all in one transaction. `*branch` is 0 after a failure, while `*event_dbid` is written
// on success alone, so a caller must not read it after an error.
tbs_status_t branch_create(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t brtype,
                           tbs_dbid_t element, tbs_dbid_t master, const tbs_fstat_db_t *fstat,
                           const vob_event_info_t *event, tbs_dbid_t *branch,
                           tbs_dbid_t *event_dbid) {
  static constexpr const char kName[] = "branch_create";
  vob::trace_called(kBranchW.subsystem, kName);
  if (branch != nullptr) *branch = 0;
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = branch_w_check_kind(t, brtype, branch_w_is_brtype)) != 0) return st;
  tbs_fstat_db_t fs{};
  // A caller's fstat is taken whole: neither the link count of 2 nor the event's time is then
  // applied.
  if (fstat != nullptr) {
    fs = *fstat;
  } else {
    if ((st = t.check(utl_fstat_init(vobh, kBranchWMtypeBranch, nullptr, 0, &fs), __LINE__)) != 0)
      return st;
    // Set after utl_fstat_init, which fills the structure and could otherwise overwrite the count.
    fs.nlink = kBranchLinks;
    // With an event time the three times agree with the event; without one they stay as
    // utl_fstat_init left them.
    if (has_time(event)) fs.xtime = fs.mtime = fs.ctime = event->time;
  }
  db_dbid_t made = 0;
  st = t.check_db(db_obj_create(t.dbh(), oid, kBranchWMtypeBranch, nullptr, uint32_t(brtype),
                                uint32_t(master), &fs, &made),
                  __LINE__);
  if (st != 0) return st;
  // The caches receive the same values the database was just given, so the new id can be looked up
  // in this session with its status and kind.
  if ((st = t.check(map_fstat_cache_enter(vobh, made, &fs), __LINE__)) != 0) return st;
  if ((st = t.check(map_mtype_cache_enter(vobh, made, kBranchWMtypeBranch), __LINE__)) != 0)
    return st;
  // With a null oid there is no value at hand to enter, so the oid cache is left alone.
  if (oid != nullptr && (st = t.check(map_oid_cache_enter(vobh, made, oid), __LINE__)) != 0)
    return st;
  tbs_dbid_t ev = 0;
  // A null event is allowed and gives operation 0 and related object 0.
  const vob_op_t op = event != nullptr ? event->op : 0;
  const tbs_dbid_t related = event != nullptr ? event->dbid : 0;
  st = t.check(obj_add_event_elem(vobh, made, element, kBranchWEvCreate, op, related, event, &ev),
               __LINE__);
  if (st != 0) return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  // The results are handed out after the transaction has ended well, so a caller never receives
  // the id of a branch whose creation failed at the end.
  if (branch != nullptr) *branch = made;
  if (event_dbid != nullptr) *event_dbid = ev;
  return 0;
}

// Both ids are tested for their kind first, since the database call takes plain 32-bit numbers
// that would not show swapped arguments. The function itself adds no event and writes no oplog
// entry; a caller that needs them must see to that.
tbs_status_t branch_add_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t version,
                            const vob_event_info_t *event) {
  static constexpr const char kName[] = "branch_add_ver";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = branch_w_check_kind(t, branch, branch_w_is_branch)) != 0) return st;
  if ((st = branch_w_check_kind(t, version, vob::verr::is_version_kind)) != 0) return st;
  // Without an event the database call receives a zero time.
  tbs_timeval_t when{};
  if (event != nullptr) when = event->time;
  st = t.check_db(db_branch_add_ver(t.dbh(), uint32_t(branch), uint32_t(version), &when),
                  __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// A live call uses the arguments; a replay replaces branch, type and event with those of the
// entry. The new type is tested against the element and the permissions before it is stored, and
// the change leaves an event and a log entry in the same transaction.
tbs_status_t branch_change_type(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "branch_change_type";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kBranchWChtypeKinds, 1, __LINE__)) != 0) return st;
    // The entry names both objects by oid, and dbid_of turns these into ids of this database. The
    // ids passed as arguments are ignored in a replay.
    const vob_oplog_chtype_branch_t &p = f.payload().u.chtype_branch;
    if ((st = f.dbid_of(p.branch_oid, &branch, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.brtype_oid, &brtype, __LINE__)) != 0) return st;
    event = f.event();
  }
  if ((st = branch_w_check_kind(f, branch, branch_w_is_branch)) != 0) return st;
  if ((st = branch_w_check_kind(f, brtype, branch_w_is_brtype)) != 0) return st;
  tbs_dbid_t old_type = 0;
  if ((st = f.check(map_obj_get_type(vobh, branch, &old_type), __LINE__)) != 0) return st;
  // Setting the type the branch already has is refused as an error and not passed over as a
  // success, so no event or log entry arises for a change that changes nothing.
  if (old_type == brtype) {
    imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kBranchWMsgSameType);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  // The element and the version the branch grows from are read so that elem_ok_to_create_branch
  // can judge the new type as if the branch were being made at that point.
  db_dbid_t element = 0, pred = 0;
  st = f.check_db(db_branch_get_elem(f.dbh(), uint32_t(branch), &element), __LINE__);
  if (st != 0) return st;
  st = f.check_db(db_branch_get_pred_ver(f.dbh(), uint32_t(branch), &pred), __LINE__);
  if (st != 0) return st;
  st = f.check(elem_ok_to_create_branch(vobh, element, pred, brtype, 0, 0, 0, nullptr), __LINE__);
  if (st != 0) return st;
  if ((st = f.check(acc_check_chtype(vobh, branch, brtype, 0), __LINE__)) != 0) return st;
  st = f.check_db(db_obj_set_type(f.dbh(), uint32_t(branch), uint32_t(brtype)), __LINE__);
  if (st != 0) return st;
  // The whole type cache is dropped, because it may still hold the old type for this branch.
  if ((st = f.check(map_objtype_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__)) != 0) return st;
  // The buffer has 3 * 256 + 64 = 832 bytes. Two names of up to 255 characters and the 34 fixed
  // characters of the text need 545 with the closing zero, so the comment fits.
  char comment[3 * kBranchWNameSize + 64] = "";
  // The names are read for a live change alone; a replay passes an empty comment along with the
  // entry's event.
  if (entry == nullptr) {
    char old_name[kBranchWNameSize] = "", new_name[kBranchWNameSize] = "";
    if ((st = f.check(map_obj_get_name(vobh, old_type, sizeof old_name, old_name), __LINE__)) != 0)
      return st;
    if ((st = f.check(map_obj_get_name(vobh, brtype, sizeof new_name, new_name), __LINE__)) != 0)
      return st;
    (void)imsg_snprintf(comment, sizeof comment, _branch_vob_msg_table_adr(),
                        kBranchWMsgChangedType, old_name, new_name);
  }
  tbs_dbid_t ev = 0;
  st = f.check(obj_add_event_com(vobh, branch, kBranchWEvModifyMd, kBranchWOpChtype, 0, event,
                                 comment, 2, &ev),
               __LINE__);
  if (st != 0) return st;
  // Filled on both paths: f.log receives the two oids in a replay as well, unlike
  // change_reservation, which passes null there.
  vob_oplog_data_t payload{};
  payload.op = kLogChtypeBranch;
  if ((st = f.oid_of(branch, &payload.u.chtype_branch.branch_oid, __LINE__)) != 0) return st;
  if ((st = f.oid_of(brtype, &payload.u.chtype_branch.brtype_oid, __LINE__)) != 0) return st;
  if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// The number is worked out inside the database call and is not returned. The function adds no
// event and no oplog entry of its own.
tbs_status_t branch_reset_next_gen_num(vobh_t vobh, tbs_dbid_t branch) {
  static constexpr const char kName[] = "branch_reset_next_gen_num";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = branch_w_check_kind(t, branch, branch_w_is_branch)) != 0) return st;
  st = t.check_db(db_vtr_utl_reset_next_gen_num(t.dbh(), uint32_t(branch)), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"

// --- Checkout, uncheckout and reservation ---

namespace {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr vob_mtype_t kBranchWMtypeDirVer = 3;
constexpr vob_wkobj_t kBranchWWkLostFound = 17;
constexpr vob_wkobj_t kWkChangeHltype = 25;

constexpr vob_evkind_t kBranchWEvCheckout = 3;
constexpr vob_op_t kBranchWOpCheckout = 10;
constexpr vob_op_t kBranchWOpReserve = 37;
constexpr vob_op_t kBranchWOpUnreserve = 41;

constexpr vob_oplog_op_t kLogCkoutV2 = 36;
constexpr vob_oplog_op_t kLogCkoutV3 = 113;
constexpr vob_oplog_op_t kLogCkoutV6 = 134;
constexpr vob_oplog_op_t kLogCkout = 171;
constexpr vob_oplog_op_t kLogCkout175 = 175;
constexpr vob_oplog_op_t kLogUnco = 37;
constexpr vob_oplog_op_t kLogUnco176 = 176;
// Operation numbers and oplog kinds are separate number spaces: unreserve is 41 in both, but
// reserve is operation 37 and kind 40. Mixing up the constants would compile without complaint.
constexpr vob_oplog_op_t kLogReserve = 40;
constexpr vob_oplog_op_t kLogUnreserve = 41;
// Five kinds of checkout entry can be replayed. get_checkout brings whichever was decoded into one
// CkoutFacts, so the code after it need not know the kind.
constexpr vob::logw::Kind kCkoutKinds[] = {{kLogCkoutV2, 0, nullptr},
                                {kLogCkoutV3, 1, "v3 branch checkout"},
                                {kLogCkoutV6, 2, "v4 branch checkout"},
                                {kLogCkout, 5, "v6 branch checkout"},
                                {kLogCkout175, 6, "v7 branch checkout"}};
// branch_uncheckout_loggable passes the number of these rows as a plain 2, so a new row needs that
// call changed too. The checkout table's count is computed with sizeof instead.
constexpr vob::logw::Kind kUncoKinds[] = {{kLogUnco, 0, nullptr},
                                          {kLogUnco176, 6, "v7.1.2.2 uncheckout"}};
constexpr vob::logw::Kind kReserveKinds[] = {{kLogReserve, 0, nullptr}};
constexpr vob::logw::Kind kUnreserveKinds[] = {{kLogUnreserve, 0, nullptr}};

// Object flags: a reserved checkout waits for the branch's mastership (on the branch and on
// the checked-out version made meanwhile); the checked-out version was made at the replica
// that asked.
constexpr uint32_t kFlagPendingCkout = 0x8000000;
constexpr uint32_t kFlagLocalCkout = 0x10000000;

// Feature levels of the rules.
constexpr int32_t kLevelNonLatest = 1;
constexpr int32_t kLevelNonMastered = 2;
// The levels build on each other. At level 1 a chosen predecessor is accepted but not_master_ok is
// still refused; at level 2 both are accepted; from level 6 the pending flags are read, and
// uncheckout logs the newer kind.
constexpr int32_t kLevelCkoutFlags = 6;

// Indexes of the branch table.
constexpr int kMsgLostFound = 8;
constexpr int kMsgReservedBy = 13;
constexpr int kMsgUnreservedBy = 14;
constexpr int kMsgAlreadyOut = 15;
constexpr int kMsgRmChange = 22;
constexpr int kMsgRefetchDiffers = 23;
constexpr int kMsgClearPendingFrom = 27;
constexpr int kMsgClearPending = 28;
constexpr int kMsgSetPending = 29;
// Indexes of the general table.
constexpr int kBranchWVobInTrans = 16;
constexpr int kBranchWVobLevelTooLow = 81;

// A branch pathname or a view tag is read into this many bytes.
constexpr size_t kBranchWTextSize = 1024;
// The replica that asked is preserving identities in this mode.
constexpr int32_t kBranchWPreserveIdentities = 1;

// `level` is the level the operation needs, not the one the VOB has. The status comes back so that
// the caller can print, abort and return in one statement.
tbs_status_t branch_w_level_too_low(vob::logw::Trans &t, const char *label, int32_t level,
                                    int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kBranchWVobLevelTooLow, label, int(level));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// The branch's pathname for a message ("?" when it cannot be built).
std::string branch_w_pname_of(vobh_t v, tbs_dbid_t branch) {
  char pname[kBranchWTextSize] = "";
  // Branch 0 is answered without a lookup. The pathname serves messages alone, so a failure here
  // must not replace the error being reported.
  if (branch == 0 || branch_get_pname(v, branch, sizeof pname, pname) != 0) return "?";
  return pname;
}

// A message naming the branch `where` and the view of `uuid` by its tag, printed once the
// transaction has been aborted (the tag is read from the registry), and only when the tag is
// found.  The pathname is read before the abort: a nested transaction that aborted leaves the
// caller's levels unusable until they end.
void print_with_view(int index, const std::string &where, const tbs_uuid_t &uuid,
                     const char *host, const char *pname) {
  char tag[kBranchWTextSize] = "";
  if (utl_view_uuid_to_tag(&uuid, nullptr, sizeof tag, tag) != 0) return;
  // The four arguments match rows 13, 14 and 15, which take branch, view tag, host and pathname in
  // this order; another index would print the wrong things. A null host or pathname becomes an
  // empty string, since %s needs a string.
  imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), index, where.c_str(), tag,
             host != nullptr ? host : "", pname != nullptr ? pname : "");
}

// The mark of a replayed operation's object that no longer exists: the null oid with its last
// byte 1.
tbs_status_t vanished(vob::logw::Trans &t, int line) {
  // Both users get here after the version's oid was resolved but no checkout was found for it.
  // There is thus no unknown oid to report, and the mark is saved in its place.
  tbs_oid_t mark = TBS_OID_NULL;
  reinterpret_cast<unsigned char *>(&mark)[sizeof mark - 1] = 1;
  oplog_save_missing_oid(&mark);
  return t.failed(TBS_ST_REPLAY_MISSING_INPUT, line);
}

// The facts a checkout payload carries, in the database's form.
struct CkoutFacts {
  tbs_oid_t ver_oid = TBS_OID_NULL;
  tbs_fstat_db_t fstat{};
  // A `pred` of 0 asks for the branch's latest version and is replaced by its id before the
  // version is made.
  tbs_dbid_t branch = 0, pred = 0;
  // In a replay this number comes from the entry and is kept, unless `pred` was 0 and both are
  // looked up again.
  uint32_t pred_num = 0;
  // Host and pathname are borrowed pointers, either the caller's arguments or what reading the
  // entry set. They may be null, so each use substitutes an empty string.
  const char *host = nullptr;
  const char *pname = nullptr;
  tbs_uuid_t uuid{};
  // `reserved` stays as it was asked for. Whether the checkout really ends up reserved is decided
  // later, in keep_reserved.
  int reserved = 0, pending = 0, not_master = 0;
};

// Reads a replayed checkout payload of any form, as the frame decoded it.
tbs_status_t get_checkout(Frame &f, CkoutFacts *c, int line) {
  return f.check(vob::oplog::read_checkout(f.vobh(), f.payload(), &c->ver_oid, &c->fstat,
                                           &c->branch, &c->pred, &c->pred_num, &c->host,
                                           &c->pname, &c->uuid, &c->reserved, &c->pending,
                                           &c->not_master),
                 line);
}

// The checkout payload in the form the feature level takes, for the frame to encode.
tbs_status_t store_checkout(Frame &f, const CkoutFacts &c, vob_oplog_data_t *p, int line) {
  // Host and pathname must not reach the payload as null, so absent ones are written as empty
  // strings.
  return f.check(vob::oplog::fill_checkout(f.vobh(), c.ver_oid, c.fstat, c.branch, c.pred,
                                           c.pred_num, c.host != nullptr ? c.host : "",
                                           c.pname != nullptr ? c.pname : "", c.uuid,
                                           c.reserved, c.pending, c.not_master, p),
                 line);
}

// A replayed checkout of a branch that a reserved checkout holds while mastership is
// requested: it becomes unreserved (its version then mastered by the replica that made it)
// when the holding checkout's version waits for mastership or the entry says it waits.
tbs_status_t branch_check_srfm_replay(vobh_t v, tbs_dbid_t branch, int entry_pending,
                                      bool *unreserved) {
  static constexpr const char kName[] = "branch_check_srfm_replay";
  *unreserved = false;
  // This transaction is nested in the one branch_checkout_loggable already holds.
  vob::logw::Trans t(v, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  db_dbid_t holding = 0;
  const int32_t db = db_branch_get_locking_ckout(t.dbh(), uint32_t(branch), &holding);
  // Not found and id 0 both mean that no reserved checkout holds the branch. This is a normal
  // answer, tested before check_db would treat it as a failure, and the replayed checkout keeps
  // its reservation.
  if (db == vob::logw::kDbNotFound || (db == 0 && holding == 0)) return t.end(__LINE__);
  if ((st = t.check_db(db, __LINE__)) != 0) return st;
  // Either sign is enough: a flag on the holding version with entry_pending 0 gives true, and so
  // does a clear flag with entry_pending 1. With both clear the result stays false.
  int waiting = 0;
  if ((st = t.check(obj_get_flag(v, holding, kFlagPendingCkout, &waiting), __LINE__)) != 0)
    return st;
  *unreserved = waiting != 0 || entry_pending != 0;
  return t.end(__LINE__);
}

// Removes at most one "Change" hyperlink arriving at the checked-out version, outside any
// transaction.
tbs_status_t branch_unco_rm_change_hlink(vobh_t v, const vob_ckout_info_t *ckout,
                                         const vob_event_info_t *event, int quiet) {
  static constexpr const char kName[] = "branch_unco_rm_change_hlink";
  // Refuses to run inside a transaction and logs an internal error. This is why
  // branch_uncheckout_loggable ends its read transaction before calling and opens a new one
  // afterwards.
  if (map_db_trans_in_progress(v) != 0) {
    tbs_log_int_error(kBranchW.subsystem, vob::vob_table(), kBranchWVobInTrans, kBranchW.module,
                      __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  tbs_dbid_t hltype = 0;
  tbs_status_t st = map_get_wk_obj(v, kWkChangeHltype, &hltype);
  ob_cursor_t *cursor = nullptr;
  // Without the type (a VOB that predefines none) there is no link to remove; type 0 would
  // ask for arrows of every type.
  if (st == 0 && hltype != 0) {
    tbs_dbid_t hlinkh = 0;
    int32_t count = 0;
    // Asks for one link at a time. A count of 0 means there is nothing to remove, which is a
    // success.
    st = obj_next_hlinks(v, ckout->ckout_ver_dbid, hltype, 0, &cursor, 1, &hlinkh, &count);
    if (st == 0 && count > 0) {
      st = hlink_delete(v, 0, hlinkh, 0, 0, 0, 0, event, nullptr, 1);
      // Moves the cursor on after the deletion, but whatever it finds is not deleted, so one call
      // removes one link at most.
      if (st == 0 && cursor != nullptr)
        st = obj_next_hlinks(v, ckout->ckout_ver_dbid, hltype, 0, &cursor, 1, &hlinkh, &count);
    }
  }
  // An open cursor is closed after a failure too, and the result of closing does not replace the
  // status being returned.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if (st != 0 && quiet == 0) imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kMsgRmChange);
  return st;
}

// Sets `mask` on `obj`, warning when it cannot.
void set_pending(vobh_t v, tbs_dbid_t obj, uint32_t mask) {
  // The status is not handed back, so branch_checkout_loggable goes on to its next step after the
  // warning.
  if (obj_set_flag(v, obj, mask, 1) != 0)
    imsg_print(IMSG_KIND_WARNING, _branch_vob_msg_table_adr(), kMsgSetPending);
}

// Reserve (`reserve` true) or unreserve of the view's checkout of the branch.
tbs_status_t change_reservation(vobh_t v, const char *name, bool reserve, tbs_dbid_t branch,
                                const char *view_host, const char *view_pname,
                                const tbs_uuid_t *view_uuid, const vob_event_info_t *event,
                                const vob_oplog_ent_t *entry) {
  vob::trace_called(kBranchW.subsystem, name);
  if (!VOB_CHECK_HANDLE(v, kBranchW.module)) return TBS_ST_ERROR;
  // Reserve and unreserve share this path: find the checkout record, test it, set its reserved
  // mark, add an event to the checked-out version and log. `reserve` picks the operation number,
  // the oplog kind and the test.
  Frame f(v, kBranchW.subsystem, name, kBranchW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const vob_oplog_op_t kind = reserve ? kLogReserve : kLogUnreserve;
  tbs_dbid_t ckout_id = 0;
  vob_ckout_info_t ck{};
  if (entry != nullptr) {
    if ((st = f.replay(entry, reserve ? kReserveKinds : kUnreserveKinds, 1, __LINE__)) != 0)
      return st;
    // The entry names the checked-out version alone; the branch and the checkout record are found
    // from it, so the branch and view arguments play no part in a replay.
    tbs_dbid_t ver = 0;
    if ((st = f.dbid_of(f.payload().u.uncheckout.ckout_ver_oid, &ver, __LINE__)) != 0) return st;
    if ((st = f.check(map_ver_get_branch(v, ver, &branch), __LINE__)) != 0) return st;
    db_dbid_t id = 0;
    const int32_t db = db_ver_get_ckout(f.dbh(), uint32_t(ver), &id);
    // A version with no checkout gets the replay status for a vanished object instead of a plain
    // database error, so this test must come before check_db.
    if (db == vob::logw::kDbNotFound) return vanished(f, __LINE__);
    if ((st = f.check_db(db, __LINE__)) != 0) return st;
    ckout_id = id;
    if ((st = f.check(ver_ckout_get_info(v, ckout_id, &ck), __LINE__)) != 0) return st;
    event = f.event();
  }
  if ((st = branch_w_check_kind(f, branch, branch_w_is_branch)) != 0) return st;
  if (entry == nullptr) {
    // A live call looks for the checkout that the given view holds on this branch, and fails when
    // the lookup does.
    st = f.check(branch_get_ckout(v, branch, nullptr, view_host, view_pname, view_uuid, 0,
                                  &ckout_id, &ck),
                 __LINE__);
    if (st != 0) return st;
  }
  // When the record names no checked-out version, the checkout's own id serves as the version's id
  // for the master, event and oid calls below.
  const tbs_dbid_t ver = ck.ckout_ver_dbid != 0 ? ck.ckout_ver_dbid : ckout_id;
  if (reserve) {
    // Any reserved checkout of the branch stops a reserve, even one held by the same view. The
    // called function prints who holds it.
    if ((st = f.check(branch_check_reserved(v, branch, 0, nullptr, nullptr), __LINE__)) != 0)
      return st;
  } else if (entry == nullptr && ck.reserved == 0) {
    // Unreserving a checkout that is not reserved is an error in a live call. A replay passes over
    // this test and stores 0 again, which changes nothing.
    const std::string where = branch_w_pname_of(v, branch);
    st = f.failed(TBS_ST_ERROR, __LINE__);
    print_with_view(kMsgUnreservedBy, where, ck.view_uuid, view_host, view_pname);
    return st;
  }
  const vob_op_t op = reserve ? kBranchWOpReserve : kBranchWOpUnreserve;
  if ((st = f.check(acc_check_modcheckout(op, v, branch), __LINE__)) != 0) return st;
  st = f.check_db(db_ckout_set_info(f.dbh(), uint32_t(ckout_id), reserve ? 1 : 0, 0), __LINE__);
  if (st != 0) return st;
  // A checkout made while the branch was mastered elsewhere can have a master of its own. Once
  // reserved it gives that up: 0 means no master of its own, as in the ver_create call of
  // checkout. Unreserve leaves the master alone.
  if (reserve && ck.master_replica_dbid != 0) {
    if ((st = f.check_db(db_obj_set_master(f.dbh(), uint32_t(ver), 0), __LINE__)) != 0)
      return st;
    // The cache may still hold the old master of this version.
    if ((st = f.check(map_master_cache_action(v, VOB_CACHE_CLEAR), __LINE__)) != 0) return st;
  }
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event(v, ver, kBranchWEvModifyMd, op, 0, event, &ev), __LINE__)) != 0)
    return st;
  // Reserve and unreserve both use the `uncheckout` member of the union, because the version's oid
  // is all they need to store.
  vob_oplog_data_t payload{};
  payload.op = kind;
  if (entry == nullptr &&
      (st = f.oid_of(ver, &payload.u.uncheckout.ckout_ver_oid, __LINE__)) != 0)
    return st;
  // A replay hands over a null payload, and the frame still holds the entry it decoded.
  if ((st = f.log(entry == nullptr ? &payload : nullptr, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // namespace

extern "C" {

// The usual form: it logs the checkout and copies a directory's contents into the new version.
// Callers that want either left out use branch_checkout_loggable.
tbs_status_t branch_checkout(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                             const char *view_pname, const tbs_uuid_t *view_uuid,
                             tbs_dbid_t pred_ver, int reserved, const tbs_dbid_t *merge_vers,
                             int32_t merge_count, const vob_event_info_t *event,
                             int not_master_ok, const vob_oplog_ent_t *entry,
                             tbs_dbid_t *ckout_ver) {
  return branch_checkout_loggable(vobh, branch, view_host, view_pname, view_uuid, pred_ver,
                                  reserved, merge_vers, merge_count, event, not_master_ok, entry,
                                  1, 1, ckout_ver);
}

// Gathers the facts from arguments or entry, runs the tests, then makes the view record, the
// version, the checkout record and the event, and last sets flags and logs. The order matters:
// later records refer to earlier ones by id. `*ckout_ver` stays 0 unless the whole transaction
// ends well.
tbs_status_t branch_checkout_loggable(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                      const char *view_pname, const tbs_uuid_t *view_uuid,
                                      tbs_dbid_t pred_ver, int reserved,
                                      const tbs_dbid_t *merge_vers, int32_t merge_count,
                                      const vob_event_info_t *event, int not_master_ok,
                                      const vob_oplog_ent_t *entry, int log, int dir_copy,
                                      tbs_dbid_t *ckout_ver) {
  static constexpr const char kName[] = "branch_checkout_loggable";
  vob::trace_called(kBranchW.subsystem, kName);
  if (ckout_ver != nullptr) *ckout_ver = 0;
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
  CkoutFacts c;
  bool replay_reserved = false, replay_pending = false;
  tbs_dbid_t local = 0, origin = 0;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kCkoutKinds, sizeof kCkoutKinds / sizeof kCkoutKinds[0],
                       __LINE__)) != 0)
      return st;
    if ((st = get_checkout(f, &c, __LINE__)) != 0) return st;
    event = f.event();
    origin = f.entry_replica();
    // Reserved 1 with pending 0 sets replay_reserved, and pending 1 sets replay_pending whatever
    // `reserved` says. Below level 6 both stay false, and a reserved entry takes the ordinary test
    // with branch_check_reserved.
    if (level >= kLevelCkoutFlags) {
      replay_reserved = c.reserved != 0 && c.pending == 0;
      replay_pending = c.pending != 0;
    }
  } else {
    c.branch = branch;
    c.pred = pred_ver;
    c.host = view_host;
    c.pname = view_pname;
    if (view_uuid != nullptr) c.uuid = *view_uuid;
    c.reserved = reserved != 0;
    c.not_master = not_master_ok != 0;
    // The caller does not pass the pending state: it is read from the flag on the branch. Below
    // level 6 it stays 0.
    if (level >= kLevelCkoutFlags) {
      int pending = 0;
      st = f.check(obj_get_flag(vobh, branch, kFlagPendingCkout, &pending), __LINE__);
      if (st != 0) return st;
      c.pending = pending != 0;
    }
    if (c.not_master != 0 && level < kLevelNonMastered)
      return branch_w_level_too_low(f, "checkout on a branch that is not mastered by this replica",
                           kLevelNonMastered, __LINE__);
    if (c.pred != 0 && level < kLevelNonLatest)
      return branch_w_level_too_low(f, "checkout from non-latest version", kLevelNonLatest,
                                    __LINE__);
    // The oid is chosen here and travels in the log entry, so a replay creates its version under
    // the same oid.
    if ((st = f.check(ob_gen_oid(vobh, &c.ver_oid), __LINE__)) != 0) return st;
  }
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  // `origin` is the replica where the checkout was made: this one for a live call, the entry's one
  // for a replay.
  if (entry == nullptr) origin = local;
  // Neither id may be 0: `origin` can become the new version's master, where 0 would mean none,
  // and the two are compared below.
  if (local == 0 || origin == 0) return f.failed(vob::logw::unexpected(kBranchW.module, __LINE__), __LINE__);
  int32_t preserve = 0;
  if ((st = f.local_preservation(&preserve, __LINE__)) != 0) return st;
  // From here on live and replayed checkouts share the code, and the branch comes from the
  // gathered facts.
  branch = c.branch;
  if ((st = branch_w_check_kind(f, branch, branch_w_is_branch)) != 0) return st;
  db_dbid_t element = 0;
  st = f.check_db(db_branch_get_elem(f.dbh(), uint32_t(branch), &element), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t lost_found = 0;
  if ((st = f.check(map_get_wk_obj(vobh, kBranchWWkLostFound, &lost_found), __LINE__)) != 0)
    return st;
  // An id of 0 means the VOB names no such element, and then there is nothing to compare with.
  if (lost_found != 0 && element == lost_found) {
    imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kMsgLostFound);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  // A pending checkout is tested as an unreserved one that may lack mastership. For example,
  // reserved 1 and pending 1 pass as 0 and 1, while reserved 1 with neither pending nor not_master
  // passes as 1 and 0.
  st = f.check(acc_check_checkout(vobh, element, branch, c.pending != 0 ? 0 : c.reserved,
                                  c.not_master != 0 || c.pending != 0 ? 1 : 0),
               __LINE__);
  if (st != 0) return st;
  bool made_unreserved = false;
  if (replay_reserved || replay_pending) {
    // A replay must not simply fail because the branch is held, so this call decides whether the
    // checkout is made unreserved instead.
    st = f.check(branch_check_srfm_replay(vobh, branch, c.pending, &made_unreserved), __LINE__);
    if (st != 0) return st;
  } else if (c.reserved != 0) {
    // An ordinary reserved checkout fails here when the branch is already held; the called
    // function prints the holder.
    if ((st = f.check(branch_check_reserved(vobh, branch, 0, nullptr, nullptr), __LINE__)) != 0)
      return st;
  }
  vob_ckout_info_t held{};
  // Looks for a checkout of the element, on any branch, by the same view. The status is not passed
  // through check, because not found is the answer hoped for.
  const tbs_status_t have = elem_get_ckout(vobh, element, &c.uuid, &held);
  if (have == 0) {
    tbs_dbid_t master = 0;
    if ((st = f.check(obj_get_master(vobh, branch, 0, &master), __LINE__)) != 0) return st;
    // An existing checkout stops the call when this replica masters the branch or the new checkout
    // is pending. With master 5, local 3 and pending 0 the call goes on.
    if (master == local || c.pending != 0) {
      // Names the branch that is already checked out, which can differ from the one asked for.
      const std::string where = branch_w_pname_of(vobh, held.branch_dbid);
      st = f.failed(TBS_ST_ERROR, __LINE__);
      print_with_view(kMsgAlreadyOut, where, c.uuid, c.host, c.pname);
      return st;
    }
  } else if (have != TBS_ST_NOT_FOUND) {
    return f.failed(have, __LINE__);
  }
  db_dbid_t view = 0;
  tbs_boolean_t created = 0;
  // The view's record comes first, since the events and the checkout record below refer to it by
  // id.
  st = f.check_db(db_view_create(f.dbh(), &c.uuid, c.host != nullptr ? c.host : "",
                                 c.pname != nullptr ? c.pname : "", &view, &created),
                  __LINE__);
  if (st != 0) return st;
  vob_mtype_t vmtype = 0;
  if ((st = f.check(elem_get_ver_mtype(vobh, element, &vmtype), __LINE__)) != 0) return st;
  if (c.pred == 0) {
    // With no predecessor given, the latest version and its number are looked up here, in a replay
    // as well.
    if ((st = f.check(branch_get_latest_ver(vobh, branch, &c.pred), __LINE__)) != 0) return st;
    if ((st = f.check(ver_get_ver_num(vobh, c.pred, &c.pred_num), __LINE__)) != 0) return st;
  } else if (entry == nullptr) {
    // The caller gave an id without a number. A replay skips this and keeps the number from the
    // entry.
    if ((st = f.check(ver_get_ver_num(vobh, c.pred, &c.pred_num), __LINE__)) != 0) return st;
  }
  if (entry == nullptr) {
    credutl_sid_credentials_t creds{};
    if (credutl_get_sid_credentials(&creds) != 0) return f.failed(TBS_ST_ERROR, __LINE__);
    // A new directory version starts from its predecessor's status with the caller as owner and
    // group; other kinds start from a fresh status.
    if (vmtype == kBranchWMtypeDirVer) {
      st = f.check_db(db_obj_get_fstat_db(f.dbh(), uint32_t(c.pred), &c.fstat), __LINE__);
      if (st != 0) return st;
      c.fstat.usid = creds.usid;
      c.fstat.gsid = creds.gsid;
    } else if ((st = f.check(utl_fstat_init(vobh, vmtype, &creds, 0, &c.fstat), __LINE__)) !=
               0) {
      return st;
    }
  } else if (preserve != kBranchWPreserveIdentities) {
    // Unless this replica preserves identities, a replayed version belongs to nobody, whatever
    // owner and group the entry carries.
    c.fstat.usid = CREDUTL_SID_NOBODY;
    c.fstat.gsid = CREDUTL_SID_NOBODY;
  }
  // A copy, because the operation and the related view are set for this checkout while the
  // caller's event is const. The merges below still receive the caller's own event.
  vob_event_info_t ev{};
  if (event != nullptr) ev = *event;
  ev.op = kBranchWOpCheckout;
  ev.dbid = view;
  // In these three cases the version is mastered by the replica that made it; otherwise it gets 0,
  // meaning no master of its own.
  const bool own_master = c.not_master != 0 || c.pending != 0 || made_unreserved;
  tbs_dbid_t ver = 0;
  st = f.check(ver_create(vobh, &c.ver_oid, element, vmtype, own_master ? origin : 0, &ev,
                          &c.fstat, &ver),
               __LINE__);
  if (st != 0) return st;
  // Reserved 1 stays 1 unless the replay test turned the checkout into an unreserved one. A
  // pending checkout is recorded as reserved if it was asked for as such.
  const int keep_reserved = c.reserved != 0 && !made_unreserved ? 1 : 0;
  db_dbid_t made = 0;
  st = f.check_db(db_ckout_create(f.dbh(), uint32_t(ver), uint32_t(branch), c.pred_num, view,
                                  keep_reserved, 0, &made),
                  __LINE__);
  if (st != 0) return st;
  tbs_dbid_t ev_dbid = 0;
  // The id of this event, not of one made by ver_create, goes into the log entry.
  st =
      f.check(obj_add_event(vobh, ver, kBranchWEvCheckout, kBranchWOpCheckout, view, &ev, &ev_dbid),
              __LINE__);
  if (st != 0) return st;
  // The predecessor must be known by now, since a directory's contents are copied from it.
  if (vmtype == kBranchWMtypeDirVer && dir_copy != 0 &&
      (st = f.check(nsdir_copy(vobh, c.pred, ver), __LINE__)) != 0)
    return st;
  // merge_vers is read for a positive count alone, so it may be null when the count is 0. The
  // merges need the new version's id and so come after its creation.
  if (merge_count > 0 &&
      (st = f.check(ver_create_merges(vobh, ver, merge_vers, merge_count, 0, event, 0),
                    __LINE__)) != 0)
    return st;
  // True for a live checkout and also when a replica replays an entry that it made itself.
  const bool made_here = entry == nullptr || origin == local;
  // A live checkout took its pending state from the branch, so the flag is already there.
  // Replaying this replica's own entry has to set it again.
  if (entry != nullptr && c.pending != 0 && origin == local)
    set_pending(vobh, branch, kFlagPendingCkout);
  if (c.pending != 0) {
    // The version is marked as waiting wherever the checkout is applied, but it gets the local
    // flag just at the replica that asked.
    set_pending(vobh, ver, kFlagPendingCkout);
    if (made_here) set_pending(vobh, ver, kFlagLocalCkout);
  }
  int replicated = 0;
  if ((st = f.check(map_is_replicated(vobh, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0 && log != 0) {
    vob_oplog_data_t payload{};
    if (entry == nullptr) {
      // The status is read back, so the entry carries what the database holds for the version
      // after the steps above and not what was first asked for.
      if ((st = f.check(map_obj_get_fstat_db(vobh, ver, &c.fstat), __LINE__)) != 0) return st;
      if ((st = store_checkout(f, c, &payload, __LINE__)) != 0) return st;
    }
    // A replay passes null, as the frame already has the entry.
    if ((st = f.append(entry == nullptr ? &payload : nullptr, ev_dbid, __LINE__)) != 0)
      return st;
  }
  if ((st = f.end(__LINE__)) != 0) return st;
  if (ckout_ver != nullptr) *ckout_ver = ver;
  return 0;
}

// The usual form, which asks for the uncheckout to be logged.
tbs_status_t branch_uncheckout(vobh_t vobh, tbs_dbid_t branch, int clear_pending,
                               const tbs_uuid_t *view_uuid, const char *view_tag,
                               const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  return branch_uncheckout_loggable(vobh, branch, clear_pending, view_uuid, view_tag, event,
                                    entry, 1);
}

// Works in three stages: a read transaction finds and tests the checkout, the change link is
// removed with no transaction open, and a write transaction tests again and deletes the version.
// The second test is needed because the checkout can change between the two transactions.
tbs_status_t branch_uncheckout_loggable(vobh_t vobh, tbs_dbid_t branch, int clear_pending,
                                        const tbs_uuid_t *view_uuid, const char *view_tag,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, int log) {
  static constexpr const char kName[] = "branch_uncheckout_loggable";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  vob_ckout_info_t ck{};
  tbs_dbid_t ver = 0;
  // The checkout a replayed entry names, looked up again in the write transaction.
  const auto replayed_ckout = [&](vob_ckout_info_t *out) -> tbs_status_t {
    const vob_oplog_data_t &p = f.payload();
    // The two kinds of entry keep the oid in different union members, so the operation must be
    // looked at before the oid is read.
    const tbs_oid_t &oid =
        p.op == kLogUnco176 ? p.u.uncheckout_176.ckout_ver_oid : p.u.uncheckout.ckout_ver_oid;
    tbs_status_t s = f.dbid_of(oid, &ver, __LINE__);
    if (s != 0) return s;
    s = ver_get_ckout_info(vobh, ver, out);
    // Not found has its own replay status and is therefore picked out before check.
    if (s == TBS_ST_NOT_FOUND) return vanished(f, __LINE__);
    return f.check(s, __LINE__);
  };
  if (entry != nullptr) {
    if ((st = f.replay(entry, kUncoKinds, 2, __LINE__)) != 0) return st;
    if ((st = replayed_ckout(&ck)) != 0) return st;
    branch = ck.branch_dbid;
    view_uuid = &ck.view_uuid;
    // The older kind has no such field, so its replay leaves the branch's flag alone.
    clear_pending = f.payload().op == kLogUnco176 ? f.payload().u.uncheckout_176.clear_pending_reserve : 0;
    event = f.event();
  }
  if ((st = branch_w_check_kind(f, branch, branch_w_is_branch)) != 0) return st;
  if (entry == nullptr) {
    st = f.check(branch_ok_to_uncheckout(vobh, branch, view_uuid, view_tag, 0, &ck), __LINE__);
    if (st != 0) return st;
  }
  // Must end before the link is removed, because branch_unco_rm_change_hlink refuses to work
  // inside a transaction.
  if ((st = f.end(__LINE__)) != 0) return st;
  // The change-set link may reach the activity's VOB and must go before the version does; it
  // goes outside any transaction, so the checkout is tested again below.
  (void)branch_unco_rm_change_hlink(vobh, &ck, event, 1);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  if (entry == nullptr) {
    vob_ckout_info_t again{};
    st = f.check(branch_ok_to_uncheckout(vobh, branch, view_uuid, view_tag, 0, &again), __LINE__);
    if (st != 0) return st;
    // The fresh facts replace the old ones, so the version deleted below is the one found in this
    // transaction.
    ck = again;
  } else {
    // Other work may have run while no transaction was open, so the frame checks the entry's
    // sequence again before anything is written.
    if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
    vob_ckout_info_t again{};
    if ((st = replayed_ckout(&again)) != 0) return st;
    // If the version is now checked out on another branch or to another view, the facts from the
    // first stage no longer hold. The status says that the replay can be tried again.
    if (again.branch_dbid != ck.branch_dbid || !tbs_uuid_eq(&again.view_uuid, &ck.view_uuid)) {
      imsg_print(IMSG_KIND_WARNING, _branch_vob_msg_table_adr(), kMsgRefetchDiffers,
                 long(ck.branch_dbid));
      return f.failed(TBS_ST_RETRYABLE_IN_REPLAY, __LINE__);
    }
  }
  ver = ck.ckout_ver_dbid;
  // Most versions have no process definition tied to them, so not found is accepted here while
  // other errors abort.
  st = procdef_disassoc_with_ver(vobh, ver);
  if (st != 0 && st != TBS_ST_NOT_FOUND) return f.failed(st, __LINE__);
  int replicated = 0;
  if ((st = f.check(map_is_replicated(vobh, &replicated), __LINE__)) != 0) return st;
  const bool logged = replicated != 0 && log != 0;
  tbs_oid_t ver_oid = TBS_OID_NULL;
  // The oid must be read before the deletion, since the version cannot be asked for it afterwards.
  // A replay has it in its entry.
  if (logged && entry == nullptr && (st = f.oid_of(ver, &ver_oid, __LINE__)) != 0) return st;
  // Deleting the version is the uncheckout; no separate call removes the checkout record.
  if ((st = f.check(obj_delete(vobh, ver, event), __LINE__)) != 0) return st;
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  // The branch's flag is cleared by a live call or at the replica that made the entry. Other
  // replicas applying the entry leave their branch alone.
  if (level >= kLevelCkoutFlags && clear_pending != 0 &&
      (entry == nullptr || f.entry_replica() == local)) {
    int pending = 0;
    // A flag that cannot be read counts as not set, and the uncheckout goes on.
    if (obj_get_flag(vobh, branch, kFlagPendingCkout, &pending) != 0) pending = 0;
    if (pending == 0) {
      // Nothing was waiting, so the log entry must not claim a clearing: a call with clear_pending
      // 1 on an unflagged branch is logged with 0.
      clear_pending = 0;
    } else if (obj_set_flag(vobh, branch, kFlagPendingCkout, 0) != 0) {
      // Failing to clear the flag is printed but does not undo the uncheckout. The branch is named
      // when its pathname can be built; otherwise the shorter text is used.
      char pname[kBranchWTextSize] = "";
      if (branch_get_pname(vobh, branch, sizeof pname, pname) == 0)
        imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kMsgClearPendingFrom, pname);
      else
        imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kMsgClearPending);
    }
  }
  if (logged) {
    vob_oplog_data_t payload{};
    // At level 5 the entry is kind 37 with the oid alone; from level 6 it is kind 176, which also
    // carries the clearing.
    if (level < kLevelCkoutFlags) {
      payload.op = kLogUnco;
      payload.u.uncheckout.ckout_ver_oid = ver_oid;
    } else {
      payload.op = kLogUnco176;
      payload.u.uncheckout_176.ckout_ver_oid = ver_oid;
      payload.u.uncheckout_176.clear_pending_reserve = clear_pending != 0;
    }
    // The event id is 0 because this function adds no event of its own.
    if ((st = f.append(entry == nullptr ? &payload : nullptr, 0, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Passes its own name along so that traces and errors show the public function and not the shared
// one.
tbs_status_t branch_reserve(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                            const char *view_pname, const tbs_uuid_t *view_uuid,
                            const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  return change_reservation(vobh, "branch_reserve", true, branch, view_host, view_pname,
                            view_uuid, event, entry);
}

tbs_status_t branch_unreserve(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                              const char *view_pname, const tbs_uuid_t *view_uuid,
                              const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  return change_reservation(vobh, "branch_unreserve", false, branch, view_host, view_pname,
                            view_uuid, event, entry);
}

// With no reserved checkout it succeeds, leaving `*found` 0 and `*view_uuid` untouched. With one
// it fills both, then succeeds if test_only is set; otherwise it prints the holder and fails. So a
// caller that merely asks must pass test_only and read `found`, not the status.
tbs_status_t branch_check_reserved(vobh_t vobh, tbs_dbid_t branch, int test_only, int *found,
                                   tbs_uuid_t *view_uuid) {
  static constexpr const char kName[] = "branch_check_reserved";
  vob::trace_called(kBranchW.subsystem, kName);
  if (found != nullptr) *found = 0;
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = branch_w_check_kind(t, branch, branch_w_is_branch)) != 0) return st;
  db_dbid_t holding = 0;
  const int32_t db = db_branch_get_locking_ckout(t.dbh(), uint32_t(branch), &holding);
  // Both forms of "none" are sorted out before check_db, which would turn not found into a
  // failure.
  if (db == vob::logw::kDbNotFound || (db == 0 && holding == 0)) return t.end(__LINE__);
  if ((st = t.check_db(db, __LINE__)) != 0) return st;
  vob_ckout_info_t ck{};
  if ((st = t.check(ver_ckout_get_info(vobh, holding, &ck), __LINE__)) != 0) return st;
  if (view_uuid != nullptr) *view_uuid = ck.view_uuid;
  if (found != nullptr) *found = 1;
  if (test_only != 0) return t.end(__LINE__);
  // The pathname is read first because the next statement aborts the transaction, and the message
  // follows once that is done.
  const std::string where = branch_w_pname_of(vobh, branch);
  st = t.failed(TBS_ST_ERROR, __LINE__);
  print_with_view(kMsgReservedBy, where, ck.view_uuid, ck.view_host, ck.view_host_pname);
  return st;
}

// Takes a branch or a version. An object of another kind keeps its flags, and the call still
// succeeds.
tbs_status_t branch_clear_pending_co_flag(vobh_t vobh, tbs_dbid_t obj) {
  static constexpr const char kName[] = "branch_clear_pending_co_flag";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob_mtype_t m = 0;
  if ((st = t.check(map_obj_get_mtype(vobh, obj, &m), __LINE__)) != 0) return st;
  // A mask of 0 means there is nothing to clear. A branch gives 0x8000000 and a version
  // 0x18000000, since the local flag is set on versions alone.
  uint32_t mask = 0;
  if (branch_w_is_branch(m)) mask = kFlagPendingCkout;
  else if (vob::verr::is_version_kind(m)) mask = kFlagPendingCkout | kFlagLocalCkout;
  if (mask != 0 && (st = t.check(obj_set_flag(vobh, obj, mask, 0), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"

// Deleting a branch: the element found in a read transaction, then the element deletion of
// that one branch, with no transaction held.
#include "vob/version/elem_w.h"

// The element is looked up because elem_delete_ebv wants it along with the branch. Its status is
// returned as it is.
extern "C" tbs_status_t branch_delete(vobh_t vobh, tbs_dbid_t branch,
                                      const vob_event_info_t *event, int log) {
  static constexpr const char kName[] = "branch_delete";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  tbs_dbid_t element = 0;
  {
    // The block ends this object's life before the deletion starts, so no transaction of this
    // function is still open then.
    vob::logw::Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    db_dbid_t e = 0;
    if ((st = t.check_db(db_branch_get_elem(t.dbh(), uint32_t(branch), &e), __LINE__)) != 0)
      return st;
    if ((st = t.end(__LINE__)) != 0) return st;
    // Copied out of the block after the transaction has ended well.
    element = e;
  }
  // The deletion takes a list of branches, so the single one is passed as an array with a count of
  // 1.
  const tbs_dbid_t one[1] = {branch};
  return elem_delete_ebv(vobh, element, 0, one, 1, nullptr, 0, 0, nullptr, event, nullptr, log);
}
