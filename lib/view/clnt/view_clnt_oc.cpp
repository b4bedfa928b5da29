// View handles over a process-wide cache of shared connections: a uuid table and a tag table
// of ten buckets each, the list of released connections (at most five, two of them with a
// socket) and the sweep timer that closes what has been released for over a minute.
#include "view/clnt/view_clnt_oc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brokd/brokd_find.h"
#include "brokd/rgy.h"
#include "credmap/credmap_auth.h"
#include "host/host.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "ks/strutl_cvt.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_stg.h"
#include "view/clnt/view_tag.h"
#include "view_clnt_oc_priv.h"
#include "view_msgs.h"

namespace {

// The limits count only records on the released list; a record that some handle still holds is not
// counted.
constexpr int kViewClntOcBuckets = 10;
constexpr int kMaxCached = 5;
constexpr int kMaxCachedSockets = 2;
constexpr int kReleasedAge = 60;   // seconds a released connection is kept
// One second more than the age, because the sweep frees only what is strictly older than its
// cutoff. A release at 1000 is swept at 1061 with cutoff 1001 and goes, since 1000 < 1001; a sweep
// at 1060 would have cutoff 1000 and keep it.
constexpr int kSweepDelay = 61;    // seconds from a release to the sweep
// With the default wait of five seconds, 36 unanswered attempts add up to 180 seconds, the time
// spent reconnecting not counted.
constexpr int kAttempts = 36;      // contact attempts that time out before giving up
constexpr int kContactTimeout = 5; // seconds, whatever the handle's time-out
constexpr int kContactTimeoutMax = 3600;
constexpr int kUdpWait = 3;
constexpr int kCmsgOperationFailed = 46;  // "Operation "%s" failed: %s.\n"
constexpr int kSysErrorEnetdown = 10046;  // the socket family's text
constexpr int kViewClntOcHostSize = 64;
constexpr int kViewClntOcPathSize = 1024;

// Shared state of all handles. A released record, refcount 0, sits on lru and stays in its uuid
// chain too, so that a later open can take it up again. Lookups and changes belong between
// pfm_inhibit and pfm_enable; share, view_find_shared_handle, view_lru_add and view_lru_remove
// open no bracket themselves and rely on the caller's.
struct Cache {
  view_shared_handle *by_uuid[kViewClntOcBuckets] = {};
  view_shared_handle *by_tag[kViewClntOcBuckets] = {};
  llist_d_t lru;  // sentinel: oldest release first
  // Must equal the length of lru; the eviction and sweep loops take the first element on the
  // strength of this count.
  int ncached = 0;
  // How many of the records on lru have a client. Whoever destroys the client of a listed record
  // must lower it as well.
  int nsocks = 0;
  rt_event *sweep = nullptr;  // view_handle_cache_close_h
  // An empty list is the sentinel linked to itself, which is why emptiness is tested as lru.next
  // == &lru and not against null.
  Cache() { lru.next = lru.prev = &lru; }
};

Cache &cache() {
  static Cache *c = new Cache;  // lives for the process: handles may outlive static objects
  return *c;
}

// In seconds, the unit of release_time, contact_time and the sweep's arithmetic.
int64_t view_clnt_oc_now() { return unix_nt_time(nullptr); }

void no_memory(int line) {
  tbs_log_int_error(view::kSubsystem, view::table(), view::MSG_NO_MEMORY, __FILE__, line,
                    nullptr);
}

// The contact's wait in seconds: 5, unless host.conf's "view.contact_timeout" names another
// whole number from 1 to 3600.  Tests on a loaded machine wait longer for a server that is
// merely slow, so that a late answer is never taken for silence, and a test of a silent
// server waits less.
int contact_timeout() {
  try {
    const std::string text = host_setting("view.contact_timeout");
    int32_t seconds = 0;
    if (!text.empty() && strutl_strtol(text.c_str(), 10, &seconds) == 0 && seconds >= 1 &&
        seconds <= kContactTimeoutMax)
      return seconds;
  } catch (const std::bad_alloc &) {
    // Without memory to read the setting the contact waits as it always does.
  }
  return kContactTimeout;
}

// Null is copied as an empty string, so a null result can only mean that memory ran out. The copy
// is released with free.
char *view_clnt_oc_copy(const char *text) { return strdup(text != nullptr ? text : ""); }

int uuid_bucket_of(const tbs_uuid_t *uuid) {
  return static_cast<int>(tbs_uuid_to_hash32(uuid) % kViewClntOcBuckets);
}

// Rotates the 32-bit hash left by five bits and adds the next byte, wrapping on overflow. For "ab"
// it goes 97, then 97 * 32 + 98 = 3202, which gives bucket 2. The same tag must hash alike on
// insertion and lookup, or the record is not found.
int tag_bucket_of(const char *tag) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(tag); *p; ++p)
    h = ((h << 5) | (h >> 27)) + *p;
  return static_cast<int>(h % kViewClntOcBuckets);
}

