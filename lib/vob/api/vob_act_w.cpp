// The activity write entries of the older process model: creation, update, state change,
// deletion, type change, move and the process variables inside process-engine sessions; the
// change-set writes over the shared algorithms; the timeline by feature level; and the automatic
// transition to active and assignment of a user.
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/activity/state.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_utl.h"
#include "vob/api/vob_work.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_v.h"
#include "vob/viewutl/utl_pname_v.h"
#include "vob_act_hidden.h"
#include "vob_api_priv.h"
#include "vob_cset.h"
#include "vob_proceng.h"

namespace {

namespace vob_act_w {

namespace sites = vob::api::sites;
using vob::api::Describe;
using vob::api::EngineStart;

// Runs activity writes inside the frame of the entry's site and, where the process engine takes
// part, inside one of its sessions. Such an entry fills an EngineStart, then gives engine_steps a
// callback that describes the change, one that performs it through an act_ function, and a
// follow-up. The public state change and the automatic transition share change_state, while
// automatic assignment goes through vob_act_update. Variable deletion and the timeline need only
// the frame, and the change-set entries pass straight to shared code. Nothing is kept between
// calls; what passes between callbacks lives in the entry's own locals and arguments.
constexpr vob_mtype_t kMtypeActype = 27, kMtypeActivity = 28;
// Given to mod_act to tell the two parents of a move apart; creation uses only the first.
constexpr uint32_t kRoleNewParent = 0x20, kRoleOldParent = 0x40;
// Compared with what state_get_sttype_wkobj and act_get_sttype_wkobj yield, so the rules below
// depend on a state's type, not on its name or database id.
constexpr vob_wkobj_t kSttypeReady = 45, kSttypeActive = 38, kSttypeComplete = 39;
// Must go through map_get_wk_obj to become a database id before it can be compared with an
// assigned user.
constexpr vob_wkobj_t kWkAnyUser = 41;
// Serves as both the array length and the record limit of one read, so the two must stay the same
// constant.
constexpr int32_t kWorkBatch = 32;
constexpr size_t kNameRoom = 256, kSelRoom = 1024, kTagRoom = 257;
// Indexes of the activity table.
constexpr int kActMsgAutoTrans = 35, kActMsgAutoAssign = 36, kActMsgNotAvailable = 25,
              kActMsgUnsetworked = 52, kActMsgHasCheckouts = 69, kActMsgCheckoutsUnknown = 70;

// Reports only; the caller still has to return its own failing status.
void act_error(int msg, const char *arg = nullptr) {
  imsg_print(IMSG_KIND_ERROR, _act_vob_msg_table_adr(), msg, arg);
}
// Takes up to three inserts for the message text; those left out are passed as null.
void act_warn(int msg, const char *a = nullptr, const char *b = nullptr, const char *c = nullptr) {
  imsg_print(IMSG_KIND_WARNING, _act_vob_msg_table_adr(), msg, a, b, c);
}

// The object's name, or the activity table's "<object not available>".
std::string name_or_unavailable(vobh_t vobh, tbs_dbid_t obj) {
  char name[kNameRoom] = "";
  // An empty name counts as unavailable too, so a message built from the result does not show a
  // blank where the object should be.
  if (obj_get_name_sil(vobh, obj, sizeof name, name) == 0 && name[0] != '\0') return name;
  char text[kNameRoom] = "";
  (void)imsg_snprintf(text, sizeof text, _act_vob_msg_table_adr(), kActMsgNotAvailable);
  return text;
}

// A selector that cannot be read becomes an empty string, so the warning that uses it is still
// printed.
std::string selector_or_empty(vobh_t vobh, tbs_dbid_t obj) {
  char sel[kSelRoom] = "";
  if (obj_get_selector(vobh, obj, sizeof sel, sel) != 0) return "";
  return sel;
}

// The view's tag from the registry ("view_tag" entries by "-view_uuid"), else the uuid's text.
std::string view_tag_of(const tbs_uuid_t &view) {
  std::string tag;
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  // One entry is enough, so the search asks for a single one. All three tests are needed: the call
  // may succeed and still find nothing.
  if (rgy_findbyuuid_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, RGY_ITEM_VIEW_UUID, &view,
                           &cursor, 1, &entry, &count) == 0 &&
      count > 0 && entry != nullptr) {
    char text[kTagRoom] = "";
    if (rgy_getstring_from_entry(entry, RGY_ITEM_TAG, sizeof text, text) == 0) tag = text;
  }
  // Entry and cursor are released whether or not the search succeeded, and before the fallback, so
  // no path leaves them open.
  if (entry != nullptr) rgy_delete_entry(&entry);
  if (cursor != nullptr) rgy_close_cursor(&cursor);
  // Covers a failed search, no match, an unreadable tag and an empty tag alike; the caller
  // therefore gets some text to identify the view by.
  if (tag.empty()) {
    char text[64] = "";
    tag = tbs_uuid_to_str(&view, text);
  }
  return tag;
}

// Every work assignment of the activity, read in batches.
tbs_status_t all_work(vobh_t vobh, tbs_dbid_t activity, std::vector<ob_work_info_t> *out) {
  ob_cursor_t *cursor = nullptr;
  do {
    ob_work_info_t batch[kWorkBatch] = {};
    int32_t count = 0;
    // The cursor starts null and is carried from call to call by address; its being null again is
    // what ends the loop.
    if (tbs_status_t st = vob_act_next_work(vobh, activity, &cursor, kWorkBatch, batch, &count);
        st != 0) {
      // A failed read can leave the cursor open, and no later call would close it. The close
      // status is dropped so that the read's own error is returned.
      if (cursor != nullptr) (void)vob_ob_cursor_close(vobh, &cursor);
      return st;
    }
    // Records are taken only from a call that leaves the cursor open; a null cursor ends the
    // reading before the copy.
    if (cursor == nullptr) break;
    // The count is capped at the array's length, so a reported 40 would still copy only 32 records
    // and not run past the batch.
    out->insert(out->end(), batch, batch + (count < kWorkBatch ? count : kWorkBatch));
  } while (cursor != nullptr);
  return 0;
}

// Leaving the active state: every user's work on the activity removed, each view told.
tbs_status_t remove_work(vobh_t vobh, tbs_dbid_t activity, vob_event_info_t *event,
                         int *removed) {
  *removed = 0;
  // The whole list is read before the first removal, so no cursor is walking the assignments while
  // they are being deleted.
  std::vector<ob_work_info_t> work;
  if (tbs_status_t st = all_work(vobh, activity, &work); st != 0) return st;
  // Leaves before the name lookup, with the count at 0, which the caller takes as leave to look at
  // checkouts.
  if (work.empty()) return 0;
  const std::string act_name = name_or_unavailable(vobh, activity);
  for (const ob_work_info_t &w : work) {
    const std::string tag = view_tag_of(w.view);
    // The first failure stops the loop. Assignments already handled are not restored here, and
    // their warnings have been printed.
    if (tbs_status_t st =
            vob_work_unset_user(vobh, w.user, &w.view, 1, &activity, tag.c_str(), event);
        st != 0)
      return st;
    ++*removed;
    view_clnt_handle_t *view = nullptr;
    // Updating the view itself is best effort: a view that cannot be reached is skipped, since the
    // assignment in the VOB is already gone. The handle is freed here because this function
    // obtained it.
    if (view_get_handle_by_uuid(&w.view, nullptr, nullptr, 0, &view) == 0 && view != nullptr) {
      (void)utl_setwork_cleanup_in_view(view, 0);
      view_free_handle(view);
    }
    act_warn(kActMsgUnsetworked, act_name.c_str(), name_or_unavailable(vobh, w.user).c_str(),
             tag.c_str());
  }
  return 0;
}

// Entering the complete state from another: a warning about checkouts left in the change set.
void warn_checkouts(vobh_t vobh, tbs_dbid_t activity, bool types_known) {
  int32_t count = 0, unavailable = 0;
  // With `types_known` false the change set is not read at all, because the test stops at its
  // first part. A partly readable set is also treated as unknown: a count of 3 with 1 unavailable
  // prints the unknown warning, not the checkout one.
  if (!types_known || vob_utl_get_change_set(vobh, activity, 1, nullptr, 1, nullptr, nullptr,
                                             &count, &unavailable) != 0 ||
      unavailable > 0) {
    act_warn(kActMsgCheckoutsUnknown);
    return;
  }
  if (count > 0) act_warn(kActMsgHasCheckouts, selector_or_empty(vobh, activity).c_str());
}

// Needs an open frame, which both callers provide. The order inside matters: validate, remove
// work, warn about checkouts, then write the state. A failure in validation or removal returns
// before the state is written, whereas the checkout warnings never stop the change.
tbs_status_t change_state(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t new_state, int jump,
                          const char *view_tag, vob_event_info_t *event) {
  // Any nonzero `jump` opens the session as a jump instead of a transition; the same value is also
  // passed to the validation and to the write, so all three agree.
  const EngineStart start{jump != 0 ? vob::api::kEngJump : vob::api::kEngTransition,
                          kMtypeActivity, activity, view_tag, event};
  return vob::api::engine_steps(
      vobh, start, [&](Describe &d) { d.state_items(activity, new_state); },
      [&](proceng_sess_t *) -> tbs_status_t {
        // Comes before any work is removed, so that a refused state does not cost users their
        // assignments.
        tbs_status_t st = act_validate_new_state(vobh, activity, new_state, jump);
        if (st != 0) return st;
        vob_wkobj_t new_type = 0, cur_type = 0;
        // A failed lookup is not an error here. The type is then treated as not active, so work is
        // removed, and the checkout warning falls back to its unknown form.
        const bool new_known = state_get_sttype_wkobj(vobh, new_state, &new_type) == 0;
        int removed = 0;
        if (!new_known || new_type != kSttypeActive)
          if ((st = remove_work(vobh, activity, event, &removed)) != 0) return st;
        // Checkout warnings are given only when no assignment was removed. For example, going from
        // type 38 to 39 with no work set reads the change set, while the same change with one user
        // working prints just that user's warning.
        if (removed == 0) {
          // The current type has to be read before act_change_state, which replaces the state it
          // is taken from.
          const bool cur_known = act_get_sttype_wkobj(vobh, activity, &cur_type) == 0;
          if (!new_known || !cur_known)
            warn_checkouts(vobh, activity, false);
          else if (cur_type != kSttypeComplete && new_type == kSttypeComplete)
            warn_checkouts(vobh, activity, true);
        }
        // Reached with the removals already done, so a failure here returns an error although
        // users may have lost their work on the activity.
        return act_change_state(vobh, activity, new_state, jump, event, nullptr);
      },
      [&] { (void)act_check_ready_wait_dependencies(vobh, activity, event); });
}

// The end of an automatic step: success sets *changed; a failure names the activity in `msg`
// (a name that cannot be read gives the lookup's status without it).
tbs_status_t automatic_result(vobh_t vobh, tbs_dbid_t activity, tbs_status_t st, int msg,
                              int *changed) {
  // On success this is the one place that sets the flag; the callers clear it first, so an early
  // return reads as no change.
  if (st == 0) {
    *changed = 1;
    return 0;
  }
  char name[kNameRoom] = "";
  if (tbs_status_t named = obj_get_name_sil(vobh, activity, sizeof name, name); named != 0)
    return named;
  act_error(msg, name);
  return st;
}

// The property items of an update, in the engine's order.
void describe_update(Describe &d, vob_act_update_t mask) {
  // The order of the rows is the order of the items, not that of the bits: a mask of 0x9 gives
  // assigned_users and then title. A bit with no row here adds no item, though act_update still
  // receives the whole mask.
  static const struct {
    vob_act_update_t bit;
    const char *word;
  } kItems[] = {{0x80, "config_spec"},     {0x2000, "view"},          {0x4, "assigned_role"},
                {0x8, "assigned_users"},   {0x40, "planned_end"},     {0x20, "planned_start"},
                {0x10, "planned_effort"},  {0x4000, "priority"},      {0x1, "title"}};
  for (const auto &i : kItems)
    if ((mask & i.bit) != 0) d.property(i.word);
}

}  // namespace vob_act_w

}  // namespace

