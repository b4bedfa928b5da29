// Server start-up, the sockets the broker hands a server, socket creation inside the site's
// port ranges, and the broker's run-time parameter file.
#include "brokd/brokd_sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brokd/brokd.h"
#include "brokd_msgs.h"
#include "ks/imsg.h"
#include "ks/imsg_daemon.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "ks/sysutl.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"

namespace {

// Index of "Operation "%s" failed: %s.\n" in the common catalogue.
constexpr int kBrokdSockCommonOperationFailed = 46;

// The position in this array is the index callers pass to brokd_get_rt_param, so reordering or
// inserting a name means changing the BROKD_RT_ constants with it.
constexpr const char *kParamKeys[] = {
    "TCP_RCV_BUF_SZ",   "UDP_RCV_BUF_SZ", "RGY_FLUSH_INTERVAL", "IDLE_SLOPE",
    "QLADM_SVR_PORT",   "TDADM_SVR_PORT", "TDSHP_MIN_PORT",     "TDSHP_MAX_PORT",
    "TDSHP_STRICT",     "QUILLON_VIEW_UDP_BUFFER_SIZE", "SUPPRESS_LONG_LIVED_VOBRPC_SERVERS"};
constexpr int kParamCount = sizeof kParamKeys / sizeof kParamKeys[0];

// One fixed port, looked up once.
struct FixedPort {
  // Kept apart from known so that a failed lookup is remembered too and the parameter file is not
  // read again for this port.
  bool looked_up = false;
  bool known = false;
  uint16_t port = 0;
};

// The port ranges of the process: filled on first need and never cleared, since the
// parameter file and the environment describe the site, not the moment.
struct PortRanges {
  bool shp_read = false;
  // Zero in either bound means that there is no usable range.
  uint16_t shp_low = 0, shp_high = 0;
  // Handed out for every program that asks for a range, not just for the shipping server.
  int strict = 0;
  FixedPort adm, tdadm;
  bool no_ipv6 = false;  // the local host has no IPv6 address: never try again
};
PortRanges ranges;

const imsg_msg_table_t *brokd_sock_table() { return brokd::table(); }

// Reads errno, so it must run before another call can overwrite it.
const char *sock_error_text() { return imsg_strerror(errno); }

const char *ip_version() { return std::getenv("QLASE_IP_VERSION"); }

// With the variable unset this is false for every version, which leaves both families allowed.
bool ip_version_is(const char *v) {
  const char *e = ip_version();
  return e != nullptr && std::strcmp(e, v) == 0;
}

// The address buffers here are large enough for IPv6; bind still needs the length that belongs to
// the family in use.
socklen_t family_size(int family) {
  return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The lifeline from the broker became readable: the broker has gone, so the server ends as an
// interrupt ends it.
void brokd_handle_lifeline(int, void *) { pfm_raise_ql_thread(4); }

// Reads the bound address of `fd` into the description; false after message 22 (when
// messages are wanted).
bool read_bound_address(int fd, brokd_socket_desc_t *desc, bool messages) {
  socklen_t len = sizeof desc->address;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&desc->address), &len) != 0) {
    if (messages)
      imsg_print_shared(IMSG_KIND_ERROR, brokd::kSubsystem, brokd_sock_table(),
                        brokd::MSG_GETSOCKNAME, sock_error_text());
    return false;
  }
  return true;
}

