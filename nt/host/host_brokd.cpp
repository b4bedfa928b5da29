// The location brokers of other hosts, from their records in the host root.
#include "host/host_brokd.h"

#include "host_record_priv.h"

namespace {

// Bounds of a record's texts and lists: the record stands for an outside server, but a test or
// a damaged record must not make it reserve unbounded memory.
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxEntries = 4096;

using nthost::record_split;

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
    std::vector<std::string_view> f = record_split(value, '|');
    if (f.size() > HOST_BROKD_HOSTINFO_TEXTS) return;
    for (std::string_view t : f)
      if (t.size() > kMaxText) return;
    d.hostinfo.assign(f.begin(), f.end());
  } else if (key == "path") {
    std::vector<std::string_view> f = record_split(value, '|');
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

}  // namespace

uint32_t host_brokd_contact(std::string_view host, host_brokd_server *out) {
  return host_no_throw_with([] { return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY); }, [&] {
    host_brokd_server d;
    if (!nthost::read_record("brokd", host, [&](std::string_view key, std::string_view value) {
          take(d, key, value);
        }))
      return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    if (!d.reachable) return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    *out = std::move(d);
    return uint32_t(0);
  });
}
