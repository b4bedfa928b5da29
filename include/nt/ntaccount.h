/*
 * Account lookups: qualified account names, the emulated user and group entries, the complete
 * credentials of a user from the right domain controller, domain group mapping, numeric ids of
 * SIDs through the shared cache, and the order of the current process's groups as the
 * environment variables QUILLON_PRIMARY_GROUP and QUILLON_GROUPS ask.
 *
 * Defaults for this header: SIDs are the binary records of nt/ntwin.h; text is the active code
 * page (UTF-8), wide text UTF-16.  A qualified name is "DOMAIN\name" and its buffer holds
 * NT_QUALIFIED_NAME_SIZE (322) bytes.  Lookups fail with 0, -1 or NULL as each says, never an
 * exception; failing platform calls write one "NT_TRACE: ..." line to the debugger trace.
 * Pointer arguments are non-NULL unless a call says otherwise.  No call takes a lock: the
 * static entries and per-process caches assume one thread or the library lock.
 *
 * Lookup modes, read once per process: domain prefixing is on unless DisableDomainPrefix is
 * nonzero; the fully-qualified-only mode is on when LookupOnlyFqNames is nonzero.  Domain group
 * mapping is on when DomainMappingEnabled (the user's value, else the machine's) is nonzero;
 * its keyword is DomainMappingKeyword (the same order, at most 100 characters, default
 * "QuillonGroup") followed by "(".
 */
#ifndef NT_NTACCOUNT_H
#define NT_NTACCOUNT_H

#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* Bytes of a qualified account name's buffer, the terminator included. */
#define NT_QUALIFIED_NAME_SIZE 322
/* Characters of a user entry's full name and home directory. */
#define NT_FULL_NAME_MAX 256
#define NT_HOME_DIR_MAX 260
/* At most this many SIDs in the priority list of QUILLON_GROUPS. */
#define NT_MAX_PRIORITIZED_GROUPS 32

/* A user entry of the account emulation. */
typedef struct nt_user_entry {
  char name[NT_QUALIFIED_NAME_SIZE];     /* qualified name */
  nt_sid_t sid;                          /* the user's SID */
  nt_sid_t *primary_group_sid;           /* allocated; NULL without an account record */
  char full_name[NT_FULL_NAME_MAX + 1];  /* empty without an account record */
  char home_dir[NT_HOME_DIR_MAX + 1];    /* empty when unknown */
} nt_user_entry_t;

/* A group entry of the account emulation. */
typedef struct nt_group_entry {
  char name[NT_QUALIFIED_NAME_SIZE]; /* qualified name ("nobody" for an accepted stranger) */
  nt_sid_t sid;
} nt_group_entry_t;

/* A user's complete credentials; every part allocated on its own, freed together with
 * nt_user_free_credentials. */
typedef struct nt_user_credentials {
  char16_t *user_name;         /* "DOMAIN\name" */
  nt_sid_t *user_sid;
  nt_sid_t *primary_group_sid; /* mapped */
  int32_t group_count;         /* global groups, then local groups */
  char16_t **group_names;      /* group_count qualified names */
  nt_sid_t **group_sids;       /* group_count SIDs, mapped where mapping applies */
} nt_user_credentials_t;

/* The account record of a user (level 3 of the network account interface, the parts used). */
typedef struct nt_user_info {
  char name[257];                       /* the record's account name */
  char full_name[NT_FULL_NAME_MAX + 1];
  char home_dir[NT_HOME_DIR_MAX + 1];
  uint32_t primary_group_id;            /* relative id in the user's domain */
} nt_user_info_t;

/* The account record of a domain group. */
typedef struct nt_group_info {
  char name[257];
  char comment[257]; /* empty when the group has none */
} nt_group_info_t;

/* The priority list of QUILLON_GROUPS. */
typedef struct nt_prioritized_groups {
  int32_t count;
  nt_sid_t *sids[NT_MAX_PRIORITIZED_GROUPS];
} nt_prioritized_groups_t;

