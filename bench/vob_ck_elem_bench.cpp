// The element checker beside its baselines: the check of an element with 500 versions in 50
// containers beside the bare requests it makes (its database requests recorded and sent again
// as bare clnt_calls, and the vob server's feature check and one protection check per
// container through the client stubs); and the fix of an element whose one lost container
// makes the rebuild search its directory of the pool, a tree of 10,000 files, for alternates
// (none of them related: their names carry a manager that is not installed), beside the same
// session's bare requests and a bare walk of the tree (opendir, readdir and lstat).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db_replay.h"
#include "muted.h"
#include "ks/credutl.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/check/ck_psop.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl_mgr.h"
#include "vob/session/vobsvr.h"
#include "vob_clock.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kVersions = 500;
constexpr int kContainers = 50;
constexpr int kTreeDirs = 100;
constexpr int kTreeFiles = 100;  // per directory

struct Seeded {
  qlbench::VobsvrSetup servers;
  db_dbid_t pool = 0;
  db_dbid_t checked = 0;   // 500 versions in 50 containers, all present
  db_dbid_t lost = 0;      // 2 versions in 2 containers, the second gone
  std::string pool_rel, pool_host;
  std::vector<std::string> names;  // the checked element's containers
  std::vector<std::string> lost_names;  // the lost element's containers
  std::string tree;  // the lost element's directory of the pool (Linux)
  std::string tree_global;  // the same by the VOB's global pathname
};

void put(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    qlbench::start_vobsvr(s, &p->servers);
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    s.vobh->owner_sids = own;
    // The rebuild walks the pool by its global pathname: the storage is reached by a share.
    const std::string stg = qlbench::share_storage(s);
    // The rebuild checks the source and cleartext pool roots.
    std::filesystem::create_directories(qlbench::host_root() + "/vobsvr_a/c");
    // The installed managers, which the search reads: the element's own.
    std::filesystem::create_directories(qlbench::host_root() + "/drive_c/orvex/lib/mgrs/whole_copy");
    vobdb::Fixture::Element a, lost;
    {
      auto g = s.db.lock();
      vobdb::Object pool;
      pool.mtype = 12;
      pool.name = "sdft";
      pool.pool_kind = 1;
      s.vob->create(pool, &p->pool, true);
      vobdb::Object type;
      type.mtype = vobdb::kMtypeElementType;
      type.name = "file";
      type.manager = "whole_copy";
      db_dbid_t type_id = 0;
      s.vob->create(type, &type_id, true);
      vobdb::Fixture f(*s.vob);
      a = f.element_in_pool("a.c", kVersions, "file", p->pool);
      // The owner as the database holds it: in the VOB host's form.
      s.vob->modify(a.element, [&](vobdb::Object &o) {
        o.fstat.usid = p->servers.remote.usid;
        o.fstat.gsid = p->servers.remote.gsid;
      }, true);
      p->checked = a.element;
      lost = f.element_in_pool("b.c", 2, "file", p->pool);
      s.vob->modify(lost.element, [&](vobdb::Object &o) {
        o.fstat.usid = p->servers.remote.usid;
        o.fstat.gsid = p->servers.remote.gsid;
      }, true);
      p->lost = lost.element;
    }
    char rel[1024] = "", dir_a[1024] = "", dir_b[1024] = "";
    tbs_oid_t oid_a{}, oid_b{};
    {
      auto g = s.db.lock();
      oid_a = s.vob->find(a.element)->oid;
      oid_b = s.vob->find(lost.element)->oid;
    }
    if (pool_get_pname(s.vobh, p->pool, 1, sizeof rel, rel) != 0 ||
        pool_get_related_source_container_dir(s.vobh, p->pool, &oid_a, sizeof dir_a, dir_a) != 0 ||
        pool_get_related_source_container_dir(s.vobh, p->pool, &oid_b, sizeof dir_b, dir_b) != 0)
      abort();
    p->pool_rel = rel;
    p->pool_host = qlbench::host_root() + "/vobsvr_a/" + qlbench::host_form(rel);
    auto g = s.db.lock();
    for (int c = 0; c < kContainers; ++c) {
      const std::string name = std::string(dir_a) + "\\c" + std::to_string(c) +
                               "-0123456789abcdef0123456789abcdef-zz";
      const db_dbid_t cid = db_dbid_t(800000 + c);
      s.vob->containers[cid] = name;
      for (int v = 0; v < kVersions / kContainers; ++v)
        s.vob->ver_containers[a.versions[size_t(c * (kVersions / kContainers) + v)]] = cid;
      put(p->pool_host + "/" + qlbench::host_form(name), "data");
      p->servers.vs->set_check_result(p->pool_rel + "\\" + name, 0);
      p->names.push_back(name);
    }
    for (int c = 0; c < 2; ++c) {
      const std::string name = std::string(dir_b) + "\\b" + std::to_string(c) +
                               "-0123456789abcdef0123456789abcdef-zz";
      const db_dbid_t cid = db_dbid_t(810000 + c);
      s.vob->containers[cid] = name;
      s.vob->ver_containers[lost.versions[size_t(c)]] = cid;
      if (c == 0) put(p->pool_host + "/" + qlbench::host_form(name), "data");
      p->servers.vs->set_check_result(p->pool_rel + "\\" + name, c == 0 ? 0u : 1u);
      p->lost_names.push_back(name);
    }
    // The element's directory: its one container left and the tree below.
    p->tree = p->pool_host + "/" + qlbench::host_form(dir_b);
    p->tree_global = stg + "\\" + rel + "\\" + dir_b;
    const std::string stray = utl_mgr_to_mgrid("text_file_delta", 0);
    for (int d = 0; d < kTreeDirs; ++d)
      for (int f = 0; f < kTreeFiles; ++f) {
        char tag[40];
        (void)snprintf(tag, sizeof tag, "%032x", unsigned(d * kTreeFiles + f));
        put(p->tree + "/d" + std::to_string(d) + "/" + stray + "-" + tag + "-zz", "x");
      }
    return p;
  }();
  return *d;
}

