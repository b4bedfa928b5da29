/*
 * Records of the vob server protocol (program 390514, version 3) and their XDR filters: the
 * request and reply headers, the ACL argument, and the request and reply records of every
 * procedure the client calls, with the protocol levels the contact call agrees on.
 *
 * Defaults for this header: every filter takes the stream and the record's address and returns
 * 1 on success, 0 when a primitive fails or a count is out of its bound; the stream's direction
 * decides (XDR_ENCODE, XDR_DECODE, XDR_FREE).  Field order is wire order.  Fields after a reply
 * header travel only when its status is 0, unless a record says otherwise.  Pathnames travel
 * with "/" and read with "\"; a decoded pathname lands in the caller's buffer when the pointer
 * is preset (it must hold KS_CANON_PNAME_SIZE bytes; freeing such a record then frees that
 * pointer, so the caller clears it first), else in a heap text that XDR_FREE releases.
 * Optional strings decode into heap texts of at most VOBSVR_TEXT_MAX bytes.  Times are struct
 * timeval, two XDR ints.  Threads: any.
 */
#ifndef VOB_SESSION_VOBSVR_XDR_H
#define VOB_SESSION_VOBSVR_XDR_H

#include <stdint.h>
#include <sys/time.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

#define VOBSVR_PROGRAM 390514
#define VOBSVR_VERSION 3
/* Protocol levels of the contact call: the current one and the older one. */
#define VOBSVR_LEVEL 5
#define VOBSVR_LEVEL_OLD 4
/* Bounds of the counted fields. */
#define VOBSVR_PROTECT_LIST_MAX 50
#define VOBSVR_PIPE_NAME_MAX 255
/* Longest optional text (reports, feature texts) a decode accepts. */
#define VOBSVR_TEXT_MAX (1u << 20)
/* The size of the client's buffer for a returned pathname. */
#define VOBSVR_PNAME_CAPACITY 1024

/* Procedure numbers. */
#define VOBSVR_PROC_CONTACT 1
#define VOBSVR_PROC_EXIT 2
#define VOBSVR_PROC_GET_TIME 3
#define VOBSVR_PROC_RENAME_CONTAINER 10
#define VOBSVR_PROC_FSYNC_CONTAINER 11
#define VOBSVR_PROC_SYMLINK 12
#define VOBSVR_PROC_FEATURE_CHECK 14
#define VOBSVR_PROC_REMOVE_CONTAINER 15
#define VOBSVR_PROC_REPLACE_CONTAINER 16
#define VOBSVR_PROC_PRESERVING_CONTAINER 17
#define VOBSVR_PROC_SETUP 19
#define VOBSVR_PROC_PROTECT_STG_CHECK 25
#define VOBSVR_PROC_UNPROTECT_STG_CHECK 27
#define VOBSVR_PROC_CREATE_CONTAINER 28
#define VOBSVR_PROC_PROTECT_CONTAINER_V8 29
#define VOBSVR_PROC_CHECK_PROTECTIONS_V8 30
#define VOBSVR_PROC_GET_VOB_OWNER 31
#define VOBSVR_PROC_PROTECT_STG_AS_CLIENT 32
#define VOBSVR_PROC_UNPROTECT_STG_AS_CLIENT 33
#define VOBSVR_PROC_REMOVE_CONTAINER_RIGHTS 34
#define VOBSVR_PROC_MAKE_PERMANENT_V8 36
#define VOBSVR_PROC_MAKE_PERMANENT 37
#define VOBSVR_PROC_PROTECT_CONTAINER 38
#define VOBSVR_PROC_CHECK_PROTECTIONS 39
#define VOBSVR_PROC_CHECK_FS_ACLS 40
#define VOBSVR_PROC_PROTECT_CONTAINER_LIST 41
#define VOBSVR_PROC_LOCK_SERVER 42

/* Statuses with a meaning of their own in replies. */
#define VOBSVR_ST_BUSY 1088
#define VOBSVR_ST_EXISTS 1067
#define VOBSVR_ST_ACL_REFUSED 1112

/* --- Headers --- */

typedef struct vobsvr_hdr_req {
  int64_t client_id; /* one signed XDR int (orvex_xdr_int64) */
  uint32_t xid;
  tbs_uuid_t vob_uuid;
} vobsvr_hdr_req_t;

typedef struct vobsvr_hdr_reply {
  uint32_t xid;
  tbs_status_t status;
} vobsvr_hdr_reply_t;

typedef vobsvr_hdr_req_t vobsvr_null_req_t;
typedef vobsvr_hdr_reply_t vobsvr_null_reply_t;

/* --- The ACL argument --- */

/* The effective ACL of an object of meta-type `kind` (5 for containers) and the permissions;
 * all zero (vob_eacl_obj_mappable_t_NULL) applies no ACL. */
