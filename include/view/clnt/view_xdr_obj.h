/*
 * Records of the view server's object and directory procedures with extended results, and
 * their XDR filters: the extended lookup, finding an object by id, white-outs, inventories of
 * objects and of VOBs, VOB paths, recovery, text mode, VOB events and view properties.
 *
 * Defaults as in view/clnt/view_xdr.h: field order is wire order after the request or reply
 * header; fields after a reply header travel on status 0 only unless a record says otherwise.
 * Texts, id arrays and entry buffers decode into the caller's storage (its capacity given in
 * the record, a reply that does not fit failing the decode) or, when the record's pointer is
 * NULL, into heap storage that XDR_FREE releases.
 */
#ifndef VIEW_CLNT_VIEW_XDR_OBJ_H
#define VIEW_CLNT_VIEW_XDR_OBJ_H

#include <stdint.h>

#include "ql/export.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* The reply budget of an inventory or directory read over UDP, and the VOB ids that fit. */
#define VIEW_UDP_REPLY_MAX 8744
#define VIEW_UDP_VOB_IDS_MAX 546
/* View properties. */
#define VIEW_PROP_SNAPSHOT 2
#define VIEW_PROP_PRESERVE_TIMES 3
#define VIEW_PROP_WEB 11
#define VIEW_PROP_AUTOMATIC 14

/* --- Extended lookup --- */

typedef struct view_lookup_ext_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  ks_canon_pname_p_t pname;
  uint32_t text_cap;
  int32_t want_oid; /* 1 when the caller takes the selected object id */
} view_lookup_ext_req_t;

/* The rule text (string<255>) decodes into `rule_text` of `rule_cap` bytes when given. */
typedef struct view_lookup_ext_v8_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_v8_t attrs;
  view_name_state_t name_state;
  uint32_t rule;
  tbs_uuid_t oid;
  char *rule_text;
  uint32_t rule_cap; /* not on the wire */
  int rule_heap;     /* not on the wire */
} view_lookup_ext_v8_reply_t;

typedef struct view_lookup_ext_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_t attrs;
  view_name_state_t name_state;
  uint32_t rule;
  tbs_uuid_t oid;
  char *rule_text;
  uint32_t rule_cap;
  int rule_heap;
} view_lookup_ext_reply_t;

typedef struct view_lookup_ext_v9plus_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_t attrs;
  view_name_state_t name_state;
  uint32_t rule;
  tbs_uuid_t oid;
  char *rule_text;
  tbs_uuid_t oid2;
  uint32_t number2;
  uint32_t rule_cap;
  int rule_heap;
} view_lookup_ext_v9plus_reply_t;

/* --- Finding an object by id --- */

typedef struct view_find_oid_req {
  view_hdr_req_t hdr;
  view_fhandle_t dir;
  tbs_uuid_t oid;
} view_find_oid_req_t;

typedef struct view_find_oid_v8_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_v8_t attrs;
  uint32_t number;
  bool_t flag;
} view_find_oid_v8_reply_t;

typedef struct view_find_oid_reply {
  view_hdr_reply_t hdr;
  view_fhandle_t fhandle;
  view_vstat_t attrs;
  uint32_t number;
  bool_t flag;
} view_find_oid_reply_t;

/* --- Rule texts, white-outs --- */

typedef struct view_spec_rule_format_req {
  view_hdr_req_t hdr;
  uint32_t n1;
  int32_t n2;
  int32_t n3;
  uint32_t n4;
} view_spec_rule_format_req_t;

typedef struct view_white_out_req {
  view_hdr_req_t hdr;
  view_dir_arg_t arg;
  int32_t number;
} view_white_out_req_t;

typedef struct view_valid_time_get_req {
  view_hdr_req_t hdr;
  view_dir_arg_t arg;
} view_valid_time_get_req_t;

/* --- Inventories --- */

typedef struct view_inventory_req {
  view_hdr_req_t hdr;
  uint32_t start;
  tbs_uuid_t id1;
  tbs_uuid_t id2;
  uint32_t number;
  uint32_t reply_size;
} view_inventory_req_t;

