// The system's RPC clients against a misbehaving server: each fault script of the stand-in,
// over TCP and UDP, gives the client the status a caller has to handle, and the stand-in's
// record shows that the call did arrive.
#include <errno.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/nirpc.h"
#include "nirpc_priv.h"
#include "testbed/standin.h"

namespace {
namespace nirpc_fault_test {

constexpr uint32_t kProg = 0x20000f11;
constexpr uint32_t kVers = 2;
constexpr uint32_t kProc = 1;

xdrproc_t proc_of(bool_t (*filter)(XDR *, u_int *)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(filter));
}

class NirpcFaultTest : public qltest::HostTest {};

TEST_F(NirpcFaultTest, EachFaultGivesTheClientItsStatus) {
  using testbed::Fault;
  using testbed::Transport;
  struct Case {
    Fault fault;
    Transport transport;
    clnt_stat status;
  } cases[] = {
      {Fault::none, Transport::tcp, RPC_SUCCESS},
      {Fault::drop_connection, Transport::tcp, RPC_CANTRECV},
      {Fault::truncated_record, Transport::tcp, RPC_CANTRECV},
      {Fault::wrong_xid, Transport::tcp, RPC_TIMEDOUT},
      {Fault::proc_unavailable, Transport::tcp, RPC_PROCUNAVAIL},
      {Fault::no_answer, Transport::tcp, RPC_TIMEDOUT},
      {Fault::none, Transport::udp, RPC_SUCCESS},
      {Fault::drop_connection, Transport::udp, RPC_TIMEDOUT},
      {Fault::truncated_record, Transport::udp, RPC_CANTDECODERES},
      {Fault::wrong_xid, Transport::udp, RPC_TIMEDOUT},
      {Fault::proc_unavailable, Transport::udp, RPC_PROCUNAVAIL},
      {Fault::no_answer, Transport::udp, RPC_TIMEDOUT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(int(c.fault)) +
                 (c.transport == Transport::tcp ? " tcp" : " udp"));
    testbed::StandIn server(kProg, kVers);
    u_int answer = 0x1234;
    server.answer(kProc, testbed::encode(proc_of(xdr_u_int), &answer));
    server.fault(kProc, c.fault);
    ASSERT_TRUE(server.start());

    int socket = -1;
    CLIENT *client;
    if (c.transport == Transport::tcp) {
      sockaddr_in address = server.tcp_address();
      client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          &socket, 0, 0);
    } else {
      sockaddr_in address = server.udp_address();
      timeval wait{0, 100000};
      client = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          wait, &socket);
    }
    ASSERT_NE(client, nullptr);
    u_int argument = 7, result = 0;
    timeval timeout{0, 400000};
    clnt_stat status = clnt_call(client, kProc, proc_of(xdr_u_int),
                                 reinterpret_cast<char *>(&argument), proc_of(xdr_u_int),
                                 reinterpret_cast<char *>(&result), timeout);
    EXPECT_EQ(status, c.status) << clnt_sperrno(status);
    if (c.status == RPC_SUCCESS) {
      EXPECT_EQ(result, 0x1234u);
    }
    clnt_destroy(client);

    ASSERT_GE(server.request_count(), 1u);
    testbed::Request first = server.requests()[0];
    EXPECT_EQ(first.proc, kProc);
    EXPECT_EQ(first.transport, c.transport);
    u_int sent = 0;
    EXPECT_TRUE(first.decode_args(proc_of(xdr_u_int), &sent));
    EXPECT_EQ(sent, 7u);
  }
}

