// The public entries of the procedures that carry identities to the server: each maps the
// caller's data for the host of the handle's connection into a copy and calls the procedure's
// _remote stub with it.  The caller's data never changes; a mapping that fails sends nothing.
#include <string.h>

#include "credmap/credmap_acl.h"
#include "credmap/credmap_map.h"
// Stands before db_procs.h because a macro defined after an include cannot affect it. The entries
// below share a few helpers: with_credentials, with_fstat and with_principal find the host, map
// the identity and run a lambda or stub with the mapped copy. Policies and role maps own allocated
// ACLs, so their entries build and release the copies themselves. Two further entries map nothing
// and turn the caller's out-pointers into want flags. A failed mapping returns DB_S_ERROR before
// any stub runs, so out-parameters and cursors stay as they were.
#define DB_PROCS_LOCAL 1
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "dbrpc_frame.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_status.h"

namespace {

// The host the handle's calls go to; a handle without connection speaks to this host's
// stand-alone server.
const char *host_of(db_db_h_t handle) {
  // Each step of the path is tested, so a connection without a host name also falls back to this
  // host's name.
  if (handle != nullptr && handle->server != nullptr && handle->server->host != nullptr)
    return handle->server->host;
  return sysutl_myhostname();
}

// Only an answer of 0 is a mapping; anything else is reported and ends the call with 1.
bool mapped(int answer) {
  // Stricter than the mapping of results, where a partial ACL mapping is accepted: here a partial
  // answer is refused like any other, so no half-mapped ACL reaches the server.
  if (answer == 0) return true;
  // The text names the local-to-remote direction; the caller gets just DB_S_ERROR, so this message
  // is the one place where the mapping's own status shows.
  imsg_print(IMSG_KIND_ERROR, dbrpc::table(), dbrpc::MSG_MAP_LOCAL, tbs_strerror(answer));
  return false;
}

// Calls call(credentials for the handle's host): NULL when none are given (none are sent
// then); 1 without a call after the message when they cannot be mapped.
template <class Call>
int with_credentials(db_db_h_t handle, const credutl_sid_credentials_t *credentials,
                     Call call) {
  // Null is passed on and not treated as an error, so the stub must be able to send an absent
  // value.
  if (credentials == nullptr) return call(nullptr);
  credutl_sid_credentials_t copy;
  // Cleared first, so that fields the mapping does not set are zero and not leftovers from the
  // stack.
  memset(&copy, 0, sizeof copy);
  if (!mapped(credmap_local_to_remote_sid(credentials, host_of(handle), &copy))) return DB_S_ERROR;
  // The copy lives in this frame, so the lambda must finish with the pointer before it returns.
  return call(&copy);
}

// Calls call(file status for the handle's host): a mapped copy, or NULL when none is given.
template <class Call>
int with_fstat(db_db_h_t handle, const tbs_fstat_db_t *fstat, Call call) {
  if (fstat == nullptr) return call(nullptr);
  // This mapping works in place, unlike the one for credentials, so the copy starts as the whole
  // file status and the caller's const record is left alone.
  tbs_fstat_db_t copy = *fstat;
  if (!mapped(credmap_fstat_db_local_to_remote(host_of(handle), &copy))) return DB_S_ERROR;
  return call(&copy);
}

// A principal's lists (484, 485): the credentials mapped first, then a copy of the principal
// (only its SID changes, so the copy shares its texts).
using principal_stub_t = int (*)(db_db_h_t, tbs_sid_acl_id_t, const credutl_sid_credentials_t *,
                                 tbs_acl_permission_set_t, tbs_boolean_t, db_dbid_t **,
                                 uint32_t *);
// Takes the stub as a pointer, which works because the policies and rolemaps stubs have the same
// signature. A null credentials pointer does not skip the principal: it is mapped in either case.
int with_principal(db_db_h_t handle, const tbs_sid_acl_id_t &principal,
                   const credutl_sid_credentials_t *credentials, principal_stub_t stub,
                   tbs_acl_permission_set_t permissions, tbs_boolean_t flag, db_dbid_t **ids,
                   uint32_t *count) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    tbs_sid_acl_id_t copy = principal;
    // Runs inside the lambda and so after the credentials have been mapped; when those fail, the
    // principal is not tried and one message is printed, not two. The int(...) gives both returns
    // of the lambda the same type.
    if (!mapped(credmap_sid_acl_id_local_to_remote(host_of(handle), &copy))) return int(DB_S_ERROR);
    return stub(handle, copy, sent, permissions, flag, ids, count);
  });
}

}  // namespace

