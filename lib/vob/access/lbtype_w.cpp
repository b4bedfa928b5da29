// Label types, the writes: creating, redefining and deleting a label type, removing all its
// labels, and the predefined label types a VOB gets when it is made or its feature level
// rises.  Each is one logged write (obj_logw_priv.h) that takes its arguments from a received
// entry in replay; removing all labels commits batch by batch.
#include <cstring>

#include "event_arg.h"
#include "lbtype_priv.h"
#include "ks/credutl.h"
#include "obj_logw_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Frame;
namespace lb = vob::lbtype;

// Creation, redefinition and deletion share one pattern: a frame opens a write transaction, the
// arguments come from the caller or, in replay, from a received entry, checks run, the type
// changes with an event, and a replicated VOB gets a log entry. The form of a creation or
// redefinition entry follows the feature level. Deletion with remove-all ends its transaction,
// lets the labels go in separately committed batches, then starts again to delete the type. The
// predefined types pass through ordinary creation inside one outer frame.
constexpr const char *kLbtypeWSubsystem = lb::kLbtypeW.subsystem;
constexpr const char *kLbtypeWModule = lb::kLbtypeW.module;
constexpr int kLbtypeWVobLevelTooLow = 81;
constexpr vob_wkobj_t kLbtypeWWkVobObject = 1;
constexpr vob_wkobj_t kLbtypeWWkLatest = 9;
constexpr vob_wkobj_t kLbtypeWWkCheckedout = 10;
constexpr vob_wkobj_t kLbtypeWWkBackstop = 75;
constexpr vob_evkind_t kLbtypeWEvDestroySub = 2;
constexpr vob_evkind_t kLbtypeWEvModify = 6;
constexpr vob_op_t kLbtypeWOpMktype = 5;
constexpr vob_op_t kLbtypeWOpRmtype = 6;
constexpr vob_op_t kLbtypeWOpModtype = 35;
constexpr int kLbtypeWCommentPrepend = 2;
constexpr uint32_t kLbtypeWFlagGlobal = 0x4000;
constexpr int32_t kLbtypeWBatch = 32;
constexpr size_t kLbtypeWNameSize = 256;

// Creation writes 21 at feature level 0, 85 at level 1 and 145 from level 2; redefinition writes
// 24 at level 0 and 90 from level 1. Replay accepts every one of these forms, so an old number
// must stay readable after the level has risen.
constexpr vob_oplog_op_t kMk21 = 21, kMk85 = 85, kMk145 = 145;
constexpr vob_oplog_op_t kMod24 = 24, kMod90 = 90;
constexpr vob_oplog_op_t kRm22 = 22, kRmall23 = 23;

// Prints the module's message, then fails the frame and returns that status, so a caller can
// refuse a request in one return statement. The argument is passed on only when the text takes a
// name.
tbs_status_t lbtype_w_error(Frame &f, int index, int line, const char *arg = nullptr) {
  if (arg != nullptr)
    imsg_print(IMSG_KIND_ERROR, lb::table(), index, arg);
  else
    imsg_print(IMSG_KIND_ERROR, lb::table(), index);
  return f.failed(TBS_ST_ERROR, line);
}

// The feature-level rule of a request outside replay: `label` needs level 1.
tbs_status_t lbtype_w_need_level_1(Frame &f, const char *label, int32_t *level, int line) {
  // The level is handed back through the pointer as well as tested, and a failure to read it is
  // returned as it is, without the message about the level.
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), level), line); st != 0) return st;
  if (*level >= 1) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kLbtypeWVobLevelTooLow, label, 1);
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// The debug validation inside the frame's transaction.
tbs_status_t lbtype_w_validate(Frame &f, const char *routine, tbs_dbid_t lbtype) {
  if (!imsg_trace_wanted(kLbtypeWSubsystem, 1)) return 0;
  // The read has its own start and finish within the frame. Its failure must also go through
  // f.failed, so that the frame knows of it before the caller returns.
  vob::objr::Read r(f.vobh(), routine, lb::kLbtypeW);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st == 0) st = lb::debug_validate(f.vobh(), r, routine, lbtype, lb::kLbtypeW);
  if (st == 0) st = r.finish(__LINE__);
  return st != 0 ? f.failed(st, __LINE__) : 0;
}

