// Branch creation against hostA's database stand-in: the refusals that change nothing (a
// checked-out sprout, a one-per-element type already there, the mastership level), a new
// branch of a directory element with its copied entries and its sprout branch's link count,
// component roots left out of a branch of the root's first version, the log entry of each
// feature level, and version 0 of a file element stored by its type manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/credutl.h"
#include "hlink_w_fixture.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/elem_w.h"
#include "vob/version/nsdir.h"

namespace {
namespace elem_branch_w_test {

using vobtest::Servers;

constexpr vob_mtype_t kMtypeBranch = 11;
constexpr vob_mtype_t kMtypeDoVersion = 6;
constexpr uint32_t kRecorded = 5;  // the local replica's last id of replica B

// "d": a directory element with two versions, "x" cataloged in both; "comp": a directory
// element that is its own component root, cataloged with lost+found in the VOB root's only
// version; branch types "dev" and the one-per-element "solo"; replica L local.
struct Tree {
  db_dbid_t dir = 0, dir_main = 0, x = 0, comp = 0, dev = 0, solo = 0;
  std::vector<db_dbid_t> on_dir;
  db_dbid_t root = 0, root_zero = 0, lost_found = 0;
};

class ElemBranch : public hlinkwtest::HlinkWriteTest {
 protected:
  static Tree tree(Servers &s, vob_feature_level_t level = 8, bool replicated = false) {
    home(s, level, replicated);
    Tree t;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto root = f.vob_root(1);
      t.root = root.root.element;
      t.root_zero = root.root.versions[0];
      t.lost_found = root.lost_found.element;
      const auto d = f.dir_element("d", 2);
      t.dir = d.element;
      t.dir_main = d.main;
      t.on_dir = d.versions;
      t.x = f.element("x").element;
      for (db_dbid_t v : t.on_dir) f.entry(v, "x", t.x);
      t.comp = f.dir_element("comp").element;
      f.crde(t.comp, t.comp);
      f.entry(t.root_zero, "comp", t.comp);
      f.entry(t.root_zero, "d", t.dir);
      t.dev = f.type(vobdb::kMtypeBranchType, "dev");
      t.solo = f.type(vobdb::kMtypeBranchType, "solo");
      s.vob->modify(t.solo, [](vobdb::Object &o) { o.occurs = 1; }, true);
    }
    master_all(s.db, s.vob);
    return t;
  }
  Open open(Servers &s) {
    Open o = HlinkWriteTest::open(s);
    if (o.h != nullptr) (void)map_all_cache_action(o.h, VOB_CACHE_ENABLE, 0);
    return o;
  }
  static tbs_status_t mkbranch(vobh_t h, tbs_dbid_t element, tbs_dbid_t at, tbs_dbid_t type,
                               tbs_dbid_t *branch, int mastership = 0, int32_t when = 1700000000) {
    objtest::Record rec("new branch");
    rec.info.time = {when, 0};
    return elem_create_branch(h, element, at, type, &rec.info, nullptr, 1, 1, nullptr,
                              mastership, 0, branch);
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
  static std::vector<std::string> names(Servers &s, db_dbid_t dir_version) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).names(dir_version);
  }
};

