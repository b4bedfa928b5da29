// Unix calls the platform lacks: string comparison without case, sleeping, process and system
// facts, the time of day, and password input.  Also the helpers the file calls share.
#include "nt/unixemu.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/host_conin.h"
#include "host/host_time.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "unixemu_priv.h"

namespace unixemu {

bool wide_path(const char *path, WidePath &out) {
  return nt_get_wide_path(path, out, sizeof out) == 0;
}

int fail_with(uint32_t code) {
  host_set_last_error(code);
  errno = nt_win32error2errno(code);
  return -1;
}

int64_t dst_correction(int64_t ticks) {
  // Whole milliseconds on both sides: the calendar form keeps no finer part.
  ticks -= ticks % 10000;
  nt_filetime_t ft = filetime_of(ticks), local_now, local_then;
  host_system_time_t utc, local;
  if (!host_file_time_to_local_file_time(&ft, &local_now) ||
      !host_file_time_to_system_time(&ft, &utc) ||
      !host_system_time_to_tz_local_time(&utc, &local) ||
      !host_system_time_to_file_time(&local, &local_then))
    return 0;
  return ticks_of(local_now) - ticks_of(local_then);
}

int64_t ticks_1980_local() {
  host_system_time_t st = {1980, 1, 2, 1, 0, 0, 0, 0};
  nt_filetime_t as_utc;
  host_system_time_t local;
  nt_filetime_t local_ft;
  if (!host_system_time_to_file_time(&st, &as_utc) ||
      !host_system_time_to_tz_local_time(&st, &local) ||
      !host_system_time_to_file_time(&local, &local_ft))
    return ticks_of(as_utc);
  // Local midnight is UTC midnight less the zone's offset on that day.
  return 2 * ticks_of(as_utc) - ticks_of(local_ft);
}

bool local_time_volume(const char *path, bool *local) {
  *local = false;
  int kind = NT_FS_OTHER;
  if (nt_get_fs_type(path, &kind) != 0) {
    // Only lack of memory is a failure: the times cannot be told right without the volume's kind.
    if (host_get_last_error() != NT_ERROR_NOT_ENOUGH_MEMORY) return true;
    fail_with(NT_ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  *local = kind == NT_FS_FAT ||
           (kind == NT_FS_CDFS && (nt_osinfo() & (NT_OS_NT3 | NT_OS_NT4)) != 0);
  return true;
}

}  // namespace unixemu

using namespace unixemu;

namespace {

unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// The last value gettimeofday returned, in microseconds since 1970.
std::atomic<int64_t> last_time_of_day{0};

// The time-zone answer of gettimeofday, kept while the UTC minute (and TZ) stays the same.
struct ZoneAnswer {
  std::mutex mutex;
  bool valid = false;
  host_system_time_t minute = {};
  std::string tz;
  struct unix_nt_timezone answer = {};
};

ZoneAnswer &zone_answer() {
  static ZoneAnswer z;
  return z;
}

bool same_minute(const host_system_time_t &a, const host_system_time_t &b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute;
}

struct unix_nt_timezone time_zone() {
  host_system_time_t now;
  host_get_system_time(&now);
  const char *tz_env = std::getenv("TZ");
  const char *tz = tz_env ? tz_env : "";
  ZoneAnswer &z = zone_answer();
  std::lock_guard<std::mutex> lock(z.mutex);
  if (z.valid && same_minute(z.minute, now) && z.tz == tz) return z.answer;
  host_time_zone_information_t info;
  uint32_t id = host_get_time_zone_information(&info);
  struct unix_nt_timezone answer;
  answer.tz_minuteswest = info.bias + (info.standard_date.month != 0 ? info.standard_bias : 0);
  answer.tz_dsttime = id == HOST_TIME_ZONE_ID_DAYLIGHT && info.daylight_date.month != 0 &&
                      info.daylight_bias != 0;
  // Keeping the answer needs a copy of TZ; without memory for it the next call asks again.
  z.valid = host_no_throw_with([] { return false; }, [&] {
    z.tz = tz;
    return true;
  });
  z.minute = now;
  z.answer = answer;
  return answer;
}

// getpass's buffer: the whole line, up to 1023 bytes.
char password[1024];

}  // namespace

int unix_nt_strcasecmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = fold(*a), y = fold(*b);
    if (x != y || x == 0) return int(x) - int(y);
  }
}

int unix_nt_strncasecmp(const char *a, const char *b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    unsigned char x = fold(*a), y = fold(*b);
    if (x != y || x == 0) return int(x) - int(y);
  }
  return 0;
}

int unix_nt_putenv(char *string) {
  const char *eq = string != nullptr ? strchr(string, '=') : nullptr;
  if (eq == nullptr || eq == string) {
    errno = EINVAL;
    return -1;
  }
  if (eq[1] == '\0') {
    // The platform keeps an empty assignment as a variable of empty value; an action must see
    // the variable absent instead.
    const std::string name(string, size_t(eq - string));
    return unsetenv(name.c_str());
  }
  return putenv(string);
}