// Whether IPv6 sockets may be made at all: on systems that know IPv6 only when this host has
// an IPv6 address.  BROKD_STATUS_NO_SERVER when the host name cannot be had.
int ipv6_possible(bool *possible) {
  *possible = false;
  // Only a negative answer is remembered; a positive one is looked up again on each call.
  if (ranges.no_ipv6) return 0;
  // With neither flag set no lookup is made, and make_socket finds out by trying.
  if ((nt_osinfo() & (NT_OS_VISTA | NT_OS_WIN7)) == 0) {
    *possible = true;
    return 0;
  }
  const char *name = sysutl_myhostname();
  if (name == nullptr || name[0] == '\0') return BROKD_STATUS_NO_SERVER;
  addrinfo *list = nullptr;
  // A failed lookup leaves the answer at no, just as a list without an IPv6 entry does.
  if (sysutl_host_addr(name, nullptr, SOCK_STREAM, &list) == 0) {
    for (addrinfo *a = list; a != nullptr; a = a->ai_next)
      if (a->ai_family == AF_INET6) *possible = true;
    freeaddrinfo(list);
  }
  if (!*possible) ranges.no_ipv6 = true;
  return 0;
}

// Anything but a stream counts as a datagram, here and in sock_type, so the public functions check
// the type before they get this far.
int proto_of_type(int type) { return type == BROKD_SOCK_STREAM ? BROKD_PROTO_TCP : BROKD_PROTO_UDP; }
int sock_type(int type) { return type == BROKD_SOCK_STREAM ? SOCK_STREAM : SOCK_DGRAM; }

// Makes and binds one socket of the family into desc, without the environment's checks.
int make_socket(int family, brokd_socket_desc_t *desc, int type, uint32_t program,
                int use_range, bool messages) {
  const int fd = socket(family, sock_type(type), 0);
  if (fd < 0) return BROKD_STATUS_NO_SERVER;
  // The IPv6 structure serves as storage for both families, being the larger of the two.
  sockaddr_in6 any{};
  sysutl_sockaddr_any_init(family, reinterpret_cast<sockaddr *>(&any));
  int rc = brokd_bindport(fd, reinterpret_cast<sockaddr *>(&any),
                          static_cast<int>(family_size(family)), program, use_range,
                          messages ? 1 : 0);
  // The address is read back because the port may have been picked from a range or by the system.
  // The test on rc keeps a range-full status from being replaced.
  if (rc == 0 && !read_bound_address(fd, desc, messages)) rc = BROKD_STATUS_NO_SERVER;
  if (rc != 0) {
    // On failure the socket is closed here and desc->socket is not set; the caller owns a
    // descriptor only after a return of 0.
    close(fd);
    return rc;
  }
  desc->socket = fd;
  desc->protocol = proto_of_type(type);
  return 0;
}

// Reads a fixed port once: parameter `index` clamped to [low, high].
bool fixed_port(FixedPort *p, int index, int low, int high) {
  if (!p->looked_up) {
    // Set before the lookup, so that a missing parameter is not searched for again.
    p->looked_up = true;
    int value = 0;
    if (brokd_get_rt_param(index, &value) == 0) {
      // A value outside the limits is moved to the nearer one instead of being refused: with
      // limits 1025 and 65534, 80 becomes 1025. The result then fits the 16-bit port.
      if (value < low) value = low;
      if (value > high) value = high;
      p->port = static_cast<uint16_t>(value);
      p->known = true;
    }
  }
  return p->known;
}

// Reads the shipping server's range once.
void read_shipping_range() {
  // Set first, so that each early return below also counts as a finished read and leaves the
  // bounds at zero.
  ranges.shp_read = true;
  long low = 0, high = 0;
  int v6 = 0, v7 = 0, v8 = 0;
  // The parameter file wins, but only with both bounds present; if one is missing, the environment
  // supplies both.
  if (brokd_get_rt_param(BROKD_RT_TDSHP_MIN_PORT, &v6) == 0 &&
      brokd_get_rt_param(BROKD_RT_TDSHP_MAX_PORT, &v7) == 0) {
    low = v6;
    high = v7;
  } else {
    const char *min = std::getenv("QUILLON_MIN_PORT");
    const char *max = std::getenv("QUILLON_MAX_PORT");
    if (min == nullptr || max == nullptr) return;
    low = std::strtol(min, nullptr, 10);
    high = std::strtol(max, nullptr, 10);
    // A range from the environment is strict without further setting; one from the file is strict
    // only if the strict parameter is exactly 1.
    ranges.strict = 1;
  }
  // The upper bound must be greater than the lower, so a range of a single port is dropped.
  if (low >= high) return;
  if (brokd_get_rt_param(BROKD_RT_TDSHP_STRICT, &v8) == 0 && v8 == 1) ranges.strict = 1;
  if (low == 0 || high == 0) return;
  // Bounds outside the usable ports are pulled in: 500 to 70000 becomes 1026 to 65535.
  if (low < 1026) low = 1026;
  if (high > 65535) high = 65535;
  ranges.shp_low = static_cast<uint16_t>(low);
  ranges.shp_high = static_cast<uint16_t>(high);
}

}  // namespace

