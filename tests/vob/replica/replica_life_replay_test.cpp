// Replica objects and replica types between two replicas of one VOB (two_replicas.h): written
// fresh in A and replayed in B through the real client, and received entries that B refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "two_replicas.h"
#include "vob/object/ob_w.h"
#include "vob/replica/replica.h"
#include "vob/replica/rptype.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace replica_life_replay_test {

using ::testing::HasSubstr;
using tworeplicas::Pair;
using vobtest::Servers;

constexpr uint32_t kDeleted = 1024;

tbs_status_t replay_create(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return replica_create(h, nullptr, 0, nullptr, 0, 0, nullptr, e, &made);
}
tbs_status_t replay_delete(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_delete(h, 0, nullptr, e, 1, 0);
}
tbs_status_t replay_mkrptype(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return rptype_create(h, nullptr, 0, 0, nullptr, nullptr, e, &made);
}
tbs_status_t replay_raise(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_raise_feature_level(h, 0, 0, 0, nullptr, e);
}

class ReplicaLifeReplay : public tworeplicas::TwoReplicaTest {
 protected:
  // Both VOBs at schema 80 with the replica type "unfiltered" (one oid) of both replicas, each
  // VOB's objects mastered by its local replica.
  static db_dbid_t prepare(Servers &s, Pair &p) {
    const auto type = p.twin(18, "unfiltered");
    auto g = s.db.lock();
    for (tworeplicas::Side *side : {&p.a, &p.b}) {
      vobdb::Vob &v = *side->vob;
      v.schema_version = 80;
      const db_dbid_t t = side == &p.a ? type.first : type.second;
      for (const db_dbid_t r : {side->local, side->other})
        v.modify(r, [&](vobdb::Object &o) { o.type = t; }, true);
      for (const db_dbid_t o : {side->local, side->other, t, v.vob_object()})
        v.modify(o, [&](vobdb::Object &x) { x.master = side->local; }, true);
      v.start_trans(2, 1);
      v.set_wk(20, t);
      v.end_trans();
    }
    return type.first;
  }
  static uint64_t digest(const tworeplicas::Side &side, Servers &s) {
    auto g = s.db.lock();
    return side.vob->digest();
  }
  // A received entry of `op` from A's replica (or none with `from_nobody`) carrying `d`.
  static std::vector<char> encoded(const vob_oplog_data_t &d) {
    char *bytes = nullptr;
    size_t length = 0;
    XDR *stream = nullptr;
    std::vector<char> out;
    if (oplog_encode_data(&d, &bytes, &length, &stream) == 0) out.assign(bytes, bytes + length);
    oplog_encode_free(&stream);
    return out;
  }
};

// A creation travels: the payload's replica unknown in B is dropped; B's replica missing from
// the payload (deleted there) gets {new, 0} and the new row gets it at 0; the new replica keeps
// its oid and is mastered by A's replica.
TEST_F(ReplicaLifeReplay, CreationRowsAcrossReplicas) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper);
    CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
    const db_dbid_t type = prepare(s, p);
    db_dbid_t only_a = 0, only_b = 0;
    {
      auto g = s.db.lock();
      only_a = vobdb::Fixture(*p.a.vob).replica("ONLY_A");
      p.a.vob->modify(only_a, [&](vobdb::Object &o) { o.master = p.a.local; o.type = type; }, true);
      vobdb::Fixture(*p.a.vob).epoch(p.a.local, only_a, 2);
      only_b = vobdb::Fixture(*p.b.vob).replica("ONLY_B", kDeleted);
      vobdb::Fixture(*p.b.vob).epoch(p.b.local, only_b, 0);
    }
    CHILD_CHECK_EQ(map_all_cache_action(p.a.h, VOB_CACHE_CLEAR, 0), 0);
    char host[] = "hostN";
    vob_replica_info_t info{host, 7};
    tbs_dbid_t made = 0;
    objtest::Record event("new");
    CHILD_CHECK_EQ(replica_create(p.a.h, "N", type, &info, 1, 0, &event.info, nullptr, &made), 0);
    const auto statuses = p.carry(p.a, p.b, [](vobh_t h, const vob_oplog_ent_t *e) {
      return e->op == 132 ? replay_raise(h, e) : replay_create(h, e);
    });
    CHILD_CHECK(statuses == (std::vector<tbs_status_t>{0, 0}));
    auto g = s.db.lock();
    const vobdb::Object *in_a = p.a.vob->find(made);
    const vobdb::Object *in_b = p.b.vob->find_oid(in_a->oid);
    CHILD_CHECK(in_b != nullptr);
    CHILD_CHECK_EQ(in_b->name, std::string("N"));
    CHILD_CHECK_EQ(in_b->master, p.b.other);
    const auto &rows = p.b.vob->epoch_rows;
    const auto &row = rows.at(in_b->dbid);
    // B's own replica, A's replica, the deleted ONLY_B and the new one; ONLY_A is not known.
    CHILD_CHECK_EQ(row.size(), 4u);
    CHILD_CHECK_EQ(row.at(only_b), 0u);
    CHILD_CHECK_EQ(rows.at(only_b).at(in_b->dbid), 0u);
    CHILD_CHECK_EQ(rows.at(p.b.other).at(in_b->dbid), 0u);
    CHILD_CHECK_EQ(p.b.vob->replica_levels.at(in_b->dbid), 8);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Received entries that B refuses, its database unchanged: a creation without its replica
