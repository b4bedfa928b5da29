// The small VOB services against hostA's database stand-in and the site's registry stand-in:
// the unlock wait (its sleeps read from the host's sleep log), the VOB of a pathname prefix,
// the view host cache, mastership, the tag syntax, the ACL switch, the text of an activity and
// the forwarders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "brokd/rgy.h"
#include "hlink_w_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/mfs.h"
#include "vob/viewutl/utl_svc_v.h"
#include "vob/viewutl/utl_vocab_v.h"

namespace {
namespace utl_svc_v_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr char kWaiting[] = "is locked. Waiting 60 seconds before rechecking.\n";
constexpr char kExpired[] = "VOB lock wait timeout value of 1 minutes expired.\n";

size_t count_of(const std::string &text, const std::string &line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class Services : public hlinkwtest::HlinkWriteTest {
 protected:
  // hostA's VOB registered with a vob server owned by the caller or by somebody else.
  Open open_as(Servers &s, bool mine) {
    Open o;
    o.mapper = mapper_on_a();
    o.server = owned_server(mine);
    if (o.mapper != nullptr && o.server != nullptr) o.h = register_a(s, 1, vobtest::kMount);
    return o;
  }
  std::string sleeps() {
    std::ifstream in(host().path() + "/pauses");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The caller's login name, as a lock's excepted-users list names it.
  static std::string my_name() {
    credutl_sid_credentials_t own{};
    credutl_string_credentials_t names{};
    if (credutl_get_sid_credentials(&own) != 0 ||
        credutl_sid_credentials_to_string_credentials(&own, &names) != 0)
      return "";
    std::string user = names.user;
    credutl_free_string_credentials(&names);
    return user;
  }
};

TEST_F(Services, WaitForUnlockedVobs) {
  struct Case {
    const char *what;
    bool locked, excepts_me, honour;
    tbs_status_t want;
    size_t waits, sleeps;
  };
  const Case cases[] = {
      {"unlocked", false, false, true, 0, 0, 0},
      {"stays locked, limit 1", true, false, true, TBS_ST_ERROR, 2, 1},
      {"lock excepts the caller, honoured", true, true, true, 0, 0, 0},
      {"lock excepts the caller, not honoured", true, true, false, TBS_ST_ERROR, 2, 1},
  };
  host().set_setting("clock.sleep_log", "pauses");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::remove((host().path() + "/pauses").c_str());
    const std::string me = my_name();
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false);
      if (k.locked) {
        auto g = s.db.lock();
        vobdb::ObjLock lock;
        if (k.excepts_me) lock.excepted = {"nobody_else", me};
        vobdb::Fixture(*s.vob).lock(s.vob->vob_object(), lock);
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      vob_ob_vobh_t list[] = {o.h};
      CHILD_CHECK_EQ(vob_utl_wait4_unlock_voblist(list, 1, 0, k.honour, 1), k.want);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out + r.err, kWaiting), k.waits) << r.out << r.err;
    EXPECT_EQ(count_of(r.err, kExpired), k.waits != 0 ? 1u : 0u) << r.err;
    EXPECT_EQ(sleeps(), k.sleeps != 0 ? "60000\n" : "");
  }
}

TEST_F(Services, WaitRefusesAnOpenTransactionAndPassesAnEmptyList) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(vob_utl_wait4_unlock_voblist(nullptr, 1, 0, 1, 0), 0);
    vob_ob_vobh_t list[] = {nullptr, o.h};
    CHILD_CHECK_EQ(vob_utl_wait4_unlock_voblist(list, 0, 0, 1, 0), 0);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(o.h, 1, 1, &dbh), 0);
    CHILD_CHECK_EQ(vob_utl_wait4_unlock_voblist(list, 2, 0, 1, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 1);
    CHILD_CHECK_EQ(map_db_abort_trans(o.h, &dbh), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"vob_utl_wait4_unlock_voblist\" "
                                     "while transaction in progress."));
}

