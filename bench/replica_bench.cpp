// Two replica routines beside the bare database calls they make, on the same stand-in and the
// session's own client:
// - replica_get_wide_epoch_row over a row of 50 replicas, each naming an entry of the local
//   log, beside one bare 227 and, per entry, the 237 that finds its order and the 231 that
//   reads that one entry;
// - oplog_trim_entries over a log of 5,000 entries (50 batches of 100) beside, per batch, a
//   write transaction around a bare 231 and a bare 233 of its 100 orders, and the closing
//   empty 231.  The log is seeded again, outside the timing, before each run.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "vob/replica/oplog_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vobdb_setup.h"

namespace {

constexpr int kReplicas = 50;
// An exact multiple of the batch size, so the last full batch does not show the end of the log and
// one more, empty read is needed.
constexpr int kTrimEntries = 5000;
constexpr int32_t kTrimBatch = 100;
constexpr uint32_t kReplicated = 0x40;

// State shared by the four benchmarks. `replicas` and `row_of` are set once, while `orders` is
// rewritten by each seed_row_log; replicas[i] and orders[i] belong to the same entry.
struct Setup {
  qlbench::VobdbSetup *s = nullptr;
  db_dbid_t row_of = 0;                // the replica whose row is read
  std::vector<db_dbid_t> replicas;     // the row's replicas
  std::vector<uint32_t> orders;        // the order of each replica's entry
  std::vector<char> payload;
};

// Encodes one operation as the payload that every seeded entry carries. The bytes are copied out
// before the encoding stream is freed.
std::vector<char> payload() {
  vob_oplog_data_t p{};
  p.op = 133;
  p.u.set_wk_obj.wkobj = 40;
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  if (oplog_encode_data(&p, &bytes, &length, &stream) != 0) abort();
  std::vector<char> out(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

// Builds the replicated VOB once, on the first call, and keeps it for the whole program. An abort
// here stops the run before anything is measured.
Setup &setup() {
  static Setup *made = [] {
    auto *m = new Setup;
    m->s = &qlbench::vobdb_setup();
    m->payload = payload();
    {
      // The lock is held for this block only and is released before the session's own calls below.
      auto g = m->s->db.lock();
      vobdb::Vob &v = *m->s->vob;
      v.modify(v.vob_object(), [](vobdb::Object &o) { o.flags |= kReplicated; }, true);
      vobdb::Object o;
      o.mtype = 24;
      o.name = "local";
      db_dbid_t local = 0;
      v.create(o, &local, true);
      v.replicas().push_back(local);
      v.local_replica = local;
      v.start_trans(2, 1);
      v.set_wk(21, local);
      v.end_trans();
      o.name = "row";
      v.create(o, &m->row_of, true);
      for (int i = 0; i < kReplicas; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", i);
        o.name = name;
        db_dbid_t r = 0;
        v.create(o, &r, true);
        v.replicas().push_back(r);
        m->replicas.push_back(r);
        // Replica r0 gets 1 and r49 gets 50. seed_row_log gives its entries the same ids, and the
        // two must agree or the row names entries the log does not hold.
        v.epoch_rows[m->row_of][r] = uint32_t(i + 1);
      }
    }
    if (map_all_cache_action(m->s->vobh, 1, 0) != 0) abort();
    // The session read the VOB's flags before it was replicated.
    int replicated = 0;
    // A session that still took the VOB for unreplicated would not measure the intended case, so
    // this aborts.
    if (map_is_replicated_ext(m->s->vobh, &replicated) != 0 || replicated == 0) abort();
    return m;
  }();
  return *made;
}

// The log as the row names it: entry i + 1 of each replica, the log emptied first (a trim run
// may have gone before).
void seed_row_log(Setup &m) {
  auto g = m.s->db.lock();
  vobdb::Vob &v = *m.s->vob;
  v.oplog.clear();
  m.orders.clear();
  for (int i = 0; i < kReplicas; ++i) {
    vobdb::OplogEntry e;
    e.replica = m.replicas[size_t(i)];
    e.id = uint32_t(i + 1);
    e.op_time = 1000 + i;
    e.payload = m.payload;
    uint32_t order = 0;
    // The order given to the entry comes back here; the bare side needs it to read exactly this
    // entry.
    v.append_oplog(e, &order, true);
    m.orders.push_back(order);
  }
}

// Makes one call with a 60-second timeout and succeeds only when both the transport and the
// reply's status are good. `back` is left to the caller, who frees its decoded parts.
template <class Over, class Back>
bool bare(CLIENT *client, uint32_t proc, xdrproc_t over_x, Over &over, xdrproc_t back_x,
          Back &back) {
  const timeval tv = {60, 0};
  const bool ok = clnt_call(client, proc, over_x, reinterpret_cast<caddr_t>(&over), back_x,
                            reinterpret_cast<caddr_t>(&back), tv) == RPC_SUCCESS &&
                  back.status == 0;
  return ok;
}

void BM_WideEpochRow50(benchmark::State &state) {
  Setup &m = setup();
  seed_row_log(m);
  int64_t n = 0;
  for (auto _ : state) {
    vob_wide_epoch_row_entry_t *wide = nullptr;
    int32_t count = 0;
    // A row that comes back with other than 50 entries counts as a failure, even with a good
    // status.
    if (replica_get_wide_epoch_row(m.s->vobh, m.row_of, STG_AREA_HEAP, &wide, &count) != 0 ||
        count != kReplicas) {
      state.SkipWithError("wide row failed");
      break;
    }
    (void)replica_free_wide_epoch_row(m.s->vobh, wide);
    if (++n % 64 == 0) m.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_WideEpochRow50);

// Sends 101 calls per iteration: one 227, then a 237 and a 231 for each of the 50 replicas. The
// orders come from the seeding, so the replies to 237 are received but not used.
void BM_BareCallsOfTheWideRow(benchmark::State &state) {
  Setup &m = setup();
  seed_row_log(m);
  CLIENT *client = m.s->vobh->dbh->server->client;
  int64_t n = 0;
  for (auto _ : state) {
    db_replica_get_epoch_row_V3_over row_over{};
    row_over.handle = m.s->vobh->dbh;
    row_over.replica = m.row_of;
    // Replies start zeroed because the XDR decoder allocates where it finds a null pointer. It
    // also lets clnt_freeres run after a failed call, with nothing to free.
    db_replica_get_epoch_row_V3_back row_back{};
    bool ok = bare(client, 227, reinterpret_cast<xdrproc_t>(xdr_db_replica_get_epoch_row_V3_over),
                   row_over, reinterpret_cast<xdrproc_t>(xdr_db_replica_get_epoch_row_V3_back),
                   row_back);
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_replica_get_epoch_row_V3_back),
                 reinterpret_cast<caddr_t>(&row_back));
    for (int i = 0; ok && i < kReplicas; ++i) {
      db_oplog_find_entry_V3_over find_over{};
      find_over.handle = m.s->vobh->dbh;
      find_over.replica = m.replicas[size_t(i)];
      find_over.oplog_id = uint32_t(i + 1);
      db_oplog_find_entry_V3_back find_back{};
      ok = bare(client, 237, reinterpret_cast<xdrproc_t>(xdr_db_oplog_find_entry_V3_over),
                find_over, reinterpret_cast<xdrproc_t>(xdr_db_oplog_find_entry_V3_back),
                find_back);
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_oplog_find_entry_V3_back),
                   reinterpret_cast<caddr_t>(&find_back));
      db_oplog_next_entries_V3_over next_over{};
      next_over.handle = m.s->vobh->dbh;
      // The read starts after the given order, so one less than the entry's own order with a
      // maximum of 1 brings that entry: for order 7 it asks for one entry after 6.
      next_over.after = m.orders[size_t(i)] - 1;
      next_over.maximum = 1;
      db_oplog_next_entries_V3_back next_back{};
      // A failed find skips this call, and `ok` then ends the loop.
      ok = ok && bare(client, 231, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_over),
                      next_over, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_back),
                      next_back);
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_back),
                   reinterpret_cast<caddr_t>(&next_back));
    }
    if (!ok) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 64 == 0) m.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallsOfTheWideRow);

