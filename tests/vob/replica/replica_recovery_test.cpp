// The restore and recovery exchange between two replicas of one VOB (two_replicas.h): A's
// replica RA is the restored one (R), B's replica RB the partner (P).  The restored database is
// stated with the fixture (its rows, flags and incarnations as the backup had them); the
// operations are called as the public entries and the replay call them, and the entries travel
// between A and B with the pair's carrier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "two_replicas.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace replica_recovery_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tworeplicas::Pair;
using tworeplicas::Side;
using vobtest::Servers;

constexpr uint32_t kPending = 0xFFFFFFFFu;
constexpr uint32_t kAwaiting = 2048;
constexpr char kChepochStart[] = "Restore propagation started on replica\nNew row is:";
constexpr char kCantAck[] = "This replica is undergoing restoration.\nIt can not acknowledge";

// The replay of a received entry of the three kinds, as the dispatcher picks it.
tbs_status_t replay(vobh_t h, const vob_oplog_ent_t *e) {
  switch (e->op) {
    case 56:
      return replica_set_recovery_epoch_row(h, 0, 0, nullptr, nullptr, e);
    case 57:
      return replica_ack_recovery_epoch_row(h, 0, 0, e);
    case 79:
      return replica_mark_recovery(h, 0, 0, nullptr, e);
    default:
      return TBS_ST_ERROR;
  }
}

