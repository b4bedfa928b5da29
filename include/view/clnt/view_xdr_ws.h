/*
 * Records of a snapshot view's load state and load sessions on its view server, and their XDR
 * filters: the load state, load rules, reload information, load scopes and generations, the
 * loaded directory entries, and the load-session procedures (begin and end, per-object loads
 * and their update information, renames, unloads, invalidations, attribute updates, what is
 * loaded, aliases and unvisited objects).
 *
 * Defaults as in view/clnt/view_xdr.h: field order is wire order after the request or reply
 * header; fields after a reply header travel on status 0 only.  Texts that live in a record's
 * own array (tbs_name_t, tbs_pname_t, a canonical pathname's 1,024 bytes) decode into it and a
 * longer text fails the decode.  Pathname and name pointers decode into heap texts that
 * XDR_FREE releases; arrays and optional records are allocated zeroed by the decoder and
 * released by XDR_FREE.  64-bit times travel as one signed int (orvex_xdr_int64).
 */
#ifndef VIEW_CLNT_VIEW_XDR_WS_H
#define VIEW_CLNT_VIEW_XDR_WS_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* --- Procedure numbers --- */

#define VIEW_PROC_WS_CREATE_DB 68
#define VIEW_PROC_FRZ_GET_SCOPES 69
#define VIEW_PROC_FRZ_GET_FREEZE_STATE 70
#define VIEW_PROC_FRZ_GET_RELOAD_INFO 71
#define VIEW_PROC_WS_BEGIN_LOAD_SESSION 72
#define VIEW_PROC_WS_END_LOAD_SESSION 73
#define VIEW_PROC_FRZ_OK_TO_SET_SPEC 74
#define VIEW_PROC_WS_UPD_WSO_ATTRS 75
#define VIEW_PROC_WS_GET_SCOPE_ALIASES 76
#define VIEW_PROC_WS_GET_UNVISITED_WSOS 77
#define VIEW_PROC_WS_INVALIDATE_OBJECT 78
#define VIEW_PROC_WS_UNLOAD_ONE_OBJECT 79
#define VIEW_PROC_FRZ_GET_NUM_FROZEN 80
#define VIEW_PROC_WS_GET_OBJ_SCOPES 81
#define VIEW_PROC_WS_RENAME_OBJECT 82
#define VIEW_PROC_WS_IS_FROZEN_OBJECT 83
#define VIEW_PROC_WS_IS_MODIFIED_WSO_EXT 85
#define VIEW_PROC_WS_LOAD_ONE_OBJECT 92
#define VIEW_PROC_WS_LOAD_ONE_SLINK 93
#define VIEW_PROC_WS_UNLOAD_ONE_OBJECT_EXT 99
#define VIEW_PROC_WS_LOAD_ONE_OBJECT_V9PLUS 125
#define VIEW_PROC_WS_LOAD_ONE_SLINK_V9PLUS 126
#define VIEW_PROC_WS_BEGIN_LOAD_SESSION_V9PLUS 127
#define VIEW_PROC_FRZ_READDIR 128
#define VIEW_PROC_FRZ_SET_LOAD_SCOPE 129
#define VIEW_PROC_FRZ_GET_LOAD_SCOPES 130
#define VIEW_PROC_WS_GET_UNVISITED_WSOS_V9PLUS 133
#define VIEW_PROC_FRZ_GET_GEN 134

/* The most entries one loaded-directory read asks for, and the texts of the reload record. */
#define VIEW_FRZ_READDIR_MAX 1024
#define VIEW_FRZ_RELOAD_TEXT_MAX 255

/* --- Named values --- */

/* The load state of a snapshot view. */
typedef int32_t view_frz_state_t;
#define VIEW_FRZ_STATE_NO_LOAD_RULES 0
#define VIEW_FRZ_STATE_LOADED 1
#define VIEW_FRZ_STATE_NEEDS_FULL_UPDATE 2
#define VIEW_FRZ_STATE_UPDATING 3

