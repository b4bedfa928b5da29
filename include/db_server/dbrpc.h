/*
 * The VOB database client's connections and call frame: the process-wide list of connections
 * to database server hosts (one TCP client per host, shared by as many open databases as the
 * server allows and admitted by a contact handshake), opening and closing databases, the
 * server-host calls, the stand-alone transport, the database status, and the hooks that every
 * generated stub calls.
 *
 * Defaults for this header: calls return a database status (db_status_t, below) unless they
 * say otherwise; they never raise a fault of their own and never retry an RPC call.  The
 * connection list and each record's uses change only inside the fault manager's inhibit
 * bracket, and every RPC exchange of a stub runs inside it.  Pointer arguments may be NULL
 * only where a call says so.
 */
#ifndef DB_SERVER_DBRPC_H
#define DB_SERVER_DBRPC_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "db_server/db_proto.h"
#include "ks/credutl.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_cr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_repl.h"
#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The database status: the server sends it in every result record, the client makes some of
 * the values itself (noted). */
enum {
  DB_S_SUCCESS = 0,
  DB_S_ERROR = 1,             /* client: no host, no memory, no broker, no server, mapping */
  DB_S_NOT_FOUND = 2,
  DB_S_DEADLOCK = 3,          /* deadlock detected, transaction aborted */
  DB_S_TIMEDOUT = 4,          /* client: no TCP client could be made */
  DB_S_FORMAT_TOO_OLD = 5,
  DB_S_FORMAT_TOO_NEW = 6,
  DB_S_PREV_INCOMPLETE = 7,   /* previous transaction incomplete, database state unknown */
  DB_S_DBID_NOT_FOUND = 8,
  DB_S_NEEDS_RECOVERY = 9,
  DB_S_NO_RECOVERY = 10,      /* database does not need recovery */
  DB_S_WRITE_LOCKED = 11,     /* database locked against all writes */
  DB_S_INCOMPATIBLE = 12,     /* client: procedure unavailable, no common level */
  DB_S_COMM = 13,             /* client: every other RPC failure, a call without client */
  DB_S_NAME_TOO_LONG = 14,
  DB_S_IN_USE = 15,
  DB_S_EXISTS = 16,
  DB_S_NO_PERMISSION = 17
};

/* The contact levels the client offers, highest first. */
#define DB_CLIENT_LEVEL_HIGH 11
#define DB_CLIENT_LEVEL_LOW 9
/* The default call time-out, seconds. */
#define DB_DEFAULT_TIMEOUT 3600
/* The buffer of the client information text of db_open_db, terminator included. */
#define DB_CLIENT_INFO_SIZE 530

/* One connection to the database server of one host. */
typedef struct db_server_handle {
  CLIENT *client;                /* TCP client of 390515 v3; owned */
  char *host;                    /* the host name asked for; owned */
  int32_t max_connections;       /* databases that may share the client; 0 until asked */
  int32_t uses;                  /* holders: open databases plus running server-host calls */
  int32_t broken;                /* 1 after a communication failure */
  uint32_t server_level;         /* the level the server answered in the handshake */
  struct db_server_handle *next; /* the connection list, newest first */
} db_server_handle_t;

/* --- Connections and databases --- */

/*
 * Finds a connection to the host's database server that is not broken and has room (asking
 * the server's limit, procedure 221, on the first reuse), or makes one: broker lookup, TCP
 * client, contact handshake at levels 11, 10 and 9.  Counts the caller as one more holder.
 * *out is NULL on failure; a failure leaves no record and no broker handle behind.  A fault
 * raised meanwhile is passed on to the caller's frame after the same clean-up.
 */
QL_API int db_connect_db(const char *host, db_server_handle_t **out);
/* Drops one holder; the last one unlinks the record and destroys its client.  Returns 0. */
QL_API int db_disconnect_db(db_server_handle_t *connection);
/* Opens the database at `pathname` (canonical form) on `host` with an intent (1 read, 2 write)
 * and the caller's VOB feature level: procedure 337.  On success *out is bound to its
 * connection until db_close_db; otherwise *out is NULL. */
QL_API int db_open_db(const char *host, const char *pathname, int32_t intent,
                      int32_t feature_level, db_db_h_t *out);
/* Closes an open database (procedure 4 unless its connection is broken), releases the
 * connection and frees the handle; the close procedure's status.  A handle without a
 * connection (or NULL) returns 1 and frees nothing. */
QL_API int db_close_db(db_db_h_t handle);
/* Tells every database server registered with the host's broker to let go of a VOB
 * (procedure 351 to each); refusals only warn.  Returns 0. */
