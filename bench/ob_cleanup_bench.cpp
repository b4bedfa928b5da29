// The cross-VOB hyperlink sweep before a VOB is removed, beside its natural baseline:
// ob_cleanup_hlinks over a VOB holding 5,000 arrows within the VOB (so nothing is deleted)
// against the bare clnt_calls it makes on the same stand-in: procedure 147 of every type in
// batches of 10 and procedure 144 for each arrow, inside one read transaction.
#include <rpc/rpc.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/object/ob_delete_w.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

// With batches of 10, one pass takes at least 500 calls of procedure 147 and exactly 5,000 of
// procedure 144.
constexpr int kArrows = 5000;
constexpr int32_t kBatch = 10;

// The VOB's arrows and the vob server whose clock dates the sweep's event record.
qlbench::VobdbSetup &populated() {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  // The static's initializer runs the set-up once, so both benchmarks work on the same rows and
  // the same vob server.
  static const bool done = [&s] {
    {
      // Held only for this block: the lock is released before the vob server is started.
      auto g = s.db.lock();
      auto &rows = s.db.hlinks().by_vob[s.vob];
      for (int i = 1; i <= kArrows; ++i) {
        vobdb::HlinkArrows::Arrow a;
        a.type = 77;
        // All three VOBs are equal, so no arrow crosses. Arrows that the sweep deleted would leave
        // later iterations less to do.
        a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
        a.hlink.time_low = uint32_t(i);
        // Gives each arrow its own two ends: arrow 1 joins 2 and 3, arrow 5,000 joins 10,000 and
        // 10,001.
        a.from_obj.time_low = uint32_t(2 * i);
        a.to_obj.time_low = uint32_t(2 * i + 1);
        rows[db_dbid_t(i)] = a;
      }
    }
    const std::string dir = qlbench::host_root() + "/vobsvr";
    std::filesystem::create_directories(dir);
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    // Not deleted, as it must go on answering after this set-up returns. A failed start aborts,
    // since there is no benchmark state here to report it to.
    static auto *server = new testbed::VobServer(replica, dir);
    if (!server->start("127.0.1.1")) abort();
    server->register_with(s.broker, "/vobs/a");
    return true;
  }();
  (void)done;
  return s;
}

void BM_ObCleanupHlinks(benchmark::State &state) {
  qlbench::VobdbSetup &s = populated();
  for (auto _ : state) {
    if (ob_cleanup_hlinks(s.vobh) != 0) {
      state.SkipWithError("sweep failed");
      break;
    }
  }
}
BENCHMARK(BM_ObCleanupHlinks)->Unit(benchmark::kMillisecond);

void BM_Bare147And144Calls(benchmark::State &state) {
  qlbench::VobdbSetup &s = populated();
  const timeval tv = {60, 0};
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    // The transaction's own connection, so the calls below go out without the database client's
    // wrappers.
    CLIENT *client = dbh->server->client;
    db_rcursor_h_t cursor = 0;
    size_t crossing = 0;
    do {
      db_hlink_type_next_arrows_V3_over over{};
      over.handle = dbh;
      over.hlink_type = 0;
      over.cursor = &cursor;
      over.maximum = kBatch;
      // Zeroed for each call: XDR decoding allocates where it finds a null pointer, but would
      // write through one left from an earlier reply.
      db_hlink_type_next_arrows_V3_back back{};
      if (clnt_call(client, 147,
                    reinterpret_cast<xdrproc_t>(xdr_db_hlink_type_next_arrows_V3_over),
                    reinterpret_cast<caddr_t>(&over),
                    reinterpret_cast<xdrproc_t>(xdr_db_hlink_type_next_arrows_V3_back),
                    reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
          back.status != 0) {
        state.SkipWithError("147 failed");
        return;
      }
      // Copied out before the reply is freed below, as back.cursor points into it. A missing
      // cursor counts as 0, which ends the loop.
      cursor = back.cursor != nullptr ? *back.cursor : 0;
      for (uint32_t i = 0; i < back.arrows.arrows_len; ++i) {
        db_arrow_get_V3_over get{};
        get.handle = dbh;
        get.arrow = uint32_t(back.arrows.arrows_val[i]);
        db_arrow_get_V3_back arrow{};
        if (clnt_call(client, 144, reinterpret_cast<xdrproc_t>(xdr_db_arrow_get_V3_over),
                      reinterpret_cast<caddr_t>(&get),
                      reinterpret_cast<xdrproc_t>(xdr_db_arrow_get_V3_back),
                      reinterpret_cast<caddr_t>(&arrow), tv) != RPC_SUCCESS ||
            arrow.status != 0) {
          state.SkipWithError("144 failed");
          return;
        }
        if (tbs_oid_cmp(arrow.from_vob, arrow.to_vob) != 0) ++crossing;
        // Frees what decoding allocated for this arrow; without it, memory would grow with each of
        // the 5,000 replies in a pass.
        clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_arrow_get_V3_back),
                     reinterpret_cast<caddr_t>(&arrow));
      }
      // Has to wait until the inner loop is done, because that loop reads the arrow ids from this
      // reply.
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_hlink_type_next_arrows_V3_back),
                   reinterpret_cast<caddr_t>(&back));
    } while (cursor != 0);
    (void)map_db_end_trans(s.vobh, &dbh);
    // The count is 0 with these rows; handing it on keeps the comparisons from being optimized
    // away.
    benchmark::DoNotOptimize(crossing);
  }
}
BENCHMARK(BM_Bare147And144Calls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
