// The symbolic-link write entries: creating and cataloguing a link in the chained sessions of
// both steps, and removing one.
#include "trig_priv.h"
#include "vob/session/obj_v.h"
#include "vob_slink_hidden.h"
#include "vob_write.h"

namespace {

namespace sites = vob::api::sites;
using vob::api::no_object;
using vob::api::write_steps;

// Each entry hands write_steps four callables: one builds the trigger session, one changes the
// database, one tells the view, and no_object leaves the post-operation triggers without an
// object. The operation numbers here go only to the view invalidation, whose status is discarded,
// so a failure there cannot reach the caller.
constexpr vob_op_t kOpMkslink = 33, kOpRmslink = 55;

}  // namespace

extern "C" {

tbs_status_t vob_slink_create_cat_update(vob_ob_vobh_t vobh, tbs_dbid_t dir_version,
                                         const tbs_oid_t *obj, const char *name,
                                         const char *text, int require_checkout,
                                         const char *view_tag, vob_event_info_t *event,
                                         int snapshot_update, tbs_dbid_t *slink) {
  return vob::api::framed(sites::vob_slink_create_cat_update, vobh, [&]() -> tbs_status_t {
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mkslink(vobh, dir_version, name, text, view_tag, event, s);
        },
        [&] {
          // The new link's id goes straight to the caller's slink. obj plays no part in the
          // creation and reaches only the name invalidation below, where a snapshot_update of 0
          // becomes a final argument of 1.
          return slink_create_cat(vobh, dir_version, name, text, require_checkout, 0, event,
                                  nullptr, 1, slink);
        },
        [&] {
          (void)obj_inval_name(vobh, dir_version, obj, name, 0, view_tag, kOpMkslink,
                               snapshot_update == 0 ? 1 : 0);
        },
        no_object);
  });
}

// The session comes from trig_rmelem, while the view is told kOpRmslink.
tbs_status_t vob_slink_delete(vob_ob_vobh_t vobh, tbs_dbid_t slink, const char *view_tag,
                              vob_event_info_t *event) {
  return vob::api::framed(sites::vob_slink_delete, vobh, [&]() -> tbs_status_t {
    return write_steps(
        vobh,
        [&](trig_session_t **s) { return trig_rmelem(vobh, slink, 1, view_tag, event, s); },
        [&] { return slink_delete(vobh, slink, event, nullptr); },
        [&] { (void)obj_inval_obj(vobh, slink, view_tag, kOpRmslink, 0); }, no_object);
  });
}

}  // extern "C"
