// Storage descriptors: reading a file's descriptor, the message table, and freeing
// descriptors of both forms.
#include "ks/server_id_nt.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/host.h"
#include "host/host_sec.h"
#include "no_throw.h"
#include "server_id_nt_msgs.h"
#include "server_id_nt_priv.h"

namespace {

KS_MSG_TABLE(SERVER_ID_NT_MSGS, "ks_lib", "server_id_nt", 17);

constexpr uint32_t kSdInfo = HOST_OWNER_SECURITY_INFORMATION | HOST_GROUP_SECURITY_INFORMATION |
                             HOST_DACL_SECURITY_INFORMATION;

// Self-relative blocks of this module carry their length in a hidden word before the
// descriptor, so that the parsers can check every part against it.
struct RelativeBlock {
  uint32_t length;
  uint32_t pad;
  alignas(8) uint8_t bytes[1];
};

}  // namespace

namespace ks {

const imsg_msg_table_t *server_id_nt_table() { return &kTable; }

nt_security_descriptor_t *relative_sd_alloc(uint32_t length) {
  auto *block = static_cast<RelativeBlock *>(calloc(1, offsetof(RelativeBlock, bytes) + length));
  if (block == nullptr) return nullptr;
  block->length = length;
  return reinterpret_cast<nt_security_descriptor_t *>(block->bytes);
}

}  // namespace ks

uint32_t server_sd_length(const nt_security_descriptor_t *descriptor) {
  if (descriptor == nullptr || !(descriptor->control & NT_SE_SELF_RELATIVE)) return 0;
  auto *bytes = reinterpret_cast<const uint8_t *>(descriptor);
  auto *block = reinterpret_cast<const RelativeBlock *>(bytes - offsetof(RelativeBlock, bytes));
  return block->length;
}

void server_sd_free(nt_security_descriptor_t *descriptor) {
  if (descriptor == nullptr) return;
  if (descriptor->control & NT_SE_SELF_RELATIVE) {
    auto *bytes = reinterpret_cast<uint8_t *>(descriptor);
    free(bytes - offsetof(RelativeBlock, bytes));
    return;
  }
  // An absolute descriptor of this module is one block with its owner and group; the DACL
  // is a block of its own.
  free(descriptor->dacl);
  free(descriptor);
}

uint32_t server_get_file_sd(const char *path, nt_security_descriptor_t **descriptor) {
  *descriptor = nullptr;
  return ks::no_throw(uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY), [&]() -> uint32_t {
    std::u16string wide = host_utf16(path);
    uint32_t needed = 0;
    if (!host_get_file_security(wide.c_str(), kSdInfo, nullptr, 0, &needed) &&
        host_get_last_error() != NT_ERROR_INSUFFICIENT_BUFFER)
      return host_get_last_error();
    nt_security_descriptor_t *sd = ks::relative_sd_alloc(needed);
    if (sd == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
    if (!host_get_file_security(wide.c_str(), kSdInfo, sd, needed, &needed)) {
      uint32_t e = host_get_last_error();
      server_sd_free(sd);
      return e;
    }
    *descriptor = sd;
    return 0;
  });
}
