/*
 * Projects of the project model: the info record (parent folder, template flag, has-children
 * flag), every project of the VOB, a project's streams and stream templates.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each read
 * runs in a read transaction of its own ("vob/project"); a missing pointer argument, VOB
 * handle or object is 1072.  The listings follow the cursor convention of ob_d.h; a project
 * the database does not know ends a child listing with 1002 (the cursor freed).
 */
#ifndef VOB_ACTIVITY_SFM_PROJECT_H
#define VOB_ACTIVITY_SFM_PROJECT_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The record (dbid the parent folder, flag1 not read here, flag2 has children); `info` may
 * be NULL.  A project without its record: 1002. */
QL_API tbs_status_t sfm_project_get_info(vobh_t vobh, tbs_dbid_t project,
                                         vob_sfm_project_info_t *info);
QL_API tbs_status_t sfm_project_get_parent(vobh_t vobh, tbs_dbid_t project, tbs_dbid_t *folder);
QL_API tbs_status_t sfm_project_has_children(vobh_t vobh, tbs_dbid_t project, int *has);
QL_API tbs_status_t sfm_project_next_projects_all(vobh_t vobh, ob_cursor_t **cursor,
                                                  int32_t maximum, tbs_dbid_t *projects,
                                                  int32_t *count);
/* The project's streams; with `recursive` every descendant stream too. */
QL_API tbs_status_t sfm_project_next_child_streams(vobh_t vobh, tbs_dbid_t project,
                                                   ob_cursor_t **cursor, int32_t maximum,
                                                   int recursive, tbs_dbid_t *streams,
                                                   int32_t *count);
QL_API tbs_status_t sfm_project_next_child_stream_templates(vobh_t vobh, tbs_dbid_t project,
                                                            ob_cursor_t **cursor,
                                                            int32_t maximum,
                                                            tbs_dbid_t *templates,
                                                            int32_t *count);

/* The module's message table ("vob/project", set 76). */
QL_API const imsg_msg_table_t *_sfm_project_vob_msg_table_adr(void);

QL_END_DECLS

#endif
