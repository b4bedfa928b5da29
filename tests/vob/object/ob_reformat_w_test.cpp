// Reformatting a VOB through the real client: a VOB on this host whose storage the storage-only
// creation made, its database in this host's database stand-in, the stand-in dump and load
// programs placed in the product's server directory, and the storage directory's states
// between the two steps.
#include "vob/object/ob_reformat_w.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brokd/rgy_xdr.h"
#include "case_marks.h"
#include "dbprog_fixture.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ob_dbprog_priv.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/vobsvr_xdr.h"

#if defined(QL_DB_DUMPER_PATH) && defined(QL_DB_LOADER_PATH)

namespace {
namespace ob_reformat_w_test {

using objtest::mark_case;
using objtest::printed_case;
using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;
namespace dbprog = vob::dbprog;

constexpr const char kLocal[] = "C:\\vobs\\a.vbs";
constexpr const char kDb[] = "C:\\vobs\\a.vbs\\db";
constexpr const char kReformat[] = "C:\\vobs\\a.vbs\\db.reformat";
constexpr const char kDumpDone[] = "C:\\vobs\\a.vbs\\dump.done";
constexpr const char kDumpInprog[] = "C:\\vobs\\a.vbs\\dump.inprog";

// A VOB of this host and what serves it.
struct Env {
  Servers *s = nullptr;
  std::unique_ptr<testbed::Vobdb> db;  // this host's database server
  std::unique_ptr<testbed::VobServer> vs;
  vobdb::Vob *vob = nullptr;  // its database
  vobh_t v = nullptr;
  std::string root;    // the storage directory (Linux)
  std::string global;  // its global pathname
  tbs_uuid_t replica{};
  tbs_oid_t family{};  // the VOB's oid
  tbs_dbid_t local_replica = 0;
  credutl_sid_credentials_t me{};
  credutl_sid_credentials_t owner{};  // the VOB owner (the caller unless a case says otherwise)

  std::string at(const std::string &leaf) const { return root + "/" + leaf; }
  bool has(const std::string &leaf) const { return std::filesystem::exists(at(leaf)); }
  void make_dir(const std::string &leaf) const { std::filesystem::create_directories(at(leaf)); }
  void make_file(const std::string &leaf) const { qltest::write_file(at(leaf), ""); }
  // The schema pair 207 answers for the database at the host path `db`.
  void schemas(const std::string &path, int32_t schema, int32_t host_schema) {
    auto g = db->lock();
    if (vobdb::Vob *known = db->model().vob(path)) {
      known->schema_version = schema;
      known->second_version = host_schema;
    } else {
      db->model().set_schema_pair(path, schema, host_schema);
    }
  }
  // Whether an event on `obj` carries `comment`.
  bool has_event(db_dbid_t obj, const std::string &comment) {
    auto g = db->lock();
    for (const auto &[id, ev] : vob->events)
      if (ev.object == obj && ev.comment.find(comment) != std::string::npos) return true;
    return false;
  }
  bool vob_locked() {
    auto g = db->lock();
    return vob->locks.count(vob->vob_object()) != 0;
  }
  // Counts of the database procedure on this host's server.
  size_t calls(uint32_t proc) const { return db->count(proc); }
  // The handle registered again, with the VOB owner as its owner.
  void own(vobh_t h) {
    if (h == nullptr) return;
    h->owner_sids = owner;
  }
  // The VOB owned by the caller with another group: what the steps make is the VOB owner's,
  // which only that group tells from the caller's.
  void owned_with_group(const credutl_sid_t &group) {
    owner.gsid = group;
    vs->set_owner(owner);
    own(v);
  }
  // Whether the VOB owner owns the storage item at `path` (a pathname of this host).
  bool owner_owns(const char *path) const {
    credutl_sid_credentials_t ids{};
    int mode = 0;
    return server_get_fsobj_protections(path, 1, &ids, &mode) == 0 &&
           credutl_sid_eq(&ids.usid, &owner.usid) != 0 &&
           credutl_sid_eq(&ids.gsid, &owner.gsid) != 0;
  }
};

class Reformat : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    host().write_file("drive_c/tmp/.keep", "");
    host().write_file("drive_c/vobs/.keep", "");
    host().set_setting("share.vobs", host().path() + "/drive_c/vobs");
    // Another account's group to own the VOB's items, beside the product's group.
    people().add_group(qltest::Identities::kPrivilegedGroup, 7000);
    install_broker();
    // The platform's rename waits a moment between its own tries of a file in use.
    host().set_setting("clock.virtual_sleep", "1");
  }

  // Runs body(e) against the VOB "a.vbs" of this host: its storage made, its database (of
  // schema 54 on a server of 54) seeded with the VOB object and the local replica, the dump and
  // load programs in place.
  qltest::ChildResult with_reformat(const std::function<int(Env &)> &body,
                                    vob_feature_level_t level = 8) {
    // The cases of a test share the host root: nothing of the last one's scripts stays.
    std::filesystem::remove_all(host().path() + "/drive_c/vobs/a.vbs");
    std::filesystem::remove_all(host().path() + "/drive_c/P/bin/dumpers");
    std::filesystem::remove_all(host().path() + "/vobdb_programs");
    std::filesystem::remove(host().path() + "/files/in_use");
    return with_vob([&](Servers &s) -> int {
      Env e;
      e.s = &s;
      e.root = host().path() + "/drive_c/vobs/a.vbs";
      e.global = "\\\\" + me_ + "\\vobs\\a.vbs";
      e.replica = vobtest::uuid(11);
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.me), 0);
      e.owner = e.me;
      e.db = std::make_unique<testbed::Vobdb>();
      CHILD_CHECK(e.db->start("127.0.0.1"));
      e.db->register_with(BrokdHosts::local());
      e.vs = std::make_unique<testbed::VobServer>(e.replica, e.root);
      CHILD_CHECK(e.vs->start("127.0.0.1"));
      e.vs->register_with(BrokdHosts::local(), kLocal);
      e.vs->set_owner(e.me);
      testbed::Brokd::Texts texts(10);
      texts[0] = me_;
      texts[3] = "Windows NT";
      BrokdHosts::local().set_hostinfo(texts);
      tbs_oid_t family{};
      {
        auto g = e.db->lock();
        e.vob = &e.db->model().add_vob(kDb, level);
        e.vob->schema_version = 54;
        e.vob->second_version = 54;
        vobdb::Fixture f(*e.vob);
        e.local_replica = f.replica("original", 0, true);
        e.vob->start_trans(2, 1);
        e.vob->set_wk(21, e.local_replica);
        e.vob->end_trans();
        tbs_oid_t oid{};
        memcpy(&oid, &e.replica, sizeof oid);
        e.vob->modify(
            e.local_replica, [&](vobdb::Object &o) { o.oid = oid; }, true);
        family = e.vob->find(e.vob->vob_object())->oid;
        e.family = family;
      }
      vobh_t made = nullptr;
      const tbs_status_t st = ob_create(e.global.c_str(), me_.c_str(), kLocal, &family, &e.replica,
                                        1, 0, 1, OB_NOT_GIVEN, OB_NOT_GIVEN, nullptr, &made);
      CHILD_CHECK_EQ(st, 0);
      if (st != 0 || made == nullptr) return 1;
      e.v = made;
      e.own(e.v);
      CHILD_CHECK(dbprogtest::install_dumper());
      CHILD_CHECK(dbprogtest::install_loader());
      return body(e);
    });
  }
};

// The load's cases, the loads over an old database and the queries run as suites of their own,
// so that no suite runs long.
class ReformatLoad : public Reformat {};
class ReformatBackup : public Reformat {};
class ReformatQuery : public Reformat {};

// The working directory the steps must come back to.
constexpr const char kCaller[] = "C:\\tmp";

bool back_in_caller() {
  std::string cwd;
  return dbprog::current_dir(&cwd) == 0 && cwd == kCaller;
}

// The dump from each state of the storage directory: what it runs, where, what it leaves,
// and what it says.
TEST_F(Reformat, DumpFromEachState) {
  struct Case {
    const char *name;
    std::function<void(Env &)> prepare;
    tbs_status_t status;
    size_t runs;          // dump runs
    const char *program;  // "" the plain dump program
    size_t detaches;      // 351 calls
    bool locked;          // the VOB object afterwards
    const char *said;     // in the case's errors or output (nullptr: no error)
    int no_dump_dir = 0;
  };
  const Case cases[] = {
      {"db at the host's schema", [](Env &) {}, 0, 1, "", 2, true, nullptr},
      // What the dump makes is the VOB owner's, not the caller's.
      {"db at the host's schema, the VOB owner's group another",
       [this](Env &e) { e.owned_with_group(local(kVobAdm, "adm").gsid); }, 0, 1, "", 2, true,
       nullptr},
      {"older db: not opened, not locked", [](Env &e) { e.schemas(kDb, 53, 54); }, 0, 1, "", 2,
       false, nullptr},
      {"dumpers holds the schema's dumper", [](Env &) { dbprogtest::install_dumper(54); }, 0, 1,
       "54", 2, true, nullptr},
      {"no dumper at all",
       [](Env &) { std::filesystem::remove(dbprogtest::linux_of(dbprogtest::dumper_path())); },
       1001, 0, "", 2, true, "Could not find dumper."},
      {"rename refused three times, tried a fourth",
       [](Env &e) {
         // Each try of the rename asks the platform eleven times.
         qltest::write_file(host_root() + "/files/in_use", "33 " + e.at("db") + "\n");
       },
       0, 1, "", 5, true, nullptr},
      {"rename always refused",
       [](Env &e) { qltest::write_file(host_root() + "/files/in_use", "* " + e.at("db") + "\n"); },
       1063, 0, "", 10, true, "Unable to rename \"C:\\vobs\\a.vbs\\db\" to"},
      {"newer db", [](Env &e) { e.schemas(kDb, 80, 54); }, 1001, 0, "", 0, false,
       "Install new Quillon software before using this database."},
      {"old database's schema unreadable",
       [](Env &e) { std::filesystem::rename(e.at("db"), e.at("db.reformat")); }, 1001, 0, "", 0,
       false, "Could not get the schema of your database \"C:\\vobs\\a.vbs\\db.reformat\"."},
      {"dump.inprog left: dumped again",
       [](Env &e) {
         std::filesystem::rename(e.at("db"), e.at("db.reformat"));
         e.make_file("db.reformat/orig");
         e.make_dir("dump.inprog/partial");
         e.schemas(kReformat, 54, 54);
       },
       0, 1, "", 0, false, nullptr},
      {"db gone, dump.done",
       [](Env &e) {
         std::filesystem::rename(e.at("db"), e.at("db.reformat"));
         e.make_dir("dump.done");
         e.schemas(kReformat, 54, 54);
       },
       0, 0, "", 0, false, "Dump has already been performed."},
      {"only dump.done",
       [](Env &e) {
         std::filesystem::remove_all(e.at("db"));
         e.make_dir("dump.done");
       },
       0, 0, "", 0, false, "Dump has already been performed."},
      {"nothing", [](Env &e) { std::filesystem::remove_all(e.at("db")); }, 1001, 0, "", 0, false,
       "Did not find a database in \"C:\\vobs\\a.vbs\"."},
      {"the caller made the dump directory", [](Env &e) { e.make_dir("dump.inprog"); }, 0, 1, "",
       2, true, nullptr, 1},
      {"no dump directory made, none there", [](Env &) {}, -1, 0, "", 2, true,
       "Unable to change directory to \"C:\\vobs\\a.vbs\\dump.inprog\"", 1},
      {"dumper exits 3", [](Env &) { dbprogtest::exit_status("db_dumper", 3); }, 1001, 1, "", 2,
       true, "Could not dump database."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_reformat([&](Env &e) {
      c.prepare(e);
      dbprogtest::clear_runs();
      CHILD_CHECK_EQ(dbprog::change_dir(kCaller), 0);
      const size_t detaches = e.calls(351);
      const bool from_db = e.has("db");
      mark_case("dump");
      const tbs_status_t st = ob_dump(&e.v, c.no_dump_dir);
      mark_case("end");
      if (c.status >= 0) {
        CHILD_CHECK_EQ(st, c.status);
      } else {
        CHILD_CHECK(st != 0);
      }
      CHILD_CHECK(back_in_caller());
      CHILD_CHECK_EQ(e.calls(351) - detaches, c.detaches);
      CHILD_CHECK_EQ(e.vob_locked(), c.locked);
      const auto runs = dbprogtest::runs();
      CHILD_CHECK_EQ(runs.size(), c.runs);
      if (runs.size() == 1) {
        CHILD_CHECK_EQ(runs[0].program,
                       *c.program ? dbprogtest::dumper_path(54) : dbprogtest::dumper_path());
        CHILD_CHECK_EQ(runs[0].cwd, kDumpInprog);
        CHILD_CHECK(runs[0].args == std::vector<std::string>{kReformat});
      }
      if (st == 0) {
        // Dumped: the old database beside the dump (when there was one), the VOB registered
        // again.
        CHILD_CHECK(!e.has("db") && e.has("dump.done"));
        CHILD_CHECK_EQ(e.has("db.reformat"), std::string(c.name) != "only dump.done");
        CHILD_CHECK(!e.has("dump.inprog") && !e.has("dump.done/partial"));
        CHILD_CHECK(e.v != nullptr);
        if (c.runs == 1) CHILD_CHECK(e.has("dump.done/vobdb.dump"));
        // The database as it was is marked as such before it moves.
        if (from_db) CHILD_CHECK(e.owner_owns((std::string(kReformat) + "\\orig").c_str()));
        if (c.runs == 1 && c.no_dump_dir == 0) CHILD_CHECK(e.owner_owns(kDumpDone));
      }
      if (c.locked) CHILD_CHECK(e.has_event(e.vob->vob_object(), "Locked for dump"));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "dump");
    if (c.said != nullptr) {
      EXPECT_THAT(said + r.out, HasSubstr(c.said));
    } else {
      EXPECT_THAT(said, Not(HasSubstr("Error")));
    }
    if (c.runs == 1) {
      EXPECT_THAT(r.out, HasSubstr("Dumping database..."));
    }
  }
}

// An interruption while the dump or the load program runs passes on, and the caller is back in
// its own directory when it arrives; what the program was making is left for the next run of
// the step to take up.
TEST_F(Reformat, FaultWhileAProgramRunsGoesBackAndOn) {
  for (const bool dump : {true, false}) {
    SCOPED_TRACE(dump ? "dump" : "load");
    const auto r = with_reformat([&](Env &e) {
      if (!dump) {
        CHILD_CHECK_EQ(ob_dump(&e.v, 0), 0);
        e.own(e.v);
        dbprogtest::clear_runs();
      }
      pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
      dbprogtest::signal_caller(dump ? "db_dumper" : "db_loader", SIGINT);
      CHILD_CHECK_EQ(dbprog::change_dir(kCaller), 0);
      objtest::Record ev;
      cl_rec_t rec{};
      const int caught = ks::pfm_protect(
          rec, 0,
          [&] { (void)(dump ? ob_dump(&e.v, 0) : ob_load(&e.v, 0, &ev.info, OB_NOT_GIVEN)); },
          [&](int) { return ks::pfm_then::recover; });
      CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
      CHILD_CHECK(back_in_caller());
      CHILD_CHECK_EQ(dbprogtest::runs().size(), 1u);
      if (dump) {
        CHILD_CHECK(e.has("dump.inprog") && !e.has("dump.done"));
      } else {
        // Not loaded: no marker, the dump still there for the next load.
        CHILD_CHECK(!e.has("db") && e.has("dump.done") && !e.has("db.reformat/done"));
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The load after a dump: the load program's run, the new database moved into place and opened
// as the loaded copy, the VOB object unlocked, the reformat's event, the vob server's set-up,
// the VOB owner at level 7 and up, the local replica's identity; and the load's refusals.
TEST_F(ReformatLoad, LoadAfterADump) {
  struct Case {
    const char *name;
    int32_t schema;
    int loader_exit;
    int32_t setup_status;
    bool other_replica_oid;  // the local replica's oid is not the storage's replica uuid
    bool acls_deny;          // the VOB's ACLs grant the caller nothing on the VOB object
    vob_feature_level_t level;
    tbs_status_t status;
    const char *said;
    bool owner_group_other = false;  // the VOB owner's group is not the caller's
  };
  const Case cases[] = {
      {"schema 80", 80, 0, 0, false, false, 8, 0, nullptr},
      {"the server's own schema, level 6", OB_NOT_GIVEN, 0, 0, false, false, 6, 0, nullptr},
      {"level 7, the first to record the owner", OB_NOT_GIVEN, 0, 0, false, false, 7, 0, nullptr},
      {"a schema the host lacks", 99, 0, 0, false, false, 8, 1001,
       "Specifed VOB schema version (99) is not supported on host "},
      {"the load program exits 3", 80, 3, 0, false, false, 8, 1001, "Could not load database."},
      {"the set-up fails", 80, 0, 5, false, false, 8, 0, "Warning: Error updating vob_server."},
      {"the local replica's oid is another", 80, 0, 0, true, false, 8, 0, nullptr},
      {"ACLs that would refuse the unlock", 80, 0, 0, false, true, 8, 0, nullptr},
      {"the VOB owner's group another", 80, 0, 0, false, false, 8, 0, nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_reformat(
        [&](Env &e) {
          if (c.owner_group_other) e.owned_with_group(local(kVobAdm, "adm").gsid);
          CHILD_CHECK_EQ(ob_dump(&e.v, 0), 0);
          e.own(e.v);
          tbs_oid_t storage_oid{};
          memcpy(&storage_oid, &e.replica, sizeof storage_oid);
          uint32_t generation = 0;
          {
            auto g = e.db->lock();
            generation = e.vob->generation();
            if (c.acls_deny) {
              e.vob->acl_enforcement = 2;
              e.vob->permissions[e.vob->vob_object()][""] = 0;
            }
            if (c.other_replica_oid) {
              const tbs_uuid_t other = vobtest::uuid(12);
              e.vob->modify(
                  e.local_replica, [&](vobdb::Object &o) { memcpy(&o.oid, &other, sizeof o.oid); },
                  true);
            }
          }
          dbprogtest::clear_runs();
          dbprogtest::exit_status("db_loader", c.loader_exit);
          if (c.setup_status != 0) e.vs->set_status(VOBSVR_PROC_SETUP, c.setup_status);
          const size_t setups = e.vs->count(VOBSVR_PROC_SETUP);
          CHILD_CHECK_EQ(dbprog::change_dir(kCaller), 0);
          objtest::Record ev("reformatted");
          mark_case("load");
          const tbs_status_t st = ob_load(&e.v, 0, &ev.info, c.schema);
          mark_case("end");
          CHILD_CHECK_EQ(st, c.status);
          CHILD_CHECK(back_in_caller());
          const auto runs = dbprogtest::runs();
          if (c.status != 0) {
            // Nothing moved that a later load would miss.
            CHILD_CHECK(!e.has("db") && e.has("dump.done"));
            CHILD_CHECK(!e.has("db.reformat/done"));
            return 0;
          }
          CHILD_CHECK_EQ(runs.size(), 1u);
          if (runs.size() == 1) {
            CHILD_CHECK_EQ(runs[0].program, dbprogtest::loader_path());
            CHILD_CHECK_EQ(runs[0].cwd, kDumpDone);
            const std::vector<std::string> args =
                c.schema == OB_NOT_GIVEN
                    ? std::vector<std::string>{kReformat}
                    : std::vector<std::string>{"-schema", std::to_string(c.schema), kReformat};
            CHILD_CHECK(runs[0].args == args);
          }
          CHILD_CHECK(e.has("db") && !e.has("db.reformat") && !e.has("dump.done"));
          CHILD_CHECK(!e.has("db/done"));
          CHILD_CHECK(e.has("db/vobdb.load"));
          credutl_sid_credentials_t ids{};
          int mode = 0;
          CHILD_CHECK_EQ(server_get_fsobj_protections(kDb, 1, &ids, &mode), 0);
          CHILD_CHECK_EQ(mode & 0777, 0755);
          CHILD_CHECK(e.owner_owns(kDb));
          CHILD_CHECK(e.v != nullptr);
          auto g = e.db->lock();
          // The database at "db" is the loaded copy, of the schema asked for.
          CHILD_CHECK(!e.vob->load_mark.empty());
          CHILD_CHECK_EQ(e.vob->generation(), generation + 1);
          if (c.schema != OB_NOT_GIVEN) CHILD_CHECK_EQ(e.vob->schema_version, c.schema);
          CHILD_CHECK(e.vob->locks.count(e.vob->vob_object()) == 0);
          bool unlocked = false, reformatted = false;
          for (const auto &[id, event] : e.vob->events) {
            if (event.object != e.vob->vob_object()) continue;
            if (event.comment.find("Unlock after loading") != std::string::npos) unlocked = true;
            if (event.kind == 6 && event.op == 42 && event.comment == "reformatted")
              reformatted = true;
          }
          CHILD_CHECK(unlocked);
          CHILD_CHECK(reformatted);
          const auto asked = e.vs->requests_of(VOBSVR_PROC_SETUP);
          CHILD_CHECK_EQ(asked.size(), setups + 1);
          if (!asked.empty()) {
            vobsvr_setup_req_t q{};
            XDR x;
            xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(
                                  asked.back().args.data())),
                          u_int(asked.back().args.size()), XDR_DECODE);
            CHILD_CHECK(xdr_vobsvr_setup_req_t(&x, &q));
            xdr_destroy(&x);
            CHILD_CHECK_EQ(q.mode, 1);
          }
          CHILD_CHECK_EQ(e.vob->owner.has_value(), c.level >= 7);
          const vobdb::Object *local = e.vob->find(e.local_replica);
          CHILD_CHECK(local != nullptr &&
                      memcmp(&local->oid, &storage_oid, sizeof storage_oid) == 0);
          return 0;
        },
        c.level);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "load");
    if (c.said != nullptr) {
      EXPECT_THAT(said, HasSubstr(c.said));
    } else {
      EXPECT_THAT(said, Not(HasSubstr("Error")));
      EXPECT_THAT(r.out, HasSubstr("Loading database..."));
    }
  }
}

// A load that stops before its move into "db" (the dump cannot be removed: a file of it is in
// use) has marked its new database done: the next load runs no program, only moves it, and the
// VOB opens as the loaded copy.
TEST_F(ReformatLoad, ALoadStoppedBeforeItsMoveIsFinishedByTheNext) {
  const auto r = with_reformat([&](Env &e) {
    CHILD_CHECK_EQ(ob_dump(&e.v, 0), 0);
    e.own(e.v);
    dbprogtest::clear_runs();
    qltest::write_file(host_root() + "/files/in_use", "* " + e.at("dump.done/vobdb.dump") + "\n");
    CHILD_CHECK_EQ(dbprog::change_dir(kCaller), 0);
    objtest::Record ev("reformatted");
    mark_case("load");
    CHILD_CHECK(ob_load(&e.v, 0, &ev.info, 80) != 0);
    mark_case("end");
    CHILD_CHECK(back_in_caller());
    CHILD_CHECK_EQ(dbprogtest::runs().size(), 1u);
    CHILD_CHECK(!e.has("db") && e.has("dump.done/vobdb.dump") && e.has("db.reformat/done"));
    std::filesystem::remove(host_root() + "/files/in_use");

    vobh_t again = nullptr;
    int registered = 0;
    CHILD_CHECK_EQ(ob_reformat(e.global.c_str(), me_.c_str(), kLocal, &again, &registered), 0);
    e.own(again);
    CHILD_CHECK_EQ(ob_load(&again, 0, &ev.info, OB_NOT_GIVEN), 0);
    CHILD_CHECK_EQ(dbprogtest::runs().size(), 1u);
    CHILD_CHECK(e.has("db/vobdb.load") && !e.has("db/done") && !e.has("db.reformat"));
    auto g = e.db->lock();
    CHILD_CHECK(!e.vob->load_mark.empty());
    CHILD_CHECK_EQ(e.vob->schema_version, 80);
    CHILD_CHECK(e.vob->locks.count(e.vob->vob_object()) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "load"),
              HasSubstr("Error: Unable to remove \"C:\\vobs\\a.vbs\\dump.done\""));
}

// Moves this host's clock to 3 February, noon, local time.
void clock_to_february_third(qltest::HostRoot &root) {
  const time_t now = time(nullptr);
  struct tm target {};
  localtime_r(&now, &target);
  target.tm_mon = 1;
  target.tm_mday = 3;
  target.tm_hour = 12;
  target.tm_min = target.tm_sec = 0;
  target.tm_isdst = -1;
  root.set_setting("clock.offset", std::to_string(long(mktime(&target) - now)));
}

// A load over the old database a dump left: kept under the backup name of the host clock's
// month and day (with a counter when that name is taken), or removed when the caller discards
// it or it was a half-made load; and a load before any dump.
TEST_F(ReformatBackup, LoadOverTheOldDatabase) {
  struct Case {
    const char *name;
    bool dump;
    std::function<void(Env &)> prepare;
    int discard;
    tbs_status_t status;
    const char *backup;  // the leaf it is kept under, nullptr: not kept
    const char *said;
  };
  const Case cases[] = {
      {"kept", true, [](Env &) {}, 0, 0, "db.02.03", "Renamed old database directory to \""},
      {"name taken", true, [](Env &e) { e.make_dir("db.02.03"); }, 0, 0, "db.02.03.1",
       "Renamed old database directory to \"C:\\vobs\\a.vbs\\db.02.03.1\"."},
      {"two names taken", true,
       [](Env &e) {
         e.make_dir("db.02.03");
         e.make_dir("db.02.03.1");
       },
       0, 0, "db.02.03.2", "db.02.03.2"},
      {"discarded", true, [](Env &) {}, 1, 0, nullptr, nullptr},
      {"a half-made load", true, [](Env &e) { std::filesystem::remove(e.at("db.reformat/orig")); },
       0, 0, nullptr, nullptr},
      {"not dumped", false, [](Env &) {}, 0, 1001, nullptr,
       "Database must be dumped before it can be loaded."},
      // An earlier load that stopped: only what it left undone is done, with no new run.
      {"loaded, not moved", true,
       [](Env &e) {
         std::filesystem::remove(e.at("db.reformat/orig"));
         e.make_file("db.reformat/done");
         std::filesystem::remove_all(e.at("dump.done"));
       },
       0, 0, nullptr, "Warning: Unable to remove \"C:\\vobs\\a.vbs\\dump.done\""},
      {"moved, marker left", true,
       [](Env &e) {
         std::filesystem::remove(e.at("db.reformat/orig"));
         std::filesystem::remove_all(e.at("dump.done"));
         std::filesystem::rename(e.at("db.reformat"), e.at("db"));
         e.make_file("db/done");
       },
       0, 0, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_reformat([&](Env &e) {
      if (c.dump) CHILD_CHECK_EQ(ob_dump(&e.v, 0), 0);
      e.own(e.v);
      if (c.dump) e.make_file("db.reformat/old-contents");
      c.prepare(e);
      dbprogtest::clear_runs();
      clock_to_february_third(host());
      objtest::Record ev;
      mark_case("load");
      const tbs_status_t st = ob_load(&e.v, c.discard, &ev.info, OB_NOT_GIVEN);
      mark_case("end");
      CHILD_CHECK_EQ(st, c.status);
      if (st != 0) {
        CHILD_CHECK_EQ(dbprogtest::runs().size(), 0u);
        return 0;
      }
      const bool resumed = std::string(c.name).find("not moved") != std::string::npos ||
                           std::string(c.name).find("marker") != std::string::npos;
      CHILD_CHECK_EQ(dbprogtest::runs().size(), resumed ? 0u : 1u);
      CHILD_CHECK(e.has("db") && !e.has("db/done") && !e.has("db.reformat"));
      // A resumed load moves what the earlier one made; a new one makes "db" afresh.
      CHILD_CHECK_EQ(e.has("db/old-contents"), resumed);
      if (c.backup != nullptr) {
        const std::string kept = c.backup;
        CHILD_CHECK(e.has(kept + "/old-contents"));
        CHILD_CHECK(!e.has(kept + "/orig"));
      } else {
        for (const auto &entry : std::filesystem::directory_iterator(e.root))
          CHILD_CHECK(entry.path().filename().string().rfind("db.", 0) != 0);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "load");
    if (c.said != nullptr) {
      EXPECT_THAT(said, HasSubstr(c.said));
    }
    if (c.backup != nullptr) {
      const std::string backup = std::string(kLocal) + "\\" + c.backup;
      EXPECT_THAT(said,
                  HasSubstr("Warning: Renamed old database directory to \"" + backup + "\"."));
      EXPECT_THAT(said, HasSubstr("Warning: Please remove this database backup when you are "
                                  "satisfied with the reformat."));
    } else {
      EXPECT_THAT(said, Not(HasSubstr("Renamed old database")));
    }
  }
}

// Whether a database needs the reformat, by its schema and this host's server's, found by its
// pathname or through the handle in each state the storage directory can be in.
TEST_F(ReformatQuery, NeedsReformat) {
  struct Case {
    const char *name;
    bool handle;
    std::function<void(Env &)> prepare;
    int32_t schema, host_schema;
    int quiet;
    tbs_status_t status;
    int needs;
    std::vector<std::string> said;
  };
  const auto moved = [](Env &e) { std::filesystem::rename(e.at("db"), e.at("db.reformat")); };
  const Case cases[] = {
      {"53 on 54", false, nullptr, 53, 54, 0, 0, 1, {}},
      {"54 on 53", false, nullptr, 54, 53, 0, 0, 1, {}},
      {"54 on 54", false, nullptr, 54, 54, 0, 0, 0, {}},
      {"80 on 54",
       false,
       nullptr,
       80,
       54,
       0,
       1001,
       0,
       {"Install new Quillon software before using this database."}},
      {"80 on 54, quiet", false, nullptr, 80, 54, 1, 1001, 0, {}},
      {"through the handle: db", true, nullptr, 53, 54, 0, 0, 1, {}},
      {"through the handle: the old database a dump left",
       true,
       [&](Env &e) {
         moved(e);
         e.make_file("db.reformat/orig");
         e.schemas(kReformat, 53, 54);
       },
       0,
       0,
       0,
       0,
       1,
       {}},
      {"through the handle: the dump",
       true,
       [&](Env &e) {
         moved(e);
         e.make_dir("dump.done");
         e.schemas(kDumpDone, 54, 54);
       },
       0,
       0,
       0,
       0,
       0,
       {}},
      {"through the handle: none",
       true,
       [&](Env &e) { moved(e); },
       0,
       0,
       0,
       1001,
       0,
       {"Could not get the schema of your database \"C:\\vobs\\a.vbs\\db\".",
        "Did not find a database in \"C:\\vobs\\a.vbs\"."}},
      {"through the handle: none, quiet", true, [&](Env &e) { moved(e); }, 0, 0, 1, 1001, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_reformat([&](Env &e) {
      if (c.schema != 0) e.schemas(kDb, c.schema, c.host_schema);
      if (c.prepare) c.prepare(e);
      int needs = -1;
      mark_case("ask");
      const tbs_status_t st =
          ob_needs_reformat(c.handle ? e.v : nullptr, c.handle ? nullptr : kDb, c.quiet, &needs);
      mark_case("end");
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(needs, c.needs);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "ask");
    for (const std::string &s : c.said) EXPECT_THAT(said, HasSubstr(s));
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    }
  }
  // A handle and a pathname together are the caller's fault.
  const auto r = with_reformat([&](Env &e) {
    int needs = -1;
    CHILD_CHECK_EQ(ob_needs_reformat(e.v, kDb, 0, &needs), 1001);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"ob_needs_reformat\"."));
}

// Registering a VOB again from its storage directory: the registry entry, the host-name item
// and the replica uuid file, made when missing unless the registry knows the VOB already.
TEST_F(ReformatQuery, RegisterFromStorage) {
  struct Case {
    const char *name;
    const char *host;  // nullptr: this host
    std::function<void(Env &)> prepare;
    tbs_status_t status;
    int registered;
    bool fresh_replica;  // a new replica uuid file was written
    const char *said;
  };
  const auto family_entry = [](Env &e) {
    tbs_uuid_t family{};
    tbs_oid_to_uuid(&e.family, &family);
    e.s->registry->put(RGY_DB_VOB_OBJECT, "-vob_family=" + vobtest::text(family) +
                                              ";-vob_replica=" + vobtest::text(vobtest::uuid(40)) +
                                              ";-hostname=elsewhere;-local_path=C:\\x;");
  };
  const Case cases[] = {
      {"registered", nullptr, nullptr, 0, 1, false, nullptr},
      {"already in the registry", nullptr,
       [](Env &e) {
         e.s->registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + vobtest::text(e.replica) +
                                                   ";-hostname=x;-local_path=C:\\x;");
       },
       0, 0, false, nullptr},
      {"another host", "hostB", nullptr, 1001, 0, false,
       "Versioned object base is not on local host."},
      {"no replica uuid file, the VOB registered", nullptr,
       [&](Env &e) {
         std::filesystem::remove(e.at("replica_uuid"));
         family_entry(e);
       },
       1001, 0, false, "Vob already registered before reformat"},
      {"no replica uuid file, the VOB unknown", nullptr,
       [](Env &e) { std::filesystem::remove(e.at("replica_uuid")); }, 0, 1, true, nullptr},
      {"the registry refuses the entry", nullptr,
       [](Env &e) { e.s->registry->always_modified(true); }, -1, 0, false,
       "Could not add VOB to object registry."},
      // The handle cannot be made for a VOB oid that names no VOB, after the entry was added.
      {"no handle for the storage: the entry taken back", nullptr,
       [](Env &e) {
         std::string text = qltest::read_file(e.at("vob_oid"));
         for (char &ch : text)
           if (isxdigit(static_cast<unsigned char>(ch))) ch = '0';
         qltest::write_file(e.at("vob_oid"), text);
       },
       -1, 0, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_reformat([&](Env &e) {
      std::filesystem::remove(e.at(".hostname"));
      if (c.prepare) c.prepare(e);
      const size_t before = e.s->registry->entries(RGY_DB_VOB_OBJECT).size();
      const size_t adds = e.s->registry->calls(BROKD_PROC_RGY_ADD);
      vobh_t h = nullptr;
      int registered = -1;
      mark_case("register");
      const tbs_status_t st =
          ob_reformat(e.global.c_str(), c.host ? c.host : me_.c_str(), kLocal, &h, &registered);
      mark_case("end");
      if (c.status >= 0) {
        CHILD_CHECK_EQ(st, c.status);
      } else {
        CHILD_CHECK(st != 0);
      }
      CHILD_CHECK_EQ(registered, c.registered);
      const auto entries = e.s->registry->entries(RGY_DB_VOB_OBJECT);
      CHILD_CHECK_EQ(entries.size(), before + size_t(registered));
      if (std::string(c.name).find("taken back") != std::string::npos) {
        // The entry was added (and accepted) before it went again.
        CHILD_CHECK_EQ(e.s->registry->calls(BROKD_PROC_RGY_ADD), adds + 1);
        CHILD_CHECK(e.s->registry->calls(BROKD_PROC_RGY_REMOVE) >= 1u);
      }
      if (st != 0) {
        CHILD_CHECK(h == nullptr);
        CHILD_CHECK_EQ(e.has("replica_uuid"),
                       std::string(c.name).find("file") == std::string::npos);
        return 0;
      }
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK(e.has(".hostname"));
      tbs_uuid_t now{};
      CHILD_CHECK_EQ(map_stg_pname_to_replica_uuid(e.global.c_str(), &now), 0);
      CHILD_CHECK_EQ(memcmp(&now, &e.replica, sizeof now) != 0, c.fresh_replica);
      if (registered != 0)
        CHILD_CHECK(entries.back().text.find("-vob_replica=" + vobtest::text(now)) !=
                    std::string::npos);
      credutl_sid_credentials_t ids{};
      int mode = 0;
      CHILD_CHECK_EQ(
          server_get_fsobj_protections((e.global + "\\replica_uuid").c_str(), 1, &ids, &mode), 0);
      CHILD_CHECK_EQ(mode & 0777, 0444);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "register");
    if (c.said != nullptr) {
      EXPECT_THAT(said, HasSubstr(c.said));
    } else {
      // (The storage's own items may draw protection notes; the registration says nothing.)
      for (const char *refusal : {"Could not add VOB", "Vob already registered", "not on local"})
        EXPECT_THAT(said, Not(HasSubstr(refusal)));
    }
  }
}

// Removing a tree that is not there is no failure worth a message.
TEST_F(ReformatQuery, RemoveTreeOfAMissingPath) {
  auto r = child([&] {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
    host().write_file("drive_c/tree/a/b", "x");
    mark_case("remove");
    CHILD_CHECK_EQ(ob_remove_tree("C:\\nowhere\\at all"), -4);
    CHILD_CHECK_EQ(ob_remove_tree("C:\\tree"), 0);
    CHILD_CHECK_EQ(ob_remove_tree("C:\\tree"), -4);
    mark_case("end");
    CHILD_CHECK(!std::filesystem::exists(host().path() + "/drive_c/tree"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printed_case(r.err, "remove"), "");
}

}  // namespace ob_reformat_w_test
}  // namespace

#endif
