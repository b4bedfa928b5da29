// The stand-in's reads that start at an element or a label type: a label's version within an
// element or a branch (94) and for a run of elements (353, withdrawn through
// ReadLists::withdrawn), an element's events newest first (465 from feature level 7, 216 in
// the legacy form below it), its labelled versions as version and label type pairs (198), its
// recorded component root directory element with its confirming id (339), and its versions
// that have task links (464, from feature level 7).  The labels are the label rows of
// model_type.h, events and tasks the read lists of model_read_cursor.h.  An unknown label type
// or element is 8.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kUnsupported;

constexpr int32_t kLevelLongEvents = 7;

bool is_version_kind(vob_mtype_t m) { return m == 8 || m == 3 || m == 6; }
bool is_element_kind(vob_mtype_t m) { return m == 5 || m == 2; }

// The versions in `scope` (an element, or else a branch) that carry a label of `type`, in
// the order the labels were applied.
std::vector<db_dbid_t> labelled_in(const vobdb::Vob &vob, db_dbid_t type, db_dbid_t scope) {
  std::vector<db_dbid_t> out;
  const vobdb::Object *s = vob.find(scope);
  auto it = vob.types.labels.find(type);
  if (s == nullptr || it == vob.types.labels.end()) return out;
  const bool element = is_element_kind(s->mtype);
  for (db_dbid_t ver : it->second) {
    const vobdb::Object *o = vob.find(ver);
    if (o == nullptr) continue;
    if (element ? o->element == scope : o->branch == scope) out.push_back(ver);
  }
  return out;
}

bool is_element(const vobdb::Vob *vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob->find(dbid);
  return o != nullptr && is_element_kind(o->mtype);
}

// A scan's result record: its status, advanced cursor, maximum and count.
template <class Back>
void put_scan(Back &back, Arena &arena, db_rcursor_h_t cursor, int32_t maximum, size_t count) {
  back.status = 0;
  back.cursor = arena.make(cursor);
  back.maximum = maximum;
  back.count = arena.make(int32_t(count));
}

template <class T>
T *array_of(Arena &arena, const std::vector<T> &items) {
  return items.empty() ? nullptr : arena.array(items);
}

}  // namespace

