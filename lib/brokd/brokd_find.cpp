// Finding servers through the broker, in the current form (a port list matched against the
// broker host's addresses) and the older one (one IPv4 address).
#include "brokd/brokd_find.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "brokd/brokd.h"
#include "brokd/brokd_sock.h"
#include "brokd_msgs.h"
#include "ks/ks_xdr.h"
#include "ks/nirpc.h"
#include "ks/sysutl.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"

namespace {

// Asks a host's broker where a server listens and, on request, opens an RPC client to it. Both
// find calls go through call_find, which sends one request and decodes the reply; they then join
// the port from the reply with the addresses held on the broker handle. brokd_connect_to_server
// gets a handle, finds the server, tries its addresses in turn and gives the handle back. A reply
// that was decoded has to be released with free_reply after its last use.
struct FindReq {
  brokd_hdr_req_t hdr;
  brokd_rpc_trait_t trait;
  tbs_uuid_t uuid;
  ks_canon_pname_p_t path;
};

using FindReply = brokd_find_server_reply_t;

// The order of the fields is the order on the wire, so it cannot be changed on this side alone.
bool_t xdr_find_req(XDR *x, FindReq *r) {
  return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_brokd_rpc_trait_t(x, &r->trait) &&
         xdr_tbs_uuid_t(x, &r->uuid, 0) && xdr_ks_canon_pname_p_t(x, &r->path);
}

bool_t xdr_find_reply(XDR *x, FindReply *r) { return xdr_brokd_find_server_reply_t(x, r); }

// Calls the find procedure; 0 with *reply decoded (released by the caller with free_reply).
int call_find(brokd_handle_t *h, const brokd_rpc_trait_t *trait, const tbs_uuid_t *uuid,
              const char *path, bool old_form, FindReply *reply) {
  // A handle made for the generic service may look up only that service's program; another program
  // is logged and refused before anything is sent.
  if (brokd_handle_is_generic(h) && trait->program != BROKD_GENERIC_SERVICE_PROGRAM) {
    tbs_log_int_error(brokd::kSubsystem, brokd::table(), brokd::MSG_GENERIC_HANDLE, __FILE__,
                      __LINE__, nullptr, static_cast<unsigned long>(trait->program));
    return BROKD_STATUS_NO_SERVER;
  }
  FindReq req{};
  brokd_next_hdr_req(h, &req.hdr);
  req.trait = *trait;
  req.uuid = *uuid;
  // The cast is for the type of the field: the request is only encoded, which reads the path.
  req.path = const_cast<char *>(path);
  // The decoder allocates where it finds a null pointer, and xdr_free must be able to walk a reply
  // that was cut short; both need zeroed memory.
  std::memset(reply, 0, sizeof *reply);
  // Set after the clearing, because xdr_brokd_find_server_reply_t reads it to choose the form of
  // the last field.
  reply->old_form = old_form;
  CLIENT *client = brokd_get_rpc_clnt(h);
  const clnt_stat st = clnt_call(
      client, old_form ? BROKD_PROC_FIND_SERVER_V70 : BROKD_PROC_FIND_SERVER,
      reinterpret_cast<xdrproc_t>(xdr_find_req), reinterpret_cast<caddr_t>(&req),
      reinterpret_cast<xdrproc_t>(xdr_find_reply), reinterpret_cast<caddr_t>(reply),
      brokd_handle_timeout(h));
  if (st != RPC_SUCCESS) {
    ks_clnt_perror(client, old_form ? "brokd_find_server_v70 call failed"
                                    : "brokd_find_server call failed");
    // What a cut reply left decoded is released as well.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_find_reply), reinterpret_cast<char *>(reply));
    return BROKD_STATUS_CALL_FAILED;
  }
  return 0;
}

void free_reply(FindReply *reply) {
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_find_reply), reinterpret_cast<char *>(reply));
}

}  // namespace

