/*
 * Records of the view server protocol (program 390513, version 4) and their XDR filters: the
 * request and reply headers, file handles, view file status in its protocol-8 and protocol-9
 * forms, settable attributes, the request and reply records of the file-system procedures, and
 * the contact records of procedure 1.  Also the view client's three message tables.
 *
 * Defaults for this header: every filter takes the stream and the record's address and returns
 * 1 on success, 0 when a primitive fails (the call then fails); the stream's direction decides
 * (XDR_ENCODE, XDR_DECODE, XDR_FREE).  Field order is wire order.  Fields after a reply header
 * travel only when its status is 0, unless a record says otherwise.  string<N> names decode
 * into heap texts (NULL pointer given) that XDR_FREE releases; a NULL name does not encode.
 * Canonical pathnames decode into heap texts unless a record gives a buffer and its capacity.
 * Times are struct timeval, two XDR ints.  Threads: any.
 */
#ifndef VIEW_CLNT_VIEW_XDR_H
#define VIEW_CLNT_VIEW_XDR_H

#include <stdint.h>
#include <sys/time.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

#define VIEW_PROGRAM 390513
#define VIEW_VERSION 4
#define VIEW_PROC_CONTACT 1
/* The protocol the contact offers, and the oldest the client accepts. */
#define VIEW_PROTOCOL 9
#define VIEW_PROTOCOL_OLDEST 8
#define VIEW_NAME_MAX 255              /* string<255> */
#define VIEW_STORAGE_PATH_MAX 1023     /* string<1023> */
#define VIEW_DIR_ENCODE_LIMIT 8744     /* bytes of entries one directory reply carries */
/* Mask bits of view_set_attr_t that make the owner and the group travel. */
#define VIEW_SET_ATTR_OWNER 0x4
#define VIEW_SET_ATTR_GROUP 0x8

/* --- Core records --- */

typedef struct view_handle {
  tbs_uuid_t view_uuid;
} view_handle_t;

/* A build-session handle: two words, {0, 0} for none. */
typedef struct view_bhandle {
  uint32_t word1;
  uint32_t word2;
} view_bhandle_t;

typedef struct view_build_session {
  uint32_t number;
} view_build_session_t;

typedef uint32_t view_name_state_t;

/* An object of a view: its identifier and five words the server assigns. */
typedef struct view_fhandle {
  tbs_uuid_t oid;
  uint32_t words[5];
} view_fhandle_t;

typedef struct view_vstat_v8 {
  tbs_fstat_db_t fstat;
  int32_t mtype;
  tbs_oid_t elem_oid;
  tbs_oid_t obj_oid;
  struct timeval obj_time;
} view_vstat_v8_t;

typedef struct view_vstat {
  tbs_fstat_db_t fstat;
  int32_t mtype;
  tbs_oid_t elem_oid;
  tbs_oid_t obj_oid;
  struct timeval obj_time;
  tbs_oid_t further_oid;
  struct timeval further_time;
} view_vstat_t;

/* Attributes to set: the owner travels only with mask bit 0x4, the group only with 0x8
 * (CREDUTL_SID_DONTCARE otherwise); the size travels low word first. */
typedef struct view_set_attr {
  uint32_t mask;
  uint32_t value1;
  uint32_t value2;
  credutl_sid_t owner;
  credutl_sid_t group;
  int64_t size;
  struct timeval time1;
  struct timeval time2;
} view_set_attr_t;

/* The client id travels as one signed int: encoding fails outside the 32-bit range. */
typedef struct view_hdr_req {
  int64_t client_id;
  xid_t xid;
  tbs_uuid_t view_uuid;
  view_bhandle_t bhandle;
} view_hdr_req_t;

typedef struct view_hdr_reply {
  xid_t xid;
  tbs_status_t status;
} view_hdr_reply_t;

typedef view_hdr_req_t view_null_req_t;
typedef view_hdr_reply_t view_null_reply_t;

typedef struct view_dir_arg {
  view_fhandle_t dir;
  char *name;
} view_dir_arg_t;

