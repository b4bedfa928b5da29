// The stand-alone transport: a client found through the stand-in portmapper, over TCP or else
// UDP, on which the stubs of handles without a connection call.
#include <errno.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_hosts.h"
#include "testbed/portmap.h"

namespace {

using ::testing::HasSubstr;

class DbTransportTest : public dbtest::DbHosts {};

TEST_F(DbTransportTest, NullHost) {
  const auto r = qltest::run_child([] {
    DB_CHECK(dbrpc_open_transport(nullptr, 0, 0) == nullptr);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("dbrpc_open_transport(): servername (nil)!\n"));
}

TEST_F(DbTransportTest, StandAloneClient) {
  struct Case {
    const char *name;
    bool tcp;
    testbed::Transport want;
  } cases[] = {{"tcp", true, testbed::Transport::tcp},
               {"tcp refused", false, testbed::Transport::udp}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = qltest::run_child([&] {
      pfm_init();
      testbed::Portmapper pm;
      if (!pm.start()) return errno == EACCES ? 0 : 90;
      testbed::Vobdb db;
      if (!db.start(pm.address_text())) return 91;
      pm.set(DB_SERVER_PROGRAM, DB_SERVER_VERSION, IPPROTO_UDP, db.udp_port());
      if (c.tcp) pm.set(DB_SERVER_PROGRAM, DB_SERVER_VERSION, IPPROTO_TCP, db.tcp_port());
      {
        auto g = db.lock();
        db.model().add_vob("/vobs/a");
      }
      CLIENT *client = dbrpc_open_transport(pm.address_text().c_str(), 0, 0);
      DB_CHECK(client != nullptr);
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db_with_connect("info", "/vobs/a", 1, 8, &h, client));
      DB_CHECK(h != nullptr && h->server == nullptr);
      // A handle without a connection calls over the stand-alone client.
      DB_CHECK_EQ(0, db_set_intent(h, 2));
      const auto calls = db.requests_of(5);
      DB_CHECK_EQ(1, calls.size());
      DB_CHECK(calls[0].transport == c.want);
      DB_CHECK_EQ(1, dbrpc_change_timeout(nullptr, 5, 0));
      DB_CHECK_EQ(1, dbrpc_change_retry_timeout(nullptr, 1, 0));
      free(h);
      dbrpc_close_transport(nullptr);
      // Gone: the same handle now has no client at all.
      db_db_handle_t loose{nullptr, 1};
      DB_CHECK_EQ(13, db_set_intent(&loose, 2));
      DB_CHECK_EQ(1, db.count(5));
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

}  // namespace
