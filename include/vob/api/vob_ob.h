/*
 * The public VOB interface: what the view client asks of it.  A VOB handle names the per-VOB
 * record of the session core.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_API_VOB_OB_H
#define VOB_API_VOB_OB_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

struct vobinfo;
typedef struct vobinfo *vob_ob_vobh_t;

/* Makes (or finds) the handle of the VOB replica `replica_uuid` from the registry's entries. */
QL_API tbs_status_t vob_ob_register_replica_from_rgy(const tbs_uuid_t *replica_uuid,
                                                     const char *region, const char *rgy_arg,
                                                     int flags, int quiet,
                                                     vob_ob_vobh_t *vobh_out);
/* Copies the VOB's tag into `buf` of `size` bytes; 1084 when it does not fit. */
QL_API tbs_status_t vob_ob_get_tag(vob_ob_vobh_t vobh, int quiet, size_t size, char *buf);
/* The handle of the mounted VOB that holds `pathname`. */
QL_API tbs_status_t vob_ob_mount_pname_to_vobh(const char *pathname, vob_ob_vobh_t *vobh_out);

QL_END_DECLS

#endif
