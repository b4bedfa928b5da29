/*
 * The VOB database protocol's conventions and the records that several of its procedures
 * share: program 390515 version 3, the database handle on the wire, the numbered types, and
 * the filters of the shared records.
 *
 * Defaults for this header: every filter is named xdr_ followed by its record's name, takes
 * the stream and a pointer to the record, returns 1 on success and 0 when a primitive fails,
 * a bound is exceeded or decoding meets a non-zero reserved word.  Filters that also take a
 * context word ignore it (callers pass 0).  Memory a filter decodes into is the stub
 * run-time's (calloc); the free direction of the same filter releases it.
 *
 * Counted arrays with their own count field: the record keeps both numbers, the count field
 * and the array's own count.  Decoding fails when the array's count exceeds the count field;
 * copying and freeing go by the array's own count.
 */
#ifndef DB_SERVER_DB_PROTO_H
#define DB_SERVER_DB_PROTO_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_procdef.h"

QL_BEGIN_DECLS

#define DB_SERVER_PROGRAM 390515
#define DB_SERVER_VERSION 3

/* --- Numbered types: plain u_long or enum on the wire --- */

typedef uint32_t db_dbid_t;          /* an object's database id within one VOB database */
typedef uint32_t db_rcursor_h_t;     /* a server-held read cursor; 0 for none */
typedef uint32_t db_dump_h_t;        /* a database dump session */
typedef uint32_t db_load_h_t;        /* a database load session */
typedef uint32_t db_h_t;             /* a database handle number */
typedef uint32_t db_tid_t;           /* a transaction id */
typedef uint32_t db_attr_value_h_t;  /* an attribute value held by the server */
typedef int32_t db_status_t;         /* the database status, 0 to 17 ("db_server/dbrpc.h") */
typedef int32_t db_size_t;           /* a size indication */
typedef int32_t db_intent_t;         /* 1 read, 2 write */
typedef int32_t db_area_t;           /* 1 the VOB database, 2 the derived-object area */
typedef int32_t db_bound_kind_t;
typedef int32_t db_valid_kind_t;
typedef char *ks_char_ptr_t;         /* a text: the stub run-time's string */

enum { DB_INTENT_READ = 1, DB_INTENT_WRITE = 2 };
enum { DB_AREA_VOB = 1, DB_AREA_DO_REF = 2 };

QL_API bool_t xdr_db_dbid_t(XDR *xdrs, db_dbid_t *value);
QL_API bool_t xdr_db_rcursor_h_t(XDR *xdrs, db_rcursor_h_t *value);
QL_API bool_t xdr_db_dump_h_t(XDR *xdrs, db_dump_h_t *value);
QL_API bool_t xdr_db_load_h_t(XDR *xdrs, db_load_h_t *value);
QL_API bool_t xdr_db_h_t(XDR *xdrs, db_h_t *value);
QL_API bool_t xdr_db_tid_t(XDR *xdrs, db_tid_t *value);
QL_API bool_t xdr_db_attr_value_h_t(XDR *xdrs, db_attr_value_h_t *value);
QL_API bool_t xdr_db_status_t(XDR *xdrs, db_status_t *value);
QL_API bool_t xdr_db_size_t(XDR *xdrs, db_size_t *value);
QL_API bool_t xdr_db_intent_t(XDR *xdrs, db_intent_t *value);
QL_API bool_t xdr_db_area_t(XDR *xdrs, db_area_t *value);
QL_API bool_t xdr_db_bound_kind_t(XDR *xdrs, db_bound_kind_t *value);
QL_API bool_t xdr_db_valid_kind_t(XDR *xdrs, db_valid_kind_t *value);
QL_API bool_t xdr_ks_char_ptr_t(XDR *xdrs, ks_char_ptr_t *text);

/* --- The database handle --- */

struct db_server_handle;

/* An open database: its connection (NULL for a handle opened over the stand-alone client) and
 * the server's handle number, never negative while open.  Allocated by the decoder of the
 * open call's result, freed by db_close_db. */
typedef struct db_db_handle {
  struct db_server_handle *server;
  int32_t handle;
} db_db_handle_t;
typedef db_db_handle_t *db_db_h_t;

/* One int: the handle number, -1 for a NULL handle.  Decoding a negative number gives NULL;
 * 0 or more allocates a new record (connection NULL) with malloc, and an allocation failure
 * fails the decode.  The free direction releases nothing. */
QL_API bool_t xdr_db_db_h_t(XDR *xdrs, db_db_h_t *handle);

/* --- Shared records --- */

/* An attribute's value: long, double, timeval (seconds, then millionths), u_long. */
typedef struct db_attr_value {
  int32_t integer_value;
  double real_value;
  tbs_timeval_t time_value;
  uint32_t fourth_value;
} db_attr_value_t;
QL_API bool_t xdr_db_attr_value_t(XDR *xdrs, db_attr_value_t *value, ez_xdr_context_t context);

/* A hyperlink's numbers: u_long, u_long, object id, int. */
typedef struct db_hlink_info {
  uint32_t first;
  uint32_t second;
  tbs_oid_t oid;
  int32_t last;
} db_hlink_info_t;
QL_API bool_t xdr_db_hlink_info_t(XDR *xdrs, db_hlink_info_t *info, ez_xdr_context_t context);

