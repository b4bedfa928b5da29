// Host names and services to socket addresses and back, through the host root's hosts and
// services files first and the system's resolver after them.  Names found in the files are
// turned into numbers here and handed to the resolver numerically, so that every list the
// caller gets is the resolver's own and is freed with freeaddrinfo.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "no_throw.h"
#include "sysutl_priv.h"

namespace {

// The lookup family of QLASE_IP_VERSION.
int lookup_family() {
  const char *v = getenv("QLASE_IP_VERSION");
  int n = v != nullptr ? atoi(v) : 0;
  return n == 4 ? AF_INET : n == 6 ? AF_INET6 : AF_UNSPEC;
}

using Rows = std::vector<std::vector<std::string>>;

// The whitespace-separated fields of each line of a host-root file, comments removed.
// *opened: whether the file could be opened.
Rows parse_table(const std::string &path, bool *opened) {
  Rows rows;
  std::ifstream in(path);
  *opened = in.is_open();
  std::string line;
  while (rows.size() < 100000 && std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() >= 2) rows.push_back(std::move(fields));
  }
  return rows;
}

// A table as last read, and what its file was then.
struct KeptTable {
  std::string path;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool trusted = false;  // changed before it was read: any later change moves its times
  std::shared_ptr<const Rows> rows;
};

bool sysutl_resolve_before(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The table of a host-root file, read again only when the file may have changed: every lookup
// reads the hosts file up to three times, and a host name is looked up on every call that asks
// whether it names this host.  A file is taken as unchanged when its identity, size and times
// are those it had when it was read, and it had last changed before the read began (a change
// in the same tick of the file system's clock as the read would not move its times).
std::shared_ptr<const Rows> table(const char *leaf) {
  static std::mutex lock;
  static KeptTable kept[2];  // hosts, services
  KeptTable &k = kept[strcmp(leaf, "hosts") == 0 ? 0 : 1];
  const std::string path = host_root() + "/etc/" + leaf;
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (k.rows != nullptr && k.trusted && k.path == path && k.exists == exists &&
        (!exists || (k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
                     same_time(k.mtime, st.st_mtim) && same_time(k.ctime, st.st_ctim))))
      return k.rows;
  }
  bool opened = false;
  auto rows = std::make_shared<const Rows>(parse_table(path, &opened));
  std::lock_guard<std::mutex> guard(lock);
  k.path = path;
  k.exists = exists;
  k.dev = exists ? st.st_dev : 0;
  k.ino = exists ? st.st_ino : 0;
  k.size = exists ? st.st_size : 0;
  k.mtime = exists ? st.st_mtim : timespec{};
  k.ctime = exists ? st.st_ctim : timespec{};
  // A file there that could not be read (no descriptor left, say) is read again next time.
  k.trusted = !exists || (opened && sysutl_resolve_before(st.st_mtim, now) &&
                          sysutl_resolve_before(st.st_ctim, now));
  k.rows = rows;
  return rows;
}

int family_of(const std::string &numeric) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, numeric.c_str(), buf) == 1) return AF_INET;
  if (inet_pton(AF_INET6, numeric.c_str(), buf) == 1) return AF_INET6;
  return 0;
}

// Whether the hosts file lists `name`; when it does, *address is its first address of `family`
// (empty when it has none of that family) and *canonical the line's first name.
bool hosts_entry(const Rows &rows, const char *name, int family, std::string *address,
                 std::string *canonical) {
  bool listed = false;
  for (const auto &row : rows) {
    int f = family_of(row[0]);
    if (f == 0) continue;
    for (size_t i = 1; i < row.size(); ++i) {
      if (strcasecmp(row[i].c_str(), name) != 0) continue;
      if (!listed || (address->empty() && (family == AF_UNSPEC || family == f))) {
        if (family == AF_UNSPEC || family == f) *address = row[0];
        if (canonical != nullptr && (!listed || canonical->empty())) *canonical = row[1];
      }
      listed = true;
      break;
    }
  }
  return listed;
}

// The first address of `name` in the hosts file of the family other than `family` (IPv4 and
// IPv6), or "": a name listed on lines of both families is a host of both, as a resolver
// answers for one.
std::string hosts_other_family(const Rows &rows, const char *name, int family) {
  for (const auto &row : rows) {
    const int f = family_of(row[0]);
    if (f == 0 || f == family) continue;
    for (size_t i = 1; i < row.size(); ++i)
      if (strcasecmp(row[i].c_str(), name) == 0) return row[0];
  }
  return "";
}

