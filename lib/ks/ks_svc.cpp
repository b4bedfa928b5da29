// The server dispatch: the transport table and its socket set, the program and authentication
// lists, the request counter, the authentication switch, replies whole and in parts, and
// resumable operations with their nested dispatch loop.
#include "ks/ks_svc.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <rpc/svc_mt.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "ks/authnt.h"
#include "ks/date.h"
#include "ks_svc_priv.h"
#include "no_throw.h"
#include "nt/unixemu.h"

// Receives calls from ready transports, authenticates them, finds the routine registered for their
// program and version, and runs it. Control enters at ks_svc_getreqset with a set of ready
// sockets, and a chosen transport is read until its status says that nothing more is queued. A
// routine may itself wait for a later request: run_until_resume then polls and dispatches other
// transports beneath it, until one of their routines resumes the waiting one or time runs out. A
// transport must be registered here before it is served. The shared tables are globals without
// locks, so calls must not overlap across threads.
sysutl_fd_set_t ks_svc_fdset;

namespace {

struct Program {
  rpcprog_t program;
  rpcvers_t version;
  ks_svc_dispatch_t dispatch;
  std::string netid;  // empty: none
  bool rpcbind;       // registered with rpcbind under netid
  bool portmapper;    // registered with the port mapper
};

struct Authenticator {
  int flavour;
  ks_svc_authenticator_t authenticate;
};

// What the system keeps beside a transport of the RPC library.
struct LibraryState {
  bool listener = false;  // a listening socket: its connections are accepted here
  // The library's transports have no room for this pair, which ks_svcxprt_t holds for the system's
  // own; split_of picks the right one.
  int split_reply = 0;
  // Allocated with calloc and owned by this entry; ending the split reply or unregistering the
  // transport frees it.
  struct rpc_msg *split_message = nullptr;
};

std::vector<SVCXPRT *> g_xprts;            // registration order
std::vector<Program> g_programs;           // newest first
std::vector<Authenticator> g_authenticators;  // newest first
std::unordered_map<SVCXPRT *, LibraryState> g_library;

uint32_t g_counter = 0;           // requests dispatched so far
// Outlives the dispatch itself, so ks_xprt_unregister clears it lest KS_SVC_RESUME_GET hand out a
// destroyed transport.
SVCXPRT *g_current = nullptr;     // the transport last dispatched
// Stays true after the wait has ended, so the resumed routine can still use its key to ask for the
// resuming transport.
bool g_awaiting = false;          // a wait has named its request
uint32_t g_awaited = 0;
bool g_resumed = false;           // the awaited request has been resumed
SVCXPRT *g_resuming = nullptr;    // the transport of the request that resumed it (while it lives)
// In seconds; read again on each pass of the wait loop, so a change made by a nested routine also
// affects the wait in progress.
int g_resume_timeout = KS_SVC_RESUME_TIMEOUT;
// Zero, the starting value, means that take_records applies no limit.
int g_max_record = 0;
int g_key_nonce = 0;

// The middle number of this process's keys: random, non-zero, fixed for the process.
int key_nonce() {
  // Zero doubles as "not drawn yet", so a draw that comes out as zero is repeated.
  while (g_key_nonce == 0) {
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != sizeof v) {
      date_timeval_t now;
      date_get_timeval(&now);
      v = uint32_t(now.tv_usec) * 2654435761u ^ uint32_t(getpid()) ^ uint32_t(now.tv_sec);
    }
    // Clearing the top bit keeps the number non-negative as an int, so it prints without a sign in
    // the key.
    g_key_nonce = int(v & 0x7FFFFFFF);
  }
  return g_key_nonce;
}

// The plain body of a call or reply, for the library's transports.
int pass_through(SVCAUTH *, XDR *xdrs, xdrproc_t filter, caddr_t where) {
  return filter(xdrs, where);
}
int no_destroy(SVCAUTH *) { return TRUE; }
// _ks_authenticate installs this in the library's transports, so that arguments and results pass
// through their filters unchanged.
struct SVCAUTH::svc_auth_ops kNoWrapping = {pass_through, pass_through, no_destroy};

