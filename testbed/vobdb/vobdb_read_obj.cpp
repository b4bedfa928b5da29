// The stand-in's answers to the generic object reads: from the facts the model keeps for them
// (vobdb::ObjFacts) 194 locks (2 when unlocked; lock flag 0x2 for an obsolete one), 335 view
// information (8 for an unknown dbid), 369 role maps (0 for none), 362 a role map's policy;
// from the read cursors' lists (vobdb::ReadLists) 130 attribute values (2 when absent) and 290
// process variables (2 when unset).  Reads of an unknown object answer 8; a handle that names
// no open database 2.
#include <string>
#include <utility>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_read_obj() {
  // The object's VOB when both exist; else the status to answer.
  auto object_of = [this](db_db_h_t h, db_dbid_t dbid, vobdb::Vob **vob) {
    *vob = vob_of(h);
    if (*vob == nullptr) return 2;
    return (*vob)->find(dbid) != nullptr ? 0 : 8;
  };

  handle<130>([this, object_of](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    back.status = 2;
    for (const vobdb::ReadLists::Attr &a : reads_.attrs[over.object]) {
      if (a.type != over.attr_type) continue;
      back.status = 0;
      back.value = arena.make(a.value);
      return;
    }
  });

  handle<194>([object_of](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    const auto it = vob->obj_facts.locks.find(over.object);
    if (it == vob->obj_facts.locks.end()) {
      back.status = 2;
      return;
    }
    std::vector<char *> names;
    for (const std::string &user : it->second.excepted) names.push_back(arena.text(user));
    vob_lock_info_t lock{};
    lock.excepted_count = int32_t(names.size());
    lock.excepted_users = names.empty() ? nullptr : arena.array(names);
    back.lock = arena.make(lock);
    back.flags = arena.make(uint32_t(it->second.obsolete ? 0x2u : 0u));
  });

  handle<335>([object_of](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    const vobdb::Object &o = *vob->find(over.object);
    // An element is its own element (directory and file elements, meta-types 2 and 5).
    const db_dbid_t element_dbid = o.mtype == 2 || o.mtype == 5 ? o.dbid : o.element;
    const vobdb::Object *element = element_dbid != 0 ? vob->find(element_dbid) : nullptr;
    const auto co = vob->obj_facts.checked_out.find({element_dbid, over.view});
    back.oid = arena.make(o.oid);
    back.mtype = arena.make(o.mtype);
    back.element = arena.make(element_dbid);
    back.fstat = arena.make(o.fstat);
    back.second_fstat = arena.make(element != nullptr ? element->fstat : tbs_fstat_db_t{});
    back.checked_out = arena.make(
        tbs_boolean_t(co != vob->obj_facts.checked_out.end() && co->second ? 1 : 0));
  });

  handle<369>([object_of](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    const auto it = vob->obj_facts.rolemaps.find(over.object);
    back.rolemap = arena.make(db_dbid_t(it != vob->obj_facts.rolemaps.end() ? it->second : 0));
  });

  handle<362>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const auto it = vob->obj_facts.policies.find(over.rolemap);
    if (it == vob->obj_facts.policies.end()) {
      back.status = 8;
      return;
    }
    db_rolemap_data_t data{};
    data.dbid = it->second;
    back.data = arena.make(data);
    back.cursor = arena.make(db_rcursor_h_t(0));
  });

  handle<290>([this, object_of](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = nullptr;
    back.status = object_of(over.handle, over.object, &vob);
    if (back.status != 0) return;
    back.status = 2;
    const std::string name = over.name != nullptr ? over.name : "";
    for (const vobdb::ReadLists::ProcessVar &p : reads_.process_vars[over.object]) {
      if (p.name != name) continue;
      back.status = 0;
      back.type = arena.make(p.kind);
      back.mtype = arena.make(p.mtype);
      back.value = arena.make(arena.text(p.value));
      return;
    }
  });
}

}  // namespace testbed
