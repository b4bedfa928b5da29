// The steps that make a new replica's storage, through the real client against hostA's
// stand-ins.  The dump and the load run the stand-in's dump and load programs placed in the
// server-program directory, whose runs are read back.  The finish runs in a replicated VOB
// whose storage holds one pool of each kind (real directories with their identity files), with
// the old local replica L, the new replica N and a third replica X.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db_server/dbrpc.h"
#include "dbprog_fixture.h"
#include "identity.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ob_dbprog_priv.h"
#include "pool_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/ob_replica_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_stg.h"

namespace {
namespace ob_replica_w_test {

using pooltest::Env;
using testing::HasSubstr;
using testing::Not;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kPredefined = 0x1;
constexpr uint32_t kLocalLastId = 12;  // the old local replica's log when it was copied

class ReplicaFinish : public pooltest::PoolTest {
 protected:
  struct Replicas {
    db_dbid_t L = 0, N = 0, X = 0;
  };
  struct Pool {
    std::string dir;  // its directory (Linux)
    db_dbid_t dbid = 0;
  };

  // The three replicas with their rows: L's row knows X and N; N's row, as the copy was made,
  // holds an entry of its own and older ones for X and L.  L's log stands at kLocalLastId.
  static Replicas seed_replicas(Env &e) {
    Replicas r;
    {
      auto g = e.s->db.lock();
      vobdb::Fixture fx(*e.s->vob);
      r.L = fx.replica("L", kPredefined, true);
      r.N = fx.replica("N");
      r.X = fx.replica("X");
      fx.epoch(r.L, r.X, 7);
      fx.epoch(r.L, r.N, 3);
      fx.epoch(r.N, r.N, 9);
      fx.epoch(r.N, r.X, 1);
      fx.epoch(r.N, r.L, 2);
      e.s->vob->oplog_last[r.L] = kLocalLastId;
    }
    set_wk(*e.s, 21, r.L);
    return r;
  }
  static std::vector<Pool> make_pools(Env &e) {
    std::vector<Pool> pools;
    const struct {
      const char *name, *leaf;
      int32_t kind;
    } wanted[] = {{"sp", "s", 1}, {"dp", "d", 2}, {"cp", "c", 3}};
    for (const auto &w : wanted)
      pools.push_back({e.dir(w.leaf, w.name), e.make(w.name, vob_poolkind_t(w.kind))});
    return pools;
  }
  static tbs_oid_t oid_of(Env &e, db_dbid_t dbid) {
    auto g = e.s->db.lock();
    return e.s->vob->find(dbid)->oid;
  }
  // The pool oid the identity file in `dir` names (the null oid when it cannot be read).
  static tbs_oid_t id_file_oid(Env &e, const std::string &dir) {
    const std::string global = e.global + dir.substr(e.stg.size());
    std::string pname = global;
    for (char &c : pname)
      if (c == '/') c = '\\';
    map_pool_stg_id_info_t info{};
    tbs_status_t file_status = 0;
    if (map_get_pool_stg_id_info(e.v, pname.c_str(), &info, &file_status) != 0 ||
        file_status != 0)
      return tbs_oid_t{};
    return info.pool_oid;
  }
  static bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return tbs_oid_eq(&a, &b) != 0; }
  static std::map<db_dbid_t, uint32_t> row(Env &e, db_dbid_t replica) {
    auto g = e.s->db.lock();
    return e.s->vob->epoch_rows[replica];
  }
  static db_dbid_t wk21(Env &e) {
    auto g = e.s->db.lock();
    const db_dbid_t *local = e.s->vob->wk(21);
    return local != nullptr ? *local : 0;
  }
  static uint32_t flags_of(Env &e, db_dbid_t dbid) {
    auto g = e.s->db.lock();
    return e.s->vob->find(dbid)->flags;
  }
};

// The new replica becomes the local one with the old local replica's row, none of its own
// entry and the old local replica's position; its log starts at 0 and every pool gets a new
// oid that its identity file names.  A failing row write, at the first or the last of them,
// leaves the database as it was: L still the local replica (for the handle too) and the
// pools with their oids and files.  An identity file that cannot be rewritten after the
// commit fails the finish but leaves the others rewritten.  The same with the VOB and replica
// modules traced and untraced.
TEST_F(ReplicaFinish, NewReplicaTakesOverAndAFailureLeavesNothing) {
  struct Case {
    const char *name;
    size_t failing_226;   // 0: none
    bool id_file_fails;   // the first pool's new identity file cannot be made
  };
  // The row writes: X's entry into N's row, then L's position into L's and N's rows.
  const Case cases[] = {{"finished", 0, false},
                        {"first row write fails", 1, false},
                        {"last row write fails", 3, false},
                        {"the source pool's identity file fails", 0, true}};
  for (const Case &k : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (traced ? ", traced" : ", untraced"));
      const auto r = with_pools(
          8,
          [&](Env &e) -> int {
            const Replicas rep = seed_replicas(e);
            const std::vector<Pool> pools = make_pools(e);
            std::vector<tbs_oid_t> before;
            for (const Pool &p : pools) {
              CHILD_CHECK(p.dbid != 0);
              before.push_back(oid_of(e, p.dbid));
              CHILD_CHECK(same(before.back(), id_file_oid(e, p.dir)));
            }
            const auto l_row = row(e, rep.L), n_row = row(e, rep.N);
            const size_t logged = logged_kinds(*e.s).size();
            // The handle has read the local replica before the finish.
            tbs_dbid_t local = 0;
            CHILD_CHECK_EQ(map_get_wk_obj(e.v, 21, &local), 0);
            CHILD_CHECK_EQ(local, rep.L);
            if (k.failing_226 != 0) e.s->db.inject_nth(226, k.failing_226, 5);
            // Only the refresh of the identity files asks the vob server for a container.
            if (k.id_file_fails)
              e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EACCES, 1, false);

            if (traced) {
              imsg_set_trace_subsys("vob/ob:vob/replica");
              imsg_set_trace_verbosity(1);
            }
            const tbs_oid_t n_oid = oid_of(e, rep.N);
            const tbs_status_t st = ob_replica_finish(e.v, &n_oid);
            imsg_set_trace_verbosity(0);
            CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);

            if (k.failing_226 != 0) {
              CHILD_CHECK(st != 0);
              CHILD_CHECK_EQ(wk21(e), rep.L);
              CHILD_CHECK_EQ(map_get_wk_obj(e.v, 21, &local), 0);
              CHILD_CHECK_EQ(local, rep.L);
              CHILD_CHECK((flags_of(e, rep.L) & kPredefined) != 0);
              CHILD_CHECK(row(e, rep.L) == l_row);
              CHILD_CHECK(row(e, rep.N) == n_row);
              {
                auto g = e.s->db.lock();
                CHILD_CHECK_EQ(e.s->vob->local_replica, rep.L);
                CHILD_CHECK_EQ(e.s->vob->oplog_last[rep.L], kLocalLastId);
              }
              for (size_t i = 0; i < pools.size(); ++i) {
                const tbs_oid_t now = oid_of(e, pools[i].dbid);
                CHILD_CHECK(same(now, before[i]));
                CHILD_CHECK(same(before[i], id_file_oid(e, pools[i].dir)));
              }
              return 0;
            }

            CHILD_CHECK_EQ(st == 0, !k.id_file_fails);
            // Nothing of the finish goes to the log: it concerns this copy only.
            CHILD_CHECK_EQ(logged_kinds(*e.s).size(), logged);
            CHILD_CHECK_EQ(wk21(e), rep.N);
            CHILD_CHECK_EQ(map_get_wk_obj(e.v, 21, &local), 0);
            CHILD_CHECK_EQ(local, rep.N);
            CHILD_CHECK((flags_of(e, rep.N) & kPredefined) != 0);
            CHILD_CHECK((flags_of(e, rep.L) & kPredefined) == 0);
            const std::map<db_dbid_t, uint32_t> want_n{{rep.X, 7}, {rep.L, kLocalLastId}};
            const std::map<db_dbid_t, uint32_t> want_l{
                {rep.X, 7}, {rep.N, 3}, {rep.L, kLocalLastId}};
            CHILD_CHECK(row(e, rep.N) == want_n);
            CHILD_CHECK(row(e, rep.L) == want_l);
            // The new replica's log starts again.
            db_db_h_t dbh = nullptr;
            CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
            uint32_t current = 77;
            CHILD_CHECK_EQ(db_oplog_get_info(dbh, &current), 0);
            CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
            CHILD_CHECK_EQ(current, 0u);
            for (size_t i = 0; i < pools.size(); ++i) {
              const tbs_oid_t now = oid_of(e, pools[i].dbid);
              CHILD_CHECK(!same(now, before[i]));
              const bool kept_old = k.id_file_fails && i == 0;
              CHILD_CHECK_EQ(same(now, id_file_oid(e, pools[i].dir)), !kept_old);
              if (kept_old) CHILD_CHECK(same(before[i], id_file_oid(e, pools[i].dir)));
            }
            return 0;
          },
          kReplicated);
      EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    }
  }
}

