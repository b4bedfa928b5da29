// A null call over TCP from one client of the RPC library kept open: served by the system's
// dispatch and its non-blocking connection transport, beside the RPC library's own server
// (svctcp_create and svc_run) with the same client.  Each server runs on a thread of its own.
#include <arpa/inet.h>
#include <poll.h>
#include <rpc/rpc.h>

#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ks/ks_svc.h"

namespace {

constexpr uint32_t kProgram = 0x20000f03;
constexpr uint32_t kVersion = 1;

bool_t no_data(XDR *, ...) { return TRUE; }

void null_dispatch(struct svc_req *, SVCXPRT *x) { svc_sendreply(x, no_data, nullptr); }

void ks_null_dispatch(struct svc_req *, SVCXPRT *x) { ks_svc_sendreply(x, no_data, nullptr); }

// The system's server: its port.
uint16_t ks_server() {
  static uint16_t port = [] {
    uint16_t p = 0;
    std::thread([&p] {
      SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
      if (x == nullptr || !ks_svc_register(x, kProgram, kVersion, ks_null_dispatch, 0)) return;
      p = x->xp_port;
      std::vector<pollfd> fds;
      sysutl_fd_set_t *ready = new sysutl_fd_set_t;
      for (;;) {
        fds.clear();
        for (uint32_t i = 0; i < ks_svc_fdset.fd_count; ++i)
          fds.push_back({ks_svc_fdset.fd_array[i], POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) <= 0) continue;
        ready->fd_count = 0;
        for (const pollfd &f : fds)
          if (f.revents) ready->fd_array[ready->fd_count++] = f.fd;
        ks_svc_getreqset(ready);
      }
    }).detach();
    while (p == 0) std::this_thread::yield();
    return p;
  }();
  return port;
}

// The RPC library's own server: its port.
uint16_t library_server() {
  static uint16_t port = [] {
    SVCXPRT *x = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (x == nullptr || !svc_register(x, kProgram, kVersion, null_dispatch, 0)) return uint16_t(0);
    std::thread([] { svc_run(); }).detach();
    return uint16_t(x->xp_port);
  }();
  return port;
}

template <bool Ks>
void BM_NullCall(benchmark::State &state) {
  const uint16_t port = Ks ? ks_server() : library_server();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sock = RPC_ANYSOCK;
  CLIENT *client = port ? clnttcp_create(&a, kProgram, kVersion, &sock, 0, 0) : nullptr;
  if (client == nullptr) {
    state.SkipWithError("no server");
    return;
  }
  const timeval timeout = {5, 0};
  for (auto _ : state) {
    if (clnt_call(client, NULLPROC, no_data, nullptr, no_data, nullptr, timeout) !=
        RPC_SUCCESS) {
      state.SkipWithError("null call failed");
      break;
    }
  }
  clnt_destroy(client);
}
BENCHMARK_TEMPLATE(BM_NullCall, false)->Name("BM_LibrarySvcNullCall");
BENCHMARK_TEMPLATE(BM_NullCall, true)->Name("BM_KsSvcNullCall");

}  // namespace

BENCHMARK_MAIN();
