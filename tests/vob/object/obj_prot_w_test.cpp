// Protection through the real client against hostA's database and vob server stand-ins: the
// mode rules on derived objects, directory elements and symbolic links, the kinds and feature
// levels refused, a derived object's container reprotected after the commit, the logging by
// the local replica's preservation mode and its replay, the history comment, the mastership
// checks of label types, the refusals and a fault inside, and container reprotection from a
// snapshot with and without the caller's batch.
#include "vob/object/obj_prot_w.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_marks.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool.h"

namespace {
namespace obj_prot_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::mark_case;
using objtest::printed_case;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr vob_mtype_t kDirElem = 2;
constexpr vob_mtype_t kFileElem = 5;
constexpr vob_mtype_t kSlink = 7;
constexpr vob_mtype_t kVersion = 8;
constexpr vob_mtype_t kDo = 9;
constexpr vob_mtype_t kBranch = 11;
constexpr vob_mtype_t kPool = 12;
constexpr vob_mtype_t kEltype = 13;
constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kReplica = 24;
constexpr uint32_t kIdentitiesPreserved = 0x100;
constexpr uint32_t kPermissionsPreserved = 0x10000;
constexpr uint32_t kFlagModMaster = 0x2000000;
constexpr db_dbid_t kContainer = 9000;
constexpr const char kContainerName[] = "do\\c1";

using objtest::Record;

credutl_sid_t sid(const char *text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text, &s);
  return s;
}

// hostA's VOB with its local replica, a source pool and its directory, the vob server and the
// mapper; the handle owned by the caller.
struct Env {
  Servers *s = nullptr;
  std::unique_ptr<testbed::VobServer> vs;
  std::unique_ptr<testbed::Credmap> mapper;
  vobh_t h = nullptr;
  db_dbid_t local = 0, pool = 0;
  std::string pool_dir;  // the pool's directory on Linux
  credutl_sid_credentials_t me{};
};

struct VobSetup {
  vob_feature_level_t level = 8;
  bool replicated = false;
  uint32_t replica_flags = 0;  // preservation: 0x100 all, 0x10000 permissions, 0 none
};

class ProtWrites : public objtest::ObjTest {
 protected:
  // The accounts exist before any process of the test looks a name up.
  void SetUp() override {
    objtest::ObjTest::SetUp();
    (void)people();
  }
  bool setup(Servers &s, const VobSetup &k, Env &e) {
    e.s = &s;
    level_vob(s, k.level, k.replicated ? kReplicated : 0);
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 1;
      vobdb::Fixture fx(*s.vob);
      e.local = fx.replica("L", k.replica_flags, true);
      vobdb::Object p;
      p.mtype = kPool;
      p.name = "sdft";
      p.pool_kind = 1;
      e.pool = fx.object(p);
    }
    set_wk(s, 21, e.local);
    // The temporary directory of the client lies in the host root, so that the problem log a
    // failed reprotection writes goes with it.
    std::filesystem::create_directories(host().path() + "/drive_c/tmp");
    setenv("TMP", "C:\\tmp", 1);
    std::filesystem::remove_all(host().path() + "/vobsvr_a");
    e.vs = vob_server();
    e.mapper = mapper_knowing_people();
    if (e.vs == nullptr || e.mapper == nullptr) return false;
    if (credutl_get_sid_credentials(&e.me) != 0) return false;
    e.h = register_a(s);
    if (e.h == nullptr) return false;
    e.h->local_known = 1;
    e.h->local_answer = 1;
    e.h->owner_sids = e.me;
    char rel[1024];
    if (pool_get_pname(e.h, e.pool, 1, sizeof rel, rel) != 0) return false;
    std::string dir = e.vs->dir() + "/" + rel;
    for (char &c : dir)
      if (c == '\\') c = '/';
    e.pool_dir = dir;
    std::filesystem::create_directories(dir + "/do");
    return true;
  }

  // An object of `mtype` with `mode`, owned by the caller (or by `owner`), in the model, which
  // keeps identities in the VOB host's form; mastered by the local replica.
  static db_dbid_t object(Env &e, vob_mtype_t mtype, uint32_t mode, const char *name = "o",
                          const credutl_sid_t *owner = nullptr) {
    auto g = e.s->db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.master = e.local;
    o.fstat.type = 1;
    o.fstat.mode = mode;
    o.fstat.usid = owner != nullptr ? *owner : sid("UNIX:UID-5000");
    o.fstat.gsid = sid("UNIX:GID-6000");
    db_dbid_t id = 0;
    e.s->vob->create(o, &id, true);
    return id;
  }
  // A derived object whose data lies in the shared container "do\c1" of the pool (a real
  // file), or in a view when `shared` is false.
  static db_dbid_t derived(Env &e, uint32_t mode, const credutl_sid_t *owner = nullptr,
                           bool shared = true) {
    const db_dbid_t d = object(e, kDo, mode, "do", owner);
    std::ofstream(e.pool_dir + "/do/c1") << "data";
    auto g = e.s->db.lock();
    e.s->vob->do_records[d] = {shared, shared ? kContainer : 77, shared ? e.pool : 0, 0};
    e.s->vob->containers[kContainer] = kContainerName;
    return d;
  }
  static tbs_fstat_db_t stored(Env &e, db_dbid_t obj) {
    auto g = e.s->db.lock();
    return e.s->vob->find(obj)->fstat;
  }
  static std::vector<vobdb::Event> events_of(Env &e, db_dbid_t obj) {
    auto g = e.s->db.lock();
    return vobdb::Fixture(*e.s->vob).events_of(obj);
  }
};

