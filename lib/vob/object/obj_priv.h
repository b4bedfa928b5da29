// Private to lib/vob/object: the file status merge shared by the view information and the
// returned file status of an object.
#ifndef VOB_OBJECT_OBJ_PRIV_H
#define VOB_OBJECT_OBJ_PRIV_H

#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

namespace vob {

// Turns the stored file status of an object of `mtype` into the one handed out, with its
// element's stored status (`element_fstat`, NULL when it has no element) and the text mode.
tbs_status_t merge_fstat(vobh_t vobh, int32_t mtype, tbs_dbid_t element,
                         const tbs_fstat_db_t *element_fstat, int text_mode,
                         tbs_fstat_db_t *fstat);

}  // namespace vob

#endif