// A null or empty path counts as restricted, like the marker itself. VIEW_NO_GPATH is not tested
// here, so a record holding that marker counts as unrestricted.
bool is_restricted(const char *path) {
  return path == nullptr || path[0] == '\0' || std::strcmp(path, VIEW_RESTRICTED_GPATH) == 0;
}

// Compares the record's sid with that of the current user, so a lookup does not hand one user's
// connection to another. The sid is filled in when the record enters the uuid table, before any
// lookup can reach it.
bool same_user(const view_shared_handle *v) {
  return credutl_sid_eq(&v->user, credutl_getusid()) != 0;
}

// Walks the links rather than the records, so the head of the chain needs no special case. A
// record that is not in the chain leaves the chain as it was; its own link is cleared either way.
void unlink_chain(view_shared_handle **head, view_shared_handle *v, bool tag) {
  for (view_shared_handle **p = head; *p; p = tag ? &(*p)->tag_next : &(*p)->uuid_next) {
    if (*p == v) {
      *p = tag ? v->tag_next : v->uuid_next;
      break;
    }
  }
  (tag ? v->tag_next : v->uuid_next) = nullptr;
}

// Leaves nsocks alone: for a record on the released list the caller has to adjust the count.
// Without a client it does nothing, so it may be called again.
void destroy_client(view_shared_handle *v, bool trace_it) {
  CLIENT *c = v->conn.client;
  if (c == nullptr) return;
  if (trace_it) VIEW_TRACE("shared handle %p destroying clnt %p\n", -1, v, c);
  // The authenticator is reached through the client, so it has to go before clnt_destroy releases
  // the client.
  if (c->cl_auth != nullptr) auth_destroy(c->cl_auth);
  clnt_destroy(c);  // the client owns its socket
  v->conn.client = nullptr;
  v->conn.socket = -1;
}

void free_text(view_shared_handle *v, char *&text, const char *what) {
  if (text == nullptr) return;
  VIEW_TRACE("shared handle %p free %s %p\n", -1, v, what, text);
  std::free(text);
  text = nullptr;
}

void destroy(view_shared_handle *v) {
  // Must come before destroy_client, since view_lru_remove lowers nsocks only while the record
  // still has its client. The uuid and tag chains are not touched here, so the record must already
  // be out of both.
  if (v->lru.next != nullptr) view_lru_remove(v);
  destroy_client(v, true);
  free_text(v, v->local_path, "local_path");
  free_text(v, v->host_path, "host_path");
  free_text(v, v->host, "host");
  free_text(v, v->tag, "tag");
  std::free(v);
}

void schedule_sweep(int seconds) {
  Cache &k = cache();
  // If scheduling fails, sweep stays null, and the next release that goes on the list tries again.
  k.sweep = rt_sched(view_handle_cache_close, nullptr, seconds);
  if (k.sweep == nullptr)
    tbs_log_int_error(view::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCmsgOperationFailed,
                      __FILE__, __LINE__, nullptr, "rt_sched", tbs_strerror(TBS_ST_ERROR));
}

// A handle on `v` with the transport's time-out; the record gains a reference (and leaves the
// released list when it had none).  In the bracket.
view_clnt_handle_t *share(view_shared_handle *v, int use_tcp) {
  view_clnt_handle_t *h = view_alloc_handle();
  if (h == nullptr) return nullptr;
  h->timeout_sec = use_tcp ? VIEW_TIMEOUT_TCP : VIEW_TIMEOUT_UDP;
  h->vsh = v;
  // Only the step from 0 to 1 takes the record off the released list. Without this the sweep could
  // destroy a record that is in use.
  if (v->refcount++ == 0) view_lru_remove(v);
  return h;
}

// Releases a handle whose open failed, with the record when only it used it.
void drop(view_clnt_handle_t *h) {
  pfm_inhibit();
  // Unlinking comes first: with both buckets at -1, view_free_handle destroys the record at the
  // last reference instead of putting it on the released list. Other handles on the record keep it
  // alive.
  view_shared_handle_void(h->vsh);
  view_free_handle(h);
  pfm_enable();
}

// Sets the record's local path from the opener's global path, as the markers allow.
bool set_local_path(view_shared_handle *v, const char *gpath) {
  const bool given = gpath != nullptr && gpath[0] != '\0';
  const char *lp = v->local_path;
  // A stored real path is kept whatever the opener brings. The restricted marker gives way to any
  // path given, VIEW_NO_GPATH only to one that differs from it, and a record without a path takes
  // the given one or, failing that, the restricted marker.
  const bool reset = lp == nullptr ||
                     (std::strcmp(lp, VIEW_RESTRICTED_GPATH) == 0 && given) ||
                     (std::strcmp(lp, VIEW_NO_GPATH) == 0 && given &&
                      std::strcmp(gpath, VIEW_NO_GPATH) != 0);
  if (!reset) return true;
  // Copied before the old path is freed, so that a failure leaves the record with its former path.
  char *next = view_clnt_oc_copy(given ? gpath : VIEW_RESTRICTED_GPATH);
  if (next == nullptr) return false;
  std::free(v->local_path);
  v->local_path = next;
  VIEW_TRACE("shared handle %p alloc local_path %p\n", -1, v, next);
  return true;
}

