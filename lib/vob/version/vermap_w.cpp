// Version-map writes: the labels of a map applied and removed in batches, one write
// transaction a batch, and all of a map's labels removed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ks/stg.h"

#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/access/lbtype.h"
#include "vob/api/vob_ver.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_name.h"
#include "vob/version/elem.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"
#include "vob/version/vermap.h"

namespace {

using vob::logw::Frame;

inline constexpr vob::objr::Facility kVermapW{"vob/vermap", "vermap_w"};

constexpr vob_mtype_t kVermapWMtypeLabelType = 20;
// A version map must have this value: vermap_mklabels refuses to fill a label type with another
// one, and import_checks refuses to turn such a type into a map.
constexpr vob_occurs_t kVermapWOccursPerElement = 1;
// Below this level `gate` refuses the batch writes; vermap_add_labels then labels through
// vob_ver_add_labels, and vermap_delete goes to lbtype_delete without removing the labels first.
constexpr int32_t kLevelBatches = 3;
// The operation number is stored in payload.op and decides on replay which union member is read,
// so a new value would no longer match entries already logged.
constexpr vob_oplog_op_t kLogMkLabels = 162;
constexpr vob_oplog_op_t kLogRmLabels = 163;
constexpr vob::logw::Kind kMkKinds[] = {{kLogMkLabels, kLevelBatches, "vermap_mklabels"}};
constexpr vob::logw::Kind kVermapWRmKinds[] = {{kLogRmLabels, kLevelBatches, "vermap_rmlabels"}};
// Batch sizes of label applications per write transaction, and of label scans.
constexpr int32_t kBatchMin = 8;
constexpr int32_t kVermapWBatchMax = 100;
// The page arrays are sized by this constant and the scan calls are given it as their limit, so
// both must go on using the same one.
constexpr int32_t kScan = 100;
// Indexes of the general table.
constexpr int kVermapWVobInTrans = 16;
constexpr int kVermapWVobLevelTooLow = 81;

bool vermap_w_is_lbtype(vob_mtype_t m) { return m == kVermapWMtypeLabelType; }

// The versions of one batch: the caller's, or a replayed entry's that this VOB knows.
struct VermapWBatch {
  tbs_dbid_t map = 0;
  int32_t count = 0;
  // Borrowed, not owned: it points into the caller's array or, on a replay, into a list that the
  // frame handed out, so a batch must not outlive either.
  const tbs_dbid_t *versions = nullptr;
};

// The feature-level gate of a batch inside its transaction.
tbs_status_t gate(Frame &f, const char *label) {
  // A VOB at level 2 prints the message with the routine's label and the needed level 3 and fails
  // the frame; at level 3 or above the batch goes on.
  int32_t level = 0;
  if (const tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__); st != 0)
    return st;
  if (level >= kLevelBatches) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVermapWVobLevelTooLow, label, int(kLevelBatches));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
}

// The replayed entry's map and the versions it names that this VOB knows.
tbs_status_t vermap_w_from_entry(Frame &f, const vob_oplog_ent_t *entry,
                                 const vob::logw::Kind (&kinds)[1], VermapWBatch *b) {
  // The replay call must come first, since the payload read below is the frame's view of that
  // entry.
  if (tbs_status_t st = f.replay(entry, kinds, 1, __LINE__); st != 0) return st;
  const vob_oplog_data_t &d = f.payload();
  // Both operations share one payload layout but sit in different union members, so the op picks
  // the member: 162 reads mkvermap_labels, 163 reads rmvermap_labels.
  const vob_oplog_mkvermap_labels_t &p =
      d.op == kLogMkLabels ? d.u.mkvermap_labels : d.u.rmvermap_labels;
  if (tbs_status_t st = f.dbid_of(p.lbtype_oid, &b->map, __LINE__); st != 0) return st;
  const std::vector<tbs_dbid_t> *list = nullptr;
  // A negative count in the entry is taken as 0, since converting it straight to size_t would give
  // a huge length.
  if (tbs_status_t st = f.dbids_of(p.version_oid, size_t(std::max(p.count, 0)), &list, __LINE__);
      st != 0)
    return st;
  // The count comes from the resolved list and not from the entry: with 5 oids logged and 2 of
  // them unknown here, the batch holds 3 versions.
  b->count = int32_t(list->size());
  b->versions = list->empty() ? nullptr : list->data();
  return 0;
}

// The traced checks of a batch's map and versions.
tbs_status_t check_batch(Frame &f, const VermapWBatch &b) {
  // The map is checked before the versions, and the first object of a wrong kind ends the batch
  // before `body` has written anything.
  if (tbs_status_t st = vob::verr::check_kind(f, kVermapW, b.map, vermap_w_is_lbtype); st != 0)
    return st;
  for (int32_t i = 0; i < b.count; ++i)
    if (tbs_status_t st = vob::verr::check_kind(f, kVermapW, b.versions[i],
                                                vob::verr::is_version_kind);
        st != 0)
      return st;
  return 0;
}

// The entry of a batch, in a replicated VOB: the map and the versions' oids.
tbs_status_t log_batch(Frame &f, vob_oplog_op_t op, const VermapWBatch &b) {
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__); st != 0)
    return st;
  // A VOB that is not replicated gets no entry, so the oid lookups below are spared.
  if (replicated == 0) return 0;
  std::vector<tbs_oid_t> oids;
  try {
    oids.resize(size_t(b.count));
  } catch (const std::bad_alloc &) {
    return f.failed(TBS_ST_ENOMEM, __LINE__);
  }
  // Value-initialised, so that fields not set below go into the entry as zero.
  vob_oplog_data_t payload{};
  payload.op = op;
  vob_oplog_mkvermap_labels_t &p =
      op == kLogMkLabels ? payload.u.mkvermap_labels : payload.u.rmvermap_labels;
  if (tbs_status_t st = f.oid_of(b.map, &p.lbtype_oid, __LINE__); st != 0) return st;
  // Order is kept: oids[i] belongs to b.versions[i]. On a replay `b` has already been narrowed, so
  // the payload lists the versions known here.
  for (int32_t i = 0; i < b.count; ++i)
    if (tbs_status_t st = f.oid_of(b.versions[i], &oids[size_t(i)], __LINE__); st != 0) return st;
  p.count = b.count;
  // The payload points into `oids`, which therefore has to stay alive and unresized until the
  // append returns.
  p.version_oid = oids.empty() ? nullptr : oids.data();
  return f.append(&payload, 0, __LINE__);
}

