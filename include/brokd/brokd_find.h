/*
 * Finding servers through the location broker: the broker of the server's host is asked for
 * the ports of a server by its RPC identity, uuid and storage pathname, and answers with the
 * addresses of its host that carry them.
 *
 * Defaults for this header: calls return a tbs status: 0, the broker's reply status unchanged,
 * BROKD_STATUS_CALL_FAILED after "<operation> call failed" with the RPC error when the call
 * fails, BROKD_STATUS_NO_PROCEDURE when no port of the reply fits an address of the broker's
 * host, BROKD_STATUS_NO_SERVER otherwise.  Pointer arguments are non-NULL.
 */
#ifndef BROKD_BROKD_FIND_H
#define BROKD_BROKD_FIND_H

#include <netinet/in.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_reg.h"
#include "ql/export.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

#define BROKD_PROC_FIND_SERVER_V70 3
#define BROKD_PROC_FIND_SERVER 71
/* The one program whose servers a generic-service handle may find. */
#define BROKD_GENERIC_SERVICE_PROGRAM 390520

/* The addresses of a server: 1 or 2 addresses of the broker's host with the server's port (an
 * IPv4 address sits at the start of its slot as a sockaddr_in). */
typedef struct brokd_server_addr {
  uint32_t count;
  struct sockaddr_in6 addr[2];
} brokd_server_addr_t;

/* A connection to a server, the caller's: the addresses found, the socket (-1 for none) and
 * the RPC client (filled); the UDP retry wait in seconds and the TCP flag (read).  The client
 * owns the socket: destroying the client closes it, and the caller closes it no more. */
typedef struct brokd_server_conn {
  brokd_server_addr_t addr;
  int socket;
  CLIENT *client;
  int udp_wait;
  int tcp;
} brokd_server_conn_t;

/* The find reply of both forms: after the header and, for status 0, a value that when not 0
 * ends the reply, the server's uuid, pathname (a heap text of the decode) and its port list,
 * or in the older form (`old_form` set) one IPv4 address.  XDR_FREE releases the pathname. */
typedef struct brokd_find_server_reply {
  brokd_hdr_reply_t hdr;
  int64_t moved;
  tbs_uuid_t uuid;
  char *path;
  brokd_server_port_list_t ports;
  struct sockaddr_in v70;
  int old_form;
} brokd_find_server_reply_t;

QL_API bool_t xdr_brokd_find_server_reply_t(XDR *xdrs, brokd_find_server_reply_t *reply);

/*
 * Finds a server through the broker of `host` and creates its RPC client in *conn (without
 * authentication), trying the addresses found in order.  `path` NULL is the empty text;
 * `kind` names the server in messages.  Returns 0; BROKD_STATUS_NOT_FOUND after message 28
 * when the broker cannot be had; the find status after message 115; the first attempt's
 * status after message 117 when no client could be made (BROKD_STATUS_NO_SERVER for a refused
 * or reset connection).  Failed attempts before a successful one are printed as warnings.
 */
QL_API int brokd_connect_to_server(const char *host, const brokd_rpc_trait_t *trait,
                                   brokd_server_conn_t *conn, const tbs_uuid_t *uuid,
                                   const char *path, const char *kind);

/*
 * Finds a server through the handle's broker: its current procedure for a broker of protocol
 * version 6, the older one (count 1, IPv4) for version 5.  A generic-service handle finds only
 * servers of BROKD_GENERIC_SERVICE_PROGRAM (else an internal error is logged and
 * BROKD_STATUS_NO_SERVER returned).  On success *addr holds the addresses.
 */
QL_API int brokd_find_server(brokd_handle_t *handle, const brokd_rpc_trait_t *trait,
                             const tbs_uuid_t *uuid, const char *path, brokd_server_addr_t *addr);
/* The older procedure alone: the broker host's first IPv4 address with the server's port;
 * BROKD_STATUS_NO_SERVER when the host has no IPv4 address. */
QL_API int brokd_find_server_v70(brokd_handle_t *handle, const brokd_rpc_trait_t *trait,
                                 const tbs_uuid_t *uuid, const char *path,
                                 struct sockaddr_in *addr);

QL_END_DECLS

#endif