/* Bits of the update information of one object. */
typedef uint32_t view_ws_wso_upd_flags_t;
#define VIEW_WS_WSO_UPD_NEED_CKSUM_CHK 0x1u
#define VIEW_WS_WSO_UPD_NEED_SLINK_RESOLVE 0x2u
#define VIEW_WS_WSO_UPD_MODIFIED_WSO 0x4u
#define VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD 0x8u
#define VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD 0x10u
#define VIEW_WS_WSO_UPD_CHECKEDOUT 0x20u
#define VIEW_WS_WSO_UPD_CHECKOUT_IGNORED 0x40u
#define VIEW_WS_WSO_UPD_BVZ_SELECTED 0x80u
#define VIEW_WS_WSO_UPD_BVZ_KEEP_MTIME 0x100u
#define VIEW_WS_WSO_UPD_INVAL_IF_KEEP_MOD_WSO 0x200u
#define VIEW_WS_WSO_UPD_NOCHECKOUT_MOD_WSO 0x400u
#define VIEW_WS_WSO_UPD_ISA_VOB_SLINK 0x800u
#define VIEW_WS_WSO_UPD_PREV_NOCHECKOUT_MOD_WSO 0x1000u
#define VIEW_WS_WSO_UPD_CLTXT_NOT_FETCHED 0x2000u
#define VIEW_WS_WSO_UPD_DIRECTORY_READDIRED 0x4000u
#define VIEW_WS_WSO_UPD_AUTOMATIC_ECLIPSED 0x8000u
#define VIEW_WS_WSO_UPD_SURGICAL_UPDATED 0x10000u
#define VIEW_WS_WSO_UPD_LOAD_SCOPE_CHANGED 0x20000u

/* What to do with the local copy. */
typedef int32_t view_ws_wso_upd_action_t;
#define VIEW_WS_WSO_UPD_ACTION_NONE 0
#define VIEW_WS_WSO_UPD_ACTION_OVERWRITE 1
#define VIEW_WS_WSO_UPD_ACTION_RENAME 2
#define VIEW_WS_WSO_UPD_ACTION_SET_MTIME 3

/* The state of a name in the workspace. */
typedef int32_t view_ws_name_state_t;
#define VIEW_WS_NAME_STATE_UNKNOWN 0
#define VIEW_WS_NAME_STATE_DISALLOWED_OBJ 1
#define VIEW_WS_NAME_STATE_EMPTY 2
#define VIEW_WS_NAME_STATE_PRIVATE 3
#define VIEW_WS_NAME_STATE_NO_WSO 4
#define VIEW_WS_NAME_STATE_SAME_VERSION 5
#define VIEW_WS_NAME_STATE_VER_MODIFIED 6
#define VIEW_WS_NAME_STATE_OLD_VERSION 7
#define VIEW_WS_NAME_STATE_MODIFIED 8
#define VIEW_WS_NAME_STATE_CHECKEDOUT 9

/* Which attributes an attribute update carries. */
typedef uint32_t view_ws_wso_attr_mask_t;
#define VIEW_WS_WSO_ATTR_CKSUM 0x1u
#define VIEW_WS_WSO_ATTR_MTIME 0x2u

typedef uint32_t view_ws_cksum_t;
/* Bit sets the snapshot layer composes or reads; carried unchanged. */
typedef uint32_t view_ws_wso_info_flags_t;
typedef uint32_t view_ws_load_flags_t;
typedef uint32_t view_ws_load_sess_flags_t;
typedef uint32_t view_ws_unload_flags_t;
typedef uint32_t view_ws_invalidate_events_t;
typedef uint32_t view_ws_is_mod_wso_flags_t;

/* --- Load state (the loaded directories and scopes) --- */

typedef struct view_frz_get_freeze_state_reply {
  view_hdr_reply_t hdr;
  view_frz_state_t state;
} view_frz_get_freeze_state_reply_t;

typedef struct view_frz_ok_to_set_spec_reply {
  view_hdr_reply_t hdr;
  bool_t allowed;
} view_frz_ok_to_set_spec_reply_t;

/* Who began the update that has not finished: the user text "%s@%s" of login and host, and
 * the process id in decimal (each string<255>). */
typedef struct view_frz_reload_info {
  int64_t start_time;
  int64_t time2;
  char *user;
  char *process;
} view_frz_reload_info_t;

