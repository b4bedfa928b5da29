// Location broker client, interim form: the brokers' answers come from the host layer's record
// of each host, in place of the calls that would reach them.
#include "brokd/brokd.h"

#include <rpc/clnt.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "host/host.h"
#include "host/host_brokd.h"
#include "ks/fileutl_name.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"

namespace {

static_assert(BROKD_HOSTINFO_TEXTS == HOST_BROKD_HOSTINFO_TEXTS);

// The last host that brokd_exist_check asked, and its answer.
struct LastCheck {
  bool valid = false;
  std::string host;
  int status = 0;
};
LastCheck last_check;

// No exception but the fault leaves a call of this client: a failure of the C++ run-time is
// the call's failure to reach the broker.
template <class Fn>
int guarded(Fn &&fn) {
  try {
    return fn();
  } catch (const std::exception &) {
    return BROKD_STATUS_NO_SERVER;
  }
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The contact of a host's broker: 0, or BROKD_STATUS_NO_SERVER (no record, or memory ran out
// reading it, which leaves the caller no answer either way).
int contact(const char *host, host_brokd_server *server) {
  return host_brokd_contact(host, server) == 0 ? 0 : BROKD_STATUS_NO_SERVER;
}

// The checks a procedure call makes before the broker answers: a missing procedure and a call
// that fails on the way, reported as the RPC client reports them when asked to.
int call_status(const host_brokd_server &s, int proc, const char *report) {
  if (s.missing[proc]) {
    if (report) std::fprintf(stderr, "%s: %s\n", report, clnt_sperrno(RPC_PROCUNAVAIL));
    return BROKD_STATUS_NO_PROCEDURE;
  }
  if (s.failing[proc]) {
    if (report) std::fprintf(stderr, "%s: %s\n", report, clnt_sperrno(RPC_TIMEDOUT));
    return BROKD_STATUS_CALL_FAILED;
  }
  return 0;
}

void clear(brokd_hostinfo_t *info) {
  for (char *&t : info->text) t = nullptr;
}

// Copies each present text into the heap; false (everything freed) when memory runs out.
bool fill(brokd_hostinfo_t *info, const char *const *texts, int count) {
  clear(info);
  for (int i = 0; i < count && i < BROKD_HOSTINFO_TEXTS; ++i) {
    if (texts[i] == nullptr || texts[i][0] == '\0') continue;
    info->text[i] = strdup(texts[i]);
    if (info->text[i] == nullptr) {
      brokd_hostinfo_free(info);
      return false;
    }
  }
  return true;
}

// This host's own information.  ### The broker's own record of a host (its registry, region
// and product texts) comes with the broker client of its subsystem; until then this host
// gives its name and the system's description.
int local_hostinfo(brokd_hostinfo_t *info) {
  struct unix_nt_utsname u;
  std::memset(&u, 0, sizeof u);
  unix_nt_uname(&u);
  const char *texts[] = {sysutl_myhostname(), u.sysname, u.release, u.version, u.machine};
  return fill(info, texts, 5) ? 0 : BROKD_STATUS_NO_SERVER;
}

// A global name that begins with `prefix` (without regard to case, up to a separator or the
// end): the rest of the name in *rest.
bool translates(const std::string &prefix, const char *global, const char **rest) {
  size_t n = prefix.size();
  while (n > 0 && is_sep(prefix[n - 1])) --n;
  if (std::strlen(global) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = prefix[i], b = global[i];
    if (is_sep(a) && is_sep(b)) continue;
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
      return false;
  }
  if (global[n] != '\0' && !is_sep(global[n])) return false;
  *rest = global + n;
  return true;
}

}  // namespace

extern "C" {

int brokd_exist_check(const char *host) {
  return guarded([&] {
    const std::string name = host ? host : "";
    if (last_check.valid && last_check.host == name) return last_check.status;
    brokd_hostinfo_t info;
    int status = brokd_hostinfo(host, &info) == 0 ? 0 : BROKD_STATUS_NO_SERVER;
    brokd_hostinfo_free(&info);
    // The answer is kept only once the name is: a half-made record must not answer later.
    last_check.valid = false;
    last_check.host = name;
    last_check.status = status;
    last_check.valid = true;
    return status;
  });
}

int brokd_get_local_path(const char *host, const char *global_path, size_t size,
                         char *local_path) {
  char found[1024];
  if (host == nullptr || host[0] == '\0') {
    if (fileutl_path_host(global_path, found, sizeof found) != 0) return BROKD_STATUS_NO_SERVER;
    host = found;
  }
  return guarded([&] {
    host_brokd_server server;
    if (int rc = contact(host, &server)) return rc;
    if (int rc = call_status(server, HOST_BROKD_GET_LOCAL_PATH,
                             "brokd_get_local_path call failed"))
      return rc;
    for (const auto &[prefix, local] : server.paths) {
      const char *rest = nullptr;
      if (!translates(prefix, global_path, &rest)) continue;
      const size_t len = local.size() + std::strlen(rest);
      if (len + 1 > size) return BROKD_STATUS_NAME_TOO_LONG;
      std::memcpy(local_path, local.data(), local.size());
      std::memcpy(local_path + local.size(), rest, std::strlen(rest) + 1);
      return 0;
    }
    return BROKD_STATUS_NOT_FOUND;
  });
}

int brokd_hostinfo(const char *host, brokd_hostinfo_t *info) {
  clear(info);
  if (host == nullptr || host[0] == '\0' || fileutl_is_localhost(host))
    return local_hostinfo(info);
  return guarded([&] {
    host_brokd_server server;
    if (int rc = contact(host, &server)) return rc;
    if (int rc = call_status(server, HOST_BROKD_HOSTINFO, nullptr)) return rc;
    const char *texts[BROKD_HOSTINFO_TEXTS] = {};
    for (size_t i = 0; i < server.hostinfo.size() && i < BROKD_HOSTINFO_TEXTS; ++i)
      texts[i] = server.hostinfo[i].c_str();
    return fill(info, texts, BROKD_HOSTINFO_TEXTS) ? 0 : BROKD_STATUS_NO_SERVER;
  });
}

void brokd_hostinfo_free(brokd_hostinfo_t *info) {
  for (char *&t : info->text) {
    std::free(t);
    t = nullptr;
  }
}

}  // extern "C"
