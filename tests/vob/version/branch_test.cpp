// Branch reads against hostA's database stand-in: pathnames and their walk, the facts of one
// branch, many branches' elements and component roots, checkouts by view, batches, label
// mastership, and the module's message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "read_frame_fixture.h"
#include "ks/imsg.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {
namespace branch_test {

using readtest::count_of;
using readtest::fresh;
using readtest::one_pair;
using readtest::sent;
using readtest::text_of;
using readtest::Traced;
using vobtest::Servers;

constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kHltype = 21;
constexpr vob_mtype_t kDirElement = 2;

// \main (3 versions), \main\dev from main 1 (2 versions), \main\dev\fix from dev 0 (1).
struct Tree {
  db_dbid_t element = 0, main = 0, dev = 0, fix = 0;
  db_dbid_t main_type = 0, dev_type = 0, fix_type = 0;
  // Indexed by version number, counted from 0: on_main[1] is the version that branch_get_ver finds
  // for number 1, and on_main has entries 0 to 2.
  std::vector<db_dbid_t> on_main, on_dev, on_fix;
};

// The database lock is held until the tree is complete, so the callers take their own lock in
// separate blocks before or after this call.
Tree tree(Servers &s) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  Tree t;
  const auto e = f.element("foo.c", 3);
  t.element = e.element;
  t.main = e.main;
  t.on_main = e.versions;
  t.dev = f.branch(e.versions[1], "dev");
  // A braced list is evaluated left to right, so on_dev[0] is the version made first and on_dev[1]
  // is the latest one on dev.
  t.on_dev = {f.version(t.dev), f.version(t.dev)};
  t.fix = f.branch(t.on_dev[0], "fix");
  t.on_fix = {f.version(t.fix)};
  // The sub-branch read looks dev up by dev_type, so these ids have to be the types the branches
  // above were made with.
  t.main_type = f.type(vobdb::kMtypeBranchType, "main");
  t.dev_type = f.type(vobdb::kMtypeBranchType, "dev");
  t.fix_type = f.type(vobdb::kMtypeBranchType, "fix");
  return t;
}

// The outermost transaction starts in the level-4 session traces after each mark.
constexpr char kMark[] = "--- the read ---\n";
// Returns one count per mark, in the order of the marks. Begin lines ahead of the first mark
// belong to the set-up and are dropped, because there is no counter yet. A mark, two outermost
// begins and a second mark give {2, 0}.
std::vector<int> outermost_per_mark(const std::string &err) {
  std::vector<int> counts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // getline strips the newline that kMark carries, so it is put back for the comparison.
    if (line + "\n" == kMark) counts.push_back(0);
    else if (!counts.empty() && line.find(": beg int=") != std::string::npos &&
             line.find("tr_lvl=1") != std::string::npos)
      ++counts.back();
  }
  return counts;
}

class BranchRead : public objtest::ObjTest {
 protected:
  // hostA's handle with its caches on or off, opened by a first read.
  static vobh_t handle(Servers &s, bool caches) {
    return readtest::read_handle(s, register_a(s), caches);
  }
};

