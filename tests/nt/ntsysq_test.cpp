#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "host/host.h"
#include "host/host_eventlog.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "win32_expect.h"

namespace {

// --- Fresh processes ---
//
// The platform bits and the terminal-server and client-network answers are kept per process,
// so the cases that vary them ask in a fresh process of this program (not a fork, which would
// inherit what an earlier case computed).  The probe runs before the tests when
// QL_NTSYSQ_PROBE is set, and prints what it saw.

struct Probe {
  Probe() {
    if (!std::getenv("QL_NTSYSQ_PROBE")) return;
    int admin = -1;
    int server = nt_is_terminal_server(&admin);
    std::printf("global %d server %d admin %d citrix %d\n", nt_ob_has_global_prefix(), server,
                admin, nt_is_citrix_metaframe());
    std::fflush(stdout);
    _exit(0);
  }
} probe;

std::string run_probe() {
  setenv("QL_NTSYSQ_PROBE", "1", 1);
  qltest::ChildResult r = qltest::run_program({"/proc/self/exe"});
  unsetenv("QL_NTSYSQ_PROBE");
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  return r.out;
}

class NtSysqTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    std::filesystem::create_directories(host().path() + "/drive_c/dir");
    std::filesystem::create_directories(host().path() + "/share");
    host().set_setting("share.proj", host().path() + "/share");
  }
};

