/*
 * The write side of object records and their history events: events recorded on objects,
 * records created, renamed and deleted, and their oid, meta-type, flags, file status and merge
 * type set.  Every call runs in a write transaction of its own, nested into the caller's.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OBJ_W_H
#define VOB_OBJECT_OBJ_W_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* --- Events --- */
/* Records an event of `kind` on `obj` (and `elem`, 0 for none) from a copy of `info` whose
 * operation becomes `op` unless it holds a project-model operation (88 on), kept; the older
 * form with whole seconds below feature level 7.  1072 without `info`. */
QL_API tbs_status_t obj_add_event_elem(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t elem,
                                       vob_evkind_t kind, vob_op_t op, tbs_dbid_t related,
                                       const vob_event_info_t *info, tbs_dbid_t *event);
/* As obj_add_event_elem with the element `obj` belongs to. */
QL_API tbs_status_t obj_add_event(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind, vob_op_t op,
                                  tbs_dbid_t related, const vob_event_info_t *info,
                                  tbs_dbid_t *event);
/* As obj_add_event with `text` merged into the comment by `mode` (event_combine_comments in
 * the record's area, which must not be 0: 1072). */
QL_API tbs_status_t obj_add_event_com(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind,
                                      vob_op_t op, tbs_dbid_t related,
                                      const vob_event_info_t *info, const char *text, int mode,
                                      tbs_dbid_t *event);

/* --- Fields (no event, no log entry: the callers record and log the change) --- */
/* Sets (`set` non-zero) or clears the bits of `mask` in the object's flags word. */
QL_API tbs_status_t obj_set_flag(vobh_t vobh, tbs_dbid_t obj, uint32_t mask, int set);

QL_END_DECLS

#endif
