// The config spec scanner and parser: tokens, rules and their values, positions of syntax
// errors, error recovery and the include directive.  Each case parses a file as cfs_parse does:
// the input stack on the file, the build areas and a parse context set, then cfs_yyparse.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cm_support.h"
#include "cm/cfs.h"
#include "cm/cfs_gram.h"
#include "cm/mf_io.h"
#include "cwd_guard.h"
#include "host_fixture.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "locale_guard.h"

namespace {

// A rule in one line of text, for comparing whole rule lists.
std::string describe(const cfs_rule_t *r) {
  // A null value adds nothing, while an empty string still gives " name=", so an absent value and
  // an empty one stay apart in the compared text.
  auto opt = [](const char *name, const char *value) {
    return value != nullptr ? std::string(" ") + name + "=" + value : std::string();
  };
  auto flag = [](const char *name, int on) { return on ? std::string(" ") + name : std::string(); };
  switch (r->kind) {
    case CFS_RULE_ELEMENT: {
      // The selector kind is printed as its number, so the expected strings in the tests depend on
      // the numeric values of the kinds.
      std::string s = std::string("element ") + r->pattern + " sel" + std::to_string(r->sel_kind);
      // A null value leaves out the equals sign: "element * -none" reads "sel14", while CHECKEDOUT
      // carries an empty value and reads "sel5=".
      if (r->sel_value != nullptr) s += std::string("=") + r->sel_value;
      // The options come out in this fixed order, not in the order of the spec, so "-dir -file
      // -eltype t" and "-file -eltype t -dir" both give "file dir eltype=t". The type, branch and
      // select texts are printed just when their flags are set; the time has no flag and goes by
      // its null pointer.
      s += flag("file", r->is_file) + flag("dir", r->is_directory) +
           (r->has_eltype ? opt("eltype", r->eltype) : "") + flag("nco", r->nocheckout) +
           (r->own_mkbranch ? opt("mkbranch", r->branch) : "") + opt("time", r->time_text) +
           (r->has_select ? opt("select", r->select) : "") + flag("ci", r->ci) +
           flag("sfm", r->sfm);
      return s;
    }
    case CFS_RULE_TIME:
      return std::string("time ") + r->time_text;
    case CFS_RULE_END_TIME:
      // A bare "end time" has no text, and building a std::string from a null pointer is
      // undefined, hence the test.
      return std::string("end time") + (r->time_text ? std::string(" ") + r->time_text : "");
    case CFS_RULE_MKBRANCH:
      return std::string("mkbranch ") + r->branch + flag("override", r->override);
    case CFS_RULE_END_MKBRANCH:
      return std::string("end mkbranch") + (r->branch ? std::string(" ") + r->branch : "");
    case CFS_RULE_SCOPE: {
      std::string s = std::string("load") + flag("nocopy", r->nocopy);
      void *value = nullptr;
      // A null element starts the walk and the returned one continues it; each step leaves the
      // path in value. The paths keep the order of the spec.
      for (list_elem_t *e = list_next(r->paths, nullptr, &value); e != nullptr;
           e = list_next(r->paths, e, &value))
        s += std::string(" ") + static_cast<const char *>(value);
      return s;
    }
    case CFS_RULE_IDENTITY:
      return std::string("identity ") + r->id_kind + " " + r->id_text + " " + r->id_version_text;
    case CFS_RULE_SFM:
      return "sfm";
    case CFS_RULE_END_SFM:
      return "end sfm";
  }
  // A kind without a case above gives a text that no expected list holds, so it shows up as a
  // failed comparison instead of vanishing.
  return "kind " + std::to_string(r->kind);
}

// What one parse left behind, copied into strings so that nothing points into the storage areas,
// which are gone when parse returns. A result still at -1 means the parser was never run.
struct Parsed {
  int result = -1;
  int errors = 0;
  std::vector<std::string> rules;
  std::string out;  // standard output and error
  std::string stdout_only;
};

// Each call of parse sets up the whole parser state and takes it down again, so a test may parse
// several texts in a row without one affecting the next.
class CfsGramTest : public cmtest::WorkDirTest {
 protected:
  // Parses text as the file "cs".
  Parsed parse(const std::string &text) {
    file("cs", text);
    Parsed p;
    // The builders the parser calls work in these two areas, so both are set before the parse and
    // must live until the rules have been described.
    stg_area_t area = stg_create_area(1024);
    stg_area_t scratch = stg_create_area(1024);
    cfs_build_init(area, scratch);
    // Zeroed, so the error count starts at 0 and the rule list is empty. The parser reports
    // through this local, which is why the context is reset before the function returns.
    cfs_parse_ctx_t ctx{};
    cfs_set_parse_context(&ctx);
    list_hdr_t *names = list_create(STG_AREA_HEAP, 0);
    // The list takes a plain char pointer, hence the cast; the literal outlives the list.
    list_append(names, const_cast<char *>("cs"));
    {
      cmtest::Output out;
      // When the file cannot be put on the input stack the parser is skipped, but the stack is
      // still closed. The output is read after that, so whatever the closing prints is included.
      if (mf_io_init(names, nullptr, nullptr, nullptr, 0, 0) == 0) p.result = cfs_yyparse();
      mf_io_term();
      p.stdout_only = out.out();
      p.out = out.text();
    }
    list_destroy(names);
    p.errors = ctx.error_count;
    void *value = nullptr;
    // The rules must become text here, before their areas are deleted below.
    for (list_elem_t *e = list_next(ctx.rule_list, nullptr, &value); e != nullptr;
         e = list_next(ctx.rule_list, e, &value))
      p.rules.push_back(describe(static_cast<cfs_rule_t *>(value)));
    // Context and areas are detached first and deleted afterwards, so the parser and builders are
    // not left holding pointers to freed memory.
    cfs_set_parse_context(nullptr);
    cfs_build_init(nullptr, nullptr);
    stg_delete_area(&scratch);
    stg_delete_area(&area);
    return p;
  }
};

using cmtest::count_of;

// Keywords are taken in upper, lower or capitalized form, but CHECKEDOUT as a selector must be
// upper case: "checkedout" is an ordinary version text (sel1). The cases also cover rules ended by
// a semicolon or by the end of the file, options in different places, and a repeated option, where
// the last one wins.
TEST_F(CfsGramTest, AcceptedSpecsGiveTheirRules) {
  struct Case {
    const char *text;
    // In the form that describe gives, in the order of the spec; an empty list means that the text
    // holds no rule at all.
    std::vector<std::string> rules;
  } cases[] = {
      {"ELEMENT * CHECKEDOUT\nElement * CHECKEDOUT\nelement * CHECKEDOUT\n",
       {"element * sel5=", "element * sel5=", "element * sel5="}},
      {"element * checkedout", {"element * sel1=checkedout"}},
      {"element -File x", {"element -File sel1=x"}},  // options are lower case only
      {"element * CHECKEDOUT; element * /main/LATEST\n",
       {"element * sel5=", "element * sel1=/main/LATEST"}},
      {"element * CHECKEDOUT # a comment\n", {"element * sel5="}},
      {"element 'load' x", {"element load sel1=x"}},
      {"element 'a b' x", {"element a b sel1=x"}},
      {"load \"a\\\"b\"", {"load a\\\"b"}},  // the backslash before the quote stays
      {"element 'abc x", {"element 'abc sel1=x"}},  // unterminated: back to the text rule
      {"element 'a'b x", {"element 'a'b sel1=x"}},  // the longer text wins
      {"element a#b x#y", {"element a#b sel1=x#y"}},
      {"mkbranch -override b\nmkbranch b -override\nmkbranch b\n",
       {"mkbranch b override", "mkbranch b override", "mkbranch b"}},
      {"element -file -eltype t -dir p v\nelement -dir -file -eltype t p v\n",
       {"element p sel1=v file dir eltype=t", "element p sel1=v file dir eltype=t"}},
      {"element -eltype a -eltype b p v", {"element p sel1=v eltype=b"}},
      {"load -ncopy p q\nload r\n", {"load nocopy p q", "load r"}},
      {"element * v -mkbranch b -nco -time t -sfm", {"element * sel1=v nco mkbranch=b time=t sfm"}},
      {"element * -config d.o -select s -ci -nocheckout",
       {"element * sel7=d.o nco select=s ci"}},
      {"element * -none\nelement -directory * -error\n",
       {"element * sel14", "element * sel15 dir"}},
      {"time t1\nend time\nEND TIME t2\nsfm\nend sfm\nidentity k i v\nend mkbranch\n"
       "end mkbranch b\n",
       {"time t1", "end time", "end time t2", "sfm", "end sfm", "identity k i v", "end mkbranch",
        "end mkbranch b"}},
      {"", {}},
      {"# only\n\n   # comments\n;;\n", {}},
      {"\n\nelement * x\r\n", {"element * sel1=x\r"}},  // a carriage return is text
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.result, 0) << p.out;
    EXPECT_EQ(p.errors, 0) << p.out;
    EXPECT_EQ(p.rules, c.rules);
    // Accepted text must print nothing, so a stray warning fails the case too.
    EXPECT_EQ(p.out, "");
  }
}