// One batch write: the frame, the gate, a replayed entry's batch, the checks, `body`, the
// entry and the end.
template <class Body>
tbs_status_t batch_write(vobh_t v, const char *routine, const vob::logw::Kind (&kinds)[1],
                         VermapWBatch b, const vob_oplog_ent_t *entry, Body body) {
  vob::trace_called(kVermapW.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  // A null list is refused just for direct calls; with an entry the caller's batch is replaced by
  // the entry's, so its pointer does not matter.
  if (entry == nullptr && b.count > 0 && b.versions == nullptr)
    return vob::objr::invalid(kVermapW, routine, __LINE__, TBS_ST_EINVAL);
  Frame f(v, kVermapW.subsystem, routine, kVermapW.module);
  // The steps run in a fixed order, each one skipped once `st` is set. The gate comes before the
  // entry is read, the entry before the checks so that replayed ids are checked too, and the log
  // entry after `body` so that it records a write that succeeded.
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = gate(f, kinds[0].label);
  if (st == 0 && entry != nullptr) st = vermap_w_from_entry(f, entry, kinds, &b);
  if (st == 0) st = check_batch(f, b);
  if (st == 0) st = body(f, b);
  if (st == 0) st = log_batch(f, kinds[0].op, b);
  // An early return skips f.end, so a failed batch is never ended as a success.
  if (st != 0) return st;
  return f.end(__LINE__);
}

// The batch size: QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION within 8..100, else 100.
int32_t vermap_w_batch_size() {
  const char *text = getenv("QUILLON_VERMAP_NUM_VERS_PER_TRANSACTION");
  // Unset or empty text gives 100. Other text goes through atoi and the clamp: "5" gives 8, "40"
  // gives 40, "250" gives 100, and text with no leading number counts as 0 and gives 8.
  if (text == nullptr || *text == '\0') return kVermapWBatchMax;
  return std::clamp(int32_t(atoi(text)), kBatchMin, kVermapWBatchMax);
}

// Refuses a call inside a transaction that the caller holds.
tbs_status_t vermap_w_refuse_in_trans(vobh_t v, const char *label) {
  // The callers of this check work through a series of transactions of their own; one held open
  // around them would tie those separate steps together.
  if (map_db_trans_in_progress(v) == 0) return 0;
  tbs_log_int_error(kVermapW.subsystem, vob::vob_table(), kVermapWVobInTrans, kVermapW.module,
                    __LINE__, nullptr, label);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

// Applies one batch of labels. The event argument is not used, and with an `entry` the map, count
// and versions come from the entry instead of the arguments.
tbs_status_t vermap_mklabels(vobh_t v, tbs_dbid_t vermap, int32_t count,
                             const tbs_dbid_t *versions, const vob_event_info_t *,
                             const vob_oplog_ent_t *entry) {
  return batch_write(v, "vermap_mklabels", kMkKinds, {vermap, count, versions}, entry,
                     [&](Frame &f, const VermapWBatch &b) -> tbs_status_t {
                       vob_occurs_t occurs = 0;
                       tbs_status_t st = f.check(type_get_occurs(v, b.map, &occurs), __LINE__);
                       if (st != 0) return st;
                       // A map is one version per element; anything else is no map to fill,
                       // and answering success would let a replay count it applied.
                       if (occurs != kVermapWOccursPerElement)
                         return f.failed(vob::objr::unexpected(kVermapW, __LINE__), __LINE__);
                       // The access check runs on b.map, so on a replay it tests the map named by
                       // the entry and not the argument.
                       if ((st = f.check(acc_check_mkvermap(v, b.map), __LINE__)) != 0) return st;
                       // An empty batch has still passed the checks above, and batch_write still
                       // logs it in a replicated VOB, with count 0 and a null oid list.
                       if (b.count == 0) return 0;
                       return f.check_db(db_label_apply_vers(f.dbh(), uint32_t(b.map),
                                                             b.versions, b.count),
                                         __LINE__);
                     });
}

// Removes the map's label from the given versions one by one. The first failure stops the loop and
// its status is returned, so batch_write neither logs nor ends the batch.
tbs_status_t vermap_rmlabels(vobh_t v, tbs_dbid_t vermap, int32_t count,
                             const tbs_dbid_t *versions, const vob_event_info_t *,
                             const vob_oplog_ent_t *entry) {
  return batch_write(v, "vermap_rmlabels", kVermapWRmKinds, {vermap, count, versions}, entry,
                     [&](Frame &f, const VermapWBatch &b) -> tbs_status_t {
                       tbs_status_t st = f.check(acc_check_rmvermap(v, b.map), __LINE__);
                       for (int32_t i = 0; st == 0 && i < b.count; ++i)
                         st = f.check_db(
                             db_label_remove(f.dbh(), uint32_t(b.map), uint32_t(b.versions[i])),
                             __LINE__);
                       return st;
                     });
}

// Labels any number of versions by cutting the list into batches. With no caller transaction
// allowed, batches finished before a failure stay applied, so an error can leave the map partly
// labelled.
tbs_status_t vermap_add_labels(vobh_t v, const tbs_dbid_t *versions, int32_t count,
                               tbs_dbid_t vermap, void *progress_arg,
                               vermap_progress_fn_t progress, const char *view,
                               const vob_event_info_t *event) {
  static constexpr const char kName[] = "vermap_add_labels";
  vob::trace_called(kVermapW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && versions == nullptr))
    return vob::objr::invalid(kVermapW, kName, __LINE__, TBS_ST_EINVAL);
  if (tbs_status_t st = vermap_w_refuse_in_trans(v, kName); st != 0) return st;
  // Read once before the loop, so all batches of a call take the same path.
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(v, &level); st != 0) return st;
  const int32_t n = vermap_w_batch_size();
  std::vector<tbs_dbid_t> results;
  std::vector<tbs_status_t> statuses;
  // With 250 versions and a batch size of 100 the batches start at 0, 100 and 200 and hold 100,
  // 100 and 50. A count of 0 runs no batch and succeeds.
  for (int32_t at = 0; at < count; at += n) {
    const int32_t size = std::min(n, count - at);
    tbs_status_t st = 0;
    if (level >= kLevelBatches) {
      st = vermap_mklabels(v, vermap, size, versions + at, event, nullptr);
    } else {
      // Cleared for each batch, so that a status left from the previous batch cannot be taken for
      // one of this batch.
      results.assign(size_t(size), 0);
      statuses.assign(size_t(size), 0);
      // The batch only reads the event; its sessions take it as the trigger engine does.
      st = vob_ver_add_labels(v, versions + at, nullptr, size, vermap, nullptr, nullptr, 0, view,
                              const_cast<vob_event_info_t *>(event), results.data(),
                              statuses.data());
      // The call can succeed as a whole while single versions fail, so the first nonzero
      // per-version status becomes the batch's result.
      for (int32_t i = 0; st == 0 && i < size; ++i) st = statuses[size_t(i)];
    }
    if (st != 0) return st;
    // Reported after the batch has succeeded, with the slice just labelled; a failed batch is not
    // reported.
    if (progress != nullptr) progress(progress_arg, versions + at, size);
  }
  return 0;
}

