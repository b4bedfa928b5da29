// The tests' identities: a body run as another user of the host root sees that user's whole
// credentials and privilege, a member of the product's group is privileged, and the running
// test keeps its own identity throughout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "identity.h"
#include "ks/credutl.h"
#include "nt/ntsec.h"

namespace {
namespace identity_test {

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

}  // namespace identity_test
}  // namespace
