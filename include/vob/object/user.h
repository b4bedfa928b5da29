/*
 * Users as VOB objects.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_USER_H
#define VOB_OBJECT_USER_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The user object of the calling user in the VOB (`flags` 0). */
QL_API tbs_status_t user_lookup_curr(vobh_t vobh, int flags, tbs_dbid_t *user);

QL_END_DECLS

#endif
