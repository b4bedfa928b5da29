// Registration of server programs with this host's port mapper (version 2) and rpcbind
// (version 3), at host.conf's "portmapper.address" (127.0.0.1 when it is not set), port 111.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/host.h"
#include "ks_svc_priv.h"
#include "nirpc_priv.h"
#include "no_throw.h"

namespace {

constexpr uint16_t kPortmapperPort = 111;
const struct timeval kCallTimeout = {10, 0};

// The port mapper's address; false when the setting names no IPv4 host.
bool portmapper_address(sockaddr_in *sin) {
  const std::string text = host_setting("portmapper.address", "127.0.0.1");
  memset(sin, 0, sizeof *sin);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(kPortmapperPort);
  if (inet_pton(AF_INET, text.c_str(), &sin->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  sin->sin_addr = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

// One call of the port mapper over TCP whose result is a boolean.
bool call(rpcvers_t version, rpcproc_t procedure, xdrproc_t filter, void *arguments) {
  sockaddr_in sin;
  if (!portmapper_address(&sin)) return false;
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sock < 0) return false;
  (void)ks::nirpc_bind_reserved(sock);  // a port mapper may take registrations from these only
  // The system's stream client, so that a port mapper that stalls cannot hold the server past
  // the time-out.
  CLIENT *client = ks::nirpc_vc_create(sock, reinterpret_cast<const sockaddr *>(&sin), sizeof sin,
                                       PMAPPROG, version, 0, 0, "tcp", "");
  if (client == nullptr) {
    close(sock);
    return false;
  }
  clnt_control(client, CLSET_FD_CLOSE, nullptr);
  bool_t result = FALSE;
  const enum clnt_stat status =
      clnt_call(client, procedure, filter, static_cast<caddr_t>(arguments),
                reinterpret_cast<xdrproc_t>(xdr_bool), reinterpret_cast<caddr_t>(&result),
                kCallTimeout);
  clnt_destroy(client);
  return status == RPC_SUCCESS && result;
}

std::string owner() { return std::to_string(geteuid()); }

}  // namespace

namespace ks {

bool svc_pmap_set(rpcprog_t program, rpcvers_t version, int protocol, unsigned port) {
  return no_throw(false, [&] {
    struct pmap m = {program, version, rpcprot_t(protocol), port};
    return call(PMAPVERS, PMAPPROC_SET, reinterpret_cast<xdrproc_t>(xdr_pmap), &m);
  });
}

bool svc_pmap_unset(rpcprog_t program, rpcvers_t version) {
  return no_throw(false, [&] {
    struct pmap m = {program, version, 0, 0};
    return call(PMAPVERS, PMAPPROC_UNSET, reinterpret_cast<xdrproc_t>(xdr_pmap), &m);
  });
}

bool svc_rpcb_set(rpcprog_t program, rpcvers_t version, const struct netconfig *nconf,
                  const struct netbuf *address) {
  return no_throw(false, [&] {
    char *uaddr = taddr2uaddr(const_cast<struct netconfig *>(nconf),
                              const_cast<struct netbuf *>(address));
    if (uaddr == nullptr) return false;
    std::string who = owner();
    struct rpcb r = {program, version, nconf->nc_netid, uaddr, who.data()};
    const bool ok = call(RPCBVERS, RPCBPROC_SET, reinterpret_cast<xdrproc_t>(xdr_rpcb), &r);
    free(uaddr);
    return ok;
  });
}

bool svc_rpcb_unset(rpcprog_t program, rpcvers_t version, const char *netid) {
  return no_throw(false, [&] {
    std::string who = owner();
    char empty[1] = "";
    struct rpcb r = {program, version, const_cast<char *>(netid ? netid : ""), empty,
                     who.data()};
    return call(RPCBVERS, RPCBPROC_UNSET, reinterpret_cast<xdrproc_t>(xdr_rpcb), &r);
  });
}

}  // namespace ks
