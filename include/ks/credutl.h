/*
 * Credential SIDs and credentials: the system's portable form of an identity (nobody,
 * don't-care, a Unix user or group id, or a Windows SID) in one fixed 34-byte record, its
 * conversions to and from Windows SIDs, numeric ids and text, the hash and compare functions
 * under which it keys persistent tables, the four credential records (numeric, SID, string and
 * whole) with their conversions, the credentials of the current process, and group-list
 * editing and membership tests.  The account and group lookups behind the conversions
 * (credutl_getpwuid, credutl_getgrsid, credutl_getusid, credutl_getgroups, ...) are in
 * "ks/ntcreds.h"; this header defines the entries they hand out.
 *
 * Defaults for this header: credential SIDs are passed by address and copied as one 34-byte
 * unit; all comparisons look only at the first `length` bytes, and the bytes behind them are
 * zero.  Results are ints; where a result is 0 or 1, 0 is success and 1 failure.  Numeric ids
 * are 32 bits: -2 is nobody, -1 any identity.  "The NT family" is a platform of nt_osinfo with
 * a bit of NT_OS_ANY_NT set.  Messages are printed as errors (kind 6).  Programming errors
 * (an invalid Windows SID, the wrong SID type for a conversion, too many groups where a limit
 * holds) end the process through PFM_ASSERT.  Pointer arguments are non-NULL unless a function
 * says otherwise.  Threads: the library lock.
 */
#ifndef KS_CREDUTL_H
#define KS_CREDUTL_H

#include <stdint.h>

#include "ks/imsg.h"
#include "nt/ntwin.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Numeric ids: CREDUTL_ID_NOBODY for an unknown identity, CREDUTL_ID_ANY for any. */
typedef int32_t credutl_uid_t;
typedef int32_t credutl_gid_t;
#define CREDUTL_ID_NOBODY ((int32_t)-2)
#define CREDUTL_ID_ANY ((int32_t)-1)

/* Sizes. */
#define CREDUTL_SID_SIZE 34              /* a credential SID record */
#define CREDUTL_SID_MAX_ID_BYTES 32      /* identifier bytes a credential SID holds */
#define CREDUTL_MAX_GROUPS 32            /* groups of the fixed credential records */
#define CREDUTL_SID_STR_SIZE 185         /* buffer of every credential SID text */
#define CREDUTL_CREDENTIALS_STR_SIZE 1024 /* buffer of the credential texts */
#define CREDUTL_NT_SID_BUFFER_SIZE NT_SECURITY_MAX_SID_SIZE /* 68: credutl_sid_to_nt_sid */

/* Types of a credential SID. */
enum {
  CREDUTL_SID_TYPE_NOBODY = 0,
  CREDUTL_SID_TYPE_DONTCARE = 1,
  CREDUTL_SID_TYPE_UNIX = 2,
  CREDUTL_SID_TYPE_NT = 3
};

/* Kinds of a UNIX credential SID (its identifier byte 4). */
enum {
  CREDUTL_SID_UNIX_UID = 1,
  CREDUTL_SID_UNIX_GID = 2
};

/*
 * A credential SID, 34 bytes, kept byte for byte in files, shared tables and on the wire:
 *
 *   offset  width  field
 *   0       1      length: 2 + the number of identifier bytes, 2 to 34
 *   1       1      type (CREDUTL_SID_TYPE_*)
 *   2       32     identifier bytes; those behind length - 2 are zero
 *
 * NOBODY and DONTCARE: length 2, no identifier bytes.
 * UNIX: length 7; bytes 0-3 the id, most significant byte first; byte 4 the kind.
 * NT: length 2 + the Windows SID's length; byte 0 the revision, byte 1 the sub-authority
 *     count, bytes 2-7 the identifier authority as the Windows SID holds it, then each
 *     sub-authority in 4 bytes, most significant byte first.  A Windows SID of more than six
 *     sub-authorities does not fit and stands as NOBODY.
 */
typedef struct credutl_sid {
  uint8_t length;
  uint8_t type;
  uint8_t id[CREDUTL_SID_MAX_ID_BYTES];
} credutl_sid_t;

