// Converter encoders, the choosers, the target charset aliases and the MIME entry points.
#include "i18n/i18n_mime.h"

#include <string>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "host_fixture.h"
#include "i18n/i18n_mime_alias.h"
#include "i18n/i18n_mime_converter.h"

namespace {

using i18n_mime::B64BodyEncoder;
using i18n_mime::BodyConverterEncoder;
using i18n_mime::BodyConverterEncoderChooser;
using i18n_mime::HeaderConverterEncoder;
using i18n_mime::HeaderConverterEncoderChooser;
using i18n_mime::QPBodyEncoder;
using i18n_mime::QPHeaderEncoder;

class MimeTest : public qltest::HostTest {};

// An owned result of the library.
struct Text {
  char *p;
  // Takes ownership of text, which the destructor then frees. Build each Text in place and don't
  // copy one, since two destructors would then free the same pointer.
  explicit Text(char *text) : p(text) {}
  ~Text() { i18n_mime_free(p); }
  // The "<null>" text keeps a failed call from building a std::string out of a null pointer, which
  // is undefined, and makes the failure readable in a mismatch message.
  std::string str() const { return p != nullptr ? p : "<null>"; }
};

// "あいう" (three kana) in Shift_JIS.
const char kSjisKana[] = "\x82\xA0\x82\xA2\x82\xA4";

// Equal names let a body encoder skip conversion, while a header encoder converts even then. The
// byte FF tells the two apart: it can't occur in UTF-8, so a conversion fails on it, and a
// pass-through simply escapes it as "=FF".
TEST_F(MimeTest, EqualBodyNamesPassThroughHeadersConvert) {
  BodyConverterEncoder<QPBodyEncoder> body("UTF-8", "UTF-8");
  // The bytes are not UTF-8, so only a pass-through leaves them alone.
  Text passed(body.encode_string("a\xFF"));
  EXPECT_EQ(passed.str(), "a=FF");

  HeaderConverterEncoder<QPHeaderEncoder> header("UTF-8", "UTF-8");
  // Keeps whatever the failing conversion prints out of the test log. The text itself isn't
  // checked here.
  testing::internal::CaptureStderr();
  Text converted(header.encode_string("a\xFF"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(converted.p, nullptr);
  EXPECT_TRUE(header.is_error());

  // Names that differ only in case are not equal: the text is converted.
  BodyConverterEncoder<QPBodyEncoder> lower("utf-8", "UTF-8");
  testing::internal::CaptureStderr();
  Text refused(lower.encode_string("a\xFF"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused.p, nullptr);
}

TEST_F(MimeTest, ConvertsThenEncodes) {
  BodyConverterEncoder<B64BodyEncoder> body("shift_jis", "UTF-8");
  Text out(body.encode_string(kSjisKana));
  // The three kana take nine UTF-8 bytes (E3 81 82, E3 81 84, E3 81 86), which make twelve base64
  // characters without padding. Encoding the six Shift_JIS bytes directly would give only eight.
  EXPECT_EQ(out.str(), "44GC44GE44GG");  // base64 of the kana in UTF-8
}

// A bad name is reported through is_error() on the constructed object, so callers have to ask for
// it. An object in that state still accepts calls: encode_string() and get_encoder() then answer
// with null.
TEST_F(MimeTest, NullOrUnknownNamesSetTheErrorFlag) {
  BodyConverterEncoder<QPBodyEncoder> no_target("UTF-8", nullptr);
  EXPECT_TRUE(no_target.is_error());
  EXPECT_EQ(no_target.encode_string("abc"), nullptr);
  HeaderConverterEncoder<QPHeaderEncoder> no_source(nullptr, "UTF-8");
  EXPECT_TRUE(no_source.is_error());
  BodyConverterEncoderChooser chooser("UTF-8", nullptr, 0.8);
  EXPECT_TRUE(chooser.is_error());
  // Giving input to a chooser that is in error must not make it pick an encoder.
  chooser.set_input("abc");
  EXPECT_EQ(chooser.get_encoder(), nullptr);

  testing::internal::CaptureStderr();
  HeaderConverterEncoder<QPHeaderEncoder> unknown("UTF-8", "nosuch");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(unknown.is_error());
}

// The threshold is inclusive: 8 escaped bytes of 10 give 0.8, which reaches it and selects base64,
// while 7 of 10 give 0.7 and stay with quoted-printable. An empty text has no share to compute and
// gets base64. The tildes count as escaped although they are printable ASCII.
TEST_F(MimeTest, ChooserRatio) {
  struct Case {
    const char *name;
    std::string text;
    i18n_mime_encoding_t kind;
  };
  const Case kCases[] = {
      {"8 of 10 escaped", "ab~~~~~~~~", I18N_MIME_BASE64},
      {"7 of 10 escaped", "abc~~~~~~~", I18N_MIME_QUOTED_PRINTABLE},
      {"empty", "", I18N_MIME_BASE64},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    BodyConverterEncoderChooser chooser("UTF-8", "UTF-8", 0.8);
    // No encoder exists until set_input() has seen a text, because the choice depends on its
    // bytes.
    EXPECT_EQ(chooser.get_encoder(), nullptr);
    chooser.set_input(c.text);
    // Must be the aborting form, since the next line dereferences the encoder.
    ASSERT_NE(chooser.get_encoder(), nullptr);
    EXPECT_EQ(chooser.get_encoder()->get_encoding_type(), c.kind);
  }
  HeaderConverterEncoderChooser header("UTF-8", "UTF-8", 0.8);
  Text empty(header.encode_string(""));
  EXPECT_EQ(empty.str(), "=?UTF-8?B?" "?=");
}

// The share is taken from the source bytes: every byte of Shift_JIS kana is escaped, although
// their ISO-2022-JP form is plain ASCII.
TEST_F(MimeTest, ChooserCountsSourceBytes) {
  BodyConverterEncoderChooser chooser("shift_jis", "ISO-2022-JP", 0.8);
  chooser.set_input(kSjisKana);
  ASSERT_NE(chooser.get_encoder(), nullptr);
  // All 6 of the 6 source bytes lie above 7F, so the share is 1.0 against a threshold of 0.8.
  EXPECT_EQ(chooser.get_encoder()->get_encoding_type(), I18N_MIME_BASE64);
}

TEST_F(MimeTest, Aliases) {
  // Differences in case, a short alias and the converter's full ICU name must all lead to the same
  // entry. Body and header targets differ for one source, so the two lookups can't be exchanged.
  for (const char *name : {"Shift_JIS", "shift_jis", "SHIFT_JIS", "sjis", "ibm-943_P15A-2003"}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(i18n_mime_get_body_to_charset_name(name), "ISO-2022-JP");
    EXPECT_STREQ(i18n_mime_get_header_to_charset_name(name), "UTF-8");
    EXPECT_STREQ(BodyCharsetFinder(name).get_target(), "ISO-2022-JP");
    EXPECT_STREQ(HeaderCharsetFinder(name).get_target(), "UTF-8");
  }
  // ISO-2022-JP is a target above but has no alias of its own. A name without an alias, the empty
  // one included, gives null and not the name itself.
  for (const char *name : {"UTF-8", "ISO-8859-1", "ISO-2022-JP", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(i18n_mime_get_body_to_charset_name(name), nullptr);
    EXPECT_EQ(i18n_mime_get_header_to_charset_name(name), nullptr);
  }
  // The finders' sources: the name given, or this host's default (UTF-8, without alias).
  EXPECT_STREQ(BodyCharsetFinder(nullptr).get_source(), ucnv_getDefaultName());
  EXPECT_EQ(BodyCharsetFinder(nullptr).get_target(), nullptr);
}

TEST_F(MimeTest, NormalisedNames) {
  struct Case {
    const char *name;
    const char *normalised;
  };
  // Hyphens are dropped and ASCII capitals lowered, while underscores and digits stay. Bytes above
  // 7F are left alone: C3 89 is a capital letter in UTF-8 and keeps its case. A name of hyphens
  // alone becomes an empty text, not null.
  static const Case kCases[] = {
      {"ISO-2022-JP", "iso2022jp"}, {"Shift_JIS", "shift_jis"}, {"Windows-31J", "windows31j"},
      {"--", ""},                   {"", ""},                   {"a\xC3\x89-Z9", "a\xC3\x89z9"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Text out(i18n_mime_transform_charset_name(c.name));
    EXPECT_EQ(out.str(), c.normalised);
  }
}

TEST_F(MimeTest, EncodeWithoutAliasGivesTheCopy) {
  // Starts at a value the call must not leave behind, so the check for I18N_MIME_NONE proves that
  // the call wrote it.
  i18n_mime_encoding_t kind = I18N_MIME_BASE64;
  char *charset = nullptr;
  Text out(i18n_mime_encode("abc", "UTF-8", nullptr, 0.8, &kind, &charset));
  // The charset name is a second owned result. Even the empty name is an allocated text that the
  // caller has to free.
  Text charset_text(charset);
  EXPECT_EQ(out.str(), "abc");
  EXPECT_EQ(kind, I18N_MIME_NONE);
  EXPECT_EQ(charset_text.str(), "");
}

TEST_F(MimeTest, EncodeOfShiftJisBody) {
  i18n_mime_encoding_t kind = I18N_MIME_NONE;
  char *charset = nullptr;
  // With a null target the body alias of the source decides, here ISO-2022-JP.
  Text out(i18n_mime_encode(kSjisKana, "shift_jis", nullptr, 0.8, &kind, &charset));
  Text charset_text(charset);
  EXPECT_EQ(kind, I18N_MIME_BASE64);
  EXPECT_EQ(charset_text.str(), "ISO-2022-JP");
  // The twelve bytes 1B 24 42, 24 22 24 24 24 26, 1B 28 42 become sixteen base64 characters. The
  // closing escape returns the text to ASCII.
  EXPECT_EQ(out.str(), "GyRCJCIkJCQmGyhC");  // ESC $ B, the kana, ESC ( B

  kind = I18N_MIME_NONE;
  // The charset result is optional and may be null. None of the ten bytes needs escaping, so the
  // output equals the input, and only the kind shows that the quoted-printable encoder was chosen.
  Text plain(i18n_mime_encode("plain text", "shift_jis", nullptr, 0.8, &kind, nullptr));
  EXPECT_EQ(kind, I18N_MIME_QUOTED_PRINTABLE);
  EXPECT_EQ(plain.str(), "plain text");
}

// When conversion fails, the caller still gets a usable text: the source bytes unchanged. The kind
// NONE and the empty charset are what tell it that nothing was encoded, so they must be written on
// this path too.
TEST_F(MimeTest, ConversionFailureGivesTheCopyUnlabelled) {
  i18n_mime_encoding_t kind = I18N_MIME_BASE64;
  char *charset = nullptr;
  const std::string text = std::string("ok ") + "\x82\x20";  // 82 20 is no character
  testing::internal::CaptureStderr();
  Text out(i18n_mime_encode(text.c_str(), "shift_jis", nullptr, 0.8, &kind, &charset));
  const std::string err = testing::internal::GetCapturedStderr();
  Text charset_text(charset);
  EXPECT_EQ(out.str(), text);
  EXPECT_EQ(kind, I18N_MIME_NONE);
  EXPECT_EQ(charset_text.str(), "");
  // This message places the failure in the step from the source charset to Unicode, before the
  // target is involved.
  EXPECT_NE(err.find("Error converting input to Unicode"), std::string::npos);
}

TEST_F(MimeTest, FixedEntryPoints) {
  struct Case {
    const char *name;
    char *(*fn)(const char *, const char *, const char *);
    const char *text;
    const char *source;
    const char *target;
    std::string expected;
  };
  // In a body only the trailing space becomes "=20", while a header word escapes the inner space
  // as well, since an encoded word can't contain one. The two null cases return the text
  // unencoded: "a b " keeps its bare trailing space, and "a b" gets no "=?" wrapper.
  const Case kCases[] = {
      {"qp body", i18n_mime_encode_qp, "a=b ", "UTF-8", "UTF-8", "a=3Db=20"},
      {"b64 body", i18n_mime_encode_b64, "abc", "UTF-8", "UTF-8", "YWJj"},
      {"qp header", i18n_mime_encode_header_qp, "a b", "UTF-8", "UTF-8", "=?UTF-8?Q?a=20b?="},
      {"b64 header", i18n_mime_encode_header_b64, "abc", "UTF-8", "UTF-8", "=?UTF-8?B?YWJj?="},
      {"converted header", i18n_mime_encode_header_b64, kSjisKana, "shift_jis", "UTF-8",
       "=?UTF-8?B?44GC44GE44GG?="},
      {"null source", i18n_mime_encode_qp, "a b ", nullptr, "UTF-8", "a b "},
      {"null target", i18n_mime_encode_header_b64, "a b", "UTF-8", nullptr, "a b"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Text out(c.fn(c.text, c.source, c.target));
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST_F(MimeTest, UnknownTargetPrintsMessageZeroAndGivesTheInput) {
  testing::internal::CaptureStderr();
  Text out(i18n_mime_encode_qp("a b ", "UTF-8", "nosuch"));
  const std::string err = testing::internal::GetCapturedStderr();
  // The bare trailing space shows that the text was not encoded; quoted-printable would have given
  // "a b=20".
  EXPECT_EQ(out.str(), "a b ");
  EXPECT_NE(err.find("Unable to open a UConverter for charset nosuch"), std::string::npos) << err;
}

TEST_F(MimeTest, HeaderEntryPoints) {
  Text empty(i18n_mime_encode_header("", "UTF-8", "UTF-8", 0.8));
  EXPECT_EQ(empty.str(), "=?UTF-8?B?" "?=");
  Text qp(i18n_mime_encode_header("a b", "UTF-8", "UTF-8", 0.8));
  // One byte of three is escaped, a share of about 0.33, so the header stays with
  // quoted-printable.
  EXPECT_EQ(qp.str(), "=?UTF-8?Q?a=20b?=");
  // The notifier's call: no alias for UTF-8, so the subject comes back as it is.
  Text unchanged(i18n_mime_encode_header("Subject text", nullptr, nullptr, 0.8));
  EXPECT_EQ(unchanged.str(), "Subject text");
  Text sjis(i18n_mime_encode_header(kSjisKana, "Shift_JIS", nullptr, 0.8));
  // The header alias of Shift_JIS is UTF-8, not the ISO-2022-JP used for bodies, and a share of 6
  // out of 6 selects base64.
  EXPECT_EQ(sjis.str(), "=?UTF-8?B?44GC44GE44GG?=");
  // Freeing null must be harmless; Text relies on it whenever a call has returned null.
  i18n_mime_free(nullptr);
}

// This host's default is UTF-8 (ICU on Linux fixes it), which has no alias: the easy forms give
// copies.
TEST_F(MimeTest, EasyFormsOnThisHost) {
  i18n_mime_encoding_t kind = I18N_MIME_BASE64;
  char *charset = nullptr;
  Text body(i18n_mime_easy_encode("a b", 0.8, &kind, &charset));
  Text charset_text(charset);
  EXPECT_EQ(body.str(), "a b");
  EXPECT_EQ(kind, I18N_MIME_NONE);
  EXPECT_EQ(charset_text.str(), "");
  Text header(i18n_mime_easy_encode_header("a b", 0.8));
  EXPECT_EQ(header.str(), "a b");
  // Fixing the encoding doesn't force it: without an alias the text comes back bare, not as
  // "=?UTF-8?Q?a=20b?=".
  Text qp(i18n_mime_easy_encode_header_qp("a b"));
  EXPECT_EQ(qp.str(), "a b");
}

}  // namespace
