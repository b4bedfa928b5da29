/*
 * The host's domain: the built-in, account and primary domain SIDs, domain membership and
 * names, the kind and numeric offset of a domain SID, the trusted domains of the security
 * policy, domain controllers, the directory service, terminal-server mode and the service logon
 * right.
 *
 * Defaults for this header: SIDs are the binary records of nt/ntwin.h; multibyte text is the
 * active code page (UTF-8), wide text UTF-16, buffer lengths in characters with the terminator.
 * Answers about this host are computed once per process and kept; the pointers returned point
 * to process-wide storage that lives until the process ends.  No call takes the library lock.
 * Failing platform calls write one "NTX_TRACE: ..." line to the debugger trace; nothing is
 * reported to the user.  Pointer arguments are non-NULL unless a call says otherwise.
 */
#ifndef NT_NTUTILX_H
#define NT_NTUTILX_H

#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* Kinds of a domain SID (ntx_get_domain_sid_type). */
enum {
  NTX_DOMAIN_UNKNOWN = 0,          /* not a domain SID, or a domain the host does not know */
  NTX_DOMAIN_BUILTIN = 1,          /* S-1-5-32, offset 0x20000 */
  NTX_DOMAIN_PRIMARY = 2,          /* the primary domain, offset 0x100000 << shift */
  NTX_DOMAIN_ACCOUNT = 3,          /* this host's account domain, offset 0x30000 */
  NTX_DOMAIN_TRUSTED = 4,          /* a trusted domain with an offset, offset << shift */
  NTX_DOMAIN_TRUSTED_NO_OFFSET = 5 /* a trusted domain whose policy gives no offset */
};

/* The offset that marks a trusted domain without one. */
#define NTX_NO_POSIX_OFFSET 0xFFFFu

/* One trusted domain of the security policy. */
typedef struct ntx_tpo {
  uint32_t offset; /* its POSIX offset, unshifted; NTX_NO_POSIX_OFFSET when unknown */
  nt_sid_t *sid;   /* the domain SID (allocated copy) */
  char *name;      /* the domain's flat name (allocated) */
} ntx_tpo_t;

/* The trusted-domain list. */
typedef struct ntx_tpo_db {
  int32_t count;    /* entries in use */
  int32_t capacity; /* slots of entries: 10, doubled when full */
  ntx_tpo_t *entries;
} ntx_tpo_db_t;

/* --- Domain SIDs --- */

/* S-1-5-32. */
QL_API nt_sid_t *ntx_builtin_domain_sid(void);
/* The primary domain's SID; NULL on a workgroup host or when the policy cannot be read. */
QL_API nt_sid_t *ntx_primary_domain_sid(void);
/* This host's account domain SID; NULL when the policy cannot be read. */
QL_API nt_sid_t *ntx_account_domain_sid(void);
/* 1 when `sid` (NULL allowed) is this host's account domain SID, else 0. */
QL_API int ntx_is_account_domain_sid(const nt_sid_t *sid);
/* 1 when the host has a primary domain SID, else 0. */
QL_API int ntx_is_domain_member(void);

/* --- Domain names --- */

/* 1 with the primary domain's name (a workgroup host's workgroup) in buf; 0 when unknown, when
 * it does not fit or when len is negative. */
QL_API int ntx_what_domain(char *buf, int len);
/* 1 with this host's account domain name in buf; 0 as ntx_what_domain. */
QL_API int ntx_account_domain_name(char *buf, int len);
/* 1 with the primary domain's name in wbuf; 0 as ntx_what_domain. */
QL_API int ntx_primary_domain_name_w(char16_t *wbuf, int len);
/* The name of the domain the account `sid` belongs to, or NULL.  The text lives in a
 * process-wide buffer that the next lookup overwrites. */
QL_API const char *ntx_account_sid_domain_name(const nt_sid_t *sid);

/* --- SIDs and texts --- */

/*
 * The domain part of an account SID: the SID without its last sub-authority.  The SID needs at
 * least two sub-authorities.
 * On success returns 0 and *domain_sid is an allocated copy; the caller frees it with free().
 * On failure returns -1 and *domain_sid is NULL.
 */
QL_API int ntx_split_sid(const nt_sid_t *sid, nt_sid_t **domain_sid);
/* buf holding "S-1-..." (184 bytes hold any SID), or NULL for an invalid SID or a short buffer. */
QL_API char *ntx_sid_to_str(const nt_sid_t *sid, char *buf, int len);

/* --- Domain kinds and offsets --- */

