// Formatting of message texts: printf formats with the I64 prefix, the Windows insert syntax,
// the tagged form and the capture log.
#include "ks/imsg.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using ::testing::HasSubstr;

// Formats literal texts and the messages of a small table and compares the exact output, return
// values and error reports. Literal formats pass -1 as the message number, while table messages
// pass an index that picks both the text and its id. The helper fmt formats with tagging ruled
// out; the other cases call the layer directly, with the tagging switch off or on. Cases that read
// printed output or change the environment run in a child process.
const char *const kTexts[] = {"Found %s\n", "%d of %s", "%-5s|%5.2f|%c|%*d|%%|%I64d\n",
                              "Value: %1!d!"};
// Entries run parallel to kTexts: index 2 picks the "%-5s|" text and shows up as id 12 in tags.
// The two arrays must keep the same order and length.
const uint16_t kIds[] = {7, 9, 12, 13};
const imsg_msg_table_t kTable = {"qltest_lib", "qltest/fmt", 1, 4, kTexts, kIds};

class ImsgFmt : public qltest::HostTest {
 protected:
  void TearDown() override {
    // The switch belongs to the process, so a test that left it on would give tagged text to the
    // tests after it.
    imsg_ate_disable_tagging();
    HostTest::TearDown();
  }
};

std::string fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = imsg_vsnprintf_taggable(IMSG_TAG_NEVER, buf, sizeof buf, format, -1, args);
  va_end(args);
  // The string is built from the returned length, so a wrong count fails the comparison as well as
  // wrong text does.
  return n < 0 ? "<failed>" : std::string(buf, size_t(n));
}

TEST_F(ImsgFmt, InsertSyntaxTakesArgumentsByNumber) {
  long long big = 1LL << 40;
  EXPECT_EQ(fmt("%1!d! of %2!s!", 3, "x"), "3 of x");
  EXPECT_EQ(fmt("%2!s! before %1!d!", 3, "x"), "x before 3");
  EXPECT_EQ(fmt("%1!s! and %1!s!", "twice"), "twice and twice");
  EXPECT_EQ(fmt("%1!s! default %2", "s1", "s2"), "s1 default s2");
  // Numbers count arguments, not their size: %2 is still the 7 after a 64-bit value.
  EXPECT_EQ(fmt("%1!I64d!/%2!d!/%3!I64u!", big, 7, 5ULL), "1099511627776/7/5");
  EXPECT_EQ(fmt("%1!-4d!|%2!5.1f!|%3!x!", 42, 2.25, 255u), "42  |  2.2|ff");
  // Each star uses up an argument, so the first insert takes 6, 2 and "Bill", and "Bob" is number
  // 4.
  EXPECT_EQ(fmt("%1!*.*s!|%4!s!", 6, 2, "Bill", "Bob"), "    Bi|Bob");
  // %n and %t give a newline and a tab, and %0 ends the text, so "ignored" is dropped.
  EXPECT_EQ(fmt("100%% %1!d!%n%tx%0ignored", 1), "100% 1\n\tx");
}

TEST_F(ImsgFmt, PlainFormatsTakeTheI64Prefix) {
  long long big = -(1LL << 35);
  EXPECT_EQ(fmt("%I64d|%5I64u|%d", big, 12ULL, 3), "-34359738368|   12|3");
  char buf[128];
  // The star takes 4 as the width of 7, giving "   7", and %% takes no argument, so big still
  // matches the last directive.
  ASSERT_GT(imsg_snprintf(buf, sizeof buf, &kTable, 2, "ab", 1.5, 'z', 4, 7, big), 0);
  EXPECT_STREQ(buf, "ab   | 1.50|z|   7|%|-34359738368\n");
  EXPECT_EQ(imsg_sprintf(buf, "%I64d|%-3I64u|", -1, big, 5ULL), 17);
  EXPECT_STREQ(buf, "-34359738368|5  |");
}

TEST_F(ImsgFmt, MalformedInsertsAndTooManySlotsAreReported) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    printf("[%s]", fmt("%1!d", 3).c_str());
    // Ten 64-bit values need slots up to 19 of a 32-bit argument array.
    printf("[%s]", fmt("%1!I64d!%2!I64d!%3!I64d!%4!I64d!%5!I64d!%6!I64d!", 1LL, 2LL, 3LL, 4LL,
                       5LL, 6LL).c_str());
    return 0;
  });
  // The unclosed insert gives an empty text, not a failure, or fmt would have returned "<failed>".
  // Too many slots are reported, yet the text comes out whole.
  EXPECT_EQ(r.out, "[][123456]");
  EXPECT_EQ(r.err, "qltool: Error: IMSG Internal Error(FM): 87\n"
                   "qltool: Error: Internal Error, too many directives.\n");
}

