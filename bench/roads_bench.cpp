// The elements road's hot step: a checkout then a checkin of a file element f.c through dynamic
// view "vw" (vob_utl_checkout_pvt placing the data, vob_utl_checkin storing the edited file),
// beside the bare clnt_calls of the requests the pair sends: the database's, recorded and sent
// again with their moving words (each bare round makes its own version, as the pair does;
// db_replay.h), and the view server's and the vob server's, sent again as their recorded bytes.
// The element's type is a whole copy, as "file" is: its versions' data are copied by the
// client and no type-manager process runs.  The stand-in driver's commands stay in the process
// on both sides of the comparison.  The counters give each side's requests per round.
#include <arpa/inet.h>
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db_replay.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/session/pool.h"
#include "vob/viewutl/utl_ckin_v.h"
#include "vob/viewutl/utl_ckout_v.h"
#include "vobsvr_setup.h"

namespace {

constexpr char kTag[] = "vw";
constexpr char kStg[] = "/vws/vw.vws";
constexpr char kVobRoot[] = "M:\\vw\\vob";
constexpr char kFile[] = "M:\\vw\\vob\\f.c";
constexpr tbs_uuid_t kView = {0x5252, 0x1, 0x2, 0x3, 0x4, {5, 6, 7, 8, 9, 11}};
constexpr vob_mtype_t kMtypeVersion = 8, kViewPrivate = 19;

view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  return f;
}

// File element f.c of the benchmarks' VOB mounted at M:\vw\vob, which the driver and the view
// server show in view "vw": the view selects the view's checkout while there is one, else the
// latest version on \main, whose source container is its cleartext.
struct World {
  qlbench::VobsvrSetup server;
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  testbed::ViewServer view;
  view_clnt_handle_t *handle = nullptr;
  tbs_dbid_t element = 0, main = 0;
  tbs_oid_t elem_oid{};
  std::string pool_rel;  // the source pool, relative to the storage ("\" form)
  std::string on_m;      // f.c on drive M: (Linux)
  vob_event_info_t event{};
  explicit World(const std::string &root) : driver(root), views(driver), vobs(driver) {}
};

// What the view selects at f.c now: the checkout's version (checked out) or the latest on
// \main, and that version's cleartext.  The database lock is held.
struct Shown {
  tbs_oid_t oid{};
  bool checked_out = false;
  std::string cltxt;
};
Shown shown(qlbench::VobdbSetup &s, const World &w) {
  Shown out;
  for (const auto &[ver, who] : s.vob->queries.ckouts)
    if (const vobdb::Object *o = s.vob->find(ver); o != nullptr && o->element == w.element) {
      out.oid = o->oid;
      out.checked_out = true;
      return out;
    }
  const vobdb::Object *b = s.vob->find(w.main);
  if (b == nullptr || b->children.empty()) return out;
  const db_dbid_t latest = b->children.back();
  out.oid = s.vob->find(latest)->oid;
  auto ctr = s.vob->ver_containers.find(latest);
  if (ctr != s.vob->ver_containers.end())
    if (auto name = s.vob->containers.find(ctr->second); name != s.vob->containers.end())
      out.cltxt = w.pool_rel + "\\" + name->second;
  return out;
}

