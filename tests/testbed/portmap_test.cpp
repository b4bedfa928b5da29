// The stand-in portmapper, asked by libtirpc's own lookup and by hand-made calls of each
// version: the stand-ins it serves are found, SET and UNSET change what is found, and each
// portmapper has an address of its own.
#include "testbed/portmap.h"

#include <errno.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>
#include <rpc/rpcb_prot.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {
namespace portmap_test {

using testbed::Portmapper;
using testbed::StandIn;

constexpr uint32_t kProg = 0x20000456;
const timeval kWait{2, 0};

struct ClientDeleter {
  void operator()(CLIENT *c) const { clnt_destroy(c); }
};
using Client = std::unique_ptr<CLIENT, ClientDeleter>;

class PortmapTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    if (!pm_.start()) {
      if (errno == EACCES) GTEST_SKIP() << "port 111 cannot be bound here";
      FAIL() << "the portmapper did not start: " << errno;
    }
  }

  // A client of the portmapper's `vers` over TCP or UDP.
  Client client(uint32_t vers, bool tcp) {
    sockaddr_in sin = pm_.socket_address(Portmapper::kPort);
    int sock = RPC_ANYSOCK;
    if (tcp) return Client(clnttcp_create(&sin, Portmapper::kProg, vers, &sock, 0, 0));
    return Client(clntudp_create(&sin, Portmapper::kProg, vers, timeval{0, 100000}, &sock));
  }

  Portmapper pm_;
};

template <typename Arg, typename Res>
clnt_stat call(CLIENT *c, uint32_t proc, bool_t (*arg_proc)(XDR *, Arg *), Arg *arg,
               bool_t (*res_proc)(XDR *, Res *), Res *res) {
  return clnt_call(c, proc, reinterpret_cast<xdrproc_t>(arg_proc), reinterpret_cast<char *>(arg),
                   reinterpret_cast<xdrproc_t>(res_proc), reinterpret_cast<char *>(res), kWait);
}

// libtirpc's own lookup of a served stand-in, over each transport: the port comes back, the
// query is recorded, and a call through the port reaches the stand-in.
TEST_F(PortmapTest, LibraryLookupFindsServedStandIns) {
  StandIn s(kProg, 1, 2);
  ASSERT_TRUE(pm_.serve(s));
  EXPECT_EQ(s.address().s_addr, pm_.address().s_addr);
  EXPECT_EQ(pm_.address_text().rfind("127.", 0), 0u);
  EXPECT_NE(pm_.address_text().rfind("127.0.0.", 0), 0u);
  struct Case {
    uint32_t vers;
    int prot;
    uint16_t want;
  } cases[] = {
      {1, IPPROTO_TCP, s.tcp_port()}, {2, IPPROTO_UDP, s.udp_port()},
      {3, IPPROTO_TCP, 0},            {1, IPPROTO_ICMP, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE("vers " + std::to_string(k.vers) + " prot " + std::to_string(k.prot));
    pm_.clear_requests();
    sockaddr_in sin = pm_.socket_address(0);
    u_short port = pmap_getport(&sin, kProg, k.vers, k.prot);
    EXPECT_EQ(port, k.want);
    auto reqs = pm_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].vers, 2u);
    EXPECT_EQ(reqs[0].proc, static_cast<uint32_t>(PMAPPROC_GETPORT));
  }
  sockaddr_in sin = pm_.socket_address(0);
  u_short port = pmap_getport(&sin, kProg, 1, IPPROTO_TCP);
  sin.sin_port = htons(port);
  int sock = RPC_ANYSOCK;
  Client c(clnttcp_create(&sin, kProg, 1, &sock, 0, 0));
  ASSERT_NE(c, nullptr);
  xdrproc_t none = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
  EXPECT_EQ(clnt_call(c.get(), 0, none, nullptr, none, nullptr, kWait), RPC_SUCCESS);
  EXPECT_EQ(s.request_count(), 1u);
}

// Version 2 SET, GETPORT and UNSET over both transports: a mapping is set once, found, and
// gone after UNSET, which drops both protocols of the pair.
TEST_F(PortmapTest, VersionTwoSetGetportUnset) {
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    Client c = client(PMAPVERS, tcp);
    ASSERT_NE(c, nullptr);
    pmap m{kProg, 7, IPPROTO_UDP, 4242};
    bool_t ok = FALSE;
    ASSERT_EQ(call(c.get(), PMAPPROC_SET, xdr_pmap, &m, xdr_bool, &ok), RPC_SUCCESS);
    EXPECT_TRUE(ok);
    ASSERT_EQ(call(c.get(), PMAPPROC_SET, xdr_pmap, &m, xdr_bool, &ok), RPC_SUCCESS);
    EXPECT_FALSE(ok);  // the pair and protocol are mapped already
    pmap t{kProg, 7, IPPROTO_TCP, 4343};
    ASSERT_EQ(call(c.get(), PMAPPROC_SET, xdr_pmap, &t, xdr_bool, &ok), RPC_SUCCESS);
    EXPECT_TRUE(ok);
    u_long port = 0;
    ASSERT_EQ(call(c.get(), PMAPPROC_GETPORT, xdr_pmap, &m, xdr_u_long, &port), RPC_SUCCESS);
    EXPECT_EQ(port, 4242u);
    ASSERT_EQ(call(c.get(), PMAPPROC_UNSET, xdr_pmap, &m, xdr_bool, &ok), RPC_SUCCESS);
    EXPECT_TRUE(ok);
    for (pmap *q : {&m, &t}) {
      ASSERT_EQ(call(c.get(), PMAPPROC_GETPORT, xdr_pmap, q, xdr_u_long, &port), RPC_SUCCESS);
      EXPECT_EQ(port, 0u);
    }
    ASSERT_EQ(call(c.get(), PMAPPROC_UNSET, xdr_pmap, &m, xdr_bool, &ok), RPC_SUCCESS);
    EXPECT_FALSE(ok);
  }
}

