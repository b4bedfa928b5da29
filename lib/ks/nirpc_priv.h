// Private to lib/ks (and compiled into the tests): the reserved-port binding and the bounded
// connect retry of the RPC clients' owned TCP sockets, and the system's own stream and datagram
// clients.  The connect step is a parameter so that
// a test can make the local address "in use" on as many attempts as it likes.
#ifndef KS_NIRPC_PRIV_H
#define KS_NIRPC_PRIV_H

#include <rpc/rpc.h>
#include <sys/socket.h>

namespace ks {

using nirpc_connect_fn = int (*)(int fd, const struct sockaddr *address, socklen_t length);

// Binds fd to a reserved local port of its family; where a reserved port is refused (not
// root: EACCES) to an ephemeral one.  0, or -1 with errno.
int nirpc_bind_reserved(int fd);

// Binds *fd to a reserved port and connects it to address.  While the connect fails because
// the local address is in use, the socket is closed and a new one of (family, type, protocol)
// is made, bound and connected again, at most KS_RPC_CONNECT_ATTEMPTS attempts in all.  0 when
// connected (*fd is the connected socket); otherwise -1 with RPC_SYSTEMERROR and the error in
// the creation-error record, the socket closed and *fd -1.
int nirpc_connect_retry(int *fd, int family, int type, int protocol,
                        const struct sockaddr *address, socklen_t length,
                        nirpc_connect_fn connect_fn);

// A stream client of program/version over the TCP socket fd (connected here when it is not),
// whose time-out bounds each call as a whole: the call fails with RPC_TIMEDOUT once it is spent,
// however the peer trickles its bytes, and a reply whose record does not end fails as the read
// that stopped it (what its results decoded is freed).  The client leaves fd open unless told
// CLSET_FD_CLOSE; netid and device name the transport.  NULL with the creation-error record set
// on failure.
CLIENT *nirpc_vc_create(int fd, const struct sockaddr *address, socklen_t length, rpcprog_t program,
                        rpcvers_t version, u_int send_size, u_int receive_size, const char *netid,
                        const char *device);

// A stream client made by the RPC library replaced by one of nirpc_vc_create over the same
// socket, which it then owns; any other client is returned as it is.
CLIENT *nirpc_vc_adopt(CLIENT *client);

// A datagram client of program/version over the UDP socket fd, to the server at address.  A
// call is sent again each time the retry wait (CLSET_RETRY_TIMEOUT, 15 seconds until set) passes
// without its reply, and fails with RPC_TIMEDOUT once its time-out (CLSET_TIMEOUT's, else the
// call's own) is spent; a datagram that answers another call is dropped and the wait goes on.
// An error the network reports for the call's own datagram (no server on the port) fails it
// with RPC_CANTRECV at once.  The client leaves fd open unless told CLSET_FD_CLOSE; netid and
// device name the transport.  NULL with the creation-error record set on failure (RPC_TLIERROR
// when fd is no datagram socket).
CLIENT *nirpc_dg_create(int fd, const struct sockaddr *address, socklen_t length,
                        rpcprog_t program, rpcvers_t version, u_int send_size, u_int receive_size,
                        const char *netid, const char *device);

// A datagram client made by the RPC library replaced by one of nirpc_dg_create over the same
// socket and with the same retry wait, which it then owns; any other client is returned as it
// is.
CLIENT *nirpc_dg_adopt(CLIENT *client);

}  // namespace ks

#endif