typedef struct view_frz_get_reload_info_reply {
  view_hdr_reply_t hdr;
  view_frz_reload_info_t info;
} view_frz_get_reload_info_reply_t;

typedef struct view_frz_get_num_frozen_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
} view_frz_get_num_frozen_reply_t;

typedef struct view_frz_get_scopes_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  char **pathnames;
} view_frz_get_scopes_reply_t;

/* One load scope: 1,064 bytes in memory; the pathname travels as a tbs_name_t. */
typedef struct view_frz_load_scope_info {
  tbs_uuid_t scope_oid;
  char pathname[TBS_PNAME_SIZE];
  uint32_t flags;
  uint32_t generation;
  tbs_uuid_t replica_uuid;
} view_frz_load_scope_info_t;

typedef struct view_frz_set_load_scope_req {
  view_hdr_req_t hdr;
  tbs_uuid_t scope_oid;
  tbs_pname_t pathname;
  tbs_uuid_t replica_uuid;
  view_frz_load_scope_info_t info;
} view_frz_set_load_scope_req_t;

typedef view_null_reply_t view_frz_set_load_scope_reply_t;
typedef view_null_req_t view_frz_get_load_scopes_req_t;

typedef struct view_frz_get_load_scopes_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  view_frz_load_scope_info_t *scopes;
} view_frz_get_load_scopes_reply_t;

typedef view_null_req_t view_frz_get_gen_req_t;

typedef struct view_frz_get_gen_reply {
  view_hdr_reply_t hdr;
  uint32_t generation;
  uint32_t number;
  struct timeval time;
  int32_t state;
} view_frz_get_gen_reply_t;

typedef struct view_frz_readdir_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  uint32_t start;
  uint32_t maximum;
} view_frz_readdir_req_t;

/* A loaded directory entry: 268 bytes in memory, the name NUL-terminated in its array. */
typedef struct view_dirent {
  uint32_t fileno;
  ks_off32_t offset;
  uint16_t word1;
  uint16_t word2;
  tbs_name_t d_name;
} view_dirent_t;

/* Exactly `count` entries follow the end flag, with no count word of their own.  Decoding
 * allocates them zeroed (count * 268 bytes) and fails on a count above `maximum` (the entries
 * the caller asked for) before allocating; XDR_FREE releases them. */
typedef struct view_frz_readdir_reply {
  view_hdr_reply_t hdr;
  uint32_t next;
  uint32_t count;
  int32_t end;
  view_dirent_t *entries;
  uint32_t maximum; /* not on the wire */
} view_frz_readdir_reply_t;

typedef view_null_req_t view_ws_create_db_req_t;
typedef view_null_reply_t view_ws_create_db_reply_t;

/* --- Load sessions --- */

/* The state of a local copy. */
typedef struct view_ws_wso_info {
  tbs_fstat_db_t fstat;
  view_ws_cksum_t cksum;
  view_ws_wso_info_flags_t flags;
} view_ws_wso_info_t;

/* An optional local copy: a bool, then the record when there is one. */
typedef view_ws_wso_info_t *view_ws_wso_info_p_t;

/* The server's answer for one object in its older form (up to the status). */
typedef struct view_ws_wso_upd_info_compat {
  view_ws_wso_upd_flags_t flags;
  view_ws_wso_upd_action_t action;
  tbs_fstat_db_t fstat;
  view_ws_cksum_t cksum;
  view_ws_name_state_t name_state;
  tbs_uuid_t id1;
  char pathname[TBS_PNAME_SIZE];
  tbs_uuid_t id2, id3, id4, id5;
  tbs_name_t name;
  int32_t status;
} view_ws_wso_upd_info_compat_t;

/* The full answer: the older form's fields in the same places, then the 9-plus fields. */
typedef struct view_ws_wso_upd_info {
  view_ws_wso_upd_flags_t flags;
  view_ws_wso_upd_action_t action;
  tbs_fstat_db_t fstat;
  view_ws_cksum_t cksum;
  view_ws_name_state_t name_state;
  tbs_uuid_t id1;
  char pathname[TBS_PNAME_SIZE];
  tbs_uuid_t id2, id3, id4, id5;
  tbs_name_t name;
  int32_t status;
  view_vstat_t attrs1;
  view_vstat_t attrs2;
  tbs_uuid_t id6;
  uint32_t generation;
} view_ws_wso_upd_info_t;

