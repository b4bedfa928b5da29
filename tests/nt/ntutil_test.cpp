/*
 * Exercises the library lock, the platform bits, the path conversions, the error texts, the debug
 * trace and the counted strings of the nt utility layer. Most cases call the library directly
 * under a host root that has a C:\base directory. Facts that are fixed at their first use are
 * tested through probes: run_probe starts this same program with an environment variable set, the
 * global Probe object sees it before main, prints its findings and exits, and the test compares
 * the printed text. Many cases are repeated with failing allocations, to show that a call then
 * reports the failure and changes nothing.
 */
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "cwd_guard.h"
#include "host_fixture.h"
#include "alloc_fault.h"
#include "win32_expect.h"
#include "nt/ntregy.h"
#include "nt/ntutil.h"

namespace {
namespace ntutil_test {

using qltest::fail_each_allocation;

std::string U(std::u16string_view s) { return host_utf8(s); }

// --- Fresh processes ---
//
// The platform bits and the long-path allowance are computed once per process, so the cases
// that set them run in a fresh process of this program (not a fork, which would inherit what
// an earlier case computed).  The probe runs before the tests when QL_NTUTIL_PROBE names it.

// Inputs of the long-path probe; the full forms are measured against the current directory
// C:\base (7 characters).
std::vector<std::string> long_path_inputs() {
  // The order is shared with probe_lines(), which expects one output line per entry; a new input
  // needs its line there at the same place.
  return {
      "C:\\" + std::string(256, 'a'),                  // full form of 259 characters
      "C:\\" + std::string(257, 'a'),                  // 260
      std::string(252, 'r'),                           // relative: 7 + 1 + 252 = 260
      std::string(251, 'r'),                           // 259
      "C:\\" + [] {                                    // 329 bytes whose full form is "C:\b"
        // 65 times the five characters "a\..\" is 325; "C:\" and "b" bring it to 329.
        std::string s;
        for (int i = 0; i < 65; ++i) s += "a\\..\\";
        return s + "b";
      }(),
      "C:\\" + std::string(600, 'a'),
  };
}

void long_path_probe(bool disable) {
  // Relative inputs are measured against this directory, so without it the lengths given above
  // would not hold.
  if (!host_set_current_directory(u"C:\\base")) {
    std::printf("cannot set the current directory\n");
    return;
  }
  // Has to come before the first path call, so that every conversion below sees the limit.
  if (disable) nt_disable_long_path();
  std::printf("allowed %d\n", nt_long_paths_allowed());
  for (const std::string &in : long_path_inputs()) {
    // Room for the longest result, 603 characters plus prefix and terminator, so a failure in the
    // output comes from the path limit and not from this buffer.
    char16_t out[1100];
    host_set_last_error(0);
    errno = 0;
    int rc = nt_get_wide_path(in.c_str(), out, sizeof out);
    // errno is printed only for a failure; whatever a successful call leaves in it must not alter
    // the line.
    std::printf("%d %u %d\n", rc, unsigned(host_get_last_error()), rc == 0 ? 0 : errno);
  }
}

void platform_probe() {
  std::printf("%x %d\n", unsigned(nt_osinfo()), nt_win32_platform());
  // Computed once: a later change of the setting is not seen.
  std::ofstream(host_root() + "/host.conf", std::ios::app) << "os.version = 4.0\n";
  std::printf("%x\n", unsigned(nt_osinfo()));
}

// The host root's record is made at the first host call.  When that allocation fails, the
// next call makes it again; a fork after that must neither wait on itself nor leave the child
// with a lock taken.  The alarm ends a probe that waits for good.
void fork_after_failed_setup_probe() {
  alarm(10);
  bool failed = false;
  {
    // Allocations fail for as long as this object lives; the inner block ends it before the
    // settings are loaded again.
    qltest::NoMemory none;
    try {
      host_reload_settings();
    } catch (const std::bad_alloc &) {
      failed = true;
    }
  }
  // Makes the record that could not be made above, so the fork below starts from a complete setup.
  host_reload_settings();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child makes a host call of its own: a lock copied in its taken state would block it here
    // until the parent's alarm goes off.
    host_reload_settings();
    _exit(0);
  }
  // Starts at -1 so that a fork or wait that failed cannot be printed as a clean exit of the
  // child.
  int status = -1;
  waitpid(pid, &status, 0);
  // "earlier" means the record existed before memory was withheld, so nothing was tested; the test
  // accepts only "failed".
  std::printf("first made %s, child %d\n", failed ? "failed" : "earlier", status);
}

struct Probe {
  // Runs during static initialisation, before main and so before any test. Without the variable it
  // returns at once and the program goes on as a normal test run. A probe has no running test to
  // report to, so its only result is what it prints.
  Probe() {
    const char *mode = std::getenv("QL_NTUTIL_PROBE");
    if (!mode) return;
    std::string m = mode;
    if (m == "platform") platform_probe();
    if (m == "longpath") long_path_probe(false);
    if (m == "longpath-disabled") long_path_probe(true);
    if (m == "fork-after-failed-setup") fork_after_failed_setup_probe();
    // _exit does not flush stdio, so without this line the probe's output could be lost.
    std::fflush(stdout);
    _exit(0);
  }
} probe;

qltest::ChildResult run_probe(const char *mode) {
  // The child inherits the variable. It is removed again afterwards, or later children of this
  // program would turn into probes too.
  setenv("QL_NTUTIL_PROBE", mode, 1);
  qltest::ChildResult r = qltest::run_program({"/proc/self/exe"});
  unsetenv("QL_NTUTIL_PROBE");
  return r;
}

// A host root with C:\base and the Linux working directory restored afterwards.
class NtUtilTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // Taken before any test changes the current directory, since a change on the host side also
    // moves the Linux working directory.
    cwd_guard_.emplace();
    std::filesystem::create_directories(host().path() + "/drive_c/base");
  }
  void TearDown() override {
    cwd_guard_.reset();  // back out of the root before it goes
    qltest::HostTest::TearDown();
  }

 private:
  // Optional, so that SetUp and TearDown decide how long the guard lives; as a plain member it
  // would outlast the host root that TearDown removes.
  std::optional<qltest::CwdGuard> cwd_guard_;
};

