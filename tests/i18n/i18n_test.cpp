// Code-page converters: the character-set cache, the special character sets, whole-text
// conversions and the strict converters.
#include "i18n/i18n.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "host_fixture.h"

namespace {

class I18nTest : public qltest::HostTest {};

// Takes an explicit length so that zero bytes, terminators among them, can be compared too.
std::string bytes_of(const char *p, int32_t n) { return std::string(p, size_t(n)); }

// The cache lives for the process: each case that depends on what it holds runs in a child.
TEST_F(I18nTest, SpellingsOfOneConverterShareOneCharset) {
  qltest::ChildResult r = qltest::run_child([] {
    // The alias has to come first, in a process whose cache hasn't met either spelling, to show
    // that the later canonical name finds the same object.
    i18n_charset_t *alias = i18n_charset_open("utf8");
    CHILD_CHECK_NE(alias, nullptr);
    CHILD_CHECK_EQ(i18n_charset_open("UTF-8"), alias);
    CHILD_CHECK_EQ(i18n_charset_open("utf8"), alias);
    // The name shown is the standard one, not the spelling that first opened the charset.
    CHILD_CHECK_EQ(strcmp(i18n_charset_get_name(alias), "UTF-8"), 0);
    // A spelling first met after its canonical name joins the cached object too.
    CHILD_CHECK_EQ(i18n_charset_open("UTF8"), alias);
    CHILD_CHECK_EQ(i18n_charset_open_special(I18N_CHARSET_UTF8), alias);
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(I18nTest, DisplayNameIsTheMimeNameThenIana) {
  struct Case {
    const char *given;
    const char *display;
  };
  // The UTF16_PlatformEndian row expects a little-endian host; a big-endian one would resolve it
  // to the other byte order.
  static const Case kCases[] = {
      {"latin1", "ISO-8859-1"},
      {"sjis", "Shift_JIS"},
      {"ibm-943_P15A-2003", "Shift_JIS"},
      {"ISO_2022,locale=ja,version=0", "ISO-2022-JP"},
      // No MIME name: the IANA name.
      {"UTF16_PlatformEndian", "UTF-16LE"},
      {"ibm-437_P100-1995", "IBM437"},
      // Neither: the canonical name.
      {"ibm-1390", "ibm-1390_P110-2003"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.given);
    i18n_charset_t *cs = i18n_charset_open(c.given);
    ASSERT_NE(cs, nullptr);
    EXPECT_STREQ(i18n_charset_get_name(cs), c.display);
  }
}

// The lookup is repeated because a failure must behave the same the second time. Unlike
// i18n::open_ucnv_converter(), this function prints nothing and leaves reporting to its caller.
TEST_F(I18nTest, UnknownNameGivesNullSilentlyEveryTime) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(i18n_charset_open("no-such-charset"), nullptr);
  EXPECT_EQ(i18n_charset_open("no-such-charset"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(I18nTest, SpecialCharsets) {
  // Selectors above and below the valid range give null.
  EXPECT_EQ(i18n_charset_open_special(4), nullptr);
  EXPECT_EQ(i18n_charset_open_special(-1), nullptr);
  i18n_charset_t *utf8 = i18n_charset_open_special(I18N_CHARSET_UTF8);
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(i18n_charset_open_special(I18N_CHARSET_UTF8), utf8);
  EXPECT_STREQ(i18n_charset_get_name(utf8), "UTF-8");
  // This host's default code page is UTF-8.
  EXPECT_EQ(i18n_charset_open_special(I18N_CHARSET_DEFAULT), utf8);
  EXPECT_NE(i18n_charset_open_special(I18N_CHARSET_UTF16), nullptr);
  EXPECT_NE(i18n_charset_open_special(I18N_CHARSET_UTF32), nullptr);
}

TEST_F(I18nTest, TableOfAllCharsetsIsBuiltOnceAndEndsInNull) {
  qltest::ChildResult r = qltest::run_child([] {
    i18n_charset_t **all = i18n_charset_open_all();
    CHILD_CHECK_NE(all, nullptr);
    int32_t n = 0;
    while (all[n] != nullptr) ++n;
    // The count must match ICU's own, so a converter that failed to open can't leave a null gap
    // that would end the table early.
    CHILD_CHECK_EQ(n, ucnv_countAvailable());
    // The same pointer comes back on each call, so a caller must not free the table.
    CHILD_CHECK_EQ(i18n_charset_open_all(), all);
    // The table and the cache share their objects.
    CHILD_CHECK_EQ(i18n_charset_open(ucnv_getAvailableName(0)), all[0]);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(I18nTest, EasyConvertsLatin1ToUtf8WithTerminator) {
  i18n_charset_t *latin1 = i18n_charset_open("ISO-8859-1");
  i18n_charset_t *utf8 = i18n_charset_open_special(I18N_CHARSET_UTF8);
  int32_t length = -1;
  char *out = i18n_iconv_easy(latin1, "\xE9\x41", 2, utf8, nullptr, &length);
  ASSERT_NE(out, nullptr);
  // E9 becomes the two bytes C3 A9 and 41 stays as it is, which makes three. The length leaves out
  // the terminator, so the next check reads four bytes.
  EXPECT_EQ(length, 3);
  EXPECT_EQ(bytes_of(out, 4), std::string("\xC3\xA9\x41\0", 4));
  i18n_iconv_free(out);
}

TEST_F(I18nTest, EasyIntoCallersBuffer) {
  i18n_charset_t *utf8 = i18n_charset_open("UTF-8");
  i18n_charset_t *sjis = i18n_charset_open("shift_jis");
  char buffer[8];
  // The filler makes the terminator check meaningful: the zero after the third byte must have been
  // written by the call.
  memset(buffer, 'x', sizeof buffer);
  // The length goes in as the buffer's capacity and comes out as the number of bytes written.
  int32_t length = int32_t(sizeof buffer);
  EXPECT_EQ(i18n_iconv_easy(utf8, "a\xE3\x81\x82", 4, sjis, buffer, &length), buffer);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(bytes_of(buffer, 4), std::string("a\x82\xA0\0", 4));

  // The result needs three bytes. This form returns null when the buffer is too small, while
  // i18n_iconv_easy_ex() keeps the part that fits.
  length = 2;  // no room for the whole text
  EXPECT_EQ(i18n_iconv_easy(utf8, "a\xE3\x81\x82", 4, sjis, buffer, &length), nullptr);
}

TEST_F(I18nTest, EasyFailsOnWhatDoesNotConvert) {
  i18n_charset_t *utf8 = i18n_charset_open("UTF-8");
  i18n_charset_t *latin1 = i18n_charset_open("ISO-8859-1");
  int32_t length = 77;
  // U+3042 has no ISO-8859-1 form; no substitution is made.
  EXPECT_EQ(i18n_iconv_easy(utf8, "a\xE3\x81\x82", 4, latin1, nullptr, &length), nullptr);
  // An illegal UTF-8 byte and a truncated sequence.
  EXPECT_EQ(i18n_iconv_easy(utf8, "a\xFF", 2, latin1, nullptr, &length), nullptr);
  // E3 81 begins a three-byte character, so the end of the source has to be treated as final for
  // the missing byte to count as an error.
  EXPECT_EQ(i18n_iconv_easy(utf8, "a\xE3\x81", 3, latin1, nullptr, &length), nullptr);
  // A failure leaves the shared converters usable.
  char *out = i18n_iconv_easy(utf8, "ok", 2, latin1, nullptr, &length);
  // Bytes left pending in the shared converter by the truncated source would otherwise run into
  // this text and spoil it.
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "ok");
  i18n_iconv_free(out);
}

TEST_F(I18nTest, EasyOfEmptySourceIsAnEmptyText) {
  i18n_charset_t *utf8 = i18n_charset_open("UTF-8");
  int32_t length = 77;
  char *out = i18n_iconv_easy(utf8, "", 0, utf8, nullptr, &length);
  // Empty input succeeds with an allocated empty text, so null remains the sign of failure, and
  // the result still has to be freed.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(out[0], '\0');
  i18n_iconv_free(out);
}

TEST_F(I18nTest, EasyExResults) {
  i18n_charset_t *utf8 = i18n_charset_open("UTF-8");
  i18n_charset_t *latin1 = i18n_charset_open("ISO-8859-1");
  struct Case {
    const char *name;
    const char *source;
    int32_t length;
    i18n_charset_t *to;
    int code;
    int32_t error_offset;
    std::string written;
  };
  // An offset of -7 means the call left it untouched, as it does on success. For an illegal byte
  // the offset lies just past it (FF at index 2 gives 3), and for a truncated text it is the
  // source length. The literal "ab\xFF" "c" is split because c is a hex digit and would join the
  // escape.
  const Case kCases[] = {
      {"converts", "a\xC3\xA9", 3, latin1, I18N_ICONV_OK, -7, "a\xE9"},
      {"empty", "", 0, latin1, I18N_ICONV_OK, -7, ""},
      {"illegal byte", "ab\xFF" "c", 4, latin1, I18N_ICONV_ILLEGAL, 3, ""},
      {"truncated", "ab\xE3\x81", 4, latin1, I18N_ICONV_TRUNCATED, 4, ""},
      // The character after "ab\xC3\xA9" has no ISO-8859-1 form: the offset names the
      // character that produced the last byte written.
      {"unmappable", "ab\xC3\xA9\xE3\x81\x82", 7, latin1, I18N_ICONV_UNMAPPABLE, 2,
       "ab\xE9"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A null output pointer asks the function to allocate; the next test passes its own buffer
    // instead.
    char *out = nullptr;
    int32_t length = 77;
    int32_t error_offset = -7;
    EXPECT_EQ(i18n_iconv_easy_ex(utf8, c.source, c.length, &error_offset, c.to, &out, &length),
              c.code);
    EXPECT_EQ(error_offset, c.error_offset);
    EXPECT_EQ(length, int32_t(c.written.size()));
    // A failure may leave no output at all. The length check above still requires 0 in that case.
    if (out != nullptr) {
      EXPECT_EQ(bytes_of(out, length), c.written);
    }
    i18n_iconv_free(out);
  }
}

TEST_F(I18nTest, EasyExIntoSmallCallersBufferKeepsWhatFits) {
  i18n_charset_t *utf8 = i18n_charset_open("UTF-8");
  char buffer[4];
  char *out = buffer;
  int32_t length = 4;
  int32_t error_offset = -7;
  EXPECT_EQ(i18n_iconv_easy_ex(utf8, "abcdef", 6, &error_offset, utf8, &out, &length),
            I18N_ICONV_NO_ROOM);
  EXPECT_EQ(out, buffer);
  // All four bytes are used for text and none for a terminator, so the buffer must be read by
  // length and not as a C string.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(bytes_of(buffer, 4), "abcd");
  // The offset is the index of "d", the character behind the last byte written, not of the first
  // one left out.
  EXPECT_EQ(error_offset, 3);
}

TEST_F(I18nTest, IconvHandleAndTheStubs) {
  i18n_charset_t *utf8 = i18n_charset_open("UTF-8");
  i18n_charset_t *latin1 = i18n_charset_open("ISO-8859-1");
  // The source charset comes first and the target second, as the clone checks below confirm.
  i18n_iconv_t *handle = i18n_iconv_open(utf8, latin1);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(handle->to_converter, nullptr);
  EXPECT_NE(handle->from_converter, nullptr);
  // Private clones, not the shared converters.
  EXPECT_NE(handle->to_converter, latin1->converter);
  EXPECT_NE(handle->from_converter, utf8->converter);
  EXPECT_EQ(handle->buffer, nullptr);
  EXPECT_EQ(handle->size, 0u);
  i18n_iconv_reset(handle);

  const char *in = "abc";
  size_t in_left = 3;
  char out_buffer[4] = "xyz";
  char *out = out_buffer;
  size_t out_left = 4;
  // The call returns 1 and moves nothing: both pointers, both counts and the output bytes must
  // stay as they were. It doesn't touch its arguments, so the nulls in the next call are accepted
  // as well.
  EXPECT_EQ(i18n_iconv(handle, &in, &in_left, &out, &out_left), 1);
  EXPECT_EQ(i18n_iconv(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(in, "abc");
  EXPECT_EQ(in_left, 3u);
  EXPECT_EQ(out, out_buffer);
  EXPECT_EQ(out_left, 4u);
  EXPECT_STREQ(out_buffer, "xyz");

  const char *codeset = "untouched";
  // A result of 0 comes with the output pointer left alone, so a caller has to initialise it.
  EXPECT_EQ(i18n_iconv_detect_codeset("abc", 3, &codeset), 0);
  EXPECT_STREQ(codeset, "untouched");

  i18n_iconv_close(handle);
  i18n_iconv_close(nullptr);
}

TEST_F(I18nTest, OpenUcnvConverterIsStrictAndReportsUnknownNames) {
  UConverter *cnv = i18n::open_ucnv_converter("ISO-8859-1");
  ASSERT_NE(cnv, nullptr);
  // ICU functions return at once when the code passed in already holds a failure, so it must start
  // at zero.
  UErrorCode err = U_ZERO_ERROR;
  char out[8];
  const UChar text[] = {u'a', u'\u3042'};
  // ICU's default is to substitute a character the target lacks. Here "a" converts and U+3042 must
  // stop the conversion instead. Eight bytes are more than enough, so the error can't come from a
  // full buffer.
  ucnv_fromUChars(cnv, out, sizeof out, text, 2, &err);
  EXPECT_EQ(err, U_INVALID_CHAR_FOUND);
  // The caller owns the converter and has to close it.
  ucnv_close(cnv);

  testing::internal::CaptureStderr();
  EXPECT_EQ(i18n::open_ucnv_converter("nosuch"), nullptr);
  const std::string err_text = testing::internal::GetCapturedStderr();
  EXPECT_NE(err_text.find("Error: Unable to open a UConverter for charset nosuch"),
            std::string::npos)
      << err_text;
}

TEST_F(I18nTest, MessageTable) {
  const imsg_msg_table_t *table = _i18n_i18n_msg_table_adr();
  EXPECT_STREQ(table->library, "i18n_lib");
  EXPECT_STREQ(table->subsystem, "i18n");
  EXPECT_EQ(table->set, 9);
  // Aborts on a mismatch because the next line reads index 4, the last of five texts.
  ASSERT_EQ(table->count, 5);
  EXPECT_STREQ(table->texts[4], "Character set alias %s is invalid");
}

}  // namespace