extern "C" {

// Names the process after its program and pid, for example "shpd(42)", and gives that name to the
// message system. A non-null name must point to at least 1024 bytes.
void brokd_common_server_init(int argc, char **argv, char *name) {
  pfm_init();
  ks_system_init();
  char proc_name[1024];
  std::snprintf(proc_name, sizeof proc_name, "%s(%d)", argc > 0 && argv[0] ? argv[0] : "",
                static_cast<int>(getpid()));
  if (proc_name[0] == '\0') std::snprintf(proc_name, sizeof proc_name, "unknown name");
  imsg_set_app_name(proc_name);
  if (name != nullptr) std::snprintf(name, 1024, "%s", proc_name);
  std::setlocale(LC_ALL, "");
}

int brokd_setup_server_log_file(const char *log_name) {
  char path[TBS_PATH_SIZE];
  tbs_product_log_dir(path, log_name);
  // ### Daemon mode logs to the product's event log; the named file is not yet told to it.
  return imsg_init_daemon();
}

// Parses a last argument such as "-S7:3,udp:4,tcp": descriptor 7 is the lifeline, 3 a UDP socket
// and 4 a TCP socket. BROKD_STATUS_NO_SWITCH means that the last argument is not such a switch,
// and then argc is unchanged.
int brokd_server_get_sockets(int *argc, char **argv, brokd_socket_desc_t *sockets,
                             int *count) {
  *count = 0;
  int lifeline = -1;
  if (*argc < 2 || std::sscanf(argv[*argc - 1], "-S%d:", &lifeline) != 1)
    return BROKD_STATUS_NO_SWITCH;
  const char *arg = argv[*argc - 1];
  // The switch is taken off the argument count, so later argument parsing by the caller does not
  // meet it; argv itself is not altered.
  --*argc;
  // The lifeline is watched before the sockets are examined. A refused registration is fatal, as
  // the server would not notice the broker going away.
  if (rt_handle_fd(RT_READ, brokd_handle_lifeline, lifeline, nullptr) == 0)
    pfm_assert_fail("rt_handle_fd(RT_READ, brokd_handle_lifeline, lifeline_fd, NULL)", __FILE__,
                    __LINE__);
  // Each colon opens one entry. A switch that ends in a colon therefore has an empty last entry
  // and is rejected, while one with no colon at all yields no sockets and returns 0.
  for (const char *p = std::strchr(arg, ':'); p != nullptr; p = std::strchr(p, ':')) {
    ++p;
    int fd = -1;
    char proto[16] = "";
    int protocol = 0;
    // The width of 15 leaves room for the terminator in proto, and the set stops at the colon of
    // the next entry. Any protocol other than udp or tcp leaves protocol at 0 and is refused
    // below.
    if (*p != '\0' && *p != ':' && std::sscanf(p, "%d,%15[^:]", &fd, proto) == 2) {
      if (std::strcmp(proto, "udp") == 0) protocol = BROKD_PROTO_UDP;
      if (std::strcmp(proto, "tcp") == 0) protocol = BROKD_PROTO_TCP;
    }
    // The caller's array holds two sockets; a third entry is as wrong as a malformed one.
    if (protocol == 0 || *count >= BROKD_MAX_SOCKETS) {
      imsg_print(IMSG_KIND_ERROR, brokd_sock_table(), brokd::MSG_INVALID_SWITCH, arg);
      return BROKD_STATUS_NO_SERVER;
    }
    brokd_socket_desc_t *d = &sockets[*count];
    std::memset(d, 0, sizeof *d);
    d->socket = fd;
    d->protocol = protocol;
    if (!read_bound_address(fd, d, true)) return BROKD_STATUS_NO_SERVER;
    // Counted only once its address is known, so after a failure the count covers just the
    // complete entries.
    ++*count;
  }
  return 0;
}

// Tries IPv6 first and IPv4 second, and succeeds if at least one socket was made. The caller's
// array needs room for two; the sockets fill it from the front, so a lone IPv4 socket is at index
// 0.
int brokd_alloc_sockets(int type, int use_range, uint32_t program,
                        brokd_socket_desc_t *sockets, int *count) {
  *count = 0;
  bool try_ipv6 = false;
  if (int rc = ipv6_possible(&try_ipv6)) return rc;
  if (type != BROKD_SOCK_STREAM && type != BROKD_SOCK_DGRAM)
    pfm_assert_fail("type == SOCK_STREAM || type == SOCK_DGRAM", __FILE__, __LINE__);
  bool refused = false;
  if (ip_version_is("4")) {
    imsg_print(IMSG_KIND_WARNING, brokd_sock_table(), brokd::MSG_ONLY_INET4);
    try_ipv6 = false;
    refused = true;
  }
  if (try_ipv6) {
    // Calls make_socket directly because the environment's version setting has already been
    // applied above.
    if (make_socket(AF_INET6, &sockets[*count], type, program, use_range, true) == 0)
      ++*count;
    else
      refused = true;
  }
  // Doing without IPv6 is not an error in itself, so it is reported only when tracing is on.
  if (refused && imsg_should_trace(brokd::kSubsystem, 1))
    imsg_print(IMSG_KIND_ERROR, brokd_sock_table(), brokd::MSG_NO_INET6_SOCKET);
  // With the version set to 6 this call refuses IPv4, and the IPv6 socket alone decides the
  // result.
  if (brokd_alloc_socket(AF_INET, &sockets[*count], type, program, use_range, 1) == 0)
    ++*count;
  else
    imsg_print(IMSG_KIND_ERROR, brokd_sock_table(), brokd::MSG_CANT_CREATE_SOCKET, "");
  if (*count == 0) return BROKD_STATUS_NO_SERVER;
  if (imsg_should_trace(brokd::kSubsystem, 3)) {
    for (int i = 0; i < *count; ++i) {
      imsg_print(IMSG_KIND_OK, brokd_sock_table(), brokd::MSG_SOCKET_ALLOCATED);
      brokd_print_socket_info(&sockets[i]);
    }
  }
  return 0;
}

// Applies the environment's version setting before any socket is made; a family it rules out gives
// a warning and BROKD_STATUS_NO_SERVER.
int brokd_alloc_socket(int family, brokd_socket_desc_t *socket_desc, int type, uint32_t program,
                       int use_range, int messages) {
  if (family != AF_INET && family != AF_INET6)
    pfm_assert_fail("family == AF_INET || family == AF_INET6", __FILE__, __LINE__);
  if (type != BROKD_SOCK_STREAM && type != BROKD_SOCK_DGRAM)
    pfm_assert_fail("type == SOCK_STREAM || type == SOCK_DGRAM", __FILE__, __LINE__);
  if (family == AF_INET6 && ip_version_is("4")) {
    imsg_print(IMSG_KIND_WARNING, brokd_sock_table(), brokd::MSG_ONLY_INET4);
    return BROKD_STATUS_NO_SERVER;
  }
  if (family == AF_INET && ip_version_is("6")) {
    imsg_print(IMSG_KIND_WARNING, brokd_sock_table(), brokd::MSG_ONLY_INET6);
    return BROKD_STATUS_NO_SERVER;
  }
  const int rc = make_socket(family, socket_desc, type, program, use_range, messages != 0);
  // A full range keeps its own status so the caller can tell it from other failures.
  return rc == BROKD_STATUS_RANGE_FULL ? rc : (rc == 0 ? 0 : BROKD_STATUS_NO_SERVER);
}

int brokd_bindport(int socket, struct sockaddr *address, int length, uint32_t program,
                   int use_range, int messages) {
  uint16_t low = 0, high = 0;
  int strict = 0;
  if (use_range && brokd_bindport_has_port_range(program, &low, &high, &strict)) {
    // The counter is wider than a port on purpose: with high at 65535 a 16-bit one would wrap to 0
    // and the loop would not end. A range turned inside out by clamping, such as 500 to 800
    // becoming 1026 to 800, tries no port and reports the range as full.
    for (uint32_t port = low; low <= high && port <= high; ++port) {
      sysutl_sockaddr_set_port(address, htons(static_cast<uint16_t>(port)));
      // Any bind failure, not just a port in use, moves on to the next port.
      if (bind(socket, address, static_cast<socklen_t>(length)) == 0) return 0;
    }
    imsg_print(IMSG_KIND_ERROR, brokd_sock_table(), brokd::MSG_NO_PORT_IN_RANGE,
               static_cast<int>(low), static_cast<int>(high));
    return BROKD_STATUS_RANGE_FULL;
  }
  // Without a range the address is bound just as the caller passed it.
  if (bind(socket, address, static_cast<socklen_t>(length)) == 0) return 0;
  if (messages)
    imsg_print_shared(IMSG_KIND_ERROR, brokd::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      kBrokdSockCommonOperationFailed, "bind", sock_error_text());
  return BROKD_STATUS_NO_SERVER;
}

// Returns 1 with both bounds set, or 0 with the bounds left untouched; strict is written either
// way.
int brokd_bindport_has_port_range(uint32_t program, uint16_t *lowest, uint16_t *highest,
                                  int *strict) {
  int found = 0;
  switch (program) {
    case BROKD_PROG_TDADM:
    case BROKD_PROG_QLADM: {
      // The two administration programs have one fixed port each, returned as a range whose bounds
      // are equal, so brokd_bindport makes a single attempt.
      const bool tdadm = program == BROKD_PROG_TDADM;
      FixedPort *p = tdadm ? &ranges.tdadm : &ranges.adm;
      if (fixed_port(p, tdadm ? BROKD_RT_TDADM_SVR_PORT : BROKD_RT_QLADM_SVR_PORT,
                     tdadm ? 1025 : 1024, tdadm ? 65534 : 65533)) {
        *lowest = *highest = p->port;
        found = 1;
      }
      break;
    }
    case BROKD_PROG_TDSHP:
      if (!ranges.shp_read) read_shipping_range();
      if (ranges.shp_low != 0 && ranges.shp_high != 0) {
        *lowest = ranges.shp_low;
        *highest = ranges.shp_high;
        found = 1;
      }
      break;
    default:
      break;
  }
  *strict = ranges.strict;
  return found;
}

// Opens and scans the file on every call, which is why the port lookups keep their results. A
// missing file or key gives BROKD_STATUS_NO_PARAM; a bad index, or a key with no number after it,
// gives BROKD_STATUS_NO_SERVER.
int brokd_get_rt_param(int index, int *value) {
  if (index < 0 || index >= kParamCount) return BROKD_STATUS_NO_SERVER;
  // The 32 extra bytes take the 21 characters appended to the directory, and the terminator.
  char path[TBS_PATH_SIZE + 32];
  tbs_product_config_dir(path, "services");
  std::strncat(path, "\\brokd_rt_params.conf", sizeof path - std::strlen(path) - 1);
  FILE *f = unix_nt_fopen(path, "r");
  if (f == nullptr) return BROKD_STATUS_NO_PARAM;
  int status = BROKD_STATUS_NO_PARAM;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The comment is cut off before the search, so a key that is commented out is not found.
    if (char *hash = std::strchr(line, '#')) *hash = '\0';
    const char *key = std::strstr(line, kParamKeys[index]);
    if (key == nullptr) continue;
    // The value is the first decimal number after the key, whatever stands between (also
    // nothing but blanks, which a scan for at least one non-digit would refuse).
    key += std::strlen(kParamKeys[index]);
    // In "TDSHP_MIN_PORT = 5000" this skips " = " and stops at the 5. A minus sign is skipped as
    // well, so -5 reads as 5.
    key += std::strcspn(key, "0123456789");
    status = std::sscanf(key, "%d", value) == 1 ? 0 : BROKD_STATUS_NO_SERVER;
    // The first line with the key decides, even when its value cannot be read.
    break;
  }
  std::fclose(f);
  return status;
}

