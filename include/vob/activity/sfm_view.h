/*
 * Views in the project model: a view's record, its association with a stream and with its
 * current activity, and the scans over every association of the VOB.  The writes need feature
 * level 7; each runs in one write transaction and is logged in a replicated VOB; `entry` (NULL
 * for a fresh call) replays a received one, the arguments it carries then unused.
 *
 * The module traces under "vob/sfm_view".
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_SFM_VIEW_H
#define VOB_ACTIVITY_SFM_VIEW_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* --- Reads (each in a read transaction of its own) --- */

/* The stream of view record `view_obj` (0: none); 1002 when the record has no stream row. */
QL_API tbs_status_t sfm_view_get_stream(vobh_t vobh, tbs_dbid_t view_obj, tbs_dbid_t *stream);
/* The current activity of the view of `view_uuid` (0: none); 1002 for a view without record. */
QL_API tbs_status_t sfm_view_get_activity(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                          tbs_dbid_t *activity);
/* The next batch (at most `maximum`) of the view-to-activity, or view-to-stream, associations:
 * the cursor protocol of ob_d.h (start with *cursor NULL and call until it comes back NULL;
 * *count counts only while it is set). */
QL_API tbs_status_t sfm_view_get_all_activity_assocs(vobh_t vobh, ob_cursor_t **cursor,
                                                     int32_t maximum,
                                                     vob_sfm_view_assoc_t *assocs,
                                                     int32_t *count);
QL_API tbs_status_t sfm_view_get_all_stream_assocs(vobh_t vobh, ob_cursor_t **cursor,
                                                   int32_t maximum, vob_sfm_view_assoc_t *assocs,
                                                   int32_t *count);

/* --- Writes --- */

/* Finds or makes the record of the view of `view_uuid` (served from `host` at `stg_path`):
 * its dbid and whether it is new (both results may be NULL).  Logged also for a record that
 * was there. */
QL_API tbs_status_t sfm_view_create(vobh_t vobh, const tbs_uuid_t *view_uuid, const char *host,
                                    const char *stg_path, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, tbs_dbid_t *view_obj,
                                    tbs_boolean_t *created);
/* Associates view record `view_obj` (0: the record of `view_uuid`) with `stream`; the event
 * goes on the stream.  A fresh call makes no access check: its caller has. */
QL_API tbs_status_t sfm_view_set_stream(vobh_t vobh, tbs_dbid_t view_obj, tbs_dbid_t stream,
                                        const tbs_uuid_t *view_uuid, const char *host,
                                        const char *stg_path, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry);
/* Detaches the view from its stream; a view without one answers 0 and logs nothing.  With
 * `check_access` the unsetstream permission is checked. */
QL_API tbs_status_t sfm_view_unset_stream(vobh_t vobh, tbs_dbid_t view_obj,
                                          const tbs_uuid_t *view_uuid, const char *host,
                                          const char *stg_path, const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry, int check_access);
/* Makes `activity` the view's current activity (an earlier one is unset first) and its state
 * "Active". */
QL_API tbs_status_t sfm_view_set_activity(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                          tbs_dbid_t activity, const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry);
/* Clears the view's current activity, warning when it has checkouts; a view without one
 * answers 0 unchecked. */
QL_API tbs_status_t sfm_view_unset_activity(vobh_t vobh, const tbs_uuid_t *view_uuid,
                                            const vob_event_info_t *event,
                                            const vob_oplog_ent_t *entry);

/* The module's message table ("vob/sfm_view", set 84). */
QL_API const imsg_msg_table_t *_sfm_view_vob_msg_table_adr(void);

QL_END_DECLS

#endif
