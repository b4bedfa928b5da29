// Updates after single changes: ws_update_obj of one changed file loaded at \v\a.c (its load
// session, the object's loaded pathnames, the pathname check, the load and attribute update,
// the unvisited pass and the ends) beside the bare calls it makes on the same connection; and
// the automatic view's merge of 1,000 requested and 1,000 recorded scopes, all up to date,
// beside the bare call it comes down to (reading the recorded scopes).  The counter "rpcs" is the requests the server received per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "view/clnt/view_bld.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_frz.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws.h"
#include "view/ws/ws_auto.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_update.h"
#include "view_standin.h"
#include "ws_bench_vob.h"
#include "ws_lookup_priv.h"

namespace {

using qlbench::kBenchView;

constexpr tbs_uuid_t kFamily = {0x61, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1}};
constexpr tbs_uuid_t kReplica = {0x62, 1, 1, 1, 1, {1, 1, 1, 1, 1, 2}};
constexpr tbs_uuid_t kFile = {0x63, 1, 1, 1, 1, {1, 1, 1, 1, 1, 3}};
constexpr int kScopes = 1000;

view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.oid = kBenchView;
  f.words[0] = n;
  return f;
}

view_frz_load_scope_info_t scope_at(int i, bool automatic) {
  view_frz_load_scope_info_t r{};
  std::snprintf(r.pathname, sizeof r.pathname, "\\v\\s%04d", i);
  if (automatic) {
    r.scope_oid = LOAD_SCOPE_AUTOMATIC_OID;
    std::snprintf(r.pathname, sizeof r.pathname, "\\~auto");
  }
  r.generation = 7;  // the operation's generation is 5: up to date
  return r;
}

// VOB v's root 1 holding the file a.c (2), loaded at "v\a.c"; its load answers that only the
// modification time is to be set.  The view records 1,000 scopes and the automatic one.
qlbench::ViewStandIn &stand_in() {
  static qlbench::ViewStandIn &s = []() -> qlbench::ViewStandIn & {
    qlbench::ViewStandIn &p = qlbench::view_stand_in([](testbed::ViewFixture &f) {
      view_vstat_t dir{}, file{};
      dir.mtype = 3;
      dir.fstat.type = 2;
      file.mtype = 8;
      file.fstat.type = 1;
      f.prop(VIEW_PROP_AUTOMATIC, 0);
      f.dir(fh(1), {});
      f.file(fh(1), "a.c", fh(2), file);
      testbed::View &v = f.current();
      v.objects.front().vstat = dir;
      v.replica_roots = {{kReplica, fh(1)}};
      v.snap.load_rules = {"\\v"};
      testbed::ViewLoaded l;
      l.dir_pathname = "v";
      l.name = "a.c";
      l.id1 = kFile;
      l.answer.fstat.type = 1;
      l.answer.action = VIEW_WS_WSO_UPD_ACTION_NONE;
      l.answer.name_state = VIEW_WS_NAME_STATE_SAME_VERSION;
      l.answer.flags = VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD;
      v.snap.loaded.push_back(l);
      for (int i = 0; i < kScopes; ++i) v.snap.load_scopes.push_back(scope_at(i, false));
      v.snap.load_scopes.push_back(scope_at(0, true));
    });
    ws::set_lookup_vob_prefix(qlbench::one_vob<kFamily, kReplica>);
    view_clnt_cache_all_action(VIEW_CLNT_CACHE_ON);
    const std::string c = qlbench::host_root() + "/drive_c/ws/v";
    std::filesystem::create_directories(c);
    std::ofstream(c + "/a.c") << "abc";
    return p;
  }();
  return s;
}

// An observer with no slots: the updates report nothing.
ws_load_observer_t g_silent{};

ws_handle_t &handle() {
  static ws_handle_t w = [] {
    ws_handle_t h{};
    h.observer = &g_silent;
    std::strcpy(h.root_pname, "C:\\ws");
    h.view = stand_in().handle;
    h.view_uuid = kBenchView;
    h.web_view_known = 1;
    h.uses_slinks_known = 1;
    h.text_mode_known = 1;
    h.hijacked_mode_known = 1;
    return h;
  }();
  return w;
}

void rpcs(benchmark::State &state, size_t before) {
  state.counters["rpcs"] = benchmark::Counter(
      double(stand_in().view.server().request_count() - before) / double(state.iterations()));
}

void BM_UpdateObj(benchmark::State &state) {
  ws_handle_t &w = handle();
  tbs_oid_t oid{};
  tbs_uuid_to_oid(&kFile, &oid);
  stand_in().view.server().clear_requests();
  for (auto _ : state) {
    if (ws_update_obj(&w, &kReplica, &oid, 1) != 0) {
      state.SkipWithError("update failed");
      return;
    }
  }
  rpcs(state, 0);
}
BENCHMARK(BM_UpdateObj);

