// Atomic checkin of checkouts whose data goes through the stand-in type manager into hostA's
// source pool: every version of the group recorded and written back, or none when the record
// phase fails (the test hook) or a file changes while its data is stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "branch_ckin_scene.h"
#include "child_check.h"
#include "obj_fixture.h"
#include "vob/session/map_db.h"
#include "vob/viewutl/utl_atomic_v.h"

namespace {
namespace utl_atomic_data_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace ckinscene;

constexpr uint32_t kFlagAtomicCheckin = 0x4000000;

class AtomicData : public CkinSceneTest {
 protected:
  void SetUp() override {
    CkinSceneTest::SetUp();
    install("tm", "create_version");
    install("tm", "construct_version");
    script("construct_version", "copy 1 2\nexit 102\n");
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
          {
            auto g = e.s->db.lock();
            e.s->vob->modify(e.s->vob->vob_object(),
                             [](vobdb::Object &o) { o.flags |= kFlagAtomicCheckin; }, true);
          }
          std::vector<Scene> scenes;
          std::vector<vob_utl_atomic_elem_t> recs(2);
          objtest::Record rec("atomic");
          rec.info.time = {1700000000, 0};
          for (int i = 0; i < 2; ++i) {
            Options o;
            o.tag = i;
            scenes.push_back(scene(e, o));
            const std::string file =
                view_file("f" + std::to_string(i), "bytes " + std::to_string(i) + "\n");
            vob_utl_atomic_elem_t &x = recs[size_t(i)];
            x.vobh = e.v;
            x.elem = scenes.back().element;
            x.branch = scenes.back().main;
            std::strcpy(x.pname, file.c_str());
            std::strcpy(x.view_host, "hostA");
            std::strcpy(x.view_stg, kViewPname);
            x.view_uuid = scenes.back().view;
            x.event = rec.info;
          }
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

}  // namespace utl_atomic_data_test
}  // namespace
