// UuidCreate over libuuid: uuid_generate_time gives the RFC 4122 bytes in network order, which
// become the record's host-order fields.
#include "host/host_uuid.h"

#include <stdlib.h>
#include <uuid/uuid.h>

#include <string>

namespace {

uint32_t be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

void generate(host_uuid_t *out) {
  uuid_t bytes;
  // A time-based identifier always; libuuid falls back to a random node where no network
  // address is found, which still gives a version-1 identifier.
  uuid_generate_time(bytes);
  out->data1 = be32(bytes);
  out->data2 = be16(bytes + 4);
  out->data3 = be16(bytes + 6);
  for (int i = 0; i < 8; ++i) out->data4[i] = bytes[8 + i];
}

// The code that host.conf's "uuid.fail" asks for, 0 for none.
uint32_t injected_failure() {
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
    uint32_t code = injected_failure();
    if (code == 0 || code == HOST_RPC_S_UUID_LOCAL_ONLY) generate(out);
    return code;
  });
}
