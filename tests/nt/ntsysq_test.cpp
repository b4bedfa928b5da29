/*
 * Checks queries about volumes, drives, shares, program files, languages, domains and terminal
 * servers, and the writing of events, against a simulated Windows host kept in a directory tree. A
 * test prepares settings, registry values or files under a host root, calls the nt_ functions and
 * compares return codes and output arguments with literal values. Where cases must not see each
 * other's settings, the loop makes a root of its own for each case. Answers that a process keeps
 * for its lifetime are asked through a static object that turns this same program into a one-shot
 * probe. That object does its work before main, so the environment and the host root have to be
 * ready before the program is started again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "host/host.h"
#include "host/host_eventlog.h"
#include "host/host_file.h"
#include "host/host_module.h"
#include "host/host_reg.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "win32_expect.h"

namespace {
namespace ntsysq_test {

// --- Fresh processes ---
//
// The platform bits and the terminal-server and client-network answers are kept per process,
// so the cases that vary them ask in a fresh process of this program (not a fork, which would
// inherit what an earlier case computed).  The probe runs before the tests when
// QL_NTSYSQ_PROBE is set, and prints what it saw.

struct Probe {
  // Runs as the static object below is constructed, before main, so a probe process ends without
  // reaching the test runner. In an ordinary run the variable is unset and the constructor returns
  // at once.
  Probe() {
    if (!std::getenv("QL_NTSYSQ_PROBE")) return;
    int admin = -1;
    int server = nt_is_terminal_server(&admin);
    int citrix = nt_is_citrix_metaframe();
    // Decided once: a provider table that changes afterwards is not seen.
    host_setting("x");
    // Opened for append, so the case's own settings stay in place. In the case with a server but
    // no provider, the line added here would turn the citrix answer from 0 to 1 if the table were
    // looked up again, yet the expected output is "citrix 0 0".
    FILE *conf = std::fopen((host_root() + "/host.conf").c_str(), "a");
    if (conf) {
      std::fputs("netprovider.Client Network = 0x7FFE\nterminal.server = 1\n", conf);
      std::fclose(conf);
    }
    // The last argument is a second call, made after host.conf was changed, while citrix holds the
    // first answer. The two printed digits must agree.
    std::printf("global %d server %d admin %d citrix %d %d\n", nt_ob_has_global_prefix(),
                server, admin, citrix, nt_is_citrix_metaframe());
    // _exit does not flush stdio buffers, and stdout is fully buffered when it is not a terminal,
    // so without this the parent would read nothing.
    std::fflush(stdout);
    _exit(0);
  }
} probe;

std::string run_probe() {
  // The variable is passed on through the environment and removed right after the run, so that
  // programs started later from this process do not become probes too.
  setenv("QL_NTSYSQ_PROBE", "1", 1);
  qltest::ChildResult r = qltest::run_program({"/proc/self/exe"});
  unsetenv("QL_NTSYSQ_PROBE");
  // A non-fatal check, because googletest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string. After a failure the caller still compares whatever
  // output there was.
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  return r.out;
}

class NtSysqTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    std::filesystem::create_directories(host().path() + "/drive_c/dir");
    std::filesystem::create_directories(host().path() + "/share");
    // Makes the directory reachable as \\localhost\proj, the form the share cases use.
    host().set_setting("share.proj", host().path() + "/share");
  }
};

TEST_F(NtSysqTest, FileSystemKindByTheVolumesName) {
  struct Case {
    const char *volume;  // host.conf's name for C:, or nullptr for none
    int kind;
  };
  // The case without a name has to come first: the loop shares one host root and nothing removes
  // volume.C once it is set. The names are compared with case, so "FAT" and "FAT32" give the FAT
  // kind but "fat" falls to the other kind.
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
  // An unmapped drive, an unknown share and an unknown server. Setting kind back to -1 before each
  // call shows that a failing call still writes NT_FS_OTHER to it.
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
  // The first function can run many times, so it resets kind itself and leaves nothing from the
  // run before. The second accepts two outcomes: success with the configured FAT, or -1 with the
  // out-of-memory error. A success with NTFS would mean that a partly read table was used.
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
  // Once memory is available again the right answer comes back, so no failed read has left a
  // broken table behind.
  EXPECT_EQ(nt_get_fs_type("C:\\dir", &kind), 0);
  EXPECT_EQ(kind, NT_FS_FAT);
}

// --- Event log ---

std::string program_path() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the string is built from the returned length, and
  // an error (-1) becomes an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return host_utf8(host_from_linux_path(std::string(buf, size_t(n > 0 ? n : 0))));
}

std::string prefix() {
  // Built from the calling process and thread, so it matches only events logged by the thread that
  // calls it.
  return program_path() + " (pid: " + std::to_string(getpid()) +
         ", tid: " + std::to_string(syscall(SYS_gettid)) + ") ";
}

TEST_F(NtSysqTest, EventTextIsCutAt1323CharactersAfterTheProgramPrefix) {
  const std::string message(2000, 'm');
  nt_log_event(NT_EVENTLOG_WARNING_TYPE, "%s!", message.c_str());
  nt_log_event(NT_EVENTLOG_ERROR_TYPE, "short %d", 42);
  std::vector<host_event_record> log = host_read_event_log("Quillon");
  ASSERT_EQ(log.size(), 2u);
  // The limit of 1323 counts the prefix too. With a prefix of 60 characters, the event would keep
  // 1263 of the 2001 characters that follow it.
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
  // An event that the log accepts leaves no copy in the debugger trace.
  EXPECT_FALSE(std::filesystem::exists(host().path() + "/debug.log"));
}

// A cut never leaves half of a multibyte character at the end of the text.
TEST_F(NtSysqTest, EventTextCutKeepsWholeCharacters) {
  // The bytes left after the prefix. The message fills all but one of them, so one byte of the
  // two-byte character would still fit. The whole character is dropped, and the text ends at 1322
  // bytes.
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
    // A new root for each case gives an empty event log and debug.log, and keeps the first failure
    // setting from acting on the second case.
    qltest::HostRoot root;
    root.set_setting(c.setting, c.code);
    nt_log_event(NT_EVENTLOG_ERROR_TYPE, "lost %s", "event");
    std::string trace = qltest::read_file(root.path() + "/debug.log");
    std::string head = "NtUtilX(pid: " + std::to_string(getpid()) +
                       ", tid: " + std::to_string(syscall(SYS_gettid)) + ") ";
    // Two trace lines are expected, each with the same head: first the call that failed with its
    // error code, then the text that could not be logged, still carrying its program prefix.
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
  // The length is given because a string built from a plain literal would stop at the first NUL.
  // The 18 bytes are the NUL that ends the big entry, 15 letters, and the two NULs that end the
  // entry and the list.
  const std::string grown = big + std::string("\0Terminal Server\0\0", 18);
  // On nt5 and win7 the global digit is 1 whatever the server digit says, while on nt4 it follows
  // the server digit. The admin digit becomes 1 through the variable; a server found through the
  // suite reports admin 0.
  const Case cases[] = {
      {"win7", nullptr, nullptr, 0, "global 1 server 0 admin 0 citrix 0 0\n"},
      {"nt5", "admin", nullptr, 0, "global 1 server 1 admin 1 citrix 0 0\n"},
      {"nt4", nullptr, nullptr, 0, "global 0 server 0 admin 0 citrix 0 0\n"},
      // Before NT 5 the suite decides, and the variable does not.
      {"nt4", "user", "Small Business\0\0", 16, "global 0 server 0 admin 0 citrix 0 0\n"},
      {"nt4", nullptr, "Small Business\0Terminal Server\0\0", 32,
       "global 1 server 1 admin 0 citrix 0 0\n"},
      {"nt3", nullptr, "terminal server\0\0", 17, "global 0 server 0 admin 0 citrix 0 0\n"},
      {"nt4", nullptr, grown.data(), grown.size(), "global 1 server 1 admin 0 citrix 0 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + (c.wts ? c.wts : "-") + " " +
                 std::to_string(c.suite_size));
    qltest::HostRoot root;
    set_env("ORVEX_FORCE_PLATFORM", c.platform);
    set_env("ORVEX_FORCE_WTS", c.wts);
    // The value is written to this case's root before the probe starts, since the probe asks once
    // and exits.
    if (c.suite) {
      ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE, suite_key.c_str(), "ProductSuite",
                                    c.suite, uint32_t(c.suite_size), NT_REG_MULTI_SZ, nullptr),
                0);
    }
    EXPECT_EQ(run_probe(), c.expected);
  }
}

TEST_F(NtSysqTest, CitrixClientNetworkOnATerminalServerOnly) {
  struct Case {
    const char *wts;
    const char *type;  // the "Client Network" provider's type, or nullptr for no provider
    const char *expected;
  };
  // 32766 is 0x7FFE in decimal, so the type is accepted in either notation, and 0x7FFD is one off
  // and does not count. The last row has the right provider but no terminal server, which gives 0.
  const Case cases[] = {
      {"user", "0x7FFE", "global 1 server 1 admin 0 citrix 1 1\n"},
      {"admin", "32766", "global 1 server 1 admin 1 citrix 1 1\n"},
      {"user", "0x7FFD", "global 1 server 1 admin 0 citrix 0 0\n"},
      {"user", nullptr, "global 1 server 1 admin 0 citrix 0 0\n"},
      {"none", "0x7FFE", "global 1 server 0 admin 0 citrix 0 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.wts) + " " + (c.type ? c.type : "-"));
    qltest::HostRoot root;
    set_env("ORVEX_FORCE_PLATFORM", "win7");
    set_env("ORVEX_FORCE_WTS", c.wts);
    if (c.type) root.set_setting("netprovider.client network", c.type);
    EXPECT_EQ(run_probe(), c.expected);
  }
}

// --- Resource libraries ---

class NtResourceTest : public NtSysqTest {
 protected:
  void SetUp() override {
    NtSysqTest::SetUp();
    std::filesystem::create_directories(host().path() + "/drive_c/prog/bin/resdll");
    qltest::write_file(host().path() + "/drive_c/prog/bin/view.dll", "MZ");
    // The resource library is looked for relative to this module: view.dll in bin leads to
    // bin\resdll\view_<tag>.rsc. Two bytes of content are enough because it is loaded as a data
    // file.
    module_ = host_load_library_ex(u"C:\\prog\\bin\\view.dll", HOST_LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // The module is released before the base class tears down its fixture.
    host_free_library(module_);
    NtSysqTest::TearDown();
  }
  std::string resdll(const std::string &name) {
    return host().path() + "/drive_c/prog/bin/resdll/" + name;
  }
  // The Windows path of the library nt_load_resource_dll loaded, or "" for none.
  std::string load(bool debug) {
    // The handle is freed again before returning, so each call starts with no resource library
    // held from the one before.
    HMODULE m = nt_load_resource_dll(module_, debug);
    if (!m) return "";
    char16_t name[1024];
    uint32_t n = host_get_module_file_name(m, name, 1024);
    host_free_library(m);
    return host_utf8(std::u16string_view(name, n));
  }
  HMODULE module_ = nullptr;
};

TEST_F(NtResourceTest, TagsAreTriedInOrder) {
  struct Case {
    const char *language;
    std::vector<std::string> tags;
  };
  // An abbreviated name of the language itself comes before that of its primary language's
  // default: 0x0807 tries DES and then DEU, the name that belongs to 0x0407.
  const Case cases[] = {
      {"0x0404", {"zh_Hant_TW", "zh_Hant", "zh_TW", "zh-TW", "zh", "CHT", "CHS"}},
      {"0x0804", {"zh_Hans_CN", "zh_Hans", "zh_CN", "zh-CN", "zh", "CHS"}},
      {"0x0409", {"en_US", "en-US", "en", "ENU"}},
      {"0x0807", {"de_CH", "de-CH", "de", "DES", "DEU"}},
  };
  for (const Case &c : cases) {
    for (bool debug : {false, true}) {
      const char *d = debug ? "d" : "";
      SCOPED_TRACE(std::string(c.language) + (debug ? " debug" : ""));
      host().set_setting("ui.language", c.language);
      // Base 0 lets strtoul read the 0x prefix, so the string in the setting and the expected
      // number come from the same text.
      EXPECT_EQ(nt_get_ui_language(), uint16_t(std::strtoul(c.language, nullptr, 0)));
      // With the n-th candidate and every later one present, the n-th loads: each is tried,
      // and none after one that exists.
      for (size_t n = c.tags.size(); n-- > 0;) {
        SCOPED_TRACE(c.tags[n]);
        qltest::write_file(resdll("view_" + c.tags[n] + d + ".rsc"), "MZ");
        EXPECT_EQ(load(debug), "C:\\prog\\bin\\resdll\\view_" + c.tags[n] + d + ".rsc");
      }
      // The other flag's names are never taken.
      EXPECT_NE(load(!debug), "C:\\prog\\bin\\resdll\\view_" + c.tags[0] + d + ".rsc");
      // Emptied so that the next flag or language does not find these files; the load that follows
      // confirms it.
      std::filesystem::remove_all(resdll(""));
      std::filesystem::create_directories(resdll(""));
      EXPECT_EQ(load(debug), "");
    }
  }
}

TEST_F(NtResourceTest, NoLibraryWithoutALanguageOrAModuleName) {
  qltest::write_file(resdll("view_en_US.rsc"), "MZ");
  qltest::write_file(resdll("view_ENU.rsc"), "MZ");
  host().set_setting("ui.language", "0x0409");
  // Shows that the files load under this language, so the empty results below come from the
  // changed setting and not from a wrong path.
  ASSERT_EQ(load(false), "C:\\prog\\bin\\resdll\\view_en_US.rsc");
  // The low ten bits of a language identifier are its primary language, and in 0x0400 they are 0.
  // Both files are still present, yet neither is taken.
  host().set_setting("ui.language", "0x0400");  // primary language 0
  EXPECT_EQ(load(false), "");
  host().set_setting("ui.language", "0x0409");
  // A handle that is not open has no file name.
  HMODULE gone = host_load_library_ex(u"C:\\prog\\bin\\view.dll", HOST_LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(gone, nullptr);
  host_free_library(gone);
  EXPECT_EQ(nt_load_resource_dll(gone, 0), nullptr);
  // A language whose names the system does not know tries nothing.
  host().set_setting("ui.language", "0x0401");
  EXPECT_EQ(load(false), "");
}

TEST_F(NtResourceTest, TheLanguageFollowsTheLocaleWithoutTheSetting) {
  set_env("LC_ALL", "zh_TW.UTF-8");
  EXPECT_EQ(nt_get_ui_language(), 0x0404);
  // Only the fourth candidate for 0x0404 exists, so the three names before it have to be tried and
  // passed over.
  qltest::write_file(resdll("view_zh-TW.rsc"), "MZ");
  EXPECT_EQ(load(false), "C:\\prog\\bin\\resdll\\view_zh-TW.rsc");
}

TEST_F(NtSysqTest, ResourceComponentByAbbreviatedLanguageName) {
  // Creates the class key, and its default value only on request. A key without that value stands
  // for a component that must not be accepted. The ASSERT macros leave just this lambda, not the
  // test.
  auto register_component = [](const char *name, bool with_default) {
    std::string path = std::string(name) + ".Resources\\Clsid";
    HKEY key = nullptr;
    ASSERT_EQ(host_reg_create_key(HOST_HKEY_CLASSES_ROOT, path.c_str(), NT_KEY_ALL_ACCESS, &key,
                                  nullptr),
              0u);
    if (with_default) {
      const char clsid[] = "{00000000-0000-0000-0000-000000000001}";
      // The size is in bytes and counts the terminator, as registry strings are stored with
      // theirs.
      ASSERT_EQ(host_reg_set_value(key, nullptr, NT_REG_SZ, clsid, sizeof clsid), 0u);
    }
    host_reg_close_key(key);
  };
  struct Case {
    const char *language;
    std::vector<std::pair<const char *, bool>> registered;
    int rc;
    const char *out;
  };
  // The order is the language's own abbreviation, then the default sublanguage's, then the bare
  // name. In the fourth row App_DES has no class id and the other two are not registered, so the
  // call fails, and the buffer still holds "App", the last name tried.
  const Case cases[] = {
      {"0x0807", {{"App_DES", true}, {"App_DEU", true}}, 0, "App_DES"},
      {"0x0807", {{"App_DEU", true}, {"App", true}}, 0, "App_DEU"},
      {"0x0807", {{"App_DES", false}, {"App", true}}, 0, "App"},
      {"0x0807", {{"App_DES", false}}, -1, "App"},
      // The default sublanguage has one abbreviated name to try.
      {"0x0407", {{"App", true}}, 0, "App"},
      {"0x0409", {{"App_ENU", true}}, 0, "App_ENU"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    qltest::HostRoot root;
    root.set_setting("ui.language", c.language);
    for (const auto &[name, with_default] : c.registered) register_component(name, with_default);
    // The starting text makes it visible that the call writes the buffer even when it fails.
    char out[64] = "untouched";
    EXPECT_EQ(nt_find_vb_resource_app_name("App", out, sizeof out), c.rc);
    EXPECT_STREQ(out, c.out);
  }
  // The classes live in the machine's Software\Classes.
  {
    qltest::HostRoot root;
    root.set_setting("ui.language", "0x0409");
    ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE,
                                  "Software\\Classes\\Tool.Resources\\Clsid", nullptr, "x", 2,
                                  NT_REG_SZ, nullptr),
              0);
    char out[64];
    EXPECT_EQ(nt_find_vb_resource_app_name("Tool", out, sizeof out), 0);
    EXPECT_STREQ(out, "Tool");
    // A name that does not fit is not tried.
    char small[8];
    // "Tool_ENU" needs 9 bytes with its terminator and the buffer has 8. The call gives up there,
    // although the registered name "Tool" would have fitted.
    EXPECT_EQ(nt_find_vb_resource_app_name("Tool", small, sizeof small), -1);
    // Without the abbreviated name of the language nothing is tried.
    root.set_setting("ui.language", "0x0401");
    EXPECT_EQ(nt_find_vb_resource_app_name("Tool", out, sizeof out), -1);
  }
}

// --- Roots, drives and volumes ---

TEST_F(NtSysqTest, RootSplit) {
  struct Case {
    const char *path;
    const char *root;
    const char *rest;
  };
  // Slashes are kept as they were given, but the separator after a share name is written as a
  // backslash: "//srv/share/a/b" splits into "//srv/share\" and "a/b". A drive root keeps its own
  // separator, as in "C:/". The single character x gives the same answer as a single slash.
  const Case cases[] = {
      {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\", "a\\b"},
      {"//srv/share", "//srv/share\\", ""},
      {"//srv/share/a/b", "//srv/share\\", "a/b"},
      {"\\\\srv\\share\\", "\\\\srv\\share\\", ""},
      {"C:/x", "C:/", "x"},
      {"c:\\dir\\file", "c:\\", "dir\\file"},
      {"\\dir\\file", "\\", "dir\\file"},
      {"/", "\\", ""},
      {"x", "\\", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char root[64] = "#", rest[64] = "#";
    ASSERT_EQ(nt_file_root_split(c.path, root, sizeof root, rest, sizeof rest), 0);
    EXPECT_STREQ(root, c.root);
    EXPECT_STREQ(rest, c.rest);
    // Each part needs exactly its length and a terminator.
    size_t root_len = std::strlen(c.root), rest_len = std::strlen(c.rest);
    // For "C:/x" the root takes 4 bytes and the rest 2. One byte less in either buffer must fail,
    // and where the rest is empty that means a size of 0.
    EXPECT_EQ(nt_file_root_split(c.path, root, root_len + 1, rest, rest_len + 1), 0);
    EXPECT_EQ(nt_file_root_split(c.path, root, root_len, rest, rest_len + 1), -1);
    EXPECT_EQ(nt_file_root_split(c.path, root, root_len + 1, rest, rest_len), -1);
  }
  // Refused are a relative path, a server without a share or with an empty share name, a drive
  // without a separator after the colon, a drive that is not a letter, and an empty path.
  for (const char *path :
       {"dir\\file", "\\\\srv", "\\\\srv\\", "//srv//x", "C:", "C:x", "1:\\x", ""}) {
    SCOPED_TRACE(path);
    char root[64], rest[64];
    EXPECT_EQ(nt_file_root_split(path, root, sizeof root, rest, sizeof rest), -1);
  }
}

TEST_F(NtSysqTest, DriveKindsAndAccessControlLists) {
  host().set_setting("drive.D", host().path() + "/share");
  host().set_setting("volume.D", "CDFS");
  host().set_setting("volume.proj", "FAT32");
  struct Case {
    const char *path;
    int rc;
    int kind;
  };
  // The CDFS volume name is what makes D: a CD-ROM drive. A share has no drive kind and fails like
  // an unmapped drive, with 0 written to kind in both cases.
  const Case cases[] = {
      {"C:\\dir", 0, NT_DRIVE_FIXED},  {"c:/", 0, NT_DRIVE_FIXED},
      {"D:\\x", 0, NT_DRIVE_CDROM},    {"Q:\\x", -1, 0},
      {"\\\\localhost\\proj\\x", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int kind = -1;
    EXPECT_EQ(nt_get_drive_type(c.path, &kind), c.rc);
    EXPECT_EQ(kind, c.kind);
  }
  struct Acl {
    const char *path;
    int rc;
    int flag;
  };
  // C: has no volume setting and so counts as NTFS, which has access control lists; CDFS and FAT32
  // do not. Unlike the drive kind, this question has an answer for a share, and only the unmapped
  // drive fails.
  const Acl acls[] = {
      {"C:\\dir", 0, 1}, {"D:\\", 0, 0}, {"\\\\localhost\\proj\\x", 0, 0}, {"Q:\\x", -1, 0},
  };
  for (const Acl &c : acls) {
    SCOPED_TRACE(c.path);
    int flag = -1;
    EXPECT_EQ(nt_fs_has_acl(c.path, &flag), c.rc);
    EXPECT_EQ(flag, c.flag);
  }
}

// --- File attributes ---

TEST_F(NtSysqTest, AttributeSwitches) {
  const std::string file = host().path() + "/drive_c/dir/f.txt";
  qltest::write_file(file, "x");
  EXPECT_EQ(nt_get_file_readonly("C:\\dir\\f.txt"), 0);
  EXPECT_NE(nt_set_file_readonly("C:\\dir\\f.txt"), 0);
  EXPECT_EQ(nt_get_file_readonly("C:\\dir\\f.txt"), 1);
  EXPECT_NE(nt_set_file_hidden("C:\\dir\\f.txt"), 0);
  EXPECT_NE(nt_set_file_archive("C:\\dir\\f.txt"), 0);
  uint32_t attrs = host_get_file_attributes(u"C:\\dir\\f.txt");
  // The mask 0x27 covers read-only, hidden, system and archive, so the comparison also shows that
  // the system bit stayed clear, and it ignores any other attribute.
  EXPECT_EQ(attrs & 0x27u, HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_HIDDEN |
                               HOST_FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(nt_unset_file_readonly("C:\\dir\\f.txt"), 1);
  EXPECT_EQ(nt_get_file_readonly("C:\\dir\\f.txt"), 0);
  // Clearing read-only keeps the other bits.
  EXPECT_EQ(host_get_file_attributes(u"C:\\dir\\f.txt") & 0x27u,
            HOST_FILE_ATTRIBUTE_HIDDEN | HOST_FILE_ATTRIBUTE_ARCHIVE);
  // Not read-only: nothing to write.
  EXPECT_EQ(nt_unset_file_readonly("C:\\dir\\f.txt"), 1);

  // A missing file reads as read-only, so a 1 from this call does not prove that the file exists.
  // The setters and the unsetter report the failure with 0.
  EXPECT_EQ(nt_get_file_readonly("C:\\dir\\missing"), 1);
  EXPECT_EQ(nt_set_file_readonly("C:\\dir\\missing"), 0);
  EXPECT_EQ(nt_unset_file_readonly("C:\\dir\\missing"), 0);
  EXPECT_EQ(nt_set_file_hidden("C:\\dir\\missing"), 0);
  EXPECT_EQ(nt_set_file_archive("C:\\dir\\missing"), 0);
  EXPECT_FALSE(std::filesystem::exists(host().path() + "/drive_c/dir/missing"));
}

// --- Graphical programs ---

// A program image: the DOS header with the new header's offset at byte 60, then `signature`
// and `tail` bytes of the headers after it, the subsystem field set when they reach it.
std::string image(uint32_t signature, size_t tail, uint16_t subsystem = 0,
                  const char *dos = "MZ") {
  std::string bytes(64, '\0');
  bytes[0] = dos[0];
  bytes[1] = dos[1];
  const uint32_t offset = 0x80;
  // Stored with the low byte first, as the DOS header has it: 0x80 becomes the bytes 80 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[60 + i] = char(offset >> (8 * i));
  bytes.resize(offset, 'x');
  for (int i = 0; i < 4; ++i) bytes += char(signature >> (8 * i));
  std::string headers(tail, '\0');
  // The subsystem lies 68 bytes into the optional header, which follows the 20-byte file header.
  // The field is thus at 88 and needs a tail of at least 90 bytes.
  const size_t subsystem_at = 20 + 68;
  if (tail >= subsystem_at + 2) {
    headers[subsystem_at] = char(subsystem & 0xFF);
    headers[subsystem_at + 1] = char(subsystem >> 8);
  }
  return bytes + headers;
}

TEST_F(NtSysqTest, GraphicalProgramsByTheirHeaders) {
  struct Case {
    const char *name;
    std::string bytes;
    int rc;
    int flag;
  };
  // Read with the low byte first, 0x4550 is "PE", 0x454E "NE" and 0x454C "LE"; for LE the upper
  // two bytes do not matter. A PE file needs 244 bytes after its signature, 20 for the file header
  // and 224 for the optional one, so 19 and 243 are each one short. A file too short for the
  // 64-byte DOS header or for the signature is not an error, just not graphical.
  const Case cases[] = {
      {"gui", image(0x4550, 244, 2), 0, 1},
      {"console", image(0x4550, 244, 3), 0, 0},
      {"longer", image(0x4550, 400, 2), 0, 1},
      {"ne", image(0x454E, 0), 0, 1},
      {"le", image(0x454C, 0), 0, 1},
      {"le with more", image(0x1234454C, 0), 0, 1},
      {"other signature", image(0x5A4D, 0), 0, 0},
      {"short file header", image(0x4550, 19), EINVAL, 0},
      {"short optional header", image(0x4550, 243, 2), EINVAL, 0},
      {"not MZ", image(0x4550, 244, 2, "ZM"), 0, 0},
      {"short DOS header", std::string("MZ", 2) + std::string(61, '\0'), 0, 0},
      {"no signature", image(0x4550, 0).substr(0, 0x82), 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qltest::write_file(host().path() + "/drive_c/dir/prog.exe", c.bytes);
    int flag = -1;
    EXPECT_EQ(nt_is_gui_app("C:\\dir\\prog.exe", &flag), c.rc);
    EXPECT_EQ(flag, c.flag);
  }
  int flag = -1;
  EXPECT_EQ(nt_is_gui_app("C:\\dir\\missing.exe", &flag), ENOENT);
  EXPECT_EQ(flag, 0);
  // A directory gives an access error, not the answer for a file without an MZ header.
  EXPECT_EQ(nt_is_gui_app("C:\\dir", &flag), EACCES);
}

// --- Shared folders ---

TEST_F(NtSysqTest, LocalPathOfAShare) {
  const char *key = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
  auto share = [&](const char *name, const std::string &entries) {
    ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE, key, name, entries.data(),
                                  uint32_t(entries.size()), NT_REG_MULTI_SZ, nullptr),
              0);
  };
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs that separate the entries; a conversion from a plain
  // literal would end the list after its first entry.
  share("proj", "CSCFlags=0\0MaxUses=4294967295\0Path=C:\\proj\\src\0Permissions=0\0Type=0\0\0"s);
  // "Path=" inside another entry must not be taken for the path, so the name has to be matched at
  // the start of an entry.
  share("nopath", "CSCFlags=0\0Remark=Path=C:\\x\0\0"s);
  share("big", "Remark="s + std::string(600, 'r') + "\0Path=C:\\big\0\0"s);
  char buf[64];
  EXPECT_EQ(nt_get_local_sharename_path("proj", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "C:\\proj\\src");
  // The share name matches without regard to case. The path has 11 characters, so 12 bytes are
  // just enough and 11 are refused.
  EXPECT_EQ(nt_get_local_sharename_path("PROJ", buf, 12), 0);
  EXPECT_STREQ(buf, "C:\\proj\\src");
  EXPECT_EQ(nt_get_local_sharename_path("proj", buf, 11), ENAMETOOLONG);
  EXPECT_EQ(nt_get_local_sharename_path("nopath", buf, sizeof buf), -1);
  EXPECT_EQ(nt_get_local_sharename_path("missing", buf, sizeof buf), ENOENT);
  // A value past the 500 bytes the read takes is a registry failure.
  EXPECT_EQ(nt_get_local_sharename_path("big", buf, sizeof buf),
            nt_win32error2errno(NT_ERROR_MORE_DATA));
}

TEST_F(NtSysqTest, WideCopies) {
  EXPECT_EQ(nt_sz_to_unicode(nullptr), nullptr);
  // The last text is a single character outside the basic plane, which takes a surrogate pair in
  // UTF-16 and must come back unchanged.
  for (const char *text : {"", "abc", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80"}) {
    SCOPED_TRACE(text);
    char16_t *wide = nt_sz_to_unicode(text);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(host_utf8(wide), text);
    // The copy belongs to the caller and is released with free.
    std::free(wide);
  }
}

// --- Domain controllers ---

TEST_F(NtSysqTest, DomainControllers) {
  struct Case {
    const char *domain_conf;
    const char *domain;
    int rc;
    const char *dc;  // nullptr: no name
    int pdc_rc;
    const char *pdc;
  };
  // Asking for the trusted domain EAST gives its own controller, while the primary controller is
  // still that of the machine's domain. In a workgroup the first call returns 0 without a name,
  // but the second returns 1 with an empty one.
  const Case cases[] = {
      {"domain = CORP S-1-5-21-10-20-30\ndc = DC1\nbdc = DC2\n", nullptr, 1, "\\\\DC1", 1,
       "\\\\DC1"},
      {"domain = CORP S-1-5-21-10-20-30\ndc = DC1\n", "CORP", 1, "\\\\DC1", 1, "\\\\DC1"},
      {"domain = CORP S-1-5-21-10-20-30\ndc = DC1\ntrust = EAST S-1-5-21-1-1-1 none\n"
       "trust.dc = EAST EDC1\n",
       "EAST", 1, "\\\\EDC1", 1, "\\\\DC1"},
      // A workgroup machine is in no domain.
      {"", nullptr, 0, nullptr, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.domain_conf);
    qltest::HostRoot root;
    root.write_file("domain.conf", c.domain_conf);
    qltest::ChildResult r = qltest::run_child([&] {
      // A bogus pointer that is not null: if the failing call left it alone, printing it would
      // crash the child instead of showing "(null)".
      char *name = reinterpret_cast<char *>(1);
      int rc = nt_get_any_dc(c.domain, &name);
      char pdc[65] = "#";
      int pdc_rc = nt_get_pdc_name(pdc, sizeof pdc);
      std::printf("%d %s %d %s", rc, name ? name : "(null)", pdc_rc, pdc);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, std::to_string(c.rc) + " " + (c.dc ? c.dc : "(null)") + " " +
                         std::to_string(c.pdc_rc) + " " + c.pdc);
  }
}

}  // namespace ntsysq_test
}  // namespace
