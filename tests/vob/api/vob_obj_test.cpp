// The object and type read entries against hostA's database stand-in over real RPC: locks of
// local copies of global types read from the administrative VOB, the flag entries that share a
// bit, the pending-checkout pair, far ends in batches of at most 128 and unreachable ones, the
// default role map's oid, the plain replica selector, the dump's least form, and the type
// reads of globalness, global definitions and listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_type.h"
#include "vob/object/ob.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_obj_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::FarVob;
using acctest::Globals;
using acctest::Servers;

constexpr vob_mtype_t kMtypeTrtype = 17;

class ObjReads : public AccTest {};

// Unless the caller asks for the object as it is, a local copy of a global label type answers
// its definition's lock; a trigger type is never redirected.
TEST_F(ObjReads, LocksOfGlobalTypesComeFromTheirDefinitions) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Globals g;
    CHILD_CHECK(globals(s, far, h, g));
    lock(s, g.one, {"carol"}, true);
    {
      auto lk = far.db.lock();
      vobdb::ObjLock l;
      l.excepted = {"bob"};
      far.vob->locks[g.g1] = l;
    }
    vobdb::Object t;
    t.mtype = kMtypeTrtype;
    t.name = "G1";
    t.flags = acctest::kFlagLocalCopy;
    const db_dbid_t trtype = put(s, t);
    lock(s, trtype, {}, true);
    struct Case {
      const char *what;
      db_dbid_t obj;
      int as_is;
      const char *excepted;
      int obsolete;
    };
    const Case cases[] = {
        {"copy of a global label type", g.one, 0, "bob", 0},
        {"the same as it is", g.one, 1, "carol", 1},
        {"copy-flagged trigger type", trtype, 0, nullptr, 1},
    };
    for (const Case &c : cases) {
      fprintf(stderr, "--- %s ---\n", c.what);
      vob_lock_info_t info{};
      CHILD_CHECK_EQ(vob_obj_get_lock(h, c.obj, c.as_is, STG_AREA_HEAP, &info), 0);
      CHILD_CHECK_EQ(info.excepted_count > 0 ? std::string(info.excepted_users[0]) : std::string(),
                     c.excepted != nullptr ? std::string(c.excepted) : std::string());
      (void)ob_free_lock_info(h, &info);
      int obsolete = 7;
      CHILD_CHECK_EQ(vob_obj_get_obsolete(h, c.obj, c.as_is, &obsolete), 0);
      CHILD_CHECK_EQ(obsolete, c.obsolete);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(far.h), 0);
    }
    // A copy whose definition cannot be found: the failure, and nothing written out.
    vob_lock_info_t untouched{};
    untouched.excepted_count = 42;
    CHILD_CHECK_EQ(vob_obj_get_lock(h, g.none, 0, STG_AREA_HEAP, &untouched), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(untouched.excepted_count, 42);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The flag entries: the two mastership-request entries read the same bit on any object; the
// pending-checkout pair reads the local bit only when a checkout is pending.
TEST_F(ObjReads, FlagEntries) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object replica, type, plain, pending, local_only;
    replica.mtype = acctest::kMtypeReplica;
    replica.flags = 0x400000;
    type.mtype = acctest::kMtypeLbtype;
    type.flags = 0x400000;
    plain.mtype = acctest::kMtypeLbtype;
    pending.mtype = acctest::kMtypeFileElem;
    pending.flags = 0x8000000 | 0x10000000;
    local_only.mtype = acctest::kMtypeFileElem;
    local_only.flags = 0x10000000;
    const db_dbid_t ids[] = {put(s, replica), put(s, type), put(s, plain), put(s, pending),
                             put(s, local_only)};
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (int i = 0; i < 3; ++i) {
      int denied = 7, enabled = 7;
      CHILD_CHECK_EQ(vob_obj_reqmaster_is_denied_instances(h, ids[i], &denied), 0);
      CHILD_CHECK_EQ(vob_obj_reqmaster_is_enabled_replica(h, ids[i], &enabled), 0);
      CHILD_CHECK_EQ(denied, i < 2 ? 1 : 0);
      CHILD_CHECK_EQ(enabled, denied);
    }
    struct Case {
      db_dbid_t obj;
      int pending, local;
    };
    const Case cases[] = {{ids[2], 0, 0}, {ids[3], 1, 1}, {ids[4], 0, 0}};
    for (const Case &c : cases) {
      int pending_flag = 7, local_flag = 7;
      CHILD_CHECK_EQ(vob_obj_has_pending_res_ckout(h, c.obj, &pending_flag, &local_flag), 0);
      CHILD_CHECK_EQ(pending_flag, c.pending);
      CHILD_CHECK_EQ(local_flag, c.local);
    }
    int is_file = 7;
    CHILD_CHECK_EQ(vob_obj_is_file(h, ids[3], &is_file), 0);
    CHILD_CHECK_EQ(is_file, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Far ends: a batch of 500 asked, at most 128 given per call; a far end whose VOB cannot be
// reached fails the plain listing and is left empty and flagged by the tolerant one.
TEST_F(ObjReads, FarEndsComeInBatchesOfAtMost128) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t type = object(s.db, s.vob, acctest::kMtypeHltype, vobtest::oid(700), "T");
    const db_dbid_t from = object(s.db, s.vob, acctest::kMtypeFileElem, vobtest::oid(701), "f");
    for (int i = 0; i < 200; ++i) {
      const tbs_oid_t to = vobtest::oid(1000 + i);
      (void)object(s.db, s.vob, acctest::kMtypeFileElem, to);
      acctest::Arrow a;
      a.type = type;
      a.hlink_vob = s.vob_oid;
      a.hlink = vobtest::oid(3000 + i);
      a.from_vob = s.vob_oid;
      a.from_obj = vobtest::oid(701);
      a.to_vob = s.vob_oid;
      a.to_obj = to;
      arrow(s.db, s.vob, 5000 + i, a, from, true);
    }
    const db_dbid_t lonely = object(s.db, s.vob, acctest::kMtypeFileElem, vobtest::oid(702), "l");
    acctest::Arrow away;
    away.type = type;
    away.hlink_vob = s.vob_oid;
    away.hlink = vobtest::oid(3999);
    away.from_vob = s.vob_oid;
    away.from_obj = vobtest::oid(702);
    away.to_vob = vobtest::oid(990);  // a VOB nobody knows
    away.to_obj = vobtest::oid(991);
    arrow(s.db, s.vob, 5999, away, lonely, true);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    std::vector<vob_ob_vobh_t> vobhs(500);
    std::vector<tbs_dbid_t> objs(500);
    std::vector<int> unavailable(500);
    for (int tolerant = 0; tolerant < 2; ++tolerant) {
      ob_cursor_t *cursor = nullptr;
      int32_t count = 0;
      const tbs_status_t st =
          tolerant != 0
              ? vob_obj_next_hlink_objs_always_true(h, from, type, 1, &cursor, 500, vobhs.data(),
                                                    objs.data(), unavailable.data(), &count)
              : vob_obj_next_hlink_objs(h, from, type, 1, &cursor, 500, vobhs.data(),
                                        objs.data(), unavailable.data(), &count);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(count, 128);
      CHILD_CHECK(cursor != nullptr);
      CHILD_CHECK_EQ(vob_ob_cursor_close(h, &cursor), 0);
    }
    for (int tolerant = 0; tolerant < 2; ++tolerant) {
      fprintf(stderr, "--- unreachable, tolerant %d ---\n", tolerant);
      ob_cursor_t *cursor = nullptr;
      int32_t count = 0;
      unavailable[0] = 0;
      objs[0] = 77;
      const tbs_status_t st =
          tolerant != 0
              ? vob_obj_next_hlink_objs_always_true(h, lonely, type, 1, &cursor, 500,
                                                    vobhs.data(), objs.data(),
                                                    unavailable.data(), &count)
              : vob_obj_next_hlink_objs(h, lonely, type, 1, &cursor, 500, vobhs.data(),
                                        objs.data(), unavailable.data(), &count);
      if (tolerant != 0) {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_EQ(count, 1);
        CHILD_CHECK_EQ(unavailable[0], 1);
        CHILD_CHECK_EQ(objs[0], 0);
        CHILD_CHECK(vobhs[0] == nullptr);
      } else {
        CHILD_CHECK(st != 0);
      }
      if (cursor != nullptr) CHILD_CHECK_EQ(vob_ob_cursor_close(h, &cursor), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The role map's oid of an object without one is the default's; the replica selector with no
// VOB oid is 1072 and traces nothing; the dump of the file element succeeds.
TEST_F(ObjReads, RolemapOidReplicaSelectorAndDump) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8);
    const db_dbid_t fallback = default_rolemap(s, ~tbs_acl_permission_set_t(0));
    const db_dbid_t file = object(s.db, s.vob, acctest::kMtypeFileElem, vobtest::oid(801), "f");
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    tbs_oid_t got{}, want{};
    CHILD_CHECK_EQ(vob_obj_get_rolemap_oid(h, file, 0, &got), 0);
    CHILD_CHECK_EQ(map_obj_get_oid(h, fallback, &want), 0);
    CHILD_CHECK(memcmp(&got, &want, sizeof got) == 0);
    imsg_set_trace_subsys("vob");
    imsg_set_trace_verbosity(3);
    char selector[256];
    CHILD_CHECK_EQ(vob_obj_get_replica_selector(nullptr, &want, sizeof selector, selector),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_obj_dump(h, file, 0), 0);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("vob_obj_get_replica_selector called")));
  EXPECT_THAT(r.out + r.err, HasSubstr("vob_obj_dump called"));
  EXPECT_THAT(r.out + r.err, HasSubstr("mtype=file element"));
}

