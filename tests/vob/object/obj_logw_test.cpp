// The logged-write frame through the real client against hostA's database stand-in: replays of
// "set_wk_obj" entries in a replicated VOB with replicas L (local), B and C, the epilogue of a
// write made here, and the epoch-row routines the frame calls.  Every case whose checks depend
// on tracing runs with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_replica.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "xdr_words.h"

namespace {
namespace obj_logw_test {

using ::testing::HasSubstr;
using objtest::Entry;
using objtest::entry_of;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr vob_wkobj_t kSlot = 40;
constexpr uint32_t kRecorded = 5;

// The replicas of the family and an object to register.
struct Family {
  db_dbid_t L = 0, B = 0, C = 0, X = 0;
  tbs_oid_t oid_b{}, oid_c{}, oid_x{};
};

vob_oplog_data_t wk_payload(vob_wkobj_t number, const tbs_oid_t &obj) {
  vob_oplog_data_t d{};
  d.op = 133;
  d.u.set_wk_obj.wkobj = number;
  d.u.set_wk_obj.obj_oid = obj;
  return d;
}

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/ob" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

class LoggedWrites : public objtest::ObjTest {
 protected:
  // A replicated VOB (unless `replicated` is false) of level 8 with L, B, C; L's row holds
  // kRecorded for B.
  static Family family(Servers &s, bool replicated = true) {
    level_vob(s, 8, replicated ? kReplicated : 0);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      f.C = fx.replica("C");
      vobdb::Object x;
      x.mtype = 15;
      x.name = "x";
      f.X = fx.object(x);
      fx.epoch(f.L, f.B, kRecorded);
      f.oid_b = s.vob->find(f.B)->oid;
      f.oid_c = s.vob->find(f.C)->oid;
      f.oid_x = s.vob->find(f.X)->oid;
    }
    set_wk(s, 21, f.L);
    return f;
  }
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
  static const db_dbid_t *slot(Servers &s, vob_wkobj_t n) {
    auto g = s.db.lock();
    return s.vob->wk(uint32_t(n));
  }
  static uint32_t row(Servers &s, db_dbid_t of, db_dbid_t replica) {
    auto g = s.db.lock();
    const auto r = s.vob->epoch_rows.find(of);
    if (r == s.vob->epoch_rows.end()) return 0;
    const auto e = r->second.find(replica);
    return e == r->second.end() ? 0 : e->second;
  }
  static uint32_t flags_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->flags;
  }
};

// Refusals leave the database as it was; the sequence rule, the kinds and the oids.
TEST_F(LoggedWrites, ReplaysRefusedChangeNothing) {
  enum Which { kSame, kGap, kUnknownReplica, kUnknownObject, kWrongKind, kOtherPayload };
  struct Case {
    Which which;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {kSame, TBS_ST_REPLAY_ALREADY_DONE, nullptr},
      {kGap, TBS_ST_ERROR,
       "Nonsequential oplog ids detected: expected this oplog id to be 6.\nThe previous oplog id "
       "from the replica is 5."},
      {kUnknownReplica, TBS_ST_REPLAY_MISSING_INPUT, nullptr},
      {kUnknownObject, TBS_ST_REPLAY_MISSING_INPUT, nullptr},
      {kWrongKind, TBS_ST_ERROR, nullptr},
      {kOtherPayload, TBS_ST_EINVAL, nullptr},
  };
  for (const bool traced : {true, false}) {
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "case " << int(k.which) << " traced " << traced);
      const auto r = with_vob([&](Servers &s) {
        const Family f = family(s);
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        tracing(traced);
        const tbs_oid_t stranger = vobtest::oid(77);
        Entry e;
        switch (k.which) {
          case kSame: e = entry_of(133, wk_payload(kSlot, f.oid_x), f.oid_b, kRecorded); break;
          case kGap: e = entry_of(133, wk_payload(kSlot, f.oid_x), f.oid_b, kRecorded + 2); break;
          case kUnknownReplica: e = entry_of(133, wk_payload(kSlot, f.oid_x), stranger, 0); break;
          case kUnknownObject: e = entry_of(133, wk_payload(kSlot, stranger), f.oid_b, 6); break;
          case kWrongKind: e = entry_of(71, wk_payload(kSlot, f.oid_x), f.oid_b, 6); break;
          case kOtherPayload: {
            vob_oplog_data_t other{};
            other.op = 46;
            other.u.mkattr.obj_oid = f.oid_x;
            other.u.mkattr.value.vtype = VOB_VTYPE_INTEGER;
            e = entry_of(133, other, f.oid_b, 6);
            break;
          }
        }
        const uint64_t before = digest(s);
        CHILD_CHECK_EQ(ob_set_wk_obj(h, 0, 0, 0, &e.ent), k.status);
        CHILD_CHECK_EQ(digest(s), before);
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        if (k.status == TBS_ST_REPLAY_MISSING_INPUT)
          CHILD_CHECK(std::memcmp(&vob::replica::missing_oid(), &stranger, sizeof stranger) == 0);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      if (k.message != nullptr) {
        EXPECT_THAT(r.err, HasSubstr(k.message));
      }
      if (k.which == kWrongKind) {
        EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
      }
      if (k.which == kOtherPayload && traced) {
        EXPECT_THAT(event_log(), HasSubstr("ob_set_wk_obj"));
      }
    }
  }
}

