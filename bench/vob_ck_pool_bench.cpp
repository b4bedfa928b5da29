// The pool checker's container passes beside their natural baselines, over two source pools
// of 5,000 file elements with one container each: the referenced-container pass beside the
// bare calls it makes (the container walk, each object's oid and file status, each
// container's pathname, the vob server's protection check and the pathname checks), and the
// unreferenced pass over the same 10,000 files, each settled from the referenced pass's
// records, beside a bare pool_next_containers scan of both pools.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "ks/imsg.h"
#include "muted.h"
#include "testbed/vobdb/fixture.h"
#include "vob/check/ck_pool.h"
#include "vob/check/ck_psop.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/pool_maint.h"
#include "vob/session/pool_prot.h"
#include "vob/session/utl_obj.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

// Times the two container passes and their bare equivalents against one VOB, which seeded() fills
// on first use and which then serves every benchmark here. A Session wraps the record the passes
// work on, and the pass benchmarks build a new one each round, so totals and tables start empty.
// The referenced pass leaves its records in the session for the unreferenced pass, so the second
// has to run after the first on the same session. Each benchmark compares its count with 2 *
// kPerPool, so a round that skipped work ends as an error and not as a fast time.
constexpr int kPerPool = 5000;
// Shared by the session, the bare walk and the bare scan, so that both sides of a comparison fetch
// in equal steps. One pool is 5000 = 39 * 128 + 8 entries, so scanning it takes at least 40 calls.
constexpr int32_t kBatch = 128;

struct Seeded {
  qlbench::VobsvrSetup servers;
  tbs_dbid_t pools[2] = {};
};

Seeded &seeded(qlbench::VobdbSetup &s) {
  // The static's initializer runs once, with the setup of the first caller; later calls return the
  // same data. The object is never deleted, so sessions may keep pointers into it.
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    qlbench::start_vobsvr(s, &p->servers);
    // The storage directory the vob server acts on is also this host's share, so that the
    // pools' global pathnames reach the files the scans read.
    const std::string root = qlbench::host_root();
    // The line has to be in the file before host_reload_settings() reads it. The share name is the
    // one the global pathname below ends in.
    std::ofstream(root + "/host.conf", std::ios::app) << "share.bvsa = " << root << "/vobsvr_a\n";
    host_reload_settings();
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    const std::string global = "\\\\" + std::string(sysutl_myhostname()) + "\\bvsa";
    vobh_t again = nullptr;
    // The registration has to come back with the handle the benchmarks use. Another handle would
    // mean that the replica's pathnames were set somewhere the passes do not look.
    if (map_long_register_replica(&replica, &s.vob_oid, "\\a", global.c_str(), "hostA", "/vobs/a",
                                  1, 1, &again) != 0 ||
        again != s.vobh)
      abort();
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    s.vobh->owner_sids = own;
    // Filled under the database lock and read again by the second loop, which takes the lock only
    // for its direct edits and drops it before each call made through s.vobh.
    std::vector<std::vector<vobdb::Fixture::Element>> elems(2);
    {
      auto g = s.db.lock();
      vobdb::Object type;
      type.mtype = vobdb::kMtypeElementType;
      type.name = "file";
      type.manager = "whole_copy";
      db_dbid_t type_id = 0;
      s.vob->create(type, &type_id, true);
      vobdb::Fixture f(*s.vob);
      for (int k = 0; k < 2; ++k) {
        vobdb::Object pool;
        pool.mtype = 12;
        pool.name = k == 0 ? "sdft" : "sdft2";
        pool.pool_kind = 1;
        db_dbid_t id = 0;
        s.vob->create(pool, &id, true);
        p->pools[k] = id;
        for (int i = 0; i < kPerPool; ++i)
          elems[size_t(k)].push_back(
              f.element_in_pool("e" + std::to_string(k) + "_" + std::to_string(i), 1, "file", id));
      }
    }
    for (int k = 0; k < 2; ++k) {
      char rel[1024] = "";
      // The pool's pathname serves twice: in host form it gives the directory the files are
      // written to, and unchanged it starts the key of the vob server's prepared answer.
      if (pool_get_pname(s.vobh, p->pools[k], 1, sizeof rel, rel) != 0) abort();
      const std::string pool_host = qlbench::host_root() + "/vobsvr_a/" + qlbench::host_form(rel);
      std::filesystem::create_directories(pool_host);
      for (int i = 0; i < kPerPool; ++i) {
        const auto &e = elems[size_t(k)][size_t(i)];
        tbs_oid_t oid{};
        {
          auto g = s.db.lock();
          oid = s.vob->find(e.element)->oid;
          s.vob->modify(e.element, [&](vobdb::Object &o) {
            o.fstat.usid = p->servers.remote.usid;
            o.fstat.gsid = p->servers.remote.gsid;
          }, true);
        }
        char dir[1024] = "";
        if (pool_get_related_source_container_dir(s.vobh, p->pools[k], &oid, sizeof dir, dir) != 0)
          abort();
        // For i = 7 the name is the element's directory followed by
        // \c7-0123456789abcdef0123456789abcdef-zz. The index keeps names apart within a pool even
        // where two elements share a directory.
        const std::string name = std::string(dir) + "\\c" + std::to_string(i) +
                                 "-0123456789abcdef0123456789abcdef-zz";
        // Pool 0 gets 900000 to 904999 and pool 1 gets 905000 to 909999, so the ids of the two
        // pools cannot collide.
        const db_dbid_t cid = db_dbid_t(900000 + k * kPerPool + i);
        {
          auto g = s.db.lock();
          s.vob->containers[cid] = name;
          s.vob->ver_containers[e.versions[0]] = cid;
        }
        // The database entry and the file on disk are built from the same name. If they differed,
        // the unreferenced pass would meet files that the referenced pass had not recorded.
        const std::string file = pool_host + "/" + qlbench::host_form(name);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "data";
        // The key keeps the backslash form of the pathname, not the host form used for the file
        // just written.
        p->servers.vs->set_check_result(std::string(rel) + "\\" + name, 0);
      }
    }
    return p;
  }();
  return *d;
}

