// obj_reprotect_containers of a 50-container snapshot (an element type keeping whole copies, so
// only the source containers) beside the bare clnt_calls it cannot avoid on the same stand-ins:
// the element's file-status read (332) and one list request (41) with the same 50 names; and
// beside the two it sends with the element's status cached: the lock check of the pool's data
// (197, the VOB object and the pool) and the same list request.  The
// VOB's vob-server handle is a TCP one already, as after any request that needed TCP, and the
// VOB is this host's own (its data needs no file copy service), as in the tests.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/object/obj_prot_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/vobsvr.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kContainers = 50;

struct Setup {
  std::unique_ptr<testbed::VobServer> vs;
  testbed::Credmap *mapper = nullptr;  // the setup's
  tbs_dbid_t pool = 0, elem = 0;
  std::vector<std::string> joined;  // relative to the storage directory
  credutl_sid_credentials_t remote{};
  elem_info_t *info = nullptr;
};

// The snapshot as the element module lays it out: the element, its type and pool, and its
// containers "c0" .. "c49" (real files of the pool's directory).
elem_info_t *snapshot(tbs_dbid_t elem, tbs_dbid_t eltype, tbs_dbid_t pool) {
  stg_area_t area = stg_create_area(512);
  auto *info = static_cast<elem_info_t *>(stg_alloc(area, sizeof(elem_info_t)));
  std::memset(info, 0, sizeof *info);
  info->area = area;
  info->element = elem;
  info->eltype = eltype;
  info->source_pool = pool;
  info->conts = static_cast<elem_info_cont_t **>(stg_alloc(area, kContainers * sizeof(void *)));
  for (int i = 0; i < kContainers; ++i) {
    auto *c = static_cast<elem_info_cont_t *>(stg_alloc(area, sizeof(elem_info_cont_t)));
    std::memset(c, 0, sizeof *c);
    c->dbid = db_dbid_t(1000 + i);
    c->pname = stg_area_strdup(area, ("c" + std::to_string(i)).c_str());
    info->conts[info->cont_count++] = c;
  }
  return info;
}

Setup &setup() {
  static Setup *p = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    auto *c = new Setup;
    qlbench::VobsvrSetup server;
    qlbench::start_vobsvr(s, &server);
    c->vs = std::move(server.vs);
    c->mapper = server.mapper;
    c->remote = server.remote;
    const std::string dir = qlbench::host_root() + "/vobsvr_a";
    db_dbid_t eltype = 0;
    {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 12;
      o.name = "sdft";
      o.pool_kind = 1;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      c->pool = id;
      vobdb::Object t;
      t.mtype = 13;
      t.name = "whole";
      t.manager = "whole_copy";
      s.vob->create(t, &eltype, true);
      vobdb::Object e;
      e.mtype = 5;
      e.type = eltype;
      e.fstat.type = 1;
      e.fstat.mode = 0664;
      e.fstat.usid = c->remote.usid;
      e.fstat.gsid = c->remote.gsid;
      s.vob->create(e, &id, true);
      c->elem = id;
    }
    char rel[1024];
    if (pool_get_pname(s.vobh, c->pool, 1, sizeof rel, rel) != 0) abort();
    std::string rel_dir = rel;
    for (char &ch : rel_dir)
      if (ch == '\\') ch = '/';
    std::filesystem::create_directories(dir + "/" + rel_dir);
    for (int i = 0; i < kContainers; ++i) {
      const std::string n = "c" + std::to_string(i);
      c->joined.push_back(std::string(rel) + "\\" + n);
      std::ofstream(dir + "/" + rel_dir + "/" + n) << "x";
    }
    c->info = snapshot(c->elem, eltype, c->pool);
    if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) abort();
    s.vobh->local_known = 1;
    s.vobh->local_answer = 1;
    // The element's status as a command has read it before protecting its containers.
    tbs_fstat_db_t seen{};
    if (map_obj_get_fstat_db(s.vobh, c->elem, &seen) != 0) abort();
    vobsvr_handle_t *h = nullptr;
    if (map_get_vobsvrh_proto(s.vobh, MAP_VOBSVR_TCP, 0, &h) != 0) abort();
    return c;
  }();
  return *p;
}

