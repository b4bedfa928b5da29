#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include "host/host.h"
#include "host/host_time.h"
#include "host_fixture.h"

namespace {

using HostRootTest = qltest::HostTest;

TEST_F(HostRootTest, RootFollowsTheEnvironmentAndIsCreated) {
  std::string sub = host().path() + "/nested/root/";
  set_env("QUILLON_HOST_ROOT", sub.c_str());
  EXPECT_EQ(host_root(), host().path() + "/nested/root");
  EXPECT_TRUE(std::filesystem::is_directory(host().path() + "/nested/root"));
}

// The root is the variable as it stands at each call, whichever way the environment changed:
// a new value, entries added or removed around it, a putenv string changed in place, none.
TEST_F(HostRootTest, RootFollowsEveryChangeOfTheEnvironment) {
  const std::string base = host().path();
  set_env("HOME", base.c_str());
  set_env("QUILLON_HOST_ROOT", (base + "/a").c_str());
  EXPECT_EQ(host_root(), base + "/a");
  set_env("QUILLON_HOST_ROOT", (base + "/b").c_str());
  EXPECT_EQ(host_root(), base + "/b");
  // New entries may move the environment to a new array; removing one before the root's
  // entry moves it to another slot.
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("QL_ROOT_TEST_" + std::to_string(i));
  for (const std::string &n : names) setenv(n.c_str(), "x", 1);
  EXPECT_EQ(host_root(), base + "/b");
  set_env("QUILLON_HOST_ROOT", (base + "/c").c_str());
  EXPECT_EQ(host_root(), base + "/c");
  for (const std::string &n : names) unsetenv(n.c_str());
  EXPECT_EQ(host_root(), base + "/c");
  static char entry[256];
  std::snprintf(entry, sizeof entry, "QUILLON_HOST_ROOT=%s/d", base.c_str());
  putenv(entry);
  EXPECT_EQ(host_root(), base + "/d");
  entry[std::strlen(entry) - 1] = 'e';
  EXPECT_EQ(host_root(), base + "/e");
  set_env("QUILLON_HOST_ROOT", nullptr);
  EXPECT_EQ(host_root(), base + "/.local/state/quillon/host");
  set_env("QUILLON_HOST_ROOT", (base + "/f").c_str());
  EXPECT_EQ(host_root(), base + "/f");
}

TEST_F(HostRootTest, SettingsLastLineWinsAndDefaultsApply) {
  host().write_file("host.conf", "# comment\n os.version = 5.1 \nbroken line\n");
  host().set_setting("os.version", "10.0");
  EXPECT_EQ(host_setting("os.version"), "10.0");
  EXPECT_EQ(host_setting("missing", "dflt"), "dflt");
  EXPECT_EQ(host_setting("missing"), "");
}

// With a sleep log each pause is written down and taken at once: the clocks do not move.
TEST_F(HostRootTest, SleepLogRecordsPausesWithoutWaiting) {
  host().set_setting("clock.sleep_log", "pauses");
  const uint64_t before = host_get_tick_count64();
  host_sleep(250);
  host_sleep(4000);
  host_sleep(0);
  EXPECT_LT(host_get_tick_count64() - before, 2000u);
  std::ifstream in(host().path() + "/pauses");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "250\n4000\n0\n");
  // A name that leaves the root is no log: the sleep is an ordinary one.
  host().set_setting("clock.sleep_log", "../x");
  host_sleep(1);
  EXPECT_FALSE(std::filesystem::exists(host().path() + "/../x"));
  host().set_setting("clock.sleep_log", "");
}

// The failures the test support reports while `run` runs, caught instead of failing this test.
template <class F>
void catch_failures(::testing::TestPartResultArray *failures, F run) {
  ::testing::ScopedFakeTestPartResultReporter reporter(
      ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, failures);
  run();
}

