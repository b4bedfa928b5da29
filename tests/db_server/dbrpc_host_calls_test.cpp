// The server-host calls over hostA's database server: each on a connection of its own for one
// procedure, the schema-level rule of creating a database, and the schema-version query
// (procedure 373) with its one-character host and its status-second result.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_hosts.h"
#include "db_words.h"

namespace {

using ::testing::HasSubstr;

// Runs host-level calls against a simulated server inside with_db, whose lambda gets the server as
// db and returns 0 once its last check has passed. A test then expects status 0 and prints the
// collected error text if it differs. Each table case gets a with_db run of its own, so databases
// created or deleted in one case do not reach the next. Checks look at three things: the returned
// status, the requests counted or recorded by procedure number, and the model's state, which is
// read under db.lock().
class DbHostCallsTest : public dbtest::DbHosts {};

TEST_F(DbHostCallsTest, EachOnAConnectionOfItsOwn) {
  // `call` makes the request and gives its status; `check` then looks at what the request did to
  // the model. `proc` is the procedure that must have been received exactly once.
  struct Case {
    const char *name;
    uint32_t proc;
    std::function<int()> call;
    std::function<int(testbed::Vobdb &)> check;
  } cases[] = {
      {"create", 219, [] { return db_create_db("hostA", "/vobs/b", 1); },
       [](testbed::Vobdb &db) {
         auto g = db.lock();
         DB_CHECK(db.model().vob("/vobs/b") != nullptr);
         DB_CHECK_EQ(1, db.model().vob("/vobs/b")->mode);
         return 0;
       }},
      {"create with a schema", 374, [] { return db_create_db_schema("hostA", "/vobs/b", 2, 80); },
       [](testbed::Vobdb &db) {
         auto g = db.lock();
         DB_CHECK_EQ(80, db.model().vob("/vobs/b")->schema_version);
         return 0;
       }},
      {"delete", 2, [] { return db_delete_db("hostA", "/vobs/a"); },
       [](testbed::Vobdb &db) {
         auto g = db.lock();
         DB_CHECK(db.model().vob("/vobs/a") == nullptr);
         return 0;
       }},
      {"delete a log", 476, [] { return db_delete_db_log("hostA", "/vobs/a", "l1"); },
       [](testbed::Vobdb &db) {
         auto g = db.lock();
         DB_CHECK(db.model().vob("/vobs/a")->logs == std::vector<std::string>{"l2"});
         return 0;
       }},
      {"schema version", 207,
       [] {
         // `second` starts at -1, so finding 0 in it proves that the call wrote it. A wrong value
         // gives 99, which keeps it apart from a failing status of the call itself.
         int32_t v = 0, second = -1;
         const int st = db_get_schema_version("hostA", "/vobs/a", &v, &second);
         return st != 0 ? st : v == 54 && second == 0 ? 0 : 99;
       },
       [](testbed::Vobdb &) { return 0; }},
      {"schema versions", 373,
       [] {
         // The output arguments after the maximum of 0 are null here, so only `supported` is asked
         // for. The result is 0 only when the status is 0 and `supported` is 1.
         tbs_boolean_t supported = 0;
         return db_get_schema_versions("hostA", 80, &supported, 0, nullptr, nullptr, nullptr) ||
                supported != 1;
       },
       [](testbed::Vobdb &) { return 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      {
        // The guard lives in a block of its own, so the lock is released before the call has to be
        // answered.
        auto g = db.lock();
        // Two logs are needed for the log deletion: removing l1 must leave exactly l2.
        db.model().vob("/vobs/a")->logs = {"l1", "l2"};
      }
      DB_CHECK_EQ(0, c.call());
      // Procedure 1 is counted as the contact made by a connect: one for the call under test, and
      // a second after the explicit connect below.
      DB_CHECK_EQ(1, db.count(1));
      DB_CHECK_EQ(1, db.count(c.proc));
      DB_CHECK_EQ(0, c.check(db));
      // The connection went back: the next connect contacts anew.
      db_server_handle_t *conn = nullptr;
      DB_CHECK_EQ(0, db_connect_db("hostA", &conn));
      DB_CHECK_EQ(2, db.count(1));
      DB_CHECK_EQ(1, conn->uses);
      db_disconnect_db(conn);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
  // A host without broker fails the connect; nothing is sent.
  const auto none = with_db([this](testbed::Vobdb &db) {
    // The broker has to stop before the call, because the failure wanted here is that of the
    // connect.
    broker(0).stop();
    DB_CHECK_EQ(1, db_delete_db("hostA", "/vobs/a"));
    DB_CHECK_EQ(0, db.count(2));
    return 0;
  });
  EXPECT_EQ(0, none.status) << none.err;
  EXPECT_THAT(none.err, HasSubstr("Unable to contact brokd server on host hostA\n"));
  // The server's refusals come back as they are.
  const auto r = with_db([](testbed::Vobdb &db) {
    // /vobs/a is already in the model, so creating it gives 16. The next two calls name a database
    // and a log that do not exist and give 2.
    DB_CHECK_EQ(16, db_create_db("hostA", "/vobs/a", 1));
    DB_CHECK_EQ(2, db_delete_db("hostA", "/vobs/none"));
    DB_CHECK_EQ(2, db_delete_db_log("hostA", "/vobs/a", "nolog"));
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    DB_CHECK_EQ(15, db_delete_db("hostA", "/vobs/a"));  // open
    DB_CHECK_EQ(0, db_close_db(h));
    // Two deletions reached the server, the one of /vobs/none and the one of the open /vobs/a.
    // Deleting a log is procedure 476 and does not count here.
    DB_CHECK_EQ(2, db.count(2));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The server's level and the wanted schema choose the procedure. Level 9 with schema 54 goes out
// as 219, which carries no version; level 9 with schema 80 gives 12 without a request; levels 10
// and 11 send 374 with the version as last word, 80 being 00000050.
TEST_F(DbHostCallsTest, CreateBySchemaLevel) {
  struct Case {
    uint32_t level;
    int32_t schema;
    int status;
    uint32_t proc;  // 0: nothing sent
    const char *words;
  } cases[] = {
      // Reserved word, host "hostA", pathname "/vobs/b", mode 1 (and the version 80).
      {9, 54, 0, 219, "00000000 00000005 686F7374 41000000 00000007 2F766F62 732F6200 00000001"},
      {9, 80, 12, 0, nullptr},
      {10, 80, 0, 374,
       "00000000 00000005 686F7374 41000000 00000007 2F766F62 732F6200 00000001 00000050"},
      {11, 80, 0, 374,
       "00000000 00000005 686F7374 41000000 00000007 2F766F62 732F6200 00000001 00000050"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.schema));
    const auto r = with_db([&](testbed::Vobdb &db) {
      db.set_levels(9, c.level);
      DB_CHECK_EQ(c.status, db_create_db_schema("hostA", "/vobs/b", 1, c.schema));
      // The comparison gives 1 or 0, so this line and the next expect one request of the chosen
      // procedure and none of the other. With proc 0 both counts must be 0.
      DB_CHECK_EQ(c.proc == 219, db.count(219));
      DB_CHECK_EQ(c.proc == 374, db.count(374));
      // Without a request there is no element 0 to read and `words` is null, so the comparison is
      // left out.
      if (c.proc != 0) DB_CHECK(dbtest::words_of(db.requests_of(c.proc)[0].args) == c.words);
      {
        auto g = db.lock();
        DB_CHECK_EQ(c.status == 0, db.model().vob("/vobs/b") != nullptr);
      }
      // Released either way.
      db_server_handle_t *conn = nullptr;
      DB_CHECK_EQ(0, db_connect_db("hostA", &conn));
      DB_CHECK_EQ(1, conn->uses);
      db_disconnect_db(conn);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

TEST_F(DbHostCallsTest, SchemaVersions) {
  // In the expected values -1 means that the output keeps what it held before the call. The
  // refused replies each carry more versions than a limit allows: two where the reply's own
  // maximum is 1, or three where the reply says 4 but the caller has room for 2.
  struct Case {
    const char *name;
    const char *reply;  // nullptr: the model's answer
    int32_t maximum;
    bool with_array;
    int status;
    tbs_boolean_t supported;
    std::vector<int32_t> versions;
    int32_t number;
    int32_t further;
  } cases[] = {
      {"two versions", "00000001 00000002 00000000 00000001 00000001 00000004 00000002 00000036 "
                       "00000050 00000000",
       4, true, 0, 1, {54, 80}, 2, -1},
      {"array above its maximum", "00000001 00000002 00000000 00000001 00000001 00000001 "
                                  "00000002 00000036 00000050 00000000",
       4, true, 13, -1, {}, -1, -1},
      {"3 for the caller's 2", "00000001 00000003 00000000 00000001 00000001 00000004 00000003 "
                               "00000036 00000050 00000051 00000000",
       2, true, 13, -1, {}, -1, -1},
      {"maximum 0, no array", nullptr, 0, false, 0, 1, {}, 0, 2},
      {"model, room for one", nullptr, 1, true, 0, 1, {54}, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      if (c.reply != nullptr) db.script_raw(373, dbtest::bytes_of(c.reply));
      tbs_boolean_t supported = -1;
      // The -1 filling shows which slots were written. With versions {54, 80}, slots 2 and 3 must
      // still be -1.
      int32_t versions[4] = {-1, -1, -1, -1};
      int32_t number = -1, further = -1;
      db_server_handle_t *conn = nullptr;
      DB_CHECK_EQ(0, db_connect_db("hostA", &conn));
      // This variant takes the client of a connection the test holds, so the connection's `broken`
      // mark can be read afterwards. Of "hostabc" only the first letter is sent.
      DB_CHECK_EQ(c.status, db_get_schema_versions_with_connect(
                                "hostabc", 54, &supported, c.maximum,
                                c.with_array ? versions : nullptr, &number, &further,
                                conn->client));
      // A reply refused with 13 also marks the connection broken; a good reply leaves it usable.
      DB_CHECK_EQ(c.status == 13, bool(conn->broken));
      db_disconnect_db(conn);
      DB_CHECK_EQ(c.supported, supported);
      for (size_t i = 0; i < 4; ++i)
        DB_CHECK_EQ(i < c.versions.size() ? c.versions[i] : -1, versions[i]);
      DB_CHECK_EQ(c.number, number);
      // The model holds two versions: with room for one, `number` is 1 and `further` 1; with no
      // room, `further` is 2.
      DB_CHECK_EQ(c.further, further);
      // The host name travels as its first character.
      char maximum[9];
      // Eight hex digits and the closing zero byte fill the nine characters, so a maximum of 4
      // becomes 00000004.
      snprintf(maximum, sizeof maximum, "%08X", unsigned(c.maximum));
      // 00000068 is the letter h and 00000036 is schema 54.
      DB_CHECK(dbtest::words_of(db.requests_of(373)[0].args) ==
               std::string("00000000 00000001 00000068 00000036 ") + maximum);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

}  // namespace
