// Private to lib/vob/object: the event search, declared here until its module declares it in
// the public header (obj.h); its least form is in seam_least.cpp.
#ifndef VOB_OBJECT_SEAM_LEAST_H
#define VOB_OBJECT_SEAM_LEAST_H

#include "ks/stg.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

extern "C" {
// The first event of `kind` on the object (1002 when none): its handle and record (either
// may be NULL; the record's texts in `area`).
QL_API tbs_status_t obj_find_event(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind,
                                   stg_area_t area, tbs_dbid_t *event, vob_event_info_t *info);
}

#endif
