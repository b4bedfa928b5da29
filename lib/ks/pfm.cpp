// The process fault manager: clean-up records, the inhibit bracket, signals, the raise socket,
// exit handlers, assertions and panics.
//
// Signals never raise inside the signal.  The signal routine only records: while something is
// inhibited it does the inhibited steps (the note on a repeated interrupt, the pending bit, the
// wake-up of pfm_select_inhibited), otherwise it marks the signal as caught and sends a
// wake-up word over the raise socket.  The bound thread runs the program handlers of
// caught signals at its next check (pfm_test_raise, the outermost pfm_enable, the library
// lock's enter, pfm_select_inhibited), where a raise is an ordinary C++ throw.
#include "ks/pfm.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ks/qlthread.h"
#include "ks/imsg.h"
#include "msg_table.h"
#include "pfm_priv.h"

ks::pfm_fault::~pfm_fault() = default;

namespace {

// --- Message table ---

#define PFM_MSGS(X) \
  X(kMsgAbort, 1, "***ABORT***  '%s':%d\n") \
  X(kMsgAssert, 2, "PFM_ASSERT:(%s) failed: '%s':%d\n")

KS_MSG_TABLE(kPfmTable, PFM_MSGS, "ks_lib", "pfm", 19);
enum { PFM_MSGS(KS_MSG_NAME) };

#define PFM_CHECK(expr, text) ((expr) ? (void)0 : pfm_assert_fail(text, __FILE__, __LINE__))

// --- Process-wide state ---

constexpr int kSignals = 22;  // signal numbers 1 to 22 have a vector entry
constexpr int kInvalidSocket = -1;

cl_rec_t *cl_rec_root = nullptr;
std::atomic<int32_t> pfm_inh_count{0};
std::atomic<int32_t> pfm_inh_susp_count{0};
std::atomic<uint32_t> pending_set{0};  // bit n-1 for signal n
std::atomic<int32_t> pfm_pending_count{0};
std::atomic<uint32_t> caught_set{0};   // taken while nothing was inhibited, not yet handled
std::atomic<pfm_signal_t> handler_sigvec[kSignals];
std::atomic<uint32_t> pfm_init_thread_id{0};
std::atomic<int> pfm_inited{0};
std::once_flag init_once;
// Recursive, and separate from the library lock: held by the thread inside the bracket.
pthread_mutex_t inhibit_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<int> raise_socket{kInvalidSocket};
std::mutex raise_socket_make;
std::atomic<int32_t> forwarded_raise{0};
std::atomic<int> select_flag{0};
std::atomic<int> last_inhibited_signal{0};
int proc_type = PFM_PROCESS_INVALID;

struct on_exit_entry {
  pfm_exit_handler_t function;
  void *datum;
  on_exit_entry *next;
};
on_exit_entry *exit_handlers = nullptr;  // newest first
pfm_exit_func_t exit_function = exit;

char abort_text[2048];
// Set while an assertion or a panic prints its text: that print is a check point, and a raise
// taken there would carry the thread past a failed assertion.
thread_local bool aborting = false;

const pfm_signal_t kSigDfl = reinterpret_cast<pfm_signal_t>(SIG_DFL);
const pfm_signal_t kSigIgn = reinterpret_cast<pfm_signal_t>(SIG_IGN);

bool no_handler(pfm_signal_t h) { return h == kSigDfl || h == kSigIgn; }
uint32_t bit_of(int sig) { return 1u << (sig - 1); }
bool forwarding_type() { return proc_type == 2 || proc_type == 4; }
bool is_bound() { return qlthread_attached_tid() == qlthread_self(); }

// The thread that handles caught signals: the bound one, or the initialising one while no
// thread is bound.
bool on_signal_thread() {
  const uint32_t bound = qlthread_attached_tid();
  const uint32_t self = qlthread_self();
  return bound == self || (bound == 0 && self == pfm_init_thread_id.load());
}

// --- Raise socket ---

void send_word(int32_t word) {
  const int s = raise_socket.load();
  if (s == kInvalidSocket) return;  // nobody can be waiting on it yet
  (void)send(s, &word, sizeof word, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Reads words until a read fails or a word is not positive; the last read's result.
int drain() {
  const int s = raise_socket.load();
  int r = -1;
  if (s == kInvalidSocket) return r;
  for (;;) {
    int32_t word = 0;
    r = static_cast<int>(recv(s, &word, sizeof word, MSG_DONTWAIT));
    if (r != static_cast<int>(sizeof word) || word <= 0) return r;
  }
}

int make_raise_socket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int family = AF_INET;
  if (s < 0) {
    s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    family = AF_INET6;
  }
  PFM_CHECK(s >= 0, "raise_socket != INVALID_SOCKET");
  struct sockaddr_storage sa;
  memset(&sa, 0, sizeof sa);
  socklen_t size;
  if (family == AF_INET) {
    auto *in = reinterpret_cast<struct sockaddr_in *>(&sa);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *in;
  } else {
    auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(&sa);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    size = sizeof *in6;
  }
  auto *addr = reinterpret_cast<struct sockaddr *>(&sa);
  PFM_CHECK(bind(s, addr, size) == 0,
            "bind(raise_socket, &sa.ks_ss_s, sysutl_sockaddr_size(&sa.ks_ss_s)) == 0");
  socklen_t sa_len = sizeof sa;
  PFM_CHECK(getsockname(s, addr, &sa_len) == 0,
            "getsockname(raise_socket, &sa.ks_ss_s, &sa_len) == 0");
  PFM_CHECK(connect(s, addr, size) == 0,
            "connect(raise_socket, &sa.ks_ss_s, sysutl_sockaddr_size(&sa.ks_ss_s)) == 0");
  int nonblock = 1;
  PFM_CHECK(ioctl(s, FIONBIO, &nonblock) == 0,
            "ioctlsocket(raise_socket, FIONBIO, &nonblock) == 0");
  return s;
}

// --- Signals ---

// Async-signal-safe: formats the number by hand and writes once.
void note_inhibited(int sig) {
  char line[64] = "pfm_signal_handler: got signal ";
  size_t n = strlen(line);
  char digits[8];
  size_t d = 0;
  for (unsigned v = static_cast<unsigned>(sig); d == 0 || v != 0; v /= 10) digits[d++] = '0' + v % 10;
  while (d > 0) line[n++] = digits[--d];
  const char tail[] = ", inhibited\n";
  memcpy(line + n, tail, sizeof tail - 1);
  n += sizeof tail - 1;
  (void)write(STDERR_FILENO, line, n);
}

void mark_pending(int sig) {
  const uint32_t old = pending_set.fetch_or(bit_of(sig));
  if ((old & bit_of(sig)) == 0) pfm_pending_count.fetch_add(1);
}

// The steps for a signal that arrives while something is inhibited; async-signal-safe.
void inhibited_steps(int sig) {
  if (sig == last_inhibited_signal.load() && (sig == SIGINT || sig == SIGTERM)) {
    note_inhibited(sig);
  }
  last_inhibited_signal.store(sig);
  mark_pending(sig);
  if (select_flag.exchange(0) != 0) {
    forwarded_raise.store(PFM_STATUS_SELECT_INTERRUPT);
    send_word(PFM_STATUS_SELECT_INTERRUPT);
  }
}

bool synchronous(int sig) {
  return sig == SIGILL || sig == SIGTRAP || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV;
}

// The signal routine installed with the run-time library.
void signal_routine(int sig) {
  const int saved = errno;
  if (sig >= 1 && sig <= kSignals) {
    if (synchronous(sig)) {
      // A fault cannot wait for a check: the instruction would fault again.
      const pfm_signal_t h = handler_sigvec[sig - 1].load();
      if (!no_handler(h)) h(sig);
    } else if (pfm_inh_count.load() > 0) {
      inhibited_steps(sig);
    } else {
      caught_set.fetch_or(bit_of(sig));
      send_word(sig);
    }
  }
  errno = saved;
}

void install_routine(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = signal_routine;
  sigemptyset(&sa.sa_mask);
  // Interrupted calls resume, as they do where the interrupt runs on a thread of its own; a
  // waiting select is broken all the same.
  sa.sa_flags = SA_RESTART;
  (void)sigaction(sig, &sa, nullptr);
}

// The program handler of SIGINT and SIGTERM.
void interrupt_handler(int) {
  if (is_bound()) pfm_raise(PFM_STATUS_INTERRUPT);
  forwarded_raise.store(PFM_STATUS_INTERRUPT);
  send_word(PFM_STATUS_INTERRUPT);
}

void call_program_handler(int sig, pfm_signal_t h) {
  if (no_handler(h)) {
    raise(sig);
  } else {
    h(sig);
  }
}

void count_down_pending() {
  PFM_CHECK(pfm_pending_count.fetch_sub(1) - 1 >= 0, "--pfm_pending_count >= 0");
}

// Delivers pending signals in ascending order; a handler that raises ends the delivery and the
// rest stay pending.
void deliver_pending() {
  PFM_CHECK(pfm_inh_count.load() == 0, "pfm_inh_count == 0");
  if (qlthread_self() != pfm_init_thread_id.load()) return;
  last_inhibited_signal.store(0);
  for (int sig = 1; sig <= kSignals; ++sig) {
    if ((pending_set.load() & bit_of(sig)) == 0) continue;
    pending_set.fetch_and(~bit_of(sig));
    count_down_pending();
    call_program_handler(sig, handler_sigvec[sig - 1].load());
  }
}

// Runs the program handlers of caught signals, lowest number first, one at a time, so that a
// raise leaves the others caught.  While something is inhibited they become pending instead.
void absorb_caught() {
  if (caught_set.load() == 0) return;
  (void)drain();
  for (uint32_t caught = caught_set.load(); caught != 0; caught = caught_set.load()) {
    const int sig = __builtin_ctz(caught) + 1;
    caught_set.fetch_and(~bit_of(sig));
    if (pfm_inh_count.load() > 0) {
      mark_pending(sig);
      continue;
    }
    if ((pending_set.fetch_and(~bit_of(sig)) & bit_of(sig)) != 0) count_down_pending();
    // An entry reset to SIG_DFL or SIG_IGN after the signal came is honoured as such.
    call_program_handler(sig, handler_sigvec[sig - 1].load());
  }
}

// A check of the bound thread: what signals left is handled here.
void pfm_check() {
  if (pfm_inited.load() == 0) return;
  if (pfm_inh_count.load() == 0 && pending_set.load() != 0 &&
      qlthread_self() == pfm_init_thread_id.load()) {
    deliver_pending();
  }
  if (on_signal_thread()) absorb_caught();
}

// --- Inhibit levels ---

void inhibit_level() {
  pthread_mutex_lock(&inhibit_lock);
  pfm_inh_count.fetch_add(1);
}

// One level as pfm_enable leaves it, without the delivery; returns the new count.
int32_t enable_level() {
  const int32_t count = pfm_inh_count.load() - 1;
  PFM_CHECK(count >= 0, "inh_count >= 0");
  pfm_inh_count.store(count);
  pthread_mutex_unlock(&inhibit_lock);
  return count;
}

int32_t enable_suspend_level() {
  const int32_t count = pfm_inh_susp_count.fetch_sub(1) - 1;
  PFM_CHECK(count >= 0, "pfm_inh_susp_count >= 0");
  return count;
}

void init_if_needed() {
  if (pfm_inited.load() == 0) pfm_init();
}

// --- Exit ---

void run_exit_handlers(int status) {
  while (exit_handlers != nullptr) {
    on_exit_entry *entry = exit_handlers;
    exit_handlers = entry->next;
    const pfm_exit_handler_t function = entry->function;
    void *datum = entry->datum;
    free(entry);
    function(status, datum);
  }
}

void at_process_exit() { run_exit_handlers(0); }

// Formats the abort text into the process-wide buffer and ends the process.  The text is what
// an unhandled exception 0xCCCCDEAD would carry as its parameters.
__attribute__((noreturn)) void abort_with(const char *expr, const char *file, int line) {
  const int n = snprintf(abort_text, sizeof abort_text, "pfm_abort: %s at '%s':%d", expr, file,
                         line);
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len >= sizeof abort_text) {
    abort_text[sizeof abort_text - 1] = '\0';
    len = sizeof abort_text;
  }
  const char tail[] = " (exception 0xCCCCDEAD)\n";
  (void)write(STDERR_FILENO, abort_text, strnlen(abort_text, len));
  (void)write(STDERR_FILENO, tail, sizeof tail - 1);
  abort();
}

}  // namespace

