// The stand-in's process-variable and task-link writes over the read cursors' lists
// (vobdb::ReadLists), which 290, 301 and 463 read: 289 sets an object's variable (replacing
// one of that name), 291 removes it (2 when unset), 461 links an object to tasks (a link of
// the same kind and name is kept once), 460 removes a link (2 when absent; the object may be
// gone already).  Task links need
// feature level 7 (12 below it).  Both writes hand the task record back as stored.  Every
// write journals its undo; an unknown object is 8, a handle naming no open database 2.
#include <algorithm>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kDbidNotFound;
using vobdb::kNotFound;
using vobdb::kUnsupported;

}  // namespace

void Vobdb::add_pvar_task() {
  // The VOB of a write naming `dbid`, or the status to answer.
  auto writable = [this](db_db_h_t h, db_dbid_t dbid, vobdb::Vob **vob, bool gone_ok = false) {
    *vob = vob_of(h);
    if (*vob == nullptr) return kNotFound;
    if (!gone_ok && (*vob)->find(dbid) == nullptr) return kDbidNotFound;
    return (*vob)->write_check();
  };

  handle<289>([this, writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.object, &vob)) != 0) return;
    const db_dbid_t obj = over.object;
    auto &list = reads_.process_vars[obj];
    const auto before = list;
    const std::string name = over.name != nullptr ? over.name : "";
    vobdb::ReadLists::ProcessVar v{name, over.type, over.mtype,
                                   over.value != nullptr ? over.value : ""};
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const vobdb::ReadLists::ProcessVar &p) { return p.name == name; });
    if (it != list.end()) *it = v;
    else list.push_back(v);
    vob->journal_undo(false, [this, obj, before] { reads_.process_vars[obj] = before; });
  });

  handle<291>([this, writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.object, &vob)) != 0) return;
    const db_dbid_t obj = over.object;
    auto &list = reads_.process_vars[obj];
    const auto before = list;
    const std::string name = over.name != nullptr ? over.name : "";
    std::erase_if(list, [&](const vobdb::ReadLists::ProcessVar &p) { return p.name == name; });
    if (list.size() == before.size()) {
      back.status = kNotFound;
      return;
    }
    vob->journal_undo(false, [this, obj, before] { reads_.process_vars[obj] = before; });
  });

  // A task write: the level rule, then `change` on the object's links (journaled); the record
  // goes back as it came.
  auto task_write = [this, writable](const auto &over, auto &back, Arena &arena, bool gone_ok,
                                     auto change) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, over.object, &vob, gone_ok)) != 0) return;
    if (vob->feature_level() < 7) {
      back.status = kUnsupported;
      return;
    }
    if (over.task == nullptr) {
      back.status = kNotFound;
      return;
    }
    const db_dbid_t obj = over.object;
    auto &list = reads_.tasks[obj];
    const auto before = list;
    const std::string name = over.task->name != nullptr ? over.task->name : "";
    if ((back.status = change(list, over.task->type, name)) != 0) return;
    vob->journal_undo(false, [this, obj, before] { reads_.tasks[obj] = before; });
    vob_task_info_t echo = *over.task;
    echo.name = arena.text(name);
    back.task = arena.make(echo);
  };
  auto same = [](vob_task_type_t kind, const std::string &name) {
    return [kind, name](const vobdb::ReadLists::Task &t) {
      return t.kind == kind && t.name == name;
    };
  };
  handle<461>([task_write, same](const auto &over, auto &back, Arena &arena) {
    task_write(over, back, arena, false,
               [&](std::vector<vobdb::ReadLists::Task> &list, vob_task_type_t kind,
                   const std::string &name) {
                 if (std::none_of(list.begin(), list.end(), same(kind, name)))
                   list.push_back({0, name, kind});
                 return 0;
               });
  });
  handle<460>([task_write, same](const auto &over, auto &back, Arena &arena) {
    task_write(over, back, arena, true,
               [&](std::vector<vobdb::ReadLists::Task> &list, vob_task_type_t kind,
                   const std::string &name) {
                 const size_t had = list.size();
                 std::erase_if(list, same(kind, name));
                 return list.size() == had ? kNotFound : 0;
               });
  });
}

}  // namespace testbed
