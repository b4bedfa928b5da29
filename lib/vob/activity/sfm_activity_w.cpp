// Project-model activity writes: creation in the state "Ready", the update of the headline and
// the state, deletion with its check that the activity is set in no view; each a logged write,
// fresh or replayed.  Also the task links, thin guards around the object layer's task writes.
#include <cstring>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_obj.h"

namespace {
namespace sfm_activity_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kSubsystem[] = "vob/activity";
constexpr const char kModule[] = "sfm_activity_w";
constexpr vob_mtype_t kMtypeActivity = 38, kMtypeStream = 39;
// These numbers go into the op field of new log entries and stand in the replay tables that
// received entries are matched against, so they are part of the data exchanged between replicas
// and must keep their values.
constexpr vob_oplog_op_t kMk186 = 186, kRm187 = 187, kMod188 = 188;
constexpr vob_evkind_t kEvDestroySub = 2, kEvModify = 6;
constexpr vob_op_t kOpChactivity = 63, kOpRmactivity = 75;
constexpr vob_property_t kPropHeadline = 38;
constexpr int kCommentPrepend = 2;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
constexpr size_t kSelectorSize = 1024, kTagSize = 256;
constexpr vob_wkobj_t kWkVobObject = 1, kWkActivityType = 34, kWkReady = 47;

// Indexes of the module's table.
enum : int { kDestroyed = 1, kNotAvailable = 2, kUpdated = 15, kSetInView = 16, kTransitioned = 17 };

const imsg_msg_table_t *table() { return _sfm_activity_vob_msg_table_adr(); }

// The default status marks a bad argument. The replay paths pass TBS_ST_ERROR instead, because
// there a zero activity id comes out of the log entry and not from the caller.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  return vob::sfm::traced_kind(t, kSubsystem, kModule, obj, wanted, line);
}

// The name of `obj` for a message, or "<object not available>".
void name_of(vobh_t v, tbs_dbid_t obj, char *out, size_t size) {
  // A lookup that succeeds with an empty name is treated like a failed one, so the transition
  // message does not show a blank where a state should stand.
  if (map_obj_get_name(v, obj, size, out) != 0 || out[0] == '\0')
    (void)imsg_snprintf(out, size, table(), kNotAvailable);
}

// The selector of `obj` for a message, or "<object not available>".
void selector_of(vobh_t v, tbs_dbid_t obj, char *out, size_t size) {
  // The lookup needs the object to be there still, which is why deletion calls this before
  // obj_delete.
  if (obj_get_selector(v, obj, size, out) != 0 || out[0] == '\0')
    (void)imsg_snprintf(out, size, table(), kNotAvailable);
}

// One text of the module's table into `out`; empty when it cannot be formatted.
template <class... Args>
void format(char *out, size_t size, int index, Args... args) {
  // A negative result is turned into an empty string, so callers can pass the buffer on as an
  // event comment without a test of their own.
  if (imsg_snprintf(out, size, table(), index, args...) < 0) out[0] = '\0';
}

// The record read with area 1, released on every exit.
struct HeldInfo {
  // Kept because the destructor has to pass the handle when it frees the record.
  vobh_t v;
  vob_sfm_activity_info_t info{};
  // Set by the user of the struct after the read has succeeded. While it is false the destructor
  // leaves `info` alone, so a failed read leads to no release of a record that was not filled.
  bool held = false;
  explicit HeldInfo(vobh_t vh) : v(vh) {}
  // Copying is ruled out because two copies would each free the same heap record.
  HeldInfo(const HeldInfo &) = delete;
  HeldInfo &operator=(const HeldInfo &) = delete;
  ~HeldInfo() {
    if (held) (void)sfm_activity_free_info(v, &info);
  }
};

