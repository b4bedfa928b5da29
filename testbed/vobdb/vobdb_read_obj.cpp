// The stand-in's answers to the generic object reads: from the facts the model keeps for them
// (vobdb::ObjFacts) 335 view information (8 for an unknown dbid); from the read cursors' lists (vobdb::ReadLists) 130 attribute values (2 when absent) and 290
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
      back.value = arena.make(hand_out(a.value));
      return;
    }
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
