// Symbolic links against hostA's database stand-in: a link made and cataloged (its file
// status, text, name and entry by feature level), its text read, a refused name leaving
// nothing, the removal's refusals and its two forms (unreplicated: the names go, the object
// stays; replicated: the object goes, logged), and replays of both from replica B.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/slink.h"

namespace {
namespace slink_test {

using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr vob_mtype_t kMtypeSlink = 7;

// A directory "d" with one version under the VOB's root, owned by the caller, the local replica L (and B in a
// replicated VOB, L's row holding kRecorded for B).
struct Tree {
  vobdb::Fixture::Root root;
  vobdb::Fixture::Element dir;
  db_dbid_t local = 0, b = 0;
  tbs_oid_t oid_b{};
};

class Slink : public objtest::ObjTest {
 protected:
  static Tree tree(Servers &s, vob_feature_level_t level, bool replicated) {
    level_vob(s, level, replicated ? kReplicated : 0);
    Tree t;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      t.root = f.vob_root();
      t.dir = f.dir_element("d");
      // The directory element is the caller's in the database's form (mapper_on_a): from
      // level 8 a new link takes its group.
      s.vob->modify(t.dir.element, [&](vobdb::Object &o) {
        credutl_str_to_sid("UNIX:UID-5000", &o.fstat.usid);
        credutl_str_to_sid("UNIX:GID-6000", &o.fstat.gsid);
      }, true);
      f.entry(t.root.root.versions[0], "d", t.dir.element);
      f.evil_twin(0);  // read by the catalog from level 7
      t.local = f.replica("L", 0, true);
      if (replicated) {
        t.b = f.replica("B");
        f.epoch(t.local, t.b, kRecorded);
        t.oid_b = s.vob->find(t.b)->oid;
      }
    }
    set_wk(s, 21, t.local);
    return t;
  }
  static vobdb::Object object(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static db_dbid_t lookup(Servers &s, db_dbid_t dir, const std::string &name) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).lookup(dir, name);
  }
};

TEST_F(Slink, CreateGivesStatusTextNameAndEntryByLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    std::vector<vob_oplog_op_t> logged;
  } cases[] = {
      {7, true, {147}},
      {2, true, {147}},
      {1, true, {30}},
      {7, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.replicated ? " replicated" : ""));
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, c.level, c.replicated);
      auto server = vob_server();  // the fresh file status takes the VOB server's clock
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();  // the caller's identities reach the database in its form
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record rec("made");
      tbs_dbid_t link = 99;
      CHILD_CHECK_EQ(slink_create_cat(h, t.dir.versions[0], "ln", "abcdef", 0, 1, &rec.info,
                                      nullptr, 0, &link),
                     0);
      CHILD_CHECK(link != 0 && link != 99);
      const vobdb::Object o = object(s, link);
      CHILD_CHECK_EQ(o.mtype, kMtypeSlink);
      CHILD_CHECK_EQ(o.fstat.size, 6);
      CHILD_CHECK_EQ(o.fstat.mode & 07777u, 0777u);
      CHILD_CHECK_EQ(o.fstat.nlink, 1u);
      CHILD_CHECK_EQ(o.master, t.local);
      CHILD_CHECK(owned_by(o, 5000, 6000));  // below level 8 the caller's own group
      CHILD_CHECK_EQ(lookup(s, t.dir.versions[0], "ln"), link);
      char text[16] = "";
      CHILD_CHECK_EQ(slink_get_text(h, link, sizeof text, text), 0);
      CHILD_CHECK(std::string(text) == "abcdef");
      CHILD_CHECK(logged_kinds(s) == c.logged);
      if (!c.logged.empty()) {
        auto g = s.db.lock();
        const auto &e = s.vob->oplog.rbegin()->second;
        vob_oplog_data_t d{};
        vob_oplog_data_t *held = nullptr;
        CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held), 0);
        const auto &m = d.op == 147 ? d.u.mkslink : d.u.mkslink;  // same leading fields
        const tbs_oid_t dir_oid = s.vob->find(t.dir.versions[0])->oid;
        if (d.op == 147) {
          CHILD_CHECK(std::memcmp(&m.slink_oid, &o.oid, sizeof o.oid) == 0);
          CHILD_CHECK(std::memcmp(&m.nsdir_ver_oid, &dir_oid, sizeof dir_oid) == 0);
          CHILD_CHECK(std::string(m.name_p) == "ln");
          CHILD_CHECK(std::string(m.link_text_p) == "abcdef");
          CHILD_CHECK_EQ(m.slink_fstat.size, 6);
        } else {
          const auto &v3 = d.u.mkslink_v3;
          CHILD_CHECK(std::memcmp(&v3.slink_oid, &o.oid, sizeof o.oid) == 0);
          CHILD_CHECK(std::string(v3.name_p) == "ln");
          CHILD_CHECK_EQ(v3.slink_fstat.size, 6u);
        }
        (void)oplog_decode_free(&held);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A name the directory version holds already: the catalog refuses it and the link object goes
