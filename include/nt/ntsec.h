/*
 * SIDs, the current access token and its privileges: SID texts and tests, the numbered table of
 * well-known and site SIDs, the token's user, groups and logon session, impersonation, and the
 * privileges needed to take ownership of files.
 *
 * Defaults for this header: SIDs are the binary records of nt/ntwin.h and a fixed buffer for
 * one holds NT_SECURITY_MAX_SID_SIZE (68) bytes.  Text is the active code page (UTF-8).  Calls
 * that fail give 0, -1 or NULL as each says, never an exception; failing platform calls write
 * one "NTSEC_TRACE: ..." line to the debugger trace.  Pointer arguments are non-NULL unless a
 * call says otherwise.  No call takes a lock: the process-wide caches are filled during start-up
 * or under the library lock that multi-threaded callers hold.
 */
#ifndef NT_NTSEC_H
#define NT_NTSEC_H

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* An access token handle of the host layer; the caller closes one it was given with
 * host_close_token. */
typedef struct host_token_s *nt_token_t;

/* The token handle that stands for "none": the thread does not impersonate. */
#define NT_NO_TOKEN ((nt_token_t)(intptr_t)-1)

/* --- SID texts and tests --- */

/* buf holding the text form "S-1-5-21-...", cut to len bytes with its terminator; NULL for an
 * invalid SID or a len below 1. */
QL_API char *nt_sid_to_str(const nt_sid_t *sid, char *buf, int len);
/*
 * Parses the text form "S-1-<authority>-<sub>...": the first field is not looked at, the
 * revision must be 1, the authority 0 to 255, and each field a 32-bit number in decimal, or in
 * hexadecimal ("0x") or octal ("0") form; at most eight sub-authorities.  Only the first 99
 * characters are read.
 * On success returns 0 and *sid is an allocated SID with exactly the fields given; the caller
 * frees it with free().  On failure returns -1 and *sid is NULL.
 */
QL_API int nt_str_to_sid(const char *text, nt_sid_t **sid);
/* 1 when the account lookup of this host names `sid` a group, an alias or a well-known group,
 * else 0. */
QL_API int nt_sid_is_group(const nt_sid_t *sid);
/* 1 for a mandatory integrity label (authority 16, one sub-authority), else 0. */
QL_API int nt_sid_is_integrity_level(const nt_sid_t *sid);
/* 1 for a logon-session SID S-1-5-5-x-y, else 0. */
QL_API int nt_is_sid_logon_id(const nt_sid_t *sid);
/* 1 when `sid` is an account of the primary domain or of a trusted domain, else 0. */
QL_API int nt_is_domain_sid(const nt_sid_t *sid);
/* nt_is_domain_sid of the current user's SID; 0 when that is unknown. */
QL_API int nt_is_domain_user(void);
/* 0 for NULL, an invalid SID, or an account of the primary domain or of a domain this host
 * does not know; 1 for any SID outside an account domain and for accounts of this host. */
QL_API int nt_is_local_sid(const nt_sid_t *sid);
/* An allocated copy of `sid` with one more sub-authority `rid`, freed with free(); NULL for
 * an invalid SID, one with 15 sub-authorities, or when memory runs out. */
QL_API nt_sid_t *nt_make_sid_with_rid(const nt_sid_t *sid, uint32_t rid);
/* The name of a SID use (NT_SID_TYPE_USER "User" ... NT_SID_TYPE_LABEL "Integrity level"), a
 * static text; NULL for any other number. */
QL_API const char *nt_sid_name_use_to_str(int use);

QL_END_DECLS

#endif
