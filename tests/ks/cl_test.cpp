// The command-line tokenizer: option letters and groups, arguments inside clusters, the end of
// options, long options, line splitting, offsets and sub-command matching.
#include "ks/cl.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

class ClTest : public qltest::HostTest {};

using Handle = std::unique_ptr<cl_handle_t, void (*)(cl_handle_t *)>;

Handle own(cl_handle_t *h) {
  // cl_destroy wants the address of the pointer, hence the lambda with its own copy. unique_ptr
  // does not call it for null, so a failed parse needs no special case.
  return Handle(h, [](cl_handle_t *p) { cl_destroy(&p); });
}

Handle from_argv(std::vector<std::string> words) {
  std::vector<char *> v;
  // The pointers lead into words, which is gone when this function returns. The handle is read
  // after that, so it must not depend on the argv strings.
  for (std::string &w : words) v.push_back(w.data());
  int error = -1;
  cl_handle_t *h = cl_parse_argv(int(v.size()), v.data(), &error);
  EXPECT_EQ(error, 0);
  return own(h);
}

Handle from_line(const char *line) {
  // Starts at a value that is no success, so a parse that forgets to set the error is noticed.
  // Unlike from_argv, a line has no program name: its first word is already an option or argument.
  int error = -1;
  cl_handle_t *h = cl_parse_line(line, &error);
  EXPECT_EQ(error, 0);
  return own(h);
}

// Every step of cl_getopt until it gives 0: the letter, or "?<code>:<letter>:<word>".
std::string options_of(cl_handle_t *h, const char *options) {
  std::string out;
  // The bound keeps a tokenizer that stops advancing from hanging the test; the longest input here
  // takes nine steps.
  for (int i = 0; i < 20; ++i) {
    const int r = cl_getopt(h, options);
    if (r == 0) break;
    if (!out.empty()) out += ' ';
    if (r == '?') {
      // Error, letter and word belong to the last step and have to be read before the next
      // cl_getopt. A refused second letter of [xy] gives "?303:y:-y".
      out += "?" + std::to_string(cl_errno(h)) + ":" + cl_eopt(h) + ":" + cl_estr(h);
    } else {
      out += char(r);
      EXPECT_EQ(cl_errno(h), 0);
    }
  }
  return out;
}

// The words left for cl_getarg, joined by "|".
std::string rest_of(cl_handle_t *h) {
  std::string out;
  for (const char *w = cl_getarg(h); w != nullptr; w = cl_getarg(h)) out += std::string(w) + "|";
  // Null stands for both the end of the words and a refused argument, and the zero error code
  // tells that this was the end.
  EXPECT_EQ(cl_errno(h), 0);
  return out;
}

