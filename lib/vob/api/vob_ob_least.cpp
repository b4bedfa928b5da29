// Least forms of the public VOB interface's calls that the view client makes before that
// interface is built: each answers TBS_ST_ERROR after an internal error that names the call,
// writing no out argument.
#include "tbs/tbs_product.h"
#include "vob/api/vob_ob.h"

namespace {

constexpr const char *kSubsystem = "vob";

// The caller passes its own __LINE__ because the macro, expanded in here, would log this line for
// every entry. __FILE__ can be expanded here since all callers share the file. The call name is
// the variable argument that fills the %s of the message.
tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(kSubsystem, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t vob_ob_register_replica_from_rgy(const tbs_uuid_t *, const char *, const char *,
                                              int, int, vob_ob_vobh_t *) {
  return least("vob_ob_register_replica_from_rgy", __LINE__);
}

tbs_status_t vob_ob_get_tag(vob_ob_vobh_t, int, size_t, char *) {
  return least("vob_ob_get_tag", __LINE__);
}

tbs_status_t vob_ob_mount_pname_to_vobh(const char *, vob_ob_vobh_t *) {
  return least("vob_ob_mount_pname_to_vobh", __LINE__);
}

tbs_status_t vob_ob_get_mount_dir_pname(vob_ob_vobh_t, int, int, size_t, char *) {
  return least("vob_ob_get_mount_dir_pname", __LINE__);
}

tbs_status_t vob_obj_get_name(vob_ob_vobh_t, tbs_dbid_t, size_t, char *) {
  return least("vob_obj_get_name", __LINE__);
}

tbs_status_t vob_obj_oids_to_dbids(vob_ob_vobh_t, const tbs_oid_t *, int32_t, tbs_dbid_t *) {
  return least("vob_obj_oids_to_dbids", __LINE__);
}

tbs_status_t vob_replica_is_connected(vob_ob_vobh_t, tbs_dbid_t, int *) {
  return least("vob_replica_is_connected", __LINE__);
}

tbs_status_t vob_replica_get_info(vob_ob_vobh_t, tbs_dbid_t, int, vob_replica_info_t **info,
                                  int32_t *) {
  // Cleared before the error is logged, so a caller that passes the pointer to
  // vob_replica_free_info whatever the status hands over null and not an uninitialised value. The
  // count is left as the caller had it and means nothing after the failure.
  if (info != nullptr) *info = nullptr;
  return least("vob_replica_get_info", __LINE__);
}

// Empty because vob_replica_get_info above hands out null and allocates nothing, so there is
// nothing to release. The two belong together: if that call ever returns an array, this one has to
// free it.
void vob_replica_free_info(vob_ob_vobh_t, vob_replica_info_t *) {}

tbs_status_t vob_domain_lookup_curr(vob_ob_vobh_t, tbs_dbid_t *) {
  return least("vob_domain_lookup_curr", __LINE__);
}

tbs_status_t vob_user_lookup_login_name(vob_ob_vobh_t, tbs_dbid_t, const char *, tbs_dbid_t *) {
  return least("vob_user_lookup_login_name", __LINE__);
}

tbs_status_t vob_utl_get_view_from_path(const char *, int, size_t, char *, size_t, char *,
                                        size_t, char *, tbs_uuid_t *, void *, void *) {
  return least("vob_utl_get_view_from_path", __LINE__);
}

}  // extern "C"