/* An object the session did not visit; the older form has no third id (decoded as zero). */
typedef struct view_ws_unvisited_wso {
  char *dir_pathname;
  char *name;
  tbs_uuid_t id1, id2, id3;
} view_ws_unvisited_wso_t;
typedef view_ws_unvisited_wso_t view_ws_unvisited_wso_t_compat;
typedef view_ws_unvisited_wso_t *view_ws_unvisited_wso_p_t;
typedef view_ws_unvisited_wso_t *view_ws_unvisited_wso_p_t_compat;

typedef struct view_ws_begin_load_session_req {
  view_hdr_req_t hdr;
  view_ws_load_sess_flags_t flags;
  char *user;
  char *process;
} view_ws_begin_load_session_req_t;

typedef struct view_ws_begin_load_session_v9plus_req {
  view_hdr_req_t hdr;
  view_ws_load_sess_flags_t flags;
  char *user;
  char *process;
  uint32_t number;
} view_ws_begin_load_session_v9plus_req_t;

typedef struct view_ws_begin_load_session_reply {
  view_hdr_reply_t hdr;
  bool_t wrong_state;
} view_ws_begin_load_session_reply_t;

typedef struct view_ws_begin_load_session_v9plus_reply {
  view_hdr_reply_t hdr;
  bool_t wrong_state;
  uint32_t generation;
} view_ws_begin_load_session_v9plus_reply_t;

typedef struct view_ws_end_load_session_req {
  view_hdr_req_t hdr;
  bool_t completed;
} view_ws_end_load_session_req_t;
typedef view_null_reply_t view_ws_end_load_session_reply_t;

/* One load request; the 9-plus form sends `scope_oid` first, the older form leaves it out. */
typedef struct view_ws_load_one_object_req {
  view_hdr_req_t hdr;
  tbs_uuid_t scope_oid;
  view_fhandle_t dir;
  char *dir_pathname;
  char *name;
  view_ws_load_flags_t flags;
  int64_t mtime;
  view_ws_wso_info_p_t local;
  tbs_uuid_t oid;
} view_ws_load_one_object_req_t;
typedef view_ws_load_one_object_req_t view_ws_load_one_object_v9plus_req_t;

typedef struct view_ws_load_one_slink_req {
  view_hdr_req_t hdr;
  tbs_uuid_t scope_oid;
  view_fhandle_t dir;
  char *dir_pathname;
  char *name;
  view_fhandle_t target_dir;
  char *target_name;
  view_ws_load_flags_t flags;
  int64_t mtime;
  view_ws_wso_info_p_t local;
  tbs_uuid_t oid;
} view_ws_load_one_slink_req_t;
typedef view_ws_load_one_slink_req_t view_ws_load_one_slink_v9plus_req_t;

/* Both replies carry the full record in memory; the older one travels and fills only the
 * older form's fields. */
typedef struct view_ws_load_one_object_reply {
  view_hdr_reply_t hdr;
  view_ws_wso_upd_info_t info;
  view_fhandle_t object;
} view_ws_load_one_object_reply_t;
typedef view_ws_load_one_object_reply_t view_ws_load_one_object_v9plus_reply_t;

typedef struct view_ws_rename_object_req {
  view_hdr_req_t hdr;
  char *from_pathname;
  char *from_name;
  char *to_pathname;
  char *to_name;
} view_ws_rename_object_req_t;

typedef struct view_ws_is_frozen_object_req {
  view_hdr_req_t hdr;
  char *pathname;
  char *name;
} view_ws_is_frozen_object_req_t;

typedef struct view_ws_is_frozen_object_reply {
  view_hdr_reply_t hdr;
  int32_t loaded;
} view_ws_is_frozen_object_reply_t;

typedef struct view_ws_upd_wso_attrs_req {
  view_hdr_req_t hdr;
  char *pathname;
  char *name;
  view_ws_wso_attr_mask_t mask;
  view_ws_cksum_t cksum;
  int64_t mtime;
} view_ws_upd_wso_attrs_req_t;