// A log of kTrimEntries entries of the local replica, emptied first.
void seed_log(Setup &m) {
  auto g = m.s->db.lock();
  vobdb::Vob &v = *m.s->vob;
  v.oplog.clear();
  for (int i = 0; i < kTrimEntries; ++i) {
    vobdb::OplogEntry e;
    e.replica = v.local_replica;
    e.op_time = 1000;
    e.create_time = 10;
    e.payload = m.payload;
    // No order is asked for, since both trim benchmarks learn the orders from the log itself.
    v.append_oplog(e, nullptr, true);
  }
  // Seeding comes before every trim iteration, so the request record is emptied here and the trim
  // loops need no counter of their own.
  m.s->db.server().clear_requests();
}

// A trim consumes the log it works on, so each iteration needs a fresh one, seeded while the clock
// is paused. The count must be the full 5,000.
void BM_TrimOf5000(benchmark::State &state) {
  Setup &m = setup();
  for (auto _ : state) {
    state.PauseTiming();
    seed_log(m);
    state.ResumeTiming();
    int32_t count = 0;
    const tbs_status_t st = oplog_trim_entries(m.s->vobh, 1, 0x7FFFFFFF, 0, &count);
    if (st != 0 || count != kTrimEntries) {
      char why[64];
      std::snprintf(why, sizeof why, "trim failed: %d, %d", int(st), int(count));
      state.SkipWithError(why);
      break;
    }
  }
}
BENCHMARK(BM_TrimOf5000)->Unit(benchmark::kMillisecond);