// Steps 5 to 7 of an open: a handle and, without one to share, a new record.
tbs_status_t make_handle(view_clnt_handle_t **out, view_shared_handle *found_vsh,
                         const char *gpath, const char *host, const char *host_path,
                         const tbs_uuid_t *uuid, int use_tcp) {
  view_clnt_handle_t *h = *out;
  if (h == nullptr) {
    h = view_alloc_handle();
    if (h == nullptr) return TBS_ST_ENOMEM;
    h->timeout_sec = use_tcp ? VIEW_TIMEOUT_TCP : VIEW_TIMEOUT_UDP;
    *out = h;
  }
  view_shared_handle *v = found_vsh;
  if (v == nullptr) {
    v = static_cast<view_shared_handle *>(std::calloc(1, sizeof *v));
    if (v == nullptr) {
      no_memory(__LINE__);
      return TBS_ST_ENOMEM;
    }
    // The record comes zeroed, but 0 is a valid descriptor, so "no socket" has to be set
    // explicitly.
    v->conn.socket = -1;
    v->view_uuid = *uuid;
    v->use_tcp = use_tcp;
    // Counts the handle made above. The record was never on the released list, so share and its
    // removal step are not needed.
    v->refcount = 1;
    // -1 means in no chain; the zero from calloc would name bucket 0.
    v->uuid_bucket = v->tag_bucket = -1;
    // Attached before the texts are copied, so that if one of the copies fails the caller's drop
    // finds the half-filled record and frees it.
    h->vsh = v;
    v->host = view_clnt_oc_copy(host);
    if (v->host == nullptr) {
      no_memory(__LINE__);
      return TBS_ST_ENOMEM;
    }
    VIEW_TRACE("shared handle %p alloc host %p\n", -1, v, v->host);
    VIEW_TRACE("handle %p new shared handle %p\n", -1, h, v);
  }
  if (!set_local_path(v, gpath)) {
    no_memory(__LINE__);
    return TBS_ST_ENOMEM;
  }
  // A shared record already has its host path and keeps the one from its first open.
  if (v->host_path == nullptr) {
    v->host_path = view_clnt_oc_copy(host_path);
    if (v->host_path == nullptr) {
      no_memory(__LINE__);
      return TBS_ST_ENOMEM;
    }
    VIEW_TRACE("shared handle %p alloc host_path %p\n", -1, v, v->host_path);
  }
  return 0;
}

// Finds the server through the broker and gives the record a client.
tbs_status_t connect(view_shared_handle *v, const char *host, const char *host_path,
                     const tbs_uuid_t *uuid, int use_tcp) {
  v->conn.udp_wait = kUdpWait;
  v->conn.tcp = use_tcp;
  v->use_tcp = use_tcp;
  const brokd_rpc_trait_t trait{VIEW_PROGRAM, VIEW_VERSION, use_tcp ? 2 : 1};
  const int st = brokd_connect_to_server(host, &trait, &v->conn, uuid, host_path, "view_server");
  if (st != 0) return st;
  v->conn.client->cl_auth = credmap_auth_create_default(host);
  if (v->conn.client->cl_auth == nullptr) return TBS_ST_ERROR;
  sysutl_set_cloexec_other(v->conn.socket, 1);
  // Each new connection gets a fresh client id and starts its xids at 0, so an xid means something
  // only together with its client id.
  v->client_id = sysutl_sock_port_uniquifier();
  v->xid = 0;
  v->contact_time = 0;
  VIEW_TRACE("shared handle %p brokd connected new clnt %p socket %d\n", -1, v, v->conn.client,
             v->conn.socket);
  return 0;
}

