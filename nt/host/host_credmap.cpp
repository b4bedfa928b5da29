// The credentials mapping servers of other hosts, from their records in the host root.
#include "host/host_credmap.h"

#include <cerrno>
#include <cstdlib>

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

// A signed 32-bit decimal id, nothing after it.
bool id(std::string_view s, int32_t *out) {
  if (s.empty() || s.size() > 11) return false;
  std::string text(s);
  char *end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

bool number(std::string_view s, uint32_t *out) {
  if (s.empty() || s.size() > 12 || s[0] == '-') return false;
  std::string text(s);
  char *end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

bool fits(std::string_view s) { return s.size() <= kMaxText; }

// One line; a line that does not read is left out and the rest of the record stands.
void take(host_credmap_server &d, std::string_view key, std::string_view value) {
  if (key == "attributes") {
    number(value, &d.attributes);
  } else if (key == "user") {
    std::vector<std::string_view> f = split(value, '|');
    host_credmap_user u;
    if (f.size() != 9 || f[0].empty() || !id(f[1], &u.uid) || !id(f[4], &u.gid) ||
        d.users.size() >= kMaxEntries)
      return;
    // The group list is bounded by the record's size only: a user may be in hundreds of groups.
    for (size_t i = 0; i + 1 < f.size(); ++i)
      if (!fits(f[i])) return;
    u.name = f[0];
    u.sid = f[2];
    u.group_name = f[3];
    u.group_sid = f[5];
    u.gecos = f[6];
    u.home = f[7];
    if (!f[8].empty())
      for (std::string_view g : split(f[8], ','))
        if (!g.empty() && u.groups.size() < kMaxEntries) u.groups.emplace_back(g);
    d.users.push_back(std::move(u));
  } else if (key == "group") {
    std::vector<std::string_view> f = split(value, '|');
    host_credmap_group g;
    if (f.size() != 3 || f[0].empty() || !fits(f[0]) || !id(f[1], &g.gid) || !fits(f[2]) ||
        d.groups.size() >= kMaxEntries)
      return;
    g.name = f[0];
    g.sid = f[2];
    d.groups.push_back(std::move(g));
  } else if (key == "missing" || key == "fail") {
    uint32_t proc;
    auto &list = key == "missing" ? d.missing : d.failing;
    if (number(value, &proc) && list.size() < kMaxEntries) list.push_back(proc);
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

uint32_t host_credmap_contact(std::string_view host, host_credmap_server *out) {
  return host_no_throw_with([] { return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY); }, [&] {
    std::string name;
    if (!file_name(host, &name)) return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    std::string text;
    if (!nthost::read_text(host_root() + "/credmap/" + name + ".conf", &text, kMaxFile))
      return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    host_credmap_server d;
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
    *out = std::move(d);
    return uint32_t(0);
  });
}
