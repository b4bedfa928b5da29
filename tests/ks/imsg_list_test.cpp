// Message lists, text layout and the removal of style markers.
#include "ks/imsg.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "locale_guard.h"

namespace {
namespace imsg_list_test {

// Covers the list type that gathers messages into one buffer, and the helpers that measure, cut,
// pad and expand text. The list cases create a list, append table messages or plain strings, read
// the buffer and its fields directly, then reset or destroy it. The layout cases are mostly tables
// of inputs with the expected text, columns and bytes. Cases that print or change the environment
// run in a child process, so their streams can be read and their settings stay out of the later
// tests.
const char *const kTexts[] = {"%s-%d\n", "plain\n"};
const uint16_t kIds[] = {2, 3};
// The tagged case below expects this table's name, the 1 and the id 3 of entry 1 in its output, so
// changing them here breaks that text.
const imsg_msg_table_t kTable = {"qltest_lib", "qltest/list", 1, 2, kTexts, kIds};

class ImsgList : public qltest::HostTest {};


TEST_F(ImsgList, MessagesAppendInOrderAndResetEmpties) {
  imsg_list_t list;
  imsg_list_create(&list);
  imsg_list_add_msg(&list, &kTable, 0, "a", 1);
  imsg_list_add_msg(&list, &kTable, 1);
  imsg_list_add_str(&list, "text");
  // The empty and the null string both add nothing, which the length of 14 below confirms.
  imsg_list_add_str(&list, "");
  imsg_list_add_str(&list, nullptr);
  char *out = nullptr;
  EXPECT_STREQ(imsg_list_get_buf(&list, &out), "a-1\nplain\ntext");
  EXPECT_EQ(out, list.list_buf);
  // The count is 4 for "a-1\n", 6 for "plain\n" and 4 for "text", without the terminator.
  EXPECT_EQ(list.list_buf_len, 14);
  // A message that cannot be formatted adds nothing.
  imsg_list_add_msg(&list, &kTable, 5);
  // Index 5 lies past the two texts of the table, and what was gathered before stays intact.
  EXPECT_STREQ(list.list_buf, "a-1\nplain\ntext");
  imsg_list_reset(&list);
  EXPECT_STREQ(imsg_list_get_buf(&list, nullptr), "");
  // A reset empties the text but keeps a buffer of one step, so the list can be filled again at
  // once. Destroying it is what sets the pointer to null.
  EXPECT_EQ(list.list_buf_size, 512);
  imsg_list_destroy(&list);
  EXPECT_EQ(list.list_buf, nullptr);
  imsg_list_destroy(nullptr);
}

TEST_F(ImsgList, BufferGrowsByWholeStepsAndShrinksOnReset) {
  imsg_list_t list;
  imsg_list_create(&list);
  std::string text(600, 't');
  imsg_list_add_str(&list, text.c_str());
  // 600 characters and the terminator do not fit in 512 bytes, so the buffer goes to 2 * 512.
  EXPECT_EQ(list.list_buf_size, 1024);
  imsg_list_add_str(&list, text.c_str());
  // 1200 characters and the terminator pass 1024, so a third step is needed: 3 * 512.
  EXPECT_EQ(list.list_buf_size, 1536);
  EXPECT_EQ(std::string(list.list_buf), text + text);
  imsg_list_reset(&list);
  EXPECT_EQ(list.list_buf_size, 512);
  EXPECT_STREQ(list.list_buf, "");
  imsg_list_destroy(&list);
}

TEST_F(ImsgList, TaggableListsTagTheirMessages) {
  imsg_list_t list;
  imsg_list_create_taggable(IMSG_TAG_ALWAYS, &list);
  imsg_list_add_msg(&list, &kTable, 1);
  // The newline of the text is written as a backslash and an n in the raw part, which keeps that
  // part on one line. The values part is empty because "plain\n" takes no inserts.
  EXPECT_EQ(std::string(list.list_buf),
            "\nTAG_ID:qltest/list!!1!!3:END_ID\nTAG_RAW:plain\\n:END_RAW\nTAG_VALUES::END_VALUES\n");
  imsg_list_destroy(&list);
  // 9 is not an accepted mode; the list falls back to tagging when enabled instead of failing.
  imsg_list_create_taggable(9, &list);
  EXPECT_EQ(list.tag_mode, IMSG_TAG_WHEN_ENABLED);
  imsg_list_destroy(&list);
}

TEST_F(ImsgList, ListPrintsAsOneMessage) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    imsg_list_t list;
    imsg_list_create(&list);
    imsg_list_add_str(&list, "first\n");
    imsg_list_add_str(&list, "second\n");
    // The prefix is put once before the whole gathered text, so "second" has none. The plain write
    // to stdout below adds no prefix at all.
    imsg_list_print(&list, IMSG_KIND_ERROR);
    imsg_list_fprint(&list, stdout);
    imsg_list_destroy(&list);
    return 0;
  });
  EXPECT_EQ(r.err, "qltool: Error: first\nsecond\n");
  EXPECT_EQ(r.out, "first\nsecond\n");
}

