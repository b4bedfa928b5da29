// Registration and status reports of servers, and the automatic-restart switch.
#include "brokd/brokd_reg.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "brokd/brokd.h"
#include "brokd_msgs.h"
#include "ks/credutl.h"
#include "ks/ks_xdr.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "tbs/tbs_xdr.h"

namespace {

// The functions here fill a request struct, pair it with an XDR routine that walks its fields in a
// fixed order, and send it to the broker as one RPC. Registration, idle, busy, alternate-uuid and
// scheduling reports go through brokd_reg_call, which supplies the header and, if needed, a
// temporary handle. The restart switch makes its own call because it needs a different handle and
// maps RPC failures differently. Socket families travel as the two numbers below, since the value
// of AF_INET6 differs between platforms.
enum WireFamily : int { kWireInet = 1, kWireInet6 = 2 };

struct BrokdRegRegisterReq {
  // The header must stay the first member: brokd_reg_call passes its address on as the address of
  // the whole request.
  brokd_hdr_req_t hdr;
  brokd_rpc_trait_t trait;
  tbs_uuid_t uuid;
  ks_canon_pname_p_t path;
  brokd_server_port_list_t ports;
  int pid;
};

struct PidValueReq {
  brokd_hdr_req_t hdr;
  int pid;
  int value;
};

struct PidUuidReq {
  brokd_hdr_req_t hdr;
  int pid;
  tbs_uuid_t uuid;
};

// The caller's value and count pair travels as two separate fields, in the order
// xdr_sched_info_req walks them.
struct SchedInfoReq {
  brokd_hdr_req_t hdr;
  int pid;
  tbs_uuid_t uuid;
  int value;
  u_int count;
};

struct ToggleReq {
  brokd_hdr_req_t hdr;
  int action;
  char *name;
};

// The answer is on the wire only when the header's status is 0.
struct ToggleReply {
  brokd_hdr_reply_t hdr;
  int answer;
};

// The order of these calls is the wire format and has to match what the broker decodes; the chain
// stops at the first field that fails.
bool_t brokd_reg_xdr_register_req(XDR *x, BrokdRegRegisterReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_brokd_rpc_trait_t(x, &r->trait) &&
         xdr_tbs_uuid_t(x, &r->uuid, 0) && xdr_ks_canon_pname_p_t(x, &r->path) &&
         xdr_brokd_server_port_list_t(x, &r->ports) && xdr_int(x, &r->pid);
}
bool_t xdr_pid_value_req(XDR *x, PidValueReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->pid) && xdr_int(x, &r->value);
}
bool_t xdr_pid_uuid_req(XDR *x, PidUuidReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->pid) &&
         xdr_tbs_uuid_t(x, &r->uuid, 0);
}
bool_t xdr_sched_info_req(XDR *x, SchedInfoReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->pid) &&
         xdr_tbs_uuid_t(x, &r->uuid, 0) && xdr_int(x, &r->value) && xdr_u_int(x, &r->count);
}
// A name longer than BROKD_SERVER_NAME_MAX fails to encode, so the call ends without a request
// being sent.
bool_t xdr_toggle_req(XDR *x, ToggleReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->action) &&
         xdr_string(x, &r->name, BROKD_SERVER_NAME_MAX);
}
bool_t xdr_toggle_reply(XDR *x, ToggleReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  // After a non-zero status nothing follows the header. Reading on would fail the decode and lose
  // the broker's status behind an RPC error.
  return r->hdr.status != 0 || xdr_int(x, &r->answer);
}

