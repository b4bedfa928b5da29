// The parts of the type write entries that do not depend on the kind: the eclipse check of a
// definition, the mastership rule of acquired unshared label types, the messages of incomplete
// walks, the deletion across a hierarchy, and the mapping of a redefinition's types by name
// into a client VOB.
#include <cstring>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"
#include "vob/session/utl_name.h"
#include "vob/session/vob_msgs.h"
#include "vob_type_w.h"

namespace {

namespace vob_type_w_global {

constexpr vob_wkobj_t kWkLocalReplica = 21;
constexpr vob_mtype_t kMtypeEltype = 13, kMtypeAttype = 15;
constexpr int kMsgRemoveAll = 73;         // "Must specify removal of all instances ..."
constexpr int kMsgDeleteIncomplete = 74;  // "Unable to delete all local copies ..."
constexpr int kMsgNoEltype = 106;         // "Cannot find element type "%s" in client VOB ..."
constexpr int kMsgNoAttype = 107;         // "Cannot find attribute type "%s" in client VOB ..."
constexpr char kMsgAcquiredMastership[] =
    "The mastership of the acquired label type \"%s\" is not in the referenced component "
    "VOB.\n";

const imsg_msg_table_t *vob_msgs() { return _vob_vob_msg_table_adr(); }

bool mastered_locally(vobh_t vobh, tbs_dbid_t type) {
  tbs_dbid_t master = 0, local = 0;
  return map_get_master(vobh, type, &master) == 0 &&
         map_get_wk_obj(vobh, kWkLocalReplica, &local) == 0 && master == local;
}

// The type of `name` read in `from` as the type of that name and kind in `to`; false when it
// cannot be had (after `msg` when `to` has no such type).
bool map_one(vobh_t from, vobh_t to, tbs_dbid_t type, vob_mtype_t mtype, int msg,
             tbs_dbid_t *mapped) {
  char name[256];
  if (map_obj_get_name(from, type, sizeof name, name) != 0) return false;
  const tbs_status_t st = type_lookup(to, mtype, name, 0, mapped);
  if (st == TBS_ST_NOT_FOUND)
    imsg_print(IMSG_KIND_ERROR, vob_msgs(), msg, name, map_get_any_vob_name(to));
  return st == 0;
}

}  // namespace vob_type_w_global

}  // namespace

namespace vob::api {

tbs_status_t check_eclipse(vobh_t vobh, const TypeCall &c, const char *name, uint32_t flags,
                           tbs_dbid_t type, type_data_t *data, AcquireList *acquired) {
  int eclipsed = 0;
  tbs_status_t st = 0;
  if (c.acquire != 0) {
    std::strncpy(data->name, name, sizeof data->name - 1);
    data->mtype = c.mtype;
    data->vobh = vobh;
    st = utl_check_type_eclipse_acquire(vobh, c.mtype, name, nullptr, flags, type, data,
                                        &eclipsed, &acquired->count, &acquired->vobhs,
                                        &acquired->dbids);
  } else {
    st = utl_check_type_eclipse(vobh, c.mtype, name, nullptr, flags, type, 0, &eclipsed);
  }
  if (st != 0) return st;
  return eclipsed != 0 ? TBS_ST_ERROR : 0;
}

tbs_status_t check_acquired_mastership(const char *name, const AcquireList &acquired) {
  for (int32_t i = 0; i < acquired.count; ++i)
    if (vob_type_w_global::mastered_locally(acquired.vobhs[i], acquired.dbids[i])) return 0;
  imsg_print(IMSG_KIND_ERROR, vob_type_w_global::kMsgAcquiredMastership, -1, name);
  return TBS_ST_NOT_MASTER;
}

tbs_status_t walk_incomplete(int msg, vob_mtype_t mtype, const char *name, vobh_t def_vobh) {
  imsg_print(IMSG_KIND_ERROR, vob_type_w_global::vob_msgs(), msg, utl_mtype_to_str(mtype), name,
             map_get_any_vob_name(def_vobh));
  return TBS_ST_ERROR;
}

tbs_status_t delete_global_type(vobh_t vobh, tbs_dbid_t type, vob_mtype_t mtype, int remove_all,
                                tbs_status_t (*ordinary)(vobh_t, tbs_dbid_t, int, const char *,
                                                         vob_event_info_t *, int),
                                const char *view_tag, vob_event_info_t *event) {
  namespace g = vob_type_w_global;
  vob_type_globalness_t globalness = 0;
  tbs_status_t st = vob_type_get_globalness(vobh, type, &globalness);
  if (st != 0) return st;
  if (globalness == 0) return ordinary(vobh, type, remove_all, view_tag, event, 1);
  if (remove_all == 0) {
    imsg_print(IMSG_KIND_ERROR, g::vob_msgs(), g::kMsgRemoveAll, utl_mtype_to_str(mtype));
    return TBS_ST_ERROR;
  }
  // The whole hierarchy goes, also when the type named is one of its copies.
  Hierarchy h;
  if ((st = h.read(vobh, type)) != 0) return st;
  if ((st = acc_check_modify_type(kOpRmtype, h.def_vobh(), h.def(), 0, 1)) != 0) return st;
  const bool complete = h.each_copy([&](vobh_t copy_vobh, tbs_dbid_t copy) {
    return ordinary(copy_vobh, copy, remove_all, view_tag, event, 0);
  });
  if (complete) return ordinary(h.def_vobh(), h.def(), remove_all, view_tag, event, 1);
  char name[256];
  if ((st = map_obj_get_name(h.def_vobh(), h.def(), sizeof name, name)) != 0) return st;
  return walk_incomplete(g::kMsgDeleteIncomplete, mtype, name, h.def_vobh());
}

bool map_types_to_copy(vobh_t def_vobh, vobh_t copy_vobh, tbs_dbid_t supertype,
                       const tbs_dbid_t *attypes, int32_t count, tbs_dbid_t *mapped_supertype,
                       tbs_dbid_t *mapped_attypes) {
  namespace g = vob_type_w_global;
  *mapped_supertype = 0;
  if (supertype != 0 && !g::map_one(def_vobh, copy_vobh, supertype, g::kMtypeEltype,
                                    g::kMsgNoEltype, mapped_supertype))
    return false;
  // Every attribute type is tried, so that each one the client lacks is named.
  bool ok = true;
  for (int32_t i = 0; i < count; ++i)
    if (!g::map_one(def_vobh, copy_vobh, attypes[i], g::kMtypeAttype, g::kMsgNoAttype,
                    &mapped_attypes[i]))
      ok = false;
  return ok;
}

}  // namespace vob::api
