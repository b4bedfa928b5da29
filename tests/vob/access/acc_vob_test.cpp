// Checks of the VOB as a whole, the create and modify families, types, policies, role maps
// and mastership, through the real database client against hostA's stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "acc_vob_fixture.h"
#include "child_check.h"
#include "identity.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"

namespace {
namespace acc_vob_test {

using accvobtest::AccVobTest;
using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

class AccVob : public AccVobTest {};

constexpr const char kIdentityRefusal[] = "Must be one of: ";

TEST_F(AccVob, KindsACheckDoesNotServeAreInvalidInput) {
  struct Row {
    const char *name;
    std::function<tbs_status_t(vobh_t)> call;
  };
  const std::vector<Row> rows = {
      {"acc_check_simple", [](vobh_t h) { return acc_check_simple(5, h); }},
      {"acc_check_simple_create_subr", [](vobh_t h) { return acc_check_simple_create(5, h, 0); }},
      {"acc_check_simple_create_subr", [](vobh_t h) { return acc_check_do_create(5, h, nullptr); }},
      {"acc_check_simple_modify_perm_opt_master_opt_int",
       [](vobh_t h) { return acc_check_simple_modify(5, h, 1, 0); }},
      {"acc_check_modify_type_int", [](vobh_t h) { return acc_check_modify_type(130, h, 1, 0, 1); }},
      {"acc_check_modify_policy", [](vobh_t h) { return acc_check_modify_policy(35, h, 1, 1, 0); }},
      {"acc_check_modify_rolemap",
       [](vobh_t h) { return acc_check_modify_rolemap(131, h, 1, 0, 1, 1, 0); }},
      {"acc_check_mktype", [](vobh_t h) { return acc_check_mktype(h, 12, 0); }},
  };
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 8);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // The same with the checks' tracing on and off.
    imsg_set_trace_subsys("vob/acc");
    for (const int verbosity : {1, 0}) {
      imsg_set_trace_verbosity(verbosity);
      for (const Row &row : rows) CHILD_CHECK_EQ(row.call(h), TBS_ST_EINVAL);
      // Role maps are made by their own check once the VOB carries ACLs.
      CHILD_CHECK_EQ(acc_check_mktype(h, 44, 0), TBS_ST_EINVAL);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  for (const Row &row : rows)
    EXPECT_THAT(log, HasSubstr("Invalid input arguments to \"" + std::string(row.name) + "\""));
}

TEST_F(AccVob, TheVobAsAWholeAndItsSwitches) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t vob = vob_object(s);
    lock(s, vob);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // Removing the VOB is not stopped by its lock; changing it is.
    CHILD_CHECK_EQ(acc_check_simple(38, h), 0);
    CHILD_CHECK_EQ(acc_check_simple(0, h), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(acc_check_simple(70, h), TBS_ST_LOCKS_PREVENT);
    // The VOB owner passes the privileged test, and the lock still blocks the switches.
    CHILD_CHECK_EQ(acc_check_protectvob_atomic_checkin(h), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(acc_check_protectvob_srfm(h), TBS_ST_LOCKS_PREVENT);
    // A privileged caller who does not own the VOB: still the lock.
    qltest::Identities ids(host());
    ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
    const auto as_pat = qltest::run_as(ids, "pat", [&] {
      vobh_t theirs = open(s, false);
      CHILD_CHECK(theirs != nullptr);
      CHILD_CHECK_EQ(acc_check_protectvob_atomic_checkin(theirs), TBS_ST_LOCKS_PREVENT);
      CHILD_CHECK_EQ(acc_check_simple(38, theirs), 0);
      return 0;
    });
    CHILD_CHECK_EQ(as_pat.status, 0);
    // Another owner: rmvob needs the VOB owner or a privileged user.
    set_owner(h, false);
    mark("rmvob");
    CHILD_CHECK_EQ(acc_check_simple(38, h), TBS_ST_ERROR);
    mark("switch");
    CHILD_CHECK(acc_check_protectvob_atomic_checkin(h) != 0);
    // In replay the switches ask nothing.
    map_set_replay(h, 1, nullptr);
    const size_t before = all_requests(s);
    CHILD_CHECK_EQ(acc_check_protectvob_atomic_checkin(h), 0);
    CHILD_CHECK_EQ(acc_check_protectvob_srfm(h), 0);
    CHILD_CHECK_EQ(acc_check_protectvob_evil_twin(h), 0);
    CHILD_CHECK_EQ(all_requests(s), before);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string rmvob = printed(r.err, "rmvob");
  EXPECT_THAT(rmvob, HasSubstr("No permission to perform operation \"remove vob\""));
  EXPECT_THAT(rmvob, HasSubstr(std::string(kIdentityRefusal) + "VOB owner, member of Quillon group"));
  EXPECT_THAT(printed(r.err, "switch"), Not(HasSubstr("Lock on")));
}

TEST_F(AccVob, OpeningTheVob) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 8);
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 2;
      s.vob->permissions[s.vob->vob_object()][""] = 0;
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    int readable = 7;
    mark("refused");
    CHILD_CHECK_EQ(acc_check_open_vob(h, 0, &readable), 0);
    CHILD_CHECK_EQ(readable, 0);
    mark("quiet");
    CHILD_CHECK_EQ(acc_check_open_vob(h, 1, &readable), 0);
    CHILD_CHECK_EQ(readable, 0);
    // A privileged local caller while ACL recovery is on: in, with or without the warning.
    setenv("QLASE_ACL_RECOVERY_MODE", "TRUE", 1);
    map_reset_acl_recovery_mode_check_time(h);
    mark("recovery");
    CHILD_CHECK_EQ(acc_check_open_vob(h, 0, &readable), 0);
    CHILD_CHECK_EQ(readable, 1);
    setenv("QLASE_ACL_RECOVERY_MODE", "QUIET", 1);
    map_reset_acl_recovery_mode_check_time(h);
    mark("quiet recovery");
    CHILD_CHECK_EQ(acc_check_open_vob(h, 0, &readable), 0);
    CHILD_CHECK_EQ(readable, 1);
    unsetenv("QLASE_ACL_RECOVERY_MODE");
    map_reset_acl_recovery_mode_check_time(h);
    // Replay reads nothing.
    map_set_replay(h, 1, nullptr);
    const size_t before = all_requests(s);
    readable = 0;
    CHILD_CHECK_EQ(acc_check_open_vob(h, 0, &readable), 0);
    CHILD_CHECK_EQ(readable, 1);
    CHILD_CHECK_EQ(all_requests(s), before);
    map_set_replay(h, 0, nullptr);
    // Enforcement 1 leaves the VOB object without a test.
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 1;
    }
    map_all_cache_action(h, 3, 0);
    CHILD_CHECK_EQ(acc_check_open_vob(h, 0, &readable), 0);
    CHILD_CHECK_EQ(readable, 1);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning =
      "VOB ACL recovery is enabled. You have full access to elements, policies and rolemaps.";
  EXPECT_THAT(printed(r.err, "refused"), HasSubstr("does not grant you"));
  EXPECT_EQ(printed(r.err, "quiet"), "");
  EXPECT_THAT(printed(r.err, "recovery"), HasSubstr(warning));
  EXPECT_EQ(printed(r.err, "quiet recovery"), "");
}