/* One operation-log entry as the database stores it.  `event_count` is the count field
 * (0 or 1 in practice); `events` the counted array bounded by it; `payload_len` the payload
 * length field and `payload` the byte block bounded by it. */
typedef struct db_oplog_entry {
  uint32_t replica_dbid;
  uint32_t oplog_id;          /* vob_oplog_id_t */
  int32_t op_time;            /* time_t: one signed 32-bit int */
  uint32_t cr_dbid;
  int32_t event_count;
  struct {
    uint32_t events_len;
    db_dbid_t *events_val;
  } events;
  uint32_t payload_len;       /* size_t: u_int */
  struct {
    uint32_t payload_len;
    char *payload_val;
  } payload;
  int32_t create_time;        /* time_t */
  uint32_t oplog_order;       /* vob_oplog_order_t */
} db_oplog_entry_t;
QL_API bool_t xdr_db_oplog_entry_t(XDR *xdrs, db_oplog_entry_t *entry, ez_xdr_context_t context);

/* The command on whose behalf a transaction starts: form 0 an optional character (a boolean
 * word, then one XDR char), form 1 a string.  Another form fails in every direction. */
typedef struct db_trans_cmd {
  int32_t form;
  union {
    char *character;  /* form 0 */
    char *text;       /* form 1 */
  } u;
} db_trans_cmd_t;
QL_API bool_t xdr_db_trans_cmd_t(XDR *xdrs, db_trans_cmd_t *command, ez_xdr_context_t context);

/* An application rule of a process definition: u_long, uuid, u_int, enum. */
typedef struct db_app_rule {
  uint32_t first;
  tbs_uuid_t uuid;
  uint32_t second;
  int32_t kind;
} db_app_rule_t;
QL_API bool_t xdr_db_app_rule_t(XDR *xdrs, db_app_rule_t *rule, ez_xdr_context_t context);

/* An application action: u_long, uuid, u_int, u_int, the action, enum. */
typedef struct db_app_action {
  uint32_t first;
  tbs_uuid_t uuid;
  uint32_t second;
  uint32_t third;
  vob_procdef_action_t action;
  int32_t kind;
} db_app_action_t;
QL_API bool_t xdr_db_app_action_t(XDR *xdrs, db_app_action_t *action, ez_xdr_context_t context);

/* The ACL of one meta-type in a policy. */
typedef struct db_policy_entry {
  vob_mtype_t mtype;
  tbs_sid_acl_h_t acl;
} db_policy_entry_t;
QL_API bool_t xdr_db_policy_entry_t(XDR *xdrs, db_policy_entry_t *entry,
                                    ez_xdr_context_t context);

/* A policy's (or an effective) ACLs: the count field, then the entries bounded by it. */
typedef struct db_policy_data {
  uint32_t entry_count;
  struct {
    uint32_t entries_len;
    db_policy_entry_t *entries_val;
  } entries;
} db_policy_data_t;
QL_API bool_t xdr_db_policy_data_t(XDR *xdrs, db_policy_data_t *data, ez_xdr_context_t context);

/* A role map: its dbid and its ACL. */
typedef struct db_rolemap_data {
  tbs_dbid_t dbid;
  tbs_rolemap_acl_h_t acl;
} db_rolemap_data_t;
QL_API bool_t xdr_db_rolemap_data_t(XDR *xdrs, db_rolemap_data_t *data,
                                    ez_xdr_context_t context);

/* Whose access an effective-ACL query asks about; each part optional. */
typedef struct db_effective_acl_query {
  credutl_sid_credentials_t *credentials;
  vob_mtype_t *mtype;
  tbs_acl_permission_set_t *permissions;
} db_effective_acl_query_t;
QL_API bool_t xdr_db_effective_acl_query_t(XDR *xdrs, db_effective_acl_query_t *query,
                                           ez_xdr_context_t context);

/* Records that travel as the basic types' records of the same name (the filter only calls
 * the basic types' one). */
QL_API bool_t xdr_db_sfm_activity_info_t(XDR *xdrs, vob_sfm_activity_info_t *value,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_project_info_t(XDR *xdrs, vob_sfm_project_info_t *value,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_baseline_info_t(XDR *xdrs, vob_sfm_baseline_info_t *value,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_stream_info_t(XDR *xdrs, vob_sfm_stream_info_t *value,
                                       ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_folder_info_t(XDR *xdrs, vob_sfm_folder_info_t *value,
                                       ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_timeline_info_t(XDR *xdrs, vob_sfm_timeline_info_t *value,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_db_timeline_t(XDR *xdrs, vob_timeline_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_db_checkpoint_cset_list_t(XDR *xdrs, vob_checkpoint_cset_list_t *value,
                                            ez_xdr_context_t context);
QL_API bool_t xdr_db_baseline_t(XDR *xdrs, vob_baseline_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_activity_modcount_t(XDR *xdrs, vob_sfm_activity_modcount_t *value,
                                             ez_xdr_context_t context);
QL_API bool_t xdr_db_sfm_view_assoc_t(XDR *xdrs, vob_sfm_view_assoc_t *value,
                                      ez_xdr_context_t context);

QL_END_DECLS

#endif
