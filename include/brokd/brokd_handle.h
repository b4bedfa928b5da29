/*
 * Location broker client handles: a host name becomes a handle that holds a cached, already
 * contacted RPC client of that host's broker (program 390512, version 3), and handles are
 * given back to a small cache of idle connections.  Also the header records that start every
 * request and reply of the broker's procedures, and the contact handshake.
 *
 * Defaults for this header: calls return a tbs status (0 or BROKD_STATUS_*, or a status the
 * broker answered); a host of NULL or "" is this host; pointer arguments are non-NULL unless a
 * call says otherwise.  Threads: the cache changes inside the fault manager's inhibit bracket;
 * resolving and contacting run outside it.
 */
#ifndef BROKD_BROKD_HANDLE_H
#define BROKD_BROKD_HANDLE_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"

QL_BEGIN_DECLS

#define BROKD_PROGRAM 390512
#define BROKD_VERSION 3
#define BROKD_PROC_CONTACT 1
/* The client's protocol version, and the oldest broker version it accepts. */
#define BROKD_PROTOCOL_VERSION 6
#define BROKD_PROTOCOL_VERSION_OLD 5

#define BROKD_STATUS_TRY_AGAIN 1031   /* the resolver asks to try again */
#define BROKD_DEFAULT_TIMEOUT 25      /* seconds, where a get takes no time-out */
#define BROKD_DEFAULT_PORT 371

/* A broker's addresses: at most one IPv4 (stored as a sockaddr_in at the start of its slot)
 * and one IPv6 address, in the resolver's order, with the broker port. */
typedef struct brokd_addr {
  uint32_t count;
  struct sockaddr_in6 addr[2];
} brokd_addr_t;

/* The cached per-host connection, owned by the cache. */
typedef struct brokd_conn brokd_conn_t;

/* One handle per successful get, owned by the caller until brokd_free_handle. */
typedef struct brokd_handle {
  brokd_conn_t *conn;
  int32_t timeout_sec;
  int32_t timeout_usec; /* always 0 */
} brokd_handle_t;

/* --- Wire records --- */

typedef struct brokd_hdr_req {
  int64_t client_id; /* goes out as one XDR int */
  uint32_t xid;
} brokd_hdr_req_t;

typedef struct brokd_hdr_reply {
  uint32_t xid;
  int32_t status;
} brokd_hdr_reply_t;

typedef struct brokd_contact_req {
  brokd_hdr_req_t hdr;
  uint32_t version;
} brokd_contact_req_t;

typedef struct brokd_contact_reply {
  brokd_hdr_reply_t hdr;
  uint32_t version;
} brokd_contact_reply_t;

typedef brokd_hdr_req_t brokd_null_req_t;
typedef brokd_hdr_reply_t brokd_null_reply_t;

QL_API bool_t xdr_brokd_hdr_req_t(XDR *xdrs, brokd_hdr_req_t *req);
QL_API bool_t xdr_brokd_hdr_reply_t(XDR *xdrs, brokd_hdr_reply_t *reply);
QL_API bool_t xdr_brokd_contact_req_t(XDR *xdrs, brokd_contact_req_t *req);
QL_API bool_t xdr_brokd_contact_reply_t(XDR *xdrs, brokd_contact_reply_t *reply);
QL_API bool_t xdr_brokd_null_req_t(XDR *xdrs, brokd_null_req_t *req);
QL_API bool_t xdr_brokd_null_reply_t(XDR *xdrs, brokd_null_reply_t *reply);

/* --- Getting and giving back handles --- */

/*
 * Gets a handle of the broker of `host` over `protocol` (1 UDP, 2 TCP): the cached connection
 * of (host without regard to case, protocol, credentials) when there is one, contacted again
 * when its last contact is 5 seconds old or more (and rebuilt once when that fails), else a
 * new one.  `own_creds` authenticates with the caller's identities (else as nobody);
 * `quiet` suppresses every message; `generic` with `program` makes a handle for finding that
 * program's servers.  On success *handle is the new handle; on failure NULL.
 * Returns 0, BROKD_STATUS_NOT_FOUND (unknown host), BROKD_STATUS_TRY_AGAIN,
 * BROKD_STATUS_NO_SERVER (socket, client or authentication failure),
 * BROKD_STATUS_CALL_FAILED (the broker cannot be contacted, or this host has no broker),
 * BROKD_STATUS_NO_PROCEDURE (a broker version other than 5 or 6), or the contact's status.
 */
QL_API int brokd_get_handle_common(const char *host, int protocol, int own_creds,
                                   brokd_handle_t **handle, int timeout_sec, int quiet,
                                   int generic, uint32_t program);
/* The forms of brokd_get_handle_common (25-second time-out unless given). */
QL_API int brokd_get_handle(const char *host, brokd_handle_t **handle);
QL_API int brokd_get_handle_prim(const char *host, int own_creds, brokd_handle_t **handle);
QL_API int brokd_get_handle_proto(const char *host, int protocol, brokd_handle_t **handle);
QL_API int brokd_get_handle_prim_proto(const char *host, int protocol, int own_creds, int quiet,
                                       brokd_handle_t **handle);
QL_API int brokd_get_generic_service_handle(const char *host, int protocol, uint32_t program,
                                            brokd_handle_t **handle);
QL_API int brokd_get_handle_udp(const char *host, int own_creds, brokd_handle_t **handle,
                                int timeout_sec, int quiet);

/* Gives a handle back (NULL: nothing); its connection stays cached while idle (at most 5, at
 * most 2 of them with an open client), closed 61 seconds later by a timer of the event loop. */
QL_API void brokd_free_handle(brokd_handle_t *handle);
/* Closes every idle connection released more than 60 seconds ago. */
QL_API void brokd_free_cached_handles(void);

/* --- What a handle holds --- */

/* The connection's RPC client (NULL while it has none). */
QL_API CLIENT *brokd_get_rpc_clnt(const brokd_handle_t *handle);
/* Copies the connection's addresses. */
QL_API void brokd_get_addr(const brokd_handle_t *handle, brokd_addr_t *addr);
/* The broker's protocol version, 5 or 6. */
QL_API int brokd_get_server_protocol_version(const brokd_handle_t *handle);
/* The broker port in network order ("brokd", then "quillon" of udp in the services database,
 * else 371), looked up once per process; `host` is not used.  Returns 0. */
QL_API int brokd_get_port(const char *host, uint16_t *port);
/* The request header of the next call through the handle (the transaction id advances). */
QL_API void brokd_next_hdr_req(const brokd_handle_t *handle, brokd_hdr_req_t *hdr);
/* 1 for a handle made by brokd_get_generic_service_handle, else 0. */
QL_API int brokd_handle_is_generic(const brokd_handle_t *handle);
/* The handle's call time-out. */
QL_API struct timeval brokd_handle_timeout(const brokd_handle_t *handle);

/* --- Build stamp --- */

/* Prints the library's name, version and build time. */
QL_API void brokerclient_print_verid(void);
/* The same line into buffer (`size` bytes). */
QL_API int brokerclient_sprint_verid(char *buffer, size_t size);

QL_END_DECLS

#endif
