// The drive prefix map against the host's network providers: a Windows-network server with
// shares and an NFS server whose exports come from the stand-in MOUNT server.  Each case runs
// its calls in a child process, since the map's set-up is made once per process.
#include "ks/ntpfxmap.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/host_wnet.h"
#include "host_fixture.h"
#include "ks/fileutl_name.h"
#include "nt/ntregy.h"
#include "nt/ntshmem.h"
#include "testbed/mountd.h"
#include "testbed/portmap.h"

namespace {
namespace ntpfxmap_test {

constexpr uid_t kOtherUser = 65534;
constexpr nt_guid_t kMapGuid = {0x8880B660, 0x0214, 0x11D2,
                                {0x95, 0x91, 0x00, 0x60, 0x08, 0x33, 0x17, 0xA6}};

// The map's bytes in the global area (opened on first use in this process).
unsigned char *map_bytes() {
  shmem_area_t *area = nullptr;
  shmem_subarea_t *sub = nullptr;
  if (!shmem_create_area(nullptr, 1, &area) ||
      !shmem_create_subarea(area, NTPFXMAP_SIZE, &kMapGuid, &sub))
    return nullptr;
  auto *p = static_cast<unsigned char *>(shmem_get_subarea_addr(sub));
  shmem_free_subarea(sub);
  return p;
}

uint32_t word(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The entries as "count flags drive prefix" lines.
std::string dump() {
  const unsigned char *m = map_bytes();
  if (!m) return "no map";
  std::string out;
  for (uint32_t o = 0; o + 4 <= NTPFXMAP_SIZE;) {
    uint32_t len = word(m + o);
    if (len < 17 || len > NTPFXMAP_SIZE - o) break;
    char line[1200];
    std::snprintf(line, sizeof line, "%u %02x %s %s\n", word(m + o + 4), m[o + 8],
                  m[o + 9] ? reinterpret_cast<const char *>(m + o + 9) : "-",
                  reinterpret_cast<const char *>(m + o + 12));
    out += line;
    o += len;
  }
  return out;
}

// A call's result, then the entries after it (the argument is evaluated first).
std::string then_dump(int status) { return std::to_string(status) + "\n" + dump(); }

// Writes an entry at `offset` as another process would have left it.
void put_entry(unsigned char *m, uint32_t offset, const std::string &prefix, const char *drive,
               unsigned char flags, uint32_t count = 1) {
  uint32_t len = uint32_t(prefix.size()) + 16;
  std::memcpy(m + offset, &len, 4);
  std::memcpy(m + offset + 4, &count, 4);
  m[offset + 8] = flags;
  std::memset(m + offset + 9, 0, 3);
  if (drive) std::memcpy(m + offset + 9, drive, 2);
  std::memcpy(m + offset + 12, prefix.c_str(), prefix.size() + 1);
}

std::string converted(const char *path) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s", path);
  if (ntpfxmap_convert(buf, sizeof buf) != 0) return "-1";
  return buf;
}

std::string connection(const char *drive) {
  char remote[256];
  uint32_t size = sizeof remote;
  return host_wnet_get_connection(drive, remote, &size) == 0 ? remote : "none";
}

// A call's result, then the drive's connection after it.
std::string then_connection(int status, const char *drive) {
  return std::to_string(status) + " " + connection(drive);
}

// The stand-in portmapper and MOUNT server run in a process of their own, made before this one
// starts any thread: each case forks its children, and a child forked while a server thread
// holds an allocator lock would wait for it for ever.
class NtpfxmapTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // The host-data directory holds the shared-memory areas' backing files.
    host().write_file("drive_c/qlhost/var/cache/.keep", "");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
    std::string address = start_servers();
    if (address.empty()) GTEST_SKIP() << "the stand-in servers cannot start here";
    host().write_file("etc/hosts", address + " nfssrv\n");
    // The providers in their order: the system's own (never asked), the Windows network, NFS.
    host().set_setting("netprovider.Quillon Dynamic Views", "0x7FF0");
    host().set_setting("netprovider.Microsoft Windows Network", "0x2");
    host().set_setting("netprovider.NFS Network", "0x16");
    host().set_setting("nethost.Microsoft Windows Network/winsrv",
                       "\\\\winsrv\\Pub;\\\\winsrv\\docs");
    host().set_setting("nethost.Quillon Dynamic Views/nfssrv", "\\\\nfssrv\\exp");
    host().set_setting("nethost.NFS Network/nfssrv", "\\\\nfssrv\\exp");
  }

