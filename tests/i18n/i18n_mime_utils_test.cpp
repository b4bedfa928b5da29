// The MIME encoders' output buffer and line cycles.
#include "i18n/i18n_mime_utils.h"

#include <string>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"

namespace {

using i18n::LineCycle;
using i18n::StringBuffer;
using i18n_mime::HeaderLineCycle;

class MimeUtilsTest : public qltest::HostTest {};

// Copying out leaves the buffer as it was, so tests can look at the contents between writes.
std::string contents(const StringBuffer &buffer) {
  std::string text;
  buffer.copy_out(text);
  return text;
}

// Builds the pattern for a death test. The text is quoted because the expressions contain
// parentheses, which a regex would treat as grouping. The line is that of the assertion in the
// library source, so moving an assertion there means changing the number passed here.
std::string assert_line(const char *expr, const char *source, int line) {
  return qltest::regex_quote(std::string("PFM_ASSERT:(") + expr + ") failed: '" + source +
                             "':" + std::to_string(line) + "\n");
}

TEST_F(MimeUtilsTest, OneBlockOfBytesOpensASecondBlock) {
  StringBuffer buffer(256);
  const std::string block(256, 'b');
  buffer.append(block.data(), 256);
  // A block that becomes exactly full opens the next one at once, so the write position always has
  // a byte to stand on.
  EXPECT_EQ(buffer.get_count(), 2);
  char *text = nullptr;
  int32_t length = -1;
  buffer.copy_out(&text, &length);
  EXPECT_EQ(length, 256);
  // Reads one byte past the reported length: the terminator is written but not counted.
  EXPECT_EQ(std::string(text, 257), block + '\0');
  // The array belongs to the caller and is released with delete[], not with the library's free
  // function.
  delete[] text;
}

TEST_F(MimeUtilsTest, AppendsAcrossBlocksInOrder) {
  StringBuffer buffer(4);
  std::string expected;
  buffer.put('a');
  expected += 'a';
  // Starts at offset 1 of the first block, so these nine bytes cross two block boundaries.
  buffer.append("bcdefghij");
  expected += "bcdefghij";
  buffer.append(std::string("klm"));
  expected += "klm";
  // A length of zero or less appends nothing, whatever the text holds.
  buffer.append("ignored", 0);
  buffer.append("ignored", -3);
  EXPECT_EQ(contents(buffer), expected);
  EXPECT_EQ(buffer.get_count(), 4);  // 13 bytes in blocks of 4
  char *text = nullptr;
  int32_t length = -1;
  buffer.copy_out(&text, &length);
  EXPECT_EQ(length, 13);
  EXPECT_STREQ(text, expected.c_str());
  delete[] text;
}

TEST_F(MimeUtilsTest, TakeBackAcrossABlockBoundary) {
  StringBuffer buffer(4);
  EXPECT_FALSE(buffer.take_back());  // nothing written
  buffer.append("abcd");             // write position at the start of block 2
  ASSERT_EQ(buffer.get_count(), 2);
  EXPECT_TRUE(buffer.take_back());
  EXPECT_EQ(buffer.get_count(), 1);
  EXPECT_EQ(contents(buffer), "abc");
  // X fills the last byte of block 1, which moves the write position back into block 2 for Y and
  // Z.
  buffer.append("XYZ");  // the block already linked is used again
  EXPECT_EQ(contents(buffer), "abcXYZ");
  // Six steps remove all of "abcXYZ", crossing the boundary once more; the seventh has nothing to
  // take and reports false.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(buffer.take_back());
  }
  EXPECT_FALSE(buffer.take_back());
  EXPECT_EQ(contents(buffer), "");
}

