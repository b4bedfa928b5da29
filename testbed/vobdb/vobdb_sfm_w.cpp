// The stand-in's project-model writes over the rows of model_sfm.h: a timeline's owning stream
// (397) and its whole list of entries (430).  Each writes in the caller's write transaction
// (the write rule's status otherwise) and an abort restores the row as it was; an object the
// database does not hold answers 2.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_sfm_w() {
  // The VOB of a request whose object `dbid` exists and which may write now; else NULL with
  // the status of the refusal.
  auto writable = [this](db_db_h_t handle, db_dbid_t dbid, int32_t *status) -> vobdb::Vob * {
    vobdb::Vob *vob = vob_of(handle);
    if (vob == nullptr || vob->find(dbid) == nullptr) {
      *status = vobdb::kNotFound;
      return nullptr;
    }
    if ((*status = vob->write_check()) != 0) return nullptr;
    return vob;
  };

  handle<397>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.timeline, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vob->journal_row(vob->sfm.timelines, over.timeline);
    vob->sfm.timelines[over.timeline].stream = *over.info;
    back.status = 0;
  });
  handle<430>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.timeline, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->sfm.timelines, over.timeline);
    auto &entries = vob->sfm.timelines[over.timeline].entries;
    entries.assign(over.entries.entries_val, over.entries.entries_val + over.entries.entries_len);
    back.status = 0;
  });
}

}  // namespace testbed