// Applied replays: the slot, the flag, the entry appended as received and the epoch rows by
// exporter.
TEST_F(LoggedWrites, ReplaysAppliedAdvanceTheRowsByExporter) {
  enum Exporter { kNone, kByB, kByC, kUnknown };
  struct Case {
    uint32_t id;
    Exporter exporter;
    bool l, b, c;  // rows that hold B's new id afterwards
  };
  const Case cases[] = {
      {0xFFFFFFFFu, kByB, true, true, false},
      {0, kByB, false, false, false},
      {kRecorded + 1, kByB, true, true, false},
      {kRecorded + 1, kByC, true, true, true},
      {kRecorded + 1, kUnknown, true, true, false},
  };
  for (const bool traced : {true, false}) {
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "id " << k.id << " exporter " << int(k.exporter));
      const auto r = with_vob([&](Servers &s) {
        const Family f = family(s);
        auto mapper = mapper_on_a();
        CHILD_CHECK(mapper != nullptr);
        auto owner = vob_server();
        CHILD_CHECK(owner != nullptr);
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        tracing(traced);
        const tbs_oid_t unknown = vobtest::oid(78);
        const tbs_oid_t *exporter = k.exporter == kByB   ? &f.oid_b
                                    : k.exporter == kByC ? &f.oid_c
                                                         : &unknown;
        CHILD_CHECK_EQ(map_set_replay(h, 1, exporter), 0);
        Entry e = entry_of(133, wk_payload(kSlot, f.oid_x), f.oid_b, k.id);
        CHILD_CHECK_EQ(ob_set_wk_obj(h, 0, 0, 0, &e.ent), 0);
        const db_dbid_t *now = slot(s, kSlot);
        CHILD_CHECK(now != nullptr && *now == f.X);
        CHILD_CHECK_EQ(flags_of(s, f.X) & 0x1u, 0x1u);
        {
          auto g = s.db.lock();
          CHILD_CHECK(!s.vob->oplog.empty());
          const vobdb::OplogEntry &last = s.vob->oplog.rbegin()->second;
          CHILD_CHECK_EQ(last.replica, f.B);
          if (k.id != 0) CHILD_CHECK_EQ(last.id, k.id);  // the server numbers an id 0
          CHILD_CHECK(last.payload == e.bytes);
          CHILD_CHECK(last.events == std::vector<db_dbid_t>{0});
        }
        const uint32_t moved = k.id;
        CHILD_CHECK_EQ(row(s, f.L, f.B), k.l ? moved : kRecorded);
        CHILD_CHECK_EQ(row(s, f.B, f.B) == moved && moved != 0, k.b);
        CHILD_CHECK_EQ(row(s, f.C, f.B) == moved && moved != 0, k.c);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
}

// A write made here: no entry in an unreplicated VOB; in a replicated one a new entry of the
// local replica; refused while the handle replays for another operation.
TEST_F(LoggedWrites, WritesMadeHereLogOnlyWhenReplicated) {
  for (const bool replicated : {false, true}) {
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, replicated);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      for (const int log : {0, 1}) CHILD_CHECK_EQ(ob_set_wk_obj(h, kSlot, f.X, log, nullptr), 0);
      if (!replicated) {
        CHILD_CHECK_EQ(s.calls(230), 0u);
        return 0;
      }
      CHILD_CHECK_EQ(s.calls(230), 1u);
      {
        auto g = s.db.lock();
        const vobdb::OplogEntry &last = s.vob->oplog.rbegin()->second;
        CHILD_CHECK_EQ(last.replica, f.L);
        CHILD_CHECK_EQ(last.id, 1u);
        CHILD_CHECK(last.events == std::vector<db_dbid_t>{0});
        vob_oplog_data_t got{};
        vob_oplog_data_t *decoded = nullptr;
        CHILD_CHECK_EQ(oplog_decode_data(last.payload.data(), last.payload.size(), &got, &decoded),
                       0);
        CHILD_CHECK_EQ(got.op, 133);
        CHILD_CHECK_EQ(got.u.set_wk_obj.wkobj, kSlot);
        CHILD_CHECK(std::memcmp(&got.u.set_wk_obj.obj_oid, &f.oid_x, sizeof f.oid_x) == 0);
        (void)oplog_decode_free(&decoded);
      }
      // In replay mode a write of its own is refused, and nothing is stored.
      const tbs_oid_t exporter = f.oid_b;
      CHILD_CHECK_EQ(map_set_replay(h, 1, &exporter), 0);
      const uint64_t before = digest(s);
      CHILD_CHECK(ob_set_wk_obj(h, kSlot, 0, 1, nullptr) != 0);
      CHILD_CHECK_EQ(digest(s), before);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The epoch-row routines: reads by row and entry, and the local replica's own entry.
TEST_F(LoggedWrites, EpochRowsAnswerByRowAndEntry) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    {
      auto g = s.db.lock();
      s.vob->oplog_last[f.L] = 42;
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto owner = vob_server();
    CHILD_CHECK(owner != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_epoch_row_entry_t e{};
    CHILD_CHECK_EQ(replica_get_epoch_row_entry(h, f.L, f.L, &e), 0);
    CHILD_CHECK_EQ(e.oplog_id, 42u);
    CHILD_CHECK_EQ(s.calls(229), 1u);
    CHILD_CHECK_EQ(replica_get_epoch_row_entry(h, f.B, f.B, &e), 0);  // L's row
    CHILD_CHECK_EQ(e.oplog_id, kRecorded);
    CHILD_CHECK_EQ(replica_get_epoch_row_entry(h, f.L, f.C, &e), TBS_ST_NOT_FOUND);
    vob_epoch_row_entry_t *entries = nullptr;
    int32_t count = 0;
    CHILD_CHECK_EQ(replica_get_epoch_row(h, f.L, STG_AREA_HEAP, &entries, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_EQ(entries[count - 1].replica_dbid, f.L);
    CHILD_CHECK_EQ(entries[count - 1].oplog_id, 42u);
    CHILD_CHECK_EQ(replica_free_epoch_row(h, f.L, entries, count), 0);
    // L's own entry: refused, unless L awaits recovery; then the log's id is reset.
    const vob_epoch_row_entry_t own{f.L, 50};
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(replica_set_epoch_row_entry(h, f.L, &own, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(s.calls(236), 0u);
    {
      auto g = s.db.lock();
      s.vob->modify(f.L, [](vobdb::Object &o) { o.flags |= 2048; }, true);
    }
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_CLEAR), 0);
    CHILD_CHECK_EQ(replica_set_epoch_row_entry(h, f.L, &own, 0), 0);
    CHILD_CHECK_EQ(s.calls(236), 1u);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog_last[f.L], 50u);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("restorereplica"));
}

// A row the database refuses still hands its entries over: every read of a row gives them back
// on its failure path too (the child's leak check sees any left).
TEST_F(LoggedWrites, RefusedEpochRowReadsGiveTheEntriesBack) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto owner = vob_server();
    CHILD_CHECK(owner != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Status 2 (not found) with the count and two entries present.
    s.db.script_raw(227, qltest::words({1, 2, 2, 1, 2, f.B, 7, f.C, 8}));
    vob_epoch_row_entry_t *entries = nullptr;
    int32_t count = -1;
    CHILD_CHECK_EQ(replica_get_epoch_row(h, f.B, STG_AREA_HEAP, &entries, &count),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK(entries == nullptr);
    CHILD_CHECK_EQ(count, -1);
    vob_epoch_row_entry_t e{};
    CHILD_CHECK_EQ(replica_get_epoch_row_entry(h, f.B, f.C, &e), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(s.calls(227), 2u);
    CHILD_CHECK(!map_db_trans_in_progress(h));
#if defined(__SANITIZE_ADDRESS__)
    CHILD_CHECK_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A deleted replica's row is refused outside replay, and in replay unless the import switch
// is on, when a warning names it.
TEST_F(LoggedWrites, DeletedReplicasRowsNeedTheImportSwitchInReplay) {
  struct Case {
    bool replaying, import_switch;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {false, false, TBS_ST_ERROR, "Replica has been deleted.\n"},
      {true, false, TBS_ST_ERROR, "Importing oplog(s) from a deleted replica \"C\" is not allowed."},
      {true, true, 0, "Replaying operation from deleted replica \"C\""},
  };
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      {
        auto g = s.db.lock();
        s.vob->modify(f.C, [](vobdb::Object &o) { o.flags |= 1024; }, true);
        if (k.import_switch)
          s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x1000000; },
                        true);
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto owner = vob_server();
      CHILD_CHECK(owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      if (k.replaying) CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      const vob_epoch_row_entry_t e{f.B, 9};
      CHILD_CHECK_EQ(replica_set_epoch_row_entry(h, f.C, &e, 0), k.status);
      // The public entry always asks for this check.
      CHILD_CHECK_EQ(vob_replica_set_epoch_row_entry(h, f.C, &e), k.status);
      CHILD_CHECK_EQ(row(s, f.C, f.B), k.status == 0 ? 9u : 0u);
      // The skip flag writes the row whatever its replica's state.
      const vob_epoch_row_entry_t later{f.B, 10};
      CHILD_CHECK_EQ(replica_set_epoch_row_entry(h, f.C, &later, 1), 0);
      CHILD_CHECK_EQ(row(s, f.C, f.B), 10u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(k.message));
  }
}

// Restoring an entry writes the named row only; the local replica's own entry is never stored,
// and a deleted replica's row is refused.
TEST_F(LoggedWrites, RestoredEntriesGoIntoTheirRowOnly) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto owner = vob_server();
    CHILD_CHECK(owner != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // C's own entry: unlike setting it, restoring leaves L's row alone.
    const vob_epoch_row_entry_t own_c{f.C, 7};
    CHILD_CHECK_EQ(replica_restore_epoch_row_entry(h, f.C, &own_c), 0);
    CHILD_CHECK_EQ(row(s, f.C, f.C), 7u);
    CHILD_CHECK_EQ(row(s, f.L, f.C), 0u);
    const vob_epoch_row_entry_t of_b{f.B, 11};
    CHILD_CHECK_EQ(replica_restore_epoch_row_entry(h, f.L, &of_b), 0);
    CHILD_CHECK_EQ(row(s, f.L, f.B), 11u);
    // L's own entry, even while L awaits recovery.
    {
      auto g = s.db.lock();
      s.vob->modify(f.L, [](vobdb::Object &o) { o.flags |= 2048; }, true);
    }
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_CLEAR), 0);
    const uint64_t before = digest(s);
    const vob_epoch_row_entry_t own_l{f.L, 50};
    CHILD_CHECK_EQ(replica_restore_epoch_row_entry(h, f.L, &own_l), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(s.calls(236), 0u);
    {
      auto g = s.db.lock();
      s.vob->modify(f.C, [](vobdb::Object &o) { o.flags |= 1024; }, true);
    }
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_CLEAR), 0);
    const vob_epoch_row_entry_t later{f.C, 8};
    CHILD_CHECK_EQ(replica_restore_epoch_row_entry(h, f.C, &later), TBS_ST_ERROR);
    CHILD_CHECK_EQ(row(s, f.C, f.C), 7u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(),
              HasSubstr("Invalid input arguments to \"replica_restore_epoch_row_entry\""));
  EXPECT_THAT(r.err, HasSubstr("Replica has been deleted.\n"));
}

// An interrupt while the local row is read (its last step asks for the log's current id)
// unwinds through the read: no transaction is left open and the handle reads again.
TEST_F(LoggedWrites, InterruptedEpochRowReadLeavesNoTransaction) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto owner = vob_server();
    CHILD_CHECK(owner != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    s.db.interrupt_on(229, 1);
    vob_epoch_row_entry_t *entries = nullptr;
    int32_t count = 0;
    tbs_status_t st = -1;
    cl_rec_t frame{};
    const int caught = ks::pfm_protect(
        frame, 0, [&] { st = replica_get_epoch_row(h, f.L, STG_AREA_HEAP, &entries, &count); },
        [](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(st, -1);
    CHILD_CHECK(entries == nullptr);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    CHILD_CHECK_EQ(replica_get_epoch_row(h, f.L, STG_AREA_HEAP, &entries, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_EQ(replica_free_epoch_row(h, f.L, entries, count), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace obj_logw_test
}  // namespace
