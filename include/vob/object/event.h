/*
 * Events recorded on objects.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_EVENT_H
#define VOB_OBJECT_EVENT_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The event's record, its texts in `area`. */
QL_API tbs_status_t event_get_info(vobh_t vobh, tbs_dbid_t event, stg_area_t area,
                                   vob_event_info_t *info);
/* Copies the record's strings into `area` and makes it the record's area, releasing the old
 * strings first with `free_old`. */
QL_API tbs_status_t event_realloc(vobh_t vobh, vob_event_info_t *info, stg_area_t area,
                                  int free_old);
/* Releases the record's strings by its area. */
QL_API tbs_status_t event_info_free(vobh_t vobh, vob_event_info_t *info);

QL_END_DECLS

#endif