// Versions 3 and 4: GETADDR answers the universal address on the portmapper's address, SET
// takes one, UNSET of one network id leaves the other; an unknown pair answers "".
TEST_F(PortmapTest, VersionsThreeAndFourGetaddrSetUnset) {
  StandIn s(kProg, 1);
  ASSERT_TRUE(pm_.serve(s));
  auto uaddr = [this](unsigned port) {
    return pm_.address_text() + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
  };
  for (uint32_t vers : {RPCBVERS, RPCBVERS4}) {
    for (bool tcp : {true, false}) {
      SCOPED_TRACE("vers " + std::to_string(vers) + (tcp ? " tcp" : " udp"));
      Client c = client(vers, tcp);
      ASSERT_NE(c, nullptr);
      auto getaddr = [&](uint32_t prog, uint32_t v, const char *netid) {
        rpcb q{prog, v, const_cast<char *>(netid), const_cast<char *>(""),
               const_cast<char *>("")};
        char *answer = nullptr;
        EXPECT_EQ(call(c.get(), RPCBPROC_GETADDR, xdr_rpcb, &q, xdr_wrapstring, &answer),
                  RPC_SUCCESS);
        std::string text = answer ? answer : "<null>";
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_wrapstring), reinterpret_cast<char *>(&answer));
        return text;
      };
      EXPECT_EQ(getaddr(kProg, 1, "tcp"), uaddr(s.tcp_port()));
      EXPECT_EQ(getaddr(kProg, 1, "udp"), uaddr(s.udp_port()));
      EXPECT_EQ(getaddr(kProg, 2, "tcp"), "");
      EXPECT_EQ(getaddr(kProg + 1, 1, "udp"), "");

      std::string addr = uaddr(0x1234);
      rpcb m{kProg, 9, const_cast<char *>("tcp"), addr.data(), const_cast<char *>("me")};
      bool_t ok = FALSE;
      ASSERT_EQ(call(c.get(), RPCBPROC_SET, xdr_rpcb, &m, xdr_bool, &ok), RPC_SUCCESS);
      EXPECT_TRUE(ok);
      EXPECT_EQ(getaddr(kProg, 9, "tcp"), addr);
      rpcb bad{kProg, 9, const_cast<char *>("udp"), const_cast<char *>("not an address"),
               const_cast<char *>("me")};
      ASSERT_EQ(call(c.get(), RPCBPROC_SET, xdr_rpcb, &bad, xdr_bool, &ok), RPC_SUCCESS);
      EXPECT_FALSE(ok);
      ASSERT_EQ(call(c.get(), RPCBPROC_UNSET, xdr_rpcb, &m, xdr_bool, &ok), RPC_SUCCESS);
      EXPECT_TRUE(ok);
      EXPECT_EQ(getaddr(kProg, 9, "tcp"), "");
    }
  }
  // UNSET of one network id keeps the other.
  Client c = client(RPCBVERS4, true);
  ASSERT_NE(c, nullptr);
  rpcb one{kProg, 1, const_cast<char *>("udp"), const_cast<char *>(""), const_cast<char *>("")};
  bool_t ok = FALSE;
  ASSERT_EQ(call(c.get(), RPCBPROC_UNSET, xdr_rpcb, &one, xdr_bool, &ok), RPC_SUCCESS);
  EXPECT_TRUE(ok);
  sockaddr_in sin = pm_.socket_address(0);
  EXPECT_EQ(pmap_getport(&sin, kProg, 1, IPPROTO_UDP), 0);
  EXPECT_EQ(pmap_getport(&sin, kProg, 1, IPPROTO_TCP), s.tcp_port());
}

// Two portmappers at once listen on addresses of their own and know only their own stand-ins.
TEST_F(PortmapTest, EachPortmapperHasItsOwnAddress) {
  Portmapper other;
  ASSERT_TRUE(other.start());
  EXPECT_NE(other.address().s_addr, pm_.address().s_addr);
  StandIn s(kProg, 1);
  ASSERT_TRUE(other.serve(s));
  sockaddr_in mine = pm_.socket_address(0), theirs = other.socket_address(0);
  EXPECT_EQ(pmap_getport(&mine, kProg, 1, IPPROTO_TCP), 0);
  EXPECT_EQ(pmap_getport(&theirs, kProg, 1, IPPROTO_TCP), s.tcp_port());
}

}  // namespace portmap_test
}  // namespace