extern "C" {

// Follows the reply as far as it goes: a non-zero status ends it after the header, a non-zero
// `moved` ends it after that field, and otherwise the uuid, the path and the address part follow.
// What was not sent keeps the zeroes from call_find.
bool_t xdr_brokd_find_server_reply_t(XDR *x, brokd_find_server_reply_t *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (r->hdr.status != 0) return TRUE;
  if (!orvex_xdr_int64(x, &r->moved)) return FALSE;
  if (r->moved != 0) return TRUE;
  if (!xdr_tbs_uuid_t(x, &r->uuid, 0) || !xdr_ks_canon_pname_p_t(x, &r->path)) return FALSE;
  return r->old_form ? xdr_sockaddr_in(x, &r->v70) : xdr_brokd_server_port_list_t(x, &r->ports);
}

int brokd_find_server(brokd_handle_t *handle, const brokd_rpc_trait_t *trait,
                      const tbs_uuid_t *uuid, const char *path, brokd_server_addr_t *addr) {
  // A broker of the old protocol is asked in the older form, and its one IPv4 address goes into
  // the first slot, cleared beforehand because it is larger than a sockaddr_in.
  if (brokd_get_server_protocol_version(handle) == BROKD_PROTOCOL_VERSION_OLD) {
    addr->count = 1;
    std::memset(&addr->addr[0], 0, sizeof addr->addr[0]);
    return brokd_find_server_v70(handle, trait, uuid, path,
                                 reinterpret_cast<sockaddr_in *>(&addr->addr[0]));
  }
  FindReply reply;
  if (int rc = call_find(handle, trait, uuid, path, false, &reply)) return rc;
  int status = reply.hdr.status;
  if (status == 0) {
    brokd_addr_t host;
    brokd_get_addr(handle, &host);
    uint32_t n = 0;
    // Pairs each host address with the first port of the same family. With an IPv4 and an IPv6
    // address and a single IPv6 port 5000, the IPv4 address is skipped and the IPv6 one lands in
    // addr[0] with port 5000, giving a count of 1.
    for (uint32_t i = 0; i < host.count && n < 2; ++i) {
      const int family = reinterpret_cast<const sockaddr *>(&host.addr[i])->sa_family;
      // The count comes from the reply, so it is held to the two entries looked at here.
      const uint32_t ports = reply.ports.count < 2 ? reply.ports.count : 2;
      for (uint32_t j = 0; j < ports; ++j) {
        if (reply.ports.ports[j].family != family) continue;
        addr->addr[n] = host.addr[i];
        sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&addr->addr[n]),
                                 htons(static_cast<uint16_t>(reply.ports.ports[j].port)));
        ++n;
        break;
      }
    }
    addr->count = n;
    // The broker answered, but no port fits a family of the host's addresses.
    if (n == 0) status = BROKD_STATUS_NO_PROCEDURE;
  }
  free_reply(&reply);
  return status;
}

int brokd_find_server_v70(brokd_handle_t *handle, const brokd_rpc_trait_t *trait,
                          const tbs_uuid_t *uuid, const char *path, struct sockaddr_in *addr) {
  FindReply reply;
  if (int rc = call_find(handle, trait, uuid, path, true, &reply)) return rc;
  int status = reply.hdr.status;
  if (status == 0) {
    brokd_addr_t host;
    brokd_get_addr(handle, &host);
    // Stands unless the host has an IPv4 address, the one kind the old form can return.
    status = BROKD_STATUS_NO_SERVER;
    for (uint32_t i = 0; i < host.count; ++i) {
      if (reinterpret_cast<const sockaddr *>(&host.addr[i])->sa_family != AF_INET) continue;
      std::memcpy(addr, &host.addr[i], sizeof *addr);
      addr->sin_port = reply.v70.sin_port;
      status = 0;
      break;
    }
  }
  free_reply(&reply);
  return status;
}

