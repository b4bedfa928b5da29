// Writes of the project-model records of views: the record itself, its stream
// and its current activity, each a logged write (fresh or replayed) from
// feature level 7 on, and the warning that an activity being unset still has
// checkouts.
#include <cstring>

#include "db_server/db_procs.h"
#include "msg_rows.h"
#include "obj_logw_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/activity/sfm_view.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"

namespace vob::sfm_view_w {
namespace {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Changes to a view's record, stream and current activity run in a write Frame, either for a
// direct caller or to replay a received log entry. When an entry is given, its payload replaces
// the caller's arguments once f.replay has accepted it. The database is then changed, an event is
// added where the operation has one, log_entry stores the entry, and f.end closes the frame.
// Setting an activity in a view that already has one first removes the old one, through
// sfm_view_unset_activity on a fresh call or unset_current on a replay.
constexpr const char kSubsystem[] = "vob/sfm_view";
constexpr const char kModule[] = "sfm_view_w";
constexpr vob_mtype_t kMtypeActivity = 38;
// These number the log entries. The same constant fills d.op when an entry is written and the
// kKinds list when one is replayed, so both sides have to keep the same value.
constexpr vob_oplog_op_t kSetactivity189 = 189, kUnsetactivity190 = 190, kSetstream191 = 191,
                         kUnsetstream192 = 192, kMkview193 = 193;
// These number the operation for access checks and events, and are separate from the log entry
// numbers above. Removing an activity uses kOpSetactivityNone for both its check and its event.
constexpr vob_op_t kOpSetactivity = 95, kOpSetactivityNone = 112, kOpSetstream = 116,
                   kOpUnsetstream = 117;
constexpr vob_evkind_t kEvModify = 6;
constexpr int kMergeMode = 2;
constexpr vob_wkobj_t kWkActiveState = 48;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
constexpr size_t kSelectorSize = 1024, kCommentSize = 2048, kUuidText = 64;
constexpr const char kStreamLabel[] = "setstream";

// The values are positions in kRows, not message ids: kActivitySet is 1 and selects row 1, whose
// id is 2. Inserting a row ahead of these shifts them.
enum : int {
  kHasCheckouts = 0,
  kActivitySet = 1,
  kActivityRemoved = 2,
  kInView = 3,
  kInViewUuid = 4,
};

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Activity being unset \"%s\" has checkouts.\n"},
    /* 1 */ {2, "SFM Activity \"%s\" set in view uuid:%s.\n"},
    /* 2 */ {3, "SFM Activity \"%s\" removed from view uuid:%s.\n"},
    /* 3 */ {4, "In view \"%s:%s\".\n"},
    /* 4 */ {5, "In view uuid:%s.\n"},
    /* 5 */ {6, "In view \"%s:%s\".\n"},
    /* 6 */ {7, "Created database entity for view uuid:%s.\n"},
    /* 7 */ {8, "Created database entity for \"%s:%s\".\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Adding a row means changing this count, and the next assertion requires the ids to stay in
// ascending order.
static_assert(kCount == 8);
static_assert(vob::ids_ascending(kRows));
// kTable points into these columns, so they need static storage for as long as the table is in
// use.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/sfm_view",        84,
                                 kCount,    kColumns.texts.data(), kColumns.ids.data()};

// The status defaults to TBS_ST_EINVAL; sfm_view_set_activity passes TBS_ST_ERROR for an entry
// whose activity has no local object.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// The pointer is tested first, so the comparison never sees a null one.
bool null_uuid(const tbs_uuid_t *u) { return u == nullptr || tbs_uuid_eq(u, &TBS_UUID_NULL); }

// The level refusal of the record and stream writes, made before any
// transaction opens.
tbs_status_t level_first(vobh_t v, const char *routine) {
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(v, &level); st != 0) return st;
  // A level equal to kMinLevel is accepted. Below it, the message carries the setstream label for
  // both callers, sfm_view_create and sfm_view_set_stream.
  if (level >= kMinLevel) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::logw::kVobLevelTooLow, kStreamLabel,
             int(kMinLevel));
  // The error above is printed on each refusal, this second line only when tracing of the
  // subsystem is on at level 1.
  if (imsg_trace_wanted(kSubsystem, 1))
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), VOB_MSG_FAILURE_IN, routine, kModule, __LINE__);
  return TBS_ST_FEATURE_LEVEL_TOO_LOW;
}