// (1001: the new replica would have no master), a raise and a replica-type creation above B's feature level (1043).
TEST_F(ReplicaLifeReplay, RefusedEntries) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    vob_oplog_op_t op;
    bool nobody;
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"creation without replica", 8, 169, true, TBS_ST_ERROR, nullptr},
      {"raise at level 1", 1, 132, false, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "\"raise max feature level\" not valid while VOB feature level is less than 2"},
      {"v4 replica type at level 1", 1, 146, false, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "\"v4 mkrptype\" not valid while VOB feature level is less than 2"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, k.level);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      prepare(s, p);
      vob_oplog_data_t d{};
      d.op = k.op;
      char name[] = "X";
      tbs_oid_t fresh{};
      fresh.time_low = 0x5151;
      if (k.op == 169) {
        d.u.mkreplica_169.replica_oid = fresh;
        d.u.mkreplica_169.name_p = name;
        d.u.mkreplica_169.preserve = 1;
      } else if (k.op == 132) {
        d.u.raise_replica_feature_level.replica_oid = p.oid_b;
        d.u.raise_replica_feature_level.new_flevel = 2;
      } else {
        d.u.mkrptype.rptype_oid = fresh;
        d.u.mkrptype.name_p = name;
      }
      std::vector<char> bytes = encoded(d);
      CHILD_CHECK(!bytes.empty());
      vob_oplog_ent_t e{};
      e.op = k.op;
      if (!k.nobody) e.replica_oid = p.oid_a;
      // An entry without a replica comes without an id (else the sequence rule refuses it).
      e.oplog_id = k.nobody ? 0 : 1;
      e.payload_length = bytes.size();
      e.payload = bytes.data();
      const uint64_t before = digest(p.b, s);
      CHILD_CHECK_EQ(ob_set_replay(p.b.h, 1, &p.oid_a), 0);
      const tbs_status_t st = k.op == 169 ? replay_create(p.b.h, &e)
                              : k.op == 132 ? replay_raise(p.b.h, &e)
                                            : replay_mkrptype(p.b.h, &e);
      (void)ob_set_replay(p.b.h, 0, nullptr);
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.b.h), 0);
      CHILD_CHECK_EQ(digest(p.b, s), before);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
  }
}

// A deletion that A makes fresh applies in B although B's branch is mastered by the deleted
// replica: a replayed deletion makes no mastership check.  A replica type travels with its
// oid and name, mastered in B by A's replica.
TEST_F(ReplicaLifeReplay, DeletionAndTypeApplyInThePartner) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper);
    CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
    const db_dbid_t type = prepare(s, p);
    const auto x = p.twin(24, "X");
    {
      auto g = s.db.lock();
      p.a.vob->modify(x.first, [&](vobdb::Object &o) { o.master = p.a.local; o.type = type; }, true);
      p.b.vob->modify(x.second, [&](vobdb::Object &o) { o.master = p.b.other; }, true);
      vobdb::Fixture(*p.a.vob).epoch(p.a.local, x.first, 0);
      vobdb::Fixture(*p.b.vob).epoch(p.b.local, x.second, 0);
      vobdb::Object br;
      br.mtype = 11;
      br.name = "br";
      br.master = x.second;
      db_dbid_t id = 0;
      p.b.vob->create(br, &id, true);
    }
    CHILD_CHECK_EQ(map_all_cache_action(p.a.h, VOB_CACHE_CLEAR, 0), 0);
    objtest::Record event;
    CHILD_CHECK_EQ(replica_delete(p.a.h, x.first, &event.info, nullptr, 1, 0), 0);
    const vob_rptype_info_t info{};
    tbs_dbid_t t = 0;
    CHILD_CHECK_EQ(rptype_create(p.a.h, "T", type, 1, &info, &event.info, nullptr, &t), 0);
    const auto statuses = p.carry(p.a, p.b, [](vobh_t h, const vob_oplog_ent_t *e) {
      return e->op == 146 ? replay_mkrptype(h, e) : replay_delete(h, e);
    });
    CHILD_CHECK(statuses == (std::vector<tbs_status_t>{0, 0}));
    auto g = s.db.lock();
    const vobdb::Object *gone = p.b.vob->find(x.second);
    CHILD_CHECK(gone != nullptr && (gone->flags & kDeleted) != 0);
    CHILD_CHECK_EQ(gone->name, std::string("X.deleted"));
    const vobdb::Object *in_b = p.b.vob->find_oid(p.a.vob->find(t)->oid);
    CHILD_CHECK(in_b != nullptr);
    CHILD_CHECK_EQ(in_b->name, std::string("T"));
    CHILD_CHECK_EQ(in_b->master, p.b.other);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace replica_life_replay_test
}  // namespace