void BM_BareCallsOfTheTrim(benchmark::State &state) {
  Setup &m = setup();
  CLIENT *client = m.s->vobh->dbh->server->client;
  // Holds one batch and is reused for all; it relies on 231 returning no more than `over.maximum`
  // entries.
  std::vector<uint32_t> orders(kTrimBatch);
  for (auto _ : state) {
    state.PauseTiming();
    seed_log(m);
    state.ResumeTiming();
    bool ok = true;
    uint32_t after = 0;
    // Each pass is one transaction. With 5,000 entries there are 51 passes: 50 that read and
    // delete 100 entries, and a last one that reads none.
    for (bool last = false; ok && !last;) {
      db_db_h_t dbh = nullptr;
      ok = map_db_start_trans(m.s->vobh, 1, 2, &dbh) == 0;
      db_oplog_next_entries_V3_over over{};
      over.handle = m.s->vobh->dbh;
      over.after = after;
      over.maximum = kTrimBatch;
      db_oplog_next_entries_V3_back back{};
      ok = ok && bare(client, 231, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_over),
                      over, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_back), back);
      const uint32_t got = ok ? back.entries.entries_len : 0;
      // The orders are copied before clnt_freeres releases the reply that holds them.
      for (uint32_t i = 0; i < got; ++i) orders[i] = back.entries.entries_val[i].oplog_order;
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_back),
                   reinterpret_cast<caddr_t>(&back));
      // A short batch means the log is used up. The 50th batch has 100 entries and so does not end
      // the loop; the 51st has 0 and does. A failed read also gives 0.
      last = got < uint32_t(kTrimBatch);
      // The closing empty batch has nothing to delete, so no 233 is sent for it.
      if (got > 0) {
        db_oplog_delete_entries_V3_over del{};
        del.handle = m.s->vobh->dbh;
        del.orders.orders_len = got;
        del.orders.orders_val = orders.data();
        del.number = int32_t(got);
        db_oplog_delete_entries_V3_back del_back{};
        ok = ok &&
             bare(client, 233, reinterpret_cast<xdrproc_t>(xdr_db_oplog_delete_entries_V3_over),
                  del, reinterpret_cast<xdrproc_t>(xdr_db_oplog_delete_entries_V3_back), del_back);
        clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_oplog_delete_entries_V3_back),
                     reinterpret_cast<caddr_t>(&del_back));
        // The next read goes on after the last order of this batch.
        after = orders[got - 1];
      }
      // The end call stands before `&& ok` so that it runs even when a call in the batch failed,
      // while the earlier failure is still kept.
      ok = map_db_end_trans(m.s->vobh, &dbh) == 0 && ok;
    }
    if (!ok) {
      state.SkipWithError("call failed");
      break;
    }
  }
}
BENCHMARK(BM_BareCallsOfTheTrim)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
