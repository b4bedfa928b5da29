// The stand-in's read cursors and attribute value store: the object scans (76; 372 is the
// access-control group's), views (161) and locked objects (196) over the model's objects; an
// object's attributes (132), arrows (145, 488), trigger types (191), parent directory
// versions by element (486; 56 and the event handles 220 are the event group's), long events (468 from feature level 7,
// 239 in the legacy form below it), process variables (301) and tasks (463, feature level 7
// up); the VOB's long events (487 from level 8, 466 from 7, 215 legacy), views holding derived
// objects (457), derived-object references (102), arrows of any type (147), twin names (473);
// the value store (117 to 119, 135).  The close procedure 6 drops the scans of both kinds.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kUnsupported;

vob_event_legacy_long_info_t legacy(const vob_event_long_info_t &e) {
  vob_event_legacy_long_info_t out;
  memset(&out, 0, sizeof out);
  out.event_dbid = e.event_dbid;
  out.order_key = e.order_key;
  out.kind = e.kind;
  // Only the low 32 bits of the seconds survive, read as unsigned: 4294967297 becomes 1. The cast
  // to uint32_t has to come first for that.
  out.time = time_t(uint32_t(e.time.tv_sec));
  out.obj_dbid = e.obj_dbid;
  out.obj_oid = e.obj_oid;
  out.obj_mtype = e.obj_mtype;
  out.obj2_dbid = e.obj2_dbid;
  out.obj2_oid = e.obj2_oid;
  out.dbid3 = e.dbid3;
  out.op = e.op;
  return out;
}

// Converts one for one and in order, so a batch keeps its length and the cursor position that goes
// with it stays right.
std::vector<vob_event_legacy_long_info_t> legacy(const std::vector<vob_event_long_info_t> &v) {
  std::vector<vob_event_legacy_long_info_t> out;
  for (const auto &e : v) out.push_back(legacy(e));
  return out;
}

// Looks up with find, so asking about an object that has no list gives an empty one and adds no
// entry to the map, as operator[] would. The result is a copy, which callers hold in a local or a
// temporary while the cursor code reads it.
template <class M, class K>
typename M::mapped_type list_of(const M &map, const K &key) {
  auto it = map.find(key);
  return it != map.end() ? it->second : typename M::mapped_type{};
}

}  // namespace