// --- Clean-up records ---

namespace {

// The arming's uncommon parts and the fault path, kept out of line: the arming of a record
// that is not in the chain, without an inhibit level, is then a leaf with nothing to save,
// which is what every framed call of the libraries pays.
__attribute__((noinline)) void arm_checked(cl_rec_t *rec, int inhibit) {
  init_if_needed();
  if (inhibit) pfm_inhibit();
  if (rec->magic == MAGIC_SET) {
    for (cl_rec_t *cl_tmp = cl_rec_root; cl_tmp != nullptr; cl_tmp = cl_tmp->next) {
      PFM_CHECK(cl_tmp != rec, "cl_tmp != cl_rec");
    }
  }
  rec->magic = MAGIC_SET;
  rec->next = cl_rec_root;
  cl_rec_root = rec;
}

__attribute__((noinline)) int fault_path(cl_rec_t *rec, int32_t status) {
  PFM_CHECK(rec == cl_rec_root && rec->magic == MAGIC_SET,
            "cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET");
  PFM_CHECK(pfm_inh_count.load() >= rec->inh, "pfm_inh_count >= cl_rec->inh");
  if (pfm_inh_count.load() == rec->inh) {
    inhibit_level();
  } else {
    while (pfm_inh_count.load() > rec->inh + 1) enable_level();
  }
  PFM_CHECK(pfm_inh_susp_count.load() >= rec->inh_susp, "pfm_inh_susp_count >= cl_rec->inh_susp");
  while (pfm_inh_susp_count.load() > rec->inh_susp) enable_suspend_level();
  cl_rec_root = rec->next;
  rec->magic = MAGIC_TRIPPED;
  return status;
}

}  // namespace

