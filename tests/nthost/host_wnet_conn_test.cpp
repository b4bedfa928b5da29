// The network-connection table of host.conf and the driver's volumes: a connected drive is
// remote, answers WNetGetConnection and holds the share's files under the host root.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_obns.h"
#include "host/host_wnet.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostWnetConnTest = qltest::HostTest;

// Asks for the share behind a drive. An empty result stands for failure, and `code` says which
// one.
std::string connection(const char *local, uint32_t *code) {
  char buf[64];
  uint32_t size = sizeof buf;
  *code = host_wnet_get_connection(local, buf, &size);
  // The buffer is never initialised, so it may be read only after a success.
  return *code == 0 ? buf : "";
}

TEST_F(HostWnetConnTest, AConnectedDriveIsRemoteAndNamesItsShare) {
  host().set_setting("netuse.N", "\\\\Far\\Pub");
  // The lower-case letter still serves M:, and the name comes back as it was set, with forward
  // slashes and the trailing one.
  host().set_setting("netuse.m", "//far/other/");
  host().set_setting("netuse.O", "\\\\far");           // no share: left out
  host().set_setting("netuse.P", "\\\\far\\pub\\deeper");  // below the share
  host().set_setting("netuse.R", "far:/export/home");   // the NFS form
  host().set_setting("netuse.S", "far:relative");       // no export path: left out
  host().set_setting("netuse.T", "\\\\far\\\\pub");         // an empty component: left out
  host().set_setting("netuse.Z", "\\\\far\\root");     // Z: stays the Linux root

  // A well-formed drive name without a share is "not connected", and that covers the entries left
  // out as well as C: and Z:. A name that is not exactly a letter and a colon is a bad device,
  // even when N itself is connected.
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
  // Goes in as the buffer's size, 4, and comes back as the size needed: nine characters of
  // \\Far\Pub and the terminator, 10.
  uint32_t size = sizeof small;
  EXPECT_WIN32(host_wnet_get_connection("N:", small, &size), NT_ERROR_MORE_DATA);
  EXPECT_EQ(size, std::strlen("\\\\Far\\Pub") + 1);
  EXPECT_STREQ(small, "abc");

  EXPECT_EQ(host_get_drive_type(u"N:\\"), HOST_DRIVE_REMOTE);
  EXPECT_EQ(host_get_drive_type(u"C:\\"), HOST_DRIVE_FIXED);
  // The entry for O: was left out for lack of a share, so the drive does not exist at all.
  EXPECT_EQ(host_get_drive_type(u"O:\\"), HOST_DRIVE_NO_ROOT_DIR);
  // One bit for each letter, counted from A: N is bit 13.
  EXPECT_NE(host_logical_drives() & (1u << ('N' - 'A')), 0u);
}

