/*
 * nt/host: the primary group set for a process's token (SetTokenInformation of the primary
 * group), as the platform keeps it in the token object for every later opener.
 *
 * The setting lives in the host root's record <root>/security/pgroups, one line
 * "<pid> <start time> <SID>" per process, the start time being the process's in clock ticks
 * since boot (/proc/<pid>/stat): a later process that reuses the id never inherits it.  The
 * tokens of the process, opened from any process, report it as their primary group while it is
 * one of the token's groups or its user.  No call throws.
 */
#ifndef NT_HOST_HOST_PGROUP_H
#define NT_HOST_HOST_PGROUP_H

#include <sys/types.h>

#include "host/host.h"

/* ERROR_INVALID_PRIMARY_GROUP: the SID is neither the token's user nor one of its groups. */
enum : uint32_t { HOST_ERROR_INVALID_PRIMARY_GROUP = 1308 };

/* Sets the primary group of the token of process pid (0: this process).  False with
 * ERROR_INVALID_PARAMETER when no process has that id, ERROR_ACCESS_DENIED for another user's
 * process (unless the caller is root), ERROR_INVALID_SID, HOST_ERROR_INVALID_PRIMARY_GROUP, or
 * the record's write error. */
HOST_API bool host_set_process_primary_group(pid_t pid, const nt_sid_t *sid);
/* True and *sid the primary group set for process pid (0: this process) while that process
 * lives; false when none was set. */
HOST_API bool host_process_primary_group(pid_t pid, nt_sid_t *sid);

#endif
