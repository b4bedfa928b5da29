/*
 * Account and group emulation: passwd and group entries by id, name and credential SID over
 * Windows accounts (on Windows 95 and 98 from the credentials mapping service of the id helper
 * host), the current process's user SID, primary group SID and groups, the login name without
 * its domain, the driver's logon credentials, and the report of the caches.  Every answer is
 * cached in persistent tables that all processes of the host (or of the user) share.
 *
 * Defaults for this header: entries and SIDs are returned as pointers to records and texts
 * owned by the module; a later lookup may overwrite them, so a caller copies what it keeps.
 * Lookups never report errors: what cannot be had is NULL.  Ids that cannot be given are -2.
 * Pointer arguments are non-NULL unless a call says otherwise.  Threads: the library lock.
 */
#ifndef KS_NTCREDS_H
#define KS_NTCREDS_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Sizes of the persistent tables' records (their layouts in lib/ks/ntcreds.cpp). */
#define NTCREDS_PASSWD_RECORD_SIZE 1036
#define NTCREDS_GROUP_RECORD_SIZE 364
#define NTCREDS_NAME_KEY_SIZE 257
#define NTCREDS_LOGON_KEY_SIZE 387
#define NTCREDS_LOGON_RECORD_SIZE 7384
#define NTCREDS_MAX_LOGON_GROUPS 192

/* The driver's logon record: the user's credential SID (its key), then the caller's bytes.
 *
 *   offset  width  field
 *   0       34     user credential SID
 *   34      1134   the caller's data
 */
#define NTLOGON_CRED_RECORD_SIZE 1168
#define NTLOGON_CRED_KEY_SIZE 34

/* --- Lookups --- */

QL_API credutl_passwd_sid_t *credutl_getpwuid(credutl_uid_t uid);
/* "nobody" in any case gives the nobody entry (ids -2, SIDs NOBODY, empty gecos and home). */
QL_API credutl_passwd_sid_t *credutl_getpwnam(const char *name);
/* NOBODY and DONTCARE give NULL without touching any table. */
QL_API credutl_passwd_sid_t *credutl_getpwsid(const credutl_sid_t *sid);
QL_API credutl_group_sid_t *credutl_getgrgid(credutl_gid_t gid);
/* "nobody" in any case gives the nobody group (id -2, SID NOBODY). */
QL_API credutl_group_sid_t *credutl_getgrnam(const char *name);
QL_API credutl_group_sid_t *credutl_getgrsid(const credutl_sid_t *sid);
/* Stores `entry` under `sid` in the "Sid->Group info" table (what the storing rules allow). */
QL_API void ntcreds_update_getgrsid_cache(const credutl_sid_t *sid,
                                          const credutl_group_sid_t *entry);

/* --- The current process --- */

/* The credential SID of the current user and of its primary group, in module-owned records;
 * NOBODY when unknown. */
QL_API const credutl_sid_t *credutl_getusid(void);
QL_API const credutl_sid_t *credutl_getgsid(void);
/*
 * Both in one call, as credutl_getusid and credutl_getgsid answer them: [0] the user, [1] the
 * primary group, in a record of the calling thread that stays valid until its next call.  The
 * SIDs read from the token caches are kept per thread while the caches stand
 * (nt_token_caches_generation), so a call on a hot path converts nothing.
 */
QL_API const credutl_sid_t *credutl_get_own_sids(void);
/*
 * With count 0 the number of the process's groups; otherwise copies up to `count` group SIDs
 * into sids (at most QUILLON_GRP_LIMIT of them when that reads as a decimal number) and
 * returns how many.  -1 on failure (errno ENOMEM when memory runs out).
 */
QL_API int credutl_getgroups(int count, credutl_sid_t *sids);
/* The current user's login name without its domain (the text after the first "\"), in a
 * module-owned buffer; NULL when it cannot be had.  The C library's getlogin keeps its name. */
QL_API const char *unix_nt_getlogin(void);
/* On Windows 95 and 98 the mapper attribute bits of the current user's logon credentials
 * (CREDMAP_ATTR_SID_TYPE_*); 0 on the NT family or when unknown. */
QL_API int credutl_get_helper_attribute(void);

/* --- Driver logon credentials ---
 *
 * Kept in the private area of the account that registers them, readable by that account
 * alone, and left alone when all tables are flushed. */

/* Enters or replaces the NTLOGON_CRED_RECORD_SIZE-byte record under the SID at its start; 1,
 * or 0 when the table is full or cannot be opened. */
QL_API int ntlogon_cred_add_entry(const void *record);
/* The scan of the table: *cursor starts NULL; each call copies the next key
 * (NTLOGON_CRED_KEY_SIZE bytes) and record (NTLOGON_CRED_RECORD_SIZE bytes) and returns 1;
 * at the end it frees the cursor, sets it NULL and returns 0. */
QL_API int ntlogon_cred_next_entry(void **cursor, void *key, void *record);
/* Removes the entry of sid; 1 when it was present. */
QL_API int ntlogon_cred_delete_entry(const credutl_sid_t *sid);

/* --- Diagnostics --- */

/* Prints the caches on standard output (on Windows 95 and 98 the logon credentials first). */
QL_API void ntcreds_dump_cache(void);

QL_END_DECLS

#endif
