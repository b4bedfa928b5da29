// Private to lib/vob: the trigger-type calls that putting a trigger on an object makes (the
// trigger-type record read and released, the element-type restriction test), until the
// trigger-type module's own header declares them.
#ifndef VOB_OBJECT_OBJ_ATTR_SEAMS_H
#define VOB_OBJECT_OBJ_ATTR_SEAMS_H

#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The trigger type's record, its arrays and texts in `area` (STG_AREA_HEAP: released by
 * trtype_free_info). */
QL_API tbs_status_t trtype_get_info(vobh_t vobh, tbs_dbid_t trtype, stg_area_t area,
                                    vob_trtype_info_t *info);
/* Releases the arrays and texts of a record read onto the heap; the pointers become NULL. */
QL_API void trtype_free_info(vob_trtype_info_t *info);
/* 1 when the record's restrictions of `key` (13: element types) admit `type` or it has none of
 * that key; 0 otherwise. */
QL_API int trig_type_match(const vob_trtype_info_t *info, tbs_dbid_t type, int32_t key,
                           int32_t reserved);

QL_END_DECLS

#endif