// Steps 3 to 9 of view_get_handle_config; *out is the handle made so far.
tbs_status_t open_config(const char *gpath, const char *host, const char *host_path,
                         const tbs_uuid_t *uuid, int use_tcp, view_clnt_handle_t **out) {
  // One bracket covers both the lookup and the building of the handle, so the table does not
  // change between finding a record and taking it over.
  pfm_inhibit();
  view_clnt_handle_t *found = view_find_shared_handle(uuid, use_tcp);
  bool reused = false;
  if (found != nullptr) {
    // The same uuid on another host means the view has moved or the record is stale. The record is
    // voided, and as its bucket is then -1, freeing the handle destroys it unless other handles
    // still use it.
    if (fileutl_hostnames_equal(found->vsh->host, host)) {
      reused = true;
      *out = found;
    } else {
      view_shared_handle_void(found->vsh);
      view_free_handle(found);
    }
  }
  tbs_status_t st = make_handle(out, reused ? (*out)->vsh : nullptr, gpath, host, host_path,
                                uuid, use_tcp);
  pfm_enable();
  if (st != 0) return st;
  for (int i = 0;;) {
    view_shared_handle *v = (*out)->vsh;
    // Only timed-out contacts advance the count; any other failure on a new record ends the open
    // at once.
    if (i == kAttempts) {
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_START_TIMED_OUT, host, host_path);
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_SEE_LOG, host);
      return TBS_ST_ERROR;
    }
    // True for a new record, for a cached one whose socket was closed to keep within the limit,
    // and after a TCP contact that timed out and destroyed its client. A UDP client survives a
    // time-out and is used again.
    if (v->conn.client == nullptr) {
      st = connect(v, host, host_path, uuid, use_tcp);
      if (st != 0) return st;
    }
    st = view_contact(*out);
    if (st == 0) {
      pfm_inhibit();
      // A record enters the table only after its server has answered, so lookups do not meet one
      // that was never contacted. A reused record is normally there already and is not linked
      // twice.
      if (v->uuid_bucket < 0) {
        const int b = uuid_bucket_of(&v->view_uuid);
        v->uuid_next = cache().by_uuid[b];
        cache().by_uuid[b] = v;
        v->uuid_bucket = b;
        v->user = *credutl_getusid();
      }
      pfm_enable();
      return 0;
    }
    // Any failure, not just a time-out, discards a cached connection. As reused is cleared, this
    // happens at most once per open, and the new record then gets the full number of attempts.
    if (reused) {
      // The cached connection has gone bad: start over with a new one.
      reused = false;
      drop(*out);
      *out = nullptr;
      pfm_inhibit();
      st = make_handle(out, nullptr, gpath, host, host_path, uuid, use_tcp);
      pfm_enable();
      if (st != 0) return st;
      i = 0;
      continue;
    }
    if (st == TBS_ST_TIMED_OUT) {
      ++i;
      continue;
    }
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_CONTACT_ERROR, host, host_path,
               tbs_strerror(st));
    return st;
  }
}

// Contacts the server of a handle made on a cached connection: true with *out set when it
// answers, else the handle is released and the open goes on without it.
bool contacted(view_clnt_handle_t *h, view_clnt_handle_t **out) {
  // A contact that times out on the wire voids the record, so freeing the handle destroys it if
  // nobody else uses it. A record whose socket was closed in the cache also reports a time-out but
  // is not voided: it returns to the released list, and the open that follows finds it again and
  // reconnects it.
  if (h == nullptr) return false;
  if (view_contact(h) == 0) {
    *out = h;
    return true;
  }
  pfm_inhibit();
  view_free_handle(h);
  pfm_enable();
  return false;
}

}  // namespace

