// The semantic pass over config specs built through the constructors: VOB tags and their cache,
// blocks and what element rules take from them, the identity rule and the snapshot first rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cfs_priv.h"
#include "child_check.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "cm/cfs.h"
#include "ks/date.h"
#include "ks/stg.h"
#include "tbs/tbs_uuid.h"

namespace {

// The replaced lookups are plain functions without access to the fixture, so what they answer and
// record lives in globals. SetUp resets the counter and the answers, hence a test sets an answer
// after SetUp.
int g_lookups = 0;
tbs_status_t g_lookup_status = 0;
// Holds the path of the latest lookup. SetUp does not clear it, so it means something only once
// g_lookups has gone up.
std::string g_lookup_pname;

// Answers the VOB lookup without a registry. The call is counted before the status is looked at,
// so failed lookups count as well. On success just the family uuid is written; the other outputs
// stay as the caller left them.
tbs_status_t counting_lookup(const char *pname, size_t, char *, tbs_uuid_t *family, tbs_uuid_t *,
                             size_t, char *, size_t, char *, size_t, char *, size_t, char *) {
  ++g_lookups;
  g_lookup_pname = pname;
  if (g_lookup_status != 0) return g_lookup_status;
  *family = TBS_UUID_NULL;
  // Any nonzero field would do: it sets a resolved VOB apart from the null oid, and the tests look
  // for this number in vob_oid.
  family->time_low = 0x1234;
  return 0;
}

int g_is_ws = 0;
tbs_status_t g_is_ws_status = 0;
// Says whether the view is a snapshot view. With a failing status the answer is not written, so
// the caller must not read it then.
tbs_status_t fixed_is_ws(const tbs_uuid_t *, int *is_ws) {
  if (g_is_ws_status != 0) return g_is_ws_status;
  *is_ws = g_is_ws;
  return 0;
}

// A config spec assembled rule by rule, with the pass's VOB and view questions answered here.
class CfsSem : public testing::Test {
 public:
  // Also called by hand, after TearDown, by tests that run a table of cases, so that each case
  // gets an empty spec, fresh areas and the default answers.
  void SetUp() override {
    area_ = stg_create_area(1024);
    scratch_ = stg_create_area(1024);
    // Must come before any builder call, including the one that makes the spec below.
    cfs_build_init(area_, scratch_);
    cfs_ = cfs_build_cfs(nullptr);
    g_lookups = 0;
    g_lookup_status = 0;
    g_is_ws = 0;
    g_is_ws_status = 0;
    cm::set_lookup_vob_prefix(counting_lookup);
    cm::set_is_ws_uuid(fixed_is_ws);
  }
  // The areas are detached from the builders before they are deleted. Rule pointers kept from
  // before must not be used after this.
  void TearDown() override {
    cm::set_lookup_vob_prefix(nullptr);
    cm::set_is_ws_uuid(nullptr);
    cfs_build_init(nullptr, nullptr);
    stg_delete_area(&scratch_);
    stg_delete_area(&area_);
  }

  // The builders take writable strings, so literals are first copied through cfs_build_string.
  // Null stays null.
  char *t(const char *s) { return s != nullptr ? cfs_build_string(1, s, 0) : nullptr; }
  // Returns the rule so that a test can look at it after the pass. Messages number the rules from
  // 1 in the order in which they were added here.
  cfs_rule_t *add(cfs_rule_t *r) {
    cfs_->rule_list = cfs_build_add_to_list(1, cfs_->rule_list, r);
    return r;
  }
  // A null version stands for CHECKEDOUT; any other text becomes a version selector.
  cfs_rule_t *elem(const char *pattern, const char *version,
                   std::initializer_list<cfs_opt_t *> options = {}) {
    // Stays null when there are no options; the first one added starts the list.
    list_hdr_t *opts = nullptr;
    for (cfs_opt_t *o : options) opts = cfs_build_add_to_list(0, opts, o);
    cfs_sel_t *sel = version == nullptr ? cfs_build_sel1(CFS_SEL_CHECKEDOUT, t(""))
                                        : cfs_build_sel1(CFS_SEL_VERSION, t(version));
    // The third argument is the list of options before the pattern, such as -file, and is left
    // empty here. Options such as -mkbranch and -time go in the fourth.
    return add(cfs_build_elem_rule(t(pattern), sel, nullptr, opts));
  }
  cfs_opt_t *mkbranch(const char *b) { return cfs_build_elem_opt1(CFS_EOPT_MKBRANCH, t(b)); }
  cfs_opt_t *time_opt(const char *s) { return cfs_build_elem_opt1(CFS_EOPT_TIME, t(s)); }

