// Dates and times.
#include "ks/date.h"

#include <time.h>

extern "C" {

void date_get_timeval(date_timeval_t *tv) {
  // ### the time of day should come from the portability layer's clock, which keeps it from
  // going backwards within the process
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    tv->tv_sec = int32_t(time(nullptr));
    tv->tv_usec = 0;
    return;
  }
  tv->tv_sec = int32_t(ts.tv_sec);
  tv->tv_usec = int32_t(ts.tv_nsec / 1000);
}

}  // extern "C"
