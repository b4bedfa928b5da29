/*
 * Folders of the project model: the parent folder, whether a folder holds anything, every
 * folder of the VOB, and a folder's child folders, projects and project templates.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each read
 * runs in a read transaction of its own ("vob/folder"); a missing pointer argument, VOB
 * handle or object is 1072.  The listings follow the cursor convention of ob_d.h; a folder
 * the database does not know ends a child listing with 1002 (the cursor freed).
 */
#ifndef VOB_ACTIVITY_SFM_FOLDER_H
#define VOB_ACTIVITY_SFM_FOLDER_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The parent folder (0 for none); a folder without its record: 1002. */
QL_API tbs_status_t sfm_folder_get_parent(vobh_t vobh, tbs_dbid_t folder, tbs_dbid_t *parent);
/* *has 1 when the folder holds folders or projects. */
QL_API tbs_status_t sfm_folder_has_children(vobh_t vobh, tbs_dbid_t folder, int *has);
QL_API tbs_status_t sfm_folder_next_folders_all(vobh_t vobh, ob_cursor_t **cursor,
                                                int32_t maximum, tbs_dbid_t *folders,
                                                int32_t *count);
/* The child folders (projects); with `recursive` those of every descendant folder too. */
QL_API tbs_status_t sfm_folder_get_child_folders(vobh_t vobh, tbs_dbid_t folder,
                                                 ob_cursor_t **cursor, int recursive,
                                                 int32_t maximum, tbs_dbid_t *folders,
                                                 int32_t *count);
QL_API tbs_status_t sfm_folder_get_child_projects(vobh_t vobh, tbs_dbid_t folder,
                                                  ob_cursor_t **cursor, int recursive,
                                                  int32_t maximum, tbs_dbid_t *projects,
                                                  int32_t *count);
/* The project templates in the folder; `unused` is not read. */
QL_API tbs_status_t sfm_folder_get_project_templates(vobh_t vobh, tbs_dbid_t folder,
                                                     ob_cursor_t **cursor, int unused,
                                                     int32_t maximum, tbs_dbid_t *templates,
                                                     int32_t *count);

/* The module's message table ("vob/folder", set 80). */
QL_API const imsg_msg_table_t *_sfm_folder_vob_msg_table_adr(void);

QL_END_DECLS

#endif
