// A name template "%n.%Nd.%u" of an activity expanded by strfmt_gsprintf with the object
// layer's callback beside the natural baseline: the same three parts read the same way (the
// cached name, the numeric date of the host clock, the login name) and joined by snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "ks/date.h"
#include "ks/strfmt.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl_v.h"
#include "vobdb_setup.h"

namespace {

struct Activity {
  vobh_t vobh = nullptr;
  tbs_dbid_t dbid = 0;
};

// An activity "a1" in the stand-in's VOB, its name cached.
const Activity &activity() {
  static const Activity a = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    Activity made;
    made.vobh = s.vobh;
    {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 28;
      o.name = "a1";
      db_dbid_t id = 0;
      if (s.vob->create(o, &id, true) != 0) abort();
      made.dbid = id;
    }
    char name[256];
    if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0 ||
        map_obj_get_name(s.vobh, made.dbid, sizeof name, name) != 0)
      abort();
    return made;
  }();
  return a;
}

void BM_name_template(benchmark::State &state) {
  const Activity &a = activity();
  utl_obj_name_ctx_t ctx{a.vobh, a.dbid};
  char out[1024];
  for (auto _ : state) {
    const int st =
        strfmt_gsprintf(out, sizeof out, "dinru", "%n.%Nd.%u", &ctx, utl_get_obj_name_callback);
    if (st != 0) state.SkipWithError("template failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_name_template);

// Each directive alone, to show where a template's time goes.
void BM_one_directive(benchmark::State &state) {
  static const char *const kTemplates[] = {"%n", "%Nd", "%u"};
  const Activity &a = activity();
  utl_obj_name_ctx_t ctx{a.vobh, a.dbid};
  const char *text = kTemplates[state.range(0)];
  state.SetLabel(text);
  char out[1024];
  for (auto _ : state) {
    if (strfmt_gsprintf(out, sizeof out, "dinru", text, &ctx, utl_get_obj_name_callback) != 0)
      state.SkipWithError("template failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_one_directive)->DenseRange(0, 2);

void BM_snprintf_parts(benchmark::State &state) {
  const Activity &a = activity();
  char out[1024];
  for (auto _ : state) {
    char name[256];
    if (map_obj_get_name(a.vobh, a.dbid, sizeof name, name) != 0)
      state.SkipWithError("name failed");
    const char *date = date_fmt_token_numeric(DATE_NUMERIC_YYMMDD_HHMMSS, unix_nt_time(nullptr));
    (void)snprintf(out, sizeof out, "%s.%s.%s", name, date, sysutl_myloginname());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_snprintf_parts);

}  // namespace

BENCHMARK_MAIN();
