// The stand-in's derived-object record (86) and container pathname (61) reads over the rows a
// fixture seeds.  A derived object without a seeded record has no data in the VOB and no
// names; 86 gives only the groups asked for.  An unknown object or container is 8; a pathname
// that does not fit the caller's room is 14.  A reference-count update (100) adds its signed
// amount to the pair's count, creating it on a rise; lowering a pair the model does not hold
// is 2, and a count that reaches 0 removes the pair.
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
  handle<100>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.derived == nullptr || over.view == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const auto key = vobdb::Vob::link_key(*over.derived, *over.view);
    auto it = vob->link_counts.find(key);
    if (over.link_count < 0 && it == vob->link_counts.end()) {
      back.status = 2;
      return;
    }
    vob->journal_row(vob->link_counts, key);
    const int32_t now = (it == vob->link_counts.end() ? 0 : it->second) + over.link_count;
    if (now > 0) vob->link_counts[key] = now;
    else vob->link_counts.erase(key);
  });
}

}  // namespace testbed
