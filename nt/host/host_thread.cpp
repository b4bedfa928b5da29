// Threads: the run-time library's thread start and end, thread objects and their handles.
#include "host/host_thread.h"
#include "host_io_priv.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// A thread object.  It counts one reference per open handle and one while the thread runs; the
// last release deletes it.  Every field is guarded by the table's lock.
struct Thread {
  uint32_t tid = 0;
  bool started = false;  // the thread has registered its id
  bool failed = false;   // the thread could not register and ended without running start
  bool ended = false;
  uint32_t exit_code = HOST_STILL_ACTIVE;
  int refs = 0;
  host_thread_start_t start = nullptr;
  void *arg = nullptr;
  std::condition_variable changed;  // started, failed or ended
};

struct Handle {
  Thread *thread;
  uint32_t access;
};

struct HostThreadTable {
  std::mutex lock;
  // The live object of each id.  An id that Linux gives again after its thread ended names the
  // new thread; the old object stays reachable through its handles.
  std::unordered_map<uint32_t, Thread *> by_id;
  std::unordered_map<uintptr_t, Handle> handles;
  uintptr_t next_handle = 4;  // handle values are never reused within the process
};

// Never destroyed: detached threads may still end while the process exits.  Made in static
// storage, so that the first thread call cannot fail for want of memory.
HostThreadTable &host_thread_table() {
  alignas(HostThreadTable) static unsigned char storage[sizeof(HostThreadTable)];
  static HostThreadTable *t = new (storage) HostThreadTable;
  return *t;
}

thread_local Thread *current = nullptr;

// Drops one reference; the caller holds the table's lock.
void host_thread_release(HostThreadTable &tab, Thread *t) {
  if (--t->refs > 0) return;
  auto it = tab.by_id.find(t->tid);
  if (it != tab.by_id.end() && it->second == t) tab.by_id.erase(it);
  delete t;
}

