/*
 * Replica types: a gateway replica and filter entries, a supertype (every type but the
 * predefined "unfiltered", well-known object 20).  The writes are logged writes that replay a
 * received entry when one is given in place of the arguments.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_REPLICA_RPTYPE_H
#define VOB_REPLICA_RPTYPE_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* The type's definition.  With area STG_AREA_HEAP (or no filter entries) the entries stay the
 * database client's until rptype_free_info; another area gets a copy at once. */
QL_API tbs_status_t rptype_get_info(vobh_t vobh, tbs_dbid_t rptype, stg_area_t area,
                                    vob_rptype_info_t *info);
QL_API tbs_status_t rptype_free_info(vobh_t vobh, vob_rptype_info_t *info);
/* Creates the type `name` under `supertype` (0: none, refused when `super_required`) with the
 * definition; the VOB owner or a privileged user.  *rptype is 0 on failure. */
QL_API tbs_status_t rptype_create(vobh_t vobh, const char *name, tbs_dbid_t supertype,
                                  int super_required, const vob_rptype_info_t *info,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *rptype);
QL_API tbs_status_t rptype_redefine(vobh_t vobh, tbs_dbid_t rptype, const vob_rptype_info_t *info,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Deletes the type (never in a replicated VOB); `remove_all` first deletes its replicas. */
QL_API tbs_status_t rptype_delete(vobh_t vobh, tbs_dbid_t rptype, int remove_all,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Deletes every replica of the type, each logged when `log_each`; `log` logs the whole. */
QL_API tbs_status_t rptype_delete_replicas(vobh_t vobh, tbs_dbid_t rptype,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int log_each, int log);
/* Stores a definition without logging it: privileged. */
QL_API tbs_status_t rptype_set_info(vobh_t vobh, tbs_dbid_t rptype, const vob_rptype_info_t *info,
                                    const vob_event_info_t *event);
/* The default replica type "unfiltered" (well-known object 20) of a VOB being created. */
QL_API tbs_status_t rptype_define_default(vobh_t vobh, const vob_event_info_t *event);

QL_END_DECLS

#endif
