// Least form of what the object reads ask of the file status module: the file status merge.
// It answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "obj_priv.h"
#include "vob/object/ob.h"

namespace {
constexpr const char kModule[] = "obj_least";
}  // namespace

tbs_status_t vob::merge_fstat(vobh_t, int32_t, tbs_dbid_t, const tbs_fstat_db_t *, int,
                              tbs_fstat_db_t *) {
  return vob::least("the file status merge", kModule, __LINE__);
}
