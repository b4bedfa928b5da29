/*
 * nt/host security: SIDs, the accounts of this machine, and access tokens.
 *
 * SIDs are the platform's binary records (nt_sid_t of nt/ntwin.h); the host layer gives out
 * the well-known ones below and the accounts of this machine's account domain, whose SID is
 * derived from the Linux machine id.  Calls that fail return false (or 0) and set the thread's
 * last Win32 error; pointer arguments are non-NULL unless said otherwise.  Text is UTF-8.
 * Safe between threads.
 */
#ifndef NT_HOST_HOST_SEC_H
#define NT_HOST_HOST_SEC_H

#include <sys/types.h>

#include <initializer_list>
#include <vector>

#include "host/host.h"

/* --- SIDs --- */

/* The identifier authorities of the well-known SIDs. */
enum : uint64_t {
  HOST_NULL_SID_AUTHORITY = 0,
  HOST_WORLD_SID_AUTHORITY = 1,
  HOST_LOCAL_SID_AUTHORITY = 2,
  HOST_CREATOR_SID_AUTHORITY = 3,
  HOST_NT_AUTHORITY = 5,
  HOST_MANDATORY_LABEL_AUTHORITY = 16
};

/* Relative ids of the well-known SIDs and accounts. */
enum : uint32_t {
  HOST_RID_LOGON_IDS = 5,              /* S-1-5-5-x-y, a logon session */
  HOST_RID_LOCAL_SYSTEM = 18,
  HOST_RID_NON_UNIQUE = 21,            /* S-1-5-21-a-b-c, an account domain */
  HOST_RID_BUILTIN_DOMAIN = 32,        /* S-1-5-32 */
  HOST_RID_ADMINISTRATOR = 500,        /* the account domain's administrator account */
  HOST_RID_DOMAIN_ADMINS = 512,
  HOST_RID_ALIAS_ADMINS = 544,
  HOST_RID_ALIAS_USERS = 545,
  HOST_RID_ALIAS_GUESTS = 546,
  HOST_RID_ALIAS_POWER_USERS = 547,
  HOST_RID_FIRST_ACCOUNT = 1000,       /* the first id given to a Linux user or group */
  HOST_RID_ACCOUNT_LIMIT = 0x10000     /* ids of Linux accounts stay below this */
};

/* A SID of `authority` with the given sub-authorities (at most 15), built at compile time. */
constexpr nt_sid_t host_make_sid(uint64_t authority, std::initializer_list<uint32_t> subs) {
  nt_sid_t sid{};
  sid.revision = NT_SID_REVISION;
  for (int i = 0; i < 6; i++) sid.identifier_authority[i] = uint8_t(authority >> (8 * (5 - i)));
  for (uint32_t sub : subs) sid.sub_authority[sid.sub_authority_count++] = sub;
  return sid;
}

