// The stand-in's mastership procedures beyond the object facts: 69 names the checkout that
// holds a branch, the checked-out version on that branch among the whole-VOB queries'
// checkouts (the version itself is the checkout id), 2 when the branch has none, 8 for an
// object that is not a branch.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_master() {
  handle<69>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const vobdb::Object *b = vob->find(over.branch);
    if (b == nullptr || b->mtype != vobdb::kMtypeBranch) {
      back.status = 8;
      return;
    }
    for (const auto &[version, view] : vob->queries.ckouts) {
      const vobdb::Object *v = vob->find(version);
      if (v != nullptr && v->branch == over.branch) {
        back.status = 0;
        back.checkout = arena.make(version);
        return;
      }
    }
    back.status = 2;
  });
}

}  // namespace testbed
