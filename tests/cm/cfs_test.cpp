// The compiled config spec's constructors, its message table and its parse entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfs_priv.h"
#include "cm/cfs.h"
#include "cm_support.h"
#include "ks/imsg.h"
#include "ks/stg.h"

namespace {

// Two fresh build areas, set as the build areas for the test and deleted after it.
class CfsBuild : public testing::Test {
 protected:
  void SetUp() override {
    area_ = stg_create_area(1024);
    scratch_ = stg_create_area(1024);
    // The constructors under test take no area argument, so this call must come before any of
    // them, including text() and opts().
    cfs_build_init(area_, scratch_);
  }
  void TearDown() override {
    // Both globals are cleared first, so nothing can reach a deleted area or a parse context that
    // lived on a test's stack.
    cfs_set_parse_context(nullptr);
    cfs_build_init(nullptr, nullptr);
    stg_delete_area(&scratch_);
    stg_delete_area(&area_);
  }
  // Gives the constructors a writable copy, since their char * parameters cannot take a literal.
  // The 1 picks the area and the 0 keeps quotes.
  char *text(const char *s) { return cfs_build_string(1, s, 0); }
  // The list begins as null and is created by the first add, so an empty `items` yields null.
  // Order is kept, which matters to the tests where the first or the last duplicate wins.
  list_hdr_t *opts(std::initializer_list<cfs_opt_t *> items) {
    list_hdr_t *list = nullptr;
    for (cfs_opt_t *o : items) list = cfs_build_add_to_list(0, list, o);
    return list;
  }

  stg_area_t area_ = nullptr;
  stg_area_t scratch_ = nullptr;
};

TEST(CfsHash, RotatesLeftByFiveAndAddsEachByte) {
  // 'a' is 97; rotated left by five it is 3104, and adding 'b' (98) gives 3202. The modulus is far
  // larger, so it leaves the sum unchanged.
  EXPECT_EQ(cfs_build_string_hash("ab", 0x7fffffff), 3202u);
  EXPECT_EQ(cfs_build_string_hash("", 7), 0u);
  // Bits rotated out at the top come back at the bottom: eight bytes of 0xff pass 32 bits.
  uint32_t h = 0;
  // The expected value is computed independently. Bytes count as unsigned 255; a sign-extended
  // char would add -1 instead. After five bytes h is 276012255, so the sixth rotation is the first
  // to carry bits around the top.
  for (int i = 0; i < 8; ++i) h = ((h << 5) | (h >> 27)) + 0xff;
  EXPECT_EQ(cfs_build_string_hash("\xff\xff\xff\xff\xff\xff\xff\xff", 0xffffffffu),
            h % 0xffffffffu);
}

TEST_F(CfsBuild, ConfigTablesTakeTheirSizeFromTheObjectCount) {
  // The cases sit on both sides of each step. The table grows once the objects reach twice the
  // buckets: 5 objects fit in 3 buckets, 6 need 11; 21 fit in 11, 22 need 127; 253 fit in 127, 254
  // need 511.
  const struct {
    int objects;
    int buckets;
  } cases[] = {{0, 3}, {5, 3}, {6, 11}, {21, 11}, {22, 127}, {253, 127}, {254, 511}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.objects);
    cfs_rule_t *rule = cfs_build_elem_rule(text("*"), cfs_build_sel1(CFS_SEL_CONFIG, text("d")),
                                           nullptr, nullptr);
    tbs_oid_t vob{}, ver{};
    for (int i = 0; i < c.objects; ++i) {
      const std::string name = "dir\\f" + std::to_string(i);
      // The index is stored in the version oid as well as in the name, so the walk below can tell
      // whether name and oid stayed together.
      ver.time_low = static_cast<uint32_t>(i);
      // `name` dies at the end of this iteration, yet pname is read after the loop, so the object
      // has to hold its own copy of the string.
      cfs_build_config_obj(rule, name.c_str(), &vob, &ver);
    }
    ASSERT_EQ(rule->config_count, c.objects);
    if (c.objects > 0) {  // newest first
      EXPECT_STREQ(rule->config_objs->pname, ("dir\\f" + std::to_string(c.objects - 1)).c_str());
    }
    cfs_build_config_ht(rule);
    // config_count changes meaning here: until cfs_build_config_ht it is the number of objects,
    // afterwards the number of buckets. With no objects there is still a table, of three empty
    // buckets.
    ASSERT_EQ(rule->config_count, c.buckets);
    int found = 0;
    for (int b = 0; b < c.buckets; ++b)
      for (cfs_config_obj_t *o = rule->config_ht[b]; o != nullptr; o = o->next) {
        // A lookup hashes the name modulo the bucket count, so an object chained in any other
        // bucket could not be found.
        EXPECT_EQ(cfs_build_string_hash(o->pname, static_cast<uint32_t>(c.buckets)),
                  static_cast<uint32_t>(b));
        EXPECT_EQ(std::string(o->pname), "dir\\f" + std::to_string(o->ver_oid.time_low));
        ++found;
      }
    // Together with the per-object checks, the total shows that building the table dropped no
    // object and chained none twice.
    EXPECT_EQ(found, c.objects);
  }
}

