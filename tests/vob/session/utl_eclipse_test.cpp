// The eclipse check across an administrative VOB and its client, through the real client
// against two database stand-ins: hostA's VOB (mounted at \a) uses hostB's (\b) as its
// administrative VOB by an "AdminVOB" hyperlink of their VOB objects.
#include "vob/session/utl_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_check.h"
#include "hlink_fixture.h"
#include "vob/access/type.h"

namespace {
namespace utl_eclipse_test {

using ::testing::HasSubstr;
using hlinktest::Arrow;
using hlinktest::FarVob;
using objtest::Servers;
using vobtest::oid;

constexpr vob_mtype_t kBrtype = 14;
constexpr vob_mtype_t kLbtype = 20;
constexpr uint32_t kGlobal = 0x4000;
constexpr uint32_t kWkAdminVob = 35;

class UtlEclipse : public hlinktest::HlinkTest {
 protected:
  struct Pair {
    vobh_t client = nullptr;  // hostA's
    vobh_t admin = nullptr;   // hostB's
  };

  // Both VOBs with their "AdminVOB" types and the link of the client to the administrative VOB
  // (its arrow in each).
  bool linked(Servers &s, FarVob &far, Pair *p) {
    if (!start_far(far)) return false;
    p->client = register_a(s, 1, vobtest::kMount);
    p->admin = far.h;
    if (p->client == nullptr) return false;
    const db_dbid_t type_a = object(s.db, s.vob, 16, oid(801), "AdminVOB");
    const db_dbid_t type_b = object(far.db, far.vob, 16, oid(802), "AdminVOB");
    wk(s.db, s.vob, kWkAdminVob, type_a);
    wk(far.db, far.vob, kWkAdminVob, type_b);
    admin_link(s, far, type_a, type_b, oid(701), 7001, 7501);
    return true;
  }

  static db_dbid_t type(testbed::Vobdb &db, vobdb::Vob *vob, vob_mtype_t mtype,
                        const std::string &name, uint32_t flags, int n) {
    const db_dbid_t t = object(db, vob, mtype, oid(n), name);
    auto g = db.lock();
    vob->modify(t, [&](vobdb::Object &o) { o.flags = flags; }, true);
    return t;
  }
};

// A global definition above the new type's VOB: its eclipse, in either tense, quiet or not; an
// ordinary type of the name above is none; a global label type conflicts with a new branch
// type of its name.
TEST_F(UtlEclipse, GlobalDefinitionsAbove) {
  struct Case {
    vob_mtype_t kind;
    const char *name;
    uint32_t flags;
    int quiet;
    tbs_status_t status;
    int found;
    const char *first;
    const char *second;
  } cases[] = {
      {kBrtype, "rel", UTL_ECLIPSE_GLOBAL, 0, TBS_ST_ERROR, 1,
       "Error: Definition of branch type \"rel\" in \\a would eclipse ",
       "global definition of branch type \"rel\" in \\b.\n"},
      {kBrtype, "rel", UTL_ECLIPSE_GLOBAL | UTL_ECLIPSE_PRESENT, 0, TBS_ST_ERROR, 1,
       "Definition of branch type \"rel\" in \\a eclipses ", nullptr},
      {kBrtype, "rel", UTL_ECLIPSE_GLOBAL, 1, 0, 1, nullptr, nullptr},
      {kBrtype, "plain", UTL_ECLIPSE_GLOBAL, 0, 0, 0, nullptr, nullptr},
      {kBrtype, "lb", UTL_ECLIPSE_GLOBAL, 0, TBS_ST_ERROR, 1,
       "Definition of branch type \"lb\" in \\a would conflict ",
       "with global definition of label type \"lb\" in \\b.\n"},
      {kBrtype, "rel", UTL_ECLIPSE_LOCAL, 0, 0, 0, nullptr, nullptr},  // nothing below \a
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.flags) + "/" +
                 std::to_string(c.quiet));
    FarVob far;
    const auto r = with_vob([&](Servers &s) {
      Pair p;
      CHILD_CHECK(linked(s, far, &p));
      type(far.db, far.vob, kBrtype, "rel", kGlobal, 810);
      type(far.db, far.vob, kBrtype, "plain", 0, 811);
      type(far.db, far.vob, kLbtype, "lb", kGlobal, 812);
      int found = -1;
      CHILD_CHECK_EQ(utl_check_type_eclipse(p.client, c.kind, c.name, nullptr, c.flags, 0,
                                            c.quiet, &found),
                     c.status);
      CHILD_CHECK_EQ(found, c.found);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.first == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.first));
      if (c.second != nullptr) {
        EXPECT_THAT(r.err, HasSubstr(c.second));
      }
    }
  }
}