// --- Library lock ---

TEST_F(NtUtilTest, RecursionCountFollowsEntriesOfTheOwner) {
  EXPECT_EQ(nt_get_critical_section_recursion_count(), 0);
  nt_enter_critical_section();
  nt_enter_critical_section();
  // Entries nest: each one by the owner adds to the count and needs a leave of its own.
  EXPECT_EQ(nt_get_critical_section_recursion_count(), 2);
  int other_try = -1;
  int other_count = -1;
  std::thread([&] {
    other_try = nt_try_enter_critical_section();
    // The count belongs to the lock and not to the asking thread, so the other thread sees the
    // owner's 2.
    other_count = nt_get_critical_section_recursion_count();
    nt_leave_critical_section();  // not the owner: no effect
  }).join();
  EXPECT_EQ(other_try, 0);
  EXPECT_EQ(other_count, 2);
  nt_leave_critical_section();
  // One leave by the owner takes 2 to 1. Had the other thread's leave counted, this would be 0.
  EXPECT_EQ(nt_get_critical_section_recursion_count(), 1);
  EXPECT_EQ(nt_try_enter_critical_section(), 1);
  EXPECT_EQ(nt_get_critical_section_recursion_count(), 2);
  nt_leave_critical_section();
  nt_leave_critical_section();
  EXPECT_EQ(nt_get_critical_section_recursion_count(), 0);
  // Once the owner has left as often as it entered, another thread can take the lock; it gives it
  // back so that later cases find it free.
  std::thread([&] {
    other_try = nt_try_enter_critical_section();
    if (other_try) nt_leave_critical_section();
  }).join();
  EXPECT_EQ(other_try, 1);
}

TEST_F(NtUtilTest, LockExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // A plain long, guarded by nothing but the lock under test.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        nt_enter_critical_section();
        nt_enter_critical_section();
        // Reading and writing in two steps leaves a gap in which a second thread would cause a
        // lost update; then the total would fall short of 4 * 2000 = 8000.
        long seen = counter;
        counter = seen + 1;
        nt_leave_critical_section();
        nt_leave_critical_section();
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
  EXPECT_EQ(nt_get_critical_section_recursion_count(), 0);
}

