/*
 * Access checks of the object layer: whether the caller may open a VOB, and the memo of
 * types already checked for locks.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 */
#ifndef VOB_ACCESS_ACC_H
#define VOB_ACCESS_ACC_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *readable 1 when the caller may open the VOB, else 0. */
QL_API tbs_status_t acc_check_open_vob(vobh_t vobh, int quiet, int *readable);
/* Forgets the memo of types already checked for locks (after every commit). */
QL_API void acc_clear_type_locked(void);
/* *enforced 1 when ACL checks apply to objects of `mtype` in the VOB, else 0; the statuses
 * of the feature-level and enforcement reads come back as they are. */
QL_API tbs_status_t acc_check_acls_enforced(vobh_t vobh, int32_t mtype, int *enforced);

QL_END_DECLS

#endif
