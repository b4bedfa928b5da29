// UuidCreate over libuuid: a time-based generator gives the RFC 4122 bytes in network order,
// which become the record's host-order fields.
#include "host/host_uuid.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <string>

// libuuid's own time-based generator, the one uuid_generate_time falls back to and the uuid
// daemon itself uses.  uuid_generate_time asks the daemon's socket first whenever its
// per-thread cache is empty, and with no daemon running that is a failed connect for every
// identifier.  Weak: a libuuid without it leaves uuid_generate_time alone in use.
extern "C" int __uuid_generate_time(uuid_t out, int *num) __attribute__((weak));

namespace {

// Where libuuid's clients reach the uuid daemon.
constexpr const char kDaemonSocket[] = "/run/uuidd/request";

bool daemon_answers() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, kDaemonSocket, sizeof kDaemonSocket);
  const bool up = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

// With a daemon running at the first identifier, libuuid keeps asking it as before; without
// one the local generator is called directly, as libuuid would after its failed connect.  A
// daemon started later is not sought: the local generator coordinates with it through the
// clock file they share.
bool local_generator() {
  static const bool local = __uuid_generate_time != nullptr && !daemon_answers();
  return local;
}

uint32_t be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

void generate(host_uuid_t *out) {
  uuid_t bytes;
  // A time-based identifier always; libuuid falls back to a random node where no network
  // address is found, which still gives a version-1 identifier.
  if (local_generator())
    (void)__uuid_generate_time(bytes, nullptr);
  else
    uuid_generate_time(bytes);
  out->data1 = be32(bytes);
  out->data2 = be16(bytes + 4);
  out->data3 = be16(bytes + 6);
  for (int i = 0; i < 8; ++i) out->data4[i] = bytes[8 + i];
}

// The code that host.conf's "uuid.fail" asks for, 0 for none.
uint32_t host_uuid_injected_failure() {
  std::string v = host_setting("uuid.fail");
  if (v.empty()) return 0;
  char *end = nullptr;
  errno = 0;
  unsigned long code = strtoul(v.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v[0] == '-' || code > 0xFFFFFFFFul) return 0;
  return uint32_t(code);
}

}  // namespace

uint32_t host_uuid_create(host_uuid_t *out) {
  return host_no_throw_status([&]() -> uint32_t {
    uint32_t code = host_uuid_injected_failure();
    if (code == 0 || code == HOST_RPC_S_UUID_LOCAL_ONLY) generate(out);
    return code;
  });
}
