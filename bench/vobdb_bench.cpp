// An object creation (procedure 334) through the database client's stub on the VOB database
// stand-in, inside a write transaction, beside a bare clnt_call of procedure 0 on the same
// stand-in and connection: what the model's write side (the rules, the journal, the dispatch)
// adds to a round trip.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/vobdb/vobdb.h"

namespace {

struct Setup {
  testbed::Brokd broker;
  testbed::Vobdb db;
  db_db_h_t handle = nullptr;
};

Setup &setup() {
  static Setup *s = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *p = new Setup;
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port()) ||
        !p->db.start("127.0.1.1"))
      abort();
    p->db.register_with(p->broker);
    {
      auto g = p->db.lock();
      p->db.model().add_vob("/vobs/a");
    }
    if (db_open_db("hostA", "/vobs/a", 2, 8, &p->handle) != 0) abort();
    return p;
  }();
  return *s;
}

int start(db_db_h_t h) {
  return db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
}

void BM_CreateThroughStub(benchmark::State &state) {
  Setup &s = setup();
  if (start(s.handle) != 0) {
    state.SkipWithError("start failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    db_dbid_t dbid = 0;
    // Unnamed objects: the name rule has nothing to look up.
    if (db_obj_create_remote(s.handle, nullptr, 21, "", 0, 0, nullptr, &dbid) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    benchmark::DoNotOptimize(dbid);
    if (++n % 1024 == 0) {
      // The journal and the record stay small.
      state.PauseTiming();
      if (db_end_trans(s.handle) != 0 || start(s.handle) != 0) abort();
      s.db.server().clear_requests();
      state.ResumeTiming();
    }
  }
  (void)db_end_trans(s.handle);
}
BENCHMARK(BM_CreateThroughStub);

void BM_NullBareCall(benchmark::State &state) {
  Setup &s = setup();
  CLIENT *client = s.handle->server->client;
  const timeval tv = {60, 0};
  // xdr_void takes no arguments; the cast goes through the generic function type.
  const xdrproc_t none = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
  int64_t n = 0;
  for (auto _ : state) {
    if (clnt_call(client, 0, none, nullptr, none, nullptr, tv) != RPC_SUCCESS) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_NullBareCall);

}  // namespace

BENCHMARK_MAIN();
