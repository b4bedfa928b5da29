/*
 * Process utilities: the test for and the termination of a process by id.  No state.
 */
#ifndef KS_PROCUTL_H
#define KS_PROCUTL_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* 1 when a process with that id exists (one of another user that may not be opened counts),
 * else 0. */
QL_API int procutl_exists(int pid);
/* 0 when the process was terminated, 1 otherwise. */
QL_API int procutl_terminate(int pid);

QL_END_DECLS

#endif
