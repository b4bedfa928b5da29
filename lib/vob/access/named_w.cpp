// The creation and removal frames of roles and domains (named_w.h).
#include "named_w.h"

#include "obj_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace vob::named {

namespace {

// Both frames of this file write in one transaction, and the log entry goes in before the commit,
// so a step that fails returns before f.end is reached.
constexpr vob_wkobj_t kNamedWWkVobObject = 1;
constexpr vob_evkind_t kEvDestroySub = 2;
constexpr int kNamedWCommentPrepend = 2;
// Room for the removed object's selector; the comment buffer in remove is 128 bytes larger so that
// the message text fits around it.
constexpr size_t kNamedWSelectorSize = 1024;

// Whether the local replica preserves identities (mode 1; no local replica counts as 1).
tbs_status_t preserves_identities(logw::Frame &f, bool *preserves) {
  // The preset 1 stands when the lookup of the local replica fails or yields 0; only a failing
  // read of the mode itself is returned as an error.
  int32_t mode = 1;
  tbs_dbid_t local = 0;
  if (map_get_wk_obj(f.vobh(), logw::kWkLocalReplica, &local) == 0 && local != 0)
    if (tbs_status_t st = f.check(map_replica_get_td_preserve(f.vobh(), local, &mode), __LINE__);
        st != 0)
      return st;
  *preserves = mode == 1;
  return 0;
}

tbs_status_t named_w_log_creation(logw::Frame &f, const CreateKind &kind, const Origin &o,
                          const tbs_fstat_db_t &fstat, tbs_dbid_t event) {
  // A replayed creation passes no payload and returns before the feature level or the file status
  // matters.
  if (f.replaying()) return f.log(nullptr, event, __LINE__);
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__); st != 0)
    return st;
  if (replicated == 0) return 0;
  bool preserves = true;
  if (tbs_status_t st = preserves_identities(f, &preserves); st != 0) return st;
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__); st != 0)
    return st;
  // With a min_level of 2, level 1 gives the legacy entry and level 2 the current one.
  const bool current = level >= kind.current.min_level;
  tbs_fstat_db_t db{};
  tbs_fstat_t plain{};
  // Only one of db and plain is filled and the other stays zeroed, which is why fill is also told
  // which form is current.
  tbs_status_t st = current ? oplog_set_fstat_db(f.vobh(), &fstat, preserves ? 1 : 0, &db)
                            : oplog_set_fstat(f.vobh(), &fstat, preserves ? 1 : 0, &plain);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  d.op = current ? kind.current.op : kind.legacy.op;
  kind.fill(d, current, o, db, plain);
  return f.append(&d, event, __LINE__);
}

}  // namespace

