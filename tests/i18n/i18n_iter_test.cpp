// Converter chunk iterators, the charset-to-charset iterators and the character walk.
#include "i18n/i18n_iter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using i18n::CharIter;
using i18n::FromUnicodeFullCharIter;
using i18n::FromUnicodeIter;
using i18n::StrWithOffsets;
using i18n::ToUnicodeIter;
using i18n::TrivialIter;

// Runs text through converters that deliver it in bounded chunks. The protocol is set_input, then
// next and get_chunk for as long as has_next holds; an error sets a flag and ends the walk, with a
// message on stderr unless reporting is off. A chunk's offsets tie each output unit to its source
// position, with one more entry for the end, and the character walk and the lookup of multibyte
// characters rest on them. The charset-to-charset iterators go through Unicode and trace errors
// back to the source bytes.
class IterTest : public qltest::HostTest {};

// Gives a braced list a type that EXPECT_EQ can compare; the call's parentheses also keep the
// commas from splitting the macro's arguments.
std::vector<int32_t> offs(std::initializer_list<int32_t> list) { return list; }

// Every chunk of an iterator run to its end.
template <class Iter>
std::vector<std::string> run(Iter &it) {
  // Steps at least once, so empty input yields one empty chunk. The cap of 10000 ends the loop for
  // an iterator that makes no progress.
  std::vector<std::string> chunks;
  do {
    it.next();
    chunks.push_back(it.get_chunk());
  } while (it.has_next() && chunks.size() < 10000);
  return chunks;
}

std::string joined(const std::vector<std::string> &chunks) {
  std::string all;
  for (const std::string &c : chunks) all += c;
  return all;
}

// The kanji U+4E9C in Shift_JIS (88 9F) and in UTF-8 (E4 BA 9C).
const std::string kSjisKanji = "\x88\x9F";

TEST_F(IterTest, InputThatFitsIsOneStep) {
  ToUnicodeIter it("UTF-8", 16);
  ASSERT_TRUE(it.is_ok());
  it.set_input("a\xC3\xA9z");
  EXPECT_TRUE(it.has_input());
  it.next();
  EXPECT_FALSE(it.has_next());
  EXPECT_TRUE(it.ucnv_is_total_ok());
  EXPECT_EQ(it.get_chunk().str, u"a\u00E9z");
  // The accented letter starts at byte 1 and takes two bytes, so z is at 3. The last entry, 4, is
  // the end of the input.
  EXPECT_EQ(it.get_chunk().offsets, offs({0, 1, 3, 4}));
}

TEST_F(IterTest, TwiceTheBufferTakesTwoSteps) {
  FromUnicodeIter it("UTF-8", 4);
  it.set_input(u"abcdefgh");
  it.next();
  // A full buffer is the ordinary sign that more is to come. That is why ucnv_is_ok accepts it,
  // while ucnv_is_total_ok holds just when the input was used up.
  EXPECT_EQ(it.get_ucnv_code(), i18n::UcnvErrorHandler::kBufferOverflow);
  EXPECT_TRUE(it.has_next());
  EXPECT_TRUE(it.ucnv_is_ok());
  EXPECT_FALSE(it.ucnv_is_total_ok());
  EXPECT_EQ(it.get_chunk().str, "abcd");
  EXPECT_EQ(it.get_chunk().offsets, offs({0, 1, 2, 3, 4}));
  it.next();
  EXPECT_FALSE(it.has_next());
  EXPECT_EQ(it.get_chunk().str, "efgh");
  // Offsets of each step count from where that step began.
  EXPECT_EQ(it.get_chunk().offsets, offs({0, 1, 2, 3, 4}));
  EXPECT_TRUE(it.is_ok());
}

