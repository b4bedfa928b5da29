/*
 * Events recorded on objects: the current and the process default identity, comment merges,
 * event id strings, reads, re-homing and freeing of event records, deletion and comment
 * changes (logged for replication, and replayed from other replicas' entries).
 *
 * An event record's `area` says who owns its five strings: 0 the database client's result
 * (released through the database client), 1 (STG_AREA_HEAP) each string on the heap, any
 * other value a memory area that holds them.
 *
 * Defaults for this header: calls return a tbs status; a VOB handle may be NULL only where
 * said.  Threads: the bound thread (the process default record has no lock of its own).
 */
#ifndef VOB_OBJECT_EVENT_H
#define VOB_OBJECT_EVENT_H

#include <stddef.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Comment modes of a merge and a comment change. */
enum { VOB_COMMENT_APPEND = 1, VOB_COMMENT_PREPEND = 2, VOB_COMMENT_REPLACE = 3 };

/* The identity of the current process (login, primary group, full name, host; strings in
 * `area`) and the time: the VOB's vob server clock with a handle (its failure is returned,
 * the strings kept), the local clock without one (vobh NULL). */
QL_API tbs_status_t event_info_get_curr(vobh_t vobh, stg_area_t area, vob_event_info_t *info);
/* Replaces the process default record (user required; 1001 without one). */
QL_API tbs_status_t event_info_set_default(const char *user, const char *group,
                                           const char *fullname, const char *host,
                                           time_t time);
/* A copy of the default record in `area`: 1002 when none is set.  With a handle the caller
 * must pass the check for recording events under another identity (its refusal is the
 * answer); without one the record is copied as it stands. */
QL_API tbs_status_t event_info_get_default(vobh_t vobh, stg_area_t area, vob_event_info_t *info);
QL_API tbs_status_t event_info_clear_default(void);
/* The default record when one is set (with a handle, after the same check, whose refusal is
 * the answer), else the current one. */
QL_API tbs_status_t event_info_get_def_or_curr(vobh_t vobh, stg_area_t area,
                                               vob_event_info_t *info);
/* Releases the record's strings by its area (area 0 through the VOB's database client). */
QL_API tbs_status_t event_info_free(vobh_t vobh, vob_event_info_t *info);
/* Copies the five strings into `area` (not 0: 1001) and makes it the record's area, first
 * freeing the old strings when `free_old` is set. */
QL_API tbs_status_t event_realloc(vobh_t vobh, vob_event_info_t *info, stg_area_t area,
                                  int free_old);
/* Merges `text` into `old` by `mode` (1 append, 2 prepend, 3 replace) into a new string in
 * `area`; an empty result is NULL. */
QL_API tbs_status_t event_combine_comments(const char *old, const char *text, int mode,
                                           stg_area_t area, char **comment);
/* The event's id string ("%lu") in `buffer`; 1084 when cut. */
QL_API tbs_status_t event_get_idstr(vobh_t vobh, tbs_dbid_t event, size_t size, char *buffer);
/* The event an id string names: 1002 (out 0) for 0, a number beyond 32 bits, an unknown event
 * or (quiet) no number; 1001 after "Invalid event identifier" for no number when not quiet. */
QL_API tbs_status_t event_lookup_idstr(vobh_t vobh, const char *idstr, int quiet,
                                       tbs_dbid_t *event);
/* The object the event is recorded on and that object's element (either may be NULL). */
QL_API tbs_status_t event_get_obj(vobh_t vobh, tbs_dbid_t event, tbs_dbid_t *obj,
                                  tbs_dbid_t *element);
/* The event's record in the current form: area 1 leaves the strings with the database client
 * (record area 0); any other area receives them. */
QL_API tbs_status_t event_get_info(vobh_t vobh, tbs_dbid_t event, stg_area_t area,
                                   vob_event_info_t *info);
QL_API tbs_status_t event_delete(vobh_t vobh, tbs_dbid_t event);
/* Removes all `count` events in one write transaction. */
QL_API tbs_status_t events_delete(vobh_t vobh, int32_t count, const tbs_dbid_t *events);
/* Changes the event's comment by `mode` and logs the change for replication; with `entry`
 * (another replica's operation-log entry) replays that change instead. */
QL_API tbs_status_t event_change_comment(vobh_t vobh, tbs_dbid_t event, const char *text,
                                         int mode, const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