// The mode rules, the kinds and the feature levels, one VOB per case.
TEST_F(ProtWrites, ModeRulesKindsAndLevels) {
  const credutl_sid_t other = sid("UNIX:UID-7777");
  const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
  struct Case {
    const char *name;
    vob_mtype_t mtype;
    vob_feature_level_t level;
    uint32_t mode;
    bool owned;          // the caller owns the object
    int32_t clear, set;  // -1 none
    const char *new_owner;
    tbs_status_t st;
    uint32_t after;      // the stored mode after (the old one on a refusal)
    const char *printed; // what the case prints ("" nothing)
  };
  const Case cases[] = {
      {"slink write bit", kSlink, 2, 0644, true, -1, 0x10, nullptr, 0, 0644, ""},
      {"do group write", kDo, 8, 0644, true, -1, 0x10, nullptr, 0, 0664, ""},
      {"do setuid not owner", kDo, 8, 0755, false, -1, 0x800, nullptr, 0, 0755, ""},
      {"do setuid no exec", kDo, 8, 0644, true, -1, 0x800, nullptr, TBS_ST_ERROR, 0644,
       "Execute permission required for set-ID on execution."},
      {"do exec cleared", kDo, 8, 04755, true, 0x40, -1, nullptr, 0, 0655,
       "Corresponding set-ID also disabled since set-ID requires execute permission."},
      {"do new owner", kDo, 8, 06755, true, -1, -1, "me", 0, 0755, ""},
      {"do owner without group read", kDo, 8, 0600, true, -1, -1, "pat", 0, 0640,
       "Adding group read rights so owner will have read access to data containers."},
      {"dir setuid", kDirElem, 8, 0755, true, -1, 0x800, nullptr, TBS_ST_ERROR, 0755,
       "Set-ID supported for files only."},
      {"version owner", kVersion, 8, 0444, true, -1, -1, "me", TBS_ST_ERROR, 0444,
       "INTERNAL ERROR"},
      {"branch owner", kBranch, 8, 0444, true, -1, -1, "me", TBS_ST_ERROR, 0444,
       "INTERNAL ERROR"},
      {"slink level 1", kSlink, 1, 0644, true, 0x4, -1, nullptr, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       0644, "Operation \"v4 protect\" not valid while VOB feature level is less than 2."},
      {"lbtype level 0", kLbtype, 0, 0444, true, -1, -1, "me", TBS_ST_FEATURE_LEVEL_TOO_LOW,
       0444, "Operation \"protect\" not valid while VOB feature level is less than 1."},
      // A file element without its main branch (damaged records): its containers cannot be
      // found, and nothing is stored.
      {"file element", kFileElem, 8, 0644, true, 0x4, -1, nullptr, TBS_ST_NOT_FOUND, 0644,
       "INTERNAL ERROR"},
  };
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      Env e;
      CHILD_CHECK(setup(s, {k.level}, e));
      const db_dbid_t obj = k.mtype == kDo ? derived(e, k.mode, k.owned ? nullptr : &other)
                                           : object(e, k.mtype, k.mode, "o",
                                                    k.owned ? nullptr : &other);
      credutl_sid_t owner = dontcare;
      if (k.new_owner != nullptr)
        owner = std::strcmp(k.new_owner, "me") == 0 ? e.me.usid : local(k.new_owner, "ops").usid;
      Record rec;
      mark_case(k.name);
      CHILD_CHECK_EQ(obj_protect(e.h, obj, nullptr, nullptr, nullptr, &owner, &dontcare, k.clear,
                                 k.set, &rec.info, 0, nullptr, 0),
                     k.st);
      mark_case("end");
      CHILD_CHECK_EQ(stored(e, obj).mode & 07777, k.after);
      // A new owner is stored as hostA's mapper knows it: the caller UID 5000, pat 5002.
      if (k.new_owner != nullptr && k.st == 0) {
        const credutl_sid_t want =
            sid(std::strcmp(k.new_owner, "me") == 0 ? "UNIX:UID-5000" : "UNIX:UID-5002");
        const tbs_fstat_db_t now = stored(e, obj);
        CHILD_CHECK(credutl_sid_eq(&now.usid, &want) != 0);
      }
      // A refusal records nothing; an applied protection its event.
      CHILD_CHECK_EQ(events_of(e, obj).size(), k.st == 0 ? 1u : 0u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    const std::string printed = printed_case(r.err, k.name);
    if (*k.printed != '\0') {
      EXPECT_THAT(printed, HasSubstr(k.printed)) << k.name;
    } else {
      EXPECT_THAT(printed, Not(HasSubstr("Error"))) << k.name << printed;
    }
  }
  EXPECT_THAT(event_log(),
              HasSubstr("Operation \"obj_protect\" not supported for object of type \"branch\""));
  EXPECT_THAT(event_log(), HasSubstr("Something not found in VOB database"));
}

