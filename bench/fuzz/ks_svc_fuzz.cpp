// libFuzzer target of the server side's input: an arbitrary byte stream arrives on a connection
// of the system's connection transport, whose receive cuts it into records and decodes the
// calls, and whose dispatch takes every call through the authentication switch (no flavour,
// AUTH_UNIX, AUTH_SHORT, the NT flavour, an added flavour and unknown ones) to a handler that
// decodes its arguments.  Nothing may read outside the input or leak, and the connection ends
// when the stream does (for example: ks_svc_fuzz -max_total_time=60).
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/ks_svc.h"

namespace {

constexpr rpcprog_t kProgram = 0x20000f04;

enum auth_stat added(struct svc_req *, struct rpc_msg *message) {
  return message->rm_call.cb_cred.oa_length % 2 ? AUTH_BADCRED : AUTH_OK;
}

void handler(struct svc_req *request, SVCXPRT *x) {
  char *text = nullptr;
  if (!svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text)) {
    ks_svcerr_decode(x);
    return;
  }
  if (request->rq_proc % 3 == 1) {
    u_int n = 7;
    if (ks_svc_sendreply_start(x, reinterpret_cast<xdrproc_t>(xdr_u_int), &n))
      ks_svc_sendreply_finish(x, reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text);
  } else {
    ks_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text);
  }
  svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_wrapstring), &text);
}

void drain(int fd) {
  char buf[65536];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ks_svc_register(nullptr, kProgram, 1, handler, 0);
  ks_svc_auth_reg(300, added);
  int limit = 1 << 20;
  ks_rpc_control(KS_RPC_SET_MAXREC, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int big = 1 << 21;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  SVCXPRT *x = ks_svc_fd_create(fds[0], 0, 0);
  if (x == nullptr) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(fds[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += size_t(n);
  }
  shutdown(fds[1], SHUT_WR);
  static sysutl_fd_set_t ready;
  // Every pass serves what has arrived; the end of the stream destroys the transport.
  for (int pass = 0; pass < 64 && ks_svc_fdset.fd_count > 0; ++pass) {
    ready.fd_count = 1;
    ready.fd_array[0] = fds[0];
    ks_svc_getreqset(&ready);
    drain(fds[1]);
  }
  if (ks_svc_fdset.fd_count > 0) abort();  // the stream ended, so must the connection
  close(fds[1]);
  return 0;
}
