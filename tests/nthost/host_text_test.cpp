/*
 * Checks the host layer's UTF-8 and UTF-16 conversions against hand-written tables and against
 * ICU. The counted pair, host_mb_to_wide and host_wide_to_mb, refuses ill-formed text with a
 * result of 0 and a last error, while the string helpers host_utf16 and host_utf8 put U+FFFD in
 * its place. ICU's substituting conversions serve as a second opinion for the helpers, first on
 * chosen cases and then on a sweep of short byte sequences. A round trip over the code points ties
 * the helpers and the counted calls together.
 */
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostTextTest = qltest::HostTest;

// ICU's substituting conversions, the reference for the string helpers.
std::u16string icu_utf16(const std::string &in) {
  // Converts in two passes: the first has no buffer and only measures, the second fills a string
  // of exactly that length.
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len, in.data(), int32_t(in.size()), 0xFFFD, nullptr, &err);
  std::u16string out(size_t(len), u'\0');
  // The measuring pass leaves a buffer overflow error behind, and ICU functions return at once
  // when handed a failing code, so without this reset the second pass would do nothing.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, &len, in.data(), int32_t(in.size()), 0xFFFD, nullptr,
                       &err);
  // The string has no spare unit for a terminator, which ICU reports as a warning; U_SUCCESS
  // accepts warnings and rejects errors.
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  return out;
}

// The same two passes in the other direction. The substitute is given as a code point, so each one
// takes three bytes (EF BF BD) in the measured length.
std::string icu_utf8(const std::u16string &in) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8WithSub(nullptr, 0, &len, in.data(), int32_t(in.size()), 0xFFFD, nullptr, &err);
  std::string out(size_t(len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), len, &len, in.data(), int32_t(in.size()), 0xFFFD, nullptr,
                     &err);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  return out;
}

TEST_F(HostTextTest, Utf8BecomesUtf16) {
  const struct {
    const char *name;
    std::string in;
    // -1 reads up to the terminator and converts that too; a positive count takes exactly that
    // many bytes, and a zero byte among them is ordinary text.
    int in_len;
    std::u16string expected;  // terminator included where in_len is -1
  } kCases[] = {
      {"ascii with terminator", "abc", -1, std::u16string(u"abc", 4)},
      {"counted, no terminator", "abcdef", 3, u"abc"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9,
       u"\u00e9\u20ac\U0001F600"},
      {"highest code point", "\xf4\x8f\xbf\xbf", 4, u"\U0010FFFF"},
      {"embedded terminator", std::string("a\0b", 3), 3, std::u16string(u"a\0b", 3)},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // With no buffer and size 0 the call returns the units needed. The nine bytes of the mixed
    // case need four: one for U+00E9, one for U+20AC and a surrogate pair for U+1F600.
    int need = host_mb_to_wide(c.in.data(), c.in_len, nullptr, 0);
    EXPECT_EQ(need, int(c.expected.size()));
    char16_t buf[16];
    int n = host_mb_to_wide(c.in.data(), c.in_len, buf, 16);
    // Built from the returned count, not up to a terminator: the counted cases write none, and the
    // embedded zero must be compared as well.
    EXPECT_EQ(std::u16string(buf, size_t(n)), c.expected);
  }
}

TEST_F(HostTextTest, IllFormedUtf8FailsAndWritesNothing) {
  static const char *const kBad[] = {
      "\x80",              // continuation without a lead
      "\xc0\xaf",          // overlong
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xe2\x82",          // cut short
      "ok\xff",            // never a lead
  };
  for (const char *bad : kBad) {
    SCOPED_TRACE(bad);
    char16_t buf[8] = {u'x'};
    // Cleared for each text, so that the code left by the previous one cannot satisfy the check
    // below.
    host_set_last_error(0);
    EXPECT_EQ(host_mb_to_wide(bad, -1, buf, 8), 0);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_UNICODE_TRANSLATION);
    // The marker matters most for "ok\xff": two good letters come before the bad byte, and a
    // converter that wrote as it went would have put 'o' here.
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(host_mb_to_wide(bad, -1, nullptr, 0), 0);
  }
}

