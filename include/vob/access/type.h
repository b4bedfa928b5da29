/*
 * Types as the object layer's whole-VOB queries ask of them: whether a type is global, and the
 * global definition of a local copy.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_TYPE_H
#define VOB_ACCESS_TYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Globalness of a type: 0 ordinary, 1 global definition, 2 local copy of a global type. */
typedef int32_t vob_type_globalness_t;
QL_API tbs_status_t type_get_globalness(vobh_t vobh, tbs_dbid_t type,
                                        vob_type_globalness_t *globalness);
/* The global definition of a local copy, which may lie in another VOB. */
QL_API tbs_status_t type_find_gtype(vobh_t vobh, tbs_dbid_t local_copy, vobh_t *gvobh,
                                    tbs_dbid_t *gtype);

QL_END_DECLS

#endif