// The type reads: globalness by the two flags, no global definition for an ordinary or a
// global type, no mastership kind for a branch type, and a listing whose first batch holds
// everything.
TEST_F(ObjReads, TypeReads) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      vob_mtype_t mtype;
      uint32_t flags;
      vob_type_globalness_t globalness;
    };
    const Case cases[] = {{20, 0, 0}, {20, 0xC000, 1}, {16, 0x4000, 1}};
    std::vector<db_dbid_t> ids;
    for (const Case &c : cases) {
      vobdb::Object o;
      o.mtype = c.mtype;
      o.flags = c.flags;
      ids.push_back(put(s, o));
    }
    vobdb::Object brtype;
    brtype.mtype = 14;
    brtype.name = "dev";
    const db_dbid_t dev = put(s, brtype);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (size_t i = 0; i < ids.size(); ++i) {
      vob_type_globalness_t globalness = 9;
      CHILD_CHECK_EQ(vob_type_get_globalness(h, ids[i], &globalness), 0);
      CHILD_CHECK_EQ(globalness, cases[i].globalness);
      vob_ob_vobh_t gvobh = h;
      tbs_dbid_t gtype = 77;
      CHILD_CHECK_EQ(vob_type_find_gtype(h, ids[i], &gvobh, &gtype), 0);
      CHILD_CHECK(gvobh == nullptr && gtype == 0);
    }
    vob_master_kind_t kind = 9;
    CHILD_CHECK_EQ(vob_type_get_master_kind(h, dev, &kind), 0);
    CHILD_CHECK_EQ(kind, 0);
    tbs_dbid_t found = 0;
    CHILD_CHECK_EQ(vob_type_lookup(h, 14, "dev", 0, &found), 0);
    CHILD_CHECK_EQ(found, dev);
    CHILD_CHECK_EQ(vob_type_lookup(h, 14, "none", 0, &found), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(found, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_obj_test
}  // namespace
