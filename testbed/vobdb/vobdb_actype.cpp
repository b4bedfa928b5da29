// Stand-in procedures of the process-definition writes and the task cursor: 284 keeps a
// definition under its uuid (replacing one of that uuid), associated with the version and
// with one reference; 311 adds a reference and 310 removes one (2 for an unknown uuid; the
// association flag set also ends the version's association) and answers the references
// left; 313 deletes a definition (2 when unknown).  481 walks the VOB's task objects
// (model_sfm.h) of the asked type (0: any) and name (empty: any) in batches, the cursor 0
// with the last one; it answers 12 while withdrawn (ReadLists) or below feature level 7.
// Every write journals its undo; a handle naming no open database is 2.
#include <algorithm>
#include <string>
#include <vector>

#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobdb/model_sfm.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kNotFound;
using vobdb::kUnsupported;

std::string text_of(const char *s) { return s != nullptr ? s : ""; }

// The parts of a definition the model keeps.
vobdb::ProcdefRow row_of(const vob_procdef_rec_t &d) {
  vobdb::ProcdefRow p;
  p.flags = d.word1;
  p.word7 = d.word7;
  p.name = text_of(d.text1);
  p.help = text_of(d.text2);
  for (uint32_t i = 0; i < d.pvar_count && d.pvars != nullptr; ++i) {
    const vob_procdef_pvar_t &v = d.pvars[i];
    p.vars.push_back({text_of(v.name), v.type, v.mtype, text_of(v.text1), text_of(v.text2),
                      v.word});
  }
  for (uint32_t i = 0; i < d.group_count && d.groups != nullptr; ++i) {
    const vob_procdef_obj_group_t &g = d.groups[i];
    vobdb::ProcdefState s;
    s.name = text_of(g.name);
    s.oid = g.oid;
    s.x = g.word1;
    s.y = g.word2;
    if (g.oids != nullptr) s.successors.assign(g.oids, g.oids + g.count);
    p.states.push_back(s);
  }
  return p;
}

vobdb::ProcdefRow *find(vobdb::Vob &vob, const tbs_uuid_t *uuid) {
  if (uuid == nullptr) return nullptr;
  for (vobdb::ProcdefRow &p : vob.process.procdefs)
    if (tbs_uuid_eq(&p.uuid, uuid)) return &p;
  return nullptr;
}

}  // namespace

void Vobdb::add_actype() {
  // The VOB of a write, or the status to answer; the undo of the definitions journaled.
  auto writable = [this](db_db_h_t h, vobdb::Vob **vob) {
    *vob = vob_of(h);
    if (*vob == nullptr) return kNotFound;
    if (const int st = (*vob)->write_check(); st != 0) return st;
    vobdb::Vob *v = *vob;
    v->journal_undo(false, [v, before = v->process.procdefs] { v->process.procdefs = before; });
    return 0;
  };
  handle<284>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, &vob)) != 0) return;
    if (over.uuid == nullptr || over.definition == nullptr) {
      back.status = kNotFound;
      return;
    }
    vobdb::ProcdefRow row = row_of(*over.definition);
    row.uuid = *over.uuid;
    row.version = over.version;
    row.refs = 1;
    auto &rows = vob->process.procdefs;
    std::erase_if(rows,
                  [&](const vobdb::ProcdefRow &p) { return tbs_uuid_eq(&p.uuid, over.uuid); });
    rows.push_back(row);
  });
  handle<311>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, &vob)) != 0) return;
    vobdb::ProcdefRow *p = find(*vob, over.uuid);
    if (p == nullptr) {
      back.status = kNotFound;
      return;
    }
    ++p->refs;
  });
  handle<310>([writable](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, &vob)) != 0) return;
    vobdb::ProcdefRow *p = find(*vob, over.uuid);
    if (p == nullptr) {
      back.status = kNotFound;
      return;
    }
    if (p->refs > 0) --p->refs;
    if (over.version_assoc != 0) p->version = 0;
    back.remaining = arena.make(p->refs);
  });
  handle<313>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = nullptr;
    if ((back.status = writable(over.handle, &vob)) != 0) return;
    auto &rows = vob->process.procdefs;
    const size_t had = rows.size();
    std::erase_if(rows, [&](const vobdb::ProcdefRow &p) {
      return over.uuid != nullptr && tbs_uuid_eq(&p.uuid, over.uuid);
    });
    if (rows.size() == had) back.status = kNotFound;
  });
  handle<481>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || vob->feature_level() < 7 || reads_.withdrawn.count(481) != 0) {
      back.status = vob == nullptr ? kNotFound : kUnsupported;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const vob_task_type_t type = over.task_type;
    const std::string name = text_of(over.name);
    const auto batch = reads_.next<vobdb::SfmRows::Task>(&cursor, over.maximum, [&] {
      std::vector<vobdb::SfmRows::Task> chosen;
      for (const auto &t : vob->sfm.tasks)
        if ((type == 0 || t.type == type) && (name.empty() || t.name == name)) chosen.push_back(t);
      return chosen;
    });
    std::vector<vob_task_info_t> items;
    for (const auto &t : batch) items.push_back({t.dbid, t.type, arena.text(t.name)});
    put(back, back.tasks, arena, cursor, over.maximum, items, &decltype(back.tasks)::tasks_len,
        &decltype(back.tasks)::tasks_val);
  });
}

}  // namespace testbed