// A derived object's container: none shared refuses before anything is stored; a shared one
// gets one protect request after the commit; the server's refusal is returned while the
// database keeps the new status.
TEST_F(ProtWrites, DerivedObjectContainerFollowsTheCommit) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
    Record rec;
    const db_dbid_t unshared = object(e, kDo, 0644, "u");
    mark_case("unshared");
    CHILD_CHECK_EQ(obj_protect(e.h, unshared, nullptr, nullptr, nullptr, &dontcare, &dontcare,
                               -1, 0x10, &rec.info, 0, nullptr, 0),
                   TBS_ST_ERROR);
    mark_case("end");
    CHILD_CHECK_EQ(stored(e, unshared).mode, 0644u);
    CHILD_CHECK(events_of(e, unshared).empty());

    const db_dbid_t d = derived(e, 0644);
    CHILD_CHECK_EQ(obj_protect(e.h, d, nullptr, nullptr, nullptr, &dontcare, &dontcare, -1, 0x10,
                               &rec.info, 0, nullptr, 0),
                   0);
    const auto applied = e.vs->applied();
    CHILD_CHECK_EQ(applied.size(), 1u);
    if (applied.size() == 1) {
      CHILD_CHECK(applied[0].pname.find("c1") != std::string::npos);
      CHILD_CHECK_EQ(applied[0].protection.mode, 0444u);  // the data stays read-only
    }
    CHILD_CHECK_EQ(stored(e, d).mode, 0664u);

    for (uint32_t proc : {VOBSVR_PROC_PROTECT_CONTAINER, VOBSVR_PROC_PROTECT_CONTAINER_V8})
      e.vs->set_status(proc, TBS_ST_EACCES, 0, false);
    mark_case("refused");
    CHILD_CHECK_EQ(obj_protect(e.h, d, nullptr, nullptr, nullptr, &dontcare, &dontcare, 0x10, -1,
                               &rec.info, 0, nullptr, 0),
                   TBS_ST_EACCES);
    mark_case("end");
    CHILD_CHECK_EQ(stored(e, d).mode, 0644u);
    CHILD_CHECK_EQ(events_of(e, d).size(), 2u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "unshared"),
              HasSubstr("Can't reprotect unshared derived object."));
}

