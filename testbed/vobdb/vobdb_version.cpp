// The stand-in's branch and version procedures.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_version() {
  // 34: a branch's versions in order, over a server cursor.
  handle<34>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Model::Open *open = over.handle != nullptr ? model_.opened(over.handle->handle)
                                                      : nullptr;
    if (open == nullptr) {
      back.status = 2;
      return;
    }
    vobdb::Vob *vob = open->vob;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const vobdb::Object *branch = vob->find(over.branch);
    if (cursor == 0 && (branch == nullptr || branch->mtype != vobdb::kMtypeBranch)) {
      back.status = 8;
      return;
    }
    const db_dbid_t id = over.branch;
    const std::vector<db_dbid_t> batch =
        model_.next_batch(vob, &cursor, over.maximum, [vob, id] {
          const vobdb::Object *b = vob->find(id);
          return b != nullptr ? b->children : std::vector<db_dbid_t>{};
        });
    back.status = 0;
    back.count = arena.make(int32_t(batch.size()));
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.vers.vers_len = uint32_t(batch.size());
    back.vers.vers_val = batch.empty() ? nullptr : arena.array(batch);
  });
}

}  // namespace testbed