// The walk is driven by an offset that the caller keeps: a call skips separators from there,
// copies one name and moves the offset to just behind it. An empty name with status 0 means the
// end, so a caller has to look at the name and not just at the status.
TEST_F(BranchRead, PnameWalkNamesPositionsAndSmallBuffers) {
  struct Case {
    const char *pname;
    size_t from;
    size_t size;
    tbs_status_t st;
    const char *name;
    size_t to;
  };
  // Columns are pathname, start offset, buffer size, status, name and offset afterwards. From 5 in
  // "\main\dev" the separator is skipped, "dev" covers 6 to 8 and the offset becomes 9. Either
  // slash separates, in runs too: four of them put "main" at 4 to 7. An offset behind the end (40)
  // stays where it is. Size 5 just holds "main" and its terminator, while size 4 fails with an
  // empty name.
  const Case cases[] = {
      {"\\main\\dev", 0, 256, 0, "main", 5},
      {"\\main\\dev", 5, 256, 0, "dev", 9},
      {"\\main\\dev", 9, 256, 0, "", 9},
      {"\\main\\dev", 40, 256, 0, "", 40},
      {"//\\/main", 0, 256, 0, "main", 8},
      {"main/dev", 0, 256, 0, "main", 4},
      {"\\main\\", 5, 256, 0, "", 6},
      {"\\main", 0, 5, 0, "main", 5},
      {"\\main", 0, 4, TBS_ST_ENAMETOOLONG, "", 0},
      {nullptr, 0, 256, 0, "", 0},
  };
  // In a child: the too-small case logs an internal error into the host's event log.
  const auto r = child([&]() -> int {
    for (const Case &c : cases) {
      char name[300];
      // The filler shows a write past the given size: name[c.size] must still be 'z' afterwards.
      // The array has 300 bytes, so that index stays inside it even for size 256.
      memset(name, 'z', sizeof name);
      size_t at = c.from;
      const tbs_status_t st = branch_pname_next_brname(c.pname, &at, c.size, name);
      // A failed call must leave the offset where it was, so the expected offset is c.to on
      // success and c.from otherwise.
      if (st != c.st || std::string(name) != c.name || at != (c.st == 0 ? c.to : c.from) ||
          name[c.size] != 'z') {
        fprintf(stderr, "case %s from %zu size %zu: %d \"%s\" %zu\n",
                c.pname != nullptr ? c.pname : "(null)", c.from, c.size, int(st), name, at);
        CHILD_CHECK(false);
      }
    }
    CHILD_CHECK(event_log().find("String buffer too small.") != std::string::npos);
    return 0;
  });
  // ASSERT ends the test here, so the status below is compared only for a child that did exit.
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(BranchRead, PathnamesFromTheMainBranchDownInOneRead) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      struct Case {
        db_dbid_t branch;
        const char *pname;
      };
      for (const Case &c : {Case{t.main, "\\main"}, Case{t.dev, "\\main\\dev"},
                            Case{t.fix, "\\main\\dev\\fix"}}) {
        fresh(s, h);
        char buf[64];
        CHILD_CHECK_EQ(branch_get_pname(h, c.branch, sizeof buf, buf), 0);
        CHILD_CHECK_EQ(std::string(buf), std::string(c.pname));
        // Taken before the two size checks below, whose own calls would otherwise be counted with
        // this read. One start and commit must cover the whole walk, even for the three levels of
        // \main\dev\fix.
        const auto procs = sent(s);
        CHILD_CHECK(one_pair(procs));
        // Exactly fitting with its terminator, and one byte short.
        const size_t fit = strlen(c.pname) + 1;
        // For "\main" fit is 6, and a size of 5 must fail. The status is TBS_ST_ERROR here, not
        // the TBS_ST_ENAMETOOLONG that the walk by component gives for a short buffer.
        CHILD_CHECK_EQ(branch_get_pname(h, c.branch, fit, buf), 0);
        CHILD_CHECK_EQ(branch_get_pname(h, c.branch, fit - 1, buf), TBS_ST_ERROR);
      }
      CHILD_CHECK(event_log().find("String buffer too small.") != std::string::npos);
    }
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A branch that sprouts from one of its own versions (damaged records) ends the walk at its
// bound with an internal error instead of exhausting the stack.
TEST_F(BranchRead, PredecessorCycleEndsAtTheBound) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    {
      auto g = s.db.lock();
      // dev now sprouts from its own version 1. A walk up from fix reaches dev through dev 0, then
      // goes from dev to dev 1 and back to dev, and never arrives at \main.
      s.vob->modify(t.dev, [&](vobdb::Object &b) { b.parent = t.on_dev[1]; }, true);
    }
    vobh_t h = handle(s, true);
    CHILD_CHECK(h != nullptr);
    char buf[1024] = "x";
    CHILD_CHECK_EQ(branch_get_pname(h, t.fix, sizeof buf, buf), TBS_ST_ERROR);
    const auto procs = sent(s);
    CHILD_CHECK_EQ(count_of(procs, 81), 1u);
    // An upper limit and not an exact count, so the walk's own bound may change as long as it
    // stays within 10000 of these requests.
    CHILD_CHECK(count_of(procs, 42) <= 10000u);
    // The text tells this failure apart from a buffer that is too short, which logs "String buffer
    // too small." instead.
    CHILD_CHECK(event_log().find("Unexpected error.") != std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(BranchRead, FactsOfOneBranchAndTheirNotFoundForms) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    // A branch type that no branch in the tree has, for the sub-branch read that must find
    // nothing.
    const db_dbid_t other_type = seed(s, vobdb::kMtypeBranchType, "other");
    {
      auto g = s.db.lock();
      // Versions 0, 1 and 2 of \main get the creation times 100, 200 and 300. Time 150 therefore
      // selects version 0 and time 50 comes before all of them. The times are set before a handle
      // is opened, so its caches cannot hold older ones.
      for (size_t i = 0; i < t.on_main.size(); ++i)
        s.vob->modify(t.on_main[i], [&](vobdb::Object &v) { v.created.tv_sec = 100 * (i + 1); },
                      true);
    }
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      acctest::Capture printed;
      // With the facility traced, a not-found answer that was treated as a failure would leave a
      // trace in the captured output, which is checked to be empty at the end of the round.
      Traced traced("vob/branch", 1);
      // Each read: its result, in one start and commit.
      struct Case {
        const char *what;
        std::function<tbs_status_t(tbs_dbid_t *)> call;
        tbs_status_t st;
        db_dbid_t want;
      };
      const tbs_timeval_t at150{150, 0};
      const Case cases[] = {
          {"elem", [&](tbs_dbid_t *o) { return branch_get_elem(h, t.dev, o); }, 0, t.element},
          {"pred of main", [&](tbs_dbid_t *o) { return branch_get_pred_ver(h, t.main, o); }, 0, 0},
          {"pred of dev", [&](tbs_dbid_t *o) { return branch_get_pred_ver(h, t.dev, o); }, 0,
           t.on_main[1]},
          {"parent of main",
           [&](tbs_dbid_t *o) { return branch_get_parent_branch(h, t.main, o); }, 0, 0},
          {"parent of fix", [&](tbs_dbid_t *o) { return branch_get_parent_branch(h, t.fix, o); },
           0, t.dev},
          {"sub of main", [&](tbs_dbid_t *o) { return branch_get_sub_branch(h, t.main, t.dev_type, o); },
           0, t.dev},
          {"no sub",
           [&](tbs_dbid_t *o) { return branch_get_sub_branch(h, t.main, other_type, o); },
           TBS_ST_NOT_FOUND, 0},
          {"ver 1", [&](tbs_dbid_t *o) { return branch_get_ver(h, t.main, 1, o); }, 0,
           t.on_main[1]},
          {"ver 9", [&](tbs_dbid_t *o) { return branch_get_ver(h, t.main, 9, o); },
           TBS_ST_NOT_FOUND, 0},
          {"latest", [&](tbs_dbid_t *o) { return branch_get_latest_ver(h, t.main, o); }, 0,
           t.on_main[2]},
          {"latest at 150",
           [&](tbs_dbid_t *o) {
             // The flag starts at a value other than the expected 1, so the call itself has to set
             // it. A wrong flag is turned into TBS_ST_ERROR, which no case expects, so the case
             // fails.
             int flag = 7;
             const tbs_status_t st = branch_get_time_latest_ver(h, t.main, &at150, o, &flag);
             return flag == 1 ? st : TBS_ST_ERROR;
           },
           0, t.on_main[0]},
          {"latest at 50",
           [&](tbs_dbid_t *o) {
             const tbs_timeval_t at50{50, 0};
             // Starts at 0 because the flag must be set to 1 even when no version is old enough.
             int flag = 0;
             const tbs_status_t st = branch_get_time_latest_ver(h, t.main, &at50, o, &flag);
             return flag == 1 ? st : TBS_ST_ERROR;
           },
           TBS_ST_NOT_FOUND, 0},
      };
      for (const Case &c : cases) {
        fresh(s, h);
        // Preset so that an expected 0 has to be written by the call. This covers \main, which has
        // neither predecessor nor parent, and the not-found cases.
        tbs_dbid_t got = 99;
        const tbs_status_t st = c.call(&got);
        if (st != c.st || got != c.want) {
          fprintf(stderr, "case %s: %d, %u\n", c.what, int(st), unsigned(got));
          CHILD_CHECK(false);
        }
        // Applies to the not-found cases as well: their transaction must also be started and ended
        // just once.
        if (!one_pair(sent(s))) {
          fprintf(stderr, "case %s sent%s\n", c.what, text_of(sent(s)).c_str());
          CHILD_CHECK(false);
        }
      }
      uint32_t next = 0;
      CHILD_CHECK_EQ(branch_get_next_ver_num(h, t.main, &next), 0);
      // \main holds versions 0 to 2, so the next number is 3.
      CHILD_CHECK_EQ(next, 3u);
      // Not found as an answer prints nothing, not even the failure trace.
      CHILD_CHECK_EQ(printed.take(), std::string());
    }
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Not found as a fault: the session core's report, 1002; a wrong meta-type is refused only
// while the facility traces at level 1.
TEST_F(BranchRead, NotFoundFaultAndTheTracedKindCheck) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    // The branch exists, but the database is made to answer request 32 for it with status 2, which
    // the read passes on as TBS_ST_NOT_FOUND. Unlike a missing sub-branch or version number, this
    // is reported in the event log.
    s.db.inject_dbid(32, t.dev, 2);
    tbs_dbid_t got = 99;
    CHILD_CHECK_EQ(branch_get_elem(h, t.dev, &got), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(got, 0u);
    CHILD_CHECK(event_log().find("Something not found in VOB database") != std::string::npos);
    s.db.clear_injections();

    // An element passed as the branch: untraced the database is asked (and refuses the dbid);
    // traced at level 1 the read refuses it without asking.
    s.db.server().clear_requests();
    // Just a failure is asked for, since the status is the database's own choice here. The single
    // request 33 proves that the dbid was sent.
    CHILD_CHECK(branch_get_ver(h, t.element, 0, &got) != 0);
    CHILD_CHECK_EQ(count_of(sent(s), 33), 1u);
    {
      Traced traced("vob/branch", 1);
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(branch_get_ver(h, t.element, 0, &got), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(sent(s), 33), 0u);
      // The second argument is checked too: \main is a valid branch but not a branch type.
      CHILD_CHECK_EQ(branch_get_sub_branch(h, t.main, t.main, &got), TBS_ST_ERROR);
    }
    CHILD_CHECK(event_log().find("Operation \"branch_get_ver\" not supported for object of type") !=
                std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(BranchRead, LabelledVersionsAndLatest) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    const db_dbid_t latest = seed(s, kLbtype, "LATEST");
    const db_dbid_t rel = seed(s, kLbtype, "REL1");
    // Makes this type the VOB's well-known LATEST. No label of that type is attached to a version,
    // so the answer below has to come from the branch's latest version and not from a label
    // lookup.
    set_wk(s, 9, latest);
    vobh_t h = handle(s, true);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t a = 0, b = 0;
    CHILD_CHECK_EQ(branch_get_label_ver(h, t.dev, latest, &a), 0);
    CHILD_CHECK_EQ(branch_get_latest_ver(h, t.dev, &b), 0);
    CHILD_CHECK_EQ(a, b);
    CHILD_CHECK_EQ(a, t.on_dev[1]);
    // Another label type asks the label lookup in the branch's scope; its none is 1002.
    db_dbid_t labelled = t.on_dev[0];
    dbgen::Proc<94>::Back back{};
    // The scripted answer holds a pointer, so labelled has to outlive the reads that use it.
    back.version = &labelled;
    s.db.script_result<94>(back);
    int flag = 5;
    fresh(s, h);
    CHILD_CHECK_EQ(branch_get_time_label_ver(h, t.dev, rel, nullptr, &a, &flag), 0);
    CHILD_CHECK_EQ(a, t.on_dev[0]);
    // With no time given the flag must be written as 0, where a read with a time sets it to 1.
    CHILD_CHECK_EQ(flag, 0);
    CHILD_CHECK(one_pair(sent(s)));
    s.db.script_status(94, 2);
    CHILD_CHECK_EQ(branch_get_label_ver(h, t.dev, rel, &a), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(a, 0u);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(BranchRead, ElementsAndComponentRootsInBatches) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    std::vector<db_dbid_t> branches;
    db_dbid_t root = 0, crt = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // 120 is more than one batch in both modes. All the branches belong to the same element, so
      // one expected value serves the whole result array.
      for (int i = 0; i < 120; ++i)
        branches.push_back(f.branch(t.on_main[0], "b" + std::to_string(i)));
      vobdb::Object dir;
      dir.mtype = kDirElement;
      root = f.object(dir);
      vobdb::Object type;
      type.mtype = kHltype;
      type.name = "ComponentRootDir";
      crt = f.object(type);
    }
    set_wk(s, 2, root);
    set_wk(s, 66, crt);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    struct Case {
      // flag asks for the component roots as well, cap limits how many branches the server handles
      // per request (0 for no limit), and asked lists the number of branches in each request 349.
      int flag;
      int32_t cap;
      std::vector<uint32_t> asked;
    };
    // With the flag a request takes up to 50 branches, without it up to 100. Under a cap of 60 the
    // first request names 100 and gets 60 done, so the second names the remaining 60.
    const Case cases[] = {
        {1, 0, {50, 50, 20}},
        {0, 0, {100, 20}},
        {0, 60, {100, 60}},  // the next batch starts behind what the server handled
    };
    for (const Case &c : cases) {
      {
        auto g = s.db.lock();
        s.db.model().set_batch_cap(c.cap);
      }
      s.db.server().clear_requests();
      // The 7s show entries the call did not write. The component roots are compared just for the
      // round that asks for them.
      std::vector<tbs_dbid_t> elements(120, 7), crdes(120, 7);
      imsg_set_trace_subsys("vob/map");
      imsg_set_trace_verbosity(4);
      fputs(kMark, stderr);
      CHILD_CHECK_EQ(branch_get_elems_crdes(h, c.flag, 120, branches.data(), elements.data(),
                                            crdes.data()),
                     0);
      // Tracing ends with the measured read. The later calls in this test have no mark of their
      // own, so their begin lines would otherwise be added to the third count.
      imsg_set_trace_verbosity(0);
      for (tbs_dbid_t e : elements) CHILD_CHECK_EQ(e, t.element);
      std::vector<uint32_t> asked;
      s.db.each_request<349>([&](const auto &over) { asked.push_back(over.number); });
      CHILD_CHECK(asked == c.asked);
      // The root directory is not yet marked as a component root and the element records none, so
      // the answer is zero.
      if (c.flag != 0) for (tbs_dbid_t d : crdes) CHILD_CHECK_EQ(d, 0u);
    }
    {
      auto g = s.db.lock();
      s.db.model().set_batch_cap(0);
    }
    // The root directory marked as a component root: every branch's crde is the root.
    {
      auto g = s.db.lock();
      s.db.reads().arrows[root].push_back({500, crt, false});
    }
    std::vector<tbs_dbid_t> elements(120), crdes(120, 7);
    CHILD_CHECK_EQ(branch_get_elems_crdes(h, 1, 120, branches.data(), elements.data(),
                                          crdes.data()),
                   0);
    for (tbs_dbid_t d : crdes) CHILD_CHECK_EQ(d, root);
    // A recorded first crde stands as the database gave it.
    {
      auto g = s.db.lock();
      s.vob->modify(t.element, [&](vobdb::Object &e) { e.crde = t.element; }, true);
    }
    CHILD_CHECK_EQ(branch_get_elems_crdes(h, 1, 120, branches.data(), elements.data(),
                                          crdes.data()),
                   0);
    // The root directory still carries its mark, so this also shows that the element's recorded
    // value wins over it.
    for (tbs_dbid_t d : crdes) CHILD_CHECK_EQ(d, t.element);
    s.db.server().clear_requests();
    // A count of 0 succeeds before the null arrays are touched and without a call to the database.
    CHILD_CHECK_EQ(branch_get_elems_crdes(h, 1, 0, nullptr, nullptr, nullptr), 0);
    CHILD_CHECK(sent(s).empty());
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  // One read transaction per batch (and, with the flag, one for the null first crde's look at
  // the root directory).
  EXPECT_EQ(outermost_per_mark(r.err), (std::vector<int>{4, 2, 2}));
}

TEST_F(BranchRead, CheckoutsByView) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    const tbs_uuid_t here = vobtest::uuid(40), elsewhere = vobtest::uuid(41);
    const db_dbid_t replica = seed(s, 24, "rep");
    db_dbid_t ckver = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      ckver = f.version(t.dev);
      s.vob->modify(ckver, [&](vobdb::Object &v) { v.master = replica; }, true);
      vobdb::ViewRow v;
      v.uuid = here;
      v.host = "hostB";
      v.pname = "/views/mine.vws";
      // Two views that differ in uuid alone. The checkout below belongs to 300, so 301 is known to
      // the VOB but has nothing checked out.
      s.vob->queries.views[300] = v;
      v.uuid = elsewhere;
      s.vob->queries.views[301] = v;
      s.vob->queries.ckouts[ckver] = 300;
      vobdb::CkoutRow row;
      row.reserved = true;
      row.base = t.on_dev[1];
      row.base_number = 1;
      s.vob->queries.ckout_rows[ckver] = row;
    }
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      acctest::Capture printed;
      // With a record: one 331 gives the record, the uuid comes from the argument and the
      // master from the mastership facts.
      vob_ckout_info_t ck{};
      tbs_dbid_t id = 0;
      fresh(s, h);
      CHILD_CHECK_EQ(branch_get_ckout(h, t.dev, nullptr, nullptr, nullptr, &here, 0, &id, &ck), 0);
      CHILD_CHECK(one_pair(sent(s)));
      CHILD_CHECK_EQ(count_of(sent(s), 331), 1u);
      CHILD_CHECK_EQ(id, ckver);
      CHILD_CHECK_EQ(ck.ckout_ver_dbid, ckver);
      CHILD_CHECK_EQ(ck.branch_dbid, t.dev);
      CHILD_CHECK_EQ(ck.reserved, 1);
      CHILD_CHECK_EQ(ck.pred_ver_dbid, t.on_dev[1]);
      CHILD_CHECK_EQ(ck.count, 1u);
      CHILD_CHECK_EQ(std::string(ck.view_host), std::string("hostB"));
      CHILD_CHECK_EQ(std::string(ck.view_host_pname), std::string("/views/mine.vws"));
      CHILD_CHECK(tbs_uuid_eq(&ck.view_uuid, &here));
      CHILD_CHECK_EQ(ck.master_replica_dbid, replica);
      // Without one: the view, then the checkout by branch and view.
      id = 0;
      fresh(s, h);
      CHILD_CHECK_EQ(branch_get_ckout(h, t.dev, nullptr, nullptr, nullptr, &here, 1, &id, nullptr),
                     0);
      // The exact order of the calls is fixed here: without a record, request 331 must not be
      // sent.
      CHILD_CHECK_EQ(text_of(sent(s)), std::string(" 322 160 67 80"));
      CHILD_CHECK_EQ(id, ckver);
      tbs_dbid_t ver = 0;
      CHILD_CHECK_EQ(branch_get_ckout_ver(h, t.dev, &here, &ver), 0);
      CHILD_CHECK_EQ(ver, ckver);
      CHILD_CHECK_EQ(printed.take(), std::string());

      // No checkout: quiet 1002 with nothing printed, else the message and 1001, for views the
      // VOB knows and views it does not.
      for (const tbs_uuid_t &view : {elsewhere, vobtest::uuid(42)}) {
        for (bool record : {false, true}) {
          vob_ckout_info_t none{};
          id = 77;
          CHILD_CHECK_EQ(branch_get_ckout(h, t.main, nullptr, nullptr, nullptr, &view, 1, &id,
                                          record ? &none : nullptr),
                         TBS_ST_NOT_FOUND);
          // On failure branch_get_ckout leaves the caller's id alone, while branch_get_ckout_ver
          // below sets its output to 0.
          CHILD_CHECK_EQ(id, 77u);
          CHILD_CHECK_EQ(printed.take(), std::string());
          CHILD_CHECK_EQ(branch_get_ckout(h, t.main, "mytag", nullptr, nullptr, &view, 0, &id,
                                          record ? &none : nullptr),
                         TBS_ST_ERROR);
          const std::string said = printed.take();
          CHILD_CHECK(said.find("Branch \"\\main\" of element is not checked out to view "
                                "\"mytag\".") != std::string::npos);
        }
      }
      ver = 5;
      CHILD_CHECK_EQ(branch_get_ckout_ver(h, t.main, &here, &ver), TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(ver, 0u);
      CHILD_CHECK_EQ(printed.take(), std::string());
      vob_ckout_info_t ck2{};
      CHILD_CHECK_EQ(branch_ok_to_uncheckout(h, t.main, &here, "mytag", 0, &ck2), TBS_ST_ERROR);
      CHILD_CHECK(printed.take().find("Branch \"\\main\" of element is not checked out to view "
                                      "\"mytag\".") != std::string::npos);
    }
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(BranchRead, BatchesOfVersionsAndSubBranches) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    for (bool finish_empty : {false, true}) {
      {
        auto g = s.db.lock();
        s.db.model().set_finish_empty(finish_empty);
      }
      ob_cursor_t *cursor = nullptr;
      std::vector<tbs_dbid_t> all;
      int calls = 0;
      // A null cursor starts the scan and a null cursor after a call ends it. The limit of 10
      // keeps a cursor that is never released from looping forever.
      do {
        tbs_dbid_t batch[2];
        int32_t n = 0;  // the call that ends a finished scan leaves it
        CHILD_CHECK_EQ(branch_next_vers(h, t.main, &cursor, 2, batch, &n), 0);
        all.insert(all.end(), batch, batch + n);
        ++calls;
      } while (cursor != nullptr && calls < 10);
      CHILD_CHECK(all == t.on_main);
      // Two batches then the end: with the end reported on the last batch, one more call
      // frees the cursor; with an empty final batch the cursor goes with it.
      CHILD_CHECK_EQ(calls, 3);
    }
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t subs[8];
    int32_t n = 0;
    CHILD_CHECK_EQ(branch_next_sub_branches(h, t.main, &cursor, 8, subs, &n), 0);
    // fix sprouts from dev and not from \main, so it is not listed.
    CHILD_CHECK_EQ(n, 1);
    CHILD_CHECK_EQ(subs[0], t.dev);
    // One batch holds the whole answer, but the scan may not have reported its end yet. In that
    // case the cursor is still open and has to be closed here.
    if (cursor != nullptr) CHILD_CHECK_EQ(ob_cursor_close(h, &cursor), 0);
    // A failed call leaves the cursor for the caller to close.
    s.db.inject_nth(34, 2, 2);
    cursor = nullptr;
    CHILD_CHECK_EQ(branch_next_vers(h, t.main, &cursor, 1, subs, &n), 0);
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK(branch_next_vers(h, t.main, &cursor, 1, subs, &n) != 0);
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK_EQ(ob_cursor_close(h, &cursor), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(BranchRead, ModMasterReadsNoVersionUnreplicated) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    int blocked = 7;
    CHILD_CHECK_EQ(branch_check_modmaster(h, t.main, &blocked), 0);
    CHILD_CHECK_EQ(blocked, 0);
    // Request 34 fetches the versions of a branch, as the batch test shows by making it fail. None
    // may be sent when the VOB is not replicated.
    CHILD_CHECK_EQ(count_of(sent(s), 34), 0u);
    CHILD_CHECK(one_pair(sent(s)));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Replicated with mastership checks on: the versions are read in order and the first whose
// label type another replica masters sets the flag; the versions behind it are not read and
// the batch cursor is closed.
TEST_F(BranchRead, ModMasterStopsAtTheFirstBlockingLabel) {
  constexpr uint32_t kReplicated = 0x40;
  constexpr uint32_t kModMaster = 0x2000000;
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8, kReplicated | kModMaster);
    db_dbid_t local = 0, far = 0, mm = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("L", 0, true);
      far = f.replica("B");
      vobdb::Object o;
      o.mtype = kLbtype;
      o.name = "MM";
      // The label blocks because of two things together: its type carries the modmaster flag, and
      // its master is the other replica.
      o.flags = kModMaster;
      o.master = far;
      mm = f.object(o);
    }
    set_wk(s, 21, local);
    const Tree t = tree(s);
    {
      auto g = s.db.lock();
      // The label sits on version 1 of three, so there is a version behind it that must not be
      // read.
      s.vob->types.labels[mm] = {t.on_main[1]};
    }
    vobh_t h = handle(s, false);
    CHILD_CHECK(h != nullptr);
    acctest::Capture printed;
    int blocked = 0;
    CHILD_CHECK_EQ(branch_check_modmaster(h, t.main, &blocked), 0);
    CHILD_CHECK_EQ(blocked, 1);
    std::vector<db_dbid_t> asked;
    s.db.each_request<95>([&](const auto &over) { asked.push_back(over.version); });
    // Request 95 names the version whose labels are wanted. Version 2 must be missing from the
    // list because version 1 already settled the answer.
    CHILD_CHECK(std::find(asked.begin(), asked.end(), t.on_main[2]) == asked.end());
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.db.model().open_cursors(), 0u);
    }
    CHILD_CHECK(printed.take().find("Label type \"MM\" is of type modmaster") !=
                std::string::npos);
    // A branch without such a label: clear.
    CHILD_CHECK_EQ(branch_check_modmaster(h, t.dev, &blocked), 0);
    // blocked still held 1 from \main, so the call has to write the 0.
    CHILD_CHECK_EQ(blocked, 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST(BranchTable, HeadTextsAndIds) {
  const imsg_msg_table_t *t = _branch_vob_msg_table_adr();
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/branch");
  EXPECT_EQ(t->set, 20);
  ASSERT_EQ(t->count, 30);
  // Ids run from 1 while texts are indexed from 0, so message 13 is texts[12]. The ASSERT on the
  // count comes first because the indexes below go up to 29.
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->ids[i], i + 1) << i;
  // Messages 5 and 26 have empty texts but keep their places, so the ids behind them do not shift.
  EXPECT_STREQ(t->texts[4], "");
  EXPECT_STREQ(t->texts[25], "");
  EXPECT_STREQ(t->texts[0], "Element was modified by another process during checkin.\n");
  // The branch comes first and the view second. The checkout tests match this text with \main and
  // "mytag" filled in.
  EXPECT_STREQ(t->texts[12], "Branch \"%s\" of element is not checked out to view \"%s\".\n");
  EXPECT_STREQ(t->texts[15],
               "A version from branch \"%s\" is already checked out to view %s (\"%s:%s\").\n");
  EXPECT_STREQ(t->texts[29], "Unable to set pending_reserved_checkout flag.\n");
  // Repeated calls must give the same table, not a new copy.
  EXPECT_EQ(_branch_vob_msg_table_adr(), t);
}

}  // namespace branch_test
}  // namespace