extern "C" {

// Only the file status carries identities here; oid, name and both database identifiers go through
// unchanged.
int db_obj_create(db_db_h_t handle, const tbs_oid_t *oid, vob_mtype_t mtype, const char *name,
                  db_dbid_t first, db_dbid_t second, const tbs_fstat_db_t *fstat,
                  db_dbid_t *dbid) {
  return with_fstat(handle, fstat, [&](const tbs_fstat_db_t *sent) {
    return db_obj_create_remote(handle, oid, mtype, name, first, second, sent, dbid);
  });
}

// The permissions are passed as given; the credentials are what has to be expressed in the server
// host's identities.
int db_obj_resolve_name_cred(db_db_h_t handle, vob_mtype_t mtype, const char *name,
                             const credutl_sid_credentials_t *credentials,
                             tbs_acl_permission_set_t permissions, db_dbid_t *dbid) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_resolve_name_cred_remote(handle, mtype, name, sent, permissions, dbid);
  });
}

// The size goes to the stub with the buffer, so name must have room for size characters; nothing
// is written to it when the mapping fails.
int db_obj_get_name_cred(db_db_h_t handle, uint32_t dbid, uint32_t second, int32_t size,
                         const credutl_sid_credentials_t *credentials,
                         tbs_acl_permission_set_t permissions, char *name) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_name_cred_remote(handle, dbid, second, size, sent, permissions, name);
  });
}

// Differs from db_obj_get_name_cred just in the stub it calls, so a change to the mapping or the
// arguments belongs in both.
int db_obj_get_name_cred_quick(db_db_h_t handle, uint32_t dbid, uint32_t second, int32_t size,
                               const credutl_sid_credentials_t *credentials,
                               tbs_acl_permission_set_t permissions, char *name) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_name_cred_quick_remote(handle, dbid, second, size, sent, permissions,
                                             name);
  });
}

int db_obj_set_fstat_db(db_db_h_t handle, uint32_t object, const tbs_fstat_db_t *fstat) {
  // Declared outside the if because sent may point to it until the stub has returned.
  tbs_fstat_db_t copy;
  const tbs_fstat_db_t *sent = nullptr;
  if (fstat != nullptr) {
    copy = *fstat;
    if (!mapped(credmap_fstat_db_local_to_remote(host_of(handle), &copy))) return DB_S_ERROR;
    sent = &copy;
  }
  // Reached with a null pointer when no file status was given: the call is still made, as in
  // with_fstat.
  return db_obj_set_fstat_remote(handle, object, sent);
}

// The credentials are mapped on the way out; the file status in the result is left as the stub
// delivers it, with no mapping back at this level.
int db_obj_get_fstat_db_cred(db_db_h_t handle, uint32_t object, uint32_t element,
                             const credutl_sid_credentials_t *credentials,
                             tbs_acl_permission_set_t permissions, tbs_fstat_db_t *fstat) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_fstat_db_cred_remote(handle, object, element, sent, permissions, fstat);
  });
}

// The cursor goes to the stub itself and not as a copy, so it moves with the call; after a failed
// mapping it still stands where it was and the same step can be repeated.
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
  // The three pointers describe one list, so any of them asks for it: a caller that gives only
  // number gets want_names true, and the stub receives null for elements and names.
  const tbs_boolean_t want_names = elements != nullptr || names != nullptr || number != nullptr;
  return db_do_get_info_remote(handle, derived, want_names, elements, names, number,
                               shared != nullptr, shared, place != nullptr, place,
                               pool != nullptr, pool, record != nullptr, record);
}

// Seven groups, each with its flag directly before its pointers. An array and its count form one
// group: with only do_count given, the flag for dos is true and dos itself is null. The flag order
// must follow the stub's parameters, since swapped flags would still compile.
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