bool registered(SVCXPRT *xprt) {
  return std::find(g_xprts.begin(), g_xprts.end(), xprt) != g_xprts.end();
}

bool fdset_has(const sysutl_fd_set_t &set, int fd) {
  for (uint32_t i = 0; i < set.fd_count; ++i)
    if (set.fd_array[i] == fd) return true;
  return false;
}

void fdset_remove(sysutl_fd_set_t &set, int fd) {
  for (uint32_t i = 0; i < set.fd_count; ++i) {
    if (set.fd_array[i] == fd) {
      // Closes the gap and keeps the order: removing 7 from {5, 7, 9} has i = 1, moves 3 - 1 - 1 =
      // 1 entry and leaves {5, 9}.
      memmove(&set.fd_array[i], &set.fd_array[i + 1], (set.fd_count - i - 1) * sizeof(int32_t));
      --set.fd_count;
      return;
    }
  }
}

// Pointers into the transport or its g_library entry. They survive the adding of other entries,
// since unordered_map never moves its elements, but not the unregistering of this transport.
struct SplitRef {
  int *flag;
  struct rpc_msg **message;
};

SplitRef split_of(SVCXPRT *xprt) {
  if (ks_svcxprt_t *own = ks::svc_own(xprt)) return {&own->split_reply, &own->split_message};
  LibraryState &s = g_library[xprt];
  return {&s.split_reply, &s.split_message};
}

// The system's own listeners have no entry in g_library and give false here; they accept
// connections in their receive operation instead.
bool is_listener(SVCXPRT *xprt) {
  auto it = g_library.find(xprt);
  return it != g_library.end() && it->second.listener;
}

