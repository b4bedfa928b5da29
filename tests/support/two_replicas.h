// Test support of replication: two VOBs of one family in hostA's database stand-in, A (the
// fixture's VOB at vobtest::kDbPath) and B (at kDbPathB), each with the replica objects RA and
// RB under the same oids and its own local replica (RA in A, RB in B), and a carrier that hands
// the entries appended in one VOB to the other's replay: the handle is put into replay mode
// with the sending replica as exporter, then the operation replays each entry.  This is how
// entries travel between replicas in tests; no packet format stands for it.
//
// For test programs that include the object layer's fixtures (obj_fixture.h).  Everything runs
// in the child of with_vob.
#ifndef QL_TESTS_SUPPORT_TWO_REPLICAS_H
#define QL_TESTS_SUPPORT_TWO_REPLICAS_H

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/object/ob_settings_w.h"
#include "vob/session/map.h"

namespace tworeplicas {

inline constexpr char kDbPathB[] = "/vobs/b.vbs\\db";
inline constexpr char kLocalPathB[] = "/vobs/b.vbs";
inline constexpr char kGlobalPathB[] = "\\\\hostA\\vobs\\b.vbs";
inline constexpr uint32_t kReplicated = 0x40;

// One VOB of the pair as the stand-in holds it and the client's handle of it.
struct Side {
  vobdb::Vob *vob = nullptr;
  vobh_t h = nullptr;
  db_dbid_t local = 0, other = 0;  // its replica objects: its own and the partner's
  std::unique_ptr<testbed::VobServer> server;  // A's only
  uint32_t carried = 0;  // the last order of its log handed to the partner
};

// The replay of one received entry by the operation the test names.
using Replay = std::function<tbs_status_t(vobh_t, const vob_oplog_ent_t *)>;

struct Pair {
  vobtest::Servers *s = nullptr;
  Side a, b;
  tbs_oid_t oid_a{}, oid_b{};  // the replica objects' oids, the same in both VOBs

  // The entries of `from`'s log not yet carried, in log order, each handed to `replay` on the
  // partner's handle in replay mode with `from`'s local replica as exporter.  The statuses,
  // one per entry; the partner's replay mode is cleared afterwards.
  std::vector<tbs_status_t> carry(Side &from, Side &to, const Replay &replay) {
    struct Copy {
      std::vector<char> payload;
      vob_oplog_ent_t ent{};
    };
    std::vector<Copy> copies;
    {
      auto g = s->db.lock();
      for (auto it = from.vob->oplog.upper_bound(from.carried); it != from.vob->oplog.end();
           ++it) {
        const vobdb::OplogEntry &e = it->second;
        Copy c;
        c.payload = e.payload;
        const vobdb::Object *replica = from.vob->find(e.replica);
        c.ent.replica_oid = replica != nullptr ? replica->oid : tbs_oid_t{};
        c.ent.oplog_id = e.id;
        c.ent.time = e.op_time;
        c.ent.time2 = e.create_time;
        copies.push_back(std::move(c));
        from.carried = it->first;
      }
    }
    std::vector<tbs_status_t> statuses;
    const tbs_oid_t exporter = &from == &a ? oid_a : oid_b;
    if (ob_set_replay(to.h, 1, &exporter) != 0) return statuses;
    for (Copy &c : copies) {
      c.ent.payload_length = c.payload.size();
      c.ent.payload = c.payload.data();
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      c.ent.op = oplog_decode_data(c.ent.payload, c.ent.payload_length, &d, &held) == 0 ? d.op : -1;
      (void)oplog_decode_free(&held);
      statuses.push_back(replay(to.h, &c.ent));
    }
    (void)ob_set_replay(to.h, 0, nullptr);
    return statuses;
  }

