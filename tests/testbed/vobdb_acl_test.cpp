// The VOB database stand-in's access control in its model: which entries of a role map's
// effective ACL apply to which credentials, the role map an object is governed by, the
// effective ACL beside the ACL library's own, and the entry limit that refuses a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "identity.h"
#include "ks/credutl.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/model.h"
#include "testbed/vobdb/model_acl.h"

namespace {
namespace vobdb_acl_test {

using vobdb::Acl;
using vobdb::AclEntry;
using vobdb::AclId;
using vobdb::PolicySlot;
using vobdb::RoleBinding;

credutl_sid_t sid(const std::string &text) {
  credutl_sid_t s{};
  EXPECT_EQ(0, credutl_str_to_sid(text.c_str(), &s)) << text;
  return s;
}

AclId user(const std::string &text) {
  AclId id;
  id.kind = TBS_ACL_ID_KIND_USER;
  id.sid = sid(text);
  return id;
}
AclId group(const std::string &text) {
  AclId id;
  id.kind = TBS_ACL_ID_KIND_GROUP;
  id.sid = sid(text);
  return id;
}
AclId kind(tbs_acl_id_kind_t k) {
  AclId id;
  id.kind = k;
  return id;
}
AclId role(const std::string &name) {
  AclId id;
  id.kind = TBS_ACL_ID_KIND_ROLE;
  id.name = name;
  return id;
}
AclId domain(const std::string &name) {
  AclId id;
  id.kind = TBS_ACL_ID_KIND_DOMAIN;
  id.domain = name;
  return id;
}

credutl_sid_credentials_t creds(const std::string &u, const std::string &g,
                                const std::vector<std::string> &groups = {}) {
  credutl_sid_credentials_t c{};
  c.usid = sid(u);
  c.gsid = sid(g);
  for (const std::string &x : groups) c.groups[c.ngroups++] = sid(x);
  return c;
}

class VobdbAcl : public qltest::HostTest {
 protected:
  vobdb::Model model_;
  vobdb::Vob *vob_ = nullptr;
  db_dbid_t policy_ = 0, rolemap_ = 0;

  void SetUp() override {
    HostTest::SetUp();
    vob_ = &model_.add_vob("/vobs/a");
    policy_ = object(43);
    rolemap_ = object(44);
  }

