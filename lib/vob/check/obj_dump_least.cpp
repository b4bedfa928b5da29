// The object dump waits for the storage checkers' dump module.
#include "map_priv.h"
#include "vob/check/obj_dump.h"

extern "C" tbs_status_t obj_dump(vobh_t, tbs_dbid_t, int) {
  return vob::least("obj_dump", "obj_dump_least", __LINE__);
}