  void TearDown() override {
    if (servers_ > 0) {
      kill(servers_, SIGKILL);
      waitpid(servers_, nullptr, 0);
    }
    qltest::HostTest::TearDown();
  }

  // Starts the servers' process; the portmapper's address, "" when they cannot start.
  std::string start_servers() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    servers_ = fork();
    if (servers_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      testbed::Portmapper portmapper;
      testbed::Mountd mountd;
      mountd.set_exports({{"/exp", {}}, {"/exp/sub", {"eng"}}, {"/other", {}}});
      std::string address;
      if (portmapper.start() && mountd.serve(portmapper)) address = portmapper.address_text();
      if (write(fds[1], address.data(), address.size()) < 0) _exit(1);
      close(fds[1]);
      for (;;) pause();
    }
    close(fds[1]);
    char buf[64];
    ssize_t n = servers_ > 0 ? read(fds[0], buf, sizeof buf) : -1;
    close(fds[0]);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }

  static void enable(uint32_t value = 0) {
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_DISABLE_AUTOMOUNTING, &value, nullptr), 0);
  }

  // Runs body in a child: its text ("" for success) with what the child printed on error.
  static qltest::ChildResult child(const std::function<std::string()> &body) {
    return qltest::run_child([&] {
      std::string text = body();
      std::fputs(text.c_str(), stdout);
      return 0;
    });
  }

  pid_t servers_ = -1;
};

