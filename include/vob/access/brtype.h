/*
 * Branch types: the branches of a type, the project-layer guard of a type, and creating,
 * redefining and deleting branch types (with all their branches) and the predefined "main".
 *
 * While "vob/brtype" traces at level 1 the operations first refuse a type dbid of 0 (invalid
 * input) or of an object that is not a branch type (meta-type 14), and brtype_next_objs an
 * element that is not a file or directory element, each with an internal error and 1001.
 * Every write can replay another replica's operation-log entry (`entry`) in place of its
 * arguments; `event` NULL stands for the current event.
 *
 * Defaults for this header: calls return a tbs status; refusals print their message as an
 * error and give 1001.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_BRTYPE_H
#define VOB_ACCESS_BRTYPE_H

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The module's message table ("vob/brtype"). */
QL_API const imsg_msg_table_t *_brtype_vob_msg_table_adr(void);

/* --- Reads --- */

/* The next batch of the branches of `brtype`, of one element (`element`, 0 for all), at most
 * `batch` (cursor protocol of ob_d.h); the count is 0 after a failure. */
QL_API tbs_status_t brtype_next_objs(vobh_t vobh, tbs_dbid_t brtype, tbs_dbid_t element,
                                     ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *branches,
                                     int32_t *count);
/* *exist 1 when a branch of the type exists. */
QL_API tbs_status_t brtype_branches_exist(vobh_t vobh, tbs_dbid_t brtype, int *exist);
/* The project-layer object that guards the type (for a local copy, its global definition):
 * the first far end of its "IndependentGuard" hyperlinks in a process VOB of the lightweight
 * project model.  The outputs are left as given when the type is not guarded or no end
 * qualifies, and set to NULL and 0 when it has no such hyperlink.  1072 without a handle or
 * type. */
QL_API tbs_status_t brtype_get_iguard_hlink_obj(vobh_t vobh, tbs_dbid_t brtype,
                                                vobh_t *guard_vobh, tbs_dbid_t *guard);
/* 0, or 1001 after its message when a stream guards the type (1072 without handle or type). */
QL_API tbs_status_t brtype_delete_sfm_check(vobh_t vobh, tbs_dbid_t brtype);

/* --- Writes --- */

/* Creating a branch type; `ignored` is not read.  The entry is logged in a replicated VOB
 * when `loggable`; *brtype is 0 after a failure. */
QL_API tbs_status_t brtype_create_loggable(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                           int32_t globalness, int ignored,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int loggable,
                                           tbs_dbid_t *brtype);
/* brtype_create_loggable, logged. */
QL_API tbs_status_t brtype_create(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                  int32_t globalness, int ignored, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *brtype);
/* A new occurrence rule and globalness (3 leaves it unchanged); `remote_rule` passes to the
 * modify-type access check. */
QL_API tbs_status_t brtype_redefine(vobh_t vobh, tbs_dbid_t brtype, vob_occurs_t occurs,
                                    int32_t globalness, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int remote_rule);
/* Deletes every branch of the type, each in its own transaction (logged when `log_each`);
 * in a replicated VOB with `log_all` one entry records the whole removal. */
QL_API tbs_status_t brtype_delete_branches(vobh_t vobh, tbs_dbid_t brtype,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int log_each,
                                           int log_all);
/* Deletes the type; with `remove_all` its branches first.  Refused while a branch of it
 * exists or a trigger type's restriction list names it. */
QL_API tbs_status_t brtype_delete(vobh_t vobh, tbs_dbid_t brtype, int remove_all,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int remote_rule);
/* The predefined branch type "main" (well-known object 3) when a VOB is made (`current` below
 * 0, `level` 0 or more); other level changes make nothing. */
QL_API tbs_status_t brtype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);

QL_END_DECLS

#endif