/* The well-known SIDs, as Windows has them. */
inline constexpr nt_sid_t host_sid_null = host_make_sid(0, {0});                  /* S-1-0-0 */
inline constexpr nt_sid_t host_sid_everyone = host_make_sid(1, {0});              /* S-1-1-0 */
inline constexpr nt_sid_t host_sid_local = host_make_sid(2, {0});                 /* S-1-2-0 */
inline constexpr nt_sid_t host_sid_creator_owner = host_make_sid(3, {0});         /* S-1-3-0 */
inline constexpr nt_sid_t host_sid_creator_group = host_make_sid(3, {1});         /* S-1-3-1 */
inline constexpr nt_sid_t host_sid_nt_authority = host_make_sid(5, {});           /* S-1-5 */
inline constexpr nt_sid_t host_sid_dialup = host_make_sid(5, {1});                /* S-1-5-1 */
inline constexpr nt_sid_t host_sid_network = host_make_sid(5, {2});
inline constexpr nt_sid_t host_sid_batch = host_make_sid(5, {3});
inline constexpr nt_sid_t host_sid_interactive = host_make_sid(5, {4});
inline constexpr nt_sid_t host_sid_service = host_make_sid(5, {6});
inline constexpr nt_sid_t host_sid_anonymous = host_make_sid(5, {7});
inline constexpr nt_sid_t host_sid_proxy = host_make_sid(5, {8});
inline constexpr nt_sid_t host_sid_enterprise_dcs = host_make_sid(5, {9});
inline constexpr nt_sid_t host_sid_self = host_make_sid(5, {10});
inline constexpr nt_sid_t host_sid_authenticated_users = host_make_sid(5, {11});
inline constexpr nt_sid_t host_sid_restricted = host_make_sid(5, {12});
inline constexpr nt_sid_t host_sid_terminal_server_users = host_make_sid(5, {13});
inline constexpr nt_sid_t host_sid_local_system = host_make_sid(5, {18});        /* S-1-5-18 */
inline constexpr nt_sid_t host_sid_local_service = host_make_sid(5, {19});
inline constexpr nt_sid_t host_sid_network_service = host_make_sid(5, {20});
inline constexpr nt_sid_t host_sid_builtin = host_make_sid(5, {32});             /* S-1-5-32 */
inline constexpr nt_sid_t host_sid_administrators = host_make_sid(5, {32, 544});
inline constexpr nt_sid_t host_sid_users = host_make_sid(5, {32, 545});
inline constexpr nt_sid_t host_sid_guests = host_make_sid(5, {32, 546});
inline constexpr nt_sid_t host_sid_power_users = host_make_sid(5, {32, 547});

/* GetLengthSid: 8 + 4 * the sub-authority count; the SID must be valid. */
HOST_API uint32_t host_sid_length(const nt_sid_t *sid);
/* IsValidSid: revision 1 and at most 15 sub-authorities.  NULL is not valid. */
HOST_API bool host_sid_is_valid(const nt_sid_t *sid);
/* EqualSid: both valid and byte for byte the same. */
HOST_API bool host_sid_equal(const nt_sid_t *a, const nt_sid_t *b);
/* The identifier authority as a number (0 to 2^48 - 1). */
HOST_API uint64_t host_sid_authority(const nt_sid_t *sid);
/* CopySid: false with ERROR_INVALID_SID for an invalid source, ERROR_INSUFFICIENT_BUFFER when
 * out_size bytes do not hold it (out is then untouched). */
HOST_API bool host_copy_sid(uint32_t out_size, nt_sid_t *out, const nt_sid_t *sid);
/* A copy of `domain` with one more sub-authority `rid`; false (ERROR_INVALID_SID) when domain
 * is invalid or already has 15. */
HOST_API bool host_sid_append(const nt_sid_t *domain, uint32_t rid, nt_sid_t *out);
/* True when `sid` is `domain` with exactly one more sub-authority; *rid is that one. */
HOST_API bool host_sid_in_domain(const nt_sid_t *sid, const nt_sid_t *domain, uint32_t *rid);

/* The text form "S-1-<authority>-<sub>-...": decimal, an authority of 2^32 or more in
 * hexadecimal ("0x...") as Windows writes it.  The SID must be valid.  Throws std::bad_alloc
 * when memory runs out. */
HOST_API std::string host_sid_to_text(const nt_sid_t *sid);
/* The SID of a text form as host_sid_to_text writes it (the "S" in either case, decimal or
 * "0x" hexadecimal fields, up to 15 sub-authorities).  False with ERROR_INVALID_SID for
 * anything else; *out is then untouched. */
HOST_API bool host_sid_from_text(std::string_view text, nt_sid_t *out);

/* --- This machine's account domain ---
 *
 * The account domain is named after the computer (host_computer_name) and its SID is
 * S-1-5-21-a-b-c, a, b and c the first 96 bits of the Linux machine id (/etc/machine-id, or
 * host.conf's "machine.id"; an id that is not 32 hexadecimal digits is hashed into them). */

