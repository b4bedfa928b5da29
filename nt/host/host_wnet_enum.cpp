// Network resources and connections: enumeration of the providers and their hosts' resources,
// and connecting drives through lines of the connection table in host.conf.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_wnet.h"
#include "host_wnet_priv.h"

// One open enumeration: the resources it gives, and how many it has given.
struct host_wnet_enum_s {
  struct Item {
    uint32_t display_type;
    uint32_t usage;
    std::string remote;
    std::string provider;
  };
  std::vector<Item> items;
  size_t next = 0;
};

namespace {

constexpr std::string_view kProviderPrefix = "netprovider.";
constexpr std::string_view kHostPrefix = "nethost.";

bool host_wnet_enum_same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool host_wnet_enum_is_sep(char c) { return c == '\\' || c == '/'; }

// This thread's last extended error (WNetGetLastError).
struct ExtendedError {
  uint32_t code = 0;
  std::string text;
  std::string provider;
};
thread_local ExtendedError t_extended;

// The provider names of the provider table, in the order of their first lines.
std::vector<std::string> providers() {
  std::vector<std::string> out;
  for (const auto &[key, value] : host_settings(kProviderPrefix)) {
    std::string name = key.substr(kProviderPrefix.size());
    bool seen = false;
    for (const std::string &n : out) seen = seen || host_wnet_enum_same_name(n, name);
    if (!name.empty() && !seen) out.push_back(name);
  }
  return out;
}

// "!<code>" or "!1208 <code> <text>": the failure the value injects, 0 for a resource list.
uint32_t host_wnet_enum_injected(std::string_view value, const std::string &provider) {
  if (value.empty() || value.front() != '!') return 0;
  std::string text(value.substr(1));
  char *end = nullptr;
  unsigned long code = std::strtoul(text.c_str(), &end, 0);
  if (code == 0 || code > 0xFFFFFFFFul) code = NT_ERROR_INVALID_PARAMETER;
  if (code == HOST_ERROR_EXTENDED_ERROR) {
    char *rest = nullptr;
    unsigned long own = std::strtoul(end, &rest, 0);
    while (*rest == ' ') ++rest;
    t_extended.code = uint32_t(own);
    t_extended.text = rest;
    t_extended.provider = provider;
  }
  return uint32_t(code);
}

// The resources of `host` ("\\host" or "host") that `provider` shows, into *items.
uint32_t host_resources(const std::string &provider, std::string_view host,
                        std::vector<host_wnet_enum_s::Item> *items) {
  while (!host.empty() && host_wnet_enum_is_sep(host.front())) host.remove_prefix(1);
  while (!host.empty() && host_wnet_enum_is_sep(host.back())) host.remove_suffix(1);
  bool found = false;
  std::string list;
  for (const auto &[key, value] : host_settings(kHostPrefix)) {
    std::string_view name = std::string_view(key).substr(kHostPrefix.size());
    size_t slash = name.find('/');
    if (slash == std::string_view::npos ||
        !host_wnet_enum_same_name(name.substr(0, slash), provider) ||
        !host_wnet_enum_same_name(name.substr(slash + 1), host))
      continue;
    found = true;
    list = value;
  }
  if (!found || host.empty()) return NT_ERROR_BAD_NETPATH;
  if (uint32_t e = host_wnet_enum_injected(list, provider)) return e;
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    items->push_back({HOST_RESOURCEDISPLAYTYPE_SHARE, HOST_RESOURCEUSAGE_CONNECTABLE,
                      std::string(item), provider});
  }
  return 0;
}

// The size of a block of records rounded up to their alignment; their texts follow it.
size_t aligned(size_t n) {
  constexpr size_t a = alignof(host_netresource_t);
  return (n + a - 1) & ~(a - 1);
}

