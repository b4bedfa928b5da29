/*
 * SIDs, the current access token and its privileges: SID texts and tests, the numbered table of
 * well-known and site SIDs, the token's user, groups and logon session, impersonation, and the
 * privileges needed to take ownership of files.
 *
 * Defaults for this header: SIDs are the binary records of nt/ntwin.h and a fixed buffer for
 * one holds NT_SECURITY_MAX_SID_SIZE (68) bytes.  Text is the active code page (UTF-8).  Calls
 * that fail give 0, -1 or NULL as each says, never an exception; failing platform calls write
 * one "NT_TRACE: ..." line to the debugger trace.  Pointer arguments are non-NULL unless a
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
 * frees it with free().  The block holds only the SID's length (8 + 4 * count bytes): copy it
 * by that length, never as a whole nt_sid_t.  On failure returns -1 and *sid is NULL.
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
/* An allocated copy of `sid` with one more sub-authority `rid`, of the SID's length only (as
 * nt_str_to_sid's), freed with free(); NULL for an invalid SID, one with 15 sub-authorities,
 * or when memory runs out. */
QL_API nt_sid_t *nt_make_sid_with_rid(const nt_sid_t *sid, uint32_t rid);
/* The name of a SID use (NT_SID_TYPE_USER "User" ... NT_SID_TYPE_LABEL "Integrity level"), a
 * static text; NULL for any other number. */
QL_API const char *nt_sid_name_use_to_str(int use);

/* --- Well-known and site SIDs --- */

/*
 * The SID of number 0 to 26 of the table: 0 Everyone, 1 the product group, 2 Creator Owner,
 * 3 Creator Group, 4 Administrators, 5 LocalSystem, 6 Network, 7 Batch, 8 Interactive,
 * 9 Service, 10 Authenticated Users, 11 Local, 12 this host's Administrator account, 13 Domain
 * Admins of the primary domain, 14 the current token's logon-session SID, 15 this host's
 * account domain, 16 the built-in domain, 17 the primary domain, 18 Dialup, 19 Anonymous logon,
 * 20 Proxy, 21 Enterprise domain controllers, 22 Principal self, 23 Restricted code,
 * 24 Terminal server users, 25 Power Users, 26 the null SID S-1-0-0.
 * The SID is shared by every caller and lives for the process (number 14 until the token
 * caches are dropped); the caller neither changes nor frees it.  NULL for a larger number and
 * for a number whose base (a domain, the token, the product group) is not available.
 */
QL_API nt_sid_t *nt_get_enum_sid(int number);

/* --- The product group ---
 *
 * The product's user group is named by the parameter QuillonGroupName (default "quillon");
 * with bit 0x800 of InstallConfiguration set the stored name is scrambled.  A name that begins
 * with ".\" is a group of this host: ".\" stands for the account domain's name and a
 * backslash. */

/* The product group's name, read once per process: a static text of at most 321 characters.
 * A stored scrambled name that does not decode is given as stored. */
QL_API const char *nt_get_quillon_group_name(void);
/* The product group's SID, kept for the process once found (not freed by the caller); NULL
 * when it cannot be resolved, and asked again at the next call.  A name that no account
 * lookup knows may be a SID text naming a group. */
QL_API nt_sid_t *nt_get_quillon_group_sid(void);
/*
 * Switches the stored group name to the scrambled form (scramble nonzero) or back to the plain
 * one, and bit 0x800 of InstallConfiguration with it.  The scramble hides the name from a
 * casual reader of the registry only: its key is in the code, it protects nothing.
 * Returns 1 when the name is in the asked form afterwards (already, or with no name stored);
 * 0 when a scrambled name does not decode (nothing is written) or a write fails.
 */
QL_API int nt_install_update(int scramble);

/* --- The privileged tests ---
 *
 * Two switches per host, values under the machine root's product key named after the
 * parameter, "_" and the signed decimal text hash of this computer's name
 * ("AdminsArePrivileged_-12345"), so that a registry copied from another host switches nothing
 * here.  Each is read once per process. */

