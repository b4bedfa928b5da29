// The test for and the termination of a process by id.
#include "ks/procutl.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

TEST(Procutl, ExistsAnswersForOwnOthersAndMissing) {
  EXPECT_EQ(procutl_exists(getpid()), 1);
  EXPECT_EQ(procutl_exists(0), 0);
  EXPECT_EQ(procutl_exists(0x7FFFFFF0), 0);
}

TEST(Procutl, ProcessOfAnotherUserExists) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  auto r = qltest::run_child([] {
    CHILD_CHECK_EQ(setgid(65534), 0);
    CHILD_CHECK_EQ(setuid(65534), 0);
    // Process 1 runs as root: it may not be opened, yet it exists.
    CHILD_CHECK(procutl_exists(1) == 1 && procutl_terminate(1) == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST(Procutl, TerminateEndsTheProcess) {
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(procutl_terminate(child), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(procutl_terminate(child), 1);
}

}  // namespace
