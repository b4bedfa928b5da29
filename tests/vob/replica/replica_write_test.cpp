// The replica writes through the real client against hostA's database stand-in: a replicated
// VOB with the local replica L and the replicas B and C, the caller owning it unless a case
// says otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace replica_write_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Record;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;

struct Family {
  db_dbid_t L = 0, B = 0, C = 0;
};

class ReplicaWrites : public objtest::ObjTest {
 protected:
  static Family family(Servers &s, const std::string &b = "B", const std::string &c = "C") {
    level_vob(s, 8, kReplicated);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica(b);
      f.C = fx.replica(c);
    }
    set_wk(s, 21, f.L);
    return f;
  }
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
  static uint32_t flags_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->flags;
  }
  static void set_flags(Servers &s, db_dbid_t obj, uint32_t bits) {
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) { o.flags |= bits; }, true);
  }
  static std::vector<vobdb::Event> events(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
};

// Replacing a row's entries: the restored entries and one "chepoch" event whose old and new
// row texts are each cut at 510 characters in the entry that does not fit, no entry after it,
// the newline kept.
TEST_F(ReplicaWrites, SetEpochRowRecordsBothRowsCutAt510) {
  const std::string b(200, 'b'), c(200, 'c');
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, b, c);
    db_dbid_t d = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      d = fx.replica(std::string(200, 'd'));
      fx.epoch(f.C, f.B, 1);
      fx.epoch(f.C, f.L, 2);
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    Record event("why");
    const vob_epoch_row_entry_t entries[] = {{f.B, 11}, {f.C, 12}, {d, 13}};
    CHILD_CHECK_EQ(replica_set_epoch_row(h, f.C, 3, entries, &event.info), 0);
    {
      auto g = s.db.lock();
      const auto &row = s.vob->epoch_rows[f.C];
      CHILD_CHECK(row.at(f.B) == 11 && row.at(f.C) == 12 && row.at(d) == 13 && row.at(f.L) == 2);
      // Restoring never writes into the local row.
      CHILD_CHECK(s.vob->epoch_rows[f.L].empty());
    }
    const auto ev = events(s, f.C);
    CHILD_CHECK_EQ(ev.size(), 1u);
    CHILD_CHECK_EQ(ev[0].kind, 6);
    CHILD_CHECK_EQ(ev[0].op, 52);
    const std::string &com = ev[0].comment;
    const std::string head = "Changed epoch row for replica\n";
    CHILD_CHECK(com.rfind(head, 0) == 0);
    const size_t old_end = com.find('\n', head.size());
    CHILD_CHECK(old_end != std::string::npos);
    const std::string old_text = com.substr(head.size(), old_end - head.size());
    CHILD_CHECK(old_text.rfind("Old row was:", 0) == 0);
    const size_t new_end = com.find('\n', old_end + 1);
    CHILD_CHECK(new_end != std::string::npos);
    const std::string new_text = com.substr(old_end + 1, new_end - old_end - 1);
    // Old row, in the row's order: L=2 and B=1 fit.
    CHILD_CHECK_EQ(old_text, "Old row was: L=2 " + b + "=1");
    // New row: B's and C's entries whole, D's cut at 510 characters, nothing after.
    CHILD_CHECK_EQ(new_text.size(), 510u);
    const std::string whole = "New row is: " + b + "=11 " + c + "=12 " + std::string(200, 'd');
    CHILD_CHECK_EQ(new_text, whole.substr(0, 510));
    CHILD_CHECK_EQ(com.substr(new_end + 1), "why");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Both rows too long: the joined comment is cut to its 1024-byte buffer, which level-1 tracing
// reports with the two texts' lengths (each 510 characters and its newline).
TEST_F(ReplicaWrites, SetEpochRowCutsAnOverlongComment) {
  const std::string b(200, 'b'), c(200, 'c');
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, b, c);
    db_dbid_t d = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      d = fx.replica(std::string(200, 'd'));
      fx.epoch(f.C, f.B, 1);
      fx.epoch(f.C, f.C, 2);
      fx.epoch(f.C, d, 3);
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    Record event;
    const vob_epoch_row_entry_t entries[] = {{f.B, 11}, {f.C, 12}, {d, 13}};
    imsg_set_trace_subsys("vob/replica");
    imsg_set_trace_verbosity(1);
    CHILD_CHECK_EQ(replica_set_epoch_row(h, f.C, 3, entries, &event.info), 0);
    imsg_set_trace_verbosity(0);
    const auto ev = events(s, f.C);
    CHILD_CHECK_EQ(ev.size(), 1u);
    CHILD_CHECK_EQ(ev[0].comment.size(), 1023u);
    const std::string old_text = "Old row was: " + b + "=1 " + c + "=2 " + std::string(200, 'd');
    CHILD_CHECK_EQ(ev[0].comment.substr(0, 30 + 511),
                   "Changed epoch row for replica\n" + old_text.substr(0, 510) + "\n");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Truncated chepoch comment (1024 < 511 + 511)."));
}

