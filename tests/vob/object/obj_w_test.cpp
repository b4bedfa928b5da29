// Writes of object records and their events through the real client against hostA's database
// stand-in: events by feature level, operation kind and comment merge; well-known slots with
// their predefined flag, cache and entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace obj_w_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kAttrType = 15;
constexpr uint32_t kReplicated = 0x40;
constexpr vob_wkobj_t kSlot = 40;

class ObjWrites : public objtest::ObjTest {
 protected:
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static uint32_t flags_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->flags;
  }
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
  const Case cases[] = {{6, 3, 66, 212}, {7, 3, 66, 470}, {7, 95, 95, 470}, {8, 0, 66, 470}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " op " << k.in_record);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      const db_dbid_t obj = seed(s, kAttrType, "size");
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t info{};
      CHILD_CHECK_EQ(event_info_get_curr(nullptr, STG_AREA_HEAP, &info), 0);
      info.time = {123456, 789};
      info.op = k.in_record;
      info.comment = const_cast<char *>("by hand");
      tbs_dbid_t ev = 0;
      CHILD_CHECK_EQ(obj_add_event_com(h, obj, 6, 66, 0, &info, "Generated.", 2, &ev), 0);
      CHILD_CHECK(ev != 0);
      CHILD_CHECK_EQ(s.calls(k.proc), 1u);
      const auto got = events_of(s, obj);
      CHILD_CHECK_EQ(got.size(), 1u);
      CHILD_CHECK_EQ(got[0].op, k.stored);
      CHILD_CHECK_EQ(got[0].kind, 6);
      CHILD_CHECK_EQ(got[0].time.tv_sec, 123456);
      CHILD_CHECK_EQ(got[0].time.tv_usec, k.level >= 7 ? 789 : 0);
      CHILD_CHECK(got[0].comment.rfind("Generated.", 0) == 0);
      CHILD_CHECK(got[0].comment.find("by hand") != std::string::npos);
      info.comment = nullptr;
      (void)event_info_free(nullptr, &info);
      // A record without an area, or none at all.
      vob_event_info_t bare{};
      CHILD_CHECK_EQ(obj_add_event_com(h, obj, 6, 66, 0, &bare, "x", 2, &ev), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(obj_add_event_elem(h, obj, 0, 6, 66, 0, nullptr, &ev), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(events_of(s, obj).size(), 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A slot moved from A to B, then emptied: flags, the clearing write, the cache, the entries.
TEST_F(ObjWrites, WellKnownSlotsMoveTheFlagAndEmptyTheCache) {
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
      CHILD_CHECK_EQ(map_get_wk_obj(h, kSlot, &got), 0);
      CHILD_CHECK_EQ(got, a);
      CHILD_CHECK_EQ(ob_set_wk_obj(h, kSlot, b, 1, nullptr), 0);
      CHILD_CHECK_EQ(s.calls(7), 3u);  // cleared, then set
      CHILD_CHECK_EQ(flags_of(s, a) & 0x1u, 0u);
      CHILD_CHECK_EQ(flags_of(s, b) & 0x1u, 0x1u);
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
      CHILD_CHECK_EQ(s.calls(230), replicated ? 3u : 0u);
      if (replicated) {
        auto g = s.db.lock();
        std::vector<tbs_oid_t> oids;
        for (const auto &[order, e] : s.vob->oplog) {
          vob_oplog_data_t d{};
          vob_oplog_data_t *decoded = nullptr;
          CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &decoded), 0);
          CHILD_CHECK_EQ(d.op, 133);
          oids.push_back(d.u.set_wk_obj.obj_oid);
          (void)oplog_decode_free(&decoded);
        }
        CHILD_CHECK_EQ(oids.size(), 3u);
        CHILD_CHECK(std::memcmp(&oids[2], &TBS_OID_NULL, sizeof oids[2]) == 0);
        CHILD_CHECK(std::memcmp(&oids[1], &s.vob->find(b)->oid, sizeof oids[1]) == 0);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace obj_w_test
}  // namespace