// The frame of the task-link guards: the trace, a write transaction, the traced meta-type test
// and `forward`, nested in it.
template <class Forward>
tbs_status_t task_guard(vobh_t v, tbs_dbid_t activity, const char *routine, Forward forward) {
  vob::trace_called(kSubsystem, routine);
  if (v == nullptr) return invalid(routine, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kSubsystem, routine, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The zero test and the meta-type test belong to the traced mode at level 1. Without it the id
  // goes to `forward` as given, and the status of the object layer decides.
  if (imsg_trace_wanted(kSubsystem, 1)) {
    if (activity == 0) return t.failed(invalid(routine, __LINE__, TBS_ST_ERROR), __LINE__);
    if ((st = traced_kind(t, activity, kMtypeActivity, __LINE__)) != 0) return st;
  }
  // `forward` runs after the start and before the end of `t`, so what it writes lies inside this
  // transaction. A failing status returns here, before t.end is reached.
  if ((st = t.check(forward(), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

}  // namespace sfm_activity_w
}  // namespace

extern "C" {

// Stores the record as a whole: a field left zero is written as zero and not kept from before.
// sfm_activity_update therefore starts from the record it has read and replaces just the changed
// fields. No event and no log entry arise here; creation and update add those around the call.
tbs_status_t sfm_activity_set_info(vobh_t v, tbs_dbid_t activity,
                                   const vob_sfm_activity_info_t *info) {
  static const char kName[] = "sfm_activity_set_info";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  if (v == nullptr || activity == 0 || info == nullptr)
    return sfm_activity_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_w::kSubsystem, kName, sfm_activity_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = sfm_activity_w::traced_kind(t, activity, sfm_activity_w::kMtypeActivity, __LINE__)) !=
      0)
    return st;
  // The database call takes a pointer to a record that is not const, so it gets a local one. The
  // copy is shallow: the headline pointer is still the caller's and must stay valid until the call
  // returns.
  vob_sfm_activity_info_t copy = *info;
  if ((st = t.check_db(db_sfm_activity_set_info(t.dbh(), uint32_t(activity), &copy), __LINE__)) !=
      0)
    return st;
  return t.end(__LINE__);
}

// The first branch settles oid, name, headline, stream, master and event, from the entry on replay
// and from the arguments and the local replica otherwise. The checks, the creation and the record
// then run on these locals for both cases. The two part again at the log, where a fresh call has
// to build the payload that a replayed one already has.
tbs_status_t sfm_activity_create_internal(vobh_t v, const char *name, const char *headline,
                                          tbs_dbid_t stream, const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry, tbs_dbid_t *activity) {
  static const char kName[] = "sfm_activity_create_internal";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  // Cleared before the first test, so that a refused or failed call leaves 0 behind and not an old
  // id. The new id is stored after the frame has ended well.
  if (activity != nullptr) *activity = 0;
  // The out pointer is demanded of a fresh call; a replay may pass null, and the final store tests
  // for that.
  if (v == nullptr || (entry == nullptr && activity == nullptr))
    return sfm_activity_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_activity_w::kSubsystem, kName, sfm_activity_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mkactivity", __LINE__)) != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0, state = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    // The table has one row, and the replay call below passes 1 as its length; a further row needs
    // that number raised as well.
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_activity_w::kMk186, sfm_activity_w::kMinLevel, "mkactivity"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    // `p` refers into the payload held by the frame, and `name` and `headline` become pointers
    // into it. They stay usable because `f` lives until the function returns.
    const auto &p = f.payload().u.mkactivity;
    // The oid of the entry is taken over unchanged, so the activity has the same identity in each
    // replica. Database ids are local, so the stream and the state travel as oids and are turned
    // into local ids here.
    oid = p.activity_oid;
    name = p.name_p;
    headline = p.headline_p;
    received = p.obj_fstat;
    if ((st = f.dbid_of(p.parent_stream_oid, &stream, __LINE__)) != 0 ||
        (st = f.dbid_of(p.state_oid, &state, __LINE__)) != 0)
      return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    // The event of the entry replaces whatever the caller passed.
    event = f.event();
  } else {
    // A fresh activity gets a new oid and the local replica as its master, whereas a replayed one
    // gets its master through creation_master.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // Tested once for both branches, before anything is created: no activity may come into being
  // without a master.
  if (master == 0)
    return f.failed(vob::logw::unexpected(sfm_activity_w::kModule, __LINE__), __LINE__);
  // A stream of 0 is allowed and is stored as such; there is then no object whose meta-type could
  // be looked at.
  if (stream != 0 &&
      (st = sfm_activity_w::traced_kind(f, stream, sfm_activity_w::kMtypeStream, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_mk_sfm_vob_obj(v, sfm_activity_w::kMtypeActivity), __LINE__)) != 0)
    return st;
  char checked[vob::sfm::kNameSize] = "";
  // From here on `checked` is the name that counts. It names the object and also goes into the log
  // entry, unlike in the creation of a baseline, which logs the name from before the check.
  if ((st = vob::sfm::new_name(f, sfm_activity_w::kMtypeActivity, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  // On replay the ownership and mode data received with the entry are passed in; a fresh call
  // passes null instead. `owner` is needed twice, for the creation and later for the payload.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  // `made` is the id of the new object and the result of the call. `created` goes to the log, in
  // the argument where update and deletion pass the event they have added.
  tbs_dbid_t type = 0, made = 0, created = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_activity_w::kWkActivityType, &type), __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, sfm_activity_w::kMtypeActivity, type,
                                        master, event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // A caller names no state: every new activity is ready, here and where the entry replays.
  if (state == 0 &&
      (st = f.check(map_get_wk_obj(v, sfm_activity_w::kWkReady, &state), __LINE__)) != 0)
    return st;
  // In this record `name` carries the headline and not the object's name, `dbid1` the stream and
  // `dbid2` the state. Update and its two wrappers rely on the same use of the fields.
  vob_sfm_activity_info_t info{};
  info.name = const_cast<char *>(headline);
  info.dbid1 = stream;
  info.value = 0;
  info.dbid2 = state;
  // This opens a transaction of its own inside the frame's, and it can run only now because it
  // needs the id of the created object.
  if ((st = f.check(sfm_activity_set_info(v, made, &info), __LINE__)) != 0) return st;
  if (f.replaying()) {
    // The payload is null because this branch builds none: the frame already holds the received
    // entry.
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = sfm_activity_w::kMk186;
      auto &p = d.u.mkactivity;
      p.activity_oid = oid;
      p.name_p = checked;
      p.headline_p = const_cast<char *>(headline);
      // The payload must make sense in another database, so the local ids of the stream and the
      // state are replaced by oids.
      if ((st = f.oid_of(stream, &p.parent_stream_oid, __LINE__)) != 0 ||
          (st = f.oid_of(state, &p.state_oid, __LINE__)) != 0)
        return st;
      if ((st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat)) != 0) return st;
      st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  if (activity != nullptr) *activity = made;
  return 0;
}

// Tests the arguments of a fresh call and hands all of them on. With an entry it lets a null
// handle pass, and the internal routine then refuses it.
tbs_status_t sfm_activity_create(vobh_t v, const char *name, const char *headline,
                                 tbs_dbid_t stream, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry, tbs_dbid_t *activity) {
  static const char kName[] = "sfm_activity_create";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  if (activity != nullptr) *activity = 0;
  if (entry == nullptr && (v == nullptr || activity == nullptr))
    return sfm_activity_w::invalid(kName, __LINE__);
  return sfm_activity_create_internal(v, name, headline, stream, event, entry, activity);
}

// Compares the request with the stored record and writes just the differences. Say the record
// holds the headline "Fix" and state 5, and the request is "Fix" with state 7: new_headline is
// false, new_state is true, one event is added, and the record is rewritten with "Fix" and 7. A
// null headline or a state of 0 means "leave as it is"; an empty headline is not null and replaces
// a stored one that differs.
tbs_status_t sfm_activity_update(vobh_t v, tbs_dbid_t activity,
                                 const vob_sfm_activity_info_t *update,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_activity_update";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  // A fresh call without a record has nothing it could apply: refused like a missing argument.
  if (v == nullptr || (entry == nullptr && (activity == 0 || update == nullptr)))
    return sfm_activity_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_activity_w::kSubsystem, kName, sfm_activity_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "modactivity", __LINE__)) != 0) return st;
  const char *headline = nullptr;
  tbs_dbid_t state = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_activity_w::kMod188, sfm_activity_w::kMinLevel, "modactivity"}};
    // On replay the arguments `activity` and `update` do not count: the activity, headline, state
    // and event are all taken from the entry.
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modactivity;
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0 ||
        (st = f.dbid_of(p.state_oid, &state, __LINE__)) != 0)
      return st;
    // An oid that leads to no local object gives 0. That cannot be passed on, since the calls
    // below need an existing activity.
    if (activity == 0)
      return f.failed(sfm_activity_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    headline = p.headline_p;
    event = f.event();
  } else {
    headline = update->name;
    state = update->dbid2;
  }
  if ((st = sfm_activity_w::traced_kind(f, activity, sfm_activity_w::kMtypeActivity, __LINE__)) !=
      0)
    return st;
  if ((st = f.check(acc_check_mod_sfm_vob_obj(v, activity, sfm_activity_w::kMtypeActivity),
                    __LINE__)) != 0)
    return st;
  // Declared after the frame, so it is destroyed before it on each way out. The record is thus
  // released while `f` still exists.
  sfm_activity_w::HeldInfo cur(v);
  if ((st = f.check(sfm_activity_get_info(v, activity, STG_AREA_HEAP, &cur.info), __LINE__)) != 0)
    return st;
  // Must follow the successful read directly; each return after this point then frees the record.
  cur.held = true;
  // A stored headline may be null, and strcmp must not see it. Any requested headline then counts
  // as new.
  const bool new_headline =
      headline != nullptr && (cur.info.name == nullptr || strcmp(headline, cur.info.name) != 0);
  const bool new_state = state != 0 && state != cur.info.dbid2;
  tbs_dbid_t ev = 0;
  if (new_headline) {
    char comment[sfm_activity_w::kSelectorSize] = "";
    // On replay the comment stays empty, since the event taken from the entry is used and no text
    // is composed locally.
    if (!f.replaying())
      sfm_activity_w::format(comment, sizeof comment, sfm_activity_w::kUpdated,
                             utl_property_to_str(sfm_activity_w::kPropHeadline), headline);
    if ((st = f.check(obj_add_event_com(v, activity, sfm_activity_w::kEvModify,
                                        sfm_activity_w::kOpChactivity, 0, event, comment,
                                        sfm_activity_w::kCommentPrepend, &ev),
                      __LINE__)) != 0)
      return st;
  }
  // Headline and state get an event each, in this order. When both change, the second call
  // overwrites `ev`, so the id of the state event is the one handed to the log.
  if (new_state) {
    char comment[sfm_activity_w::kSelectorSize] = "";
    if (!f.replaying()) {
      char from[vob::sfm::kNameSize] = "", to[vob::sfm::kNameSize] = "";
      // Both names are read before the record is rewritten; cur.info still holds the old state at
      // this point.
      sfm_activity_w::name_of(v, cur.info.dbid2, from, sizeof from);
      sfm_activity_w::name_of(v, state, to, sizeof to);
      sfm_activity_w::format(comment, sizeof comment, sfm_activity_w::kTransitioned, from, to);
    }
    if ((st = f.check(obj_add_event_com(v, activity, sfm_activity_w::kEvModify,
                                        sfm_activity_w::kOpChactivity, 0, event, comment,
                                        sfm_activity_w::kCommentPrepend, &ev),
                      __LINE__)) != 0)
      return st;
  }
  if (!new_headline && !new_state) {
    // A received entry is stored all the same, so that the replica's sequence goes on.
    if (f.replaying() && (st = f.log(nullptr, 0, __LINE__)) != 0) return st;
    // A fresh request that changes nothing succeeds here without an event, a write to the record
    // or a log entry.
    return f.end(__LINE__);
  }
  // Starts from the old record so that the stream and the other fields survive the full rewrite.
  // The copy shares its pointers with cur.info, so `cur` has to stay alive until the write below
  // is done.
  vob_sfm_activity_info_t next = cur.info;
  if (new_headline) next.name = const_cast<char *>(headline);
  if (new_state) next.dbid2 = state;
  if ((st = f.check(sfm_activity_set_info(v, activity, &next), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      // What was asked, not what is stored: a replica that differs applies the same request.
      d.op = sfm_activity_w::kMod188;
      auto &p = d.u.modactivity;
      // May be null when a state alone was asked for, in line with the rule that null means no
      // change. The replaying side compares with its own record again and decides for itself what
      // is new.
      p.headline_p = const_cast<char *>(headline);
      if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
          (st = f.oid_of(state, &p.state_oid, __LINE__)) != 0)
        return st;
    }
  }
  // Called for a fresh update in an unreplicated VOB too, with `d` still zeroed. Creation differs
  // here: its fresh path reaches the log inside the test for replication.
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Leaves the state at 0, which the update reads as "no change". A null headline without an entry
// therefore asks for nothing: it passes the argument test, since the record itself is not null,
// and ends as a successful call without an event.
tbs_status_t sfm_activity_set_headline(vobh_t v, tbs_dbid_t activity, const char *headline,
                                       const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry) {
  vob::trace_called(sfm_activity_w::kSubsystem, "sfm_activity_set_headline");
  vob_sfm_activity_info_t update{};
  update.name = const_cast<char *>(headline);
  return sfm_activity_update(v, activity, &update, event, entry);
}

