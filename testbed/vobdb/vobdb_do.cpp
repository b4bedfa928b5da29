// The stand-in's derived-object record (86) and container pathname (61) reads over the rows a
// fixture seeds.  A derived object without a seeded record has no data in the VOB and no
// names; 86 gives only the groups asked for.  An unknown object or container is 8; a pathname
// that does not fit the caller's room is 14.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_do() {
  handle<86>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (vob->find(over.derived) == nullptr) {
      back.status = 8;
      return;
    }
    vobdb::Vob::DoRecord rec;
    if (auto it = vob->do_records.find(over.derived); it != vob->do_records.end())
      rec = it->second;
    back.status = 0;
    if (over.want_names) back.number = arena.make(int32_t(0));
    if (over.want_shared) back.shared = arena.make(tbs_boolean_t(rec.has_data ? 1 : 0));
    if (over.want_place) back.place = arena.make(rec.place);
    if (over.want_pool) back.pool = arena.make(rec.pool);
    if (over.want_record) back.record = arena.make(rec.record);
  });
  handle<61>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    auto it = vob->containers.find(over.container);
    if (it == vob->containers.end()) {
      back.status = 8;
      return;
    }
    if (over.size < 0 || it->second.size() + 1 > size_t(over.size)) {
      back.status = 14;
      return;
    }
    back.status = 0;
    back.size = int32_t(it->second.size());
    back.pathname = arena.text(it->second);
  });
}

}  // namespace testbed
