// The trim of the operation log through the real client against hostA's database stand-in:
// batches, the time and order rules and the failure of a batch, counted on the stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_oplog.h"
#include "vob/object/ob_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace oplog_trim_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kProcCommit = 80;

class OplogTrim : public objtest::ObjTest {
 protected:
  // A VOB (replicated unless told otherwise) whose log holds `n` entries of its local replica
  // created at 10, 20, 30, ...; their orders, oldest first.
  static std::vector<uint32_t> seed(Servers &s, int n, bool replicated = true) {
    level_vob(s, 8, replicated ? kReplicated : 0);
    std::vector<uint32_t> orders;
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    const db_dbid_t local = fx.replica("L", 0, true);
    for (int i = 0; i < n; ++i) {
      vobdb::OplogEntry e;
      e.replica = local;
      e.create_time = 10 * (i + 1);
      orders.push_back(fx.oplog(e));
    }
    return orders;
  }
  static size_t left(Servers &s) {
    auto g = s.db.lock();
    return s.vob->oplog.size();
  }
  // The handle, with the replicated answer already cached so that only the trim's own
  // transactions are counted.
  static vobh_t handle(Servers &s) {
    vobh_t h = register_a(s);
    int replicated = 0;
    if (h != nullptr) (void)map_is_replicated(h, &replicated);
    return h;
  }
};