QL_API int db_detach_from_vob(const char *host, const char *vob_name);

/* --- Server-host calls ---
 * Each connects to the host (db_connect_db: its failure status is returned as it is), calls
 * one procedure on the connection's client, releases the connection and returns the
 * procedure's status.  `pathname` is a database pathname in canonical form. */

/* Creates a database: procedure 219 with the mode. */
QL_API int db_create_db(const char *host, const char *pathname, int32_t mode);
/* Creates a database of a schema version, by the level the server answered in the contact:
 * level 9 only schema 54, as procedure 219 (the version is not sent); levels 10 and 11
 * procedure 374; any other level, and level 9 with another version, 12 without a call. */
QL_API int db_create_db_schema(const char *host, const char *pathname, int32_t mode,
                               int32_t schema_version);
/* Deletes a database: procedure 2. */
QL_API int db_delete_db(const char *host, const char *pathname);
/* Deletes a log of a database: procedure 476. */
QL_API int db_delete_db_log(const char *host, const char *pathname, const char *log);
/* A database's schema version and second version value: procedure 207 (out-pointers may be
 * NULL; a value sent absent leaves its variable unchanged). */
QL_API int db_get_schema_version(const char *host, const char *pathname,
                                 int32_t *schema_version, int32_t *second_version);
/* Whether the server supports a schema version, and the versions it supports: procedure 373
 * through db_get_schema_versions_with_connect. */
QL_API int db_get_schema_versions(const char *host, int32_t schema_version,
                                  tbs_boolean_t *supported, int32_t maximum, int32_t *versions,
                                  int32_t *number, int32_t *further);
/* Procedure 373 over `client`: the host travels as its first character alone.  *supported,
 * *number (the versions returned) and *further are set when the server sends them; the
 * versions are copied into `versions` (NULL: not copied), which holds `maximum` entries: a
 * reply of more versions than `maximum` is refused (13, nothing copied, the client's
 * connections broken). */
QL_API int db_get_schema_versions_with_connect(const char *host, int32_t schema_version,
                                               tbs_boolean_t *supported, int32_t maximum,
                                               int32_t *versions, int32_t *number,
                                               int32_t *further, CLIENT *client);

/* --- Releasing results ---
 * Each takes the database handle first (not used) and returns 0.  A record free releases what
 * the record points to through the free direction of its filter; the record stays the
 * caller's.  The array forms release each element of the caller's array.  NULL releases
 * nothing. */
QL_API int db_event_free(db_db_h_t handle, vob_event_info_t *record);
QL_API int db_event_legacy_free(db_db_h_t handle, vob_event_legacy_info_t *record);
QL_API int db_trtype_free_info(db_db_h_t handle, vob_trtype_info_t *record);
QL_API int db_trtype_legacy_free_info(db_db_h_t handle, vob_trtype_legacy_info_t *record);
QL_API int db_pool_free_info(db_db_h_t handle, vob_pool_info_t *record);
QL_API int db_free_lock_info(db_db_h_t handle, vob_lock_info_t *record);
QL_API int db_rptype_free_info(db_db_h_t handle, vob_rptype_info_t *record);
QL_API int db_replica_free_info(db_db_h_t handle, vob_replica_info_t *record);
QL_API int db_actype_free_info(db_db_h_t handle, vob_actype_info_t *record);
QL_API int db_activity_free_info(db_db_h_t handle, vob_activity_info_t *record);
QL_API int db_user_free_info(db_db_h_t handle, vob_user_info_t *record);
QL_API int db_domain_free_info(db_db_h_t handle, vob_domain_info_t *record);
QL_API int db_checkpoint_free_info(db_db_h_t handle, vob_checkpoint_info_t *record);
QL_API int db_policy_free_data(db_db_h_t handle, db_policy_data_t *record);
QL_API int db_rolemap_free_data(db_db_h_t handle, db_rolemap_data_t *record);
QL_API int db_effective_acl_free_data(db_db_h_t handle, db_policy_data_t *record);
QL_API int db_sfm_activity_free_info(db_db_h_t handle, vob_sfm_activity_info_t *record);
QL_API int db_sfm_baseline_free_info(db_db_h_t handle, vob_sfm_baseline_info_t *record);
QL_API int db_sfm_stream_free_info(db_db_h_t handle, vob_sfm_stream_info_t *record);
QL_API int db_oplog_free_entries(db_db_h_t handle, db_oplog_entry_t *entries, int32_t number);
/* The number before the array: */
QL_API int db_obj_free_tasks(db_db_h_t handle, int32_t number, vob_task_info_t *entries);
QL_API int db_task_free_tasks(db_db_h_t handle, int32_t number, vob_task_info_t *entries);

