// Stand-in procedures: see the group's line in vobdb.h.  A container looked up by its
// pathname (83): its id, or 2 when no container of the VOB has that pathname.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_check() {
  handle<83>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const std::string pathname = over.pathname != nullptr ? over.pathname : "";
    for (const auto &[id, name] : vob->containers) {
      if (name != pathname) continue;
      back.status = 0;
      back.container = arena.make(id);
      return;
    }
    back.status = 2;
  });
}

}  // namespace testbed
