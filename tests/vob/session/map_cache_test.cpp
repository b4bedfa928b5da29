// The per-VOB caches: the actions on one handle and on all, the process default and its
// stack, the statistics, the bounds and eviction order, against hostA's database stand-in.
#include "vob/session/map_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

class MapCache : public vobtest::VobTest {
 protected:
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, uint32_t flags = 0) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.flags = flags;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  static void set_wk(Servers &s, uint32_t number, db_dbid_t dbid) {
    auto g = s.db.lock();
    s.vob->start_trans(2, 1);
    s.vob->set_wk(number, dbid);
    s.vob->end_trans();
  }
  // Reads of the object information, quick or not.
  static size_t info_reads(const Servers &s) { return s.calls(475) + s.calls(328); }
};

TEST_F(MapCache, ANewHandleCachesNothingUntilEnabledButItsVobFactsAnswer) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = seed(s, 13);
    const db_dbid_t replica = seed(s, 24, 0x100);
    set_wk(s, 3, obj);
    for (int i = 0; i < 2; ++i) {
      int32_t mtype = 0;
      int read = 0;
      CHILD_CHECK_EQ(map_obj_get_mtype_general(h, obj, &mtype, &read), 0);
      CHILD_CHECK_EQ(mtype, 13);
      CHILD_CHECK_EQ(read, 1);
    }
    CHILD_CHECK_EQ(info_reads(s), 2u);
    CHILD_CHECK_EQ(h->mtype_counts.probes, 0);
    // The well-known objects, the preservation modes and the enforcement setting answer.
    for (int i = 0; i < 2; ++i) {
      tbs_dbid_t dbid = 0;
      CHILD_CHECK_EQ(map_get_wk_obj(h, 3, &dbid), 0);
      CHILD_CHECK_EQ(dbid, obj);
      int32_t mode = 0;
      CHILD_CHECK_EQ(map_replica_get_td_preserve(h, replica, &mode), 0);
      CHILD_CHECK_EQ(mode, 1);
      int32_t setting = 0;
      CHILD_CHECK_EQ(map_get_acl_enforcement(h, &setting), 0);
      CHILD_CHECK_EQ(setting, 1);
    }
    CHILD_CHECK_EQ(s.calls(8), 1u);
    CHILD_CHECK_EQ(s.calls(384), 1u);
    CHILD_CHECK_EQ(info_reads(s), 4u);  // the replica's two flags, once
    CHILD_CHECK_EQ(h->wkobj_counts.hits, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCache, TheDefaultStackRestoresEachEarlierDefault) {
  const auto r = with_vob([&](Servers &s) {
    // No handle yet: any code passes and does nothing.
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, 0, 0), 0);
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, 8, 1), 0);
    vobh_t a = register_a(s, 1);
    CHILD_CHECK(a != nullptr && a->mtype_on == 0);
    auto on = [](vobh_t h) { return h->mtype_on && h->name_on && h->objperm_on && h->verbranch_on; };
    auto off = [](vobh_t h) { return !h->mtype_on && !h->name_on && !h->objperm_on && !h->verbranch_on; };
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_ENABLE, 1), 0);
    CHILD_CHECK(on(a));
    // Push disable, pop: every handle and the default are back on.
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_PUSH_DISABLE, 1), 0);
    CHILD_CHECK(off(a));
    vobh_t b = register_a(s, 2);
    CHILD_CHECK(off(b));
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_POP, 1), 0);
    CHILD_CHECK(on(a) && on(b));
    CHILD_CHECK(on(register_a(s, 3)));
    // Four pushes grow the stack; each pop restores the value before its push.
    const vob_cache_actn_t pushes[] = {VOB_CACHE_PUSH_DISABLE, VOB_CACHE_PUSH_ENABLE,
                                       VOB_CACHE_PUSH_DISABLE, VOB_CACHE_PUSH_ENABLE,
                                       VOB_CACHE_PUSH_DISABLE};
    for (vob_cache_actn_t p : pushes) CHILD_CHECK_EQ(map_all_cache_action(nullptr, p, 1), 0);
    CHILD_CHECK(off(a));
    for (bool expect_on : {true, false, true, false, true}) {
      CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_POP, 1), 0);
      CHILD_CHECK(expect_on ? on(a) : off(a));
    }
    // Action 1 during a push replaces the top: the pop restores the default from before it.
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_DISABLE, 1), 0);
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_PUSH_DISABLE, 1), 0);
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_ENABLE, 1), 0);
    CHILD_CHECK(on(a));
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_POP, 1), 0);
    CHILD_CHECK(off(a) && off(register_a(s, 4)));
    // Refusals leave the stack as it was: a push with a handle or without the global flag,
    // a pop on the empty stack.
    CHILD_CHECK_EQ(map_all_cache_action(a, VOB_CACHE_PUSH_ENABLE, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_PUSH_ENABLE, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_POP, 1), TBS_ST_ERROR);
    CHILD_CHECK(off(a));
    // An unknown code on one handle: the first routine refuses it.
    for (vob_cache_actn_t code : {0, 8}) CHILD_CHECK_EQ(map_all_cache_action(a, code, 0), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("Invalid input arguments to \"map_all_cache_action\""));
  EXPECT_THAT(log, HasSubstr("Invalid input arguments to \"map_wkobj_cache_action\""));
}