extern "C" {

tbs_status_t vob_act_create(vob_ob_vobh_t vobh, const char *name, const char *title,
                            tbs_dbid_t actype, tbs_dbid_t parent, tbs_dbid_t role,
                            const tbs_dbid_t *users, int32_t user_count, uint32_t planned_effort,
                            time_t planned_start, time_t planned_end,
                            vob_sched_priority_t priority, tbs_dbid_t procdef_version, int32_t,
                            int32_t, const char *view_tag, vob_event_info_t *event,
                            tbs_dbid_t *activity) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_create, vobh, [&] {
    // The object id is 0 because the activity does not exist yet; the out pointer goes to
    // act_create and also to engine_steps, which thus has access to the new id.
    const EngineStart start{vob::api::kEngCreate, kMtypeActivity, 0, view_tag, event};
    return vob::api::engine_steps(
        vobh, start,
        [&](Describe &d) {
          // The type is described in every case, but the parent items are added only for a nonzero
          // parent, so a top-level activity names none.
          d.type(kMtypeActype, actype);
          if (parent != 0)
            d.mod_act(parent, kRoleNewParent)
                .act_name_var(vob::api::kVarNewParentAct, parent)
                .act_sel_var(vob::api::kVarNewParentActsel, parent);
        },
        [&](proceng_sess_t *) {
          return act_create(vobh, name, title, actype, 0, parent, role, users, user_count,
                            planned_effort, planned_start, planned_end, priority,
                            procdef_version, event, nullptr, activity);
        },
        vob::api::after_nothing, activity);
  });
}

