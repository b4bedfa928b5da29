// The role-map entries with logic of their own: the two reads that supply arguments of their
// own, and the creation, redefinition and deletion in their trigger sessions.
#include "vob_rolemap_hidden.h"

#include "vob/access/rolemap.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig.h"
#include "vob_write.h"

namespace {
namespace vob_rolemap_w_entries {

// The same number is among the kinds that the check of a policy record accepts, so a policy can
// carry an entry for role maps.
constexpr vob_mtype_t kMtypeRolemap = 44;
constexpr vob_op_t kOpModrolemap = 131;
constexpr char kNoView[] = "";

}  // namespace vob_rolemap_w_entries
}  // namespace

extern "C" {

// The caller supplies the role map, credentials, kind and permissions and receives only eacl. The
// remaining arguments of the internal read are fixed here.
tbs_status_t vob_rolemap_get_effective_acl_info(vob_ob_vobh_t vobh, tbs_dbid_t rolemap,
                                                const credutl_sid_credentials_t *credentials,
                                                const vob_mtype_t *mtype,
                                                const tbs_acl_permission_set_t *permissions,
                                                vob_eacl_info_t *eacl) {
  return vob::api::framed(vob::api::sites::vob_rolemap_get_effective_acl_info, vobh, [&] {
    // The check stays on; the policy's oid is not the caller's concern.
    tbs_oid_t policy_oid{};
    // The oid is written to a local and dropped on return; it is there only because the internal
    // read takes a place for it.
    return rolemap_get_effective_acl_info(vobh, rolemap, credentials, mtype, permissions, 0, eacl,
                                          nullptr, &policy_oid);
  });
}

// The walk takes two steps: the role map is resolved to its effective ACL, then the objects of the
// kind are read from that. The resolution is repeated on every call, while the position between
// batches is kept in the caller's cursor.
tbs_status_t vob_rolemap_next_objs(vob_ob_vobh_t vobh, tbs_dbid_t rolemap, vob_mtype_t mtype,
                                   ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *objs,
                                   int32_t *count) {
  return vob::api::framed(vob::api::sites::vob_rolemap_next_objs, vobh, [&] {
    // The objects hang on the role map's stored effective ACL (none below feature level 8).
    tbs_dbid_t eacl = 0;
    tbs_status_t st = rolemap_get_eacl(vobh, rolemap, &eacl);
    // If the lookup succeeds without storing an id, eacl is still 0 and the listing is called with
    // that 0; no separate branch handles the case.
    if (st == 0) st = rolemap_next_objs(vobh, eacl, mtype, cursor, batch, objs, count);
    return st;
  });
}

tbs_status_t vob_rolemap_create(vob_ob_vobh_t vobh, const char *name,
                                vob_globalness_t globalness, int32_t reserved, tbs_dbid_t policy,
                                tbs_dbid_t cont_rolemap, vob_rolemap_info_t *info,
                                vob_event_info_t *event, tbs_dbid_t *rolemap) {
  namespace e = vob_rolemap_w_entries;
  return vob::api::framed(vob::api::sites::vob_rolemap_create, vobh, [&] {
    // The steps are handed over as callables: build the trigger session, write, tell the view,
    // name the object. The last must be a callable because *rolemap holds the new id only after
    // the write; reading it here would give whatever the caller had left there. The view step is
    // empty, since this entry is given no view tag.
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, e::kMtypeRolemap, e::kNoView, event, s);
        },
        [&] {
          return rolemap_create(vobh, name, globalness, reserved, policy, cont_rolemap, info,
                                event, nullptr, rolemap);
        },
        [] {}, [&] { return *rolemap; });
  });
}

// The id exists beforehand, so it serves the trigger builder, the write, the invalidation and the
// post-operation object alike. The view tag goes to both the builder and the invalidation, unlike
// creation and deletion, which have none.
tbs_status_t vob_rolemap_redefine(vob_ob_vobh_t vobh, tbs_dbid_t rolemap,
                                  vob_globalness_t globalness, int32_t reserved,
                                  tbs_dbid_t policy, tbs_dbid_t cont_rolemap,
                                  vob_rolemap_info_t *info, const char *view_tag,
                                  vob_event_info_t *event) {
  (void)reserved;  // recorded by the creation only
  return vob::api::framed(vob::api::sites::vob_rolemap_redefine, vobh, [&] {
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_modtype(vobh, rolemap, view_tag, event, s); },
        [&] {
          return rolemap_redefine(vobh, rolemap, globalness, policy, cont_rolemap, info, event,
                                  nullptr, 0);
        },
        [&] {
          (void)obj_inval_obj(vobh, rolemap, view_tag, vob_rolemap_w_entries::kOpModrolemap, 1);
        },
        [&] { return rolemap; });
  });
}

tbs_status_t vob_rolemap_delete(vob_ob_vobh_t vobh, tbs_dbid_t rolemap, vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_rolemap_delete, vobh, [&] {
    // After the deletion there is no role map left to name, hence no_object in the place where the
    // other writes give an id. No view tag is passed in, so the view step stays empty.
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_rmtype(vobh, rolemap, 0, vob_rolemap_w_entries::kNoView, event, s);
        },
        [&] { return rolemap_delete(vobh, rolemap, event, 1); }, [] {}, vob::api::no_object);
  });
}

tbs_status_t vob_rolemap_reset_one_npreserve(vob_ob_vobh_t vobh, tbs_dbid_t rolemap,
                                             vob_td_preserve_t mode,
                                             const credutl_sid_t *identity) {
  return vob::api::framed(vob::api::sites::vob_rolemap_reset_one_npreserve, vobh, [&] {
    // Modes 2 and 3 reach the internal reset. Any other mode, such as 1, returns 0 without
    // touching the role map, so a 0 does not prove that an identity was changed.
    return mode == 2 || mode == 3 ? rolemap_reset_one_npreserve(vobh, rolemap, identity)
                                  : tbs_status_t(0);
  });
}

}  // extern "C"