// The counterpart for the state: the null name keeps the headline. A state of 0, or the one
// already stored, changes nothing and succeeds.
tbs_status_t sfm_activity_set_state(vobh_t v, tbs_dbid_t activity, tbs_dbid_t state,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  vob::trace_called(sfm_activity_w::kSubsystem, "sfm_activity_set_state");
  vob_sfm_activity_info_t update{};
  update.dbid2 = state;
  return sfm_activity_update(v, activity, &update, event, entry);
}

// Answers whether the activity may be deleted without changing anything. It tests the meta-type,
// then the access rights, then the view, so a caller without the right to delete gets that refusal
// and does not learn which view holds the activity.
tbs_status_t sfm_activity_delete_validate(vobh_t v, tbs_dbid_t activity) {
  static const char kName[] = "sfm_activity_delete_validate";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  if (v == nullptr || activity == 0) return sfm_activity_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_w::kSubsystem, kName, sfm_activity_w::kModule);
  // Reading is enough here, though sfm_activity_delete calls this from inside its own write
  // transaction.
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = sfm_activity_w::traced_kind(t, activity, sfm_activity_w::kMtypeActivity, __LINE__)) !=
      0)
    return st;
  if ((st = t.check(acc_check_rm_sfm_vob_obj(v, activity, sfm_activity_w::kMtypeActivity),
                    __LINE__)) != 0)
    return st;
  tbs_dbid_t view = 0;
  if ((st = t.check(sfm_activity_get_view(v, activity, &view), __LINE__)) != 0) return st;
  // No view has the activity set, which is the one way to a successful answer.
  if (view == 0) return t.end(__LINE__);
  char selector[sfm_activity_w::kSelectorSize] = "";
  sfm_activity_w::selector_of(v, activity, selector, sizeof selector);
  tbs_uuid_t uuid{};
  if ((st = t.check(ob_view_get_info(v, view, 0, nullptr, 0, nullptr, &uuid), __LINE__)) != 0)
    return st;
  char tag[sfm_activity_w::kTagSize] = "";
  // The tag is there for the message alone. A view whose tag cannot be found still blocks the
  // deletion, so the failure is replaced by a text and not returned.
  if (utl_view_uuid_to_tag(&uuid, nullptr, sizeof tag, tag) != 0 || tag[0] == '\0')
    snprintf(tag, sizeof tag, "%s", "<unknown>");
  // The message names the activity and the view, so the user knows where to unset it. The status
  // returned after it is the general TBS_ST_ERROR.
  imsg_print(IMSG_KIND_ERROR, sfm_activity_w::table(), sfm_activity_w::kSetInView, selector, tag);
  return t.failed(TBS_ST_ERROR, __LINE__);
}

