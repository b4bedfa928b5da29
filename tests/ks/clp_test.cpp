// The command-line parser: flag tables (abbreviations, aliases, repeats, exclusive groups,
// obsolete flags), arguments and sub-arguments, splitting and joining command strings, the
// current command and its history, and the command stack.  Cases that print run in a child,
// whose standard output carries what the parser returned.
#include "ks/clp.h"

#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"
#include "nt/ntregy.h"

namespace {

// Drives the clp calls with small flag tables and command strings and compares result codes,
// returned values and exact message text. Most tests loop over a table of cases, and a case whose
// body sets the environment, prints or aborts runs inside qltest::run_child, which hands back
// status, signal, standard output and standard error. Flag cases go through read_flags, which
// folds a whole parse into one string, so a single comparison covers the values, the final result
// and the words left over. The history tests add a host directory with HostData set and read back
// the log file that the child wrote. Current command and command stack are state of the process,
// so the order of calls within a test matters.
class ClpTest : public qltest::HostTest {};

// The part in brackets may be left off, so "-rec" and "-recurse" both match the first entry. An
// alias carries the value of a flag defined before it and is treated as that flag: "-c" is marked
// only as an alias, yet it may repeat because "-c1" may. The two exclusion markers enclose flags
// that cannot be combined, and the entry with a null name ends the table.
const clp_flag_desc_t kFlags[] = {
    {"-rec[urse]", 1, 0},
    {"-r", 1, CLP_ALIAS_FLAG},
    {"-a[ll]", 2, CLP_REPEAT_FLAG},
    {"-old", 7, CLP_OBSOLETE_FLAG},
    CLP_START_MUTUAL_EXCLUSION,
    {"-a1", 3, 0},
    {"-b1", 4, 0},
    {"-c1", 5, CLP_REPEAT_FLAG},
    {"-c", 5, CLP_ALIAS_FLAG},
    CLP_END_MUTUAL_EXCLUSION,
    {nullptr, 0, 0},
};

// Reads the flags of "cmd <words>" until the first result other than 0 and prints each step
// as "<value>" or "=<result>", then the arguments left as "|<word>".
std::string read_flags(const clp_flag_desc_t *table, const char *words, int quiet = 0) {
  // The parser treats word 0 as the command name, so a name is put in front of the words under
  // test.
  const std::string text = std::string("cmd ") + words;
  clp_hdl_t *h = clp_create_hdl_using_string(text.c_str(), table, nullptr);
  if (h == nullptr) return "no handle";
  char *name = nullptr;
  // Flags are read from the current word on. Without this step the reader would meet "cmd", which
  // is no flag, and report the end of the flags at once.
  clp_get_next_arg(h, &name);  // the command name
  std::string out;
  for (;;) {
    int value = 0;
    const int rc = clp_get_next_flag_value(h, quiet, &value);
    // Result 2 means that no flag is left and 1 means a refused flag. On both the parser is
    // expected to set the value to -1. Since value starts at 0, a parser that left it alone would
    // add "(value 0)" to the text and fail the comparison.
    if (rc != 0) {
      out += "=" + std::to_string(rc);
      if (value != -1) out += "(value " + std::to_string(value) + ")";
      break;
    }
    out += std::to_string(value) + " ";
  }
  // Shows where the parse stopped. A refused flag is not consumed and comes out first, as in
  // "=1|-re", while "--" is consumed, so "-a -- -r" leaves just "|-r".
  for (char *arg = nullptr; clp_get_next_arg(h, &arg) == 0;) out += std::string("|") + arg;
  clp_destroy_hdl(&h);
  return out;
}

// The out text has the format of read_flags; err is the complete standard error, so an empty
// string demands silence.
struct FlagCase {
  const char *name;
  const char *words;
  const char *obso;  // QUILLON_OBSO_SYN, nullptr for unset
  const char *out;
  const char *err;
};

void run_flag_cases(const FlagCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const FlagCase &c = cases[i];
    SCOPED_TRACE(c.name);
    // A child for each case keeps its QUILLON_OBSO_SYN setting and its output apart from those of
    // the next case.
    const auto r = qltest::run_child([&c] {
      if (c.obso) {
        setenv("QUILLON_OBSO_SYN", c.obso, 1);
      } else {
        // Unset differs from empty: an unset variable still gives the warning, while an
        // unrecognized value silences it. A value inherited from the surrounding environment must
        // therefore be removed.
        unsetenv("QUILLON_OBSO_SYN");
      }
      fputs(read_flags(kFlags, c.words).c_str(), stdout);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Duplicates are judged by value, not by spelling: "-r" and "-recurse" share value 1, so the
// second one is refused whichever comes first. The message names the table entry that matched the
// second word, brackets included.
TEST_F(ClpTest, AbbreviationsAliasesAndRepeats) {
  const FlagCase kCases[] = {
      {"abbreviation", "-rec x", "", "1 =2|x", ""},
      {"whole name", "-recurse", "", "1 =2", ""},
      {"alias", "-r -a", "", "1 2 =2", ""},
      {"too short", "-re", "", "=1|-re",
       "noname: Error: Unrecognized option \"-re\"\n"},
      {"past the name", "-recursely", "", "=1|-recursely",
       "noname: Error: Unrecognized option \"-recursely\"\n"},
      {"the pair given twice", "-r -recurse", "", "1 =1|-recurse",
       "noname: Error: Illegal duplicate use of flag \"-rec[urse]\"\n"},
      {"alias after its flag", "-rec -r", "", "1 =1|-r",
       "noname: Error: Illegal duplicate use of flag \"-r\"\n"},
      {"repeatable", "-a -all -a", "", "2 2 2 =2", ""},
      {"flags end at a word", "-a file -r", "", "2 =2|file|-r", ""},
      {"double dash ends the flags", "-a -- -r", "", "2 =2|-r", ""},
      {"case counts", "-REC", "", "=1|-REC", "noname: Error: Unrecognized option \"-REC\"\n"},
  };
  run_flag_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

// Exclusion applies between different values of the group. "-b1 -b1" is therefore reported as a
// duplicate, "-c1 -c" passes because both have value 5, and "-rec" combines freely with "-a1"
// because it stands outside the group. In fail mode an obsolete flag is refused like an unknown
// one and stays unread.
TEST_F(ClpTest, ExclusiveGroupsAndObsoleteFlags) {
  const FlagCase kCases[] = {
      {"one of the group", "-a1 -rec", "", "3 1 =2", ""},
      {"two of the group", "-a1 -b1", "", "3 =1|-b1",
       "noname: Error: Illegal use of mutually exclusive flags \"-b1\" and \"-a1\"\n"},
      {"the same twice", "-b1 -b1", "", "4 =1|-b1",
       "noname: Error: Illegal duplicate use of flag \"-b1\"\n"},
      {"a repeatable one twice, by alias", "-c1 -c -c1", "", "5 5 5 =2", ""},
      {"obsolete, mode unset", "-old", nullptr, "7 =2",
       "noname: Warning: Obsolete command or flag: \"-old\"\n"},
      {"obsolete, WARN", "-old", "warn", "7 =2",
       "noname: Warning: Obsolete command or flag: \"-old\"\n"},
      {"obsolete, FAIL", "-old", "FAIL", "=1|-old",
       "noname: Error: Obsolete command or flag: \"-old\"\n"},
      {"obsolete, fail in any case", "-old", "Fail", "=1|-old",
       "noname: Error: Obsolete command or flag: \"-old\"\n"},
      {"obsolete, other value", "-old", "quiet", "7 =2", ""},
  };
  run_flag_cases(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST_F(ClpTest, QuietReadingPrintsNothing) {
  const auto r = qltest::run_child([] {
    // Quiet reading drops the message alone: the result is still 1 and the word is still left in
    // place.
    fputs(read_flags(kFlags, "-zz", 1).c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "=1|-zz");
  EXPECT_EQ(r.err, "");
}

TEST_F(ClpTest, CheckObsoleteByMode) {
  struct Case {
    const char *value;
    int result;
    const char *err;
  } const kCases[] = {
      {nullptr, 0, "noname: Warning: Obsolete syntax was used.\n"},
      {"WARN", 0, "noname: Warning: Obsolete syntax was used.\n"},
      {"fail", 1, "noname: Error: Obsolete syntax was used.\n"},
      {"off", 0, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const auto r = qltest::run_child([&c] {
      if (c.value) {
        setenv("QUILLON_OBSO_SYN", c.value, 1);
      } else {
        unsetenv("QUILLON_OBSO_SYN");
      }
      // The result becomes the exit status of the child, so 1 for the fail mode can be checked
      // from outside.
      return clp_check_obsolete();
    });
    EXPECT_EQ(r.status, c.result);
    EXPECT_EQ(r.err, c.err);
  }
}

// This table error is reported by a null handle, and the process goes on. The malformed tables of
// the next test end the process instead.
TEST_F(ClpTest, TablesWithTwoFlagsOfOneValueAreRefused) {
  const auto r = qltest::run_child([] {
    const clp_flag_desc_t table[] = {{"-x", 1, 0}, {"-y", 1, 0}, {nullptr, 0, 0}};
    char w0[] = "cmd";
    char *argv[] = {w0, nullptr};
    clp_hdl_t *h = clp_create_hdl_using_argv(1, argv, table, nullptr);
    CHILD_CHECK_EQ(h, nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "noname: Error: Bad flag descriptors: \"-x\" and \"-y\" have the same value. Define "
            "one as CLP_ALIAS_FLAG\n");
}

TEST_F(ClpTest, ProgrammingErrorsEndTheProcess) {
  // The case bodies are plain function pointers, and a lambda converts to one only if it captures
  // nothing. Static tables can be used in such a lambda without a capture.
  static const clp_flag_desc_t kNested[] = {CLP_START_MUTUAL_EXCLUSION, {"-a", 1, 0},
                                            CLP_START_MUTUAL_EXCLUSION, {nullptr, 0, 0}};
  static const clp_flag_desc_t kLoneEnd[] = {{"-a", 1, 0}, CLP_END_MUTUAL_EXCLUSION,
                                             {nullptr, 0, 0}};
  static const clp_flag_desc_t kLoneAlias[] = {{"-a", 1, 0}, {"-b", 2, CLP_ALIAS_FLAG},
                                               {nullptr, 0, 0}};
  // An alias does not reach a flag across the start of its group.
  static const clp_flag_desc_t kAliasOutside[] = {{"-a", 1, 0}, CLP_START_MUTUAL_EXCLUSION,
                                                  {"-b", 1, CLP_ALIAS_FLAG},
                                                  CLP_END_MUTUAL_EXCLUSION, {nullptr, 0, 0}};
  // Each body ends the process; what it returns is never seen.
  struct Case {
    const char *name;
    int (*body)();
    const char *err;
  } const kCases[] = {
      {"nested groups", [] { return clp_create_hdl_using_string("cmd", kNested, nullptr) ? 2 : 3; },
       "Bad flag descriptors - cannot have nested CLP_START_MUTUAL_EXCLUSIONs\n"},
      {"end without start",
       [] { return clp_create_hdl_using_string("cmd", kLoneEnd, nullptr) ? 2 : 3; },
       "Bad flag descriptors - CLP_END_MUTUAL_EXCLUSION without matching "
       "CLP_START_MUTUAL_EXCLUSION\n"},
      {"alias without flag",
       [] { return clp_create_hdl_using_string("cmd", kLoneAlias, nullptr) ? 2 : 3; },
       "Bad flag descriptors - alias flag \"-b\" defined without a non-alias flag with the "
       "same value\n"},
      {"alias across a group start",
       [] { return clp_create_hdl_using_string("cmd", kAliasOutside, nullptr) ? 2 : 3; },
       "Bad flag descriptors - alias flag \"-b\" defined without a non-alias flag with the "
       "same value\n"},
      {"null handle",
       [] {
         int value = 0;
         return clp_get_next_flag_value(nullptr, 0, &value);
       },
       "NULL HANDLE: Command line parsing handle\n"},
      {"not a handle",
       [] {
         // Zero bytes in place of a handle: large and aligned enough to be looked at, but without
         // the magic value that marks a real one.
         alignas(16) unsigned char junk[256] = {};
         char *text = nullptr;
         return clp_get_next_arg(reinterpret_cast<clp_hdl_t *>(junk), &text);
       },
       "BAD MAGIC: Command line parsing handle\n"},
      {"no table",
       [] {
         int value = 0;
         clp_hdl_t *h = clp_create_hdl_using_string("cmd", nullptr, nullptr);
         return clp_get_next_flag_value(h, 0, &value);
       },
       "BAD FLAGS PTR: Command line parsing handle\n"},
      {"no words",
       [] {
         int value = 0;
         clp_hdl_t *h = clp_create_hdl_using_argv(0, nullptr, kFlags, nullptr);
         return clp_get_next_flag_value(h, 0, &value);
       },
       "BAD ARGV PTR: Command line parsing handle\n"},
      {"a null word",
       [] {
         char w0[] = "cmd";
         char *argv[] = {w0, nullptr};
         // The count promises two words while argv[1] is null. Taking the command name first moves
         // the parser on to the null word, which the flag read then meets.
         clp_hdl_t *h = clp_create_hdl_using_argv(2, argv, kFlags, nullptr);
         char *text = nullptr;
         int value = 0;
         clp_get_next_arg(h, &text);
         return clp_get_next_flag_value(h, 0, &value);
       },
       "BAD ARGV ARRAY: Command line parsing handle\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = qltest::run_child(c.body);
    // Abort ends the child by a signal, so the signal is compared here and not an exit status. The
    // case table leaves out the "noname: Error: " prefix that all these messages share.
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.err, std::string("noname: Error: ") + c.err);
  }
}

TEST_F(ClpTest, SubArgumentsArgumentsAndUnget) {
  stg_area_t area = stg_create_area(512);
  ks::AreaGuard guard(area);
  clp_hdl_t *h = clp_create_hdl_using_string("cmd -a x,y,,z last", kFlags, area);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(clp_get_argc(h), 4);
  char *text = nullptr;
  // Asking for the command name does not advance the position. If it did, the next call would take
  // "-a", and the flag read after it would find "x,y,,z" instead.
  clp_get_command_name(h, &text);
  EXPECT_STREQ(text, "cmd");
  EXPECT_EQ(clp_get_next_arg(h, &text), 0);
  int value = 0;
  ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
  EXPECT_EQ(value, 2);
  // Commas split the current word, and the empty piece between two commas is kept, so "x,y,,z"
  // gives four parts. The loop ends with a nonzero result at the end of the word, not at the end
  // of the line.
  std::vector<std::string> parts;
  while (clp_get_next_subarg(h, &text) == 0) parts.push_back(text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(parts, (std::vector<std::string>{"x", "y", "", "z"}));
  // The word behind is split next; then the end.
  EXPECT_EQ(clp_get_next_subarg(h, &text), 0);
  EXPECT_STREQ(text, "last");
  EXPECT_EQ(clp_get_next_subarg(h, &text), 2);
  // Splitting "last" to its end has used the word up, so there is no argument left. One unget
  // steps back over that whole word and makes it readable again.
  EXPECT_EQ(clp_get_next_arg(h, &text), 2);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(clp_unget_arg(h), 0);
  EXPECT_EQ(clp_get_next_arg(h, &text), 0);
  EXPECT_STREQ(text, "last");
  // The position is behind all four words, so four steps back reach the start of the line. A fifth
  // has nowhere to go and returns 2.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(clp_unget_arg(h), 0);
  EXPECT_EQ(clp_unget_arg(h), 2);
  clp_destroy_hdl(&h);
  EXPECT_EQ(h, nullptr);
  clp_destroy_hdl(&h);  // a null handle is ignored
}

TEST_F(ClpTest, LastFlagName) {
  clp_hdl_t *h = clp_create_hdl_using_string("cmd -recurse -a", kFlags, nullptr);
  ASSERT_NE(h, nullptr);
  char buf[32] = "unchanged";
  // Before a flag has been read there is no name to give: the result is 2 and the buffer keeps its
  // text.
  EXPECT_EQ(clp_get_last_flag_name(h, 0, sizeof buf, buf), 2);
  EXPECT_STREQ(buf, "unchanged");
  char *text = nullptr;
  clp_get_next_arg(h, &text);
  int value = 0;
  ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
  // The size counts the closing zero byte, and a longer name is cut to fit: size 5 leaves four
  // characters, "-rec". With strip set the brackets go before the cut, so size 6 gives "-recu".
  struct Case {
    int strip, size;
    const char *text;
  } const kCases[] = {{0, 32, "-rec[urse]"}, {1, 32, "-recurse"}, {0, 5, "-rec"}, {1, 6, "-recu"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clp_get_last_flag_name(h, c.strip, c.size, buf), 0);
    EXPECT_STREQ(buf, c.text);
  }
  strcpy(buf, "unchanged");
  // Size 0 leaves no room even for the closing zero byte, so the call succeeds without touching
  // the buffer.
  EXPECT_EQ(clp_get_last_flag_name(h, 0, 0, buf), 0);
  EXPECT_STREQ(buf, "unchanged");
  // Another table clears the name; the position stays.
  const clp_flag_desc_t sub[] = {{"-a", 9, 0}, {nullptr, 0, 0}};
  // No area is needed here because the handle was created without one. A handle made in a caller's
  // area refuses the same call, as the next test shows.
  EXPECT_EQ(clp_switch_flags(h, sub, nullptr), 0);
  EXPECT_EQ(clp_get_last_flag_name(h, 0, sizeof buf, buf), 2);
  ASSERT_EQ(clp_get_next_flag_value(h, 0, &value), 0);
  // The same word "-a" has value 2 in kFlags, so 9 proves that the new table is the one being
  // searched.
  EXPECT_EQ(value, 9);
  clp_destroy_hdl(&h);
}

TEST_F(ClpTest, SwitchWithoutAnAreaIsRefused) {
  const auto r = qltest::run_child([] {
    stg_area_t area = stg_create_area(512);
    clp_hdl_t *h = clp_create_hdl_using_string("cmd", kFlags, area);
    // Status 9 would tell a handle that was never created from the refusal itself, which is 1.
    const int rc = h ? clp_switch_flags(h, kFlags, nullptr) : 9;
    stg_delete_area(&area);
    return rc;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "noname: Error: NULL STORAGE AREA: Cannot switch parsing flags\n");
}

TEST_F(ClpTest, SavedStateComesBack) {
  for (bool own_area : {true, false}) {
    SCOPED_TRACE(own_area ? "own area" : "caller's area");
    stg_area_t area = own_area ? STG_AREA_NULL : stg_create_area(512);
    clp_hdl_t *h = clp_create_hdl_using_string("cmd -a1 -rec -b1", kFlags, area);
    ASSERT_NE(h, nullptr);
    char *text = nullptr;
    clp_get_next_arg(h, &text);
    clp_hdl_t *copy = clp_save_hdl(h);
    ASSERT_NE(copy, nullptr);
    int value = 0;
    // The second round is the real check. If the restore brought back the position but not the
    // record of flags seen, "-a1" would be refused as a duplicate. It also shows that the saved
    // copy can be restored from more than once.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(clp_get_next_flag_value(h, 1, &value), 0);
      EXPECT_EQ(value, 3);
      EXPECT_EQ(clp_get_next_flag_value(h, 1, &value), 0);
      EXPECT_EQ(value, 1);
      clp_restore_hdl(h, copy);  // -a1 and -rec count as not given again
    }
    clp_destroy_hdl(&h);
    if (area != STG_AREA_NULL) stg_delete_area(&area);
  }
}

// --- Command strings ---

TEST_F(ClpTest, ParseStringSplitsWords) {
  // A caret outside quotes makes the quote or backslash behind it an ordinary character and
  // disappears. Inside double quotes it turns into a backslash instead, so ^" becomes \" there.
  // Before other characters it stays, as in "^w". A lone quote at the very end after a blank adds
  // no word and is no error.
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } const kCases[] = {
      {"ls -l", {"ls", "-l"}},
      {"  a  \"b c\"\td  ", {"a", "b c", "d"}},
      {"\"it's\"", {"it's"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"^\"x ^'y ^\\z ^w", {"\"x", "'y", "\\z", "^w"}},
      {"\"a^\"b^\\c^d\"", {"a\\\"b\\\\c^d"}},
      {"a\"b c\"d", {"ab c", "d"}},      // a closing quote ends the word
      {"\"x\"\"y\"\"z\"", {"x", "y", "z"}},  // more words than runs of non-blanks
      {"\"\"", {""}},
      {"tail \"", {"tail"}},
      {"", {}},
      {" \t\n", {}},
  };
  for (stg_area_t where : {STG_AREA_HEAP, STG_AREA_NULL}) {
    stg_area_t area = where == STG_AREA_HEAP ? STG_AREA_HEAP : stg_create_area(256);
    for (const Case &c : kCases) {
      SCOPED_TRACE(c.text);
      int count = -1;
      char **vector = nullptr;
      ASSERT_EQ(clp_parse_string(c.text, area, &count, &vector), 0);
      ASSERT_NE(vector, nullptr);
      std::vector<std::string> got(vector, vector + count);
      EXPECT_EQ(got, c.words);
      // The vector is closed by a null pointer and exists even for a line without words, where
      // count is 0.
      EXPECT_EQ(vector[count], nullptr);
      // On the heap the caller owns every word and the vector separately. Memory taken from an
      // area is released together with it.
      if (area == STG_AREA_HEAP) {
        for (int i = 0; i < count; ++i) stg_free(vector[i]);
        stg_free(vector);
      }
    }
    if (area != STG_AREA_HEAP) stg_delete_area(&area);
  }
}

TEST_F(ClpTest, ParseStringFailures) {
  // The token buffer holds 8192 bytes including the closing zero, so 8191 characters are the
  // longest word that fits and one more is refused.
  const std::string longest(8191, 'w');
  const std::string too_long(8192, 'w');
  const std::string quoted_too_long = "\"" + std::string(9000, 'q') + "\"";
  struct Case {
    std::string text;
    int result;
    const char *err;
  } const kCases[] = {
      {"ab \"cd", 1, "noname: Error: Bad command line: unterminated quoted string\n"},
      {"x'", 1, "noname: Error: Bad command line: unterminated quoted string\n"},
      {longest, 0, ""},
      {too_long, 1, "noname: Error: Token buffer overflow, max size is 8192.\n"},
      {"a " + quoted_too_long, 1, "noname: Error: Token buffer overflow, max size is 8192.\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const auto r = qltest::run_child([&c] {
      int count = 0;
      char **vector = nullptr;
      const int rc = clp_parse_string(c.text.c_str(), STG_AREA_HEAP, &count, &vector);
      if (rc == 0) {
        for (int i = 0; i < count; ++i) stg_free(vector[i]);
        stg_free(vector);
      } else if (vector != nullptr || count != 0) {
        return 9;
      }
      return rc;
    });
    EXPECT_EQ(r.status, c.result);
    EXPECT_EQ(r.err, c.err);
  }
  const auto r = qltest::run_child(
      [] { return clp_create_hdl_using_string("cmd \"open", kFlags, nullptr) == nullptr ? 0 : 1; });
  EXPECT_EQ(r.status, 0);
}

TEST_F(ClpTest, ArgvToStringQuotes) {
  // Words that are empty or hold blanks, tabs or pattern characters get double quotes. With escape
  // 0 a word that already starts with a quote is passed through unchanged; with '^' its quotes are
  // escaped instead.
  struct Case {
    std::vector<std::string> words;
    int escape;
    const char *text;
  } const kCases[] = {
      {{"ls", "a b"}, 0, "ls \"a b\""},
      {{"x", "'q r'", "\"s\""}, '^', "x ^'q r^' ^\"s^\""},
      {{"x", "'q'"}, 0, "x 'q'"},
      {{"*.c", "a?", "~u", "[x]", "t\tab", "plain"},
       0,
       "\"*.c\" \"a?\" \"~u\" \"[x]\" \"t\tab\" plain"},
      {{"", "a"}, 0, "\"\" a"},
      {{}, 0, ""},
  };
  stg_area_t area = stg_create_area(256);
  ks::AreaGuard guard(area);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> words = c.words;
    std::vector<char *> v;
    for (std::string &w : words) v.push_back(w.data());
    char *text = nullptr;
    ASSERT_EQ(clp_argv_to_string(int(v.size()), v.data(), area, c.escape, &text), 0);
    EXPECT_STREQ(text, c.text);
    // What a joined line splits back into.
    if (c.escape == 0) {
      int count = 0;
      char **back = nullptr;
      ASSERT_EQ(clp_parse_string(text, area, &count, &back), 0);
      std::vector<std::string> expected;
      // A word passed through in its own quotes loses them when split, so 'q' is expected back as
      // q.
      for (const std::string &w : c.words)
        expected.push_back(w.size() > 1 && w[0] == '\'' ? w.substr(1, w.size() - 2) : w);
      EXPECT_EQ(std::vector<std::string>(back, back + count), expected);
    }
  }
  const auto r = qltest::run_child([] {
    char a[] = "ok", b[] = "'open";
    char *v[] = {a, b};
    char *text = nullptr;
    const int rc = clp_argv_to_string(2, v, STG_AREA_HEAP, 0, &text);
    // Packs two facts into one status: 10 means result 1 with a null text, and 11 would mean that
    // a text was returned despite the failure.
    return rc * 10 + (text == nullptr ? 0 : 1);
  });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, "noname: Error: Bad command line: unterminated quoted string\n");
}

// --- Current command, history and stack ---

// Checks the time stamp "YYYY:MM:DD:HH:MM:SS.mmm " in front of a history line and gives what
// follows it.
bool stamped(const std::string &line, std::string *rest) {
  // In the pattern a 'd' stands for one digit and any other character for itself. The form is
  // checked, not the range, so a month of 99 would pass.
  static const char kShape[] = "dddd:dd:dd:dd:dd:dd.ddd ";
  const size_t n = sizeof kShape - 1;
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // isdigit is undefined for negative values, which a plain char may hold for bytes of 0x80 and
    // above.
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (kShape[i] == 'd' ? !isdigit(c) : c != static_cast<unsigned char>(kShape[i])) return false;
  }
  *rest = line.substr(n);
  return true;
}

// Whether a text is a Windows directory followed by one blank, as the history writes it.
bool directory_then_blank(const std::string &text) {
  // The size test asks for at least one character between "C:\" and the closing blank. The last
  // test makes that blank the only one, so a directory with a blank in its name does not pass.
  return text.size() > 4 && isupper(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         text[2] == '\\' && text.back() == ' ' && text.find(' ') == text.size() - 1;
}

class ClpHistoryTest : public ClpTest {
 protected:
  // A host set up with HostData C:\hd; `collect` decides whether it collects the history.
  void set_up_host(bool collect) {
    // A failed ASSERT leaves this helper alone; the test that called it runs on.
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
    host().write_file("drive_c/hd/var/log/.keep", "");
    host().write_file("drive_c/hd/var/config/.keep", "");
    // The presence of the file switches the history on; it is empty.
    if (collect) host().write_file("drive_c/hd/var/config/collect_history", "");
  }
  std::string history_path() { return host().path() + "/drive_c/hd/var/log/quillon_history"; }
  std::string history() {
    return qltest::read_file(history_path());
  }
};

TEST_F(ClpHistoryTest, CurrentCommandKeepsWhatFits) {
  // 246 fills the buffer exactly: "qltool" is 6 bytes, the blank and two quotes are 3, which makes
  // 255 plus the closing zero. An argument that does not fit is dropped whole, not cut.
  const std::string big(246, 'x');
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string command;
  } const kCases[] = {
      {"qltool", {"ls", "a b"}, "qltool 'ls' 'a b'"},
      {"qltool", {}, "qltool"},
      {"qltool", {big, "b"}, "qltool '" + big + "'"},  // 'b' would reach 256 bytes
      {"qltool", {"a", big + "yyyy"}, "qltool 'a'"},
  };
  // This has to come before the loop, since logging in this process sets the current command that
  // a later child would start with.
  const auto first = qltest::run_child([] {
    fputs(clp_get_command(), stdout);
    return 0;
  });
  EXPECT_EQ(first.out, "No command");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.command.substr(0, 30));
    std::vector<std::string> args = c.args;
    std::vector<char *> v;
    for (std::string &a : args) v.push_back(a.data());
    EXPECT_EQ(clp_log_cl_args(c.name, int(v.size()), v.data()), 0);
    EXPECT_EQ(clp_get_command(), c.command);
    EXPECT_LT(strlen(clp_get_command()), 256u);
  }
  const std::string long_name(300, 'n');
  // A command name is treated differently from an argument: it is cut to the 255 bytes that fit.
  clp_log_cl_args(long_name.c_str(), 0, nullptr);
  EXPECT_EQ(clp_get_command(), long_name.substr(0, 255));
}

TEST_F(ClpHistoryTest, HistoryLineOfEachCommand) {
  set_up_host(true);
  const auto r = qltest::run_child([] {
    char a[] = "-l", b[] = "two words";
    char *v[] = {a, b};
    clp_log_cl_args("qltool", 2, v);
    clp_hdl_t *h = clp_create_hdl_using_string("ls -a", kFlags, nullptr);
    clp_log_command("qltool", h);
    clp_destroy_hdl(&h);
    // The child passes its own process id back so that the pid field of both lines can be compared
    // with it.
    printf("%d", int(getpid()));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // "<stamp> (uid=<user>) (pid=<pid>) <command> in <directory> "
  std::vector<std::string> commands;
  std::istringstream in(history());
  for (std::string l; std::getline(in, l);) {
    SCOPED_TRACE(l);
    std::string rest;
    ASSERT_TRUE(stamped(l, &rest));
    // Searching backwards from position 0 can match only there, so this is a test for a prefix.
    ASSERT_EQ(rest.rfind("(uid=", 0), 0u);
    const size_t pid = rest.find(") (pid=");
    ASSERT_NE(pid, std::string::npos);
    const size_t command = rest.find(") ", pid + 7);
    ASSERT_NE(command, std::string::npos);
    // The marker ") (pid=" is 7 characters long, so the digits start at pid + 7 and run up to the
    // next ") ".
    EXPECT_EQ(rest.substr(pid + 7, command - pid - 7), r.out);
    // The last " in " is taken because the command's own words might contain one; the 4 added
    // below skips it.
    const size_t in_dir = rest.rfind(" in ");
    ASSERT_NE(in_dir, std::string::npos);
    EXPECT_TRUE(directory_then_blank(rest.substr(in_dir + 4)));
    commands.push_back(rest.substr(command + 2, in_dir - command - 2));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"qltool '-l' 'two words'", "qltool 'ls' '-a'"}));
  struct stat st;
  ASSERT_EQ(stat(history_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // every command line of the host: the owner's only
}

// The user of a history line is the text of the process user's SID from behind its first "-".
TEST_F(ClpHistoryTest, HistoryLineShowsTheUsersSid) {
  set_up_host(true);
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\n"
                    "group S-1-5-21-1-2-3-1003 7\n"
                    "primary S-1-5-21-1-2-3-1003\n");
  const auto r = qltest::run_child([] {
    clp_log_cl_args("qltool", 0, nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  const std::string line = history();
  std::string rest;
  ASSERT_TRUE(stamped(line.substr(0, line.find('\n')), &rest)) << line;
  EXPECT_EQ(rest.rfind("(uid=1-5-21-1-2-3-1000) (pid=", 0), 0u) << rest;
}

TEST_F(ClpHistoryTest, CollectedDataLines) {
  set_up_host(true);
  // A number is written behind its name, padded with blanks, and a 0 leaves the name alone. The
  // text form writes its text as it stands.
  const auto r = qltest::run_child([] {
    clp_collectdatas("view", "my view");
    clp_collectdatai("files", 42);
    clp_collectdatai("none", 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  // "<stamp> <tag> '<text>': <directory> "
  std::vector<std::string> data;
  std::istringstream in(history());
  for (std::string l; std::getline(in, l);) {
    SCOPED_TRACE(l);
    std::string rest;
    ASSERT_TRUE(stamped(l, &rest));
    // The line ends with a blank, so the search starts one character before it and finds the blank
    // in front of the directory.
    const size_t dir = rest.rfind(' ', rest.size() - 2);
    ASSERT_NE(dir, std::string::npos);
    EXPECT_TRUE(directory_then_blank(rest.substr(dir + 1)));
    data.push_back(rest.substr(0, dir));
  }
  EXPECT_EQ(data, (std::vector<std::string>{
                      "view 'my view':",
                      "files 'files                   42':",
                      "none 'none':",
                  }));
}

TEST_F(ClpHistoryTest, NoHistoryWithoutCollectHistory) {
  // The case without host data must come first, because set_up_host changes the host for the rest
  // of the test. In both cases the current command is still kept, although no log file appears.
  for (bool host_data : {false, true}) {
    SCOPED_TRACE(host_data ? "host set up" : "no host data");
    if (host_data) set_up_host(false);
    const auto r = qltest::run_child([] {
      char a[] = "x";
      char *v[] = {a};
      clp_log_cl_args("qltool", 1, v);
      clp_collectdatas("tag", "text");
      fputs(clp_get_command(), stdout);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "qltool 'x'");
    EXPECT_EQ(r.err, "");
    struct stat st;
    EXPECT_NE(stat(history_path().c_str(), &st), 0);
  }
}

TEST_F(ClpTest, CommandStack) {
  const auto r = qltest::run_child([] {
    // The counter remembers which state of the stack the caller has seen. A text is returned only
    // if the stack has changed since, and the counter is then brought up to date.
    int counter = 0;
    CHILD_CHECK_EQ(clp_get_cmd_stack(&counter), nullptr);  // nothing pushed yet
    const char *const names[] = {"c0", "c1", "c2", "c3", "c4", "c5",
                                 "c6", "c7", "c8", "c9", "c10"};
    for (int i = 0; i < 11; ++i) {
      // The stack holds ten names. The eleventh push returns 10 again and stores nothing, but it
      // still has to be matched by a pop.
      CHILD_CHECK_EQ(clp_push_cmd(names[i]), (i < 10 ? i + 1 : 10));
    }
    const char *text = clp_get_cmd_stack(&counter);
    CHILD_CHECK_NE(text, nullptr);
    CHILD_CHECK_EQ(strcmp(text, "c0:c1:c2:c3:c4:c5:c6:c7:c8:c9:"), 0);
    CHILD_CHECK_EQ(clp_get_cmd_stack(&counter), nullptr);  // unchanged since
    clp_pop_cmd();  // the eleventh push held nothing
    // A copy is passed so that counter keeps the state last seen. The null result shows that
    // popping the unstored push does not count as a change.
    int after = counter;
    CHILD_CHECK_EQ(clp_get_cmd_stack(&after), nullptr);
    clp_pop_cmd();
    text = clp_get_cmd_stack(&counter);
    CHILD_CHECK_NE(text, nullptr);
    CHILD_CHECK_EQ(strcmp(text, "c0:c1:c2:c3:c4:c5:c6:c7:c8:"), 0);
    for (int i = 0; i < 9; ++i) clp_pop_cmd();
    // Emptying the stack is a change too, so the answer is an empty text rather than null.
    text = clp_get_cmd_stack(&counter);
    CHILD_CHECK_NE(text, nullptr);
    CHILD_CHECK_EQ(strcmp(text, ""), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(ClpTest, LongStackTextIsCutNotAsserted) {
  const auto r = qltest::run_child([] {
    const std::string name(30, 'n');
    // Ten names of 30 bytes, each followed by a colon, need 310 bytes, more than the stack text
    // can hold. The text is cut and a '+' takes its last place.
    for (int i = 0; i < 10; ++i) clp_push_cmd(name.c_str());
    int counter = -1;
    const char *text = clp_get_cmd_stack(&counter);
    CHILD_CHECK_NE(text, nullptr);
    const std::string expected = [&] {
      std::string s;
      for (int i = 0; i < 10; ++i) s += name + ":";
      return s.substr(0, CLP_MAX_STACK_STRING - 2) + "+";
    }();
    CHILD_CHECK_EQ(text, expected);
    for (int i = 0; i < 2; ++i) clp_pop_cmd();
    text = clp_get_cmd_stack(&counter);  // 8 names of 31 bytes: 248 bytes fit whole
    CHILD_CHECK_NE(text, nullptr);
    CHILD_CHECK_EQ(strlen(text), 248);
    CHILD_CHECK_EQ(text[247], ':');
    const std::string huge(1000, 'h');
    clp_push_cmd(huge.c_str());
    text = clp_get_cmd_stack(&counter);
    CHILD_CHECK_NE(text, nullptr);
    CHILD_CHECK_EQ(strlen(text), CLP_MAX_STACK_STRING - 1);
    // The eight names fill positions 0 to 247, so nothing of the huge name fits before the '+' at
    // 248. That is the last character of a text of 249.
    CHILD_CHECK_EQ(text[248], '+');
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
