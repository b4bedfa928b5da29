/*
 * Streams of the project model: the info record (config spec, parent project or stream and
 * its meta-type, template flag), the project, the parent stream, the config spec, what a
 * stream holds, its legacy record, and the listings of every stream of the VOB and of a
 * stream's activities, child streams, timelines and views.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each read
 * runs in a read transaction of its own ("vob/stream"); a missing pointer argument, VOB
 * handle or object is 1072.  A stream the database does not know is 1002 without a report,
 * but where said.  The listings follow the cursor convention of ob_d.h; a failed call
 * (1002 included) leaves the cursor as it was.
 */
#ifndef VOB_ACTIVITY_SFM_STREAM_H
#define VOB_ACTIVITY_SFM_STREAM_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The record (name the config spec, dbid the parent, mtype 37 or 39, flag not read here);
 * another area gets a copy of the config spec.  `info` may be NULL. */
QL_API tbs_status_t sfm_stream_get_info(vobh_t vobh, tbs_dbid_t stream, stg_area_t area,
                                        vob_sfm_stream_info_t *info);
QL_API tbs_status_t sfm_stream_free_info(vobh_t vobh, vob_sfm_stream_info_t *info);
QL_API tbs_status_t sfm_stream_get_project(vobh_t vobh, tbs_dbid_t stream, tbs_dbid_t *project);
/* The parent stream; a stream whose parent is its project gives itself. */
QL_API tbs_status_t sfm_stream_get_parent_stream(vobh_t vobh, tbs_dbid_t stream,
                                                 tbs_dbid_t *parent);
/* A heap copy of the config spec (stg_free); *text is NULL first. */
QL_API tbs_status_t sfm_stream_get_cspec(vobh_t vobh, tbs_dbid_t stream, char **text);
/* *has 1 when the stream holds anything / activities / streams / baselines. */
QL_API tbs_status_t sfm_stream_has_children(vobh_t vobh, tbs_dbid_t stream, int *has);
QL_API tbs_status_t sfm_stream_has_child_activities(vobh_t vobh, tbs_dbid_t stream, int *has);
QL_API tbs_status_t sfm_stream_has_child_streams(vobh_t vobh, tbs_dbid_t stream, int *has);
QL_API tbs_status_t sfm_stream_has_child_baselines(vobh_t vobh, tbs_dbid_t stream, int *has);
/* The three links of the stream's legacy record, each out optional; a failure of the
 * database is 1001.  Not traced. */
QL_API tbs_status_t sfm_stream_get_legacy_info(vobh_t vobh, tbs_dbid_t stream,
                                               tbs_dbid_t *activity_folder,
                                               tbs_dbid_t *stream_folder,
                                               tbs_dbid_t *timeline_folder);

/* Every stream of the VOB; a scan the database lost is 1002 after a message. */
QL_API tbs_status_t sfm_stream_next_streams_all(vobh_t vobh, ob_cursor_t **cursor,
                                                int32_t maximum, tbs_dbid_t *streams,
                                                int32_t *count);
QL_API tbs_status_t sfm_stream_next_child_activities(vobh_t vobh, tbs_dbid_t stream,
                                                     ob_cursor_t **cursor, int32_t maximum,
                                                     tbs_dbid_t *activities, int32_t *count);
QL_API tbs_status_t sfm_stream_next_child_activities_modcount(
    vobh_t vobh, tbs_dbid_t stream, ob_cursor_t **cursor, int32_t maximum,
    vob_sfm_activity_modcount_t *activities, int32_t *count);
/* The activities of the stream and of every descendant stream. */
QL_API tbs_status_t sfm_stream_get_child_activities_rec(vobh_t vobh, tbs_dbid_t stream,
                                                        ob_cursor_t **cursor, int32_t maximum,
                                                        tbs_dbid_t *activities,
                                                        int32_t *count);
/* The child streams; with `recursive` every descendant stream, and an unknown stream is then
 * 1002 after a message. */
QL_API tbs_status_t sfm_stream_next_child_streams(vobh_t vobh, tbs_dbid_t stream, int recursive,
                                                  ob_cursor_t **cursor, int32_t maximum,
                                                  tbs_dbid_t *streams, int32_t *count);
QL_API tbs_status_t sfm_stream_next_timelines(vobh_t vobh, tbs_dbid_t stream,
                                              ob_cursor_t **cursor, int32_t maximum,
                                              tbs_dbid_t *timelines, int32_t *count);
/* The uuids of the views associated with the stream, at most 32 a call, in order. */
QL_API tbs_status_t sfm_stream_next_views(vobh_t vobh, tbs_dbid_t stream, ob_cursor_t **cursor,
                                          int32_t maximum, tbs_uuid_t *views, int32_t *count);

/* The module's message table ("vob/stream", set 78). */
QL_API const imsg_msg_table_t *_sfm_stream_vob_msg_table_adr(void);

QL_END_DECLS

#endif
