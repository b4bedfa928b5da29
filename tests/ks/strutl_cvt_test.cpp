// String conversions: numbers, radixes and units, UTF-8 and UTF-16, wide text, literals,
// environment references, whole files and the scrambled form of stored texts.

#include "ks/strutl_cvt.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"
#include "locale_guard.h"
#include "nt/unixemu.h"

namespace {

using qltest::LocaleGuard;

class StrutlCvt : public qltest::CLocaleTest {
 protected:
  // The Linux path of a file on drive C: of the host root.
  std::string drive_c(const std::string &name) const {
    // Files written through this path are the ones the library opens as C:\name, because the host
    // root keeps drive C in its drive_c directory. Tests use it to check or prepare with Linux
    // calls what the code under test sees under a Windows name.
    return (std::filesystem::path(host_path()) / "drive_c" / name).string();
  }
  // The cast drops const for the call to host(), so that this method and drive_c can be const
  // themselves.
  std::string host_path() const { return const_cast<StrutlCvt *>(this)->host().path(); }
};

// --- Numbers ---

TEST_F(StrutlCvt, SignedNumbersMustBeWholeAndInRange) {
  // Base 0 lets the prefix choose the radix: "0x1f" is read as hexadecimal 31 and "017" as octal
  // 15. Leading blanks are accepted, trailing ones are not. Both ends of the 32-bit range are
  // tried with their neighbours one step outside, and base 1 is refused as no radix at all.
  struct Case {
    const char *text;
    int base;
    int result;
    int32_t value;
  } const kCases[] = {
      {"", 10, 1, 0},           {"x", 10, 1, 0},           {"12x", 10, 1, 0},
      {"0", 10, 0, 0},          {" -42", 10, 0, -42},      {"0x1f", 0, 0, 31},
      {"017", 0, 0, 15},        {"2147483647", 10, 0, INT32_MAX},
      {"2147483648", 10, 1, 0}, {"-2147483648", 10, 0, INT32_MIN},
      {"-2147483649", 10, 1, 0}, {"99999999999999999999", 10, 1, 0},
      {"12", 1, 1, 0},          {"12 ", 10, 1, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    // 12345 is not an expected value in the table, so a refused text must really store 0 and not
    // leave the caller's variable as it was.
    int32_t v = 12345;
    EXPECT_EQ(strutl_strtol(c.text, c.base, &v), c.result);
    EXPECT_EQ(v, c.value);
  }
  int32_t v = 0;
  char *end = nullptr;
  const char text[] = "12x";
  // The extended form accepts trailing text and says where the number ended: after the two digits,
  // so end is text + 2. The array has a name so that its address can be compared.
  EXPECT_EQ(strutl_strtol_extended(text, 10, &v, &end), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(end, text + 2);
  // Trailing text is tolerated, but at least one digit is still needed.
  EXPECT_EQ(strutl_strtol_extended("x", 10, &v, &end), 1);
}

TEST_F(StrutlCvt, UnsignedAndFloatingNumbers) {
  // A minus sign wraps round instead of being refused, so "-1" gives UINT32_MAX. The size must
  // still fit 32 bits: 4294967296 is one too many with or without the sign. "ff" fails because the
  // loop below converts in base 10.
  struct Case {
    const char *text;
    int result;
    uint32_t value;
  } const kCases[] = {
      {"4294967295", 0, UINT32_MAX}, {"4294967296", 1, 0}, {"-1", 0, UINT32_MAX},
      {"-4294967296", 1, 0},         {"ff", 1, 0},         {"", 1, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t v = 7;
    EXPECT_EQ(strutl_strtoul(c.text, 10, &v), c.result);
    EXPECT_EQ(v, c.value);
  }
  uint32_t u = 0;
  char *end = nullptr;
  // In base 16 both f characters are digits and z is not, so the value is 0xFF and end is left on
  // "z".
  EXPECT_EQ(strutl_strtoul_extended("ffz", 16, &u, &end), 0);
  EXPECT_EQ(u, 0xFFu);
  EXPECT_STREQ(end, "z");

  double d = 0;
  EXPECT_EQ(strutl_strtod("1.5", &d), 0);
  EXPECT_EQ(d, 1.5);
  // An exponent mark without digits is left over after 1.5, which the strict form refuses. "1e999"
  // is well formed but too large for a double, and that counts as a failure too.
  EXPECT_EQ(strutl_strtod("1.5e", &d), 1);
  EXPECT_EQ(strutl_strtod("1e999", &d), 1);
  EXPECT_EQ(strutl_strtod_extended("2.5kb", &d, &end), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_STREQ(end, "kb");
}

// A size that is not nothing never reads as nothing: what truncates to 0 counts as 1.
TEST_F(StrutlCvt, SizesWithUnits) {
  // strutl_kstr_to_long gives units of 1024 and takes a bare number as bytes: "2048" gives 2 and
  // "1025" is cut to 1. "2k" is already 2 units, and "1g" is 1024 * 1024 = 1048576. The other
  // function gives bytes: "1.5K" is 1.5 * 1024 = 1536, and "0.001k" is 1.024, cut to 1.
  struct Case {
    const char *text;
    bool bytes;  // strutl_kstr_or_str_to_long, else strutl_kstr_to_long
    int32_t value;
  } const kCases[] = {
      {"2048", false, 2},   {"1", false, 1},         {"1023", false, 1},
      {"1025", false, 1},   {"0", false, 0},         {"0.0", false, 0},
      {"1M", false, 1024},  {"2k", false, 2},        {"0.5k", false, 1},
      {"1g", false, 1048576}, {"2047G", false, 2047 * 1048576},
      {"1.5K", true, 1536}, {"0.5", true, 1},        {"0.001k", true, 1},
      {"0", true, 0},       {"1G", true, 1 << 30},   {"-1K", true, -1024},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    // 99 is not an expected value in the table, so a result that was never stored shows up.
    int32_t v = 99;
    const int rc = c.bytes ? strutl_kstr_or_str_to_long(c.text, &v)
                           : strutl_kstr_to_long(c.text, &v);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(v, c.value);
  }
}

TEST_F(StrutlCvt, MalformedSizesAreRefused) {
  // One unit letter may follow the number and nothing after it, so "1KB" fails, and so does a
  // letter with no number. The overflow rows are just past INT32_MAX: 2048G is 2048 * 1048576 =
  // 2^31 units of 1024, and 2G is 2^31 bytes. "nan" must be refused before it is turned into an
  // integer.
  struct Case {
    const char *text;
    bool bytes;
  } const kCases[] = {
      {"1KB", false}, {"1X", false},         {"K", false},        {"", false},
      {"2048G", false}, {"2G", true},        {"3000000000", true}, {"nan", true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    int32_t v = 99;
    const int rc = c.bytes ? strutl_kstr_or_str_to_long(c.text, &v)
                           : strutl_kstr_to_long(c.text, &v);
    EXPECT_EQ(rc, 1);
  }
}

TEST_F(StrutlCvt, LongParameterDefaultsAndClamps) {
  // The arguments are the text, the default, the minimum and the maximum. A missing or malformed
  // text gives the default, so "7x" is 5 and not 7. A well-formed number outside the range is
  // moved to the nearer limit: 70 becomes 10 and -3 becomes 1.
  EXPECT_EQ(strutl_process_long_param(nullptr, 5, 1, 10), 5);
  EXPECT_EQ(strutl_process_long_param("7x", 5, 1, 10), 5);
  EXPECT_EQ(strutl_process_long_param("7", 5, 1, 10), 7);
  EXPECT_EQ(strutl_process_long_param("70", 5, 1, 10), 10);
  EXPECT_EQ(strutl_process_long_param("-3", 5, 1, 10), 1);
}

TEST_F(StrutlCvt, DigitsInAnyRadix) {
  // Width -1 asks for as many digits as the value needs. Any other width fixes the number of
  // digits: 255 in hexadecimal is padded to "00ff", while 0x12345 at width 2 keeps its low digits
  // "45". Width 40 still gives 32 digits, enough for a 32-bit value in base 2, and width 0 gives
  // an empty text. Radixes 1 and 37 lie just outside the accepted 2 to 36.
  struct Case {
    uint32_t value;
    int radix, width;
    const char *expected;  // nullptr: refused
  } const kCases[] = {
      {255, 16, 4, "00ff"},
      {0, 10, -1, "0"},
      {0x12345, 16, 2, "45"},
      {255, 2, -1, "11111111"},
      {35, 36, -1, "z"},
      {UINT32_MAX, 10, -1, "4294967295"},
      {1, 10, 40, "00000000000000000000000000000001"},
      {7, 10, 0, ""},
      {7, 1, -1, nullptr},
      {7, 37, -1, nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.expected ? c.expected : "(refused)");
    const char *s = strutl_u32tostr(c.value, c.radix, c.width);
    if (c.expected == nullptr) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.expected);
    }
  }
}

TEST_F(StrutlCvt, RunningHash) {
  // Each step multiplies the running value by 32, adds its top five bits back in at the bottom and
  // then adds the character. For "ab" that is 97 * 32 + 98 = 3202.
  EXPECT_EQ(strutl_str_to_hash32(0, ""), 0u);
  EXPECT_EQ(strutl_str_to_hash32(0, "a"), 97u);
  EXPECT_EQ(strutl_str_to_hash32(0, "ab"), (97u << 5) + 98u);
  // The first argument is the value so far, so a text hashed in pieces gives the same result as
  // the whole text. Callers that build a hash from parts depend on this.
  EXPECT_EQ(strutl_str_to_hash32(strutl_str_to_hash32(0, "a"), "b"), strutl_str_to_hash32(0, "ab"));
  // The high bits come round into the low ones.
  EXPECT_EQ(strutl_str_to_hash32(0x80000000u, "\x01"), (0x80000000u >> 27) + 1u);
}

// --- UTF-8 and UTF-16 ---

TEST_F(StrutlCvt, Utf8ToUtf16) {
  // consumed counts the bytes of whole sequences that were converted, so a caller can go on from
  // there with more input or more room. Sequences of five or six bytes, and a value above
  // U+10FFFF, are taken whole and become a single U+FFFD. In "no room for a pair" one of the two
  // units is used by "a", and the surrogate pair needs two, so the conversion stops after 1 byte.
  struct Case {
    const char *name;
    std::string bytes;
    size_t capacity;
    int result;
    size_t consumed;
    std::u16string units;
  } const kCases[] = {
      {"ascii and euro", "a\xE2\x82\xAC", 8, STRUTL_UTF_OK, 4, u"a\u20AC"},
      {"cut inside a three-byte sequence", "a\xE2\x82", 8, STRUTL_UTF_TRUNCATED_INPUT, 1, u"a"},
      {"supplementary character", "\xF0\x9F\x98\x80", 8, STRUTL_UTF_OK, 4, u"\U0001F600"},
      {"five-byte sequence", "\xF8\x80\x80\x80\x80z", 8, STRUTL_UTF_OK, 6, u"\uFFFDz"},
      {"six-byte sequence", "\xFC\x80\x80\x80\x80\x80", 8, STRUTL_UTF_OK, 6, u"\uFFFD"},
      {"lead byte FF", "\xFF\xBF\xBF\xBF\xBF\xBF", 8, STRUTL_UTF_OK, 6, u"\uFFFD"},
      {"beyond the last plane", "\xF7\xBF\xBF\xBF", 8, STRUTL_UTF_OK, 4, u"\uFFFD"},
      {"no room for a pair", "a\xF0\x9F\x98\x80", 2, STRUTL_UTF_NO_ROOM, 1, u"a"},
      {"no room at all", "ab", 0, STRUTL_UTF_NO_ROOM, 0, u""},
      {"lone lead byte at the end", "\xC3", 8, STRUTL_UTF_TRUNCATED_INPUT, 0, u""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The capacity does not count the terminator, hence the extra unit. With capacity 0 the lone
    // '#' must be overwritten by a NUL, or the comparison below would not read an empty text.
    std::vector<char16_t> out(c.capacity + 1, u'#');
    size_t consumed = 99;
    EXPECT_EQ(strutl_utf8to16(out.data(), c.bytes.data(), c.bytes.size(), c.capacity, &consumed),
              c.result);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(std::u16string(out.data()), c.units);
  }
}

TEST_F(StrutlCvt, Utf16ToUtf8) {
  // An unpaired surrogate is not an error: 0xD800 is written as the three bytes ED A0 80. A
  // character is written whole or not at all. In the last row "a" takes 1 byte and the euro sign
  // needs 3, which is 4 in a space of 3, so the text ends after "a".
  struct Case {
    const char *name;
    std::u16string units;
    size_t out_size;
    int result;
    std::string bytes;
  } const kCases[] = {
      {"three lengths", u"a\u00E9\u20AC", 16, STRUTL_UTF_OK, "a\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F600", 16, STRUTL_UTF_OK, "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", std::u16string(1, char16_t(0xD800)), 16, STRUTL_UTF_OK,
       "\xED\xA0\x80"},
      {"exact fit", u"ab", 2, STRUTL_UTF_OK, "ab"},
      {"character does not fit", u"a\u20AC", 3, STRUTL_UTF_NO_ROOM, "a"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // As in the other direction, out_size leaves out the terminator: "ab" fits a size of 2 and its
    // NUL goes into the extra byte.
    std::vector<char> out(c.out_size + 1, '#');
    EXPECT_EQ(strutl_utf16to8(out.data(), c.units.data(), c.units.size(), c.out_size), c.result);
    EXPECT_EQ(std::string(out.data()), c.bytes);
  }
}

TEST_F(StrutlCvt, WideTextInAnArea) {
  // The narrow text is read in the character set of the current locale, so these bytes mean the
  // euro sign and an emoji only while a UTF-8 locale is active.
  LocaleGuard utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "locale C.UTF-8 not available";
  stg_area_t area = stg_create_area(512);
  ks::AreaGuard guard(area);
  char16_t *wide = strutl_cvt_str_to_wide_str("a\xE2\x82\xAC\xF0\x9F\x98\x80", area);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"a\u20AC\U0001F600");
  // The length counts 16-bit units, not characters: one for "a", one for the euro sign and two for
  // the surrogate pair of U+1F600.
  EXPECT_EQ(strutl_wide_strlen(wide), 4u);
  char *back = strutl_cvt_wide_str_to_str(wide, area);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "a\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST_F(StrutlCvt, WideConversionFailuresAreReported) {
  // The failures write messages, so they run in a child whose error output can be compared as a
  // whole. The order of the three calls is the order of the expected lines.
  const auto r = qltest::run_child([] {
    LocaleGuard utf8("C.UTF-8");
    stg_area_t area = stg_create_area(512);
    // The byte FF cannot occur in UTF-8. Text that cannot be converted gives an empty text, not a
    // null pointer; null is the answer to null input. A caller who tests for null alone does not
    // notice the first kind of failure.
    char16_t *bad = strutl_cvt_str_to_wide_str("x\xFFy", area);
    // 0xDC00 is the second half of a surrogate pair with no first half before it, so it stands for
    // no character.
    const char16_t lone[] = {u'a', char16_t(0xDC00), 0};
    char *bad_back = strutl_cvt_wide_str_to_str(lone, area);
    char16_t *null_text = strutl_cvt_str_to_wide_str(nullptr, area);
    const bool ok = bad != nullptr && bad[0] == 0 && bad_back != nullptr && bad_back[0] == '\0' &&
                    null_text == nullptr;
    stg_delete_area(&area);
    return ok ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "noname: Error: Error converting string to wide char string: x\xFFy\n"
            "noname: Error: Error converting wide char string to string.\n"
            "noname: Error: The string to be converted is null.\n");
}

TEST_F(StrutlCvt, WideConversionNeedsAnArea) {
  // A missing area is a programming error and stops the process on an assertion, unlike bad text,
  // which is reported and survived. The pattern ties the death to that condition in strutl.cpp.
  EXPECT_DEATH(strutl_cvt_str_to_wide_str("x", STG_AREA_NULL),
               qltest::assert_regex("area != STG_AREA_NULL", "strutl.cpp"));
}

// --- String literals ---

TEST_F(StrutlCvt, StringLiterals) {
  // With quoted set, the text must be one or more complete literals, and neighbours are joined:
  // "ab""cd" gives abcd. Without it the characters stand bare. Octal 101 and hexadecimal 41 are
  // both 65, the letter A. Octal 400 is 256 and does not fit a byte. Also refused are \x without a
  // digit, an 8 within an octal escape, an unknown escape letter, a missing closing quote and a
  // backslash at the end.
  struct Case {
    const char *text;
    int quoted;
    int result;
    std::string value;
  } const kCases[] = {
      {"\"ab\"\"cd\"", 1, 0, "abcd"},
      {"\"\\x41\"", 1, 0, "A"},
      {"\"\\101\"", 1, 0, "A"},
      {"\"\\x4\"", 1, 0, "\x04"},
      {"\"\\t\\n\\\\\\\"\\?\"", 1, 0, "\t\n\\\"?"},
      {"\"\"", 1, 0, ""},
      {"a\\tb", 0, 0, "a\tb"},
      {"\"\\400\"", 1, 1, ""},
      {"\"\\q\"", 1, 1, ""},
      {"\"\\8\"", 1, 1, ""},
      {"\"\\18\"", 1, 1, ""},
      {"\"\\x\"", 1, 1, ""},
      {"\"abc", 1, 1, ""},
      {"\"", 1, 1, ""},
      {"\"a\"b\"", 1, 1, ""},
      {"ab\\", 0, 1, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    // Starting from null lets the refused cases check that no pointer is handed back which the
    // caller would have to free. On success the caller owns the text and releases it with
    // stg_free.
    char *out = nullptr;
    EXPECT_EQ(strutl_cstr_to_str(c.text, c.quoted, &out), c.result);
    if (c.result == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out), c.value);
      stg_free(out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  char *out = nullptr;
  EXPECT_EQ(strutl_cstr_to_str(nullptr, 0, &out), 1);
  // Backslash 0 gives a NUL byte; what follows is ordinary text.
  ASSERT_EQ(strutl_cstr_to_str("a\\012", 0, &out), 0);
  // Five bytes are compared, the last being the terminator, because a string comparison would stop
  // at the NUL after "a". The literal is split since \012 in one piece would be a single octal
  // escape.
  EXPECT_EQ(memcmp(out, "a\0" "12", 5), 0);
  stg_free(out);
}

// --- Environment references ---

TEST_F(StrutlCvt, EnvironmentReferences) {
  set_env("QLT_X", "v");
  set_env("QLT_UNSET", nullptr);
  set_env("HOME", "/home/x");
  // expanded tells whether a reference was seen, not whether the text changed. An unset variable
  // gives nothing but still counts, while removing an escape does not. A bare name runs as far as
  // it can, so "$QLT_Xz" asks for QLT_Xz, and braces are needed to end it earlier. Without a
  // closing brace the name runs to the end of the text. A "$" with no name after it stays as it
  // is.
  struct Case {
    const char *text;
    const char *expected;
    int expanded;
  } const kCases[] = {
      {"\\$HOME", "$HOME", 0},   {"${QLT_UNSET}x", "x", 1}, {"$", "$", 0},
      {"a$QLT_X-b", "av-b", 1},  {"${QLT_X}y", "vy", 1},    {"\\\\", "\\", 0},
      {"x\\", "x\\", 0},         {"$HOME/y", "/home/x/y", 1}, {"$-x", "$-x", 0},
      {"${QLT_X", "v", 1},       {"$QLT_Xz", "", 1},        {"plain", "plain", 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    // -1 makes sure that the function stores 0 itself when there was nothing to expand.
    int expanded = -1;
    char *out = strutl_expand_evs_status(c.text, &expanded);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(expanded, c.expanded);
    stg_free(out);
  }
}

// In Shift-JIS "\x81\x7D" is one character whose trail byte has the value of "}".
TEST_F(StrutlCvt, BracedNameInADoubleByteLocale) {
  const std::string dir = qltest::generated_locale_dir("ja_JP.SJIS");
  if (dir.empty()) GTEST_SKIP() << "locale ja_JP.SJIS not generated: run scripts/setup";
  // LOCPATH has to be set before the guard switches locale, because the C library looks there for
  // the generated locale files.
  set_env("LOCPATH", dir.c_str());
  LocaleGuard sjis("ja_JP.SJIS");
  if (!sjis.ok()) GTEST_SKIP() << "locale ja_JP.SJIS cannot be loaded from " << dir;
  // The variable's name ends in the two bytes of that character. A scan byte by byte would take 7D
  // for the closing brace, look up a name cut in half and leave the real brace in the result.
  set_env("QLT_\x81\x7D", "v");
  int expanded = 0;
  char *out = strutl_expand_evs_status("${QLT_\x81\x7D}z", &expanded);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "vz");
  EXPECT_EQ(expanded, 1);
  stg_free(out);
}

TEST_F(StrutlCvt, RepeatedExpansion) {
  set_env("QLT_A", "$QLT_B/a");
  set_env("QLT_B", "b");
  set_env("QLT_SELF", "x$QLT_SELF");
  // The value of QLT_A contains a reference of its own, so the text goes from "$QLT_A" to
  // "$QLT_B/a" and then to "b/a".
  char *out = strutl_expand_evs_iterate("$QLT_A", 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "b/a");
  stg_free(out);
  errno = 0;
  // Each pass puts another x in front and brings the reference back, so the text never settles.
  // Even with 0 as the limit the number of passes is bounded, and the call fails with EINVAL
  // instead of running on.
  EXPECT_EQ(strutl_expand_evs_iterate("$QLT_SELF", 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // A pass takes off one level of escapes; the first pass that sees no reference ends it.
  out = strutl_expand_evs_iterate("\\\\\\$QLT_B", 1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "\\$QLT_B");
  stg_free(out);
  errno = 0;
  EXPECT_EQ(strutl_expand_evs_iterate("$QLT_A", 1), nullptr);  // two passes are not enough
  EXPECT_EQ(errno, EINVAL);
}

// --- Whole files ---

TEST_F(StrutlCvt, WriteThenReadBack) {
  // Puts a file on drive C first, so that the directory behind it exists when strutl_write opens
  // its own file there.
  host().write_file("drive_c/.keep", "");
  EXPECT_EQ(strutl_write("line 1\nline 2\n", "C:\\notes.txt", 1, 0), 0);
  char *text = strutl_read(STG_AREA_HEAP, "C:\\notes.txt", 1, 0, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "line 1\nline 2\n");
  stg_free(text);
  // A null text counts as success and creates no file.
  EXPECT_EQ(strutl_write(nullptr, "C:\\none.txt", 1, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(drive_c("none.txt")));

  stg_area_t area = stg_create_area(64);
  ks::AreaGuard guard(area);
  // The last argument turns a failure to open into an empty text, so the caller gets a valid
  // string for a missing file.
  char *empty = strutl_read(area, "C:\\missing.txt", 0, 0, 1);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
}

TEST_F(StrutlCvt, ReadFailuresAreReportedUnlessQuiet) {
  // Three calls fail but two messages are expected: the second read has its quiet argument set and
  // must stay silent, while still returning null.
  const auto r = qltest::run_child([] {
    const bool loud = strutl_read(STG_AREA_HEAP, "C:\\missing.txt", 0, 0, 0) == nullptr;
    const bool quiet = strutl_read(STG_AREA_HEAP, "C:\\missing.txt", 0, 1, 0) == nullptr;
    const bool write = strutl_write("x", "C:\\no\\such\\dir\\f", 0, 0) == 1;
    CHILD_CHECK(loud && quiet && write);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "noname: Error: Unable to open C:\\missing.txt: No such file or directory\n"
            "noname: Error: Unable to open C:\\no\\such\\dir\\f: No such file or directory\n");
}

TEST_F(StrutlCvt, ReadStreamGrowsOrReportsOverflow) {
  std::string big(20000, 'x');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  host().write_file("drive_c/big.txt", big);
  const std::string path = drive_c("big.txt");

  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  // With no place to report an overflow, the buffer has to grow until the whole stream of 20000
  // bytes is read.
  char *text = strutl_read_fp(STG_AREA_HEAP, 0, fp, 0, nullptr);
  fclose(fp);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), big);
  stg_free(text);

  stg_area_t area = stg_create_area(1024);
  ks::AreaGuard guard(area);
  fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  text = strutl_read_fp(area, 0, fp, 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(strlen(text), big.size());
  // The previous read left the stream at its end.
  rewind(fp);
  int overflowed = 0;
  // Given an overflow pointer, the size is a hard limit: 101 bytes hold 100 characters and the
  // NUL. The cut text is still returned, with the flag set.
  text = strutl_read_fp(area, 101, fp, 0, &overflowed);
  fclose(fp);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(overflowed, 1);
  EXPECT_EQ(std::string(text), big.substr(0, 100));

  char *whole = strutl_read(area, "C:\\big.txt", 1, 0, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(strlen(whole), big.size());
}

// A stream that fails once the buffer is full (start size 1 leaves no room before the
// check for more) must report the read error, not ask again for ever.
TEST_F(StrutlCvt, ReadStreamReportsAnErrorWithTheBufferFull) {
  std::filesystem::create_directories(drive_c("dir"));
  const std::string dir = drive_c("dir");
  const auto r = qltest::run_child([&dir] {
    int failed = 0;
    for (size_t start : {size_t{1}, size_t{0}}) {
      FILE *fp = fopen(dir.c_str(), "r");  // reading a directory fails with EISDIR
      CHILD_CHECK_NE(fp, nullptr);
      // Passing an overflow pointer matters here: the read error has to win over a report that the
      // buffer is full, so null is expected and not a cut text.
      int overflowed = 0;
      if (strutl_read_fp(STG_AREA_HEAP, start, fp, 0, &overflowed) == nullptr) ++failed;
      fclose(fp);
    }
    CHILD_CHECK_EQ(failed, 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "noname: Error: Operation read: Is a directory\n"
            "noname: Error: Operation read: Is a directory\n");
}

TEST_F(StrutlCvt, ReadRefusesFilesOf2GBAndFilesThatGrow) {
  host().write_file("drive_c/huge.bin", "");
  // Sets the length to 2^31 = 2147483648 bytes, one more than a signed 32-bit size can hold,
  // without writing any data.
  ASSERT_EQ(truncate(drive_c("huge.bin").c_str(), off_t(1) << 31), 0);  // sparse
  // A file in /proc reports size 0 and then reads longer: it grew during the read.
  const auto r = qltest::run_child([] {
    const bool huge = strutl_read(STG_AREA_HEAP, "C:\\huge.bin", 1, 0, 0) == nullptr;
    errno = 0;
    const bool grew = strutl_read(STG_AREA_HEAP, "Z:\\proc\\self\\status", 0, 0, 0) == nullptr;
    // errno is saved at once, because the next call may change it.
    const bool efbig = errno == EFBIG;
    const bool quiet = strutl_read(STG_AREA_HEAP, "C:\\huge.bin", 1, 1, 0) == nullptr;
    CHILD_CHECK(huge && grew && efbig && quiet);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "noname: Error: File \"C:\\huge.bin\" is larger than 2GB and cannot be handled by "
            "Quillon.\n"
            "noname: Error: File \"Z:\\proc\\self\\status\" changed size during read.\n");
}

TEST_F(StrutlCvt, NulByteEndsTheText) {
  host().write_file("drive_c/nul.bin", std::string("ab\0cd", 5));
  // The length is given explicitly, since a string built from the literal alone would end at the
  // NUL.
  char *text = strutl_read(STG_AREA_HEAP, "C:\\nul.bin", 1, 0, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ab");
  stg_free(text);
}

// --- Scrambled texts ---

TEST_F(StrutlCvt, ScramblingRoundTrips) {
  // Lengths 1 to 4 go through every remainder of a division by 3, where the packing of bytes into
  // characters differs. The last text adds a control character and bytes above 7F.
  for (const std::string text : {"a", "ab", "abc", "abcd", "secret word", "\x7f\x80\xff~ !"}) {
    SCOPED_TRACE(text);
    char scrambled[64];
    ASSERT_EQ(strutl_extract_head(text.c_str(), scrambled, sizeof scrambled), 0);
    // Each character carries six bits, so n bytes need 4n/3 characters, rounded up, and there is
    // one more besides. One byte gives 2 + 1 = 3 characters, three bytes give 4 + 1 = 5.
    EXPECT_EQ(strlen(scrambled), (4 * text.size() + 2) / 3 + 1);
    for (const char *p = scrambled; *p; ++p) EXPECT_TRUE(isgraph(static_cast<unsigned char>(*p)));
    if (text.size() > 8) {
      EXPECT_EQ(std::string(scrambled).find(text), std::string::npos);
    }
    char restored[64];
    ASSERT_EQ(strutl_extract_tail(scrambled, restored, sizeof restored), 0);
    EXPECT_EQ(std::string(restored), text);
    // A buffer of exactly the text's length lacks the byte for the terminator. The call fails and
    // leaves an empty text, not a part of the restored one.
    EXPECT_EQ(strutl_extract_tail(scrambled, restored, text.size()), 1);  // no room for NUL
    EXPECT_STREQ(restored, "");
  }
}

TEST_F(StrutlCvt, ScramblingChangesFromOneSecondToTheNext) {
  char first[32], second[32], restored[32];
  const int64_t t0 = unix_nt_time(nullptr);
  ASSERT_EQ(strutl_extract_head("password", first, sizeof first), 0);
  // Wait for the clock's next second; bounded so that a stuck clock fails instead of hanging.
  const struct timespec step = {0, 10 * 1000 * 1000};
  // At most 300 waits of 10 ms, about three seconds in all.
  for (int i = 0; i < 300 && unix_nt_time(nullptr) == t0; ++i) nanosleep(&step, nullptr);
  ASSERT_NE(unix_nt_time(nullptr), t0);
  ASSERT_EQ(strutl_extract_head("password", second, sizeof second), 0);
  EXPECT_STRNE(first, second);
  // Both forms differ yet give back the same text, so what is needed to undo the scrambling
  // travels inside the scrambled text.
  ASSERT_EQ(strutl_extract_tail(first, restored, sizeof restored), 0);
  EXPECT_STREQ(restored, "password");
  ASSERT_EQ(strutl_extract_tail(second, restored, sizeof restored), 0);
  EXPECT_STREQ(restored, "password");
}

TEST_F(StrutlCvt, ScramblingRefusesWhatItCannotHold) {
  char buf[8];
  EXPECT_EQ(strutl_extract_head("", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // Even an empty text needs one byte for its terminator.
  EXPECT_EQ(strutl_extract_head("", buf, 0), 1);
  EXPECT_EQ(strutl_extract_head("abcde", buf, sizeof buf), 1);  // needs 8 characters and NUL
  char scrambled[16];
  ASSERT_EQ(strutl_extract_head("abc", scrambled, sizeof scrambled), 0);
  std::string bad = scrambled;
  bad[1] = '!';
  EXPECT_EQ(strutl_extract_tail(bad.c_str(), buf, sizeof buf), 1);
  // Where char is signed, this byte is negative, so it also checks that a character is not used as
  // an index without care for its sign.
  bad[1] = '\x80';
  EXPECT_EQ(strutl_extract_tail(bad.c_str(), buf, sizeof buf), 1);
  EXPECT_EQ(strutl_extract_tail("", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
}

}  // namespace
