// The event loop: timers and socket handlers.
//
// The wait goes through the fault manager's poll-based sibling of pfm_select_inhibited: an
// fd_set cannot hold a descriptor of 1024 or more on this platform, and poll has no such
// bound, so every socket value is acceptable.
#include "ks/rt.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "ks/pfm.h"
#include "msg_table.h"
#include "pfm_priv.h"

namespace {

// clang-format off
#define RT_MSGS(X) \
  X(RT_MSG_EVENT, 1, "Rt event 0x%X(0x%X) at %X.%d") \
  X(RT_MSG_SELECT_FAILED, 2, "Select failed: %s\n") \
  X(RT_MSG_MALLOC_FAILED, 3, "Malloc failed at \"%s\":%d\n") \
  X(RT_MSG_SIGNAL_CONFLICT, 4, "rt_proc: child death signal handler conflict!\n") \
  X(RT_MSG_UNKNOWN_STATUS, 5, "Socket select occurred: Unknown error status %d\n") \
  X(RT_MSG_NO_TIMER, 6, "Unable to allocate timer\n") \
  X(RT_MSG_WAIT_FAILED, 7, "rt_proc: WaitForMultipleObjects failed: %ld\n") \
  X(RT_MSG_FD_TOO_LARGE, 8, "File descriptor (%d) too large for rt\n") \
  X(RT_MSG_FDS_LIMITED, 9, "File descriptors too large for select, limiting\n") \
  X(RT_MSG_NO_MULTITHREAD, 10, "Unable to set multithread mode\n") \
  X(RT_MSG_NO_WORKERS, 11, "Unable to set worker threads number\n") \
  X(RT_MSG_NO_MULTITHREAD_MODE, 12, "Unable to get current multithread mode\n") \
  X(RT_MSG_NO_WORKERS_NUMBER, 13, "Unable to get current worker threads number\n")
// clang-format on

enum rt_msg { RT_MSGS(KS_MSG_NAME) };
KS_MSG_TABLE(kRtTable, RT_MSGS, "ks_lib", "rt", 15);

// Bounds for check_kind and sizes of the arrays below: a socket kind is 0 to 5, a set kind 0 to 2.
constexpr int kKinds = 6;
constexpr int kSetKinds = 3;

struct rt_event *g_timers = nullptr;  // earliest first
struct rt_event *g_free = nullptr;    // library records for reuse, never freed
bool g_shutdown = false;
// Set by the unhandle calls, which free a record. A dispatcher reads it after a callback, because
// the next pointer it saved may by then point at freed memory.
bool g_lists_changed = false;
rt_fd_handler_t *g_handlers[kKinds];
int g_handler_count[kKinds];
rt_fd_set_handler_t *g_set_handlers[kSetKinds];

void malloc_failed(int line) {
  imsg_print(IMSG_KIND_ERROR, &kRtTable, RT_MSG_MALLOC_FAILED, __FILE__, line);
}

bool rt_before(const date_timeval_t &a, const date_timeval_t &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// Keeps the list sorted, since turn looks only at the head. With due times 5, 7, 7 a new 7 goes
// last and a new 6 goes after the 5.
void link_timer(struct rt_event *e) {
  struct rt_event *prev = nullptr, *at = g_timers;
  while (at != nullptr && !rt_before(e->due, at->due)) {  // equal due times keep their order
    prev = at;
    at = at->next;
  }
  e->prev = prev;
  e->next = at;
  if (at != nullptr) at->prev = e;
  if (prev != nullptr)
    prev->next = e;
  else
    g_timers = e;
  e->state = RT_EVENT_SCHEDULED;
}

void unlink_timer(struct rt_event *e) {
  if (e->prev != nullptr)
    e->prev->next = e->next;
  else
    g_timers = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  e->next = e->prev = nullptr;
  e->state = RT_EVENT_DONE;
  // A library record goes on the free list through its next link. A caller's record is left alone,
  // as its storage is the caller's.
  if (!e->caller_owned) {
    e->next = g_free;
    g_free = e;
  }
}

struct rt_event *library_record() {
  // A fresh record is not cleared: schedule and link_timer write the fields that this code reads.
  if (g_free != nullptr) {
    struct rt_event *e = g_free;
    g_free = e->next;
    return e;
  }
  auto *e = static_cast<struct rt_event *>(malloc(sizeof(struct rt_event)));
  if (e == nullptr) malloc_failed(__LINE__);
  return e;
}

// Writes over the record without a look at its state, so a record still in the timer list must not
// be passed: its old neighbours would keep pointing at it.
struct rt_event *schedule(struct rt_event *e, rt_callback_t callback, void *datum,
                          const date_timeval_t &due, bool caller_owned) {
  e->callback = callback;
  e->datum = datum;
  e->due = due;
  e->caller_owned = caller_owned ? 1 : 0;
  link_timer(e);
  return e;
}

date_timeval_t now_plus(int seconds) {
  date_timeval_t now;
  date_get_timeval(&now);
  now.tv_sec += seconds;
  return now;
}

void check_kind(int kind, int limit) {
  if (kind < 0 || kind >= limit) pfm_panic(__FILE__, __LINE__);
}

bool set_has(const sysutl_fd_set_t &set, int fd) {
  for (uint32_t i = 0; i < set.fd_count; ++i)
    if (set.fd_array[i] == fd) return true;
  return false;
}

// A full set, or a socket already in it, leaves the set as it was, and the caller is not told.
void set_add(sysutl_fd_set_t &set, int fd) {
  if (set.fd_count < SYSUTL_FD_SETSIZE && !set_has(set, fd)) set.fd_array[set.fd_count++] = fd;
}

// The last entry fills the gap, so removing 4 from {4, 7, 9} gives {9, 7}. One hit is enough
// because set_add keeps the entries unique.
void set_remove(sysutl_fd_set_t &set, int fd) {
  for (uint32_t i = 0; i < set.fd_count; ++i)
    if (set.fd_array[i] == fd) {
      set.fd_array[i] = set.fd_array[--set.fd_count];
      return;
    }
}

// The loop's four sets: what is asked for read, write and exception, and a result set.
sysutl_fd_set_t g_sets[3], g_result;

// Builds the wanted sets; false for a set with no handler.
bool build(int kind, int set_kind, int extra_kind, sysutl_fd_set_t &set) {
  set.fd_count = 0;
  bool any = false;
  // The second kind lets reads and accepts share one set, as both wait for POLLIN; -1 means no
  // second kind.
  for (int k : {kind, extra_kind}) {
    if (k < 0) continue;
    for (rt_fd_handler_t *h = g_handlers[k]; h != nullptr; h = h->next) {
      set_add(set, h->fd);
      any = true;
    }
  }
  for (rt_fd_set_handler_t *h = g_set_handlers[set_kind]; h != nullptr; h = h->next) {
    any = true;
    // A handler's set is merged only while the whole stays below the set's room.
    uint32_t extra = 0;
    // Only sockets the set lacks take up room. If the room were 64 with 60 taken, 3 new sockets
    // would go in, while 4 would keep this handler's whole set out of the wait.
    for (uint32_t i = 0; i < h->fd_set_fds->fd_count; ++i)
      if (!set_has(set, h->fd_set_fds->fd_array[i])) ++extra;
    if (set.fd_count + extra >= SYSUTL_FD_SETSIZE) continue;
    for (uint32_t i = 0; i < h->fd_set_fds->fd_count; ++i) set_add(set, h->fd_set_fds->fd_array[i]);
  }
  return any;
}

// Calls the handlers of `kind` whose socket is in `ready`, each taken out of it first.
void dispatch_fds(int kind, sysutl_fd_set_t &ready) {
  for (rt_fd_handler_t *h = g_handlers[kind]; h != nullptr;) {
    if (!set_has(ready, h->fd)) {
      h = h->next;
      continue;
    }
    // Taken out before the call, so a walk that starts again at the head cannot serve the socket
    // twice.
    set_remove(ready, h->fd);
    // Read before the callback, which may unhandle its own socket and so free h.
    rt_fd_handler_t *next = h->next;
    h->callback(h->fd, h->datum);
    // Only removals set the flag. A new handler goes in at the front and leaves the saved next
    // pointer valid.
    if (g_lists_changed) {
      g_lists_changed = false;
      next = g_handlers[kind];  // served sockets are out of the ready set
    }
    h = next;
  }
}

void dispatch_sets(int set_kind, sysutl_fd_set_t &ready) {
  for (rt_fd_set_handler_t *h = g_set_handlers[set_kind]; h != nullptr;) {
    // g_result is refilled for each handler, so the set a callback receives holds good only during
    // that call.
    g_result.fd_count = 0;
    for (uint32_t i = 0; i < h->fd_set_fds->fd_count; ++i) {
      const int fd = h->fd_set_fds->fd_array[i];
      if (set_has(ready, fd)) set_add(g_result, fd);
    }
    // Done before the callback, which may free h. A later handler that shares one of these sockets
    // does not see it in this turn.
    for (uint32_t i = 0; i < h->fd_set_fds->fd_count; ++i) set_remove(ready, h->fd_set_fds->fd_array[i]);
    rt_fd_set_handler_t *next = h->next;
    if (g_result.fd_count > 0) {
      h->callback(&g_result, h->datum);
      if (g_lists_changed) {
        g_lists_changed = false;
        next = g_set_handlers[set_kind];
      }
    }
    h = next;
  }
}

// One wait and its dispatch; called inside the inhibit bracket, which it leaves.
void wait_and_dispatch(int timeout_ms) {
  const bool want_read = build(RT_READ, RT_READ, RT_ACCEPT, g_sets[0]);
  const bool want_write = build(RT_WRITE, RT_WRITE, -1, g_sets[1]);
  const bool want_except = build(RT_EXCEPT, RT_EXCEPT, -1, g_sets[2]);
  (void)want_read;
  // One poll entry per socket, with the events of every set that holds it.
  std::map<int, short> events;
  for (uint32_t i = 0; i < g_sets[0].fd_count; ++i) events[g_sets[0].fd_array[i]] |= POLLIN;
  if (want_write)
    for (uint32_t i = 0; i < g_sets[1].fd_count; ++i) events[g_sets[1].fd_array[i]] |= POLLOUT;
  if (want_except)
    for (uint32_t i = 0; i < g_sets[2].fd_count; ++i) events[g_sets[2].fd_array[i]] |= POLLPRI;
  std::vector<pollfd> fds;
  fds.reserve(events.size() + 1);
  for (const auto &[fd, ev] : events) fds.push_back({fd, ev, 0});
  fds.push_back({-1, 0, 0});  // the fault manager's slot
  // The count leaves out the spare last entry, but the array must still have it.
  const int result = ks::pfm_poll_inhibited(fds.data(), fds.size() - 1, timeout_ms);
  // errno is read before pfm_enable can change it. An interrupted wait ends the turn just as a
  // time-out does.
  if (result < 0 && errno != EINTR) pfm_assert_fail("errno == EINTR", __FILE__, __LINE__);
  pfm_enable();
  if (result <= 0) return;
  // Local, unlike g_sets: a callback that calls rt_poll rebuilds g_sets but not the results still
  // being served here.
  sysutl_fd_set_t ready[3];
  for (auto &r : ready) r.fd_count = 0;
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    const short re = fds[i].revents;
    if (re == 0) continue;
    const int fd = fds[i].fd;
    // poll reports POLLHUP, POLLERR and POLLNVAL unasked. They count as readable and writable, so
    // the handler runs and meets the error in its own call; otherwise the wait would end at once,
    // turn after turn, with nobody called.
    if ((re & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && set_has(g_sets[0], fd)) set_add(ready[0], fd);
    if ((re & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) && want_write && set_has(g_sets[1], fd))
      set_add(ready[1], fd);
    if ((re & POLLPRI) && want_except && set_has(g_sets[2], fd)) set_add(ready[2], fd);
  }
  // These three draw on the same ready set, so for a socket registered in several ways the first
  // in this order takes it.
  dispatch_fds(RT_READ, ready[0]);
  dispatch_fds(RT_ACCEPT, ready[0]);
  dispatch_sets(RT_READ, ready[0]);
  if (want_write) {
    dispatch_fds(RT_WRITE, ready[1]);
    dispatch_sets(RT_WRITE, ready[1]);
  }
  if (want_except) {
    dispatch_fds(RT_EXCEPT, ready[2]);
    dispatch_sets(RT_EXCEPT, ready[2]);
  }
}

// One turn: a due timer fires (true: go round again), or the wait with the time left.
void turn(bool zero_wait) {
  pfm_inhibit();
  int timeout_ms = -1;
  if (g_timers != nullptr) {
    date_timeval_t now;
    date_get_timeval(&now);
    int64_t sec = int64_t(g_timers->due.tv_sec) - now.tv_sec;
    int64_t usec = int64_t(g_timers->due.tv_usec) - now.tv_usec;
    // Borrows a second. Due 10.2 s at 9.9 s gives 1 s and -700000 us, which becomes 0 s and 300000
    // us, a wait of 300 ms. Due 10.0 s at 10.000001 s gives -1 s, so the timer fires.
    if (usec < 0) {
      usec += 1000000;
      --sec;
    }
    if (sec < 0) {
      struct rt_event *e = g_timers;
      // Copied before unlink_timer, after which the record may be handed out again, even by the
      // callback's own rt_sched.
      rt_callback_t callback = e->callback;
      void *datum = e->datum;
      unlink_timer(e);
      pfm_enable();
      callback(datum);
      return;
    }
    // Rounds up to whole milliseconds: 1500 us waits 2 ms, as 1 ms would wake before the timer is
    // due. A wait cut short by the caps does no harm, because the next turn works out the rest.
    sec = std::min<int64_t>(sec, 100000000);
    timeout_ms = int(std::min<int64_t>(sec * 1000 + usec / 1000 + (usec % 1000 ? 1 : 0),
                                       int64_t(INT32_MAX)));
  }
  wait_and_dispatch(zero_wait ? 0 : timeout_ms);
}

}  // namespace

const imsg_msg_table_t *_rt_ks_msg_table_adr(void) { return &kRtTable; }

void rt_init(void *) {}

// The flag is cleared on the way out, so the loop can be run again. A shutdown asked for
// beforehand makes the call return without a turn.
void rt_run(void) {
  while (!g_shutdown) turn(false);
  g_shutdown = false;
}

// One call fires one overdue timer or polls the sockets once without waiting, not both.
void rt_poll(void) { turn(true); }

void rt_shutdown(void) { g_shutdown = true; }

int rt_fd_validate_max_fd(void) { return 1; }

// The record stays the library's. Drop the pointer once the timer has fired, because the next
// rt_sched may hand the same record out for another timer.
struct rt_event *rt_sched(rt_callback_t callback, void *datum, int seconds) {
  struct rt_event *e = library_record();
  if (e == nullptr) return nullptr;
  return schedule(e, callback, datum, now_plus(seconds), false);
}

struct rt_event *rt_sched_abs(rt_callback_t callback, void *datum, const date_timeval_t *time) {
  struct rt_event *e = library_record();
  if (e == nullptr) return nullptr;
  return schedule(e, callback, datum, *time, false);
}

struct rt_event *rt_sched_rel(rt_callback_t callback, void *datum,
                              const date_timeval_t *interval) {
  date_timeval_t abs_time;
  date_get_timeval(&abs_time);
  const date_timeval_t *timeout = interval;
  // Besides negative intervals this refuses an absolute time of now or later passed by mistake.
  if (!(timeout->tv_sec >= 0 && timeout->tv_sec < abs_time.tv_sec))
    pfm_assert_fail("timeout->tv_sec >= 0 && timeout->tv_sec < abs_time.tv_sec", __FILE__,
                    __LINE__);
  // Carries whole seconds: 900000 us plus 300000 us gives one more second and 200000 us.
  int64_t usec = int64_t(abs_time.tv_usec) + timeout->tv_usec;
  abs_time.tv_sec += timeout->tv_sec + int32_t(usec / 1000000);
  abs_time.tv_usec = int32_t(usec % 1000000);
  return rt_sched_abs(callback, datum, &abs_time);
}

// Uses the caller's memory, which must stay in place until the timer fires or rt_unsched takes it
// out. The unnamed int has no effect.
struct rt_event *rt_sched_int(rt_callback_t callback, void *datum, int seconds, int,
                              struct rt_event *record, size_t record_size) {
  const size_t max_event_size = record_size;
  if (!(max_event_size >= sizeof(struct rt_event)))
    pfm_assert_fail("max_event_size >= sizeof(struct rt_event)", __FILE__, __LINE__);
  return schedule(record, callback, datum, now_plus(seconds), true);
}

int rt_unsched(struct rt_event *record) {
  if (record == nullptr || record->state != RT_EVENT_SCHEDULED) return 0;
  unlink_timer(record);
  return 1;
}

struct rt_event *rt_resched(struct rt_event *record, int seconds) {
  if (record == nullptr || record->state != RT_EVENT_SCHEDULED) return nullptr;
  // Saved first because unlink_timer may free the record for reuse, and rt_sched then hands the
  // same one back. A caller-owned record is replaced by a library record, so go on with the
  // returned pointer.
  rt_callback_t callback = record->callback;
  void *datum = record->datum;
  unlink_timer(record);
  return rt_sched(callback, datum, seconds);
}

// One handler per socket within a kind; the same socket may also be registered under other kinds.
// Returns 0 when the kind is full or memory runs out.
int rt_handle_fd(int kind, rt_fd_callback_t callback, int fd, void *datum) {
  check_kind(kind, kKinds);
  for (rt_fd_handler_t *elem = g_handlers[kind]; elem != nullptr; elem = elem->next)
    if (!(elem->fd != fd)) pfm_assert_fail("elem->fd != fd", __FILE__, __LINE__);
  if (g_handler_count[kind] >= RT_MAX_HANDLERS) return 0;
  auto *h = static_cast<rt_fd_handler_t *>(malloc(sizeof(rt_fd_handler_t)));
  if (h == nullptr) {
    malloc_failed(__LINE__);
    return 0;
  }
  *h = {g_handlers[kind], callback, fd, datum};
  g_handlers[kind] = h;
  ++g_handler_count[kind];
  return 1;
}

int rt_unhandle_fd(int kind, int fd) {
  check_kind(kind, kKinds);
  // Walks the links rather than the records, so taking out the first record needs no case of its
  // own.
  for (rt_fd_handler_t **at = &g_handlers[kind]; *at != nullptr; at = &(*at)->next) {
    if ((*at)->fd != fd) continue;
    rt_fd_handler_t *gone = *at;
    *at = gone->next;
    free(gone);
    --g_handler_count[kind];
    g_lists_changed = true;
    return 1;
  }
  return 0;
}

// Keeps the pointer, not a copy. Sockets the caller adds later count from the next build, and the
// set must live until rt_unhandle_fd_set. Duplicates are told by address, not by content.
int rt_handle_fd_set(int kind, rt_fd_set_callback_t callback, sysutl_fd_set_t *set,
                     void *datum) {
  check_kind(kind, kSetKinds);
  sysutl_fd_set_t *fd_set_fds = set;
  for (rt_fd_set_handler_t *elem = g_set_handlers[kind]; elem != nullptr; elem = elem->next)
    if (!(elem->fd_set_fds != fd_set_fds))
      pfm_assert_fail("elem->fd_set_fds != fd_set_fds", __FILE__, __LINE__);
  auto *h = static_cast<rt_fd_set_handler_t *>(malloc(sizeof(rt_fd_set_handler_t)));
  if (h == nullptr) {
    malloc_failed(__LINE__);
    return 0;
  }
  *h = {g_set_handlers[kind], callback, set, datum};
  g_set_handlers[kind] = h;
  return 1;
}

int rt_unhandle_fd_set(int kind, sysutl_fd_set_t *set) {
  check_kind(kind, kSetKinds);
  for (rt_fd_set_handler_t **at = &g_set_handlers[kind]; *at != nullptr; at = &(*at)->next) {
    if ((*at)->fd_set_fds != set) continue;
    rt_fd_set_handler_t *gone = *at;
    *at = gone->next;
    free(gone);
    g_lists_changed = true;
    return 1;
  }
  return 0;
}