// Strips a map of its labels page by page, one transaction a page, with the cursor carried from
// one to the next. It goes through vermap_rmlabels, whose gate needs level 3, so a caller has to
// test the level first as vermap_delete does.
tbs_status_t vermap_drop_labels(vobh_t v, tbs_dbid_t vermap, const vob_event_info_t *event) {
  static constexpr const char kName[] = "vermap_drop_labels";
  vob::trace_called(kVermapW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  db_rcursor_h_t cursor = 0;
  // A do-while, because the cursor is 0 both before the first page and after the last one.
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
      // The ids are copied because the database layer's id type differs from the one
      // vermap_rmlabels takes; the min keeps the copy within the page array.
      std::vector<tbs_dbid_t> batch(page, page + std::min(got, kScan));
      if ((st = vermap_rmlabels(v, vermap, int32_t(batch.size()), batch.data(), event, nullptr)) !=
          0) {
        // The cursor outlives a single transaction, so leaving the loop early must close it here;
        // its own status is dropped in favour of the removal's.
        if (cursor != 0) (void)db_cursor_close(t.dbh(), &cursor);
        return t.failed(st, __LINE__);
      }
    }
    if ((st = t.end(__LINE__)) != 0) return st;
  } while (cursor != 0);
  return 0;
}

}  // extern "C"

// --- Creating, importing, promoting and deleting maps ---
namespace {

constexpr vob_wkobj_t kVermapWWkLatest = 9;
constexpr vob_wkobj_t kVermapWWkCheckedout = 10;
constexpr vob_wkobj_t kVermapWWkBackstop = 75;
constexpr vob_wkobj_t kWkIncremental = 76;
constexpr vob_master_kind_t kMasterShared = 1;
// Given to maps that vermap_create makes; its counterpart above is what import_checks refuses.
constexpr vob_master_kind_t kMasterUnshared = 2;
// Lower than the batch level: at level 2 maps can be created, imported, promoted and deleted, but
// their labels are not handled by the batch writes.
constexpr int32_t kLevelMaps = 2;
constexpr vob_op_t kInvalLbtype = 5;
constexpr int kLastSuffix = 99;
constexpr size_t kTempNameSize = 296;
constexpr int32_t kArrows = 10;
constexpr vob_oplog_op_t kLogMkVermap = 135;
constexpr vob_oplog_op_t kLogPromote = 136;
constexpr vob_oplog_op_t kLogImport = 137;
constexpr vob::logw::Kind kVermapWCreateKinds[] = {{kLogMkVermap, kLevelMaps, "create vermap"}};
constexpr vob::logw::Kind kPromoteKinds[] = {{kLogPromote, kLevelMaps, "promote vermap"}};
constexpr vob::logw::Kind kImportKinds[] = {{kLogImport, kLevelMaps, "import lbtype"}};
// Indexes of the module's table.
constexpr int kMsgStranded = 0;
// These are positions in the table, not message ids: index 1 prints the text with id 2.
constexpr int kMsgNormalPrev = 1;
constexpr int kMsgLocked = 2;
constexpr int kMsgGlobal = 3;
constexpr int kMsgLatest = 4;
constexpr int kMsgCheckedout = 5;
constexpr int kMsgPerBranch = 6;
constexpr int kMsgShared = 7;
constexpr int kMsgBackstopInUse = 8;
constexpr int kMsgImported = 9;
constexpr int kMsgNoHlink = 10;
constexpr int kMsgNoPrevHlink = 11;
constexpr int kMsgPrevUnavailable = 12;

const imsg_msg_table_t *vermap_w_table() { return _vermap_vob_msg_table_adr(); }

// Fit for messages without placeholders, since no arguments are passed on. The nonzero status also
// makes in_read abort when a check returns it from inside a body.
tbs_status_t vermap_w_refuse(int index, tbs_status_t st = TBS_ST_ERROR) {
  imsg_print(IMSG_KIND_ERROR, vermap_w_table(), index);
  return st;
}

// The feature-level gate of a map operation outside any transaction.
tbs_status_t vermap_w_level_gate(vobh_t v, const char *label, int32_t need,
                                 int32_t *level = nullptr) {
  int32_t got = 0;
  if (tbs_status_t st = map_get_feature_level(v, &got); st != 0) return st;
  // Stored before the comparison, so the caller learns the level even when the call is refused.
  if (level != nullptr) *level = got;
  if (got >= need) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVermapWVobLevelTooLow, label, int(need));
  return TBS_ST_FEATURE_LEVEL_TOO_LOW;
}

tbs_status_t vermap_w_wk(vobh_t v, vob_wkobj_t n, tbs_dbid_t *id) {
  return map_get_wk_obj(v, n, id);
}

// Runs `body()` in a read transaction of its own.
template <class Body>
tbs_status_t in_read(vobh_t v, Body body) {
  // `body` gets no handle and works through `v`. On failure its status is returned and the abort's
  // is ignored, so the first cause reaches the caller; on success the status of ending the
  // transaction is the result.
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  st = body();
  if (st != 0) {
    (void)map_db_abort_trans(v, &dbh);
    return st;
  }
  return map_db_end_trans(v, &dbh);
}

