// The public operation-log walk beside its natural baseline: vob_oplog_next_entries over 1,000
// entries (in full; the entries carry no event) beside oplog_next_entries making the same walk,
// on the same stand-in; the round trips of each walk are counted (the entry must add none).
// The cleanup of every trigger type over 200 that no restriction list names, beside the bare
// deletions of the same types, and beside the bare internal calls the cleanup makes per type
// (the reference test, both hyperlink listings, the deletion).
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vob/api/vob_oplog.h"
#include "vob/api/vob_trtype.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/ob_d.h"
#include "vob/trigger/trtype_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "oplog_log_setup.h"

namespace {

constexpr int32_t kEntries = 1000;

qlbench::VobdbSetup &with_log() { return qlbench::vobdb_with_log(kEntries); }

template <class Walk>
void walk(benchmark::State &state, Walk &&next) {
  qlbench::VobdbSetup &s = with_log();
  std::vector<vob_oplog_ent_t> entries(kEntries);
  std::vector<vob_event_legacy_info_t> events(kEntries);
  int64_t n = 0;
  size_t requests = 0;
  for (auto _ : state) {
    vob_oplog_cursor_t *cursor = nullptr;
    int32_t count = 0;
    const size_t before = s.db.server().requests().size();
    if (next(s.vobh, events.data(), &cursor, entries.data(), &count) != 0 || count != kEntries) {
      state.SkipWithError("walk failed");
      break;
    }
    requests = s.db.server().requests().size() - before;
    (void)oplog_free_entries(s.vobh, &cursor, count, entries.data());
    (void)oplog_close_cursor(s.vobh, &cursor);
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
  state.counters["round_trips"] = double(requests);
}

void BM_VobOplogNextEntries(benchmark::State &state) {
  walk(state, [](vobh_t h, vob_event_legacy_info_t *events, vob_oplog_cursor_t **cursor,
                 vob_oplog_ent_t *entries, int32_t *count) {
    return vob_oplog_next_entries(h, 0, nullptr, kEntries, 0, events, cursor, entries, count);
  });
}
BENCHMARK(BM_VobOplogNextEntries);

void BM_OplogNextEntries(benchmark::State &state) {
  walk(state, [](vobh_t h, vob_event_legacy_info_t *events, vob_oplog_cursor_t **cursor,
                 vob_oplog_ent_t *entries, int32_t *count) {
    return oplog_next_entries(h, 0, 0, 0, 0, nullptr, kEntries, 0, 0, events, cursor, entries,
                              count);
  });
}
BENCHMARK(BM_OplogNextEntries);

constexpr int32_t kTrtypes = 200;

// `kTrtypes` trigger types that name nothing and that nothing names, visible to every user; the
// caller is the VOB's owner.  Their dbids.
std::vector<db_dbid_t> seed_trtypes(qlbench::VobdbSetup &s) {
  static bool owned = [&] {
    (void)credutl_get_sid_credentials(&s.vobh->owner_sids);
    return true;
  }();
  (void)owned;
  std::vector<db_dbid_t> out;
  auto g = s.db.lock();
  for (int32_t i = 0; i < kTrtypes; ++i) {
    vobdb::Object o;
    o.mtype = 17;
    o.name = "t" + std::to_string(i);
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    vobdb::TypeRows::Trtype row;
    row.kind = 1;
    row.obj_kind = 2;
    s.vob->types.trtypes[id] = row;
    s.vob->permissions[id][""] = 0xFFFFFFFFu;
    out.push_back(id);
  }
  return out;
}

template <class Clean>
void cleanup(benchmark::State &state, Clean &&clean) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  vob_event_info_t event{};
  if (event_info_get_curr(nullptr, STG_AREA_HEAP, &event) != 0) {
    state.SkipWithError("no event record");
    return;
  }
  size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<db_dbid_t> ids = seed_trtypes(s);
    s.db.server().clear_requests();
    state.ResumeTiming();
    if (clean(s.vobh, ids, &event) != 0) {
      state.SkipWithError("cleanup failed");
      break;
    }
    requests = s.db.server().requests().size();
  }
  state.counters["round_trips"] = double(requests);
  (void)event_info_free(nullptr, &event);
}

void BM_TrtypeCleanup(benchmark::State &state) {
  cleanup(state, [](vobh_t h, const std::vector<db_dbid_t> &, vob_event_info_t *event) {
    return vob_trtype_delete_all_trtypes_for_mkrep_imp(h, event);
  });
}
BENCHMARK(BM_TrtypeCleanup)->Unit(benchmark::kMillisecond);

void BM_TrtypeBareDeletes(benchmark::State &state) {
  cleanup(state, [](vobh_t h, const std::vector<db_dbid_t> &ids, vob_event_info_t *event) {
    for (db_dbid_t id : ids)
      if (tbs_status_t st = trtype_delete(h, id, 1, event); st != 0) return st;
    return tbs_status_t(0);
  });
}
BENCHMARK(BM_TrtypeBareDeletes)->Unit(benchmark::kMillisecond);

// The cleanup's internal calls made by hand: the reference test, an empty listing of the
// hyperlinks each way, the deletion.
void BM_TrtypeBareCleanupCalls(benchmark::State &state) {
  cleanup(state, [](vobh_t h, const std::vector<db_dbid_t> &ids, vob_event_info_t *event) {
    for (db_dbid_t id : ids) {
      int refd = 0;
      tbs_status_t st = type_refd_by_trtype(h, id, &refd);
      for (int from = 0; from < 2 && st == 0; ++from) {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t link = 0;
        int32_t count = 0;
        st = obj_next_hlinks(h, id, 0, from, &cursor, 1, &link, &count);
        if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
      }
      if (st == 0) st = trtype_delete(h, id, 1, event);
      if (st != 0) return st;
    }
    return tbs_status_t(0);
  });
}
BENCHMARK(BM_TrtypeBareCleanupCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
