// Branch types through the real client against hostA's database stand-in: the branch cursor
// and the existence test, the guard of a type, creation in each form with its replay,
// redefinition, deletion with and without its branches, and "main".  Checks that depend on
// tracing run with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlink_fixture.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/brtype.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace brtype_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Entry;
using objtest::entry_of;
using vobtest::Servers;

constexpr vob_mtype_t kBrtype = 14, kLbtype = 20, kBranch = 11, kStream = 39;
constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kGuarded = 0x2000;
constexpr uint32_t kProcessVob = 0x20000, kLightweight = 0x100000;
constexpr uint32_t kRecorded = 5;

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/brtype" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

// The replicas of a family: L (local) and B; L's row holds kRecorded for B.
struct Family {
  db_dbid_t L = 0, B = 0;
  tbs_oid_t oid_b{};
};

// A decoded oplog entry.
struct Logged {
  vob_oplog_data_t data{};
  vob_oplog_data_t *decoded = nullptr;
  db_dbid_t replica = 0;
  std::vector<db_dbid_t> events;
  Logged() = default;
  Logged(const Logged &) = delete;
  Logged &operator=(const Logged &) = delete;
  ~Logged() { (void)oplog_decode_free(&decoded); }
};

class BranchTypes : public hlinktest::HlinkTest {
 protected:
  // A VOB of `level` (replicated unless told) with L and B and the local replica set.
  static Family family(Servers &s, vob_feature_level_t level, bool replicated = true,
                       uint32_t vob_flags = 0) {
    level_vob(s, level, (replicated ? kReplicated : 0) | vob_flags);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      fx.epoch(f.L, f.B, kRecorded);
      f.oid_b = s.vob->find(f.B)->oid;
    }
    set_wk(s, 21, f.L);
    return f;
  }
  static vobdb::Object get(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(id);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static bool exists(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    return s.vob->find(id) != nullptr;
  }
  static size_t entries(Servers &s) {
    auto g = s.db.lock();
    return s.vob->oplog.size();
  }
  // The last entry of the log, decoded; false when there is none.
  static bool last_entry(Servers &s, Logged &out) {
    auto g = s.db.lock();
    if (s.vob->oplog.empty()) return false;
    const vobdb::OplogEntry &e = s.vob->oplog.rbegin()->second;
    out.replica = e.replica;
    out.events = e.events;
    return oplog_decode_data(e.payload.data(), e.payload.size(), &out.data, &out.decoded) == 0;
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static db_dbid_t named(Servers &s, vob_mtype_t m, const std::string &name) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find_name(m, name);
    return o != nullptr ? o->dbid : 0;
  }
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
};

// The branches of a type in batches, of all elements or one; the existence test; a cursor
// closes on its own at the end; a wrong element kind is refused only while tracing.
TEST_F(BranchTypes, BranchesOfATypeByElementAndExistence) {
  for (const bool traced : {true, false}) {
    const auto r = with_vob([&](Servers &s) {
      (void)family(s, 8, false);
      db_dbid_t dev = 0, idle = 0, e1 = 0, lb = 0;
      std::vector<db_dbid_t> all, of_e1;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        auto a = fx.element("a.c", 2);
        auto b = fx.element("b.c", 1);
        e1 = a.element;
        of_e1 = {fx.branch(a.versions[0], "dev"), fx.branch(a.versions[1], "dev")};
        all = of_e1;
        all.push_back(fx.branch(b.versions[0], "dev"));
        dev = fx.type(kBrtype, "dev");
        idle = fx.type(kBrtype, "idle");
        lb = fx.type(kLbtype, "REL");
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      auto walk = [&](tbs_dbid_t element, std::vector<db_dbid_t> *got) -> tbs_status_t {
        ob_cursor_t *cursor = nullptr;
        tbs_status_t st = 0;
        do {
          tbs_dbid_t batch[2] = {};
          int32_t n = -1;
          st = brtype_next_objs(h, dev, element, &cursor, 2, batch, &n);
          if (st != 0 || cursor == nullptr) break;
          got->insert(got->end(), batch, batch + n);
        } while (true);
        if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
        return st;
      };
      std::vector<db_dbid_t> got;
      CHILD_CHECK_EQ(walk(0, &got), 0);
      CHILD_CHECK(got == all);
      got.clear();
      CHILD_CHECK_EQ(walk(e1, &got), 0);
      CHILD_CHECK(got == of_e1);
      int exist = -1;
      CHILD_CHECK_EQ(brtype_branches_exist(h, dev, &exist), 0);
      CHILD_CHECK_EQ(exist, 1);
      CHILD_CHECK_EQ(brtype_branches_exist(h, idle, &exist), 0);
      CHILD_CHECK_EQ(exist, 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      // A label type given as the element: refused here while tracing, else the database's
      // answer; a label type as the type likewise.
      got.clear();
      const tbs_status_t wrong = walk(lb, &got);
      CHILD_CHECK(wrong != 0);
      if (traced) CHILD_CHECK_EQ(wrong, TBS_ST_ERROR);
      const tbs_status_t as_type = brtype_branches_exist(h, lb, &exist);
      if (traced) CHILD_CHECK_EQ(as_type, TBS_ST_ERROR);
      if (!traced) CHILD_CHECK_EQ(as_type, 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("not supported for object of type \"label type\""));
    }
  }
}

}  // namespace brtype_test
}  // namespace
