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
  // The storage calls look accounts up and keep what they found: they run in a child, so
  // that this process keeps nothing of this host root.
  const auto r = qltest::run_child([&] {
    host().write_file("drive_c/stg/.keep", "");
    const std::string dir = "C:\\stg\\a.vbs";
    CHILD_CHECK_EQ(qltest::make_vob_storage(dir), 0);
    credutl_sid_credentials_t own{}, got{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    // The storage's identity is its maker's.
    CHILD_CHECK_EQ(server_get_ids(dir.c_str(), &got), 0);
    CHILD_CHECK(credutl_sid_eq(&got.usid, &own.usid));
    CHILD_CHECK(credutl_sid_eq(&got.gsid, &own.gsid));

    // Set, then get: owner, group and the further groups come back.
    credutl_sid_credentials_t set{};
    set.usid = own.usid;
    set.gsid = dev;
    set.ngroups = 1;
    set.groups[0] = qa;
    CHILD_CHECK_EQ(server_set_ids(dir.c_str(), &set), 0);
    got = credutl_sid_credentials_t{};
    CHILD_CHECK_EQ(server_get_ids(dir.c_str(), &got), 0);
    CHILD_CHECK(credutl_sid_eq(&got.usid, &own.usid));
    CHILD_CHECK(credutl_sid_eq(&got.gsid, &dev));
    CHILD_CHECK(got.ngroups >= 1);
    bool has_qa = false;
    for (int i = 0; i < got.ngroups; ++i) has_qa = has_qa || credutl_sid_eq(&got.groups[i], &qa);
    CHILD_CHECK(has_qa);

    // A storage object's owner, group and mode round-trip; a protection is then what a check
    // expects, and another mode is not.
    const std::string file = dir + "\\db\\vob_db";
    CHILD_CHECK_EQ(server_create_fsobj(file.c_str(), &set, 0640, 0), 0);
    credutl_sid_credentials_t prot{};
    int mode = 0;
    CHILD_CHECK_EQ(server_get_fsobj_protections(file.c_str(), 1, &prot, &mode), 0);
    CHILD_CHECK_EQ(mode, 0640);
    CHILD_CHECK(credutl_sid_eq(&prot.usid, &own.usid));
    CHILD_CHECK(credutl_sid_eq(&prot.gsid, &dev));
    credutl_sid_credentials_t to_qa = set;
    to_qa.gsid = qa;
    CHILD_CHECK_EQ(server_protect_fsobj(file.c_str(), &to_qa, -1, 0751), 0);
    int ok = 0;
    CHILD_CHECK_EQ(server_check_fsobj_protections(file.c_str(), &to_qa, 0751, &ok, nullptr), 0);
    CHILD_CHECK_EQ(ok, 1);
    CHILD_CHECK_EQ(server_check_fsobj_protections(file.c_str(), &to_qa, 0755, &ok, nullptr), 0);
    CHILD_CHECK_EQ(ok, 0);
    CHILD_CHECK_EQ(server_check_fsobj_protections(file.c_str(), &set, 0751, &ok, nullptr), 0);
    CHILD_CHECK_EQ(ok, 0);

    // ".pid_admin" held by another process: -2 and an unknown holder; free again after.
    const std::string lock = dir + "\\.pid_admin";
    {
      qltest::HeldLock held(lock);
      CHILD_CHECK(held.held());
      int holder = 0;
      CHILD_CHECK_EQ(server_lock_set(lock.c_str(), &holder), -2);
      CHILD_CHECK_EQ(holder, 65535);
    }
    int holder = 0;
    const int fd = server_lock_set(lock.c_str(), &holder);
    CHILD_CHECK(fd >= 0);
    CHILD_CHECK_EQ(server_lock_clear(lock.c_str(), fd), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_storage_test
}  // namespace