TEST_F(IterTest, FullCharIterCarriesTheLastCharacter) {
  FromUnicodeFullCharIter it("Shift_JIS", 3);
  it.set_input(u"a\u3042b");
  it.next();
  EXPECT_TRUE(it.has_next());
  EXPECT_EQ(it.get_chunk().str, "a");
  // All three bytes of "a" and the kana would fit, but the last character is held back for the
  // next chunk. The end offset is 2 because the step has already consumed both characters.
  EXPECT_EQ(it.get_chunk().offsets, offs({0, 2}));
  it.next();
  EXPECT_FALSE(it.has_next());
  EXPECT_EQ(it.get_chunk().str, "\x82\xA0" "b");
  // The two carried bytes were read before this step began, so they have offset -1. The b is at 0,
  // counted from this step, and the end is 1.
  EXPECT_EQ(it.get_chunk().offsets, offs({-1, -1, 0, 1}));
  EXPECT_TRUE(it.is_ok());
}

TEST_F(IterTest, SurrogatePairIsOneCharacterNeverSplit) {
  // U+1F600 is F0 9F 98 80 in UTF-8; with chunks of 6 it never fits behind "abc".
  FromUnicodeFullCharIter it("UTF-8", 6);
  const std::u16string input = u"abc\U0001F600d\U0001F600";
  it.set_input(input);
  std::vector<StrWithOffsets<char>> chunks;
  do {
    it.next();
    chunks.push_back(it.get_chunk());
  } while (it.has_next() && chunks.size() < 100);
  std::string all;
  for (const auto &c : chunks) {
    all += c.str;
    // No chunk ends inside the four bytes of the pair.
    CharIter walk(c);
    while (walk.has_next()) {
      walk.next();
      const std::string ch = walk.get_chunk();
      const unsigned lead = static_cast<unsigned char>(ch[0]);
      // The lead byte tells the length of a UTF-8 character. A continuation byte in that place
      // gives 0, which no piece can match, so a chunk that begins inside a character fails here.
      const size_t expected = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : 0;
      EXPECT_EQ(ch.size(), expected);
    }
  }
  EXPECT_EQ(all, "abc\xF0\x9F\x98\x80" "d\xF0\x9F\x98\x80");
  // Adding the pair would need 3 + 4 = 7 bytes, one more than the buffer holds.
  EXPECT_EQ(chunks[0].str, "abc");

  FromUnicodeIter plain("UTF-8", 16);
  plain.set_input(u"a\U0001F600");
  plain.next();
  // The four bytes of the pair share offset 1. The end is 3 because the pair takes two UTF-16
  // units.
  EXPECT_EQ(plain.get_chunk().offsets, offs({0, 1, 1, 1, 1, 3}));
}

TEST_F(IterTest, UnmappableCharacterPrintsMessageTwo) {
  FromUnicodeIter it("ISO-8859-1", 16);
  it.set_input(u"ab\u3042c");
  // Capturing starts before the step, since the message is printed during the conversion.
  testing::internal::CaptureStderr();
  it.next();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(it.is_error());
  EXPECT_FALSE(it.ucnv_is_ok());
  EXPECT_FALSE(it.has_next());
  // The text converted ahead of the failure is still delivered; the position 2 in the message is
  // the index of the character in the Unicode input.
  EXPECT_EQ(it.get_chunk().str, "ab");
  EXPECT_NE(err.find("Error converting unicode to output.\nThe problematic wide character has "
                     "the following hexadecimal representation: \\x3042.\nIt is 2 wide "
                     "characters away from the beginning of the Unicode sequence.\n"),
            std::string::npos)
      << err;
}

TEST_F(IterTest, IllegalByteReportedUnlessReportIsOff) {
  const std::string input = "ab\x82\x20zz";  // 82 20 is no Shift_JIS character
  ToUnicodeIter it("Shift_JIS", 16);
  it.set_input(input);
  testing::internal::CaptureStderr();
  it.next();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(it.is_error());
  EXPECT_NE(err.find("Error converting input to Unicode\n"), std::string::npos) << err;
  EXPECT_NE(err.find("hexadecimal representation: \\x82"), std::string::npos) << err;

  ToUnicodeIter quiet("Shift_JIS", 16);
  // Turning reports off silences the message but not the error flag.
  quiet.set_report(false);
  quiet.set_input(input);
  testing::internal::CaptureStderr();
  quiet.next();
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(quiet.is_error());
  EXPECT_EQ(err, "");
}

