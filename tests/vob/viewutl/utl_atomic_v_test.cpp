// Atomic checkin against hostA's database stand-in: element f.c checked out in view "vw"
// (M:\vw\vob\f.c); the refusals that leave every checkout in place; directories of hostA's
// and hostB's VOBs checked in by groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "branch_ckin_scene.h"
#include "trig_fixture.h"
#include "utl_view_scene.h"
#include "vob/viewutl/utl_atomic_v.h"

namespace {
namespace utl_atomic_v_test {

using ::testing::HasSubstr;
using namespace viewscene;
using vobtest::Servers;

constexpr uint32_t kFlagAtomicCheckin = 0x4000000;

class AtomicCheckin : public ViewScene {
 protected:
  static void enable(Servers &s) {
    auto g = s.db.lock();
    s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= kFlagAtomicCheckin; },
                  true);
  }
  // `n` records of f.c's checkout in the view.
  static std::vector<vob_utl_atomic_elem_t> records(vobh_t h, const World &w, size_t n,
                                                    const vob_event_info_t &event) {
    vob_utl_atomic_elem_t rec{};
    rec.vobh = h;
    rec.elem = w.element;
    rec.branch = w.main;
    std::strcpy(rec.pname, kPname);
    std::strcpy(rec.view_tag, kTag);
    std::strcpy(rec.view_host, kHost);
    std::strcpy(rec.view_stg, kStg);
    rec.view_uuid = kView;
    rec.event = event;
    return std::vector<vob_utl_atomic_elem_t>(n, rec);
  }
};

