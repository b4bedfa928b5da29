// Mastership checks against hostA's database stand-in over real RPC: masters by kind and by
// the branch rule, local mastership, denied requests and the checks' early refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "obj_fixture.h"
#include "vob/object/obj.h"

namespace {
namespace obj_master_test {

using objtest::Servers;

constexpr vob_mtype_t kPool = 12;
constexpr vob_mtype_t kEltype = 13;
constexpr vob_mtype_t kBrtype = 14;
constexpr vob_mtype_t kTrtype = 17;
constexpr vob_mtype_t kBranch = 11;
constexpr vob_mtype_t kReplica = 24;

class ObjMaster : public objtest::ObjTest {
 protected:
  // `type` ties a branch to the branch type whose master it may follow, and the other kinds leave
  // it 0. A branch created with `master` 0 has no master of its own.
  static db_dbid_t mastered(Servers &s, vob_mtype_t mtype, db_dbid_t master, db_dbid_t type = 0,
                            uint32_t flags = 0) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.master = master;
    o.type = type;
    o.flags = flags;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  // Replaces the whole flag word instead of adding a bit, so flags the object had before are lost
  // unless they are passed again.
  static void set_flags(Servers &s, db_dbid_t dbid, uint32_t flags) {
    auto g = s.db.lock();
    s.vob->modify(dbid, [flags](vobdb::Object &o) { o.flags = flags; }, true);
  }
};

TEST_F(ObjMaster, MastersByKindAndByTheBranchRule) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t here = seed(s, kReplica, "here");
    const db_dbid_t there = seed(s, kReplica, "there");
    set_wk(s, 21, here);
    const db_dbid_t trtype = mastered(s, kTrtype, there);
    const db_dbid_t pool = mastered(s, kPool, there);
    const db_dbid_t eltype = mastered(s, kEltype, there);
    const db_dbid_t brtype = mastered(s, kBrtype, there);
    const db_dbid_t follows = mastered(s, kBranch, 0, brtype);
    const db_dbid_t own = mastered(s, kBranch, here, brtype);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t obj;
      int no_default;
      db_dbid_t want;
    };
    // `trtype` and `pool` are stored with `there` yet must answer `here`, while `eltype` and
    // `brtype` answer what they store. `follows` stores 0, so it answers `there` through its type,
    // or 0 when no_default is 1. `own` keeps its stored `here` although its type says `there`.
    const Case cases[] = {
        {trtype, 0, here},  {pool, 0, here},     {eltype, 0, there}, {follows, 0, there},
        {follows, 1, 0},    {own, 1, here},      {brtype, 0, there},
    };
    for (const Case &c : cases) {
      tbs_dbid_t got = 99;
      CHILD_CHECK_EQ(obj_get_master(h, c.obj, c.no_default, &got), 0);
      CHILD_CHECK_EQ(got, c.want);
    }
    tbs_dbid_t got = 99;
    CHILD_CHECK_EQ(obj_get_branch_master(h, follows, 0, &got), 0);
    CHILD_CHECK_EQ(got, there);
    CHILD_CHECK_EQ(obj_get_branch_master(h, follows, 1, &got), 0);
    CHILD_CHECK_EQ(got, 0u);
    int local = 7;
    CHILD_CHECK_EQ(obj_has_local_mastership(h, own, &local), 0);
    CHILD_CHECK_EQ(local, 1);
    CHILD_CHECK_EQ(obj_has_local_mastership(h, follows, &local), 0);
    CHILD_CHECK_EQ(local, 0);  // its own master field, without the branch rule
    CHILD_CHECK_EQ(obj_has_local_mastership(h, 0, &local), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ObjMaster, DeniedRequestsStepByStep) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t here = seed(s, kReplica, "here");
    set_wk(s, 21, here);
    const db_dbid_t open = mastered(s, kBrtype, here);
    const db_dbid_t closed = mastered(s, kBrtype, here, 0, OBJ_FLAG_REQMASTER_DENIED);
    const db_dbid_t eltype = mastered(s, kEltype, here);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    // Requests disabled at this replica: denied; the report goes on to the object's state.
    int denied = 7;
    CHILD_CHECK_EQ(obj_reqmaster_is_denied(h, open, &denied), 0);
    CHILD_CHECK_EQ(denied, 1);
    vob_obj_rfm_blockers_t b;
    memset(&b, 0, sizeof b);
    // The 1 asks for a report into `b`; the 7 must be overwritten by the call. With a report the
    // steps after a blocking one still run, so `denied` ends at 0 here although the plain call
    // above answered 1.
    obj_reqmaster_denied_args_t a{open, 1, 7, &b};
    CHILD_CHECK_EQ(obj_reqmaster_is_denied_genl(h, &a), 0);
    CHILD_CHECK_EQ(b.value[OBJ_RFM_REPLICA_REQUESTS], OBJ_RFM_BLOCKS);
    CHILD_CHECK_EQ(b.value[OBJ_RFM_OBJECT_REQUESTS], OBJ_RFM_CLEAR);
    CHILD_CHECK_EQ(a.denied, 0);  // the last step's answer

    set_flags(s, here, OBJ_FLAG_REQMASTER_ENABLED);
    CHILD_CHECK_EQ(obj_reqmaster_is_denied(h, open, &denied), 0);
    CHILD_CHECK_EQ(denied, 0);
    // `b` is not cleared between the calls, so the replica entry must be rewritten from blocking
    // to clear, and the object entry the other way round.
    a = {closed, 1, 7, &b};
    CHILD_CHECK_EQ(obj_reqmaster_is_denied_genl(h, &a), 0);
    CHILD_CHECK_EQ(b.value[OBJ_RFM_REPLICA_REQUESTS], OBJ_RFM_CLEAR);
    CHILD_CHECK_EQ(b.value[OBJ_RFM_OBJECT_REQUESTS], OBJ_RFM_BLOCKS);
    CHILD_CHECK_EQ(a.denied, 1);

    CHILD_CHECK_EQ(obj_reqmaster_is_denied(h, eltype, &denied), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_chk_req_master(h, eltype, here), TBS_ST_EINVAL);
    a = {open, 1, 0, nullptr};  // a report without its record
    CHILD_CHECK_EQ(obj_reqmaster_is_denied_genl(h, &a), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ObjMaster, AVobBelowFeatureLevelTwoTakesNoRequests) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 1);
    const db_dbid_t here = seed(s, kReplica, "here");
    set_wk(s, 21, here);
    const db_dbid_t brtype = mastered(s, kBrtype, here);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int denied = 7;
    CHILD_CHECK_EQ(obj_reqmaster_is_denied(h, brtype, &denied), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    vob_obj_rfm_blockers_t b;
    // Filled with junk so that the zeros and the not-examined states below can only come from the
    // call, which must reset the report even though it refuses at the level check.
    memset(&b, 0x55, sizeof b);
    CHILD_CHECK_EQ(obj_chk_req_master_genl(h, brtype, here, 1, &b), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    // The report starts with nothing examined.
    CHILD_CHECK_EQ(b.flag, 0);
    CHILD_CHECK_EQ(b.count, 0u);
    for (int32_t state : b.value) CHILD_CHECK_EQ(state, OBJ_RFM_NOT_EXAMINED);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace obj_master_test
}  // namespace
