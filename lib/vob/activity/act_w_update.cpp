// Activity update, one logged write (kind 98): the info-record fields an update mask names and
// the role-map entry of one role, with the checks that keep assignments, planned dates and
// role maps consistent; and the role-map checks (predefined roles, members, cycles).
#include <cstring>
#include <string>
#include <vector>

#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "ks/date.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_enum.h"

namespace {
namespace act_w_update {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "act_w_update";

// Replay accepts this kind alone, and a fresh update on a replicated VOB writes its entry under
// the same number, so the two uses must stay equal.
constexpr vob_oplog_op_t kLogModactivity = 98;
constexpr int32_t kOpChactivity = 63;
constexpr vob_evkind_t kEvModify = 6;
constexpr int kCommentPrepend = 2;
// The stored fields an update starts from: role, users, planned start and end, state.
constexpr vob_act_fetch_t kStoredMask = 0x10006C;
// Room for the first path, counted in ids. It is no depth limit, because check_rolemap_cycles
// grows the array before it writes past the entries in use.
constexpr int32_t kFirstPathRoom = 32;

// Indexes of the activity table.
enum : int {
  // Each value selects a message by its position in the table, so a number here and its table
  // entry must change together, along with the arguments the call sites pass.
  kMsgUpdated = 1,
  kMsgNoMappingToDelete = 2,
  kMsgPredefinedWithOthers = 3,
  kMsgPredefinedMember = 53,
  kMsgRoleMapCycle = 54,
  kMsgRoleUndefined = 55,
  kMsgStartAfterEnd = 56,
  kMsgEndBeforeStart = 57,
  kMsgUpdatedRoleMap = 59,
  kMsgRemovedRoleMap = 71,
  kMsgUpdatedTo = 72,
  kMsgUpdatedToDays = 73,
  kMsgPredefinedRoleMap = 74,
};

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Null and the empty string both count as not given.
bool given(const char *s) { return s != nullptr && s[0] != '\0'; }

// An empty list may come with a null pointer. A negative count, a null pointer with a positive
// count, or a zero id anywhere in the list fails.
bool none_null(const tbs_dbid_t *ids, int32_t count) {
  if (count < 0 || (count > 0 && ids == nullptr)) return false;
  for (int32_t i = 0; i < count; ++i)
    if (ids[i] == 0) return false;
  return true;
}

// The argument rules of a fresh update: each bit's argument present exactly when it is set.
bool arguments_agree(vob_act_update_t mask, const char *title, tbs_dbid_t role,
                     int32_t user_count, tbs_dbid_t map_role, int32_t member_count,
                     tbs_dbid_t unmap_role, const char *config_spec, const char *view) {
  // The title must be non-empty when its bit is set, so a fresh update cannot blank a title. A
  // text without the bit is refused as well.
  if (((mask & ACT_FETCH_TITLE) != 0) != given(title)) return false;
  // Only the stray value is refused. The bit with role 0 is a valid request, which act_update
  // turns into the predefined no-role object.
  if ((mask & ACT_FETCH_ROLE) == 0 && role != 0) return false;
  // As with the role, the bit with an empty list is valid and ends up as the predefined no-user
  // object.
  if ((mask & ACT_FETCH_USERS) == 0 && user_count != 0) return false;
  // Setting a map needs a role, but the member list may be empty. Without the bit, neither a role
  // nor members may be passed.
  if ((mask & ACT_UPDATE_ROLEMAP_SET) != 0 ? map_role == 0 : (map_role != 0 || member_count != 0))
    return false;
  if ((mask & ACT_UPDATE_ROLEMAP_REMOVE) == 0 && unmap_role != 0) return false;
  // Unlike the title, a config spec or view may be set to the empty string; only a null pointer is
  // refused when the bit is set.
  if ((mask & ACT_FETCH_CONFIG_SPEC) != 0 ? config_spec == nullptr : given(config_spec))
    return false;
  if ((mask & ACT_FETCH_VIEW) != 0 ? view == nullptr : given(view)) return false;
  return true;
}

// The event text of a fresh update, in the order of the bits.
std::string event_text(vobh_t v, vob_act_update_t mask, const vob_activity_info_t &rec,
                       tbs_dbid_t map_role, tbs_dbid_t unmap_role) {
  // The texts are built from the record after the update has filled it in, so a role given as 0
  // shows up under the name of the object that replaced it.
  std::string out;
  auto days = [](uint32_t seconds) { return utl_duration_to_days(vob_duration_t(seconds)); };
  if ((mask & ACT_FETCH_TITLE) != 0) out += vob::actw::text(kMsgUpdatedTo, "title", rec.name);
  if ((mask & ACT_FETCH_ROLE) != 0)
    out +=
        vob::actw::text(kMsgUpdatedTo, "assigned_role", vob::actw::name_of(v, rec.dbid3).c_str());
  if ((mask & ACT_FETCH_USERS) != 0) {
    // One user is named; for several the text says only that the field changed. An empty list was
    // already replaced by the single no-user object, so it takes the first branch.
    if (rec.related_count == 1)
      out += vob::actw::text(kMsgUpdatedTo, "assigned_users",
                             vob::actw::name_of(v, rec.related[0]).c_str());
    else out += vob::actw::text(kMsgUpdated, "assigned_users");
  }
  if ((mask & ACT_FETCH_PLANNED_EFFORT) != 0)
    out += vob::actw::text(kMsgUpdatedToDays, "planned_effort", days(rec.sched.count1));
  if ((mask & ACT_FETCH_PLANNED_START) != 0)
    out +=
        vob::actw::text(kMsgUpdatedTo, "planned_start", date_fmt_token_date_time(rec.sched.time1));
  if ((mask & ACT_FETCH_PLANNED_END) != 0)
    out += vob::actw::text(kMsgUpdatedTo, "planned_end", date_fmt_token_date_time(rec.sched.time2));
  if ((mask & ACT_FETCH_CONFIG_SPEC) != 0) out += vob::actw::text(kMsgUpdated, "config_spec");
  if ((mask & ACT_UPDATE_ROLEMAP_SET) != 0)
    out += vob::actw::text(kMsgUpdatedRoleMap, vob::actw::name_of(v, map_role).c_str());
  if ((mask & ACT_UPDATE_ROLEMAP_REMOVE) != 0)
    out += vob::actw::text(kMsgRemovedRoleMap, vob::actw::name_of(v, unmap_role).c_str());
  if ((mask & ACT_FETCH_ACTUAL_EFFORT) != 0)
    out += vob::actw::text(kMsgUpdatedToDays, "actual_effort", days(rec.sched.count2));
  if ((mask & ACT_FETCH_VIEW) != 0) out += vob::actw::text(kMsgUpdatedTo, "view", rec.text2);
  if ((mask & ACT_FETCH_PRIORITY) != 0)
    out +=
        vob::actw::text(kMsgUpdatedTo, "priority", utl_sched_priority_to_str(rec.sched.priority));
  return out;
}

// The oids of a payload list.
tbs_status_t oids_of(Frame &f, const tbs_dbid_t *ids, int32_t count, std::vector<tbs_oid_t> *out) {
  // The output is sized up front so that each oid lands at the index of its id. When a lookup
  // fails, the rest stay zeroed and the caller must drop the list.
  out->assign(size_t(count), tbs_oid_t{});
  for (int32_t i = 0; i < count; ++i)
    if (tbs_status_t st = f.oid_of(ids[i], &(*out)[size_t(i)], __LINE__); st != 0) return st;
  return 0;
}

// The local ids of a received list, the objects this replica lacks left out.
tbs_status_t known_of(Frame &f, const tbs_oid_t *oids, int32_t count,
                      std::vector<tbs_dbid_t> *out) {
  out->clear();
  for (int32_t i = 0; i < count; ++i) {
    tbs_dbid_t id = 0;
    bool known = false;
    // An object that is not known is no error here; only a failing lookup ends the loop. Five
    // received oids of which two are unknown give three ids, in the received order.
    if (tbs_status_t st = f.dbid_if_known(oids[i], &id, &known, __LINE__); st != 0) return st;
    if (known) out->push_back(id);
  }
  return 0;
}

}  // namespace act_w_update
}  // namespace

