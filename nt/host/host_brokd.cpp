// The location brokers of other hosts, from their records in the host root.
#include "host/host_brokd.h"

#include "host_io_priv.h"

namespace {

// Bounds of the reader: the record stands for an outside server, but a test or a damaged
// record must not make it reserve unbounded memory.
constexpr size_t kMaxFile = 1 << 20;
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxEntries = 4096;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = s.find(sep);
    out.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

int proc_of(std::string_view name) {
  if (name == "hostinfo") return HOST_BROKD_HOSTINFO;
  if (name == "get_local_path") return HOST_BROKD_GET_LOCAL_PATH;
  return -1;
}

void take(host_brokd_server &d, std::string_view key, std::string_view value) {
  if (key == "reachable") {
    if (value == "no" || value == "0" || value == "false") d.reachable = false;
    if (value == "yes" || value == "1" || value == "true") d.reachable = true;
  } else if (key == "hostinfo") {
    std::vector<std::string_view> f = split(value, '|');
    if (f.size() > HOST_BROKD_HOSTINFO_TEXTS) return;
    for (std::string_view t : f)
      if (t.size() > kMaxText) return;
    d.hostinfo.assign(f.begin(), f.end());
  } else if (key == "path") {
    std::vector<std::string_view> f = split(value, '|');
    if (f.size() != 2 || f[0].empty() || f[0].size() > kMaxText || f[1].size() > kMaxText ||
        d.paths.size() >= kMaxEntries)
      return;
    d.paths.emplace_back(f[0], f[1]);
  } else if (key == "missing" || key == "fail") {
    int p = proc_of(value);
    if (p < 0) return;
    (key == "missing" ? d.missing : d.failing)[p] = true;
  }
}

// The record's file name: the host name in lower case, every byte outside [a-z0-9._-] written
// %XX, so that no name reaches outside the record directory.
bool file_name(std::string_view host, std::string *out) {
  while (!host.empty() && (host.front() == '\\' || host.front() == '/')) host.remove_prefix(1);
  if (host.empty() || host.size() > 255 || host == "." || host == "..") return false;
  static const char hex[] = "0123456789ABCDEF";
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-') {
      out->push_back(static_cast<char>(u));
    } else {
      out->push_back('%');
      out->push_back(hex[u >> 4]);
      out->push_back(hex[u & 15]);
    }
  }
  return true;
}

}  // namespace

uint32_t host_brokd_contact(std::string_view host, host_brokd_server *out) {
  return host_no_throw_with([] { return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY); }, [&] {
    std::string name;
    if (!file_name(host, &name)) return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    std::string text;
    if (!nthost::read_text(host_root() + "/brokd/" + name + ".conf", &text, kMaxFile))
      return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    host_brokd_server d;
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = trim(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (line.empty() || line[0] == '#') continue;
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      take(d, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    if (!d.reachable) return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    *out = std::move(d);
    return uint32_t(0);
  });
}
