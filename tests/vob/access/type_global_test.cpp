// Global types through the real client against the stand-ins: changing globalness, dropping
// GlobalDefinition hyperlinks in batches, and the refusals of acquiring local copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/session/map_db.h"

namespace {
namespace type_global_test {

using ::testing::HasSubstr;
using acctest::AccTest;
using acctest::Arrow;
using acctest::FarVob;
using acctest::Globals;
using acctest::Servers;

constexpr uint32_t kProcArrows = 145;
constexpr uint32_t kProcArrow = 144;

class TypeGlobal : public AccTest {
 protected:
  static uint32_t flags(Servers &s, db_dbid_t t) {
    auto g = s.db.lock();
    return s.vob->find(t)->flags;
  }
};

TEST_F(TypeGlobal, GlobalnessFlagsAndRequests) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object o;
    o.mtype = acctest::kMtypeLbtype;
    o.name = "REL";
    const db_dbid_t rel = put(s, o);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;  // the GlobalDefinition type, so that the drops find no link
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    const size_t starts = s.calls(322);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 2, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.calls(322), starts);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 3, nullptr), 0);
    CHILD_CHECK_EQ(flags(s, rel), 0u);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 1, nullptr), 0);
    CHILD_CHECK_EQ(flags(s, rel), acctest::kFlagGlobal);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 1, nullptr), 0);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 0, nullptr), 0);
    CHILD_CHECK_EQ(flags(s, rel), 0u);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(TypeGlobal, LinksDroppedInBatchesOfTenUntilAFailure) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    // Twelve links from one local copy.
    db_dbid_t gdef = 0;
    {
      auto lk = s.db.lock();
      gdef = s.vob->find_name(acctest::kMtypeHltype, "GlobalDefinition")->dbid;
    }
    for (int i = 0; i < 12; ++i) {
      Arrow a;
      a.hlink_vob = s.vob_oid;
      a.hlink = vobtest::oid(700 + i);
      a.from_vob = s.vob_oid;
      a.from_obj = vobtest::oid(641);
      a.to_vob = far.oid;
      a.to_obj = vobtest::oid(631);
      a.type = gdef;
      arrow(s.db, s.vob, db_dbid_t(7000 + i), a, g.none, true);
    }
    const size_t scans = s.calls(kProcArrows);
    s.db.inject_nth(kProcArrow, 1, 9);
    CHILD_CHECK(type_mod_globalness(h, g.none, 0, nullptr) != 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK(flags(s, g.none) & acctest::kFlagLocalCopy);
    CHILD_CHECK_EQ(s.calls(kProcArrows), scans + 1);
    int32_t asked = 0;
    s.db.each_request<kProcArrows>([&](const auto &over) { asked = over.maximum; });
    CHILD_CHECK_EQ(asked, 10);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(TypeGlobal, AcquireRefusals) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    vobdb::Object o;
    o.mtype = acctest::kMtypeLbtype;
    o.name = "G1";
    const db_dbid_t candidate = put(s, o);
    lock(s, candidate);
    // A global type that cannot be read: nothing is attempted.
    const vobh_t vobhs[1] = {h};
    const tbs_dbid_t types[1] = {candidate};
    CHILD_CHECK_EQ(type_acquire_locals(far.h, 999999, 1, vobhs, types, 0, nullptr), 0);
    // Without the lock switch a locked ordinary candidate fails.
    CHILD_CHECK_EQ(type_acquire_locals(far.h, g.g1, 1, vobhs, types, 0, nullptr), TBS_ST_ERROR);
    {
      auto lk = s.db.lock();
      CHILD_CHECK(s.vob->locks.count(candidate) == 1);
    }
    CHILD_CHECK(!map_db_trans_in_progress(h));
    CHILD_CHECK(!map_db_trans_in_progress(far.h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Type acquire aborted due to internal error.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to acquire label type \"G1\" in "));
  EXPECT_THAT(r.err, HasSubstr("Failed to acquire 1 of 1 possible label types \"G1\".\n"));
}

}  // namespace type_global_test
}  // namespace