int pfm_cleanup_start(cl_rec_t *rec, int inhibit) {
  const int32_t status = rec->status;
  if (status == 0) {
    // The counts are saved before the inhibit level is entered.  Reading them before the
    // first initialisation is sound: initialisation leaves both at 0.
    rec->inh = pfm_inh_count.load();
    rec->inh_susp = pfm_inh_susp_count.load();
    if (__builtin_expect(inhibit != 0 || rec->magic == MAGIC_SET || pfm_inited.load() == 0, 0)) {
      arm_checked(rec, inhibit);
      return 0;
    }
    rec->magic = MAGIC_SET;
    rec->next = cl_rec_root;
    cl_rec_root = rec;
    return 0;
  }
  if (status < 0) return status;
  return fault_path(rec, status);
}

int pfm_cleanup_rls(cl_rec_t *rec) {
  PFM_CHECK(rec == cl_rec_root && rec->magic == MAGIC_SET,
            "cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET");
  cl_rec_root = rec->next;
  rec->magic = MAGIC_TRIPPED;
  return 0;
}

int pfm_cleanup_reset(cl_rec_t *rec) {
  PFM_CHECK(rec->magic == MAGIC_TRIPPED, "cl_rec->magic == MAGIC_TRIPPED");
  rec->magic = MAGIC_SET;
  rec->next = cl_rec_root;
  cl_rec_root = rec;
  pfm_enable();
  return 0;
}