typedef struct view_dir_mod_v8 {
  view_vstat_v8_t attrs;
  bool_t flag;
} view_dir_mod_v8_t;

typedef struct view_dir_mod {
  view_vstat_t attrs;
  bool_t flag;
} view_dir_mod_t;

/* --- Contact (procedure 1) --- */

typedef struct view_contact_req {
  view_hdr_req_t hdr;
  uint32_t protocol;
} view_contact_req_t;

/* The protocol and the server's uuid travel whatever the status. */
typedef struct view_contact_reply {
  view_hdr_reply_t hdr;
  uint32_t protocol;
  tbs_uuid_t server_uuid;
} view_contact_reply_t;

/* --- Requests of the file-system procedures --- */

typedef struct view_getattr_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
} view_getattr_req_t;

typedef struct view_setattr_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
  view_set_attr_t attrs;
} view_setattr_req_t;

typedef struct view_readlink_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
  uint32_t buf_len;
} view_readlink_req_t;

typedef struct view_dir_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  char *name;
  struct timeval time;
} view_dir_req_t;

typedef struct view_lookup_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  char *name;
  int32_t flags;
  ks_canon_pname_p_t pname;
} view_lookup_req_t;

typedef struct view_create_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  char *name;
  view_set_attr_t attrs;
  uint32_t word;
  struct timeval time;
} view_create_req_t;

typedef struct view_mkdir_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  char *name;
  view_set_attr_t attrs;
  struct timeval time;
} view_mkdir_req_t;

typedef struct view_symlink_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  char *name;
  ks_canon_pname_p_t text;
  view_set_attr_t attrs;
  struct timeval time;
} view_symlink_req_t;

typedef struct view_link_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
  view_fhandle_t dir;
  char *name;
  struct timeval time;
} view_link_req_t;

typedef struct view_rename_req {
  view_hdr_req_t hdr;
  view_fhandle_t from_dir;
  char *from_name;
  view_fhandle_t to_dir;
  char *to_name;
  struct timeval time;
} view_rename_req_t;

typedef struct view_readdir_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  uint32_t offset;
  int32_t word; /* always 0 */
  uint32_t buf_size;
} view_readdir_req_t;

typedef struct view_readdir_ext_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  uint32_t offset;
  int32_t word; /* always 0 */
  char *name;
  uint32_t word2;
  uint32_t buf_size;
} view_readdir_ext_req_t;

typedef struct view_replica_root_req {
  view_hdr_req_t hdr;
  tbs_uuid_t replica_uuid;
  tbs_uuid_t uuid2;
  char *host;         /* string<255> */
  char *storage_path; /* string<1023> */
  int32_t kind;
  ks_canon_pname_p_t pname;
} view_replica_root_req_t;

typedef struct view_invalidate_req {
  view_hdr_req_t hdr;
  int32_t kind;
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
  char *name;
} view_invalidate_req_t;

typedef struct view_change_mtype_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
  int32_t mtype;
} view_change_mtype_req_t;

typedef struct view_change_oid_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
  int32_t value;
} view_change_oid_req_t;

typedef struct view_gpath_req {
  view_hdr_req_t hdr;
  view_fhandle_t obj;
  int32_t word;
  uint32_t len1;
  uint32_t len2;
} view_gpath_req_t;

typedef struct view_getprop_req {
  view_hdr_req_t hdr;
  int32_t prop;
} view_getprop_req_t;

typedef struct view_eacl_rolemap_req {
  view_hdr_req_t hdr;
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
  struct timeval time;
  uint32_t count;
} view_eacl_rolemap_req_t;

/* The 9-plus form of the replica-root request adds the VOB tag. */
typedef struct view_replica_root_v9plus_req {
  view_hdr_req_t hdr;
  tbs_uuid_t replica_uuid;
  tbs_uuid_t uuid2;
  char *host;         /* string<255> */
  char *storage_path; /* string<1023> */
  char *vob_tag;      /* string<1023> */
  int32_t kind;
  ks_canon_pname_p_t pname;
} view_replica_root_v9plus_req_t;

