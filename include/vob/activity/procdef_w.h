/*
 * Process-definition writes: storing a compiled process definition under its instance uuid
 * and associating it with the version of its definition file (a logged write), dropping a
 * version's association, and counting the references to a stored definition (the last one
 * removed deletes it).  The reference operations log nothing of their own: they run nested in
 * their caller's write, whose entry covers them.  Every call traces under "vob/procdef" and
 * returns a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_PROCDEF_W_H
#define VOB_ACTIVITY_PROCDEF_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_procdef.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Stores `definition` as instance `uuid` and associates it with `version` (a version, a
 * derived-object version or a directory version); a previous association of the version is
 * dropped first.  Fresh: `version`, `definition` and `uuid` are required (1072) and `entry` is
 * NULL; replay: only the handle and the received entry of kind 115. */
QL_API tbs_status_t procdef_assoc_with_ver(vobh_t vobh, tbs_dbid_t version,
                                           const vob_procdef_rec_t *definition,
                                           const tbs_uuid_t *uuid, const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry);
/* Drops the association of `version` and its reference: 0, also outside a process VOB (where
 * nothing is asked); 1002 (committed) when the version has none. */
QL_API tbs_status_t procdef_disassoc_with_ver(vobh_t vobh, tbs_dbid_t version);
/* One more reference to definition `uuid`. */
QL_API tbs_status_t procdef_add_ref(vobh_t vobh, const tbs_uuid_t *uuid);
/* One reference less (`kind` goes to the server as it is: 1 the version's association, 0 an
 * activity's); the last one deletes the definition.  1002 (committed) for a reference the
 * server does not know. */
QL_API tbs_status_t procdef_rm_ref(vobh_t vobh, const tbs_uuid_t *uuid, int kind);
/* Every object `definition` names, and `version`, must exist here and pass the lock check of
 * "store_procdef"; checked in batches of 64 objects.  An oid that does not resolve: "Unable
 * to resolve oid:%s in vob %s: %s\n" and 1001. */
QL_API tbs_status_t procdef_validate_procdef(vobh_t vobh, const vob_procdef_rec_t *definition,
                                             tbs_dbid_t version);

QL_END_DECLS

#endif