// The payload of the last entry of the log.
struct LastEntry {
  vob_oplog_op_t op = -1;
  uint32_t mode = 0;
  credutl_sid_t usid{}, gsid{};
};

LastEntry last_entry(Servers &s) {
  auto g = s.db.lock();
  LastEntry out;
  if (s.vob->oplog.empty()) return out;
  const auto &e = s.vob->oplog.rbegin()->second;
  vob_oplog_data_t d{};
  vob_oplog_data_t *held = nullptr;
  if (oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held) == 0) {
    out.op = d.op;
    if (d.op == 149) {
      out.mode = uint32_t(d.u.protect.obj_fstat.mode);
      out.usid = d.u.protect.obj_fstat.usid;
      out.gsid = d.u.protect.obj_fstat.gsid;
    } else if (d.op == 54) {
      out.mode = uint32_t(d.u.protect_v3.obj_fstat.mode);
    }
  }
  (void)oplog_decode_free(&held);
  return out;
}

// What a replicated VOB logs by the local replica's preservation mode and feature level.
TEST_F(ProtWrites, LoggingFollowsThePreservationMode) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    uint32_t flags;
    bool owner_only;  // the request changes only the owner
    size_t entries;
    vob_oplog_op_t op;
    bool dontcare_ids;
    const char *traced;  // the trace at level 2 ("" none)
  };
  const Case cases[] = {
      {"all, level 1", 1, kIdentitiesPreserved, false, 1, 54, false, ""},
      {"all, level 2", 2, kIdentitiesPreserved, false, 1, 149, false, ""},
      {"permissions, mode", 4, kPermissionsPreserved, false, 1, 149, true, ""},
      {"permissions, owner only", 4, kPermissionsPreserved, true, 0, -1, false,
       "Skip logging in permissions-preserving replica because no changes to rwx permissions."},
      {"none", 4, 0, false, 0, -1, false, "Skip logging in non-preserving replica."},
  };
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      Env e;
      CHILD_CHECK(setup(s, {k.level, true, k.flags}, e));
      const db_dbid_t dir = object(e, kDirElem, 0755, "dir");
      const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
      const credutl_sid_t owner = k.owner_only ? e.me.usid : dontcare;
      Record rec;
      imsg_set_trace_subsys("vob/obj");
      imsg_set_trace_verbosity(2);
      CHILD_CHECK_EQ(obj_protect(e.h, dir, nullptr, nullptr, nullptr, &owner, &dontcare,
                                 k.owner_only ? -1 : 0x4, -1, &rec.info, 0, nullptr, 0),
                     0);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(stored(e, dir).mode, (k.owner_only ? 0755u : 0751u));
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), k.entries);
      g.unlock();
      if (k.entries == 0) return 0;
      const LastEntry l = last_entry(s);
      CHILD_CHECK_EQ(l.op, k.op);
      CHILD_CHECK_EQ(l.mode & 0777, 0751u);
      if (k.op == 149)
        CHILD_CHECK_EQ(l.usid.type == CREDUTL_SID_TYPE_DONTCARE &&
                           l.gsid.type == CREDUTL_SID_TYPE_DONTCARE,
                       k.dontcare_ids);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    const std::string out = r.out + r.err;
    if (*k.traced != '\0') {
      EXPECT_THAT(out, HasSubstr(k.traced)) << k.name;
    } else {
      EXPECT_THAT(out, Not(HasSubstr("Skip logging"))) << k.name;
    }
  }
}