/* Configuration records: object uuid lists travel as a count and the uuids. */
typedef struct view_cr_get_req {
  view_hdr_req_t hdr;
  uint32_t count;
  tbs_uuid_t *uuids;
} view_cr_get_req_t;

typedef struct view_cr_vob_ref_req {
  view_hdr_req_t hdr;
  uint32_t count;
  tbs_uuid_t *uuids;
  tbs_uuid_t vob_uuid;
} view_cr_vob_ref_req_t;

/* The first two lists have one count, which travels ahead of each of them. */
typedef struct view_cr_save_req {
  view_hdr_req_t hdr;
  uint32_t count_ab;
  tbs_uuid_t *uuids_a;
  tbs_uuid_t *uuids_b;
  uint32_t count_c;
  tbs_uuid_t *uuids_c;
  tbs_cr_compressed_t cr;
} view_cr_save_req_t;

/* --- Replies of the file-system procedures --- */

typedef struct view_dir_v8_reply {
  view_hdr_reply_t hdr;
  view_vstat_v8_t attrs;
} view_dir_v8_reply_t;

typedef struct view_dir_reply {
  view_hdr_reply_t hdr;
  view_vstat_t attrs;
} view_dir_reply_t;

typedef struct view_dir_mod_v8_reply {
  view_hdr_reply_t hdr;
  view_vstat_v8_t attrs;
  bool_t flag;
} view_dir_mod_v8_reply_t;

typedef struct view_dir_mod_reply {
  view_hdr_reply_t hdr;
  view_vstat_t attrs;
  bool_t flag;
} view_dir_mod_reply_t;

typedef struct view_root_v8_reply {
  view_hdr_reply_t hdr;
  view_vstat_v8_t attrs;
  view_fhandle_t fhandle;
  bool_t flag;
} view_root_v8_reply_t;

typedef struct view_root_reply {
  view_hdr_reply_t hdr;
  view_vstat_t attrs;
  view_fhandle_t fhandle;
  bool_t flag;
} view_root_reply_t;

/* The name state travels whatever the status. */
typedef struct view_lookup_v8_reply {
  view_hdr_reply_t hdr;
  view_name_state_t name_state;
  view_fhandle_t fhandle;
  view_vstat_v8_t attrs;
  uint32_t word;
  bool_t flag;
  struct timeval time;
} view_lookup_v8_reply_t;

typedef struct view_lookup_reply {
  view_hdr_reply_t hdr;
  view_name_state_t name_state;
  view_fhandle_t fhandle;
  view_vstat_t attrs;
  uint32_t word;
  bool_t flag;
  struct timeval time;
} view_lookup_reply_t;

typedef struct view_getattr_v8_reply {
  view_hdr_reply_t hdr;
  view_vstat_v8_t attrs;
  view_fhandle_t fhandle;
  struct timeval time;
  bool_t flag;
} view_getattr_v8_reply_t;

/* On status 1063 (access denied) the name state travels alone. */
typedef struct view_getattr_reply {
  view_hdr_reply_t hdr;
  view_vstat_t attrs;
  view_name_state_t name_state;
  view_fhandle_t fhandle;
  struct timeval time;
  bool_t flag;
} view_getattr_reply_t;

/* The 9-plus getattr reply adds an oid and a word; on 1063 the name state travels alone. */
typedef struct view_getattr_v9plus_reply {
  view_hdr_reply_t hdr;
  view_vstat_t attrs;
  view_name_state_t name_state;
  view_fhandle_t fhandle;
  struct timeval time;
  bool_t flag;
  tbs_oid_t oid;
  uint32_t word;
} view_getattr_v9plus_reply_t;

/* The configuration record travels on success; XDR_FREE releases its bytes. */
typedef struct view_cr_get_reply {
  view_hdr_reply_t hdr;
  tbs_cr_compressed_t cr;
} view_cr_get_reply_t;

