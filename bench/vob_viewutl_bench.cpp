// A checkout then checkin through dynamic view "vw" (vob_utl_checkout_pvt, vob_utl_checkin) of
// a directory element, beside the bare clnt_calls of the requests the pair sends to the same
// stand-ins: the database's, recorded and sent again with their moving words (each bare round
// makes its own version, as the pair does; db_replay.h), and the view server's, sent again as
// their recorded bytes.  A directory, because a file's checkin runs its type manager, a process
// of its own rather than a call; the stand-in driver's commands stay in the process on both
// sides of the comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_obj.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/viewutl/utl_ckin_v.h"
#include "vob/viewutl/utl_ckout_v.h"
#include "view_road.h"
#include "vobsvr_setup.h"

namespace {

constexpr char kTag[] = "vw";
constexpr char kStg[] = "/vws/vw.vws";
constexpr char kVobRoot[] = "M:\\vw\\vob";
constexpr char kDir[] = "M:\\vw\\vob\\d";
constexpr tbs_uuid_t kView = {0x5151, 0x1, 0x2, 0x3, 0x4, {5, 6, 7, 8, 9, 10}};

using qlbench::view_fh;

// The directory element d of the benchmarks' VOB mounted at M:\vw\vob, which the driver and the
// view server show in view "vw"; the view selects the latest version on \main.
struct World : qlbench::ViewSide {
  tbs_dbid_t element = 0, main = 0;
  explicit World(const std::string &root) : ViewSide(root) {}
};

World &world() {
  static World *w = [] {
    auto *p = new World(qlbench::host_root());
    qlbench::VobdbSetup &s = qlbench::start_view_side(*p, "vw/vob/d");
    tbs_oid_t dir_oid{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t local = f.replica("L", 0, true);
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, local);
      s.vob->end_trans();
      const auto root_dir = f.dir_element("vob", 1);
      dir_oid = s.vob->find(root_dir.versions.at(0))->oid;
      const auto e = f.dir_element("d", 1);
      p->element = e.element;
      p->main = e.main;
      std::vector<db_dbid_t> ids;
      for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
      for (const db_dbid_t id : ids)
        s.vob->modify(id, [p, local](vobdb::Object &o) {
          o.master = local;
          o.fstat.usid = p->server.remote.usid;
          o.fstat.gsid = p->server.remote.gsid;
        }, true);
    }
    qlbench::mount_vob_a(p->vobs, s, kVobRoot, "\\\\hostA\\a");
    p->views.with([&](testbed::DezoModel &m) {
      m.views[kTag] = {kTag, kView, "\\\\hostA\\vws\\vw.vws", "hostA", kStg};
      for (const auto &[pname, n] : {std::pair<const char *, uint32_t>{kVobRoot, 1}, {kDir, 2}}) {
        testbed::DezoObject o;
        o.vstat.mtype = 3;
        o.view_uuid = kView;
        o.tag = kTag;
        o.fh = view_fh(n);
        if (n == 1) o.oid = o.vstat.obj_oid = dir_oid;
        m.objects[pname] = o;
      }
      return 0;
    });
    testbed::ViewFixture vf(p->view.model());
    vf.view(kView, kStg).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_SNAPSHOT, 0);
    view_vstat_t dir{};
    dir.mtype = 3;
    vf.file(view_fh(1), "d", view_fh(2), dir);
    const tbs_dbid_t main = p->main;
    vf.current().selector = [&s, main](const std::string &name, testbed::ViewObject &o) {
      if (name != "d") return;
      auto g = s.db.lock();
      const vobdb::Object *b = s.vob->find(main);
      if (b == nullptr || b->children.empty()) return;
      o.vstat.obj_oid = s.vob->find(b->children.back())->oid;
      o.name_state = 1;
      o.word = 1;
    };
    if (!p->view.start("127.0.1.1")) abort();
    p->view.register_with(s.broker, "/vws");
    p->handle = qlbench::enter_view(s, kTag, kStg, kView);
    s.vobh->local_known = 1;
    s.vobh->local_answer = 1;
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &p->event) != 0) abort();
    if (map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0) != 0) abort();
    return p;
  }();
  return *w;
}

bool checkout_checkin(qlbench::VobdbSetup &s, World &w) {
  tbs_dbid_t ck = 0, made = 0;
  if (vob_utl_checkout_pvt(s.vobh, kDir, kDir, w.element, w.main, 0, 0, w.handle, kTag, "hostA",
                           kStg, &kView, CKOUT_OPT_NO_SELECTION_WARN, nullptr, 0, &w.event,
                           nullptr, nullptr, nullptr, 0, nullptr, &ck) != 0 ||
      ck == 0)
    return false;
  return vob_utl_checkin(s.vobh, kDir, nullptr, w.element, w.main, kTag, "hostA", kStg, &kView, 0,
                         0, 0, 0, 0, 0, &w.event, &made) == 0 &&
         made == ck;
}

void BM_ViewCheckoutCheckinDirectory(benchmark::State &state) {
  World &w = world();  // first: the driver must be there before the VOB is reached
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  w.view.server().clear_requests();
  s.db.server().clear_requests();
  int64_t n = 0;
  double db_calls = 0, view_calls = 0;
  const size_t dezo_before = w.driver.calls().size();
  const int opened_before = w.driver.opened();
  for (auto _ : state) {
    if (!checkout_checkin(s, w)) {
      state.SkipWithError("the operations failed");
      break;
    }
    if (++n % 256 == 0) {
      state.PauseTiming();
      db_calls += double(s.db.server().requests().size());
      view_calls += double(w.view.server().requests().size());
      s.db.server().clear_requests();
      w.view.server().clear_requests();
      state.ResumeTiming();
    }
  }
  db_calls += double(s.db.server().requests().size());
  view_calls += double(w.view.server().requests().size());
  if (n > 0) {
    state.counters["db_calls"] = db_calls / double(n);
    state.counters["view_calls"] = view_calls / double(n);
    // The stand-in driver's commands, each on a connection of its own, which the bare side
    // does not send.
    state.counters["driver_calls"] = double(w.driver.calls().size() - dezo_before) / double(n);
    state.counters["driver_opens"] = double(w.driver.opened() - opened_before) / double(n);
  }
}
BENCHMARK(BM_ViewCheckoutCheckinDirectory);

void BM_BareCallsOfViewCheckoutCheckinDirectory(benchmark::State &state) {
  World &w = world();  // first: the driver must be there before the VOB is reached
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  w.view.server().clear_requests();
  if (!checkout_checkin(s, w)) {
    state.SkipWithError("the operations failed");
    return;
  }
  qlbench::RequestReplay v;
  v.calls = w.view.server().requests();
  w.view.server().clear_requests();
  if (v.calls.empty()) {
    state.SkipWithError("no view request recorded");
    return;
  }
  if (!v.open(w.view.tcp_port())) {
    state.SkipWithError("no connection to the view server");
    return;
  }
  int64_t n = 0;
  qlbench::bare_rounds(state, s, [&] { return checkout_checkin(s, w); }, [&] {
    if (++n % 256 == 0) w.view.server().clear_requests();
    return v.send();
  });
  state.counters["view_calls"] = double(v.calls.size());
}
BENCHMARK(BM_BareCallsOfViewCheckoutCheckinDirectory);

}  // namespace

BENCHMARK_MAIN();
