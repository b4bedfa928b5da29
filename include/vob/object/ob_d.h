/*
 * Lists read in batches through cursors: an object's attributes, hyperlink arrows, trigger
 * types, parent directories, events, process variables and tasks, and the VOB-wide lists of
 * objects, views, locked objects, events and derived-object references.
 *
 * Defaults for this header: calls return a tbs status.  A scan starts with a NULL cursor
 * handle; after each call that returns 0 a NULL handle means the scan is over (the count is
 * then not to be used), otherwise the first *count entries of the output arrays are valid.
 * Each batch runs in a read transaction of its own, nested into the caller's.  A failed call
 * leaves *count 0 and keeps the cursor; a caller that stops early or after a failure closes
 * it with ob_cursor_close.  Live cursors are counted on the VOB handle, which cannot close
 * its database while any is open.  A batch larger than asked is a failed call (TBS_ST_ERROR),
 * nothing written past the caller's arrays.  Missing arguments give TBS_ST_EINVAL (1072).
 * Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_D_H
#define VOB_OBJECT_OB_D_H

#include <stdint.h>
#include <time.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The cursor record a scan carries between batches (8 bytes, heap). */
typedef struct ob_cursor {
  uint32_t position;  /* the database's cursor; 0 before the first call and at the end */
  int32_t exhausted;  /* the last batch has been handed out: the next call ends the scan */
} ob_cursor_t;

/* Ends a scan early: 0 for a NULL cursor handle.  A cursor the database still holds is
 * dropped there first (when the database is open); a failure to drop it is returned and the
 * record stays.  Deferred interrupts wait until the record is gone. */
QL_API tbs_status_t ob_cursor_close(vobh_t vobh, ob_cursor_t **cursor);

/* --- An object's lists ("vob/obj") --- */

/* Attribute types and their values; the values' strings and bytes live in `area`. */
QL_API tbs_status_t obj_next_attrs(vobh_t vobh, tbs_dbid_t obj, ob_cursor_t **cursor,
                                   int32_t batch, stg_area_t area, tbs_dbid_t *attypes,
                                   vob_value_t *values, int32_t *count);
/* Hyperlink arrows of type `hltype` (0 for any), leaving the object when `from` is 1, arriving
 * when 0. */
QL_API tbs_status_t obj_next_hlinks(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                                    ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *hlinkhs,
                                    int32_t *count);
/* The same, asking the server to read `records` database records per transaction; against a
 * server without that request, as obj_next_hlinks. */
QL_API tbs_status_t obj_next_batch_hlinks(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                          int from, ob_cursor_t **cursor, int32_t batch,
                                          int32_t records, tbs_dbid_t *hlinkhs, int32_t *count);
/* The far ends of the arrows (at most 128 a batch): their VOB handles and dbids, unavailable[i]
 * 1 where the far VOB cannot be reached. */
QL_API tbs_status_t obj_next_hlink_objs_genl(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                             int from, int tolerant, int silent,
                                             ob_cursor_t **cursor, int32_t batch,
                                             vobh_t *far_vobhs, tbs_dbid_t *far_dbids,
                                             int *unavailable, int32_t *count);
QL_API tbs_status_t obj_next_hlink_objs(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                                        ob_cursor_t **cursor, int32_t batch, vobh_t *far_vobhs,
                                        tbs_dbid_t *far_dbids, int *unavailable, int32_t *count);
/* Trigger types attached to the object; `selector` is the database's list choice. */
QL_API tbs_status_t obj_next_triggers(vobh_t vobh, tbs_dbid_t obj, int selector,
                                      ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *trtypes,
                                      int32_t *count);
/* Directories naming an element or symbolic link; `selector` passes to the database. */
QL_API tbs_status_t obj_next_parent_nsdirs(vobh_t vobh, tbs_dbid_t obj, int selector,
                                           ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *dirs,
                                           int32_t *count);
QL_API tbs_status_t obj_next_parent_nsdir_vers_byelem(vobh_t vobh, tbs_dbid_t element,
                                                      tbs_dbid_t selector, ob_cursor_t **cursor,
                                                      int32_t batch, tbs_dbid_t *dir_vers,
                                                      int32_t *count);
/* Event handles of the object in scan order `order`. */
QL_API tbs_status_t obj_next_evenths(vobh_t vobh, tbs_dbid_t obj, int order, ob_cursor_t **cursor,
                                     int32_t batch, tbs_dbid_t *evenths, int32_t *count);
/* Events (at most 1024 a batch) read into `area`. */
QL_API tbs_status_t obj_next_events(vobh_t vobh, tbs_dbid_t obj, int order, stg_area_t area,
                                    ob_cursor_t **cursor, int32_t batch, vob_event_info_t *events,
                                    int32_t *count);
/* Long event records; below feature level 7 read in the legacy form and converted (whole
 * seconds from the low word, micro-seconds 0).  The selection arguments pass to the database. */
QL_API tbs_status_t obj_next_long_events(vobh_t vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                         ob_cursor_t **cursor, time_t first_time,
                                         time_t second_time, int32_t batch, int flag,
                                         vob_event_long_info_t *events, int32_t *count);
/* One process variable a call: its name and value text in `area` (an object value as its
 * selector without a VOB part).  The scan ends on the call that finds none. */
QL_API tbs_status_t obj_next_process_var(vobh_t vobh, tbs_dbid_t obj, ob_cursor_t **cursor,
                                         stg_area_t area, char **name, char **value);
/* Frees the heap texts of obj_next_process_var. */
QL_API tbs_status_t obj_free_next_process_var(vobh_t vobh, char *name, char *value);
/* Tasks of the object; below feature level 7 none (the scan ends at once).  obj_free_tasks
 * releases what the records hold. */
