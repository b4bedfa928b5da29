// Driverless workspace lookups: ws_lookup_pn of a ten-component pathname through the stand-in
// view server's name cache (cache on, every component a hit) beside the bare calls it makes,
// one replica-root call and one name-cache lookup per component; ws_expand_scopes of 1,000
// pathnames over 1,000 loaded scopes beside the loop of fileutl_pname_equal_or_parent it
// comes down to; and 100 ws_xfer_recvfile of one scope's cache from a VOB of hostA through
// the file copy stand-in beside the 100 bare vob_xfer_recvfile_unshared calls on one
// connection, with the requests the server received per 100 files.  The view and the file
// copy server share hostA's one broker.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ks/fileutl_name.h"
#include "qlfs/qlfs.h"
#include "qlfs_main.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/vobdb.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/ws/ws.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_scope.h"
#include "view/ws/ws_xfer.h"
#include "view_standin.h"
#include "vob_prefix.h"
#include "vob/session/map.h"
#include "vob/session/vob_xfer.h"
#include "vobdb_setup.h"
#include "ws_lookup_priv.h"

namespace {

using qlbench::kBenchView;

constexpr int kDirs = 8;  // "v", eight directories and the file: ten components
constexpr tbs_uuid_t kFamily = {0x51, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1}};
constexpr tbs_uuid_t kReplica = {0x52, 1, 1, 1, 1, {1, 1, 1, 1, 1, 2}};

view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.oid = kBenchView;
  f.words[0] = n;
  return f;
}

std::string pathname() {
  std::string p = "v";
  for (int i = 1; i <= kDirs; ++i) p += "\\d" + std::to_string(i);
  return p + "\\f";
}

// The VOB "v" as the registry gives it: its tag, ids and the rest of the pathname.
tbs_status_t one_vob(const char *pname, size_t tag_size, char *tag, tbs_uuid_t *family,
                     tbs_uuid_t *replica, size_t, char *host, size_t, char *path, size_t,
                     char *local, size_t rest_size, char *rest) {
  return qlbench::vob_v_prefix(pname, tag_size, tag, family, replica, host, path, local,
                               rest_size, rest, kFamily, kReplica);
}

// The VOB root 1 with the directories 2 to 9 inside each other and the file 10 in the last.
qlbench::ViewStandIn &stand_in() {
  static qlbench::ViewStandIn &s = [] () -> qlbench::ViewStandIn & {
    qlbench::ViewStandIn &p = qlbench::view_stand_in([](testbed::ViewFixture &f) {
      view_vstat_t dir{}, file{};
      dir.mtype = 3;
      dir.fstat.type = 2;
      file.mtype = 8;
      file.fstat.type = 1;
      f.dir(fh(1), {});
      for (int i = 1; i <= kDirs; ++i) f.file(fh(uint32_t(i)), "d" + std::to_string(i), fh(uint32_t(i + 1)), dir);
      f.file(fh(kDirs + 1), "f", fh(kDirs + 2), file);
      f.current().objects.front().vstat = dir;
      f.current().replica_roots = {{kReplica, fh(1)}};
    });
    ws::set_lookup_vob_prefix(one_vob);
    view_clnt_cache_all_action(VIEW_CLNT_CACHE_ON);
    return p;
  }();
  return s;
}

ws_handle_t &handle() {
  static ws_handle_t w = [] {
    ws_handle_t h{};
    std::strcpy(h.root_pname, "C:\\ws");
    h.view = stand_in().handle;
    h.view_uuid = kBenchView;
    h.web_view_known = 1;
    h.uses_slinks_known = 1;
    return h;
  }();
  return w;
}

