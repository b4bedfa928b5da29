// Activity reads beside the bare database calls they make, on the same stand-in and the
// session's own database client: the info record with every field (area 1) beside one bare 318, and
// the roles inherited over ten ancestors beside the bare 268 and 318 of each activity.
#include <benchmark/benchmark.h>

#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/stg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/act.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_act_fetch_t kEveryField = 0xFFFFFFFFu;
constexpr int kAncestors = 10;

// A chain of activities, the leaf first, each with a record and one role of its own mapped.
struct Chain {
  std::vector<tbs_dbid_t> activities;
};

const Chain &chain(qlbench::VobdbSetup &s) {
  static const Chain c = [&s] {
    Chain out;
    auto g = s.db.lock();
    vobdb::Fixture fixture(*s.vob);
    auto make = [&](vob_mtype_t mtype) { return tbs_dbid_t(fixture.object(mtype)); };
    const tbs_dbid_t user = make(32);
    for (int i = 0; i <= kAncestors; ++i) out.activities.push_back(make(28));
    for (size_t i = 0; i < out.activities.size(); ++i) {
      vobdb::ActivityRows::Record r;
      r.title = "an activity's title";
      r.config_spec = "element * CHECKEDOUT\nelement * /main/LATEST\n";
      r.view = "%USER%_view";
      r.users = {user};
      r.parent = i + 1 < out.activities.size() ? out.activities[i + 1] : 0;
      const tbs_dbid_t role = make(31);
      r.role = role;
      s.vob->activities.records[out.activities[i]] = r;
      s.vob->activities.role_maps[out.activities[i]][role] = {{user}, {user}};
    }
    return out;
  }();
  return c;
}

// One database call through the session's client, outside the read frame.
bool bare_318(qlbench::VobdbSetup &s, tbs_dbid_t activity, vob_act_fetch_t mask) {
  vob_activity_info_t info{};
  time_t dtsm = 0;
  uint32_t count = 0;
  if (db_activity_get_info(s.vobh->dbh, activity, mask, &info, &dtsm, &count) != 0) return false;
  return db_activity_free_info(s.vobh->dbh, &info) == 0;
}

bool bare_268(qlbench::VobdbSetup &s, tbs_dbid_t activity) {
  db_rcursor_h_t cursor = 0;
  db_dbid_t ids[16], roles[16];
  int32_t count = 0;
  return db_role_next_map_entries(s.vobh->dbh, activity, &cursor, 16, ids, roles, &count) == 0 &&
         cursor == 0 && count == 1;
}

void BM_ActGetInfoEveryField(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t a = chain(s).activities.front();
  int64_t n = 0;
  for (auto _ : state) {
    vob_activity_info_t info{};
    time_t dtsm = 0;
    uint32_t modcnt = 0;
    if (act_get_info(s.vobh, a, kEveryField, STG_AREA_HEAP, &info, &dtsm, &modcnt) != 0 ||
        act_free_info(s.vobh, &info) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ActGetInfoEveryField);

void BM_BareCallOf318(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t a = chain(s).activities.front();
  int64_t n = 0;
  for (auto _ : state) {
    if (!bare_318(s, a, kEveryField)) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallOf318);

void BM_ActGetInhMappedRolesTenAncestors(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t a = chain(s).activities.front();
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t *acts = nullptr, *roles = nullptr;
    int32_t count = 0;
    if (act_get_inh_mapped_roles(s.vobh, a, STG_AREA_HEAP, &acts, &roles, &count) != 0 ||
        count != kAncestors + 1) {
      state.SkipWithError("read failed");
      break;
    }
    (void)act_free_inh_mapped_roles(s.vobh, acts, roles, count);
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ActGetInhMappedRolesTenAncestors);

// The calls the walk makes: per activity one batch of its mapped roles and its parent.
void BM_BareCallsOfTheRoleWalk(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Chain &c = chain(s);
  int64_t n = 0;
  for (auto _ : state) {
    for (tbs_dbid_t a : c.activities) {
      if (!bare_268(s, a) || !bare_318(s, a, ACT_FETCH_PARENT)) {
        state.SkipWithError("call failed");
        return;
      }
    }
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallsOfTheRoleWalk);

}  // namespace

BENCHMARK_MAIN();
