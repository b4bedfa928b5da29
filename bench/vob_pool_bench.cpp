// The scan of the elements that use a pool on its hot path beside its natural baseline: a
// whole pool_next_elems scan of 10,000 elements in batches of 100 (read transactions whose
// facts are fresh) beside bare clnt_calls of 176 with the same batches on the same stand-in
// and the session's own client.  The containers' hot paths beside theirs: 200 deferred
// containers and their application beside four bare clnt_calls of the list procedure (41) with
// the same records on the vob server stand-in; a 64 MiB vob_xfer_sendfile beside
// qlfs_store_file on the same handle; utl_mgr_to_mgrid beside a plain hash loop and snprintf.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "qlfs/qlfs.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool_prot.h"
#include "vob/session/utl_mgr.h"
#include "vob/session/vob_xfer.h"
#include "vob/session/vobsvr.h"
#include "db_server/dbrpc.h"
#include "vob/session/pool.h"
#include "qlfs_main.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kElements = 10000;
constexpr int32_t kBatch = 100;

// A source pool with 10,000 elements stored in it.
tbs_dbid_t pool(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t p = [&s] {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 12;
    o.name = "bench";
    o.pool_kind = 1;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    for (int i = 0; i < kElements; ++i) {
      vobdb::Object e;
      e.mtype = 5;
      e.pool = id;
      db_dbid_t eid = 0;
      s.vob->create(e, &eid, true);
    }
    return tbs_dbid_t(id);
  }();
  return p;
}

