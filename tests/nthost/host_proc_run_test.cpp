// Started processes, pipes, named events, timers, waits, environment expansion and the command
// interpreter's translation.
#include "host/host_run.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/host_signal.h"
#include "host_fixture.h"

namespace {

class HostProcRun : public qltest::HostTest {
 protected:
  // Runs a command line with its output through a pipe; the output and the exit code.
  std::string run(const char *command_line, uint32_t *code, char *const *argv = nullptr) {
    int rd = -1, wr = -1;
    EXPECT_TRUE(host_create_pipe(&rd, &wr, true));
    // The child is started with inheritance on, so the read end is held back and only the write
    // end passes to it.
    host_set_handle_inheritable(rd, false);
    host_startup_info_t si = {};
    si.flags = HOST_STARTF_USESTDHANDLES;
    si.std_input = -1;
    si.std_output = wr;
    si.std_error = wr;
    host_child_t child = host_create_process(nullptr, command_line, argv, nullptr, true, 0, &si,
                                             nullptr);
    // Our own write end must go before the loop below: while a writer remains open, the read would
    // never see the end of the output and the loop would hang.
    host_close_fd(wr);
    if (child == nullptr) {
      host_close_fd(rd);
      return "(not started)";
    }
    std::string out;
    char buf[256];
    uint32_t done = 0;
    while (host_read_pipe(rd, buf, sizeof buf, &done)) out.append(buf, done);
    // The end of the output arrives as a failed read with this error; another code means the loop
    // stopped early.
    EXPECT_EQ(host_get_last_error(), NT_ERROR_BROKEN_PIPE);
    host_waitable_t w = {HOST_WAIT_CHILD, child};
    // The wait comes after the pipe is drained, as a child with much output would otherwise block
    // on a full pipe while we waited for it.
    EXPECT_EQ(host_wait_for_multiple(1, &w, 10000), HOST_WAIT_OBJECT_0);
    EXPECT_TRUE(host_get_exit_code_process(child, code));
    host_close_child(child);
    host_close_fd(rd);
    return out;
  }
};

TEST_F(HostProcRun, CommandInterpreterTranslation) {
  host().write_file("drive_c/dir/f.txt", "content\n");
  // Nothing is written at this path. The last case shows that a line starting with the COMSPEC
  // path is still taken as the interpreter.
  set_env("COMSPEC", "C:\\shells\\my shell.exe");
  // In sh a single & would send the first command to the background, so it has to become a plain
  // sequence. "cd \" leads to the Linux root, not to the directory of drive C:, and the exit code
  // of the line is passed through.
  struct Case {
    const char *line;
    const char *out;
    uint32_t code;
  } cases[] = {
      {"cmd.exe /c echo a & echo b", "a\nb\n", 0},
      {"cmd /c cd \\ & pwd", "/\n", 0},
      {"cmd /c cat \"C:\\dir\\f.txt\"", "content\n", 0},
      {"CMD.EXE /C exit 4", "", 4},
      {"\"C:\\shells\\my shell.exe\" /c echo comspec", "comspec\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    uint32_t code = 99;
    EXPECT_EQ(run(c.line, &code), c.out);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(HostProcRun, WindowsCommandLineRules) {
  uint32_t code = 0;
  // Quotes keep "a b" together, a backslash before a quote gives a plain quote, and a doubled
  // quote inside quotes gives one quote. printf repeats its format for each argument, so every "|"
  // marks where one ended.
  EXPECT_EQ(run("/usr/bin/printf \"%s|\" \"a b\" c\\\"d \"e\"\"f\"", &code), "a b|c\"d|e\"f|");
  char a0[] = "printf", a1[] = "%s|", a2[] = "\"kept\" as is";
  char *argv[] = {a0, a1, a2, nullptr};
  // With argv given there is no command line to parse, so the quotes arrive as ordinary
  // characters.
  EXPECT_EQ(run(nullptr, &code, argv), "\"kept\" as is|");
}

TEST_F(HostProcRun, MissingProgramFails) {
  host_startup_info_t si = {};
  // The create call itself has to report the missing program, instead of returning a child that
  // exits at once.
  EXPECT_EQ(host_create_process(nullptr, "C:\\no\\such.exe arg", nullptr, nullptr, true, 0, &si,
                                nullptr),
            nullptr);
  EXPECT_EQ(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(HostProcRun, NamedAutoResetEventAcrossProcesses) {
  host_event_t e = host_create_event(false, false, "ql_test_event", true);
  ASSERT_NE(e, nullptr);
  host_waitable_t w = {HOST_WAIT_EVENT, e};
  // A timeout of 0 only polls, and the event starts out not set.
  EXPECT_EQ(host_wait_for_multiple(1, &w, 0), NT_WAIT_TIMEOUT);
  auto r = qltest::run_child([] {
    // The child knows the event only by its name, so the signal seen afterwards has crossed
    // between processes.
    host_event_t other = host_open_event(HOST_EVENT_MODIFY_STATE, "ql_test_event");
    CHILD_CHECK(other != nullptr && host_set_event(other) && host_close_event(other));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(host_wait_for_multiple(1, &w, 1000), HOST_WAIT_OBJECT_0);
  EXPECT_EQ(host_wait_for_multiple(1, &w, 0), NT_WAIT_TIMEOUT);  // reset by the wait
  // Only root can switch to another user. The group changes first, since it can no longer be
  // changed after setuid. The refusal must read as access denied, not as a missing event.
  if (geteuid() == 0) {
    auto denied = qltest::run_child([] {
      CHILD_CHECK_EQ(setgid(65534), 0);
      CHILD_CHECK_EQ(setuid(65534), 0);
      CHILD_CHECK(host_open_event(HOST_EVENT_MODIFY_STATE, "ql_test_event") == nullptr &&
                  host_get_last_error() == NT_ERROR_ACCESS_DENIED);
      return 0;
    });
    EXPECT_EQ(denied.status, 0);
  }
  EXPECT_EQ(host_open_event(HOST_EVENT_MODIFY_STATE, "no_such_event"), nullptr);
  EXPECT_EQ(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  host_close_event(e);
}

TEST_F(HostProcRun, TimerAndChildInOneWait) {
  host_timer_t t = host_create_waitable_timer(false);
  ASSERT_TRUE(host_set_waitable_timer(t, 50));
  char a0[] = "sleep", a1[] = "2";
  char *argv[] = {a0, a1, nullptr};
  host_startup_info_t si = {};
  host_child_t child = host_create_process(nullptr, nullptr, argv, nullptr, false, 0, &si, nullptr);
  ASSERT_NE(child, nullptr);
  host_waitable_t set[2] = {{HOST_WAIT_CHILD, child}, {HOST_WAIT_TIMER, t}};
  // The timer runs out long before the two-second sleep, and it is entry 1 in the set, hence the +
  // 1.
  EXPECT_EQ(host_wait_for_multiple(2, set, 5000), HOST_WAIT_OBJECT_0 + 1);
  // The first wait has reset the timer and the child is still asleep, so nothing in the set is
  // ready.
  EXPECT_EQ(host_wait_for_multiple(2, set, 20), NT_WAIT_TIMEOUT);
  uint32_t code = 0;
  EXPECT_TRUE(host_get_exit_code_process(child, &code));
  EXPECT_EQ(code, uint32_t(HOST_STILL_ACTIVE));
  EXPECT_TRUE(host_terminate_child(child, 1));
  // A count of 1 limits the wait to set[0], the child just terminated.
  EXPECT_EQ(host_wait_for_multiple(1, set, 5000), HOST_WAIT_OBJECT_0);
  host_close_child(child);
  host_close_timer(t);
}

TEST_F(HostProcRun, ExpandEnvironmentStrings) {
  set_env("QLTEST_A", "alpha");
  char out[64];
  // Names match in any case, so both forms give "alpha". The unknown name keeps its percent signs,
  // as does the single one at the end. The result counts the terminator: 22 characters + 1 = 23.
  EXPECT_EQ(host_expand_environment_strings("x%QLTEST_A%y%qltest_a%%NOPE_QL%%", out, sizeof out),
            strlen("xalphayalpha%NOPE_QL%%") + 1);
  EXPECT_STREQ(out, "xalphayalpha%NOPE_QL%%");
  // "alpha" needs five characters and a terminator, so a buffer of 3 answers 6.
  EXPECT_EQ(host_expand_environment_strings("%QLTEST_A%", out, 3), 6u);
}

TEST_F(HostProcRun, SearchPathFindsOnLinuxPath) {
  char out[1024];
  // With no path given the search uses the Linux PATH, but the result is in drive form, which is
  // why the second character is a colon.
  uint32_t n = host_search_path(nullptr, "sh", nullptr, sizeof out, out);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(out[1], ':');
  EXPECT_EQ(host_search_path(nullptr, "no_such_program_ql", ".exe", sizeof out, out), 0u);
  EXPECT_EQ(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  host().write_file("drive_c/two/f.txt", "");
  // The directory C:\one does not exist and is passed over, and the extension is added to the bare
  // name "f".
  n = host_search_path("C:\\one;C:\\two", "f", ".txt", sizeof out, out);
  EXPECT_STREQ(out, "C:\\two\\f.txt");
  EXPECT_EQ(n, strlen(out));
  // A short buffer answers the size with the terminator, one more than the length n returned
  // above.
  EXPECT_EQ(host_search_path("C:\\two", "f.txt", nullptr, 4, out), n + 1);
  EXPECT_EQ(host_search_path("C:\\two", "f.c", nullptr, sizeof out, out), 0u);
  EXPECT_EQ(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
}

}  // namespace

// A write to a socket whose reader has gone fails with EPIPE, as on Windows, instead of ending
// the process; a started program gets SIGPIPE's default back.
TEST_F(HostProcRun, BrokenPipeIsAnErrorHereAndADefaultSignalInChildren) {
  // Checked first, because with the default action the write below would end the test process.
  ASSERT_TRUE(host_sigpipe_ignored());
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  errno = 0;
  EXPECT_EQ(write(sv[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(sv[0]);

  uint32_t code = 0;
  // grep reads its own status here. Ignored signals stay ignored across exec, so the mask shows
  // what the started program was given.
  std::string out = run("/bin/sh -c \"grep ^SigIgn: /proc/self/status\"", &code);
  ASSERT_EQ(code, 0u) << out;
  // The mask is hexadecimal with signal n at bit n - 1; SIGPIPE is 13 on Linux, so bit 12, or
  // 0x1000, must be clear. strtoull skips the white space after the label.
  const unsigned long long ignored = strtoull(out.c_str() + strlen("SigIgn:"), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
}
