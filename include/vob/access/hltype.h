/*
 * Hyperlink types as the type module compares them.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_HLTYPE_H
#define VOB_ACCESS_HLTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The occurrence rules of the two ends of hyperlink type `hltype`. */
QL_API tbs_status_t hltype_get_occurs(vobh_t vobh, tbs_dbid_t hltype, vob_occurs_t *from,
                                      vob_occurs_t *to);

QL_END_DECLS

#endif
