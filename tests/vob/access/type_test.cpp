// The type facts the access checks read: occurrence rule, mastership kind, globalness, and the
// global definition of a local copy over its GlobalDefinition hyperlinks into the
// administrative VOB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "vob/session/map_db.h"
#include "vob/access/type.h"

namespace {
namespace type_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::FarVob;
using acctest::Globals;
using acctest::Servers;

class TypeFacts : public AccTest {};

TEST_F(TypeFacts, GlobalDefinitionsOverTheirHyperlinks) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Globals g;
    CHILD_CHECK(globals(s, far, h, g));
    struct Case {
      const char *what;
      db_dbid_t local;
      tbs_status_t want;
      bool found;
    };
    // A second link to the same global type is reported but still resolves, while links to two
    // different ones are an error. A type that is no local copy is no failure: status 0 with empty
    // results.
    const Case cases[] = {
        {"no link", g.none, TBS_ST_NOT_FOUND, false},
        {"one link", g.one, 0, true},
        {"two alike", g.like, 0, true},
        {"two different", g.diff, TBS_ST_ERROR, false},
        {"no copy", g.ordinary, 0, false},
    };
    for (const Case &c : cases) {
      // Both outputs start with values that are wrong for every case, so the check shows that they
      // are set on success and cleared to null and 0 otherwise, also when the call fails.
      vobh_t gv = h;
      tbs_dbid_t gt = 77;
      CHILD_CHECK_EQ(type_find_gtype(h, c.local, &gv, &gt), c.want);
      // The comparisons bind tighter than the conditional: a found definition must be G1 in the
      // far VOB's handle, and anything else must leave both outputs empty.
      CHILD_CHECK(c.found ? gv == far.h && gt == g.g1 : gv == nullptr && gt == 0);
      // Checked after each case, since the error returns must close their hyperlink cursors as
      // well.
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK(!map_db_trans_in_progress(h));
    }
    // A kind that cannot be global has none, whatever its flags.
    vobdb::Object e;
    e.mtype = acctest::kMtypeFileElem;
    e.flags = acctest::kFlagLocalCopy;
    vobh_t gv = h;
    tbs_dbid_t gt = 77;
    // Status 0 and empty outputs, not TBS_ST_NOT_FOUND: the kind is ruled out before missing links
    // could matter.
    CHILD_CHECK_EQ(type_find_gtype(h, put(s, e), &gv, &gt), 0);
    CHILD_CHECK(gv == nullptr && gt == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Trouble finding the global definition for local type \"NONE\".\n"));
  EXPECT_THAT(r.err,
              HasSubstr("Local type \"LIKE\" has duplicate hyperlinks to its global definition.\n"));
  EXPECT_THAT(r.err, HasSubstr("Too many global definitions for local type \"DIFF\".\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("\"G1\"")));
}

TEST_F(TypeFacts, OccursMastershipKindAndGlobalness) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      vob_mtype_t mtype;
      uint32_t flags;
      vob_master_kind_t kind;
      vob_type_globalness_t globalness;
      int32_t occurs;
    };
    // Where a kind has mastership, 0x80 gives 1 and its absence 2; mtypes 14 and 13 give 0, even
    // with 0x80 set on 14. For globalness 0x4000 gives 1 and 0x8000 gives 2, and with both set, as
    // in 0xC000, the result is 1.
    const Case cases[] = {
        {20, 0x80, 1, 0, 2},    {20, 0, 2, 0, 1},   {15, 0x4000, 2, 1, 0},
        {16, 0x8080, 1, 2, 3},  {27, 0x80, 1, 0, 1}, {29, 0, 2, 0, 1},
        {14, 0x80, 0, 0, 2},    {13, 0xC000, 0, 1, 3},
    };
    std::vector<db_dbid_t> ids;
    for (const Case &c : cases) {
      vobdb::Object o;
      o.mtype = c.mtype;
      o.flags = c.flags;
      o.occurs = c.occurs;
      // Pushed in table order, so ids[i] belongs to cases[i] in both loops below.
      ids.push_back(put(s, o));
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (size_t i = 0; i < ids.size(); ++i) {
      // 9 is not expected in any row, so an output left unwritten fails the comparison.
      vob_master_kind_t kind = 9;
      vob_type_globalness_t globalness = 9;
      CHILD_CHECK_EQ(type_get_master_kind(h, ids[i], &kind), 0);
      CHILD_CHECK_EQ(kind, cases[i].kind);
      CHILD_CHECK_EQ(type_get_globalness(h, ids[i], &globalness), 0);
      CHILD_CHECK_EQ(globalness, cases[i].globalness);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      vob_occurs_t occurs = 9;
      CHILD_CHECK_EQ(type_get_occurs(h, ids[i], &occurs), 0);
      CHILD_CHECK_EQ(occurs, cases[i].occurs);
    }
    vob_occurs_t occurs = 9;
    CHILD_CHECK_EQ(type_get_occurs(h, 0, &occurs), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(TypeFacts, ObjectsOfOtherKindsRefusedOnlyWhileTraced) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object e;
    e.mtype = acctest::kMtypeFileElem;
    e.flags = acctest::kFlagGlobal;
    const db_dbid_t elem = put(s, e);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The kind of the object is checked only while tracing is on. Untraced, an element passes and
    // its global flag is read as globalness 1; traced, the same calls fail.
    for (int traced = 0; traced < 2; ++traced) {
      imsg_set_trace_subsys("vob/type");
      imsg_set_trace_verbosity(traced);
      const tbs_status_t want = traced ? TBS_ST_ERROR : 0;
      vob_type_globalness_t globalness = 9;
      vob_master_kind_t kind = 9;
      vob_occurs_t occurs = 9;
      CHILD_CHECK_EQ(type_get_globalness(h, elem, &globalness), want);
      // The refusal comes before the output is written, so the traced pass still finds the initial
      // 9.
      CHILD_CHECK_EQ(globalness, traced ? 9 : 1);
      CHILD_CHECK_EQ(type_get_master_kind(h, elem, &kind), want);
      CHILD_CHECK_EQ(type_get_occurs(h, elem, &occurs), want);
      CHILD_CHECK(!map_db_trans_in_progress(h));
    }
    // Switched off again so that tracing does not stay on for whatever this process still runs.
    imsg_set_trace_verbosity(0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("type_get_globalness"));
}

}  // namespace type_test
}  // namespace
