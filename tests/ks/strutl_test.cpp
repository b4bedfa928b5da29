// String utilities: bounded copies, searching, editing, flag tables, tokens, names and printf
// directives, in single-byte locales and in a double-byte (Shift-JIS) one.

#include "ks/strutl.h"

#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "ks/list.h"
#include "locale_guard.h"

namespace {
namespace strutl_test {

using qltest::LocaleGuard;

using Strutl = qltest::CLocaleTest;

// Formats through the argument-list form, which takes the Windows run-time library's size
// prefixes that the compiler's format check does not know.
int vformat(char *buf, size_t size, const char *format, ...) {
  // The result of strutl_vsnprintf is handed back unchanged, so tests see -1 for a cut text and
  // the length otherwise.
  va_list args;
  va_start(args, format);
  const int n = strutl_vsnprintf(buf, size, format, args);
  va_end(args);
  return n;
}

// --- Bounded copies ---

TEST_F(Strutl, CopyBufferAlwaysTerminatesAndReportsCut) {
  // size is the whole buffer with its terminator, so size 4 holds three characters. Size 1 has
  // room for the NUL alone, which is enough for the empty text and a cut for any other.
  struct Case {
    const char *name;
    const char *text;
    size_t size;
    int result;
    const char *expected;
  } const kCases[] = {
      {"fits", "abc", 4, 0, "abc"},
      {"one too long", "abcd", 4, 1, "abc"},
      {"size one, text", "abc", 1, 1, ""},
      {"size one, empty", "", 1, 0, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    char buf[16];
    // The buffer is filled with X so that a forgotten terminator shows up as extra characters in
    // the comparison.
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(strutl_cpy_buf(buf, c.text, c.size), c.result);
    EXPECT_STREQ(buf, c.expected);
  }
  char canary[2] = {'X', 'Y'};
  // Size 0 leaves no room even for a NUL, so the call reports a cut and must not touch the buffer.
  EXPECT_EQ(strutl_cpy_buf(canary, "abc", 0), 1);
  EXPECT_EQ(canary[0], 'X');
}

TEST_F(Strutl, CountedCopyTakesExactlyNBytes) {
  // n is how much to take and size is how much the buffer holds. Taking 5 bytes into a size of 5
  // leaves room for 4 and the NUL, so "abcd" comes back with the cut reported. Taking 0 bytes
  // succeeds and gives an empty text.
  struct Case {
    const char *name;
    const char *text;
    size_t n, size;
    int result;
    const char *expected;
  } const kCases[] = {
      {"part of a text", "abcdef", 3, 10, 0, "abc"},
      {"n equals size", "abcdef", 5, 5, 1, "abcd"},
      {"zero bytes", "abc", 0, 4, 0, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    char buf[16];
    EXPECT_EQ(strutl_ncpy_buf(buf, c.text, c.n, c.size), c.result);
    EXPECT_STREQ(buf, c.expected);
  }
  char untouched = 'X';
  EXPECT_EQ(strutl_ncpy_buf(&untouched, "abc", 2, 0), 1);
  EXPECT_EQ(untouched, 'X');
}

TEST_F(Strutl, CopyUpToStopCharacter) {
  char buf[8];
  const char *stop = nullptr;
  // Copying ends before the first character found in the stop set, and stop points at it. Meeting
  // a stop character is a success; the result is 1 when the buffer ran out first.
  EXPECT_EQ(strutl_ccpy_buf(buf, "ab,cd", sizeof buf, ",;", &stop), 0);
  EXPECT_STREQ(buf, "ab");
  EXPECT_STREQ(stop, ",cd");
  // Size 4 takes "abc" and the NUL. stop then points at the first character not copied, so the
  // caller can carry on from there.
  EXPECT_EQ(strutl_ccpy_buf(buf, "abcdefghij", 4, ",", &stop), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_STREQ(stop, "defghij");
  // An empty stop set matches nothing, so the whole text is copied and stop rests on its
  // terminator.
  EXPECT_EQ(strutl_ccpy_buf(buf, "abc", sizeof buf, "", &stop), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(*stop, '\0');
}

TEST_F(Strutl, ConcatJoinsKeepsOwnTextAndCuts) {
  char buf[8];
  EXPECT_EQ(strutl_concat(buf, sizeof buf, 2, "ab", "cd"), 0);
  EXPECT_STREQ(buf, "abcd");
  // The target may also be the first text, which appends to it in place. The call must therefore
  // not clear the buffer before it has read its arguments.
  EXPECT_EQ(strutl_concat(buf, sizeof buf, 2, buf, "ef"), 0);
  EXPECT_STREQ(buf, "abcdef");
  // The six characters already there and "g" fill seven of the eight bytes, and the NUL takes the
  // last. "h" is dropped and the result tells of the cut.
  EXPECT_EQ(strutl_concat(buf, sizeof buf, 3, buf, "g", "h"), 1);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(strutl_concat(buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "");
  char one[1] = {'X'};
  EXPECT_EQ(strutl_concat(one, 1, 1, "a"), 1);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(Strutl, ConcatIntoHeapAndArea) {
  // The first argument is the number of texts that follow, and an empty one counts too. The joined
  // text belongs to the caller, who frees it with stg_free.
  char *joined = strutl_concat_heap(3, "a", "bc", "");
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "abc");
  stg_free(joined);
  stg_area_t area = stg_create_area(256);
  ks::AreaGuard guard(area);
  char *in_area = strutl_concat_area(area, 2, "x", "yz");
  ASSERT_NE(in_area, nullptr);
  EXPECT_STREQ(in_area, "xyz");
  // More than 32 texts are refused.
  const char *s = "s";
  // 33 is one above the limit, and the refusal is a null pointer, not a text joined from the first
  // 32.
  EXPECT_EQ(strutl_concat_heap(33, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s,
                               s, s, s, s, s, s, s, s, s, s, s, s),
            nullptr);
}

TEST_F(Strutl, SnprintfCutsAtSizeAndReportsIt) {
  char buf[8];
  // A cut gives -1, where the standard snprintf would return 4, the length it wanted. Callers can
  // test for a negative result but cannot learn the needed size from it.
  EXPECT_EQ(strutl_snprintf(buf, 4, "%s", "abcd"), -1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strutl_snprintf(buf, 4, "%s", "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strutl_snprintf(buf, 1, "%d", 7), -1);
  EXPECT_STREQ(buf, "");
}

TEST_F(Strutl, SnprintfTakesTheI64SizePrefix) {
  char buf[64];
  // 2^40 = 1099511627776 does not fit 32 bits, so a prefix that was ignored would show as a wrong
  // number. The flag and width before the prefix must survive as well: %-4I64u pads 7 on the right
  // to four columns. The string after them shows that the later arguments are still read from the
  // right place.
  EXPECT_EQ(vformat(buf, sizeof buf, "%I64d|%-4I64u|%s", static_cast<long long>(1) << 40,
                    static_cast<unsigned long long>(7), "x"),
            static_cast<int>(strlen("1099511627776|7   |x")));
  EXPECT_STREQ(buf, "1099511627776|7   |x");
  // The doubled percent sign must pass through as one and not be taken for the start of a
  // directive. The precision of 3 makes 005, for 8 characters in all.
  EXPECT_EQ(vformat(buf, sizeof buf, "100%% %.3I64d", static_cast<long long>(5)), 8);
  EXPECT_STREQ(buf, "100% 005");
  // A format too long to be rewritten on the stack.
  const std::string pad(300, '.');
  char long_buf[400];
  // 300 dots and the 13 digits of 2^40 make 313 characters.
  EXPECT_EQ(vformat(long_buf, sizeof long_buf, (pad + "%I64d").c_str(),
                    static_cast<long long>(1) << 40),
            313);
  EXPECT_EQ(std::string(long_buf), pad + "1099511627776");
}

TEST_F(Strutl, PrependBuildsFromTheBack) {
  char buf[8] = "......";
  // The second argument is the position to build back from, and the result is where the text now
  // starts. Two characters before position 6 start at 4, and the next two at 2. The NUL after the
  // dots ends the finished text.
  EXPECT_EQ(strutl_prepend(buf, 6, "cd"), 4);
  EXPECT_EQ(strutl_prepend(buf, 4, "ab"), 2);
  EXPECT_STREQ(buf + 2, "abcd");
  // Three characters do not fit before position 2. The result is negative and the buffer stays as
  // it was.
  EXPECT_LT(strutl_prepend(buf, 2, "xyz"), 0);
  EXPECT_STREQ(buf, "..abcd");
}

// --- Searching ---

TEST_F(Strutl, SearchesGivePositions) {
  size_t pos = 99;
  // The search starts at position 1, so the "a" at 0 is passed over and the one at 3 is found.
  EXPECT_EQ(strutl_find_char("abcabc", 1, 'a', &pos), 1);
  EXPECT_EQ(pos, 3u);
  // When nothing is found pos keeps its old value, so callers must look at the result before using
  // it.
  EXPECT_EQ(strutl_find_char("abc", 0, 'x', &pos), 0);
  EXPECT_EQ(pos, 3u);

  size_t which = 99;
  // which is the index in the set of the character that matched. The slash is second in the set,
  // hence 1.
  EXPECT_EQ(strutl_find_char_from("a/b\\c", 0, "\\/", &pos, &which), 1);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(which, 1u);

  EXPECT_EQ(strutl_find_str("xxabyab", 3, "ab", &pos), 1);
  EXPECT_EQ(pos, 5u);
  // The range runs from 3 to 5, and the match that starts at 5 no longer counts. In the range from
  // 0 to 3 the match at 2 does.
  EXPECT_EQ(strutl_find_str_range("xxabyab", 3, 5, "ab", &pos), 0);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(strutl_find_str_range("xxabyab", 0, 3, "ab", &pos), 1);
  EXPECT_EQ(pos, 2u);

  // The search goes backwards from the given position, which is itself left out: the slash at 5 is
  // skipped and the one at 3 found. From position 0 there is nothing left to search.
  EXPECT_EQ(strutl_right_char("a/b/c/d", 5, '/', &pos), 1);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(strutl_right_char("a/b", 0, '/', &pos), 0);

  // The search begins just after the opening bracket. The inner pair raises and lowers the
  // nesting, so the bracket at 4 is passed over and the one at 6 ends it. When both delimiters are
  // the same character there can be no nesting, and the next one found is the end.
  EXPECT_EQ(strutl_find_end_delim("(a(b)c)", 1, '(', ')', &pos), 1);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(strutl_find_end_delim("\"ab\"", 1, '"', '"', &pos), 1);
  EXPECT_EQ(pos, 3u);

  EXPECT_STREQ(strutl_strrpbrk("a/b\\c", "/\\"), "\\c");
  EXPECT_EQ(strutl_strrpbrk("abc", "/"), nullptr);
}

TEST_F(Strutl, LastCharacterAndPrefix) {
  size_t pos = 99;
  // The range includes its end position: from 1 to 2 the last character is at 2. An end of -1
  // means the end of the text, and an end past the text is brought back to it, so 7 on "ab" gives
  // 1.
  EXPECT_EQ(strutl_find_last_char("abcd", 0, -1, &pos), 1);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(strutl_find_last_char("abcd", 1, 2, &pos), 1);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(strutl_find_last_char("ab", 0, 7, &pos), 1);
  EXPECT_EQ(pos, 1u);
  // A start beyond the end is an empty range. Unlike strutl_find_char, this function sets pos to 0
  // when it fails.
  EXPECT_EQ(strutl_find_last_char("abcd", 3, 2, &pos), 0);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(strutl_find_last_char("", 0, -1, &pos), 0);
  EXPECT_EQ(strutl_match_last_char("abc/", '/'), 1);
  EXPECT_EQ(strutl_match_last_char("", '/'), 0);

  size_t len = 99;
  // The result is 0 for equal texts and 1 for different ones, and len is the number of leading
  // characters they share. A text that is a mere beginning of the other counts as different: "ab"
  // and "abc" give 1 with len 2.
  EXPECT_EQ(strutl_match_prefix("abc", "abd", &len), 1);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(strutl_match_prefix("abc", "abc", &len), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(strutl_match_prefix("ab", "abc", &len), 1);
  EXPECT_EQ(len, 2u);
}

TEST_F(Strutl, CompareIgnoringWhiteSpace) {
  // Blanks at either end are ignored, and any run of blanks or tabs inside counts as one. Inside a
  // text, a blank and no blank still differ, so "a b" does not equal "ab".
  struct Case {
    const char *a, *b;
    int result;
  } const kCases[] = {
      {"  a  b ", "a b", 0}, {"a\tb", "a    b", 0}, {"a b", "ab", 1},
      {"ab ", "ab", 0},      {"", "   ", 0},       {"a", "b", 1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.a) + "|" + c.b);
    EXPECT_EQ(strutl_cmp_ignore_whitespace(c.a, c.b), c.result);
    // The second call swaps the texts, because each one is walked in its own way and the answer
    // must not depend on the order.
    EXPECT_EQ(strutl_cmp_ignore_whitespace(c.b, c.a), c.result);
  }
}

// --- Editing ---

TEST_F(Strutl, StripWhiteSpace) {
  char buf[16] = "  a b  ";
  // With both flags set the text is moved to the front of the buffer and loses its trailing
  // blanks, so the result is the buffer itself.
  EXPECT_EQ(strutl_strip_whitespace(buf, 1, 1), buf);
  EXPECT_STREQ(buf, "a b");
  char kept[16] = "\t x  ";
  // With both flags off nothing is moved: the result points past the tab and the blank, two bytes
  // into the buffer, and the trailing blanks remain. A caller must keep the original pointer if
  // the buffer has to be freed.
  char *start = strutl_strip_whitespace(kept, 0, 0);
  EXPECT_STREQ(start, "x  ");
  EXPECT_EQ(start, kept + 2);
  char blanks[8] = "   ";
  strutl_strip_whitespace(blanks, 0, 1);
  EXPECT_STREQ(blanks, "");
}

TEST_F(Strutl, ReplaceInPlace) {
  char buf[10] = "a-b-c";
  // One call replaces the first match and leaves the second dash alone. The result says whether a
  // match was found, so the search for "zz" below gives 0 without being an error.
  EXPECT_EQ(strutl_find_replace_substr(buf, sizeof buf, "-", "+++"), 1);
  EXPECT_STREQ(buf, "a+++b-c");
  // Position 1 and length 3 pick out the three plus signs. Here 0 means success, the opposite of
  // what 0 says in the find-and-replace function.
  EXPECT_EQ(strutl_replace_substr(buf, 1, sizeof buf, 3, "."), 0);
  EXPECT_STREQ(buf, "a.b-c");
  EXPECT_EQ(strutl_find_replace_substr(buf, sizeof buf, "zz", "y"), 0);

  const auto r = qltest::run_child([] {
    char small[6] = "ab";
    // Length 0 makes this an insertion. Two characters plus four and the NUL need 7 bytes and the
    // buffer has 6, so the call fails and must leave the old text whole.
    const int rc = strutl_replace_substr(small, 1, sizeof small, 0, "1234");
    CHILD_CHECK(rc == 1 && strcmp(small, "ab") == 0);
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "noname: Error: Supplied buffer too small.\n");
}

TEST_F(Strutl, TranslateSeparatorsCopiesOnlyWhenSomethingChanges) {
  char buf[16] = "untouched";
  int changed = -1;
  // When no separator needs changing the buffer is not written at all. The caller has to look at
  // changed and go on with the original text if it is 0.
  EXPECT_EQ(strutl_xlate_pname_sep("a\\b", "/\\", '\\', buf, sizeof buf, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(strutl_xlate_pname_sep("a/b\\c/", "/\\", '\\', buf, sizeof buf, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_STREQ(buf, "a\\b\\c\\");
  EXPECT_EQ(strutl_xlate_pname_sep("a/bcdefgh", "/", '\\', buf, 4, &changed), 1);
  char self[8] = "x/y";
  // Source and target may be the same buffer, since each separator is replaced by a single
  // character and the text keeps its length.
  EXPECT_EQ(strutl_xlate_pname_sep(self, "/", '\\', self, sizeof self, &changed), 0);
  EXPECT_STREQ(self, "x\\y");

  const char *repl[] = {"&lt;", "&gt;"};
  char out[32];
  // Each character of "<>" is replaced by the entry of repl at the same index. The result is the
  // length written: 4 + 1 + 4 = 9. The function takes no buffer size, so the caller must provide
  // enough room beforehand.
  EXPECT_EQ(strutl_xlate_chars_to_strings(out, "<a>", "<>", repl), 9u);
  EXPECT_STREQ(out, "&lt;a&gt;");
}

TEST_F(Strutl, CaseConversion) {
  char buf[8];
  EXPECT_EQ(strutl_cvt_case_string("aBc1", 1, sizeof buf, buf), 1);
  EXPECT_STREQ(buf, "ABC1");
  // Size 3 holds two characters and the NUL. The result is 1 when the whole text fitted and 0 when
  // it was cut, the reverse of the copy functions above.
  EXPECT_EQ(strutl_cvt_case_string("aBc1", 0, 3, buf), 0);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(strutl_stricoll("ABC", "abc"), 0);
  EXPECT_LT(strutl_stricoll("abc", "ABD"), 0);
  char one[4];
  // The result tells whether the character changed, so q to upper case gives 1 and q to lower case
  // gives 0.
  EXPECT_EQ(strutl_cvt_case_char("q", 1, 1, one), 1);
  EXPECT_EQ(one[0], 'Q');
  EXPECT_EQ(strutl_cvt_case_char("q", 0, 1, one), 0);
}

// --- Lists of texts ---

TEST_F(Strutl, ListsOfTexts) {
  stg_area_t area = stg_create_area(256);
  ks::AreaGuard guard(area);
  list_hdr_t *list = list_create(area, 0);
  list_append(list, const_cast<char *>("one"));
  list_append(list, const_cast<char *>("two"));
  // An entry must match as a whole; the beginning of one is not enough.
  EXPECT_EQ(strutl_str_in_list(list, "two"), 1);
  EXPECT_EQ(strutl_str_in_list(list, "tw"), 0);
  // One function prints to standard output and the other to standard error. Both end the list with
  // an empty line, which the expected texts include.
  const auto r = qltest::run_child([&] {
    strutl_list_print(list);
    strutl_list_trace_print(list);
    return 0;
  });
  EXPECT_EQ(r.out, "one\ntwo\n\n");
  EXPECT_EQ(r.err, "one\ntwo\n\n");
}

// --- Flag tables ---

const strutl_flag_item_t kFlags[] = {{"a", 0x1}, {"b", 0x2}, {"c", 0x4}, {"ab", 0x3}};
// Must equal the number of entries in kFlags, because the functions receive a pointer and this
// count. The last entry shares its bits with the first two, and several results below depend on it
// coming after them.
constexpr int kFlagCount = 4;

TEST_F(Strutl, FlagsFromNames) {
  // An empty name ends the parse early without an error, so "a,,b" gives the bit of a alone. An
  // unknown name makes the whole result 0, even though a was already recognised. An empty text
  // gives 0 too, so bad is what tells the two apart.
  struct Case {
    const char *name;
    const char *text;
    int exact;
    uint32_t flags;
    const char *bad;  // expected bad name, or nullptr
  } const kCases[] = {
      {"empty name ends the parse", "a,,b", 1, 0x1, nullptr},
      {"two names", "c,b", 1, 0x6, nullptr},
      {"trailing separator", "a,", 1, 0x1, nullptr},
      {"unknown name", "a,zz", 1, 0, "zz"},
      {"case ignored", "A,C", 0, 0x5, nullptr},
      {"case kept", "A", 1, 0, "A"},
      {"empty text", "", 1, 0, nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // A start value other than null proves that a successful parse clears the pointer.
    const char *bad = "unset";
    EXPECT_EQ(strutl_flags_from_str(c.text, c.exact, ",", kFlags, kFlagCount, &bad), c.flags);
    if (c.bad == nullptr) {
      EXPECT_EQ(bad, nullptr);
    } else {
      ASSERT_NE(bad, nullptr);
      EXPECT_STREQ(bad, c.bad);
      EXPECT_GE(bad, c.text);  // points into the caller's text
      EXPECT_LT(bad, c.text + strlen(c.text));
    }
  }
  const char *bad = nullptr;
  // Without a separator set, blanks divide the names.
  EXPECT_EQ(strutl_flags_from_str("a b", 1, nullptr, kFlags, kFlagCount, &bad), 0x3u);
}

TEST_F(Strutl, FlagsToNames) {
  // Bits are taken off as their names are written, so 0x3 gives "a,b" and "ab" finds nothing left.
  // What no entry covers is collected in one item at the end: 0x19 is 0x1 plus 0x18, written as "a
  // UNKNOWN(0x18)". That item brings its own leading blank in place of the separator. A null
  // separator puts a blank between names.
  struct Case {
    uint32_t flags;
    const char *sep;
    const char *expected;
  } const kCases[] = {
      {0x3, ",", "a,b"},
      {0x5, nullptr, "a c"},
      {0x8, ",", " UNKNOWN(0x8)"},
      {0x19, "|", "a UNKNOWN(0x18)"},
      {0, ",", ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_STREQ(strutl_flags_to_str(c.flags, c.sep, kFlags, kFlagCount), c.expected);
  }
}

TEST_F(Strutl, FlagsToNameListMatchesWholeItems) {
  char **names = nullptr;
  int count = -1;
  // The leftover bit 0x20 becomes an item of its own, so count can be larger than the number of
  // names that matched.
  strutl_flags_to_str_list(0x1 | 0x20, kFlags, kFlagCount, &names, &count);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], " UNKNOWN(0x20)");
  // The list is released together with its count, and before names is used again for the next one.
  strutl_flags_str_list_free(names, count);

  // Every item's bits leave the word once walked, so "ab" finds none of its bits left.
  strutl_flags_to_str_list(0x7, kFlags, kFlagCount, &names, &count);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[2], "c");
  strutl_flags_str_list_free(names, count);
  // An item of value 0 always matches.
  const strutl_flag_item_t zero[] = {{"none", 0}};
  strutl_flags_to_str_list(0, zero, 1, &names, &count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "none");
  strutl_flags_str_list_free(names, count);
}

// --- Tokens, names, directives ---

TEST_F(Strutl, TokenizeOverwritesSeparators) {
  // The separators are overwritten in this array, so it cannot be a string literal.
  char text[] = "  a b,, c ";
  std::vector<std::string> tokens;
  // The first call passes the text and the later ones null, so the position is kept between calls.
  // Runs of separators give no empty tokens.
  for (char *t = strutl_tokenize(text, " ,"); t != nullptr; t = strutl_tokenize(nullptr, " ,"))
    tokens.emplace_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
  // Asking again after the last token keeps giving null.
  EXPECT_EQ(strutl_tokenize(nullptr, " "), nullptr);
}

TEST_F(Strutl, NameValidation) {
  // allowed adds characters to the letters and digits that are accepted anyway. forbidden concerns
  // the first character: with a dash in both sets, "-x" is refused and "x-" is accepted. An empty
  // or null name is not valid.
  struct Case {
    const char *name;
    const char *forbidden, *allowed;
    int ok;
  } const kCases[] = {
      {"view_1", nullptr, "_", 1},  {"view-1", nullptr, nullptr, 0}, {"a b", nullptr, " ", 1},
      {"a b", nullptr, nullptr, 0}, {"-x", "-", "-", 0},             {"x-", "-", "-", 1},
      {"", nullptr, nullptr, 0},    {nullptr, nullptr, nullptr, 0},  {"tab\t", nullptr, nullptr, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(strutl_is_ok_name(c.name, c.forbidden, c.allowed), c.ok);
  }
}

TEST_F(Strutl, PrintfDirectives) {
  // next is the offset just after the directive. When none is found it is the offset of the faulty
  // percent sign, as 1 in "a%.f", or the end of a text without one, as 3 in "abc". kind tells
  // which argument type the directive takes, so %hd counts as an int, to which a short is
  // promoted. The star fields mark a width or precision that takes an argument of its own.
  struct Case {
    const char *text;
    size_t start;
    int found;
    int kind;
    size_t next;
    const char *directive;
    int width_star, precision_star;
  } const kCases[] = {
      {"x%5.2fy", 0, 1, STRUTL_PD_DOUBLE, 6, "%5.2f", 0, 0},
      {"%-I64u", 0, 1, STRUTL_PD_UINT64, 6, "%-I64u", 0, 0},
      {"%ld%s", 0, 1, STRUTL_PD_LONG, 3, "%ld", 0, 0},
      {"%ld%s", 3, 1, STRUTL_PD_STRING, 5, "%s", 0, 0},
      {"%%", 0, 1, STRUTL_PD_PERCENT, 2, "%%", 0, 0},
      {"%*.*x", 0, 1, STRUTL_PD_UINT, 5, "%*.*x", 1, 1},
      {"%hd", 0, 1, STRUTL_PD_INT, 3, "%hd", 0, 0},
      {"%p", 0, 1, STRUTL_PD_POINTER, 2, "%p", 0, 0},
      {"abc", 0, 0, STRUTL_PD_NONE, 3, "", 0, 0},
      {"ab%", 0, 0, STRUTL_PD_NONE, 2, "", 0, 0},
      {"a%.f", 0, 0, STRUTL_PD_NONE, 1, "", 0, 0},
      {"%q", 0, 0, STRUTL_PD_NONE, 0, "", 0, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    char buf[16] = "";
    size_t next = 99;
    int kind = -1, wstar = -1, pstar = -1;
    EXPECT_EQ(strutl_find_printf_directive(c.text, c.start, sizeof buf, buf, &next, &kind, &wstar,
                                           &pstar),
              c.found);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(next, c.next);
    // The copied directive and the star flags are compared for found directives; the other rows
    // check kind and next.
    if (c.found) {
      EXPECT_STREQ(buf, c.directive);
      EXPECT_EQ(wstar, c.width_star);
      EXPECT_EQ(pstar, c.precision_star);
    }
  }
  char small[3];
  size_t next;
  int kind;
  // The copy is cut to two characters and the NUL, but next still points past the whole directive,
  // so a scan can go on. The star pointers may be null.
  EXPECT_EQ(strutl_find_printf_directive("%10d", 0, sizeof small, small, &next, &kind, nullptr,
                                         nullptr),
            1);
  EXPECT_STREQ(small, "%1");
  EXPECT_EQ(next, 4u);
}

TEST_F(Strutl, ShiftJisToEucArithmetic) {
  unsigned char high = 0, low = 0;
  // Two lead bytes' worth of rows fold into one: 82 starts at row 23 hexadecimal, and a trail byte
  // of 9F or more selects the next row, 24. The trail A0 is the second place in that row, 22.
  // Setting the high bit of both gives A4 A2.
  EXPECT_EQ(strutl_cvt_sjis_to_euc(0x82, 0xA0, &high, &low), 0xA4A2u);  // HIRAGANA A
  EXPECT_EQ(high, 0xA4);
  EXPECT_EQ(low, 0xA2);
  // The output pointers may be null when the combined value is enough.
  EXPECT_EQ(strutl_cvt_sjis_to_euc(0x88, 0x9F, nullptr, nullptr), 0xB0A1u);  // first kanji
  EXPECT_EQ(strutl_cvt_sjis_to_euc(0x81, 0x40, nullptr, nullptr), 0xA1A1u);  // ideographic space
}

TEST_F(Strutl, CharacterFromTextNeedsATailPointer) {
  const char *tail = nullptr;
  EXPECT_STREQ(strutl_mb_char_from_str("xy", &tail), "x");
  EXPECT_STREQ(tail, "y");
  // A null text gives an empty one, while a missing tail pointer stops the process on an
  // assertion.
  EXPECT_STREQ(strutl_mb_char_from_str(nullptr, &tail), "");
  EXPECT_DEATH(strutl_mb_char_from_str("x", nullptr),
               qltest::assert_regex("tail != NULL", "strutl.cpp"));
}

// --- A double-byte locale ---

class StrutlShiftJis : public Strutl {
 protected:
  void SetUp() override {
    Strutl::SetUp();
    const std::string dir = qltest::generated_locale_dir("ja_JP.SJIS");
    if (dir.empty()) GTEST_SKIP() << "locale ja_JP.SJIS not generated: run scripts/setup";
    // Has to come before the guard is made, since the locale is looked up there at that moment. A
    // skip in SetUp also keeps the test body from running.
    set_env("LOCPATH", dir.c_str());
    sjis_.emplace("ja_JP.SJIS");
    if (!sjis_->ok()) GTEST_SKIP() << "locale ja_JP.SJIS cannot be loaded from " << dir;
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the guard goes before the base fixture is torn down.
    sjis_.reset();
    Strutl::TearDown();
  }

 private:
  // Optional because the guard cannot be made together with the fixture: LOCPATH must be set
  // first, and on a skip there may be no guard at all.
  std::optional<LocaleGuard> sjis_;
};

// "\x95\x5C" is one double-byte character whose trail byte has the value of a backslash.
const char kTrailBackslash[] = "a\x95\x5C" "b\\c";

TEST_F(StrutlShiftJis, ScansNeverStopInsideACharacter) {
  EXPECT_EQ(strutl_get_sys_char_type(), 0);
  size_t pos = 0;
  // The double-byte character takes offsets 1 and 2, so a search by bytes would stop at 2. The
  // real backslash is at 4.
  EXPECT_EQ(strutl_find_char(kTrailBackslash, 0, '\\', &pos), 1);
  EXPECT_EQ(pos, 4u);
  size_t which = 9;
  EXPECT_EQ(strutl_find_char_from(kTrailBackslash, 0, "/\\", &pos, &which), 1);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(which, 1u);
  // Offset 4 is left out of the backward search, and the 5C at offset 2 is not a backslash, so
  // nothing is found.
  EXPECT_EQ(strutl_right_char(kTrailBackslash, 4, '\\', &pos), 0);
  EXPECT_STREQ(strutl_strrpbrk("x\x95\x5C", "\\"), nullptr);
  // Six bytes make five characters.
  EXPECT_EQ(strutl_mb_strlen(kTrailBackslash), 5u);
  EXPECT_EQ(strutl_mblen(kTrailBackslash + 1, 2), 2);
  EXPECT_EQ(strutl_match_last_char("a\x95\x5C", '\\'), 0);
  // The range ends on the trail byte at 2, but the position given is that of the character's first
  // byte.
  EXPECT_EQ(strutl_find_last_char("a\x95\x5C", 0, 2, &pos), 1);
  EXPECT_EQ(pos, 1u);

  char text[] = "\x95\x5C\\x";
  char *tok = strutl_tokenize(text, "\\");
  EXPECT_STREQ(tok, "\x95\x5C");
  EXPECT_STREQ(strutl_tokenize(nullptr, "\\"), "x");

  char buf[8];
  const char *stop = nullptr;
  EXPECT_EQ(strutl_ccpy_buf(buf, "\x95\x5C\\x", sizeof buf, "\\", &stop), 0);
  EXPECT_STREQ(buf, "\x95\x5C");
  // After "a" two bytes are left, one of them for the NUL, so the double-byte character does not
  // fit.
  EXPECT_EQ(strutl_ccpy_buf(buf, "a\x95\x5C", 3, "", &stop), 1);
  EXPECT_STREQ(buf, "a");  // a character is copied whole or not at all
}

TEST_F(StrutlShiftJis, CharactersAndNames) {
  int len = 0;
  // HIRAGANA A, then the prolonged-sound mark.
  EXPECT_EQ(strutl_test_char("\x82\xA0", 2, STRUTL_CT_ALPHA | STRUTL_CT_PRINT, &len), 1);
  EXPECT_EQ(len, 2);
  // The sound mark is accepted in a name without being listed as allowed.
  EXPECT_EQ(strutl_is_ok_name("\x82\xA0\x81\x5B", nullptr, nullptr), 1);
  EXPECT_EQ(strutl_is_ok_name("\x82\xA0 x", nullptr, nullptr), 0);
  EXPECT_EQ(strutl_is_ok_name("\x82", nullptr, nullptr), 0);  // an incomplete character
  EXPECT_EQ(strutl_wide_char_from_str("\x82\xA0", nullptr), u'\u3042');
  char upper[8];
  // The letters on both sides change and the double-byte character is copied as it is. The literal
  // is split before "b" because b is a hexadecimal digit and would otherwise join the \x escape.
  EXPECT_EQ(strutl_cvt_case_string("a\x95\x5C" "b", 1, sizeof upper, upper), 1);
  EXPECT_STREQ(upper, "A\x95\x5C" "B");
}

}  // namespace strutl_test
}  // namespace
