// The process-death watcher.  The watcher thread waits on a wake-up event and the child
// handles, in batches of 63 beside the event; a death is sent over a loopback datagram socket
// connected to itself, whose read handler on the loop handles it and then lets the watcher
// go on (the completion event), so the loop's callbacks never run on the watcher thread.
#include "ks/rt_proc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "host/host_run.h"
#include "ks/pfm.h"
#include "ks/procutl.h"
#include "ks/rt.h"
#include "msg_table.h"

namespace {

// clang-format off
#define RT_PROC_MSGS(X) \
  X(RT_PROC_MSG_CONFLICT, 1, "rt_proc: child death signal handler conflict!") \
  X(RT_PROC_MSG_MALLOC_FAILED, 2, "Malloc failed at \"%s\":%d\n")
// clang-format on

enum rt_proc_msg { RT_PROC_MSGS(KS_MSG_NAME) };
KS_MSG_TABLE(kRtProcTable, RT_PROC_MSGS, "ks_lib", "rt_proc", 16);

constexpr size_t kInitialSlots = 2048;
constexpr size_t kGrowth = 128;
// With the wake-up event in front, a batch has at most 64 entries.
constexpr size_t kBatch = 63;

// State shared by the loop and the watcher thread. The lock covers wait_handles and used; the
// socket and both events are set before the thread starts and stay as they are.
struct Mortician {
  std::mutex lock;  // the critical section
  int sock = -1;
  std::vector<host_waitable_t> wait_handles;  // slot 0: the wake-up event
  size_t used = 0;
  host_event_t wakeup = nullptr;
  host_event_t completion = nullptr;
  bool initialized = false;
};

Mortician mortician;
// The watcher never reads this ring, only the array made from it. The queries below walk it
// without the lock, so they belong on the loop's thread.
rp_handle_t *active_list = nullptr;  // ring of active records

void ring_push_front(rp_handle_t *r) {
  if (active_list == nullptr) {
    r->next = r->prev = r;
  } else {
    r->next = active_list;
    r->prev = active_list->prev;
    active_list->prev->next = r;
    active_list->prev = r;
  }
  active_list = r;
}

void ring_remove(rp_handle_t *r) {
  if (r->next == r) {
    active_list = nullptr;
  } else {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    if (active_list == r) active_list = r->next;
  }
  r->next = r->prev = nullptr;
}

// f must leave the ring as it is. Removing the head would make the next record the head and end
// the walk there, which is why on_death notes its match and unlinks it afterwards.
template <typename F>
void each_active(F f) {
  if (active_list == nullptr) return;
  rp_handle_t *r = active_list;
  do {
    rp_handle_t *next = r->next;
    f(r);
    r = next;
  } while (active_list != nullptr && r != active_list);
}

// Rebuilds the wait array from the active ring; the caller holds the critical section.
void rebuild_locked() {
  size_t n = 1;
  each_active([&](rp_handle_t *) { ++n; });
  // Grows in steps of 128 and never shrinks; used marks the filled part. At 2048 slots, record
  // number 2048 makes n 2049, and 2049 / 128 + 1 = 17 steps give 2176 slots.
  if (mortician.wait_handles.size() < n)
    mortician.wait_handles.resize((n / kGrowth + 1) * kGrowth);
  size_t i = 1;
  each_active([&](rp_handle_t *r) {
    mortician.wait_handles[i++] = {HOST_WAIT_CHILD, r->rp_phandle};
  });
  mortician.used = i;
}

void watcher() {
  size_t batch_start = 1;
  for (;;) {
    std::vector<host_waitable_t> batch;
    size_t used;
    {
      // The batch is copied under the lock and waited on without it, so the loop can rebuild the
      // array meanwhile.
      std::lock_guard<std::mutex> hold(mortician.lock);
      used = mortician.used;
      // With 100 slots in use the batches are 1 to 63 and 64 to 99; the next start, 127, is past
      // the end and goes back to 1.
      if (batch_start >= used) batch_start = 1;
      batch.push_back(mortician.wait_handles[0]);
      for (size_t i = batch_start; i < used && batch.size() < kBatch + 1; ++i)
        batch.push_back(mortician.wait_handles[i]);
    }
    // Above 64 slots the batches take turns: the first waits 5 s, later ones 1 s.
    const uint32_t timeout =
        used <= kBatch + 1 ? uint32_t(HOST_INFINITE) : batch_start == 1 ? 5000u : 1000u;
    const uint32_t r = host_wait_for_multiple(uint32_t(batch.size()), batch.data(), timeout);
    if (r == HOST_WAIT_FAILED) {
      imsg_print(IMSG_KIND_ERROR, _rt_ks_msg_table_adr(), 6, long(host_get_last_error()));
      pfm_assert_fail("FALSE", __FILE__, __LINE__);
    }
    if (r >= batch.size()) {  // time-out: the next batch
      batch_start += kBatch;
      continue;
    }
    if (r == 0) continue;  // woken: the state changed
    void *handle = batch[r].object;
    {
      std::lock_guard<std::mutex> hold(mortician.lock);
      (void)!send(mortician.sock, &handle, sizeof handle, 0);
    }
    // Until on_death has rebuilt the array the dead child's handle is still in it, and waiting on
    // it again would report the same death twice.
    host_waitable_t done = {HOST_WAIT_EVENT, mortician.completion};
    host_wait_for_multiple(1, &done, HOST_INFINITE);
  }
}

// The loop side of a death.
void on_death(int fd, void *) {
  PFM_ASSERT(fd == mortician.sock);
  void *handle = nullptr;
  if (recv(fd, &handle, sizeof handle, 0) != ssize_t(sizeof handle)) return;
  pfm_inhibit();
  rp_handle_t *elem = nullptr;
  each_active([&](rp_handle_t *r) {
    if (r->rp_phandle == handle && elem == nullptr) elem = r;
  });
  if (elem == nullptr) pfm_assert_fail("!llist_d_end(&active_list, elem)", __FILE__, __LINE__);
  // Out of the ring and the array before the callback runs, so rt_proc_any_procs no longer counts
  // this record there.
  ring_remove(elem);
  {
    std::lock_guard<std::mutex> hold(mortician.lock);
    rebuild_locked();
  }
  host_set_event(mortician.wakeup);
  pfm_enable();
  uint32_t code = 0;
  PFM_ASSERT(host_get_exit_code_process(static_cast<host_child_t>(handle), &code));
  elem->rp_status = int(code);
  // Runs without the lock, so the callback may announce a new child. A disowned child has no
  // callback but is still cleaned up. The record is freed right after, so the callback must not
  // keep it.
  if (elem->callback != nullptr) elem->callback(elem->rp_pid, elem->rp_status, elem->datum, elem);
  host_close_child(static_cast<host_child_t>(handle));
  free(elem);
  // Comes last: it lets the watcher go on, and by now the handle is closed and gone from the wait
  // array.
  host_set_event(mortician.completion);
}

void ensure_initialized() {
  if (!(mortician.initialized || rt_proc_initialize() == 0))
    pfm_assert_fail("initialized || rt_proc_initialize() == 0", __FILE__, __LINE__);
}

}  // namespace

