// do_promote of a 1 MB derived object, and elem_change_pool to a cleartext pool, each beside
// its bare calls.  The promotion runs against hostA's stand-ins: the database, the vob server
// acting on the VOB's storage directory (where the promote server's copies land), the view
// server of the view that built the object (found through the registry) and that view's
// promote server, which copies the view's 1 MB readable copy into the temporary container.
// The bare side sends what the operation sends, as plain clnt_calls: its database requests,
// its view calls (contact, two property reads, the replica root, the object by oid, the
// readable copy) and its vob server calls (contact, the container's two directories, the
// temporary container, making it permanent), each recorded once and sent again with the same
// bytes, and the promote server's connection, contact, copy and exit written out by hand.
// Both sides start every round from the same saved database with the promoted container
// removed (timer paused), so that every round copies the megabyte again.  The cleartext pool
// change touches no container: its bare side is its database requests alone.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brokd/brokd_find.h"
#include "brokd/rgy.h"
#include "credmap/credmap_auth.h"
#include "db_replay.h"
#include "ks/credutl.h"
#include "nt/ntregy.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/promote/promote_standin.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "view_clnt_oc_priv.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/clnt/view_xdr.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/vobsvr.h"
#include "vob/session/vobsvr_xdr.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/elem_change_w.h"
#include "vob/version/promote.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr size_t kDoSize = size_t(1) << 20;
constexpr char kViewStg[] = "/vws/p.vws";
constexpr db_dbid_t kViewDbid = 900;
constexpr vob_mtype_t kMtypePool = 12;
constexpr tbs_uuid_t kView = {0x5150, 0x1, 0x2, 0x3, 0x4, {1, 2, 3, 4, 5, 6}};

view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  f.oid.time_low = n;
  return f;
}

