// The checkpoint and user write entries inside process-engine sessions.
#include "vob/activity/chkpnt_w.h"
#include "vob/object/user_w.h"
#include "vob_chkpnt_hidden.h"
#include "vob_proceng.h"
#include "vob_user_hidden.h"

namespace {

namespace vob_chkpnt {

namespace sites = vob::api::sites;
using vob::api::Describe;
using vob::api::EngineStart;

// Checkpoint and user writes are run here as steps of a process-engine session. An entry fills an
// EngineStart with the operation, the meta-type, the object, the view tag and the event, then
// gives engine_steps a callback that describes further objects, one that does the database write
// and one for afterwards. The write callbacks ignore the session pointer they receive, because
// their work needs only the entry's own arguments. Creation alone describes a second object and
// passes a place for the new id.
constexpr vob_mtype_t kMtypeUser = 32, kMtypeCheckpoint = 33;
// This role marks the activity in the description of a new checkpoint; the other entries describe
// nothing beyond the object in their EngineStart.
constexpr uint32_t kRoleCheckpointAct = 0x10;

}  // namespace vob_chkpnt

}  // namespace

extern "C" {

// The change-set entries and the reorder list go to chkpnt_create in one call, so creating the
// checkpoint and reordering are a single step of the engine session and not two writes.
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
    // The object is 0 because the checkpoint has no id until chkpnt_create has run. The same
    // checkpoint pointer is therefore given to the write, which fills it, and to engine_steps as
    // its last argument.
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

// The checkpoint already exists, so its id is known to the engine from the start and no output
// pointer is passed.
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

// flags, title and the configuration are passed through untested; a caller's choice of what to
// update is left to chkpnt_update.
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

// The view tag reaches only the engine session; user_update itself is not given one.
tbs_status_t vob_user_update(vob_ob_vobh_t vobh, tbs_dbid_t user, vob_user_update_t mask,
                             const char *fullname, const char *mail,
                             const vob_user_ident_t *ident, tbs_dbid_t rm_domain,
                             const char *view_tag, vob_event_info_t *event) {
  using namespace vob_chkpnt;
  return vob::api::framed(sites::vob_user_update, vobh, [&] {
    // The meta-type must be the user's here, although the entry shares its operation code with the
    // checkpoint update; with the other constant the engine would be told of the wrong kind of
    // object.
    const EngineStart start{vob::api::kEngModify, kMtypeUser, user, view_tag, event};
    return vob::api::engine_steps(
        vobh, start, vob::api::describe_nothing,
        [&](proceng_sess_t *) {
          return user_update(vobh, user, mask, fullname, mail, ident, rm_domain, event, nullptr);
        },
        vob::api::after_nothing);
  });
}

}  // extern "C"
