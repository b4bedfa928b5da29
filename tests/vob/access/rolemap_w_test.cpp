// Role-map writes against hostA's database and vob server stand-ins over real RPC: creation and
// its log entry, the too-large element ACL, redefinition and the reprotection it asks for,
// replayed redefinitions by the identity rule, deletion, the default role map, and the copies
// that fold bound identities into the caller's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rolemap_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/access/rolemap.h"
#include "vob/access/type.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace rolemap_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using rolemaptest::entry;
using rolemaptest::ident;
using rolemaptest::role;
using rolemaptest::slot;
using vobtest::Servers;

constexpr uint32_t kPreserving = 0x100;  // a replica's flag: identities preserved (mode 1)

class RolemapWrite : public rolemaptest::RolemapTest {
 protected:
  // The accounts exist before any process of the test looks a name up.
  void SetUp() override {
    rolemaptest::RolemapTest::SetUp();
    (void)people();
  }
  static std::vector<vob_oplog_op_t> logged(Servers &s) { return logged_kinds(s); }
  // The payload of the last log entry.
  static bool last_payload(Servers &s, const std::function<void(const vob_oplog_data_t &)> &see) {
    std::vector<char> bytes;
    {
      auto g = s.db.lock();
      if (s.vob->oplog.empty()) return false;
      bytes = s.vob->oplog.rbegin()->second.payload;
    }
    vob_oplog_data_t d{};
    vob_oplog_data_t *held = nullptr;
    if (oplog_decode_data(bytes.data(), bytes.size(), &d, &held) != 0) return false;
    see(d);
    (void)oplog_decode_free(&held);
    return true;
  }
  // Replays a mkrolemap entry of `from` (id 0) for a new role map of `policy`; its dbid.
  static tbs_status_t replay_creation(Servers &s, vobh_t h, db_dbid_t from, db_dbid_t policy,
                                      const char *name, int32_t mode,
                                      tbs_rolemap_acl_h_t bindings, uint32_t oid_seed,
                                      tbs_dbid_t *made) {
    tbs_oid_t from_oid{}, policy_oid{};
    {
      auto g = s.db.lock();
      from_oid = s.vob->find(from)->oid;
      policy_oid = s.vob->find(policy)->oid;
    }
    vob_oplog_data_t d{};
    d.op = 210;
    d.u.mkrolemap.rolemap_oid = vobtest::oid(oid_seed);
    d.u.mkrolemap.policy_oid = policy_oid;
    d.u.mkrolemap.name_p = const_cast<char *>(name);
    d.u.mkrolemap.preserve_mode = mode;
    d.u.mkrolemap.rolemap_acl = bindings;
    const objtest::Entry e = objtest::entry_of(210, d, from_oid, 0);
    (void)map_set_replay(h, 1, &from_oid);
    const tbs_status_t st =
        rolemap_create(h, nullptr, 0, 0, 0, 0, nullptr, nullptr, &e.ent, made);
    (void)map_set_replay(h, 0, nullptr);
    return st;
  }
  static size_t rolemaps_named(Servers &s, const std::string &name) {
    auto g = s.db.lock();
    size_t n = 0;
    for (const auto &[id, o] : s.vob->objects())
      if (o.mtype == 44 && o.name == name) ++n;
    return n;
  }
};

// Bindings as the client hands them over: the caller's identities in their local form.
tbs_rolemap_acl_h_t to_client(std::vector<vobdb::RoleBinding> bindings) {
  const vobdb::AclId user = rolemaptest::caller(TBS_ACL_ID_KIND_USER);
  const vobdb::AclId group = rolemaptest::caller(TBS_ACL_ID_KIND_GROUP);
  credutl_sid_t remote_user{}, remote_group{};
  credutl_str_to_sid(rolemaptest::kMeUser, &remote_user);
  credutl_str_to_sid(rolemaptest::kMeGroup, &remote_group);
  for (vobdb::RoleBinding &b : bindings)
    for (vobdb::AclId &id : b.ids) {
      if (credutl_sid_eq(&id.sid, &remote_user)) id.sid = user.sid;
      if (credutl_sid_eq(&id.sid, &remote_group)) id.sid = group.sid;
    }
  return vobdb::acl::rolemap_handle(bindings);
}

