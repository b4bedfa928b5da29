// Private to lib/ks (and compiled into the tests): the reserved-port binding and the bounded
// connect retry of the RPC clients' owned TCP sockets.  The connect step is a parameter so that
// a test can make the local address "in use" on as many attempts as it likes.
#ifndef KS_NIRPC_PRIV_H
#define KS_NIRPC_PRIV_H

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

}  // namespace ks

#endif