/* The account domain's SID; false with ERROR_NOT_ENOUGH_MEMORY only. */
HOST_API bool host_machine_sid(nt_sid_t *out);

/* --- Accounts ---
 *
 * The accounts of this machine are the Linux users and groups: those of <root>/etc/passwd and
 * <root>/etc/group (the system's formats) first, then the system's database.  Each gets the
 * relative id HOST_RID_FIRST_ACCOUNT or above the first time it is seen, users and groups in
 * one space below HOST_RID_ACCOUNT_LIMIT, kept in the host root: a name keeps its id in every
 * process.  A Linux id without a name is the account "#<id>".  Lookups of another system fail
 * with RPC_S_SERVER_UNAVAILABLE. */

/* The relative id of the Linux user (group false) or group `name`, given now when it has none
 * (the name need not exist); false with ERROR_NONE_MAPPED when the id space is used up. */
HOST_API bool host_account_rid(bool group, std::string_view name, uint32_t *rid);
/* The SID of a Linux user or group id. */
HOST_API bool host_uid_sid(uid_t uid, nt_sid_t *out);
HOST_API bool host_gid_sid(gid_t gid, nt_sid_t *out);
/* The Linux id of a user or group SID of this machine; false with ERROR_NONE_MAPPED for any
 * other SID (or a user's SID given as a group's), ERROR_INVALID_SID for an invalid one. */
HOST_API bool host_sid_to_uid(const nt_sid_t *sid, uid_t *uid);
HOST_API bool host_sid_to_gid(const nt_sid_t *sid, gid_t *gid);
/* The groups of a Linux user: its primary group first, then those that list it (host root and
 * system), each once; empty for an unknown user.  Throws nothing; false only when memory runs
 * out. */
HOST_API bool host_user_groups(uid_t uid, std::vector<gid_t> *out);

/*
 * LookupAccountName: `name` is a plain name, "DOMAIN\name" (".\name" for this machine), a
 * well-known name ("Everyone", "BUILTIN\Administrators", "NT AUTHORITY\SYSTEM" ...), or a
 * domain's own name; names compare without regard to case, Linux names exactly.  A user is
 * found before a group of the same name (host_lookup_group_account_name finds the group).
 * On success *sid_size is the SID's length, *domain the domain's name with *domain_size its
 * length, *use an NT_SID_TYPE_ value.  False with ERROR_NONE_MAPPED for an unknown name;
 * ERROR_INSUFFICIENT_BUFFER when sid (NULL allowed) or domain (NULL allowed) is short, with
 * *sid_size and *domain_size the sizes needed (the domain's with its terminator) and nothing
 * written.  `system` NULL or this machine.
 */
HOST_API bool host_lookup_account_name(const char *system, const char *name, nt_sid_t *sid,
                                       uint32_t *sid_size, char *domain, uint32_t *domain_size,
                                       uint32_t *use);
/*
 * host_lookup_account_name for a name wanted as a group: a Linux name that is both a user's
 * and a group's (a user's private group, "root") gives the group.  Every other name gives what
 * host_lookup_account_name gives, a user's included.
 */
HOST_API bool host_lookup_group_account_name(const char *system, const char *name,
                                             nt_sid_t *sid, uint32_t *sid_size, char *domain,
                                             uint32_t *domain_size, uint32_t *use);
/*
 * LookupAccountSid: the account name and domain name of a SID, with the conventions of
 * host_lookup_account_name (name and domain NULL allowed, sizes in characters).  False with
 * ERROR_NONE_MAPPED for a SID that names no account, ERROR_INVALID_SID for an invalid one.
 */
HOST_API bool host_lookup_account_sid(const char *system, const nt_sid_t *sid, char *name,
                                      uint32_t *name_size, char *domain, uint32_t *domain_size,
                                      uint32_t *use);