// Replay of received entries (no sequence number) by kind, level and preservation mode.
TEST_F(ProtWrites, ReplayByKindAndPreservation) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    uint32_t flags;
    vob_oplog_op_t op;
    uint32_t entry_mode;
    tbs_status_t st;
    uint32_t after;
    size_t entries;  // entries stored
    const char *printed;
  };
  const Case cases[] = {
      {"149 at level 1", 1, kIdentitiesPreserved, 149, 0700, TBS_ST_FEATURE_LEVEL_TOO_LOW, 0755,
       0, "Operation \"v4 protect\" not valid while VOB feature level is less than 2."},
      {"149 applied", 4, kIdentitiesPreserved, 149, 0700, 0, 0700, 1, ""},
      {"54 applied", 1, kIdentitiesPreserved, 54, 0711, 0, 0711, 1, ""},
      {"non-preserving", 4, 0, 149, 0700, 0, 0755, 1,
       "Skip replay in non-preserving replica."},
      {"permissions, same rwx", 4, kPermissionsPreserved, 149, 0755, 0, 0755, 1,
       "Skip replay in permission-preserving replica because no changes to rwx permissions."},
      {"permissions, new rwx", 4, kPermissionsPreserved, 149, 0700, 0, 0700, 1, ""},
      {"other kind", 4, kIdentitiesPreserved, 52, 0700, TBS_ST_ERROR, 0755, 0, ""},
  };
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      Env e;
      CHILD_CHECK(setup(s, {k.level, true, k.flags}, e));
      db_dbid_t B = 0;
      {
        auto g = s.db.lock();
        B = vobdb::Fixture(*s.vob).replica("B");
      }
      const db_dbid_t dir = object(e, kDirElem, 0755, "dir");
      tbs_oid_t dir_oid{}, b_oid{};
      {
        auto g = s.db.lock();
        dir_oid = s.vob->find(dir)->oid;
        b_oid = s.vob->find(B)->oid;
      }
      vob_oplog_data_t d{};
      d.op = k.op;
      if (k.op == 149) {
        d.u.protect.obj_oid = dir_oid;
        d.u.protect.obj_fstat.type = 1;
        d.u.protect.obj_fstat.mode = k.entry_mode;
        d.u.protect.obj_fstat.usid = CREDUTL_SID_DONTCARE;
        d.u.protect.obj_fstat.gsid = CREDUTL_SID_DONTCARE;
      } else if (k.op == 54) {
        d.u.protect_v3.obj_oid = dir_oid;
        d.u.protect_v3.obj_fstat.type = 1;
        d.u.protect_v3.obj_fstat.mode = k.entry_mode;
        d.u.protect_v3.obj_fstat.uid = CREDUTL_ID_ANY;  // both unchanged
        d.u.protect_v3.obj_fstat.gid = CREDUTL_ID_ANY;
      } else {
        d.u.lock.obj_oid = dir_oid;
      }
      objtest::Entry ent = objtest::entry_of(k.op, d, b_oid, 0);
      imsg_set_trace_subsys("vob/obj");
      imsg_set_trace_verbosity(2);
      mark_case(k.name);
      CHILD_CHECK_EQ(obj_protect(e.h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, -1, -1,
                                 nullptr, 0, &ent.ent, 0),
                     k.st);
      mark_case("end");
      CHILD_CHECK_EQ(stored(e, dir).mode & 0777, k.after);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), k.entries);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    if (*k.printed != '\0') {
      EXPECT_THAT(r.out + printed_case(r.err, k.name), HasSubstr(k.printed)) << k.name;
    }
  }
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