// The batch size from the environment: 1 to 100 as it stands, anything else 100.  Each batch
// is a transaction; a whole qualifying batch goes with one deletion.
TEST_F(OplogTrim, BatchSizeFromTheEnvironment) {
  const struct {
    const char *setting;  // nullptr: unset
    size_t commits, deletions;
  } cases[] = {// 100, then 50, which is short and ends the trim.
               {nullptr, 2, 2}, {"0", 2, 2}, {"101", 2, 2}, {"x", 2, 2}, {"100", 2, 2},
               // One entry a transaction; the 151st finds none.
               {"1", 151, 150}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.setting != nullptr ? k.setting : "unset");
    const auto r = with_vob([&](Servers &s) {
      seed(s, 150);
      vobh_t h = handle(s);
      CHILD_CHECK(h != nullptr);
      if (k.setting != nullptr) setenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES", k.setting, 1);
      const size_t commits = s.calls(kProcCommit);
      int32_t count = -1;
      CHILD_CHECK_EQ(oplog_trim_entries(h, 1, 0x7FFFFFFF, 0, &count), 0);
      CHILD_CHECK_EQ(count, 150);
      CHILD_CHECK_EQ(left(s), 0u);
      CHILD_CHECK_EQ(s.calls(kProcCommit) - commits, k.commits);
      CHILD_CHECK_EQ(s.calls(231), k.commits);
      CHILD_CHECK_EQ(s.calls(233), k.deletions);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The rules at their limit and the edges of the batches.
TEST_F(OplogTrim, RulesAndBatchEdges) {
  struct Case {
    const char *name;
    int entries;
    const char *batch;
    int by_time;
    time_t time_limit;
    int order_index;  // the order rule's limit: the order of that entry
    int32_t count;
    size_t commits, reads, deletions;
  };
  const Case cases[] = {
      // Created at 20: the second entry stays, only the first goes, one by one.
      {"time limit equal to a creation time", 4, nullptr, 1, 20, 0, 1, 1, 1, 1},
      // The order limit is inclusive.
      {"order limit equal to an order", 4, nullptr, 0, 0, 1, 2, 1, 1, 2},
      // A full batch is not the last: a second, empty one ends the trim.
      {"exactly one batch", 3, "3", 1, 0x7FFFFFFF, 0, 3, 2, 2, 1},
      {"empty log", 0, nullptr, 1, 0x7FFFFFFF, 0, 0, 1, 1, 0},
      // The boundary in the second batch.
      {"boundary in the second batch", 5, "2", 1, 40, 0, 3, 2, 2, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const std::vector<uint32_t> orders = seed(s, k.entries);
      vobh_t h = handle(s);
      CHILD_CHECK(h != nullptr);
      if (k.batch != nullptr) setenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES", k.batch, 1);
      const size_t commits = s.calls(kProcCommit);
      int32_t count = -1;
      const uint32_t order_limit = k.by_time != 0 ? 0 : orders[size_t(k.order_index)];
      CHILD_CHECK_EQ(oplog_trim_entries(h, k.by_time, k.time_limit, order_limit, &count), 0);
      CHILD_CHECK_EQ(count, k.count);
      CHILD_CHECK_EQ(left(s), size_t(k.entries - k.count));
      CHILD_CHECK_EQ(s.calls(kProcCommit) - commits, k.commits);
      CHILD_CHECK_EQ(s.calls(231), k.reads);
      CHILD_CHECK_EQ(s.calls(233), k.deletions);
      if (k.count < k.entries) {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->oplog.begin()->first, orders[size_t(k.count)]);
      }
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// An unreplicated VOB's log is not read.
TEST_F(OplogTrim, UnreplicatedVobIsLeftAlone) {
  const auto r = with_vob([&](Servers &s) {
    seed(s, 3, false);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    int32_t count = -1;
    CHILD_CHECK_EQ(oplog_trim_entries(h, 1, 0x7FFFFFFF, 0, &count), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK_EQ(s.calls(231), 0u);
    CHILD_CHECK_EQ(left(s), 3u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A deletion failing in the second batch: the first batch stays deleted, the second is rolled
// back, the count is 0 and, traced, the failure names the routine and its module.
TEST_F(OplogTrim, FailedBatchKeepsTheEarlierOnes) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      seed(s, 5);
      vobh_t h = handle(s);
      CHILD_CHECK(h != nullptr);
      setenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES", "2", 1);
      s.db.inject_nth(233, 2, 5);
      if (traced) {
        imsg_set_trace_subsys("vob/oplog");
        imsg_set_trace_verbosity(1);
      }
      int32_t count = -1;
      CHILD_CHECK(oplog_trim_entries(h, 1, 0x7FFFFFFF, 0, &count) != 0);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(count, 0);
      CHILD_CHECK_EQ(left(s), 3u);
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(r.err, HasSubstr("oplog_trim_entries"));
      EXPECT_THAT(r.err, HasSubstr("lib/vob/oplog_w"));
    } else {
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Failure in libvob/oplog_trim_entries")));
    }
  }
}

// The stand-in stamps a new entry's creation time with its clock, so a fresh write's entry is
// trimmed by the time it was made.
TEST_F(OplogTrim, FreshEntriesTrimByTheServersClock) {
  const auto r = with_vob([&](Servers &s) {
    seed(s, 0);
    constexpr int32_t kOffset = 1000000;
    db_dbid_t x = 0;
    {
      auto g = s.db.lock();
      s.vob->clock_offset = kOffset;
      vobdb::Fixture fx(*s.vob);
      vobdb::Object o;
      o.mtype = 15;
      o.name = "x";
      x = fx.object(o);
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const time_t before = time(nullptr);
    CHILD_CHECK_EQ(ob_set_wk_obj(h, 40, x, 1, nullptr), 0);
    int32_t created = 0;
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      created = s.vob->oplog.begin()->second.create_time;
    }
    CHILD_CHECK(created >= before + kOffset && created <= time(nullptr) + kOffset);
    int32_t count = -1;
    CHILD_CHECK_EQ(oplog_trim_entries(h, 1, created, 0, &count), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK_EQ(oplog_trim_entries(h, 1, created + 1, 0, &count), 0);
    CHILD_CHECK_EQ(count, 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The public entry trims by order number, whatever the entries' times, in batches of the
// setting; its further argument is not read.
TEST_F(OplogTrim, ThePublicEntryTrimsByOrder) {
  const auto r = with_vob([&](Servers &s) {
    const std::vector<uint32_t> orders = seed(s, 20);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    setenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES", "7", 1);
    const size_t commits = s.calls(kProcCommit);
    int32_t count = -1;
    CHILD_CHECK_EQ(vob_oplog_trim_entries(h, orders[9], 12345, &count), 0);
    unsetenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES");
    CHILD_CHECK_EQ(count, 10);
    // 7, then the short batch of 3 that ends the trim.
    CHILD_CHECK_EQ(s.calls(kProcCommit) - commits, 2u);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->oplog.size(), 10u);
    for (const auto &e : s.vob->oplog) CHILD_CHECK(e.first > orders[9]);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace oplog_trim_test
}  // namespace