  db_dbid_t object(vob_mtype_t mtype, const credutl_sid_t *owner = nullptr,
                   const credutl_sid_t *grp = nullptr, db_dbid_t element = 0) {
    vobdb::Object o;
    o.mtype = mtype;
    o.element = element;
    if (owner != nullptr) o.fstat.usid = *owner;
    if (grp != nullptr) o.fstat.gsid = *grp;
    db_dbid_t id = 0;
    EXPECT_EQ(0, vob_->create(o, &id, true));
    return id;
  }
  // Slot `k` of the policy holds `acl`; the role map implements it with `bindings`.
  void protect(int k, const Acl &acl, const std::vector<RoleBinding> &bindings = {}) {
    bool fits = false;
    ASSERT_EQ(0, vobdb::acl::set_policy(*vob_, policy_, {PolicySlot{vob_mtype_t(k), true, acl}},
                                        &fits, nullptr, true));
    ASSERT_TRUE(fits);
    ASSERT_EQ(0, vobdb::acl::set_rolemap(*vob_, rolemap_, policy_,
                                         bindings, &fits, true));
    ASSERT_TRUE(fits);
  }
  void set_default(db_dbid_t rolemap) {
    ASSERT_EQ(0, vob_->start_trans(2, 1));
    ASSERT_EQ(0, vob_->set_wk(vobdb::acl::kWkDefaultRolemap, rolemap));
    ASSERT_EQ(0, vob_->end_trans());
  }
};

TEST_F(VobdbAcl, EachIdentityKindGrantsToTheCredentialsItNames) {
  qltest::Identities ids(host());
  ids.add_user("ann", 5001, "dev", 6001, {"qa"});
  ids.add_user("bob", 5002, "ops", 6002);
  ASSERT_FALSE(ids.user_sid("ann").empty());
  ASSERT_FALSE(ids.group_sid("dev").empty());
  using qltest::Identities;
  const std::string ann = Identities::credential_text(ids.user_sid("ann")),
                    bob = Identities::credential_text(ids.user_sid("bob"));
  const std::string dev = Identities::credential_text(ids.group_sid("dev")),
                    qa = Identities::credential_text(ids.group_sid("qa")),
                    ops = Identities::credential_text(ids.group_sid("ops"));
  const credutl_sid_t owner = sid(ann), owner_group = sid(dev);
  const db_dbid_t element = object(5, &owner, &owner_group);
  set_default(rolemap_);
  const credutl_sid_credentials_t as_ann = creds(ann, dev, {qa});
  const credutl_sid_credentials_t as_bob = creds(bob, ops);
  const credutl_sid_credentials_t bob_in_dev = creds(bob, ops, {dev});
  std::string lower_domain = ids.domain();
  for (char &c : lower_domain) c = char(tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char *what;
    AclEntry entry;
    std::vector<RoleBinding> bindings;
    credutl_sid_credentials_t who;
    tbs_acl_permission_set_t expected;
  };
  const std::vector<Case> cases = {
      {"everyone", {kind(TBS_ACL_ID_KIND_EVERYONE), 0x4000}, {}, as_bob, 0x4000},
      {"owner user: the owner", {kind(TBS_ACL_ID_KIND_OWNER_USER), 0x1}, {}, as_ann, 0x1},
      {"owner user: another", {kind(TBS_ACL_ID_KIND_OWNER_USER), 0x1}, {}, as_bob, 0},
      {"owner group: a further group", {kind(TBS_ACL_ID_KIND_OWNER_GROUP), 0x8}, {}, bob_in_dev,
       0x8},
      {"owner group: the primary group", {kind(TBS_ACL_ID_KIND_OWNER_GROUP), 0x8}, {}, as_ann,
       0x8},
      {"owner group: outside it", {kind(TBS_ACL_ID_KIND_OWNER_GROUP), 0x8}, {}, as_bob, 0},
      {"user by SID", {user(bob), 0x10}, {}, as_bob, 0x10},
      {"user: another SID", {user(bob), 0x10}, {}, as_ann, 0},
      {"group by a further group", {group(qa), 0x20}, {}, as_ann, 0x20},
      {"group: not held", {group(qa), 0x20}, {}, as_bob, 0},
      {"domain, case-blind", {domain(lower_domain), 0x40}, {}, as_ann, 0x40},
      {"domain: another", {domain("ELSEWHERE"), 0x40}, {}, as_ann, 0},
      {"role bound to the user", {role("Builder"), 0x80}, {{role("builder"), {user(bob)}}},
       as_bob, 0x80},
      {"role bound to another", {role("Builder"), 0x80}, {{role("builder"), {user(bob)}}}, as_ann,
       0},
      {"unbound role", {role("Builder"), 0x80}, {}, as_bob, 0},
      {"generic read of an element", {kind(TBS_ACL_ID_KIND_EVERYONE), 0x80000000u}, {}, as_bob,
       0x24080},
      {"generic full of an element", {kind(TBS_ACL_ID_KIND_EVERYONE), 0x10000000u}, {}, as_bob,
       0x787C0FF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    protect(5, {c.entry}, c.bindings);
    EXPECT_EQ(c.expected, vobdb::acl::granted(*vob_, element, c.who));
  }
  // The VOB object is protected by its own slot, and its generic read means its own mask.
  protect(1, {{kind(TBS_ACL_ID_KIND_EVERYONE), 0x80000000u}});
  EXPECT_EQ(0x26000u, vobdb::acl::granted(*vob_, vob_->vob_object(), as_bob));
  EXPECT_EQ(0u, vobdb::acl::granted(*vob_, element, as_bob));  // slot 5 is gone
}

TEST_F(VobdbAcl, AVersionIsGovernedAsItsElementAndTheDefaultStandsInForNone) {
  const credutl_sid_t ann = sid("UNIX:UID-5001"), dev = sid("UNIX:GID-6001");
  const credutl_sid_credentials_t as_ann = creds("UNIX:UID-5001", "UNIX:GID-6001");
  const credutl_sid_credentials_t other = creds("UNIX:UID-5002", "UNIX:GID-6002");
  const db_dbid_t element = object(5, &ann, &dev);
  const db_dbid_t version = object(8, nullptr, nullptr, element);  // no owner of its own
  const db_dbid_t bare = object(5, &ann, &dev);
  // No role map anywhere: nothing is granted.
  protect(5, {{kind(TBS_ACL_ID_KIND_OWNER_USER), 0x4000}});
  EXPECT_EQ(0u, vobdb::acl::granted(*vob_, element, as_ann));
  // The default role map (well-known object 81) governs what has none of its own; the
  // version's owner is its element's.
  set_default(rolemap_);
  EXPECT_EQ(0x4000u, vobdb::acl::granted(*vob_, version, as_ann));
  EXPECT_EQ(0u, vobdb::acl::granted(*vob_, version, other));
  // The element's own role map governs the version too, and not the other element.
  const db_dbid_t own = object(44), own_policy = object(43);
  bool fits = false;
  ASSERT_EQ(0, vobdb::acl::set_policy(*vob_, own_policy,
                                      {{5, true, {{kind(TBS_ACL_ID_KIND_EVERYONE), 0x8}}}}, &fits,
                                      nullptr, true));
  ASSERT_EQ(0, vobdb::acl::set_rolemap(*vob_, own, own_policy, {}, &fits, true));
  ASSERT_EQ(0, vobdb::acl::associate(*vob_, element, own, true));
  EXPECT_EQ(0x8u, vobdb::acl::granted(*vob_, version, other));
  EXPECT_EQ(0x8u, vobdb::acl::granted(*vob_, element, other));
  EXPECT_EQ(0u, vobdb::acl::granted(*vob_, bare, other));  // the default's slot is Owner-User
  EXPECT_EQ(vobdb::acl::rolemap_of(*vob_, *vob_->find(version)), own);
  // A meta-type without an ACL kind is granted nothing.
  EXPECT_EQ(0u, vobdb::acl::granted(*vob_, object(13), other));
}

TEST_F(VobdbAcl, TheEffectiveAclEqualsTheLibrarysGeneration) {
  const AclId a = user("UNIX:UID-1"), b = user("UNIX:UID-2"), g = group("UNIX:GID-3");
  struct Case {
    const char *what;
    Acl policy;
    std::vector<RoleBinding> bindings;
    size_t entries;
  };
  const std::vector<Case> cases = {
      {"no roles", {{a, 0x1}, {kind(TBS_ACL_ID_KIND_EVERYONE), 0x4000}}, {}, 2},
      {"a role bound to two", {{role("dev"), 0x6}}, {{role("DEV"), {a, b}}}, 2},
      {"a role and an entry of its identity unite", {{a, 0x1}, {role("dev"), 0x6}},
       {{role("dev"), {a, g}}}, 2},
      {"two roles binding one identity", {{role("dev"), 0x2}, {role("qa"), 0x10}},
       {{role("dev"), {a}}, {role("qa"), {a, b}}}, 2},
      {"an unbound role and a binding of a role the policy lacks", {{role("dev"), 0x2}, {b, 0x4}},
       {{role("ops"), {a}}}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    protect(5, c.policy, c.bindings);
    const Acl mine = vobdb::acl::effective(*vob_, rolemap_, 5);
    EXPECT_EQ(c.entries, mine.size());
    tbs_sid_acl_h_t policy = vobdb::acl::acl_handle(c.policy);
    tbs_rolemap_acl_h_t map = vobdb::acl::rolemap_handle(c.bindings);
    tbs_sid_acl_h_t theirs = nullptr;
    ASSERT_EQ(0, tbs_rolemap_acl_generate_effective_acl(policy, map, &theirs));
    tbs_sid_acl_h_t ours = vobdb::acl::acl_handle(mine);
    EXPECT_EQ(1, tbs_sid_acl_cmp_acl(&ours, &theirs));
    EXPECT_EQ(tbs_sid_acl_num_entries(ours), tbs_sid_acl_num_entries(theirs));
    tbs_sid_acl_free(&ours);
    tbs_sid_acl_free(&theirs);
    tbs_sid_acl_free(&policy);
    tbs_rolemap_acl_free(&map);
  }
  // Kind 2 reads the element slot.
  EXPECT_EQ(vobdb::acl::effective(*vob_, rolemap_, 2).size(),
            vobdb::acl::effective(*vob_, rolemap_, 5).size());
}

TEST_F(VobdbAcl, AChangeOverTheEntryLimitIsRefusedAndStoresNothing) {
  vob_->acl.entry_limit = 3;
  const AclId a = user("UNIX:UID-1"), b = user("UNIX:UID-2"), c = user("UNIX:UID-3"),
              d = user("UNIX:UID-4");
  const db_dbid_t second = object(44);
  ASSERT_EQ(0, vob_->start_trans(2, 1));
  bool fits = false;
  db_dbid_t too_large = 0;
  // The limit fits: three entries.
  ASSERT_EQ(0, vobdb::acl::set_policy(*vob_, policy_, {{5, true, {{role("dev"), 0x1}}}}, &fits,
                                      &too_large));
  EXPECT_TRUE(fits);
  ASSERT_EQ(0, vobdb::acl::set_rolemap(*vob_, rolemap_, policy_, {{role("dev"), {a, b, c}}},
                                       &fits));
  EXPECT_TRUE(fits);
  ASSERT_EQ(0, vobdb::acl::set_rolemap(*vob_, second, policy_, {{role("dev"), {a}}}, &fits));
  EXPECT_TRUE(fits);
  ASSERT_EQ(0, vob_->end_trans());
  const std::string before = vob_->acl.digest();

  ASSERT_EQ(0, vob_->start_trans(2, 1));
  // One more binding: refused, nothing stored.
  ASSERT_EQ(0, vobdb::acl::set_rolemap(*vob_, rolemap_, policy_, {{role("dev"), {a, b, c, d}}},
                                       &fits));
  EXPECT_FALSE(fits);
  EXPECT_EQ(before, vob_->acl.digest());
  // A policy whose new slot makes one of its role maps too large: refused, that one named.
  ASSERT_EQ(0, vobdb::acl::set_policy(*vob_, policy_,
                                      {{5, true, {{role("dev"), 0x1}, {d, 0x2}}}}, &fits,
                                      &too_large));
  EXPECT_FALSE(fits);
  EXPECT_EQ(rolemap_, too_large);
  EXPECT_EQ(before, vob_->acl.digest());
  // Another policy for a role map is tested as its contents are.
  const db_dbid_t wide = object(43);
  ASSERT_EQ(0, vobdb::acl::set_policy(*vob_, wide, {{5, true, {{role("dev"), 0x1}, {d, 0x2}}}},
                                      &fits, nullptr));
  ASSERT_TRUE(fits);  // no role map implements it yet
  const std::string with_wide = vob_->acl.digest();
  ASSERT_EQ(0, vobdb::acl::set_rolemap_policy(*vob_, rolemap_, wide, &fits));
  EXPECT_FALSE(fits);
  EXPECT_EQ(with_wide, vob_->acl.digest());
  ASSERT_EQ(0, vob_->abort_trans());
  EXPECT_EQ(before, vob_->acl.digest());
  ASSERT_EQ(0, vob_->start_trans(2, 1));
  // Limit + 1 entries fit once the limit allows them.
  vob_->acl.entry_limit = 4;
  ASSERT_EQ(0, vobdb::acl::set_rolemap(*vob_, rolemap_, policy_, {{role("dev"), {a, b, c, d}}},
                                       &fits));
  EXPECT_TRUE(fits);
  EXPECT_NE(before, vob_->acl.digest());
  // An abort takes every row back.
  ASSERT_EQ(0, vobdb::acl::associate(*vob_, vob_->vob_object(), second));
  ASSERT_EQ(0, vob_->abort_trans());
  EXPECT_EQ(before, vob_->acl.digest());
  // Outside a transaction nothing is written.
  EXPECT_EQ(1, vobdb::acl::associate(*vob_, vob_->vob_object(), second));
  EXPECT_EQ(1, vobdb::acl::set_policy(*vob_, policy_, {}, &fits, nullptr));
  // A deleted object's rows go with it, and an abort brings them back.
  ASSERT_EQ(0, vob_->start_trans(2, 1));
  vobdb::acl::forget(*vob_, rolemap_);
  EXPECT_EQ(0u, vob_->acl.rolemaps.count(rolemap_));
  ASSERT_EQ(0, vob_->abort_trans());
  EXPECT_EQ(before, vob_->acl.digest());
  // A replaced database keeps none, and keeps its limit.
  vob_->replace();
  EXPECT_EQ("", vob_->acl.digest());
  EXPECT_EQ(4, vob_->acl.entry_limit);
}

// A test that leaves the verdict to the client has a refused policy change stored all the
// same: the answer still names the role map, and an abort takes the change back.
TEST_F(VobdbAcl, ARefusedPolicyChangeIsKeptWhenTheTestAsks) {
  protect(5, {{role("dev"), 0x1}}, {{role("dev"), {user("UNIX:UID-1"), user("UNIX:UID-2")}}});
  const std::string before = vob_->acl.digest();
  vob_->acl.entry_limit = 1;
  vob_->acl.keep_too_large = true;
  ASSERT_EQ(0, vob_->start_trans(2, 1));
  bool fits = true;
  db_dbid_t too_large = 0;
  ASSERT_EQ(0, vobdb::acl::set_policy(*vob_, policy_, {{5, true, {{role("dev"), 0x2}}}}, &fits,
                                      &too_large));
  EXPECT_FALSE(fits);
  EXPECT_EQ(rolemap_, too_large);
  ASSERT_EQ(1u, vob_->acl.policies[policy_].size());
  EXPECT_EQ(0x2u, vob_->acl.policies[policy_][0].acl.at(0).perms);
  ASSERT_EQ(0, vob_->abort_trans());
  EXPECT_EQ(before, vob_->acl.digest());
  // The setting survives a replaced database, as the limit does.
  vob_->replace();
  EXPECT_TRUE(vob_->acl.keep_too_large);
}

// An association is a row like any other: it holds its role map against deletion, goes with
// its object, comes back with an abort and counts in the database's digest.
TEST_F(VobdbAcl, AnAssociationHoldsItsRoleMapAndGoesWithItsObject) {
  const db_dbid_t element = object(5);
  const uint64_t bare = vob_->digest();
  ASSERT_EQ(0, vob_->start_trans(2, 1));
  ASSERT_EQ(0, vobdb::acl::associate(*vob_, element, rolemap_));
  EXPECT_NE(bare, vob_->digest());
  EXPECT_EQ(15, vob_->delete_object(rolemap_));  // still associated
  const uint64_t associated = vob_->digest();
  ASSERT_EQ(0, vob_->delete_object(element));
  EXPECT_EQ(0u, vob_->acl.associations.count(element));
  EXPECT_EQ(0, vob_->delete_object(rolemap_));   // nothing holds it now
  ASSERT_EQ(0, vob_->abort_trans());
  EXPECT_EQ(bare, vob_->digest());
  ASSERT_EQ(0, vob_->start_trans(2, 1));
  ASSERT_EQ(0, vobdb::acl::associate(*vob_, element, rolemap_));
  ASSERT_EQ(0, vob_->end_trans());
  EXPECT_EQ(associated, vob_->digest());
}

}  // namespace vobdb_acl_test
}  // namespace