extern "C" {

// --- Internal operations ---

view_clnt_handle_t *view_alloc_handle(void) {
  auto *h = static_cast<view_clnt_handle_t *>(std::calloc(1, sizeof(view_clnt_handle_t)));
  if (h == nullptr) {
    no_memory(__LINE__);
    return nullptr;
  }
  VIEW_TRACE("alloc handle %p\n", -1, h);
  return h;
}

// The transport must match as well, so one view can have a TCP and a UDP record side by side.
// Gives null both when nothing matches and when no handle could be allocated. On success the
// record has gained a reference, which the caller gives back with view_free_handle.
view_clnt_handle_t *view_find_shared_handle(const tbs_uuid_t *uuid, int use_tcp) {
  for (view_shared_handle *v = cache().by_uuid[uuid_bucket_of(uuid)]; v; v = v->uuid_next) {
    if (tbs_uuid_eq(&v->view_uuid, uuid) && v->use_tcp == use_tcp && same_user(v)) {
      view_clnt_handle_t *h = share(v, use_tcp);
      if (h != nullptr)
        VIEW_TRACE("handle %p shared handle %p incrementing refcount %d\n", -1, h, v,
                   v->refcount);
      return h;
    }
  }
  return nullptr;
}

// Takes the record out of both tables so that no later open finds it. It is destroyed at once only
// when no handle refers to it; otherwise the last view_free_handle does that. After a call on an
// unreferenced record the pointer must not be used.
void view_shared_handle_void(view_shared_handle_t *v) {
  Cache &k = cache();
  VIEW_TRACE("voiding vsh %p\n", -1, v);
  pfm_inhibit();
  if (v->uuid_bucket >= 0) unlink_chain(&k.by_uuid[v->uuid_bucket], v, false);
  if (v->tag_bucket >= 0) unlink_chain(&k.by_tag[v->tag_bucket], v, true);
  v->uuid_bucket = v->tag_bucket = -1;
  if (v->refcount <= 0) destroy(v);
  pfm_enable();
}

// Adding at the end keeps the list ordered by release, which lets eviction and the sweep work from
// the front.
void view_lru_add(view_shared_handle_t *v) {
  Cache &k = cache();
  llist_d_insert(&k.lru, v, &v->lru, LLIST_D_AT_END);
  ++k.ncached;
  if (v->conn.client != nullptr) ++k.nsocks;
  VIEW_TRACE("ncached=%d nsocks=%d lru add vsh %p\n", -1, k.ncached, k.nsocks, v);
}

void view_lru_remove(view_shared_handle_t *v) {
  Cache &k = cache();
  // A null link is the sign of not being listed, so the link has to be null whenever the record is
  // off the list. The early return keeps the counts right when a caller removes a record that was
  // not there.
  if (v->lru.next == nullptr) return;  // not released
  llist_d_remove(&v->lru);
  --k.ncached;
  if (v->conn.client != nullptr) --k.nsocks;
  VIEW_TRACE("ncached=%d nsocks=%d lru remove vsh %p\n", -1, k.ncached, k.nsocks, v);
}

void view_free_old_cached_handles(int64_t cutoff) {
  Cache &k = cache();
  VIEW_TRACE("view_free_old_cached_handles %I64d\n", -1, static_cast<long long>(cutoff));
  pfm_inhibit();
  while (k.ncached > 0) {
    if (k.lru.next == &k.lru) pfm_assert_fail("!llist_d_empty(&view_handle_lru)", __FILE__, __LINE__);
    auto *v = static_cast<view_shared_handle *>(k.lru.next->value);
    // The list is oldest first, so the first record young enough ends the walk. A record released
    // exactly at the cutoff stays.
    if (v->release_time >= cutoff) break;
    // Off the list first, while the client still exists, so that both counts are right; voiding
    // then destroys the record, which has no references left.
    view_lru_remove(v);
    view_shared_handle_void(v);
  }
  pfm_enable();
}

void view_handle_cache_close(void *) {
  Cache &k = cache();
  const int64_t t = view_clnt_oc_now();
  pfm_inhibit();
  if (k.sweep == nullptr)
    pfm_assert_fail("view_handle_cache_close_h != NULL", __FILE__, __LINE__);
  // The event has fired, so the slot is cleared; were it left set, view_free_handle would take a
  // sweep to be pending and schedule no more.
  k.sweep = nullptr;
  view_free_old_cached_handles(t - kReleasedAge);
  if (k.lru.next != &k.lru) {
    auto *oldest = static_cast<view_shared_handle *>(k.lru.next->value);
    // Aims at 61 seconds after the oldest remaining release. With that release at 1030 and now at
    // 1061 the delay is 30, so the sweep runs at 1091. What the pass above kept is at most 60
    // seconds old, so the delay is at least 1.
    schedule_sweep(static_cast<int>(oldest->release_time - t + kSweepDelay));
  }
  pfm_enable();
}

void view_check_call_error(view_clnt_handle_t *h) {
  view_shared_handle *v = h->vsh;
  struct rpc_err err{};
  clnt_geterr(v->conn.client, &err);
  // Only a TCP connection that the peer reset or closed is given up. The dead mark makes further
  // calls through any handle on this record fail early, and voiding sends later opens to a new
  // connection. A plain time-out leaves the record in use.
  const bool cut = err.re_status == RPC_CANTSEND || err.re_status == RPC_CANTRECV;
  if (cut && v->use_tcp && (err.re_errno == ECONNRESET || err.re_errno == EPIPE)) {
    pfm_inhibit();
    v->dead = 1;
    view_shared_handle_void(v);
    pfm_enable();
  }
}

// Returns TBS_ST_TIMED_OUT for everything worth another attempt: no client, no answer, or a broken
// TCP connection. The handle still holds its reference, so voiding the record here unlinks it
// without destroying it.
tbs_status_t view_contact(view_clnt_handle_t *h) {
  view_shared_handle *v = h->vsh;
  if (v->conn.client == nullptr) return TBS_ST_TIMED_OUT;
  // Taken before the call, so contact_time never claims a later moment than the one at which the
  // contact began.
  const int64_t t = view_clnt_oc_now();
  view_contact_req_t req{};
  pfm_inhibit();
  req.hdr.client_id = v->client_id;
  // Read and advanced inside the bracket, so that two calls on a shared record do not send the
  // same xid.
  req.hdr.xid = v->xid++;
  req.hdr.view_uuid = v->view_uuid;
  req.hdr.bhandle = h->bhandle;
  pfm_enable();
  req.protocol = VIEW_PROTOCOL;
  view_contact_reply_t reply{};
  const timeval wait{contact_timeout(), 0};
  const clnt_stat st =
      clnt_call(v->conn.client, VIEW_PROC_CONTACT, reinterpret_cast<xdrproc_t>(xdr_view_contact_req_t),
                reinterpret_cast<caddr_t>(&req), reinterpret_cast<xdrproc_t>(xdr_view_contact_reply_t),
                reinterpret_cast<caddr_t>(&reply), wait);
  if (st != RPC_SUCCESS) {
    struct rpc_err err{};
    clnt_geterr(v->conn.client, &err);
    const bool cut = st == RPC_CANTSEND || st == RPC_CANTRECV;
    if (st == RPC_TIMEDOUT ||
        (cut && v->use_tcp && (err.re_errno == ECONNRESET || err.re_errno == EPIPE))) {
      view_shared_handle_void(v);
      // ### After a timed-out call the RPC library's TCP client skips the reply to its next
      // call, so every later contact over it would time out as well: the next attempt
      // reconnects through the broker instead.
      if (st == RPC_TIMEDOUT && v->use_tcp) {
        pfm_inhibit();
        destroy_client(v, true);
        pfm_enable();
      }
      return TBS_ST_TIMED_OUT;
    }
    ks_clnt_perror(v->conn.client, "view_contact call failed");
    // Only a failed send or receive carries a system error of this host (the call's own, not
    // whatever errno holds by now).  For the other failures the same field holds numbers of
    // the peer's reply (an authentication error's reason, a version range), which are no
    // status of ours: those are internal errors.
    return cut ? tbs_errno2status(err.re_errno) : TBS_ST_ERROR;
  }
  // A version mismatch is let through because the protocol number in the reply decides: within the
  // supported range the server is accepted and its number is kept in the record, outside it the
  // mismatch is returned.
  if (reply.hdr.status != 0 && reply.hdr.status != TBS_ST_VERSION_MISMATCH) return reply.hdr.status;
  if (reply.protocol < VIEW_PROTOCOL_OLDEST || reply.protocol > VIEW_PROTOCOL)
    return TBS_ST_VERSION_MISMATCH;
  v->protocol = static_cast<int32_t>(reply.protocol);
  // The host may answer for a different view than the one asked for; contact_time is then left
  // unchanged and the open fails.
  if (!tbs_uuid_eq(&reply.server_uuid, &v->view_uuid)) {
    char text[64];
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_WRONG_SERVER,
               tbs_uuid_to_str(&reply.server_uuid, text));
    return TBS_ST_ERROR;
  }
  v->contact_time = t;
  return 0;
}