std::vector<char> encoded(const vob_oplog_data_t &d) {
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  std::vector<char> out;
  if (oplog_encode_data(&d, &bytes, &length, &stream) == 0) out.assign(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

// The op kind and the first 64-bit time of a stored payload (57 and 79), -1 when it does not
// decode.
struct Decoded {
  vob_oplog_op_t op = -1;
  int64_t time = 0;
  int32_t count = 0;
};
Decoded decode(const std::vector<char> &payload) {
  Decoded out;
  vob_oplog_data_t d{};
  vob_oplog_data_t *held = nullptr;
  if (oplog_decode_data(const_cast<char *>(payload.data()), payload.size(), &d, &held) != 0)
    return out;
  out.op = d.op;
  if (d.op == 57) out.time = d.u.ackrestorereplica.op_time;
  if (d.op == 79) out.time = d.u.restore_complete.recovery_time;
  if (d.op == 56) out.count = d.u.restorereplica.count;
  (void)oplog_decode_free(&held);
  return out;
}

class ReplicaRecovery : public tworeplicas::TwoReplicaTest {
 protected:
  // Both replicas' records in both VOBs, RA's incarnation `incarnation` in each.
  static void records(Servers &s, Pair &p, time_t incarnation) {
    auto g = s.db.lock();
    for (Side *side : {&p.a, &p.b}) {
      const db_dbid_t ra = side == &p.a ? side->local : side->other;
      const db_dbid_t rb = side == &p.a ? side->other : side->local;
      side->vob->replica_info[ra] = {"hostA", incarnation};
      side->vob->replica_info[rb] = {"hostB", 5};
    }
  }
  static time_t incarnation(Servers &s, const Side &side, db_dbid_t replica) {
    auto g = s.db.lock();
    return side.vob->replica_info.at(replica).time;
  }
  static void set_flags(Servers &s, Side &side, db_dbid_t obj, uint32_t bits, bool on = true) {
    auto g = s.db.lock();
    side.vob->modify(obj, [&](vobdb::Object &o) { o.flags = on ? o.flags | bits : o.flags & ~bits; },
                     true);
  }
  static uint32_t flags(Servers &s, const Side &side, db_dbid_t obj) {
    auto g = s.db.lock();
    return side.vob->find(obj)->flags;
  }
  static std::vector<vobdb::OplogEntry> log(Servers &s, const Side &side) {
    auto g = s.db.lock();
    std::vector<vobdb::OplogEntry> out;
    for (const auto &[order, e] : side.vob->oplog) out.push_back(e);
    return out;
  }
  // The entries of `replica` numbered 0xFFFFFFFF in `side`'s log.
  static std::vector<vobdb::OplogEntry> pending(Servers &s, const Side &side, db_dbid_t replica) {
    std::vector<vobdb::OplogEntry> out;
    for (const vobdb::OplogEntry &e : log(s, side))
      if (e.replica == replica && e.id == kPending) out.push_back(e);
    return out;
  }
  // A pending entry of RA at `side`, seeded with op time `time`.
  static void seed_pending(Servers &s, Pair &p, Side &side, int32_t time) {
    vob_oplog_data_t d{};
    d.op = 56;
    d.u.restorereplica.replica_oid = p.oid_a;
    vobdb::OplogEntry e;
    e.replica = &side == &p.a ? side.local : side.other;
    e.id = kPending;
    e.op_time = time;
    e.payload = encoded(d);
    auto g = s.db.lock();
    vobdb::Fixture(*side.vob).oplog(e);
  }
  static std::vector<vobdb::Event> events(Servers &s, const Side &side, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*side.vob).events_of(obj);
  }
  static uint64_t digest(Servers &s, const Side &side) {
    auto g = s.db.lock();
    return side.vob->digest();
  }
  // One received entry `d` from the replica `from` numbered `id` with op time `time`, replayed
  // on `to` with `from` as exporter.
  static tbs_status_t receive(Side &to, const tbs_oid_t &from, uint32_t id, time_t time,
                              const vob_oplog_data_t &d) {
    std::vector<char> bytes = encoded(d);
    vob_oplog_ent_t e{};
    e.op = d.op;
    e.replica_oid = from;
    e.oplog_id = id;
    e.time = time;
    e.payload_length = bytes.size();
    e.payload = bytes.data();
    if (ob_set_replay(to.h, 1, &from) != 0) return TBS_ST_ERROR;
    const tbs_status_t st = replay(to.h, &e);
    (void)ob_set_replay(to.h, 0, nullptr);
    return st;
  }
  // Only the newest entry of `side`'s log is carried next.
  static void carry_last(Servers &s, Side &side) {
    auto g = s.db.lock();
    const auto &oplog = side.vob->oplog;
    side.carried = oplog.empty() ? 0 : std::prev(oplog.end())->first - 1;
  }
  static void trace(bool on) {
    imsg_set_trace_subsys(on ? "vob/replica" : "");
    imsg_set_trace_verbosity(on ? 2 : 0);
  }
};

// The whole exchange, with and without tracing: R propagates its row (twice: one pending entry
// stays, with the new incarnation as op time; the local row does not advance); P rewrites its
// copy of R's row (a replica R's row lacks goes to 0, one P does not know is left out), takes
// the incarnation and acknowledges; R's replay of the acknowledgement clears P's flag; R's
// finish travels as 79 and drops P's pending copy; R's end of recovery drops its own.
TEST_F(ReplicaRecovery, ExchangeBetweenRestoredReplicaAndPartner) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "quiet");
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      trace(traced);
      records(s, p, 100);
      const auto rc = p.twin(24, "RC");
      db_dbid_t only_a = 0;
      {
        auto g = s.db.lock();
        only_a = vobdb::Fixture(*p.a.vob).replica("ONLY_A");
        vobdb::Fixture fb(*p.b.vob);
        p.b.vob->replicas().push_back(rc.second);
        fb.epoch(p.b.other, p.b.other, 4);
        fb.epoch(p.b.other, p.b.local, 9);
        fb.epoch(p.b.other, rc.second, 6);
      }
      set_flags(s, p.a, p.a.local, kAwaiting);
      set_flags(s, p.a, p.a.other, kAwaiting);
      seed_pending(s, p, p.a, 50);
      const uint32_t current_a = p.current(p.a);
      const vob_epoch_row_entry_t row[] = {{p.a.local, 7}, {p.a.other, 3}, {only_a, 2}};
      objtest::Record event("from backup");
      const time_t before = time(nullptr);
      for (int i = 0; i < 2; ++i)
        CHILD_CHECK_EQ(replica_set_recovery_epoch_row(p.a.h, p.a.local, 3, row, &event.info,
                                                      nullptr),
                       0);
      const time_t after = time(nullptr);
      auto mine = pending(s, p.a, p.a.local);
      CHILD_CHECK_EQ(mine.size(), 1u);
      const time_t t = mine[0].op_time;
      CHILD_CHECK(t >= before && t <= after);
      CHILD_CHECK_EQ(decode(mine[0].payload).op, 56);
      CHILD_CHECK_EQ(decode(mine[0].payload).count, 3);
      CHILD_CHECK_EQ(incarnation(s, p.a, p.a.local), t);
      CHILD_CHECK_EQ(p.current(p.a), current_a);
      int chepochs = 0;
      for (const vobdb::Event &e : events(s, p.a, p.a.local)) {
        if (e.op != 52) continue;
        ++chepochs;
        CHILD_CHECK_EQ(e.kind, 6);
        CHILD_CHECK(e.comment.find(std::string(kChepochStart) + " RA=7 RB=3 ONLY_A=2\n") == 0);
      }
      CHILD_CHECK_EQ(chepochs, 2);

      // P replays the propagation.
      carry_last(s, p.a);
      CHILD_CHECK(p.carry(p.a, p.b, replay) == std::vector<tbs_status_t>{0});
      const std::map<db_dbid_t, uint32_t> rewritten{
          {p.b.other, 7}, {p.b.local, 3}, {rc.second, 0}};
      CHILD_CHECK(p.row(p.b, p.b.other) == rewritten);
      CHILD_CHECK_EQ(incarnation(s, p.b, p.b.other), t);
      CHILD_CHECK_EQ(pending(s, p.b, p.b.other).size(), 1u);
      const auto log_b = log(s, p.b);
      CHILD_CHECK(!log_b.empty());
      const vobdb::OplogEntry &ack = log_b.back();
      CHILD_CHECK_EQ(ack.replica, p.b.local);
      CHILD_CHECK_EQ(decode(ack.payload).op, 57);
      CHILD_CHECK_EQ(decode(ack.payload).time, int64_t(t));
      CHILD_CHECK_EQ(ack.id, p.current(p.b));
      // The pending number advances no row at P.
      CHILD_CHECK_EQ(p.row(p.b, p.b.local).at(p.b.other), 0u);

      // R replays the acknowledgement: P's flag goes, R's own stays.
      carry_last(s, p.b);
      CHILD_CHECK(p.carry(p.b, p.a, replay) == std::vector<tbs_status_t>{0});
      CHILD_CHECK_EQ(flags(s, p.a, p.a.other) & kAwaiting, 0u);
      CHILD_CHECK_EQ(flags(s, p.a, p.a.local) & kAwaiting, kAwaiting);
      CHILD_CHECK_EQ(p.row(p.a, p.a.local).at(p.a.other), ack.id);

      // R finishes: 79 with R's incarnation; P drops its copy, the incarnation as it was.
      CHILD_CHECK_EQ(replica_mark_recovery(p.a.h, p.a.local, 1, &event.info, nullptr), 0);
      const vobdb::OplogEntry finish = log(s, p.a).back();
      CHILD_CHECK_EQ(decode(finish.payload).op, 79);
      CHILD_CHECK_EQ(decode(finish.payload).time, int64_t(t));
      carry_last(s, p.a);
      CHILD_CHECK(p.carry(p.a, p.b, replay) == std::vector<tbs_status_t>{0});
      CHILD_CHECK(pending(s, p.b, p.b.other).empty());
      CHILD_CHECK_EQ(incarnation(s, p.b, p.b.other), t);

      // R's end of recovery drops its own pending entry.
      CHILD_CHECK_EQ(replica_waiting_for_recovery(p.a.h, p.a.local, 0), 0);
      CHILD_CHECK(pending(s, p.a, p.a.local).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.b.h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A received propagation that P does not apply, or applies without acknowledging: its time
// equal to or older than R's incarnation at P (traced, nothing stored), and P being restored
// itself (stored, the warning naming R and P's own row, no acknowledgement).  R deleted at P:
// nothing changes, status 0.  A stale entry leaves an older pending copy alone too.
TEST_F(ReplicaRecovery, PartnerKeepsOrWarns) {
  struct Case {
    const char *name;
    time_t incarnation;  // R's at P; the entry's time is 1000
    bool partner_awaits;
    const char *text;
    bool stored;
    bool deleted = false;
    int32_t copy = 0;  // the op time of a pending copy of an earlier restoration at P
  };
  const Case cases[] = {
      {"duplicate", 1000, false, "A duplicate restorereplica oplog.\n", false},
      {"stale", 1500, false, "A stale restorereplica oplog.\n", false},
      {"partner restoring", 900, true, kCantAck, true},
      {"deleted at the partner", 900, false, "", false, true},
      {"stale beside an older copy", 1500, false, "A stale restorereplica oplog.\n", false, false,
       800},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      trace(true);
      records(s, p, k.incarnation);
      if (k.partner_awaits) set_flags(s, p.b, p.b.local, kAwaiting);
      if (k.deleted) set_flags(s, p.b, p.b.other, 1024);
      if (k.copy != 0) seed_pending(s, p, p.b, k.copy);
      const uint64_t before = digest(s, p.b);
      const uint32_t current_b = p.current(p.b);
      vob_oplog_data_t d{};
      d.op = 56;
      vob_oplog_epoch_pair_t pairs[] = {{p.oid_a, 7}, {p.oid_b, 3}};
      d.u.restorereplica = {p.oid_a, 2, pairs};
      CHILD_CHECK_EQ(receive(p.b, p.oid_a, kPending, 1000, d), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.b.h), 0);
      CHILD_CHECK_EQ(pending(s, p.b, p.b.other).size(), (k.stored || k.copy != 0) ? 1u : 0u);
      CHILD_CHECK_EQ(p.current(p.b), current_b);
      if (!k.stored) {
        CHILD_CHECK_EQ(digest(s, p.b), before);
      } else {
        CHILD_CHECK_EQ(incarnation(s, p.b, p.b.other), 1000);
        CHILD_CHECK_EQ(p.row(p.b, p.b.other).at(p.b.other), 7u);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, HasSubstr(k.text));
    if (k.partner_awaits) {
      EXPECT_THAT(r.err, HasSubstr("replica \"RA\".  If that replica"));
      EXPECT_THAT(r.err, HasSubstr("this replica's own epoch row is:\n"));
    }
  }
}

