// The process runner, the shell utilities and the edit loop.  The runner's state, the shell
// information and the mode switches are kept per process: every case runs in a child.
#include "ks/sysutl_run.h"

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_run.h"
#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/sysutl_shell.h"
#include "nt/ntsec.h"

namespace {

// What record() adds in a child stays in that child's memory, so a case has to check these globals
// inside run_child or print them for the parent to compare.
std::vector<int> g_events;
std::vector<int> g_end_status;
std::string g_messages;

// The listener callback. The end status is kept apart from the event list, so a case can tell "no
// end event" (empty vector) from an end event that carried 0.
void record(int event, uint32_t, int status) {
  g_events.push_back(event);
  if (event == SYSUTL_LISTENER_END) g_end_status.push_back(status);
}

// Each call puts its text in its own brackets, which makes the split between calls visible: one
// call with "abc\n" gives "[abc\n]", two calls would give "[ab][c\n]".
int collect(void *, const char *text) {
  g_messages += "[" + std::string(text) + "]";
  return 0;
}

int count(const std::vector<int> &v, int x) {
  int n = 0;
  for (int e : v) n += e == x;
  return n;
}

class SysutlRun : public qltest::HostTest {
 protected:
  // An executable script on C:, found by the program search through its ".exe".
  std::string script(const std::string &name, const std::string &body) {
    const std::string dir = host().path() + "/drive_c/bin";
    host().write_file("drive_c/bin/" + name + ".exe", "#!/bin/sh\n" + body + "\n");
    // The script is started as a program, so it needs its execute bits. The path returned below
    // leaves out ".exe", which the program search has to supply.
    chmod((dir + "/" + name + ".exe").c_str(), 0755);
    return "C:\\bin\\" + name;
  }
};

// Leading blanks are skipped and the quotes around the program are dropped, while the rest of the
// line still arrives as its arguments.
TEST_F(SysutlRun, QuotedProgramKeepsItsArguments) {
  auto r = qltest::run_child([] {
    int err = -1;
    int status = sysutl_system_redirect("  \"/bin/echo\" one two", &err);
    CHILD_CHECK(status == 0 && err == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one two\n");
}

TEST_F(SysutlRun, EnvironmentExpandedInCommandFormOnly) {
  set_env("QLTEST_VALUE", "xyz");
  auto r = qltest::run_child([] {
    int err = 0;
    sysutl_system_redirect("/bin/echo %QLTEST_VALUE%", &err);
    // Whatever the first run left in this process's stdio buffer must go out before the second
    // program writes, as the parent compares the two outputs in order.
    fflush(stdout);
    // The same %QLTEST_VALUE% that the command string expands to "xyz" has to arrive unchanged as
    // an argv element, and the embedded quotes have to survive as part of one argument.
    char a0[] = "echo", a1[] = "%QLTEST_VALUE%", a2[] = "a \"quoted\" word";
    char *argv[] = {a0, a1, a2, nullptr};
    return sysutl_invokev_redirect("/bin/echo", argv, &err);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "xyz\n%QLTEST_VALUE% a \"quoted\" word\n");
}

TEST_F(SysutlRun, CapturedOutputIsHeldUntilNewline) {
  auto r = qltest::run_child([] {
    imsg_append_proc_t procs[1] = {collect};
    imsg_set_redirect_procs(procs, 1, nullptr);
    // The pause makes "ab" available well before "c\n". A runner that passed on each piece as it
    // came would produce two bracketed texts instead of one.
    char a0[] = "sh", a1[] = "-c", a2[] = "printf ab; sleep 0.3; printf 'c\\n'";
    char *argv[] = {a0, a1, a2, nullptr};
    int err = 0;
    int status = sysutl_invokev_redirect("/bin/sh", argv, &err);
    // The collected messages exist only in the child, so they go to its stderr, where the parent
    // reads them as r.err.
    fprintf(stderr, "%s", g_messages.c_str());
    return status;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "[abc\n]");
}

TEST_F(SysutlRun, ProgramNotFoundBySearchStillRuns) {
  auto r = qltest::run_child([] {
    sysutl_listener_t listener = {record, 7, 100};
    int err = 0;
    int status = sysutl_system_redirect_with_listener("ls /", &listener, &err);
    // The end event's status is not the run's result: here it is 1 although the run returns 0,
    // whereas the script in the next case, which the search finds, ends with 0.
    CHILD_CHECK(status == 0 && g_end_status.size() == 1 && g_end_status[0] == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SysutlRun, ListenerTicksWhileProgramRuns) {
  const std::string sleeper = script("sleeper", "sleep 1");
  auto r = qltest::run_child([sleeper] {
    sysutl_listener_t listener = {record, 7, 100};
    int err = 0;
    int status = sysutl_system_redirect_with_listener(sleeper.c_str(), &listener, &err);
    // The counts travel to the parent as text. An end status of -1 means that no end event came,
    // and it also avoids indexing an empty vector.
    printf("status %d start %d ticks %d end %d end_status %d", status,
           count(g_events, 1), count(g_events, 2), count(g_events, 3),
           g_end_status.empty() ? -1 : g_end_status[0]);
    return 0;
  });
  int status, start, ticks, end, end_status;
  // The five integers are uninitialized until sscanf fills them, so a short parse must stop the
  // case here and not merely be noted.
  ASSERT_EQ(sscanf(r.out.c_str(), "status %d start %d ticks %d end %d end_status %d", &status,
                   &start, &ticks, &end, &end_status),
            5)
      << r.out << r.err;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(start, 1);
  EXPECT_GE(ticks, 5);
  EXPECT_LE(ticks, 20);  // a loaded machine stretches the second
  EXPECT_EQ(end, 1);
  EXPECT_EQ(end_status, 0);
}

TEST_F(SysutlRun, FailedRunReportsEnoexec) {
  auto r = qltest::run_child([] {
    sysutl_listener_t listener = {record, 7, 100};
    int err = 0;
    int status = sysutl_system_redirect_with_listener("C:\\no\\such\\program", &listener, &err);
    // The order of the tests matters: g_end_status[0] is read only after one end event has been
    // counted.
    CHILD_CHECK(status == -1 && err == ENOEXEC && count(g_events, 3) == 1 && g_end_status[0] != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Can't exec"), std::string::npos) << r.err;
}

// The child of the web-mode case: a program that asks to make an ordinary window.
TEST(SysutlRunHook, ChildAsksForWindow) {
  const char *root = getenv("QLTEST_HOOK_ROOT");
  // In an ordinary run of the test program the variable is unset and this case skips itself. The
  // web-mode case sets it and starts the program again with a filter for this one.
  if (root == nullptr) GTEST_SKIP() << "run by the web-mode case";
  setenv("QUILLON_HOST_ROOT", root, 1);
  sysutl_createstruct_t cs = {};
  cs.name = "Main window";
  cs.style = 0x00CF0000;
  sysutl_cbt_createwnd_t cbt = {&cs, nullptr};
  // The structure's address travels as an integer, so cs and cbt must stay alive through the call.
  // The result 1 means that the window is refused.
  EXPECT_EQ(nt_sysutl_invoke_cbt_hook(SYSUTL_HCBT_CREATEWND, 0, intptr_t(&cbt)), 1);
}

TEST_F(SysutlRun, WebModeRefusedWindowFailsTheRun) {
  set_env("ORVEX_WEB_GUI", "1");
  set_env("QLASE_WEB_CREATEWIN_ERROR", "1");
  set_env("QLTEST_HOOK_ROOT", host().path().c_str());
  const std::string root = host().path();
  auto r = qltest::run_child([root] {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 100;
    // readlink() does not terminate what it stores, which is why its size argument left one byte
    // free.
    self[n] = '\0';
    char filter[] = "--gtest_filter=SysutlRunHook.ChildAsksForWindow";
    char *argv[] = {self, filter, nullptr};
    int err = 0;
    int first = sysutl_invokev_redirect(self, argv, &err);
    char t0[] = "true";
    char *argv2[] = {t0, nullptr};
    int second = sysutl_invokev_redirect("/bin/true", argv2, &err);
    host_window_record_t rec = host_window_records();
    printf("first %d second %d stations %d desktops %d hooks %d active %d", first, second,
           rec.stations_created, rec.desktops_created, rec.hooks_installed, rec.hooks_active);
    return 0;
  });
  // The child case passes when its window is refused, so "first 1" stands for the refusal, not for
  // a failed test. The second run is unaffected: it shares the one station and desktop, while each
  // run installs a hook of its own and none stays active.
  EXPECT_NE(r.out.find("first 1 second 0 stations 1 desktops 1 hooks 2 active 0"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.err.find("GUI applications cannot be run via the Web interface"),
            std::string::npos);
  // One window-creation event for the process, however many runs.
  auto ls = qltest::run_program({"/bin/sh", "-c", "ls '" + root + "/events' | grep -vc '\\.set$'"});
  // grep -vc counts the names that do not end in ".set", so exactly one such entry may exist after
  // the two runs.
  EXPECT_EQ(ls.out, "1\n");
}

TEST_F(SysutlRun, ImpersonatedClientRunsAsThatUserOnHiddenDesktop) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  auto r = qltest::run_child([] {
    if (!host_impersonate_uid(65534)) return 100;
    nt_impersonate_user();
    char a0[] = "id", a1[] = "-u";
    char *argv[] = {a0, a1, nullptr};
    int err = 0;
    int status = sysutl_invokev_redirect("/usr/bin/id", argv, &err);
    fflush(stdout);
    host_window_record_t rec = host_window_records();
    printf("status %d stations %d desktop %s", status, rec.stations_created,
           rec.last_child_desktop.c_str());
    return 0;
  });
  EXPECT_EQ(r.out.substr(0, 6), "65534\n") << r.out << r.err;
  // The desktop name is checked in two pieces, its start and its end, and what stands between them
  // is left open.
  EXPECT_NE(r.out.find("status 0 stations 1 desktop Service-0x0-"), std::string::npos);
  EXPECT_NE(r.out.find("$\\ql_sysutl_desktop"), std::string::npos);
}

TEST_F(SysutlRun, ImpersonatingWithoutRootFailsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a plain user first";
  auto r = qltest::run_child([] {
    // The thread takes the client's identity, then the process gives up root.
    CHILD_CHECK(host_impersonate_uid(65533));
    nt_impersonate_user();
    // The group has to change first: once setuid() has given up root, the process may no longer
    // switch to another group.
    CHILD_CHECK_EQ(setgid(65534), 0);
    CHILD_CHECK_EQ(setuid(65534), 0);
    char a0[] = "id";
    char *argv[] = {a0, nullptr};
    int err = 0;
    int status = sysutl_invokev_redirect("/usr/bin/id", argv, &err);
    CHILD_CHECK(status == -1 && err == ENOEXEC);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");  // nothing ran under the process's own identity
}

// Both style bits are required, and further bits such as 0x10 do no harm. Names match without
// regard to case, and a null name is refused even with the right style.
TEST(SysutlCbt, WindowAllowedOnlyForOleAndDdeHelpers) {
  const uint32_t both = SYSUTL_WS_POPUP | SYSUTL_WS_DISABLED;
  struct Case {
    const char *name;
    uint32_t style;
    int allowed;
  } cases[] = {{"OleMainThreadWndName", both, 1}, {"olechannelwnd", both | 0x10, 1},
               {"DDESERVERWINDOW", both, 1},      {"OLEChannelWnd", SYSUTL_WS_POPUP, 0},
               {"DDEServerWindow", SYSUTL_WS_DISABLED, 0}, {"Main", both, 0},
               {nullptr, both, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(sysutl_cbt_window_allowed(c.name, c.style), c.allowed);
  }
  EXPECT_EQ(nt_sysutl_invoke_cbt_hook(5, 0, 0), 0);
}

// With a last argument of 0 the shell comes from COMSPEC; with 1 COMSPEC is passed over and the
// path is built from SYSTEMROOT. The leaf is the part after the last backslash, and the option
// pointer may be null.
TEST_F(SysutlRun, ShellInfoFromComspecOrSystemRoot) {
  set_env("COMSPEC", "C:\\tools\\my.exe");
  set_env("SYSTEMROOT", "C:\\Windows");
  auto with = qltest::run_child([] {
    const char *path, *leaf, *option;
    int rc = sysutl_get_shell_info(&path, &leaf, &option, 0);
    printf("%d|%s|%s|%s", rc, path, leaf, option);
    return 0;
  });
  EXPECT_EQ(with.out, "0|C:\\tools\\my.exe|my.exe|/c");
  auto ignored = qltest::run_child([] {
    const char *path, *leaf;
    int rc = sysutl_get_shell_info(&path, &leaf, nullptr, 1);
    printf("%d|%s|%s", rc, path, leaf);
    return 0;
  });
  EXPECT_EQ(ignored.out, "0|C:\\Windows\\system32\\cmd.exe|cmd.exe");
}

TEST_F(SysutlRun, NoWindowRuns) {
  set_env("SYSTEMROOT", "C:\\Windows");
  auto r = qltest::run_child([] {
    // The waiting form returns the command's exit status, 3. The other returns 0 for a successful
    // start, whatever the command exits with later.
    int waited = sysutl_system_no_window("exit 3");
    int started = sysutl_invoke_no_window_no_wait("exit 3");
    printf("%d %d", waited, started);
    return 0;
  });
  EXPECT_EQ(r.out, "3 0");
}

TEST(SysutlShell, FormatEditCommand) {
  char buf[SYSUTL_EDIT_CMD_SIZE];
  const int n = sysutl_format_edit_cmd(buf, "vi", "C:\\a b.txt");
  EXPECT_STREQ(buf, "cmd /c cd \\ & vi \"C:\\a b.txt\"");
  EXPECT_EQ(n, int(strlen(buf)));
}

int g_apply_calls;
// Fails on the first call and succeeds from the second on, so the edit loop has to go round
// exactly twice.
int apply_second_time(void *, const char *) { return ++g_apply_calls >= 2 ? 0 : 1; }

TEST_F(SysutlRun, EditLoopRepeatsWhileAgainIsYes) {
  set_env("WINEDITOR", nullptr);
  set_env("VISUAL", nullptr);
  set_env("EDITOR", "sh -c 'exit 2'");
  host().write_file("drive_c/edit.txt", "text\n");
  auto r = qltest::run_child(
      [] {
        // One pass runs the editor, then the apply routine. The editor's exit status 2 only causes
        // a warning; it is the apply routine's 1 that leads to the question, which "yes" on stdin
        // answers. The second pass applies with 0 and ends the loop.
        int rc = sysutl_edit_and_apply_until_ok("C:\\edit.txt", "test", nullptr, 4, "Again?", 4,
                                                nullptr, apply_second_time);
        printf("rc %d calls %d", rc, g_apply_calls);
        return 0;
      },
      "yes\n");
  EXPECT_EQ(r.out, "rc 0 calls 2") << r.err;
  const std::string warning = "Running editor \"sh -c 'exit 2'\" resulted in exit status: 2.";
  const size_t first = r.err.find(warning);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(warning, first + 1), std::string::npos);
}

int apply_checks_content(void *, const char *file) {
  std::string host_path;
  // The routine is handed a C: path, which must be mapped to the host's file before it can be
  // read. The 5 would come back as the child's status and fail the case.
  if (host_to_linux_path(host_utf16(file).c_str(), &host_path) != 0) return 5;
  printf("applied <%s>", qltest::read_file(host_path).c_str());
  return 0;
}

TEST_F(SysutlRun, MessageListEditRemovesItsFile) {
  // The editor "true" changes nothing, so the text applied must be exactly what the list held.
  set_env("WINEDITOR", "true");
  set_env("TMP", "C:\\tmp");
  // Writing .keep creates the temporary directory, and the file serves as the one name that may be
  // left in it afterwards.
  host().write_file("drive_c/tmp/.keep", "");
  auto r = qltest::run_child([] {
    imsg_list_t list;
    imsg_list_create(&list);
    imsg_list_add_str(&list, "line one\n");
    int rc = sysutl_edit_content_from_imsg_list_and_apply_until_ok(&list, "test", nullptr,
                                                                   nullptr, nullptr,
                                                                   apply_checks_content);
    imsg_list_destroy(&list);
    return rc;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "applied <line one\n>");
  auto ls = qltest::run_program({"/bin/ls", "-A", host().path() + "/drive_c/tmp"});
  EXPECT_EQ(ls.out, ".keep\n");
}

TEST(SysutlPipe, PairCarriesBytes) {
  int ends[2];
  ASSERT_EQ(sysutl_pipe(0, ends), 0);
  ASSERT_EQ(write(ends[0], "hi", 2), 2);
  char buf[4] = {};
  // Bytes may not have arrived at the first read, so it is tried up to 100 times, 10 ms apart, for
  // about a second. The zeroed buffer supplies the terminator for the two bytes.
  for (int i = 0; i < 100 && read(ends[1], buf, 2) != 2; ++i) usleep(10000);
  EXPECT_STREQ(buf, "hi");
  EXPECT_EQ(sysutl_pipe_close(ends[0]), 0);
  EXPECT_EQ(sysutl_pipe_close(ends[1]), 0);
}

TEST(SysutlPipe, FailedAcceptReportsAndReturnsOne) {
  auto r = qltest::run_child([] {
    // A pair made and closed and a message printed first, so that what is set up on first use
    // is in place before the descriptors run out (the sanitizer run-time's check of an object's
    // dynamic type needs descriptors of its own the first time it meets the type).
    int first[2];
    CHILD_CHECK_EQ(sysutl_pipe(0, first), 0);
    sysutl_pipe_close(first[0]);
    sysutl_pipe_close(first[1]);
    imsg_print(IMSG_KIND_ERROR, "%s\n", -1, imsg_strerror(EMFILE));
    // Room for the two sockets but not for the accepted one.
    int a = dup(0), b = dup(0), c = dup(0);
    close(a);
    close(b);
    close(c);
    // dup() hands out the lowest free numbers and the limit is one above the highest number
    // allowed. If a, b and c were 5, 6 and 7, a limit of 7 leaves 5 and 6 for the two sockets and
    // nothing for the accepted one.
    struct rlimit lim = {rlim_t(c), rlim_t(c)};
    CHILD_CHECK_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    int ends[2] = {-7, -7};
    int rc = sysutl_pipe(0, ends);
    // The -7 is a marker: finding it unchanged shows that a failed call stored no descriptor in
    // ends[0].
    CHILD_CHECK(rc == 1 && ends[0] == -7);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("accept failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(sysutl_pipe)"), std::string::npos);
}

}  // namespace