// --- Opening ---

tbs_status_t view_get_handle_config(const char *gpath, const char *host, const char *host_path,
                                    const tbs_uuid_t *view_uuid, int use_tcp,
                                    view_clnt_handle_t **handle_out) {
  *handle_out = nullptr;
  if (host == nullptr || host[0] == '\0' || host_path == nullptr || host_path[0] == '\0')
    return TBS_ST_EINVAL;
  tbs_status_t st = 0;
  cl_rec_t rec{};
  // A fault passes on after the handle, and a record only it used, are released.
  ks::pfm_protect(
      rec, 0, [&] { st = open_config(gpath, host, host_path, view_uuid, use_tcp, handle_out); },
      [&](int) {
        if (*handle_out != nullptr) drop(*handle_out);
        *handle_out = nullptr;
      });
  // An ordinary failure can leave a half-made handle in *handle_out; it is released here, so
  // callers get either a status of 0 with a handle or an error with null.
  if (st != 0 && *handle_out != nullptr) {
    drop(*handle_out);
    *handle_out = nullptr;
  }
  return st;
}

tbs_status_t view_get_handle_by_tag(const char *tag, int use_tcp,
                                    view_clnt_handle_t **handle_out) {
  *handle_out = nullptr;
  if (tag == nullptr) return TBS_ST_ERROR;
  Cache &k = cache();
  const int b = tag_bucket_of(tag);
  pfm_inhibit();
  view_clnt_handle_t *h = nullptr;
  // The search stops at the first match even if share fails; h is then null and the open goes on
  // through the registry.
  for (view_shared_handle *v = k.by_tag[b]; v; v = v->tag_next) {
    if (v->tag != nullptr && std::strcmp(v->tag, tag) == 0 && v->use_tcp == use_tcp &&
        same_user(v)) {
      h = share(v, use_tcp);
      if (h != nullptr) {
        VIEW_TRACE("shared handle %p incrementing refcount %d\n", -1, v, v->refcount);
        VIEW_TRACE("by_tag new handle %p shared handle %p\n", -1, h, v);
      }
      break;
    }
  }
  pfm_enable();
  if (contacted(h, handle_out)) return 0;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  tbs_uuid_t uuid{};
  char host[kViewClntOcHostSize] = "", host_path[kViewClntOcPathSize] = "",
       gpath[kViewClntOcPathSize] = "";
  st = view_rgy_getinfo(tag, region, nullptr, &uuid, sizeof host, host, sizeof host_path,
                        host_path, sizeof gpath, gpath);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_VIEW_TAG, tag, tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  st = view_get_handle_config(gpath, host, host_path, &uuid, use_tcp, handle_out);
  if (st != 0) return st;
  pfm_inhibit();
  view_shared_handle *v = (*handle_out)->vsh;
  // A record keeps the first tag it was opened by. Opened by a second tag, it stays in the first
  // one's chain, so opens by the second go through the registry each time but still share the
  // record by uuid.
  if (v->tag_bucket < 0) {
    char *t = view_clnt_oc_copy(tag);
    if (t == nullptr) {
      no_memory(__LINE__);  // the open stands; the record is only not found by its tag
    } else {
      std::free(v->tag);
      v->tag = t;
      v->tag_next = k.by_tag[b];
      k.by_tag[b] = v;
      v->tag_bucket = b;
      VIEW_TRACE("shared handle %p alloc tag %p\n", -1, v, t);
    }
  }
  pfm_enable();
  return 0;
}

