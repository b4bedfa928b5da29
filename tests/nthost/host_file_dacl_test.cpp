// Deletion and directory removal under a stored DACL: refused unless it grants DELETE.
#include <string>
#include <vector>

#include "host/host_file.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

constexpr uint32_t kDelete = 0x00010000;

// Gives path a DACL allowing `mask` to Everyone (the owner stays).
void store_dacl(const char16_t *path, uint32_t mask) {
  alignas(4) uint8_t acl_buf[64];
  auto *acl = reinterpret_cast<nt_acl_t *>(acl_buf);
  ASSERT_TRUE(host_initialize_acl(acl, sizeof acl_buf, NT_ACL_REVISION));
  ASSERT_TRUE(host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, mask, &host_sid_everyone));
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
  host_set_sd_dacl(&sd, true, acl, false);
  uint8_t rel[256];
  uint32_t length = sizeof rel;
  ASSERT_TRUE(host_make_self_relative_sd(&sd, rel, &length));
  ASSERT_TRUE(host_set_file_security(path, HOST_DACL_SECURITY_INFORMATION, rel, length))
      << qltest::win32_code_text(host_get_last_error());
}

class HostFileDaclTest : public qltest::HostTest {};

TEST_F(HostFileDaclTest, DeletionNeedsDeleteGrantedByAStoredDacl) {
  host().write_file("drive_c/plain.txt", "x");
  host().write_file("drive_c/kept.txt", "x");
  EXPECT_TRUE(host_delete_file(u"C:\\plain.txt"));  // no stored descriptor: the Linux rules
  store_dacl(u"C:\\kept.txt", 0x001200A9);
  EXPECT_FALSE(host_delete_file(u"C:\\kept.txt"));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  EXPECT_NE(host_get_file_attributes(u"C:\\kept.txt"), HOST_INVALID_FILE_ATTRIBUTES);
  store_dacl(u"C:\\kept.txt", kDelete);
  EXPECT_TRUE(host_delete_file(u"C:\\kept.txt"));
}

TEST_F(HostFileDaclTest, DirectoryRemovalNeedsDeleteGrantedByAStoredDacl) {
  ASSERT_TRUE(host_create_directory(u"C:\\d"));
  store_dacl(u"C:\\d", 0x001200A9);
  EXPECT_FALSE(host_remove_directory(u"C:\\d"));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  store_dacl(u"C:\\d", kDelete | 0x001200A9);
  EXPECT_TRUE(host_remove_directory(u"C:\\d"));
  // A new directory of the same name does not inherit the old descriptor.
  ASSERT_TRUE(host_create_directory(u"C:\\d"));
  EXPECT_TRUE(host_remove_directory(u"C:\\d"));
}

}  // namespace