/* --- Access tokens ---
 *
 * The process token is made from the process's Linux credentials: its user, its groups (the
 * primary group first, which is also the token's primary group), Everyone, Users,
 * Authenticated Users and the logon SID S-1-5-5-0-<Linux session id> (attributes 0xC0000007),
 * all enabled; the logon id is the session id.  Root also holds Administrators and every
 * privilege, others SeShutdown, SeChangeNotify, SeUndock, SeCreateGlobal, SeIncreaseWorkingSet
 * and SeTimeZone; SeChangeNotify and SeCreateGlobal are enabled, the rest present but disabled
 * until adjusted.  The owner is the user.  The token record <root>/security/token stands for
 * this process's token when it exists (lines "user <sid>", "group <sid> <attributes>",
 * "primary <sid>", "privilege <name> <attributes>", "logon <id>"); one that does not read
 * makes opening the process token fail with ERROR_INVALID_DATA.  The process token is one
 * object: every handle to it sees the privileges another adjusted.  Handles are closed with
 * host_close_token. */

typedef struct host_token_s *host_token_t;

/* OpenProcessToken (pid 0: this process).  Another process's token comes from its Linux
 * credentials, never from the token record; false with ERROR_INVALID_PARAMETER when no process
 * has that id, ERROR_ACCESS_DENIED when it runs as another user and the caller is not root. */
HOST_API bool host_open_process_token(pid_t pid, uint32_t access, host_token_t *out);
/* OpenThreadToken: the calling thread's impersonation token; false with ERROR_NO_TOKEN when
 * the thread impersonates nobody.  open_as_self has no effect. */
HOST_API bool host_open_thread_token(uint32_t access, bool open_as_self, host_token_t *out);
/* CloseHandle of a token; false with ERROR_INVALID_HANDLE for NULL. */
HOST_API bool host_close_token(host_token_t token);
/* DuplicateTokenEx: a new token object with the same contents, of NT_TOKEN_PRIMARY or
 * NT_TOKEN_IMPERSONATION type; needs NT_TOKEN_DUPLICATE access (ERROR_ACCESS_DENIED). */
HOST_API bool host_duplicate_token(host_token_t token, uint32_t access, uint32_t level,
                                   uint32_t type, host_token_t *out);

/* The calling thread impersonates the Linux user `uid` (any uid, known or not: its groups are
 * those of host_user_groups), with a token made as for a process of that user. */
HOST_API bool host_impersonate_uid(uid_t uid);
/* ImpersonateLoggedOnUser: the calling thread impersonates with the token's object; needs
 * NT_TOKEN_IMPERSONATE or NT_TOKEN_DUPLICATE access. */
HOST_API bool host_impersonate_token(host_token_t token);
/* RevertToSelf: the thread acts with the process token again. */
HOST_API bool host_revert_to_self();

/*
 * GetTokenInformation for the NT_TOKEN_..._CLASS values of nt/ntwin.h: the answer's records in
 * buf, the SIDs they point to after them in the same buffer.  *returned is always the size
 * the answer needs; false with ERROR_INSUFFICIENT_BUFFER when size is less (buf NULL allowed),
 * ERROR_ACCESS_DENIED without NT_TOKEN_QUERY, ERROR_INVALID_PARAMETER for another class (or
 * the impersonation level of a primary token).
 */
HOST_API bool host_get_token_information(host_token_t token, uint32_t info_class, void *buf,
                                         uint32_t size, uint32_t *returned);

/* LookupPrivilegeValue: the value of a privilege name (any case); false with
 * ERROR_NO_SUCH_PRIVILEGE.  `system` NULL or this machine. */