// The selector of `obj` for a comment or a warning: empty when it cannot be
// built.
void selector_of(vobh_t v, tbs_dbid_t obj, char (&out)[kSelectorSize]) {
  // The status is dropped on purpose: a missing selector leaves a gap in the text but does not
  // fail the write that wanted it.
  if (obj_get_selector(v, obj, sizeof out, out) != 0) out[0] = '\0';
}

// The view record of `uuid` (1002 through the failure path when it has none).
tbs_status_t find_view(Trans &t, const tbs_uuid_t &uuid, tbs_dbid_t *view, int line) {
  // The result goes through a local of the database's own id type, and *view stays untouched on
  // failure.
  db_dbid_t found = 0;
  if (tbs_status_t st = t.check_db(db_view_find(t.dbh(), &uuid, &found), line); st != 0) return st;
  *view = found;
  return 0;
}

// The current activity of view record `view` (0: none), asked of the database
// directly so that "none" leaves the transaction open.
tbs_status_t current_activity(Trans &t, tbs_dbid_t view, tbs_dbid_t *activity, int line) {
  db_dbid_t got = 0;
  const int dst = db_sfm_view_get_activity(t.dbh(), uint32_t(view), &got);
  // Only a real failure goes through check_db. Not found falls through and becomes activity 0 with
  // status 0.
  if (dst != 0 && dst != vob::logw::kDbNotFound) return t.check_db(dst, line);
  *activity = dst == 0 ? got : 0;
  return 0;
}

// Warns when the activity being unset has checkouts; internal to the module.
tbs_status_t sfm_view_warn_if_activity_has_cos(vobh_t v, tbs_dbid_t activity) {
  static const char kName[] = "sfm_view_warn_if_activity_has_cos";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || activity == 0) return invalid(kName, __LINE__);
  // This opens a read transaction of its own on the same handle while the frame of unset_current
  // is still open.
  Trans t(v, kSubsystem, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  int has = 0;
  if ((st = t.check(sfm_activity_cset_has_cos(v, activity, &has), __LINE__)) != 0) return st;
  // Checkouts only cause a warning. The status stays 0, so the caller goes on to remove the
  // activity.
  if (has != 0) {
    char selector[kSelectorSize] = "";
    selector_of(v, activity, selector);
    imsg_print(IMSG_KIND_WARNING, &kTable, kHasCheckouts, selector);
  }
  return t.end(__LINE__);
}

// Takes the current activity (if any) out of view record `view` inside the
// caller's frame: the access check, the checkouts warning, the removal and the
// event; no entry.  *activity is the one removed (0: there was none, nothing
// done).
tbs_status_t unset_current(Frame &f, tbs_dbid_t view, const tbs_uuid_t &uuid,
                           const vob_event_info_t *event, bool comment, tbs_dbid_t *activity,
                           tbs_dbid_t *ev) {
  vobh_t v = f.vobh();
  *activity = 0;
  tbs_dbid_t current = 0;
  tbs_status_t st = current_activity(f, view, &current, __LINE__);
  // Status 0 with *activity still 0 tells the caller that there was nothing to remove, and so no
  // event to attach to an entry.
  if (st != 0 || current == 0) return st;
  // The check is made against the activity that is leaving, before the warning and before anything
  // is changed.
  if ((st = f.check(acc_check_setactivity(kOpSetactivityNone, v, current), __LINE__)) != 0)
    return st;
  if ((st = f.check(sfm_view_warn_if_activity_has_cos(v, current), __LINE__)) != 0) return st;
  if ((st = f.check_db(db_sfm_view_remove_activity(f.dbh(), uint32_t(view)), __LINE__)) != 0)
    return st;
  char text[kCommentSize] = "";
  // False for both replay paths, whose event is then passed an empty text.
  if (comment) {
    char selector[kSelectorSize] = "";
    selector_of(v, current, selector);
    char u[kUuidText] = "";
    (void)imsg_snprintf(text, sizeof text, &kTable, kActivityRemoved, selector,
                        tbs_uuid_to_str(&uuid, u));
  }
  // The event is recorded on the removed activity and names the view. *activity is set only after
  // this succeeds, so a nonzero value means that both the removal and the event were made.
  if ((st = f.check(obj_add_event_com(v, current, kEvModify, kOpSetactivityNone, view, event, text,
                                      kMergeMode, ev),
                    __LINE__)) != 0)
    return st;
  *activity = current;
  return 0;
}