// A replayed creation's owner and group as the entry gives them (before the preservation
// rule of the local replica): the database form of 145, the numeric form of 85 converted,
// and for 21 the nobody SIDs, or the event's user and group when both replicas preserve
// identities.
tbs_status_t lbtype_w_entry_fstat(Frame &f, tbs_fstat_db_t *fs) {
  const vob_oplog_data_t &p = f.payload();
  *fs = tbs_fstat_db_t{};
  // The op tells which member of the payload union is filled, so it has to be tested before an
  // owner is read from it.
  if (p.op == kMk145) {
    *fs = p.u.mklbtype.obj_fstat;
    return 0;
  }
  if (p.op == kMk85) {
    tbs_fstat_cvt_to_db(&p.u.mklbtype_v3.obj_fstat, 1, fs);
    return 0;
  }
  return vob::type::legacy_entry_owner(f, fs);
}

// The entry of a new label type in the form of the feature level.
tbs_status_t lbtype_w_log_creation(Frame &f, const tbs_oid_t &oid, const char *name,
                                   vob_occurs_t occurs, vob_master_kind_t kind, int32_t globalness,
                                   const tbs_fstat_db_t &fs, tbs_dbid_t event) {
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__); st != 0)
    return st;
  vob_oplog_data_t d{};
  // Generic because the three creation payloads are different structs that share these four field
  // names. Globalness is set outside it, since the form for 21 is written without one.
  auto fill = [&](auto &p) {
    p.lbtype_oid = oid;
    p.name_p = const_cast<char *>(name);
    p.occurs = occurs;
    p.master_kind = kind;
  };
  tbs_status_t st = 0;
  // Level 3 gives a 145 entry with the owner in database form, level 1 an 85 entry with the
  // numeric form, and level 0 a 21 entry with neither owner nor globalness. That is why replay of
  // a 21 entry has to work out the owner by another rule.
  if (level >= 2) {
    d.op = kMk145;
    fill(d.u.mklbtype);
    d.u.mklbtype.globalness = globalness;
    st = oplog_set_fstat_db(f.vobh(), &fs, 1, &d.u.mklbtype.obj_fstat);
  } else if (level == 1) {
    d.op = kMk85;
    fill(d.u.mklbtype_v3);
    d.u.mklbtype_v3.globalness = globalness;
    st = oplog_set_fstat(f.vobh(), &fs, 1, &d.u.mklbtype_v3.obj_fstat);
  } else {
    d.op = kMk21;
    fill(d.u.mklbtype_v2);
  }
  // Covers the owner conversion of the two newer forms; for 21 the status is still 0 here.
  if ((st = f.check(st, __LINE__)) != 0) return st;
  return f.append(&d, event, __LINE__);
}

// A write transaction of one batch of label removals.
tbs_status_t lbtype_w_drop_batch(vobh_t v, tbs_dbid_t lbtype, const tbs_dbid_t *versions, int32_t n,
                        const vob_event_info_t *event, int log_each) {
  vob::logw::Trans t(v, kLbtypeWSubsystem, "lbtype_delete_labels", kLbtypeWModule);
  if (tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__); st != 0) return st;
  // The first version that fails returns before t.end, so this batch does not reach its commit,
  // while batches ended by earlier calls stay done.
  for (int32_t i = 0; i < n; ++i)
    if (tbs_status_t st = t.check(ver_drop_label(v, versions[i], lbtype, event, nullptr, log_each),
                                  __LINE__);
        st != 0)
      return st;
  return t.end(__LINE__);
}

}  // namespace

