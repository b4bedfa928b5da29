// Network providers and connections: the provider and connection tables of host.conf.
#include "host/host_wnet.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "host_wnet_priv.h"

namespace {

constexpr std::string_view kHostWnetPrefix = "netprovider.";

bool host_wnet_same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

uint32_t host_wnet_get_network_type(std::string_view provider, uint32_t *type) {
  return host_no_throw_status([&]() -> uint32_t {
    uint32_t e = HOST_ERROR_BAD_PROVIDER;
    uint32_t found = 0;
    for (const auto &[key, value] : host_settings(kHostWnetPrefix)) {
      if (!host_wnet_same_name(std::string_view(key).substr(kHostWnetPrefix.size()), provider))
        continue;
      char *end = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &end, 0);
      // The last line naming the provider wins, as with every setting.
      if (value.empty() || *end != '\0' || v > 0xFFFF) {
        e = HOST_ERROR_BAD_PROVIDER;
        continue;
      }
      found = uint32_t(v);
      e = 0;
    }
    if (e == 0) *type = found;
    return e;
  });
}

// --- Network connections ---

namespace {

constexpr std::string_view kConnPrefix = "netuse.";

bool host_wnet_is_sep(char c) { return c == '\\' || c == '/'; }

// "\\host\share", a name below the share ("\\host\export\dir") or "host:/export/dir", one
// trailing separator allowed; the host and each further component in *parts.
bool remote_parts(std::string_view remote, std::vector<std::string_view> *parts) {
  parts->clear();
  size_t colon = remote.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < remote.size() &&
      remote[colon + 1] == '/' && remote.substr(0, colon).find_first_of("\\/") == remote.npos) {
    // host:/export/dir, as NFS-style providers name their connections.
    parts->push_back(remote.substr(0, colon));
    remote.remove_prefix(colon + 1);
  } else if (remote.size() < 5 || !host_wnet_is_sep(remote[0]) || !host_wnet_is_sep(remote[1])) {
    return false;
  }
  remote.remove_prefix(parts->empty() ? 2 : 1);
  while (!remote.empty()) {
    size_t n = 0;
    while (n < remote.size() && !host_wnet_is_sep(remote[n])) ++n;
    if (n == 0) return false;  // an empty component: "\\\\host" or "\\host\\share"
    parts->push_back(remote.substr(0, n));
    remote.remove_prefix(n);
    if (remote.size() == 1) break;
    if (!remote.empty()) remote.remove_prefix(1);
  }
  return parts->size() >= 2;
}

// A name as one directory name: lower case, every byte outside [a-z0-9._-] written %XX, so
// that no name reaches outside <root>/net.
std::string dir_name(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
        (u == '.' && name != "." && name != "..")) {
      out.push_back(static_cast<char>(u));
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

int letter_of(std::string_view key) {
  if (key.size() != 1) return -1;
  char c = key[0];
  if (c >= 'a' && c <= 'z') c = char(c - 32);
  // Z: is the Linux root and never changes.
  if (c < 'A' || c >= 'Z') return -1;
  return c - 'A';
}

}  // namespace

namespace nthost {

std::vector<NetConnection> net_connections() {
  std::vector<NetConnection> out;
  std::string root;
  for (const auto &[key, value] : host_settings(kConnPrefix)) {
    int d = letter_of(std::string_view(key).substr(kConnPrefix.size()));
    std::vector<std::string_view> parts;
    if (d < 0) continue;
    if (!remote_parts(value, &parts)) {
      // A later line without a share (the empty value of a cancelled connection) ends the
      // letter's connection.
      std::erase_if(out, [&](const NetConnection &e) { return e.drive == d; });
      continue;
    }
    if (root.empty()) root = host_root();
    NetConnection c;
    c.drive = d;
    c.remote = value;
    c.host_path = root + "/net";
    for (std::string_view p : parts) c.host_path += "/" + dir_name(p);
    bool replaced = false;
    for (NetConnection &e : out)
      if (e.drive == d) {
        e = c;
        replaced = true;
      }
    if (!replaced) out.push_back(std::move(c));
  }
  return out;
}

bool net_connection(int drive, NetConnection *out) {
  for (NetConnection &c : net_connections())
    if (c.drive == drive) {
      if (out) *out = std::move(c);
      return true;
    }
  return false;
}

}  // namespace nthost

uint32_t host_wnet_get_connection(const char *local, char *remote, uint32_t *size) {
  return host_no_throw_status([&]() -> uint32_t {
    if (!local || !size) return NT_ERROR_INVALID_PARAMETER;
    std::string_view name = local;
    if (name.size() != 2 || name[1] != ':') return HOST_ERROR_BAD_DEVICE;
    int d = letter_of(name.substr(0, 1));
    nthost::NetConnection c;
    if (d < 0 || !nthost::net_connection(d, &c)) return HOST_ERROR_NOT_CONNECTED;
    if (!remote || c.remote.size() + 1 > *size) {
      *size = uint32_t(c.remote.size() + 1);
      return NT_ERROR_MORE_DATA;
    }
    c.remote.copy(remote, c.remote.size());
    remote[c.remote.size()] = '\0';
    const std::string letter(1, char('A' + d));
    std::string unavail = host_setting("netunavail." + letter);
    if (unavail.empty()) unavail = host_setting("netunavail." + std::string(1, char('a' + d)));
    return unavail == "1" ? HOST_ERROR_CONNECTION_UNAVAIL : uint32_t(0);
  });
}