void pfm_raise(int status) {
  // As with a long jump, 0 cannot travel: it would read as the arming.
  if (status == 0) status = 1;
  if (cl_rec_root == nullptr) {
    pfm_exit(status);
    exit(status);  // an exit function that returned
  }
  PFM_CHECK(qlthread_self() == pfm_init_thread_id.load(),
            "GetCurrentThreadId() == pfm_init_thread_id");
  throw ks::pfm_fault(status);
}

void pfm_raise_deferred(int status) {
  if (pfm_inh_count.load() == 0) pfm_raise(status);
  mark_pending(SIGINT);
}

// --- Inhibit bracket ---

void pfm_inhibit(void) {
  init_if_needed();
  inhibit_level();
}

void pfm_enable(void) {
  if (enable_level() == 0) pfm_check();
}

void pfm_inhibit_suspend(void) {
  init_if_needed();
  pfm_inh_susp_count.fetch_add(1);
}

void pfm_enable_suspend(void) {
  if (enable_suspend_level() == 0 && pfm_inh_count.load() == 0) pfm_check();
}

int pfm_inhibit_count(void) { return pfm_inh_count.load(); }
int pfm_inhibit_suspend_count(void) { return pfm_inh_susp_count.load(); }
int pfm_blocked_count(void) { return pfm_pending_count.load(); }

