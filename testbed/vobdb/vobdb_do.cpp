// The stand-in's derived-object record (86, written by 85), the named derived objects of a
// directory (87: no name, all), the configuration record of derived objects by oid (89, 336:
// as many as Vob::crh_answer_cap allows a call) and the container pathname (61) over the rows
// a fixture seeds.  A derived object without a seeded record has no data in the VOB and no
// names; 86 gives only the groups asked for.  An unknown object or container is 8; a pathname
// that does not fit the caller's room is 14.  A reference-count update (100) adds its signed
// amount to the pair's count, creating it on a rise; lowering a pair the model does not hold
// is 2, and a count that reaches 0 removes the pair.  101 adds up the views' counts of a
// derived object and 99 removes them: 2 when it has none.  346 moves several pairs of one view
// as 100 does each (2 when one lowered is not held); 347 reads them (0 for a pair not held).
// 166 gives, one a call, the derived objects of that name in a directory whose configuration
// record carries both values and every hash asked for; its cursor is the next candidate's
// dbid, so the call giving the last one answers 0.  174 gives each oid's container
// information (zeros for an oid naming no derived object) and no data.  181 lists the views
// holding counts of a derived object with their counts, a batch at a time (2: none at all).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {
// The configuration record of the derived object with `oid` (0: none, or no such object).
// The record of a derived object: its own record's, else a configuration record that lists
// its oid (one copied in from another VOB before the object itself arrived).
db_dbid_t crh_of(const vobdb::Vob &vob, const tbs_oid_t &oid) {
  if (const vobdb::Object *o = vob.find_oid(oid)) {
    auto it = vob.do_records.find(o->dbid);
    if (it != vob.do_records.end() && it->second.record != 0) return it->second.record;
  }
  for (const auto &[handle, record] : vob.cr_records)
    for (const tbs_oid_t &listed : record.oids)
      if (std::memcmp(&listed, &oid, sizeof oid) == 0) return handle;
  return 0;
}