// An error in the last word of a line, or at its newline, is placed "near the end". Elsewhere a
// column is given, one past the start of the offending word: in "element load x" the word load
// starts in column 9 and 10 is reported. The semicolon of "end ;" is reported at its own column,
// 5.
TEST_F(CfsGramTest, RejectedRulesAreReportedDroppedAndCounted) {
  struct Case {
    const char *text;
    const char *message;  // the syntax error's position
    std::vector<std::string> rules;  // those that stand
  } cases[] = {
      {"element -FILE x y\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"element load x\n", "Syntax error on line 1, near column 10, file \"cs\".\n", {}},
      {"element x'a b' v\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"elements * x\n", "Syntax error on line 1, near column 2, file \"cs\".\n", {}},
      {"element * x -rm\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"element { x\n", "Syntax error on line 1, near column 10, file \"cs\".\n", {}},
      {"element * x }\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"end\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"identity k i\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"identity k i v w\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"element * v -select s\n", "Syntax error on line 1, near column 14, file \"cs\".\n", {}},
      {"load\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"load -ncopy\n", "Syntax error near the end of line 1, file \"cs\".\n", {}},
      {"CHECKEDOUT x\n", "Syntax error on line 1, near column 2, file \"cs\".\n", {}},
      {"end ;\n", "Syntax error on line 1, near column 5, file \"cs\".\n", {}},  // no read-ahead
      {"time a\n\nelement *\ntime b", "Syntax error near the end of line 3, file \"cs\".\n",
       {"time a", "time b"}},
      {"time a\nelement *", "Syntax error near the end of line 2, file \"cs\".\n", {"time a"}},
      {"elementx * y\n", "Syntax error on line 1, near column 2, file \"cs\".\n", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    // The parser recovers and finishes, so its result is 0 even though a rule was lost; the error
    // count is what tells.
    EXPECT_EQ(p.result, 0) << p.out;
    EXPECT_EQ(p.errors, 1) << p.out;
    EXPECT_EQ(p.rules, c.rules);
    EXPECT_NE(p.out.find(c.message), std::string::npos) << p.out;
    // One broken rule must not set off a chain of further messages.
    EXPECT_EQ(count_of(p.out, "Syntax error"), 1u) << p.out;
  }
}

// After an error yacc holds back further messages until three tokens have been shifted. In "{;}x"
// the first broken rule ends at the semicolon and the second follows at once, so it is counted
// without a message of its own.
TEST_F(CfsGramTest, RecoveryReportsOnceForThreeTokens) {
  // One message; both rules the error recovery consumed count.
  Parsed p = parse("{;}x\nelement * y\n");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.errors, 2);
  EXPECT_EQ(count_of(p.out, "Syntax error"), 1u) << p.out;
  EXPECT_EQ(p.rules, std::vector<std::string>{"element * sel1=y"});

  // Errors further apart are each reported.
  p = parse("end\nelement * y\nend\n");
  // The good rule between the two errors shifts more than three tokens, which ends the silence, so
  // here messages and errors agree.
  EXPECT_EQ(p.errors, 2);
  EXPECT_EQ(count_of(p.out, "Syntax error"), 2u) << p.out;
  EXPECT_NE(p.out.find("near the end of line 3,"), std::string::npos) << p.out;
}

// The tokens of the included file take the place of the directive, even in the middle of a rule:
// "element include rest" becomes "element * CHECKEDOUT". The file rest has no newline of its own,
// yet "time b" after it starts a new rule.
TEST_F(CfsGramTest, TheIncludeDirectiveReadsAFileInPlace) {
  file("inc", "element * x\n");
  file("rest", "* CHECKEDOUT");
  Parsed p = parse("time a\ninclude inc\nINCLUDE   inc  \nelement include rest\ntime b\n");
  EXPECT_EQ(p.result, 0) << p.out;
  EXPECT_EQ(p.errors, 0) << p.out;
  EXPECT_EQ(p.rules, (std::vector<std::string>{"time a", "element * sel1=x", "element * sel1=x",
                                               "element * sel5=", "time b"}));

  // An include in an included file, and the keyword followed by its newline.
  file("outer", "include inc\nend time\n");
  p = parse("include\nouter\nsfm\n");
  EXPECT_EQ(p.errors, 0) << p.out;
  // The order shows that inc is finished before outer goes on, and outer before cs. An "end time"
  // with nothing open passes here, since matching blocks is left to the semantic pass.
  EXPECT_EQ(p.rules, (std::vector<std::string>{"element * sel1=x", "end time", "sfm"}));

  // A syntax error inside an included file names that file.
  file("bad", "end\n");
  p = parse("include bad\n");
  EXPECT_EQ(p.errors, 1);
  EXPECT_NE(p.out.find("Syntax error near the end of line 1, file \"bad\".\n"), std::string::npos)
      << p.out;
}

// An include that fails is skipped and counted, and the rules on both sides of it stand.
TEST_F(CfsGramTest, FailedIncludesAreReportedAndCounted) {
  Parsed p = parse("time a\ninclude nothere\nelement * x\n");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.errors, 1);
  EXPECT_EQ(p.rules, (std::vector<std::string>{"time a", "element * sel1=x"}));
  EXPECT_NE(p.out.find("File \"cs\", line 2\n"), std::string::npos) << p.out;
  // Compared up to the colon; the reason that follows is left open.
  EXPECT_NE(p.out.find("Unable to open include file \"nothere\": "), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("Unable to process include directive on line 2, file \"cs\"\n"),
            std::string::npos)
      << p.out;

  // 1023 characters fit; the 1024th does not, and the rest of the line is scanned as text.
  file("sfm", "sfm\n");
  // 1020 blanks and the three letters of the name make exactly 1023 characters. The rule comes out
  // of the file sfm, not from this line.
  p = parse("include " + std::string(1020, ' ') + "sfm\n");
  EXPECT_EQ(p.errors, 0) << p.out;
  EXPECT_EQ(p.rules, std::vector<std::string>{"sfm"});
  // Here the blanks alone fill the 1023 places and the x is one too many. The sfm after it is then
  // read as a rule of cs itself.
  p = parse("include " + std::string(1023, ' ') + "x sfm\n");
  EXPECT_EQ(p.errors, 1);
  EXPECT_NE(p.out.find("Line of config spec too long for internal buffer\n"), std::string::npos);
  EXPECT_NE(p.out.find("Unable to process include directive on line 1, file \"cs\"\n"),
            std::string::npos);
  EXPECT_EQ(p.rules, std::vector<std::string>{"sfm"});  // the rest of the line, as tokens
}