void BM_LookupPn(benchmark::State &state) {
  ws_handle_t &w = handle();
  const std::string rel = pathname();
  int64_t n = 0;
  for (auto _ : state) {
    view_fhandle_t obj{};
    view_vstat_t st{};
    char leaf[64];
    if (ws_lookup_pn(&w, rel.c_str(), 0, 1, &obj, &st, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, sizeof leaf, leaf) != 0 ||
        st.mtype != 8) {
      state.SkipWithError("lookup failed");
      break;
    }
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_LookupPn);

// The calls the lookup makes: the replica root, then each component from the cache.
void BM_BareRootAndNameCache(benchmark::State &state) {
  view_clnt_handle_t *h = handle().view;
  std::vector<std::string> names;
  for (int i = 1; i <= kDirs; ++i) names.push_back("d" + std::to_string(i));
  names.push_back("f");
  int64_t n = 0;
  for (auto _ : state) {
    view_fhandle_t cur{};
    view_vstat_t st{};
    view_name_state_t flags = 0, state2 = 0;
    struct timeval when {};
    if (view_replica_root_ext(h, &kFamily, &kReplica, "", "", "", "\\v", 0, &cur, &st, &flags,
                              &state2, &when) != 0) {
      state.SkipWithError("replica root failed");
      break;
    }
    for (const std::string &name : names) {
      view_fhandle_t next{};
      if (view_clnt_cache_name_lookup(h, &cur, name.c_str(), 0, nullptr, &next, &st, nullptr,
                                      nullptr, &flags, nullptr) != 0) {
        state.SkipWithError("lookup failed");
        return;
      }
      cur = next;
    }
    benchmark::DoNotOptimize(st);
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_BareRootAndNameCache);

struct Scopes {
  std::vector<std::string> existing, pnames;
  std::vector<char *> e, p;
  Scopes() {
    for (int i = 0; i < 1000; ++i) existing.push_back("\\v\\d" + std::to_string(i) + "\\x");
    for (int i = 0; i < 1000; ++i) pnames.push_back("\\v\\p" + std::to_string(i));
    pnames[500] = "\\v\\d7";  // one pathname above a loaded scope
    for (auto &s : existing) e.push_back(s.data());
    for (auto &s : pnames) p.push_back(s.data());
  }
};

void BM_ExpandScopes(benchmark::State &state) {
  Scopes s;
  for (auto _ : state) {
    char **list = nullptr;
    int count = 0, expanded = 0;
    if (ws_expand_scopes(s.e.data(), int(s.e.size()), s.p.data(), int(s.p.size()), &list,
                         &count, &expanded) != 0 ||
        count != 1000 || !expanded) {
      state.SkipWithError("expand failed");
      break;
    }
    ws_free_expand_scopes(list, count);
  }
}
BENCHMARK(BM_ExpandScopes)->Unit(benchmark::kMillisecond);

void BM_BareEqualOrParentLoop(benchmark::State &state) {
  Scopes s;
  for (auto _ : state) {
    int hits = 0;
    for (char *p : s.p)
      for (char *e : s.e) hits += fileutl_pname_equal_or_parent(p, e);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BareEqualOrParentLoop)->Unit(benchmark::kMillisecond);

// --- Transfers ---

constexpr int kFiles = 100;
constexpr tbs_uuid_t kXferReplica = {0x53, 1, 1, 1, 1, {1, 1, 1, 1, 1, 3}};

// The file copy server, forked by main before any thread of this process exists.
testbed::QlfsServer *g_qlfs = nullptr;

std::string calls_file() { return qlbench::host_root() + "/qlfs_calls"; }

size_t requests() {
  std::ifstream in(calls_file());
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A VOB of hostA whose storage the file copy server holds (a 4 KiB container), registered
// with the session; the destinations in C:\xfer.
struct Xfer {
  testbed::Credmap mapper;  // hostA's, which knows the caller
  testbed::Vobdb db;        // hostA's, holding the VOB
  vobh_t vob = nullptr;
  std::vector<std::string> locals;
};

Xfer &xfer() {
  static Xfer *x = [] {
    qlbench::ViewStandIn &view = stand_in();  // hostA's broker
    g_qlfs->register_with(view.broker);
    auto *p = new Xfer;
    credutl_sid_credentials_t remote{};
    qlbench::know_caller(p->mapper, &remote);
    if (!p->mapper.start("127.0.1.1")) abort();
    p->mapper.register_with(view.broker);
    if (!p->db.start("127.0.1.1")) abort();
    p->db.register_with(view.broker);
    tbs_oid_t oid{};
    {
      auto g = p->db.lock();
      vobdb::Vob &vob = p->db.model().add_vob("/vobs/x.vbs\\db");
      oid = vob.find(vob.vob_object())->oid;
    }
    if (map_long_register_replica(&kXferReplica, &oid, nullptr, "\\\\hostA\\vobs\\x.vbs",
                                  "hostA", "/vobs/x.vbs", 1, 1, &p->vob) != 0)
      abort();
    std::filesystem::create_directories(qlbench::host_root() + "/drive_c/xfer");
    for (int i = 0; i < kFiles; ++i) p->locals.push_back("C:\\xfer\\f" + std::to_string(i));
    return p;
  }();
  return *x;
}

void per_files(benchmark::State &state, size_t before) {
  state.counters["requests/100"] =
      benchmark::Counter(double(requests() - before) / double(state.iterations()));
}

void BM_WsXferRecvfile100(benchmark::State &state) {
  Xfer &x = xfer();
  const size_t before = requests();
  for (auto _ : state) {
    ws_xfer_cache_t *cache = nullptr;
    for (const std::string &local : x.locals)
      if (ws_xfer_recvfile(1, &kXferReplica, "\\s\\sdft\\c1", local.c_str(), &cache) != 0) {
        state.SkipWithError("transfer failed");
        ws_xfer_free_cache(cache);
        return;
      }
    ws_xfer_free_cache(cache);
  }
  per_files(state, before);
}
BENCHMARK(BM_WsXferRecvfile100)->Unit(benchmark::kMillisecond);

// The bare transfers: one unshared connection kept across the 100 files.
void BM_BareRecvfileUnshared100(benchmark::State &state) {
  Xfer &x = xfer();
  const size_t before = requests();
  for (auto _ : state) {
    qlfs_handle_t *holder = nullptr;
    for (const std::string &local : x.locals) {
      char buf[1024];
      std::snprintf(buf, sizeof buf, "%s", local.c_str());
      if (vob_xfer_recvfile_unshared(x.vob, "\\s\\sdft\\c1", sizeof buf, buf, &holder) != 0) {
        state.SkipWithError("transfer failed");
        qlfs_free_handle(holder);
        return;
      }
    }
    qlfs_free_handle(holder);
  }
  per_files(state, before);
}
BENCHMARK(BM_BareRecvfileUnshared100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  testbed::QlfsServer::Script script;
  script.root = qlbench::host_root() + "/qlfsroot";
  script.calls_file = calls_file();
  std::filesystem::create_directories(script.root + "/s/sdft");
  std::ofstream(script.root + "/s/sdft/c1") << std::string(4096, 'x');
  return qlbench::qlfs_main(argc, argv, script, &g_qlfs);
}