/*
 * Replies with a pathname text: the text decodes into `*_buf` when it is not NULL, where it
 * must fit with its terminator into `*_cap` bytes (else the decode fails), and into a heap
 * text otherwise (XDR_FREE releases a heap text only).
 */
typedef struct view_readlink_reply {
  view_hdr_reply_t hdr;
  uint32_t len;
  char *text;
  uint32_t text_cap; /* not on the wire */
  int text_heap;     /* not on the wire: text was allocated by the decode */
} view_readlink_reply_t;

typedef struct view_cltxt_reply {
  view_hdr_reply_t hdr;
  uint32_t len;
  char *pname;
  bool_t flag;
  uint32_t pname_cap; /* not on the wire */
  int pname_heap;     /* not on the wire */
} view_cltxt_reply_t;

typedef struct view_gpath_reply {
  view_hdr_reply_t hdr;
  uint32_t len1;
  char *pname1;
  uint32_t len2;
  char *pname2;
  uint32_t pname1_cap, pname2_cap; /* not on the wire */
  int pname1_heap, pname2_heap;    /* not on the wire */
} view_gpath_reply_t;

typedef struct view_create_v8_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_v8_t attrs;
  view_dir_mod_v8_t dir_mod;
  uint32_t len;
  ks_canon_pname_p_t pname;
} view_create_v8_reply_t;

typedef struct view_create_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_t attrs;
  view_dir_mod_t dir_mod;
  uint32_t len;
  ks_canon_pname_p_t pname;
} view_create_reply_t;

typedef struct view_symlink_v8_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_v8_t attrs;
  view_dir_mod_v8_t dir_mod;
} view_symlink_v8_reply_t;

typedef struct view_symlink_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_t attrs;
  view_dir_mod_t dir_mod;
} view_symlink_reply_t;

/*
 * Directory replies.  In memory the entries lie packed in `buf` (`buf_size` bytes):
 *   plain entry:    offset 0 file number (u32), 4 offset (i32), 8 record length (u16:
 *                   (name length + 16) & ~3), 10 name length (u16), 12 name and a NUL;
 *                   the next entry starts at the record length.
 *   extended entry: 0 file number (u32), 4 offset (i32), 8 name state (u32), 12 word (u32),
 *                   16 object uuid (16 bytes), 32 kind (i32), 36 second uuid (16 bytes),
 *                   52 second kind (i32), 56 name length (u16), 58 name and a NUL; the entry
 *                   takes (name length + 62) & ~3 bytes.
 * Decoding fills the caller's `buf` or, when it is NULL, a zeroed one of `buf_size` bytes
 * that freeing the reply releases (`buf_heap`).  An entry that does not fit ends the decoding
 * with `eof` false; `nbytes` tells the bytes filled and `last_offset` the offset of the last
 * entry decoded.  Encoding (the server's direction) sends the entries of buf[0..nbytes) while
 * the reply stays within VIEW_DIR_ENCODE_LIMIT bytes of the entries' start, and `eof` only
 * when all of them went; it fails on an entry whose record length is short of its name.
 */
typedef struct view_readdir_reply {
  view_hdr_reply_t hdr;
  char *buf;
  uint32_t buf_size;
  int buf_heap;
  uint32_t nbytes;
  ks_off32_t last_offset;
  bool_t eof;
} view_readdir_reply_t;

typedef view_readdir_reply_t view_readdir_ext_reply_t;

/* The property value travels whatever the status. */
typedef struct view_getprop_reply {
  view_hdr_reply_t hdr;
  uint32_t value;
} view_getprop_reply_t;

/* The ACL fragment decodes into `acl` from `acl_cursor` entries on; XDR_FREE frees the ACL. */
typedef struct view_eacl_rolemap_reply {
  view_hdr_reply_t hdr;
  uint32_t acl_cursor; /* not on the wire */
  tbs_sid_acl_h_t acl;
  struct timeval time;
  uint32_t count;
  struct timeval time2;
  tbs_uuid_t uuid;
} view_eacl_rolemap_reply_t;

/* --- Filters --- */

