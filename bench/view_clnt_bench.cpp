// View procedures: view_getattr at protocol 9 with property 14 kept on the connection, beside a
// bare clnt_call of procedure 108 with the same records on the same stand-in; and a hit of the
// name cache beside a std::unordered_map keyed by the same key bytes holding the same entry, and
// beside the floor that the cache's own rules put under a hit.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "ks/hash.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_clnt_obj.h"
#include "view_clnt_oc_priv.h"
#include "view_standin.h"

namespace {

using qlbench::kBenchView;

view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.oid = kBenchView;
  f.words[0] = n;
  return f;
}

// A directory 1 holding the file "a.c" (2); property 14 is read once, so that the connection
// keeps it.
qlbench::ViewStandIn &stand_in() {
  static qlbench::ViewStandIn &s = [] () -> qlbench::ViewStandIn & {
    qlbench::ViewStandIn &p = qlbench::view_stand_in([](testbed::ViewFixture &f) {
      view_vstat_t v{};
      v.fstat.type = 1;
      v.fstat.usid = CREDUTL_SID_NOBODY;
      v.fstat.gsid = CREDUTL_SID_NOBODY;
      f.prop(VIEW_PROP_AUTOMATIC, 0).dir(fh(1), {}).file(fh(1), "a.c", fh(2), v);
    });
    uint32_t value = 0;
    if (view_getprop(p.handle, VIEW_PROP_AUTOMATIC, &value) != 0) abort();
    return p;
  }();
  return s;
}

view_clnt_handle_t *handle() { return stand_in().handle; }

void BM_Getattr(benchmark::State &state) {
  view_clnt_handle_t *h = handle();
  const view_fhandle_t obj = fh(2);
  int64_t n = 0;
  for (auto _ : state) {
    view_fhandle_t out{};
    view_vstat_t st{};
    struct timeval t{};
    if (view_getattr(h, &obj, &out, &st, &t, nullptr, nullptr) != 0) {
      state.SkipWithError("getattr failed");
      break;
    }
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_Getattr);

void BM_BareGetattrCall(benchmark::State &state) {
  view_shared_handle_t *v = handle()->vsh;
  int64_t n = 0;
  for (auto _ : state) {
    view_getattr_req_t req{};
    req.hdr.client_id = v->client_id;
    req.hdr.xid = v->xid++;
    req.hdr.view_uuid = v->view_uuid;
    req.obj = fh(2);
    view_getattr_reply_t reply{};
    const timeval wait{305, 0};
    if (clnt_call(v->conn.client, 108, reinterpret_cast<xdrproc_t>(xdr_view_getattr_req_t),
                  reinterpret_cast<caddr_t>(&req),
                  reinterpret_cast<xdrproc_t>(xdr_view_getattr_reply_t),
                  reinterpret_cast<caddr_t>(&reply), wait) != RPC_SUCCESS ||
        reply.hdr.status != 0) {
      state.SkipWithError("call failed");
      break;
    }
    stand_in().trim(++n);
  }
}
BENCHMARK(BM_BareGetattrCall);

void BM_NameCacheHit(benchmark::State &state) {
  view_clnt_handle_t *h = handle();
  view_clnt_cache_all_action(VIEW_CLNT_CACHE_ON);
  const view_fhandle_t dir = fh(1);
  for (auto _ : state) {
    view_fhandle_t out{};
    view_vstat_t st{};
    view_name_state_t ns = 0;
    if (view_clnt_cache_name_lookup(h, &dir, "a.c", 0, "\\a.c", &out, &st, nullptr, nullptr, &ns,
                                    nullptr) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(st);
  }
  view_clnt_cache_all_action(VIEW_CLNT_CACHE_OFF);
}
BENCHMARK(BM_NameCacheHit);

// The same key bytes (view uuid, build session, directory, the two interned texts, kind and
// flags) and the same entry, in a standard map.
struct Key {
  tbs_uuid_t view_uuid;
  view_bhandle_t bhandle;
  view_fhandle_t dir;
  const char *name;
  int32_t kind;
  int32_t flags;
  const char *pname;
};
struct Entry {
  int32_t invalid;
  int32_t status;
  view_name_state_t name_state;
  view_fhandle_t fhandle;
  view_vstat_t vstat;
  uint32_t word;
  int32_t flag;
  struct timeval time;
  tbs_uuid_t oid;
  const char *text;
};

void BM_UnorderedMapHit(benchmark::State &state) {
  static const std::string name = "a.c", pname = "\\a.c";
  std::unordered_map<std::string, Entry> map;
  auto key_of = [](const view_fhandle_t &dir) {
    Key k;
    std::memset(&k, 0, sizeof k);
    k.view_uuid = kBenchView;
    k.dir = dir;
    k.name = name.c_str();
    k.pname = pname.c_str();
    return std::string(reinterpret_cast<const char *>(&k), sizeof k);
  };
  const view_fhandle_t dir = fh(1);
  map[key_of(dir)] = Entry{};
  for (auto _ : state) {
    auto it = map.find(key_of(dir));
    if (it == map.end()) {
      state.SkipWithError("missing");
      break;
    }
    view_vstat_t st = it->second.vstat;
    view_fhandle_t out = it->second.fhandle;
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_UnorderedMapHit);

// What a hit must do besides its table lookup: the asynchronous-interrupt bracket around the
// cache state, the clock read of the time-out and the interning of the two texts; with the
// standard map's lookup, the floor under a hit.
void BM_NameCacheHitFloor(benchmark::State &state) {
  static const std::string name = "a.c", pname = "\\a.c";
  hash_ht_t texts = hash_str_create(64, sizeof(int), 1);
  std::unordered_map<std::string, Entry> map;
  auto key_of = [](const view_fhandle_t &dir, const char *n, const char *p) {
    Key k;
    std::memset(&k, 0, sizeof k);
    k.view_uuid = kBenchView;
    k.dir = dir;
    k.name = n;
    k.pname = p;
    return std::string(reinterpret_cast<const char *>(&k), sizeof k);
  };
  auto intern = [&](const char *text) {
    const char *kept = nullptr;
    void *data = nullptr;
    hash_str_enter(texts, text, &kept, &data);
    return kept;
  };
  const view_fhandle_t dir = fh(1);
  map[key_of(dir, intern(name.c_str()), intern(pname.c_str()))] = Entry{};
  for (auto _ : state) {
    pfm_inhibit();
    benchmark::DoNotOptimize(unix_nt_time(nullptr));
    auto it = map.find(key_of(dir, intern(name.c_str()), intern(pname.c_str())));
    pfm_enable();
    if (it == map.end()) {
      state.SkipWithError("missing");
      break;
    }
    view_vstat_t st = it->second.vstat;
    view_fhandle_t out = it->second.fhandle;
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(out);
  }
  hash_delete_ht(&texts);
}
BENCHMARK(BM_NameCacheHitFloor);

}  // namespace

BENCHMARK_MAIN();