const imsg_msg_table_t *_rt_proc_ks_msg_table_adr(void) { return &kRtProcTable; }

int rt_proc_initialize(void) {
  if (mortician.initialized) return 0;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the system choose; getsockname fetches the choice, and connecting to it makes the
  // socket its own peer. send then needs no address, and datagrams from other senders are not
  // delivered.
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
      connect(s, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    close(s);
    return -1;
  }
  mortician.sock = s;
  if (rt_handle_fd(RT_READ, on_death, s, nullptr) != 1) {
    close(s);
    mortician.sock = -1;
    return -1;
  }
  try {
    mortician.wait_handles.resize(kInitialSlots);
  } catch (const std::bad_alloc &) {
    imsg_print(IMSG_KIND_ERROR, _rt_ks_msg_table_adr(), 2, __FILE__, __LINE__);
    return -1;
  }
  mortician.wakeup = host_create_event(false, false, nullptr, false);
  mortician.completion = host_create_event(false, false, nullptr, false);
  if (mortician.wakeup == nullptr || mortician.completion == nullptr) return -1;
  // Slot 0 and used must be in place before the thread starts, since the watcher reads both at
  // once.
  mortician.wait_handles[0] = {HOST_WAIT_EVENT, mortician.wakeup};
  mortician.used = 1;
  try {
    std::thread(watcher).detach();
  } catch (...) {
    return -1;
  }
  mortician.initialized = true;
  return 0;
}

// On success the watcher side owns process_handle and on_death closes it. Returns 1 when no record
// can be had.
int rt_proc_birth_announcement(int pid, void *process_handle, rp_callback_t callback,
                               void *datum) {
  ensure_initialized();
  auto *r = static_cast<rp_handle_t *>(calloc(1, sizeof(rp_handle_t)));
  if (r == nullptr) {
    // A child that cannot be recorded would never be waited for, so it is ended instead.
    procutl_terminate(pid);
    imsg_print(IMSG_KIND_ERROR, _rt_ks_msg_table_adr(), 2, __FILE__, __LINE__);
    return 1;
  }
  r->rp_pid = pid;
  r->rp_phandle = process_handle;
  r->callback = callback;
  r->datum = datum;
  {
    std::lock_guard<std::mutex> hold(mortician.lock);
    ring_push_front(r);
    rebuild_locked();
  }
  // Sent after the array is rebuilt, so the watcher's next copy includes the new child.
  host_set_event(mortician.wakeup);
  return 0;
}

// Only asks: the records stay in the ring until each death comes through on_death. Returns -1 when
// there was no child to ask.
int rt_proc_killall(void) {
  ensure_initialized();
  int asked = 0;
  each_active([&](rp_handle_t *r) {
    procutl_terminate(r->rp_pid);
    ++asked;
  });
  return asked > 0 ? 0 : -1;
}

int rt_proc_any_procs(void) {
  ensure_initialized();
  return active_list != nullptr ? 1 : 0;
}

// Answers from the ring, so a child that has ended counts as alive until on_death has run.
int rt_proc_alive(int pid) {
  ensure_initialized();
  int found = 0;
  each_active([&](rp_handle_t *r) { found = found || r->rp_pid == pid; });
  return found;
}

// Drops only the callback of the first match; the child stays watched and rt_proc_alive still
// finds it.
int rt_proc_disown(int pid) {
  ensure_initialized();
  int result = -1;
  each_active([&](rp_handle_t *r) {
    if (r->rp_pid == pid && result != 0) {
      r->callback = nullptr;
      r->datum = nullptr;
      result = 0;
    }
  });
  return result;
}
