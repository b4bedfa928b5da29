// Message kinds and prefixes, delivery through output procedures, error texts, formatting into
// memory and the writer of style markers.  The layer reads its switches from the environment
// once per process, so each case prints in a child process of its own.
#include "ks/imsg.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/clp.h"

namespace {
namespace imsg_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks how a message travels from a table entry or literal format to its destination: the text
// is formatted, the kind picks a prefix, and the result goes to a standard stream, an output
// procedure or a caller's buffer. Most cases set the switches in a child, name the application,
// print, and compare the two captured streams. The capture procedures store what they receive and
// return distinctive numbers, so a case can tell which one ran. The last part uses a
// pseudo-terminal to see how style markers turn into escape sequences.
const char *const kTexts[] = {"%s\n", "%s", "Bold " IMSG_STYLE_BOLD_ON "word" IMSG_STYLE_BOLD_OFF "\n"};
const uint16_t kIds[] = {1, 2, 3};
const imsg_msg_table_t kTable = {"qltest_lib", "qltest", 1, 3, kTexts, kIds};

class Imsg : public qltest::HostTest {};

// The expression has to match the whole text, so stray output before or after the expected line
// fails the case.
bool matches(const std::string &text, const std::string &pattern) {
  return ::testing::Value(text, ::testing::MatchesRegex(pattern));
}

// One row is one run in a fresh child: at most one switch is set, message 0 prints "x", and both
// streams are compared.
struct KindCase {
  const char *name;
  // A plain int, so that rows can use values outside the known kinds, such as 11 and -1.
  int kind;
  const char *env_name;   // one switch set for the case, or null
  const char *env_value;
  const char *out;        // expected standard output, a regular expression
  const char *err;        // expected standard error, a regular expression
};

// An empty PRINT_SUBSYS_OK counts as not set, and "0" keeps IMSG_DUP_OUTPUT off. An unknown kind
// does not lose its message: an error naming the kind comes first, then the text, both on standard
// error.
const KindCase kKindCases[] = {
    {"warning", 4, nullptr, nullptr, "", "qltool: Warning: x\n"},
    {"error", 6, nullptr, nullptr, "", "qltool: Error: x\n"},
    {"plain_out", 1, nullptr, nullptr, "x\n", ""},
    {"plain_out_3", 3, nullptr, nullptr, "x\n", ""},
    {"plain_err_5", 5, nullptr, nullptr, "", "x\n"},
    {"plain_err_7", 7, nullptr, nullptr, "", "x\n"},
    {"plain_err_9", 9, nullptr, nullptr, "", "x\n"},
    {"ok_bare", 0, nullptr, nullptr, "x\n", ""},
    {"ok_with_switch", 0, "PRINT_SUBSYS_OK", "1", "qltool: Ok: x\n", ""},
    {"kind2_bare", 2, nullptr, nullptr, "x\n", ""},
    {"kind2_with_switch", 2, "PRINT_SUBSYS_OK", "1", "qltool: x\n", ""},
    {"ok_empty_switch", 0, "PRINT_SUBSYS_OK", "", "x\n", ""},
    {"trace", 8, nullptr, nullptr, "", ">>> [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} \\(qltool\\): x\n"},
    {"suppressed", 10, nullptr, nullptr, "", ""},
    {"suppressed_dup", 10, "IMSG_DUP_OUTPUT", "1", "", "x\n"},
    {"suppressed_dup_zero", 10, "IMSG_DUP_OUTPUT", "0", "", ""},
    {"unknown", 11, nullptr, nullptr, "",
     "qltool: Error: Unknown message type 11 in file imsg\\.cpp at line [0-9]+\n"
     "System message: x\n"},
    {"negative", -1, nullptr, nullptr, "",
     "qltool: Error: Unknown message type -1 in file imsg\\.cpp at line [0-9]+\n"
     "System message: x\n"},
};

TEST_F(Imsg, KindsWriteTheirPrefixesToTheirStreams) {
  for (const KindCase &c : kKindCases) {
    SCOPED_TRACE(c.name);
    qltest::ChildResult r = qltest::run_child([&] {
      // The three switches are cleared first, so that settings in the environment of the test run
      // cannot change a row.
      for (const char *v : {"PRINT_SUBSYS_OK", "PRINT_SUBSYS", "IMSG_DUP_OUTPUT"}) unsetenv(v);
      if (c.env_name) setenv(c.env_name, c.env_value, 1);
      imsg_set_app_name("qltool");
      // The result is 0 for these kinds, including the suppressed one that writes nothing and the
      // unknown ones that report an error.
      CHILD_CHECK_EQ(imsg_print(c.kind, &kTable, 0, "x"), 0);
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(matches(r.out, c.out)) << r.out;
    EXPECT_TRUE(matches(r.err, c.err)) << r.err;
  }
}

TEST_F(Imsg, LiteralFormatPrintsWithTheKindsPrefix) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    // With a literal format the index is -1, and the inserts follow it; the 3 is the value for %d.
    imsg_print(IMSG_KIND_ERROR, "%d items\n", -1, 3);
    return 0;
  });
  EXPECT_EQ(r.err, "qltool: Error: 3 items\n");
}