// --- Initialisation and signals ---

void pfm_init(void) {
  std::call_once(init_once, [] {
    for (auto &entry : handler_sigvec) entry.store(kSigIgn);
    pfm_inited.store(1);
    pfm_init_thread_id.store(qlthread_self());
    for (int sig : {SIGINT, SIGTERM}) {
      handler_sigvec[sig - 1].store(interrupt_handler);
      install_routine(sig);
    }
    atexit(at_process_exit);
  });
}

void pfm_proc_init(int type) {
  PFM_CHECK(type != PFM_PROCESS_INVALID, "proc_type != PFM_PROCESS_INVALID");
  if (proc_type != PFM_PROCESS_INVALID) return;
  proc_type = type;
  if (type == 4) PFM_CHECK(pfm_inited.load() == 0, "pfm_inited == 0");
  pfm_init();
}

pfm_signal_t pfm_signal(int sig, pfm_signal_t handler) {
  init_if_needed();
  if (sig < 1 || sig > kSignals) return reinterpret_cast<pfm_signal_t>(SIG_ERR);
  const pfm_signal_t previous = handler_sigvec[sig - 1].load();
  if (no_handler(handler)) {
    signal(sig, reinterpret_cast<void (*)(int)>(handler));
    handler_sigvec[sig - 1].store(handler);
  } else {
    handler_sigvec[sig - 1].store(handler);
    if (no_handler(previous)) install_routine(sig);
  }
  return previous;
}

// --- Raises across threads ---

int pfm_get_raise_socket(void) {
  int s = raise_socket.load();
  if (s != kInvalidSocket) return s;
  std::lock_guard<std::mutex> hold(raise_socket_make);
  s = raise_socket.load();
  if (s == kInvalidSocket) {
    s = make_raise_socket();
    raise_socket.store(s);
  }
  return s;
}

void pfm_test_raise(void) {
  if (aborting) return;
  pfm_check();
  if (pfm_inh_count.load() > 0 || !is_bound()) return;
  const int32_t status = forwarded_raise.exchange(0);
  if (status != 0) {
    (void)drain();
    pfm_raise(status);
  }
}

int pfm_flush_raise_socket(void) {
  pfm_check();
  if (forwarding_type()) pfm_test_raise();
  return drain();
}

void pfm_raise_ql_thread(int status) {
  if (pfm_inited.load() == 0) return;
  if (forwarding_type()) pfm_test_raise();
  if (is_bound()) pfm_raise(status);
  forwarded_raise.store(status);
  send_word(status);
}