TEST_F(CfsBuild, ElementRulesTurnBackslashesIntoSlashesOutsideBraces) {
  // In a selector, translation stops at the first opening brace and does not resume after the
  // closing one: \main{a\b}\c becomes /main{a\b}\c, with its last backslash kept. Text within
  // braces is query text, where a backslash may belong to a quoted value.
  const struct {
    const char *pattern, *selector;
    const char *want_pattern, *want_selector;
  } cases[] = {
      {"\\vob\\src\\*.c", "\\main\\LATEST", "/vob/src/*.c", "/main/LATEST"},
      {"/vob/src/*.c", "/main/LATEST", "/vob/src/*.c", "/main/LATEST"},
      {"a\\b", "\\main\\{lbtype(X)&&attr==\"\\q\"}", "a/b", "/main/{lbtype(X)&&attr==\"\\q\"}"},
      {"x", "\\main{a\\b}\\c", "x", "/main{a\\b}\\c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    char *sel_text = text(c.selector);
    cfs_rule_t *r = cfs_build_elem_rule(text(c.pattern), cfs_build_sel1(CFS_SEL_VERSION, sel_text),
                                        nullptr, nullptr);
    EXPECT_EQ(r->kind, CFS_RULE_ELEMENT);
    EXPECT_STREQ(r->pattern, c.want_pattern);
    EXPECT_STREQ(r->sel_value, c.want_selector);
    EXPECT_EQ(r->sel_kind, CFS_SEL_VERSION);
    EXPECT_EQ(r->time, 0);
  }
  // Only version selectors are translated: a -config name stays as written.
  cfs_rule_t *r = cfs_build_elem_rule(text("*"), cfs_build_sel1(CFS_SEL_CONFIG, text("a\\b")),
                                      nullptr, nullptr);
  EXPECT_STREQ(r->sel_value, "a\\b");
}

TEST_F(CfsBuild, KindAndElementOptionsSetTheirFields) {
  cfs_rule_t *r = cfs_build_elem_rule(
      text("*"), cfs_build_sel1(CFS_SEL_CONFIG, text("do")),
      opts({cfs_build_opt1(CFS_KIND_ELTYPE, text("text_file")), cfs_build_opt0(CFS_KIND_FILE),
            cfs_build_opt0(CFS_KIND_DIRECTORY), cfs_build_opt1(CFS_KIND_ELTYPE, text("binary"))}),
      opts({cfs_build_elem_opt1(CFS_EOPT_MKBRANCH, text("br")),
            cfs_build_elem_opt0(CFS_EOPT_NOCHECKOUT),
            cfs_build_elem_opt1(CFS_EOPT_TIME, text("yesterday")),
            cfs_build_elem_opt1(CFS_EOPT_SELECT, text("s1")),
            cfs_build_elem_opt1(CFS_EOPT_SELECT, text("s2")), cfs_build_elem_opt0(CFS_EOPT_CI),
            cfs_build_elem_opt0(CFS_EOPT_SFM)}));
  // The kind flags are independent: -file, -directory and an element type can all be set on one
  // rule, and none clears another.
  EXPECT_TRUE(r->is_file && r->is_directory && r->has_eltype);
  EXPECT_STREQ(r->eltype, "binary");  // the later -eltype wins
  EXPECT_TRUE(r->own_mkbranch);
  EXPECT_STREQ(r->branch, "br");
  EXPECT_TRUE(r->nocheckout);
  EXPECT_STREQ(r->time_text, "yesterday");
  EXPECT_EQ(r->time, 0);  // converted by the semantic pass
  EXPECT_TRUE(r->has_select);
  EXPECT_STREQ(r->select, "s2");  // the later -select wins
  EXPECT_TRUE(r->ci && r->sfm);
}

// For these two options the first value stays, unlike -eltype and -select, where the later one
// replaces it. The parse context decides whether the duplicate is also reported and counted.
TEST_F(CfsBuild, SecondMkbranchOrTimeCountsOnlyDuringAParse) {
  const struct {
    long code;
    const char *message;
  } cases[] = {
      {CFS_EOPT_MKBRANCH, "Multiple mkbranch options near line 7, file \"cs\".\n"},
      {CFS_EOPT_TIME, "Multiple time options near line 7, file \"cs\".\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // A lambda, so that each run gets new lists and a new rule; the silent run and the reporting
    // run then start from the same input.
    auto build = [&] {
      return cfs_build_elem_rule(
          text("*"), cfs_build_sel1(CFS_SEL_VERSION, text("x")), nullptr,
          opts({cfs_build_elem_opt1(c.code, text("one")), cfs_build_elem_opt1(c.code, text("two"))}));
    };
    // Outside a parse: silent, the first stays.
    testing::internal::CaptureStderr();
    cfs_rule_t *r = build();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(c.code == CFS_EOPT_MKBRANCH ? r->branch : r->time_text, "one");

    // Value-initialised so that error_count starts at 0. The line and file set here are what the
    // message quotes, and the count must go up by one for one duplicate.
    cfs_parse_ctx_t ctx{};
    ctx.line = 7;
    ctx.file = "cs";
    cfs_set_parse_context(&ctx);
    testing::internal::CaptureStderr();
    build();
    const std::string err = testing::internal::GetCapturedStderr();
    // ctx goes out of scope with this iteration, and the next one needs its first build to run
    // outside a parse.
    cfs_set_parse_context(nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(ctx.error_count, 1);
  }
}

TEST_F(CfsBuild, RulesAreNumberedInListOrder) {
  cfs_t *cfs = cfs_build_cfs(nullptr);
  EXPECT_EQ(cfs->area, area_);
  cfs_rule_t *made[] = {cfs_build_time_rule(text("now")), cfs_build_end_time_rule(nullptr),
                        cfs_build_mkbranch_rule(text("b"), 1), cfs_build_end_mkbranch_rule(nullptr),
                        cfs_build_sfm_rule(), cfs_build_end_sfm_rule(),
                        cfs_build_identity_rule(text("k"), text("i"), text("3"))};
  for (cfs_rule_t *r : made) cfs->rule_list = cfs_build_add_to_list(1, cfs->rule_list, r);
  cfs->rule_list = cfs_build_add_to_list(1, cfs->rule_list, nullptr);  // nothing added
  ASSERT_EQ(list_length(cfs->rule_list), 7u);
  // The count passed equals the list length checked just above. The array is indexed by rule
  // number, so slot 0 stays null and seven rules occupy slots 1 to 7.
  cfs_build_rules(cfs, 7);
  ASSERT_EQ(cfs->rule_count, 7);
  EXPECT_EQ(cfs->rules[0], nullptr);
  // Written as numbers rather than enumerators, so renumbering the rule kinds fails here. They
  // follow the order of `made`, which is why 12, the identity rule, comes after 13 and 14.
  const int kinds[] = {7, 8, 9, 10, 13, 14, 12};
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(cfs->rules[i], made[i - 1]);
    EXPECT_EQ(cfs->rules[i]->rule_no, i);
    EXPECT_EQ(cfs->rules[i]->kind, kinds[i - 1]);
  }
  EXPECT_EQ(cfs->rules[3]->override, 1);
  EXPECT_STREQ(cfs->rules[3]->branch, "b");
  EXPECT_EQ(cfs->rules[2]->time_text, nullptr);
  // The constructor keeps the version as text; a bad one such as "abc" is reported only when a
  // whole file is parsed.
  EXPECT_STREQ(cfs->rules[7]->id_version_text, "3");
  // A null list stays null for a null item; a load rule keeps its paths and -ncopy.
  EXPECT_EQ(cfs_build_add_to_list(1, nullptr, nullptr), nullptr);
  list_hdr_t *paths = cfs_build_add_to_list(1, nullptr, text("/vob/a"));
  cfs_rule_t *load = cfs_build_scope_rule(paths, 1);
  EXPECT_EQ(load->kind, CFS_RULE_SCOPE);
  EXPECT_EQ(load->paths, paths);
  EXPECT_EQ(load->nocopy, 1);
}

TEST_F(CfsBuild, StringsCopyIntoTheChosenAreaAndStripQuotes) {
  const char *src = "'a b'";
  char *kept = cfs_build_string(1, src, 0);
  char *stripped = cfs_build_string(0, src, 1);
  EXPECT_NE(kept, src);
  EXPECT_STREQ(kept, "'a b'");
  EXPECT_STREQ(stripped, "a b");
  // Stripping removes the outer characters without checking that they are quotes, so a lone "x"
  // comes out as an empty string.
  EXPECT_STREQ(cfs_build_string(0, "x", 1), "");
}

TEST(CfsMisc, CursorCloseAndFree) {
  cfs_cursor_t cursor = 12;
  EXPECT_EQ(cfs_cursor_close(&cursor), 0);
  EXPECT_EQ(cursor, 0);
  // A null handle and a pointer to a null handle are both accepted; CfsParse relies on this when
  // it frees cfs_ before its first parse.
  cfs_t *none = nullptr;
  EXPECT_EQ(cfs_free(&none), 0);
  EXPECT_EQ(cfs_free(nullptr), 0);
}

TEST(CfsMessages, TableHoldsItsSeventyEightTexts) {
  const imsg_msg_table_t *t = _cfs_cm_msg_table_adr();
  EXPECT_STREQ(t->library, "cm_lib");
  EXPECT_STREQ(t->subsystem, "cm/cfs");
  EXPECT_EQ(t->set, 61);
  // An ASSERT, because the rows below index up to 77 and would read past the end of a shorter
  // table.
  ASSERT_EQ(t->count, 78);
  // Ids have gaps (index 20 holds 21, index 21 holds 25), so an id cannot be worked out from its
  // index. In the text of id 55, an octal escape ends after three digits: \0011B is the byte 1
  // followed by the characters "1B".
  const struct {
    int index, id;
    const char *text;
  } rows[] = {
      {0, 1, "Config spec parsing failed: \"%s\".\n"},
      {20, 21, "time"},
      {21, 25, "**unknown kind of rule (%ld)**"},
      {39, 55, "Cannot get config record info for \"%s\" \001\0011B[skipped]\001\0010B\n"},
      {64, 88, "Unable to resolve VOB tag in path \"%s\": %s\n"},
      {77, 101, "Illegal identity kind string specification \"%s\" (rule %d).\n"},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(t->ids[r.index], r.id) << r.index;
    EXPECT_STREQ(t->texts[r.index], r.text) << r.index;
  }
}

TEST(CfsMessages, VersionStampIsOneAlignedLine) {
  testing::internal::CaptureStdout();
  buildrec_print_verid();
  const std::string out = testing::internal::GetCapturedStdout();
  // Guards the substr and back() calls below, and requires some text after the 34-column name
  // field.
  ASSERT_GT(out.size(), 34u);
  EXPECT_EQ(out.substr(0, 34), "buildrec                          ");
  EXPECT_EQ(out.back(), '\n');
}

// cfs_parse over files written in a fresh working directory; the view is no snapshot view.
class CfsParse : public cmtest::WorkDirTest {
 protected:
  // Answers "no" for every uuid and reports success, so parsing does not depend on a real view.
  static tbs_status_t not_snapshot(const tbs_uuid_t *, int *is_ws) {
    *is_ws = 0;
    return 0;
  }
  void SetUp() override {
    WorkDirTest::SetUp();
    cm::set_is_ws_uuid(not_snapshot);
  }
  void TearDown() override {
    cm::set_is_ws_uuid(nullptr);
    cfs_free(&cfs_);
    WorkDirTest::TearDown();
  }
  // Writes `text` to the file `name` and parses it; the messages land in out_.
  tbs_status_t parse(const std::string &text, const char *name = "cs") {
    file(name, text);
    cfs_free(&cfs_);
    cfs_ = nullptr;
    // Must exist before cfs_parse runs, as it collects what the parse prints.
    cmtest::Output output;
    const tbs_status_t st = cfs_parse(name, nullptr, &cfs_);
    out_ = output.text();
    return st;
  }
  bool said(const std::string &text) const { return out_.find(text) != std::string::npos; }

  cfs_t *cfs_ = nullptr;
  std::string out_;
};

TEST_F(CfsParse, RulesAreNumberedFromOneWithoutBlanksOrLoneSemicolons) {
  ASSERT_EQ(parse("\n# only a comment\n;\nelement * CHECKEDOUT\n\n ; ;\ntime now\n"
                  "element -eltype a -eltype b foo /main/LATEST\nend time\n"),
            0)
      << out_;
  ASSERT_NE(cfs_, nullptr);
  ASSERT_EQ(cfs_->rule_count, 4);
  EXPECT_EQ(cfs_->rules[0], nullptr);
  const int kinds[] = {CFS_RULE_ELEMENT, CFS_RULE_TIME, CFS_RULE_ELEMENT, CFS_RULE_END_TIME};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(cfs_->rules[i]->rule_no, i);
    EXPECT_EQ(cfs_->rules[i]->kind, kinds[i - 1]);
  }
  EXPECT_EQ(cfs_->rules[1]->sel_kind, CFS_SEL_CHECKEDOUT);
  EXPECT_STREQ(cfs_->rules[3]->eltype, "b");  // the last -eltype
  // Rule 3 has no -time of its own and lies between "time now" and "end time", so it takes the
  // time of rule 2.
  EXPECT_EQ(cfs_->rules[3]->time, cfs_->rules[2]->time);  // inherited from the block
}

TEST_F(CfsParse, EmptyAndCommentOnlyFilesHaveNoRules) {
  for (const char *text : {"", "# nothing\n\n   \n# more"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(parse(text), 0) << out_;
    // No rules is a success with an empty spec, which callers can tell from a failure, where the
    // pointer is null.
    ASSERT_NE(cfs_, nullptr);
    EXPECT_EQ(cfs_->rule_count, 0);
  }
}

TEST_F(CfsParse, SlashesAndBackslashesCompileToTheSameRule) {
  ASSERT_EQ(parse("element src\\lib\\*.c \\main\\{created_since(x\\y)}\n"
                  "element src/lib/*.c /main/{created_since(x\\y)}\n"),
            0)
      << out_;
  ASSERT_EQ(cfs_->rule_count, 2);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_STREQ(cfs_->rules[i]->pattern, "src/lib/*.c");
    // The pattern is relative, so rel_pattern is the same as the full pattern.
    EXPECT_STREQ(cfs_->rules[i]->rel_pattern, "src/lib/*.c");
    EXPECT_STREQ(cfs_->rules[i]->sel_value, "/main/{created_since(x\\y)}");
  }
}

TEST_F(CfsParse, FailuresReturnNothingAndSayWhy) {
  // The semantic case expects all its messages from one run: the pass goes on after an error, and
  // the rule numbers show where each arose. The second identity rule is reported as a duplicate
  // even though the first had a bad version.
  const struct {
    const char *name;
    std::string text;
    tbs_status_t status;
    std::vector<std::string> messages;
  } cases[] = {
      {"syntax error", "element * CHECKEDOUT\nelement x\nelement y /main/LATEST\n", 1025,
       {"Config spec parsing failed: \"cs\".\n"}},
      // The rule is built when its newline has been read: the last token is on the next line.
      {"two -mkbranch", "\n\nelement * /main/LATEST -mkbranch a -mkbranch b\n", 1025,
       {"Multiple mkbranch options near line 4, file \"cs\".\n",
        "Config spec parsing failed: \"cs\".\n"}},
      {"two -time", "element * /main/LATEST -time now -time now;\n", 1025,
       {"Multiple time options near line 1, file \"cs\".\n",
        "Config spec parsing failed: \"cs\".\n"}},
      {"semantic errors", "end time\nelement * /main/LATEST -time notadate\nend sfm\n"
                          "identity k i abc\nidentity k i 1\n",
       1025,
       {"Extra END TIME (rule 1).\n", "Invalid date format: \"notadate\".\n",
        "Extra END SFM (rule 3).\n",
        "Illegal identity version specification \"abc\" (rule 4).\n",
        "Multiple identity rules (rule 5).\n", "Config spec semantic processing failed.\n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text), c.status);
    EXPECT_EQ(cfs_, nullptr);
    for (const std::string &m : c.messages) EXPECT_TRUE(said(m)) << m << "\n" << out_;
  }
  // The semantic failure is not a parse failure, and the other way round.
  parse("end time\n");
  EXPECT_FALSE(said("Config spec parsing failed"));
}

TEST_F(CfsParse, UnopenableFileIsTheInputStacksFailure) {
  // A non-null dummy that is never dereferenced; the null check below then proves that cfs_parse
  // itself cleared the result.
  cfs_t *cfs = reinterpret_cast<cfs_t *>(8);
  cmtest::Output output;
  EXPECT_EQ(cfs_parse("missing", nullptr, &cfs), TBS_ST_ERROR);
  const std::string err = output.text();
  EXPECT_EQ(cfs, nullptr);
  // The match ends at the colon because the reason after it is not fixed by this test.
  EXPECT_NE(err.find("Unable to open file \"missing\": "), std::string::npos) << err;
  // A parse after it starts afresh.
  ASSERT_EQ(parse("element * CHECKEDOUT\n"), 0) << out_;
  EXPECT_EQ(cfs_->rule_count, 1);
}

}  // namespace
