/*
 * Branch types as the type module copies them.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_BRTYPE_H
#define VOB_ACCESS_BRTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Creating a branch type (logged) and redefining one; `ignored` is not read. */
QL_API tbs_status_t brtype_create(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                  int32_t globalness, int ignored, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *brtype);
QL_API tbs_status_t brtype_redefine(vobh_t vobh, tbs_dbid_t brtype, vob_occurs_t occurs,
                                    int32_t globalness, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int remote_rule);

QL_END_DECLS

#endif