TEST_F(AccVob, MastershipRequests) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t here = replica(s, "here", 0, true);
    const db_dbid_t there = replica(s, "there", 0, false);
    const db_dbid_t gone = replica(s, "gone", 0x400, false);
    const db_dbid_t going = replica(s, "going", 0x200, false);
    const db_dbid_t mine = seed(s, 20, "REL1");
    const db_dbid_t theirs = seed(s, 20, "REL2");
    set_master(s, mine, here);
    set_master(s, theirs, there);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    int deleting = 9, deleted = 9;
    uint32_t count = 9;
    tbs_oid_t oids[4];
    CHILD_CHECK_EQ(acc_check_reqmaster(h, theirs, there, 1, &deleting, &deleted, 0, nullptr,
                                       nullptr),
                   TBS_ST_MASTERSHIP_TRANSFERRED);
    CHILD_CHECK_EQ(acc_check_reqmaster(h, theirs, gone, 1, &deleting, &deleted, 0, nullptr,
                                       nullptr),
                   TBS_ST_NOT_MASTER);
    mark("gone");
    CHILD_CHECK_EQ(acc_check_reqmaster(h, mine, gone, 1, &deleting, &deleted, 4, oids, &count),
                   TBS_ST_ERROR);
    CHILD_CHECK(deleting == 0 && deleted == 1 && count == 0);
    CHILD_CHECK_EQ(acc_check_reqmaster(h, mine, going, 1, &deleting, &deleted, 4, oids, &count),
                   TBS_ST_ERROR);
    CHILD_CHECK(deleting == 1 && deleted == 0);
    // A lock on the object: reported through the list, or refused without one.
    lock(s, mine);
    CHILD_CHECK_EQ(acc_check_reqmaster(h, mine, there, 0, &deleting, &deleted, 4, oids, &count),
                   0);
    CHILD_CHECK_EQ(count, 1u);
    CHILD_CHECK_EQ(acc_check_reqmaster(h, mine, there, 0, &deleting, &deleted, 0, nullptr,
                                       nullptr),
                   TBS_ST_LOCKS_PREVENT);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "gone"), HasSubstr("Replica has been deleted."));
}