// The history comment joins the parts whose texts are given; without texts there is none.
TEST_F(ProtWrites, CommentNamesTheChanges) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    const db_dbid_t dir = object(e, kDirElem, 0700, "dir");
    const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
    Record rec;
    CHILD_CHECK_EQ(obj_protect(e.h, dir, "pat", "staff", "755", &e.me.usid, &dontcare, -1, 055,
                               &rec.info, 0, nullptr, 0),
                   0);
    CHILD_CHECK_EQ(obj_protect(e.h, dir, nullptr, nullptr, nullptr, &e.me.usid, &dontcare, -1,
                               055, &rec.info, 0, nullptr, 0),
                   0);
    const auto events = events_of(e, dir);
    CHILD_CHECK_EQ(events.size(), 2u);
    if (events.size() == 2) {
      CHILD_CHECK_EQ(events[0].comment, std::string("CHMOD 755; CHOWN pat"));
      CHILD_CHECK_EQ(events[1].comment, std::string());
      CHILD_CHECK(events[0].kind == 7 && events[0].op == 30);
    }
    CHILD_CHECK_EQ(stored(e, dir).mode, 0755u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Mastership checks of label types: refused while the VOB has them off and while a labelled
// version is checked out; enabled and disabled with the mode bit and the object's flag; on
// another kind the switch changes nothing.
TEST_F(ProtWrites, LabelTypeMastershipChecks) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    const db_dbid_t lbtype = object(e, kLbtype, 0444, "REL");
    const db_dbid_t dir = object(e, kDirElem, 0755, "dir");
    const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
    Record rec;
    auto modmaster = [&](db_dbid_t obj, int value) {
      return obj_protect(e.h, obj, nullptr, nullptr, nullptr, &dontcare, &dontcare, -1, -1,
                         &rec.info, value, nullptr, 0);
    };
    auto flags_of = [&](db_dbid_t obj) {
      auto g = s.db.lock();
      return s.vob->find(obj)->flags;
    };
    mark_case("disabled");
    CHILD_CHECK_EQ(modmaster(lbtype, 2), TBS_ST_ERROR);
    mark_case("end");
    {
      auto g = s.db.lock();
      s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= kFlagModMaster; },
                    true);
    }
    CHILD_CHECK_EQ(map_all_cache_action(e.h, VOB_CACHE_CLEAR, 0), 0);
    CHILD_CHECK_EQ(modmaster(lbtype, 1), 0);
    CHILD_CHECK_EQ(stored(e, lbtype).mode, 0x40000000u | 0444u);
    CHILD_CHECK((flags_of(lbtype) & kFlagModMaster) != 0);
    CHILD_CHECK_EQ(modmaster(lbtype, 2), 0);
    CHILD_CHECK_EQ(stored(e, lbtype).mode, 0444u);
    CHILD_CHECK((flags_of(lbtype) & kFlagModMaster) == 0);
    CHILD_CHECK_EQ(modmaster(dir, 1), 0);
    CHILD_CHECK_EQ(stored(e, dir).mode, 0755u);
    CHILD_CHECK((flags_of(dir) & kFlagModMaster) == 0);
    // A label on a checked-out version.
    db_dbid_t version = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      auto el = fx.element("f.c", 1);
      version = el.versions[0];
      s.vob->types.labels[lbtype].push_back(version);
      s.vob->queries.ckouts[version] = 4242;
    }
    mark_case("checkout");
    CHILD_CHECK_EQ(modmaster(lbtype, 1), TBS_ST_ERROR);
    mark_case("end");
    CHILD_CHECK_EQ(stored(e, lbtype).mode, 0444u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "disabled"),
              HasSubstr("Can't specify modmaster options until modmaster is enabled for VOB."));
  EXPECT_THAT(printed_case(r.err, "checkout"),
              HasSubstr("Can't specify -modmaster for a label type attached to checked out "
                        "versions."));
}

