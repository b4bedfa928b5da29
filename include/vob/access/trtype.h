/*
 * Trigger types as the rest of the object layer reads them: the info record in its current
 * or legacy server form, the objects that carry a trigger type, and the comparison of two
 * records.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_TRTYPE_H
#define VOB_ACCESS_TRTYPE_H

#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The info record of trigger type `trtype`, its arrays and texts in `area` (STG_AREA_HEAP:
 * single blocks that trtype_free_info releases).  Below feature level 7 the legacy form is
 * read: its verbose flag comes from the object's flag 0x20, operation words 5 to 8 are 0. */
QL_API tbs_status_t trtype_get_info(vobh_t vobh, tbs_dbid_t trtype, stg_area_t area,
                                    vob_trtype_info_t *info);
/* Releases the arrays and texts of a record read with STG_AREA_HEAP and sets its three array
 * pointers to none; arrays already none are skipped. */
QL_API void trtype_free_info(vob_trtype_info_t *info);
/* Batches of the objects carrying the trigger type: in their own trigger lists (`list` 1) or
 * in the inheritance lists of directories (0); cursor protocol of ob_d.h. */
QL_API tbs_status_t trtype_next_objs(vobh_t vobh, tbs_dbid_t trtype, int list,
                                     ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *objs,
                                     int32_t *count);
/* *exist 1 when some object carries the trigger type, in its own list or an inheritance list. */
QL_API tbs_status_t trtype_triggers_exist(vobh_t vobh, tbs_dbid_t trtype, int *exist);
/* 1 when the two records are equal field by field, the lists in the same order; else 0. */
QL_API int trtype_cmp_info(const vob_trtype_info_t *info1, const vob_trtype_info_t *info2);

QL_END_DECLS

#endif
