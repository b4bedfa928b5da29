// The work-assignment write entries: one process-engine session per activity, and the
// warnings of an unset about activities that still have checkouts.
#include "vob/activity/work.h"
#include "vob/api/vob_utl.h"
#include "vob/session/obj_v.h"
#include "vob/viewutl/utl_pname_v.h"
#include "vob_proceng.h"
#include "vob_work_hidden.h"

namespace {

namespace vob_work {

namespace sites = vob::api::sites;

constexpr size_t kSelRoom = 1024;
// Indexes of the work table.
constexpr int kWorkMsgUnknown = 1, kWorkMsgHasCheckouts = 2;

// The argument stays null for a message without a place for text, such as kWorkMsgUnknown as used
// below.
void work_warn(int msg, const char *arg = nullptr) {
  imsg_print(IMSG_KIND_WARNING, _work_vob_msg_table_adr(), msg, arg);
}

// The warnings of an unset about activities that still have checkouts; the unset goes on.
void warn_unset_checkouts(vobh_t vobh, int32_t count, const tbs_dbid_t *activities) {
  // Unavailable checkouts are gathered into one warning after the loop, while an activity with
  // known checkouts is named in a warning of its own. Of three activities with 2 checkouts, none,
  // and only unavailable ones, the first gives a named warning and the third the general one at
  // the end.
  bool unknown = false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t checkouts = 0, unavailable = 0;
    if (vob_utl_get_change_set(vobh, activities[i], 1, nullptr, 1, nullptr, nullptr, &checkouts,
                               &unavailable) != 0) {
      // A change set that cannot be read ends the scan: the general warning is printed once and
      // the remaining activities are not looked at.
      work_warn(kWorkMsgUnknown);
      return;
    }
    if (checkouts > 0) {
      char sel[kSelRoom] = "";
      // A failed lookup may have left part of a name in the buffer, so it is emptied and the
      // warning is still printed, without the selector.
      if (obj_get_selector(vobh, activities[i], sizeof sel, sel) != 0) sel[0] = '\0';
      work_warn(kWorkMsgHasCheckouts, sel);
    } else if (unavailable > 0) {
      unknown = true;
    }
  }
  if (unknown) work_warn(kWorkMsgUnknown);
}

}  // namespace vob_work

}  // namespace

extern "C" {

tbs_status_t vob_work_set_user(vob_ob_vobh_t vobh, tbs_dbid_t user, const char *host,
                               const char *host_path, const tbs_uuid_t *view_uuid, int32_t count,
                               const tbs_dbid_t *activities, const char *view_tag,
                               vob_event_info_t *event) {
  using namespace vob_work;
  return vob::api::framed(sites::vob_work_set_user, vobh, [&] {
    return vob::api::engine_work_steps(
        vobh, vob::api::kEngSetwork, count, activities, view_tag, event, [&] {
          return work_set_user(vobh, user, host, host_path, view_uuid, count, activities, event,
                               nullptr);
        });
  });
}

tbs_status_t vob_work_unset_user(vob_ob_vobh_t vobh, tbs_dbid_t user,
                                 const tbs_uuid_t *view_uuid, int32_t count,
                                 const tbs_dbid_t *activities, const char *view_tag,
                                 vob_event_info_t *event) {
  using namespace vob_work;
  return vob::api::framed(sites::vob_work_unset_user, vobh, [&] {
    return vob::api::engine_work_steps(
        vobh, vob::api::kEngUnsetwork, count, activities, view_tag, event, [&] {
          // Runs inside the operation step, just ahead of the unset itself. It returns nothing, so
          // whatever it finds cannot keep work_unset_user from being called.
          warn_unset_checkouts(vobh, count, activities);
          return work_unset_user(vobh, user, view_uuid, count, activities, event, nullptr);
        });
  });
}

}  // extern "C"
