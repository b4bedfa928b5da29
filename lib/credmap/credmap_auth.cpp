// Authentication of calls to a host: the caller's own identities, or nobody's.
#include "credmap/credmap_auth.h"

#include <unistd.h>

#include "ks/credutl_client.h"
#include "ks/nirpc.h"

namespace {

constexpr int kMachineNameSize = 64;
constexpr uid_t kNobody = static_cast<uid_t>(-2);

}  // namespace

extern "C" {

AUTH *credmap_auth_create_default(const char *) {
  // ### Every host counts as of this host's domain, so the caller's ids go out as they are;
  // mapping them for another domain, and the NT flavour, belong to the credentials mapper.
  char machine[kMachineNameSize];
  credutl_mk_authunix_machname(machine, sizeof machine);
  gid_t groups[CREDMAP_AUTHUNIX_GROUPS_MAX * 4];
  int n = getgroups(static_cast<int>(sizeof groups / sizeof groups[0]), groups);
  if (n < 0) n = 0;
  uid_t kept[CREDMAP_AUTHUNIX_GROUPS_MAX];
  int count = 0;
  for (int i = 0; i < n && count < CREDMAP_AUTHUNIX_GROUPS_MAX; ++i)
    if (groups[i] != kNobody) kept[count++] = groups[i];
  return ks_authunix_create(machine, getuid(), getgid(), count, kept);
}

AUTH *credmap_authunix_create_nobody(void) {
  char machine[kMachineNameSize];
  credutl_mk_authunix_machname(machine, sizeof machine);
  return ks_authunix_create(machine, kNobody, kNobody, 0, nullptr);
}

}  // extern "C"
