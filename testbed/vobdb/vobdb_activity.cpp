// The stand-in's activity reads over the activity rows (model_activity.h): an activity's
// record by fetch mask with its time stamp and modification count beside it (318), its
// direct sub-activities by a server cursor (252), the ancestor test (261), the role map's
// entries (266) and users (283) for a role, the roles it maps with one entry each in two
// parallel arrays (268), and its timeline (298).  An activity without a record is 8, a role
// without entries 2, a handle naming no open database 2.
#include <algorithm>
#include <cstring>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kDbidNotFound;
using vobdb::kNotFound;

// The fetch-mask bits the records answer; 0x10000 is the actual start, 0x20000 the end.
constexpr uint32_t kTitle = 0x1, kRole = 0x4, kUsers = 0x8, kPlannedEffort = 0x10,
                   kPlannedStart = 0x20, kPlannedEnd = 0x40, kConfigSpec = 0x80,
                   kActualEffort = 0x1000, kView = 0x2000, kPriority = 0x4000,
                   kActualStart = 0x10000, kActualEnd = 0x20000, kParent = 0x40000,
                   kProcess = 0x80000, kState = 0x100000, kFlags = 0x200000, kDtsm = 0x400000,
                   kModcnt = 0x800000;

// A walk up the tree longer than this is a parent cycle in seeded rows.
constexpr size_t kMaxDepth = 10000;

// The record's fields that `mask` asks for; the others are left empty.
vob_activity_info_t record_of(const vobdb::ActivityRows::Record &a, uint32_t mask,
                              Arena &arena) {
  vob_activity_info_t out;
  memset(&out, 0, sizeof out);
  if ((mask & kTitle) != 0) out.name = arena.text(a.title);
  if ((mask & kParent) != 0) out.dbid1 = a.parent;
  if ((mask & kProcess) != 0) out.uuid = a.process;
  if ((mask & kPlannedEffort) != 0) out.sched.count1 = a.planned_effort;
  if ((mask & kPlannedStart) != 0) out.sched.time1 = a.planned_start;
  if ((mask & kPlannedEnd) != 0) out.sched.time2 = a.planned_end;
  if ((mask & kActualEffort) != 0) out.sched.count2 = a.actual_effort;
  if ((mask & kActualStart) != 0) out.sched.time3 = a.actual_start;
  if ((mask & kActualEnd) != 0) out.sched.time4 = a.actual_end;
  if ((mask & kPriority) != 0) out.sched.priority = a.priority;
  if ((mask & kUsers) != 0 && !a.users.empty()) {
    out.related_count = int32_t(a.users.size());
    out.related = arena.array(a.users);
  }
  if ((mask & kRole) != 0) out.dbid3 = a.role;
  if ((mask & kState) != 0) out.dbid4 = a.state;
  if ((mask & kConfigSpec) != 0) out.text1 = arena.text(a.config_spec);
  if ((mask & kView) != 0) out.text2 = arena.text(a.view);
  if ((mask & kFlags) != 0) out.flags = a.flags;
  return out;
}

// A role map's array for one role into a `^count: int*; ids: db_dbid_t<count>*` result.
template <class Back, class Array, class Val>
void put_role_array(Back &back, Array &array, Val Array::*val, uint32_t Array::*len,
                    Arena &arena, const std::vector<db_dbid_t> &ids) {
  if (ids.empty()) {
    back.status = kNotFound;
    return;
  }
  back.status = 0;
  back.count = arena.make(int32_t(ids.size()));
  array.*len = uint32_t(ids.size());
  array.*val = arena.make<db_dbid_t *>(arena.array(ids));
}

}  // namespace

