// Version-map writes: the labels of a map applied and removed in batches, one write
// transaction a batch, and all of a map's labels removed.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"
#include "vob/version/vermap.h"

namespace {

using vob::logw::Frame;
using vob::logw::Kind;

inline constexpr vob::objr::Facility kVermapW{"vob/vermap", "vermap_w"};

constexpr vob_mtype_t kMtypeLabelType = 20;
constexpr vob_occurs_t kOccursPerElement = 1;
constexpr int32_t kLevelBatches = 3;
constexpr vob_oplog_op_t kLogMkLabels = 162;
constexpr vob_oplog_op_t kLogRmLabels = 163;
constexpr Kind kMkKinds[] = {{kLogMkLabels, kLevelBatches, "vermap_mklabels"}};
constexpr Kind kRmKinds[] = {{kLogRmLabels, kLevelBatches, "vermap_rmlabels"}};
// Batch sizes of label applications per write transaction, and of label scans.
constexpr int32_t kBatchMin = 8;
constexpr int32_t kBatchMax = 100;
constexpr int32_t kScan = 100;
// Indexes of the general table.
constexpr int kVobInTrans = 16;
constexpr int kVobLevelTooLow = 81;

bool is_lbtype(vob_mtype_t m) { return m == kMtypeLabelType; }

// The versions of one batch: the caller's, or a replayed entry's that this VOB knows.
struct Batch {
  tbs_dbid_t map = 0;
  int32_t count = 0;
  const tbs_dbid_t *versions = nullptr;
};

// The feature-level gate of a batch inside its transaction.
tbs_status_t gate(Frame &f, const char *label) {
  int32_t level = 0;
  if (const tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__); st != 0)
    return st;
  if (level >= kLevelBatches) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVobLevelTooLow, label, int(kLevelBatches));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
}

// The replayed entry's map and the versions it names that this VOB knows.
tbs_status_t from_entry(Frame &f, const vob_oplog_ent_t *entry, const Kind (&kinds)[1],
                        Batch *b) {
  if (tbs_status_t st = f.replay(entry, kinds, 1, __LINE__); st != 0) return st;
  const vob_oplog_data_t &d = f.payload();
  const vob_oplog_mkvermap_labels_t &p =
      d.op == kLogMkLabels ? d.u.mkvermap_labels : d.u.rmvermap_labels;
  if (tbs_status_t st = f.dbid_of(p.lbtype_oid, &b->map, __LINE__); st != 0) return st;
  const std::vector<tbs_dbid_t> *list = nullptr;
  if (tbs_status_t st = f.dbids_of(p.version_oid, size_t(std::max(p.count, 0)), &list, __LINE__);
      st != 0)
    return st;
  b->count = int32_t(list->size());
  b->versions = list->empty() ? nullptr : list->data();
  return 0;
}

// The traced checks of a batch's map and versions.
tbs_status_t check_batch(Frame &f, const Batch &b) {
  if (tbs_status_t st = vob::verr::check_kind(f, kVermapW, b.map, is_lbtype); st != 0) return st;
  for (int32_t i = 0; i < b.count; ++i)
    if (tbs_status_t st = vob::verr::check_kind(f, kVermapW, b.versions[i],
                                                vob::verr::is_version_kind);
        st != 0)
      return st;
  return 0;
}

// The entry of a batch, in a replicated VOB: the map and the versions' oids.
tbs_status_t log_batch(Frame &f, vob_oplog_op_t op, const Batch &b) {
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__); st != 0)
    return st;
  if (replicated == 0) return 0;
  std::vector<tbs_oid_t> oids;
  try {
    oids.resize(size_t(b.count));
  } catch (const std::bad_alloc &) {
    return f.failed(TBS_ST_ENOMEM, __LINE__);
  }
  vob_oplog_data_t payload{};
  payload.op = op;
  vob_oplog_mkvermap_labels_t &p =
      op == kLogMkLabels ? payload.u.mkvermap_labels : payload.u.rmvermap_labels;
  if (tbs_status_t st = f.oid_of(b.map, &p.lbtype_oid, __LINE__); st != 0) return st;
  for (int32_t i = 0; i < b.count; ++i)
    if (tbs_status_t st = f.oid_of(b.versions[i], &oids[size_t(i)], __LINE__); st != 0) return st;
  p.count = b.count;
  p.version_oid = oids.empty() ? nullptr : oids.data();
  return f.append(&payload, 0, __LINE__);
}

