// Broker handles and their cache against stand-in brokers, one per simulated host (its own
// loopback address, named in the host root's hosts file), all on one port.  The cache is
// process-wide, so every case runs in a child process.
#include "brokd/brokd_handle.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "brokd/brokd.h"
#include "brokd/brokd_sock.h"
#include "brokd_hosts.h"
#include "fd_retake.h"
#include "ks/rt.h"

namespace {

using ::testing::HasSubstr;

class BrokdHandle : public brokdtest::BrokdHosts {
 protected:
  // The client id of a request (its first word): a new RPC client takes a new one.
  static uint32_t client_id(const testbed::Request &r) {
    if (r.args.size() < 4) return 0;
    return uint32_t(r.args[0]) << 24 | uint32_t(r.args[1]) << 16 | uint32_t(r.args[2]) << 8 |
           r.args[3];
  }
};

TEST_F(BrokdHandle, CachedConnectionIsContactedOnce) {
  const auto r = child([&] {
    brokd_handle_t *a = nullptr, *b = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &a), 0);
    CHILD_CHECK_NE(a, nullptr);
    brokd_conn_t *conn = a->conn;
    brokd_free_handle(a);
    CHILD_CHECK_EQ(brokd_get_handle("HOSTA", &b), 0);
    CHILD_CHECK_EQ(b->conn, conn);
    CHILD_CHECK_EQ(brokd_get_server_protocol_version(b), 6);
    CHILD_CHECK_NE(brokd_get_rpc_clnt(b), nullptr);
    brokd_addr_t addr;
    brokd_get_addr(b, &addr);
    CHILD_CHECK_EQ(addr.count, 1);
    CHILD_CHECK_EQ(ntohs(addr.addr[0].sin6_port), local().port());
    brokd_free_handle(b);
    brokd_free_handle(nullptr);
    CHILD_CHECK_EQ(broker(0).contacts(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdHandle, ProtocolsAndCredentialsKeepTheirOwnConnections) {
  const auto r = child([&] {
    brokd_handle_t *udp = nullptr, *tcp = nullptr, *own = nullptr, *generic = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle("hostA", &udp), 0);
    CHILD_CHECK_EQ(brokd_get_handle_proto("hostA", BROKD_PROTO_TCP, &tcp), 0);
    CHILD_CHECK_EQ(brokd_get_handle_prim("hostA", 1, &own), 0);
    CHILD_CHECK_EQ(brokd_get_generic_service_handle("hostA", BROKD_PROTO_TCP, 390520, &generic), 0);
    const bool distinct = udp->conn != tcp->conn && udp->conn != own->conn;
    const bool shared = generic->conn == tcp->conn;  // same key: host, protocol, nobody
    for (brokd_handle_t *h : {udp, tcp, own, generic}) brokd_free_handle(h);
    CHILD_CHECK(distinct);
    CHILD_CHECK(shared);
    const auto reqs = broker(0).server().requests();
    size_t over_tcp = 0;
    for (const auto &q : reqs) over_tcp += q.transport == testbed::Transport::tcp;
    CHILD_CHECK(broker(0).contacts() == 3 && over_tcp == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdHandle, BuildStamp) {
  char line[128];
  brokerclient_sprint_verid(line, sizeof line);
  EXPECT_STREQ(line, "brokerclient                      8.0.1.15 (Thu Aug 10 14:17:57 2017)\n");
}

TEST_F(BrokdHandle, LocalHostSharesOneConnection) {
  install_broker();
  const auto r = child([&] {
    brokd_handle_t *a = nullptr, *b = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle(nullptr, &a), 0);
    CHILD_CHECK_EQ(brokd_get_handle(me_.c_str(), &b), 0);
    const int same = a->conn == b->conn ? 0 : 3;
    brokd_free_handle(a);
    brokd_free_handle(b);
    if (same) return same;
    CHILD_CHECK_EQ(local().contacts(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdHandle, ClientOnlyInstallationIsNotContacted) {
  const auto r = child([&] {
    brokd_handle_t *h = reinterpret_cast<brokd_handle_t *>(1);
    CHILD_CHECK_EQ(brokd_get_handle(nullptr, &h), BROKD_STATUS_CALL_FAILED);
    CHILD_CHECK_EQ(h, nullptr);
    CHILD_CHECK_EQ(local().contacts(), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("The Quillon host '" + me_ + "' is installed in a client-only\n"));
}

TEST_F(BrokdHandle, IdleListKeepsFiveAndTwoClients) {
  const auto r = child([&] {
    for (int i = 0; i < kHosts; ++i) {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle(name(i).c_str(), &h), 0);
      brokd_free_handle(h);
    }
    // Newest first, each held so that nothing more is closed.
    std::vector<brokd_handle_t *> held;
    for (int i = kHosts - 1; i >= 0; --i) {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle(name(i).c_str(), &h), 0);
      held.push_back(h);
    }
    for (brokd_handle_t *h : held) brokd_free_handle(h);
    // The two newest kept their client and were not contacted again within 5 seconds; the
    // others needed a new client (C to E) or a new connection (A, B), and so a new contact.
    for (int i = 0; i < kHosts; ++i) {
      const size_t want = i >= kHosts - 2 ? 1 : 2;
      if (broker(i).contacts() != want) return 10 + i;
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdHandle, ContactVersions) {
  struct Case {
    uint32_t version;
    int32_t reply_status;
    int status, kept;
  } cases[] = {
      {6, 0, 0, 6},
      {5, 0, 0, 5},
      {6, BROKD_STATUS_NO_PROCEDURE, 0, 6},
      {4, 0, BROKD_STATUS_NO_PROCEDURE, 0},
      {7, 0, BROKD_STATUS_NO_PROCEDURE, 0},
      {6, 1020, 1020, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.reply_status));
    const auto r = child([&] {
      broker(0).set_contact(c.version, c.reply_status);
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), c.status);
      if (c.status != 0) return h == nullptr ? 0 : 2;
      const int kept = brokd_get_server_protocol_version(h);
      brokd_free_handle(h);
      CHILD_CHECK_EQ(kept, c.kept);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(BrokdHandle, UnknownHost) {
  for (int quiet : {0, 1}) {
    const auto r = child([&] {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle_udp("nohost.invalid", 0, &h, 1, quiet),
                     BROKD_STATUS_NOT_FOUND);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (quiet) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr("Unknown host 'nohost.invalid': "));
    }
  }
}

TEST_F(BrokdHandle, StoppedBrokerBehindCachedConnection) {
  const auto r = child([&] {
    brokd_handle_t *h = nullptr;
    CHILD_CHECK_EQ(brokd_get_handle_udp("hostA", 0, &h, 1, 0), 0);
    brokd_free_handle(h);
    broker(0).stop();
    clock_offset(5);  // the contact rule's age: the cached connection is checked
    CHILD_CHECK_EQ(brokd_get_handle_udp("hostA", 0, &h, 1, 0), BROKD_STATUS_CALL_FAILED);
    CHILD_CHECK_EQ(h, nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = "Unable to contact brokd_server on host 'hostA'\n";
  const size_t at = r.err.find(text);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(text, at + 1), std::string::npos) << "reported twice: " << r.err;
}

TEST_F(BrokdHandle, ContactRuleOfFiveSeconds) {
  struct Case {
    int later;  // seconds between the two gets
    size_t contacts;
  } cases[] = {{1, 1}, {4, 1}, {5, 2}, {6, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.later);
    const auto r = child([&] {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
      brokd_free_handle(h);
      clock_offset(c.later);
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
      brokd_free_handle(h);
      CHILD_CHECK_EQ(broker(0).contacts(), c.contacts);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Connections released over 60 seconds ago are closed, by the call and by the sweep timer of
// the event loop alike; younger ones stay with their client (and so their client id).
TEST_F(BrokdHandle, IdleConnectionsCloseAfterSixtySeconds) {
  for (bool timer : {false, true}) {
    SCOPED_TRACE(timer ? "sweep timer" : "brokd_free_cached_handles");
    const auto r = child([&] {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle("hostA", &h), 0);
      brokd_free_handle(h);
      clock_offset(30);
      CHILD_CHECK_EQ(brokd_get_handle("hostB", &h), 0);
      brokd_free_handle(h);
      clock_offset(61);
      if (timer) {
        rt_poll();  // the sweep is due 61 seconds after the first release
      } else {
        brokd_free_cached_handles();
      }
      for (int i : {0, 1}) {
        CHILD_CHECK_EQ(brokd_get_handle(name(i).c_str(), &h), 0);
        brokd_free_handle(h);
      }
      const auto a = broker(0).requests_of(1), b = broker(1).requests_of(1);
      CHILD_CHECK_EQ(a.size(), 2);
      CHILD_CHECK_EQ(b.size(), 2);
      CHILD_CHECK_NE(client_id(a[0]), client_id(a[1]));  // hostA's was closed
      CHILD_CHECK_EQ(client_id(b[0]), client_id(b[1]));  // hostB's stayed
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A closed connection closes its socket once, over either transport: a descriptor that another
// thread opened the moment the socket was closed (here, one put at its number at once) stays
// open.
TEST_F(BrokdHandle, AClosedConnectionClosesItsSocketOnce) {
  for (int protocol : {BROKD_PROTO_UDP, BROKD_PROTO_TCP}) {
    SCOPED_TRACE(protocol == BROKD_PROTO_TCP ? "tcp" : "udp");
    const auto r = child([&] {
      brokd_handle_t *h = nullptr;
      CHILD_CHECK_EQ(brokd_get_handle_proto("hostA", protocol, &h), 0);
      brokd_free_handle(h);
      clock_offset(61);
      qltest::RetakeClosedSocket other_thread;
      brokd_free_cached_handles();
      CHILD_CHECK(other_thread.number() >= 0);  // the connection's socket was closed
      CHILD_CHECK(other_thread.still_open());
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A broker that trickles its contact reply, or sends it inside a record that never ends, fails
// the get over TCP within the handle's time-out.
TEST_F(BrokdHandle, MisbehavingBrokerFailsTheTcpContactInTime) {
  for (testbed::Fault fault : {testbed::Fault::drip, testbed::Fault::endless_record,
                               testbed::Fault::endless_record_closed}) {
    SCOPED_TRACE(int(fault));
    const auto r = child([&] {
      broker(0).server().fault(BROKD_PROC_CONTACT, fault);
      brokd_handle_t *h = nullptr;
      timespec start, end;
      clock_gettime(CLOCK_MONOTONIC, &start);
      const int status = brokd_get_handle_common("hostA", BROKD_PROTO_TCP, 0, &h, 1, 1, 0, 0);
      clock_gettime(CLOCK_MONOTONIC, &end);
      CHILD_CHECK_EQ(status, BROKD_STATUS_CALL_FAILED);
      CHILD_CHECK_EQ(h, nullptr);
      CHILD_CHECK(end.tv_sec - start.tv_sec < 3);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace
