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
  tbs_dbid_t local_replica = 0;
  credutl_sid_credentials_t me{};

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
  // The handle registered again, with the caller as its owner.
  void own(vobh_t h) {
    if (h == nullptr) return;
    h->owner_sids = me;
  }
};

class Reformat : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    host().write_file("drive_c/tmp/.keep", "");
    host().write_file("drive_c/vobs/.keep", "");
    host().set_setting("share.vobs", host().path() + "/drive_c/vobs");
    qltest::Identities ids(host());
    ids.add_group(qltest::Identities::kPrivilegedGroup, 7000);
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
        tbs_oid_t oid{};
        memcpy(&oid, &e.replica, sizeof oid);
        e.vob->modify(
            e.local_replica, [&](vobdb::Object &o) { o.oid = oid; }, true);
        family = e.vob->find(e.vob->vob_object())->oid;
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
  };
  const std::string plain = "";
  const Case cases[] = {
      {"db at the host's schema", [](Env &) {}, 0, 1, "", 2, true, nullptr},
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
      {"nothing", [](Env &e) { std::filesystem::remove_all(e.at("db")); }, 1001, 0, "", 0, false,
       "Did not find a database in \"C:\\vobs\\a.vbs\"."},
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
      mark_case("dump");
      const tbs_status_t st = ob_dump(&e.v, 0);
      mark_case("end");
      CHILD_CHECK_EQ(st, c.status);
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
        // Dumped: the old database beside the dump, the VOB registered again.
        CHILD_CHECK(!e.has("db") && e.has("db.reformat") && e.has("dump.done"));
        CHILD_CHECK(!e.has("dump.inprog"));
        CHILD_CHECK(e.v != nullptr);
        if (c.runs == 1) CHILD_CHECK(e.has("dump.done/vobdb.dump"));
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

// An interruption while the dump program runs passes on, and the caller is back in its own
// directory when it arrives.
TEST_F(Reformat, FaultWhileDumpingGoesBackAndOn) {
  const auto r = with_reformat([&](Env &e) {
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    dbprogtest::signal_caller("db_dumper", SIGINT);
    CHILD_CHECK_EQ(dbprog::change_dir(kCaller), 0);
    cl_rec_t rec{};
    const int caught = ks::pfm_protect(
        rec, 0, [&] { (void)ob_dump(&e.v, 0); }, [&](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK(back_in_caller());
    CHILD_CHECK_EQ(dbprogtest::runs().size(), 1u);
    CHILD_CHECK(e.has("dump.inprog") && !e.has("dump.done"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace ob_reformat_w_test
}  // namespace

#endif
