// The VOB's settings: the VOB object's switches, the evil-twin setting, the minimum client
// feature level, the handle's replay and repair modes, the lowest replica feature level and
// the clearing of checkout masters.  The switches go through obj_set_flag on the VOB object,
// which keeps the handle's flags cache; none of them writes an event or a log entry.
#include "vob/object/ob_settings_w.h"

#include <vector>

#include "ks/imsg.h"
#include "obj_logw_priv.h"
#include "vob/access/acc.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {

using vob::logw::Frame;

constexpr const char kObSettingsWFacility[] = "vob/ob";
constexpr const char kObSettingsWModule[] = "ob_settings_w";

// Bits of the VOB object's flags.
constexpr uint32_t kObSettingsWFlagReplicated = 0x40;
constexpr uint32_t kObSettingsWFlagPcLineCount = 0x1000;
// The sense is inverted: a set bit forbids remote privileged users, so ob_set_remote_privileged
// sets it when `allow` is 0 and clears it otherwise.
constexpr uint32_t kObSettingsWFlagNoRemotePrivileged = 0x800000;
constexpr uint32_t kObSettingsWFlagModMaster = 0x2000000;
constexpr uint32_t kObSettingsWFlagAtomicCheckin = 0x4000000;
constexpr uint32_t kObSettingsWFlagSrfm = 0x8000000;
// A replica's flag: removed from the family.
constexpr uint32_t kFlagReplicaRemoved = 0x400;

constexpr vob_wkobj_t kObSettingsWWkVob = 1;
constexpr vob_mtype_t kObSettingsWMtypeReplica = 24;
constexpr vob_oplog_op_t kOpEvilTwin = 203;
// Lowest VOB feature level that settings_level accepts. ob_set_min_client_flevel also compares
// against it to pick its lower bound.
constexpr int32_t kSettingsLevel = 7;
// Serves twice: as the upper bound for a minimum client level, and as the starting value when the
// lowest replica level is sought.
constexpr int32_t kHighestLevel = 8;
constexpr int32_t kObSettingsWReplicaBatch = 32;
constexpr int32_t kObSettingsWCkoutBatch = 50;

// Indexes of the module's table ("vob/ob").
constexpr int kObReplicasExist = 50;
constexpr int kObModMasterElsewhere = 96;
constexpr int kObClientLevelRange = 109;
// Index of "Operation "%s" not valid while VOB feature level is less than %d.\n" in the
// general table ("vob").
constexpr int kObSettingsWVobLevelTooLow = 81;

const imsg_msg_table_t *ob_settings_w_ob_table() { return _ob_vob_msg_table_adr(); }

// The feature-level rule of the settings kept by the database: level 7 or more.
tbs_status_t settings_level(vob::logw::Trans &t, const char *label, int32_t *level, int line) {
  // A failed read returns before *level is looked at. A VOB at level 6 gets the message and
  // TBS_ST_FEATURE_LEVEL_TOO_LOW; one at 7 passes, and the caller can go on using *level.
  tbs_status_t st = t.check(map_get_feature_level(t.vobh(), level), line);
  if (st != 0 || *level >= kSettingsLevel) return st;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObSettingsWVobLevelTooLow, label,
             int(kSettingsLevel));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// Sets or clears `mask` on the VOB object; with `only_change`, a flag already as asked
