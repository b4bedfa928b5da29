// The stand-in's checkouts, one model (model_vobq.h): made (302), deleted (65), their
// reservation and spare word set (169), and the branch's locking checkout (69), its one
// reserved checkout.  A checkout is its checked-out version: 302 ties the version to the branch
// and its element, names the view and keeps the reservation and the predecessor's number.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

bool is_version(const vobdb::Object *o) {
  return o != nullptr && (o->mtype == vobdb::kMtypeVersion || o->mtype == vobdb::kMtypeDirVersion ||
                          o->mtype == 6);
}

// The version numbered `number` on `branch`; 0 for none.
db_dbid_t numbered(const vobdb::Vob &vob, const vobdb::Object &branch, uint32_t number) {
  for (db_dbid_t v : branch.children) {
    const vobdb::Object *o = vob.find(v);
    if (o != nullptr && o->number == number) return v;
  }
  return 0;
}

}  // namespace

// The VOB of a write naming a checkout: null after setting `status` (2 for an unknown VOB or a
// version not checked out, else the write check's answer).
vobdb::Vob *Vobdb::ckout_vob(db_db_h_t handle, db_dbid_t checkout, int32_t *status) {
  vobdb::Vob *vob = vob_of(handle);
  *status = vob == nullptr ? 2 : vob->write_check();
  if (*status == 0 && vob->queries.ckouts.count(checkout) == 0) *status = 2;
  return *status == 0 ? vob : nullptr;
}

void Vobdb::add_ckout() {
  // 302: 8 for a branch or version that is not one, 16 for a version already checked out or
  // already on a branch, 2 for a view the VOB does not know.
  handle<302>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const vobdb::Object *b = vob->find(over.branch);
    const vobdb::Object *v = vob->find(over.version);
    if (b == nullptr || b->mtype != vobdb::kMtypeBranch || !is_version(v)) {
      back.status = 8;
      return;
    }
    if (vob->queries.ckouts.count(over.version) != 0 || v->branch != 0) {
      back.status = 16;
      return;
    }
    if (vob->queries.views.count(over.view) == 0) {
      back.status = 2;
      return;
    }
    const db_dbid_t element = b->element;
    vobdb::CkoutRow row;
    row.reserved = over.reserved_flag != 0;
    row.base = numbered(*vob, *b, uint32_t(over.ver_num));
    row.base_number = uint32_t(over.ver_num);
    row.flags = uint32_t(over.flags);
    const db_dbid_t branch = over.branch;
    back.status = vob->modify(over.version, [&](vobdb::Object &o) {
      o.branch = branch;
      o.element = element;
    });
    if (back.status != 0) return;
    vob->journal_row(vob->queries.ckouts, over.version);
    vob->queries.ckouts[over.version] = over.view;
    vob->journal_row(vob->queries.ckout_rows, over.version);
    vob->queries.ckout_rows[over.version] = row;
    back.checkout = arena.make(db_dbid_t(over.version));
  });
  // 65: the checkout goes, its version stays (off any branch); 2 when there is none.
  handle<65>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = ckout_vob(over.handle, over.checkout, &back.status);
    if (vob != nullptr) vob->forget_ckout(over.checkout);
  });
  // 169: the reservation and the spare word; 2 for a version not checked out.
  handle<169>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = ckout_vob(over.handle, over.checkout, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->queries.ckout_rows, over.checkout);
    vobdb::CkoutRow &row = vob->queries.ckout_rows[over.checkout];
    row.reserved = over.reserved_flag != 0;
    row.flags = uint32_t(over.flags);
  });
  // 69: the branch's reserved checkout; 2 when it has none, 8 for an object not a branch.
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
      const auto row = vob->queries.ckout_rows.find(version);
      if (v != nullptr && v->branch == over.branch && row != vob->queries.ckout_rows.end() &&
          row->second.reserved) {
        back.status = 0;
        back.checkout = arena.make(version);
        return;
      }
    }
    back.status = 2;
  });
}

}  // namespace testbed
