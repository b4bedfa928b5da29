// The stand-in's activity writes over the activity rows (model_activity.h): 319 writes the
// fields of an activity's record that an update mask names (a record is made for an activity
// object that has none yet; the role-map bits 0x400 and 0x800 come with the record and change
// nothing in it), 259 sets the record's modification time stamp to the server's time
// (`Vob::server_time`, which a test moves with `clock_offset`) and hands it back, 275 sets a
// given one, 265 sets a role's entry in the activity's role map (the users it gives the role:
// the user members and the users of member roles that the same activity maps), 267 deletes one
// (2 when the role has none), 297 writes an activity's list (timeline or change set), 253 raises
// its change-set modification count by one and hands the new count back, 276 sets the count.
// An object that is no activity is 8, a handle naming no open
// database 2; every write journals its undo.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace act_w_standin {

using vobdb::kDbidNotFound;
using vobdb::kNotFound;

constexpr vob_mtype_t kMtypeActivity = 28, kMtypeRole = 31, kMtypeUser = 32;

constexpr uint32_t kTitle = 0x1, kRole = 0x4, kUsers = 0x8, kPlannedEffort = 0x10,
                   kPlannedStart = 0x20, kPlannedEnd = 0x40, kConfigSpec = 0x80,
                   kActualEffort = 0x1000, kView = 0x2000, kPriority = 0x4000,
                   kActualStart = 0x10000, kActualEnd = 0x20000, kParent = 0x40000,
                   kProcess = 0x80000, kState = 0x100000, kFlags = 0x200000;

std::string text_of(const char *s) { return s != nullptr ? s : ""; }

// The fields of `info` that `mask` names, written into `r`.
void write_fields(vobdb::ActivityRows::Record &r, uint32_t mask, const vob_activity_info_t &info) {
  if ((mask & kTitle) != 0) r.title = text_of(info.name);
  if ((mask & kParent) != 0) r.parent = info.dbid1;
  if ((mask & kProcess) != 0) r.process = info.uuid;
  if ((mask & kPlannedEffort) != 0) r.planned_effort = info.sched.count1;
  if ((mask & kPlannedStart) != 0) r.planned_start = info.sched.time1;
  if ((mask & kPlannedEnd) != 0) r.planned_end = info.sched.time2;
  if ((mask & kActualEffort) != 0) r.actual_effort = info.sched.count2;
  if ((mask & kActualStart) != 0) r.actual_start = info.sched.time3;
  if ((mask & kActualEnd) != 0) r.actual_end = info.sched.time4;
  if ((mask & kPriority) != 0) r.priority = info.sched.priority;
  if ((mask & kUsers) != 0) {
    r.users.clear();
    for (int32_t i = 0; i < info.related_count && info.related != nullptr; ++i)
      r.users.push_back(db_dbid_t(info.related[i]));
  }
  if ((mask & kRole) != 0) r.role = info.dbid3;
  if ((mask & kState) != 0) r.state = info.dbid4;
  if ((mask & kConfigSpec) != 0) r.config_spec = text_of(info.text1);
  if ((mask & kView) != 0) r.view = text_of(info.text2);
  if ((mask & kFlags) != 0) r.flags = info.flags;
}

}  // namespace act_w_standin

void Vobdb::add_act_w() {
  using namespace act_w_standin;
  // The VOB of a write naming activity `activity`, or the status to answer.
  auto writable = [this](db_db_h_t h, db_dbid_t activity, vobdb::Vob **vob) {
    *vob = vob_of(h);
    if (*vob == nullptr) return kNotFound;
    const vobdb::Object *o = (*vob)->find(activity);
    if (o == nullptr || o->mtype != kMtypeActivity) return kDbidNotFound;
    return (*vob)->write_check();
  };
  // Journals the activity rows as they are now.
  auto keep = [](vobdb::Vob *vob) {
    vob->journal_undo(false, [vob, before = vob->activities] { vob->activities = before; });
  };

  handle<319>([writable, keep](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    if (over.info == nullptr) {
      back.status = kNotFound;
      return;
    }
    keep(vob);
    write_fields(vob->activities.records[over.activity], over.update, *over.info);
  });

  handle<259>([writable, keep](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    keep(vob);
    const time_t now = time_t(vob->server_time().tv_sec);
    vob->activities.records[over.activity].dtsm = now;
    back.time = arena.make(now);
  });

  handle<275>([writable, keep](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    keep(vob);
    vob->activities.records[over.activity].dtsm = over.time;
  });

  handle<265>([writable, keep](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    keep(vob);
    auto &map = vob->activities.role_maps[over.activity];
    vobdb::ActivityRows::RoleEntry entry;
    entry.entries.assign(over.ids.ids_val, over.ids.ids_val + over.ids.ids_len);
    map[over.role] = entry;
    // The users each role of the map is given, member roles expanded through the map.
    std::function<void(db_dbid_t, std::set<db_dbid_t> &, std::vector<db_dbid_t> &)> expand =
        [&](db_dbid_t role, std::set<db_dbid_t> &seen, std::vector<db_dbid_t> &users) {
          if (!seen.insert(role).second) return;
          auto it = map.find(role);
          if (it == map.end()) return;
          for (db_dbid_t member : it->second.entries) {
            const vobdb::Object *o = vob->find(member);
            if (o == nullptr) continue;
            if (o->mtype == kMtypeUser) {
              if (std::find(users.begin(), users.end(), member) == users.end())
                users.push_back(member);
            } else if (o->mtype == kMtypeRole) {
              expand(member, seen, users);
            }
          }
        };
    std::set<db_dbid_t> seen;
    std::vector<db_dbid_t> users;
    expand(over.role, seen, users);
    map[over.role].users = users;
  });

  handle<297>([writable, keep](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    if (over.entries.entries_len != over.number ||
        (over.number != 0 && over.entries.entries_val == nullptr)) {
      back.status = kNotFound;
      return;
    }
    vob->journal_undo(false, [vob, before = vob->activities.timelines] {
      vob->activities.timelines = before;
    });
    vob->activities.timelines[over.activity].assign(
        over.entries.entries_val, over.entries.entries_val + over.entries.entries_len);
  });

  handle<253>([writable, keep](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    keep(vob);
    const uint32_t now = ++vob->activities.records[over.activity].modcnt;
    back.count = arena.make(now);
  });

  handle<276>([writable, keep](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    keep(vob);
    vob->activities.records[over.activity].modcnt = over.count;
  });

  handle<267>([writable, keep](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.activity, &vob)) != 0) return;
    auto map = vob->activities.role_maps.find(over.activity);
    if (map == vob->activities.role_maps.end() || map->second.count(over.role) == 0) {
      back.status = kNotFound;
      return;
    }
    keep(vob);
    vob->activities.role_maps[over.activity].erase(over.role);
  });
}

}  // namespace testbed