TEST_F(MimeUtilsTest, MoveLineOnAFreshCycleWritesTheOpenTextOnly) {
  StringBuffer buffer(256);
  HeaderLineCycle cycle("UTF-8", I18N_MIME_QUOTED_PRINTABLE);
  cycle.move_line(buffer, 0);
  EXPECT_EQ(contents(buffer), "=?UTF-8?Q?");
  EXPECT_FALSE(cycle.is_first_line());
  // The open text counts towards the line: "=?UTF-8?Q?" is 10 bytes. No separator comes before the
  // first word.
  EXPECT_EQ(cycle.get_line_length(), 10);
}

TEST_F(MimeUtilsTest, CloseThenMoveWritesSeparatorAndOpenText) {
  StringBuffer buffer(256);
  HeaderLineCycle cycle("UTF-8", I18N_MIME_BASE64);
  cycle.move_line(buffer, 4);
  buffer.append("YWJj");
  cycle.close_cycle(buffer);
  // Closing resets the length, which makes the next move_line() start a new word even though four
  // more bytes would have fitted on the old line.
  EXPECT_EQ(cycle.get_line_length(), 0);
  cycle.move_line(buffer, 4);
  buffer.append("ZGVm");
  cycle.close_cycle(buffer);
  EXPECT_EQ(contents(buffer), "=?UTF-8?B?YWJj?=\r\n\t=?UTF-8?B?ZGVm?=");
}

// Units of one byte through the quoted-printable body cycle: the first line takes 75 bytes and
// "=", later lines 73 bytes and "=" after their separator.
TEST_F(MimeUtilsTest, QuotedPrintableBodyLines) {
  StringBuffer buffer(256);
  LineCycle cycle(i18n::kBodyLineLimit, nullptr, i18n::kQPSoftBreak, i18n::kBodySeparator);
  // The figure is for a later line: 73 bytes, "=" and the two separator bytes make 76. The first
  // line has no separator before it and so takes 75 bytes and "=".
  EXPECT_EQ(cycle.get_num_bytes_avail(), 73);
  // The 149th unit opens a third line. A soft break is written only when another unit follows, so
  // the last line ends without "=".
  for (int i = 0; i < 75 + 73 + 1; ++i) {
    cycle.move_line(buffer, 1);
    buffer.put('x');
  }
  EXPECT_EQ(contents(buffer),
            std::string(75, 'x') + "=\r\n" + std::string(73, 'x') + "=\r\n" + "x");
}

TEST_F(MimeUtilsTest, Base64BodyLines) {
  StringBuffer buffer(256);
  LineCycle cycle(i18n::kBodyLineLimit, nullptr, nullptr, i18n::kBodySeparator);
  // Nineteen units of 4 bytes fill the first line with 76. A later line counts its separator, so
  // 18 units make 74 and one more would make 78.
  for (int i = 0; i < 19 + 18 + 1; ++i) {
    cycle.move_line(buffer, 4);
    buffer.append("QUJD");
  }
  std::string first, second;
  for (int i = 0; i < 19; ++i) first += "QUJD";
  for (int i = 0; i < 18; ++i) second += "QUJD";
  EXPECT_EQ(contents(buffer), first + "\r\n" + second + "\r\nQUJD");
}

TEST_F(MimeUtilsTest, HeaderCycleLinesStayWithinTheLimit) {
  StringBuffer buffer(256);
  HeaderLineCycle cycle("UTF-8", I18N_MIME_QUOTED_PRINTABLE);
  EXPECT_TRUE(cycle.is_ok());
  // What is left of 75 after the separator (3), the open text (10) and the close text (2).
  EXPECT_EQ(cycle.get_num_bytes_avail(), 60);
  // The first word holds 10 + 21 * 3 + 2 = 75 bytes, and later ones 3 + 10 + 20 * 3 + 2 = 75. That
  // places 81 escapes in four words and the remaining 19 in a fifth.
  for (int i = 0; i < 100; ++i) {
    cycle.move_line(buffer, 3);
    buffer.append("=E3");
  }
  cycle.close_cycle(buffer);
  const std::string text = contents(buffer);
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    // Searching from start + 1 skips the separator that begins the current line. The separator
    // therefore stays part of the line and counts towards its 75 bytes.
    size_t end = text.find("\r\n\t", start + 1);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_LE(line.size(), 75u) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "?=");
    ++lines;
    start = end == std::string::npos ? text.size() : end;
  }
  EXPECT_EQ(lines, 5);  // 21 escapes in the first word, 20 in later ones (after "\r\n\t")
}

