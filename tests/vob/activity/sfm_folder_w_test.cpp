// Folder writes through the real client against the database stand-in: creation, moves with
// the cycle test and the equal-parent case, replays whose parent this VOB lacks, deletion that
// empties the folder into the RootFolder (fresh and replayed), the RootFolder's own refusal,
// and the RootFolder of a new VOB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/activity/actype.h"
#include "vob/activity/sfm_folder.h"
#include "vob/activity/sfm_folder_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_folder_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kActype = 27, kFolder = 36, kProject = 37;

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The tree is built by writing folder and project rows directly into the model, which leaves the
// oplog empty. The log checks in the tests therefore see just what the calls under test recorded.
class FolderWrite : public NamedWriteTest {
 protected:
  // The VOB per `how` with the type "folder" (well-known 55) and the RootFolder (64).
  vobh_t setup(Servers &s, const Vob &how, db_dbid_t *root, db_dbid_t *other = nullptr,
               tbs_oid_t *other_oid = nullptr, bool with_root = true) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    const db_dbid_t type = object(s.db, s.vob, kActype, vobtest::oid(7055), "folder");
    wk(s.db, s.vob, 55, type);
    {
      auto g = s.db.lock();
      s.vob->types.actypes[type] = vobdb::TypeRows::Actype{};
    }
    // Without a RootFolder `*root` is not written, and master_all must be called here because
    // otherwise it runs as part of folder() below.
    if (!with_root) {
      master_all(s.db, s.vob);
      return h;
    }
    *root = folder(s, "RootFolder", 0, 7064);
    // The number 64 is tied to the object after it exists. The replay and deletion tests depend on
    // this folder as the place where contents without a parent end up.
    wk(s.db, s.vob, 64, *root);
    return h;
  }
  // The new row holds just the parent's dbid, and 0 marks a folder without one, as for the
  // RootFolder. No cycle or name test applies here, so callers must pass a sensible parent and an
  // oid not yet used in this VOB.
  static db_dbid_t folder(Servers &s, const std::string &name, db_dbid_t parent, uint32_t oid) {
    const db_dbid_t f = object(s.db, s.vob, kFolder, vobtest::oid(oid), name);
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->sfm.folders[f] = {parent};
    return f;
  }
  // A project records its folder in a row of its own kind, so emptying a folder has to look for
  // folders and projects separately.
  static db_dbid_t project(Servers &s, const std::string &name, db_dbid_t in, uint32_t oid) {
    const db_dbid_t p = object(s.db, s.vob, kProject, vobtest::oid(oid), name);
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->sfm.projects[p] = {in, false};
    return p;
  }
  static db_dbid_t parent_of(Servers &s, db_dbid_t f) {
    auto g = s.db.lock();
    auto it = s.vob->sfm.folders.find(f);
    // A folder without a row gives all one bits, not 0, because 0 is the valid answer for the
    // RootFolder.
    return it != s.vob->sfm.folders.end() ? it->second.parent : db_dbid_t(~0u);
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? o->oid : tbs_oid_t{};
  }
};

