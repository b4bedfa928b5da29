// The session of a label type's redefinition over 8 candidate type trigger types (the
// candidate query, each candidate's info and name, the restriction filter, the variables),
// beside the database requests it sends recorded and sent again as bare clnt_calls on the same
// stand-in; and the session of a deliver of 100 activities beside formatting the activities'
// selector texts alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "db_replay.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/trigger/trig.h"
#include "vobdb_setup.h"

namespace {

constexpr int kCandidates = 8;
constexpr int kActivities = 100;
constexpr vob_op_t kDeliverStart = 89;

struct Seeded {
  tbs_dbid_t lbtype = 0, stream = 0;
  std::vector<tbs_dbid_t> activities;
  std::vector<vobh_t> handles;
  vob_event_info_t event{};
};

// Creates the trigger type object, then files its row under the id that create handed out. It
// takes no lock itself: seeded calls it while holding the database lock.
db_dbid_t trigger_type(qlbench::VobdbSetup &s, const std::string &name,
                       const vobdb::TypeRows::Trtype &row) {
  vobdb::Object o;
  o.mtype = 17;
  o.name = name;
  db_dbid_t id = 0;
  s.vob->create(o, &id, true);
  s.vob->types.trtypes[id] = row;
  return id;
}

// Seeds the database on the first call only, through the setup passed then. Later calls return the
// same ids and add nothing, so the benchmarks can run in any order or alone.
Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      p->lbtype = f.type(20, "L");
      vobdb::Object st;
      st.mtype = 39;
      st.name = "S";
      p->stream = f.object(st);
      for (int i = 0; i < kActivities; ++i) {
        vobdb::Object a;
        a.mtype = 28;
        char name[32];
        // The padded number makes all the names 12 characters long, activity_000 to activity_099.
        snprintf(name, sizeof name, "activity_%03d", i);
        a.name = name;
        p->activities.push_back(f.object(a));
        // One handle for each activity, all the same VOB, so that the two lists stay parallel.
        p->handles.push_back(s.vobh);
      }
      for (int i = 0; i < kCandidates; ++i) {
        vobdb::TypeRows::Trtype row;
        row.kind = 1;
        row.obj_kind = 1;
        // Operation n is bit n - 1, counted through 32-bit words: 35 gives bit 34, which is bit 2
        // of word 1, the value 4.
        row.opvec[1] = 1u << (35 - 1 - 32);
        row.actions = {{1, "\"/bin/true\""}};
        // Candidates 0, 2, 4 and 6 name the label type and the odd ones hold 0, so the restriction
        // filter meets both forms.
        row.restrictions = {{20, i % 2 == 0 ? p->lbtype : 0}};
        trigger_type(s, "modtype_" + std::to_string(i), row);
      }
      vobdb::TypeRows::Trtype deliver;
      deliver.kind = 1;
      deliver.obj_kind = 3;
      // Operation 89 is bit 88, hence bit 24 of word 2. A start operation outside 65 to 96 would
      // need another word and offset.
      deliver.opvec[2] = 1u << (kDeliverStart - 1 - 64);
      deliver.actions = {{1, "\"/bin/true\""}};
      trigger_type(s, "deliver", deliver);
    }
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &p->event) != 0) abort();
    // Points at a string literal despite the cast, so nothing may write to the comment or free it
    // through the event.
    p->event.comment = const_cast<char *>("bench");
    return p;
  }();
  return *d;
}

// One round for both the counted and the bare benchmark, so the recorded requests come from the
// very operation that is timed.
auto modtype(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    trig_session_t *session = nullptr;
    const tbs_status_t st = trig_modtype(s.vobh, d.lbtype, "", &d.event, &session);
    // Taken before trig_end_session, which gets the pointer's address. The session is ended in
    // failed rounds too.
    const bool ok = st == 0 && session != nullptr;
    (void)trig_end_session(&session);
    return ok;
  };
}

void BM_TrigModtype8Candidates(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_counted(state, s, modtype(s, seeded(s)));
}
BENCHMARK(BM_TrigModtype8Candidates);

void BM_BareCallsOfTrigModtype(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_bare(state, s, modtype(s, seeded(s)), true);
}
BENCHMARK(BM_BareCallsOfTrigModtype);

void BM_TrigSfmSetupDeliver100(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  trig_sfm_params_t p{};
  // Counts the entries of both arrays below. They belong to the seeded data, which is never freed,
  // so p only borrows them.
  p.dlvr_count = kActivities;
  p.dlvr_vobhs = d.handles.data();
  p.dlvr_acts = d.activities.data();
  for (auto _ : state) {
    trig_session_t *session = nullptr;
    const tbs_status_t st =
        trig_sfm_trig_setup(s.vobh, d.stream, kDeliverStart, 0, &p, "", &d.event, &session);
    if (st != 0 || session == nullptr) {
      state.SkipWithError("setup failed");
      break;
    }
    (void)trig_end_session(&session);
  }
}
BENCHMARK(BM_TrigSfmSetupDeliver100);

// The selector texts of the same activities joined by blanks, as the list variable holds them.
void BM_SelectorsOf100Activities(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  for (auto _ : state) {
    // Starts empty in every round, so the growth of the string is timed along with the formatting.
    std::string list;
    for (tbs_dbid_t a : d.activities) {
      char sel[1025];
      if (trig_sfm_objsel(s.vobh, sizeof sel, sel, a) != 0) {
        state.SkipWithError("selector failed");
        return;
      }
      // A blank goes only between entries: 99 of them for 100 activities, none at either end.
      if (!list.empty()) list += ' ';
      list += sel;
    }
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_SelectorsOf100Activities);

}  // namespace

BENCHMARK_MAIN();
