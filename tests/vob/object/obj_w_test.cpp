// Writes of object records and their events through the real client against hostA's database
// stand-in: events by feature level, operation kind and comment merge; well-known slots with
// their predefined flag, cache and entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "hlink_fixture.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace obj_w_test {

using ::testing::HasSubstr;
using vobtest::Servers;

// Meta-type of most objects seeded here. The creation table below expects operation 5 for it, and
// of its rows only those with this meta-type can gain an import event.
constexpr vob_mtype_t kAttrType = 15;
// VOB flag given to level_vob. With it, well-known slot writes that ask for logging leave
// operation log entries; without it the same writes leave none.
constexpr uint32_t kReplicated = 0x40;
constexpr vob_wkobj_t kSlot = 40;

// The helpers read the database records directly under its lock, past the client's caches, so a
// check on them shows what was really stored.
class ObjWrites : public objtest::ObjTest {
 protected:
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  // The object must still exist, since the result of find is dereferenced at once. Tests that
  // expect a deleted object look it up themselves and compare with null.
  static uint32_t flags_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->flags;
  }
  // An emptied slot shows as a null pointer here, while map_get_wk_obj reports the same state as
  // success with dbid 0.
  static const db_dbid_t *slot(Servers &s, vob_wkobj_t n) {
    auto g = s.db.lock();
    return s.vob->wk(uint32_t(n));
  }
};

