/*
 * The VOB's table of well-known objects, written: one slot at a time, the object it names
 * marked predefined (flag 0x1), logged as "set_wk_obj" in a replicated VOB.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_W_H
#define VOB_OBJECT_OB_W_H

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Slot `number` names `obj` (0: none).  With `entry` the slot and object come from it and the
 * log switch is on; otherwise `log` decides whether a replicated VOB gets an entry. */
QL_API tbs_status_t ob_set_wk_obj(vobh_t vobh, vob_wkobj_t number, tbs_dbid_t obj, int log,
                                  const vob_oplog_ent_t *entry);

/* --- The VOB's recorded owner --- */

/* Records the VOB owner in the database (from feature level 7; the VOB owner or a privileged
 * user on the VOB host). */
QL_API tbs_status_t ob_set_vob_owner_db(vobh_t vobh, const credutl_sid_credentials_t *owner);

QL_END_DECLS

#endif
