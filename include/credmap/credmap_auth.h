/*
 * RPC authentication of calls to a host: the system's NT flavour for a Windows host, AUTH_UNIX
 * with the ids the host knows for the others, or the nobody identity.  The handles are
 * libtirpc AUTH handles, released with auth_destroy (or with the client that carries them).
 * Both flavours are claims the caller makes about itself, not proofs: a server that trusts
 * them trusts every process that can reach it.
 *
 * Defaults for this header: a NULL result means no authentication could be made, and the
 * caller's call cannot proceed.  Threads: any.
 */
#ifndef CREDMAP_CREDMAP_AUTH_H
#define CREDMAP_CREDMAP_AUTH_H

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The most groups an AUTH_UNIX credential of this system carries. */
#define CREDMAP_AUTHUNIX_GROUPS_MAX 16

/*
 * Authentication for calls to `host` (NULL: this host) with `creds` (NULL: the caller's own):
 * the NT flavour with every group when the host is Windows (or NULL), else
 * credmap_authunix_create.  Without the caller's own credentials: warning 17 and nobody.
 */
QL_API AUTH *credmap_auth_create(const char *host, const credutl_sid_credentials_t *creds);
/* credmap_auth_create(host, NULL). */
QL_API AUTH *credmap_auth_create_default(const char *host);
/*
 * AUTH_UNIX for `host` with `creds` (NULL: the caller's own), under the machine name
 * "<domain>/<host>": the ids the host knows for them when it is not of this domain, else the
 * local ids; at most CREDMAP_AUTHUNIX_GROUPS_MAX groups, never -2.  NULL after "Credentials
 * DENIED on host %s" when the host refuses the caller; warning 17 and nobody after any other
 * failure.
 */
QL_API AUTH *credmap_authunix_create(const char *host, const credutl_sid_credentials_t *creds);
QL_API AUTH *credmap_authunix_create_default(const char *host);
/* AUTH_UNIX for user and group -2 without groups, under the machine name as above. */
QL_API AUTH *credmap_authunix_create_nobody(void);

QL_END_DECLS

#endif