tbs_status_t view_get_handle_by_uuid(const tbs_uuid_t *view_uuid, const char *last_known_host,
                                     const char *last_known_path, int use_tcp,
                                     view_clnt_handle_t **handle_out) {
  *handle_out = nullptr;
  pfm_inhibit();
  view_clnt_handle_t *h = view_find_shared_handle(view_uuid, use_tcp);
  pfm_enable();
  if (contacted(h, handle_out)) return 0;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  char host[kViewClntOcHostSize] = "", gpath[kViewClntOcPathSize] = "",
       local[kViewClntOcPathSize] = "";
  // Two lookups are needed: the tag entry gives the host and the global path, the object entry the
  // path on the server's host. The last known host and path serve only the error message.
  st = rgy_getinfo_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, view_uuid,
                           sizeof host, host, 0, nullptr, sizeof gpath, gpath, 0, nullptr);
  if (st == 0)
    st = rgy_getinfo_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, view_uuid,
                             0, nullptr, sizeof local, local, 0, nullptr, 0, nullptr);
  if (st != 0) {
    char text[64];
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_VIEW_BY_UUID,
               tbs_uuid_to_str(view_uuid, text), last_known_host ? last_known_host : "",
               last_known_path ? last_known_path : "");
    return st;
  }
  // On the view's own host the local path stands in for the global one.
  const bool here = host[0] != '\0' && fileutl_is_localhost(host);
  return view_get_handle_config(here ? local : gpath, host, local, view_uuid, use_tcp,
                                handle_out);
}

tbs_status_t view_get_handle(const char *view_storage_path, int use_tcp,
                             view_clnt_handle_t **handle_out) {
  *handle_out = nullptr;
  tbs_uuid_t uuid{};
  char host[kViewClntOcHostSize] = "", host_path[kViewClntOcPathSize] = "";
  const tbs_status_t st =
      view_read_config(view_storage_path, &uuid, host, sizeof host, host_path, sizeof host_path);
  if (st != 0) return st;
  return view_get_handle_config(view_storage_path, host, host_path, &uuid, use_tcp, handle_out);
}

tbs_status_t view_dup_handle(view_clnt_handle_t *handle, view_clnt_handle_t **handle_out) {
  *handle_out = nullptr;
  pfm_inhibit();
  // The copy takes the time-outs and shares the record, but bhandle is not carried over and starts
  // zeroed. The source handle already holds a reference, so the record cannot be on the released
  // list and the count is simply raised.
  auto *h = static_cast<view_clnt_handle_t *>(std::calloc(1, sizeof(view_clnt_handle_t)));
  if (h != nullptr) {
    h->vsh = handle->vsh;
    h->timeout_sec = handle->timeout_sec;
    h->timeout_usec = handle->timeout_usec;
    ++h->vsh->refcount;
  }
  pfm_enable();
  if (h == nullptr) return TBS_ST_ENOMEM;
  *handle_out = h;
  return 0;
}

// --- Releasing ---

void view_free_handle(view_clnt_handle_t *handle) {
  if (handle == nullptr) return;
  Cache &k = cache();
  VIEW_TRACE("free handle %p\n", -1, handle);
  pfm_inhibit();
  if (view_shared_handle *v = handle->vsh) {
    --v->refcount;
    if (v->refcount < 0) pfm_panic(__FILE__, __LINE__);
    if (v->refcount == 0) {
      VIEW_TRACE("shared handle %p decrementing refcount %d\n", -1, v, v->refcount);
      if (v->uuid_bucket < 0) {
        destroy(v);
      } else {
        v->release_time = view_clnt_oc_now();
        view_lru_add(v);
        // With the sixth released record the oldest is evicted. The one just added is at the end,
        // so it is not the one to go.
        while (k.ncached > kMaxCached) {
          auto *old = static_cast<view_shared_handle *>(k.lru.next->value);
          view_lru_remove(old);
          view_shared_handle_void(old);
        }
        // Closes sockets from the oldest release on but keeps the records, whose paths and host
        // can still serve a later open. With three clients listed, the oldest of the three loses
        // its client. Nothing is unlinked, so stepping to e->next is sound.
        for (llist_d_t *e = k.lru.next; e != &k.lru && k.nsocks > kMaxCachedSockets;
             e = e->next) {
          auto *o = static_cast<view_shared_handle *>(e->value);
          if (o->conn.client == nullptr) continue;
          VIEW_TRACE("ncached=%d nsocks=%d vsh %p destroying clnt %p\n", -1, k.ncached,
                     k.nsocks, o, o->conn.client);
          destroy_client(o, false);
          --k.nsocks;
        }
        if (k.sweep == nullptr) schedule_sweep(kSweepDelay);
      }
    }
  }
  std::free(handle);
  pfm_enable();
}

void view_free_cached_handles(void) {
  // Despite the wide name it drops only what was released more than 60 seconds ago; younger
  // records stay until the sweep.
  view_free_old_cached_handles(view_clnt_oc_now() - kReleasedAge);
}

