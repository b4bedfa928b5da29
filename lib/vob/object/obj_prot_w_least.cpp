// Least forms of object protection and container reprotection, until they are built.
#include "vob/object/obj_prot_w.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "obj_prot_w_least";
}  // namespace

extern "C" {

tbs_status_t obj_protect(vobh_t, tbs_dbid_t, const char *, const char *, const char *,
                         const credutl_sid_t *, const credutl_sid_t *, int32_t, int32_t,
                         const vob_event_info_t *, int, const vob_oplog_ent_t *, int) {
  return vob::least("obj_protect", kModule, __LINE__);
}

tbs_status_t obj_reprotect_containers(vobh_t, tbs_dbid_t, const vob_eacl_obj_mappable_t *,
                                      const elem_info_t *, int, pool_prot_batch_t **) {
  return vob::least("obj_reprotect_containers", kModule, __LINE__);
}

}  // extern "C"