// Each refusal leaves the VOB as it was and no transaction open.
TEST_F(ElemBranch, RefusalsChangeNothing) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    int how;  // 0 checked-out sprout, 1 second branch of a one-per-element type, 2 mastership
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"checked out", 8, 0, TBS_ST_ERROR, "Can't create branch from checked out version.\n"},
      {"one per element", 8, 1, TBS_ST_ERROR, "Element already has a branch of type \"solo\""},
      {"mastership below 2", 1, 2, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v4 mkbranch\" not valid while VOB feature level is less than 2.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, c.level);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      if (c.how == 0) {
        auto g = s.db.lock();
        s.vob->queries.ckouts[t.on_dir[1]] = 0;
      }
      tbs_dbid_t first = 0;
      if (c.how == 1) CHILD_CHECK_EQ(mkbranch(o.h, t.dir, t.on_dir[0], t.solo, &first), 0);
      acctest::Capture printed;
      const size_t before = objects(s);
      tbs_dbid_t branch = 7;
      CHILD_CHECK_EQ(mkbranch(o.h, t.dir, t.on_dir[1], c.how == 1 ? t.solo : t.dev, &branch,
                              c.how == 2 ? 1 : 0),
                     c.status);
      CHILD_CHECK_EQ(branch, 0u);
      CHILD_CHECK_EQ(objects(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      CHILD_CHECK(printed.take().find(c.message) != std::string::npos);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A directory element's new branch: tied to the sprout, its version 0 with the sprout's
// entries, mode, type and size and the event time; the sprout's branch has one link more and
// is changed now; the branch's creation event carries the branch type and the mkbranch kind.
TEST_F(ElemBranch, DirectoryBranchCopiesEntriesAndCountsTheLink) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    {
      auto g = s.db.lock();
      s.vob->modify(t.on_dir[1], [](vobdb::Object &o) {
        o.fstat.mode = 0750;
        o.fstat.size = 512;
        o.fstat.nlink = 3;
        o.fstat.type = 2;
      }, true);
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    o.server->set_time({1800000000, 0});  // the VOB's clock
    const uint32_t links = get(s, t.dir_main).fstat.nlink;
    tbs_dbid_t branch = 0;
    CHILD_CHECK_EQ(mkbranch(o.h, t.dir, t.on_dir[1], t.dev, &branch), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    const vobdb::Object b = get(s, branch);
    CHILD_CHECK_EQ(b.mtype, kMtypeBranch);
    CHILD_CHECK_EQ(b.type, t.dev);
    CHILD_CHECK_EQ(b.parent, t.on_dir[1]);
    CHILD_CHECK_EQ(b.element, t.dir);
    CHILD_CHECK_EQ(b.children.size(), 1u);
    const vobdb::Object zero = get(s, b.children[0]);
    CHILD_CHECK_EQ(zero.mtype, 3);
    CHILD_CHECK_EQ(zero.fstat.mode & 07777, 0750u);
    CHILD_CHECK_EQ(zero.fstat.size, 512);
    CHILD_CHECK_EQ(zero.fstat.nlink, 3u);
    CHILD_CHECK_EQ(zero.fstat.mtime.tv_sec, 1700000000);
    CHILD_CHECK_EQ(zero.fstat.ctime.tv_sec, 1700000000);
    CHILD_CHECK(names(s, zero.dbid) == std::vector<std::string>{"x"});
    const vobdb::Object parent = get(s, t.dir_main);
    CHILD_CHECK_EQ(parent.fstat.nlink, links + 1);
    CHILD_CHECK_EQ(parent.fstat.ctime.tv_sec, 1800000000);
    bool created = false;
    {
      auto g = s.db.lock();
      for (const vobdb::Event &e : vobdb::Fixture(*s.vob).events_of(branch)) {
        if (e.kind == 1 && e.op == 12 && e.writer == t.dev && e.comment == "new branch")
          created = true;
      }
    }
    CHILD_CHECK(created);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// From version 0 of the root directory's main branch the new version 0 lists no element that
// is its own component root; from any other version of a directory nothing is left out.
TEST_F(ElemBranch, BranchOfTheRootsFirstVersionLeavesOutComponentRoots) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    {
      auto g = s.db.lock();
      vobdb::Fixture(*s.vob).entry(t.on_dir[0], "comp", t.comp);
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    tbs_dbid_t branch = 0;
    CHILD_CHECK_EQ(mkbranch(o.h, t.root, t.root_zero, t.dev, &branch), 0);
    std::vector<std::string> got = names(s, get(s, branch).children.at(0));
    CHILD_CHECK(got == (std::vector<std::string>{"lost+found", "d"}));
    // The root keeps its name.
    CHILD_CHECK_EQ(names(s, t.root_zero).size(), 3u);
    CHILD_CHECK_EQ(mkbranch(o.h, t.dir, t.on_dir[0], t.dev, &branch), 0);
    got = names(s, get(s, branch).children.at(0));
    CHILD_CHECK(got == (std::vector<std::string>{"x", "comp"}));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A replicated VOB logs kind 33 below level 2, 139 from 2 to 4 and 170 from 5, naming the
// new branch and version 0.
TEST_F(ElemBranch, LogsTheMkbranchKindOfTheFeatureLevel) {
  const std::pair<vob_feature_level_t, vob_oplog_op_t> cases[] = {
      {1, 33}, {2, 139}, {4, 139}, {5, 170}};
  for (const auto &[level, kind] : cases) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&, level = level, kind = kind](Servers &s) {
      const Tree t = tree(s, level, true);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      tbs_dbid_t branch = 0;
      CHILD_CHECK_EQ(mkbranch(o.h, t.dir, t.on_dir[1], t.dev, &branch), 0);
      const auto kinds = logged_kinds(s);
      CHILD_CHECK(!kinds.empty());
      CHILD_CHECK_EQ(kinds.back(), kind);
      std::vector<char> bytes;
      {
        auto g = s.db.lock();
        bytes = s.vob->oplog.rbegin()->second.payload;
      }
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(bytes.data(), bytes.size(), &d, &held), 0);
      const vobdb::Object b = get(s, branch);
      const vobdb::Object zero = get(s, b.children.at(0));
      const auto same = [](const tbs_oid_t &a, const tbs_oid_t &c) {
        return std::memcmp(&a, &c, sizeof a) == 0;
      };
      bool named = false;
      if (kind == 170) {
        named = same(d.u.mkbranch.branch_oid, b.oid) && same(d.u.mkbranch.zero_ver_oid, zero.oid);
      } else if (kind == 139) {
        named = same(d.u.mkbranch_v6.branch_oid, b.oid) &&
                same(d.u.mkbranch_v6.zero_ver_oid, zero.oid);
      } else {
        named = same(d.u.mkbranch_v3.branch_oid, b.oid) &&
                same(d.u.mkbranch_v3.zero_ver_oid, zero.oid);
      }
      (void)oplog_decode_free(&held);
      CHILD_CHECK(named);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Replay of the three mkbranch kinds: the branch and version 0 take their oids and statuses
// from the payload, the master is the entry's replica when its mastership flag is set, the
// sprout's branch takes version 0's change time, and the entry is appended as received,
// advancing the epoch row; a kind newer than the VOB's level is refused with nothing made.
TEST_F(ElemBranch, ReplayedMkbranchKindsTakeTheirPayload) {
  struct Case {
    vob_oplog_op_t kind;
    vob_feature_level_t level;
    int mastership;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {33, 1, 0, 0, nullptr},
      {139, 2, 1, 0, nullptr},
      {139, 4, 0, 0, nullptr},
      {170, 5, 1, 0, nullptr},
      {139, 1, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v4 mkbranch\" not valid while VOB feature level is less than 2.\n"},
      {170, 4, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v6 mkbranch\" not valid while VOB feature level is less than 5.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " at " << c.level);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, c.level, true);
      db_dbid_t local = 0, b = 0;
      tbs_oid_t b_oid{};
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        local = *s.vob->wk(21);
        b = f.replica("B");
        f.epoch(local, b, kRecorded);
        b_oid = s.vob->find(b)->oid;
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const tbs_oid_t branch_oid = vobtest::oid(7001), zero_oid = vobtest::oid(7002);
      vob_oplog_data_t p{};
      p.op = c.kind;
      const auto fill = [&](auto &m) {
        m.elem_oid = oid_of(s.db, s.vob, t.dir);
        m.branch_oid = branch_oid;
        m.brtype_oid = oid_of(s.db, s.vob, t.dev);
        m.from_ver_oid = oid_of(s.db, s.vob, t.on_dir[1]);
        m.zero_ver_oid = zero_oid;
        m.zero_ver_fstat.mode = 0741;
        m.zero_ver_fstat.ctime = {1650000000, 0};
        m.zero_ver_fstat.mtime = {1650000000, 0};
      };
      if (c.kind == 33) fill(p.u.mkbranch_v3);
      if (c.kind == 139) {
        fill(p.u.mkbranch_v6);
        p.u.mkbranch_v6.mkelem_master = c.mastership;
      }
      if (c.kind == 170) {
        fill(p.u.mkbranch);
        p.u.mkbranch.mkelem_master = c.mastership;
      }
      objtest::Entry e = objtest::entry_of(c.kind, p, b_oid, kRecorded + 1);
      acctest::Capture printed;
      const size_t before = objects(s);
      CHILD_CHECK_EQ(map_set_replay(o.h, 1, &b_oid), 0);
      tbs_dbid_t branch = 7;
      const tbs_status_t st = elem_create_branch(o.h, 0, 0, 0, nullptr, &e.ent, 1, 0, nullptr,
                                                 0, 0, &branch);
      CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(branch, 0u);
        CHILD_CHECK_EQ(objects(s), before);
        CHILD_CHECK(printed.take().find(c.message) != std::string::npos);
        return 0;
      }
      const vobdb::Object nb = get(s, branch);
      CHILD_CHECK(tbs_oid_eq(&nb.oid, &branch_oid));
      CHILD_CHECK_EQ(nb.parent, t.on_dir[1]);
      CHILD_CHECK_EQ(nb.master, c.mastership != 0 ? b : 0u);
      CHILD_CHECK_EQ(nb.children.size(), 1u);
      const vobdb::Object zero = get(s, nb.children.at(0));
      CHILD_CHECK(tbs_oid_eq(&zero.oid, &zero_oid));
      CHILD_CHECK_EQ(zero.fstat.mode & 07777, 0741u);
      CHILD_CHECK(names(s, zero.dbid) == std::vector<std::string>{"x"});
      CHILD_CHECK_EQ(get(s, t.dir_main).fstat.ctime.tv_sec, 1650000000);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      if (!s.vob->oplog.empty()) {
        const vobdb::OplogEntry &got = s.vob->oplog.begin()->second;
        CHILD_CHECK_EQ(got.replica, b);
        CHILD_CHECK_EQ(got.id, kRecorded + 1);
        CHILD_CHECK(got.payload == e.bytes);
      }
      CHILD_CHECK_EQ(s.vob->epoch_rows[local][b], kRecorded + 1);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A relocation entry (id 0) of a file element's branch stores no data: no type manager runs
// and version 0 shares its data predecessor's container; the entry is appended and numbered
// by the database, the epoch row left as it was.
TEST_F(ElemBranch, ARelocationEntryMakesNoContainerAndSharesTheSprouts) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 8, true);
    db_dbid_t file = 0, sprout = 0, local = 0, b = 0, container = 0;
    tbs_oid_t b_oid{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("f.c", 2);
      file = e.element;
      sprout = e.versions[1];
      container = s.vob->containers.empty() ? 1 : s.vob->containers.rbegin()->first + 1;
      s.vob->containers[container] = "f.c.ctr";
      for (db_dbid_t v : e.versions) s.vob->ver_containers[v] = container;
      local = *s.vob->wk(21);
      b = f.replica("B");
      f.epoch(local, b, kRecorded);
      b_oid = s.vob->find(b)->oid;
    }
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    vob_oplog_data_t p{};
    p.op = 170;
    p.u.mkbranch.elem_oid = oid_of(s.db, s.vob, file);
    p.u.mkbranch.branch_oid = vobtest::oid(7201);
    p.u.mkbranch.brtype_oid = oid_of(s.db, s.vob, t.dev);
    p.u.mkbranch.from_ver_oid = oid_of(s.db, s.vob, sprout);
    p.u.mkbranch.zero_ver_oid = vobtest::oid(7202);
    objtest::Entry e = objtest::entry_of(170, p, b_oid, 0);
    CHILD_CHECK_EQ(map_set_replay(o.h, 1, &b_oid), 0);
    tbs_dbid_t branch = 0;
    CHILD_CHECK_EQ(elem_create_branch(o.h, 0, 0, 0, nullptr, &e.ent, 1, 0, nullptr, 0, 0,
                                      &branch),
                   0);
    CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
    const vobdb::Object nb = get(s, branch);
    CHILD_CHECK_EQ(nb.children.size(), 1u);
    auto g = s.db.lock();
    const size_t containers = s.vob->containers.size();
    CHILD_CHECK_EQ(containers, 1u);
    if (!nb.children.empty()) CHILD_CHECK_EQ(s.vob->ver_containers[nb.children[0]], container);
    CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
    if (!s.vob->oplog.empty()) {
      CHILD_CHECK_EQ(s.vob->oplog.begin()->second.replica, b);
      CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
    }
    CHILD_CHECK_EQ(s.vob->epoch_rows[local][b], kRecorded);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A derived object checked in as a version lends version 0 its identity: version 0 becomes a
// derived-object version bound to the sprout's configuration record with the sprout's names.
// In replay a version 0 already listed by another record keeps that binding and the mismatch
// is warned; one listed nowhere is bound as locally.
TEST_F(ElemBranch, DerivedObjectSproutBindsVersionZeroToItsRecord) {
  struct Case {
    const char *what;
    bool replay, listed_elsewhere;
  };
  const Case cases[] = {{"local", false, false},
                        {"replayed, unknown", true, false},
                        {"replayed, bound elsewhere", true, true}};
  constexpr db_dbid_t kRecord = 900, kOther = 901;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, 8, c.replay);
      const tbs_oid_t zero_oid = vobtest::oid(7102);
      db_dbid_t file = 0, sprout = 0, local = 0, b = 0;
      tbs_oid_t b_oid{};
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const auto e = f.element("a.o", 2);
        file = e.element;
        sprout = e.versions[1];
        s.vob->modify(sprout, [](vobdb::Object &o) { o.mtype = kMtypeDoVersion; }, true);
        s.vob->do_records[sprout].record = kRecord;
        s.vob->do_records[sprout].names = {{t.dir, "a.o"}};
        s.vob->cr_records[kRecord] = vobdb::Vob::CrRecord(0, {sprout});
        s.vob->cr_records[kOther] = vobdb::Vob::CrRecord(0, {});
        if (c.listed_elsewhere) s.vob->cr_records[kOther].oids = {zero_oid};
        if (c.replay) {
          local = *s.vob->wk(21);
          b = f.replica("B");
          f.epoch(local, b, kRecorded);
          b_oid = s.vob->find(b)->oid;
        }
      }
      master_all(s.db, s.vob);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      acctest::Capture printed;
      tbs_dbid_t branch = 0;
      if (c.replay) {
        vob_oplog_data_t p{};
        p.op = 170;
        p.u.mkbranch.elem_oid = oid_of(s.db, s.vob, file);
        p.u.mkbranch.branch_oid = vobtest::oid(7101);
        p.u.mkbranch.brtype_oid = oid_of(s.db, s.vob, t.dev);
        p.u.mkbranch.from_ver_oid = oid_of(s.db, s.vob, sprout);
        p.u.mkbranch.zero_ver_oid = zero_oid;
        objtest::Entry e = objtest::entry_of(170, p, b_oid, kRecorded + 1);
        CHILD_CHECK_EQ(map_set_replay(o.h, 1, &b_oid), 0);
        CHILD_CHECK_EQ(elem_create_branch(o.h, 0, 0, 0, nullptr, &e.ent, 1, 0, nullptr, 0, 0,
                                          &branch),
                       0);
        CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
      } else {
        CHILD_CHECK_EQ(mkbranch(o.h, file, sprout, t.dev, &branch), 0);
      }
      const vobdb::Object nb = get(s, branch);
      CHILD_CHECK_EQ(nb.children.size(), 1u);
      const db_dbid_t zero = nb.children.empty() ? 0 : nb.children[0];
      CHILD_CHECK_EQ(get(s, zero).mtype, kMtypeDoVersion);
      const std::string out = printed.take();
      const std::string warning = "Configuration record dbid mismatch on replay of mkbranch: " +
                                  std::to_string(kOther) + ", " + std::to_string(kRecord);
      auto g = s.db.lock();
      const auto &dos = s.vob->cr_records[kRecord].dos;
      const bool bound = std::find(dos.begin(), dos.end(), zero) != dos.end();
      CHILD_CHECK_EQ(bound, !c.listed_elsewhere);
      CHILD_CHECK_EQ(out.find(warning) != std::string::npos, c.listed_elsewhere);
      const vobdb::Vob::DoRecord &rec = s.vob->do_records[zero];
      CHILD_CHECK_EQ(rec.record, kRecord);
      CHILD_CHECK(rec.names.size() == 1 && rec.names[0].first == t.dir &&
                  rec.names[0].second == "a.o");
      CHILD_CHECK(!rec.has_data);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A file element made by its manager's create_element, with the branch type "dev".
class ElemBranchFile : public tsoptest::TsopTest {
 protected:
  void SetUp() override {
    TsopTest::SetUp();
    install("tm", "create_element");
    install("tm", "create_branch");
    script("create_element", "write 5 first\nexit 103\n");
  }
  struct File {
    db_dbid_t element = 0, main = 0, zero = 0, dev = 0;
  };
  static File file(tsoptest::Env &e) {
    File out;
    db_dbid_t type = 0;
    {
      auto g = e.s->db.lock();
      vobdb::Fixture f(*e.s->vob);
      const db_dbid_t main = f.type(vobdb::kMtypeBranchType, "main");
      out.dev = f.type(vobdb::kMtypeBranchType, "dev");
      const db_dbid_t local = f.replica("L", 0, true);
      vobdb::Object o;
      o.mtype = 13;
      o.name = "text_file";
      o.type_word = 5;
      o.manager = "tm";
      e.s->vob->create(o, &type, true);
      e.s->vob->start_trans(2, 1);
      for (const auto &[wk, id] :
           {std::pair{3u, main}, std::pair{14u, e.pool}, std::pair{21u, local}})
        e.s->vob->set_wk(wk, id);
      e.s->vob->end_trans();
    }
    if (credutl_get_sid_credentials(&e.v->owner_sids) != 0) return out;
    objtest::Record rec;
    if (elem_create_cat(e.v, 0, nullptr, type, 0, TBS_FMODE_UNKNOWN, 0, &rec.info, 0, nullptr,
                        &out.element) != 0)
      return out;
    auto g = e.s->db.lock();
    // Every object is mastered here.
    const db_dbid_t local = *e.s->vob->wk(21);
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : e.s->vob->objects())
      if (o.master == 0) ids.push_back(id);
    for (const db_dbid_t id : ids)
      e.s->vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
    out.main = e.s->vob->find(out.element)->branch;
    out.zero = e.s->vob->find(out.main)->children.at(0);
    return out;
  }
  static tbs_status_t mkbranch(tsoptest::Env &e, const File &f, tbs_dbid_t *branch,
                               int keep_time = 0) {
    objtest::Record rec("file branch");
    rec.info.time = {1700000000, 0};
    return elem_create_branch(e.v, f.element, f.zero, f.dev, &rec.info, nullptr, 1, 0, nullptr,
                              0, keep_time, branch);
  }
};

// Version 0 of a file element's branch: stored by create_branch outside any transaction into
// a container of its own, with the sprout's mode, type, link count and size and the event
// time, or the sprout's modification time when keeping the data time.
TEST_F(ElemBranchFile, VersionZeroIsStoredByTheManagerWithTheSproutsStatus) {
  // 104: the data went into a new container beside the sprout's.
  script("create_branch", "write 4 second\nexit 104\n");
  for (const int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    clear_record();
    auto r = with_pool([&](tsoptest::Env &e) -> int {
      e.vs->fresh_names(true);  // version 0's container beside the sprout's
      const File f = file(e);
      CHILD_CHECK(f.zero != 0);
      {
        auto g = e.s->db.lock();
        e.s->vob->modify(f.zero, [](vobdb::Object &o) {
          o.fstat.mode = 0640;
          o.fstat.size = 6;
          o.fstat.nlink = 1;
          o.fstat.mtime = {1600000000, 5};
        }, true);
      }
      tbs_dbid_t branch = 0;
      CHILD_CHECK_EQ(mkbranch(e, f, &branch, keep), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      const auto ran = runs();
      CHILD_CHECK(ran.size() == 2 && ran[1][0] == "create_branch");
      auto g = e.s->db.lock();
      const vobdb::Object *b = e.s->vob->find(branch);
      CHILD_CHECK(b != nullptr && b->children.size() == 1 && b->parent == f.zero);
      const vobdb::Object zero = *e.s->vob->find(b->children[0]);
      CHILD_CHECK_EQ(zero.fstat.mode & 07777, 0640u);
      CHILD_CHECK_EQ(zero.fstat.size, 6);
      CHILD_CHECK_EQ(zero.fstat.nlink, 1u);
      CHILD_CHECK_EQ(zero.fstat.mtime.tv_sec, keep != 0 ? 1600000000 : 1700000000);
      if (keep == 0) CHILD_CHECK_EQ(zero.fstat.xtime.tv_sec, 1700000000);
      const db_dbid_t mine = e.s->vob->ver_containers[zero.dbid];
      CHILD_CHECK(mine != 0 && mine != e.s->vob->ver_containers[f.zero]);
      CHILD_CHECK_EQ(e.s->vob->find(f.main)->fstat.nlink, 3u);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  }
}

// The data predecessor's container renamed by another process before every write phase: five
// attempts, each storing the data anew and removing its container again, then 1001 with no
// branch made.
TEST_F(ElemBranchFile, AContainerChangedBeforeEveryWriteEndsAfterFiveAttempts) {
  script("create_branch", "write 4 second\nexit 103\n");
  clear_record();
  auto r = with_pool([&](tsoptest::Env &e) -> int {
    e.vs->fresh_names(true);  // version 0's container beside the sprout's
    const File f = file(e);
    CHILD_CHECK(f.zero != 0);
    size_t before = 0;
    {
      auto g = e.s->db.lock();
      before = e.s->vob->objects().size();
      const db_dbid_t cont = e.s->vob->ver_containers[f.zero];
      const std::string pool_dir = e.pool_dir;
      e.s->db.before_each_write_start([cont, pool_dir](vobdb::Vob &vob) {
        std::string &name = vob.containers[cont];
        const std::string renamed = name + "x";
        const auto path = [&pool_dir](std::string n) {
          for (char &c : n)
            if (c == '\\') c = '/';
          return pool_dir + "/" + n;
        };
        std::error_code ec;
        std::filesystem::copy_file(path(name), path(renamed),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        name = renamed;
      });
    }
    const size_t removed = e.vs->removed().size();
    tbs_dbid_t branch = 7;
    CHILD_CHECK_EQ(mkbranch(e, f, &branch), TBS_ST_ERROR);
    e.s->db.before_each_write_start(nullptr);
    CHILD_CHECK_EQ(branch, 0u);
    CHILD_CHECK_EQ(runs().size(), 6u);  // create_element, then five create_branch
    CHILD_CHECK_EQ(e.vs->removed().size(), removed + 5);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    auto g = e.s->db.lock();
    CHILD_CHECK_EQ(e.s->vob->objects().size(), before);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

}  // namespace elem_branch_w_test
}  // namespace
