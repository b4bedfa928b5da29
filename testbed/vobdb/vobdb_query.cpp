// The stand-in's queries: whether a merge arrow runs between two branches (164).
#include <cstring>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_query() {
  // 164: first the hyperlink type, then two branches: status 0 (with the hyperlink's arrow
  // handle) when an arrow of that type runs from a version of the first branch to a version
  // of the second, else 2.
  handle<164>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = 2;
    if (vob == nullptr) return;
    auto on = [vob](const tbs_oid_t &oid, db_dbid_t branch) {
      const vobdb::Object *o = vob->find_oid(oid);
      return o != nullptr && o->branch == branch && o->mtype != vobdb::kMtypeBranch;
    };
    auto arrows = hlinks_.by_vob.find(vob);
    if (arrows == hlinks_.by_vob.end()) return;
    for (const auto &[handle, a] : arrows->second) {
      if (a.type != over.first || !on(a.from_obj, over.second) || !on(a.to_obj, over.third))
        continue;
      back.status = 0;
      back.found = arena.make(handle);
      return;
    }
  });
}

}  // namespace testbed
