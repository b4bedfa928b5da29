/*
 * The trigger engine as the object layer's writes meet it: whether a trigger type's
 * restrictions admit an object.
 *
 * Threads: the bound thread.
 */
#ifndef VOB_TRIGGER_TRIG_H
#define VOB_TRIGGER_TRIG_H

#include "ql/export.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"

QL_BEGIN_DECLS

/* 1 when the restrictions of key `key` (a meta-type) admit `dbid`: an entry of that key
 * naming it or naming none.  A trigger type without an entry of the key admits every object
 * unless `required` is set; a disabled one (kind 0) admits nothing. */
QL_API int trig_type_match(const vob_trtype_info_t *info, tbs_dbid_t dbid, vob_mtype_t key,
                           int required);

QL_END_DECLS

#endif