/* --- Entries that map the caller's identities for the server host ---
 * Each maps the caller's data for the host of the handle's connection (this host for a handle
 * without connection) into a copy and calls the procedure's _remote stub with it, returning
 * its status.  A mapping answer other than 0 prints "Unable to map the local credentials to
 * the remote credentials: %s\n" with the answer's text and returns 1 without a call.  The
 * caller's data never changes; NULL credentials or file status are sent absent, unmapped. */
/* Procedure 334; the file status's owner and group are mapped. */
QL_API int db_obj_create(db_db_h_t handle, const tbs_oid_t *oid, vob_mtype_t mtype,
                         const char *name, db_dbid_t first, db_dbid_t second,
                         const tbs_fstat_db_t *fstat, db_dbid_t *dbid);
/* Procedure 479. */
QL_API int db_obj_resolve_name_cred(db_db_h_t handle, vob_mtype_t mtype, const char *name,
                                    const credutl_sid_credentials_t *credentials,
                                    tbs_acl_permission_set_t permissions, db_dbid_t *dbid);
/* Procedures 477 and 478: the name copied into `name` as db_obj_get_name does. */
QL_API int db_obj_get_name_cred(db_db_h_t handle, uint32_t dbid, uint32_t second, int32_t size,
                                const credutl_sid_credentials_t *credentials,
                                tbs_acl_permission_set_t permissions, char *name);
QL_API int db_obj_get_name_cred_quick(db_db_h_t handle, uint32_t dbid, uint32_t second,
                                      int32_t size, const credutl_sid_credentials_t *credentials,
                                      tbs_acl_permission_set_t permissions, char *name);
/* Procedure 333: the file status's owner and group are mapped. */
QL_API int db_obj_set_fstat_db(db_db_h_t handle, uint32_t object, const tbs_fstat_db_t *fstat);
/* Procedure 480: the credentials are mapped; the file status returned arrives mapped to local
 * identities as 332's does. */
QL_API int db_obj_get_fstat_db_cred(db_db_h_t handle, uint32_t object, uint32_t element,
                                    const credutl_sid_credentials_t *credentials,
                                    tbs_acl_permission_set_t permissions, tbs_fstat_db_t *fstat);
/* Procedure 487, the VOB's history as the caller may see it: the credentials are mapped, the
 * permission sets sent as given; the batch as db_next_lh_events gives it. */
QL_API int db_next_lh_events_visible(db_db_h_t handle, db_rcursor_h_t *cursor, int32_t maximum,
                                     const credutl_sid_credentials_t *credentials,
                                     tbs_acl_permission_set_t first_permissions,
                                     tbs_acl_permission_set_t second_permissions,
                                     vob_event_long_info_t *events, int32_t *count);

/* --- Stubs whose call forms are their own ---
 * Each returns the database status; every out-pointer may be NULL, and a result sent absent
 * leaves its variable unchanged.  A returned text goes into its buffer only when it fits with
 * its terminator in the size the call sent; otherwise the buffer is left untouched and the
 * status is 14 (when the server's was 0), the other results handed over all the same. */
/* Procedure 23, one batch of a directory version's entries from position `start` (0 first;
 * `object` 0 for all entries, else those naming it).  The names block is decoded straight into
 * `names` (`names_size` bytes; never released here) and each entry's name points into it; with
 * no names buffer the names are not kept and the entries' names are NULL.  At most `maximum`
 * entries are copied into `entries`; *number is how many, *used the bytes of names, and *end
 * is not 0 when no entries follow this batch.  A reply above either bound, a name offset
 * outside the names block, or a name without its terminator inside it is refused (13). */
QL_API int db_nsdir_ver_next_entries(db_db_h_t handle, uint32_t dir_ver, uint32_t object,
                                     uint32_t start, char *names, size_t names_size,
                                     uint32_t *used, tbs_dirent_t *entries, int32_t maximum,
                                     int32_t *number, int32_t *end);
/* Procedure 105: the type's occurrence rule, element meta-type and type-manager name. */
QL_API int db_type_get_info(db_db_h_t handle, uint32_t type, vob_occurs_t *occurs,
                            vob_mtype_t *mtype, int32_t size, char *manager);
/* Procedure 330: a checkout record's fields; the view host name and view host pathname into
 * buffers of the sizes sent. */
