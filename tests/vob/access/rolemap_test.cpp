// Role-map reads against hostA's database stand-in over real RPC: the record and its policy
// behind the readability test, the objects listed through the stored effective ACL, the
// effective ACLs and their cache, and the warnings about the VOB object's ACL.
#include "vob/access/rolemap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "rolemap_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace rolemap_test {

using ::testing::HasSubstr;
using ::testing::Not;
using rolemaptest::describe;
using rolemaptest::entry;
using rolemaptest::ident;
using rolemaptest::role;
using rolemaptest::slot;
using vobtest::Servers;

class RolemapRead : public rolemaptest::RolemapTest {};

// The flag of rolemap_get_policy skips the test; that of rolemap_get_info asks for it.
TEST_F(RolemapRead, RecordAndPolicyBehindTheReadabilityTest) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t p = policy_with(s, "p1", {});
    const vobdb::RoleBinding dev{role("dev"), {ident(TBS_ACL_ID_KIND_USER, rolemaptest::kMeUser)}};
    const db_dbid_t open = rolemap_with(s, "open", p, {dev});
    const db_dbid_t closed = rolemap_with(s, "closed", p, {});
    {
      auto g = s.db.lock();
      s.vob->permissions[open][""] = 0x4000;
      s.vob->permissions[closed][""] = 0x2000;  // read-name only
    }
    auto mapper = mapper_on_a();
    vobh_t h = register_a(s);
    CHILD_CHECK(mapper != nullptr && h != nullptr);
    struct Case {
      tbs_dbid_t rolemap;
      int flag;
      tbs_status_t info, policy;
    };
    const Case cases[] = {
        {open, 1, 0, 0},
        {open, 0, 0, 0},
        {closed, 1, TBS_ST_EACCES, 0},
        {closed, 0, 0, TBS_ST_EACCES},
    };
    for (const Case &c : cases) {
      vob_rolemap_info_t info{};
      CHILD_CHECK_EQ(rolemap_get_info(h, c.rolemap, c.flag, &info), c.info);
      CHILD_CHECK_EQ(info.policy, c.info == 0 ? p : 0);
      CHILD_CHECK_EQ(info.bindings != nullptr, c.info == 0);
      if (c.rolemap == open && c.info == 0)
        CHILD_CHECK_EQ(tbs_rolemap_acl_num_role_bindings(info.bindings), 1);
      rolemap_free_info(&info);
      tbs_dbid_t policy = 77;
      CHILD_CHECK_EQ(rolemap_get_policy(h, c.rolemap, c.flag, &policy), c.policy);
      CHILD_CHECK_EQ(policy, c.policy == 0 ? p : 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RolemapRead, DatabaseMissingDataIsReported) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t rm = seed(s, 44, "rm");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    s.db.script_status(362, 8);
    vob_rolemap_info_t info{};
    CHILD_CHECK(rolemap_get_info(h, rm, 0, &info) != 0);
    CHILD_CHECK(info.bindings == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to continue list operation due to missing data. Please "
                               "try again."));
}

