// Trigger-type objects, the writes: the info record stored in the form the VOB's feature level
// takes (with the object's "verbose" flag kept beside it), creation with the process's owner
// and group, redefinition, the removal of every instance from the objects carrying it, and
// deletion.  Each runs in a write transaction of its own that a failure aborts; the removal of
// instances commits as it goes.
#include "vob/trigger/trtype_w.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "event_arg.h"
#include "ks/credutl.h"
#include "map_priv.h"
#include "obj_priv.h"
#include "trig_priv.h"
#include "vob/access/acc.h"
#include "vob/access/trtype.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_name.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

constexpr const char kSubsystem[] = "vob/trtype";
constexpr Facility kTrtypeW{kSubsystem, "lib/vob/trtype_w"};

constexpr vob_mtype_t kMtypeTrtype = 17;
constexpr int32_t kCurrentFormLevel = 7;
constexpr uint32_t kFlagVerbose = 0x20;
constexpr vob_wkobj_t kWkVobObject = 1;
constexpr vob_evkind_t kEvDestroySub = 2;
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_op_t kOpRmtype = 6;
constexpr vob_op_t kOpModtype = 35;
constexpr int kCommentPrepend = 2;
constexpr int32_t kBatch = 32;
constexpr size_t kNameSize = 257;
constexpr vob_cache_actn_t kCacheFlush = 3;

// Indexes of the "vob/trtype" table.
enum Msg {
  kDestroyed = 0,
  kChangedDefinition = 1,
  kTriggersExist = 2,
  kRestrictionRefs = 3,
  kElementToAll = 4,
  kNeedRmall = 5,
};

const imsg_msg_table_t *table() { return _trtype_vob_msg_table_adr(); }

// The transaction of one write and its failure path (the failure trace names this module).
class Write : public Read {
 public:
  Write(vobh_t v, const char *routine) : Read(v, routine, kTrtypeW) {}
  tbs_status_t begin(int line) { return check(start_write(), line); }
  tbs_status_t refuse(int index, int line, const char *arg = nullptr) {
    if (arg != nullptr)
      imsg_print(IMSG_KIND_ERROR, table(), index, arg);
    else
      imsg_print(IMSG_KIND_ERROR, table(), index);
    return failed(TBS_ST_ERROR, line);
  }
};