QL_API int db_ckout_get_info(db_db_h_t handle, uint32_t checkout, db_dbid_t *version,
                             db_dbid_t *branch, db_dbid_t *view, tbs_boolean_t *reserved,
                             uint32_t *ver_num, db_dbid_t *base, uint32_t *flags,
                             db_dbid_t *master, tbs_uuid_t *view_uuid, int32_t host_size,
                             char *host, int32_t pname_size, char *pname);
/* Procedure 331: the checkout of the view with `view_uuid` on `branch`, as 330 gives it. */
QL_API int db_ckout_get_view_info(db_db_h_t handle, uint32_t branch, const tbs_uuid_t *view_uuid,
                                  db_dbid_t *checkout, db_dbid_t *version,
                                  db_dbid_t *branch_out, db_dbid_t *view,
                                  tbs_boolean_t *reserved, uint32_t *ver_num, db_dbid_t *base,
                                  uint32_t *flags, int32_t host_size, char *host,
                                  int32_t pname_size, char *pname);

/* --- Wanted results and the containers of derived objects --- */

/* Procedure 86: the derived object's record.  Each group is asked for exactly when one of its
 * out-pointers is given (names: the directory elements, the names or their number; shared;
 * place; pool; configuration record).  The arrays pass to the caller, who releases them with
 * db_do_free_info(handle, elements, names, number); results of a group the caller did not ask
 * for are released with the reply, and a result sent absent leaves its variable as it was. */
QL_API int db_do_get_info(db_db_h_t handle, uint32_t derived, db_dbid_t **elements,
                          char ***names, int32_t *number, tbs_boolean_t *shared,
                          db_dbid_t *place, db_dbid_t *pool, db_dbid_t *record);
/* Procedure 210: the configuration record, the groups asked for as db_do_get_info does (view;
 * record data, the record itself; derived objects or their number; sub-records or their
 * number; predefined dependency hash; build script hash; dependency hashes or their number).
 * Released with db_cr_free(handle, data, dos, do_count, subs, sub_count, hashes, hash_count). */
QL_API int db_cr_get(db_db_h_t handle, uint32_t record, db_dbid_t *view,
                     tbs_cr_compressed_t **data, tbs_oid_t **dos, int32_t *do_count,
                     db_dbid_t **subs, int32_t *sub_count, uint32_t *pdep_hash,
                     uint32_t *script_hash, tbs_cr_dep_hash_t **hashes, int32_t *hash_count);
/* Procedure 174: the container records of `number` derived objects into `containers` (room for
 * `number`), the data block decoded straight into `data` of `buffer_size` bytes (left
 * untouched when the reply carries none), its size into *data_size, the number of records
 * into *count.  More records than derived objects, or data beyond the buffer size, are
 * refused (13, nothing copied); the caller's buffer never leaves the caller. */
QL_API int db_do_containers(db_db_h_t handle, const tbs_oid_t *dos, int32_t number,
                            vob_do_container_info_t *containers, size_t buffer_size,
                            char *data, size_t *data_size, int32_t *count);

/* Procedure 367, mapped as db_obj_create; the object is governed by `rolemap` from the start. */
QL_API int db_obj_create_with_security(db_db_h_t handle, const tbs_oid_t *oid,
                                       vob_mtype_t mtype, const char *name, db_dbid_t first,
                                       db_dbid_t second, const tbs_fstat_db_t *fstat,
                                       db_dbid_t rolemap, db_dbid_t *dbid);
/* Procedure 416: the owner's credentials. */
QL_API int db_vob_set_vob_owner(db_db_h_t handle, const credutl_sid_credentials_t *owner);
/* Procedure 371: whether the credentials hold `permissions` on the object for the operation. */
QL_API int db_obj_check_permission(db_db_h_t handle, uint32_t object, vob_op_t operation,
                                   const credutl_sid_credentials_t *credentials,
                                   tbs_acl_permission_set_t permissions,
                                   tbs_boolean_t *permitted);
/* Procedure 483: the permission set the credentials hold on the object. */
QL_API int db_obj_get_permission(db_db_h_t handle, uint32_t object,
                                 const credutl_sid_credentials_t *credentials,
                                 tbs_acl_permission_set_t *permissions);
/* Procedure 372: a batch of the meta-type's objects on which the credentials hold
 * `permissions` (cursor, buffer and count as every batch procedure's). */
QL_API int db_next_objs_visible(db_db_h_t handle, vob_mtype_t mtype, db_rcursor_h_t *cursor,
                                int32_t maximum, const credutl_sid_credentials_t *credentials,
                                tbs_acl_permission_set_t permissions, db_dbid_t *objects,
                                int32_t *count);