// The walk over the objects of a stored effective ACL hands out full batches, then the rest,
// then ends; the handle's count of open cursors comes back to where it was, also when the walk
// is closed early.
TEST_F(RolemapRead, ObjectsInBatchesWithTheOpenCursorsBalanced) {
  struct Case {
    const char *name;
    int objects;
    std::vector<int32_t> batches;  // counts handed out, the last one with the cursor gone
    bool close_early;
  };
  const Case cases[] = {
      {"nothing", 0, {0}, false},
      {"61 objects", 61, {30, 30, 1, 0}, false},
      {"closed after the first batch", 61, {30}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t p = policy_with(s, "p1", {});
      const db_dbid_t rm = rolemap_with(s, "rm", p, {});
      const std::vector<db_dbid_t> objects = protect(s, rm, c.objects);
      protect(s, rolemap_with(s, "other", p, {}), 3);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const int32_t open = h->open_cursors;
      tbs_dbid_t eacl = 0;
      CHILD_CHECK_EQ(rolemap_get_eacl(h, rm, &eacl), 0);
      CHILD_CHECK(eacl != 0);
      int exist = -1;
      CHILD_CHECK_EQ(rolemap_objs_exist(h, rm, &exist), 0);
      CHILD_CHECK_EQ(exist, c.objects != 0 ? 1 : 0);
      CHILD_CHECK_EQ(h->open_cursors, open);
      ob_cursor_t *cursor = nullptr;
      std::vector<db_dbid_t> seen;
      tbs_dbid_t batch[30];
      for (size_t i = 0; i < c.batches.size(); ++i) {
        int32_t n = -1;
        CHILD_CHECK_EQ(rolemap_next_objs(h, eacl, 5, &cursor, 30, batch, &n), 0);
        CHILD_CHECK_EQ(n, c.batches[i]);
        const bool last = !c.close_early && i + 1 == c.batches.size();
        CHILD_CHECK_EQ(cursor == nullptr, last);
        CHILD_CHECK_EQ(h->open_cursors, open + (cursor != nullptr ? 1 : 0));
        seen.insert(seen.end(), batch, batch + n);
      }
      if (c.close_early) {
        CHILD_CHECK_EQ(ob_cursor_close(h, &cursor), 0);
        CHILD_CHECK(seen == std::vector<db_dbid_t>(objects.begin(), objects.begin() + 30));
      } else {
        CHILD_CHECK(seen == objects);
      }
      CHILD_CHECK(cursor == nullptr);
      CHILD_CHECK_EQ(h->open_cursors, open);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A failed batch hands out nothing and keeps the record for ob_cursor_close.
TEST_F(RolemapRead, FailedBatch) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    s.db.script_status(459, 5);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[4];
    int32_t n = -1;
    CHILD_CHECK(rolemap_next_objs(h, 12345, 0, &cursor, 4, batch, &n) != 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(ob_cursor_close(h, &cursor), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Roles of the policy's ACL are replaced by the identities bound to them, with the role's
// permissions; an identity met twice gets the union.  The unfiltered read without credentials
// is served from the handle's cache the second time, filtered or not.
TEST_F(RolemapRead, EffectiveAclAndItsCache) {
  const auto r = with_vob([&](Servers &s) {
    const vobdb::AclId me = ident(TBS_ACL_ID_KIND_USER, rolemaptest::kMeUser);
    const db_dbid_t p = policy_with(
        s, "p1",
        {slot(5, {entry(role("dev"), 0x4000), entry(role("lead"), 0x8),
                  entry(ident(TBS_ACL_ID_KIND_EVERYONE), 0x2000)}),
         slot(44, {entry(ident(TBS_ACL_ID_KIND_OWNER_USER), 0x4000)})});
    const db_dbid_t rm =
        rolemap_with(s, "rm", p, {{role("dev"), {me}}, {role("lead"), {me}}});
    {
      auto g = s.db.lock();
      s.vob->permissions[p][""] = 0x4000;
      s.vob->permissions[rm][""] = 0x4000;
    }
    auto mapper = mapper_on_a();
    vobh_t h = register_a(s);
    CHILD_CHECK(mapper != nullptr && h != nullptr);
    CHILD_CHECK_EQ(map_effective_acl_cache_action(h, VOB_CACHE_ENABLE), 0);
    vob_eacl_info_t eacl{};
    tbs_oid_t policy_oid{};
    CHILD_CHECK_EQ(
        rolemap_get_effective_acl_info(h, rm, nullptr, nullptr, nullptr, 0, &eacl, nullptr,
                                       &policy_oid),
        0);
    CHILD_CHECK_EQ(eacl.count, 4);
    std::string five;
    for (int32_t i = 0; i < eacl.count; ++i)
      if (eacl.entry[i].mtype == 5) five = describe(eacl.entry[i].acl);
    // The caller's identity comes back in its local form.
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    char own_text[CREDUTL_SID_STR_SIZE];
    CHILD_CHECK_EQ(five,
                   "1:" + std::string(credutl_sid_to_str(&own.usid, own_text)) +
                       ":4008;4:NOBODY:2000;");
    {
      auto g = s.db.lock();
      CHILD_CHECK(tbs_oid_eq(&policy_oid, &s.vob->find(p)->oid));
    }
    rolemap_effective_acl_free_info(&eacl);
    CHILD_CHECK_EQ(s.calls(366), 1u);
    const vob_mtype_t element = 5;
    CHILD_CHECK_EQ(rolemap_get_effective_acl_info(h, rm, nullptr, &element, nullptr, 1, &eacl,
                                                  nullptr, nullptr),
                   0);
    CHILD_CHECK_EQ(eacl.count, 1);
    CHILD_CHECK_EQ(eacl.entry[0].mtype, 5);
    rolemap_effective_acl_free_info(&eacl);
    CHILD_CHECK_EQ(s.calls(366), 1u);
    // A query for an identity or a permission set goes to the database.
    const tbs_acl_permission_set_t perms = 0x8;
    CHILD_CHECK_EQ(rolemap_get_effective_acl_info(h, rm, nullptr, &element, &perms, 1, &eacl,
                                                  nullptr, nullptr),
                   0);
    rolemap_effective_acl_free_info(&eacl);
    CHILD_CHECK_EQ(s.calls(366), 2u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The argument is checked to be a role map only while "vob/rolemap" traces at level 1.
TEST_F(RolemapRead, EffectiveAclOfAPolicyIsRefusedWhileTracing) {
  // Untraced first: the event log gathers the whole test's messages.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t p = policy_with(s, "p1", {});
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      if (traced) {
        imsg_set_trace_subsys("vob/rolemap");
        imsg_set_trace_verbosity(1);
      }
      vob_eacl_info_t eacl{};
      const tbs_status_t st = rolemap_get_effective_acl_info(h, p, nullptr, nullptr, nullptr, 1,
                                                             &eacl, nullptr, nullptr);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK(st != 0);
      if (traced) CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK_EQ(s.calls(362), traced ? 0u : 1u);
      CHILD_CHECK_EQ(eacl.count, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = "Operation \"rolemap_get_effective_acl_info\" not supported for "
                             "object of type \"policy\"";
    if (traced)
      EXPECT_THAT(event_log(), HasSubstr(text));
    else
      EXPECT_THAT(event_log(), Not(HasSubstr(text)));
  }
}

TEST_F(RolemapRead, CompareRecords) {
  const vobdb::AclId me = ident(TBS_ACL_ID_KIND_USER, rolemaptest::kMeUser);
  tbs_rolemap_acl_h_t a = vobdb::acl::rolemap_handle({{role("dev"), {me}}});
  tbs_rolemap_acl_h_t b = vobdb::acl::rolemap_handle({{role("dev"), {me}}});
  tbs_rolemap_acl_h_t c = vobdb::acl::rolemap_handle({{role("qa"), {me}}});
  struct Case {
    vob_rolemap_info_t x, y;
    int same;
  };
  const Case cases[] = {
      {{7, a}, {7, b}, 1},          {{7, a}, {8, b}, 0},        {{7, a}, {7, c}, 0},
      {{7, nullptr}, {7, nullptr}, 1}, {{7, a}, {7, nullptr}, 0},
  };
  for (const Case &k : cases) EXPECT_EQ(rolemap_cmp_info(&k.x, &k.y), k.same);
  tbs_rolemap_acl_free(&a);
  tbs_rolemap_acl_free(&b);
  tbs_rolemap_acl_free(&c);
}

// The owner warnings: only in a replica that preserves identities, only for the VOB object's
// role map (modifying) or the VOB object itself (protecting), only when an owner entry results.
TEST_F(RolemapRead, VobAclWarnings) {
  struct Case {
    const char *name;
    uint32_t replica_flags;  // 0x100 identities preserved
    bool vob_rolemap;        // the role map is the VOB object's
    bool vob_object;         // the object to protect is the VOB object
    bool warned;
  };
  const Case cases[] = {
      {"preserving, the VOB object's role map", 0x100, true, true, true},
      {"not preserving", 0, true, true, false},
      {"another role map, another object", 0x100, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t replica = seed(s, 24, "local", c.replica_flags);
      set_wk(s, 21, replica);
      const db_dbid_t p =
          policy_with(s, "p1", {slot(1, {entry(role("admin"), 0x4000),
                                         entry(ident(TBS_ACL_ID_KIND_EVERYONE), 0x2000)})});
      const std::vector<vobdb::RoleBinding> owners{
          {role("admin"),
           {ident(TBS_ACL_ID_KIND_OWNER_USER), ident(TBS_ACL_ID_KIND_OWNER_GROUP)}}};
      const db_dbid_t vob_rm = rolemap_with(s, "vobrm", p, owners);
      const db_dbid_t other_rm = rolemap_with(s, "other", p, owners);
      const db_dbid_t element = seed(s, 5);
      {
        auto g = s.db.lock();
        s.vob->acl.associations[s.vob->vob_object()] = vob_rm;
        s.vob->permissions[p][""] = 0x4000;
      }
      set_wk(s, 81, vob_rm);
      auto mapper = mapper_on_a();
      vobh_t h = register_a(s);
      CHILD_CHECK(mapper != nullptr && h != nullptr);
      vob_rolemap_info_t proposed{p, vobdb::acl::rolemap_handle(owners)};
      CHILD_CHECK_EQ(
          rolemap_warn_if_modifying_vob_acl(h, c.vob_rolemap ? vob_rm : other_rm, &proposed, p),
          0);
      rolemap_free_info(&proposed);
      tbs_dbid_t vob_object = 0;
      {
        auto g = s.db.lock();
        vob_object = s.vob->vob_object();
      }
      CHILD_CHECK_EQ(rolemap_warn_if_protecting_vob_acl(h, c.vob_object ? vob_object : element,
                                                        vob_rm),
                     0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string user = "The effective ACL contains the \"Owner-User\" account for the VOB "
                             "ACL. Be aware that this ID could be interpreted differently at "
                             "other preserving replicas.";
    size_t count = 0;
    for (size_t at = r.err.find(user); at != std::string::npos; at = r.err.find(user, at + 1))
      ++count;
    EXPECT_EQ(count, c.warned ? 2u : 0u);
    if (c.warned)
      EXPECT_THAT(r.err, HasSubstr("\"Owner-Group\" account"));
    else
      EXPECT_THAT(r.err, Not(HasSubstr("Owner-Group")));
  }
}

}  // namespace rolemap_test
}  // namespace
