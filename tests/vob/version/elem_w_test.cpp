// Element writes against hostA's database stand-in: an element created without a directory
// version (its objects, mode, pools and role map; the refusals before any write), the pool
// list written whole with unchanged slots kept, and the component root directory element
// with its level gate, its reassignment refusal and its operation-log entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "obj_fixture.h"
#include "tbs/tbs_fstat.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vob/version/nsdir.h"

namespace {
namespace elem_w_test {

using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr vob_mtype_t kMtypeDirElem = 2;
constexpr vob_mtype_t kMtypeDirVersion = 3;
constexpr vob_mtype_t kMtypeBranch = 11;
constexpr vob_mtype_t kMtypePool = 12;
constexpr vob_mtype_t kMtypeEltype = 13;
constexpr vob_mtype_t kMtypeRolemap = 44;

// The VOB's predefined objects an element creation reads: branch type "main" (3), the
// default pools (14 source, 15 derived, 16 cleartext), the default role map (81) and the
// local replica (21); element types by the meta-type of their elements.
struct Vob {
  db_dbid_t main = 0, sdft = 0, ddft = 0, cdft = 0, rolemap = 0, local = 0;
  db_dbid_t dir_type = 0, tree_type = 0, file_type = 0;
};

db_dbid_t eltype(Servers &s, const std::string &name, int32_t elem_mtype,
                 const std::string &mgr = "") {
  auto g = s.db.lock();
  vobdb::Object o;
  o.mtype = kMtypeEltype;
  o.name = name;
  o.type_word = elem_mtype;
  o.manager = mgr;
  db_dbid_t id = 0;
  s.vob->create(o, &id, true);
  return id;
}

class ElemWrite : public objtest::ObjTest {
 protected:
  static Vob predefined(Servers &s) {
    Vob v;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      v.main = f.type(vobdb::kMtypeBranchType, "main");
      v.local = f.replica("L", 0, true);
    }
    v.sdft = seed(s, kMtypePool, "sdft");
    v.ddft = seed(s, kMtypePool, "ddft");
    v.cdft = seed(s, kMtypePool, "cdft");
    v.rolemap = seed(s, kMtypeRolemap, "default");
    for (const auto &[wk, id] : {std::pair{3u, v.main}, std::pair{14u, v.sdft},
                                 std::pair{15u, v.ddft}, std::pair{16u, v.cdft},
                                 std::pair{81u, v.rolemap}, std::pair{21u, v.local}})
      set_wk(s, wk, id);
    v.dir_type = eltype(s, "directory", kMtypeDirElem);
    v.tree_type = eltype(s, "tree", 4);
    v.file_type = eltype(s, "text_file", 5);
    return v;
  }
  static vobdb::Object object(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static size_t object_count(Servers &s) {
    auto g = s.db.lock();
    return s.vob->objects().size();
  }
  // A file element "foo.c" with the pool list `pools`.
  static db_dbid_t element_with(Servers &s, const std::vector<db_dbid_t> &pools) {
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const db_dbid_t e = f.element("foo.c", 1).element;
    s.vob->modify(e, [&](vobdb::Object &o) { o.pools = pools; }, true);
    return e;
  }
};

TEST_F(ElemWrite, DirectoryWithoutParentTakesTheDefaultsAndMakesItsThreeObjects) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 2);
    const Vob v = predefined(s);
    // The fresh file statuses take their times from the VOB server's clock.
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();  // the owner's identities reach the database in its form
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("new dir");
    rec.info.time = {1700000000, 0};
    tbs_dbid_t element = 77;
    const tbs_status_t st = elem_create_cat(h, 0, nullptr, v.dir_type, 0, TBS_FMODE_UNKNOWN, 0,
                                            &rec.info, 0, nullptr, &element);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(element != 0 && element != 77);
    const vobdb::Object e = object(s, element);
    CHILD_CHECK_EQ(e.mtype, kMtypeDirElem);
    CHILD_CHECK_EQ(e.type, v.dir_type);
    CHILD_CHECK_EQ(e.master, v.local);
    CHILD_CHECK_EQ(e.fstat.nlink, 2u);
    CHILD_CHECK_EQ(e.fstat.mode & 07777, tbs_umask_fmode(0777) & 07777);
    // Pool slots: none, source, derived, cleartext.
    CHILD_CHECK(e.pools == (std::vector<db_dbid_t>{0, v.sdft, v.ddft, v.cdft}));
    const db_dbid_t main = e.branch;
    const vobdb::Object b = object(s, main);
    CHILD_CHECK_EQ(b.mtype, kMtypeBranch);
    CHILD_CHECK_EQ(b.type, v.main);
    CHILD_CHECK_EQ(b.master, 0u);
    CHILD_CHECK_EQ(b.children.size(), 1u);
    const vobdb::Object zero = object(s, b.children[0]);
    CHILD_CHECK_EQ(zero.mtype, kMtypeDirVersion);
    // Element, main branch and version 0 have object ids in that order of creation.
    CHILD_CHECK(element < main && main < zero.dbid);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(ElemWrite, CreationRefusalsWriteNothing) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    int type;  // 0 directory, 1 tree, 2 file without manager, 3 binary delta (wk 51)
    int mastership;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"tree elements", 2, 1, 0, TBS_ST_ERROR, "Not yet implemented.\n"},
      {"no manager", 2, 2, 0, TBS_ST_ERROR, "No type manager for type \"text_file\".\n"},
      {"mastership below 1", 0, 0, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"create element with mastership\" not valid while VOB feature level is less "
       "than 1.\n"},
      {"binary delta below 1", 0, 3, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"create binary delta element\" not valid while VOB feature level is less "
       "than 1.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level);
      const Vob v = predefined(s);
      db_dbid_t type = c.type == 0 ? v.dir_type : c.type == 1 ? v.tree_type : v.file_type;
      if (c.type == 3) {
        type = eltype(s, "binary_delta_file", kMtypeDirElem);
        set_wk(s, 51, type);
      }
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      const size_t before = object_count(s);
      objtest::Record rec;
      tbs_dbid_t element = 77;
      CHILD_CHECK_EQ(elem_create_cat(h, 0, nullptr, type, 0, TBS_FMODE_UNKNOWN, 0, &rec.info,
                                     c.mastership, nullptr, &element),
                     c.status);
      CHILD_CHECK_EQ(element, 0u);
      CHILD_CHECK_EQ(object_count(s), before);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(ElemWrite, SetPoolsKeepsNullSlotsAndReplacesGivenOnes) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t p1 = seed(s, kMtypePool, "p1"), p2 = seed(s, kMtypePool, "p2");
    const db_dbid_t p3 = seed(s, kMtypePool, "p3");
    const db_dbid_t e = element_with(s, {0, p1});
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    // All null rewrites the list with its four slots as they were.
    CHILD_CHECK_EQ(elem_set_pools(h, e, 0, 0, 0), 0);
    CHILD_CHECK(object(s, e).pools == (std::vector<db_dbid_t>{0, p1, 0, 0}));
    // Source replaced (the pool-change check passes for the owner), cleartext and derived set.
    CHILD_CHECK_EQ(elem_set_pools(h, e, p2, p3, p1), 0);
    CHILD_CHECK(object(s, e).pools == (std::vector<db_dbid_t>{0, p2, p1, p3}));
    tbs_dbid_t pool = 0;
    CHILD_CHECK_EQ(elem_get_pool(h, e, 3, &pool), 0);
    CHILD_CHECK_EQ(pool, p3);
    // An element whose list holds more than four slots is refused unchanged.
    {
      auto g = s.db.lock();
      s.vob->modify(e, [&](vobdb::Object &o) { o.pools = {0, p1, p1, p1, p1}; }, true);
    }
    CHILD_CHECK_EQ(elem_set_pools(h, e, p2, 0, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(object(s, e).pools.size(), 5u);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST_F(ElemWrite, SetCrdeGatesRefusesReassignmentAndLogs) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool replicated;
    bool current;  // the element already has component root A
    int target;    // 0 none, 1 A, 2 B
    int log;
    tbs_status_t status;
    int expect;  // the component root afterwards: 0 none, 1 A, 2 B
    const char *message;
    size_t logged;
  };
  const Case cases[] = {
      {"below level 3", 2, false, false, 1, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW, 0,
       "Operation \"elem_set_crde\" not valid while VOB feature level is less than 3.\n", 0},
      {"first setting", 3, false, false, 1, 1, 0, 1, nullptr, 0},
      {"the same again", 3, false, true, 1, 1, 0, 1, nullptr, 0},
      {"null keeps none", 3, false, true, 0, 1, 0, 0, nullptr, 0},
      {"another one", 3, false, true, 2, 1, TBS_ST_ERROR, 1,
       "Can't reassign element to a different component.\n", 0},
      {"replicated logs 165", 8, true, false, 2, 1, 0, 2, nullptr, 1},
      {"replicated without the log flag", 8, true, false, 2, 0, 0, 2, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level, c.replicated ? kReplicated : 0);
      db_dbid_t e = 0, a = 0, b = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c").element;
        a = f.element("compA").element;
        b = f.element("compB").element;
        if (c.current) s.vob->modify(e, [a](vobdb::Object &o) { o.crde = o.crde_confirm = a; }, true);
        const db_dbid_t local = f.replica("L", 0, true);
        (void)local;
      }
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t target = c.target == 0 ? 0 : c.target == 1 ? a : b;
      CHILD_CHECK_EQ(elem_set_crde(h, e, target, c.log, nullptr), c.status);
      const db_dbid_t want = c.expect == 0 ? 0 : c.expect == 1 ? a : b;
      CHILD_CHECK_EQ(object(s, e).crde, want);
      const auto kinds = logged_kinds(s);
      CHILD_CHECK_EQ(kinds.size(), c.logged);
      if (c.logged != 0) CHILD_CHECK_EQ(kinds[0], 165);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

}  // namespace elem_w_test
}  // namespace

