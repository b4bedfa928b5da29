/*
 * Server registration and status reports to the location broker: a server started by the
 * broker registers where it listens, reports idle and busy, announces an alternate uuid and
 * passes scheduler information; an administrator switches the broker's automatic restart of a
 * server.  Also the RPC identity of a service and the port list on the wire.
 *
 * Defaults for this header: calls return a tbs status: 0, the broker's reply status unchanged,
 * BROKD_STATUS_CALL_FAILED after "<operation> call failed" with the RPC error when a call
 * fails, or the status of getting a handle.  A NULL handle means a UDP handle of this host's
 * broker (nobody identity, 25 seconds) for the one call.  Pointer arguments are non-NULL
 * unless a call says otherwise.
 */
#ifndef BROKD_BROKD_REG_H
#define BROKD_BROKD_REG_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_sock.h"
#include "ql/export.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

#define BROKD_PROC_REGISTER_SERVER 2
#define BROKD_PROC_SERVER_IDLE 4
#define BROKD_PROC_SERVER_BUSY 5
#define BROKD_PROC_SCHED_INFO 11
#define BROKD_PROC_ALTERNATE_UUID 19
#define BROKD_PROC_TOGGLE_RESTART 67

/* The identity of an RPC service: program, version, protocol (BROKD_PROTO_*). */
typedef struct brokd_rpc_trait {
  uint32_t program;
  uint32_t version;
  int protocol;
} brokd_rpc_trait_t;

/* A pair of scheduler values that the library passes through. */
typedef struct brokd_sched_info_pair {
  int32_t value;
  uint32_t count;
} brokd_sched_info_pair_t;

/* The longest server name of brokd_toggle_server_restart. */
#define BROKD_SERVER_NAME_MAX 64

/* Wire filters: the identity; one port (family 1 IPv4, 2 IPv6; another family fails), the
 * port unsigned; a port list (count, then at most two ports; unused slots zeroed on decode). */
QL_API bool_t xdr_brokd_rpc_trait_t(XDR *xdrs, brokd_rpc_trait_t *trait);
QL_API bool_t xdr_brokd_server_port_t(XDR *xdrs, brokd_server_port_t *port);
QL_API bool_t xdr_brokd_server_port_list_t(XDR *xdrs, brokd_server_port_list_t *list);

/*
 * Registers the caller's server: identity, uuid, storage path and the ports of `sockets`
 * (`count` of them, sent in host byte order) with the caller's process id.
 * BROKD_STATUS_NO_SERVER, before anything is sent, for more than 2 sockets or a family other
 * than IPv4 or IPv6.
 */
QL_API int brokd_register_server(brokd_handle_t *handle, const brokd_rpc_trait_t *trait,
                                 const tbs_uuid_t *uuid, const char *path,
                                 const brokd_socket_desc_t *sockets, int count);
QL_API int brokd_server_idle(brokd_handle_t *handle, int32_t value);
QL_API int brokd_server_busy(brokd_handle_t *handle, const tbs_uuid_t *uuid);
QL_API int brokd_server_alternate_uuid(brokd_handle_t *handle, const tbs_uuid_t *uuid);
QL_API int brokd_sched_info(brokd_handle_t *handle, const tbs_uuid_t *uuid,
                            const brokd_sched_info_pair_t *pair);

/*
 * Switches the automatic restart of server `name` by this host's broker.  The call carries the
 * caller's own identity, so the broker can check it too.  Returns the broker's answer, the
 * reply's status when that is not 0, BROKD_STATUS_NO_SERVER after message 116 for a caller
 * that is not privileged, or for an RPC failure BROKD_STATUS_CALL_FAILED (time-out),
 * BROKD_STATUS_NO_PROCEDURE (procedure unavailable) or BROKD_STATUS_NO_SERVER, printing
 * nothing.
 */
QL_API int brokd_toggle_server_restart(int action, const char *name);

QL_END_DECLS

#endif
