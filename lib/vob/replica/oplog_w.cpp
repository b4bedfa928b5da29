// The trim of the operation log: the qualifying entries form a prefix of the log, read and
// deleted batch by batch, each batch committed before the next is read.
#include "vob/replica/oplog_w.h"

#include <cstdlib>
#include <cstring>

#include "obj_logw_priv.h"
#include "vob/session/map_modes.h"

namespace {


constexpr const char kOplogWFacility[] = "vob/oplog";
constexpr const char kOplogWModule[] = "lib/vob/oplog_w";
constexpr const char kName[] = "oplog_trim_entries";
constexpr int32_t kOplogWBatchMax = 100;

// Entries per batch: the environment's setting when it is 1 to 100, else 100.
int32_t oplog_w_batch_size() {
  const char *setting = std::getenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES");
  const int n = setting != nullptr ? std::atoi(setting) : 0;
  return n >= 1 && n <= kOplogWBatchMax ? int32_t(n) : kOplogWBatchMax;
}

// A batch read from the log, given back to the database client when it goes.
struct OplogWBatch {
  db_db_h_t dbh = nullptr;
  db_oplog_entry_t entries[kOplogWBatchMax];
  int32_t count = 0;
  OplogWBatch() { std::memset(entries, 0, sizeof entries); }
  OplogWBatch(const OplogWBatch &) = delete;
  OplogWBatch &operator=(const OplogWBatch &) = delete;
  ~OplogWBatch() { release(); }
  void release() {
    if (count > 0) (void)db_oplog_free_entries(dbh, entries, count);
    std::memset(entries, 0, sizeof(db_oplog_entry_t) * size_t(count > 0 ? count : 0));
    count = 0;
  }
};

}  // namespace

extern "C" {

tbs_status_t oplog_trim_entries(vobh_t vobh, int by_time, time_t time_limit,
                                vob_oplog_order_t order_limit, int32_t *count) {
  const int32_t n_max = oplog_w_batch_size();
  vob::trace_called(kOplogWFacility, kName);
  if (count != nullptr) *count = 0;
  if (!VOB_CHECK_HANDLE(vobh, kOplogWModule)) return TBS_ST_ERROR;
  if (count == nullptr) return vob::logw::invalid(kName, kOplogWModule, __LINE__);
  vob::logw::Trans t(vobh, kOplogWFacility, kName, kOplogWModule);
  int replicated = 0;
  tbs_status_t st = map_is_replicated(vobh, &replicated);
  if (st != 0) return t.failed(st, __LINE__);
  if (replicated == 0) return 0;
  // Only the low 32 bits of a creation time are kept for the comparison, unsigned.
  const uint32_t limit_low = uint32_t(uint64_t(time_limit));
  auto qualifies = [&](const db_oplog_entry_t &e) {
    return by_time != 0 ? uint32_t(e.create_time) < limit_low : e.oplog_order <= order_limit;
  };
  int32_t deleted = 0;
  vob_oplog_order_t position = 0;
  OplogWBatch batch;
  uint32_t orders[kOplogWBatchMax];
  for (bool last = false; !last;) {
    st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    batch.dbh = t.dbh();
    int32_t got = 0;
    const int32_t db = db_oplog_next_entries(t.dbh(), 0, position, n_max, batch.entries, &got);
    batch.count = got > 0 ? got : 0;
    if (db != 0) {
      batch.release();
      return t.check_db(db, __LINE__);
    }
    last = batch.count < n_max;
    if (batch.count == 0) {
      st = t.end(__LINE__);
      if (st != 0) return st;
      break;
    }
    if (qualifies(batch.entries[batch.count - 1])) {
      for (int32_t i = 0; i < batch.count; ++i) orders[i] = batch.entries[i].oplog_order;
      const int32_t del = db_oplog_delete_entries(t.dbh(), orders, batch.count);
      if (del != 0) {
        batch.release();
        return t.check_db(del, __LINE__);
      }
      deleted += batch.count;
    } else {
      // The batch holds the boundary: its qualifying entries go one by one up to it.
      last = true;
      for (int32_t i = 0; i < batch.count && qualifies(batch.entries[i]); ++i) {
        const uint32_t order = batch.entries[i].oplog_order;
        const int32_t del = db_oplog_delete_entries(t.dbh(), &order, 1);
        if (del != 0) {
          batch.release();
          return t.check_db(del, __LINE__);
        }
        ++deleted;
      }
    }
    position = batch.entries[batch.count - 1].oplog_order;
    batch.release();
    st = t.end(__LINE__);
    if (st != 0) return st;
  }
  *count = deleted;
  return 0;
}

}  // extern "C"