TEST_F(NtSysqTest, FileSystemKindByTheVolumesName) {
  struct Case {
    const char *volume;  // host.conf's name for C:, or nullptr for none
    int kind;
  };
  const Case cases[] = {
      {nullptr, NT_FS_NTFS}, {"NTFS", NT_FS_NTFS}, {"FAT", NT_FS_FAT},   {"FAT32", NT_FS_FAT},
      {"HPFS", NT_FS_HPFS},  {"CDFS", NT_FS_CDFS}, {"UDF", NT_FS_OTHER}, {"fat", NT_FS_OTHER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume ? c.volume : "(none)");
    if (c.volume) host().set_setting("volume.C", c.volume);
    for (const char *path : {"C:\\", "C:\\dir\\file.txt", "c:/dir", "\\\\?\\C:\\dir"}) {
      SCOPED_TRACE(path);
      int kind = -1;
      EXPECT_EQ(nt_get_fs_type(path, &kind), 0);
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST_F(NtSysqTest, SharesAndFailures) {
  host().set_setting("volume.proj", "FAT");
  int kind = -1;
  EXPECT_EQ(nt_get_fs_type("\\\\localhost\\proj\\a\\b", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
  EXPECT_EQ(nt_get_fs_type("//localhost/proj", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
  for (const char *path : {"Q:\\x", "\\\\localhost\\nope\\x", "\\\\otherhost\\proj\\x"}) {
    SCOPED_TRACE(path);
    kind = -1;
    EXPECT_EQ(nt_get_fs_type(path, &kind), -1);
    EXPECT_EQ(kind, NT_FS_OTHER);
  }
}

// The volume table is read from host.conf and kept until the file changes.  Running out of
// memory while it is read fails the call; it never reads as a settings file without the
// volume's line, whose kind would be the default.
TEST_F(NtSysqTest, RunningOutOfMemoryNeverGivesTheDefaultKind) {
  // Lines long enough that reading each one needs memory, before the one that counts.
  for (int i = 0; i < 4; ++i)
    host().set_setting("note." + std::to_string(i), std::string(40, 'x'));
  host().set_setting("volume.C", "FAT");
  const std::string conf = host().path() + "/host.conf";
  int kind = -1;
  qltest::fail_each_allocation(
      [&] {
        // Touched without memory, so that every run reads the table again.
        utimensat(AT_FDCWD, conf.c_str(), nullptr, 0);
        kind = -1;
        return nt_get_fs_type("C:\\dir", &kind);
      },
      [&](int rc) {
        if (rc == 0) {
          EXPECT_EQ(kind, NT_FS_FAT);
          return;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(kind, NT_FS_OTHER);
        EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
      });
  EXPECT_EQ(nt_get_fs_type("C:\\dir", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
}

// --- Event log ---

std::string program_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return host_utf8(host_from_linux_path(std::string(buf, size_t(n > 0 ? n : 0))));
}

std::string prefix() {
  return program_path() + " (pid: " + std::to_string(getpid()) +
         ", tid: " + std::to_string(syscall(SYS_gettid)) + ") ";
}

TEST_F(NtSysqTest, EventTextIsCutAt1323CharactersAfterTheProgramPrefix) {
  const std::string message(2000, 'm');
  nt_log_event(NT_EVENTLOG_WARNING_TYPE, "%s!", message.c_str());
  nt_log_event(NT_EVENTLOG_ERROR_TYPE, "short %d", 42);
  std::vector<host_event_record> log = host_read_event_log("Quillon");
  ASSERT_EQ(log.size(), 2u);
  std::string whole = prefix() + message + "!";
  ASSERT_EQ(log[0].strings.size(), 1u);
  EXPECT_EQ(log[0].strings[0], whole.substr(0, 1323));
  EXPECT_EQ(log[0].type, NT_EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(log[0].category, 8);
  EXPECT_EQ(log[0].event_id, 1024u);
  EXPECT_TRUE(log[0].data.empty());
  nt_sid_t *sid = nullptr;
  ASSERT_EQ(nt_get_user_sid(&sid), 1);
  char sid_text[200];
  ASSERT_NE(nt_sid_to_str(sid, sid_text, sizeof sid_text), nullptr);
  EXPECT_EQ(log[0].user_sid, sid_text);
  EXPECT_EQ(log[1].strings, std::vector<std::string>{prefix() + "short 42"});
  EXPECT_EQ(log[1].type, NT_EVENTLOG_ERROR_TYPE);
  EXPECT_FALSE(std::filesystem::exists(host().path() + "/debug.log"));
}

// A cut never leaves half of a multibyte character at the end of the text.
TEST_F(NtSysqTest, EventTextCutKeepsWholeCharacters) {
  const size_t room = 1323 - prefix().size();
  const std::string two = "\xc3\xa9";  // one character of two bytes
  std::string message(room - 1, 'm');
  nt_log_event(NT_EVENTLOG_INFORMATION_TYPE, "%s%s", message.c_str(), two.c_str());
  std::vector<host_event_record> log = host_read_event_log("Quillon");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].strings[0], prefix() + message);
}

TEST_F(NtSysqTest, EventLogFailuresGoToTheDebuggerTrace) {
  struct Case {
    const char *setting;
    const char *code;
    const char *trace;
  };
  const Case cases[] = {
      {"eventlog.fail.open", "1722", "OpenEventLog(): 1722\n"},
      {"eventlog.fail.report", "1502", "ReportEvent(): 1502\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    qltest::HostRoot root;
    root.set_setting(c.setting, c.code);
    nt_log_event(NT_EVENTLOG_ERROR_TYPE, "lost %s", "event");
    std::string trace = qltest::read_file(root.path() + "/debug.log");
    std::string head = "NtUtilX(pid: " + std::to_string(getpid()) +
                       ", tid: " + std::to_string(syscall(SYS_gettid)) + ") ";
    EXPECT_EQ(trace, head + c.trace + head + prefix() + "lost event\n");
    EXPECT_TRUE(host_read_event_log("Quillon").empty());
  }
}

// --- Global object names and terminal servers ---

TEST_F(NtSysqTest, GlobalPrefixOnNt5AndLaterOrOnATerminalServer) {
  const std::string suite_key = "System\\CurrentControlSet\\Control\\ProductOptions";
  struct Case {
    const char *platform;
    const char *wts;       // ORVEX_FORCE_WTS
    const char *suite;     // ProductSuite entries, NUL-separated; nullptr for none
    size_t suite_size;
    const char *expected;
  };
  const std::string big(3000, 'x');  // an entry that needs the buffer to grow twice
  const std::string grown = big + std::string("\0Terminal Server\0\0", 18);
  const Case cases[] = {
      {"win7", nullptr, nullptr, 0, "global 1 server 0 admin 0 citrix 0\n"},
      {"nt5", "admin", nullptr, 0, "global 1 server 1 admin 1 citrix 0\n"},
      {"nt4", nullptr, nullptr, 0, "global 0 server 0 admin 0 citrix 0\n"},
      // Before NT 5 the suite decides, and the variable does not.
      {"nt4", "user", "Small Business\0\0", 16, "global 0 server 0 admin 0 citrix 0\n"},
      {"nt4", nullptr, "Small Business\0Terminal Server\0\0", 32,
       "global 1 server 1 admin 0 citrix 0\n"},
      {"nt3", nullptr, "terminal server\0\0", 17, "global 0 server 0 admin 0 citrix 0\n"},
      {"nt4", nullptr, grown.data(), grown.size(), "global 1 server 1 admin 0 citrix 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + (c.wts ? c.wts : "-") + " " +
                 std::to_string(c.suite_size));
    qltest::HostRoot root;
    set_env("ORVEX_FORCE_PLATFORM", c.platform);
    set_env("ORVEX_FORCE_WTS", c.wts);
    if (c.suite) {
      ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE, suite_key.c_str(), "ProductSuite",
                                    c.suite, uint32_t(c.suite_size), NT_REG_MULTI_SZ, nullptr),
                0);
    }
    EXPECT_EQ(run_probe(), c.expected);
  }
}

}  // namespace
