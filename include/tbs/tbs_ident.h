/*
 * The current user's identity (domain and user SID texts), a login's SID text, and the view
 * roots of the file-system driver, each computed once per process and kept for its life.
 *
 * Defaults for this header: calls return a tbs status: 0, TBS_IDENT_STATUS_FAILED (1001) or
 * the driver's or the credentials mapper's status unchanged.  Texts are the active code page.
 * Pointer arguments are non-NULL unless a call says otherwise.  The caches are filled without
 * a lock: callers hold the library lock.
 */
#ifndef TBS_TBS_IDENT_H
#define TBS_TBS_IDENT_H

#include "ql/export.h"

QL_BEGIN_DECLS

#define TBS_IDENT_STATUS_FAILED 1001
#define TBS_IDENT_STATUS_DRIVER_FAILED 1002
/* The domain text of a user of the NT family whose domain SID cannot be had. */
#define TBS_UNKNOWN_DOMAIN "UnknownDomain"
/* View-root kinds: the dynamic and the automatic view root. */
#define DYVWROOT 0
#define AUVWROOT 1
/* Driver command that answers a view root's pathname. */
#define TBS_DEZO_CMD_VIEW_ROOT 11
/* Size of a view-root output buffer. */
#define TBS_VIEW_ROOT_SIZE 1024

/* *id points to the kept SID text of the current user's domain ("UnknownDomain" on the NT
 * family without one); off the NT family it comes from the IdHelper host's mapping server,
 * and 1001 means the IdHelper parameter cannot be read. */
QL_API int tbs_get_my_domain_id(const char **id);
/* *id points to the kept SID text of the current user; 1001 on the NT family when it cannot
 * be had. */
QL_API int tbs_get_my_user_identity(const char **id);
/* *id is a new copy (released with stg_free) of the SID text of `login`; 1001 on the NT family
 * when it cannot be had.  Not kept. */
QL_API int tbs_login_to_user_identity(const char *login, char **id);

/*
 * The view root of `kind` (DYVWROOT or AUVWROOT; anything else is an assertion failure) into
 * buf (TBS_VIEW_ROOT_SIZE bytes), followed by a backslash and `name` when name is given and not
 * empty.  Without the driver the view root is empty: 1001 unless a name is given.  The
 * driver's status when the view root does not open (nothing is kept), 1002 when the driver's
 * command fails.
 */
QL_API int tbs_view_root_type(int kind, char *buf, const char *name);
/* tbs_view_root_type(DYVWROOT, buf, name). */
QL_API int tbs_view_root(char *buf, const char *name);

QL_END_DECLS

#endif
