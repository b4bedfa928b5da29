// Cached facts of single objects against hostA's database stand-in: what is read, what is
// served from the caches, and under whose identity.
#include "vob/session/map_cache_obj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

class MapCacheObj : public vobtest::VobTest {
 protected:
  static vobh_t enabled(const Servers &s) {
    vobh_t h = register_a(s);
    if (h != nullptr && map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) return nullptr;
    return h;
  }

  template <class Change>
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, Change change) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    change(o);
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype) {
    return seed(s, mtype, [](vobdb::Object &) {});
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    return s.vob->find(dbid)->oid;
  }
};

TEST_F(MapCacheObj, OidsComeFromThePairsUntilTheyAreDroppedOrReadPast) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    std::vector<db_dbid_t> objs;
    for (int i = 0; i < 129; ++i) objs.push_back(seed(s, 13));
    // The first read fills the pair; the second is served; a read-through asks again.
    tbs_oid_t oid{};
    CHILD_CHECK_EQ(map_obj_get_oid(h, objs[0], &oid), 0);
    CHILD_CHECK(tbs_oid_eq(&oid, &TBS_OID_NULL) == 0);
    const size_t first = s.calls(19);
    CHILD_CHECK_EQ(map_obj_get_oid(h, objs[0], &oid), 0);
    CHILD_CHECK_EQ(s.calls(19), first);
    CHILD_CHECK_EQ(map_obj_get_oid_readthru(h, objs[0], &oid), 0);
    CHILD_CHECK_EQ(s.calls(19), first + 1);
    // A dbid stored again with another oid loses the old one.
    const tbs_oid_t old_oid = oid;
    tbs_oid_t new_oid = vobtest::oid(77);
    {
      auto g = s.db.lock();
      s.vob->modify(objs[0], [&](vobdb::Object &o) { o.oid = new_oid; }, true);
    }
    CHILD_CHECK_EQ(map_obj_get_oid_readthru(h, objs[0], &oid), 0);
    CHILD_CHECK(tbs_oid_eq(&oid, &new_oid) != 0);
    tbs_dbid_t dbid = 0;
    const size_t asked = s.calls(329);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &new_oid, &dbid), 0);
    CHILD_CHECK_EQ(dbid, objs[0]);
    CHILD_CHECK_EQ(s.calls(329), asked);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &old_oid, &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(dbid, 0u);
    CHILD_CHECK_EQ(s.calls(329), asked + 1);
    // The 129th pair drops the oldest with its oid entry (the VOB object's, stored by the
    // first transaction start, then objs[0]'s).
    for (size_t i = 1; i < objs.size(); ++i)
      CHILD_CHECK_EQ(map_obj_get_oid(h, objs[i], &oid), 0);
    CHILD_CHECK_EQ(h->oid_count, 128);
    const size_t before = s.calls(19);
    CHILD_CHECK_EQ(map_obj_get_oid(h, objs[128], &oid), 0);
    CHILD_CHECK_EQ(s.calls(19), before);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &new_oid, &dbid), 0);
    CHILD_CHECK_EQ(s.calls(329), asked + 2);
    CHILD_CHECK_EQ(map_obj_get_oid(h, 0, &oid), TBS_ST_ERROR);
    CHILD_CHECK(tbs_oid_eq(&oid, &TBS_OID_NULL) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheObj, OidLookupsAskForTheOtherFactsOnlyWhenTheirCachesWantThem) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = seed(s, 13, [](vobdb::Object &o) { o.flags = 0x41; });
    const tbs_oid_t oid = oid_of(s, obj);
    // Every cache off: the plain procedure, each time.
    tbs_dbid_t dbid = 0;
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &oid, &dbid), 0);
      CHILD_CHECK_EQ(dbid, obj);
    }
    CHILD_CHECK_EQ(s.calls(18), 2u);
    CHILD_CHECK_EQ(s.calls(329), 0u);
    // One fact cache on: the procedure that fills it too.
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_ENABLE), 0);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &oid, &dbid), 0);
    CHILD_CHECK_EQ(s.calls(329), 1u);
    uint32_t flags = 0;
    const size_t infos = s.calls(475) + s.calls(328);
    CHILD_CHECK_EQ(map_obj_get_flags(h, obj, &flags), 0);
    CHILD_CHECK_EQ(flags, 0x41u);
    CHILD_CHECK_EQ(s.calls(475) + s.calls(328), infos);
    // An oid the VOB does not hold.
    const tbs_oid_t none = vobtest::oid(55);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &none, &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &TBS_OID_NULL, &dbid), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
