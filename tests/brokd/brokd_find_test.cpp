// Finding servers through a stand-in broker of one simulated host (hostA, 127.0.1.1), in both
// reply forms.  The broker is started inside each child, which holds the handle cache.
#include "brokd/brokd_find.h"

#include <arpa/inet.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd.h"
#include "brokd/brokd_sock.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"

namespace {

// Gives each test a simulated host and a child process with its own broker. A test body gets that
// broker, sets its answers, makes the client calls and returns 0 for success.
class BrokdFind : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().write_file("etc/hosts",
                      "127.0.1.1 hostA\n127.0.1.2 hostB\n127.0.1.1 hostDual\n::1 hostDual\n");
    // Writing a file creates the directory var/config below C:\P, which the child names as the
    // product home.
    host().write_file("drive_c/P/var/config/.keep", "");
  }
  // The order matters: the product home is set first, and the port can be published only once the
  // broker has started. The broker lives until the body returns, and the body's result becomes the
  // child's exit status.
  qltest::ChildResult child(const std::function<int(testbed::Brokd &)> &body) {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      auto broker = std::make_unique<testbed::Brokd>();
      CHILD_CHECK(broker->start("127.0.1.1"));
      CHILD_CHECK(testbed::publish_brokd(host().path(), broker->port()));
      return body(*broker);
    });
  }
};

