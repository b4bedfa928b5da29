// Evaluation of element rules against hostA's database stand-in: version texts with and
// without times, -eltype, a directory's checkout in the view, and -config objects.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cfs_priv.h"
#include "cm/cfs.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_elem.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using vobtest::Servers;

constexpr vob_mtype_t kLabelMtype = 20;

// Reports status 0 and *is_ws 0 for whatever uuid it gets, so the made-up view uuids of these
// tests need no registered view behind them.
tbs_status_t not_a_snapshot(const tbs_uuid_t *, int *is_ws) {
  *is_ws = 0;
  return 0;
}

class CfsEvalVob : public vobtest::VobTest {
 protected:
  // The config spec of `text` for `view`, parsed in the child.
  cfs_t *parse(const std::string &text, const tbs_uuid_t &view) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // cfs_parse opens it. The same file is C:\cs to the parser and drive_c/cs below the host's
    // directory here.
    std::ofstream(host().path() + "/drive_c/cs") << text;
    cm::set_is_ws_uuid(not_a_snapshot);
    cfs_t *c = nullptr;
    // A failed parse gives null; the tests check for that and end the child with 1 before any
    // evaluation.
    return cfs_parse("C:\\cs", &view, &c) == 0 ? c : nullptr;
  }
};

// st and applied start at -1, which no expectation below accepts, so an output the evaluation
// leaves unset shows up as a failure.
struct Got {
  tbs_status_t st = -1;
  int applied = -1;
  cfs_eval_result_t r{};
};

// Evaluates one rule for the fixed path name "d/f". The -config objects further down are recorded
// under that same name, so the two must change together. `time` is a by-value copy whose address
// goes to the evaluator; `frozen` swaps in the frozen variant, which takes the same arguments.
Got eval(cfs_t *c, int rule, vobh_t h, const tbs_oid_t &vob, tbs_dbid_t elem, int mtype,
         int64_t time = 0, bool frozen = false) {
  Got g;
  g.st = (frozen ? cfs_frz_eval_rule : cfs_eval_rule)(c, rule, h, &vob, "d/f", elem, mtype, 0, 0,
                                                      &time, &g.applied, &g.r);
  return g;
}