// The record by feature level, the operation kind kept or replaced, the merged comment.
TEST_F(ObjWrites, EventsFollowTheLevelAndKeepProjectOperations) {
  struct Case {
    vob_feature_level_t level;
    vob_op_t in_record;
    vob_op_t stored;
    uint32_t proc;
  };
  // The caller passes operation 66 each time. A record holding 3 or 0 is stored as 66, but 95
  // survives, as in {7, 95, 95, 470}. Level 6 must use procedure 212, levels 7 and 8 procedure
  // 470.
  const Case cases[] = {{6, 3, 66, 212}, {7, 3, 66, 470}, {7, 95, 95, 470}, {8, 0, 66, 470}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " op " << k.in_record);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      const db_dbid_t obj = seed(s, kAttrType, "size");
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t info{};
      // Fills the record for the current user and ties it to the heap area. The area matters: the
      // zeroed record further down has none and is refused.
      CHILD_CHECK_EQ(event_info_get_curr(nullptr, STG_AREA_HEAP, &info), 0);
      info.time = {123456, 789};
      info.op = k.in_record;
      // Borrowed literal, not heap memory. It has to be taken out of the record again before
      // event_info_free runs.
      info.comment = const_cast<char *>("by hand");
      tbs_dbid_t ev = 0;
      CHILD_CHECK_EQ(obj_add_event_com(h, obj, 6, 66, 0, &info, "Generated.", 2, &ev), 0);
      CHILD_CHECK(ev != 0);
      // An exact count, so a repeated write fails the check as well as one sent through the other
      // level's procedure.
      CHILD_CHECK_EQ(s.calls(k.proc), 1u);
      const auto got = events_of(s, obj);
      CHILD_CHECK_EQ(got.size(), 1u);
      CHILD_CHECK_EQ(got[0].op, k.stored);
      CHILD_CHECK_EQ(got[0].kind, 6);
      CHILD_CHECK_EQ(got[0].time.tv_sec, 123456);
      // Microseconds are stored from level 7 on. At level 6 the 789 is lost and the event reads
      // back with 0.
      CHILD_CHECK_EQ(got[0].time.tv_usec, k.level >= 7 ? 789 : 0);
      // A match of rfind at position 0 means "starts with": the generated text comes first and the
      // record's own comment follows somewhere after it.
      CHILD_CHECK(got[0].comment.rfind("Generated.", 0) == 0);
      CHILD_CHECK(got[0].comment.find("by hand") != std::string::npos);
      // Detaches the literal so that the free below does not try to release it.
      info.comment = nullptr;
      (void)event_info_free(nullptr, &info);
      // A record without an area, or none at all.
      vob_event_info_t bare{};
      // Both refusals must come before anything is written: afterwards no transaction is open and
      // the object still has just the one event from above.
      CHILD_CHECK_EQ(obj_add_event_com(h, obj, 6, 66, 0, &bare, "x", 2, &ev), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(obj_add_event_elem(h, obj, 0, 6, 66, 0, nullptr, &ev), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(events_of(s, obj).size(), 1u);
      return 0;
    });
    // ASSERT_EQ leaves the whole test, so the first failing case ends the loop, with the captured
    // error text in the message.
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A slot moved from A to B, then emptied: flags, the clearing write, the cache, the entries.
TEST_F(ObjWrites, WellKnownSlotsMoveTheFlagAndEmptyTheCache) {
  // The slot, flag and cache checks are the same in both passes. Only the expected log differs:
  // three entries when replicated, none otherwise.
  for (const bool replicated : {false, true}) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, replicated ? kReplicated : 0);
      db_dbid_t local = 0;
      {
        auto g = s.db.lock();
        local = vobdb::Fixture(*s.vob).replica("L", 0, true);
      }
      set_wk(s, 21, local);
      const db_dbid_t a = seed(s, kAttrType, "a");
      const db_dbid_t b = seed(s, kAttrType, "b");
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(ob_set_wk_obj(h, kSlot, a, 1, nullptr), 0);
      CHILD_CHECK_EQ(s.calls(7), 1u);  // nothing to clear first
      tbs_dbid_t got = 0;
      // Besides checking the value, this read puts a into the client's cache, which the move to b
      // must then invalidate.
      CHILD_CHECK_EQ(map_get_wk_obj(h, kSlot, &got), 0);
      CHILD_CHECK_EQ(got, a);
      CHILD_CHECK_EQ(ob_set_wk_obj(h, kSlot, b, 1, nullptr), 0);
      // One write from the first call plus two from this one: the occupied slot is cleared before
      // the new object goes in, 1 + 2 = 3.
      CHILD_CHECK_EQ(s.calls(7), 3u);  // cleared, then set
      CHILD_CHECK_EQ(flags_of(s, a) & 0x1u, 0u);
      CHILD_CHECK_EQ(flags_of(s, b) & 0x1u, 0x1u);
      // Taken just before the read so that the later comparison shows a new trip to the database.
      // A stale cache would return a and leave the count unchanged.
      const size_t reads = s.calls(8);
      CHILD_CHECK_EQ(map_get_wk_obj(h, kSlot, &got), 0);
      CHILD_CHECK_EQ(got, b);
      CHILD_CHECK(s.calls(8) > reads);  // the cache was emptied
      // To none: the flag and the cache go too.
      CHILD_CHECK_EQ(ob_set_wk_obj(h, kSlot, 0, 1, nullptr), 0);
      CHILD_CHECK_EQ(flags_of(s, b) & 0x1u, 0u);
      CHILD_CHECK(slot(s, kSlot) == nullptr);
      CHILD_CHECK_EQ(map_get_wk_obj(h, kSlot, &got), 0);
      CHILD_CHECK_EQ(got, 0);
      // Without the log switch no entry.
      CHILD_CHECK_EQ(ob_set_wk_obj(h, kSlot, a, 0, nullptr), 0);
      // Four calls set the slot, to a, b, none and a again, and the last has logging off, so three
      // entries remain. The extra clearing write in the move to b gets no entry of its own.
      CHILD_CHECK_EQ(s.calls(230), replicated ? 3u : 0u);
      if (replicated) {
        // Held through decoding and comparison, because the payloads and the record of b are read
        // in place.
        auto g = s.db.lock();
        std::vector<tbs_oid_t> oids;
        for (const auto &[order, e] : s.vob->oplog) {
          vob_oplog_data_t d{};
          vob_oplog_data_t *decoded = nullptr;
          CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &decoded), 0);
          CHILD_CHECK_EQ(d.op, 133);
          // Copied by value, so the oid outlives the decoded record that is freed next.
          oids.push_back(d.u.set_wk_obj.obj_oid);
          (void)oplog_decode_free(&decoded);
        }
        CHILD_CHECK_EQ(oids.size(), 3u);
        // Entries are visited in log order: a, b, then the emptying. An emptied slot is logged
        // with the null oid, so the last entry must hold that.
        CHILD_CHECK(std::memcmp(&oids[2], &TBS_OID_NULL, sizeof oids[2]) == 0);
        CHILD_CHECK(std::memcmp(&oids[1], &s.vob->find(b)->oid, sizeof oids[1]) == 0);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// An event record of the current user with the given time.
