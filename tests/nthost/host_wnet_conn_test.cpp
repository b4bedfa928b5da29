// The network-connection table of host.conf and the driver's volumes: a connected drive is
// remote, answers WNetGetConnection and holds the share's files under the host root.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_wnet.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostWnetConnTest = qltest::HostTest;

std::string connection(const char *local, uint32_t *code) {
  char buf[64];
  uint32_t size = sizeof buf;
  *code = host_wnet_get_connection(local, buf, &size);
  return *code == 0 ? buf : "";
}

TEST_F(HostWnetConnTest, AConnectedDriveIsRemoteAndNamesItsShare) {
  host().set_setting("netuse.N", "\\\\Far\\Pub");
  host().set_setting("netuse.m", "//far/other/");
  host().set_setting("netuse.O", "\\\\far");           // no share: left out
  host().set_setting("netuse.P", "\\\\far\\pub\\deeper");  // below the share
  host().set_setting("netuse.R", "far:/export/home");   // the NFS form
  host().set_setting("netuse.S", "far:relative");       // no export path: left out
  host().set_setting("netuse.T", "\\\\far\\\\pub");         // an empty component: left out
  host().set_setting("netuse.Z", "\\\\far\\root");     // Z: stays the Linux root

  struct Case {
    const char *local;
    uint32_t code;
    const char *remote;
  } cases[] = {
      {"N:", 0, "\\\\Far\\Pub"},
      {"n:", 0, "\\\\Far\\Pub"},
      {"M:", 0, "//far/other/"},
      {"O:", HOST_ERROR_NOT_CONNECTED, ""},
      {"P:", 0, "\\\\far\\pub\\deeper"},
      {"R:", 0, "far:/export/home"},
      {"S:", HOST_ERROR_NOT_CONNECTED, ""},
      {"T:", HOST_ERROR_NOT_CONNECTED, ""},
      {"Z:", HOST_ERROR_NOT_CONNECTED, ""},
      {"C:", HOST_ERROR_NOT_CONNECTED, ""},
      {"N", HOST_ERROR_BAD_DEVICE, ""},
      {"N:\\", HOST_ERROR_BAD_DEVICE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.local);
    uint32_t code = 0;
    EXPECT_EQ(connection(c.local, &code), c.remote);
    EXPECT_WIN32(code, c.code);
  }

  // A buffer too small for the name is told the size needed and left alone.
  char small[4] = "abc";
  uint32_t size = sizeof small;
  EXPECT_WIN32(host_wnet_get_connection("N:", small, &size), NT_ERROR_MORE_DATA);
  EXPECT_EQ(size, std::strlen("\\\\Far\\Pub") + 1);
  EXPECT_STREQ(small, "abc");

  EXPECT_EQ(host_get_drive_type(u"N:\\"), HOST_DRIVE_REMOTE);
  EXPECT_EQ(host_get_drive_type(u"C:\\"), HOST_DRIVE_FIXED);
  EXPECT_EQ(host_get_drive_type(u"O:\\"), HOST_DRIVE_NO_ROOT_DIR);
  EXPECT_NE(host_logical_drives() & (1u << ('N' - 'A')), 0u);
}

TEST_F(HostWnetConnTest, AConnectedDriveHoldsTheSharesFilesUnderTheHostRoot) {
  host().set_setting("netuse.N", "\\\\Far\\Pub");
  std::string host_path;
  ASSERT_WIN32(host_to_linux_path(u"N:\\a\\b", &host_path), 0);
  EXPECT_EQ(host_path, host().path() + "/net/far/pub/a/b");

  const int fd = host_wopen(u"N:\\file.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  EXPECT_EQ(qltest::read_file(host().path() + "/net/far/pub/file.txt"), "x");

  // Names that would reach outside the share's directory are written as bytes.
  host().set_setting("netuse.Q", "\\\\..\\a b");
  ASSERT_WIN32(host_to_linux_path(u"Q:\\f", &host_path), 0);
  EXPECT_EQ(host_path, host().path() + "/net/%2E%2E/a%20b/f");
}

TEST_F(HostWnetConnTest, DriverVolumesNameTheirFileSystem) {
  host().set_setting("volume.C", "DEZO");
  char16_t name[16];
  uint32_t flags = 0;
  ASSERT_TRUE(host_get_volume_information(u"C:\\", name, 16, nullptr, &flags));
  EXPECT_EQ(std::u16string(name), u"DEZO");
  EXPECT_NE(flags & HOST_FILE_CASE_PRESERVED_NAMES, 0u);
  EXPECT_EQ(host_get_drive_type(u"C:\\"), HOST_DRIVE_FIXED);
}

}  // namespace
