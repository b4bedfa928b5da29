/*
 * Stream writes of the project model: creation with the three internal folders, the config
 * spec text, and deletion with the timelines and internal folders; each one logged write that
 * takes its arguments from a received entry in replay (op kinds 204, 177 and 205).
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each call
 * runs in one write transaction ("vob/stream"); every failure aborts it.  Feature level 7 or
 * higher.
 */
#ifndef VOB_ACTIVITY_SFM_STREAM_W_H
#define VOB_ACTIVITY_SFM_STREAM_W_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "vob/activity/act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A stream under `parent` (a project or a stream), a template when `is_template`, named `name`
 * (NULL or empty: generated), with its internal folders.  `*stream` is 0 after a failure. */
QL_API tbs_status_t sfm_stream_create(vobh_t vobh, const char *name, tbs_dbid_t parent,
                                      int is_template, const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry, tbs_dbid_t *stream);
QL_API tbs_status_t sfm_stream_create_internal(vobh_t vobh, const char *name, tbs_dbid_t parent,
                                               int is_template, const vob_event_info_t *event,
                                               const vob_oplog_ent_t *entry, tbs_dbid_t *stream);
/* The three internal folders of a new stream (activity, stream and timeline folder), each
 * with its role in the process variable "QSM_Stream_special_folder_type". */
QL_API tbs_status_t sfm_stream_create_internal_folders(
    vobh_t vobh, tbs_dbid_t stream, tbs_dbid_t master, const tbs_fstat_db_t *fstat,
    const vob_event_info_t *event, const tbs_oid_t *activity_folder,
    const tbs_oid_t *stream_folder, const tbs_oid_t *timeline_folder);
/* Replaces the config spec text; parent, parent meta-type and template flag stay.  `logged`
 * 1: the full access check and an entry in a replicated VOB; 0: the light check, no entry. */
QL_API tbs_status_t sfm_stream_set_cspec(vobh_t vobh, tbs_dbid_t stream, const char *text,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, int logged);
/* Deletes the stream; a fresh call deletes its timelines first (each its own logged write). */
QL_API tbs_status_t sfm_stream_delete(vobh_t vobh, tbs_dbid_t stream,
                                      const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry);
QL_API tbs_status_t sfm_stream_delete_internal_folders(vobh_t vobh, tbs_dbid_t stream,
                                                       const vob_event_info_t *event);

QL_END_DECLS

#endif
