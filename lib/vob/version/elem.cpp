// Element reads: an element's pools.
#include "vob/version/elem.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ver_priv.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::verr::kElem;

// A pool list holds four slots (slot 0 names no kind); the room for one more lets a longer
// list be seen as such and refused.
constexpr int32_t kPoolSlots = 4;

}  // namespace

extern "C" tbs_status_t elem_get_pool(vobh_t v, tbs_dbid_t element, vob_poolkind_t kind,
                                      tbs_dbid_t *pool) {
  static constexpr const char kName[] = "elem_get_pool";
  if (pool != nullptr) *pool = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, kName, pool != nullptr && kind >= 0,
      [&](Read &r) {
        db_dbid_t pools[kPoolSlots + 1] = {};
        int32_t count = 0;
        tbs_status_t s =
            r.check_db(db_elem_get_info(r.dbh(), element, kPoolSlots + 1, pools, &count), __LINE__);
        if (s != 0) return s;
        if (count > kPoolSlots) return r.failed(vob::objr::unexpected(kElem, __LINE__), __LINE__);
        if (kind < count) got = pools[kind];
        return 0;
      },
      kElem);
  if (st == 0) *pool = got;
  return st;
}
