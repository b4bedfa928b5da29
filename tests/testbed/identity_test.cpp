// The tests' identities: a body run as another user of the host root sees that user's whole
// credentials and privilege, a member of the product's group is privileged, the running test
// keeps its own identity throughout, and a body run as another user reaches the stand-ins
// over loopback as that user while the test seeds and inspects them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "db_mapper.h"
#include "testbed/vobdb/model_acl.h"
#include "host_fixture.h"
#include "identity.h"
#include "ks/credutl.h"
#include "nt/ntsec.h"

namespace {
namespace identity_test {

using dbtest::DbMapperHosts;
using qltest::Identities;

std::string text_of(const credutl_sid_t &sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buf);
}

struct Whole {
  std::string user, group;
  std::vector<std::string> groups;
};

Whole whole() {
  credutl_whole_credentials_t w{};
  Whole out;
  if (credutl_get_whole_credentials(&w) != 0) return out;
  out.user = text_of(w.usid);
  out.group = text_of(w.gsid);
  for (int i = 0; i < w.ngroups; ++i) out.groups.push_back(text_of(w.groups[i]));
  credutl_free_whole_credentials(&w);
  return out;
}

bool holds(const Whole &w, const std::string &sid) {
  for (const std::string &g : w.groups)
    if (g == sid) return true;
  return w.group == sid;
}

class Identity : public qltest::HostTest {};

TEST_F(Identity, ABodyRunsAsAnotherUserAndThenAsAPrivilegedMember) {
  Identities ids(host());
  ids.add_user("ann", 5001, "dev", 6001, {"qa"});
  ids.add_user("pat", 5002, "ops", 6002, {Identities::kPrivilegedGroup});
  const std::string ann = Identities::credential_text(ids.user_sid("ann"));
  const std::string dev = Identities::credential_text(ids.group_sid("dev"));
  const std::string qa = Identities::credential_text(ids.group_sid("qa"));
  const std::string pat = Identities::credential_text(ids.user_sid("pat"));
  const std::string product = Identities::credential_text(ids.group_sid("quillon"));
  ASSERT_NE(ann, pat);

  const auto as_ann = qltest::run_as(ids, "ann", [&] {
    const Whole w = whole();
    CHILD_CHECK_EQ(w.user, ann);
    CHILD_CHECK_EQ(w.group, dev);
    CHILD_CHECK(holds(w, qa));
    CHILD_CHECK_EQ(nt_is_privileged(), 0);
    return 0;
  });
  EXPECT_EQ(as_ann.status, 0) << as_ann.err;

  const auto as_pat = qltest::run_as(ids, "pat", [&] {
    const Whole w = whole();
    CHILD_CHECK_EQ(w.user, pat);
    CHILD_CHECK(holds(w, product));
    CHILD_CHECK_EQ(nt_is_privileged(), 1);
    CHILD_CHECK_EQ(credutl_is_privileged(), 1);
    return 0;
  });
  EXPECT_EQ(as_pat.status, 0) << as_pat.err;

  // Administrators alone is privileged only while the host's switch says so (off here).
  const auto as_admin = qltest::run_as(
      ids, "ann",
      [&] {
        CHILD_CHECK_EQ(nt_is_administrators(), 1);
        CHILD_CHECK_EQ(nt_is_privileged(), 0);
        return 0;
      },
      true);
  EXPECT_EQ(as_admin.status, 0) << as_admin.err;

  // The test itself is still who it was, and no token record is left behind.
  const auto self = qltest::run_child([&] {
    const Whole w = whole();
    CHILD_CHECK_NE(w.user, ann);
    CHILD_CHECK_NE(w.user, pat);
    return 0;
  });
  EXPECT_EQ(self.status, 0) << self.err;
  EXPECT_NE(0, access((host().path() + "/security/token").c_str(), F_OK));
  // A body that fails gives its status, and the record still goes.
  const auto failing = qltest::run_as(ids, "ann", [] { return 3; });
  EXPECT_EQ(failing.status, 3);
  EXPECT_NE(0, access((host().path() + "/security/token").c_str(), F_OK));
  EXPECT_EQ(qltest::run_as(ids, "nobody-here", [] { return 0; }).status, 1);
}

class IdentityOverLoopback : public dbtest::DbMapperHosts {};

// The parent seeds an element that hostA's user 5001 (ann there) may read; a body run as ann
// asks hostA's server for its permissions over loopback and gets them, the parent does not.
TEST_F(IdentityOverLoopback, ABodyRunAsAnotherUserIsAnsweredAsThatUser) {
  Identities ids(host());
  ids.add_user("ann", 5001, "dev", 6001);
  const credutl_sid_t ann_sid = sid_of(Identities::credential_text(ids.user_sid("ann")).c_str());
  const credutl_sid_t dev_sid = sid_of(Identities::credential_text(ids.group_sid("dev")).c_str());
  const auto r = with_mapper([&](testbed::Vobdb &db, testbed::Credmap &mapper,
                                 const credutl_sid_credentials_t &own, const std::string &) {
    credutl_sid_credentials_t ann{};
    ann.usid = ann_sid;
    ann.gsid = dev_sid;
    credutl_string_credentials_t names{};
    CHILD_CHECK_EQ(credutl_sid_credentials_to_string_credentials(&ann, &names), 0);
    testbed::Credmap::User u;
    u.name = names.user;
    u.uid = 5001;
    u.sid = sid_of("UNIX:UID-5001");
    u.group = names.group;
    u.gid = 6001;
    u.gsid = sid_of("UNIX:GID-6001");
    mapper.add_user(u);
    mapper.add_group({names.group, 6001, sid_of("UNIX:GID-6001")});
    credutl_free_string_credentials(&names);
    db_dbid_t element = 0;
    {
      auto g = db.lock();
      vobdb::Vob &vob = *db.model().vob("/vobs/a");
      vobdb::Object o;
      o.mtype = 44;
      db_dbid_t rolemap = 0, policy = 0;
      vob.create(o, &rolemap, true);
      o.mtype = 43;
      vob.create(o, &policy, true);
      o.mtype = 5;
      vob.create(o, &element, true);
      vobdb::AclId user;
      user.kind = TBS_ACL_ID_KIND_USER;
      user.sid = sid_of("UNIX:UID-5001");
      bool fits = false;
      vobdb::acl::set_policy(vob, policy, {{5, true, {{user, 0x4000}}}}, &fits, nullptr, true);
      vobdb::acl::set_rolemap(vob, rolemap, policy, {}, &fits, true);
      vobdb::acl::associate(vob, element, rolemap, true);
    }
    auto ask = [element](const credutl_sid_credentials_t &who) -> tbs_acl_permission_set_t {
      db_db_h_t h = nullptr;
      tbs_acl_permission_set_t perms = 0xFFFFFFFFu;
      CHILD_CHECK_EQ(db_open_db("hostA", "/vobs/a", 1, 8, &h), 0);
      CHILD_CHECK_EQ(db_obj_get_permission(h, element, &who, &perms), 0);
      db_close_db(h);
      return perms;
    };
    const auto as_ann = qltest::run_as(ids, "ann", [&] {
      credutl_sid_credentials_t mine{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&mine), 0);
      CHILD_CHECK(credutl_sid_eq(&mine.usid, &ann_sid));
      CHILD_CHECK_EQ(ask(mine), 0x4000u);
      return 0;
    });
    CHILD_CHECK_EQ(as_ann.status, 0);
    CHILD_CHECK_EQ(ask(own), 0u);
    // What ann's body sent is in hostA's form.
    bool seen = false;
    const credutl_sid_t hosta_ann = sid_of("UNIX:UID-5001");
    db.each_request<483>([&](const auto &over) {
      if (over.credentials != nullptr && credutl_sid_eq(&over.credentials->usid, &hosta_ann))
        seen = true;
    });
    CHILD_CHECK(seen);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace identity_test
}  // namespace