void Vobdb::add_elem_reads() {
  // The database of a scan's request and its position; NULL (the status set) when there is
  // none or the scan would start at something that is no element.
  auto scan_of = [this](const auto &over, auto &back, db_rcursor_h_t *cursor) -> vobdb::Vob * {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return nullptr;
    }
    *cursor = over.cursor != nullptr ? *over.cursor : 0;
    if (*cursor == 0 && !is_element(vob, over.element)) {
      back.status = 8;
      return nullptr;
    }
    return vob;
  };
  handle<94>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (vob->find(over.label_type) == nullptr || vob->find(over.scope) == nullptr) {
      back.status = 8;
      return;
    }
    const std::vector<db_dbid_t> found = labelled_in(*vob, over.label_type, over.scope);
    if (found.empty()) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.version = arena.make(found.front());
    back.more = arena.make(tbs_boolean_t(found.size() > 1 ? 1 : 0));
  });

  // 353: 94 for each element sent; all are handled, or at most ReadLists::batch_cap.
  handle<353>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (reads_.withdrawn.count(353) != 0) {
      back.status = kUnsupported;
      return;
    }
    if (vob->find(over.label_type) == nullptr) {
      back.status = 8;
      return;
    }
    const uint32_t sent = std::min(over.objects.objects_len, uint32_t(std::max(over.number, 0)));
    uint32_t n = sent;
    if (reads_.batch_cap > 0) n = std::min(n, uint32_t(reads_.batch_cap));
    std::vector<db_dbid_t> versions(n, 0);
    bool more = false;
    for (uint32_t i = 0; i < n; ++i) {
      const db_dbid_t element = over.objects.objects_val[i];
      if (!is_element(vob, element)) {
        back.status = 8;
        return;
      }
      const std::vector<db_dbid_t> found = labelled_in(*vob, over.label_type, element);
      if (!found.empty()) versions[i] = found.front();
      more = more || found.size() > 1;
    }
    back.status = 0;
    // The versions answered are the handled ones.
    back.bound = int32_t(sent);
    back.versions.versions_len = n;
    back.versions.versions_val = versions.empty() ? nullptr : arena.array(versions);
    back.count = arena.make(int32_t(n));
    back.more = arena.make(tbs_boolean_t(more ? 1 : 0));
  });

  // 465 and 216: the element's events, newest first.
  auto events = [this, scan_of](const auto &over, auto &back, Arena &arena, bool legacy) {
    db_rcursor_h_t cursor = 0;
    vobdb::Vob *vob = scan_of(over, back, &cursor);
    if (vob == nullptr) return;
    if (legacy == (vob->feature_level() >= kLevelLongEvents)) {
      back.status = kUnsupported;
      return;
    }
    const db_dbid_t element = over.element;
    const auto batch = reads_.next<vob_event_long_info_t>(&cursor, over.maximum, [this, vob,
                                                                                 element] {
      std::vector<vob_event_long_info_t> list;
      if (auto it = reads_.object_events.find(element); it != reads_.object_events.end())
        list.assign(it->second.rbegin(), it->second.rend());
      // The events the writes recorded on the element and on its branches and versions,
      // newest first after the seeded ones.
      for (auto it = vob->events.rbegin(); it != vob->events.rend(); ++it) {
        const vobdb::Event &e = it->second;
        const vobdb::Object *o = vob->find(e.object);
        if (e.object != element && e.element != element && (o == nullptr || o->element != element))
          continue;
        vob_event_long_info_t l{};
        l.event_dbid = e.dbid;
        l.order_key = uint32_t(e.dbid);
        l.kind = e.kind;
        l.time = e.time;
        l.obj_dbid = e.object;
        if (o != nullptr) {
          l.obj_oid = o->oid;
          l.obj_mtype = o->mtype;
        }
        l.op = e.op;
        list.push_back(l);
      }
      return list;
    });
    using Item = std::remove_pointer_t<decltype(back.events.events_val)>;
    std::vector<Item> items;
    for (const vob_event_long_info_t &e : batch) {
      if constexpr (std::is_same_v<Item, vob_event_long_info_t>) {
        items.push_back(e);
      } else {
        Item l;
        memset(&l, 0, sizeof l);
        l.event_dbid = e.event_dbid;
        l.order_key = e.order_key;
        l.kind = e.kind;
        l.time = time_t(e.time.tv_sec);
        l.obj_dbid = e.obj_dbid;
        l.obj_oid = e.obj_oid;
        l.obj_mtype = e.obj_mtype;
        l.obj2_dbid = e.obj2_dbid;
        l.obj2_oid = e.obj2_oid;
        l.dbid3 = e.dbid3;
        l.op = e.op;
        items.push_back(l);
      }
    }
    put_scan(back, arena, cursor, over.maximum, items.size());
    back.events.events_len = uint32_t(items.size());
    back.events.events_val = array_of(arena, items);
  };
  handle<465>([events](const auto &over, auto &back, Arena &arena) {
    events(over, back, arena, false);
  });
  handle<216>([events](const auto &over, auto &back, Arena &arena) {
    events(over, back, arena, true);
  });

  // 198: the element's labels as (version, label type), label type by label type.
  handle<198>([this, scan_of](const auto &over, auto &back, Arena &arena) {
    db_rcursor_h_t cursor = 0;
    vobdb::Vob *vob = scan_of(over, back, &cursor);
    if (vob == nullptr) return;
    using Pair = std::pair<db_dbid_t, db_dbid_t>;
    const db_dbid_t element = over.element;
    const auto batch = reads_.next<Pair>(&cursor, over.maximum, [vob, element] {
      std::vector<Pair> pairs;
      for (const auto &[type, versions] : vob->types.labels)
        for (db_dbid_t ver : versions)
          if (const vobdb::Object *o = vob->find(ver); o != nullptr && o->element == element)
            pairs.emplace_back(ver, type);
      return pairs;
    });
    std::vector<db_dbid_t> firsts, seconds;
    for (const Pair &p : batch) {
      firsts.push_back(p.first);
      seconds.push_back(p.second);
    }
    put_scan(back, arena, cursor, over.maximum, batch.size());
    back.firsts.firsts_len = uint32_t(firsts.size());
    back.firsts.firsts_val = array_of(arena, firsts);
    back.seconds.seconds_len = uint32_t(seconds.size());
    back.seconds.seconds_val = array_of(arena, seconds);
  });

  handle<339>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const vobdb::Object *e = vob->find(over.element);
    if (e == nullptr || !is_element_kind(e->mtype)) {
      back.status = 8;
      return;
    }
    back.status = 0;
    back.crde = arena.make(e->crde);
    back.confirm = arena.make(e->crde_confirm);
  });

  // 464: the element's versions with task links, in dbid order.
  handle<464>([this, scan_of](const auto &over, auto &back, Arena &arena) {
    db_rcursor_h_t cursor = 0;
    vobdb::Vob *vob = scan_of(over, back, &cursor);
    if (vob == nullptr) return;
    if (vob->feature_level() < kLevelLongEvents) {
      back.status = kUnsupported;
      return;
    }
    const db_dbid_t element = over.element;
    const auto batch = reads_.next<db_dbid_t>(&cursor, over.maximum, [this, vob, element] {
      std::vector<db_dbid_t> out;
      for (const auto &[id, o] : vob->objects())
        if (is_version_kind(o.mtype) && o.element == element) {
          auto it = reads_.tasks.find(id);
          if (it != reads_.tasks.end() && !it->second.empty()) out.push_back(id);
        }
      return out;
    });
    put_scan(back, arena, cursor, over.maximum, batch.size());
    back.versions.versions_len = uint32_t(batch.size());
    back.versions.versions_val = array_of(arena, batch);
  });
}

}  // namespace testbed
