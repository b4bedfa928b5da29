// The replica reads through the real client against hostA's database stand-in: a replicated
// VOB with the local replica L and the replicas B and C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/replica.h"
#include "vob/session/map_db.h"

namespace {
namespace replica_read_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;

struct Family {
  db_dbid_t L = 0, B = 0, C = 0, X = 0;
};

class ReplicaReads : public objtest::ObjTest {
 protected:
  // L (local), B (identities preserved), C (permissions only); X is no replica.
  static Family family(Servers &s) {
    level_vob(s, 8, kReplicated);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B", 0x100);
      f.C = fx.replica("C", 0x10000);
      vobdb::Object x;
      x.mtype = 15;
      x.name = "x";
      f.X = fx.object(x);
    }
    set_wk(s, 21, f.L);
    return f;
  }
};

// The record: in the client's allocation with area 1 until it is freed, copied into another
// area at once; the preservation mode from the handle's cache.
TEST_F(ReplicaReads, InfoKeepsOrCopiesTheHostText) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    {
      auto g = s.db.lock();
      s.vob->replica_info[f.B] = {"hostB", 1234};
      s.vob->replica_info[f.C] = {"hostC", 99};
      s.vob->replica_info[f.L] = {"hostL", 7};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const struct {
      db_dbid_t replica;
      const char *host;
      time_t time;
      vob_td_preserve_t mode;
    } cases[] = {{f.B, "hostB", 1234, 1}, {f.L, "hostL", 7, 2}, {f.C, "hostC", 99, 3}};
    for (const auto &k : cases) {
      vob_replica_info_t info{};
      vob_td_preserve_t mode = -1;
      CHILD_CHECK_EQ(replica_get_info(h, k.replica, STG_AREA_HEAP, &info, &mode), 0);
      CHILD_CHECK(info.name != nullptr && std::string(info.name) == k.host);
      CHILD_CHECK_EQ(info.time, k.time);
      CHILD_CHECK_EQ(mode, k.mode);
      CHILD_CHECK_EQ(replica_free_info(h, &info), 0);
      CHILD_CHECK(info.name == nullptr);
      stg_area_t area = stg_create_area(256);
      CHILD_CHECK_EQ(replica_get_info(h, k.replica, area, &info, &mode), 0);
      CHILD_CHECK(info.name != nullptr && std::string(info.name) == k.host);
      CHILD_CHECK_EQ(mode, k.mode);
#if defined(__SANITIZE_ADDRESS__)
      // The client's allocation went when the copy was made.
      CHILD_CHECK_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
      stg_delete_area(&area);
    }
    // A replica without a record: "not found", nothing filled.
    {
      auto g = s.db.lock();
      s.vob->replica_info.erase(f.C);
    }
    vob_replica_info_t none{};
    vob_td_preserve_t mode = -1;
    CHILD_CHECK_EQ(replica_get_info(h, f.C, STG_AREA_HEAP, &none, &mode), TBS_ST_NOT_FOUND);
    CHILD_CHECK(none.name == nullptr && mode == -1);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The wide row: each entry's op time from the local log, 0 for id 0 and for an entry trimmed
// away (no error).
TEST_F(ReplicaReads, WideRowGivesOpTimes) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      vobdb::OplogEntry e;
      vob_oplog_data_t d{};
      d.op = 133;
      d.u.set_wk_obj.wkobj = 40;
      e.payload = objtest::entry_of(133, d, tbs_oid_t{}, 0).bytes;
      e.replica = f.B;
      e.id = 4;
      e.op_time = 4444;
      fx.oplog(e);
      e.id = 5;
      e.op_time = 5555;
      fx.oplog(e);
      fx.epoch(f.C, f.B, 5);
      fx.epoch(f.C, f.L, 0);
      fx.epoch(f.C, f.C, 9);  // no entry 9 of C in the log: trimmed
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_wide_epoch_row_entry_t *wide = nullptr;
    int32_t count = 0;
    CHILD_CHECK_EQ(replica_get_wide_epoch_row(h, f.C, STG_AREA_HEAP, &wide, &count), 0);
    CHILD_CHECK_EQ(count, 3);
    for (int32_t i = 0; i < count; ++i) {
      const vob_wide_epoch_row_entry_t &w = wide[i];
      if (w.replica_dbid == f.B) {
        CHILD_CHECK_EQ(w.oplog_id, 5u);
        CHILD_CHECK_EQ(w.time, 5555);
      } else if (w.replica_dbid == f.L) {
        CHILD_CHECK_EQ(w.oplog_id, 0u);
        CHILD_CHECK_EQ(w.time, 0);
      } else {
        CHILD_CHECK_EQ(w.replica_dbid, f.C);
        CHILD_CHECK_EQ(w.oplog_id, 9u);
        CHILD_CHECK_EQ(w.time, 0);
      }
    }
    CHILD_CHECK_EQ(replica_free_wide_epoch_row(h, wide), 0);
    // The id 0 entry asks the log nothing: two finds and one read, of that one entry.
    CHILD_CHECK_EQ(s.calls(237), 2u);
    std::vector<int32_t> asked;
    s.db.each_request<231>([&](const auto &over) { asked.push_back(over.maximum); });
    CHILD_CHECK(asked == std::vector<int32_t>{1});
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Export rows and their times: a walk over exactly one batch gives the batch, then ends with a
// null cursor and no times; a row not stored is "not found".
TEST_F(ReplicaReads, ExportTimesOfOneBatchThenANullCursor) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    {
      auto g = s.db.lock();
      s.vob->export_rows[f.B][100] = {{f.L, 3}, {f.C, 4}};
      s.vob->export_rows[f.B][200] = {{f.L, 5}};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const int32_t cursors = h->open_cursors;
    vob_export_times_cursor_t *cursor = nullptr;
    time_t times[2] = {0, 0};
    int32_t count = -1;
    CHILD_CHECK_EQ(replica_next_export_times(h, f.B, &cursor, 2, times, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK(times[0] == 100 && times[1] == 200);
    CHILD_CHECK_EQ(h->open_cursors, cursors + 1);
    count = -1;
    CHILD_CHECK_EQ(replica_next_export_times(h, f.B, &cursor, 2, times, &count), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, cursors);
    // Nothing to walk: the first call ends it.
    CHILD_CHECK_EQ(replica_next_export_times(h, f.C, &cursor, 2, times, &count), 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(cursor == nullptr);
    // A failing batch: count 0 and no cursor left behind.
    s.db.inject_nth(279, 1, 5);
    count = -1;
    CHILD_CHECK(replica_next_export_times(h, f.B, &cursor, 2, times, &count) != 0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, cursors);

    vob_epoch_row_entry_t *row = nullptr;
    CHILD_CHECK_EQ(replica_get_export_row(h, f.B, 100, &row, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK(row != nullptr && row[0].replica_dbid == f.L && row[0].oplog_id == 3u);
    CHILD_CHECK_EQ(replica_free_export_row(h, f.B, row, count), 0);
    CHILD_CHECK_EQ(replica_get_export_row(h, f.B, 150, &row, &count), TBS_ST_NOT_FOUND);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The flag tests, one bit each; connected is the clear bit 4096.  Traced at level 1, an
// argument that is no replica is the internal error.
TEST_F(ReplicaReads, FlagsAnswerByBit) {
  using Read = tbs_status_t (*)(vobh_t, tbs_dbid_t, int *);
  const struct {
    const char *name;
    Read read;
    uint32_t bit;
    int when_set;
  } reads[] = {{"replica_is_deleted", replica_is_deleted, 1024, 1},
               {"replica_detete_is_inprogress", replica_delete_is_inprogress, 512, 1},
               {"replica_is_awaiting_recovery", replica_is_awaiting_recovery, 2048, 1},
               {"replica_is_connected", replica_is_connected, 4096, 0}};
  for (const auto &k : reads) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      {
        auto g = s.db.lock();
        s.vob->modify(f.C, [&](vobdb::Object &o) { o.flags |= k.bit; }, true);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      int flag = -1;
      CHILD_CHECK_EQ(k.read(h, f.B, &flag), 0);
      CHILD_CHECK_EQ(flag, 1 - k.when_set);
      CHILD_CHECK_EQ(k.read(h, f.C, &flag), 0);
      CHILD_CHECK_EQ(flag, k.when_set);
      imsg_set_trace_subsys("vob");
      imsg_set_trace_verbosity(3);
      flag = -1;
      CHILD_CHECK_EQ(k.read(h, f.X, &flag), TBS_ST_ERROR);
      CHILD_CHECK_EQ(flag, -1);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(event_log(), HasSubstr("not supported for object of type"));
    EXPECT_THAT(r.err, HasSubstr(std::string(k.name) + " called"));
  }
}

// The branch's master and latest version now: only what is passed as 0 is fetched; a failing
// latest-version read gives its mapped status.
TEST_F(ReplicaReads, RepAndLatestVersionFetchOnlyTheZeros) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      e = fx.element("foo.c", 3);
      s.vob->modify(e.main, [&](vobdb::Object &o) { o.master = f.B; }, true);
      // Versions made at a time of their own, as every version is: the latest is asked for
      // now, not as of a time before them.
      for (const db_dbid_t v : e.versions)
        s.vob->modify(v, [&](vobdb::Object &o) { o.created = {1700000000, 5}; }, true);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t local = 0, master = 0, latest = 0;
    CHILD_CHECK_EQ(replica_get_rep_and_latest_ver_info(h, 1, e.main, &local, &master, &latest), 0);
    CHILD_CHECK_EQ(local, f.L);
    CHILD_CHECK_EQ(master, f.B);
    CHILD_CHECK_EQ(latest, e.versions.back());
    CHILD_CHECK_EQ(s.calls(36), 1u);
    // Known values are kept; the latest version is not asked for again.
    local = 77;
    master = 78;
    CHILD_CHECK_EQ(replica_get_rep_and_latest_ver_info(h, 1, e.main, &local, &master, &latest), 0);
    CHILD_CHECK(local == 77 && master == 78 && latest == e.versions.back());
    latest = 0;
    CHILD_CHECK_EQ(replica_get_rep_and_latest_ver_info(h, 0, e.main, &local, &master, &latest), 0);
    CHILD_CHECK_EQ(latest, 0u);
    CHILD_CHECK_EQ(s.calls(36), 1u);
    s.db.inject_nth(36, 1, 2);
    CHILD_CHECK_EQ(replica_get_rep_and_latest_ver_info(h, 1, e.main, &local, &master, &latest),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(latest, 0u);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace replica_read_test
}  // namespace