// One call of `proc` through `handle` (NULL: a local UDP handle for this call).  `req` starts
// with its request header, which is filled here.  0 with the reply decoded, the status of the
// local get, or BROKD_STATUS_CALL_FAILED after `what`'s failure print.
int brokd_reg_call(brokd_handle_t *handle, rpcproc_t proc, xdrproc_t req_fn, brokd_hdr_req_t *req,
         xdrproc_t reply_fn, brokd_hdr_reply_t *reply, const char *what) {
  // This stays null when the caller supplies a handle, so the free at the end cannot release a
  // handle the caller still owns.
  brokd_handle_t *local = nullptr;
  if (handle == nullptr) {
    if (int rc = brokd_get_handle(nullptr, &local)) return rc;
    handle = local;
  }
  // The header is filled from the handle that carries the call, so a missing handle must have been
  // replaced before this point.
  brokd_next_hdr_req(handle, req);
  CLIENT *client = brokd_get_rpc_clnt(handle);
  const clnt_stat st = clnt_call(client, proc, req_fn, reinterpret_cast<caddr_t>(req), reply_fn,
                                 reinterpret_cast<caddr_t>(reply), brokd_handle_timeout(handle));
  int status = 0;
  if (st != RPC_SUCCESS) {
    // The client belongs to the handle, so the failure is printed before the handle is freed.
    ks_clnt_perror(client, what);
    status = BROKD_STATUS_CALL_FAILED;
  } else {
    // The reply's status counts only after a successful call; after a failed one it could still
    // hold its initial 0 and look like success.
    status = reply->status;
  }
  brokd_free_handle(local);
  return status;
}

int pid() { return static_cast<int>(getpid()); }

// Shared body of the busy and alternate-uuid reports, whose requests differ only in the procedure
// number.
int pid_uuid(brokd_handle_t *handle, rpcproc_t proc, const tbs_uuid_t *uuid, const char *what) {
  PidUuidReq req{};
  req.pid = pid();
  req.uuid = *uuid;
  brokd_null_reply_t reply{};
  return brokd_reg_call(handle, proc, reinterpret_cast<xdrproc_t>(xdr_pid_uuid_req), &req.hdr,
              reinterpret_cast<xdrproc_t>(xdr_brokd_null_reply_t), &reply, what);
}

}  // namespace

extern "C" {

bool_t xdr_brokd_rpc_trait_t(XDR *xdrs, brokd_rpc_trait_t *trait) {
  return xdr_u_int(xdrs, &trait->program) && xdr_u_int(xdrs, &trait->version) &&
         xdr_int(xdrs, &trait->protocol);
}

// Encoding translates the family before the transfer and decoding translates it back afterwards. A
// family other than the two known ones fails the routine in either direction.
bool_t xdr_brokd_server_port_t(XDR *xdrs, brokd_server_port_t *port) {
  int family = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (port->family == AF_INET) family = kWireInet;
    else if (port->family == AF_INET6) family = kWireInet6;
    else return FALSE;
  }
  if (!xdr_int(xdrs, &family) || !xdr_u_int(xdrs, &port->port)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (family == kWireInet) port->family = AF_INET;
    else if (family == kWireInet6) port->family = AF_INET6;
    else return FALSE;
  }
  return TRUE;
}

// Only the counted entries follow the count, so a list with one port takes three words: count,
// family, port. When decoding, the slots after the received entries are zeroed, so they hold no
// leftovers from earlier use.
bool_t xdr_brokd_server_port_list_t(XDR *xdrs, brokd_server_port_list_t *list) {
  if (!xdr_u_int(xdrs, &list->count)) return FALSE;
  const uint32_t n = list->count < BROKD_MAX_SOCKETS ? list->count : BROKD_MAX_SOCKETS;
  if (xdrs->x_op == XDR_DECODE)
    for (uint32_t i = n; i < BROKD_MAX_SOCKETS; ++i) list->ports[i] = brokd_server_port_t{};
  for (uint32_t i = 0; i < n; ++i)
    if (!xdr_brokd_server_port_t(xdrs, &list->ports[i])) return FALSE;
  return TRUE;
}

int brokd_register_server(brokd_handle_t *handle, const brokd_rpc_trait_t *trait,
                          const tbs_uuid_t *uuid, const char *path,
                          const brokd_socket_desc_t *sockets, int count) {
  BrokdRegRegisterReq req{};
  if (int rc = brokd_port_list_from_socket_vec(sockets, count, &req.ports)) return rc;
  // The list builder copies ports as the socket address holds them, in network order, while the
  // request carries plain numbers. On a little-endian machine port 371 arrives here as 29441 and
  // is turned back to 371.
  for (uint32_t i = 0; i < req.ports.count; ++i)
    req.ports.ports[i].port = ntohs(static_cast<uint16_t>(req.ports.ports[i].port));
  req.trait = *trait;
  req.uuid = *uuid;
  // The cast only satisfies the XDR type; encoding reads the path and does not change it.
  req.path = const_cast<char *>(path);
  req.pid = pid();
  brokd_null_reply_t reply{};
  return brokd_reg_call(handle, BROKD_PROC_REGISTER_SERVER,
              reinterpret_cast<xdrproc_t>(brokd_reg_xdr_register_req), &req.hdr,
              reinterpret_cast<xdrproc_t>(xdr_brokd_null_reply_t), &reply,
              "brokd_register_server call failed");
}