// In a child: the initialisation opens the account caches once per process, which a later
// case in this process must not inherit.
TEST_F(NtUtilTest, InitRunsOnceAndLeavesTheLockFree) {
  // The function's return value becomes the child's exit status, so status 0 means that the lock
  // was left with a recursion count of 0 after both calls.
  qltest::ChildResult r = qltest::run_child([] {
    nt_init();
    nt_init();
    return nt_get_critical_section_recursion_count();
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// --- Platform facts ---

TEST_F(NtUtilTest, PlatformBitsFollowTheVersionAndTheForcingSwitch) {
  const struct {
    const char *force;    // nullptr: unset
    const char *version;  // nullptr: the default
    // Each expected text holds the bits in hex with the platform number, then the bits once more
    // after the probe has changed the version. The forced name is matched in any letter case and
    // beats the configured version: "vista" over 5.1 gives 800, not 400. An empty name acts as if
    // unset, and a version that cannot be read gives the same as win32s.
    const char *expected;
  } kCases[] = {
      {nullptr, nullptr, "1000 2\n1000\n"},
      {"VISTA", nullptr, "800 2\n800\n"},
      {"vista", "5.1", "800 2\n800\n"},
      {"nt6", nullptr, "1000 2\n1000\n"},
      {"", "10.0", "800 2\n800\n"},
      {"Win98", nullptr, "4 1\n4\n"},
      {"win95", nullptr, "2 1\n2\n"},
      {"win32s", nullptr, "1 0\n1\n"},
      {"nt4", nullptr, "200 2\n200\n"},
      {nullptr, "10.0", "800 2\n800\n"},
      {nullptr, "6.0", "800 2\n800\n"},
      {nullptr, "6.1", "1000 2\n1000\n"},
      {nullptr, "6.2", "1000 2\n1000\n"},
      {nullptr, "6.3.9600", "1000 2\n1000\n"},
      {nullptr, "5.1.2600", "400 2\n400\n"},
      {nullptr, "4.0", "200 2\n200\n"},
      {nullptr, "3.51", "100 2\n100\n"},
      {nullptr, "unreadable", "1 0\n1\n"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.force ? c.force : "(unset)") + " " +
                 (c.version ? c.version : "(default)"));
    // Written anew for each case, as empty text too, because the probe of the case before has
    // appended its own os.version line.
    host().write_file("host.conf", c.version ? std::string("os.version = ") + c.version + "\n"
                                             : std::string());
    set_env("ORVEX_FORCE_PLATFORM", c.force);
    qltest::ChildResult r = run_probe("platform");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, c.expected) << r.err;
  }
}

TEST_F(NtUtilTest, DriverControlCode) { EXPECT_EQ(nt_get_dezo_ioctl_cmd(), 0x96EE0u); }

// --- Long paths ---

struct WideResult {
  // 0 or -1 as the call returned it; error is the host's last error and err is errno, both cleared
  // before the call.
  int rc;
  uint32_t error;
  int err;
  std::string out;
};

WideResult wide_path(const std::string &in, size_t out_bytes = 2048) {
  // One character more than the whole ones in out_bytes, so that an odd size such as 17 still lies
  // inside the buffer.
  std::vector<char16_t> buf(out_bytes / 2 + 1, u'#');
  host_set_last_error(0);
  errno = 0;
  int rc = nt_get_wide_path(in.c_str(), buf.data(), out_bytes);
  // A braced list is evaluated from left to right, so both error values are read before the
  // conversion of the text could change them.
  return {rc, host_get_last_error(), errno, rc == 0 ? U(buf.data()) : std::string()};
}

TEST_F(NtUtilTest, PathsTakeTheLongPathForm) {
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  const struct {
    const char *in;
    const char *expected;
  } kCases[] = {
      {"C:\\dir\\file", "\\\\?\\C:\\dir\\file"},
      {"\\\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\f"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"c:/dir/../file", "\\\\?\\c:\\file"},
      {"//srv/share/a/./b", "\\\\?\\UNC\\srv\\share\\a\\b"},
      {"rel\\f", "\\\\?\\C:\\base\\rel\\f"},
      {"..\\up", "\\\\?\\C:\\up"},
      {"\\rooted", "\\\\?\\C:\\rooted"},
      {"\\\\?\\C:\\already\\..\\x", "\\\\?\\C:\\already\\..\\x"},
      {"\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\srv\\share"},
      {"C:\\caf\xc3\xa9", "\\\\?\\C:\\caf\xc3\xa9"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.in);
    WideResult r = wide_path(c.in);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, c.expected);
  }
}