// The mask selects what is updated; it drives both the items shown to the engine and the write, so
// one value must describe the two. The unnamed integers are ignored.
tbs_status_t vob_act_update(vob_ob_vobh_t vobh, tbs_dbid_t activity, vob_act_update_t mask,
                            const char *title, tbs_dbid_t role, const tbs_dbid_t *users,
                            int32_t user_count, tbs_dbid_t map_role, const tbs_dbid_t *members,
                            int32_t member_count, tbs_dbid_t unmap_role, uint32_t planned_effort,
                            time_t planned_start, time_t planned_end, uint32_t actual_effort,
                            vob_sched_priority_t priority, const char *config_spec,
                            const char *view, int32_t, int32_t, const char *view_tag,
                            vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_update, vobh, [&] {
    const EngineStart start{vob::api::kEngModify, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, [&](Describe &d) { describe_update(d, mask); },
        [&](proceng_sess_t *) {
          // Arguments are handed on unchecked and by position; several neighbours share a type, so
          // a swapped pair would still compile.
          return act_update(vobh, activity, mask, title, role, users, user_count, map_role,
                            members, member_count, unmap_role, planned_effort, planned_start,
                            planned_end, actual_effort, priority, config_spec, view, event,
                            nullptr, 1);
        },
        vob::api::after_nothing);
  });
}

