// Version ancestry against hostA's database stand-in: version-tree common ancestors, chases
// through merge arrows, the common-ancestor search of a merge with its candidates, its cache
// of facts, its clean-up after a failure, its transaction restarts and its slow-search log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "read_frame_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_hlink.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"
#include "vob/version/ver_anc.h"

namespace {
namespace ver_anc_test {

using objtest::Servers;
using readtest::Capture;
using readtest::Traced;

constexpr vob_mtype_t kHlink = 10;
constexpr vob_mtype_t kHltype = 16;
constexpr vob_mtype_t kAttrType = 15;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// An element "foo.c": main 0..4, dev sprouting from main 1 with dev 1..3 (dev 0 is its first
// version), and the "Merge" hyperlink type (well-known 13) with the hyperlink text types.
struct Tree {
  db_dbid_t element = 0, main = 0, dev = 0, merge = 0;
  std::vector<db_dbid_t> on_main, on_dev;
  int next_arrow = 0;
};

class VerAnc : public objtest::ObjTest {
 protected:
  static Tree tree(Servers &s) {
    Tree t;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("foo.c", 5);
    t.element = e.element;
    t.main = e.main;
    t.on_main = e.versions;
    t.dev = f.branch(e.versions[1], "dev");
    for (int i = 0; i < 4; ++i) t.on_dev.push_back(f.version(t.dev));
    vobdb::Object o;
    o.mtype = kHltype;
    o.name = "Merge";
    o.oid = vobtest::oid(50);
    t.merge = f.object(o);
    o.mtype = kAttrType;
    o.name = "HlinkFromText";
    o.oid = vobtest::oid(51);
    const db_dbid_t from_text = f.object(o);
    o.name = "HlinkToText";
    o.oid = vobtest::oid(52);
    const db_dbid_t to_text = f.object(o);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(13, t.merge);
    s.vob->set_wk(11, from_text);
    s.vob->set_wk(12, to_text);
    s.vob->end_trans();
    return t;
  }

  // A merge arrow from `from` to `to` (its hyperlink object in this VOB).
  static void merge(Servers &s, Tree &t, db_dbid_t from, db_dbid_t to) {
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const int n = 100 + t.next_arrow++;
    vobdb::Object hl;
    hl.mtype = kHlink;
    hl.oid = vobtest::oid(n);
    hl.type = t.merge;
    (void)f.object(hl);
    vobdb::HlinkArrows::Arrow a;
    a.type = t.merge;
    a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
    a.hlink = vobtest::oid(n);
    a.from_obj = s.vob->find(from)->oid;
    a.to_obj = s.vob->find(to)->oid;
    s.db.hlinks().by_vob[s.vob][db_dbid_t(7000 + n)] = a;
  }

  static vobh_t handle(Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    if (h == nullptr) return nullptr;
    int flag = 0;
    (void)map_is_replicated(h, &flag);
    s.db.server().clear_requests();
    return h;
  }

  // What a search of `pair` prints traced at `level` of `subsystems`; "failed" when it fails.
  static std::string search(vobh_t h, std::vector<tbs_dbid_t> pair, const char *subsystems,
                            int level, tbs_dbid_t *got) {
    Capture cap;
    Traced tr(subsystems, level);
    if (ver_find_anc_ver(h, pair.data(), int32_t(pair.size()), 0, got) != 0) return "failed";
    return cap.take();
  }

