// The verbose dump of a file element whose 200 versions lie on 10 branches (its header, pools,
// branch tree and tail) beside its natural baseline: the same database reads made one by one
// without printing.  Both run with the per-VOB caches off, so that every read is a round trip,
// and the message layer discards what the dump prints.
//
// And an element with two versions duplicated from a second VOB of the family (the element, its
// main branch and version 0, then version 1) beside the database requests that sends, recorded
// from the stand-in and sent again as bare calls on the destination's client, each round a new
// source element.  The vob server's clock requests (one per event) are left out of the bare
// side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/check/obj_dump.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "db_replay.h"
#include "muted.h"
#include "vob/object/event.h"
#include "vob/object/ob_settings_w.h"
#include "vob/viewutl/vob_dup.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kBranches = 10;
constexpr int kVersionsPerBranch = 20;

struct Branched {
  qlbench::VobdbSetup *s = nullptr;
  db_dbid_t element = 0;
};

Branched &branched() {
  static Branched *made = [] {
    auto *b = new Branched;
    b->s = &qlbench::vobdb_setup();
    {
      auto g = b->s->db.lock();
      vobdb::Fixture f(*b->s->vob);
      const auto e = f.element("big.c", kVersionsPerBranch);
      b->element = e.element;
      for (int i = 1; i < kBranches; ++i) {
        char type[16];
        std::snprintf(type, sizeof type, "b%d", i);
        const db_dbid_t br = f.branch(e.versions[size_t(i)], type);
        for (int v = 0; v < kVersionsPerBranch; ++v) f.version(br);
      }
    }
    qlbench::mute_for_process();
    return b;
  }();
  return *made;
}

void BM_DumpElementVerbose(benchmark::State &state) {
  Branched &b = branched();
  int64_t n = 0;
  for (auto _ : state) {
    if (obj_dump(b.s->vobh, b.element, 1) != 0) {
      state.SkipWithError("dump failed");
      return;
    }
    if (++n % 16 == 0) b.s->db.server().clear_requests();
  }
  b.s->db.server().clear_requests();
  (void)obj_dump(b.s->vobh, b.element, 1);
  state.counters["round_trips"] = double(b.s->db.server().requests().size());
  if (std::getenv("QL_BENCH_PROCS") != nullptr)
    for (const auto &r : b.s->db.server().requests()) std::fprintf(stderr, "D %u\n", r.proc);
}
BENCHMARK(BM_DumpElementVerbose)->Unit(benchmark::kMicrosecond);

// The branch and its sub-branches, depth first, with their pathnames.
bool walk(vobh_t v, tbs_dbid_t branch) {
  char pname[1024];
  if (branch_get_pname(v, branch, sizeof pname, pname) != 0) return false;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t subs[8];
    int32_t count = 0;
    if (branch_next_sub_branches(v, branch, &cursor, 8, subs, &count) != 0) return false;
    for (int32_t i = 0; cursor != nullptr && i < count; ++i)
      if (!walk(v, subs[i])) return false;
  } while (cursor != nullptr);
  return true;
}

// The reads of the dump, made bare in one read transaction.
bool bare_reads(vobh_t v, tbs_dbid_t e) {
  db_db_h_t dbh = nullptr;
  if (map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) return false;
  uint32_t flags = 0;
  int32_t mtype = 0, level = 0;
  tbs_dbid_t type = 0, rolemap = 0, master = 0, pool = 0, crde = 0, main = 0;
  tbs_oid_t oid{};
  tbs_fstat_db_t fs{};
  char name[1024];
  bool ok = map_obj_get_info(v, e, &flags, &mtype, &type, &oid) == 0 &&
            obj_get_stored_fstat_db(v, e, &fs) == 0 && map_obj_get_fstat_db(v, e, &fs) == 0 &&
            map_get_feature_level(v, &level) == 0 &&
            obj_get_rolemap(v, e, 1, 0, 0, &rolemap) == 0 &&
            obj_get_master(v, e, 1, &master) == 0 && obj_get_master(v, e, 0, &master) == 0 &&
            map_obj_get_flags(v, e, &flags) == 0;
  for (const vob_poolkind_t kind : {1, 3, 2})
    ok = ok && elem_get_pool(v, e, kind, &pool) == 0;
  ok = ok && elem_get_crde(v, e, &crde) == 0 && elem_get_main_branch(v, e, &main) == 0 &&
       walk(v, main);
  {
    stg_area_t area = stg_create_area(1024);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t types[8];
    vob_value_t values[8];
    int32_t count = 0;
    ok = ok && area != nullptr &&
         obj_next_attrs(v, e, &cursor, 8, area, types, values, &count) == 0;
    (void)ob_cursor_close(v, &cursor);
    stg_delete_area(&area);
  }
  for (const int from : {1, 0}) {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t hl[8];
    int32_t count = 0;
    ok = ok && obj_next_hlinks(v, e, 0, from, &cursor, 8, hl, &count) == 0;
    (void)ob_cursor_close(v, &cursor);
  }
  (void)name;
  (void)map_db_end_trans(v, &dbh);
  return ok;
}