// R's replay of acknowledgements: the one of the current restoration clears the partner's flag;
// one of an earlier restoration clears nothing; both are stored and advance R's rows.
TEST_F(ReplicaRecovery, AcknowledgementClearsOnlyTheCurrentRestoration) {
  for (const time_t acked : {time_t(1000), time_t(990)}) {
    SCOPED_TRACE(acked);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      records(s, p, 1000);
      set_flags(s, p.a, p.a.other, kAwaiting);
      seed_pending(s, p, p.a, 1000);
      vob_oplog_data_t d{};
      d.op = 57;
      d.u.ackrestorereplica = {p.oid_a, acked};
      CHILD_CHECK_EQ(receive(p.a, p.oid_b, 1, 1234, d), 0);
      CHILD_CHECK_EQ(flags(s, p.a, p.a.other) & kAwaiting, acked == 1000 ? 0u : kAwaiting);
      const vobdb::OplogEntry last = log(s, p.a).back();
      CHILD_CHECK_EQ(last.replica, p.a.other);
      CHILD_CHECK_EQ(decode(last.payload).op, 57);
      CHILD_CHECK_EQ(p.row(p.a, p.a.local).at(p.a.other), 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// P's replay of "restore complete" against its pending copy of R's restoration (op time 1000):
// a copy at the recovery time goes and the incarnation stays; a later copy stays; an older one
// goes and the incarnation rises to the recovery time, as it does without a copy.  Below
// feature level 1 the entry is refused.
TEST_F(ReplicaRecovery, RestoreCompleteAtThePartner) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    int32_t copy;  // the pending copy's op time, 0 for none
    time_t recovery;
    tbs_status_t status;
    bool copy_left;
    time_t incarnation;  // R's at P afterwards (seeded 400)
  };
  const Case cases[] = {
      {"copy at the recovery time", 8, 1000, 1000, 0, false, 400},
      {"copy later", 8, 1000, 800, 0, true, 400},
      {"copy older", 8, 1000, 1200, 0, false, 1200},
      {"no copy", 8, 0, 1200, 0, false, 1200},
      {"below level 1", 0, 1000, 1000, TBS_ST_FEATURE_LEVEL_TOO_LOW, true, 400},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, k.level);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      records(s, p, 400);
      if (k.copy != 0) seed_pending(s, p, p.b, k.copy);
      vob_oplog_data_t d{};
      d.op = 79;
      d.u.restore_complete = {p.oid_a, k.recovery};
      CHILD_CHECK_EQ(receive(p.b, p.oid_a, 1, 1300, d), k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.b.h), 0);
      CHILD_CHECK_EQ(pending(s, p.b, p.b.other).size(), k.copy_left ? 1u : 0u);
      CHILD_CHECK_EQ(incarnation(s, p.b, p.b.other), k.incarnation);
      if (k.status == 0) {
        CHILD_CHECK_EQ(decode(log(s, p.b).back().payload).op, 79);
        CHILD_CHECK_EQ(p.row(p.b, p.b.local).at(p.b.other), 1u);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("\"v3 recovery complete\" not valid while VOB feature level "
                                   "is less than 1"));
    }
  }
}

