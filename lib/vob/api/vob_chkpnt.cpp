// The checkpoint, user and work-assignment write entries inside process-engine sessions, and the
// task texts of a VOB.
#include "vob/activity/chkpnt_w.h"
#include "vob/activity/task.h"
#include "vob/activity/work.h"
#include "vob/api/vob_utl.h"
#include "vob/object/user_w.h"
#include "vob/session/obj_v.h"
#include "vob/activity/act.h"
#include "vob_api_priv.h"
#include "vob_chkpnt_hidden.h"
#include "vob_proceng.h"
#include "vob_task_hidden.h"
#include "vob_user_hidden.h"
#include "vob_work_hidden.h"

namespace {

namespace vob_chkpnt {

namespace sites = vob::api::sites;
using vob::api::Describe;
using vob::api::EngineStart;

constexpr vob_mtype_t kMtypeUser = 32, kMtypeCheckpoint = 33;
constexpr uint32_t kRoleCheckpointAct = 0x10;
constexpr size_t kSelRoom = 1024;
// Indexes of the work table.
constexpr int kWorkMsgUnknown = 1, kWorkMsgHasCheckouts = 2;

void work_warn(int msg, const char *arg = nullptr) {
  imsg_print(IMSG_KIND_WARNING, _work_vob_msg_table_adr(), msg, arg);
}

// The warnings of an unset about activities that still have checkouts; the unset goes on.
void warn_unset_checkouts(vobh_t vobh, int32_t count, const tbs_dbid_t *activities) {
  bool unknown = false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t checkouts = 0, unavailable = 0;
    if (vob_utl_get_change_set(vobh, activities[i], 1, nullptr, 1, nullptr, nullptr, &checkouts,
                               &unavailable) != 0) {
      work_warn(kWorkMsgUnknown);
      return;
    }
    if (checkouts > 0) {
      char sel[kSelRoom] = "";
      if (obj_get_selector(vobh, activities[i], sizeof sel, sel) != 0) sel[0] = '\0';
      work_warn(kWorkMsgHasCheckouts, sel);
    } else if (unavailable > 0) {
      unknown = true;
    }
  }
  if (unknown) work_warn(kWorkMsgUnknown);
}

}  // namespace vob_chkpnt

}  // namespace

extern "C" {

tbs_status_t vob_chkpnt_create_and_reorder(vob_ob_vobh_t vobh, const char *name,
                                           const char *title, tbs_dbid_t activity,
                                           vob_config_kind_t config_kind,
                                           const char *config_spec, uint32_t count,
                                           const vob_checkpoint_cset_list_t *entries,
                                           const char *view_tag, int32_t index,
                                           uint32_t reorder_count, const int32_t *reorder,
                                           vob_event_info_t *event, tbs_dbid_t *checkpoint) {
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_chkpnt_create_and_reorder, vobh, [&] {
    const EngineStart start{vob::api::kEngCreate, kMtypeCheckpoint, 0, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, [&](Describe &d) { d.mod_act(activity, kRoleCheckpointAct); },
        [&](proceng_sess_t *) {
          return chkpnt_create(vobh, name, title, activity, config_kind, config_spec, count,
                               entries, index, reorder_count, reorder, event, nullptr,
                               checkpoint);
        },
        vob::api::after_nothing, checkpoint);
  });
}

tbs_status_t vob_chkpnt_delete(vob_ob_vobh_t vobh, tbs_dbid_t checkpoint, const char *view_tag,
                               vob_event_info_t *event) {
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_chkpnt_delete, vobh, [&] {
    const EngineStart start{vob::api::kEngRemove, kMtypeCheckpoint, checkpoint, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, vob::api::describe_nothing,
        [&](proceng_sess_t *) { return chkpnt_delete(vobh, checkpoint, event, nullptr, 1); },
        vob::api::after_nothing);
  });
}

tbs_status_t vob_chkpnt_update(vob_ob_vobh_t vobh, tbs_dbid_t checkpoint,
                               vob_chkpnt_update_t flags, const char *title,
                               vob_config_kind_t config_kind, const char *config_spec,
                               const char *view_tag, vob_event_info_t *event) {
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_chkpnt_update, vobh, [&] {
    const EngineStart start{vob::api::kEngModify, kMtypeCheckpoint, checkpoint, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, vob::api::describe_nothing,
        [&](proceng_sess_t *) {
          return chkpnt_update(vobh, checkpoint, flags, title, config_kind, config_spec, event,
                               nullptr);
        },
        vob::api::after_nothing);
  });
}

tbs_status_t vob_user_update(vob_ob_vobh_t vobh, tbs_dbid_t user, vob_user_update_t mask,
                             const char *fullname, const char *mail,
                             const vob_user_ident_t *ident, tbs_dbid_t rm_domain,
                             const char *view_tag, vob_event_info_t *event) {
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_user_update, vobh, [&] {
    const EngineStart start{vob::api::kEngModify, kMtypeUser, user, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, vob::api::describe_nothing,
        [&](proceng_sess_t *) {
          return user_update(vobh, user, mask, fullname, mail, ident, rm_domain, event, nullptr);
        },
        vob::api::after_nothing);
  });
}

tbs_status_t vob_work_set_user(vob_ob_vobh_t vobh, tbs_dbid_t user, const char *host,
                               const char *host_path, const tbs_uuid_t *view_uuid, int32_t count,
                               const tbs_dbid_t *activities, const char *view_tag,
                               vob_event_info_t *event) {
  using namespace vob_chkpnt;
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
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_work_unset_user, vobh, [&] {
    return vob::api::engine_work_steps(
        vobh, vob::api::kEngUnsetwork, count, activities, view_tag, event, [&] {
          warn_unset_checkouts(vobh, count, activities);
          return work_unset_user(vobh, user, view_uuid, count, activities, event, nullptr);
        });
  });
}

tbs_status_t vob_task_next_tasks(vob_ob_vobh_t vobh, vob_task_type_t type, const char *name,
                                 task_cursor_t **cursor, int32_t batch, char **texts,
                                 int32_t *count) {
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_task_next_tasks, vobh, [&]() -> tbs_status_t {
    return vob::api::task_texts(
        batch, texts, count,
        [&](vob_task_info_t *tasks) {
          return task_next_tasks(vobh, type, name, cursor, 1, batch, tasks, count);
        },
        [&] { return cursor != nullptr && *cursor != nullptr; },
        [&](int32_t n, vob_task_info_t *tasks) { (void)task_free_tasks(vobh, n, tasks); });
  });
}

tbs_status_t vob_task_free_tasks(vob_ob_vobh_t, int32_t count, char **texts) {
  return vob::api::free_task_texts(count, texts);
}

}  // extern "C"
