// Dump files of this host's own layout and the crash filter that writes them.
//
// Everything the crash filter touches is prepared when it is installed (the dump path, the
// event line's texts, an alternate signal stack), so that the handler itself runs only
// async-signal-safe calls (open, write, close, time, getpid, gettid, sigaction, raise) on
// static buffers and never allocates.
#include "host/host_dump.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kPathMax = 4096;
constexpr size_t kTextMax = 4096;

// The machine number of the context stream (its ELF machine code), for the processor built
// for only: a constant for the other one would stand unused.
#if defined(__x86_64__)
constexpr uint32_t kMachine = 62;
#elif defined(__aarch64__)
constexpr uint32_t kMachine = 183;
#endif

// A little-endian record put together in a fixed buffer.
struct Out {
  unsigned char bytes[1024];
  size_t n = 0;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[n++] = uint8_t(v >> (8 * i));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[n++] = uint8_t(v >> (8 * i));
  }
};

bool host_dump_write_all(int fd, const void *data, size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The registers of a context: the machine and up to 40 64-bit values.
size_t context_registers(const ucontext_t *uc, uint32_t *machine, uint64_t *regs) {
  *machine = 0;
  if (!uc) return 0;
#if defined(__x86_64__)
  *machine = kMachine;
  for (int i = 0; i < NGREG; ++i) regs[i] = uint64_t(uc->uc_mcontext.gregs[i]);
  return NGREG;
#elif defined(__aarch64__)
  *machine = kMachine;
  for (int i = 0; i < 31; ++i) regs[i] = uc->uc_mcontext.regs[i];
  regs[31] = uc->uc_mcontext.sp;
  regs[32] = uc->uc_mcontext.pc;
  regs[33] = uc->uc_mcontext.pstate;
  return 34;
#else
  (void)regs;
  return 0;
#endif
}

// The whole dump to fd; async-signal-safe.  info is NULL for a dump on demand.
bool write_dump_to(int fd, uint32_t dump_type, uint32_t tid, const siginfo_t *info,
                   const ucontext_t *uc, const char *comment) {
  uint64_t regs[40];
  uint32_t machine = 0;
  const size_t count = context_registers(uc, &machine, regs);
  const size_t comment_len = comment ? strlen(comment) + 1 : 0;
  const uint32_t streams = 1 + (info ? 1 : 0) + (comment ? 1 : 0);

  Out o;
  o.u32(HOST_DUMP_MAGIC);
  o.u32(HOST_DUMP_VERSION);
  o.u32(dump_type);
  o.u32(uint32_t(getpid()));
  o.u32(tid);
  o.u32(info ? uint32_t(info->si_signo) : 0);
  o.u32(streams);
  o.u32(0);
  if (info) {
    o.u32(HOST_DUMP_STREAM_EXCEPTION);
    o.u32(16);
    o.u32(uint32_t(info->si_signo));
    o.u32(uint32_t(info->si_code));
    o.u64(uint64_t(uintptr_t(info->si_addr)));
  }
  o.u32(HOST_DUMP_STREAM_CONTEXT);
  o.u32(uint32_t(8 + 8 * count));
  o.u32(machine);
  o.u32(uint32_t(count));
  for (size_t i = 0; i < count; ++i) o.u64(regs[i]);
  if (comment) {
    o.u32(HOST_DUMP_STREAM_COMMENT);
    o.u32(uint32_t(comment_len));
  }
  if (!host_dump_write_all(fd, o.bytes, o.n)) return false;
  if (comment && !host_dump_write_all(fd, comment, comment_len)) return false;
  return true;
}

// --- The crash filter's prepared state ---

char g_dump_path[kPathMax];
char g_event_path[kPathMax];
char g_event_head[kTextMax];  // " <pid> 1 <category> <id> <sid> - 1\t" and the escaped head
char g_event_tail[kTextMax];  // the escaped tail and the newline
char g_comment[kTextMax];
uint32_t g_dump_type;
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_crashing{false};
alignas(16) char g_alt_stack[64 * 1024];

// The event log's escapes of a text: backslash, tab, CR and LF.
std::string escaped(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += *p;
    }
  }
  return out;
}

