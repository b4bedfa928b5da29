/*
 * Registry procedures of the location broker (program 390512, version 3): their request and
 * reply records, the XDR filters, and one call per procedure over a broker handle.
 *
 * Defaults for this header: filters return TRUE when the whole record was encoded, decoded or
 * freed; a text longer than its limit fails the filter.  A reply whose status is not 0 ends
 * after its header.  Calls return 0, the registry server's status, TBS_ST_TIMED_OUT (1004)
 * after printing "<call> call failed" with the RPC error, or TBS_ST_ENOMEM (1062) when a
 * result cannot be copied; out arguments are written only on 0.  Every request's database
 * version field is RGY_PROTO_VERSION.  Pointer arguments are non-NULL unless a call says
 * otherwise.  Threads: calls on one handle are serialised by the caller.
 */
#ifndef BROKD_RGY_XDR_H
#define BROKD_RGY_XDR_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "brokd/rgy.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Procedure numbers. */
#define BROKD_PROC_RGY_GET_ID 13
#define BROKD_PROC_RGY_FINDBYSTRING 14
#define BROKD_PROC_RGY_FINDBYUUID 15
#define BROKD_PROC_RGY_GET 16
#define BROKD_PROC_RGY_ADD 17
#define BROKD_PROC_RGY_REMOVE 18
#define BROKD_PROC_RGY_CHK_ACCESS 20
#define BROKD_PROC_RGY_GET_DTM 21
#define BROKD_PROC_RGY_GET_DB 29
#define BROKD_PROC_RGY_CLNT_CONF 30
#define BROKD_PROC_RGY_SVR_CONF 31
#define BROKD_PROC_RGY_GET_BACKUP 32
#define BROKD_PROC_RGY_SET_BACKUP 33
#define BROKD_PROC_RGY_FINDBYATTR 34
#define BROKD_PROC_RGY_GET_PATTERN 76

/* The value this system sends in every request's version field. */
#define RGY_PROTO_VERSION 3

/* Text limits on the wire. */
#define RGY_WIRE_REGION_MAX 32
#define RGY_WIRE_ITEM_MAX 31
#define RGY_WIRE_KEY_MAX 1023
#define RGY_WIRE_TEXT_MAX 4095
#define RGY_WIRE_HOSTS_MAX 512
#define RGY_WIRE_SVR_TEXT_MAX 31

/* --- Records --- */

typedef struct brokd_registry_db_req {
  brokd_hdr_req_t hdr;
  int32_t db;
  int32_t version;
} brokd_registry_get_id_req_t, brokd_registry_get_dtm_req_t;

typedef struct brokd_registry_get_id_reply {
  brokd_hdr_reply_t hdr;
  int32_t unused;
  rgy_dbstamp_t stamp;
} brokd_registry_get_id_reply_t;

typedef struct brokd_registry_get_dtm_reply {
  brokd_hdr_reply_t hdr;
  int32_t unused;
  rgy_dbstamp_t stamp;
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
} brokd_registry_get_dtm_reply_t;

typedef struct brokd_registry_get_db_req {
  brokd_hdr_req_t hdr;
  int32_t version;
  int32_t selector;
} brokd_registry_get_db_req_t;

typedef struct brokd_registry_get_db_reply {
  brokd_hdr_reply_t hdr;
  int32_t unused;
  struct {
    u_int count;
    rgy_db_info_t *val;
  } list;
} brokd_registry_get_db_reply_t;

/* The fields every search request begins with. */
typedef struct brokd_registry_get_req {
  brokd_hdr_req_t hdr;
  int32_t db;
  int32_t version;
  rgy_dbstamp_t stamp;
  char *region;
  uint32_t position;
  int32_t maximum;
} brokd_registry_get_req_t;

typedef struct brokd_registry_findbystring_req {
  brokd_registry_get_req_t get;
  char *item;
  char *key;
} brokd_registry_findbystring_req_t;