World &world() {
  static World *w = [] {
    setenv("ORVEX_NO_WS", "TRUE", 1);
    // The drive map is read when the host layer starts, and whether a driver serves is settled
    // once per process: both go first.
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/mdrive/vw/vob");
    std::ofstream(root + "/host.conf", std::ios::app) << "drive.m = " << root << "/mdrive\n";
    auto *p = new World(root);
    p->on_m = root + "/mdrive/vw/vob/f.c";
    if (!p->driver.start(DEZO_VIEW_ROOT_TYPE)) abort();
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    qlbench::start_vobsvr(s, &p->server);
    // Each version's whole copy is a container of its own beside the element's first.
    p->server.vs->fresh_names(true);
    // Its storage reached by a share of this host, where the client copies each version's data.
    const std::string stg = qlbench::share_storage(s);
    tbs_oid_t dir_oid{};
    tbs_dbid_t pool = 0;
    {
      auto g = s.db.lock();
      vobdb::Vob &vob = *s.vob;
      vobdb::Fixture f(vob);
      const db_dbid_t local = f.replica("L", 0, true);
      f.wk(21, local);
      dir_oid = vob.find(f.dir_element("vob", 1).versions.at(0))->oid;
      vobdb::Object type;
      type.mtype = 13;
      type.name = "file";
      type.type_word = 5;
      type.manager = "whole_copy";
      const db_dbid_t eltype = f.object(type);
      vobdb::Object sp;
      sp.mtype = 12;
      sp.name = "sdft";
      sp.pool_kind = 1;
      pool = f.object(sp);
      vobdb::Object cp;
      cp.mtype = 12;
      cp.name = "cdft";
      cp.pool_kind = 3;
      const db_dbid_t cpool = f.object(cp);
      const auto e = f.element("f.c", 1);
      p->element = e.element;
      p->main = e.main;
      p->elem_oid = vob.find(e.element)->oid;
      vob.modify(e.element, [&](vobdb::Object &x) {
        x.type = eltype;
        x.pool = pool;
        x.pools = {0, pool, 0, cpool};
      }, true);
      vob.containers[9000] = "c0";
      vob.ver_containers[e.versions.at(0)] = 9000;
      vob.modify(e.versions.at(0), [](vobdb::Object &x) { x.fstat.mode = 0444; }, true);
      std::vector<db_dbid_t> ids;
      for (const auto &[id, o] : vob.objects()) ids.push_back(id);
      for (const db_dbid_t id : ids)
        vob.modify(id, [p, local](vobdb::Object &o) {
          o.master = local;
          o.fstat.usid = p->server.remote.usid;
          o.fstat.gsid = p->server.remote.gsid;
        }, true);
    }
    char rel[1024] = "";
    if (pool_get_pname(s.vobh, pool, 1, sizeof rel, rel) != 0) abort();
    p->pool_rel = rel;
    const std::string pool_dir = root + "/vobsvr_a/" + qlbench::host_form(rel);
    std::filesystem::create_directories(pool_dir);
    std::ofstream(pool_dir + "/c0") << "data 0\n";
    p->vobs.with([&](testbed::DezoVobModel &m) {
      testbed::DezoVob a;
      a.tag = "\\a";
      a.root = kVobRoot;
      a.stg_path = stg;
      a.host = "hostA";
      a.host_path = "/vobs/a";
      a.vob_oid = s.vob_oid;
      a.replica_uuid.time_low = 0x77;
      m.vobs = {a};
      m.not_found = TBS_ST_NOT_OBJECT;
      return 0;
    });
    World *world = p;
    p->views.with([&](testbed::DezoModel &m) {
      m.views[kTag] = {kTag, kView, "\\\\hostA\\vws\\vw.vws", "hostA", kStg};
      testbed::DezoObject dir;
      dir.vstat.mtype = 3;
      dir.view_uuid = kView;
      dir.tag = kTag;
      dir.fh = fh(1);
      dir.oid = dir.vstat.obj_oid = dir_oid;
      m.objects[kVobRoot] = dir;
      // The driver shows the view's checkout at f.c as the view's own file of the element,
      // else the version the view selects.
      m.xstat = [&s, world](const std::string &pname, bool held, testbed::DezoObject &o) {
        if (pname != kFile) return held;
        auto g = s.db.lock();
        const Shown now = shown(s, *world);
        o.view_uuid = kView;
        o.tag = kTag;
        o.fh = fh(2);
        o.vstat.elem_oid = world->elem_oid;
        o.vstat.mtype = now.checked_out ? kViewPrivate : kMtypeVersion;
        o.oid = now.checked_out ? TBS_OID_NULL : now.oid;
        o.vstat.obj_oid = o.oid;
        return true;
      };
      return 0;
    });
    testbed::ViewFixture vf(p->view.model());
    vf.view(kView, kStg).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_SNAPSHOT, 0);
    view_vstat_t file{};
    file.mtype = kMtypeVersion;
    vf.file(fh(1), "f.c", fh(2), file);
    vf.current().selector = [&s, world](const std::string &name, testbed::ViewObject &o) {
      if (name != "f.c") return;
      auto g = s.db.lock();
      const Shown now = shown(s, *world);
      o.vstat.obj_oid = now.oid;
      o.vstat.mtype = kMtypeVersion;
      o.name_state = 1;
      o.word = 1;
      if (!now.cltxt.empty()) o.texts["cltxt"] = now.cltxt;
    };
    // Once f.c names the checked-in version the view shows that version there: the view's
    // own file goes.
    vf.current().oid_changed = [world](const testbed::ViewObject &o) {
      if (o.fhandle.words[0] == 2) std::filesystem::remove(world->on_m);
    };
    if (!p->view.start("127.0.1.1")) abort();
    p->view.register_with(s.broker, "/vws");
    char text[64];
    s.registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostA;-local_path=") + kStg +
                                            ";-view_uuid=" + tbs_uuid_to_str(&kView, text) + ";");
    s.registry->put(RGY_DB_VIEW_TAG,
                    std::string("-tag=") + kTag +
                        ";-hostname=hostA;-global_path=\\\\hostA\\vws\\vw.vws;-view_uuid=" +
                        tbs_uuid_to_str(&kView, text) + ";",
                    "site");
    if (view_get_handle_config("", "hostA", kStg, &kView, 0, &p->handle) != 0) abort();
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &p->event) != 0) abort();
    return p;
  }();
  return *w;
}

