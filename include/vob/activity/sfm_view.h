/*
 * Views in the project model: a view's record, and its association with a stream.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_SFM_VIEW_H
#define VOB_ACTIVITY_SFM_VIEW_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The project-model record of the view of `view_uuid` (served from `host` at `stg_path`):
 * its view object, and a further result (NULL allowed). */
QL_API tbs_status_t sfm_view_create(vobh_t vobh, const tbs_uuid_t *view_uuid, const char *host,
                                    const char *stg_path, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, tbs_dbid_t *view_obj,
                                    tbs_dbid_t *further);
/* The stream of view object `view_obj` and the activity of the view of `view_uuid`: 0 when
 * there is none. */
QL_API tbs_status_t sfm_view_get_stream(vobh_t vobh, tbs_dbid_t view_obj, tbs_dbid_t *stream);
QL_API tbs_status_t sfm_view_get_activity(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                          tbs_dbid_t *activity);
/* Associates the view with `stream`, or detaches it from its stream. */
QL_API tbs_status_t sfm_view_set_stream(vobh_t vobh, tbs_dbid_t view_obj, tbs_dbid_t stream,
                                        const tbs_uuid_t *view_uuid, const char *host,
                                        const char *stg_path, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry);
QL_API tbs_status_t sfm_view_unset_stream(vobh_t vobh, tbs_dbid_t view_obj,
                                          const tbs_uuid_t *view_uuid, const char *host,
                                          const char *stg_path, const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry, int flag);

QL_END_DECLS

#endif
