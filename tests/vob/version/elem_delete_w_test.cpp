// Deleting elements, branches and versions against hostA's database stand-in: the requests
// refused before anything is read, the checks that refuse a deletion (predefined elements,
// component roots, the main branch, version 0, checkouts), and what a deletion removes and
// records: a branch with its versions and the parent's link count and event, a version with
// the branch sprouting from it, a directory element uncataloged everywhere, a branch through
// branch_delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "hlink_w_fixture.h"
#include "mounted_vob.h"
#include "host/host.h"
#include "obj_fixture.h"
#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vob/version/ver.h"

namespace {
namespace elem_delete_w_test {

using vobtest::Servers;

constexpr uint32_t kRecorded = 5;  // the local replica's last id of replica B
constexpr char kInvalid[] = "Invalid input arguments to \"elem_delete_ebv\".";

// "d": a directory element with three versions on main, "x" cataloged in each; \main\dev
// sprouting from main 1 with two versions; "e": a directory element cataloged in the VOB
// root's version with "d"; "comp": its own component root; the root and lost+found.
struct Tree {
  db_dbid_t dir = 0, main = 0, dev = 0, x = 0, e = 0, e_main = 0, comp = 0;
  std::vector<db_dbid_t> on_main, on_dev;
  db_dbid_t root = 0, root_zero = 0, lost_found = 0, lost_found_zero = 0;
};

class ElemDelete : public hlinkwtest::HlinkWriteTest {
 protected:
  static Tree tree(Servers &s, bool replicated = false) {
    home(s, 8, replicated);
    Tree t;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto root = f.vob_root(1);
      t.root = root.root.element;
      t.root_zero = root.root.versions[0];
      t.lost_found = root.lost_found.element;
      t.lost_found_zero = root.lost_found.versions[0];
      f.evil_twin(0);  // enforcement off, as a VOB of this level records it
      const auto d = f.dir_element("d", 3);
      t.dir = d.element;
      t.main = d.main;
      t.on_main = d.versions;
      t.x = f.element("x").element;
      for (db_dbid_t v : t.on_main) f.entry(v, "x", t.x);
      t.dev = f.branch(t.on_main[1], "dev");
      t.on_dev = {f.dir_version(t.dev), f.dir_version(t.dev)};
      const auto e = f.dir_element("e", 1);
      t.e = e.element;
      t.e_main = e.main;
      f.entry(t.root_zero, "e", t.e);
      f.entry(t.root_zero, "d", t.dir);
      f.entry(t.on_main[2], "e", t.e);
      t.comp = f.dir_element("comp").element;
      f.crde(t.comp, t.comp);
      s.vob->modify(t.main, [](vobdb::Object &o) { o.fstat.nlink = 5; }, true);
    }
    master_all(s.db, s.vob);
    return t;
  }
  Open open(Servers &s) {
    Open o = HlinkWriteTest::open(s);
    if (o.h != nullptr) (void)map_all_cache_action(o.h, VOB_CACHE_ENABLE, 0);
    if (o.server != nullptr) o.server->set_time({1800000000, 0});
    return o;
  }
  static tbs_status_t ebv(vobh_t h, tbs_dbid_t element, int whole,
                          std::vector<tbs_dbid_t> branches, std::vector<tbs_dbid_t> versions,
                          int data_only = 0) {
    objtest::Record rec("rm");
    return elem_delete_ebv(h, element, whole, branches.empty() ? nullptr : branches.data(),
                           int32_t(branches.size()), versions.empty() ? nullptr : versions.data(),
                           int32_t(versions.size()), data_only, nullptr, &rec.info, nullptr, 1);
  }
  static bool exists(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj) != nullptr;
  }
  static vobdb::Object get(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static size_t objects(Servers &s) {
    auto g = s.db.lock();
    return s.vob->objects().size();
  }
  static std::vector<std::string> comments(Servers &s, db_dbid_t obj, int32_t op) {
    auto g = s.db.lock();
    std::vector<std::string> out;
    for (const vobdb::Event &e : vobdb::Fixture(*s.vob).events_of(obj))
      if (e.kind == 2 && e.op == op) out.push_back(e.comment);
    return out;
  }
};

// Requests of the wrong shape: the internal error naming the deletion, 1001, nothing removed.
TEST_F(ElemDelete, MalformedRequestsAreRefusedBeforeAnyChange) {
  struct Case {
    const char *what;
    int whole, data_only;
    int branches;  // 0 none, 1 dev, 2 dev and main
    bool versions;
  };
  const Case cases[] = {
      {"element with a branch", 1, 0, 1, false}, {"element with a version", 1, 0, 0, true},
      {"neither", 0, 0, 0, false},               {"two branches", 0, 0, 2, false},
      {"a branch with versions", 0, 0, 1, true}, {"data-only with the element", 1, 1, 0, false},
      {"data-only with a branch", 0, 1, 1, false}, {"data-only on a directory", 0, 1, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      std::vector<tbs_dbid_t> b;
      if (c.branches >= 1) b.push_back(t.dev);
      if (c.branches == 2) b.push_back(t.main);
      std::vector<tbs_dbid_t> v;
      if (c.versions) v.push_back(t.on_dev[1]);
      const size_t before = objects(s);
      CHILD_CHECK_EQ(ebv(o.h, t.dir, c.whole, b, v, c.data_only), TBS_ST_ERROR);
      CHILD_CHECK_EQ(objects(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_NE(event_log().find(kInvalid), std::string::npos);
  }
}

// A transaction open on the handle: refused at once, nothing changed.
TEST_F(ElemDelete, AnOpenTransactionIsRefused) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(o.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    const size_t before = objects(s);
    CHILD_CHECK_EQ(ebv(o.h, t.dir, 0, {t.dev}, {}), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 1);
    (void)map_db_end_trans(o.h, &dbh);
    CHILD_CHECK_EQ(objects(s), before);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(event_log().find("Can't perform operation \"elem_delete_ebv\" while transaction in "
                             "progress."),
            std::string::npos);
}

// The checks: each refusal prints its message, answers 1001 and removes nothing.
TEST_F(ElemDelete, ChecksRefuseWithTheirMessages) {
  struct Case {
    const char *what;
    int how;
    const char *message;
  };
  const Case cases[] = {
      {"the root", 0, "Can't delete predefined element.\n"},
      {"lost+found", 1, "Can't delete predefined element.\n"},
      {"a component root", 2, "Can't remove root directory element of a component.\n"},
      {"the main branch", 3, "Can't delete main branch if not deleting element.\n"},
      {"version 0 alone", 4, "Can't delete version zero if not deleting its branch.\n"},
      {"version 0 of main", 5, "Can't delete version zero of main branch.\n"},
      {"a checkout in the element", 6, "Can't delete element with checked out versions.\n"},
      {"a checkout on the branch", 7, "Can't delete branch with checked out versions.\n"},
      {"the checked-out version", 8, "Use uncheckout to delete a checked out version.\n"},
      {"a checkout's predecessor", 9, "Can't delete the predecessor of a checked out version.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s);
      const auto checkout = [&](db_dbid_t ver, db_dbid_t base) {
        auto g = s.db.lock();
        s.vob->queries.ckouts[ver] = 0;
        s.vob->queries.ckout_rows[ver] = vobdb::CkoutRow{false, base, 0, 0};
      };
      if (c.how == 6 || c.how == 7) checkout(t.on_dev[1], t.on_dev[0]);
      if (c.how == 8 || c.how == 9) checkout(t.on_main[2], t.on_main[1]);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      acctest::Capture printed;
      const size_t before = objects(s);
      tbs_status_t st = 0;
      switch (c.how) {
        case 0: st = ebv(o.h, t.root, 1, {}, {}); break;
        case 1: st = ebv(o.h, t.lost_found, 1, {}, {}); break;
        case 2: st = ebv(o.h, t.comp, 1, {}, {}); break;
        case 3: st = ebv(o.h, t.dir, 0, {t.main}, {}); break;
        case 4: st = ebv(o.h, t.dir, 0, {}, {t.on_dev[0]}); break;
        case 5: st = ebv(o.h, t.dir, 0, {}, {t.on_main[0]}); break;
        case 6: st = ebv(o.h, t.dir, 1, {}, {}); break;
        case 7: st = ebv(o.h, t.dir, 0, {t.dev}, {}); break;
        case 8: st = ebv(o.h, t.dir, 0, {}, {t.on_main[2]}); break;
        default: st = ebv(o.h, t.dir, 0, {}, {t.on_main[1]}); break;
      }
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK_EQ(objects(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      CHILD_CHECK(printed.take().find(c.message) != std::string::npos);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A branch goes with its versions; its parent branch has one link less, is changed now and
// records "Destroyed branch"; no version event is written on the removed branch.
TEST_F(ElemDelete, BranchGoesWithItsVersionsAndTheParentRecordsIt) {
  for (const bool through_branch_delete : {false, true}) {
    SCOPED_TRACE(through_branch_delete);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      if (through_branch_delete) {
        objtest::Record rec("rm");
        CHILD_CHECK_EQ(branch_delete(o.h, t.dev, &rec.info, 1), 0);
      } else {
        CHILD_CHECK_EQ(ebv(o.h, t.dir, 0, {t.dev}, {}), 0);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      CHILD_CHECK(!exists(s, t.dev));
      for (db_dbid_t v : t.on_dev) CHILD_CHECK(!exists(s, v));
      for (db_dbid_t v : t.on_main) CHILD_CHECK(exists(s, v));
      const vobdb::Object parent = get(s, t.main);
      CHILD_CHECK_EQ(parent.fstat.nlink, 4u);
      CHILD_CHECK_EQ(parent.fstat.ctime.tv_sec, 1800000000);
      const auto c = comments(s, t.main, 15);
      CHILD_CHECK(c.size() == 1 && c[0].rfind("Destroyed branch \"\\main\\dev\".\nrm", 0) == 0);
      CHILD_CHECK(comments(s, t.main, 16).empty());
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A version with a sub-branch takes the sub-branch and its versions along; "Destroyed
// version" is written on the surviving branch only.
TEST_F(ElemDelete, VersionTakesTheBranchSproutingFromIt) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(ebv(o.h, t.dir, 0, {}, {t.on_main[1]}), 0);
    CHILD_CHECK(!exists(s, t.on_main[1]));
    CHILD_CHECK(!exists(s, t.dev));
    for (db_dbid_t v : t.on_dev) CHILD_CHECK(!exists(s, v));
    CHILD_CHECK(exists(s, t.on_main[0]) && exists(s, t.on_main[2]));
    const auto c = comments(s, t.main, 16);
    CHILD_CHECK(c.size() == 1 && c[0].rfind("Destroyed version \"\\main\\1\".", 0) == 0);
    // The sub-branch's parent survives: it records the branch's end as well.
    CHILD_CHECK_EQ(comments(s, t.main, 15).size(), 1u);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A directory element goes with all its branches and versions, its names in every directory
// version, and "Destroyed element "?"" on the VOB object (no view given).
TEST_F(ElemDelete, ElementIsUncatalogedEverywhereAndRecordedOnTheVob) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("rm");
    CHILD_CHECK_EQ(elem_delete(o.h, t.e, nullptr, &rec.info, 1), 0);
    CHILD_CHECK(!exists(s, t.e) && !exists(s, t.e_main));
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->nsdir.lookup(t.root_zero, "e"), 0u);
      CHILD_CHECK_EQ(s.vob->nsdir.lookup(t.on_main[2], "e"), 0u);
      CHILD_CHECK(s.vob->nsdir.lookup(t.root_zero, "d") != 0);
    }
    const db_dbid_t vob_object = [&] {
      auto g = s.db.lock();
      return s.vob->vob_object();
    }();
    const auto c = comments(s, vob_object, 14);
    CHILD_CHECK(c.size() == 1 && c[0].rfind("Destroyed element \"?\".", 0) == 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Deleting "d" leaves "x", cataloged only in d's versions, without a name: it moves to
// lost+found under its name and object id, once, with the two warnings.
TEST_F(ElemDelete, AnEntryLeftUnnamedMovesToLostFound) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    acctest::Capture printed;
    objtest::Record rec("rm");
    CHILD_CHECK_EQ(elem_delete(o.h, t.dir, nullptr, &rec.info, 1), 0);
    CHILD_CHECK(!exists(s, t.dir) && exists(s, t.x));
    std::vector<std::string> moved;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      for (const std::string &n : f.names(t.lost_found_zero))
        if (f.lookup(t.lost_found_zero, n) == t.x) moved.push_back(n);
    }
    CHILD_CHECK_EQ(moved.size(), 1u);
    CHILD_CHECK(moved[0].rfind("x.", 0) == 0 && moved[0].size() > 2);
    const std::string out = printed.take();
    const std::string warning = "Object \"x\" no longer referenced.";
    CHILD_CHECK(out.find(warning) != std::string::npos);
    CHILD_CHECK(out.find(warning, out.find(warning) + 1) == std::string::npos);
    CHILD_CHECK(out.find("as \"" + moved[0] + "\"") != std::string::npos);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Replayed deletions of each kind take their object from the payload, remove checked-out
// versions too, write their events without comments, and append the entry as received under
// its replica: an entry with an id advances the epoch row, a relocation entry (id 0) does not.
// The caller's element and flags are ignored.
TEST_F(ElemDelete, ReplayedDeletionsRemoveCheckoutsAndAppendTheEntry) {
  struct Case {
    const char *what;
    vob_oplog_op_t kind;
    uint32_t id;
  };
  const Case cases[] = {{"element", 32, kRecorded + 1},
                        {"branch", 34, kRecorded + 1},
                        {"version", 35, kRecorded + 1},
                        {"version, relocation", 35, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, true);
      db_dbid_t local = 0, b = 0;
      tbs_oid_t b_oid{};
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        local = *s.vob->wk(21);
        b = f.replica("B");
        f.epoch(local, b, kRecorded);
        b_oid = s.vob->find(b)->oid;
        // Checked out everywhere a local deletion would be refused.
        s.vob->queries.ckouts[t.on_dev[1]] = 0;
        s.vob->queries.ckout_rows[t.on_dev[1]] = vobdb::CkoutRow{false, t.on_dev[0], 0, 0};
        s.vob->queries.ckouts[t.on_main[2]] = 0;
        s.vob->queries.ckout_rows[t.on_main[2]] = vobdb::CkoutRow{false, t.on_main[1], 0, 0};
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      vob_oplog_data_t p{};
      p.op = c.kind;
      tbs_oid_t ver = TBS_OID_NULL;
      if (c.kind == 32) p.u.rmelem.elem_oid = oid_of(s.db, s.vob, t.dir);
      if (c.kind == 34) p.u.rmbranch.branch_oid = oid_of(s.db, s.vob, t.dev);
      if (c.kind == 35) {
        ver = oid_of(s.db, s.vob, t.on_main[2]);
        p.u.rmver.count = 1;
        p.u.rmver.ver_oid = &ver;
      }
      objtest::Entry e = objtest::entry_of(c.kind, p, b_oid, c.id);
      objtest::Record rec("caller's comment");
      CHILD_CHECK_EQ(map_set_replay(o.h, 1, &b_oid), 0);
      const tbs_status_t st = elem_delete_ebv(o.h, t.e, 1, nullptr, 0, nullptr, 0, 0, nullptr,
                                              &rec.info, &e.ent, 1);
      CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      CHILD_CHECK(exists(s, t.e));
      db_dbid_t on = t.main;
      int32_t op = 16;
      if (c.kind == 32) {
        CHILD_CHECK(!exists(s, t.dir) && !exists(s, t.on_dev[1]) && !exists(s, t.on_main[2]));
        auto g = s.db.lock();
        on = s.vob->vob_object();
        op = 14;
      } else if (c.kind == 34) {
        CHILD_CHECK(!exists(s, t.dev) && !exists(s, t.on_dev[1]));
        CHILD_CHECK(exists(s, t.on_main[2]));
        op = 15;
      } else {
        CHILD_CHECK(!exists(s, t.on_main[2]) && exists(s, t.on_main[1]));
      }
      const auto written = comments(s, on, op);
      CHILD_CHECK_EQ(written.size(), 1u);
      if (!written.empty()) CHILD_CHECK(written[0].empty());
      CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{c.kind}));
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      if (!s.vob->oplog.empty()) {
        const vobdb::OplogEntry &got = s.vob->oplog.begin()->second;
        CHILD_CHECK_EQ(got.replica, b);
        CHILD_CHECK(got.payload == e.bytes);
        if (c.id != 0) CHILD_CHECK_EQ(got.id, c.id);  // an unnumbered one the database numbers
      }
      CHILD_CHECK_EQ(s.vob->epoch_rows[local][b], c.id != 0 ? c.id : kRecorded);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The process's current directory in a version of the directory element refuses its
// deletion with nothing removed; a current directory in another directory does not.
TEST_F(ElemDelete, TheCurrentDirectoryInOneOfItsVersionsRefusesTheDeletion) {
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside);
    objtest::make_m_drive(host());
    const std::string root = host().path();
    const auto r = with_vob([&](Servers &s) {
      setenv("ORVEX_NO_WS", "TRUE", 1);
      const Tree t = tree(s);
      objtest::MountedVob mounted(root);
      CHILD_CHECK(mounted.start(s));
      // The view shows the current directory M:\t\a as d's last version, or as e's only one.
      const db_dbid_t zero_of_e = [&] {
        auto g = s.db.lock();
        const vobdb::Object *b = s.vob->find(t.e_main);
        return b != nullptr && !b->children.empty() ? b->children[0] : 0;
      }();
      const tbs_oid_t dir_version = oid_of(s.db, s.vob, inside ? t.on_main[2] : zero_of_e);
      mounted.show(objtest::kMountRoot, dir_version);
      mounted.show(".", dir_version);
      CHILD_CHECK(host_set_current_directory(u"M:\\t\\a"));
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      acctest::Capture printed;
      objtest::Record rec("rm");
      const size_t before = objects(s);
      const tbs_status_t st = elem_delete(o.h, t.dir, nullptr, &rec.info, 1);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      const bool refused = printed.take().find("Can't delete an element while the current "
                                               "working directory is set to one of its "
                                               "versions.\n") != std::string::npos;
      CHILD_CHECK_EQ(refused, inside);
      if (inside) {
        CHILD_CHECK_EQ(st, TBS_ST_ERROR);
        CHILD_CHECK_EQ(objects(s), before);
      } else {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK(!exists(s, t.dir));
      }
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A file element of the manager "tm" whose versions share one container of the source pool.
class ElemDeleteFile : public tsoptest::TsopTest {
 protected:
  void SetUp() override {
    TsopTest::SetUp();
    install("tm", "delete_branches_versions");
  }
  static constexpr char kContainer[] = "f.c.ctr";
  // "f.c": main 0 to 2 and \main\dev from main 1 with its versions 0 and 1, all in kContainer;
  // the caller owns the VOB.
  struct File {
    db_dbid_t element = 0, main = 0, dev = 0, container = 0;
    std::vector<db_dbid_t> on_main, on_dev;
  };
  static File file(tsoptest::Env &e) {
    File out;
    if (credutl_get_sid_credentials(&e.v->owner_sids) != 0) return out;
    auto g = e.s->db.lock();
    vobdb::Vob &vob = *e.s->vob;
    vobdb::Fixture f(vob);
    vobdb::Object type;
    type.mtype = 13;
    type.name = "text_file";
    type.type_word = 5;
    type.manager = "tm";
    (void)f.object(type);
    const db_dbid_t main = f.type(vobdb::kMtypeBranchType, "main");
    const db_dbid_t local = f.replica("L", 0, true);
    vob.start_trans(2, 1);
    for (const auto &[wk, id] : {std::pair{3u, main}, std::pair{14u, e.pool}, std::pair{21u, local}})
      vob.set_wk(wk, id);
    vob.end_trans();
    const auto el = f.element_in_pool("f.c", 3, "text_file", e.pool);
    out.element = el.element;
    out.main = el.main;
    out.on_main = el.versions;
    out.dev = f.branch(el.versions[1], "dev");
    out.on_dev = {f.version(out.dev), f.version(out.dev)};
    out.container = vob.containers.empty() ? 1 : vob.containers.rbegin()->first + 1;
    vob.containers[out.container] = kContainer;
    for (const auto *list : {&out.on_main, &out.on_dev})
      for (db_dbid_t v : *list) vob.ver_containers[v] = out.container;
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : vob.objects()) ids.push_back(id);
    for (db_dbid_t id : ids)
      vob.modify(id, [local](vobdb::Object &o) {
        if (o.master == 0) o.master = local;
        if (o.mtype == vobdb::kMtypeVersion) {
          o.fstat.mode = 0444;
          o.fstat.size = 5;
        }
      }, true);
    e.put(kContainer, "data\n");
    return out;
  }
  static tbs_oid_t oid(tsoptest::Env &e, db_dbid_t obj) {
    auto g = e.s->db.lock();
    return e.s->vob->find(obj)->oid;
  }
  static std::string oid_text(tsoptest::Env &e, db_dbid_t obj) {
    const tbs_oid_t o = oid(e, obj);
    char text[64] = "";
    (void)tbs_oid_to_str(&o, text);
    return text;
  }
  static bool exists(tsoptest::Env &e, db_dbid_t obj) {
    auto g = e.s->db.lock();
    return e.s->vob->find(obj) != nullptr;
  }
  static std::string pathname(tsoptest::Env &e, db_dbid_t container) {
    auto g = e.s->db.lock();
    auto it = e.s->vob->containers.find(container);
    return it != e.s->vob->containers.end() ? it->second : std::string();
  }
};

// The type manager rebuilds the container without what goes: a version alone, or a branch
// with its version 0 named among the branches; a new container (103) is recorded in the
// container's row and replaces the old file after the commit, an unchanged one (101) is left
// alone while the database still records it.  Deleting the element runs no manager and removes
// its container after the commit.
TEST_F(ElemDeleteFile, ContainersAreRebuiltAndTheOldOnesRemovedAfterTheCommit) {
  struct Case {
    const char *what;
    int how;  // 0 version main 2, 1 branch dev, 2 the element
    const char *script;
    bool rebuilt, removed;
  };
  const Case cases[] = {
      {"a version, new container", 0, "write 2 rebuilt\nexit 103\n", true, false},
      {"a version, unchanged", 0, "exit 101\n", false, false},
      {"a branch, new container", 1, "write 2 rebuilt\nexit 103\n", true, false},
      {"the element", 2, "exit 1\n", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script("delete_branches_versions", c.script);
    clear_record();
    auto r = with_pool([&](tsoptest::Env &e) -> int {
      e.vs->fresh_names(true);
      const File f = file(e);
      CHILD_CHECK(f.element != 0);
      objtest::Record rec("rm");
      tbs_status_t st = 0;
      std::vector<std::string> expected;  // the manager's words after the two pathnames
      if (c.how == 0) {
        expected = {"-branches", "-versions", oid_text(e, f.on_main[2])};
        st = elem_delete_vers(e.v, f.element, &f.on_main[2], 1, 0, &rec.info);
      } else if (c.how == 1) {
        expected = {"-branches", oid_text(e, f.dev), "-versions", oid_text(e, f.on_dev[0]),
                    oid_text(e, f.on_dev[1])};
        st = elem_delete_ebv(e.v, f.element, 0, &f.dev, 1, nullptr, 0, 0, nullptr, &rec.info,
                             nullptr, 1);
      } else {
        st = elem_delete(e.v, f.element, nullptr, &rec.info, 1);
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      const auto ran = runs();
      if (c.how == 2) {
        CHILD_CHECK(ran.empty());
        CHILD_CHECK(!exists(e, f.element));
      } else {
        CHILD_CHECK_EQ(ran.size(), 1u);
        if (!ran.empty()) {
          CHILD_CHECK(ran[0][0] == "delete_branches_versions");
          const std::vector<std::string> words(ran[0].begin() + std::min<size_t>(3, ran[0].size()),
                                               ran[0].end());
          CHILD_CHECK(words == expected);
        }
        CHILD_CHECK(exists(e, f.on_main[0]) && exists(e, f.on_main[1]));
        CHILD_CHECK(!exists(e, c.how == 0 ? f.on_main[2] : f.dev));
      }
      const std::string now = pathname(e, f.container);
      const auto replaced = e.vs->replaced();
      const auto removed = e.vs->removed();
      const auto in_pool = [&e](const std::string &name) { return e.pool_rel + "\\" + name; };
      const bool gone = std::find(removed.begin(), removed.end(), in_pool(kContainer)) !=
                        removed.end();
      if (c.rebuilt) {
        CHILD_CHECK(!now.empty() && now != kContainer);
        CHILD_CHECK(replaced.size() == 1 && replaced[0].first == in_pool(kContainer) &&
                    replaced[0].second == in_pool(now));
      } else if (c.how != 2) {
        CHILD_CHECK(now == kContainer);
        CHILD_CHECK(replaced.empty());
      }
      CHILD_CHECK_EQ(gone, c.removed);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  }
}

// Data-only: a version with data loses its container and gets mode 0, size 0, the VOB's time
// and a data-removal event, a derived-object version's record also its container and pool; a
// version without data is warned about in the write pass, left as it is, and the deletion
// succeeds.
TEST_F(ElemDeleteFile, DataOnlyDeletionEmptiesTheVersionsAndKeepsThem) {
  script("delete_branches_versions", "write 2 rebuilt\nexit 103\n");
  clear_record();
  auto r = with_pool([&](tsoptest::Env &e) -> int {
    e.vs->fresh_names(true);
    e.vs->set_time({1800000000, 0});
    const File f = file(e);
    CHILD_CHECK(f.element != 0);
    constexpr db_dbid_t kRecord = 900;
    {
      auto g = e.s->db.lock();
      e.s->vob->ver_containers.erase(f.on_main[1]);  // its data already gone
      // dev 1 is a derived object checked in, its record naming its container and pool.
      e.s->vob->modify(f.on_dev[1], [](vobdb::Object &o) { o.mtype = 6; }, true);
      vobdb::Vob::DoRecord &d = e.s->vob->do_records[f.on_dev[1]];
      d.has_data = true;
      d.place = f.container;
      d.pool = e.pool;
      d.record = kRecord;
      d.names = {{f.element, "f.o"}};
    }
    acctest::Capture printed;
    objtest::Record rec("data gone");
    const tbs_dbid_t versions[] = {f.on_main[1], f.on_main[2], f.on_dev[1]};
    CHILD_CHECK_EQ(elem_delete_vers(e.v, f.element, versions, 3, 1, &rec.info), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    const std::string out = printed.take();
    const std::string warning = "Data has already been removed from version \"\\main\\1\".";
    CHILD_CHECK(out.find(warning) != std::string::npos);
    CHILD_CHECK(out.find(warning, out.find(warning) + 1) == std::string::npos);  // pass 2 only
    CHILD_CHECK_EQ(runs().size(), 1u);
    auto g = e.s->db.lock();
    vobdb::Vob &vob = *e.s->vob;
    for (db_dbid_t v : versions) CHILD_CHECK(vob.find(v) != nullptr);
    CHILD_CHECK_EQ(vob.ver_containers.count(f.on_main[2]), 0u);
    CHILD_CHECK_EQ(vob.ver_containers.count(f.on_main[0]), 1u);
    const vobdb::Object &emptied = *vob.find(f.on_main[2]);
    CHILD_CHECK_EQ(emptied.fstat.mode & 07777, 0u);
    CHILD_CHECK_EQ(emptied.fstat.size, 0);
    CHILD_CHECK_EQ(emptied.fstat.ctime.tv_sec, 1800000000);
    CHILD_CHECK_EQ(vob.find(f.on_main[1])->fstat.mode & 07777, 0444u);
    const vobdb::Vob::DoRecord &d = vob.do_records[f.on_dev[1]];
    CHILD_CHECK(d.place == 0 && d.pool == 0 && d.record == kRecord && d.names.size() == 1);
    CHILD_CHECK_EQ(vob.ver_containers.count(f.on_dev[1]), 0u);
    int events = 0;
    for (const vobdb::Event &ev : vobdb::Fixture(vob).events_of(f.on_main[2]))
      if (ev.kind == 6 && ev.op == 16) ++events;
    CHILD_CHECK_EQ(events, 1);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// After the commit the removed versions' cleartext containers go from the element's cleartext
// pool; a version whose cleartext is absent (tested from this host) is skipped.
TEST_F(ElemDeleteFile, RemovedVersionsLoseTheirCleartextContainers) {
  script("delete_branches_versions", "write 2 rebuilt\nexit 103\n");
  clear_record();
  auto r = with_pool([&](tsoptest::Env &e) -> int {
    e.vs->fresh_names(true);
    const File f = file(e);
    CHILD_CHECK(f.element != 0);
    tbs_dbid_t cleartext = 0;
    {
      auto g = e.s->db.lock();
      vobdb::Object p;
      p.mtype = 12;
      p.name = "cdft";
      p.pool_kind = 3;
      e.s->vob->create(p, &cleartext, true);
      e.s->vob->modify(f.element, [cleartext](vobdb::Object &o) {
        o.pools.resize(4, 0);
        o.pools[3] = cleartext;
      }, true);
    }
    char rel[1024] = "";
    CHILD_CHECK_EQ(pool_get_pname(e.v, cleartext, 1, sizeof rel, rel), 0);
    std::vector<std::string> names;
    for (db_dbid_t v : f.on_dev) {
      const tbs_oid_t o = oid(e, v);
      char name[1024] = "";
      CHILD_CHECK_EQ(pool_gen_cltxt_container_pname(e.v, cleartext, &o, nullptr, sizeof name,
                                                    name),
                     0);
      names.push_back(name);
    }
    // Only version 0 of dev has its cleartext.
    std::string file_path = host().path() + "/vobs/a.vbs/" + rel + "/" + names[0];
    for (char &ch : file_path)
      if (ch == '\\') ch = '/';
    std::filesystem::create_directories(std::filesystem::path(file_path).parent_path());
    std::ofstream(file_path) << "cleartext\n";
    objtest::Record rec("rm");
    CHILD_CHECK_EQ(elem_delete_ebv(e.v, f.element, 0, &f.dev, 1, nullptr, 0, 0, nullptr,
                                   &rec.info, nullptr, 1),
                   0);
    const auto removed = e.vs->removed();
    const auto has = [&removed](const std::string &n) {
      return std::find(removed.begin(), removed.end(), n) != removed.end();
    };
    CHILD_CHECK(has(std::string(rel) + "\\" + names[0]));
    CHILD_CHECK(!has(std::string(rel) + "\\" + names[1]));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

}  // namespace elem_delete_w_test
}  // namespace