// writes nothing.  *changed tells whether it was written.
tbs_status_t write_flag(vob::logw::Trans &t, uint32_t mask, bool set, bool only_change,
                        bool *changed, int line) {
  // Neither starts nor ends a transaction: that is left to the caller, who also passes its own
  // line number so that a failure is reported at the call and not here.
  tbs_dbid_t vob_object = 0;
  tbs_status_t st = t.check(map_get_wk_obj(t.vobh(), kObSettingsWWkVob, &vob_object), line);
  if (st != 0) return st;
  if (only_change) {
    int held = 0;
    if ((st = t.check(obj_get_flag(t.vobh(), vob_object, mask, &held), line)) != 0) return st;
    // Both sides are reduced to true or false, since `held` is only known to be zero or non-zero.
    // Returning here leaves the object untouched, and the caller still has to end its transaction.
    if ((held != 0) == set) {
      if (changed != nullptr) *changed = false;
      return 0;
    }
  }
  if ((st = t.check(obj_set_flag(t.vobh(), vob_object, mask, set ? 1 : 0), line)) != 0) return st;
  if (changed != nullptr) *changed = true;
  return 0;
}

// A switch written after `guard` passes, in a write transaction when `in_trans`.
template <typename Guard>
tbs_status_t set_switch(vobh_t v, const char *routine, uint32_t mask, bool set, bool in_trans,
                        bool only_change, Guard guard) {
  // Common path of the plain switches. The handle is checked before Trans takes it, the guard runs
  // before the write, and the first non-zero status ends the call with the flag unwritten.
  vob::trace_called(kObSettingsWFacility, routine);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObSettingsWFacility, routine, kObSettingsWModule);
  // With `in_trans` false, `t` is never started here and serves for its status checks and its end
  // call.
  tbs_status_t st = in_trans ? t.start(MAP_DB_INTENT_WRITE, __LINE__) : 0;
  if (st != 0) return st;
  if ((st = t.check(guard(v), __LINE__)) != 0) return st;
  if ((st = write_flag(t, mask, set, only_change, nullptr, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// These two wrappers fix the second argument at 0, which gives the map calls the one-argument
// shape that set_switch expects of a guard.
tbs_status_t ob_settings_w_privileged(vobh_t v) { return map_is_privileged(v, 0); }
tbs_status_t privileged_here(vobh_t v) { return map_is_privileged_and_local(v, 0); }

// A mode of the handle, for the VOB owner or a privileged user.  map_is_privileged, not its
// any-host form: a privileged user of another host may not put the handle into replay (and so
// past every access check) while the VOB blocks such users.
tbs_status_t set_mode(vobh_t v, const char *routine, int on, const tbs_oid_t *exporter,
                      tbs_status_t (*set)(vobh_t, int, const tbs_oid_t *)) {
  // Shared by replay and repair, which differ only in the setter passed in. No transaction is
  // started, and `on` and `exporter` reach the setter unchanged once the privilege check has
  // passed.
  vob::trace_called(kObSettingsWFacility, routine);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObSettingsWFacility, routine, kObSettingsWModule);
  const tbs_status_t st = t.check(map_is_privileged(v, 0), __LINE__);
  if (st != 0) return st;
  return t.check(set(v, on, exporter), __LINE__);
}

// Closes a cursor left open by an early exit.
struct CursorGuard {
  // Must stay the first field: users write CursorGuard c{v}, which fills the fields by position.
  vobh_t v;
  ob_cursor_t *cursor = nullptr;
  ~CursorGuard() {
    // A null cursor means both "not begun" and "finished", so this closes only a walk that was
    // left midway. The status is dropped because a destructor has no way to return it.
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  }
};

}  // namespace

extern "C" {

// Does not go through set_switch, because turning the flag off needs a check of the replicas and
// the handle has to be updated after the commit.
tbs_status_t ob_set_replication(vobh_t v, int on) {
  static constexpr const char kName[] = "ob_set_replication";
  vob::trace_called(kObSettingsWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObSettingsWFacility, kName, kObSettingsWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(map_is_privileged(v, 0), __LINE__)) != 0) return st;
  tbs_dbid_t vob_object = 0;
  if ((st = t.check(map_get_wk_obj(v, kObSettingsWWkVob, &vob_object), __LINE__)) != 0) return st;
  int held = 0;
  if ((st = t.check(obj_get_flag(v, vob_object, kObSettingsWFlagReplicated, &held), __LINE__)) != 0)
    return st;
  // Already as asked: the transaction is ended with nothing written, and map_set_replication is
  // not called. Any non-zero `on` counts as on, so 5 matches a flag that is set.
  if ((held != 0) == (on != 0)) return t.end(__LINE__);
  if (on == 0) {
    // Starts at 0, so switching off goes ahead only when replica_disable_is_allowed changes it.
    // Switching on skips this question.
    int allowed = 0;
    if ((st = t.check(replica_disable_is_allowed(v, 0, &allowed), __LINE__)) != 0) return st;
    if (allowed == 0) {
      imsg_print(IMSG_KIND_ERROR, ob_settings_w_ob_table(), kObReplicasExist);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  // `only_change` is false because the flag was compared above; passing true would merely read it
  // again.
  if ((st = write_flag(t, kObSettingsWFlagReplicated, on != 0, false, nullptr, __LINE__)) != 0)
    return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  // The handle follows the flag only once the flag is committed.
  return map_set_replication(v, on != 0 ? 1 : 0);
}

// Asks for both a write transaction and `only_change`, so repeating the current setting leaves the
// VOB object unwritten.
tbs_status_t ob_set_pc_line_count(vobh_t v, int on) {
  return set_switch(v, "ob_set_pc_line_count", kObSettingsWFlagPcLineCount, on != 0, true, true,
                    ob_settings_w_privileged);
}

// `allow` is turned round for the inverted flag: 1 clears 0x800000 and 0 sets it. The guard also
// requires the caller to be local, so a remote user cannot open this door for himself.
tbs_status_t ob_set_remote_privileged(vobh_t v, int allow) {
  return set_switch(v, "ob_set_remote_privileged", kObSettingsWFlagNoRemotePrivileged, allow == 0,
                    false, false, privileged_here);
}

// The access check already has the shape of a guard and is passed directly. The flag is written
// even when it already holds the value asked for.
tbs_status_t ob_set_atomic_checkin(vobh_t v, int on) {
  return set_switch(v, "ob_set_atomic_checkin", kObSettingsWFlagAtomicCheckin, on != 0, false,
                    false, acc_check_protectvob_atomic_checkin);
}

tbs_status_t ob_set_srfm(vobh_t v, int on) {
  return set_switch(v, "ob_set_srfm", kObSettingsWFlagSrfm, on != 0, false, false,
                    acc_check_protectvob_srfm);
}

// One-way: there is no argument for switching the checks off, and the flag is written as set each
// time. Outside replay, the local replica must also master the VOB object.
tbs_status_t ob_set_mod_master(vobh_t v) {
  static constexpr const char kName[] = "ob_set_mod_master";
  vob::trace_called(kObSettingsWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObSettingsWFacility, kName, kObSettingsWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = t.check(map_is_privileged_and_local(v, 0), __LINE__)) != 0) return st;
  // A replayed change was allowed where it was made.
  if (map_is_replaying(v) == 0) {
    tbs_dbid_t vob_object = 0, master = 0, local = 0;
    if ((st = t.check(map_get_wk_obj(v, kObSettingsWWkVob, &vob_object), __LINE__)) != 0) return st;
    if ((st = t.check(obj_get_master(v, vob_object, 0, &master), __LINE__)) != 0) return st;
    if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
      return st;
    // Both values are dbids from this same VOB, so a plain comparison is enough.
    if (master != local) {
      imsg_print(IMSG_KIND_ERROR, ob_settings_w_ob_table(), kObModMasterElsewhere);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  if ((st = write_flag(t, kObSettingsWFlagModMaster, true, false, nullptr, __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Works in two ways. Without an entry the arguments give the setting; with one, the entry's values
// replace them. The level and access checks come first and apply to both.
tbs_status_t ob_evil_twin_set_info(vobh_t v, vob_evil_twin_enforcement_t level,
                                   tbs_boolean_t case_sensitive, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "ob_evil_twin_set_info";
  static constexpr vob::logw::Kind kKinds[] = {{kOpEvilTwin, 0, nullptr}};
  vob::trace_called(kObSettingsWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  Frame f(v, kObSettingsWFacility, kName, kObSettingsWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t current = 0;
  if ((st = settings_level(f, "change evil twin detection", &current, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_protectvob_evil_twin(v), __LINE__)) != 0) return st;
  // Starts from the arguments; a replayed entry overwrites both fields below.
  vob_evil_twin_info_t setting{level, case_sensitive};
  tbs_oid_t named = TBS_OID_NULL;
  if (entry != nullptr) {
    // The payload is read only after this succeeds. kKinds names operation 203 alone, the one
    // whose `protectvob` fields are used next.
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.protectvob;
    named = p.vob_oid;
    setting.level = p.evil_twin_enforcement_level;
    setting.case_sensitive = p.evil_twin_case_sensitive;
  }
  tbs_dbid_t vob_object = 0;
  tbs_oid_t own = TBS_OID_NULL;
  if ((st = f.check(map_get_wk_obj(v, kObSettingsWWkVob, &vob_object), __LINE__)) != 0) return st;
  if ((st = f.check(map_obj_get_oid(v, vob_object, &own), __LINE__)) != 0) return st;
  // An entry for another VOB of the log's family changes nothing here.
  if (entry != nullptr && tbs_oid_eq(&named, &own) == 0) return f.end(__LINE__);
  // Database calls return their own kind of status, hence check_db here and check for the map and
  // access calls.
  if ((st = f.check_db(db_vob_evil_twin_set_info(f.dbh(), &setting), __LINE__)) != 0) return st;
  // Built from `setting` and not from the arguments, so a replayed change is logged with the
  // entry's values. The logging comes before the end of the transaction that made the change.
  vob_oplog_data_t payload{};
  payload.op = kOpEvilTwin;
  payload.u.protectvob.vob_oid = own;
  payload.u.protectvob.evil_twin_enforcement_level = setting.level;
  payload.u.protectvob.evil_twin_case_sensitive = setting.case_sensitive;
  if ((st = f.log(&payload, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

tbs_status_t ob_set_min_client_flevel(vobh_t v, int32_t level, int any_host) {
  static constexpr const char kName[] = "ob_set_min_client_flevel";
  vob::trace_called(kObSettingsWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kObSettingsWFacility, kName, kObSettingsWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t current = 0;
  if ((st = settings_level(t, "protectvob", &current, __LINE__)) != 0) return st;
  // settings_level has already ruled out anything below 7, so the other case means a VOB above 7.
  // A client level of 4 is accepted at VOB level 7 (range 3 to 8) and refused at level 8 (range 5
  // to 8).
  const int32_t lowest = current == kSettingsLevel ? 3 : 5;
  if (level < lowest || level > kHighestLevel) {
    imsg_print(IMSG_KIND_ERROR, ob_settings_w_ob_table(), kObClientLevelRange, int(lowest),
               int(kHighestLevel));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  // `any_host` selects the privilege rule: privileged from any host, or privileged and local. The
  // status of whichever ran goes through the one check below.
  st = any_host != 0 ? map_is_privileged_anywhere(v, 0) : map_is_privileged_and_local(v, 0);
  if ((st = t.check(st, __LINE__)) != 0) return st;
  if ((st = t.check_db(db_vob_set_min_client_fl(t.dbh(), level), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t ob_set_replay(vobh_t v, int on, const tbs_oid_t *exporter) {
  return set_mode(v, "ob_set_replay", on, exporter, map_set_replay);
}

tbs_status_t ob_set_repair(vobh_t v, int on, const tbs_oid_t *exporter) {
  return set_mode(v, "ob_set_repair", on, exporter, map_set_repair);
}

tbs_status_t ob_get_min_replica_feature_level(vobh_t v, int32_t *level) {
  static constexpr const char kName[] = "ob_get_min_replica_feature_level";
  vob::trace_called(kObSettingsWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  // Tested before a transaction is opened, so a null pointer costs no database work.
  if (level == nullptr) return vob::logw::invalid(kName, kObSettingsWModule, __LINE__);
  vob::logw::Trans t(v, kObSettingsWFacility, kName, kObSettingsWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // The search only moves downward from 8: replicas at 8 and 7 give 7, and a VOB with no replica
  // left to count gives 8.
  int32_t lowest = kHighestLevel;
  // Declared after `t`, so on an early return the cursor is closed before `t` is destroyed.
  CursorGuard c{v};
  tbs_dbid_t batch[kObSettingsWReplicaBatch];
  do {
    int32_t count = 0;
    if ((st = t.check(ob_next_objs(v, kObSettingsWMtypeReplica, &c.cursor, kObSettingsWReplicaBatch,
                                   batch, &count),
                      __LINE__)) != 0)
      return st;
    // A batch is read only while the cursor is still open; when the call hands back a null cursor,
    // its count is ignored and the outer loop ends.
    for (int32_t i = 0; c.cursor != nullptr && i < count; ++i) {
      int removed = 0;
      if ((st = t.check(obj_get_flag(v, batch[i], kFlagReplicaRemoved, &removed), __LINE__)) !=
          0)
        return st;
      // A removed replica is skipped before its level is read, so an old level it left behind
      // cannot hold the result down.
      if (removed != 0) continue;
      vob_feature_level_t got = 0;
      if ((st = t.check(replica_get_feature_level(v, batch[i], &got), __LINE__)) != 0) return st;
      if (got < lowest) lowest = got;
    }
  } while (c.cursor != nullptr);
  // *level is written only after the transaction has ended well; on any failure the caller's value
  // stays as it was.
  if ((st = t.end(__LINE__)) != 0) return st;
  *level = lowest;
  return 0;
}

// Works in batches of at most 50 checkouts, each in its own write transaction. A failure undoes no
// earlier batch; those stay committed.
tbs_status_t ob_clear_ckouts_master(vobh_t v) {
  static constexpr const char kName[] = "ob_clear_ckouts_master";
  vob::trace_called(kObSettingsWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObSettingsWModule)) return TBS_ST_ERROR;
  // Lives outside the loop so that the walk carries on from one transaction to the next; a cursor
  // made inside would begin again each time.
  CursorGuard c{v};
  // Sized in full at the start, because ob_next_ckouts writes through data() and cannot make the
  // vector grow.
  std::vector<vob_ckout_info_t> batch(kObSettingsWCkoutBatch);
  for (;;) {
    vob::logw::Trans t(v, kObSettingsWFacility, kName, kObSettingsWModule);
    tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    int32_t count = 0;
    if ((st = t.check(ob_next_ckouts(v, &TBS_UUID_NULL, &c.cursor, kObSettingsWCkoutBatch,
                                     batch.data(), &count),
                      __LINE__)) != 0)
      return st;
    // The normal way out: a null cursor ends the walk, and the transaction just opened is ended
    // with no master changed in it.
    if (c.cursor == nullptr) return t.end(__LINE__);
    for (int32_t i = 0; i < count; ++i) {
      const vob_ckout_info_t &k = batch[size_t(i)];
      // A master of 0 is what this function writes, so checkouts already cleared are passed over
      // and a repeated call writes only what is left.
      if (k.master_replica_dbid == 0) continue;
      // The checkout is known by its checked-out version; the record's branch keeps its own
      // master.
      const uint32_t ver = uint32_t(k.ckout_ver_dbid);
      if ((st = t.check_db(db_obj_set_master(t.dbh(), ver, 0), __LINE__)) != 0)
        return st;
    }
    if ((st = t.end(__LINE__)) != 0) return st;
  }
}

}  // extern "C"