// The strings are built with explicit lengths, 25 being 12 + 1 + 12, because a plain literal would
// be cut at the NUL byte.
TEST_F(CfsGramTest, TextThatEndsEarlyCountsAnError) {
  // A NUL byte: reported where it stands, nothing after it read.
  Parsed p = parse(std::string("element * x\n\0element * y\n", 25));
  // The NUL byte stands between two rules, so the parser can still finish normally.
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.errors, 1);
  EXPECT_EQ(p.rules, std::vector<std::string>{"element * sel1=x"});
  EXPECT_NE(p.out.find("Syntax error on line 2, near column 1, file \"cs\".\n"), std::string::npos)
      << p.out;

  // Inside a rule the end of input then fails the parse.
  p = parse(std::string("element *\0", 10));
  // Compare "time a\nelement *" above, where the ordinary end of the file inside a rule is also an
  // error but the result stays 0.
  EXPECT_EQ(p.result, 1);

  // An invalid multibyte sequence: the input stack says so.
  qltest::LocaleGuard utf8("C.UTF-8");
  // Without a UTF-8 locale the bytes below would mean something else, so the test stops here.
  ASSERT_TRUE(utf8.ok());
  p = parse("element * \xc3\xa9\n\xff\nelement * z\n");
  EXPECT_EQ(p.errors, 1);
  EXPECT_NE(p.out.find("Invalid multibyte character: \xff\n"), std::string::npos) << p.out;
  // Guards the index below. What comes after the invalid byte is left open; just the rule before
  // it is compared.
  ASSERT_FALSE(p.rules.empty());
  EXPECT_EQ(p.rules[0], "element * sel1=\xc3\xa9");
  // Characters beyond the 16-bit range come back as the same bytes.
  p = parse("element \xf0\x9f\x98\x80/a 'x \xf0\x9f\x98\x80'\n");
  // These four bytes are one character above U+FFFF, which needs two 16-bit units. It is tried
  // both bare and inside quotes, and must survive the way in and out.
  EXPECT_EQ(p.errors, 0) << p.out;
  EXPECT_EQ(p.rules, std::vector<std::string>{"element \xf0\x9f\x98\x80/a sel1=x \xf0\x9f\x98\x80"});
}

