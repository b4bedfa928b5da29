// A replica's recorded feature level: the raise (a logged write, fresh with its admission
// checks or replayed) and the attribute form of the level, for databases that keep levels as
// the replica's "FeatureLevel" attribute.
#include <string>

#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "tbs/tbs_product.h"
#include "vob/access/acc.h"
#include "vob/access/attype.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_modes.h"

namespace {
namespace replica_level_w {

using vob::logw::Frame;
using vob::logw::Kind;

constexpr const char kModule[] = "replica_level_w";
constexpr vob_evkind_t kEvModifyMeta = 7;
constexpr vob_op_t kOpRaise = 87;
constexpr vob_oplog_op_t kOpRaiseEntry = 132;
constexpr vob_wkobj_t kWkVobObject = 1;
constexpr vob_wkobj_t kWkFeatureLevel = 70;
constexpr int32_t kLargest = 0x7FFFFFFF;
constexpr int32_t kTopLevel = 8;
constexpr int32_t kFirstSchemaLevel = 6;  // the highest level of schema version 54
constexpr int32_t kOldSchema = 54;
constexpr uint32_t kReleaseLevelsAsAttrs = 1;
constexpr int kCommentPrepend = 2;

// Gives a refused raise TBS_ST_ERROR through the frame's failure path. The caller prints the
// reason first and passes its own line.
tbs_status_t refuse(Frame &f, int line) { return f.failed(TBS_ST_ERROR, line); }

// The fresh raise's admission, in order: above the current level, the local replica unless
// remote raises are allowed, the schema version and the database's highest level.
tbs_status_t admit(Frame &f, tbs_dbid_t replica, int32_t level, bool remote,
                   vob_feature_level_t current) {
  vobh_t v = f.vobh();
  // An equal level is refused too: with 5 recorded, 5 fails and 6 goes on. When current is -1,
  // level 0 is enough to pass.
  if (level <= current) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_LEVEL_NOT_ABOVE,
               int(current));
    return refuse(f, __LINE__);
  }
  // A nonzero remote lifts this one rule; the schema and database limits below still apply, and
  // they are read from this database even when the raise is for another replica.
  if (!remote) {
    tbs_dbid_t local = 0;
    if (tbs_status_t st = f.local_replica(&local, __LINE__); st != 0) return st;
    if (replica != local) {
      imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_LEVEL_REMOTE);
      return refuse(f, __LINE__);
    }
  }
  vob_feature_level_t highest = 0;
  uint32_t flags = 0, third = 0;
  if (tbs_status_t st = f.check_db(db_get_release_info(f.dbh(), &highest, &flags, &third),
                                   __LINE__);
      st != 0)
    return st;
  int32_t schema = 0, second = 0;
  if (tbs_status_t st = f.check(ob_get_schema_version(v, &schema, &second), __LINE__); st != 0)
    return st;
  // Only levels above 6 need a schema newer than 54: level 7 on schema 54 is refused with both
  // messages, while level 6 on 54 or level 7 on 55 goes on to the next check.
  if (level > kFirstSchemaLevel && schema <= kOldSchema) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_LEVEL_SCHEMA,
               int(level), int(schema));
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_LEVEL_SUPPORT,
               int(kFirstSchemaLevel));
    return refuse(f, __LINE__);
  }
  // The database's highest level counts as at least 6. A database reporting 5 still admits 6 and
  // refuses 7; one reporting 8 admits 8.
  const int32_t supported = highest > kFirstSchemaLevel ? highest : kFirstSchemaLevel;
  if (level > supported) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_LEVEL_SUPPORT,
               int(supported));
    return refuse(f, __LINE__);
  }
  return 0;
}

}  // namespace replica_level_w
}  // namespace