typedef struct brokd_registry_findbyuuid_req {
  brokd_registry_get_req_t get;
  char *item;
  tbs_uuid_t key;
} brokd_registry_findbyuuid_req_t;

typedef struct brokd_registry_findbyattr_req {
  brokd_registry_get_req_t get;
  char *item;
  char *attr_name;
  char *attr_value;
} brokd_registry_findbyattr_req_t;

/* Wire order: db, version, stamp, region, position, patterns, npatterns, maximum. */
typedef struct brokd_registry_get_pattern_req {
  brokd_hdr_req_t hdr;
  int32_t db;
  int32_t version;
  rgy_dbstamp_t stamp;
  char *region;
  uint32_t position;
  struct {
    u_int count;
    char **val;
  } patterns;
  int32_t npatterns;
  int32_t maximum;
} brokd_registry_get_pattern_req_t;

/* The reply of every search.  Form 1 carries an optional single entry and a count, read into
 * the same fields as the array of the other forms. */
typedef struct brokd_registry_get_reply {
  brokd_hdr_reply_t hdr;
  int32_t form;
  rgy_dbstamp_t stamp;
  uint32_t position;
  struct {
    u_int count;
    rgy_elist_entry_t *val;
  } entries;
} brokd_registry_get_reply_t;

typedef struct brokd_registry_add_req {
  brokd_hdr_req_t hdr;
  int32_t db;
  int32_t version;
  rgy_dbstamp_t stamp;
  char *text;
} brokd_registry_add_req_t;

typedef struct brokd_registry_remove_req {
  brokd_hdr_req_t hdr;
  int32_t db;
  int32_t version;
  rgy_dbstamp_t stamp;
  uint32_t entry_number;
} brokd_registry_remove_req_t;

typedef struct brokd_registry_chk_access_req {
  brokd_hdr_req_t hdr;
  int32_t db;
  int32_t version;
  int32_t zero;
  char *password;
} brokd_registry_chk_access_req_t;

typedef struct brokd_registry_conf_req {
  brokd_hdr_req_t hdr;
  int32_t version;
  int32_t kind;
  char *text;
} brokd_registry_clnt_conf_req_t, brokd_registry_svr_conf_req_t;

typedef struct brokd_registry_get_backup_req {
  brokd_hdr_req_t hdr;
  int32_t version;
} brokd_registry_get_backup_req_t;

typedef struct brokd_registry_get_backup_reply {
  brokd_hdr_reply_t hdr;
  char *text;
} brokd_registry_get_backup_reply_t;

typedef struct brokd_registry_set_backup_req {
  brokd_hdr_req_t hdr;
  int32_t version;
  char *text;
} brokd_registry_set_backup_req_t;

typedef brokd_hdr_reply_t brokd_registry_add_reply_t, brokd_registry_remove_reply_t,
    brokd_registry_chk_access_reply_t, brokd_registry_clnt_conf_reply_t,
    brokd_registry_svr_conf_reply_t, brokd_registry_set_backup_reply_t;

/* --- Filters --- */

QL_API bool_t xdr_rgy_dbstamp_t(XDR *xdrs, rgy_dbstamp_t *stamp);
QL_API bool_t xdr_rgy_elist_entry_t(XDR *xdrs, rgy_elist_entry_t *entry);
QL_API bool_t xdr_rgy_db_info_t(XDR *xdrs, rgy_db_info_t *info);
QL_API bool_t xdr_brokd_registry_get_id_req_t(XDR *xdrs, brokd_registry_get_id_req_t *req);
QL_API bool_t xdr_brokd_registry_get_id_reply_t(XDR *xdrs, brokd_registry_get_id_reply_t *reply);
QL_API bool_t xdr_brokd_registry_get_dtm_req_t(XDR *xdrs, brokd_registry_get_dtm_req_t *req);
QL_API bool_t xdr_brokd_registry_get_dtm_reply_t(XDR *xdrs,
                                                 brokd_registry_get_dtm_reply_t *reply);