/*
 * The inventory's packed entries.  On the wire each entry is its name length (non-zero), the
 * name padded to four, the position, two ids, the name state and a third id; a zero length and
 * end-of-list close the list.  In memory (`buf`, `buf_size` bytes) each entry lies as:
 *   0 position (u32), 4 first id, 20 second id, 36 name state (u32), 40 third id,
 *   56 name length (u32), 60 the name and a NUL; it takes (name length + 64) & ~3 bytes.
 * Decoding fills the caller's `buf` (or a zeroed heap one of `buf_size` bytes when it is NULL)
 * and stops at the first entry that does not fit, with `eof` false; `nbytes` tells the bytes
 * used and `last_position` the position of the last entry decoded (0 for none).  Encoding (the
 * server's direction) sends the entries of buf[0..nbytes) while the list stays within
 * VIEW_DIR_ENCODE_LIMIT bytes of its start, and `eof` only when all of them went.
 */
typedef struct view_inventory_reply {
  view_hdr_reply_t hdr;
  char *buf;
  uint32_t buf_size;
  int buf_heap;
  uint32_t nbytes;
  uint32_t last_position;
  bool_t eof;
} view_inventory_reply_t;

typedef struct view_inventory_vobs_req {
  view_hdr_req_t hdr;
  uint32_t start;
  uint32_t number;
  uint32_t max_count;
} view_inventory_vobs_req_t;

/* At most `ids_cap` ids decode, into `ids` when given, else into a heap array; more fail the
 * decode. */
typedef struct view_inventory_vobs_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  tbs_uuid_t *ids;
  uint32_t number;
  int32_t flag;
  uint32_t ids_cap; /* not on the wire */
  int ids_heap;     /* not on the wire */
} view_inventory_vobs_reply_t;

/* --- VOB paths --- */

typedef struct view_vob_get_path_req {
  view_hdr_req_t hdr;
  tbs_uuid_t vob;
  uint32_t host_cap;
  uint32_t path_cap;
} view_vob_get_path_req_t;

/* host string<63>, path string<1023>, into the caller's buffers when given. */
typedef struct view_vob_get_path_reply {
  view_hdr_reply_t hdr;
  char *host;
  char *path;
  uint32_t host_cap, path_cap; /* not on the wire */
  int host_heap, path_heap;    /* not on the wire */
} view_vob_get_path_reply_t;

typedef struct view_vob_rm_path_req {
  view_hdr_req_t hdr;
  tbs_uuid_t vob;
} view_vob_rm_path_req_t;

typedef struct view_vob_recover_object_req {
  view_hdr_req_t hdr;
  tbs_uuid_t id1;
  tbs_uuid_t id2;
  char *name;
  uint32_t number;
} view_vob_recover_object_req_t;

/* Sent by no stub of this library; the view server's tools use it. */
typedef struct view_vob_create_req {
  view_hdr_req_t hdr;
  tbs_uuid_t vob;
  char *name; /* string<255> */
  char *path; /* string<1023> */
} view_vob_create_req_t;

/* --- Recovery, text mode --- */

/* Recover, dump and load. */
typedef struct view_recover_req {
  view_hdr_req_t hdr;
  int32_t number;
} view_recover_req_t;

/* The text mode travels whatever the status. */
typedef struct view_get_text_mode_reply {
  view_hdr_reply_t hdr;
  uint32_t mode;
} view_get_text_mode_reply_t;

/* --- VOB events --- */

typedef struct view_events_get_vob_req {
  view_hdr_req_t hdr;
  tbs_uuid_t vob;
  uint32_t number;
  uint32_t count;
} view_events_get_vob_req_t;

/* One event entry (44 bytes on the wire and in memory). */
typedef struct view_vob_event {
  uint32_t number;
  tbs_uuid_t id1;
  tbs_uuid_t id2;
  int32_t kind1;
  int32_t kind2;
} view_vob_event_t;