/* Every unknown identity; the identity of id -2. */
QL_API extern const credutl_sid_t CREDUTL_SID_NOBODY;
/* Any identity; the identity of id -1. */
QL_API extern const credutl_sid_t CREDUTL_SID_DONTCARE;

/* Numeric credentials: ids with the conventions above; ngroups 0 to 32, unused slots 0. */
typedef struct credutl_credentials {
  credutl_uid_t uid;
  credutl_gid_t gid;
  int ngroups;
  credutl_gid_t groups[CREDUTL_MAX_GROUPS];
} credutl_credentials_t;

/* SID credentials: user SID, primary group SID and ngroups (0 to 32) further group SIDs;
 * unused slots are zero. */
typedef struct credutl_sid_credentials {
  credutl_sid_t usid;
  credutl_sid_t gsid;
  int ngroups;
  credutl_sid_t groups[CREDUTL_MAX_GROUPS];
} credutl_sid_credentials_t;

/* String credentials: heap texts (stg_malloc), released by credutl_free_string_credentials;
 * ngroups 0 to 32, unused slots NULL. */
typedef struct credutl_string_credentials {
  char *user;
  char *group;
  int ngroups;
  char *groups[CREDUTL_MAX_GROUPS];
} credutl_string_credentials_t;

/* Whole credentials: every group of the process, without the limit of 32.  groups is a block
 * of ngroups SIDs from stg_malloc, NULL when ngroups is 0; released by
 * credutl_free_whole_credentials. */
typedef struct credutl_whole_credentials {
  credutl_sid_t usid;
  credutl_sid_t gsid;
  int ngroups;
  credutl_sid_t *groups;
} credutl_whole_credentials_t;

/* Account entries.  The lookups of "ks/ntcreds.h" hand them out with texts they own; a later
 * lookup may overwrite them. */
typedef struct credutl_user_sid {
  char *name;
  credutl_uid_t uid;
  credutl_sid_t sid;
} credutl_user_sid_t;

typedef struct credutl_group_sid {
  char *name;
  credutl_gid_t gid;
  credutl_sid_t sid;
} credutl_group_sid_t;

/* A passwd entry: the user, his primary group, the account's full name and home directory. */
typedef struct credutl_passwd_sid {
  credutl_user_sid_t user;
  credutl_group_sid_t group;
  char *gecos;
  char *home;
} credutl_passwd_sid_t;

/* The module's table: "ks_lib", "credutl", set 18, 10 texts. */
QL_API const imsg_msg_table_t *_credutl_ks_msg_table_adr(void);

/* --- SID conversions --- */

/* The NT form of a valid Windows SID into *sid (an invalid one fails an assertion); NOBODY
 * when it does not fit, with the trace line "Sid %s won't fit\n" when "credutl" is traced at
 * level 2. */
QL_API void credutl_nt_sid_to_sid(const nt_sid_t *windows_sid, credutl_sid_t *sid);
/*
 * Clears `size` bytes of buffer and writes the Windows SID of an NT credential SID into it;
 * NOBODY and DONTCARE give the null SID S-1-0-0.  Any other type, and a SID that does not fit
 * `size` bytes (callers pass CREDUTL_NT_SID_BUFFER_SIZE), fail an assertion.
 */
QL_API void credutl_sid_to_nt_sid(const credutl_sid_t *sid, int size, nt_sid_t *buffer);
/* The UNIX form of a user or group id into *sid. */
QL_API void credutl_unix_uid_to_sid(credutl_uid_t id, credutl_sid_t *sid);
QL_API void credutl_unix_gid_to_sid(credutl_gid_t id, credutl_sid_t *sid);
/* The id of a UNIX SID of length 7 and the matching kind, else -2; a SID of another type
 * fails an assertion. */
QL_API credutl_uid_t credutl_sid_to_unix_uid(const credutl_sid_t *sid);
QL_API credutl_gid_t credutl_sid_to_unix_gid(const credutl_sid_t *sid);
/*
 * The credential SID of a numeric id into *sid, which is returned: -2 gives NOBODY, -1
 * DONTCARE.  On the NT family the id's Windows SID (ntx_uid_to_sid), else the SID of the id's
 * passwd or group entry; NOBODY when there is none.
 */