void BM_BareReadsOfTheDump(benchmark::State &state) {
  Branched &b = branched();
  int64_t n = 0;
  for (auto _ : state) {
    if (!bare_reads(b.s->vobh, b.element)) {
      state.SkipWithError("read failed");
      return;
    }
    if (++n % 16 == 0) b.s->db.server().clear_requests();
  }
  b.s->db.server().clear_requests();
  (void)bare_reads(b.s->vobh, b.element);
  state.counters["round_trips"] = double(b.s->db.server().requests().size());
  if (std::getenv("QL_BENCH_PROCS") != nullptr)
    for (const auto &r : b.s->db.server().requests()) std::fprintf(stderr, "B %u\n", r.proc);
}
BENCHMARK(BM_BareReadsOfTheDump)->Unit(benchmark::kMicrosecond);

// The source VOB "b" of the setup's VOB's family (its handle `src`), the setup's VOB the
// destination in replay mode from b's replica, and the destination's predefined objects an
// element creation reads.
struct Dup {
  qlbench::VobdbSetup *s = nullptr;
  vobdb::Vob *b = nullptr;
  vobh_t src = nullptr;
  db_dbid_t eltype = 0;
  vob_event_info_t event{};
  int rounds = 0;
};

constexpr uint32_t kReplicatedVob = 0x40;

Dup &dup() {
  static Dup *made = [] {
    auto *d = new Dup;
    d->s = &qlbench::vobdb_setup();
    qlbench::VobdbSetup &s = *d->s;
    static auto *servers = new qlbench::VobsvrSetup;  // the clock of event writes
    qlbench::start_vobsvr(s, servers);
    tbs_oid_t from_b{};
    {
      auto g = s.db.lock();
      vobdb::Vob &a = *s.vob;
      a.modify(a.vob_object(), [](vobdb::Object &o) { o.flags |= kReplicatedVob; }, true);
      d->b = &s.db.model().add_vob("/vobs/b\\db", 8);
      d->b->modify(d->b->vob_object(), [&](vobdb::Object &o) {
        o.oid = s.vob_oid;
        o.flags |= kReplicatedVob;
      }, true);
      vobdb::Fixture fa(a);
      const db_dbid_t ra = fa.replica("RA", 0, true);
      const db_dbid_t rb = fa.replica("RB");
      from_b = a.find(rb)->oid;
      vobdb::Object local;
      local.mtype = vobdb::kMtypeReplica;
      local.name = "RB";
      local.oid = from_b;
      db_dbid_t b_local = 0;
      d->b->create(local, &b_local, true);
      d->b->replicas().push_back(b_local);
      d->b->local_replica = b_local;
      fa.wk(21, ra);
      vobdb::Fixture(*d->b).wk(21, b_local);
      // Each model VOB numbers its oids from 1: the destination's own objects get oids of
      // their own, and its local replica the oid its handle knows it by.
      tbs_oid_t replica{};
      (void)map_get_replica_oid(s.vobh, &replica);
      a.modify(ra, [&](vobdb::Object &o) { o.oid = replica; }, true);
      const db_dbid_t first = a.objects().rbegin()->first + 1;
      const db_dbid_t main = fa.type(vobdb::kMtypeBranchType, "main");
      vobdb::Object t;
      t.mtype = vobdb::kMtypeElementType;
      t.name = "text_file";
      t.type_word = 5;
      d->eltype = fa.object(t);
      const auto pool = [&](const char *name) {
        vobdb::Object p;
        p.mtype = 12;
        p.name = name;
        return fa.object(p);
      };
      vobdb::Object r;
      r.mtype = vobdb::kMtypeRolemap;
      r.name = "default";
      const db_dbid_t rolemap = fa.object(r);
      for (const auto &[wk, id] : {std::pair{3u, main}, std::pair{14u, pool("sdft")},
                                   std::pair{15u, pool("ddft")}, std::pair{16u, pool("cdft")},
                                   std::pair{81u, rolemap}})
        fa.wk(wk, id);
      for (db_dbid_t id = first; id <= a.objects().rbegin()->first; ++id)
        a.modify(id, [](vobdb::Object &o) { o.oid.time_mid = 0xb5; }, true);
    }
    const tbs_uuid_t replica_b{0x78, 0, 0, 0, 0, {}};
    if (map_long_register_replica(&replica_b, &s.vob_oid, nullptr, "\\\\hostA\\b", "hostA",
                                  "/vobs/b", 1, 1, &d->src) != 0)
      abort();
    map_db_enable_idle_timeout(d->src, 0);
    for (vobh_t h : {s.vobh, d->src}) {
      h->local_known = 1;
      h->local_answer = 1;
      credutl_get_sid_credentials(&h->owner_sids);
      (void)map_all_cache_action(h, VOB_CACHE_DISABLE, 0);
    }
    if (ob_set_replay(s.vobh, 1, &from_b) != 0 ||
        event_info_get_curr(nullptr, STG_AREA_HEAP, &d->event) != 0)
      abort();
    qlbench::mute_for_process();
    return d;
  }();
  return *made;
}