/* At most `events_cap` entries decode, into `events` when given, else into a heap array; more
 * fail the decode. */
typedef struct view_events_get_vob_reply {
  view_hdr_reply_t hdr;
  uint32_t number;
  uint32_t count;
  view_vob_event_t *events;
  uint32_t events_cap; /* not on the wire */
  int events_heap;     /* not on the wire */
} view_events_get_vob_reply_t;

/* --- Properties --- */

typedef struct view_setprop_req {
  view_hdr_req_t hdr;
  int32_t prop;
  uint32_t value;
} view_setprop_req_t;

typedef view_hdr_reply_t view_setprop_reply_t;

/* --- Filters --- */

QL_API bool_t xdr_view_lookup_ext_req_t(XDR *xdrs, view_lookup_ext_req_t *rec);
QL_API bool_t xdr_view_lookup_ext_v8_reply_t(XDR *xdrs, view_lookup_ext_v8_reply_t *rec);
QL_API bool_t xdr_view_lookup_ext_reply_t(XDR *xdrs, view_lookup_ext_reply_t *rec);
QL_API bool_t xdr_view_lookup_ext_v9plus_reply_t(XDR *xdrs, view_lookup_ext_v9plus_reply_t *rec);
QL_API bool_t xdr_view_find_oid_req_t(XDR *xdrs, view_find_oid_req_t *rec);
QL_API bool_t xdr_view_find_oid_v8_reply_t(XDR *xdrs, view_find_oid_v8_reply_t *rec);
QL_API bool_t xdr_view_find_oid_reply_t(XDR *xdrs, view_find_oid_reply_t *rec);
QL_API bool_t xdr_view_spec_rule_format_req_t(XDR *xdrs, view_spec_rule_format_req_t *rec);
QL_API bool_t xdr_view_white_out_req_t(XDR *xdrs, view_white_out_req_t *rec);
QL_API bool_t xdr_view_valid_time_get_req_t(XDR *xdrs, view_valid_time_get_req_t *rec);
QL_API bool_t xdr_view_inventory_req_t(XDR *xdrs, view_inventory_req_t *rec);
QL_API bool_t xdr_view_inventory_reply_t(XDR *xdrs, view_inventory_reply_t *rec);
QL_API bool_t xdr_view_inventory_vobs_req_t(XDR *xdrs, view_inventory_vobs_req_t *rec);
QL_API bool_t xdr_view_inventory_vobs_reply_t(XDR *xdrs, view_inventory_vobs_reply_t *rec);
QL_API bool_t xdr_view_vob_get_path_req_t(XDR *xdrs, view_vob_get_path_req_t *rec);
QL_API bool_t xdr_view_vob_get_path_reply_t(XDR *xdrs, view_vob_get_path_reply_t *rec);
QL_API bool_t xdr_view_vob_rm_path_req_t(XDR *xdrs, view_vob_rm_path_req_t *rec);
QL_API bool_t xdr_view_vob_recover_object_req_t(XDR *xdrs, view_vob_recover_object_req_t *rec);
QL_API bool_t xdr_view_vob_create_req_t(XDR *xdrs, view_vob_create_req_t *rec);
QL_API bool_t xdr_view_recover_req_t(XDR *xdrs, view_recover_req_t *rec);
QL_API bool_t xdr_view_get_text_mode_reply_t(XDR *xdrs, view_get_text_mode_reply_t *rec);
QL_API bool_t xdr_view_events_get_vob_req_t(XDR *xdrs, view_events_get_vob_req_t *rec);
QL_API bool_t xdr_view_events_get_vob_reply_t(XDR *xdrs, view_events_get_vob_reply_t *rec);
QL_API bool_t xdr_view_setprop_req_t(XDR *xdrs, view_setprop_req_t *rec);
QL_API bool_t xdr_view_setprop_reply_t(XDR *xdrs, view_setprop_reply_t *rec);

QL_END_DECLS

#endif
