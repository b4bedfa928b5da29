// The credentials mapping servers of other hosts, from their records in the host root.
#include "host/host_credmap.h"

#include <cerrno>
#include <cstdlib>

#include "host_record_priv.h"

namespace {

// Bounds of a record's texts and lists: the record stands for an outside server, but a test or
// a damaged record must not make it reserve unbounded memory.
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxEntries = 4096;

using nthost::record_split;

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
    std::vector<std::string_view> f = record_split(value, '|');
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
      for (std::string_view g : record_split(f[8], ','))
        if (!g.empty() && u.groups.size() < kMaxEntries) u.groups.emplace_back(g);
    d.users.push_back(std::move(u));
  } else if (key == "group") {
    std::vector<std::string_view> f = record_split(value, '|');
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

}  // namespace

uint32_t host_credmap_contact(std::string_view host, host_credmap_server *out) {
  return host_no_throw_with([] { return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY); }, [&] {
    host_credmap_server d;
    if (!nthost::read_record("credmap", host, [&](std::string_view key, std::string_view value) {
          take(d, key, value);
        }))
      return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    *out = std::move(d);
    return uint32_t(0);
  });
}