HOST_API bool host_lookup_privilege_value(const char *system, const char *name, nt_luid_t *out);
/* LookupPrivilegeName, with the sizes of host_lookup_account_sid. */
HOST_API bool host_lookup_privilege_name(const nt_luid_t *luid, char *name, uint32_t *size);
/*
 * AdjustTokenPrivileges: enables (NT_SE_PRIVILEGE_ENABLED), disables (0) or removes
 * (NT_SE_PRIVILEGE_REMOVED) the privileges of new_state, or disables all.  previous (NULL
 * allowed) receives the privileges whose state changed, with their former attributes, so that
 * giving it back as new_state restores them; *return_length (NULL allowed) is its size.
 * Returns true with the last error ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when a privilege
 * of new_state is not held (the others are still adjusted); false with
 * ERROR_INSUFFICIENT_BUFFER when buffer_length does not hold the previous state (nothing is
 * changed), ERROR_ACCESS_DENIED without NT_TOKEN_ADJUST_PRIVILEGES (and NT_TOKEN_QUERY for the
 * previous state).
 */
HOST_API bool host_adjust_token_privileges(host_token_t token, bool disable_all,
                                           const nt_token_privileges_t *new_state,
                                           uint32_t buffer_length,
                                           nt_token_privileges_t *previous,
                                           uint32_t *return_length);
/* PrivilegeCheck: *result tells whether the token holds the privileges of the set enabled
 * (all of them with NT_PRIVILEGE_SET_ALL_NECESSARY, else any); each one held enabled gets
 * NT_SE_PRIVILEGE_USED_FOR_ACCESS.  Needs NT_TOKEN_QUERY. */
HOST_API bool host_privilege_check(host_token_t token, nt_privilege_set_t *set, bool *result);

/* --- Access control lists and security descriptors ---
 *
 * The platform's layouts of nt/ntwin.h: ACL revision 2 with access-allowed and access-denied
 * ACEs, descriptors of revision 1 in the absolute form (a record that points to its parts)
 * and the self-relative form (one block, the form stored in files).  A self-relative
 * descriptor read from outside is checked against its length first. */

/* InitializeAcl: an empty list of `size` bytes (rounded down to 4); false with
 * ERROR_UNKNOWN_REVISION for a revision other than 2, ERROR_INSUFFICIENT_BUFFER below 8
 * bytes. */
HOST_API bool host_initialize_acl(nt_acl_t *acl, uint32_t size, uint32_t revision);
/* IsValidAcl: revision 2, every ACE inside the list's size, every SID of an ACE valid. */
HOST_API bool host_acl_is_valid(const nt_acl_t *acl);
/* GetAclInformation's sizes: the ACE count, the bytes in use (header included) and free. */
HOST_API bool host_acl_size_info(const nt_acl_t *acl, uint32_t *ace_count, uint32_t *in_use,
                                 uint32_t *free_bytes);
/* AddAccessAllowedAceEx / AddAccessDeniedAceEx: appends an ACE; false with
 * ERROR_ALLOTTED_SPACE_EXCEEDED when the list has no room, ERROR_INVALID_ACL,
 * ERROR_INVALID_SID or ERROR_UNKNOWN_REVISION. */
HOST_API bool host_add_access_allowed_ace(nt_acl_t *acl, uint32_t revision, uint32_t flags,
                                          uint32_t mask, const nt_sid_t *sid);
HOST_API bool host_add_access_denied_ace(nt_acl_t *acl, uint32_t revision, uint32_t flags,
                                         uint32_t mask, const nt_sid_t *sid);
/* GetAce: the ACE at index; it lives in the list.  ERROR_INVALID_PARAMETER past the end. */
HOST_API bool host_get_ace(const nt_acl_t *acl, uint32_t index, const nt_ace_header_t **out);

/* InitializeSecurityDescriptor: an absolute descriptor with no owner, group or lists. */
HOST_API bool host_initialize_security_descriptor(nt_security_descriptor_t *sd,
                                                  uint32_t revision);
/* SetSecurityDescriptorOwner / Group / Dacl on an absolute descriptor: it points to the caller's
 * SID or list, which must outlive it.  A present DACL of NULL grants every access. */
HOST_API bool host_set_sd_owner(nt_security_descriptor_t *sd, nt_sid_t *owner, bool defaulted);
HOST_API bool host_set_sd_group(nt_security_descriptor_t *sd, nt_sid_t *group, bool defaulted);
HOST_API bool host_set_sd_dacl(nt_security_descriptor_t *sd, bool present, nt_acl_t *dacl,
                               bool defaulted);