QL_API bool_t xdr_brokd_registry_get_db_req_t(XDR *xdrs, brokd_registry_get_db_req_t *req);
QL_API bool_t xdr_brokd_registry_get_db_reply_t(XDR *xdrs, brokd_registry_get_db_reply_t *reply);
QL_API bool_t xdr_brokd_registry_get_req_t(XDR *xdrs, brokd_registry_get_req_t *req);
QL_API bool_t xdr_brokd_registry_findbystring_req_t(XDR *xdrs,
                                                    brokd_registry_findbystring_req_t *req);
QL_API bool_t xdr_brokd_registry_findbyuuid_req_t(XDR *xdrs,
                                                  brokd_registry_findbyuuid_req_t *req);
QL_API bool_t xdr_brokd_registry_findbyattr_req_t(XDR *xdrs,
                                                  brokd_registry_findbyattr_req_t *req);
QL_API bool_t xdr_brokd_registry_get_pattern_req_t(XDR *xdrs,
                                                   brokd_registry_get_pattern_req_t *req);
/* Decoding form 1 accepts a count of 0 without an entry and of 1 with one, nothing else. */
QL_API bool_t xdr_brokd_registry_get_reply_t(XDR *xdrs, brokd_registry_get_reply_t *reply);
QL_API bool_t xdr_brokd_registry_add_req_t(XDR *xdrs, brokd_registry_add_req_t *req);
QL_API bool_t xdr_brokd_registry_add_reply_t(XDR *xdrs, brokd_registry_add_reply_t *reply);
QL_API bool_t xdr_brokd_registry_remove_req_t(XDR *xdrs, brokd_registry_remove_req_t *req);
QL_API bool_t xdr_brokd_registry_remove_reply_t(XDR *xdrs, brokd_registry_remove_reply_t *reply);
QL_API bool_t xdr_brokd_registry_chk_access_req_t(XDR *xdrs,
                                                  brokd_registry_chk_access_req_t *req);
QL_API bool_t xdr_brokd_registry_chk_access_reply_t(XDR *xdrs,
                                                    brokd_registry_chk_access_reply_t *reply);
QL_API bool_t xdr_brokd_registry_clnt_conf_req_t(XDR *xdrs, brokd_registry_clnt_conf_req_t *req);
QL_API bool_t xdr_brokd_registry_clnt_conf_reply_t(XDR *xdrs,
                                                   brokd_registry_clnt_conf_reply_t *reply);
QL_API bool_t xdr_brokd_registry_svr_conf_req_t(XDR *xdrs, brokd_registry_svr_conf_req_t *req);
QL_API bool_t xdr_brokd_registry_svr_conf_reply_t(XDR *xdrs,
                                                  brokd_registry_svr_conf_reply_t *reply);
QL_API bool_t xdr_brokd_registry_get_backup_req_t(XDR *xdrs,
                                                  brokd_registry_get_backup_req_t *req);
QL_API bool_t xdr_brokd_registry_get_backup_reply_t(XDR *xdrs,
                                                    brokd_registry_get_backup_reply_t *reply);
QL_API bool_t xdr_brokd_registry_set_backup_req_t(XDR *xdrs,
                                                  brokd_registry_set_backup_req_t *req);
QL_API bool_t xdr_brokd_registry_set_backup_reply_t(XDR *xdrs,
                                                    brokd_registry_set_backup_reply_t *reply);

/* --- Calls --- */

/* The new entry's identifier into *id. */
QL_API tbs_status_t brokd_rgy_get_id(brokd_handle_t *handle, int32_t db, int32_t version,
                                     rgy_dbstamp_t *id);

/*
 * Searches.  The broker first records this host in its client list.  *stamp and *position
 * go out and are replaced by the reply's; *count and list[0 .. *count-1] (entry numbers and
 * stg copies of the texts; `list` has room for `maximum`) receive the entries.  A reply with
 * more entries than `maximum` is a failed call: TBS_ST_ERROR, nothing handed out.
 * A NULL region goes out as "".
 */