TEST_F(HostWnetConnTest, AConnectedDriveHoldsTheSharesFilesUnderTheHostRoot) {
  host().set_setting("netuse.N", "\\\\Far\\Pub");
  std::string host_path;
  ASSERT_WIN32(host_to_linux_path(u"N:\\a\\b", &host_path), 0);
  // The server and share become lower-case directories, Far\Pub giving far/pub, and the rest of
  // the path follows below them.
  EXPECT_EQ(host_path, host().path() + "/net/far/pub/a/b");

  // The test makes no directory itself, so the share's must already exist under the host root for
  // this to succeed.
  const int fd = host_wopen(u"N:\\file.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  // Read back by its Linux path, which shows that the file really landed in the share's directory.
  EXPECT_EQ(qltest::read_file(host().path() + "/net/far/pub/file.txt"), "x");

  // Names that would reach outside the share's directory are written as bytes.
  host().set_setting("netuse.Q", "\\\\..\\a b");
  ASSERT_WIN32(host_to_linux_path(u"Q:\\f", &host_path), 0);
  // Left as it is, ".." would climb out of "net" and the path would lead to "a b" directly under
  // the host root.
  EXPECT_EQ(host_path, host().path() + "/net/%2E%2E/a%20b/f");
}

TEST_F(HostWnetConnTest, DriverVolumesNameTheirFileSystem) {
  host().set_setting("volume.C", "DEZO");
  char16_t name[16];
  uint32_t flags = 0;
  ASSERT_TRUE(host_get_volume_information(u"C:\\", name, 16, nullptr, &flags));
  EXPECT_EQ(std::u16string(name), u"DEZO");
  EXPECT_NE(flags & HOST_FILE_CASE_PRESERVED_NAMES, 0u);
  // Naming the volume's file system leaves the drive a fixed one, unlike a netuse entry, which
  // makes it remote.
  EXPECT_EQ(host_get_drive_type(u"C:\\"), HOST_DRIVE_FIXED);
}

// The enumeration gives the providers in order, then a host's resources of one provider, as
// many records as fit each buffer with their texts behind them.
TEST_F(HostWnetConnTest, ProvidersAndTheirHostsResourcesAreEnumerated) {
  host().set_setting("netprovider.Microsoft Windows Network", "0x2");
  host().set_setting("netprovider.NFS Network", "0x16");
  // The provider is written in lower case here and found below as "Microsoft Windows Network". The
  // closing semicolon adds no empty resource.
  host().set_setting("nethost.microsoft windows network/Far", "\\\\far\\pub; \\\\far\\docs;");
  host().set_setting("nethost.NFS Network/down", "!53");
  host().set_setting("nethost.NFS Network/odd", "!1208 77 server gone");

  // Runs an enumeration to its end and returns one line for each record, with "--" after each
  // call's batch, so the expected texts also fix how many records a call gave. `last` receives the
  // code that ended it. `buffer_size` must not exceed the 512 bytes of `buf`.
  auto names = [](host_wnet_enum_t e, uint32_t buffer_size, uint32_t *last) {
    std::string out;
    // Aligned because the records are read in place. Their texts lie in the same buffer, so they
    // are copied out before the next call overwrites it.
    alignas(host_netresource_t) unsigned char buf[512];
    for (;;) {
      // The call changes both values, so they are set again each time round; this count asks for
      // as many records as fit.
      uint32_t count = 0xFFFFFFFFu, size = buffer_size;
      *last = host_wnet_enum_resource(e, &count, buf, &size);
      if (*last != 0) return out;
      const auto *r = reinterpret_cast<const host_netresource_t *>(buf);
      for (uint32_t i = 0; i < count; ++i)
        out += std::string(r[i].remote_name) + "|" + r[i].provider + "|" +
               std::to_string(r[i].usage) + "\n";
      out += "--\n";
    }
  };
  host_wnet_enum_t e = nullptr;
  uint32_t last = 0;
  // No container is given, so the providers themselves are listed.
  ASSERT_WIN32(host_wnet_open_enum(HOST_RESOURCE_GLOBALNET, HOST_RESOURCETYPE_DISK, 0, nullptr, &e),
               0);
  EXPECT_EQ(names(e, 512, &last),
            "Microsoft Windows Network|Microsoft Windows Network|2\n"
            "NFS Network|NFS Network|2\n--\n");
  EXPECT_WIN32(last, NT_ERROR_NO_MORE_ITEMS);
  host_wnet_close_enum(e);

  host_netresource_t container{};
  // The host was set as "Far" without backslashes; it is found in either case and with the leading
  // pair.
  container.remote_name = const_cast<char *>("\\\\FAR");
  container.provider = const_cast<char *>("Microsoft Windows Network");
  ASSERT_WIN32(host_wnet_open_enum(HOST_RESOURCE_GLOBALNET, HOST_RESOURCETYPE_DISK, 0, &container,
                                   &e),
               0);
  // Room for one record and its texts only: one per call.
  const uint32_t one = uint32_t(sizeof(host_netresource_t) + 40);
  EXPECT_EQ(names(e, one, &last),
            "\\\\far\\pub|Microsoft Windows Network|1\n--\n"
            "\\\\far\\docs|Microsoft Windows Network|1\n--\n");
  EXPECT_WIN32(last, NT_ERROR_NO_MORE_ITEMS);
  host_wnet_close_enum(e);

  // Too small for the next record: the size it needs, nothing given.
  ASSERT_WIN32(host_wnet_open_enum(0, 0, 0, &container, &e), 0);
  unsigned char small[8];
  uint32_t count = 1, size = sizeof small;
  EXPECT_WIN32(host_wnet_enum_resource(e, &count, small, &size), NT_ERROR_MORE_DATA);
  EXPECT_GT(size, sizeof(host_netresource_t));
  host_wnet_close_enum(e);

  // "far" has no entry under this provider, while "down" and "odd" carry a code after "!" that the
  // open call hands back. For "odd", the number and text after the code are the provider's own
  // error, read below.
  struct Case {
    const char *provider, *host;
    uint32_t code;
  } failing[] = {
      {"NFS Network", "far", NT_ERROR_BAD_NETPATH},
      {"NFS Network", "down", NT_ERROR_BAD_NETPATH},
      {"NFS Network", "odd", HOST_ERROR_EXTENDED_ERROR},
      {"No Such Network", "far", HOST_ERROR_BAD_PROVIDER},
  };
  for (const Case &c : failing) {
    SCOPED_TRACE(c.host);
    container.provider = const_cast<char *>(c.provider);
    container.remote_name = const_cast<char *>(c.host);
    // A marker that is not null, so the check below proves that a failed open clears the caller's
    // handle.
    e = reinterpret_cast<host_wnet_enum_t>(1);
    EXPECT_WIN32(host_wnet_open_enum(0, 0, 0, &container, &e), c.code);
    EXPECT_EQ(e, nullptr);
  }
  uint32_t own = 0;
  char text[8], provider[64];
  // The failure for the unknown provider came after "odd" and has not replaced what "odd" left
  // behind.
  host_wnet_get_last_error(&own, text, sizeof text, provider, sizeof provider);
  EXPECT_EQ(own, 77u);
  EXPECT_STREQ(text, "server ");  // cut to its buffer
  EXPECT_STREQ(provider, "NFS Network");
}

TEST_F(HostWnetConnTest, DrivesAreConnectedAndDisconnectedThroughTheTable) {
  host().set_setting("netfail.Y", "1202");
  host().set_setting("netuse.N", "\\\\far\\pub");
  // Fills in the type and the two names, leaves the other fields zero and returns the code. The
  // casts are there because the fields are not const, though the names are literals.
  auto add = [](const char *local, const char *remote) {
    host_netresource_t res{};
    res.type = HOST_RESOURCETYPE_DISK;
    res.local_name = const_cast<char *>(local);
    res.remote_name = const_cast<char *>(remote);
    return host_wnet_add_connection2(&res, nullptr, nullptr, 0);
  };
  uint32_t code = 0;
  // The netfail entry set above decides the result: the share is well formed and Y: is free, yet
  // its code 1202 comes back.
  EXPECT_WIN32(add("Y:", "\\\\far\\exp\\dir"), NT_ERROR_DEVICE_ALREADY_REMEMBERED);
  EXPECT_WIN32(add("N:", "\\\\far\\exp"), HOST_ERROR_ALREADY_ASSIGNED);
  // Z: has no entry in the table but counts as taken, since it stays the Linux root.
  EXPECT_WIN32(add("Z:", "\\\\far\\exp"), HOST_ERROR_ALREADY_ASSIGNED);
  EXPECT_WIN32(add("X", "\\\\far\\exp"), HOST_ERROR_BAD_DEVICE);
  EXPECT_WIN32(add("X:", "\\\\far"), NT_ERROR_BAD_NET_NAME);
  // The refused attempts have left no entry behind for X:.
  EXPECT_EQ(connection("X:", &code), "");
  // Connected by its lower-case letter and found by the upper-case one. The deeper path is kept in
  // full.
  ASSERT_WIN32(add("x:", "\\\\far\\exp\\dir"), 0);
  EXPECT_EQ(connection("X:", &code), "\\\\far\\exp\\dir");
  EXPECT_NE(host_logical_drives() & (1u << ('X' - 'A')), 0u);
  char target[256];
  EXPECT_GT(host_query_dos_device("X:", target, sizeof target), 0u);
  // The export's directory stands ready for its files.
  std::string host_path;
  ASSERT_WIN32(host_to_linux_path(u"X:\\f", &host_path), 0);
  EXPECT_EQ(host_path, host().path() + "/net/far/exp/dir/f");
  // Nothing has been written to the drive yet, so connecting it or resolving a path on it has made
  // the directory.
  EXPECT_TRUE(std::filesystem::is_directory(host().path() + "/net/far/exp/dir"));

  EXPECT_WIN32(host_wnet_cancel_connection2("X:", 0, 1), 0);
  EXPECT_EQ(connection("X:", &code), "");
  EXPECT_WIN32(code, HOST_ERROR_NOT_CONNECTED);
  // Cancelling takes the drive out of each view checked above: the connection, the drive bits and
  // the device name.
  EXPECT_EQ(host_logical_drives() & (1u << ('X' - 'A')), 0u);
  EXPECT_EQ(host_query_dos_device("X:", target, sizeof target), 0u);
  // A second cancel finds nothing to remove and says so, while a name without its colon is refused
  // as a bad device.
  EXPECT_WIN32(host_wnet_cancel_connection2("X:", 0, 1), HOST_ERROR_NOT_CONNECTED);
  EXPECT_WIN32(host_wnet_cancel_connection2("X", 0, 1), HOST_ERROR_BAD_DEVICE);
  // A letter cancelled can be connected again.
  ASSERT_WIN32(add("X:", "far:/exp"), 0);
  EXPECT_EQ(connection("X:", &code), "far:/exp");
}

}  // namespace