std::string slashed(std::string p) {
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

struct World {
  std::unique_ptr<vobdb::Vob> saved;
  tbs_dbid_t dobj = 0, derived_pool = 0, element = 0, ct_pool = 0;
  tbs_oid_t oid{};
  std::string pool_dir;  // the derived pool's directory (Linux)
  testbed::ViewServer *view = nullptr;
  testbed::PromoteServer *promote = nullptr;
  qlbench::VobsvrSetup *vobsvr = nullptr;
};

// The view server, its registry entries and its promote server on hostA; the derived object
// "a.o" built in that view, with its configuration record; a file element "foo.c" and a
// cleartext pool "ct".  The caller owns everything.
World &world(qlbench::VobdbSetup &s) {
  static World *w = [&s] {
    auto *p = new World;
    const std::string &root = qlbench::host_root();
    // The vob server acts on the storage directory the VOB is registered with, seen from the
    // host's root: where the promote server resolves the destinations it is sent.
    p->vobsvr = new qlbench::VobsvrSetup;
    qlbench::start_vobsvr(s, p->vobsvr);
    std::filesystem::create_directories(root + "/vobsvr_a");
    std::filesystem::create_directories(root + "/vobs");
    std::filesystem::create_symlink(root + "/vobsvr_a", root + "/vobs/a");
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    s.vobh->owner_sids = own;
    // The setup's registry on hostA, region "site".
    testbed::Registry *registry = s.registry;
    char uuid_text[64];
    const std::string id = std::string("-view_uuid=") + tbs_uuid_to_str(&kView, uuid_text) + ";";
    registry->put(RGY_DB_VIEW_TAG, "-tag=p;-hostname=hostA;-global_path=\\\\hostA\\vws\\p.vws;" + id,
                  "site");
    registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostA;-local_path=") + kViewStg +
                                          ";" + id);
    // The view's readable copy of the derived object.
    std::filesystem::create_directories(root + "/drive_c/vws");
    {
      std::ofstream out(root + "/drive_c/vws/copy", std::ios::binary);
      const std::string data(kDoSize, 'd');
      out << data;
    }
    p->oid.time_low = 0x5151;
    p->oid.node[5] = 9;
    auto *view = new testbed::ViewServer;
    {
      view_vstat_t vstat{};
      vstat.fstat.type = TBS_FTYPE_FILE;
      vstat.fstat.mode = 0644;
      vstat.fstat.size = int64_t(kDoSize);
      vstat.fstat.mtime = {1700000000, 0};
      vstat.fstat.xtime = {1700000001, 0};
      // Owned by the caller as the view's host knows it.
      vstat.fstat.usid = p->vobsvr->remote.usid;
      vstat.fstat.gsid = p->vobsvr->remote.gsid;
      std::memcpy(&vstat.obj_oid, &p->oid, sizeof p->oid);
      testbed::ViewFixture vf(view->model());
      vf.view(kView, kViewStg);
      vf.dir(fh(1), {});
      vf.file(fh(1), "a.o", fh(2), vstat)
          .text(fh(2), "cltxt", "C:\\vws\\copy")
          .text(fh(2), "cltxt_flags", "0");
    }
    if (!view->start("127.0.1.1")) abort();
    view->register_with(s.broker, "/vws");
    p->view = view;
    auto *promote = new testbed::PromoteServer(kView, kViewStg);
    promote->set_host_root(root);
    if (!promote->start("127.0.1.1")) abort();
    promote->register_with(s.broker);
    p->promote = promote;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object pool;
      pool.mtype = kMtypePool;
      pool.name = "ddft";
      pool.pool_kind = 2;
      s.vob->create(pool, &p->derived_pool, true);
      const auto dir = f.dir_element("obj");
      s.vob->modify(dir.element, [&](vobdb::Object &o) { o.pools = {0, 0, p->derived_pool}; },
                    true);
      s.vob->queries.views[kViewDbid] = vobdb::ViewRow{kView, "hostA", kViewStg};
      vobdb::Object o;
      o.mtype = 9;
      o.oid = p->oid;
      o.fstat.type = TBS_FTYPE_FILE;
      o.fstat.mode = 0444;
      o.fstat.nlink = 3;
      p->dobj = f.object(o);
      vobdb::Vob::DoRecord rec;
      rec.place = kViewDbid;
      rec.names = {{dir.element, "a.o"}};
      s.vob->do_records[p->dobj] = rec;
      vobdb::Object ct;
      ct.mtype = kMtypePool;
      ct.name = "ct";
      ct.pool_kind = 3;
      s.vob->create(ct, &p->ct_pool, true);
      p->element = f.element("foo.c", 3).element;
      std::vector<db_dbid_t> ids;
      for (const auto &[dbid, obj] : s.vob->objects()) ids.push_back(dbid);
      for (db_dbid_t dbid : ids)
        s.vob->modify(dbid, [&](vobdb::Object &obj) {
          obj.fstat.usid = own.usid;
          obj.fstat.gsid = own.gsid;
        }, true);
      // The derived object's status holds the caller as the database's host knows it: its
      // reads map it back.
      s.vob->modify(p->dobj, [&](vobdb::Object &obj) {
        obj.fstat.usid = p->vobsvr->remote.usid;
        obj.fstat.gsid = p->vobsvr->remote.gsid;
      }, true);
    }
    char rel[1024];
    if (pool_get_pname(s.vobh, p->derived_pool, 1, sizeof rel, rel) != 0) abort();
    p->pool_dir = root + "/vobsvr_a/" + slashed(rel);
    std::filesystem::create_directories(p->pool_dir);
    char bytes[] = "built";
    tbs_cr_compressed_t data{6, 5, bytes};
    vob_cr_h_t cr = 0;
    if (cr_create(s.vobh, nullptr, nullptr, nullptr, &data, &p->oid, 1, nullptr, 0, 0, 0, nullptr,
                  0, &cr) != 0)
      abort();
    const int32_t rise[] = {1};
    if (do_oid_update_ref_batch(s.vobh, &p->oid, &kView, rise, 1) != 0) abort();
    {
      auto g = s.db.lock();
      s.vob->do_records[p->dobj].record = cr;
      p->saved = std::make_unique<vobdb::Vob>(*s.vob);
    }
    return p;
  }();
  (void)map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0);
  return *w;
}

