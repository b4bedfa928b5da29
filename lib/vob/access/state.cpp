// States: creation, removal (logged, or unlogged for a replayed state-type deletion) and the
// predefined state of each predefined state type.
#include "vob/access/state.h"

#include <iterator>

#include "ks/pfm.h"
#include "msg_rows.h"
#include "named_w.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "state_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/sttype.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {

using vob::logw::Frame;

// Creates and deletes the states of a VOB and defines its five predefined ones. state_create takes
// its arguments from the caller or, in replay, from a received entry; both routes then share the
// name check, the access check and the object creation inside one write Frame, and part again at
// the log. Deletion, logged or not, runs through state_remove, which describes the state's entry
// to the common removal code. state_define_default works inside define_predefined and finds its
// types by well-known number, so the predefined state types have to be in place before it runs.
constexpr vob::objr::Facility kState{"vob/state", "state"};
constexpr int32_t kOpRmstate = 85;
constexpr int32_t kOpMkstate = 59;
constexpr vob_mtype_t kStateMtypeState = 30;
constexpr vob_mtype_t kStateMtypeSttype = 29;
constexpr vob_oplog_op_t kMk154 = 154, kMk103 = 103;
constexpr int32_t kLevelCreating = -1;
constexpr size_t kStateCommentSize = 1024;

// The module's own texts, by index; they have no catalogue set.
enum : int { kStateDestroyed, kStateNotAvailable, kPredefinedComment };
// The enumerators above are positions in this array, not message ids: kPredefinedComment is 2
// while that row carries id 3. A new row needs its enumerator at the same position.
constexpr vob::MsgRow kStateRows[] = {
    /* 0 */ {1, "Destroyed state \"%s\".\n"},
    /* 1 */ {2, "<object not available>"},
    /* 2 */ {3, "Predefined state of type \"%s\"."},
};
constexpr size_t kStateCount = sizeof kStateRows / sizeof kStateRows[0];
static_assert(vob::ids_ascending(kStateRows));
constexpr vob::MsgColumns<kStateCount> kStateColumns(kStateRows);
const imsg_msg_table_t kStateTable = {
    "vob_lib", "vob/state", 0, kStateCount, kStateColumns.texts.data(), kStateColumns.ids.data()};

// Common body of the logged and the unlogged deletion. `entry` is null for a local call; in replay
// it is the received entry, from which the kind's first accessor reads the state's oid.
tbs_status_t state_remove(vobh_t v, tbs_dbid_t state, const vob_event_info_t *event,
                    const vob_oplog_ent_t *entry, bool log) {
  static const vob::named::DeleteKind kind{
      kState.subsystem,
      "state_delete",
      kState.module,
      kOpRmstate,
      128,
      &kStateTable,
      kStateDestroyed,
      kStateNotAvailable,
      [](const vob_oplog_data_t &p) { return p.u.rmstate.state_oid; },
      [](vob_oplog_data_t &d, const tbs_oid_t &oid) { d.u.rmstate.state_oid = oid; }};
  // With "vob/state" traced at level 1 the object must be a state.
  if (entry == nullptr && state != 0 && imsg_trace_wanted(kState.subsystem, 1) &&
      VOB_CHECK_HANDLE(v, kState.module)) {
    int32_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(v, state, &m); st != 0) return st;
    if (m != kStateMtypeState)
      return vob::objr::not_supported(kState, kind.routine, m, __LINE__);
  }
  return vob::named::remove(v, kind, state, event, entry, log);
}

}  // namespace

tbs_status_t vob::state::remove_unlogged(vobh_t v, tbs_dbid_t state,
                                         const vob_event_info_t *event) {
  return state_remove(v, state, event, nullptr, false);
}

