// Branch-type writes: creation (with the replay of the three creation forms), redefinition,
// the removal of all branches of a type, deletion and the predefined branch type "main".
#include <cstring>

#include "brtype_priv.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "obj_logw_priv.h"
#include "type_life.h"
#include "type_priv.h"
#include "vob/access/acc.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"
#include "vob/version/ver.h"

namespace {

using vob::brtype::kMtypeBrtype;
using vob::brtype::kWrites;
using vob::logw::Frame;
namespace br = vob::brtype;

// The three creation forms, newest first. brtype_w_log_creation writes 142 from feature level 2,
// 82 at level 1 and 9 below that, while brtype_w_from_entry reads all three.
constexpr vob_oplog_op_t kMk142 = 142, kMk82 = 82, kMk9 = 9;
constexpr vob_oplog_op_t kMod88 = 88, kMod12 = 12;
constexpr vob_oplog_op_t kRm10 = 10, kRmall11 = 11;
constexpr int kBrtypeWVobLevelTooLow = 81;
constexpr int32_t kGlobalLevel = 1;
constexpr vob_evkind_t kBrtypeWEvDestroySub = 2, kBrtypeWEvModify = 6;
constexpr vob_op_t kBrtypeWOpMktype = 5, kBrtypeWOpRmtype = 6, kBrtypeWOpModtype = 35;
constexpr int kMergeAfter = 2;
constexpr int32_t kBranchBatch = 32;
constexpr vob_wkobj_t kBrtypeWWkVob = 1, kWkMain = 3;
constexpr int32_t kBrtypeWPreserveAll = 1;
constexpr uint32_t kBrtypeWFlagGlobal = 0x4000;
constexpr size_t kBrtypeWNameSize = 256;
constexpr size_t kBrtypeWCommentSize = 512;

tbs_status_t level_refused(Frame &f, const char *label, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kBrtypeWVobLevelTooLow, label, int(kGlobalLevel));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// A globalness other than ordinary (and, for a redefinition, "as is") needs feature level 1.
tbs_status_t check_global_level(Frame &f, bool needs, const char *label, int line) {
  if (!needs) return 0;
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), line); st != 0)
    return st;
  return level < kGlobalLevel ? level_refused(f, label, line) : 0;
}

// The caller's event record, or the current one when none is given (released with it).
class Event {
 public:
  explicit Event(vobh_t v) : v_(v) {}
  // A copy would free the same current_ record a second time in its destructor, so copying is
  // ruled out.
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;
  ~Event() {
    if (own_) (void)event_info_free(v_, &current_);
  }
  // Must succeed before get() is of use, since rec_ is null until then. A record given by the
  // caller is only borrowed and has to outlive this object; without one the current event is
  // fetched and owned.
  tbs_status_t use(const vob_event_info_t *given) {
    if (given != nullptr) {
      rec_ = given;
      return 0;
    }
    const tbs_status_t st = event_info_get_curr(v_, STG_AREA_HEAP, &current_);
    // Ownership is taken only when the fetch succeeds, so the destructor never frees a record that
    // was not filled.
    own_ = st == 0;
    rec_ = &current_;
    return st;
  }
  const vob_event_info_t *get() const { return rec_; }

 private:
  vobh_t v_;
  vob_event_info_t current_{};
  const vob_event_info_t *rec_ = nullptr;
  bool own_ = false;
};

// A null name selects the print call without an argument, so name has to be given exactly for the
// messages that hold a %s: kMsgTriggerRefs and kMsgBranchesExist here, but not kMsgStricter or
// kMsgRmallReplicated.
tbs_status_t brtype_w_refuse(Frame &f, int index, const char *name, int line) {
  if (name != nullptr)
    imsg_print(IMSG_KIND_ERROR, br::table(), index, name);
  else
    imsg_print(IMSG_KIND_ERROR, br::table(), index);
  return f.failed(TBS_ST_ERROR, line);
}