// The check made only while the facility traces at level 1: a trigger type must be given.
tbs_status_t validate(Write &w, vobh_t v, const char *routine, tbs_dbid_t trtype) {
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  if (trtype == 0)
    return w.failed(vob::objr::invalid(kTrtypeW, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  if (tbs_status_t st = w.check(vob::objr::mtype_of(v, trtype, &m), __LINE__); st != 0)
    return st;
  if (m == kMtypeTrtype) return 0;
  return w.failed(vob::objr::not_supported(kTrtypeW, routine, m, __LINE__), __LINE__);
}

// The legacy form of `info`: its first four operation words.
vob_trtype_legacy_info_t legacy_of(const vob_trtype_info_t &info) {
  vob_trtype_legacy_info_t out{};
  out.flag1 = info.flag1;
  out.flag2 = info.flag2;
  out.kind = info.kind;
  out.obj_kind = info.obj_kind;
  for (int i = 0; i < VOB_OPVEC_LEGACY_WORDS; ++i) out.opvec.word[i] = info.opvec.word[i];
  out.action_count = info.action_count;
  out.actions = info.actions;
  out.exempt_count = info.exempt_count;
  out.exempt_users = info.exempt_users;
  out.restriction_count = info.restriction_count;
  out.restrictions = info.restrictions;
  return out;
}

void close_quietly(vobh_t v, ob_cursor_t **cursor) {
  if (*cursor != nullptr) (void)ob_cursor_close(v, cursor);
}

}  // namespace

extern "C" {

tbs_status_t trtype_set_info(const vob_trtype_info_t *info, vobh_t v, tbs_dbid_t trtype) {
  static const char kName[] = "trtype_set_info";
  vob::trace_called(kSubsystem, kName);
  if (info == nullptr) return vob::objr::invalid(kTrtypeW, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kTrtypeW.module)) return TBS_ST_ERROR;
  Write w(v, kName);
  tbs_status_t st = w.begin(__LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = w.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if (level >= kCurrentFormLevel) {
    vob_trtype_info_t sent = *info;
    if ((st = w.check_db(db_trtype_set_info(w.dbh(), trtype, &sent), __LINE__)) != 0) return st;
  } else {
    if (vob::trig::opvec_beyond_legacy(info->opvec)) {
      const vob_opvec_t &o = info->opvec;
      vob::trig::int_error(vob::trig::MSG_BAD_OPVEC, __LINE__, o.word[3], o.word[4], o.word[5],
                           o.word[6], o.word[7]);
      return w.failed(TBS_ST_VERSION_MISMATCH, __LINE__);
    }
    vob_trtype_legacy_info_t legacy = legacy_of(*info);
    if ((st = w.check_db(db_trtype_legacy_set_info(w.dbh(), trtype, &legacy), __LINE__)) != 0)
      return st;
  }
  if ((st = w.check(obj_set_flag(v, trtype, kFlagVerbose, info->flag2 != 0 ? 1 : 0),
                    __LINE__)) != 0)
    return st;
  return w.finish(__LINE__);
}

tbs_status_t trtype_create(vobh_t v, const char *name, const vob_trtype_info_t *info,
                           const vob_event_info_t *event, tbs_dbid_t *trtype) {
  static const char kName[] = "trtype_create";
  vob::trace_called(kSubsystem, kName);
  if (trtype != nullptr) *trtype = 0;
  if (name == nullptr || info == nullptr || trtype == nullptr)
    return vob::objr::invalid(kTrtypeW, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kTrtypeW.module)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  if (tbs_status_t e = given_event.resolve(&event); e != 0) return e;
  Write w(v, kName);
  tbs_status_t st = w.begin(__LINE__);
  if (st != 0) return st;
  if ((st = w.check(acc_check_mktype(v, kMtypeTrtype, 0), __LINE__)) != 0) return st;
  char checked[kNameSize] = "";
  if ((st = w.check(utl_check_obj_name(v, kMtypeTrtype, name, 0, 0, UTL_CHECK_NAME_CHARS,
                                       sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  tbs_dbid_t made = 0, created_event = 0;
  if ((st = w.check(obj_create(v, checked, kMtypeTrtype, 0, 0, event, &made, &created_event),
                    __LINE__)) != 0)
    return st;
  if ((st = w.check(trtype_set_info(info, v, made), __LINE__)) != 0) return st;
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) {
    imsg_print_shared(IMSG_KIND_ERROR, kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::COMMON_MSG_OPERATION_FAILED, "credutl_get_sid_credentials",
                      tbs_strerror(TBS_ST_ERROR));
    return w.failed(TBS_ST_ERROR, __LINE__);
  }
  tbs_fstat_db_t fs{};
  fs.usid = me.usid;
  fs.gsid = me.gsid;
  if ((st = w.check(obj_set_fstat_db(v, made, &fs), __LINE__)) != 0) return st;
  if ((st = w.finish(__LINE__)) != 0) return st;
  *trtype = made;
  return 0;
}

tbs_status_t trtype_redefine(vobh_t v, tbs_dbid_t trtype, const vob_trtype_info_t *info,
                             const vob_event_info_t *event) {
  static const char kName[] = "trtype_redefine";
  vob::trace_called(kSubsystem, kName);
  if (info == nullptr) return vob::objr::invalid(kTrtypeW, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kTrtypeW.module)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  if (tbs_status_t e = given_event.resolve(&event); e != 0) return e;
  Write w(v, kName);
  tbs_status_t st = w.begin(__LINE__);
  if (st != 0) return st;
  if ((st = w.check(acc_check_modify_type(kOpModtype, v, trtype, 0, 0), __LINE__)) != 0)
    return st;
  vob_trtype_info_t current{};
  if ((st = w.check(trtype_get_info(v, trtype, STG_AREA_HEAP, &current), __LINE__)) != 0)
    return st;
  const bool to_all = info->flag1 != 0 && current.flag1 == 0 && current.obj_kind == 2;
  trtype_free_info(&current);
  if (to_all) {
    int exist = 0;
    if ((st = w.check(trtype_triggers_exist(v, trtype, &exist), __LINE__)) != 0) return st;
    if (exist != 0) return w.refuse(kElementToAll, __LINE__);
  }
  if ((st = w.check(trtype_set_info(info, v, trtype), __LINE__)) != 0) return st;
  char text[kNameSize] = "";
  (void)imsg_sprintf(text, table(), kChangedDefinition);
  tbs_dbid_t ev = 0;
  if ((st = w.check(obj_add_event_com(v, trtype, kEvModify, kOpModtype, 0, event, text,
                                      kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  return w.finish(__LINE__);
}

tbs_status_t trtype_delete_triggers(vobh_t v, tbs_dbid_t trtype, const vob_event_info_t *event) {
  static const char kName[] = "trtype_delete_triggers";
  vob::trace_called(kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kTrtypeW.module)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  if (tbs_status_t e = given_event.resolve(&event); e != 0) return e;
  Write w(v, kName);
  tbs_status_t st = 0;
  if (imsg_trace_wanted(kSubsystem, 1)) {
    // The meta-type check reads in a transaction of its own.
    if ((st = w.check(w.start(), __LINE__)) != 0) return st;
    if ((st = validate(w, v, kName, trtype)) != 0) return st;
    if ((st = w.finish(__LINE__)) != 0) return st;
  }
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kBatch];
  int32_t got = 0;
  // Own lists: each drop is a change of its own.
  for (;;) {
    if ((st = trtype_next_objs(v, trtype, 1, &cursor, kBatch, batch, &got)) != 0) break;
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < got && st == 0; ++i)
      st = obj_drop_trigger(v, batch[i], trtype, 1, event);
    if (st != 0) break;
  }
  if (st != 0) {
    close_quietly(v, &cursor);
    return w.failed(st, __LINE__);
  }
  // Inheritance lists: one transaction a batch.
  for (;;) {
    if ((st = trtype_next_objs(v, trtype, 0, &cursor, kBatch, batch, &got)) != 0) break;
    if (cursor == nullptr) break;
    if ((st = w.begin(__LINE__)) != 0) break;
    for (int32_t i = 0; i < got && st == 0; ++i)
      st = obj_drop_trigger(v, batch[i], trtype, 0, event);
    if (st != 0) break;
    if ((st = w.finish(__LINE__)) != 0) break;
  }
  if (st != 0) {
    close_quietly(v, &cursor);
    return w.failed(st, __LINE__);
  }
  return 0;
}

tbs_status_t trtype_delete(vobh_t v, tbs_dbid_t trtype, int remove_all,
                           const vob_event_info_t *event) {
  static const char kName[] = "trtype_delete";
  vob::trace_called(kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kTrtypeW.module)) return TBS_ST_ERROR;
  vob::EventArg given_event(v);
  if (tbs_status_t e = given_event.resolve(&event); e != 0) return e;
  Write w(v, kName);
  tbs_status_t st = w.begin(__LINE__);
  if (st != 0) return st;
  if ((st = validate(w, v, kName, trtype)) != 0) return st;
  char name[kNameSize] = "";
  if ((st = w.check(map_obj_get_name(v, trtype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = w.check(acc_check_modify_type(kOpRmtype, v, trtype, 0, 0), __LINE__)) != 0)
    return st;
  if (remove_all == 0) {
    int replicated = 0;
    if ((st = w.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated != 0) return w.refuse(kNeedRmall, __LINE__);
  } else {
    if ((st = w.finish(__LINE__)) != 0) return st;
    if ((st = trtype_delete_triggers(v, trtype, event)) != 0) return w.failed(st, __LINE__);
    if ((st = w.begin(__LINE__)) != 0) return st;
  }
  int exist = 0;
  if ((st = w.check(trtype_triggers_exist(v, trtype, &exist), __LINE__)) != 0) return st;
  if (exist != 0) return w.refuse(kTriggersExist, __LINE__, name);
  int refd = 0;
  if ((st = w.check(type_refd_by_trtype(v, trtype, &refd), __LINE__)) != 0) return st;
  if (refd != 0) return w.refuse(kRestrictionRefs, __LINE__, name);
  if ((st = w.check(obj_delete(v, trtype, event), __LINE__)) != 0) return st;
  char text[2 * kNameSize] = "";
  (void)imsg_sprintf(text, table(), kDestroyed, name);
  tbs_dbid_t vob_obj = 0, ev = 0;
  if ((st = w.check(map_get_wk_obj(v, kWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  if ((st = w.check(obj_add_event_com(v, vob_obj, kEvDestroySub, kOpRmtype, 0, event, text,
                                      kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if ((st = w.check(map_name_cache_action(v, kCacheFlush), __LINE__)) != 0) return st;
  return w.finish(__LINE__);
}

}  // extern "C"