namespace {

// The inhibited wait of pfm_select_inhibited and its poll sibling: `wait(raise_socket,
// &raise_ready)` waits on the caller's descriptors and the raise socket.
template <typename Wait>
int wait_inhibited(Wait wait) {
  PFM_CHECK(pfm_inh_count.load() == 1, "pfm_inh_count == 1");
  int result = -1;
  int err = 0;
  cl_rec_t rec;
  rec.magic = 0;
  ks::pfm_protect(
      rec, 0,
      [&] {
        select_flag.store(1);
        pfm_check();  // what came before the wait becomes pending here
        if (pfm_pending_count.load() > 0) {
          select_flag.store(0);
          result = -1;
          err = EINTR;
          return;
        }
        bool raise_ready = false;
        result = wait(pfm_get_raise_socket(), &raise_ready);
        err = errno;
        // A signal during the wait left its raise here (the routine itself cannot raise).
        if (on_signal_thread()) {
          int32_t expected = PFM_STATUS_SELECT_INTERRUPT;
          if (forwarded_raise.compare_exchange_strong(expected, 0)) {
            (void)drain();
            pfm_raise(PFM_STATUS_SELECT_INTERRUPT);
          }
        }
        if (result > 0 && raise_ready) pfm_test_raise();
        select_flag.store(0);
      },
      [&](int status) {
        select_flag.store(0);
        if (status != PFM_STATUS_SELECT_INTERRUPT) return ks::pfm_then::pass;
        result = -1;
        err = EINTR;
        return ks::pfm_then::recover;
      });
  errno = err;
  return result;
}

}  // namespace

int pfm_select_inhibited(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                         struct timeval *timeout) {
  fd_set own;
  return wait_inhibited([&](int s, bool *raise_ready) {
    if (readfds == nullptr) {
      FD_ZERO(&own);
      readfds = &own;
    }
    if (s < FD_SETSIZE && !FD_ISSET(s, readfds)) {
      FD_SET(s, readfds);
      if (nfds < s + 1) nfds = s + 1;
    }
    const int r = select(nfds, readfds, writefds, exceptfds, timeout);
    *raise_ready = r > 0 && s < FD_SETSIZE && FD_ISSET(s, readfds);
    return r;
  });
}

// The last slot of fds is the caller's room for the raise socket.
int ks::pfm_poll_inhibited(struct pollfd *fds, size_t count, int timeout_ms) {
  return wait_inhibited([&](int s, bool *raise_ready) {
    fds[count] = {s, POLLIN, 0};
    const int r = poll(fds, nfds_t(count + 1), timeout_ms);
    *raise_ready = r > 0 && (fds[count].revents & POLLIN) != 0;
    return r;
  });
}

// --- Exit, assertions and panics ---

void pfm_on_exit(pfm_exit_handler_t function, void *datum) {
  init_if_needed();
  auto *entry = static_cast<on_exit_entry *>(malloc(sizeof(on_exit_entry)));
  PFM_CHECK(entry != nullptr,
            "(new = (struct on_exit_entry *)malloc(sizeof(struct on_exit_entry))) != NULL");
  entry->function = function;
  entry->datum = datum;
  entry->next = exit_handlers;
  exit_handlers = entry;
}

void pfm_exit(int status) {
  run_exit_handlers(status);
  exit_function(status);
}

pfm_exit_func_t pfm_set_exit(pfm_exit_func_t function) {
  const pfm_exit_func_t previous = exit_function;
  exit_function = function;
  return previous;
}

void pfm_assert_fail(const char *expr, const char *file, int line) {
  aborting = true;
  imsg_print(IMSG_KIND_ERROR, &kPfmTable, kMsgAssert, expr, file, line);
  abort_with(expr, file, line);
}

void pfm_panic(const char *file, int line) {
  aborting = true;
  imsg_print(IMSG_KIND_ERROR, &kPfmTable, kMsgAbort, file, line);
  abort_with("*** Panic ***", file, line);
}

const imsg_msg_table_t *_pfm_ks_msg_table_adr(void) { return &kPfmTable; }
