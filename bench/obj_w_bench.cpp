// Object-record writes on their hot paths beside their natural baselines: obj_create of a
// branch (no import event) beside the same database calls made bare through the stubs in one
// transaction; the logging epilogue of a write made here beside a bare 230 with the same
// payload bytes in one transaction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "event_record.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"
#include "vobdb_setup.h"

namespace {

constexpr int32_t kBranch = 11;

using qlbench::record;

// Both sides call this inside the timed loop, so its cost falls on each alike. Callers pass the
// count already incremented, so the first clearing comes after 1024 iterations, not at 0.
void trim(qlbench::VobdbSetup &s, int64_t n) {
  if (n % 1024 == 0) s.db.server().clear_requests();
}

void BM_ObjCreate(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t dbid = 0, event = 0;
    if (obj_create(s.vobh, nullptr, kBranch, 0, 0, &record(), &dbid, &event) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_ObjCreate);

// The calls are chained with &&, so the first failure skips the rest and ends the run. The event
// creation needs the dbid and element found by the steps before it, so the order matters.
void BM_BareCreateCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  int64_t n = 0;
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    tbs_oid_t oid = TBS_OID_NULL;
    db_dbid_t found = 0, dbid = 0, event = 0;
    tbs_dbid_t elem = 0;
    int32_t level = 0;
    bool ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) == 0 &&
              ob_gen_oid(s.vobh, &oid) == 0;
    // The lookup is expected to fail: a new oid must not belong to an object yet. Finding one
    // makes ok false and stops the run.
    ok = ok && db_obj_oid_to_dbid(dbh, &oid, &found) != 0 &&
         map_get_feature_level(s.vobh, &level) == 0 &&
         db_obj_create(dbh, &oid, kBranch, nullptr, 0, 0, nullptr, &dbid) == 0 &&
         obj_get_elem(s.vobh, dbid, &elem) == 0;
    // Work on a copy, since record() hands out a shared object that BM_ObjCreate passes too;
    // setting kind and op on it directly would alter the other benchmark's input.
    vob_event_info_t copy = record();
    copy.kind = 1;
    copy.op = 12;
    ok = ok && db_event_create(dbh, dbid, uint32_t(elem), &copy, &event) == 0 &&
         map_db_end_trans(s.vobh, &dbh) == 0;
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_BareCreateCalls);

// The local replica, well-known object 21, as a replicated VOB has it (once per process).
void local_replica(qlbench::VobdbSetup &s) {
  // The static's initialiser runs once, however often the library re-enters the benchmarks and
  // whichever of the two asks first. The lock is held until the lambda returns, covering the
  // creation and the transaction that sets object 21.
  static const bool done = [&s] {
    auto g = s.db.lock();
    vobdb::Object r;
    r.mtype = 24;
    r.name = "local";
    db_dbid_t id = 0;
    s.vob->create(r, &id, true);
    s.vob->local_replica = id;
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, id);
    s.vob->end_trans();
    return true;
  }();
  (void)done;
}

// Op 133 goes with the set_wk_obj arm of the union, so the two must change together. The replica
// is set up first because BM_Bare230 looks up object 21 for its entry.
vob_oplog_data_t payload(qlbench::VobdbSetup &s) {
  local_replica(s);
  vob_oplog_data_t d{};
  d.op = 133;
  d.u.set_wk_obj.wkobj = 40;
  d.u.set_wk_obj.obj_oid = s.vob_oid;
  return d;
}

// A new Frame is built for each iteration, so its construction and destruction are timed along
// with start, append and end.
void BM_Epilogue(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const vob_oplog_data_t d = payload(s);
  int64_t n = 0;
  for (auto _ : state) {
    vob::logw::Frame f(s.vobh, "vob/ob", "bench", "bench");
    if (f.start(MAP_DB_INTENT_WRITE, __LINE__) != 0 || f.append(&d, 0, __LINE__) != 0 ||
        f.end(__LINE__) != 0) {
      state.SkipWithError("epilogue failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_Epilogue);

// Encoding and the replica lookup happen once before the loop; only the transaction and the append
// are timed.
void BM_Bare230(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const vob_oplog_data_t d = payload(s);
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  if (oplog_encode_data(&d, &bytes, &length, &stream) != 0) {
    state.SkipWithError("encode failed");
    return;
  }
  // Copy the bytes out before the stream is freed, because the loop goes on using them afterwards.
  const std::vector<char> kept(bytes, bytes + length);
  (void)oplog_encode_free(&stream);
  tbs_dbid_t local = 0;
  (void)map_get_wk_obj(s.vobh, 21, &local);
  int64_t n = 0;
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    // The entry carries one event whose dbid is 0; event_count and events_len must both say 1 to
    // match this single element.
    db_dbid_t none = 0;
    db_oplog_entry_t e{};
    e.replica_dbid = uint32_t(local);
    e.event_count = 1;
    e.events.events_len = 1;
    e.events.events_val = &none;
    e.payload_len = uint32_t(kept.size());
    e.payload.payload_len = uint32_t(kept.size());
    e.payload.payload_val = const_cast<char *>(kept.data());
    uint32_t order = 0;
    if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) != 0 ||
        db_oplog_append_entry(dbh, &e, &order) != 0 || map_db_end_trans(s.vobh, &dbh) != 0) {
      state.SkipWithError("append failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_Bare230);

}  // namespace

BENCHMARK_MAIN();
