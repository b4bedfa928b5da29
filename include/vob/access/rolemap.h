/*
 * Role maps as the policy reads meet them: a role map's record and the role-map message table.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 * Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ROLEMAP_H
#define VOB_ACCESS_ROLEMAP_H

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A role map's record: the policy it implements and the identities it binds to roles (the
 * caller's; tbs_rolemap_acl_free releases them). */
typedef struct vob_rolemap_info {
  tbs_dbid_t policy;
  tbs_rolemap_acl_h_t bindings;
} vob_rolemap_info_t;

/* Reads a role map's record; with `check_readable` the caller must be allowed to read it
 * (1063 otherwise). */
QL_API tbs_status_t rolemap_get_info(vobh_t vobh, tbs_dbid_t rolemap, int check_readable,
                                     vob_rolemap_info_t *info);

/* The role-map message table: catalogue "vob_lib", subsystem "vob/rolemap", set 79, 12 texts
 * by 0-based index.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_rolemap_vob_msg_table_adr(void);

QL_END_DECLS

#endif