  // Runs the pass; its standard error and output land in err_ and out_.
  tbs_status_t run() {
    // Turns the list into the array cfs_->rules, whose first rule is at index 1. It has to be done
    // after the last add and before the pass.
    cfs_build_rules(cfs_, static_cast<int>(list_length(cfs_->rule_list)));
    // Just the pass runs between the captures, so messages of the test framework are not
    // swallowed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const tbs_status_t st = cfs_sem_process(cfs_);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return st;
  }
  // Searches standard error alone; the date forms go to standard output and are looked for in
  // out_.
  bool said(const std::string &text) const { return err_.find(text) != std::string::npos; }

  stg_area_t area_ = nullptr;
  stg_area_t scratch_ = nullptr;
  cfs_t *cfs_ = nullptr;
  std::string err_, out_;
};

// Three patterns name one VOB in different ways: with slashes, with backslashes and capitals, and
// as the bare tag. They must share a single lookup. The relative pattern has no tag and asks for
// nothing.
TEST_F(CfsSem, OneVobIsAskedForOnceWhateverTheCaseOfItsTag) {
  cfs_rule_t *a = elem("/vobs/src/*.c", "/main/LATEST");
  cfs_rule_t *b = elem("\\VOBS\\include", "/main/LATEST");
  cfs_rule_t *c = elem("/vobs", "/main/LATEST");
  cfs_rule_t *rel = elem("src/*.c", "/main/LATEST");
  ASSERT_EQ(run(), 0) << err_;
  EXPECT_EQ(g_lookups, 1);
  // The lookup gets the whole pattern, not just the tag, without its leading separator.
  EXPECT_EQ(g_lookup_pname, "vobs/src/*.c");
  for (cfs_rule_t *r : {a, b, c}) {
    EXPECT_EQ(r->vob_oid.time_low, 0x1234u) << r->pattern;
  }
  EXPECT_STREQ(a->rel_pattern, "src/*.c");
  // "/vobs/" is six characters, so the part inside the VOB starts at index 6 of the pattern.
  EXPECT_EQ(a->rel_offset, 6);
  EXPECT_STREQ(b->rel_pattern, "include");
  // A pattern that is nothing but the tag leaves an empty rest, not a null one.
  EXPECT_STREQ(c->rel_pattern, "");
  // Without a tag the oid is null, the relative pattern is the whole pattern and the offset is 0.
  EXPECT_TRUE(tbs_oid_eq(&rel->vob_oid, &TBS_OID_NULL));
  EXPECT_STREQ(rel->rel_pattern, "src/*.c");
  EXPECT_EQ(rel->rel_offset, 0);
}

TEST_F(CfsSem, UnresolvedVobTagsAreReportedAndCounted) {
  // A tag of 256 characters is too long and is refused before any lookup, which is why its case
  // expects a count of 0.
  const std::string long_tag = "/" + std::string(256, 't') + "/x";
  const struct {
    std::string pattern;
    tbs_status_t lookup;
    std::string message;
    int lookups;
  } cases[] = {
      {"/nope/x", TBS_ST_ENOENT, "No registered VOB tag in path: \"/nope/x\".\n", 1},
      {"/down/x", TBS_ST_ERROR, "Unable to resolve VOB tag in path \"/down/x\": ", 1},
      {long_tag, 0,
       "Unable to resolve VOB tag in path \"" + long_tag + "\": " +
           tbs_strerror(TBS_ST_ENAMETOOLONG) + "\n",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    TearDown();
    SetUp();
    // Set after SetUp, which puts the status back to 0.
    g_lookup_status = c.lookup;
    elem(c.pattern.c_str(), "/main/LATEST");
    // The pass returns the same general error in every case; the cause is seen only in the
    // message.
    EXPECT_EQ(run(), TBS_ST_ERROR);
    EXPECT_TRUE(said(c.message)) << err_;
    EXPECT_EQ(g_lookups, c.lookups);
  }
}

// A uuid in brackets gives the oid directly, so no lookup is made. An equals sign may follow the
// uuid with a tag after it.
TEST_F(CfsSem, BracketedUuidTiesThePatternToItsVob) {
  const char *uuid = "01234567.89abcdef.0123.45:67:89:ab:cd:ef";
  tbs_uuid_t want{};
  ASSERT_EQ(tbs_str_to_uuid(uuid, &want), 0);
  cfs_rule_t *plain = elem((std::string("[") + uuid + "]\\src\\*").c_str(), "/main/LATEST");
  cfs_rule_t *tagged = elem((std::string("[") + uuid + "=/vobs/x]/a").c_str(), "/main/LATEST");
  cfs_rule_t *bad = elem("[0123-nonsense]/a", "/main/LATEST");
  // The uuid has 40 characters, so with 16 more the closing bracket lands at index 57. In the
  // tagged pattern it is at 49, still within the limit.
  cfs_rule_t *late = elem((std::string("[") + uuid + "xxxxxxxxxxxxxxxx]/a").c_str(), "/main/LATEST");
  run();
  tbs_oid_t oid{};
  tbs_uuid_to_oid(&want, &oid);
  EXPECT_TRUE(tbs_oid_eq(&plain->vob_oid, &oid));
  // The backslashes of the pattern come back as slashes.
  EXPECT_STREQ(plain->rel_pattern, "src/*");
  // The 3 covers the two brackets and the separator after them: 40 + 3 = 43 is the index of the s
  // in src.
  EXPECT_EQ(plain->rel_offset, static_cast<int>(std::strlen(uuid)) + 3);
  EXPECT_TRUE(tbs_oid_eq(&tagged->vob_oid, &oid));
  EXPECT_STREQ(tagged->rel_pattern, "a");
  EXPECT_EQ(g_lookups, 0);  // the tag text is not used
  // A uuid that does not convert, or a bracket past position 51: an ordinary pattern.
  for (cfs_rule_t *r : {bad, late}) {
    EXPECT_TRUE(tbs_oid_eq(&r->vob_oid, &TBS_OID_NULL)) << r->pattern;
    EXPECT_STREQ(r->rel_pattern, r->pattern);
  }
}

TEST_F(CfsSem, BlocksMustCloseInOrder) {
  const struct {
    const char *name;
    // A function instead of finished rules, because the table is made before the areas of each
    // case exist. It runs after SetUp, so its strings and rules come from the new areas.
    std::function<void(CfsSem *)> rules;
    std::vector<std::string> messages;
  } cases[] = {
      {"time mismatch",
       [](CfsSem *s) {
         s->add(cfs_build_time_rule(s->t("10-Jan-2020")));
         s->add(cfs_build_end_time_rule(s->t("11-Jan-2020")));
       },
       {"END TIME 11-Jan-2020 (rule 2) doesn't match TIME 10-Jan-2020 (rule 1).\n"}},
      {"end time alone closes any",
       [](CfsSem *s) {
         s->add(cfs_build_time_rule(s->t("10-Jan-2020")));
         s->add(cfs_build_end_time_rule(nullptr));
         // The second rule has closed the block, so this one finds nothing open. Its empty text
         // counts as no text: the message names none.
         s->add(cfs_build_end_time_rule(s->t("")));
       },
       {"Extra END TIME (rule 3).\n"}},
      {"mkbranch mismatch and extras",
       [](CfsSem *s) {
         s->add(cfs_build_mkbranch_rule(s->t("a"), 0));
         // The wrong name is reported, but the block is closed all the same. That is why the bare
         // end in rule 3 is already extra.
         s->add(cfs_build_end_mkbranch_rule(s->t("b")));
         s->add(cfs_build_end_mkbranch_rule(nullptr));
         s->add(cfs_build_end_sfm_rule());
       },
       {"END MKBRANCH b (rule 2) doesn't match MKBRANCH a (rule 1).\n",
        "Extra END MKBRANCH (rule 3).\n", "Extra END SFM (rule 4).\n"}},
      {"open blocks at the end",
       [](CfsSem *s) {
         // Blocks need not be closed by the end of the spec: three are left open here, without a
         // message or an error.
         s->add(cfs_build_time_rule(s->t("now")));
         s->add(cfs_build_mkbranch_rule(s->t("a"), 1));
         s->add(cfs_build_sfm_rule());
       },
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.rules(this);
    const tbs_status_t st = run();
    // A case without messages must pass, and one with messages must fail.
    EXPECT_EQ(st, c.messages.empty() ? 0 : TBS_ST_ERROR) << err_;
    for (const std::string &m : c.messages) EXPECT_TRUE(said(m)) << m << "\n" << err_;
  }
}

// The three kinds of block are tried one at a time, at the limit and one past it. The blocks stay
// open, which is allowed, so only the limit can make the pass fail.
TEST_F(CfsSem, StacksHoldTwoHundredFiftySixBlocks) {
  const std::function<cfs_rule_t *(CfsSem *)> makers[] = {
      [](CfsSem *s) { return cfs_build_time_rule(s->t("now")); },
      [](CfsSem *s) { return cfs_build_mkbranch_rule(s->t("b"), 0); },
      [](CfsSem *) { return cfs_build_sfm_rule(); },
  };
  for (const auto &make : makers) {
    for (int depth : {256, 257}) {
      SCOPED_TRACE(depth);
      TearDown();
      SetUp();
      for (int i = 0; i < depth; ++i) add(make(this));
      const tbs_status_t st = run();
      const bool over = said("Stack of MKBRANCH, TIME or SFM rules exceeds limit of 256.\n");
      EXPECT_EQ(over, depth == 257) << err_;
      EXPECT_EQ(st, depth == 257 ? TBS_ST_ERROR : 0);
    }
  }
}

// The rules are kept by pointer while the blocks are laid out, and checked after the pass. A rule
// takes the innermost branch unless it has its own -mkbranch, and an enclosing -override beats
// both.
TEST_F(CfsSem, ElementRulesTakeBranchTimeAndSfmFromTheirBlocks) {
  add(cfs_build_time_rule(t("10-Jan-2020")));
  add(cfs_build_mkbranch_rule(t("outer"), 0));
  add(cfs_build_mkbranch_rule(t("inner"), 0));
  cfs_rule_t *in_inner = elem("a", "/main/LATEST");
  cfs_rule_t *own = elem("b", "/main/LATEST", {mkbranch("mine")});
  cfs_rule_t *co = elem("c", nullptr);
  // Two bare ends close inner and then outer, so the next block starts with no branch open.
  add(cfs_build_end_mkbranch_rule(nullptr));
  add(cfs_build_end_mkbranch_rule(nullptr));
  add(cfs_build_mkbranch_rule(t("over"), 1));
  // Opened inside the override without having one itself, so rule d must get "over", not "inner2"
  // and not its own "mine".
  add(cfs_build_mkbranch_rule(t("inner2"), 0));
  add(cfs_build_sfm_rule());
  cfs_rule_t *under_override = elem("d", "/main/LATEST", {mkbranch("mine"), time_opt("now")});
  add(cfs_build_end_sfm_rule());
  add(cfs_build_end_mkbranch_rule(nullptr));
  add(cfs_build_end_mkbranch_rule(t("over")));  // clears the override
  add(cfs_build_end_time_rule(nullptr));
  // Every block is closed by now, so this rule keeps its own branch and gets neither a time nor
  // sfm.
  cfs_rule_t *outside = elem("e", "/main/LATEST", {mkbranch("mine")});
  ASSERT_EQ(run(), 0) << err_;

  // The first rule added. The pass has turned its date text into a number, which the element rules
  // below are compared with.
  const cfs_rule_t *time_rule = cfs_->rules[1];
  EXPECT_GT(time_rule->time, 0);
  EXPECT_STREQ(in_inner->branch, "inner");
  EXPECT_FALSE(in_inner->own_mkbranch);  // inherited
  EXPECT_EQ(in_inner->time, time_rule->time);
  EXPECT_STREQ(own->branch, "mine");
  EXPECT_TRUE(own->own_mkbranch);
  EXPECT_EQ(co->branch, nullptr);  // CHECKEDOUT inherits no branch
  EXPECT_EQ(co->time, 0);          // nor a time
  EXPECT_STREQ(under_override->branch, "over");
  EXPECT_FALSE(under_override->own_mkbranch);  // cancelled by the outer -override
  EXPECT_TRUE(under_override->sfm);
  EXPECT_NE(under_override->time, time_rule->time);  // its own -time wins
  EXPECT_FALSE(in_inner->sfm);
  EXPECT_STREQ(outside->branch, "mine");
  EXPECT_TRUE(outside->own_mkbranch);
  EXPECT_EQ(outside->time, 0);
}

TEST_F(CfsSem, BadDatesPrintTheDateForms) {
  // This date belongs to the element rule itself, the next one to a time block. The pass goes on
  // after the first, so both are reported.
  cfs_rule_t *r = elem("a", "/main/LATEST", {time_opt("notadate")});
  add(cfs_build_time_rule(t("neither")));
  cfs_rule_t *after = elem("b", "/main/LATEST");
  // A -time of another selector is not looked at.
  add(cfs_build_elem_rule(t("c"), cfs_build_sel0(CFS_SEL_NONE), nullptr,
                          cfs_build_add_to_list(0, nullptr, time_opt("bogus"))));
  EXPECT_EQ(run(), TBS_ST_ERROR);
  EXPECT_TRUE(said("Invalid date format: \"notadate\".\n")) << err_;
  EXPECT_TRUE(said("Invalid date format: \"neither\".\n")) << err_;
  EXPECT_FALSE(said("bogus")) << err_;
  EXPECT_NE(out_.find(date_usage_date_time()), std::string::npos) << out_;
  // A date that cannot be read leaves the time of the rule at 0.
  EXPECT_EQ(r->time, 0);
  EXPECT_EQ(after->time, 0);  // the bad time rule was not pushed
}

// The version is read as a C number: 0x starts hexadecimal, so "0x10" is 16, and a leading 0
// starts octal, so "010" is 8. Text after the digits is ignored, as in "42abc". Zero is illegal,
// and so is a text without digits, which also comes out as 0.
TEST_F(CfsSem, IdentityRuleVersions) {
  const struct {
    const char *kind, *version;
    long want;
    const char *message;
  } cases[] = {
      {"k", "0x10", 16, nullptr},
      {"k", "010", 8, nullptr},
      {"k", "42abc", 42, nullptr},
      {"k", "abc", 0, "Illegal identity version specification \"abc\" (rule 1).\n"},
      {"k", "0", 0, "Illegal identity version specification \"0\" (rule 1).\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    cfs_rule_t *r = add(cfs_build_identity_rule(t(c.kind), t("id"), t(c.version)));
    const tbs_status_t st = run();
    EXPECT_EQ(r->id_version, c.want);
    EXPECT_EQ(st, c.message != nullptr ? TBS_ST_ERROR : 0);
    if (c.message != nullptr) {
      EXPECT_TRUE(said(c.message)) << err_;
    }
  }
}

TEST_F(CfsSem, IdentityRuleLimits) {
  // The longest strings that pass are 255 characters for the kind and 2047 for the id; each
  // failing case makes one of the two a single character longer.
  const std::string kind256(256, 'k'), kind255(255, 'k'), id2048(2048, 'i'), id2047(2047, 'i');
  const struct {
    // References to the strings above, which therefore have to outlive the table.
    const std::string &kind, &id;
    bool fails;
  } cases[] = {
      {kind255, id2047, false}, {kind256, id2047, true}, {kind255, id2048, true}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    add(cfs_build_identity_rule(t(c.kind.c_str()), t(c.id.c_str()), t("1")));
    EXPECT_EQ(run(), c.fails ? TBS_ST_ERROR : 0);
    EXPECT_EQ(said("Illegal identity kind string specification \"" + c.kind + "\" (rule 1).\n"),
              c.fails)
        << err_;
  }
  TearDown();
  SetUp();
  add(cfs_build_identity_rule(t("k"), t("i"), t("1")));
  // The second rule is refused although it equals the first: the number of identity rules counts,
  // not what they say.
  add(cfs_build_identity_rule(t("k"), t("i"), t("1")));
  EXPECT_EQ(run(), TBS_ST_ERROR);
  EXPECT_TRUE(said("Multiple identity rules (rule 2).\n")) << err_;
}

// The first element rule must have the pattern "*" and the selector CHECKEDOUT. A -file in front
// does not matter, but "*.c" or a pattern inside a VOB fails. A view that is not a snapshot view
// may begin with anything.
TEST_F(CfsSem, SnapshotViewsBeginWithElementStarCheckedout) {
  const struct {
    const char *name;
    std::function<void(CfsSem *)> rule;
    int is_ws;
    tbs_status_t ask;
    bool fails;
  } cases[] = {
      {"version selector", [](CfsSem *s) { s->elem("*", "/main/LATEST"); }, 1, 0, true},
      {"checkedout", [](CfsSem *s) { s->elem("*", nullptr); }, 1, 0, false},
      {"-file checkedout",
       [](CfsSem *s) {
         s->add(cfs_build_elem_rule(s->t("*"), cfs_build_sel1(CFS_SEL_CHECKEDOUT, s->t("")),
                                    cfs_build_add_to_list(0, nullptr, cfs_build_opt0(CFS_KIND_FILE)),
                                    nullptr));
       },
       1, 0, false},
      {"not everything", [](CfsSem *s) { s->elem("*.c", nullptr); }, 1, 0, true},
      {"in a vob", [](CfsSem *s) { s->elem("/vobs/*", nullptr); }, 1, 0, true},
      {"dynamic view", [](CfsSem *s) { s->elem("*.c", "/main/LATEST"); }, 0, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Set after SetUp, which clears both answers.
    g_is_ws = c.is_ws;
    g_is_ws_status = c.ask;
    c.rule(this);
    elem("x", "/main/LATEST");  // only the first element rule is looked at
    EXPECT_EQ(run(), c.fails ? TBS_ST_ERROR : 0) << err_;
    EXPECT_EQ(said("The first element rule of a snapshot view's config spec must be \"element * "
                   "CHECKEDOUT\".\n"),
              c.fails)
        << err_;
  }
  // When the view cannot tell, a warning and no check.
  TearDown();
  SetUp();
  g_is_ws_status = TBS_ST_ERROR;
  // This rule would fail in a snapshot view, so a result of 0 shows that the check was left out.
  elem("*.c", "/main/LATEST");
  EXPECT_EQ(run(), 0) << err_;
  EXPECT_TRUE(said("Trouble determining whether this view is a snapshot view.\n")) << err_;
}

// The pass does not stop at the first problem; each bad rule gets its message and the failure is
// returned at the end.
TEST_F(CfsSem, EveryProblemIsReportedThenThePassFails) {
  add(cfs_build_end_time_rule(nullptr));
  // The bracket is never closed, which makes the pattern invalid.
  elem("a[", "/main/LATEST");
  // It still takes number 3, so the extra END SFM below is reported as rule 4.
  add(cfs_build_scope_rule(cfs_build_add_to_list(1, nullptr, t("/vobs/x")), 0));  // not examined
  add(cfs_build_end_sfm_rule());
  EXPECT_EQ(run(), TBS_ST_ERROR);
  EXPECT_TRUE(said("Extra END TIME (rule 1).\n")) << err_;
  EXPECT_TRUE(said("Invalid pattern: \"a[\".\n")) << err_;
  EXPECT_TRUE(said("Extra END SFM (rule 4).\n")) << err_;
}

// The derived object of a -config rule is looked for through the host: a name that names none
// (here one outside every workspace) fails the rule, and so the pass.
TEST_F(CfsSem, ConfigRuleWithoutItsDerivedObjectCountsOneError) {
  qltest::HostRoot host;
  // The place in the host tree for C:\qlhost, the data directory set below; it is made before the
  // child starts.
  std::filesystem::create_directories(host.path() + "/drive_c/qlhost/var/cache");
  // The parameter is set in a child process, so it does not stay set for other tests. The messages
  // of the pass come back in r.err, which is why run with its own captures is not used.
  const qltest::ChildResult r = qltest::run_child([&]() -> int {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
    add(cfs_build_elem_rule(t("src"), cfs_build_sel1(CFS_SEL_CONFIG, t("no_such.o")), nullptr,
                            nullptr));
    cfs_build_rules(cfs_, 1);
    CHILD_CHECK_EQ(cfs_sem_process(cfs_), TBS_ST_ERROR);
    // No derived object was found, so the rule has no configuration entries.
    CHILD_CHECK_EQ(cfs_->rules[1]->config_count, 0);
    return 0;
  });
  // A normal exit with status 0 means that the checks inside the child held; its error text is
  // shown otherwise.
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // The name lies in no workspace and under no driver: not an object in a VOB.
  EXPECT_NE(r.err.find("Not an object in a vob: "), std::string::npos) << r.err;
}

}  // namespace
