/*
 * Element types as the type module compares them.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ELTYPE_H
#define VOB_ACCESS_ELTYPE_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The merge type of element type `eltype`, from its flags. */
QL_API tbs_status_t eltype_get_mergetype(vobh_t vobh, tbs_dbid_t eltype, int32_t *merge_type);

QL_END_DECLS

#endif