// --- What a handle holds ---

int view_is_restricted_handle(const view_clnt_handle_t *handle) {
  return is_restricted(handle->vsh->local_path) ? 1 : 0;
}

// The text belongs to the record and is not replaced once set, so it stays valid as long as the
// caller holds the handle.
const char *view_get_host(const view_clnt_handle_t *handle) { return handle->vsh->host; }

const char *view_get_host_path(const view_clnt_handle_t *handle) {
  return handle->vsh->host_path;
}

tbs_uuid_t view_get_uuid(const view_clnt_handle_t *handle) { return handle->vsh->view_uuid; }

void view_get_addr(const view_clnt_handle_t *handle, struct sockaddr *sockaddr_out) {
  const auto *a = reinterpret_cast<const sockaddr *>(&handle->vsh->conn.addr.addr[0]);
  if (sysutl_copy_sockaddr(sockaddr_out, a) != 0)
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_SOCKET, imsg_strerror(kSysErrorEnetdown),
               static_cast<int>(a->sa_family));
}

// Resolves a restricted path at first need and stores it in the record, so that other handles on
// it profit as well. On failure the stored value comes back unchanged, possibly the marker or
// null. The caller must not free the result.
const char *view_get_path(view_clnt_handle_t *handle) {
  view_shared_handle *v = handle->vsh;
  if (!is_restricted(v->local_path)) return v->local_path;
  char found[kViewClntOcPathSize] = "";
  const char *next = nullptr;
  if (v->host != nullptr && v->host[0] != '\0' && fileutl_is_localhost(v->host)) {
    next = v->host_path;
  } else {
    char *region = nullptr;
    tbs_status_t st = rgy_get_default_region(&region);
    if (st == 0)
      st = rgy_getinfo_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID,
                               &v->view_uuid, 0, nullptr, 0, nullptr, sizeof found, found, 0,
                               nullptr);
    if (st != 0) {
      char text[64];
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_TAG_INFO,
                 tbs_uuid_to_str(&v->view_uuid, text), tbs_strerror(st));
      return v->local_path;
    }
    next = found;
  }
  // Copied because next may point into the buffer on this stack or at host_path, which the record
  // frees separately.
  char *kept = view_clnt_oc_copy(next);
  if (kept == nullptr) {
    no_memory(__LINE__);
    return v->local_path;
  }
  pfm_inhibit();
  if (v->local_path != nullptr) VIEW_TRACE("shared handle %p free local_path %p\n", -1, v, v->local_path);
  std::free(v->local_path);
  v->local_path = kept;
  VIEW_TRACE("shared handle %p alloc local_path %p\n", -1, v, kept);
  pfm_enable();
  return kept;
}

void wkspclient_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "wkspclient", "8.0.1.15",
             "Thu Aug 10 14:24:36 2017");
}

}  // extern "C"

// --- The call frame of the procedure stubs ---

tbs_status_t view::call(view_clnt_handle_t *h, uint32_t proc, const CallSpec &spec,
                        xdrproc_t req_filter, view_hdr_req_t *req, xdrproc_t reply_filter,
                        view_hdr_reply_t *reply, clnt_stat *rpc_out) {
  view_shared_handle *v = h->vsh;
  // Another handle may have marked the shared record dead; the call then fails without touching
  // the broken connection, unless the spec asks to go ahead.
  if (!spec.skip_dead_test && v->dead) return TBS_ST_TIMED_OUT;
  pfm_inhibit();
  req->client_id = v->client_id;
  req->xid = v->xid++;
  req->view_uuid = v->view_uuid;
  req->bhandle = h->bhandle;
  pfm_enable();
  // A timed-out contact through another handle can have destroyed the client of a record this
  // handle still holds.
  if (v->conn.client == nullptr) return TBS_ST_TIMED_OUT;
  // A negative time-out in the spec means the handle's own; 0 is taken literally as no wait.
  const timeval wait = spec.timeout_sec >= 0 ? timeval{spec.timeout_sec, 0}
                                             : timeval{h->timeout_sec, h->timeout_usec};
  const clnt_stat st = clnt_call(v->conn.client, proc, req_filter, reinterpret_cast<caddr_t>(req),
                                 reply_filter, reinterpret_cast<caddr_t>(reply), wait);
  if (rpc_out != nullptr) *rpc_out = st;
  // The transport worked, so the result is the server's own status, which may itself be an error.
  if (st == RPC_SUCCESS) return reply->status;
  char text[128];
  std::snprintf(text, sizeof text, "%s call failed", spec.name);
  ks_clnt_perror(v->conn.client, text);
  view_check_call_error(h);
  // Other transport failures are reported as time-outs whatever their cause; a caller who needs
  // the difference passes rpc_out. Only a stub that expects older servers turns a missing
  // procedure into a version mismatch.
  return spec.unavailable_mismatch && st == RPC_PROCUNAVAIL ? TBS_ST_VERSION_MISMATCH
                                                            : TBS_ST_TIMED_OUT;
}