TEST_F(Imsg, SuppressedPrefixLeavesEveryKindBare) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    // The call returns the setting it replaces, so 0 comes back here and 1 from the second call.
    // While suppressed, a trace line loses its time stamp too.
    int first = imsg_suppress_prefix(1);
    imsg_print(IMSG_KIND_ERROR, &kTable, 0, "e");
    imsg_print(IMSG_KIND_TRACE, &kTable, 0, "t");
    int second = imsg_suppress_prefix(0);
    imsg_print(IMSG_KIND_WARNING, &kTable, 0, "w");
    CHILD_CHECK(first == 0 && second == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "e\nt\nqltool: Warning: w\n");
}

TEST_F(Imsg, MessageLongerThanTheOutputBufferPrintsWhole) {
  const std::string big(20000, 'm');
  qltest::ChildResult r = qltest::run_child([&] {
    imsg_print(IMSG_KIND_OUT, &kTable, 0, big.c_str());
    // The second message shows that output still works, and in order, after one that was larger
    // than the buffer.
    imsg_print(IMSG_KIND_OUT, &kTable, 0, "after");
    return 0;
  });
  EXPECT_EQ(r.out, big + "\nafter\n");
}

TEST_F(Imsg, AppNameIsTheLastComponentWithoutExtension) {
  struct Case {
    const char *path;
    const char *name;
  };
  // Both kinds of slash separate components, and the extension is removed in either case of
  // letters while the name keeps its own. A path that ends in a separator gives an empty name, not
  // "noname".
  const Case cases[] = {
      {"qltool", "qltool"},
      {"/usr/local/bin/qltool", "qltool"},
      {"C:\\orvex\\bin\\qltool.exe", "qltool"},
      {"D:/tools/QLTOOL.EXE", "QLTOOL"},
      {"dir\\", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The caller's text stays as it was.
    std::vector<char> arg(c.path, c.path + strlen(c.path) + 1);
    // The copy includes the terminator and is writable, so a name routine that cut the text in
    // place would be noticed by the last check in the loop.
    imsg_set_app_name(arg.data());
    EXPECT_STREQ(imsg_get_app_name(), c.name);
    EXPECT_STREQ(arg.data(), c.path);
  }
  imsg_set_app_name(nullptr);
  EXPECT_STREQ(imsg_get_app_name(), "noname");
}

TEST_F(Imsg, AppNameLogsTheCommandLineWhenTraced) {
  qltest::ChildResult r = qltest::run_child([] {
    setenv("TRACE_VERBOSITY", "1", 1);
    // Both trace settings must be in the environment before the first call into the layer, which
    // reads them once.
    setenv("TRACE_SUBSYS", "ks/imsg", 1);
    imsg_set_app_name("/opt/bin/qltool");
    printf("%s", clp_get_command());
    return 0;
  });
  // The command is the name and the process's arguments, each in apostrophes.
  EXPECT_THAT(r.out, StartsWith("qltool '--gtest_filter="));
}

// --- Output procedures ---

struct Captured {
  // Holds one entry per call, so a test can check order and splitting as well as content.
  std::vector<std::string> texts;
};

// Stores the text and returns 42, a value the layer's own results do not use here, so seeing it
// from a print proves that the procedure's result was handed through.
int capture_proc(void *data, const char *text) {
  static_cast<Captured *>(data)->texts.push_back(text);
  return 42;
}

// Does the same with a marked text and 7, to tell the two procedures apart when both write to one
// store.
int other_proc(void *data, const char *text) {
  static_cast<Captured *>(data)->texts.push_back(std::string("other:") + text);
  return 7;
}

TEST_F(Imsg, ProcedureInSlotZeroReceivesTheFullText) {
  qltest::ChildResult r = qltest::run_child([] {
    unsetenv("PRINT_SUBSYS_OK");
    unsetenv("IMSG_DUP_OUTPUT");
    setenv("PRINT_SUBSYS_OK", "1", 1);
    imsg_set_app_name("qltool");
    Captured cap;
    // One procedure is enough to put the layer in its graphical state, as the check below shows.
    imsg_append_proc_t procs[1] = {capture_proc};
    imsg_set_redirect_procs(procs, 1, &cap);
    CHILD_CHECK(imsg_in_gui());
    CHILD_CHECK_EQ(imsg_print(IMSG_KIND_OK, &kTable, 0, "zero"), 42);
    // Kind 2 falls back to slot 0 while slot 2 holds the default procedure.
    CHILD_CHECK_EQ(imsg_print(IMSG_KIND_OUT_APP, &kTable, 0, "two"), 42);
    // Slot 2 now has a procedure of its own, so kind 2 goes there and no longer falls back to slot
    // 0.
    imsg_append_proc_t three[3] = {capture_proc, imsg_append_proc_default, other_proc};
    imsg_set_redirect_procs(three, 3, &cap);
    CHILD_CHECK_EQ(imsg_print(IMSG_KIND_OUT_APP, &kTable, 0, "own"), 7);
    // The procedures receive the text with its prefix, which kinds 0 and 2 carry because the
    // switch was set.
    CHILD_CHECK(!(cap.texts != std::vector<std::string>{"qltool: Ok: zero\n", "qltool: two\n",
                                                        "other:qltool: own\n"}));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(Imsg, RedirectProcsSetterAndGetterStopAtElevenSlots) {
  qltest::ChildResult r = qltest::run_child([] {
    Captured cap;
    imsg_append_proc_t procs[20];
    for (auto &p : procs) p = capture_proc;
    imsg_set_redirect_procs(procs, 20, &cap);
    imsg_append_proc_t out[20];
    // Filling the array with a different procedure makes untouched entries visible: slots 0 to 10
    // must change and 11 to 19 must not.
    for (auto &p : out) p = other_proc;
    void *data = nullptr;
    imsg_get_redirect_procs(20, out, &data);
    for (int i = 0; i < 11; ++i)
      if (out[i] != capture_proc) return 1;
    for (int i = 11; i < 20; ++i)
      if (out[i] != other_proc) return 2;
    CHILD_CHECK_EQ(data, &cap);
    // A count of 0 copies nothing but still hands out the user data.
    imsg_append_proc_t none[1] = {other_proc};
    imsg_get_redirect_procs(0, none, &data);
    CHILD_CHECK_EQ(none[0], other_proc);
    // Slot 10 now holds a procedure: kind 10 reaches it.
    CHILD_CHECK_EQ(imsg_print(IMSG_KIND_SUPPRESSED, &kTable, 0, "ten"), 42);
    // Kind 10 has no default output, so the text arriving here comes from the procedure set in the
    // last slot.
    return cap.texts == std::vector<std::string>{"ten\n"} ? 0 : 6;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(Imsg, RedirectedOutputKeepsPrefixAndMarkersAndIsNotWrittenTwice) {
  for (const char *dup : {"0", "1"}) {
    SCOPED_TRACE(dup);
    qltest::ChildResult r = qltest::run_child([&] {
      setenv("IMSG_DUP_OUTPUT", dup, 1);
      imsg_set_app_name("qltool");
      Captured out, err;
      // The first pair serves ordinary output and the second error output, each with its own data.
      imsg_redirect_output(capture_proc, &out, other_proc, &err);
      imsg_print(IMSG_KIND_OUT, &kTable, 2);
      imsg_print(IMSG_KIND_ERROR, &kTable, 0, "bad");
      imsg_append_proc_t p1, p2;
      void *d1, *d2;
      imsg_get_redirect_info(&p1, &d1, &p2, &d2);
      CHILD_CHECK_EQ(p1, capture_proc);
      CHILD_CHECK_EQ(d1, &out);
      CHILD_CHECK_EQ(p2, other_proc);
      CHILD_CHECK_EQ(d2, &err);
      // The procedure gets the bold markers unchanged and can render them itself, whereas the copy
      // on standard output below has lost them.
      CHILD_CHECK(!(out.texts != std::vector<std::string>{kTexts[2]}));
      CHILD_CHECK(!(err.texts != std::vector<std::string>{"other:qltool: Error: bad\n"}));
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    // With the switch on, the same message also goes to the standard streams, once; with it off,
    // the procedures are the sole receivers.
    if (std::string(dup) == "1") {
      EXPECT_EQ(r.out, "Bold word\n");
      EXPECT_EQ(r.err, "qltool: Error: bad\n");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(Imsg, OutputBoxTakesKindsTwoAndThree) {
  qltest::ChildResult r = qltest::run_child([] {
    Captured box;
    // The box pairs a procedure with its data. Kind 1 is printed as a check that the box leaves
    // ordinary output on the stream.
    imsg_output_box_t b = {capture_proc, &box};
    imsg_set_output_box(&b);
    imsg_print(IMSG_KIND_OUT_APP, &kTable, 0, "two");
    imsg_print(IMSG_KIND_OUT_PLAIN, &kTable, 0, "three");
    imsg_print(IMSG_KIND_OUT, &kTable, 0, "one");
    return box.texts == std::vector<std::string>{"two\n", "three\n"} ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one\n");
}

// --- Internal errors ---

TEST_F(Imsg, BadTableOrIndexPrintsTheInternalError) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    // A null table is reported, but the call returns 0, unlike the three calls below, which give
    // -1.
    int a = imsg_print(IMSG_KIND_OUT, nullptr, 3);
    // The table has three texts, so index 3 is the first one past the end.
    int b = imsg_print(IMSG_KIND_OUT, &kTable, 3);
    int c = imsg_print(IMSG_KIND_OUT, nullptr, -1);
    char buf[64];
    int d = imsg_snprintf(buf, sizeof buf, &kTable, -2);
    CHILD_CHECK(a == 0 && b == -1 && c == -1 && d == -1);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The table's address differs between runs, so the expected text stops before it and the rest is
  // checked in separate pieces.
  EXPECT_THAT(r.err, StartsWith("qltool: Error: IMSG Internal error (print_sharedv) - tbl 0, num 3.\n"
                                "qltool: Error: IMSG Internal error (vsprintf) - tbl "));
  EXPECT_THAT(r.err, HasSubstr(", num 3.\nqltool: Error: IMSG Internal error (vsprintf/NOMSG) - "
                               "NULL Message.\n"));
  EXPECT_THAT(r.err, HasSubstr(", num -2.\n"));
}

// --- Error texts ---

TEST_F(Imsg, StrerrorGivesErrnoWinsockAndNumberTexts) {
  qltest::ChildResult r = qltest::run_child([] {
    unsetenv("QUILLON_PRINT_WIN32_STATUS");
    // Each result lives until the next call.
    printf("%s|", imsg_strerror(10061));
    printf("%s|", imsg_strerror(ENOENT));
    printf("%s|", imsg_strerror(123456));
    printf("%s\n", imsg_strerror_gethost(11001));
    return 0;
  });
  // 10061 is a socket error and gets the marked text, ENOENT the system's own, and 123456, which
  // has no text, its digits.
  EXPECT_EQ(r.out, std::string("[WINSOCK] Connection refused|") + strerror(ENOENT) +
                       "|123456|[WINSOCK] Host not found\n");
}

TEST_F(Imsg, StrerrorWithWin32StatusShowsTwoErrorNumbers) {
  qltest::ChildResult r = qltest::run_child([] {
    setenv("QUILLON_PRINT_WIN32_STATUS", "1", 1);
    printf("%s\n", imsg_strerror(10061));
    printf("%s\n", imsg_strerror(ENOENT));
    printf("%s\n", imsg_strerror(123456));
    return 0;
  });
  // The two numbers depend on what ran before, so their form is checked and not their values.
  const std::string n = "\\[0x[0-9a-f]{8}, 0x[0-9a-f]{8}\\] ";
  EXPECT_TRUE(matches(r.out, n + "\\[WINSOCK\\] Connection refused\n" + n + strerror(ENOENT) +
                                 "\n" + n + "123456\n"))
      << r.out;
}

// --- Formatting into memory ---

TEST_F(Imsg, SnprintfReportsTextsThatDoNotFit) {
  char buf[8];
  EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &kTable, 1, "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  // Eight characters need nine bytes with the terminator. The buffer then reads "1234567", which
  // fits both a cut copy and the old text, so the check shows that it stays terminated but not
  // which of the two happened.
  EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &kTable, 1, "12345678"), -1);
  EXPECT_STREQ(buf, "1234567");
  char big[64];
  // The count includes the newline of the text but not the terminator.
  EXPECT_EQ(imsg_sprintf(big, &kTable, 0, "abc"), 4);
  EXPECT_STREQ(big, "abc\n");
}

TEST_F(Imsg, SnprintfTypePutsThePrefixFirst) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    char buf[64];
    int n = imsg_snprintf_type(buf, sizeof buf, IMSG_KIND_ERROR, &kTable, 0, "x");
    printf("[%d:%s]", n, buf);
    // The prefix "qltool: Error: " has 15 characters, so it does not fit even before the message
    // is added.
    char small[8];
    n = imsg_snprintf_type(small, sizeof small, IMSG_KIND_ERROR, &kTable, 0, "x");
    printf("[%d]", n);
    return 0;
  });
  // The count of 2 covers "x\n" alone; the prefix before it is not included, so the result is not
  // the length of the buffer's text.
  EXPECT_EQ(r.out, "[2:qltool: Error: x\n][-1]");
  EXPECT_EQ(r.err, "qltool: Error: String buffer too small.\n");
}

TEST_F(Imsg, DynamicLengthGrowsUntilTheTextFits) {
  const std::string text(300, 'd');
  char *result = nullptr;
  // The size starts at 16 and has to grow to hold 300 characters and the terminator, which the
  // maximum of 1000 permits. The caller owns the result and releases it with free.
  EXPECT_EQ(imsg_dynamic_len_snprintf(&result, 16, 1000, &kTable, 1, text.c_str()), 300);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result), text);
  free(result);

  struct Bad {
    int start, max;
  };
  // Bad sizes, a maximum too small, and equal sizes that leave nothing to grow to.
  for (Bad b : {Bad{0, 10}, Bad{20, 10}, Bad{16, 100}, Bad{16, 16}}) {
    SCOPED_TRACE(b.start);
    // A non-null start value shows that a failed call sets the result to null, so the caller has
    // nothing to free.
    result = reinterpret_cast<char *>(1);
    EXPECT_EQ(imsg_dynamic_len_snprintf(&result, b.start, b.max, &kTable, 1, text.c_str()), -1);
    EXPECT_EQ(result, nullptr);
  }

  // Without a place for the result the call is an assertion failure, not a stray write.
  EXPECT_DEATH(imsg_dynamic_len_snprintf(nullptr, 16, 1000, &kTable, 1, "x"),
               qltest::abort_regex("result_pp != NULL", "imsg.cpp"));
}

// --- Writing with style markers ---

TEST_F(Imsg, StyleMarkersAreDroppedOutsideAConsole) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_print(IMSG_KIND_OUT, &kTable, 2);
    // Markers of different styles need not come in pairs: an "on" and an unrelated "off" are both
    // dropped.
    imsg_print(IMSG_KIND_OUT, "a" IMSG_STYLE_ITALIC_ON "b" IMSG_STYLE_UNDERLINE_OFF "c\n", -1);
    // A 0x01 that begins no marker is an ordinary character.
    imsg_print(IMSG_KIND_OUT, "\001\001X\001\n", -1);
    return 0;
  });
  EXPECT_EQ(r.out, "Bold word\nabc\n\001\001X\001\n");
}

TEST_F(Imsg, FputsReportsAFailedWrite) {
  // The device is opened for reading, so the stream refuses the write and the failure shows at
  // once, without waiting for a flush.
  FILE *f = fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(imsg_fputs("text", f), -1);
  fclose(f);
  EXPECT_EQ(imsg_nt_event_type(IMSG_KIND_TRACE), 4);
  EXPECT_EQ(imsg_nt_event_type(IMSG_KIND_WARNING_PLAIN), 2);
  EXPECT_EQ(imsg_nt_event_type(IMSG_KIND_SUPPRESSED), 1);
}

// Runs body in a child whose standard output is a pseudo-terminal; returns what the terminal
// received.
std::string on_terminal(const std::function<void()> &body) {
  int master = -1;
  // Text still buffered before the fork would exist in both processes and be written twice.
  fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  // The text goes back as the result, so the caller's comparison fails and shows the reason.
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    body();
    // _exit skips the flushing of streams and the exit handlers of the test program, so the output
    // has to be pushed out by hand.
    fflush(nullptr);
    _exit(0);
  }
  std::string seen;
  char buf[256];
  // The terminal is drained before the child is waited for; waiting first could hang if the child
  // filled the terminal's buffer and blocked.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    seen.append(buf, size_t(n));
  }
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  return seen;
}

TEST_F(Imsg, BoldShowsAsIntensityOnATerminal) {
  std::string seen = on_terminal([] {
    // The terminal type is fixed here so that the expected sequences do not depend on where the
    // tests run.
    setenv("TERM", "xterm", 1);
    unsetenv("ORVEX_NO_BOLD");
    imsg_print(IMSG_KIND_OUT, &kTable, 2);
  });
  // Code 1 starts bold and 22 returns to normal intensity. Just part of the output is compared, as
  // the terminal turns the newline into a carriage return and a newline.
  EXPECT_THAT(seen, HasSubstr("Bold \033[1mword\033[22m"));
  EXPECT_EQ(seen.find('\001'), std::string::npos);
}

TEST_F(Imsg, NoBoldSwitchKeepsTheTerminalPlain) {
  std::string seen = on_terminal([] {
    setenv("TERM", "xterm", 1);
    setenv("ORVEX_NO_BOLD", "1", 1);
    imsg_print(IMSG_KIND_OUT, &kTable, 2);
  });
  EXPECT_THAT(seen, HasSubstr("Bold word"));
  // The switch removes the sequences, and the markers must not appear in their place either.
  EXPECT_EQ(seen.find('\033'), std::string::npos);
  EXPECT_EQ(seen.find('\001'), std::string::npos);
}

TEST_F(Imsg, SettingsKeepTheirValues) {
  EXPECT_EQ(imsg_clock(), 0);
  // The layer keeps the pointer and reads through it on a later call, so the value must outlive
  // the statement that registers it.
  static int32_t nine = 9;
  imsg_set_clock_callback([](void *d) { return *static_cast<int32_t *>(d); }, &nine);
  EXPECT_EQ(imsg_clock(), 9);
  // This case runs in the test process itself, so the callback is taken out again to keep later
  // tests from seeing it.
  imsg_set_clock_callback(nullptr, nullptr);
  EXPECT_EQ(imsg_set_errnum_file("/no/such/file"), ENOENT);
  host().write_file("errnums", "1\n");
  EXPECT_EQ(imsg_set_errnum_file((host().path() + "/errnums").c_str()), 0);
  // A null path is accepted and gives 0, which also ends the use of the file in the test's
  // directory.
  EXPECT_EQ(imsg_set_errnum_file(nullptr), 0);
  int previous = imsg_output_subsys(1);
  // Restores the earlier setting, and the returned 1 proves that the first call took effect.
  EXPECT_EQ(imsg_output_subsys(previous), 1);
}

}  // namespace imsg_test
}  // namespace
