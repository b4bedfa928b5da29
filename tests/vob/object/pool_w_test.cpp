// Storage-pool writes through the real client against hostA's stand-ins: the VOB storage is a
// share of this host (\\<this host>\vobs\a.vbs), which both the client and the vob server
// stand-in reach, so pool directories, links and targets are real directories.  Covered: the
// parameter rules, link texts, the undo of a failed creation, the file-system ACL question,
// parameter changes, deletion with its lock, renaming with its directory, the predefined pools
// and the absence of operation-log entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "identity.h"
#include "pool_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/pool_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"

namespace {
namespace pool_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

using pooltest::Env;
using pooltest::kMtypePool;
constexpr uint32_t kReplicated = 0x40;

class PoolWrites : public pooltest::PoolTest {
 protected:
  // Sets or clears the immutable attribute of a file; false where the file system has none.
  static bool immutable(const std::string &path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  void clear_event_log() { std::filesystem::remove_all(host().path() + "/eventlog"); }
};

// The parameter rules, each through a creation that made its directory first: a refused
// record leaves neither object nor directory (nor the extra directory), and dbid 0.
TEST_F(PoolWrites, ParametersAndTheUndoOfAFailedCreation) {
  struct Case {
    const char *name;
    int32_t max, reclaim, age;
    bool db_refuses;
    tbs_status_t status;  // -1: any failure
    const char *message;
    int32_t stored_age;
  };
  const Case cases[] = {
      {"p1", 10, 10, 0, false, 0, nullptr, 96},
      {"p2", 10, 11, 0, false, TBS_ST_ERROR,
       "Reclaim size of pool cannot be larger than maximum size.\n", 0},
      {"p3", 0, 0, -1, false, TBS_ST_ERROR, "Invalid pool size or age.\n", 0},
      {"p4", 5, 1, 7, true, -1, nullptr, 0},
      {"p5", 0, 0, 12, false, 0, nullptr, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with_pools(8, [&](Env &e) -> int {
      const std::string extra = e.global.substr(0, e.global.rfind('\\')) + "\\extra_" + c.name;
      if (c.db_refuses) e.s->db.script_status(170, 5);
      tbs_dbid_t p = 77;
      const tbs_status_t st = pool_create(e.v, c.name, vob_poolkind_t(2), nullptr, extra.c_str(),
                                          c.max, c.reclaim, c.age, "alert", &e.ev, &p);
      if (c.status == -1)
        CHILD_CHECK(st != 0);
      else
        CHILD_CHECK_EQ(st, c.status);
      const bool made = st == 0;
      CHILD_CHECK_EQ(p != 0, made);
      CHILD_CHECK_EQ(std::filesystem::is_directory(e.dir("d", c.name)), made);
      CHILD_CHECK_EQ(std::filesystem::is_directory(e.root + "/vobs/extra_" + c.name), made);
      const vobdb::Object *o = e.pool(c.name);
      CHILD_CHECK_EQ(o != nullptr, made);
      if (o == nullptr) return 0;
      CHILD_CHECK_EQ(o->dbid, p);
      CHILD_CHECK_EQ(o->pool_kind, 2);
      CHILD_CHECK_EQ(o->pool_max, c.max);
      CHILD_CHECK_EQ(o->pool_reclaim, c.reclaim);
      CHILD_CHECK_EQ(o->pool_age, c.stored_age);
      CHILD_CHECK(o->pool_alert && *o->pool_alert == "alert");
      // Owned by the caller (in the database's form of its identity), nothing else set.
      credutl_sid_t uid{}, gid{};
      credutl_str_to_sid("UNIX:UID-5000", &uid);
      credutl_str_to_sid("UNIX:GID-6000", &gid);
      CHILD_CHECK(credutl_sid_eq(&o->fstat.usid, &uid));
      CHILD_CHECK(credutl_sid_eq(&o->fstat.gsid, &gid));
      CHILD_CHECK_EQ(o->fstat.mode, 0u);
      // The extra directory is the caller's, mode 0755; the identity file is written.
      struct stat sb {};
      CHILD_CHECK_EQ(::stat((e.root + "/vobs/extra_" + c.name).c_str(), &sb), 0);
      CHILD_CHECK_EQ(sb.st_mode & 07777, 0755u);
      CHILD_CHECK_EQ(sb.st_uid, ::getuid());
      CHILD_CHECK(std::filesystem::exists(e.dir("d", c.name) + "/pool_id"));
      // The creation event names the operation.
      const std::vector<vobdb::Event> evs = e.events(p);
      CHILD_CHECK(!evs.empty() && evs.front().op == 28);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }

  // A kind outside 1 to 3 is the caller's fault.
  auto r = with_pools(8, [&](Env &) -> int {
    vob_pool_info_t info{};
    CHILD_CHECK_EQ(pool_setup_params(&info, vob_poolkind_t(4), 0, 0, 0, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_setup_params(&info, vob_poolkind_t(3), 4, 4, 0, nullptr), 0);
    CHILD_CHECK_EQ(info.age, 96);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"pool_setup_params\"."));
}

// Link texts: a relative one is refused before the vob server hears anything; an absolute
// global one becomes a link in the storage and a directory of the caller's there; one that
// cannot be located only warns.
TEST_F(PoolWrites, LinkTexts) {
  auto r = with_pools(8, [&](Env &e) -> int {
    tbs_dbid_t p = 0;
    CHILD_CHECK_EQ(pool_create(e.v, "rel", vob_poolkind_t(1), "far\\rel", nullptr, 0, 0, 0,
                               nullptr, &e.ev, &p),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_SYMLINK) + e.vs->count(VOBSVR_PROC_CREATE_CONTAINER),
                   0u);
    CHILD_CHECK(e.pool("rel") == nullptr);

    const std::string far = "\\\\" + me_ + "\\vobs\\far\\p1";
    std::filesystem::create_directories(e.root + "/vobs/far");
    CHILD_CHECK(e.make("p1", vob_poolkind_t(1), far.c_str()) != 0);
    CHILD_CHECK(std::filesystem::is_symlink(e.dir("s", "p1")));
    struct stat sb {};
    CHILD_CHECK_EQ(::stat((e.root + "/vobs/far/p1").c_str(), &sb), 0);
    CHILD_CHECK(S_ISDIR(sb.st_mode));
    CHILD_CHECK_EQ(sb.st_mode & 07777, 0755u);
    CHILD_CHECK_EQ(sb.st_uid, ::getuid());
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Linktext for pool must be an absolute path.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("does not appear to be a global path")));

  r = with_pools(8, [&](Env &e) -> int {
    CHILD_CHECK(e.make("p2", vob_poolkind_t(3), "C:\\tmp\\p2") != 0);
    CHILD_CHECK(std::filesystem::is_symlink(e.dir("c", "p2")));
    CHILD_CHECK(std::filesystem::is_directory(e.root + "/drive_c/tmp/p2"));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"C:\\tmp\": "));
}

// From feature level 8 the vob server is asked whether the pool's file system takes ACLs; a
// refusal only warns.  Below level 8 nobody asks.
TEST_F(PoolWrites, FileSystemAclQuestion) {
  for (vob_feature_level_t level : {8, 7}) {
    SCOPED_TRACE(level);
    const std::string pname = "\\\\" + me_ + "\\vobs\\a.vbs\\d\\p1";
    auto r = with_pools(level, [&](Env &e) -> int {
      e.vs->set_fs_acls_answer(pname, TBS_ST_EPFNOSUPPORT);
      const tbs_dbid_t p = e.make("p1", vob_poolkind_t(2));
      CHILD_CHECK(p != 0);
      CHILD_CHECK(std::filesystem::is_directory(e.dir("d", "p1")));
      CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_CHECK_FS_ACLS), level >= 8 ? 1u : 0u);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const std::string warning = "File system \"" + pname + "\" does not support ACLs: ";
    if (level >= 8) {
      EXPECT_THAT(r.err, HasSubstr(warning));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("does not support ACLs")));
    }
  }
}

// The predefined pools: nothing for an existing VOB; a new one gets "sdft", "ddft", "cdft"
// as well-known objects 14 to 16 with their comments.  A replicated VOB logs none of the
// pool operations.
TEST_F(PoolWrites, PredefinedPoolsAndNoLogEntries) {
  auto r = with_pools(
      8,
      [&](Env &e) -> int {
        CHILD_CHECK_EQ(pool_define_default(e.v, 5, 8, &e.ev), 0);
        CHILD_CHECK(e.pool("sdft") == nullptr);
        CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_CREATE_CONTAINER), 0u);
        CHILD_CHECK_EQ(pool_define_default(e.v, -1, 8, &e.ev), 0);
        struct Want {
          const char *name;
          const char *leaf;
          int32_t kind;
          vob_wkobj_t wk;
          const char *comment;
        };
        const Want wants[] = {
            {"sdft", "s", 1, 14, "Predefined pool used to store versions."},
            {"ddft", "d", 2, 15, "Predefined pool used to store derived objects."},
            {"cdft", "c", 3, 16, "Predefined pool used to store cleartext versions."},
        };
        for (const Want &w : wants) {
          const vobdb::Object *o = e.pool(w.name);
          CHILD_CHECK(o != nullptr);
          if (o == nullptr) continue;
          CHILD_CHECK_EQ(o->pool_kind, w.kind);
          CHILD_CHECK_EQ(o->pool_age, 96);
          CHILD_CHECK(std::filesystem::is_directory(e.dir(w.leaf, w.name)));
          tbs_dbid_t wk = 0;
          CHILD_CHECK_EQ(map_get_wk_obj(e.v, w.wk, &wk), 0);
          CHILD_CHECK_EQ(wk, o->dbid);
          const std::vector<vobdb::Event> evs = e.events(o->dbid);
          CHILD_CHECK(!evs.empty() && evs.front().comment.rfind(w.comment, 0) == 0);
        }
        // The other pool operations, none of them logged either.
        const tbs_dbid_t ddft = e.dbid("ddft");
        CHILD_CHECK_EQ(pool_update(e.v, ddft, 9, 9, 9, nullptr, &e.ev), 0);
        const tbs_dbid_t p = e.make("extra", vob_poolkind_t(2));
        CHILD_CHECK(p != 0);
        CHILD_CHECK_EQ(pool_set_name(e.v, p, "renamed", &e.ev), 0);
        CHILD_CHECK_EQ(pool_delete(e.v, p, &e.ev), 0);
        CHILD_CHECK(logged_kinds(*e.s).empty());
        return 0;
      },
      kReplicated);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// Parameter changes: never of a source pool; a derived pool's are stored with the event.  The
// meta-type check runs only while "vob/pool" is traced.
TEST_F(PoolWrites, ParameterChanges) {
  auto r = with_pools(8, [&](Env &e) -> int {
    CHILD_CHECK_EQ(pool_define_default(e.v, -1, 8, &e.ev), 0);
    CHILD_CHECK_EQ(pool_update(e.v, e.dbid("sdft"), 1, 1, 1, nullptr, &e.ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(e.pool("sdft")->pool_max, 0);
    const tbs_dbid_t ddft = e.dbid("ddft");
    CHILD_CHECK_EQ(pool_update(e.v, ddft, 20, 5, 0, "mail me", &e.ev), 0);
    const vobdb::Object *o = e.pool("ddft");
    CHILD_CHECK_EQ(o->pool_max, 20);
    CHILD_CHECK_EQ(o->pool_reclaim, 5);
    CHILD_CHECK_EQ(o->pool_age, 96);
    CHILD_CHECK(o->pool_alert && *o->pool_alert == "mail me");
    const std::vector<vobdb::Event> evs = e.events(ddft);
    CHILD_CHECK(!evs.empty());
    if (evs.empty()) return 0;
    CHILD_CHECK_EQ(evs.back().kind, 6);
    CHILD_CHECK_EQ(evs.back().op, 36);
    CHILD_CHECK_EQ(evs.back().comment, std::string("Changed definition of pool.\nby the test"));
    // The rules hold on a change too.
    CHILD_CHECK_EQ(pool_update(e.v, ddft, 3, 4, 0, nullptr, &e.ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(e.pool("ddft")->pool_max, 20);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Can't update definition of source pool.\n"));
  EXPECT_THAT(r.err, HasSubstr("Reclaim size of pool cannot be larger than maximum size.\n"));

  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced);
    clear_event_log();
    r = with_pools(8, [&](Env &e) -> int {
      const db_dbid_t lbtype = seed(*e.s, 20, "REL");
      if (traced) {
        imsg_set_trace_subsys("vob/pool");
        imsg_set_trace_verbosity(1);
      }
      const tbs_status_t st = pool_update(e.v, lbtype, 1, 1, 1, nullptr, &e.ev);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const auto shown = HasSubstr("Operation \"pool_update\" not supported for object of type");
    if (traced) {
      EXPECT_THAT(event_log(), shown);
    } else {
      EXPECT_THAT(event_log(), Not(shown));
    }
  }
}

// Deletion: refusals leave the pool, its lock and the fault manager's inhibit count as they
// were; a directory already gone is not removed again; a failure after the pool was locked
// unlocks it; success leaves no pool, no directory and an event on the VOB object.
TEST_F(PoolWrites, Deletion) {
  enum Setup {
    kLockedAgainstCaller,
    kLockedExceptCaller,
    kUsedByElement,
    kRemovedByHand,
    kServerRefuses,
    kPlain
  };
  struct Case {
    const char *what;
    Setup setup;
    tbs_status_t status;
    const char *message;
    size_t removals;  // remove requests to the vob server
  };
  const Case cases[] = {
      {"locked against the caller", kLockedAgainstCaller, TBS_ST_LOCKS_PREVENT,
       "Lock on pool \"p1\" prevents operation", 0},
      {"locked, the caller excepted", kLockedExceptCaller, TBS_ST_LOCKS_PREVENT,
       "Pool must be unlocked before it can be removed.\n", 0},
      {"used", kUsedByElement, TBS_ST_ERROR, "There are elements using pool \"p1\".\n", 0},
      {"removed by hand", kRemovedByHand, 0, nullptr, 0},
      {"server refuses", kServerRefuses, TBS_ST_ERROR, "Unable to remove \"", 1},
      {"plain", kPlain, 0, nullptr, 1},
  };
  const std::vector<std::string> excepted_others = {"pat"};
  // The caller's login as a lock's exception names it, in both forms.
  auto caller_names = [] {
    credutl_sid_credentials_t own{};
    credutl_string_credentials_t names{};
    std::vector<std::string> out;
    if (credutl_get_sid_credentials(&own) != 0 ||
        credutl_sid_credentials_to_string_credentials(&own, &names) != 0)
      return out;
    const std::string full = names.user != nullptr ? names.user : "";
    credutl_free_string_credentials(&names);
    out.push_back(full);
    if (full.find_first_of("/\\") != std::string::npos)
      out.push_back(full.substr(full.find_first_of("/\\") + 1));
    return out;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = with_pools(8, [&](Env &e) -> int {
      const tbs_dbid_t p = e.make("p1", vob_poolkind_t(1));
      CHILD_CHECK(p != 0);
      if (p == 0) return 1;
      const size_t removals = e.vs->count(VOBSVR_PROC_REMOVE_CONTAINER);
      switch (c.setup) {
        case kLockedAgainstCaller:
        case kLockedExceptCaller: {
          auto g = e.s->db.lock();
          vobdb::ObjLock l;
          l.excepted = c.setup == kLockedExceptCaller ? caller_names() : excepted_others;
          e.s->vob->locks[p] = l;
          break;
        }
        case kUsedByElement: {
          auto g = e.s->db.lock();
          vobdb::Object el;
          el.mtype = 5;
          el.pool = p;
          db_dbid_t id = 0;
          e.s->vob->create(el, &id, true);
          break;
        }
        case kRemovedByHand:
          std::filesystem::remove_all(e.dir("s", "p1"));
          break;
        case kServerRefuses:
          e.vs->set_status(VOBSVR_PROC_REMOVE_CONTAINER, TBS_ST_EACCES, 1, false);
          break;
        case kPlain:
          break;
      }
      const tbs_dbid_t vob_object = e.s->vob->vob_object();
      const size_t vob_events = e.events(vob_object).size();
      const int inhibits = pfm_inhibit_count();
      CHILD_CHECK_EQ(pool_delete(e.v, p, &e.ev), c.status);
      CHILD_CHECK_EQ(pfm_inhibit_count(), inhibits);
      CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_REMOVE_CONTAINER) - removals, c.removals);
      auto g = e.s->db.lock();
      const auto lock = e.s->vob->locks.find(p);
      if (c.status != 0) {
        CHILD_CHECK(e.s->vob->find(p) != nullptr);
        // Only the lock set before is left, as it was.
        const bool locked = c.setup == kLockedAgainstCaller || c.setup == kLockedExceptCaller;
        CHILD_CHECK_EQ(lock != e.s->vob->locks.end(), locked);
        if (lock != e.s->vob->locks.end())
          CHILD_CHECK(lock->second.excepted == (c.setup == kLockedExceptCaller ? caller_names()
                                                                               : excepted_others));
        CHILD_CHECK_EQ(std::filesystem::is_directory(e.dir("s", "p1")), true);
        return 0;
      }
      CHILD_CHECK(e.s->vob->find(p) == nullptr);
      CHILD_CHECK(lock == e.s->vob->locks.end());
      CHILD_CHECK(!std::filesystem::exists(e.dir("s", "p1")));
      const std::vector<vobdb::Event> evs = vobdb::Fixture(*e.s->vob).events_of(vob_object);
      CHILD_CHECK_EQ(evs.size(), vob_events + 1);
      if (evs.empty()) return 0;
      CHILD_CHECK_EQ(evs.back().kind, 2);
      CHILD_CHECK_EQ(evs.back().op, 40);
      CHILD_CHECK_EQ(evs.back().comment, std::string("Destroyed pool \"p1\".\nby the test"));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A pool whose data live elsewhere (the handle's pool map sends its pathname to another
// directory): deletion removes that directory before the entry in the storage; one it cannot
// remove fails the deletion and unlocks the pool; one that is not there only warns.
TEST_F(PoolWrites, DeletionOfAPoolStoredElsewhere) {
  enum Target { kRemovable, kStuck, kAbsent };
  struct Case {
    const char *what;
    Target target;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"removable", kRemovable, 0, nullptr},
      {"stuck", kStuck, TBS_ST_ERROR, "Unable to remove \""},
      {"absent", kAbsent, 0, "Unable to access \""},
  };
  const std::string elsewhere = host().path() + "/vobs/elsewhere/p1";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host().path() + "/vobs");
    auto r = with_pools(8, [&](Env &e) -> int {
      const tbs_dbid_t p = e.make("p1", vob_poolkind_t(1));
      CHILD_CHECK(p != 0);
      if (p == 0) return 1;
      if (c.target != kAbsent) {
        std::filesystem::create_directories(elsewhere);
        std::ofstream(elsewhere + "/held") << "x";
      }
      // A file that even this process cannot remove.
      if (c.target == kStuck && !immutable(elsewhere + "/held", true)) return 77;
      std::string from = "s\\p1\\", to = "\\\\" + me_ + "\\vobs\\elsewhere\\p1\\";
      vobinfo_poolmap_entry_t source{from.data(), int32_t(from.size()), int32_t(from.size() + 1)};
      vobinfo_poolmap_entry_t target{to.data(), int32_t(to.size()), int32_t(to.size() + 1)};
      e.v->poolmap_count = 1;
      e.v->poolmap_source = &source;
      e.v->poolmap_target = &target;
      const size_t removals = e.vs->count(VOBSVR_PROC_REMOVE_CONTAINER);
      CHILD_CHECK_EQ(pool_delete(e.v, p, &e.ev), c.status);
      e.v->poolmap_count = 0;
      e.v->poolmap_source = e.v->poolmap_target = nullptr;
      if (c.target == kStuck) immutable(elsewhere + "/held", false);
      const bool deleted = c.status == 0;
      CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_REMOVE_CONTAINER) - removals, deleted ? 1u : 0u);
      CHILD_CHECK_EQ(std::filesystem::exists(e.dir("s", "p1")), !deleted);
      CHILD_CHECK_EQ(std::filesystem::exists(elsewhere), c.target == kStuck);
      auto g = e.s->db.lock();
      CHILD_CHECK_EQ(e.s->vob->find(p) != nullptr, !deleted);
      CHILD_CHECK(e.s->vob->locks.count(p) == 0);
      return 0;
    });
    (void)immutable(elsewhere + "/held", false);  // whatever the child came to
    if (r.exited && r.status == 77) GTEST_SKIP() << "no immutable files here";
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A fault passing through a creation takes the directory it made with it, and goes on.
TEST_F(PoolWrites, FaultDuringCreationUndoesTheDirectory) {
  auto r = with_pools(8, [&](Env &e) -> int {
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    e.s->db.interrupt_on(170, 1);
    cl_rec_t rec{};
    tbs_dbid_t p = 0;
    const int caught = ks::pfm_protect(
        rec, 0,
        [&] {
          (void)pool_create(e.v, "p1", vob_poolkind_t(2), nullptr, nullptr, 0, 0, 0, nullptr,
                            &e.ev, &p);
        },
        [&](int) {
          (void)map_db_abort_trans_on_exception(e.v);
          return ks::pfm_then::recover;
        });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_CREATE_CONTAINER), 1u);
    CHILD_CHECK(!std::filesystem::exists(e.dir("d", "p1")));
    CHILD_CHECK(e.pool("p1") == nullptr);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// Renaming: onto another pool's name the name is made unique and the directory follows; a
// directory in the way keeps the old name and answers the mapped error.
TEST_F(PoolWrites, Renaming) {
  auto r = with_pools(8, [&](Env &e) -> int {
    const tbs_dbid_t p1 = e.make("p1", vob_poolkind_t(1));
    const tbs_dbid_t p2 = e.make("p2", vob_poolkind_t(1));
    CHILD_CHECK(p1 != 0 && p2 != 0);
    const int inhibits = pfm_inhibit_count();
    CHILD_CHECK_EQ(pool_set_name(e.v, p1, "p2", &e.ev), 0);
    CHILD_CHECK_EQ(pfm_inhibit_count(), inhibits);
    {
      auto g = e.s->db.lock();
      CHILD_CHECK_EQ(e.s->vob->find(p1)->name, "p2.1");
    }
    CHILD_CHECK(std::filesystem::exists(e.dir("s", "p2.1") + "/pool_id"));
    CHILD_CHECK(!std::filesystem::exists(e.dir("s", "p1")));

    // A stray directory where the pool's would go.
    std::filesystem::create_directories(e.dir("s", "q"));
    std::ofstream(e.dir("s", "q") + "/stray") << "x";
    const tbs_status_t st = pool_set_name(e.v, p2, "q", &e.ev);
    CHILD_CHECK(st != 0 && st != TBS_ST_ERROR);
    CHILD_CHECK_EQ(pfm_inhibit_count(), inhibits);
    {
      auto g = e.s->db.lock();
      CHILD_CHECK_EQ(e.s->vob->find(p2)->name, "p2");
    }
    CHILD_CHECK(std::filesystem::exists(e.dir("s", "p2") + "/pool_id"));
    CHILD_CHECK(std::filesystem::exists(e.dir("s", "q") + "/stray"));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to rename \""));
}

// Transactions: the operations that run their own refuse inside the caller's.
TEST_F(PoolWrites, RefusedInsideATransaction) {
  auto r = with_pools(8, [&](Env &e) -> int {
    const tbs_dbid_t p = e.make("p1", vob_poolkind_t(1));
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(pool_create(e.v, "p2", vob_poolkind_t(1), nullptr, nullptr, 0, 0, 0, nullptr,
                               &e.ev, &made),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_delete(e.v, p, &e.ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_set_name(e.v, p, "p3", &e.ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_abort_trans(e.v, &dbh), 0);
    CHILD_CHECK(!std::filesystem::exists(e.dir("s", "p2")));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  for (const char *op : {"pool_create", "pool_delete", "pool_set_name"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Can't perform operation \"") + op +
                                 "\" while transaction in progress."));
}

}  // namespace pool_w_test
}  // namespace
