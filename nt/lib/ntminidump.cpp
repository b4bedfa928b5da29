// Crash dumps: the settings, the crash dump path, the crash filter and dumps on demand.  The
// dump writer is the host layer's (host_dump.h): Linux has no dump library to load.
#include "nt/ntminidump.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_dump.h"
#include "host/host_file.h"
#include "host/host_module.h"
#include "host/host_time.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kHomeRoom = 9;        // "\var\log" and its terminator after the home
constexpr size_t kOnDemandMax = 2047;  // characters of a caller's dump path
constexpr uint16_t kNtminidumpEventCategory = 8;
constexpr uint32_t kNtminidumpEventId = 1024;
constexpr const char *kCrashComment = "Unhandled exception was caught!";

struct Settings {
  uint32_t dump_type = NT_MINIDUMP_DEFAULT_TYPE;
  char crash_path[kPathSize] = {};
  std::string program_path;  // the executable's Windows path, for the event text
};

Settings g_settings;
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_filter_installed{false};

// Holds the library lock for a scope.
struct CriticalSection {
  CriticalSection() { nt_enter_critical_section(); }
  ~CriticalSection() { nt_leave_critical_section(); }
};

bool is_directory(const std::string &path) {
  const uint32_t a = host_get_file_attributes(host_utf16(path).c_str());
  return a != HOST_INVALID_FILE_ATTRIBUTES && (a & HOST_FILE_ATTRIBUTE_DIRECTORY);
}

// The home: HostData, or ProductHome when HostData is not set.
bool read_home(std::string *home) {
  char buf[kPathSize];
  buf[0] = '\0';
  if (ntregy_get_param(NTREGY_PARAM_HOST_DATA, sizeof buf, buf, nullptr) != 0 || !buf[0]) {
    buf[0] = '\0';
    if (ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, sizeof buf, buf, nullptr) != 0) return false;
  }
  buf[sizeof buf - 1] = '\0';
  *home = buf;
  return !home->empty() && home->size() + kHomeRoom <= kPathSize - 1;
}

// The program's file name without directory and extension; empty when it cannot be read.
std::string ntminidump_program_name(std::string *full) {
  char16_t path[kPathSize];
  const uint32_t n = host_get_module_file_name(nullptr, path, kPathSize);
  if (n == 0 || n >= kPathSize) return std::string();
  *full = host_utf8(std::u16string_view(path, n));
  std::string name = *full;
  const size_t sep = name.find_last_of("\\/");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool initialise() {
  uint32_t disabled = 0;
  if (ntregy_get_param(NTREGY_PARAM_DISABLE_MINI_DUMP, sizeof disabled, &disabled, nullptr) == 0 &&
      disabled != 0)
    return false;
  std::string home;
  if (!read_home(&home)) return false;
  const std::string log_dir = home + "\\var\\log";
  if (!is_directory(log_dir) || !is_directory(home + "\\bin")) return false;
  uint32_t type = 0;
  const uint32_t dump_type =
      ntregy_get_param(NTREGY_PARAM_MINI_DUMP_TYPE, sizeof type, &type, nullptr) == 0
          ? type
          : NT_MINIDUMP_DEFAULT_TYPE;

  CriticalSection lock;
  if (g_initialised) return true;
  std::string full;
  std::string program = ntminidump_program_name(&full);
  if (program.empty()) program = "MiniDump";
  g_settings.program_path = full.empty() ? "Unknown" : full;
  g_settings.dump_type = dump_type;
  snprintf(g_settings.crash_path, sizeof g_settings.crash_path, "%s\\%s.%u.dmp", log_dir.c_str(),
           program.c_str(), unsigned(getpid()));
  g_initialised = true;
  return true;
}

// The error event's text of a written dump, split around the thread id that nt_log_event
// puts in front of every event.
void event_parts(const char *path, const char *comment, std::string *head, std::string *tail) {
  *head = g_settings.program_path + " (pid: " + std::to_string(getpid()) + ", tid: ";
  *tail = std::string(") nt_gendump(\"") + path + "\"): " + comment;
}

bool install_filter() {
  std::string head, tail;
  event_parts(g_settings.crash_path, kCrashComment, &head, &tail);
  nt_sid_t *sid = nullptr;
  char sid_text[256] = {};
  if (nt_get_user_sid(&sid) && sid) nt_sid_to_str(sid, sid_text, sizeof sid_text);
  const std::u16string wide = host_utf16(g_settings.crash_path);
  const host_crash_filter_t filter{
      wide.c_str(), g_settings.dump_type,     kCrashComment,     head.c_str(), tail.c_str(),
      sid_text,     kNtminidumpEventCategory, kNtminidumpEventId};
  return host_set_crash_filter(&filter);
}

// Writes one dump to path: nothing without a path or when the file cannot be created.
void write_dump(const char *path, const char *comment) {
  if (!path || !*path) return;
  host_handle_t file = host_create_file(host_utf16(path).c_str(),
                                        HOST_GENERIC_READ | HOST_GENERIC_WRITE,
                                        HOST_FILE_SHARE_READ, HOST_CREATE_ALWAYS, 0);
  if (!file) return;
  const int fd = host_open_osfhandle(file, 0);
  if (fd < 0) {
    host_close_handle(file);
    return;
  }
  const bool written = host_write_dump(fd, g_settings.dump_type, comment);
  if (written) fsync(fd);
  close(fd);
  if (written) nt_log_event(NT_EVENTLOG_ERROR_TYPE, "nt_gendump(\"%s\"): %s", path, comment);
}

}  // namespace

extern "C" {

int nt_initialize_minidump(void) {
  if (g_initialised) return 1;
  return host_no_throw(0, [] { return initialise() ? 1 : 0; });
}

void nt_register_minidump(int) {
  if (g_filter_installed || !nt_initialize_minidump()) return;
  host_no_throw(false, [] {
    CriticalSection lock;
    if (g_filter_installed) return true;
    // Console or not, the run-time's error messages already go to standard error here, and
    // this host has no fault dialog box to switch off.
    if (!install_filter()) return false;
    g_filter_installed = true;
    return true;
  });
}

void nt_write_minidump(const char *path, const char *comment) {
  if (!g_initialised) return;
  host_no_throw(false, [&] {
    const char *text = comment ? comment : "";
    char own[kPathSize + 16];
    if (!path) {
      // "<program>.<pid>.dmp" becomes "<program>.<pid>.<ticks>.dmp".
      const size_t n = strlen(g_settings.crash_path);
      snprintf(own, sizeof own, "%.*s%u.dmp", int(n - 3), g_settings.crash_path,
               unsigned(uint32_t(host_get_tick_count64())));
      path = own;
    } else if (strlen(path) > kOnDemandMax) {
      return false;
    }
    write_dump(path, text);
    nt_debug_trace("nt_write_minidump(%s): %s\n", path, text);
    return true;
  });
}

}  // extern "C"