// The saved database again, and no container in the derived pool.
void restore(qlbench::VobdbSetup &s, const World &w) {
  {
    auto g = s.db.lock();
    *s.vob = *w.saved;
  }
  // The view's readable copy answers without its flag once more.
  testbed::ViewFixture(w.view->model()).on(kView).text(fh(2), "cltxt_flags", "0");
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(w.pool_dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

void trim(qlbench::VobdbSetup &s, const World &w, int64_t n) {
  if (n % 64 != 0) return;
  s.db.server().clear_requests();
  w.view->server().clear_requests();
  w.promote->server().clear_requests();
  w.vobsvr->vs->server().clear_requests();
}

vob_event_info_t event() {
  static const vob_event_info_t record = [] {
    vob_event_info_t e{};
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &e) != 0) abort();
    e.time = {1700000000, 0};
    return e;
  }();
  return record;
}

bool promote(qlbench::VobdbSetup &s, const World &w) { return do_promote(s.vobh, w.dobj) == 0; }

bool change_pool(qlbench::VobdbSetup &s, const World &w) {
  const vob_event_info_t e = event();
  return elem_change_pool(s.vobh, w.element, w.ct_pool, 0, &e) == 0;
}

template <class Op>
void run_op(benchmark::State &state, qlbench::VobdbSetup &s, const World &w, Op op) {
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(s, w);
    trim(s, w, ++n);
    state.ResumeTiming();
    if (!op()) {
      state.SkipWithError("operation failed");
      break;
    }
  }
}

// The database requests of one run of `op` from the saved database, their statuses learnt.
template <class Op>
std::vector<qlbench::Call> db_calls(qlbench::VobdbSetup &s, const World &w, Op op) {
  restore(s, w);
  s.db.server().clear_requests();
  if (!op()) return {};
  std::vector<qlbench::Call> calls;
  for (const testbed::Request &r : s.db.server().requests())
    calls.push_back(qlbench::recorded_call(r));
  s.db.server().clear_requests();
  restore(s, w);
  if (!qlbench::replay(s.vobh->dbh->server->client, calls, true)) return {};
  return calls;
}

void BM_ChangePool(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  World &w = world(s);
  run_op(state, s, w, [&] { return change_pool(s, w); });
}
BENCHMARK(BM_ChangePool);