/* IsValidSecurityDescriptor of an absolute descriptor: revision 1, valid parts. */
HOST_API bool host_sd_is_valid(const nt_security_descriptor_t *sd);
/* The check of a self-relative descriptor of `length` bytes: revision 1, the self-relative
 * flag, every part inside the block and valid; false with ERROR_INVALID_SECURITY_DESCR. */
HOST_API bool host_relative_sd_is_valid(const void *sd, uint32_t length);
/* MakeSelfRelativeSD: on success *length is the block's length; false with
 * ERROR_INSUFFICIENT_BUFFER and *length the size needed (out NULL allowed),
 * ERROR_INVALID_SECURITY_DESCR for an invalid descriptor, ERROR_BAD_DESCRIPTOR_FORMAT for
 * one that is self-relative already. */
HOST_API bool host_make_self_relative_sd(const nt_security_descriptor_t *sd, void *out,
                                         uint32_t *length);
/* The parts of a checked self-relative descriptor (NULL when absent); they point into it. */
HOST_API bool host_relative_sd_parts(const void *sd, uint32_t length, const nt_sid_t **owner,
                                     const nt_sid_t **group, bool *dacl_present,
                                     const nt_acl_t **dacl, uint16_t *control);

/* --- File security ---
 *
 * A file's descriptor is the one last set for it, kept in the host root's descriptor store by
 * device and inode (it follows renames and hard links, and is forgotten when the file is gone:
 * a new file never inherits it).  A file without one reads as owned by its Linux owner and
 * group, with a DACL from its mode: the owner (who may also delete it and change the DACL),
 * the group and Everyone.  The Linux owner and mode are not changed. */

enum : uint32_t {
  HOST_OWNER_SECURITY_INFORMATION = 0x1,
  HOST_GROUP_SECURITY_INFORMATION = 0x2,
  HOST_DACL_SECURITY_INFORMATION = 0x4,
  HOST_SACL_SECURITY_INFORMATION = 0x8
};

/* GetFileSecurity: the parts of `info` as a self-relative descriptor in sd; *needed is its
 * length, or with ERROR_INSUFFICIENT_BUFFER the length needed (sd NULL allowed).  False with
 * the path's error, ERROR_INVALID_SECURITY_DESCR for a damaged stored descriptor,
 * ERROR_PRIVILEGE_NOT_HELD for the SACL without SeSecurityPrivilege enabled. */
HOST_API bool host_get_file_security(const char16_t *path, uint32_t info, void *sd,
                                     uint32_t length, uint32_t *needed);
/*
 * SetFileSecurity with a self-relative descriptor of sd_length bytes: the parts of `info`
 * replace the file's, the others stay.  The DACL may be set by the owner or with WRITE_DAC
 * granted; the owner may be set to the caller (or a group of its token with the owner
 * attribute) with WRITE_OWNER granted or SeTakeOwnershipPrivilege enabled, and to anyone with
 * SeRestorePrivilege enabled; otherwise ERROR_ACCESS_DENIED.  The caller is the thread's token,
 * else the process's.  ERROR_INVALID_SECURITY_DESCR for a damaged descriptor, given or stored:
 * nobody's rights can be told from a damaged stored one, so that file cannot be changed.
 */
HOST_API bool host_set_file_security(const char16_t *path, uint32_t info, const void *sd,
                                     uint32_t sd_length);
/* Whether the descriptor stored for a Linux path grants the caller (thread token, else process
 * token) every right of `access`.  A file without a stored descriptor keeps the Linux rules:
 * true.  False with ERROR_ACCESS_DENIED, ERROR_INVALID_SECURITY_DESCR for a damaged one. */
HOST_API bool host_stored_sd_grants(const std::string &host_path, uint32_t access);

#endif
