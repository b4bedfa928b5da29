// The MIME encoders: quoted-printable and base64, for bodies and for encoded words.
#include "i18n/i18n_mime_encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using i18n::StringBuffer;
using i18n::TrivialIter;
using i18n_mime::B64BodyEncoder;
using i18n_mime::B64HeaderEncoder;
using i18n_mime::GenericEncoder;
using i18n_mime::QPBodyEncoder;
using i18n_mime::QPHeaderEncoder;

// Turns chunks of text into quoted-printable or base64. An iterator supplies the chunks, encode
// appends to a StringBuffer, and complete must follow the last chunk to write what was held back,
// such as padding or the end of a word. Encoders carry their line position and leftover bytes from
// chunk to chunk, so each text needs a fresh encoder. Bodies are broken into lines of up to 76
// characters, while headers become encoded words of up to 75, and there the iterator must be
// limited to the size that the encoder asks for.
class MimeEncodingTest : public qltest::HostTest {};

// Feeds `text` through a pass-through iterator of chunks of `chunk` bytes into a buffer of
// blocks of `block` bytes.
std::string encode_body(GenericEncoder &encoder, const std::string &text, int32_t chunk = 256,
                        int32_t block = 256) {
  // The output buffer's block size is a parameter so that cases can force lines across block
  // boundaries.
  StringBuffer out(block);
  TrivialIter it(chunk);
  it.set_input(text);
  // One step is taken even for empty text, so encode also meets an empty chunk.
  do {
    it.next();
    encoder.encode(it, out);
  } while (it.has_next());
  // Without this call a final blank, a base64 remainder of one or two bytes or the end of a header
  // word would be missing.
  encoder.complete(out);
  std::string result;
  out.copy_out(result);
  return result;
}

// Feeds UTF-8 `text` through a header iterator limited as the encoder asks.
std::string encode_header(GenericEncoder &encoder, const std::string &text,
                          const char *charset = "UTF-8") {
  StringBuffer out(256);
  i18n::HeaderCharsetIter it("UTF-8", charset, i18n::HeaderCharsetIter::kSourceChunk,
                             i18n::HeaderCharsetIter::kTargetChunk);
  // The limit goes in before the first step, so that no chunk is larger than what the encoder
  // accepts for one word. The iterator cuts on character boundaries, which keeps characters whole.
  it.set_limit(encoder.get_limit_byte_size());
  it.set_input(text);
  do {
    it.next();
    encoder.encode(it, out);
  } while (it.has_next());
  encoder.complete(out);
  std::string result;
  out.copy_out(result);
  return result;
}

std::vector<std::string> split(const std::string &text, const std::string &separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // The last part runs to the end of the text. Text without the separator gives one part, and a
    // separator at the very end gives an empty last part.
    parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
    if (at == std::string::npos) return parts;
    start = at + separator.size();
  }
}

TEST_F(MimeEncodingTest, EncodingNames) {
  EXPECT_STREQ(get_encoding_str(I18N_MIME_NONE), "None");
  EXPECT_STREQ(get_encoding_str(I18N_MIME_QUOTED_PRINTABLE), "Quoted Printable");
  EXPECT_STREQ(get_encoding_str(I18N_MIME_BASE64), "Base64");
  for (int kind : {3, -1, 7}) {
    EXPECT_STREQ(get_encoding_str(kind), "\"Error: No such encoding\"") << kind;
  }
}

TEST_F(MimeEncodingTest, EscapeTables) {
  const i18n_mime::QPBodyEncodingTable body;
  const i18n_mime::QPHeaderEncodingTable header;
  std::string body_set, header_set;
  for (int b = 0; b < 256; ++b) {
    if (!body.should_encode(static_cast<unsigned char>(b)) && b >= 32 && b < 127) continue;
    body_set += char(b);
  }
  const std::string printable_escapes = "#$=@[\\]^`{|}~";
  for (int b = 32; b < 127; ++b) {
    const bool in_body = printable_escapes.find(char(b)) != std::string::npos;
    EXPECT_EQ(body.should_encode(static_cast<unsigned char>(b)), in_body) << b;
    // Headers escape three more characters than bodies: in the Q encoding an underscore stands for
    // a blank and a question mark delimits the parts of the word.
    const bool in_header = in_body || std::string(" _?").find(char(b)) != std::string::npos;
    EXPECT_EQ(header.should_encode(static_cast<unsigned char>(b)), in_header) << b;
  }
  for (int b : {0, 9, 10, 13, 31, 127, 128, 233, 255}) {
    EXPECT_TRUE(body.should_encode(static_cast<unsigned char>(b))) << b;
    EXPECT_TRUE(header.should_encode(static_cast<unsigned char>(b))) << b;
  }
  EXPECT_EQ(body.get_number_qp_encoded_bytes(""), 0);
  EXPECT_EQ(body.get_number_qp_encoded_bytes("a=b~\r\n"), 4);
  // Each escape turns one byte into three, adding two: 6 bytes with 4 escapes (=, ~, CR, LF) give
  // 6 + 2 * 4 = 14.
  EXPECT_EQ(body.get_byte_size_qp_encoded_str("a=b~\r\n"), 6 + 8);
  EXPECT_EQ(header.get_byte_size_qp_encoded_str("a b"), 5);
}

