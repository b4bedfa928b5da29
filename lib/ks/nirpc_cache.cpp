// The duplicate-request cache: per caller address and boot time, the last transaction id and
// a copy of the reply sent for it.
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "ks_msgs.h"

namespace {

// Remembers the newest request id and its reply for a caller address and boot time, so that a
// repeated request can be answered again and an older one recognised. nirpc_check and nirpc_fetch
// both go through classify, which may also change the entry; nirpc_save stores the finished reply.
// A request must be classified before its reply is saved, because saving expects the previous
// reply to be gone. Entries hang in rings picked by port, and a timer set at each save removes
// them.
struct Entry {
  Entry *next;
  Entry *prev;
  int64_t boot_time;
  uint32_t xid;
  struct rt_event *event_h;
  sockaddr_storage caller;
  void *reply;
  uint32_t length;
  nirpc_release_t release;
};

Entry *buckets[NIRPC_CACHE_BUCKETS];  // rings; the front is the oldest entry

bool caller_of(struct svc_req *request, sockaddr_storage *out) {
  // Zeroed even when no caller is found: same_caller compares non-IP addresses over the whole
  // storage, so leftover bytes would spoil a match.
  memset(out, 0, sizeof *out);
  if (request == nullptr || request->rq_xprt == nullptr) return false;
  const netbuf *nb = svc_getrpccaller(request->rq_xprt);
  if (nb->buf == nullptr || nb->len == 0) return false;
  memcpy(out, nb->buf, std::min<size_t>(nb->len, sizeof *out));
  return true;
}

// Only the port counts, so hosts with equal ports share a ring and same_caller tells them apart.
// Byte order just has to be consistent: port 2049, stored as 08 01, reads as 264 on a
// little-endian machine.
size_t bucket_of(const sockaddr_storage &a) {
  uint16_t port;  // as stored: network order read as a number
  if (a.ss_family == AF_INET)
    memcpy(&port, &reinterpret_cast<const sockaddr_in &>(a).sin_port, sizeof port);
  else if (a.ss_family == AF_INET6)
    memcpy(&port, &reinterpret_cast<const sockaddr_in6 &>(a).sin6_port, sizeof port);
  else
    return 0;
  return port % NIRPC_CACHE_BUCKETS;
}

bool same_caller(const sockaddr_storage &a, const sockaddr_storage &b) {
  if (a.ss_family != AF_INET && a.ss_family != AF_INET6)
    return a.ss_family == b.ss_family && memcmp(&a, &b, sizeof a) == 0;
  return sysutl_sockaddr_equal(reinterpret_cast<const sockaddr *>(&a),
                               reinterpret_cast<const sockaddr *>(&b)) != 0;
}

// The boot time is part of the key, so a caller that restarted has no entry at first and its low
// ids are not taken for stale.
Entry *find(const sockaddr_storage &caller, int64_t boot_time) {
  Entry *head = buckets[bucket_of(caller)];
  if (head == nullptr) return nullptr;
  Entry *e = head;
  do {
    if (e->boot_time == boot_time && same_caller(e->caller, caller)) return e;
    e = e->next;
  } while (e != head);
  return nullptr;
}

// head->prev is the tail, so it is read before being overwritten. With A and B in the ring, C goes
// in after B, and A stays the front.
void nirpc_cache_append(Entry *e) {
  Entry *&head = buckets[bucket_of(e->caller)];
  if (head == nullptr) {
    e->next = e->prev = e;
    head = e;
    return;
  }
  e->next = head;
  e->prev = head->prev;
  head->prev->next = e;
  head->prev = e;
}

void unlink(Entry *e) {
  Entry *&head = buckets[bucket_of(e->caller)];
  if (e->next == e) {
    head = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (head == e) head = e->next;
  }
}

void drop_reply(Entry *e) {
  if (e->reply == nullptr) return;
  // Runs before the buffer is freed, since release is handed that buffer.
  if (e->release != nullptr) e->release(e->reply, 1);
  stg_free(e->reply);
  e->reply = nullptr;
  e->length = 0;
}

void nirpc_cache_out_of_memory() {
  imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), ks::KS_MSG_NO_STORAGE);
  pfm_panic(__FILE__, __LINE__);
}

