// branch_checkout then branch_uncheckout of a file element in a VOB without replication, caches
// off, and a directory's checkout then checkin, each beside the database requests the pair
// sends, recorded and sent again as bare clnt_calls on the same stand-in.  The bare rounds make
// what the pair makes: the request words that change from one round of the pair to the next
// (the new version's and events' dbids, the fresh oid, the times) go on changing by the same
// steps, so each bare round creates its own version and works on it, as the model does.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "db_replay.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/version/branch_w.h"
#include "vobsvr_setup.h"

namespace {

// "foo.c" with two versions owned by the caller, the local replica (well-known 21), the vob
// server that makes the caller the VOB's owner, a view of hostB; caches off.
struct Element {
  qlbench::VobsvrSetup server;
  tbs_dbid_t main = 0;
  tbs_uuid_t view{};
  vob_event_info_t event{};
};

Element &element(qlbench::VobdbSetup &s) {
  static Element *d = [&s] {
    auto *p = new Element;
    qlbench::start_vobsvr(s, &p->server);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t local = f.replica("L", 0, true);
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, local);
      s.vob->end_trans();
      const auto e = f.element("foo.c", 2);
      p->main = e.main;
      std::vector<db_dbid_t> ids{e.element, e.main};
      ids.insert(ids.end(), e.versions.begin(), e.versions.end());
      for (const db_dbid_t id : ids)
        s.vob->modify(id, [p, local](vobdb::Object &o) {
          o.master = local;
          o.fstat.usid = p->server.remote.usid;
          o.fstat.gsid = p->server.remote.gsid;
        }, true);
    }
    p->view.time_low = 0x4040;
    s.vobh->local_known = 1;
    s.vobh->local_answer = 1;
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &p->event) != 0) abort();
    if (map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0) != 0) abort();
    return p;
  }();
  return *d;
}

bool checkout_pair(qlbench::VobdbSetup &s, Element &d) {
  tbs_dbid_t ver = 0;
  if (branch_checkout(s.vobh, d.main, "hostB", "/views/bench.vws", &d.view, 0, 1, nullptr, 0,
                      &d.event, 0, nullptr, &ver) != 0 ||
      ver == 0)
    return false;
  return branch_uncheckout(s.vobh, d.main, 0, &d.view, "bench", &d.event, nullptr) == 0;
}

void BM_CheckoutUncheckout(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Element &d = element(s);
  qlbench::timed_rounds(state, s, [&] { return checkout_pair(s, d); });
}
BENCHMARK(BM_CheckoutUncheckout);

void BM_BareCallsOfCheckoutUncheckout(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Element &d = element(s);
  qlbench::bare_rounds(state, s, [&] { return checkout_pair(s, d); });
}
BENCHMARK(BM_BareCallsOfCheckoutUncheckout);

// The checkin pair: branch_checkout then branch_checkin of a directory element (no type
// manager runs), each round a new version of its main branch, beside the same pair's
// requests sent bare.
struct Directory {
  tbs_dbid_t main = 0;
};

Directory &directory(qlbench::VobdbSetup &s, Element &d) {
  static Directory *dir = [&s, &d] {
    auto *p = new Directory;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.dir_element("dir", 1);
    p->main = e.main;
    std::vector<db_dbid_t> ids{e.element, e.main};
    ids.insert(ids.end(), e.versions.begin(), e.versions.end());
    const db_dbid_t local = f.vob().local_replica;
    for (const db_dbid_t id : ids)
      s.vob->modify(id, [&d, local](vobdb::Object &o) {
        o.master = local;
        o.fstat.usid = d.server.remote.usid;
        o.fstat.gsid = d.server.remote.gsid;
      }, true);
    return p;
  }();
  return *dir;
}

bool checkin_pair(qlbench::VobdbSetup &s, Element &d, Directory &dir) {
  tbs_dbid_t ver = 0, made = 0;
  if (branch_checkout(s.vobh, dir.main, "hostB", "/views/bench.vws", &d.view, 0, 1, nullptr, 0,
                      &d.event, 0, nullptr, &ver) != 0 ||
      ver == 0)
    return false;
  return branch_checkin(s.vobh, dir.main, "hostB", "/views/bench.vws", &d.view, nullptr, nullptr,
                        nullptr, 0, 0, 0, nullptr, 0, 0, 0, &d.event, nullptr, &made) == 0 &&
         made == ver;
}

void BM_CheckoutCheckinDirectory(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Element &d = element(s);
  Directory &dir = directory(s, d);
  qlbench::timed_rounds(state, s, [&] { return checkin_pair(s, d, dir); });
}
BENCHMARK(BM_CheckoutCheckinDirectory);

void BM_BareCallsOfCheckoutCheckinDirectory(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Element &d = element(s);
  Directory &dir = directory(s, d);
  qlbench::bare_rounds(state, s, [&] { return checkin_pair(s, d, dir); });
}
BENCHMARK(BM_BareCallsOfCheckoutCheckinDirectory);

}  // namespace

BENCHMARK_MAIN();
