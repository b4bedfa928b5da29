/*
 * Effective ACLs of role maps as the container protection reads them: the record of a role
 * map, one entry (meta-type and SID-based ACL) per protected meta-type, and its release.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ROLEMAP_EACL_H
#define VOB_ACCESS_ROLEMAP_EACL_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"
#include "vob/session/utl_enum.h"

QL_BEGIN_DECLS

/* The effective ACLs of `rolemap` for `mtype` (0: every protected meta-type) into `info`,
 * whose ACLs are copies the caller releases with rolemap_effective_acl_free_info. */
QL_API tbs_status_t rolemap_get_effective_acl_info(vobh_t vobh, tbs_dbid_t rolemap,
                                                   vob_mtype_t mtype,
                                                   vob_policy_acl_list_t *info);
/* Frees the ACL copies and the entries of `info`; count 0 afterwards. */
QL_API void rolemap_effective_acl_free_info(vob_policy_acl_list_t *info);

QL_END_DECLS

#endif
