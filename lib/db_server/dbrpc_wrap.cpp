// The public entries of the procedures that carry identities to the server: each maps the
// caller's data for the host of the handle's connection into a copy and calls the procedure's
// _remote stub with it.  The caller's data never changes; a mapping that fails sends nothing.
#include <string.h>

#include "credmap/credmap_map.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "dbrpc_frame.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_status.h"

namespace {

// The host the handle's calls go to; a handle without connection speaks to this host's
// stand-alone server.
const char *host_of(db_db_h_t handle) {
  if (handle != nullptr && handle->server != nullptr && handle->server->host != nullptr)
    return handle->server->host;
  return sysutl_myhostname();
}

// Only an answer of 0 is a mapping; anything else is reported and ends the call with 1.
bool mapped(int answer) {
  if (answer == 0) return true;
  imsg_print(IMSG_KIND_ERROR, dbrpc::table(), dbrpc::MSG_MAP_LOCAL, tbs_strerror(answer));
  return false;
}

// Calls call(credentials for the handle's host): NULL when none are given (none are sent
// then); 1 without a call after the message when they cannot be mapped.
template <class Call>
int with_credentials(db_db_h_t handle, const credutl_sid_credentials_t *credentials,
                     Call call) {
  if (credentials == nullptr) return call(nullptr);
  credutl_sid_credentials_t copy;
  memset(&copy, 0, sizeof copy);
  if (!mapped(credmap_local_to_remote_sid(credentials, host_of(handle), &copy))) return DB_S_ERROR;
  return call(&copy);
}

}  // namespace

extern "C" {

int db_obj_create(db_db_h_t handle, const tbs_oid_t *oid, vob_mtype_t mtype, const char *name,
                  db_dbid_t first, db_dbid_t second, const tbs_fstat_db_t *fstat,
                  db_dbid_t *dbid) {
  tbs_fstat_db_t copy;
  const tbs_fstat_db_t *sent = nullptr;
  if (fstat != nullptr) {
    copy = *fstat;
    if (!mapped(credmap_fstat_db_local_to_remote(host_of(handle), &copy))) return DB_S_ERROR;
    sent = &copy;
  }
  return db_obj_create_remote(handle, oid, mtype, name, first, second, sent, dbid);
}

int db_obj_resolve_name_cred(db_db_h_t handle, vob_mtype_t mtype, const char *name,
                             const credutl_sid_credentials_t *credentials,
                             tbs_acl_permission_set_t permissions, db_dbid_t *dbid) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_resolve_name_cred_remote(handle, mtype, name, sent, permissions, dbid);
  });
}

int db_obj_get_name_cred(db_db_h_t handle, uint32_t dbid, uint32_t second, int32_t size,
                         const credutl_sid_credentials_t *credentials,
                         tbs_acl_permission_set_t permissions, char *name) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_name_cred_remote(handle, dbid, second, size, sent, permissions, name);
  });
}

int db_obj_get_name_cred_quick(db_db_h_t handle, uint32_t dbid, uint32_t second, int32_t size,
                               const credutl_sid_credentials_t *credentials,
                               tbs_acl_permission_set_t permissions, char *name) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_name_cred_quick_remote(handle, dbid, second, size, sent, permissions,
                                             name);
  });
}

int db_obj_set_fstat_db(db_db_h_t handle, uint32_t object, const tbs_fstat_db_t *fstat) {
  tbs_fstat_db_t copy;
  const tbs_fstat_db_t *sent = nullptr;
  if (fstat != nullptr) {
    copy = *fstat;
    if (!mapped(credmap_fstat_db_local_to_remote(host_of(handle), &copy))) return DB_S_ERROR;
    sent = &copy;
  }
  return db_obj_set_fstat_remote(handle, object, sent);
}

int db_obj_get_fstat_db_cred(db_db_h_t handle, uint32_t object, uint32_t element,
                             const credutl_sid_credentials_t *credentials,
                             tbs_acl_permission_set_t permissions, tbs_fstat_db_t *fstat) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_fstat_db_cred_remote(handle, object, element, sent, permissions, fstat);
  });
}

int db_next_lh_events_visible(db_db_h_t handle, db_rcursor_h_t *cursor, int32_t maximum,
                              const credutl_sid_credentials_t *credentials,
                              tbs_acl_permission_set_t first_permissions,
                              tbs_acl_permission_set_t second_permissions,
                              vob_event_long_info_t *events, int32_t *count) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_next_lh_events_visible_remote(handle, cursor, maximum, sent, first_permissions,
                                            second_permissions, events, count);
  });
}

}  // extern "C"

// The entries that ask only for the groups of results the caller takes: a group's want flag
// is set exactly when one of its out-pointers is given.
extern "C" {

int db_do_get_info(db_db_h_t handle, uint32_t derived, db_dbid_t **elements, char ***names,
                   int32_t *number, tbs_boolean_t *shared, db_dbid_t *place, db_dbid_t *pool,
                   db_dbid_t *record) {
  const tbs_boolean_t want_names = elements != nullptr || names != nullptr || number != nullptr;
  return db_do_get_info_remote(handle, derived, want_names, elements, names, number,
                               shared != nullptr, shared, place != nullptr, place,
                               pool != nullptr, pool, record != nullptr, record);
}

int db_cr_get(db_db_h_t handle, uint32_t record, db_dbid_t *view, tbs_cr_compressed_t **data,
              tbs_oid_t **dos, int32_t *do_count, db_dbid_t **subs, int32_t *sub_count,
              uint32_t *pdep_hash, uint32_t *script_hash, tbs_cr_dep_hash_t **hashes,
              int32_t *hash_count) {
  return db_cr_get_remote(handle, record, view != nullptr, view, data != nullptr, data,
                          dos != nullptr || do_count != nullptr, dos, do_count,
                          subs != nullptr || sub_count != nullptr, subs, sub_count,
                          pdep_hash != nullptr, pdep_hash, script_hash != nullptr, script_hash,
                          hashes != nullptr || hash_count != nullptr, hashes, hash_count);
}

}  // extern "C"