// The marks at R: the event on the replica either way; the finish is logged (with R's
// incarnation) from feature level 1 only, the start never.
TEST_F(ReplicaRecovery, MarksRecordAndLogTheFinishFromLevelOne) {
  struct Case {
    vob_feature_level_t level;
    int finished;
    const char *comment;
    bool logged;
  };
  const Case cases[] = {
      {0, 1, "Restore finished on replica.", false},
      {1, 1, "Restore finished on replica.", true},
      {8, 0, "Restore started on replica.", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.level) + (k.finished ? " finished" : " started"));
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper, k.level);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      records(s, p, 777);
      const size_t logged_before = log(s, p.a).size();
      objtest::Record event;
      CHILD_CHECK_EQ(replica_mark_recovery(p.a.h, p.a.local, k.finished, &event.info, nullptr), 0);
      const auto evs = events(s, p.a, p.a.local);
      CHILD_CHECK(!evs.empty());
      CHILD_CHECK_EQ(evs.back().op, 53);
      CHILD_CHECK_EQ(evs.back().kind, 6);
      CHILD_CHECK(evs.back().comment.find(k.comment) != std::string::npos);
      const auto after = log(s, p.a);
      CHILD_CHECK_EQ(after.size(), logged_before + (k.logged ? 1 : 0));
      if (k.logged) {
        CHILD_CHECK_EQ(decode(after.back().payload).op, 79);
        CHILD_CHECK_EQ(decode(after.back().payload).time, 777);
      }
      CHILD_CHECK_EQ(incarnation(s, p.a, p.a.local), 777);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Refusals, the database unchanged: a fresh propagation for another replica or for a deleted
