/*
 * Dates and times of the kernel services.
 *
 * Defaults for this header: times are seconds since 1970-01-01 00:00:00 UTC; pointer arguments
 * are non-NULL.  Threads: the library lock.
 */
#ifndef KS_DATE_H
#define KS_DATE_H

#include <stdint.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* A time of day: seconds since 1970 and the sub-second part in millionths (0 to 999999). */
typedef struct date_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
} date_timeval_t;

/* The current time with millionths of a second. */
QL_API void date_get_timeval(date_timeval_t *tv);

QL_END_DECLS

#endif