// Every version that carries the label of `lbtype`, 100 a read transaction, handed to
// `each(page, n)` after each transaction.
template <class Each>
tbs_status_t scan_labelled(vobh_t v, tbs_dbid_t lbtype, Each each) {
  // The cursor lives across the read transactions, and its turning null is what ends the scan, not
  // a short page.
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t page[kScan];
    int32_t n = 0;
    tbs_status_t st =
        in_read(v, [&] { return lbtype_next_objs(v, lbtype, 0, 0, &cursor, kScan, page, &n); });
    // Called with no read transaction of this function open, so `each` may start one itself, as
    // vermap_import_lbtype_copy does. The page is reused memory: what is needed later must be
    // copied out.
    if (st == 0 && n > 0) st = each(page, n);
    if (st != 0) {
      // Reached also when `each` fails halfway through the scan, where the cursor is still open
      // and nobody else holds it.
      if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
      return st;
    }
  } while (cursor != nullptr);
  return 0;
}

// The refusals of an import, in their order; 0 when the label type may become a base map.
tbs_status_t import_checks(vobh_t v, tbs_dbid_t lbtype) {
  return in_read(v, [&]() -> tbs_status_t {
    ks::AreaGuard area(stg_create_area(256));
    vob_lock_info_t lock{};
    tbs_status_t st = obj_get_lock(v, lbtype, area.get(), &lock);
    // Success here means that a lock was found, which is the refusal; TBS_ST_NOT_FOUND is the one
    // status that lets the import go on.
    if (st == 0) return vermap_w_refuse(kMsgLocked);
    if (st != TBS_ST_NOT_FOUND) return st;
    vob_master_kind_t master = 0;
    if ((st = type_get_master_kind(v, lbtype, &master)) != 0) return st;
    if (master == kMasterShared) return vermap_w_refuse(kMsgShared);
    tbs_dbid_t latest = 0, checkedout = 0, super = 0;
    if ((st = vermap_w_wk(v, kVermapWWkLatest, &latest)) != 0 ||
        (st = vermap_w_wk(v, kVermapWWkCheckedout, &checkedout)) != 0)
      return st;
    if (lbtype == latest) return vermap_w_refuse(kMsgLatest);
    if (lbtype == checkedout) return vermap_w_refuse(kMsgCheckedout);
    if ((st = type_get_supertype(v, lbtype, &super)) != 0) return st;
    // Any nonzero supertype means the type is a version map already, whether a base or an
    // incremental one.
    if (super != 0) return vermap_w_refuse(kMsgImported);
    vob_occurs_t occurs = 0;
    if ((st = type_get_occurs(v, lbtype, &occurs)) != 0) return st;
    // The same one-version-per-element rule that vermap_mklabels enforces, tested here because an
    // import changes the supertype without going through that function.
    if (occurs != kVermapWOccursPerElement) return vermap_w_refuse(kMsgPerBranch);
    vob_type_globalness_t globalness = 0;
    if ((st = type_get_globalness(v, lbtype, &globalness)) != 0) return st;
    if (globalness != 0) return vermap_w_refuse(kMsgGlobal);
    return 0;
  });
}

// A caller's event record with its operation kind cleared for the operation's own writes
// (the caller's record is left as it is); without one, the current user's.
struct OwnEvent {
  vob_event_info_t info{};
  // Points at `info` in the same object, which is why copying is deleted: a copy would point into
  // the original. It stays null when no event could be read, and the writes then get a null event.
  const vob_event_info_t *ptr = nullptr;
  bool own = false;
  explicit OwnEvent(const vob_event_info_t *event) {
    if (event != nullptr) {
      // A shallow copy: whatever the record points to still belongs to the caller and must outlive
      // this object, so `own` stays false and the destructor frees nothing.
      info = *event;
    } else if (event_info_get_curr(nullptr, STG_AREA_HEAP, &info) == 0) {
      own = true;
    } else {
      return;
    }
    info.op = 0;
    ptr = &info;
  }
  ~OwnEvent() {
    if (own) (void)event_info_free(nullptr, &info);
  }
  OwnEvent(const OwnEvent &) = delete;
  OwnEvent &operator=(const OwnEvent &) = delete;
};

// The one write of a supertype change (promotion 136, import 137), replayed or not.
tbs_status_t supertype_write(vobh_t v, const char *routine, const vob::logw::Kind (&kinds)[1],
                             tbs_dbid_t lbtype, const vob_oplog_ent_t *entry,
                             tbs_dbid_t *out) {
  // Promotion and import share this path because both end in the same state, the label type
  // standing directly on the backstop. That is what marks it as a base map for chain_base and
  // vermap_check_delete.
  Frame f(v, kVermapW.subsystem, routine, kVermapW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0 && entry != nullptr) {
    if ((st = f.replay(entry, kinds, 1, __LINE__)) == 0) {
      const vob_oplog_data_t &d = f.payload();
      // The entry's op selects the union member, 136 promotevermap and otherwise importvermap, and
      // the resolved id replaces the `lbtype` argument.
      st = f.dbid_of(d.op == kLogPromote ? d.u.promotevermap.vermap_oid : d.u.importvermap.lbtype_oid,
                     &lbtype, __LINE__);
    }
  }
  // The supertype changes with no check of its own: the map's access check first.
  if (st == 0 && entry == nullptr) st = f.check(acc_check_mkvermap(v, lbtype), __LINE__);
  tbs_dbid_t backstop = 0;
  if (st == 0) st = f.check(vermap_w_wk(v, kVermapWWkBackstop, &backstop), __LINE__);
  // After the access check and inside the same frame, so the change and its log entry stand or
  // fall together.
  if (st == 0) st = f.check(type_set_supertype(v, lbtype, backstop), __LINE__);
  if (st == 0) {
    vob_oplog_data_t payload{};
    payload.op = kinds[0].op;
    // A reference, so that oid_of below writes straight into the union member that belongs to the
    // op.
    tbs_oid_t &oid = payload.op == kLogPromote ? payload.u.promotevermap.vermap_oid
                                               : payload.u.importvermap.lbtype_oid;
    if ((st = f.oid_of(lbtype, &oid, __LINE__)) == 0) st = f.log(&payload, 0, __LINE__);
  }
  if (st == 0) st = f.end(__LINE__);
  // Set after the end has succeeded, so a caller never receives an id from a failed write.
  if (st == 0 && out != nullptr) *out = lbtype;
  return st;
}

