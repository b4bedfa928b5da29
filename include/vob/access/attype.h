/*
 * Attribute types: what kind of value an attribute type takes.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ATTYPE_H
#define VOB_ACCESS_ATTYPE_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The value type of the attribute type's values. */
QL_API tbs_status_t attype_get_vtype(vobh_t vobh, tbs_dbid_t attype, vob_vtype_t *vtype);

/* The value information of an attribute type (value type, bounds, default, enumeration), its
 * values in `area`. */
QL_API tbs_status_t attype_get_info(vobh_t vobh, tbs_dbid_t attype, stg_area_t area,
                                    vob_attype_vinfo_t *vinfo);
/* 1 when the two value informations are equal, else 0. */
QL_API int attype_cmp_info(const vob_attype_vinfo_t *vinfo1, const vob_attype_vinfo_t *vinfo2);

QL_END_DECLS

#endif
