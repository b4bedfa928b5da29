// RPC clients from socket addresses, the old-style creation calls over IPv4 with their
// reserved-port retry and UDP buffer size, the metering hooks, and the library's other
// old-style calls under the kernel services' names.
#include "ks/nirpc.h"

#include <errno.h>
#include <netconfig.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <rpc/pmap_clnt.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "ks/sysutl.h"
#include "nirpc_priv.h"

namespace {

// Creates RPC clients over TCP or UDP from a socket address or host name, and passes the other
// old-style calls on to the RPC library. IPv4 creations go through create_ipv4, which can ask the
// peer's port mapper for a port; IPv6 ones go through create_ipv6, which needs the port given.
// Both make a socket only when handed RPC_ANYSOCK, and then leave the client to close it. The
// creation paths share the two hook pointers, through which new clients are metered.
ks_client_meter_hook_t g_tcp_hook = nullptr;
ks_client_meter_hook_t g_udp_hook = nullptr;

void set_create_error(enum clnt_stat status, int error) {
  rpc_createerr.cf_stat = status;
  rpc_createerr.cf_error.re_errno = error;
}

int plain_connect(int fd, const struct sockaddr *address, socklen_t length) {
  return connect(fd, address, length);
}

// The IPv4 creation shared by the old-style calls and the IPv4 branch of the socket-address
// calls, for transport "tcp" or "udp".  No hook here: the callers decide which result a hook
// sees.
CLIENT *create_ipv4(struct sockaddr_in *address, rpcprog_t program, rpcvers_t version,
                    int *socket_var, u_int send_size, u_int receive_size, bool tcp) {
  // The entry must be freed on each way out, but not before the creation call, because nc_netid
  // and nc_device point into it.
  struct netconfig *nconf = getnetconfigent(tcp ? "tcp" : "udp");
  if (nconf == nullptr) {
    set_create_error(RPC_UNKNOWNPROTO, 0);
    return nullptr;
  }
  bool stream = nconf->nc_semantics == NC_TPI_COTS_ORD || nconf->nc_semantics == NC_TPI_COTS;
  int type = stream ? SOCK_STREAM : SOCK_DGRAM;
  int protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
  int fd = *socket_var;
  // Marks a socket made here. Only such a socket is closed on failure or handed to the client; one
  // the caller passed in stays the caller's. *socket_var changes only on success.
  bool owned = false;
  if (fd == RPC_ANYSOCK) {
    fd = socket(AF_INET, type, protocol);
    if (fd < 0) {
      set_create_error(RPC_SYSTEMERROR, errno);
      freenetconfigent(nconf);
      return nullptr;
    }
    owned = true;
  }
  // Port 0 means unknown. pmap_getport answers in host order, hence the htons, and the result goes
  // into the caller's address, so a second creation with the same structure skips the lookup.
  if (address->sin_port == 0) {
    u_short port = pmap_getport(address, program, version, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (port == 0) {
      // The port-mapper client has set the creation error; a socket made here is not left
      // behind.
      if (owned) close(fd);
      freenetconfigent(nconf);
      return nullptr;
    }
    address->sin_port = htons(port);
  }
  // The retry loop may close the socket and make another, so it is used only for one made here,
  // and fd can hold a different number afterwards. When it fails it has already closed the socket
  // and set the creation error, so this exit closes nothing. Other sockets are only bound, and a
  // failed bind is not fatal.
  if (owned && stream) {
    if (ks::nirpc_connect_retry(&fd, AF_INET, type, protocol,
                                reinterpret_cast<struct sockaddr *>(address), sizeof *address,
                                plain_connect) != 0) {
      freenetconfigent(nconf);
      return nullptr;
    }
  } else {
    (void)ks::nirpc_bind_reserved(fd);
  }
  CLIENT *client =
      stream
          ? ks::nirpc_vc_create(fd, reinterpret_cast<struct sockaddr *>(address), sizeof *address,
                                program, version, send_size, receive_size, nconf->nc_netid,
                                nconf->nc_device != nullptr ? nconf->nc_device : "")
          : ks::nirpc_dg_create(fd, reinterpret_cast<struct sockaddr *>(address),
                                sizeof *address, program, version, send_size, receive_size,
                                nconf->nc_netid, nconf->nc_device != nullptr ? nconf->nc_device : "");
  freenetconfigent(nconf);
  if (client != nullptr) {
    if (owned) {
      // From here the client closes the descriptor when destroyed; the caller learns its number
      // but must not close it as well.
      clnt_control(client, CLSET_FD_CLOSE, nullptr);
      *socket_var = fd;
    }
  } else if (owned) {
    // nirpc_dg_create leaves the descriptor open when it fails, so closing it falls to this
    // function.
    close(fd);
  }
  return client;
}

// The IPv6 creation of both socket-address calls; hooks included.
CLIENT *create_ipv6(struct sockaddr_in6 *address, rpcprog_t program, rpcvers_t version,
                    int *socket_var, u_int send_size, u_int receive_size, bool tcp,
                    const struct timeval *wait) {
  if (address->sin6_port == 0) {
    // There is no IPv6 port mapper to ask.
    errno = EINVAL;
    set_create_error(RPC_SYSTEMERROR, EINVAL);
    return nullptr;
  }
  int fd = *socket_var;
  bool owned = false;
  if (fd == RPC_ANYSOCK) {
    fd = tcp ? socket(AF_INET6, SOCK_STREAM, 0) : socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
      set_create_error(RPC_SYSTEMERROR, errno);
      return nullptr;
    }
    owned = true;
  }
  (void)ks::nirpc_bind_reserved(fd);
  // The entry supplies just two names here, so a missing one does not stop the creation, whereas
  // create_ipv4 needs it to pick the socket type.
  struct netconfig *nconf = getnetconfigent(tcp ? "tcp" : "udp");
  const char *netid = nconf != nullptr && nconf->nc_netid != nullptr ? nconf->nc_netid : "";
  const char *device = nconf != nullptr && nconf->nc_device != nullptr ? nconf->nc_device : "";
  CLIENT *client =
      tcp ? ks::nirpc_vc_create(fd, reinterpret_cast<struct sockaddr *>(address), sizeof *address,
                                program, version, send_size, receive_size, netid, device)
          : ks::nirpc_dg_create(fd, reinterpret_cast<struct sockaddr *>(address),
                                sizeof *address, program, version, KS_RPC_UDP_BUFFER_SIZE,
                                KS_RPC_UDP_BUFFER_SIZE, netid, device);
  if (nconf != nullptr) freenetconfigent(nconf);
  if (client == nullptr) {
    if (owned) close(fd);
    return nullptr;
  }
  // Only UDP reads wait, which is why the TCP caller may pass null. The copy is needed because
  // clnt_control takes a non-const pointer.
  if (!tcp) {
    struct timeval retry = *wait;
    clnt_control(client, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
  }
  if (owned) {
    clnt_control(client, CLSET_FD_CLOSE, nullptr);
    (void)sysutl_set_cloexec_other(fd, 1);
    *socket_var = fd;
  }
  ks_client_meter_hook_t hook = tcp ? g_tcp_hook : g_udp_hook;
  if (hook != nullptr) hook(program, version, client);
  return client;
}

// Calls the hook whatever the outcome, so a TCP hook must be ready for a null client when an IPv4
// creation fails.
CLIENT *tcp_ipv4(struct sockaddr_in *address, rpcprog_t program, rpcvers_t version,
                 int *socket_var, u_int send_size, u_int receive_size) {
  CLIENT *client =
      create_ipv4(address, program, version, socket_var, send_size, receive_size, true);
  if (g_tcp_hook != nullptr) g_tcp_hook(program, version, client);
  return client;
}

// Unlike the TCP path, shows the hook only a client that exists. The hook runs before the caller's
// wait is set, so at that moment the client still has the 15-second default from nirpc_dg_create.
CLIENT *udp_ipv4(struct sockaddr_in *address, rpcprog_t program, rpcvers_t version,
                 struct timeval wait, int *socket_var, u_int send_size, u_int receive_size) {
  CLIENT *client =
      create_ipv4(address, program, version, socket_var, send_size, receive_size, false);
  if (client != nullptr) {
    if (g_udp_hook != nullptr) g_udp_hook(program, version, client);
    clnt_control(client, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&wait));
  }
  return client;
}

// A client the RPC library made, replaced by the system's own of its transport.
CLIENT *adopt(CLIENT *client) { return ks::nirpc_dg_adopt(ks::nirpc_vc_adopt(client)); }

}  // namespace