// Adds a handle to t; the caller holds the table's lock.  NULL when memory runs out.
host_thread_t host_thread_add_handle(HostThreadTable &tab, Thread *t, uint32_t access) {
  const uintptr_t value = tab.next_handle;
  try {
    tab.handles.emplace(value, Handle{t, access});
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  tab.next_handle += 4;
  ++t->refs;
  return reinterpret_cast<host_thread_t>(value);
}

// The handle's record, or NULL with ERROR_INVALID_HANDLE; the caller holds the table's lock.
Handle *find_handle(HostThreadTable &tab, host_thread_t thread) {
  auto it = tab.handles.find(reinterpret_cast<uintptr_t>(thread));
  if (it == tab.handles.end()) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// Records the calling thread's end; the thread does not touch its object afterwards.
void end_current(uint32_t code) {
  Thread *t = current;
  if (t == nullptr) return;
  current = nullptr;
  HostThreadTable &tab = host_thread_table();
  std::lock_guard<std::mutex> hold(tab.lock);
  t->exit_code = code;
  t->ended = true;
  t->changed.notify_all();
  host_thread_release(tab, t);
}

// Ends the thread's object however the thread leaves its start routine, a forced unwind
// included.
struct EndGuard {
  ~EndGuard() { end_current(0); }
};

void *host_thread_entry(void *p) {
  auto *t = static_cast<Thread *>(p);
  HostThreadTable &tab = host_thread_table();
  {
    std::lock_guard<std::mutex> hold(tab.lock);
    t->tid = static_cast<uint32_t>(gettid());
    try {
      tab.by_id[t->tid] = t;
      t->started = true;
    } catch (const std::bad_alloc &) {
      // The creator reports the failure and frees the object.
      t->failed = true;
    }
    t->changed.notify_all();
    if (t->failed) return nullptr;
  }
  current = t;
  EndGuard guard;
  end_current(t->start(t->arg));
  return nullptr;
}

// Sets the last error and errno of a failed start, as the run-time library derives errno.
uintptr_t start_failed(uint32_t code) {
  host_set_last_error(code);
  errno = host_dosmaperr(code);
  return 0;
}

}  // namespace

// --- Start and end ---

uintptr_t _beginthreadex(void *security, uint32_t stack_size, host_thread_start_t start,
                         void *arg, uint32_t initflag, uint32_t *thrdaddr) {
  // ### A thread has no security descriptor here: the attributes are not looked at.
  (void)security;
  if (start == nullptr || (initflag & HOST_CREATE_SUSPENDED) != 0)
    return start_failed(NT_ERROR_INVALID_PARAMETER);
  auto *t = new (std::nothrow) Thread;
  if (t == nullptr) return start_failed(NT_ERROR_NOT_ENOUGH_MEMORY);
  t->start = start;
  t->arg = arg;
  t->refs = 1;  // the running thread's own reference

  HostThreadTable &tab = host_thread_table();
  std::unique_lock<std::mutex> hold(tab.lock);
  host_thread_t handle = host_thread_add_handle(tab, t, HOST_THREAD_ALL_ACCESS);
  if (handle == nullptr) {
    hold.unlock();
    delete t;
    return start_failed(NT_ERROR_NOT_ENOUGH_MEMORY);
  }

  pthread_attr_t pa;
  pthread_attr_init(&pa);
  pthread_attr_setdetachstate(&pa, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (stack_size != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    size = (size + page - 1) / page * page;
    rc = pthread_attr_setstacksize(&pa, size);
  }
  pthread_t linux_thread;
  if (rc == 0) rc = pthread_create(&linux_thread, &pa, host_thread_entry, t);
  pthread_attr_destroy(&pa);
  if (rc == 0) t->changed.wait(hold, [t] { return t->started || t->failed; });
  if (rc != 0 || t->failed) {
    tab.handles.erase(reinterpret_cast<uintptr_t>(handle));
    hold.unlock();
    delete t;
    // Windows reports a thread it cannot make as lack of memory.
    const uint32_t code = rc == 0 || rc == EAGAIN ? uint32_t{NT_ERROR_NOT_ENOUGH_MEMORY}
                                                  : host_errno_to_win32(rc);
    return start_failed(code);
  }
  if (thrdaddr != nullptr) *thrdaddr = t->tid;
  return reinterpret_cast<uintptr_t>(handle);
}

void _endthreadex(uint32_t code) {
  end_current(code);
  pthread_exit(nullptr);
}

// --- Handles ---

namespace {

// The calling thread's id, asked of the system once per thread (and again in a forked child,
// whose thread has an id of its own): the fault manager asks for it at every end of an inhibit
// bracket, where a system call costs more than the rest of the bracket.
std::atomic<unsigned> fork_generation{0};
const int fork_handler_set = pthread_atfork(nullptr, nullptr, [] { fork_generation++; });

struct ThreadId {
  unsigned generation = ~0u;
  pid_t tid = 0;
};
// Asked on every hold of a mutex: reached as the last error is (host_err.cpp).
[[gnu::tls_model("initial-exec")]] thread_local ThreadId thread_id;

}  // namespace

pid_t nthost::current_thread_id() {
  (void)fork_handler_set;
  const unsigned generation = fork_generation.load(std::memory_order_relaxed);
  if (thread_id.generation != generation) {
    thread_id.tid = gettid();
    thread_id.generation = generation;
  }
  return thread_id.tid;
}

uint32_t host_get_current_thread_id() { return static_cast<uint32_t>(nthost::current_thread_id()); }

host_thread_t host_open_thread(uint32_t access, bool inherit, uint32_t tid) {
  (void)inherit;  // no child process inherits a thread handle
  HostThreadTable &tab = host_thread_table();
  std::lock_guard<std::mutex> hold(tab.lock);
  auto it = tab.by_id.find(tid);
  if (it == tab.by_id.end()) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  host_thread_t handle = host_thread_add_handle(tab, it->second, access);
  if (handle == nullptr) host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

uint32_t host_wait_for_thread(host_thread_t thread, uint32_t milliseconds) {
  HostThreadTable &tab = host_thread_table();
  std::unique_lock<std::mutex> hold(tab.lock);
  Handle *h = find_handle(tab, thread);
  if (h == nullptr) return HOST_WAIT_FAILED;
  if ((h->access & HOST_SYNCHRONIZE) == 0) {
    host_set_last_error(NT_ERROR_ACCESS_DENIED);
    return HOST_WAIT_FAILED;
  }
  Thread *t = h->thread;
  // Held for the wait, so that closing the handle meanwhile cannot free the object.
  ++t->refs;
  bool ended = true;
  if (milliseconds == HOST_INFINITE) {
    t->changed.wait(hold, [t] { return t->ended; });
  } else {
    ended = t->changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                [t] { return t->ended; });
  }
  host_thread_release(tab, t);
  return ended ? uint32_t{HOST_WAIT_OBJECT_0} : uint32_t{NT_WAIT_TIMEOUT};
}

bool host_get_exit_code_thread(host_thread_t thread, uint32_t *code) {
  HostThreadTable &tab = host_thread_table();
  std::lock_guard<std::mutex> hold(tab.lock);
  Handle *h = find_handle(tab, thread);
  if (h == nullptr) return false;
  if ((h->access & (HOST_THREAD_QUERY_INFORMATION | HOST_THREAD_QUERY_LIMITED_INFORMATION)) == 0) {
    host_set_last_error(NT_ERROR_ACCESS_DENIED);
    return false;
  }
  *code = h->thread->exit_code;
  return true;
}

bool host_close_thread_handle(host_thread_t thread) {
  HostThreadTable &tab = host_thread_table();
  std::lock_guard<std::mutex> hold(tab.lock);
  auto it = tab.handles.find(reinterpret_cast<uintptr_t>(thread));
  if (it == tab.handles.end()) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return false;
  }
  Thread *t = it->second.thread;
  tab.handles.erase(it);
  host_thread_release(tab, t);
  return true;
}
