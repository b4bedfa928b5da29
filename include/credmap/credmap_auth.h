/*
 * RPC authentication of calls to a host: the caller's own credentials for that host, or the
 * nobody identity.  The handles are libtirpc AUTH handles, released with auth_destroy (or with
 * the client that carries them).
 *
 * Defaults for this header: a NULL result means no authentication could be made, and the
 * caller's call cannot proceed.  Threads: any.
 */
#ifndef CREDMAP_CREDMAP_AUTH_H
#define CREDMAP_CREDMAP_AUTH_H

#include <rpc/rpc.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* The most groups an AUTH_UNIX credential of this system carries. */
#define CREDMAP_AUTHUNIX_GROUPS_MAX 16

/*
 * Authentication with the caller's own credentials for `host` (NULL: this host): AUTH_UNIX
 * with the caller's user, group and at most CREDMAP_AUTHUNIX_GROUPS_MAX further groups, under
 * the machine name "<domain>/<host>".
 */
QL_API AUTH *credmap_auth_create_default(const char *host);
/* AUTH_UNIX for user and group -2 without groups, under the machine name as above. */
QL_API AUTH *credmap_authunix_create_nobody(void);

QL_END_DECLS

#endif
