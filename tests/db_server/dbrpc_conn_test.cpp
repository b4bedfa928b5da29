// Connections to hostA's database server: sharing up to the server's limit, the contact
// handshake, the failures of a connect, opening and closing, and detaching from a VOB.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd_handle.h"
#include "db_hosts.h"
#include "dbrpc_client_info.h"
#include "testbed/vobdb/vobdb_host.h"

// The broker handles this process holds: the broker client's get and give-back entries are
// taken here first and counted, then passed on.
namespace {
std::atomic<int> g_broker_handles{0};
std::atomic<int> g_broker_gets{0};
}  // namespace

extern "C" int brokd_get_handle(const char *host, brokd_handle_t **handle) {
  using Get = int (*)(const char *, brokd_handle_t **);
  static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "brokd_get_handle"));
  const int rc = real(host, handle);
  if (rc == 0 && *handle != nullptr) {
    ++g_broker_handles;
    ++g_broker_gets;
  }
  return rc;
}

extern "C" void brokd_free_handle(brokd_handle_t *handle) {
  using Free = void (*)(brokd_handle_t *);
  static const Free real = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "brokd_free_handle"));
  if (handle != nullptr) --g_broker_handles;
  real(handle);
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DbConnTest : public dbtest::DbHosts {};

TEST_F(DbConnTest, OpensShareARecordUpToTheLimit) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db.set_limit(2);
    db_db_h_t a = nullptr, b = nullptr, c = nullptr, d = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &a));
    // The broker handle went back once the client was made.
    DB_CHECK_EQ(1, g_broker_gets.load());
    DB_CHECK_EQ(0, g_broker_handles.load());
    // The first holder never asks the limit.
    DB_CHECK_EQ(1, db.count(1));
    DB_CHECK_EQ(0, db.count(221));
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &b));
    DB_CHECK_EQ(1, db.count(221));
    DB_CHECK(a->server == b->server);
    DB_CHECK_EQ(2, a->server->uses);
    DB_CHECK_EQ(11, a->server->server_level);
    // The limit reached, a second record with its own contact; it asks its limit on reuse.
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &c));
    DB_CHECK(c->server != a->server);
    DB_CHECK_EQ(2, db.count(1));
    DB_CHECK_EQ(1, db.count(221));
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &d));
    DB_CHECK(d->server == c->server);
    DB_CHECK_EQ(2, db.count(221));
    for (db_db_h_t h : {a, b, c, d}) DB_CHECK_EQ(0, db_close_db(h));
    DB_CHECK_EQ(4, db.count(4));
    DB_CHECK_EQ(0, pfm_inhibit_count());
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbConnTest, ContactLevels) {
  struct Case {
    const char *name;
    std::function<void(testbed::Vobdb &)> script;
    int status;
    size_t contacts;
    uint32_t level;
  } cases[] = {
      {"accepts 9 only", [](testbed::Vobdb &db) { db.set_levels(9, 9); }, 0, 3, 9},
      {"accepts 10 and below", [](testbed::Vobdb &db) { db.set_levels(9, 10); }, 0, 2, 10},
      {"unavailable", [](testbed::Vobdb &db) { db.unavailable(1); }, 12, 3, 0},
      {"status 5", [](testbed::Vobdb &db) { db.script_status(1, 5); }, 5, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      c.script(db);
      db_server_handle_t *conn = nullptr;
      DB_CHECK_EQ(c.status, db_connect_db("hostA", &conn));
      DB_CHECK_EQ(c.contacts, db.count(1));
      std::vector<uint32_t> offered;
      db.each_request<1>([&](const auto &over) { offered.push_back(over.client_level); });
      for (size_t i = 0; i < offered.size(); ++i) DB_CHECK_EQ(11 - i, offered[i]);
      DB_CHECK_EQ(c.status == 0, conn != nullptr);
      if (conn != nullptr) {
        DB_CHECK_EQ(c.level, conn->server_level);
        db_disconnect_db(conn);
      }
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
    // An unavailable contact procedure is not an RPC failure worth printing.
    EXPECT_THAT(r.err, Not(HasSubstr("db_server_contact_call_V3")));
  }
}

TEST_F(DbConnTest, ConnectFailures) {
  struct Case {
    const char *name;
    const char *host;
    std::function<void(testbed::Brokd &)> script;
    int status;
    const char *message;
  } cases[] = {
      {"empty host", "", [](testbed::Brokd &) {}, 1, nullptr},
      {"no broker", "hostA", [](testbed::Brokd &b) { b.stop(); }, 1,
       "Unable to contact brokd server on host hostA\n"},
      {"no server", "hostA",
       [](testbed::Brokd &b) { b.set_find(DB_SERVER_PROGRAM, {1002, {}, 0}); }, 1,
       "Unable to contact db server on host hostA\n"},
      {"port closed", "hostA",
       [](testbed::Brokd &b) { b.set_find(DB_SERVER_PROGRAM, {0, {{1, 1}}, 0}); }, 4,
       "db_server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      c.script(broker(0));
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(c.status, db_open_db(c.host, "/vobs/a", 1, 8, &h));
      DB_CHECK(h == nullptr);
      DB_CHECK_EQ(0, db.count(337));
      DB_CHECK_EQ(0, pfm_inhibit_count());
      // No broker handle is left behind.
      DB_CHECK_EQ(0, g_broker_handles.load());
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
    if (c.message != nullptr) EXPECT_THAT(r.err, HasSubstr(c.message));
    else EXPECT_EQ("", r.err);
  }
}

TEST_F(DbConnTest, ConnectionLimitQuery) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t a = nullptr, b = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &a));
    db.script_status(221, 17);
    DB_CHECK_EQ(17, db_open_db("hostA", "/vobs/a", 1, 8, &b));
    DB_CHECK(b == nullptr);
    DB_CHECK_EQ(1, a->server->uses);
    // A limit below 1 counts as 1: the next open makes a record of its own.
    db.clear_script(221);
    db.set_limit(0);
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &b));
    DB_CHECK(b->server != a->server);
    DB_CHECK_EQ(1, a->server->max_connections);
    DB_CHECK_EQ(2, db.count(1));
    db_close_db(a);
    db_close_db(b);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Call db_max_open_dbs to db server on host hostA failed (st == 17)\n"));
}