QL_API bool_t xdr_view_handle_t(XDR *xdrs, view_handle_t *rec);
QL_API bool_t xdr_view_bhandle_t(XDR *xdrs, view_bhandle_t *rec);
QL_API bool_t xdr_view_build_session_t(XDR *xdrs, view_build_session_t *rec);
QL_API bool_t xdr_view_name_state_t(XDR *xdrs, view_name_state_t *rec);
QL_API bool_t xdr_view_fhandle_t(XDR *xdrs, view_fhandle_t *rec);
QL_API bool_t xdr_view_vstat_v8_t(XDR *xdrs, view_vstat_v8_t *rec);
QL_API bool_t xdr_view_vstat_t(XDR *xdrs, view_vstat_t *rec);
QL_API bool_t xdr_view_set_attr_t(XDR *xdrs, view_set_attr_t *rec);
QL_API bool_t xdr_view_hdr_req_t(XDR *xdrs, view_hdr_req_t *rec);
QL_API bool_t xdr_view_hdr_reply_t(XDR *xdrs, view_hdr_reply_t *rec);
QL_API bool_t xdr_view_null_req_t(XDR *xdrs, view_null_req_t *rec);
QL_API bool_t xdr_view_null_reply_t(XDR *xdrs, view_null_reply_t *rec);
QL_API bool_t xdr_view_dir_arg_t(XDR *xdrs, view_dir_arg_t *rec);
QL_API bool_t xdr_view_dir_mod_v8_t(XDR *xdrs, view_dir_mod_v8_t *rec);
QL_API bool_t xdr_view_dir_mod_t(XDR *xdrs, view_dir_mod_t *rec);

QL_API bool_t xdr_view_contact_req_t(XDR *xdrs, view_contact_req_t *rec);
QL_API bool_t xdr_view_contact_reply_t(XDR *xdrs, view_contact_reply_t *rec);

QL_API bool_t xdr_view_getattr_req_t(XDR *xdrs, view_getattr_req_t *rec);
QL_API bool_t xdr_view_setattr_req_t(XDR *xdrs, view_setattr_req_t *rec);
QL_API bool_t xdr_view_readlink_req_t(XDR *xdrs, view_readlink_req_t *rec);
QL_API bool_t xdr_view_dir_req_t(XDR *xdrs, view_dir_req_t *rec);
QL_API bool_t xdr_view_lookup_req_t(XDR *xdrs, view_lookup_req_t *rec);
QL_API bool_t xdr_view_create_req_t(XDR *xdrs, view_create_req_t *rec);
QL_API bool_t xdr_view_mkdir_req_t(XDR *xdrs, view_mkdir_req_t *rec);
QL_API bool_t xdr_view_symlink_req_t(XDR *xdrs, view_symlink_req_t *rec);
QL_API bool_t xdr_view_link_req_t(XDR *xdrs, view_link_req_t *rec);
QL_API bool_t xdr_view_rename_req_t(XDR *xdrs, view_rename_req_t *rec);
QL_API bool_t xdr_view_readdir_req_t(XDR *xdrs, view_readdir_req_t *rec);
QL_API bool_t xdr_view_readdir_ext_req_t(XDR *xdrs, view_readdir_ext_req_t *rec);
QL_API bool_t xdr_view_replica_root_req_t(XDR *xdrs, view_replica_root_req_t *rec);
QL_API bool_t xdr_view_invalidate_req_t(XDR *xdrs, view_invalidate_req_t *rec);
QL_API bool_t xdr_view_change_mtype_req_t(XDR *xdrs, view_change_mtype_req_t *rec);
QL_API bool_t xdr_view_change_oid_req_t(XDR *xdrs, view_change_oid_req_t *rec);
QL_API bool_t xdr_view_gpath_req_t(XDR *xdrs, view_gpath_req_t *rec);
QL_API bool_t xdr_view_getprop_req_t(XDR *xdrs, view_getprop_req_t *rec);
QL_API bool_t xdr_view_eacl_rolemap_req_t(XDR *xdrs, view_eacl_rolemap_req_t *rec);
QL_API bool_t xdr_view_replica_root_v9plus_req_t(XDR *xdrs, view_replica_root_v9plus_req_t *rec);
QL_API bool_t xdr_view_cr_get_req_t(XDR *xdrs, view_cr_get_req_t *rec);
QL_API bool_t xdr_view_cr_vob_ref_req_t(XDR *xdrs, view_cr_vob_ref_req_t *rec);
QL_API bool_t xdr_view_cr_save_req_t(XDR *xdrs, view_cr_save_req_t *rec);

