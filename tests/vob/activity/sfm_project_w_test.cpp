// Project writes through the real client against the database stand-in: templates fresh and
// replayed, moves that keep both flags, the equal-parent case, a replayed move whose folder
// this VOB lacks, and deletion at any feature level.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/activity/sfm_project.h"
#include "vob/activity/sfm_project_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_project_w_test {

using ::testing::HasSubstr;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kActype = 27, kFolder = 36, kProject = 37;

class ProjectWrite : public NamedWriteTest {
 protected:
  // The VOB per `how` with the type "project" (well-known 56), the RootFolder (64) and a
  // folder under it.
  vobh_t setup(Servers &s, const Vob &how, db_dbid_t *root, db_dbid_t *folder,
               db_dbid_t *other = nullptr, tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    const db_dbid_t type = object(s.db, s.vob, kActype, vobtest::oid(7056), "project");
    wk(s.db, s.vob, 56, type);
    *root = object(s.db, s.vob, kFolder, vobtest::oid(7064), "RootFolder");
    wk(s.db, s.vob, 64, *root);
    *folder = object(s.db, s.vob, kFolder, vobtest::oid(7065), "f1");
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->types.actypes[type] = vobdb::TypeRows::Actype{};
    s.vob->sfm.folders[*root] = {0};
    s.vob->sfm.folders[*folder] = {*root};
    return h;
  }
  static vobdb::SfmRows::Project row_of(Servers &s, db_dbid_t p) {
    auto g = s.db.lock();
    auto it = s.vob->sfm.projects.find(p);
    return it != s.vob->sfm.projects.end() ? it->second : vobdb::SfmRows::Project{};
  }
  static bool listed_template(Servers &s, db_dbid_t p) {
    auto g = s.db.lock();
    return s.vob->sfm.project_templates.count(p) != 0;
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? o->oid : tbs_oid_t{};
  }
};

// A template is written through the template procedure and logged as one; its replay is a
// template again though the dispatcher passes 0; a move keeps its mark and flags, writes with
// the ordinary procedure, and a move to the folder it is in records nothing but one entry.
TEST_F(ProjectWrite, TemplatesAndMoves) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t root = 0, folder = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, Vob{}, &root, &folder, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t p = 0;
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(sfm_project_create(h, "tmpl", folder, &ev, nullptr, 1, &p), 0);
    CHILD_CHECK_EQ(s.db.count(438), size_t(1));
    CHILD_CHECK_EQ(s.db.count(421), size_t(0));
    CHILD_CHECK(row_of(s, p).flag && row_of(s, p).folder == folder && listed_template(s, p));
    {
      std::vector<char> bytes;
      {
        auto g = s.db.lock();
        bytes = s.vob->oplog.rbegin()->second.payload;
      }
      vob_oplog_data_t d{};
      vob_oplog_data_t *decoded = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(bytes.data(), bytes.size(), &d, &decoded), 0);
      CHILD_CHECK(d.op == 178 && d.u.mkproject.is_template_prj != 0);
      (void)oplog_decode_free(&decoded);
    }
    // Moves: to the root and back; then to the folder it is in.
    CHILD_CHECK_EQ(sfm_project_set_parent(h, p, root, &ev, nullptr), 0);
    CHILD_CHECK(row_of(s, p).folder == root && row_of(s, p).flag && listed_template(s, p));
    CHILD_CHECK_EQ(s.db.count(421), size_t(1));
    const auto events = events_on(s, p);
    CHILD_CHECK(!events.empty() && events.back().kind == 7 && events.back().op == 103 &&
                events.back().comment.find("Moved project \"") == 0);
    const size_t before = events_on(s, p).size();
    CHILD_CHECK_EQ(sfm_project_set_parent(h, p, root, &ev, nullptr), 0);
    CHILD_CHECK_EQ(events_on(s, p).size(), before);
    CHILD_CHECK_EQ(s.db.count(421), size_t(1));
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{178, 185, 185}));

    // A received template creation, handed over as the dispatcher does (template flag 0).
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 178;
    d.u.mkproject.project_oid = vobtest::oid(8200);
    d.u.mkproject.name_p = const_cast<char *>("remote_tmpl");
    d.u.mkproject.parent_oid = oid_of(s, folder);
    d.u.mkproject.is_template_prj = 1;
    objtest::Entry en = received(178, d, b_oid);
    tbs_dbid_t q = 0;
    CHILD_CHECK_EQ(sfm_project_create(h, nullptr, 0, nullptr, &en.ent, 0, &q), 0);
    CHILD_CHECK(row_of(s, q).flag && listed_template(s, q) && row_of(s, q).folder == folder);
    // A received move to a folder this VOB lacks goes to the RootFolder.
    vob_oplog_data_t ch{};
    ch.op = 185;
    ch.u.chproject.project_oid = vobtest::oid(8200);
    ch.u.chproject.parent_folder_oid = vobtest::oid(9997);
    objtest::Entry e2 = received(185, ch, b_oid);
    CHILD_CHECK_EQ(sfm_project_set_parent(h, 0, 0, nullptr, &e2.ent), 0);
    CHILD_CHECK(row_of(s, q).folder == root && row_of(s, q).flag);
    // A received move to where it is warns.
    ch.u.chproject.parent_folder_oid = oid_of(s, root);
    objtest::Entry e3 = received(185, ch, b_oid);
    CHILD_CHECK_EQ(sfm_project_set_parent(h, 0, 0, nullptr, &e3.ent), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to find intended parent folder with oid: \""));
  EXPECT_THAT(r.err, HasSubstr("Moving \"project:remote_tmpl"));
  EXPECT_THAT(r.err, HasSubstr("Project \"remote_tmpl\" is already in \"RootFolder\"."));
}