// The caller in the database's form, as the model holds it.
const vobdb::AclId &me() {
  static const vobdb::AclId id = ident(TBS_ACL_ID_KIND_USER, rolemaptest::kMeUser);
  return id;
}

// A new role map: the caller's name and bindings, the policy given, "DefaultRolemap" as its
// container; a replicated VOB logs a mkrolemap entry with the local replica's mode.
TEST_F(RolemapWrite, CreateStoresAndLogs) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    const auto [here, there] = replicated_vob(s);
    {
      auto g = s.db.lock();
      s.vob->modify(here, [](vobdb::Object &o) { o.flags |= kPreserving; }, true);
    }
    const auto [dp, drm] = defaults(s, {});
    const db_dbid_t p1 = policy_with(s, "p1", {slot(5, {entry(role("dev"), 0x4000)})});
    permit(s, p1, 0xFFFFFFFF);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = now();
    vob_rolemap_info_t info{0, to_client({{role("dev"), {me()}}})};
    tbs_dbid_t made = 77;
    CHILD_CHECK_EQ(rolemap_create(h, "rm1", 0, 0, p1, 0, &info, &ev, nullptr, &made), 0);
    CHILD_CHECK(made != 0);
    CHILD_CHECK_EQ(info.policy, p1);
    rolemap_free_info(&info);
    const vobdb::RoleMap c = contents(s, made);
    CHILD_CHECK_EQ(c.policy, p1);
    CHILD_CHECK_EQ(c.bindings.size(), 1u);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->acl.associations[made], drm);
      CHILD_CHECK_EQ(s.vob->find(made)->name, std::string("rm1"));
    }
    CHILD_CHECK((logged(s) == std::vector<vob_oplog_op_t>{210}));
    CHILD_CHECK(last_payload(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK_EQ(std::string(d.u.mkrolemap.name_p), "rm1");
      CHILD_CHECK_EQ(d.u.mkrolemap.preserve_mode, 1);
      CHILD_CHECK_EQ(d.u.mkrolemap.default_wk, 0);
      CHILD_CHECK_EQ(tbs_rolemap_acl_num_role_bindings(d.u.mkrolemap.rolemap_acl), 1);
    }));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Below feature level 8 nothing is created; a replayed "DefaultRolemap" comes with its level.
TEST_F(RolemapWrite, CreateNeedsLevelEight) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    level_vob(s, 7);
    const auto [dp, drm] = defaults(s, {});
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = now();
    vob_rolemap_info_t info{0, to_client({})};
    tbs_dbid_t made = 77;
    const size_t before = all_requests(s);
    CHILD_CHECK_EQ(rolemap_create(h, "rm1", 0, 0, dp, 0, &info, &ev, nullptr, &made),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(made, 0u);
    CHILD_CHECK_EQ(rolemaps_named(s, "rm1"), 0u);
    CHILD_CHECK(all_requests(s) > before);
    rolemap_free_info(&info);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Operation \"mkrolemap\" not valid while VOB feature level is "
                               "less than 8."));
}