bool check(qlbench::VobdbSetup &s, const Seeded &d) {
  uint32_t found = 0, remaining = 0;
  int32_t ndata = 0, unref = 0;
  qlbench::Muted m;
  return ck_elem_session(s.vobh, "", d.checked, 0, 0, 0, 1, 2147483647u, 0, 0, nullptr, &found,
                         &remaining, &ndata, &unref) == 0 &&
         found == 0;
}

// The vob server's requests of a session through the client stubs: the feature check and one
// protection check per container.
bool vobsvr_calls(qlbench::VobdbSetup &s, const std::vector<std::string> &pnames) {
  vobsvr_handle_t *h = nullptr;
  if (map_get_vobsvrh(s.vobh, &h) != 0) return false;
  int32_t answer = 1;
  if (vobsvr_feature_check(h, "checkvob", 1, &answer, nullptr) != 0 || answer != 0) return false;
  credutl_sid_credentials_t owner = s.vobh->owner_sids;
  for (const std::string &p : pnames) {
    uint32_t result = 0;
    char *report = nullptr;
    if (vobsvr_check_container_protections(h, p.c_str(), &owner, 0444,
                                           &vob_eacl_obj_mappable_t_NULL, &result, &report) != 0)
      return false;
    free(report);
  }
  return true;
}

// The timed loop of a checker operation: one run first, then the requests of a second, per
// server (and per procedure of the vob server), as counters; `failure` when a run fails.
template <class Op>
void run_checked(benchmark::State &state, qlbench::VobdbSetup &s, Seeded &d, Op op,
                 const char *failure) {
  if (!op()) {
    state.SkipWithError(failure);
    return;
  }
  s.db.server().clear_requests();
  d.servers.vs->server().clear_requests();
  d.servers.mapper->server().clear_requests();
  (void)op();
  state.counters["db"] = double(s.db.server().requests().size());
  state.counters["vobsvr"] = double(d.servers.vs->server().requests().size());
  state.counters["mapper"] = double(d.servers.mapper->server().requests().size());
  std::map<uint32_t, int> procs;
  for (const auto &r : d.servers.vs->server().requests()) ++procs[r.proc];
  for (const auto &[p, n] : procs) state.counters["vs" + std::to_string(p)] = n;
  int64_t n = 0;
  for (auto _ : state) {
    if (!op()) {
      state.SkipWithError(failure);
      break;
    }
    if (++n % 16 == 0) {
      s.db.server().clear_requests();
      d.servers.vs->server().clear_requests();
    }
  }
}

void BM_CheckElement(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run_checked(state, s, d, [&] { return check(s, d); }, "check failed");
}
BENCHMARK(BM_CheckElement)->Unit(benchmark::kMillisecond);