typedef struct vob_eacl_obj_mappable {
  vob_mtype_t kind;
  tbs_sid_acl_h_t acl; /* may be NULL */
  tbs_acl_permission_set_t perms;
} vob_eacl_obj_mappable_t;

QL_API extern const vob_eacl_obj_mappable_t vob_eacl_obj_mappable_t_NULL;

/* The two-field form: kind and ACL. */
typedef struct vob_eacl_obj {
  vob_mtype_t kind;
  tbs_sid_acl_h_t acl;
} vob_eacl_obj_t;

/* --- Bodies --- */

typedef struct vobsvr_contact_req {
  vobsvr_hdr_req_t hdr;
  uint32_t level;
} vobsvr_contact_req_t;

/* Level and uuid travel whatever the status. */
typedef struct vobsvr_contact_reply {
  vobsvr_hdr_reply_t hdr;
  uint32_t level;
  tbs_uuid_t vob_uuid;
} vobsvr_contact_reply_t;

typedef struct vobsvr_get_time_reply {
  vobsvr_hdr_reply_t hdr;
  struct timeval time;
} vobsvr_get_time_reply_t;

typedef struct vobsvr_create_container_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  bool_t flag; /* 1 a temporary container or pool identity file, 0 a directory */
  credutl_sid_credentials_t owner;
  uint32_t ftype;
  uint32_t mode;
  uint32_t capacity;
} vobsvr_create_container_req_t;

typedef struct vobsvr_create_container_reply {
  vobsvr_hdr_reply_t hdr;
  uint32_t count;
  char *pname;
} vobsvr_create_container_reply_t;

typedef struct vobsvr_remove_container_rights_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  uint32_t rights;
} vobsvr_remove_container_rights_req_t;

typedef struct vobsvr_remove_container_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
} vobsvr_remove_container_req_t;

typedef struct vobsvr_replace_container_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  char *replacement;
} vobsvr_replace_container_req_t;

typedef struct vobsvr_rename_container_req {
  vobsvr_hdr_req_t hdr;
  char *old_pname;
  char *new_pname;
} vobsvr_rename_container_req_t;

typedef struct vobsvr_fsync_container_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
} vobsvr_fsync_container_req_t;

typedef struct vobsvr_symlink_req {
  vobsvr_hdr_req_t hdr;
  char *text;
  char *pname;
} vobsvr_symlink_req_t;

typedef struct vobsvr_protect_container_v8_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  credutl_sid_credentials_t owner;
  uint32_t mode;
} vobsvr_protect_container_v8_req_t;

typedef struct vobsvr_protect_container_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  credutl_sid_credentials_t owner;
  uint32_t mode;
  vob_eacl_obj_mappable_t acl;
} vobsvr_protect_container_req_t;

/* count at most VOBSVR_PROTECT_LIST_MAX; decoding allocates the array, freeing releases it. */
typedef struct vobsvr_protect_container_list_req {
  vobsvr_hdr_req_t hdr;
  credutl_sid_credentials_t owner;
  uint32_t mode;
  vob_eacl_obj_mappable_t acl;
  uint32_t count;
  char **pnames;
} vobsvr_protect_container_list_req_t;

/* The index travels whatever the status. */
typedef struct vobsvr_protect_container_list_reply {
  vobsvr_hdr_reply_t hdr;
  int32_t index;
} vobsvr_protect_container_list_reply_t;

typedef struct vobsvr_check_container_protections_v8_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  credutl_sid_credentials_t owner;
  uint32_t mode;
} vobsvr_check_container_protections_v8_req_t;

typedef struct vobsvr_check_container_protections_v8_reply {
  vobsvr_hdr_reply_t hdr;
  uint32_t result;
  char *report; /* optional */
} vobsvr_check_container_protections_v8_reply_t;

typedef struct vobsvr_check_container_protections_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  credutl_sid_credentials_t owner;
  uint32_t mode;
  vob_eacl_obj_mappable_t acl;
} vobsvr_check_container_protections_req_t;

typedef struct vobsvr_check_container_protections_reply {
  vobsvr_hdr_reply_t hdr;
  uint32_t result;
  int32_t truncated;
  char *report; /* optional */
} vobsvr_check_container_protections_reply_t;

typedef struct vobsvr_get_vob_owner_reply {
  vobsvr_hdr_reply_t hdr;
  credutl_sid_credentials_t owner;
} vobsvr_get_vob_owner_reply_t;

typedef struct vobsvr_feature_check_req {
  vobsvr_hdr_req_t hdr;
  char *name; /* optional */
  int32_t value;
} vobsvr_feature_check_req_t;

typedef struct vobsvr_feature_check_reply {
  vobsvr_hdr_reply_t hdr;
  int32_t answer;
  char *text; /* optional */
} vobsvr_feature_check_reply_t;

