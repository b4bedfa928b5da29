/*
 * Associations of objects written through the object layer: the role map that protects an
 * object.  Every call runs in a write transaction of its own, nested into the caller's; with
 * `entry` a replayed operation-log entry gives the arguments instead.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OBJ_ASSOC_W_H
#define VOB_OBJECT_OBJ_ASSOC_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Gives `obj` (a file or directory element, a policy, a role map or the VOB object) the role
 * map `rolemap`, from feature level 8 (1043 below it). */
QL_API tbs_status_t obj_set_rolemap(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t rolemap,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