// Refusals of the row writes leave everything as it was.
TEST_F(ReplicaWrites, SetEpochRowRefusalsChangeNothing) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    Record event;
    const vob_epoch_row_entry_t entries[] = {{f.B, 11}, {f.L, 12}};
    vobh_t other = open_owned(s, false);
    CHILD_CHECK(other != nullptr);
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(replica_set_epoch_row(other, f.C, 2, entries, &event.info), TBS_ST_EPERM);
    CHILD_CHECK_EQ(digest(s), before);
    map_unregister_vob(&other);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    // The second entry is L's own entry in L's row: the first is undone with it.
    CHILD_CHECK_EQ(replica_set_epoch_row(h, f.L, 2, entries, &event.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    set_flags(s, f.C, 1024);
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_CLEAR), 0);
    const uint64_t deleted = digest(s);
    CHILD_CHECK_EQ(replica_set_epoch_row(h, f.C, 1, entries, &event.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(replica_set_export_row(h, f.C, 100, 1, entries), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), deleted);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Replica has been deleted."));
}

// Export rows: stored, read back, removed (also of a deleted replica); "not found" is mapped.
TEST_F(ReplicaWrites, ExportRowsStoreAndGo) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    const vob_epoch_row_entry_t entries[] = {{f.L, 3}, {f.C, 4}};
    CHILD_CHECK_EQ(replica_set_export_row(h, f.B, 100, 2, entries), 0);
    {
      auto g = s.db.lock();
      const vobdb::EpochRow want{{f.L, 3}, {f.C, 4}};
      CHILD_CHECK(s.vob->export_rows[f.B][100] == want);
    }
    set_flags(s, f.B, 1024);
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_CLEAR), 0);
    CHILD_CHECK_EQ(replica_delete_export_row(h, f.B, 100), 0);
    CHILD_CHECK_EQ(replica_delete_export_row(h, f.B, 100), TBS_ST_NOT_FOUND);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->export_rows.count(f.B) == 0);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Marking for deletion: only a replica that the local replica or the replica itself masters,