TEST_F(IterTest, UnknownCharsetSetsTheErrorFlag) {
  // The converter is opened by the constructor, so its message has to be captured around the
  // construction.
  testing::internal::CaptureStderr();
  ToUnicodeIter it("nosuch", 16);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(it.is_error());
  EXPECT_NE(err.find("Unable to open a UConverter for charset nosuch"), std::string::npos);
  // A failed iterator may still be driven through the usual protocol: it gives an empty chunk and
  // ends at once.
  it.set_input("abc");
  it.next();
  EXPECT_EQ(it.get_chunk().str, u"");
  EXPECT_FALSE(it.has_next());
}

TEST_F(IterTest, MultiByteCharacterOfAUnit) {
  ToUnicodeIter it("Shift_JIS", 16);
  it.set_input("a" + kSjisKanji + "b");
  it.next();
  std::string bytes;
  // Starts at a value that neither a found position nor the -1 for "not found" could leave behind.
  int32_t position = -7;
  it.get_mb_char(1, bytes, position);
  EXPECT_EQ(bytes, kSjisKanji);
  EXPECT_EQ(position, 1);
  it.get_mb_char(2, bytes, position);
  EXPECT_EQ(bytes, "b");
  EXPECT_EQ(position, 3);
  // The chunk has three units, 0 to 2, so index 3 lies past them and gives empty bytes and
  // position -1.
  it.get_mb_char(3, bytes, position);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(position, -1);
}

TEST_F(IterTest, BegEndRange) {
  i18n::BegEnd empty;
  EXPECT_EQ(empty.size(), 0);
  i18n::BegEnd range(2, 5);
  range.add(3);
  EXPECT_EQ(range.begin(), 5);
  EXPECT_EQ(range.end(), 8);
  EXPECT_EQ(range.size(), 3);
  // An end of -1 marks an open range, and shifting must leave it alone; adding 3 would turn it
  // into 2, ahead of the beginning.
  i18n::BegEnd open(2, -1);
  open.add(3);
  EXPECT_EQ(open.begin(), 5);
  EXPECT_EQ(open.end(), -1);
}

// --- Charset to charset ---

TEST_F(IterTest, StatefulTargetClosesOnlyAtTheEnd) {
  std::string input;
  for (int i = 0; i < 300; ++i) input += kSjisKanji;
  i18n::BodyCharsetIter it("shift_jis", "ISO-2022-JP", i18n::BodyCharsetIter::kSourceChunk,
                           i18n::BodyCharsetIter::kTargetChunk);
  ASSERT_TRUE(it.is_ok());
  it.set_input(input);
  const std::vector<std::string> chunks = run(it);
  EXPECT_TRUE(it.is_ok());
  ASSERT_GT(chunks.size(), 1u);
  // ISO-2022-JP is stateful: ESC $ B switches to two-byte characters and ESC ( B returns to ASCII.
  // A return at each chunk's end would break up the run, so it may appear just once, after the
  // last character.
  const std::string kClose = "\x1B(B";
  for (size_t i = 0; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].find(kClose), std::string::npos) << "chunk " << i;
  }
  const std::string all = joined(chunks);
  EXPECT_EQ(all.substr(0, 3), "\x1B$B");
  EXPECT_EQ(all.find(kClose), all.size() - 3);
  // The opening sequence takes 3 bytes, 300 kanji take 2 each, and the closing sequence takes 3.
  EXPECT_EQ(all.size(), 3 + 600 + 3u);
}

