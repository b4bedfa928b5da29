/*
 * Element types: the reads of an element type's own facts.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ELTYPE_H
#define VOB_ACCESS_ELTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *mtype the meta-type of the elements of the element type (2 for directory elements, 5 for
 * file elements, 0 for the root type); 0 on failure. */
QL_API tbs_status_t eltype_get_elem_mtype(vobh_t vobh, tbs_dbid_t eltype, vob_mtype_t *mtype);

/* The element meta-type and the preserve-time flag (0 or 1) of the element type. */
QL_API tbs_status_t eltype_get_info(vobh_t vobh, tbs_dbid_t eltype, vob_mtype_t *mtype,
                                    int *preserve_time);

QL_END_DECLS

#endif
