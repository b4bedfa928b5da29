// The message layer's daemon side: daemon mode and its pipe reader, log files, the event log
// opened for a report, the writer of event records and the event categories.  It fills the
// layer's daemon seam (imsg_daemon_hooks): the log stream, the event writer, the drain and the
// category setter.
#include "ks/imsg_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/host_eventlog.h"
#include "imsg_priv.h"
#include "ks/date.h"
#include "ks/eventlog.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "no_throw.h"
#include "nt/ntminidump.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"

namespace {

constexpr const char *kImsgDaemonSourceName = "imsg_daemon.cpp";
constexpr const char *kEventSource = "Quillon";
constexpr int kPipeBuffer = 1024;
constexpr size_t kImsgDaemonReadChunk = 200;
constexpr size_t kLineMax = 198;    // bytes of a caught line that are kept
constexpr int kDrainWaitMs = 5000;
constexpr int kMaxCrs = 100;        // newlines of a message that get a CR
constexpr size_t kMarkLength = 10;
constexpr uint16_t kNoCategory = 0;

// The marker that stands for the event log handle where the file-based log takes its place.
host_event_source_t const kFileLogMarker = reinterpret_cast<host_event_source_t>(intptr_t(1));

const struct {
  const char *prefix;
  uint16_t category;
} kCategories[] = {
    {"brokd", 1},          {"view_server", 2},     {"vob_server", 3},
    {"vobrpc_server", 4},  {"db_server", 5},       {"promote_server", 6},
    {"credmap_server", 7}, {"sync_import", 9},     {"sync_export", 10},
    {"ws_helper", 12},     {"shipping_server", 14}, {"admin_server", 13},
    {"vobsnap", 16},       {"lockmgr", 17},        {"qlfs_server", 18},
    {"qlcredmgr", 19},     {"host_agent", 21},     {"tdadm_server", 20},
    {"abe", 22},           {"nplogon", 11},        {"bbtdadm_server", 23},
    {"syncmgr_server", 24}, {"vob_synctool", 25},  {"bb_synctool", 26},
    {"typemgr_server", 27}, {"access_log", 28},
};

// The drain event: set by the reader when it sees the mark, taken by one waiting printer.
struct AutoResetEvent {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  void signal() {
    std::lock_guard<std::mutex> lock(m);
    set = true;
    cv.notify_one();
  }
  bool wait(int ms) {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set; })) return false;
    set = false;
    return true;
  }
};

struct DaemonState {
  bool daemon = false;
  bool suspended = false;
  host_event_source_t event_log = nullptr;  // or kFileLogMarker
  int event_log_users = 0;
  int log_users = 0;
  std::string header_format;  // message 71, localised, once read
  int pipe_read = -1;
  AutoResetEvent *drained = nullptr;  // exists in daemon mode only
  uint16_t category = IMSG_DEFAULT_CATEGORY;
  // The log stream is shared with the reader thread, which writes caught lines to it.
  std::mutex log_mutex;
};

DaemonState &st() { return ks::process_state<DaemonState>(); }

bool file_log_platform() { return (nt_osinfo() & NT_OS_ANY_9X) != 0; }

// Message `index` of the layer's table on standard error; with perror when `with_errno`.
void say(int index, int with_errno, ...) {
  char text[512];
  va_list args;
  va_start(args, with_errno);
  const int r = imsg_vsnprintf_taggable(IMSG_TAG_WHEN_ENABLED, text, sizeof text,
                                        _imsg_ks_msg_table_adr(), index, args);
  va_end(args);
  if (r < 0) text[0] = '\0';
  if (with_errno) {
    perror(text);
  } else {
    fputs(text, stderr);
    fflush(stderr);
  }
}

// Opens the event log unless it is open; false after message 72.
bool open_event_log() {
  DaemonState &s = st();
  if (s.event_log) return true;
  if (file_log_platform()) {
    s.event_log = kFileLogMarker;
    return true;
  }
  s.event_log = host_register_event_source(nullptr, kEventSource);
  if (s.event_log) return true;
  say(ks::IMSG_MSG_NO_EVENT_LOG, 0, int(host_get_last_error()));
  return false;
}