typedef struct vobsvr_make_container_permanent_v8_req {
  vobsvr_hdr_req_t hdr;
  char *tmp_pname;
  char *perm_pname;
  bool_t flag;
  uint32_t reserved;
  uint32_t capacity;
} vobsvr_make_container_permanent_v8_req_t;

typedef struct vobsvr_make_container_permanent_req {
  vobsvr_hdr_req_t hdr;
  char *tmp_pname;
  char *perm_pname;
  bool_t flag;
  uint32_t reserved;
  uint32_t capacity;
  bool_t acl_enforced;
  credutl_sid_credentials_t owner;
  uint32_t mode;
  vob_eacl_obj_mappable_t acl;
} vobsvr_make_container_permanent_req_t;

typedef struct vobsvr_make_container_permanent_reply {
  vobsvr_hdr_reply_t hdr;
  uint32_t count;
  char *pname;
  ks_uint64_t size;
  struct timeval time;
} vobsvr_make_container_permanent_reply_t;

typedef struct vobsvr_preserving_container_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
} vobsvr_preserving_container_req_t;

typedef struct vobsvr_preserving_container_reply {
  vobsvr_hdr_reply_t hdr;
  int32_t preserving;
} vobsvr_preserving_container_reply_t;

typedef struct vobsvr_setup_req {
  vobsvr_hdr_req_t hdr;
  int32_t mode; /* 0 a VOB is created, 1 loaded */
} vobsvr_setup_req_t;

typedef struct vobsvr_protect_stg_as_client_req {
  vobsvr_hdr_req_t hdr;
  credutl_sid_t usid;
  credutl_sid_t gsid;
  uint32_t value;
} vobsvr_protect_stg_as_client_req_t;
typedef vobsvr_protect_stg_as_client_req_t vobsvr_unprotect_stg_as_client_req_t;

/* The pipe name decodes into the record's own buffer, terminated. */
typedef struct vobsvr_protect_stg_as_client_reply {
  vobsvr_hdr_reply_t hdr;
  char pipe_name[VOBSVR_PIPE_NAME_MAX + 1];
} vobsvr_protect_stg_as_client_reply_t;
typedef vobsvr_protect_stg_as_client_reply_t vobsvr_unprotect_stg_as_client_reply_t;

typedef struct vobsvr_check_fs_acls_req {
  vobsvr_hdr_req_t hdr;
  char *pname;
  vob_eacl_obj_mappable_t acl;
} vobsvr_check_fs_acls_req_t;

typedef struct vobsvr_check_fs_acls_reply {
  vobsvr_hdr_reply_t hdr;
  int32_t answer;
} vobsvr_check_fs_acls_reply_t;

typedef struct vobsvr_create_do_container_req {
  vobsvr_hdr_req_t hdr;
  tbs_uuid_t uuid;
  uint32_t value1;
  char *pname;
  uint32_t value2;
} vobsvr_create_do_container_req_t;

typedef struct vobsvr_create_do_container_reply {
  vobsvr_hdr_reply_t hdr;
  char *pname;
  tbs_fstat_t fstat;
} vobsvr_create_do_container_reply_t;

/* --- Filters --- */

QL_API bool_t xdr_vobsvr_hdr_req_t(XDR *xdrs, vobsvr_hdr_req_t *rec);
QL_API bool_t xdr_vobsvr_hdr_reply_t(XDR *xdrs, vobsvr_hdr_reply_t *rec);
QL_API bool_t xdr_vobsvr_null_req_t(XDR *xdrs, vobsvr_null_req_t *rec);
QL_API bool_t xdr_vobsvr_null_reply_t(XDR *xdrs, vobsvr_null_reply_t *rec);
QL_API bool_t xdr_vob_eacl_obj_mappable_t(XDR *xdrs, vob_eacl_obj_mappable_t *rec);
QL_API bool_t xdr_vob_eacl_obj_t(XDR *xdrs, vob_eacl_obj_t *rec);
QL_API bool_t xdr_vobsvr_contact_req_t(XDR *xdrs, vobsvr_contact_req_t *rec);
QL_API bool_t xdr_vobsvr_contact_reply_t(XDR *xdrs, vobsvr_contact_reply_t *rec);
QL_API bool_t xdr_vobsvr_get_time_reply_t(XDR *xdrs, vobsvr_get_time_reply_t *rec);
QL_API bool_t xdr_vobsvr_create_container_req_t(XDR *xdrs, vobsvr_create_container_req_t *rec);
QL_API bool_t xdr_vobsvr_create_container_reply_t(XDR *xdrs,
                                                  vobsvr_create_container_reply_t *rec);
QL_API bool_t xdr_vobsvr_remove_container_rights_req_t(XDR *xdrs,
                                                       vobsvr_remove_container_rights_req_t *rec);