// with the aborted transaction; a missing link's text is the not-found fault.
TEST_F(Slink, RefusedNameLeavesNothingAndMissingTextIsNotFound) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 7, false);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    tbs_dbid_t link = 0;
    CHILD_CHECK_EQ(slink_create_cat(h, t.dir.versions[0], "ln", "a", 0, 1, &rec.info, nullptr, 0,
                                    &link),
                   0);
    uint64_t before = 0;
    {
      auto g = s.db.lock();
      before = s.vob->digest();
    }
    tbs_dbid_t again = 99;
    CHILD_CHECK_EQ(slink_create_cat(h, t.dir.versions[0], "ln", "b", 0, 1, &rec.info, nullptr, 0,
                                    &again),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(again, 0u);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->digest(), before);
    }
    char text[8] = "zz";
    CHILD_CHECK_EQ(slink_get_text(h, 999999, sizeof text, text), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(text[0], '\0');
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(r.err.find("Entry named \"ln\" already exists."), std::string::npos) << r.err;
  EXPECT_NE(event_log().find("Something not found in VOB database"), std::string::npos);
}

// Removal: refused inside the caller's transaction and below level 1.  Unreplicated the names
// go and nothing is logged; the removal itself leaves the object, which goes only when its last
// name's removal finds it orphaned.  Replicated the object goes too, logged as 74.
TEST_F(Slink, DeleteRefusalsAndBothForms) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool replicated, in_trans, named;
    tbs_status_t status;
    bool object_stays;
    std::vector<vob_oplog_op_t> logged;
    const char *message;
  } cases[] = {
      {"in a transaction", 7, false, true, true, TBS_ST_ERROR, true, {},
       "Can't perform operation \"slink_delete\" while transaction in progress."},
      {"level 0", 0, false, false, true, TBS_ST_FEATURE_LEVEL_TOO_LOW, true, {},
       "Operation \"remove symbolic link\" not valid while VOB feature level is less than 1."},
      {"unreplicated, named nowhere", 7, false, false, false, 0, true, {}, nullptr},
      {"unreplicated, its last name orphans it", 7, false, false, true, 0, false, {}, nullptr},
      {"replicated", 7, true, false, true, 0, false, {74}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, c.level, c.replicated);
      db_dbid_t link = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        link = f.slink("abcdef");
        if (c.named) {
          f.entry(t.dir.versions[0], "ln", link);
          f.entry(t.root.root.versions[0], "ln2", link);
        }
      }
      auto server = vob_server();  // the link's owner is asked for
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record rec("");
      db_db_h_t dbh = nullptr;
      if (c.in_trans) CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, 2, &dbh), 0);
      CHILD_CHECK_EQ(slink_delete(h, link, &rec.info, nullptr), c.status);
      if (c.in_trans) CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
      const bool unnamed = c.status == 0 || !c.named;
      CHILD_CHECK_EQ(lookup(s, t.dir.versions[0], "ln") == 0, unnamed);
      CHILD_CHECK_EQ(lookup(s, t.root.root.versions[0], "ln2") == 0, unnamed);
      CHILD_CHECK_EQ(object(s, link).dbid == link, c.object_stays);
      CHILD_CHECK(logged_kinds(s) == c.logged);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_NE((r.err + event_log()).find(c.message), std::string::npos) << r.err;
    }
  }
}

