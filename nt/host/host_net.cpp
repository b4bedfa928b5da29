// Network adapters: the Linux interfaces, or host.conf's adapters in their place, and what their
// drivers answer to the statistics request.
#include "host/host_net.h"

#include <dirent.h>

#include <cstring>
#include <memory>

#include "host_io_priv.h"
#include "host_obns_priv.h"

namespace {

constexpr size_t kMaxAddress = 32;

bool host_net_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

int host_net_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "02:00:4c:4f:4f:50" or "02-00-4C-4F-4F-50": pairs of hexadecimal digits, one separator
// between them.
bool host_net_parse_address(std::string_view text, std::vector<uint8_t> *out) {
  std::vector<uint8_t> bytes;
  while (true) {
    if (text.size() < 2) return false;
    int hi = host_net_hex_digit(text[0]), lo = host_net_hex_digit(text[1]);
    if (hi < 0 || lo < 0 || bytes.size() == kMaxAddress) return false;
    bytes.push_back(uint8_t(hi * 16 + lo));
    text.remove_prefix(2);
    if (text.empty()) break;
    if (text[0] != ':' && text[0] != '-') return false;
    text.remove_prefix(1);
  }
  *out = std::move(bytes);
  return true;
}

// "<medium> <address>".
bool parse_setting(std::string_view value, host_net_adapter *out) {
  size_t sp = value.find_first_of(" \t");
  if (sp == 0 || sp == std::string_view::npos) return false;
  uint64_t medium = 0;
  for (char c : value.substr(0, sp)) {
    if (c < '0' || c > '9') return false;
    medium = medium * 10 + uint64_t(c - '0');
    if (medium > UINT32_MAX) return false;
  }
  std::string_view address = value.substr(sp);
  while (!address.empty() && (address.front() == ' ' || address.front() == '\t'))
    address.remove_prefix(1);
  if (!host_net_parse_address(address, &out->address)) return false;
  out->medium = uint32_t(medium);
  return true;
}

// A Linux interface name: no separator, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The Linux interface `name`, found without regard to case.
bool linux_adapter(std::string_view name, host_net_adapter *out) {
  if (!plain_name(name)) return false;
  std::string found;
  {
    // Closed on every way out, running out of memory included.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir("/sys/class/net"), closedir);
    if (!dir) return false;
    while (struct dirent *e = readdir(dir.get())) {
      std::string_view entry = e->d_name;
      if (entry == name) {
        found = entry;
        break;
      }
      if (found.empty() && plain_name(entry) && host_net_same_name(entry, name)) found = entry;
    }
  }
  if (found.empty()) return false;
  std::string text;
  out->name = found;
  out->medium = HOST_NDIS_MEDIUM_802_3;
  out->address.clear();
  // An interface without an address (a tunnel, say) is an adapter that has none.
  if (nthost::read_text("/sys/class/net/" + found + "/address", &text, 4096)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!host_net_parse_address(text, &out->address)) out->address.clear();
  }
  return true;
}

}  // namespace

namespace nthost {

bool find_adapter(std::string_view name, host_net_adapter *out) {
  bool found = false;
  // The last setting that names the adapter and reads decides.
  for (const auto &[key, value] : host_settings("adapter.")) {
    std::string_view n = std::string_view(key).substr(8);
    host_net_adapter a;
    if (!host_net_same_name(n, name) || !parse_setting(value, &a)) continue;
    a.name = n;
    *out = std::move(a);
    found = true;
  }
  return found || linux_adapter(name, out);
}

}  // namespace nthost

namespace {

uint32_t host_net_answer(const void *data, uint32_t size, void *out, uint32_t out_len,
                         uint32_t *returned) {
  if (out_len < size || (size > 0 && !out)) return HOST_STATUS_BUFFER_TOO_SMALL;
  if (size > 0) std::memcpy(out, data, size);
  if (returned) *returned = size;
  return HOST_STATUS_SUCCESS;
}

}  // namespace

bool host_net_find_adapter(std::string_view name, host_net_adapter *out) {
  return host_no_throw_with([] { return false; }, [&] { return nthost::find_adapter(name, out); });
}

uint32_t host_nt_device_io_control_file(host_object_t device, uint32_t code, const void *in,
                                        uint32_t in_len, void *out, uint32_t out_len,
                                        uint32_t *returned) {
  if (returned) *returned = 0;
  std::shared_ptr<const nthost::OpenObject> object = nthost::find_object(device);
  if (!object || object->kind != nthost::ObjectKind::device) return HOST_STATUS_INVALID_HANDLE;
  if (object->device != nthost::DeviceKind::adapter || code != HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS)
    return HOST_STATUS_INVALID_DEVICE_REQUEST;
  if (!in || in_len != sizeof(uint32_t)) return HOST_STATUS_INVALID_PARAMETER;
  uint32_t oid;
  std::memcpy(&oid, in, sizeof oid);
  const host_net_adapter &adapter = object->adapter;
  if (oid == HOST_OID_GEN_MEDIA_IN_USE)
    return host_net_answer(&adapter.medium, sizeof adapter.medium, out, out_len, returned);
  bool own = (oid == HOST_OID_802_3_ADDRESS && adapter.medium == HOST_NDIS_MEDIUM_802_3) ||
             (oid == HOST_OID_802_5_ADDRESS && adapter.medium == HOST_NDIS_MEDIUM_802_5);
  if (!own || adapter.address.empty()) return HOST_STATUS_NOT_SUPPORTED;
  return host_net_answer(adapter.address.data(), uint32_t(adapter.address.size()), out, out_len,
                         returned);
}
