// Deleting a derived object with its container waits for the derived-object module.
#include "map_priv.h"
#include "vob/object/ob_viewref_w.h"

extern "C" tbs_status_t do_delete(vobh_t, tbs_dbid_t, int, int) {
  return vob::least("do_delete", "do_delete_least", __LINE__);
}