double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// However the server trickles or withholds its reply, a call ends within its time-out: the
// stand-in's dripped reply would take seconds to arrive whole, and a record that promises 2^31-1
// bytes never ends.  A reply inside a record the server then closes is no reply either.
TEST_F(NirpcFaultTest, TimeOutBoundsTheWholeCall) {
  using testbed::Fault;
  enum Kind { tcp4, tcp6, udp4, adopted };
  struct Case {
    const char *name;
    Fault fault;
    Kind kind;
    clnt_stat status;
  } cases[] = {
      {"dripped over TCP", Fault::drip, tcp4, RPC_TIMEDOUT},
      {"dripped over TCP and IPv6", Fault::drip, tcp6, RPC_TIMEDOUT},
      {"wrong replies dripped over UDP", Fault::drip, udp4, RPC_TIMEDOUT},
      {"dripped to a library client taken over", Fault::drip, adopted, RPC_TIMEDOUT},
      {"endless record", Fault::endless_record, tcp4, RPC_TIMEDOUT},
      {"endless record, then closed", Fault::endless_record_closed, tcp4, RPC_CANTRECV},
      {"endless record over IPv6, then closed", Fault::endless_record_closed, tcp6,
       RPC_CANTRECV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testbed::StandIn server(kProg, kVers);
    u_int answer = 0x1234;
    server.answer(kProc, testbed::encode(proc_of(xdr_u_int), &answer));
    server.fault(kProc, c.fault);
    if (c.kind == tcp6) {
      if (!server.start6()) GTEST_SKIP() << "no IPv6 loopback here";
    } else {
      ASSERT_TRUE(server.start());
    }
    int socket = -1;
    CLIENT *client = nullptr;
    if (c.kind == tcp4) {
      sockaddr_in address = server.tcp_address();
      client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          &socket, 0, 0);
    } else if (c.kind == tcp6) {
      sockaddr_in6 address = server.tcp_address6();
      client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          &socket, 0, 0);
    } else if (c.kind == udp4) {
      sockaddr_in address = server.udp_address();
      client = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          timeval{0, 300000}, &socket);
    } else {
      sockaddr_in address = server.tcp_address();
      netbuf where{sizeof address, sizeof address, &address};
      netconfig *tcp = getnetconfigent("tcp");
      ASSERT_NE(tcp, nullptr);
      client = ks::nirpc_vc_adopt(clnt_tli_create(RPC_ANYFD, tcp, &where, kProg, kVers, 0, 0));
      freenetconfigent(tcp);
    }
    ASSERT_NE(client, nullptr);
    u_int argument = 7, result = 0;
    const timeval second{1, 0};
    const double start = seconds_now();
    const clnt_stat status = clnt_call(client, kProc, proc_of(xdr_u_int),
                                       reinterpret_cast<char *>(&argument), proc_of(xdr_u_int),
                                       reinterpret_cast<char *>(&result), second);
    const double took = seconds_now() - start;
    EXPECT_EQ(status, c.status) << clnt_sperrno(status);
    EXPECT_LT(took, 2.0);
    clnt_destroy(client);
  }
}

// Opaque bytes of any length as one argument.
struct Blob {
  char *data = nullptr;
  u_int size = 0;
};
bool_t xdr_blob(XDR *x, Blob *b) { return xdr_bytes(x, &b->data, &b->size, ~0u); }

// A request far larger than what the sockets hold goes out as room comes: a server that reads
// gets every byte of it and answers, and a peer that never reads holds the call only until its
// time-out.  Both ends' buffers are made small so that the socket fills many times over.
TEST_F(NirpcFaultTest, ARequestLargerThanTheSocketWaitsForRoomWithinTheTimeOut) {
  struct Case {
    const char *name;
    bool reads;
    timeval timeout;
    clnt_stat status;
  } cases[] = {
      {"a server that reads", true, {10, 0}, RPC_SUCCESS},
      {"a peer that never reads", false, {0, 300000}, RPC_TIMEDOUT},
  };
  const int small = 4096;
  std::string bytes(512 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testbed::StandIn server(kProg, kVers);
    u_int answer = 0x1234;
    server.answer(kProc, testbed::encode(proc_of(xdr_u_int), &answer));
    sockaddr_in address{};
    int listener = -1;
    if (c.reads) {
      ASSERT_TRUE(server.start());
      address = server.tcp_address();
    } else {
      // Listening only: the connection is made by the kernel, and nothing ever reads from it.
      listener = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(listener, 0);
      ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
      socklen_t length = sizeof address;
      ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
      ASSERT_EQ(listen(listener, 1), 0);
    }
    int sock = -1;
    CLIENT *client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg,
                                                kVers, &sock, 0, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    Blob argument{bytes.data(), u_int(bytes.size())};
    u_int result = 0;
    const double start = seconds_now();
    const clnt_stat status =
        clnt_call(client, kProc, reinterpret_cast<xdrproc_t>(xdr_blob),
                  reinterpret_cast<char *>(&argument), proc_of(xdr_u_int),
                  reinterpret_cast<char *>(&result), c.timeout);
    const double took = seconds_now() - start;
    EXPECT_EQ(status, c.status) << clnt_sperrno(status);
    clnt_destroy(client);
    if (c.reads) {
      EXPECT_EQ(result, 0x1234u);
      ASSERT_EQ(server.request_count(), 1u);
      Blob sent;
      ASSERT_TRUE(server.requests()[0].decode_args(reinterpret_cast<xdrproc_t>(xdr_blob), &sent));
      EXPECT_TRUE(sent.size == bytes.size() && memcmp(sent.data, bytes.data(), sent.size) == 0)
          << "the server got " << sent.size << " bytes, not the " << bytes.size() << " sent";
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_blob), reinterpret_cast<char *>(&sent));
    } else {
      EXPECT_LT(took, 2.0);
      close(listener);
    }
  }
}