typedef struct view_ws_is_modified_wso_ext_req {
  view_hdr_req_t hdr;
  char *pathname;
  view_ws_wso_info_p_t local;
} view_ws_is_modified_wso_ext_req_t;

typedef struct view_ws_is_modified_wso_ext_reply {
  view_hdr_reply_t hdr;
  int32_t check_needed;
  int32_t modified;
  view_ws_cksum_t cksum;
  view_ws_is_mod_wso_flags_t flags;
} view_ws_is_modified_wso_ext_reply_t;

typedef struct view_ws_get_obj_scopes_req {
  view_hdr_req_t hdr;
  tbs_uuid_t replica;
  tbs_uuid_t oid;
  uint32_t number;
} view_ws_get_obj_scopes_req_t;

/* A list of pathnames (load rules, aliases, loaded pathnames). */
typedef struct view_ws_pathnames_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  char **pathnames;
} view_ws_pathnames_reply_t;
typedef view_ws_pathnames_reply_t view_ws_get_obj_scopes_reply_t;
typedef view_ws_pathnames_reply_t view_ws_get_scope_aliases_reply_t;

typedef struct view_ws_get_scope_aliases_req {
  view_hdr_req_t hdr;
  uint32_t count;
  char **pathnames;
} view_ws_get_scope_aliases_req_t;

typedef struct view_ws_get_unvisited_wsos_req {
  view_hdr_req_t hdr;
  uint32_t position;
  uint32_t count;
  char **pathnames;
  uint32_t maximum;
} view_ws_get_unvisited_wsos_req_t;

/* Both forms decode into the same list of records. */
typedef struct view_ws_get_unvisited_wsos_reply {
  view_hdr_reply_t hdr;
  uint32_t next;
  uint32_t count;
  view_ws_unvisited_wso_t **objects;
} view_ws_get_unvisited_wsos_reply_t;
typedef view_ws_get_unvisited_wsos_reply_t view_ws_get_unvisited_wsos_v9plus_reply_t;

typedef struct view_ws_invalidate_object_req {
  view_hdr_req_t hdr;
  char *pathname;
  view_ws_invalidate_events_t events;
} view_ws_invalidate_object_req_t;

typedef struct view_ws_unload_one_object_req {
  view_hdr_req_t hdr;
  char *pathname;
} view_ws_unload_one_object_req_t;

typedef struct view_ws_unload_one_object_ext_req {
  view_hdr_req_t hdr;
  view_ws_unload_flags_t flags;
  view_build_session_t session;
  char *pathname;
} view_ws_unload_one_object_ext_req_t;

/* --- Filters --- */

QL_API bool_t xdr_view_frz_state_t(XDR *xdrs, view_frz_state_t *rec);
QL_API bool_t xdr_view_frz_get_freeze_state_reply_t(XDR *xdrs,
                                                    view_frz_get_freeze_state_reply_t *rec);
QL_API bool_t xdr_view_frz_ok_to_set_spec_reply_t(XDR *xdrs, view_frz_ok_to_set_spec_reply_t *rec);
QL_API bool_t xdr_view_frz_reload_info_t(XDR *xdrs, view_frz_reload_info_t *rec);
QL_API bool_t xdr_view_frz_get_reload_info_reply_t(XDR *xdrs,
                                                   view_frz_get_reload_info_reply_t *rec);
QL_API bool_t xdr_view_frz_get_num_frozen_reply_t(XDR *xdrs, view_frz_get_num_frozen_reply_t *rec);
QL_API bool_t xdr_view_frz_get_scopes_reply_t(XDR *xdrs, view_frz_get_scopes_reply_t *rec);
QL_API bool_t xdr_view_frz_load_scope_info_t(XDR *xdrs, view_frz_load_scope_info_t *rec);
QL_API bool_t xdr_view_frz_set_load_scope_req_t(XDR *xdrs, view_frz_set_load_scope_req_t *rec);
QL_API bool_t xdr_view_frz_set_load_scope_reply_t(XDR *xdrs, view_frz_set_load_scope_reply_t *rec);
QL_API bool_t xdr_view_frz_get_load_scopes_req_t(XDR *xdrs, view_frz_get_load_scopes_req_t *rec);
QL_API bool_t xdr_view_frz_get_load_scopes_reply_t(XDR *xdrs,
                                                   view_frz_get_load_scopes_reply_t *rec);