// A new source element with versions 0 and 1, its objects under oids apart from the
// destination's; its version 1.
db_dbid_t new_source(Dup &d) {
  auto g = d.s->db.lock();
  vobdb::Fixture f(*d.b);
  char name[32];
  std::snprintf(name, sizeof name, "e%d.c", ++d.rounds);
  const auto e = f.element(name, 2);
  d.b->modify(e.element, [](vobdb::Object &o) {
    o.fstat.mode = 0444;
    o.fstat.nlink = 1;
  }, true);
  for (const db_dbid_t id : {e.element, e.main, e.versions[0], e.versions[1]})
    d.b->modify(id, [](vobdb::Object &o) { o.oid.time_mid = 0xa5; }, true);
  return e.versions[1];
}

// One round: the element of version `v1` duplicated, then `v1` itself.
bool duplicate(Dup &d, db_dbid_t v1) {
  const vobdb::Object *ver = nullptr;
  {
    auto g = d.s->db.lock();
    ver = d.b->find(v1);
  }
  if (ver == nullptr) return false;
  const db_dbid_t elem = ver->element;
  tbs_oid_t oid{};
  int created = 0;
  if (vob_dup_create_elem(d.s->vobh, d.src, elem, d.eltype, 0, "dup.c", &d.event, &d.event,
                          nullptr, nullptr, &oid, &created) != 0 ||
      created != 1)
    return false;
  const tbs_uuid_t view{9, 0, 0, 0, 0, {}};
  return vob_dup_create_version(d.s->vobh, d.src, v1, "hostA", "/views/v.vws", &view, &d.event,
                                &d.event, nullptr, nullptr, &oid, &created) == 0 &&
         created == 1;
}

void BM_DupElementWithTwoVersions(benchmark::State &state) {
  Dup &d = dup();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const db_dbid_t v1 = new_source(d);
    if (++n % 64 == 0) d.s->db.server().clear_requests();
    state.ResumeTiming();
    if (!duplicate(d, v1)) {
      state.SkipWithError("duplication failed");
      return;
    }
  }
  const db_dbid_t v1 = new_source(d);
  d.s->db.server().clear_requests();
  if (!duplicate(d, v1)) return;
  state.counters["round_trips"] = double(d.s->db.server().requests().size());
  if (std::getenv("QL_BENCH_PROCS") != nullptr)
    for (const auto &r : d.s->db.server().requests()) std::fprintf(stderr, "U %u\n", r.proc);
}
BENCHMARK(BM_DupElementWithTwoVersions)->Unit(benchmark::kMicrosecond);

void BM_BareCallsOfTheDup(benchmark::State &state) {
  Dup &d = dup();
  const auto round = [&d] { return duplicate(d, new_source(d)); };
  std::vector<qlbench::Call> calls;
  std::vector<qlbench::Moving> moving;
  if (!qlbench::record_rounds(*d.s, round, &calls, &moving)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  CLIENT *client = d.s->vobh->dbh->server->client;
  // Each round reads a source element of its own, seeded with the timer paused.
  (void)new_source(d);
  qlbench::advance(calls, moving);
  if (!qlbench::replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)new_source(d);
    qlbench::advance(calls, moving);
    if (++n % 64 == 0) d.s->db.server().clear_requests();
    state.ResumeTiming();
    if (!qlbench::replay(client, calls)) {
      state.SkipWithError("call failed");
      return;
    }
  }
  state.counters["round_trips"] = double(calls.size());
  state.counters["moving"] = double(moving.size());
}
BENCHMARK(BM_BareCallsOfTheDup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