void BM_ChangePoolBare(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  World &w = world(s);
  std::vector<qlbench::Call> calls = db_calls(s, w, [&] { return change_pool(s, w); });
  if (calls.empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  CLIENT *client = s.vobh->dbh->server->client;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(s, w);
    trim(s, w, ++n);
    state.ResumeTiming();
    if (!qlbench::replay(client, calls)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.counters["calls"] = double(calls.size());
}
BENCHMARK(BM_ChangePoolBare);

void BM_Promote(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  World &w = world(s);
  run_op(state, s, w, [&] { return promote(s, w); });
}
BENCHMARK(BM_Promote);

// --- The promotion's bare calls ---

struct Sent {
  uint32_t proc;
  testbed::Bytes args;
  int32_t status = -1;  // its reply's status, learnt at its first sending
};

// A recorded request sent again with its own bytes, the reply decoded with its filter and
// freed; true when the call went through and the reply's status word (at `status_at`) is the
// one it answered the first time.
template <class Rep>
bool resend(CLIENT *client, Sent &c, bool_t (*filter)(XDR *, Rep *), size_t status_at) {
  const timeval tv = {60, 0};
  Rep r{};
  bool ok = clnt_call(client, c.proc, reinterpret_cast<xdrproc_t>(&qlbench::put_raw),
                      reinterpret_cast<caddr_t>(&c.args), reinterpret_cast<xdrproc_t>(filter),
                      reinterpret_cast<caddr_t>(&r), tv) == RPC_SUCCESS;
  int32_t status = 0;
  std::memcpy(&status, reinterpret_cast<const char *>(&r) + status_at, sizeof status);
  if (ok && c.status < 0) c.status = status;
  ok = ok && status == c.status;
  clnt_freeres(client, reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<caddr_t>(&r));
  return ok;
}

std::vector<Sent> sent(const std::vector<testbed::Request> &requests) {
  std::vector<Sent> out;
  for (const testbed::Request &r : requests) out.push_back({r.proc, r.args, -1});
  return out;
}

bool view_call(CLIENT *client, Sent &c) {
  switch (c.proc) {
    case VIEW_PROC_CONTACT:
      return resend(client, c, xdr_view_contact_reply_t,
                    offsetof(view_contact_reply_t, hdr.status));
    case 54:
      return resend(client, c, xdr_view_getprop_reply_t,
                    offsetof(view_getprop_reply_t, hdr.status));
    case 105:
      return resend(client, c, xdr_view_getattr_reply_t,
                    offsetof(view_getattr_reply_t, hdr.status));
    case 120:
      return resend(client, c, xdr_view_find_oid_reply_t,
                    offsetof(view_find_oid_reply_t, hdr.status));
    case 12:
      return resend(client, c, xdr_view_cltxt_reply_t,
                    offsetof(view_cltxt_reply_t, hdr.status));
    default:
      return false;
  }
}

bool vobsvr_call(CLIENT *client, Sent &c) {
  switch (c.proc) {
    case VOBSVR_PROC_CONTACT:
      return resend(client, c, xdr_vobsvr_contact_reply_t,
                    offsetof(vobsvr_contact_reply_t, hdr.status));
    case VOBSVR_PROC_CREATE_CONTAINER:
      return resend(client, c, xdr_vobsvr_create_container_reply_t,
                    offsetof(vobsvr_create_container_reply_t, hdr.status));
    case VOBSVR_PROC_MAKE_PERMANENT:
      return resend(client, c, xdr_vobsvr_make_container_permanent_reply_t,
                    offsetof(vobsvr_make_container_permanent_reply_t, hdr.status));
    default:
      return false;
  }
}

// The promote server's side by hand: the broker's connection, the nobody identity, the
// contact, the copy and the exit, each reply checked.
bool promote_calls(const testbed::PromoteServer::Copy &copy) {
  const brokd_rpc_trait_t trait{PROMOTE_PROGRAM, PROMOTE_VERSION, BROKD_PROTO_TCP};
  brokd_server_conn_t conn{};
  conn.socket = -1;
  conn.tcp = 1;
  if (brokd_connect_to_server("hostA", &trait, &conn, &kView, kViewStg, "promote_server") != 0)
    return false;
  CLIENT *client = conn.client;
  if (client->cl_auth != nullptr) auth_destroy(client->cl_auth);
  client->cl_auth = credmap_authunix_create_nobody();
  const timeval tv = {3600, 0};
  promote_contact_req_t q{{0, 0}, PROMOTE_PROTOCOL};
  promote_contact_reply_t p{};
  bool ok = clnt_call(client, PROMOTE_PROC_CONTACT,
                      reinterpret_cast<xdrproc_t>(xdr_promote_contact_req_t),
                      reinterpret_cast<caddr_t>(&q),
                      reinterpret_cast<xdrproc_t>(xdr_promote_contact_reply_t),
                      reinterpret_cast<caddr_t>(&p), tv) == RPC_SUCCESS &&
            p.hdr.status == 0 && p.hdr.xid == 0 && p.protocol == PROMOTE_PROTOCOL;
  promote_copy_do_req_t c{};
  c.hdr = {0, 1};
  c.src_pname = const_cast<char *>(copy.src.c_str());
  c.vob_host = const_cast<char *>(copy.vob_host.c_str());
  c.vob_stg_pname = const_cast<char *>(copy.vob_stg.c_str());
  c.replica_uuid = copy.replica;
  c.dst_pname = const_cast<char *>(copy.dst.c_str());
  promote_null_reply_t r{};
  ok = ok &&
       clnt_call(client, PROMOTE_PROC_COPY_DO,
                 reinterpret_cast<xdrproc_t>(xdr_promote_copy_do_req_t),
                 reinterpret_cast<caddr_t>(&c),
                 reinterpret_cast<xdrproc_t>(xdr_promote_null_reply_t),
                 reinterpret_cast<caddr_t>(&r), tv) == RPC_SUCCESS &&
       r.status == 0 && r.xid == 1;
  promote_null_req_t e{0, 2};
  ok = ok &&
       clnt_call(client, PROMOTE_PROC_EXIT, reinterpret_cast<xdrproc_t>(xdr_promote_null_req_t),
                 reinterpret_cast<caddr_t>(&e),
                 reinterpret_cast<xdrproc_t>(xdr_promote_null_reply_t),
                 reinterpret_cast<caddr_t>(&r), tv) == RPC_SUCCESS &&
       r.status == 0 && r.xid == 2;
  auth_destroy(client->cl_auth);
  client->cl_auth = nullptr;
  clnt_destroy(client);
  return ok;
}

void BM_PromoteBare(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  World &w = world(s);
  // One promotion recorded at every server.
  w.view->server().clear_requests();
  w.promote->server().clear_requests();
  w.vobsvr->vs->server().clear_requests();
  std::vector<qlbench::Call> db = db_calls(s, w, [&] { return promote(s, w); });
  std::vector<Sent> view = sent(w.view->server().requests());
  std::vector<Sent> before, after;  // the vob server's calls before and after the copy
  for (Sent &c : sent(w.vobsvr->vs->server().requests()))
    (c.proc == VOBSVR_PROC_MAKE_PERMANENT ? after : before).push_back(c);
  const std::vector<testbed::PromoteServer::Copy> copies = w.promote->copies();
  if (db.empty() || view.empty() || before.empty() || after.size() != 1 || copies.empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  view_clnt_handle_t *vh = nullptr;
  if (view_get_handle_by_uuid(&kView, "hostA", kViewStg, 0, &vh) != 0) {
    state.SkipWithError("no view handle");
    return;
  }
  vobsvr_handle_t *vs = nullptr;
  if (map_get_vobsvrh(s.vobh, &vs) != 0) {
    state.SkipWithError("no vob server handle");
    return;
  }
  CLIENT *db_client = s.vobh->dbh->server->client;
  CLIENT *view_client = vh->vsh->conn.client;
  CLIENT *vs_client = vs->client;
  // Each failure names the call that failed.
  auto round = [&] {
    if (!qlbench::replay(db_client, db)) return fprintf(stderr, "db\n"), false;
    for (Sent &c : view)
      if (!view_call(view_client, c)) return fprintf(stderr, "view %u\n", c.proc), false;
    for (Sent &c : before)
      if (!vobsvr_call(vs_client, c)) return fprintf(stderr, "vs %u\n", c.proc), false;
    if (!promote_calls(copies.back())) return fprintf(stderr, "promote\n"), false;
    return vobsvr_call(vs_client, after[0]) || (fprintf(stderr, "vs after\n"), false);
  };
  // One round untimed, which learns the statuses the servers answer.
  restore(s, w);
  if (!round()) {
    state.SkipWithError("call failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(s, w);
    trim(s, w, ++n);
    state.ResumeTiming();
    if (!round()) {
      state.SkipWithError("call failed");
      break;
    }
  }
  view_free_handle(vh);
  state.counters["calls"] =
      double(db.size() + view.size() + before.size() + after.size() + 3);
}
BENCHMARK(BM_PromoteBare);

}  // namespace

BENCHMARK_MAIN();