// Decimal digits of v into buf (at least 21 bytes); the length.
size_t decimal(uint64_t v, char *buf) {
  char tmp[21];
  size_t n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

// Appends the crash's event line in one write, as the event log's writers do.
void record_event(uint32_t tid) {
  char line[3 * kTextMax];
  size_t n = decimal(uint64_t(time(nullptr)), line);
  const size_t head = strlen(g_event_head), tail = strlen(g_event_tail);
  if (n + head + 21 + tail > sizeof line) return;
  memcpy(line + n, g_event_head, head);
  n += head;
  n += decimal(tid, line + n);
  memcpy(line + n, g_event_tail, tail);
  n += tail;
  const int fd = open(g_event_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)host_dump_write_all(fd, line, n);
  close(fd);
}

int slot_of(int sig) {
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return int(i);
  return -1;
}

void crash_filter(int sig, siginfo_t *info, void *context) {
  const int saved = errno;
  const int slot = slot_of(sig);
  // A second fault (in the dump writer, or the earlier handler's own) goes straight on.
  if (!g_crashing.exchange(true)) {
    const uint32_t tid = uint32_t(syscall(SYS_gettid));
    const int fd = open(g_dump_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_SYNC, 0644);
    if (fd >= 0) {
      const bool written = write_dump_to(fd, g_dump_type, tid, info,
                                         static_cast<const ucontext_t *>(context), g_comment);
      close(fd);
      if (written) record_event(tid);
    }
  }
  if (slot >= 0) {
    const struct sigaction &prev = g_previous[slot];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
    } else if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL &&
               prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
    }
  }
  // The earlier handler came back (or there was none): the default action ends the process,
  // once this handler returns and the signal is unblocked.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

bool copy_into(char *buf, size_t size, const std::string &text) {
  if (text.size() >= size) return false;
  memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool host_write_dump(int fd, uint32_t dump_type, const char *comment) {
  ucontext_t uc;
  if (getcontext(&uc) != 0) {
    host_set_last_error(host_errno_to_win32(errno));
    return false;
  }
  if (!write_dump_to(fd, dump_type, uint32_t(syscall(SYS_gettid)), nullptr, &uc, comment)) {
    host_set_last_error(host_errno_to_win32(errno));
    return false;
  }
  return true;
}

bool host_set_crash_filter(const host_crash_filter_t *f) {
  return host_no_throw(false, [&] {
    std::string dump_path;
    if (uint32_t e = host_to_linux_path(f->dump_path, &dump_path)) {
      host_set_last_error(e);
      return false;
    }
    const std::string dir = host_root() + "/eventlog";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      host_set_last_error(host_errno_to_win32(errno));
      return false;
    }
    const std::string head = " " + std::to_string(getpid()) + " 1 " +
                             std::to_string(f->event_category) + " " +
                             std::to_string(f->event_id) + " " +
                             (f->event_sid && *f->event_sid ? f->event_sid : "-") + " - 1\t" +
                             escaped(f->event_head);
    const std::string tail = escaped(f->event_tail) + "\n";
    const std::string comment = f->comment ? f->comment : "";
    if (dump_path.size() >= kPathMax || dir.size() + 13 >= kPathMax || head.size() >= kTextMax ||
        tail.size() >= kTextMax || comment.size() >= kTextMax) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return false;
    }
    // The handler may run while this is being written only after a crash inside it.
    copy_into(g_dump_path, kPathMax, dump_path);
    copy_into(g_event_path, kPathMax, dir + "/Quillon.log");
    copy_into(g_event_head, kTextMax, head);
    copy_into(g_event_tail, kTextMax, tail);
    copy_into(g_comment, kTextMax, comment);
    g_dump_type = f->dump_type;
    if (g_installed.exchange(true)) return true;

    // A crash by stack overflow has no stack left to run the filter on.
    stack_t alt;
    memset(&alt, 0, sizeof alt);
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    stack_t old;
    if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE)) sigaltstack(&alt, nullptr);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crash_filter;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
        host_set_last_error(host_errno_to_win32(errno));
        for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
        g_installed = false;
        return false;
      }
    }
    return true;
  });
}
