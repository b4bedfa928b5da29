// Removing a whole VOB through the real client: a VOB of this host whose storage the
// storage-only creation made (\\<this host>\vobs\a.vbs), its database in this host's database
// stand-in, its vob server and its per-VOB database servers listed by this host's broker,
// its registry entries added by the test.  Covered: the removal's refusals and the closing
// message of each stage, the renames away and back, the pools, the two forms of the database
// deletion, the registry switch; stopping the per-VOB database servers (answering, silent,
// failing, an unreachable broker); removing cross-VOB hyperlinks before the VOB goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_marks.h"
#include "hlink_w_fixture.h"
#include "host/host_pipe.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "nt/ntaccount.h"
#include "ks/server_id_nt.h"
#include "nt/ntutil.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobrpc/vobrpc_standin.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/ob_delete_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_stg.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace ob_delete_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::mark_case;
using objtest::printed_case;
using testbed::Vobrpc;
using vobtest::Servers;

constexpr const char kNotDeleted[] = "Versioned object base \"%s\" not deleted.";

std::string said(const char *format, const std::string &arg) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, format, arg.c_str());
  return buf;
}

// A removable VOB and the servers around it.
struct Env {
  Servers *s = nullptr;
  testbed::Vobdb *db = nullptr;
  testbed::VobServer *server = nullptr;
  std::vector<std::unique_ptr<Vobrpc>> rpcs;
  vobh_t h = nullptr;
  std::string stg;   // the storage pathname
  std::string disk;  // the storage directory on this host
  std::string db_pname;
  tbs_uuid_t replica{};
  credutl_sid_credentials_t me{};

  // The VOB's registry entries, in the databases that hold them.
  size_t registered() const {
    const std::string key = "-vob_replica=" + vobtest::text(replica) + ";";
    size_t n = 0;
    for (const int32_t kind : {RGY_DB_VOB_OBJECT, RGY_DB_VOB_TAG})
      for (const auto &e : s->registry->entries(kind))
        if (e.text.find(key) != std::string::npos) ++n;
    return n;
  }
  // A pool of kind "s" that the pool-path map places at `target` (a pathname of this host).
  std::vector<std::string> map_texts;
  vobinfo_poolmap_entry_t map_source{}, map_target{};
  void map_pool(const std::string &source, const std::string &target) {
    map_texts = {source, target};
    map_source = {map_texts[0].data(), int32_t(source.size()), int32_t(source.size() + 1)};
    map_target = {map_texts[1].data(), int32_t(target.size()), int32_t(target.size() + 1)};
    h->poolmap_count = 1;
    h->poolmap_source = &map_source;
    h->poolmap_target = &map_target;
  }
  bool db_held() const {
    auto g = db->lock();
    return db->model().vob(db_pname) != nullptr;
  }
};

class ObDelete : public objtest::ShareTest {
 protected:
  void SetUp() override {
    ShareTest::SetUp();
    // The vob server's exit waits a second before it looks at the broker.
    host().set_setting("clock.virtual_sleep", "1");
    install_broker();
  }

  // This host's broker describing its host as `os`.
  void describe_host(const char *os) {
    testbed::Brokd::Texts texts(10);
    texts[0] = me_;
    texts[3] = os;
    BrokdHosts::local().set_hostinfo(texts);
  }

