#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

TEST_F(HostRootTest, SettingsLastLineWinsAndDefaultsApply) {
  host().write_file("host.conf", "# comment\n os.version = 5.1 \nbroken line\n");
  host().set_setting("os.version", "10.0");
  EXPECT_EQ(host_setting("os.version"), "10.0");
  EXPECT_EQ(host_setting("missing", "dflt"), "dflt");
  EXPECT_EQ(host_setting("missing"), "");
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

}  // namespace