TEST_F(ImsgList, TruncateNeverCutsACharacter) {
  // Splitting bytes into characters depends on the locale, so the case stops here if UTF-8 cannot
  // be set.
  qltest::LocaleGuard utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  char text[] = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // four two-byte characters
  EXPECT_EQ(imsg_charcount(text), 4);
  // The width counts two columns for each of these two-byte characters, hence 8 for 4 characters.
  EXPECT_EQ(imsg_strwidth(text), 8);
  EXPECT_EQ(imsg_truncate(text, 8), 0);
  EXPECT_STREQ(text, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  // Two characters take 4 columns and a third would need 6, so a limit of 5 keeps two. The result
  // is 1 when something was cut and 0 when the text already fitted.
  EXPECT_EQ(imsg_truncate(text, 5), 1);
  EXPECT_STREQ(text, "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(imsg_truncate(nullptr, 3), 0);
  EXPECT_EQ(imsg_disp_width("x", 0), 0);
  EXPECT_EQ(imsg_disp_width("", 2), 0);
  EXPECT_EQ(imsg_disp_width("\xc3\xa9", 2), 2);
}

TEST_F(ImsgList, MakeWidthTakesAndPads) {
  struct Case {
    const char *name;
    int width, take, from_end, right_align;
    const char *expected;
    int width_out;
  };
  // A take of -1 uses the whole text. The width is a minimum: "abcdef" in a width of 2 stays whole
  // and reports 6 columns.
  const Case cases[] = {
      {"start_left", 8, 3, 0, 0, "abc     ", 8},
      {"start_right", 8, 3, 0, 1, "     abc", 8},
      {"end_left", 8, 3, 1, 0, "def     ", 8},
      {"all", 8, -1, 0, 0, "abcdef  ", 8},
      {"wider_than_width", 2, -1, 0, 0, "abcdef", 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[16] = "unchanged";
    int width = -1;
    ASSERT_EQ(imsg_make_width("abcdef", c.width, c.take, c.from_end, c.right_align, sizeof buf,
                              buf, &width), 1);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(width, c.width_out);
  }
  char small[8] = "same";
  // Eight columns need nine bytes with the terminator, so the call returns 0 and leaves the buffer
  // untouched. A null width pointer is accepted.
  EXPECT_EQ(imsg_make_width("abcdef", 8, 3, 0, 0, sizeof small, small, nullptr), 0);
  EXPECT_STREQ(small, "same");
}

TEST_F(ImsgList, MakeWidthKeepsWholeCharacters) {
  qltest::LocaleGuard utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  char buf[16];
  int width = 0;
  // Three columns of two-byte characters hold one character.
  ASSERT_EQ(imsg_make_width("\xc3\xa9\xc3\xa8x", 4, 3, 0, 0, sizeof buf, buf, &width), 1);
  EXPECT_STREQ(buf, "\xc3\xa9  ");
  EXPECT_EQ(width, 4);
  // Counted from the end, "x" takes one column and the character before it two, which fills the
  // three columns exactly.
  ASSERT_EQ(imsg_make_width("\xc3\xa9\xc3\xa8x", 3, 3, 1, 0, sizeof buf, buf, &width), 1);
  EXPECT_STREQ(buf, "\xc3\xa8x");
}

TEST_F(ImsgList, DetabifyExpandsOneLine) {
  struct Case {
    const char *name;
    int tab_size, start_col;
    const char *text;
    int max_cols, buf_size;
    const char *expected;
    int cols, bytes, result;
  };
  // With a tab size of 0 a tab runs to column 8, so "\tA" gives 9 columns. With size 4, a tab
  // after "ab" adds two blanks, and one starting at column 3 adds a single blank. The result is 0
  // when a limit stops the text early. A copied newline counts as a byte but not as a column, and
  // a buffer of 4 holds three letters and the terminator.
  const Case cases[] = {
      {"tab_letter", 0, 0, "\tA", -1, 64, "        A", 9, 9, 1},
      {"max_too_small", 0, 0, "\tA", 4, 64, "", 0, 0, 0},
      {"max_exact", 0, 0, "\tA", 9, 64, "        A", 9, 9, 1},
      {"stop_before_letter", 0, 0, "\tAB", 9, 64, "        A", 9, 9, 0},
      {"mid_column", 4, 0, "ab\tc", -1, 64, "ab  c", 5, 5, 1},
      {"start_column", 4, 3, "\tc", -1, 64, " c", 2, 2, 1},
      {"newline_copied", 0, 0, "a\nb", -1, 64, "a\n", 1, 2, 1},
      {"cr_ends", 0, 0, "a\rb", -1, 64, "a", 1, 1, 1},
      {"buffer_limit", 0, 0, "abcdef", -1, 4, "abc", 3, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[64];
    int cols = -1, bytes = -1;
    // Rows with default tab size and start column go through the short call, the others through
    // the general one, so the table covers both.
    int r = c.tab_size == 0 && c.start_col == 0
                ? imsg_detabify(c.text, c.max_cols, c.buf_size, buf, &cols, &bytes)
                : imsg_detabify_general(c.tab_size, c.start_col, c.text, c.max_cols, c.buf_size,
                                        buf, &cols, &bytes);
    EXPECT_EQ(r, c.result);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(cols, c.cols);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST_F(ImsgList, TabSizeComesFromTheEnvironment) {
  qltest::ChildResult r = qltest::run_child([] {
    setenv("QUILLON_TAB_SIZE", "4", 1);
    char buf[16];
    int cols = 0, bytes = 0;
    imsg_detabify("\tA", -1, sizeof buf, buf, &cols, &bytes);
    // The exit status carries the column count to the parent: four blanks and the letter make 5.
    return cols;
  });
  EXPECT_EQ(r.status, 5);
}

TEST_F(ImsgList, StripStyleCharsRemovesOnlyMarkers) {
  // An octal escape takes at most three digits, so "\0011" is the byte 1 followed by the digit 1.
  // The sequences in the middle resemble markers but are none and must survive.
  char text[] = IMSG_STYLE_BOLD_ON "word" IMSG_STYLE_BOLD_OFF " \001\001Xy \001\0011Q"
                IMSG_STYLE_UNDERLINE_ON;
  // Source and destination are the same buffer here; the next call uses separate ones.
  EXPECT_STREQ(imsg_strip_style_chars(text, text), "word \001\001Xy \001\0011Q");
  char out[8];
  EXPECT_STREQ(imsg_strip_style_chars(out, IMSG_STYLE_ITALIC_OFF "a"), "a");
}

}  // namespace imsg_list_test
}  // namespace
