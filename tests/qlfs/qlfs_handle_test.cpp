// File copy handles against the stand-in file copy server found through the stand-in broker of
// hostA: contact versions, unanswered attempts, statuses of retrieve, and whole files both
// ways.  Each case runs in a child that forks the file copy server before it starts the
// brokers' threads.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ks/imsg.h"
#include "../brokd/brokd_hosts.h"
#include "brokd/brokd_find.h"
#include "ks/credutl.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_status.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/qlfs/qlfs_standin.h"

namespace {
namespace qlfs_handle_test {

using ::testing::HasSubstr;
using ::testing::Not;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

tbs_fstat_db_t record_of(int64_t size) {
  tbs_fstat_db_t r{};
  r.type = 1;
  r.mode = 0644;
  r.nlink = 1;
  r.usid = CREDUTL_SID_NOBODY;
  r.gsid = CREDUTL_SID_NOBODY;
  r.size = size;
  return r;
}

class QlfsHandleTest : public brokdtest::BrokdHosts {
 protected:
  void SetUp() override {
    BrokdHosts::SetUp();
    root_ = host().path() + "/server";
    host().write_file("server/.keep", "");
  }

  // Runs body in a child with the file copy server (script, or none when `serve` is false)
  // and the brokers of this host and hostA; hostA answers finds with the server's port.
  qltest::ChildResult with_server(const testbed::QlfsServer::Script &script, bool serve,
                                  const std::function<int(testbed::Brokd &)> &body) {
    return qltest::run_child([&] {
      setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
      testbed::QlfsServer server;
      testbed::QlfsServer::Script s = script;
      s.root = root_;
      CHILD_CHECK(!(serve && !server.start("127.0.1.1", QLFS_PROGRAM_SHARED, s)));
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      std::unique_ptr<testbed::Brokd> local, broker;
      CHILD_CHECK(testbed::start_broker_pair(local, broker, "127.0.1.1"));
      CHILD_CHECK(testbed::publish_brokd(host().path(), local->port()));
      served_port_ = server.port();
      if (serve) {
        server.register_with(*broker);
      } else {
        // A port that nobody listens on.
        testbed::Brokd::FindAnswer find;
        find.ports = {{1, 1}};
        broker->set_find(find);
      }
      return body(*broker);
    });
  }