TEST_F(MimeEncodingTest, QuotedPrintableBody) {
  struct Case {
    const char *name;
    std::string text;
    std::string encoded;
  };
  // A line holds 75 characters and the "=" of a soft break. So 76 plain bytes are broken after 75,
  // and after 74 an escape of three moves whole to the next line. A blank or tab is escaped just
  // at the end of the text, where it could be lost in transport.
  const Case kCases[] = {
      {"plain", "Hello!", "Hello!"},
      {"tilde", "a~b", "a=7Eb"},
      {"final blank", "a ", "a=20"},
      {"final tab", "a\t", "a=09"},
      {"inner blank", "a b", "a b"},
      {"line end", "ab\r\n", "ab=0D=0A"},
      {"eight bit", "caf\xC3\xA9", "caf=C3=A9"},
      {"empty", "", ""},
      {"75 bytes", std::string(75, 'x'), std::string(75, 'x')},
      {"76 bytes", std::string(76, 'x'), std::string(75, 'x') + "=\r\nx"},
      {"blank after a break", std::string(75, 'x') + " ", std::string(75, 'x') + "=\r\n=20"},
      {"escape kept whole", std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    QPBodyEncoder encoder;
    EXPECT_EQ(encoder.get_encoding_type(), I18N_MIME_QUOTED_PRINTABLE);
    EXPECT_EQ(encoder.get_limit_byte_size(), -1);
    EXPECT_EQ(encode_body(encoder, c.text), c.encoded);
  }
}

TEST_F(MimeEncodingTest, QuotedPrintableBodyLinesAcrossChunks) {
  const std::string text(1000, 'q');
  QPBodyEncoder one, many;
  const std::string whole = encode_body(one, text, 256);
  // Chunks of 7 never match a line's length, so the position in the line must survive from one
  // encode call to the next.
  EXPECT_EQ(encode_body(many, text, 7), whole);
  const std::vector<std::string> lines = split(whole, "\r\n");
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 76u);  // 75 and "="
  // Later lines are shorter because the two bytes of the line break count towards the 76: 2 + 73 +
  // 1. For 1000 bytes that makes 75, then twelve times 73, then 49; the loop leaves out that short
  // last line.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 74u) << i;  // 73 and "=", after the separator
  }
}

std::string unbase64(const std::string &encoded) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (char c : encoded) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;  // line breaks and padding
    // Collects six bits per character and gives out a byte once eight are held; the conversion to
    // char drops older bits. For "YQ==" the values 24 and 16 make 12 bits, the top eight are 0x61
    // or "a", and the four left over are discarded.
    bits = bits << 6 | uint32_t(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += char(bits >> held);
    }
  }
  return bytes;
}

std::string unquote(const std::string &encoded) {
  std::string bytes;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '=') {
      bytes += encoded[i];
    } else if (encoded.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;  // a soft break
    } else {
      // Skips the two digits here, and the loop's own step passes the "=".
      bytes += char(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return bytes;
}

// The bodies come out the same whatever the chunks and the buffer's blocks (down to one byte,
// where a line never fits a block), decode back to the text, and keep every line within 76.
TEST_F(MimeEncodingTest, BodiesAreTheSameAcrossChunksAndBlocks) {
  std::string text;
  // Spreads widely over the byte values, so line ends, "=" and bytes above 127 fall at many
  // different places in lines and chunks.
  for (int i = 0; i < 3001; ++i) text += char((i * 131 + i / 7) & 0xFF);
  text += "end  ";
  const struct {
    // The sizes run from one byte at a time in one-byte blocks to the whole text in one block, so
    // breaks between chunks and blocks fall at differing points.
    int32_t chunk, block;
  } kCases[] = {{1, 1}, {2, 3}, {3, 77}, {5, 256}, {256, 80}, {256, 4096}, {4096, 1 << 16}};
  QPBodyEncoder qp_first;
  B64BodyEncoder b64_first;
  const std::string qp = encode_body(qp_first, text, 256, 256);
  const std::string b64 = encode_body(b64_first, text, 256, 256);
  EXPECT_EQ(unquote(qp), text);
  EXPECT_EQ(unbase64(b64), text);
  for (const std::string *body : {&qp, &b64}) {
    for (const std::string &line : split(*body, "\r\n")) EXPECT_LE(line.size(), 76u);
  }
  EXPECT_EQ(qp.substr(qp.size() - 7), "end =20");  // only the last blank is escaped
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(c.block));
    // New encoders for each case, as line position and leftovers would otherwise run on from the
    // previous text.
    QPBodyEncoder qp_again;
    B64BodyEncoder b64_again;
    EXPECT_EQ(encode_body(qp_again, text, c.chunk, c.block), qp);
    EXPECT_EQ(encode_body(b64_again, text, c.chunk, c.block), b64);
  }
}

