/*
 * Roles: VOB objects of meta-type 31 ("role") of the process model, which activities name and
 * to which the process model assigns users.  Here their creation, their removal and the three
 * predefined roles of a new process VOB.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  Each
 * runs in a write transaction nested into the caller's, takes a replay entry (NULL for a new
 * operation) and logs to a replicated VOB's operation log.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ROLE_H
#define VOB_ACCESS_ROLE_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* A new role `name`, owned by the caller (in replay: by the entry's owner where identities
 * are preserved, else by the VOB owner).  Without an entry the name must be given and not
 * empty (1072).  *role 0 after any failure. */
QL_API tbs_status_t role_create(vobh_t vobh, const char *name, const vob_event_info_t *event,
                                const vob_oplog_ent_t *entry, tbs_dbid_t *role);
/* Removes `role`, recording "Destroyed role "..."." on the VOB object. */
QL_API tbs_status_t role_delete(vobh_t vobh, tbs_dbid_t role, const vob_event_info_t *event,
                                const vob_oplog_ent_t *entry);
/* At the creation of a process VOB (`level_before` -1, `level_after` above 0): the roles
 * "AnyRole", "NoRole" and "AssigneesRole", well-known objects 43, 44 and 54 (not logged),
 * all or none.  Any other pair of levels makes nothing. */
QL_API tbs_status_t role_define_default(vobh_t vobh, int32_t level_before, int32_t level_after,
                                        const vob_event_info_t *event);

/* The role message table: catalogue "vob_lib", subsystem "vob/role", set 59, 5 texts by
 * 0-based index. */
QL_API const imsg_msg_table_t *_role_vob_msg_table_adr(void);

QL_END_DECLS

#endif
