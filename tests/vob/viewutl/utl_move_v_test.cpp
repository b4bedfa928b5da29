// Moving a name against hostA's database stand-in, with pathnames in no view: the refusal
// inside a transaction, a rename within one checked-out directory version whose checkout
// comment is rewritten once, and a move between two directory versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "trig_fixture.h"
#include "vob/session/map_db.h"
#include "vob/viewutl/utl_move_v.h"

namespace {
namespace utl_move_v_test {

using vobtest::Servers;

struct World {
  vobdb::Fixture::Root root;
  vobdb::Fixture::Element src, other, file;
  db_dbid_t src_ckout_event = 0, other_ckout_event = 0;
};

// src and other, both checked out with comments "a" and "b", the file element foo.c in src.
World world(Servers &s) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  World w;
  w.root = f.vob_root(2);
  f.evil_twin(0);  // a VOB of level 7 and above always has its setting
  w.src = f.dir_element("src");
  w.other = f.dir_element("other");
  w.file = f.element("foo.c");
  f.entry(w.root.root.versions[1], "src", w.src.element);
  f.entry(w.root.root.versions[1], "other", w.other.element);
  f.entry(w.src.versions[0], "foo.c", w.file.element);
  s.vob->queries.ckouts[w.src.versions[0]] = 1;
  s.vob->queries.ckouts[w.other.versions[0]] = 1;
  w.src_ckout_event = f.event(w.src.versions[0], 3, "a");
  w.other_ckout_event = f.event(w.other.versions[0], 3, "b");
  return w;
}

class Move : public trigtest::TrigTest {
 protected:
  static db_dbid_t lookup(Servers &s, db_dbid_t dir, const std::string &name) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).lookup(dir, name);
  }
  // How often the move's comment is in the checkout comment of event `id`.
  static size_t times(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    std::string text;
    for (const auto &[dbid, e] : s.vob->events)
      if (dbid == id) text = e.comment;
    size_t n = 0;
    for (size_t at = text.find("MOVE"); at != std::string::npos; at = text.find("MOVE", at + 1))
      ++n;
    return n;
  }
  // A trigger type `name` of `kind` (1 pre, 2 post) on src watching `op`, whose action runs the
  // probe to exit with `code`.
  void watch(Servers &s, const World &w, const std::string &name, int32_t kind, vob_op_t op,
             int code) {
    trigtest::TrType tt;
    tt.name = name;
    tt.kind = kind;
    tt.ops = {op};
    tt.actions = {{1, exec(code, "$QUILLON_OP_KIND")}};
    (void)trtype(s, tt, w.src.element);
  }
  // The vob server, the mapper and the VOB opened through its mounted root, where trigger
  // actions find it (a null handle when any failed).
  struct Served {
    std::unique_ptr<testbed::VobServer> server;
    std::unique_ptr<testbed::Credmap> mapper;
    Open o;
  };
  Served serve(Servers &s) {
    Served out;
    out.server = vob_server();
    out.mapper = mapper_on_a();
    if (out.server != nullptr && out.mapper != nullptr) out.o = open(s);
    return out;
  }
};

// Inside a transaction the move is refused with the internal error naming it; a rename in one
// directory version rewrites its comment once; a move to another rewrites both.
TEST_F(Move, RenameAndMoveInOneTransaction) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("MOVE");
    const db_dbid_t src = w.src.versions[0], other = w.other.versions[0];

    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(vob_utl_move(h, src, "foo.c", src, "bar.c", w.file.element, "foo.c", "bar.c",
                                &rec.info),
                   TBS_ST_ERROR);
    // The entry's own check then closes what the caller left open.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(lookup(s, src, "foo.c"), w.file.element);

    // Pathnames without a directory part are looked up in ".".
    CHILD_CHECK_EQ(vob_utl_move(h, src, "foo.c", src, "bar.c", w.file.element, "foo.c", "bar.c",
                                &rec.info),
                   0);
    CHILD_CHECK_EQ(lookup(s, src, "bar.c"), w.file.element);
    CHILD_CHECK_EQ(lookup(s, src, "foo.c"), 0u);
    CHILD_CHECK_EQ(times(s, w.src_ckout_event), 1u);

    CHILD_CHECK_EQ(vob_utl_move(h, src, "bar.c", other, "foo.c", w.file.element,
                                "C:\\nowhere\\src\\bar.c", "C:\\nowhere\\other\\foo.c",
                                &rec.info),
                   0);
    CHILD_CHECK_EQ(lookup(s, other, "foo.c"), w.file.element);
    CHILD_CHECK_EQ(lookup(s, src, "bar.c"), 0u);
    CHILD_CHECK_EQ(times(s, w.src_ckout_event), 2u);
    CHILD_CHECK_EQ(times(s, w.other_ckout_event), 1u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(event_log().find("Can't perform operation \"vob_utl_move\" while transaction in "
                             "progress."),
            std::string::npos)
      << event_log();
}