namespace {
namespace elem_w_test {

TEST_F(ElemWrite, ReplicatedCreationLogsTheFormOfTheLevel) {
  struct Case {
    vob_feature_level_t level;
    tbs_fmode_t mode;
    vob_oplog_op_t kind;
    tbs_fmode_t stored;
  };
  // A caller's mode loses its write bits; each level writes its own mkelem form.
  const Case cases[] = {{0, 0777, 31, 0555}, {1, 0755, 76, 0555}, {2, 0700, 148, 0500},
                        {7, 0777, 148, 0555}, {8, 0777, 214, 0555}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level, kReplicated);
      const Vob v = predefined(s);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record rec;
      tbs_dbid_t element = 0;
      CHILD_CHECK_EQ(elem_create_cat(h, 0, nullptr, v.dir_type, 0, c.mode, 0, &rec.info, 0,
                                     nullptr, &element),
                     0);
      CHILD_CHECK_EQ(object(s, element).fstat.mode & 07777, c.stored);
      const auto kinds = logged_kinds(s);
      CHILD_CHECK_EQ(kinds.size(), 1u);
      CHILD_CHECK_EQ(kinds[0], c.kind);
      // The log flag 0 of a larger operation writes no entry.
      CHILD_CHECK_EQ(elem_create_cat_loggable(h, 0, nullptr, v.dir_type, 0, c.mode, 0, 0,
                                              &rec.info, 0, nullptr, 0, &element),
                     0);
      CHILD_CHECK_EQ(logged_kinds(s).size(), 1u);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  }
}

}  // namespace elem_w_test
}  // namespace

