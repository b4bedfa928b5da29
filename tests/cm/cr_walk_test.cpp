// Walks over trees of configuration records kept in hostA's VOB (database stand-in): the
// visited set, the top-only walk, failing sub-walks with and without stopping, selectors, the
// search for a sub-derived object, and two trees walked side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "cr_vob_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace cr_walk_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kDoMtype = 9;
constexpr uint32_t kNew = 0x20 | 0x8, kRef = 0x40 | 0x4;

// A record: its target, its own new derived object and the derived objects it read.
struct Step {
  std::string target;
  int made;
  std::vector<std::pair<std::string, int>> read;  // name, oid number
};

tbs_oid_t do_oid(int n) { return crtest::oid(n); }
std::string do_name(int n) { return "d" + std::to_string(n) + ".o"; }

// Puts every step's record into the VOB with a derived object for what it made, and a
// derived object without record for each number of `bare`.
void build(Servers &s, const std::vector<Step> &steps, const std::vector<int> &bare = {}) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  db_dbid_t crh = 7000;
  for (const Step &st : steps) {
    crtest::Record r;
    r.target(st.target).vob("\\a", s.vob_oid, crtest::oid(91));
    r.obj({do_name(st.made), do_oid(st.made), {}, {}, 0, kNew, crtest::kFile, kDoMtype});
    for (const auto &[name, n] : st.read)
      r.obj({name, do_oid(n), {}, {}, 0, kRef, crtest::kFile, kDoMtype});
    if (!crtest::keep_in_vob(*s.vob, r.get(), do_oid(st.made), crh)) return;
    ++crh;
  }
  for (int n : bare) {
    vobdb::Object obj;
    obj.mtype = kDoMtype;
    obj.oid = do_oid(n);
    (void)f.object(obj);
  }
}

struct Seen {
  std::vector<std::string> targets;
  std::string fail_on;
  tbs_status_t fail_with = 0;
};

tbs_status_t note(vobh_t, tbs_cr_t *cr, const tbs_oid_t *, cr_utl_shared_table_t *, void *user) {
  auto *seen = static_cast<Seen *>(user);
  seen->targets.push_back(cr->target);
  return seen->fail_on == cr->target ? seen->fail_with : 0;
}

std::string joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// top reads d1 and d2, both read d3; d4 is read by top but has no derived object at all.
const std::vector<Step> kTree = {
    {"top", 0, {{"d1.o", 1}, {"d4.o", 4}, {"d2.o", 2}}},
    {"one", 1, {{"d3.o", 3}}},
    {"two", 2, {{"d3.o", 3}}},
    {"three", 3, {}},
};

class CrWalk : public vobtest::VobTest {};