/* The trusted-domain list of the own domain's policy, built once per process and kept; NULL on
 * a workgroup host and on failure (a later call tries again). */
QL_API ntx_tpo_db_t *ntx_get_tpo_db_from_lsa(void);
/* The kind (NTX_DOMAIN_...) of `domain_sid`; for kinds 1 to 4 *offset is the kind's offset
 * (shifted by 4 bits for kinds 2 and 4 when the parameter LargeRIDs is nonzero), else *offset is
 * untouched. */
QL_API int ntx_get_domain_sid_type(const nt_sid_t *domain_sid, uint32_t *offset);
/* The offset of a domain (shifted as above; BUILTIN and the account domain never are), 0 for a
 * domain the host does not know; *name then points to the domain's name, else it is NULL.  A
 * trusted domain without an offset gives NTX_NO_POSIX_OFFSET << shift. */
QL_API uint32_t ntx_domain_sid_to_tpo(const nt_sid_t *domain_sid, const char **name);

/* The SID of the domain whose offset is `offset` as ids carry it (shifted for the primary and
 * the trusted domains, 0x30000 for this host's account domain), or NULL; *name then points to
 * the domain's name.  SID and name live in process-wide buffers that the next lookup
 * overwrites. */
QL_API nt_sid_t *ntx_tpo_to_domain_sid(uint32_t offset, const char **name);
/* Fills the host-wide tables "Sid->Tpo" and "Tpo->Sid" from the policy and the trusted-domain
 * list (offsets stored unshifted).  The tables' marker pair, which tells that they hold every
 * domain the host knows, is entered last and only when everything else fitted. */
QL_API void ntx_set_cached_tpo_db(void);
/* Prints both tables on standard output, the marker pair among the entries. */
QL_API void ntx_dump_cache(void);

/* --- Numeric ids --- */

/* The numeric id of an account SID: its domain's offset combined with its relative id; -1 for
 * a SID that is not a domain account's, a domain without an offset, or a relative id above the
 * domain's largest. */
QL_API int32_t ntx_sid_to_uid(const nt_sid_t *sid);
/*
 * The SID of a numeric id.
 * On success returns 0 and *sid is an allocated SID (the caller frees it with free()).
 * On failure (-1, an id in no domain's range, a trusted offset the host does not know)
 * returns -1 and *sid is NULL.
 */
QL_API int ntx_uid_to_sid(int32_t id, nt_sid_t **sid);

/* --- Domain controllers and the directory service --- */

/*
 * A domain controller of `domain` (wide flat name; empty or NULL: the primary domain).
 * On success returns 0 and *dc is the controller's name ("\\DC1"), allocated (the caller frees
 * it with free()), or NULL for the own domain when it has none.  On failure *dc is NULL.
 * Returns NERR_NOT_LOCAL_DOMAIN on a workgroup host, ERROR_NO_SUCH_DOMAIN when the locator
 * fails, or the other domain's controller lookup's code unchanged.
 */
QL_API int32_t ntx_get_any_dc_w(const char16_t *domain, char16_t **dc);
/* 1 with the primary domain controller's name in wbuf (len characters), or with wbuf empty on a
 * workgroup host; 0 on failure. */
QL_API int ntx_get_dc_name(char16_t *wbuf, int len);
/* 1 when the host's domain is served by a directory service, else 0. */
QL_API int nt_is_in_active_directory(void);
/* 1 when `host` belongs to this host's primary domain, else 0; *asked is 1 when the other
 * host's policy could be read, else 0. */
QL_API int ntx_in_my_domain(const char *host, int *asked);

/* 1 when `host` (a name or an address text) answers an echo request with 400 bytes of data
 * within 1000 ms, else 0. */
QL_API int ntx_ping_host(const char *host);

/* --- Terminal services and rights --- */

/* 1 on a terminal server, else 0; *admin_mode (NULL allowed) is 1 in remote-administration mode,
 * else 0.  The environment variable ORVEX_FORCE_WTS, when set and not empty, decides: "Admin"
 * or "User" (any case) for a terminal server in that mode, anything else for none. */
QL_API int ntx_terminal_server_mode(int *admin_mode);
/* Grants the right "SeServiceLogonRight" to `account` in the security policy of `system` (NULL
 * or empty: this host).  Returns 0, ERROR_NOT_ENOUGH_MEMORY for a name that cannot be
 * converted, or the code of the failing policy call unchanged. */
QL_API int32_t ntx_grant_logon_svc(const char *system, const char *account);

QL_END_DECLS

#endif