// A reply carrying another call's transaction id is no answer to this one: the client drops it
// and waits on for its own reply, resending only when the retry wait passes in silence and
// giving up only when the call's time-out is spent.  The stale replies arrive at once, so a
// client that resent or gave up on them would show it in the stand-in's record or the status
// whatever the machine's load; the waits that must pass are lower bounds only.
TEST_F(NirpcFaultTest, AReplyToAnotherCallIsDroppedAndTheWaitGoesOn) {
  using testbed::Fault;
  enum Kind { udp4, udp6, tcp4 };
  struct Case {
    const char *name;
    Kind kind;
    Fault fault;
    int fault_calls;     // 0: every call
    timeval retry;       // the UDP client's retry wait
    timeval timeout;     // each call's
    int calls;           // made one after the other on one client
    clnt_stat status;    // of each call
    size_t min_requests, max_requests;  // that reach the stand-in in all
    double min_seconds;  // that the last call takes at least
  } cases[] = {
      // The view contact's waits: three seconds between sends, five in all.
      {"two stale replies before each answer over UDP", udp4, Fault::stale_first, 0, {3, 0},
       {5, 0}, 3, RPC_SUCCESS, 3, 3, 0},
      {"two stale replies before each answer over TCP", tcp4, Fault::stale_first, 0, {3, 0},
       {5, 0}, 3, RPC_SUCCESS, 3, 3, 0},
      {"stale replies alone over UDP", udp4, Fault::drip, 0, {0, 200000}, {0, 700000}, 1,
       RPC_TIMEDOUT, 1, 4, 0.69},
      {"an unanswered datagram is sent again", udp4, Fault::no_answer, 1, {0, 100000}, {5, 0}, 1,
       RPC_SUCCESS, 2, 50, 0.09},
      {"two stale replies before each answer over UDP and IPv6", udp6, Fault::stale_first, 0,
       {3, 0}, {5, 0}, 3, RPC_SUCCESS, 3, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testbed::StandIn server(kProg, kVers);
    u_int answer = 0x1234;
    server.answer(kProc, testbed::encode(proc_of(xdr_u_int), &answer));
    server.fault(kProc, c.fault, c.fault_calls);
    if (c.kind == udp6) {
      if (!server.start6()) {
        std::printf("no IPv6 loopback here: %s skipped\n", c.name);
        continue;
      }
    } else {
      ASSERT_TRUE(server.start());
    }
    int socket = -1;
    CLIENT *client = nullptr;
    if (c.kind == udp4) {
      sockaddr_in address = server.udp_address();
      client = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          c.retry, &socket);
    } else if (c.kind == udp6) {
      sockaddr_in6 address = server.udp_address6();
      client = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          c.retry, &socket);
    } else {
      sockaddr_in address = server.tcp_address();
      client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                          &socket, 0, 0);
    }
    ASSERT_NE(client, nullptr);
    double took = 0;
    for (int i = 0; i < c.calls; ++i) {
      u_int argument = 7, result = 0;
      const double start = seconds_now();
      const clnt_stat status = clnt_call(client, kProc, proc_of(xdr_u_int),
                                         reinterpret_cast<char *>(&argument), proc_of(xdr_u_int),
                                         reinterpret_cast<char *>(&result), c.timeout);
      took = seconds_now() - start;
      EXPECT_EQ(status, c.status) << "call " << i << ": " << clnt_sperrno(status);
      if (c.status == RPC_SUCCESS) {
        EXPECT_EQ(result, 0x1234u) << "call " << i;
      }
    }
    EXPECT_GE(took, c.min_seconds);
    clnt_destroy(client);
    const std::vector<testbed::Request> requests = server.requests();
    EXPECT_GE(requests.size(), c.min_requests);
    EXPECT_LE(requests.size(), c.max_requests);
    // A datagram sent again is the same call: it keeps its transaction id.
    if (c.calls == 1) {
      for (const testbed::Request &r : requests) EXPECT_EQ(r.xid, requests[0].xid);
    }
  }
}