TEST_F(MimeUtilsTest, CopiesOwnTheirTexts) {
  StringBuffer buffer(256);
  HeaderLineCycle original("UTF-8", I18N_MIME_BASE64);
  original.move_line(buffer, 4);
  HeaderLineCycle copy = original;
  {
    // Starts with different texts so that the assignment has something to replace, then dies at
    // the end of the block. The checks after it would fail if the objects shared their texts.
    HeaderLineCycle other("ISO-2022-JP", I18N_MIME_QUOTED_PRINTABLE);
    other = original;
    EXPECT_EQ(other.get_open_text(), "=?UTF-8?B?");
  }
  EXPECT_EQ(copy.get_line_length(), original.get_line_length());
  EXPECT_FALSE(copy.is_first_line());
  EXPECT_EQ(copy.get_open_text(), "=?UTF-8?B?");
}

// The 5 bytes are "=?", two "?" and the kind letter, the 2 are "?=" and the 3 are the separator.
// The smallest unit is 3 bytes for quoted-printable (62 + 3 = 65) and 4 for base64 (61 + 4 = 65),
// so one more byte of name leaves no room for it.
TEST_F(MimeUtilsTest, CharsetNameTooLongForOneUnitIsRefused) {
  // 75 - 2 - 3 - 5 leaves 65 bytes of name for the kinds' smallest units.
  const std::string fits_q(62, 'n'), too_long_q(63, 'n');
  const std::string fits_b(61, 'n'), too_long_b(62, 'n');
  EXPECT_TRUE(HeaderLineCycle(fits_q.c_str(), I18N_MIME_QUOTED_PRINTABLE).is_ok());
  EXPECT_TRUE(HeaderLineCycle(too_long_q.c_str(), I18N_MIME_QUOTED_PRINTABLE).is_error());
  EXPECT_TRUE(HeaderLineCycle(fits_b.c_str(), I18N_MIME_BASE64).is_ok());
  EXPECT_TRUE(HeaderLineCycle(too_long_b.c_str(), I18N_MIME_BASE64).is_error());
  // A name longer than the whole line must also end in the error flag, not in an assertion.
  const std::string huge(500, 'n');
  EXPECT_TRUE(HeaderLineCycle(huge.c_str(), I18N_MIME_BASE64).is_error());
}

TEST_F(MimeUtilsTest, ErrorFlagIsCopied) {
  i18n::Error a;
  EXPECT_TRUE(a.is_ok());
  a.set_error();
  i18n::Error b;
  b = a;
  EXPECT_TRUE(b.is_error());
  EXPECT_FALSE(b.is_ok());
}

using MimeUtilsDeathTest = MimeUtilsTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has a second name.
TEST_F(MimeUtilsDeathTest, BrokenInvariantsStopTheProcess) {
  // The texts take 2 + 1 + 2 = 5 bytes, the entire limit, and leave no room for content.
  EXPECT_DEATH(LineCycle(5, "ab", "c", "\r\n"), assert_line("is_legal()", "i18n_mime_utils", 99));
  EXPECT_DEATH(
      {
        StringBuffer buffer(16);
        LineCycle cycle(i18n::kBodyLineLimit, nullptr, "=", "\r\n");
        cycle.move_line(buffer, 74);
      },
      assert_line("num_bytes <= get_num_bytes_avail()", "i18n_mime_utils", 148));
  // An encoded word needs a letter for its kind, and NONE has no such letter.
  EXPECT_DEATH(HeaderLineCycle("UTF-8", I18N_MIME_NONE),
               assert_line("e_type != I18N_MIME_NONE", "i18n_mime_encoding", 181));
}

}  // namespace