QL_API bool_t xdr_view_dir_v8_reply_t(XDR *xdrs, view_dir_v8_reply_t *rec);
QL_API bool_t xdr_view_dir_reply_t(XDR *xdrs, view_dir_reply_t *rec);
QL_API bool_t xdr_view_dir_mod_v8_reply_t(XDR *xdrs, view_dir_mod_v8_reply_t *rec);
QL_API bool_t xdr_view_dir_mod_reply_t(XDR *xdrs, view_dir_mod_reply_t *rec);
QL_API bool_t xdr_view_root_v8_reply_t(XDR *xdrs, view_root_v8_reply_t *rec);
QL_API bool_t xdr_view_root_reply_t(XDR *xdrs, view_root_reply_t *rec);
QL_API bool_t xdr_view_lookup_v8_reply_t(XDR *xdrs, view_lookup_v8_reply_t *rec);
QL_API bool_t xdr_view_lookup_reply_t(XDR *xdrs, view_lookup_reply_t *rec);
QL_API bool_t xdr_view_getattr_v8_reply_t(XDR *xdrs, view_getattr_v8_reply_t *rec);
QL_API bool_t xdr_view_getattr_reply_t(XDR *xdrs, view_getattr_reply_t *rec);
QL_API bool_t xdr_view_getattr_v9plus_reply_t(XDR *xdrs, view_getattr_v9plus_reply_t *rec);
QL_API bool_t xdr_view_cr_get_reply_t(XDR *xdrs, view_cr_get_reply_t *rec);
QL_API bool_t xdr_view_readlink_reply_t(XDR *xdrs, view_readlink_reply_t *rec);
QL_API bool_t xdr_view_cltxt_reply_t(XDR *xdrs, view_cltxt_reply_t *rec);
QL_API bool_t xdr_view_gpath_reply_t(XDR *xdrs, view_gpath_reply_t *rec);
QL_API bool_t xdr_view_create_v8_reply_t(XDR *xdrs, view_create_v8_reply_t *rec);
QL_API bool_t xdr_view_create_reply_t(XDR *xdrs, view_create_reply_t *rec);
QL_API bool_t xdr_view_symlink_v8_reply_t(XDR *xdrs, view_symlink_v8_reply_t *rec);
QL_API bool_t xdr_view_symlink_reply_t(XDR *xdrs, view_symlink_reply_t *rec);
QL_API bool_t xdr_view_readdir_reply_t(XDR *xdrs, view_readdir_reply_t *rec);
QL_API bool_t xdr_view_readdir_ext_reply_t(XDR *xdrs, view_readdir_ext_reply_t *rec);
QL_API bool_t xdr_view_getprop_reply_t(XDR *xdrs, view_getprop_reply_t *rec);
QL_API bool_t xdr_view_eacl_rolemap_reply_t(XDR *xdrs, view_eacl_rolemap_reply_t *rec);

/* --- Message tables --- */

/* The view module's table ("view_lib", "view", set 48, 442 texts). */
QL_API const imsg_msg_table_t *_view_view_msg_table_adr(void);
/* The view database engine's error texts ("view_lib", "view/raima", set 49, 94 texts). */
QL_API const imsg_msg_table_t *_raima_db_view_msg_table_adr(void);
/* The replica-switching tool's table ("view_lib", "view_sr", set 20, 12 texts). */
QL_API const imsg_msg_table_t *_view_sr_view_msg_table_adr(void);

QL_END_DECLS

#endif