TEST_F(NtpfxmapTest, ADisabledMapDoesNothing) {
  struct Case {
    const char *name;
    bool set;
    uint32_t value;
  } cases[] = {{"missing", false, 0}, {"one", true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) enable(c.value);
    qltest::ChildResult r = child([] {
      uint32_t mounted = 7, other = 7;
      std::string out;
      out += std::to_string(ntpfxmap_register("\\\\nfssrv\\exp\\a")) + " ";
      out += converted("\\\\nfssrv\\exp\\a") + " ";
      out += converted("c:\\not\\unc") + " ";
      out += std::to_string(ntpfxmap_unregister("\\\\nfssrv\\exp\\a")) + " ";
      out += std::to_string(ntpfxmap_flush()) + " ";
      out += std::to_string(ntpfxmap_get_drive_maps(&mounted, &other)) + " ";
      out += std::to_string(mounted) + std::to_string(other) + " ";
      out += std::to_string(ntpfxmap_validate_all()) + " " + connection("Y:");
      return out;
    });
    EXPECT_EQ(r.out, "0 \\\\nfssrv\\exp\\a c:\\not\\unc 0 0 0 00 0 none");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(NtpfxmapTest, RegisteringTwiceCountsAndTheLastUnregisterDisconnects) {
  enable();
  qltest::ChildResult r = child([] {
    std::string out;
    out += std::to_string(ntpfxmap_register("\\\\nfssrv\\exp\\a")) + "\n";
    out += then_dump(ntpfxmap_register("//nfssrv/exp/b"));
    uint32_t mounted = 0, other = 0;
    ntpfxmap_get_drive_maps(&mounted, &other);
    out += std::to_string(mounted == 1u << ('Y' - 'A')) + std::to_string(other) + "\n";
    out += then_connection(ntpfxmap_unregister("\\\\nfssrv\\exp\\x"), "Y:") + "\n";
    out += dump();
    out += then_connection(ntpfxmap_unregister("Y:"), "Y:") + "\n";
    out += dump() + "end\n";
    return out;
  });
  EXPECT_EQ(r.out,
            "0\n0\n2 00 Y: \\\\nfssrv\\exp\\\n10\n"
            "0 \\\\nfssrv\\exp\n1 00 Y: \\\\nfssrv\\exp\\\n"
            "0 none\nend\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(NtpfxmapTest, AWindowsShareNeedsNoDrive) {
  enable();
  qltest::ChildResult r = child([] {
    std::string out = then_dump(ntpfxmap_register("\\\\WinSrv\\PUB\\dir"));
    out += converted("\\\\winsrv\\pub\\dir\\f") + "\n";
    // "docs" is not a leading part of "documents": no share of the Windows network takes it,
    // and the NFS server does not know the host.
    out += then_dump(ntpfxmap_register("\\\\winsrv\\documents"));
    return out;
  });
  EXPECT_EQ(r.out,
            "0\n1 03 - \\\\winsrv\\pub\\\n\\\\winsrv\\pub\\dir\\f\n"
            "-1\n1 03 - \\\\winsrv\\pub\\\n");
}

TEST_F(NtpfxmapTest, ConversionTakesTheLongestPrefix) {
  enable();
  qltest::ChildResult r = child([] {
    std::string out;
    out += std::to_string(ntpfxmap_register("\\\\nfssrv\\exp\\a")) + " ";
    out += then_dump(ntpfxmap_register("\\\\nfssrv\\exp\\sub\\deep"));
    const char *paths[] = {
        "\\\\nfssrv\\exp\\a\\b", "\\\\nfssrv\\exp",     "\\\\nfssrv\\exp\\",
        "\\\\nfssrv\\exp\\sub\\f", "//nfssrv/exp/sub", "\\\\nfssrv\\expand\\x",
        "\\\\NFSSRV\\exp\\a",      "\\\\nfssrv\\other\\x",
    };
    for (const char *p : paths) out += converted(p) + "\n";
    char small[6] = "%";
    out += std::to_string(ntpfxmap_convert(small, sizeof small)) + " ";
    out += converted("c:\\x") + "\n";
    char local[64] = "\\\\nfssrv\\exp\\sub\\g";
    out += std::to_string(fileutl_pick_path("nfssrv", "C:\\local", local, sizeof local)) + " ";
    out += local + std::string("\n");
    // The size given, not the buffer's, bounds the result (Y:\a\b and its terminator).
    for (size_t size : {size_t(7), size_t(6)}) {
      char buf[32] = "\\\\nfssrv\\exp\\a\\b";
      out += std::to_string(ntpfxmap_convert(buf, size)) + " " + buf + "\n";
    }
    return out;
  });
  EXPECT_EQ(r.out,
            "0 0\n1 00 Y: \\\\nfssrv\\exp\\\n1 00 X: \\\\nfssrv\\exp\\sub\\\n"
            "Y:\\a\\b\nY:\\\nY:\\\nX:\\f\nX:\\\n\\\\nfssrv\\expand\\x\n"
            "\\\\NFSSRV\\exp\\a\n\\\\nfssrv\\other\\x\n"
            "0 -1\n0 X:\\g\n0 Y:\\a\\b\n-1 \\\\nfssrv\\exp\\a\\b\n");
  EXPECT_NE(r.err.find("Invalid UNC name - c:\\x\n"), std::string::npos) << r.err;
}

TEST_F(NtpfxmapTest, NamesWithPercentAreIgnoredOrExpanded) {
  enable();
  set_env("PFX_DIR", "\\\\nfssrv\\exp");
  qltest::ChildResult r = child([] {
    std::string out = std::to_string(ntpfxmap_register("%PFX_DIR%")) + " ";
    out += std::to_string(ntpfxmap_unregister("%PFX_DIR%")) + " ";
    out += dump() + "|";
    out += converted("%PFX_DIR%\\a") + "|" + converted("%NO_SUCH_VAR%\\a") + "|";
    // "\\nfssrv\exp" needs 13 bytes with its terminator.
    char fits[16] = "%PFX_DIR%", short_one[16] = "%PFX_DIR%";
    out += std::to_string(ntpfxmap_convert(fits, 13)) +
           std::to_string(ntpfxmap_convert(short_one, 12));
    return out + "|" + fits + "|" + short_one;
  });
  EXPECT_EQ(r.out, "0 0 |\\\\nfssrv\\exp\\a|%NO_SUCH_VAR%\\a|0-1|\\\\nfssrv\\exp|%PFX_DIR%");
}

TEST_F(NtpfxmapTest, ADriveConnectedByHandIsKeptAndOneDisconnectedByHandIsDropped) {
  enable();
  host().set_setting("netuse.N", "nfssrv:/exp/sub");
  set_env("TRACE_VERBOSITY", "3");
  set_env("TRACE_SUBSYS", "ks/ntpfxmap");
  qltest::ChildResult r = child([] {
    std::string out;
    out += std::to_string(ntpfxmap_register("\\\\nfssrv\\exp\\sub\\x")) + " ";
    out += then_dump(ntpfxmap_register("\\\\nfssrv\\other\\y"));
    uint32_t mounted = 0, other = 0;
    ntpfxmap_get_drive_maps(&mounted, &other);
    out += std::to_string(mounted == 1u << ('Y' - 'A')) +
           std::to_string(other == 1u << ('N' - 'A')) + "\n";
    // The found drive stays when its entry goes.
    ntpfxmap_unregister("N:");
    out += connection("N:") + "\n";
    // Disconnected by hand: the entry fails validation and the next registration drops it.
    host_wnet_cancel_connection2("Y:", 0, 1);
    out += then_dump(ntpfxmap_validate_all());
    out += then_dump(ntpfxmap_register("\\\\winsrv\\docs"));
    return out;
  });
  EXPECT_EQ(r.out,
            "0 0\n1 02 N: \\\\nfssrv\\exp\\sub\\\n1 00 Y: \\\\nfssrv\\other\\\n11\n"
            "nfssrv:/exp/sub\n1\n1 80 Y: \\\\nfssrv\\other\\\n0\n1 03 - \\\\winsrv\\docs\\\n");
  EXPECT_NE(r.err.find("QueryDosDevice(Y:) failed - 2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("invalid entry found [Y:] [\\\\nfssrv\\other\\]\n"), std::string::npos)
      << r.err;

  // Connected by hand to another share: the names differ.
  r = child([] {
    ntpfxmap_flush();
    std::string out = then_dump(ntpfxmap_register("\\\\nfssrv\\exp"));
    host_wnet_cancel_connection2("Y:", 0, 1);
    host_netresource_t res{};
    res.local_name = const_cast<char *>("Y:");
    res.remote_name = const_cast<char *>("\\\\nfssrv\\other");
    host_wnet_add_connection2(&res, nullptr, nullptr, 0);
    return out + std::to_string(ntpfxmap_validate_all());
  });
  EXPECT_EQ(r.out, "0\n1 00 Y: \\\\nfssrv\\exp\\\n1");
  EXPECT_NE(r.err.find("\\\\nfssrv\\other\\ != \\\\nfssrv\\exp\\\n"), std::string::npos) << r.err;
}

TEST_F(NtpfxmapTest, MountingSkipsRememberedLettersAndReportsOtherFailures) {
  enable();
  host().set_setting("netfail.Y", "1202");
  host().set_setting("netfail.X", "5");
  qltest::ChildResult r = child([] {
    std::string out = then_dump(ntpfxmap_register("\\\\nfssrv\\exp"));
    return out;
  });
  EXPECT_EQ(r.out, "0\n1 00 W: \\\\nfssrv\\exp\\\n");
  EXPECT_NE(r.err.find("Could not connect [X:] to [\\\\nfssrv\\exp] - error 5\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("[Y:]"), std::string::npos) << r.err;

  for (char c = 'A'; c < 'Z'; ++c)
    if (c != 'C') host().set_setting(std::string("drive.") + c, host().path());
  r = child([] { return then_dump(ntpfxmap_register("\\\\nfssrv\\other")); });
  EXPECT_EQ(r.out, "-1\n1 00 W: \\\\nfssrv\\exp\\\n");
  EXPECT_NE(r.err.find("All drive letters already in use\n"), std::string::npos) << r.err;
}

TEST_F(NtpfxmapTest, AFullMapRefusesANewEntry) {
  enable();
  // Valid entries without drives fill the map up to `room` bytes before the end word.
  auto fill = [](uint32_t room) {
    unsigned char *m = map_bytes();
    uint32_t o = 0;
    int i = 0;
    const uint32_t want = NTPFXMAP_SIZE - 4 - room;
    while (o < want) {
      uint32_t len = want - o > 1000 ? 600 : want - o;
      put_entry(m, o, "\\\\winsrv\\" + std::string(len - 16 - 10, char('a' + i++ % 26)) + "\\",
                nullptr, 0x03);
      o += len;
    }
  };
  // "\\nfssrv\exp\" makes an entry of 29 bytes.
  struct Case {
    uint32_t room;
    const char *result;
  } cases[] = {{29, "0"}, {28, "-1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.room);
    qltest::ChildResult r = child([&] {
      ntpfxmap_flush();
      fill(c.room);
      std::string out = std::to_string(ntpfxmap_register("\\\\nfssrv\\exp"));
      std::string entries = dump();
      return out + (entries.find("nfssrv") != std::string::npos ? " added" : "");
    });
    EXPECT_EQ(r.out, std::string(c.result) + (c.room == 29 ? " added" : ""));
    EXPECT_EQ(r.err.find("No more room in prefix map\n") != std::string::npos, c.room == 28)
        << r.err;
  }
}

TEST_F(NtpfxmapTest, DamagedLengthsEndTheWalk) {
  enable();
  struct Case {
    const char *name;
    uint32_t bad_length;
  } cases[] = {{"short", 5}, {"past the end", NTPFXMAP_SIZE}, {"huge", 0xFFFFFFF0u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qltest::ChildResult r = child([&] {
      ntpfxmap_flush();
      host_wnet_cancel_connection2("Y:", 0, 1);  // left by the case before
      unsigned char *m = map_bytes();
      put_entry(m, 0, "\\\\winsrv\\pub\\", nullptr, 0x03);
      uint32_t second = 29;
      std::memcpy(m + second, &c.bad_length, 4);
      put_entry(m, second + 40, "\\\\nfssrv\\exp\\", "Q:", 0x02);
      // A prefix without its terminator inside the entry is no entry either.
      std::string out = converted("\\\\nfssrv\\exp\\a") + " ";
      out += std::to_string(ntpfxmap_register("\\\\winsrv\\pub")) + " ";
      out += then_dump(ntpfxmap_register("\\\\nfssrv\\exp"));
      return out;
    });
    EXPECT_EQ(r.out,
              "\\\\nfssrv\\exp\\a 0 0\n2 03 - \\\\winsrv\\pub\\\n1 00 Y: \\\\nfssrv\\exp\\\n");
  }
  qltest::ChildResult r = child([] {
    ntpfxmap_flush();
    unsigned char *m = map_bytes();
    put_entry(m, 0, "\\\\winsrv\\pub\\", nullptr, 0x03);
    uint32_t len = 20;  // claims a 4-byte prefix, but its bytes run on without a terminator
    std::memcpy(m, &len, 4);
    std::memset(m + 12, 'x', 30);
    return converted("\\\\winsrv\\pub\\a") + " " + std::to_string(ntpfxmap_validate_all());
  });
  EXPECT_EQ(r.out, "\\\\winsrv\\pub\\a 0");
}

TEST_F(NtpfxmapTest, LocalAndInvalidNames) {
  enable();
  qltest::ChildResult r = child([] {
    char me[256];
    gethostname(me, sizeof me);
    std::string local = "\\\\" + std::string(me) + "\\share\\x";
    std::string out = std::to_string(ntpfxmap_register(local.c_str())) + " ";
    out += converted(local.c_str()) + " ";
    out += std::to_string(ntpfxmap_register("\\/mixed\\x")) + " ";
    out += std::to_string(ntpfxmap_register("\\\\nohost\\x")) + " ";
    return out + std::to_string(ntpfxmap_unregister("\\\\nfssrv\\none"));
  });
  EXPECT_EQ(r.out, "0 " + std::string("\\\\") + [] {
    char me[256];
    gethostname(me, sizeof me);
    return std::string(me);
  }() + "\\share\\x -1 -1 0");
  EXPECT_NE(r.err.find("Invalid UNC name - \\/mixed\\x\n"), std::string::npos) << r.err;
}

TEST_F(NtpfxmapTest, AnotherUsersProcessOnlyReadsTheMap) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  enable();
  // The area lives while a process keeps it: this one does, as the host's services would.
  shmem_area_t *area = nullptr;
  ASSERT_EQ(shmem_create_area(nullptr, 1, &area), 1);
  qltest::ChildResult r =
      child([] { return std::to_string(ntpfxmap_register("\\\\nfssrv\\exp")); });
  ASSERT_EQ(r.out, "0") << r.err;
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);
  r = child([&] {
    shmem_free_area(area);  // the parent's record: this process sets its own up
    if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      return std::string("no user");
    uint32_t mounted = 0, other = 0;
    std::string out = std::to_string(ntpfxmap_register("\\\\nfssrv\\exp\\sub")) + " ";
    out += std::to_string(ntpfxmap_unregister("Y:")) + " ";
    out += std::to_string(ntpfxmap_flush()) + " ";
    out += std::to_string(ntpfxmap_get_drive_maps(&mounted, &other)) + " ";
    out += converted("\\\\nfssrv\\exp\\a");
    return out;
  });
  EXPECT_EQ(r.out, "-1 -1 -1 -1 Y:\\a") << r.err;
  r = child([] { return dump(); });
  EXPECT_EQ(r.out, "1 00 Y: \\\\nfssrv\\exp\\\n");
  shmem_free_area(area);
}

TEST_F(NtpfxmapTest, ProviderNameAndTraces) {
  enable();
  // The Windows network under another name: the table's name no longer is the Windows
  // network, so its shares come from the MOUNT server, which does not know the host.
  ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE,
                                "SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation\\"
                                "networkprovider",
                                "Name", "NFS Network", 12, NT_REG_SZ, nullptr),
            0);
  host().set_setting("nethost.Microsoft Windows Network/nfssrv", "!1208 77 server gone");
  set_env("TRACE_VERBOSITY", "4");
  set_env("TRACE_SUBSYS", "ks/ntpfxmap");
  qltest::ChildResult r = child([] {
    return then_dump(ntpfxmap_register("\\\\nfssrv\\exp\\a"));
  });
  // NFS Network is now the Windows network: its share list decides, without a drive.
  EXPECT_EQ(r.out, "0\n1 03 - \\\\nfssrv\\exp\\\n");
  for (const char *text : {"Initializing the prefix map\n", "init: returning success\n",
                           "registering [\\\\nfssrv\\exp\\a]\n",
                           "NP [Microsoft Windows Network], error 77:[server gone]\n",
                           "querying NP [NFS Network]\n", "Found share [\\\\nfssrv\\exp]\n",
                           "Found match [\\\\nfssrv\\exp]\n", "register returning with [0]\n"})
    EXPECT_NE(r.err.find(text), std::string::npos) << text << r.err;
  EXPECT_EQ(r.err.find("Quillon Dynamic Views"), std::string::npos) << r.err;
}

TEST(Ntpfxmap, MessageTable) {
  const imsg_msg_table_t *t = _ntpfxmap_ks_msg_table_adr();
  EXPECT_STREQ(t->library, "ks_lib");
  EXPECT_STREQ(t->subsystem, "ks/ntpfxmap");
  EXPECT_EQ(t->set, 20);
  ASSERT_EQ(t->count, 15);
  EXPECT_STREQ(t->texts[8], "No more room in prefix map\n");
  EXPECT_STREQ(t->texts[10], "Could not unmount drive %s - error - %d\n");
  EXPECT_STREQ(t->texts[14], "Error setting security ACL: %d\n");
}

}  // namespace ntpfxmap_test
}  // namespace