void BM_PoolNextElems10000(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t p = pool(s);
  std::vector<tbs_dbid_t> batch(kBatch);
  for (auto _ : state) {
    ob_cursor_t *cursor = nullptr;
    int total = 0;
    do {
      int32_t n = 0;
      if (pool_next_elems(s.vobh, p, &cursor, kBatch, batch.data(), &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      total += n;
    } while (cursor != nullptr);
    if (total != kElements) {
      state.SkipWithError("wrong count");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_PoolNextElems10000);

void BM_BareCallsOf176(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t p = pool(s);
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  // The filters of 176, which the database client does not export.
  const auto kOver = reinterpret_cast<xdrproc_t>(&dbgen::Proc<176>::over);
  const auto kBack = reinterpret_cast<xdrproc_t>(&dbgen::Proc<176>::back);
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int total = 0;
    do {
      db_pool_next_elems_V3_over over{};
      over.handle = s.vobh->dbh;
      over.pool = p;
      over.cursor = &cursor;
      over.maximum = kBatch;
      db_pool_next_elems_V3_back back{};
      if (clnt_call(client, 176, kOver, reinterpret_cast<caddr_t>(&over), kBack,
                    reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
          back.status != 0 || back.count == nullptr || back.cursor == nullptr) {
        state.SkipWithError("call failed");
        return;
      }
      total += *back.count;
      cursor = *back.cursor;
      clnt_freeres(client, kBack, reinterpret_cast<caddr_t>(&back));
    } while (cursor != 0);
    if (total != kElements) {
      state.SkipWithError("wrong count");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallsOf176);

// --- Containers ---

constexpr int kDeferred = 200;

// The file copy server, forked before any thread of this process exists (main starts it).
testbed::QlfsServer *g_qlfs = nullptr;

struct Containers {
  std::unique_ptr<testbed::VobServer> vs;
  testbed::Credmap *mapper = nullptr;  // the setup's
  tbs_dbid_t pool = 0;
  tbs_dbid_t elem = 0;
  std::vector<std::string> names;  // pool-relative
  std::vector<std::string> joined;  // relative to the storage directory
  credutl_sid_credentials_t remote{};  // the owner as the server host knows it
};

// hostA's vob server on a storage directory of the host root holding 200 containers of one
// element, and a credentials mapper that knows the caller.
Containers &containers() {
  static Containers *c = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    auto *p = new Containers;
    qlbench::VobsvrSetup server;
    qlbench::start_vobsvr(s, &server);
    p->vs = std::move(server.vs);
    p->mapper = server.mapper;
    p->remote = server.remote;
    const std::string dir = qlbench::host_root() + "/vobsvr_a";
    {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 12;
      o.name = "cbench";
      o.pool_kind = 1;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      p->pool = id;
      vobdb::Object e;
      e.mtype = 5;
      e.fstat.type = 1;
      e.fstat.mode = 0664;
      // Owned by the caller as the database's host knows it.
      e.fstat.usid = p->remote.usid;
      e.fstat.gsid = p->remote.gsid;
      s.vob->create(e, &id, true);
      p->elem = id;
    }
    char rel[1024];
    if (pool_get_pname(s.vobh, p->pool, 1, sizeof rel, rel) != 0) abort();
    std::string rel_dir = rel;
    for (char &ch : rel_dir)
      if (ch == '\\') ch = '/';
    std::filesystem::create_directories(dir + "/" + rel_dir);
    for (int i = 0; i < kDeferred; ++i) {
      p->names.push_back("c" + std::to_string(i));
      p->joined.push_back(std::string(rel) + "\\" + p->names.back());
      std::ofstream(dir + "/" + rel_dir + "/" + p->names.back()) << "x";
    }
    // Replay, as the tests have it; the per-VOB caches on, as a command runs.
    if (map_set_replay(s.vobh, 1, nullptr) != 0 ||
        map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0)
      abort();
    // The element's status as a command has read it before protecting its containers.
    tbs_fstat_db_t seen{};
    if (map_obj_get_fstat_db(s.vobh, p->elem, &seen) != 0) abort();
    return p;
  }();
  return *c;
}

// `tcp_held`: the VOB's vob server handle is already a TCP one, as after any request that
// needed TCP, so the list requests go on it and it stays.  Without it every execute opens the
// default (UDP) handle, switches it to TCP for the list and drops the TCP one afterwards: two
// broker lookups, a new connection and two contact calls beside the four list calls.
void defer_200_and_execute(benchmark::State &state, bool tcp_held) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Containers &c = containers();
  vobsvr_handle_t *h = nullptr;
  if (tcp_held ? map_get_vobsvrh_proto(s.vobh, MAP_VOBSVR_TCP, 0, &h) != 0
               : map_vobsvr_free_handle(s.vobh) != 0) {
    state.SkipWithError("no handle");
    return;
  }
  for (auto _ : state) {
    pool_prot_batch_t *batch = nullptr;
    for (const std::string &n : c.names)
      if (pool_fix_container_protection_defer(s.vobh, c.pool, c.elem, nullptr, n.c_str(),
                                              &batch) != 0) {
        state.SkipWithError("defer failed");
        return;
      }
    if (pool_fix_container_protection_execute(&batch) != 0) {
      state.SkipWithError("execute failed");
      return;
    }
    c.vs->server().clear_requests();
    s.db.server().clear_requests();
  }
}
void BM_Defer200AndExecute(benchmark::State &state) { defer_200_and_execute(state, true); }
BENCHMARK(BM_Defer200AndExecute);
void BM_Defer200AndExecuteSwitchingToTcp(benchmark::State &state) {
  defer_200_and_execute(state, false);
}
BENCHMARK(BM_Defer200AndExecuteSwitchingToTcp);

void BM_BareCallsOf41(benchmark::State &state) {
  Containers &c = containers();
  vobsvr_handle_t *h = nullptr;
  const tbs_uuid_t replica{0x77, 0, 0, 0, 0, {}};
  if (vobsvr_get_handle("hostA", "/vobs/a", &replica, 1, &h) != 0) {
    state.SkipWithError("no handle");
    return;
  }
  std::vector<char *> pnames;
  for (std::string &j : c.joined) pnames.push_back(j.data());
  for (auto _ : state) {
    for (int at = 0; at < kDeferred; at += VOBSVR_PROTECT_LIST_MAX) {
      if (!qlbench::bare_list_call(h, replica, c.remote, pnames.data() + at,
                                   VOBSVR_PROTECT_LIST_MAX)) {
        state.SkipWithError("call failed");
        return;
      }
    }
    c.vs->server().clear_requests();
  }
  vobsvr_free_handle(h);
}
BENCHMARK(BM_BareCallsOf41);

constexpr size_t kBig = size_t(64) << 20;

// A VOB of hostA's whose data travel through the file copy server, and a 64 MiB local file.
vobh_t remote_vob() {
  static vobh_t v = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    containers();  // the credentials mapper of hostA
    g_qlfs->register_with(s.broker);
    std::filesystem::create_directories(qlbench::host_root() + "/drive_c/data");
    std::ofstream out(qlbench::host_root() + "/drive_c/data/big", std::ios::binary);
    const std::string block(1 << 20, 'q');
    for (size_t i = 0; i < kBig >> 20; ++i) out << block;
    out.close();
    tbs_uuid_t replica{};
    replica.time_low = 0x7100;
    tbs_oid_t oid{};
    oid.time_low = 0x7200;
    vobh_t h = nullptr;
    if (map_long_register_replica(&replica, &oid, nullptr, "\\\\hostA\\vobs\\q.vbs", "hostA",
                                  "/vobs/q.vbs", 1, 1, &h) != 0)
      abort();
    return h;
  }();
  return v;
}

void BM_XferSendfile64MiB(benchmark::State &state) {
  vobh_t v = remote_vob();
  qlfs_handle_t *holder = nullptr;
  for (auto _ : state)
    if (vob_xfer_sendfile(v, "C:\\data\\big", "\\big", &holder) != 0) {
      state.SkipWithError("transfer failed");
      break;
    }
  qlfs_free_handle(holder);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_XferSendfile64MiB)->Unit(benchmark::kMillisecond);

void BM_QlfsStoreFile64MiB(benchmark::State &state) {
  vobh_t v = remote_vob();
  qlfs_handle_t *h = nullptr;
  tbs_fstat_db_t fstat{};
  int error = 0;
  if (map_get_qlfsh(v, 0, &h) != 0 || tbs_get_fstat_db("C:\\data\\big", 0, &fstat, &error) != 0) {
    state.SkipWithError("no handle");
    return;
  }
  for (auto _ : state)
    if (qlfs_store_file(h, "C:\\data\\big", "\\big", &fstat) != 0) {
      state.SkipWithError("store failed");
      break;
    }
  qlfs_free_handle(h);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_QlfsStoreFile64MiB)->Unit(benchmark::kMillisecond);

// --- Manager ids ---

const char *const kMgrNames[] = {"whole_copy", "my_manager", "_private", "binary_delta",
                                 "a_rather_longer_manager_name"};

void BM_UtlMgrToMgrid(benchmark::State &state) {
  for (auto _ : state)
    for (const char *n : kMgrNames) benchmark::DoNotOptimize(utl_mgr_to_mgrid(n, 1));
}
BENCHMARK(BM_UtlMgrToMgrid);

void BM_PlainHashAndSnprintf(benchmark::State &state) {
  char id[8];
  for (auto _ : state)
    for (const char *n : kMgrNames) {
      uint32_t total = 0;
      for (const char *p = n; *p != '\0'; ++p)
        total += uint32_t(int32_t(static_cast<signed char>(*p))) ^ (total << 7);
      snprintf(id, sizeof id, "%03x", unsigned(total % 4096));
      benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_PlainHashAndSnprintf);

}  // namespace

int main(int argc, char **argv) {
  testbed::QlfsServer::Script script;
  script.root = qlbench::host_root() + "/qlfsroot";
  return qlbench::qlfs_main(argc, argv, script, &g_qlfs);
}
