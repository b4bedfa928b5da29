/*
 * Label types as the access checks meet them: whether the type's mastership blocks changes
 * to its labels here.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_LBTYPE_H
#define VOB_ACCESS_LBTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *blocked 1 (after a warning) when the label type is of type modmaster and another replica
 * masters it in a replicated VOB; else 0. */
QL_API tbs_status_t lbtype_check_modmaster(vobh_t vobh, tbs_dbid_t lbtype, int *blocked);

/* Creating a label type (logged) and redefining one; `ignored` is not read. */
QL_API tbs_status_t lbtype_create(vobh_t vobh, const char *name, vob_occurs_t occurs,
                                  int32_t globalness, int ignored, vob_master_kind_t master_kind,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *lbtype);
QL_API tbs_status_t lbtype_redefine(vobh_t vobh, tbs_dbid_t lbtype, vob_occurs_t occurs,
                                    int32_t globalness, vob_master_kind_t master_kind,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int remote_rule);

QL_END_DECLS

#endif
