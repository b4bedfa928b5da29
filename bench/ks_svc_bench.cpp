// A null call over TCP from one client of the RPC library kept open: served by the system's
// dispatch and its non-blocking connection transport, beside the RPC library's own server
// (svctcp_create and svc_run) with the same client.  Each server runs on a thread of its own.
#include <arpa/inet.h>
#include <poll.h>
#include <rpc/rpc.h>

#include <unistd.h>

#include <atomic>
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

// A server on a thread of its own, stopped and joined before the program ends: its transports
// are destroyed on the thread that serves them, so nothing of it is left running at exit.
class Server {
 public:
  ~Server() { stop(); }

  // Starts the thread with `body`, which serves until the stop pipe is readable.
  template <typename Body>
  void start(Body body) {
    if (pipe(stop_) != 0) return;
    thread_ = std::thread(body, stop_[0]);
  }

  void stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    if (write(stop_[1], &byte, 1) != 1) return;
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }

  std::atomic<uint16_t> port{0};
  std::atomic<bool> failed{false};

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

Server ks_server_state;
Server library_server_state;

// Waits until the server has a port (0 when it could not start).
uint16_t wait_port(Server &server) {
  while (server.port == 0 && !server.failed) std::this_thread::yield();
  return server.port;
}

// Serves until the stop pipe is readable, then until every client connection has gone (the
// clients are destroyed by then), so that only the listener is left to destroy.  `watch` fills
// the poll set of the server's sockets, `dispatch` serves those found ready, `connections`
// counts the connections left.
template <typename Watch, typename Dispatch, typename Connections>
void serve(int stop, Watch watch, Dispatch dispatch, Connections connections) {
  std::vector<pollfd> fds;
  bool stopping = false;
  for (int idle = 0; !stopping || (connections() > 0 && idle < 50);) {
    watch(fds);
    fds.push_back({stop, POLLIN, 0});
    if (poll(fds.data(), fds.size(), stopping ? 100 : -1) <= 0) {
      idle += stopping;
      continue;
    }
    if (fds.back().revents) stopping = true;
    fds.pop_back();
    dispatch(fds);
  }
}

// The system's server: its port.
uint16_t ks_server() {
  static const uint16_t port = [] {
    ks_server_state.start([](int stop) {
      SVCXPRT *listener = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
      if (listener == nullptr || !ks_svc_register(listener, kProgram, kVersion, ks_null_dispatch, 0)) {
        ks_server_state.failed = true;
        return;
      }
      ks_server_state.port = listener->xp_port;
      sysutl_fd_set_t ready{};
      serve(
          stop,
          [](std::vector<pollfd> &fds) {
            fds.clear();
            for (uint32_t i = 0; i < ks_svc_fdset.fd_count; ++i)
              fds.push_back({ks_svc_fdset.fd_array[i], POLLIN, 0});
          },
          [&ready](std::vector<pollfd> &fds) {
            ready.fd_count = 0;
            for (const pollfd &f : fds)
              if (f.revents) ready.fd_array[ready.fd_count++] = f.fd;
            if (ready.fd_count > 0) ks_svc_getreqset(&ready);
          },
          [] { return int(ks_svc_fdset.fd_count) - 1; });
      ks_svc_unregister(kProgram, kVersion);
      SVC_DESTROY(listener);
    });
    return wait_port(ks_server_state);
  }();
  return port;
}

// The RPC library's own server: its port.  Served with the library's poll-based request
// dispatch, which is what svc_run does, with a stop pipe beside.
uint16_t library_server() {
  static const uint16_t port = [] {
    library_server_state.start([](int stop) {
      SVCXPRT *listener = svctcp_create(RPC_ANYSOCK, 0, 0);
      if (listener == nullptr || !svc_register(listener, kProgram, kVersion, null_dispatch, 0)) {
        library_server_state.failed = true;
        return;
      }
      library_server_state.port = listener->xp_port;
      serve(
          stop,
          [](std::vector<pollfd> &fds) { fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd); },
          [](std::vector<pollfd> &fds) {
            // The library walks the set until it has seen this many ready entries: exactly those.
            int ready = 0;
            for (const pollfd &f : fds) ready += f.revents != 0;
            if (ready > 0) svc_getreq_poll(fds.data(), ready);
          },
          [] {
            int live = 0;
            for (int i = 0; i < svc_max_pollfd; ++i) live += svc_pollfd[i].fd >= 0;
            return live - 1;
          });
      svc_unregister(kProgram, kVersion);
      SVC_DESTROY(listener);
    });
    return wait_port(library_server_state);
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

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ks_server_state.stop();
  library_server_state.stop();
  return 0;
}
