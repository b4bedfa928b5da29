// The stand-in's configuration-record removals over the records a fixture seeds
// (Vob::cr_records).  218 deletes up to `maximum` stranded records (no derived object left),
// of the view given or of any view with 0, and answers how many went; the second result is 0.
// 350 removes the records naming the view, a batch per call (the batch cap, 8 by default): the
// cursor stays set while records remain; a call that finds none answers 12 with the cursor
// closed.  A view object whose last record goes goes with it (model_view.cpp).
#include <algorithm>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {
constexpr int32_t kRemovalBatch = 8;
constexpr int32_t kNoMore = 12;
// The cursor value handed out while a removal has more to do.
constexpr db_rcursor_h_t kOpen = 1;
}  // namespace

void Vobdb::add_cr() {
  handle<218>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    if (strand_hook_) {
      auto change = std::move(strand_hook_);
      strand_hook_ = nullptr;
      change(*vob);
    }
    int32_t deleted = 0;
    for (auto it = vob->cr_records.begin();
         it != vob->cr_records.end() && deleted < over.maximum;) {
      const auto here = it++;
      if (!here->second.dos.empty() || (over.view != 0 && here->second.view != over.view))
        continue;
      const db_dbid_t view = here->second.view;
      vob->journal_row(vob->cr_records, here->first);
      vob->cr_records.erase(here);
      vob->release_view(view);
      ++deleted;
    }
    back.deleted = arena.make(deleted);
    back.second = arena.make(int32_t(0));
  });
  handle<350>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const int32_t cap = model_.batch_cap() > 0 ? model_.batch_cap() : kRemovalBatch;
    int32_t removed = 0;
    bool more = false;
    for (auto it = vob->cr_records.begin(); it != vob->cr_records.end();) {
      const auto here = it++;
      if (here->second.view != over.view) continue;
      if (removed == cap) {
        more = true;
        break;
      }
      vob->journal_row(vob->cr_records, here->first);
      vob->cr_records.erase(here);
      ++removed;
    }
    if (removed > 0) vob->release_view(over.view);
    back.status = removed == 0 ? kNoMore : 0;
    back.cursor = arena.make(more ? kOpen : db_rcursor_h_t(0));
    back.number = arena.make(removed);
  });
}

}  // namespace testbed