// The owner of a creation received in the oldest form: the nobody SID, unless both this
// replica and the entry's preserve identities, when the event's user and group are mapped
// (a name that does not map leaves its SID unset, so the VOB owner's is taken).
tbs_status_t legacy_owner(Frame &f, tbs_fstat_db_t *fstat, int line) {
  vobh_t v = f.vobh();
  // here starts as preserving, so a VOB with no local replica (local 0) skips the lookup and
  // leaves the decision to the entry's replica alone.
  int32_t here = kBrtypeWPreserveAll, there = 0;
  tbs_dbid_t local = 0;
  tbs_status_t st = f.local_replica(&local, line);
  if (st != 0) return st;
  if (local != 0 && (st = f.check(map_replica_get_td_preserve(v, local, &here), line)) != 0)
    return st;
  if ((st = f.check(map_replica_get_td_preserve(v, f.entry_replica(), &there), line)) != 0)
    return st;
  *fstat = tbs_fstat_db_t{};
  if (here != kBrtypeWPreserveAll || there != kBrtypeWPreserveAll) {
    fstat->usid = CREDUTL_SID_NOBODY;
    fstat->gsid = CREDUTL_SID_NOBODY;
    return 0;
  }
  const vob_event_info_t *ev = f.event();
  // A failed mapping may not leave a usable SID behind, so the field is put back to its empty
  // value. User and group are handled apart: one can map while the other stays unset.
  if (ev != nullptr && ev->user != nullptr && sysutl_user_to_usid(ev->user, 1, &fstat->usid) != 0)
    fstat->usid = credutl_sid_t{};
  if (ev != nullptr && ev->group != nullptr &&
      sysutl_group_to_gsid(ev->group, 1, &fstat->gsid) != 0)
    fstat->gsid = credutl_sid_t{};
  return 0;
}

// What a creation stores, from the arguments or a received entry.
struct Creation {
  tbs_oid_t oid = TBS_OID_NULL;
  const char *name = nullptr;
  vob_occurs_t occurs = 0;
  int32_t globalness = 0;
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  // False for a local creation, true for each of the received forms; it decides whether
  // creation_fstat is given the received owner or a null pointer.
  bool has_received = false;
};

// Brings the three received forms into one Creation, so that the rest of the creation need not
// know which one arrived. c.name points into the frame's payload and is not copied, so c must not
// be used after the frame is gone.
tbs_status_t brtype_w_from_entry(Frame &f, const vob_oplog_ent_t *entry, Creation &c) {
  // The middle number of each row agrees with the feature level from which brtype_w_log_creation
  // writes that form. The 3 passed to replay below is the length of this array and changes with
  // it.
  static constexpr vob::logw::Kind kKinds[] = {{kMk142, 2, "v4 branch type create"},
                                    {kMk82, 1, "v3 branch type create"},
                                    {kMk9, 0, nullptr}};
  // The new type's master is the entry's replica: an entry that names none is refused before
  // the sequence rule would look for its row.
  if (vob::is_null(entry->replica_oid))
    return f.failed(vob::logw::unexpected(kWrites.module, __LINE__), __LINE__);
  tbs_status_t st = f.replay(entry, kKinds, 3, __LINE__);
  if (st != 0) return st;
  const vob_oplog_data_t &p = f.payload();
  switch (p.op) {
    case kMk142:
      c.oid = p.u.mkbrtype.brtype_oid;
      c.name = p.u.mkbrtype.name_p;
      c.occurs = p.u.mkbrtype.occurs;
      c.globalness = int32_t(p.u.mkbrtype.globalness);
      c.received = p.u.mkbrtype.obj_fstat;
      c.has_received = true;
      break;
    case kMk82:
      c.oid = p.u.mkbrtype_v3.brtype_oid;
      c.name = p.u.mkbrtype_v3.name_p;
      c.occurs = p.u.mkbrtype_v3.occurs;
      c.globalness = int32_t(p.u.mkbrtype_v3.globalness);
      // This form carries the owner in an older layout, which is converted to the database layout
      // the creation works with.
      tbs_fstat_cvt_to_db(&p.u.mkbrtype_v3.obj_fstat, 1, &c.received);
      c.has_received = true;
      break;
    // Only the three ops in kKinds are offered to replay, so this case stands for kMk9. That form
    // has neither globalness nor owner: the type becomes ordinary and legacy_owner works out the
    // owner.
    default:
      c.oid = p.u.mkbrtype_v2.brtype_oid;
      c.name = p.u.mkbrtype_v2.name_p;
      c.occurs = p.u.mkbrtype_v2.occurs;
      c.globalness = 0;
      if ((st = legacy_owner(f, &c.received, __LINE__)) != 0) return st;
      c.has_received = true;
      break;
  }
  if (c.name == nullptr) return f.failed(vob::logw::invalid(f.routine(), kWrites.module, __LINE__), __LINE__);
  return f.creation_master(&c.master, __LINE__);
}