// A check that fails in a child reaches the parent as a failure at the check's line, with its
// text, the value expected and the value got; checks that hold report nothing.
TEST(ChildCheck, TheParentLearnsWhatFailed) {
  struct Case {
    const char *name;
    std::function<void()> body;
    int line;  // of the failing check, 0 for none
    std::vector<std::string> texts;
  } cases[] = {
      {"holding checks", [] {
         CHILD_CHECK(1 + 1 == 2);
         CHILD_CHECK_EQ(std::string("a"), "a");
         CHILD_CHECK_NE(3u, 4);
       }, 0, {}},
      {"equality", [] {
         const int status = 3;
         CHILD_CHECK_EQ(status, 0);
       }, __LINE__ - 1, {"status == 0", "Expected: 0", "Got: 3"}},
      {"texts", [] { CHILD_CHECK_EQ(std::string("got\n"), "want"); }, __LINE__,
       {"Expected: \"want\"", "Got: \"got\\n\""}},
      {"inequality", [] { CHILD_CHECK_NE(7, 7); }, __LINE__,
       {"7 != 7", "Expected: not 7", "Got: 7"}},
      {"condition", [] {
         const char *p = nullptr;
         CHILD_CHECK(p != nullptr);
       }, __LINE__ - 1, {"p != nullptr", "Expected: true", "Got: false"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qltest::ChildResult r;
    ::testing::TestPartResultArray failures;
    catch_failures(&failures, [&] {
      r = qltest::run_child([&] {
        c.body();
        std::printf("after\n");
        return 0;
      });
    });
    ASSERT_TRUE(r.exited);
    if (c.line == 0) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "after\n");
      EXPECT_EQ(failures.size(), 0);
      continue;
    }
    // The first failing check ends the child.
    EXPECT_EQ(r.status, qltest::kChildCheckFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.failed_checks, 1);
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &f = failures.GetTestPartResult(0);
    EXPECT_TRUE(f.nonfatally_failed());
    EXPECT_STREQ(f.file_name(), __FILE__);
    EXPECT_EQ(f.line_number(), c.line);
    for (const std::string &text : c.texts) EXPECT_THAT(f.message(), ::testing::HasSubstr(text));
  }
}

// Children of fork_child, several at once, report to the wait for each.
TEST(ChildCheck, ForkedChildrenReportThroughTheirWait) {
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = qltest::fork_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CHILD_CHECK_EQ(i % 2, 0);
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<int> statuses;
  ::testing::TestPartResultArray failures;
  catch_failures(&failures, [&] {
    for (pid_t pid : children) {
      int status = -1;
      EXPECT_EQ(qltest::wait_child(pid, &status), pid);
      statuses.push_back(status);
    }
  });
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_TRUE(WIFEXITED(statuses[1]) && WEXITSTATUS(statuses[1]) == qltest::kChildCheckFailed);
  EXPECT_EQ(statuses[2], 0);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("i % 2 == 0"));
}

// The settings are read once, and host.conf is looked at again only once a second (timed here
// by a clock of the test's) or at the reload call; the clock offset follows the settings.
int64_t test_now = 0;
int64_t test_clock() { return test_now; }

