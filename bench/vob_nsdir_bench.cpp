// The directory name space on its two hot paths beside their natural baselines: one name
// cataloged and removed again (nsdir_catalog_obj then nsdir_uncatalog_obj, unreplicated, the
// handle's caches on, the object named elsewhere so that no adoption follows) beside the same
// database requests (every one the operations need: the checkout questions of the writability
// and access checks, the lock check, the evil-twin setting, the component-root questions of both
// elements with the well-known hyperlink type this VOB lacks) and the VOB server's clock made
// bare; and a listing of 10,000 entries in
// batches of 32 (nsdir_next_entries, each batch from the last entry's key) beside the bare
// calls of procedure 23, both inside one held read transaction.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr.h"
#include "vob/session/vobsvr_xdr.h"
#include "vob/version/nsdir.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kEntries = 10000;
constexpr int32_t kBatch = 32;
constexpr size_t kNames = 512;

struct Tree {
  db_dbid_t dir = 0;   // the directory version the benchmarks change
  db_dbid_t dir_elem = 0;  // its element
  db_dbid_t big = 0;   // the directory version of 10,000 entries
  db_dbid_t file = 0;  // a file element named in another directory
  qlbench::VobsvrSetup server;
};

Tree &tree() {
  static Tree *t = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    auto *x = new Tree;  // kept to the end, as the setup is
    qlbench::start_vobsvr(s, &x->server);
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto root = f.vob_root();
    f.evil_twin(0);
    const auto src = f.dir_element("src");
    x->dir = src.versions[0];
    x->dir_elem = src.element;
    x->big = f.dir_element("big").versions[0];
    x->file = f.element("foo.c").element;
    f.entry(root.root.versions[0], "foo.c", x->file);
    for (int i = 0; i < kEntries; ++i) f.entry(x->big, "e" + std::to_string(i), x->file);
    return x;
  }();
  return *t;
}

void trim(qlbench::VobdbSetup &s, int64_t n) {
  if (n % 1024 == 0) s.db.server().clear_requests();
}

