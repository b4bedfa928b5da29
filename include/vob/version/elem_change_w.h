/*
 * Changing what stores an element's data ("vob/elem"): its source, cleartext or derived pool
 * (moving a file element's containers into a new source pool), its element type (storing
 * every version again through another type manager, recounting or clearing line counts), and
 * the containers of a target element's versions, copied from a source element.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first.  Each
 * must be called outside any transaction (containers are made with none held); the element
 * must be a file or directory element.  On any failure the element keeps its type, pools and
 * containers, and the containers made for the change are removed again.
 */
#ifndef VOB_VERSION_ELEM_CHANGE_W_H
#define VOB_VERSION_ELEM_CHANGE_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/version/ver.h"

QL_BEGIN_DECLS

/* Gives the element `pool` in the slot of the pool's kind, with the "chpool" event.  A file
 * element's source pool moves every container into the new pool, which `move_data` must
 * permit.  No operation-log entry. */
QL_API tbs_status_t elem_change_pool(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t pool,
                                     int move_data, const vob_event_info_t *event);
/* Gives the element the element type `eltype`, with the "chtype" event; a change of type
 * manager (which `mgr_change` must permit) stores every version again into new containers.
 * Loggable ("chtype_elem"); with `entry` the element and type come from a replayed entry. */
QL_API tbs_status_t elem_change_type(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t eltype,
                                     int mgr_change, const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry);
/* Makes the versions of `target` (through `target_vobh`, which may be `vobh`) use copies of
 * the containers of `source`'s versions, matched by version oid.  Rewriting every container of
 * an element bypasses the access rules, so the caller must be privileged on the target VOB.
 * No event, no operation-log entry. */
QL_API tbs_status_t elem_change_ver_data(vobh_t vobh, tbs_dbid_t source, vobh_t target_vobh,
                                         tbs_dbid_t target);

QL_END_DECLS

#endif
