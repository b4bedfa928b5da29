// The small writes of VOB creation through the real client against hostA's database
// stand-in and the registry stand-in: the VOB kind, the recorded feature level, the VOB owner,
// the registry entry's attributes, the default role map in commits of 500, and the
// predefined-object walk leaving VOB-creation mode on every exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "case_marks.h"
#include "mounted_vob.h"
#include "host/host_pipe.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "nt/ntaccount.h"
#include "nt/ntregy.h"
#include "nt/ntutil.h"
#include "vob/session/vobsvr_xdr.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/object/ob_create_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"

namespace {
namespace ob_create_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::mark_case;
using objtest::printed_case;
using vobtest::Servers;

constexpr uint32_t kProcessVob = 0x20000;
constexpr uint32_t kUnrestricted = 0x40000;
constexpr uint32_t kQsm = 0x100000;

class ObCreate : public objtest::ObjTest {
 protected:
  static vobh_t open(Servers &s, bool own = true) { return open_owned(s, own); }

  // A new storage directory `leaf` in this host's share "vobs": its pathname as this host
  // shares it and where it lies here.
  struct Place {
    std::string stg, on_disk;
  };
  // The share, the privileged group and the broker of this host, for a creation here.
  Place share_here(const std::string &leaf) {
    host().write_file("drive_c/tmp/.keep", "");
    host().set_setting("share.vobs", host().path() + "/vobs");
    // The vob server's exit is waited for in seconds.
    host().set_setting("clock.virtual_sleep", "1");
    ids_ = std::make_unique<qltest::Identities>(host());
    ids_->add_group(qltest::Identities::kPrivilegedGroup, 7000);
    install_broker();
    return {"\\\\" + me_ + "\\vobs\\" + leaf, host().path() + "/vobs/" + leaf};
  }
  // An empty share for the next case.
  void empty_share() {
    std::filesystem::remove_all(host().path() + "/vobs");
    std::filesystem::create_directories(host().path() + "/vobs");
  }

  // In a child: this host's database server and the vob server of the new storage, which
  // leaves the broker's table when told to exit, as a real one does; this host answers the
  // broker's system question as one of the NT family.
  // The database server makes the logs directory of each database it creates, as its own
  // (0700), unless `logs` is off.
  struct HereServers {
    testbed::Vobdb db;
    testbed::VobServer server;
    std::string logs;  // the logs directory of the new storage's database
    HereServers(const Place &place, int n)
        : server(vobtest::uuid(n), place.on_disk), logs(place.stg + "\\db\\logs") {}
    bool start(testbed::Brokd &broker, const Place &place, const std::string &me,
               bool serve = true, bool make_logs = true) {
      if (!db.start("127.0.0.1")) return false;
      db.register_with(broker);
      if (make_logs) {
        db.handle<374>([this](const auto &over, auto &back, testbed::Arena &) {
          back.status = db.model().create_db(over.pathname, over.mode, over.schema_version);
          credutl_sid_credentials_t own{};
          if (back.status == 0 && (credutl_get_sid_credentials(&own) != 0 ||
                                   server_create_fsobj(logs.c_str(), &own, 0700, 1) != 0))
            back.status = 5;
        });
      }
      if (serve) {
        if (!server.start("127.0.0.1")) return false;
        server.register_with(broker, place.stg);
        server.drop_entry_after(broker, 0);
      }
      testbed::Brokd::Texts texts(10);
      texts[0] = me;
      texts[3] = "Windows NT";
      broker.set_hostinfo(texts);
      return true;
    }
  };

 private:
  std::unique_ptr<qltest::Identities> ids_;

 protected:
  static uint32_t vob_flags(Servers &s) {
    auto g = s.db.lock();
    return s.vob->find(s.vob->vob_object())->flags;
  }
};

// The kind marks: 2 both bits, 1 the process bit only, any other kind nothing (1072).  The
// handle's cached kind follows.
TEST_F(ObCreate, PvobTypeMarksTheKind) {
  struct Case {
    int kind;
    tbs_status_t want;
    uint32_t bits;
  };
  const Case cases[] = {{2, 0, kProcessVob | kQsm}, {1, 0, kProcessVob}, {0, TBS_ST_EINVAL, 0},
                        {3, TBS_ST_EINVAL, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.kind);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(ob_set_pvob_type(k.kind, h), k.want);
      CHILD_CHECK_EQ(vob_flags(s) & (kProcessVob | kQsm), k.bits);
      int kind = -1;
      CHILD_CHECK_EQ(map_get_vob_type(h, &kind), 0);
      CHILD_CHECK_EQ(kind, k.want == 0 ? k.kind : 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // No handle is refused for any kind (in the child: the report's fault frame is the
      // child's own).
      CHILD_CHECK_EQ(ob_set_pvob_type(k.kind, nullptr), TBS_ST_EINVAL);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Level 1 only marks the VOB object unrestricted; from 2 the level goes to the database too.
// Level 0 records nothing in either.  The handle's cached level follows each.
TEST_F(ObCreate, RaiseFeatureLevelDbRecordsTheLevel) {
  struct Case {
    int32_t level;
    uint32_t flag;
    size_t sent;
  };
  const Case cases[] = {{0, 0, 0}, {1, kUnrestricted, 0}, {2, kUnrestricted, 1},
                        {8, kUnrestricted, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 0);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      tbs_dbid_t vob_object = 0;
      CHILD_CHECK_EQ(map_get_wk_obj(h, 1, &vob_object), 0);
      CHILD_CHECK_EQ(ob_raise_feature_level_db(k.level, h, vob_object), 0);
      CHILD_CHECK_EQ(vob_flags(s) & kUnrestricted, k.flag);
      CHILD_CHECK_EQ(s.calls(323), k.sent);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->feature_level(), k.sent != 0 ? k.level : 0);
      }
      int32_t cached = -1;
      CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
      CHILD_CHECK_EQ(cached, k.level);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A refused database record leaves the handle's cached level where it was.
TEST_F(ObCreate, RaiseFeatureLevelDbFailureKeepsTheCachedLevel) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 5);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t vob_object = 0;
    CHILD_CHECK_EQ(map_get_wk_obj(h, 1, &vob_object), 0);
    s.db.script_status(323, 12);
    CHILD_CHECK(ob_raise_feature_level_db(7, h, vob_object) != 0);
    int32_t cached = -1;
    CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
    CHILD_CHECK_EQ(cached, 5);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The owner is recorded from level 7, by the VOB owner or a privileged user on the VOB host.
TEST_F(ObCreate, VobOwnerDbNeedsLevelAndPrivilege) {
  struct Case {
    const char *name;
    int32_t level;
    bool own;
    bool local;
    tbs_status_t want;
  };
  const Case cases[] = {
      {"level 6", 6, true, true, TBS_ST_FEATURE_LEVEL_TOO_LOW},
      {"owner here", 7, true, true, 0},
      {"owner elsewhere", 8, true, false, TBS_ST_EPERM},
      {"other user", 8, false, true, TBS_ST_EPERM},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s, k.own);
      CHILD_CHECK(h != nullptr);
      h->local_answer = k.local ? 1 : 0;
      credutl_sid_credentials_t owner{};
      credutl_get_sid_credentials(&owner);
      mark_case("set");
      CHILD_CHECK_EQ(ob_set_vob_owner_db(h, &owner), k.want);
      mark_case("end");
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->owner.has_value(), k.want == 0);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "set");
    if (k.want == TBS_ST_FEATURE_LEVEL_TOO_LOW)
      EXPECT_THAT(said, HasSubstr("Operation \"protectvob\" not valid while VOB feature level is "
                                  "less than 7."));
    else
      EXPECT_THAT(said, Not(HasSubstr("feature level")));
  }
}

