// The stand-in's history events: creating them in both forms, deleting one, and walking an
// object's events over a server cursor (model_obj.h).  The directory versions naming an
// object (56) answer from the directory entries (vobdb_nsdir.cpp).
#include <algorithm>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

// The record's fields as an event of the model.
template <class Info>
vobdb::Event event_of(const Info &info, db_dbid_t object, db_dbid_t element) {
  vobdb::Event e;
  e.object = object;
  e.element = element;
  e.kind = info.kind;
  e.user = text(info.user);
  e.group = text(info.group);
  e.fullname = text(info.fullname);
  e.host = text(info.host);
  e.comment = text(info.comment);
  e.writer = info.dbid;
  e.op = info.op;
  return e;
}

// One batch of a scan of `keys` (fixed when it starts) into a dbid result array.
template <class Over, class Back, class Array>
void batch(vobdb::Model &model, vobdb::Vob *vob, const Over &over, Back &back, Array &array,
           Arena &arena, const std::function<std::vector<db_dbid_t>()> &keys,
           const std::function<bool(db_dbid_t)> &alive) {
  db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
  std::vector<db_dbid_t> out = model.next_batch(vob, &cursor, over.maximum, keys, alive);
  back.status = 0;
  back.count = arena.make(int32_t(out.size()));
  back.cursor = arena.make(cursor);
  back.maximum = over.maximum;
  array.first = uint32_t(out.size());
  array.second = out.empty() ? nullptr : arena.array(out);
}

// The status a scan of an object's rows starts with: 2 without a database, 8 for an unknown
// object when the scan starts.
template <class Over>
int scan_start(const vobdb::Vob *vob, const Over &over) {
  if (vob == nullptr) return 2;
  const bool starts = over.cursor == nullptr || *over.cursor == 0;
  return starts && vob->find(over.object) == nullptr ? 8 : 0;
}

// The event a read names: 2 without a database, 8 when unknown.
const vobdb::Event *find_event(const vobdb::Vob *vob, uint32_t event, int32_t *status) {
  if (vob == nullptr) {
    *status = 2;
    return nullptr;
  }
  auto it = vob->events.find(event);
  *status = it != vob->events.end() ? 0 : 8;
  return it != vob->events.end() ? &it->second : nullptr;
}

// An event of the model as a wire record (time left to the caller); the empty comment is none.
template <class Info>
Info record_of(const vobdb::Event &e, Arena &arena) {
  Info info{};
  info.kind = e.kind;
  info.user = arena.text(e.user);
  info.group = arena.text(e.group);
  info.fullname = arena.text(e.fullname);
  info.host = arena.text(e.host);
  info.comment = e.comment.empty() ? nullptr : arena.text(e.comment);
  info.dbid = e.writer;
  info.op = e.op;
  return info;
}

struct Array {
  uint32_t first = 0;
  db_dbid_t *second = nullptr;
};

}  // namespace

void Vobdb::add_event() {
  handle<470>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.event == nullptr) {
      back.status = 2;
      return;
    }
    vobdb::Event e = event_of(*over.event, over.object, over.element);
    e.time = over.event->time;
    db_dbid_t id = 0;
    back.status = vob->add_event(e, &id);
    if (back.status == 0) back.event_dbid = arena.make(id);
  });
  handle<212>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.event == nullptr) {
      back.status = 2;
      return;
    }
    vobdb::Event e = event_of(*over.event, over.object, over.element);
    e.legacy = true;
    e.time.tv_sec = int32_t(over.event->time);
    e.time.tv_usec = 0;
    db_dbid_t id = 0;
    back.status = vob->add_event(e, &id);
    if (back.status == 0) back.event_dbid = arena.make(id);
  });
  handle<78>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->delete_event(over.event) : 2;
  });
  // 469 and 213: one event in either form (the older one in whole seconds).
  handle<469>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::Event *e = find_event(vob_of(over.handle), over.event, &back.status);
    if (e == nullptr) return;
    back.info = arena.make(record_of<vob_event_info_t>(*e, arena));
    back.info->time = e->time;
  });
  handle<213>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::Event *e = find_event(vob_of(over.handle), over.event, &back.status);
    if (e == nullptr) return;
    back.info = arena.make(record_of<vob_event_legacy_info_t>(*e, arena));
    back.info->time = e->time.tv_sec;
  });
  handle<74>([this](const auto &over, auto &back, Arena &arena) {
    const vobdb::Event *e = find_event(vob_of(over.handle), over.event, &back.status);
    if (e == nullptr) return;
    back.first = arena.make(e->object);
    back.second = arena.make(e->element);
  });
  handle<72>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->set_event_comment(over.event, text(over.comment)) : 2;
  });
  handle<240>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    std::vector<db_dbid_t> ids(over.events.events_val,
                               over.events.events_val + over.events.events_len);
    back.status = vob != nullptr ? vob->delete_events(ids) : 2;
  });
  // 220: an object's events, oldest first (newest first with the flag set).
  handle<220>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = scan_start(vob, over);
    if (back.status != 0) return;
    const db_dbid_t object = over.object;
    const bool newest_first = over.flag != 0;
    Array a;
    batch(model_, vob, over, back, a, arena,
          [vob, object, newest_first] {
            std::vector<db_dbid_t> keys;
            for (const auto &[id, e] : vob->events)
              if (e.object == object) keys.push_back(id);
            if (newest_first) std::reverse(keys.begin(), keys.end());
            return keys;
          },
          [vob](db_dbid_t id) { return vob->events.count(id) != 0; });
    back.events.events_len = a.first;
    back.events.events_val = a.second;
  });
}

}  // namespace testbed