TEST_F(MapCache, StatisticsPrintHitsProbesAndTheirRate) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_mtype_cache_action(h, VOB_CACHE_PRINT), 0);
    CHILD_CHECK_EQ(map_mtype_cache_action(h, VOB_CACHE_ENABLE), 0);
    CHILD_CHECK_EQ(map_mtype_cache_enter(h, 5, 13), 0);
    int32_t mtype = 0;
    for (tbs_dbid_t d : {5u, 5u, 6u, 5u}) (void)map_mtype_cache_lookup(h, d, &mtype);
    CHILD_CHECK_EQ(map_mtype_cache_action(h, VOB_CACHE_PRINT), 0);
    // Every cache of every handle, each handle's block behind its name.
    CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_PRINT, 0), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("vob mtype cache:  hits=0  probes=0  rate=0%\n"));
  EXPECT_THAT(r.out, HasSubstr("vob mtype cache:  hits=3  probes=4  rate=75%\n"));
  EXPECT_THAT(r.out, HasSubstr("verbranch ver_id/branch_id cache:  hits=0  probes=0  rate=0%\n"));
  EXPECT_THAT(r.out, HasSubstr("vob wkobj cache:  hits=0  probes=0  rate=0%\n"));
}

TEST_F(MapCache, BoundedCachesDropTheirOldestEntryFirst) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_ENABLE, 0), 0);
    // 256 meta-types; the first, refreshed, still goes first; a re-store neither counts nor
    // evicts.
    for (tbs_dbid_t d = 1; d <= 256; ++d) CHILD_CHECK_EQ(map_mtype_cache_enter(h, d, 13), 0);
    CHILD_CHECK_EQ(map_mtype_cache_enter(h, 1, 14), 0);
    CHILD_CHECK_EQ(h->mtype_count, 256);
    int32_t mtype = 0;
    CHILD_CHECK_EQ(map_mtype_cache_lookup(h, 1, &mtype), 0);
    CHILD_CHECK_EQ(mtype, 14);
    CHILD_CHECK_EQ(map_mtype_cache_enter(h, 257, 13), 0);
    CHILD_CHECK_EQ(h->mtype_count, 256);
    CHILD_CHECK_EQ(map_mtype_cache_lookup(h, 1, &mtype), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_mtype_cache_lookup(h, 2, &mtype), 0);
    CHILD_CHECK_EQ(map_mtype_cache_lookup(h, 257, &mtype), 0);
    // Eight file statuses.
    tbs_fstat_db_t st{};
    for (tbs_dbid_t d = 1; d <= 9; ++d) {
      st.size = int64_t(d) * 100;
      map_fstat_cache_save(h, d, &st);
    }
    CHILD_CHECK_EQ(h->fstat_count, 8);
    CHILD_CHECK_EQ(map_fstat_cache_lookup(h, 1, &st), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_fstat_cache_lookup(h, 9, &st), 0);
    CHILD_CHECK_EQ(st.size, 900);
    // The effective-ACL cache keeps the first value of a role map; the other caches take the
    // last.
    vob_eacl_info_t first{}, second{}, got{};
    first.count = 1;
    first.entry[0].mtype = 5;
    CHILD_CHECK_EQ(tbs_sid_acl_create(&first.entry[0].acl), 0);
    second.count = 2;
    second.entry[0].mtype = 43;
    second.entry[1].mtype = 44;
    map_effective_acl_info_cache_save(h, 81, &first);
    map_effective_acl_info_cache_save(h, 81, &second);
    CHILD_CHECK_EQ(map_eacl_cache_lookup(h, 81, &got), 0);
    CHILD_CHECK(got.count == 1 && got.entry[0].mtype == 5 && got.entry[0].acl != nullptr &&
                got.entry[0].acl != first.entry[0].acl);
    tbs_sid_acl_free(&got.entry[0].acl);
    tbs_sid_acl_free(&first.entry[0].acl);
    CHILD_CHECK_EQ(map_effective_acl_info_cache_invalidate(h, 81), 0);
    CHILD_CHECK_EQ(map_effective_acl_info_cache_invalidate(h, 81), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_effective_acl_info_cache_invalidate(nullptr, 81), TBS_ST_ERROR);
    // 33 role maps: the first goes, with its ACL copy.
    first.entry[0].acl = nullptr;
    CHILD_CHECK_EQ(tbs_sid_acl_create(&first.entry[0].acl), 0);
    for (tbs_dbid_t d = 100; d < 133; ++d) map_effective_acl_info_cache_save(h, d, &first);
    tbs_sid_acl_free(&first.entry[0].acl);
    CHILD_CHECK_EQ(h->eacl_count, 32);
    CHILD_CHECK_EQ(map_eacl_cache_lookup(h, 100, &got), TBS_ST_NOT_FOUND);
    // Names, ACLs and tables go with a clear and a disable; a disabled cache stores nothing.
    map_name_cache_save(h, 7, 13, "main");
    CHILD_CHECK_EQ(h->name_count, 1);
    CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_CLEAR, 0), 0);
    CHILD_CHECK(h->name_count == 0 && h->name_cache == nullptr && h->eacl_count == 0 &&
                h->mtype_count == 0 && h->oid_cache == nullptr && h->mtype_on);
    map_name_cache_save(h, 7, 13, "main");
    map_effective_acl_info_cache_save(h, 81, &second);
    CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_DISABLE, 0), 0);
    CHILD_CHECK(h->name_cache == nullptr && h->eacl_cache == nullptr && !h->mtype_on);
    CHILD_CHECK_EQ(map_mtype_cache_enter(h, 3, 13), 0);
    CHILD_CHECK(h->mtype_cache == nullptr);
    CHILD_CHECK_EQ(map_mtype_cache_lookup(h, 2, &mtype), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_mtype_cache_enter(nullptr, 3, 13), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