TEST_F(AccVob, ChangingMastership) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    replica(s, "here", 0, true);
    const db_dbid_t going = replica(s, "going", 0x200, false);
    const db_dbid_t there = replica(s, "there", 0, false);
    const db_dbid_t lbtype = seed(s, 20, "REL1");
    const db_dbid_t other = seed(s, 20, "REL2");
    set_master(s, lbtype, going);
    set_master(s, other, there);
    lock(s, lbtype);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // Its master is being deleted: neither its mastership nor its lock is tested, and the VOB
    // owner passes the identity test.
    const size_t locks_before = s.calls(197);
    CHILD_CHECK_EQ(acc_check_chmaster(h, lbtype, there), 0);
    CHILD_CHECK_EQ(s.calls(197), locks_before);
    // Mastered elsewhere: refused by the mastership test.
    mark("elsewhere");
    CHILD_CHECK_EQ(acc_check_chmaster(h, other, there), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "elsewhere"), HasSubstr("Master replica of"));
}

TEST_F(AccVob, CreatingTypes) {
  const auto below = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 7);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    // Below level 8 a role map is a type like the others.
    CHILD_CHECK_EQ(acc_check_mktype(h, 44, 0), 0);
    CHILD_CHECK_EQ(acc_check_mktype(h, 20, 0), 0);
    mark("trigger");
    CHILD_CHECK_EQ(acc_check_mktype(h, 17, 0), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(below.status, 0) << below.err;
  EXPECT_THAT(printed(below.err, "trigger"),
              HasSubstr(std::string(kIdentityRefusal) + "VOB owner, member of Quillon group"));
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 8);
    {
      auto g = s.db.lock();
      s.vob->permissions[s.vob->vob_object()][""] = 0x2;  // mkrolemap, not mkpolicy
    }
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    mark("policy");
    CHILD_CHECK_EQ(acc_check_mktype(h, 43, 0), TBS_ST_EACCES);
    CHILD_CHECK_EQ(acc_check_mktype(h, 15, 0), 0);
    int granted = 0;
    CHILD_CHECK_EQ(acc_check_mkrolemap(h, 0, 0, 1, &granted), 0);
    CHILD_CHECK_EQ(granted, 1);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "policy"), HasSubstr("does not grant you"));
}

