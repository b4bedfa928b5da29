// Tests of formatted printing with caller-defined conversions.
#include "ks/strfmt.h"

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

using ::testing::HasSubstr;

class StrfmtTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    set_env("QUILLON_TAB_SIZE", nullptr);
  }
};

// A growable character array as the string utilities make them: the header in front of the
// characters, two spare words behind them.
struct ArrayHeader {
  size_t capacity;
  size_t elem_size;
  stg_area_t area;
  uintptr_t reserved;
};

char *new_array(size_t capacity) {
  auto h = static_cast<ArrayHeader *>(
      stg_malloc(sizeof(ArrayHeader) + capacity + 2 * sizeof(uintptr_t)));
  *h = {capacity, 1, STG_AREA_HEAP, 0};
  auto data = reinterpret_cast<char *>(h + 1);
  data[0] = '\0';
  return data;
}

ArrayHeader *header(char *data) { return reinterpret_cast<ArrayHeader *>(data) - 1; }

void free_array(char *data) { stg_free(header(data)); }

struct Call {
  std::string conv, mods, args, args2;
  int32_t width, precision;
  size_t room;
};

// Records every directive and answers with a text per conversion; "r" is refused.
struct Recorder {
  std::vector<Call> calls;
  std::map<std::string, std::string> texts{{"n", "name"}, {"d", "7"}, {"x", "X"}};
  bool growable = false;
};

int record(void *ctx, void *position, size_t room, int32_t width, int32_t precision,
           const char *args, const char *args2, const char *mods, const char *conv) {
  auto r = static_cast<Recorder *>(ctx);
  r->calls.push_back({conv, mods, args, args2, width, precision, room});
  if (strcmp(conv, "r") == 0) return 1;
  const std::string &text = r->texts[conv];
  if (!r->growable) {
    if (text.size() + 1 > room) return 1;
    memcpy(position, text.c_str(), text.size() + 1);
    return 0;
  }
  // A growable output may be moved to a larger array of the same form.
  char **array = static_cast<char **>(position);
  if (text.size() + 1 > room) {
    char *bigger = new_array(text.size() + 1);
    free_array(*array);
    *array = bigger;
  }
  memcpy(*array, text.c_str(), text.size() + 1);
  return 0;
}

struct Result {
  int status;
  std::string text;
  std::string err;
};

Result format(const char *tmpl, const char *convs = "ndxr", size_t size = 256,
              Recorder *rec = nullptr) {
  Recorder local;
  if (rec == nullptr) rec = &local;
  std::vector<char> buf(size + 1, '#');
  testing::internal::CaptureStderr();
  const int status = strfmt_gsprintf(buf.data(), size, convs, tmpl, rec, record);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(buf[size], '#') << "written past the buffer";
  return {status, std::string(buf.data(), strnlen(buf.data(), size)), err};
}

TEST_F(StrfmtTest, ExpandsLiteralsEscapesAndDirectives) {
  struct Case {
    const char *tmpl;
    const char *text;
  };
  const Case cases[] = {
      {"%n.chkpt.%Nd", "name.chkpt.7"},
      {"100%% %x", "100% X"},
      {"\\101\\n\\t\\r\\q\\\\", "A\n\t\rq\\"},
      {"\\501", "A"},  // octal runs wrap modulo 256
      {"ab\\", "ab"},  // a backslash at the end ends the expansion
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    const Result r = format(c.tmpl);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(StrfmtTest, HandsTheParsedDirectiveToTheCallback) {
  Recorder rec;
  ASSERT_EQ(format("%n.chkpt.%Nd|%[a:b]x|%-12.-3Q[first]Z[second]x|%5.x|%.7x|%[abx", "ndx", 256,
                   &rec)
                .status,
            0);
  ASSERT_EQ(rec.calls.size(), 7u);
  EXPECT_EQ(rec.calls[0].conv, "n");
  EXPECT_EQ(rec.calls[0].mods, "");
  EXPECT_EQ(rec.calls[0].width, STRFMT_NO_VALUE);
  EXPECT_EQ(rec.calls[0].precision, STRFMT_NO_VALUE);
  EXPECT_EQ(rec.calls[1].conv, "d");
  EXPECT_EQ(rec.calls[1].mods, "N");
  EXPECT_EQ(rec.calls[2].args, "a");
  EXPECT_EQ(rec.calls[2].args2, "b");
  EXPECT_EQ(rec.calls[3].width, -12);
  EXPECT_EQ(rec.calls[3].precision, -3);
  EXPECT_EQ(rec.calls[3].mods, "QZ");
  EXPECT_EQ(rec.calls[3].args, "second");  // a later group replaces an earlier one
  EXPECT_EQ(rec.calls[3].args2, "");
  EXPECT_EQ(rec.calls[4].width, 5);
  EXPECT_EQ(rec.calls[4].precision, STRFMT_NO_VALUE);
  EXPECT_EQ(rec.calls[5].precision, 7);
  EXPECT_EQ(rec.calls[6].mods, "[ab");  // an unclosed "[" is a modifier letter
  EXPECT_EQ(rec.calls[6].args, "");
}

TEST_F(StrfmtTest, CallbackRoomReachesTheEndOfTheBuffer) {
  Recorder rec;
  const Result r = format("ab%n", "n", 16, &rec);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].room, 14u);
  EXPECT_EQ(r.text, "abname");
}