// The creation entry in the newest form the feature level allows.
tbs_status_t brtype_w_log_creation(Frame &f, const Creation &c, const tbs_fstat_db_t &fstat,
                          tbs_dbid_t event) {
  vobh_t v = f.vobh();
  // A replayed creation passes no data of its own to the log, so the form is not chosen again from
  // this VOB's feature level.
  if (f.replaying()) return f.log(nullptr, event, __LINE__);
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(v, &replicated), __LINE__); st != 0) return st;
  // Without replication there is no entry to write, and the creation still succeeds.
  if (!replicated) return 0;
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__); st != 0) return st;
  vob_oplog_data_t d{};
  tbs_status_t st = 0;
  // Level 3 takes the first branch, level 1 the second and level 0 the last. Each op must be
  // paired with its own union member, because brtype_w_from_entry picks the member to read from
  // the op.
  if (level >= 2) {
    d.op = kMk142;
    d.u.mkbrtype.brtype_oid = c.oid;
    d.u.mkbrtype.name_p = const_cast<char *>(c.name);
    d.u.mkbrtype.occurs = c.occurs;
    d.u.mkbrtype.globalness = decltype(d.u.mkbrtype.globalness)(c.globalness);
    st = f.check(oplog_set_fstat_db(v, &fstat, 1, &d.u.mkbrtype.obj_fstat), __LINE__);
  } else if (level >= 1) {
    d.op = kMk82;
    d.u.mkbrtype_v3.brtype_oid = c.oid;
    d.u.mkbrtype_v3.name_p = const_cast<char *>(c.name);
    d.u.mkbrtype_v3.occurs = c.occurs;
    d.u.mkbrtype_v3.globalness = decltype(d.u.mkbrtype_v3.globalness)(c.globalness);
    st = f.check(oplog_set_fstat(v, &fstat, 1, &d.u.mkbrtype_v3.obj_fstat), __LINE__);
  } else {
    // No owner or globalness is stored in this form. Nothing is lost for globalness:
    // check_global_level has refused a nonzero value below level 1.
    d.op = kMk9;
    d.u.mkbrtype_v2.brtype_oid = c.oid;
    d.u.mkbrtype_v2.name_p = const_cast<char *>(c.name);
    d.u.mkbrtype_v2.occurs = c.occurs;
  }
  if (st != 0) return st;
  return f.append(&d, event, __LINE__);
}

}  // namespace

