/*
 * Project writes of the project model: creation of a project or a project template in a
 * folder, moves between folders and deletion; each one logged write that takes its arguments
 * from a received entry in replay (op kinds 178, 185 and 179).
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each call
 * runs in one write transaction ("vob/project"); every failure aborts it.  Creation and moves
 * need feature level 7; deletion runs at any level.
 */
#ifndef VOB_ACTIVITY_SFM_PROJECT_W_H
#define VOB_ACTIVITY_SFM_PROJECT_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/activity/act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A project (a template when `is_template`) in folder `parent`, named `name` (NULL or empty:
 * generated); `*project` is 0 after a failure.  A replay takes the template flag from the
 * entry. */
QL_API tbs_status_t sfm_project_create(vobh_t vobh, const char *name, tbs_dbid_t parent,
                                       const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry, int is_template,
                                       tbs_dbid_t *project);
QL_API tbs_status_t sfm_project_create_internal(vobh_t vobh, const char *name, tbs_dbid_t parent,
                                                const vob_event_info_t *event,
                                                const vob_oplog_ent_t *entry, int is_template,
                                                tbs_dbid_t *project);
/* Moves the project to folder `parent`; its flags stay. */
QL_API tbs_status_t sfm_project_set_parent(vobh_t vobh, tbs_dbid_t project, tbs_dbid_t parent,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry);
/* Deletes the project; its streams are neither tested nor deleted. */
QL_API tbs_status_t sfm_project_delete(vobh_t vobh, tbs_dbid_t project,
                                       const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