vob_event_info_t record_at(int32_t seconds, vob_op_t op = 0) {
  vob_event_info_t info{};
  (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
  info.time = {seconds, 0};
  info.op = op;
  return info;
}

// Creation refused: the oid, the event record, the meta-type, the VOB kind; dbid 0 after.
TEST_F(ObjWrites, CreationRefusalsLeaveNoObject) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t held = seed(s, kAttrType, "held");
    tbs_oid_t taken{};
    {
      auto g = s.db.lock();
      taken = s.vob->find(held)->oid;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    const tbs_oid_t fresh = vobtest::oid(61);
    struct Case {
      const tbs_oid_t *oid;
      int32_t mtype;
      bool with_event;
      tbs_status_t status;
    };
    // A taken oid gives TBS_ST_EEXIST for meta-type 9 but the general error for 15. With a fresh
    // oid, 9 is refused when an event record comes along and 15 when it is missing. Meta-type 28
    // fails here on the VOB kind; the next test creates one in a VOB flagged 0x20000.
    const Case cases[] = {
        {&taken, 9, false, TBS_ST_EEXIST},      {&taken, kAttrType, true, TBS_ST_ERROR},
        {&TBS_OID_NULL, kAttrType, true, TBS_ST_EINVAL}, {&fresh, 9, true, TBS_ST_EINVAL},
        {&fresh, kAttrType, false, TBS_ST_EINVAL},      {&fresh, 28, true, TBS_ST_ERROR},
    };
    for (const Case &k : cases) {
      // Starts at 99 so that the zero checked below must have been written by the refused call.
      tbs_dbid_t dbid = 99, event = 0;
      CHILD_CHECK_EQ(obj_create_with_oid(h, k.oid, "n", k.mtype, 0, 0, k.with_event ? &ev : nullptr,
                                         nullptr, &dbid, &event),
                     k.status);
      CHILD_CHECK_EQ(dbid, 0);
    }
    tbs_dbid_t dbid = 99;
    CHILD_CHECK_EQ(obj_create(h, "t", 4, 0, 0, &ev, &dbid, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(dbid, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("because it is not a project VOB."));
  EXPECT_THAT(event_log(), HasSubstr("-- already exists."));
  EXPECT_THAT(event_log(), HasSubstr("obj_create"));
}

// The creation event's operation by meta-type, the role map by level, the import event by
// the record's age against the VOB server's clock.
TEST_F(ObjWrites, CreationEventsByMetaTypeLevelAndAge) {
  struct Case {
    vob_feature_level_t level;
    int32_t mtype;
    vob_op_t in_record;
    vob_op_t op;
    bool rolemap;
    int64_t age;
    bool replaying;
    bool import;
  };
  // The import limit lies between 86390 and 86410 seconds, around one day of 86400. Ten seconds on
  // either side keep a slow run from crossing it. Past the limit, meta-type 15 gets the import
  // event, while 11 and 3 do not, nor does 15 during replay.
  const Case cases[] = {
      {8, 5, 0, 11, false, 0, false, false},     {8, 11, 0, 12, false, 0, false, false},
      {8, 13, 0, 5, false, 0, false, false},     {8, 24, 0, 45, false, 0, false, false},
      {8, 44, 0, 125, false, 0, false, false},   {8, 28, 95, 95, false, 0, false, false},
      {8, 1, 0, 43, false, 0, false, false},     {7, 15, 0, 5, true, 0, false, false},
      {8, 15, 0, 5, true, 0, false, false},      {8, 15, 0, 5, false, 86390, false, false},
      {8, 15, 0, 5, false, 86410, false, true},  {8, 11, 0, 12, false, 86410, false, false},
      {8, 3, 0, 13, false, 86410, false, false}, {8, 15, 0, 5, false, 86410, true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "mtype " << k.mtype << " age " << k.age);
    const auto r = with_vob([&](Servers &s) {
      // The flag is needed by the row with meta-type 28, which a VOB without it refuses.
      level_vob(s, k.level, 0x20000);  // a process VOB
      db_dbid_t rolemap = 0;
      if (k.rolemap) {
        auto g = s.db.lock();
        vobdb::Object o;
        o.mtype = 44;
        o.name = "rm";
        rolemap = vobdb::Fixture(*s.vob).object(o);
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Must be set on the handle before the creation. It is all that separates the last row from
      // the one that expects an import event at the same age.
      if (k.replaying) {
        const tbs_oid_t exporter = vobtest::oid(5);
        CHILD_CHECK_EQ(map_set_replay(h, 1, &exporter), 0);
      }
      struct timeval now {};
      // The record's time is counted back from this clock and not from the local one, since the
      // age is judged against the VOB server's time.
      CHILD_CHECK_EQ(ob_get_time(h, &now), 0);
      vob_event_info_t ev = record_at(int32_t(now.tv_sec - k.age), k.in_record);
      tbs_dbid_t dbid = 0, event = 0;
      const tbs_oid_t oid = vobtest::oid(62);
      CHILD_CHECK_EQ(obj_create_with_oid_rolemap(h, &oid, "made", k.mtype, 0, 0, rolemap, &ev,
                                                 nullptr, &dbid, &event),
                     0);
      CHILD_CHECK(dbid != 0 && event != 0);
      // Exactly one of the two creation procedures is used. A role map at level 7 still goes
      // through 334, so both the map and level 8 are needed for 367.
      CHILD_CHECK_EQ(s.calls(367), k.rolemap && k.level >= 8 ? 1u : 0u);
      CHILD_CHECK_EQ(s.calls(334), k.rolemap && k.level >= 8 ? 0u : 1u);
      const auto got = events_of(s, dbid);
      // The import event is an addition: the creation event, kind 1, stays first and kind 9
      // follows it.
      CHILD_CHECK_EQ(got.size(), k.import ? 2u : 1u);
      CHILD_CHECK_EQ(got[0].kind, 1);
      CHILD_CHECK_EQ(got[0].op, k.op);
      if (k.import) CHILD_CHECK_EQ(got[1].kind, 9);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The fields: oid, merge type; the status merge; the blocking report.
TEST_F(ObjWrites, FieldsAndSmallRoutines) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t eltype = seed(s, 13, "text");
    const db_dbid_t other = seed(s, kAttrType, "other");
    tbs_oid_t taken{};
    {
      auto g = s.db.lock();
      taken = s.vob->find(other)->oid;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_oid_t before{};
    CHILD_CHECK_EQ(map_obj_get_oid(h, eltype, &before), 0);  // cached
    // The null oid and one already held by another object are both refused, before the valid
    // change is tried.
    CHILD_CHECK_EQ(obj_set_oid(h, eltype, &TBS_OID_NULL), TBS_ST_ERROR);
    CHILD_CHECK_EQ(obj_set_oid(h, eltype, &taken), TBS_ST_ERROR);
    const tbs_oid_t fresh = vobtest::oid(63);
    CHILD_CHECK_EQ(obj_set_oid(h, eltype, &fresh), 0);
    tbs_oid_t after{};
    // Must return the new oid although the old one was cached above, so the change has to refresh
    // or drop the cached value.
    CHILD_CHECK_EQ(map_obj_get_oid(h, eltype, &after), 0);
    CHILD_CHECK(std::memcmp(&after, &fresh, sizeof fresh) == 0);
    // The file status without inode and access time; the meta-type cache emptied.
    tbs_fstat_db_t fs{};
    // Inode and access time are given nonzero values so that the zeros read back prove they were
    // removed, while modification time and size come through.
    fs.ino = 5;
    fs.atime = {1, 2};
    fs.mtime = {3, 4};
    fs.size = 9;
    CHILD_CHECK_EQ(obj_set_fstat_db(h, other, &fs), 0);
    {
      auto g = s.db.lock();
      const tbs_fstat_db_t &got = s.vob->find(other)->fstat;
      CHILD_CHECK_EQ(got.ino, 0u);
      CHILD_CHECK_EQ(got.atime.tv_sec, 0);
      CHILD_CHECK_EQ(got.atime.tv_usec, 0);
      CHILD_CHECK_EQ(got.mtime.tv_sec, 3);
      CHILD_CHECK_EQ(got.size, 9);
    }
    int32_t mtype = 0;
    // Loads 15 into the meta-type cache. Without this read, the 16 expected after the change would
    // say nothing about a stale entry.
    CHILD_CHECK_EQ(map_obj_get_mtype(h, other, &mtype), 0);
    CHILD_CHECK_EQ(mtype, kAttrType);
    CHILD_CHECK_EQ(obj_set_mtype(h, other, 16), 0);
    CHILD_CHECK_EQ(map_obj_get_mtype(h, other, &mtype), 0);
    CHILD_CHECK_EQ(mtype, 16);
    // Merge types.
    CHILD_CHECK_EQ(obj_set_flag(h, eltype, 0x800, 1), 0);
    // The merge type sits in the three bits of 0xE00, shifted by 9: 3 becomes 0x600. Bit 0x800 was
    // set beforehand, so a write that failed to clear the old bits would leave 0xE00.
    CHILD_CHECK_EQ(obj_set_mergetype(h, eltype, 3), 0);
    CHILD_CHECK_EQ(flags_of(s, eltype) & 0xE00u, 0x600u);
    // 8 does not fit in three bits; shifted it would be 0x1000, outside the mask. It is refused
    // and the stored 0x600 stays.
    CHILD_CHECK_EQ(obj_set_mergetype(h, eltype, 8), TBS_ST_ERROR);
    CHILD_CHECK_EQ(flags_of(s, eltype) & 0xE00u, 0x600u);
    // 5 fits the field and is stored as 0xA00, yet the reader below does not know it and fails.
    // Writing checks the range, reading checks the meaning.
    CHILD_CHECK_EQ(obj_set_mergetype(h, eltype, 5), 0);
    CHILD_CHECK_EQ(flags_of(s, eltype) & 0xE00u, 0xA00u);
    int mt = -1;
    CHILD_CHECK(obj_get_mergetype(h, eltype, &mt) != 0);
    // The status merge.
    const tbs_status_t merges[][3] = {{0, 0, 0},
                                      {1063, 0, 1063},
                                      {0, 1063, 1063},
                                      {1063, 1063, 1063},
                                      {1063, 1002, TBS_ST_ERROR}};
    for (const auto &m : merges) CHILD_CHECK_EQ(obj_merge_status(m[0], m[1]), m[2]);
    // The blocking report: silent, then traced.
    obj_blocking_obj_t objs[] = {{eltype, 0x7}};
    const obj_blocking_objs_t list{1, objs, 2, 3};
    CHILD_CHECK_EQ(obj_report_blocking_objs(&list, h), 0);
    // Divides the captured output, so the same report can be checked as absent before tracing is
    // switched on and present after.
    std::fprintf(stderr, "-- traced --\n");
    imsg_set_trace_subsys("vob/obj");
    imsg_set_trace_verbosity(1);
    CHILD_CHECK_EQ(obj_report_blocking_objs(&list, h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid mergetype value - 8."));
  EXPECT_THAT(event_log(), HasSubstr("-- already exists."));
  EXPECT_THAT(r.err, HasSubstr("Unknown mergetype - possibly set by newer client."));
  const std::string traced = r.err.substr(r.err.find("-- traced --"));
  const std::string silent = r.err.substr(0, r.err.find("-- traced --"));
  EXPECT_THAT(silent, ::testing::Not(HasSubstr("blocking objects")));
  EXPECT_THAT(traced, HasSubstr("1 blocking objects. 2 checkouts 3 locks."));
  EXPECT_THAT(traced, HasSubstr(": dbid:"));
  EXPECT_THAT(traced, HasSubstr("checked out locked denied by branch"));
}

// An object's 70 events go in batches of 32, 32, 6; a failure in the second batch closes the
// cursor and keeps all.
TEST_F(ObjWrites, EventsDeletedInBatches) {
  for (const bool fail : {false, true}) {
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t obj = seed(s, kAttrType, "busy");
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        for (int i = 0; i < 70; ++i) f.event(obj, 6);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Makes the 33rd call of procedure 78 fail. The first batch takes 32 deletions, so this is
      // the first one of the second batch.
      if (fail) s.db.inject_nth(78, 33, 4);  // the second batch's first deletion
      CHILD_CHECK_EQ(obj_delete_events(h, obj) == 0, !fail);
      // On success three fetches cover 32 + 32 + 6 events. On failure the second fetch has been
      // made and the third never is.
      CHILD_CHECK_EQ(s.calls(220), fail ? 2u : 3u);
      // All 70 remain after the failure, including the 32 already deleted in the first batch, so
      // the batches share one transaction that is undone as a whole.
      CHILD_CHECK_EQ(events_of(s, obj).size(), fail ? 70u : 0u);
      if (fail) CHILD_CHECK_EQ(s.calls(6), 1u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A rename up to its access check: the arguments, the replayed kind's level, the meta-type and
// its level.
TEST_F(ObjWrites, RenamesRefusedBeforeTheirAccessCheck) {
  enum Which { kNothing, kReplayLevel0, kFileElement, kActivityLevel0 };
  struct Case {
    Which which;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {kNothing, TBS_ST_EINVAL, nullptr},
      {kReplayLevel0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v3 rename\" not valid while VOB feature level is less than 1."},
      {kFileElement, TBS_ST_ERROR, nullptr},
      {kActivityLevel0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"rename type\" not valid while VOB feature level is less than 1."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.which));
    const auto r = with_vob([&](Servers &s) {
      // The file element gets level 8 so that its refusal can only come from the meta-type, not
      // from the level.
      level_vob(s, k.which == kFileElement ? 8 : 0);
      const db_dbid_t obj = seed(s, k.which == kFileElement ? 5 : 28, "old");
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      vob_oplog_ent_t entry{};
      // Used only by the replay case, where the entry stands in for the name and event record. The
      // level message then names "v3 rename" instead of "rename type".
      entry.op = 71;
      // A digest of the VOB taken before the call; an equal one afterwards shows that the refusal
      // changed nothing. The lambda drops the lock before the client call is made.
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      tbs_status_t st = 0;
      char out[256] = "";
      switch (k.which) {
        case kNothing: st = obj_set_name(h, 0, "new", 0, &ev, nullptr, 1, 0, 0, 0, nullptr); break;
        case kReplayLevel0:
          st = obj_set_name(h, 0, nullptr, 0, nullptr, &entry, 1, 0, 0, 0, nullptr);
          break;
        default: st = obj_set_name(h, obj, "new", 0, &ev, nullptr, 1, 0, 0, sizeof out, out);
      }
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(out[0], '\0');
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->digest(), before);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
    // This refusal is reported in the event log and not on the error output, which is why its
    // table row has no message.
    if (k.which == kFileElement) {
      EXPECT_THAT(event_log(), HasSubstr("not supported for object of type"));
    }
  }
}

// Deletion: the predefined flag (not for derived objects), a failed hyperlink read, the
// directory walk of an unnamed object, an unreadable broken hyperlink.
TEST_F(ObjWrites, DeletionsKeepPredefinedObjectsAndAbortOnFailures) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t predefined = seed(s, kAttrType, "fixed", 0x1);
    // Carries the same 0x1 flag as the object above, but its meta-type 9 is exempt and the
    // deletion goes through.
    const db_dbid_t derived = seed(s, 9, "", 0x1);
    const db_dbid_t plain = seed(s, kAttrType, "plain");
    const db_dbid_t kept = seed(s, kAttrType, "kept");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    const auto exists = [&](db_dbid_t d) {
      auto g = s.db.lock();
      return s.vob->find(d) != nullptr;
    };
    CHILD_CHECK_EQ(obj_delete(h, predefined, &ev), TBS_ST_ERROR);
    CHILD_CHECK(exists(predefined));
    CHILD_CHECK_EQ(obj_delete(h, derived, &ev), 0);
    CHILD_CHECK(!exists(derived));
    CHILD_CHECK_EQ(obj_delete(h, plain, &ev), 0);
    CHILD_CHECK(!exists(plain));
    // Fails the hyperlink read with error 4, so the deletion must abort and leave the object in
    // place. The steps below still use it.
    s.db.inject_nth(145, 1, 4);
    CHILD_CHECK(obj_delete(h, kept, &ev) != 0);
    CHILD_CHECK(exists(kept));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // No directory names the object: one page of parents.
    const size_t parents = s.calls(56);
    CHILD_CHECK_EQ(obj_uncat_from_all(h, kept, &ev), 0);
    // Compared with the count taken just before, so calls made by the earlier deletions do not
    // matter.
    CHILD_CHECK_EQ(s.calls(56), parents + 1);
    // A broken hyperlink whose information cannot be read.
    CHILD_CHECK(obj_cleanup_broken_ver_hlink(h, 4242, &ev, kept, "vob.oid", 0) != 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Cannot delete a predefined object."));
  EXPECT_THAT(r.err, HasSubstr("A problem occurred while deleting a hyperlink (vob_oid=vob.oid, "
                               "hlinkh=4242) on an object whose dbid is"));
}

class BrokenHlinks : public hlinktest::HlinkTest {};

// A version's hyperlink that could not be got: intact (a warning and the caller's status), or
// with an end outside every VOB handle (the cross-VOB refusal).
TEST_F(BrokenHlinks, IntactOrCrossVobHyperlinksAreNotDeleted) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t type = object(s.db, s.vob, 16, vobtest::oid(20), "Tested");
    (void)object(s.db, s.vob, 10, vobtest::oid(21), "", type);
    const tbs_dbid_t from = object(s.db, s.vob, 8, vobtest::oid(22));
    // Slots 11 and 12 get the two hyperlink text attribute types before the client registers.
    wk(s.db, s.vob, 11, object(s.db, s.vob, 15, vobtest::oid(23), "HlinkFromText"));
    wk(s.db, s.vob, 12, object(s.db, s.vob, 15, vobtest::oid(24), "HlinkToText"));
    hlinktest::Arrow a;
    a.type = type;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(21);
    a.from_vob = s.vob_oid;
    a.from_obj = vobtest::oid(22);
    arrow(s.db, s.vob, 7000, a, from);
    // Differs from the intact arrow only in its hyperlink VOB, an oid that no VOB set up here
    // carries. That alone turns the warning into the cross-VOB refusal.
    hlinktest::Arrow homeless = a;
    homeless.hlink_vob = vobtest::oid(999);
    arrow(s.db, s.vob, 7002, homeless, from);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    // The caller's status comes back unchanged with a warning. In the second call the same status
    // goes in but the general error comes out.
    CHILD_CHECK_EQ(obj_cleanup_broken_ver_hlink(h, 7000, &ev, from, "v.oid", TBS_ST_NOT_FOUND),
                   TBS_ST_NOT_FOUND);
    std::fprintf(stderr, "-- cross --\n");
    CHILD_CHECK_EQ(obj_cleanup_broken_ver_hlink(h, 7002, &ev, from, "v.oid", TBS_ST_NOT_FOUND),
                   TBS_ST_ERROR);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t cut = r.err.find("-- cross --");
  // Checked before cutting, because substr throws when started at npos. Each message must appear
  // on its own side of the marker.
  ASSERT_NE(cut, std::string::npos);
  EXPECT_THAT(r.err.substr(0, cut),
              HasSubstr("Warning: A problem occurred while deleting a hyperlink (vob_oid=v.oid, "
                        "hlinkh=7000)"));
  EXPECT_THAT(r.err.substr(cut), HasSubstr("Cannot delete a cross-VOB hyperlink (vob_oid=v.oid, "
                                           "hlinkh=7002)"));
}

}  // namespace obj_w_test
}  // namespace