TEST_F(Services, VobOfAPathnamePrefix) {
  struct Case {
    const char *what;
    bool slash, backslash;  // the tag's registered forms
    tbs_status_t want;
    const char *tag;
  };
  const Case cases[] = {
      {"backslash form only", false, true, 0, "\\t"},
      {"both forms", true, true, 0, "/t"},
      {"neither", false, false, TBS_ST_ENOENT, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const tbs_uuid_t replica_uuid = vobtest::uuid(1), family_uuid = vobtest::uuid(3);
      const std::string replica = vobtest::text(vobtest::uuid(1));
      const std::string family = vobtest::text(vobtest::uuid(3));
      for (const char *form : {"/t", "\\t"}) {
        if (std::string(form) == "/t" ? !k.slash : !k.backslash) continue;
        s.registry->put(RGY_DB_VOB_TAG,
                        std::string("-tag=") + form +
                            ";-hostname=hostA;-global_path=\\\\hostA\\vobs\\t;"
                            "-vob_replica=" +
                            replica + ";",
                        "site");
      }
      s.registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + replica + ";-vob_family=" + family +
                                             ";-local_path=/vobs/t.vbs;-hostname=hostA;");
      char tag[16] = "", host_name[16] = "", path[64] = "", local[64] = "", rest[64] = "";
      tbs_uuid_t fam{}, rep{};
      CHILD_CHECK_EQ(vob_utl_lookup_vob_prefix("t\\\\src/a.c", sizeof tag, tag, &fam, &rep,
                                               sizeof host_name, host_name, sizeof path, path,
                                               sizeof local, local, sizeof rest, rest),
                     k.want);
      CHILD_CHECK_EQ(std::string(tag), k.tag);
      if (k.want != 0) return 0;
      CHILD_CHECK_EQ(std::string(rest), "src/a.c");
      CHILD_CHECK_EQ(std::string(host_name), "hostA");
      CHILD_CHECK_EQ(std::string(local), "/vobs/t.vbs");
      CHILD_CHECK(memcmp(&fam, &family_uuid, sizeof fam) == 0);
      CHILD_CHECK(memcmp(&rep, &replica_uuid, sizeof rep) == 0);
      // A rest that does not fit.
      CHILD_CHECK_EQ(
          vob_utl_lookup_vob_prefix("t\\src", sizeof tag, tag, &fam, &rep, sizeof host_name,
                                    host_name, sizeof path, path, sizeof local, local, 3, rest),
          TBS_ST_ENAMETOOLONG);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Services, ViewHostInformationIsCachedAndFallsBackToTheVob) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t view = vobtest::uuid(40), twice = vobtest::uuid(41);
    for (const auto &[u, tag] : {std::pair{view, "vw"}, std::pair{twice, "vw2"}}) {
      s.registry->put(RGY_DB_VIEW_TAG,
                      std::string("-tag=") + tag + ";-hostname=hostV;-global_path=\\\\hostV\\" +
                          tag + ";-view_uuid=" + vobtest::text(u) + ";",
                      "site");
      s.registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostV;-local_path=/vws/") + tag +
                                              ";-view_uuid=" + vobtest::text(u) + ";");
    }
    s.registry->put(RGY_DB_VIEW_OBJECT,
                    "-hostname=hostV;-local_path=/other;-view_uuid=" + vobtest::text(twice) + ";");
    vob_utl_view_host_cache_t *cache = vob_utl_new_view_host_info_cache();
    CHILD_CHECK(cache != nullptr);
    char host_name[32] = "", path[32] = "";
    CHILD_CHECK_EQ(vob_utl_get_view_host_info(&view, cache, nullptr, sizeof host_name, host_name,
                                              sizeof path, path),
                   0);
    CHILD_CHECK_EQ(std::string(host_name) + ":" + path, "hostV:/vws/vw");
    CHILD_CHECK_EQ(vob_utl_get_view_host_info(&twice, nullptr, nullptr, sizeof host_name, host_name,
                                              sizeof path, path),
                   0);
    CHILD_CHECK_EQ(std::string(path), "/vws/vw2");
    // With the registry down the cache still answers; without it there is nothing to ask.
    s.registry->set_status(TBS_ST_ERROR);
    host_name[0] = path[0] = '\0';
    CHILD_CHECK_EQ(vob_utl_get_view_host_info(&view, cache, nullptr, sizeof host_name, host_name,
                                              sizeof path, path),
                   0);
    CHILD_CHECK_EQ(std::string(host_name) + ":" + path, "hostV:/vws/vw");
    CHILD_CHECK_EQ(
        vob_utl_get_view_host_info(&view, cache, nullptr, sizeof host_name, host_name, 4, path),
        TBS_ST_ENAMETOOLONG);
    // A view the registry was never asked for falls back to the VOB, here none.
    const tbs_uuid_t unknown = vobtest::uuid(42);
    CHILD_CHECK(vob_utl_get_view_host_info(&unknown, cache, nullptr, sizeof host_name, host_name,
                                           sizeof path, path) != 0);
    CHILD_CHECK_EQ(vob_utl_get_view_host_info(nullptr, cache, nullptr, sizeof host_name, host_name,
                                              sizeof path, path),
                   TBS_ST_EINVAL);
    vob_utl_delete_view_host_info_cache(&cache);
    CHILD_CHECK(cache == nullptr);
    vob_utl_delete_view_host_info_cache(&cache);
    vob_utl_delete_view_host_info_cache(nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Multiple object registry entries with the same UUID for view "
                               "\"vw2\", using first.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("for view \"vw\",")));
}