/* --- Qualified names --- */

/*
 * Composes a qualified name in buf (size bytes): the name alone when it already holds a
 * backslash, when the domain is empty or NULL, or when domain, backslash and name would not fit
 * (the name then cut to size - 1 characters); else domain, "\" and name.  Returns buf.
 */
QL_API char *nt_compose_account_name(int size, const char *name, char *buf, const char *domain);
/* The name as it is when it holds a backslash; else the current user's domain name (at most
 * 64 characters; "UNKNOWN" when it cannot be found), "\" and the name (at most 256 more), in
 * buf (NT_QUALIFIED_NAME_SIZE bytes).  Returns buf. */
QL_API char *nt_qualify_account_name(const char *name, char *buf);

/* --- Name lookups --- */

/*
 * The SID, referenced domain and use (NT_SID_TYPE_...) of an account on `server` (NULL: this
 * machine).  With prefixing on, the qualified name is asked first; its failure is final when
 * the name held a domain or in the fully-qualified-only mode; else the name is asked as given.
 * sid_size and domain_size are the buffers' sizes in bytes.  `qualified` (NULL allowed,
 * NT_QUALIFIED_NAME_SIZE bytes) receives the qualified name used or found.  1 or 0.
 */
QL_API int nt_lookup_account_name_server(const char *server, const char *name, nt_sid_t *sid,
                                         uint32_t sid_size, char *domain, uint32_t domain_size,
                                         uint32_t *use, char *qualified);
/* nt_lookup_account_name_server on this machine. */
QL_API int nt_lookup_account_name(const char *name, nt_sid_t *sid, uint32_t sid_size,
                                  char *domain, uint32_t domain_size, uint32_t *use,
                                  char *qualified);
/* 0 with the SID text of a user account (use 1 only) in buf (len bytes), or -1. */
QL_API int nt_get_user_sid_str(const char *name, char *buf, int len);
/* 0 with the SID text of the domain part of a user account's SID in buf, or -1. */
QL_API int nt_get_domain_sid_str_user(const char *name, char *buf, int len);
/* 1 when the name resolves to a well-known group (use 5), else 0. */
QL_API int nt_is_well_known_group_cred(const char *name);
/* The current token user's qualified name, a static text kept until the token caches are
 * dropped; NULL when the token or its account cannot be read. */
QL_API const char *nt_getlogin(void);

/* --- Entries ---
 *
 * Each of the four calls owns one static entry that its next call overwrites (a user entry's
 * primary group SID is freed then). */

/* The user entry of a name that resolves (with prefixing) to a user, else NULL. */
QL_API nt_user_entry_t *nt_getpwnam_sid(const char *name);
/* The user entry of a SID that resolves on this machine to a user, else NULL. */
QL_API nt_user_entry_t *nt_getpwsid_sid(const nt_sid_t *sid);
/* The group entry of a name that resolves to a group, an alias or a well-known group; a name
 * "NT AUTHORITY\x" (any case) that does not resolve is tried as the well-known group x.
 * NULL otherwise. */
QL_API nt_group_entry_t *nt_getgrnam_sid(const char *name);
/* The group entry of a group kind SID; LocalSystem is accepted; on a host of a directory
 * service, a user SID whose qualified name resolves to another user is accepted as "nobody".
 * NULL otherwise (a SID over 68 bytes included). */
QL_API nt_group_entry_t *nt_getgrsid_sid(const nt_sid_t *sid);
/*
 * Fills `entry` for the user `name` (as found) of SID `sid` and referenced domain `domain`:
 * qualified name, SID, and from the account record the full name (unless DisableGecos is 1),
 * home directory and primary group; the current user's home comes from HOME, else HOMEDRIVE
 * and HOMEPATH (or "\").  A failed account record costs only those parts.  1, or 0 for a SID
 * over 68 bytes.  entry->primary_group_sid is set afresh (the caller frees an earlier one).
 */