  std::string root_;
  uint16_t served_port_ = 0;  // in the child: the file copy server's port
};

TEST_F(QlfsHandleTest, ContactVersions) {
  struct Case {
    uint32_t version;
    int quiet;
    int status;
    bool message;
  } cases[] = {{3, 0, 0, false}, {2, 0, TBS_ST_VERSION_MISMATCH, true},
               {2, 1, TBS_ST_VERSION_MISMATCH, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    testbed::QlfsServer::Script script;
    script.contact_version = c.version;
    const auto r = with_server(script, true, [&](testbed::Brokd &) {
      qlfs_handle_t *h = nullptr;
      CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", c.quiet, &h), c.status);
      CHILD_CHECK_EQ((h != nullptr), (c.status == 0));
      CHILD_CHECK(!(h != nullptr && qlfs_exit(h) != 0));
      qlfs_free_handle(h);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
    if (c.message)
      EXPECT_THAT(r.err, HasSubstr("Unable to contact qlfs svr:hostA\n"));
    else
      EXPECT_THAT(r.err, Not(HasSubstr("Unable to contact qlfs svr")));
  }
}

// The program of a find request: after the request header (8 bytes) the trait begins with it.
uint32_t program_of(const testbed::Request &r) {
  if (r.args.size() < 12) return 0;
  return uint32_t(r.args[8]) << 24 | uint32_t(r.args[9]) << 16 | uint32_t(r.args[10]) << 8 |
         r.args[11];
}

// Finds of `program`; other servers (the credentials mapper's) may be looked up too.
int finds_of(const testbed::Brokd &broker, uint32_t program) {
  int n = 0;
  for (const auto &f : broker.requests_of(71)) n += program_of(f) == program ? 1 : 0;
  return n;
}

TEST_F(QlfsHandleTest, TheUnsharableServerNeedsTheSetting) {
  const auto r = with_server({}, true, [&](testbed::Brokd &broker) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle_flags("hostA", &TBS_UUID_NULL, "/s", QLFS_FLAG_UNSHARED, 0, &h),
                   0);
    qlfs_free_handle(h);
    CHILD_CHECK_EQ(finds_of(broker, QLFS_PROGRAM_UNSHARED), 0);
    CHILD_CHECK(finds_of(broker, QLFS_PROGRAM_SHARED) > 0);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Makes `broker` answer finds by program: the port of `ports`, 1002 for a program not in it.
void answer_finds(testbed::Brokd &broker, std::map<uint32_t, uint16_t> ports) {
  broker.server().on(71, [ports](const testbed::Request &r) {
    brokd_find_server_reply_t reply{};
    reply.hdr.xid = r.args.size() >= 8 ? uint32_t(r.args[4]) << 24 | uint32_t(r.args[5]) << 16 |
                                             uint32_t(r.args[6]) << 8 | r.args[7]
                                       : 0;
    reply.path = const_cast<char *>("");
    const auto it = ports.find(program_of(r));
    if (it == ports.end()) {
      reply.hdr.status = TBS_ST_NOT_FOUND;
    } else {
      reply.ports.count = 1;
      reply.ports.ports[0] = {AF_INET, it->second};
    }
    testbed::Bytes out(512);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(out.data()), u_int(out.size()), XDR_ENCODE);
    testbed::Answer a;
    if (xdr_brokd_find_server_reply_t(&x, &reply)) {
      out.resize(xdr_getpos(&x));
      a.results = out;
    } else {
      a.stat = SYSTEM_ERR;
    }
    xdr_destroy(&x);
    return a;
  });
}

// Makes `broker` know only the shared server: finds of the unsharable one answer 1002.
void without_unsharable(testbed::Brokd &broker, uint16_t port) {
  answer_finds(broker, {{QLFS_PROGRAM_SHARED, port}});
}

TEST_F(QlfsHandleTest, AMissingUnsharableServerFallsBackToTheShared) {
  ASSERT_EQ(0, ntregy_set_param(NTREGY_PARAM_QLFS_CLIENT_USE_UNSHARED_SERVER,
                                std::array<uint32_t, 1>{1}.data(), nullptr));
  const auto r = with_server({}, true, [&](testbed::Brokd &broker) {
    setenv("TRACE_VERBOSITY", "2", 1);
    setenv("TRACE_SUBSYS", "qlfs/clnt", 1);
    // Read again: an earlier test of this process may have read the trace settings.
    imsg_reset_verbosity();
    imsg_set_trace_subsys(getenv("TRACE_SUBSYS"));
    without_unsharable(broker, served_port_);
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle_flags("hostA", &TBS_UUID_NULL, "/s", QLFS_FLAG_UNSHARED, 0, &h),
                   0);
    qlfs_free_handle(h);
    CHILD_CHECK_EQ(finds_of(broker, QLFS_PROGRAM_UNSHARED), 1);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("Couldn't find an unsharable QLFS server. Trying a shared one...\n"));
}

TEST_F(QlfsHandleTest, FourRefusedAttemptsGiveUp) {
  const auto r = with_server({}, false, [&](testbed::Brokd &broker) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), TBS_ST_ERROR);
    CHILD_CHECK(h == nullptr && finds_of(broker, QLFS_PROGRAM_SHARED) == 4);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Timed out trying to start qlfs_server:hostA\n"));
  EXPECT_THAT(r.err, HasSubstr("See brokd or qlfs error logs on host hostA\n"));
}

// A contact reply inside a record that promises 2^31-1 bytes and is cut off by the server's end
// is no answer: the contact fails, however complete the reply's own bytes were.
TEST_F(QlfsHandleTest, AContactReplyInARecordThatNeverEndsFails) {
  testbed::QlfsServer::Script script;
  script.endless_contacts_after = 1;
  const auto r = with_server(script, true, [&](testbed::Brokd &) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), 0);
    CHILD_CHECK_EQ(qlfs_contact(h, 1), TBS_ST_ERROR);
    qlfs_free_handle(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(QlfsHandleTest, ARefusedRetrieveKeepsTheHandle) {
  host().write_file("server/f", "data");
  host().write_file("local", "previous");
  testbed::QlfsServer::Script script;
  script.retrieve_status = TBS_ST_NOT_FOUND;
  const std::string local = host().path() + "/local";
  const auto r = with_server(script, true, [&](testbed::Brokd &) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), 0);
    tbs_fstat_db_t rec{};
    CHILD_CHECK_EQ(qlfs_retrieve_file(h, "/f", local.c_str(), &rec), TBS_ST_NOT_FOUND);
    // The connection still carries requests.
    CHILD_CHECK_EQ(qlfs_get_fstat(h, "/f", 0, &rec), 0);
    CHILD_CHECK_EQ(rec.size, 4);
    qlfs_free_handle(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("previous", qltest::read_file(local));
}

TEST_F(QlfsHandleTest, FilesTravelBothWays) {
  const std::string data = pattern(1 << 20);
  qltest::write_file(root_ + "/big", data);
  qltest::write_file(host().path() + "/up", data);
  const std::string local = host().path() + "/down";
  const std::string up = host().path() + "/up";
  const auto r = with_server({}, true, [&](testbed::Brokd &) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), 0);
    tbs_fstat_db_t rec{};
    CHILD_CHECK_EQ(qlfs_retrieve_file(h, "/big", local.c_str(), &rec), 0);
    CHILD_CHECK_EQ(rec.size, int64_t(data.size()));
    const tbs_fstat_db_t mine = record_of(int64_t(data.size()));
    CHILD_CHECK_EQ(qlfs_store_file(h, up.c_str(), "/stored", &mine), 0);
    // The server has acknowledged the whole file; one more request shows it arrived.
    tbs_fstat_db_t there{};
    CHILD_CHECK_EQ(qlfs_get_fstat(h, "/stored", 0, &there), 0);
    CHILD_CHECK_EQ(there.size, mine.size);
    qlfs_free_handle(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(data == qltest::read_file(local));
  EXPECT_TRUE(data == qltest::read_file(root_ + "/stored"));
}

credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid{};
  credutl_str_to_sid(text, &sid);
  return sid;
}

// Enters the caller's own account in hostA's mapping server as user 5000 of group 6000.
bool add_own(testbed::Credmap &mapper, const credutl_sid_credentials_t &own) {
  credutl_string_credentials_t names{};
  if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return false;
  mapper.add_user({names.user, 5000, sid_of("UNIX:UID-5000"), names.group, 6000,
                   sid_of("UNIX:GID-6000"), "", "", {}});
  mapper.add_group({names.group, 6000, sid_of("UNIX:GID-6000")});
  credutl_free_string_credentials(&names);
  return true;
}

// hostA's mapping server names this process's user and group 5000 and 6000: a retrieved
// record's owner comes back as the caller's own SID, and a stored record reaches the server
// with hostA's owners.
TEST_F(QlfsHandleTest, OwnersAreMappedThroughTheCredentialsMapper) {
  qltest::write_file(root_ + "/f", "data");
  qltest::write_file(host().path() + "/up", "up");
  const std::string local = host().path() + "/down";
  const std::string up = host().path() + "/up";
  const std::string owners = host().path() + "/owners";
  testbed::QlfsServer::Script script;
  script.usid = sid_of("UNIX:UID-5000");
  script.gsid = sid_of("UNIX:GID-6000");
  script.owners_file = owners;
  const auto r = with_server(script, true, [&](testbed::Brokd &broker) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    testbed::Credmap mapper;
    CHILD_CHECK(add_own(mapper, own));
    CHILD_CHECK(mapper.start("127.0.1.1"));
    mapper.register_with(broker);
    answer_finds(broker, {{QLFS_PROGRAM_SHARED, served_port_},
                          {testbed::Credmap::kProg, mapper.udp_port()}});
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), 0);
    tbs_fstat_db_t rec{};
    CHILD_CHECK_EQ(qlfs_retrieve_file(h, "/f", local.c_str(), &rec), 0);
    CHILD_CHECK(credutl_sid_eq(&rec.usid, &own.usid));
    tbs_fstat_db_t mine = record_of(2);
    mine.usid = own.usid;
    mine.gsid = own.gsid;
    CHILD_CHECK_EQ(qlfs_store_file(h, up.c_str(), "/stored", &mine), 0);
    qlfs_free_handle(h);
    mapper.stop();
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("data", qltest::read_file(local));
  EXPECT_EQ("UNIX:UID-5000 UNIX:GID-6000\n", qltest::read_file(owners));
}

// A handle opened before hostA's mapping server is known calls as nobody; once the caller's
// credentials are set on it, its next request carries the ids hostA gives the caller.
TEST_F(QlfsHandleTest, SetCredentialsReplacesTheIdentityOfTheHandle) {
  host().write_file("server/f", "data");
  const std::string calls = host().path() + "/calls";
  testbed::QlfsServer::Script script;
  script.calls_file = calls;
  const auto r = with_server(script, true, [&](testbed::Brokd &broker) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), 0);
    testbed::Credmap mapper;
    CHILD_CHECK(add_own(mapper, own));
    CHILD_CHECK(mapper.start("127.0.1.1"));
    mapper.register_with(broker);
    answer_finds(broker, {{QLFS_PROGRAM_SHARED, served_port_},
                          {testbed::Credmap::kProg, mapper.udp_port()}});
    CHILD_CHECK_EQ(qlfs_handle_set_credentials(h, &own), 0);
    tbs_fstat_db_t rec{};
    CHILD_CHECK_EQ(qlfs_get_fstat(h, "/f", 0, &rec), 0);
    qlfs_free_handle(h);
    mapper.stop();
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1 -2 -2\n8 5000 6000\n", qltest::read_file(calls));
}

TEST_F(QlfsHandleTest, ASilentServerEndsTheTransferWithATimeOut) {
  host().write_file("server/f", "data");
  ASSERT_EQ(0, ntregy_set_param(NTREGY_PARAM_QLFS_CLIENT_DATA_TIMEOUT,
                                std::array<uint32_t, 1>{2}.data(), nullptr));
  testbed::QlfsServer::Script script;
  script.silent_after_retrieve = true;
  const std::string local = host().path() + "/local";
  const auto r = with_server(script, true, [&](testbed::Brokd &) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(qlfs_get_handle("hostA", &TBS_UUID_NULL, "/s", 0, &h), 0);
    tbs_fstat_db_t rec{};
    CHILD_CHECK_EQ(qlfs_retrieve_file(h, "/f", local.c_str(), &rec), TBS_ST_TIMED_OUT);
    qlfs_free_handle(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace qlfs_handle_test
}  // namespace
