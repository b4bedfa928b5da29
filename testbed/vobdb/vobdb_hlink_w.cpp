// The stand-in's hyperlink arrow writes: an arrow made (143) with a handle never given before
// in its VOB, and removed (148, 8 for an unknown handle).  Each write needs the caller's write
// transaction and journals itself: the arrow row and the arrow lists of the objects at its ends
// that the VOB holds (the lists the read cursors answer, 145) come back on an abort.
#include <algorithm>
#include <cstring>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The VOB's objects at the ends of `a`, each with whether the arrow leaves it.
std::vector<std::pair<db_dbid_t, bool>> ends_here(const vobdb::Vob &vob,
                                                  const vobdb::HlinkArrows::Arrow &a) {
  std::vector<std::pair<db_dbid_t, bool>> out;
  const vobdb::Object *self = vob.find(vob.vob_object());
  if (self == nullptr) return out;
  if (same_oid(a.from_vob, self->oid))
    if (const vobdb::Object *o = vob.find_oid(a.from_obj)) out.emplace_back(o->dbid, true);
  if (same_oid(a.to_vob, self->oid))
    if (const vobdb::Object *o = vob.find_oid(a.to_obj)) out.emplace_back(o->dbid, false);
  return out;
}

}  // namespace

void Vobdb::add_hlink_w() {
  handle<143>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (const int st = vob->write_check()) {
      back.status = st;
      return;
    }
    vobdb::HlinkArrows::Arrow a;
    a.type = db_dbid_t(over.hlink_type);
    auto take = [](const tbs_oid_t *p) { return p != nullptr ? *p : TBS_OID_NULL; };
    a.hlink_vob = take(over.hlink_vob);
    a.hlink = take(over.hlink);
    a.from_vob = take(over.from_vob);
    a.from_obj = take(over.from_obj);
    a.to_vob = take(over.to_vob);
    a.to_obj = take(over.to_obj);
    const db_dbid_t handle = hlinks_.fresh_handle(vob);
    auto &rows = hlinks_.by_vob[vob];
    vob->journal_row(rows, handle);
    rows[handle] = a;
    for (const auto &[obj, from] : ends_here(*vob, a)) {
      vob->journal_row(reads_.arrows, obj);
      reads_.arrows[obj].push_back({handle, a.type, from});
    }
    back.status = 0;
    back.arrow = arena.make(db_dbid_t(handle));
  });
  handle<148>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (const int st = vob->write_check()) {
      back.status = st;
      return;
    }
    const db_dbid_t handle = db_dbid_t(over.arrow);
    const vobdb::HlinkArrows::Arrow *a = hlinks_.find(vob, handle);
    if (a == nullptr) {
      back.status = 8;
      return;
    }
    for (const auto &[obj, from] : ends_here(*vob, *a)) {
      auto list = reads_.arrows.find(obj);
      if (list == reads_.arrows.end()) continue;
      vob->journal_row(reads_.arrows, obj);
      auto &l = list->second;
      l.erase(std::remove_if(l.begin(), l.end(), [handle](const auto &e) { return e.hlink == handle; }),
              l.end());
    }
    auto &rows = hlinks_.by_vob[vob];
    vob->journal_row(rows, handle);
    rows.erase(handle);
    back.status = 0;
  });
}

}  // namespace testbed