TEST_F(HostRootTest, SettingsAreReadOnceAndAgainOnlyAfterAChangeOrAReload) {
  test_now = int64_t(1) << 40;
  host_set_settings_clock(test_clock);
  const std::string conf = host().path() + "/host.conf";
  auto write_behind = [&](const std::string &text) { std::ofstream(conf) << text; };
  write_behind("clock.offset = 7200\nkey = one\n");
  host_reload_settings();
  EXPECT_EQ(host_setting("key"), "one");
  const uint64_t reads = host_settings_reads();
  nt_filetime_t ft;
  for (int i = 0; i < 1000; ++i) {
    host_setting("key");
    host_get_system_time_as_file_time(&ft);
    host_root();
  }
  EXPECT_EQ(host_settings_reads(), reads) << "host.conf read on a call";
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  host_get_system_time_as_file_time(&ft);
  const int64_t seconds = int64_t((uint64_t(ft.high) << 32 | ft.low) / 10000000) -
                          int64_t(11644473600) - int64_t(ts.tv_sec);
  EXPECT_NEAR(double(seconds), 7200.0, 2.0) << "clock offset";

  struct Step {
    const char *text;     // host.conf written behind the host layer's back, or nullptr
    int64_t advance_ms;   // the test clock moved on
    bool reload;          // host_reload_settings called
    const char *expected;
    uint64_t new_reads;
  };
  const Step kSteps[] = {
      {"clock.offset = 0\nkey = two, longer\n", 0, false, "one", 0},
      {nullptr, 999, false, "one", 0},
      {nullptr, 1, false, "two, longer", 1},
      {nullptr, 5000, false, "two, longer", 0},  // looked at, unchanged: not read
      {"key = three\n", 0, true, "three", 1},
      {nullptr, 0, true, "three", 1},  // a reload reads whatever the file's status says
  };
  for (const Step &step : kSteps) {
    SCOPED_TRACE(step.expected);
    const uint64_t before = host_settings_reads();
    if (step.text) write_behind(step.text);
    test_now += step.advance_ms * 1000000;
    if (step.reload) host_reload_settings();
    EXPECT_EQ(host_setting("key"), step.expected);
    EXPECT_EQ(host_settings_reads() - before, step.new_reads);
  }
  clock_gettime(CLOCK_REALTIME, &ts);
  host_get_system_time_as_file_time(&ft);
  EXPECT_LT(int64_t((uint64_t(ft.high) << 32 | ft.low) / 10000000) - int64_t(11644473600) -
                int64_t(ts.tv_sec),
            2)
      << "clock offset after the change";
  host_set_settings_clock(nullptr);
}

namespace host_root_test {

// A thread of its own that runs each task given to it and hands back its result: its view of
// the settings lasts from one task to the next, as a worker thread's does.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::string run(std::function<std::string()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(task);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !task_; });
    return result_;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || task_; });
      if (done_) return;
      result_ = task_();
      task_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<std::string()> task_;
  std::string result_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace host_root_test

using host_root_test::Worker;

// The host clock's offset from the Linux clock, in whole hours.
int64_t offset_hours() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  nt_filetime_t ft;
  host_get_system_time_as_file_time(&ft);
  const int64_t seconds = int64_t((uint64_t(ft.high) << 32 | ft.low) / 10000000) -
                          int64_t(11644473600) - int64_t(ts.tv_sec);
  return (seconds + 1800 + 360000) / 3600 - 100;
}

// The clock offset and the drive map built on the settings follow a host.conf changed behind
// the host layer's back in every thread: not within the second after the last look, but after
// the next look (whichever thread made it) and at once after a reload.
TEST_F(HostRootTest, EveryThreadSeesTheChangedSettingsOfTheClockAndTheDrives) {
  test_now = int64_t(1) << 40;
  host_set_settings_clock(test_clock);
  const std::string conf = host().path() + "/host.conf";
  const std::string qa = host().path() + "/qa", qb = host().path() + "/qb";
  // Each text has a length of its own, so that the file's status always shows the change.
  int writes = 0;
  auto write_behind = [&](int64_t offset, bool on_b) {
    std::ofstream(conf) << "clock.offset = " << offset << "\ndrive.q = " << (on_b ? qb : qa)
                        << "\n#" << std::string(size_t(++writes), 'x') << "\n";
  };
  // What a thread sees: the clock's offset in hours and where Q: lies.
  auto seen = [] {
    const int64_t hours = offset_hours();
    std::string q;
    if (host_to_linux_path(u"Q:\\f", &q) != 0) q = "unmapped";
    return std::to_string(hours) + " " + q;
  };
  write_behind(3600, false);
  host_reload_settings();
  Worker worker;
  ASSERT_EQ(worker.run(seen), "1 " + qa + "/f");
  ASSERT_EQ(seen(), "1 " + qa + "/f");

  struct Step {
    const char *name;
    bool write;           // host.conf written behind the host layer's back ...
    int64_t offset;       // ... with this offset
    bool write_b;         // ... and Q: on qb
    int64_t advance_ms;   // the test clock moved on
    bool reload;          // host_reload_settings called
    bool main_first;      // the main thread asks before the worker
    int hours;            // what both threads see
    bool on_b;
  };
  const Step kSteps[] = {
      {"within the second", true, -3600, true, 999, false, false, 1, false},
      {"the main thread looked", false, 0, false, 1, false, true, -1, true},
      {"reloaded", true, 7200, false, 0, true, false, 2, false},
      {"the worker looked", true, 0, true, 1000, false, false, 0, true},
  };
  for (const Step &step : kSteps) {
    SCOPED_TRACE(step.name);
    if (step.write) write_behind(step.offset, step.write_b);
    test_now += step.advance_ms * 1000000;
    if (step.reload) host_reload_settings();
    const std::string expected =
        std::to_string(step.hours) + " " + (step.on_b ? qb : qa) + "/f";
    if (step.main_first) {
      EXPECT_EQ(seen(), expected);
    }
    EXPECT_EQ(worker.run(seen), expected);
    EXPECT_EQ(seen(), expected);
  }
  host_set_settings_clock(nullptr);
}

