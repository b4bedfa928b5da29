// Times: the system clock as file times, calendar conversions, the time zone of TZ, process
// times, the tick count, sleeping and the processor type.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <cstring>
#include <ctime>
#include <mutex>

#include "host/host.h"
#include "host/host_time.h"
#include "host_file_priv.h"
#include "host_io_priv.h"

namespace nthost {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// SYSTEMTIME covers 1601 to 30827.
constexpr int kMaxYear = 30827;

// localtime_r and tzset share the C library's zone state; tzset makes TZ's current value count.
std::mutex &tz_mutex() {
  static std::mutex m;
  return m;
}

bool local_tm(time_t t, struct tm *out) {
  std::lock_guard<std::mutex> lock(tz_mutex());
  tzset();
  return localtime_r(&t, out) != nullptr;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b) != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

void from_tm(const struct tm &tm, uint16_t ms, host_system_time_t *out) {
  out->year = uint16_t(tm.tm_year + 1900);
  out->month = uint16_t(tm.tm_mon + 1);
  out->day_of_week = uint16_t(tm.tm_wday);
  out->day = uint16_t(tm.tm_mday);
  out->hour = uint16_t(tm.tm_hour);
  out->minute = uint16_t(tm.tm_min);
  out->second = uint16_t(tm.tm_sec);
  out->milliseconds = ms;
}

// The rule form of a change of time: the wall-clock time just before it (in the offset that
// was in force), with the week of the month, 5 for the last.
host_system_time_t rule_of(time_t change, long offset_before) {
  time_t wall = change + offset_before;
  struct tm tm;
  gmtime_r(&wall, &tm);
  host_system_time_t r = {};
  from_tm(tm, 0, &r);
  r.year = 0;
  int mday = tm.tm_mday;
  bool last = mday + 7 > days_in_month(tm.tm_year + 1900, tm.tm_mon + 1);
  r.day = uint16_t(last ? 5 : (mday - 1) / 7 + 1);
  return r;
}

// The first second in (lo, hi] at which daylight saving differs from that at lo.
time_t find_change(time_t lo, time_t hi, int dst_lo) {
  while (hi - lo > 1) {
    time_t mid = lo + (hi - lo) / 2;
    struct tm tm;
    localtime_r(&mid, &tm);
    if ((tm.tm_isdst > 0) == (dst_lo > 0))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

// Without memory of its own, so that asking the zone has no way to fail.
void host_time_copy_name(char16_t (&dst)[32], const char *name) {
  host_utf16_into(name ? name : "", dst, 32);
}

// The process's start time in clock ticks since boot (field 22 of /proc/self/stat), read
// without memory of its own; false when it cannot be read.
bool start_ticks(unsigned long long *out) {
  // The line holds one name of at most 16 bytes and some fifty numbers: it fits.
  char text[4096];
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t len = 0;
  for (;;) {
    ssize_t n = read(fd, text + len, sizeof text - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += size_t(n);
    if (len == sizeof text - 1) break;
  }
  close(fd);
  text[len] = '\0';
  // The name may hold spaces and parentheses: the fields start after its last ')'.
  const char *p = std::strrchr(text, ')');
  if (!p || !p[1]) return false;
  p += 2;
  // After the name come fields 3 onwards.
  for (int field = 3; field < 22 && p; ++field) {
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  return p && std::sscanf(p, "%llu", out) == 1;
}

// host.conf's "clock.offset": whole seconds (negative ones too) by which the system clock
// stands apart from the Linux clock, as a Windows clock can be set.  Parsed when the settings
// are read, so that reading the clock makes no system call beyond the clock's own; `real` is
// that reading (while the thread's view of the settings holds, it alone dates the view).
int64_t clock_offset(const struct timespec &real) {
  static std::atomic<int64_t> kept{0};
  try {
    int64_t seconds = 0;
    if (!settings_clock_offset_at(int64_t(real.tv_sec) * 1000000000 + real.tv_nsec, &seconds))
      seconds = settings_clock_offset();
    // Written only when it changes: a store at every read would bounce the line between the
    // threads that read the clock.
    if (kept.load(std::memory_order_relaxed) != seconds)
      kept.store(seconds, std::memory_order_relaxed);
    return seconds;
  } catch (const std::bad_alloc &) {
    // Without memory to read the settings the clock keeps the offset it had.
    return kept.load(std::memory_order_relaxed);
  }
}

// host.conf's "clock.virtual_sleep": when 1, a sleep of this process moves its clocks on by
// the duration instead of waiting, so that rules of many seconds are run through at once.
struct VirtualSleep {
  std::mutex mutex;
  uint64_t generation = 0;
  bool on = false;
};

bool virtual_sleep() {
  static VirtualSleep *kept = new VirtualSleep;  // lives for the process
  try {
    const uint64_t generation = settings_generation();
    std::lock_guard<std::mutex> lock(kept->mutex);
    if (kept->generation == generation) return kept->on;
    std::shared_ptr<const Settings> s = settings();
    bool on = false;
    for (const auto &[key, value] : s->lines)
      if (key == "clock.virtual_sleep") on = value == "1";
    kept->on = on;
    kept->generation = s->generation;
    return on;
  } catch (const std::bad_alloc &) {
    return kept->on;
  }
}

// host.conf's "clock.sleep_log": a file name of the host root; when set, every sleep of this
// process appends its duration in milliseconds as a line to that file and returns at once, so
// that a test can read the pauses a rule made.
struct SleepLog {
  std::mutex mutex;
  uint64_t generation = 0;
  std::string file;
};

std::string sleep_log() {
  static SleepLog *kept = new SleepLog;  // lives for the process
  try {
    const uint64_t generation = settings_generation();
    std::lock_guard<std::mutex> lock(kept->mutex);
    if (kept->generation == generation) return kept->file;
    std::shared_ptr<const Settings> s = settings();
    std::string file;
    for (const auto &[key, value] : s->lines)
      if (key == "clock.sleep_log") file = value;
    kept->file = file;
    kept->generation = s->generation;
    return file;
  } catch (const std::bad_alloc &) {
    return std::string();
  }
}

bool log_sleep(uint32_t milliseconds) {
  const std::string file = sleep_log();
  if (file.empty() || file.find('/') != std::string::npos) return false;
  const std::string path = host_root() + "/" + file;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[16];
    const int n = snprintf(line, sizeof line, "%u\n", milliseconds);
    if (n > 0) (void)!write(fd, line, size_t(n));
    close(fd);
  }
  return true;
}

// Milliseconds the process's virtual sleeps moved its clocks on.
std::atomic<int64_t> &slept_ms() {
  static std::atomic<int64_t> ms{0};
  return ms;
}

}  // namespace
}  // namespace nthost

using namespace nthost;

void host_get_system_time_as_file_time(nt_filetime_t *out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += time_t(clock_offset(ts));
  const int64_t slept = slept_ms().load(std::memory_order_relaxed);
  if (slept != 0) {
    const int64_t ns = int64_t(ts.tv_nsec) + (slept % 1000) * 1000000;
    ts.tv_sec += time_t(slept / 1000 + ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
  }
  *out = filetime_of(ts);
}

void host_get_system_time(host_system_time_t *out) {
  nt_filetime_t now;
  host_get_system_time_as_file_time(&now);
  host_file_time_to_system_time(&now, out);
}

uint64_t host_get_tick_count64() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000 +
         uint64_t(slept_ms().load(std::memory_order_relaxed));
}

bool host_get_process_times(nt_filetime_t *creation, nt_filetime_t *exit, nt_filetime_t *kernel,
                            nt_filetime_t *user) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return fail(host_errno_to_win32(errno), false);
  auto ticks = [](const struct timeval &tv) {
    return filetime_of(int64_t(tv.tv_sec) * kTicksPerSecond + int64_t(tv.tv_usec) * 10);
  };
  if (kernel) *kernel = ticks(ru.ru_stime);
  if (user) *user = ticks(ru.ru_utime);
  if (exit) *exit = filetime_of(int64_t(0));
  if (creation) {
    // The start time in /proc counts clock ticks since boot; the boot is now less the uptime.
    *creation = filetime_of(int64_t(0));
    unsigned long long start = 0;
    if (start_ticks(&start)) {
      struct timespec real, boot;
      clock_gettime(CLOCK_REALTIME, &real);
      clock_gettime(CLOCK_BOOTTIME, &boot);
      int64_t hz = sysconf(_SC_CLK_TCK);
      int64_t boot_ticks = (int64_t(real.tv_sec) - boot.tv_sec) * kTicksPerSecond +
                           (int64_t(real.tv_nsec) - boot.tv_nsec) / 100;
      *creation = filetime_of(boot_ticks + HOST_EPOCH_FILETIME +
                              int64_t(start) * kTicksPerSecond / (hz > 0 ? hz : 100));
    }
  }
  return true;
}

void host_sleep(uint32_t milliseconds) {
  if (log_sleep(milliseconds)) return;
  if (virtual_sleep()) {
    slept_ms().fetch_add(int64_t(milliseconds), std::memory_order_relaxed);
    return;
  }
  struct timespec ts = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t host_get_time_zone_information(host_time_zone_information_t *out) {
  *out = host_time_zone_information_t();
  std::lock_guard<std::mutex> lock(tz_mutex());
  tzset();
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  struct tm jan = {};
  jan.tm_year = tm_now.tm_year;
  jan.tm_mday = 1;
  time_t start = timegm(&jan);
  // Walk the year a day at a time; each change of daylight saving is then found to the second.
  long std_off = tm_now.tm_isdst > 0 ? 0 : tm_now.tm_gmtoff;
  long dst_off = tm_now.tm_isdst > 0 ? tm_now.tm_gmtoff : 0;
  bool have_std = tm_now.tm_isdst <= 0, have_dst = tm_now.tm_isdst > 0;
  time_t to_dst = 0, to_std = 0;
  struct tm prev;
  localtime_r(&start, &prev);
  for (int day = 1; day <= 366; ++day) {
    time_t t = start + time_t(day) * 86400;
    struct tm cur;
    localtime_r(&t, &cur);
    if ((cur.tm_isdst > 0) != (prev.tm_isdst > 0)) {
      time_t change = find_change(t - 86400, t, prev.tm_isdst);
      if (cur.tm_isdst > 0 && !to_dst) to_dst = change;
      if (cur.tm_isdst <= 0 && !to_std) to_std = change;
    }
    if (cur.tm_isdst > 0 && !have_dst) {
      dst_off = cur.tm_gmtoff;
      have_dst = true;
    }
    if (cur.tm_isdst <= 0 && !have_std) {
      std_off = cur.tm_gmtoff;
      have_std = true;
    }
    prev = cur;
  }
  if (!have_std) std_off = tm_now.tm_gmtoff;
  out->bias = int32_t(-std_off / 60);
  host_time_copy_name(out->standard_name, tzname[0]);
  host_time_copy_name(out->daylight_name, tzname[1]);
  if (!have_dst || !to_dst || !to_std) return HOST_TIME_ZONE_ID_UNKNOWN;
  out->daylight_bias = int32_t(-(dst_off - std_off) / 60);
  out->daylight_date = rule_of(to_dst, std_off);
  out->standard_date = rule_of(to_std, dst_off);
  return tm_now.tm_isdst > 0 ? HOST_TIME_ZONE_ID_DAYLIGHT : HOST_TIME_ZONE_ID_STANDARD;
}

bool host_file_time_to_local_file_time(const nt_filetime_t *in, nt_filetime_t *out) {
  struct tm tm;
  if (!local_tm(time(nullptr), &tm)) return fail(NT_ERROR_INVALID_PARAMETER, false);
  *out = filetime_of(ticks_of(*in) + int64_t(tm.tm_gmtoff) * kTicksPerSecond);
  return true;
}

bool host_file_time_to_system_time(const nt_filetime_t *in, host_system_time_t *out) {
  int64_t ticks = ticks_of(*in);
  if (ticks < 0) return fail(NT_ERROR_INVALID_PARAMETER, false);
  int64_t rel = ticks - HOST_EPOCH_FILETIME;
  int64_t sec = floor_div(rel, kTicksPerSecond);
  int64_t ms = (rel - sec * kTicksPerSecond) / 10000;
  time_t t = time_t(sec);
  struct tm tm;
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > kMaxYear)
    return fail(NT_ERROR_INVALID_PARAMETER, false);
  from_tm(tm, uint16_t(ms), out);
  return true;
}

bool host_system_time_to_file_time(const host_system_time_t *in, nt_filetime_t *out) {
  if (in->year < 1601 || in->year > kMaxYear || in->month < 1 || in->month > 12 || in->day < 1 ||
      in->day > days_in_month(in->year, in->month) || in->hour > 23 || in->minute > 59 ||
      in->second > 59 || in->milliseconds > 999)
    return fail(NT_ERROR_INVALID_PARAMETER, false);
  struct tm tm = {};
  tm.tm_year = in->year - 1900;
  tm.tm_mon = in->month - 1;
  tm.tm_mday = in->day;
  tm.tm_hour = in->hour;
  tm.tm_min = in->minute;
  tm.tm_sec = in->second;
  int64_t sec = int64_t(timegm(&tm));
  *out = filetime_of(sec * kTicksPerSecond + int64_t(in->milliseconds) * 10000 +
                     HOST_EPOCH_FILETIME);
  return true;
}

bool host_system_time_to_tz_local_time(const host_system_time_t *utc, host_system_time_t *local) {
  nt_filetime_t ft;
  if (!host_system_time_to_file_time(utc, &ft)) return false;
  int64_t sec = floor_div(ticks_of(ft) - HOST_EPOCH_FILETIME, kTicksPerSecond);
  struct tm tm;
  if (!local_tm(time_t(sec), &tm)) return fail(NT_ERROR_INVALID_PARAMETER, false);
  from_tm(tm, utc->milliseconds, local);
  return true;
}

uint32_t host_processor_type() {
#if defined(__i386__) || defined(__x86_64__)
  return HOST_PROCESSOR_INTEL_PENTIUM;
#else
  return 0;
#endif
}