// A connection waiting on a listening transport of the RPC library becomes a transport of the
// library too, registered here (the library would register it only in its own table).
void accept_library(SVCXPRT *listener) {
  const int fd = accept4(listener->xp_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  SVCXPRT *conn = svc_fd_create(fd, 0, 0);
  if (conn == nullptr) {
    close(fd);
    return;
  }
  // The new transport owns fd by now, so a refused registration destroys the transport rather than
  // closing the socket directly.
  if (!ks_xprt_register(conn)) SVC_DESTROY(conn);
}

void ks_svc_destroy(SVCXPRT *xprt) {
  // Must come before the destroy, because unregistering still reads the transport's xp_fd.
  ks_xprt_unregister(xprt);
  SVC_DESTROY(xprt);
}

// Transports whose dispatch is in progress further out: a wait inside their handler neither
// serves them (their call is still being answered) nor closes them.
std::vector<SVCXPRT *> g_busy;

bool busy(SVCXPRT *xprt) { return std::find(g_busy.begin(), g_busy.end(), xprt) != g_busy.end(); }

// Dispatches nest strictly, so the last element is this mark whenever the destructor runs,
// including on the early returns from dispatch.
struct BusyMark {
  explicit BusyMark(SVCXPRT *x) { g_busy.push_back(x); }
  ~BusyMark() { g_busy.pop_back(); }
  BusyMark(const BusyMark &) = delete;
  BusyMark &operator=(const BusyMark &) = delete;
};

// The dispatch of one ready transport.
void dispatch(SVCXPRT *xprt) {
  // Raised before the routine runs, so a key that the routine takes carries the number of this
  // dispatch.
  ++g_counter;
  g_current = xprt;
  BusyMark mark(xprt);
  if (is_listener(xprt)) {
    accept_library(xprt);
    return;
  }
  struct Buffers {
    alignas(8) char cred[KS_SVC_AUTH_BODY_SIZE];
    alignas(8) char verf[KS_SVC_AUTH_BODY_SIZE];
    alignas(8) char area[KS_SVC_CRED_AREA_SIZE];
  } b;
  for (;;) {
    struct rpc_msg msg;
    memset(&msg, 0, sizeof msg);
    // The decoder writes credential and verifier bytes to wherever oa_base points, and the memset
    // has just cleared both pointers, so they are set again for each receive.
    msg.rm_call.cb_cred.oa_base = b.cred;
    msg.rm_call.cb_verf.oa_base = b.verf;
    // False need not be an error: the record may be incomplete, or the transport may be a listener
    // that has just accepted. The status below decides what follows.
    if (SVC_RECV(xprt, &msg)) {
      struct svc_req r;
      memset(&r, 0, sizeof r);
      r.rq_prog = msg.rm_call.cb_prog;
      r.rq_vers = msg.rm_call.cb_vers;
      r.rq_proc = msg.rm_call.cb_proc;
      r.rq_xprt = xprt;
      r.rq_clntcred = b.area;
      const enum auth_stat why = _ks_authenticate(&r, &msg);
      if (why != AUTH_OK) {
        ks_svcerr_auth(xprt, why);
      } else {
        ks_svc_dispatch_t routine = nullptr;
        bool program_known = false;
        // Start values that any real version replaces. With versions 2 and 4 registered and 3
        // asked for, the loop ends with low 2 and high 4, which the error reply reports.
        rpcvers_t low = ~rpcvers_t(0), high = 0;
        for (const Program &p : g_programs) {
          if (p.program != r.rq_prog) continue;
          if (p.version == r.rq_vers) {
            // The routine is called after the loop, not inside it, because it may register or
            // remove programs and so invalidate the iteration.
            routine = p.dispatch;
            break;
          }
          program_known = true;
          low = std::min(low, p.version);
          high = std::max(high, p.version);
        }
        if (routine != nullptr) {
          routine(&r, xprt);
          // The routine may have unregistered (and destroyed) its transport.
          if (!registered(xprt)) return;
        } else if (program_known) {
          ks_svcerr_progvers(xprt, low, high);
        } else {
          ks_svcerr_noprog(xprt);
        }
      }
    }
    // Also reached when the receive failed, which is how a closed or broken connection comes to be
    // destroyed.
    switch (SVC_STAT(xprt)) {
      case XPRT_DIED:
        ks_svc_destroy(xprt);
        return;
      case XPRT_MOREREQS:
        break;
      default:
        return;
    }
  }
}

void getreqset(const sysutl_fd_set_t &set) {
  // A routine may register or destroy transports while it runs, so the ready ones are collected
  // before any is dispatched, and each is checked against g_xprts again just before its turn.
  std::vector<SVCXPRT *> ready;
  ready.reserve(std::min<size_t>(set.fd_count, g_xprts.size()));
  for (SVCXPRT *x : g_xprts)
    if (fdset_has(set, x->xp_fd)) ready.push_back(x);
  for (SVCXPRT *x : ready)
    if (registered(x) && !busy(x)) dispatch(x);
}

void close_idle_connections() {
  const int64_t now = unix_nt_time(nullptr);
  // Without a clock reading no age can be worked out, so nothing is closed.
  if (now == -1) return;
  // Collected first, since destroying a transport erases it from g_xprts.
  std::vector<SVCXPRT *> idle;
  for (SVCXPRT *x : g_xprts)
    if (!busy(x) && ks::svc_conn_idle(x, now, KS_SVC_IDLE_SECONDS)) idle.push_back(x);
  for (SVCXPRT *x : idle)
    if (registered(x)) ks_svc_destroy(x);
}

// The key's three numbers, checked against this process: 0, or the operation's failure.
int read_key(const char *key, uint32_t *number) {
  int pid, nonce, request;
  // Reads back what ks_svc_resume_get_key wrote: "812.5023.7" gives process 812, nonce 5023 and
  // request 7.
  if (key == nullptr || sscanf(key, "%d.%d.%d", &pid, &nonce, &request) != 3)
    return KS_SVC_RESUME_BAD_KEY;
  // The system can reuse a process number, so the nonce must match as well before the request
  // number means anything.
  if (pid != int(getpid()) || nonce != key_nonce()) return KS_SVC_RESUME_OTHER_PROCESS;
  *number = uint32_t(request);
  return KS_SVC_RESUME_OK;
}

// Returns true once a nested routine has resumed the request, and false when time runs out or poll
// fails.
bool run_until_resume() {
  const int64_t start = unix_nt_time(nullptr);
  std::vector<struct pollfd> fds;
  sysutl_fd_set_t ready;
  while (!g_resumed) {
    int wait_s = KS_SVC_IDLE_SECONDS;
    const int64_t now = unix_nt_time(nullptr);
    // With a timeout of 25 and 10 seconds gone, remaining is 15, and poll waits for 15 seconds or
    // KS_SVC_IDLE_SECONDS, whichever is less. If either clock reading failed, this pass applies no
    // overall limit.
    if (start != -1 && now != -1) {
      const int64_t remaining = g_resume_timeout - (now - start);
      if (remaining <= 0) return false;
      if (remaining < wait_s) wait_s = int(remaining);
    }
    fds.clear();
    for (uint32_t i = 0; i < ks_svc_fdset.fd_count; ++i) {
      const int fd = ks_svc_fdset.fd_array[i];
      bool waiting = false;
      // Sockets of busy transports are left out. getreqset would skip them, so unread input on one
      // would make poll return at once, over and over.
      for (SVCXPRT *x : g_busy) waiting = waiting || x->xp_fd == fd;
      if (!waiting) fds.push_back({fd, POLLIN, 0});
    }
    const int n = poll(fds.data(), fds.size(), wait_s * 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      fprintf(stderr, "ks_svc_run_until_resume: - select failed: %s\n", strerror(e));
      return false;
    }
    if (n == 0) {
      close_idle_connections();
      continue;
    }
    // Any event counts, not just POLLIN, so that a hang-up or socket error also reaches the
    // receive operation.
    ready.fd_count = 0;
    for (const struct pollfd &p : fds)
      if (p.revents != 0) ready.fd_array[ready.fd_count++] = p.fd;
    getreqset(ready);
  }
  return true;
}

}  // namespace

