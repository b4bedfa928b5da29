// Dates and times.
#include "ks/date.h"

#include "nt/unixemu.h"

extern "C" {

void date_get_timeval(date_timeval_t *tv) {
  struct unix_nt_timeval now;
  if (unix_nt_gettimeofday(&now, nullptr) == 0) {
    // A sub-second part up to two seconds is carried into the seconds; anything else is
    // not a time of day.
    if (now.tv_usec >= 1000000 && now.tv_usec < 2000000) {
      now.tv_sec += 1;
      now.tv_usec -= 1000000;
    }
    if (now.tv_usec >= 0 && now.tv_usec < 1000000) {
      tv->tv_sec = now.tv_sec;
      tv->tv_usec = now.tv_usec;
      return;
    }
  }
  tv->tv_sec = int32_t(unix_nt_time(nullptr));
  tv->tv_usec = 0;
}

}  // extern "C"
