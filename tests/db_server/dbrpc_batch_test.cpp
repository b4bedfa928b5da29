// Batches and cursors over hostA's database server: the copy-out of a batch reply, refused
// replies, closing a cursor, and the object layer's iteration loop over a model branch whose
// versions change during the scan.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "db_hosts.h"
#include "db_words.h"
#include "testbed/vobdb/fixture.h"

namespace {

// Checks how version batches reach the caller and how a scan ends. CopyOut feeds the client
// scripted replies of procedure 34, some of them inconsistent, and looks at status, count, cursor,
// buffer and the connection's broken mark. The other two tests let the test server answer from its
// model, with batches capped at 2 so that five versions leave a cursor open between calls. A
// cursor of 0 both starts a scan and marks its end, which is why step keeps a separate finished
// flag. The tests touch the model only while they hold db.lock().
class DbBatchTest : public dbtest::DbHosts {};

// A reply of procedure 34: count (or absent), status, cursor (or absent), maximum, elements.
db_branch_next_vers_V3_back reply(int32_t *count, int32_t status, db_rcursor_h_t *cursor,
                                  int32_t maximum, std::vector<db_dbid_t> &elements) {
  // The record points into the caller's count, cursor and vector, so these must outlive its use.
  // vers_len comes from the vector and is independent of count.
  db_branch_next_vers_V3_back b{};
  b.count = count;
  b.status = status;
  b.cursor = cursor;
  b.maximum = maximum;
  b.vers.vers_len = uint32_t(elements.size());
  b.vers.vers_val = elements.data();
  return b;
}

TEST_F(DbBatchTest, CopyOut) {
  struct Case {
    const char *name;
    bool count_present;
    int32_t count;
    int32_t status;
    bool cursor_present;
    db_rcursor_h_t cursor;
    std::vector<db_dbid_t> elements;
    bool with_buffer;
    int want_status;
    int32_t want_count;
    db_rcursor_h_t want_cursor;
    std::vector<db_dbid_t> want_copied;
  } cases[] = {
      {"elements, cursor 0", true, 2, 0, true, 0, {21, 22}, true, 0, 2, 0, {21, 22}},
      {"live cursor", true, 1, 0, true, 9, {21}, true, 0, 1, 9, {21}},
      {"null buffer", true, 2, 0, true, 9, {21, 22}, false, 0, 2, 9, {}},
      {"cursor absent", true, 1, 0, false, 0, {21}, true, 0, 1, 0, {21}},
      {"count absent", false, 0, 0, true, 0, {}, true, 0, 0, 0, {}},
      {"status 2 with elements", true, 1, 2, true, 0, {23}, true, 2, 1, 0, {23}},
      {"leading 3, array 2", true, 3, 0, true, 0, {21, 22}, true, 13, -1, 7, {}},
      {"5 for maximum 4", true, 5, 0, true, 0, {1, 2, 3, 4, 5}, true, 13, -1, 7, {}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
      int32_t count = c.count;
      db_rcursor_h_t cursor = c.cursor;
      // The five-element case gives 5 here, so the echoed maximum agrees with the array and only
      // the 4 that the caller asked for can expose the excess. The other cases give 4.
      const int32_t max = int32_t(std::max<size_t>(c.elements.size(), 4));
      const auto back = reply(c.count_present ? &count : nullptr, c.status,
                              c.cursor_present ? &cursor : nullptr, max, c.elements);
      if (std::string(c.name) == "leading 3, array 2") {
        db.script_raw(34, dbtest::bytes_of("00000001 00000003 00000000 00000001 00000000 "
                                           "00000004 00000002 00000015 00000016"));
      } else {
        db.script_result<34>(back);
      }
      db_dbid_t buffer[8] = {};
      // Neither -1 here nor the 7 below is a result of an accepted reply: refused cases must leave
      // both alone, while an absent count or cursor must become 0.
      int32_t got = -1;
      db_rcursor_h_t mine = 7;
      DB_CHECK_EQ(c.want_status,
                  db_branch_next_vers(h, 17, &mine, 4, c.with_buffer ? buffer : nullptr, &got));
      DB_CHECK_EQ(c.want_count, got);
      DB_CHECK_EQ(c.want_cursor, mine);
      // Walks all eight slots although the call is told of 4, so a write past the limit would show
      // as a value other than 0.
      for (size_t i = 0; i < 8; ++i)
        DB_CHECK_EQ(i < c.want_copied.size() ? c.want_copied[i] : 0, buffer[i]);
      // A refused reply (13) also marks the connection broken. The server's own status 2 does not,
      // and its elements are still copied.
      DB_CHECK_EQ(c.want_status == 13, bool(h->server->broken));
      db_close_db(h);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
}

TEST_F(DbBatchTest, CursorClose) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // Neither a 0 cursor nor a null pointer has a scan behind it, so both closes succeed without a
    // call of procedure 6.
    db_rcursor_h_t zero = 0;
    DB_CHECK_EQ(0, db_cursor_close(h, &zero));
    DB_CHECK_EQ(0, db_cursor_close(h, nullptr));
    DB_CHECK_EQ(0, db.count(6));
    // A live scan, closed before its end.
    db_dbid_t branch = 0;
    {
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      branch = f.element("e", 5).main;
      db.model().set_batch_cap(2);
    }
    db_rcursor_h_t cursor = 0;
    db_dbid_t buffer[4];
    int32_t n = 0;
    DB_CHECK_EQ(0, db_branch_next_vers(h, branch, &cursor, 4, buffer, &n));
    DB_CHECK_EQ(2, n);
    DB_CHECK(cursor != 0);
    {
      auto g = db.lock();
      DB_CHECK_EQ(1, db.model().open_cursors());
    }
    DB_CHECK_EQ(0, db_cursor_close(h, &cursor));
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(1, db.count(6));
    {
      auto g = db.lock();
      DB_CHECK_EQ(0, db.model().open_cursors());
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The object layer's loop: a two-word record (cursor, finished), one batch call per step.
struct Iteration {
  db_rcursor_h_t cursor = 0;
  bool finished = false;
};

// One step: false when the iteration is over (no server call made then).
int step(db_db_h_t h, db_dbid_t branch, Iteration &it, std::vector<db_dbid_t> *out,
         bool *more) {
  *more = false;
  // cursor is 0 again after the last batch, so without this check the next call would start the
  // scan anew.
  if (it.finished) return 0;
  db_dbid_t buffer[4];
  int32_t n = 0;
  const int st = db_branch_next_vers(h, branch, &it.cursor, 4, buffer, &n);
  if (st != 0) return st;
  out->insert(out->end(), buffer, buffer + n);
  if (it.cursor == 0) {
    // The last batch can still hold elements, so more stays true for it, and the following step
    // then ends the loop without a call.
    it.finished = true;
    *more = n > 0;
    return 0;
  }
  *more = true;
  return 0;
}

TEST_F(DbBatchTest, IterationOverAChangingBranch) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_dbid_t branch = 0;
    std::vector<db_dbid_t> versions;
    vobdb::Vob *vob = nullptr;
    {
      auto g = db.lock();
      vob = db.model().vob("/vobs/a");
      vobdb::Fixture f(*vob);
      auto e = f.element("e", 5);
      branch = e.main;
      versions = e.versions;
      db.model().set_batch_cap(2);
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    Iteration it;
    std::vector<db_dbid_t> seen;
    bool more = false;
    DB_CHECK_EQ(0, step(h, branch, it, &seen, &more));
    DB_CHECK(more);
    {
      // Between batches: a version added (not in the scan's keys) and one removed.
      auto g = db.lock();
      vobdb::Fixture f(*vob);
      f.version(branch);
      vob->remove(versions[3], true);
    }
    size_t calls = 1;
    while (more) {
      const size_t before = db.count(34);
      DB_CHECK_EQ(0, step(h, branch, it, &seen, &more));
      calls += db.count(34) - before;
    }
    // versions[3] was removed before its batch was fetched and the added version is left out,
    // while the rest keep their order.
    const std::vector<db_dbid_t> want = {versions[0], versions[1], versions[2], versions[4]};
    DB_CHECK(seen == want);
    DB_CHECK_EQ(db.count(34), calls);
    {
      auto g = db.lock();
      // Reading to the end leaves no cursor open on the server, with no db_cursor_close needed.
      DB_CHECK_EQ(0, db.model().open_cursors());
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
