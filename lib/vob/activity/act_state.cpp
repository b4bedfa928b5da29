// Activity reads that need the process layer: the state type of an activity's state, its
// process definition, and whether a user may set the activity as a view's work.
#include <algorithm>
#include <set>
#include <vector>

#include "act_priv.h"
#include "vob/activity/act.h"
#include "vob/activity/procdef.h"
#include "vob/activity/state.h"
#include "vob/session/map_cache_vob.h"

namespace {
namespace act_state {

using vob::act::act_table;
using vob::act::check_act;
using vob::act::fetch;
using vob::act::kAct;
using vob::act::kMaxDepth;
using vob::act::Name;
using vob::act::wk_of;
using vob::objr::Read;
using vob::objr::with_read;

// Well-known objects.
constexpr vob_wkobj_t kWkWaiting = 37;
constexpr vob_wkobj_t kWkActive = 38;
constexpr vob_wkobj_t kWkComplete = 39;
constexpr vob_wkobj_t kWkAbandoned = 40;
constexpr vob_wkobj_t kWkAnyUser = 41;
constexpr vob_wkobj_t kWkNoUser = 42;
constexpr vob_wkobj_t kWkReady = 45;
constexpr vob_wkobj_t kWkEveryUser = 59;
constexpr vob_wkobj_t kWkSvMap = 60;

// Indexes of the activity table.
constexpr int kMsgNoProcdef = 16;
constexpr int kMsgNoUserAssigned = 60;
constexpr int kMsgNotAssigned = 61;
constexpr int kMsgNotActive = 62;
constexpr int kMsgParentNotActive = 63;

}  // namespace act_state
}  // namespace

extern "C" {

// Reads the state id from the activity's record, then asks the state module for that state's type
// number. The result is zeroed on entry and written only when the whole read succeeded, so a
// caller that ignores the status sees 0, which matches none of the state types. The final write
// relies on with_read failing when its third argument is false.
tbs_status_t act_get_sttype_wkobj(vobh_t v, tbs_dbid_t activity, vob_wkobj_t *wkobj) {
  static constexpr const char kName[] = "act_get_sttype_wkobj";
  if (wkobj != nullptr) *wkobj = 0;
  vob_wkobj_t got = 0;
  const tbs_status_t st = vob::objr::with_read(
      v, kName, wkobj != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        tbs_dbid_t state = 0;
        // The id is copied out inside the callback because fetch releases the record before it
        // returns.
        s = vob::act::fetch(
            r, activity, ACT_FETCH_STATE,
            [&](const vob_activity_info_t &i, time_t, uint32_t) { state = i.dbid4; });
        if (s != 0) return s;
        return r.check(state_get_sttype_wkobj(v, state, &got), __LINE__);
      },
      vob::act::kAct);
  if (st == 0) *wkobj = got;
  return st;
}

// Goes from the activity to its process uuid, then from the uuid to the definition. On success the
// caller owns the record and gives it back through act_free_procdef.
tbs_status_t act_get_procdef(vobh_t v, tbs_dbid_t activity, vob_procdef_rec_t **procdef) {
  static constexpr const char kName[] = "act_get_procdef";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (procdef == nullptr) return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  *procdef = nullptr;
  if (!VOB_CHECK_HANDLE(v, vob::act::kAct.module)) return TBS_ST_ERROR;
  vob_activity_info_t info{};
  tbs_status_t st =
      act_get_info(v, activity, ACT_FETCH_PROCESS, STG_AREA_HEAP, &info, nullptr, nullptr);
  if (st != 0) return st;
  // The uuid is taken by value before the info is freed; procdef_fetch needs it afterwards.
  const tbs_uuid_t process = info.uuid;
  (void)act_free_info(v, &info);
  st = procdef_fetch(v, &process, nullptr, procdef);
  // The message names the VOB and the status of the fetch is returned unchanged.
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_state::kMsgNoProcdef,
               map_get_any_vob_name(v));
  return st;
}

// A null record counts as an invalid argument here, not as nothing to do.
tbs_status_t act_free_procdef(vobh_t v, vob_procdef_rec_t *procdef) {
  static constexpr const char kName[] = "act_free_procdef";
  vob::trace_called(vob::act::kAct.subsystem, kName);
  if (procdef == nullptr) return vob::objr::invalid(vob::act::kAct, kName, __LINE__);
  return procdef_free(v, procdef);
}