TEST_F(IterTest, HeaderLimitGivesWholeCharactersWithinTheLimit) {
  std::string input;
  for (int i = 0; i < 50; ++i) input += "a" + kSjisKanji + "\x82\xA0";  // 7 UTF-8 bytes
  i18n::HeaderCharsetIter it("shift_jis", "UTF-8", i18n::HeaderCharsetIter::kSourceChunk,
                             i18n::HeaderCharsetIter::kTargetChunk);
  it.set_limit(45);
  it.set_input(input);
  std::string all;
  size_t steps = 0;
  do {
    it.next();
    const std::string &chunk = it.get_chunk();
    EXPECT_LE(chunk.size(), 45u);
    // A chunk begins on a UTF-8 character boundary, and its walk gives whole characters.
    if (!chunk.empty()) {
      EXPECT_NE(static_cast<unsigned char>(chunk[0]) & 0xC0, 0x80u);
    }
    i18n::CharIter walk;
    it.get_char_iter(walk);
    std::string rebuilt;
    while (walk.has_next()) {
      walk.next();
      const std::string ch = walk.get_chunk();
      const unsigned lead = static_cast<unsigned char>(ch[0]);
      EXPECT_EQ(ch.size(), lead < 0x80 ? 1u : lead >= 0xE0 ? 3u : 2u);
      rebuilt += ch;
    }
    // The pieces put together must equal the chunk, so the walk neither drops nor repeats bytes.
    EXPECT_EQ(rebuilt, chunk);
    all += chunk;
    ++steps;
  } while (it.has_next() && steps < 1000);
  EXPECT_TRUE(it.is_ok());
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "a\xE4\xBA\x9C\xE3\x81\x82";
  EXPECT_EQ(all, expected);
}

TEST_F(IterTest, LimitsOutOfRangeChangeNothing) {
  std::string input(600, 'x');
  for (int32_t limit : {-1, 256, 1000}) {
    SCOPED_TRACE(limit);
    i18n::BodyCharsetIter it("UTF-8", "ISO-8859-1", i18n::BodyCharsetIter::kSourceChunk,
                             i18n::BodyCharsetIter::kTargetChunk);
    it.set_limit(limit);
    it.set_input(input);
    const std::vector<std::string> chunks = run(it);
    ASSERT_GE(chunks.size(), 1u);
    // The source side's chunks of 86 units bound the target's chunks here.
    EXPECT_EQ(chunks[0].size(), 86u);
    EXPECT_EQ(joined(chunks), input);
  }
  // With 1024 source units the source side no longer bounds the chunks, so the limit shows: 600 =
  // 255 + 255 + 90.
  i18n::BodyCharsetIter limited("UTF-8", "ISO-8859-1", 1024, 256);
  limited.set_limit(255);
  limited.set_input(input);
  EXPECT_EQ(run(limited), (std::vector<std::string>{std::string(255, 'x'),
                                                     std::string(255, 'x'),
                                                     std::string(90, 'x')}));
}

TEST_F(IterTest, ZeroLimitStopsInsteadOfLooping) {
  i18n::HeaderCharsetIter it("UTF-8", "UTF-8", 86, 256);
  // Zero is taken as a real limit here. No character can ever fit, so the iterator has to raise an
  // error; otherwise it would offer empty chunks forever.
  it.set_limit(0);
  it.set_input("abc");
  const std::vector<std::string> chunks = run(it);
  // Far below the cap in run(), which shows that the iterator stopped by itself.
  EXPECT_LT(chunks.size(), 10u);
  EXPECT_TRUE(it.is_error());
  EXPECT_FALSE(it.has_next());
}

TEST_F(IterTest, IllegalSourceBytePrintsMessageOne) {
  i18n::BodyCharsetIter it("shift_jis", "UTF-8", 86, 256);
  // The literal is divided because the letters d, e and f would otherwise be read as part of the
  // hexadecimal escape.
  it.set_input("abc\x82\x20" "def");
  testing::internal::CaptureStderr();
  run(it);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(it.is_error());
  EXPECT_NE(err.find("Error converting input to Unicode\nThe first several bytes starting at "
                     "the beginning of the problematic MB character have the following "
                     "hexadecimal representation: "),
            std::string::npos)
      << err;
  const size_t at = err.find("representation: ");
  ASSERT_NE(at, std::string::npos);
  // The 16 is the length of "representation: ", so this cuts out the byte list up to the full
  // stop.
  const std::string shown = err.substr(at + 16, err.find('.', at) - at - 16);
  EXPECT_NE(shown.find("\\x82"), std::string::npos) << shown;
  EXPECT_NE(err.find("bytes away from the beginning of the input string.\n"), std::string::npos);
}