// Conversions one after the other each give their own path's form, whatever the one before
// was: the same path again (into a buffer too small for it too), another of the same length,
// a longer or shorter one sharing its start, a relative one under two current directories.
TEST_F(NtUtilTest, EachConversionGivesItsOwnPathWhateverCameBefore) {
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  const struct {
    const char *in;
    size_t out_bytes;
    const char *expected;  // nullptr: too long for the buffer
    const char16_t *cwd;   // set before the conversion, or nullptr
  } kSteps[] = {
      {"C:\\ft\\f1.c", 2048, "\\\\?\\C:\\ft\\f1.c", nullptr},
      {"C:\\ft\\f1.c", 2048, "\\\\?\\C:\\ft\\f1.c", nullptr},
      {"C:\\ft\\f1.c", 20, nullptr, nullptr},
      {"C:\\ft\\f2.c", 2048, "\\\\?\\C:\\ft\\f2.c", nullptr},
      {"C:\\ft\\f2.cc", 2048, "\\\\?\\C:\\ft\\f2.cc", nullptr},
      {"C:\\ft\\f2", 2048, "\\\\?\\C:\\ft\\f2", nullptr},
      {"c:/ft/../f2", 2048, "\\\\?\\c:\\f2", nullptr},
      {"\\\\srv\\share\\f2", 2048, "\\\\?\\UNC\\srv\\share\\f2", nullptr},
      {"f2", 2048, "\\\\?\\C:\\base\\f2", nullptr},
      {"f2", 2048, "\\\\?\\C:\\f2", u"C:\\"},
      {"C:\\ft\\f1.c", 2048, "\\\\?\\C:\\ft\\f1.c", nullptr},
  };
  for (const auto &step : kSteps) {
    SCOPED_TRACE(std::string(step.in) + " into " + std::to_string(step.out_bytes));
    if (step.cwd) {
      // The row before converts the same "f2" under C:\base, so an answer kept by input text alone
      // would come out wrong here.
      ASSERT_TRUE(host_set_current_directory(step.cwd));
    }
    WideResult r = wide_path(step.in, step.out_bytes);
    if (step.expected == nullptr) {
      EXPECT_EQ(r.rc, -1);
      EXPECT_WIN32(r.error, NT_ERROR_BUFFER_OVERFLOW);
      EXPECT_EQ(r.err, ENAMETOOLONG);
    } else {
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.out, step.expected);
    }
  }
  // The full form alone, into a buffer too small for the path converted just before.
  char16_t small[8];
  // 16 bytes, where the ten characters of the path and the terminator need 22.
  EXPECT_EQ(nt_get_wide_full_path("C:\\ft\\f1.c", small, sizeof small), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(NtUtilTest, StrippingReversesTheLongPathForm) {
  const struct {
    const char16_t *in;
    const char16_t *expected;
  } kCases[] = {
      {u"\\\\?\\C:\\dir\\file", u"C:\\dir\\file"},
      {u"\\\\?\\UNC\\srv\\share\\f", u"\\\\srv\\share\\f"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {u"C:\\plain", u"C:\\plain"},
      {u"", u""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(U(c.in));
    char16_t out[64];
    ASSERT_EQ(nt_strip_prefix_from_wide_path(c.in, out, sizeof out), 0);
    EXPECT_EQ(std::u16string(out), c.expected);
    char thin[64];
    ASSERT_EQ(nt_get_thin_path(c.in, thin, sizeof thin), 0);
    EXPECT_EQ(std::string(thin), U(c.expected));
  }
  // In place.
  char16_t buf[64] = u"\\\\?\\UNC\\srv\\share\\f";
  ASSERT_EQ(nt_strip_prefix_from_wide_path(buf, buf, sizeof buf), 0);
  EXPECT_EQ(std::u16string(buf), u"\\\\srv\\share\\f");
  // What nt_get_wide_path makes, stripping gives back in full form.
  for (const char *path : {"C:\\dir\\file", "\\\\srv\\share\\f"}) {
    char16_t wide[64];
    ASSERT_EQ(nt_get_wide_path(path, wide, sizeof wide), 0);
    char thin[64];
    ASSERT_EQ(nt_get_thin_path(wide, thin, sizeof thin), 0);
    EXPECT_STREQ(thin, path);
  }
}

TEST_F(NtUtilTest, FullPathsAreMadeAbsolute) {
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  char out[64];
  // The ".." is resolved in the text: no directory "sub" has been made here.
  ASSERT_EQ(nt_get_full_path("sub\\..\\f.txt", out, sizeof out), 0);
  EXPECT_STREQ(out, "C:\\base\\f.txt");
  char16_t wide[64];
  // A rooted path without a drive takes the drive of the current directory, and forward slashes
  // become backslashes.
  ASSERT_EQ(nt_get_wide_full_path("/x/y", wide, sizeof wide), 0);
  EXPECT_EQ(std::u16string(wide), u"C:\\x\\y");
}

TEST_F(NtUtilTest, EveryLengthProblemIsABufferOverflow) {
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  // "\\?\C:\x" is 8 characters: 18 bytes with the terminator.
  EXPECT_EQ(wide_path("C:\\x", 18).rc, 0);
  const struct {
    const char *name;
    std::string in;
    size_t out_bytes;
  } kCases[] = {
      {"prefix does not fit", "C:\\x", 17},
      {"input longer than the work buffer", "C:\\" + std::string(1100, 'a'), 4096},
      {"full form longer than the work buffer", std::string(1018, 'a'), 4096},
      {"device path does not fit", "\\\\.\\pipe\\x", 20},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    WideResult r = wide_path(c.in, c.out_bytes);
    EXPECT_EQ(r.rc, -1);
    EXPECT_WIN32(r.error, NT_ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(r.err, ENAMETOOLONG);
  }
  char16_t small[4];
  // Four characters hold "C:\" and its terminator, but not "C:\x". The calls below need seven for
  // "C:\dir".
  EXPECT_EQ(nt_get_wide_full_path("C:\\x", small, sizeof small), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(nt_strip_prefix_from_wide_path(u"\\\\?\\C:\\dir", small, sizeof small), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(errno, ENAMETOOLONG);
  char thin[4];
  EXPECT_EQ(nt_get_thin_path(u"\\\\?\\C:\\dir", thin, sizeof thin), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(nt_get_full_path("C:\\dir", thin, sizeof thin), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(NtUtilTest, BadPathsFailWithTheMappedError) {
  // The byte 0xFF occurs in no valid UTF-8 text.
  WideResult r = wide_path("C:\\bad\xff");
  EXPECT_EQ(r.rc, -1);
  EXPECT_WIN32(r.error, NT_ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(r.err, EINVAL);
  // An empty path is an invalid name and not an overflow, though errno is EINVAL for it as for bad
  // encoding.
  r = wide_path("");
  EXPECT_EQ(r.rc, -1);
  EXPECT_WIN32(r.error, NT_ERROR_INVALID_NAME);
  EXPECT_EQ(r.err, EINVAL);
  // 0xD800 is the first half of a surrogate pair; without its second half it has no UTF-8 form.
  static const char16_t kLone[] = {u'C', u':', u'\\', 0xD800, 0};
  char thin[16];
  EXPECT_EQ(nt_get_thin_path(kLone, thin, sizeof thin), -1);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(NtUtilTest, NullPathsAreInvalidParameters) {
  char16_t wide[16];
  char narrow[16];
  // A null path is kept apart from an empty one: this expects NT_ERROR_INVALID_PARAMETER, the
  // empty path gives NT_ERROR_INVALID_NAME.
  auto expect_invalid = [](int rc) {
    EXPECT_EQ(rc, -1);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(errno, EINVAL);
  };
  expect_invalid(nt_get_wide_path(nullptr, wide, sizeof wide));
  expect_invalid(nt_get_wide_full_path(nullptr, wide, sizeof wide));
  expect_invalid(nt_get_full_path(nullptr, narrow, sizeof narrow));
  expect_invalid(nt_strip_prefix_from_wide_path(nullptr, wide, sizeof wide));
  expect_invalid(nt_get_thin_path(nullptr, narrow, sizeof narrow));
}

TEST_F(NtUtilTest, RunningOutOfMemoryFailsThePathCallsWithEnomem) {
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  nt_long_paths_allowed();  // read once beforehand: a failed read would allow them
  const char *path = "sub\\a long name\\..\\file.txt";
  // All the calls below share these two buffers, so each result has to be checked before the next
  // call overwrites it.
  char16_t wide[256];
  char narrow[256];
  const struct {
    const char *name;
    std::function<int()> call;
    const char *expected;  // what the call gives with memory enough
  } kCalls[] = {
      {"wide path", [&] { return nt_get_wide_path(path, wide, sizeof wide); },
       "\\\\?\\C:\\base\\sub\\file.txt"},
      {"wide full path", [&] { return nt_get_wide_full_path(path, wide, sizeof wide); },
       "C:\\base\\sub\\file.txt"},
      {"full path", [&] { return nt_get_full_path(path, narrow, sizeof narrow); }, nullptr},
      {"strip prefix",
       [&] {
         return nt_strip_prefix_from_wide_path(u"\\\\?\\UNC\\srv\\share\\f", wide,
                                               sizeof wide);
       },
       "\\\\srv\\share\\f"},
      {"thin path",
       [&] { return nt_get_thin_path(u"\\\\?\\C:\\dir\\file", narrow, sizeof narrow); },
       nullptr},
  };
  for (const auto &c : kCalls) {
    SCOPED_TRACE(c.name);
    // No success is accepted here: each allocation that fails has to show up as -1 with both error
    // values set.
    fail_each_allocation(c.call, [](int rc) {
      EXPECT_EQ(rc, -1);
      EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
      EXPECT_EQ(errno, ENOMEM);
    });
    // Once more with memory enough, to show that the failures before left nothing behind that
    // spoils a later call.
    ASSERT_EQ(c.call(), 0);
    if (c.expected) {
      EXPECT_EQ(U(wide), c.expected);
    }
  }
  // The thin path is the last row to write the narrow buffer, so this checks that row; the text of
  // the full path has been overwritten by then.
  EXPECT_STREQ(narrow, "C:\\dir\\file");
}

// The host calls that the path calls stand on fail the same way, and leave nothing half done.
TEST_F(NtUtilTest, RunningOutOfMemoryIsTheHostPathCallsDocumentedFailure) {
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  const std::u16string path = u"..\\base\\a long name\\..\\file.txt";
  char16_t buf[256];
  fail_each_allocation([&] { return host_get_full_path_name(path.c_str(), 256, buf); },
                       [](uint32_t len) {
                         EXPECT_EQ(len, 0u);
                         EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
                       });
  fail_each_allocation([&] { return host_get_current_directory(256, buf); }, [](uint32_t len) {
    EXPECT_EQ(len, 0u);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
  });
  // A marker: the call may assign its output only when it succeeds.
  std::string out = "untouched";
  fail_each_allocation([&] { return host_to_linux_path(path.c_str(), &out); },
                       [&](uint32_t rc) {
                         EXPECT_WIN32(rc, NT_ERROR_NOT_ENOUGH_MEMORY);
                         EXPECT_EQ(out, "untouched");
                       });
  // The helper's closing run has memory enough and leaves its result here. "a long name" does not
  // exist as a directory, so the ".." after it is resolved in the text.
  EXPECT_EQ(out, host().path() + "/drive_c/base/file.txt");
  // The drive bits have no separate error value; 0 stands for failure, and the last error tells
  // why.
  fail_each_allocation([] { return host_logical_drives(); }, [](uint32_t bits) {
    EXPECT_EQ(bits, 0u);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
  });
}

TEST_F(NtUtilTest, SettingTheCurrentDirectoryWithoutMemoryChangesNothing) {
  std::filesystem::create_directories(host().path() + "/d/dd");
  std::filesystem::create_directories(host().path() + "/share/dir");
  host().set_setting("drive.D", host().path() + "/d");
  host().set_setting("share.proj", host().path() + "/share");
  auto cwd = [] {
    char16_t buf[256];
    uint32_t n = host_get_current_directory(256, buf);
    // A count of 0 is an error, and one of 256 or more means that the text did not fit; in both
    // cases the buffer holds no usable path.
    return n > 0 && n < 256 ? U(std::u16string_view(buf, n)) : "<fail>";
  };
  auto d_drive = [] {
    char16_t buf[256];
    // "D:x" has no backslash after the drive, so it is resolved against the directory remembered
    // for D:, whichever drive is current.
    uint32_t n = host_get_full_path_name(u"D:x", 256, buf);
    return n > 0 && n < 256 ? U(std::u16string_view(buf, n)) : "<fail>";
  };
  // Visiting D:\dd first makes D: remember that directory, while C:\base becomes the current one.
  ASSERT_TRUE(host_set_current_directory(u"D:\\dd"));
  ASSERT_TRUE(host_set_current_directory(u"C:\\base"));
  char linux_before[PATH_MAX];
  // The Linux working directory is compared too, as a half-done change could move it and still
  // leave the host's own record alone.
  ASSERT_NE(getcwd(linux_before, sizeof linux_before), nullptr);
  fail_each_allocation([] { return host_set_current_directory(u"\\\\localhost\\proj\\dir"); },
                       [&](bool ok) {
                         EXPECT_FALSE(ok);
                         EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ENOUGH_MEMORY);
                         char linux_now[PATH_MAX];
                         ASSERT_NE(getcwd(linux_now, sizeof linux_now), nullptr);
                         EXPECT_STREQ(linux_now, linux_before);
                         EXPECT_EQ(cwd(), "C:\\base");
                       });
  // The loop ends with a run that succeeds, so the share is now the current directory and the
  // starting point for the next loop.
  EXPECT_EQ(cwd(), "\\\\localhost\\proj\\dir");
  fail_each_allocation([] { return host_set_current_directory(u"D:\\dd\\.."); }, [&](bool ok) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(cwd(), "\\\\localhost\\proj\\dir");
    // D: must still remember \dd: a failed change may not update the drive's directory ahead of
    // the current one.
    EXPECT_EQ(d_drive(), "D:\\dd\\x");
  });
  EXPECT_EQ(cwd(), "D:\\");
  // The successful change to D:\dd\.. has replaced the remembered directory as well, so D:x now
  // lies in the root of the drive.
  EXPECT_EQ(d_drive(), "D:\\x");
}

// One result line per input of long_path_inputs().
std::string probe_lines(bool limited) {
  // The three numbers are the return code, the host's last error and errno, as long_path_probe()
  // prints them.
  const char *ok = "0 0 0\n";
  std::string overflow = "-1 " + std::to_string(NT_ERROR_BUFFER_OVERFLOW) + " " +
                         std::to_string(ENAMETOOLONG) + "\n";
  std::string out = limited ? "allowed 0\n" : "allowed 1\n";
  out += ok;                                 // 259
  out += limited ? overflow : ok;            // 260
  out += limited ? overflow : ok;            // relative, 260
  out += ok;                                 // relative, 259
  // Under the limit the 329 bytes of the input itself are too many, even though its full form
  // "C:\b" has only 4 characters.
  out += limited ? overflow : ok;            // long input, short full form
  out += limited ? overflow : ok;            // 603
  return out;
}

TEST_F(NtUtilTest, LongPathsAreAllowedWithoutTheRegistrySwitch) {
  qltest::ChildResult r = run_probe("longpath");
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.out, probe_lines(false)) << r.err;
  // A value of 0 has to act just like no value at all, which the first run covered.
  uint32_t zero = 0;
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH, &zero, nullptr),
               NT_ERROR_SUCCESS);
  r = run_probe("longpath");
  EXPECT_EQ(r.out, probe_lines(false)) << r.err;
}

TEST_F(NtUtilTest, DisableUnicodeLongPathBringsBackThe260CharacterLimit) {
  uint32_t one = 1;
  // Set in the registry and not in this process: the probe is a new process and reads the switch
  // when it works out its allowance.
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH, &one, nullptr),
               NT_ERROR_SUCCESS);
  qltest::ChildResult r = run_probe("longpath");
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.out, probe_lines(true)) << r.err;
}

TEST_F(NtUtilTest, AForkAfterTheFirstHostCallRanOutOfMemoryGoesOn) {
  qltest::ChildResult r = run_probe("fork-after-failed-setup");
  ASSERT_TRUE(r.exited) << r.err;
  // "failed" matters as much as the child's 0: it proves that the first host call really did run
  // out of memory.
  EXPECT_EQ(r.out, "first made failed, child 0\n") << r.err;
}

TEST_F(NtUtilTest, DisablingLongPathsInTheProcessBringsBackTheLimit) {
  qltest::ChildResult r = run_probe("longpath-disabled");
  ASSERT_TRUE(r.exited) << r.err;
  // Switching long paths off by a call has to give the very same lines as switching them off in
  // the registry.
  EXPECT_EQ(r.out, probe_lines(true)) << r.err;
}

// --- Errors ---

std::string error_string(uint32_t code, int source, size_t size = 512) {
  // One byte more than the call is told about; it must still hold '#' afterwards.
  std::vector<char> buf(size + 1, '#');
  char *p = nt_get_error_string(code, source, buf.data(), size);
  // The function returns the caller's buffer and not a string of its own.
  EXPECT_EQ(p, buf.data());
  EXPECT_EQ(buf[size], '#');  // nothing past the caller's size
  return std::string(p);
}

TEST_F(NtUtilTest, ErrorTextsComeFromTheirTables) {
  const struct {
    uint32_t code;
    int source;
    std::string expected;
  } kCases[] = {
      {NT_ERROR_FILE_NOT_FOUND, 0, "The system cannot find the file specified."},
      {NT_NERR_NET_NOT_STARTED, 0, "The workstation driver is not installed."},
      {NT_NERR_NET_NOT_STARTED, 1, "The workstation driver is not installed."},
      {0xC0000022u, 2, "A process has requested access to an object but has not been granted it."},
      {0xC0000022u, 3, "A process has requested access to an object but has not been granted it."},
      {NT_ERROR_FILE_NOT_FOUND, 1,
       "Error 2: No additional description available for this system error."},
      {NT_ERROR_FILE_NOT_FOUND, 2,
       "Error 2: No additional description available for this system error."},
      {NT_ERROR_FILE_NOT_FOUND, 4,
       "Error 2: No additional description available for this system error."},
      {NT_ERROR_FILE_NOT_FOUND, -1,
       "Error 2: No additional description available for this system error."},
      {2999, 0, "Error 2999: No additional description available for this system error."},
      // Codes from 0x80000000 up (native status codes) read as negative numbers.
      {3221225506u, 0,
       "Error -1073741790: No additional description available for this system error."},
      {0xDEADBEEFu, 2,
       "Error -559038737: No additional description available for this system error."},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.code) + " source " + std::to_string(c.source));
    EXPECT_EQ(error_string(c.code, c.source), c.expected);
  }
}

TEST_F(NtUtilTest, ErrorTextsFitTheCallersBuffer) {
  const std::string last_resort = "No additional description available for this system error.";
  // The system text needs 45 bytes with its line end; the fallback 68.
  EXPECT_EQ(error_string(NT_ERROR_FILE_NOT_FOUND, 0, 45),
            "The system cannot find the file specified.");
  // One byte short for the system text, and the numbered fallback does not fit either, so the
  // plain sentence is cut to 43 characters and the terminator.
  EXPECT_EQ(error_string(NT_ERROR_FILE_NOT_FOUND, 0, 44), last_resort.substr(0, 43));
  EXPECT_EQ(error_string(NT_ERROR_FILE_NOT_FOUND, 1, 68),
            "Error 2: No additional description available for this system error.");
  // The nine characters of "Error 2: " are dropped before anything is cut: the sentence alone has
  // 58 characters and fits into 67 bytes whole.
  EXPECT_EQ(error_string(NT_ERROR_FILE_NOT_FOUND, 1, 67), last_resort);
  EXPECT_EQ(error_string(NT_ERROR_FILE_NOT_FOUND, 1, 10), last_resort.substr(0, 9));
  EXPECT_EQ(error_string(NT_ERROR_FILE_NOT_FOUND, 1, 1), "");
  char untouched[2] = {'u', '\0'};
  // With size 0 not even a terminator may be written; the pointer still comes back.
  EXPECT_EQ(nt_get_error_string(NT_ERROR_FILE_NOT_FOUND, 0, untouched, 0), untouched);
  EXPECT_EQ(untouched[0], 'u');
}

TEST_F(NtUtilTest, Win32ErrorsMapToErrnoWithoutTouchingErrno) {
  // A value that none of the mappings below yields, so a call that set errno instead of returning
  // its answer would show at the end.
  errno = EPIPE;
  EXPECT_EQ(nt_win32error2errno(0), 0);
  EXPECT_EQ(nt_win32error2errno(NT_ERROR_FILE_NOT_FOUND), ENOENT);
  EXPECT_EQ(nt_win32error2errno(NT_ERROR_ACCESS_DENIED), EACCES);
  EXPECT_EQ(nt_win32error2errno(NT_ERROR_ALREADY_EXISTS), EEXIST);
  EXPECT_EQ(nt_win32error2errno(NT_ERROR_MORE_DATA), EINVAL);
  EXPECT_EQ(errno, EPIPE);
}

// --- Diagnostics and counted strings ---

std::string read_debug_log(const std::string &root) {
  return qltest::read_file(root + "/debug.log");
}

TEST_F(NtUtilTest, DebugTraceWritesOnePrefixedLine) {
  // The trace must keep errno, so that it can stand between a failing call and the code that reads
  // its error.
  errno = EPIPE;
  nt_debug_trace("NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", "CreateFileW",
                 "ntutil.c", 42, 5u);
  EXPECT_EQ(errno, EPIPE);
  // The id in the prefix is the kernel's thread id, obtained by a direct system call.
  std::string prefix = "NtUtilX(pid: " + std::to_string(getpid()) +
                       ", tid: " + std::to_string(syscall(SYS_gettid)) + ") ";
  EXPECT_EQ(read_debug_log(host().path()),
            prefix + "NT_TRACE: Call to CreateFileW() at ntutil.c\\42 failed with status=0x5\n");
}

TEST_F(NtUtilTest, DebugTraceIsCutAt1023Characters) {
  std::string long_text(2000, 'x');
  nt_debug_trace("%s", long_text.c_str());
  std::string log = read_debug_log(host().path());
  // The prefix counts towards the 1023 characters, so fewer than that many x's are left. This
  // message has no line end, and here one is added.
  ASSERT_EQ(log.size(), 1024u);  // 1023 characters and the line end of the record
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log[1022], 'x');
}

