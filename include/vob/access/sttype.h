/*
 * State types (meta-type 29): the batches of a state type's states (meta-type 30) and whether
 * it has any, as the process model reads them; creating, redefining and deleting a state type
 * and the five predefined ones.
 *
 * Defaults for this header: calls return a tbs status; a missing argument is an internal
 * error and 1072.  Each batch is a read transaction of its own, nested into the caller's.
 * Writes run in a write transaction nested into the caller's, take a replay entry (NULL for a
 * new operation) and log to a replicated VOB's operation log.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_STTYPE_H
#define VOB_ACCESS_STTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* A batch of at most `batch` states of `sttype`.  The handle is marked done as soon as the
 * database cursor ends, also after an empty batch; the next call frees it (setting it to
 * NULL) and leaves the array and count alone. */
QL_API tbs_status_t sttype_next_objs(vobh_t vobh, tbs_dbid_t sttype, ob_cursor_t **cursor,
                                     int32_t batch, tbs_dbid_t *states, int32_t *count);
/* *exist 1 when `sttype` has a state. */
QL_API tbs_status_t sttype_states_exist(vobh_t vobh, tbs_dbid_t sttype, int *exist);

/* Deletes every state of `sttype`, each with state_delete in a logged write of its own (no
 * transaction of its own around them); the first failure ends it. */
QL_API tbs_status_t sttype_delete_states(vobh_t vobh, tbs_dbid_t sttype,
                                         const vob_event_info_t *event);

/* A new state type `name` under `supertype` (required unless `root`: only the predefined types
 * are roots) with mastership `master_kind` (1 shared, 2 unshared; another kind 1072).  In
 * replay every value comes from `entry`.  *sttype 0 after any failure. */
QL_API tbs_status_t sttype_create(vobh_t vobh, const char *name, int root, tbs_dbid_t supertype,
                                  vob_master_kind_t master_kind, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *sttype);
/* Sets the mastership kind (shared to unshared is refused), then the supertype (circular
 * chains are refused). */
QL_API tbs_status_t sttype_redefine(vobh_t vobh, tbs_dbid_t sttype, tbs_dbid_t supertype,
                                    vob_master_kind_t master_kind,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Removes `sttype`.  A type named in a trigger type's restriction list is refused before any
 * state goes; with `remove_states` (always in replay) its states are deleted first, each in a
 * logged write of its own that stays done if the type is then refused; without it a
 * replicated VOB refuses, and so does any state left. */
QL_API tbs_status_t sttype_delete(vobh_t vobh, tbs_dbid_t sttype, int remove_states,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* The five predefined state types (well-known objects 37, 45, 38, 39, 40), made only while the
 * VOB is being created (`current` -1) and its level reaches 1; otherwise nothing, 0. */
QL_API tbs_status_t sttype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);

QL_END_DECLS

#endif
