// The input stack and flex strings: bytes and the extra newline of every source, push-back,
// positions, includes and their resolution kinds, wide characters.
#include "cm/mf_io.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cm_support.h"
#include "cm/mf_utl.h"
#include "cwd_guard.h"
#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "locale_guard.h"

namespace {

using cmtest::count_of;
using cmtest::Output;

// A list of names in the heap, destroyed with the object.
class Names {
 public:
  // The list holds bare pointers into texts_, so texts_ must not change once the loop has run;
  // growing it could move the strings away from under the list.
  explicit Names(std::initializer_list<std::string> names) : texts_(names) {
    list_ = list_create(STG_AREA_HEAP, 0);
    for (std::string &t : texts_) list_append(list_, t.data());
  }
  ~Names() { list_destroy(list_); }
  // A copy would hold the same list_ and destroy it a second time, so copying is ruled out.
  Names(const Names &) = delete;
  Names &operator=(const Names &) = delete;
  list_hdr_t *get() const { return list_; }

 private:
  std::vector<std::string> texts_;
  list_hdr_t *list_ = nullptr;
};

// The stack always ends with mf_io_term; files are written in a fresh working directory.
class MfIoTest : public cmtest::WorkDirTest {
 protected:
  // Trace verbosity and subsystem outlive a single test, so they are reset here even when an
  // assertion ended the test early.
  void TearDown() override {
    mf_io_term();
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys(nullptr);
    WorkDirTest::TearDown();
  }
  // The list and its strings are gone as soon as this returns, while the tests go on reading
  // afterwards; nothing later may depend on them.
  int init(std::initializer_list<std::string> names, list_hdr_t *dirs = nullptr) {
    Names list(names);
    return mf_io_init(list.get(), dirs, nullptr, nullptr, 0, 0);
  }
  // Reads up to n bytes (all when n is negative), stopping at the end of input.
  static std::string read(int n = -1) {
    // Input arrives as an int where 0 means the end, so a zero byte in a file would also stop the
    // loop. Values above 127 come back as positive numbers and are narrowed to char here.
    std::string out;
    while (n < 0 || int(out.size()) < n) {
      const int c = mf_io_input();
      if (c == 0) break;
      out += char(c);
    }
    return out;
  }
  static int include(std::initializer_list<std::string> names, int missing_ok, int kind) {
    Names list(names);
    return mf_io_include_files(list.get(), missing_ok, kind);
  }
};

// The extra newline is added whether or not the text already ends in one: "a\n" reads as "a\n\n",
// and an empty file as a single newline. Carriage returns pass through unchanged.
TEST_F(MfIoTest, EverySourceEndsWithOneExtraNewlineThenZero) {
  struct Case {
    const char *text;
    const char *bytes;
  } cases[] = {
      {"a", "a\n"},
      {"a\n", "a\n\n"},
      {"", "\n"},
      {"x\r\ny", "x\r\ny\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    file("f", c.text);
    ASSERT_EQ(init({"f"}), 0);
    EXPECT_EQ(mf_io_parser_existent(), 1);
    EXPECT_EQ(read(), c.bytes);
    // read() has already consumed the first 0; the two further calls show that the end of input
    // can be asked for repeatedly.
    EXPECT_EQ(mf_io_input(), 0);
    EXPECT_EQ(mf_io_input(), 0);
    // Each case opens its own stack, so the old one is closed before the next init.
    EXPECT_EQ(mf_io_term(), 0);
  }
}

TEST_F(MfIoTest, SeveralFilesReadInTurn) {
  file("f1", "one");
  file("f2", "two\n");
  ASSERT_EQ(init({"f1", "f2"}), 0);
  // Each file gets its own extra newline: "one" becomes "one\n" and "two\n" becomes "two\n\n",
  // with nothing else between them.
  EXPECT_EQ(read(), "one\ntwo\n\n");
}

TEST_F(MfIoTest, PushedBackBytesReadBackInOrder) {
  file("f", "z");
  ASSERT_EQ(init({"f"}), 0);
  // 255 is the byte that would turn into -1 if it were kept as a signed char and widened again.
  ASSERT_EQ(mf_io_unput(255), 0);
  EXPECT_EQ(mf_io_input(), 255);

  imsg_set_trace_subsys("mf/mf_io");
  imsg_set_trace_verbosity(4);
  std::string pushed;
  // 1025 bytes is one more than the first buffer of 1024 holds, so pushing the string forces
  // exactly one growth. The repeating alphabet would reveal bytes lost or reordered by the move.
  for (int i = 0; i < 1025; ++i) pushed += char('a' + i % 26);
  std::string got;
  {
    Output out;
    ASSERT_EQ(mf_io_push_str(pushed.c_str()), 0);
    got = read(1025);
    // One growth, from 1024 to 2048 bytes.
    EXPECT_EQ(count_of(out.text(), "New I/O buffer - "), 1u) << out.text();
    EXPECT_EQ(count_of(out.text(), "New I/O buffer - 1024 not large enough"), 1u) << out.text();
  }
  imsg_set_trace_verbosity(0);
  EXPECT_EQ(got, pushed);
  // The file's own text is still there after the pushed bytes, followed by its extra newline.
  EXPECT_EQ(read(), "z\n");
}

TEST_F(MfIoTest, PushedBackNewlinesRestoreEarlierPositions) {
  file("f", "x\ny\n");
  ASSERT_EQ(init({"f"}), 0);
  EXPECT_EQ(read(4), "x\ny\n");
  EXPECT_EQ(mf_io_spos_line(), 3);
  mf_io_unput('\n');
  mf_io_unput('y');
  EXPECT_EQ(mf_io_spos_line(), 2);
  EXPECT_EQ(mf_io_spos_column(), 0);
  mf_io_term();

  // Four newlines pushed back one at a time find each earlier position exactly.
  file("g", "a\nbb\nccc\ndddd\neeeee");
  ASSERT_EQ(init({"g"}), 0);
  // before[i] is the position just before text[i] was read. The loop records it ahead of each
  // read, so at the first 'e' it holds one entry more than text has characters.
  std::vector<std::pair<int, int>> before;
  std::string text;
  for (;;) {
    before.emplace_back(mf_io_spos_line(), mf_io_spos_column());
    const int c = mf_io_input();
    if (c == 0 || c == 'e') break;
    text += char(c);
  }
  // The 'e' was consumed to end the loop, so it goes back first. Its entry in before is dropped
  // because the position is checked against plain numbers below.
  mf_io_unput('e');
  before.pop_back();
  EXPECT_EQ(mf_io_spos_line(), 5);
  EXPECT_EQ(mf_io_spos_column(), 0);
  int newlines = 0;
  for (size_t i = text.size(); i > 0 && newlines < 4; --i) {
    const char c = text[i - 1];
    mf_io_unput(c);
    newlines += c == '\n';
    SCOPED_TRACE(i);
    EXPECT_EQ(mf_io_spos_line(), before[i - 1].first);
    EXPECT_EQ(mf_io_spos_column(), before[i - 1].second);
  }
  EXPECT_EQ(newlines, 4);

  // A negative column is stored as 0.
  mf_io_set_spos_column(-3);
  EXPECT_EQ(mf_io_spos_column(), 0);
}

TEST_F(MfIoTest, AnArtificialNewlineStartsLineOne) {
  file("f", "abc\ndef\n");
  ASSERT_EQ(init({"f"}), 0);
  EXPECT_EQ(read(6), "abc\nde");
  ASSERT_EQ(mf_io_push_artificial_newline_in_new_include_file(), 0);
  EXPECT_EQ(mf_io_input(), '\n');
  EXPECT_EQ(mf_io_spos_line(), 1);
  EXPECT_EQ(mf_io_spos_column(), 0);
}

TEST_F(MfIoTest, IncludedFilesReadInOrderThenTheIncludingFileGoesOn) {
  file("m", "m1\nm2\nm3 rest\n");
  file("a", "A1\nA2");
  file("b", "B\n");
  ASSERT_EQ(init({"m"}), 0);
  EXPECT_EQ(read(6), "m1\nm2\n");
  EXPECT_EQ(mf_io_spos_line(), 3);
  ASSERT_EQ(mf_io_unput('X'), 0);  // pushed back in m: read once m goes on
  ASSERT_EQ(include({"a", "b"}, 0, MF_IO_INCLUDE_PLAIN), 0);
  EXPECT_EQ(mf_io_spos_line(), 1);
  EXPECT_EQ(read(6), "A1\nA2\n");
  EXPECT_EQ(mf_io_spos_line(), 3);
  EXPECT_EQ(read(3), "B\n\n");
  EXPECT_EQ(mf_io_spos_line(), 3);
  EXPECT_EQ(mf_io_spos_column(), 0);
  // The 'X' pushed back before the include belongs to m's own buffer, so it waits below both
  // included files and comes out ahead of the rest of m.
  EXPECT_EQ(read(), "Xm3 rest\n\n");
}

// Both candidates are nine bytes long and differ only in their text, so the bytes read show that
// the directory of the including file, sub, was not used.
TEST_F(MfIoTest, APlainIncludeResolvesAgainstTheWorkingDirectory) {
  subdir("sub");
  file("sub/m", "m\n");
  file("sub/inc", "from sub\n");
  file("inc", "from cwd\n");
  ASSERT_EQ(init({"sub/m"}), 0);
  ASSERT_EQ(mf_io_push_file("inc", 0, MF_IO_INCLUDE_PLAIN), 0);
  EXPECT_EQ(read(9), "from cwd\n");
}

TEST_F(MfIoTest, FailedIncludesLeaveTheSourceReading) {
  subdir("d");
  file("m", "one\ntwo\n");
  ASSERT_EQ(init({"m"}), 0);
  EXPECT_EQ(read(4), "one\n");
  // missing_ok excuses only a file that does not exist, and then nothing is printed. A bracketed
  // name with broken quoting fails with 1001 even when missing_ok is set.
  struct Case {
    const char *name;
    int missing_ok;
    int kind;
    int status;
    std::string message;  // empty: nothing printed
  } cases[] = {
      {"d", 0, MF_IO_INCLUDE_PLAIN, 1001,
       std::string("Unable to open include file \"d\": ") + imsg_strerror(EISDIR) + "\n"},
      {"missing", 0, MF_IO_INCLUDE_PLAIN, 1001,
       std::string("Unable to open include file \"missing\": ") + imsg_strerror(ENOENT) + "\n"},
      {"missing", 1, MF_IO_INCLUDE_PLAIN, 0, ""},
      {"x", 0, MF_IO_INCLUDE_BRACKETED, 1001, "Illegal include file syntax \"x\"\n"},
      {"\"x", 1, MF_IO_INCLUDE_BRACKETED, 1001, "Illegal include file syntax \"\"x\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    EXPECT_EQ(mf_io_push_file(c.name, c.missing_ok, c.kind), c.status);
    if (c.message.empty()) {
      EXPECT_EQ(out.text(), "");
    } else {
      EXPECT_NE(out.text().find("File \"m\", line 2\n"), std::string::npos) << out.text();
      EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
    }
  }
  // After all the failed includes m continues at its second line, with nothing lost or added.
  EXPECT_EQ(read(), "two\n\n");
}

// "near" exists in sub, in the working directory and in incdir, the other names in one place each,
// so the first line read tells which candidate won. The main file lies in sub to keep its
// directory apart from the working directory.
TEST_F(MfIoTest, ResolutionKindsTryTheirCandidatesInOrder) {
  subdir("sub");
  subdir("incdir");
  file("sub/m", "m\n");
  file("sub/near", "sub near\n");
  file("near", "cwd near\n");
  file("cwd_only", "cwd only\n");
  file("incdir/deep", "incdir deep\n");
  file("incdir/near", "incdir near\n");
  Names dirs({"incdir"});
  struct Case {
    const char *name;
    int kind;
    const char *first_line;
  } cases[] = {
      {"\"near\"", MF_IO_INCLUDE_BRACKETED, "sub near\n"},        // the current file's directory
      {"\"cwd_only\"", MF_IO_INCLUDE_BRACKETED, "cwd only\n"},    // then the name as given
      {"\"deep\"", MF_IO_INCLUDE_BRACKETED, "incdir deep\n"},     // then the include directories
      {"near", MF_IO_INCLUDE_MAKE, "cwd near\n"},
      {"near", MF_IO_INCLUDE_SEARCH, "cwd near\n"},               // the name before the list
      {"deep", MF_IO_INCLUDE_SEARCH, "incdir deep\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(init({"sub/m"}, dirs.get()), 0);
    ASSERT_EQ(mf_io_push_file(c.name, 0, c.kind), 0);
    EXPECT_EQ(read(int(strlen(c.first_line))), c.first_line);
    // The leading newline is the extra one of the included file; then m is read from its start
    // with its own extra newline.
    EXPECT_EQ(read(), "\nm\n\n");
    mf_io_term();
  }
  // Names found nowhere fail in every kind; an absolute name is only tested as it stands.
  for (int kind : {MF_IO_INCLUDE_MAKE, MF_IO_INCLUDE_SEARCH}) {
    ASSERT_EQ(init({"sub/m"}, dirs.get()), 0);
    Output out;
    EXPECT_EQ(mf_io_push_file("nowhere", 0, kind), 1001);
    // A file deep does exist in incdir, yet the absolute path ending in /deep must fail: the
    // include directories are not tried for it.
    EXPECT_EQ(mf_io_push_file((dir_ + "/deep").c_str(), 0, kind), 1001);
    EXPECT_EQ(count_of(out.text(), "Unable to open include file"), 2u) << out.text();
    mf_io_term();
  }
}

TEST_F(MfIoTest, InitFailures) {
  subdir("d");
  struct Case {
    std::vector<std::string> names;
    std::string message;
  } cases[] = {
      {{}, "No description files specified\n"},
      {{"missing"}, std::string("Unable to open file \"missing\": ") + imsg_strerror(ENOENT)},
      {{"d"}, std::string("Unable to open file \"d\": ") + imsg_strerror(EISDIR)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    list_hdr_t *list = list_create(STG_AREA_HEAP, 0);
    // The list points into c.names, which outlives it. The list is built by hand because Names
    // takes an initializer list, not a vector.
    for (const std::string &n : c.names) list_append(list, const_cast<char *>(n.c_str()));
    Output out;
    EXPECT_EQ(mf_io_init(list, nullptr, nullptr, nullptr, 0, 0), 1001);
    list_destroy(list);
    EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
    // A failed init must leave a state in which reading gives 0 and closing succeeds, with no
    // parser left behind.
    EXPECT_EQ(mf_io_input(), 0);
    EXPECT_EQ(mf_io_term(), 0);
    EXPECT_EQ(mf_io_parser_existent(), 0);
  }
  EXPECT_EQ(mf_io_term(), 0);
}

TEST_F(MfIoTest, WideStringLinesStopAtEightCharacters) {
  file("f", "abcdefghijkl\nab\n");
  ASSERT_EQ(init({"f"}), 0);
  char16_t buf[32] = {};
  // A call ends at the requested count, at eight characters or after a newline, whichever comes
  // first. Asking for 20 of "defghijkl" gives "defghijk", and the next call gives "l\n". The lone
  // newline near the end is the extra one.
  struct Step {
    int count;
    std::u16string got;
  } steps[] = {
      {3, u"abc"}, {20, u"defghijk"}, {20, u"l\n"}, {8, u"ab\n"}, {20, u"\n"}, {20, u""},
  };
  for (const Step &st : steps) {
    const int n = mf_io_get_wstring_line(buf, st.count);
    // Only the first n characters count, as buf still holds leftovers from earlier calls.
    EXPECT_EQ(std::u16string(buf, size_t(n)), st.got);
  }
}

TEST_F(MfIoTest, WideCharactersInUtf8) {
  // The locale is set before init, and mf_io_mb_is_allowed is then 1; in the C locale test it is
  // 0.
  qltest::LocaleGuard utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  file("f", "\xc3\xa9\xf0\x9f\x98\x80z");
  ASSERT_EQ(init({"f"}), 0);
  EXPECT_EQ(mf_io_mb_is_allowed, 1);
  EXPECT_EQ(mf_io_get_wc(), u'\u00e9');
  // The four bytes encode U+1F600, which needs two UTF-16 units. Less 0x10000 it is 0xF600: the
  // upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200, give 0xDE00. One character in the
  // file thus takes two calls.
  const char16_t high = mf_io_get_wc();
  const char16_t low = mf_io_get_wc();
  EXPECT_EQ(high, 0xD83D);
  EXPECT_EQ(low, 0xDE00);
  // A pair pushed back second half first gives back the same bytes.
  ASSERT_EQ(mf_io_unput_wc(low), 0);
  ASSERT_EQ(mf_io_unput_wc(high), 0);
  ASSERT_EQ(mf_io_unput_wc(u'\u00e9'), 0);
  EXPECT_EQ(read(), "\xc3\xa9\xf0\x9f\x98\x80z\n");
  mf_io_term();

  // The literal is split because "\xffb" would be read as one hex escape.
  file("bad", "a\xff" "b");
  ASSERT_EQ(init({"bad"}), 0);
  EXPECT_EQ(mf_io_get_wc(), u'a');
  Output out;
  // An invalid byte returns 0, the same value as the end of input; only the printed message tells
  // them apart.
  EXPECT_EQ(mf_io_get_wc(), 0);
  EXPECT_NE(out.text().find("File \"bad\", line 1\n"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("Invalid multibyte character: \xff\n"), std::string::npos)
      << out.text();
}

// In Shift-JIS the bytes 0x5C and 0x7E are the yen sign and the overline: a byte that is a
// whole character is still converted by the locale.
TEST_F(MfIoTest, WideCharactersInShiftJis) {
  const std::string dir = qltest::generated_locale_dir("ja_JP.SJIS");
  if (dir.empty()) GTEST_SKIP() << "locale ja_JP.SJIS not generated: run scripts/setup";
  // LOCPATH has to be set before the guard loads the locale, since the C library looks there for
  // it.
  set_env("LOCPATH", dir.c_str());
  qltest::LocaleGuard sjis("ja_JP.SJIS");
  if (!sjis.ok()) GTEST_SKIP() << "locale ja_JP.SJIS cannot be loaded from " << dir;
  file("f", "a\x5c~\x82\xa0");
  ASSERT_EQ(init({"f"}), 0);
  EXPECT_EQ(mf_io_mb_is_allowed, 1);
  EXPECT_EQ(mf_io_get_wc(), u'a');
  EXPECT_EQ(mf_io_get_wc(), u'\u00a5');
  EXPECT_EQ(mf_io_get_wc(), u'\u203e');
  EXPECT_EQ(mf_io_get_wc(), u'\u3042');
  ASSERT_EQ(mf_io_unput_wc(u'\u00a5'), 0);
  // The yen sign went back as the single byte 0x5C, not as the two bytes it takes in UTF-8.
  EXPECT_EQ(read(), "\x5c\n");
}

TEST_F(MfIoTest, WideCharactersInTheCLocale) {
  file("f", "ab");
  ASSERT_EQ(init({"f"}), 0);
  EXPECT_EQ(mf_io_mb_is_allowed, 0);
  EXPECT_EQ(mf_io_get_wc(), u'a');
  Output out;
  // U+00E9 has no form in the C locale. The call fails and pushes nothing, so the next character
  // read is still 'b'.
  EXPECT_EQ(mf_io_unput_wc(u'\u00e9'), 1001);
  EXPECT_NE(out.text().find("Invalid wide char: "), std::string::npos) << out.text();
  EXPECT_EQ(mf_io_get_wc(), u'b');
}

TEST(MfUtlTest, FlexStringsGrowByDoublingAndFreeOnlyTheirOwnBlocks) {
  // The header and its text share one block, the text directly behind the header, so the buffer
  // needs the header's alignment and room for both.
  alignas(mf_utl_flex_string_t) char local[sizeof(mf_utl_flex_string_t) + MF_UTL_FLEX_LOCAL];
  auto *fs = reinterpret_cast<mf_utl_flex_string_t *>(local);
  fs->end = MF_UTL_FLEX_TEXT(fs);
  fs->limit = fs->end + MF_UTL_FLEX_LOCAL;
  *fs->end = '\0';
  auto capacity = [](mf_utl_flex_string_t *f) { return f->limit - MF_UTL_FLEX_TEXT(f); };

  // Growing may hand back another block, so the result always replaces fs.
  fs = mf_utl_grow_flex_string_and_append(fs, "hello", 5);
  ASSERT_EQ(static_cast<void *>(fs), static_cast<void *>(local));  // room enough: unchanged
  EXPECT_EQ(mf_utl_grow_flex_string(fs, 0), fs);
  EXPECT_EQ(mf_utl_grow_flex_string(fs, 94), fs);  // less than the free room

  // Five characters are in use out of 100. With 94 more the terminator makes exactly 100; with 95
  // it would be 101, so the capacity doubles to 200.
  fs = mf_utl_grow_flex_string(fs, 95);  // the terminator would not fit
  ASSERT_NE(fs, nullptr);
  EXPECT_NE(static_cast<void *>(fs), static_cast<void *>(local));
  EXPECT_EQ(capacity(fs), 200);
  EXPECT_STREQ(MF_UTL_FLEX_TEXT(fs), "hello");
  EXPECT_STREQ(MF_UTL_FLEX_TEXT(local), "hello");  // the caller's storage is left alone

  const std::string big(500, 'x');
  fs = mf_utl_grow_flex_string_and_append(fs, big.c_str(), long(big.size()));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(capacity(fs), 800);  // 400 does not hold 200 + 500
  EXPECT_EQ(fs->end - MF_UTL_FLEX_TEXT(fs), 505);

  // The arguments are a start, a number of characters to replace, and the new text with its
  // length. Four characters from index 1, "ello", become "EY", so the length drops from 505 to
  // 503.
  mf_utl_modify_flex_string(fs, 1, 4, "EY", 2);
  EXPECT_EQ(std::string(MF_UTL_FLEX_TEXT(fs)), "hEY" + big);
  // Replacing one character by four adds three, and that room is made before the change. The
  // length goes from 503 to 506.
  fs = mf_utl_grow_flex_string(fs, 3);
  mf_utl_modify_flex_string(fs, 0, 1, "four", 4);
  EXPECT_EQ(std::string(MF_UTL_FLEX_TEXT(fs)), "fourEY" + big);
  EXPECT_EQ(*fs->end, '\0');
  EXPECT_EQ(fs->end - MF_UTL_FLEX_TEXT(fs), 506);

  // A request that cannot be met returns null and leaves the old block with the caller, so the
  // result is not assigned to fs, which is still freed below.
  EXPECT_EQ(mf_utl_grow_flex_string(fs, LONG_MAX), nullptr);
  stg_free(fs);
}

}  // namespace