TEST_F(NtUtilTest, ErrorTextsAndTracesSurviveRunningOutOfMemory) {
  const std::string text = error_string(NT_ERROR_FILE_NOT_FOUND, 0);
  const std::string fallback = "Error 2: No additional description available for this system "
                               "error.";
  char buf[512];
  fail_each_allocation([&] { return nt_get_error_string(NT_ERROR_FILE_NOT_FOUND, 0, buf, 512); },
                       [&](const char *got) {
                         EXPECT_EQ(got, buf);
                         // Either text will do, but whole: when the system text cannot be fetched,
                         // the numbered fallback takes its place.
                         EXPECT_TRUE(got == text || got == fallback) << got;
                       });
  fail_each_allocation(
      [] {
        errno = EPIPE;
        nt_debug_trace("%s", "trace line");
        // Losing the line for want of memory is allowed; changing errno is not.
        return errno;
      },
      [](int err) { EXPECT_EQ(err, EPIPE); });
  EXPECT_NE(read_debug_log(host().path()).find("trace line\n"), std::string::npos);
}

TEST_F(NtUtilTest, CountedStringsDescribeTheirText) {
  nt_counted_wstring_t s;
  const char16_t text[] = u"abc";
  nt_init_counted_wstring(&s, text);
  // Lengths are in bytes: three characters make 6, and the maximum adds 2 for the terminator.
  EXPECT_EQ(s.length, 6);
  EXPECT_EQ(s.maximum_length, 8);
  // The structure borrows the text and makes no copy, so the text has to outlive it.
  EXPECT_EQ(s.buffer, text);
  nt_init_counted_wstring(&s, nullptr);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.maximum_length, 0);
  EXPECT_EQ(s.buffer, nullptr);
  // Longer than 16-bit byte counts can describe: the longest length that still fits.
  std::u16string huge(40000, u'a');
  nt_init_counted_wstring(&s, huge.c_str());
  // 40000 characters would be 80000 bytes, beyond a 16-bit count. 0xFFFC is 32766 whole
  // characters, and with the terminator 0xFFFE, the largest even number that fits.
  EXPECT_EQ(s.length, 0xFFFC);
  EXPECT_EQ(s.maximum_length, 0xFFFE);
}