// A session record over both pools as the session entry fills it (no logs, no pathnames).
struct Session {
  ck_pool_sess_t s;
  explicit Session(qlbench::VobdbSetup &v, Seeded &d) {
    // Clears the whole record first, so that the hash tables and totals not set below start as
    // null and zero. Moving this after any assignment would wipe it.
    memset(&s, 0, sizeof s);
    s.db.area = stg_create_area(4096);
    s.db.vobh = v.vobh;
    s.db.view_tag = "";
    s.db.poolkind = 1;
    s.db.pool_count = 2;
    // Borrowed, not copied: the array belongs to the Seeded object, which outlives every session.
    s.db.pools = d.pools;
    s.db.no_pnames = 1;
    s.db.flags = 15;
    (void)ck_spool_create_psop_obj(&s.db.psop);
    s.batch = kBatch;
    s.age = 3600;
    s.force = 1;
    // Taking age off this time gives now + 7200 - 3600, an hour ahead of the clock, so the files
    // seeded a moment ago already lie before that point.
    s.ref_time = time(nullptr) + 7200;
    // Runs last because it works on the record filled above, including its area and VOB handle.
    for (tbs_dbid_t p : d.pools)
      if (ck_pool_add_db_pool_info(&s.db, p, nullptr) != 0) abort();
  }
  ~Session() {
    // The tables go before the area, so nothing they may still refer to in it has disappeared
    // while they are being deleted.
    for (hash_ht_t *ht : {&s.db.dbid_ht, &s.db.ref_cont_pname_ht, &s.db.broken_cobj_stg_dir_ht,
                          &s.prot_descs, &s.problem_ht})
      hash_delete_ht(ht);
    stg_delete_area(&s.db.area);
  }
};

void BM_RefPass(benchmark::State &state) {
  qlbench::VobdbSetup &v = qlbench::vobdb_setup();
  Seeded &d = seeded(v);
  qlbench::Muted m;
  for (auto _ : state) {
    // Built and destroyed inside the timed loop, so its cost counts. Reusing one session would add
    // the totals up: a second round would reach 20,000 and fail the check below.
    Session session(v, d);
    if (ck_pool_ref_cont_pass(&session.s) != 0 ||
        session.s.db.totals.ref.conts_checked != 2 * kPerPool) {
      state.SkipWithError("pass failed");
      return;
    }
    v.db.server().clear_requests();
    d.servers.vs->server().clear_requests();
  }
}
BENCHMARK(BM_RefPass)->Unit(benchmark::kMillisecond);

