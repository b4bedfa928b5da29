// The stand-in's operation log and replica rows (model_oplog.h).
#include "testbed/vobdb/model.h"

namespace vobdb {

int Vob::append_oplog(OplogEntry entry, uint32_t *order, bool seed) {
  if (const int st = write_status(seed)) return st;
  if (entry.id != 0 && find_oplog(entry.replica, entry.id) != nullptr) return kExists;
  if (!seed) journal_row(oplog_last, entry.replica);
  uint32_t &last = oplog_last[entry.replica];
  if (entry.id == 0) {
    entry.id = last + 1;
    last = entry.id;
  } else if (entry.id > last && entry.id != UINT32_MAX) {
    last = entry.id;
  }
  if (entry.op_time == 0) entry.op_time = server_time().tv_sec;
  // A new entry's creation time is the server's when it comes as 0 (the trim compares it);
  // seeded entries keep theirs.
  if (entry.create_time == 0 && !seed) entry.create_time = int32_t(server_time().tv_sec);
  entry.order = next_order_++;
  const uint32_t at = entry.order;
  if (!seed) journal_row(oplog, at);
  oplog[at] = std::move(entry);
  if (order != nullptr) *order = at;
  return kOk;
}

const OplogEntry *Vob::find_oplog(db_dbid_t replica, uint32_t id) const {
  for (const auto &[order, e] : oplog)
    if (e.replica == replica && e.id == id) return &e;
  return nullptr;
}

int Vob::raise_feature_level(vob_feature_level_t level) {
  if (const int st = write_status(false)) return st;
  // The checks on raising (higher than now, supported, mastering replica first) are the
  // client's.
  journal_value(feature_level_);
  feature_level_ = level;
  return kOk;
}

}  // namespace vobdb
