// Private to lib/ks: printing of a module's own table texts, for the modules that the message
// layer itself stands on.  Everything here has internal linkage.
#ifndef KS_KS_INTERIM_H
#define KS_KS_INTERIM_H

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "ks/imsg.h"

namespace {

constexpr int kKindOk = 0;
constexpr int kKindError = 6;
constexpr int kKindTrace = 8;

// ### Stands in for imsg_print until message printing replaces it: kind 6 with the error
// prefix, kind 8 with the trace prefix (both on standard error), kind 0 plain on standard
// output.  One write per message and no allocation, because it also reports exhaustion of
// the heap and runs on the way to abort().
[[maybe_unused]] int interim_print(int kind, const imsg_msg_table_t *table, int index, ...) {
  char buf[4096];
  int len = 0;
  if (kind == kKindError) {
    len = snprintf(buf, sizeof buf, "%s: Error: ", "noname");
  } else if (kind == kKindTrace) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    len = snprintf(buf, sizeof buf, ">>> %s.%03d (%s): ", clock,
                   static_cast<int>(tv.tv_usec / 1000), "noname");
  }
  va_list args;
  va_start(args, index);
  int n = vsnprintf(buf + len, sizeof buf - static_cast<size_t>(len), table->texts[index], args);
  va_end(args);
  if (n < 0) return -1;
  size_t total = static_cast<size_t>(len) + static_cast<size_t>(n);
  if (total >= sizeof buf) total = sizeof buf - 1;
  const int fd = kind <= 3 ? STDOUT_FILENO : STDERR_FILENO;
  return write(fd, buf, total) == static_cast<ssize_t>(total) ? 0 : -1;
}

}  // namespace

#endif
