/*
 * XDR filters of the kernel services' records, for generated stubs and hand-written protocols:
 * numeric ids, credential SIDs and the credential records, the client and authentication
 * records, account entries, socket addresses of both families, 64-bit integers, canonical path
 * names, optional strings, flag-table items, storage-area placeholders and server-side cursor
 * handles.
 *
 * Defaults for this header: every filter takes the stream and the value's address and returns
 * 1 on success, 0 on failure; the stream's direction decides (XDR_ENCODE, XDR_DECODE,
 * XDR_FREE).  Wire forms are XDR (RFC 4506), the value's field order the wire order.  Records
 * that say so are cleared before they are decoded, so a failure leaves no stale pointers; what
 * a decode allocates (stg_malloc) is released by the same filter in XDR_FREE (xdr_free), and a
 * failed decode should be followed by that as well.  Texts that a peer names (user, group and
 * account names, full names, home directories, canonical path names) decode to at most
 * KS_XDR_NAME_MAX bytes; longer ones fail the filter.  Threads: any, except the cursor tables,
 * which their owner guards.
 */
#ifndef KS_KS_XDR_H
#define KS_KS_XDR_H

#include <stdint.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define KS_XDR_NAME_MAX 1023  /* longest decoded name, path name or account text */
#define KS_XDR_HOST_MAX 255   /* domain and host of the product's authentication record */
#define KS_CANON_PNAME_SIZE (KS_XDR_NAME_MAX + 1) /* the array of xdr_ks_canon_pname_t */

typedef uint32_t ks_uint32_t;
typedef int32_t ks_off32_t;
typedef int32_t ks_boolean_t;
typedef uint8_t ks_byte_t;
typedef char ks_char_t;
typedef int64_t ks_int64_t;
typedef int64_t ks_off64_t;
typedef uint64_t ks_uint64_t;
/* A storage area's address never travels: one 0 stands for it. */
typedef void *stg_area_rpc_ptr_t;
/* A canonical path name: "\" separated here, "/" on the wire. */
typedef char *ks_canon_pname_p_t;
typedef const char *ks_canon_pname_c_p_t;
typedef char ks_canon_pname_t[KS_CANON_PNAME_SIZE];
/* A cursor of a server-side scan: a pointer-sized value of the serving process. */
typedef void *ks_generic_cursor_t;
/* A socket address of either family: the platform's sockaddr_storage. */
typedef struct sockaddr_storage ks_sockaddr_storage_t;

/* unsigned */
QL_API bool_t xdr_credutl_uid_t(XDR *xdrs, credutl_uid_t *value);
QL_API bool_t xdr_credutl_gid_t(XDR *xdrs, credutl_gid_t *value);
QL_API bool_t xdr_ks_uint32_t(XDR *xdrs, ks_uint32_t *value);
/* int */
QL_API bool_t xdr_ks_off32_t(XDR *xdrs, ks_off32_t *value);
QL_API bool_t xdr_ks_boolean_t(XDR *xdrs, ks_boolean_t *value);
/* a time of day: seconds, then microseconds, each one int; encoding fails (sending nothing
 * of the second) when either is outside the signed 32-bit range; decoding sign-extends */
QL_API bool_t xdr_timeval(XDR *xdrs, struct timeval *value);
/* one unit holding the unsigned byte */
QL_API bool_t xdr_ks_byte_t(XDR *xdrs, ks_byte_t *value);
/* int: sign-extended on encode, the low byte kept on decode */
QL_API bool_t xdr_ks_char_t(XDR *xdrs, ks_char_t *value);
/* the high 32 bits (signed, resp. unsigned), then the low 32 bits */
QL_API bool_t xdr_ks_int64_t(XDR *xdrs, ks_int64_t *value);
QL_API bool_t xdr_ks_off64_t(XDR *xdrs, ks_off64_t *value);
QL_API bool_t xdr_ks_uint64_t(XDR *xdrs, ks_uint64_t *value);

/* int length (2..34, or 0 with nothing behind it), int type, length - 2 identifier bytes as
 * opaque.  Decode clears the 34 bytes first. */
QL_API bool_t xdr_credutl_sid_t(XDR *xdrs, credutl_sid_t *sid);
/* uid, gid, group count (0..32), then always 32 group ids: 140 bytes. */
QL_API bool_t xdr_credutl_credentials_t(XDR *xdrs, credutl_credentials_t *credentials);
/* user SID, group SID, group count (0..32), that many SIDs.  Decode clears the record. */
QL_API bool_t xdr_credutl_sid_credentials_t(XDR *xdrs,
                                            credutl_sid_credentials_t *sid_credentials);
/* user and group name (a NULL one sent empty), group count (0..32, checked before anything is
 * written), that many names.  Decode clears the record. */
QL_API bool_t xdr_credutl_string_credentials_t(XDR *xdrs,
                                               credutl_string_credentials_t *strings);
/* name (NULL sent empty), id, SID.  Decode clears the record. */
QL_API bool_t xdr_credutl_user_sid_t(XDR *xdrs, credutl_user_sid_t *user);
QL_API bool_t xdr_credutl_group_sid_t(XDR *xdrs, credutl_group_sid_t *group);
/* user part, group part, full name, home directory.  Decode clears the record. */
QL_API bool_t xdr_credutl_passwd_sid_t(XDR *xdrs, credutl_passwd_sid_t *passwd);
/* enum kind (0 or 1), domain and host (each at most 255 bytes, into the record's own fields;
 * not in XDR_FREE), then for kind 1 the string credentials. */