// The epilogue of the writes: a received entry stored as it came, or `fresh` in
// a replicated VOB.
tbs_status_t log_entry(Frame &f, const vob_oplog_data_t &fresh, tbs_dbid_t ev, int line) {
  // On a replay the entry built by the caller is ignored, which is why the writes may leave its
  // oid fields unfilled in that case.
  return f.log(f.replaying() ? nullptr : &fresh, ev, line);
}

}  // namespace

// The entries keep C linkage and the library's export inside this file's
// namespace.
extern "C" {

QL_API const imsg_msg_table_t *_sfm_view_vob_msg_table_adr(void) { return &kTable; }

QL_API tbs_status_t sfm_view_create(vobh_t v, const tbs_uuid_t *view_uuid, const char *host,
                                    const char *stg_path, const vob_event_info_t *,
                                    const vob_oplog_ent_t *entry, tbs_dbid_t *view_obj,
                                    tbs_boolean_t *created) {
  static const char kName[] = "sfm_view_create";
  vob::trace_called(kSubsystem, kName);
  // Both outputs are cleared before the first check, so every refusal leaves them at 0.
  if (view_obj != nullptr) *view_obj = 0;
  if (created != nullptr) *created = 0;
  if (v == nullptr) return invalid(kName, __LINE__);
  // The level is tested before the other arguments, so a VOB below the level reports that even
  // when the uuid or the paths are missing too. The handle has to be tested first because the
  // level is read through it.
  if (tbs_status_t st = level_first(v, kName); st != 0) return st;
  // With an entry these arguments may be null, since the payload supplies them below.
  if (entry == nullptr && (null_uuid(view_uuid) || host == nullptr || stg_path == nullptr))
    return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_uuid_t uuid{};
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kMkview193, kMinLevel, kStreamLabel}};
    // The payload is read only after replay has accepted the entry as a kMkview193. host and
    // stg_path then hold the payload's pointers, not copies.
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.mkview_stream_db;
    uuid = p.view_uuid;
    host = p.view_hostname_p;
    stg_path = p.view_host_pname_p;
  } else {
    uuid = *view_uuid;
  }
  db_dbid_t view = 0;
  tbs_boolean_t made = 0;
  // A fresh call was refused above if either string was null, so the empty-string fallback serves
  // payloads that lack one. made reports whether the record is new.
  if ((st = f.check_db(db_view_create(f.dbh(), &uuid, host != nullptr ? host : "",
                                      stg_path != nullptr ? stg_path : "", &view, &made),
                       __LINE__)) != 0)
    return st;
  // Logged also for a record that was there: the replicas agree on it either
  // way.
  vob_oplog_data_t d{};
  d.op = kMkview193;
  d.u.mkview_stream_db.view_uuid = uuid;
  // The casts only fit the payload's non-const fields; log_entry takes d by const reference, and d
  // does not own the strings.
  d.u.mkview_stream_db.view_hostname_p = const_cast<char *>(host != nullptr ? host : "");
  d.u.mkview_stream_db.view_host_pname_p = const_cast<char *>(stg_path != nullptr ? stg_path : "");
  // The event id is 0 because creating a view record adds no event.
  if ((st = log_entry(f, d, 0, __LINE__)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // The results are handed out only after f.end succeeds, so a caller never gets the id of a
  // record whose frame failed to close.
  if (view_obj != nullptr) *view_obj = view;
  if (created != nullptr) *created = made;
  return 0;
}

QL_API tbs_status_t sfm_view_set_stream(vobh_t v, tbs_dbid_t view_obj, tbs_dbid_t stream,
                                        const tbs_uuid_t *view_uuid, const char *host,
                                        const char *stg_path, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_view_set_stream";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr) return invalid(kName, __LINE__);
  if (tbs_status_t st = level_first(v, kName); st != 0) return st;
  // The uuid is required even when view_obj is given, because the log entry identifies the view by
  // uuid and the event comment may print it.
  if (entry == nullptr && (stream == 0 || null_uuid(view_uuid))) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_uuid_t uuid{};
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kSetstream191, kMinLevel, kStreamLabel}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.setstream;
    // The entry names the stream by oid, which is turned into this database's id here. The
    // caller's view_obj is dropped, so that the view is looked up from the entry's uuid.
    if ((st = f.dbid_of(p.stream_oid, &stream, __LINE__)) != 0) return st;
    uuid = p.view_uuid;
    view_obj = 0;
    event = f.event();
    // A fresh call's caller has checked the permission; a replayed one is
    // checked here.
    if ((st = f.check(acc_check_setstream(kOpSetstream, v), __LINE__)) != 0) return st;
  } else {
    uuid = *view_uuid;
  }
  tbs_dbid_t view = view_obj;
  // A nonzero view_obj is used as it stands and saves the lookup; 0 means find the record by uuid.
  if (view == 0 && (st = find_view(f, uuid, &view, __LINE__)) != 0) return st;
  if ((st = f.check_db(db_sfm_view_set_stream(f.dbh(), uint32_t(view), uint32_t(stream)),
                       __LINE__)) != 0)
    return st;
  char comment[kCommentSize] = "";
  if (!f.replaying()) {
    char u[kUuidText] = "";
    // With host "h1" and path "/views/a" the comment reads: In view "h1:/views/a". Without a path
    // it falls back to the uuid form. On a replay the comment stays empty.
    if (stg_path != nullptr && stg_path[0] != '\0') {
      (void)imsg_snprintf(comment, sizeof comment, &kTable, kInView, host != nullptr ? host : "",
                          stg_path);
    } else {
      (void)imsg_snprintf(comment, sizeof comment, &kTable, kInViewUuid, tbs_uuid_to_str(&uuid, u));
    }
  }
  tbs_dbid_t ev = 0;
  // A replayed entry without a stream has no object to record the event on.
  if (stream != 0 && (st = f.check(obj_add_event_com(v, stream, kEvModify, kOpSetstream, 0, event,
                                                     comment, kMergeMode, &ev),
                                   __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  d.op = kSetstream191;
  d.u.setstream.view_uuid = uuid;
  // The stream's oid is needed only in an entry that other replicas will read, so it is looked up
  // for a fresh call in a replicated VOB and left empty otherwise.
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated && (st = f.oid_of(stream, &d.u.setstream.stream_oid, __LINE__)) != 0) return st;
  }
  if ((st = log_entry(f, d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

QL_API tbs_status_t sfm_view_unset_stream(vobh_t v, tbs_dbid_t view_obj,
                                          const tbs_uuid_t *view_uuid, const char *, const char *,
                                          const vob_event_info_t *, const vob_oplog_ent_t *entry,
                                          int check_access) {
  static const char kName[] = "sfm_view_unset_stream";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && null_uuid(view_uuid))) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Here the level is tested inside the open frame, while sfm_view_create and sfm_view_set_stream
  // test it before opening one.
  if ((st = vob::sfm::level_gate(f, kStreamLabel, __LINE__)) != 0) return st;
  tbs_uuid_t uuid{};
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kUnsetstream192, kMinLevel, kStreamLabel}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    // As in sfm_view_set_stream, clearing view_obj forces the lookup by the entry's uuid.
    uuid = f.payload().u.unsetstream.view_uuid;
    view_obj = 0;
  } else {
    uuid = *view_uuid;
  }
  // The caller decides whether permission is checked, for fresh and replayed calls alike. The
  // check comes before the view is looked up.
  if (check_access != 0 && (st = f.check(acc_check_setstream(kOpUnsetstream, v), __LINE__)) != 0)
    return st;
  tbs_dbid_t view = view_obj;
  if (view == 0 && (st = find_view(f, uuid, &view, __LINE__)) != 0) return st;
  db_dbid_t stream = 0;
  // The status is examined by hand because a view without a stream is a normal case here. Passing
  // not found to check_db would take the failure path instead of ending the frame normally.
  const int dst = db_sfm_view_get_stream(f.dbh(), uint32_t(view), &stream);
  if (dst != 0 && dst != vob::logw::kDbNotFound) {
    if ((st = f.check_db(dst, __LINE__)) != 0) return st;
  }
  vob_oplog_data_t d{};
  d.op = kUnsetstream192;
  d.u.unsetstream.view_uuid = uuid;
  // A missing row and a row holding stream 0 are treated alike. A fresh call then succeeds without
  // writing an entry, so unsetting twice is harmless to the caller.
  if (dst != 0 || stream == 0) {
    // Nothing to unset.  A received entry is still stored, so that the
    // replica's next entry meets the sequence rule.
    if (f.replaying() && (st = f.log(nullptr, 0, __LINE__)) != 0) return st;
    return f.end(__LINE__);
  }
  if ((st = f.check_db(db_sfm_view_remove_stream(f.dbh(), uint32_t(view)), __LINE__)) != 0)
    return st;
  // No event is added for a removed stream, hence the event id 0.
  if ((st = log_entry(f, d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

QL_API tbs_status_t sfm_view_unset_activity(vobh_t v, const tbs_uuid_t *view_uuid,
                                            const vob_event_info_t *event,
                                            const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_view_unset_activity";
  vob::trace_called(kSubsystem, kName);
  // This is also called by sfm_view_set_activity, with a null entry and from within that
  // function's own open frame.
  if (v == nullptr || (entry == nullptr && view_uuid == nullptr)) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "unset_activity", __LINE__)) != 0) return st;
  tbs_uuid_t uuid{};
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kUnsetactivity190, kMinLevel, "unset_activity"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    uuid = f.payload().u.unset_activity.view_uuid;
    // The entry's event replaces the caller's, so the removal is recorded with the event data that
    // came with the entry.
    event = f.event();
  } else {
    uuid = *view_uuid;
  }
  tbs_dbid_t view = 0, removed = 0, ev = 0;
  if ((st = find_view(f, uuid, &view, __LINE__)) != 0) return st;
  // The fifth argument asks for a text comment, which only a fresh call gets. ev comes back as the
  // id of the event on the removed activity.
  if ((st = unset_current(f, view, uuid, event, !f.replaying(), &removed, &ev)) != 0) return st;
  if (removed == 0) {
    // As for the stream: a received entry is stored even when nothing was
    // current.
    if (f.replaying() && (st = f.log(nullptr, 0, __LINE__)) != 0) return st;
    return f.end(__LINE__);
  }
  vob_oplog_data_t d{};
  d.op = kUnsetactivity190;
  d.u.unset_activity.view_uuid = uuid;
  // The entry goes in with the event made by unset_current, and only when something was removed: a
  // fresh call on a view without an activity has already returned.
  if ((st = log_entry(f, d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

QL_API tbs_status_t sfm_view_set_activity(vobh_t v, const tbs_uuid_t *view_uuid,
                                          tbs_dbid_t activity, const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_view_set_activity";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && (activity == 0 || view_uuid == nullptr)))
    return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "setactivity", __LINE__)) != 0) return st;
  tbs_uuid_t uuid{};
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kSetactivity189, kMinLevel, "setactivity"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.setactivity;
    uuid = p.view_uuid;
    // The oid lookup can succeed and still give 0. sfm_view_set_stream accepts that for a stream,
    // but here there would be nothing to set, so the frame is failed.
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0) return st;
    if (activity == 0) return f.failed(invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  } else {
    uuid = *view_uuid;
  }
  // The object has to be an activity. This is tested for fresh and replayed calls, ahead of the
  // access check and before the view's old activity is touched.
  if ((st = vob::sfm::traced_kind(f, kSubsystem, kModule, activity, kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_setactivity(kOpSetactivity, v, activity), __LINE__)) != 0) return st;
  tbs_dbid_t view = 0, current = 0;
  if ((st = find_view(f, uuid, &view, __LINE__)) != 0) return st;
  if ((st = current_activity(f, view, &current, __LINE__)) != 0) return st;
  // current is not compared with activity. Setting the activity that is already current therefore
  // removes it and sets it again, which on a fresh call in a replicated VOB gives a 190 followed
  // by a 189.
  if (current != 0) {
    if (!f.replaying()) {
      // The old activity leaves with its own warning, event and entry (190
      // before 189).
      if ((st = f.check(sfm_view_unset_activity(v, &uuid, event, nullptr), __LINE__)) != 0)
        return st;
    } else {
      // Replicas that disagree: the current one goes here without an entry of
      // its own; the received entry is stored once, by the set.
      tbs_dbid_t removed = 0, old_ev = 0;
      // Both results are dropped: the event stays on the old activity, but its id goes into no
      // entry.
      if ((st = unset_current(f, view, uuid, event, false, &removed, &old_ev)) != 0) return st;
    }
  }
  // The old activity has been taken out by now, so the view holds none when the new one is
  // written.
  if ((st = f.check_db(db_sfm_view_set_activity(f.dbh(), uint32_t(view), uint32_t(activity)),
                       __LINE__)) != 0)
    return st;
  // The activity becomes "Active".  The originating replica logged that change
  // as an entry of its own ahead of this one, so a replayed set leaves it to
  // that entry.
  if (!f.replaying()) {
    tbs_dbid_t active = 0;
    // The state object is looked up in this VOB by its well-known number, then passed with a null
    // entry so that the state change also counts as a fresh write.
    if ((st = f.check(map_get_wk_obj(v, kWkActiveState, &active), __LINE__)) != 0) return st;
    if ((st = f.check(sfm_activity_set_state(v, activity, active, event, nullptr), __LINE__)) != 0)
      return st;
  }
  char comment[kCommentSize] = "";
  // Only a fresh call composes the text. If the selector cannot be built, the activity's name is
  // left empty between the quotes.
  if (!f.replaying()) {
    char selector[kSelectorSize] = "";
    selector_of(v, activity, selector);
    char u[kUuidText] = "";
    (void)imsg_snprintf(comment, sizeof comment, &kTable, kActivitySet, selector,
                        tbs_uuid_to_str(&uuid, u));
  }
  tbs_dbid_t ev = 0;
  // The event is recorded on the activity and names the view, the reverse of how the record is
  // stored. Its id goes into the entry below.
  if ((st = f.check(obj_add_event_com(v, activity, kEvModify, kOpSetactivity, view, event, comment,
                                      kMergeMode, &ev),
                    __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  d.op = kSetactivity189;
  d.u.setactivity.view_uuid = uuid;
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    // The oid is fetched only when the entry will be sent to other replicas, as in
    // sfm_view_set_stream.
    if (replicated &&
        (st = f.check(map_obj_get_oid(v, activity, &d.u.setactivity.activity_oid), __LINE__)) != 0)
      return st;
  }
  // This entry is stored last. On a fresh call that replaces an activity, the removal and the
  // state change come ahead of it, so a replica that replays them in order finds the old activity
  // already gone when it reaches the set.
  if ((st = log_entry(f, d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"

}  // namespace vob::sfm_view_w