QL_API credutl_sid_t *credutl_uid_to_sid(credutl_sid_t *sid, credutl_uid_t uid);
QL_API credutl_sid_t *credutl_gid_to_sid(credutl_sid_t *sid, credutl_gid_t gid);
/*
 * The numeric id of a credential SID: DONTCARE -1; UNIX its id (-2 when the kind does not
 * match); NT on the NT family the Windows SID's id (nt_sid_to_uid), off it the id of the
 * passwd or group entry of the SID; -2 for everything else and whatever is not found.
 */
QL_API credutl_uid_t credutl_sid_to_uid(const credutl_sid_t *sid);
QL_API credutl_gid_t credutl_sid_to_gid(const credutl_sid_t *sid);

/* --- Comparison and hash-table keys --- */

/* 1 when a and b are the same record, or their lengths and their first `length` bytes are
 * equal; else 0. */
QL_API int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b);
/* The hash and key equality (nonzero when equal) of credential SIDs as keys of persistent
 * tables (phash_hash_fn_t, phash_keycmp_fn_t).  A type above 3 hashes to 0 and never equals
 * any key, itself included. */
QL_API uint32_t credutl_sid_hash_fn(const void *sid);
QL_API int credutl_sid_keycmp_fn(const void *key, const void *stored);

/* --- Text ---
 * SID texts go into a buffer of CREDUTL_SID_STR_SIZE bytes: "NOBODY", "DONTCARE",
 * "UNIX:UID-1000" or "UNIX:GID-1000", "NT:S-1-5-..." on the NT family, and otherwise the raw
 * form "SID:<type>.<identifier bytes in lower-case hexadecimal>". */

/* The text of a SID; returns buffer.  A UNIX SID whose kind is neither 1 nor 2 fails an
 * assertion. */
QL_API char *credutl_sid_to_str(const credutl_sid_t *sid, char *buffer);
/* The raw form, whatever the type; returns buffer. */
QL_API char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *buffer);
/*
 * Parses a SID text: "NOBODY" and "DONTCARE" exactly; "UNIX:UID-<n>" / "UNIX:GID-<n>" (a
 * missing number reads 0); "NT:S-..." on the NT family; "SID:<type>.<hex pairs>" with a type
 * up to 255 and at most 32 bytes.  0, or 1 with *sid partly written.
 */
QL_API int credutl_str_to_sid(const char *text, credutl_sid_t *sid);
/* "UID: %d GID: %d ", then "Groups: " and "%d " per group when there are groups, into a
 * buffer of CREDUTL_CREDENTIALS_STR_SIZE bytes; returns buffer. */
QL_API char *credutl_credentials_to_str(const credutl_credentials_t *credentials, char *buffer);
/* The same with the SID texts, into a buffer of CREDUTL_CREDENTIALS_STR_SIZE bytes: groups
 * that do not fit are left out and the listing ends in "+" (never more than 1023
 * characters); returns buffer. */
QL_API char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *sid_credentials,
                                            char *buffer);

/* --- Credentials of the current process --- */

/* User SID, primary group SID and at most 32 other group SIDs of the process, put together
 * as credutl_init_sid_credentials does; 0, or 1 after "getgroups failed: %s\n". */
QL_API int credutl_get_sid_credentials(credutl_sid_credentials_t *sid_credentials);
/* All groups of the process, the primary group left out of the list; 0, or 1 after a
 * message, with nothing held. */
QL_API int credutl_get_whole_credentials(credutl_whole_credentials_t *whole);
/* Releases the group block; the count becomes 0 and the pointer NULL. */
QL_API void credutl_free_whole_credentials(credutl_whole_credentials_t *whole);
/* 1 when the current process is privileged (nt_is_privileged), else 0. */
QL_API int credutl_is_privileged(void);

/* --- Building and converting credential records --- */

