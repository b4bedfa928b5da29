// The stand-in's object locks and area locks (model_lock.h).
#include <algorithm>

#include "testbed/vobdb/model.h"

namespace vobdb {

// Areas, not objects, are locked here: the area comes from the calling transaction, and a second
// lock on it answers kAreaLocked, even from the transaction that set it.
int Vob::lock_area() {
  const Transaction *t = write_transaction();
  if (t == nullptr || (t->intent != kIntentWrite && t->intent != kIntentLock))
    return kNoTransaction;
  const int32_t area = t->area;
  if (area_locked(area)) return kAreaLocked;
  // Journaled before the push, so that an abort gets back the list without this area.
  journal_value(locked_areas_);
  locked_areas_.push_back(area);
  return kOk;
}

int Vob::unlock_area() {
  const Transaction *t = write_transaction();
  if (t == nullptr || (t->intent != kIntentWrite && t->intent != kIntentLock))
    return kNoTransaction;
  const int32_t area = t->area;
  if (!area_locked(area)) return kNotFound;
  // Asked only once the area is known to be locked, so an unlocked area answers kNotFound whatever
  // the write status is.
  if (const int st = write_status(false)) return st;
  journal_value(locked_areas_);
  std::erase(locked_areas_, area);
  return kOk;
}

bool Vob::area_locked(int32_t area) const {
  return std::find(locked_areas_.begin(), locked_areas_.end(), area) != locked_areas_.end();
}

// Replaces any earlier record whole; excepted users are not merged.
int Vob::set_lock(db_dbid_t dbid, ObjLock lock) {
  if (const int st = write_status(false)) return st;
  if (find(dbid) == nullptr) return kDbidNotFound;
  // Must precede operator[], which would insert an empty row and hide that there was none.
  journal_row(locks, dbid);
  locks[dbid] = std::move(lock);
  return kOk;
}

int Vob::delete_lock(db_dbid_t dbid) { return erase_row(locks, dbid); }

}  // namespace vobdb
