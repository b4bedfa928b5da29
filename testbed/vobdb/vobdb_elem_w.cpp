// The stand-in's element writes: an element's pool list written whole (172: as many slots as
// the request carries) and its component root directory element (338: any element, or 0 for
// none, with its confirming id).  An unknown element, or an object that is no element, is 8; a component root that
// is no element is 8 too.  Both need the caller's write transaction and are journaled, so an
// abort gives the old values back.
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace elem_w {

bool is_element_kind(vob_mtype_t m) { return m == vobdb::kMtypeElement || m == 2; }

bool element_at(const vobdb::Vob *vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob->find(dbid);
  return o != nullptr && is_element_kind(o->mtype);
}

}  // namespace elem_w

void Vobdb::add_elem_w() {
  handle<172>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    if (!elem_w::element_at(vob, over.element)) {
      back.status = 8;
      return;
    }
    std::vector<db_dbid_t> pools;
    for (uint32_t i = 0; i < over.pools.pools_len; ++i) pools.push_back(over.pools.pools_val[i]);
    back.status = vob->modify(over.element, [&pools](vobdb::Object &e) { e.pools = pools; });
  });
  handle<338>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t crde = over.crde;
    if (!elem_w::element_at(vob, over.element) || (crde != 0 && !elem_w::element_at(vob, crde))) {
      back.status = 8;
      return;
    }
    back.status = vob->modify(over.element, [crde](vobdb::Object &e) {
      e.crde = crde;
      e.crde_confirm = crde;
    });
  });
}

}  // namespace testbed