void close_event_log() {
  DaemonState &s = st();
  if (s.event_log && s.event_log != kFileLogMarker) host_deregister_event_source(s.event_log);
  s.event_log = nullptr;
}

int event_write(int kind, const char *text);

// The event writer of the seam is set while the event log is open.
void count_event_log_user() {
  DaemonState &s = st();
  ++s.event_log_users;
  ks::imsg_daemon().event_write = event_write;
}

// Reports one record of `type` with `text`: 0, or -1 when it could not be reported.
int imsg_daemon_report(uint16_t type, const char *text) {
  DaemonState &s = st();
  const uint32_t pid = uint32_t(getpid());
  const char *strings[1] = {text};
  if (file_log_platform()) {
    eventlog_handle_t h = eventlog_open(nullptr, kEventSource);
    if (!h) {
      say(ks::IMSG_MSG_NO_EVENT_LOG, 0, int(host_get_last_error()));
      return -1;
    }
    const int ok = eventlog_report(h, type, s.category, IMSG_EVENT_ID, nullptr, 1, sizeof pid,
                                   strings, &pid);
    eventlog_close(h);
    return ok ? 0 : -1;
  }
  host_event_source_t source = s.event_log;
  const bool own = !source || source == kFileLogMarker;
  if (own) source = host_register_event_source(nullptr, kEventSource);
  if (!source) return -1;
  nt_sid_t *sid = nullptr;
  nt_get_user_sid(&sid);
  const bool ok = host_report_event(source, type, s.category, IMSG_EVENT_ID, sid, 1, sizeof pid,
                                    strings, &pid);
  if (own) host_deregister_event_source(source);
  return ok ? 0 : -1;
}

// The seam's writer: a delivered text while the event log is open.
int event_write(int kind, const char *text) {
  if (FILE *log = ks::imsg_daemon().log_stream) return imsg_fputs(text, log);
  return ks::no_throw(-1, [&] {
    imsg_drain_pipes();
    std::string t = text;
    const size_t first = t.find('\n');
    if (first != std::string::npos && first == t.size() - 1) {
      t.pop_back();
    } else if (first != std::string::npos) {
      std::string crlf;
      int crs = 0;
      for (char c : t) {
        if (c == '\n' && crs < kMaxCrs) {
          crlf += '\r';
          ++crs;
        }
        crlf += c;
      }
      t.swap(crlf);
    }
    imsg_strip_style_chars(t.data(), t.c_str());
    return imsg_daemon_report(uint16_t(imsg_nt_event_type(imsg_kind_t(kind))), t.c_str());
  });
}

// --- The reader of the daemon's pipe ---

bool blank(const char *line, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return false;
  return true;
}

void caught_line(char *line, size_t n) {
  DaemonState &s = st();
  line[n] = '\0';
  if (n >= kMarkLength && memcmp(line, IMSG_PIPE_MARK, kMarkLength) == 0) {
    if (s.drained) s.drained->signal();
    return;
  }
  if (blank(line, n)) return;
  {
    std::lock_guard<std::mutex> lock(s.log_mutex);
    if (FILE *log = ks::imsg_daemon().log_stream) {
      line[n] = '\n';
      line[n + 1] = '\0';
      imsg_fputs(line, log);
      return;
    }
  }
  imsg_daemon_report(uint16_t(HOST_EVENTLOG_WARNING_TYPE), line);
}

void *reader(void *arg) {
  const int fd = int(intptr_t(arg));
  char chunk[kImsgDaemonReadChunk];
  char line[kLineMax + 3];  // the kept bytes, a CR that may precede the LF, LF and NUL
  size_t seen = 0;          // bytes of the current line, kept or not
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (c != '\n') {
        if (seen < kLineMax + 1) line[seen] = c;
        ++seen;
        continue;
      }
      size_t n = seen < kLineMax + 1 ? seen : kLineMax + 1;
      if (seen <= kLineMax + 1 && n > 0 && line[n - 1] == '\r') --n;
      if (n > kLineMax) n = kLineMax;
      caught_line(line, n);
      seen = 0;
    }
  }
  return nullptr;
}

