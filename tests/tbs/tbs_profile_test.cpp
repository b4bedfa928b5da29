// The user profile (read once per process: every case reads it in a child), the text modes
// and help launching.
#include "tbs/tbs_profile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"

namespace {

// Checks profile lookups, the names of the text modes and the launching of help. The profile tests
// write a file, look entries up in a child and compare the printed result; entries are searched in
// file order and the first match decides. The help tests register tables of names in a child,
// start help by name or number, and then read the host's winhelp.log to see which requests
// arrived. The text-mode tests need no host and run in the test process.
class TbsProfileTest : public qltest::HostTest {
 protected:
  // Writes the profile as C:\prof and points QUILLON_PROFILE at it.
  void profile(const std::string &text) {
    host().write_file("drive_c/prof", text);
    set_env("QUILLON_PROFILE", "C:\\prof");
  }
};

// Gives the result as "found:value". The value starts as "untouched", so a miss also shows that
// the pointer was not written: "0:untouched". An entry without a value is still found and sets
// null: "1:(null)".
std::string check(const char *key, const char *name) {
  const char *value = "untouched";
  int found = tbs_check_profile(key, name, &value);
  return std::to_string(found) + ":" + (value != nullptr ? value : "(null)");
}

TEST_F(TbsProfileTest, Lookups) {
  // The key "*" matches whichever key is asked for, but it has no special rank: an earlier line
  // wins. Keys and names are compared with case. The value is the rest of the line, without
  // leading blanks but with trailing ones, and "#" ends it even inside a word, so "a#b" gives "a".
  struct Case {
    const char *file, *key, *name, *expected;
  } const kCases[] = {
      {"* color blue\n", "qltool", "color", "1:blue"},
      {"* color blue\n", "anything", "color", "1:blue"},
      {"* color blue\n", "anything", "Color", "0:untouched"},
      {"checkin comment  keep   this  \n", "checkin", "comment", "1:keep   this  "},
      {"checkin\tcomment\t\tx\n", "checkin", "comment", "1:x"},
      {"checkin comment\n", "checkin", "comment", "1:(null)"},
      {"checkin comment   # why\n", "checkin", "comment", "1:(null)"},
      {"checkin comment a#b\n", "checkin", "comment", "1:a"},
      {"a n first\nb n second\n", "b", "n", "1:second"},
      {"a n first\n* n second\n", "a", "n", "1:first"},
      {"A n x\n", "a", "n", "0:untouched"},
      {"\n   \n# only\n", "a", "n", "0:untouched"},
      {"", "a", "n", "0:untouched"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    profile(c.file);
    qltest::ChildResult r = qltest::run_child([&] {
      fputs(check(c.key, c.name).c_str(), stdout);
      return 0;
    });
    EXPECT_EQ(r.out, c.expected) << r.err;
  }
}

TEST_F(TbsProfileTest, SyntaxErrorEmptiesTheProfile) {
  // Comment and blank lines are not counted: two entries come before the broken line.
  profile("# header\na n 1\n\n   \nb n 2\n  editor   \nc n 3\n");
  qltest::ChildResult r = qltest::run_child([] {
    // The first lookup reads the file. "editor" has a key but no name, which discards the entries
    // already read, so even "a n" is missed. Asking for it again shows that the message is not
    // repeated.
    std::string out = check("a", "n") + "|" + check("c", "n") + "|" + check("a", "n");
    fputs(out.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "0:untouched|0:untouched|0:untouched");
  // Reported once, with the entries read before it plus one.
  EXPECT_EQ(r.err, "noname: Error: Profile file syntax error at line 3 in C:\\prof.\n") << r.err;
}

TEST_F(TbsProfileTest, MissingFileIsEmpty) {
  set_env("QUILLON_PROFILE", "C:\\nosuch");
  qltest::ChildResult r = qltest::run_child([] {
    fputs(check("a", "n").c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "0:untouched");
  // A missing profile is no error, unlike a broken one, so nothing may be printed.
  EXPECT_EQ(r.err, "");
}

TEST_F(TbsProfileTest, LongLinesAreReadInPieces) {
  // A line of 254 characters ends at the reader's limit; the rest reads as a line of its own.
  std::string value(254 - 4, 'v');
  // "k n " takes 4 characters and the value 250, which fills the first piece exactly. No newline
  // stands before "k2", yet it must come out as the key of a new entry.
  profile("k n " + value + "k2 m tail\n");
  qltest::ChildResult r = qltest::run_child([&] {
    std::string out = check("k", "n") + "|" + check("k2", "m");
    fputs(out.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "1:" + value + "|1:tail") << r.err;
}

TEST_F(TbsProfileTest, MultiLookup) {
  profile("k other 0\nk b vb\nk a va\n");
  qltest::ChildResult r = qltest::run_child([] {
    const char *names[] = {"a", "b", "c"};
    const char *value = "untouched";
    // The result is the position in names of the one that matched, so "b" gives 1. "k other 0" is
    // passed over because its name is not in the list.
    std::string out = std::to_string(tbs_multi_check_profile("k", names, 3, &value));
    out += std::string(":") + value + "|";
    // Reset so that a failed lookup, which gives -1, can be seen to leave the value alone.
    value = "untouched";
    const char *none[] = {"x"};
    out += std::to_string(tbs_multi_check_profile("k", none, 1, &value));
    out += std::string(":") + value;
    fputs(out.c_str(), stdout);
    return 0;
  });
  // The first matching entry in file order decides, not the order of the names.
  EXPECT_EQ(r.out, "1:vb|-1:untouched") << r.err;
}

TEST(TbsTextMode, Names) {
  // Several names share one mode, such as "msdos", "pc" and "insert_cr" for 1. A name must match
  // exactly: capitals, a trailing blank or an empty string give 1001 and leave the mode at its
  // starting -1.
  struct Case {
    const char *name;
    tbs_status_t status;
    int mode;
  } const kCases[] = {
      {"unix", 0, 0},     {"normal", 0, 0},       {"transparent", 0, 0}, {"msdos", 0, 1},
      {"pc", 0, 1},       {"insert_cr", 0, 1},    {"mac", 0, 2},         {"cvt_nl_to_cr", 0, 2},
      {"strip_cr", 0, 3}, {"MSDOS", 1001, -1},    {"", 1001, -1},        {"unix ", 1001, -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    tbs_text_mode_t mode = -1;
    EXPECT_EQ(tbs_str_to_text_mode(c.name, &mode), c.status);
    EXPECT_EQ(int(mode), c.mode);
  }
  // The way back gives one fixed name for each mode, so "pc" would return as "msdos".
  EXPECT_STREQ(tbs_text_mode_to_str(TBS_TEXT_MODE_UNIX), "unix");
  EXPECT_STREQ(tbs_text_mode_to_str(TBS_TEXT_MODE_MSDOS), "msdos");
  EXPECT_STREQ(tbs_text_mode_to_str(TBS_TEXT_MODE_MAC), "mac");
  EXPECT_STREQ(tbs_text_mode_to_str(TBS_TEXT_MODE_STRIP_CR), "strip_cr");
}

TEST(TbsTextModeDeathTest, ModeAboveThree) {
  // The asserted condition compares the mode as unsigned, so a negative mode would fail it too.
  EXPECT_DEATH(tbs_text_mode_to_str(4), qltest::assert_regex("unsigned(mode) <= 3"));
}

class TbsHelpTest : public qltest::HostTest {
 protected:
  // Reads the whole log; a file that does not exist counts as empty, meaning that no request
  // arrived.
  std::string log() {
    FILE *f = fopen((host().path() + "/winhelp.log").c_str(), "r");
    if (f == nullptr) return "";
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
  }
};

const char *const kFileA = "a.hlp";
const char *const kFileB = "b.hlp";
// The empty entry ends a table, since no count is passed along. The tables hold the address of the
// file name pointer, not the name. "open" is in both, with different numbers, to show which table
// wins.
const tbs_winhelp_ctab_t kTableA[] = {{"open", 10, &kFileA}, {"save", 11, &kFileA}, {}};
const tbs_winhelp_ctab_t kTableB[] = {{"open", 20, &kFileB}, {"print", 21, &kFileB}, {}};

TEST_F(TbsHelpTest, TablesAndLaunch) {
  qltest::ChildResult r = qltest::run_child([] {
    std::string out;
    int32_t id = -1;
    const char *file = nullptr;
    out += std::to_string(tbs_winhelp_get_val("open", &id, &file)) + "|";
    out += std::to_string(tbs_winhelp_add_ctab(kTableA));
    out += std::to_string(tbs_winhelp_add_ctab(kTableB)) + "|";
    // The first table's entry is used for a name both hold.
    out += std::to_string(tbs_winhelp_get_val("open", &id, &file));
    out += " " + std::to_string(id) + " " + file + "|";
    out += std::to_string(tbs_winhelp_get_val("print", &id, &file));
    out += " " + std::to_string(id) + " " + file + "|";
    // A known name and a known number give 1, an unknown one of either kind 0: "1100".
    out += std::to_string(tbs_winhelp_start_str("open", nullptr));
    out += std::to_string(tbs_winhelp_start_val(21, nullptr));
    out += std::to_string(tbs_winhelp_start_str("nosuch", nullptr));
    out += std::to_string(tbs_winhelp_start_val(99, nullptr)) + "|";
    // The first quit gives 1 and the second 0, with nothing left open. The lookup afterwards gives
    // 0, so the tables are gone as well.
    out += std::to_string(tbs_winhelp_quit(nullptr));
    out += std::to_string(tbs_winhelp_quit(nullptr));
    out += std::to_string(tbs_winhelp_get_val("open", &id, &file));
    fputs(out.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "0|11|1 10 a.hlp|1 21 b.hlp|1100|100") << r.err;
  EXPECT_EQ(r.err, "");
  std::string text = log();
  // Both shows, then one quit for each opened file in either order.
  EXPECT_EQ(text.substr(0, 22), "a.hlp\t1\t10\nb.hlp\t1\t21\n") << text;
  // The search starts behind the two show records of 11 characters each.
  EXPECT_NE(text.find("a.hlp\t2\t0\n", 22), std::string::npos) << text;
  EXPECT_NE(text.find("b.hlp\t2\t0\n", 22), std::string::npos) << text;
  // Two shows of 11 and two quits of 10 characters make 42, so the second quit wrote nothing.
  EXPECT_EQ(text.size(), 42u) << text;
}

TEST_F(TbsHelpTest, FailingHelpSystem) {
  host().set_setting("winhelp.fail", "1157");
  qltest::ChildResult r = qltest::run_child([] {
    // Registering a table works without the help system, hence the 1. Both launches give 0 and
    // report the error themselves, and "x.hlp" needs no table entry to be tried.
    std::string out = std::to_string(tbs_winhelp_add_ctab(kTableA));
    out += std::to_string(tbs_winhelp_start_str("save", nullptr));
    out += std::to_string(tbs_winhelp_disp_help("x.hlp", 5, nullptr));
    fputs(out.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "100");
  EXPECT_EQ(r.err,
            "noname: Error: Couldn't start the help system.  NT Error 1157\n"
            "noname: Error: Couldn't start the help system.  NT Error 1157\n");
  EXPECT_EQ(log(), "");
}

}  // namespace
