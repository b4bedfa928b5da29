// The policy entries against hostA's database stand-in: creation by feature level, the check of
// a policy record's kinds before anything is stored, the reset by preservation mode and the
// permission table of a kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "named_w_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/api/vob_policy.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_policy_rows_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kMtypePolicy = 43;

vobdb::AclEntry everyone(uint32_t perms) {
  vobdb::AclEntry e;
  e.id.kind = TBS_ACL_ID_KIND_EVERYONE;
  e.perms = perms;
  return e;
}

// A policy record for a call: the ACL of each kind given, released with it.
struct Info {
  vob_policy_info_t info{};
  explicit Info(std::initializer_list<vob_mtype_t> kinds) {
    for (vob_mtype_t k : kinds)
      info.entries[info.count++] = {k, vobdb::acl::acl_handle({everyone(0x2000)})};
  }
  Info(const Info &) = delete;
  Info &operator=(const Info &) = delete;
  ~Info() { (void)vob_policy_free_info(&info); }
};

class VobPolicyRows : public NamedWriteTest {
 protected:
  vobh_t open_vob(Servers &s, vob_feature_level_t level) {
    Vob how;
    how.level = level;
    how.preserving = true;
    vobh_t h = open(s, how);
    if (h != nullptr) {
      const db_dbid_t vob = vob_object(s);
      auto g = s.db.lock();
      s.vob->permissions[vob][""] = 0xFFFFFFFFu;
    }
    return h;
  }
};

TEST_F(VobPolicyRows, CreationByLevelAndTheKindsOfItsRecord) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    std::initializer_list<vob_mtype_t> kinds;
    tbs_status_t status;
    const char *err;  // in the error output
  } cases[] = {
      {"below the level of policies", 7, {5, 43}, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"mkpolicy\" not valid while VOB feature level is less than 8."},
      {"an ACL of kind 2", 8, {5, 2}, TBS_ST_EINVAL, "vob_policy_validate_info"},
      {"protected kinds", 8, {1, 5, 43, 44}, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open_vob(s, c.level);
      CHILD_CHECK(h != nullptr);
      Info in(c.kinds);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t made = 77;
      CHILD_CHECK_EQ(vob_policy_create(h, "p1", 0, 0, &in.info, 0, &ev, &made), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(of_kind(s, kMtypePolicy).size(), c.status == 0 ? 1u : 0u);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.err != nullptr) {
      EXPECT_THAT(r.err + event_log(), HasSubstr(c.err));
    }
  }
}

// Storing a policy's ACLs holds its record to the protected kinds, as creation does.
TEST_F(VobPolicyRows, StoredAclsAreOfProtectedKindsOnly) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, 8);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p = seed(s, kMtypePolicy, "p1");
    {
      auto g = s.db.lock();
      s.vob->acl.policies[p] = {{5, true, {everyone(0x4000)}}};
      s.vob->permissions[p][""] = 0xFFFFFFFFu;
    }
    master_all(s.db, s.vob);
    Info bad({5, 2});
    CHILD_CHECK_EQ(vob_policy_set_acl_info(h, p, &bad.info), TBS_ST_EINVAL);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->acl.policies[p].size(), 1u);
      CHILD_CHECK_EQ(s.vob->acl.policies[p][0].acl.front().perms, 0x4000u);
    }
    Info good({5, 43});
    CHILD_CHECK_EQ(vob_policy_set_acl_info(h, p, &good.info), 0);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->acl.policies[p].size(), 2u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("vob_policy_validate_info"));
}

// Only replicas that do not preserve identities fold them: mode 1 does nothing at all, even
// for an object that is not there.
TEST_F(VobPolicyRows, TheResetByPreservationMode) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, 8);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(vob_policy_reset_one_npreserve(h, 9999, 1, nullptr), 0);
    CHILD_CHECK(vob_policy_reset_one_npreserve(h, 9999, 2, nullptr) != 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(VobPolicyPerms, OnlyProtectedKindsHaveATable) {
  for (vob_mtype_t kind : {1, 2, 5, 43, 44}) {
    int32_t count = 0;
    const policy_app_perm_t *table = nullptr;
    policy_app_masks_t masks{};
    EXPECT_EQ(vob_policy_get_app_perms(kind, &count, &table, &masks), 0) << kind;
    EXPECT_GT(count, 0) << kind;
  }
  int32_t count = 0;
  const policy_app_perm_t *table = nullptr;
  policy_app_masks_t masks{};
  EXPECT_EQ(vob_policy_get_app_perms(12, &count, &table, &masks), TBS_ST_NOT_FOUND);
}

}  // namespace vob_policy_rows_test
}  // namespace