// bit 512 and a "modify" event with the current user's record.
TEST_F(ReplicaWrites, MarkForDeleteNeedsLocalOrSelfMastership) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    {
      auto g = s.db.lock();
      s.vob->modify(f.B, [&](vobdb::Object &o) { o.master = f.C; }, true);
      s.vob->modify(f.C, [&](vobdb::Object &o) { o.master = f.C; }, true);
      s.vob->modify(f.L, [&](vobdb::Object &o) { o.master = f.L; }, true);
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(replica_mark_for_delete(h, f.B), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(replica_mark_for_delete(h, f.C), 0);
    CHILD_CHECK_EQ(flags_of(s, f.C) & 512u, 512u);
    const auto ev = events(s, f.C);
    CHILD_CHECK_EQ(ev.size(), 1u);
    CHILD_CHECK(ev[0].kind == 6 && ev[0].op == 3);
    CHILD_CHECK_EQ(ev[0].comment, "Marked replica \"C\" for deletion.");
    int flag = 0;
    CHILD_CHECK_EQ(replica_delete_is_inprogress(h, f.C, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Replica not mastered by current replica nor by itself.\n"));
}

// Clearing the recovery flag of the local replica removes the log's pending entry numbered
// 0xFFFFFFFF when there is one (237, then 233), else only the flag changes.
TEST_F(ReplicaWrites, RecoveryEndRemovesThePendingEntry) {
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "pending entry" : "no pending entry");
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      set_flags(s, f.L, 2048);
      uint32_t kept = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        vobdb::OplogEntry e;
        e.replica = f.L;
        e.id = 3;
        kept = fx.oplog(e);
        if (pending) {
          e.id = 0xFFFFFFFFu;
          fx.oplog(e);
        }
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(replica_waiting_for_recovery(h, f.L, 0), 0);
      CHILD_CHECK_EQ(flags_of(s, f.L) & 2048u, 0u);
      CHILD_CHECK_EQ(s.calls(237), 1u);
      CHILD_CHECK_EQ(s.calls(233), pending ? 1u : 0u);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
        CHILD_CHECK_EQ(s.vob->oplog.begin()->first, kept);
      }
      // Setting it, on another replica: no look at the log.
      CHILD_CHECK_EQ(replica_waiting_for_recovery(h, f.B, 1), 0);
      CHILD_CHECK_EQ(flags_of(s, f.B) & 2048u, 2048u);
      CHILD_CHECK_EQ(s.calls(237), 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Connectivity: refused for the local replica and a deleted one; otherwise bit 4096 stands
// for "not connected", with a "chreplica" event carrying the caller's comment only.
TEST_F(ReplicaWrites, SetConnectedRefusesOwnAndDeleted) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    set_flags(s, f.C, 1024);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    Record event("cut off");
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(replica_set_connected(h, f.L, 0, &event.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(replica_set_connected(h, f.C, 0, &event.info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(replica_set_connected(h, f.B, 0, &event.info), 0);
    CHILD_CHECK_EQ(flags_of(s, f.B) & 4096u, 4096u);
    int connected = -1;
    CHILD_CHECK_EQ(replica_is_connected(h, f.B, &connected), 0);
    CHILD_CHECK_EQ(connected, 0);
    const auto ev = events(s, f.B);
    CHILD_CHECK_EQ(ev.size(), 1u);
    CHILD_CHECK(ev[0].kind == 6 && ev[0].op == 47 && ev[0].comment == "cut off");
    CHILD_CHECK_EQ(replica_set_connected(h, f.B, 1, &event.info), 0);
    CHILD_CHECK_EQ(replica_is_connected(h, f.B, &connected), 0);
    CHILD_CHECK_EQ(connected, 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("You cannot change the connectivity state for your own replica.\n"));
  EXPECT_THAT(r.err, HasSubstr("Replica has been deleted.\n"));
}

// The import switch is the VOB object's bit 0x1000000, turned by a privileged caller only.
TEST_F(ReplicaWrites, ImportSwitchNeedsPrivilege) {
  const auto r = with_vob([&](Servers &s) {
    family(s);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t vob_object = [&] {
      auto g = s.db.lock();
      return s.vob->vob_object();
    }();
    vobh_t other = open_owned(s, false);
    CHILD_CHECK(other != nullptr);
    CHILD_CHECK_EQ(replica_set_import_switch(other, vob_object, 1), TBS_ST_EPERM);
    CHILD_CHECK_EQ(flags_of(s, vob_object) & 0x1000000u, 0u);
    map_unregister_vob(&other);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(replica_set_import_switch(h, vob_object, 1), 0);
    CHILD_CHECK_EQ(flags_of(s, vob_object) & 0x1000000u, 0x1000000u);
    CHILD_CHECK_EQ(replica_set_import_switch(h, vob_object, 0), 0);
    CHILD_CHECK_EQ(flags_of(s, vob_object) & 0x1000000u, 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Permission denied: not VOB owner or privileged user."));
}

// The synchronisation events: an export on the replica exported to, an import on the local
// replica, "<name unavailable>" without a replica.
TEST_F(ReplicaWrites, SyncEventsNameTheReplica) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Record event;
    CHILD_CHECK_EQ(replica_exportsync(h, f.B, &event.info), 0);
    CHILD_CHECK_EQ(replica_importsync(h, f.C, &event.info), 0);
    CHILD_CHECK_EQ(replica_importsync(h, 0, &event.info), 0);
    const auto on_b = events(s, f.B), on_l = events(s, f.L);
    CHILD_CHECK_EQ(on_b.size(), 1u);
    CHILD_CHECK(on_b[0].kind == 6 && on_b[0].op == 50);
    CHILD_CHECK_EQ(on_b[0].comment, "Exported synchronization information for replica \"B\".");
    CHILD_CHECK_EQ(on_l.size(), 2u);
    CHILD_CHECK(on_l[0].op == 51 && on_l[1].op == 51);
    CHILD_CHECK_EQ(on_l[0].comment, "Imported synchronization information from replica \"C\".");
    CHILD_CHECK_EQ(on_l[1].comment,
                   "Imported synchronization information from replica \"<name unavailable>\".");
    // Nothing of it goes to the log.
    CHILD_CHECK_EQ(s.calls(230), 0u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace replica_write_test
}  // namespace