// The same calls without the pass's records and reports.
void BM_RefPassBareCalls(benchmark::State &state) {
  qlbench::VobdbSetup &v = qlbench::vobdb_setup();
  Seeded &d = seeded(v);
  qlbench::Muted m;
  std::vector<ck_cont_triple_t> triples(kBatch);
  char rel[2][1024] = {};
  for (int k = 0; k < 2; ++k)
    if (pool_get_pname(v.vobh, d.pools[k], 1, sizeof rel[k], rel[k]) != 0) abort();
  for (auto _ : state) {
    ck_psop_t psop{};
    ck_spool_create_psop_obj(&psop);
    ck_db_cont_cursor_t *cursor = nullptr;
    // Remembers the objects met in this round, so that a repeated object is not asked for its oid
    // and status again.
    std::set<uint32_t> objs;
    int total = 0;
    do {
      int32_t n = 0;
      if (ck_spool_next_db_conts(&psop, v.vobh, &cursor, kBatch, triples.data(), &n) != 0) {
        state.SkipWithError("walk failed");
        return;
      }
      // A null cursor ends the walk before n is looked at. The count check after the loop would
      // show it if triples had come with that last call.
      if (cursor == nullptr) break;
      std::vector<std::string> names(static_cast<size_t>(n));
      std::vector<tbs_oid_t> oids(static_cast<size_t>(n));
      db_db_h_t dbh = nullptr;
      // One transaction covers the database reads of a batch. It ends before the second loop, so
      // the protection checks run with none open here.
      if (map_db_start_trans(v.vobh, 1, 1, &dbh) != 0) abort();
      for (int32_t i = 0; i < n; ++i) {
        const ck_cont_triple_t &t = triples[size_t(i)];
        tbs_fstat_db_t fs{};
        int marked = 0;
        // The insert is tested first, so both calls are made only for a new object, and only then
        // is oids[i] filled. With one container per element, each slot the second loop reads has
        // been set.
        if (objs.insert(t.cobj).second &&
            (map_obj_get_oid(v.vobh, t.cobj, &oids[size_t(i)]) != 0 ||
             obj_get_fstat_db(v.vobh, t.cobj, 0, &fs) != 0))
          abort();
        (void)obj_get_flag(v.vobh, t.cobj, 0x80000, &marked);
        char pname[1024] = "";
        if (db_container_get_pname(dbh, t.container, sizeof pname, pname) != 0) abort();
        // Copied out because pname is a local of this turn, while the second loop needs the names
        // of the whole batch.
        names[size_t(i)] = pname;
      }
      (void)map_db_end_trans(v.vobh, &dbh);
      for (int32_t i = 0; i < n; ++i) {
        const ck_cont_triple_t &t = triples[size_t(i)];
        uint32_t pstate = 0;
        char *report = nullptr;
        if (pool_check_container_protections(v.vobh, t.pool, names[size_t(i)].c_str(), t.cobj,
                                             &pstate, &report) != 0)
          abort();
        // The report is optional and belongs to the caller once it is returned.
        if (report != nullptr) stg_free(report);
        int special = 0, tagged = 0;
        char dir[1024] = "", with_sep[1024] = "";
        if (pool_check_source_container_pname(v.vobh, t.pool, names[size_t(i)].c_str(), &special,
                                              &tagged) != 0 ||
            pool_get_related_source_container_dir(v.vobh, t.pool, &oids[size_t(i)], sizeof dir,
                                                  dir) != 0 ||
            utl_concat_pname(dir, "", sizeof with_sep, with_sep) != 0)
          abort();
        ++total;
      }
    } while (cursor != nullptr);
    if (total != 2 * kPerPool) {
      state.SkipWithError("wrong count");
      return;
    }
    v.db.server().clear_requests();
    d.servers.vs->server().clear_requests();
  }
}
BENCHMARK(BM_RefPassBareCalls)->Unit(benchmark::kMillisecond);

void BM_UnrefPass(benchmark::State &state) {
  qlbench::VobdbSetup &v = qlbench::vobdb_setup();
  Seeded &d = seeded(v);
  qlbench::Muted m;
  for (auto _ : state) {
    state.PauseTiming();
    // On the heap so that building and deleting it can both be placed in paused stretches; a local
    // would be destroyed at the end of the round, with the timer running.
    auto *session = new Session(v, d);
    if (ck_pool_ref_cont_pass(&session->s) != 0) abort();
    state.ResumeTiming();
    // Every file on disk should match a record of the referenced pass, so the expected result is
    // 10,000 checked and 0 unreferenced.
    if (ck_pool_unref_cont_pass(&session->s) != 0 ||
        session->s.db.totals.unref.conts_checked != 2 * kPerPool ||
        session->s.db.totals.unref.unref != 0) {
      state.SkipWithError("pass failed");
      return;
    }
    state.PauseTiming();
    delete session;
    v.db.server().clear_requests();
    d.servers.vs->server().clear_requests();
    // The timer has to run again before the round ends, because the library itself stops it after
    // the last round.
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UnrefPass)->Unit(benchmark::kMillisecond);

void BM_BareScan(benchmark::State &state) {
  qlbench::VobdbSetup &v = qlbench::vobdb_setup();
  Seeded &d = seeded(v);
  std::vector<pool_scan_entry_t> entries(kBatch);
  for (auto _ : state) {
    int total = 0;
    for (tbs_dbid_t p : d.pools) {
      // Each pool's scan starts from a null cursor and is over when the call sets it back to null.
      // Entries delivered by that last call still count, as the cursor is tested only after they
      // are handled.
      pool_scan_cursor_t *cursor = nullptr;
      do {
        int32_t n = 0;
        if (pool_next_containers(v.vobh, p, &cursor, kBatch, entries.data(), &n) != 0) abort();
        // The pathnames belong to the caller. Only the first n entries are from this call; those
        // behind them may still hold pointers freed in an earlier turn.
        for (int32_t i = 0; i < n; ++i) stg_free(entries[size_t(i)].pname);
        total += n;
      } while (cursor != nullptr);
    }
    if (total != 2 * kPerPool) {
      state.SkipWithError("wrong count");
      return;
    }
  }
}
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
