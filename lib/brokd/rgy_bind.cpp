// Bindings to registry hosts: the configured registry host and its backups, one broker
// connection per registry host for the life of the process, and the per-host per-database
// lookup caches.
#include <cstring>

#include "brokd/rgy.h"
#include "ks/stg.h"
#include "rgy_priv.h"

namespace {

// The configured registry host, read on first need and kept until rgy_hostname_cache_inval.
char configured_host[RGY_HOST_SIZE];
bool registry_host_known = false;

}  // namespace

tbs_status_t rgy::registry_host(const char **name) {
  if (!registry_host_known) {
    char backup[RGY_HOST_SIZE];
    size_t hl = 0, bl = 0;
    tbs_status_t st = registry_prop_get_hostnames_local(sizeof configured_host, sizeof backup, &hl,
                                                        &bl, configured_host, backup);
    if (st != TBS_ST_OK) {
      configured_host[0] = '\0';
      return st;
    }
    registry_host_known = true;
  }
  *name = configured_host;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_hostname_cache_inval(void) {
  registry_host_known = false;
  configured_host[0] = '\0';
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_get_server_host(int32_t, const char *, char **host) {
  const char *name = nullptr;
  tbs_status_t st = rgy::registry_host(&name);
  if (st != TBS_ST_OK) return st;
  if (name == nullptr || name[0] == '\0') return TBS_ST_OK;
  char *copy = stg_strdup(name);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  *host = copy;
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_get_server_host_sil(int32_t unused1, const char *unused2,
                                                char **host) {
  return rgy_get_server_host(unused1, unused2, host);
}

extern "C" tbs_status_t rgy_get_cached_backup_list(char **list) {
  if (list == nullptr) return TBS_ST_EINVAL;
  char host[RGY_HOST_SIZE];
  char backup[RGY_HOST_SIZE];
  size_t hl = 0, bl = 0;
  tbs_status_t st =
      registry_prop_get_hostnames_local(sizeof host, sizeof backup, &hl, &bl, host, backup);
  if (st != TBS_ST_OK) return st;
  char *copy = stg_strdup(backup);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  *list = copy;
  return TBS_ST_OK;
}