TEST_F(MimeEncodingTest, QuotedPrintableHeader) {
  struct Case {
    const char *name;
    std::string text;
    std::string encoded;
  };
  const Case kCases[] = {
      {"blank", "a b", "=?UTF-8?Q?a=20b?="},
      {"underscore and question mark", "a_b?", "=?UTF-8?Q?a=5Fb=3F?="},
      {"empty", "", "=?UTF-8?Q?" "?="},
      {"character", "\xE3\x81\x82", "=?UTF-8?Q?=E3=81=82?="},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    QPHeaderEncoder encoder("UTF-8");
    EXPECT_TRUE(encoder.is_ok());
    EXPECT_EQ(encode_header(encoder, c.text), c.encoded);
  }
}

// The first "UTF-8" word has 63 bytes of room (it has no separator before it): after 55 plain
// bytes 8 remain, too few for a character of three escaped bytes (9), which starts the next
// word whole.
TEST_F(MimeEncodingTest, QuotedPrintableHeaderNeverSplitsACharacter) {
  QPHeaderEncoder encoder("UTF-8");
  const std::string text = std::string(55, 'a') + "\xE3\x81\x82" + "b";
  EXPECT_EQ(encode_header(encoder, text),
            "=?UTF-8?Q?" + std::string(55, 'a') + "?=\r\n\t=?UTF-8?Q?=E3=81=82b?=");

  QPHeaderEncoder fits("UTF-8");
  // 54 plain bytes and 9 escaped ones fill the 63 exactly, so the character stays in the first
  // word.
  const std::string exact = std::string(54, 'a') + "\xE3\x81\x82";
  EXPECT_EQ(encode_header(fits, exact), "=?UTF-8?Q?" + std::string(54, 'a') + "=E3=81=82?=");
}

TEST_F(MimeEncodingTest, QuotedPrintableHeaderWordsStayWithinTheLimit) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += i % 3 == 0 ? "\xE3\x81\x82" : "x ";
  QPHeaderEncoder encoder("UTF-8");
  const std::string encoded = encode_header(encoder, text);
  EXPECT_TRUE(encoder.is_ok());
  const std::vector<std::string> words = split(encoded, "\r\n\t");
  ASSERT_GT(words.size(), 3u);
  for (size_t i = 0; i < words.size(); ++i) {
    // The three bytes of separator before each later word count towards its 75, which leaves those
    // words 60 bytes of content.
    EXPECT_LE(words[i].size() + (i > 0 ? 3 : 0), 75u) << i;
    EXPECT_EQ(words[i].substr(0, 10), "=?UTF-8?Q?");
    EXPECT_EQ(words[i].substr(words[i].size() - 2), "?=");
  }
}

TEST_F(MimeEncodingTest, Base64Body) {
  struct Case {
    const char *name;
    std::string text;
    std::string encoded;
  };
  // Three bytes make four characters, and a remainder of two or one is padded with one or two "=".
  // The last text needs an explicit length, since the zero byte would end it early; its first
  // three bytes give the values 63, 62, 60 and 0, that is "/+8A".
  const Case kCases[] = {
      {"three", "abc", "YWJj"},
      {"two", "ab", "YWI="},
      {"one", "a", "YQ=="},
      {"empty", "", ""},
      {"every bit", std::string("\xFF\xEF\x00\x10", 4), "/+8AEA=="},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    B64BodyEncoder encoder;
    EXPECT_EQ(encoder.get_encoding_type(), I18N_MIME_BASE64);
    EXPECT_EQ(encode_body(encoder, c.text), c.encoded);
  }
}

