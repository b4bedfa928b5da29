// The road of a read request, end to end: a tool finds hostA's VOB by its tag through the
// registry, the database server through hostA's broker, opens the session with the open check,
// and reads an object's facts; the per-VOB caches and the session's freshness and idle rules
// decide which procedures travel on each step.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ks/rt.h"
#include "obj_fixture.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"

namespace {
namespace obj_road_test {

using objtest::Servers;

// A read that rides the road: the procedures its first call sends (each `first` times), how
// often each travels again on a repeated call with the caches on (`again`), those every call
// sends with the caches off (the name read asks for the meta-type itself), and the objects it
// reads (`objects` of the meta-type, the first one given to the read).
struct RoadRead {
  const char *name;
  std::vector<uint32_t> procs;
  long first;
  long again;
  std::vector<uint32_t> uncached;
  vob_mtype_t mtype;
  const char *object_name;
  int objects;
  std::function<tbs_status_t(vobh_t, tbs_dbid_t)> read;
};

const RoadRead kReads[] = {
    {"obj_get_mtypes of an element", {328}, 1, 0, {328}, 5, "", 1,
     [](vobh_t h, tbs_dbid_t obj) {
       vob_mtype_t m = 0;
       const tbs_status_t st = obj_get_mtypes(h, &obj, 1, &m);
       return st == 0 && m != 5 ? TBS_ST_ERROR : st;
     }},
    {"obj_get_name_sil of a label type", {43, 16}, 1, 0, {43, 328, 16}, 20, "REL1", 1,
     [](vobh_t h, tbs_dbid_t obj) {
       char name[64] = "x";
       const tbs_status_t st = obj_get_name_sil(h, obj, sizeof name, name);
       return st == 0 && std::string(name) != "REL1" ? TBS_ST_ERROR : st;
     }},
    // Three elements in batches of two: a full batch that keeps the cursor, then the last.
    {"ob_next_objs over two batches", {76}, 2, 2, {76, 76}, 5, "", 3,
     [](vobh_t h, tbs_dbid_t first) -> tbs_status_t {
       // The scan ends with the call that leaves the cursor NULL (the last batch gave the end).
       ob_cursor_t *cursor = nullptr;
       std::vector<tbs_dbid_t> seen;
       do {
         tbs_dbid_t dbids[2] = {};
         int32_t count = 0;
         const tbs_status_t st = ob_next_objs(h, 5, &cursor, 2, dbids, &count);
         if (st != 0 || seen.size() > 3) return TBS_ST_ERROR;
         seen.insert(seen.end(), dbids, dbids + count);
       } while (cursor != nullptr);
       return seen == std::vector<tbs_dbid_t>{first, first + 1, first + 2} ? 0 : TBS_ST_ERROR;
     }},
};

// Columns: finds of 390515 at hostA, contacts (1), 337, 322, 84, the read's procedures, 80, 4.
constexpr size_t kColumns = 8;
using Row = std::array<long, kColumns>;
constexpr long kAny = -1;  // as the connection cache decides

class ObjRoad : public objtest::ObjTest {
 protected:
  Row counts(Servers &s, const RoadRead &read) {
    Row r{long(finds_of(390515)), long(s.calls(1)), long(s.calls(337)), long(s.calls(322)),
          long(s.calls(84)),     0,                 long(s.calls(80)),  long(s.calls(4))};
    // Each of the read's procedures must have travelled as often as the first.
    r[5] = long(s.calls(read.procs[0]));
    for (uint32_t p : read.procs)
      if (long(s.calls(p)) != r[5]) r[5] = -100;
    return r;
  }
  // The step's counts since `before` against `want`: 0 when they match; else a child check
  // fails naming the step and the column.
  static int check_row(const char *step, const Row &before, const Row &after, const Row &want) {
    static const char *const kNames[kColumns] = {"find 390515", "contact", "337", "322",
                                                 "84",          "read",    "80",  "4"};
    for (size_t i = 0; i < kColumns; ++i) {
      if (want[i] == kAny) continue;
      const long got = after[i] - before[i];
      if (after[i] < 0 || got != want[i]) {
        fprintf(stderr, "step \"%s\", column %s: %ld sent, %ld expected\n", step, kNames[i],
                got, want[i]);
        return 1;
      }
    }
    return 0;
  }
};

TEST_F(ObjRoad, ARepeatedReadTravelsOnlyWhereTheCachesAndTheSessionSendIt) {
  for (const RoadRead &read : kReads) {
    SCOPED_TRACE(read.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 7);
      const tbs_dbid_t obj = seed(s, read.mtype, read.object_name);
      for (int i = 1; i < read.objects; ++i) seed(s, read.mtype);
      put_in_registry(s, vobtest::uuid(1));
      // As a tool's main does.
      CHILD_CHECK_EQ(map_all_cache_action(nullptr, VOB_CACHE_PUSH_ENABLE, 1), 0);
      struct Step {
        const char *name;
        int clock;  // seconds the clock stands ahead
        bool poll;
        bool read;
        Row want;
      };
      const Step steps[] = {
          {"map_vob_tag_to_vobh", 0, false, false, {1, 1, 1, 1, 1, 0, 1, 0}},
          {"first read", 0, false, true, {0, 0, 0, 0, 0, read.first, 0, 0}},
          {"again within 300 s", 0, false, true, {0, 0, 0, 0, 0, read.again, 0, 0}},
          {"at +301 s", 301, false, true, {0, 0, 0, 1, 0, read.again, 1, 0}},
          {"rt_poll 61 s later", 362, true, false, {0, 0, 0, 0, 0, 0, 0, 1}},
          {"the same read", 362, false, true, {kAny, kAny, 1, 1, 1, read.again, 1, 0}},
      };
      vobh_t h = nullptr;
      for (const Step &step : steps) {
        clock_offset(step.clock);
        const Row before = counts(s, read);
        if (h == nullptr) {
          CHILD_CHECK_EQ(map_vob_tag_to_vobh(vobtest::kMount, 0, &h), 0);
          CHILD_CHECK(h != nullptr);
        }
        if (step.poll)
          for (int i = 0; i < 8; ++i) rt_poll();
        if (step.read) CHILD_CHECK_EQ(read.read(h, obj), 0);
        CHILD_CHECK_EQ(check_row(step.name, before, counts(s, read), step.want), 0);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ObjRoad, WithTheCachesOffEachRepeatedReadSendsOnlyItsOwnProcedures) {
  for (const RoadRead &read : kReads) {
    SCOPED_TRACE(read.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 7);
      const tbs_dbid_t obj = seed(s, read.mtype, read.object_name);
      for (int i = 1; i < read.objects; ++i) seed(s, read.mtype);
      put_in_registry(s, vobtest::uuid(1));
      vobh_t h = nullptr;
      CHILD_CHECK_EQ(map_vob_tag_to_vobh(vobtest::kMount, 0, &h), 0);
      CHILD_CHECK_EQ(read.read(h, obj), 0);
      for (int i = 0; i < 3; ++i) {
        const size_t all = all_requests(s);
        std::map<uint32_t, size_t> calls;
        std::map<uint32_t, size_t> sent;
        for (uint32_t p : read.uncached) {
          calls[p] = s.calls(p);
          ++sent[p];
        }
        const Row before = counts(s, read);
        CHILD_CHECK_EQ(read.read(h, obj), 0);
        CHILD_CHECK_EQ(check_row("repeated read", before, counts(s, read),
                                 {0, 0, 0, 0, 0, read.first, 0, 0}),
                       0);
        CHILD_CHECK_EQ(all_requests(s) - all, read.uncached.size());
        for (const auto &[p, n] : sent) CHILD_CHECK_EQ(s.calls(p) - calls[p], n);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace obj_road_test
}  // namespace
