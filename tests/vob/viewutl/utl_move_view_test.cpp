// Moving names inside dynamic view "vw" served by the view server and the stand-in driver:
// directories src (holding sub and f.c) and other in the VOB's directory at M:\vw\vob, all
// checked out.  A directory moved below itself is refused; a file checked out in the view has
// its view-private file renamed with it, and what cannot be renamed or lies in another view
// only warns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "utl_view_scene.h"
#include "vob/viewutl/utl_move_v.h"

namespace {
namespace utl_move_view_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace viewscene;
using vobtest::Servers;

constexpr char kSrc[] = "M:\\vw\\vob\\src";
constexpr char kSub[] = "M:\\vw\\vob\\src\\sub";
constexpr char kOther[] = "M:\\vw\\vob\\other";

struct Dirs {
  vobdb::Fixture::Element top, src, sub, other;
};

class MoveInView : public ViewScene {
 protected:
  // The directories in the VOB, checked out with a checkout event each, mastered here and
  // shown by the driver at their pathnames in the view; f.c entered in src.
  static Dirs dirs(Servers &s, ViewSide &v, const World &w) {
    Dirs d;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      f.evil_twin(0);  // a VOB of level 7 and above always has its setting
      d.top = f.dir_element("vob");
      d.src = f.dir_element("src");
      d.sub = f.dir_element("sub");
      d.other = f.dir_element("other");
      f.entry(d.top.versions[0], "src", d.src.element);
      f.entry(d.top.versions[0], "other", d.other.element);
      f.entry(d.src.versions[0], "sub", d.sub.element);
      f.entry(d.src.versions[0], "f.c", w.element);
      for (const auto *e : {&d.top, &d.src, &d.sub, &d.other}) {
        s.vob->queries.ckouts[e->versions[0]] = 1;
        (void)f.event(e->versions[0], 3, "co");
      }
    }
    master_all(s.db, s.vob);
    const std::pair<const char *, db_dbid_t> shown[] = {
        {kSrc, d.src.versions[0]}, {kSub, d.sub.versions[0]}, {kOther, d.other.versions[0]}};
    uint32_t n = 10;
    for (const auto &[pname, ver] : shown) {
      tbs_oid_t oid{};
      {
        auto g = s.db.lock();
        oid = s.vob->find(ver)->oid;
      }
      v.dezo->with([&](testbed::DezoModel &m) {
        testbed::DezoObject o;
        o.oid = o.vstat.obj_oid = oid;
        o.vstat.mtype = 3;
        o.view_uuid = kView;
        o.tag = kTag;
        o.fh = fh(n++);
        m.objects[pname] = o;
        return 0;
      });
    }
    return d;
  }
  static db_dbid_t lookup(Servers &s, db_dbid_t dir, const std::string &name) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).lookup(dir, name);
  }
};

// A directory moved into its own subdirectory is refused before anything changes; moved into
// its parent's sibling it goes.
TEST_F(MoveInView, ADirectoryCannotMoveBelowItself) {
  struct Case {
    const char *what;
    const char *target;  // the new pathname's directory
    bool moved;
  };
  const Case cases[] = {
      {"into its own subdirectory", kSub, false},
      {"into its parent's sibling", kOther, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      ViewSide v;
      CHILD_CHECK(serve_view(s, v));
      const World w = world(s);
      const Dirs d = dirs(s, v, w);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const db_dbid_t to =
          k.target == std::string(kSub) ? d.sub.versions[0] : d.other.versions[0];
      objtest::Record rec("MOVE");
      const std::string dst = std::string(k.target) + "\\src";
      const tbs_status_t st = vob_utl_move(o.h, d.top.versions[0], "src", to, "src",
                                           d.src.element, kSrc, dst.c_str(), &rec.info);
      CHILD_CHECK_EQ(st == 0, k.moved);
      CHILD_CHECK_EQ(lookup(s, to, "src"), k.moved ? d.src.element : 0u);
      CHILD_CHECK_EQ(lookup(s, d.top.versions[0], "src"), k.moved ? 0u : d.src.element);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      v.driver->stop();
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    const std::string refusal = "Can't move directory to \"" + std::string(k.target) +
                                "\"; would create a cycle in directory structure.\n";
    if (k.moved) {
      EXPECT_THAT(r.err, Not(HasSubstr("would create a cycle")));
    } else {
      EXPECT_THAT(r.err, HasSubstr(refusal));
    }
  }
}

// f.c checked out in the view moves from src to other: its view-private file is renamed with
// it; a rename that fails only warns, and a checkout in another view is reported after the
// move.
TEST_F(MoveInView, TheViewPrivateFileFollowsItsName) {
  struct Case {
    const char *what;
    bool file;         // the view-private file is there
    bool other_view;   // a second checkout of f.c in another view
    bool renamed;
  };
  const Case cases[] = {
      {"the checkout's file", true, false, true},
      {"no file to rename", false, false, false},
      {"a checkout in another view too", true, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(on_m("vw/vob"));
    std::filesystem::create_directories(on_m("vw/vob/src"));
    std::filesystem::create_directories(on_m("vw/vob/other"));
    if (k.file) qltest::write_file(on_m("vw/vob/src/f.c"), "private\n");
    const auto r = with_vob([&](Servers &s) {
      ViewSide v;
      World w;
      Open o;
      CHILD_CHECK(checked_out_in_view(s, v, w, o, false));
      const Dirs d = dirs(s, v, w);
      if (k.other_view) {
        auto g = s.db.lock();
        (void)vobdb::Fixture(*s.vob).checkout(w.main, 1);
      }
      objtest::Record rec("MOVE");
      CHILD_CHECK_EQ(vob_utl_move(o.h, d.src.versions[0], "f.c", d.other.versions[0], "f.c",
                                  w.element, "M:\\vw\\vob\\src\\f.c", "M:\\vw\\vob\\other\\f.c",
                                  &rec.info),
                     0);
      CHILD_CHECK_EQ(lookup(s, d.other.versions[0], "f.c"), w.element);
      CHILD_CHECK_EQ(lookup(s, d.src.versions[0], "f.c"), 0u);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      v.driver->stop();
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_EQ(std::filesystem::exists(on_m("vw/vob/other/f.c")), k.renamed);
    EXPECT_FALSE(std::filesystem::exists(on_m("vw/vob/src/f.c")));
    if (k.renamed) {
      EXPECT_EQ(qltest::read_file(on_m("vw/vob/other/f.c")), "private\n");
      EXPECT_THAT(r.err, Not(HasSubstr("Unable to rename")));
    } else {
      EXPECT_THAT(r.err, HasSubstr("Unable to rename \"M:\\vw\\vob\\src\\f.c\""));
    }
    const std::string elsewhere = "Moved element with checkouts to \"M:\\vw\\vob\\other\\f.c\"; "
                                  "view private data may need to be moved.\n";
    if (k.other_view) {
      EXPECT_THAT(r.err, HasSubstr(elsewhere));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("view private data may need to be moved")));
    }
  }
}

}  // namespace utl_move_view_test
}  // namespace
