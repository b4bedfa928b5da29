// A generic object read on its hot path beside its natural baseline: the meta-type of an
// element with the caches off (one 328 a call, in a read transaction whose facts are fresh)
// beside a bare clnt_call of 328 on the same stand-in and the session's own client.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "vob/object/obj.h"
#include "vobdb_setup.h"

namespace {

tbs_dbid_t element(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t e = [&s] {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 5;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return tbs_dbid_t(id);
  }();
  return e;
}

void BM_ObjGetMtypeCachesOff(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  tbs_dbid_t e = element(s);
  int64_t n = 0;
  for (auto _ : state) {
    vob_mtype_t m = 0;
    if (obj_get_mtypes(s.vobh, &e, 1, &m) != 0 || m != 5) {
      state.SkipWithError("read failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ObjGetMtypeCachesOff);

void BM_BareCallOf328(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t e = element(s);
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  int64_t n = 0;
  for (auto _ : state) {
    db_obj_get_info_V3_over over{};
    over.handle = s.vobh->dbh;
    over.dbid = e;
    db_obj_get_info_V3_back back{};
    if (clnt_call(client, 328, reinterpret_cast<xdrproc_t>(xdr_db_obj_get_info_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_obj_get_info_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.status != 0) {
      state.SkipWithError("call failed");
      break;
    }
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_obj_get_info_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallOf328);

}  // namespace

BENCHMARK_MAIN();