TEST_F(IterTest, CharacterTheTargetLacksPrintsMessageThree) {
  i18n::BodyCharsetIter it("shift_jis", "ISO-8859-1", 86, 256);
  it.set_input("ab" + kSjisKanji + "c");
  testing::internal::CaptureStderr();
  run(it);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(it.is_error());
  // The character reaches Unicode as 4E9C and fails on the target side, yet the message gives its
  // source bytes and the source position 2. The offsets of both conversions are needed for that.
  EXPECT_NE(err.find("Error converting unicode to output.\nThe hexadecimal representation of "
                     "the problematic MB character is: \\x88\\x9f.\nIt is 2 bytes away from "
                     "the beginning of the input string\nIts unicode hexadecimal "
                     "representation is \\x4e9c.\n"),
            std::string::npos)
      << err;
}

TEST_F(IterTest, UnknownCharsetsSetTheErrorFlag) {
  testing::internal::CaptureStderr();
  i18n::BodyCharsetIter bad_source("nosuch", "UTF-8", 86, 256);
  i18n::HeaderCharsetIter bad_target("UTF-8", "nosuch", 86, 256);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(bad_source.is_error());
  EXPECT_TRUE(bad_target.is_error());
  bad_target.set_input("abc");
  bad_target.next();
  EXPECT_EQ(bad_target.get_chunk(), "");
  EXPECT_FALSE(bad_target.has_next());
}

TEST_F(IterTest, MultiByteCharacterThroughBothSides) {
  i18n::BodyCharsetIter it("shift_jis", "UTF-8", 86, 256);
  it.set_input("ab" + kSjisKanji + "c");
  it.next();
  ASSERT_EQ(it.get_chunk(), "ab\xE4\xBA\x9C" "c");
  std::string bytes;
  int32_t position = -7;
  // Output index 3 leads back through the Unicode unit to the whole source character at byte 2,
  // not to a part of it.
  it.get_mb_char(3, bytes, position);  // the middle byte of the kanji's UTF-8 form
  EXPECT_EQ(bytes, kSjisKanji);
  EXPECT_EQ(position, 2);
}

TEST_F(IterTest, PassThroughChunks) {
  TrivialIter it(256);
  it.set_input(std::string(600, 'p'));
  std::vector<size_t> sizes;
  for (const std::string &c : run(it)) sizes.push_back(c.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 88}));
  EXPECT_FALSE(it.has_next());

  TrivialIter empty(256);
  empty.set_input("");
  EXPECT_FALSE(empty.has_next());
  // Stepping past the end is allowed and leaves an empty chunk, which lets callers use a do-while
  // loop.
  empty.next();
  EXPECT_EQ(empty.get_chunk(), "");
  EXPECT_FALSE(empty.has_next());
}

TEST_F(IterTest, PassThroughLimits) {
  struct Case {
    int32_t limit;
    size_t first;
  };
  // Limits of 0, -1 and 200 are ignored, so the whole 100 bytes come at once; 30 takes effect.
  // Zero thus differs from the charset iterators, where it is an error.
  static const Case kCases[] = {{0, 100}, {-1, 100}, {100, 100}, {200, 100}, {30, 30}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.limit);
    TrivialIter it(256);
    it.set_input(std::string(100, 'p'));  // largest limit 100
    it.set_limit(c.limit);
    it.next();
    EXPECT_EQ(it.get_chunk().size(), c.first);
    CharIter walk;
    it.get_char_iter(walk);
    // Pass-through text has no character boundaries to offer, so its walk is empty although the
    // chunk is not.
    EXPECT_FALSE(walk.has_next());
  }
}

TEST_F(IterTest, CharacterWalkGroupsEqualOffsets) {
  StrWithOffsets<char> chunk;
  chunk.str = "ABCDE";
  // Five bytes have six offsets. Neighbours with equal offsets form one character: AB carried over
  // at -1, C at 0, DE at 2; the final 4 just marks the end.
  chunk.offsets = {-1, -1, 0, 2, 2, 4};
  CharIter walk(chunk);
  std::vector<std::string> chars;
  while (walk.has_next()) {
    walk.next();
    chars.push_back(walk.get_chunk());
  }
  EXPECT_EQ(chars, (std::vector<std::string>{"AB", "C", "DE"}));
}

}  // namespace