void BM_ReprotectContainers50(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Setup &c = setup();
  for (auto _ : state) {
    if (obj_reprotect_containers(s.vobh, c.elem, nullptr, c.info, 0, nullptr) != 0) {
      state.SkipWithError("reprotection failed");
      return;
    }
    c.vs->server().clear_requests();
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ReprotectContainers50);

void BM_BareStatusAndListCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Setup &c = setup();
  vobsvr_handle_t *h = nullptr;
  const tbs_uuid_t replica{0x77, 0, 0, 0, 0, {}};
  if (vobsvr_get_handle("hostA", "/vobs/a", &replica, 1, &h) != 0) {
    state.SkipWithError("no handle");
    return;
  }
  std::vector<char *> pnames;
  for (std::string &j : c.joined) pnames.push_back(j.data());
  CLIENT *db_client = s.vobh->dbh->server->client;
  const auto kOver = reinterpret_cast<xdrproc_t>(&dbgen::Proc<332>::over);
  const auto kBack = reinterpret_cast<xdrproc_t>(&dbgen::Proc<332>::back);
  const timeval tv = {60, 0};
  for (auto _ : state) {
    db_obj_get_fstat_db_V3_over over{};
    over.handle = s.vobh->dbh;
    over.object = uint32_t(c.elem);
    db_obj_get_fstat_db_V3_back back{};
    if (clnt_call(db_client, 332, kOver, reinterpret_cast<caddr_t>(&over), kBack,
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.status != 0) {
      state.SkipWithError("status call failed");
      return;
    }
    clnt_freeres(db_client, kBack, reinterpret_cast<caddr_t>(&back));
    if (!qlbench::bare_list_call(h, replica, c.remote, pnames.data(), kContainers)) {
      state.SkipWithError("list call failed");
      return;
    }
    c.vs->server().clear_requests();
    s.db.server().clear_requests();
  }
  vobsvr_free_handle(h);
}
BENCHMARK(BM_BareStatusAndListCalls);

// The calls the reprotection sends once the element's status is cached: the permission check
// on the pool's data asks whether the VOB object or the pool is locked (197), then the list
// request.
void BM_BareLockCheckAndListCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Setup &c = setup();
  vobsvr_handle_t *h = nullptr;
  const tbs_uuid_t replica{0x77, 0, 0, 0, 0, {}};
  if (vobsvr_get_handle("hostA", "/vobs/a", &replica, 1, &h) != 0) {
    state.SkipWithError("no handle");
    return;
  }
  tbs_dbid_t vob_object = 0;
  if (map_get_wk_obj(s.vobh, 1, &vob_object) != 0) {
    state.SkipWithError("no VOB object");
    return;
  }
  std::vector<char *> pnames;
  for (std::string &j : c.joined) pnames.push_back(j.data());
  db_dbid_t objects[2] = {db_dbid_t(vob_object), db_dbid_t(c.pool)};
  CLIENT *db_client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  for (auto _ : state) {
    db_obj_check_locks_V3_over over{};
    over.handle = s.vobh->dbh;
    over.objects.objects_len = 2;
    over.objects.objects_val = objects;
    over.number = 2;
    db_obj_check_locks_V3_back back{};
    if (clnt_call(db_client, 197, reinterpret_cast<xdrproc_t>(xdr_db_obj_check_locks_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_obj_check_locks_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.status != 0) {
      state.SkipWithError("lock check failed");
      return;
    }
    clnt_freeres(db_client, reinterpret_cast<xdrproc_t>(xdr_db_obj_check_locks_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (!qlbench::bare_list_call(h, replica, c.remote, pnames.data(), kContainers)) {
      state.SkipWithError("list call failed");
      return;
    }
    c.vs->server().clear_requests();
    s.db.server().clear_requests();
  }
  vobsvr_free_handle(h);
}
BENCHMARK(BM_BareLockCheckAndListCalls);

}  // namespace

BENCHMARK_MAIN();