// An element effective ACL over the database's limit: the error names the role map and nothing
// is stored; a replay, and a privileged local caller in ACL recovery, keep the change with a
// warning.
TEST_F(RolemapWrite, TooLargeElementAcl) {
  enum Way { kNew, kReplay, kRecovery };
  for (const Way way : {kNew, kReplay, kRecovery}) {
    const bool replay = way == kReplay;
    SCOPED_TRACE(way == kNew ? "new" : replay ? "replay" : "recovery");
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      const auto [here, there] = replicated_vob(s);
      // The verdict names the new role map, whose name every caller may read.
      defaults(s, {rolemaptest::rolemap_names_readable()});
      const db_dbid_t p1 = policy_with(s, "p1", {slot(5, {entry(role("dev"), 0x4000)})});
      permit(s, p1, 0xFFFFFFFF);
      {
        auto g = s.db.lock();
        s.vob->acl.entry_limit = 0;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = now();
      vob_rolemap_info_t info{0, to_client({{role("dev"), {me()}}})};
      tbs_dbid_t made = 77;
      if (way == kNew) {
        CHILD_CHECK_EQ(rolemap_create(h, "rm1", 0, 0, p1, 0, &info, &ev, nullptr, &made),
                       TBS_ST_ACL_TOO_LONG_FOR_UDP);
        CHILD_CHECK_EQ(made, 0u);
        CHILD_CHECK_EQ(rolemaps_named(s, "rm1"), 0u);
        CHILD_CHECK(logged(s).empty());
      } else if (way == kRecovery) {
        // The caller owns the VOB, here on its own host.
        h->local_known = 1;
        h->local_answer = 1;
        h->owner_sids = credutl_sid_credentials_t{};
        CHILD_CHECK_EQ(credutl_get_sid_credentials(&h->owner_sids), 0);
        setenv("QLASE_ACL_RECOVERY_MODE", "TRUE", 1);
        map_reset_acl_recovery_mode_check_time(h);
        CHILD_CHECK(map_is_privileged_local_in_recovery(h) != 0);
        CHILD_CHECK_EQ(rolemap_create(h, "rm1", 0, 0, p1, 0, &info, &ev, nullptr, &made), 0);
        unsetenv("QLASE_ACL_RECOVERY_MODE");
        map_reset_acl_recovery_mode_check_time(h);
        CHILD_CHECK(made != 0);
        CHILD_CHECK_EQ(rolemaps_named(s, "rm1"), 1u);
      } else {
        CHILD_CHECK_EQ(replay_creation(s, h, there, p1, "rm1", 1, info.bindings, 7001, &made), 0);
        CHILD_CHECK(made != 0);
        CHILD_CHECK_EQ(rolemaps_named(s, "rm1"), 1u);
        CHILD_CHECK((logged(s) == std::vector<vob_oplog_op_t>{210}));
      }
      rolemap_free_info(&info);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    const std::string text =
        "The generated element effective ACL for rolemap \"rm1\" is too large.";
    EXPECT_THAT(r.err, HasSubstr((way == kNew ? "Error: " : "Warning: ") + text));
  }
}

// A replayed creation keeps a received user (pat, whom hostA's mapper knows) where both
// replicas preserve identities; from a replica that does not (mode 2, or 3 for permissions
// only) it binds the replaying caller in place of every received user.
TEST_F(RolemapWrite, ReplayedCreationFoldsIdentitiesFromANonPreservingReplica) {
  for (const int32_t payload_mode : {1, 2, 3}) {
    SCOPED_TRACE(payload_mode);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_knowing_people();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      const auto [here, there] = replicated_vob(s);
      {
        auto g = s.db.lock();
        s.vob->modify(here, [](vobdb::Object &o) { o.flags |= kPreserving; }, true);
      }
      const auto [dp, drm] = defaults(s, {});
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vobdb::AclId pat = rolemaptest::caller(TBS_ACL_ID_KIND_USER);
      pat.sid = local(kPat, "ops").usid;
      tbs_rolemap_acl_h_t received = vobdb::acl::rolemap_handle({{role("dev"), {pat}}});
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(replay_creation(s, h, there, dp, "rm1", payload_mode, received, 7002, &made),
                     0);
      tbs_rolemap_acl_free(&received);
      const vobdb::RoleMap c = contents(s, made);
      CHILD_CHECK_EQ(c.bindings.size(), 1u);
      CHILD_CHECK(c.bindings.size() == 1 && c.bindings[0].ids.size() == 1);
      const vobdb::AclId want =
          payload_mode == 1 ? ident(TBS_ACL_ID_KIND_USER, "UNIX:UID-5002") : me();
      CHILD_CHECK(credutl_sid_eq(&c.bindings[0].ids[0].sid, &want.sid) != 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A replayed creation whose name is taken here gets a generated name; the entry passed on is
// the one received.
TEST_F(RolemapWrite, ReplayedCreationUnderATakenName) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    const auto [here, there] = replicated_vob(s);
    const auto [dp, drm] = defaults(s, {});
    rolemap_with(s, "rm1", dp, {});
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(replay_creation(s, h, there, dp, "rm1", 1, nullptr, 7003, &made), 0);
    std::string name;
    {
      auto g = s.db.lock();
      name = s.vob->find(made)->name;
    }
    CHILD_CHECK(name != "rm1" && !name.empty());
    CHILD_CHECK_EQ(rolemaps_named(s, "rm1"), 1u);
    CHILD_CHECK(last_payload(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK_EQ(std::string(d.u.mkrolemap.name_p), "rm1");
    }));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Which redefinitions reprotect: the element effective ACL counts as changed unless it holds
// the same entries with the same permissions, whichever way it moved.  Reprotection with ACLs
// enforced locks the vob server once.
TEST_F(RolemapWrite, RedefinitionReprotectsWhenTheElementAclChanges) {
  const vobdb::AclId other_group = ident(TBS_ACL_ID_KIND_GROUP, rolemaptest::kMeGroup);
  struct Case {
    const char *name;
    std::vector<vobdb::RoleBinding> before, after;
    bool reprotected;
  };
  const Case cases[] = {
      {"same entries, same permissions", {{role("dev"), {me()}}}, {{role("dev"), {me()}}}, false},
      {"a binding to a role the element ACL does not use",
       {{role("dev"), {me()}}},
       {{role("dev"), {me()}}, {role("unused"), {other_group}}},
       false},
      {"a permission widened", {{role("dev"), {me()}}}, {{role("dev"), {me()}}, {role("lead"), {me()}}},
       true},
      {"a permission narrowed", {{role("dev"), {me()}}, {role("lead"), {me()}}}, {{role("dev"), {me()}}},
       true},
      {"an identity added", {{role("dev"), {me()}}}, {{role("dev"), {me(), other_group}}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      enforce(s, 2);
      defaults(s, {});
      const db_dbid_t p1 = policy_with(
          s, "p1", {slot(5, {entry(role("dev"), 0x4000), entry(role("lead"), 0x8)})});
      const db_dbid_t rm = rolemap_with(s, "rm1", p1, c.before);
      permit(s, p1, 0xFFFFFFFF);
      permit(s, rm, 0xFFFFFFFF);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = now();
      vob_rolemap_info_t info{0, to_client(c.after)};
      CHILD_CHECK_EQ(rolemap_redefine(h, rm, 0, p1, 0, &info, &ev, nullptr, 0), 0);
      rolemap_free_info(&info);
      CHILD_CHECK_EQ(contents(s, rm).bindings.size(), c.after.size());
      CHILD_CHECK_EQ(server->count(VOBSVR_PROC_LOCK_SERVER), c.reprotected ? 1u : 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// After the commit a failed reprotection gives 1050 and the redefinition stays; the redefinition
// drops the role map's cached effective ACL and records a modify event.
TEST_F(RolemapWrite, RedefinitionKeepsItsChangeWhenReprotectionFails) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    enforce(s, 2);
    defaults(s, {});
    const db_dbid_t p1 = policy_with(s, "p1", {slot(5, {entry(role("dev"), 0x4000)})});
    const db_dbid_t rm = rolemap_with(s, "rm1", p1, {});
    permit(s, p1, 0xFFFFFFFF);
    permit(s, rm, 0xFFFFFFFF);
    protect(s, rm, 1);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_effective_acl_cache_action(h, VOB_CACHE_ENABLE), 0);
    vob_eacl_info_t eacl{};
    CHILD_CHECK_EQ(rolemap_get_effective_acl_info(h, rm, nullptr, nullptr, nullptr, 1, &eacl,
                                                  nullptr, nullptr),
                   0);
    rolemap_effective_acl_free_info(&eacl);
    const size_t reads = s.calls(366);
    vob_event_info_t ev = now();
    vob_rolemap_info_t info{0, to_client({{role("dev"), {me()}}})};
    CHILD_CHECK_EQ(rolemap_redefine(h, rm, 0, p1, 0, &info, &ev, nullptr, 0),
                   TBS_ST_FS_OP_FAILED_AFTER_DB_UPDATE);
    rolemap_free_info(&info);
    CHILD_CHECK_EQ(contents(s, rm).bindings.size(), 1u);
    CHILD_CHECK(s.calls(366) > reads);
    bool modified = false;
    {
      auto g = s.db.lock();
      for (const auto &[id, e] : s.vob->events)
        if (e.object == rm && e.kind == 6 && e.op == 131) modified = true;
    }
    CHILD_CHECK(modified);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A new containing role map given to a redefinition protects the role map from then on; the
// modify event carries the generated comment before the caller's.
TEST_F(RolemapWrite, RedefinitionMovesTheRoleMapToAnotherContainer) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    replicate(s);  // every VOB has its local replica
    const auto [dp, drm] = defaults(s, {});
    const db_dbid_t holder = rolemap_with(s, "holder", dp, {});
    const db_dbid_t rm = rolemap_with(s, "rm1", dp, {});
    {
      auto g = s.db.lock();
      (void)vobdb::acl::associate(*s.vob, rm, drm, true);
    }
    for (db_dbid_t o : {holder, rm}) permit(s, o, 0xFFFFFFFF);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = now();
    char comment[] = "by hand";
    ev.comment = comment;
    vob_rolemap_info_t info{0, to_client({})};
    CHILD_CHECK_EQ(rolemap_redefine(h, rm, 0, dp, holder, &info, &ev, nullptr, 0), 0);
    rolemap_free_info(&info);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->acl.associations[rm], holder);
    std::string modified;
    for (const auto &[id, e] : s.vob->events)
      if (e.object == rm && e.kind == 6 && e.op == 131) modified = e.comment;
    CHILD_CHECK_EQ(modified, "Changed definition of rolemap.\nby hand");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// "DefaultRolemap" keeps "DefaultPolicy"; its bindings may change.
TEST_F(RolemapWrite, DefaultRolemapKeepsTheDefaultPolicy) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    const auto [dp, drm] = defaults(s, {});
    const db_dbid_t p1 = policy_with(s, "p1", {});
    permit(s, p1, 0xFFFFFFFF);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = now();
    vob_rolemap_info_t info{0, to_client({{role("dev"), {me()}}})};
    CHILD_CHECK_EQ(rolemap_redefine(h, drm, 0, p1, 0, &info, &ev, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(contents(s, drm).policy, dp);
    CHILD_CHECK(contents(s, drm).bindings.empty());
    CHILD_CHECK_EQ(rolemap_redefine(h, drm, 0, dp, 0, &info, &ev, nullptr, 0), 0);
    CHILD_CHECK_EQ(contents(s, drm).bindings.size(), 1u);
    rolemap_free_info(&info);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err,
              HasSubstr("Cannot change the default relationship between the default policy and "
                        "rolemap."));
}

// A modrolemap entry from a replica that does not preserve identities: when it keeps the policy
// it is only logged; when it changes the policy it is applied with the bindings received.
TEST_F(RolemapWrite, ReplayedRedefinitionFromANonPreservingReplica) {
  for (const bool changes_policy : {false, true}) {
    SCOPED_TRACE(changes_policy ? "policy changed" : "policy kept");
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      const auto [here, there] = replicated_vob(s);
      defaults(s, {});
      const db_dbid_t p1 = policy_with(s, "p1", {});
      const db_dbid_t p2 = policy_with(s, "p2", {});
      const db_dbid_t rm = rolemap_with(s, "rm1", p1, {});
      for (db_dbid_t o : {p1, p2, rm}) permit(s, o, 0xFFFFFFFF);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tbs_oid_t there_oid{}, rm_oid{}, policy_oid{};
      {
        auto g = s.db.lock();
        there_oid = s.vob->find(there)->oid;
        rm_oid = s.vob->find(rm)->oid;
        policy_oid = s.vob->find(changes_policy ? p2 : p1)->oid;
      }
      tbs_rolemap_acl_h_t received = to_client({{role("dev"), {me()}}});
      vob_oplog_data_t d{};
      d.op = 211;
      d.u.modrolemap.rolemap_oid = rm_oid;
      d.u.modrolemap.policy_oid = policy_oid;
      d.u.modrolemap.preserve_mode = 2;
      d.u.modrolemap.rolemap_acl = received;
      const objtest::Entry e = objtest::entry_of(211, d, there_oid, 0);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &there_oid), 0);
      CHILD_CHECK_EQ(rolemap_redefine(h, 0, 0, 0, 0, nullptr, nullptr, &e.ent, 0), 0);
      CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
      tbs_rolemap_acl_free(&received);
      const vobdb::RoleMap c = contents(s, rm);
      CHILD_CHECK_EQ(c.policy, changes_policy ? p2 : p1);
      CHILD_CHECK_EQ(c.bindings.size(), changes_policy ? 1u : 0u);
      CHILD_CHECK((logged(s) == std::vector<vob_oplog_op_t>{211}));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Deletion: refused in a replicated VOB before any object is asked about, refused while an
// object is protected, refused with the status when that cannot be told; otherwise the record
// goes with a destroy event on the VOB object.
TEST_F(RolemapWrite, Delete) {
  struct Case {
    const char *name;
    bool replicated;
    int protected_objects;
    int32_t walk_status;  // 459 scripted to fail
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"replicated", true, 0, 0, TBS_ST_ERROR,
       "Can not delete rolemaps when VOB is replicated."},
      {"protecting one object", false, 1, 0, TBS_ST_ERROR,
       "Can not delete a rolemap that still controls objects"},
      {"the walk timing out", false, 0, 4, TBS_ST_DB_TIMED_OUT,
       "Unable to determine if any objects are controlled by this rolemap"},
      {"deleted", false, 0, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      auto server = vob_server();
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      if (c.replicated) replicated_vob(s);
      const auto [dp, drm] = defaults(s, {});
      const db_dbid_t rm = rolemap_with(s, "rm1", dp, {});
      permit(s, rm, 0xFFFFFFFF);
      protect(s, rm, c.protected_objects);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      if (c.walk_status != 0) s.db.script_status(459, c.walk_status);
      vob_event_info_t ev = now();
      CHILD_CHECK_EQ(rolemap_delete(h, rm, &ev, 1), c.status);
      if (c.replicated) CHILD_CHECK_EQ(s.calls(459), 0u);
      CHILD_CHECK_EQ(rolemaps_named(s, "rm1"), c.status == 0 ? 0u : 1u);
      if (c.status == 0) {
        auto g = s.db.lock();
        bool destroyed = false;
        for (const auto &[id, e] : s.vob->events)
          if (e.object == s.vob->vob_object() && e.kind == 2 && e.op == 126 &&
              e.comment.find("Destroyed rolemap \"rm1\".") != std::string::npos)
            destroyed = true;
        CHILD_CHECK(destroyed);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.text));
    }
  }
}

// Crossing into level 8 makes "DefaultRolemap" of "DefaultPolicy", registers it, and associates
// it with itself, the policy and the VOB object in that order; a raise from 8 makes nothing.
TEST_F(RolemapWrite, DefineDefault) {
  for (const int32_t before : {7, 8}) {
    SCOPED_TRACE(before);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      const db_dbid_t dp = policy_with(s, "DefaultPolicy", {});
      set_wk(s, 80, dp);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = now();
      CHILD_CHECK_EQ(rolemap_define_default(h, before, before + 1, &ev), 0);
      CHILD_CHECK_EQ(rolemaps_named(s, "DefaultRolemap"), before == 7 ? 1u : 0u);
      CHILD_CHECK_EQ(s.calls(368), before == 7 ? 3u : 0u);
      if (before != 7) return 0;
      db_dbid_t rm = 0, vob_object = 0;
      std::vector<db_dbid_t> associated;
      {
        auto g = s.db.lock();
        rm = *s.vob->wk(81);
        vob_object = s.vob->vob_object();
        for (const auto &q : s.db.server().requests())
          if (q.proc == 368 && q.args.size() >= 8)
            associated.push_back(db_dbid_t(uint32_t(uint8_t(q.args[q.args.size() - 8])) << 24 |
                                           uint32_t(uint8_t(q.args[q.args.size() - 7])) << 16 |
                                           uint32_t(uint8_t(q.args[q.args.size() - 6])) << 8 |
                                           uint32_t(uint8_t(q.args[q.args.size() - 5]))));
        CHILD_CHECK_EQ(s.vob->acl.associations[vob_object], rm);
      }
      CHILD_CHECK((associated == std::vector<db_dbid_t>{rm, dp, vob_object}));
      const vobdb::RoleMap c = contents(s, rm);
      CHILD_CHECK_EQ(c.policy, dp);
      CHILD_CHECK(c.bindings.empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The copy binds every role's users as the caller's user and its groups as the caller's
// primary group; another identity than the caller's is refused and no copy is made.
TEST_F(RolemapWrite, CopyWithTheCallersIdentities) {
  const auto r = with_vob([&](Servers &) {
    credutl_sid_credentials_t mine{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&mine), 0);
    const vobdb::AclId u1 = ident(TBS_ACL_ID_KIND_USER, "UNIX:UID-5001");
    const vobdb::AclId u2 = ident(TBS_ACL_ID_KIND_USER, "UNIX:UID-5002");
    const vobdb::AclId g1 = ident(TBS_ACL_ID_KIND_GROUP, "UNIX:GID-6001");
    vob_rolemap_info_t source{43, vobdb::acl::rolemap_handle({{role("dev"), {u1, u2, g1}}})};
    vob_rolemap_info_t copy{};
    CHILD_CHECK_EQ(rolemap_copy_reset_role_sid(nullptr, &source, &copy), 0);
    CHILD_CHECK_EQ(copy.policy, 43u);
    const std::vector<vobdb::RoleBinding> got = vobdb::acl::bindings_from(copy.bindings);
    CHILD_CHECK_EQ(got.size(), 1u);
    if (got.size() == 1) {
      CHILD_CHECK_EQ(got[0].ids.size(), 2u);
      for (const vobdb::AclId &id : got[0].ids)
        CHILD_CHECK(credutl_sid_eq(&id.sid,
                                   id.kind == TBS_ACL_ID_KIND_USER ? &mine.usid : &mine.gsid));
    }
    rolemap_free_info(&copy);
    CHILD_CHECK_EQ(rolemap_copy_reset_role_sid(&mine.usid, &source, &copy), 0);
    rolemap_free_info(&copy);
    credutl_sid_t stranger{};
    credutl_str_to_sid("UNIX:UID-4242", &stranger);
    CHILD_CHECK_EQ(rolemap_copy_reset_role_sid(&stranger, &source, &copy), TBS_ST_EINVAL);
    CHILD_CHECK(copy.bindings == nullptr);
    rolemap_free_info(&source);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The reset stores the caller's identities; with another identity nothing is stored.
TEST_F(RolemapWrite, ResetInANonPreservingReplica) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    // The warning names the role map, whose name every caller may read.
    const auto [dp, drm] = defaults(s, {rolemaptest::rolemap_names_readable()});
    const db_dbid_t rm = rolemap_with(
        s, "rm1", dp, {{role("dev"), {me(), ident(TBS_ACL_ID_KIND_GROUP, rolemaptest::kMeGroup)}}});
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    credutl_sid_t stranger{};
    credutl_str_to_sid("UNIX:UID-4242", &stranger);
    const size_t stores = s.calls(365);
    CHILD_CHECK_EQ(rolemap_reset_one_npreserve(h, rm, &stranger), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.calls(365), stores);
    CHILD_CHECK_EQ(rolemap_reset_one_npreserve(h, rm, nullptr), 0);
    CHILD_CHECK_EQ(s.calls(365), stores + 1);
    const vobdb::RoleMap c = contents(s, rm);
    CHILD_CHECK_EQ(c.bindings.size(), 1u);
    if (!c.bindings.empty()) CHILD_CHECK_EQ(c.bindings[0].ids.size(), 2u);
    // An element ACL over the database's limit is only a warning for the reset.
    const db_dbid_t p1 = policy_with(s, "p1", {slot(5, {entry(role("dev"), 0x4000)})});
    const db_dbid_t big = rolemap_with(s, "big", p1, {{role("dev"), {me()}}});
    {
      auto g = s.db.lock();
      s.vob->acl.entry_limit = 0;
    }
    CHILD_CHECK_EQ(rolemap_reset_one_npreserve(h, big, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Warning: The generated element effective ACL for rolemap \"big\" "
                               "is too large."));
}

}  // namespace rolemap_w_test
}  // namespace

namespace {
namespace rolemap_w_test {

// A copy within one VOB keeps the source's policy and containing role map and its bindings; a
// second copy finds the same role map (0 with the switch that accepts it, else 1067).
TEST_F(RolemapWrite, CopyWithinOneVob) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    auto server = vob_server();
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    defaults(s, {});
    // The copy, held by `holder`, is found again by its name, which every caller may read.
    const db_dbid_t p1 = policy_with(s, "p1", {rolemaptest::rolemap_names_readable()});
    const db_dbid_t holder = rolemap_with(s, "holder", p1, {});
    const db_dbid_t rm = rolemap_with(s, "rm1", p1, {{role("dev"), {me()}}});
    {
      auto g = s.db.lock();
      (void)vobdb::acl::associate(*s.vob, rm, holder, true);
    }
    for (db_dbid_t o : {p1, holder, rm}) permit(s, o, 0xFFFFFFFF);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = now();
    int created = 0;
    tbs_dbid_t copy = 0;
    CHILD_CHECK_EQ(type_copy_type(h, h, rm, "rm2", 0, &ev, 0, &created, &copy), 0);
    CHILD_CHECK_EQ(created, 1);
    CHILD_CHECK(copy != 0 && copy != rm);
    const vobdb::RoleMap c = contents(s, copy);
    CHILD_CHECK_EQ(c.policy, p1);
    CHILD_CHECK_EQ(c.bindings.size(), 1u);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->acl.associations[copy], holder);
    }
    tbs_dbid_t again = 0;
    CHILD_CHECK_EQ(type_copy_type(h, h, rm, "rm2", 0x1, &ev, 0, &created, &again), 0);
    CHILD_CHECK_EQ(created, 0);
    CHILD_CHECK_EQ(again, copy);
    CHILD_CHECK_EQ(type_copy_type(h, h, rm, "rm2", 0, &ev, 0, &created, &again), TBS_ST_EEXIST);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace rolemap_w_test
}  // namespace
