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

#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "nt/ntutil.h"

namespace {

// --- Message table ---

const char *const kTexts[] = {
    "once_control event is NULL\n",
    "Unable to initialize mutex attribute ('%s' failed): %s\n",
    "Unable to initialize mutex ('%s' failed): %s\n",
    "Unable to set type for mutex ('%s' failed): %s\n",
    "Unable to lock mutex ('%s' failed): %s\n",
    "Unable to unlock mutex ('%s' failed): %s\n",
    "The '%s' operation failed on Windows: %s\n",
    "Unable to create thread ('%s' failed): %s\n",
    "Unable to wait for thread termination ('%s' failed): %s\n",
};
const uint16_t kIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const imsg_msg_table_t kTable = {"ks_lib", "ks/qlthread", 70, 9, kTexts, kIds};

enum Msg { kMsgOnceEvent = 0, kMsgWindowsCall = 6 };
constexpr int kLiteral = -1;

constexpr uint32_t kMinStack = 0x100000;  // 1 MiB
constexpr uint32_t kErrorInvalidParameter = NT_ERROR_INVALID_PARAMETER;

std::atomic<uint32_t> qlthread_lib_attached_tid{0};
std::atomic<bool> trace_on{false};
std::once_flag init_once;

// One trace line of at most 4096 bytes, written with a single write so that lines of threads
// do not mix.
void trace(int index, const char *format, ...) {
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
  va_start(args, format);
  const size_t room = sizeof line - static_cast<size_t>(len);
  int n = index == kLiteral
              ? imsg_vsnprintf_taggable(IMSG_TAG_NEVER, line + len, room, format, -1, args)
              : imsg_vsnprintf_taggable(IMSG_TAG_NEVER, line + len, room, &kTable, index, args);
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
// A thread keeps its record, and so stays joinable by id, until a join has seen its end (a
// Windows thread object lives while the handle of its start is open).  Records live in one list
// under one lock; a thread's end wakes every waiting join.

struct ThreadRec {
  ThreadRec *next;
  uint32_t tid;
  bool started;
  bool done;
  uint32_t exit_code;
  int joiners;
  qlthread_start_t start;
  void *arg;
};

std::mutex &threads_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::condition_variable &threads_cv() {
  static std::condition_variable *cv = new std::condition_variable;
  return *cv;
}
ThreadRec *threads = nullptr;
thread_local ThreadRec *current_thread = nullptr;

void unlink_thread(ThreadRec *rec) {
  for (ThreadRec **p = &threads; *p != nullptr; p = &(*p)->next) {
    if (*p == rec) {
      *p = rec->next;
      return;
    }
  }
}

// Records the thread's end; the record is not touched by the thread afterwards.
void finish_thread(uint32_t code) {
  ThreadRec *rec = current_thread;
  if (rec == nullptr) return;
  current_thread = nullptr;
  std::lock_guard<std::mutex> hold(threads_lock());
  rec->exit_code = code;
  rec->done = true;
  threads_cv().notify_all();
}

void *thread_main(void *p) {
  auto *rec = static_cast<ThreadRec *>(p);
  {
    std::lock_guard<std::mutex> hold(threads_lock());
    rec->tid = qlthread_self();
    rec->started = true;
    threads_cv().notify_all();
  }
  current_thread = rec;
  const uint32_t code = rec->start(rec->arg);
  finish_thread(code);
  return nullptr;
}

}  // namespace

// --- Library lock and bound thread ---

void qlthread_init(void) {
  std::call_once(init_once, [] {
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

uint32_t qlthread_self(void) { return static_cast<uint32_t>(gettid()); }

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
      trace(kMsgOnceEvent, nullptr);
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
  uint32_t stack = kMinStack;
  if (attr != nullptr) {
    if (attr->stack_size < kMinStack) attr->stack_size = kMinStack;
    stack = attr->stack_size;
  }
  // ### Security attributes and creation flags have no meaning for a thread here.
  auto *rec = new (std::nothrow) ThreadRec{nullptr, 0, false, false, 0, 0, start, arg};
  if (rec == nullptr) return ENOMEM;

  pthread_attr_t pa;
  pthread_attr_init(&pa);
  pthread_attr_setdetachstate(&pa, PTHREAD_CREATE_DETACHED);
  int rc = pthread_attr_setstacksize(&pa, stack);
  pthread_t handle;
  {
    std::unique_lock<std::mutex> hold(threads_lock());
    if (rc == 0) rc = pthread_create(&handle, &pa, thread_main, rec);
    if (rc == 0) {
      rec->next = threads;
      threads = rec;
      threads_cv().wait(hold, [rec] { return rec->started; });
      *tid_out = rec->tid;
    }
  }
  pthread_attr_destroy(&pa);
  if (rc != 0) {
    delete rec;
    char text[256];
    trace(kMsgWindowsCall, "_beginthreadex", errno_text(rc, text, sizeof text));
    return rc;
  }
  return 0;
}

int qlthread_join(uint32_t tid, uint32_t *exit_code_out) {
  std::unique_lock<std::mutex> hold(threads_lock());
  ThreadRec *rec = threads;
  while (rec != nullptr && !(rec->started && rec->tid == tid)) rec = rec->next;
  if (rec == nullptr) {
    hold.unlock();
    char text[256];
    trace(kMsgWindowsCall, "OpenThread",
          nt_get_error_string(kErrorInvalidParameter, 0, text, sizeof text));
    return nt_win32error2errno(kErrorInvalidParameter);
  }
  ++rec->joiners;
  threads_cv().wait(hold, [rec] { return rec->done; });
  if (exit_code_out != nullptr) *exit_code_out = rec->exit_code;
  if (--rec->joiners == 0) {
    unlink_thread(rec);
    delete rec;
  }
  return 0;
}

void qlthread_exit(uint32_t code) {
  if (qlthread_lib_attached_tid.load() == qlthread_self()) {
    while (nt_get_critical_section_recursion_count() > 0) qlthread_leave_critical_section();
  }
  finish_thread(code);
  pthread_exit(nullptr);
}

const imsg_msg_table_t *_qlthread_ks_msg_table_adr(void) { return &kTable; }
