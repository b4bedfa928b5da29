// The system's RPC clients against a misbehaving server: each fault script of the stand-in,
// over TCP and UDP, gives the client the status a caller has to handle, and the stand-in's
// record shows that the call did arrive.
#include <rpc/rpc.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/nirpc.h"
#include "testbed/standin.h"

namespace {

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

}  // namespace
