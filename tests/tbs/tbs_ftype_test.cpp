// File typing: the rule language of the magic files (through the rules of one file), the
// search path (read once per process: in a child), and the tests against files.
#include "tbs/tbs_ftype.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

class TbsFtypeTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    area_ = stg_create_area(0);
    ASSERT_NE(area_, nullptr);
  }
  void TearDown() override {
    stg_delete_area(&area_);
    HostTest::TearDown();
  }

  // Writes C:\<name> and returns its Windows name.
  std::string put(const std::string &name, const std::string &text) {
    host().write_file("drive_c/" + name, text);
    std::string win = "C:\\" + name;
    for (char &c : win)
      if (c == '/') c = '\\';
    return win;
  }

  // The names of the rule that the magic text gives for the file, "-" for none.
  std::string type(const std::string &magic, const std::string &file, int classes = 15,
                   const struct stat *st = nullptr, int fd = TBS_FT_NO_FD) {
    std::string rules = put("rules.magic", magic);
    const char **names = nullptr;
    if (tbs_file_type_opt_magic(file.c_str(), fd, st, classes, rules.c_str(), area_, &names) != 0)
      return "-";
    std::string out;
    for (const char **p = names; *p != nullptr; ++p) out += (out.empty() ? "" : " ") + std::string(*p);
    return out;
  }

  stg_area_t area_ = nullptr;
};

TEST_F(TbsFtypeTest, Grammar) {
  std::string text = put("t.c", "int x;\n");
  std::string other = put("y", "plain\n");
  std::string bin = put("x1", std::string("\0\1", 2));
  host().write_file("drive_c/d/keep", "");
  std::string dir = "C:\\d";
  struct Case {
    const char *magic;
    std::string file;
    const char *expected;
  } const kCases[] = {
      {"text_file : -printable ;\n", text, "text_file"},
      {"c_source text_file : -n \"*.c\" | -n \"*.h\" ;\n", text, "c_source text_file"},
      {"c_source text_file : -n \"*.c\" | -n \"*.h\" ;\n", other, "-"},
      // (name and kind) or printable: a printable file of another name still holds ...
      {"a : -n \"x*\" & -stat d | -p ;\n", other, "a"},
      // ... and a binary one named x1 that is no directory does not.
      {"a : -n \"x*\" & -stat d | -p ;\n", bin, "-"},
      {"a : -n \"x*\" & -stat d | -p ;\n", dir, "-"},
      {"a : -n \"d\" & -stat d | -p ;\n", dir, "a"},
      {"a : ( -n \"t.c\" ) & ! -stat d ;\n", text, "a"},
      {"a : -name \"t.c\" && -stat f ;\nb : -na \"t.c\" || -st d ;\n", text, "b"},
      // Rules before and after a faulty one stay.
      {"a : ! ! -p ;\nb : -p ;\n", text, "b"},
      // After the error the parser skips to the next ";", which ends the rule a.
      {"  # not a comment\na : -p ;\nb : -p ;\n", text, "b"},
      {"# a comment\n\t \nb : -p ;\n", text, "b"},
      {"a : ;\nb : -p ;\n", text, "b"},
      {"8bit_file : -p ;\n", text, "8bit_file"},
      {"a b\nc : -p ;\n", text, "a b c"},
      // Command tests are never run and stay unknown.
      {"a : -file \"echo hi\" ;\nb : ! -file \"x\" | -p ;\n", text, "b"},
      {"a : -token \"x;\" ;\n", text, "a"},
      {"a : -token \"y;\" ;\n", text, "-"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.magic);
    EXPECT_EQ(type(c.magic, c.file), c.expected);
  }
}

TEST_F(TbsFtypeTest, SyntaxErrorsAreReportedWithTheirLine) {
  std::string text = put("t", "hello\n");
  std::string rules = put("r.magic", "a : -p ;\n\nb : ! ! -p ;\nc : -p ;\n  # x\nd : -p ;\n");
  testing::internal::CaptureStderr();
  const char **names = nullptr;
  EXPECT_EQ(tbs_file_type_opt_magic(text.c_str(), TBS_FT_NO_FD, nullptr, 15, rules.c_str(), area_,
                                    &names),
            0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(names[0], "a");
  EXPECT_EQ(err,
            "noname: Error: syntax error on line 3 in type file \"C:\\r.magic\".\n"
            "noname: Error: syntax error on line 5 in type file \"C:\\r.magic\".\n");
}

TEST_F(TbsFtypeTest, NestingDepth) {
  std::string text = put("t", "hello\n");
  auto nested = [](int depth) {
    return std::string(size_t(depth), '(') + "-p" + std::string(size_t(depth), ')');
  };
  // The parser's stack grows up to its limit; past it the rest of the file is not read.
  EXPECT_EQ(type("a : " + nested(1000) + " ;", text), "a");
  testing::internal::CaptureStderr();
  EXPECT_EQ(type("a : ! -p ;\nb : " + nested(4000) + " ;\nc : -p ;", text), "-");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "noname: Error: yacc stack overflow on line 2 in type file \"C:\\rules.magic\".\n");
}