extern "C" {

// Raises the level inside one frame: settle the arguments, check access, admit a fresh raise,
// store the level, add the event, log. A null entry means a fresh raise; otherwise the entry
// supplies replica, level and event in place of the arguments. With a null event nothing is added
// to the history, but the raise is still logged from family level 2 up.
tbs_status_t replica_raise_feature_level(vobh_t v, tbs_dbid_t replica, int32_t level,
                                         int32_t remote, const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry) {
  static const char kName[] = "replica_raise_feature_level";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_level_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_level_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t vob_level = 0;
  // The family's level, not the replica's: it decides below whether the raise gets an entry of its
  // own, and whether a database without level attributes can store it.
  if ((st = f.check(map_get_feature_level(v, &vob_level), __LINE__)) != 0) return st;
  // The largest int32 asks for the top level, 8. The swap comes before the replay branch, so a
  // level taken from an entry is used exactly as logged.
  if (level == replica_level_w::kLargest) level = replica_level_w::kTopLevel;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {
        {replica_level_w::kOpRaiseEntry, 2, "raise max feature level"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.raise_replica_feature_level;
    // The entry names the replica by oid, which is turned into a dbid here; the fresh path makes
    // the reverse conversion when it fills its entry.
    if ((st = f.dbid_of(p.replica_oid, &replica, __LINE__)) != 0) return st;
    level = p.new_flevel;
    event = f.event();
  }
  // Zero stands for the local replica, so a local dbid of zero is an internal error. A nonzero id
  // has its type checked only while the facility traces.
  if (replica == 0) {
    if ((st = f.local_replica(&replica, __LINE__)) != 0) return st;
    if (replica == 0)
      return f.failed(vob::logw::unexpected(replica_level_w::kModule, __LINE__), __LINE__);
  } else if ((st = vob::replica::typed(f, replica, vob::replica::kWriteFacility, __LINE__)) != 0) {
    return st;
  }
  if ((st = f.check(acc_check_simple_modify(replica_level_w::kOpRaise, v, replica, 0), __LINE__)) !=
      0)
    return st;
  // Stays -1 in a replay, which reads no recorded level and skips admission, so a replayed raise
  // is not refused here for being at or below the current level.
  vob_feature_level_t current = -1;
  if (!replaying) {
    if ((st = f.check(replica_get_feature_level(v, replica, &current), __LINE__)) != 0) return st;
    if ((st = replica_level_w::admit(f, replica, level, remote != 0, current)) != 0) return st;
  }
  vob_feature_level_t highest = 0;
  uint32_t flags = 0, third = 0;
  if ((st = f.check_db(db_get_release_info(f.dbh(), &highest, &flags, &third), __LINE__)) != 0)
    return st;
  // Flag bit 0 selects the attribute form at every family level. Without it the level goes through
  // the database call, which needs family level 2: at family level 1 the raise ends in an internal
  // error.
  if ((flags & replica_level_w::kReleaseLevelsAsAttrs) != 0) {
    st = f.check(replica_raise_feature_level_attrs(v, replica, level), __LINE__);
  } else if (vob_level < 2) {
    tbs_log_int_error(vob::replica::kWriteFacility, vob::replica::table(),
                      vob::replica::REPLICA_MSG_LEVEL_NO_ATTRS, replica_level_w::kModule, __LINE__,
                      nullptr, int(vob_level));
    st = f.failed(TBS_ST_ERROR, __LINE__);
  } else {
    st = f.check_db(db_replica_raise_feature_level(f.dbh(), uint32_t(replica), level), __LINE__);
  }
  if (st != 0) return st;
  // Below level 2 the family has no entry for a raise: the attribute writes logged themselves.
  if (vob_level < 2) return f.end(__LINE__);
  // Remains 0 when there is no event, and is handed to the log call in either case.
  tbs_dbid_t recorded = 0;
  if (event != nullptr) {
    std::string comment;
    // Tested before remote, because -1 gives no earlier level to name: even a remote raise then
    // reads "Raised replica feature level to 6." From 5 to 6 the text names both levels. A replay
    // adds no text.
    if (!replaying && current == -1)
      comment = vob::replica::text(vob::replica::REPLICA_MSG_RAISED_TO, int(level));
    else if (!replaying && remote != 0)
      comment =
          vob::replica::text(vob::replica::REPLICA_MSG_RAISED_REMOTELY, int(current), int(level));
    else if (!replaying)
      comment = vob::replica::text(vob::replica::REPLICA_MSG_RAISED_FROM, int(current), int(level));
    if ((st = f.check(obj_add_event_com(v, replica, replica_level_w::kEvModifyMeta,
                                        replica_level_w::kOpRaise, 0, event, comment.c_str(),
                                        replica_level_w::kCommentPrepend, &recorded),
                      __LINE__)) != 0)
      return st;
  }
  vob_oplog_data_t d{};
  // A replay passes null to the log call instead of this data, so the data is filled for a fresh
  // raise only.
  if (!replaying) {
    d.op = replica_level_w::kOpRaiseEntry;
    if ((st = f.oid_of(replica, &d.u.raise_replica_feature_level.replica_oid, __LINE__)) != 0)
      return st;
    d.u.raise_replica_feature_level.new_flevel = level;
  }
  if ((st = f.log(replaying ? nullptr : &d, recorded, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Stores the level as an integer attribute on the replica, first creating and registering the
// attribute type if the lookup finds none. It opens no frame of its own; the raise above calls it
// within its frame.
tbs_status_t replica_raise_feature_level_attrs(vobh_t v, tbs_dbid_t replica, int32_t level) {
  static const char kName[] = "replica_raise_feature_level_attrs";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_level_w::kModule)) return TBS_ST_ERROR;
  int32_t vob_level = 0;
  tbs_status_t st = map_get_feature_level(v, &vob_level);
  if (st != 0) return st;
  // Below level 2 no raise entry carries the level: each write logs an entry of its own.
  const int own_log = vob_level < 2 ? 1 : 0;
  vob_event_info_t event{};
  // From here failures travel in st instead of returning early, so the event is freed on every
  // later path.
  if ((st = event_info_get_curr(v, STG_AREA_HEAP, &event)) != 0) return st;
  tbs_dbid_t attype = 0;
  st = attype_lookup_feature_level_attype(v, &attype);
  // Only a missing type leads to creation; another lookup error skips both blocks below and is
  // returned.
  if (st == TBS_ST_NOT_FOUND) {
    tbs_dbid_t local = 0, vob_object = 0, master = 0;
    st = map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local);
    if (st == 0) st = map_get_wk_obj(v, replica_level_w::kWkVobObject, &vob_object);
    if (st == 0) st = obj_get_master(v, vob_object, 0, &master);
    // The type may be created only where the local replica masters the VOB object, so that replica
    // must have its level set first.
    if (st == 0 && master != local) {
      imsg_print(IMSG_KIND_ERROR, vob::replica::table(),
                 vob::replica::REPLICA_MSG_LEVEL_VOB_MASTER);
      st = TBS_ST_ERROR;
    }
    if (st == 0) {
      // A shallow copy, so that only its comment pointer is replaced: event keeps its own pointer
      // for the free below. The string must outlive the create call.
      vob_event_info_t own = event;
      const std::string comment =
          vob::replica::text(vob::replica::REPLICA_MSG_LEVEL_ATTYPE_COMMENT);
      own.comment = const_cast<char *>(comment.c_str());
      vob_attype_vinfo_t vinfo{};
      vinfo.vtype = VOB_VTYPE_INTEGER;
      st = attype_create(v, "FeatureLevel", 0, 0, 0, 1, &vinfo, &own, nullptr, own_log, &attype);
    }
    // The last flag but one runs opposite to own_log: at family level 1 the create and attribute
    // calls get 1 and this gets 0; at level 2 they get 0 and this gets 1.
    if (st == 0)
      st = ob_set_wk_obj(v, replica_level_w::kWkFeatureLevel, attype, own_log ? 0 : 1, nullptr);
  }
  if (st == 0) {
    vob_value_t value{};
    value.vtype = VOB_VTYPE_INTEGER;
    value.u.integer = level;
    st = obj_add_attr(v, replica, attype, &value, 1, 0, &event, nullptr, own_log);
  }
  (void)event_info_free(v, &event);
  if (st != 0 && imsg_should_trace(vob::replica::kWriteFacility, 1))
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, kName,
               replica_level_w::kModule, __LINE__);
  return st;
}

}  // extern "C"