// The registry entry's attributes by kind and replication; an unknown replication kind asks
// the registry nothing; a failed removal warns and adds nothing.
TEST_F(ObCreate, RegistryAttributes) {
  struct Case {
    const char *name;
    int kind;
    int replication;
    int keep;
    bool fail;
    tbs_status_t want;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"ordinary", 0, 0, 1, false, 0, {}, {"pvob", "qsmvob", "replicated"}},
      {"pvob replicated", 1, 1, 0, false, 0, {"pvob", "replicated"}, {"qsmvob", "managed"}},
      {"qsmvob managed", 2, 2, 1, false, 0, {"qsmvob", "replicated=managed"}, {"pvob"}},
      {"replication 3", 1, 3, 1, false, TBS_ST_EINVAL, {}, {}},
      {"removal fails", 1, 1, 0, true, -1, {}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const tbs_uuid_t replica = vobtest::uuid(5);
      // The entry being rewritten; keep-existing adds beside nothing of that uuid.
      if (k.keep == 0) put_in_registry(s, replica);
      const size_t before = s.registry->entries(RGY_DB_VOB_OBJECT).size();
      if (k.fail) s.registry->set_status(1001);
      mark_case("set");
      const tbs_status_t st = ob_set_vob_obj_rgy_attrs(nullptr, nullptr, k.kind, &replica,
                                                       &s.vob_oid, "hostA", "/vobs/new",
                                                       k.replication, k.keep);
      mark_case("end");
      if (k.want >= 0) CHILD_CHECK_EQ(st, k.want);
      if (k.want < 0) CHILD_CHECK(st != 0);
      s.registry->set_status(0);
      const auto entries = s.registry->entries(RGY_DB_VOB_OBJECT);
      if (k.want != 0) {
        CHILD_CHECK_EQ(entries.size(), before);
        return 0;
      }
      // Without keep-existing the old entry is replaced, not doubled.
      CHILD_CHECK_EQ(entries.size(), 1u);
      const std::string &added = entries.back().text;
      CHILD_CHECK(added.find("/vobs/new") != std::string::npos);
      for (const auto &p : k.present) CHILD_CHECK(added.find(p) != std::string::npos);
      for (const auto &a : k.absent) CHILD_CHECK(added.find(a) == std::string::npos);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "set");
    if (k.fail) {
      EXPECT_THAT(said, HasSubstr("Could not delete vob_object registry entry: "));
      EXPECT_THAT(said, HasSubstr("Could not update vob object registry entry, attributes may "
                                  "be missing."));
    } else if (k.want == 0) {
      EXPECT_EQ(said, "");
    }
  }
}

