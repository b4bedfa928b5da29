// The thread layer: the library lock and its bound thread, the recursive mutex, the
// once-control, and threads.
#include "ks/qlthread.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <type_traits>

#include "host/host_thread.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "msg_table.h"
#include "nt/ntutil.h"

namespace {

// --- Message table ---

// clang-format off
#define QLTHREAD_MSGS(X) \
  X(kMsgOnceEvent, 1, "once_control event is NULL\n") \
  X(kMsgMutexAttrInit, 2, "Unable to initialize mutex attribute ('%s' failed): %s\n") \
  X(kMsgMutexInit, 3, "Unable to initialize mutex ('%s' failed): %s\n") \
  X(kMsgMutexType, 4, "Unable to set type for mutex ('%s' failed): %s\n") \
  X(kMsgMutexLock, 5, "Unable to lock mutex ('%s' failed): %s\n") \
  X(kMsgMutexUnlock, 6, "Unable to unlock mutex ('%s' failed): %s\n") \
  X(kMsgWindowsCall, 7, "The '%s' operation failed on Windows: %s\n") \
  X(kMsgThreadCreate, 8, "Unable to create thread ('%s' failed): %s\n") \
  X(kMsgThreadWait, 9, "Unable to wait for thread termination ('%s' failed): %s\n")
// clang-format on

KS_MSG_TABLE(kQlthreadTable, QLTHREAD_MSGS, "ks_lib", "ks/qlthread", 70);
enum { QLTHREAD_MSGS(KS_MSG_NAME) };
constexpr int kLiteral = -1;

constexpr uint32_t kMinStack = 0x100000;  // 1 MiB

std::atomic<uint32_t> qlthread_lib_attached_tid{0};
std::atomic<bool> trace_on{false};
std::once_flag qlthread_init_once;

// One trace line of at most 4096 bytes, written with a single write so that lines of threads
// do not mix.  With index kLiteral the first argument is the format; otherwise the arguments
// are the inserts of the table's entry.
void trace(int index, ...) {
  if (!trace_on.load(std::memory_order_relaxed)) return;
  char line[4096];
  date_timeval_t tv;
  date_get_timeval(&tv);
  time_t secs = static_cast<time_t>(tv.tv_sec);
  struct tm tm;
  localtime_r(&secs, &tm);
  char clock[16];
  strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  int len = snprintf(line, sizeof line, ">>> %s.%.3lld (qlthread): [P%u][T%lu]", clock,
                     static_cast<long long>(tv.tv_usec / 1000), static_cast<unsigned>(getpid()),
                     static_cast<unsigned long>(qlthread_self()));
  if (len < 0) return;
  va_list args;
  va_start(args, index);
  const size_t room = sizeof line - static_cast<size_t>(len);
  int n;
  if (index == kLiteral) {
    const char *format = va_arg(args, const char *);
    n = imsg_vsnprintf_taggable(IMSG_TAG_NEVER, line + len, room, format, -1, args);
  } else {
    n = imsg_vsnprintf_taggable(IMSG_TAG_NEVER, line + len, room, &kQlthreadTable, index, args);
  }
  va_end(args);
  // A cut text still goes out: the buffer holds it cut to the room left.
  size_t total = n < 0 ? strlen(line) : static_cast<size_t>(len) + static_cast<size_t>(n);
  if (total >= sizeof line) total = sizeof line - 1;
  (void)write(STDERR_FILENO, line, total);
}

unsigned ident(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

const char *errno_text(int err, char *buf, size_t size) {
  const char *text = strerrordesc_np(err);
  snprintf(buf, size, "%s", text != nullptr ? text : "unknown error");
  return buf;
}

// --- Once control ---

// A manual-reset event, never closed.
struct OnceEvent {
  std::mutex lock;
  std::condition_variable cv;
  bool signalled = false;
};

// --- Threads ---
//
// The handle of a thread's start is kept until a join has seen the thread end, so that the
// thread object, and with it the id that qlthread_create gave out, stays there for the join
// however soon the thread ends.

struct StartHandle {
  StartHandle *next;
  uint32_t tid;
  host_thread_t handle;
};

// Constant-initialised, and its destructor does nothing: taking it needs no memory and works
// during exit.
std::mutex g_threads_lock;
static_assert(std::is_trivially_destructible_v<std::mutex>);
std::mutex &threads_lock() { return g_threads_lock; }
StartHandle *start_handles = nullptr;

// Keeps the start handle of thread `tid`.  An id that names an earlier, never joined thread
// belongs to the new thread now, so the earlier handle is closed.
void keep_start_handle(StartHandle *kept, uint32_t tid, host_thread_t handle) {
  kept->tid = tid;
  kept->handle = handle;
  StartHandle *stale = nullptr;
  {
    std::lock_guard<std::mutex> hold(threads_lock());
    for (StartHandle **p = &start_handles; *p != nullptr; p = &(*p)->next) {
      if ((*p)->tid == tid) {
        stale = *p;
        *p = stale->next;
        break;
      }
    }
    kept->next = start_handles;
    start_handles = kept;
  }
  if (stale != nullptr) {
    host_close_thread_handle(stale->handle);
    delete stale;
  }
}

// Closes the start handle of thread `tid`, when one is kept.
void drop_start_handle(uint32_t tid) {
  StartHandle *found = nullptr;
  {
    std::lock_guard<std::mutex> hold(threads_lock());
    for (StartHandle **p = &start_handles; *p != nullptr; p = &(*p)->next) {
      if ((*p)->tid == tid) {
        found = *p;
        *p = found->next;
        break;
      }
    }
  }
  if (found != nullptr) {
    host_close_thread_handle(found->handle);
    delete found;
  }
}

// Traces the failed Windows call `name` with the error text of `code` and gives its errno.
int windows_call_failed(const char *name, uint32_t code) {
  char text[256];
  trace(kMsgWindowsCall, name, nt_get_error_string(code, 0, text, sizeof text));
  return nt_win32error2errno(code);
}

}  // namespace

// --- Library lock and bound thread ---

void qlthread_init(void) {
  std::call_once(qlthread_init_once, [] {
    const char *value = getenv("TRACE_QLTHREAD");
    trace_on.store(value != nullptr && *value != '\0' && strcasecmp(value, "TRUE") == 0);
  });
}

void qlthread_init_critical_section(void) {}

void qlthread_enter_critical_section(void) {
  trace(kLiteral, "Will enter Quillon critical section\n");
  nt_enter_critical_section();
  (void)pfm_flush_raise_socket();
  qlthread_lib_attached_tid.store(qlthread_self());
  trace(kLiteral, "Has entered Quillon critical section\n");
}

void qlthread_leave_critical_section(void) {
  if (qlthread_lib_attached_tid.load() != qlthread_self()) {
    pfm_assert_fail("qlthread_lib_attached_tid == qlthread_self()", __FILE__, __LINE__);
  }
  const int count = nt_get_critical_section_recursion_count();
  if (!(count > 0)) pfm_assert_fail("CRITICAL_SECTION_RECUR_COUNT > 0", __FILE__, __LINE__);
  if (count == 1) qlthread_lib_attached_tid.store(0);
  nt_leave_critical_section();
  trace(kLiteral, "Has left Quillon critical section\n");
}

uint32_t qlthread_self(void) { return host_get_current_thread_id(); }

uint32_t qlthread_attached_tid(void) { return qlthread_lib_attached_tid.load(); }

int qlthread_try_attach_lib(void) {
  const uint32_t self = qlthread_self();
  uint32_t expected = 0;
  if (qlthread_lib_attached_tid.compare_exchange_strong(expected, self)) return 0;
  return expected == self ? 0 : 1;
}

int qlthread_force_attach_lib(void) {
  qlthread_lib_attached_tid.store(qlthread_self());
  return 0;
}

// --- Mutex ---
//
// The owner field is read by threads that do not own the mutex, so it is accessed atomically.

int qlthread_mutex_init(qlthread_mutex_t *m) {
  const int rc = pthread_mutex_init(&m->cs, nullptr);
  if (rc != 0) {
    char text[256];
    trace(kMsgWindowsCall, "pthread_mutex_init", errno_text(rc, text, sizeof text));
    return rc;
  }
  std::atomic_ref<uint32_t>(m->owner).store(0);
  m->count = 0;
  return 0;
}

int qlthread_mutex_lock(qlthread_mutex_t *m) {
  const uint32_t self = qlthread_self();
  std::atomic_ref<uint32_t> owner(m->owner);
  trace(kLiteral, "Try to lock mutex %u\n", ident(m));
  if (owner.load() == self) {
    ++m->count;
    trace(kLiteral, "Mutex %u is locked for %d times\n", ident(m), m->count);
    return 0;
  }
  pthread_mutex_lock(&m->cs);
  owner.store(self);
  m->count = 1;
  trace(kLiteral, "Mutex %u is locked\n", ident(m));
  return 0;
}

int qlthread_mutex_unlock(qlthread_mutex_t *m) {
  std::atomic_ref<uint32_t> owner(m->owner);
  if (owner.load() != qlthread_self()) {
    trace(kLiteral, "Fail to unlock mutex %u, for it's not the owner\n", ident(m));
    return 1;
  }
  if (m->count > 1) {
    --m->count;
    trace(kLiteral, "Mutex %u recursion count decrease to %d\n", ident(m), m->count);
    return 0;
  }
  owner.store(0);
  m->count = 0;
  pthread_mutex_unlock(&m->cs);
  trace(kLiteral, "Mutex %u is unlocked\n", ident(m));
  return 0;
}

// --- Once control ---

int qlthread_once(qlthread_once_t *ctl, qlthread_once_routine_t routine) {
  std::atomic_ref<int32_t> done(ctl->done);
  std::atomic_ref<void *> event_ref(ctl->event);
  if (done.exchange(1) == 0) {
    auto *event = new (std::nothrow) OnceEvent;
    if (event == nullptr) {
      trace(kMsgOnceEvent);
      abort();
    }
    event_ref.store(event);
    routine();
    {
      std::lock_guard<std::mutex> hold(event->lock);
      event->signalled = true;
    }
    event->cv.notify_all();
    return 0;
  }
  void *handle;
  while ((handle = event_ref.load()) == nullptr) usleep(10 * 1000);
  auto *event = static_cast<OnceEvent *>(handle);
  std::unique_lock<std::mutex> hold(event->lock);
  event->cv.wait(hold, [event] { return event->signalled; });
  return 0;
}

// --- Threads ---

int qlthread_create(uint32_t *tid_out, qlthread_attr_t *attr, qlthread_start_t start,
                    void *arg) {
  void *security = nullptr;
  uint32_t stack = kMinStack;
  uint32_t flags = 0;
  if (attr != nullptr) {
    if (attr->stack_size < kMinStack) attr->stack_size = kMinStack;
    security = attr->security_attributes;
    stack = attr->stack_size;
    flags = attr->creation_flags;
  }
  auto *kept = new (std::nothrow) StartHandle{nullptr, 0, nullptr};
  if (kept == nullptr) return ENOMEM;
  uint32_t tid = 0;
  const uintptr_t handle = _beginthreadex(security, stack, start, arg, flags, &tid);
  if (handle == 0) {
    const int err = errno;
    delete kept;
    char text[256];
    trace(kMsgWindowsCall, "_beginthreadex", errno_text(err, text, sizeof text));
    return err;
  }
  *tid_out = tid;
  keep_start_handle(kept, tid, reinterpret_cast<host_thread_t>(handle));
  return 0;
}

int qlthread_join(uint32_t tid, uint32_t *exit_code_out) {
  host_thread_t thread = host_open_thread(HOST_THREAD_ALL_ACCESS, false, tid);
  if (thread == nullptr) return windows_call_failed("OpenThread", host_get_last_error());
  const char *failed = nullptr;
  uint32_t code = 0;
  if (host_wait_for_thread(thread, HOST_INFINITE) == HOST_WAIT_FAILED) {
    failed = "WaitForSingleObject";
  } else {
    uint32_t exit_code = 0;
    if (host_get_exit_code_thread(thread, &exit_code)) {
      if (exit_code_out != nullptr) *exit_code_out = exit_code;
    } else {
      failed = "GetExitCodeThread";
    }
  }
  if (failed != nullptr) code = host_get_last_error();
  host_close_thread_handle(thread);
  if (failed != nullptr) return windows_call_failed(failed, code);
  drop_start_handle(tid);
  return 0;
}

void qlthread_exit(uint32_t code) {
  if (qlthread_lib_attached_tid.load() == qlthread_self()) {
    while (nt_get_critical_section_recursion_count() > 0) qlthread_leave_critical_section();
  }
  _endthreadex(code);
}

const imsg_msg_table_t *_qlthread_ks_msg_table_adr(void) { return &kQlthreadTable; }
