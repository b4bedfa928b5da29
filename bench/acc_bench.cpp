// The access-control frame on its hot paths beside their natural baselines, inside an open read
// transaction as the checks run in their operation's transaction: the lock test over 16
// unlocked objects beside one bare lock question with the same list, and one ACL holder
// answered from the permission cache beside the bare cache read.
#include <benchmark/benchmark.h>

#include <vector>

#include "acc_frame.h"
#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kObjects = 16;
constexpr tbs_acl_permission_set_t kReadInfo = 0x4000;

struct Frame {
  qlbench::VobdbSetup *s = nullptr;
  std::vector<tbs_dbid_t> objects;
  credutl_whole_credentials_t whole{};
  db_db_h_t dbh = nullptr;
};

// Sixteen file elements in the lock-check list, the caches on and their meta-types in them, the caller's bits on
// the first in the permission cache, and a read transaction left open.
Frame &frame() {
  static Frame *f = [] {
    auto *p = new Frame;
    p->s = &qlbench::vobdb_setup();
    {
      auto g = p->s->db.lock();
      for (int i = 0; i < kObjects; ++i) {
        vobdb::Object o;
        o.mtype = 5;
        db_dbid_t id = 0;
        p->s->vob->create(o, &id, true);
        p->objects.push_back(id);
      }
    }
    if (credutl_get_whole_credentials(&p->whole) != 0) abort();
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    vobh_t h = p->s->vobh;
    // The caches of a tool's session, which the checks read their facts from.
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    h->objperm_sids = own;
    map_objperm_cache_save(h, p->objects[0], kReadInfo | 0x2000);
    if (map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &p->dbh) != 0) abort();
    acc_lock_list_reset();
    for (tbs_dbid_t id : p->objects) {
      int32_t m = 0;
      if (acc_lock_list_add(id) != 0 || map_obj_get_mtype(h, id, &m) != 0) abort();
    }
    return p;
  }();
  return *f;
}

void BM_AccCheckLocks16(benchmark::State &state) {
  Frame &f = frame();
  int64_t n = 0;
  for (auto _ : state) {
    if (acc_check_locks(f.s->vobh, 8, &f.whole) != 0) {
      state.SkipWithError("lock test failed");
      break;
    }
    if (++n % 1024 == 0) f.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_AccCheckLocks16);

void BM_BareCheckLocks16(benchmark::State &state) {
  Frame &f = frame();
  int64_t n = 0;
  for (auto _ : state) {
    tbs_boolean_t locked = 1;
    if (db_obj_check_locks(f.dbh, f.objects.data(), kObjects, &locked) != 0 || locked != 0) {
      state.SkipWithError("check failed");
      break;
    }
    benchmark::DoNotOptimize(locked);
    if (++n % 1024 == 0) f.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCheckLocks16);

void BM_AccCheckDbAclCached(benchmark::State &state) {
  Frame &f = frame();
  for (auto _ : state) {
    int granted = 0;
    if (acc_check_db_acl(&granted, f.s->vobh, 8, f.objects[0], 5, kReadInfo, 1) != 0 ||
        !granted) {
      state.SkipWithError("not granted from the cache");
      break;
    }
    benchmark::DoNotOptimize(granted);
  }
}
BENCHMARK(BM_AccCheckDbAclCached);

void BM_BarePermissionCacheRead(benchmark::State &state) {
  Frame &f = frame();
  for (auto _ : state) {
    uint32_t perms = 0;
    if (map_obj_get_permission(f.s->vobh, f.objects[0], &perms) != 0 || !(perms & kReadInfo)) {
      state.SkipWithError("cache read failed");
      break;
    }
    benchmark::DoNotOptimize(perms);
  }
}
BENCHMARK(BM_BarePermissionCacheRead);

}  // namespace

BENCHMARK_MAIN();
