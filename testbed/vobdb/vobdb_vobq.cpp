// The stand-in's answers to the whole-VOB queries (model_vobq.h): views (159 the record, 160
// by uuid, 2 when unknown), the minimum client feature level (386) and the evil-twin setting
// (472, 2 while none is stored), the events after an order key (467, and 214 in the legacy
// form), work entries (256 a scan filtered by activity, user and view, 0 for any; 257 one
// entry), checkouts (68, filtered by view), and the activity scans (281, 282: the seeded list,
// whatever the selection, which the requests carry for the test to read).  A view's reference
// counts (205, by view uuid, over the second area's pairs) and its derived objects (204: the
// seeded records whose data the view holds, none once the view object is gone) are read in
// batches with a cursor.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

// A batch of dbids into a result record with a cursor.
template <class Back, class Array>
void put_dbids(Back &back, Array &array, Arena &arena, db_rcursor_h_t cursor, int32_t maximum,
               const std::vector<db_dbid_t> &items, uint32_t Array::*len,
               db_dbid_t *Array::*val) {
  // Setting the status to 0 here means a handler must return on its own failures before it calls
  // this.
  back.status = 0;
  back.cursor = arena.make(cursor);
  back.maximum = maximum;
  back.count = arena.make(int32_t(items.size()));
  // The two member pointers let one function serve result records whose list fields have different
  // names, such as entries_len and checkouts_len. An empty batch gives length 0 and a null
  // pointer, so the arena is not asked for an empty array.
  array.*len = uint32_t(items.size());
  array.*val = items.empty() ? nullptr : arena.array(items);
}

// The events after `key`, at most `maximum`.
std::vector<vob_event_long_info_t> after(const vobdb::VobQueries &q, uint32_t key,
                                         int32_t maximum) {
  std::vector<vob_event_long_info_t> out;
  // Matches are taken in stored order with no sorting, so paging by the last key received relies
  // on the changes being kept in ascending key order. The comparison is strict: with keys 3, 5 and
  // 9, key 3 and maximum 1 give just 5. A zero or negative maximum gives nothing.
  for (const auto &e : q.changes)
    if (e.order_key > key && int32_t(out.size()) < maximum) out.push_back(e);
  return out;
}

}  // namespace