// The same path as db_obj_create with a role map added; rolemap is a database identifier and needs
// no mapping.
int db_obj_create_with_security(db_db_h_t handle, const tbs_oid_t *oid, vob_mtype_t mtype,
                                const char *name, db_dbid_t first, db_dbid_t second,
                                const tbs_fstat_db_t *fstat, db_dbid_t rolemap,
                                db_dbid_t *dbid) {
  return with_fstat(handle, fstat, [&](const tbs_fstat_db_t *sent) {
    return db_obj_create_remote_with_security(handle, oid, mtype, name, first, second, sent,
                                              rolemap, dbid);
  });
}

// The owner is itself a set of credentials, so it takes the same helper; a null owner reaches the
// stub as null.
int db_vob_set_vob_owner(db_db_h_t handle, const credutl_sid_credentials_t *owner) {
  return with_credentials(handle, owner, [&](const credutl_sid_credentials_t *sent) {
    return db_vob_set_vob_owner_remote(handle, sent);
  });
}

// The return value tells whether the question could be asked, and permitted holds the answer, so a
// caller must check the status before reading it.
int db_obj_check_permission(db_db_h_t handle, uint32_t object, vob_op_t operation,
                            const credutl_sid_credentials_t *credentials,
                            tbs_acl_permission_set_t permissions, tbs_boolean_t *permitted) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_check_permission_remote(handle, object, operation, sent, permissions,
                                          permitted);
  });
}

// Here permissions is a result and not a request, hence the pointer where the neighbouring entries
// take a value.
int db_obj_get_permission(db_db_h_t handle, uint32_t object,
                          const credutl_sid_credentials_t *credentials,
                          tbs_acl_permission_set_t *permissions) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_obj_get_permission_remote(handle, object, sent, permissions);
  });
}

// As with the event list, a failed mapping leaves cursor, objects and count untouched, so count
// must not be read after an error.
int db_next_objs_visible(db_db_h_t handle, vob_mtype_t mtype, db_rcursor_h_t *cursor,
                         int32_t maximum, const credutl_sid_credentials_t *credentials,
                         tbs_acl_permission_set_t permissions, db_dbid_t *objects,
                         int32_t *count) {
  return with_credentials(handle, credentials, [&](const credutl_sid_credentials_t *sent) {
    return db_next_objs_visible_remote(handle, mtype, cursor, maximum, sent, permissions,
                                       objects, count);
  });
}

int db_effective_acl_get_info(db_db_h_t handle, uint32_t object, db_rcursor_h_t *cursor,
                              db_policy_data_t *acl, int32_t limit,
                              const db_effective_acl_query_t *query) {
  // Tested before query->credentials is read; without a query there is no identity to map.
  if (query == nullptr)
    return db_effective_acl_get_info_remote(handle, object, cursor, acl, limit, nullptr);
  return with_credentials(handle, query->credentials,
                          [&](const credutl_sid_credentials_t *sent) {
                            // A shallow copy: just the credentials pointer is replaced, and
                            // whatever else the query points to is still the caller's, so it must
                            // not be released here.
                            db_effective_acl_query_t copy = *query;
                            // The field is not const although the mapped credentials are; when the
                            // query had none, null is stored and the rest of the query is still
                            // sent.
                            copy.credentials = const_cast<credutl_sid_credentials_t *>(sent);
                            return db_effective_acl_get_info_remote(handle, object, cursor, acl,
                                                                    limit, &copy);
                          });
}