// The client keeps working for a well-behaved server: the ids of successive calls, the time-out
// set on the client, and the controls the system's callers use.
TEST_F(NirpcFaultTest, StreamClientCallsAndControls) {
  testbed::StandIn server(kProg, kVers);
  u_int answer = 0x1234;
  server.answer(kProc, testbed::encode(proc_of(xdr_u_int), &answer));
  ASSERT_TRUE(server.start());
  sockaddr_in address = server.tcp_address();
  int socket = -1;
  CLIENT *client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg,
                                              kVers, &socket, 0, 0);
  ASSERT_NE(client, nullptr);
  int fd = -1;
  ASSERT_TRUE(clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)));
  EXPECT_EQ(fd, socket);
  uint32_t xid = 41;
  ASSERT_TRUE(clnt_control(client, CLSET_XID, reinterpret_cast<char *>(&xid)));
  timeval wait{5, 0};
  ASSERT_TRUE(clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&wait)));
  timeval bad{1, 2000000};
  EXPECT_FALSE(clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&bad)));
  for (int i = 0; i < 2; ++i) {
    u_int argument = 7, result = 0;
    // The time-out set on the client holds, not the call's.
    const timeval short_wait{0, 1000};
    EXPECT_EQ(clnt_call(client, kProc, proc_of(xdr_u_int), reinterpret_cast<char *>(&argument),
                        proc_of(xdr_u_int), reinterpret_cast<char *>(&result), short_wait),
              RPC_SUCCESS);
    EXPECT_EQ(result, 0x1234u);
  }
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].xid, 41u);
  EXPECT_EQ(server.requests()[1].xid, 40u);
  uint32_t vers = 0;
  ASSERT_TRUE(clnt_control(client, CLGET_VERS, reinterpret_cast<char *>(&vers)));
  EXPECT_EQ(vers, kVers);
  sockaddr_in server_address{};
  ASSERT_TRUE(clnt_control(client, CLGET_SERVER_ADDR, reinterpret_cast<char *>(&server_address)));
  EXPECT_EQ(server_address.sin_port, address.sin_port);
  clnt_destroy(client);
}

// The datagram client's controls as the system's callers use them: the ids of successive calls,
// the time-out and retry wait set on the client, the socket and the server's address; and a
// port with no server refuses the call at once rather than at its time-out.
TEST_F(NirpcFaultTest, DatagramClientCallsAndControls) {
  testbed::StandIn server(kProg, kVers);
  u_int answer = 0x1234;
  server.answer(kProc, testbed::encode(proc_of(xdr_u_int), &answer));
  ASSERT_TRUE(server.start());
  sockaddr_in address = server.udp_address();
  int socket = -1;
  CLIENT *client = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg,
                                              kVers, timeval{3, 0}, &socket);
  ASSERT_NE(client, nullptr);
  EXPECT_STREQ(client->cl_netid, "udp");
  int fd = -1;
  ASSERT_TRUE(clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)));
  EXPECT_EQ(fd, socket);
  timeval retry{};
  ASSERT_TRUE(clnt_control(client, CLGET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry)));
  EXPECT_EQ(retry.tv_sec, 3);
  EXPECT_EQ(retry.tv_usec, 0);
  uint32_t xid = 41;
  ASSERT_TRUE(clnt_control(client, CLSET_XID, reinterpret_cast<char *>(&xid)));
  timeval wait{5, 0};
  ASSERT_TRUE(clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&wait)));
  timeval bad{1, 2000000};
  EXPECT_FALSE(clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&bad)));
  EXPECT_FALSE(clnt_control(client, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&bad)));
  for (int i = 0; i < 2; ++i) {
    u_int argument = 7, result = 0;
    // The time-out set on the client holds, not the call's.
    const timeval short_wait{0, 1000};
    EXPECT_EQ(clnt_call(client, kProc, proc_of(xdr_u_int), reinterpret_cast<char *>(&argument),
                        proc_of(xdr_u_int), reinterpret_cast<char *>(&result), short_wait),
              RPC_SUCCESS);
    EXPECT_EQ(result, 0x1234u);
  }
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].xid, 41u);
  EXPECT_EQ(server.requests()[1].xid, 42u);
  ASSERT_TRUE(clnt_control(client, CLGET_XID, reinterpret_cast<char *>(&xid)));
  EXPECT_EQ(xid, 42u);
  sockaddr_in server_address{};
  ASSERT_TRUE(clnt_control(client, CLGET_SERVER_ADDR, reinterpret_cast<char *>(&server_address)));
  EXPECT_EQ(server_address.sin_port, address.sin_port);
  clnt_destroy(client);

  // No server on the port: the network's refusal of the call's own datagram ends it.
  server.stop();
  socket = -1;
  client = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&address), kProg, kVers,
                                      timeval{3, 0}, &socket);
  ASSERT_NE(client, nullptr);
  u_int argument = 7, result = 0;
  const timeval seconds{5, 0};
  EXPECT_EQ(clnt_call(client, kProc, proc_of(xdr_u_int), reinterpret_cast<char *>(&argument),
                      proc_of(xdr_u_int), reinterpret_cast<char *>(&result), seconds),
            RPC_CANTRECV);
  rpc_err error{};
  clnt_geterr(client, &error);
  EXPECT_EQ(error.re_errno, ECONNREFUSED);
  clnt_destroy(client);
}

}  // namespace nirpc_fault_test
}  // namespace
