/*
 * Element types as the type module compares them.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ELTYPE_H
#define VOB_ACCESS_ELTYPE_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The merge type of element type `eltype`, from its flags. */
QL_API tbs_status_t eltype_get_mergetype(vobh_t vobh, tbs_dbid_t eltype, int32_t *merge_type);

/* Creating an element type (logged) and redefining one; `acquire` is not read. */
QL_API tbs_status_t eltype_create(vobh_t vobh, const char *name, const char *mgr_name,
                                  tbs_dbid_t supertype, int32_t globalness, int acquire,
                                  const tbs_dbid_t *attypes, int32_t attype_count,
                                  int preserve_time, int32_t merge_type,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  tbs_dbid_t *eltype);
QL_API tbs_status_t eltype_redefine(vobh_t vobh, tbs_dbid_t eltype, const char *mgr_name,
                                    tbs_dbid_t supertype, int32_t globalness,
                                    const tbs_dbid_t *attypes, int32_t attype_count,
                                    int preserve_time, int32_t merge_type,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int access_check);

QL_END_DECLS

#endif