void BM_CheckElementBareCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  std::vector<qlbench::Call> calls = qlbench::record(s, [&] { return check(s, d); });
  CLIENT *client = s.vobh->dbh->server->client;
  if (calls.empty() || !qlbench::replay(client, calls, true)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  std::vector<std::string> full;
  for (const std::string &n : d.names) full.push_back(d.pool_rel + "\\" + n);
  int64_t n = 0;
  for (auto _ : state) {
    if (!qlbench::replay(client, calls) || !vobsvr_calls(s, full)) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 16 == 0) {
      s.db.server().clear_requests();
      d.servers.vs->server().clear_requests();
    }
  }
  state.counters["db_calls"] = double(calls.size());
}
BENCHMARK(BM_CheckElementBareCalls)->Unit(benchmark::kMillisecond);

// The fix of the lost element: no data for its second version anywhere and no loss allowed,
// so the session ends without an update, every time the same.
bool fix_lost(qlbench::VobdbSetup &s, const Seeded &d) {
  uint32_t found = 0, remaining = 0;
  int32_t ndata = 0, unref = 0;
  qlbench::Muted m;
  return ck_elem_session(s.vobh, "", d.lost, 0, 1, 1, 1, 2147483647u, 0, 0, nullptr, &found,
                         &remaining, &ndata, &unref) == 0 &&
         found != 0 && ndata == 0;
}

// Files below `dir` (Linux), each one lstat'ed; directories descended.
int64_t bare_walk(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int64_t files = 0;
  while (const dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      files = -1;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int64_t n = bare_walk(path);
      if (n < 0) {
        files = -1;
        break;
      }
      files += n;
    } else {
      ++files;
    }
  }
  closedir(d);
  return files;
}

// Files below `dir` (the system's pathname) by the library's scan of the tree, the walk the
// search makes, with nothing done per file.
int64_t library_walk(const std::string &dir) {
  fileutl_scan_cursor_t *cursor = nullptr;
  int error = 0;
  if (fileutl_scan_tree_begin(dir.c_str(), FILEUTL_WALK_DESCEND, &cursor, &error) != 0) return -1;
  int64_t files = 0;
  for (;;) {
    char path[1024];
    struct stat st;
    if (fileutl_scan_tree_next(&cursor, path, &st, &error) != 0) return -1;
    if (cursor == nullptr) break;
    if (S_ISREG(st.st_mode)) ++files;
  }
  return files;
}

void BM_AlternateSearch(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run_checked(state, s, d, [&] { return fix_lost(s, d); }, "fix failed");
}
BENCHMARK(BM_AlternateSearch)->Unit(benchmark::kMillisecond);

// Argument 0: the tree walked by the library's scan (through the host layer, as the search
// walks it); 1: by opendir, readdir and lstat on the Linux pathnames.
void BM_AlternateSearchBare(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  size_t clock_calls = 0;
  if (!qlbench::count_clock_calls(*d.servers.vs, [&] { return fix_lost(s, d); }, &clock_calls)) {
    state.SkipWithError("fix failed");
    return;
  }
  std::vector<qlbench::Call> calls = qlbench::record(s, [&] { return fix_lost(s, d); });
  CLIENT *client = s.vobh->dbh->server->client;
  vobsvr_handle_t *h = qlbench::vobsvr_handle_of(s.vobh);
  if (calls.empty() || h == nullptr || !qlbench::replay(client, calls, true)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  std::vector<std::string> full;
  for (const std::string &n : d.lost_names) full.push_back(d.pool_rel + "\\" + n);
  const bool posix = state.range(0) != 0;
  const int64_t files = kTreeDirs * kTreeFiles + 1;  // the tree and the container left
  int64_t n = 0;
  for (auto _ : state) {
    bool ok = qlbench::replay(client, calls) && vobsvr_calls(s, full);
    for (size_t i = 0; ok && i < clock_calls; ++i) ok = qlbench::bare_get_time(h);
    if (!ok || (posix ? bare_walk(d.tree) : library_walk(d.tree_global)) != files) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 16 == 0) {
      s.db.server().clear_requests();
      d.servers.vs->server().clear_requests();
    }
  }
  state.counters["db_calls"] = double(calls.size());
  state.counters["clock_calls"] = double(clock_calls);
}
BENCHMARK(BM_AlternateSearchBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