// Below level 8 nothing is changed and nothing printed; at 8, 1200 file elements without a
// role map are given the default in commits after 500 and 1000, with a last line for 1200;
// a replaying handle prints no count.
TEST_F(ObCreate, VerifyDefaultRolemapCommitsEvery500) {
  struct Case {
    const char *name;
    int32_t level;
    bool replaying;
  };
  const Case cases[] = {{"level 7", 7, false}, {"level 8", 8, false}, {"replaying", 8, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      const db_dbid_t rolemap = seed(s, 44, "DefaultRolemap");
      set_wk(s, vobdb::acl::kWkDefaultRolemap, rolemap);
      std::vector<db_dbid_t> files;
      for (int i = 0; i < 1200; ++i) files.push_back(seed(s, 5));
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      if (k.replaying) CHILD_CHECK_EQ(map_set_replay(h, 1, &TBS_OID_NULL), 0);
      const size_t commits = s.calls(80);
      std::fflush(stdout);
      std::printf("@@run@@\n");
      std::fflush(stdout);
      const tbs_status_t st = ob_verify_default_rolemap(h);
      std::fflush(stdout);
      CHILD_CHECK_EQ(st, k.level >= 8 ? 0 : TBS_ST_ERROR);
      {
        auto g = s.db.lock();
        size_t given = 0;
        for (db_dbid_t f : files) given += s.vob->acl.associations.count(f);
        CHILD_CHECK_EQ(given, k.level >= 8 ? files.size() : 0u);
      }
      // 500, 1000, the end for the file elements, and one commit for each other meta-type.
      if (k.level >= 8) CHILD_CHECK(s.calls(80) - commits >= 3);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = r.out.substr(r.out.find("@@run@@"));
    if (k.level < 8) {
      EXPECT_EQ(out, "@@run@@\n");
      continue;
    }
    EXPECT_THAT(out, HasSubstr("Protecting VOB objects...\n"));
    for (const char *n : {"500", "1000", "1200"}) {
      const std::string line = std::string("  Processed ") + n + " \"file element\" objects.\n";
      if (k.replaying) {
        EXPECT_THAT(out, Not(HasSubstr(line)));
      } else {
        EXPECT_THAT(out, HasSubstr(line));
      }
    }
  }
}

// Both walks refuse to start inside a transaction of the caller's; the predefined-object walk
// leaves VOB-creation mode on its way out, here at the replica's raise, which finds no local
// replica in a VOB the fixture made without one.
TEST_F(ObCreate, DefineDefaultLeavesCreationMode) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t vob_object = 0;
    CHILD_CHECK_EQ(map_get_wk_obj(h, 1, &vob_object), 0);
    objtest::Record event;
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(ob_define_default(h, 0, 8, vob_object, &event.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ob_verify_default_rolemap(h), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_abort_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(ob_define_default(h, 0, 8, vob_object, &event.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_is_making_vob(h), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("transaction in progress"));
  EXPECT_THAT(event_log(), HasSubstr("\"replica_level_w\""));
}

// The project-layer defaults by levels, in a VOB that holds none of the process model's
// types: a creation at level 8 reaches the older model's legacy objects (refused outside a
// project VOB), one at level 6 the lightweight model's activities (whose type is missing:
// 1072); a raise from 2..6 to 8 makes none of the older model's; a raise from 7 makes the
// lightweight ones, which exist already.
TEST_F(ObCreate, SfmDefineDefaultByLevels) {
  struct Case {
    int32_t current, level;
    tbs_status_t want;
    const char *named;
  };
  const Case cases[] = {{-1, 8, TBS_ST_ERROR, "not a project VOB"},
                        {-1, 6, TBS_ST_EINVAL, "\"act_create\""},
                        {3, 8, 0, nullptr},
                        {7, 8, 0, nullptr}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.current);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record event;
      CHILD_CHECK_EQ(sfm_define_default(h, k.current, k.level, &event.info), k.want);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.named != nullptr) {
      EXPECT_THAT(r.err + event_log(), HasSubstr(k.named));
    }
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// Refusals before anything is made: the level range, the schema rules (also of a server that
// does not know the schema question), an invalid kind, a parent or leaf too long to split, a
// parent inside a VOB and a host of another system.  The storage directory never appears and
// the database server is not asked to create anything.
TEST_F(ObCreate, CreateRefusesBeforeMakingAnything) {
  struct Case {
    const char *name;
    int32_t level, schema;
    int kind;
    bool old_server;
    size_t leaf;
    const char *os;  // the VOB host's system as its broker tells it
    tbs_status_t want;
    const char *said;    // printed, or NULL
    const char *logged;  // in the event log, or NULL
    size_t parent = 0;   // a directory of this length between the host root and the leaf
    bool in_vob = false; // the storage under the root of a mounted VOB
  };
  const Case cases[] = {
      {"level 4", 4, OB_NOT_GIVEN, 0, false, 8, "Windows NT", TBS_ST_ERROR,
       "The specified creation feature level (4) is invalid (it must be\nbetween 5 and 8).",
       nullptr},
      {"level 9", 9, OB_NOT_GIVEN, 0, false, 8, "Windows NT", TBS_ST_ERROR,
       "The specified creation feature level (9) is invalid", nullptr},
      {"schema 54 level 7", 7, 54, 0, false, 8, "Windows NT", TBS_ST_ERROR,
       "Unable to create VOB. Feature level (7) is not supported with VOB schema version (54).",
       nullptr},
      {"schema 70", OB_NOT_GIVEN, 70, 0, false, 8, "Windows NT", TBS_ST_ERROR,
       "Specifed VOB schema version (70) is not supported on host hostA.", nullptr},
      {"old server schema 80", OB_NOT_GIVEN, OB_NOT_GIVEN, 0, true, 8, "Windows NT", TBS_ST_ERROR,
       "Specifed VOB schema version (80) is not supported on host hostA.", nullptr},
      {"kind 3", OB_NOT_GIVEN, OB_NOT_GIVEN, 3, false, 8, "Windows NT", TBS_ST_ERROR, nullptr,
       "Invalid input arguments to \"ob_create\""},
      {"leaf too long", OB_NOT_GIVEN, OB_NOT_GIVEN, 0, false, 300, "Windows NT",
       TBS_ST_ENAMETOOLONG, nullptr, "String buffer too small"},
      {"heterogeneous host", OB_NOT_GIVEN, OB_NOT_GIVEN, 0, false, 8, "Linux",
       TBS_ST_ERROR,
       "VOB creation is disallowed between client and heterogeneous server \"hostA\".",
       nullptr},
      {"parent too long", OB_NOT_GIVEN, OB_NOT_GIVEN, 0, false, 8, "Windows NT",
       TBS_ST_ENAMETOOLONG, nullptr, "String buffer too small", 1030},
      {"parent inside a VOB", OB_NOT_GIVEN, OB_NOT_GIVEN, 0, false, 8, "Windows NT",
       TBS_ST_ERROR,
       "Can't create versioned object base in another VOB: \"M:\\t\\a\\vvvvvvvv\".",
       nullptr, 0, true},
  };
  objtest::make_m_drive(host());
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string above = k.parent != 0 ? "/" + std::string(k.parent, 'p') : "";
    const std::string stg = k.in_vob ? std::string(objtest::kMountRoot) + "\\vvvvvvvv"
                                     : host().path() + above + "/" + std::string(k.leaf, 'v');
    const std::string on_disk = k.in_vob ? host().path() + "/mdrive/t/a/vvvvvvvv" : stg;
    const auto r = with_vob([&](Servers &s) {
      // The mounted VOB's root directory, as its view shows it; a host without snapshot
      // workspaces, so that the driver alone answers.
      std::unique_ptr<objtest::MountedVob> mounted;
      if (k.in_vob) {
        setenv("ORVEX_NO_WS", "TRUE", 1);
        const db_dbid_t root = seed(s, 3);
        tbs_oid_t root_oid{};
        {
          auto g = s.db.lock();
          root_oid = s.vob->find(root)->oid;
        }
        mounted = std::make_unique<objtest::MountedVob>(host().path());
        CHILD_CHECK(mounted->start(s));
        mounted->show(objtest::kMountRoot, root_oid);
      }
      testbed::Brokd::Texts texts(10);
      texts[0] = "hostA";
      texts[3] = k.os;
      broker(0).set_hostinfo(texts);
      if (k.old_server) s.db.unavailable(373);
      const size_t asked = s.calls(373);
      vobh_t made = reinterpret_cast<vobh_t>(1);
      mark_case("create");
      CHILD_CHECK_EQ(ob_create(stg.c_str(), "hostA", stg.c_str(), nullptr, nullptr, 0, k.kind,
                               1, k.level, k.schema, nullptr, &made),
                     k.want);
      mark_case("end");
      CHILD_CHECK(made == nullptr);
      std::error_code no_name;  // a leaf too long for the file system is not there either
      CHILD_CHECK(!std::filesystem::exists(on_disk, no_name));
      CHILD_CHECK_EQ(s.calls(374), 0u);
      // The level is checked before the database server is asked anything.
      if (k.level == 4 || k.level == 9) CHILD_CHECK_EQ(s.calls(373), asked);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.said != nullptr) {
      EXPECT_THAT(printed_case(r.err, "create"), HasSubstr(k.said));
    }
    if (k.logged != nullptr) {
      EXPECT_THAT(event_log(), HasSubstr(k.logged));
    }
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A creation on another host that fails after the storage directory and the registry entry
// were made (here at the host-name item, whose administration-server call is not built yet)
// leaves neither behind, hands back no handle, and puts the network-write switch back, also
// when a UNC host pathname had turned it on.
TEST_F(ObCreate, CreateFailureUndoesEverything) {
  struct Case {
    const char *name;
    const char *host_pname;
  };
  host().write_file("drive_c/tmp/.keep", "");
  host().set_setting("share.vobs", host().path() + "/vobs");
  std::filesystem::create_directories(host().path() + "/vobs");
  qltest::Identities ids(host());
  ids.add_group(qltest::Identities::kPrivilegedGroup, 7000);
  const std::string stg = "\\\\" + me_ + "\\vobs\\new.vbs";
  const std::string on_disk = host().path() + "/vobs/new.vbs";
  const Case cases[] = {{"local", "/vobs/new.vbs"}, {"unc", stg.c_str()}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const std::string dir = host().path() + "/vobsvr_new";
      std::filesystem::create_directories(dir);
      testbed::VobServer server(vobtest::uuid(9), dir);
      CHILD_CHECK(server.start("127.0.1.1"));
      server.register_with(broker(0), k.host_pname);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      testbed::Brokd::Texts texts(10);
      texts[0] = "hostA";
      texts[3] = "Windows NT";
      broker(0).set_hostinfo(texts);
      const tbs_uuid_t replica = vobtest::uuid(9);
      tbs_oid_t family{};
      tbs_uuid_t f = vobtest::uuid(10);
      std::memcpy(&family, &f, sizeof family);
      vobh_t made = reinterpret_cast<vobh_t>(1);
      mark_case("create");
      const tbs_status_t st = ob_create(stg.c_str(), "hostA", k.host_pname, &family, &replica,
                                        0, 0, 0, OB_NOT_GIVEN, OB_NOT_GIVEN, nullptr, &made);
      mark_case("end");
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK(made == nullptr);
      CHILD_CHECK_EQ(s.calls(374), 0u);
      CHILD_CHECK_EQ(server.count(VOBSVR_PROC_SETUP), 0u);
      CHILD_CHECK(!std::filesystem::exists(on_disk));
      for (const auto &e : s.registry->entries(RGY_DB_VOB_OBJECT))
        CHILD_CHECK(e.text.find(vobtest::text(replica)) == std::string::npos);
      // The switch is off again: switching it off finds it off.
      CHILD_CHECK_EQ(server_enable_network_write(0), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(event_log(), HasSubstr("adm_stg_hostname_create"));
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A whole creation on this host: the schema asked and used, the database's logs directory
// given to the caller, the VOB object made well-known object 1 with the family oid, its owner
// recorded from level 7, the default replica type and the local replica made, until the
// database refuses the local replica's level.  The schema
// 54 gives level 5 when no level is given, and so does a server that does not know the
// schema question whatever level is given: no owner is recorded.  A logs directory the
// database server did not make stops creation before its first transaction.  Each clean-up
// deletes the database it made, tells the vob server to exit, removes the storage and the
// registry entries of the replica, hands back no handle and puts the network-write switch
// back.  A fault that comes while the database is made takes the same way and goes on to the
// caller.
TEST_F(ObCreate, CreateFailureAfterTheDatabaseUndoesEverything) {
  struct Case {
    const char *name;
    int32_t level, schema;
    bool old_server;  // the database server does not know the schema question
    bool logs;        // the database server makes the logs directory
    bool fault;
    int32_t used_schema;
    bool first_trans;  // the first transaction is reached
    bool owner;        // the VOB owner recorded (level 7 or more)
  };
  const Case cases[] = {
      {"nothing given", OB_NOT_GIVEN, OB_NOT_GIVEN, false, true, false, 80, true, true},
      {"schema 54, no level", OB_NOT_GIVEN, 54, false, true, false, 54, true, false},
      {"old server, schema 54, level 8", 8, 54, true, true, false, 54, true, false},
      {"no logs directory", OB_NOT_GIVEN, OB_NOT_GIVEN, false, false, false, 80, false, false},
      {"a fault at the database creation", OB_NOT_GIVEN, OB_NOT_GIVEN, false, true, true, 80,
       false, false},
  };
  const Place place = share_here("whole.vbs");
  const std::string &stg = place.stg;
  const std::string &on_disk = place.on_disk;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    empty_share();
    const auto r = with_vob([&](Servers &s) {
      setenv("ORVEX_NO_WS", "TRUE", 1);
      HereServers here(place, 13);
      CHILD_CHECK(here.start(BrokdHosts::local(), place, me_, true, k.logs));
      testbed::Vobdb &db = here.db;
      testbed::VobServer &server = here.server;
      // The vob server knows the caller as the VOB's owner, as it would after the storage.
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      server.set_owner(me);
      if (k.old_server) db.unavailable(373);
      // The predefined-object walk fails at its first step, the local replica's level.
      db.script_status(325, 8);
      const tbs_uuid_t replica = vobtest::uuid(13);
      const tbs_uuid_t family_uuid = vobtest::uuid(14);
      tbs_oid_t family{};
      std::memcpy(&family, &family_uuid, sizeof family);
      // A tag entry of the replica, as a registration elsewhere would have made it.
      s.registry->put(RGY_DB_VOB_TAG, "-tag=\\whole;-hostname=" + me_ + ";-global_path=" + stg +
                                          ";-vob_replica=" + vobtest::text(replica) + ";",
                      "site");
      if (k.fault) {
        pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
        // An interrupt comes while the server makes the database; creation holds faults off
        // there, so it is raised as soon as creation lets them in again.
        db.handle<374>([&db](const auto &over, auto &back, testbed::Arena &) {
          back.status = db.model().create_db(over.pathname, over.mode, over.schema_version);
          pfm_raise_deferred(PFM_STATUS_INTERRUPT);
        });
      }
      // The logs directory's protection as the clean-up finds it, before the storage goes.
      int logs_mode = -1;
      credutl_sid_credentials_t logs_ids{};
      db.handle<2>([&](const auto &over, auto &back, testbed::Arena &) {
        int mode = 0;
        if (server_get_fsobj_protections(here.logs.c_str(), 1, &logs_ids, &mode) == 0)
          logs_mode = mode & 0777;
        back.status = db.model().delete_db(over.pathname);
      });
      vobh_t made = reinterpret_cast<vobh_t>(1);
      tbs_status_t st = -1;
      mark_case("create");
      cl_rec_t rec{};
      const int caught = ks::pfm_protect(
          rec, 0,
          [&] {
            st = ob_create(stg.c_str(), me_.c_str(), stg.c_str(), &family, &replica, 0, 0, 0,
                           k.level, k.schema, nullptr, &made);
          },
          [&](int) { return ks::pfm_then::recover; });
      mark_case("end");
      CHILD_CHECK(made == nullptr);
      if (k.fault) {
        CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
        CHILD_CHECK_EQ(st, -1);
      } else {
        CHILD_CHECK_EQ(caught, 0);
        // Past the first transaction creation stops where the database refuses the local
        // replica's level.
        if (k.first_trans) {
          CHILD_CHECK(st != 0);
        } else {
          CHILD_CHECK_EQ(st, TBS_ST_ERROR);
        }
      }
      std::vector<int32_t> asked;
      db.each_request<373>([&](const auto &over) { asked.push_back(over.schema_version); });
      CHILD_CHECK(asked == std::vector<int32_t>{k.used_schema});
      std::string created, deleted;
      int32_t schema = 0;
      db.each_request<374>([&](const auto &over) {
        created = over.pathname;
        schema = over.schema_version;
      });
      db.each_request<2>([&](const auto &over) { deleted = over.pathname; });
      CHILD_CHECK_EQ(schema, k.used_schema);
      CHILD_CHECK(!created.empty());
      CHILD_CHECK_EQ(deleted, created);
      {
        auto g = db.lock();
        CHILD_CHECK(db.model().vob(created) == nullptr);
      }
      if (k.logs && !k.fault) {
        credutl_sid_credentials_t me{};
        CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
        const mode_t mask = umask(0);
        umask(mask);
        CHILD_CHECK_EQ(logs_mode, int(0755 & ~mask));
        CHILD_CHECK(credutl_sid_eq(&logs_ids.usid, &me.usid));
      }
      if (k.first_trans) {
        // The VOB object, its oid and owner came before the replica type.
        std::vector<uint32_t> wk;
        db.each_request<7>([&](const auto &over) { wk.push_back(over.wk_number); });
        CHILD_CHECK(!wk.empty() && wk.front() == 1);
        bool family_set = false;
        db.each_request<51>([&](const auto &over) {
          family_set = family_set || tbs_oid_eq(over.oid, &family) != 0;
        });
        CHILD_CHECK(family_set);
        // The replica type's definition, the local replica's record and its level went to
        // the database.
        CHILD_CHECK_EQ(db.count(222), 1u);
        CHILD_CHECK_EQ(db.count(303), 1u);
        CHILD_CHECK_EQ(db.count(325), 1u);
      } else {
        CHILD_CHECK_EQ(db.count(7), 0u);
      }
      CHILD_CHECK_EQ(db.count(416), k.owner ? 1u : 0u);
      CHILD_CHECK(server.exited());
      CHILD_CHECK(!std::filesystem::exists(on_disk));
      for (const int32_t which : {RGY_DB_VOB_OBJECT, RGY_DB_VOB_TAG})
        for (const auto &e : s.registry->entries(which))
          CHILD_CHECK(e.text.find(vobtest::text(replica)) == std::string::npos);
      CHILD_CHECK_EQ(server_enable_network_write(0), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(printed_case(r.err, "create"), Not(HasSubstr("Unable to delete")));
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// Storage only, on this host: a registered handle for a storage directory with the pool,
// "admin" and "db" directories and the identity files, set up by the vob server, but no
// database; the network-write switch is back off after a success too.  A set-up the server
// refuses is only a warning; with no vob server at all creation fails, leaves nothing and
// unregisters the replica's handle.
TEST_F(ObCreate, CreateStorageOnly) {
  struct Case {
    const char *name;
    bool serve;
    int32_t setup_status;
    tbs_status_t want;
    const char *said;
    int trace = 0;            // the "vob/ob" trace level
    const char *also = nullptr;  // a second line printed
  };
  const Place place = share_here("only.vbs");
  const std::string &stg = place.stg;
  const std::string &on_disk = place.on_disk;
  const std::string host = "host:           " + me_ + "\n";
  const std::string host_pname = "host pathname:  " + stg + "\n";
  const Case cases[] = {
      {"set up", true, 0, 0, nullptr},
      {"set-up refused", true, 5, 0, "Warning: Error initializing vob_server."},
      {"no vob server", false, 0, -1, "Error: Error initializing vob_server."},
      {"traced at level 2", true, 0, 0, host.c_str(), 2, host_pname.c_str()},
      {"traced at level 1", true, 0, 0, nullptr, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    empty_share();
    const auto r = with_vob([&](Servers &s) {
      // A host without snapshot workspaces: the parent's lookup is the mount table's alone.
      setenv("ORVEX_NO_WS", "TRUE", 1);
      // This host's own database server, which is asked the schema question only, and the
      // vob server of the new storage, which makes its directories.
      HereServers here(place, 11);
      CHILD_CHECK(here.start(BrokdHosts::local(), place, me_, k.serve));
      testbed::Vobdb &db = here.db;
      testbed::VobServer &server = here.server;
      if (k.serve && k.setup_status != 0) server.set_status(VOBSVR_PROC_SETUP, k.setup_status);
      const tbs_uuid_t replica = vobtest::uuid(11);
      const tbs_uuid_t family_uuid = vobtest::uuid(15);
      tbs_oid_t family{};
      std::memcpy(&family, &family_uuid, sizeof family);
      vobh_t made = nullptr;
      if (k.trace != 0) {
        imsg_set_trace_subsys("vob/ob");
        imsg_set_trace_verbosity(k.trace);
      }
      mark_case("create");
      const tbs_status_t st = ob_create(stg.c_str(), me_.c_str(), stg.c_str(), &family,
                                        &replica, 1, 0, 1, OB_NOT_GIVEN, OB_NOT_GIVEN, nullptr,
                                        &made);
      mark_case("end");
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(db.count(374), 0u);
      CHILD_CHECK_EQ(s.calls(374), 0u);
      CHILD_CHECK_EQ(server_enable_network_write(0), 0);
      // The replica's record as the process holds it: registering it again with no names
      // finds the names creation gave it, or, once unregistered, a record without any.
      vobh_t again = nullptr;
      CHILD_CHECK_EQ(map_long_register_replica(&replica, &family, nullptr, nullptr, nullptr,
                                               nullptr, 1, 1, &again),
                     0);
      CHILD_CHECK(again != nullptr);
      if (again == nullptr) return 1;
      CHILD_CHECK_EQ(again->host == nullptr, k.want != 0);
      if (k.want != 0) {
        CHILD_CHECK(st != 0);
        CHILD_CHECK(made == nullptr);
        CHILD_CHECK(!std::filesystem::exists(on_disk));
        return 0;
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(made != nullptr);
      CHILD_CHECK(again == made);
      CHILD_CHECK_EQ(db.count(373), 1u);
      CHILD_CHECK_EQ(server.count(VOBSVR_PROC_SETUP), 1u);
      for (const char *item : {"admin", "db", "vob_oid", "replica_uuid", ".hostname"})
        CHILD_CHECK(std::filesystem::exists(on_disk + "/" + item));
      // The host-name item is readable by its own protection and holds only the host.
      int mode = 0;
      credutl_sid_credentials_t ids{};
      CHILD_CHECK_EQ(server_get_fsobj_protections((stg + "\\.hostname").c_str(), 1, &ids,
                                                  &mode),
                     0);
      CHILD_CHECK_EQ(mode & 0777, 0444);
      for (vob_poolkind_t kind = 1; kind <= 3; ++kind) {
        const char *leaf = nullptr;
        CHILD_CHECK_EQ(map_get_pool_dir_pname(made, kind, 1, &leaf), 0);
        CHILD_CHECK(std::filesystem::is_directory(on_disk + "/" + leaf));
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "create");
    EXPECT_THAT(said, Not(HasSubstr("unknown style protections")));
    EXPECT_THAT(said, Not(HasSubstr("INTERNAL ERROR")));
    if (k.said != nullptr) {
      EXPECT_THAT(said, HasSubstr(k.said));
    } else {
      EXPECT_EQ(said, "");
    }
    if (k.also != nullptr) {
      EXPECT_THAT(said, HasSubstr(k.also));
    }
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// The raise's refusals: another host's VOB, a replica below the new level (or without one)
// unless forced, a level the schema or the range does not allow, a level not above the
// current one.  None records anything, and the handle's cached level stays.
TEST_F(ObCreate, RaiseRefusals) {
  struct Case {
    const char *name;
    int32_t current, level, schema, replica_level;  // replica_level -2: no replica
    int force;
    bool local;
    const char *said;
    const char *also = nullptr;  // a second message printed
  };
  const Case cases[] = {
      {"not local", 5, 8, 80, -2, 1, false, "Versioned object base is not on local host."},
      {"replica at 6", 5, 7, 80, 6, 0, true,
       "than the smallest replica feature level of all the family's replicas\n(the smallest is "
       "6)."},
      {"replica unknown", 5, 7, 80, -1, 0, true,
       "The feature level of at least one replica is unknown;"},
      {"schema 54 to 8", 5, 8, 54, -2, 1, true,
       "Feature level (8) is not supported with VOB schema version (54).",
       "The new VOB family feature level must be no greater than 6."},
      {"to 9", 5, 9, 80, -2, 1, true,
       "The new VOB family feature level must be no greater than 8."},
      {"to the current", 7, 7, 80, -2, 1, true,
       "must be greater than the\ncurrent feature level (7)."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.current);
      {
        auto g = s.db.lock();
        s.vob->schema_version = k.schema;
        if (k.replica_level != -2) {
          vobdb::Fixture fx(*s.vob);
          const db_dbid_t rep = fx.replica("R");
          if (k.replica_level >= 0) s.vob->replica_levels[rep] = k.replica_level;
        }
      }
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      h->local_answer = k.local ? 1 : 0;
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      mark_case("raise");
      CHILD_CHECK_EQ(ob_raise_feature_level(h, k.level, k.force, nullptr, nullptr),
                     TBS_ST_ERROR);
      mark_case("end");
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->digest(), before);
      }
      int32_t cached = -1;
      CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
      CHILD_CHECK_EQ(cached, k.current);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(printed_case(r.err, "raise"), HasSubstr(k.said));
    if (k.also != nullptr) {
      EXPECT_THAT(printed_case(r.err, "raise"), HasSubstr(k.also));
    }
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A forced raise of an ordinary VOB from 5 to 6, past its replica still at 5, records the
// level in the database and the handle and one history event on the VOB object, and in a
// replicated VOB one kind-131 entry; a refused record puts the handle's level back and leaves
// no event and no entry.
TEST_F(ObCreate, RaiseRecordsTheLevelAndItsEvent) {
  struct Case {
    const char *name;
    bool refused, replicated;
  };
  const Case cases[] = {{"recorded", false, false},
                        {"replicated", false, true},
                        {"record refused", true, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 5, k.replicated ? 0x40 : 0);
      db_dbid_t local = 0;
      {
        auto g = s.db.lock();
        s.vob->schema_version = 80;
        local = vobdb::Fixture(*s.vob).replica("L", 0, true);
        s.vob->replica_levels[local] = 5;
        // The VOB object is mastered here.
        s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = local; }, true);
      }
      set_wk(s, 21, local);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      if (k.refused) s.db.script_status(323, 12);
      objtest::Record event;
      const tbs_status_t st = ob_raise_feature_level(h, 6, 1, &event.info, nullptr);
      CHILD_CHECK_EQ(st == 0, !k.refused);
      int32_t cached = -1;
      CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
      CHILD_CHECK_EQ(cached, k.refused ? 5 : 6);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->feature_level(), k.refused ? 5 : 6);
      const auto events = vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
      CHILD_CHECK_EQ(events.size(), k.refused ? 0u : 1u);
      if (!k.refused) {
        CHILD_CHECK_EQ(events[0].kind, 7);
        CHILD_CHECK_EQ(events[0].op, 86);
        CHILD_CHECK(events[0].comment.find("Raised VOB family feature level from 5 to 6.") !=
                    std::string::npos);
      }
      const size_t entries = s.vob->oplog.size();
      g.unlock();
      CHILD_CHECK_EQ(entries, k.replicated && !k.refused ? 1u : 0u);
      if (entries == 1) CHILD_CHECK(logged_kinds(s) == std::vector<vob_oplog_op_t>{131});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// On the 95/98 family the vob server protects the new storage as the client
// would: the pipe it names for that receives one request 0 before the server is
// asked to check its work, and creation goes on.  Only this host's pipes are
// reached: another host's pipe name fails with the pipe call's message and
// error, nothing is sent, and the clean-up tells the vob server to exit and
// removes the storage.  The platform is read once per process, so the test runs
// again in a fresh run of this test program.
TEST_F(ObCreate, CreateOnThe9xFamilyCallsTheServersPipe) {
  constexpr const char *kFresh = "QL_OB_CREATE_9X";
  if (std::getenv(kFresh) == nullptr) {
    const ::testing::TestInfo *t =
        ::testing::UnitTest::GetInstance()->current_test_info();
    set_env(kFresh, "1");
    set_env("ORVEX_FORCE_PLATFORM", "win95");
    // A host without snapshot workspaces: the parent's lookup is the mount
    // table's alone.
    set_env("ORVEX_NO_WS", "TRUE");
    const qltest::ChildResult r = qltest::run_program(
        {"/proc/self/exe", std::string("--gtest_filter=") +
                               t->test_suite_name() + "." + t->name()});
    set_env(kFresh, nullptr);
    set_env("ORVEX_FORCE_PLATFORM", nullptr);
    set_env("ORVEX_NO_WS", nullptr);
    EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    return;
  }
  struct Case {
    const char *name;
    const char *pipe_name;  // as the vob server names it
    bool reached;
  };
  const Case cases[] = {
      {"this host's pipe", "\\\\.\\pipe\\vobprot", true},
      {"another host's pipe", "\\\\elsewhere\\pipe\\vobprot", false},
  };
  const Place place = share_here("nine.vbs");
  // Off the NT family errors are logged to a file under the host data
  // directory.
  host().write_file("drive_c/hd/var/log/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  const std::string login =
      child([] {
        std::fputs(nt_getlogin() ? nt_getlogin() : "", stdout);
        return 0;
      }).out;
  ASSERT_FALSE(login.empty());
  const std::string &stg = place.stg;
  const std::string &on_disk = place.on_disk;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    empty_share();
    const auto r = child([&]() -> int {
      CHILD_CHECK(nt_osinfo() & NT_OS_ANY_9X);
      pfm_init();
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr), 0);
      // Off the NT family the accounts come from the id helper, here hostC's
      // mapping server.
      const auto mapper = id_helper_on_c(login);
      CHILD_CHECK(mapper != nullptr);
      HereServers here(place, 12);
      CHILD_CHECK(here.start(BrokdHosts::local(), place, me_));
      testbed::VobServer &server = here.server;
      server.set_pipe_name(k.pipe_name);
      // This host's pipe of the name, served once.
      host_pipe_t pipe =
          host_create_named_pipe(u"\\\\.\\pipe\\vobprot", 1000, nullptr, 0);
      CHILD_CHECK(pipe != nullptr);
      std::string request;
      size_t checks_before = 99;
      std::thread serving([&] {
        if (!k.reached) return;
        // A creation that never calls the pipe leaves the thread after the
        // guard's time.
        struct pollfd waiting = {host_pipe_wait_fd(pipe), POLLIN, 0};
        if (poll(&waiting, 1, 20000) != 1 || !host_connect_named_pipe(pipe, true))
          return;
        char buf[64];
        uint32_t got = 0, put = 0;
        if (host_pipe_read(pipe, buf, sizeof buf, &got))
          request.assign(buf, got);
        checks_before = server.count(VOBSVR_PROC_PROTECT_STG_CHECK);
        (void)host_pipe_write(pipe, "done", 4, &put);
      });
      const tbs_uuid_t replica = vobtest::uuid(12);
      vobh_t made = nullptr;
      mark_case("create");
      const tbs_status_t st =
          ob_create(stg.c_str(), me_.c_str(), stg.c_str(), nullptr, &replica, 1,
                    0, 1, OB_NOT_GIVEN, OB_NOT_GIVEN, nullptr, &made);
      mark_case("end");
      serving.join();
      CHILD_CHECK_EQ(server.count(VOBSVR_PROC_PROTECT_STG_AS_CLIENT), 1u);
      if (k.reached) {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK(made != nullptr);
        CHILD_CHECK(request == std::string(4, '\0'));
        CHILD_CHECK_EQ(checks_before, 0u);
        CHILD_CHECK_EQ(server.count(VOBSVR_PROC_PROTECT_STG_CHECK), 1u);
      } else {
        // The host layer's error for a name it cannot reach, as a status.
        CHILD_CHECK_EQ(st, tbs_errno2status(EINVAL));
        CHILD_CHECK(made == nullptr);
        // Nobody knocked at this host's pipe of the same name.
        struct pollfd knocked = {host_pipe_wait_fd(pipe), POLLIN, 0};
        CHILD_CHECK_EQ(poll(&knocked, 1, 0), 0);
        CHILD_CHECK_EQ(server.count(VOBSVR_PROC_PROTECT_STG_CHECK), 0u);
        CHILD_CHECK(server.exited());
        CHILD_CHECK(!std::filesystem::exists(on_disk));
      }
      host_close_pipe(pipe);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said = printed_case(r.err, "create");
    EXPECT_THAT(said, Not(HasSubstr("INTERNAL ERROR")));
    if (!k.reached) {
      EXPECT_THAT(said, HasSubstr("Operation \"CallNamedPipe\" failed "
                                  "(\"\\\\elsewhere\\pipe\\vobprot\"): Invalid "
                                  "argument.\n"));
    }
  }
}

} // namespace ob_create_w_test
} // namespace

namespace {
namespace ob_create_w_test {

// A raise from below 2 clears the checkout masters between its read and its write
// transactions; another process raising the level meanwhile makes the write transaction
// refuse, recording nothing of its own and leaving the handle at the other process's level.
TEST_F(ObCreate, RaiseRefusesALevelChangedMeanwhile) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 1);
    int changed = -1;
    // The checkout listing, which runs between the two transactions, stands for the other
    // process: it finds no checkouts and raises the level to 3.
    s.db.handle<68>([&](const auto &over, auto &back, testbed::Arena &) {
      changed = s.vob->raise_feature_level(3);
      back.status = 0;
      back.maximum = over.maximum;
    });
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    mark_case("raise");
    CHILD_CHECK_EQ(ob_raise_feature_level(h, 2, 1, nullptr, nullptr), TBS_ST_ERROR);
    mark_case("end");
    CHILD_CHECK_EQ(changed, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    int32_t cached = -1;
    CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
    // The handle holds the other process's level, not the one attempted.
    CHILD_CHECK_EQ(cached, 3);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->feature_level(), 3);
    CHILD_CHECK(vobdb::Fixture(*s.vob).events_of(s.vob->vob_object()).empty());
    CHILD_CHECK(s.vob->oplog.empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "raise"),
              HasSubstr("The VOB family's feature level was changed by another process.\n"));
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A raise walks the families in one order: from 1 to 8 an ordinary VOB gets the predefined
// element, label and hyperlink types, the policy and the role map, each registered as its
// well-known object in that order, then the level recorded, the VOB owner the vob server
// reports recorded, and enforcement turned on.  The process families are
// walked for a process VOB only, and from 6 to 8 they make nothing: the VOB ends as an
// ordinary one raised over the same levels does.
TEST_F(ObCreate, RaiseMakesThePredefinedObjectsInFamilyOrder) {
  struct Case {
    const char *name;
    int32_t from;
    uint32_t flags;
    const char *registered;  // the well-known numbers, in order
    size_t made;             // objects made
    const char *comment;     // the history event's, as stored
  };
  const Case cases[] = {
      {"ordinary 1 to 8", 1, 0, "73 71 72 74 78 79 82 83 84 85 86 75 66 69 76 80 81 ", 18,
       "Raised VOB family feature level from 1 to 8."},
      {"ordinary 6 to 8", 6, 0, "82 83 84 85 86 80 81 ", 8,
       "Raised VOB family feature level from 6 to 8."},
      {"process 6 to 8", 6, kProcessVob, "82 83 84 85 86 80 81 ", 8,
       "Raised VOB family feature level from 6 to 8."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto run = with_vob([&](Servers &s) {
      level_vob(s, k.from, k.flags);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      size_t before = 0;
      db_dbid_t local = 0;
      {
        auto g = s.db.lock();
        s.vob->schema_version = 80;
        local = vobdb::Fixture(*s.vob).replica("L", 0, true);
        s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = local; }, true);
        before = s.vob->objects().size();
      }
      set_wk(s, 21, local);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      // The handle has not asked its vob server for the owner yet.
      CHILD_CHECK_EQ(map_clear_vob_owner(h), 0);
      mark_case("raise");
      objtest::Record event;
      CHILD_CHECK_EQ(ob_raise_feature_level(h, 8, 1, &event.info, nullptr), 0);
      mark_case("end");
      std::string wk;
      s.db.each_request<7>([&](const auto &over) { wk += std::to_string(over.wk_number) + " "; });
      CHILD_CHECK_EQ(wk, std::string(k.registered));
      CHILD_CHECK_EQ(s.calls(323), 1u);
      // The level is recorded after the last predefined object is registered.
      size_t last_registered = 0, recorded = 0, at = 0;
      for (const auto &q : s.db.server().requests()) {
        ++at;
        if (q.proc == 7) last_registered = at;
        if (q.proc == 323) recorded = at;
      }
      CHILD_CHECK(last_registered != 0 && recorded > last_registered);
      // The VOB owner as the vob server reports it, recorded in the database.
      CHILD_CHECK(server->count(VOBSVR_PROC_GET_VOB_OWNER) >= 1u);
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->owner.has_value());
      credutl_sid_t reported{};
      credutl_str_to_sid("UNIX:UID-5000", &reported);
      if (s.vob->owner.has_value()) CHILD_CHECK(credutl_sid_eq(&s.vob->owner->usid, &reported));
      CHILD_CHECK_EQ(s.vob->feature_level(), 8);
      CHILD_CHECK_EQ(s.vob->objects().size() - before, k.made);
      CHILD_CHECK_EQ(int(s.vob->acl_enforcement), 1);
      const auto events = vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
      CHILD_CHECK_EQ(events.size(), 1u);
      if (events.size() == 1) {
        CHILD_CHECK_EQ(events[0].kind, 7);
        CHILD_CHECK_EQ(events[0].op, 86);
        CHILD_CHECK_EQ(events[0].comment, std::string(k.comment));
      }
      return 0;
    });
    ASSERT_EQ(run.status, 0) << run.err;
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

constexpr uint32_t kReplicated = 0x40;

// A replicated VOB with the local replica L mastering the VOB object and another replica B
// whose entries up to 5 have been applied here.
struct Replicas {
  db_dbid_t L = 0, B = 0;
  tbs_oid_t oid_b{};
};

class ObRaise : public ObCreate {
 protected:
  static Replicas replicated_vob(Servers &s, int32_t level) {
    level_vob(s, level, kReplicated);
    Replicas f;
    {
      auto g = s.db.lock();
      s.vob->schema_version = 80;
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      f.oid_b = s.vob->find(f.B)->oid;
      s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = f.L; }, true);
      fx.epoch(f.L, f.B, 5);
    }
    set_wk(s, 21, f.L);
    return f;
  }
};

// B's kind-131 entry 6 raising the family to `level`, carrying B's event record with the
// comment "raised at B" and the time 1000.
struct RaiseEntry {
  objtest::Entry e;
  objtest::Record who;
  vob_event_legacy_info_t legacy{};
  RaiseEntry(const Replicas &f, int32_t level) {
    vob_oplog_data_t d{};
    d.op = 131;
    d.u.raise_family_feature_level.new_flevel = level;
    e = objtest::entry_of(131, d, f.oid_b, 6);
    e.ent.payload = e.bytes.data();
    legacy.kind = 7;
    legacy.time = 1000;
    legacy.user = who.info.user;
    legacy.group = who.info.group;
    legacy.host = who.info.host;
    legacy.comment = const_cast<char *>("raised at B");
    e.ent.value = 1;
    e.ent.event = &legacy;
  }
};

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A replayed raise takes its level from the entry, not from the caller's argument, and its
// event from the entry, with no comment of its own; it makes no predefined objects, and the
// only entry it appends is the received one, with the event it recorded and B's epoch
// advanced.
TEST_F(ObRaise, RaiseReplaysTheEntrysLevel) {
  const auto r = with_vob([&](Servers &s) {
    const Replicas f = replicated_vob(s, 5);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
    size_t objects = 0;
    {
      auto g = s.db.lock();
      objects = s.vob->objects().size();
    }
    const size_t registered = s.calls(7);
    // Level 7 brings element types that the families would make here.
    RaiseEntry raise(f, 7);
    objtest::Record caller("the caller's comment");
    CHILD_CHECK_EQ(ob_raise_feature_level(h, 6, 0, &caller.info, &raise.e.ent), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    int32_t cached = -1;
    CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
    CHILD_CHECK_EQ(cached, 7);
    CHILD_CHECK_EQ(s.calls(7), registered);
    CHILD_CHECK_EQ(s.calls(323), 1u);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->feature_level(), 7);
    CHILD_CHECK_EQ(s.vob->objects().size(), objects);
    const auto events = vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
    CHILD_CHECK_EQ(events.size(), 1u);
    if (events.size() != 1) return 1;
    CHILD_CHECK_EQ(events[0].op, 86);
    CHILD_CHECK_EQ(events[0].comment, std::string("raised at B"));
    CHILD_CHECK_EQ(events[0].time.tv_sec, 1000);
    CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
    if (s.vob->oplog.size() != 1) return 1;
    const auto &logged = s.vob->oplog.begin()->second;
    CHILD_CHECK(logged.payload == raise.e.bytes);
    CHILD_CHECK(logged.events == std::vector<db_dbid_t>{events[0].dbid});
    CHILD_CHECK_EQ(s.vob->epoch_rows[f.L][f.B], 6u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, Not(HasSubstr("Raised VOB family feature level")));
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A replayed raise refuses a VOB below level 1 before anything else; and its replay checks
// run again in the write transaction: the same entry applied by another process while the
// checkout masters were being cleared is refused there as already done, with nothing of the
// raise recorded.
TEST_F(ObRaise, RaiseReplayRefusals) {
  struct Case {
    const char *name;
    int32_t current;
    bool applied_meanwhile;
    tbs_status_t status;
    const char *said;
  };
  const Case cases[] = {
      {"below 1", 0, false, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"raise current feature level\" not valid while VOB feature level is less "
       "than 1.\n"},
      {"applied meanwhile", 1, true, TBS_ST_REPLAY_ALREADY_DONE, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Replicas f = replicated_vob(s, k.current);
      int listed = 0;
      if (k.applied_meanwhile) {
        // The checkout listing, between the two transactions, stands for the other process.
        s.db.handle<68>([&](const auto &over, auto &back, testbed::Arena &) {
          ++listed;
          vobdb::Fixture(*s.vob).epoch(f.L, f.B, 6);
          back.status = 0;
          back.maximum = over.maximum;
        });
      }
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      RaiseEntry raise(f, 2);
      mark_case("raise");
      CHILD_CHECK_EQ(ob_raise_feature_level(h, 2, 0, nullptr, &raise.e.ent), k.status);
      mark_case("end");
      CHILD_CHECK_EQ(listed, k.applied_meanwhile ? 1 : 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      int32_t cached = -1;
      CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
      CHILD_CHECK_EQ(cached, k.current);
      CHILD_CHECK_EQ(s.calls(323), 0u);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->feature_level(), k.current);
      CHILD_CHECK(vobdb::Fixture(*s.vob).events_of(s.vob->vob_object()).empty());
      CHILD_CHECK(s.vob->oplog.empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.said != nullptr) {
      EXPECT_THAT(printed_case(r.err, "raise"), HasSubstr(k.said));
    }
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A raise from below 2 to 2 or more clears the master of every checkout before its write
// transaction opens, so the masters stay cleared when the raise then fails there (the level
// record refused, or a family's predefined object); such a failure leaves the handle at the
// old level, with no event and no entry.  A raise from 2 up leaves the masters.
TEST_F(ObRaise, RaiseClearsCheckoutMastersBeforeItsWriteTransaction) {
  enum Failure { kNone, kLevelRecord, kFamily };
  struct Case {
    const char *name;
    int32_t from, to;
    Failure failure;
    bool cleared;
  };
  const Case cases[] = {
      {"1 to 2", 1, 2, kNone, true},
      {"1 to 2, the level record refused", 1, 2, kLevelRecord, true},
      {"1 to 2, a family fails", 1, 2, kFamily, true},
      {"2 to 3", 2, 3, kNone, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Replicas f = replicated_vob(s, k.from);
      std::vector<db_dbid_t> ckouts;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        const auto e = fx.element("f.c", 1);
        for (int i = 0; i < 3; ++i) {
          const db_dbid_t v = fx.version(e.main);
          s.vob->modify(v, [&](vobdb::Object &o) { o.master = f.B; }, true);
          s.vob->queries.ckouts[v] = 0;
          ckouts.push_back(v);
        }
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      if (k.failure == kLevelRecord) s.db.script_status(323, 12);
      // The first predefined object's registration.
      if (k.failure == kFamily) s.db.inject_nth(7, 1, 9);
      objtest::Record event;
      const tbs_status_t st = ob_raise_feature_level(h, k.to, 1, &event.info, nullptr);
      CHILD_CHECK_EQ(st == 0, k.failure == kNone);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.failure == kLevelRecord) CHILD_CHECK_EQ(s.calls(323), 1u);
      if (k.failure == kFamily) CHILD_CHECK_EQ(s.calls(323), 0u);
      int32_t cached = -1;
      CHILD_CHECK_EQ(map_get_feature_level(h, &cached), 0);
      CHILD_CHECK_EQ(cached, k.failure == kNone ? k.to : k.from);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->feature_level(), k.failure == kNone ? k.to : k.from);
      CHILD_CHECK_EQ(vobdb::Fixture(*s.vob).events_of(s.vob->vob_object()).empty(),
                     k.failure != kNone);
      // A failed raise logs nothing, the predefined objects made before the failure included.
      CHILD_CHECK_EQ(s.vob->oplog.empty(), k.failure != kNone);
      for (const db_dbid_t v : ckouts)
        CHILD_CHECK_EQ(s.vob->find(v)->master, k.cleared ? 0u : f.B);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace ob_create_w_test
}  // namespace

namespace {
namespace ob_create_w_test {

// A replayed raise to 8 (on a handle in replay mode, as replay runs) gives the default role
// map to the objects without one once it has committed, printing no counts while replaying; a
// replayed raise to 7 does not, and an ordinary raise to 8 leaves that to its caller.
TEST_F(ObRaise, RaiseInReplayModeGivesTheDefaultRolemap) {
  struct Case {
    const char *name;
    int32_t level;
    bool replayed, given;
  };
  const Case cases[] = {
      {"replaying to 8", 8, true, true},
      {"replaying to 7", 7, true, false},
      {"ordinary to 8", 8, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Replicas f = replicated_vob(s, 6);
      // Replayed, the role map came with an earlier entry of the family; an ordinary raise
      // makes it.
      db_dbid_t rolemap = 0;
      if (k.replayed) {
        rolemap = seed(s, 44, "DefaultRolemap");
        set_wk(s, vobdb::acl::kWkDefaultRolemap, rolemap);
      }
      std::vector<db_dbid_t> files;
      for (int i = 0; i < 3; ++i) files.push_back(seed(s, 5));
      {
        auto g = s.db.lock();
        s.vob->acl_enforcement = 0;
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      if (k.replayed) CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      RaiseEntry raise(f, k.level);
      std::fflush(stdout);
      std::printf("@@raise@@\n");
      std::fflush(stdout);
      objtest::Record event;
      const tbs_status_t st = k.replayed
                                  ? ob_raise_feature_level(h, 0, 0, nullptr, &raise.e.ent)
                                  : ob_raise_feature_level(h, k.level, 1, &event.info, nullptr);
      std::fflush(stdout);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->feature_level(), k.level);
      CHILD_CHECK_EQ(int(s.vob->acl_enforcement), k.level == 8 ? 1 : 0);
      for (const db_dbid_t file : files) {
        const auto it = s.vob->acl.associations.find(file);
        CHILD_CHECK_EQ(it != s.vob->acl.associations.end(), k.given);
        if (it != s.vob->acl.associations.end()) CHILD_CHECK_EQ(it->second, rolemap);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    const std::string out = r.out.substr(r.out.find("@@raise@@"));
    if (k.given) {
      EXPECT_THAT(out, HasSubstr("Protecting VOB objects...\n"));
    } else {
      EXPECT_THAT(out, Not(HasSubstr("Protecting VOB objects...\n")));
    }
    EXPECT_THAT(out, Not(HasSubstr("Processed")));
  }
}

}  // namespace ob_create_w_test
}  // namespace
