// Derived-object reads: where a derived object's data lies.
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ver_priv.h"
#include "vob/version/ver.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;

constexpr vob::objr::Facility kDo{"vob/do", "do"};

bool is_do_kind(vob_mtype_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }

}  // namespace

extern "C" tbs_status_t do_get_locn_info(vobh_t v, tbs_dbid_t dobj, int *has_data,
                                         tbs_dbid_t *pool, tbs_dbid_t *container) {
  static constexpr const char kName[] = "do_get_locn_info";
  tbs_boolean_t shared = 0;
  db_dbid_t place = 0, in_pool = 0;
  const tbs_status_t st = with_read(
      v, kName, has_data != nullptr && pool != nullptr && container != nullptr,
      [&](Read &r) {
        const tbs_status_t s = vob::verr::check_kind(r, kDo, kName, dobj, is_do_kind);
        if (s != 0) return s;
        return r.check_db(db_do_get_info(r.dbh(), dobj, nullptr, nullptr, nullptr, &shared,
                                         &place, &in_pool, nullptr),
                          __LINE__);
      },
      kDo);
  if (st != 0) return st;
  *has_data = shared != 0 ? 1 : 0;
  *pool = in_pool;
  *container = place;
  return 0;
}
