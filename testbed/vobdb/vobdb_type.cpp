// The stand-in's type info (105): a type's occurrence rule, its kind-specific word and its
// type-manager name, as the object's row holds them.  An unknown dbid is 8; a name longer
// than the size sent is 14.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_type() {
  handle<105>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.type) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    if (over.size < 0 || o->manager.size() + 1 > size_t(over.size)) {
      back.status = 14;
      return;
    }
    back.occurs = arena.make(o->occurs);
    back.mtype = arena.make(o->type_word);
    back.size = int32_t(o->manager.size());
    back.manager = arena.text(o->manager);
  });
}

}  // namespace testbed
