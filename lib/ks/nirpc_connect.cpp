// The reserved-port binding and the bounded connect retry of owned TCP sockets.
#include <errno.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <string.h>
#include <unistd.h>

#include "ks/nirpc.h"
#include "nirpc_priv.h"

namespace ks {

// Binds a socket to a reserved port, or to one the system picks when the process lacks that right,
// and connects it within a limited number of attempts. nirpc_connect_retry binds before each
// attempt and replaces the socket after a failure with EADDRINUSE, so *fd may change. When it
// gives up, *fd is -1 and the error is in rpc_createerr.
int nirpc_bind_reserved(int fd) {
  if (bindresvport_sa(fd, nullptr) == 0) return 0;
  if (errno != EACCES && errno != EPERM) return -1;
  // Without the right to a reserved port the client still works from an ephemeral one.
  struct sockaddr_storage local;
  socklen_t length = sizeof local;
  memset(&local, 0, sizeof local);
  if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &length) != 0) return -1;
  if (local.ss_family == AF_INET) {
    reinterpret_cast<struct sockaddr_in *>(&local)->sin_port = 0;
    length = sizeof(struct sockaddr_in);
  } else if (local.ss_family == AF_INET6) {
    reinterpret_cast<struct sockaddr_in6 *>(&local)->sin6_port = 0;
    length = sizeof(struct sockaddr_in6);
  } else {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return bind(fd, reinterpret_cast<struct sockaddr *>(&local), length);
}

int nirpc_connect_retry(int *fd, int family, int type, int protocol,
                        const struct sockaddr *address, socklen_t length,
                        nirpc_connect_fn connect_fn) {
  for (int attempt = 1;; ++attempt) {
    (void)nirpc_bind_reserved(*fd);
    if (connect_fn(*fd, address, length) == 0) return 0;
    // Kept because close may change errno.
    int error = errno;
    close(*fd);
    *fd = -1;
    // Only an address in use is worth another try, since a new socket can bind to another port.
    // Attempts count from 1, so the limit is the exact number of connects.
    if (error != EADDRINUSE || attempt == KS_RPC_CONNECT_ATTEMPTS) {
      rpc_createerr.cf_stat = RPC_SYSTEMERROR;
      rpc_createerr.cf_error.re_errno = error;
      errno = error;
      return -1;
    }
    *fd = socket(family, type, protocol);
    if (*fd < 0) {
      rpc_createerr.cf_stat = RPC_SYSTEMERROR;
      rpc_createerr.cf_error.re_errno = errno;
      *fd = -1;
      return -1;
    }
  }
}

}  // namespace ks