/*
 * Numeric credentials from uid, gid and `count` group ids: ids equal to gid and ids equal to
 * the one before them are left out.  credutl_init_credentials takes at most 32 (more fails an
 * assertion); credutl_init_credentials_qlrc takes any number and keeps the first 32 that
 * remain.  When memory runs out errno is ENOMEM and the record is left as it was.
 */
QL_API void credutl_init_credentials(credutl_uid_t uid, credutl_gid_t gid, int count,
                                     const credutl_gid_t *gids,
                                     credutl_credentials_t *credentials);
QL_API void credutl_init_credentials_qlrc(credutl_uid_t uid, credutl_gid_t gid, int count,
                                          const credutl_gid_t *gids,
                                          credutl_credentials_t *credentials);
/* SID credentials from a user SID, a primary group SID and `count` group SIDs: the primary
 * group, NOBODY and DONTCARE entries are left out, and an entry equal to the one kept before
 * it; at most 32 are kept.  Returns 0. */
QL_API int credutl_init_sid_credentials(const credutl_sid_t *usid, const credutl_sid_t *gsid,
                                        int count, const credutl_sid_t *sids,
                                        credutl_sid_credentials_t *sid_credentials);
/* Converts each id with credutl_uid_to_sid / credutl_gid_to_sid; 0. */
QL_API int credutl_credentials_to_sid_credentials(const credutl_credentials_t *credentials,
                                                  credutl_sid_credentials_t *sid_credentials);
/* Converts each SID with credutl_sid_to_uid / credutl_sid_to_gid; groups that come out -2
 * are left out; 0. */
QL_API int credutl_sid_credentials_to_credentials(
    const credutl_sid_credentials_t *sid_credentials, credutl_credentials_t *credentials);
/* The names of the ids' (or SIDs') entries as fresh heap texts, "nobody" for -2 (NOBODY)
 * and for whatever has no entry; 0. */
QL_API int credutl_credentials_to_string_credentials(const credutl_credentials_t *credentials,
                                                     credutl_string_credentials_t *strings);
QL_API int credutl_sid_credentials_to_string_credentials(
    const credutl_sid_credentials_t *sid_credentials, credutl_string_credentials_t *strings);
/* The SIDs of the named entries; an absent or empty name, or one without an entry, gives
 * NOBODY; 0. */
QL_API int credutl_string_credentials_to_sid_credentials(
    const credutl_string_credentials_t *strings, credutl_sid_credentials_t *sid_credentials);
/* Clears target and fills it with heap copies of source's texts. */
QL_API void credutl_copy_string_credentials(const credutl_string_credentials_t *source,
                                            credutl_string_credentials_t *target);
/* Frees the texts; the user pointer becomes NULL.  Refill the record before using it again. */
QL_API void credutl_free_string_credentials(credutl_string_credentials_t *strings);

/* --- Group lists and membership --- */

/* 1 when gid is the primary group or a listed group, else 0. */
QL_API int credutl_has_group(credutl_gid_t gid, const credutl_credentials_t *credentials);
/* 1 when sid equals gsid or a listed group, else 0. */
QL_API int credutl_has_group_sid(const credutl_sid_t *sid,
                                 const credutl_sid_credentials_t *sid_credentials);
QL_API int credutl_has_group_whole(const credutl_sid_t *sid,
                                   const credutl_whole_credentials_t *whole);
/* 0 for NOBODY and DONTCARE; 1 when sid equals usid; for another NT SID the group test;
 * else 0. */
QL_API int credutl_has_user_sid(const credutl_sid_t *sid,
                                const credutl_sid_credentials_t *sid_credentials);
QL_API int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *whole);
/* Appends sid (no duplicate check); 1 when 32 groups are held already. */
QL_API int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *sid_credentials,
                                               const credutl_sid_t *sid);
/* Removes the first group equal to sid, the last group taking its slot; 0, also when sid is
 * not held. */
QL_API int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *sid_credentials,
                                                    const credutl_sid_t *sid);
/* Removes the groups that are well-known accounts or have no entry, the others keeping their
 * order; 0. */
QL_API int credutl_remove_well_known_groups(credutl_sid_credentials_t *sid_credentials);

QL_END_DECLS

#endif