extern "C" {

// Collects the values from the arguments or the entry, checks rights and name, creates the object,
// sets its type data and flag, writes the log entry and ends the frame. All of it runs in one
// frame, and f.end is reached only when each step before it has succeeded.
tbs_status_t brtype_create_loggable(vobh_t v, const char *name, vob_occurs_t occurs,
                                    int32_t globalness, int, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int loggable,
                                    tbs_dbid_t *brtype) {
  static constexpr const char kName[] = "brtype_create_loggable";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (brtype != nullptr) *brtype = 0;
  if (!vob::check_handle(v, kWrites.module, __LINE__)) return TBS_ST_ERROR;
  // A null name is accepted only together with an entry, which brings its own name.
  if (brtype == nullptr || (entry == nullptr && name == nullptr))
    return vob::objr::invalid(kWrites, kName, __LINE__);
  Frame f(v, vob::brtype::kSubsystem, kName, kWrites.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Declared after the frame and so destroyed before it: an event record owned here is released
  // while the frame still exists.
  Event ev(v);
  Creation c;
  if (entry != nullptr) {
    if ((st = brtype_w_from_entry(f, entry, c)) != 0) return st;
    if ((st = ev.use(f.event())) != 0) return f.failed(st, __LINE__);
  } else {
    c.name = name;
    c.occurs = occurs;
    c.globalness = globalness;
    // Only a local request is held to the feature level here; a received entry takes the other
    // branch and does not pass this check.
    if ((st = check_global_level(f, globalness != 0, "create global branch type", __LINE__)) != 0)
      return st;
    // A local creation gets a fresh oid and the local replica as master. A replayed one keeps the
    // oid from the entry, so that later entries naming that oid find the same type.
    if ((st = f.check(ob_gen_oid(v, &c.oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&c.master, __LINE__)) != 0) return st;
    if ((st = ev.use(event)) != 0) return f.failed(st, __LINE__);
  }
  // From here on 2 counts as ordinary. The order matters: a local request with 2 at level 0 has
  // already been refused above, while at level 1 it goes on as 0, gets no flag and is logged as 0.
  if (c.globalness == 2) c.globalness = 0;
  if ((st = f.check(acc_check_mktype(v, kMtypeBrtype, 0), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_globalness(kBrtypeWOpMktype, v, 0, c.globalness), __LINE__)) != 0)
    return st;
  char stored[kBrtypeWNameSize] = {};
  // The checked name lands in stored, which is what the object is created with. The entry's
  // replica is passed only during a replay; a local creation passes 0.
  st = utl_check_obj_name(v, kMtypeBrtype, c.name, f.replaying() ? f.entry_replica() : 0, 0,
                          UTL_CHECK_NAME_CHARS, sizeof stored, stored);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  tbs_fstat_db_t fstat{};
  st = vob::type::creation_fstat(f, c.has_received ? &c.received : nullptr, &fstat);
  if (st != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  st = obj_create_with_oid(v, &c.oid, stored, kMtypeBrtype, 0, c.master, ev.get(), &fstat, &made,
                           &created);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  // db_type_set_info returns a database status and so goes through check_db, where the map and
  // object calls use check.
  if ((st = f.check_db(db_type_set_info(f.dbh(), uint32_t(made), c.occurs, 0, ""), __LINE__)) !=
      0)
    return st;
  if (c.globalness == 1 &&
      (st = f.check(obj_set_flag(v, made, kBrtypeWFlagGlobal, 1), __LINE__)) != 0)
    return st;
  // With loggable 0 the type is created without any log entry.
  if (loggable && (st = brtype_w_log_creation(f, c, fstat, created)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  *brtype = made;
  return 0;
}

tbs_status_t brtype_create(vobh_t v, const char *name, vob_occurs_t occurs, int32_t globalness,
                           int ignored, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, tbs_dbid_t *brtype) {
  return brtype_create_loggable(v, name, occurs, globalness, ignored, event, entry, 1, brtype);
}

// Changes occurs and globalness of a type, records a modify event and logs the change. With an
// entry, the type, occurs and globalness arguments are replaced by what the entry holds;
// remote_rule is still passed to the access check.
tbs_status_t brtype_redefine(vobh_t v, tbs_dbid_t brtype, vob_occurs_t occurs,
                             int32_t globalness, const vob_event_info_t *event,
                             const vob_oplog_ent_t *entry, int remote_rule) {
  static constexpr const char kName[] = "brtype_redefine";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (!vob::check_handle(v, kWrites.module, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, vob::brtype::kSubsystem, kName, kWrites.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Event ev(v);
  tbs_dbid_t type = brtype;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kMod88, 1, "v3 modify branch type"},
                                                 {kMod12, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    const tbs_oid_t &oid = p.op == kMod88 ? p.u.modbrtype.brtype_oid : p.u.modbrtype_v2.brtype_oid;
    if ((st = f.dbid_of(oid, &type, __LINE__)) != 0) return st;
    occurs = p.op == kMod88 ? p.u.modbrtype.occurs : p.u.modbrtype_v2.occurs;
    // The older form has no globalness, so it is replayed as 0 and not as 3: type_mod_globalness
    // below is then called with 0.
    globalness = p.op == kMod88 ? int32_t(p.u.modbrtype.globalness) : 0;
    if ((st = ev.use(f.event())) != 0) return f.failed(st, __LINE__);
  } else {
    if ((st = br::validate(v, kWrites, kName, brtype)) != 0) return f.failed(st, __LINE__);
    // 0 and 3 pass at any level; 1 or 2, for example, needs feature level 1.
    if ((st = check_global_level(f, globalness != 0 && globalness != 3,
                                 "modify global branch type", __LINE__)) != 0)
      return st;
    if ((st = ev.use(event)) != 0) return f.failed(st, __LINE__);
  }
  if ((st = f.check(acc_check_modify_type(kBrtypeWOpModtype, v, type, 0, remote_rule), __LINE__)) !=
      0)
    return st;
  vob_occurs_t current = 0;
  if ((st = f.check(type_get_occurs(v, type, &current), __LINE__)) != 0) return st;
  // Only the step from 2 to 1 is the stricter one that existing branches can forbid. Going from 1
  // to 2, or keeping the value, skips the search for branches.
  if (current == 2 && occurs == 1) {
    int exist = 0;
    if ((st = f.check(brtype_branches_exist(v, type, &exist), __LINE__)) != 0) return st;
    if (exist) return brtype_w_refuse(f, br::kMsgStricter, nullptr, __LINE__);
  }
  if ((st = f.check_db(db_type_set_info(f.dbh(), uint32_t(type), occurs, 0, ""), __LINE__)) != 0)
    return st;
  // 3 keeps the present globalness, so the call is left out altogether.
  if (globalness != 3 &&
      (st = f.check(type_mod_globalness(v, type, globalness, ev.get()), __LINE__)) != 0)
    return st;
  char text[kBrtypeWCommentSize] = {};
  // During a replay the text stays empty, and the event is added without the local "Changed
  // definition" wording.
  if (!f.replaying()) (void)imsg_snprintf(text, sizeof text, br::table(), br::kMsgChanged);
  tbs_dbid_t changed = 0;
  st = obj_add_event_com(v, type, kBrtypeWEvModify, kBrtypeWOpModtype, 0, ev.get(), text,
                         kMergeAfter, &changed);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      int32_t level = 0;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      tbs_oid_t oid = TBS_OID_NULL;
      // The entry names the type by oid, which the replay turns back into a dbid with dbid_of.
      if ((st = f.oid_of(type, &oid, __LINE__)) != 0) return st;
      vob_oplog_data_t d{};
      // At level 0 the entry carries occurs alone. A local globalness can then only be 0 or 3,
      // since check_global_level refused the others.
      if (level >= 1) {
        d.op = kMod88;
        d.u.modbrtype.brtype_oid = oid;
        d.u.modbrtype.occurs = occurs;
        d.u.modbrtype.globalness = decltype(d.u.modbrtype.globalness)(globalness);
      } else {
        d.op = kMod12;
        d.u.modbrtype_v2.brtype_oid = oid;
        d.u.modbrtype_v2.occurs = occurs;
      }
      if ((st = f.append(&d, changed, __LINE__)) != 0) return st;
    }
  } else if ((st = f.log(nullptr, changed, __LINE__)) != 0) {
    return st;
  }
  return f.end(__LINE__);
}

// Works in separate steps, not in one transaction: a received entry is checked in a first frame
// that ends at once, the branches are then deleted, and a last frame writes the summary entry if
// log_all asks for it. A failure midway leaves the branches already deleted gone. log_each is
// handed on to branch_delete for the single branches.
tbs_status_t brtype_delete_branches(vobh_t v, tbs_dbid_t brtype, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int log_each, int log_all) {
  static constexpr const char kName[] = "brtype_delete_branches";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (!vob::check_handle(v, kWrites.module, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, vob::brtype::kSubsystem, kName, kWrites.module);
  Event ev(v);
  tbs_dbid_t type = brtype;
  tbs_status_t st = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kRmall11, 0, nullptr}};
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmall_of_brtype_v2.type_oid, &type, __LINE__)) != 0)
      return st;
    if ((st = ev.use(f.event())) != 0) return f.failed(st, __LINE__);
    // The frame has to end before the loop, because each branch is deleted in a transaction of its
    // own.
    if ((st = f.end(__LINE__)) != 0) return st;
  } else {
    // A local call opens no transaction yet; the first f.start on this path is the one before the
    // summary entry.
    if ((st = br::validate(v, kWrites, kName, brtype)) != 0) return f.failed(st, __LINE__);
    if ((st = ev.use(event)) != 0) return f.failed(st, __LINE__);
  }
  // Each branch goes in a transaction of its own; one deleted takes the branches below it,
  // which the same batch may still name.
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t batch[kBranchBatch] = {};
    int32_t n = 0;
    st = brtype_next_objs(v, type, 0, &cursor, kBranchBatch, batch, &n);
    // A null cursor marks the end of the scan, as in brtype_branches_exist, and the batch is not
    // looked at.
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      // Without this test a branch that went away with its parent earlier in the batch would be
      // handed to branch_delete again.
      int exists = 0;
      st = obj_exists(v, batch[i], &exists);
      if (st == 0 && exists) st = branch_delete(v, batch[i], ev.get(), log_each);
    }
  } while (st == 0);
  // A failed deletion leaves the loop with the cursor still open, so it is closed before the
  // status is reported.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if (st != 0) return f.failed(st, __LINE__);
  if (!log_all) return 0;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (!replicated) return 0;
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  // The sequence was checked in the first frame, which ended before the branches were deleted, so
  // it is checked again in this new transaction before anything is logged.
  if (f.replaying() && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    d.op = kRmall11;
    if ((st = f.oid_of(type, &d.u.rmall_of_brtype_v2.type_oid, __LINE__)) != 0) return st;
  }
  if ((st = f.append(&d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Deletes the type, after its branches when remove_all is set. Without remove_all it runs in one
// frame. With it, the frame is ended, brtype_delete_branches does its own transactions and the
// frame is started again, so what was checked before the gap may no longer hold after it.
tbs_status_t brtype_delete(vobh_t v, tbs_dbid_t brtype, int remove_all,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           int remote_rule) {
  static constexpr const char kName[] = "brtype_delete";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (!vob::check_handle(v, kWrites.module, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, vob::brtype::kSubsystem, kName, kWrites.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Event ev(v);
  tbs_dbid_t type = brtype;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kRm10, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmbrtype.type_oid, &type, __LINE__)) != 0) return st;
    if ((st = ev.use(f.event())) != 0) return f.failed(st, __LINE__);
    // A replay removes whatever branches of the type exist here, whatever the caller passed. It
    // thereby also avoids the refusal below for a replicated VOB.
    remove_all = 1;
  } else {
    if ((st = br::validate(v, kWrites, kName, brtype)) != 0) return f.failed(st, __LINE__);
    if ((st = ev.use(event)) != 0) return f.failed(st, __LINE__);
  }
  // The name is read now because the refusals and the event text need it, and the event text is
  // made after the object has been deleted.
  char name[kBrtypeWNameSize] = {};
  if ((st = f.check(map_obj_get_name(v, type, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kBrtypeWOpRmtype, v, type, 0, remote_rule), __LINE__)) !=
      0)
    return st;
  // Run at one of two places: before the branches are removed with remove_all, otherwise after the
  // search for branches. In the second case a type with both branches and a trigger reference is
  // refused for its branches.
  auto referenced = [&]() -> tbs_status_t {
    int refd = 0;
    if (tbs_status_t s = f.check(type_refd_by_trtype(v, type, &refd), __LINE__); s != 0)
      return s;
    return refd ? brtype_w_refuse(f, br::kMsgTriggerRefs, name, __LINE__) : 0;
  };
  // With remove-all a trigger type's reference refuses the deletion before any branch is
  // removed: the removal commits batch by batch and could not be undone.
  if (remove_all && (st = referenced()) != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (remove_all) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    const int log_each = f.replaying() ? 0 : 1;
    // A local removal at level 0 logs each branch and also the summary entry (1 and 1), at level 1
    // or above only the branches (1 and 0). A replay logs neither (0 and 0).
    const int log_all = level < 1 && !f.replaying() ? 1 : 0;
    if ((st = f.end(__LINE__)) != 0) return st;
    // The null entry makes this a plain call on the dbid already resolved, even during a replay;
    // the event record is passed on so the branch deletions use the same one.
    if ((st = brtype_delete_branches(v, type, ev.get(), nullptr, log_each, log_all)) != 0)
      return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    // The frame was ended for the removal of the branches, so a replay has to check its place in
    // the sequence again before it goes on.
    if (f.replaying() && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  } else if (replicated) {
    // A replicated VOB refuses a deletion without remove_all outright, even when the type has no
    // branches.
    return brtype_w_refuse(f, br::kMsgRmallReplicated, nullptr, __LINE__);
  }
  int exist = 0;
  // Needed after a removal too: a branch could have been created between the transactions, and
  // deleting the type would leave that branch without its type.
  if ((st = f.check(brtype_branches_exist(v, type, &exist), __LINE__)) != 0) return st;
  if (exist) return brtype_w_refuse(f, br::kMsgBranchesExist, name, __LINE__);
  if (!remove_all && (st = referenced()) != 0) return st;
  vob_oplog_data_t d{};
  // The oid has to be looked up before obj_delete, while the type still exists. A replay leaves d
  // empty because it passes a null pointer to the log below.
  if (replicated && !f.replaying()) {
    d.op = kRm10;
    if ((st = f.oid_of(type, &d.u.rmbrtype.type_oid, __LINE__)) != 0) return st;
  }
  if ((st = f.check(obj_delete(v, type, ev.get()), __LINE__)) != 0) return st;
  // The type can no longer carry an event, so its destruction is recorded on the VOB object, with
  // the name in the text.
  tbs_dbid_t vob_object = 0;
  if ((st = f.check(map_get_wk_obj(v, kBrtypeWWkVob, &vob_object), __LINE__)) != 0) return st;
  char text[kBrtypeWCommentSize] = {};
  if (!f.replaying()) (void)imsg_snprintf(text, sizeof text, br::table(), br::kMsgDestroyed, name);
  tbs_dbid_t destroyed = 0;
  st = obj_add_event_com(v, vob_object, kBrtypeWEvDestroySub, kBrtypeWOpRmtype, 0, ev.get(), text,
                         kMergeAfter, &destroyed);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  if ((st = f.log(f.replaying() ? nullptr : &d, destroyed, __LINE__)) != 0) return st;
  // The frame is handed to finish_delete in place of a plain f.end.
  return vob::type::finish_delete(f);
}

// Creates the type "main" and registers it as a well-known object, both inside one outer frame, so
// the two steps end together.
tbs_status_t brtype_define_default(vobh_t v, int32_t current, int32_t level,
                                   const vob_event_info_t *event) {
  static constexpr const char kName[] = "brtype_define_default";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (!vob::check_handle(v, kWrites.module, __LINE__)) return TBS_ST_ERROR;
  // Acts only on the step from a negative current level to 0 or above. From -1 to 0 it creates the
  // type; from 0 to 1 it returns 0 and does nothing.
  if (!(current < 0 && level >= 0)) return 0;
  Frame f(v, vob::brtype::kSubsystem, kName, kWrites.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Event ev(v);
  if ((st = ev.use(event)) != 0) return f.failed(st, __LINE__);
  char comment[kBrtypeWCommentSize] = {};
  (void)imsg_snprintf(comment, sizeof comment, br::table(), br::kMsgMainComment);
  // The copy lets the comment be replaced without touching the caller's record. It is shallow: the
  // other pointers still belong to ev, and the comment buffer must last until the creation below
  // returns.
  vob_event_info_t copy = *ev.get();
  copy.comment = comment;
  tbs_dbid_t main = 0;
  // Creates with occurs 1, globalness 0, no entry and logging on. As globalness is 0, the feature
  // level check is skipped and this works at level 0.
  if ((st = f.check(brtype_create_loggable(v, "main", 1, 0, 0, &copy, nullptr, 1, &main),
                    __LINE__)) != 0)
    return st;
  // Follows the creation because it needs the new dbid; map_get_wk_obj looks up well-known objects
  // by such a number.
  if ((st = f.check(ob_set_wk_obj(v, kWkMain, main, 0, nullptr), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
