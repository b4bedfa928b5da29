// Hyperlink creation on its hot path beside its natural baseline: hlink_create of a hyperlink
// within one VOB (an internal operation's, as the predefined form makes them) beside the
// database calls that store the same hyperlink made bare through the stubs in one write
// transaction (the new oid, the oid check, the object, the arrow, an event on each end).  With
// the handle's caches off every fact of the ends and the type is read from the database each
// time it is asked for; with them on the creation sends the bare road's eight calls, and, as
// every creation of an object with an event record, asks the VOB server for its clock: the
// last baseline adds that request to the eight.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include "event_record.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "vob/object/event.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr.h"
#include "vob/session/vobsvr_xdr.h"
#include "ks/credutl.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int32_t kMtAttype = 15;

using qlbench::record;

struct Ends {
  db_dbid_t type = 0, a = 0, b = 0;
  tbs_oid_t a_oid{}, b_oid{};
  tbs_fstat_db_t fstat{};  // the creator's owner and group, as a creation stores them
};

// A hyperlink type and two objects, the local replica (well-known 21) and the VOB's vob
// server (whose clock a creation reads), once per process.
const Ends &ends(qlbench::VobdbSetup &s) {
  static const Ends e = [&s] {
    Ends x;
    // The VOB's vob server, kept to the end as the setup is; the setup's credentials mapper
    // puts the creator's identity in the database host's form.
    auto *servers = new qlbench::VobsvrSetup;
    qlbench::start_vobsvr(s, servers);
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    x.fstat.usid = own.usid;
    x.fstat.gsid = own.gsid;
    auto g = s.db.lock();
    auto make = [&](vob_mtype_t m, const char *name) {
      vobdb::Object o;
      o.mtype = m;
      o.name = name;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      return id;
    };
    x.type = make(16, "Bench");
    x.a = make(kMtAttype, "from");
    x.b = make(kMtAttype, "to");
    const db_dbid_t local = make(24, "local");
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, local);
    s.vob->end_trans();
    x.a_oid = s.vob->find(x.a)->oid;
    x.b_oid = s.vob->find(x.b)->oid;
    return x;
  }();
  return e;
}

void trim(qlbench::VobdbSetup &s, int64_t n) {
  if (n % 1024 == 0) s.db.server().clear_requests();
}

void BM_HlinkCreate(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Ends &e = ends(s);
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t hlink = 0;
    if (hlink_create(s.vobh, e.a, e.type, nullptr, s.vobh, e.b, 0, nullptr, 0, 0, 0, 1, 0, 1,
                     &record(), nullptr, &hlink) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_HlinkCreate);

// The database calls that store the hyperlink, made bare in one write transaction.
bool bare_hlink_calls(qlbench::VobdbSetup &s, const Ends &e) {
  db_db_h_t dbh = nullptr;
  tbs_oid_t oid = TBS_OID_NULL;
  db_dbid_t found = 0, hlink = 0, arrow = 0, ev = 0;
  bool ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) == 0 &&
            ob_gen_oid(s.vobh, &oid) == 0;
  ok = ok && db_obj_oid_to_dbid(dbh, &oid, &found) != 0 &&
       db_obj_create(dbh, &oid, 10, nullptr, uint32_t(e.type), 0, &e.fstat, &hlink) == 0;
  vob_event_info_t copy = record();
  copy.kind = 1;
  ok = ok && db_event_create(dbh, hlink, 0, &copy, &ev) == 0 &&
       db_arrow_create(dbh, uint32_t(e.type), &s.vob_oid, &oid, &s.vob_oid, &e.a_oid,
                       &s.vob_oid, &e.b_oid, &arrow) == 0;
  copy.kind = 7;
  ok = ok && db_event_create(dbh, uint32_t(e.a), 0, &copy, &ev) == 0 &&
       db_event_create(dbh, uint32_t(e.b), 0, &copy, &ev) == 0 &&
       map_db_end_trans(s.vobh, &dbh) == 0;
  return ok;
}

void BM_BareHlinkCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Ends &e = ends(s);
  int64_t n = 0;
  for (auto _ : state) {
    if (!bare_hlink_calls(s, e)) {
      state.SkipWithError("calls failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_BareHlinkCalls);

// The same calls and the one further round trip every creation of an object with an event
// record makes outside replay: the VOB server's clock (a bare get-time request over UDP, as
// the VOB's vob-server handle sends it), which decides whether an import event is due.
void BM_BareHlinkCallsAndServerTime(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Ends &e = ends(s);
  tbs_uuid_t replica{};
  replica.time_low = 0x77;
  vobsvr_handle_t *h = nullptr;
  if (vobsvr_get_handle("hostA", "/vobs/a", &replica, 0, &h) != 0) {
    state.SkipWithError("no vob-server handle");
    return;
  }
  const timeval tv = {60, 0};
  int64_t n = 0;
  for (auto _ : state) {
    vobsvr_null_req_t q{h->client_id, h->xid++, replica};
    vobsvr_get_time_reply_t r{};
    const bool timed =
        clnt_call(h->client, VOBSVR_PROC_GET_TIME, reinterpret_cast<xdrproc_t>(xdr_vobsvr_null_req_t),
                  reinterpret_cast<caddr_t>(&q),
                  reinterpret_cast<xdrproc_t>(xdr_vobsvr_get_time_reply_t),
                  reinterpret_cast<caddr_t>(&r), tv) == RPC_SUCCESS &&
        r.hdr.status == 0;
    if (!timed || !bare_hlink_calls(s, e)) {
      state.SkipWithError("calls failed");
      break;
    }
    trim(s, ++n);
  }
  vobsvr_free_handle(h);
}
BENCHMARK(BM_BareHlinkCallsAndServerTime);

// The same creation with the handle's caches on, as a command runs with them: the facts of the
// ends and the type are read once, and the creation sends the bare road's calls.
void BM_HlinkCreateCaching(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Ends &e = ends(s);
  if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) {
    state.SkipWithError("caches not enabled");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t hlink = 0;
    if (hlink_create(s.vobh, e.a, e.type, nullptr, s.vobh, e.b, 0, nullptr, 0, 0, 0, 1, 0, 1,
                     &record(), nullptr, &hlink) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    trim(s, ++n);
  }
  (void)map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0);
}
BENCHMARK(BM_HlinkCreateCaching);

}  // namespace

BENCHMARK_MAIN();