// Deletes without asking whether a view still has the activity set; sfm_activity_delete puts that
// question first for a fresh call. Whatever is needed from the object, its selector and its oid,
// is collected before obj_delete, because it cannot be read afterwards.
tbs_status_t sfm_activity_delete_internal(vobh_t v, tbs_dbid_t activity,
                                          const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_activity_delete_internal";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && activity == 0))
    return sfm_activity_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_activity_w::kSubsystem, kName, sfm_activity_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "rmactivity", __LINE__)) != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_activity_w::kRm187, sfm_activity_w::kMinLevel, "rmactivity"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmactivity.activity_oid, &activity, __LINE__)) != 0)
      return st;
    if (activity == 0)
      return f.failed(sfm_activity_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  }
  if ((st = sfm_activity_w::traced_kind(f, activity, sfm_activity_w::kMtypeActivity, __LINE__)) !=
      0)
    return st;
  char comment[sfm_activity_w::kSelectorSize] = "";
  if (!f.replaying()) {
    char selector[sfm_activity_w::kSelectorSize] = "";
    // Composed now, while the activity still has a selector to look up.
    sfm_activity_w::selector_of(v, activity, selector, sizeof selector);
    sfm_activity_w::format(comment, sizeof comment, sfm_activity_w::kDestroyed, selector);
  }
  tbs_dbid_t vob_obj = 0, ev = 0;
  // The event is attached to the VOB object and not to the activity, as an event on the activity
  // would go with it.
  if ((st = f.check(map_get_wk_obj(v, sfm_activity_w::kWkVobObject, &vob_obj), __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_add_event_com(v, vob_obj, sfm_activity_w::kEvDestroySub,
                                      sfm_activity_w::kOpRmactivity, 0, event, comment,
                                      sfm_activity_w::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  // The oid has to be read before the deletion, since the id no longer leads to an object after
  // it. On replay the entry has it already.
  if (replicated && !f.replaying()) {
    d.op = sfm_activity_w::kRm187;
    if ((st = f.check(map_obj_get_oid(v, activity, &d.u.rmactivity.activity_oid), __LINE__)) !=
        0)
      return st;
  }
  // The order matters: the object goes first, then the name cache is told, so the cache is not
  // dealt with while the old name is still in the database.
  if ((st = f.check(obj_delete(v, activity, event), __LINE__)) != 0 ||
      (st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0)
    return st;
  // On replay the payload is null and the frame's received entry stands for it; a fresh call
  // passes the `d` filled above.
  if (replicated && (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Holds the check and the deletion together in one write transaction, so that the activity cannot
// be set in a view between the two steps.
tbs_status_t sfm_activity_delete(vobh_t v, tbs_dbid_t activity, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_activity_delete";
  vob::trace_called(sfm_activity_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && activity == 0))
    return sfm_activity_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_activity_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_activity_w::kSubsystem, kName, sfm_activity_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A replica that replays the deletion has already been refused or allowed where it began.
  if (entry == nullptr && (st = t.check(sfm_activity_delete_validate(v, activity), __LINE__)) != 0)
    return st;
  // The internal routine opens its frame inside `t`. Its success is not the end of the work: t.end
  // below still has to succeed.
  if ((st = t.check(sfm_activity_delete_internal(v, activity, event, entry), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// --- Task links ---

tbs_status_t sfm_activity_update_task(vobh_t v, tbs_dbid_t activity, const vob_task_info_t *task) {
  // The last argument of obj_update_task is passed as null here, and sfm_activity_remove_task does
  // the same with its own call.
  return sfm_activity_w::task_guard(v, activity, "sfm_activity_update_task",
                                    [&] { return obj_update_task(v, activity, task, nullptr); });
}

tbs_status_t sfm_activity_update_tasks(vobh_t v, tbs_dbid_t activity, int replace, int32_t count,
                                       const char *const *names) {
  // The lambda captures by reference, which holds because task_guard runs it before it returns and
  // does not keep it.
  return sfm_activity_w::task_guard(v, activity, "sfm_activity_update_tasks", [&] {
    return obj_update_tasks(v, activity, replace, count, names);
  });
}

tbs_status_t sfm_activity_remove_task(vobh_t v, tbs_dbid_t activity, const vob_task_info_t *task) {
  return sfm_activity_w::task_guard(v, activity, "sfm_activity_remove_task",
                                    [&] { return obj_remove_task(v, activity, task, nullptr); });
}

tbs_status_t sfm_activity_remove_all_tasks(vobh_t v, tbs_dbid_t activity) {
  return sfm_activity_w::task_guard(v, activity, "sfm_activity_remove_all_tasks",
                                    [&] { return obj_remove_all_tasks(v, activity); });
}

}  // extern "C"
