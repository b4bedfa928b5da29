// The operation vector of an operation on an object, the candidate query in both forms, and
// the fetch of candidates with its restart offers and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/session/map_db.h"

namespace {
namespace trig_fetch_test {

using ::testing::HasSubstr;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

class Fetch : public TrigTest {};

bool has(const vob_opvec_t &v, int kind) {
  return (v.word[(kind - 1) / 32] >> ((kind - 1) % 32) & 1u) != 0;
}

TEST_F(Fetch, OperationVector) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s, "text_file", 2, 7);
    db_dbid_t lbtype = 0;
    {
      auto g = s.db.lock();
      lbtype = vobdb::Fixture(*s.vob).type(20, "REL");
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    struct Case {
      vob_op_t op;
      tbs_dbid_t obj;
      tbs_status_t st;
      std::vector<int> bits;
    };
    const Case cases[] = {
        {8, lbtype, 0, {8, 1}},                      // lock on a type: MODIFY_TYPE
        {8, t.versions[0], 0, {8, 2, 3}},            // lock on a version: ELEM and DATA
        {13, t.element, 0, {13, 2, 3}},              // checkin
        {10, t.element, 0, {10, 2}},                 // checkout
        {19, t.versions[0], 0, {19, 2, 4}},          // mklabel
        {97, 0, 0, {97, 88}},                        // mkbl: the project-model group
        {130, lbtype, TBS_ST_ERROR, {}},             // modpolicy below level 8
        {200, t.element, TBS_ST_ERROR, {}},          // no such kind
    };
    for (const Case &c : cases) {
      vob_opvec_t v{};
      CHILD_CHECK_EQ(trig_set_opvec(o.h, c.op, c.obj, &v), c.st);
      int set = 0;
      for (int k = 1; k <= 256; ++k) set += has(v, k) ? 1 : 0;
      CHILD_CHECK_EQ(set, int(c.bits.size()));
      for (int k : c.bits) CHILD_CHECK(has(v, k));
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unknown operation kind \"200\""));
  EXPECT_THAT(event_log(), HasSubstr("Unknown operation kind \"130\""));
}

TEST_F(Fetch, CandidatesInBatchesAndLegacyRefusal) {
  for (int level : {8, 6}) {
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s, "text_file", 1, level);
      TrType tt;
      for (int i = 0; i < 17; ++i) {
        tt.name = "t" + std::to_string(i);
        trtype(s, tt, t.element);
      }
      // One that watches another operation: no candidate.
      tt.ops = {13};
      trtype(s, tt, t.element);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      stg_area_t area = stg_create_area(1024);
      vob_opvec_t v{};
      CHILD_CHECK_EQ(trig_set_opvec(o.h, 10, t.element, &v), 0);
      const uint32_t proc = level >= 7 ? 456 : 274;
      const size_t before = s.calls(proc);
      int32_t n = 0;
      tbs_dbid_t *ids = nullptr;
      CHILD_CHECK_EQ(trig_get_trigger_candidates(o.h, t.element, &v, area, &n, &ids), 0);
      CHILD_CHECK_EQ(n, 17);
      CHILD_CHECK_EQ(s.calls(proc) - before, 3u);
      for (int i = 1; i < n; ++i) CHILD_CHECK(ids[i - 1] < ids[i]);
      // An operation of the project model's later kinds cannot be asked below level 7.
      vob_opvec_t late{};
      late.word[3] = 1u << (114 - 1 - 96);
      const tbs_status_t st = trig_get_trigger_candidates(o.h, t.element, &late, area, &n, &ids);
      CHILD_CHECK_EQ(st, level >= 7 ? 0 : TBS_ST_VERSION_MISMATCH);
      CHILD_CHECK(!map_db_trans_in_progress(o.h));
      stg_delete_area(&area);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << level << ": " << r.err;
    if (level < 7) {
      EXPECT_THAT(event_log(), HasSubstr("Invalid opvec for VOB feature level (20000 0 0 0 0)"));
    }
  }
}

// 45 candidates: a restart is offered before the 20th and the 40th (the record reads the
// clock at each offer); it restarts the read transaction only when the quantum has passed,
// here once the clock has moved 3 seconds after the 19th info read.
TEST_F(Fetch, RestartOffers) {
  for (bool late : {true, false}) {
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      TrType tt;
      for (int i = 0; i < 45; ++i) {
        tt.name = "t" + std::to_string(i);
        trtype(s, tt, t.element);
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      int moved = 0;
      if (late)
        s.db.after_answer(455, 19, [&] { clock_offset(moved += 3); });
      stg_area_t area = stg_create_area(1024);
      int32_t n = 0;
      tbs_dbid_t *ids = nullptr;
      vob_trtype_info_t *infos = nullptr;
      char **names = nullptr;
      imsg_set_trace_subsys("vob_restart_trans");
      imsg_set_trace_verbosity(3);
      CHILD_CHECK_EQ(trig_fetch_triggers(o.h, t.element, 10, area, 0, &n, &ids, &infos, &names),
                     0);
      CHILD_CHECK_EQ(n, 45);
      CHILD_CHECK_EQ(std::string(names[44]), "t44");
      imsg_set_trace_verbosity(0);
      stg_delete_area(&area);
      clock_offset(0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << late << ": " << r.err;
    auto count = [&](const std::string &what) {
      size_t n = 0;
      for (size_t at = r.err.find(what); at != std::string::npos; at = r.err.find(what, at + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(count("checking time"), 2u) << late;
    // Three seconds from the offset, one more when the real clock crossed a second meanwhile.
    EXPECT_EQ(count("Restarting trans:  "), late ? 1u : 0u);
    EXPECT_EQ(count(" sec elapsed, restart call 1."), late ? 1u : 0u);
  }
}

TEST_F(Fetch, InfoReadFailure) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType tt;
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    stg_area_t area = stg_create_area(1024);
    int32_t n = 0;
    tbs_dbid_t *ids = nullptr;
    vob_trtype_info_t *infos = nullptr;
    char **names = nullptr;
    (void)map_all_cache_action(o.h, VOB_CACHE_CLEAR, 0);
    s.db.inject_nth(455, 1, 9);
    CHILD_CHECK(trig_fetch_triggers(o.h, t.element, 10, area, 0, &n, &ids, &infos, &names) != 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK(!map_db_trans_in_progress(o.h));
    stg_delete_area(&area);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to fetch triggers."));
}

}  // namespace trig_fetch_test
}  // namespace