/* 1 when AdminsArePrivileged_<hash> is set and not 0; 0 when it is absent or the computer
 * name cannot be read. */
QL_API int ntregy_admins_are_privileged(void);
/* 1 when QLGroupIsPrivileged_<hash> is absent or not 0; 0 when it is 0 or the computer name
 * cannot be read. */
QL_API int ntregy_qlgroup_is_privileged(void);
/* 1 when the current token holds, enabled, the product group, or Administrators while the
 * administrators switch is on; kept until the token caches are dropped. */
QL_API int nt_is_privileged(void);
/* 1 when the current token holds Administrators enabled; kept until the caches are dropped. */
QL_API int nt_is_administrators(void);
/*
 * 1 when the credentials are privileged: user_sid or one of the `count` SIDs of group_sids (an
 * array of SID records, NULL allowed with count 0) is the product group, or Administrators
 * while the administrators switch is on.  Invalid SIDs count as no match.  The first argument
 * is not used.
 */
QL_API int nt_is_privileged_sid_creds(const nt_sid_t *ignored, const nt_sid_t *user_sid,
                                      int count, const nt_sid_t *group_sids);
/* As nt_is_privileged_sid_creds, but a group SID that is the product group counts only while
 * ntregy_qlgroup_is_privileged is on. */
QL_API int nt_is_privileged_sid_creds_check_qlgroup_priv(const nt_sid_t *ignored,
                                                         const nt_sid_t *user_sid, int count,
                                                         const nt_sid_t *group_sids);

/* --- Security attributes ---
 *
 * The platform's SECURITY_ATTRIBUTES for the objects the system creates; the records are
 * static, shared by every caller and not inheritable. */

typedef struct nt_security_attributes {
  uint32_t length;                              /* sizeof (nt_security_attributes_t) */
  nt_security_descriptor_t *security_descriptor; /* absolute form */
  int32_t inherit_handle;                       /* 0 */
} nt_security_attributes_t;

/* Attributes whose descriptor has a present, NULL DACL: every account may open the object.
 * Built once; NULL when they cannot be built. */
QL_API nt_security_attributes_t *nt_public_security_attributes(void);
/*
 * Attributes whose descriptor is owned by the current user, with a DACL that gives
 * `access_mask`: deny_network 0 to the user, the product group (LocalSystem when it is
 * unknown), Administrators and LocalSystem; deny_network nonzero denies it to network logons
 * and gives it to the user.  The record is kept for the last mask and kind asked, and rebuilt
 * (the earlier pointer's descriptor changing with it) for another; NULL when a step fails.
 */
QL_API nt_security_attributes_t *nt_owner_security_attributes(uint32_t access_mask,
                                                              int deny_network);

/* --- The current token ---
 *
 * The current token is the calling thread's impersonation token, else the process token.  What
 * is read from it is kept until nt_impersonate_user or nt_revert_to_self drops the caches. */

/* 1 and *sid pointing to the kept copy of the current token's user SID (not freed by the
 * caller); 0 with *sid NULL when the token cannot be read. */
QL_API int nt_get_user_sid(nt_sid_t **sid);
/* 0 with the user SID's text in buf (cut to len bytes), or -1. */
QL_API int nt_get_sid_str(char *buf, int len);
/* 0 and *sid an allocated copy of the user SID's domain part, freed with free(); -1 with *sid
 * NULL when the user SID is unknown or has no domain part. */
QL_API int nt_get_domain_sid(nt_sid_t **sid);
/* 0 with the text of the user SID's domain part in buf (cut to len bytes), or -1. */
QL_API int nt_get_domain_sid_str(char *buf, int len);
/* 0 with the current user's domain name in buf, whose size *len gives in bytes; *len is then
 * the name's length.  -1 when the name cannot be found or does not fit; buf and *len are then
 * untouched. */
