// Compare and merge of directory elements through the stand-in type manager on hostA's
// database stand-in: the argument vectors the manager gets, its exit statuses, and that no
// temporary file or directory outlives a call whatever the outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "utl_view_scene.h"
#include "vob/session/map_db.h"
#include "vob/viewutl/utl_ddiff_v.h"
#include "vob/viewutl/utl_merge_v.h"

namespace {
namespace utl_cmp_v_test {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using tsoptest::Env;
using Words = std::vector<std::string>;

constexpr vob_mtype_t kMtypeEltype = 13;
constexpr int32_t kDirElem = 2;

class CompareMerge : public tsoptest::TsopTest {
 protected:
  // The directory element type (whose manager is always "directory") and two directory
  // versions, one entry each.
  struct World {
    tbs_dbid_t eltype = 0;
    db_dbid_t a = 0, b = 0;
  };
  static World world(Env &e) {
    auto g = e.s->db.lock();
    World w;
    vobdb::Object t;
    t.mtype = kMtypeEltype;
    t.name = "dirs";
    t.type_word = kDirElem;
    e.s->vob->create(t, &w.eltype, true);
    vobdb::Fixture f(*e.s->vob);
    const auto file = f.element("foo.c");
    w.a = f.dir_element("a").versions[0];
    w.b = f.dir_element("b").versions[0];
    f.entry(w.a, "foo.c", file.element);
    f.entry(w.b, "bar.c", file.element);
    return w;
  }
  // What is left in C:\tmp (the keep file aside).
  std::vector<std::string> left() { return tmp_files(); }
};

// The manager gets the two comparison files after the caller's options and "-directory", no
// display names; its exit 0, 1 and 2 are identical, different and a failure.
TEST_F(CompareMerge, DirectoryCompare) {
  struct Case {
    const char *what;
    int graphical;
    int exit;
    Words words;  // before the two files
    tbs_status_t status;
    int identical;
  };
  const Case cases[] = {
      {"identical", 0, 0, {"compare", "-window", "-diff", "-columns", "80", "-x", "-directory"},
       0, 1},
      {"different", 0, 1, {"compare", "-window", "-diff", "-columns", "80", "-x", "-directory"},
       0, 0},
      {"failed", 0, 2, {"compare", "-window", "-diff", "-columns", "80", "-x", "-directory"},
       TBS_ST_ERROR, -1},
      {"graphical", 1, 0, {"xcompare", "-diff", "-x", "-directory"}, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const char *op = c.graphical ? "xcompare" : "compare";
    install("directory", op);
    script(op, "cat " + std::to_string(c.words.size()) + "\nexit " + std::to_string(c.exit) +
                   "\n");
    clear_record();
    const auto r = with_pool([&](Env &e) -> int {
      const World w = world(e);
      const char *pnames[] = {"M:\\a", "M:\\b"};
      const tbs_dbid_t vers[] = {w.a, w.b};
      int identical = -1;
      CHILD_CHECK_EQ(vob_utl_compare(e.v, w.eltype, c.graphical, "-x", 2, 6, 80, 2, pnames, vers,
                                     &identical),
                     c.status);
      CHILD_CHECK_EQ(identical, c.identical);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const auto runs_made = runs();
    ASSERT_EQ(runs_made.size(), 1u);
    const Words &got = runs_made[0];
    ASSERT_EQ(got.size(), c.words.size() + 2);
    EXPECT_THAT(Words(got.begin(), got.begin() + long(c.words.size())),
                ElementsAreArray(c.words));
    // Both files lie in one private directory of C:\tmp.
    EXPECT_THAT(got[c.words.size()], StartsWith("C:\\tmp\\ddf"));
    EXPECT_EQ(got[c.words.size()].substr(0, 15), got[c.words.size() + 1].substr(0, 15));
    // The manager read a comparison file.
    EXPECT_NE(record_text().find(": DDIFF_Format: 1"), std::string::npos) << record_text();
    EXPECT_EQ(left(), std::vector<std::string>{});
  }
}

// A merge the manager leaves incomplete (exit 3) returns 0 with the flag set and the target
// unchanged; a failed one (exit 1) is 1001; a finished one goes on to the target directory.
// The base, contributors and output all lie in the private directory, which is gone afterwards.
TEST_F(CompareMerge, DirectoryMerge) {
  struct Case {
    const char *what;
    std::string script;
    tbs_status_t status;
    int incomplete;
  };
  const Case cases[] = {
      {"incomplete", "exit 3\n", 0, 1},
      {"failed", "exit 1\n", TBS_ST_ERROR, -1},
      // The target is found before the output is read: here it lies in no view.
      {"finished", "write 4 garbage\nexit 0\n", TBS_ST_NOT_OBJECT, -1},
  };
  install("directory", "merge");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script("merge", c.script);
    clear_record();
    std::vector<std::string> before, after;
    const auto r = with_pool([&](Env &e) -> int {
      const World w = world(e);
      const char *pnames[] = {"M:\\b"};
      const tbs_dbid_t vers[] = {w.b};
      int incomplete = -1;
      CHILD_CHECK_EQ(vob_utl_merge(e.v, w.eltype, 0, "M:\\a", w.a, "M:\\a", 10, nullptr, 1, 4, 0,
                                   1, pnames, vers, nullptr, &incomplete),
                     c.status);
      CHILD_CHECK_EQ(incomplete, c.incomplete);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      auto g = e.s->db.lock();
      CHILD_CHECK((vobdb::Fixture(*e.s->vob).names(w.a) == std::vector<std::string>{"foo.c"}));
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const auto runs_made = runs();
    ASSERT_EQ(runs_made.size(), 1u);
    const Words &got = runs_made[0];
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "merge");
    EXPECT_EQ(got[1], "-base");
    EXPECT_EQ(got[3], "-out");
    EXPECT_EQ(got[5], "-directory");
    const std::string dir = got[2].substr(0, 15);
    EXPECT_THAT(dir, StartsWith("C:\\tmp\\ddf"));
    EXPECT_EQ(got[4], dir + "\\merged");
    EXPECT_EQ(got[6].substr(0, 15), dir);
    EXPECT_EQ(left(), std::vector<std::string>{});
  }
}

// Without a VOB the objects are files: readable ones are compared as they are, with no display
// names; one that cannot be read stops the compare before the manager runs.
TEST_F(CompareMerge, FilesNeedNoLocalCopy) {
  struct Case {
    const char *what;
    const char *second;
    bool runs;  // else the compare fails with the handle's status
  };
  const Case cases[] = {
      {"two files", "C:\\m\\b", true},
      {"a missing file", "C:\\m\\gone", false},
  };
  host().write_file("drive_c/m/a", "a\n");
  host().write_file("drive_c/m/b", "b\n");
  install("text_file_delta", "compare");
  script("compare", "exit 1\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_record();
    const auto r = child([&]() -> int {
      const char *pnames[] = {"C:\\m\\a", c.second};
      int identical = -1;
      const tbs_status_t st =
          vob_utl_compare(nullptr, 0, 0, nullptr, 1, 4, 0, 2, pnames, nullptr, &identical);
      CHILD_CHECK_EQ(st == 0, c.runs);
      CHILD_CHECK_EQ(identical, c.runs ? 0 : -1);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.runs) {
      EXPECT_THAT(runs(), ::testing::ElementsAre(Words{"compare", "C:\\m\\a", "C:\\m\\b"}));
    } else {
      EXPECT_TRUE(runs().empty());
      EXPECT_NE(r.err.find("Unable to access \"C:\\m\\gone\": "), std::string::npos) << r.err;
    }
  }
}

// The VOB's objects mastered by its local replica and owned by the caller.
struct Mastered : hlinkwtest::HlinkWriteTest {
  static void all(Env &e) {
    {
      auto g = e.s->db.lock();
      vobdb::Fixture f(*e.s->vob);
      f.evil_twin(0);  // a VOB of level 7 and above always has its setting
      const db_dbid_t local = f.replica("L", 0, true);
      e.s->vob->start_trans(2, 1);
      e.s->vob->set_wk(21, local);
      e.s->vob->end_trans();
    }
    master_all(e.s->db, e.s->vob);
  }
};

// A finished merge whose output is the directory view "vw" shows at M:\vw\vob: its
// checked-out version takes the entries of the manager's output (here the contributor's), the view is told to drop
// it, and the private directory is gone.
TEST_F(CompareMerge, AFinishedMergeRewritesTheTargetInAView) {
  install_broker();
  host().set_setting("view.contact_timeout", "60");
  std::filesystem::create_directories(host().path() + "/mdrive/vw/vob");
  host().set_setting("drive.m", host().path() + "/mdrive");
  install("directory", "merge");
  // Argument 6 is the contributor's comparison file, argument 4 the output.
  script("merge", "copy 6 4\nexit 0\n");
  viewscene::ViewSide v;
  const auto first = [&](vobtest::Servers &s) -> int {
    if (!viewscene::serve_view(host().path(), broker(0), s, v, false, global_stg())) return 90;
    viewscene::register_view_tag(s);
    return 0;
  };
  const auto r = with_pool(
      [&](Env &e) -> int {
        const World w = world(e);
        tbs_oid_t a_oid{};
        {
          auto g = e.s->db.lock();
          a_oid = e.s->vob->find(w.a)->oid;
          e.s->vob->queries.ckouts[w.a] = 1;
          (void)vobdb::Fixture(*e.s->vob).event(w.a, 3, "co");
        }
        Mastered::all(e);
        v.dezo->with([&](testbed::DezoModel &m) {
          testbed::DezoObject &d = m.objects[viewscene::kDir];
          d.oid = d.vstat.obj_oid = a_oid;
          d.tag = viewscene::kTag;
          return 0;
        });
        const size_t invals_before = v.dezo->with([](testbed::DezoModel &m) {
          return m.invals.size();
        });
        const char *pnames[] = {"M:\\b"};
        const tbs_dbid_t vers[] = {w.b};
        int incomplete = -1;
        CHILD_CHECK_EQ(vob_utl_merge(e.v, w.eltype, 0, "M:\\a", w.a, viewscene::kDir, 10,
                                     nullptr, 1, 4, 0, 1, pnames, vers, viewscene::kTag,
                                     &incomplete),
                       0);
        CHILD_CHECK_EQ(incomplete, 0);
        CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
        {
          auto g = e.s->db.lock();
          CHILD_CHECK(
              (vobdb::Fixture(*e.s->vob).names(w.a) == std::vector<std::string>{"bar.c"}));
        }
        CHILD_CHECK(v.dezo->with([](testbed::DezoModel &m) { return m.invals.size(); }) >
                    invals_before);
        v.driver->stop();
        return 0;
      },
      false, 0, first);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(left(), std::vector<std::string>{});
}

}  // namespace utl_cmp_v_test
}  // namespace
