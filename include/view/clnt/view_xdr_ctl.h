/*
 * Records of the view server's control procedures and their XDR filters: config specs and
 * containers (procedures 25 to 27 and 94 to 98), storage protection by the server, the owner,
 * the VOB lists of the setwork and hyperlink families, statistics and settable values, and
 * re-parenting a VOB.
 *
 * Defaults for this header: as view/clnt/view_xdr.h.  Every record begins with the request or
 * reply header; fields after a reply header travel only when its status is 0, unless a record
 * says otherwise.  Decoded texts and arrays are heap blocks that XDR_FREE releases (the RPC
 * client's free-results operation with the reply's filter).  Threads: any.
 */
#ifndef VIEW_CLNT_VIEW_XDR_CTL_H
#define VIEW_CLNT_VIEW_XDR_CTL_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* Procedure numbers of the control, container, storage-protection, list and value calls. */
#define VIEW_PROC_SERVER_EXIT 2
#define VIEW_PROC_INVALIDATE 19
#define VIEW_PROC_CREATE_CONTAINER 25
#define VIEW_PROC_REMOVE_CONTAINER 26
#define VIEW_PROC_RENAME_CONTAINER 27
#define VIEW_PROC_RELOAD_SPEC 30
#define VIEW_PROC_SETWORK_GET_VOBS 58
#define VIEW_PROC_SERVER_EXIT_RMTAG 59
#define VIEW_PROC_STATISTICS_V8 60
#define VIEW_PROC_SET_VALUES 61
#define VIEW_PROC_SETWORK_SET_VOBS 63
#define VIEW_PROC_SETWORK_CLEANUP 64
#define VIEW_PROC_HLINK_SET_VOBS 65
#define VIEW_PROC_HLINK_CLEANUP 66
#define VIEW_PROC_HLINK_GET_VOBS 67
#define VIEW_PROC_RELOAD_SPEC_EXT 84
#define VIEW_PROC_PROTECT_STG_AS_CLIENT 86
#define VIEW_PROC_PROTECT_STG_CHECK 87
#define VIEW_PROC_UNPROTECT_STG_AS_CLIENT 88
#define VIEW_PROC_UNPROTECT_STG_CHECK 89
#define VIEW_PROC_REPARENT_VOB 90
#define VIEW_PROC_GETOWN_SID 91
#define VIEW_PROC_GET_CONFIG_SPEC 94
#define VIEW_PROC_SET_CONFIG_SPEC 95
#define VIEW_PROC_REPLACE_CONTAINER 96
#define VIEW_PROC_PROTECT_CONTAINER 97
#define VIEW_PROC_FSTAT_CONTAINER 98
#define VIEW_PROC_STATISTICS 122

/* --- Config specs and containers --- */

typedef struct view_get_config_spec_req {
  view_hdr_req_t hdr;
  int32_t want_compiled; /* 1 when the caller names a file for the compiled text */
} view_get_config_spec_req_t;

/* Both texts are strings of any length the transport delivers: the decoder grows its block
 * as the bytes arrive (on a memory stream it first checks the bytes left), so a claimed length
 * never reserves memory ahead of the data. */
typedef struct view_get_config_spec_reply {
  view_hdr_reply_t hdr;
  char *spec;
  char *compiled;
} view_get_config_spec_reply_t;

typedef struct view_set_config_spec_req {
  view_hdr_req_t hdr;
  char *spec;
  char *compiled;
  uint32_t options;
} view_set_config_spec_req_t;

typedef struct view_create_container_req {
  view_hdr_req_t hdr;
  ks_canon_pname_p_t pname;
  bool_t flag;
  credutl_sid_credentials_t owner; /* already mapped for the server's host */
  uint32_t number1;
  uint32_t number2;
} view_create_container_req_t;

typedef struct view_create_container_reply {
  view_hdr_reply_t hdr;
  ks_canon_pname_p_t pname;
} view_create_container_reply_t;

/* Also the request of the fstat procedure. */
typedef struct view_remove_container_req {
  view_hdr_req_t hdr;
  ks_canon_pname_p_t pname;
} view_remove_container_req_t;

typedef struct view_rename_container_req {
  view_hdr_req_t hdr;
  ks_canon_pname_p_t from;
  ks_canon_pname_p_t to;
} view_rename_container_req_t;

typedef struct view_replace_container_req {
  view_hdr_req_t hdr;
  ks_canon_pname_p_t replaced;
  ks_canon_pname_p_t replacing;
} view_replace_container_req_t;

typedef struct view_protect_container_req {
  view_hdr_req_t hdr;
  ks_canon_pname_p_t pname;
  credutl_sid_credentials_t owner; /* mapped for the server's host */
  uint32_t mode;
} view_protect_container_req_t;

typedef struct view_fstat_container_reply {
  view_hdr_reply_t hdr;
  tbs_fstat_db_t fstat;
} view_fstat_container_reply_t;

/* --- Storage protection by the server, and the owner --- */

typedef struct view_protect_stg_as_client_req {
  view_hdr_req_t hdr;
  uint32_t capacity; /* of the caller's name buffer */
} view_protect_stg_as_client_req_t;
typedef view_protect_stg_as_client_req_t view_unprotect_stg_as_client_req_t;