// Runs `body()` in a write transaction of its own, with the failure path of `routine`.
template <class Body>
tbs_status_t in_write_trans(vobh_t v, const char *routine, Body body) {
  // `body` is evaluated as the argument of t.check, after the start has succeeded; a nonzero
  // result skips the end.
  vob::logw::Trans t(v, kVermapW.subsystem, routine, kVermapW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = t.check(body(), __LINE__);
  if (st == 0) st = t.end(__LINE__);
  return st;
}

// The temporary name of a map under construction.
tbs_status_t temp_name(vobh_t v, const char *name, char (&buffer)[kTempNameSize]) {
  // The plain suffix is tried first. For a name "rel" the candidates are "rel_in_progress", then
  // "rel_in_progress.1", "rel_in_progress.2" and so on.
  snprintf(buffer, sizeof buffer, "%s_in_progress", name);
  for (int i = 1;; ++i) {
    int exists = 0;
    if (tbs_status_t st =
            utl_check_obj_name_conflict(v, kVermapWMtypeLabelType, buffer, 1, &exists);
        st != 0)
      return st;
    if (exists == 0) return 0;
    char taken[kTempNameSize];
    // The taken name is saved before the buffer is overwritten, so that the warning names the
    // object found and not the next candidate.
    snprintf(taken, sizeof taken, "%s", buffer);
    snprintf(buffer, sizeof buffer, "%s_in_progress.%d", name, i);
    imsg_print(IMSG_KIND_WARNING, vermap_w_table(), kMsgStranded, taken);
    // At i = 99 the buffer holds the suffix .99, which is returned without a conflict check; this
    // bounds the loop.
    if (i == kLastSuffix) return 0;
  }
}

// The base map of the chain that `prev` belongs to, and prev's supertype.
tbs_status_t chain_base(vobh_t v, tbs_dbid_t prev, tbs_dbid_t backstop, tbs_dbid_t incremental,
                        tbs_dbid_t *base, tbs_dbid_t *prev_super) {
  return in_read(v, [&]() -> tbs_status_t {
    // Walks the "previous" arrows from `prev` until a map stands directly on the backstop. With M3
    // made from M2 and M2 from base M1, it visits M3, M2 and M1 and returns M1.
    tbs_dbid_t cur = prev;
    for (;;) {
      tbs_dbid_t super = 0;
      if (tbs_status_t st = type_get_supertype(v, cur, &super); st != 0) return st;
      // True on the first turn: prev's own supertype is kept because label_list compares it with
      // the base found by the walk.
      if (cur == prev) *prev_super = super;
      // No supertype means an ordinary label type, which cannot be part of a chain.
      if (super == 0) {
        imsg_print(IMSG_KIND_WARNING, vermap_w_table(), kMsgNormalPrev);
        return TBS_ST_EINVAL;
      }
      if (super == backstop) {
        *base = cur;
        return 0;
      }
      ob_cursor_t *cursor = nullptr;
      vobh_t far_vobh = nullptr;
      tbs_dbid_t far = 0;
      int unavailable = 0;
      int32_t n = 0;
      // Asks for a single arrow, so the cursor is not needed again and is closed at once, before
      // the status is looked at.
      tbs_status_t st = obj_next_hlink_objs(v, cur, incremental, 1, &cursor, 1, &far_vobh, &far,
                                            &unavailable, &n);
      if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
      if (st != 0) return st;
      if (n == 0) {
        imsg_print(IMSG_KIND_ERROR, vermap_w_table(), kMsgNoPrevHlink, int(cur));
        return TBS_ST_ERROR;
      }
      // The arrow exists but its other end cannot be reached, which gets a message of its own,
      // apart from the missing arrow above.
      if (unavailable != 0 || far == 0) {
        imsg_print(IMSG_KIND_ERROR, vermap_w_table(), kMsgPrevUnavailable, int(cur));
        return TBS_ST_ERROR;
      }
      cur = far;
    }
  });
}

// The name of an object for a message ("?" when it cannot be read).
std::string vermap_w_name_of(vobh_t v, tbs_dbid_t obj) {
  char text[1024] = "?";
  // The fallback is written again after a failure, in case the call left something else in the
  // buffer.
  if (map_obj_get_name(v, obj, sizeof text, text) != 0) snprintf(text, sizeof text, "?");
  return text;
}

// An "IncrementalLbtype" hyperlink from `next` to `prev`, access checks bypassed.
tbs_status_t link(vobh_t v, tbs_dbid_t next, tbs_dbid_t prev, tbs_dbid_t incremental,
                  const vob_event_info_t *event) {
  // The names are looked up just when the creation fails, to fill the message; a name that cannot
  // be read shows as "?" and does not hide the status returned.
  tbs_dbid_t made = 0;
  const tbs_status_t st = hlink_create(v, next, incremental, nullptr, v, prev, incremental, nullptr,
                                       0, 0, 0, 0, 0, 1, event, nullptr, &made);
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, vermap_w_table(), kMsgNoHlink,
               vermap_w_name_of(v, incremental).c_str(), vermap_w_name_of(v, next).c_str(),
               vermap_w_name_of(v, prev).c_str());
  return st;
}

// The last step of a creation: the final name and the supertype, logged as 135.
tbs_status_t finish_create(vobh_t v, const char *name, tbs_dbid_t map, tbs_dbid_t super,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *out) {
  // Until this step the new map carries its temporary name. The rename, the supertype and the log
  // entry share one frame, so the final name does not appear without the supertype.
  Frame f(v, kVermapW.subsystem, "vermap_create", kVermapW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0 && entry != nullptr &&
      (st = f.replay(entry, kVermapWCreateKinds, 1, __LINE__)) == 0) {
    // On a replay the name, event, map and supertype all come from the entry, which is why
    // vermap_create can pass nulls and zeros.
    const vob_oplog_mkvermap_t &p = f.payload().u.mkvermap;
    name = p.name_p;
    event = f.event();
    if ((st = f.dbid_of(p.lbtype_oid, &map, __LINE__)) == 0)
      st = f.dbid_of(p.backstop_oid, &super, __LINE__);
  }
  char stored[1024];
  if (st == 0)
    st = f.check(obj_set_name_genl(v, map, name, 0, event, nullptr, 0, 1, 0, 0, sizeof stored,
                                   stored),
                 __LINE__);
  if (st == 0) st = f.check(type_set_supertype(v, map, super), __LINE__);
  if (st == 0) {
    vob_oplog_data_t payload{};
    payload.op = kLogMkVermap;
    // The cast is there because the payload field is not const; the string itself stays the
    // caller's or the entry's.
    payload.u.mkvermap.name_p = const_cast<char *>(name);
    if ((st = f.oid_of(map, &payload.u.mkvermap.lbtype_oid, __LINE__)) == 0 &&
        (st = f.oid_of(super, &payload.u.mkvermap.backstop_oid, __LINE__)) == 0)
      st = f.log(&payload, 0, __LINE__);
  }
  if (st == 0) st = f.end(__LINE__);
  if (st == 0 && out != nullptr) *out = map;
  return st;
}