TEST_F(NtUtilTest, MadeCountedStringsOwnAConvertedCopy) {
  nt_counted_wstring_t s;
  // Unlike the path calls, this one returns 1 for success and 0 for failure. The input has six
  // bytes but only five characters, hence 10 bytes, and 12 with the terminator.
  ASSERT_EQ(nt_make_counted_wstring(&s, "h\xc3\xa9llo"), 1);
  EXPECT_EQ(s.length, 10);
  EXPECT_EQ(s.maximum_length, 12);
  EXPECT_EQ(std::u16string(s.buffer), u"h\u00e9llo");
  nt_free_counted_wstring(&s);
  // Freeing also resets the fields, so the structure can be filled again.
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0);
  ASSERT_EQ(nt_make_counted_wstring(&s, nullptr), 1);
  // A null text succeeds with no buffer at all.
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(nt_make_counted_wstring(&s, "bad\xff"), 0);
  ASSERT_EQ(nt_make_counted_wstring(&s, ""), 1);
  EXPECT_EQ(s.length, 0);
  // An empty text, unlike a null one, owns a buffer that holds just the terminator, so it has to
  // be freed.
  EXPECT_EQ(s.maximum_length, 2);
  nt_free_counted_wstring(&s);
}

}  // namespace ntutil_test
}  // namespace
