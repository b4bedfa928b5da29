// The default role map given to every object that lacks one, beside its natural baseline:
// ob_verify_default_rolemap over 10,000 file elements against bare clnt_calls of procedure
// 482 with the same cursor and the commits it makes (every 500 objects) on the same stand-in.
// The objects lose their role map again between iterations, outside the timing.
#include <rpc/rpc.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/object/ob_create_w.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kObjects = 10000;
constexpr vob_mtype_t kFile = 5;
constexpr int kCommitEvery = 500;

// kObjects file elements and the default role map; the elements as made.
const std::vector<db_dbid_t> &populated(qlbench::VobdbSetup &s) {
  static const std::vector<db_dbid_t> files = [&s] {
    auto g = s.db.lock();
    vobdb::Object map;
    map.mtype = 44;
    map.name = "DefaultRolemap";
    db_dbid_t rm = 0;
    s.vob->create(map, &rm, true);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(vobdb::acl::kWkDefaultRolemap, rm);
    s.vob->end_trans();
    std::vector<db_dbid_t> made;
    for (int i = 0; i < kObjects; ++i) {
      vobdb::Object e;
      e.mtype = kFile;
      db_dbid_t id = 0;
      s.vob->create(e, &id, true);
      made.push_back(id);
    }
    return made;
  }();
  return files;
}

void forget(qlbench::VobdbSetup &s, const std::vector<db_dbid_t> &files) {
  auto g = s.db.lock();
  for (db_dbid_t f : files) s.vob->acl.associations.erase(f);
  s.db.server().clear_requests();
}

void BM_ObVerifyDefaultRolemap(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const auto &files = populated(s);
  // The progress lines go nowhere while measured; the report's output comes back after.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    state.PauseTiming();
    forget(s, files);
    state.ResumeTiming();
    if (ob_verify_default_rolemap(s.vobh) != 0) {
      state.SkipWithError("verify failed");
      break;
    }
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
}
BENCHMARK(BM_ObVerifyDefaultRolemap)->Unit(benchmark::kMillisecond);

// The meta-types the walk asks for, each to its end, committing as the walk does.
void BM_Bare482Calls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const auto &files = populated(s);
  const timeval tv = {60, 0};
  for (auto _ : state) {
    state.PauseTiming();
    forget(s, files);
    state.ResumeTiming();
    for (const vob_mtype_t mtype : {1, 2, 5, 43, 44}) {
      db_db_h_t dbh = nullptr;
      if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) != 0) {
        state.SkipWithError("no transaction");
        return;
      }
      db_rcursor_h_t cursor = 0;
      int32_t count = 0;
      do {
        db_obj_set_default_rolemap_V3_over over{};
        over.handle = dbh;
        over.mtype = mtype;
        over.cursor = &cursor;
        db_obj_set_default_rolemap_V3_back back{};
        CLIENT *client = dbh->server->client;
        if (clnt_call(client, 482,
                      reinterpret_cast<xdrproc_t>(xdr_db_obj_set_default_rolemap_V3_over),
                      reinterpret_cast<caddr_t>(&over),
                      reinterpret_cast<xdrproc_t>(xdr_db_obj_set_default_rolemap_V3_back),
                      reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
            back.status != 0) {
          state.SkipWithError("call failed");
          return;
        }
        count += back.count != nullptr ? *back.count : 0;
        cursor = back.cursor != nullptr ? *back.cursor : 0;
        clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_obj_set_default_rolemap_V3_back),
                     reinterpret_cast<caddr_t>(&back));
        if (count % kCommitEvery == 0) {
          (void)map_db_end_trans(s.vobh, &dbh);
          (void)map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh);
        }
      } while (cursor != 0);
      (void)map_db_end_trans(s.vobh, &dbh);
    }
  }
}
BENCHMARK(BM_Bare482Calls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