  // Runs body(e) in a child against a fresh VOB of this host with `vobrpcs` per-VOB database
  // servers and the pools "s/sdft", "d/ddft" and "c/cdft".
  qltest::ChildResult with_removable(int vobrpcs, const std::function<int(Env &)> &body) {
    std::filesystem::remove_all(host().path() + "/vobs");
    std::filesystem::create_directories(host().path() + "/vobs");
    return with_vob([&](Servers &s) -> int {
      Env e;
      e.s = &s;
      e.stg = "\\\\" + me_ + "\\vobs\\a.vbs";
      e.disk = host().path() + "/vobs/a.vbs";
      e.replica = vobtest::uuid(21);
      const tbs_oid_t family = vobtest::oid(21);
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.me), 0);
      testbed::Vobdb db;
      CHILD_CHECK(db.start("127.0.0.1"));
      db.register_with(BrokdHosts::local());
      e.db = &db;
      testbed::VobServer server(e.replica, e.disk);
      CHILD_CHECK(server.start("127.0.0.1"));
      server.register_with(BrokdHosts::local(), e.stg);
      // A new server answers after an exit; the broker forgets the old one at once.
      server.set_restarts(true);
      server.drop_entry_after(BrokdHosts::local(), 0);
      server.set_owner(e.me);
      e.server = &server;
      describe_host("Windows NT");
      CHILD_CHECK_EQ(ob_create(e.stg.c_str(), me_.c_str(), e.stg.c_str(), &family, &e.replica, 1,
                               0, 1, OB_NOT_GIVEN, OB_NOT_GIVEN, nullptr, &e.h),
                     0);
      CHILD_CHECK(e.h != nullptr);
      e.h->owner_sids = e.me;
      const char *db_pname = nullptr;
      CHILD_CHECK_EQ(map_get_stg_item_name(e.h, VOB_STG_ITEM_DB, 0, 1, &db_pname), 0);
      e.db_pname = db_pname;
      {
        auto g = db.lock();
        vobdb::Vob &vob = db.model().add_vob(e.db_pname);
        vob.modify(vob.vob_object(), [&](vobdb::Object &o) { o.oid = family; }, true);
        vob.logs.push_back("log1");
      }
      for (const char *pool : {"s/sdft", "d/ddft", "c/cdft"})
        std::filesystem::create_directories(e.disk + "/" + pool);
      for (int i = 0; i < vobrpcs; ++i) {
        e.rpcs.push_back(std::make_unique<Vobrpc>());
        CHILD_CHECK(e.rpcs.back()->start("127.0.0.1"));
        e.rpcs.back()->register_with(BrokdHosts::local(), e.stg);
      }
      const std::string r = vobtest::text(e.replica);
      s.registry->put(RGY_DB_VOB_OBJECT, "-vob_family=" + vobtest::text(family) +
                                             ";-vob_replica=" + r + ";-hostname=" + me_ +
                                             ";-local_path=" + e.stg + ";");
      s.registry->put(RGY_DB_VOB_TAG, "-tag=\\a;-hostname=" + me_ + ";-global_path=" + e.stg +
                                          ";-vob_replica=" + r + ";",
                      "site");
      CHILD_CHECK_EQ(e.registered(), 2u);
      server.server().clear_requests();
      return body(e);
    });
  }
};

