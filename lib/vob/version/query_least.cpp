// Least form of the query evaluation, until it exists: it writes nothing the caller could take
// for a result and answers TBS_ST_ERROR after an internal error naming it.  Version
// identifiers ending in a braced query and the element query answer TBS_ST_ERROR through it.
#include "vob/version/query.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "query_least";
}  // namespace

extern "C" {

tbs_status_t query_eval(const query_t *, vobh_t, tbs_dbid_t, tbs_dbid_t, vob_query_kind_t,
                        int32_t, stg_area_t, tbs_dbid_t **objs, int32_t *count) {
  if (objs != nullptr) *objs = nullptr;
  if (count != nullptr) *count = 0;
  return vob::least("query_eval", kModule, __LINE__);
}

}  // extern "C"
