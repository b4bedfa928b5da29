// Test support of the server dispatch: a server loop on the test's thread over ks_svc_fdset,
// clients of the RPC library on a thread of their own, and a child process for every case (the
// dispatch's state is process-wide, and no serving thread may run in a process that forks).
#ifndef QL_TESTS_KS_KS_SVC_SUPPORT_H
#define QL_TESTS_KS_KS_SVC_SUPPORT_H

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/ks_svc.h"

namespace kssvc {

constexpr rpcprog_t kProg = 0x2000F00D;
constexpr int kSkip = 77;  // a child's status: the case cannot run here

// Runs body in a child process; its status must be 0 (kSkip skips the case).
inline void in_child(const std::function<int()> &body) {
  qltest::ChildResult r = qltest::run_child(body);
  ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out << r.err;
  if (r.status == kSkip) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// One turn of the server: waits at most ms for a socket of ks_svc_fdset and dispatches.
inline void serve_once(int ms) {
  std::vector<pollfd> fds;
  for (uint32_t i = 0; i < ks_svc_fdset.fd_count; ++i)
    fds.push_back({ks_svc_fdset.fd_array[i], POLLIN, 0});
  if (poll(fds.data(), fds.size(), ms) <= 0) return;
  static sysutl_fd_set_t ready;
  ready.fd_count = 0;
  for (const pollfd &p : fds)
    if (p.revents) ready.fd_array[ready.fd_count++] = p.fd;
  ks_svc_getreqset(&ready);
}

// Serves until done() holds, or at most `limit`; false when the limit was reached.
inline bool serve_until(const std::function<bool()> &done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    serve_once(20);
  }
  return true;
}

// Runs client() on a thread of its own while this thread serves; client()'s result.
inline int with_client(const std::function<int()> &client) {
  std::atomic<bool> done{false};
  int result = -1;
  std::thread t([&] {
    result = client();
    done = true;
  });
  serve_until([&] { return done.load(); }, std::chrono::seconds(60));
  t.join();
  return result;
}

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A TCP client of the RPC library for kProg, version `vers`, at the loopback port.
inline CLIENT *tcp_client(uint16_t port, rpcvers_t vers = 1) {
  sockaddr_in a = loopback(port);
  int sock = RPC_ANYSOCK;
  return clnttcp_create(&a, kProg, vers, &sock, 0, 0);
}

inline const timeval kWait = {25, 0};

// An XDR filter of any declared form as the library's filter type.
template <class F>
xdrproc_t xp(F *filter) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(filter));
}

}  // namespace kssvc

#endif