TEST_F(CfsEvalVob, VersionTextsEltypesAndConfigObjects) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e;
    tbs_oid_t v1_oid{};
    {
      // The lock lasts to the end of this block, so the database is complete and released before
      // the handle is registered and rules are evaluated.
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("f", 4);
      // Versions 0 to 3 get the creation times 100, 200, 300 and 400. A selection as of 250 must
      // therefore give versions[1], the newest one not later than 250.
      for (size_t i = 0; i < e.versions.size(); ++i)
        s.vob->modify(e.versions[i], [&](vobdb::Object &o) { o.created = {int32_t(100 * (i + 1)), 0}; },
                      true);
      vobdb::Object latest;
      latest.mtype = kLabelMtype;
      latest.name = "LATEST";
      const db_dbid_t lt = f.object(latest);
      s.vob->start_trans(2, 1);
      s.vob->set_wk(9, lt);
      s.vob->end_trans();
      // Copied out while the lock is held; the -config objects below name their version by this
      // oid.
      v1_oid = s.vob->find(e.versions[1])->oid;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t view = vobtest::uuid(40);
    // Rules are numbered from 1 in the order of these lines, and the table below uses those
    // numbers. In rule 7, 00:04:10 after the epoch is 4 * 60 + 10 = 250 seconds, the same moment
    // the table passes as the caller's time for rule 6.
    cfs_t *c = parse("element * \\main\\2\n"
                     "element * \\main\\9\n"
                     "element * 3\n"
                     "element -eltype file * \\main\\1\n"
                     "element -eltype text_file * \\main\\1\n"
                     "element * \\main\\LATEST\n"
                     "element * \\main\\LATEST -time 01-Jan-1970.00:04:10UTC\n",
                     view);
    CHILD_CHECK(c != nullptr);
    if (c == nullptr) return 1;
    const struct {
      int rule;
      int64_t time;
      tbs_status_t st;
      uint32_t selection, version;
    } cases[] = {
        {1, 0, 0, 1, e.versions[2]},
        {2, 0, 0, 0, 0},                           // no such version: nothing
        {3, 0, TBS_ST_CONFIG_SPEC_ERROR, 0, 0},    // another failure of the VOB
        {4, 0, 0, 1, e.versions[1]},
        {5, 0, 0, 0, 0},                           // -eltype compared exactly
        {6, 0, 0, 1, e.versions[3]},
        {6, 250, 0, 1, e.versions[1]},             // the caller's time
    };
    for (const auto &k : cases) {
      const Got g = eval(c, k.rule, h, s.vob_oid, e.element, 5, k.time);
      CHILD_CHECK_EQ(g.st, k.st);
      CHILD_CHECK_EQ(g.r.selection, k.selection);
      CHILD_CHECK_EQ(g.r.version, k.version);
      // A rule counts as applied exactly when it selects something; both the empty answers and the
      // failing rule 3 must leave 0.
      CHILD_CHECK_EQ(g.applied, k.selection != 0 ? 1 : 0);
      // Checked for every case, the failing one included: an evaluation must not leave a
      // transaction open on the handle.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // Chosen with the caller's time, the selection is time-dependent as the VOB says; the
    // rule's own time wins over the caller's and is never the caller's dependence.
    tbs_dbid_t v = 0;
    int flag = 0;
    const tbs_timeval_t then{250, 0};
    // Puts the question of rule 6 to the VOB directly, to learn the flag the evaluator has to pass
    // on. The flag is reduced to 0 or 1 before it is compared.
    CHILD_CHECK_EQ(vob_elem_idstr_time_to_version(h, e.element, "/main/LATEST", &then, &v, &flag), 0);
    CHILD_CHECK_EQ(eval(c, 6, h, s.vob_oid, e.element, 5, 250).r.time_dependent, uint32_t(flag != 0));
    // The caller's 999999 is later than all four versions and would give versions[3]; getting
    // versions[1] proves that the 250 of the rule was used.
    const Got own = eval(c, 7, h, s.vob_oid, e.element, 5, 999999);
    CHILD_CHECK_EQ(own.st, 0);
    CHILD_CHECK_EQ(own.r.version, e.versions[1]);
    CHILD_CHECK_EQ(own.r.time_dependent, 0u);
    cfs_free(&c);

    // -config: the object recorded for the path name in this VOB.
    stg_area_t area = stg_create_area(1024), scratch = stg_create_area(1024);
    cfs_build_init(area, scratch);
    cfs_t *cfg = cfs_build_cfs(&view);
    cfs_rule_t *rule = cfs_build_elem_rule(cfs_build_string(1, "*", 0),
                                           cfs_build_sel1(CFS_SEL_CONFIG, cfs_build_string(1, "do", 0)),
                                           nullptr, nullptr);
    // Parsing fills rel_pattern with the part of the pattern after any [oid]/ prefix. This rule is
    // built by hand and has no prefix, so the whole pattern serves.
    rule->rel_pattern = rule->pattern;
    cfs_build_config_obj(rule, "d/f", &s.vob_oid, &v1_oid);
    tbs_oid_t other = s.vob_oid;
    // One flipped bit makes an oid that differs from the real VOB's and is otherwise well formed.
    other.node[0] ^= 1;
    cfs_build_config_obj(rule, "d/g", &other, &v1_oid);
    // Comes after both objects are added, since the table is built from the objects the rule has
    // by then.
    cfs_build_config_ht(rule);
    cfg->rule_list = cfs_build_add_to_list(1, nullptr, rule);
    cfs_build_rules(cfg, 1);
    cfs_build_init(nullptr, nullptr);
    stg_delete_area(&scratch);
    const Got hit = eval(cfg, 1, h, s.vob_oid, e.element, 5);
    CHILD_CHECK_EQ(hit.st, 0);
    CHILD_CHECK_EQ(hit.r.selection, 1u);
    CHILD_CHECK_EQ(hit.r.version, e.versions[1]);
    // The same path name of another VOB, and a path name with no object: nothing.
    Got miss{};
    // Called directly because eval() fixes the path name and passes a time; here the time pointer
    // is null.
    miss.st = cfs_eval_rule(cfg, 1, h, &other, "d/f", e.element, 5, 0, 0, nullptr, &miss.applied,
                            &miss.r);
    CHILD_CHECK_EQ(miss.st, 0);
    CHILD_CHECK_EQ(miss.r.selection, 0u);
    miss.st = cfs_eval_rule(cfg, 1, h, &s.vob_oid, "d/h", e.element, 5, 0, 0, nullptr,
                            &miss.applied, &miss.r);
    CHILD_CHECK_EQ(miss.r.selection, 0u);
    cfs_free(&cfg);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CfsEvalVob, DirectoriesSelectTheirCheckoutInTheView) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element d, plain;
    db_dbid_t co = 0;
    const tbs_uuid_t view = vobtest::uuid(41);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t local = f.replica("here", 0, true);
      d = f.dir_element("d", 1);
      plain = f.dir_element("p", 1);
      // The checkout is a version on a branch off versions[0] of "d". Element "p" gets none, which
      // makes it the counterexample.
      const db_dbid_t dev = f.branch(d.versions[0], "dev");
      co = f.version(dev);
      s.vob->modify(co, [&](vobdb::Object &o) { o.master = local; }, true);
      // Two entries tie the checkout to the view: co maps to 700, and 700 maps to the uuid that is
      // also given to parse(). With another uuid the rule would have nothing to find.
      s.vob->queries.views[700] = {view, "hostB", "/vws/mine.vws"};
      s.vob->queries.ckouts[co] = 700;
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, local);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    cfs_t *c = parse("element * CHECKEDOUT\n", view);
    CHILD_CHECK(c != nullptr);
    if (c == nullptr) return 1;
    // eval() passes 0 for the checkout argument, so for a directory (mtype 2) the answer has to
    // come from the VOB.
    const Got got = eval(c, 1, h, s.vob_oid, d.element, 2);
    CHILD_CHECK_EQ(got.st, 0);
    CHILD_CHECK_EQ(got.r.selection, 1u);
    CHILD_CHECK_EQ(got.r.checked_out, 1u);
    CHILD_CHECK_EQ(got.r.version, co);
    const Got none = eval(c, 1, h, s.vob_oid, plain.element, 2);  // 1002: nothing
    CHILD_CHECK_EQ(none.st, 0);
    CHILD_CHECK_EQ(none.r.selection, 0u);
    CHILD_CHECK_EQ(none.applied, 0);
    CHILD_CHECK_EQ(eval(c, 1, h, s.vob_oid, d.element, 2, 0, true).r.selection, 0u);  // frozen
    // A frozen reference of a directory: its checkout, the reference -3.
    cfs_eval_result_t res{};
    int ref = 0;
    // The call passes rule 1 and version 55. For "d" both are replaced, by the checked-out
    // reference and co; for "p", which has no checkout, both come back as given.
    CHILD_CHECK_EQ(cfs_frz_matched_rule_ref_info(c, 1, h, d.element, 2, 55, 0, 0, &ref, &res), 0);
    CHILD_CHECK_EQ(ref, CFS_RULE_REF_CHECKEDOUT);
    CHILD_CHECK_EQ(res.version, co);
    CHILD_CHECK_EQ(cfs_frz_matched_rule_ref_info(c, 1, h, plain.element, 2, 55, 0, 0, &ref, &res), 0);
    CHILD_CHECK_EQ(ref, 1);
    CHILD_CHECK_EQ(res.version, 55u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    cfs_free(&c);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
