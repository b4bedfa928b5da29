/*
 * Location broker client, interim form: whether a host's broker answers, its host information,
 * and the translation of a global (UNC) path name into the name its host uses.  The client of
 * the broker's own subsystem replaces this form; until then each host's answers come from the
 * host layer's record of that host's broker.
 *
 * Defaults for this header: calls return a tbs status: 0, BROKD_STATUS_NO_SERVER (1001) when
 * no broker answers, BROKD_STATUS_CALL_FAILED (1004) when the call fails or times out on the
 * way, BROKD_STATUS_NO_PROCEDURE (1007) when the broker lacks the procedure (a broker of an
 * older version).  Texts are the active code page.  Pointer arguments are non-NULL unless a
 * call says otherwise.  Threads: the library lock.
 */
#ifndef BROKD_BROKD_H
#define BROKD_BROKD_H

#include <stddef.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Statuses of the calls. */
#define BROKD_STATUS_NO_SERVER 1001     /* no broker answers on the host */
#define BROKD_STATUS_NOT_FOUND 1002     /* the broker cannot translate the path */
#define BROKD_STATUS_CALL_FAILED 1004   /* the call failed or timed out on the way */
#define BROKD_STATUS_NO_PROCEDURE 1007  /* the broker lacks the procedure */
#define BROKD_STATUS_NAME_TOO_LONG 1084 /* the translation does not fit the caller's buffer */

/* Texts of a host-information record. */
#define BROKD_HOSTINFO_TEXTS 10

/* A broker's host information: ten texts, each a heap block (NULL when absent), released with
 * brokd_hostinfo_free. */
typedef struct brokd_hostinfo {
  char *text[BROKD_HOSTINFO_TEXTS];
} brokd_hostinfo_t;

/*
 * Whether the broker of `host` answers (its host information is asked for with a 4-second
 * time-out and freed at once): 0 when it answered, BROKD_STATUS_NO_SERVER when it did not.
 * The last host asked and its answer are kept for the process: asking again for the same
 * host (same text) answers from them without a call.
 */
QL_API int brokd_exist_check(const char *host);

/*
 * Asks the broker of `host` (NULL or empty: the host that serves `global_path`, by
 * fileutl_path_host) to translate `global_path` into the name that host uses; on success the
 * name is in local_path (`size` bytes).  Returns the reply's status: 0, BROKD_STATUS_NOT_FOUND
 * for a path the broker does not translate, BROKD_STATUS_NAME_TOO_LONG when the name does not
 * fit `size`; BROKD_STATUS_NO_SERVER when the host cannot be found or has no broker; after
 * printing "brokd_get_local_path call failed" with the RPC error on standard error,
 * BROKD_STATUS_NO_PROCEDURE or BROKD_STATUS_CALL_FAILED.  local_path is written only on
 * success.
 */
QL_API int brokd_get_local_path(const char *host, const char *global_path, size_t size,
                                char *local_path);

/*
 * The host information of the broker of `host` (4-second time-out) into *info; this host
 * (NULL, empty, or a name of this host) answers from local data without a call.  Returns 0,
 * BROKD_STATUS_CALL_FAILED on a time-out, BROKD_STATUS_NO_PROCEDURE, or BROKD_STATUS_NO_SERVER
 * for any other failure; on failure every text is NULL.
 */
QL_API int brokd_hostinfo(const char *host, brokd_hostinfo_t *info);

/* Frees each text of *info that is present and sets it to NULL. */
QL_API void brokd_hostinfo_free(brokd_hostinfo_t *info);

QL_END_DECLS

#endif
