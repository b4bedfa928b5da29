// Cached facts of a VOB: pool kinds, well-known objects, the feature level and ACL
// enforcement, preservation modes, versions, masters and effective ACLs, against hostA's
// database stand-in.
#include "vob/session/map_cache_vob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testbed/vobdb/fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

class MapCacheVob : public vobtest::VobTest {
 protected:
  // hostA's VOB with every cache of the handle enabled.
  static vobh_t enabled(const Servers &s) {
    vobh_t h = register_a(s);
    if (h != nullptr && map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) return nullptr;
    return h;
  }

  // A seeded object of `mtype`; `change` fills in the rest.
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
};

TEST_F(MapCacheVob, PoolKindsAreKeptEightAtATimeMostRecentFirst) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    std::vector<db_dbid_t> pools;
    for (int i = 1; i <= 9; ++i)
      pools.push_back(seed(s, 12, [i](vobdb::Object &o) { o.pool_kind = i % 3 + 1; }));
    for (int i = 0; i < 8; ++i) {
      int32_t kind = 0;
      CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[i], &kind), 0);
      CHILD_CHECK_EQ(kind, (i + 1) % 3 + 1);
    }
    CHILD_CHECK_EQ(s.calls(171), 8u);
    // A hit on the oldest pair does not save it from the ninth read.
    int32_t kind = 0;
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[0], &kind), 0);
    CHILD_CHECK_EQ(s.calls(171), 8u);
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[8], &kind), 0);
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[1], &kind), 0);
    CHILD_CHECK_EQ(s.calls(171), 9u);
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[0], &kind), 0);
    CHILD_CHECK_EQ(kind, 2);
    CHILD_CHECK_EQ(s.calls(171), 10u);
    // No pool, an unknown one, a bad handle.
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, 0, &kind), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, 9999, &kind), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(kind, 0);
    CHILD_CHECK_EQ(map_pool_get_poolkind(nullptr, pools[0], &kind), TBS_ST_ERROR);
    // The statistics count the probes of the enabled list.
    CHILD_CHECK_EQ(h->poolkind_counts.hits, 2);
    CHILD_CHECK_EQ(h->poolkind_counts.probes, 13);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("map_pool_get_poolkind"));
}

}  // namespace
