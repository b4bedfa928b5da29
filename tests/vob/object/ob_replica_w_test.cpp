// The steps that make a new replica's storage, through the real client against hostA's
// stand-ins.  The finish runs in a replicated VOB whose storage holds one pool of each kind
// (real directories with their identity files), with the old local replica L, the new replica
// N and a third replica X.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db_server/dbrpc.h"
#include "ks/imsg.h"
#include "pool_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/object/ob_replica_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_stg.h"

namespace {
namespace ob_replica_w_test {

using pooltest::Env;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kPredefined = 0x1;
constexpr uint32_t kLocalLastId = 12;  // the old local replica's log when it was copied

class ReplicaFinish : public pooltest::PoolTest {
 protected:
  struct Replicas {
    db_dbid_t L = 0, N = 0, X = 0;
  };
  struct Pool {
    std::string dir;  // its directory (Linux)
    db_dbid_t dbid = 0;
  };

  // The three replicas with their rows: L's row knows X and N; N's row, as the copy was made,
  // holds an entry of its own and older ones for X and L.  L's log stands at kLocalLastId.
  static Replicas seed_replicas(Env &e) {
    Replicas r;
    {
      auto g = e.s->db.lock();
      vobdb::Fixture fx(*e.s->vob);
      r.L = fx.replica("L", kPredefined, true);
      r.N = fx.replica("N");
      r.X = fx.replica("X");
      fx.epoch(r.L, r.X, 7);
      fx.epoch(r.L, r.N, 3);
      fx.epoch(r.N, r.N, 9);
      fx.epoch(r.N, r.X, 1);
      fx.epoch(r.N, r.L, 2);
      e.s->vob->oplog_last[r.L] = kLocalLastId;
    }
    set_wk(*e.s, 21, r.L);
    return r;
  }
  static std::vector<Pool> make_pools(Env &e) {
    std::vector<Pool> pools;
    const struct {
      const char *name, *leaf;
      int32_t kind;
    } wanted[] = {{"sp", "s", 1}, {"dp", "d", 2}, {"cp", "c", 3}};
    for (const auto &w : wanted)
      pools.push_back({e.dir(w.leaf, w.name), e.make(w.name, vob_poolkind_t(w.kind))});
    return pools;
  }
  static tbs_oid_t oid_of(Env &e, db_dbid_t dbid) {
    auto g = e.s->db.lock();
    return e.s->vob->find(dbid)->oid;
  }
  // The pool oid the identity file in `dir` names (the null oid when it cannot be read).
  static tbs_oid_t id_file_oid(Env &e, const std::string &dir) {
    const std::string global = e.global + dir.substr(e.stg.size());
    std::string pname = global;
    for (char &c : pname)
      if (c == '/') c = '\\';
    map_pool_stg_id_info_t info{};
    tbs_status_t file_status = 0;
    if (map_get_pool_stg_id_info(e.v, pname.c_str(), &info, &file_status) != 0 ||
        file_status != 0)
      return tbs_oid_t{};
    return info.pool_oid;
  }
  static bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return tbs_oid_eq(&a, &b) != 0; }
  static std::map<db_dbid_t, uint32_t> row(Env &e, db_dbid_t replica) {
    auto g = e.s->db.lock();
    return e.s->vob->epoch_rows[replica];
  }
  static db_dbid_t wk21(Env &e) {
    auto g = e.s->db.lock();
    const db_dbid_t *local = e.s->vob->wk(21);
    return local != nullptr ? *local : 0;
  }
  static uint32_t flags_of(Env &e, db_dbid_t dbid) {
    auto g = e.s->db.lock();
    return e.s->vob->find(dbid)->flags;
  }
};

// The new replica becomes the local one with the old local replica's row, none of its own
// entry and the old local replica's position; its log starts at 0 and every pool gets a new
// oid that its identity file names.  A failing row write, at the first or the last of them,
// leaves the database as it was: L still the local replica (for the handle too) and the
// pools with their oids and files.  The same with the replica module traced and untraced.
TEST_F(ReplicaFinish, NewReplicaTakesOverAndAFailureLeavesNothing) {
  struct Case {
    const char *name;
    size_t failing_226;  // 0: none
  };
  // The row writes: X's entry into N's row, then L's position into L's and N's rows.
  const Case cases[] = {{"finished", 0}, {"first row write fails", 1}, {"last row write fails", 3}};
  for (const Case &k : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (traced ? ", traced" : ", untraced"));
      const auto r = with_pools(
          8,
          [&](Env &e) -> int {
            const Replicas rep = seed_replicas(e);
            const std::vector<Pool> pools = make_pools(e);
            std::vector<tbs_oid_t> before;
            for (const Pool &p : pools) {
              CHILD_CHECK(p.dbid != 0);
              before.push_back(oid_of(e, p.dbid));
              CHILD_CHECK(same(before.back(), id_file_oid(e, p.dir)));
            }
            const auto l_row = row(e, rep.L), n_row = row(e, rep.N);
            // The handle has read the local replica before the finish.
            tbs_dbid_t local = 0;
            CHILD_CHECK_EQ(map_get_wk_obj(e.v, 21, &local), 0);
            CHILD_CHECK_EQ(local, rep.L);
            if (k.failing_226 != 0) e.s->db.inject_nth(226, k.failing_226, 5);

            if (traced) {
              imsg_set_trace_subsys("vob/replica");
              imsg_set_trace_verbosity(1);
            }
            const tbs_oid_t n_oid = oid_of(e, rep.N);
            const tbs_status_t st = ob_replica_finish(e.v, &n_oid);
            imsg_set_trace_verbosity(0);
            CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);

            if (k.failing_226 != 0) {
              CHILD_CHECK(st != 0);
              CHILD_CHECK_EQ(wk21(e), rep.L);
              CHILD_CHECK_EQ(map_get_wk_obj(e.v, 21, &local), 0);
              CHILD_CHECK_EQ(local, rep.L);
              CHILD_CHECK((flags_of(e, rep.L) & kPredefined) != 0);
              CHILD_CHECK(row(e, rep.L) == l_row);
              CHILD_CHECK(row(e, rep.N) == n_row);
              for (size_t i = 0; i < pools.size(); ++i) {
                const tbs_oid_t now = oid_of(e, pools[i].dbid);
                CHILD_CHECK(same(now, before[i]));
                CHILD_CHECK(same(before[i], id_file_oid(e, pools[i].dir)));
              }
              return 0;
            }

            CHILD_CHECK_EQ(st, 0);
            CHILD_CHECK_EQ(wk21(e), rep.N);
            CHILD_CHECK_EQ(map_get_wk_obj(e.v, 21, &local), 0);
            CHILD_CHECK_EQ(local, rep.N);
            CHILD_CHECK((flags_of(e, rep.N) & kPredefined) != 0);
            CHILD_CHECK((flags_of(e, rep.L) & kPredefined) == 0);
            const std::map<db_dbid_t, uint32_t> want_n{{rep.X, 7}, {rep.L, kLocalLastId}};
            const std::map<db_dbid_t, uint32_t> want_l{
                {rep.X, 7}, {rep.N, 3}, {rep.L, kLocalLastId}};
            CHILD_CHECK(row(e, rep.N) == want_n);
            CHILD_CHECK(row(e, rep.L) == want_l);
            // The new replica's log starts again.
            db_db_h_t dbh = nullptr;
            CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
            uint32_t current = 77;
            CHILD_CHECK_EQ(db_oplog_get_info(dbh, &current), 0);
            CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
            CHILD_CHECK_EQ(current, 0u);
            for (size_t i = 0; i < pools.size(); ++i) {
              const tbs_oid_t now = oid_of(e, pools[i].dbid);
              CHILD_CHECK(!same(now, before[i]));
              CHILD_CHECK(same(now, id_file_oid(e, pools[i].dir)));
            }
            return 0;
          },
          kReplicated);
      EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    }
  }
}

}  // namespace ob_replica_w_test
}  // namespace