TEST_F(MimeEncodingTest, Base64BodyLines) {
  B64BodyEncoder first;
  // 57 bytes are 19 groups of three, and 19 * 4 = 76 fills a line exactly with no break after it.
  // One byte more starts a second line.
  const std::string line57 = encode_body(first, std::string(57, 'm'));
  EXPECT_EQ(line57.size(), 76u);
  EXPECT_EQ(line57.find("\r\n"), std::string::npos);

  B64BodyEncoder second;
  const std::vector<std::string> lines = split(encode_body(second, std::string(58, 'm')), "\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], line57);
  EXPECT_EQ(lines[1], "bQ==");

  B64BodyEncoder long_text;
  const std::vector<std::string> many = split(encode_body(long_text, std::string(1000, 'm')),
                                              "\r\n");
  // The line break again counts: 76 - 2 = 74, rounded down to whole groups of four, is 72, so a
  // later line carries 54 bytes.
  for (size_t i = 1; i + 1 < many.size(); ++i) EXPECT_EQ(many[i].size(), 72u) << i;
}

TEST_F(MimeEncodingTest, Base64BodyChunksMakeNoDifference) {
  std::string text;
  for (int i = 0; i < 512; ++i) text += char(i * 7);
  B64BodyEncoder whole, halves, odd;
  const std::string one = encode_body(whole, text, 512);
  // 256 is 3 * 85 + 1, so one byte must wait in the encoder for the next chunk. Padding it at once
  // would put "=" in the middle of the text.
  EXPECT_EQ(encode_body(halves, text, 256), one);  // two chunks of 256 bytes
  EXPECT_EQ(encode_body(odd, text, 5), one);
  EXPECT_EQ(one.find('='), one.size() - 1);  // 512 = 3 * 170 + 2: padding at the end only
}

TEST_F(MimeEncodingTest, Base64HeaderLimits) {
  // The frame =?UTF-8?B? and ?= takes 12 of the 75 and the separator 3, leaving 60 characters, or
  // 45 bytes. For ISO-2022-JP the frame takes 18, which leaves 54; 13 whole groups fit, so 39
  // bytes.
  EXPECT_EQ(B64HeaderEncoder("UTF-8").get_limit_byte_size(), 45);
  EXPECT_EQ(B64HeaderEncoder("ISO-2022-JP").get_limit_byte_size(), 39);
}

TEST_F(MimeEncodingTest, Base64HeaderWordsEndOnCharacters) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xE3\x81\x82" "a";  // 160 bytes
  B64HeaderEncoder encoder("UTF-8");
  const std::string encoded = encode_header(encoder, text);
  EXPECT_TRUE(encoder.is_ok());
  const std::vector<std::string> words = split(encoded, "\r\n\t");
  ASSERT_GE(words.size(), 4u);
  for (const std::string &w : words) {
    ASSERT_EQ(w.substr(0, 10), "=?UTF-8?B?");
    ASSERT_EQ(w.substr(w.size() - 2), "?=");
    // Removes the 10 characters in front and the 2 at the end.
    const std::string b64 = w.substr(10, w.size() - 12);
    EXPECT_LE(b64.size(), 60u);
    EXPECT_EQ(b64.size() % 4, 0u);  // each word padded on its own
  }
  // Eleven pairs (44 bytes): the twelfth character would pass the 45 bytes.
  EXPECT_EQ(words[0], "=?UTF-8?B?44GCYeOBgmHjgYJh44GCYeOBgmHjgYJh44GCYeOBgmHjgYJh44GCYeOBgmE=?=");
}

TEST_F(MimeEncodingTest, Base64HeaderOfEmptyTextIsOneEmptyWord) {
  B64HeaderEncoder encoder("UTF-8");
  EXPECT_EQ(encode_header(encoder, ""), "=?UTF-8?B?" "?=");
}

TEST_F(MimeEncodingTest, OversizeUnitsAreRefused) {
  // A word of this charset name has room for 3 bytes: one escape, but no 3-byte character.
  const std::string name(62, 'n');
  QPHeaderEncoder qp(name.c_str());
  EXPECT_TRUE(qp.is_ok());
  StringBuffer out(256);
  i18n::HeaderCharsetIter it("UTF-8", "UTF-8", 86, 256);
  it.set_input("\xE3\x81\x82");
  it.next();
  qp.encode(it, out);
  // The kana needs 9 bytes once escaped and cannot be split, so a new word would not help; the
  // encoder reports an error instead of writing a broken character.
  EXPECT_TRUE(qp.is_error());

  // The frame alone would take 70 + 7 = 77 characters, more than a word may have, so the
  // constructors already refuse the name.
  const std::string too_long(70, 'n');
  EXPECT_TRUE(QPHeaderEncoder(too_long.c_str()).is_error());
  EXPECT_TRUE(B64HeaderEncoder(too_long.c_str()).is_error());

  // A header chunk beyond the encoder's limit would overrun the word.
  B64HeaderEncoder b64("UTF-8");
  TrivialIter big(256);
  // The pass-through iterator was given no limit, so its chunk is one byte over the 45 that this
  // encoder allows.
  big.set_input(std::string(46, 'x'));
  big.next();
  b64.encode(big, out);
  EXPECT_TRUE(b64.is_error());
}

}  // namespace