// The clock's offset is that of the root the environment names at each read, with no reload:
// each change is made while the thread's view of the settings holds (the read just before it
// found everything known), so that the view's way is the one that must notice it.
TEST_F(HostRootTest, TheClockFollowsTheRootTheEnvironmentNamesAtEachRead) {
  const std::string base = host().path();
  set_env("HOME", base.c_str());
  // Three roots, each with an offset of its own: qa, qb and the default one under $HOME.
  const std::string qa = base + "/qa", qb = base + "/qb";
  host().write_file("qa/host.conf", "clock.offset = 3600\n");
  host().write_file("qb/host.conf", "clock.offset = 7200\n");
  host().write_file(".local/state/quillon/host/host.conf", "clock.offset = -3600\n");
  auto hours = offset_hours;
  // An entry of its own for putenv, with room for a separator written in place.
  static char entry[512];
  std::snprintf(entry, sizeof entry - 1, "QUILLON_HOST_ROOT=%s", qa.c_str());
  const size_t end = std::strlen(entry);
  struct Step {
    const char *name;
    std::function<void()> change;
    int hours;
  };
  const Step kSteps[] = {
      {"set to qa", [&] { set_env("QUILLON_HOST_ROOT", qa.c_str()); }, 1},
      {"set to qb", [&] { set_env("QUILLON_HOST_ROOT", qb.c_str()); }, 2},
      {"put to qa", [&] { putenv(entry); }, 1},
      {"changed in place to qb", [&] { entry[end - 1] = 'b'; }, 2},
      {"a separator added in place", [&] { entry[end] = '/'; }, 2},
      {"changed in place to qa/", [&] { entry[end - 1] = 'a'; }, 1},
      {"unset", [&] { set_env("QUILLON_HOST_ROOT", nullptr); }, -1},
      {"set to qb again", [&] { set_env("QUILLON_HOST_ROOT", qb.c_str()); }, 2},
  };
  for (const Step &step : kSteps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(hours(), hours());  // the view holds before the change
    step.change();
    EXPECT_EQ(hours(), step.hours);
    EXPECT_EQ(hours(), step.hours);
  }
}

// The environment the program started with, before any test changed it.
char **const kStartingEnvironment = environ;

