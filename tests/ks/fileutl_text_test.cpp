// Path-name text, search lists over the host root's C: drive, and pattern lists.
#include "ks/fileutl_text.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"

namespace {

// Checks the path-name functions first as plain text and then against files on C:. The text tests
// run tables of inputs and expected strings; str turns a null result into a printable word, so a
// refusal can stand in a table beside ordinary answers and no null pointer reaches std::string.
// The pattern-list tests build a list, match names against it and compare the stored pointers. The
// FileutlSearchTest fixture writes a small tree in SetUp, on which the search-list, wildcard and
// program lookups run.
std::string str(const char *p) { return p != nullptr ? p : "(null)"; }

TEST(FileutlText, AbsoluteNames) {
  // Each .. takes one component off the base and stops at the root: three of them on c:\a\b use up
  // b and a, and the third has no effect, which gives c:\x. The base a has no root to stop at, so
  // the answer is null. An absolute path ignores the base.
  struct Case {
    const char *path, *base, *expected;
  } cases[] = {
      {"..\\x", "c:\\a\\b", "c:\\a\\x"},
      {"..\\x", "c:\\", "c:\\x"},
      {"..\\..\\..\\x", "c:\\a\\b", "c:\\x"},
      {"..\\x", "a", "(null)"},
      {".\\y\\\\z\\.", "c:\\a", "c:\\a\\y\\z"},
      {"d:\\abs", "c:\\a", "d:\\abs"},
      {"q", "c:\\a\\", "c:\\a\\q"},
      {"x/../y", "\\\\h\\s\\d", "\\\\h\\s\\d\\y"},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_EQ(str(fileutl_make_abs_pn(out, sizeof out, c.path, c.base)), c.expected)
        << c.path << " on " << c.base;
  }
  char small[8];
  errno = 0;
  // The joined name c:\longname needs 12 bytes with its terminator, more than the 8 available.
  EXPECT_EQ(fileutl_make_abs_pn(small, sizeof small, "longname", "c:\\"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(FileutlText, EmbeddedDots) {
  // The work is done on the text alone. In /a/./b/../c the single dot is dropped and the double
  // dot takes b with it, leaving /a/c. Dots at the front stay, as do those that would climb above
  // the root, and a component of three dots is an ordinary name.
  struct Case {
    const char *in, *expected;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/a/..", "\\"},
      {"./x", "./x"},
      {"..\\x", "..\\x"},
      {"a/../b", "a\\../b"},
      {"\\..\\..\\x", "\\..\\..\\x"},
      {"c:\\a\\...\\b", "c:\\a\\...\\b"},
      {"c:\\a\\b\\..", "c:\\a"},
      {"", "\\"},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_EQ(str(fileutl_remove_embedded_dots(c.in, out, sizeof out)), c.expected) << c.in;
  }
  char small[3];
  // Three letters and a terminator need 4 bytes, so a buffer of 3 is refused.
  EXPECT_EQ(fileutl_remove_embedded_dots("abc", small, sizeof small), nullptr);
}

TEST(FileutlText, RelativeNames) {
  // When no relative form is allowed, the path comes back unchanged instead of failing. From
  // c:\a\b to c:\a\x takes one step up, so max_up 1 gives ..\x and max_up 0 gives the full name.
  // Whole components are compared, so c:\ab is not below c:\a.
  struct Case {
    const char *path, *base;
    // With dot set, a path equal to its base gives a single dot instead of the full name. With
    // slashes set, forward slashes are taken as separators and also written: c:/a/b below c:\a
    // gives b, but without the flag it is left as it is.
    int dot, slashes, max_up;
    const char *expected;
  } cases[] = {
      {"c:\\a\\b\\c", "c:\\a\\b", 0, 0, 0, "c"},
      {"c:\\a\\x", "c:\\a\\b", 0, 0, 1, "..\\x"},
      {"c:\\a\\x", "c:\\a\\b", 0, 0, 0, "c:\\a\\x"},
      {"c:\\x", "c:\\a\\b", 0, 1, 2, "../../x"},
      {"c:/a/b", "c:\\a", 0, 0, 0, "c:/a/b"},
      {"c:/a/b", "c:\\a", 0, 1, 0, "b"},
      {"c:\\a\\b", "c:\\a\\b\\", 1, 0, 0, "."},
      {"c:\\a\\b", "c:\\a\\b", 0, 0, 0, "c:\\a\\b"},
      {"c:\\a\\\\b", "c:\\a", 0, 0, 0, "b"},
      {"c:\\a\\b\\", "c:\\a\\.\\q\\..", 0, 1, 0, "b"},
      {"c:\\x", "c:\\", 0, 0, 3, "c:\\x"},
      {"c:\\ab", "c:\\a", 0, 0, 0, "c:\\ab"},
      {"c:\\a", "c:\\a\\b\\c", 0, 0, 2, "..\\.."},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_EQ(str(fileutl_make_rel_pn(out, sizeof out, c.path, c.base, c.dot, c.slashes,
                                      c.max_up)),
              c.expected)
        << c.path << " to " << c.base;
  }
}

TEST(FileutlText, SuffixesAndSeparators) {
  // The suffix starts at the last dot of the last component, so the dot in dir.d does not count,
  // and a.tar.gz loses only .gz. A name that starts with its only dot is all suffix, and a
  // separator at the end is dropped before the split.
  struct Case {
    const char *path, *base, *suffix;
  } cases[] = {
      {"dir.d\\file", "dir.d\\file", ""},
      {"x/.profile", "x/", ".profile"},
      {"a/b.c/", "a/b", ".c"},
      {"a.tar.gz", "a.tar", ".gz"},
      {"\\\\", "\\", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    // The question marks would remain if an empty suffix were left unwritten.
    char base[32] = "?", suffix[32] = "?";
    ASSERT_EQ(fileutl_strip_suffix(c.path, sizeof base, base, sizeof suffix, suffix), 0)
        << c.path;
    EXPECT_STREQ(base, c.base) << c.path;
    EXPECT_STREQ(suffix, c.suffix) << c.path;
  }
  char base[3], suffix[8];
  errno = 0;
  EXPECT_EQ(fileutl_strip_suffix("long.c", sizeof base, base, sizeof suffix, suffix), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  // The result points into the argument, so the comparison sees the rest of the string from its
  // first separator of either kind.
  EXPECT_EQ(str(fileutl_find_pname_sep_left("ab/c\\d")), "/c\\d");
  EXPECT_EQ(fileutl_find_pname_sep_left("abc"), nullptr);
  EXPECT_EQ(str(fileutl_match_trailing_sep("a\\")), "\\");
  EXPECT_EQ(fileutl_match_trailing_sep("a\\b"), nullptr);
  EXPECT_EQ(fileutl_ends_with_slash_dot("a/.", -1), 1);
  // The length limits the test to the first three characters, so the x after the dot is not seen;
  // -1 takes the string up to its terminator.
  EXPECT_EQ(fileutl_ends_with_slash_dot("a\\.x", 3), 1);
  EXPECT_EQ(fileutl_ends_with_slash_dot("a..", -1), 0);
  EXPECT_EQ(fileutl_ends_with_slash_dot(".", -1), 0);

  struct Strip {
    const char *in, *out;
  } strips[] = {{"c:\\a\\\\", "c:\\a"}, {"c:\\", "c:\\"},       {"\\", "\\"},
                {"\\\\\\", "\\"},       {"c:\\a/", "c:\\a/"},   {"a", "a"},
                {"c:\\\\", "c:\\"},     {"\\\\h\\s\\", "\\\\h\\s\\"}};
  for (const Strip &s : strips) {
    char buffer[32];
    // The function edits its argument in place, so the literal is first copied into writable
    // storage.
    strcpy(buffer, s.in);
    fileutl_strip_pname_sep(buffer);
    EXPECT_STREQ(buffer, s.out) << s.in;
  }

  const char *list[] = {"c:\\x", "c:\\a", "c:\\a\\b"};
  // The result is the index of the first entry that contains the name: both c:\a and c:\a\b do,
  // and the earlier one wins. Either kind of slash matches.
  EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "c:/a/b/c"), 1);
  EXPECT_EQ(fileutl_pname_scoped_by_list(list, 3, "c:\\ab"), -1);
}

TEST(FileutlText, PatternLists) {
  list_hdr_t *list = list_create(STG_AREA_HEAP, 0);
  // The list keeps these pointers and the test compares them by address, so the arrays must
  // outlive the list.
  char p1[] = "lib/%.o", p2[] = "include\\x.h", p3[] = "%.c/d";
  list_append(list, p1);
  list_append(list, p2);
  list_append(list, p3);
  // A pattern is held against the end of the name, component by component: lib/%.o matches
  // a/b/lib/x.o, but not a/lib/b/x.o, where b stands between. Only a pattern without % counts as
  // exact.
  struct Case {
    const char *name;
    int matched, exact;
    const char *pattern;
  } cases[] = {
      {"a/b/lib/x.o", 1, 0, p1},
      {"a/lib/b/x.o", 0, 0, nullptr},
      {"lib/x.o", 1, 0, p1},
      {"x.o", 0, 0, nullptr},
      {"src/include/x.h", 1, 1, p2},
      {"include/x.h", 1, 1, p2},
      {"y.c/d", 0, 0, nullptr},  // a suffix with a separator matches nothing
  };
  for (const Case &c : cases) {
    list_elem_t *cursor = nullptr;
    int exact = -1;
    EXPECT_EQ(fileutl_patt_list_matched_cell(list, c.name, &cursor, &exact), c.matched)
        << c.name;
    EXPECT_EQ(exact, c.exact) << c.name;
    if (c.matched) {
      ASSERT_NE(cursor, nullptr);
      // Comparing addresses shows which list entry matched, not merely that its text is the same.
      EXPECT_EQ(cursor->value, static_cast<const void *>(c.pattern)) << c.name;
    }
  }
  int exact = -1;
  EXPECT_EQ(fileutl_patt_list_match(list, "q/include/x.h", &exact), 1);
  EXPECT_EQ(exact, 1);
  list_destroy(list);

  list_hdr_t *empty = list_create(STG_AREA_HEAP, 0);
  // The value of exact is still 1 from the match above, so the 0 shows that a search without a
  // match resets it.
  EXPECT_EQ(fileutl_patt_list_match(empty, "x", &exact), 0);
  EXPECT_EQ(exact, 0);
  list_destroy(empty);
}

TEST(FileutlTextDeath, PatternListsAssertTheirArguments) {
  list_elem_t *cursor;
  int exact;
  // The list is null in each of these calls, yet the assertion expected is about another argument,
  // so the arguments have to be checked before the list is touched.
  EXPECT_DEATH(fileutl_patt_list_matched_cell(nullptr, nullptr, &cursor, &exact),
               "name != NULL");
  EXPECT_DEATH(fileutl_patt_list_matched_cell(nullptr, "x", nullptr, &exact),
               "match_cursor_p != NULL");
  EXPECT_DEATH(fileutl_patt_list_matched_cell(nullptr, "x", &cursor, nullptr), "exact != NULL");
}

class FileutlSearchTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the files are written into its host root.
    qltest::HostTest::SetUp();
    // The names overlap on purpose: a exists with different extensions in one and two, and tool
    // has two program extensions, so the order of searching decides the answer.
    for (const char *f : {"one/a.txt", "two/b.txt", "two/a.cfg", "two/B2.txt", "three/c.txt",
                          "bin/tool.exe", "bin/tool.cmd", "bin/script.bat", "bin/x.y",
                          "lone.txt"})
      host().write_file(std::string("drive_c/") + f, "x");
  }
};

TEST_F(FileutlSearchTest, SearchListsAndExtensions) {
  const char *list = "C:\\none;C:\\one;C:\\two\\";
  char out[64];
  int index = -1;
  // C:\none does not exist but still takes index 0, so C:\two is reported as 2. Its trailing
  // backslash is not doubled in the result.
  ASSERT_EQ(fileutl_resolve_pathname_index(list, "b.txt", 0, 0, sizeof out, out, &index), 0);
  EXPECT_STREQ(out, "C:\\two\\b.txt");
  EXPECT_EQ(index, 2);
  ASSERT_EQ(fileutl_resolve_pathname(list, "a.txt", 0, sizeof out, out), 0);
  EXPECT_STREQ(out, "C:\\one\\a.txt");
  // Starting at index 2 skips C:\one, the only entry with a.txt. Not found is 2, which keeps it
  // apart from 1 for an error.
  EXPECT_EQ(fileutl_resolve_pathname_index(list, "a.txt", 2, 0, sizeof out, out, &index), 2);
  EXPECT_EQ(fileutl_resolve_pathname(list, "zz", 0, sizeof out, out), 2);
  // C:\two has a.cfg, and .cfg comes first in the extension list, but directories are gone through
  // before extensions.
  ASSERT_EQ(fileutl_resolve_pathname_index_with_ext(list, "a", 0, 0, ".cfg;.txt", sizeof out,
                                                    out, &index),
            0);
  EXPECT_STREQ(out, "C:\\one\\a.txt");  // the first directory that has any form wins
  char small[8];
  errno = 0;
  EXPECT_EQ(fileutl_resolve_pathname(list, "a.txt", 0, sizeof small, small), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // No search list is involved here: the extensions are tried in turn on the given name, and .com
  // has no file.
  ASSERT_EQ(fileutl_resolve_pathname_by_ext("C:\\bin\\tool", 0, ".com;.exe", sizeof out, out),
            0);
  EXPECT_STREQ(out, "C:\\bin\\tool.exe");
}

TEST_F(FileutlSearchTest, PatternSearch) {
  char **names = nullptr;
  int index = -1;
  // The search ends at the first entry with a match, so the text files in C:\two are not added and
  // the array closes with a null after one name.
  ASSERT_EQ(fileutl_resolve_pattern_index("C:\\none;C:\\one;C:\\two", "*.txt", 0,
                                          FILEUTL_ACCESS_ANY, STG_AREA_HEAP, 1, &names, &index),
            0);
  EXPECT_EQ(index, 1);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "C:\\one\\a.txt");
  EXPECT_EQ(names[1], nullptr);
  // Names from the heap area are given back through this function; those taken from an area of the
  // test's own, further down, go when that area is deleted.
  fileutl_resolve_pattern_free(names);

  ASSERT_EQ(fileutl_resolve_pattern_index("C:\\two", "*.txt", 0, 4, STG_AREA_HEAP, 1, &names,
                                          &index),
            0);
  std::vector<std::string> got;
  for (char **p = names; *p; ++p) got.push_back(*p);
  fileutl_resolve_pattern_free(names);
  // The two are b.txt and B2.txt. Their order is left open, so only the number is checked.
  EXPECT_EQ(got.size(), 2u);

  // A list entry that is a file is matched by its leaf.
  stg_area_t area = stg_create_area(256);
  ASSERT_EQ(fileutl_resolve_pattern_index("C:\\lone.txt;C:\\one", "lone.*", 0, 0, area, 0,
                                          &names, &index),
            0);
  EXPECT_STREQ(names[0], "C:\\lone.txt");
  EXPECT_EQ(index, 0);
  stg_delete_area(&area);

  EXPECT_EQ(fileutl_resolve_pattern_index("C:\\one", "*.none", 0, 0, STG_AREA_HEAP, 1, &names,
                                          &index),
            2);
  errno = 0;
  // The bracket is never closed, so the pattern itself is refused with 1 and EINVAL, unlike a good
  // pattern without a match, which gives 2.
  EXPECT_EQ(fileutl_resolve_pattern_index("C:\\one", "[x", 0, 0, STG_AREA_HEAP, 1, &names,
                                          &index),
            1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileutlSearchTest, ProgramsAlongTheSearchPath) {
  // PATH has its Linux form, with colons and host directories, while the answers are Windows
  // names. The missing and the relative entry ahead of bin must not stop the search.
  set_env("PATH", (host().path() + "/drive_c/none:relative:" + host().path() + "/drive_c/bin")
                      .c_str());
  // The name tool has both .exe and .cmd files, and .exe is chosen. A bare x.y is found along the
  // path under its own name, but the same file given with its directory counts as not found. In
  // that case the name is still copied to the output unchanged.
  struct Case {
    const char *program;
    int result;
    const char *expected;
  } cases[] = {
      {"tool", 0, "C:\\bin\\tool.exe"},
      {"script", 0, "C:\\bin\\script.bat"},
      {"x.y", 0, "C:\\bin\\x.y"},
      {"C:\\bin\\tool", 0, "C:\\bin\\tool.exe"},
      {"C:\\bin\\x.y", 1, "C:\\bin\\x.y"},
      {"missing", 1, "missing"},
  };
  for (const Case &c : cases) {
    char out[256];
    int not_found = -1;
    EXPECT_EQ(fileutl_expand_prog_pn(c.program, &not_found, out, sizeof out), c.result)
        << c.program;
    // The flag and the return value must tell the same story.
    EXPECT_EQ(not_found, c.result) << c.program;
    EXPECT_STREQ(out, c.expected) << c.program;
  }
}

}  // namespace