QL_API bool_t xdr_vobsvr_remove_container_req_t(XDR *xdrs, vobsvr_remove_container_req_t *rec);
QL_API bool_t xdr_vobsvr_replace_container_req_t(XDR *xdrs, vobsvr_replace_container_req_t *rec);
QL_API bool_t xdr_vobsvr_rename_container_req_t(XDR *xdrs, vobsvr_rename_container_req_t *rec);
QL_API bool_t xdr_vobsvr_fsync_container_req_t(XDR *xdrs, vobsvr_fsync_container_req_t *rec);
QL_API bool_t xdr_vobsvr_symlink_req_t(XDR *xdrs, vobsvr_symlink_req_t *rec);
QL_API bool_t xdr_vobsvr_protect_container_v8_req_t(XDR *xdrs,
                                                    vobsvr_protect_container_v8_req_t *rec);
QL_API bool_t xdr_vobsvr_protect_container_req_t(XDR *xdrs, vobsvr_protect_container_req_t *rec);
QL_API bool_t xdr_vobsvr_protect_container_list_req_t(XDR *xdrs,
                                                      vobsvr_protect_container_list_req_t *rec);
QL_API bool_t xdr_vobsvr_protect_container_list_reply_t(
    XDR *xdrs, vobsvr_protect_container_list_reply_t *rec);
QL_API bool_t xdr_vobsvr_check_container_protections_v8_req_t(
    XDR *xdrs, vobsvr_check_container_protections_v8_req_t *rec);
QL_API bool_t xdr_vobsvr_check_container_protections_v8_reply_t(
    XDR *xdrs, vobsvr_check_container_protections_v8_reply_t *rec);
QL_API bool_t xdr_vobsvr_check_container_protections_req_t(
    XDR *xdrs, vobsvr_check_container_protections_req_t *rec);
QL_API bool_t xdr_vobsvr_check_container_protections_reply_t(
    XDR *xdrs, vobsvr_check_container_protections_reply_t *rec);
QL_API bool_t xdr_vobsvr_get_vob_owner_reply_t(XDR *xdrs, vobsvr_get_vob_owner_reply_t *rec);
QL_API bool_t xdr_vobsvr_feature_check_req_t(XDR *xdrs, vobsvr_feature_check_req_t *rec);
QL_API bool_t xdr_vobsvr_feature_check_reply_t(XDR *xdrs, vobsvr_feature_check_reply_t *rec);
QL_API bool_t xdr_vobsvr_make_container_permanent_v8_req_t(
    XDR *xdrs, vobsvr_make_container_permanent_v8_req_t *rec);
QL_API bool_t xdr_vobsvr_make_container_permanent_req_t(
    XDR *xdrs, vobsvr_make_container_permanent_req_t *rec);
QL_API bool_t xdr_vobsvr_make_container_permanent_reply_t(
    XDR *xdrs, vobsvr_make_container_permanent_reply_t *rec);
QL_API bool_t xdr_vobsvr_preserving_container_req_t(XDR *xdrs,
                                                    vobsvr_preserving_container_req_t *rec);
QL_API bool_t xdr_vobsvr_preserving_container_reply_t(XDR *xdrs,
                                                      vobsvr_preserving_container_reply_t *rec);
QL_API bool_t xdr_vobsvr_setup_req_t(XDR *xdrs, vobsvr_setup_req_t *rec);
QL_API bool_t xdr_vobsvr_protect_stg_as_client_req_t(XDR *xdrs,
                                                     vobsvr_protect_stg_as_client_req_t *rec);
QL_API bool_t xdr_vobsvr_protect_stg_as_client_reply_t(XDR *xdrs,
                                                       vobsvr_protect_stg_as_client_reply_t *rec);
QL_API bool_t xdr_vobsvr_unprotect_stg_as_client_req_t(XDR *xdrs,
                                                       vobsvr_unprotect_stg_as_client_req_t *rec);
QL_API bool_t xdr_vobsvr_unprotect_stg_as_client_reply_t(
    XDR *xdrs, vobsvr_unprotect_stg_as_client_reply_t *rec);
QL_API bool_t xdr_vobsvr_check_fs_acls_req_t(XDR *xdrs, vobsvr_check_fs_acls_req_t *rec);
QL_API bool_t xdr_vobsvr_check_fs_acls_reply_t(XDR *xdrs, vobsvr_check_fs_acls_reply_t *rec);
QL_API bool_t xdr_vobsvr_create_do_container_req_t(XDR *xdrs,
                                                   vobsvr_create_do_container_req_t *rec);
QL_API bool_t xdr_vobsvr_create_do_container_reply_t(XDR *xdrs,
                                                     vobsvr_create_do_container_reply_t *rec);

QL_END_DECLS

#endif