TEST_F(HostTextTest, Utf16BecomesUtf8AndUnpairedSurrogatesFail) {
  const std::u16string good = u"\u00e9\U0001F600";
  char buf[16];
  // Seven bytes: two for U+00E9, four for U+1F600 and one for the terminator.
  EXPECT_EQ(host_wide_to_mb(good.c_str(), -1, nullptr, 0), 7);
  ASSERT_EQ(host_wide_to_mb(good.c_str(), -1, buf, 16), 7);
  EXPECT_STREQ(buf, "\xc3\xa9\xf0\x9f\x98\x80");
  static const char16_t kLoneHigh[] = {0xD800, u'x', 0};
  static const char16_t kLoneLow[] = {u'x', 0xDC00, 0};
  // Has no terminator, so it must be passed with its count of 2; -1 would read past the array.
  static const char16_t kHighAtEnd[] = {u'x', 0xD83D};
  EXPECT_EQ(host_wide_to_mb(kLoneHigh, -1, buf, 16), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(host_wide_to_mb(kLoneLow, -1, buf, 16), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(host_wide_to_mb(kHighAtEnd, 2, buf, 16), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(HostTextTest, ShortBuffersAndBadArgumentsFail) {
  char16_t wide[3];
  char narrow[3];
  // The three letters would fit, but -1 adds the terminator and makes it four units.
  EXPECT_EQ(host_mb_to_wide("abc", -1, wide, 3), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // U+20AC takes three bytes in UTF-8, one more than the size passed here.
  EXPECT_EQ(host_wide_to_mb(u"\u20ac", 1, narrow, 2), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // An ASCII text, counted without decoding: its terminator too, and nothing written short.
  EXPECT_EQ(host_wide_to_mb(u"abc", -1, nullptr, 0), 4);
  std::memcpy(narrow, "xyz", 3);
  EXPECT_EQ(host_wide_to_mb(u"abc", -1, narrow, 3), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(narrow, 3), "xyz");
  // Counted, the same text needs no terminator and fills the buffer exactly.
  EXPECT_EQ(host_wide_to_mb(u"abc", 3, narrow, 3), 3);
  EXPECT_EQ(std::string(narrow, 3), "abc");
  // A length of 0 is a bad argument, not an empty text. Both would return 0, so the last error is
  // what tells them apart.
  EXPECT_EQ(host_mb_to_wide("abc", 0, wide, 3), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_mb_to_wide(nullptr, -1, wide, 3), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_wide_to_mb(u"a", -2, narrow, 3), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  // A null buffer goes with size 0, as a request to measure; with a size it is refused.
  EXPECT_EQ(host_wide_to_mb(u"a", -1, nullptr, 3), 0);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
}

TEST_F(HostTextTest, EveryCodePointSurvivesTheRoundTrip) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters and have no well-formed UTF-8, so they cannot survive a round
    // trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += char16_t(cp);
    } else {
      // U+1F600, for example, leaves 0xF600 after the subtraction: its upper bits 0x3D give
      // 0xD83D, its low ten bits 0x200 give 0xDE00.
      all += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      all += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  std::string utf8 = host_utf8(all);
  EXPECT_EQ(host_utf16(utf8), all);
  // Counted, so no terminator is included and the result equals the helper's length: 4382591 bytes
  // for the 2160639 units built above.
  int n = host_wide_to_mb(all.data(), int(all.size()), nullptr, 0);
  EXPECT_EQ(n, int(utf8.size()));
}

TEST_F(HostTextTest, StringHelpersReplaceWhatCannotBeConverted) {
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, and
  // 'b' is one.
  EXPECT_EQ(host_utf16("a\xff" "b\xe2\x82"), u"a\uFFFDb\uFFFD");
  static const char16_t kLone[] = {u'a', 0xDC00, u'b'};
  EXPECT_EQ(host_utf8(std::u16string_view(kLone, 3)), "a\xef\xbf\xbd" "b");
}

// Each maximal ill-formed subpart gives one U+FFFD: the lead byte and what follows it while
// it can still begin a well-formed sequence.  An overlong form, a surrogate or a code point past
// U+10FFFF is ill-formed from its second byte, so each of its bytes is replaced on its own.
TEST_F(HostTextTest, EachMaximalIllFormedSubpartOfUtf8BecomesOneReplacement) {
  constexpr char16_t R = 0xFFFD;
  const struct {
    const char *name;
    std::string in;
    std::u16string expected;
  } kCases[] = {
      {"overlong three bytes", "\xe0\x80\x80", {R, R, R}},
      {"overlong two bytes", "\xc0\xaf", {R, R}},
      {"overlong four bytes", "\xf0\x80\x80\x80", {R, R, R, R}},
      {"encoded surrogate", "\xed\xa0\x80", {R, R, R}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {R, R, R, R}},
      {"never a lead", "\xf5\x80\xff", {R, R, R}},
      {"cut short before a letter", "\xe2\x82" "A", {R, u'A'}},
      {"four-byte start cut short", "\xf0\x9f\x98" "x", {R, u'x'}},
      {"cut short at the end", "a\xf0\x9f", {u'a', R}},
      {"cut short by a new lead", "\xe2\xe2\x82\xac", {R, u'\u20ac'}},
      {"lone continuations", "\x80\xbf", {R, R}},
      {"good text on both sides", "\xc3\xa9\xff\xc3\xa9", {u'\u00e9', R, u'\u00e9'}},
      {"lowest three-byte form", "\xe0\xa0\x80", {u'\u0800'}},
      {"last before the surrogates", "\xed\x9f\xbf", {u'\ud7ff'}},
      {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_utf16(c.in), c.expected);
    // ICU is held to the same table, so a wrong expectation shows up here even if host_utf16
    // agrees with it.
    EXPECT_EQ(icu_utf16(c.in), c.expected);
  }
}

// Every sequence of up to four bytes drawn from the edges of the lead and continuation ranges.
TEST_F(HostTextTest, ReplacementAgreesWithIcuOnEveryShortSequenceOfEdgeBytes) {
  static const unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  constexpr size_t kCount = sizeof kEdges;
  int mismatches = 0;
  std::string in;
  // The 25 bytes give 25 + 625 + 15625 + 390625 = 406900 sequences.
  for (size_t len = 1; len <= 4; ++len) {
    size_t total = 1;
    for (size_t i = 0; i < len; ++i) total *= kCount;
    // Stops after five mismatches, counted over all lengths, so that a broken conversion does not
    // flood the log.
    for (size_t n = 0; n < total && mismatches < 5; ++n) {
      in.clear();
      // Reads n as a number in base 25, lowest digit first. With len 2, n = 28 has the digits 3
      // and 1 and gives the bytes 80 41.
      for (size_t i = 0, k = n; i < len; ++i, k /= kCount) in += char(kEdges[k % kCount]);
      if (host_utf16(in) == icu_utf16(in)) continue;
      ++mismatches;
      std::string hex;
      // Taken as unsigned char: a negative char would be widened with its sign and print as
      // ffffff80 instead of 80.
      for (unsigned char b : in) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", b);
        hex += byte;
      }
      ADD_FAILURE() << "differs from icu for" << hex;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A high surrogate is replaced on its own when no low one follows directly. In D83D D83D DE00 the
// first is replaced, while the second still pairs with the low one and gives U+1F600.
TEST_F(HostTextTest, EachUnpairedSurrogateBecomesOneReplacement) {
  const std::string R = "\xef\xbf\xbd";
  const struct {
    const char *name;
    std::u16string in;
    std::string expected;
  } kCases[] = {
      {"lone high", {0xD800, u'x'}, R + "x"},
      {"lone low", {u'x', 0xDC00}, "x" + R},
      {"high at the end", {u'x', 0xD83D}, "x" + R},
      {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, R + "\xf0\x9f\x98\x80"},
      {"low before high", {0xDE00, 0xD83D}, R + R},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_utf8(c.in), c.expected);
    EXPECT_EQ(icu_utf8(c.in), c.expected);
  }
}

}  // namespace