/* The pipe name (string<255>, may be empty) decodes into `pipe_name` when it is not NULL,
 * bounded by `pipe_cap` bytes with the terminator (a longer name fails the decode), else into
 * a heap text. */
typedef struct view_protect_stg_as_client_reply {
  view_hdr_reply_t hdr;
  char *pipe_name;
  uint32_t pipe_cap; /* not on the wire */
  int pipe_heap;     /* not on the wire: pipe_name was allocated by the decode */
} view_protect_stg_as_client_reply_t;
typedef view_protect_stg_as_client_reply_t view_unprotect_stg_as_client_reply_t;

typedef struct view_getown_sid_reply {
  view_hdr_reply_t hdr;
  credutl_sid_credentials_t owner;
} view_getown_sid_reply_t;

/* --- VOB lists (the hyperlink family uses the same records) --- */

typedef struct view_setwork_set_vobs_req {
  view_hdr_req_t hdr;
  uint32_t count;
  tbs_uuid_t *replica_ids;
} view_setwork_set_vobs_req_t;

/* The token travels whatever the status. */
typedef struct view_setwork_set_vobs_reply {
  view_hdr_reply_t hdr;
  int32_t token;
} view_setwork_set_vobs_reply_t;

typedef struct view_setwork_cleanup_req {
  view_hdr_req_t hdr;
  int32_t token;
} view_setwork_cleanup_req_t;

typedef struct view_setwork_get_vobs_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  tbs_uuid_t *replica_ids;
} view_setwork_get_vobs_reply_t;

/* --- Statistics and values --- */

/* Values in pairs: the count is always even. */
typedef struct view_statistics_reply {
  view_hdr_reply_t hdr;
  uint32_t num_entries;
  uint32_t *entries;
} view_statistics_reply_t;

typedef struct view_set_values_req {
  view_hdr_req_t hdr;
  uint32_t num_entries; /* twice the number of pairs */
  uint32_t *entries;
} view_set_values_req_t;

/* --- Re-parenting --- */

typedef struct view_reparent_vob_req {
  view_hdr_req_t hdr;
  tbs_uuid_t first;
  tbs_uuid_t second;
} view_reparent_vob_req_t;
typedef view_hdr_reply_t view_reparent_vob_reply_t;

/* --- Filters --- */

QL_API bool_t xdr_view_get_config_spec_req_t(XDR *xdrs, view_get_config_spec_req_t *rec);
QL_API bool_t xdr_view_get_config_spec_reply_t(XDR *xdrs, view_get_config_spec_reply_t *rec);
QL_API bool_t xdr_view_set_config_spec_req_t(XDR *xdrs, view_set_config_spec_req_t *rec);
QL_API bool_t xdr_view_create_container_req_t(XDR *xdrs, view_create_container_req_t *rec);
QL_API bool_t xdr_view_create_container_reply_t(XDR *xdrs, view_create_container_reply_t *rec);
QL_API bool_t xdr_view_remove_container_req_t(XDR *xdrs, view_remove_container_req_t *rec);
QL_API bool_t xdr_view_rename_container_req_t(XDR *xdrs, view_rename_container_req_t *rec);
QL_API bool_t xdr_view_replace_container_req_t(XDR *xdrs, view_replace_container_req_t *rec);
QL_API bool_t xdr_view_protect_container_req_t(XDR *xdrs, view_protect_container_req_t *rec);
QL_API bool_t xdr_view_fstat_container_reply_t(XDR *xdrs, view_fstat_container_reply_t *rec);

QL_API bool_t xdr_view_protect_stg_as_client_req_t(XDR *xdrs,
                                                   view_protect_stg_as_client_req_t *rec);
QL_API bool_t xdr_view_unprotect_stg_as_client_req_t(XDR *xdrs,
                                                     view_unprotect_stg_as_client_req_t *rec);
QL_API bool_t xdr_view_protect_stg_as_client_reply_t(XDR *xdrs,
                                                     view_protect_stg_as_client_reply_t *rec);
QL_API bool_t xdr_view_unprotect_stg_as_client_reply_t(
    XDR *xdrs, view_unprotect_stg_as_client_reply_t *rec);
QL_API bool_t xdr_view_getown_sid_reply_t(XDR *xdrs, view_getown_sid_reply_t *rec);
QL_API bool_t xdr_view_setwork_set_vobs_req_t(XDR *xdrs, view_setwork_set_vobs_req_t *rec);
QL_API bool_t xdr_view_setwork_set_vobs_reply_t(XDR *xdrs, view_setwork_set_vobs_reply_t *rec);
QL_API bool_t xdr_view_setwork_cleanup_req_t(XDR *xdrs, view_setwork_cleanup_req_t *rec);
QL_API bool_t xdr_view_setwork_get_vobs_reply_t(XDR *xdrs, view_setwork_get_vobs_reply_t *rec);
QL_API bool_t xdr_view_statistics_reply_t(XDR *xdrs, view_statistics_reply_t *rec);
QL_API bool_t xdr_view_set_values_req_t(XDR *xdrs, view_set_values_req_t *rec);
QL_API bool_t xdr_view_reparent_vob_req_t(XDR *xdrs, view_reparent_vob_req_t *rec);
QL_API bool_t xdr_view_reparent_vob_reply_t(XDR *xdrs, view_reparent_vob_reply_t *rec);

QL_END_DECLS

#endif
