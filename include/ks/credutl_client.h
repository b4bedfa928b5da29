/*
 * Identity at the RPC boundary: the record a client sends to tell a server who it is (the
 * product's own authentication record inside a client credentials record), the identity a
 * server makes of what arrives (that record, or the AUTH_UNIX or NT-flavour credential of the
 * request), whether that identity is privileged here, and the machine names and account names
 * those credentials carry.
 *
 * Every identity in these records is what the client asserts.  AUTH_UNIX, the NT flavour and
 * the product's record prove nothing; a server uses them to choose whose rights to apply, and
 * grants privilege only to requests that reach it over a transport of this host (the peer
 * address of the request: loopback or an address of one of this host's interfaces).  A
 * product record has no transport of its own, so it never counts as local.
 *
 * Defaults for this header: domain and host outputs are cut to their sizes and a size of 0
 * leaves the buffer untouched; texts are NUL-terminated multibyte text.  Threads: the library
 * lock; the domain buffer is process-wide.
 */
#ifndef KS_CREDUTL_CLIENT_H
#define KS_CREDUTL_CLIENT_H

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Kinds of the product's authentication record. */
enum credutl_auth_quillon_kind {
  CREDUTL_AUTH_QUILLON_NAMES = 0,     /* domain and host only */
  CREDUTL_AUTH_QUILLON_STRINGS = 1    /* and the string credentials of the process */
};

#define CREDUTL_AUTH_NAME_SIZE 256 /* the domain and host fields */

/* The product's authentication record; the strings are meaningful for kind 1 only. */
typedef struct credutl_auth_quillon {
  int32_t kind;
  char domain[CREDUTL_AUTH_NAME_SIZE];
  char host[CREDUTL_AUTH_NAME_SIZE];
  credutl_string_credentials_t strings;
} credutl_auth_quillon_t;

/* Families of a client record. */
#define CREDUTL_AUTH_FAMILY_NONE 0
#define CREDUTL_AUTH_FAMILY_QUILLON 1 /* auth.quillon: the product's record */
#define CREDUTL_AUTH_FAMILY_ONC 2     /* auth.request: the RPC request being served */

/* Who a client is: the caller owns the record and, for family 1, the auth record. */
typedef struct credutl_client {
  int auth_family;
  union {
    credutl_auth_quillon_t *quillon;
    struct svc_req *request;
  } auth;
} credutl_client_t;

/* What stands in a machine name that does not fit, and for names that cannot be found. */
#define CREDUTL_MACHNAME_TOO_LONG "<credutl authunix machname too long>"
#define CREDUTL_UNKNOWN_NAME "<unknown>"

/* --- Account and host names --- */

/*
 * Splits domain\user or domain/user at the first "\" or "/" (the name is read through a
 * 1024-byte copy): the part before is the domain, the part after the user, empty when nothing
 * follows.  A name without either gives the domain "<unknown>" and the whole name as user.
 */
QL_API void credutl_crack_fq_name(const char *name, char *domain, int domain_size, char *user,
                                  int user_size);
/*
 * 1 when two account names denote the same user, else 0.  The same pointer is equal; NULL
 * stands for the current login name (none: not equal); names equal without regard to case
 * (strutl_stricoll) are equal.  Otherwise both are split as above and the users compared the
 * same way; when both names carry a domain the domains must agree as well, while a name
 * without one matches that user in any domain.
 */
QL_API int credutl_string_eq(const char *name_a, const char *name_b);
/* The current user's domain name, or "<unknown>": a process-wide buffer that the next call of
 * this module's domain routines refills. */
QL_API const char *credutl_get_domain(void);
/*
 * "<domain>/<host>" into buffer (size bytes) and returns it.  When that does not fit, warns
 * (message 8 of the module's table) and puts "<credutl authunix machname too long>" there,
 * cut to the size.
 */
QL_API char *credutl_mk_authunix_machname(char *buffer, int size);
/* Splits a machine name at its first "/" into domain and host; without "/" the domain is empty
 * and the whole text the host; NULL gives two empty texts. */
QL_API void credutl_crack_authunix_machname(const char *machname, char *domain,
                                            int domain_size, char *host, int host_size);

/* --- RPC client credentials --- */

/*
 * Fills *auth (cleared first) with this user's domain, this host's name and the kind, and for
 * kind 1 the string credentials of the process, and makes *client a family-1 record pointing
 * at it.  0; 1 when the host name cannot be read; the failure of the credential conversion.
 */
QL_API int credutl_mk_client_quillon(int kind, credutl_auth_quillon_t *auth,
                                     credutl_client_t *client);
/*
 * The SID credentials, domain and host of the credential that came with an RPC request:
 * AUTH_UNIX ids or NT-flavour SIDs, the first 32 groups; the domain and host from the
 * credential's machine name.  When the request did not come over a transport of this host the
 * product's privileged group is taken out (primary group and list).  0; 2 for AUTH_NONE and 1
 * for another flavour, each with all-NOBODY credentials.
 */
QL_API int credutl_crack_rpc_auth(struct svc_req *request,
                                  credutl_sid_credentials_t *sid_credentials, int domain_size,
                                  char *domain, int host_size, char *host);
/*
 * The identity behind a client record.  Family 1: its domain and host, and string credentials
 * (the record's, or those of "nobody" for kind 0) that the caller now owns (*strings_flag 1,
 * credutl_free_string_credentials); *sid_flag 0.  Family 2: credutl_crack_rpc_auth of the
 * request, with "<unknown>" for a domain or host it leaves empty and NOBODY when it fails;
 * *sid_flag 1.  No record or another family: NOBODY and "<unknown>", *sid_flag 1.  Returns 0,
 * or the failure of the string copy.
 */
QL_API int credutl_crack_client(const credutl_client_t *client, int *sid_flag,
                                int *strings_flag, credutl_sid_credentials_t *sid_credentials,
                                credutl_string_credentials_t *strings, int domain_size,
                                char *domain, int host_size, char *host);
/* Empties a family-1 record's names and frees its strings (kind 1); the family becomes 0 and
 * the pointer NULL.  The auth record itself stays the caller's. */
QL_API void credutl_free_client(credutl_client_t *client);
/*
 * *privileged: 1 when the identity behind the client is privileged on this host: a request
 * that came over a transport of this host whose user or groups hold the product group (or
 * Administrators while that switch is on), on the NT family.  Family 1 and unknown families
 * are never privileged.  0, or the cracking failure (after a message; *privileged unset).
 */
QL_API int credutl_client_is_privileged(const credutl_client_t *client, int *privileged);

QL_END_DECLS

#endif
