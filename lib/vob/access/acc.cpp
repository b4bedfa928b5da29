// The access-control frame: the lock-check list and the list of types already checked, the
// lock test and its messages, mastership, identity, VOB owner, ACL holders, globalness and
// predefined objects.
#include "acc_frame.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "acc";
}  // namespace

extern "C" {

int acc_is_modifying_op(int32_t) { return 0; }
int acc_is_protected_kind(vob_mtype_t) { return 0; }
tbs_status_t acc_lock_list_add(tbs_dbid_t) { return vob::least("acc_lock_list_add", kModule, __LINE__); }
void acc_lock_list_reset(void) {}
const tbs_dbid_t *acc_lock_list_entries(uint32_t *count) {
  *count = 0;
  return nullptr;
}
tbs_status_t acc_lock_list_add_related(tbs_dbid_t, vobh_t, int) {
  return vob::least("acc_lock_list_add_related", kModule, __LINE__);
}
tbs_status_t acc_lock_list_add_rolemap(vobh_t, tbs_dbid_t, vob_mtype_t, tbs_dbid_t, int) {
  return vob::least("acc_lock_list_add_rolemap", kModule, __LINE__);
}
tbs_status_t acc_check_locks(vobh_t, int32_t, const credutl_whole_credentials_t *) {
  return vob::least("acc_check_locks", kModule, __LINE__);
}
tbs_status_t acc_check_locks_int(vobh_t, const credutl_whole_credentials_t *, int32_t, uint32_t,
                                 tbs_oid_t *, uint32_t *count) {
  if (count != nullptr) *count = 0;
  return vob::least("acc_check_locks_int", kModule, __LINE__);
}
tbs_status_t acc_check_locks_on_obj(vobh_t, tbs_dbid_t, int, int32_t,
                                    const credutl_sid_credentials_t *) {
  return vob::least("acc_check_locks_on_obj", kModule, __LINE__);
}
tbs_status_t acc_report_lock_on_obj(vobh_t, vob_mtype_t, tbs_dbid_t, int, int32_t,
                                    const vob_lock_info_t *, int) {
  return vob::least("acc_report_lock_on_obj", kModule, __LINE__);
}
tbs_status_t acc_type_checked_add(tbs_dbid_t) {
  return vob::least("acc_type_checked_add", kModule, __LINE__);
}
void acc_clear_type_locked(void) {}
tbs_status_t acc_check_master(tbs_dbid_t, int32_t, tbs_dbid_t, vobh_t) {
  return vob::least("acc_check_master", kModule, __LINE__);
}
tbs_status_t acc_check_identity(int *, vobh_t, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t,
                                acc_identity_mask_t, int32_t,
                                const credutl_whole_credentials_t *, int) {
  return vob::least("acc_check_identity", kModule, __LINE__);
}
tbs_status_t acc_check_vob_owner(int *, int32_t, vobh_t, const credutl_whole_credentials_t *, int,
                                 int, int *is_owner) {
  if (is_owner != nullptr) *is_owner = 0;
  return vob::least("acc_check_vob_owner", kModule, __LINE__);
}
tbs_status_t acc_identity_check_needed(int *needed, vobh_t, vob_mtype_t, tbs_dbid_t) {
  if (needed != nullptr) *needed = 1;
  return vob::least("acc_identity_check_needed", kModule, __LINE__);
}
tbs_status_t acc_check_acls(acc_acl_request_t *request, vobh_t, int) {
  if (request != nullptr && request->granted != nullptr) *request->granted = 0;
  return vob::least("acc_check_acls", kModule, __LINE__);
}
tbs_status_t acc_check_db_acl(int *granted, vobh_t, int32_t, tbs_dbid_t, vob_mtype_t,
                              tbs_acl_permission_set_t, int) {
  if (granted != nullptr) *granted = 0;
  return vob::least("acc_check_db_acl", kModule, __LINE__);
}
tbs_status_t acc_report_acl_denial(vobh_t, vob_mtype_t, int32_t, tbs_dbid_t,
                                   tbs_acl_permission_set_t, int) {
  return vob::least("acc_report_acl_denial", kModule, __LINE__);
}
tbs_status_t acc_check_globalness(int32_t, vobh_t, tbs_dbid_t, int32_t) {
  return vob::least("acc_check_globalness", kModule, __LINE__);
}
tbs_status_t acc_check_not_predefined(tbs_dbid_t, vobh_t, int32_t) {
  return vob::least("acc_check_not_predefined", kModule, __LINE__);
}
const char *acc_op_text(int32_t) { return "modify vob"; }

}  // extern "C"