namespace {
namespace elem_w_test {

tbs_oid_t filled(unsigned char byte) {
  tbs_oid_t oid{};
  std::memset(&oid, byte, sizeof oid);
  return oid;
}

TEST_F(ElemWrite, ReplayedCreationByKindAndRelocation) {
  struct Case {
    const char *what;
    vob_oplog_op_t kind;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      // An entry without an id relocates: no type manager, a placeholder container, and the
      // entry is logged anew in the level's form.
      {"relocated v4 entry", 148, 0, nullptr},
      {"V5 entry below level 8", 214, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"V5 mkelem\" not valid while VOB feature level is less than 8.\n"},
      {"another kind", 42, TBS_ST_ERROR, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 2, kReplicated);
      const Vob v = predefined(s);
      tbs_oid_t oid_b{};
      {
        auto g = s.db.lock();
        oid_b = s.vob->find(vobdb::Fixture(*s.vob).replica("B"))->oid;
      }
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t d{};
      d.op = c.kind;
      auto &p = d.u.mkelem_v4;  // 214 shares the fields it reads first
      if (c.kind == 214) {
        d.u.mkelem.elem_oid = filled(0x11);
        d.u.mkelem.eltype_oid = object(s, v.file_type).oid;
        d.u.mkelem.main_branch_oid = filled(0x22);
        d.u.mkelem.main_zero_ver_oid = filled(0x33);
      } else {
        p.elem_oid = filled(0x11);
        p.eltype_oid = object(s, v.file_type).oid;
        p.main_branch_oid = filled(0x22);
        p.main_zero_ver_oid = filled(0x33);
        p.elem_fstat.mode = 0444;
        p.elem_fstat.nlink = 1;
      }
      objtest::Entry e = objtest::entry_of(c.kind, d, oid_b, 0);
      const size_t before = object_count(s);
      tbs_dbid_t element = 77;
      CHILD_CHECK_EQ(elem_create_cat(h, 0, nullptr, 0, 0, 0, 0, nullptr, 0, &e.ent, &element),
                     c.status);
      if (c.status != 0) {
        CHILD_CHECK_EQ(element, 0u);
        CHILD_CHECK_EQ(object_count(s), before);
        return 0;
      }
      const vobdb::Object el = object(s, element);
      CHILD_CHECK(std::memcmp(&el.oid, &p.elem_oid, sizeof el.oid) == 0);
      const vobdb::Object b = object(s, el.branch);
      CHILD_CHECK(std::memcmp(&b.oid, &p.main_branch_oid, sizeof b.oid) == 0);
      CHILD_CHECK_EQ(b.children.size(), 1u);
      {
        auto g = s.db.lock();
        const auto held = s.vob->ver_containers.find(b.children[0]);
        CHILD_CHECK(held != s.vob->ver_containers.end());
        CHILD_CHECK_EQ(s.vob->containers[held->second],
                       std::string("..bogus-temporary-relocate-container.."));
      }
      const auto kinds = logged_kinds(s);
      CHILD_CHECK_EQ(kinds.size(), 1u);
      CHILD_CHECK_EQ(kinds[0], 148);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

}  // namespace elem_w_test
}  // namespace

namespace {
namespace elem_w_test {

// A level-8 entry replayed into a replica that does not preserve identities: the VOB owner
// owns the element, in the parent directory element's group and under the parent's role map;
// an entry whose role map differed from its parent's records the warning as an event (kind
// 7, op 30).  The name is cataloged through the directory's own replay.
TEST_F(ElemWrite, ReplayAtLevelEightTakesTheParentsGroupAndRoleMap) {
  struct Case {
    const char *what;
    bool same_rolemap;  // the entry's role map was its parent's
  };
  for (const Case &c : {Case{"role maps differed", false}, Case{"same role map", true}}) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, kReplicated);
      const Vob v = predefined(s);
      const db_dbid_t entry_map = seed(s, kMtypeRolemap, "theirs");
      const db_dbid_t parent_map = seed(s, kMtypeRolemap, "parents");
      db_dbid_t b = 0, dir_elem = 0, dir = 0;
      tbs_oid_t oid_b{};
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const auto root = f.vob_root(1);
        dir_elem = root.root.element;
        dir = root.root.versions[0];
        s.vob->acl.associations[dir_elem] = parent_map;
        s.vob->modify(dir_elem, [&](vobdb::Object &o) {
          credutl_str_to_sid("UNIX:UID-5000", &o.fstat.usid);
          credutl_str_to_sid("UNIX:GID-6001", &o.fstat.gsid);
        }, true);
        f.evil_twin(0);
        b = f.replica("B");
        f.epoch(v.local, b, 5);
        oid_b = s.vob->find(b)->oid;
      }
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_knowing_people();  // GID-6001 is vobadm's group "adm"
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);  // the caller owns the VOB (5000/6000 in the database's form)
      CHILD_CHECK(h != nullptr);
      // The parent's group is one the VOB takes.
      h->owner_sids.groups[h->owner_sids.ngroups++] = local(kVobAdm, "adm").gsid;
      vob_oplog_data_t d{};
      d.op = 214;
      auto &p = d.u.mkelem;
      p.elem_oid = filled(0x41);
      p.eltype_oid = object(s, v.dir_type).oid;
      p.main_branch_oid = filled(0x42);
      p.main_zero_ver_oid = filled(0x43);
      p.nsdir_ver_oid = object(s, dir).oid;
      p.name_p = const_cast<char *>("sub");
      p.nsdir_ver_fstat_mtime = {1700000000, 0};
      p.elem_fstat.mode = 0755;
      p.elem_fstat.nlink = 2;
      credutl_str_to_sid("UNIX:UID-5002", &p.elem_fstat.usid);
      credutl_str_to_sid("UNIX:GID-6002", &p.elem_fstat.gsid);
      p.rolemap_oid = object(s, entry_map).oid;
      p.nsdir_rolemap_oid = object(s, c.same_rolemap ? entry_map : parent_map).oid;
      objtest::Entry e = objtest::entry_of(214, d, oid_b, 6);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &oid_b), 0);
      tbs_dbid_t element = 0;
      CHILD_CHECK_EQ(elem_create_cat(h, 0, nullptr, 0, 0, 0, 0, nullptr, 0, &e.ent, &element), 0);
      CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
      const vobdb::Object el = object(s, element);
      CHILD_CHECK(owned_by(el, 5000, 6001));
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->acl.associations[element], parent_map);
      CHILD_CHECK_EQ(vobdb::Fixture(*s.vob).lookup(dir, "sub"), element);
      const std::string warning =
          "Warning: Defaulting protection to rolemap of parent directory in importing replica "
          "\"L\".";  // the event keeps the text without its line end
      size_t warned = 0;
      for (const auto &[id, ev] : s.vob->events)
        if (ev.object == element && ev.comment.find(warning) != std::string::npos) {
          ++warned;
          CHILD_CHECK_EQ(ev.kind, 7);
          CHILD_CHECK_EQ(ev.op, 30);
        }
      CHILD_CHECK_EQ(warned, (c.same_rolemap ? 0u : 1u));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  }
}