// One batch write: the frame, the gate, a replayed entry's batch, the checks, `body`, the
// entry and the end.
template <class Body>
tbs_status_t batch_write(vobh_t v, const char *routine, const Kind (&kinds)[1], Batch b,
                         const vob_oplog_ent_t *entry, Body body) {
  vob::trace_called(kVermapW.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (entry == nullptr && b.count > 0 && b.versions == nullptr)
    return vob::objr::invalid(kVermapW, routine, __LINE__, TBS_ST_EINVAL);
  Frame f(v, kVermapW.subsystem, routine, kVermapW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = gate(f, kinds[0].label);
  if (st == 0 && entry != nullptr) st = from_entry(f, entry, kinds, &b);
  if (st == 0) st = check_batch(f, b);
  if (st == 0) st = body(f, b);
  if (st == 0) st = log_batch(f, kinds[0].op, b);
  if (st != 0) return st;
  return f.end(__LINE__);
}

// The batch size: QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION within 8..100, else 100.
int32_t batch_size() {
  const char *text = getenv("QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION");
  if (text == nullptr || *text == '\0') return kBatchMax;
  return std::clamp(int32_t(atoi(text)), kBatchMin, kBatchMax);
}

// Refuses a call inside a transaction that the caller holds.
tbs_status_t refuse_in_trans(vobh_t v, const char *label) {
  if (map_db_trans_in_progress(v) == 0) return 0;
  tbs_log_int_error(kVermapW.subsystem, vob::vob_table(), kVobInTrans, kVermapW.module, __LINE__,
                    nullptr, label);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t vermap_mklabels(vobh_t v, tbs_dbid_t vermap, int32_t count,
                             const tbs_dbid_t *versions, const vob_event_info_t *,
                             const vob_oplog_ent_t *entry) {
  return batch_write(v, "vermap_mklabels", kMkKinds, {vermap, count, versions}, entry,
                     [&](Frame &f, const Batch &b) -> tbs_status_t {
                       vob_occurs_t occurs = 0;
                       tbs_status_t st = f.check(type_get_occurs(v, b.map, &occurs), __LINE__);
                       if (st != 0) return st;
                       // A map is one version per element; anything else is no map to fill,
                       // and answering success would let a replay count it applied.
                       if (occurs != kOccursPerElement)
                         return f.failed(vob::objr::unexpected(kVermapW, __LINE__), __LINE__);
                       if ((st = f.check(acc_check_mkvermap(v, b.map), __LINE__)) != 0) return st;
                       if (b.count == 0) return 0;
                       return f.check_db(db_label_apply_vers(f.dbh(), uint32_t(b.map),
                                                             b.versions, b.count),
                                         __LINE__);
                     });
}

tbs_status_t vermap_rmlabels(vobh_t v, tbs_dbid_t vermap, int32_t count,
                             const tbs_dbid_t *versions, const vob_event_info_t *,
                             const vob_oplog_ent_t *entry) {
  return batch_write(v, "vermap_rmlabels", kRmKinds, {vermap, count, versions}, entry,
                     [&](Frame &f, const Batch &b) -> tbs_status_t {
                       tbs_status_t st = f.check(acc_check_rmvermap(v, b.map), __LINE__);
                       for (int32_t i = 0; st == 0 && i < b.count; ++i)
                         st = f.check_db(
                             db_label_remove(f.dbh(), uint32_t(b.map), uint32_t(b.versions[i])),
                             __LINE__);
                       return st;
                     });
}

tbs_status_t vermap_add_labels(vobh_t v, const tbs_dbid_t *versions, int32_t count,
                               tbs_dbid_t vermap, void *progress_arg,
                               vermap_progress_fn_t progress, const char *view,
                               const vob_event_info_t *event) {
  static constexpr const char kName[] = "vermap_add_labels";
  vob::trace_called(kVermapW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && versions == nullptr))
    return vob::objr::invalid(kVermapW, kName, __LINE__, TBS_ST_EINVAL);
  if (tbs_status_t st = refuse_in_trans(v, kName); st != 0) return st;
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(v, &level); st != 0) return st;
  const int32_t n = batch_size();
  std::vector<tbs_dbid_t> results;
  std::vector<tbs_status_t> statuses;
  for (int32_t at = 0; at < count; at += n) {
    const int32_t size = std::min(n, count - at);
    tbs_status_t st = 0;
    if (level >= kLevelBatches) {
      st = vermap_mklabels(v, vermap, size, versions + at, event, nullptr);
    } else {
      results.assign(size_t(size), 0);
      statuses.assign(size_t(size), 0);
      st = vob_ver_add_labels(v, versions + at, nullptr, size, vermap, nullptr, nullptr, 0, view,
                              event, results.data(), statuses.data());
      for (int32_t i = 0; st == 0 && i < size; ++i) st = statuses[size_t(i)];
    }
    if (st != 0) return st;
    if (progress != nullptr) progress(progress_arg, versions + at, size);
  }
  return 0;
}

tbs_status_t vermap_drop_labels(vobh_t v, tbs_dbid_t vermap, const vob_event_info_t *event) {
  static constexpr const char kName[] = "vermap_drop_labels";
  vob::trace_called(kVermapW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  db_rcursor_h_t cursor = 0;
  do {
    vob::logw::Trans t(v, kVermapW.subsystem, kName, kVermapW.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    db_dbid_t page[kScan];
    int32_t got = 0;
    if ((st = t.check_db(db_label_next_vers(t.dbh(), uint32_t(vermap), 0, 0, &cursor, kScan, page,
                                            &got),
                         __LINE__)) != 0)
      return st;
    if (got > 0) {
      std::vector<tbs_dbid_t> batch(page, page + std::min(got, kScan));
      if ((st = vermap_rmlabels(v, vermap, int32_t(batch.size()), batch.data(), event, nullptr)) !=
          0) {
        if (cursor != 0) (void)db_cursor_close(t.dbh(), &cursor);
        return t.failed(st, __LINE__);
      }
    }
    if ((st = t.end(__LINE__)) != 0) return st;
  } while (cursor != 0);
  return 0;
}

}  // extern "C"
