// Branch creation: a new branch of a branch type sprouted from a version of an element, with
// its version 0 taking over the sprout version's data (stored anew through the type manager
// with no transaction held), its directory entries or its derived-object identity.  One
// attempt checks in a read transaction, stores the data, then re-validates and writes in one
// write transaction; a data predecessor or container changed meanwhile (1034) makes the
// caller's form start again, at most five times.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool_ctr.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vob/version/nsdir.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

namespace {

using vob::logw::Frame;

// The two names, subsystem and module, are handed to the trace, handle-check and error calls
// below, so a message from here can be told from those of the other element modules.
constexpr vob::objr::Facility kElemBranchWElemW{"vob/elem", "elem_branch_w"};

// Decides how version 0 gets its content: a directory element has its entries copied and skips the
// container store altogether.
constexpr vob_mtype_t kElemBranchWMtypeDirElem = 2;
constexpr vob_mtype_t kElemBranchWMtypeDirVersion = 3;
constexpr vob_mtype_t kElemBranchWMtypeFileElem = 5;
constexpr vob_mtype_t kElemBranchWMtypeDoVersion = 6;
constexpr vob_mtype_t kElemBranchWMtypeBranchType = 14;

constexpr vob_wkobj_t kElemBranchWWkRootDir = 2;
constexpr vob_poolkind_t kElemBranchWPoolSource = 1;
constexpr vob_op_t kElemBranchWOpMkbranch = 12;
// Action of the mastership cache that drops every entry of the VOB.
constexpr int kMasterCacheClear = 3;

constexpr vob_oplog_op_t kLogMkbranchV3 = 33;
constexpr vob_oplog_op_t kLogMkbranchV6 = 139;
constexpr vob_oplog_op_t kLogMkbranch = 170;
// The log operations a replayed entry may carry, handed to the frame with the feature level each
// one needs. The second row asks for level 2, the same number that elem_branch_w_prepare demands
// of a local request with mastership; the first row has level 0 and therefore no label to print.
constexpr vob::logw::Kind kMkbranchKinds[] = {{kLogMkbranchV3, 0, nullptr},
                                   {kLogMkbranchV6, 2, "v4 mkbranch"},
                                   {kLogMkbranch, 5, "v6 mkbranch"}};
constexpr int32_t kElemBranchWLevelMastership = 2;

// Indexes of the element table.
constexpr int kMsgCheckedOut = 7;
constexpr int kElemBranchWMsgCrMismatch = 40;
constexpr int kMsgMasterCache = 51;

constexpr size_t kElemBranchWPnameSize = 1024;
constexpr int kElemBranchWAttempts = 5;
constexpr int32_t kEntryBatch = 32;
constexpr size_t kEntryNames = 512;

// Stands in for a container name when a relocated branch is written. It goes with
// VER_CONT_IN_PLACE, where version 0 uses its data predecessor's container and no file is made for
// it.
constexpr char kElemBranchWRelocateContainer[] = "..bogus-temporary-relocate-container..";

// A predicate for check_kind, which takes the test to apply to an object's meta-type as a
// function.
bool elem_branch_w_is_version(vob_mtype_t m) { return vob::verr::is_version_kind(m); }
bool elem_branch_w_is_brtype(vob_mtype_t m) { return m == kElemBranchWMtypeBranchType; }

// Prints the label and the level needed before entering the frame's failure path, so the user sees
// which feature was refused and the caller still gets its own status.
tbs_status_t elem_branch_w_level_too_low(Frame &f, const char *label, int32_t level, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::logw::kVobLevelTooLow, label, int(level));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// The facts of one attempt.
struct Sprout {
  // Database ids hold within this VOB, so a replay resolves them from the entry. A `master` of 0
  // means that no mastering replica was asked for, and `pool` is the element's source pool, where
  // version 0's container is made.
  tbs_dbid_t element = 0, sprout = 0, brtype = 0, master = 0, pool = 0, eltype = 0;
  // The oids of the branch and of version 0 are fixed before either object exists, because the
  // data store runs first and is given both.
  tbs_oid_t elem_oid = TBS_OID_NULL, branch_oid = TBS_OID_NULL, zero_oid = TBS_OID_NULL;
  // The first two are filled from the log entry and are meaningful in a replay alone; `elem_fstat`
  // is read for the data store.
  tbs_fstat_db_t branch_fstat{}, zero_fstat{}, elem_fstat{};
  vob_mtype_t elem_mtype = 0, zero_mtype = 0, sprout_mtype = 0;
  int mastership = 0;
  // `relocation` marks an entry whose log id is 0, which shares a container instead of storing
  // data. `data` says that the type manager has to store version 0's data, and it stays false for
  // directories and relocations.
  bool relocation = false, data = false;
  // Both events carry the same facts, but the one for version 0 has its comment cleared, so the
  // user's text is attached to the branch alone.
  vob_event_info_t branch_event{}, zero_event{};
  const vob_event_info_t *event = nullptr;
  // This and the next two members are what the store reports back. recheck_data compares the
  // predecessor and the old container name with the database, and the status later says how the
  // container is to be recorded.
  tbs_dbid_t data_pred = 0;
  uint32_t cont_status = VER_CONT_NONE;
  char old_cont[kElemBranchWPnameSize] = "";
};

// A container the type manager made that the database has not recorded yet: removed again
// from the source pool when the attempt fails before its commit.
struct ElemBranchWMadeContainer {
  vobh_t vobh;
  tbs_dbid_t pool = 0;
  char name[kElemBranchWPnameSize] = "";
  // True from a successful store that named a container until the commit. Leaving it true after
  // the commit would delete a file the database refers to.
  bool pending = false;
  ~ElemBranchWMadeContainer() {
    if (pending) (void)pool_delete_container(vobh, pool, name);
  }
};

// The replayed entry's facts (the frame has checked the kind, its level and the sequence).
tbs_status_t elem_branch_w_from_entry(Frame &f, Sprout *s) {
  vob_oplog_data_t decoded{};
  int master_flag = 0;
  tbs_dbid_t elem = 0;
  // The results land in the Sprout and in two locals, so the decoded form is needed no longer than
  // this call.
  const tbs_status_t st = oplog_get_mkbranch(f.vobh(), &elem, &s->branch_oid, &s->brtype,
                                             &s->sprout, &s->zero_oid, &s->branch_fstat,
                                             &s->zero_fstat, &master_flag, f.entry(), &decoded);
  vob_oplog_data_t *held = &decoded;
  // Released before the status test, but just after a successful decode; the fields used below are
  // values already copied out of it.
  if (st == 0) (void)oplog_decode_free(&held);
  if (st != 0) return f.failed(st, __LINE__);
  s->element = elem;
  s->mastership = master_flag;
  // A replayed branch is mastered by the replica the entry came from, not by the local one, and a
  // cleared flag leaves the master at 0.
  s->master = master_flag != 0 ? f.entry_replica() : 0;
  // An entry with log id 0 was not taken from the log. The attempt then skips the data store, and
  // it encodes a fresh payload when it logs.
  s->relocation = f.entry()->oplog_id == 0;
  s->event = f.event();
  return 0;
}

// elem_ok_to_create_branch as the attempt asks it (before and after the store).
tbs_status_t ok_to_create(Frame &f, const Sprout &s) {
  // The same question is asked twice because the data is stored between two transactions: the
  // first answer avoids useless work, and the second one is given inside the transaction that
  // writes.
  return f.check(elem_ok_to_create_branch(f.vobh(), s.element, s.sprout, s.brtype, 1, 0,
                                          s.mastership, nullptr),
                 __LINE__);
}

// The database status of the sprout version's checkout: 0 none; else refused.
tbs_status_t refuse_checked_out(Frame &f, const Sprout &s) {
  db_dbid_t ckout = 0;
  // "No checkout" comes in two forms, a row not found and a row found with id 0, and both let the
  // branch go on. Another database error is passed up, and a real id prints the checked-out
  // message.
  const int32_t db = db_ver_get_ckout(f.dbh(), uint32_t(s.sprout), &ckout);
  if (db == vob::logw::kDbNotFound || (db == 0 && ckout == 0)) return 0;
  if (db != 0) return f.check_db(db, __LINE__);
  imsg_print(IMSG_KIND_ERROR, _elem_vob_msg_table_adr(), kMsgCheckedOut);
  return f.failed(TBS_ST_ERROR, __LINE__);
}

// After the store: the data predecessor and its container must be the ones the store used.
tbs_status_t recheck_data(Frame &f, const Sprout &s) {
  // A store that used no predecessor has no container whose change could matter, so there is
  // nothing to compare.
  if (s.data_pred == 0) return 0;
  tbs_dbid_t pred = 0, cont = 0;
  tbs_status_t st = f.check(ver_get_data_pred_ver(f.vobh(), s.sprout, &pred, &cont), __LINE__);
  if (st != 0) return st;
  // Stays empty when the predecessor has no container, so that case matches only if the store also
  // reported an empty old name.
  char pname[kElemBranchWPnameSize] = "";
  if (cont != 0 &&
      (st = f.check_db(db_container_get_pname(f.dbh(), uint32_t(cont), int32_t(sizeof pname),
                                              pname),
                       __LINE__)) != 0)
    return st;
  // Both parts count. A different predecessor, or the same one whose data has moved from container
  // "a" to "b", means the new container was built on stale data. This status is the one on which
  // elem_create_branch starts again.
  if (pred != s.data_pred || std::strcmp(pname, s.old_cont) != 0)
    return f.failed(TBS_ST_CONTAINER_MODIFIED, __LINE__);
  return 0;
}

// Version 0's status: the sprout's file type, mode, link count and size, and the event time
// (or, keeping the data time, the sprout's modification time).
tbs_status_t zero_status(Frame &f, const Sprout &s, tbs_dbid_t zero, int keep_time) {
  vobh_t v = f.vobh();
  // In a replay the status comes from the entry unaltered, so version 0 gets the very times and
  // mode that were logged; `keep_time` has no say here.
  if (f.replaying()) return f.check(obj_set_fstat_db(v, zero, &s.zero_fstat), __LINE__);
  tbs_fstat_db_t from{}, fs{};
  // Reads the stored status of the sprout, while version 0's own is read through the map layer
  // just below. Fields not copied from the sprout keep the values that version 0 was created with.
  tbs_status_t st = f.check_db(db_obj_get_fstat_db(f.dbh(), uint32_t(s.sprout), &from), __LINE__);
  if (st != 0) return st;
  if ((st = f.check(map_obj_get_fstat_db(v, zero, &fs), __LINE__)) != 0) return st;
  fs.type = from.type;
  // Mode and link count have to travel together: elem_change_type keeps a version's line count in
  // these two fields, low half in the mode and high half in the link count.
  fs.mode = from.mode;
  fs.nlink = from.nlink;
  fs.size = from.size;
  // Keeping the data time wins over the event. Only the modification time is then taken from the
  // sprout; with neither choice the three times stay as ver_create left them.
  if (keep_time != 0) {
    fs.mtime = from.mtime;
  } else if (s.event != nullptr) {
    fs.xtime = s.event->time;
    fs.mtime = s.event->time;
    fs.ctime = s.event->time;
  }
  return f.check(obj_set_fstat_db(v, zero, &fs), __LINE__);
}

// The branch holding the sprout version: one more link, changed now.
tbs_status_t bump_parent(Frame &f, const Sprout &s) {
  vobh_t v = f.vobh();
  tbs_dbid_t parent = 0;
  // The branch to update is the one that contains the sprout version, not the new branch, which
  // already has its status from branch_create.
  tbs_status_t st = f.check(map_ver_get_branch(v, s.sprout, &parent), __LINE__);
  if (st != 0) return st;
  tbs_fstat_db_t fs{};
  if ((st = f.check(obj_get_stored_fstat_db(v, parent, &fs), __LINE__)) != 0) return st;
  fs.nlink += 1;
  // A replay reuses version 0's logged change time for the parent, so the result does not depend
  // on when the entry is replayed. A local request reads the clock instead.
  if (f.replaying()) {
    fs.ctime = s.zero_fstat.ctime;
  } else {
    struct timeval now{};
    if ((st = f.check(ob_get_time(v, &now), __LINE__)) != 0) return st;
    fs.ctime.tv_sec = int32_t(now.tv_sec);
    fs.ctime.tv_usec = int32_t(now.tv_usec);
  }
  return f.check(obj_set_fstat_db(v, parent, &fs), __LINE__);
}

// A derived object checked in as a version lends its identity to version 0.
tbs_status_t bind_derived(Frame &f, const Sprout &s, tbs_dbid_t zero) {
  vobh_t v = f.vobh();
  db_dbid_t *elements = nullptr, place = 0, pool = 0, record = 0;
  char **names = nullptr;
  int32_t number = 0;
  tbs_boolean_t shared = 0;
  // Fetches the sprout's element list, names and record. The record is shared with version 0
  // afterwards, not copied.
  tbs_status_t st = f.check_db(db_do_get_info(f.dbh(), uint32_t(s.sprout), &elements, &names,
                                              &number, &shared, &place, &pool, &record),
                               __LINE__);
  if (st != 0) return st;
  // Holds references to the locals above and frees the lists on each way out from here. It is
  // created after the status test, so a failed fetch frees nothing.
  struct Release {
    db_db_h_t h;
    db_dbid_t *&e;
    char **&n;
    int32_t &count;
    ~Release() { (void)db_do_free_info(h, e, n, count); }
  } release{f.dbh(), elements, names, number};
  db_dbid_t container = 0;
  // Version 0's container was recorded earlier in the same transaction if there was data. Not
  // found is an ordinary answer, turned into 0 so that the pool is left out as well.
  const int32_t cdb = db_ver_get_container(f.dbh(), uint32_t(zero), &container);
  if (cdb == vob::logw::kDbNotFound) {
    container = 0;
  } else if (cdb != 0) {
    return f.check_db(cdb, __LINE__);
  }
  // Turns the plain version made by ver_create into a derived-object version, whose information
  // can then be set at the end.
  if ((st = f.check(obj_set_mtype(v, zero, kElemBranchWMtypeDoVersion), __LINE__)) != 0) return st;
  // A local request has a newly generated oid, which no record can list yet, so it is added
  // without a lookup. A replayed oid may be listed already.
  bool add = true;
  if (f.replaying()) {
    db_dbid_t found = 0;
    const int32_t ldb = db_cr_lookup_by_do(f.dbh(), &s.zero_oid, &found);
    if (ldb == 0) {
      add = false;
      // The record found for the oid can differ from the sprout's. That gives a warning and no
      // failure, and the version is still tied to the sprout's record below.
      if (found != record)
        imsg_print(IMSG_KIND_WARNING, _elem_vob_msg_table_adr(), kElemBranchWMsgCrMismatch,
                   int(found), int(record));
    } else if (ldb != vob::logw::kDbNotFound) {
      return f.check_db(ldb, __LINE__);
    }
  }
  if (add && (st = f.check_db(db_cr_add_do(f.dbh(), record, &s.zero_oid), __LINE__)) != 0)
    return st;
  // Builds an array of borrowed pointers, with an empty string for each place when no names came
  // back. The texts belong to the lists that Release frees, so the array must not outlive this
  // function.
  std::vector<ks_canon_pname_c_p_t> texts;
  for (int32_t i = 0; i < number; ++i) texts.push_back(names != nullptr ? names[i] : "");
  // The pool is given only along with a container: with container 0 the pool is passed as 0 too.
  return f.check_db(db_do_set_info(f.dbh(), uint32_t(zero), elements, texts.data(), number,
                                   shared, container, container != 0 ? s.pool : 0, record),
                    __LINE__);
}

// Step A: the request read and checked in a read transaction.
tbs_status_t elem_branch_w_prepare(Frame &f, tbs_dbid_t element, tbs_dbid_t sprout,
                                   tbs_dbid_t brtype, const vob_event_info_t *event,
                                   const vob_oplog_ent_t *entry, int master_here,
                                   const char *data_pname, int mastership, Sprout *s) {
  vobh_t v = f.vobh();
  // On success this transaction is left open for elem_branch_w_attempt, which reads more facts in
  // it and then ends it itself.
  tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if (entry != nullptr) {
    // The frame has to accept the entry before its content is used. From then on the element,
    // sprout and type ids passed by the caller are ignored in favour of those in the entry.
    if ((st = f.replay(entry, kMkbranchKinds, std::size(kMkbranchKinds), __LINE__)) != 0)
      return st;
    if ((st = elem_branch_w_from_entry(f, s)) != 0) return st;
  } else {
    // The level matters only when mastership is recorded: a VOB at level 1 still accepts a request
    // whose mastership is 0.
    if (mastership != 0 && level < kElemBranchWLevelMastership)
      return elem_branch_w_level_too_low(f, "v4 mkbranch", kElemBranchWLevelMastership, __LINE__);
    s->element = element;
    s->sprout = sprout;
    s->brtype = brtype;
    s->mastership = mastership;
    s->event = event;
    // Generated anew in each attempt, so a retry after a changed container does not reuse the oids
    // under which the discarded data was stored.
    for (tbs_oid_t *oid : {&s->branch_oid, &s->zero_oid})
      if ((st = f.check(ob_gen_oid(v, oid), __LINE__)) != 0) return st;
    // The local replica is looked up only on request; otherwise the master stays 0 and is passed
    // to branch_create that way.
    if (master_here != 0 && (st = f.local_replica(&s->master, __LINE__)) != 0) return st;
  }
  if ((st = f.check(vob::objr::mtype_of(v, s->element, &s->elem_mtype), __LINE__)) != 0)
    return st;
  // A kind other than an element is reported as an internal error naming the operation, since the
  // choices below assume a file or directory element.
  if (!vob::verr::is_element_kind(s->elem_mtype))
    return f.failed(vob::objr::not_supported(kElemBranchWElemW, "elem_create_branch_no_retry",
                                             s->elem_mtype, __LINE__),
                    __LINE__);
  // These two checks run when trace level 1 is wanted for the subsystem, whereas the element's
  // kind above is checked in each run.
  if (imsg_trace_wanted(kElemBranchWElemW.subsystem, 1)) {
    if ((st = vob::verr::check_kind(f, kElemBranchWElemW, s->sprout, elem_branch_w_is_version)) !=
        0)
      return st;
    if ((st = vob::verr::check_kind(f, kElemBranchWElemW, s->brtype, elem_branch_w_is_brtype)) != 0)
      return st;
  }
  if ((st = f.check(vob::objr::mtype_of(v, s->sprout, &s->sprout_mtype), __LINE__)) != 0)
    return st;
  // With no event given the copy is skipped and the structure stays zeroed, apart from the type
  // and the operation set next.
  if (s->event != nullptr) s->branch_event = *s->event;
  s->branch_event.dbid = s->brtype;
  s->branch_event.op = kElemBranchWOpMkbranch;
  s->zero_event = s->branch_event;
  // Must follow the copy above. Clearing the pointer in the copy leaves the branch's comment in
  // place.
  s->zero_event.comment = nullptr;
  // Decides whether there is data to store. A file version with a container has some; one without
  // a container has none, unless a replay brings a data file by name. Directories and relocations
  // are left out because their content is taken over later, inside the write transaction.
  if (s->elem_mtype != kElemBranchWMtypeDirElem && !s->relocation) {
    db_dbid_t cont = 0;
    const int32_t db = db_ver_get_container(f.dbh(), uint32_t(s->sprout), &cont);
    if (db != 0 && db != vob::logw::kDbNotFound) return f.check_db(db, __LINE__);
    s->data = db == 0 && cont != 0;
    if (!s->data && f.replaying() && data_pname != nullptr && data_pname[0] != '\0')
      s->data = true;
  }
  // Both refusals come before the pool lookup and the store, so a request that cannot succeed ends
  // before a container file is made.
  if ((st = refuse_checked_out(f, *s)) != 0) return st;
  if ((st = ok_to_create(f, *s)) != 0) return st;
  return f.check(elem_get_pool(v, s->element, kElemBranchWPoolSource, &s->pool), __LINE__);
}

// The whole of one try. The steps of the write transaction build on each other: the branch must
// exist before the sprout is linked to it, version 0 before it gets data, and its container before
// bind_derived reads it. The commit then decides whether the new file is kept and the old one
// dropped.
tbs_status_t elem_branch_w_attempt(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t sprout,
                                   tbs_dbid_t brtype, const vob_event_info_t *event,
                                   const vob_oplog_ent_t *entry, int log, int master_here,
                                   const char *data_pname, int mastership, int keep_time,
                                   tbs_dbid_t *out) {
  static constexpr const char kName[] = "elem_create_branch_no_retry";
  vob::trace_called(kElemBranchWElemW.subsystem, kName);
  // Cleared before the checks, so a failed call leaves 0 and not an old id; the real id is stored
  // after the commit.
  if (out != nullptr) *out = 0;
  if (!VOB_CHECK_HANDLE(vobh, kElemBranchWElemW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kElemBranchWElemW.subsystem, kName, kElemBranchWElemW.module);
  if (out == nullptr)
    return f.failed(vob::objr::invalid(kElemBranchWElemW, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  Sprout s;
  tbs_status_t st = elem_branch_w_prepare(f, element, sprout, brtype, event, entry, master_here,
                                          data_pname, mastership, &s);
  if (st != 0) return st;
  // From here each return is covered: while `pending` is set, the destructor removes the container
  // the type manager made.
  ElemBranchWMadeContainer made{vobh};
  made.pool = s.pool;
  if (s.data) {
    // The type manager stores version 0's data with no transaction held.
    if ((st = f.check(map_obj_get_type(vobh, s.element, &s.eltype), __LINE__)) != 0) return st;
    // What the store needs is read while the transaction is still open, since the store itself
    // runs outside one.
    if ((st = f.oid_of(s.element, &s.elem_oid, __LINE__)) != 0) return st;
    if ((st = f.check(obj_get_fstat_db(vobh, s.element, 0, &s.elem_fstat), __LINE__)) != 0)
      return st;
    if ((st = f.end(__LINE__)) != 0) return st;
    // The time is widened to 64 bits and handed over in two halves. A time of 5 gives low 5 and
    // high 0, and a missing event gives 0 for both.
    const int64_t when = s.event != nullptr ? int64_t(s.event->time.tv_sec) : 0;
    st = ver_store_data_upd_cont(vobh, &s.zero_oid, &s.elem_oid, &s.branch_oid, s.eltype, s.pool,
                                 0, s.sprout, data_pname, uint32_t(uint64_t(when)),
                                 uint32_t(uint64_t(when) >> 32), &s.elem_fstat, 0, &s.data_pred,
                                 sizeof s.old_cont, s.old_cont, sizeof made.name, made.name,
                                 &s.cont_status);
    if (st != 0) return f.failed(st, __LINE__);
    // An empty name means that no new file was reported, so there is nothing to delete on failure.
    made.pending = made.name[0] != '\0';
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    // The frame's first sequence check belonged to the transaction already ended, and another
    // entry could have been applied while the data was being stored.
    if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
    // Comes before the writes, so a stale container ends the attempt with no more than the new
    // file to undo.
    if ((st = recheck_data(f, s)) != 0) return st;
    // Drops cached mastership answers that may date from before the store; otherwise the repeated
    // check below could be answered from old facts.
    if ((st = map_master_cache_action(vobh, vob_cache_actn_t(kMasterCacheClear))) != 0) {
      imsg_print(IMSG_KIND_ERROR, _elem_vob_msg_table_adr(), kMsgMasterCache);
      return f.failed(st, __LINE__);
    }
    if ((st = ok_to_create(f, s)) != 0) return st;
  } else {
    // With no store to run, the write transaction follows the read one directly, and the sequence
    // rule is what is tested again.
    if ((st = f.end(__LINE__)) != 0) return st;
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
  }
  tbs_dbid_t branch = 0, zero = 0, ev = 0;
  // A stored status is passed in a replay alone; a local branch gets its status from the creation
  // itself. The event id returned in `ev` is the one the log record refers to at the end.
  st = f.check(branch_create(vobh, &s.branch_oid, s.brtype, s.element, s.master,
                             f.replaying() ? &s.branch_fstat : nullptr, &s.branch_event, &branch,
                             &ev),
               __LINE__);
  if (st != 0) return st;
  st = f.check_db(db_ver_sprout_branch(f.dbh(), uint32_t(s.sprout), uint32_t(branch)), __LINE__);
  if (st != 0) return st;
  // The version's meta-type follows from the element's kind. bind_derived may change it later when
  // the sprout is a derived object.
  if ((st = f.check(elem_get_ver_mtype(vobh, s.element, &s.zero_mtype), __LINE__)) != 0)
    return st;
  st = f.check(ver_create(vobh, &s.zero_oid, s.element, s.zero_mtype, 0, &s.zero_event, nullptr,
                          &zero),
               __LINE__);
  if (st != 0) return st;
  if ((st = f.check(branch_add_ver(vobh, branch, zero, s.event), __LINE__)) != 0) return st;
  // Follows the creation because it starts from the status version 0 already has and overwrites
  // selected fields.
  if ((st = zero_status(f, s, zero, keep_time)) != 0) return st;
  if ((st = bump_parent(f, s)) != 0) return st;
  // Applies to file elements alone; a relocated directory goes on to the entry copy below. `data`
  // is false here, since elem_branch_w_prepare does not set it for a relocation.
  if (s.relocation && s.elem_mtype == kElemBranchWMtypeFileElem) {
    // Version 0 shares its data predecessor's container.
    tbs_dbid_t pred = 0, cont = 0;
    if ((st = f.check(ver_get_data_pred_ver(vobh, s.sprout, &pred, &cont), __LINE__)) != 0)
      return st;
    // With no data predecessor nothing is written, and version 0 stays without a container.
    if (pred != 0)
      st = f.check(
          ver_store_data_write(vobh, zero, kElemBranchWRelocateContainer, pred, VER_CONT_IN_PLACE),
          __LINE__);
  } else if (s.data) {
    // Records the file under the status the store returned, so the database sees the same choice
    // between new, replaced and shared container that the type manager made.
    st = f.check(ver_store_data_write(vobh, zero, made.name, s.data_pred, s.cont_status),
                 __LINE__);
  }
  if (st != 0) return st;
  if (s.elem_mtype == kElemBranchWMtypeDirElem) {
    // The entries are copied first and pruned afterwards, so the sprout's own directory stays as
    // it was.
    if ((st = f.check(nsdir_copy(vobh, s.sprout, zero), __LINE__)) != 0) return st;
    tbs_dbid_t root = 0, root_main = 0, first = 0;
    if ((st = f.check(map_get_wk_obj(vobh, kElemBranchWWkRootDir, &root), __LINE__)) != 0)
      return st;
    // Pruning needs two matches: the element is the VOB's root directory, and the sprout is
    // version 0 of that element's main branch. A branch from version 1 or from another branch
    // keeps the entries as copied.
    if (root == s.element) {
      if ((st = f.check(elem_get_main_branch(vobh, root, &root_main), __LINE__)) != 0) return st;
      if ((st = f.check(branch_get_ver(vobh, root_main, 0, &first), __LINE__)) != 0) return st;
      if (first == s.sprout &&
          (st = f.check(elem_uncat_component_roots(vobh, zero, s.sprout), __LINE__)) != 0)
        return st;
    }
  }
  // Has to come after the container was recorded, because bind_derived looks up version 0's
  // container in order to store it with the derived-object information.
  if (s.sprout_mtype == kElemBranchWMtypeDoVersion && (st = bind_derived(f, s, zero)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(vobh, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0 && log != 0) {
    // A replayed entry with a log id is appended without a new payload. Local requests and
    // relocations have no such entry to pass on and are encoded from the objects just created.
    if (f.replaying() && f.entry()->oplog_id != 0) {
      st = f.append(nullptr, ev, __LINE__);
    } else {
      tbs_oid_t elem_oid = TBS_OID_NULL, brtype_oid = TBS_OID_NULL, sprout_oid = TBS_OID_NULL;
      tbs_fstat_db_t bfs{}, zfs{};
      if ((st = f.oid_of(s.element, &elem_oid, __LINE__)) != 0 ||
          (st = f.oid_of(s.brtype, &brtype_oid, __LINE__)) != 0 ||
          (st = f.oid_of(s.sprout, &sprout_oid, __LINE__)) != 0)
        return st;
      // Read back from the database at this late point, so the logged status includes the changes
      // made to version 0 by zero_status.
      if ((st = f.check(map_obj_get_fstat_db(vobh, branch, &bfs), __LINE__)) != 0 ||
          (st = f.check(map_obj_get_fstat_db(vobh, zero, &zfs), __LINE__)) != 0)
        return st;
      vob_oplog_data_t payload{};
      size_t length = 0;
      char *bytes = nullptr;
      XDR *encoded = nullptr;
      st = oplog_store_mkbranch(vobh, &elem_oid, &s.branch_oid, &brtype_oid, &sprout_oid,
                                &s.zero_oid, &bfs, &zfs, s.mastership, &length, &bytes, &payload,
                                &encoded);
      (void)oplog_encode_free(&encoded);
      if (st != 0) return f.failed(st, __LINE__);
      st = f.append(&payload, ev, __LINE__, true);
    }
    if (st != 0) return st;
  }
  // The commit. A failure here still leaves `pending` set, so the new container is removed.
  if ((st = f.end(__LINE__)) != 0) return st;
  // Must stay between the commit and the return: from now on the database names this file.
  made.pending = false;
  // The superseded container is removed only after the commit, because a rollback would need it
  // again. The result is ignored, as the branch exists whether or not the old file could be
  // deleted.
  if (s.data && !s.relocation)
    (void)ver_upd_cont_del_old(vobh, s.element, s.old_cont, s.cont_status, made.name);
  *out = branch;
  return 0;
}

}  // namespace

extern "C" {

// Makes one attempt and hands the changed-container status to the caller, who may want to decide
// about repeating it.
tbs_status_t elem_create_branch_no_retry(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t sprout_ver,
                                         tbs_dbid_t brtype, const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, int log, int master_here,
                                         const char *data_pname, int mastership, int keep_time,
                                         tbs_dbid_t *branch) {
  return elem_branch_w_attempt(vobh, element, sprout_ver, brtype, event, entry, log, master_here,
                               data_pname, mastership, keep_time, branch);
}

// Repeats the whole attempt, checks and data store included, since a changed predecessor makes the
// stored data useless. An attempt that fails this way has removed its own container by the time
// the next one starts.
tbs_status_t elem_create_branch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t sprout_ver,
                                tbs_dbid_t brtype, const vob_event_info_t *event,
                                const vob_oplog_ent_t *entry, int log, int master_here,
                                const char *data_pname, int mastership, int keep_time,
                                tbs_dbid_t *branch) {
  vob::trace_called(kElemBranchWElemW.subsystem, "elem_create_branch");
  for (int i = 1; i <= kElemBranchWAttempts; ++i) {
    const tbs_status_t st =
        elem_branch_w_attempt(vobh, element, sprout_ver, brtype, event, entry, log, master_here,
                              data_pname, mastership, keep_time, branch);
    // Success and other failures end the loop at once. If the fifth attempt also finds the
    // container changed, the caller gets the general error and not the changed-container status.
    if (st != TBS_ST_CONTAINER_MODIFIED) return st;
  }
  return TBS_ST_ERROR;
}

// Removes from a new directory version 0 the entries naming elements that are the root
// directory elements of their own components.
tbs_status_t elem_uncat_component_roots(vobh_t vobh, tbs_dbid_t zero, tbs_dbid_t sprout) {
  // Works in two passes, collecting the names and then removing them, so that the directory is not
  // altered while it is being read by position. It starts no transaction of its own; the branch
  // creation calls it inside its write transaction.
  static constexpr const char kName[] = "elem_uncat_component_roots";
  vob::trace_called(kElemBranchWElemW.subsystem, kName);
  (void)sprout;
  if (!VOB_CHECK_HANDLE(vobh, kElemBranchWElemW.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kElemBranchWElemW.subsystem, kName, kElemBranchWElemW.module);
  // Holds copies of the names, because the buffer they are read into lasts for one batch only.
  std::vector<std::string> roots;
  uint32_t position = 0;
  int done = 0;
  tbs_status_t st = 0;
  while (done == 0) {
    char names[kEntryNames] = "";
    tbs_dirent_t entries[kEntryBatch] = {};
    int32_t count = 0;
    // Fetches at most 32 entries from `position` and sets `done` when the directory is exhausted.
    if ((st = t.check(nsdir_next_entries(vobh, zero, position, names, sizeof names, entries,
                                         kEntryBatch, &count, &done),
                      __LINE__)) != 0)
      return st;
    for (int32_t i = 0; i < count; ++i) {
      vob_mtype_t m = 0;
      if ((st = t.check(vob::objr::mtype_of(vobh, entries[i].dbid, &m), __LINE__)) != 0)
        return st;
      // Entries that name something other than an element have no component to ask about, and they
      // stay in the directory.
      if (!vob::verr::is_element_kind(m)) continue;
      tbs_dbid_t crde = 0;
      if ((st = t.check(elem_get_crde(vobh, entries[i].dbid, &crde), __LINE__)) != 0) return st;
      // An element is a component root when the component root lookup gives back the element
      // itself. For entry 40 an answer of 40 marks it for removal, and an answer of 12 keeps it. A
      // missing name cannot be uncataloged and is passed over.
      if (crde == entries[i].dbid && entries[i].name != nullptr)
        roots.emplace_back(entries[i].name);
    }
    // An empty batch ends the loop even if `done` is still 0. It also protects the next line,
    // which would read before the start of the array.
    if (count == 0) break;
    // The next batch is asked for with the position of the last entry received: after a full
    // batch, that of entries[31].
    position = entries[count - 1].position;
  }
  for (const std::string &name : roots) {
    tbs_dbid_t obj = 0;
    int adopted = 0;
    if ((st = t.check(nsdir_uncatalog_obj(vobh, zero, name.c_str(), 1, 0, 1, 1, 1, nullptr,
                                          nullptr, 0, 0, &obj, &adopted),
                      __LINE__)) != 0)
      return st;
  }
  return 0;
}

}  // extern "C"