TEST_F(AccVob, TheCreateFamily) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    mark("mkpool");
    CHILD_CHECK_EQ(acc_check_simple_create(28, h, 0), TBS_ST_ERROR);
    mark("mkstate");
    CHILD_CHECK_EQ(acc_check_simple_create(59, h, 0), 0);
    // A derived object's group must be one of the VOB owner's groups.
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    set_owner(h, true);
    CHILD_CHECK_EQ(acc_check_do_create(34, h, &own.gsid), 0);
    CHILD_CHECK_EQ(acc_check_do_create(34, h, nullptr), 0);
    credutl_sid_t stranger{};
    CHILD_CHECK_EQ(credutl_str_to_sid("UNIX:GID-7777", &stranger), 0);
    int found = 0;
    std::printf("%s\n", sysutl_gsid_to_group(&stranger, 3, &found));
    mark("mkdo");
    CHILD_CHECK_EQ(acc_check_do_create(34, h, &stranger), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "mkpool"), HasSubstr(kIdentityRefusal));
  EXPECT_EQ(printed(r.err, "mkstate"), "");
  const std::string name = r.out.substr(0, r.out.find('\n'));
  EXPECT_THAT(printed(r.err, "mkdo"),
              HasSubstr("Can't create object with group (" + name +
                        ") that is not in the VOB's group list."));
}

TEST_F(AccVob, ChangingTypes) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t mine = owned_object(s, 15, "Mine", true);
    const db_dbid_t latest = seed(s, 20, "LATEST", 1);
    const db_dbid_t promotion = seed(s, 15, "PromotionLevel", 1);
    set_wk(s, 9, latest);
    set_wk(s, 77, promotion);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(acc_check_modify_type(35, h, mine, 0, 1), 0);
    CHILD_CHECK_EQ(acc_check_simple_modify(35, h, mine, 0), 0);
    mark("latest");
    CHILD_CHECK_EQ(acc_check_modify_type(35, h, latest, 0, 1), TBS_ST_ERROR);
    mark("promotion");
    CHILD_CHECK_EQ(acc_check_modify_type(35, h, promotion, 0, 1), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "latest"), HasSubstr("on a predefined label type."));
  EXPECT_THAT(printed(r.err, "promotion"), Not(HasSubstr("predefined")));
  EXPECT_THAT(printed(r.err, "promotion"), HasSubstr(kIdentityRefusal));
}

TEST_F(AccVob, RenamingNeedsThePrivilegedTestWhereNoIdentityTestApplies) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t act = owned_object(s, 28, "act", true);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    mark("rename");
    CHILD_CHECK(acc_check_simple_modify(66, h, act, 0) != 0);
    set_owner(h, true);
    CHILD_CHECK_EQ(acc_check_simple_modify(66, h, act, 0), 0);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "rename"), Not(HasSubstr(kIdentityRefusal)));
  EXPECT_NE(printed(r.err, "rename"), "");
}

TEST_F(AccVob, RoleMapChangesGatherTheirPolicies) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 8);
    const db_dbid_t here = replica(s, "here", 0, true);
    const db_dbid_t policy = seed(s, 43, "p1");
    const db_dbid_t other = seed(s, 43, "p2");
    const db_dbid_t rolemap = seed(s, 44, "r1");
    for (db_dbid_t id : {policy, other, rolemap}) set_master(s, id, here);
    {
      auto g = s.db.lock();
      s.vob->permissions[rolemap][""] = 0xFFFFFFFFu;
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    size_t seen = lock_lists(s).size();
    CHILD_CHECK_EQ(acc_check_modify_rolemap(131, h, rolemap, policy, policy, 1, 0), 0);
    auto lists = lock_lists(s);
    CHILD_CHECK_EQ(lists.size(), seen + 1);
    for (db_dbid_t id : lists.back()) CHILD_CHECK(id != policy);
    CHILD_CHECK_EQ(acc_check_modify_rolemap(131, h, rolemap, other, policy, 1, 0), 0);
    lists = lock_lists(s);
    const auto &both = lists.back();
    CHILD_CHECK(std::count(both.begin(), both.end(), policy) == 1);
    CHILD_CHECK(std::count(both.begin(), both.end(), other) == 1);
    // The new policy mastered elsewhere refuses the change.
    const db_dbid_t there = replica(s, "there", 0, false);
    set_master(s, other, there);
    map_all_cache_action(h, 3, 0);
    mark("elsewhere");
    CHILD_CHECK_EQ(acc_check_modify_rolemap(131, h, rolemap, other, policy, 1, 0), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "elsewhere"), HasSubstr("Master replica of"));
}