extern "C" {

// Runs in two modes. Without an entry the arguments describe a fresh update; with one they are all
// overwritten from the logged payload. Both then share one path: check kinds and access, fetch the
// stored record, lay the masked fields over a copy, change the role map, write the record, add the
// event and log. Everything happens in one write transaction, and any failed check returns before
// the closing end call.
tbs_status_t act_update(vobh_t v, tbs_dbid_t activity, vob_act_update_t mask, const char *title,
                        tbs_dbid_t role, const tbs_dbid_t *users, int32_t user_count,
                        tbs_dbid_t map_role, const tbs_dbid_t *members, int32_t member_count,
                        tbs_dbid_t unmap_role, uint32_t planned_effort, time_t planned_start,
                        time_t planned_end, uint32_t actual_effort, vob_sched_priority_t priority,
                        const char *config_spec, const char *view,
                        const vob_event_info_t *event, const vob_oplog_ent_t *entry, int log) {
  static constexpr const char kName[] = "act_update";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr) return act_w_update::invalid(kName, __LINE__);
  // A replay skips these rules because its arguments are replaced below; its id lists are checked
  // again after translation.
  if (entry == nullptr &&
      (activity == 0 ||
       !act_w_update::arguments_agree(mask, title, role, user_count, map_role, member_count,
                                      unmap_role, config_spec, view) ||
       !act_w_update::none_null(users, user_count) ||
       !act_w_update::none_null(members, member_count)))
    return act_w_update::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_update::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_update::kModule);
  // The transaction must be open before the payload is read, since translating oids to local ids
  // goes through the same frame.
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // These stand at function scope because users and members point into them on replay and are used
  // until the record is written.
  std::vector<tbs_dbid_t> got_users, got_members;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_update::kLogModactivity, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_modactivity_v4_t &p = f.payload().u.modactivity_v4;
    // A failure on any of the four single objects ends the replay, while users and members this
    // replica does not know are just dropped from their lists.
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0 ||
        (st = f.dbid_of(p.role_oid, &role, __LINE__)) != 0 ||
        (st = f.dbid_of(p.rm_map_role_oid, &unmap_role, __LINE__)) != 0 ||
        (st = f.dbid_of(p.map_role_oid, &map_role, __LINE__)) != 0 ||
        (st = act_w_update::known_of(f, p.user_oid, p.count, &got_users)) != 0 ||
        (st = act_w_update::known_of(f, p.map_obj_oid, p.count2, &got_members)) != 0)
      return st;
    mask = p.update;
    title = p.title_p;
    users = got_users.data();
    // The counts come from the filtered lists, not the payload. If none of the users is known, the
    // count is 0 and an update of the users stores the no-user object.
    user_count = int32_t(got_users.size());
    members = got_members.data();
    member_count = int32_t(got_members.size());
    config_spec = p.config_spec_p;
    view = p.view_p;
    planned_effort = p.planned_duration;
    planned_start = p.planned_start;
    planned_end = p.planned_end;
    actual_effort = p.actual_duration;
    priority = p.priority;
    event = f.event();
    // Forces the logged path: a replayed config spec bit then cannot make the update count as
    // local.
    log = 1;
    if (!act_w_update::none_null(users, user_count) ||
        !act_w_update::none_null(members, member_count))
      return f.failed(act_w_update::invalid(kName, __LINE__), __LINE__);
  }
  // The three roles may be 0 at this point, for instance when their mask bits are clear.
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(f, role, vob::actw::kMtypeRole, __LINE__, true)) != 0 ||
      (st = vob::actw::traced_kind(f, map_role, vob::actw::kMtypeRole, __LINE__, true)) != 0 ||
      (st = vob::actw::traced_kind(f, unmap_role, vob::actw::kMtypeRole, __LINE__, true)) != 0)
    return st;
  for (int32_t i = 0; i < user_count; ++i)
    if ((st = vob::actw::traced_kind(f, users[i], vob::actw::kMtypeUser, __LINE__)) != 0) return st;
  // A role map may hold users and roles side by side, so two kinds are accepted here, unlike in
  // the user list above.
  for (int32_t i = 0; i < member_count; ++i)
    if ((st = vob::actw::traced_kind(f, members[i], vob::actw::kMtypeUser, __LINE__, false,
                                     vob::actw::kMtypeRole)) != 0)
      return st;
  // A config spec set for the view's own use stays local and needs only the VOB's locks.
  const bool local_spec = (mask & ACT_FETCH_CONFIG_SPEC) != 0 && log == 0;
  // The choice holds for the whole call, not just the config spec: it picks the access check here
  // and skips the logging block at the end.
  st = local_spec ? acc_check_modactivity_int(v, activity, 0, 0)
                  : acc_check_modactivity(v, activity);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  vob_activity_info_t stored{};
  time_t dtsm = 0;
  uint32_t modcnt = 0;
  // Fetches the current values that the checks below need when the mask changes only one half of a
  // pair, such as the planned start without the planned end.
  if ((st = f.check_db(db_activity_get_info(f.dbh(), uint32_t(activity), act_w_update::kStoredMask,
                                            &stored, &dtsm, &modcnt),
                       __LINE__)) != 0)
    return st;
  // Frees the fetched record on every return from here on. It is declared after the frame and so
  // destroyed before it, which keeps the database handle usable in the destructor.
  struct Release {
    vob::logw::Frame &f;
    vob_activity_info_t &info;
    ~Release() { (void)db_activity_free_info(f.dbh(), &info); }
  } release{f, stored};
  // A shallow copy: its pointers still belong to stored. Fields are replaced in rec only, so the
  // destructor above frees the original pointers and never the caller's strings or lists.
  vob_activity_info_t rec = stored;
  // Texts the fetch did not ask for travel empty; only the mask's fields are stored.
  if (rec.name == nullptr) rec.name = const_cast<char *>("");
  // Declared out here because rec.related may point at it until the record is written and the
  // event text is built.
  tbs_dbid_t no_user = 0;
  if ((mask & ACT_FETCH_TITLE) != 0) rec.name = const_cast<char *>(title != nullptr ? title : "");
  if ((mask & ACT_FETCH_ROLE) != 0) {
    // Replacing 0 also changes the role argument itself, so the access check, the record and the
    // log entry all see the no-role object.
    if (role == 0 && (st = vob::actw::wk(f, vob::actw::kWkNoRole, &role, __LINE__)) != 0) return st;
    if ((st = f.check(acc_check_referenced_objs(v, act_w_update::kOpChactivity, 1, &role),
                      __LINE__)) != 0)
      return st;
    rec.dbid3 = role;
  }
  if ((mask & ACT_FETCH_USERS) != 0) {
    if (user_count > 0 &&
        (st = f.check(acc_check_referenced_objs(v, act_w_update::kOpChactivity, user_count, users),
                      __LINE__)) != 0)
      return st;
    // An activity is stored with at least one user entry, so an empty list becomes one entry for
    // the no-user object. The users argument stays empty, and that is what the log entry carries.
    if (user_count == 0) {
      if ((st = vob::actw::wk(f, vob::actw::kWkNoUser, &no_user, __LINE__)) != 0) return st;
      rec.related = &no_user;
      rec.related_count = 1;
    } else {
      rec.related = const_cast<tbs_dbid_t *>(users);
      rec.related_count = user_count;
    }
  }
  // Checks the combined result: a changed role is tested against the stored users if the mask
  // leaves them alone, and the other way round. It also runs for role-map changes, before either
  // one is written.
  if ((mask & (ACT_FETCH_ROLE | ACT_FETCH_USERS | ACT_UPDATE_ROLEMAP_SET |
               ACT_UPDATE_ROLEMAP_REMOVE)) != 0 &&
      (st = f.check(act_check_assignment(v, rec.related, activity, stored.dbid4, rec.dbid3,
                                         rec.related_count),
                    __LINE__)) != 0)
    return st;
  if ((mask & ACT_FETCH_PLANNED_EFFORT) != 0) rec.sched.count1 = planned_effort;
  if ((mask & ACT_FETCH_PLANNED_START) != 0) {
    // Compares with the stored end only when the end is not changing too. With a stored end of
    // 1000, a start of 2000 alone is refused; together with an end of 3000 it passes here and is
    // tested against the new end below. A stored end of 0 sets no limit, and equal times are
    // allowed.
    if (int64_t(planned_start) > int64_t(stored.sched.time2) && stored.sched.time2 != 0 &&
        (mask & ACT_FETCH_PLANNED_END) == 0)
      return vob::actw::refuse(f, __LINE__, act_w_update::kMsgStartAfterEnd);
    rec.sched.time1 = planned_start;
  }
  if ((mask & ACT_FETCH_PLANNED_END) != 0) {
    // rec already holds the new start if one was given, otherwise the stored one, so the start
    // must be handled first. An end of 0 skips the test and is stored as it is.
    if (int64_t(rec.sched.time1) > int64_t(planned_end) && planned_end != 0)
      return vob::actw::refuse(f, __LINE__, act_w_update::kMsgEndBeforeStart);
    rec.sched.time2 = planned_end;
  }
  if ((mask & ACT_FETCH_ACTUAL_EFFORT) != 0) rec.sched.count2 = actual_effort;
  if ((mask & ACT_FETCH_PRIORITY) != 0) rec.sched.priority = priority;
  rec.text1 = const_cast<char *>((mask & ACT_FETCH_CONFIG_SPEC) != 0 && config_spec != nullptr
                                     ? config_spec
                                     : "");
  rec.text2 = const_cast<char *>((mask & ACT_FETCH_VIEW) != 0 && view != nullptr ? view : "");
  // Removal comes before setting. If one call names the same role for both, the old entry goes and
  // the new one stays; in the other order the new entry would be deleted.
  if ((mask & ACT_UPDATE_ROLEMAP_REMOVE) != 0) {
    int has = 0;
    if ((st = f.check(act_has_role_map(v, activity, unmap_role, &has), __LINE__)) != 0) return st;
    // A map that does not exist is refused by name instead of being treated as already removed.
    if (has == 0)
      return vob::actw::refuse(f, __LINE__, act_w_update::kMsgNoMappingToDelete,
                               vob::actw::name_of(v, activity).c_str(),
                               vob::actw::name_of(v, unmap_role).c_str());
    if ((st = f.check_db(db_role_delete_map(f.dbh(), uint32_t(activity), uint32_t(unmap_role)),
                         __LINE__)) != 0)
      return st;
  }
  if ((mask & ACT_UPDATE_ROLEMAP_SET) != 0) {
    // Must pass before the old entry is deleted, since nothing past this point looks at the new
    // members again.
    if ((st = f.check(act_check_role_map(v, activity, map_role, members, member_count),
                      __LINE__)) != 0)
      return st;
    int has = 0;
    // Setting replaces the whole entry: members of the old map that are not in the new list are
    // gone afterwards.
    if ((st = f.check(act_has_role_map(v, activity, map_role, &has), __LINE__)) != 0) return st;
    if (has != 0 &&
        (st = f.check_db(db_role_delete_map(f.dbh(), uint32_t(activity), uint32_t(map_role)),
                         __LINE__)) != 0)
      return st;
    if ((st = f.check_db(db_role_set_map(f.dbh(), uint32_t(activity), uint32_t(map_role),
                                         members, member_count),
                         __LINE__)) != 0)
      return st;
  }
  // Takes the mask along with the record, because rec also holds stored values and empty
  // placeholder texts that must not be written.
  if ((st = f.check_db(db_activity_set_info(f.dbh(), uint32_t(activity), mask, &rec), __LINE__)) !=
      0)
    return st;
  // Built only for a fresh update; a replay adds no text of its own to the event it was given.
  const std::string comment =
      f.replaying() ? std::string() : act_w_update::event_text(v, mask, rec, map_role, unmap_role);
  // The id of the new event ties the log entry to it, so the event must be added before logging.
  tbs_dbid_t ev = 0;
  if ((st = f.check(
           obj_add_event_com(v, activity, act_w_update::kEvModify, act_w_update::kOpChactivity, 0,
                             event, comment.c_str(), act_w_update::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  if (!local_spec) {
    // A replay logs the entry it received. A fresh update builds a new entry, and only if the VOB
    // is replicated.
    if (f.replaying()) {
      if ((st = f.log(nullptr, ev, __LINE__)) != 0) return st;
    } else {
      int replicated = 0;
      if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
      if (replicated != 0) {
        vob_oplog_data_t d{};
        d.op = act_w_update::kLogModactivity;
        vob_oplog_modactivity_v4_t &p = d.u.modactivity_v4;
        // The payload points into these vectors, so they must live until the append.
        std::vector<tbs_oid_t> user_oids, member_oids;
        p.update = mask;
        p.title_p = const_cast<char *>(title);
        // The config spec is the sender's own: the entry carries it empty.
        p.config_spec_p = const_cast<char *>("");
        p.view_p = const_cast<char *>(view);
        p.planned_duration = planned_effort;
        p.planned_start = planned_start;
        p.planned_end = planned_end;
        p.actual_duration = actual_effort;
        p.priority = priority;
        // The role is taken after the substitution, so no-role travels as an object's oid. Users
        // come from the caller's list: an empty one travels as count 0, and the receiver puts in
        // its own no-user object.
        if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
            (st = f.oid_of((mask & ACT_FETCH_ROLE) != 0 ? role : 0, &p.role_oid, __LINE__)) != 0 ||
            (st = f.oid_of(unmap_role, &p.rm_map_role_oid, __LINE__)) != 0 ||
            (st = f.oid_of(map_role, &p.map_role_oid, __LINE__)) != 0 ||
            (st = act_w_update::oids_of(f, users, user_count, &user_oids)) != 0 ||
            (st = act_w_update::oids_of(f, members, member_count, &member_oids)) != 0)
          return st;
        p.count = user_count;
        // data() of an empty vector need not be null, so an empty list is passed on as an explicit
        // null.
        p.user_oid = user_oids.empty() ? nullptr : user_oids.data();
        p.count2 = member_count;
        p.map_obj_oid = member_oids.empty() ? nullptr : member_oids.data();
        if ((st = f.append(&d, ev, __LINE__)) != 0) return st;
      }
    }
  }
  return f.end(__LINE__);
}

// Tests whether members may become the map of role in this activity, without writing anything. The
// cheap tests on single objects come first: role not predefined, objects accessible, member kinds
// allowed. The walk through the existing maps for cycles comes last.
tbs_status_t act_check_role_map(vobh_t v, tbs_dbid_t activity, tbs_dbid_t role,
                                const tbs_dbid_t *members, int32_t count) {
  static constexpr const char kName[] = "act_check_role_map";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || role == 0 || !act_w_update::none_null(members, count))
    return act_w_update::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_update::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_update::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  vob_wkobj_t number = 0;
  if ((st = t.check(vob::act::wk_of(v, role, &number), __LINE__)) != 0) return st;
  // A nonzero number marks a predefined object; such a role can get no map.
  if (number != 0)
    return vob::actw::refuse(t, __LINE__, act_w_update::kMsgPredefinedRoleMap,
                             vob::actw::name_of(v, role).c_str());
  if ((st = t.check(acc_check_referenced_objs(v, act_w_update::kOpChactivity, 1, &role),
                    __LINE__)) != 0)
    return st;
  if (count > 0 &&
      (st = t.check(acc_check_referenced_objs(v, act_w_update::kOpChactivity, count, members),
                    __LINE__)) != 0)
    return st;
  // The number found for each member is read together with its kind, since predefined roles and
  // predefined users follow different rules.
  for (int32_t i = 0; i < count; ++i) {
    int32_t m = 0;
    if ((st = t.check(map_obj_get_mtype(v, members[i], &m), __LINE__)) != 0 ||
        (st = t.check(vob::act::wk_of(v, members[i], &number), __LINE__)) != 0)
      return st;
    if (m == vob::actw::kMtypeRole) {
      if (number != 0)
        return vob::actw::refuse(t, __LINE__, act_w_update::kMsgPredefinedMember,
                                 vob::actw::name_of(v, members[i]).c_str());
    } else if (m == vob::actw::kMtypeUser) {
      // A predefined user may stand only as the sole member. One such user with a count of 1
      // passes; beside any second entry it is refused.
      if (number != 0 && count >= 2)
        return vob::actw::refuse(t, __LINE__, act_w_update::kMsgPredefinedWithOthers,
                                 vob::actw::name_of(v, members[i]).c_str());
    } else {
      return t.failed(act_w_update::invalid(kName, __LINE__), __LINE__);
    }
  }
  // On the heap and passed by address, because the walk may grow the array and replace the
  // pointer.
  auto *path = static_cast<tbs_dbid_t *>(
      vob::act::grow_new(STG_AREA_HEAP, act_w_update::kFirstPathRoom, int32_t(sizeof(tbs_dbid_t))));
  if (path == nullptr) return t.failed(vob::act::no_storage(), __LINE__);
  // The path starts with the role being mapped, so a member that is the role itself already counts
  // as a cycle.
  path[0] = role;
  st = check_rolemap_cycles(v, activity, role, members, count, &path, 1);
  // Freed before the status is looked at, so a refused map does not leak it.
  vob::act::grow_free(path);
  if ((st = t.check(st, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// Walks the role maps depth first, with path holding the roles from the start down to the current
// one. If B is already mapped to A and A is now to be mapped to B, the path is A, B is not on it,
// B's map is read, and the call for path A, B meets A and refuses.
tbs_status_t check_rolemap_cycles(vobh_t v, tbs_dbid_t activity, tbs_dbid_t role,
                                  const tbs_dbid_t *members, int32_t count, tbs_dbid_t **path,
                                  int32_t path_length) {
  static constexpr const char kName[] = "check_rolemap_cycles";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || path == nullptr || *path == nullptr || path_length < 1 ||
      !act_w_update::none_null(members, count))
    return act_w_update::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_update::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_update::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  for (int32_t i = 0; i < count; ++i) {
    const tbs_dbid_t member = members[i];
    int32_t m = 0;
    if ((st = t.check(map_obj_get_mtype(v, member, &m), __LINE__)) != 0) return st;
    // Users have no map, so they end their branch.
    if (m == vob::actw::kMtypeUser) continue;
    if (m != vob::actw::kMtypeRole)
      return t.failed(vob::logw::unexpected(act_w_update::kModule, __LINE__), __LINE__);
    // Only the current path is searched, not every role seen so far. If A maps to B and C and both
    // map to D, D is reached twice but is never its own ancestor, so this passes.
    for (int32_t j = 0; j < path_length; ++j)
      if ((*path)[j] == member)
        return vob::actw::refuse(t, __LINE__, act_w_update::kMsgRoleMapCycle,
                                 vob::actw::name_of(v, role).c_str(),
                                 vob::actw::name_of(v, member).c_str());
    tbs_dbid_t *entries = nullptr;
    int32_t n = 0;
    st = act_get_role_map(v, activity, member, STG_AREA_HEAP, &entries, &n);
    if (st == 0) {
      // The room is made before the member is written at path_length. The entries are already
      // owned here, so they must be freed on this way out too.
      if (!vob::act::grow_fit(path, path_length, path_length + 1)) {
        (void)act_free_role_map(v, entries, n);
        return t.failed(vob::act::no_storage(), __LINE__);
      }
      (*path)[path_length] = member;
      // The length goes by value: after the return this level still uses its own length, and the
      // next member overwrites the same slot.
      st = check_rolemap_cycles(v, activity, member, entries, n, path, path_length + 1);
      (void)act_free_role_map(v, entries, n);
      if ((st = t.check(st, __LINE__)) != 0) return st;
      continue;
    }
    // Not found means that the member has no map in this activity, which is no error by itself;
    // any other status ends the walk.
    if (st != TBS_ST_NOT_FOUND) return t.failed(st, __LINE__);
    // Only the direct members of the new map must be defined. Deeper roles without a map are
    // accepted as they are.
    if (path_length != 1) continue;
    tbs_dbid_t *users = nullptr;
    st = act_get_role_map_users(v, activity, member, STG_AREA_HEAP, &users, &n);
    if (st != 0 && st != TBS_ST_NOT_FOUND) return t.failed(st, __LINE__);
    // A missing list and an empty one are treated alike: a role with neither a map nor users is
    // refused as undefined.
    const bool has_users = st == 0 && n > 0;
    if (st == 0) (void)act_free_role_map_users(v, users, n);
    if (!has_users)
      return vob::actw::refuse(t, __LINE__, act_w_update::kMsgRoleUndefined,
                               vob::actw::name_of(v, member).c_str());
  }
  return t.end(__LINE__);
}

}  // extern "C"