void brokd_print_socket_info(const brokd_socket_desc_t *socket_desc) {
  const sockaddr *sa = reinterpret_cast<const sockaddr *>(&socket_desc->address);
  const char *family = "UNKNOWN";
  int port = 0;
  if (sa->sa_family == AF_INET || sa->sa_family == AF_INET6) {
    family = sa->sa_family == AF_INET ? "AF_INET" : "AF_INET6";
    uint16_t p = 0;
    sysutl_sockaddr_get_port(sa, &p);
    // The port is converted to host order for printing; an address of another family shows port 0.
    port = ntohs(p);
  }
  const char *proto = socket_desc->protocol == BROKD_PROTO_UDP   ? "UDP"
                      : socket_desc->protocol == BROKD_PROTO_TCP ? "TCP"
                                                                 : "UNKNOWN";
  imsg_print(IMSG_KIND_OK, brokd_sock_table(), brokd::MSG_SOCKET_INFO, family, socket_desc->socket,
             port, proto);
}

// The port stays in network order, as in the socket address; brokd_register_server converts it
// before sending.
int brokd_server_port_from_desc(const brokd_socket_desc_t *socket_desc,
                                brokd_server_port_t *port) {
  const sockaddr *sa = reinterpret_cast<const sockaddr *>(&socket_desc->address);
  if (sa->sa_family == AF_INET) {
    port->family = AF_INET;
    port->port = reinterpret_cast<const sockaddr_in *>(sa)->sin_port;
    return 0;
  }
  if (sa->sa_family == AF_INET6) {
    port->family = AF_INET6;
    port->port = socket_desc->address.sin6_port;
    return 0;
  }
  return BROKD_STATUS_NO_SERVER;
}

int brokd_port_list_from_socket_vec(const brokd_socket_desc_t *sockets, int count,
                                    brokd_server_port_list_t *list) {
  if (count < 0 || count > BROKD_MAX_SOCKETS) return BROKD_STATUS_NO_SERVER;
  // Cleared first and counted last, so a failure on the way leaves a list with a count of 0.
  std::memset(list, 0, sizeof *list);
  for (int i = 0; i < count; ++i)
    if (int rc = brokd_server_port_from_desc(&sockets[i], &list->ports[i])) return rc;
  list->count = static_cast<uint32_t>(count);
  return 0;
}

// Each output is optional and skipped when null. The strings are literals, so the caller must
// neither change nor free them.
void brokdsvr_get_server_socket(const char **service, const char **protocol,
                                const char **port_file, int *port) {
  if (service) *service = "brokd";
  if (protocol) *protocol = "udp";
  if (port_file) *port_file = ".brokd_well_known_port";
  if (port) *port = 371;
}

int brokdsvr_get_server_type(void) { return 0; }

}  // extern "C"