QL_API tbs_status_t brokd_rgy_get_entry(brokd_handle_t *handle, int32_t db, int32_t version,
                                        rgy_dbstamp_t *stamp, const char *region,
                                        uint32_t *position, int32_t maximum, int32_t *count,
                                        rgy_elist_t list);
QL_API tbs_status_t brokd_rgy_findbystring_entry(brokd_handle_t *handle, int32_t db,
                                                 int32_t version, rgy_dbstamp_t *stamp,
                                                 const char *region, uint32_t *position,
                                                 int32_t maximum, const char *item,
                                                 const char *key, int32_t *count,
                                                 rgy_elist_t list);
QL_API tbs_status_t brokd_rgy_findbyuuid_entry(brokd_handle_t *handle, int32_t db,
                                               int32_t version, rgy_dbstamp_t *stamp,
                                               const char *region, uint32_t *position,
                                               int32_t maximum, const char *item,
                                               const tbs_uuid_t *key, int32_t *count,
                                               rgy_elist_t list);
/* NULL attribute texts go out as "". */
QL_API tbs_status_t brokd_rgy_findbyattr_entry(brokd_handle_t *handle, int32_t db,
                                               int32_t version, rgy_dbstamp_t *stamp,
                                               const char *region, uint32_t *position,
                                               int32_t maximum, const char *item,
                                               const char *attr_name, const char *attr_value,
                                               int32_t *count, rgy_elist_t list);
/* TBS_ST_VERSION_MISMATCH (1007), printing nothing, from a broker without the procedure. */
QL_API tbs_status_t brokd_rgy_get_pattern_entry(brokd_handle_t *handle, int32_t db,
                                                int32_t version, rgy_dbstamp_t *stamp,
                                                const char *region, uint32_t *position,
                                                const char *const *patterns, int32_t npatterns,
                                                int32_t maximum, int32_t *count,
                                                rgy_elist_t list);

QL_API tbs_status_t brokd_rgy_add_entry(brokd_handle_t *handle, int32_t db, int32_t version,
                                        const rgy_dbstamp_t *stamp, const char *text);
QL_API tbs_status_t brokd_rgy_remove_entry(brokd_handle_t *handle, int32_t db, int32_t version,
                                           const rgy_dbstamp_t *stamp, uint32_t entry_number);
/* `zero` goes out as it is (this system sends 0). */
QL_API tbs_status_t brokd_rgy_chk_access(brokd_handle_t *handle, int32_t db, int32_t version,
                                         int32_t zero, const char *password);
QL_API tbs_status_t brokd_rgy_get_dtm(brokd_handle_t *handle, int32_t db, int32_t version,
                                      rgy_dbstamp_t *stamp, tbs_uuid_t *uuid1,
                                      tbs_uuid_t *uuid2);
/* *list is a new array of *count descriptions, released with rgy_db_list_free. */
QL_API tbs_status_t brokd_rgy_get_db_list(brokd_handle_t *handle, int32_t version,
                                          int32_t selector, int32_t *count,
                                          rgy_db_info_t **list);
QL_API tbs_status_t brokd_rgy_clnt_conf_change(brokd_handle_t *handle, int32_t version,
                                               int32_t kind, const char *host);
QL_API tbs_status_t brokd_rgy_svr_conf_change(brokd_handle_t *handle, int32_t version,
                                              int32_t kind, const char *text);
/* The backup text into buffer (RGY_BACKUP_SIZE bytes). */
QL_API tbs_status_t brokd_rgy_get_backup(brokd_handle_t *handle, int32_t version, char *buffer);
QL_API tbs_status_t brokd_rgy_set_backup(brokd_handle_t *handle, int32_t version,
                                         const char *text);

QL_END_DECLS

#endif
