/*
 * Driver credentials: the mapping of a logon session's SID to a view server host's numeric
 * user and group ids (SIDHOST_CREDMAPPING), its removal, the order in which a logon session's
 * groups are used (REG_GRPLIST_ORDER), the registration of the caller's logon credentials, and
 * the walk of the active views whose servers need them.
 *
 * Defaults for this header: returns are tbs_status_t (0, 1003 without driver, the driver's
 * status).  Records fixed in bytes keep their 32-bit layout: SID pointers and the host text
 * are drvctl buffer handles (dezo_ioctl.h).  Threads: any.
 */
#ifndef VIEW_CLNT_VIEW_DEZO_CRED_H
#define VIEW_CLNT_VIEW_DEZO_CRED_H

#include <stdint.h>

#include "ks/credutl.h"
#include "nt/ntwin.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_mfs.h"

QL_BEGIN_DECLS

#define VIEW_DEZO_CRED_GROUPS 16
#define VIEW_DEZO_GRPLIST_GROUPS 32
/* Flags of a registration: the user is privileged, an administrator. */
#define VIEW_DEZO_CRED_PRIVILEGED 0x1u
#define VIEW_DEZO_CRED_ADMIN 0x2u

/* Credential record (112 bytes, SIDHOST_CREDMAPPING): 0 server host, 12 NT SID handle, 16 its
 * length, 20 reserved, 24 group count (16 bits, at most 16), 26 padding, 28 flags, 32 user id,
 * 36 group id, 40 user id, 44 group id, 48 up to 16 group ids. */
typedef struct view_dezo_cred {
  view_mfs_cstring_t host;
  uint32_t sid_addr;
  uint32_t sid_length;
  uint32_t reserved;
  uint16_t ngroups;
  uint16_t pad;
  uint32_t flags;
  uint32_t uid;
  uint32_t gid;
  uint32_t uid2;
  uint32_t gid2;
  uint32_t groups[VIEW_DEZO_CRED_GROUPS];
} view_dezo_cred_t;

/* SID removal record (8 bytes, DELETE_SIDHOST_CREDMAPPING): SID handle, its length. */
typedef struct view_dezo_sid {
  uint32_t sid_addr;
  uint32_t sid_length;
} view_dezo_sid_t;

/* Group-order record (284 bytes, REG_GRPLIST_ORDER): 0 logon id (low word first), 8 user SID,
 * 16 primary group SID ({0, 0} for none), 24 group count, 28 up to 32 group SIDs. */
typedef struct view_dezo_grplist {
  uint32_t logon_id[2];
  view_dezo_sid_t user;
  view_dezo_sid_t primary;
  uint32_t ngroups;
  view_dezo_sid_t groups[VIEW_DEZO_GRPLIST_GROUPS];
} view_dezo_grplist_t;

/* A logon-credential record (NTLOGON_CRED_RECORD_SIZE bytes): the credentials (the user SID
 * first, the table's key), the low 32 bits of the tick count when it was stamped, flags. */
typedef struct view_dezo_logon_cred {
  credutl_sid_credentials_t creds;
  uint32_t ticks;
  uint32_t flags;
} view_dezo_logon_cred_t;

/* Called for each view-tag directory; a non-zero answer ends the walk and is returned. */
typedef int (*view_dezo_scan_fn_t)(const char *view_dir, void *ctx);

/* --- Driver records --- */

/* At most 16 of the credentials' groups travel. */
QL_API tbs_status_t dezo_register_cred(const char *host, const nt_sid_t *sid,
                                       const credutl_credentials_t *creds, uint32_t flags);
QL_API tbs_status_t dezo_unregister_cred(const nt_sid_t *sid);
/* The record's SID words are handles the caller entered; they travel with the record. */
QL_API tbs_status_t dezo_register_grplist_order(view_dezo_grplist_t *record);
QL_API tbs_status_t dezo_unregister_grplist_order(uint64_t logon_id);

/* --- Registrations --- */

/* Maps the credentials' user for `host` (the nobody ids, with a warning, when that fails) and
 * registers them; 0 without driver (nothing asked). */
QL_API tbs_status_t view_dezo_register_user_cred(const char *host,
                                                 const credutl_sid_credentials_t *creds,
                                                 uint32_t flags);
/* Every entry of the logon-credential list for `host`: the last failing entry's status. */
QL_API tbs_status_t view_dezo_register_all_logon_credentials(const char *host);
/* The current logon session's group order; 1001 without logon id or user SID. */
QL_API tbs_status_t view_dezo_register_grplist_order(void);
/* Registers the caller for this host, keeps the credentials in the logon list (1001 when that
 * fails) and, with `all_views`, for the server of every active view of another family. */
QL_API tbs_status_t view_dezo_register_logon_credentials(int all_views);
QL_API tbs_status_t view_dezo_register_logon_with_all_active_views(
    const credutl_sid_credentials_t *creds, uint32_t flags);
/* Calls `fn` for each directory directly under the view root (one level); 1011 for an empty
 * view root, the view root's or the walk's status after the not-installed message. */
QL_API tbs_status_t view_dezo_scan_registered_views(view_dezo_scan_fn_t fn, void *ctx);
/* The walk's callback: `ctx` is a view_dezo_logon_cred_t; registers its credentials for the
 * view's server host when that runs another family.  Always 0. */
QL_API int view_dezo_register_view_cred(const char *view_dir, void *ctx);

QL_END_DECLS

#endif