/* Procedure 366: the query travels as a copy whose credentials (when it has any) are mapped;
 * the entries' ACLs come back in local form.  Released with db_effective_acl_free_data. */
QL_API int db_effective_acl_get_info(db_db_h_t handle, uint32_t object, db_rcursor_h_t *cursor,
                                     db_policy_data_t *acl, int32_t limit,
                                     const db_effective_acl_query_t *query);
/* Procedure 363: a new list of the policy's entries, each ACL mapped, in order; the first that
 * cannot be mapped ends the call.  The mapped copies are freed in every case; 1 without a
 * message when the list cannot be allocated. */
QL_API int db_policy_set_info(db_db_h_t handle, uint32_t policy, const db_policy_data_t *data,
                              tbs_boolean_t *fits, db_dbid_t *too_large);
/* Procedure 365: the role map's ACL mapped into a new ACL, freed after the call. */
QL_API int db_rolemap_set_info(db_db_h_t handle, uint32_t rolemap, const db_rolemap_data_t *data,
                               tbs_boolean_t *fits);
/* Procedures 484 and 485: the credentials, then the principal (by value) mapped.  The ids
 * come back as the decoded array itself, with their number, released with
 * db_security_principal_free_list. */
QL_API int db_security_principal_get_policies(db_db_h_t handle, tbs_sid_acl_id_t principal,
                                              const credutl_sid_credentials_t *credentials,
                                              tbs_acl_permission_set_t permissions,
                                              tbs_boolean_t flag, db_dbid_t **policies,
                                              uint32_t *count);
QL_API int db_security_principal_get_rolemaps(db_db_h_t handle, tbs_sid_acl_id_t principal,
                                              const credutl_sid_credentials_t *credentials,
                                              tbs_acl_permission_set_t permissions,
                                              tbs_boolean_t flag, db_dbid_t **rolemaps,
                                              uint32_t *count);

/* --- The stand-alone transport --- */

/* A client of `program` (0: 390515) `version` (0: 3) over TCP, else UDP; it becomes the
 * process's stand-alone client, on which stubs of handles without a connection call.  NULL
 * after a message when `host` is NULL or no client could be made. */
QL_API CLIENT *dbrpc_open_transport(const char *host, u_long program, u_long version);
/* Destroys `client` (NULL: the stand-alone one, if any) and forgets it when it was the
 * stand-alone one. */
QL_API void dbrpc_close_transport(CLIENT *client);
/* Releases a result record through the client's free-result operation (NULL: the stand-alone
 * client; with none, the filter's free direction); what that returns. */
QL_API int dbrpc_free_result(CLIENT *client, xdrproc_t filter, void *record);
/* Sets the default call time-out of every later stub call, and the client's (NULL: the
 * stand-alone one, if any).  Returns 1. */
QL_API int dbrpc_change_timeout(CLIENT *client, long seconds, long microseconds);
/* Sets the client's retry time-out (NULL: the stand-alone one, if any).  Returns 1. */
QL_API int dbrpc_change_retry_timeout(CLIENT *client, long seconds, long microseconds);

/* Prints the library's build stamp: "%-*s %s (%s)\n", width 33, "storeclient". */
QL_API void storeclient_print_verid(void);
/* The module's message table: "db_server_lib", "dbrpc", set 62, 26 messages. */
QL_API const imsg_msg_table_t *_dbrpc_db_server_msg_table_adr(void);

/* --- The hooks of every stub --- */

/* Enters the inhibit bracket; 0. */
QL_API int dbrpc_c_stub_exit_before(int procedure, void *over, void *back, int *status);
/* Leaves the bracket and maps credentials in the result of the procedures that carry them
 * (both records given); 0, or 1 with *status 1 after message 25 when a mapping fails. */
QL_API int dbrpc_c_stub_exit_after(int procedure, void *over, void *back, int *status);
/* An RPC failure: 10 (procedure unavailable) leaves the bracket with status 12; any other
 * marks every connection over `client` broken, leaves the bracket, status 13.  Returns -1. */
QL_API int dbrpc_c_stub_exit_error(CLIENT *client, int procedure, enum clnt_stat rpc_status,
                                   int *status, int kind);
/* Prints an RPC failure: NULL client through the stand-alone client, else perror; a client
 * through ks_clnt_perror unless the failure is 10.  Returns 1. */
QL_API int dbrpc_clnt_perror(int procedure, enum clnt_stat rpc_status, CLIENT *client,
                             const char *text);

QL_END_DECLS

#endif