TEST_F(ElemWrite, InADirectoryTheNameIsCatalogedWithTheParentsPools) {
  struct Case {
    const char *what;
    const char *name;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"a new name", "sub", 0, nullptr},
      // The catalog's refusal comes after the objects were made: the transaction leaves none.
      {"a name present", "lost+found", TBS_ST_ERROR, "Entry named \"lost+found\" already exists.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 2);
      const Vob v = predefined(s);
      const db_dbid_t p1 = seed(s, kMtypePool, "p1"), p2 = seed(s, kMtypePool, "p2");
      const db_dbid_t p3 = seed(s, kMtypePool, "p3");
      db_dbid_t dir = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const auto root = f.vob_root(1);
        dir = root.root.versions[0];
        s.vob->modify(root.root.element, [&](vobdb::Object &o) { o.pools = {0, p1, p2, p3}; },
                      true);
      }
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      const size_t before = object_count(s);
      objtest::Record rec;
      tbs_dbid_t element = 77;
      CHILD_CHECK_EQ(elem_create_cat(h, dir, c.name, v.dir_type, 0, TBS_FMODE_UNKNOWN, 0,
                                     &rec.info, 0, nullptr, &element),
                     c.status);
      if (c.status != 0) {
        CHILD_CHECK_EQ(element, 0u);
        CHILD_CHECK_EQ(object_count(s), before);
        return 0;
      }
      CHILD_CHECK(element != 0);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(vobdb::Fixture(*s.vob).lookup(dir, c.name), element);
      }
      // A directory takes all three of its parent's pools.
      CHILD_CHECK(object(s, element).pools == (std::vector<db_dbid_t>{0, p1, p2, p3}));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

}  // namespace elem_w_test
}  // namespace