tbs_status_t vob_act_change_state(vob_ob_vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t new_state,
                                  int jump, const char *view_tag, vob_event_info_t *event) {
  using namespace vob_act_w;
  // All the work is in change_state, which is kept free of a frame of its own so that the
  // automatic transition can call it from inside its frame.
  return vob::api::framed(sites::vob_act_change_state, vobh, [&] {
    return change_state(vobh, activity, new_state, jump, view_tag, event);
  });
}

tbs_status_t vob_act_delete(vob_ob_vobh_t vobh, tbs_dbid_t activity, int recursive,
                            const tbs_dbid_t *list, int32_t count, const char *view_tag,
                            vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_delete, vobh, [&] {
    const EngineStart start{vob::api::kEngRemove, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, vob::api::describe_nothing,
        [&](proceng_sess_t *) {
          // The list and its count go through untouched, and the engine is given no items beyond
          // the activity in the start record.
          return act_delete(vobh, activity, recursive, list, count, event, nullptr);
        },
        vob::api::after_nothing);
  });
}

// Presented to the engine as a modification of the property "type", with the new type's name as a
// variable. The later dependency check has its status dropped, so it cannot turn a completed type
// change into a failure.
tbs_status_t vob_act_change_type(vob_ob_vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t actype,
                                 const char *view_tag, vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_change_type, vobh, [&] {
    const EngineStart start{vob::api::kEngModify, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, [&](Describe &d) { d.property("type").actype_name_var(actype); },
        [&](proceng_sess_t *) { return act_change_type(vobh, activity, actype, event, nullptr); },
        [&] { (void)act_check_ready_wait_dependencies(vobh, activity, event); });
  });
}

