// Deleting elements, branches and versions against hostA's database stand-in: the requests
// refused before anything is read, the checks that refuse a deletion (predefined elements,
// component roots, the main branch, version 0, checkouts), and what a deletion removes and
// records: a branch with its versions and the parent's link count and event, a version with
// the branch sprouting from it, a directory element uncataloged everywhere, a branch through
// branch_delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "hlink_w_fixture.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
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

}  // namespace elem_delete_w_test
}  // namespace