  static std::string idstr(vobh_t h, db_dbid_t v) {
    char text[1200] = "";
    (void)ver_get_idstr(h, v, sizeof text, text);
    return text;
  }
};

// Version-tree ancestry and common ancestors, with the refusals of the entry points.
TEST_F(VerAnc, VersionTreeAncestors) {
  const auto r = with_vob([&](Servers &s) {
    Tree t = tree(s);
    db_dbid_t on_dev2 = 0, other = 0, ck1 = 0, ck2 = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t dev2 = f.branch(t.on_main[3], "dev2");
      on_dev2 = f.version(dev2);
      other = f.element("bar.c", 2).versions[1];
      // Two placeholders, which the stand-in below gives one checkout id.
      ck1 = f.version(dev2);
      ck2 = f.version(dev2);
      for (db_dbid_t c : {ck1, ck2})
        s.vob->modify(c, [](vobdb::Object &o) { o.number = UINT32_MAX; }, true);
    }
    s.db.handle<70>([](const auto &, auto &back, testbed::Arena &arena) {
      back.checkout = arena.make(db_dbid_t(4242));
    });
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *name;
      db_dbid_t a, b, common;
    };
    const Case cases[] = {
        {"one branch", t.on_main[3], t.on_main[1], t.on_main[1]},
        {"itself", t.on_main[2], t.on_main[2], t.on_main[2]},
        {"sibling branches: the lower branch point", t.on_dev[2], on_dev2, t.on_main[1]},
        {"dev below main", t.on_dev[1], t.on_main[4], t.on_main[1]},
    };
    for (const Case &k : cases) {
      tbs_dbid_t got = 9;
      CHILD_CHECK_EQ(ver_find_vtree_common_anc_ver(h, k.a, k.b, STG_AREA_NULL, &got), 0);
      CHILD_CHECK_EQ(got, k.common);
      // With two versions the search answers the version-tree ancestor at once when it is the
      // second one, without reading any merge arrow.
      const tbs_dbid_t pair[] = {k.a, k.b};
      const size_t before = s.calls(149);
      CHILD_CHECK_EQ(ver_find_anc_ver(h, pair, 2, 0, &got), 0);
      CHILD_CHECK_EQ(got, k.common);
      if (k.common == k.b) CHILD_CHECK_EQ(s.calls(149) - before, 0u);
    }
    int yes = 7;
    CHILD_CHECK_EQ(ver_is_anc_ver(h, t.on_main[1], t.on_dev[2], &yes), 0);
    CHILD_CHECK_EQ(yes, 1);
    CHILD_CHECK_EQ(ver_is_anc_ver(h, t.on_main[2], t.on_dev[2], &yes), 0);
    CHILD_CHECK_EQ(yes, 0);
    CHILD_CHECK_EQ(ver_is_anc_ver(h, t.on_dev[3], t.on_dev[1], &yes), 0);
    CHILD_CHECK_EQ(yes, 0);
    // Versions of two elements are never ancestors by chase.
    CHILD_CHECK_EQ(ver_is_anc_ver_chase(h, t.on_main[0], other, &yes), 0);
    CHILD_CHECK_EQ(yes, 0);

    Capture cap;
    tbs_dbid_t got = 9;
    const tbs_dbid_t one[] = {t.on_main[1]};
    CHILD_CHECK_EQ(ver_find_anc_ver(h, one, 1, 0, &got), TBS_ST_ERROR);
    CHILD_CHECK_EQ(got, 0u);
    CHILD_CHECK_EQ(ver_find_vtree_common_anc_ver(h, t.on_main[1], t.on_main[2], STG_AREA_HEAP,
                                                 &got),
                   TBS_ST_ERROR);
    // Two entries of one checkout id that are not one version.
    CHILD_CHECK_EQ(ver_find_vtree_common_anc_ver(h, ck1, ck2, STG_AREA_NULL, &got), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    const std::string log = cap.take() + event_log();
    CHILD_CHECK(has(log, "Invalid input arguments to \"ver_find_anc_ver\""));
    CHILD_CHECK(has(log, "Invalid input arguments to \"ver_find_vtree_common_anc_ver\""));
    CHILD_CHECK(has(log, "Unexpected error."));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// dev sprouts from main 1 and dev 1 is merged into main 2: the base of main 3 and dev 2 is
// dev 1.  Each version fact is asked once in the search; an arrow from another element is
// skipped and traced.  A chase follows the arrow.
TEST_F(VerAnc, MergeArrowsMoveTheBase) {
  const auto r = with_vob([&](Servers &s) {
    Tree t = tree(s);
    db_dbid_t foreign = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      foreign = f.element("bar.c", 2).versions[1];
    }
    merge(s, t, t.on_dev[1], t.on_main[2]);
    merge(s, t, foreign, t.on_main[3]);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    int yes = 7;
    CHILD_CHECK_EQ(ver_is_anc_ver_chase(h, t.on_dev[1], t.on_main[3], &yes), 0);
    CHILD_CHECK_EQ(yes, 1);
    CHILD_CHECK_EQ(ver_is_anc_ver_chase(h, t.on_dev[2], t.on_main[3], &yes), 0);
    CHILD_CHECK_EQ(yes, 0);
    CHILD_CHECK_EQ(ver_is_anc_ver(h, t.on_dev[1], t.on_main[3], &yes), 0);
    CHILD_CHECK_EQ(yes, 0);

    s.db.server().clear_requests();
    tbs_dbid_t got = 0;
    const std::string said = search(h, {t.on_main[3], t.on_dev[2]}, "vob/ver_anc", 3, &got);
    CHILD_CHECK_EQ(got, t.on_dev[1]);
    CHILD_CHECK(has(said, "(cross-elem merge?)"));
    CHILD_CHECK(has(said, "Common ancestor is: " + idstr(h, t.on_dev[1])));
    // Each number and predecessor asked once (traces format identifiers with reads of their
    // own, so count without them).
    s.db.server().clear_requests();
    const tbs_dbid_t pair[] = {t.on_main[3], t.on_dev[2]};
    CHILD_CHECK_EQ(ver_find_anc_ver(h, pair, 2, 1, &got), 0);
    CHILD_CHECK_EQ(got, t.on_dev[1]);
    std::map<uint32_t, int> nums, preds, sprouts;
    s.db.each_request<38>([&](const auto &o) { ++nums[o.version]; });
    s.db.each_request<140>([&](const auto &o) { ++preds[o.version]; });
    s.db.each_request<42>([&](const auto &o) { ++sprouts[o.branch]; });
    CHILD_CHECK(!nums.empty());
    for (const auto *m : {&nums, &preds, &sprouts})
      for (const auto &[id, n] : *m)
        if (n != 1) return (fprintf(stderr, "dbid %u asked %d times\n", id, n), 1);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Criss-cross merges leave two candidates of one depth: the first found wins, or with
// QLASE_LCA_USE_TIME the later-created; the others are reported unless quiet.  Without any
// common ancestor the answer is none, with a warning unless quiet.
TEST_F(VerAnc, ChoosingAmongCandidates) {
  const auto r = with_vob([&](Servers &s) {
    Tree t = tree(s);
    db_dbid_t lone = 0, lone_first = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // A branch of the element that sprouts from nothing: no common ancestor with main.
      vobdb::Object b;
      b.mtype = vobdb::kMtypeBranch;
      b.name = "lone";
      b.element = t.element;
      b.type = f.type(vobdb::kMtypeBranchType, "lone");
      lone = f.object(b);
      lone_first = f.version(lone);
      const db_dbid_t main2 = t.on_main[2], dev1 = t.on_dev[1];
      f.event(main2, 1);
      f.event(dev1, 1);
      for (auto &[id, e] : s.vob->events) {
        if (e.object == main2 && e.kind == 1) e.time.tv_sec = 2000;
        if (e.object == dev1 && e.kind == 1) e.time.tv_sec = 1000;
      }
    }
    // dev 1 into main 3 and main 2 into dev 2.
    merge(s, t, t.on_dev[1], t.on_main[3]);
    merge(s, t, t.on_main[2], t.on_dev[2]);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t pair[] = {t.on_main[4], t.on_dev[3]};
    struct Case {
      bool by_time;
      int quiet;
      db_dbid_t want, other;
    };
    const Case cases[] = {
        {false, 0, t.on_dev[1], t.on_main[2]},
        {true, 0, t.on_main[2], t.on_dev[1]},
        {false, 1, t.on_dev[1], 0},
    };
    for (const Case &k : cases) {
      if (k.by_time)
        setenv("QLASE_LCA_USE_TIME", "", 1);
      else
        unsetenv("QLASE_LCA_USE_TIME");
      Capture cap;
      tbs_dbid_t got = 0;
      CHILD_CHECK_EQ(ver_find_anc_ver(h, pair, 2, k.quiet, &got), 0);
      const std::string said = cap.take();
      CHILD_CHECK_EQ(got, k.want);
      if (k.quiet != 0) {
        CHILD_CHECK(!has(said, "Found more than one"));
        continue;
      }
      CHILD_CHECK(has(said, "Found more than one common ancestor version:\n"));
      CHILD_CHECK(has(said, "  " + idstr(h, k.other) + "\n"));
      CHILD_CHECK(has(said, "Selected ancestor version \"" + idstr(h, k.want) + "\".\n"));
    }
    unsetenv("QLASE_LCA_USE_TIME");
    for (int quiet : {0, 1}) {
      Capture cap;
      tbs_dbid_t got = 9;
      const tbs_dbid_t apart[] = {t.on_main[2], lone_first};
      CHILD_CHECK_EQ(ver_find_anc_ver(h, apart, 2, quiet, &got), 0);
      CHILD_CHECK_EQ(got, 0u);
      CHILD_CHECK_EQ(has(cap.take(), "No common ancestor version found.\n"), quiet == 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A failure of the stand-in inside a search frees it: the next search and a test outside
// any search run normally.
TEST_F(VerAnc, AFailedSearchIsFreed) {
  const auto r = with_vob([&](Servers &s) {
    Tree t = tree(s);
    merge(s, t, t.on_dev[1], t.on_main[2]);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t pair[] = {t.on_main[3], t.on_dev[2]};
    s.db.inject_nth(149, 1, 9);
    tbs_dbid_t got = 9;
    Capture cap;
    CHILD_CHECK(ver_find_anc_ver(h, pair, 2, 1, &got) != 0);
    CHILD_CHECK_EQ(got, 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    s.db.clear_injections();
    int yes = 7;
    CHILD_CHECK_EQ(ver_is_anc_ver(h, t.on_main[1], t.on_dev[2], &yes), 0);
    CHILD_CHECK_EQ(yes, 1);
    CHILD_CHECK_EQ(ver_find_anc_ver(h, pair, 2, 1, &got), 0);
    CHILD_CHECK_EQ(got, t.on_dev[1]);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A search just under a minute is not logged with a threshold of 10 (it counts as 60); one of
// 61 seconds is, as a warning and in the log file (made 0600).  The clock counts whole seconds,
// so the real time the search takes may add one: the short search moves the clock by 58 and
// the long one's elapsed time reads 61 or 62.  The stand-in moves the host clock while it
// answers the search.  A quantum from the environment is traced and a run-out one restarts
// the read transaction.
TEST_F(VerAnc, SlowSearchesAndTransactionRestarts) {
  for (int seconds : {58, 61}) {
    SCOPED_TRACE(seconds);
    const auto r = with_vob([&](Servers &s) {
      const std::string log = host().path() + "/anc.log";
      setenv("QLASE_VER_ANC_LOG_THRESHOLD", "10", 1);
      setenv("QLASE_VER_ANC_LOG_PATH", log.c_str(), 1);
      setenv("QUILLON_FM_TRANS_QUANTUM", "30", 1);
      setenv("QUILLON_FM_STATIC_DIVISOR", "1", 1);
      Tree t = tree(s);
      merge(s, t, t.on_dev[1], t.on_main[2]);
      vobh_t h = handle(s);
      CHILD_CHECK(h != nullptr);
      bool moved = false;
      s.db.handle<149>([&](const auto &, auto &back, testbed::Arena &) {
        // No inherited arrows; the first request moves the clock.
        back.status = 0;
        back.count = 0;
        if (!moved) clock_offset(seconds);
        moved = true;
      });
      tbs_dbid_t got = 0;
      const std::string said =
          search(h, {t.on_main[3], t.on_dev[2]}, "vob/ver_anc:vob_restart_trans", 2, &got);
      CHILD_CHECK(got != 0);
      clock_offset(0);
      CHILD_CHECK(moved);
      CHILD_CHECK(has(said, "FM TRANS QUANTUM OVERRIDDEN (30 sec)!\n"));
      CHILD_CHECK(has(said, "FM TRANS QUANTUM USING STATIC TIME CHECK DIVISOR (1)!\n"));
      CHILD_CHECK(has(said, "Restarting trans:"));
      const std::string head = "element dbid:" + std::to_string(t.element) + " [from " +
                               idstr(h, t.on_main[3]) + " to " + idstr(h, t.on_dev[2]) +
                               " base " + idstr(h, got) + "] elapsed time: ";
      const std::string line =
          head + (has(said, head + "00:01:02\n") ? "00:01:02\n" : "00:01:01\n");
      struct stat st {};
      if (seconds == 58) {
        CHILD_CHECK(!has(said, "elapsed time:"));
        CHILD_CHECK(stat(log.c_str(), &st) != 0);
        return 0;
      }
      CHILD_CHECK(has(said, line));
      CHILD_CHECK(has(said, "ver_find_anc_ver: 00:01:01\n") ||
                  has(said, "ver_find_anc_ver: 00:01:02\n"));
      CHILD_CHECK_EQ(stat(log.c_str(), &st), 0);
      CHILD_CHECK_EQ(st.st_mode & 0777, 0600u);
      const std::string written = qltest::read_file(log);
      CHILD_CHECK(has(written, line));
      CHILD_CHECK_EQ(written[0], '<');
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace ver_anc_test
}  // namespace