// Refusals before anything is done, and a fault raised inside: the transaction is undone and
// the fault travels on.
TEST_F(ProtWrites, RefusalsAndAFaultInside) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    const db_dbid_t dir = object(e, kDirElem, 0755, "dir");
    const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
    Record rec;
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(e.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(obj_protect(e.h, dir, nullptr, nullptr, nullptr, &dontcare, &dontcare, 0x2,
                               -1, &rec.info, 0, nullptr, 0),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(e.h, &dbh), 0);
    CHILD_CHECK_EQ(obj_protect(e.h, dir, nullptr, nullptr, nullptr, &dontcare, &dontcare, 0x2,
                               -1, nullptr, 0, nullptr, 0),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(stored(e, dir).mode, 0755u);

    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    s.db.interrupt_on(333, 1);  // the file status being stored
    cl_rec_t frame{};
    tbs_status_t st = -1;
    const int caught = ks::pfm_protect(
        frame, 0,
        [&] {
          st = obj_protect(e.h, dir, nullptr, nullptr, nullptr, &dontcare, &dontcare, 0x2, -1,
                           &rec.info, 0, nullptr, 0);
        },
        [](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(st, -1);
    CHILD_CHECK(!map_db_trans_in_progress(e.h));
    CHILD_CHECK(e.h->vobsvr == nullptr);
    CHILD_CHECK_EQ(stored(e, dir).mode, 0755u);
    CHILD_CHECK(events_of(e, dir).empty());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"obj_protect\" while transaction "
                                     "in progress."));
}

// A snapshot as the element module builds it: a whole-copy element type, three containers.
struct Snapshot {
  elem_info_t *info = nullptr;
  Snapshot(db_dbid_t element, db_dbid_t eltype, db_dbid_t pool,
           const std::vector<std::string> &names) {
    stg_area_t area = stg_create_area(512);
    info = static_cast<elem_info_t *>(stg_alloc(area, sizeof(elem_info_t)));
    std::memset(info, 0, sizeof *info);
    info->area = area;
    info->element = element;
    info->eltype = eltype;
    info->source_pool = pool;
    info->conts =
        static_cast<elem_info_cont_t **>(stg_alloc(area, names.size() * sizeof(void *)));
    for (const std::string &n : names) {
      auto *c = static_cast<elem_info_cont_t *>(stg_alloc(area, sizeof(elem_info_cont_t)));
      std::memset(c, 0, sizeof *c);
      c->dbid = db_dbid_t(100 + info->cont_count);
      c->pname = stg_area_strdup(area, n.c_str());
      info->conts[info->cont_count++] = c;
    }
  }
  ~Snapshot() { (void)elem_info_free(&info); }
  Snapshot(const Snapshot &) = delete;
  Snapshot &operator=(const Snapshot &) = delete;
};

TEST_F(ProtWrites, ReprotectionFromASnapshot) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    db_dbid_t eltype = 0;
    {
      auto g = s.db.lock();
      vobdb::Object t;
      t.mtype = kEltype;
      t.name = "whole";
      t.manager = "whole_copy";
      eltype = vobdb::Fixture(*s.vob).object(t);
    }
    const db_dbid_t elem = object(e, kFileElem, 0644, "f");
    const std::vector<std::string> names = {"s\\a", "s\\b", "s\\c"};
    std::filesystem::create_directories(e.pool_dir + "/s");
    for (const char *n : {"a", "b", "c", "d"}) std::ofstream(e.pool_dir + "/s/" + n) << "x";
    Snapshot snap(elem, eltype, e.pool, names);
    // Own batch: one list request with the three names.
    CHILD_CHECK_EQ(obj_reprotect_containers(e.h, elem, nullptr, snap.info, 0, nullptr), 0);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_LIST), 1u);
    CHILD_CHECK_EQ(e.vs->applied().size(), 3u);
    // Inside a transaction: refused, the caller's batch dropped.
    pool_prot_batch_t *batch = nullptr;
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.h, e.pool, elem, nullptr, "s\\d", &batch), 0);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(e.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(obj_reprotect_containers(e.h, elem, nullptr, snap.info, 0, &batch),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(e.h, &dbh), 0);
    CHILD_CHECK(batch == nullptr);
    // A caller's batch: added to, nothing applied until the caller finishes it.
    CHILD_CHECK_EQ(obj_reprotect_containers(e.h, elem, nullptr, snap.info, 0, &batch), 0);
    CHILD_CHECK(batch != nullptr);
    CHILD_CHECK_EQ(e.vs->applied().size(), 3u);
    CHILD_CHECK_EQ(obj_containers_finalize(&batch), 0);
    CHILD_CHECK(batch == nullptr);
    CHILD_CHECK_EQ(e.vs->applied().size(), 6u);
    obj_containers_abort(&batch);
    // A failing deferral (an element that is not there) applies the caller's batch anyway and
    // returns the first failure; an application failing otherwise makes it 1001.
    struct Case {
      int32_t server;  // the list request's scripted status
      tbs_status_t st;
    };
    for (const Case &k : {Case{0, TBS_ST_NO_SUCH_OBJECT}, Case{TBS_ST_EACCES, TBS_ST_ERROR}}) {
      const size_t before = e.vs->applied().size();
      CHILD_CHECK_EQ(
          pool_fix_container_protection_defer(e.h, e.pool, elem, nullptr, "s\\d", &batch), 0);
      if (k.server != 0)
        e.vs->set_status(VOBSVR_PROC_PROTECT_CONTAINER, k.server, 1, false);
      CHILD_CHECK_EQ(obj_reprotect_containers(e.h, 4711, nullptr, snap.info, 0, &batch), k.st);
      CHILD_CHECK(batch == nullptr);
      CHILD_CHECK_EQ(e.vs->applied().size(), before + (k.server == 0 ? 1u : 0u));
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A batch takes names until it is full: the caller's batch that holds one name already takes 49
// of the snapshot's 60, is applied as one list, and a new batch takes the other 11, each name
// sent once, as given and in order.
TEST_F(ProtWrites, ReprotectionFillsTheCallersBatchAndCarriesTheRestToANewOne) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    db_dbid_t eltype = 0;
    {
      auto g = s.db.lock();
      vobdb::Object t;
      t.mtype = kEltype;
      t.name = "whole";
      t.manager = "whole_copy";
      eltype = vobdb::Fixture(*s.vob).object(t);
    }
    const db_dbid_t elem = object(e, kFileElem, 0644, "f");
    std::filesystem::create_directories(e.pool_dir + "/s");
    std::vector<std::string> names;
    // Names of different lengths, so that a copy at a wrong offset shows.
    for (int i = 0; i < 60; ++i)
      names.push_back("s\\c" + std::string(size_t(i % 7), 'x') + std::to_string(i));
    for (const std::string &n : names) std::ofstream(e.pool_dir + "/s/" + n.substr(2)) << "x";
    std::ofstream(e.pool_dir + "/s/d") << "x";
    Snapshot snap(elem, eltype, e.pool, names);
    pool_prot_batch_t *batch = nullptr;
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.h, e.pool, elem, nullptr, "s\\d", &batch), 0);
    CHILD_CHECK_EQ(obj_reprotect_containers(e.h, elem, nullptr, snap.info, 0, &batch), 0);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_LIST), 1u);
    CHILD_CHECK(batch != nullptr);
    CHILD_CHECK_EQ(obj_containers_finalize(&batch), 0);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_LIST), 2u);
    std::vector<std::string> sent;
    for (const auto &a : e.vs->applied()) {
      const size_t cut = a.pname.find_last_of("\\/");
      sent.push_back(a.pname.substr(cut == std::string::npos ? 0 : cut + 1));
    }
    std::vector<std::string> wanted = {"d"};
    for (const std::string &n : names) wanted.push_back(n.substr(2));
    if (sent != wanted) {
      std::string text;
      for (const std::string &n : sent) text += " " + n;
      fprintf(stderr, "applied:%s\n", text.c_str());
    }
    CHILD_CHECK(sent == wanted);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The containers of one element share its protection and, in one pool, the pool's permission
