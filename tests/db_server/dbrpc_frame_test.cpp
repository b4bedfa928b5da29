// The stub frame over hostA's database server: calls without client, unavailable procedures,
// statuses with absent fields, communication failures and the inhibit bracket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_hosts.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks what a stub does around its exchange when there is no client, when the server lacks the
// procedure, when reply fields are absent and when the connection fails. Most cases go through
// db_set_intent, procedure 5. A communication failure marks the server record broken, so the next
// open gets a new one, while an unavailable procedure leaves it shared. The inhibit count must be
// back at 0 after success and failure alike.
class DbFrameTest : public dbtest::DbHosts {};

TEST_F(DbFrameTest, CallWithoutClient) {
  const auto r = with_db([](testbed::Vobdb &db) {
    // The zeroed server record has a null client, so the stub must return 13 before sending
    // anything; the message shows the pointer as (nil).
    db_server_handle_t conn{};
    db_db_handle_t h{&conn, 3};
    DB_CHECK_EQ(13, db_set_intent(&h, 2));
    DB_CHECK_EQ(0, db.count(5));
    DB_CHECK_EQ(0, pfm_inhibit_count());
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("db_set_intent:Client Handle=(nil)!"));
}

TEST_F(DbFrameTest, UnavailableAndAbsentFields) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    db.unavailable(5);
    DB_CHECK_EQ(12, db_set_intent(h, 2));
    DB_CHECK(!h->server->broken);
    // Not broken: the next open shares the record.
    db_db_h_t h2 = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h2));
    DB_CHECK(h2->server == h->server);
    // A status with its fields absent leaves the out variables as they were.
    db.script_status(1, 8);
    uint32_t level = 77;
    DB_CHECK_EQ(8, db_server_contact_call_with_connect(11, &level, h->server->client));
    DB_CHECK_EQ(77, level);
    // Out-pointers given as NULL: the fields go with the record.
    db.clear_script(1);
    DB_CHECK_EQ(0, db_server_contact_call_with_connect(10, nullptr, h->server->client));
    db_close_db(h);
    db_close_db(h2);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  // Status 12 is returned without a message naming the procedure, unlike the communication
  // failures below.
  EXPECT_THAT(r.err, Not(HasSubstr("db_set_intent_V3")));
}

TEST_F(DbFrameTest, CommunicationFailures) {
  struct Case {
    const char *name;
    std::function<void(testbed::Vobdb &)> script;
  } cases[] = {
      {"dropped", [](testbed::Vobdb &db) { db.fault(5, testbed::Fault::drop_connection); }},
      {"cut", [](testbed::Vobdb &db) { db.fault(5, testbed::Fault::truncated_record); }},
      {"undecodable", [](testbed::Vobdb &db) { db.script_raw(5, {0, 0}); }},
      {"silent", [](testbed::Vobdb &db) {
         // With no answer coming, the call ends only by its timeout, so the timeout is changed
         // before the call is made.
         db.fault(5, testbed::Fault::no_answer);
         dbrpc_change_timeout(nullptr, 1, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
      c.script(db);
      DB_CHECK_EQ(13, db_set_intent(h, 2));
      DB_CHECK(h->server->broken);
      DB_CHECK_EQ(0, pfm_inhibit_count());
      // A case sets either a fault or a script, so both are cleared before the fresh handle calls
      // procedure 5.
      db.fault(5, testbed::Fault::none);
      db.clear_script(5);
      db_db_h_t fresh = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &fresh));
      DB_CHECK(fresh->server != h->server);
      DB_CHECK_EQ(0, db_set_intent(fresh, 2));
      // The handle on the broken record must still be closed, and closing it succeeds while the
      // fresh one is open.
      DB_CHECK_EQ(0, db_close_db(h));
      DB_CHECK_EQ(0, db_close_db(fresh));
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr("db_set_intent_V3"));
  }
}

TEST_F(DbFrameTest, ExchangeRunsInsideTheBracket) {
  const auto r = with_db([](testbed::Vobdb &db) {
    // Starts at -1, so a handler that never ran would fail the check for at least 1.
    int seen = -1;
    db.handle<5>([&seen](const auto &, auto &back, testbed::Arena &) {
      seen = pfm_inhibit_count();
      back.status = 0;
    });
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    DB_CHECK_EQ(0, db_set_intent(h, 1));
    DB_CHECK(seen >= 1);
    DB_CHECK_EQ(0, pfm_inhibit_count());
    db.unavailable(5);
    DB_CHECK_EQ(12, db_set_intent(h, 1));
    DB_CHECK_EQ(0, pfm_inhibit_count());
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