// Every road of a removal: what it refuses before it touches anything, the closing message
// of each stage it stops at, and what a finished removal leaves (nothing, the handle NULL).
TEST_F(ObDelete, RemovalRoads) {
  struct Case {
    const char *name;
    std::function<void(Env &)> prepare;  // the fault, run just before the removal
    int no_registry;
    const char *db_log;
    tbs_status_t want;
    std::vector<std::string> said;  // in this order
    // After the call.
    size_t exits, pools_removed, deletes, log_deletes;
    bool tree_left, db_left, registered;
    bool tmp_left = false;   // the storage directory still under its ".tmp" name
    bool widened = false;    // the group-write bit the renames needed is still set
  };
  const std::string stg = "\\\\" + me_ + "\\vobs\\a.vbs";
  const std::string disk = host().path() + "/vobs/a.vbs";
  const std::string unable_access = "Unable to access \"" + stg + "\"";
  const Case cases[] = {
      {"storage not accessible",
       [](Env &e) { std::filesystem::remove_all(e.disk); }, 0, nullptr, TBS_ST_ERROR,
       {unable_access, said(kNotDeleted, stg)}, 0, 0, 0, 0, false, true, true},
      {"transaction open",
       [](Env &e) {
         db_db_h_t dbh = nullptr;
         (void)map_db_start_trans(e.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
       },
       0, nullptr, TBS_ST_ERROR,
       {"Cannot delete versioned object base while transaction in progress: \"" + stg + "\"",
        said(kNotDeleted, stg)},
       0, 0, 0, 0, true, true, true},
      // This host is of its own family: the heterogeneous server is hostA.
      {"heterogeneous host",
       [this](Env &e) {
         testbed::Brokd::Texts texts(10);
         texts[0] = "hostA";
         texts[3] = "Linux";
         broker(0).set_hostinfo(texts);
         e.h = register_a(*e.s);
       },
       0, nullptr, TBS_ST_ERROR,
       {"VOB deletion is disallowed between client and heterogeneous server \"hostA\"",
        said(kNotDeleted, "unknown")},
       0, 0, 0, 0, true, true, true},
      {"first rename refused",
       [this](Env &e) { host().write_file("files/in_use", "* " + e.disk + "\n"); }, 0, nullptr,
       TBS_ST_ERROR,
       {"Unable to rename versioned object base storage directory \"" + stg +
            "\" prior to deleting it.",
        said(kNotDeleted, stg)},
       1, 0, 0, 0, true, true, true},
      // Only the bit the removal added is taken away again: one the storage had stays.
      {"first rename refused, storage group-writable before",
       [this](Env &e) {
         credutl_sid_credentials_t keep{};
         keep.usid = CREDUTL_SID_DONTCARE;
         keep.gsid = CREDUTL_SID_DONTCARE;
         CHILD_CHECK_EQ(server_protect_fsobj(e.stg.c_str(), &keep, 0, 020), 0);
         host().write_file("files/in_use", "* " + e.disk + "\n");
       },
       0, nullptr, TBS_ST_ERROR,
       {"Unable to rename versioned object base storage directory \"" + stg +
            "\" prior to deleting it.",
        said(kNotDeleted, stg)},
       1, 0, 0, 0, true, true, true, false, true},
      {"rename back refused",
       [this](Env &e) { host().write_file("files/in_use", "* " + e.disk + ".tmp\n"); }, 0,
       nullptr, TBS_ST_EACCES,
       {"Unable to rename \"" + stg + ".tmp\" to \"" + stg + "\"",
        said("Versioned object base \"%s\" was partially deleted.", stg)},
       1, 0, 0, 0, false, true, true, true, true},
      {"success", nullptr, 0, nullptr, 0, {}, 2, 3, 1, 0, false, false, false},
      // The hyperlink clean-up's result is not the removal's.
      {"hyperlink clean-up fails", [](Env &e) { e.db->inject_nth(147, 1, 11); }, 0, nullptr, 0,
       {"Lock on VOB database \"" + stg + "\" prevents all write operations."}, 2, 3, 1, 0,
       false, false, false},
      {"log argument, older server",
       [](Env &e) { e.db->script_status(476, 12); }, 0, "log1", 0, {}, 2, 3, 1, 1, false, false,
       false},
      {"log argument", nullptr, 0, "log1", 0, {}, 2, 3, 0, 1, false, true, false},
      {"no registry", nullptr, 1, nullptr, 0, {}, 2, 3, 1, 0, false, false, true},
      // The VOB is gone by then: entries the registry will not give up are left behind.
      {"registry refuses the removal",
       [](Env &e) { e.s->registry->set_status(TBS_ST_EACCES); }, 0, nullptr, 0,
       {"Operation \"rgy_findbyuuid_entry\" failed", "Trouble contacting registry"},
       2, 3, 1, 0, false, false, true},
      {"pool through the pool-path map",
       [this](Env &e) {
         std::filesystem::create_directories(host().path() + "/vobs/elsewhere");
         e.map_pool("s\\far", "\\\\" + me_ + "\\vobs\\elsewhere");
       },
       0, nullptr, 0,
       {"Warning: Unable to delete versioned object base pool directory \"\\\\" + me_ +
        "\\vobs\\elsewhere\"."},
       2, 3, 1, 0, false, false, false},
      {"pool missing",
       [this](Env &e) { e.map_pool("s\\far", "\\\\" + me_ + "\\vobs\\nowhere"); }, 0,
       nullptr, 0, {}, 2, 3, 1, 0, false, false, false},
      // A pool that is a link reads as the directory it names and goes the same way.
      {"pool that is a link",
       [this](Env &e) {
         std::filesystem::create_directories(host().path() + "/vobs/elsewhere");
         std::filesystem::create_directory_symlink(host().path() + "/vobs/elsewhere",
                                                   e.disk + "/s/linked");
       },
       0, nullptr, 0, {}, 2, 4, 1, 0, false, false, false},
      {"database deletion fails", [](Env &e) { e.db->script_status(2, 11); }, 0, nullptr,
       TBS_ST_VOB_DB_LOCKED,
       {said("Versioned object base \"%s\" may have been partially deleted.", stg)}, 2, 3, 1, 0,
       true, true, true, false, true},
      {"tree removal refused",
       [this](Env &e) { host().write_file("files/in_use", "* " + e.disk + "/vob_oid\n"); }, 0,
       nullptr, TBS_ST_ERROR,
       {"Unable to delete versioned object base directory \"" + stg + "\"",
        said("Versioned object base \"%s\" may not have been completely deleted.", stg)},
       2, 3, 1, 0, true, false, true, false, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    host().write_file("files/in_use", "");
    const auto r = with_removable(2, [&](Env &e) -> int {
      credutl_sid_credentials_t ids{};
      int before = 0;
      CHILD_CHECK_EQ(server_get_fsobj_protections(e.stg.c_str(), 1, &ids, &before), 0);
      CHILD_CHECK_EQ(before & 020, 0);
      if (k.prepare) k.prepare(e);
      // What a link or the pool-path map names outside the storage is never removed.
      const std::string elsewhere = host().path() + "/vobs/elsewhere";
      const bool outside = std::filesystem::exists(elsewhere);
      vobh_t h = e.h;
      mark_case("delete");
      const tbs_status_t st = ob_delete(&h, k.no_registry, k.db_log);
      mark_case("end");
      CHILD_CHECK_EQ(st, k.want);
      CHILD_CHECK(h == (k.want == 0 ? nullptr : e.h));
      CHILD_CHECK_EQ(e.server->exits(), k.exits);
      CHILD_CHECK_EQ(e.server->count(VOBSVR_PROC_REMOVE_CONTAINER), k.pools_removed);
      CHILD_CHECK_EQ(e.db->count(2), k.deletes);
      CHILD_CHECK_EQ(e.db->count(476), k.log_deletes);
      // The log form goes first; the plain one follows only where an older server refused it.
      if (k.log_deletes != 0 && k.deletes != 0) {
        std::vector<uint32_t> order;
        for (const testbed::Request &q : e.db->server().requests())
          if (q.proc == 2 || q.proc == 476) order.push_back(q.proc);
        CHILD_CHECK(order == (std::vector<uint32_t>{476, 2}));
      }
      // Every removal that gets as far as stopping the servers has walked the VOB's hyperlinks
      // first.
      if (k.exits != 0) CHILD_CHECK(e.db->count(147) > 0);
      CHILD_CHECK_EQ(std::filesystem::exists(e.disk), k.tree_left);
      CHILD_CHECK_EQ(std::filesystem::exists(e.disk + ".tmp"), k.tmp_left);
      if (k.tree_left) {
        int after = 0;
        CHILD_CHECK_EQ(server_get_fsobj_protections(e.stg.c_str(), 1, &ids, &after), 0);
        CHILD_CHECK_EQ(after, k.widened ? before | 020 : before);
      }
      CHILD_CHECK_EQ(e.db_held(), k.db_left);
      CHILD_CHECK_EQ(std::filesystem::exists(elsewhere), outside);
      CHILD_CHECK_EQ(e.registered(), k.registered ? 2u : 0u);
      // Every per-VOB database server is asked to let go once the removal gets that far.
      for (const auto &rpc : e.rpcs) CHILD_CHECK_EQ(rpc->quits(), k.exits > 0 ? 1u : 0u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = printed_case(r.err, "delete");
    size_t at = 0;
    for (const std::string &text : k.said) {
      const size_t found = out.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << "\nin:\n" << out;
      if (found != std::string::npos) at = found + text.size();
    }
    // A removal that succeeds prints no error beyond those the case names.
    if (k.want == 0) {
      std::stringstream lines(out);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.find("Error") == std::string::npos) continue;
        bool named = false;
        for (const std::string &text : k.said)
          named = named || line.find(text) != std::string::npos;
        EXPECT_TRUE(named) << line;
      }
    }
    if (k.said.empty()) {
      EXPECT_THAT(out, Not(HasSubstr("Warning")));
    }
  }
}

}  // namespace ob_delete_w_test
}  // namespace

namespace {
namespace ob_delete_w_test {

inline void trace_ob(bool on) {
  imsg_set_trace_subsys(on ? "vob/ob" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

class VobrpcQuit : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    install_broker();
  }
  std::string stg() const { return "\\\\" + me_ + "\\vobs\\a.vbs"; }
  // Servers answering as `quits` says, listed by this host's broker for the VOB, and one
  // listed for another VOB.
  std::vector<std::unique_ptr<Vobrpc>> listed(const std::vector<Vobrpc::Quit> &quits,
                                              const std::string &stg) {
    std::vector<std::unique_ptr<Vobrpc>> out;
    for (const Vobrpc::Quit q : quits) {
      out.push_back(std::make_unique<Vobrpc>());
      if (!out.back()->start("127.0.0.1")) return {};
      out.back()->set_quit(q);
      out.back()->register_with(BrokdHosts::local(), stg);
    }
    out.push_back(std::make_unique<Vobrpc>());
    if (!out.back()->start("127.0.0.1")) return {};
    out.back()->register_with(BrokdHosts::local(), stg + "2");
    return out;
  }
};

// An answer is a quit; an RPC error makes the result 1001 while the next server is still
// asked; a server of another VOB is never asked; no broker on the host: [89] and its status.
TEST_F(VobrpcQuit, EveryListedServerIsAsked) {
  using Q = Vobrpc::Quit;
  struct Case {
    const char *name;
    std::vector<Q> quits;
    const char *host;  // nullptr: this host
    tbs_status_t want;
    const char *said;
    bool foreign_first = false;  // an IPv6-only entry listed before the others
  };
  const Case cases[] = {
      {"two answer", {Q::answer, Q::answer}, nullptr, 0, nullptr},
      {"none listed", {}, nullptr, 0, nullptr},
      {"first fails", {Q::rpc_error, Q::answer}, nullptr, TBS_ST_ERROR, nullptr},
      {"no broker", {Q::answer}, "hostDown", -1,
       "brokd_get_handle failed, hostname is \"hostDown\"."},
      // Only the broker host's own address is called: a server listed with no port of its
      // family is a server that cannot be reached there.
      {"listed on another family", {Q::answer}, nullptr, TBS_ST_ERROR, nullptr, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &) -> int {
      if (k.foreign_first) {
        testbed::Brokd::Server entry;
        entry.program = Vobrpc::kProg;
        entry.version = Vobrpc::kVers;
        entry.protocol = 2;
        entry.ports = {{AF_INET6, 9}};
        entry.path = stg();
        BrokdHosts::local().add_server(entry);
      }
      const auto servers = listed(k.quits, stg());
      CHILD_CHECK_EQ(servers.size(), k.quits.size() + 1);
      stg_area_t area = stg_create_area(512);
      mark_case("quit");
      const tbs_status_t st =
          ob_kill_all_vobrpc_servers(k.host != nullptr ? k.host : me_.c_str(), stg().c_str(), area);
      mark_case("end");
      stg_delete_area(&area);
      if (k.want == -1)
        CHILD_CHECK(st != 0);
      else
        CHILD_CHECK_EQ(st, k.want);
      const size_t each = k.host == nullptr && !k.foreign_first ? 1u : 0u;
      for (size_t i = 0; i < k.quits.size(); ++i) CHILD_CHECK_EQ(servers[i]->quits(), each);
      CHILD_CHECK_EQ(servers.back()->quits(), 0u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.said != nullptr) {
      EXPECT_THAT(printed_case(r.err, "quit"), HasSubstr(k.said));
    }
  }
}

// Detaching all servers: the per-VOB servers first, then every database server of the host,
// each outcome traced at level 1 of "vob/ob" (and nothing traced untraced).  A database server
// that refuses to detach only warns: the host's servers are told and the detach goes on.
TEST_F(VobrpcQuit, DetachTellsBothKindsOfServer) {
  using Q = Vobrpc::Quit;
  struct Case {
    const char *name;
    Q quit;
    int32_t detach_status;
    tbs_status_t want;
    size_t detaches;
    const char *traced;
  };
  const Case cases[] = {
      {"both let go", Q::answer, 0, 0, 1, "all db_servers successfully quit vob"},
      {"a database server refuses", Q::answer, 5, 0, 1, "all db_servers successfully quit vob"},
      {"a per-VOB server fails", Q::rpc_error, 0, TBS_ST_ERROR, 0,
       "vobrpc_server quit vob not successful for vob"},
  };
  for (const Case &k : cases) {
    for (const bool traced : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (traced ? ", traced" : ""));
      const auto r = with_vob([&](Servers &) -> int {
        testbed::Vobdb db;
        CHILD_CHECK(db.start("127.0.0.1"));
        db.register_with(BrokdHosts::local());
        if (k.detach_status != 0) db.script_status(351, k.detach_status);
        const auto servers = listed({k.quit}, stg());
        CHILD_CHECK_EQ(servers.size(), 2u);
        trace_ob(traced);
        stg_area_t area = stg_create_area(512);
        mark_case("detach");
        const tbs_status_t st = ob_detach_all_servers(area, me_.c_str(), stg().c_str());
        mark_case("end");
        trace_ob(false);
        stg_delete_area(&area);
        CHILD_CHECK_EQ(st, k.want);
        CHILD_CHECK_EQ(servers[0]->quits(), 1u);
        CHILD_CHECK_EQ(db.count(351), k.detaches);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string out = printed_case(r.err, "detach");
      if (traced) {
        EXPECT_THAT(out, HasSubstr(std::string(k.traced) + " " + stg()));
      } else {
        EXPECT_THAT(out, Not(HasSubstr("quit vob")));
      }
      if (k.detach_status != 0) {
        EXPECT_THAT(out, HasSubstr("Detach from VOB operation failed. Continuing."));
      }
    }
  }
}

// A server that stays silent is left to let go in its own time: after the 10-second wait the
// next server is asked and the result is success.  Slow, so it runs as an entry of its own.
TEST_F(VobrpcQuit, DISABLED_SilentServerIsNoFailure) {
  const auto r = with_vob([&](Servers &) -> int {
    const auto servers = listed({Vobrpc::Quit::silence, Vobrpc::Quit::answer}, stg());
    CHILD_CHECK_EQ(servers.size(), 3u);
    stg_area_t area = stg_create_area(512);
    CHILD_CHECK_EQ(ob_kill_all_vobrpc_servers(me_.c_str(), stg().c_str(), area), 0);
    stg_delete_area(&area);
    CHILD_CHECK_EQ(servers[0]->quits(), 1u);
    CHILD_CHECK_EQ(servers[1]->quits(), 1u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace ob_delete_w_test
}  // namespace

namespace {
namespace ob_delete_w_test {

using hlinkwtest::FarVob;
using hlinkwtest::record_at;

constexpr vob_mtype_t kMtAttype = 15;

class CleanupHlinks : public hlinkwtest::HlinkWriteTest {};

// In a VOB that is not replicated, every hyperlink with an end in another VOB goes, both
// arrows and in whichever VOB it was made; hyperlinks inside the VOB stay.  A replicated VOB
// keeps them all.  A deletion that fails leaves that hyperlink and the walk goes on.
TEST_F(CleanupHlinks, CrossVobLinksGoSameVobLinksStay) {
  struct Case {
    const char *name;
    bool replicated;
    bool first_fails;
    size_t home_left, far_left;  // arrows
  };
  const Case cases[] = {
      {"not replicated", false, false, 2, 0},
      {"replicated", true, false, 5, 3},
      {"a deletion fails", false, true, 3, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, k.replicated);
      FarVob f;
      const Hosts hosts = serve(f, k.replicated);
      CHILD_CHECK(hosts.ok());
      const db_dbid_t type = hltype(s.db, s.vob, "Tested", 0, 20);
      const db_dbid_t a = object(s.db, s.vob, kMtAttype, vobtest::oid(31), "a");
      const db_dbid_t b = object(s.db, s.vob, kMtAttype, vobtest::oid(32), "b");
      const db_dbid_t far_type = hltype(f.db, f.vob, "Tested", 0, 50);
      const db_dbid_t x = object(f.db, f.vob, kMtAttype, vobtest::oid(51), "x");
      master_all(s.db, s.vob);
      master_all(f.db, f.vob);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t made = 0;
      // Two links inside the VOB, two leaving it, one arriving from the other VOB.
      CHILD_CHECK_EQ(hlink_create(h, a, type, nullptr, h, b, type, nullptr, 0, 0, 0, 0, 0, 0,
                                  &ev, nullptr, &made), 0);
      CHILD_CHECK_EQ(hlink_create(h, b, type, nullptr, h, a, type, nullptr, 0, 1, 0, 0, 0, 0,
                                  &ev, nullptr, &made), 0);
      CHILD_CHECK_EQ(hlink_create(h, a, type, nullptr, f.h, x, far_type, nullptr, 0, 0, 0, 0,
                                  0, 0, &ev, nullptr, &made), 0);
      CHILD_CHECK_EQ(hlink_create(h, b, type, nullptr, f.h, x, far_type, nullptr, 0, 0, 0, 0,
                                  0, 0, &ev, nullptr, &made), 0);
      CHILD_CHECK_EQ(hlink_create(f.h, x, far_type, nullptr, h, a, type, nullptr, 0, 0, 0, 0,
                                  0, 0, &ev, nullptr, &made), 0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 5u);
      CHILD_CHECK_EQ(arrows(f.db, f.vob), 3u);
      if (k.first_fails) f.db.inject_nth(148, 1, 4);
      CHILD_CHECK_EQ(ob_cleanup_hlinks(h), 0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), k.home_left);
      CHILD_CHECK_EQ(arrows(f.db, f.vob), k.far_left);
      // What stays is within the VOB, or the one whose deletion failed.
      {
        auto g = s.db.lock();
        size_t inside = 0;
        for (const auto &[handle, arrow] : s.db.hlinks().by_vob[s.vob])
          if (tbs_oid_cmp(&arrow.from_vob, &arrow.to_vob) == 0) ++inside;
        CHILD_CHECK_EQ(inside, 2u);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

}  // namespace ob_delete_w_test
}  // namespace

namespace {
namespace ob_delete_w_test {

// On the 95/98 family the vob server undoes its protection of the storage as the client
// would: the pipe it names receives one request 0 before the server is asked to check its
// work, and the removal goes on.  The platform is read once per process, so the test runs
// again in a fresh run of this test program.
TEST_F(ObDelete, RemovalOnThe9xFamilyCallsTheServersPipe) {
  constexpr const char *kFresh = "QL_OB_DELETE_9X";
  if (std::getenv(kFresh) == nullptr) {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    set_env(kFresh, "1");
    set_env("ORVEX_FORCE_PLATFORM", "win95");
    const qltest::ChildResult r = qltest::run_program(
        {"/proc/self/exe",
         std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()});
    set_env(kFresh, nullptr);
    set_env("ORVEX_FORCE_PLATFORM", nullptr);
    EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    return;
  }
  // Off the NT family errors are logged to a file under the host data directory.
  host().write_file("drive_c/hd/var/log/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  const std::string login = child([] {
                              std::fputs(nt_getlogin() ? nt_getlogin() : "", stdout);
                              return 0;
                            }).out;
  ASSERT_FALSE(login.empty());
  const std::string stg = "\\\\" + me_ + "\\vobs\\nine.vbs";
  const std::string on_disk = host().path() + "/vobs/nine.vbs";
  std::filesystem::create_directories(host().path() + "/vobs");
  const auto r = child([&]() -> int {
    CHILD_CHECK(nt_osinfo() & NT_OS_ANY_9X);
    pfm_init();
    // Off the NT family the accounts come from the id helper, here hostC's mapping server.
    const auto mapper = id_helper_on_c(login);
    CHILD_CHECK(mapper != nullptr);
    testbed::Vobdb db;
    CHILD_CHECK(db.start("127.0.0.1"));
    db.register_with(BrokdHosts::local());
    const tbs_uuid_t replica = vobtest::uuid(12);
    testbed::VobServer server(replica, on_disk);
    CHILD_CHECK(server.start("127.0.0.1"));
    server.register_with(BrokdHosts::local(), stg);
    server.set_restarts(true);
    server.drop_entry_after(BrokdHosts::local(), 0);
    describe_host("Windows NT");
    vobh_t h = nullptr;
    CHILD_CHECK_EQ(ob_create(stg.c_str(), me_.c_str(), stg.c_str(), nullptr, &replica, 1, 0, 1,
                             OB_NOT_GIVEN, OB_NOT_GIVEN, nullptr, &h),
                   0);
    CHILD_CHECK(h != nullptr);
    credutl_sid_credentials_t me{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
    h->owner_sids = me;
    server.set_owner(me);
    const char *db_pname = nullptr;
    CHILD_CHECK_EQ(map_get_stg_item_name(h, VOB_STG_ITEM_DB, 0, 1, &db_pname), 0);
    {
      auto g = db.lock();
      (void)db.model().add_vob(db_pname);
    }
    server.set_pipe_name("\\\\.\\pipe\\vobunprot");
    // This host's pipe of the name, served once.
    host_pipe_t pipe = host_create_named_pipe(u"\\\\.\\pipe\\vobunprot", 1000, nullptr, 0);
    CHILD_CHECK(pipe != nullptr);
    std::string request;
    size_t checks_before = 99;
    std::thread serving([&] {
      // A removal that never calls the pipe leaves the thread after the guard's time.
      struct pollfd waiting = {host_pipe_wait_fd(pipe), POLLIN, 0};
      if (poll(&waiting, 1, 20000) != 1 || !host_connect_named_pipe(pipe, true)) return;
      char buf[64];
      uint32_t got = 0, put = 0;
      if (host_pipe_read(pipe, buf, sizeof buf, &got)) request.assign(buf, got);
      checks_before = server.count(VOBSVR_PROC_UNPROTECT_STG_CHECK);
      (void)host_pipe_write(pipe, "done", 4, &put);
    });
    const tbs_status_t st = ob_delete(&h, 1, nullptr);
    serving.join();
    host_close_pipe(pipe);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(h == nullptr);
    CHILD_CHECK_EQ(server.count(VOBSVR_PROC_UNPROTECT_STG_AS_CLIENT), 1u);
    CHILD_CHECK(request == std::string(4, '\0'));
    CHILD_CHECK_EQ(checks_before, 0u);
    CHILD_CHECK_EQ(server.count(VOBSVR_PROC_UNPROTECT_STG_CHECK), 1u);
    CHILD_CHECK(!std::filesystem::exists(on_disk));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace ob_delete_w_test
}  // namespace
