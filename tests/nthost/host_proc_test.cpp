/*
 * Checks process handles of the host layer against real Linux processes: the test process itself,
 * a forked child, and ids that name no process. A handle is opened with chosen access rights,
 * queried for the process id and parent id, then closed, after which it must be refused. The child
 * stays alive in a pause until the parent has queried it and kills it.
 */
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "host/host.h"
#include "host/host_obns.h"
#include "host/host_proc.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostProcTest = qltest::HostTest;

// An id that no process has: Linux gives ids below pid_max.
uint32_t unused_pid() {
  std::string text = qltest::read_file("/proc/sys/kernel/pid_max");
  return text.empty() ? 0x7FFFFFFFu : uint32_t(std::stoul(text));
}

TEST_F(HostProcTest, BasicInformationNamesTheParent) {
  host_process_t self = host_open_process(HOST_PROCESS_QUERY_INFORMATION, false, getpid());
  ASSERT_NE(self, nullptr);
  host_process_basic_information_t info{};
  EXPECT_EQ(host_nt_query_process_basic_information(self, &info), HOST_STATUS_SUCCESS);
  EXPECT_EQ(info.unique_process_id, uint32_t(getpid()));
  EXPECT_EQ(info.inherited_from_unique_process_id, uint32_t(getppid()));
  EXPECT_TRUE(host_close_process_handle(self));

  // A child of this process, whose command name holds what would end the name early.
  int ready[2];
  // The child writes its byte only after renaming itself, so the parent's read below holds the
  // checks back until the new name is in place.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = qltest::fork_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, "odd) 7 (x", 0, 0, 0);
    char c = 'r';
    CHILD_CHECK_EQ(write(ready[1], &c, 1), 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The stat line puts the name in parentheses before the state and the parent id, so a parser
  // stopping at the name's first ")" would misplace both.
  ASSERT_NE(qltest::read_file("/proc/" + std::to_string(child) + "/stat").find("odd) 7 (x"),
            std::string::npos);
  host_process_t h = host_open_process(HOST_PROCESS_QUERY_LIMITED_INFORMATION, false, child);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(host_nt_query_process_basic_information(h, &info), HOST_STATUS_SUCCESS);
  EXPECT_EQ(info.unique_process_id, uint32_t(child));
  EXPECT_EQ(info.inherited_from_unique_process_id, uint32_t(getpid()));
  EXPECT_TRUE(host_close_process_handle(h));
  kill(child, SIGKILL);
  qltest::wait_child(child, nullptr);
}

TEST_F(HostProcTest, MissingProcessesRightsAndHandles) {
  for (uint32_t pid : {0u, unused_pid()}) {
    SCOPED_TRACE(pid);
    host_set_last_error(0);
    EXPECT_EQ(host_open_process(HOST_PROCESS_QUERY_INFORMATION, false, pid), nullptr);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  }
  // No query right is asked for, so the open succeeds and only the query is refused.
  host_process_t h = host_open_process(0x0001 /* terminate */, false, getpid());
  ASSERT_NE(h, nullptr);
  host_process_basic_information_t info{};
  EXPECT_EQ(host_nt_query_process_basic_information(h, &info), HOST_STATUS_ACCESS_DENIED);
  EXPECT_TRUE(host_close_process_handle(h));
  EXPECT_FALSE(host_close_process_handle(h));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
  EXPECT_EQ(host_nt_query_process_basic_information(h, &info), HOST_STATUS_INVALID_HANDLE);
}

}  // namespace