// A fresh folder under its parent with its entry; a clashing name leaves the out dbid 0.
TEST_F(FolderWrite, CreateUnderParent) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t root = 0;
    vobh_t h = setup(s, Vob{}, &root);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t f = 0;
    CHILD_CHECK_EQ(sfm_folder_create(h, "tools", root, &ev, nullptr, &f), 0);
    const vobdb::Object *o = find(s, f);
    // The type must be the object registered as well-known 55 and the master the one registered as
    // 21. Both are read back from the VOB, so no dbid is fixed in the test.
    CHILD_CHECK(o != nullptr && o->mtype == kFolder && o->name == "tools" &&
                o->type == wk_of(s, 55) && o->master == wk_of(s, 21));
    CHILD_CHECK_EQ(parent_of(s, f), root);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{183});
    // The value 5 makes the later check for 0 meaningful: the refused creation has to overwrite
    // it.
    tbs_dbid_t again = 5;
    CHILD_CHECK_EQ(sfm_folder_create(h, "tools", root, &ev, nullptr, &again), TBS_ST_ERROR);
    CHILD_CHECK_EQ(again, 0);
    // A fresh creation must name a parent. Parent 0 is an invalid argument here, whereas a
    // replayed creation passes 0 and takes the parent from its entry.
    CHILD_CHECK_EQ(sfm_folder_create(h, "x", 0, &ev, nullptr, &again), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Moves: under a descendant refused with the folder named first; to the folder it is in, no
// event and nothing written but one entry; a real move with its event and entry.
TEST_F(FolderWrite, MovesCyclesAndEqualParent) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t root = 0;
    vobh_t h = setup(s, Vob{}, &root);
    CHILD_CHECK(h != nullptr);
    // The tree is RootFolder with "fa" and "fc" below it, and "fb" inside "fa".
    const db_dbid_t a = folder(s, "fa", root, 7101), b = folder(s, "fb", a, 7102),
                    c = folder(s, "fc", root, 7103);
    vob_event_info_t ev = record_at(5000);
    // "fb" lies inside "fa", so the move would cut both off from the RootFolder and leave them
    // holding each other. A folder counts as its own ancestor as well, which refuses the next
    // call.
    CHILD_CHECK_EQ(sfm_folder_set_parent(h, a, b, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(sfm_folder_set_parent(h, a, a, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(parent_of(s, a), root);
    CHILD_CHECK(ops(s).empty());
    // Earlier requests are dropped so that the count below covers this one move.
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(sfm_folder_set_parent(h, b, a, &ev, nullptr), 0);
    // Request 356 is not sent when the parent stays the same. The deletion test counts one such
    // request for each of the 20 folders it moves.
    CHILD_CHECK_EQ(s.db.count(356), size_t(0));
    CHILD_CHECK(events_on(s, b).empty());
    // The move is logged although it changed nothing and recorded no event, so the real move that
    // follows makes the second 184.
    CHILD_CHECK(ops(s) == std::vector<int32_t>{184});
    CHILD_CHECK_EQ(sfm_folder_set_parent(h, b, c, &ev, nullptr), 0);
    CHILD_CHECK_EQ(parent_of(s, b), c);
    const auto events = events_on(s, b);
    // Exactly one event after two successful calls, so the move to the same parent added none. The
    // comment names the moved folder, then the old parent, then the new one.
    CHILD_CHECK(events.size() == 1 && events[0].kind == 6 && events[0].op == 108 &&
                events[0].comment.find("Moved folder \"fb\" from parent \"fa\" to new parent "
                                       "\"fc\".") == 0);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{184, 184}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "Cycles not allowed in folder tree (folder \"fa\" is an ancetor of "
                            "folder \"fb\")."),
            1u)
      << r.err;
  // The same message with one folder in both places comes from the attempt to move "fa" under
  // itself.
  EXPECT_THAT(r.err, HasSubstr("(folder \"fa\" is an ancetor of folder \"fa\")"));
}

// Replays whose parent folder is unknown here go under the RootFolder with both warnings; a
// replayed move to the folder it is in warns that it is there already.
TEST_F(FolderWrite, ReplayedUnknownAndEqualParent) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t root = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, Vob{}, &root, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t a = folder(s, "fa", root, 7101), moved = folder(s, "fm", a, 7104);
    // Called after the starting folders are in place, with the oid of the replica whose entries
    // are about to be replayed.
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t mk{};
    mk.op = 183;
    // No object here carries oid 9999, nor 9998 in the move below, so neither parent can be found.
    // The replay must still succeed, or the entries after it could not be applied.
    mk.u.mkfolder.parent_folder_oid = vobtest::oid(9999);
    mk.u.mkfolder.new_folder_oid = vobtest::oid(8100);
    mk.u.mkfolder.name_p = const_cast<char *>("orphan");
    objtest::Entry e1 = received(183, mk, b_oid);
    tbs_dbid_t f = 0;
    // Name, parent and event are left empty because the entry supplies what the call needs.
    CHILD_CHECK_EQ(sfm_folder_create(h, nullptr, 0, nullptr, &e1.ent, &f), 0);
    CHILD_CHECK_EQ(parent_of(s, f), root);
    vob_oplog_data_t ch{};
    ch.op = 184;
    ch.u.chfolder.folder_oid = oid_of(s, moved);
    ch.u.chfolder.parent_folder_oid = vobtest::oid(9998);
    objtest::Entry e2 = received(184, ch, b_oid);
    CHILD_CHECK_EQ(sfm_folder_set_parent(h, 0, 0, nullptr, &e2.ent), 0);
    CHILD_CHECK_EQ(parent_of(s, moved), root);
    // The previous replay already moved "fm" to the RootFolder, so this entry names the parent it
    // has by now. A new entry is built from `ch` because its content has changed.
    ch.u.chfolder.parent_folder_oid = oid_of(s, root);
    objtest::Entry e3 = received(184, ch, b_oid);
    CHILD_CHECK_EQ(sfm_folder_set_parent(h, 0, 0, nullptr, &e3.ent), 0);
    // The three replays are logged in the order they arrived, including the two that were
    // redirected and the one that changed nothing.
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{183, 184, 184}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Two, not three: the third entry names the RootFolder, which exists here.
  EXPECT_EQ(count_of(r.err, "Unable to find intended parent folder with oid: \""), 2u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Moving \"orphan\" to SFM VOB's RootFolder."));
  EXPECT_THAT(r.err, HasSubstr("Moving \"fm\" to SFM VOB's RootFolder."));
  EXPECT_THAT(r.err, HasSubstr("Folder \"fm\" is already in \"RootFolder\"."));
}