// Gives a standard stream a descriptor when it has none, on the null device (the platform's
// "nul", which this host's file names do not know).
void give_descriptor(FILE *stream, int fd) {
  if (fileno(stream) >= 0) return;
  if (freopen("/dev/null", "w", stream) && fileno(stream) != fd) dup2(fd, fileno(stream));
}

// Closes the pipe and descriptors 1 and 2, and restores these from their copies.
void restore(int pipe_fds[2], int saved_out, int saved_err) {
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (saved_out >= 0) {
    dup2(saved_out, 1);
    close(saved_out);
  }
  if (saved_err >= 0) {
    dup2(saved_err, 2);
    close(saved_err);
  }
}

// The log header's message, localised, read once.
const std::string &header_format() {
  DaemonState &s = st();
  if (s.header_format.empty()) {
    const char *text = ks::imsg_msg_text(_imsg_ks_msg_table_adr(), ks::IMSG_MSG_LOG_IDENTITY);
    if (!text) pfm_assert_fail("hdrfmt != NULL", kImsgDaemonSourceName, __LINE__);
    s.header_format = text;
  }
  return s.header_format;
}

void write_header(FILE *log) {
  std::string head = "\n" + std::string(67, '*') + "\n";
  imsg_fputs(head.c_str(), log);
  char text[2048];
  const std::string &fmt = header_format();
  const char *date = date_fmt_long_date_time(unix_nt_time(nullptr));
  const char *login = sysutl_myloginname();
  if (imsg_snprintf(text, sizeof text, fmt.c_str(), -1, date ? date : "", sysutl_myhostname(),
                    int(getpid()), login ? login : "") >= 0)
    imsg_fputs(text, log);
}

// Installs the category setter before any program name is set.
[[maybe_unused]] const bool g_seam_filled = [] {
  ks::imsg_daemon().set_category = imsg_nt_set_category;
  return true;
}();

}  // namespace

extern "C" {

int imsg_init_daemon(void) {
  ks::imsg_init();
  DaemonState &s = st();
  if (s.daemon) return 0;
  if (!open_event_log()) return -1;
  count_event_log_user();
  // The reader reports with the user SID too: it is read here, before that thread exists.
  nt_sid_t *sid = nullptr;
  nt_get_user_sid(&sid);

  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    say(ks::IMSG_MSG_NO_PIPE, 1);
    return -1;
  }
  // The kernel rounds the size up to its smallest pipe; the reader's chunks stay 200 bytes.
  (void)fcntl(fds[1], F_SETPIPE_SZ, kPipeBuffer);
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  if (saved_out < 0 || saved_err < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) {
    const int e = errno;
    restore(fds, saved_out, saved_err);
    errno = e;
    say(ks::IMSG_MSG_NO_PIPE_DUP, 1);
    return -1;
  }
  give_descriptor(stdout, 1);
  give_descriptor(stderr, 2);
  auto *event = new (std::nothrow) AutoResetEvent;
  if (!event) {
    restore(fds, saved_out, saved_err);
    errno = ENOMEM;
    say(ks::IMSG_MSG_NO_PIPE_EVENT, 1);
    return -1;
  }
  // Children inherit descriptors 1 and 2 (the write end) and never the read end, which keeps
  // its close-on-exec flag; the write end itself is needed only as 1 and 2.
  close(fds[1]);
  fds[1] = -1;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int e = pthread_create(&thread, &attr, reader, reinterpret_cast<void *>(intptr_t(fds[0])));
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete event;
    restore(fds, saved_out, saved_err);
    errno = e;
    say(ks::IMSG_MSG_NO_PIPE_READER, 1);
    return -1;
  }
  close(saved_out);
  close(saved_err);
  s.pipe_read = fds[0];
  s.drained = event;
  ks::imsg_daemon().drain = imsg_drain_pipes;
  nt_register_minidump(1);
  s.daemon = true;
  return 0;
}