// A copy loaded from a replica dump carries the lock the dump left on the VOB object, which
// refuses every write of the finish: the finish takes it away first, writes nothing of it to
// the log, and goes on.
TEST_F(ReplicaFinish, TheDumpsLockOnTheCopyGoesFirst) {
  const auto r = with_pools(
      8,
      [&](Env &e) -> int {
        const Replicas rep = seed_replicas(e);
        (void)make_pools(e);
        tbs_dbid_t vob_object = 0;
        CHILD_CHECK_EQ(map_get_wk_obj(e.v, 1, &vob_object), 0);
        objtest::Record rec("Locked for replica dump");
        CHILD_CHECK_EQ(obj_lock(e.v, vob_object, 0, 0, nullptr, 0, &rec.info, 1, nullptr), 0);
        const size_t logged = logged_kinds(*e.s).size();
        const tbs_oid_t n_oid = oid_of(e, rep.N);
        CHILD_CHECK_EQ(ob_replica_finish(e.v, &n_oid), 0);
        CHILD_CHECK_EQ(wk21(e), rep.N);
        vob_lock_info_t lock{};
        CHILD_CHECK_EQ(obj_get_lock(e.v, vob_object, STG_AREA_HEAP, &lock), TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(logged_kinds(*e.s).size(), logged);
        return 0;
      },
      kReplicated);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

#if defined(QL_DB_DUMPER_PATH) && defined(QL_DB_LOADER_PATH)

constexpr char kDumpDir[] = "C:\\dumps\\r1";
constexpr char kCallerDir[] = "C:\\work";

class ReplicaSteps : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    host().write_file("drive_c/dumps/.keep", "");
    host().write_file("drive_c/work/.keep", "");
    // Directories made on this host name the product's group in their descriptors.
    qltest::Identities ids(host());
    ids.add_group(qltest::Identities::kPrivilegedGroup, 7000);
  }
  std::string dump_dir() { return host().path() + "/drive_c/dumps/r1"; }
  // A handle of hostA's VOB owned by the caller, on the VOB host, with hostA's mapper (held in
  // `mapper`) so that the VOB object's lock passes its identity checks.
  vobh_t owned(Servers &s, std::unique_ptr<testbed::Credmap> &mapper, bool on_host = true) {
    mapper = mapper_on_a();
    if (mapper == nullptr) return nullptr;
    vobh_t h = open_owned(s);
    if (h != nullptr) h->local_answer = on_host ? 1 : 0;
    return h;
  }
  // The caller ready for a step: hostA's vob server, the owned handle on the VOB host and the
  // caller in its own directory.
  struct Caller {
    std::unique_ptr<testbed::VobServer> vs;
    std::unique_ptr<testbed::Credmap> mapper;
    vobh_t h = nullptr;
  };
  Caller caller(Servers &s) {
    Caller c;
    c.vs = vob_server();
    CHILD_CHECK(c.vs != nullptr);
    c.h = owned(s, c.mapper);
    CHILD_CHECK(c.h != nullptr);
    CHILD_CHECK_EQ(vob::dbprog::change_dir(kCallerDir), 0);
    return c;
  }
  // Forgets what a case left: the programs' runs and scripts and the dump directory.
  void forget_case() {
    std::filesystem::remove_all(host().path() + "/vobdb_programs");
    std::filesystem::remove_all(dump_dir());
  }
  static bool locked(Servers &s) {
    auto g = s.db.lock();
    return s.vob->locks.count(s.vob->vob_object()) != 0;
  }
  static std::vector<vobdb::Event> vob_events(Servers &s) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
  }
};

// The dump runs the plain dump program where the caller is, with "-mkreplica", the dump
// directory and the database; on success the directory (with the dump) stays and the VOB
// object stays locked.  A sync-locked file element, an element whose flags cannot be read, a
// walk of the elements that fails, a missing dump program or a failing one take back the
// directory and the lock this call set, but leave a lock that was there before.
TEST_F(ReplicaSteps, DumpRunsTheDumperAndAFailureTakesItsWorkBack) {
  enum Setup {
    kPlain,
    kSyncLocked,
    kSyncLockedAlreadyLocked,
    kFlagsUnreadable,
    kWalkFails,
    kNoDumper,
    kDumperFails
  };
  struct Case {
    const char *name;
    Setup setup;
    tbs_status_t status;  // -1: any failure
    const char *message;  // in the errors; %d the second element's dbid
    bool ran;
  };
  const Case cases[] = {
      {"dumped", kPlain, 0, "Dumping database...\n", true},
      {"sync-locked element", kSyncLocked, TBS_ST_ERROR,
       "VOB has sync-locked element (dbid:%d), a replica cannot be created while relocate is "
       "in progress.\n",
       false},
      {"an element's flags unreadable", kFlagsUnreadable, -1,
       "Unable to determine if element (dbid:%d) is sync-locked.\n", false},
      {"the walk of the elements fails", kWalkFails, -1,
       "Unable to scan VOB for sync-locked elements.\n", false},
      {"sync-locked, locked before", kSyncLockedAlreadyLocked, TBS_ST_ERROR,
       "VOB has sync-locked element", false},
      {"no dump program", kNoDumper, TBS_ST_ERROR, "Could not find dumper.\n", false},
      {"dump program exits 3", kDumperFails, TBS_ST_ERROR, "Could not dump database.\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string element_file = host().path() + "/moving.dbid";
    const auto r = with_vob([&](Servers &s) -> int {
      if (c.setup != kNoDumper) CHILD_CHECK(dbprogtest::install_dumper());
      if (c.setup == kDumperFails) dbprogtest::exit_status("db_dumper", 3);
      seed(s, 5, "plain");
      const bool sync_locked = c.setup == kSyncLocked || c.setup == kSyncLockedAlreadyLocked;
      const db_dbid_t second = seed(s, 5, "moving", sync_locked ? 0x80000 : 0);
      host().write_file("moving.dbid", std::to_string(second));
      if (c.setup == kSyncLockedAlreadyLocked) {
        auto g = s.db.lock();
        vobdb::Fixture(*s.vob).lock(s.vob->vob_object(), vobdb::ObjLock{});
      }
      const Caller me = caller(s);
      // Every read naming the second element fails; the walk is db_next_objs (76).
      if (c.setup == kFlagsUnreadable) s.db.inject_dbid(testbed::Vobdb::kAnyProc, second, 5);
      if (c.setup == kWalkFails) s.db.inject_nth(76, 1, 5);
      const tbs_status_t st = ob_replica_dump(me.h, kDumpDir);
      if (c.status >= 0) {
        CHILD_CHECK_EQ(st, c.status);
      } else {
        CHILD_CHECK(st != 0);
      }
      const auto runs = dbprogtest::runs();
      CHILD_CHECK_EQ(runs.size(), c.ran ? 1u : 0u);
      if (c.ran && runs.size() == 1) {
        CHILD_CHECK_EQ(runs[0].program, dbprogtest::dumper_path());
        CHILD_CHECK_EQ(runs[0].cwd, kCallerDir);
        CHILD_CHECK(runs[0].args ==
                    (std::vector<std::string>{"-mkreplica", kDumpDir, vobtest::kDbPath}));
      }
      std::string here;
      CHILD_CHECK_EQ(vob::dbprog::current_dir(&here), 0);
      CHILD_CHECK_EQ(here, kCallerDir);
      CHILD_CHECK_EQ(std::filesystem::exists(dump_dir()), st == 0);
      if (st == 0) CHILD_CHECK(std::filesystem::exists(dump_dir() + "/vobdb.dump"));
      CHILD_CHECK_EQ(locked(s), st == 0 || c.setup == kSyncLockedAlreadyLocked);
      if (st == 0) {
        const auto evs = vob_events(s);
        CHILD_CHECK(!evs.empty() &&
                    evs.back().comment.find("Locked for replica dump") != std::string::npos);
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    std::ifstream in(element_file);
    int element = 0;
    in >> element;
    char text[256];
    snprintf(text, sizeof text, c.message, element);
    EXPECT_THAT(r.err + r.out, HasSubstr(text));
    forget_case();
    std::filesystem::remove(element_file);
    std::filesystem::remove(host().path() + "/drive_c/P/bin/db_dumper.exe");
  }
}

// While one lives, the calling thread is held to the permission bits of files, as an
// unprivileged user is: the capability that overrides them is out of its effective set (and
// back afterwards).  The threads of the stand-ins keep theirs.
class PermissionBitsHold {
 public:
  PermissionBitsHold() {
    if (syscall(SYS_capget, &header_, data_) != 0) return;
    saved_ = data_[0].effective;
    data_[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    held_ = syscall(SYS_capset, &header_, data_) == 0;
  }
  ~PermissionBitsHold() {
    if (!held_) return;
    data_[0].effective = saved_;
    (void)syscall(SYS_capset, &header_, data_);
  }
  PermissionBitsHold(const PermissionBitsHold &) = delete;
  PermissionBitsHold &operator=(const PermissionBitsHold &) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
  uint32_t saved_ = 0;
  bool held_ = false;
};

// Refusals before anything is made: another host's VOB, a dump directory that cannot be made
// because it exists already, and one whose parent the caller may not write, which also names
// the caller as the one who cannot make it; none locks the VOB object or runs a program.
TEST_F(ReplicaSteps, DumpRefusalsMakeNothing) {
  struct Case {
    const char *name;
    bool on_host, dir_exists, parent_read_only;
    const char *message;
  };
  const Case cases[] = {
      {"another host", false, false, false, "Versioned object base is not on local host.\n"},
      {"directory exists", true, true, false, "Unable to create directory \"C:\\dumps\\r1\": "},
      {"parent not writable", true, false, true,
       "Unable to create directory \"C:\\dumps\\r1\": "},
  };
  const std::string parent = host().path() + "/drive_c/dumps";
  const std::string names_file = host().path() + "/caller.names";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir_exists) host().write_file("drive_c/dumps/r1/keep", "");
    if (c.parent_read_only) chmod(parent.c_str(), 0555);
    const auto r = with_vob([&](Servers &s) -> int {
      CHILD_CHECK(dbprogtest::install_dumper());
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper, c.on_host);
      CHILD_CHECK(h != nullptr);
      // The caller's names as this host spells them, for the parent to find in the message.
      credutl_sid_credentials_t me{};
      credutl_string_credentials_t names{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      CHILD_CHECK_EQ(credutl_sid_credentials_to_string_credentials(&me, &names), 0);
      host().write_file("caller.names", std::string(names.user) + "." + names.group);
      credutl_free_string_credentials(&names);
      tbs_status_t st = 0;
      if (c.parent_read_only) {
        const PermissionBitsHold hold;
        st = ob_replica_dump(h, kDumpDir);
        CHILD_CHECK_EQ(st, TBS_ST_EACCES);
      } else {
        st = ob_replica_dump(h, kDumpDir);
      }
      CHILD_CHECK(st != 0);
      CHILD_CHECK(dbprogtest::runs().empty());
      CHILD_CHECK(!locked(s));
      CHILD_CHECK_EQ(std::filesystem::exists(dump_dir() + "/keep"), c.dir_exists);
      CHILD_CHECK_EQ(std::filesystem::exists(dump_dir()), c.dir_exists);
      return 0;
    });
    chmod(parent.c_str(), 0755);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    std::ifstream in(names_file);
    std::string caller_names;
    std::getline(in, caller_names);
    const std::string owner_cannot = "Versioned object base owner (" + caller_names +
                                     ") is unable to create this directory.\n";
    if (c.parent_read_only) {
      EXPECT_THAT(r.err, HasSubstr(owner_cannot));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("is unable to create this directory")));
    }
    forget_case();
    std::filesystem::remove(names_file);
  }
}

// The load runs the load program in the dump directory with the database (and "-schema"
// with a given schema) and comes back to the caller's directory; a schema the host's server
// lacks, a failing load program or a dump directory that cannot be entered fail.
TEST_F(ReplicaSteps, LoadRunsTheLoaderInTheDumpDirectory) {
  struct Case {
    const char *name;
    int32_t schema;
    bool make_dir;
    int exit;
    tbs_status_t status;
    std::vector<std::string> args;  // of the run; empty: no run
    const char *message;
  };
  const std::string db = vobtest::kDbPath;
  const Case cases[] = {
      {"loaded", OB_NOT_GIVEN, true, 0, 0, {db}, "Loading database...\n"},
      {"with a schema", 54, true, 0, 0, {"-schema", "54", db}, "Loading database...\n"},
      {"loader exits 3", OB_NOT_GIVEN, true, 3, TBS_ST_ERROR, {db}, "Could not load database.\n"},
      {"schema the host lacks", 53, true, 0, TBS_ST_ERROR, {},
       "Specifed VOB schema version (53) is not supported on host hostA.\n"},
      {"no dump directory", OB_NOT_GIVEN, false, 0, tbs_errno2status(ENOENT), {},
       "Unable to change directory to \"C:\\dumps\\r1\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make_dir) {
      vobdb::dumpload::HandOver dumped;
      dumped.source = "\\\\old\\vobs\\a.vbs\\db";
      std::string text;
      ASSERT_TRUE(vobdb::dumpload::write_dump(dumped, &text));
      host().write_file("drive_c/dumps/r1/vobdb.dump", text);
    }
    // The database pathname is rooted on the drive the load program runs on.
    host().write_file("drive_c/vobs/a.vbs/.keep", "");
    const std::string loaded = host().path() + "/drive_c/vobs/a.vbs/db/vobdb.load";
    const auto r = with_vob([&](Servers &s) -> int {
      CHILD_CHECK(dbprogtest::install_loader());
      dbprogtest::exit_status("db_loader", c.exit);
      std::unique_ptr<testbed::Credmap> mapper;
      vobh_t h = owned(s, mapper);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(vob::dbprog::change_dir(kCallerDir), 0);
      const tbs_status_t st = ob_replica_load(h, kDumpDir, c.schema);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(std::filesystem::exists(loaded), st == 0);
      const auto runs = dbprogtest::runs();
      CHILD_CHECK_EQ(runs.size(), c.args.empty() ? 0u : 1u);
      if (runs.size() == 1) {
        CHILD_CHECK_EQ(runs[0].program, dbprogtest::loader_path());
        CHILD_CHECK_EQ(runs[0].cwd, kDumpDir);
        CHILD_CHECK(runs[0].args == c.args);
      }
      std::string here;
      CHILD_CHECK_EQ(vob::dbprog::current_dir(&here), 0);
      CHILD_CHECK_EQ(here, kCallerDir);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.err + r.out, HasSubstr(c.message));
    forget_case();
    std::filesystem::remove_all(host().path() + "/drive_c/vobs");
  }
}

// An interruption while a program runs passes on after the call's clean-up: the dump takes
// back its directory and its lock, and both steps leave the caller in its own directory.
TEST_F(ReplicaSteps, FaultWhileAProgramRunsCleansUpAndPassesOn) {
  for (const bool dump : {true, false}) {
    SCOPED_TRACE(dump ? "dump" : "load");
    if (!dump) host().write_file("drive_c/dumps/r1/vobdb.dump", "");
    const auto r = with_vob([&](Servers &s) -> int {
      CHILD_CHECK(dump ? dbprogtest::install_dumper() : dbprogtest::install_loader());
      const char *program = dump ? "db_dumper" : "db_loader";
      pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
      dbprogtest::signal_caller(program, SIGINT);
      const Caller me = caller(s);
      cl_rec_t rec{};
      const int caught = ks::pfm_protect(
          rec, 0,
          [&] {
            (void)(dump ? ob_replica_dump(me.h, kDumpDir)
                        : ob_replica_load(me.h, kDumpDir, OB_NOT_GIVEN));
          },
          [&](int) { return ks::pfm_then::recover; });
      dbprogtest::signal_caller(program, 0);
      CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
      CHILD_CHECK_EQ(dbprogtest::runs().size(), 1u);
      std::string here;
      CHILD_CHECK_EQ(vob::dbprog::current_dir(&here), 0);
      CHILD_CHECK_EQ(here, kCallerDir);
      if (dump) {
        CHILD_CHECK(!std::filesystem::exists(dump_dir()));
        CHILD_CHECK(!locked(s));
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    forget_case();
  }
}

#endif

}  // namespace ob_replica_w_test
}  // namespace