int brokd_server_idle(brokd_handle_t *handle, int32_t value) {
  PidValueReq req{};
  req.pid = pid();
  req.value = value;
  brokd_null_reply_t reply{};
  return brokd_reg_call(
      handle, BROKD_PROC_SERVER_IDLE, reinterpret_cast<xdrproc_t>(xdr_pid_value_req), &req.hdr,
      reinterpret_cast<xdrproc_t>(xdr_brokd_null_reply_t), &reply, "brokd_server_idle call failed");
}

int brokd_server_busy(brokd_handle_t *handle, const tbs_uuid_t *uuid) {
  return pid_uuid(handle, BROKD_PROC_SERVER_BUSY, uuid, "brokd_server_busy call failed");
}

int brokd_server_alternate_uuid(brokd_handle_t *handle, const tbs_uuid_t *uuid) {
  return pid_uuid(handle, BROKD_PROC_ALTERNATE_UUID, uuid,
                  "brokd_server_alternate_uuid call failed");
}

int brokd_sched_info(brokd_handle_t *handle, const tbs_uuid_t *uuid,
                     const brokd_sched_info_pair_t *pair) {
  SchedInfoReq req{};
  req.pid = pid();
  req.uuid = *uuid;
  req.value = pair->value;
  req.count = pair->count;
  brokd_null_reply_t reply{};
  return brokd_reg_call(
      handle, BROKD_PROC_SCHED_INFO, reinterpret_cast<xdrproc_t>(xdr_sched_info_req), &req.hdr,
      reinterpret_cast<xdrproc_t>(xdr_brokd_null_reply_t), &reply, "brokd_sched_info call failed");
}

// Returns the broker's answer when its status is 0, otherwise a status. Unlike brokd_reg_call it
// prints nothing when the RPC fails.
int brokd_toggle_server_restart(int action, const char *name) {
  if (!credutl_is_privileged()) {
    imsg_print(IMSG_KIND_ERROR, brokd::table(), brokd::MSG_NOT_PRIVILEGED);
    return BROKD_STATUS_NO_SERVER;
  }
  // The caller's own identity goes with the call, so that the broker can refuse it too.
  brokd_handle_t *h = nullptr;
  if (int rc = brokd_get_handle_prim(nullptr, 1, &h)) return rc;
  ToggleReq req{};
  req.action = action;
  req.name = const_cast<char *>(name);
  brokd_next_hdr_req(h, &req.hdr);
  ToggleReply reply{};
  const clnt_stat st =
      clnt_call(brokd_get_rpc_clnt(h), BROKD_PROC_TOGGLE_RESTART,
                reinterpret_cast<xdrproc_t>(xdr_toggle_req), reinterpret_cast<caddr_t>(&req),
                reinterpret_cast<xdrproc_t>(xdr_toggle_reply), reinterpret_cast<caddr_t>(&reply),
                brokd_handle_timeout(h));
  // The result and the reply are in local variables, so the handle can go before they are
  // examined.
  brokd_free_handle(h);
  if (st == RPC_TIMEDOUT) return BROKD_STATUS_CALL_FAILED;
  // A broker that does not know this procedure gets a status of its own, so the caller can tell it
  // from one that could not be reached.
  if (st == RPC_PROCUNAVAIL) return BROKD_STATUS_NO_PROCEDURE;
  if (st != RPC_SUCCESS) return BROKD_STATUS_NO_SERVER;
  return reply.hdr.status != 0 ? reply.hdr.status : reply.answer;
}

}  // extern "C"