// Sets no VOB can take refuse before anything changes: a VOB without atomic checkins, a
// version in an activity's change set, more elements than the limit, which is 1000 unless the
// variable holds a number of at least 1.
TEST_F(AtomicCheckin, RefusalsChangeNothing) {
  struct Case {
    const char *what;
    bool enabled;
    int activities;
    const char *limit;  // nullptr: unset
    size_t count;
    const char *message;
  };
  const Case cases[] = {
      {"not enabled", false, 0, nullptr, 1,
       "Atomic checkin is not enabled for VOB \"\\a\".\n"},
      {"in a change set", true, 1, nullptr, 1,
       "Atomic checkin of SFM activity change set versions is not supported.\n"},
      {"1001 by default", true, 0, nullptr, 1001,
       "Too many versions supplied (1001) for atomic checkin to VOB \"\\a\" "
       "(limit 1000).\n"},
      {"limit 0", true, 0, "0", 1001, "(limit 1000).\n"},
      {"limit not a number", true, 0, "abc", 1001, "(limit 1000).\n"},
      {"limit 2", true, 0, "2", 3,
       "Too many versions supplied (3) for atomic checkin to VOB \"\\a\" "
       "(limit 2).\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      if (k.limit != nullptr) setenv("QUILLON_ATOMIC_CHECKIN_LIMIT", k.limit, 1);
      World w = world(s);
      if (k.enabled) enable(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      CHILD_CHECK_EQ(check_out(o.h, w), 0);
      if (k.activities > 0) in_activities(s, w, k.activities);
      objtest::Record rec("atomic");
      std::vector<vob_utl_atomic_elem_t> recs = records(o.h, w, k.count, rec.info);
      CHILD_CHECK_EQ(vob_utl_atomic_checkin(recs.data(), int32_t(recs.size()), 0, 0, 0, 0),
                     TBS_ST_ERROR);
      CHILD_CHECK(checked_out(s, w.ckout));
      CHILD_CHECK_EQ(recs[0].version, 0u);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(k.message));
  }
}

// The trigger-type seed of the trigger tests, for either stand-in's VOB.
struct Trig : trigtest::TrigTest {
  using TrigTest::trtype_in;
};

// Directories checked out by one view in hostA's VOB (one) and hostB's (two), checked in at
// once: every VOB's pre-operation triggers fire before anything changes, so a refusal in the
// second VOB leaves the first checked out; a group that fails (the test hook at the second
// element of a group) leaves the group committed before it with its post-operation trigger
// fired, and itself untouched.
TEST_F(AtomicCheckin, GroupsOfTwoVobs) {
  struct Case {
    const char *what;
    bool refusing;      // a refusing pre-operation trigger on hostB's first directory
    const char *hook;   // QUILLON_ATOMIC_CHECKIN_TEST
    bool a_in, b_in;    // checked in
  };
  const Case cases[] = {
      {"both VOBs", false, nullptr, true, true},
      {"hostB's trigger refuses", true, nullptr, false, false},
      {"hostB's group fails", false, "1", true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string runs = host().path() + "/post.log";
    const std::string action = host().path() + "/post.sh";
    std::filesystem::remove(runs);
    host().write_file("post.sh", "echo run >> '" + runs + "'\n");
    std::filesystem::create_directories(host().path() + "/dirs/d");
    const auto r = with_vob([&](Servers &s) {
      if (k.hook != nullptr) setenv("QUILLON_ATOMIC_CHECKIN_TEST", k.hook, 1);
      home(s, 8, false);
      enable(s);
      hlinktest::FarVob far;
      Hosts hosts = serve(far, false);
      CHILD_CHECK(hosts.ok());
      {
        auto g = far.db.lock();
        far.vob->modify(far.vob->vob_object(),
                        [](vobdb::Object &o) { o.flags |= kFlagAtomicCheckin; }, true);
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const auto put = [](const std::string &, const std::string &) {};
      std::vector<ckinscene::Scene> a, b;
      {
        auto g = s.db.lock();
        ckinscene::Options opt;
        opt.dir = true;
        a.push_back(ckinscene::seed_scene(*s.vob, 0, opt, put));
      }
      {
        auto g = far.db.lock();
        for (int i = 0; i < 2; ++i) {
          ckinscene::Options opt;
          opt.dir = true;
          opt.tag = i;
          b.push_back(ckinscene::seed_scene(*far.vob, 0, opt, put));
        }
      }
      master_all(s.db, s.vob);
      master_all(far.db, far.vob);
      trigtest::TrType post;
      post.name = "post";
      post.kind = 2;
      post.ops = {trigtest::kCheckin};
      post.actions = {{1, "\"/bin/sh\" \"" + action + "\""}};
      (void)Trig::trtype_in(s.db, s.vob, post, a[0].element);
      if (k.refusing) {
        trigtest::TrType pre;
        pre.ops = {trigtest::kCheckin};
        pre.actions = {{1, "\"/bin/false\""}};
        (void)Trig::trtype_in(far.db, far.vob, pre, b[0].element);
      }
      objtest::Record rec("atomic");
      std::vector<vob_utl_atomic_elem_t> recs;
      const auto add = [&](vobh_t h, const ckinscene::Scene &sc) {
        vob_utl_atomic_elem_t x{};
        x.vobh = h;
        x.elem = sc.element;
        x.branch = sc.main;
        std::strcpy(x.pname, (host().path() + "/dirs/d").c_str());
        std::strcpy(x.view_host, "hostA");
        std::strcpy(x.view_stg, ckinscene::kViewPname);
        x.view_uuid = sc.view;
        x.event = rec.info;
        recs.push_back(x);
      };
      add(o.h, a[0]);
      add(far.h, b[0]);
      add(far.h, b[1]);
      const tbs_status_t st = vob_utl_atomic_checkin(recs.data(), int32_t(recs.size()), 0, 0, 0,
                                                     0);
      CHILD_CHECK_EQ(st == 0, k.a_in && k.b_in);
      CHILD_CHECK_EQ(recs[0].version, k.a_in ? a[0].ckout : 0u);
      CHILD_CHECK_EQ(recs[1].version, k.b_in ? b[0].ckout : 0u);
      CHILD_CHECK_EQ(recs[2].version, k.b_in ? b[1].ckout : 0u);
      CHILD_CHECK_EQ(checked_out(s, a[0].ckout), !k.a_in);
      {
        auto g = far.db.lock();
        for (const ckinscene::Scene &sc : b)
          CHILD_CHECK_EQ(far.vob->queries.ckouts.count(sc.ckout) != 0, !k.b_in);
      }
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_EQ(std::filesystem::exists(runs), k.a_in) << r.err;
  }
}

}  // namespace utl_atomic_v_test
}  // namespace
