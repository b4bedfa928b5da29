// The stand-in's hyperlink arrow reads: an arrow's contents (144), the arrow a VOB keeps for a
// hyperlink oid (146, 2 when none), and the batch reads of an end's object by arrow handle
// (342) and by hyperlink oid (343), which answer a prefix of what they are asked when the
// model's prefix is set.  Per entry the batches give the end object's dbid when the end lies
// in this VOB and the VOB knows it, else 0 with the end's VOB oid and the hyperlink's oid.
#include <algorithm>
#include <cstring>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

struct Answers {
  std::vector<tbs_dbid_t> firsts, seconds;
  std::vector<tbs_oid_t> vob_oids, hlink_oids;
};

template <class Back>
void put(Back &back, Arena &arena, const Answers &a) {
  const auto n = uint32_t(a.firsts.size());
  back.status = 0;
  back.bound = int32_t(n);
  back.count = arena.make(int32_t(n));
  back.firsts.firsts_len = n;
  back.firsts.firsts_val = n != 0 ? arena.array(a.firsts) : nullptr;
  back.seconds.seconds_len = n;
  back.seconds.seconds_val = n != 0 ? arena.array(a.seconds) : nullptr;
  back.first_oids.first_oids_len = n;
  back.first_oids.first_oids_val = n != 0 ? arena.array(a.vob_oids) : nullptr;
  back.second_oids.second_oids_len = n;
  back.second_oids.second_oids_val = n != 0 ? arena.array(a.hlink_oids) : nullptr;
}

}  // namespace

void Vobdb::add_hlink() {
  handle<144>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::HlinkArrows::Arrow *a = vob != nullptr ? hlinks_.find(vob, over.arrow) : nullptr;
    back.status = vob == nullptr ? 2 : a == nullptr ? 8 : 0;
    if (a == nullptr) return;
    back.hlink_type = arena.make(a->type);
    back.hlink_vob = arena.make(a->hlink_vob);
    back.hlink = arena.make(a->hlink);
    back.from_vob = arena.make(a->from_vob);
    back.from_obj = arena.make(a->from_obj);
    back.to_vob = arena.make(a->to_vob);
    back.to_obj = arena.make(a->to_obj);
  });
  handle<146>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const db_dbid_t h =
        vob != nullptr && over.hlink != nullptr ? hlinks_.by_hlink(vob, *over.hlink) : 0;
    back.status = h == 0 ? 2 : 0;
    if (h != 0) back.arrow = arena.make(h);
  });
  // One entry of a batch: the end of arrow `a` (none: 0 and null oids).
  auto entry = [](vobdb::Vob *vob, const vobdb::HlinkArrows::Arrow *a, bool to, Answers *out) {
    tbs_dbid_t dbid = 0;
    tbs_oid_t vob_oid = TBS_OID_NULL, hlink = TBS_OID_NULL;
    if (a != nullptr) {
      vob_oid = to ? a->to_vob : a->from_vob;
      hlink = a->hlink;
      const vobdb::Object *self = vob->find(vob->vob_object());
      if (self != nullptr && same(vob_oid, self->oid)) {
        const vobdb::Object *o = vob->find_oid(to ? a->to_obj : a->from_obj);
        if (o != nullptr) dbid = o->dbid;
      }
    }
    out->firsts.push_back(dbid);
    out->seconds.push_back(a != nullptr ? a->type : 0);
    out->vob_oids.push_back(dbid != 0 ? TBS_OID_NULL : vob_oid);
    out->hlink_oids.push_back(dbid != 0 ? TBS_OID_NULL : hlink);
  };
  auto limit = [this](uint32_t asked) {
    return hlinks_.prefix > 0 ? std::min(asked, uint32_t(hlinks_.prefix)) : asked;
  };
  handle<342>([this, entry, limit](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    Answers out;
    for (uint32_t i = 0; i < limit(over.arrows.arrows_len); ++i)
      entry(vob, hlinks_.find(vob, over.arrows.arrows_val[i]), over.flag != 0, &out);
    put(back, arena, out);
  });
  handle<343>([this, entry, limit](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    Answers out;
    for (uint32_t i = 0; i < limit(over.hlinks.hlinks_len); ++i) {
      const db_dbid_t h = hlinks_.by_hlink(vob, over.hlinks.hlinks_val[i]);
      const vobdb::HlinkArrows::Arrow *a = h != 0 ? hlinks_.find(vob, h) : nullptr;
      entry(vob, a, over.flag != 0, &out);
      // Keyed by hyperlink: only an end this VOB holds is an answer.
      if (out.firsts.back() == 0) out.vob_oids.back() = out.hlink_oids.back() = TBS_OID_NULL;
    }
    put(back, arena, out);
  });
}

}  // namespace testbed
