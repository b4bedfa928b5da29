// A VOB storage directory of the tests: its identity set and read back, a storage object
// protected and checked, and its ".pid_admin" held by another process.
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "identity.h"
#include "ks/credutl.h"
#include "ks/server_id_nt.h"
#include "vob_storage.h"

namespace {
namespace vob_storage_test {

using qltest::Identities;

credutl_sid_t sid(const std::string &text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text.c_str(), &s);
  return s;
}

class VobStorage : public qltest::HostTest {};

TEST_F(VobStorage, IdsRoundTripProtectionsCheckAndTheAdminLockIsHeldElsewhere) {
  Identities ids(host());
  ids.add_group("dev", 6001);
  ids.add_group("qa", 6002);
  ids.add_group(Identities::kPrivilegedGroup, 6100);  // storage descriptors name it
  const credutl_sid_t dev = sid(Identities::credential_text(ids.group_sid("dev")));
  const credutl_sid_t qa = sid(Identities::credential_text(ids.group_sid("qa")));
  host().write_file("drive_c/stg/.keep", "");
  const std::string dir = "C:\\stg\\a.vbs";
  ASSERT_EQ(0, qltest::make_vob_storage(dir));
  credutl_sid_credentials_t own{}, got{};
  ASSERT_EQ(0, credutl_get_sid_credentials(&own));
  // The storage's identity is its maker's.
  ASSERT_EQ(0, server_get_ids(dir.c_str(), &got));
  EXPECT_TRUE(credutl_sid_eq(&got.usid, &own.usid));
  EXPECT_TRUE(credutl_sid_eq(&got.gsid, &own.gsid));

  // Set, then get: owner, group and the further groups come back.
  credutl_sid_credentials_t set{};
  set.usid = own.usid;
  set.gsid = dev;
  set.ngroups = 1;
  set.groups[0] = qa;
  ASSERT_EQ(0, server_set_ids(dir.c_str(), &set));
  got = credutl_sid_credentials_t{};
  ASSERT_EQ(0, server_get_ids(dir.c_str(), &got));
  EXPECT_TRUE(credutl_sid_eq(&got.usid, &own.usid));
  EXPECT_TRUE(credutl_sid_eq(&got.gsid, &dev));
  ASSERT_GE(got.ngroups, 1);
  bool has_qa = false;
  for (int i = 0; i < got.ngroups; ++i) has_qa = has_qa || credutl_sid_eq(&got.groups[i], &qa);
  EXPECT_TRUE(has_qa);

  // A storage object's owner, group and mode round-trip; a protection is then what a check
  // expects, and another mode is not.
  const std::string file = dir + "\\db\\vob_db";
  ASSERT_EQ(0, server_create_fsobj(file.c_str(), &set, 0640, 0));
  credutl_sid_credentials_t prot{};
  int mode = 0;
  ASSERT_EQ(0, server_get_fsobj_protections(file.c_str(), 1, &prot, &mode));
  EXPECT_EQ(0640, mode);
  EXPECT_TRUE(credutl_sid_eq(&prot.usid, &own.usid));
  EXPECT_TRUE(credutl_sid_eq(&prot.gsid, &dev));
  credutl_sid_credentials_t to_qa = set;
  to_qa.gsid = qa;
  ASSERT_EQ(0, server_protect_fsobj(file.c_str(), &to_qa, -1, 0751));
  int ok = 0;
  ASSERT_EQ(0, server_check_fsobj_protections(file.c_str(), &to_qa, 0751, &ok, nullptr));
  EXPECT_EQ(1, ok);
  ASSERT_EQ(0, server_check_fsobj_protections(file.c_str(), &to_qa, 0755, &ok, nullptr));
  EXPECT_EQ(0, ok);
  ASSERT_EQ(0, server_check_fsobj_protections(file.c_str(), &set, 0751, &ok, nullptr));
  EXPECT_EQ(0, ok);

  // ".pid_admin" held by another process: -2 and an unknown holder; free again after.
  const std::string lock = dir + "\\.pid_admin";
  {
    qltest::HeldLock held(lock);
    ASSERT_TRUE(held.held());
    int holder = 0;
    EXPECT_EQ(-2, server_lock_set(lock.c_str(), &holder));
    EXPECT_EQ(65535, holder);
  }
  int holder = 0;
  const int fd = server_lock_set(lock.c_str(), &holder);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(0, server_lock_clear(lock.c_str(), fd));
}

}  // namespace vob_storage_test
}  // namespace