// One round of the road's step: f.c checked out with its data placed, edited, checked in.
bool checkout_checkin(qlbench::VobdbSetup &s, World &w) {
  tbs_dbid_t ck = 0, made = 0;
  if (vob_utl_checkout_pvt(s.vobh, kFile, kFile, w.element, w.main, 0, 0, w.handle, kTag,
                           "hostA", kStg, &kView, CKOUT_OPT_NO_SELECTION_WARN, nullptr, 0,
                           &w.event, nullptr, nullptr, nullptr, 0, nullptr, &ck) != 0 ||
      ck == 0)
    return false;
  std::ofstream(w.on_m, std::ios::app) << "edited\n";
  return vob_utl_checkin(s.vobh, kFile, nullptr, w.element, w.main, kTag, "hostA", kStg, &kView,
                         0, 0, 0, 0, 0, 0, &w.event, &made) == 0 &&
         made == ck;
}

// The requests each server the pair reaches received.
struct Counts {
  size_t db = 0, view = 0, vobsvr = 0;
};
Counts counts(qlbench::VobdbSetup &s, World &w) {
  return {s.db.server().requests().size(), w.view.server().requests().size(),
          w.server.vs->server().requests().size()};
}
void clear(qlbench::VobdbSetup &s, World &w) {
  s.db.server().clear_requests();
  w.view.server().clear_requests();
  w.server.vs->server().clear_requests();
}

void BM_RoadCheckoutCheckinFile(benchmark::State &state) {
  World &w = world();  // first: the driver must be there before the VOB is reached
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  clear(s, w);
  int64_t n = 0;
  double db = 0, view = 0, vobsvr = 0;
  for (auto _ : state) {
    if (!checkout_checkin(s, w)) {
      state.SkipWithError("the operations failed");
      break;
    }
    ++n;
  }
  const Counts c = counts(s, w);
  db += double(c.db);
  view += double(c.view);
  vobsvr += double(c.vobsvr);
  clear(s, w);
  if (n > 0) {
    state.counters["db_calls"] = db / double(n);
    state.counters["view_calls"] = view / double(n);
    state.counters["vobsvr_calls"] = vobsvr / double(n);
  }
}
// Each round leaves a version and its container: a bounded number of rounds.
BENCHMARK(BM_RoadCheckoutCheckinFile)->Iterations(150);

// An answer read and dropped.
bool_t dropped(XDR *, void *) { return TRUE; }

// A server's requests of one round of the pair, sent as their bytes on a connection of their
// own; each answer is read and dropped.
struct Replay {
  CLIENT *client = nullptr;
  std::vector<testbed::Request> calls;
  bool open(uint16_t port) {
    if (calls.empty()) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.1.1", &at.sin_addr);
    int sock = RPC_ANYSOCK;
    client = clnttcp_create(&at, calls.front().prog, calls.front().vers, &sock, 0, 0);
    return client != nullptr;
  }
  bool send() {
    const timeval tv = {60, 0};
    for (testbed::Request &r : calls)
      if (clnt_call(client, r.proc, reinterpret_cast<xdrproc_t>(&qlbench::put_raw),
                    reinterpret_cast<caddr_t>(&r.args), reinterpret_cast<xdrproc_t>(&dropped),
                    nullptr, tv) != RPC_SUCCESS)
        return false;
    return true;
  }
  ~Replay() {
    if (client != nullptr) clnt_destroy(client);
  }
};

void BM_BareCallsOfRoadCheckoutCheckinFile(benchmark::State &state) {
  World &w = world();  // first: the driver must be there before the VOB is reached
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  clear(s, w);
  if (!checkout_checkin(s, w)) {
    state.SkipWithError("the operations failed");
    return;
  }
  // The vob server answers both transports on one port: its requests go again over TCP.
  Replay view, vobsvr;
  view.calls = w.view.server().requests();
  vobsvr.calls = w.server.vs->server().requests();
  clear(s, w);
  if (!view.open(w.view.tcp_port()) || !vobsvr.open(w.server.vs->port())) {
    state.SkipWithError("no connection to the view server or the vob server");
    return;
  }
  int64_t n = 0;
  qlbench::bare_rounds(state, s, [&] { return checkout_checkin(s, w); }, [&] {
    if (++n % 64 == 0) {
      w.view.server().clear_requests();
      w.server.vs->server().clear_requests();
    }
    return view.send() && vobsvr.send();
  });
  state.counters["view_calls"] = double(view.calls.size());
  state.counters["vobsvr_calls"] = double(vobsvr.calls.size());
}
BENCHMARK(BM_BareCallsOfRoadCheckoutCheckinFile)->Iterations(150);

}  // namespace

BENCHMARK_MAIN();