void nirpc_cache_remove_entry(void *datum) {
  auto *entry = static_cast<Entry *>(datum);
  pfm_inhibit();
  unlink(entry);
  drop_reply(entry);
  // A timer still pending would later fire on freed memory. nirpc_save also calls this function
  // directly, with event_h null.
  if (entry->event_h != nullptr && entry->event_h->state == RT_EVENT_SCHEDULED)
    PFM_ASSERT(rt_unsched(entry->event_h));
  free(entry);
  pfm_enable();
}

void trace_stale(const sockaddr_storage &caller, int64_t boot_time, uint32_t xid,
                 const Entry *e) {
  if (imsg_get_desired_verbosity() < 2 || !imsg_should_trace("ks", 2)) return;
  char now[128], last[128];
  sysutl_sockaddr_to_str(reinterpret_cast<const sockaddr *>(&caller), sizeof now, now);
  sysutl_sockaddr_to_str(reinterpret_cast<const sockaddr *>(&e->caller), sizeof last, last);
  imsg_print(IMSG_KIND_TRACE, "nirpc: stale RPC packet received: \n", -1);
  imsg_print(IMSG_KIND_TRACE, "\t\t\t(caller, boot_time, xid)\n", -1);
  imsg_print(IMSG_KIND_TRACE, "\tStale RPC req:%s %" PRId64 " %lu\n", -1, now, boot_time,
             (unsigned long)xid);
  imsg_print(IMSG_KIND_TRACE, "\tLast cached RPC:%s %" PRId64 " %lu\n", -1, last, e->boot_time,
             (unsigned long)e->xid);
}

// Check and fetch alike: a newer request id (or 0) is recorded and forgets the cached reply, so
// that the older request is stale from then on; only fetch hands out a duplicate's reply.
int classify(struct svc_req *request, int64_t boot_time, uint32_t xid, void **reply,
             uint32_t *length) {
  sockaddr_storage caller;
  caller_of(request, &caller);
  Entry *e = find(caller, boot_time);
  if (e == nullptr) return NIRPC_NEW;
  if (xid != 0) {
    // The signed difference orders ids across wrap-around: 1 after 0xFFFFFFFE gives 3, newer,
    // while 5 after 7 gives -2, stale.
    const int32_t difference = int32_t(xid - e->xid);
    if (difference == 0) {
      // The id is recorded but its reply has not been saved yet, so there is nothing to send
      // again.
      if (e->reply == nullptr) return NIRPC_NEW;
      // Points into the cache, without a copy: usable until a newer id or the timer drops the
      // reply.
      if (reply != nullptr) *reply = e->reply;
      if (length != nullptr) *length = e->length;
      return NIRPC_DUPLICATE;
    }
    if (difference < 0) {
      trace_stale(caller, boot_time, xid, e);
      return NIRPC_STALE;
    }
  }
  e->xid = xid;
  drop_reply(e);
  return NIRPC_NEW;
}

}  // namespace

int nirpc_check(struct svc_req *request, int64_t boot_time, uint32_t xid) {
  return classify(request, boot_time, xid, nullptr, nullptr);
}

int nirpc_fetch(struct svc_req *request, int64_t boot_time, uint32_t xid, void **reply,
                uint32_t *length) {
  return classify(request, boot_time, xid, reply, length);
}

void nirpc_save(struct svc_req *request, int64_t boot_time, uint32_t xid, const void *reply,
                uint32_t length, nirpc_release_t release) {
  sockaddr_storage caller;
  caller_of(request, &caller);
  pfm_inhibit();
  Entry *entry = find(caller, boot_time);
  if (entry != nullptr) {
    PFM_ASSERT(entry->reply == NULL);
    PFM_ASSERT(rt_unsched(entry->event_h));
  } else {
    entry = static_cast<Entry *>(calloc(1, sizeof(Entry)));
    if (entry == nullptr) nirpc_cache_out_of_memory();
    // Set before the append, which picks the ring from it.
    entry->caller = caller;
    nirpc_cache_append(entry);
  }
  entry->boot_time = boot_time;
  entry->xid = xid;
  entry->event_h = rt_sched(nirpc_cache_remove_entry, entry, NIRPC_CACHE_LIFETIME);
  // Without a timer the entry would not expire, so it is taken out again and this reply goes
  // uncached.
  if (entry->event_h == nullptr) {
    pfm_enable();
    nirpc_cache_remove_entry(entry);
    return;
  }
  entry->release = release;
  entry->reply = stg_malloc(length);
  if (entry->reply == nullptr) nirpc_cache_out_of_memory();
  if (length != 0) memcpy(entry->reply, reply, length);
  entry->length = length;
  pfm_enable();
}
