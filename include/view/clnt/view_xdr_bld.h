/*
 * Records of the view server's build-session and derived-object procedures, and their XDR
 * filters: opening a build session with flags, ending it, its reference time, the derived
 * objects a view holds, which of them still exist, making them non-shareable, and the promoted
 * and purge-cleartext notices (which send view_getattr_req_t and answer view_null_reply_t).
 *
 * Defaults as in view/clnt/view_xdr.h.  Counted arrays travel as a count of their own after
 * the record's count word; decoding allocates them (released by XDR_FREE).
 */
#ifndef VIEW_CLNT_VIEW_XDR_BLD_H
#define VIEW_CLNT_VIEW_XDR_BLD_H

#include <stdint.h>

#include "ql/export.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

#define VIEW_PROC_BLD_SESSION_FREE 31
#define VIEW_PROC_BLD_GET_REF_TIME 38
#define VIEW_PROC_DO_PROMOTED 43
#define VIEW_PROC_DO_PURGE_CLTXT 44
#define VIEW_PROC_BLD_SESSION_FLAGS 46
#define VIEW_PROC_DOS_TO_UNSHAREABLE 102
#define VIEW_PROC_GET_DOS 103
#define VIEW_PROC_DOS_FOUND 104
#define VIEW_PROC_EACL_ROLEMAP 119

/* The most entries a request's or a server-direction reply's array carries. */
#define VIEW_DOS_LIST_MAX 65536

typedef struct view_bld_session_flags_req {
  view_hdr_req_t hdr;
  struct timeval ref_time;
  uint32_t flags;
} view_bld_session_flags_req_t;

/* The reference time alone; no stub of this client sends it. */
typedef struct view_bld_session_req {
  view_hdr_req_t hdr;
  struct timeval ref_time;
} view_bld_session_req_t;

typedef struct view_bld_session_reply {
  view_hdr_reply_t hdr;
  view_build_session_t session;
} view_bld_session_reply_t;

/* Decoded on the server's side, a request whose session field does not read takes the session
 * from the first word of the header's build-session handle. */
typedef struct view_bld_session_free_req {
  view_hdr_req_t hdr;
  view_build_session_t session;
} view_bld_session_free_req_t;

typedef struct view_bld_get_ref_time_reply {
  view_hdr_reply_t hdr;
  struct timeval ref_time;
} view_bld_get_ref_time_reply_t;

/* The count travels alone and again as the array's own count. */
typedef struct view_dos_to_unshareable_req {
  view_hdr_req_t hdr;
  uint32_t count;
  uint32_t *numbers;
} view_dos_to_unshareable_req_t;

typedef struct view_get_dos_req {
  view_hdr_req_t hdr;
  uint32_t start;
  int32_t kind;
  tbs_uuid_t oid;
  uint32_t number;
} view_get_dos_req_t;

/* Each of the three arrays carries its own count after the record's count.  Decoding fails,
 * before it allocates, on a count above `capacity` (not on the wire: the entries the caller's
 * arrays hold). */
typedef struct view_get_dos_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  uint32_t oids_count;
  tbs_uuid_t *oids;
  uint32_t first_count;
  uint32_t *first;
  uint32_t second_count;
  uint32_t *second;
  uint32_t next;
  int32_t flag;
  uint32_t capacity; /* not on the wire */
} view_get_dos_reply_t;

typedef struct view_dos_found_req {
  view_hdr_req_t hdr;
  uint32_t count;
  tbs_uuid_t *oids;
} view_dos_found_req_t;

typedef struct view_dos_found_reply {
  view_hdr_reply_t hdr;
  uint32_t count;
  uint32_t flags_count;
  int32_t *flags;
} view_dos_found_reply_t;

QL_API bool_t xdr_view_bld_session_flags_req_t(XDR *xdrs, view_bld_session_flags_req_t *rec);
QL_API bool_t xdr_view_bld_session_req_t(XDR *xdrs, view_bld_session_req_t *rec);
QL_API bool_t xdr_view_bld_session_reply_t(XDR *xdrs, view_bld_session_reply_t *rec);
QL_API bool_t xdr_view_bld_session_free_req_t(XDR *xdrs, view_bld_session_free_req_t *rec);
QL_API bool_t xdr_view_bld_get_ref_time_reply_t(XDR *xdrs, view_bld_get_ref_time_reply_t *rec);
QL_API bool_t xdr_view_dos_to_unshareable_req_t(XDR *xdrs, view_dos_to_unshareable_req_t *rec);
QL_API bool_t xdr_view_get_dos_req_t(XDR *xdrs, view_get_dos_req_t *rec);
QL_API bool_t xdr_view_get_dos_reply_t(XDR *xdrs, view_get_dos_reply_t *rec);
QL_API bool_t xdr_view_dos_found_req_t(XDR *xdrs, view_dos_found_req_t *rec);
QL_API bool_t xdr_view_dos_found_reply_t(XDR *xdrs, view_dos_found_reply_t *rec);

QL_END_DECLS

#endif
