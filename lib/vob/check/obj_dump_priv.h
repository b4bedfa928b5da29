// Private to lib/vob/check: the parts of the object dump that stand apart from the common
// header and tail.
#ifndef QL_LIB_VOB_CHECK_OBJ_DUMP_PRIV_H
#define QL_LIB_VOB_CHECK_OBJ_DUMP_PRIV_H

#include <stdint.h>

#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

// For `mtype`: a VOB's verbose listings of its objects, the part of a derived-object version
// or derived object, of an activity or project-model object, and the own lines of replica
// types, activity types, policies and role maps; printed inside the dump's read transaction.
extern "C" tbs_status_t obj_dump_part(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int verbose);

#endif
