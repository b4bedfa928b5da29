/*
 * Array sort whose comparison receives a caller datum.
 *
 * Defaults for this header: arguments are non-NULL when count is above 1.
 */
#ifndef KS_KS_QSORT_H
#define KS_KS_QSORT_H

#include <stddef.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Comparison: negative, 0 or positive as `a` sorts before, with or after `b`. */
typedef int (*ks_qsort_compare_t)(const void *a, const void *b, void *datum);

/*
 * Sorts `count` elements of `size` bytes at `base` in place into ascending order of
 * compare(a, b, datum).  Elements that compare equal keep their order.
 */
QL_API void ks_qsort(void *base, size_t count, size_t size, ks_qsort_compare_t compare,
                     void *datum);

QL_END_DECLS

#endif