// The versions the new map labels: the requested ones the base does not select, then, over
// an incremental previous map, its versions of the elements not requested.
tbs_status_t label_list(vobh_t v, const tbs_dbid_t *elements, const tbs_dbid_t *versions,
                        int32_t count, tbs_dbid_t prev, tbs_dbid_t base, tbs_dbid_t prev_super,
                        tbs_dbid_t backstop, std::vector<tbs_dbid_t> *list) {
  // Without `elements` the vector is first filled with version ids merely to get its size;
  // ver_get_elems below overwrites them with the elements.
  std::vector<tbs_dbid_t> elems(elements != nullptr ? elements : versions,
                                (elements != nullptr ? elements : versions) + count);
  tbs_status_t st = 0;
  if (elements == nullptr && count > 0 && (st = ver_get_elems(v, count, versions, elems.data())) != 0)
    return st;
  // Stays all zero when there is no previous map, where no version is compared with it.
  std::vector<tbs_dbid_t> base_vers(size_t(count), 0);
  if (prev != 0 && count > 0 &&
      (st = elem_get_label_vers(v, count, elems.data(), base, base_vers.data())) != 0)
    return st;
  // When `prev` is itself the base, its labels are found through the supertype and need no
  // copying.
  const bool incremental = prev != 0 && prev_super != backstop;
  std::vector<tbs_dbid_t> covered;
  for (int32_t i = 0; i < count; ++i) {
    // Kept as it stands: a version the base selects already does not cover its element.
    if (prev != 0 && base_vers[size_t(i)] == versions[i]) continue;
    list->push_back(versions[i]);
    if (incremental) covered.push_back(elems[size_t(i)]);
  }
  // Past this point the previous map's own labels are carried over. Say the base selects v1 for e1
  // and v5 for e2, `prev` has v2 for e1, and v6 of e2 is requested: v6 is listed and e2 covered,
  // then the scan adds v2, giving v6 and v2.
  if (!incremental) return 0;
  // Sorted because the scan below tests each element with binary_search, which requires it.
  std::sort(covered.begin(), covered.end());
  return scan_labelled(v, prev, [&](const tbs_dbid_t *page, int32_t n) -> tbs_status_t {
    std::vector<tbs_dbid_t> page_elems(size_t(n), 0);
    tbs_status_t s = ver_get_elems(v, n, page, page_elems.data());
    for (int32_t i = 0; s == 0 && i < n; ++i) {
      if (std::binary_search(covered.begin(), covered.end(), page_elems[size_t(i)])) continue;
      // The two differ when a map in the chain was promoted after `prev` was made: prev still
      // stands on the old base while the walk stops at the promoted map. Labels that the new base
      // already selects are then left out.
      if (base != prev_super) {
        tbs_dbid_t selected = 0;
        s = elem_get_label_ver(v, page_elems[size_t(i)], base, &selected);
        // No version selected by the base is a normal answer; `selected` stays 0 and the version
        // is added.
        if (s == TBS_ST_NOT_FOUND) s = 0;
        if (s != 0 || selected == page[i]) continue;
      }
      list->push_back(page[i]);
    }
    return s;
  });
}

}  // namespace