namespace {
namespace elem_w_test {

// A file element's data come from the type manager's create_element run.
class ElemWriteFile : public tsoptest::TsopTest {
 protected:
  void SetUp() override {
    TsopTest::SetUp();
    install("tm", "create_element");
  }
  // The element type "text_file" of manager "tm", branch type "main", the local replica and
  // the default pools (the pool stand-in's as source, "cdft" as cleartext).
  struct FileVob {
    db_dbid_t type = 0, cdft = 0;
  };
  static FileVob file_vob(tsoptest::Env &e) {
    FileVob out;
    auto g = e.s->db.lock();
    vobdb::Fixture f(*e.s->vob);
    const db_dbid_t main = f.type(vobdb::kMtypeBranchType, "main");
    const db_dbid_t local = f.replica("L", 0, true);
    vobdb::Object o;
    o.mtype = kMtypeEltype;
    o.name = "text_file";
    o.type_word = 5;
    o.manager = "tm";
    e.s->vob->create(o, &out.type, true);
    vobdb::Object c;
    c.mtype = kMtypePool;
    c.name = "cdft";
    c.pool_kind = 3;
    e.s->vob->create(c, &out.cdft, true);
    e.s->vob->start_trans(2, 1);
    for (const auto &[wk, id] : {std::pair{3u, main}, std::pair{14u, e.pool},
                                 std::pair{16u, out.cdft}, std::pair{21u, local}})
      e.s->vob->set_wk(wk, id);
    e.s->vob->end_trans();
    return out;
  }
};

TEST_F(ElemWriteFile, FileElementStoresVersionZeroThroughItsManager) {
  script("create_element", "write 5 first\nexit 103\n");
  clear_record();
  auto r = with_pool([&](tsoptest::Env &e) -> int {
    const FileVob fv = file_vob(e);
    const db_dbid_t type = fv.type, cdft = fv.cdft;
    // The caller owns the VOB, so its group is one the VOB takes.
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.v->owner_sids), 0);
    objtest::Record rec;
    tbs_dbid_t element = 0;
    CHILD_CHECK_EQ(elem_create_cat(e.v, 0, nullptr, type, 0, TBS_FMODE_UNKNOWN, 0, &rec.info, 0,
                                   nullptr, &element),
                   0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    vobdb::Object el, zero;
    db_dbid_t container = 0;
    {
      auto g = e.s->db.lock();
      el = *e.s->vob->find(element);
      const vobdb::Object *b = e.s->vob->find(el.branch);
      CHILD_CHECK(b != nullptr && b->children.size() == 1);
      zero = *e.s->vob->find(b->children[0]);
      container = e.s->vob->ver_containers[zero.dbid];
    }
    CHILD_CHECK_EQ(el.fstat.nlink, 1u);
    CHILD_CHECK_EQ(el.fstat.mode & 07777, tbs_umask_fmode(0444) & 07777);
    CHILD_CHECK(el.pools == (std::vector<db_dbid_t>{0, e.pool, 0, cdft}));
    // One create_element run with the element's, main branch's and version 0's oids.
    const auto ran = runs();
    CHILD_CHECK_EQ(ran.size(), 1u);
    CHILD_CHECK(ran[0].size() == 6 && ran[0][0] == "create_element");
    char text[64];
    CHILD_CHECK_EQ(ran[0][2], std::string(tbs_oid_to_str(&el.oid, text)));
    CHILD_CHECK_EQ(ran[0][4], std::string(tbs_oid_to_str(&zero.oid, text)));
    CHILD_CHECK(container != 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// Where ACLs are enforced the new element's container is protected by the role map the element
// is made with (the default one here): the element is not in the VOB yet when its container
// is made permanent, so its own role map cannot be read from it.
TEST_F(ElemWriteFile, WithAclsEnforcedTheContainerTakesTheNewElementsRoleMap) {
  script("create_element", "write 5 first\nexit 103\n");
  auto r = with_pool([&](tsoptest::Env &e) -> int {
    const FileVob fv = file_vob(e);
    {
      auto g = e.s->db.lock();
      vobdb::Fixture(*e.s->vob).default_grant(0xffff, {1, 2, 5});
      e.s->vob->acl_enforcement = 2;
    }
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.v->owner_sids), 0);
    objtest::Record rec;
    tbs_dbid_t element = 0;
    CHILD_CHECK_EQ(elem_create_cat(e.v, 0, nullptr, fv.type, 0, TBS_FMODE_UNKNOWN, 0, &rec.info, 0,
                                   nullptr, &element),
                   0);
    CHILD_CHECK(element != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    {
      auto g = e.s->db.lock();
      const vobdb::Object *el = e.s->vob->find(element);
      CHILD_CHECK(el != nullptr);
      const vobdb::Object *b = el != nullptr ? e.s->vob->find(el->branch) : nullptr;
      CHILD_CHECK(b != nullptr && b->children.size() == 1);
      if (b != nullptr && !b->children.empty())
        CHILD_CHECK(e.s->vob->ver_containers[b->children[0]] != 0);
    }
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_EQ(r.err.find("Unable to retrieve effective ACL"), std::string::npos) << r.err;
}

// Mode 0400 asked for by a caller who neither owns the VOB nor is privileged: group read is
// added with a warning, so that the owner can read the data containers; the owner keeps
// 0400, and a mode with group read needs nothing.
TEST_F(ElemWriteFile, GroupReadIsAddedForACallerWhoIsNotTheOwner) {
  struct Case {
    const char *what;
    bool owner;
    tbs_fmode_t mode, stored;
    bool warned;
  };
  const Case cases[] = {{"not the owner", false, 0400, 0440, true},
                        {"not the owner, group read asked", false, 0440, 0440, false},
                        {"the owner", true, 0400, 0400, false}};
  script("create_element", "write 5 first\nexit 103\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_record();
    auto r = with_pool([&](tsoptest::Env &e) -> int {
      const FileVob fv = file_vob(e);
      // The VOB's group is the caller's; its owner the caller or somebody else.
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.v->owner_sids), 0);
      if (!c.owner) credutl_str_to_sid("UNIX:UID-5301", &e.v->owner_sids.usid);
      objtest::Record rec;
      tbs_dbid_t element = 0;
      CHILD_CHECK_EQ(elem_create_cat(e.v, 0, nullptr, fv.type, 0, c.mode, 0, &rec.info, 0,
                                     nullptr, &element),
                     0);
      auto g = e.s->db.lock();
      const vobdb::Object *el = e.s->vob->find(element);
      CHILD_CHECK(el != nullptr);
      CHILD_CHECK_EQ(el->fstat.mode & 07777, c.stored);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_EQ(r.err.find("Adding group read rights so element owner will have read access to "
                         "data containers.\n") != std::string::npos,
              c.warned)
        << r.err;
  }
}

// The catalog refuses the name after the manager stored version 0's data: the container is
// removed from the source pool and the transaction leaves no object.
TEST_F(ElemWriteFile, ACatalogRefusalAfterTheStoreRemovesTheContainer) {
  script("create_element", "write 5 first\nexit 103\n");
  clear_record();
  auto r = with_pool([&](tsoptest::Env &e) -> int {
    const FileVob fv = file_vob(e);
    db_dbid_t dir = 0;
    size_t before = 0;
    {
      auto g = e.s->db.lock();
      vobdb::Fixture f(*e.s->vob);
      const auto root = f.vob_root(1);
      dir = root.root.versions[0];
      // A new element takes its parent's pools.
      const db_dbid_t spool = e.pool, cpool = fv.cdft;
      e.s->vob->modify(root.root.element, [&](vobdb::Object &o) {
        o.pools = {0, spool, 0, cpool};
      }, true);
      f.evil_twin(0);  // read by the catalog from level 7
      before = e.s->vob->objects().size();
    }
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.v->owner_sids), 0);
    objtest::Record rec;
    tbs_dbid_t element = 77;
    CHILD_CHECK_EQ(elem_create_cat(e.v, dir, "lost+found", fv.type, 0, TBS_FMODE_UNKNOWN, 0,
                                   &rec.info, 0, nullptr, &element),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(element, 0u);
    CHILD_CHECK_EQ(runs().size(), 1u);  // the data were stored
    const auto removed = e.vs->removed();
    CHILD_CHECK_EQ(removed.size(), 1u);
    if (removed.size() == 1) {
      CHILD_CHECK_EQ(removed[0].rfind(e.pool_rel + "\\", 0), 0u);
      CHILD_CHECK(!std::filesystem::exists(e.file(removed[0].substr(e.pool_rel.size() + 1))));
    }
    auto g = e.s->db.lock();
    CHILD_CHECK_EQ(e.s->vob->objects().size(), before);
    return 0;
  }, false, 7);  // below level 8 the group is the caller's, not the parent's
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
  EXPECT_NE(r.err.find("Entry named \"lost+found\" already exists.\n"), std::string::npos)
      << r.err;
}


// A new VOB's name space: the root directory element and lost+found cataloged in its latest
// version, both well-known, each with its own creation comment.
TEST_F(ElemWrite, DefaultNameSpaceOfANewVob) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 2);
    const Vob v = predefined(s);
    set_wk(s, 5, v.dir_type);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    CHILD_CHECK_EQ(nsdir_define_default(h, -1, 2, &rec.info), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    db_dbid_t root = 0, lost_found = 0, latest = 0;
    std::vector<std::pair<db_dbid_t, std::string>> comments;
    {
      auto g = s.db.lock();
      if (const db_dbid_t *w = s.vob->wk(2)) root = *w;
      if (const db_dbid_t *w = s.vob->wk(17)) lost_found = *w;
      vobdb::Fixture f(*s.vob);
      for (const auto &[id, o] : s.vob->objects())
        if (o.mtype == 3 && o.element == root) latest = id;
      if (latest != 0) lost_found = f.lookup(latest, "lost+found") == lost_found ? lost_found : 0;
      for (const auto &[id, e] : s.vob->events)
        if (e.object == root || e.object == lost_found) comments.emplace_back(e.object, e.comment);
    }
    CHILD_CHECK(root != 0);
    CHILD_CHECK(latest != 0);
    CHILD_CHECK(lost_found != 0);  // well-known and cataloged in the root's latest version
    CHILD_CHECK(root != lost_found);
    const auto said = [&](db_dbid_t obj, const std::string &text) {
      for (const auto &[o, c] : comments)
        if (o == obj && c == text) return true;
      return false;
    };
    CHILD_CHECK(said(root, "Predefined directory element for root of versioned object base."));
    CHILD_CHECK(said(lost_found,
                     "Predefined directory element used to hold elements with no parent "
                     "directory."));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace elem_w_test
}  // namespace
