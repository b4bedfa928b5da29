#include <string>

#include "host/host.h"
#include "host_fixture.h"

namespace {

using HostTextTest = qltest::HostTest;

TEST_F(HostTextTest, Utf8BecomesUtf16) {
  const struct {
    const char *name;
    std::string in;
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
    int need = host_mb_to_wide(c.in.data(), c.in_len, nullptr, 0);
    EXPECT_EQ(need, int(c.expected.size()));
    char16_t buf[16];
    int n = host_mb_to_wide(c.in.data(), c.in_len, buf, 16);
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
    host_set_last_error(0);
    EXPECT_EQ(host_mb_to_wide(bad, -1, buf, 8), 0);
    EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(host_mb_to_wide(bad, -1, nullptr, 0), 0);
  }
}

TEST_F(HostTextTest, Utf16BecomesUtf8AndUnpairedSurrogatesFail) {
  const std::u16string good = u"\u00e9\U0001F600";
  char buf[16];
  EXPECT_EQ(host_wide_to_mb(good.c_str(), -1, nullptr, 0), 7);
  ASSERT_EQ(host_wide_to_mb(good.c_str(), -1, buf, 16), 7);
  EXPECT_STREQ(buf, "\xc3\xa9\xf0\x9f\x98\x80");
  static const char16_t kLoneHigh[] = {0xD800, u'x', 0};
  static const char16_t kLoneLow[] = {u'x', 0xDC00, 0};
  static const char16_t kHighAtEnd[] = {u'x', 0xD83D};
  EXPECT_EQ(host_wide_to_mb(kLoneHigh, -1, buf, 16), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(host_wide_to_mb(kLoneLow, -1, buf, 16), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(host_wide_to_mb(kHighAtEnd, 2, buf, 16), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(HostTextTest, ShortBuffersAndBadArgumentsFail) {
  char16_t wide[3];
  char narrow[3];
  EXPECT_EQ(host_mb_to_wide("abc", -1, wide, 3), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(host_wide_to_mb(u"\u20ac", 1, narrow, 2), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(host_mb_to_wide("abc", 0, wide, 3), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INVALID_PARAMETER));
  EXPECT_EQ(host_mb_to_wide(nullptr, -1, wide, 3), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INVALID_PARAMETER));
  EXPECT_EQ(host_wide_to_mb(u"a", -2, narrow, 3), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INVALID_PARAMETER));
  EXPECT_EQ(host_wide_to_mb(u"a", -1, nullptr, 3), 0);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INVALID_PARAMETER));
}

TEST_F(HostTextTest, EveryCodePointSurvivesTheRoundTrip) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += char16_t(cp);
    } else {
      all += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      all += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  std::string utf8 = host_utf8(all);
  EXPECT_EQ(host_utf16(utf8), all);
  int n = host_wide_to_mb(all.data(), int(all.size()), nullptr, 0);
  EXPECT_EQ(n, int(utf8.size()));
}

TEST_F(HostTextTest, StringHelpersReplaceWhatCannotBeConverted) {
  EXPECT_EQ(host_utf16("a\xff" "b\xe2\x82"), u"a\uFFFDb\uFFFD");
  static const char16_t kLone[] = {u'a', 0xDC00, u'b'};
  EXPECT_EQ(host_utf8(std::u16string_view(kLone, 3)), "a\xef\xbf\xbd" "b");
}

}  // namespace