// A folder holding 20 folders and 3 projects: the "Removing" warning, 23 "Moving" warnings,
// folders first, in batches of 16 and 4; a replayed deletion empties it the same way.  The
// RootFolder itself is refused.
TEST_F(FolderWrite, DeleteEmptiesIntoRootFolder) {
  for (const bool replayed : {false, true}) {
    SCOPED_TRACE(replayed ? "replayed" : "fresh");
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t root = 0, b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = setup(s, Vob{}, &root, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t gone = folder(s, "full", root, 7200);
      std::vector<db_dbid_t> kids, projects;
      for (uint32_t i = 0; i < 20; ++i)
        kids.push_back(folder(s, "k" + std::to_string(i), gone, 7201 + i));
      for (uint32_t i = 0; i < 3; ++i)
        projects.push_back(project(s, "p" + std::to_string(i), gone, 7301 + i));
      vob_event_info_t ev = record_at(5000);
      // Tried before the requests are cleared, so its traffic stays out of the counts below. The
      // log check at the end shows that this refusal left no entry.
      CHILD_CHECK_EQ(sfm_folder_delete(h, root, &ev, nullptr), TBS_ST_ERROR);
      CHILD_CHECK(find(s, root) != nullptr);
      // From here on the recorded requests belong to the deletion of "full" alone.
      s.db.server().clear_requests();
      if (!replayed) {
        CHILD_CHECK_EQ(sfm_folder_delete(h, gone, &ev, nullptr), 0);
      } else {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 182;
        // The entry carries nothing but the folder's oid. The list of contents is not part of it,
        // so the replaying side finds and moves them itself.
        d.u.rmfolder.folder_oid = oid_of(s, gone);
        objtest::Entry en = received(182, d, b_oid);
        CHILD_CHECK_EQ(sfm_folder_delete(h, 0, nullptr, &en.ent), 0);
      }
      CHILD_CHECK(find(s, gone) == nullptr);
      // parent_of takes the lock on each call, so this loop stays outside the guard that the
      // projects need below.
      for (const db_dbid_t k : kids) CHILD_CHECK_EQ(parent_of(s, k), root);
      {
        auto g = s.db.lock();
        for (const db_dbid_t p : projects) CHILD_CHECK_EQ(s.vob->sfm.projects[p].folder, root);
      }
      std::vector<int32_t> batches;
      // One element is stored for each 361 request. Twenty folders at 16 a time need two requests,
      // 16 and then 4, and a third would fail the check.
      s.db.each_request<361>([&](const auto &over) { batches.push_back(over.maximum); });
      CHILD_CHECK_EQ(batches.size(), size_t(2));
      // One 356 request for each of the 20 folders. The 3 projects are moved by other means and do
      // not add to this count.
      CHILD_CHECK_EQ(s.db.count(356), size_t(20));
      // The 23 moves are not logged, only the deletion is. That is why a replayed deletion has to
      // empty the folder in the same way as a fresh one.
      CHILD_CHECK(ops(s) == std::vector<int32_t>{182});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Cannot delete a predefined object."));
    EXPECT_EQ(count_of(r.err, "Removing \"full\", moving its former contents"), 1u);
    // 20 folders and 3 projects give 23 lines, in both modes. The pattern starts at the closing
    // quote, so it matches whatever the moved object is called.
    EXPECT_EQ(count_of(r.err, "\" to SFM VOB's RootFolder.\n"), 23u);
    // The last folder created is compared with the first project, so a project moved in between
    // the folders would be noticed.
    EXPECT_LT(r.err.find("Moving \"k19\""), r.err.find("Moving \"p0\""));
  }
}

// The RootFolder comes only with a new VOB at level 7 or more.
TEST_F(FolderWrite, DefineDefaultOnlyForANewLevelSevenVob) {
  struct Case {
    int32_t current, level;
    bool made;
  };
  // A current level of -1 means the VOB is new. The second case is new but below level 7, and the
  // third reaches 7 from an existing level 5, so each fails exactly one of the two conditions.
  const Case cases[] = {{-1, 7, true}, {-1, 6, false}, {5, 7, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " -> " << c.level);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t root = 0;
      // The RootFolder is left out of the setup, so one found afterwards must come from the call
      // under test.
      vobh_t h = setup(s, Vob{}, &root, nullptr, nullptr, false);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      // Success is expected in all three cases: having nothing to create is not an error.
      CHILD_CHECK_EQ(sfm_folder_define_default(h, c.current, c.level, &ev), 0);
      size_t roots = 0;
      for (const auto &o : of_kind(s, kFolder)) roots += o.name == "RootFolder" ? 1 : 0;
      CHILD_CHECK_EQ(roots, c.made ? size_t(1) : size_t(0));
      if (c.made) {
        // Finding the folder through number 64 shows that it was also registered as well-known,
        // not just created under the right name.
        const db_dbid_t made = wk_of(s, 64);
        const vobdb::Object *o = find(s, made);
        CHILD_CHECK(o != nullptr && o->name == "RootFolder");
        const auto logged = ops(s);
        // Only the first entry is fixed as the folder's creation; the check leaves room for
        // further entries after it.
        CHILD_CHECK(!logged.empty() && logged[0] == 183);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace sfm_folder_w_test
}  // namespace
