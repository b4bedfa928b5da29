// Prompts on the console, through the test prompt tool, and in the encoded form.  The switches
// and the product directory are read once per process: every case runs in a child.
#include "ks/imsg_prompt.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "nt/ntregy.h"

namespace {

// Drives the prompt calls along three routes and checks the choice and the answer that come back.
// On the console, a child process reads scripted standard input. Through the external tool,
// install_tool links in a test program that takes its exit code and answer from a script file and
// records its arguments for tool_argv and file modes for tool_modes. In encoded form, a request is
// built, run and its reply decoded. The last cases register procedures that answer in place of the
// console when output is redirected. The children report the choice as exit status and print the
// answer.
class ImsgPrompt : public qltest::HostTest {
 protected:
  // Places the test prompt program as the tool and scripts its exit code and answer.
  void install_tool(int code, const std::string &answer) {
    // The host directory's drive_c stands for drive C:, so the TMP value C:\tmp set below is the
    // drive_c/tmp made here.
    const std::string bin = host().path() + "/drive_c/orvex/bin";
    ASSERT_EQ(system(("mkdir -p '" + bin + "' '" + host().path() + "/drive_c/tmp'").c_str()), 0);
    // Making the link fails if it already exists, so call this once per host. A case that needs
    // another result rewrites the script file instead.
    ASSERT_EQ(symlink(QL_QLPROMPT_PATH, (bin + "/qlprompt").c_str()), 0);
    // The first line of the script is the exit code, and what follows is the answer, byte for
    // byte.
    host().write_file("qlprompt/script", std::to_string(code) + "\n" + answer);
    set_env("ORVEX_FORCE_GUI", "1");
    set_env("TMP", "C:\\tmp");
  }
  // Reads the recorded arguments, which end in NUL bytes, so empty arguments and those with blanks
  // or newlines stay distinct. Entry 0 is the program itself. If the tool did not run, the file is
  // missing and the result is empty, which is why callers assert the size before indexing.
  std::vector<std::string> tool_argv() {
    std::ifstream in(host().path() + "/qlprompt/argv", std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    return out;
  }
  // The modes are recorded while the tool runs, because the temporary files are gone once the
  // prompt returns.
  std::string tool_modes() { return qltest::read_file(host().path() + "/qlprompt/modes"); }
};

TEST_F(ImsgPrompt, TextOnConsoleAnswersDefaultForEmptyLine) {
  auto r = qltest::run_child(
      [] {
        char *answer = nullptr;
        int result = imsg_prompt_text("Name?", "d", 0, &answer);
        // The answer lives in the child's memory, so it is printed between brackets for the parent
        // to find; a null answer stays recognisable.
        printf("<%s>", answer ? answer : "(null)");
        free(answer);
        return result;
      },
      "\n");
  EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
  // The prompt goes to standard error with the default in brackets, while standard output carries
  // what the child prints.
  EXPECT_NE(r.err.find("Name? [d] "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("<d>"), std::string::npos);
}

TEST_F(ImsgPrompt, MultiLineTextEndsAtDotLine) {
  struct Case {
    const char *input;
    // The dot line ends the text and is not part of it. A dot as the first line gives the default.
    // End of input also ends the text, and a last line without a newline is kept as it is.
    const char *answer;
  } cases[] = {{"a\nb\n.\n", "<a\nb\n>"}, {".\n", "<dflt>"}, {"x\ny", "<x\ny>"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    auto r = qltest::run_child(
        [] {
          char *answer = nullptr;
          int result = imsg_prompt_text("Text:\n", "dflt", 1, &answer);
          printf("<%s>", answer ? answer : "(null)");
          free(answer);
          return result;
        },
        c.input);
    EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
    EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
    // A multi-line prompt shows its default on standard output, unlike the bracketed default of
    // the one-line prompt.
    EXPECT_NE(r.out.find("Default:"), std::string::npos);
  }
}

TEST_F(ImsgPrompt, ProceedOnConsole) {
  struct Case {
    const char *input;
    int choice;
    // Input that ends at once gives the default, abort. A single letter is enough for a word, and
    // "x" matches no word, so the question is put a second time.
    bool asked_again;
  } cases[] = {{"", IMSG_PROMPT_ABORT, false},
               {"p\n", IMSG_PROMPT_PROCEED, false},
               {"x\nproceed\n", IMSG_PROMPT_PROCEED, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // The mask 3 allows abort (1) and proceed (2), and the default 1 is abort.
    auto r = qltest::run_child(
        [] { return imsg_prompt_proceed(IMSG_KIND_WARNING, "Go on?", 3, 1); }, c.input);
    EXPECT_EQ(r.status, c.choice);
    const std::string again = "Please answer with one of the following: abort, proceed\n";
    EXPECT_EQ(r.err.find(again) != std::string::npos, c.asked_again) << r.err;
    if (c.asked_again) {
      // The search starts at the reminder, so the first showing of the prompt cannot satisfy it.
      EXPECT_NE(r.err.find("Go on? [abort] ", r.err.find(again)), std::string::npos);
    }
  }
}

TEST_F(ImsgPrompt, YesNoShowsDefaultWord) {
  auto r = qltest::run_child(
      [] {
        // The default is given as a bit but shown as its word, "no"; the single letter y overrides
        // it.
        return imsg_prompt_yes_no(IMSG_KIND_OK, "Sure?", IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                                  IMSG_PROMPT_NO);
      },
      "y\n");
  EXPECT_EQ(r.status, IMSG_PROMPT_YES);
  EXPECT_NE(r.err.find("Sure? [no] "), std::string::npos) << r.err;
}

TEST_F(ImsgPrompt, ListOnConsoleAsksAgainThenCancels) {
  auto r = qltest::run_child(
      [] {
        // The items are passed as char pointers, so writable arrays are used instead of literals.
        // The null entry ends the list.
        char a[] = "one", b[] = "two", c[] = "three";
        char *items[] = {a, b, c, nullptr};
        int *answer = nullptr;
        int result = imsg_prompt_list("Pick", items, nullptr, 0, &answer);
        printf("answer %s", answer ? "set" : "null");
        free(answer);
        return result;
      },
      "4\nabc\n0\n");
  // 4 is out of range and "abc" is no number, so both lead to another question; 0 cancels with a
  // failure and a null answer.
  EXPECT_EQ(r.status, IMSG_PROMPT_FAILED);
  EXPECT_NE(r.err.find("1)\tone\n2)\ttwo\n3)\tthree\n"), std::string::npos);
  size_t asked = 0;
  // Moving p one past the start of a match lets the search go on to the next one. Three inputs
  // were read, so three questions are expected.
  for (size_t p = 0; (p = r.err.find("Enter a value from 1-3, 0 to Cancel: \n", p)) !=
                     std::string::npos;
       ++p)
    ++asked;
  EXPECT_EQ(asked, 3u);
  EXPECT_NE(r.out.find("answer null"), std::string::npos);
}

TEST_F(ImsgPrompt, ListOnConsoleTakesSeveralNumbers) {
  auto r = qltest::run_child(
      [] {
        char a[] = "one", b[] = "two", c[] = "three";
        char *items[] = {a, b, c, nullptr};
        int *answer = nullptr;
        // The 1 allows several numbers in one line. They come back in the order typed, followed by
        // a 0 that ends the loop below.
        int result = imsg_prompt_list("Pick", items, nullptr, 1, &answer);
        for (int i = 0; answer && answer[i]; ++i) printf("%d;", answer[i]);
        free(answer);
        return result;
      },
      "3,1\n");
  EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
  EXPECT_NE(r.out.find("3;1;"), std::string::npos) << r.out;
}

TEST_F(ImsgPrompt, YesNoThroughToolFollowsExitCode) {
  struct Case {
    int code;
    // The tool answers by its exit code: 0 is yes, 1 is no and 2 is abort.
    int choice;
  } cases[] = {{1, IMSG_PROMPT_NO}, {0, IMSG_PROMPT_YES}, {2, IMSG_PROMPT_ABORT}};
  install_tool(0, "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    host().write_file("qlprompt/script", std::to_string(c.code) + "\n");
    // 13 is 1 + 4 + 8, so abort, yes and no are allowed, and the default 4 is yes. The tool
    // receives these as words, as the expected arguments show.
    auto r = qltest::run_child([] { return imsg_prompt_yes_no(IMSG_KIND_ERROR, "Q", 13, 4); });
    EXPECT_EQ(r.status, c.choice) << r.err;
  }
  const std::vector<std::string> expected = {"yes_no", "-prompt", "\"Q\"", "-type", "error",
                                             "-default", "yes", "-mask", "abort,yes,no"};
  auto argv = tool_argv();
  // The extra entry is the program name, which the comparison below skips.
  ASSERT_EQ(argv.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);
}

TEST_F(ImsgPrompt, TextThroughToolAnswersFileContent) {
  install_tool(0, "from the tool");
  auto r = qltest::run_child([] {
    char *answer = nullptr;
    int result = imsg_prompt_text("Say \"hi\"", "d", 0, &answer);
    printf("<%s>", answer ? answer : "(null)");
    free(answer);
    return result;
  });
  EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
  EXPECT_NE(r.out.find("<from the tool>"), std::string::npos) << r.out << r.err;
  auto argv = tool_argv();
  // The checks below index up to 7, so a shorter list has to stop the case here.
  ASSERT_GE(argv.size(), 8u);
  EXPECT_EQ(argv[1], "text");
  EXPECT_EQ(argv[3], "\"Say \"\"hi\"\"\"");  // one argument, the quote doubled
  EXPECT_EQ(argv[6], "-default");
  EXPECT_EQ(argv[7], "\"d\"");
}

TEST_F(ImsgPrompt, FileThroughToolKeepsEachValueOneArgument) {
  install_tool(0, "x.c");
  auto r = qltest::run_child([] {
    char *answer = nullptr;
    // Both values hold blanks and something that looks like a switch. If they were split or read
    // as switches, the tool would take a different output file or directory.
    int result = imsg_prompt_file("File", nullptr, "-dir with blanks", "*.c -outfile x", &answer);
    free(answer);
    return result;
  });
  EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
  auto argv = tool_argv();
  ASSERT_EQ(argv.size(), 10u);
  // The pattern comes before the directory on the command line, the reverse of their order in the
  // call.
  EXPECT_EQ(argv[6], "-pattern");
  EXPECT_EQ(argv[7], "*.c -outfile x");
  EXPECT_EQ(argv[8], "-directory");
  EXPECT_EQ(argv[9], "-dir with blanks");
}

TEST_F(ImsgPrompt, PasswordThroughToolUsesPrivateFileRemovedAfterwards) {
  install_tool(0, "secret");
  auto r = qltest::run_child([] {
    char *answer = nullptr;
    int result = imsg_prompt_password("Password:", &answer);
    printf("<%s>", answer ? answer : "(null)");
    free(answer);
    return result;
  });
  EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
  EXPECT_NE(r.out.find("<secret>"), std::string::npos);
  // The answer is sensitive, so the recorded modes must give access to the owner alone: 600 and
  // 700 have no bits for group or others.
  EXPECT_EQ(tool_modes(), "600 700\n");
  // Nothing is left in the temporary directory.
  EXPECT_EQ(system(("test -z \"$(ls -A '" + host().path() + "/drive_c/tmp')\"").c_str()), 0);
}

TEST_F(ImsgPrompt, TextListThroughToolSkipsItemTexts) {
  // The number before the colon is what counts in a line, so the 3 in the first item's text must
  // not turn up in the answer.
  install_tool(0, "2: item 3 of the file\n12:x\n");
  // install_tool has set the forcing switch; it is removed here to show that the other switch
  // alone is enough to reach the tool.
  set_env("ORVEX_FORCE_GUI", nullptr);
  set_env("ORVEX_CTE_DYNAMIC", "1");
  auto r = qltest::run_child([] {
    int *answer = nullptr;
    int result = imsg_prompt_txt_list("Pick", "C:\\items.txt", 1, &answer);
    for (int i = 0; answer && answer[i]; ++i) printf("%d;", answer[i]);
    free(answer);
    return result;
  });
  EXPECT_EQ(r.status, IMSG_PROMPT_ANSWERED);
  EXPECT_EQ(r.out, "2;12;");
  const std::vector<std::string> expected = {"list",   "-prompt",       "\"Pick\"", "-outfile",
                                             "",       "-dfile",        "C:\\items.txt",
                                             "-choices", "-prefer_gui"};
  auto argv = tool_argv();
  ASSERT_EQ(argv.size(), expected.size() + 1);
  argv[5] = "";  // the temporary file's name varies
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);
}

TEST_F(ImsgPrompt, ProceedThroughToolNamesKindAndWords) {
  install_tool(3, "");
  // Mask and default are both 2, so proceed is the sole allowed word, and yet a tool that exits
  // with 3 gives abort.
  auto r = qltest::run_child([] { return imsg_prompt_proceed(IMSG_KIND_WARNING, "Go?", 2, 2); });
  EXPECT_EQ(r.status, IMSG_PROMPT_ABORT);  // any exit but 0 aborts
  const std::vector<std::string> expected = {"proceed",  "-prompt", "\"Go?\"", "-type", "warning",
                                             "-default", "proceed", "-mask",    "proceed"};
  auto argv = tool_argv();
  ASSERT_EQ(argv.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);
}

TEST_F(ImsgPrompt, TextListNeedsAGraphicalSwitch) {
  auto r = qltest::run_child([] {
    // The pointer starts at a real object, so the comparison below shows whether the call wrote to
    // it. Without a graphical switch the call reports an answer but leaves the pointer alone.
    int sentinel = 0;
    int *untouched = &sentinel;
    CHILD_CHECK(imsg_prompt_txt_list("Pick", "C:\\items.txt", 0, &untouched) ==
                    IMSG_PROMPT_ANSWERED &&
                untouched == &sentinel);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(ImsgPrompt, EncodedYesNoGivesTheSameChoice) {
  auto r = qltest::run_child(
      [] {
        char request[256], reply[64];
        int n = imsg_encode_prompt_yes_no(request, sizeof request, IMSG_KIND_OK, "Sure?",
                                          IMSG_PROMPT_YES | IMSG_PROMPT_NO, IMSG_PROMPT_NO);
        // 100 and 101 tell a failed encoding or exchange apart from a choice, since the choice
        // itself is the exit status.
        if (n <= 0) return 100;
        // The length goes in as the room in the reply buffer and comes back as the length of the
        // reply, which the decoder needs.
        int reply_len = sizeof reply;
        if (imsg_prompt_encoded(n, request, &reply_len, reply) != 0) return 101;
        return imsg_decode_prompt_yes_no(reply, reply_len);
      },
      "y\n");
  EXPECT_EQ(r.status, IMSG_PROMPT_YES);
}

TEST_F(ImsgPrompt, EncodedTextAndListRoundTrip) {
  auto r = qltest::run_child(
      [] {
        char request[512], reply[512];
        int n = imsg_encode_prompt_text(request, sizeof request, "T", "dd", 0);
        int len = sizeof reply;
        CHILD_CHECK_EQ(imsg_prompt_encoded(n, request, &len, reply), 0);
        char *answer = nullptr;
        CHILD_CHECK_EQ(imsg_decode_prompt_text(reply, len, &answer), IMSG_PROMPT_ANSWERED);
        printf("<%s>", answer);
        // Decoded answers are released with stg_free, whereas the direct prompt calls above hand
        // out memory that goes to free.
        stg_free(answer);
        char a[] = "a", b[] = "b";
        char *items[] = {a, b, nullptr};
        n = imsg_encode_prompt_list(request, sizeof request, "L", items, nullptr, 0);
        // The previous exchange has overwritten the length, so the room must be set again before
        // the buffer is reused.
        len = sizeof reply;
        CHILD_CHECK_EQ(imsg_prompt_encoded(n, request, &len, reply), 0);
        int *numbers = nullptr;
        CHILD_CHECK_EQ(imsg_decode_prompt_list(reply, len, &numbers), IMSG_PROMPT_ANSWERED);
        // The decoded numbers end in -1 here, while the direct list prompt ends its numbers in 0;
        // a loop written for one does not suit the other.
        printf("[%d,%d]", numbers[0], numbers[1]);
        stg_free(numbers);
        return 0;
      },
      "\n2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("<dd>[2,-1]"), std::string::npos) << r.out;
}

TEST_F(ImsgPrompt, EncodedFailures) {
  char request[64], reply[64];
  int len = sizeof reply;
  // Unknown type.
  const char unknown[4] = {0, 0, 0, 22};
  EXPECT_EQ(imsg_prompt_encoded(4, unknown, &len, reply), EINVAL);
  // A request cut short.
  int n = imsg_encode_prompt_text(request, sizeof request, "prompt", "default", 0);
  // More than 8 bytes guarantees that the request cut by 5 still holds its four-byte type, so the
  // failure comes from the missing text and not from an unknown type.
  ASSERT_GT(n, 8);
  len = sizeof reply;
  EXPECT_EQ(imsg_prompt_encoded(n - 5, request, &len, reply), 1);
  // Encoders refuse what does not fit.
  EXPECT_EQ(imsg_encode_prompt_text(request, 8, "prompt", nullptr, 0), -1);
  // A reply cut short decodes as the failure.
  const char cut[6] = {0, 0, 0, 2, 0, 0};
  // A non-null start value proves that the decoder itself sets the answer to null on failure.
  char *answer = reinterpret_cast<char *>(1);
  EXPECT_EQ(imsg_decode_prompt_text(cut, sizeof cut, &answer), IMSG_PROMPT_FAILED);
  EXPECT_EQ(answer, nullptr);
}

TEST_F(ImsgPrompt, DecoderOfAnotherTypeFailsTheAssertion) {
  // The first four bytes are the type, 1 for yes/no, and the last four the choice, 4 for yes. The
  // text decoder must stop on the type instead of reading the choice as text.
  char reply[8] = {0, 0, 0, 1, 0, 0, 0, 4};  // a yes/no reply
  char *answer = nullptr;
  EXPECT_DEATH(imsg_decode_prompt_text(reply, sizeof reply, &answer),
               "e == IMSG_PROMPT_TYPE_TEXT");
}

// Drops the text. Its use is to fill slot 0, which makes the layer treat its output as graphical.
int gui_out(void *, const char *) { return 0; }

// Shows the arguments it was given and agrees to proceed. The flush gets the line to the parent
// however the process ends afterwards.
int ask_proceed(imsg_kind_t kind, const char *prompt, int allowed, int def, void *) {
  printf("asked %d %d %d <%s>\n", kind, allowed, def, prompt);
  fflush(stdout);
  return IMSG_PROMPT_PROCEED;
}

TEST_F(ImsgPrompt, StartUpAsksBeforeExitingWithoutHostData) {
  // The directory itself exists, so it is the missing "var" that makes the look-up fail.
  host().write_file("drive_c/hd/.keep", "");  // no "var" below it
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  auto r = qltest::run_child([] {
    imsg_append_proc_t procs[1] = {gui_out};
    imsg_set_redirect_procs(procs, 1, nullptr);
    imsg_prompt_procs_t prompts = {};
    prompts.proceed = ask_proceed;
    static int data;
    imsg_use_prompt_procs(&prompts, &data);
    char buf[1024];
    // The look-up ends the process with status 2 once the procedure has been asked, so the return
    // below is not reached. The 6 in the expected line is the error kind, and both 2s are proceed.
    ks_hostdata_dir(buf, nullptr, nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "asked 6 2 2 <The application will exit ... >\n");
}

TEST_F(ImsgPrompt, PromptProceduresAnswerOnlyInGui) {
  auto r = qltest::run_child(
      [] {
        imsg_prompt_procs_t prompts = {};
        prompts.proceed = ask_proceed;
        static int data;
        imsg_use_prompt_procs(&prompts, &data);
        // Output on the console: the console answers.
        int first = imsg_prompt_proceed(IMSG_KIND_OK, "Q", 1, 1);
        imsg_append_proc_t procs[1] = {gui_out};
        imsg_set_redirect_procs(procs, 1, nullptr);
        // The procedure's result is passed on as it is: proceed (2) comes back although the mask
        // allows just abort (1).
        int second = imsg_prompt_proceed(IMSG_KIND_OK, "Q", 1, 1);
        imsg_use_prompt_procs(nullptr, nullptr);
        // Output is still redirected, but with the procedures gone the empty input gives the
        // default again, so the third number is 1.
        int third = imsg_prompt_proceed(IMSG_KIND_OK, "Q", 1, 1);
        printf("%d %d %d", first, second, third);
        return 0;
      },
      "");
  // The procedure gets the allowed bits with the default added.
  EXPECT_EQ(r.out, "asked 0 1 1 <Q>\n1 2 1");
}

}  // namespace
