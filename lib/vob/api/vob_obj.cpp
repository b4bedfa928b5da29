// The public object entries that carry logic of their own: locks that a local copy of a global
// type takes from its definition, the pending-checkout flags, readability, the role map's oid,
// the owner's numeric ids, the node id and the hyperlink lookup.
#include "vob_obj_hidden.h"

#include "ks/credutl.h"
#include "vob/api/vob_type.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"

namespace {

namespace sites = vob::api::sites;

constexpr uint32_t kFlagPendingCkout = 0x8000000, kFlagPendingLocal = 0x10000000;
constexpr vob_type_globalness_t kLocalCopy = 2;

// The kinds whose local copies keep their locks in the administrative VOB: element, branch,
// attribute, hyperlink and label types (trigger and replica types have no global form).
bool global_kind(int32_t mtype) {
  return (mtype >= 13 && mtype <= 16) || mtype == 20;
}

// Where a lock is read: the object itself, or for a local copy of a global type (unless the
// caller asks for the object as it is) the definition in the administrative VOB.  `vobh` and
// `obj` are retargeted only when every read succeeded.
tbs_status_t lock_home(vobh_t &vobh, tbs_dbid_t &obj, int as_is) {
  if (as_is != 0) return 0;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
  if (st != 0 || !global_kind(mtype)) return st;
  vob_type_globalness_t globalness = 0;
  if ((st = vob_type_get_globalness(vobh, obj, &globalness)) != 0) return st;
  if (globalness != kLocalCopy) return 0;
  vobh_t admin = nullptr;
  tbs_dbid_t definition = 0;
  if ((st = vob_type_find_gtype(vobh, obj, &admin, &definition)) != 0) return st;
  vobh = admin;
  obj = definition;
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t vob_obj_get_lock(vob_ob_vobh_t vobh, tbs_dbid_t obj, int as_is, stg_area_t area,
                              vob_lock_info_t *lock) {
  // From the redirection on, the frame checks and aborts the administrative VOB's handle.
  return vob::api::framed(sites::vob_obj_get_lock, vobh, [&]() -> tbs_status_t {
    if (tbs_status_t st = lock_home(vobh, obj, as_is); st != 0) return st;
    return obj_get_lock(vobh, obj, area, lock);
  });
}

tbs_status_t vob_obj_get_obsolete(vob_ob_vobh_t vobh, tbs_dbid_t obj, int as_is,
                                  int *obsolete) {
  return vob::api::framed(sites::vob_obj_get_obsolete, vobh, [&]() -> tbs_status_t {
    if (tbs_status_t st = lock_home(vobh, obj, as_is); st != 0) return st;
    return obj_get_obsolete(vobh, obj, obsolete);
  });
}

tbs_status_t vob_obj_has_pending_res_ckout(vob_ob_vobh_t vobh, tbs_dbid_t obj, int *pending,
                                           int *local) {
  return vob::api::framed(sites::vob_obj_has_pending_res_ckout, vobh, [&]() -> tbs_status_t {
    *local = 0;
    const tbs_status_t st = obj_get_flag(vobh, obj, kFlagPendingCkout, pending);
    if (st != 0 || *pending != 1) return st;
    return obj_get_flag(vobh, obj, kFlagPendingLocal, local);
  });
}

tbs_status_t vob_obj_is_readable(vob_ob_vobh_t vobh, tbs_dbid_t obj, int *readable) {
  return vob::api::framed(sites::vob_obj_is_readable, vobh, [&]() -> tbs_status_t {
    *readable = 0;
    int32_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
    return obj_is_readable(vobh, obj, mtype, readable);
  });
}

tbs_status_t vob_obj_get_rolemap_oid(vob_ob_vobh_t vobh, tbs_dbid_t obj, int check_arg,
                                     tbs_oid_t *oid) {
  return vob::api::framed(sites::vob_obj_get_rolemap_oid, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t rolemap = 0;
    // The access check runs, and an object without a role map answers the default one.
    if (tbs_status_t st = obj_get_rolemap(vobh, obj, 0, check_arg, 1, &rolemap); st != 0)
      return st;
    return map_obj_get_oid(vobh, rolemap, oid);
  });
}

tbs_status_t vob_obj_get_owner_group(vob_ob_vobh_t vobh, tbs_dbid_t obj, credutl_uid_t *uid,
                                     credutl_gid_t *gid) {
  return vob::api::framed(sites::vob_obj_get_owner_group, vobh, [&]() -> tbs_status_t {
    credutl_sid_t owner{}, group{};
    if (tbs_status_t st = obj_get_owner_group(vobh, obj, &owner, &group); st != 0) return st;
    *uid = credutl_sid_to_uid(&owner);
    *gid = credutl_sid_to_gid(&group);
    return 0;
  });
}

tbs_status_t vob_obj_get_nodeid(vob_ob_vobh_t, tbs_dbid_t obj, tbs_dbid_t *nodeid) {
  return vob::api::traced(sites::vob_obj_get_nodeid, [&]() -> tbs_status_t {
    *nodeid = obj;
    return 0;
  });
}

tbs_status_t vob_obj_find_hlink(vob_ob_vobh_t vobh, tbs_dbid_t obj, vob_ob_vobh_t far_vobh,
                                tbs_dbid_t far_obj, tbs_dbid_t hltype, vob_ob_vobh_t *hlink_vobh,
                                tbs_dbid_t *hlink) {
  return vob::api::framed(sites::vob_obj_find_hlink, vobh, [&]() -> tbs_status_t {
    obj_find_hlink_args_t args{};
    args.vobh = vobh;
    args.obj = obj;
    args.far_vobh = far_vobh;
    args.far_obj = far_obj;
    args.hltype = hltype;
    const tbs_status_t st = obj_find_hlink(&args);
    if (hlink_vobh != nullptr) *hlink_vobh = args.hlink_vobh;
    if (hlink != nullptr) *hlink = args.hlink;
    return st;
  });
}

}  // extern "C"
