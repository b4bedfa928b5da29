// The work entries and project-model associations of views beside the bare database calls they
// make, on the same stand-in and the session's own database client: work_set_user of one user
// on ten activities in a view (validation, the view record, the duplicate scans, ten entries
// with their events and has-work flags) beside every request it sends sent bare; and a scan of
// 1,000 view-to-activity associations in batches of 8 (sfm_view_get_all_activity_assocs until
// its cursor comes back null) beside the bare 451 calls of the database client.  Each round of the
// set first puts the work entries, events and flags back as they were, so that every round does the
// same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "db_replay.h"
#include "db_server/db_procs.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "vob/activity/sfm_view.h"
#include "vob/activity/work.h"
#include "vob/object/event.h"
#include "vobdb_setup.h"

namespace {

constexpr int kActivities = 10, kAssocs = 1000, kBatch = 8;
constexpr vob_mtype_t kMtypeActivity = 28, kMtypeState = 30, kMtypeUser = 32,
                      kMtypeSfmActivity = 38;
constexpr uint32_t kProcessVob = 0x20000;

struct World {
  qlbench::VobdbSetup *s = nullptr;
  tbs_dbid_t user = 0;
  std::vector<tbs_dbid_t> activities;
  tbs_uuid_t view{};
  vobdb::VobQueries queries;
  vobdb::ActivityRows records;
  size_t events = 0;
  vob_event_info_t event{};
};

std::string numbered(const char *stem, int i) {
  char text[64] = "";
  std::snprintf(text, sizeof text, "%s%d", stem, i);
  return text;
}

World &world() {
  static World w = [] {
    World out;
    out.s = &qlbench::vobdb_setup();
    qlbench::VobdbSetup &s = *out.s;
    auto g = s.db.lock();
    s.vob->modify(
        s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= kProcessVob; }, true);
    vobdb::Fixture fixture(*s.vob);
    std::map<uint32_t, db_dbid_t> types = vobdb::seed_state_types(*s.vob);
    const db_dbid_t active = vobdb::seed_state(*s.vob, "Active", types[38]);
    const db_dbid_t nobody = fixture.object(kMtypeUser);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(48, active);
    s.vob->set_wk(42, nobody);
    s.vob->end_trans();
    out.user = tbs_dbid_t(fixture.object(kMtypeUser));
    for (int i = 0; i < kActivities; ++i) {
      const db_dbid_t a = fixture.object(kMtypeActivity);
      vobdb::ActivityRows::Record r;
      r.title = numbered("a", i);
      r.users = {db_dbid_t(out.user)};
      r.state = active;
      s.vob->activities.records[a] = r;
      out.activities.push_back(tbs_dbid_t(a));
    }
    out.view = tbs_uuid_t{0x5151, 1, 1, 1, 1, {1, 2, 3, 4, 5, 6}};
    // The associations the scan walks: 1,000 views, each the view of an activity.
    for (int i = 0; i < kAssocs; ++i) {
      const db_dbid_t a = fixture.object(kMtypeSfmActivity);
      const db_dbid_t v = 900000 + db_dbid_t(i);
      tbs_uuid_t u{uint32_t(0x7000 + i), 2, 2, 2, 2, {6, 5, 4, 3, 2, 1}};
      s.vob->queries.views[v] = {u, "hostA", numbered("/views/v", i)};
      s.vob->sfm.activities[a].view = v;
    }
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &out.event) != 0) abort();
    out.queries = s.vob->queries;
    out.records = s.vob->activities;
    out.events = s.vob->events.size();
    return out;
  }();
  return w;
}

// The work entries, view records, events and activity flags as the world made them.
void reset(World &w) {
  auto g = w.s->db.lock();
  w.s->vob->queries = w.queries;
  w.s->vob->activities = w.records;
  while (w.s->vob->events.size() > w.events)
    w.s->vob->events.erase(std::prev(w.s->vob->events.end()));
}

bool set_user(World &w) {
  reset(w);
  return work_set_user(w.s->vobh, w.user, "hostA", "/views/b.vws", &w.view, kActivities,
                       w.activities.data(), &w.event, nullptr) == 0;
}

void BM_WorkSetUserTenActivities(benchmark::State &state) {
  World &w = world();
  qlbench::run_counted(state, *w.s, [&] { return set_user(w); });
}
BENCHMARK(BM_WorkSetUserTenActivities);

void BM_BareCallsOfWorkSetUser(benchmark::State &state) {
  World &w = world();
  std::vector<qlbench::Call> calls = qlbench::record(*w.s, [&] { return set_user(w); });
  if (calls.empty() || qlbench::raw_calls(calls) > 0) {
    state.SkipWithError("nothing recorded, or a call that does not decode to its own bytes");
    return;
  }
  CLIENT *client = w.s->vobh->dbh->server->client;
  reset(w);
  if (!qlbench::replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    reset(w);
    if (!qlbench::replay(client, calls)) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 256 == 0) w.s->db.server().clear_requests();
  }
  state.counters["calls"] = double(calls.size());
}
BENCHMARK(BM_BareCallsOfWorkSetUser);

// The whole scan, batch by batch.
bool scan(World &w) {
  ob_cursor_t *cursor = nullptr;
  vob_sfm_view_assoc_t got[kBatch];
  int64_t seen = 0;
  do {
    int32_t count = 0;
    if (sfm_view_get_all_activity_assocs(w.s->vobh, &cursor, kBatch, got, &count) != 0)
      return false;
    if (cursor != nullptr) seen += count;
  } while (cursor != nullptr);
  return seen == kAssocs;
}

void BM_SfmViewActivityAssocScan(benchmark::State &state) {
  World &w = world();
  qlbench::run_counted(state, *w.s, [&] { return scan(w); });
}
BENCHMARK(BM_SfmViewActivityAssocScan);

// The same batches asked of the database client directly, outside the read frame.
void BM_BareCallsOf451(benchmark::State &state) {
  World &w = world();
  vob_sfm_view_assoc_t got[kBatch];
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int64_t seen = 0;
    do {
      int32_t count = 0;
      if (db_sfm_view_get_all_activity_assocs(w.s->vobh->dbh, &cursor, kBatch, got, &count) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      seen += count;
    } while (cursor != 0);
    if (seen != kAssocs) {
      state.SkipWithError("wrong number of associations");
      return;
    }
    if (++n % 64 == 0) w.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallsOf451);

}  // namespace

BENCHMARK_MAIN();
