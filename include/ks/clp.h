/*
 * The command-line parser of the kernel services and the process's current command.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Threads: the library lock; the current command
 * is process-wide.
 */
#ifndef KS_CLP_H
#define KS_CLP_H

#include "ql/export.h"

QL_BEGIN_DECLS

/*
 * Records a command: the current command text becomes the name followed by " '<argument>'"
 * for each argument while the text stays within 256 bytes.  vector may be NULL when count is
 * 0 or less.  Returns 0.
 */
QL_API int clp_log_cl_args(const char *name, int count, char **vector);
/* The current command text ("" before the first clp_log_cl_args); lives until the next. */
QL_API const char *clp_get_command(void);

QL_END_DECLS

#endif