tbs_status_t vob_act_move(vob_ob_vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t parent,
                          const char *view_tag, vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_move, vobh, [&] {
    const EngineStart start{vob::api::kEngMove, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start,
        [&](Describe &d) {
          // Unlike creation, a move describes the new parent without testing it for 0.
          d.mod_act(parent, kRoleNewParent)
              .act_name_var(vob::api::kVarNewParentAct, parent)
              .act_sel_var(vob::api::kVarNewParentActsel, parent);
          // The old parent has to be looked up while the change is being described, because
          // act_move replaces it. It stays 0 when there is none, and the old-parent items are then
          // left out.
          tbs_dbid_t old_parent = 0;
          d.step([&] { return vob_act_get_parent(vobh, activity, &old_parent); });
          if (old_parent != 0)
            d.mod_act(old_parent, kRoleOldParent)
                .act_name_var(vob::api::kVarOldParentAct, old_parent)
                .act_sel_var(vob::api::kVarOldParentActsel, old_parent);
        },
        [&](proceng_sess_t *) { return act_move(vobh, activity, parent, event, nullptr); },
        [&] { (void)act_ready_wait_trans(vobh, activity, event); });
  });
}

// The variable's name is the only item described; the value reaches act_set_process_var but not
// the description. `logged` is passed on unchanged.
tbs_status_t set_process_var_int(vob_ob_vobh_t vobh, tbs_dbid_t activity, const char *name,
                                 const char *value, const char *view_tag, vob_event_info_t *event,
                                 int logged) {
  using namespace vob_act_w;
  return vob::api::framed(sites::set_process_var_int, vobh, [&] {
    const EngineStart start{vob::api::kEngSetpvar, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, [&](Describe &d) { d.item(vob::api::kItemProcessVar, 0, name); },
        [&](proceng_sess_t *) {
          return act_set_process_var(vobh, activity, name, value, event, nullptr, logged);
        },
        vob::api::after_nothing);
  });
}

// Opens the same kind of session as setting a variable, with the same item, although the operation
// receives only a name and an expected value. The answer is the returned status, as there is no
// out argument.
tbs_status_t vob_act_test_process_var(vob_ob_vobh_t vobh, tbs_dbid_t activity, const char *name,
                                      const char *expected, const char *view_tag,
                                      vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_test_process_var, vobh, [&] {
    const EngineStart start{vob::api::kEngSetpvar, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, [&](Describe &d) { d.item(vob::api::kItemProcessVar, 0, name); },
        [&](proceng_sess_t *) { return act_test_process_var(vobh, activity, name, expected); },
        vob::api::after_nothing);
  });
}

tbs_status_t vob_act_test_and_set_process_var(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                              const char *name, const char *expected,
                                              const char *value, const char *view_tag,
                                              vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_test_and_set_process_var, vobh, [&] {
    const EngineStart start{vob::api::kEngSetpvar, kMtypeActivity, activity, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, [&](Describe &d) { d.item(vob::api::kItemProcessVar, 0, name); },
        [&](proceng_sess_t *) {
          // Test and write are one call inside one session; splitting them into the two entries
          // above would let the variable change in between.
          return act_test_and_set_process_var(vobh, activity, name, expected, value, event);
        },
        vob::api::after_nothing);
  });
}

// Has no view tag and opens no engine session: the frame surrounds a direct call to
// act_delete_process_var.
tbs_status_t delete_process_var_int(vob_ob_vobh_t vobh, tbs_dbid_t activity, const char *name,
                                    const vob_event_info_t *event, int logged) {
  using namespace vob_act_w;
  return vob::api::framed(sites::delete_process_var_int, vobh, [&] {
    return act_delete_process_var(vobh, activity, name, event, nullptr, logged);
  });
}

tbs_status_t vob_act_timeline_add_obj(vob_ob_vobh_t vobh, tbs_dbid_t activity, int32_t kind,
                                      tbs_dbid_t obj, int32_t position, time_t time,
                                      int32_t moved_count, const int32_t *moved) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_timeline_add_obj, vobh, [&]() -> tbs_status_t {
    int32_t level = 0;
    // The level decides which implementation may be used, so a failed read returns at once and
    // does not assume a default.
    if (tbs_status_t st = map_get_feature_level(vobh, &level); st != 0) return st;
    // Both branches take the same arguments; level 6 still goes to the act_ form and level 7 is
    // the first to use the sfm_ form.
    return level < 7 ? act_timeline_add_obj(vobh, activity, kind, obj, position, time,
                                            moved_count, moved)
                     : sfm_timeline_add_obj(vobh, activity, kind, obj, position, time,
                                            moved_count, moved);
  });
}

