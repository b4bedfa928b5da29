// Cursors of the object and VOB modules, through the real client over RPC against hostA's
// database stand-in: the protocol, the early close, and the members' own rules.
#include "vob/object/ob_d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "vob/object/ob.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace ob_d_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// A meta-type no object of the fixture has.
constexpr vob_mtype_t kMtype = 30;

// Every test body runs inside the callback given to with_vob, and its outcome comes back as
// r.status with the printed text in r.err. That is why checks inside use CHILD_CHECK, while checks
// on messages wait until with_vob has returned.
class ObCursors : public vobtest::VobTest {
 protected:
  // hostA's VOB again, at `level`.
  static void at_level(Servers &s, vob_feature_level_t level) {
    auto g = s.db.lock();
    // Repoints s.vob, so tests call this before they seed lists, take dbids from s.vob or
    // register. A dbid taken earlier would belong to the VOB that s.vob pointed to before.
    s.vob = &s.db.model().add_vob(vobtest::kDbPath, level);
    s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
  }
  // `n` objects of kMtype; their dbids.
  static std::vector<db_dbid_t> seed(Servers &s, int n) {
    // The guard lasts until the function returns, so the whole set is created under one lock, and
    // it is released before the test makes its first client call.
    auto g = s.db.lock();
    std::vector<db_dbid_t> ids;
    for (int i = 0; i < n; ++i) {
      vobdb::Object o;
      o.mtype = kMtype;
      o.name = "o" + std::to_string(i);
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      // The dbids are kept in creation order. Tests index into this vector and expect a scan to
      // return the objects in the same order.
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(ObCursors, BatchesEndOnTheRightCall) {
  const auto r = with_vob([&](Servers &s) {
    const std::vector<db_dbid_t> ids = seed(s, 4);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Exactly the batch size: the handle stays set, the next call ends the scan without asking.
    ob_cursor_t *c = nullptr;
    // Holds exactly the four seeded objects, so the first call fills it completely and only a
    // further call can report the end.
    tbs_dbid_t out[4] = {};
    int32_t n = -1;
    CHILD_CHECK_EQ(ob_next_objs(h, kMtype, &c, 4, out, &n), 0);
    CHILD_CHECK(c != nullptr && n == 4 && out[0] == ids[0] && out[3] == ids[3]);
    CHILD_CHECK_EQ(h->open_cursors, 1);
    // Procedure 76 carries the object scan. Its count is saved here so that the ending call can be
    // shown to add no request.
    const size_t asked = s.calls(76);
    // A sentinel: the call that ends a scan clears the handle but leaves the count alone, so -1
    // must survive. Callers therefore have to test the handle before they use the count.
    n = -1;
    CHILD_CHECK_EQ(ob_next_objs(h, kMtype, &c, 4, out, &n), 0);
    CHILD_CHECK(c == nullptr && n == -1);
    CHILD_CHECK_EQ(s.calls(76), asked);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // An empty list: null at once, count 0.
    CHILD_CHECK_EQ(ob_next_objs(h, kMtype + 1, &c, 4, out, &n), 0);
    CHILD_CHECK(c == nullptr && n == 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // Short batches from the server are passed on as they come.
    {
      auto g = s.db.lock();
      // With four objects and a cap of 3, a caller asking for 4 gets 3, then 1, then a null
      // handle. A batch shorter than asked does not mean the end of the list.
      s.db.model().set_batch_cap(3);
    }
    std::vector<int32_t> counts;
    do {
      CHILD_CHECK_EQ(ob_next_objs(h, kMtype, &c, 4, out, &n), 0);
      // The count is recorded only while the handle is set, because the ending call does not write
      // it and n would still hold the previous batch's value.
      if (c != nullptr) counts.push_back(n);
    } while (c != nullptr);
    CHILD_CHECK(counts == std::vector<int32_t>({3, 1}));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ObCursors, AFailedBatchKeepsTheCursorUntilItIsClosed) {
  const auto r = with_vob([&](Servers &s) {
    seed(s, 4);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t out[2] = {};
    int32_t n = 0;
    CHILD_CHECK_EQ(ob_next_objs(h, kMtype, &c, 2, out, &n), 0);
    // Two of four objects have been read, so the non-zero position shows the server still holds
    // the scan. This is what makes the later close send a request.
    CHILD_CHECK(c != nullptr && c->position != 0);
    s.db.script_status(76, 3);
    // Preset to a value the call could not return for a batch of 2, so the zero below proves that
    // the failing call wrote the count itself.
    n = 7;
    CHILD_CHECK(ob_next_objs(h, kMtype, &c, 2, out, &n) != 0);
    CHILD_CHECK(c != nullptr && n == 0);
    // The failed call must not leave its transaction running, although the cursor itself stays
    // open.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // An open cursor blocks closing the database. After ob_cursor_close the same call succeeds, so
    // the order is cursor first, then database.
    CHILD_CHECK_EQ(map_db_close(h), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK(c == nullptr);
    // Closing a scan that the server still holds costs one request to procedure 6, which is how
    // the server learns that it may drop its side.
    CHILD_CHECK_EQ(s.calls(6), 1u);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(map_db_close(h), 0);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);  // a null handle
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("There are open cursors -- cannot close database"));
}

TEST_F(ObCursors, ABatchLargerThanAskedIsRefused) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The scripted reply points at the locals count, position and five, so they are declared in
    // the callback and outlive the call that reads them.
    db_next_objs_V3_back back{};
    std::vector<db_dbid_t> five = {1, 2, 3, 4, 5};
    int32_t count = 5, maximum = 5;
    db_rcursor_h_t position = 9;
    back.count = &count;
    back.cursor = &position;
    back.maximum = maximum;
    // Five objects answer a request for two. Had the client copied by the reply's length, it would
    // have written past the room the caller promised.
    back.objects.objects_len = 5;
    back.objects.objects_val = five.data();
    s.db.script_result<76>(back);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t out[3] = {0, 0, 0xabcd};  // room for 2, then a guard
    int32_t n = 0;
    CHILD_CHECK(ob_next_objs(h, kMtype, &c, 2, out, &n) != 0);
    CHILD_CHECK_EQ(n, 0);
    // The guard element sits just behind the two requested slots, so its unchanged value shows the
    // batch was refused before a third entry was copied.
    CHILD_CHECK_EQ(out[2], 0xabcdu);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The number of meta-types by feature level, and the object scans' limit.
TEST_F(ObCursors, MetaTypeLimitsFollowTheFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    int32_t count;
    tbs_status_t policy_scan;
  };
  // Type 43 is scanned at each level. With 35 or 43 meta-types it is refused, and with 45 it is
  // accepted, so level 7 tests the limit exactly where the count equals the type number.
  const Case cases[] = {{6, 35, TBS_ST_ERROR}, {7, 43, TBS_ST_ERROR}, {8, 45, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    const auto r = with_vob([&](Servers &s) {
      at_level(s, k.level);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      int32_t count = 0;
      CHILD_CHECK_EQ(ob_get_num_mtypes(h, &count), 0);
      CHILD_CHECK_EQ(count, k.count);
      ob_cursor_t *c = nullptr;
      tbs_dbid_t out[4];
      int32_t n = 0;
      CHILD_CHECK_EQ(ob_next_objs(h, 43, &c, 4, out, &n), k.policy_scan);
      // Zero in every case, for two reasons: below level 8 the scan is refused, and at level 8 it
      // succeeds but the fixture has no object of this type.
      CHILD_CHECK_EQ(n, 0);
      (void)ob_cursor_close(h, &c);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (k.level == 7) {
      EXPECT_THAT(r.err, HasSubstr("\"policy\" objects are not available at VOB feature level 7.\n"));
    } else if (k.level == 8) {
      EXPECT_THAT(r.err, Not(HasSubstr("not available")));
    }
  }
}

TEST_F(ObCursors, VisibleScansAskForTheVisibilityPermission) {
  const auto r = with_vob([&](Servers &s) {
    const std::vector<db_dbid_t> ids = seed(s, 2);
    {
      auto g = s.db.lock();
      s.vob->permissions[ids[0]][""] = 0;       // hidden from every user
      s.vob->permissions[ids[1]][""] = 0x2000;  // its name readable by every user
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t out[4];
    int32_t n = 0;
    CHILD_CHECK_EQ(ob_next_objs_visible(h, kMtype, &c, 4, out, &n), 0);
    // Both objects have the requested type, so only the permission set above can account for the
    // first one being left out.
    CHILD_CHECK(n == 1 && out[0] == ids[1]);
    CHILD_CHECK_EQ(s.calls(372), 1u);
    CHILD_CHECK_EQ(s.calls(76), 0u);
    // Looks at the request itself: the client must send 0x2000, the same bit that was granted to
    // the second object, for the server to filter on.
    s.db.each_request<372>([&](const auto &over) { CHILD_CHECK_EQ(over.permissions, 0x2000u); });
    (void)ob_cursor_close(h, &c);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The VOB's long events come from one of three procedures by feature level; below 7 they are
// converted from the legacy records.
TEST_F(ObCursors, LongEventsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    uint32_t proc;
  };
  // Each level is paired with the one procedure it must use, so a wrong boundary shows up as a
  // request counted under another number.
  const Case cases[] = {{6, 215}, {7, 466}, {8, 487}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    const auto r = with_vob([&](Servers &s) {
      at_level(s, k.level);
      {
        auto g = s.db.lock();
        vob_event_long_info_t e{};
        e.event_dbid = 77;
        e.kind = 3;
        e.time.tv_sec = 1000;
        // Non-zero on purpose, since only then can the result show whether the microseconds were
        // carried over or lost.
        e.time.tv_usec = 5;
        e.obj_dbid = s.vob->vob_object();
        s.db.reads().vob_events = {e};
        // From level 8 the server lists only the events of objects the caller may read.
        s.vob->permissions[e.obj_dbid][""] = ~0u;
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      ob_cursor_t *c = nullptr;
      vob_event_long_info_t out[4];
      int32_t n = 0;
      CHILD_CHECK_EQ(ob_next_long_events(h, &c, 4, out, &n), 0);
      CHILD_CHECK(n == 1 && out[0].event_dbid == 77 && out[0].time.tv_sec == 1000);
      // Legacy records carry whole seconds only, so at level 6 the 5 becomes 0, while levels 7 and
      // 8 return it unchanged.
      CHILD_CHECK_EQ(out[0].time.tv_usec, k.level < 7 ? 0 : 5);
      CHILD_CHECK_EQ(s.calls(k.proc), 1u);
      // Together with the check before it, a sum of 1 proves that neither of the other two
      // procedures was tried, not even as a fallback.
      CHILD_CHECK_EQ(s.calls(215) + s.calls(466) + s.calls(487), 1u);
      (void)ob_cursor_close(h, &c);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ObCursors, LegacyObjectEventsTakeTheLowWordOfTheirTime) {
  const auto r = with_vob([&](Servers &s) {
    at_level(s, 6);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    db_obj_next_long_events_legacy_V3_back back{};
    vob_event_legacy_long_info_t e{};
    // The fields get the different values 5, 6, 7 and 9, so a conversion that swapped two of them
    // would fail the checks below.
    e.event_dbid = 5;
    e.order_key = 6;
    e.time = time_t(7);
    e.op = 9;
    int32_t count = 1;
    // Position 0 tells the client that the server has nothing more, so the cursor is exhausted
    // after this one batch although its handle is still set.
    db_rcursor_h_t position = 0;
    back.count = &count;
    back.cursor = &position;
    back.maximum = 4;
    back.events.events_len = 1;
    back.events.events_val = &e;
    s.db.script_result<239>(back);
    ob_cursor_t *c = nullptr;
    vob_event_long_info_t out[4];
    // Fills the output with set bits, so the zero expected in tv_usec must have been written by
    // the conversion and cannot be left over from the buffer.
    memset(out, 0xff, sizeof out);
    int32_t n = 0;
    CHILD_CHECK_EQ(obj_next_long_events(h, 1, 0, &c, 0, 0, 4, 0, out, &n), 0);
    CHILD_CHECK(n == 1 && out[0].event_dbid == 5 && out[0].order_key == 6 && out[0].op == 9);
    CHILD_CHECK_EQ(out[0].time.tv_sec, 7);
    CHILD_CHECK_EQ(out[0].time.tv_usec, 0);
    CHILD_CHECK_EQ(s.calls(468), 0u);
    // The cursor was opened by obj_next_long_events but is finished here through
    // ob_next_long_events. For an exhausted cursor the call just clears the handle and succeeds.
    CHILD_CHECK_EQ(ob_next_long_events(h, &c, 4, out, &n), 0);  // the exhausted cursor ends
    CHILD_CHECK(c == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Procedure 488 withdrawn: the same arrows through 145, with the two level-4 traces.
TEST_F(ObCursors, BatchedArrowsFallBackToThePlainRequest) {
  for (bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t obj = s.vob->vob_object();
      {
        auto g = s.db.lock();
        // The last field is the direction: the call below asks for direction 1 and expects only
        // the entries marked true, 101 and 103.
        s.db.reads().arrows[obj] = {{101, 0, true}, {102, 0, false}, {103, 0, true}};
        if (withdrawn) s.db.reads().withdrawn.insert(488);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Both the level and the subsystem are set just before the call because the expected traces
      // are printed only at this verbosity.
      imsg_set_trace_verbosity(4);
      imsg_set_trace_subsys("vob/obj");
      ob_cursor_t *c = nullptr;
      tbs_dbid_t out[4];
      int32_t n = 0;
      // The 4 is the room in out, while the 5 is the record count that appears in the "start
      // trans" trace. The two are independent.
      CHILD_CHECK_EQ(obj_next_batch_hlinks(h, obj, 0, 1, &c, 4, 5, out, &n), 0);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK(n == 2 && out[0] == 101 && out[1] == 103);
      // One request to 488 is counted even when it is withdrawn: the client tries it first and
      // turns to 145 only after that attempt fails.
      CHILD_CHECK_EQ(s.calls(488), 1u);
      CHILD_CHECK_EQ(s.calls(145), withdrawn ? 1u : 0u);
      (void)ob_cursor_close(h, &c);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("obj_next_batch_hlinks: start trans for next 5 db records.\n"));
    if (withdrawn) {
      EXPECT_THAT(r.err, HasSubstr("server does not support new RPC, falling back"));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("falling back")));
    }
  }
}

TEST_F(ObCursors, ProcessVariablesOneACall) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t obj = s.vob->vob_object();
    {
      auto g = s.db.lock();
      s.db.reads().process_vars[obj] = {{"state", 1, 0, "open"}, {"label", 2, 20, "REL1"}};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The name and value strings are placed in this area, so it must outlive their use. The loop
    // copies them into std::string before the area is deleted.
    stg_area_t area = stg_create_area(256);
    ob_cursor_t *c = nullptr;
    std::vector<std::string> seen;
    int calls = 0;
    do {
      char *name = nullptr, *value = nullptr;
      CHILD_CHECK_EQ(obj_next_process_var(h, obj, &c, area, &name, &value), 0);
      ++calls;
      // The ending call returns no variable, so the pointers are read only while the handle is
      // set. They start as null on each pass.
      if (c != nullptr) seen.push_back(std::string(name) + "=" + value);
    } while (c != nullptr && calls < 5);
    // Two variables take three calls: one for each and one that ends the scan. The limit of 5 in
    // the loop only stops a scan that never ends.
    CHILD_CHECK_EQ(calls, 3);
    // The second value is stored as REL1 but comes back as lbtype:REL1, so the member adds a type
    // prefix to it, while the first value is returned as it is.
    CHILD_CHECK(seen == std::vector<std::string>({"state=open", "label=lbtype:REL1"}));
    CHILD_CHECK_EQ(h->open_cursors, 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Members that end or refuse by feature level, and a list the server may lack.
TEST_F(ObCursors, LevelsAndWithdrawnLists) {
  const auto r = with_vob([&](Servers &s) {
    at_level(s, 6);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = s.vob->vob_object();
    ob_cursor_t *c = nullptr;
    vob_task_info_t tasks[4];
    // Preset to 9 so that the zero count below must come from the call. At level 6 the member
    // reports an empty list as success, without sending a request.
    int32_t n = 9;
    CHILD_CHECK_EQ(obj_get_tasks(h, obj, &c, 4, tasks, &n), 0);
    CHILD_CHECK(c == nullptr && n == 0);
    CHILD_CHECK_EQ(s.calls(463), 0u);
    tbs_dbid_t count = 0, a = 0, b = 0, d = 0, e = 0;
    // Unlike the task list, this member treats a low level as an error, since an empty answer
    // would wrongly say that no twins exist.
    CHILD_CHECK_EQ(ob_find_evil_twins(h, obj, 5, &c, 1, &count, &a, &b, &d, &e), TBS_ST_ERROR);
    CHILD_CHECK_EQ(s.calls(473), 0u);
    (void)ob_cursor_close(h, &c);
    {
      auto g = s.db.lock();
      // One view is listed although the procedure is then withdrawn, so the empty result below
      // comes from the withdrawal and not from an empty list.
      s.db.reads().do_views = {vobtest::uuid(3)};
      s.db.reads().withdrawn.insert(457);
    }
    tbs_uuid_t views[4];
    n = 9;
    CHILD_CHECK_EQ(ob_next_do_views(h, &c, 4, views, &n), 0);
    CHILD_CHECK(c == nullptr && n == 0);
    // The client cannot know of the withdrawal beforehand: it asks once and turns that refusal
    // into an empty list with status 0.
    CHILD_CHECK_EQ(s.calls(457), 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Searching for evil twins not supported at feature level 6 "
                               "(requires feature level 7).\n"));
}

TEST_F(ObCursors, TasksFromLevelSeven) {
  const auto r = with_vob([&](Servers &s) {
    at_level(s, 7);
    const db_dbid_t obj = s.vob->vob_object();
    {
      auto g = s.db.lock();
      s.db.reads().tasks[obj] = {{51, "fix"}, {52, "ship"}};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    vob_task_info_t tasks[4];
    int32_t n = 0;
    CHILD_CHECK_EQ(obj_get_tasks(h, obj, &c, 4, tasks, &n), 0);
    CHILD_CHECK(c != nullptr && n == 2 && tasks[1].dbid == 52 && strcmp(tasks[1].name, "ship") == 0);
    // The names in a returned batch have to be released through this call, with the batch's own
    // count, before the array is reused for the next batch.
    CHILD_CHECK_EQ(obj_free_tasks(h, n, tasks), 0);
    CHILD_CHECK_EQ(obj_get_tasks(h, obj, &c, 4, tasks, &n), 0);
    CHILD_CHECK(c == nullptr);
    s.db.each_request<463>([&](const auto &over) { CHILD_CHECK_EQ(over.task_type, 1); });
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every plain member reads its own list to the end in batches of 2.
TEST_F(ObCursors, PlainMembersReadTheirLists) {
  const auto r = with_vob([&](Servers &s) {
    const std::vector<db_dbid_t> objs = seed(s, 4);
    const db_dbid_t obj = objs[0];
    db_dbid_t first_event = 0, second_event = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      f.parent_dir(obj, objs[3]);
      first_event = f.event(obj, 1);
      second_event = f.event(obj, 2);
      vobdb::ReadLists &l = s.db.reads();
      l.triggers[obj] = {61, 62, 63};
      l.parent_dir_vers[obj] = {72, 73};
      l.arrows[obj] = {{91, 5, true}, {92, 6, true}, {93, 5, false}};
      l.views = {objs[1], objs[2]};
      f.lock(objs[2], {});
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    using Next = std::function<tbs_status_t(ob_cursor_t **, tbs_dbid_t *, int32_t *)>;
    // Runs one member to its end and collects the dbids. A failed call yields the single value
    // 0xdead, which matches no expected list, so the comparison reports it.
    auto scan = [&](const Next &next) {
      std::vector<tbs_dbid_t> all;
      ob_cursor_t *c = nullptr;
      tbs_dbid_t buf[2];
      int32_t n = 0;
      do {
        if (next(&c, buf, &n) != 0) return std::vector<tbs_dbid_t>{0xdead};
        // Appends only n entries of a live batch. On the ending call buf still holds the previous
        // batch, which would otherwise be added twice.
        if (c != nullptr) all.insert(all.end(), buf, buf + n);
      } while (c != nullptr);
      return all;
    };
    struct Case {
      const char *name;
      Next next;
      std::vector<tbs_dbid_t> want;
    };
    const Case cases[] = {
        {"triggers",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           // Three triggers in batches of 2 need a full batch, a short one and an ending call, so
           // this case also covers continuing from a stored position.
           return obj_next_triggers(h, obj, 1, c, 2, b, n);
         },
         {61, 62, 63}},
        {"parent dirs",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           return obj_next_parent_nsdirs(h, obj, 0, c, 2, b, n);
         },
         {objs[3]}},
        {"parent dir versions",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           return obj_next_parent_nsdir_vers_byelem(h, obj, 0, c, 2, b, n);
         },
         {72, 73}},
        {"event handles",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           return obj_next_evenths(h, obj, 0, c, 2, b, n);
         },
         {first_event, second_event}},
        {"arrows of a type leaving",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           // Type 5 and direction 1 together keep only 91: 92 has type 6, and 93 has type 5 but
           // arrives.
           return obj_next_hlinks(h, obj, 5, 1, c, 2, b, n);
         },
         {91}},
        {"arrows arriving",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           // A type of 0 sets no type filter, so direction alone decides and the one arriving
           // arrow, 93, is left.
           return obj_next_hlinks(h, obj, 0, 0, c, 2, b, n);
         },
         {93}},
        {"arrows of any type",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           // Takes no object and no direction, yet 93 is not expected: the list holds leaving
           // arrows only, whatever their type.
           return ob_next_hlinks_of_any_hltype(h, c, 2, b, n);
         },
         {91, 92}},
        {"views",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) { return ob_next_views(h, c, 2, b, n); },
         {objs[1], objs[2]}},
        {"locked objects",
         [&](ob_cursor_t **c, tbs_dbid_t *b, int32_t *n) {
           return ob_next_locked_objs(h, c, 2, b, n);
         },
         {objs[2]}},
    };
    for (const Case &k : cases) {
      const std::vector<tbs_dbid_t> got = scan(k.next);
      // All cases share one check, so the name is printed first to show which list went wrong.
      if (got != k.want) fprintf(stderr, "list %s differs\n", k.name);
      CHILD_CHECK(got == k.want);
    }
    // Each scan ran until its handle became null, and that alone must release the cursor; no case
    // calls ob_cursor_close.
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // Missing arguments are refused before anything is asked.
    ob_cursor_t *c = nullptr;
    int32_t n = 0;
    tbs_dbid_t b[2];
    // Object 0 here and a batch size of 0 on the next call are both rejected as invalid arguments,
    // and the handle stays null, so there is nothing to close.
    CHILD_CHECK_EQ(obj_next_triggers(h, 0, 0, &c, 2, b, &n), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(ob_next_views(h, &c, 0, b, &n), TBS_ST_EINVAL);
    CHILD_CHECK(c == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// While "vob/obj" traces at level 1, the parent-directory lists take elements and symbolic
// links only.
TEST_F(ObCursors, KindChecksWhileTracing) {
  const auto r = with_vob([&](Servers &s) {
    // A seeded object has kMtype, which is neither an element nor a symbolic link, so the kind
    // check must reject it.
    const db_dbid_t obj = seed(s, 1)[0];
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    imsg_set_trace_verbosity(1);
    imsg_set_trace_subsys("vob/obj");
    ob_cursor_t *c = nullptr;
    tbs_dbid_t b[2];
    int32_t n = 0;
    CHILD_CHECK_EQ(obj_next_parent_nsdirs(h, obj, 0, &c, 2, b, &n), TBS_ST_ERROR);
    // The refusal comes after the cursor was created, so the caller holds a handle despite the
    // error and still has to close it.
    CHILD_CHECK(c != nullptr && n == 0);
    CHILD_CHECK_EQ(s.calls(56), 0u);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK_EQ(s.calls(6), 0u);  // the server never held it
    imsg_set_trace_verbosity(0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The refusal is looked for in the event log, not in r.err as in the other tests.
  EXPECT_THAT(event_log(),
              HasSubstr("Operation \"obj_next_parent_nsdirs\" not supported for object of type"));
}

}  // namespace ob_d_test
}  // namespace
