/*
 * Location broker client: the statuses its calls share, the translation of a global (UNC)
 * path name into the name its host uses, and the host-information calls of
 * brokd/brokd_hostinfo.h, which the path names use to probe a host's broker.
 *
 * Defaults for this header: calls return a tbs status: 0, BROKD_STATUS_NO_SERVER (1001),
 * BROKD_STATUS_CALL_FAILED (1004) when the call fails or times out on the way,
 * BROKD_STATUS_NO_PROCEDURE (1007) when the broker lacks the procedure (a broker of an older
 * version), or the broker's reply status.  Texts are the active code page.  Pointer arguments
 * are non-NULL unless a call says otherwise.
 */
#ifndef BROKD_BROKD_H
#define BROKD_BROKD_H

#include <stddef.h>

#include "brokd/brokd_hostinfo.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Statuses of the calls. */
#define BROKD_STATUS_NO_SERVER 1001     /* no broker answers, or a call's own failure */
#define BROKD_STATUS_NOT_FOUND 1002     /* unknown host, or no broker on it */
#define BROKD_STATUS_CALL_FAILED 1004   /* the call failed or timed out on the way */
#define BROKD_STATUS_NO_PROCEDURE 1007  /* the broker lacks the procedure or the version */
#define BROKD_STATUS_NAME_TOO_LONG 1084 /* the translation does not fit the caller's buffer */

#define BROKD_PROC_GET_LOCAL_PATH 23

/* Texts of a host-information record; the record under its older name. */
#define BROKD_HOSTINFO_TEXTS 10
typedef clnt_hostinfo_t brokd_hostinfo_t;

/*
 * Asks the broker of `host` (NULL or empty: the host of `global_path`, by fileutl_path_host) to
 * translate `global_path` into the name that host uses; on success the name is in local_path
 * (`size` bytes, terminated).  Returns the reply's status; BROKD_STATUS_NO_SERVER when the
 * path names no host; the status of getting the handle; after printing
 * "brokd_get_local_path call failed" with the RPC error, BROKD_STATUS_NO_PROCEDURE or
 * BROKD_STATUS_CALL_FAILED; BROKD_STATUS_NAME_TOO_LONG when the answer does not fit `size`.
 * local_path is written only on success.
 */
QL_API int brokd_get_local_path(const char *host, const char *global_path, size_t size,
                                char *local_path);

QL_END_DECLS

#endif