// Serves both a local creation and a replay: a non-null entry replaces the caller's name, extra
// and event with its own. The object's dbid reaches *made only after the commit.
tbs_status_t create(vobh_t v, const CreateKind &kind, const char *name, const char *extra,
                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                    tbs_dbid_t *made) {
  trace_called(kind.facility, kind.routine);
  // The name, and the extra text where the kind requires it, must be non-empty only for a local
  // creation; made is required in both cases.
  if (made == nullptr ||
      (entry == nullptr && (v == nullptr || name == nullptr || name[0] == '\0' ||
                            (kind.has_extra && (extra == nullptr || extra[0] == '\0')))))
    return logw::invalid(kind.routine, kind.module, __LINE__);
  if (!check_handle(v, kind.module, __LINE__)) return TBS_ST_ERROR;
  *made = 0;
  logw::Frame f(v, kind.facility, kind.routine, kind.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Origin o;
  tbs_dbid_t master = 0;
  tbs_dbid_t source = 0;
  if (entry != nullptr) {
    // Either form may arrive in an entry, whatever this VOB's own feature level would write.
    const logw::Kind kinds[] = {kind.current, kind.legacy};
    if ((st = f.replay(entry, kinds, 2, __LINE__)) != 0) return st;
    // Origin holds bare pointers for name and extra, so whatever decode points them at must last
    // until the log entry is built.
    kind.decode(f.payload(), o);
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    // The name check gets the entry's master as its source; for a local creation source stays 0.
    source = master;
    event = f.event();
  } else {
    o.name = name;
    o.extra = extra;
    if ((st = f.check(ob_gen_oid(v, &o.oid), __LINE__)) != 0) return st;
    if ((st = f.check(map_get_wk_obj(v, logw::kWkLocalReplica, &master), __LINE__)) != 0)
      return st;
  }
  if ((st = f.check(acc_check_simple_create(kind.access_op, v, 0), __LINE__)) != 0) return st;
  // The record is created under the text the name check writes here.
  char checked[UTL_NAME_MAX + 1] = "";
  if ((st = f.check(utl_check_obj_name(v, kind.mtype, o.name, source, 0, UTL_CHECK_NAME_CHARS,
                                       sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  if (kind.before_owner && (st = f.check(kind.before_owner(f, o), __LINE__)) != 0) return st;
  tbs_fstat_db_t fstat{};
  if ((st = type::creation_fstat(f, entry != nullptr ? &o.fstat : nullptr, &fstat)) != 0)
    return st;
  // dbid is the new object; created is the event that the log entry is tied to.
  tbs_dbid_t dbid = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &o.oid, checked, kind.mtype, 0, master, event, &fstat,
                                        &dbid, &created),
                    __LINE__)) != 0)
    return st;
  if (kind.after_record && (st = f.check(kind.after_record(f, o, dbid), __LINE__)) != 0)
    return st;
  if ((st = named_w_log_creation(f, kind, o, fstat, created)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  *made = dbid;
  return 0;
}

// On replay the obj argument is ignored and replaced by the object the entry names.
tbs_status_t remove(vobh_t v, const DeleteKind &kind, tbs_dbid_t obj,
                    const vob_event_info_t *event, const vob_oplog_ent_t *entry, bool log) {
  trace_called(kind.facility, kind.routine);
  if (entry == nullptr && (v == nullptr || obj == 0))
    return logw::invalid(kind.routine, kind.module, __LINE__);
  if (!check_handle(v, kind.module, __LINE__)) return TBS_ST_ERROR;
  logw::Frame f(v, kind.facility, kind.routine, kind.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Stays empty on replay, since the text is composed only for a local removal.
  char comment[kNamedWSelectorSize + 128] = "";
  if (entry != nullptr) {
    const logw::Kind kinds[] = {{kind.op, 0, nullptr}};
    if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
    // An entry identifies its object by oid, which has to be turned into a dbid before the access
    // check can use it.
    if ((st = f.dbid_of(kind.payload_oid(f.payload()), &obj, __LINE__)) != 0) return st;
    event = f.event();
  }
  if ((st = f.check(acc_check_simple_modify(kind.access_op, v, obj, 0), __LINE__)) != 0)
    return st;
  if (entry == nullptr) {
    char selector[kNamedWSelectorSize] = "";
    if (obj_get_selector(v, obj, sizeof selector, selector) != 0)
      (void)imsg_sprintf(selector, kind.table, kind.not_available);
    if (imsg_snprintf(comment, sizeof comment, kind.table, kind.destroyed, selector) < 0)
      comment[0] = '\0';
  }
  tbs_dbid_t vob_obj = 0, destroyed = 0;
  if ((st = f.check(map_get_wk_obj(v, kNamedWWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  // The event is attached to the VOB object because obj's own record is deleted below.
  if ((st = f.check(obj_add_event_com(v, vob_obj, kEvDestroySub, kind.access_op, obj, event,
                                      comment, kNamedWCommentPrepend, &destroyed),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  // Without log, replicated stays 0, which skips both the oid lookup and the log entry.
  if (log && (st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  // The oid must be read before obj_delete, as the new entry needs it once the record is gone. A
  // replay builds no payload and so needs none.
  if (replicated != 0 && entry == nullptr && (st = f.oid_of(obj, &oid, __LINE__)) != 0) return st;
  if ((st = f.check(obj_delete(v, obj, event), __LINE__)) != 0) return st;
  if (replicated != 0) {
    if (entry != nullptr) {
      st = f.log(nullptr, destroyed, __LINE__);
    } else {
      vob_oplog_data_t d{};
      d.op = kind.op;
      kind.fill(d, oid);
      st = f.append(&d, destroyed, __LINE__);
    }
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

}  // namespace vob::named