TEST_F(StrfmtTest, MalformedDirectivesAreReported) {
  struct Case {
    const char *tmpl;
    const char *near;
  };
  const Case cases[] = {
      {"abc%", "%"},
      {"a%N n", "%N n"},                // a blank before the conversion
      {"%ABCDEFGHIJKLx", "%ABCDEFGHIJKLx"},  // twelve modifier letters
      {"x%ry", "%ry"},                  // the callback refuses
      {"%[x]t", "%[x]t"},               // a tab stop needs a column
      {"%t", "%t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    const Result r = format(c.tmpl, "ndxrt");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(std::string("Error: Bad format in control string at or near \"") +
                                 c.near + "\".\n"));
  }
  EXPECT_EQ(format("%ABCDEFGHIJKx").status, 0);  // eleven are allowed
}

TEST_F(StrfmtTest, TabStopsPadTheCurrentLine) {
  struct Case {
    const char *tmpl;
    const char *text;
  };
  const Case cases[] = {
      {"abcde%[10]t|", "abcde    |"},  // the bar stands in column 10
      {"abcdefghi%[10]t|", "abcdefghi|"},
      {"abcdefghi%[10]St|", "abcdefghi |"},
      {"abcdefghi%[10]Tt|", "abcdefghi\t|"},
      {"abcdefghijkl%[10]Nt|", "abcdefghijkl\n         |"},
      {"abc%[10]Nt|", "abc      |"},
      {"xxxxxxxx\nab%[5]t|", "xxxxxxxx\nab  |"},
      {"a\tb%[12]t|", "a       b  |"},  // the line's tabs are expanded first
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    const Result r = format(c.tmpl, "t");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.text, c.text);
  }
  // Without "t" in the set, "t" is no conversion.
  Recorder rec;
  EXPECT_EQ(format("%[3]tx", "x", 256, &rec).status, 0);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].mods, "t");
}

TEST_F(StrfmtTest, AFullBufferIsReported) {
  Result r = format("a", "n", 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, "");
  EXPECT_THAT(r.err, HasSubstr("Error: Supplied buffer too small.\n"));
  r = format("abc", "n", 3);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, "ab");
  r = format("abc", "n", 4);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "abc");
  r = format("abcdefgh%[40]t|", "t", 12);  // padding stops at the last byte
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, "abcdefgh   ");
}

TEST_F(StrfmtTest, NullArgumentsAreNotFailures) {
  char buf[4] = "xyz";
  EXPECT_EQ(strfmt_gsprintf(nullptr, 10, "n", "%n", nullptr, record), 0);
  EXPECT_EQ(strfmt_gsprintf(buf, 0, "n", "%n", nullptr, record), 0);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(strfmt_gsprintf(buf, sizeof buf, "n", nullptr, nullptr, record), 0);
  EXPECT_STREQ(buf, "");
}

// At the start of the output the callback moves the array to a larger one.
int move_array(void *, void *position, size_t, int32_t, int32_t, const char *, const char *,
               const char *, const char *) {
  char **array = static_cast<char **>(position);
  char *bigger = new_array(64);
  strcpy(bigger, "moved");
  free_array(*array);
  *array = bigger;
  return 0;
}

TEST_F(StrfmtTest, GrowableOutputGrowsInsteadOfFailing) {
  Recorder rec;
  rec.growable = true;
  rec.texts["n"] = std::string(30, 'n');
  char *array = new_array(8);
  char *const first = array;
  testing::internal::CaptureStderr();
  ASSERT_EQ(strfmt_gsprintf_fmt(&array, 8, "nt", "%n|%n|\\101%[70]t|", &rec, record), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string n30(30, 'n');
  EXPECT_EQ(std::string(array), n30 + "|" + n30 + "|A" + std::string(6, ' ') + "|");
  EXPECT_NE(array, first);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].room, 8u);  // at the start: the array itself, with all its room
  free_array(array);

  // Growth by a literal: offset plus length plus 153599, then one more for the terminator.
  array = new_array(8);
  ASSERT_EQ(strfmt_gsprintf_fmt(&array, 8, "n", "abcdefghij", &rec, record), 0);
  EXPECT_STREQ(array, "abcdefghij");
  EXPECT_EQ(header(array)->capacity, 7u + 1u + 153599u + 1u);
  free_array(array);

  array = new_array(8);
  ASSERT_EQ(strfmt_gsprintf_fmt(&array, 8, "m", "%m!", nullptr, move_array), 0);
  EXPECT_STREQ(array, "moved!");
  EXPECT_EQ(header(array)->capacity, 64u);
  free_array(array);
}

}  // namespace
