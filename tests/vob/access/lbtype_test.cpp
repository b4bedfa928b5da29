// The label-type reads through the real database client against the stand-in: the batches of
// labelled versions and their end, the existence test, the mod-master test, and the
// trace-gated check of the type argument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/lbtype.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_db.h"

namespace {
namespace lbtype_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::Servers;

constexpr vob_mtype_t kBrType = 14;
constexpr vob_mtype_t kLbType = 20;
constexpr vob_mtype_t kVersion = 8;
constexpr uint32_t kModMaster = 0x2000000;
constexpr uint32_t kReplicated = 0x40;

class Lbtype : public AccTest {
 protected:
  static db_dbid_t type(Servers &s, const std::string &name, uint32_t flags = 0,
                        db_dbid_t master = 0, vob_mtype_t m = kLbType) {
    vobdb::Object o;
    o.mtype = m;
    o.name = name;
    o.flags = flags;
    o.master = master;
    return put(s, o);
  }
  // `n` versions of element `element` labelled with `lbtype`.
  static std::vector<db_dbid_t> labelled(Servers &s, db_dbid_t lbtype, int n,
                                         db_dbid_t element = 0) {
    std::vector<db_dbid_t> ids;
    for (int i = 0; i < n; ++i) {
      vobdb::Object o;
      o.mtype = kVersion;
      o.element = element;
      ids.push_back(put(s, o));
    }
    auto g = s.db.lock();
    auto &row = s.vob->types.labels[lbtype];
    row.insert(row.end(), ids.begin(), ids.end());
    return ids;
  }
  static void trace(bool on) {
    imsg_set_trace_subsys(on ? "vob/lbtype" : "");
    imsg_set_trace_verbosity(on ? 1 : 0);
  }
};

TEST_F(Lbtype, LabelledVersionsInBatches) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t t = type(s, "REL1"), u = type(s, "REL2"), none = type(s, "EMPTY");
    const db_dbid_t elem = put(s, vobdb::Object{});
    const std::vector<db_dbid_t> of_t = labelled(s, t, 40);
    const std::vector<db_dbid_t> in_elem = labelled(s, t, 3, elem);
    labelled(s, u, 2);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    // 43 at 32 a batch: 32 then 11; the call after the last batch frees the record and leaves
    // the array and count alone.
    ob_cursor_t *c = nullptr;
    tbs_dbid_t got[32];
    int32_t n = -1;
    std::vector<db_dbid_t> seen;
    for (int32_t want : {32, 11}) {
      CHILD_CHECK_EQ(lbtype_next_objs(h, t, 0, 0, &c, 32, got, &n), 0);
      CHILD_CHECK(c != nullptr);
      CHILD_CHECK_EQ(n, want);
      CHILD_CHECK_EQ(h->open_cursors, 1);
      seen.insert(seen.end(), got, got + n);
    }
    std::vector<db_dbid_t> all = of_t;
    all.insert(all.end(), in_elem.begin(), in_elem.end());
    CHILD_CHECK(seen == all);
    got[0] = 4242;
    n = 77;
    CHILD_CHECK_EQ(lbtype_next_objs(h, t, 0, 0, &c, 32, got, &n), 0);
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(n, 77);
    CHILD_CHECK_EQ(got[0], 4242u);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    // The scope goes to the database as given: only that element's labelled versions.
    seen.clear();
    c = nullptr;
    do {
      CHILD_CHECK_EQ(lbtype_next_objs(h, t, elem, 1, &c, 32, got, &n), 0);
      if (c != nullptr) seen.insert(seen.end(), got, got + n);
    } while (c != nullptr);
    CHILD_CHECK(seen == in_elem);

    // A type with no labels ends at once.
    CHILD_CHECK_EQ(lbtype_next_objs(h, none, 0, 0, &c, 32, got, &n), 0);
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    // A failing batch: count 0, the cursor left for the caller to close.
    CHILD_CHECK_EQ(lbtype_next_objs(h, t, 0, 0, &c, 8, got, &n), 0);
    s.db.inject_nth(96, 1, 9);
    n = 5;
    CHILD_CHECK(lbtype_next_objs(h, t, 0, 0, &c, 8, got, &n) != 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK(c != nullptr);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));

    // Existence: one item fetched, the cursor closed; none for the empty type.
    int exist = 0;
    const size_t before = s.db.count(96);
    CHILD_CHECK_EQ(lbtype_labels_exist(h, u, &exist), 0);
    CHILD_CHECK_EQ(exist, 1);
    CHILD_CHECK_EQ(s.db.count(96), before + 1);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    exist = 7;
    CHILD_CHECK_EQ(lbtype_labels_exist(h, none, &exist), 0);
    CHILD_CHECK_EQ(exist, 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A branch type handed to the existence test: read as the database answers without tracing,
// refused while tracing (the untraced run first: the event log outlives each child).
TEST_F(Lbtype, TypeArgumentCheckedOnlyWhileTracing) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "tracing" : "not tracing");
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t br = type(s, "dev", 0, 0, kBrType);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      trace(on);
      int exist = 9;
      const tbs_status_t st = lbtype_labels_exist(h, br, &exist);
      trace(false);
      CHILD_CHECK_EQ(st, on ? TBS_ST_ERROR : 0);
      CHILD_CHECK_EQ(exist, 0);
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (on)
      EXPECT_THAT(event_log(), HasSubstr("Operation \"lbtype_labels_exist\" not supported for "
                                         "object of type \"branch type\""));
    else
      EXPECT_THAT(event_log(), Not(HasSubstr("lbtype_labels_exist")));
  }
}

TEST_F(Lbtype, ModmasterBlocksOnlyWhenMasteredElsewhere) {
  struct Case {
    const char *name;
    bool replicated;
    bool modmaster;
    bool remote;
    int blocked;
  };
  const Case cases[] = {
      {"replicated, modmaster, mastered by B", true, true, true, 1},
      {"replicated, modmaster, mastered here", true, true, false, 0},
      {"replicated, not modmaster, mastered by B", true, false, true, 0},
      {"unreplicated, modmaster, mastered by B", false, true, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, c.replicated ? kReplicated : 0);
      db_dbid_t local = 0, far = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        local = fx.replica("L", 0, true);
        far = fx.replica("B");
      }
      set_wk(s, 21, local);
      const db_dbid_t t =
          type(s, "MM", c.modmaster ? kModMaster : 0, c.remote ? far : local);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      int blocked = 7;
      CHILD_CHECK_EQ(lbtype_check_modmaster(h, t, &blocked), 0);
      CHILD_CHECK_EQ(blocked, c.blocked);
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "Label type \"MM\" is of type modmaster and mastered by a "
                                "remote replica.\n";
    if (c.blocked)
      EXPECT_THAT(r.err, HasSubstr(warning));
    else
      EXPECT_THAT(r.err, Not(HasSubstr(warning)));
  }
}

}  // namespace lbtype_test
}  // namespace