// check and pathname: reprotecting three containers asks the database no more than
// reprotecting one.
TEST_F(ProtWrites, ReprotectionReadsTheElementsFactsOncePerElement) {
  const auto r = with_vob([&](Servers &s) {
    Env e;
    CHILD_CHECK(setup(s, {}, e));
    db_dbid_t eltype = 0;
    {
      auto g = s.db.lock();
      vobdb::Object t;
      t.mtype = kEltype;
      t.name = "whole";
      t.manager = "whole_copy";
      eltype = vobdb::Fixture(*s.vob).object(t);
    }
    const db_dbid_t elem = object(e, kFileElem, 0644, "f");
    std::filesystem::create_directories(e.pool_dir + "/s");
    for (const char *n : {"a", "b", "c"}) std::ofstream(e.pool_dir + "/s/" + n) << "x";
    auto calls_for = [&](const std::vector<std::string> &names) {
      Snapshot snap(elem, eltype, e.pool, names);
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(obj_reprotect_containers(e.h, elem, nullptr, snap.info, 0, nullptr), 0);
      std::string sent;
      for (const auto &q : s.db.server().requests()) sent += " " + std::to_string(q.proc);
      return sent;
    };
    (void)calls_for({"s\\a"});  // the handle's facts settle
    const std::string one = calls_for({"s\\a"});
    const std::string three = calls_for({"s\\a", "s\\b", "s\\c"});
    if (one != three) fprintf(stderr, "one container:%s\nthree:%s\n", one.c_str(), three.c_str());
    CHILD_CHECK(one == three);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_LIST), 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace obj_prot_w_test
}  // namespace
