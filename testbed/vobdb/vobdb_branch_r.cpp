// The stand-in's reads of branches: a view's checkout of a branch, found by the view's dbid
// (67) or by its uuid with the checkout's record (331), and the elements of many branches with
// their component root directory elements (349), which handles at most the model's batch cap
// per call and says how many it handled.
#include <algorithm>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

// The version of `branch` that the view of dbid `view` has checked out; 0 for none.
db_dbid_t ckout_of(const vobdb::Vob &vob, db_dbid_t branch, db_dbid_t view) {
  for (const auto &[version, holder] : vob.queries.ckouts) {
    if (holder != view) continue;
    const vobdb::Object *v = vob.find(version);
    if (v != nullptr && v->branch == branch) return version;
  }
  return 0;
}

bool is_branch(const vobdb::Vob &vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob.find(dbid);
  return o != nullptr && o->mtype == vobdb::kMtypeBranch;
}

}  // namespace

void Vobdb::add_branch_reads() {
  // 67: by branch and view dbid; 2 when the view holds none there, 8 for an unknown branch.
  handle<67>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || !is_branch(*vob, over.branch)) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t found = ckout_of(*vob, over.branch, over.view);
    back.status = found != 0 ? 0 : 2;
    if (found != 0) back.checkout = arena.make(found);
  });
  // 331: by branch and view uuid, with the record's fields as 330 gives them.  2 when the VOB
  // knows no such view (its dbid 0) or the view holds no checkout of the branch (its dbid
  // given).
  handle<331>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || !is_branch(*vob, over.branch) || over.view_uuid == nullptr) {
      back.status = vob == nullptr || over.view_uuid == nullptr ? 2 : 8;
      return;
    }
    db_dbid_t view = 0;
    for (const auto &[dbid, row] : vob->queries.views)
      if (tbs_uuid_eq(&row.uuid, over.view_uuid)) view = dbid;
    back.view = arena.make(view);
    const db_dbid_t found = view != 0 ? ckout_of(*vob, over.branch, view) : 0;
    if (found == 0) {
      back.status = 2;
      return;
    }
    vobdb::CkoutRow row;
    if (auto r = vob->queries.ckout_rows.find(found); r != vob->queries.ckout_rows.end())
      row = r->second;
    const vobdb::ViewRow &v = vob->queries.views.at(view);
    back.status = 0;
    back.checkout = arena.make(found);
    back.version = arena.make(found);
    back.branch = arena.make(vob->find(found)->branch);
    back.reserved = arena.make(tbs_boolean_t(row.reserved ? 1 : 0));
    back.ver_num = arena.make(row.base_number);
    back.base = arena.make(row.base);
    back.flags = arena.make(row.flags);
    back.host_size = over.host_size;
    back.host = arena.text(v.host);
    back.pname_size = over.pname_size;
    back.pname = arena.text(v.pname);
  });
  // 349: per branch its element and, with the flag, its element's component root (null where
  // none is recorded, and every one null without the flag); 8 for a dbid that is not a branch.
  handle<349>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    size_t n = std::min<size_t>(over.branches.branches_len, size_t(std::max(over.number, 0)));
    if (model_.batch_cap() > 0) n = std::min(n, size_t(model_.batch_cap()));
    std::vector<db_dbid_t> elements, crdes;
    for (size_t i = 0; i < n; ++i) {
      const db_dbid_t branch = over.branches.branches_val[i];
      if (!is_branch(*vob, branch)) {
        back.status = 8;
        return;
      }
      const db_dbid_t element = vob->find(branch)->element;
      elements.push_back(element);
      const vobdb::Object *e = vob->find(element);
      crdes.push_back(over.flag && e != nullptr ? e->crde : 0);
    }
    back.status = 0;
    back.maximum = int32_t(n);
    back.elements.elements_len = uint32_t(n);
    back.elements.elements_val = elements.empty() ? nullptr : arena.array(elements);
    // The second column is as long as the first, nulls without the flag.
    back.seconds.seconds_len = uint32_t(n);
    back.seconds.seconds_val = crdes.empty() ? nullptr : arena.array(crdes);
    back.count = arena.make(int32_t(n));
  });
}

}  // namespace testbed
