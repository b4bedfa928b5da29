/*
 * Hyperlink types as the type module compares them.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_HLTYPE_H
#define VOB_ACCESS_HLTYPE_H

#include "ql/export.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The occurrence rules of the two ends of hyperlink type `hltype`. */
QL_API tbs_status_t hltype_get_occurs(vobh_t vobh, tbs_dbid_t hltype, vob_occurs_t *from,
                                      vob_occurs_t *to);

/* Creating a hyperlink type (logged) and redefining one; `acquire` is not read. */
QL_API tbs_status_t hltype_create(vobh_t vobh, const char *name, vob_occurs_t from,
                                  vob_occurs_t to, int32_t globalness, int acquire,
                                  vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                                  int32_t attype_count, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *hltype);
QL_API tbs_status_t hltype_redefine(vobh_t vobh, tbs_dbid_t hltype, vob_occurs_t from,
                                    vob_occurs_t to, int32_t globalness,
                                    vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                                    int32_t attype_count, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int access_check);

QL_END_DECLS

#endif