void BM_CatalogUncatalog(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Tree &t = tree();
  if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) {
    state.SkipWithError("caches not enabled");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t obj = 0;
    int adopted = 0;
    if (nsdir_catalog_obj(s.vobh, t.dir, "x", t.file, 0, 1, 1, nullptr, nullptr, 1, 1) != 0 ||
        nsdir_uncatalog_obj(s.vobh, t.dir, "x", 0, 0, 1, 1, 1, nullptr, nullptr, 1, 1, &obj,
                            &adopted) != 0) {
      state.SkipWithError("catalog failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_CatalogUncatalog);

// The VOB server's clock: a bare get-time request, as the VOB's vob-server handle sends it.
bool bare_time(vobsvr_handle_t *h) {
  const tbs_uuid_t replica{0x77, 0, 0, 0, 0, {}};
  const timeval tv = {60, 0};
  vobsvr_null_req_t q{h->client_id, h->xid++, replica};
  vobsvr_get_time_reply_t r{};
  return clnt_call(h->client, VOBSVR_PROC_GET_TIME,
                   reinterpret_cast<xdrproc_t>(xdr_vobsvr_null_req_t),
                   reinterpret_cast<caddr_t>(&q),
                   reinterpret_cast<xdrproc_t>(xdr_vobsvr_get_time_reply_t),
                   reinterpret_cast<caddr_t>(&r), tv) == RPC_SUCCESS &&
         r.hdr.status == 0;
}

// The well-known number of the component-root hyperlink type, which the benchmark's VOB lacks:
// each component-root question of an element without a recorded root asks for it again.
constexpr uint32_t kWkCrdeHltype = 66;

// An element's component root asked bare: the record, then (none recorded) the hyperlink
// type's well-known slot.
bool bare_crde(db_db_h_t dbh, db_dbid_t element) {
  db_dbid_t crde = 0, confirm = 0, hltype = 0;
  return db_elem_get_crde(dbh, uint32_t(element), &crde, &confirm) == 0 &&
         db_get_wk_obj(dbh, kWkCrdeHltype, &hltype) == DB_S_NOT_FOUND;
}

// One change made bare: the clock, then in one write transaction the checkout questions of the
// writability and access checks, the lock check, the lookup, the evil-twin setting and both
// component roots (catalog only), the change, the moved object's component root and its parents'
// question (removal only) and the directory's file status read and stored.
bool bare_change(qlbench::VobdbSetup &s, vobsvr_handle_t *h, const Tree &t, bool add) {
  if (!bare_time(h)) return false;
  db_db_h_t dbh = nullptr;
  if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) != 0) return false;
  db_dbid_t ckout = 0, found = 0;
  bool ok = db_ver_get_ckout(dbh, uint32_t(t.dir), &ckout) == DB_S_NOT_FOUND &&
            db_ver_get_ckout(dbh, uint32_t(t.dir), &ckout) == DB_S_NOT_FOUND;
  const db_dbid_t locks[] = {t.dir, t.dir_elem};
  tbs_boolean_t locked = 0;
  ok = ok && db_obj_check_locks(dbh, locks, 2, &locked) == 0;
  const int32_t looked = db_nsdir_ver_lookup_entry(dbh, uint32_t(t.dir), "x", &found);
  ok = ok && looked == (add ? DB_S_NOT_FOUND : 0);
  if (add) {
    vob_evil_twin_info_t twins{};
    ok = ok && db_vob_evil_twin_get_info(dbh, &twins) == 0 && bare_crde(dbh, t.file) &&
         bare_crde(dbh, t.dir_elem) &&
         db_nsdir_ver_catalog_obj(dbh, uint32_t(t.dir), "x", uint32_t(t.file)) == 0;
  } else {
    db_rcursor_h_t cursor = 0;
    db_dbid_t one = 0;
    int32_t count = 0;
    ok = ok && bare_crde(dbh, t.file) &&
         db_nsdir_ver_uncatalog_obj(dbh, uint32_t(t.dir), "x") == 0 &&
         db_obj_next_parent_nsdirs(dbh, uint32_t(t.file), 0, &cursor, 1, &one, &count) == 0;
    if (ok && cursor != 0) ok = db_cursor_close(dbh, &cursor) == 0;
  }
  tbs_fstat_db_t fs{};
  ok = ok && db_obj_get_fstat_db(dbh, uint32_t(t.dir), &fs) == 0;
  fs.size += add ? 21 : -21;
  ok = ok && db_obj_set_fstat_db(dbh, uint32_t(t.dir), &fs) == 0;
  return map_db_end_trans(s.vobh, &dbh) == 0 && ok;
}

void BM_BareCatalogUncatalog(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Tree &t = tree();
  const tbs_uuid_t replica{0x77, 0, 0, 0, 0, {}};
  vobsvr_handle_t *h = nullptr;
  if (vobsvr_get_handle("hostA", "/vobs/a", &replica, 0, &h) != 0) {
    state.SkipWithError("no vob-server handle");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    if (!bare_change(s, h, t, true) || !bare_change(s, h, t, false)) {
      state.SkipWithError("calls failed");
      break;
    }
    trim(s, ++n);
  }
  vobsvr_free_handle(h);
}
BENCHMARK(BM_BareCatalogUncatalog);

template <class Batch>
bool list_all(qlbench::VobdbSetup &s, Batch batch) {
  db_db_h_t dbh = nullptr;
  if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) return false;
  std::vector<char> names(kNames);
  tbs_dirent_t entries[kBatch];
  uint32_t position = 0;
  int total = 0;
  bool ok = true;
  for (int32_t done = 0; ok && done == 0;) {
    int32_t count = 0;
    ok = batch(dbh, position, names.data(), entries, &count, &done);
    total += count;
    if (count == 0) break;
    position = entries[count - 1].position;
  }
  return map_db_end_trans(s.vobh, &dbh) == 0 && ok && total == kEntries;
}

void BM_ListEntries(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Tree &t = tree();
  for (auto _ : state) {
    const bool ok = list_all(s, [&](db_db_h_t, uint32_t position, char *names,
                                    tbs_dirent_t *entries, int32_t *count, int32_t *done) {
      int finished = 0;
      const bool got = nsdir_next_entries(s.vobh, t.big, position, names, kNames, entries,
                                          kBatch, count, &finished) == 0;
      *done = finished;
      return got;
    });
    if (!ok) {
      state.SkipWithError("listing failed");
      break;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ListEntries);

void BM_BareListEntries(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Tree &t = tree();
  for (auto _ : state) {
    const bool ok = list_all(s, [&](db_db_h_t dbh, uint32_t position, char *names,
                                    tbs_dirent_t *entries, int32_t *count, int32_t *done) {
      uint32_t used = 0;
      return db_nsdir_ver_next_entries(dbh, uint32_t(t.big), 0, position, names, kNames, &used,
                                       entries, kBatch, count, done) == 0;
    });
    if (!ok) {
      state.SkipWithError("listing failed");
      break;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareListEntries);

}  // namespace

BENCHMARK_MAIN();
