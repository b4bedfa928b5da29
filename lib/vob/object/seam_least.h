// Private to lib/vob/object: the whole-VOB clock and the event search, declared here until
// their modules declare them in the public headers (ob.h, obj.h); their least forms are in
// seam_least.cpp.
#ifndef VOB_OBJECT_SEAM_LEAST_H
#define VOB_OBJECT_SEAM_LEAST_H

#include <sys/time.h>

#include "ks/stg.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

extern "C" {
// The vob server's clock.
QL_API tbs_status_t ob_get_time(vobh_t vobh, struct timeval *time);
// The first event of `kind` on the object (1002 when none): its handle and record (either
// may be NULL; the record's texts in `area`).
QL_API tbs_status_t obj_find_event(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind,
                                   stg_area_t area, tbs_dbid_t *event, vob_event_info_t *info);
}

#endif
