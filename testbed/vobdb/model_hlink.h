// The stand-in's hyperlink arrows: what each VOB keeps for a hyperlink (its type in that VOB
// and six oids: the hyperlink's VOB and the hyperlink, each end's VOB and object; a null end
// VOB oid for an end that does not exist), by arrow handle.  The hyperlink object itself lives
// only in its home VOB's objects.  A test seeds the arrows directly (under the stand-in's
// lock), and the object's arrow lists of the read cursors beside them.
#ifndef QL_TESTBED_VOBDB_MODEL_HLINK_H
#define QL_TESTBED_VOBDB_MODEL_HLINK_H

#include <cstdint>
#include <cstring>
#include <map>

#include "db_server/db_proto.h"
#include "tbs/tbs_xdr.h"

namespace vobdb {

class Vob;

struct HlinkArrows {
  struct Arrow {
    db_dbid_t type = 0;
    tbs_oid_t hlink_vob{}, hlink{}, from_vob{}, from_obj{}, to_vob{}, to_obj{};
  };
  std::map<const Vob *, std::map<db_dbid_t, Arrow>> by_vob;
  // 342 and 343 answer at most this many of what they are asked (0: all).
  int32_t prefix = 0;
  // The handle the next arrow a VOB's write makes gets; not journaled, so that no handle is
  // given twice (a seeded handle above it moves it on).
  std::map<const Vob *, db_dbid_t> next_handle;

  db_dbid_t fresh_handle(const Vob *vob) {
    db_dbid_t &next = next_handle[vob];
    auto v = by_vob.find(vob);
    if (v != by_vob.end() && !v->second.empty() && v->second.rbegin()->first >= next)
      next = v->second.rbegin()->first + 1;
    if (next == 0) next = 1;
    return next++;
  }

  const Arrow *find(const Vob *vob, db_dbid_t handle) const {
    auto v = by_vob.find(vob);
    if (v == by_vob.end()) return nullptr;
    auto a = v->second.find(handle);
    return a != v->second.end() ? &a->second : nullptr;
  }
  // The handle of the VOB's arrow for a hyperlink oid; 0 for none.
  db_dbid_t by_hlink(const Vob *vob, const tbs_oid_t &hlink) const {
    auto v = by_vob.find(vob);
    if (v == by_vob.end()) return 0;
    for (const auto &[handle, a] : v->second)
      if (memcmp(&a.hlink, &hlink, sizeof hlink) == 0) return handle;
    return 0;
  }
};

}  // namespace vobdb

#endif