QL_API int nt_fill_user_entry(const char *name, const nt_sid_t *sid, nt_user_entry_t *entry,
                              const char *domain);

/* --- Account records --- */

/*
 * The account record of user `name` ("DOMAIN\name" or "name") of the domain `domain_sid`
 * (flat name `domain`): from a controller of that domain when this machine is a member and
 * the domain is not its account domain, else from this machine; a logon or RPC failure is
 * asked again over an anonymous IPC$ connection; "not found" and "no controller" walk the
 * domain's backup controllers.  An allocated record freed with free(), or NULL.
 */
QL_API nt_user_info_t *nt_get_user_info(const nt_sid_t *domain_sid, const char *name,
                                        const char *domain);
/* The account record of group `group` of domain `domain_sid` (flat name `domain`): from this
 * machine for its account domain, else from a controller of the domain.  Allocated (free()),
 * or NULL. */
QL_API nt_group_info_t *nt_get_group_info(const nt_sid_t *domain_sid, const char *group,
                                          const char *domain);

/* --- Domain group mapping --- */

/* The SID a domain group maps to through the keyword in its comment ("QuillonGroup(HOST\g)"),
 * or `sid` itself; results for the primary and trusted domains are kept in the private
 * "Domain group SID map".  The result is `sid` or points to a process-wide buffer that the next
 * call overwrites. */
QL_API const nt_sid_t *nt_map_domain_group(const nt_sid_t *sid);
/* 1 when DisableGecos reads as 1, else 0. */
QL_API int nt_gecos_disabled(void);

/* --- Credentials and numeric ids --- */

/* 0 and *record the credentials of user `name` (allocated, freed with
 * nt_user_free_credentials); -1 and *record NULL on any failure: the call is all-or-nothing. */
QL_API int nt_user_get_credentials(const char *name, nt_user_credentials_t **record);
/* Frees every part of record (NULL: nothing).  Returns 0. */
QL_API int nt_user_free_credentials(nt_user_credentials_t *record);
/* The numeric id of a SID through the host-wide "Sid->Uid" cache (a SID over 68 bytes is
 * computed without it); -1 for an invalid SID or when no id can be given. */
QL_API int32_t nt_sid_to_uid(const nt_sid_t *sid);

/* --- The current process's groups --- */

/* The SID named by QUILLON_PRIMARY_GROUP (a group name or an "S-" text of a group), kept in the
 * private "Account name->Sid" cache; NULL when unset, empty or not a group.  The SID points to
 * a process-wide buffer that the next call overwrites. */
QL_API const nt_sid_t *nt_get_primary_group_from_env(void);
/* The priority list of QUILLON_GROUPS (";"-separated, resolved as QUILLON_PRIMARY_GROUP, names
 * that do not resolve skipped, at most 32), built once per process; never NULL. */
QL_API const nt_prioritized_groups_t *nt_get_prioritized_groups_list(void);
/* 1 and *sid the process's primary group (kept until the token caches are dropped; not freed
 * by the caller), or 0 with *sid NULL. */
QL_API int nt_getgroup_sid(nt_sid_t **sid);
/*
 * The ordered group list: the token's groups mapped, without logon-session SIDs, the primary
 * group and duplicates, the priority list's groups moved to the front in its order, and the
 * primary group last.  With max 0 the number of groups; else up to max SID pointers (owned
 * here, valid until the token caches are dropped) in sids and how many; -1 when the list
 * cannot be built.
 */
QL_API int nt_getgroups_sid(int max, nt_sid_t **sids);
/* Sets the primary group of the token of process pid to the QUILLON_PRIMARY_GROUP group when
 * it differs.  0 (nothing to do without the variable) or a Win32 code. */
QL_API uint32_t nt_set_primary_group_from_env(int pid);

/* --- Diagnostics --- */

/* Prints the private and global "Account name->Sid", "Sid->Uid" and "Domain group SID map"
 * tables on standard output. */
QL_API void nt_dump_cache(void);

QL_END_DECLS

#endif
