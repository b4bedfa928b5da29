// Atomic checkin of checkouts whose data goes through the stand-in type manager into hostA's
// source pool: every version of the group recorded and written back, or none when the record
// phase fails (the test hook) or a file changes while its data is stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "branch_ckin_scene.h"
#include "child_check.h"
#include "obj_fixture.h"
#include "trig_fixture.h"
#include "vob/session/map_db.h"
#include "vob/viewutl/utl_atomic_v.h"

namespace {
namespace utl_atomic_data_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace ckinscene;

constexpr uint32_t kFlagAtomicCheckin = 0x4000000;

// The trigger-type seed of the trigger tests, for this stand-in's VOB.
struct Trig : trigtest::TrigTest {
  using TrigTest::trtype_in;
};

class AtomicData : public CkinSceneTest {
 protected:
  void SetUp() override {
    CkinSceneTest::SetUp();
    install("tm", "create_version");
    install("tm", "construct_version");
    script("construct_version", "copy 1 2\nexit 102\n");
  }
  // The atomic checkin in VOB hostA:\a enabled, `n` elements each checked out in the view, and
  // their records of `event`, whose view files hold "bytes N\n".
  void group(Env &e, size_t n, const vob_event_info_t &event, std::vector<Scene> &scenes,
             std::vector<vob_utl_atomic_elem_t> &recs) {
    {
      auto g = e.s->db.lock();
      e.s->vob->modify(e.s->vob->vob_object(),
                       [](vobdb::Object &o) { o.flags |= kFlagAtomicCheckin; }, true);
    }
    recs.assign(n, vob_utl_atomic_elem_t{});
    for (size_t i = 0; i < n; ++i) {
      Options o;
      o.tag = int(i);
      scenes.push_back(scene(e, o));
      const std::string file =
          view_file("f" + std::to_string(i), "bytes " + std::to_string(i) + "\n");
      vob_utl_atomic_elem_t &x = recs[i];
      x.vobh = e.v;
      x.elem = scenes.back().element;
      x.branch = scenes.back().main;
      std::strcpy(x.pname, file.c_str());
      std::strcpy(x.view_host, "hostA");
      std::strcpy(x.view_stg, kViewPname);
      x.view_uuid = scenes.back().view;
      x.event = event;
    }
  }
};

TEST_F(AtomicData, AllVersionsOfTheGroupOrNone) {
  struct Case {
    const char *what;
    const char *create;  // the manager's create_version script
    const char *hook;    // QUILLON_ATOMIC_CHECKIN_TEST, nullptr: unset
    bool recorded;
    const char *message;
  };
  const Case cases[] = {
      {"both recorded", "copy 10 5\nexit 104\n", nullptr, true, nullptr},
      {"the hook at the first element", "copy 10 5\nexit 104\n", "0", false, nullptr},
      {"the hook at the second element", "copy 10 5\nexit 104\n", "1", false, nullptr},
      // The manager writes to the data file while it stores it.
      {"a file changed while stored", "copy 10 5\nwrite 10 more\nexit 104\n", nullptr, false,
       "may have been modified during checkin process.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script("create_version", c.create);
    const auto r = with_pool(
        [&](Env &e) -> int {
          if (c.hook != nullptr) setenv("QUILLON_ATOMIC_CHECKIN_TEST", c.hook, 1);
          std::vector<Scene> scenes;
          std::vector<vob_utl_atomic_elem_t> recs;
          objtest::Record rec("atomic");
          rec.info.time = {1700000000, 0};
          group(e, 2, rec.info, scenes, recs);
          const tbs_status_t st = vob_utl_atomic_checkin(recs.data(), 2, 0, 0, 0, 0);
          CHILD_CHECK_EQ(st, c.recorded ? 0 : TBS_ST_ERROR);
          for (int i = 0; i < 2; ++i) {
            CHILD_CHECK_EQ(checked_out(e, scenes[size_t(i)].ckout), !c.recorded);
            CHILD_CHECK_EQ(recs[size_t(i)].version, c.recorded ? scenes[size_t(i)].ckout : 0u);
          }
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          return 0;
        },
        false, 5);
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("may have been modified")));
    }
  }
}

// Every element's pre-operation checkin trigger fires before anything changes: the second
// element's refusing trigger leaves both checked out and no data stored.  A checkin of
// configuration records only refuses a file that is no derived object before any data is
// stored.
TEST_F(AtomicData, RefusedBeforeAnyChange) {
  struct Case {
    const char *what;
    bool refusing_trigger;
    int cr_only;
    const char *message;  // nullptr: none
  };
  const Case cases[] = {
      {"the second element's trigger refuses", true, 0, nullptr},
      {"configuration records only", false, 1, "No configuration record to checkin.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script("create_version", "copy 10 5\nexit 104\n");
    std::filesystem::remove(host().path() + "/tsmgr/record");
    const auto r = with_pool(
        [&](Env &e) -> int {
          std::vector<Scene> scenes;
          std::vector<vob_utl_atomic_elem_t> recs;
          objtest::Record rec("atomic");
          rec.info.time = {1700000000, 0};
          group(e, 2, rec.info, scenes, recs);
          if (c.refusing_trigger) {
            trigtest::TrType tt;
            tt.ops = {trigtest::kCheckin};
            tt.actions = {{1, "\"/bin/false\""}};
            (void)Trig::trtype_in(e.s->db, e.s->vob, tt, scenes[1].element);
          }
          CHILD_CHECK(vob_utl_atomic_checkin(recs.data(), 2, 0, c.cr_only, 0, 0) != 0);
          for (size_t i = 0; i < 2; ++i) {
            CHILD_CHECK(checked_out(e, scenes[i].ckout));
            CHILD_CHECK_EQ(recs[i].version, 0u);
            auto g = e.s->db.lock();
            CHILD_CHECK_EQ(e.s->vob->ver_containers.count(scenes[i].ckout), 0u);
            CHILD_CHECK_EQ(e.s->vob->ver_containers.at(scenes[i].vers.back()),
                           db_dbid_t(9000 + 10 * i));
          }
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          return 0;
        },
        false, 5);
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    EXPECT_TRUE(runs().empty());
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

}  // namespace utl_atomic_data_test
}  // namespace