void Vobdb::add_vobq() {
  handle<159>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // Without a VOB there is no map to search, so a value-initialised iterator fills in. It must
    // not be compared with a real map's end, which is why the next test checks the VOB first and
    // short-circuits.
    const auto it = vob != nullptr ? vob->queries.views.find(over.view) : decltype(vob->queries.views.end()){};
    if (vob == nullptr || it == vob->queries.views.end()) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    back.status = 0;
    back.view_uuid = arena.make(it->second.uuid);
    // The sizes are echoed from the request; the strings are not cut to them here.
    back.host_name_size = over.host_name_size;
    back.host_name = arena.text(it->second.host);
    back.pathname_size = over.pathname_size;
    back.host_pathname = arena.text(it->second.pname);
  });
  handle<160>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // Status 2 is set up front, so a missing VOB, a null uuid and a uuid that matches no view all
    // end with it; a match overwrites it.
    back.status = 2;
    if (vob == nullptr || over.view_uuid == nullptr) return;
    // The views are keyed by dbid, so finding one by uuid takes a walk over the rows, ending at
    // the first match.
    for (const auto &[dbid, row] : vob->queries.views) {
      if (tbs_uuid_eq(&row.uuid, over.view_uuid)) {
        back.status = 0;
        back.view = arena.make(dbid);
        return;
      }
    }
  });
  handle<386>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? 0 : 2;
    if (vob != nullptr) back.level = arena.make(int32_t(vob->min_client_level));
  });
  handle<472>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // This tests whether a setting is stored, not what it is: a stored zero still answers status 0
    // with that value.
    if (vob == nullptr || !vob->evil_twin) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.setting = arena.make(*vob->evil_twin);
  });
  handle<467>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // There is no cursor in this exchange: a caller goes on by sending the last order key it
    // received.
    const auto events = after(vob->queries, over.order_key, over.maximum);
    back.status = 0;
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(events.size()));
    back.events.events_len = uint32_t(events.size());
    back.events.events_val = events.empty() ? nullptr : arena.array(events);
  });
  handle<214>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    std::vector<vob_event_legacy_long_info_t> events;
    // Selection is shared with 467, so the same key and maximum pick the same events in both
    // forms.
    for (const auto &e : after(vob->queries, over.order_key, over.maximum)) {
      vob_event_legacy_long_info_t l;
      // Clearing the whole record first gives any field not copied below, and any padding, a fixed
      // value of zero.
      memset(&l, 0, sizeof l);
      l.event_dbid = e.event_dbid;
      l.order_key = e.order_key;
      l.kind = e.kind;
      // Going through an unsigned 32-bit value keeps a count with the top bit set positive:
      // 0x80000000 becomes 2147483648 where time_t has 64 bits, not a negative time. The
      // microseconds are dropped.
      l.time = time_t(uint32_t(e.time.tv_sec));
      l.obj_dbid = e.obj_dbid;
      l.obj_mtype = e.obj_mtype;
      l.op = e.op;
      events.push_back(l);
    }
    back.status = 0;
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(events.size()));
    back.events.events_len = uint32_t(events.size());
    back.events.events_val = events.empty() ? nullptr : arena.array(events);
  });
  handle<256>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    std::vector<db_dbid_t> now;
    // The three filters combine, so work 5 with user 0 and view 9 keeps the entries of activity 5
    // in view 9, whoever the user is.
    for (const auto &[entry, w] : vob->queries.work)
      if ((over.work == 0 || w.activity == over.work) && (over.user == 0 || w.user == over.user) &&
          (over.view == 0 || w.view == over.view))
        now.push_back(entry);
    // A request without a cursor counts as cursor 0. The local copy is passed by address to next,
    // so the reply must be filled after that call to carry the value it leaves.
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<db_dbid_t>(&cursor, over.maximum, [&now] { return now; });
    put_dbids(back, back.entries, arena, cursor, over.maximum, batch,
              &decltype(back.entries)::entries_len, &decltype(back.entries)::entries_val);
  });
  handle<257>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // As in 159, the placeholder iterator is never compared when there is no VOB.
    const auto it = vob != nullptr ? vob->queries.work.find(over.entry) : decltype(vob->queries.work.end()){};
    if (vob == nullptr || it == vob->queries.work.end()) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    back.status = 0;
    back.work = arena.make(it->second.activity);
    back.user = arena.make(it->second.user);
    back.view = arena.make(it->second.view);
  });
  handle<68>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // One element's checkouts, or (element 0) the whole VOB's.
    std::vector<db_dbid_t> now;
    for (const auto &[version, view] : vob->queries.ckouts) {
      if (over.view != 0 && view != over.view) continue;
      // A checkout row maps a version to its view, so the element has to come from the version's
      // object. A row whose object is gone is dropped when an element is asked for, but still
      // listed for element 0.
      const vobdb::Object *o = vob->find(version);
      if (over.element != 0 && (o == nullptr || o->element != over.element)) continue;
      now.push_back(version);
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<db_dbid_t>(&cursor, over.maximum, [&now] { return now; });
    put_dbids(back, back.checkouts, arena, cursor, over.maximum, batch,
              &decltype(back.checkouts)::checkouts_len,
              &decltype(back.checkouts)::checkouts_val);
  });
  handle<205>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.view == nullptr) {
      back.status = 2;
      return;
    }
    using Ref = std::pair<tbs_oid_t, int32_t>;
    // The uuid's raw bytes become a string so that it compares with the pair's key; the explicit
    // length keeps zero bytes from ending it early.
    const std::string view(reinterpret_cast<const char *>(over.view), sizeof *over.view);
    std::vector<Ref> now;
    for (const auto &[key, n] : vob->link_counts) {
      if (key.second != view) continue;
      Ref r{};
      // The key's first half holds the oid as raw bytes and must be at least as long as the oid
      // type, since the copy takes that many.
      std::memcpy(&r.first, key.first.data(), sizeof r.first);
      r.second = n;
      now.push_back(r);
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<Ref>(&cursor, over.maximum, [&now] { return now; });
    // Scanning pairs under one cursor and splitting them afterwards keeps the two lists parallel:
    // dos[i] goes with link_counts[i], and one count serves both.
    std::vector<tbs_oid_t> dos;
    std::vector<int32_t> counts;
    for (const auto &[oid, n] : batch) {
      dos.push_back(oid);
      counts.push_back(n);
    }
    back.status = 0;
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(dos.size()));
    back.dos.dos_len = uint32_t(dos.size());
    back.dos.dos_val = dos.empty() ? nullptr : arena.array(dos);
    back.link_counts.link_counts_len = uint32_t(counts.size());
    back.link_counts.link_counts_val = counts.empty() ? nullptr : arena.array(counts);
  });
  handle<204>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // A view object the VOB no longer holds keeps nothing.
    std::vector<db_dbid_t> now;
    // An unknown view leaves the list empty and still answers status 0, unlike 159, which answers
    // 8.
    if (vob->queries.views.count(db_dbid_t(over.view)) != 0)
      for (const auto &[dbid, rec] : vob->do_records)
        if (!rec.has_data && rec.place == db_dbid_t(over.view)) now.push_back(dbid);
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<db_dbid_t>(&cursor, over.maximum, [&now] { return now; });
    put_dbids(back, back.dos, arena, cursor, over.maximum, batch, &decltype(back.dos)::dos_len,
              &decltype(back.dos)::dos_val);
  });
  // Both activity scans share this body. It is generic because their request and result types may
  // differ; it reads just the handle, cursor and maximum.
  auto activities = [this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const std::vector<db_dbid_t> now = vob->queries.activities;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<db_dbid_t>(&cursor, over.maximum, [&now] { return now; });
    put_dbids(back, back.activities, arena, cursor, over.maximum, batch,
              &decltype(back.activities)::activities_len,
              &decltype(back.activities)::activities_val);
  };
  // The shared body is captured by value, since it is a local of add_vobq and a reference to it
  // would dangle once that returns.
  handle<281>([activities](const auto &over, auto &back, Arena &arena) {
    activities(over, back, arena);
  });
  handle<282>([activities](const auto &over, auto &back, Arena &arena) {
    activities(over, back, arena);
  });
}

}  // namespace testbed