TEST_F(AccVob, AclsOfTheVobPoliciesAndMastershipChanges) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 8);
    const db_dbid_t here = replica(s, "here", 0, true);
    const db_dbid_t there = replica(s, "there", 0, false);
    const db_dbid_t policy = seed(s, 43, "p1");
    const db_dbid_t vob = vob_object(s);
    for (db_dbid_t id : {policy, vob}) set_master(s, id, here);
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 2;
      s.vob->permissions[policy][""] = 0x8000;  // mod-props, not Delete
      s.vob->permissions[vob][""] = 0x4000;     // read-info, not chmaster
    }
    // The VOB object's role map grants read-info to the caller (in the server's form) alone.
    const db_dbid_t vob_policy = seed(s, 43, "vp");
    const db_dbid_t vob_rolemap = seed(s, 44, "vr");
    {
      auto g = s.db.lock();
      vobdb::AclId user;
      user.kind = TBS_ACL_ID_KIND_USER;
      credutl_str_to_sid("UNIX:UID-5000", &user.sid);
      bool fits = false;
      vobdb::acl::set_policy(*s.vob, vob_policy, {{1, true, {{user, 0x4000}}}}, &fits, nullptr,
                             true);
      vobdb::acl::set_rolemap(*s.vob, vob_rolemap, vob_policy, {}, &fits, true);
      vobdb::acl::associate(*s.vob, vob, vob_rolemap, true);
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // The database answers for the credentials it is given.
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    int granted = 0;
    CHILD_CHECK_EQ(acc_check_vob_access(h, &own, 0, &granted), 0);
    CHILD_CHECK_EQ(granted, 1);
    credutl_sid_credentials_t other{};
    CHILD_CHECK_EQ(credutl_str_to_sid("UNIX:UID-7777", &other.usid), 0);
    CHILD_CHECK_EQ(credutl_str_to_sid("UNIX:GID-7777", &other.gsid), 0);
    own = other;
    mark("vob access");
    CHILD_CHECK_EQ(acc_check_vob_access(h, &own, 0, &granted), 0);
    CHILD_CHECK_EQ(granted, 0);
    mark("quiet");
    CHILD_CHECK_EQ(acc_check_vob_access(h, &own, 1, &granted), 0);
    CHILD_CHECK_EQ(granted, 0);
    // A policy is changed or removed by its own ACL, the VOB owner notwithstanding.
    CHILD_CHECK_EQ(acc_check_modify_policy(130, h, policy, 1, 1), 0);
    mark("rmpolicy");
    CHILD_CHECK_EQ(acc_check_modify_policy(124, h, policy, 1, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(acc_check_modify_type(35, h, policy, 0, 1), 0);
    CHILD_CHECK_EQ(acc_check_modify_type(6, h, policy, 0, 1), TBS_ST_ERROR);
    // Mastership of the VOB object under its ACL: chmaster refused is 1063.
    mark("chmaster");
    CHILD_CHECK_EQ(acc_check_chmaster(h, vob, there), TBS_ST_EACCES);
    // The lightweight skip does nothing in an ordinary VOB.
    CHILD_CHECK_EQ(acc_check_chmaster_int(h, vob, there, 1), TBS_ST_EACCES);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "vob access"), HasSubstr("does not grant you"));
  EXPECT_EQ(printed(r.err, "quiet"), "");
  EXPECT_THAT(printed(r.err, "rmpolicy"), HasSubstr("does not grant you"));
  EXPECT_THAT(printed(r.err, "chmaster"), HasSubstr("does not grant you"));
}

