// The logged-write frame between two replicas of one VOB (two_replicas.h): entries written in
// one and replayed in the other through the real client, and the local replica's own entries
// coming back to it from its partner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "two_replicas.h"
#include "vob/object/ob_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace replay_frame_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tworeplicas::Pair;
using vobtest::Servers;

constexpr vob_wkobj_t kSlot = 40;

tbs_status_t replay_wk(vobh_t h, const vob_oplog_ent_t *entry) {
  return ob_set_wk_obj(h, 0, 0, 0, entry);
}

class ReplayFrame : public tworeplicas::TwoReplicaTest {
 protected:
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
};

// A's write travels to B and comes back.  Back in A it is A's own entry: already there while A
// keeps its log (1027).  After A lost its log to a restore, the entry applies while A awaits
// recovery, and the first row update resets A's current id to it; otherwise the update refuses
// with the replica table's message 35 and the whole replay goes (no entry, no row).
TEST_F(ReplayFrame, OwnEntryComingBackNeedsRecovery) {
  struct Case {
    const char *name;
    bool restored, awaiting;
    tbs_status_t status;
  };
  const Case cases[] = {{"log kept", false, false, TBS_ST_REPLAY_ALREADY_DONE},
                        {"restored, awaiting recovery", true, true, 0},
                        {"restored, not awaiting recovery", true, false, TBS_ST_ERROR}};
  for (const Case &k : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (traced ? ", traced" : ", untraced"));
      const auto r = with_vob([&](Servers &s) {
        std::unique_ptr<testbed::Credmap> mapper;
        Pair p = pair(s, &mapper);
        CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
        const auto x = p.twin(15, "x");
        CHILD_CHECK_EQ(ob_set_wk_obj(p.a.h, kSlot, x.first, 1, nullptr), 0);
        CHILD_CHECK_EQ(p.current(p.a), 1u);
        CHILD_CHECK(p.carry(p.a, p.b, replay_wk) == std::vector<tbs_status_t>{0});
        {
          auto g = s.db.lock();
          const db_dbid_t *slot = p.b.vob->wk(kSlot);
          CHILD_CHECK(slot != nullptr && *slot == x.second);
        }
        CHILD_CHECK_EQ(p.row(p.b, p.b.local).at(p.b.other), 1u);
        if (k.restored) {
          auto g = s.db.lock();
          p.a.vob->oplog.clear();
          p.a.vob->oplog_last[p.a.local] = 0;
        }
        if (k.awaiting) {
          auto g = s.db.lock();
          p.a.vob->modify(p.a.local, [](vobdb::Object &o) { o.flags |= 2048; }, true);
        }
        CHILD_CHECK_EQ(map_objflags_cache_action(p.a.h, VOB_CACHE_CLEAR), 0);
        if (traced) {
          imsg_set_trace_subsys("vob/ob:vob/replica");
          imsg_set_trace_verbosity(1);
        }
        const size_t resets = s.calls(236);
        const uint64_t before = digest(s);
        CHILD_CHECK(p.carry(p.b, p.a, replay_wk) == std::vector<tbs_status_t>{k.status});
        imsg_set_trace_verbosity(0);
        CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
        if (k.status != 0) {
          CHILD_CHECK_EQ(digest(s), before);
          CHILD_CHECK_EQ(p.current(p.a), k.restored ? 0u : 1u);
          CHILD_CHECK_EQ(s.calls(236), resets);
          return 0;
        }
        // Applied: the entry stored as it came, the current id reset to it, the exporter's
        // row told.
        CHILD_CHECK(s.calls(236) > resets);
        CHILD_CHECK_EQ(p.current(p.a), 1u);
        {
          auto g = s.db.lock();
          CHILD_CHECK_EQ(p.a.vob->oplog.size(), 1u);
          const vobdb::OplogEntry &e = p.a.vob->oplog.begin()->second;
          CHILD_CHECK(e.replica == p.a.local && e.id == 1u);
        }
        CHILD_CHECK_EQ(p.row(p.a, p.a.other).at(p.a.local), 1u);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      if (k.status == TBS_ST_ERROR) {
        EXPECT_THAT(r.err, HasSubstr("tdtool restorereplica"));
      } else {
        EXPECT_THAT(r.err, Not(HasSubstr("restorereplica")));
      }
    }
  }
}

}  // namespace replay_frame_test
}  // namespace