// The drive index of "X:" (either case), -1 for anything else.
int drive_of(const char *name) {
  if (!name || !name[0] || name[1] != ':' || name[2] != '\0') return -1;
  char c = name[0];
  if (c >= 'a' && c <= 'z') c = char(c - 32);
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

namespace nthost {

uint32_t append_setting(const std::string &line) {
  std::string path = host_root() + "/host.conf";
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return host_errno_to_win32(errno);
  std::string text = line + "\n";
  struct stat st {};
  char last = '\n';
  if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n')
    text.insert(text.begin(), '\n');
  // One write, so that lines of processes connecting at the same time never interleave.
  ssize_t n = write(fd, text.data(), text.size());
  int err = errno;
  close(fd);
  host_reload_settings();  // this process sees its own line at once
  return n == ssize_t(text.size()) ? 0 : host_errno_to_win32(n < 0 ? err : ENOSPC);
}

}  // namespace nthost

namespace {

using nthost::append_setting;

// Appends one line to <root>/net/wnet.log, the record of connections made and cancelled.
void log_connection(const std::string &line) {
  std::string dir = host_root() + "/net";
  mkdir(dir.c_str(), 0755);
  int fd = open((dir + "/wnet.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  // One write, so that the lines of processes connecting at the same time never interleave.
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

std::string text_or_empty(const char *t) { return t != nullptr ? t : ""; }

// Creates every missing directory of an absolute Linux path.
void host_wnet_enum_make_dirs(const std::string &host_path) {
  for (size_t pos = 1; pos <= host_path.size(); ++pos)
    if (pos == host_path.size() || host_path[pos] == '/')
      mkdir(host_path.substr(0, pos).c_str(), 0755);
}

}  // namespace

uint32_t host_wnet_open_enum(uint32_t, uint32_t, uint32_t, const host_netresource_t *container,
                             host_wnet_enum_t *out) {
  return host_no_throw_status([&]() -> uint32_t {
    if (!out) return NT_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    auto e = std::make_unique<host_wnet_enum_s>();
    std::vector<std::string> names = providers();
    if (!container) {
      for (const std::string &n : names)
        e->items.push_back({HOST_RESOURCEDISPLAYTYPE_NETWORK, HOST_RESOURCEUSAGE_CONTAINER, n, n});
    } else {
      if (!container->provider || !container->remote_name) return NT_ERROR_INVALID_PARAMETER;
      const std::string *provider = nullptr;
      for (const std::string &n : names)
        if (host_wnet_enum_same_name(n, container->provider)) provider = &n;
      if (!provider) return HOST_ERROR_BAD_PROVIDER;
      if (uint32_t r = host_resources(*provider, container->remote_name, &e->items)) return r;
    }
    *out = e.release();
    return uint32_t(0);
  });
}

uint32_t host_wnet_enum_resource(host_wnet_enum_t handle, uint32_t *count, void *buffer,
                                 uint32_t *size) {
  if (!handle || !count || !size) return NT_ERROR_INVALID_HANDLE;
  if (handle->next >= handle->items.size()) {
    *count = 0;
    return NT_ERROR_NO_MORE_ITEMS;
  }
  // Records first, then their texts; a record's texts follow the ones before it from the end
  // of the record block, which is known only once the count that fits is known.
  auto need = [&](size_t records, size_t first, size_t n) {
    size_t bytes = aligned(records * sizeof(host_netresource_t));
    for (size_t i = first; i < first + n; ++i)
      bytes += handle->items[i].remote.size() + handle->items[i].provider.size() + 2;
    return bytes;
  };
  size_t n = 0;
  while (handle->next + n < handle->items.size() && n < *count &&
         need(n + 1, handle->next, n + 1) <= *size)
    ++n;
  if (n == 0) {
    *size = uint32_t(need(1, handle->next, 1));
    return NT_ERROR_MORE_DATA;
  }
  auto *records = static_cast<host_netresource_t *>(buffer);
  char *text = static_cast<char *>(buffer) + aligned(n * sizeof(host_netresource_t));
  auto put = [&](const std::string &s) {
    char *p = text;
    std::memcpy(p, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return p;
  };
  for (size_t i = 0; i < n; ++i) {
    const host_wnet_enum_s::Item &item = handle->items[handle->next + i];
    host_netresource_t &r = records[i];
    r.scope = HOST_RESOURCE_GLOBALNET;
    r.type = HOST_RESOURCETYPE_DISK;
    r.display_type = item.display_type;
    r.usage = item.usage;
    r.local_name = nullptr;
    r.comment = nullptr;
    r.remote_name = put(item.remote);
    r.provider = put(item.provider);
  }
  handle->next += n;
  *count = uint32_t(n);
  return 0;
}

uint32_t host_wnet_close_enum(host_wnet_enum_t handle) {
  if (!handle) return NT_ERROR_INVALID_HANDLE;
  delete handle;
  return 0;
}

uint32_t host_wnet_get_last_error(uint32_t *error, char *text, uint32_t text_size, char *provider,
                                  uint32_t provider_size) {
  auto cut = [](const std::string &s, char *out, uint32_t size) {
    if (!out || size == 0) return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
  };
  if (error) *error = t_extended.code;
  cut(t_extended.text, text, text_size);
  cut(t_extended.provider, provider, provider_size);
  return 0;
}

uint32_t host_wnet_add_connection2(const host_netresource_t *res, const char *, const char *,
                                   uint32_t flags) {
  return host_no_throw_status([&]() -> uint32_t {
    if (!res) return NT_ERROR_INVALID_PARAMETER;
    int d = drive_of(res->local_name);
    if (d < 0) return HOST_ERROR_BAD_DEVICE;
    if (host_logical_drives() & (1u << d)) return HOST_ERROR_ALREADY_ASSIGNED;
    std::string fail = host_setting("netfail." + std::string(1, char('A' + d)));
    if (fail.empty()) fail = host_setting("netfail." + std::string(1, char('a' + d)));
    if (!fail.empty()) {
      unsigned long code = std::strtoul(fail.c_str(), nullptr, 0);
      if (code != 0) return uint32_t(code);
    }
    if (!res->remote_name) return NT_ERROR_BAD_NET_NAME;
    std::string line = "netuse." + std::string(1, char('A' + d)) + " = " + res->remote_name;
    if (line.find('\n') != std::string::npos) return NT_ERROR_BAD_NET_NAME;
    if (uint32_t e = append_setting(line)) return e;
    nthost::NetConnection c;
    if (!nthost::net_connection(d, &c)) {
      append_setting("netuse." + std::string(1, char('A' + d)) + " =");
      return NT_ERROR_BAD_NET_NAME;
    }
    // The share's directory stands for the server's storage; a name below the share needs
    // every directory above it.
    host_wnet_enum_make_dirs(c.host_path);
    log_connection("add\t" + text_or_empty(res->local_name) + "\t" + res->remote_name + "\t" +
                   text_or_empty(res->provider) + "\t" + std::to_string(flags));
    return uint32_t(0);
  });
}

uint32_t host_wnet_cancel_connection2(const char *name, uint32_t flags, int force) {
  return host_no_throw_status([&]() -> uint32_t {
    int d = drive_of(name);
    if (d < 0) return HOST_ERROR_BAD_DEVICE;
    if (!nthost::net_connection(d, nullptr)) return HOST_ERROR_NOT_CONNECTED;
    if (uint32_t e = append_setting("netuse." + std::string(1, char('A' + d)) + " =")) return e;
    log_connection("cancel\t" + std::string(name) + "\t" + std::to_string(flags) + "\t" +
                   std::to_string(force));
    return uint32_t(0);
  });
}