// The port of service `name` in the services file for socket type `type` (0: either), or "".
std::string services_port(const char *name, int type) {
  const auto rows = table("services");
  for (const auto &row : *rows) {
    size_t slash = row[1].find('/');
    if (slash == std::string::npos) continue;
    std::string proto = row[1].substr(slash + 1);
    if ((type == SOCK_STREAM && proto != "tcp") || (type == SOCK_DGRAM && proto != "udp")) continue;
    bool match = row[0] == name;
    for (size_t i = 2; !match && i < row.size(); ++i) match = row[i] == name;
    if (match) return row[1].substr(0, slash);
  }
  return {};
}

// The first name of `numeric` in the hosts file, or "".
std::string hosts_name_of(const char *numeric) {
  const auto rows = table("hosts");
  for (const auto &row : *rows) {
    struct sockaddr_storage a {}, b {};
    if (family_of(row[0]) == 0) continue;
    // Compare as addresses, so that "::1" and "0:0::1" agree.
    int f = family_of(row[0]);
    if (inet_pton(f, row[0].c_str(), &a) == 1 && inet_pton(f, numeric, &b) == 1 &&
        memcmp(&a, &b, f == AF_INET ? 4 : 16) == 0)
      return row[1];
  }
  return {};
}

// The service name of `port` for `proto` in the services file, or "".
std::string services_name_of(const char *port, const char *proto) {
  const auto rows = table("services");
  for (const auto &row : *rows)
    if (row[1] == std::string(port) + "/" + proto) return row[0];
  return {};
}

int usable(int rc, struct addrinfo *list) {
  return rc == 0 && list != nullptr && list->ai_addr != nullptr;
}

int lookup(const char *host, const char *service, int type, struct addrinfo **out,
           bool numeric_only) {
  *out = nullptr;
  std::string port;
  if (service != nullptr) {
    port = services_port(service, type);
    if (!port.empty()) service = port.c_str();
  }
  struct addrinfo hints {};
  hints.ai_family = lookup_family();
  hints.ai_socktype = numeric_only ? 0 : type;
  hints.ai_flags = AI_NUMERICHOST;
  struct addrinfo *list = nullptr;
  int rc = getaddrinfo(host, service, &hints, &list);
  if (usable(rc, list)) {
    *out = list;
    return 0;
  }
  if (list != nullptr) freeaddrinfo(list);
  if (numeric_only) return rc != 0 ? rc : EAI_FAIL;
  list = nullptr;
  std::string address;
  const auto hosts = table("hosts");
  if (host != nullptr && hosts_entry(*hosts, host, hints.ai_family, &address, nullptr)) {
    if (address.empty()) return EAI_NONAME;  // listed, but not in the lookup family
    rc = getaddrinfo(address.c_str(), service, &hints, &list);
    if (usable(rc, list) && hints.ai_family == AF_UNSPEC) {
      const std::string other = hosts_other_family(*hosts, host, list->ai_family);
      struct addrinfo *more = nullptr;
      if (!other.empty() && getaddrinfo(other.c_str(), service, &hints, &more) == 0) {
        struct addrinfo *last = list;
        while (last->ai_next != nullptr) last = last->ai_next;
        last->ai_next = more;  // freeaddrinfo walks the whole chain
      }
    }
  } else {
    hints.ai_flags = 0;
    rc = getaddrinfo(host, service, &hints, &list);
  }
  if (usable(rc, list)) {
    *out = list;
    return 0;
  }
  if (list != nullptr) freeaddrinfo(list);
  return rc != 0 ? rc : EAI_FAIL;
}

// The addresses of a resolved list, in its order.
bool resolve_addresses(const char *host, std::vector<sockaddr_storage> *out) {
  struct addrinfo *list = nullptr;
  if (lookup(host, nullptr, 0, &list, false) != 0) return false;
  std::vector<sockaddr_storage> found;
  try {
    for (const struct addrinfo *x = list; x != nullptr; x = x->ai_next) {
      sockaddr_storage a{};
      memcpy(&a, x->ai_addr, std::min<size_t>(x->ai_addrlen, sizeof a));
      found.push_back(a);
    }
  } catch (...) {
    freeaddrinfo(list);
    throw;
  }
  freeaddrinfo(list);
  out->swap(found);
  return true;
}

// What this host's own name resolved to last, and under what.
struct OwnName {
  std::mutex lock;
  std::string name;
  int family = AF_UNSPEC;
  std::shared_ptr<const Rows> hosts;
  int64_t resolved_at = 0;  // coarse monotonic ns; 0: never
  bool resolves = false;
  std::vector<sockaddr_storage> addresses;
};

