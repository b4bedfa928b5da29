/*
 * Folder writes of the project model: creation under a parent folder, moves that keep the tree
 * free of cycles, and deletion, which first moves the folder's child folders and projects to
 * the RootFolder (well-known object 64); each one logged write that takes its arguments from a
 * received entry in replay (op kinds 183, 184 and 182).  The RootFolder of a new VOB is made by
 * sfm_folder_define_default (vob/activity/actype.h).
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each call
 * runs in one write transaction ("vob/folder"); every failure aborts it.  Feature level 7 or
 * higher.
 */
#ifndef VOB_ACTIVITY_SFM_FOLDER_W_H
#define VOB_ACTIVITY_SFM_FOLDER_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/activity/act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A folder under `parent` named `name` (NULL or empty: generated); `*folder` is 0 after a
 * failure. */
QL_API tbs_status_t sfm_folder_create(vobh_t vobh, const char *name, tbs_dbid_t parent,
                                      const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry, tbs_dbid_t *folder);
/* The creation itself, without the argument check; parent 0 makes a folder without one. */
QL_API tbs_status_t folder_create_internal(vobh_t vobh, const char *name, tbs_dbid_t parent,
                                           tbs_dbid_t *folder, const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry);
/* Moves the folder under `parent`; a move under itself or a descendant is refused (1001). */
QL_API tbs_status_t sfm_folder_set_parent(vobh_t vobh, tbs_dbid_t folder, tbs_dbid_t parent,
                                          const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry);
/* Deletes the folder after moving its content to the RootFolder; the RootFolder itself is
 * refused ("Cannot delete a predefined object.\n", 1001). */
QL_API tbs_status_t sfm_folder_delete(vobh_t vobh, tbs_dbid_t folder,
                                      const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