TEST_F(CrWalk, Trees) {
  struct Case {
    int flags;
    const char *selector;
    const char *fail_on;
    tbs_status_t fail_with;
    tbs_status_t result;
    const char *visited;
    const char *says;
  } cases[] = {
      // d3 is read twice but walked once; d4 fails and the others still run.
      {0, nullptr, "", 0, TBS_ST_ERROR, "top,one,three,two", "Unable to fetch config record for \"d4.o\"."},
      {0x4, nullptr, "", 0, TBS_ST_ERROR, "top,one,three", "Error was detected in config record for target \"top\""},
      {0x1, nullptr, "", 0, 0, "top", ""},
      {0, "d2.o", "", 0, 0, "two,three", ""},
      {0, "nothing", "", 0, TBS_ST_ERROR, "", "Sub-derived-object matching \"nothing\" not found in \"d0.o\"."},
      {0, "[", "", 0, TBS_ST_ERROR, "", "Bad sub-derived-object selector wildcard: \"[\""},
      // A failing function on the top record passes its status; below it counts as a failure.
      {0, nullptr, "top", 1234, 1234, "top", ""},
      {0, nullptr, "one", 1234, TBS_ST_ERROR, "top,one,two,three", ""},
      {0x1, "d1.o", "one", 1234, 1234, "one", ""},
  };
  const auto r = with_vob([&](Servers &s) {
    build(s, kTree);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t top = do_oid(0);
    for (const Case &c : cases) {
      Seen seen;
      seen.fail_on = c.fail_on;
      seen.fail_with = c.fail_with;
      cmtest::Output out;
      const tbs_status_t st = cr_utl_walk_crs(h, nullptr, &top, "d0.o", c.flags, nullptr,
                                              c.selector, note, &seen);
      const std::string text = out.text();
      CHILD_CHECK_EQ(st, c.result);
      CHILD_CHECK_EQ(joined(seen.targets), std::string(c.visited));
      CHILD_CHECK(text.find(c.says) != std::string::npos);
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CrWalk, FindSubDerivedObject) {
  const auto r = with_vob([&](Servers &s) {
    build(s, kTree);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t top = do_oid(0), nowhere = do_oid(60);
    tbs_oid_t found{};
    // The top's own name: no record is read (this one has none).
    CHILD_CHECK_EQ(cr_utl_find_subdo(h, nullptr, &nowhere, "d60.o", 0, nullptr, "d60.o", &found), 0);
    CHILD_CHECK(crtest::same(found, nowhere));
    CHILD_CHECK_EQ(cr_utl_find_subdo(h, nullptr, &top, "d0.o", 0, nullptr, "d3.o", &found), 0);
    CHILD_CHECK(crtest::same(found, do_oid(3)));
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cr_utl_find_subdo(h, nullptr, &top, "d0.o", 0, nullptr, "zz.o", &found),
                     TBS_ST_NOT_FOUND);
      CHILD_CHECK(crtest::same(found, TBS_OID_NULL));
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

struct Pairs {
  std::vector<std::string> seen;
};

tbs_status_t note_pair(vobh_t, tbs_cr_t *a, const tbs_oid_t *, vobh_t, tbs_cr_t *b,
                       const tbs_oid_t *, cr_utl_shared_table_t *, void *user) {
  static_cast<Pairs *>(user)->seen.push_back(std::string(a->target) + "/" + b->target);
  return 0;
}

TEST_F(CrWalk, TwoTreesSideBySide) {
  // other reads the same d1 as top, and under the name d2.o its own d5.
  std::vector<Step> steps = kTree;
  steps[0].read = {{"d1.o", 1}, {"d2.o", 2}};
  steps.push_back({"other", 6, {{"d1.o", 1}, {"d2.o", 5}}});
  steps.push_back({"five", 5, {{"d3.o", 3}}});
  const auto r = with_vob([&](Servers &s) {
    build(s, steps);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t a = do_oid(0), b = do_oid(6);
    Pairs all, skipping;
    CHILD_CHECK_EQ(cr_utl_parallel_walk_crs(h, nullptr, &a, "d0.o", h, nullptr, &b, "d6.o", 0,
                                            nullptr, nullptr, nullptr, note_pair, &all),
                   0);
    CHILD_CHECK_EQ(joined(all.seen), std::string("top/other,one/one,three/three,two/five"));
    // Skipping a record paired with itself still pairs the children below it.
    CHILD_CHECK_EQ(cr_utl_parallel_walk_crs(h, nullptr, &a, "d0.o", h, nullptr, &b, "d6.o", 0x8,
                                            nullptr, nullptr, nullptr, note_pair, &skipping),
                   0);
    CHILD_CHECK_EQ(joined(skipping.seen), std::string("top/other,two/five"));
    Pairs self;
    CHILD_CHECK_EQ(cr_utl_parallel_walk_crs(h, nullptr, &a, "d0.o", h, nullptr, &a, "d0.o", 0x8,
                                            nullptr, nullptr, nullptr, note_pair, &self),
                   0);
    CHILD_CHECK(self.seen.empty());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A chain deeper than any C stack would take when each record were a call frame.
TEST_F(CrWalk, DeepChain) {
  constexpr int kDepth = 3000;
  std::vector<Step> steps;
  for (int i = 0; i < kDepth; ++i)
    steps.push_back({"s" + std::to_string(i), 100 + i,
                     i + 1 < kDepth ? std::vector<std::pair<std::string, int>>{{"x", 101 + i}}
                                    : std::vector<std::pair<std::string, int>>{}});
  const auto r = with_vob([&](Servers &s) {
    build(s, steps);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t top = do_oid(100);
    Seen seen;
    CHILD_CHECK_EQ(cr_utl_walk_crs(h, nullptr, &top, "d100.o", 0, nullptr, nullptr, note, &seen), 0);
    CHILD_CHECK_EQ(seen.targets.size(), size_t(kDepth));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace cr_walk_test
}  // namespace