TEST_F(Services, WhetherTheLocalReplicaMastersObjects) {
  struct Case {
    const char *what;
    bool replicated, mine, fails;
    int want;
  };
  const Case cases[] = {
      {"unreplicated", false, true, false, 0},
      {"local master", true, true, false, 1},
      {"another replica masters all", true, false, false, 0},
      {"a failing read", true, false, true, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, k.replicated);
      db_dbid_t other = 0;
      {
        auto g = s.db.lock();
        other = vobdb::Fixture(*s.vob).replica("R", 0, false);
      }
      seed(s, 14, "dev");
      if (k.mine) {
        master_all(s.db, s.vob);
      } else {
        auto g = s.db.lock();
        std::vector<db_dbid_t> ids;
        for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
        for (const db_dbid_t id : ids)
          s.vob->modify(
              id, [&](vobdb::Object &o) { o.master = other; }, true);
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      // A handle that cannot be read stands for any failing read.
      CHILD_CHECK_EQ(vob_utl_replica_masters_objects(k.fails ? nullptr : o.h), k.want);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Services, VobTagSyntax) {
  struct Case {
    const char *tag;
    int valid, single;
  };
  const Case cases[] = {
      {"x", 0, -1}, {"\\\\v", 0, -1}, {"/\\v", 0, -1}, {"abc", 0, -1},   {"\\v", 1, 1},
      {"/v", 1, 1}, {"\\v\\w", 1, 0}, {"/v/w", 1, 0},  {"\\v;x", 0, -1}, {"", 0, -1},
  };
  for (const Case &k : cases) {
    int single = -1;
    EXPECT_EQ(vob_utl_is_valid_vob_tag_syntax(k.tag, &single), k.valid) << k.tag;
    EXPECT_EQ(single, k.single) << k.tag;
  }
  EXPECT_EQ(vob_utl_is_valid_vob_tag_syntax(nullptr, nullptr), 0);
  EXPECT_EQ(vob_utl_is_valid_vob_tag_syntax("\\v", nullptr), 0);
}

TEST_F(Services, AclChecksGoOffOnlyInRecoveryOrForThePrivileged) {
  struct Case {
    const char *what;
    bool recovery, privileged;
    tbs_status_t want;
    bool mode_line;
  };
  const Case cases[] = {
      {"neither", false, false, TBS_ST_EACCES, false},
      {"recovery mode", true, false, 0, true},
      {"privileged", false, true, 0, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    set_env("QLASE_ACL_RECOVERY_MODE", k.recovery ? "TRUE" : nullptr);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false);
      Open o = open_as(s, k.privileged);
      CHILD_CHECK(o.h != nullptr);
      imsg_set_trace_verbosity(4);
      imsg_set_trace_subsys("vob");
      CHILD_CHECK_EQ(vob_utl_map_acls_off(o.h), k.want);
      CHILD_CHECK_EQ(o.h->acls_off, k.want == 0 ? 1 : 0);
      CHILD_CHECK_EQ(vob_utl_map_acls_on(o.h), 0);
      CHILD_CHECK_EQ(o.h->acls_off, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("ACLs recovery mode is ON\n") != std::string::npos ||
                  r.err.find("ACLs recovery mode is ON\n") != std::string::npos,
              k.mode_line)
        << r.out << r.err;
  }
  set_env("QLASE_ACL_RECOVERY_MODE", nullptr);
}

TEST_F(Services, TextOfAnActivityOrAnotherMetaType) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false);
    const db_dbid_t act = seed(s, 38, "fix_it");
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(std::string(vob_utl_act_mtype_to_str(o.h, act, 5)), utl_mtype_to_str(5));
    const char *text = vob_utl_act_mtype_to_str(o.h, act, 28);
    CHILD_CHECK(text != nullptr);
    CHILD_CHECK(std::string(text).find("fix_it") != std::string::npos);
    CHILD_CHECK(vob_utl_act_mtype_to_str(o.h, 99999, 28) == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err,
                     "Unable to get the object selector for the specified SFM activity "
                     "object.\n"),
            1u)
      << r.err;
}