// The caller sets conn->tcp, and conn->udp_wait for UDP, before the call. On success conn holds
// the client, its socket and the addresses found, and needs the broker handle no longer.
int brokd_connect_to_server(const char *host, const brokd_rpc_trait_t *trait,
                            brokd_server_conn_t *conn, const tbs_uuid_t *uuid, const char *path,
                            const char *kind) {
  conn->socket = -1;
  brokd_handle_t *h = nullptr;
  if (brokd_get_handle_udp(host, 0, &h, BROKD_DEFAULT_TIMEOUT, 0) != 0) {
    imsg_print_shared(IMSG_KIND_ERROR, brokd::kSubsystem, brokd::table(),
                      brokd::MSG_CANT_FIND_BROKD, host);
    return BROKD_STATUS_NOT_FOUND;
  }
  // The path is also printed with %s below, so NULL is replaced by an empty text.
  if (path == nullptr) path = "";
  int status = brokd_find_server(h, trait, uuid, path, &conn->addr);
  if (status != 0) {
    char text[64];
    imsg_print(IMSG_KIND_ERROR, brokd::table(), brokd::MSG_SERVER_NOT_FOUND, kind,
               tbs_uuid_to_str(uuid, text), path, host);
    brokd_free_handle(h);
    return status;
  }
  std::vector<std::string> failures;
  int first = 0;
  conn->client = nullptr;
  uint32_t used = 0;
  for (uint32_t i = 0; i < conn->addr.count && conn->client == nullptr; ++i) {
    // Remembers the address of the latest attempt, which after a success is the connected one; the
    // trace below names it.
    used = i;
    sockaddr *a = reinterpret_cast<sockaddr *>(&conn->addr.addr[i]);
    if (conn->tcp) {
      conn->client = ks_clnttcp_create_sockaddr(a, trait->program, trait->version,
                                                &conn->socket, 0, 0);
    } else {
      brokd_socket_desc_t d{};
      if (brokd_alloc_socket(a->sa_family, &d, BROKD_SOCK_DGRAM, trait->program, 1, 1) == 0) {
        conn->socket = d.socket;
        timeval wait{conn->udp_wait, 0};
        conn->client =
            ks_clntudp_create_sockaddr(a, trait->program, trait->version, wait, &conn->socket);
        if (conn->client != nullptr) {
          // From here the client closes the socket when it is destroyed.
          clnt_control(conn->client, CLSET_FD_CLOSE, nullptr);
        } else {
          // No client took the socket over, so it is closed before the next address is tried.
          close(conn->socket);
          conn->socket = -1;
        }
      }
    }
    if (conn->client == nullptr) {
      const ks_rpc_createerr_t *e = ks_rpc_createerr();
      const int err = e->cf_error.re_errno;
      // A refused or reset connection means that nothing serves the port, so it is reported as no
      // server; other errors are translated from errno.
      const int st = e->cf_stat == RPC_SYSTEMERROR && (err == ECONNREFUSED || err == ECONNRESET)
                         ? BROKD_STATUS_NO_SERVER
                         : tbs_errno2status(err);
      // The first failure decides the result if no address works. Zero means "none yet", so an
      // error that translates to 0 is replaced.
      if (first == 0) first = st != 0 ? st : BROKD_STATUS_NO_SERVER;
      // The text is taken now, as the next attempt may overwrite the error it is made from.
      failures.push_back(
          ks_clnt_spcreateerror(conn->tcp ? "ks_clnttcp_create" : "ks_clntudp_create"));
    }
  }
  if (conn->client == nullptr) {
    imsg_print(IMSG_KIND_ERROR, brokd::table(), brokd::MSG_NO_CONNECTION, kind, host);
    brokd_free_handle(h);
    return first != 0 ? first : BROKD_STATUS_NO_SERVER;
  }
  // An address that failed before another one worked is worth no more than a warning.
  for (const std::string &f : failures) imsg_print(IMSG_KIND_WARNING, "%s\n", -1, f.c_str());
  if (conn->tcp && imsg_should_trace(brokd::kSubsystem, 2)) {
    // An IPv6 structure has room for a local address of either family.
    sockaddr_in6 local{};
    socklen_t len = sizeof local;
    getsockname(conn->socket, reinterpret_cast<sockaddr *>(&local), &len);
    char l[128], r[128];
    imsg_print(IMSG_KIND_TRACE, "brokd_tcp clnt %p socket %d local %s remote %s\n", -1,
               static_cast<void *>(conn->client), conn->socket,
               sysutl_sockaddr_to_str(reinterpret_cast<sockaddr *>(&local), sizeof l, l),
               sysutl_sockaddr_to_str(reinterpret_cast<sockaddr *>(&conn->addr.addr[used]),
                                      sizeof r, r));
  }
  brokd_free_handle(h);
  return 0;
}

}  // extern "C"