extern "C" {

// The address must not be null. An IPv4 one may come back with its port filled in; an IPv6 one
// must arrive with a port.
CLIENT *ks_clnttcp_create_sockaddr(struct sockaddr *address, rpcprog_t program,
                                   rpcvers_t version, int *socket, u_int send_size,
                                   u_int receive_size) {
  if (address->sa_family == AF_INET)
    return tcp_ipv4(reinterpret_cast<struct sockaddr_in *>(address), program, version, socket,
                    send_size, receive_size);
  if (address->sa_family == AF_INET6)
    return create_ipv6(reinterpret_cast<struct sockaddr_in6 *>(address), program, version, socket,
                       send_size, receive_size, true, nullptr);
  set_create_error(RPC_UNKNOWNADDR, 0);
  return nullptr;
}

CLIENT *ks_clntudp_create_sockaddr(struct sockaddr *address, rpcprog_t program,
                                   rpcvers_t version, struct timeval wait, int *socket) {
  if (address->sa_family == AF_INET)
    return udp_ipv4(reinterpret_cast<struct sockaddr_in *>(address), program, version, wait,
                    socket, KS_RPC_UDP_BUFFER_SIZE, KS_RPC_UDP_BUFFER_SIZE);
  if (address->sa_family == AF_INET6)
    return create_ipv6(reinterpret_cast<struct sockaddr_in6 *>(address), program, version, socket,
                       KS_RPC_UDP_BUFFER_SIZE, KS_RPC_UDP_BUFFER_SIZE, false, &wait);
  set_create_error(RPC_UNKNOWNADDR, 0);
  return nullptr;
}

CLIENT *ks_clnttcp_create(struct sockaddr_in *address, u_long program, u_long version,
                          int *socket, u_int send_size, u_int receive_size) {
  return tcp_ipv4(address, program, version, socket, send_size, receive_size);
}

CLIENT *ks_clntudp_create(struct sockaddr_in *address, u_long program, u_long version,
                          struct timeval wait, int *socket) {
  return udp_ipv4(address, program, version, wait, socket, KS_RPC_UDP_BUFFER_SIZE,
                  KS_RPC_UDP_BUFFER_SIZE);
}

// The sizes reach nirpc_dg_create, which rounds them up to a multiple of 4 and caps them at 256
// KiB: 1001 becomes 1004, and 0 selects 8800.
CLIENT *ks_clntudp_bufcreate(struct sockaddr_in *address, u_long program, u_long version,
                             struct timeval wait, int *socket, u_int send_size,
                             u_int receive_size) {
  return udp_ipv4(address, program, version, wait, socket, send_size, receive_size);
}

// A null pointer leaves that transport unmetered. The pointers are plain globals without a lock,
// so set them while no other thread is creating clients.
void ks_client_metering_enable(ks_client_meter_hook_t tcp_hook, ks_client_meter_hook_t udp_hook) {
  g_tcp_hook = tcp_hook;
  g_udp_hook = udp_hook;
}

void ks_client_metering_disable(void) {
  g_tcp_hook = nullptr;
  g_udp_hook = nullptr;
}

ks_rpc_createerr_t *ks_rpc_createerr(void) { return &rpc_createerr; }

CLIENT *ks_clnt_create(const char *host, rpcprog_t program, rpcvers_t version,
                       const char *nettype) {
  // The name goes through the system's own lookup (the host root's hosts file first).  An IPv4
  // host over "tcp" or "udp" gets one of the system's own clients, whose port is asked of the
  // host's port mapper; anything else goes to the RPC library with the address found, so that
  // every client reaches the same host.
  struct addrinfo *list = nullptr;
  // Without an address, the RPC library gets the original name and does its own lookup; the null
  // test comes first to keep a null host out of this one.
  if (host == nullptr || sysutl_host_addr(host, nullptr, 0, &list) != 0 || list == nullptr)
    return adopt(clnt_create(host, program, version, nettype));
  sockaddr_storage address{};
  // Only the first address found is used. It is copied because the list is freed before the client
  // is made.
  memcpy(&address, list->ai_addr, std::min<size_t>(list->ai_addrlen, sizeof address));
  char numeric[NI_MAXHOST];
  // The numeric text holds the library to the address already found; if it cannot be formed, the
  // name is used below.
  const bool named = getnameinfo(list->ai_addr, list->ai_addrlen, numeric, sizeof numeric,
                                 nullptr, 0, NI_NUMERICHOST) == 0;
  freeaddrinfo(list);
  // The match is exact: a null nettype, or one such as tcp6, takes the library path at the end.
  const bool tcp = nettype != nullptr && strcmp(nettype, "tcp") == 0;
  const bool udp = nettype != nullptr && strcmp(nettype, "udp") == 0;
  if (address.ss_family == AF_INET && (tcp || udp)) {
    auto *in = reinterpret_cast<sockaddr *>(&address);
    sysutl_sockaddr_set_port(in, 0);
    // -1 is RPC_ANYSOCK, so a socket is made and the client owns it; the number written back can
    // be dropped.
    int socket = -1;
    if (tcp) return ks_clnttcp_create_sockaddr(in, program, version, &socket, 0, 0);
    timeval wait = {5, 0};
    return ks_clntudp_create_sockaddr(in, program, version, wait, &socket);
  }
  return adopt(clnt_create(named ? numeric : host, program, version, nettype));
}

void ks_clnt_perror(CLIENT *client, const char *text) { clnt_perror(client, text); }

void ks_clnt_pcreateerror(const char *text) { clnt_pcreateerror(text); }

// The text lies in the library's own buffer: do not free it, and copy it if it must outlast the
// next call.
char *ks_clnt_spcreateerror(const char *text) { return clnt_spcreateerror(text); }

AUTH *ks_authunix_create(char *machine, uid_t uid, uid_t gid, int group_count, uid_t *groups) {
  return authunix_create(machine, uid, gid, group_count, groups);
}

// Pairs with ks_svcraw_create: client and server sit in one process and exchange messages through
// memory, without a socket.
CLIENT *ks_clntraw_create(u_long program, u_long version) {
  return clntraw_create(program, version);
}

SVCXPRT *ks_svctcp_create(int socket, u_int send_size, u_int receive_size) {
  return svctcp_create(socket, send_size, receive_size);
}

SVCXPRT *ks_svcudp_create(int socket) {
  return svcudp_bufcreate(socket, KS_RPC_UDP_BUFFER_SIZE, KS_RPC_UDP_BUFFER_SIZE);
}

SVCXPRT *ks_svcudp_bufcreate(int socket, u_int send_size, u_int receive_size) {
  return svcudp_bufcreate(socket, send_size, receive_size);
}

SVCXPRT *ks_svcfd_create(int fd, u_int send_size, u_int receive_size) {
  return svcfd_create(fd, send_size, receive_size);
}

SVCXPRT *ks_svcraw_create(void) { return svcraw_create(); }

int ks_get_myaddress(struct sockaddr_in *address) { return get_myaddress(address); }

int ks_callrpc(const char *host, int program, int version, int procedure, xdrproc_t in_proc,
               void *in, xdrproc_t out_proc, void *out) {
  return callrpc(host, program, version, procedure, in_proc, in, out_proc, out);
}

// The handler returns a pointer to its result, which is encoded after the handler has returned, so
// the result must not live on its stack.
int ks_registerrpc(int program, int version, int procedure, char *(*handler)(char *),
                   xdrproc_t in_proc, xdrproc_t out_proc) {
  return registerrpc(program, version, procedure, handler, in_proc, out_proc);
}

}  // extern "C"