// Each forwarder answers what its session-core operation answers for the same arguments.
TEST_F(Services, ForwardersAnswerAsTheOperationsTheyCall) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    auto same = [](const char *a, const char *b) {
      return (a == nullptr) == (b == nullptr) && (a == nullptr || strcmp(a, b) == 0);
    };
    char a[64], b[64];
    vob_objsel_kind_t ka = 0, kb = 0;
    vob_mtype_t ma = 0, mb = 0;
    vob_event_info_t ev{};
    const struct {
      const char *what;
      std::function<bool()> holds;
    } rows[] = {
        {"create_objsel",
         [&] {
           return vob_utl_create_objsel(3, "main", "\\v", sizeof a, a) ==
                      utl_create_objsel(3, "main", "\\v", sizeof b, b) &&
                  same(a, b);
         }},
        {"parse_objsel",
         [&] {
           return vob_utl_parse_objsel("brtype:main@\\v", 0, &ka, 32, a, 32, a + 32) ==
                      utl_parse_objsel("brtype:main@\\v", 0, &kb, 32, b, 32, b + 32) &&
                  ka == kb && same(a, b) && same(a + 32, b + 32);
         }},
        {"str_to_mtype",
         [&] { return vob_utl_str_to_mtype("branch") == utl_str_to_mtype("branch"); }},
        {"mtype_to_objsel_kind",
         [&] { return vob_utl_mtype_to_objsel_kind(14) == utl_mtype_to_objsel_kind(14); }},
        {"objsel_kind_to_mtype",
         [&] { return vob_utl_objsel_kind_to_mtype(3) == utl_objsel_kind_to_mtype(3); }},
        {"objsel_kind_to_mtype_in_vob",
         [&] {
           return vob_utl_objsel_kind_to_mtype_in_vob(o.h, 3, &ma) ==
                      utl_objsel_kind_to_mtype_in_vob(o.h, 3, &mb) &&
                  ma == mb;
         }},
        {"objsel_kind_to_str",
         [&] { return same(vob_utl_objsel_kind_to_str(3), utl_objsel_kind_to_str(3)); }},
        {"str_to_objsel_kind",
         [&] { return vob_utl_str_to_objsel_kind("lbtype") == utl_str_to_objsel_kind("lbtype"); }},
        {"str_to_property",
         [&] { return vob_utl_str_to_property("name") == utl_str_to_property("name"); }},
        {"evkind_to_str", [&] { return same(vob_utl_evkind_to_str(2), utl_evkind_to_str(2)); }},
        {"globalness_to_str",
         [&] { return same(vob_utl_globalness_to_str(1), utl_globalness_to_str(1)); }},
        {"mergetype_to_str",
         [&] { return same(vob_utl_mergetype_to_str(1), utl_mergetype_to_str(1)); }},
        {"occurs_to_str", [&] { return same(vob_utl_occurs_to_str(1), utl_occurs_to_str(1)); }},
        {"poolkind_to_str",
         [&] { return same(vob_utl_poolkind_to_str(1), utl_poolkind_to_str(1)); }},
        {"trkind_to_str", [&] { return same(vob_utl_trkind_to_str(1), utl_trkind_to_str(1)); }},
        {"traction_kind_to_str",
         [&] { return same(vob_utl_traction_kind_to_str(1), utl_traction_kind_to_str(1)); }},
        {"master_kind_to_str",
         [&] { return same(vob_utl_master_kind_to_str(1), utl_master_kind_to_str(1)); }},
        {"replica_preserve_to_str",
         [&] { return same(vob_utl_replica_preserve_to_str(2), utl_replica_preserve_to_str(2)); }},
        {"op_to_str", [&] { return same(vob_utl_op_to_str(10), utl_op_to_str(10)); }},
        {"str_to_op", [&] { return vob_utl_str_to_op("checkout") == utl_str_to_op("checkout"); }},
        {"event_to_str",
         [&] {
           const std::string x = vob_utl_event_to_str(o.h, &ev);
           return x == utl_event_to_str(o.h, &ev, 0, 0);
         }},
        {"event_to_str_obj",
         [&] {
           const std::string x = vob_utl_event_to_str_obj(o.h, &ev, 0, 5);
           return x == utl_event_to_str(o.h, &ev, 0, 5);
         }},
        {"stg_item_to_str",
         [&] { return same(vob_utl_stg_item_to_str(1), utl_stg_item_to_str(1)); }},
        {"namegen_rule_to_str",
         [&] { return same(vob_utl_namegen_rule_to_str(1), utl_namegen_rule_to_str(1)); }},
        {"str_to_policy_acl_type",
         [&] {
           return vob_utl_str_to_policy_acl_type("element") ==
                  utl_str_to_policy_acl_type("element");
         }},
        {"policy_acl_type_to_str",
         [&] { return same(vob_utl_policy_acl_type_to_str(5), utl_policy_acl_type_to_str(5)); }},
        {"days_to_duration",
         [&] {
           return vob_utl_days_to_duration(1.5) == 43200 && utl_days_to_duration(1.5) == 43200;
         }},
        {"duration_to_days",
         [&] { return vob_utl_duration_to_days(43200) == utl_duration_to_days(43200); }},
        {"sched_priority_to_str",
         [&] { return same(vob_utl_sched_priority_to_str(50), utl_sched_priority_to_str(50)); }},
        {"mtype_to_str", [&] { return same(vob_utl_mtype_to_str(14), utl_mtype_to_str(14)); }},
        {"lock_excludes_user",
         [&] {
           vob_lock_info_t lock{};
           return vob_utl_lock_excludes_user(&lock, nullptr) ==
                  utl_lock_excludes_user(&lock, nullptr);
         }},
        {"strip_leaf",
         [&] {
           char la[16], lb[16];
           return vob_utl_strip_leaf("\\v\\d\\f", sizeof a, a, sizeof la, la) ==
                      mfs_strip_leaf("\\v\\d\\f", sizeof b, b, sizeof lb, lb) &&
                  same(a, b) && same(la, lb);
         }},
        {"reset_acl_recovery_mode_check_time",
         [&] {
           o.h->acl_recovery_time = 5;
           return vob_utl_reset_acl_recovery_mode_check_time(o.h) == 0 &&
                  o.h->acl_recovery_time != 5;
         }},
    };
    for (const auto &row : rows) {
      if (!row.holds()) {
        fprintf(stderr, "forwarder differs: %s\n", row.what);
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace utl_svc_v_test
}  // namespace
