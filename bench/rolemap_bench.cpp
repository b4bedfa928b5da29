// The objects a role map protects walked through its stored effective ACL beside their
// natural baseline: rolemap_next_objs over 3,000 objects, 30 a batch, against bare clnt_calls
// of procedure 459 with the same cursor and batches on the same stand-in, in one read
// transaction.
#include <rpc/rpc.h>
#include <benchmark/benchmark.h>

#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/access/rolemap.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kObjects = 3000;
constexpr int32_t kBatch = 30;
constexpr vob_mtype_t kElement = 5;

// The stored effective ACL of a role map that protects kObjects elements.
tbs_dbid_t populated_eacl(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t eacl = [&s] {
    auto g = s.db.lock();
    vobdb::Object policy;
    policy.mtype = 43;
    policy.name = "p1";
    db_dbid_t p = 0;
    s.vob->create(policy, &p, true);
    vobdb::Object map;
    map.mtype = 44;
    map.name = "rm1";
    db_dbid_t rm = 0;
    s.vob->create(map, &rm, true);
    bool fits = false;
    (void)vobdb::acl::set_rolemap(*s.vob, rm, p, {}, &fits, true);
    for (int i = 0; i < kObjects; ++i) {
      vobdb::Object e;
      e.mtype = kElement;
      db_dbid_t id = 0;
      s.vob->create(e, &id, true);
      (void)vobdb::acl::associate(*s.vob, id, rm, true);
    }
    return tbs_dbid_t(s.vob->acl.rolemaps[rm].eacl);
  }();
  return eacl;
}

// One walk; with `held` the caller holds the read transaction the batches nest in, as the
// reprotection's reads do not (each batch then has a transaction of its own).
void walk(benchmark::State &state, bool held) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t eacl = populated_eacl(s);
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (held && map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[kBatch];
    int total = 0;
    do {
      int32_t n = 0;
      if (rolemap_next_objs(s.vobh, eacl, kElement, &cursor, kBatch, batch, &n) != 0) {
        state.SkipWithError("walk failed");
        return;
      }
      total += n;
    } while (cursor != nullptr);
    if (held) (void)map_db_end_trans(s.vobh, &dbh);
    if (total != kObjects) state.SkipWithError("short walk");
    s.db.server().clear_requests();
  }
}
void BM_RolemapNextObjs(benchmark::State &state) { walk(state, false); }
BENCHMARK(BM_RolemapNextObjs);
void BM_RolemapNextObjsInTransaction(benchmark::State &state) { walk(state, true); }
BENCHMARK(BM_RolemapNextObjsInTransaction);

void BM_Bare459Calls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t eacl = populated_eacl(s);
  const timeval tv = {60, 0};
  db_dbid_t buffer[kBatch];
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    CLIENT *client = dbh->server->client;
    db_rcursor_h_t cursor = 0;
    int total = 0;
    do {
      db_rolemap_next_objs_V3_over over{};
      over.handle = dbh;
      over.eacl = eacl;
      over.mtype = kElement;
      over.cursor = &cursor;
      over.maximum = kBatch;
      db_rolemap_next_objs_V3_back back{};
      if (clnt_call(client, 459, reinterpret_cast<xdrproc_t>(xdr_db_rolemap_next_objs_V3_over),
                    reinterpret_cast<caddr_t>(&over),
                    reinterpret_cast<xdrproc_t>(xdr_db_rolemap_next_objs_V3_back),
                    reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
          back.status != 0) {
        state.SkipWithError("call failed");
        break;
      }
      const uint32_t n = back.objects.objects_len;
      memcpy(buffer, back.objects.objects_val, n * sizeof buffer[0]);
      benchmark::DoNotOptimize(buffer);
      total += int(n);
      cursor = back.cursor != nullptr ? *back.cursor : 0;
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_rolemap_next_objs_V3_back),
                   reinterpret_cast<caddr_t>(&back));
    } while (cursor != 0);
    (void)map_db_end_trans(s.vobh, &dbh);
    if (total != kObjects) state.SkipWithError("short walk");
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_Bare459Calls);

}  // namespace

BENCHMARK_MAIN();