// Whether the derived object of `rec` is named `name` in `element` and its configuration record
// carries both values and every hash of `hashes`.
bool shops_as(const vobdb::Vob &vob, const vobdb::Vob::DoRecord &rec, db_dbid_t element,
              const char *name, uint32_t value1, uint32_t value2,
              const tbs_cr_dep_hash_t *hashes, uint32_t hash_count) {
  const bool named = std::any_of(rec.names.begin(), rec.names.end(), [&](const auto &n) {
    return n.first == element && name != nullptr && n.second == name;
  });
  if (!named) return false;
  auto cr = vob.cr_records.find(rec.record);
  if (cr == vob.cr_records.end()) return false;
  if (cr->second.value1 != value1 || cr->second.value2 != value2) return false;
  for (uint32_t i = 0; i < hash_count; ++i)
    if (std::none_of(cr->second.hashes.begin(), cr->second.hashes.end(), [&](const auto &h) {
          return h.pdep_hash == hashes[i].pdep_hash && h.script_hash == hashes[i].script_hash;
        }))
      return false;
  return true;
}
}  // namespace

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
    if (over.want_names) {
      std::vector<db_dbid_t> elements;
      std::vector<char *> names;
      for (const auto &[element, name] : rec.names) {
        elements.push_back(element);
        names.push_back(arena.text(name));
      }
      back.number = arena.make(int32_t(rec.names.size()));
      back.elements.elements_len = uint32_t(elements.size());
      back.elements.elements_val = arena.make(elements.empty() ? nullptr : arena.array(elements));
      back.names.names_len = uint32_t(names.size());
      back.names.names_val = arena.make(names.empty() ? nullptr : arena.array(names));
    }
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
  handle<85>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    if (vob->find(over.derived) == nullptr) {
      back.status = 8;
      return;
    }
    vobdb::Vob::DoRecord rec;
    rec.has_data = over.shared != 0;
    rec.place = over.place;
    rec.pool = over.pool;
    rec.record = over.record;
    for (uint32_t i = 0; i < over.elements.elements_len && i < over.names.names_len; ++i)
      rec.names.emplace_back(over.elements.elements_val[i],
                             over.names.names_val[i] != nullptr ? over.names.names_val[i] : "");
    vob->journal_row(vob->do_records, over.derived);
    vob->do_records[over.derived] = rec;
  });
  handle<87>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.maximum <= 0) {
      back.status = 2;
      return;
    }
    // The scan is a cursor of the model, so that closing it early (6) finds it.
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const db_dbid_t dir = over.element;
    const bool any_name = over.name == nullptr;
    const std::string wanted = any_name ? std::string() : std::string(over.name);
    const auto batch = model_.next_batch(
        vob, &cursor, over.maximum,
        [vob, dir, any_name, wanted] {
          std::vector<db_dbid_t> keys;
          for (const auto &[dbid, rec] : vob->do_records) {
            bool named = false;
            for (const auto &[element, name] : rec.names)
              named = named || (element == dir && (any_name || name == wanted));
            if (named) keys.push_back(dbid);
          }
          return keys;
        },
        [vob](db_dbid_t k) { return vob->do_records.count(k) != 0; });
    put(back, back.dos, arena, cursor, over.maximum, batch, &decltype(back.dos)::dos_len,
        &decltype(back.dos)::dos_val);
  });
  handle<89>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const db_dbid_t record = vob != nullptr && over.derived != nullptr ? crh_of(*vob, *over.derived) : 0;
    if (record == 0) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.record = arena.make(record);
  });
  handle<336>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.number < 0 || uint32_t(over.number) != over.dos.dos_len) {
      back.status = 2;
      return;
    }
    int32_t n = over.number;
    if (vob->crh_answer_cap < 0) n = 0;
    else if (vob->crh_answer_cap > 0 && n > vob->crh_answer_cap) n = vob->crh_answer_cap;
    std::vector<db_dbid_t> records;
    for (int32_t i = 0; i < n; ++i)
      records.push_back(over.dos.dos_val[i] != nullptr ? crh_of(*vob, *over.dos.dos_val[i]) : 0);
    back.status = 0;
    back.bound = over.number;
    back.count = arena.make(n);
    back.records.records_len = uint32_t(records.size());
    back.records.records_val = records.empty() ? nullptr : arena.array(records);
  });
  handle<101>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.derived == nullptr) {
      back.status = 2;
      return;
    }
    const std::string key(reinterpret_cast<const char *>(over.derived), sizeof *over.derived);
    int32_t total = 0;
    bool any = false;
    for (const auto &[pair, count] : vob->link_counts)
      if (pair.first == key) {
        any = true;
        total += count;
      }
    if (!any) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.total = arena.make(total);
  });
  handle<99>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.derived == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const std::string key(reinterpret_cast<const char *>(over.derived), sizeof *over.derived);
    std::vector<vobdb::Vob::LinkKey> gone;
    for (const auto &entry : vob->link_counts)
      if (entry.first.first == key) gone.push_back(entry.first);
    if (gone.empty()) {
      back.status = 2;
      return;
    }
    for (const auto &k : gone) {
      vob->journal_row(vob->link_counts, k);
      vob->link_counts.erase(k);
    }
  });
  handle<346>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.view == nullptr || over.number < 0 ||
        over.dos.dos_len != uint32_t(over.number) ||
        over.link_counts.link_counts_len != uint32_t(over.number)) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    // Each pair moves by its amount; a pair lowered that the model does not hold is 2 at the
    // end, the others changed all the same.
    bool missing = false;
    for (int32_t i = 0; i < over.number; ++i) {
      const auto key = vobdb::Vob::link_key(over.dos.dos_val[i], *over.view);
      auto it = vob->link_counts.find(key);
      const int32_t change = over.link_counts.link_counts_val[i];
      if (change < 0 && it == vob->link_counts.end()) {
        missing = true;
        continue;
      }
      vob->journal_row(vob->link_counts, key);
      const int32_t now = (it == vob->link_counts.end() ? 0 : it->second) + change;
      if (now > 0) vob->link_counts[key] = now;
      else vob->link_counts.erase(key);
    }
    back.status = missing ? 2 : 0;
  });
  handle<347>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.view == nullptr || over.number < 0 ||
        over.dos.dos_len != uint32_t(over.number)) {
      back.status = 2;
      return;
    }
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < over.number; ++i) {
      auto it = vob->link_counts.find(vobdb::Vob::link_key(over.dos.dos_val[i], *over.view));
      counts.push_back(it == vob->link_counts.end() ? 0 : it->second);
    }
    back.status = 0;
    back.bound = over.number;
    back.count = arena.make(int32_t(counts.size()));
    back.link_counts.link_counts_len = uint32_t(counts.size());
    back.link_counts.link_counts_val = counts.empty() ? nullptr : arena.array(counts);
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
  handle<166>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.number < 0 || uint32_t(over.number) != over.hashes.hashes_len) {
      back.status = 2;
      return;
    }
    const db_dbid_t from = over.cursor != nullptr ? *over.cursor : 0;
    db_dbid_t found = 0, next = 0;
    for (auto it = vob->do_records.lower_bound(from); it != vob->do_records.end(); ++it) {
      if (!shops_as(*vob, it->second, over.element, over.name, over.pdep_hash,
                    over.script_hash, over.hashes.hashes_val, over.hashes.hashes_len))
        continue;
      if (found != 0) {
        next = it->first;
        break;
      }
      found = it->first;
    }
    back.status = 0;
    back.cursor = arena.make(db_rcursor_h_t(next));
    back.candidate = arena.make(found);
  });
  handle<174>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.number < 0 || uint32_t(over.number) != over.dos.dos_len) {
      back.status = 2;
      return;
    }
    std::vector<vob_do_container_info_t> out;
    for (int32_t i = 0; i < over.number; ++i) {
      vob_do_container_info_t c{};
      if (const vobdb::Object *o = vob->find_oid(over.dos.dos_val[i])) {
        auto it = vob->do_records.find(o->dbid);
        if (it != vob->do_records.end()) {
          c.dbid = o->dbid;
          c.has_data = it->second.has_data ? 1 : 0;
          c.container_dbid = it->second.place;
        }
      }
      out.push_back(c);
    }
    back.status = 0;
    back.bound = over.number;
    back.count = arena.make(int32_t(out.size()));
    back.data_size = arena.make(size_t(0));
    back.buffer_size = over.buffer_size;
    back.containers.containers_len = uint32_t(out.size());
    back.containers.containers_val = out.empty() ? nullptr : arena.array(out);
  });
  handle<181>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.derived == nullptr || over.maximum <= 0) {
      back.status = 2;
      return;
    }
    // The cursor counts the derived object's pairs already given, plus one (0: from the start).
    const std::string key(reinterpret_cast<const char *>(over.derived), sizeof *over.derived);
    std::vector<tbs_uuid_t> views;
    std::vector<int32_t> counts;
    const uint32_t skip = over.cursor != nullptr && *over.cursor != 0 ? *over.cursor - 1 : 0;
    uint32_t seen = 0;
    bool more = false;
    for (const auto &[pair, count] : vob->link_counts) {
      if (pair.first != key) continue;
      if (seen++ < skip) continue;
      if (int32_t(views.size()) == over.maximum) {
        more = true;
        break;
      }
      tbs_uuid_t view;
      std::memcpy(&view, pair.second.data(), sizeof view);
      views.push_back(view);
      counts.push_back(count);
    }
    if (seen == 0) {
      back.status = 2;
      return;
    }
    put(back, back.views, arena, more ? db_rcursor_h_t(skip + views.size() + 1) : 0,
        over.maximum, views, &decltype(back.views)::views_len, &decltype(back.views)::views_val);
    back.link_counts.link_counts_len = uint32_t(counts.size());
    back.link_counts.link_counts_val = counts.empty() ? nullptr : arena.array(counts);
  });
}

}  // namespace testbed