// The activity and the version each come with their own VOB handle, so the pairs must not be
// mixed. The unnamed string is ignored, and the shared algorithm receives the site because no
// frame is opened here.
tbs_status_t vob_act_cset_add_ver(vob_ob_vobh_t act_vobh, tbs_dbid_t activity, vob_ob_vobh_t vobh,
                                  tbs_dbid_t version, int checkout, const char *,
                                  const vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::cset_add_ver_entry(vob::api::kActFamily, sites::vob_act_cset_add_ver,
                                      act_vobh, activity, vobh, version, checkout, event);
}

// Differs from the addition in passing the view tag on and in taking an event it may modify.
tbs_status_t vob_act_cset_rm_ver(vob_ob_vobh_t act_vobh, tbs_dbid_t activity, vob_ob_vobh_t vobh,
                                 tbs_dbid_t version, int checkout, const char *view_tag,
                                 vob_event_info_t *event) {
  using namespace vob_act_w;
  return vob::api::cset_rm_ver_entry(vob::api::kActFamily, sites::vob_act_cset_rm_ver, act_vobh,
                                     activity, vobh, version, checkout, view_tag, event);
}

// Moves an activity on only from the ready type. Success with *changed at 0 means there was
// nothing to do, so callers must look at both the status and the flag.
tbs_status_t vob_act_auto_trans_active(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                       const char *view_tag, vob_event_info_t *event,
                                       int *changed) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_auto_trans_active, vobh, [&]() -> tbs_status_t {
    *changed = 0;
    vob_activity_info_t info{};
    tbs_status_t st = act_get_info(vobh, activity, 0x180000, STG_AREA_HEAP, &info, nullptr,
                                   nullptr);
    if (st != 0) return st;
    // Both values are copied before act_free_info gives the record back; they are needed for the
    // lookups that follow.
    const tbs_dbid_t current = info.dbid4;
    const tbs_uuid_t process = info.uuid;
    (void)act_free_info(vobh, &info);
    vob_wkobj_t type = 0;
    if ((st = state_get_sttype_wkobj(vobh, current, &type)) != 0) return st;
    // Type 45 goes on; an activity already of type 38, for instance, returns 0 here with no
    // message and no engine session.
    if (type != kSttypeReady) return 0;
    tbs_dbid_t active = 0;
    // The search and the state change share one status, so a failure of either is reported with
    // the same message. The earlier lookups return their errors without it.
    st = act_find_first_active_state(vobh, activity, &process, &active);
    if (st == 0) st = change_state(vobh, activity, active, 0, view_tag, event);
    return automatic_result(vobh, activity, st, kActMsgAutoTrans, changed);
  });
}

// Replaces the any-user placeholder by `user`. Only the first assigned user is examined, so an
// activity that already has a real user in first place is not changed.
tbs_status_t vob_act_auto_assign_user(vob_ob_vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t user,
                                      const char *view_tag, vob_event_info_t *event,
                                      int *changed) {
  using namespace vob_act_w;
  return vob::api::framed(sites::vob_act_auto_assign_user, vobh, [&]() -> tbs_status_t {
    *changed = 0;
    vob_activity_info_t info{};
    tbs_status_t st = act_get_info(vobh, activity, 0x8, STG_AREA_HEAP, &info, nullptr, nullptr);
    if (st != 0) return st;
    // An activity with no assigned user is left alone.
    const tbs_dbid_t first = info.related_count > 0 && info.related != nullptr ? info.related[0]
                                                                               : 0;
    (void)act_free_info(vobh, &info);
    tbs_dbid_t any_user = 0;
    // Returning here spares the placeholder lookup, and also keeps a missing user from being
    // compared with its id.
    if (first == 0) return 0;
    if ((st = map_get_wk_obj(vobh, kWkAnyUser, &any_user)) != 0) return st;
    if (first != any_user) return 0;
    const tbs_dbid_t users[] = {user};
    // Mask 0x8 selects the assigned users alone, so the zeros and nulls fill places that are not
    // selected. This is the full public entry, which opens its own frame and engine session inside
    // the current frame.
    st = vob_act_update(vobh, activity, 0x8, nullptr, 0, users, 1, 0, nullptr, 0, 0, 0, 0, 0, 0,
                        0, nullptr, nullptr, 0, 0, view_tag, event);
    return automatic_result(vobh, activity, st, kActMsgAutoAssign, changed);
  });
}

}  // extern "C"