extern "C" {

// Builds a map in steps with separate writes: a label type under a temporary name, the arrow to
// `prev`, the labels, and at last the name and supertype. A map that bears its final name has
// therefore been through all earlier steps.
tbs_status_t vermap_create(vobh_t v, const char *name, tbs_dbid_t prev, const tbs_dbid_t *elements,
                           const tbs_dbid_t *versions, int32_t count, int, int, int new_base,
                           const char *view, const vob_event_info_t *event, void *progress_arg,
                           vermap_progress_fn_t progress, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *vermap) {
  static constexpr const char kName[] = "vermap_create";
  vob::trace_called(kVermapW.subsystem, kName);
  if (vermap != nullptr) *vermap = 0;
  if (v == nullptr) return TBS_ST_EINVAL;
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (tbs_status_t st = vermap_w_level_gate(v, "create vermap", kLevelMaps); st != 0) return st;
  if (tbs_status_t st = vermap_w_refuse_in_trans(v, kName); st != 0) return st;
  // The entry holds the name, the map and its supertype and nothing more, so a replay redoes the
  // last step alone; the label type must already be known here for its oid to resolve.
  if (entry != nullptr) return finish_create(v, nullptr, 0, 0, nullptr, entry, vermap);
  // Exactly one of `prev` and `new_base` has to be given: with neither, both sides are false and
  // equal, with both they are true and equal, and either way the call is refused.
  if ((prev != 0) == (new_base != 0) || name == nullptr || count < 0 ||
      (count > 0 && versions == nullptr))
    return TBS_ST_EINVAL;
  const OwnEvent ev(event);
  tbs_dbid_t backstop = 0, incremental = 0, base = 0, prev_super = 0;
  tbs_status_t st = vermap_w_wk(v, kVermapWWkBackstop, &backstop);
  if (st == 0) st = vermap_w_wk(v, kWkIncremental, &incremental);
  char temp[kTempNameSize];
  if (st == 0) st = temp_name(v, name, temp);
  // Done before the label type is created, so that a `prev` that is no version map or has a broken
  // chain leaves nothing behind.
  if (st == 0 && prev != 0) st = chain_base(v, prev, backstop, incremental, &base, &prev_super);
  if (st != 0) return st;
  tbs_dbid_t map = 0;
  // A failure from here on returns with the temporary label type still in place. The next create
  // with the same name meets it in temp_name, prints the stranded-name warning and moves to
  // another suffix.
  if ((st = lbtype_create(v, temp, kVermapWOccursPerElement, 0, 0, kMasterUnshared, ev.ptr, nullptr,
                          &map)) != 0)
    return st;
  (void)obj_inval_obj(v, map, view, kInvalLbtype, 0);
  if (prev != 0 && (st = link(v, map, prev, incremental, ev.ptr)) != 0) return st;
  std::vector<tbs_dbid_t> list;
  if ((st = label_list(v, elements, versions, count, prev, base, prev_super, backstop, &list)) != 0)
    return st;
  // Opens transactions of its own for the batches, which is the reason the call was refused
  // earlier inside a caller's transaction.
  if ((st = vermap_add_labels(v, list.data(), int32_t(list.size()), map, progress_arg, progress,
                              view, ev.ptr)) != 0)
    return st;
  // The supertype is the base of the chain and not `prev`, because vermap_lookup_ver falls back
  // one step only; label_list has copied prev's differing versions to make up for that.
  return finish_create(v, name, map, prev != 0 ? base : backstop, ev.ptr, nullptr, vermap);
}

// Turns an existing label type into a base map in place by giving it the backstop as supertype;
// its labels are not touched.
tbs_status_t vermap_import_lbtype(vobh_t v, tbs_dbid_t lbtype, int, const vob_event_info_t *,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *out) {
  static constexpr const char kName[] = "vermap_import_lbtype";
  vob::trace_called(kVermapW.subsystem, kName);
  if (out != nullptr) *out = 0;
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (tbs_status_t st = vermap_w_level_gate(v, "import lbtype", kLevelMaps); st != 0) return st;
  // On a replay the `lbtype` argument is not the subject, since supertype_write takes the label
  // type from the entry, so the checks are not run on it.
  if (entry == nullptr)
    if (tbs_status_t st = import_checks(v, lbtype); st != 0) return st;
  return supertype_write(v, kName, kImportKinds, lbtype, entry, out);
}

// Makes a new base map from the labels of `source` within one element tree, leaving `source` as it
// is. The same refusals apply as for an import in place.
tbs_status_t vermap_import_lbtype_copy(vobh_t v, const char *name, tbs_dbid_t crde,
                                       tbs_dbid_t source, const char *view,
                                       const vob_event_info_t *event, tbs_dbid_t *vermap) {
  static constexpr const char kName[] = "vermap_import_lbtype_copy";
  vob::trace_called(kVermapW.subsystem, kName);
  if (vermap != nullptr) *vermap = 0;
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  // Without a root there is nothing to select; the call succeeds and *vermap stays 0, so a caller
  // must not take status 0 as proof that a map was made.
  if (crde == 0) return 0;
  if (tbs_status_t st = vermap_w_level_gate(v, "import lbtype", kLevelMaps); st != 0) return st;
  if (tbs_status_t st = import_checks(v, source); st != 0) return st;
  std::vector<tbs_dbid_t> elems, vers;
  // The scan's read transaction is over when a page is handed on, so the lookups open another one
  // for the page.
  tbs_status_t st = scan_labelled(v, source, [&](const tbs_dbid_t *page, int32_t n) {
    return in_read(v, [&]() -> tbs_status_t {
      for (int32_t i = 0; i < n; ++i) {
        tbs_dbid_t elem = 0, root = 0;
        tbs_status_t s = ver_get_elem(v, page[i], &elem);
        if (s == 0) s = elem_get_crde(v, elem, &root);
        if (s != 0) return s;
        if (root != crde) continue;
        // The two vectors grow together and keep the same index, as vermap_create pairs
        // elements[i] with versions[i].
        elems.push_back(elem);
        vers.push_back(page[i]);
      }
      return tbs_status_t(0);
    });
  });
  if (st != 0) return st;
  return vermap_create(v, name, 0, elems.data(), vers.data(), int32_t(vers.size()), 0, 0, 1, view,
                       event, nullptr, nullptr, nullptr, vermap);
}

// Makes an incremental map a base map by copying in what it so far took from its base, then
// changing the supertype. The order matters: until the copy is complete, lookups still need the
// old base.
tbs_status_t vermap_promote(vobh_t v, tbs_dbid_t vermap, const char *view,
                            const vob_event_info_t *event, void *progress_arg,
                            vermap_progress_fn_t progress, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "vermap_promote";
  vob::trace_called(kVermapW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (tbs_status_t st = vermap_w_level_gate(v, "promote vermap", kLevelMaps); st != 0) return st;
  if (entry == nullptr) {
    tbs_dbid_t backstop = 0, super = 0;
    tbs_status_t st = vermap_w_wk(v, kVermapWWkBackstop, &backstop);
    if (st == 0) st = in_read(v, [&] { return type_get_supertype(v, vermap, &super); });
    if (st != 0) return st;
    // Already a base map: nothing is copied and nothing is logged.
    if (super == backstop) return 0;
    std::vector<tbs_dbid_t> missing;
    st = scan_labelled(v, super, [&](const tbs_dbid_t *page, int32_t n) {
      std::vector<tbs_dbid_t> elems(size_t(n), 0), mine(size_t(n), 0);
      tbs_status_t s = ver_get_elems(v, n, page, elems.data());
      if (s == 0) s = elem_get_label_vers(v, n, elems.data(), vermap, mine.data());
      // A zero means the map has no version of its own for that element. If the base has v1 for e1
      // and v5 for e2 and the map has v2 for e1, only v5 is added, and both lookups answer as
      // before.
      for (int32_t i = 0; s == 0 && i < n; ++i)
        if (mine[size_t(i)] == 0) missing.push_back(page[i]);
      return s;
    });
    if (st == 0)
      st = vermap_add_labels(v, missing.data(), int32_t(missing.size()), vermap, progress_arg,
                             progress, view, event);
    if (st != 0) return st;
  }
  // A replay comes straight here, without copying labels: this entry carries the supertype change
  // alone.
  return supertype_write(v, kName, kPromoteKinds, vermap, entry, nullptr);
}

// The answer is in *ok, not in the status: a base map still in use prints a message and returns 0
// with *ok at 0, so callers have to test both.
tbs_status_t vermap_check_delete(vobh_t v, tbs_dbid_t vermap, int *ok) {
  static constexpr const char kName[] = "vermap_check_delete";
  vob::trace_called(kVermapW.subsystem, kName);
  if (ok == nullptr) return vob::objr::invalid(kVermapW, kName, __LINE__, TBS_ST_EINVAL);
  *ok = 0;
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  if (tbs_status_t st = vermap_w_level_gate(v, "delete vermap", kLevelMaps); st != 0) return st;
  tbs_dbid_t backstop = 0, super = 0;
  tbs_status_t st = vermap_w_wk(v, kVermapWWkBackstop, &backstop);
  if (st == 0) st = in_read(v, [&] { return type_get_supertype(v, vermap, &super); });
  if (st != 0) return st;
  // No map can have this one as its base unless it stands on the backstop, so the scan of the
  // label types is skipped.
  if (super != backstop) {
    *ok = 1;
    return 0;
  }
  // A base map that some map stands on stays; the operation itself succeeds.
  ob_cursor_t *cursor = nullptr;
  // Set by the first label type whose supertype is this map; it ends the inner loop and then the
  // scan.
  bool used = false;
  do {
    tbs_dbid_t page[kScan];
    int32_t n = 0;
    st = in_read(v, [&]() -> tbs_status_t {
      tbs_status_t s = ob_next_objs(v, kVermapWMtypeLabelType, &cursor, kScan, page, &n);
      for (int32_t i = 0; s == 0 && i < n && !used; ++i) {
        tbs_dbid_t above = 0;
        s = type_get_supertype(v, page[i], &above);
        used = s == 0 && above == vermap;
      }
      return s;
    });
    if (st != 0 || used) {
      // Shared by the failure and the in-use case, as both leave the scan before the cursor has
      // run out.
      if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
      if (st != 0) return st;
      imsg_print(IMSG_KIND_ERROR, vermap_w_table(), kMsgBackstopInUse);
      return 0;
    }
  } while (cursor != nullptr);
  *ok = 1;
  return 0;
}

// Takes a map out of its chain and then either keeps it as an ordinary label type (`export_map`)
// or removes it with its labels. The steps are separate writes, so a failure midway leaves the
// earlier ones done.
tbs_status_t vermap_delete(vobh_t v, tbs_dbid_t vermap, int export_map, int,
                           const vob_event_info_t *given) {
  static constexpr const char kName[] = "vermap_delete";
  const OwnEvent resolved(given);
  const vob_event_info_t *event = resolved.ptr;
  vob::trace_called(kVermapW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVermapW.module)) return TBS_ST_ERROR;
  // The re-links below bypass the hyperlinks' checks: the map's own comes before anything.
  if (tbs_status_t st = in_read(v, [&] { return acc_check_rmvermap(v, vermap); }); st != 0)
    return st;
  int ok = 0;
  if (tbs_status_t st = vermap_check_delete(v, vermap, &ok); st != 0) return st;
  // The check has already printed why; here its answer becomes an error so that the deletion
  // stops.
  if (ok == 0) return TBS_ST_ERROR;
  tbs_dbid_t incremental = 0;
  tbs_status_t st = vermap_w_wk(v, kWkIncremental, &incremental);
  if (st != 0) return st;
  // Its own arrow to the previous map, and the arrows of the maps made from it.
  auto arrows = [&](int from, std::vector<tbs_dbid_t> *out) {
    // `from` chooses the end the map is on: 1 collects the arrows that start at it, 0 those that
    // point to it. Ids are gathered first and changed afterwards, so no arrow is deleted under an
    // open cursor.
    ob_cursor_t *cursor = nullptr;
    do {
      tbs_dbid_t page[kArrows];
      int32_t n = 0;
      tbs_status_t s = obj_next_hlinks(v, vermap, incremental, from, &cursor, kArrows, page, &n);
      if (s != 0) {
        if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
        return s;
      }
      out->insert(out->end(), page, page + n);
    } while (cursor != nullptr);
    return tbs_status_t(0);
  };
  std::vector<tbs_dbid_t> own, incoming;
  if ((st = arrows(1, &own)) != 0) return st;
  tbs_dbid_t prev = 0;
  if (!own.empty()) {
    vobh_t far_vobh = nullptr;
    int unavailable = 0;
    if ((st = hlink_hlinkh_get_one_obj(v, own[0], HLINK_END_TO, 0, 1, &far_vobh, &prev,
                                       &unavailable)) != 0)
      return st;
  }
  // With no previous map there is nothing to link the later maps to, so the incoming arrows are
  // left alone here.
  if (prev != 0) {
    if ((st = arrows(0, &incoming)) != 0) return st;
    for (tbs_dbid_t hlinkh : incoming) {
      vobh_t far_vobh = nullptr;
      tbs_dbid_t next = 0;
      int unavailable = 0;
      if ((st = hlink_hlinkh_get_one_obj(v, hlinkh, HLINK_END_FROM, 0, 1, &far_vobh, &next,
                                         &unavailable)) != 0)
        return st;
      // One transaction an arrow, holding both the deletion and the new link. For M3 to M2 to M1,
      // deleting M2 replaces M3's arrow by one to M1; without it chain_base would stop at M3 with
      // the missing-hyperlink message.
      vob::logw::Trans t(v, kVermapW.subsystem, kName, kVermapW.module);
      if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
      st = t.check(hlink_delete(v, 0, hlinkh, 0, 0, 1, 0, event, nullptr, 1), __LINE__);
      if (st == 0) st = t.check(link(v, next, prev, incremental, event), __LINE__);
      if (st == 0) st = t.end(__LINE__);
      if (st != 0) return st;
    }
  }
  // The map's own arrow goes last: `prev` was read from it, and a failure while re-linking leaves
  // it in place for another try.
  for (tbs_dbid_t hlinkh : own)
    if ((st = hlink_delete(v, 0, hlinkh, 0, 0, 1, 0, event, nullptr, 1)) != 0) return st;
  // Clearing the supertype is what makes it an ordinary label type again, since vermap_is_vermap
  // tests nothing else; its labels stay.
  if (export_map != 0) return in_write_trans(v, kName, [&] {
      return type_clear_vermap_supertype(v, vermap);
    });
  int32_t level = 0;
  if ((st = map_get_feature_level(v, &level)) != 0) return st;
  // Labels go in pages before the type itself, so the removal of a large map is spread over many
  // transactions. Below level 3 that route is refused by `gate`, and lbtype_delete is called
  // directly.
  if (level >= kLevelBatches && (st = vermap_drop_labels(v, vermap, event)) != 0) return st;
  return lbtype_delete(v, vermap, 0, event, nullptr, 0);
}

}  // extern "C"
