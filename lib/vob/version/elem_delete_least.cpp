// Least form until element deletion exists: an internal error naming the call, then
// TBS_ST_ERROR; nothing is deleted.
#include "map_priv.h"
#include "vob/version/elem.h"

extern "C" tbs_status_t elem_delete(vobh_t, tbs_dbid_t, view_clnt_handle_t *,
                                    const vob_event_info_t *, int) {
  return vob::least("elem_delete", "elem_delete_least", __LINE__);
}