int64_t coarse_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec + 1;
}

void sysutl_resolve_put_text(char *buffer, size_t size, const char *text) {
  if (buffer != nullptr && size > 0) snprintf(buffer, size, "%s", text);
}

}  // namespace

bool ks::host_addresses(const char *host, std::vector<sockaddr_storage> *out) {
  const char *own = sysutl_myhostname();
  if (strcmp(host, own) != 0) return resolve_addresses(host, out);
  static OwnName kept;
  const int family = lookup_family();
  std::shared_ptr<const Rows> hosts = table("hosts");
  const int64_t now = coarse_now();
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    if (kept.resolved_at != 0 && now - kept.resolved_at < 1000000000 &&
        now >= kept.resolved_at && kept.family == family && kept.hosts == hosts &&
        kept.name == own) {
      *out = kept.addresses;
      return kept.resolves;
    }
  }
  std::vector<sockaddr_storage> found;
  const bool resolves = resolve_addresses(own, &found);
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.name.assign(own);
  kept.family = family;
  kept.hosts = std::move(hosts);
  kept.addresses = found;
  kept.resolves = resolves;
  kept.resolved_at = now;
  out->swap(found);
  return resolves;
}

extern "C" {

int sysutl_host_canonical(const char *hostname, char *buffer) {
  PFM_ASSERT(hostname != NULL);
  return ks::no_throw(1, [&] {
    int family = lookup_family();
    std::string address, canonical;
    if (hosts_entry(*table("hosts"), hostname, family, &address, &canonical)) {
      if (address.empty()) {
        sysutl_resolve_put_text(buffer, SYSUTL_CANONICAL_SIZE, "<unresolvable canonical name>");
        return 1;
      }
      sysutl_resolve_put_text(buffer, SYSUTL_CANONICAL_SIZE, canonical.c_str());
      return 0;
    }
    struct addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(hostname, nullptr, &hints, &list);
    if (usable(rc, list)) {
      sysutl_resolve_put_text(buffer, SYSUTL_CANONICAL_SIZE,
                              list->ai_canonname != nullptr ? list->ai_canonname : hostname);
      freeaddrinfo(list);
      return 0;
    }
    if (list != nullptr) freeaddrinfo(list);
    sysutl_resolve_put_text(buffer, SYSUTL_CANONICAL_SIZE, "<unresolvable canonical name>");
    return 1;
  });
}

int sysutl_host_addr(const char *host, const char *service, int socket_type,
                     struct addrinfo **list) {
  *list = nullptr;
  return ks::no_throw(EAI_MEMORY, [&] { return lookup(host, service, socket_type, list, false); });
}

int sysutl_host_addr_numeric(const char *host, struct addrinfo **list) {
  *list = nullptr;
  return ks::no_throw(EAI_MEMORY, [&] { return lookup(host, nullptr, 0, list, true); });
}

int sysutl_host_name(const struct sockaddr *address, size_t host_size, char *host,
                     size_t service_size, char *service) {
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return 1;
  char numeric_host[NI_MAXHOST], numeric_port[NI_MAXSERV];
  if (sysutl_host_numeric(address, sizeof numeric_host, numeric_host, sizeof numeric_port,
                          numeric_port) != 0) {
    sysutl_resolve_put_text(host, host_size, "<unresolvable numeric address>");
    return 1;
  }
  return ks::no_throw(1, [&] {
    socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (host != nullptr && host_size > 0) {
      std::string name = hosts_name_of(numeric_host);
      if (!name.empty()) {
        sysutl_resolve_put_text(host, host_size, name.c_str());
      } else if (getnameinfo(address, length, host, socklen_t(host_size), nullptr, 0, 0) != 0) {
        sysutl_resolve_put_text(host, host_size, "<unresolvable numeric address>");
        return 1;
      }
    }
    if (service != nullptr && service_size > 0) {
      std::string name = services_name_of(numeric_port, "tcp");
      if (name.empty()) name = services_name_of(numeric_port, "udp");
      if (!name.empty()) {
        sysutl_resolve_put_text(service, service_size, name.c_str());
      } else if (getnameinfo(address, length, nullptr, 0, service, socklen_t(service_size), 0) !=
                 0) {
        sysutl_resolve_put_text(host, host_size, "<unresolvable numeric address>");
        return 1;
      }
    }
    return 0;
  });
}

}  // extern "C"
