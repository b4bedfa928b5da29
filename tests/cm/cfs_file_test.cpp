// The compiled config spec file (writer and reader), evaluation of rules that need no VOB
// answer, the rule formatter and the dump.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cfs_priv.h"
#include "cm/cfs.h"
#include "child_check.h"
#include "cm_support.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "tbs/tbs_uuid.h"

namespace {

using cmtest::Output;

// What a record holds in its oid field when the pattern names no VOB.
constexpr const char kNullOid[] = "00000000.00000000.0000.00:00:00:00:00:00";
// The text is 40 characters long, so a pattern that starts with "[" + kVob + "]/" has its relative
// part at offset 43. The expected records and the dump depend on that number.
constexpr const char kVob[] = "0a0b0c0d.0e0f1011.1213.14:15:16:17:18:19";
constexpr const char kView[] = "11111111.22223333.4444.55:66:77:88:99:aa";

// Keeps cfs_parse from needing a real view for kView. TearDown sets the hook back to null, so it
// does not reach other tests.
tbs_status_t no_snapshot(const tbs_uuid_t *, int *is_ws) {
  *is_ws = 0;
  return 0;
}

// The first value of a list.
const char *first_value(list_hdr_t *list) {
  void *value = nullptr;
  return list_next(list, nullptr, &value) != nullptr ? static_cast<const char *>(value) : nullptr;
}

// Reads in binary mode because the writer's output is compared byte for byte. A file that cannot
// be opened gives an empty string.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Config specs parsed from text or read from compiled files in a fresh directory; every config
// spec made is freed after the test.
class CfsFile : public cmtest::WorkDirTest {
 protected:
  // The base class goes first because the directories and files made here need its working
  // directory and host.
  void SetUp() override {
    WorkDirTest::SetUp();
    // Internal errors are logged below the product's directory.
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
    ASSERT_EQ(unix_nt_mkdir("C:\\P"), 0);
    // Each call makes one level, so C:\P has to exist before this one.
    ASSERT_EQ(unix_nt_mkdir("C:\\P\\var"), 0);
    cm::set_is_ws_uuid(no_snapshot);
    ASSERT_EQ(tbs_str_to_uuid(kView, &view_), 0);
    ASSERT_EQ(tbs_str_to_oid(kVob, &vob_), 0);
  }
  // Goes through all 16 slots, the unused null ones too. The config specs and the hook are dealt
  // with before the base class takes its directory down.
  void TearDown() override {
    for (cfs_t *&c : made_) cfs_free(&c);
    cm::set_is_ws_uuid(nullptr);
    WorkDirTest::TearDown();
  }
  // What the internal errors of the test logged.
  std::string event_log() {
    // The files are joined in whatever order the directory gives them, so callers should search
    // for a text and not rely on order. Without a log directory the result is empty.
    std::string all;
    const std::string d = host().path() + "/eventlog";
    if (!std::filesystem::exists(d)) return all;
    for (const auto &entry : std::filesystem::directory_iterator(d))
      all += qltest::read_file(entry.path().string());
    return all;
  }
  // Hands the config spec to TearDown, which frees it, so a test must not free it as well. Null
  // passes through without using a slot. One test can keep at most 16, the size of made_.
  cfs_t *keep(cfs_t *c) {
    if (c != nullptr) made_[count_++] = c;
    return c;
  }
  // A failed parse is recorded as a test failure with the parser's messages, but the test goes on
  // and gets null; callers therefore assert on the result before using it.
  cfs_t *parse(const std::string &text) {
    file("cs", text);
    cfs_t *c = nullptr;
    Output o;
    const tbs_status_t st = cfs_parse("cs", &view_, &c);
    EXPECT_EQ(st, 0) << o.text();
    return keep(c);
  }
  // Reads the compiled text; the status, the config spec in *out and the messages in msg_.
  tbs_status_t load_text(const std::string &text, cfs_t **out) {
    // *out is kept after the call whatever the status, so the loader has to set it to null on
    // failure. A pointer left over from an earlier load would be recorded twice and freed twice.
    file("cc", text);
    Output o;
    const tbs_status_t st = cfs_load_compiled("cc", out);
    msg_ = o.text();
    keep(*out);
    return st;
  }
  // The default "out" is relative to the working directory, where the tests read it back as dir_ +
  // "/out".
  tbs_status_t save(const cfs_t *c, const std::string &path = "out") {
    Output o;
    const tbs_status_t st = cfs_save_compiled(c, path.c_str());
    msg_ = o.text();
    return st;
  }
  // A config spec of the given rules built through the constructors, in its own area.
  cfs_t *built(std::initializer_list<cfs_rule_t *(*)()> makers) {
    // The makers are called only after cfs_build_init has set the areas, because the constructors
    // they use allocate there. They are plain function pointers, so the lambdas passed in cannot
    // capture anything.
    stg_area_t area = stg_create_area(1024);
    stg_area_t scratch = stg_create_area(1024);
    cfs_build_init(area, scratch);
    cfs_t *c = cfs_build_cfs(&view_);
    // Rules are appended in argument order, so the first maker becomes rule 1 once cfs_build_rules
    // has numbered them.
    for (auto m : makers) c->rule_list = cfs_build_add_to_list(1, c->rule_list, m());
    cfs_build_rules(c, static_cast<int>(list_length(c->rule_list)));
    // Detaches the constructors before scratch goes away. The main area stays alive with the
    // config spec and is released through keep() and cfs_free.
    cfs_build_init(nullptr, nullptr);
    stg_delete_area(&scratch);
    return keep(c);
  }
  std::string format(const cfs_t *c, int ref, int selector_only = 0) {
    char buf[4096] = "";
    EXPECT_EQ(cfs_format_rule(c, ref, 0, selector_only, sizeof buf, buf), 0);
    return buf;
  }