// Each field has its own value, so the text in the ConnectToServer message,
// 00000001.00020003.0405.06:07:08:09:0a:0b, would show any swapped or misread part.
const tbs_uuid_t kUuid = {1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
// Program 390521 is not the generic 390520, which lets the generic handle test use this trait as
// the one to refuse.
const brokd_rpc_trait_t kTrait = {390521, 1, BROKD_PROTO_UDP};

TEST_F(BrokdFind, MatchesPortsToTheBrokersAddresses) {
  using Ports = std::vector<std::pair<uint32_t, uint32_t>>;
  // A version 6 broker answers procedure 71 with a list of family and port pairs, a version 5
  // broker answers procedure 3 with a single port. In the first case {2, 900} has no IPv6 address
  // to go with and is passed over, so {1, 1234} gives port 1234.
  struct Case {
    const char *name;
    uint32_t version;
    int32_t reply_status;
    Ports ports;
    int status;
    uint16_t port;  // of the one address found
    uint32_t proc;
  } cases[] = {
      {"IPv4 port after an IPv6 one", 6, 0, Ports{{2, 900}, {1, 1234}}, 0, 1234, 71},
      {"no common family", 6, 0, Ports{{2, 900}}, BROKD_STATUS_NO_PROCEDURE, 0, 71},
      {"broker's status", 6, 1020, Ports{}, 1020, 0, 71},
      {"older broker", 5, 0, Ports{}, 0, 4321, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&](testbed::Brokd &b) {
      b.set_contact(c.version);
      // The last value, 4321, is the port for the older reply form. It differs from the listed
      // ports, so the result tells which form was read.
      b.set_find({c.reply_status, c.ports, 4321});
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
      brokd_server_addr_t addr{};
      const int status = brokd_find_server(h, &kTrait, &kUuid, "/vobs/x", &addr);
      // Released before the checks, because a failing check leaves the body at once.
      brokd_free_handle(h);
      CHILD_CHECK_EQ(status, c.status);
      // Checked ahead of the early return, so a find that failed must also have sent exactly one
      // request by the expected procedure.
      CHILD_CHECK_EQ(b.requests_of(c.proc).size(), 1);
      if (status != 0) return 0;
      // The result slots are IPv6 sized, and an IPv4 address is stored in one as a sockaddr_in, so
      // it is read through a cast.
      const auto *v4 = reinterpret_cast<const sockaddr_in *>(&addr.addr[0]);
      CHILD_CHECK_EQ(addr.count, 1);
      CHILD_CHECK_EQ(v4->sin_family, AF_INET);
      CHILD_CHECK_EQ(ntohl(v4->sin_addr.s_addr), 0x7f000101);
      CHILD_CHECK_EQ(ntohs(v4->sin_port), c.port);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// hostDual's broker has an IPv4 and an IPv6 address (the resolver lists IPv4 first).
TEST_F(BrokdFind, DualStackHost) {
  using Ports = std::vector<std::pair<uint32_t, uint32_t>>;
  // The order of results follows the host's addresses, not the reply. With {2, 900} listed before
  // {1, 901}, the first result is still IPv4 with port 901 and the second IPv6 with port 900.
  struct Case {
    const char *name;
    Ports ports;
    int status;
    std::vector<int> families;  // of the addresses found, in order
  } cases[] = {
      {"both families", Ports{{2, 900}, {1, 901}}, 0, {AF_INET, AF_INET6}},
      {"IPv6 only", Ports{{2, 900}}, 0, {AF_INET6}},
      {"no port", Ports{}, BROKD_STATUS_NO_PROCEDURE, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&](testbed::Brokd &b) {
      b.set_find({0, c.ports, 0});
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostDual", &h), 0);
      brokd_addr_t host;
      // Taken while the handle is still held. Both addresses must be known in every case, so that
      // a missing result can be put down to the ports alone.
      brokd_get_addr(h, &host);
      brokd_server_addr_t addr{};
      const int status = brokd_find_server(h, &kTrait, &kUuid, "/vobs/x", &addr);
      brokd_free_handle(h);
      CHILD_CHECK_EQ(host.count, 2);
      CHILD_CHECK_EQ(status, c.status);
      if (status != 0) return 0;
      CHILD_CHECK_EQ(addr.count, c.families.size());
      // The family is compared before the port, since it decides which structure the slot is read
      // as.
      for (uint32_t i = 0; i < addr.count; ++i) {
        const auto *a = reinterpret_cast<const sockaddr *>(&addr.addr[i]);
        CHILD_CHECK_EQ(a->sa_family, c.families[i]);
        const uint16_t want = c.families[i] == AF_INET ? 901 : 900;
        const uint16_t got = a->sa_family == AF_INET
                                 ? reinterpret_cast<const sockaddr_in *>(a)->sin_port
                                 : addr.addr[i].sin6_port;
        CHILD_CHECK_EQ(ntohs(got), want);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(BrokdFind, GenericHandleFindsOnlyItsProgram) {
  const auto r = child([&](testbed::Brokd &b) {
    b.set_find({0, {{1, 1234}}, 0});
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(brokd_get_generic_service_handle("hostA", BROKD_PROTO_UDP, 390520, &h), 0);
    brokd_server_addr_t addr{};
    // The handle was made for program 390520 and the trait asks for 390521, so the call is refused
    // before anything is sent.
    const int refused = brokd_find_server(h, &kTrait, &kUuid, "", &addr);
    // The same program as the handle but over TCP, while the handle itself uses UDP: the program
    // has to match, the protocol does not.
    const brokd_rpc_trait_t shipping = {390520, 1, BROKD_PROTO_TCP};
    const int found = brokd_find_server(h, &shipping, &kUuid, "", &addr);
    brokd_free_handle(h);
    CHILD_CHECK_EQ(refused, BROKD_STATUS_NO_SERVER);
    CHILD_CHECK_EQ(found, 0);
    // Two finds were tried and one request arrived, which proves that the refusal was made on the
    // client's side.
    CHILD_CHECK_EQ(b.requests_of(BROKD_PROC_FIND_SERVER).size(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdFind, TruncatedReplyIsACallFailure) {
  const auto r = child([&](testbed::Brokd &b) {
    b.set_find({0, {{1, 1234}}, 0});
    brokd_handle_t *h = nullptr;
    // TCP is needed because records exist only on a stream; a UDP reply has no record to cut
    // short.
    CHILD_CHECK_EQ(brokd_get_handle_proto("hostA", BROKD_PROTO_TCP, &h), 0);
    // The fault is tied to the find procedure, so contacting the broker works and the failure can
    // come only from the find.
    b.server().fault(BROKD_PROC_FIND_SERVER, testbed::Fault::truncated_record);
    brokd_server_addr_t addr{};
    const int status = brokd_find_server(h, &kTrait, &kUuid, "/vobs/x", &addr);
    brokd_free_handle(h);
    CHILD_CHECK_EQ(status, BROKD_STATUS_CALL_FAILED);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("brokd_find_server call failed"));
}

// Stands in for the argument and result converters of a call that carries no data: it converts
// nothing and reports success.
bool_t no_data(XDR *, ...) { return TRUE; }

// Goes the whole way from host name to usable client: find the broker, ask it for the server's
// port, then connect over the chosen transport.
TEST_F(BrokdFind, ConnectToServer) {
  struct Case {
    const char *name;
    const char *host;
    int tcp;
    int32_t find_status;
    int status;
    const char *message;
  } cases[] = {
      {"over UDP", "hostA", 0, 0, 0, nullptr},
      {"over TCP", "hostA", 1, 0, 0, nullptr},
      {"not registered", "hostA", 0, 1020, 1020,
       "Unable to find credmap_server (uuid: 00000001.00020003.0405.06:07:08:09:0a:0b path: /v) "
       "in brokd_server on host hostA.\n"},
      {"no broker", "hostB", 0, 0, BROKD_STATUS_NOT_FOUND,
       "Unable to find brokd_server on host 'hostB'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&](testbed::Brokd &b) {
      testbed::StandIn server(kTrait.program, kTrait.version);
      if (!server.start(in_addr{htonl(0x7f000101)}, 0)) return 80;
      // The UDP and TCP ports are separate, so the broker must name the one of the transport under
      // test.
      b.set_find({c.find_status, {{1, c.tcp ? server.tcp_port() : server.udp_port()}}, 0});
      brokd_server_conn_t conn{};
      conn.tcp = c.tcp;
      conn.udp_wait = 1;
      const brokd_rpc_trait_t trait = {kTrait.program, kTrait.version,
                                       c.tcp ? BROKD_PROTO_TCP : BROKD_PROTO_UDP};
      CHILD_CHECK_EQ(brokd_connect_to_server(c.host, &trait, &conn, &kUuid, "/v", "credmap_server"),
                     c.status);
      // `conn` began zeroed, so a socket of -1 shows that a failed connect marks it as unused; 0
      // would be a valid descriptor.
      if (c.status != 0) return conn.client == nullptr && conn.socket == -1 ? 0 : 2;
      timeval timeout{5, 0};
      // A null procedure call makes the round trip to the server, which shows that the client is
      // connected and not merely created.
      const bool called = clnt_call(conn.client, NULLPROC, no_data, nullptr, no_data, nullptr,
                                    timeout) == RPC_SUCCESS;
      // The client belongs to the caller after a successful connect. It is destroyed before the
      // result is checked, so a failed call does not skip it.
      clnt_destroy(conn.client);
      CHILD_CHECK(called);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Successful cases have no message to look for.
    if (c.message) {
      EXPECT_THAT(r.err, ::testing::HasSubstr(c.message));
    }
  }
}

}  // namespace
