// Registration, status reports and the restart switch against a stand-in broker of this host.
// The broker is started inside each child, which holds the process-wide handle cache.
#include "brokd/brokd_reg.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd.h"
#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "tbs/tbs_xdr.h"
#include "testbed/brokd/brokd_standin.h"
#include "xdr_words.h"

namespace {
namespace brokd_reg_test {

using ::testing::HasSubstr;
using testbed::Bytes;

// Every case gets a fresh broker inside its own child, and the body receives it to set answers and
// inspect the requests that arrived. The value the body returns becomes the child's result, 0 for
// success.
class BrokdReg : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().write_file("etc/hosts", std::string("127.0.0.1 ") + sysutl_myhostname() + "\n");
    host().write_file("drive_c/P/bin/brokd_server.exe", "");
    host().write_file("drive_c/P/var/config/.keep", "");
  }
  qltest::ChildResult child(const std::function<int(testbed::Brokd &)> &body) {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      auto broker = std::make_unique<testbed::Brokd>();
      // Starting comes before publishing, because publish_brokd is given the port that the started
      // broker listens on.
      CHILD_CHECK(broker->start("127.0.0.1"));
      CHILD_CHECK(testbed::publish_brokd(host().path(), broker->port()));
      return body(*broker);
    });
  }
};

const tbs_uuid_t kUuid = {0x01020304, 0x0506, 0x0708, 0x09, 0x0a, {1, 2, 3, 4, 5, 6}};

using qltest::put32;

// Fixes the third argument of xdr_tbs_uuid_t at 0, which gives the two-argument shape that the
// encoder calls.
bool_t xdr_uuid_only(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }

TEST_F(BrokdReg, RegisterSendsPortsInHostOrder) {
  const auto r = child([&](testbed::Brokd &b) {
    brokd_socket_desc_t s[3] = {};
    // The address field is declared for IPv6; an IPv4 socket uses the same storage through a
    // sockaddr_in view.
    auto *v4 = reinterpret_cast<sockaddr_in *>(&s[0].address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(0x1234);
    s[1].address.sin6_family = AF_INET6;
    s[1].address.sin6_port = htons(0x5678);
    // A copy of an entry that is accepted below, so the list of three is refused although none of
    // its families is a bad one.
    s[2] = s[0];
    const brokd_rpc_trait_t trait = {390520, 1, BROKD_PROTO_TCP};
    // Bad socket lists are refused before anything is sent.
    CHILD_CHECK_EQ(brokd_register_server(nullptr, &trait, &kUuid, "/p", s, 3), 1001);
    brokd_socket_desc_t unix_sock = {};
    unix_sock.address.sin6_family = AF_UNIX;
    CHILD_CHECK_EQ(brokd_register_server(nullptr, &trait, &kUuid, "/p", &unix_sock, 1), 1001);
    CHILD_CHECK_EQ(b.server().request_count(), 0);

    CHILD_CHECK_EQ(brokd_register_server(nullptr, &trait, &kUuid, "/vobs/ab", s, 2), 0);
    const auto reqs = b.requests_of(BROKD_PROC_REGISTER_SERVER);
    CHILD_CHECK_EQ(reqs.size(), 1);
    // The expected body is the trait, the uuid, the path with its length, the counted ports and
    // the process id. The path is 8 bytes long and so needs no XDR padding. Families are sent as 1
    // for AF_INET and 2 for AF_INET6, and the port stored as htons(0x1234) goes out as the number
    // 0x1234.
    Bytes want;
    put32(&want, 390520);
    put32(&want, 1);
    put32(&want, BROKD_PROTO_TCP);
    tbs_uuid_t u = kUuid;
    // Encoded with the library's own routine, so this test pins where the uuid stands in the
    // request, not its byte layout.
    const Bytes uuid = testbed::encode(reinterpret_cast<xdrproc_t>(xdr_uuid_only), &u);
    want.insert(want.end(), uuid.begin(), uuid.end());
    put32(&want, 8);
    for (char c : std::string("/vobs/ab")) want.push_back(static_cast<uint8_t>(c));
    put32(&want, 2);
    put32(&want, 1);
    put32(&want, 0x1234);
    put32(&want, 2);
    put32(&want, 0x5678);
    put32(&want, static_cast<uint32_t>(getpid()));
    const Bytes &got = reqs[0].args;
    // The first 8 bytes are the request header and are left out of the comparison. The exact size
    // also shows that nothing follows the process id.
    CHILD_CHECK_EQ(got.size(), 8 + want.size());
    CHILD_CHECK_EQ(std::memcmp(got.data() + 8, want.data(), want.size()), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdReg, StatusReports) {
  // The broker's status has to come back as the call's result unchanged, for success and for 1020
  // alike.
  struct Case {
    uint32_t proc;
    int32_t status;
  } cases[] = {
      {BROKD_PROC_SERVER_IDLE, 0},      {BROKD_PROC_SERVER_IDLE, 1020},
      {BROKD_PROC_SERVER_BUSY, 1020},   {BROKD_PROC_ALTERNATE_UUID, 0},
      {BROKD_PROC_SCHED_INFO, 1020},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.proc);
    const auto r = child([&](testbed::Brokd &b) {
      b.set_status(c.proc, c.status);
      const brokd_sched_info_pair_t pair = {-3, 4};
      // No case expects -1, so a procedure added to the table without a branch in the switch
      // fails.
      int got = -1;
      switch (c.proc) {
        case BROKD_PROC_SERVER_IDLE: got = brokd_server_idle(nullptr, 17); break;
        case BROKD_PROC_SERVER_BUSY: got = brokd_server_busy(nullptr, &kUuid); break;
        case BROKD_PROC_ALTERNATE_UUID: got = brokd_server_alternate_uuid(nullptr, &kUuid); break;
        case BROKD_PROC_SCHED_INFO: got = brokd_sched_info(nullptr, &kUuid, &pair); break;
      }
      CHILD_CHECK_EQ(got, c.status);
      const auto reqs = b.requests_of(c.proc);
      CHILD_CHECK_EQ(reqs.size(), 1);
      // After the header: the caller's process id.
      const Bytes &a = reqs[0].args;
      // Joins bytes 8 to 11 with the highest first, as XDR sends them: 00 00 01 02 gives 258.
      // Arguments that are too short give 0, which cannot equal the caller's process id.
      const uint32_t pid = a.size() >= 12 ? (a[8] << 24 | a[9] << 16 | a[10] << 8 | a[11]) : 0;
      CHILD_CHECK(pid == static_cast<uint32_t>(getpid()));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(BrokdReg, ToggleRestart) {
  // A privileged process: its token holds the product group (here Users), enabled.
  host().write_file("security/token", "user S-1-5-21-1-2-3-1000\ngroup S-1-5-32-545 7\n");
  // The result carries two things: the broker's answer, 7 in both cases, when the status is 0, and
  // otherwise the status itself, so 1020 hides the 7.
  struct Case {
    int32_t reply_status;
    int result;
  } cases[] = {{0, 7}, {1020, 1020}};
  for (const Case &c : cases) {
    const auto r = child([&](testbed::Brokd &b) {
      // Has to name the same group as the token file above; that match is what makes this caller
      // privileged.
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_QUILLON_GROUP_NAME, "S-1-5-32-545", nullptr), 0);
      b.set_toggle_answer(7);
      b.set_status(BROKD_PROC_TOGGLE_RESTART, c.reply_status);
      CHILD_CHECK_EQ(brokd_toggle_server_restart(1, "view_server"), c.result);
      const auto reqs = b.requests_of(BROKD_PROC_TOGGLE_RESTART);
      // The caller's own identity goes with the call, not nobody's (AUTH_UNIX -2): to a
      // Windows host, this one, in the NT flavour.
      CHILD_CHECK_EQ(reqs.size(), 1);
      CHILD_CHECK_EQ(reqs[0].cred_flavor, 127);
      return reqs[0].cred_body.empty() ? 3 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(BrokdReg, ToggleRestartRefusesUnprivilegedCallers) {
  const auto r = child([&](testbed::Brokd &b) {
    // Root gives up its rights first, or it could pass as privileged; for another user the
    // condition stops at geteuid and nothing changes. The child alone is affected, so later tests
    // keep their user.
    CHILD_CHECK(!(geteuid() == 0 && setuid(65534) != 0));
    CHILD_CHECK_EQ(brokd_toggle_server_restart(1, "view_server"), 1001);
    // The refusal is decided on the caller's side, before the broker hears of it.
    CHILD_CHECK_EQ(b.server().request_count(), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Only privileged users may perform server administration.\n"));
}

}  // namespace brokd_reg_test
}  // namespace