QL_API tbs_status_t obj_get_tasks(vobh_t vobh, tbs_dbid_t obj, ob_cursor_t **cursor,
                                  int32_t batch, vob_task_info_t *tasks, int32_t *count);
QL_API tbs_status_t obj_free_tasks(vobh_t vobh, int32_t count, vob_task_info_t *tasks);

/* --- The VOB's lists ("vob/ob") --- */

/* Objects of a meta-type below the VOB's number of meta-types (ob_get_num_mtypes); another
 * prints ""%s" objects are not available at VOB feature level %d." and gives TBS_ST_ERROR. */
QL_API tbs_status_t ob_next_objs(vobh_t vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                 int32_t batch, tbs_dbid_t *dbids, int32_t *count);
/* The same, from feature level 8 only those the caller may see. */
QL_API tbs_status_t ob_next_objs_visible(vobh_t vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                         int32_t batch, tbs_dbid_t *dbids, int32_t *count);
/* The VOB's events, from feature level 8 only those the caller may see. */
QL_API tbs_status_t ob_next_long_events(vobh_t vobh, ob_cursor_t **cursor, int32_t batch,
                                        vob_event_long_info_t *events, int32_t *count);
QL_API tbs_status_t ob_next_views(vobh_t vobh, ob_cursor_t **cursor, int32_t batch,
                                  tbs_dbid_t *views, int32_t *count);
/* Views holding references to derived objects (the derived-object area). */
QL_API tbs_status_t ob_next_do_views(vobh_t vobh, ob_cursor_t **cursor, int32_t batch,
                                     tbs_uuid_t *views, int32_t *count);
QL_API tbs_status_t ob_next_locked_objs(vobh_t vobh, ob_cursor_t **cursor, int32_t batch,
                                        tbs_dbid_t *dbids, int32_t *count);
/* Derived objects referenced by a view and their link counts (the derived-object area). */
QL_API tbs_status_t ob_next_do_oid_refs(vobh_t vobh, int32_t view, ob_cursor_t **cursor,
                                        int32_t batch, tbs_oid_t *dos, int32_t *link_counts,
                                        int32_t *count);
QL_API tbs_status_t ob_next_hlinks_of_any_hltype(vobh_t vobh, ob_cursor_t **cursor,
                                                 int32_t batch, tbs_dbid_t *hlinkhs,
                                                 int32_t *count);
/* Names in a directory that twin each other; the arguments pass to the database unchanged.
 * Needs feature level 7. */
QL_API tbs_status_t ob_find_evil_twins(vobh_t vobh, tbs_dbid_t dir_element, vob_mtype_t mtype,
                                       ob_cursor_t **cursor, int batch, tbs_dbid_t *count,
                                       tbs_dbid_t *first, tbs_dbid_t *second, tbs_dbid_t *third,
                                       tbs_dbid_t *fourth);

/* The selection of ob_next_activities_by_dtsm.  The selection values pass to the database in
 * the order flag, start, selection, activity type, reference, object, fourth, fifth, second
 * flag.  An object given with activity type 0 gives the object's type. */
typedef struct ob_activity_dtsm_select {
  vobh_t vobh;
  tbs_boolean_t flag;
  time_t start;
  uint32_t selection;
  tbs_dbid_t fifth;
  tbs_dbid_t actype;
  tbs_dbid_t object;
  tbs_dbid_t fourth;
  tbs_dbid_t reference;
  tbs_boolean_t second_flag;
  int32_t spare;  /* not sent: the procedure has no place for it */
  ob_cursor_t **cursor;
  int32_t batch;
  tbs_dbid_t *activities;
  int32_t *count;
} ob_activity_dtsm_select_t;

/* The selection of ob_next_activities; the values pass to the database in the order activity
 * type, selection, object, first, second, third, flag.  With a user given, only activities
 * open to "AnyUser" whose role the user holds are kept. */
typedef struct ob_activity_select {
  vobh_t vobh;
  tbs_dbid_t second;
  tbs_dbid_t actype;
  tbs_dbid_t object;
  tbs_dbid_t first;
  uint32_t selection;
  tbs_dbid_t user;
  tbs_dbid_t third;
  tbs_boolean_t flag;
  ob_cursor_t **cursor;
  int32_t batch;
  tbs_dbid_t *activities;
  int32_t *count;
} ob_activity_select_t;

/* One work entry: its user, its view's uuid and its activity. */
typedef struct ob_work_info {
  tbs_dbid_t user;
  tbs_uuid_t view;
  tbs_dbid_t activity;
} ob_work_info_t;

QL_API tbs_status_t ob_next_activities_by_dtsm(ob_activity_dtsm_select_t *select);
QL_API tbs_status_t ob_next_activities(ob_activity_select_t *select);
/* Work entries (at most 128 a batch) of a user, a view and an activity (0 or NULL for any);
 * a view the VOB does not know ends the scan with count 0. */
QL_API tbs_status_t ob_next_work(vobh_t vobh, tbs_dbid_t user, const tbs_uuid_t *view,
                                 tbs_dbid_t activity, ob_cursor_t **cursor, int32_t batch,
                                 ob_work_info_t *work, int32_t *count);
/* Checkouts (at most 1024 a batch) of a view (NULL or the null uuid: of every view); a view
 * the VOB does not know ends the scan with count 0. */
QL_API tbs_status_t ob_next_ckouts(vobh_t vobh, const tbs_uuid_t *view, ob_cursor_t **cursor,
                                   int32_t batch, vob_ckout_info_t *ckouts, int32_t *count);

QL_END_DECLS

#endif