TEST_F(ClTest, OptionLettersGroupsAndTheEndOfOptions) {
  struct Case {
    const char *name;
    std::vector<std::string> argv;
    // Brackets enclose a group from which one letter may be given, and once. A colon does not make
    // cl_getopt take the argument: with "a:b" the words -a -b give both letters, and fetching a
    // value is left to cl_getarg.
    const char *options;
    const char *letters;
    const char *rest;
  } const kCases[] = {
      {"cluster then argument", {"prog", "-ab", "file"}, "ab", "a b", "file|"},
      {"separate letters", {"prog", "-a", "-b"}, "a:b", "a b", ""},
      {"group refuses the second", {"prog", "-x", "-y"}, "[xy]", "x ?303:y:-y", ""},
      {"group refuses the same twice", {"prog", "-x", "-x"}, "[xy]", "x ?303:x:-x", ""},
      {"group in a cluster", {"prog", "-ayx"}, "a[xy]", "a y ?303:x:-ayx", ""},
      {"letters outside a group repeat", {"prog", "-aa"}, "a[xy]", "a a", ""},
      {"unknown letter", {"prog", "-z", "f"}, "ab", "?302:z:-z", "f|"},
      {"colon and bracket are no letters", {"prog", "-:", "-["}, "a:[b]", "?302:::-: ?302:[:-[",
       ""},
      {"double dash ends the options", {"prog", "-a", "--", "-z"}, "a", "a", "-z|"},
      {"lone dash is skipped", {"prog", "-", "-a", "x"}, "a", "a", "x|"},
      {"dashes alone are skipped", {"prog", "---", "-a"}, "a", "a", ""},
      {"leading dashes of a cluster", {"prog", "---ab"}, "ab", "a b", ""},
      {"plain word ends the options", {"prog", "x", "-a"}, "a", "", "x|-a|"},
      {"program name alone", {"prog"}, "a", "", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Handle h = from_argv(c.argv);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(options_of(h.get(), c.options), c.letters);
    // Must come after the options, because cl_getarg goes on from where cl_getopt stopped.
    EXPECT_EQ(rest_of(h.get()), c.rest);
  }
}

TEST_F(ClTest, ArgumentInsideAClusterFails) {
  Handle h = from_line("-ab value");
  EXPECT_EQ(cl_getopt(h.get(), "a:b"), 'a');
  // The letter b is still unread in the same word, so there is no argument for a yet. The refusal
  // consumes nothing: the next cl_getopt returns b and clears the error, and then "value" can be
  // fetched.
  EXPECT_EQ(cl_getarg(h.get()), nullptr);
  EXPECT_EQ(cl_errno(h.get()), CL_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(cl_estr(h.get()), "-ab");
  EXPECT_STREQ(cl_strerror(cl_errno(h.get())), "Bad argument");
  EXPECT_EQ(cl_getopt(h.get(), "a:b"), 'b');
  EXPECT_EQ(cl_errno(h.get()), 0);
  EXPECT_STREQ(cl_estr(h.get()), "");
  EXPECT_STREQ(cl_getarg(h.get()), "value");
  EXPECT_EQ(cl_getarg(h.get()), nullptr);
  EXPECT_EQ(cl_errno(h.get()), 0);
}

TEST_F(ClTest, ArgumentsWithoutOptionsAndLongOptions) {
  Handle h = from_line("--verbose -a -b tail --x");
  char *name = nullptr;
  EXPECT_EQ(cl_getopt_long(h.get(), "ab", &name), 0);
  // A long option also returns 0, like the end of the options; the name being set is what tells
  // them apart.
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "verbose");
  // The name belongs to the caller and has to be freed before the next call, which sets the
  // pointer to null for a plain letter.
  stg_free(name);
  EXPECT_EQ(cl_getopt_long(h.get(), "ab", &name), 'a');
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(cl_getarg_noopt(h.get()), nullptr);  // "-b" is not taken
  EXPECT_EQ(cl_errno(h.get()), 0);
  // Takes the word whatever it begins with, whereas cl_getarg_noopt left the dashed word in place
  // without an error.
  EXPECT_STREQ(cl_getarg(h.get()), "-b");
  EXPECT_STREQ(cl_getarg_noopt(h.get()), "tail");
  EXPECT_STREQ(cl_getname(h.get()), "--x");
}

TEST_F(ClTest, LineSplitting) {
  struct Case {
    const char *line;
    // A caret makes the next character literal, and a quote left open runs to the end. In ^'y' the
    // first quote is kept, y follows, and the second quote opens an empty stretch, which gives 'y.
    // A newline ends the line, so "three" is lost.
    std::vector<std::string> words;
  } const kCases[] = {
      {"a \"b c\" 'd\"e' ^\"f", {"a", "b c", "d\"e", "\"f"}},
      {"a'b c'd", {"ab cd"}},
      {"  \"\"  ", {""}},
      {"x \"open to the end", {"x", "open to the end"}},
      {"one\ttwo\nthree", {"one", "two"}},
      {"^^x ^'y'", {"^x", "'y"}},
      {"\"it's\"", {"it's"}},
      {"caf\xc3\xa9 \xc3\xa9t\xc3\xa9", {"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9"}},
      {"", {}},
      {"   \t ", {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    Handle h = from_line(c.line);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> got;
    for (const char *w = cl_getarg(h.get()); w != nullptr; w = cl_getarg(h.get()))
      got.push_back(w);
    EXPECT_EQ(got, c.words);
    EXPECT_EQ(cl_errno(h.get()), 0);
  }
}

TEST_F(ClTest, SavedOffsetReadsTheSameOptionsAgain) {
  Handle h = from_line("-ab -c rest");
  EXPECT_EQ(cl_getopt(h.get(), "abc"), 'a');
  // Taken in the middle of -ab, after a: an offset can point inside a cluster, and reading resumes
  // there with b.
  const int inside = cl_getoffset(h.get());
  EXPECT_EQ(options_of(h.get(), "abc"), "b c");
  const int after = cl_getoffset(h.get());
  cl_setoffset(h.get(), inside);
  EXPECT_EQ(options_of(h.get(), "abc"), "b c");
  cl_setoffset(h.get(), after);
  EXPECT_EQ(rest_of(h.get()), "rest|");
  cl_setoffset(h.get(), 0);
  EXPECT_EQ(options_of(h.get(), "abc"), "a b c");
  // Offsets out of range are clamped: -5 acts as the start, and the large one below as the end,
  // where there is no word and no error.
  cl_setoffset(h.get(), -5);
  EXPECT_EQ(cl_getopt(h.get(), "abc"), 'a');
  cl_setoffset(h.get(), 1 << 20);
  EXPECT_EQ(cl_getarg(h.get()), nullptr);
  EXPECT_EQ(cl_errno(h.get()), 0);
}

// Reading the same letters again and again from a saved offset must keep the letters seen
// within their buffer (sized by the text), and the exclusion check still refuses a letter of a
// group that was returned before.
TEST_F(ClTest, RereadingFromAnOffsetManyTimes) {
  Handle h = from_argv({"p", "-abcdefgh", "-x"});
  const int start = cl_getoffset(h.get());
  for (int i = 0; i < 50; ++i) {
    cl_setoffset(h.get(), start);
    // Setting the offset back does not forget the letters seen, so x is refused from the second
    // round on, while the letters outside the group may repeat. Fifty rounds read 450 letters from
    // a text with eleven characters of options.
    ASSERT_EQ(options_of(h.get(), "abcdefgh[xy]"), i == 0 ? "a b c d e f g h x"
                                                          : "a b c d e f g h ?303:x:-x");
  }
}

TEST_F(ClTest, MatchingAndSubcommands) {
  struct Case {
    // The part in brackets may be cut short at any letter but not misspelled: subc matches, subx
    // does not, and su lacks the required part. Case is ignored, and a name wholly in brackets
    // matches the empty word.
    const char *word, *name;
    int match;
  } const kCases[] = {
      {"sub", "sub[command]", 1},   {"subc", "sub[command]", 1},
      {"SUBCommand", "sub[command]", 1}, {"su", "sub[command]", 0},
      {"subx", "sub[command]", 0},  {"subcommands", "sub[command]", 0},
      {"list", "list", 1},          {"li", "list", 0},
      {"", "[all]", 1},             {"", "x", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.name);
    EXPECT_EQ(cl_match(c.word, c.name), c.match);
  }
  const char *const names[] = {"sub[command]", "list"};
  Handle h = from_line("subc LIST nothing");
  EXPECT_EQ(cl_get_subcommand(h.get(), 2, names), 0);
  EXPECT_EQ(cl_get_subcommand(h.get(), 2, names), 1);
  EXPECT_EQ(cl_get_subcommand(h.get(), 2, names), -1);  // consumed all the same
  // The line is used up here, and the result is the same -1 as for the unknown word before; the
  // error code stays 0 in both cases.
  EXPECT_EQ(cl_get_subcommand(h.get(), 2, names), -1);
  EXPECT_EQ(cl_errno(h.get()), 0);
}

TEST_F(ClTest, ErrorTexts) {
  struct Case {
    int code;
    const char *text;
  } const kCases[] = {{0, ""},
                      {301, "Out of memory"},
                      {302, "Bad option"},
                      {303, "Duplicate or conflicting option"},
                      {304, "Bad argument"},
                      {305, "Unknown error"},
                      {-1, "Unknown error"}};
  // 305 lies just behind the last known code and -1 below them, so both ends fall back to the
  // general text.
  for (const Case &c : kCases) EXPECT_STREQ(cl_strerror(c.code), c.text) << c.code;
}

TEST_F(ClTest, WrongMagicIsAnAssertionFailure) {
  for (bool null_handle : {false, true}) {
    SCOPED_TRACE(null_handle ? "null" : "not a handle");
    // The assertion aborts the process, so the call runs in a child. Reaching the return would
    // mean that the handle was accepted, and the signal check below would fail.
    const auto r = qltest::run_child([null_handle] {
      // Large and aligned enough for the magic number to be read from it; the zero bytes do not
      // match CL_MAGIC.
      alignas(16) unsigned char junk[256] = {};
      cl_getopt(null_handle ? nullptr : reinterpret_cast<cl_handle_t *>(junk), "a");
      return 0;
    });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find("clh->cl_magic == CL_MAGIC"), std::string::npos) << r.err;
  }
}

}  // namespace