// The level test selects the moment: with `current` -1 and `level` 1 the objects are made, while
// `current` 1 and `level` 2 open and end the transaction with nothing done.
tbs_status_t vob::state::define_predefined(vobh_t v, const objr::Facility &facility,
                                           const char *routine, int32_t current, int32_t level,
                                           const vob_event_info_t *event, size_t count,
                                           const MakeOne &make) {
  vob::trace_called(facility.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, facility.module)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::objr::invalid(facility, routine, __LINE__);
  Frame f(v, facility.subsystem, routine, facility.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (current < 1 && level >= 1) {
    // Only a VOB being made passes from below level 1: none is ever made below it.
    PFM_ASSERT(current == kLevelCreating);
    vob_event_info_t own = *event;
    // One buffer serves all the objects: `own.comment` points at it from the start, so the text
    // that `make` writes is what the event carries when the object is created. `make` has to
    // overwrite it on each turn, or the previous object's comment would stay.
    char comment[kStateCommentSize] = "";
    own.comment = comment;
    for (size_t i = 0; i < count; ++i)
      if ((st = f.check(make(i, own, comment, sizeof comment), __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

extern "C" {

tbs_status_t state_delete(vobh_t v, tbs_dbid_t state, const vob_event_info_t *event,
                          const vob_oplog_ent_t *entry) {
  return state_remove(v, state, event, entry, true);
}

// Makes one state of type `sttype`. `*state` is 0 from the start and gets the new id after the
// frame has ended well, so a failure on the way leaves 0. With an entry, the name, the type and
// the event are replaced by the entry's own.
tbs_status_t state_create(vobh_t v, const char *name, tbs_dbid_t sttype,
                          const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                          tbs_dbid_t *state) {
  static const char kName[] = "state_create";
  vob::trace_called(kState.subsystem, kName);
  if (state != nullptr) *state = 0;
  if (state == nullptr || (entry == nullptr && (v == nullptr || sttype == 0)))
    return vob::objr::invalid(kState, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kState.module)) return TBS_ST_ERROR;
  Frame f(v, kState.subsystem, kName, kState.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    // The two creation forms accepted in replay are the two written at the end of this function:
    // 154 above feature level 1, 103 otherwise.
    static constexpr vob::logw::Kind kKinds[] = {{kMk154, 2, nullptr}, {kMk103, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    tbs_oid_t type_oid{};
    if (p.op == kMk154) {
      oid = p.u.mkstate.state_oid;
      name = p.u.mkstate.name_p;
      type_oid = p.u.mkstate.sttype_oid;
      received = p.u.mkstate.obj_fstat;
    } else {
      oid = p.u.mkstate_v3.state_oid;
      name = p.u.mkstate_v3.name_p;
      type_oid = p.u.mkstate_v3.sttype_oid;
      // The older form carries its fstat in another layout; converting it here lets creation_fstat
      // take `received` without knowing which entry it came from.
      tbs_fstat_cvt_to_db(&p.u.mkstate_v3.obj_fstat, 1, &received);
    }
    if ((st = f.dbid_of(type_oid, &sttype, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  if (master == 0) return f.failed(vob::logw::unexpected(kState.module, __LINE__), __LINE__);
  if (imsg_trace_wanted(kState.subsystem, 1)) {
    // A local caller's 0 was refused at the top, so a 0 here can come from a replayed entry alone.
    if (sttype == 0) return f.failed(vob::objr::invalid(kState, kName, __LINE__), __LINE__);
    int32_t m = 0;
    if ((st = f.check(map_obj_get_mtype(v, sttype, &m), __LINE__)) != 0) return st;
    if (m != kStateMtypeSttype)
      return f.failed(vob::objr::not_supported(kState, kName, m, __LINE__), __LINE__);
  }
  char checked[UTL_NAME_MAX + 1] = "";
  if ((st = f.check(
           utl_check_obj_name(v, kStateMtypeState, name, f.replaying() ? f.entry_replica() : 0, 0,
                              UTL_CHECK_NAME_CHARS, sizeof checked, checked),
           __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_simple_create(kOpMkstate, v, sttype), __LINE__)) != 0) return st;
  tbs_fstat_db_t fs{};
  if ((st = vob::type::creation_fstat(f, f.replaying() ? &received : nullptr, &fs)) != 0)
    return st;
  tbs_dbid_t made = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, kStateMtypeState, sttype, master, event,
                                        &fs, &made, &created),
                    __LINE__)) != 0)
    return st;
  // A handle in replay stores no new entry, so no payload is passed here; a local creation builds
  // one if the VOB is replicated, and otherwise logs nothing.
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      int32_t level = 0;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      vob_oplog_data_t d{};
      // Generic so that it serves both payload structs, whose members used here have the same
      // names. A failing oid lookup comes back as the status and skips the fstat and the append.
      auto fill = [&](auto &p) {
        p.state_oid = oid;
        p.name_p = const_cast<char *>(name);
        return f.oid_of(sttype, &p.sttype_oid, __LINE__);
      };
      if (level > 1) {
        d.op = kMk154;
        if ((st = fill(d.u.mkstate)) == 0)
          st = f.check(oplog_set_fstat_db(v, &fs, 1, &d.u.mkstate.obj_fstat), __LINE__);
      } else {
        d.op = kMk103;
        if ((st = fill(d.u.mkstate_v3)) == 0)
          st = f.check(oplog_set_fstat(v, &fs, 1, &d.u.mkstate_v3.obj_fstat), __LINE__);
      }
      if (st == 0) st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0 || (st = f.end(__LINE__)) != 0) return st;
  *state = made;
  return 0;
}

// Turn 1, for example, writes the comment for type "ready", looks that type up as number 45,
// creates "Ready" of it and registers the new state as number 47. A type that came back as 0 would
// be refused by state_create.
tbs_status_t state_define_default(vobh_t v, int32_t current, int32_t level,
                                  const vob_event_info_t *event) {
  struct Predefined {
    const char *name;
    vob_wkobj_t number;
    const char *type_name;
    vob_wkobj_t type_number;
  };
  // The type numbers have to agree with kTypes in sttype_define_default, which registers the types
  // under them.
  static constexpr Predefined kStates[] = {{"Waiting", 46, "waiting", 37},
                                           {"Ready", 47, "ready", 45},
                                           {"Active", 48, "active", 38},
                                           {"Complete", 49, "complete", 39},
                                           {"Abandoned", 50, "abandoned", 40}};
  return vob::state::define_predefined(
      v, kState, "state_define_default", current, level, event, std::size(kStates),
      [&](size_t i, const vob_event_info_t &own, char *comment, size_t size) {
        const Predefined &p = kStates[i];
        // A failed format costs the comment, not the state: the creation goes on with an empty
        // one. This has to come before state_create, since `own.comment` is this same buffer.
        if (imsg_snprintf(comment, size, &kStateTable, kPredefinedComment, p.type_name) < 0)
          comment[0] = '\0';
        tbs_dbid_t type = 0, made = 0;
        tbs_status_t st = map_get_wk_obj(v, p.type_number, &type);
        if (st == 0) st = state_create(v, p.name, type, &own, nullptr, &made);
        if (st == 0) st = ob_set_wk_obj(v, p.number, made, 0, nullptr);
        return st;
      });
}

}  // extern "C"