// A program started without QUILLON_HOST_ROOT uses the default root under $HOME, and the
// clock follows every change of HOME, and the variable once it is set, at the next read.
TEST_F(HostRootTest, TheDefaultRootFollowsHomeAtEachRead) {
  const std::string base = host().path();
  host().write_file("h1/.local/state/quillon/host/host.conf", "clock.offset = 3600\n");
  host().write_file("h2/.local/state/quillon/host/host.conf", "clock.offset = 7200\n");
  host().write_file("qa/host.conf", "clock.offset = 18000\n");
  const auto r = qltest::run_child([&] {
    // Back in the starting environment, without the variable; HOME is changed in its slot.
    environ = kStartingEnvironment;
    unsetenv("QUILLON_HOST_ROOT");
    CHILD_CHECK(environ == kStartingEnvironment);
    if (std::getenv("HOME") == nullptr) return 0;  // HOME could not be changed in place
    setenv("HOME", (base + "/h1").c_str(), 1);
    CHILD_CHECK(environ == kStartingEnvironment);
    CHILD_CHECK_EQ(host_root(), base + "/h1/.local/state/quillon/host");
    CHILD_CHECK_EQ(offset_hours(), 1);
    CHILD_CHECK_EQ(offset_hours(), 1);
    setenv("HOME", (base + "/h2").c_str(), 1);
    CHILD_CHECK_EQ(offset_hours(), 2);
    CHILD_CHECK_EQ(host_root(), base + "/h2/.local/state/quillon/host");
    // A HOME entry of putenv's, then changed in place.
    static char entry[512];
    std::snprintf(entry, sizeof entry, "HOME=%s/h1", base.c_str());
    putenv(entry);
    CHILD_CHECK_EQ(offset_hours(), 1);
    entry[std::strlen(entry) - 1] = '2';
    CHILD_CHECK_EQ(offset_hours(), 2);
    entry[std::strlen(entry) - 1] = '1';
    CHILD_CHECK_EQ(offset_hours(), 1);
    // The variable set: the environment moves to an array of its own.
    setenv("QUILLON_HOST_ROOT", (base + "/qa").c_str(), 1);
    CHILD_CHECK_EQ(offset_hours(), 5);
    CHILD_CHECK_EQ(host_root(), base + "/qa");
    unsetenv("QUILLON_HOST_ROOT");
    CHILD_CHECK_EQ(offset_hours(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Without a clock of the test's, a reload makes every thread read the new offset at once, the
// thread that reloaded and one whose view of the settings held until then.
TEST_F(HostRootTest, EveryThreadReadsTheClockOffsetOfAReloadAtOnce) {
  auto hours = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    nt_filetime_t ft;
    host_get_system_time_as_file_time(&ft);
    const int64_t seconds = int64_t((uint64_t(ft.high) << 32 | ft.low) / 10000000) -
                            int64_t(11644473600) - int64_t(ts.tv_sec);
    return std::to_string((seconds + 1800 + 360000) / 3600 - 100);
  };
  Worker worker;
  for (int offset : {1, -2, 0, 3}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(worker.run(hours), worker.run(hours));
    ASSERT_EQ(hours(), hours());
    host().set_setting("clock.offset", std::to_string(offset * 3600));  // reloads
    EXPECT_EQ(hours(), std::to_string(offset));
    EXPECT_EQ(worker.run(hours), std::to_string(offset));
  }
}

// A host.conf that is there but cannot be read at the moment (no descriptor left) keeps the
// settings already read, and the next call reads it once it can: it is not taken as empty.
TEST_F(HostRootTest, SettingsThatCannotBeReadNowAreKeptAndReadAtTheNextCall) {
  host().write_file("host.conf", "key = one\n");
  host_reload_settings();
  ASSERT_EQ(host_setting("key"), "one");
  qltest::ChildResult r = qltest::run_child([&] {
    CHILD_CHECK_EQ(host_setting("key"), "one");
    host().write_file("host.conf", "key = three\n");
    host_reload_settings();
    const std::vector<int> held = qltest::take_every_descriptor();
    CHILD_CHECK_EQ(host_setting("key", "none"), "one");
    CHILD_CHECK_EQ(host_setting("key", "none"), "one");
    for (int fd : held) close(fd);
    CHILD_CHECK_EQ(host_setting("key", "none"), "three");
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
}

}  // namespace