TEST_F(DbConnTest, ClientInformation) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    std::string info;
    int32_t intent = 0, level = 0;
    db.each_request<337>([&](const auto &over) {
      info = over.client_info;
      intent = over.intent;
      level = over.feature_level;
    });
    const std::string head = std::string(sysutl_myhostname()) +
                             ",pid==" + std::to_string(getpid()) + ",euid==";
    DB_CHECK(info.compare(0, head.size(), head) == 0);
    DB_CHECK(info.find(", ") != std::string::npos);
    DB_CHECK_EQ(2, intent);
    DB_CHECK_EQ(8, level);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;

  // The formatter cuts a text that would not fit its 530 bytes.
  char buffer[DB_CLIENT_INFO_SIZE];
  const std::string command(600, 'c');
  dbrpc::format_client_info(buffer, "me", 7, "NOBODY", command.c_str());
  EXPECT_EQ(size_t(DB_CLIENT_INFO_SIZE - 1), strlen(buffer));
  EXPECT_EQ(0, strncmp(buffer, "me,pid==7,euid==NOBODY, ccc", 27));
  dbrpc::format_client_info(buffer, "me", 7, "NOBODY", "tool");
  EXPECT_STREQ("me,pid==7,euid==NOBODY, tool", buffer);
}

TEST_F(DbConnTest, OpenRefusedWithAHandle) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_handle_t record{nullptr, 5};
    db_db_h_t sent = &record;
    db_open_db_V3_back back{1, &sent};
    db.script_result<337>(back);
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(1, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    DB_CHECK(h == nullptr);
    // The connection went with the failure: the next connect contacts anew.
    db.clear_script(337);
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    DB_CHECK_EQ(2, db.count(1));
    DB_CHECK_EQ(1, h->server->uses);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbConnTest, CloseDatabase) {
  const auto r = with_db([](testbed::Vobdb &db) {
    // An open database: procedure 4 and its status.
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    db.script_status(4, 9);
    DB_CHECK_EQ(9, db_close_db(h));
    DB_CHECK_EQ(1, db.count(4));
    db.clear_script(4);
    // A handle without connection: 1, nothing freed or sent.
    db_db_handle_t loose{nullptr, 3};
    DB_CHECK_EQ(1, db_close_db(&loose));
    DB_CHECK_EQ(1, db_close_db(nullptr));
    // A broken connection: closed locally only, and a new open makes a new record.
    db_db_h_t a = nullptr, b = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &a));
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &b));
    db.fault(5, testbed::Fault::drop_connection);
    DB_CHECK_EQ(13, db_set_intent(a, 2));
    DB_CHECK(a->server->broken);
    db_db_h_t c = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &c));
    DB_CHECK(c->server != a->server);
    // The databases still open on the broken record keep its client, and fail with it.
    DB_CHECK_EQ(13, db_set_intent(b, 2));
    DB_CHECK_EQ(0, db_close_db(a));
    DB_CHECK_EQ(0, db_close_db(b));
    DB_CHECK_EQ(1, db.count(4));
    DB_CHECK_EQ(0, db_close_db(c));
    DB_CHECK_EQ(2, db.count(4));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbConnTest, FaultInTheContactCall) {
  const auto r = with_db([](testbed::Vobdb &db) {
    // An interrupt arrives while the client holds the bracket; it is delivered as the
    // exchange ends.
    db.handle<1>([](const auto &over, auto &back, testbed::Arena &arena) {
      pfm_raise_deferred(PFM_STATUS_INTERRUPT);
      back.status = 0;
      back.server_level = arena.make(over.client_level);
    });
    // The program's interrupt handler raises 4 when the signal is delivered.
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    db_db_h_t h = nullptr;
    cl_rec_t rec{};
    int got = 0;
    const int caught = ks::pfm_protect(
        rec, 0, [&] { got = db_open_db("hostA", "/vobs/a", 1, 8, &h); },
        [](int) { return ks::pfm_then::recover; });
    DB_CHECK_EQ(PFM_STATUS_INTERRUPT, caught);
    DB_CHECK(h == nullptr);
    DB_CHECK_EQ(0, pfm_inhibit_count());
    DB_CHECK_EQ(0, db.count(337));
    // Nothing was kept: a later open makes and contacts a record of its own.
    db.handle<1>([](const auto &over, auto &back, testbed::Arena &arena) {
      back.status = 0;
      back.server_level = arena.make(over.client_level);
    });
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    DB_CHECK_EQ(1, h->server->uses);
    DB_CHECK_EQ(2, db.count(1));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbConnTest, DetachFromVob) {
  const auto r = with_db([this](testbed::Vobdb &db) {
    testbed::Vobdb second;
    if (!second.start("127.0.1.1")) return 95;
    second.register_with(broker(0));
    second.script_status(351, 1);
    // A registered server that no longer listens is skipped.
    testbed::Brokd::Server gone;
    gone.program = DB_SERVER_PROGRAM;
    gone.version = DB_SERVER_VERSION;
    gone.protocol = 2;
    gone.ports = {{AF_INET, 1}};
    broker(0).add_server(gone);
    DB_CHECK_EQ(0, db_detach_from_vob("hostA", "v"));
    DB_CHECK_EQ(1, db.count(351));
    DB_CHECK_EQ(1, second.count(351));
    std::string host, vob;
    db.each_request<351>([&](const auto &over) {
      host = over.host;
      vob = over.vob_name;
    });
    DB_CHECK(host == "hostA" && vob == "v");
    DB_CHECK_EQ(0, pfm_inhibit_count());
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Detach from VOB operation failed. Continuing."));
}

}  // namespace

namespace {

// A host's three servers started in one call serve an open through its own broker.
TEST_F(DbConnTest, HostStartedInOneCall) {
  host().write_file("etc/hosts", "127.0.0.1 " + me_ + "\n127.0.1.1 hostA\n127.0.1.20 hostV\n");
  const auto r = child([this] {
    pfm_init();
    testbed::VobHost vh;
    if (!vh.start("127.0.1.20", local().port())) return 95;
    {
      auto g = vh.db.lock();
      vh.db.model().add_vob("/vobs/v");
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostV", "/vobs/v", 1, 8, &h));
    DB_CHECK_EQ(0, db_close_db(h));
    DB_CHECK_EQ(1, vh.db.count(337));
    DB_CHECK_EQ(1, vh.broker.requests_of(71).size());
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