// The move's triggers: the lnname and rmname pre-operation triggers both fire before the name
// moves, and either one's refusal leaves it where it was with the trigger's status; a
// post-operation trigger fires after the move.
TEST_F(Move, TriggersAroundTheMove) {
  constexpr vob_op_t kRmname = 17, kLnname = 32;
  struct Case {
    const char *what;
    std::vector<std::pair<vob_op_t, int>> types;  // operation watched, the action's exit
    int32_t kind;                                 // 1 pre, 2 post
    bool moved;
    size_t runs;
  };
  const Case cases[] = {
      {"both pre-operation triggers", {{kRmname, 0}, {kLnname, 0}}, 1, true, 2},
      {"lnname refuses", {{kLnname, 1}}, 1, false, 1},
      {"rmname refuses", {{kRmname, 1}}, 1, false, 1},
      {"post-operation rmname", {{kRmname, 0}}, 2, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      int n = 0;
      for (const auto &[op, code] : c.types)
        watch(s, w, "t" + std::to_string(++n), c.kind, op, code);
      const Served served = serve(s);
      vobh_t h = served.o.h;
      CHILD_CHECK(h != nullptr);
      objtest::Record rec("MOVE");
      const db_dbid_t src = w.src.versions[0];
      const tbs_status_t st = vob_utl_move(h, src, "foo.c", src, "bar.c", w.file.element,
                                           "foo.c", "bar.c", &rec.info);
      CHILD_CHECK_EQ(st == 0, c.moved);
      CHILD_CHECK_EQ(lookup(s, src, c.moved ? "bar.c" : "foo.c"), w.file.element);
      CHILD_CHECK_EQ(times(s, w.src_ckout_event), c.moved ? 1u : 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_EQ(probe_runs().size(), c.runs) << probe_log();
  }
}

// What follows the move of a name with checkouts, with pathnames in no view: checkouts of the
// element are in no view of the move, so the caller is told that private data may need to move
// and no file is renamed; a failing checkout walk leaves the name moved without the
// post-operation trigger and answers its status; a symbolic link has no checkouts to walk.
TEST_F(Move, CheckoutsOfTheMovedName) {
  constexpr vob_op_t kRmname = 17;
  constexpr uint32_t kNextCkouts = 68;
  struct Case {
    const char *what;
    bool link;
    bool walk_fails;
    bool warned;
  };
  const Case cases[] = {
      {"a checked-out file", false, false, true},
      {"the checkout walk fails", false, true, false},
      {"a symbolic link", true, true, false},
  };
  const std::string warning = "Moved element with checkouts to \"C:\\nowhere\\other\\foo.c\"; "
                              "view private data may need to be moved.\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    host().write_file("drive_c/nowhere/src/foo.c", "private\n");
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s);
      db_dbid_t moved = w.file.element;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        (void)f.checkout(w.file.main, 1);
        if (c.link) {
          moved = f.slink("../elsewhere");
          f.entry(w.src.versions[0], "lnk", moved);
        }
      }
      watch(s, w, "post", 2, kRmname, 0);
      const Served served = serve(s);
      vobh_t h = served.o.h;
      CHILD_CHECK(h != nullptr);
      if (c.walk_fails) s.db.inject_nth(kNextCkouts, 1, 1);
      objtest::Record rec("MOVE");
      const db_dbid_t src = w.src.versions[0], other = w.other.versions[0];
      const std::string name = c.link ? "lnk" : "foo.c";
      const std::string from = "C:\\nowhere\\src\\" + name, to = "C:\\nowhere\\other\\" + name;
      const tbs_status_t st = vob_utl_move(h, src, name.c_str(), other, name.c_str(), moved,
                                           from.c_str(), to.c_str(), &rec.info);
      CHILD_CHECK_EQ(st != 0, c.walk_fails && !c.link);
      CHILD_CHECK_EQ(lookup(s, other, name), moved);
      CHILD_CHECK_EQ(lookup(s, src, name), 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_EQ(probe_runs().size(), c.walk_fails && !c.link ? 0u : 1u) << probe_log();
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << r.err;
    EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/nowhere/src/foo.c"), "private\n");
    EXPECT_FALSE(std::filesystem::exists(host().path() + "/drive_c/nowhere/other/foo.c"));
  }
}

}  // namespace utl_move_v_test
}  // namespace