QL_API bool_t xdr_view_frz_get_gen_req_t(XDR *xdrs, view_frz_get_gen_req_t *rec);
QL_API bool_t xdr_view_frz_get_gen_reply_t(XDR *xdrs, view_frz_get_gen_reply_t *rec);
QL_API bool_t xdr_view_frz_readdir_req_t(XDR *xdrs, view_frz_readdir_req_t *rec);
QL_API bool_t xdr_view_dirent_t(XDR *xdrs, view_dirent_t *rec);
QL_API bool_t xdr_view_frz_readdir_reply_t(XDR *xdrs, view_frz_readdir_reply_t *rec);
QL_API bool_t xdr_view_ws_create_db_req_t(XDR *xdrs, view_ws_create_db_req_t *rec);
QL_API bool_t xdr_view_ws_create_db_reply_t(XDR *xdrs, view_ws_create_db_reply_t *rec);

QL_API bool_t xdr_view_ws_wso_upd_flags_t(XDR *xdrs, view_ws_wso_upd_flags_t *rec);
QL_API bool_t xdr_view_ws_wso_upd_action_t(XDR *xdrs, view_ws_wso_upd_action_t *rec);
QL_API bool_t xdr_view_ws_name_state_t(XDR *xdrs, view_ws_name_state_t *rec);
QL_API bool_t xdr_view_ws_wso_attr_mask_t(XDR *xdrs, view_ws_wso_attr_mask_t *rec);
QL_API bool_t xdr_view_ws_cksum_t(XDR *xdrs, view_ws_cksum_t *rec);
QL_API bool_t xdr_view_ws_wso_info_flags_t(XDR *xdrs, view_ws_wso_info_flags_t *rec);
QL_API bool_t xdr_view_ws_load_flags_t(XDR *xdrs, view_ws_load_flags_t *rec);
QL_API bool_t xdr_view_ws_load_sess_flags_t(XDR *xdrs, view_ws_load_sess_flags_t *rec);
QL_API bool_t xdr_view_ws_unload_flags_t(XDR *xdrs, view_ws_unload_flags_t *rec);
QL_API bool_t xdr_view_ws_invalidate_events_t(XDR *xdrs, view_ws_invalidate_events_t *rec);
QL_API bool_t xdr_view_ws_is_mod_wso_flags_t(XDR *xdrs, view_ws_is_mod_wso_flags_t *rec);

QL_API bool_t xdr_view_ws_wso_info_t(XDR *xdrs, view_ws_wso_info_t *rec);
QL_API bool_t xdr_view_ws_wso_info_p_t(XDR *xdrs, view_ws_wso_info_p_t *rec);
QL_API bool_t xdr_view_ws_wso_upd_info_compat_t(XDR *xdrs, view_ws_wso_upd_info_compat_t *rec);
QL_API bool_t xdr_view_ws_wso_upd_info_t(XDR *xdrs, view_ws_wso_upd_info_t *rec);
QL_API bool_t xdr_view_ws_unvisited_wso_t(XDR *xdrs, view_ws_unvisited_wso_t *rec);
QL_API bool_t xdr_view_ws_unvisited_wso_t_compat(XDR *xdrs, view_ws_unvisited_wso_t_compat *rec);
QL_API bool_t xdr_view_ws_unvisited_wso_p_t(XDR *xdrs, view_ws_unvisited_wso_p_t *rec);
QL_API bool_t xdr_view_ws_unvisited_wso_p_t_compat(XDR *xdrs,
                                                   view_ws_unvisited_wso_p_t_compat *rec);

QL_API bool_t xdr_view_ws_begin_load_session_req_t(XDR *xdrs,
                                                   view_ws_begin_load_session_req_t *rec);
QL_API bool_t xdr_view_ws_begin_load_session_v9plus_req_t(
    XDR *xdrs, view_ws_begin_load_session_v9plus_req_t *rec);