TEST_F(TbsFtypeTest, ParserTrace) {
  std::string text = put("t", "hello\n");
  for (const char *value : {"1", "0", "x"}) {
    SCOPED_TRACE(value);
    set_env("YYDEBUG", value);
    qltest::ChildResult r = qltest::run_child([&] {
      std::string got = type("a : -p ;", text);
      fflush(stdout);
      CHILD_CHECK_EQ(got, "a");
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("tbs_ft_yyparse: ") != std::string::npos, value[0] == '1') << r.out;
  }
}

TEST_F(TbsFtypeTest, Numbers) {
  // The byte at offset 8 is 'I'; 0x1F is 31 and 09 reads as 0.
  std::string file = put("n", "ABCDEFGHIJ" + std::string(21, '.') + "Z");
  struct Case {
    const char *magic, *expected;
  } const kCases[] = {
      {"a : -magic 010, byte, 0x49 ;", "a"},
      {"a : -magic 8, byte, 73 ;", "a"},
      {"a : -magic 0x1F, byte, 90 ;", "a"},
      {"a : -magic 31, \"Z\" ;", "a"},
      {"a : -magic 09, \"A\" ;", "a"},
      {"a : -magic 0, \"ABC\" ;", "a"},
      {"a : -magic 1, \"ABC\" ;", "-"},
      {"a : -magic 0, l_short, 0x4241 ;", "a"},
      {"a : -magic 0, b_short, 0x4142 ;", "a"},
      {"a : -magic 0, b_short, 0x4241 ;", "-"},
      {"a : -magic 0, l_long, 0x44434241 ;", "a"},
      {"a : -magic 0, b_long, 0x41424344 ;", "a"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.magic);
    EXPECT_EQ(type(c.magic, file), c.expected);
  }
}

TEST_F(TbsFtypeTest, MagicBeyondTheSampleWarns) {
  std::string file = put("big", std::string(600, 'a'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(type("\na : -magic 510, b_long, 1 ;\nb : ! -magic 510, b_long, 1 ;", file), "b");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "noname: Warning: Magic value beyond 512 bytes on line 2 in type file "
            "\"C:\\rules.magic\".\n"
            "noname: Warning: Magic value beyond 512 bytes on line 3 in type file "
            "\"C:\\rules.magic\".\n");
}

TEST_F(TbsFtypeTest, Classes) {
  std::string file = put("t.c", "text\n");
  // A name test with the name class off is unknown: the next rule is tried.
  EXPECT_EQ(type("a : -n \"*.c\" ;\nb : -p ;", file, TBS_FT_CLASS_CONTENTS), "b");
  EXPECT_EQ(type("a : ! -n \"*.c\" ;\nb : -p ;", file, TBS_FT_CLASS_CONTENTS), "b");
  EXPECT_EQ(type("a : -n \"t.c\" ;", file, TBS_FT_CLASS_NAME), "a");
  EXPECT_EQ(type("a : -p ;\nb : -stat f ;\nc : -stat r ;", file, TBS_FT_CLASS_STATUS), "c");
  // The status "not available" makes kind and contents tests unknown.
  EXPECT_EQ(type("a : -stat r ;\nb : ! -stat r ;\nc : ! -p ;\nd : -n \"t.c\" ;", file, 15,
                 TBS_FT_NO_STAT),
            "d");
  // A directory is of kind d; its contents tests are unknown.
  host().write_file("drive_c/dir/x", "");
  EXPECT_EQ(type("a : -p ;\nb : ! -p ;\nc : -stat d ;", "C:\\dir"), "c");
}

TEST_F(TbsFtypeTest, Printable) {
  struct Case {
    const char *what;
    std::string text;
    const char *expected;
  } const kCases[] = {
      {"empty", "", "p"},
      {"lines", "one\ntwo\tthree\n", "p"},
      {"NUL", std::string("ab\0cd", 5), "n"},
      {"600 bytes on one line", std::string(600, 'x'), "n"},
      {"256 bytes on one line", std::string(256, 'x'), "p"},
      {"257 bytes on one line", std::string(257, 'x'), "n"},
      {"control", "a\x01" "b", "n"},
      // Plain text is judged sixteen bytes at a time: what is not plain text in any place of
      // a block, or after the blocks, still counts; and the line feeds of every block count.
      {"control ending the first block", std::string(15, 'x') + "\x01" + std::string(16, 'y'),
       "n"},
      {"delete starting the second block", std::string(16, 'x') + "\x7f" + "yz", "n"},
      {"delete inside a block", std::string(20, 'x') + "\x7f" + std::string(20, 'y'), "n"},
      {"control inside a block", std::string(20, 'x') + "\x1f" + std::string(20, 'y'), "n"},
      {"a high byte after two blocks", std::string(32, 'x') + "\x80", "n"},
      {"NUL inside the second block", std::string(20, 'x') + std::string("\0z", 2) +
       std::string(12, 'y'), "n"},
      {"tabs and carriage returns", "a\tb\r\nc d\te\r\nf\tg\r\nh\ti\r\nj\tk\r\n", "p"},
      {"512 bytes, a line feed in the first block", "\n" + std::string(511, 'x'), "p"},
      {"512 bytes, a line feed in the last block", std::string(511, 'x') + "\n", "p"},
      {"512 bytes, a line feed after the last block", std::string(496, 'x') + "\n" +
       std::string(15, 'x'), "p"},
      {"513 bytes on one line read as 512", std::string(513, 'x'), "n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    std::string file = put("p", c.text);
    EXPECT_EQ(type("p : -p ;\nn : ! -p ;", file), c.expected);
  }
}

TEST_F(TbsFtypeTest, PrintableInUtf8) {
  // 170 three-byte characters and two bytes of the next: a full sample cut inside one.
  std::string text = "\n";
  while (text.size() < 600) text += "\xe2\x82\xac";
  std::string file = put("u", text);
  qltest::ChildResult r = qltest::run_child([&] {
    CHILD_CHECK_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::string out = type("p : -p ;\nn : ! -p ;", file);
    // An undecodable byte inside the sample stops the scan early.
    std::string bad = put("b", "abc\xff" "def");
    out += "|" + type("p : -p ;\nn : ! -p ;", bad);
    // Plain text around other characters, and what ends it after a block or more of it.
    const std::string plain(40, 'x');
    for (const std::string &text :
         {plain + "\xe2\x82\xac" + plain + "\n" + plain, "\xe2\x82\xac" + plain + "\x01",
          plain + "\x7f" + plain, plain + "\xff" + plain, plain + "\xe2\x82" + plain})
      out += "|" + type("p : -p ;\nn : ! -p ;", put("m", text));
    fputs(out.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "p|n|p|n|n|n|n") << r.err;
}

TEST_F(TbsFtypeTest, ShortFilesAndDescriptors) {
  std::string file = put("s", "ABC");
  // The short at offset 2 lies partly beyond the 3 bytes read.
  EXPECT_EQ(type("a : -magic 2, l_short, 0x4241 ;\nb : ! -magic 2, l_short, 0x4241 ;", file), "b");
  std::string big = put("big", "0123456789" + std::string(200, 'x'));
  int fd = open((host().path() + "/drive_c/big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  EXPECT_EQ(type("a : -magic 0, \"0123\" ;", big, 15, nullptr, fd), "a");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
  close(fd);
}

TEST_F(TbsFtypeTest, SearchPath) {
  host().write_file("drive_c/m/b.Magic", "b : -n \"b*\" ;\n");
  host().write_file("drive_c/m/a.magic", "a : -n \"*\" ;\n");
  host().write_file("drive_c/m/c.txt", "c : -p ;\n");
  host().write_file("drive_c/one.MAGIC", "one : -n \"x*\" ;\n");
  host().write_file("drive_c/two.txt", "two : -n \"y*\" ;\n");
  set_env("MAGIC_PATH", "C:\\two.txt;C:\\one.MAGIC;C:\\m");
  qltest::ChildResult r = qltest::run_child([] {
    std::string out;
    for (const char *f : {"C:\\x1", "C:\\y1", "C:\\b1", "C:\\zz"}) {
      const char **names = nullptr;
      out += tbs_file_type_opt(f, TBS_FT_NO_FD, TBS_FT_NO_STAT, TBS_FT_CLASS_NAME, &names) == 0
                 ? names[0]
                 : "-";
      out += " ";
    }
    const char *path = tbs_file_type_path();
    out += path != nullptr ? path : "(null)";
    fputs(out.c_str(), stdout);
    return 0;
  });
  // The files of a directory load in sorted order: a.magic's catch-all comes before b.
  EXPECT_EQ(r.out, "one a a a C:\\two.txt;C:\\one.MAGIC;C:\\m") << r.err;
}

TEST_F(TbsFtypeTest, OwnMagicFileLeavesTheRuleSet) {
  host().write_file("drive_c/m/a.magic", "proc : -n \"*\" ;\n");
  set_env("MAGIC_PATH", "C:\\m");
  std::string own = put("own.magic", "own : -n \"*\" ;\n");
  qltest::ChildResult r = qltest::run_child([&] {
    std::string out;
    const char **names = nullptr;
    out += tbs_file_type("C:\\f", TBS_FT_NO_FD, TBS_FT_NO_STAT, &names) == 0 ? names[0] : "-";
    out += tbs_file_type_opt_magic("C:\\f", TBS_FT_NO_FD, TBS_FT_NO_STAT, 15, own.c_str(),
                                   nullptr, &names) == 0
               ? names[0]
               : "-";
    out += tbs_file_type_opt_magic("C:\\f", TBS_FT_NO_FD, TBS_FT_NO_STAT, 15, "C:\\nosuch.magic",
                                   nullptr, &names) == 0
               ? names[0]
               : "-";
    out += tbs_file_type("C:\\f", TBS_FT_NO_FD, TBS_FT_NO_STAT, &names) == 0 ? names[0] : "-";
    fputs(out.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "procown-proc") << r.err;
  EXPECT_NE(r.err.find("Unable to open file \"C:\\nosuch.magic\""), std::string::npos) << r.err;
}

}  // namespace