// Local definitions below the administrative VOB eclipse a new global one there: each is named
// on a line of its own; the new type itself is skipped with 0x10; a label type of the name
// below conflicts with a new branch type.
TEST_F(UtlEclipse, LocalDefinitionsBelow) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    Pair p;
    CHILD_CHECK(linked(s, far, &p));
    type(s.db, s.vob, kBrtype, "loc", 0, 820);
    const db_dbid_t self = type(far.db, far.vob, kBrtype, "self", kGlobal, 821);
    type(s.db, s.vob, kLbtype, "lab", 0, 822);
    int found = -1;
    CHILD_CHECK_EQ(utl_check_type_eclipse(p.admin, kBrtype, "loc", nullptr, UTL_ECLIPSE_LOCAL, 0,
                                          0, &found),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(found, 1);
    fprintf(stderr, "--self--\n");
    CHILD_CHECK_EQ(utl_check_type_eclipse(p.admin, kBrtype, "self", nullptr,
                                          UTL_ECLIPSE_LOCAL | UTL_ECLIPSE_SKIP_SELF, self, 0,
                                          &found),
                   0);
    CHILD_CHECK_EQ(found, 0);
    // Without 0x10 the new type in its own VOB counts.
    CHILD_CHECK_EQ(utl_check_type_eclipse(p.admin, kBrtype, "self", nullptr, UTL_ECLIPSE_LOCAL,
                                          self, 1, &found),
                   0);
    CHILD_CHECK_EQ(found, 1);
    fprintf(stderr, "--label--\n");
    CHILD_CHECK_EQ(utl_check_type_eclipse(p.admin, kBrtype, "lab", nullptr,
                                          UTL_ECLIPSE_LOCAL | UTL_ECLIPSE_PRESENT, 0, 0, &found),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(found, 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t self = r.err.find("--self--");
  const size_t label = r.err.find("--label--");
  ASSERT_TRUE(self != std::string::npos && label != std::string::npos) << r.err;
  EXPECT_THAT(r.err.substr(0, self),
              HasSubstr("Definition of branch type \"loc\" in \\b would be eclipsed by "
                        "definition(s):\n"));
  EXPECT_THAT(r.err.substr(0, self), HasSubstr("\tbranch type \"loc\" in \\a\n"));
  EXPECT_EQ(r.err.substr(self, label - self), "--self--\n");
  EXPECT_THAT(r.err.substr(label),
              HasSubstr("Definition of branch type \"lab\" in \\b is eclipsed by "
                        "definition(s):\n"));
  EXPECT_THAT(r.err.substr(label), HasSubstr("\tlabel type \"lab\" in \\a\n"));
}

// A "GlobalDefinition" hyperlink exempts: from the global type to the new one with 0x08, from
// the new type to the global one with 0x80 (0x08 then asks for the other way round).
TEST_F(UtlEclipse, GlobalDefinitionLinksExempt) {
  struct Case {
    bool from_global;  // the link's direction
    uint32_t flag;
    int found;
  } cases[] = {
      {true, UTL_ECLIPSE_LINK_FROM_GLOBAL, 0},
      {false, UTL_ECLIPSE_LINK_TO_GLOBAL, 0},
      {false, UTL_ECLIPSE_LINK_FROM_GLOBAL, 1},
      {true, UTL_ECLIPSE_LINK_TO_GLOBAL, 1},
      {true, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.from_global) + "/" + std::to_string(c.flag));
    FarVob far;
    const auto r = with_vob([&](Servers &s) {
      Pair p;
      CHILD_CHECK(linked(s, far, &p));
      const db_dbid_t global = type(far.db, far.vob, kBrtype, "rel", kGlobal, 850);
      const db_dbid_t local = type(s.db, s.vob, kBrtype, "rel", 0x8000, 851);
      const db_dbid_t gd_a = object(s.db, s.vob, 16, oid(852), "GlobalDefinition");
      const db_dbid_t gd_b = object(far.db, far.vob, 16, oid(853), "GlobalDefinition");
      wk(s.db, s.vob, 24, gd_a);
      wk(far.db, far.vob, 24, gd_b);
      Arrow a;
      a.hlink_vob = c.from_global ? far.oid : s.vob_oid;
      a.hlink = oid(854);
      a.from_vob = c.from_global ? far.oid : s.vob_oid;
      a.from_obj = oid(c.from_global ? 850 : 851);
      a.to_vob = c.from_global ? s.vob_oid : far.oid;
      a.to_obj = oid(c.from_global ? 851 : 850);
      a.type = gd_b;
      arrow(far.db, far.vob, 7601, a, global, c.from_global);
      a.type = gd_a;
      arrow(s.db, s.vob, 7602, a, local, !c.from_global);
      int found = -1;
      CHILD_CHECK_EQ(utl_check_type_eclipse(p.client, kBrtype, "rel", nullptr,
                                            UTL_ECLIPSE_GLOBAL | c.flag, 0, 1, &found),
                     0);
      CHILD_CHECK_EQ(found, c.found);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The acquire form: a global definition equal to the one being acquired (and with no link
// between them) is no eclipse and is handed out; a different one is an eclipse, and nothing is
// handed out.
TEST_F(UtlEclipse, AcquireHandsOutAnEqualGlobalDefinition) {
  for (const bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "equal" : "different");
    FarVob far;
    const auto r = with_vob([&](Servers &s) {
      Pair p;
      CHILD_CHECK(linked(s, far, &p));
      const db_dbid_t global = type(far.db, far.vob, kBrtype, "rel", kGlobal, 840);
      type_data_t td{};
      snprintf(td.name, sizeof td.name, "%s", equal ? "rel" : "other");
      td.mtype = kBrtype;
      CHILD_CHECK_EQ(type_get_master_kind(p.admin, global, &td.master_kind), 0);
      int found = -1;
      int32_t n = -1;
      vobh_t *vobhs = nullptr;
      tbs_dbid_t *dbids = nullptr;
      CHILD_CHECK_EQ(utl_check_type_eclipse_acquire(p.client, kBrtype, "rel", nullptr,
                                                    UTL_ECLIPSE_GLOBAL | UTL_ECLIPSE_LINK_TO_GLOBAL,
                                                    0, &td, &found, &n, &vobhs, &dbids),
                     equal ? 0 : TBS_ST_ERROR);
      CHILD_CHECK_EQ(found, equal ? 0 : 1);
      CHILD_CHECK_EQ(n, equal ? 1 : 0);
      if (equal) {
        CHILD_CHECK(vobhs[0] == p.admin && dbids[0] == global);
        stg_free(vobhs);
        stg_free(dbids);
      } else {
        CHILD_CHECK(vobhs == nullptr && dbids == nullptr);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (equal) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr("would eclipse "));
    }
  }
}

// The global search alone: the first global definition along the administrative VOBs, the VOB
// itself only when asked.
TEST_F(UtlEclipse, GlobalSearchAlongTheChain) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    Pair p;
    CHILD_CHECK(linked(s, far, &p));
    const db_dbid_t above = type(far.db, far.vob, kBrtype, "g", kGlobal, 830);
    const db_dbid_t here = type(s.db, s.vob, kBrtype, "g", kGlobal, 831);
    vobh_t gv = nullptr;
    tbs_dbid_t gt = 0;
    CHILD_CHECK_EQ(utl_find_global_type("g", kBrtype, p.client, 0, &gv, &gt), 0);
    CHILD_CHECK(gv == p.admin && gt == above);
    CHILD_CHECK_EQ(utl_find_global_type("g", kBrtype, p.client, 1, &gv, &gt), 0);
    CHILD_CHECK(gv == p.client && gt == here);
    CHILD_CHECK_EQ(utl_find_global_type("none", kBrtype, p.client, 1, &gv, &gt),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK(gv == nullptr && gt == 0);
    CHILD_CHECK_EQ(utl_find_global_type("g", 12, p.client, 1, &gv, &gt), TBS_ST_NOT_FOUND);
    int32_t n = -1;
    vobh_t *vobhs = nullptr;
    tbs_dbid_t *dbids = nullptr;
    CHILD_CHECK_EQ(utl_find_local_types("g", kBrtype, p.admin, STG_AREA_HEAP, &n, &vobhs, &dbids),
                   0);
    CHILD_CHECK_EQ(n, 2);
    CHILD_CHECK(vobhs[0] == p.admin && dbids[0] == above);
    CHILD_CHECK(vobhs[1] == p.client && dbids[1] == here);
    stg_free(vobhs);
    stg_free(dbids);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace utl_eclipse_test
}  // namespace
