/*
 * Checks that host_output_debug_string appends its text to debug.log under the host's root, one
 * line for each non-null call. The tests read the log back through read_log and compare it whole,
 * or line by line when several forked processes have written to it at once. One test also checks
 * that logging disturbs neither errno nor the last error.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostDebugTest = qltest::HostTest;

std::string read_log(const std::string &root) { return qltest::read_file(root + "/debug.log"); }

TEST_F(HostDebugTest, EachCallIsOneLineAppendedToTheLog) {
  host_output_debug_string("first\n");
  host_output_debug_string("second");
  host_output_debug_string("");
  host_output_debug_string(nullptr);
  // "second" gains the newline it lacks, while "first\n" gets no extra one. An empty string still
  // makes an empty line, and a null pointer adds nothing.
  EXPECT_EQ(read_log(host().path()), "first\nsecond\n\n");
}

TEST_F(HostDebugTest, OutputLeavesErrnoAndTheLastErrorAlone) {
  errno = EPIPE;
  host_set_last_error(NT_ERROR_ACCESS_DENIED);
  host_output_debug_string("x\n");
  EXPECT_EQ(errno, EPIPE);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
}

TEST_F(HostDebugTest, ConcurrentWritersNeverMixTheirLines) {
  constexpr int kWriters = 4;
  constexpr int kLines = 300;
  const std::string pad(200, 'p');
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = qltest::fork_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i) {
        std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " " +
                           pad + "\n";
        host_output_debug_string(line.c_str());
      }
      // _exit ends the child at once, so it never runs on into the parent's checks or the test
      // runner's exit handlers.
      _exit(0);
    }
    children.push_back(pid);
  }
  // All writers must have ended before the log is read, or the total could fall short.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(qltest::wait_child(pid, &status), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream log(read_log(host().path()));
  std::map<int, int> next;  // each writer's lines arrive in its own order
  std::string line;
  int total = 0;
  while (std::getline(log, line)) {
    int w = -1, i = -1;
    char rest[256] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d %255s", &w, &i, rest), 3) << line;
    EXPECT_EQ(std::string(rest), pad);
    EXPECT_EQ(i, next[w]++);
    ++total;
  }
  EXPECT_EQ(total, kWriters * kLines);
}

}  // namespace