namespace ks {

int svc_max_record() { return g_max_record; }

}  // namespace ks

extern "C" {

int ks_xprt_register(SVCXPRT *transport) {
  return ks::no_throw(0, [&] {
    // Registering twice succeeds without a second entry, so one unregister is enough to remove the
    // transport.
    if (registered(transport)) return 1;
    if (g_xprts.size() >= KS_SVC_MAX_XPRTS) return 0;
    // A library transport is asked once, here, whether its socket listens; if the question fails
    // it is treated as a connection.
    if (ks::svc_own(transport) == nullptr) {
      int listening = 0;
      socklen_t length = sizeof listening;
      if (getsockopt(transport->xp_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0)
        listening = 0;
      g_library[transport].listener = listening != 0;
    }
    g_xprts.push_back(transport);
    if (!fdset_has(ks_svc_fdset, transport->xp_fd) && ks_svc_fdset.fd_count < SYSUTL_FD_SETSIZE)
      ks_svc_fdset.fd_array[ks_svc_fdset.fd_count++] = transport->xp_fd;
    (void)sysutl_set_cloexec_other(transport->xp_fd, 1);
    return 1;
  });
}

void ks_xprt_unregister(SVCXPRT *transport) {
  auto it = std::find(g_xprts.begin(), g_xprts.end(), transport);
  if (it == g_xprts.end()) return;
  g_xprts.erase(it);
  auto lib = g_library.find(transport);
  if (lib != g_library.end()) {
    // The entry owns the message of an unfinished split reply, so it is freed before the entry
    // goes.
    free(lib->second.split_message);
    g_library.erase(lib);
  }
  if (g_current == transport) g_current = nullptr;
  if (g_resuming == transport) g_resuming = nullptr;
  // Another transport on the same socket keeps it in the set.
  for (SVCXPRT *x : g_xprts)
    if (x->xp_fd == transport->xp_fd) return;
  fdset_remove(ks_svc_fdset, transport->xp_fd);
}

static bool_t add_program(SVCXPRT *transport, rpcprog_t program, rpcvers_t version,
                          ks_svc_dispatch_t dispatch, const char *netid, Program **entry) {
  for (Program &p : g_programs) {
    if (p.program == program && p.version == version) {
      // One program and version can have just one routine. Repeating the same registration
      // succeeds and yields the existing entry.
      if (p.dispatch != dispatch) return FALSE;
      *entry = &p;
      return TRUE;
    }
  }
  Program p{program, version, dispatch, {}, false, false};
  if (netid != nullptr) p.netid = netid;
  else if (transport != nullptr && transport->xp_netid != nullptr) p.netid = transport->xp_netid;
  // Inserting can move the whole vector, so the pointer handed back through entry holds only until
  // g_programs next changes.
  g_programs.insert(g_programs.begin(), std::move(p));
  *entry = &g_programs.front();
  return TRUE;
}

bool_t ks_svc_reg(SVCXPRT *transport, rpcprog_t program, rpcvers_t version,
                  ks_svc_dispatch_t dispatch, const struct netconfig *network_configuration) {
  return ks::no_throw(FALSE, [&]() -> bool_t {
    Program *entry = nullptr;
    const char *netid = network_configuration ? network_configuration->nc_netid : nullptr;
    if (!add_program(transport, program, version, dispatch, netid, &entry)) return FALSE;
    // Without a network configuration the program is known to this process alone and rpcbind is
    // not told.
    if (network_configuration == nullptr) return TRUE;
    if (!ks::svc_rpcb_set(program, version, network_configuration, &transport->xp_ltaddr))
      return FALSE;
    // Recorded only after rpcbind accepted the program, so remove_program undoes just what was
    // really done.
    entry->rpcbind = true;
    entry->netid = network_configuration->nc_netid;
    return TRUE;
  });
}

bool_t ks_svc_register(SVCXPRT *transport, rpcprog_t program, rpcvers_t version,
                       ks_svc_dispatch_t dispatch, int protocol) {
  return ks::no_throw(FALSE, [&]() -> bool_t {
    Program *entry = nullptr;
    if (!add_program(transport, program, version, dispatch, nullptr, &entry)) return FALSE;
    // Protocol 0 keeps the program local; otherwise the port mapper is given the transport's port.
    if (protocol == 0) return TRUE;
    if (!ks::svc_pmap_set(program, version, protocol, transport->xp_port)) return FALSE;
    entry->portmapper = true;
    return TRUE;
  });
}

// Removes the entries of program and version; what they registered elsewhere is undone.
static void remove_program(rpcprog_t program, rpcvers_t version) {
  std::vector<Program> removed;
  for (auto it = g_programs.begin(); it != g_programs.end();) {
    if (it->program == program && it->version == version) {
      // Moved out first, so the list no longer holds the entries while the calls that undo their
      // outside registrations run.
      removed.push_back(std::move(*it));
      it = g_programs.erase(it);
    } else {
      ++it;
    }
  }
  for (const Program &p : removed) {
    if (p.rpcbind) (void)ks::svc_rpcb_unset(program, version, p.netid.c_str());
    if (p.portmapper) (void)ks::svc_pmap_unset(program, version);
  }
}

void ks_svc_unreg(rpcprog_t program, rpcvers_t version) {
  (void)ks::no_throw([&] { remove_program(program, version); });
}

void ks_svc_unregister(rpcprog_t program, rpcvers_t version) {
  (void)ks::no_throw([&] { remove_program(program, version); });
}

void ks_svc_getreqset(sysutl_fd_set_t *set) {
  if (set == nullptr) return;
  (void)ks::no_throw([&] { getreqset(*set); });
}

void ks_svc_getreqset_cb(sysutl_fd_set_t *set, void *) { ks_svc_getreqset(set); }

int ks_rpc_control(int operation, int *value) {
  if (value == nullptr) return 0;
  switch (operation) {
    case KS_RPC_SET_MAXREC:
      if (*value <= 0) return 0;
      g_max_record = *value;
      return 1;
    case KS_RPC_GET_MAXREC:
      *value = g_max_record;
      return 1;
    default:
      return 0;
  }
}

int ks_svc_auth_reg(int flavour, ks_svc_authenticator_t authenticator) {
  // Returns 1 when the flavour already has a handler, 0 when this one was added and -1 on failure;
  // an existing handler is not replaced.
  if (flavour == AUTH_NONE || flavour == AUTH_UNIX || flavour == AUTH_SHORT) return 1;
  for (const Authenticator &a : g_authenticators)
    if (a.flavour == flavour) return 1;
  return ks::no_throw(-1, [&] {
    g_authenticators.insert(g_authenticators.begin(), Authenticator{flavour, authenticator});
    return 0;
  });
}

enum auth_stat _ks_authenticate(struct svc_req *request, struct rpc_msg *message) {
  request->rq_cred = message->rm_call.cb_cred;
  // A transport of the RPC library wraps its results through the authentication it was given
  // last; it is given none, as the library's own dispatch does before each call.
  SVCXPRT *xprt = request->rq_xprt;
  if (ks::svc_own(xprt) == nullptr && xprt->xp_p3 != nullptr) {
    SVC_XP_AUTH(xprt).svc_ah_ops = &kNoWrapping;
    SVC_XP_AUTH(xprt).svc_ah_private = nullptr;
  }
  // The reply starts with an empty verifier, so nothing is carried over from the previous call on
  // this transport.
  request->rq_xprt->xp_verf.oa_flavor = AUTH_NONE;
  request->rq_xprt->xp_verf.oa_length = 0;
  switch (request->rq_cred.oa_flavor) {
    case AUTH_NONE:
      return AUTH_OK;
    case AUTH_UNIX:
      return _svcauth_unix(request, message);
    case AUTH_SHORT:
      return _svcauth_short(request, message);
    case AUTH_NT:
      return authnt_svc_authenticate(request, message);
    default:
      for (const Authenticator &a : g_authenticators)
        if (a.flavour == int(request->rq_cred.oa_flavor))
          return a.authenticate(request, message);
      return AUTH_REJECTEDCRED;
  }
}

bool_t ks_svc_sendreply(SVCXPRT *transport, xdrproc_t result_filter, void *result) {
  return svc_sendreply(transport, result_filter, result);
}

void ks_svcerr_noproc(SVCXPRT *transport) { svcerr_noproc(transport); }
void ks_svcerr_decode(SVCXPRT *transport) { svcerr_decode(transport); }
void ks_svcerr_systemerr(SVCXPRT *transport) { svcerr_systemerr(transport); }
void ks_svcerr_auth(SVCXPRT *transport, enum auth_stat why) { svcerr_auth(transport, why); }
void ks_svcerr_weakauth(SVCXPRT *transport) { svcerr_weakauth(transport); }
void ks_svcerr_noprog(SVCXPRT *transport) { svcerr_noprog(transport); }
void ks_svcerr_progvers(SVCXPRT *transport, rpcvers_t low, rpcvers_t high) {
  svcerr_progvers(transport, low, high);
}

bool_t ks_svc_sendreply_start(SVCXPRT *transport, xdrproc_t result_filter, void *result) {
  return ks::no_throw(FALSE, [&]() -> bool_t {
    // Zeroed, and allocated with calloc because the places that release it use free. It stays with
    // the transport until the reply is finished.
    auto *m = static_cast<struct rpc_msg *>(calloc(1, sizeof(struct rpc_msg)));
    if (m == nullptr) return FALSE;
    m->rm_direction = REPLY;
    m->rm_reply.rp_stat = MSG_ACCEPTED;
    m->acpted_rply.ar_verf = transport->xp_verf;
    m->acpted_rply.ar_stat = SUCCESS;
    m->acpted_rply.ar_results.where = static_cast<caddr_t>(result);
    m->acpted_rply.ar_results.proc = result_filter;
    // The flag and message are set before SVC_REPLY, because the system's connections look at the
    // flag there to decide whether the record stays open. A failed reply takes both back.
    SplitRef s = split_of(transport);
    free(*s.message);
    *s.flag = 1;
    *s.message = m;
    if (SVC_REPLY(transport, m)) return TRUE;
    *s.flag = 0;
    *s.message = nullptr;
    free(m);
    return FALSE;
  });
}

XDR *ks_svc_sendreply_get_xdrs(SVCXPRT *transport) {
  ks_svcxprt_t *own = ks::svc_own(transport);
  // The library's transports give null, since their reply has already gone out whole and no record
  // is left open to append to.
  if (own == nullptr || !own->split_reply) return nullptr;
  return own->ks_ops->xp_get_reply_xdrs(transport);
}

bool_t ks_svc_sendreply_finish(SVCXPRT *transport, xdrproc_t result_filter, void *result) {
  return ks::no_throw(FALSE, [&]() -> bool_t {
    SplitRef s = split_of(transport);
    auto drop = [&] {
      free(*s.message);
      *s.message = nullptr;
      *s.flag = 0;
    };
    ks_svcxprt_t *own = ks::svc_own(transport);
    // A null filter means that there is nothing to append, and the reply is just closed.
    if (result_filter != nullptr) {
      XDR *xdrs = ks_svc_sendreply_get_xdrs(transport);
      if (xdrs == nullptr || !result_filter(xdrs, result)) {
        // Part of the record may already be with the peer and can't be taken back, so the
        // connection is given up.
        if (own != nullptr && *s.flag) ks::svc_conn_abandon(transport);
        drop();
        return FALSE;
      }
    }
    // The library's transports sent the whole reply at the start.
    const bool_t done = own != nullptr ? own->ks_ops->xp_end_reply(transport) : bool_t(*s.flag);
    // Comes after done is worked out, because dropping clears the flag that done reads for a
    // library transport.
    drop();
    return done;
  });
}

int ks_svc_resume_get_key(SVCXPRT *, char *buffer) {
  // The number comes from the latest dispatch, so a routine should take its key before it waits:
  // nested dispatches raise the counter.
  snprintf(buffer, KS_SVC_RESUME_KEY_SIZE, "%d.%d.%d", int(getpid()), key_nonce(),
           int(g_counter));
  return 1;
}

int ks_svc_resume_set_timeout(int seconds) {
  // Zero or a negative value changes nothing, which makes such a call a plain query of the current
  // timeout.
  if (seconds > 0) g_resume_timeout = seconds;
  return g_resume_timeout;
}

int ks_svc_resume_operation(int operation, const char *key, SVCXPRT **transport) {
  uint32_t number = 0;
  const int status = read_key(key, &number);
  if (status != KS_SVC_RESUME_OK) return status;
  switch (operation) {
    case KS_SVC_RESUME_WAIT:
      // All four are set before the nested loop starts, since a routine dispatched there changes
      // g_resumed and g_resuming.
      g_awaiting = true;
      g_awaited = number;
      g_resumed = false;
      g_resuming = nullptr;
      return ks_svc_run_until_resume() ? KS_SVC_RESUME_OK : KS_SVC_RESUME_TIMED_OUT;
    case KS_SVC_RESUME_RESUME:
      if (!g_awaiting || number != g_awaited) return KS_SVC_RESUME_NOT_AWAITED;
      g_resuming = transport != nullptr ? *transport : nullptr;
      // Sets the flag and returns; the waiting loop notices it once the current round of ready
      // transports has been dispatched.
      g_resumed = true;
      return KS_SVC_RESUME_OK;
    case KS_SVC_RESUME_GET:
      // The awaited request is checked first and yields the transport that resumed it; otherwise
      // the latest request yields its own transport.
      if (g_awaiting && number == g_awaited) {
        if (transport != nullptr) *transport = g_resuming;
        return KS_SVC_RESUME_OK;
      }
      if (number == g_counter) {
        if (transport != nullptr) *transport = g_current;
        return KS_SVC_RESUME_OK;
      }
      return KS_SVC_RESUME_NOT_AWAITED;
    default:
      return KS_SVC_RESUME_BAD_OPERATION;
  }
}

int ks_svc_run_until_resume(void) {
  return ks::no_throw(0, [] { return run_until_resume() ? 1 : 0; });
}

}  // extern "C"