TEST_F(ImsgFmt, InsertTextThatDoesNotFitIsCut) {
  char buf[6];
  // "Value: 123456" needs 13 bytes and a terminator. Six bytes hold "Value" and the terminator,
  // and -1 reports the cut.
  EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &kTable, 3, 123456), -1);
  EXPECT_STREQ(buf, "Value");
  EXPECT_EQ(imsg_snprintf(buf, sizeof buf, "%1!s!", -1, "abc"), 3);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(ImsgFmt, TaggedFormNamesTheMessageAndItsValues) {
  imsg_ate_enable_tagging();
  ASSERT_TRUE(imsg_ate_tagging_is_enabled());
  char buf[512];
  int n = imsg_snprintf(buf, sizeof buf, &kTable, 0, "two words");
  EXPECT_EQ(std::string(buf),
            "\nTAG_ID:qltest/fmt!!0!!7:END_ID\n"
            "TAG_RAW:Found %s\\n:END_RAW\n"
            "TAG_VALUES:two words:END_VALUES\n");
  EXPECT_EQ(n, int(strlen(buf)));

  // The values are listed as formatted, so 1.5 appears as " 1.50" and 7 with its width as "   7".
  // The star's width and %% get no entry of their own.
  imsg_snprintf(buf, sizeof buf, &kTable, 2, "a\tb", 1.5, 'z', 4, 7, 1LL << 33);
  EXPECT_EQ(std::string(buf),
            "\nTAG_ID:qltest/fmt!!2!!12:END_ID\n"
            "TAG_RAW:%-5s|%5.2f|%c|%*d|%%|%I64d\\n:END_RAW\n"
            "TAG_VALUES:a\\tb!! 1.50!!z!!   7!!8589934592:END_VALUES\n");

  // A literal format has no table to name, so the tag carries "no subsys" and -1 twice. A null
  // string is spelled out instead of being read.
  imsg_snprintf(buf, sizeof buf, "%s and %s", -1, nullptr, "x\ny");
  EXPECT_EQ(std::string(buf),
            "\nTAG_ID:no subsys!!-1!!-1:END_ID\n"
            "TAG_RAW:%s and %s:END_RAW\n"
            "TAG_VALUES:<<<NULL STRING>>>!!x\\ny:END_VALUES\n");
}

TEST_F(ImsgFmt, TaggingModesOfTheCaller) {
  char buf[256];
  // Mode 3 tags with the switch off, mode 1 never tags.
  imsg_snprintf_taggable(IMSG_TAG_ALWAYS, buf, sizeof buf, &kTable, 1, 5, "z");
  EXPECT_THAT(std::string(buf), HasSubstr("TAG_VALUES:5!!z:END_VALUES\n"));
  imsg_ate_enable_tagging();
  imsg_snprintf_taggable(IMSG_TAG_NEVER, buf, sizeof buf, &kTable, 1, 5, "z");
  EXPECT_STREQ(buf, "5 of z");
  // A tagged text that does not fit is cut like any other.
  char small[16];
  EXPECT_EQ(imsg_snprintf(small, sizeof small, &kTable, 1, 5, "z"), -1);
  EXPECT_STREQ(small, "\nTAG_ID:qltest/");
}

TEST_F(ImsgFmt, TaggingSwitchFromTheEnvironment) {
  for (const char *value : {"True", "TRUE", "true", "yes", ""}) {
    SCOPED_TRACE(value);
    // Setting the variable in a child keeps one value from reaching the next round; the exit
    // status carries the answer back.
    qltest::ChildResult r = qltest::run_child([&] {
      setenv("QUILLON_ENABLE_ATE_MESSAGES", value, 1);
      return imsg_ate_tagging_is_enabled();
    });
    bool on = std::string(value) != "yes" && *value;
    EXPECT_EQ(r.status, on ? 1 : 0);
  }
}

TEST_F(ImsgFmt, PrintedMessagesAreTaggedWhenTheSwitchIsOn) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    imsg_ate_enable_tagging();
    // The given subsystem replaces the table's own in the tag, while id and text still come from
    // kTable. The program prefix stays outside the tagged block.
    imsg_print_shared(IMSG_KIND_ERROR, "other/subsys", &kTable, 0, "it");
    return 0;
  });
  EXPECT_EQ(r.err, "qltool: Error: \nTAG_ID:other/subsys!!0!!7:END_ID\n"
                   "TAG_RAW:Found %s\\n:END_RAW\nTAG_VALUES:it:END_VALUES\n");
}

TEST_F(ImsgFmt, CaptureLogRecordsEachFormattedMessage) {
  const std::string base = host().path() + "/capture";
  qltest::ChildResult r = qltest::run_child([&] {
    setenv("QUILLON_IMSG_CAPTURE_LOG", base.c_str(), 1);
    imsg_print(IMSG_KIND_OUT, &kTable, 0, "one");
    // A literal text has no id and leaves no line in the capture log.
    imsg_print(IMSG_KIND_OUT, "literal\n", -1);
    // A message that outgrows the output buffer is recorded once.
    std::string big(40000, 'b');
    imsg_print(IMSG_KIND_OUT, &kTable, 1, 2, big.c_str());
    // The capture file's name ends in the process id, so the child reports its id on standard
    // error, where nothing else may be printed.
    fprintf(stderr, "%d", int(getpid()));
    return 0;
  });
  std::string pid = r.err;
  // The log holds the raw formats, not the inserted values. The first entry is followed by an
  // empty line because its text brings its own newline.
  EXPECT_EQ(qltest::read_file(base + "." + pid), "## library : subsys : msg ID : msg text\n"
                        "qltest_lib : qltest/fmt : 7 : Found %s\n\n"
                        "qltest_lib : qltest/fmt : 9 : %d of %s\n");
}

}  // namespace