// A clash leaves the out dbid 0.  At level 6 creation and moves are refused; deletion runs.
TEST_F(ProjectWrite, LevelsAndDeletion) {
  for (const vob_feature_level_t level : {8, 6}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = level;
      db_dbid_t root = 0, folder = 0;
      vobh_t h = setup(s, how, &root, &folder);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      const tbs_status_t refused = level >= 7 ? 0 : TBS_ST_FEATURE_LEVEL_TOO_LOW;
      tbs_dbid_t p = 0, again = 4;
      CHILD_CHECK_EQ(sfm_project_create(h, "prj", folder, &ev, nullptr, 0, &p), refused);
      if (level < 7) {
        p = object(s.db, s.vob, kProject, vobtest::oid(7100), "prj");
        master_all(s.db, s.vob);
        auto g = s.db.lock();
        s.vob->sfm.projects[p] = {folder, false};
      } else {
        CHILD_CHECK(!row_of(s, p).flag && !listed_template(s, p));
        CHILD_CHECK_EQ(sfm_project_create(h, "prj", folder, &ev, nullptr, 0, &again),
                       TBS_ST_ERROR);
        CHILD_CHECK_EQ(again, 0);
        // A failure after the object was made leaves the out dbid 0 as well.
        s.db.inject_nth(421, 1, 2);
        again = 4;
        CHILD_CHECK_NE(sfm_project_create(h, "prj2", folder, &ev, nullptr, 0, &again), 0);
        CHILD_CHECK_EQ(again, 0);
        size_t named = 0;
        for (const auto &o : of_kind(s, kProject)) named += o.name == "prj2" ? 1 : 0;
        CHILD_CHECK_EQ(named, size_t(0));
      }
      CHILD_CHECK_EQ(sfm_project_set_parent(h, p, root, &ev, nullptr), refused);
      CHILD_CHECK_EQ(sfm_project_delete(h, p, &ev, nullptr), 0);
      CHILD_CHECK(find(s, p) == nullptr);
      const auto events = events_on(s, vob_object(s));
      CHILD_CHECK(!events.empty() && events.back().kind == 2 && events.back().op == 104 &&
                  events.back().comment.find("Destroyed project \"") == 0);
      const auto logged = ops(s);
      CHILD_CHECK(!logged.empty() && logged.back() == 179);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (level < 7) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"mkproject\" not valid while VOB feature level "
                                   "is less than 7."));
    }
  }
}

}  // namespace sfm_project_w_test
}  // namespace
