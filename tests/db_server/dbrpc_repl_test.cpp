// Replication and task procedures over hostA's database server: operation-log entries, epoch
// and export rows and task records become the caller's and go with their free routines;
// handed-over arrays whose count disagrees are refused; records copied back replace the
// caller's.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "db_calls.h"
#include "db_hosts.h"
#include "db_words.h"

namespace {

using dbtest::bytes_of;
using dbtest::last_sent;
using dbtest::words_of;

class DbReplTest : public dbtest::DbHosts {};

TEST_F(DbReplTest, OperationLog) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // Two entries: the events and payloads become the caller's.
    db.script_raw(231, bytes_of("00000001 00000002 00000000 00000004 00000002 "
                                "00000024 00000005 5F000000 00000000 00000001 00000001 00000099 "
                                "00000003 00000003 61626300 5F000010 00000010 "
                                "00000024 00000006 5F000001 00000000 00000000 00000000 "
                                "00000002 00000002 78790000 5F000011 00000011"));
    db_oplog_entry_t entries[4];
    memset(entries, 0, sizeof entries);
    int32_t count = 0;
    DB_CHECK_EQ(0, db_oplog_next_entries(h, 0, 0, 4, entries, &count));
    DB_CHECK_EQ(2, count);
    DB_CHECK_EQ(0x99, entries[0].events.events_val[0]);
    DB_CHECK(memcmp(entries[1].payload.payload_val, "xy", 2) == 0);
    DB_CHECK_EQ(0x11, entries[1].oplog_order);
    DB_CHECK(last_sent(db, 231) == "00000000 00000001 00000000 00000000 00000004");
    db_oplog_free_entries(h, entries, count);
    // 233: the number travels ahead of the prefix.
    db.script_status(233, 0);
    const uint32_t orders[] = {0x10};
    DB_CHECK_EQ(0, db_oplog_delete_entries(h, orders, 1));
    DB_CHECK(last_sent(db, 233) == "00000001 00000000 00000001 00000001 00000010");
    // 237: no entry of that replica and id.
    db.script_status(237, 2);
    uint32_t order = 7, read = 7;
    DB_CHECK_EQ(2, db_oplog_find_entry(h, 0x24, 0xFFFFFFFF, &order, &read));
    DB_CHECK_EQ(7, order);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbReplTest, EpochAndExportRows) {
  struct Case {
    const char *name;
    const char *reply;
    int status;
    int count;  // -1: the count out untouched
    uint32_t last_replica;
  } cases[] = {
      {"two entries", "00000001 00000002 00000000 00000001 00000002 00000011 00000005 00000012 00000007", 0, 2, 0x12},
      {"empty row", "00000001 00000000 00000000 00000000", 0, 0, 0},
      {"number 3 with two entries", "00000001 00000003 00000000 00000001 00000002 00000011 00000005 00000012 00000007", 13, -1, 0},
      {"number 1 without entries", "00000001 00000001 00000000 00000000", 13, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_db([&](testbed::Vobdb &db) {
      db_db_h_t h = nullptr;
      DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
      for (uint32_t proc : {227u, 278u}) {
        db.script_raw(proc, bytes_of(c.reply));
        vob_epoch_row_entry_t *entries = nullptr;
        int32_t count = -1;
        const int status = proc == 227 ? db_replica_get_epoch_row(h, 0x24, &entries, &count)
                                       : db_replica_get_exprt_row(h, 0x24, 0x5F000000, &entries, &count);
        DB_CHECK_EQ(c.status, status);
        DB_CHECK_EQ(c.count, count);
        if (c.last_replica != 0) DB_CHECK_EQ(c.last_replica, entries[count - 1].replica_dbid);
        else DB_CHECK(entries == nullptr);
        if (proc == 227) db_replica_free_epoch_row(h, entries, count);
        else db_replica_free_export_row(h, entries, count);
        if (c.status == 13) {
          // The connection is broken for good: a new open makes another.
          db_close_db(h);
          DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
        }
      }
      db_close_db(h);
      return 0;
    });
    EXPECT_EQ(0, r.status) << r.err;
  }
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // 277 without entries: the number in its place and an empty array.
    db.script_status(277, 0);
    DB_CHECK_EQ(0, db_replica_set_exprt_row(h, 0x24, 0x5F000000, 0, nullptr));
    DB_CHECK(last_sent(db, 277) == "00000000 00000001 00000024 5F000000 00000000 00000000");
    // 279: the first reply ends the iteration with two times.
    db.script_raw(279, bytes_of("00000001 00000002 00000000 00000001 00000000 00000020 "
                                "00000002 5F000000 5F000001"));
    db_rcursor_h_t cursor = 0;
    time_t times[32] = {};
    int32_t count = 0;
    DB_CHECK_EQ(0, db_replica_next_exprt_times(h, 0x24, &cursor, 32, times, &count));
    DB_CHECK_EQ(2, count);
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(0x5F000001, times[1]);
    // 324: the feature level.
    db.script_raw(324, bytes_of("00000000 00000001 00000008"));
    vob_feature_level_t level = 0;
    DB_CHECK_EQ(0, db_replica_get_feature_level(h, 0x24, &level));
    DB_CHECK_EQ(8, level);
    // 223 and 304: the records become the caller's.
    vob_filter_entry_t filters[] = {{1, 0x31}, {2, 0x32}};
    vob_rptype_info_t rptype{0x25, 2, filters};
    dbgen::Proc<223>::Back b223{};
    b223.info = &rptype;
    db.script_result<223>(b223);
    vob_rptype_info_t got{};
    DB_CHECK_EQ(0, db_rptype_get_info(h, 0x26, &got));
    DB_CHECK_EQ(2, got.entry_count);
    DB_CHECK_EQ(0x32, got.entries[1].obj_dbid);
    db_rptype_free_info(h, &got);
    vob_replica_info_t replica{const_cast<char *>("hostB"), 0x5F000000};
    dbgen::Proc<304>::Back b304{};
    b304.info = &replica;
    db.script_result<304>(b304);
    vob_replica_info_t info{};
    DB_CHECK_EQ(0, db_replica_get_info(h, 0x24, &info));
    DB_CHECK(std::string(info.name) == "hostB");
    db_replica_free_info(h, &info);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbReplTest, TaskRecords) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // 461: one task record whatever the number; the reply's replaces the caller's.
    db.script_raw(461, bytes_of("00000000 00000001 00000031 00000001 00000002 74320000"));
    char mine[] = "t1";
    vob_task_info_t task{0x31, 1, mine};
    DB_CHECK_EQ(0, db_obj_tasks_associate(h, 0x51, 0, 1, &task));
    DB_CHECK(last_sent(db, 461) == "00000000 00000001 00000051 00000000 00000001 00000001 "
                              "00000031 00000001 00000002 74310000");
    DB_CHECK(task.name != mine && std::string(task.name) == "t2");
    db_obj_free_tasks(h, 1, &task);
    // Absent in the reply: the caller's record stays.
    db.script_status(460, 0);
    vob_task_info_t kept{0x31, 1, mine};
    DB_CHECK_EQ(0, db_obj_task_remove(h, 0x51, 0, &kept));
    DB_CHECK(kept.name == mine);
    // 462: the task ahead of the cursor, then the objects.
    db.script_raw(462, bytes_of("00000001 00000001 00000000 00000001 00000031 00000001 "
                                "00000002 74330000 00000001 00000000 00000020 00000001 00000051"));
    vob_task_info_t asked{0x31, 1, mine};
    db_rcursor_h_t cursor = 0;
    db_dbid_t objects[32];
    int32_t count = 0;
    DB_CHECK_EQ(0, db_task_get_objs(h, &asked, &cursor, 32, objects, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(0x51, objects[0]);
    DB_CHECK(std::string(asked.name) == "t3");
    db_obj_free_tasks(h, 1, &asked);
    // 463 and 481: two named records each.
    const char *two = "00000001 00000002 00000000 00000001 00000000 00000008 00000002 "
                      "00000031 00000001 00000001 61000000 00000032 00000001 00000002 62620000";
    for (uint32_t proc : {463u, 481u}) {
      db.script_raw(proc, bytes_of(two));
      vob_task_info_t tasks[8];
      memset(tasks, 0, sizeof tasks);
      cursor = 0;
      count = 0;
      const int status = proc == 463 ? db_obj_get_tasks(h, 0x51, 1, &cursor, 8, tasks, &count)
                                     : db_task_next_tasks(h, 1, "", &cursor, 8, tasks, &count);
      DB_CHECK_EQ(0, status);
      DB_CHECK_EQ(2, count);
      DB_CHECK(std::string(tasks[1].name) == "bb");
      db_task_free_tasks(h, 2, tasks);
    }
    // 473: one twin per call; cursor 0 and a first id of 0 end the search.
    db.script_raw(473, bytes_of("00000000 00000001 00000000 00000001 00000000 00000000 "
                                "00000000 00000000 00000000"));
    cursor = 9;
    db_dbid_t first = 7, second = 7;
    DB_CHECK_EQ(0, db_ns_find_evil_twins(h, 0x51, 5, &cursor, 0, &first, &second, nullptr,
                                         nullptr, nullptr));
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(0, first);
    DB_CHECK_EQ(7, second);
    // A procedure of these families the server does not offer: 12.
    DB_CHECK_EQ(12, db_vob_delete_vob_owner(h));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