QL_API int nt_get_domain_name(char *buf, int *len);

/* 0 and *token the current token opened with `access`; *thread_flag is 1 for the thread's
 * token, 0 for the process's.  -1 with *token NULL on failure. */
QL_API int nt_open_current_token(uint32_t access, int *thread_flag, nt_token_t *token);
/* 0 and *buf the answer of the token query `info_class` (NT_TOKEN_..._CLASS), allocated and
 * freed with free(); on failure *buf is NULL and the query's Win32 code is returned
 * (ERROR_NOT_ENOUGH_MEMORY when the buffer cannot be had). */
QL_API uint32_t nt_get_token_info(int info_class, nt_token_t token, void **buf);
/* 0 with the current token's user record (nt_token_user_t and its SID) in buf, which holds
 * NT_TOKEN_USER_BUFFER_SIZE bytes; -1 on failure. */
#define NT_TOKEN_USER_BUFFER_SIZE 100
QL_API int nt_get_token_user(void *buf);
/* The current token's group list, kept until the caches are dropped; NULL when the token
 * cannot be read. */
QL_API const nt_token_groups_t *nt_get_token_groups(void);
/* When the thread impersonates: 0 and *token a primary token duplicated from its token (query,
 * duplicate and assign-primary access), which the caller closes.  When it does not: 0 and
 * *token NT_NO_TOKEN.  -1 with *token NT_NO_TOKEN on failure. */
QL_API int nt_get_impersonation_token(nt_token_t *token);
/* The logon-session id of process `pid` (0: this process), or 0 when the process or its token
 * cannot be opened. */
QL_API uint64_t nt_get_logon_luid(int pid);
/* Drop the token caches; the caller calls them right after it starts or ends impersonating,
 * so that the next query reads the new token. */
QL_API void nt_impersonate_user(void);
QL_API void nt_revert_to_self(void);
/* Frees and resets every token cache. */
QL_API void nt_flush_token_caches(void);
/* A number that moves (never to 0) each time the token caches are dropped: what a caller read
 * from them under one number holds while the number stands. */
QL_API uint64_t nt_token_caches_generation(void);

/* --- Privileges ---
 *
 * A saved state is a TOKEN_PRIVILEGES record of NT_SAVED_PRIVILEGES_SIZE (388) bytes: up to
 * 32 privileges with the attributes they had before an adjustment.  A count of 0 is an empty
 * state, which the restoring calls leave alone. */

#define NT_SAVED_PRIVILEGES_SIZE NT_TOKEN_PRIVILEGES_SIZE(32)

/* 1 when the current token holds both SeTakeOwnershipPrivilege and SeRestorePrivilege (enabled
 * or not), else 0; kept until the caches are dropped. */
QL_API int nt_is_chown_privileged(void);
/* 1 when both ownership privileges are enabled afterwards, with their previous state in
 * `saved` (empty when they were enabled already); 0 when `saved` is NULL, when the token does
 * not hold both, or when the adjustment fails. */
QL_API int nt_enable_chown_privileges(nt_token_privileges_t *saved);
/* Gives the current token the state saved by nt_enable_chown_privileges. */
QL_API void nt_restore_chown_privileges(const nt_token_privileges_t *saved);
/* 1 when SeTakeOwnershipPrivilege is enabled afterwards (a privilege check confirms it), with
 * its previous state in `saved`; 0 on any failure. */
QL_API int nt_enable_dezo_privs(nt_token_privileges_t *saved);
/* Gives the current token the state saved by nt_enable_dezo_privs. */
QL_API void nt_disable_dezo_privs(const nt_token_privileges_t *saved);
/* 1 when the current token's privilege list holds SeCreateGlobalPrivilege (enabled or not);
 * read afresh at every call. */
QL_API int nt_has_create_global_privilege(void);

QL_END_DECLS

#endif
