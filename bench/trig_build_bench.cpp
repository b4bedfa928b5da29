// The build of a checkout's trigger session over 8 candidate trigger types (the candidate
// query, each candidate's info and name, the filters, every variable), caches on as a tool has
// them, beside the database requests it sends recorded and sent again as bare clnt_calls on the
// same stand-in; and trig_set_ev of every event variable beside the same putenv calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "db_replay.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "ks/stg.h"
#include "vob/trigger/trig.h"
#include "vobdb_setup.h"

namespace {

constexpr int kCandidates = 8;
constexpr int kVariables = 67;

struct Seeded {
  tbs_dbid_t element = 0, main = 0;
  vob_event_info_t event{};
};

Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("foo.c", 3);
      p->element = e.element;
      p->main = e.main;
      for (int i = 0; i < kCandidates; ++i) {
        vobdb::Object o;
        o.mtype = 17;
        char name[16];
        snprintf(name, sizeof name, "t%d", i);
        o.name = name;
        db_dbid_t id = 0;
        s.vob->create(o, &id, true);
        vobdb::TypeRows::Trtype row;
        row.kind = 1;
        row.obj_kind = 2;
        row.opvec[0] = 1u << (10 - 1);
        row.actions = {{1, "\"/bin/true\""}};
        s.vob->types.trtypes[id] = row;
        s.db.reads().triggers[e.element].push_back(id);
      }
    }
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &p->event) != 0) abort();
    p->event.comment = const_cast<char *>("bench");
    return p;
  }();
  return *d;
}

auto build(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    trig_session_t *session = nullptr;
    const tbs_status_t st = trig_checkout(s.vobh, "\\a\\foo.c", nullptr, 1, d.element, d.main, 0,
                                          nullptr, 0, "", &d.event, 0, &session);
    const bool ok = st == 0 && session != nullptr;
    (void)trig_end_session(&session);
    return ok;
  };
}

void BM_TrigCheckout8Candidates(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_counted(state, s, build(s, seeded(s)));
}
BENCHMARK(BM_TrigCheckout8Candidates);

void BM_BareCallsOfTrigCheckout(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_bare(state, s, build(s, seeded(s)), true);
}
BENCHMARK(BM_BareCallsOfTrigCheckout);

// Every variable with a value of 40 characters.  After the first pass each buffer is still the
// environment's string in its slot, so the table writes the texts in place and puts nothing:
// beside BM_PutenvAll this shows what the puts it leaves out cost.
void BM_TrigSetEvAll(benchmark::State &state) {
  const std::string value(40, 'v');
  for (auto _ : state) {
    for (int id = 1; id <= kVariables; ++id)
      if (trig_set_ev(id, value.c_str()) != 0) {
        state.SkipWithError("set failed");
        return;
      }
  }
}
BENCHMARK(BM_TrigSetEvAll);

// The same strings, under the same names, formatted into kept buffers and put with putenv: the
// environment holds the same variables on both sides, so each put searches as long.
void BM_PutenvAll(benchmark::State &state) {
  const std::string value(40, 'v');
  std::vector<std::string> texts;
  for (int id = 1; id <= kVariables; ++id) {
    char *text = trig_set_dynamic_ev(id, value.c_str(), STG_AREA_HEAP);
    if (text == nullptr) {
      state.SkipWithError("no variable text");
      return;
    }
    texts.emplace_back(text);
    stg_free(text);
  }
  std::vector<std::vector<char>> buffers(kVariables);
  for (int i = 0; i < kVariables; ++i) buffers[size_t(i)].resize(texts[size_t(i)].size() + 1);
  for (auto _ : state) {
    for (int i = 0; i < kVariables; ++i) {
      std::vector<char> &b = buffers[size_t(i)];
      snprintf(b.data(), b.size(), "%s", texts[size_t(i)].c_str());
      if (putenv(b.data()) != 0) {
        state.SkipWithError("putenv failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_PutenvAll);

}  // namespace

BENCHMARK_MAIN();
