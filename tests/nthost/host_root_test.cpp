#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include "host/host.h"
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

}  // namespace
