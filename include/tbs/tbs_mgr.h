/*
 * Type managers: the programs, one per operation, that store and retrieve the contents of an
 * element's versions.  A manager is known by its name ("whole_copy"), an operation by its
 * name ("create_version").
 *
 * Defaults for this header: pointer arguments are non-NULL; statuses are tbs_status_t.
 * Manager and operation names must be plain names (letters, digits, "_", "-" and ".", neither
 * "." nor ".."); any other name gives 1001 before a key or pathname is built from it.
 */
#ifndef TBS_TBS_MGR_H
#define TBS_TBS_MGR_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/*
 * Runs the operation's program of the manager and waits for it.  argv is the NULL-terminated
 * vector the program gets; its first slot is set to the operation's name for the run and is
 * NULL on return.  *exit_status receives the program's exit status.
 * Returns 0 whatever that status, 1001 when the program is missing or cannot be started
 * (after the messages), or 1084 for a key or pathname that does not fit.
 */
QL_API tbs_status_t tbs_mgr_invoke_op(const char *mgr, const char *op, char **argv,
                                      int *exit_status);
/* *supported is 1 when the operation is built in ("whole_copy") or its program exists, else
 * 0.  Returns 0, 1001 for a name that is not plain, or 1084. */
QL_API tbs_status_t tbs_mgr_is_supported_op(const char *mgr, const char *op, int *supported);
/* tbs_mgr_is_supported_op for "create_version64". */
QL_API tbs_status_t tbs_mgr_supports_large_versions(const char *mgr, int *supported);
/*
 * The installed managers, each once: those of the registry, of the map file and the
 * directories of the managers directory.  On success *count and *names (released with
 * tbs_mgr_free_mgr_list) are set, the names copied into `area`.  Returns 0, the error number
 * of a managers directory that cannot be read, or 1084.
 */
QL_API tbs_status_t tbs_mgr_get_mgr_list(stg_area_t area, int *count, char ***names);
/* Frees a list (its names when they were made in STG_AREA_HEAP); *count 0 and *names NULL.
 * Returns 0. */
QL_API tbs_status_t tbs_mgr_free_mgr_list(int *count, char ***names);

QL_END_DECLS

#endif