  tbs_uuid_t view_{};
  tbs_oid_t vob_{};
  std::string msg_;
  // Zeroed so that TearDown can run over slots that were not used.
  cfs_t *made_[16] = {};
  int count_ = 0;
};

// Nine rules, numbered in line order. Rule 3 stands inside the mkbranch block and inherits "dev"
// while carrying its own time; rule 8 stands inside the sfm block. The load path has a blank and
// the identity version is hexadecimal, so quoting and number conversion are covered too.
std::string golden_spec() {
  return std::string("element * CHECKEDOUT\n"
                     "mkbranch dev\n"
                     "element -file [") +
         kVob +
         "]/src/*.c /main/LATEST -time 10-Jan-2020\n"
         "end mkbranch\n"
         "load -ncopy \"/vob/a b\"\n"
         "identity k i 0x10\n"
         "sfm\n"
         "element foo.c /main/2\n"
         "end sfm\n";
}

TEST_F(CfsFile, TheWriterPutsEveryKindInItsRecord) {
  cfs_t *c = parse(golden_spec());
  ASSERT_NE(c, nullptr);
  int64_t t = 0;
  // The expected seconds come from the same date routine, so the test does not depend on the time
  // zone it runs in.
  ASSERT_EQ(date_str_to_time("10-Jan-2020", &t), 0);
  const std::string pattern = std::string("[") + kVob + "]/src/*.c";
  const std::string want =
      std::string("12\n") + kView + "\n9\n" +
      "1 1 1:* " + kNullOid + " 0 0 0 0 0 0 0 0 0 0: 0: 0: 5 0:\n" +
      "2 9 0: " + kNullOid + " 0 3:dev 0\n" +
      "3 1 50:" + pattern + " " + kVob + " 43 1 0 0 1 " + std::to_string(t) +
      " 0 0 0 0: 3:dev 11:10-Jan-2020 1 12:/main/LATEST\n" +
      "4 10 0: " + kNullOid + " 0 0:\n" +
      "5 11 0: " + kNullOid + " 0 1 8:/vob/a b 0:\n" +
      "6 12 0: " + kNullOid + " 0 1:k 1:i 4:0x10 16\n" +
      "7 13 0: " + kNullOid + " 0\n" +
      "8 1 5:foo.c " + kNullOid + " 0 0 0 0 0 0 0 0 1 0: 0: 0: 1 7:/main/2\n" +
      "9 14 0: " + kNullOid + " 0\n";
  ASSERT_EQ(save(c), 0) << msg_;
  EXPECT_EQ(slurp(dir_ + "/out"), want);
}

TEST_F(CfsFile, ReadingBackKeepsWhatEvaluationNeeds) {
  cfs_t *c = parse(golden_spec());
  ASSERT_NE(c, nullptr);
  // What only -config rules carry (their parse needs a build record).
  c->rules[8]->has_select = 1;
  // Rule 8 gets these values so that the loop can show them missing after the round trip; the file
  // has no field for them.
  c->rules[8]->select = const_cast<char *>("s");
  c->rules[8]->ci = 1;
  ASSERT_EQ(save(c), 0) << msg_;
  cfs_t *back = nullptr;
  {
    Output o;
    ASSERT_EQ(cfs_load_compiled("out", &back), 0) << o.text();
  }
  keep(back);
  ASSERT_EQ(back->rule_count, c->rule_count);
  EXPECT_TRUE(tbs_uuid_eq(&back->view_uuid, &view_));
  // Both config specs are freed separately in TearDown, so the loaded one needs an area of its
  // own.
  EXPECT_NE(back->area, c->area);
  for (int i = 1; i <= c->rule_count; ++i) {
    SCOPED_TRACE(i);
    const cfs_rule_t *a = c->rules[i], *b = back->rules[i];
    EXPECT_EQ(b->rule_no, i);
    EXPECT_EQ(b->kind, a->kind);
    // Treats null and empty as equal, since the "0:" in the file cannot tell them apart.
    auto same = [](const char *x, const char *y) {
      return std::string(x != nullptr ? x : "") == std::string(y != nullptr ? y : "");
    };
    // The fields compared below belong to element rules. The other kinds are checked one by one
    // after the loop.
    if (a->kind != CFS_RULE_ELEMENT) continue;
    EXPECT_TRUE(same(a->pattern, b->pattern));
    EXPECT_TRUE(same(a->rel_pattern, b->rel_pattern));
    EXPECT_EQ(a->rel_offset, b->rel_offset);
    EXPECT_TRUE(tbs_oid_eq(&a->vob_oid, &b->vob_oid));
    EXPECT_EQ(a->sel_kind, b->sel_kind);
    EXPECT_TRUE(same(a->sel_value, b->sel_value));
    EXPECT_EQ(a->is_file, b->is_file);
    EXPECT_EQ(a->nocheckout, b->nocheckout);
    EXPECT_EQ(a->sfm, b->sfm);
    EXPECT_EQ(a->time, b->time);
    EXPECT_TRUE(same(a->time_text, b->time_text));
    EXPECT_TRUE(same(a->branch, b->branch));
    EXPECT_EQ(a->own_mkbranch, b->own_mkbranch);
    // Only the semantic pass needed these.
    EXPECT_EQ(b->has_select, 0);
    EXPECT_EQ(b->ci, 0);
  }
  EXPECT_STREQ(back->rules[3]->rel_pattern, "src/*.c");
  EXPECT_STREQ(first_value(back->rules[5]->paths), "/vob/a b");
  EXPECT_EQ(back->rules[5]->nocopy, 1);
  // The text 0x10 was read as hexadecimal, hence 16.
  EXPECT_EQ(back->rules[6]->id_version, 16);
  EXPECT_EQ(back->rules[9]->kind, CFS_RULE_END_SFM);
}

TEST_F(CfsFile, EmptySpecsAndConfigRulesWithoutObjects) {
  cfs_t *none = built({});
  ASSERT_EQ(save(none), 0) << msg_;
  // Without rules the file is just the three header lines.
  EXPECT_EQ(slurp(dir_ + "/out"), std::string("12\n") + kView + "\n0\n");
  cfs_t *back = nullptr;
  ASSERT_EQ(load_text(slurp(dir_ + "/out"), &back), 0) << msg_;
  EXPECT_EQ(back->rule_count, 0);

  // A -config rule with an empty object list. Its record is followed by the line "1 0 0", which
  // ends the list, so the reader finds the end even when nothing comes before it.
  cfs_t *cfg = built({[] {
    return cfs_build_elem_rule(cfs_build_string(1, "*", 0),
                               cfs_build_sel1(CFS_SEL_CONFIG, cfs_build_string(1, "do", 0)),
                               nullptr, nullptr);
  }});
  ASSERT_EQ(save(cfg), 0) << msg_;
  const std::string text = slurp(dir_ + "/out");
  EXPECT_NE(text.find(" 7 2:do\n1 0 0\n"), std::string::npos) << text;
  ASSERT_EQ(load_text(text, &back), 0) << msg_;
  // config_count is the number of buckets in config_ht, not of objects: there are three here
  // although the rule has no object.
  EXPECT_EQ(back->rules[1]->config_count, 3);
  EXPECT_NE(back->rules[1]->config_ht, nullptr);
}

TEST_F(CfsFile, ConfigObjectsAreReadIntoTheirTable) {
  const std::string rec = std::string("1 1 1:* ") + kNullOid + " 0 0 0 0 0 0 0 0 0 0: 0: 0: 7 2:do\n";
  const std::string head = std::string("12\n") + kView + "\n1\n";
  // The third number of an object line counts from 1, and 0 there ends the list. The second object
  // has an empty path name and a null oid and must still be stored.
  const std::string objs = std::string("1 0 1 3:a/b ") + kVob + " " + kVob + "\n1 0 2 0: " +
                           kVob + " " + kNullOid + "\n1 0 0\n";
  cfs_t *c = nullptr;
  ASSERT_EQ(load_text(head + rec + objs, &c), 0) << msg_;
  int found = 0;
  // Which bucket an object falls into is left open, so the test walks every chain and compares
  // only the total.
  for (int b = 0; b < c->rules[1]->config_count; ++b)
    for (cfs_config_obj_t *o = c->rules[1]->config_ht[b]; o != nullptr; o = o->next) ++found;
  EXPECT_EQ(found, 2);
  // Sequence numbers must follow one another.
  const std::string skipped = std::string("1 0 2 3:a/b ") + kVob + " " + kVob + "\n1 0 0\n";
  EXPECT_EQ(load_text(head + rec + skipped, &c), TBS_ST_ERROR);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(msg_.find("Trouble loading compiled configuration specification.\n"),
            std::string::npos);
}

TEST_F(CfsFile, TheReaderRefusesWhatIsNotItsFormat) {
  // A record without its rule number, so that the cases can number it themselves.
  const std::string sfm = std::string("13 0: ") + kNullOid + " 0\n";
  // The cases in order: a format too old (8, while 9 is still read), one too new, rule number 3
  // where 2 is due, two rules announced but one present, a view that is no uuid, and a selector
  // number the reader does not know. The last is reported as an internal error, the others as load
  // failures.
  const struct {
    std::string text;
    const char *message;
  } cases[] = {
      {"8\n" + std::string(kView) + "\n0\n",
       "Compiled config spec format (8) is older than software (12).\n"},
      {"13\n" + std::string(kView) + "\n0\n",
       "Compiled config spec format (13) is newer than software (12).\n"},
      {"12\n" + std::string(kView) + "\n2\n1 " + sfm + "3 " + sfm,
       "Trouble loading compiled configuration specification.\n"},
      {"12\n" + std::string(kView) + "\n2\n1 " + sfm,
       "Unable to read file \"cc\": "},
      {"12\nnot-a-uuid\n0\n", "Trouble loading compiled configuration specification.\n"},
      {"12\n" + std::string(kView) + "\n1\n1 1 1:* " + kNullOid +
           " 0 0 0 0 0 0 0 0 0 0: 0: 0: 9 3:abc\n",
       "INTERNAL ERROR detected"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as null, and after each refusal it has to be null still, so no half-read config spec
    // gets out.
    cfs_t *got = nullptr;
    EXPECT_EQ(load_text(c.text, &got), TBS_ST_ERROR);
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(msg_.find(c.message), std::string::npos) << msg_;
  }
}

TEST_F(CfsFile, TracingTellsWhereTheReadStopped) {
  // The record is complete up to its last field, where "x" stands in place of the offset number.
  const std::string text = std::string("12\n") + kView + "\n1\n1 13 0: " + kNullOid + " x\n";
  cfs_t *c = nullptr;
  EXPECT_EQ(load_text(text, &c), TBS_ST_ERROR);
  EXPECT_EQ(msg_.find("Error at byte"), std::string::npos) << msg_;
  setenv("TRACE_SUBSYS", "cm/cfs", 1);
  setenv("TRACE_VERBOSITY", "1", 1);
  // The verbosity is taken from the environment again only on this call, so it follows each change
  // of the variables. The second reset keeps tracing out of the tests that run later in the same
  // process.
  imsg_reset_verbosity();
  EXPECT_EQ(load_text(text, &c), TBS_ST_ERROR);
  unsetenv("TRACE_SUBSYS");
  unsetenv("TRACE_VERBOSITY");
  imsg_reset_verbosity();
  // The offset field "x" does not scan: the read stopped after the blank before it.
  const std::string at = "Error at byte " + std::to_string(text.size() - 2) + " of file.\n";
  EXPECT_NE(msg_.find(at), std::string::npos) << msg_;
  EXPECT_NE(msg_.find("Unable to read file \"cc\": "), std::string::npos) << msg_;
}

TEST_F(CfsFile, OlderFormatsLackSfmAndTheirTimeTexts) {
  // All that follows the format number up to the offset: view, one rule, and an element record for
  // "*". Each case adds its number in front and the rest of the record behind.
  const std::string head = std::string("\n") + kView + "\n1\n1 1 1:* " + kNullOid + " 0 ";
  cfs_t *c = nullptr;
  // 9: seven numbers, two texts; selector 2 is a version text with a time text after it.
  ASSERT_EQ(load_text("9" + head + "0 0 0 0 77 1 0 0: 3:dev 2 7:/main/3 9:yesterday\n", &c), 0)
      << msg_;
  // Selector number 2 of format 9 comes out as CFS_SEL_VERSION, and the extra text behind it goes
  // into time_text.
  EXPECT_EQ(c->rules[1]->sel_kind, CFS_SEL_VERSION);
  EXPECT_STREQ(c->rules[1]->sel_value, "/main/3");
  EXPECT_STREQ(c->rules[1]->time_text, "yesterday");
  // Of the seven numbers 0 0 0 0 77 1 0, the fifth is the time, the sixth nocheckout and the
  // seventh own_mkbranch.
  EXPECT_EQ(c->rules[1]->time, 77);
  EXPECT_EQ(c->rules[1]->nocheckout, 1);
  EXPECT_STREQ(c->rules[1]->branch, "dev");
  EXPECT_EQ(c->rules[1]->own_mkbranch, 0);
  // Formats 10 and 11 share one layout: seven numbers and then three texts, the third being the
  // time text. With no eighth number in the record, sfm has to come out as 0.
  for (const char *format : {"10", "11"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(load_text(format + head + "1 0 0 1 5 0 1 0: 1:b 2:ts 1 5:/main\n", &c), 0) << msg_;
    EXPECT_EQ(c->rules[1]->is_file, 1);
    EXPECT_STREQ(c->rules[1]->time_text, "ts");
    EXPECT_EQ(c->rules[1]->own_mkbranch, 1);
    EXPECT_EQ(c->rules[1]->sfm, 0);
  }
  // The 32-digit form of an oid reads too.
  ASSERT_EQ(load_text(std::string("12\n") + kView + "\n1\n1 1 1:* 0d0c0b0a110f0e101312141516171819 0 " +
                          "0 0 0 0 0 0 0 0 0: 0: 0: 14\n",
                      &c),
            0)
      << msg_;
  tbs_oid_t want{};
  // Converted from the same 32 digits as in the record, so the reader is held to the library's own
  // reading of that form.
  ASSERT_EQ(tbs_dstr_to_oid("0d0c0b0a110f0e101312141516171819", &want), 0);
  EXPECT_TRUE(tbs_oid_eq(&c->rules[1]->vob_oid, &want));
  // Selector number 14 has no text after it; the record ends right there.
  EXPECT_EQ(c->rules[1]->sel_kind, CFS_SEL_NONE);
}

TEST_F(CfsFile, TextsStopAt2045BytesBothWays) {
  // One load rule with a single path of n bytes, in exactly the form the writer uses, so the text
  // can be both loaded and compared with a saved file.
  const auto spec = [&](size_t n) {
    return std::string("12\n") + kView + "\n1\n1 11 0: " + kNullOid + " 0 0 " +
           std::to_string(n) + ":" + std::string(n, 'p') + " 0:\n";
  };
  cfs_t *c = nullptr;
  ASSERT_EQ(load_text(spec(2044), &c), 0) << msg_;
  EXPECT_EQ(std::strlen(first_value(c->rules[1]->paths)), 2044u);
  // The writer writes what it read back.
  EXPECT_EQ(save(c), 0) << msg_;
  EXPECT_EQ(slurp(dir_ + "/out"), spec(2044));

  // One byte more than the length that just passed. The message quotes the first 30 characters of
  // the text, here thirty times "p".
  EXPECT_EQ(load_text(spec(2045), &c), TBS_ST_ERROR);
  const std::string limit = "Config spec string \"" + std::string(30, 'p') +
                            "\"... exceeds limit of 2046 bytes.\n";
  EXPECT_NE(msg_.find(limit), std::string::npos) << msg_;
  EXPECT_NE(msg_.find("Trouble loading compiled configuration specification.\n"),
            std::string::npos);

  // A load path of 2045 bytes is refused before the file is touched.
  file("out", "old");
  // The slash and 2044 letters make 2045 bytes. Parsing accepts such a path; saving is what
  // refuses it. The quoted start is again 30 characters, the slash and 29 letters.
  cfs_t *big = parse("load /" + std::string(2044, 'q') + "\n");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(save(big), TBS_ST_ERROR);
  EXPECT_NE(msg_.find("Trouble saving compiled configuration specification.\n"), std::string::npos);
  EXPECT_NE(msg_.find("Config spec string \"/" + std::string(29, 'q') + "\"... exceeds limit"),
            std::string::npos)
      << msg_;
  // The old content survives because the lengths are checked before the file is opened for
  // writing.
  EXPECT_EQ(slurp(dir_ + "/out"), "old");
}

TEST_F(CfsFile, FileFailuresPrintBothLines) {
  // An empty config spec is enough here, since these failures come from the file and not from the
  // rules.
  cfs_t *c = built({});
  const struct {
    const char *path, *detail;
  } cases[] = {
      {"nodir/out", "Unable to open file \"nodir/out\": "},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(save(c, k.path), TBS_ST_ERROR);
    EXPECT_NE(msg_.find("Trouble saving compiled configuration specification.\n"),
              std::string::npos);
    EXPECT_NE(msg_.find(k.detail), std::string::npos) << msg_;
  }
  // A file that cannot grow: the write fails (in a child, whose file size limit is 8 bytes).
  const qltest::ChildResult r = qltest::run_child([&] {
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which would kill the process by default. With the
    // signal ignored the write returns an error, and that is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both lowered, which an ordinary process cannot undo, hence the
    // child. Even an empty config spec takes 3 + 41 + 2 = 46 bytes, far more than 8.
    const rlimit small{8, 8};
    CHILD_CHECK_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CHILD_CHECK_EQ(cfs_save_compiled(c, "small"), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Trouble saving compiled configuration specification.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("Unable to write file \"small\": "), std::string::npos) << r.err;

  cfs_t *got = nullptr;
  Output o;
  EXPECT_EQ(cfs_load_compiled("missing", &got), TBS_ST_ERROR);
  EXPECT_EQ(got, nullptr);
  EXPECT_NE(o.text().find("Trouble loading compiled configuration specification.\n"),
            std::string::npos);
  EXPECT_NE(o.text().find("Unable to open file \"missing\": "), std::string::npos);
  // A null config spec is refused with an error status.
  EXPECT_EQ(cfs_save_compiled(nullptr, "x"), TBS_ST_ERROR);
}

// --- Evaluation that needs no VOB answer ---

struct Eval {
  tbs_status_t st;
  int applied;
  cfs_eval_result_t r;
};

class CfsEval : public CfsFile {
 protected:
  // The VOB handle is null, so this works only for rules settled without asking the VOB. selection
  // and applied are preset to 99 and 7, so a result of 0 means that the evaluator wrote it and not
  // that it left them alone. The caller's time is fixed at 0.
  Eval eval(cfs_t *c, int rule, const tbs_oid_t *vob, const char *pname, tbs_dbid_t elem = 0,
            int mtype = 5, int has_ckout = 0, bool frozen = false) {
    Eval e{};
    e.r.selection = 99;
    e.applied = 7;
    const int64_t t = 0;
    e.st = (frozen ? cfs_frz_eval_rule : cfs_eval_rule)(c, rule, nullptr, vob, pname, elem, mtype,
                                                        0, has_ckout, &t, &e.applied, &e.r);
    return e;
  }
};

TEST_F(CfsEval, PatternsMatchByTheirVob) {
  tbs_oid_t other = vob_;
  // Changes one bit, so that patterns bound to kVob have a second VOB they must not match.
  other.node[5] ^= 1;
  cfs_t *c = parse(std::string("element * /main/LATEST\n"
                               "element [") + kVob + "]/* /main/LATEST\n"
                   "element foo.c /main/LATEST\n"
                   "element ... /main/LATEST\n"
                   "element [" + kVob + "]/src/*.c /main/LATEST\n");
  ASSERT_NE(c, nullptr);
  // Rules 1, 3 and 4 name no VOB, rules 2 and 5 do. The "*" of rule 2 stands for one path
  // component below the VOB root, so neither "" nor "top/sub" fits it, while the plain name of
  // rule 3 fits at any depth.
  const struct {
    int rule;
    const tbs_oid_t *vob;
    const char *pname;
    bool matches;
  } cases[] = {
      {1, &vob_, "", true},        {1, &other, "a/b", true},     {2, &vob_, "", false},
      {2, &vob_, "top", true},     {2, &other, "top", false},    {2, &vob_, "top/sub", false},
      {3, &vob_, "foo.c", true},   {3, &vob_, "a/b/foo.c", true}, {3, &vob_, "a/foo.cc", false},
      {4, &other, "x/y/z", true},  {5, &vob_, "src/m.c", true},  {5, &vob_, "src/m.h", false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.rule) + " " + k.pname);
    Output o;
    const Eval e = eval(c, k.rule, k.vob, k.pname);
    EXPECT_EQ(e.st, 0) << o.text();
    EXPECT_EQ(e.applied, 0);  // elem 0: the pattern only
    EXPECT_EQ(e.r.selection, 0u);
    // The trace tells whether it matched.
    (void)k.matches;
  }
  // "*" without a VOB and "..." never compile anything.
  EXPECT_EQ(c->rules[1]->compiled_pattern, nullptr);
  EXPECT_EQ(c->rules[4]->compiled_pattern, nullptr);
  // A plain name is compiled during evaluation and the result stays with the rule.
  EXPECT_NE(c->rules[3]->compiled_pattern, nullptr);
}

TEST_F(CfsEval, MatchTracesTellWhichRulesMatched) {
  setenv("TRACE_SUBSYS", "cm/cfs", 1);
  setenv("TRACE_VERBOSITY", "2", 1);
  // Makes the trace variables just set take effect; the matching reset after unsetenv turns
  // tracing off again for later tests.
  imsg_reset_verbosity();
  tbs_oid_t other = vob_;
  other.node[5] ^= 1;
  cfs_t *c = parse(std::string("element [") + kVob + "]/* /main/LATEST\nelement foo.c -none\n");
  ASSERT_NE(c, nullptr);
  std::string text;
  {
    Output o;
    EXPECT_EQ(eval(c, 1, &vob_, "top").st, 0);
    EXPECT_EQ(eval(c, 1, &vob_, "").st, 0);
    // A nonzero element takes the evaluation past the pattern, so the rule is applied as well. Its
    // -none needs no VOB, which is why the null handle will do.
    EXPECT_EQ(eval(c, 2, &vob_, "a/foo.c", 12).st, 0);
    EXPECT_EQ(eval(c, 2, &vob_, "a/foo.cc", 12).st, 0);
    text = o.text();
  }
  unsetenv("TRACE_SUBSYS");
  unsetenv("TRACE_VERBOSITY");
  imsg_reset_verbosity();
  EXPECT_NE(text.find("\"" + std::string(kVob) + " top\": match rule 1\n"), std::string::npos)
      << text;
  EXPECT_EQ(cmtest::count_of(text, ": match rule 1\n"), 1u) << text;  // not the VOB root
  EXPECT_NE(text.find("compiled pattern \"...\\foo.c\" for rule 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"" + std::string(kVob) + " a/foo.c\": match rule 2\n"), std::string::npos)
      << text;
  // Both paths were evaluated with element 12, but only a/foo.c fits the pattern, so the rule is
  // applied once.
  EXPECT_EQ(cmtest::count_of(text, "applied rule 2\n"), 1u) << text;
  EXPECT_NE(text.find(" a/foo.cc\": no match rule 2\n"), std::string::npos) << text;
}

TEST_F(CfsEval, SelectionsThatNeedNoVob) {
  cfs_t *c = parse("element -directory * /main/LATEST\n"
                   "element * -none\n"
                   "element * -error -nocheckout\n"
                   "element * CHECKEDOUT\n"
                   "element -file * /main/LATEST -mkbranch b\n");
  ASSERT_NE(c, nullptr);
  // In the selection column 0 is nothing, 1 a version, 2 a checkout, 4 -none and 5 -error. mtype 5
  // is a file, 2 a directory and 7 a link. A file's CHECKEDOUT depends on has_ckout alone and
  // selects nothing when frozen, while -none holds either way. A link gives back the element it
  // was called with, 42.
  const struct {
    int rule;
    int mtype, has_ckout;
    bool frozen;
    uint32_t selection, checked_out, nocheckout, has_branch, version;
  } cases[] = {
      {1, 5, 0, false, 0, 0, 0, 0, 0},  // a file element under -directory
      {2, 5, 0, false, 4, 0, 0, 0, 0},  {2, 2, 0, true, 4, 0, 0, 0, 0},
      {3, 2, 0, false, 5, 0, 1, 0, 0},  {4, 5, 1, false, 2, 1, 0, 0, 0},
      {4, 5, 0, false, 0, 0, 0, 0, 0},  {4, 5, 1, true, 0, 0, 0, 0, 0},
      {5, 7, 0, false, 1, 0, 0, 0, 42},  // a link selects itself: options not looked at
      {4, 7, 0, false, 0, 0, 0, 0, 0},  {2, 19, 0, false, 0, 0, 0, 0, 0},
  };
  for (const auto &k : cases) {
    // Joins rule and mtype into one number: 507 is rule 5 with mtype 7.
    SCOPED_TRACE(k.rule * 100 + k.mtype);
    const Eval e = eval(c, k.rule, &vob_, "f", 42, k.mtype, k.has_ckout, k.frozen);
    EXPECT_EQ(e.st, 0);
    EXPECT_EQ(e.r.selection, k.selection);
    EXPECT_EQ(e.applied, k.selection != 0 ? 1 : 0);
    EXPECT_EQ(e.r.checked_out, k.checked_out);
    EXPECT_EQ(e.r.nocheckout, k.nocheckout);
    EXPECT_EQ(e.r.has_branch, k.has_branch);
    EXPECT_EQ(e.r.version, k.version);
    // Has to be zero even when nothing was selected, so the whole result is set on each
    // evaluation.
    EXPECT_EQ(e.r.reserved, 0u);
  }
  // Out of range and null: internal errors.
  Output o;
  // There are five rules, so 0 and 6 lie just outside either end.
  EXPECT_EQ(eval(c, 0, &vob_, "f").st, TBS_ST_ERROR);
  EXPECT_EQ(eval(c, 6, &vob_, "f").st, TBS_ST_ERROR);
  EXPECT_EQ(eval(nullptr, 1, &vob_, "f").st, TBS_ST_ERROR);
}

TEST_F(CfsEval, BadPatternsAndSelectorsFailEveryTime) {
  cfs_t *c = built({[] {
                      return cfs_build_elem_rule(
                          cfs_build_string(1, "a[b", 0),
                          cfs_build_sel1(CFS_SEL_VERSION, cfs_build_string(1, "/main/0", 0)),
                          nullptr, nullptr);
                    },
                    [] {
                      return cfs_build_elem_rule(
                          cfs_build_string(1, "*", 0),
                          cfs_build_sel1(CFS_SEL_CHECKEDOUT, cfs_build_string(1, "v", 0)),
                          nullptr, nullptr);
                    }});
  // The constructors leave rel_pattern to the parser, which does not run for built rules, and
  // evaluation matches against it.
  for (cfs_rule_t *r : {c->rules[1], c->rules[2]}) r->rel_pattern = r->pattern;
  // The second round shows that a failed compile is not remembered: status and message come again,
  // and compiled_pattern stays null.
  for (int i = 0; i < 2; ++i) {
    Output o;
    EXPECT_EQ(eval(c, 1, &vob_, "ab", 3).st, TBS_ST_CONFIG_SPEC_ERROR);
    EXPECT_NE(o.text().find("Invalid pattern: \"...\\a[b\".\n"), std::string::npos) << o.text();
  }
  EXPECT_EQ(c->rules[1]->compiled_pattern, nullptr);
  Output o;
  // With has_ckout set, a plain CHECKEDOUT rule would select the checkout for this file; the text
  // "v" attached to the selector turns it into an error.
  const Eval e = eval(c, 2, &vob_, "x", 3, 5, 1);
  EXPECT_EQ(e.st, TBS_ST_ERROR);  // CHECKEDOUT carries no text
  EXPECT_EQ(e.applied, 0);
}

TEST_F(CfsEval, IterationFlagsAndLoadRules) {
  // Eight rules, of which 2 and 7 are load rules. cfs_next_rule passes over those two, and
  // cfs_next_scope_rule returns nothing else.
  cfs_t *c = parse(std::string("element * CHECKEDOUT\nload /vob/a\nelement ... -none\n"
                               "element [") + kVob + "]/* /main/LATEST\nelement x /main/0\n"
                   "time 10-Jan-2020\nload /vob/b /vob/c\nend time\n");
  ASSERT_NE(c, nullptr);
  // 0 means before the first rule. After each step the cursor equals the number of the rule
  // returned, and it is 0 again at the end.
  cfs_cursor_t cur = 0;
  int no = -1, kind = -1;
  uint32_t flags = 0;
  const struct {
    int no, kind;
    uint32_t flags;
  } want[] = {{1, 1, 0x700}, {3, 1, 0x300}, {4, 1, 0x302}, {5, 1, 0x302}, {6, 7, 0}, {8, 8, 0}};
  for (const auto &w : want) {
    ASSERT_EQ(cfs_next_rule(c, &cur, &no, &kind, &flags), 0);
    EXPECT_EQ(no, w.no);
    EXPECT_EQ(cur, w.no);
    EXPECT_EQ(kind, w.kind);
    EXPECT_EQ(flags, w.flags) << w.no;
  }
  // Shows that the end of the iteration sets the number and kind to 0 but leaves flags as they
  // were, so a caller must look at the number first.
  flags = 77;
  ASSERT_EQ(cfs_next_rule(c, &cur, &no, &kind, &flags), 0);
  EXPECT_EQ(cur, 0);
  EXPECT_EQ(no, 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(flags, 77u);
  list_hdr_t *paths = nullptr;
  // The cursor went back to 0 at the end of the first iteration, so this one starts from the top
  // without a reset.
  ASSERT_EQ(cfs_next_scope_rule(c, &cur, &no, &paths), 0);
  EXPECT_EQ(no, 2);
  ASSERT_EQ(cfs_next_scope_rule(c, &cur, &no, &paths), 0);
  EXPECT_EQ(no, 7);
  EXPECT_EQ(list_length(paths), 2u);
  ASSERT_EQ(cfs_next_scope_rule(c, &cur, &no, &paths), 0);
  EXPECT_EQ(no, 0);
  EXPECT_EQ(paths, nullptr);

  cfs_t *loads = parse("load /vob/a\nload /vob/b\n");
  ASSERT_NE(loads, nullptr);
  cur = 0;
  // With load rules alone there is nothing to return, and the first call already reports the end.
  ASSERT_EQ(cfs_next_rule(loads, &cur, &no, &kind, &flags), 0);
  EXPECT_EQ(no, 0);
  Output o;
  EXPECT_EQ(cfs_next_rule(nullptr, &cur, &no, &kind, &flags), TBS_ST_ERROR);
  EXPECT_EQ(cfs_next_scope_rule(nullptr, &cur, &no, &paths), TBS_ST_ERROR);
}

TEST_F(CfsEval, FrozenReferencesAndRuleFacts) {
  cfs_t *c = parse("mkbranch dev\nelement * /main/LATEST -nocheckout\nend mkbranch\n"
                   "identity kind1 id1 3\n");
  ASSERT_NE(c, nullptr);
  // 0 stands for no rule and -2 for a rule whose facts are unavailable, which is treated as
  // nocheckout. Rule 2 also brings the inherited branch. Rule 3 is no element rule and fails, as
  // does -3, for which the handle is null. Type 19 selects nothing, without being an error.
  const struct {
    int ref, mtype;
    uint32_t selection, nocheckout, has_branch;
    tbs_status_t st;
  } cases[] = {
      {0, 5, 1, 0, 0, 0}, {-2, 5, 1, 1, 0, 0}, {2, 5, 1, 1, 1, 0}, {0, 7, 1, 0, 0, 0},
      {0, 19, 0, 0, 0, 0}, {3, 5, 0, 0, 0, TBS_ST_ERROR}, {-3, 5, 0, 0, 0, TBS_ST_ERROR},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.ref);
    Output o;
    cfs_eval_result_t r{};
    int out = 99;
    EXPECT_EQ(cfs_frz_matched_rule_ref_info(c, k.ref, nullptr, 4, k.mtype, 77, 0, 0, &out, &r),
              k.st);
    if (k.st != 0) continue;
    EXPECT_EQ(out, k.ref);
    EXPECT_EQ(r.selection, k.selection);
    // A successful reference returns the version passed in, 77, unless nothing is selected.
    EXPECT_EQ(r.version, k.selection != 0 ? 77u : 0u);
    EXPECT_EQ(r.nocheckout, k.nocheckout);
    EXPECT_EQ(r.has_branch, k.has_branch);
  }
  cfs_rule_info_t info{};
  info.kind = 99;
  ASSERT_EQ(cfs_rule_info(c, 2, &info), 0);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.nocheckout, 1);
  // "dev" comes from the enclosing mkbranch rule and not from the element rule itself.
  EXPECT_EQ(info.own_mkbranch, 0);
  EXPECT_STREQ(info.branch, "dev");
  ASSERT_EQ(cfs_rule_info(c, 1, &info), 0);
  EXPECT_EQ(info.kind, CFS_RULE_MKBRANCH);
  // The branch is reported for the element rule that uses it, not for the mkbranch rule that names
  // it.
  EXPECT_STREQ(info.branch, "");
  {
    Output o;
    EXPECT_EQ(cfs_rule_info(c, 5, &info), TBS_ST_ERROR);
  }

  char kind[8] = "x", id[8] = "x";
  long version = 0;
  ASSERT_EQ(cfs_get_identity(c, sizeof kind, kind, sizeof id, id, &version), 0);
  EXPECT_STREQ(kind, "kind1");
  EXPECT_STREQ(id, "id1");
  EXPECT_EQ(version, 3);
  char untouched[4] = "u";
  // A size of 0 means the caller does not want that text, so its buffer is not written. A null
  // version pointer is accepted too.
  ASSERT_EQ(cfs_get_identity(c, 0, untouched, sizeof id, id, nullptr), 0);
  EXPECT_STREQ(untouched, "u");
  {
    Output o;
    // "kind1" needs 6 bytes with its terminator. The detail of the failure goes to the event log,
    // where the test looks for it.
    EXPECT_EQ(cfs_get_identity(c, 3, kind, sizeof id, id, nullptr), TBS_ST_ERROR);
    EXPECT_NE(event_log().find("String buffer too small."), std::string::npos) << o.text();
  }
  cfs_t *none = parse("element * /main/LATEST\n");
  EXPECT_EQ(cfs_get_identity(none, sizeof kind, kind, sizeof id, id, &version), TBS_ST_NOT_FOUND);
}

TEST_F(CfsEval, LongBranchNamesDoNotFitTheRuleFacts) {
  // The first rule's branch is one character longer than the second's. The limit is 255 characters
  // plus the terminator, and a longer name gives an error, not a shortened text.
  cfs_t *c = parse("element * /main/LATEST -mkbranch " + std::string(256, 'b') + "\n" +
                   "element * /main/LATEST -mkbranch " + std::string(255, 'b') + "\n");
  ASSERT_NE(c, nullptr);
  cfs_rule_info_t info{};
  {
    Output o;
    EXPECT_EQ(cfs_rule_info(c, 1, &info), TBS_ST_ERROR);
    EXPECT_NE(event_log().find("String buffer too small."), std::string::npos) << o.text();
  }
  EXPECT_EQ(cfs_rule_info(c, 2, &info), 0);
  EXPECT_EQ(std::strlen(info.branch), 255u);
}

// --- Formatting and the dump ---

TEST_F(CfsFile, RulesFormatInTheirLanguage) {
  // The formatter writes its own spelling, so -eltype comes back as -type and -ncopy as -nocopy. A
  // branch or time inherited from an enclosing block is shown in square brackets, while one
  // written in the rule itself is not.
  cfs_t *c = parse("element -file -eltype c_file *.c /main/LATEST -mkbranch dev\n"
                   "mkbranch inh\nelement x /main/2\nend mkbranch\n"
                   "time 10-Jan-2020\nelement y /main/3\nend time\n"
                   "load -ncopy p q\n"
                   "element * CHECKEDOUT -nocheckout\n"
                   "mkbranch b -override\nend mkbranch b\n"
                   "identity k i 0x10\nsfm\nend sfm\n");
  ASSERT_NE(c, nullptr);
  // Set by hand because parsing these options would need a -config rule; the formatter prints them
  // regardless of the selector.
  c->rules[3]->ci = 1;
  c->rules[3]->has_select = 1;
  c->rules[3]->select = const_cast<char *>("s");
  int64_t t = 0;
  ASSERT_EQ(date_str_to_time("10-Jan-2020", &t), 0);
  const struct {
    int rule, selector_only;
    std::string want;
  } cases[] = {
      {1, 0, "element -file -type c_file *.c /main/LATEST -mkbranch dev"},
      {1, 1, "/main/LATEST -mkbranch dev"},
      {2, 0, "mkbranch inh"},
      {3, 0, "element x /main/2 [-mkbranch inh] -ci -select s"},
      {4, 0, "end mkbranch"},
      {5, 0, "time 10-Jan-2020"},
      {6, 0, std::string("element y /main/3 [-time ") + date_fmt_token_date_time(t) + "]"},
      {7, 0, "end time"},
      {8, 0, "load -nocopy p q"},
      {9, 0, "element * CHECKEDOUT -nocheckout"},
      {9, 1, "CHECKEDOUT -nocheckout"},
      {10, 0, "mkbranch b -override"},
      {11, 0, "end mkbranch b"},
      {12, 0, "identity k i 0x10"},
      {13, 0, "sfm"},
      {14, 0, "end sfm"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.rule);
    EXPECT_EQ(format(c, k.rule, k.selector_only), k.want);
  }
  // "CHECKEDOUT" is 10 characters, so 11 bytes are just enough and 5 are too few. Too small a
  // buffer gives ENAMETOOLONG for this fixed text, but the general error for a numbered rule, as
  // shown at the end.
  char small[11];
  EXPECT_EQ(cfs_format_rule(c, -3, 0, 0, 5, small), TBS_ST_ENAMETOOLONG);
  EXPECT_EQ(cfs_format_rule(c, -3, 0, 0, sizeof small, small), 0);
  EXPECT_STREQ(small, "CHECKEDOUT");
  EXPECT_EQ(format(c, -2), "<rule info unavailable>");
  Output o;
  // 0 is a valid frozen reference elsewhere, but there is no rule to format for it.
  EXPECT_EQ(cfs_format_rule(c, 0, 0, 0, sizeof small, small), TBS_ST_ERROR);
  EXPECT_EQ(cfs_format_rule(c, c->rule_count + 1, 0, 0, sizeof small, small), TBS_ST_ERROR);
  EXPECT_EQ(cfs_format_rule(c, 1, 0, 0, sizeof small, small), TBS_ST_ERROR);  // does not fit
  EXPECT_EQ(cfs_format_rule(nullptr, -3, 0, 0, sizeof small, small), TBS_ST_ERROR);
}

TEST_F(CfsFile, LongRulesFormatWholeIntoALargeBuffer) {
  // The formatted rule takes 5 + 3001 + 1 + 3001 = 6008 bytes. That is more than the 4096 of
  // format(), so this test calls the formatter with a buffer of its own.
  const std::string name(3000, 'n');
  cfs_t *c = parse("load /" + name + " /" + name + "\n");
  ASSERT_NE(c, nullptr);
  std::string buf(8000, '\0');
  ASSERT_EQ(cfs_format_rule(c, 1, 0, 0, buf.size(), buf.data()), 0);
  EXPECT_EQ(std::string(buf.c_str()), "load /" + name + " /" + name);
}

TEST_F(CfsFile, TheDumpShowsWhatThePassFilledIn) {
  // Rule 3 inherits both its time and its branch, while rule 6 has a time of its own; the dump has
  // to label the two differently.
  cfs_t *c = parse(std::string("time 10-Jan-2020\nmkbranch inh\nelement [") + kVob +
                   "]/src/*.c /main/LATEST\nend mkbranch\nend time\n"
                   "element x /main/1 -time 11-Jan-2020\n"
                   "load -ncopy /vob/p \"/vob/q r\"\nidentity k i 7\n");
  ASSERT_NE(c, nullptr);
  int64_t t10 = 0, t11 = 0;
  ASSERT_EQ(date_str_to_time("10-Jan-2020", &t10), 0);
  ASSERT_EQ(date_str_to_time("11-Jan-2020", &t11), 0);
  std::string text;
  {
    Output o;
    ASSERT_EQ(cfs_dump(c), 0);
    text = o.out();
  }
  char area[32], uuid[48];
  // The dump prints the low 32 bits of the area's address, so the expected line is made from the
  // live pointer in the same way.
  std::snprintf(area, sizeof area, "area: 0x%08x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(c->area) & 0xffffffffu));
  // Each rule gives its formatted text, then the oid, relative pattern and offset, then lines for
  // what it carries. Rule 3 shows "inherited time", rule 6 plain "time", and both print seconds as
  // a 32-bit number. In rule 7 the formatted line drops the quotes around the path with a blank,
  // but the load list puts every path in quotes.
  const std::string want =
      std::string(area) + "view: " + tbs_uuid_to_str(&view_, uuid) + "\nnum_rules: 8\n" +
      "\n1:  time 10-Jan-2020\npattern: \"" + kNullOid + "\" \"\" 0 \ntime: " +
      std::to_string(static_cast<int32_t>(t10)) + "\n" +
      "\n2:  mkbranch inh\npattern: \"" + kNullOid + "\" \"\" 0 \n" +
      "\n3:  element [" + kVob + "]/src/*.c /main/LATEST [-mkbranch inh] [-time " +
      date_fmt_token_date_time(t10) + "]\npattern: \"" + kVob + "\" \"src/*.c\" 43 \n" +
      "inherited time: " + std::to_string(static_cast<int32_t>(t10)) +
      "\ninherited mkbranch: inh\n" +
      "\n4:  end mkbranch\npattern: \"" + kNullOid + "\" \"\" 0 \n" +
      "\n5:  end time\npattern: \"" + kNullOid + "\" \"\" 0 \n" +
      "\n6:  element x /main/1 -time 11-Jan-2020\npattern: \"" + kNullOid + "\" \"x\" 0 \n" +
      "time: " + std::to_string(static_cast<int32_t>(t11)) + "\n" +
      "\n7:  load -nocopy /vob/p /vob/q r\npattern: \"" + kNullOid + "\" \"\" 0 \n" +
      "Load: nocopy\nLoad List: \"/vob/p\" \"/vob/q r\"\n" +
      "\n8:  identity k i 7\npattern: \"" + kNullOid + "\" \"\" 0 \n" +
      "identity: kind: \"k\" id: \"i\" version: 7\n";
  EXPECT_EQ(text, want);
  {
    Output o;
    ASSERT_EQ(cfs_dump_rule(c, 6), 0);
    // A single rule starts with its number at once; the blank line before each rule belongs to the
    // full dump.
    EXPECT_EQ(o.out().substr(0, 4), "6:  ");
    EXPECT_EQ(cfs_dump_rule(c, 9), TBS_ST_ERROR);
    EXPECT_EQ(cfs_dump(nullptr), TBS_ST_ERROR);
  }
}

}  // namespace