// Replica B's creation (147, the next id) on a replica that does not preserve identities: the
// link is the VOB owner's, B masters it, its name is cataloged through the directory's replay,
// the entry is appended as received; B's removal (74) deletes it.
TEST_F(Slink, ReplayedCreationTakesTheVobOwnerAndRemovalDeletes) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 7, true);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);  // the caller owns the VOB (5000/6000 in the database's form)
    CHILD_CHECK(h != nullptr);
    vob_oplog_data_t p{};
    p.op = 147;
    std::memset(&p.u.mkslink.slink_oid, 0x5c, sizeof p.u.mkslink.slink_oid);
    p.u.mkslink.slink_fstat.mode = 0777;
    p.u.mkslink.slink_fstat.nlink = 1;
    p.u.mkslink.slink_fstat.size = 3;
    credutl_str_to_sid("UNIX:UID-5002", &p.u.mkslink.slink_fstat.usid);
    credutl_str_to_sid("UNIX:GID-6002", &p.u.mkslink.slink_fstat.gsid);
    p.u.mkslink.name_p = const_cast<char *>("far");
    p.u.mkslink.link_text_p = const_cast<char *>("xyz");
    p.u.mkslink.nsdir_ver_oid = object(s, t.dir.versions[0]).oid;
    p.u.mkslink.nsdir_ver_fstat_mtime = {1700000000, 0};
    objtest::Entry e = objtest::entry_of(147, p, t.oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &t.oid_b), 0);
    tbs_dbid_t link = 0;
    CHILD_CHECK_EQ(slink_create_cat(h, 0, nullptr, nullptr, 0, 0, nullptr, &e.ent, 0, &link), 0);
    const vobdb::Object o = object(s, link);
    CHILD_CHECK_EQ(o.mtype, kMtypeSlink);
    CHILD_CHECK(std::memcmp(&o.oid, &p.u.mkslink.slink_oid, sizeof o.oid) == 0);
    CHILD_CHECK_EQ(o.master, t.b);
    CHILD_CHECK(owned_by(o, 5000, 6000));
    CHILD_CHECK_EQ(lookup(s, t.dir.versions[0], "far"), link);
    CHILD_CHECK(logged_kinds(s) == std::vector<vob_oplog_op_t>{147});
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.rbegin()->second.id, kRecorded + 1);
    }
    vob_oplog_data_t rm{};
    rm.op = 74;
    rm.u.rmslink.slink_oid = o.oid;
    objtest::Entry d = objtest::entry_of(74, rm, t.oid_b, kRecorded + 2);
    CHILD_CHECK_EQ(slink_delete(h, 0, nullptr, &d.ent), 0);
    CHILD_CHECK_EQ(object(s, link).dbid, 0u);
    CHILD_CHECK_EQ(lookup(s, t.dir.versions[0], "far"), 0u);
    CHILD_CHECK(logged_kinds(s) == (std::vector<vob_oplog_op_t>{147, 74}));
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The group of a new link: from level 8 its directory element's (another group than the
// caller's here), below the one picked for the caller; the owner is the caller either way.
TEST_F(Slink, FromLevelEightANewLinkTakesItsDirectorysGroup) {
  struct Case {
    vob_feature_level_t level;
    uint32_t gid;
  };
  for (const Case &c : {Case{7, 6000}, Case{8, 6001}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, c.level, false);
      {
        auto g = s.db.lock();
        s.vob->modify(t.dir.element, [&](vobdb::Object &o) {
          credutl_str_to_sid("UNIX:GID-6001", &o.fstat.gsid);
        }, true);
      }
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_knowing_people();  // GID-6001 is vobadm's group "adm"
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      // The directory's group is one the VOB takes.
      h->owner_sids.groups[h->owner_sids.ngroups++] = local(kVobAdm, "adm").gsid;
      objtest::Record rec("made");
      tbs_dbid_t link = 0;
      CHILD_CHECK_EQ(slink_create_cat(h, t.dir.versions[0], "ln", "abc", 0, 1, &rec.info,
                                      nullptr, 0, &link),
                     0);
      CHILD_CHECK(owned_by(object(s, link), 5000, c.gid));
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

}  // namespace slink_test
}  // namespace
