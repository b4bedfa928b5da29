// The replica-type write entries: creation, redefinition and deletion in their trigger
// sessions.  The builders of creation and deletion name no view, while the view the caller
// named is still told of the change.
#include "vob/replica/rptype.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"
#include "vob_rptype_hidden.h"
#include "vob_write.h"

namespace {
namespace vob_rptype_w_entries {

constexpr vob_mtype_t kMtypeRptype = 18;
// These codes tell the view which operation caused an invalidation: 5 after a creation, 6 after a
// deletion, 35 after a redefinition.
constexpr vob_op_t kOpMktype = 5, kOpRmtype = 6, kOpModtype = 35;
constexpr char kNoView[] = "";

}  // namespace vob_rptype_w_entries
}  // namespace

extern "C" {

tbs_status_t vob_rptype_create(vob_ob_vobh_t vobh, const char *name, tbs_dbid_t supertype,
                               const vob_rptype_info_t *info, const char *view_tag,
                               vob_event_info_t *event, tbs_dbid_t *rptype) {
  namespace e = vob_rptype_w_entries;
  return vob::api::framed(vob::api::sites::vob_rptype_create, vobh, [&] {
    // Both the invalidation and the last step read *rptype through the caller's pointer when they
    // run, not when they are passed in, because the id is filled by the write between them. The
    // caller must therefore supply a valid rptype pointer.
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, e::kMtypeRptype, e::kNoView, event, s);
        },
        [&] { return rptype_create(vobh, name, supertype, 1, info, event, nullptr, rptype); },
        [&] { (void)obj_inval_obj(vobh, *rptype, view_tag, e::kOpMktype, 1); },
        [&] { return *rptype; });
  });
}

tbs_status_t vob_rptype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t rptype,
                                 const vob_rptype_info_t *info, const char *view_tag,
                                 vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_rptype_redefine, vobh, [&] {
    // Here the view tag also goes to the trigger builder, where creation and deletion pass the
    // empty name. Only this one type is invalidated, by its unchanged id.
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_modtype(vobh, rptype, view_tag, event, s); },
        [&] { return rptype_redefine(vobh, rptype, info, event, nullptr); },
        [&] { (void)obj_inval_obj(vobh, rptype, view_tag, vob_rptype_w_entries::kOpModtype, 1); },
        [&] { return rptype; });
  });
}

// The remove_all choice reaches only rptype_delete; the trigger builder gets a fixed 0 in its own
// argument. Since the invalidation afterwards covers the whole view and not one id, it needs
// neither the VOB handle nor the deleted type.
tbs_status_t vob_rptype_delete(vob_ob_vobh_t vobh, tbs_dbid_t rptype, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace e = vob_rptype_w_entries;
  return vob::api::framed(vob::api::sites::vob_rptype_delete, vobh, [&] {
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) { return trig_rmtype(vobh, rptype, 0, e::kNoView, event, s); },
        [&] { return rptype_delete(vobh, rptype, remove_all, event, nullptr); },
        [&] { (void)utl_inval_all(view_tag, e::kOpRmtype, 1); }, vob::api::no_object);
  });
}

}  // extern "C"
