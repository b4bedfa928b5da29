// A null call over TCP against one stand-in: through a client of the kernel services'
// socket-address creation beside the RPC library's own clnttcp_create, each created, called and
// destroyed per iteration, and the call alone on a client kept open.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include "ks/nirpc.h"
#include "testbed/standin.h"

namespace {

constexpr uint32_t kProgram = 0x20000f02;
constexpr uint32_t kVersion = 1;

// Stands in for the XDR routine of both arguments and results: it moves no bytes and reports
// success, so null_call can pass null data pointers.
bool_t no_data(XDR *, ...) { return TRUE; }

testbed::StandIn &standin() {
  // Allocated once and not deleted, so it keeps answering for every benchmark until the process
  // ends.
  static testbed::StandIn *server = [] {
    auto *s = new testbed::StandIn(kProgram, kVersion);
    s->start();
    return s;
  }();
  return *server;
}

bool null_call(CLIENT *client) {
  timeval timeout = {5, 0};
  return clnt_call(client, NULLPROC, no_data, nullptr, no_data, nullptr, timeout) == RPC_SUCCESS;
}

template <bool Ks>
CLIENT *make_client() {
  sockaddr_in address = standin().tcp_address();
  // RPC_ANYSOCK makes the library open and connect its own socket, which clnt_destroy then closes.
  int sock = RPC_ANYSOCK;
  if constexpr (Ks)
    return ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProgram, kVersion,
                                      &sock, 0, 0);
  else
    return clnttcp_create(&address, kProgram, kVersion, &sock, 0, 0);
}

template <bool Ks>
void BM_CreateCallDestroy(benchmark::State &state) {
  for (auto _ : state) {
    CLIENT *client = make_client<Ks>();
    // The null test comes first because clnt_call would dereference the client.
    if (client == nullptr || !null_call(client)) {
      state.SkipWithError("null call failed");
      if (client != nullptr) clnt_destroy(client);
      break;
    }
    clnt_destroy(client);
    standin().clear_requests();
  }
}
BENCHMARK_TEMPLATE(BM_CreateCallDestroy, false)->Name("BM_BareClnttcpCreateNullCall");
BENCHMARK_TEMPLATE(BM_CreateCallDestroy, true)->Name("BM_KsClnttcpSockaddrNullCall");

template <bool Ks>
void BM_CallOnly(benchmark::State &state) {
  CLIENT *client = make_client<Ks>();
  if (client == nullptr) {
    state.SkipWithError("no client");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    if (!null_call(client)) {
      state.SkipWithError("null call failed");
      break;
    }
    // Clears on calls 1024, 2048 and so on, which spreads the cost thinly over the timed calls;
    // the create benchmark clears after each one.
    if (++n % 1024 == 0) standin().clear_requests();
  }
  clnt_destroy(client);
}
BENCHMARK_TEMPLATE(BM_CallOnly, false)->Name("BM_BareClnttcpNullCallOnly");
BENCHMARK_TEMPLATE(BM_CallOnly, true)->Name("BM_KsClnttcpSockaddrNullCallOnly");

}  // namespace

BENCHMARK_MAIN();