TEST_F(AccVob, UsersReplicasAndProtection) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t domain = seed(s, 34, "site");
    const db_dbid_t everyone = seed(s, 32, "EveryUser", 1);
    set_wk(s, 59, everyone);
    const db_dbid_t mine = owned_object(s, 32, "me", true);
    const db_dbid_t theirs = owned_object(s, 32, "them", false);
    const db_dbid_t rep = seed(s, 24, "old");
    lock(s, domain);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    const vob_user_ident_t ident{domain, nullptr, nullptr};
    CHILD_CHECK_EQ(acc_check_mkuser(h, nullptr, 0), 0);
    CHILD_CHECK_EQ(acc_check_mkuser(h, &ident, 1), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(acc_check_moduser(h, mine, 0, 1), 0);
    CHILD_CHECK_EQ(acc_check_moduser(h, mine, domain, 1), TBS_ST_LOCKS_PREVENT);
    mark("theirs");
    CHILD_CHECK_EQ(acc_check_moduser(h, theirs, 0, 1), TBS_ST_ERROR);
    mark("predefined");
    CHILD_CHECK_EQ(acc_check_moduser(h, everyone, 0, 1), TBS_ST_ERROR);
    mark("rmreplica");
    CHILD_CHECK_EQ(acc_check_rmreplica(h, rep), TBS_ST_ERROR);
    // Protecting the VOB: its locks, then a process privileged here or an administrator, else
    // the VOB owner.
    qltest::Identities ids(host());
    ids.add_user("ann", 5001, "dev", 6001);
    const auto as_ann = qltest::run_as(ids, "ann", [&] {
      vobh_t mine_h = open(s, false);
      CHILD_CHECK(mine_h != nullptr);
      mark("protectvob");
      CHILD_CHECK_EQ(acc_check_protectvob(mine_h), TBS_ST_ERROR);
      return 0;
    });
    CHILD_CHECK_EQ(as_ann.status, 0);
    std::fputs(as_ann.err.c_str(), stderr);
    set_owner(h, true);
    CHILD_CHECK_EQ(acc_check_protectvob(h), 0);
    CHILD_CHECK_EQ(acc_check_rmreplica(h, rep), 0);
    lock(s, vob_object(s));
    CHILD_CHECK_EQ(acc_check_protectvob(h), TBS_ST_LOCKS_PREVENT);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "theirs"),
              HasSubstr("Must be one of: object owner, VOB owner, member of Quillon group"));
  EXPECT_THAT(printed(r.err, "predefined"), HasSubstr("on a predefined user."));
  EXPECT_THAT(printed(r.err, "predefined"), Not(HasSubstr(kIdentityRefusal)));
  EXPECT_THAT(printed(r.err, "rmreplica"),
              HasSubstr("Must be one of: VOB owner, member of Quillon group"));
  EXPECT_THAT(printed(r.err, "protectvob"), HasSubstr("\"modify vob\""));
}

TEST_F(AccVob, CreationsUnderATypeOfUnsharedMastership) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t here = replica(s, "here", 0, true);
    const db_dbid_t there = replica(s, "there", 0, false);
    const db_dbid_t unshared = seed(s, 29, "st");
    const db_dbid_t shared = seed(s, 29, "st_shared", 0x80);
    const db_dbid_t acttype = seed(s, 27, "at");
    const db_dbid_t eltype = seed(s, 13, "et");
    for (db_dbid_t id : {unshared, shared, acttype, eltype}) set_master(s, id, there);
    set_master(s, vob_object(s), here);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    mark("unshared");
    CHILD_CHECK_EQ(acc_check_simple_create(59, h, unshared), TBS_ST_ERROR);
    mark("other");
    CHILD_CHECK_EQ(acc_check_simple_create(59, h, shared), 0);
    // Only the kinds whose mastership may be unshared are asked.
    CHILD_CHECK_EQ(acc_check_simple_create(60, h, eltype), 0);
    CHILD_CHECK_EQ(acc_check_mkactivity(h, acttype), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "unshared"), HasSubstr("Master replica of"));
}

}  // namespace acc_vob_test
}  // namespace