// Builds a second entry array with the same types and mapped ACLs, sends it and releases it. Once
// the array exists, every way out passes the clean-up at the end, so new error cases should set
// status and not return.
int db_policy_set_info(db_db_h_t handle, uint32_t policy, const db_policy_data_t *data,
                       tbs_boolean_t *fits, db_dbid_t *too_large) {
  if (data == nullptr) return db_policy_set_info_remote(handle, policy, nullptr, fits, too_large);
  const uint32_t n = data->entries.entries_len;
  db_policy_data_t copy;
  memset(&copy, 0, sizeof copy);
  // entry_count and the array's own length are separate fields and are copied separately; the
  // loops below go by the length.
  copy.entry_count = data->entry_count;
  copy.entries.entries_len = n;
  if (n != 0) {
    // Skipped for an empty array, which leaves the pointer null from the memset above. The length
    // is widened to size_t before the multiplication, so the product is not computed in 32 bits
    // where size_t is wider.
    copy.entries.entries_val =
        static_cast<db_policy_entry_t *>(stg_malloc(size_t(n) * sizeof(db_policy_entry_t)));
    if (copy.entries.entries_val == nullptr) return DB_S_ERROR;
    // The clean-up depends on this: an entry whose ACL was not reached must hold null. With 4
    // entries and a failure at index 1, entries 2 and 3 are still null and are passed over.
    memset(copy.entries.entries_val, 0, size_t(n) * sizeof(db_policy_entry_t));
  }
  for (uint32_t i = 0; i < n; ++i) copy.entries.entries_val[i].mtype = data->entries.entries_val[i].mtype;
  int status = DB_S_SUCCESS;
  // Stops at the first ACL that cannot be mapped, so one message is printed and the policy is sent
  // whole or not at all.
  for (uint32_t i = 0; i < n && status == DB_S_SUCCESS; ++i) {
    db_policy_entry_t &e = copy.entries.entries_val[i];
    if (!mapped(credmap_sid_acl_local_to_remote(host_of(handle), data->entries.entries_val[i].acl,
                                                &e.acl)))
      status = DB_S_ERROR;
  }
  if (status == DB_S_SUCCESS) status = db_policy_set_info_remote(handle, policy, &copy, fits, too_large);
  // Runs after success and failure alike, and also releases an ACL that a failed mapping may have
  // left behind.
  for (uint32_t i = 0; i < n; ++i)
    if (copy.entries.entries_val[i].acl != nullptr) tbs_sid_acl_free(&copy.entries.entries_val[i].acl);
  stg_free(copy.entries.entries_val);
  return status;
}

int db_rolemap_set_info(db_db_h_t handle, uint32_t rolemap, const db_rolemap_data_t *data,
                        tbs_boolean_t *fits) {
  if (data == nullptr) return db_rolemap_set_info_remote(handle, rolemap, nullptr, fits);
  db_rolemap_data_t copy = *data;
  // Cleared after the struct copy so that copy.acl no longer points to the caller's ACL; otherwise
  // the releases below would free memory the caller still owns.
  copy.acl = nullptr;
  if (!mapped(credmap_rolemap_local_to_remote(host_of(handle), data->acl, &copy.acl))) {
    // A mapping can fail and still have produced an ACL, so the pointer decides here and not the
    // answer.
    if (copy.acl != nullptr) tbs_rolemap_acl_free(&copy.acl);
    return DB_S_ERROR;
  }
  const int status = db_rolemap_set_info_remote(handle, rolemap, &copy, fits);
  // The status is saved first because the mapped ACL has to outlive the call but not this
  // function.
  if (copy.acl != nullptr) tbs_rolemap_acl_free(&copy.acl);
  return status;
}

// The principal arrives by value and is copied again in with_principal, so the caller's structure
// cannot change.
int db_security_principal_get_policies(db_db_h_t handle, tbs_sid_acl_id_t principal,
                                       const credutl_sid_credentials_t *credentials,
                                       tbs_acl_permission_set_t permissions, tbs_boolean_t flag,
                                       db_dbid_t **policies, uint32_t *count) {
  return with_principal(handle, principal, credentials, db_security_principal_get_policies_remote,
                        permissions, flag, policies, count);
}

// The twin of db_security_principal_get_policies: the same mapping and order, with another stub
// and role maps in the result.
int db_security_principal_get_rolemaps(db_db_h_t handle, tbs_sid_acl_id_t principal,
                                       const credutl_sid_credentials_t *credentials,
                                       tbs_acl_permission_set_t permissions, tbs_boolean_t flag,
                                       db_dbid_t **rolemaps, uint32_t *count) {
  return with_principal(handle, principal, credentials, db_security_principal_get_rolemaps_remote,
                        permissions, flag, rolemaps, count);
}

}  // extern "C"