// one (1001 with its message), a caller without privilege (1051) for the propagation and the
// acknowledgement, and, while tracing, an acknowledgement naming an object that is no replica.
TEST_F(ReplicaRecovery, RefusalsChangeNothing) {
  struct Case {
    const char *name;
    int what;  // 0 other replica, 1 deleted, 2 unprivileged set, 3 unprivileged ack, 4 not a replica
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"other replica", 0, TBS_ST_ERROR,
       "Recovery not permitted for replicas other than current replica.\n"},
      {"deleted", 1, TBS_ST_ERROR, "Replica has been deleted.\n"},
      {"unprivileged set", 2, TBS_ST_EPERM, "not VOB owner or privileged user"},
      {"unprivileged ack", 3, TBS_ST_EPERM, "not VOB owner or privileged user"},
      {"not a replica", 4, TBS_ST_ERROR, "replica_ack_recovery_epoch_row"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
      records(s, p, 100);
      if (k.what == 1) set_flags(s, p.a, p.a.local, 1024);
      if (k.what == 2 || k.what == 3) {
        credutl_str_to_sid("UNIX:UID-7777", &p.a.h->owner_sids.usid);
        credutl_str_to_sid("UNIX:GID-7777", &p.a.h->owner_sids.gsid);
      }
      trace(k.what == 4);
      const uint64_t before = digest(s, p.a);
      const vob_epoch_row_entry_t row[] = {{p.a.local, 7}};
      objtest::Record event;
      tbs_status_t st = 0;
      if (k.what <= 2) {
        st = replica_set_recovery_epoch_row(p.a.h, k.what == 0 ? p.a.other : p.a.local, 1, row,
                                            &event.info, nullptr);
      } else {
        db_dbid_t target = p.a.other;
        if (k.what == 4) {
          auto g = s.db.lock();
          target = p.a.vob->vob_object();
        }
        st = replica_ack_recovery_epoch_row(p.a.h, target, 100, nullptr);
      }
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(p.a.h), 0);
      CHILD_CHECK_EQ(digest(s, p.a), before);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, HasSubstr(k.text));
  }
}