QL_API bool_t xdr_credutl_auth_quillon_t(XDR *xdrs, credutl_auth_quillon_t *auth);
/* enum family, which must be 1, then the auth record: decode allocates a cleared one, free
 * releases it after its contents.  A record of family 2 never travels. */
QL_API bool_t xdr_credutl_client_t(XDR *xdrs, credutl_client_t *client);
/* An optional auth record: bool, then the record (allocated on decode when *auth is NULL;
 * freed with its contents, and *auth NULL, on free). */
QL_API bool_t xdr_credutl_auth_quillon_p_t(XDR *xdrs, credutl_auth_quillon_t **auth);

/* unsigned address (the bytes travel in network order), unsigned short port.  Decode clears
 * the 16 bytes and sets AF_INET. */
QL_API bool_t xdr_sockaddr_in(XDR *xdrs, struct sockaddr_in *address);
/* the 16 address bytes as 16 units, unsigned short port; flow information and scope do not
 * travel.  Decode clears the 28 bytes and sets AF_INET6. */
QL_API bool_t xdr_sockaddr_in6(XDR *xdrs, struct sockaddr_in6 *address);
/* enum wire family (1 IPv4, 2 IPv6), then that form; another family fails. */
QL_API bool_t xdr_ks_sockaddr_storage_t(XDR *xdrs, ks_sockaddr_storage_t *address);

/* unsigned 0; decode sets the pointer to NULL. */
QL_API bool_t xdr_stg_area_rpc_ptr_t(XDR *xdrs, stg_area_rpc_ptr_t *area);
/* bool present, then a string of at most `limit` bytes; an absent one decodes to NULL. */
QL_API bool_t xdr_string_pointer(XDR *xdrs, char **text, u_int limit);
/* name (at most KS_XDR_NAME_MAX bytes), unsigned value.  The name is a heap text on decode,
 * freed by XDR_FREE. */
QL_API bool_t xdr_strutl_flag_item_t(XDR *xdrs, strutl_flag_item_t *item);

/*
 * Canonical path names: int length (-1 for NULL), then the bytes as opaque with "/" for "\"
 * (on encode only the bytes that start a character are changed).  xdr_ks_canon_pname_p_t
 * decodes into *text when it is not NULL (which must then hold KS_CANON_PNAME_SIZE bytes),
 * else into a fresh heap text; free releases it and sets NULL.  xdr_ks_canon_pname_c_p_t is
 * the same filter for a constant text.  xdr_ks_canon_pname_t decodes into the caller's array
 * and fails at a length of KS_CANON_PNAME_SIZE or more; freeing does nothing.
 */
QL_API bool_t xdr_ks_canon_pname_p_t(XDR *xdrs, ks_canon_pname_p_t *text);
QL_API bool_t xdr_ks_canon_pname_c_p_t(XDR *xdrs, ks_canon_pname_c_p_t *text);
QL_API bool_t xdr_ks_canon_pname_t(XDR *xdrs, char *text);

/*
 * A cursor travels as a small handle into the serving process's table of cursors (*table of
 * *count slots, slot 0 reserved; made on first use with room for 4, grown, never shrunk).
 * Encode: a cursor with a slot (*handle not 0) stores its value there, or frees the slot when
 * it has become NULL; a new cursor takes the lowest free slot; the handle is sent and *handle
 * becomes 0.  Decode: the handle into *handle and the slot's value into *cursor; 0 gives NULL,
 * a handle outside the table or of a free slot fails.  Free: nothing.
 */
QL_API bool_t xdr_ks_generic_cursor_t(XDR *xdrs, ks_generic_cursor_t *cursor, u_int *handle,
                                      ks_generic_cursor_t **table, u_int *count);

/* strcpy for generated stubs: copies source to target and returns target. */
QL_API char *ez_strcpy8(char *target, const char *source);

/* --- Storage-area streams ---
 *
 * An XDR stream over a growable heap buffer (x_private the position, x_base the start, x_handy
 * the bytes left), to turn a record into a self-contained byte block and back.  Writing grows
 * the buffer by its size, at most 4096 bytes, but at least what a write lacks.  The encoded
 * bytes are the buffer from x_base to the position (xdr_getpos gives their count).
 */
/* direction XDR_ENCODE or XDR_DECODE: a buffer of `size` bytes; XDR_FREE: an empty stream.
 * 0, or 1 after "Operation stg_malloc: ..." when the buffer cannot be had. */
QL_API int xdrstg_create(XDR *xdrs, u_int size, enum xdr_op direction);
/* A decode stream over the caller's bytes, which stay the caller's: destroying it does not
 * free them, and it cannot be written.  0. */
QL_API int xdrstg_create_decode_buf(XDR *xdrs, void *buffer, u_int size);
/* Frees the buffer of a stream of xdrstg_create (start, position and bytes left become NULL
 * and 0); nothing for an XDR_FREE stream or one over a caller's buffer.  xdr_destroy does the
 * same. */
QL_API void xdrstg_destroy(XDR *xdrs);

QL_END_DECLS

#endif
