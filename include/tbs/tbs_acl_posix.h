/*
 * A SID-based ACL turned into a POSIX-1e style ACL of the kernel services: the entries that
 * grant every requested permission become USER, GROUP, USER_OBJ, GROUP_OBJ and OTHER entries
 * with read, and the object's Unix mode supplies their write and execute bits and the entries
 * the ACL does not name.
 *
 * Defaults for this header: results are tbs_status_t; errors of the sysutl_acl_* calls come back
 * as statuses of their error numbers (tbs_errno2status).  Threads: as "ks/sysutl_acl.h".
 */
#ifndef TBS_TBS_ACL_POSIX_H
#define TBS_TBS_ACL_POSIX_H

#include "ks/credutl.h"
#include "ks/sysutl_acl.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/*
 * *posix_acl the POSIX-style ACL of acl for an object whose owner's user SID and group SID are
 * owner_sids[0] and owner_sids[1] and whose mode is `mode` (only the write and execute bits of
 * each class are read); the caller releases it with sysutl_acl_free.  A NULL or empty acl gives
 * 0 and no ACL; hosts without ACLs give 1033 (success with exception) and no ACL.  On failure
 * *posix_acl is NULL.  SIDs handed to the kernel services must be of NT type.
 */
QL_API tbs_status_t tbs_sid_acl_convert_to_sysutl_acl(tbs_sid_acl_h_t acl,
                                                      const credutl_sid_t *owner_sids, int mode,
                                                      tbs_acl_permission_set_t requested,
                                                      sysutl_acl_t *posix_acl);

/*
 * One step of the conversion: sets the tag, the qualifier (NULL: none) and exactly the
 * permissions perms (read 4, write 2, execute 1) of *entry, creating it in *posix_acl first
 * when *entry is NULL.  USER and GROUP entries without permissions are not made (0).  *entry
 * is the caller's to free (sysutl_acl_free); an entry this call made is deleted again when a
 * later step of it fails.
 */
QL_API tbs_status_t tbs_acl_add_sysutl_ace(sysutl_acl_tag_t tag, sysutl_acl_entry_t *entry,
                                           sysutl_acl_t *posix_acl, const credutl_sid_t *qualifier,
                                           sysutl_acl_perm_t perms);

QL_END_DECLS

#endif