// The parser can return 0 with errors counted, as the tests above show. This one checks that
// cfs_parse still refuses such a spec and hands none back.
TEST_F(CfsGramTest, EveryCountedErrorFailsTheParse) {
  // Held as std::string because one case contains a NUL byte, with its length of 13 given. The
  // name of 1024 letters is one longer than the include buffer takes.
  const std::string cases[] = {
      "include nothere\nelement * x\n",
      "{;}x\nelement * x\n",
      std::string("element * x\n\0", 13),
      "include " + std::string(1024, 'n') + "\n",
      "element * x\nelement *",
  };
  for (const std::string &text : cases) {
    // Cut to 40 characters to keep the long include line out of the failure text.
    SCOPED_TRACE(text.substr(0, 40));
    file("cs", text);
    cfs_t *cfs = nullptr;
    cmtest::Output out;
    EXPECT_EQ(cfs_parse("cs", nullptr, &cfs), 1025);
    EXPECT_EQ(cfs, nullptr);
    EXPECT_NE(out.text().find("Config spec parsing failed: \"cs\".\n"), std::string::npos)
        << out.text();
    // The expectations above do not stop the test, so a spec that was returned by mistake is
    // released here.
    cfs_free(&cfs);
  }
}

// The variable takes effect anew for each parse, as the three runs in one process show. Only "1"
// is seen to turn the trace on; "0" and the non-digit "x" leave standard output empty.
TEST_F(CfsGramTest, YydebugTracesTheParseOnStandardOutput) {
  set_env("YYDEBUG", "1");
  Parsed p = parse("element * CHECKEDOUT\n");
  EXPECT_EQ(p.result, 0);
  EXPECT_NE(p.stdout_only.find("Shifting token ELEMENT"), std::string::npos) << p.stdout_only;
  EXPECT_NE(p.stdout_only.find("Reducing stack by rule"), std::string::npos);
  EXPECT_NE(p.stdout_only.find("Entering state"), std::string::npos);
  set_env("YYDEBUG", "0");
  p = parse("element * CHECKEDOUT\n");
  EXPECT_EQ(p.stdout_only, "");
  set_env("YYDEBUG", "x");
  p = parse("element * CHECKEDOUT\n");
  EXPECT_EQ(p.stdout_only, "");
}

}  // namespace