// Works in two stages inside one read: the user must be assigned to the activity, then the
// activity and each ancestor up to the root must be in an active state. The first obstacle found
// is printed and ends the check.
tbs_status_t act_validate_setwork(vobh_t v, tbs_dbid_t activity, tbs_dbid_t user) {
  static constexpr const char kName[] = "act_validate_setwork";
  return vob::objr::with_read(
      v, kName, true,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::act::check_act(r, kName, activity);
        if (s != 0) return s;
        tbs_dbid_t parent = 0, state = 0;
        std::vector<tbs_dbid_t> users;
        s = vob::act::fetch(r, activity, ACT_FETCH_PARENT | ACT_FETCH_STATE | ACT_FETCH_USERS,
                            [&](const vob_activity_info_t &i, time_t, uint32_t) {
                              parent = i.dbid1;
                              state = i.dbid4;
                              // The user ids are copied into the vector because the array belongs
                              // to the record, which is gone once fetch returns.
                              if (i.related != nullptr && i.related_count > 0)
                                users.assign(i.related, i.related + i.related_count);
                            });
        if (s != 0) return s;
        // A stored record holds at least one user; none reads as no assignment.
        vob_wkobj_t first_wk = act_state::kWkNoUser;
        if (!users.empty() &&
            (s = r.check(vob::act::wk_of(v, users.front(), &first_wk), __LINE__)) != 0)
          return s;
        // The first user decides for the whole list: act_check_assignment refuses a predefined
        // user in a list of two or more, so a predefined one is expected alone.
        switch (first_wk) {
          case act_state::kWkAnyUser:
          case act_state::kWkNoUser: {
            const vob::act::Name a(v, activity);
            imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_state::kMsgNoUserAssigned,
                       a.text);
            return r.failed(TBS_ST_ERROR, __LINE__);
          }
          // Number 0 is an ordinary user. In these three cases the caller's id itself must be in
          // the list.
          case 0:
          case act_state::kWkEveryUser:
          case act_state::kWkSvMap:
            if (std::find(users.begin(), users.end(), user) == users.end()) {
              const vob::act::Name a(v, activity), u(v, user);
              imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_state::kMsgNotAssigned, a.text,
                         u.text);
              return r.failed(TBS_ST_ERROR, __LINE__);
            }
            break;
          default:
            return r.failed(vob::objr::unexpected(vob::act::kAct, __LINE__), __LINE__);
        }
        // From the activity to the root, every one active.
        // A parent cycle in stored records ends the walk at its first activity walked twice.
        std::set<tbs_dbid_t> walked;
        tbs_dbid_t at = activity;
        // The state is tested before the parent, so the root is checked too. With activity 5 under
        // 3 and 3 without a parent, the loop tests the states of 5 and 3, then returns 0.
        for (size_t depth = 0;; ++depth) {
          if (depth == vob::act::kMaxDepth || !walked.insert(at).second)
            return r.failed(vob::objr::unexpected(vob::act::kAct, __LINE__), __LINE__);
          vob_wkobj_t wk = 0;
          if ((s = r.check(state_get_sttype_wkobj(v, state, &wk), __LINE__)) != 0) return s;
          switch (wk) {
            case act_state::kWkActive:
              break;
            case act_state::kWkWaiting:
            case act_state::kWkComplete:
            case act_state::kWkAbandoned:
            case act_state::kWkReady: {
              const vob::act::Name a(v, activity), st(v, state);
              // Both messages begin with the activity that was asked about; the second adds the
              // ancestor that blocks it. The state named is the one of the activity the walk has
              // reached.
              if (at == activity) {
                imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_state::kMsgNotActive, a.text,
                           st.text);
              } else {
                const vob::act::Name anc(v, at);
                imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_state::kMsgParentNotActive,
                           a.text, anc.text, st.text);
              }
              return r.failed(TBS_ST_ERROR, __LINE__);
            }
            default:
              return r.failed(vob::objr::unexpected(vob::act::kAct, __LINE__), __LINE__);
          }
          // The cast keeps the lambda's deduced return type the same at every return.
          if (parent == 0) return tbs_status_t(0);
          at = parent;
          // Parent and state are replaced together, so the next turn judges the state of the
          // activity now in `at`.
          s = vob::act::fetch(r, at, ACT_FETCH_PARENT | ACT_FETCH_STATE,
                              [&](const vob_activity_info_t &i, time_t, uint32_t) {
                                parent = i.dbid1;
                                state = i.dbid4;
                              });
          if (s != 0) return s;
        }
      },
      vob::act::kAct);
}

}  // extern "C"
