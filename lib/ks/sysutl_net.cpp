// This host's name and the socket-address routines: sizes, copies, comparisons, the IPv4-mapped
// form, initial values, ports, the wire codes of families and the numeric text forms.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ks/nirpc.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"

namespace {

// Handles socket addresses by the family stored in them. The copy, equality and text routines take
// their byte counts from size_of, whose 0 for a family other than IPv4 and IPv6 becomes a failure
// or "not equal". Text forms go through name_info with numeric flags, so no name service is asked.
// Ports pass through in network byte order. The one piece of state is this host's name, found on
// the first request and kept for the life of the process.
const char kUnknownHost[] = "UnknownHost";
// Null until the first sysutl_myhostname call. After that it is kUnknownHost or a strdup copy that
// is not freed here, so a returned pointer stays valid.
const char *g_hostname = nullptr;

const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int size_of(const struct sockaddr *a) {
  if (a->sa_family == AF_INET) return sizeof(struct sockaddr_in);
  if (a->sa_family == AF_INET6) return sizeof(struct sockaddr_in6);
  return 0;
}

// Bounded copy, always terminated when size > 0.
void put_text(char *buffer, size_t size, const char *text) {
  if (size == 0) return;
  snprintf(buffer, size, "%s", text);
}

// Returns 0 or 1. An unknown family leaves both buffers untouched, while a failing getnameinfo
// puts a placeholder in host and no text in service, so callers must test the result before using
// service.
int name_info(const struct sockaddr *address, size_t host_size, char *host, size_t service_size,
              char *service, int flags) {
  int length = size_of(address);
  if (length == 0) return 1;
  if (getnameinfo(address, socklen_t(length), host, socklen_t(host_size), service,
                  socklen_t(service_size), flags) != 0) {
    if (host != nullptr) put_text(host, host_size, "<unresolvable numeric address>");
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

const char *sysutl_myhostname(void) {
  if (g_hostname == nullptr) {
    char name[1024];
    const char *kept = kUnknownHost;
    if (gethostname(name, sizeof name) == 0) {
      // gethostname need not terminate a name it had to cut.
      name[sizeof name - 1] = '\0';
      if (name[0] != '\0') {
        char *copy = strdup(name);
        if (copy != nullptr) kept = copy;
      }
    }
    // A failure is kept as well: once kUnknownHost is stored, later calls do not ask the system
    // again.
    g_hostname = kept;
  }
  return g_hostname;
}

int sysutl_host_numeric(const struct sockaddr *address, size_t host_size, char *host,
                        size_t service_size, char *service) {
  return name_info(address, host_size, host, service_size, service,
                   NI_NUMERICHOST | NI_NUMERICSERV);
}

char *sysutl_sockaddr_to_str(const struct sockaddr *address, size_t size, char *buffer) {
  char host[256], service[256];
  if (sysutl_host_numeric(address, sizeof host, host, sizeof service, service) != 0) {
    put_text(buffer, size, "<unresolvable address>");
  } else if (size > 0) {
    snprintf(buffer, size, "[%s]:%s", host, service);
  }
  return buffer;
}

char *sysutl_netbuf_to_str(const struct netbuf *netbuf, size_t size, char *buffer) {
  // A buffer too short for the address its family names has no text form.
  const auto *address = static_cast<const struct sockaddr *>(netbuf->buf);
  // The length must cover the family field before size_of reads it, hence the order of the tests.
  // An unknown family has size 0 and passes here; sysutl_sockaddr_to_str then writes the
  // placeholder.
  if (address == nullptr || netbuf->len < sizeof(sa_family_t) ||
      netbuf->len < unsigned(size_of(address))) {
    put_text(buffer, size, "<unresolvable address>");
    return buffer;
  }
  return sysutl_sockaddr_to_str(address, size, buffer);
}

int sysutl_sockaddr_size(const struct sockaddr *address) { return size_of(address); }

// The target needs room for the structure of the source's family, not just for a struct sockaddr.
// With an unknown family it is left unchanged.
int sysutl_copy_sockaddr(struct sockaddr *target, const struct sockaddr *source) {
  int length = size_of(source);
  if (length == 0) return 1;
  memmove(target, source, size_t(length));
  return 0;
}

// Compares the whole structure: port, padding and, for IPv6, flow label and scope count too, so
// both sides should be zeroed before they are filled. The family test comes before memcmp, so b is
// read at the size of its own family.
int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b) {
  int length = size_of(a);
  return length != 0 && a->sa_family == b->sa_family && memcmp(a, b, size_t(length)) == 0;
}

// Ignores the port and the IPv6 scope. An IPv4 address and its mapped IPv6 form count as different
// hosts, because their families differ.
int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b) {
  if (a->sa_family != b->sa_family) return 0;
  if (a->sa_family == AF_INET)
    return memcmp(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr,
                  &reinterpret_cast<const sockaddr_in *>(b)->sin_addr, 4) == 0;
  if (a->sa_family == AF_INET6)
    return memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
  return 0;
}

int sysutl_is_addr_v4mapped(const struct sockaddr *address) {
  return address->sa_family == AF_INET6 &&
         memcmp(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, kMappedPrefix,
                sizeof kMappedPrefix) == 0;
}

// Checks the family but not the mapped prefix: ::1 would yield 0.0.0.1. Ask
// sysutl_is_addr_v4mapped first where that matters. The four bytes stay in network order.
int sysutl_get_v4mapped_addr(const struct sockaddr *address, void *ipv4) {
  if (address->sa_family != AF_INET6) return 1;
  memcpy(ipv4, reinterpret_cast<const unsigned char *>(
                   &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr) + 12, 4);
  return 0;
}

// Writes the family and the 16 address bytes; port, flow label and scope keep what ipv6_address
// held, so the caller initialises them.
int sysutl_set_ipv4_as_ipv6mapped(const struct sockaddr *ipv4_address,
                                  struct sockaddr *ipv6_address) {
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(ipv6_address);
  in6->sin6_family = AF_INET6;
  auto *bytes = reinterpret_cast<unsigned char *>(&in6->sin6_addr);
  memcpy(bytes, kMappedPrefix, sizeof kMappedPrefix);
  memcpy(bytes + 12, &reinterpret_cast<const sockaddr_in *>(ipv4_address)->sin_addr, 4);
  return 0;
}

// All zero bits are the wildcard address and port 0 in both families, so only the family is left
// to set.
int sysutl_sockaddr_any_init(int family, struct sockaddr *address) {
  if (family == AF_INET) {
    memset(address, 0, sizeof(sockaddr_in));
  } else if (family == AF_INET6) {
    memset(address, 0, sizeof(sockaddr_in6));
  } else {
    return 1;
  }
  address->sa_family = sa_family_t(family);
  return 0;
}

int sysutl_sockaddr_loopback_init(int family, struct sockaddr *address) {
  // Rejects other families, so the else branch below can only be IPv6.
  if (sysutl_sockaddr_any_init(family, address) != 0) return 1;
  if (family == AF_INET)
    reinterpret_cast<sockaddr_in *>(address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  else
    reinterpret_cast<sockaddr_in6 *>(address)->sin6_addr = in6addr_loopback;
  return 0;
}

// The port is stored as given, so it must already be in network byte order, as htons(80) is;
// sysutl_sockaddr_get_port hands it back the same way.
int sysutl_sockaddr_set_port(struct sockaddr *address, uint16_t port) {
  if (address->sa_family == AF_INET)
    reinterpret_cast<sockaddr_in *>(address)->sin_port = port;
  else if (address->sa_family == AF_INET6)
    reinterpret_cast<sockaddr_in6 *>(address)->sin6_port = port;
  else
    return 1;
  return 0;
}

int sysutl_sockaddr_get_port(const struct sockaddr *address, uint16_t *port) {
  if (address->sa_family == AF_INET)
    *port = reinterpret_cast<const sockaddr_in *>(address)->sin_port;
  else if (address->sa_family == AF_INET6)
    *port = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port;
  else
    return 1;
  return 0;
}

// The codes 1 and 2 do not depend on the AF_ constants, whose values differ between systems. 0
// means unknown in both directions.
int sysutl_sa_family_to_ks_addrfamily(int family) {
  return family == AF_INET ? 1 : family == AF_INET6 ? 2 : 0;
}

int sysutl_ks_addrfamily_to_sa_family(int code) {
  return code == 1 ? AF_INET : code == 2 ? AF_INET6 : 0;
}

int64_t sysutl_sock_port_uniquifier(void) {
  struct unix_nt_timeval now {};
  unix_nt_gettimeofday(&now, nullptr);
  // Microseconds modulo 2^32, then read as signed: 3000 s gives 3000000000, which comes back as
  // -1294967296. Callers must accept negative values and a wrap after about 71 minutes.
  uint32_t value = uint32_t(now.tv_sec) * 1000000u + uint32_t(now.tv_usec);
  return int64_t(int32_t(value));
}

int sysutl_fd_set_popcount(const sysutl_fd_set_t *set) { return int(set->fd_count); }

int sysutl_set_socket_nonblocking(int socket, int on) {
  // The current flags are read first so that the other status flags of the socket survive.
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return 1;
  flags = on != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(socket, F_SETFL, flags) < 0 ? 1 : 0;
}

int sysutl_accept(int socket, struct sockaddr *address, socklen_t *length) {
  return accept(socket, address, length);
}

CLIENT *sysutl_clnttcp_create(struct sockaddr *address, rpcprog_t program, rpcvers_t version,
                              int *socket, u_int send_size, u_int receive_size) {
  return ks_clnttcp_create_sockaddr(address, program, version, socket, send_size, receive_size);
}

CLIENT *sysutl_clnttcp_create_ext(struct sockaddr *address, rpcprog_t program, rpcvers_t version,
                                  int *socket, u_int send_size, u_int receive_size) {
  return ks_clnttcp_create_sockaddr(address, program, version, socket, send_size, receive_size);
}

CLIENT *sysutl_clntudp_create(struct sockaddr *address, rpcprog_t program, rpcvers_t version,
                              struct timeval retry_wait, int *socket) {
  return ks_clntudp_create_sockaddr(address, program, version, retry_wait, socket);
}

double uint64_to_double(uint64_t value) { return double(value); }

}  // extern "C"
