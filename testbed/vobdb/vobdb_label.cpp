// The stand-in's labelled-versions cursor (96) over the label rows (model_type.h): the versions
// carrying a label of the type, in the order applied; a scope other than 0 keeps the versions
// of that element or branch (or that version itself).  An unknown label type is 8; the list
// is taken as it stands when the scan opens, and a version removed meanwhile is left out.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_label() {
  handle<96>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    if (cursor == 0 && vob->find(over.label_type) == nullptr) {
      back.status = 8;
      return;
    }
    const db_dbid_t type = over.label_type, scope = over.scope;
    const std::vector<db_dbid_t> batch = model_.next_batch(
        vob, &cursor, over.maximum, [vob, type, scope] {
          std::vector<db_dbid_t> keys;
          auto it = vob->types.labels.find(type);
          if (it == vob->types.labels.end()) return keys;
          for (db_dbid_t ver : it->second) {
            const vobdb::Object *o = vob->find(ver);
            if (scope == 0 || ver == scope ||
                (o != nullptr && (o->element == scope || o->branch == scope)))
              keys.push_back(ver);
          }
          return keys;
        });
    back.status = 0;
    back.count = arena.make(int32_t(batch.size()));
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.versions.versions_len = uint32_t(batch.size());
    back.versions.versions_val = batch.empty() ? nullptr : arena.array(batch);
  });
}

}  // namespace testbed
