/*
 * Checks how kernel device paths, object-manager names, network card addresses and parent process
 * ids are found, each against a temporary host root. A test first describes its drives, links and
 * cards through settings, objects.conf or the registry, then calls the library and compares the
 * answer. The helpers ob_name and user_path fold a failure into the text "error N", so one table
 * can hold good answers and error codes side by side. Where a refused or failed lookup is traced,
 * the test also reads the host's debug log.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "host/host.h"
#include "host/host_obns.h"
#include "host/host_reg.h"
#include "host_fixture.h"
#include "nt/ntunpub.h"
#include "win32_expect.h"

namespace {

class NtUnpubTest : public qltest::HostTest {
 protected:
  void objects(const std::string &text) { host().write_file("objects.conf", text); }
  std::string debug_log() { return qltest::read_file(host().path() + "/debug.log"); }
};

// The object-manager name of `path`, or "error <code>".
std::string ob_name(const char *path, int expand) {
  // Larger than the 2048 bytes a name may take, so an overflow reported through this helper comes
  // from the library's own limit and not from this buffer.
  char out[2100];
  std::memset(out, '#', sizeof out);
  // Cleared so that the code in "error N" belongs to this call.
  host_set_last_error(0);
  if (ntx_cvt_to_ob_pname(path, expand, out, sizeof out) != 0)
    return "error " + std::to_string(host_get_last_error());
  return out;
}

// The user path of a kernel path, or "error <code>".
std::string user_path(const char *kernel) {
  // A non-null start value: the check below then proves that a failing call sets the pointer to
  // null itself.
  char *path = reinterpret_cast<char *>(1);
  uint32_t rc = nt_kernel_to_dosdevice_user_path(kernel, &path);
  if (rc != 0) {
    EXPECT_EQ(path, nullptr);
    return "error " + std::to_string(rc);
  }
  std::string result = path;
  // The caller owns the returned path and releases it with free.
  std::free(path);
  return result;
}

TEST_F(NtUnpubTest, KernelPathsToUserPaths) {
  // B: first makes C: the second volume.
  host().set_setting("drive.B", host().path());
  // With B: as volume 1, a plain prefix match would turn \Device\HarddiskVolume12\dir into
  // "B:2\dir"; the link for M: gives the longer device a right answer to be told apart from that.
  objects("link \\??\\M: \\Device\\HarddiskVolume12\n"
          "link \\??\\Spool \\Device\\Spooler\n");
  struct Case {
    const char *kernel;
    const char *user;
  };
  const Case cases[] = {
      {"\\Device\\HarddiskVolume2\\dir", "C:\\dir"},
      {"\\device\\harddiskvolume2\\dir\\f.txt", "C:\\dir\\f.txt"},
      {"\\Device\\HarddiskVolume2", "C:"},
      {"\\Device\\HarddiskVolume1\\x", "B:\\x"},
      {"\\DosDevices\\C:\\x", "C:\\x"},
      {"\\dosdevices\\z:\\tmp", "z:\\tmp"},
      {"\\Device\\Mup\\server\\share\\a\\b", "\\\\server\\share\\a\\b"},
      // A device's name is no prefix of a longer device's.
      {"\\Device\\HarddiskVolume12\\dir", "M:\\dir"},
      {"\\Device\\HarddiskVolume2x\\dir", "error 3"},
      {"\\Device\\MupX\\server", "error 3"},
      // Names other than drives and UNC give no path.
      {"\\Device\\Spooler\\job", "error 3"},
      {"\\Device\\HarddiskVolume9\\x", "error 3"},
      {"\\DosDevices\\Q:\\x", "error 3"},
      {"C:\\dir", "error 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kernel);
    EXPECT_EQ(user_path(c.kernel), c.user);
  }
}

// The list of device names outgrows its first buffer; the last name still counts.
TEST_F(NtUnpubTest, KernelPathsWithALongListOfDeviceNames) {
  std::string text;
  // Counting from 10000 keeps all names at nine characters, so 1500 of them with their terminators
  // take 15000 bytes.
  for (int i = 0; i < 1500; ++i) text += "link \\??\\Name" + std::to_string(10000 + i) + " \\x\n";
  objects(text);
  char list[32768];
  // Guards the premise of the test: were the list short, the check below would pass without any
  // buffer having to grow.
  ASSERT_GT(host_query_dos_device(nullptr, list, sizeof list), 13520u);
  // Z: is the last name and the second volume.
  EXPECT_EQ(user_path("\\Device\\HarddiskVolume2\\tmp"), "Z:\\tmp");
}

TEST_F(NtUnpubTest, ObjectManagerNames) {
  host().set_setting("subst.D", "\\??\\C:\\work");
  host().set_setting("subst.E", "\\??\\D:\\sub");
  objects("link \\??\\R: relative\\target\n"
          "link \\??\\L: \\??\\L:\n");
  struct Case {
    const char *path;
    int expand;
    const char *name;
  };
  const Case cases[] = {
      {"C:\\dir\\f", 0, "\\??\\C:\\dir\\f"},
      {"C:\\dir\\f", 1, "\\Device\\HarddiskVolume1\\dir\\f"},
      {"c:/dir/../dir/f", 1, "\\Device\\HarddiskVolume1\\dir\\f"},
      {"C:", 1, "\\Device\\HarddiskVolume1\\"},
      {"Z:\\tmp", 1, "\\Device\\HarddiskVolume2\\tmp"},
      {"\\\\srv\\share\\x", 0, "\\??\\UNC\\srv\\share\\x"},
      {"\\\\srv\\share\\x", 1, "\\Device\\Mup\\srv\\share\\x"},
      // A substituted drive chained to another: expanded through both links.
      {"D:\\x", 0, "\\??\\D:\\x"},
      {"D:\\x", 1, "\\Device\\HarddiskVolume1\\work\\x"},
      {"E:\\y", 1, "\\Device\\HarddiskVolume1\\work\\sub\\y"},
      // A link whose target is no full name stays.
      {"R:\\x", 1, "\\??\\R:\\x"},
      {"Q:\\x", 0, "\\??\\Q:\\x"},
      {"Q:\\x", 1, "error 2"},
      // A link to itself is not followed for ever.
      {"L:\\x", 1, "error 1921"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + std::string(c.expand ? " expanded" : ""));
    EXPECT_EQ(ob_name(c.path, c.expand), c.name);
  }
  // Neither the failures above nor the link that stays as it is may leave a trace.
  EXPECT_EQ(debug_log(), "");
}

TEST_F(NtUnpubTest, WideObjectManagerNames) {
  struct Case {
    const char16_t *path;
    int expand;
    const char16_t *name;
  };
  const Case cases[] = {
      {u"C:\\dir", 0, u"\\??\\C:\\dir"},
      {u"C:\\dir", 1, u"\\Device\\HarddiskVolume1\\dir"},
      {u"\\\\?\\C:\\x", 0, u"\\??\\C:\\x"},
      {u"\\\\?\\UNC\\s\\sh", 0, u"\\??\\UNC\\s\\sh"},
      {u"\\\\?\\UNC\\s\\sh", 1, u"\\Device\\Mup\\s\\sh"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host_utf8(c.path));
    char16_t out[512];
    // The wide call takes the size in bytes, not characters, and takes it before the buffer.
    ASSERT_EQ(ntx_cvt_to_ob_pname_w(c.path, c.expand, sizeof out, out), 0);
    EXPECT_EQ(host_utf8(out), host_utf8(c.name));
  }
}

TEST_F(NtUnpubTest, AccessDeniedStopsTheExpansionWithSuccess) {
  struct Case {
    const char *objects;
    const char *path;
    const char *name;
    const char *trace;
  };
  const Case cases[] = {
      {"denied \\??\\C:\n", "C:\\dir", "\\??\\C:\\dir",
       "ntx_expand_symlinks_in_ob_pname(): Warning: NtOpenSymbolicLinkObject(\\??\\C:) returned "
       "access denied\n"},
      {"denied \\??\n", "C:\\dir", "\\??\\C:\\dir",
       "ntx_expand_symlinks_in_ob_pname(): Warning: NtOpenDirectoryObject(\\?"
       "?) returned access denied\n"},
      // After one expansion, in a directory of the target.
      {"link \\??\\K: \\Secret\\vol\ndir \\Secret\ndenied \\Secret\n", "K:\\x",
       "\\Secret\\vol\\x",
       "ntx_expand_symlinks_in_ob_pname(): Warning: NtOpenDirectoryObject(\\Secret) returned "
       "access denied\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.objects);
    objects(c.objects);
    // Each case needs an empty log, since the count below expects exactly one line.
    std::remove((host().path() + "/debug.log").c_str());
    EXPECT_EQ(ob_name(c.path, 1), c.name);
    std::string log = debug_log();
    // The process and thread ids in the prefix vary, so only its start is compared and the message
    // is searched for after the closing bracket.
    EXPECT_EQ(log.rfind("NtUtilX(pid: ", 0), 0u) << log;
    EXPECT_NE(log.find(") " + std::string(c.trace)), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

TEST_F(NtUnpubTest, OutputsThatDoNotHoldTheName) {
  // 29 characters: a buffer of 30 bytes holds the name with its terminator, one of 29 must fail.
  const std::string name = "\\Device\\HarddiskVolume1\\dir\\f";
  char out[64];
  ASSERT_EQ(ntx_cvt_to_ob_pname("C:\\dir\\f", 1, out, name.size() + 1), 0);
  EXPECT_EQ(out, name);
  host_set_last_error(0);
  EXPECT_EQ(ntx_cvt_to_ob_pname("C:\\dir\\f", 1, out, name.size()), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);

  char16_t wide[64];
  const size_t bytes = (name.size() + 1) * sizeof(char16_t);
  ASSERT_EQ(ntx_cvt_to_ob_pname_w(u"C:\\dir\\f", 1, bytes, wide), 0);
  EXPECT_EQ(host_utf8(wide), name);
  host_set_last_error(0);
  // 59 bytes hold only 29 whole characters, which leaves no room for the terminator.
  EXPECT_EQ(ntx_cvt_to_ob_pname_w(u"C:\\dir\\f", 1, bytes - 1, wide), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);

  // An expansion past the name's 2048 bytes, and a name that is longer to begin with.
  objects("link \\??\\W: \\Device\\" + std::string(1010, 'w') + "\n");
  // The target's 1018 characters and the 11 of "\0123456789" make 1029; with the terminator, at
  // two bytes each, that is 2060 bytes.
  EXPECT_EQ(ob_name("W:\\0123456789", 1), "error 111");
  EXPECT_EQ(ob_name(("C:\\" + std::string(1020, 'n')).c_str(), 0), "error 111");
}

TEST_F(NtUnpubTest, RunningOutOfMemoryNeverGivesAnotherName) {
  host().set_setting("subst.D", "\\??\\C:\\work");
  char out[256];
  qltest::fail_each_allocation(
      [&] { return ntx_cvt_to_ob_pname("D:\\x", 1, out, sizeof out); },
      [&](int rc) {
        if (rc == 0) {
          EXPECT_STREQ(out, "\\Device\\HarddiskVolume1\\work\\x");
          return;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
      });
  qltest::fail_each_allocation(
      [&] {
        // The path is checked and freed in here because only the return code reaches the second
        // function.
        char *path = nullptr;
        uint32_t rc = nt_kernel_to_dosdevice_user_path("\\Device\\HarddiskVolume2\\x", &path);
        if (rc == 0) {
          EXPECT_STREQ(path, "Z:\\x");
          std::free(path);
        } else {
          EXPECT_EQ(path, nullptr);
        }
        return rc;
      },
      // A run that did without the memory (sorting does) has its answer checked above.
      [&](uint32_t rc) {
        if (rc != 0) {
          // This call returns its error, and as NT_ERROR_OUTOFMEMORY; the name conversion above
          // returns -1 and leaves NT_ERROR_NOT_ENOUGH_MEMORY as the last error.
          EXPECT_WIN32(rc, NT_ERROR_OUTOFMEMORY);
        }
      });
}

// --- Hardware addresses ---

class NtMacTest : public NtUnpubTest {
 protected:
  static constexpr const char *kCards =
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";

  // NetworkCards\<card> with "ServiceName" = service (nullptr: without the value), stored with
  // or without its terminator.
  void card(const char *card, const char *service, bool terminated = true) {
    HKEY key = nullptr;
    std::string path = std::string(kCards) + "\\" + card;
    ASSERT_WIN32(host_reg_create_key(NT_HKEY_LOCAL_MACHINE, path.c_str(), NT_KEY_ALL_ACCESS, &key,
                                     nullptr),
                 0);
    if (service) {
      // Without the terminator "Tr0" is stored as 3 bytes instead of 4, so a reader cannot count
      // on finding a null at the end of the value.
      ASSERT_WIN32(host_reg_set_value(key, "ServiceName", NT_REG_SZ, service,
                                      uint32_t(std::strlen(service) + (terminated ? 1 : 0))),
                   0);
    }
    host_reg_close_key(key);
  }
};

// Of the eight cards only 1, 3 and 8 count. The others have an address ending in three zero bytes,
// a leading 2 in the setting, eight address bytes, no adapter, or no ServiceName.
TEST_F(NtMacTest, OnlyTheValidAddressesOfTheListedAdapters) {
  host().set_setting("adapter.Eth9", "0 02:00:4c:4f:4f:50");
  host().set_setting("adapter.Tr0", "1 10:00:5a:01:02:03");
  host().set_setting("adapter.Zeros", "0 00:11:22:00:00:00");
  host().set_setting("adapter.Fddi0", "2 08:00:2b:01:02:03");
  host().set_setting("adapter.Wide0", "0 01:02:03:04:05:06:07:08");
  host().set_setting("adapter.Bare0", "1 44:55:66:77:88:99");
  card("1", "Eth9");
  card("2", "Zeros");
  card("3", "Tr0", false);
  card("4", "Fddi0");
  card("5", "Wide0");
  card("6", "Missing");
  card("7", nullptr);
  card("8", "Bare0");
  uint8_t *array = reinterpret_cast<uint8_t *>(1);
  ASSERT_EQ(ntx_my_mac_addresses(&array), 3);
  ASSERT_NE(array, nullptr);
  const std::vector<uint8_t> expected = {0x02, 0x00, 0x4c, 0x4f, 0x4f, 0x50,  //
                                         0x10, 0x00, 0x5a, 0x01, 0x02, 0x03,  //
                                         0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  // Three addresses of six bytes each, packed without gaps in the order of the cards.
  EXPECT_EQ(std::vector<uint8_t>(array, array + 18), expected);
  std::free(array);

  // The adapters that could not be asked are traced; the others are passed over quietly.
  std::string log = debug_log();
  // The pattern stops at the backslash before the source line number, so edits to ntunpub.cpp do
  // not break it.
  EXPECT_NE(log.find(") NTX_TRACE: Call to NtOpenFile(\\Device\\Missing) at ntunpub.cpp\\"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" failed with status=0xc0000034\n"), std::string::npos) << log;
  EXPECT_NE(log.find(") NTX_TRACE: Call to RegQueryValueEx(7\\ServiceName) at ntunpub.cpp\\"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// Zero comes with a null pointer both when no card is listed and when the only listed card has a
// rejected address, so the caller has nothing to free.
TEST_F(NtMacTest, NoAdaptersNoArray) {
  uint8_t *array = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(ntx_my_mac_addresses(&array), 0);
  EXPECT_EQ(array, nullptr);

  host().set_setting("adapter.Zeros", "0 00:11:22:00:00:00");
  card("1", "Zeros");
  array = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(ntx_my_mac_addresses(&array), 0);
  EXPECT_EQ(array, nullptr);
}

// --- Parent processes ---

TEST_F(NtUnpubTest, ParentProcesses) {
  EXPECT_EQ(ntx_get_ppid(uint32_t(getpid())), uint32_t(getppid()));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Keeps the child alive until its parent has been looked up; the parent then kills it and
    // reaps it.
    pause();
    _exit(0);
  }
  EXPECT_EQ(ntx_get_ppid(uint32_t(child)), uint32_t(getpid()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  std::string pid_max = qltest::read_file("/proc/sys/kernel/pid_max");
  // Linux gives out process ids below pid_max, so the value itself belongs to no process.
  uint32_t unused = pid_max.empty() ? 0x7FFFFFFFu : uint32_t(std::stoul(pid_max));
  EXPECT_EQ(ntx_get_ppid(unused), 0u);
  EXPECT_EQ(ntx_get_ppid(0), 0u);
}

}  // namespace