// The calls ws_update_obj makes, each once, on the same connection.
void BM_BareUpdateObjCalls(benchmark::State &state) {
  view_clnt_handle_t *h = handle().view;
  stand_in().view.server().clear_requests();
  for (auto _ : state) {
    char **scopes = nullptr;
    int count = 0;
    if (view_ws_get_obj_scopes(h, &kReplica, &kFile, 0, &scopes, &count) != 0) abort();
    view_ws_free_scopes(h, scopes, count);
    char **rules = nullptr;
    int n_rules = 0;
    if (view_frz_get_scopes(h, &rules, &n_rules) != 0) abort();
    view_frz_free_scopes(h, rules, n_rules);
    uint32_t session = 0;
    if (view_bld_session_flags(h, nullptr, 6, &session) != 0) abort();
    const view_bhandle_t bh{session, 0};
    view_set_bhandle(h, &bh);
    int wrong = 0;
    uint32_t gen = 0;
    if (view_ws_begin_load_session(h, 0, "u@h", "1", 0, &wrong, &gen) != 0) abort();
    view_fhandle_t root{};
    view_vstat_t st{};
    view_name_state_t flags = 0, rstate = 0;
    struct timeval when {};
    if (view_replica_root_ext(h, &kFamily, &kReplica, "", "", "", "\\v", 0, &root, &st, &flags,
                              &rstate, &when) != 0)
      abort();
    view_fhandle_t obj{};
    if (view_clnt_cache_name_lookup(h, &root, "a.c", 0, nullptr, &obj, &st, nullptr, nullptr,
                                    &flags, nullptr) != 0)
      abort();
    view_ws_wso_upd_info_t info{};
    view_fhandle_t got{};
    if (view_ws_load_one_object_ext(h, nullptr, &root, "v", "a.c", 2, 100, nullptr, nullptr, 0,
                                    &info, &got) != 0)
      abort();
    if (view_ws_upd_wso_attrs(h, "v", "a.c", VIEW_WS_WSO_ATTR_MTIME, 0, 100) != 0) abort();
    uint32_t position = 0;
    view_ws_unvisited_wso_t **objects = nullptr;
    int n_objects = 0;
    char scope[] = "\\v\\a.c";
    char *pnames[] = {scope};
    if (view_ws_get_unvisited_wsos(h, &position, pnames, 1, 100, &objects, &n_objects) != 0)
      abort();
    view_ws_free_unvisited_wsos(h, objects, n_objects);
    if (view_ws_end_load_session(h, 1) != 0) abort();
    if (view_bld_session_free(h, session) != 0) abort();
    const view_bhandle_t none{};
    view_set_bhandle(h, &none);
  }
  rpcs(state, 0);
}
BENCHMARK(BM_BareUpdateObjCalls);

std::vector<view_frz_load_scope_info_t> requested() {
  std::vector<view_frz_load_scope_info_t> out;
  for (int i = kScopes - 1; i >= 0; --i) out.push_back(scope_at(i, false));
  out.push_back(scope_at(0, true));
  return out;
}

void BM_AutoMerge(benchmark::State &state) {
  ws_handle_t w = handle();
  w.session_generation = 5;
  w.automatic_known = 1;
  w.automatic = 1;
  const std::vector<view_frz_load_scope_info_t> asked = requested();
  stand_in().view.server().clear_requests();
  for (auto _ : state) {
    std::vector<view_frz_load_scope_info_t> scopes = asked;
    int failures = 0;
    if (ws_load_scopes_auto_int(&w, scopes.data(), int(scopes.size()), &failures) != 0 ||
        failures != 0) {
      state.SkipWithError("merge failed");
      return;
    }
  }
  rpcs(state, 0);
}
BENCHMARK(BM_AutoMerge)->Unit(benchmark::kMillisecond);

// Reading the recorded scopes (the automatic scope is up to date too, so nothing else is
// called), with the copy of the requested list the loop makes.
void BM_BareAutoMergeCalls(benchmark::State &state) {
  view_clnt_handle_t *h = handle().view;
  const std::vector<view_frz_load_scope_info_t> asked = requested();
  stand_in().view.server().clear_requests();
  for (auto _ : state) {
    std::vector<view_frz_load_scope_info_t> scopes = asked;
    benchmark::DoNotOptimize(scopes.data());
    view_frz_load_scope_info_t *recorded = nullptr;
    int count = 0;
    if (view_frz_get_load_scopes(h, &recorded, &count) != 0) abort();
    view_frz_free_load_scopes(h, recorded, count);
  }
  rpcs(state, 0);
}
BENCHMARK(BM_BareAutoMergeCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