void Vobdb::add_activity() {
  // The rows of a request's database, or NULL with the status set: 8 when `known` is not
  // among the activities (0 asks nothing).
  auto rows_of = [this](db_db_h_t handle, int32_t *status,
                        db_dbid_t known = 0) -> vobdb::ActivityRows * {
    vobdb::Vob *vob = vob_of(handle);
    if (vob == nullptr) {
      *status = kNotFound;
      return nullptr;
    }
    if (known != 0 && vob->activities.records.count(known) == 0) {
      *status = kDbidNotFound;
      return nullptr;
    }
    return &vob->activities;
  };
  // A scan's rows and position: the activity must be known when the scan begins.
  auto scan_of = [rows_of](const auto &over, auto &back, db_rcursor_h_t *cursor) {
    *cursor = over.cursor != nullptr ? *over.cursor : 0;
    return rows_of(over.handle, &back.status, *cursor == 0 ? over.activity : 0);
  };
  auto role_entry = [](const vobdb::ActivityRows &rows, db_dbid_t activity, db_dbid_t role) {
    static const vobdb::ActivityRows::RoleEntry kNone;
    auto map = rows.role_maps.find(activity);
    if (map == rows.role_maps.end()) return &kNone;
    auto it = map->second.find(role);
    return it != map->second.end() ? &it->second : &kNone;
  };

  handle<318>([rows_of](const auto &over, auto &back, Arena &arena) {
    vobdb::ActivityRows *rows = rows_of(over.handle, &back.status, over.activity);
    if (rows == nullptr) return;
    const auto it = rows->records.find(over.activity);
    back.status = 0;
    back.info = arena.make(record_of(it->second, over.fetch, arena));
    back.time = arena.make(time_t((over.fetch & kDtsm) != 0 ? it->second.dtsm : 0));
    back.count = arena.make(uint32_t((over.fetch & kModcnt) != 0 ? it->second.modcnt : 0));
  });

  handle<252>([this, scan_of](const auto &over, auto &back, Arena &arena) {
    db_rcursor_h_t cursor = 0;
    vobdb::ActivityRows *rows = scan_of(over, back, &cursor);
    if (rows == nullptr) return;
    std::vector<db_dbid_t> now;
    for (const auto &[dbid, a] : rows->records)
      if (a.parent == over.activity) now.push_back(dbid);
    const auto batch = reads_.next<db_dbid_t>(&cursor, over.maximum, [&now] { return now; });
    put(back, back.activities, arena, cursor, over.maximum, batch,
        &decltype(back.activities)::activities_len, &decltype(back.activities)::activities_val);
  });

  handle<261>([rows_of](const auto &over, auto &back, Arena &arena) {
    vobdb::ActivityRows *rows = rows_of(over.handle, &back.status, over.first);
    if (rows == nullptr || rows_of(over.handle, &back.status, over.second) == nullptr) return;
    bool found = false;
    db_dbid_t at = over.second;
    for (size_t depth = 0; at != 0 && depth < kMaxDepth && !found; ++depth) {
      found = at == over.first;
      auto it = rows->records.find(at);
      at = it != rows->records.end() ? it->second.parent : 0;
    }
    back.status = 0;
    back.is_ancestor = arena.make(tbs_boolean_t(found ? 1 : 0));
  });

  handle<266>([rows_of, role_entry](const auto &over, auto &back, Arena &arena) {
    vobdb::ActivityRows *rows = rows_of(over.handle, &back.status, over.activity);
    if (rows == nullptr) return;
    put_role_array(back, back.ids, &decltype(back.ids)::ids_val, &decltype(back.ids)::ids_len,
                   arena, role_entry(*rows, over.activity, over.role)->entries);
  });

  handle<283>([rows_of, role_entry](const auto &over, auto &back, Arena &arena) {
    vobdb::ActivityRows *rows = rows_of(over.handle, &back.status, over.activity);
    if (rows == nullptr) return;
    put_role_array(back, back.users, &decltype(back.users)::users_val,
                   &decltype(back.users)::users_len, arena,
                   role_entry(*rows, over.activity, over.role)->users);
  });

  handle<268>([this, scan_of](const auto &over, auto &back, Arena &arena) {
    db_rcursor_h_t cursor = 0;
    vobdb::ActivityRows *rows = scan_of(over, back, &cursor);
    if (rows == nullptr) return;
    using Pair = std::pair<db_dbid_t, db_dbid_t>;  // an entry and its role
    std::vector<Pair> now;
    auto map = rows->role_maps.find(over.activity);
    if (map != rows->role_maps.end())
      for (const auto &[role, entry] : map->second)
        if (!entry.entries.empty()) now.push_back({entry.entries.front(), role});
    const auto batch = reads_.next<Pair>(&cursor, over.maximum, [&now] { return now; });
    std::vector<db_dbid_t> ids, roles;
    for (const auto &[id, role] : batch) {
      ids.push_back(id);
      roles.push_back(role);
    }
    put(back, back.ids, arena, cursor, over.maximum, ids, &decltype(back.ids)::ids_len,
        &decltype(back.ids)::ids_val);
    back.roles.roles_len = uint32_t(roles.size());
    back.roles.roles_val = roles.empty() ? nullptr : arena.array(roles);
  });

  handle<298>([rows_of](const auto &over, auto &back, Arena &arena) {
    vobdb::ActivityRows *rows = rows_of(over.handle, &back.status, over.activity);
    if (rows == nullptr) return;
    std::vector<vob_timeline_t> entries;
    if (auto it = rows->timelines.find(over.activity); it != rows->timelines.end())
      entries = it->second;
    back.status = 0;
    back.count = arena.make(uint32_t(entries.size()));
    back.entries.entries_len = uint32_t(entries.size());
    back.entries.entries_val =
        entries.empty() ? nullptr : arena.make<vob_timeline_t *>(arena.array(entries));
  });
}

}  // namespace testbed