int imsg_init_abe(void) {
  ks::imsg_init();
  DaemonState &s = st();
  if (s.daemon) return 0;
  if (!open_event_log()) return -1;
  count_event_log_user();
  give_descriptor(stdout, 1);
  give_descriptor(stderr, 2);
  s.daemon = true;
  return 0;
}

int imsg_am_daemon(void) { return st().daemon ? 1 : 0; }

int imsg_drain_pipes(void) {
  DaemonState &s = st();
  if (!s.drained) return 0;
  if (fputs(IMSG_PIPE_MARK "\n", stdout) == EOF) return EOF;
  if (fflush(stdout) != 0) return EOF;
  if (fflush(stderr) != 0) return EOF;
  return s.drained->wait(kDrainWaitMs) ? 0 : int(NT_WAIT_TIMEOUT);
}

void imsg_suspend_daemon_logging(void) {
  DaemonState &s = st();
  if (!s.daemon) {
    perror("Can't suspend daemon logging, process not a daemon");
    return;
  }
  if (s.suspended) return;
  ks::imsg_switch_state().ok = false;
  s.suspended = true;
}

void imsg_resume_daemon_logging(void) {
  DaemonState &s = st();
  if (!s.daemon) {
    perror("Can't resume daemon logging, process not a daemon");
    return;
  }
  if (!s.suspended) return;
  ks::imsg_switch_state().ok = true;
  s.suspended = false;
}

FILE *imsg_start_log(void) {
  ks::imsg_init();
  if (ks::imsg_daemon().log_stream) return stderr;
  if (open_event_log()) count_event_log_user();
  return stderr;
}

void imsg_end_log(void) {
  DaemonState &s = st();
  // The file-based event log that imsg_start_log opened is ended as the system one is: left
  // open, it would take every later message of the process away from its stream.
  if (file_log_platform() && !s.event_log) {
    imsg_end_log_file();
    return;
  }
  if (!s.event_log) return;
  if (--s.event_log_users > 0) return;
  s.event_log_users = 0;
  close_event_log();
  ks::imsg_daemon().event_write = nullptr;
}

FILE *imsg_start_log_file(const char *path) {
  ks::imsg_init();
  DaemonState &s = st();
  imsg_drain_pipes();
  ks::imsg_daemon_hooks &d = ks::imsg_daemon();
  if (!d.log_stream) {
    errno = 0;
    FILE *log = unix_nt_fopen(path, "r+");
    if (!log && errno == ENOENT) log = unix_nt_fopen(path, "w+");
    if (log) {
      fseeko(log, 0, SEEK_END);
    } else {
      log = stderr;
    }
    std::lock_guard<std::mutex> lock(s.log_mutex);
    d.log_stream = log;
    s.log_users = 1;
  }
  ks::no_throw([&] { write_header(d.log_stream); });
  return d.log_stream;
}

void imsg_end_log_file(void) {
  DaemonState &s = st();
  imsg_drain_pipes();
  if (--s.log_users > 0) return;
  s.log_users = 0;
  ks::imsg_daemon_hooks &d = ks::imsg_daemon();
  std::lock_guard<std::mutex> lock(s.log_mutex);
  if (d.log_stream && d.log_stream != stderr) fclose(d.log_stream);
  d.log_stream = nullptr;
}

int imsg_log_ref_count(void) { return st().log_users; }

void imsg_sync_log(int count) {
  DaemonState &s = st();
  if (count > 0) {
    s.log_users = count;
    return;
  }
  if (!ks::imsg_daemon().log_stream) return;
  s.log_users = 1;
  imsg_end_log();
}

void imsg_set_log_nextra_nls(void) {}

uint16_t imsg_nt_category(const char *program) {
  for (const auto &c : kCategories)
    if (unix_nt_strncasecmp(program, c.prefix, strlen(c.prefix)) == 0) return c.category;
  return kNoCategory;
}

void imsg_nt_set_category(const char *program) {
  const uint16_t c = imsg_nt_category(program);
  st().category = c == kNoCategory ? uint16_t(IMSG_DEFAULT_CATEGORY) : c;
}

}  // extern "C"