  // An object of `mtype` named `name` in both VOBs under one oid: its dbids in A and in B.
  std::pair<db_dbid_t, db_dbid_t> twin(vob_mtype_t mtype, const std::string &name) {
    auto g = s->db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    db_dbid_t in_a = 0, in_b = 0;
    a.vob->create(o, &in_a, true);
    o.oid = a.vob->find(in_a)->oid;
    b.vob->create(o, &in_b, true);
    return {in_a, in_b};
  }

  // The oplog ids `side`'s row of `replica` holds, by replica (an empty row when none).
  std::map<db_dbid_t, uint32_t> row(const Side &side, db_dbid_t replica) const {
    auto g = s->db.lock();
    const auto it = side.vob->epoch_rows.find(replica);
    return it != side.vob->epoch_rows.end() ? it->second : std::map<db_dbid_t, uint32_t>{};
  }
  // The current oplog id of `side`'s local log.
  uint32_t current(const Side &side) const {
    auto g = s->db.lock();
    const auto it = side.vob->oplog_last.find(side.local);
    return it != side.vob->oplog_last.end() ? it->second : 0;
  }
};

class TwoReplicaTest : public objtest::ObjTest {
 protected:
  // In the child: the pair, replicated at feature level `level`, with both handles registered,
  // hostA's mapper (in `mapper`) and A's vob server, the caller owning both VOBs.  A failure
  // leaves a handle null.
  Pair pair(vobtest::Servers &s, std::unique_ptr<testbed::Credmap> *mapper,
            vob_feature_level_t level = 8) {
    Pair p;
    p.s = &s;
    level_vob(s, level, kReplicated);
    {
      auto g = s.db.lock();
      p.b.vob = &s.db.model().add_vob(kDbPathB, level);
      p.b.vob->modify(p.b.vob->vob_object(),
                      [&](vobdb::Object &o) {
                        o.oid = s.vob_oid;
                        o.flags |= kReplicated;
                      },
                      true);
      p.a.vob = s.vob;
      vobdb::Fixture fa(*p.a.vob), fb(*p.b.vob);
      p.a.local = fa.replica("RA", 0, true);
      p.a.other = fa.replica("RB");
      p.oid_a = p.a.vob->find(p.a.local)->oid;
      p.oid_b = p.a.vob->find(p.a.other)->oid;
      vobdb::Object rb;
      rb.mtype = vobdb::kMtypeReplica;
      rb.name = "RB";
      rb.oid = p.oid_b;
      p.b.vob->create(rb, &p.b.local, true);
      p.b.vob->replicas().push_back(p.b.local);
      p.b.vob->local_replica = p.b.local;
      vobdb::Object ra;
      ra.mtype = vobdb::kMtypeReplica;
      ra.name = "RA";
      ra.oid = p.oid_a;
      p.b.vob->create(ra, &p.b.other, true);
      p.b.vob->replicas().push_back(p.b.other);
      // Each local row knows the partner, at nothing received yet.
      fa.epoch(p.a.local, p.a.other, 0);
      fb.epoch(p.b.local, p.b.other, 0);
    }
    set_wk(s, 21, p.a.local);
    {
      auto g = s.db.lock();
      p.b.vob->start_trans(2, 1);
      p.b.vob->set_wk(21, p.b.local);
      p.b.vob->end_trans();
    }
    *mapper = mapper_on_a();
    p.a.server = vob_server();
    p.a.h = register_a(s);
    const tbs_uuid_t rb = vobtest::uuid(2);
    if (map_long_register_replica(&rb, &s.vob_oid, nullptr, kGlobalPathB, "hostA", kLocalPathB, 1,
                                  1, &p.b.h) != 0)
      p.b.h = nullptr;
    // Both handles know the caller as their VOB's owner on the VOB's host, as the replication
    // tools run; B has no vob server of its own (hostA's answers for A only).
    for (vobh_t h : {p.a.h, p.b.h}) {
      if (h == nullptr) continue;
      h->local_known = 1;
      h->local_answer = 1;
      credutl_get_sid_credentials(&h->owner_sids);
    }
    return p;
  }
};

}  // namespace tworeplicas

#endif