unsigned unix_nt_sleep(unsigned seconds) {
  // In steps that the millisecond count of the host's sleep can hold.
  uint64_t ms = uint64_t(seconds) * 1000;
  while (ms > 0) {
    uint32_t step = ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(ms);
    host_sleep(step);
    ms -= step;
  }
  return 0;
}

void *unix_nt_sbrk(intptr_t increment) {
  (void)increment;
  return nullptr;
}

int32_t unix_nt_fpathconf(int fd, int name) {
  (void)fd;
  return name == 3 ? 255 : 0;
}

int32_t unix_nt_sysconf(int name) {
  if (name == 2) return 1000;
  if (name == 4) return 2147483647;
  return 0;
}

int unix_nt_uname(struct unix_nt_utsname *buf) {
  // Everything is asked before anything is written: a call that runs out of memory fails
  // whole.
  char node[16];
  if (host_no_throw_errno(-1, [&] {
        std::snprintf(node, sizeof node, "%.15s", host_computer_name().c_str());
        return 0;
      }) != 0)
    return -1;
  host_os_version_t v = {};
  if (!host_get_version(&v) && host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY)
    return fail_with(NT_ERROR_NOT_ENOUGH_MEMORY);
  std::memset(buf, 0, sizeof *buf);
  std::snprintf(buf->sysname, sizeof buf->sysname, "NT");
  std::snprintf(buf->nodename, sizeof buf->nodename, "%s", node);
  std::snprintf(buf->release, sizeof buf->release, "%d.%d", int(v.major), int(v.minor));
  std::snprintf(buf->version, sizeof buf->version, "X");
  const char *machine;
  switch (host_processor_type()) {
    case 486: machine = "i486"; break;
    case 586: machine = "i586"; break;
    case 4000: machine = "mips_R4000"; break;
    case 21064: machine = "alpha"; break;
    default: machine = "i386"; break;
  }
  std::snprintf(buf->machine, sizeof buf->machine, "%s", machine);
  return 0;
}

int64_t unix_nt_times(struct unix_nt_tms *buf) {
  nt_filetime_t creation, exit, kernel, user;
  if (!host_get_process_times(&creation, &exit, &kernel, &user)) {
    errno = nt_win32error2errno(host_get_last_error());
    return -1;
  }
  int32_t user_ms = int32_t(ticks_of(user) / 10000);
  int32_t kernel_ms = int32_t(ticks_of(kernel) / 10000);
  buf->tms_utime = user_ms;
  buf->tms_stime = kernel_ms;
  buf->tms_cutime = user_ms;
  buf->tms_cstime = kernel_ms;
  return int64_t(host_get_tick_count64());
}

int unix_nt_gettimeofday(struct unix_nt_timeval *tv, struct unix_nt_timezone *tz) {
  if (tv) {
    nt_filetime_t ft;
    host_get_system_time_as_file_time(&ft);
    int64_t now;
    if (nt_osinfo() & NT_OS_WIN32S)
      now = (ticks_of(ft) - kEpochTicks) / 10000 * 1000;  // a clock of milliseconds
    else
      now = (ticks_of(ft) - kEpochTicks + 5) / 10;
    int64_t last = last_time_of_day.load();
    int64_t next;
    do {
      next = now > last ? now : last + 1;
    } while (!last_time_of_day.compare_exchange_weak(last, next));
    tv->tv_sec = int32_t(next / 1000000);
    tv->tv_usec = int32_t(next % 1000000);
  }
  if (tz) *tz = time_zone();
  return 0;
}

int64_t unix_nt_time(int64_t *t) {
  nt_filetime_t ft;
  host_get_system_time_as_file_time(&ft);
  int64_t now = (ticks_of(ft) - kEpochTicks) / kTicksPerSecond;
  if (t) *t = now;
  return now;
}

char *unix_nt_getpass(const char *prompt) {
  if (prompt && *prompt) std::fputs(prompt, stdout);
  std::fflush(stdout);
  host_conin_t in = host_conin_begin();
  if (!in) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t n = 0;
  for (;;) {
    int c = host_conin_getch(in);
    if (c < 0 || c == '\r' || c == '\n') break;
    if (c == '\b') {
      // One character back: a multibyte character goes whole.
      while (n > 0 && (static_cast<unsigned char>(password[n - 1]) & 0xC0) == 0x80) --n;
      if (n > 0) --n;
      continue;
    }
    // Input of any length is read to its end; what does not fit is dropped.
    if (n < sizeof password - 1) password[n++] = char(c);
  }
  host_conin_end(in);
  password[n] = '\0';
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return password;
}