extern "C" {

// Takes its values from the entry when there is one, otherwise from the caller, and then follows
// one path for both: access checks, name check, object, type info, master kind, global flag, log.
// The unnamed int is ignored. The loggable argument matters only outside replay, and lbtype
// receives the new id only after the transaction has ended well.
tbs_status_t lbtype_create_loggable(vobh_t v, const char *name, vob_occurs_t occurs,
                                    int32_t globalness, int, vob_master_kind_t master_kind,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int loggable, tbs_dbid_t *lbtype) {
  static const char kName[] = "lbtype_create";
  vob::trace_called(kLbtypeWSubsystem, kName);
  if (lbtype != nullptr) *lbtype = 0;
  if (!vob::check_handle(v, kLbtypeWModule, __LINE__)) return TBS_ST_ERROR;
  if (lbtype == nullptr || (entry == nullptr && name == nullptr))
    return vob::logw::invalid(kName, kLbtypeWModule, __LINE__);
  vob::EventArg given_event(v);
  Frame f(v, kLbtypeWSubsystem, kName, kLbtypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t given{};
  const tbs_fstat_db_t *from_entry = nullptr;
  if (entry != nullptr) {
    // The middle numbers match the feature levels from which lbtype_w_log_creation writes each
    // form: 145 from 2, 85 at 1 and 21 at 0.
    static constexpr vob::logw::Kind kKinds[] = {
        {kMk145, 2, "v4 mklbtype"}, {kMk85, 1, "v3 mklbtype"}, {kMk21, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 3, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    // In replay the entry's oid, name, occurs and master kind replace whatever the caller passed,
    // so the type has the same oid here as in the entry.
    auto take = [&](const auto &r) {
      oid = r.lbtype_oid;
      name = r.name_p;
      occurs = r.occurs;
      master_kind = r.master_kind;
    };
    // Cleared first because a 21 entry has no such field; otherwise the caller's value would slip
    // into the replayed type.
    globalness = 0;
    if (p.op == kMk145) {
      take(p.u.mklbtype);
      globalness = p.u.mklbtype.globalness;
    } else if (p.op == kMk85) {
      take(p.u.mklbtype_v3);
      globalness = p.u.mklbtype_v3.globalness;
    } else {
      take(p.u.mklbtype_v2);
    }
    // The argument check at the top lets a null name through when an entry is given, so the name
    // taken from the entry has to be tested here.
    if (name == nullptr)
      return f.failed(vob::logw::invalid(kName, kLbtypeWModule, __LINE__), __LINE__);
    event = f.event();
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    if ((st = lbtype_w_entry_fstat(f, &given)) != 0) return st;
    from_entry = &given;
  } else {
    int32_t level = 0;
    // Tested on the value as given, before 2 is turned into 0 further down: a request with
    // globalness 2 at level 0 is therefore refused, while one with 0 does not read the level at
    // all.
    if (globalness != 0 &&
        (st = lbtype_w_need_level_1(f, "create global label type", &level, __LINE__)))
      return st;
    if ((st = f.check(given_event.resolve(&event), __LINE__)) != 0) return st;
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  if (master == 0) return f.failed(vob::logw::unexpected(kLbtypeWModule, __LINE__), __LINE__);
  // Creation makes ordinary or global types; local copies come from copying a global type.
  if (globalness == 2) globalness = 0;
  if ((st = f.check(acc_check_mktype(v, lb::kMtypeLbtype, 0), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_globalness(kLbtypeWOpMktype, v, 0, globalness), __LINE__)) != 0)
    return st;
  char checked[kLbtypeWNameSize] = "";
  // A replayed name is checked against the entry's replica and without UTL_CHECK_NAME_CHARS; a
  // name given by a caller is checked with that flag and replica 0. Either way the object is
  // created under the name returned in checked.
  st = entry != nullptr
           ? utl_check_obj_name(v, lb::kMtypeLbtype, name, f.entry_replica(), 0, 0,
                                sizeof checked, checked)
           : utl_check_obj_name(v, lb::kMtypeLbtype, name, 0, 0, UTL_CHECK_NAME_CHARS,
                                sizeof checked, checked);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  tbs_fstat_db_t fs{};
  if ((st = vob::type::creation_fstat(f, from_entry, &fs)) != 0) return st;
  tbs_dbid_t made = 0, create_event = 0;
  // The object has to come first, since the type info, master kind and global flag that follow are
  // set on the id it returns. Its creation event is kept for the log entry.
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, lb::kMtypeLbtype, 0, master, event, &fs,
                                        &made, &create_event),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check_db(db_type_set_info(f.dbh(), made, occurs, 0, const_cast<char *>("")),
                       __LINE__)) != 0)
    return st;
  if ((st = f.check(type_set_master_kind(v, made, master_kind), __LINE__)) != 0) return st;
  if (globalness == 1 &&
      (st = f.check(obj_set_flag(v, made, kLbtypeWFlagGlobal, 1), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // Replay appends with no payload of its own and does so whatever loggable says. A local creation
  // builds a new entry, and with loggable 0 it leaves none.
  if (replicated && entry != nullptr) {
    if ((st = f.append(nullptr, create_event, __LINE__)) != 0) return st;
  } else if (replicated && loggable) {
    if ((st = lbtype_w_log_creation(f, oid, name, occurs, master_kind, globalness, fs,
                                    create_event)) != 0)
      return st;
  }
  if ((st = f.end(__LINE__)) != 0) return st;
  *lbtype = made;
  return 0;
}

tbs_status_t lbtype_create(vobh_t v, const char *name, vob_occurs_t occurs, int32_t globalness,
                           int ignored, vob_master_kind_t master_kind,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *lbtype) {
  // The fixed 1 makes the creation loggable, so in a replicated VOB it produces an entry.
  return lbtype_create_loggable(v, name, occurs, globalness, ignored, master_kind, event, entry,
                                1, lbtype);
}

// Applies the new occurs, master kind and globalness to an existing type, once the rules that
// depend on its present state have passed. In replay the entry supplies the type and all three
// values. Globalness 3 leaves that property as it is, and the others are written even when they
// equal the present ones.
tbs_status_t lbtype_redefine(vobh_t v, tbs_dbid_t lbtype, vob_occurs_t occurs,
                             int32_t globalness, vob_master_kind_t master_kind,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                             int remote_rule) {
  static const char kName[] = "lbtype_redefine";
  vob::trace_called(kLbtypeWSubsystem, kName);
  if (!vob::check_handle(v, kLbtypeWModule, __LINE__)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  Frame f(v, kLbtypeWSubsystem, kName, kLbtypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kMod90, 1, "v3 modlbtype"}, {kMod24, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    // Each field is chosen by op because the two forms are different union members. The older one
    // has no globalness, so a 24 entry is replayed with 0.
    const tbs_oid_t &oid = p.op == kMod90 ? p.u.modlbtype.lbtype_oid : p.u.modlbtype_v2.lbtype_oid;
    if ((st = f.dbid_of(oid, &lbtype, __LINE__)) != 0) return st;
    occurs = p.op == kMod90 ? p.u.modlbtype.occurs : p.u.modlbtype_v2.occurs;
    master_kind = p.op == kMod90 ? p.u.modlbtype.master_kind : p.u.modlbtype_v2.master_kind;
    globalness = p.op == kMod90 ? p.u.modlbtype.globalness : 0;
    event = f.event();
  } else {
    if (lbtype == 0) return f.failed(vob::logw::invalid(kName, kLbtypeWModule, __LINE__), __LINE__);
    if ((st = f.check(given_event.resolve(&event), __LINE__)) != 0) return st;
    int32_t level = 0;
    // Values 0 and 3 pass at level 0; 1 and 2 need level 1.
    if ((globalness == 1 || globalness == 2) &&
        (st = lbtype_w_need_level_1(f, "modify global label type", &level, __LINE__)) != 0)
      return st;
  }
  if ((st = lbtype_w_validate(f, kName, lbtype)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kLbtypeWOpModtype, v, lbtype, 0, remote_rule),
                    __LINE__)) != 0)
    return st;
  vob_occurs_t current = 0;
  if ((st = f.check(type_get_occurs(v, lbtype, &current), __LINE__)) != 0) return st;
  // Going from 2 to 1 is the one change that existing labels can break, so the search for labels
  // is made for it alone. A change from 1 to 2 skips it.
  if (current == 2 && occurs == 1) {
    int exist = 0;
    if ((st = f.check(lbtype_labels_exist(v, lbtype, &exist), __LINE__)) != 0) return st;
    if (exist) return lbtype_w_error(f, lb::kStricter, __LINE__);
  }
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // Reads the kind the type has now, so this must stay ahead of type_set_master_kind: a call that
  // changes occurs and moves the kind away from 1 at the same time is still refused.
  if (replicated && occurs != current) {
    vob_master_kind_t kind = 0;
    if ((st = f.check(type_get_master_kind(v, lbtype, &kind), __LINE__)) != 0) return st;
    if (kind == 1) return lbtype_w_error(f, lb::kSharedConstraint, __LINE__);
  }
  if ((st = f.check_db(db_type_set_info(f.dbh(), lbtype, occurs, 0, const_cast<char *>("")),
                       __LINE__)) != 0)
    return st;
  if ((st = f.check(type_set_master_kind(v, lbtype, master_kind), __LINE__)) != 0) return st;
  if (globalness != 3 &&
      (st = f.check(type_mod_globalness(v, lbtype, globalness, event), __LINE__)) != 0)
    return st;
  char text[kLbtypeWNameSize] = "";
  // In replay the text stays empty, so this call adds no wording of its own to the comment of the
  // received event.
  if (entry == nullptr) (void)imsg_sprintf(text, lb::table(), lb::kChangedDefinition);
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, lbtype, kLbtypeWEvModify, kLbtypeWOpModtype, 0, event,
                                      text, kLbtypeWCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if (replicated) {
    if (entry != nullptr) {
      st = f.append(nullptr, ev, __LINE__);
    } else {
      tbs_oid_t oid{};
      int32_t level = 0;
      // The entry names the type by oid because a dbid belongs to one database; replay turns the
      // oid back into its own dbid with dbid_of.
      if ((st = f.oid_of(lbtype, &oid, __LINE__)) != 0) return st;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      vob_oplog_data_t d{};
      // The 24 form has no room for globalness. Nothing is lost for 1 and 2, which were refused
      // above when the level was below 1.
      if (level >= 1) {
        d.op = kMod90;
        d.u.modlbtype = {oid, occurs, master_kind, globalness};
      } else {
        d.op = kMod24;
        d.u.modlbtype_v2 = {oid, occurs, master_kind};
      }
      st = f.append(&d, ev, __LINE__);
    }
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

// Walks the versions that carry the type and drops their labels batch by batch. log_each is passed
// down to every single removal, while log_whole concerns one entry for the removal as a whole, so
// the caller decides which record is made.
tbs_status_t lbtype_delete_labels(vobh_t v, tbs_dbid_t lbtype, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, int log_each, int log_whole) {
  static const char kName[] = "lbtype_delete_labels";
  vob::trace_called(kLbtypeWSubsystem, kName);
  if (!vob::check_handle(v, kLbtypeWModule, __LINE__)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  Frame f(v, kLbtypeWSubsystem, kName, kLbtypeWModule);
  tbs_status_t st = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kRmall23, 0, nullptr}};
    // Replay needs this transaction only to check the entry and find the type. It is ended before
    // the loop so that the batches can commit by themselves.
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmall_of_lbtype_v2.type_oid, &lbtype, __LINE__)) != 0)
      return st;
    event = f.event();
    if ((st = f.end(__LINE__)) != 0) return st;
  } else if (lbtype == 0) {
    return vob::logw::invalid(kName, kLbtypeWModule, __LINE__);
  } else if ((st = given_event.resolve(&event)) != 0) {
    return st;
  }
  // Each batch commits on its own: a failure part-way leaves the finished batches removed.
  ob_cursor_t *cursor = nullptr;
  // The cursor carries the position from one transaction to the next. With full batches, 70
  // versions go as 32, 32 and 6 in three transactions.
  do {
    tbs_dbid_t batch[kLbtypeWBatch];
    int32_t n = 0;
    st = lbtype_next_objs(v, lbtype, 0, 0, &cursor, kLbtypeWBatch, batch, &n);
    // After a successful call a null cursor means the end, and the batch of that round is not
    // used.
    if (st != 0 || cursor == nullptr) break;
    st = lbtype_w_drop_batch(v, lbtype, batch, n, event, log_each);
  } while (st == 0);
  // The close status is dropped so that st still holds the reason the loop stopped.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  if (st != 0) return f.failed(st, __LINE__);
  // The callback fills in the op and the oid of the type for the entry that covers the whole
  // removal.
  return vob::type::log_whole_removal(f, log_whole, entry != nullptr, [&](vob_oplog_data_t &d) {
    d.op = kRmall23;
    return f.oid_of(lbtype, &d.u.rmall_of_lbtype_v2.type_oid, __LINE__);
  });
}

// Deletes a type, with its labels when remove_all is set. That case uses two transactions with the
// label batches between them, so a failure after the first may leave the type in place with some
// or all of its labels gone.
tbs_status_t lbtype_delete(vobh_t v, tbs_dbid_t lbtype, int remove_all,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           int remote_rule) {
  static const char kName[] = "lbtype_delete";
  vob::trace_called(kLbtypeWSubsystem, kName);
  if (!vob::check_handle(v, kLbtypeWModule, __LINE__)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  Frame f(v, kLbtypeWSubsystem, kName, kLbtypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{kRm22, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmlbtype.type_oid, &lbtype, __LINE__)) != 0) return st;
    event = f.event();
    // A received deletion takes the labels with it, whatever the caller passed.
    remove_all = 1;
  } else if (lbtype == 0) {
    return f.failed(vob::logw::invalid(kName, kLbtypeWModule, __LINE__), __LINE__);
  } else if ((st = f.check(given_event.resolve(&event), __LINE__)) != 0) {
    return st;
  }
  if ((st = lbtype_w_validate(f, kName, lbtype)) != 0) return st;
  char name[kLbtypeWNameSize] = "";
  // The name is read while the type still exists, for the refusal messages and for the comment of
  // the event.
  if ((st = f.check(obj_get_name_sil(v, lbtype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_modify_type(kLbtypeWOpRmtype, v, lbtype, 0, remote_rule),
                    __LINE__)) != 0)
    return st;
  // A trigger type's restriction list keeps the type whatever happens to its labels, so it is
  // asked before the labels go: otherwise remove-all would take them all and then refuse.
  int refd = 0;
  if ((st = f.check(type_refd_by_trtype(v, lbtype, &refd), __LINE__)) != 0) return st;
  if (refd) return lbtype_w_error(f, lb::kTrtypeRefs, __LINE__, name);
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (remove_all) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    if ((st = f.end(__LINE__)) != 0) return st;
    // At level 0 a local call logs both the single removals and the whole; from level 1 it logs
    // the single ones alone. In replay both flags are 0. The entry is passed as null because it
    // describes the deletion of the type, and lbtype_delete_labels accepts only op 23.
    st = lbtype_delete_labels(v, lbtype, event, nullptr, replaying ? 0 : 1,
                              level < 1 && !replaying ? 1 : 0);
    if (st != 0) return f.failed(st, __LINE__);
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    // The sequence was checked in the transaction that has since ended, so it is checked again in
    // the new one before the type is touched.
    if (replaying && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  } else if (replicated) {
    // Comes before the search for labels, so a replicated VOB refuses even a type that has none.
    return lbtype_w_error(f, lb::kNeedRmall, __LINE__);
  }
  int exist = 0;
  // Needed after remove-all too: a label added between the last batch and the new transaction
  // would otherwise be left pointing at a deleted type.
  if ((st = f.check(lbtype_labels_exist(v, lbtype, &exist), __LINE__)) != 0) return st;
  if (exist) return lbtype_w_error(f, lb::kLabelsExist, __LINE__, name);
  // Twice the name size because the sentence surrounds the name: 255 characters of name and 24 of
  // English text make 279, more than one name buffer holds.
  char text[2 * kLbtypeWNameSize] = "";
  if (!replaying) (void)imsg_sprintf(text, lb::table(), lb::kDestroyed, name);
  tbs_dbid_t vob_obj = 0, ev = 0;
  if ((st = f.check(map_get_wk_obj(v, kLbtypeWWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  // The event goes on the VOB object, since the type itself is about to disappear.
  if ((st = f.check(obj_add_event_com(v, vob_obj, kLbtypeWEvDestroySub, kLbtypeWOpRmtype, 0, event,
                                      text, kLbtypeWCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  // The oid is looked up before obj_delete, while the type can still be found; the entry itself is
  // appended after the deletion, with the event made above.
  if (replicated && !replaying) {
    d.op = kRm22;
    if ((st = f.oid_of(lbtype, &d.u.rmlbtype.type_oid, __LINE__)) != 0) return st;
  }
  if ((st = f.check(obj_delete(v, lbtype, event), __LINE__)) != 0) return st;
  if (replicated && (st = f.append(replaying ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return vob::type::finish_delete(f);
}

// Creates the predefined types that lie between the current level and the new one. The outer frame
// stays open across the creations, and each new type is then registered as a well-known object
// under its own number.
tbs_status_t lbtype_define_default(vobh_t v, int32_t current, int32_t level,
                                   const vob_event_info_t *event) {
  static const char kName[] = "lbtype_define_default";
  vob::trace_called(kLbtypeWSubsystem, kName);
  if (!vob::check_handle(v, kLbtypeWModule, __LINE__)) return TBS_ST_ERROR;
  Frame f(v, kLbtypeWSubsystem, kName, kLbtypeWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The caller's event with each type's own creation comment.
  vob::EventArg given_event(v);
  if ((st = f.check(given_event.resolve(&event), __LINE__)) != 0) return st;
  // A copy, because the comment is replaced for each type and the caller's event must stay as it
  // was.
  vob_event_info_t own = *event;
  char *const caller_comment = own.comment;
  struct Predefined {
    const char *name;
    vob_wkobj_t wk;
    int comment;
    bool log_wk;
  };
  static constexpr Predefined kAtCreation[] = {
      {"LATEST", kLbtypeWWkLatest, lb::kLatestComment, false},
      {"CHECKEDOUT", kLbtypeWWkCheckedout, lb::kCheckedoutComment, false}};
  static constexpr Predefined kBackstop[] = {{"BACKSTOP", kLbtypeWWkBackstop, lb::kBackstopComment,
                                              true}};
  // Creates one type through the ordinary path with occurs 2, globalness 0 and master kind 1, then
  // records it under its well-known number. Only BACKSTOP asks ob_set_wk_obj for logging.
  auto make = [&](const Predefined &p) -> tbs_status_t {
    char comment[kLbtypeWNameSize] = "";
    (void)imsg_sprintf(comment, lb::table(), p.comment);
    own.comment = comment;
    tbs_dbid_t made = 0;
    tbs_status_t s = f.check(lbtype_create_loggable(v, p.name, 2, 0, 0, 1, &own, nullptr, 1,
                                                    &made),
                             __LINE__);
    // The comment buffer ends with this lambda, so the pointer is put back before returning, on
    // failure too.
    own.comment = caller_comment;
    if (s == 0) s = f.check(ob_set_wk_obj(v, p.wk, made, p.log_wk ? 1 : 0, nullptr), __LINE__);
    return s;
  };
  // From -1 to 0 makes LATEST and CHECKEDOUT, and from -1 to 2 adds BACKSTOP. From 1 to 2 makes
  // BACKSTOP alone, and from 2 to 3 makes nothing. Once st is non-zero, no further type is tried.
  if (current < 0 && level >= 0)
    for (const Predefined &p : kAtCreation)
      if (st == 0) st = make(p);
  if (st == 0 && current < 2 && level >= 2) st = make(kBackstop[0]);
  if (st != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