// Two cursor keepers serve these procedures: model_ for scans over the VOB's objects, reads_ for
// the lists. The handlers run after this function has returned, so they capture the shared lambdas
// below by value; a reference to one of these locals would dangle.
void Vobdb::add_read_cursor() {
  // A close drops a scan of the model's objects or of the lists here.
  handle<6>([this](const auto &over, auto &back, Arena &arena) {
    const db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    // The second keeper is asked only when the first did not know the cursor, so one call closes
    // at most one scan. A null or zero cursor reaches neither and answers 2.
    const bool closed = cursor != 0 && (model_.close_cursor(cursor) || reads_.close(cursor));
    back.status = closed ? 0 : 2;
    back.cursor = arena.make<db_rcursor_h_t>(0);
  });

  // --- Scans of the model's objects ---
  auto objects = [this](const auto &over, auto &back, auto &array, Arena &arena,
                        const std::function<std::vector<db_dbid_t>(vobdb::Vob *)> &keys) {
    // Shared body of 76, 161 and 196: the caller supplies a function that yields the keys, and
    // this one deals with the handle, the cursor and the batch.
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    // The cursor goes in by address and may be changed by the call, so it must be copied into the
    // reply afterwards. `keys` is captured by reference, which holds because the lambda is used
    // within this call.
    const std::vector<db_dbid_t> batch =
        model_.next_batch(vob, &cursor, over.maximum, [vob, &keys] { return keys(vob); });
    back.status = 0;
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(batch.size()));
    array.first = uint32_t(batch.size());
    array.second = batch.empty() ? nullptr : arena.array(batch);
  };
  // The replies name their array fields differently (objects_len, views_len), so `objects` fills
  // this neutral pair and each handler copies it over. The defaults matter: on a bad handle
  // `objects` returns early and the handler still copies 0 and null.
  struct Ids {
    uint32_t first = 0;
    db_dbid_t *second = nullptr;
  };
  // The returned function takes copies of mtype and keep, since it outlives this call and runs
  // later inside `objects`.
  auto of_mtype = [](vob_mtype_t mtype, const std::function<bool(db_dbid_t)> &keep) {
    return [mtype, keep](vobdb::Vob *vob) {
      std::vector<db_dbid_t> keys;
      for (const auto &[dbid, o] : vob->objects())
        if (o.mtype == mtype && keep(dbid)) keys.push_back(dbid);
      return keys;
    };
  };
  handle<76>([objects, of_mtype](const auto &over, auto &back, Arena &arena) {
    Ids a;
    objects(over, back, a, arena, of_mtype(over.mtype, [](db_dbid_t) { return true; }));
    back.objects.objects_len = a.first;
    back.objects.objects_val = a.second;
  });
  handle<161>([this, objects](const auto &over, auto &back, Arena &arena) {
    Ids a;
    // The VOB argument is unused: the views come from one list in reads_, the same for whichever
    // open VOB is named.
    objects(over, back, a, arena, [this](vobdb::Vob *) { return reads_.views; });
    back.views.views_len = a.first;
    back.views.views_val = a.second;
  });
  handle<196>([this, objects](const auto &over, auto &back, Arena &arena) {
    Ids a;
    // The objects that carry a lock record (model_lock.h), in dbid order.
    objects(over, back, a, arena, [](vobdb::Vob *vob) {
      std::vector<db_dbid_t> keys;
      for (const auto &[dbid, lock] : vob->locks) keys.push_back(dbid);
      return keys;
    });
    back.objects.objects_len = a.first;
    back.objects.objects_val = a.second;
  });

  // --- An object's lists ---
  // A list of dbids by object: `lists` names the map.
  auto dbids = [this](const auto &over, auto &back, Arena &arena, db_dbid_t object,
                      const std::vector<db_dbid_t> &now, auto &array, auto len, auto val) {
    // Callers build `now` before this test, so they must cope with a bad handle themselves; the 2
    // is answered here in one place.
    if (vob_of(over.handle) == nullptr) {
      back.status = 2;
      return;
    }
    (void)object;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const std::vector<db_dbid_t> batch = reads_.next<db_dbid_t>(
        &cursor, over.maximum, [&now] { return now; });
    // `len` and `val` are pointers to members, which lets one helper fill replies whose array
    // fields have different names.
    put(back, array, arena, cursor, over.maximum, batch, len, val);
  };
  handle<132>([this](const auto &over, auto &back, Arena &arena) {
    if (vob_of(over.handle) == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto now = list_of(reads_.attrs, over.object);
    const auto batch =
        reads_.next<vobdb::ReadLists::Attr>(&cursor, over.maximum, [&now] { return now; });
    // The batch is split into two parallel arrays: a batch of three gives three types and three
    // values, and values[1] belongs to types[1]. Both must be filled in the same pass to stay
    // aligned.
    std::vector<db_dbid_t> types;
    std::vector<db_attr_value_t> values;
    for (const auto &a : batch) {
      types.push_back(a.type);
      values.push_back(hand_out(a.value));
    }
    put(back, back.attr_types, arena, cursor, over.maximum, types,
        &decltype(back.attr_types)::attr_types_len, &decltype(back.attr_types)::attr_types_val);
    // put fills one array, so the second is set by hand from the same batch.
    back.values.values_len = uint32_t(values.size());
    back.values.values_val = values.empty() ? nullptr : arena.array(values);
  });
  auto arrows = [this, dbids](const auto &over, auto &back, Arena &arena) {
    std::vector<db_dbid_t> now;
    // A nonzero `end` picks the entries marked `from`, zero the others, and type 0 matches any
    // type. So end 1 with type 0 lists all of the object's `from` arrows. The range-for keeps the
    // temporary copy alive for the whole loop.
    for (const auto &a : list_of(reads_.arrows, over.object))
      if (a.from == (over.end != 0) && (over.hlink_type == 0 || a.type == over.hlink_type))
        now.push_back(a.hlink);
    dbids(over, back, arena, over.object, now, back.arrows, &decltype(back.arrows)::arrows_len,
          &decltype(back.arrows)::arrows_val);
  };
  handle<145>([arrows](const auto &over, auto &back, Arena &arena) { arrows(over, back, arena); });
  handle<488>([this, arrows](const auto &over, auto &back, Arena &arena) {
    // The withdrawn test comes before the handle is looked at, so a withdrawn 488 answers
    // unsupported even for a bad handle; 457 and 102 test the handle first.
    if (reads_.withdrawn.count(488) != 0) {
      back.status = kUnsupported;
      return;
    }
    arrows(over, back, arena);
  });
  // A type's arrows are those the VOB keeps with that type, whichever of its ends lie here;
  // type 0 lists every arrow the VOB keeps, of any type, or, for a VOB that keeps none, the
  // leaving arrows of every object's list.
  handle<147>([this, dbids](const auto &over, auto &back, Arena &arena) {
    std::vector<db_dbid_t> now;
    vobdb::Vob *vob = vob_of(over.handle);
    auto rows = hlinks_.by_vob.find(vob);
    // `kept` is about the VOB as a whole, not the type asked for. The end() test must precede the
    // dereference of `rows`.
    const bool kept = vob != nullptr && rows != hlinks_.by_vob.end() && !rows->second.empty();
    // A nonzero type never falls back to the objects' lists: in a VOB that keeps no arrows, asking
    // for type 12 leaves `now` empty. A null VOB may take either branch, as dbids answers 2
    // whatever was collected.
    if (over.hlink_type != 0 || kept) {
      if (kept)
        for (const auto &[handle, a] : rows->second)
          if (over.hlink_type == 0 || a.type == over.hlink_type) now.push_back(handle);
    } else {
      // Taking just the `from` entries keeps an arrow that is also listed at its other end from
      // appearing twice.
      for (const auto &[object, list] : reads_.arrows)
        for (const auto &a : list)
          if (a.from) now.push_back(a.hlink);
    }
    dbids(over, back, arena, 0, now, back.arrows, &decltype(back.arrows)::arrows_len,
          &decltype(back.arrows)::arrows_val);
  });
  handle<191>([this, dbids](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // The null test belongs to the condition: it steers a bad handle to reads_.triggers so that
    // vob is not dereferenced, and dbids then answers 2. Both maps have one type, so the reference
    // binds to the chosen map without a copy.
    const auto &lists = over.direct != 0 || vob == nullptr ? reads_.triggers
                                                           : vob->types.inherited_triggers;
    dbids(over, back, arena, over.object, list_of(lists, over.object), back.trtypes,
          &decltype(back.trtypes)::trtypes_len, &decltype(back.trtypes)::trtypes_val);
  });
  handle<486>([this, dbids](const auto &over, auto &back, Arena &arena) {
    dbids(over, back, arena, over.element, list_of(reads_.parent_dir_vers, over.element),
          back.dir_vers, &decltype(back.dir_vers)::dir_vers_len,
          &decltype(back.dir_vers)::dir_vers_val);
  });

  // Long events: the current form from feature level `from`, the legacy form below 7.
  auto events = [this](const auto &over, auto &back, Arena &arena, int32_t from,
                       const std::vector<vob_event_long_info_t> &now, bool old) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const int32_t level = vob->feature_level();
    // With `old` set, `from` plays no part, so the 0 passed by 239 and 215 is a filler. At level 7
    // the legacy calls are unsupported, 468 and 466 answer, and 487, which asks for 8, is still
    // refused; at level 6 only the legacy calls answer.
    if (old ? level >= 7 : level < from) {
      back.status = kUnsupported;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    // The scan always runs over the current form, even for legacy replies; conversion is done per
    // batch afterwards.
    const auto batch =
        reads_.next<vob_event_long_info_t>(&cursor, over.maximum, [&now] { return now; });
    using Item = std::remove_pointer_t<decltype(back.events.events_val)>;
    // The item type is read from the reply itself. The choice has to be made at compile time,
    // because a plain if would need both assignments to compile for both vector types. `old` must
    // agree with the reply's type, since it sets the level rule while the type sets the form.
    std::vector<Item> items;
    if constexpr (std::is_same_v<Item, vob_event_long_info_t>)
      items = batch;
    else
      items = legacy(batch);
    put(back, back.events, arena, cursor, over.maximum, items,
        &decltype(back.events)::events_len, &decltype(back.events)::events_val);
  };
  handle<468>([this, events](const auto &over, auto &back, Arena &arena) {
    events(over, back, arena, 7, list_of(reads_.object_events, over.object), false);
  });
  handle<239>([this, events](const auto &over, auto &back, Arena &arena) {
    events(over, back, arena, 0, list_of(reads_.object_events, over.object), true);
  });
  handle<466>([this, events](const auto &over, auto &back, Arena &arena) {
    events(over, back, arena, 7, reads_.vob_events, false);
  });
  handle<215>([this, events](const auto &over, auto &back, Arena &arena) {
    events(over, back, arena, 0, reads_.vob_events, true);
  });
  handle<487>([this, events](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    std::vector<vob_event_long_info_t> now;
    // An event stays only if all the requested permission bits are held: asking for binary 110
    // with 010 held drops it, and asking for 0 keeps it. The VOB is tested first because it is
    // dereferenced for the permissions; a null one leaves the list empty and `events` answers 2.
    for (const auto &e : reads_.vob_events)
      if (vob != nullptr && (held_permissions(*vob, e.obj_dbid, over.credentials) &
                             over.first_permissions) == over.first_permissions)
        now.push_back(e);
    events(over, back, arena, 8, now, false);
  });

  handle<301>([this](const auto &over, auto &back, Arena &arena) {
    if (vob_of(over.handle) == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto now = list_of(reads_.process_vars, over.object);
    // This procedure returns one variable per call, through walk, instead of a counted batch.
    const vobdb::ReadLists::ProcessVar *v =
        reads_.walk<vobdb::ReadLists::ProcessVar>(&cursor, [&now] { return now; });
    back.status = 0;
    back.cursor = arena.make(cursor);
    // With no variable to give, the reply is still status 0 with its cursor, and the name, type,
    // mtype and value are not set. A caller has to test for that before reading them.
    if (v == nullptr) return;
    // Name and value are pointers to a string pointer, hence an arena cell around the arena text.
    back.name = arena.make(arena.text(v->name));
    back.type = arena.make(v->kind);
    back.mtype = arena.make(v->mtype);
    back.value = arena.make(arena.text(v->value));
  });

  handle<463>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // The null test must come first, as the level is read from the VOB; the next line repeats it
    // to tell 2 from unsupported.
    if (vob == nullptr || vob->feature_level() < 7) {
      back.status = vob == nullptr ? 2 : kUnsupported;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto now = list_of(reads_.tasks, over.object);
    const auto batch =
        reads_.next<vobdb::ReadLists::Task>(&cursor, over.maximum, [&now] { return now; });
    std::vector<vob_task_info_t> items;
    for (const auto &t : batch) items.push_back({t.dbid, over.task_type, arena.text(t.name)});
    put(back, back.tasks, arena, cursor, over.maximum, items, &decltype(back.tasks)::tasks_len,
        &decltype(back.tasks)::tasks_val);
  });

  // --- The VOB's other lists ---
  handle<457>([this](const auto &over, auto &back, Arena &arena) {
    // The handle decides first: a bad one answers 2 even when 457 is withdrawn. 102 below keeps
    // the same order.
    if (vob_of(over.handle) == nullptr || reads_.withdrawn.count(457) != 0) {
      back.status = vob_of(over.handle) == nullptr ? 2 : kUnsupported;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<tbs_uuid_t>(&cursor, over.maximum,
                                               [this] { return reads_.do_views; });
    put(back, back.views, arena, cursor, over.maximum, batch, &decltype(back.views)::views_len,
        &decltype(back.views)::views_val);
  });
  handle<102>([this](const auto &over, auto &back, Arena &arena) {
    if (vob_of(over.handle) == nullptr || reads_.withdrawn.count(102) != 0) {
      back.status = vob_of(over.handle) == nullptr ? 2 : kUnsupported;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    using Ref = std::pair<tbs_oid_t, int32_t>;
    const auto now = list_of(reads_.do_refs, over.selector);
    const auto batch = reads_.next<Ref>(&cursor, over.maximum, [&now] { return now; });
    // Each reference is an oid with its count, sent as parallel arrays: the count at an index
    // belongs to the derived object at that index, so neither may be filtered or sorted alone.
    std::vector<tbs_oid_t> dos;
    std::vector<int32_t> counts;
    for (const auto &[oid, n] : batch) {
      dos.push_back(oid);
      counts.push_back(n);
    }
    put(back, back.dos, arena, cursor, over.maximum, dos, &decltype(back.dos)::dos_len,
        &decltype(back.dos)::dos_val);
    back.link_counts.link_counts_len = uint32_t(counts.size());
    back.link_counts.link_counts_val = counts.empty() ? nullptr : arena.array(counts);
  });
  handle<473>([this](const auto &over, auto &back, Arena &arena) {
    if (vob_of(over.handle) == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto now = list_of(reads_.twins, over.dir_element);
    // The limit is fixed at 1, since the reply has room for one set of five names.
    const auto batch = reads_.next<vobdb::ReadLists::Twins>(&cursor, 1, [&now] { return now; });
    // An empty batch gives a default-constructed set, so the five fields are made in the arena
    // either way and the status stays 0.
    const vobdb::ReadLists::Twins t = batch.empty() ? vobdb::ReadLists::Twins{} : batch[0];
    back.status = 0;
    back.cursor = arena.make(cursor);
    back.first = arena.make(t.first);
    back.second = arena.make(t.second);
    back.third = arena.make(t.third);
    back.fourth = arena.make(t.fourth);
    back.fifth = arena.make(t.fifth);
  });

  // --- The value store ---
  handle<117>([this](const auto &over, auto &back, Arena &arena) {
    if (vob_of(over.handle) == nullptr) {
      back.status = 2;
      return;
    }
    // The counter moves on with each stored value and 118 does not turn it back, so deleting a
    // value does not free its number for the next one stored here.
    const db_attr_value_h_t h = reads_.next_value++;
    // The bytes are taken by length, not up to a terminator, so zero bytes inside a value are kept
    // and counted in the size 135 reports.
    reads_.values[h] = std::string(over.bytes.bytes_val != nullptr ? over.bytes.bytes_val : "",
                                   over.bytes.bytes_len);
    back.status = 0;
    back.value = arena.make(h);
  });
  handle<118>([this](const auto &over, auto &back, Arena &) {
    // erase returns how many entries it removed, so deleting the same value twice answers 0 and
    // then 2.
    back.status = reads_.values.erase(over.value) == 1 ? 0 : 2;
  });
  handle<135>([this](const auto &over, auto &back, Arena &arena) {
    auto it = reads_.values.find(over.value);
    back.status = it == reads_.values.end() ? 2 : 0;
    // The size is made only for a value that was found; otherwise the field is left alone next to
    // status 2.
    if (it != reads_.values.end()) back.size = arena.make(int32_t(it->second.size()));
  });
  handle<119>([this](const auto &over, auto &back, Arena &arena) {
    auto it = reads_.values.find(over.value);
    // The sign must be tested before the cast to size_t below: a negative offset would turn into a
    // huge one, be clamped to the end and pass as an empty read instead of answering 2.
    if (it == reads_.values.end() || over.offset < 0) {
      back.status = 2;
      return;
    }
    const std::string &bytes = it->second;
    // Clamping the start first keeps the subtraction on the next line from wrapping below zero.
    // For a value of 10 bytes, offset 8 and maximum 5 give from 8 and n 2; offset 20 gives from 10
    // and n 0, an empty read with status 0. A negative maximum counts as 0.
    const size_t from = std::min(bytes.size(), size_t(over.offset));
    const size_t n = std::min(bytes.size() - from, size_t(over.maximum < 0 ? 0 : over.maximum));
    back.status = 0;
    back.maximum = over.maximum;
    back.count = arena.make(int32_t(n));
    back.bytes.bytes_len = uint32_t(n);
    back.bytes.bytes_val = n == 0 ? nullptr : arena.text(bytes.substr(from, n));
  });
}

}  // namespace testbed
