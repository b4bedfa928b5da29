/*
 * Trigger-type objects, the writes: storing a trigger type's info record (current or legacy
 * form), creating, redefining and deleting a trigger type, and removing every instance of one
 * from the objects that carry it.
 *
 * Defaults for this header: calls return a tbs status; each runs in a write transaction of its
 * own (nested in the caller's when one is open) that a failure aborts.  Threads: the bound
 * thread.
 */
#ifndef VOB_TRIGGER_TRTYPE_W_H
#define VOB_TRIGGER_TRTYPE_W_H

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Stores `info` as the trigger type's definition and sets or clears the object's "verbose"
 * flag (0x20) from it.  Below feature level 7 the legacy form is stored: an info naming an
 * operation above the legacy vector's range is 1007 after the internal error. */
QL_API tbs_status_t trtype_set_info(const vob_trtype_info_t *info, vobh_t vobh,
                                    tbs_dbid_t trtype);
/* Creates trigger type `name` with `info`, owned by the process's user and group; the new
 * dbid in *trtype (0 on failure). */
QL_API tbs_status_t trtype_create(vobh_t vobh, const char *name, const vob_trtype_info_t *info,
                                  const vob_event_info_t *event, tbs_dbid_t *trtype);
/* Replaces the trigger type's info and records the change as an event.  An element trigger
 * type does not become an all-element one while any object carries it. */
QL_API tbs_status_t trtype_redefine(vobh_t vobh, tbs_dbid_t trtype, const vob_trtype_info_t *info,
                                    const vob_event_info_t *event);
/* Drops the trigger type from every object's own list (one change each), then from every
 * directory's inheritance list (one transaction per batch of 32).  Drops made before a failure
 * stay. */
QL_API tbs_status_t trtype_delete_triggers(vobh_t vobh, tbs_dbid_t trtype,
                                           const vob_event_info_t *event);
/* Deletes the trigger type; with `remove_all` its instances are removed first (required in a
 * replicated VOB).  Refused while objects carry it or another trigger type's restrictions
 * name it. */
QL_API tbs_status_t trtype_delete(vobh_t vobh, tbs_dbid_t trtype, int remove_all,
                                  const vob_event_info_t *event);

/* The module's message table ("vob_lib", "vob/trtype", set 44). */
QL_API const imsg_msg_table_t *_trtype_vob_msg_table_adr(void);

QL_END_DECLS

#endif