QL_API bool_t xdr_view_ws_begin_load_session_reply_t(XDR *xdrs,
                                                     view_ws_begin_load_session_reply_t *rec);
QL_API bool_t xdr_view_ws_begin_load_session_v9plus_reply_t(
    XDR *xdrs, view_ws_begin_load_session_v9plus_reply_t *rec);
QL_API bool_t xdr_view_ws_end_load_session_req_t(XDR *xdrs, view_ws_end_load_session_req_t *rec);
QL_API bool_t xdr_view_ws_end_load_session_reply_t(XDR *xdrs,
                                                   view_ws_end_load_session_reply_t *rec);
QL_API bool_t xdr_view_ws_load_one_object_req_t(XDR *xdrs, view_ws_load_one_object_req_t *rec);
QL_API bool_t xdr_view_ws_load_one_object_v9plus_req_t(XDR *xdrs,
                                                       view_ws_load_one_object_v9plus_req_t *rec);
QL_API bool_t xdr_view_ws_load_one_slink_req_t(XDR *xdrs, view_ws_load_one_slink_req_t *rec);
QL_API bool_t xdr_view_ws_load_one_slink_v9plus_req_t(XDR *xdrs,
                                                      view_ws_load_one_slink_v9plus_req_t *rec);
QL_API bool_t xdr_view_ws_load_one_object_reply_t(XDR *xdrs, view_ws_load_one_object_reply_t *rec);
QL_API bool_t xdr_view_ws_load_one_object_v9plus_reply_t(
    XDR *xdrs, view_ws_load_one_object_v9plus_reply_t *rec);
QL_API bool_t xdr_view_ws_rename_object_req_t(XDR *xdrs, view_ws_rename_object_req_t *rec);
QL_API bool_t xdr_view_ws_is_frozen_object_req_t(XDR *xdrs, view_ws_is_frozen_object_req_t *rec);
QL_API bool_t xdr_view_ws_is_frozen_object_reply_t(XDR *xdrs,
                                                   view_ws_is_frozen_object_reply_t *rec);
QL_API bool_t xdr_view_ws_upd_wso_attrs_req_t(XDR *xdrs, view_ws_upd_wso_attrs_req_t *rec);
QL_API bool_t xdr_view_ws_is_modified_wso_ext_req_t(XDR *xdrs,
                                                    view_ws_is_modified_wso_ext_req_t *rec);
QL_API bool_t xdr_view_ws_is_modified_wso_ext_reply_t(XDR *xdrs,
                                                      view_ws_is_modified_wso_ext_reply_t *rec);
QL_API bool_t xdr_view_ws_get_obj_scopes_req_t(XDR *xdrs, view_ws_get_obj_scopes_req_t *rec);
QL_API bool_t xdr_view_ws_get_obj_scopes_reply_t(XDR *xdrs, view_ws_get_obj_scopes_reply_t *rec);
QL_API bool_t xdr_view_ws_get_scope_aliases_req_t(XDR *xdrs, view_ws_get_scope_aliases_req_t *rec);
QL_API bool_t xdr_view_ws_get_scope_aliases_reply_t(XDR *xdrs,
                                                    view_ws_get_scope_aliases_reply_t *rec);
QL_API bool_t xdr_view_ws_get_unvisited_wsos_req_t(XDR *xdrs,
                                                   view_ws_get_unvisited_wsos_req_t *rec);
QL_API bool_t xdr_view_ws_get_unvisited_wsos_reply_t(XDR *xdrs,
                                                     view_ws_get_unvisited_wsos_reply_t *rec);
QL_API bool_t xdr_view_ws_get_unvisited_wsos_v9plus_reply_t(
    XDR *xdrs, view_ws_get_unvisited_wsos_v9plus_reply_t *rec);
QL_API bool_t xdr_view_ws_invalidate_object_req_t(XDR *xdrs, view_ws_invalidate_object_req_t *rec);
QL_API bool_t xdr_view_ws_unload_one_object_req_t(XDR *xdrs, view_ws_unload_one_object_req_t *rec);
QL_API bool_t xdr_view_ws_unload_one_object_ext_req_t(XDR *xdrs,
                                                      view_ws_unload_one_object_ext_req_t *rec);

QL_END_DECLS

#endif
