// What the stream and datagram clients share: the record's common part, the call message and
// the verdict on its reply, the common control requests, the transport-free operations and the
// take-over of a library client.
#include "nirpc_frame.h"

#include <netconfig.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace ks {

// The time comes from the monotonic clock, so setting the wall clock does not move a deadline
// built from it. Nanoseconds are cut to whole milliseconds: 12 s and 345678901 ns give 12345.
int64_t nirpc_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Fractions of a millisecond are dropped: {1 s, 500999 us} gives 1500, and a wait under 1000 us
// gives 0.
int64_t nirpc_to_ms(const struct timeval &tv) {
  return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

xdrproc_t nirpc_void_filter() {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

bool nirpc_time_not_ok(const struct timeval *tv) {
  return tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec > 1000000;
}

void nirpc_creation_failed(enum clnt_stat status, int error) {
  rpc_createerr.cf_stat = status;
  rpc_createerr.cf_error.re_errno = error;
}

bool nirpc_client_init(NirpcClient *c, struct CLIENT::clnt_ops *ops, int fd,
                       const struct sockaddr *address, socklen_t length, rpcprog_t program,
                       rpcvers_t version, const char *netid, const char *device, int xid_step) {
  try {
    c->netid = netid;
    c->device = device;
  } catch (const std::bad_alloc &) {
    return false;
  }
  c->fd = fd;
  c->program = uint32_t(program);
  c->version = uint32_t(version);
  memcpy(&c->address, address, length);
  // The server netbuf, cl_private and the two name pointers below point into this same record, so
  // it must stay where it is and its strings unchanged as long as the CLIENT is in use.
  c->server.buf = &c->address;
  c->server.len = c->server.maxlen = length;
  c->xid_step = xid_step;
  struct timeval now;
  gettimeofday(&now, nullptr);
  c->xid = uint32_t(getpid()) ^ uint32_t(now.tv_sec) ^ uint32_t(now.tv_usec);
  c->client.cl_auth = authnone_create();
  c->client.cl_ops = ops;
  c->client.cl_private = c;
  c->client.cl_netid = c->netid.data();
  c->client.cl_tp = c->device.data();
  return true;
}

bool nirpc_put_call(XDR *x, const NirpcClient &c, uint32_t xid, rpcproc_t proc, xdrproc_t args,
                    void *argsp) {
  struct rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = c.program;
  call.rm_call.cb_vers = c.version;
  AUTH *auth = c.client.cl_auth;
  return xdr_callhdr(x, &call) && xdr_u_int32_t(x, &proc) && AUTH_MARSHALL(auth, x) &&
         AUTH_WRAP(auth, x, args, static_cast<caddr_t>(argsp));
}

// The void filter makes xdr_replymsg stop after the header, which leaves the stream at the results
// for AUTH_UNWRAP. The null verifier body makes the decoder allocate one, hence
// nirpc_free_verifier.
struct rpc_msg nirpc_empty_reply() {
  struct rpc_msg reply{};
  reply.acpted_rply.ar_verf = _null_auth;
  reply.acpted_rply.ar_results.where = nullptr;
  reply.acpted_rply.ar_results.proc = nirpc_void_filter();
  return reply;
}

void nirpc_free_verifier(struct rpc_msg *reply) {
  // A reply that was not accepted holds the rejection in the same union, so its verifier may be
  // read only after this test.
  if (reply->rm_reply.rp_stat != MSG_ACCEPTED || reply->acpted_rply.ar_verf.oa_base == nullptr)
    return;
  XDR x{};
  x.x_op = XDR_FREE;
  (void)xdr_opaque_auth(&x, &reply->acpted_rply.ar_verf);
}

bool nirpc_take_reply(NirpcClient *c, struct rpc_msg *reply, XDR *x, xdrproc_t results,
                      void *resultsp, bool (*whole)(NirpcClient *)) {
  _seterr_reply(reply, &c->error);
  // After a refusal the results are left undecoded. The caller still has the rejection in `reply`
  // to pass to AUTH_REFRESH.
  if (c->error.re_status != RPC_SUCCESS) {
    nirpc_free_verifier(reply);
    return false;
  }
  AUTH *auth = c->client.cl_auth;
  if (!AUTH_VALIDATE(auth, &reply->acpted_rply.ar_verf)) {
    c->error.re_status = RPC_AUTHERROR;
    c->error.re_why = AUTH_INVALIDRESP;
  } else if (!AUTH_UNWRAP(auth, x, results, static_cast<caddr_t>(resultsp))) {
    // A status the transport set while the results were being read, such as RPC_TIMEDOUT, is more
    // exact and is kept.
    if (c->error.re_status == RPC_SUCCESS) c->error.re_status = RPC_CANTDECODERES;
  } else if (whole != nullptr && !whole(c)) {
    // The results came inside a reply that never ended: no reply after all, and what they
    // hold is given back.
    xdr_free(results, resultsp);
  }
  nirpc_free_verifier(reply);
  return true;
}

bool_t nirpc_control(NirpcClient *c, u_int request, void *info) {
  switch (request) {
    // The two ownership requests carry no data, so they are answered before the test for a null
    // `info`; nirpc_hand_over passes null.
    case CLSET_FD_CLOSE:
      c->close_fd = true;
      return TRUE;
    case CLSET_FD_NCLOSE:
      c->close_fd = false;
      return TRUE;
    default:
      break;
  }
  if (info == nullptr) return FALSE;
  switch (request) {
    case CLSET_TIMEOUT:
      if (nirpc_time_not_ok(static_cast<struct timeval *>(info))) return FALSE;
      c->timeout = *static_cast<struct timeval *>(info);
      c->timeout_set = true;
      return TRUE;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = c->timeout;
      return TRUE;
    case CLGET_SERVER_ADDR:
      memcpy(info, c->server.buf, c->server.len);
      return TRUE;
    // The netbuf handed out points at the address inside the client's record, so it is good only
    // while the client lives.
    case CLGET_SVC_ADDR:
      *static_cast<struct netbuf *>(info) = c->server;
      return TRUE;
    case CLGET_FD:
      *static_cast<int *>(info) = c->fd;
      return TRUE;
    case CLGET_XID:
      *static_cast<uint32_t *>(info) = c->xid;
      return TRUE;
    // next_xid adds the step before the id is used, so the step is taken off here: with step -1, a
    // request for 100 stores 101 and the next call sends 100.
    case CLSET_XID:
      // The next call takes the id given.
      c->xid = *static_cast<uint32_t *>(info) - uint32_t(c->xid_step);
      return TRUE;
    case CLGET_VERS:
      *static_cast<uint32_t *>(info) = c->version;
      return TRUE;
    case CLSET_VERS:
      c->version = *static_cast<uint32_t *>(info);
      return TRUE;
    case CLGET_PROG:
      *static_cast<uint32_t *>(info) = c->program;
      return TRUE;
    case CLSET_PROG:
      c->program = *static_cast<uint32_t *>(info);
      return TRUE;
    default:
      return FALSE;
  }
}

void nirpc_abort(CLIENT *) {}

void nirpc_geterr(CLIENT *client, struct rpc_err *error) { *error = nirpc_of(client)->error; }

bool_t nirpc_freeres(CLIENT *, xdrproc_t results, void *resultsp) {
  XDR x{};
  x.x_op = XDR_FREE;
  return results(&x, resultsp);
}

void nirpc_close_owned(NirpcClient *c) {
  if (c->close_fd && c->fd >= 0) close(c->fd);
}

bool nirpc_adoptable(CLIENT *client, const struct CLIENT::clnt_ops *ops,
                     bool (*fits)(unsigned long semantics), NirpcAdoptable *out) {
  if (client == nullptr || client->cl_ops == ops || client->cl_netid == nullptr) return false;
  struct netconfig *nconf = getnetconfigent(client->cl_netid);
  const bool fit = nconf != nullptr && fits(nconf->nc_semantics);
  // The semantics were read into `fit` beforehand, because the entry is gone after this call.
  if (nconf != nullptr) freenetconfigent(nconf);
  // The chain stops at the first request the client does not answer, so *out may be partly filled
  // when the result is false.
  return fit && clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&out->fd)) &&
         clnt_control(client, CLGET_SVC_ADDR, reinterpret_cast<char *>(&out->server)) &&
         clnt_control(client, CLGET_PROG, reinterpret_cast<char *>(&out->program)) &&
         clnt_control(client, CLGET_VERS, reinterpret_cast<char *>(&out->version));
}

CLIENT *nirpc_hand_over(CLIENT *client, CLIENT *own) {
  if (own == nullptr) return client;
  // This must come before the destroy, or a library client that owns the descriptor would close it
  // under `own`. Ownership passes to `own` last, so that one client closes it.
  clnt_control(client, CLSET_FD_NCLOSE, nullptr);
  clnt_destroy(client);
  clnt_control(own, CLSET_FD_CLOSE, nullptr);
  return own;
}

}  // namespace ks
