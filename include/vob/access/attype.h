/*
 * Attribute types: what kind of value an attribute type takes.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ATTYPE_H
#define VOB_ACCESS_ATTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The value type of the attribute type's values. */
QL_API tbs_status_t attype_get_vtype(vobh_t vobh, tbs_dbid_t attype, vob_vtype_t *vtype);

QL_END_DECLS

#endif