// The "chepoch" comment of a row too long for 4096 bytes: whole entries up to the last that
// fits, then the newline.
TEST_F(ReplicaRecovery, LongRowCommentStopsAtTheLastEntryThatFits) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper);
    CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
    records(s, p, 100);
    std::vector<vob_epoch_row_entry_t> row;
    {
      auto g = s.db.lock();
      vobdb::Fixture fa(*p.a.vob);
      for (int i = 0; i < 20; ++i)
        row.push_back({fa.replica(std::string(250, char('a' + i))), uint32_t(i)});
    }
    objtest::Record event("note");
    CHILD_CHECK_EQ(replica_set_recovery_epoch_row(p.a.h, p.a.local, int32_t(row.size()),
                                                  row.data(), &event.info, nullptr),
                   0);
    std::string comment;
    for (const vobdb::Event &e : events(s, p.a, p.a.local))
      if (e.op == 52) comment = e.comment;
    CHILD_CHECK(comment.find(kChepochStart) == 0);
    const size_t row_end = comment.find('\n', sizeof kChepochStart);
    CHILD_CHECK(row_end != std::string::npos);
    CHILD_CHECK(row_end < 4096);
    // Each entry is " <250 letters>=<id>"; 15 of them fit beside the heading, the 16th not.
    const std::string row_text = comment.substr(0, row_end);
    CHILD_CHECK(row_text.size() >= 254 &&
                row_text.compare(row_text.size() - 254, 254, " " + std::string(250, 'o') + "=14") == 0);
    CHILD_CHECK(row_text.find(std::string(250, 'p')) == std::string::npos);
    CHILD_CHECK_EQ(row_text.size() + 254 + 1 > 4095, true);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The report refuses to run inside a transaction: it would print from a read of its own.
TEST_F(ReplicaRecovery, ReportRefusedInsideATransaction) {
  const auto r = with_vob([&](Servers &s) {
    std::unique_ptr<testbed::Credmap> mapper;
    Pair p = pair(s, &mapper);
    CHILD_CHECK(p.a.h != nullptr && p.b.h != nullptr && mapper != nullptr);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(p.b.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(replica_report_cant_ack(p.b.h, p.b.other), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(p.b.h, &dbh), 0);
    CHILD_CHECK_EQ(replica_report_cant_ack(p.b.h, p.b.other), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"replica_report_cant_ack\" while "
                                     "transaction in progress."));
  EXPECT_THAT(r.err, HasSubstr("replica \"RA\".  If that replica"));
}

}  // namespace replica_recovery_test
}  // namespace
