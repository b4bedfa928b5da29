// Authentication of calls to a host: the NT flavour for Windows hosts, AUTH_UNIX with the ids
// the host knows for the others, or the nobody identity.
#include "credmap/credmap_auth.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "credmap/credmap.h"
#include "credmap/credmap_map.h"
#include "credmap_priv.h"
#include "ks/authnt.h"
#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "nt/ntutil.h"

namespace {

using namespace credmap;

// Picks the form in which a caller is presented to a host and builds the matching AUTH handle.
// credmap_auth_create takes the NT form when this host is NT and the target is Windows or not
// named, and otherwise hands over to credmap_authunix_create, which converts SIDs to numeric ids
// first. Null credentials mean the caller's own, and most failures to obtain ids end in a nobody
// identity after a warning.
constexpr int kMachineNameSize = 64;
constexpr int kMsgNoCredentials = 17;
constexpr int kCredmapAuthNtFamilyBits = 0x1F00;
constexpr uid_t kNobody = static_cast<uid_t>(-2);

// nt_auth tells the converter that each nt_sid_t has this much room, so a smaller struct would be
// overrun.
static_assert(sizeof(nt_sid_t) >= CREDUTL_NT_SID_BUFFER_SIZE);

const char *host_text(const char *host) { return host ? host : ""; }

void no_credentials(const char *host) {
  imsg_print(IMSG_KIND_WARNING, _credmap_credmap_msg_table_adr(), kMsgNoCredentials,
             host_text(host));
}

AUTH *unix_auth(const credutl_credentials_t &c) {
  char machine[kMachineNameSize];
  credutl_mk_authunix_machname(machine, sizeof machine);
  uid_t kept[CREDMAP_AUTHUNIX_GROUPS_MAX];
  int count = 0;
  // Nobody groups use up no slot. Ids mapped for another host arrive sorted, so when there are too
  // many the lowest ones are kept.
  for (int i = 0; i < c.ngroups && i < CREDUTL_MAX_GROUPS && count < CREDMAP_AUTHUNIX_GROUPS_MAX;
       ++i)
    if (c.groups[i] != kNobodyId) kept[count++] = static_cast<uid_t>(c.groups[i]);
  return ks_authunix_create(machine, static_cast<uid_t>(c.uid), static_cast<uid_t>(c.gid), count,
                            kept);
}

AUTH *unix_nobody_ids() {
  credutl_credentials_t c{};
  c.uid = kNobodyId;
  c.gid = kNobodyId;
  return unix_auth(c);
}

AUTH *nt_auth(const credutl_sid_credentials_t &s) {
  char machine[kMachineNameSize];
  credutl_mk_authunix_machname(machine, sizeof machine);
  nt_sid_t user, group, groups[CREDUTL_MAX_GROUPS];
  nt_sid_t *list[CREDUTL_MAX_GROUPS];
  credutl_sid_to_nt_sid(&s.usid, CREDUTL_NT_SID_BUFFER_SIZE, &user);
  credutl_sid_to_nt_sid(&s.gsid, CREDUTL_NT_SID_BUFFER_SIZE, &group);
  const int n = std::min(s.ngroups, CREDUTL_MAX_GROUPS);
  for (int i = 0; i < n; ++i) {
    credutl_sid_to_nt_sid(&s.groups[i], CREDUTL_NT_SID_BUFFER_SIZE, &groups[i]);
    list[i] = &groups[i];
  }
  return authnt_create(machine, &user, &group, n, n ? list : nullptr);
}

}  // namespace

extern "C" {

AUTH *credmap_authunix_create(const char *host, const credutl_sid_credentials_t *creds) {
  create_tables();
  // Declared outside the block because creds may point at it until the ids are made.
  credutl_sid_credentials_t own{};
  if (!creds) {
    if (own_credentials(host, &own) != 0) {
      no_credentials(host);
      return unix_nobody_ids();
    }
    creds = &own;
  }
  credutl_credentials_t ids{};
  // Without a host, or within the same domain, the ids of this host are used and no server is
  // asked.
  if (host && !same_domain(host).same) {
    int status = local_sid_to_remote_posix(creds, host, &ids);
    // Denial is the one mapping failure that yields no handle, so callers must expect null; the
    // others fall back to nobody.
    if (status == CREDMAP_STATUS_DENIED) {
      imsg_print(IMSG_KIND_ERROR, "Credentials DENIED on host %s\n", -1, host);
      return nullptr;
    }
    if (status != 0) {
      no_credentials(host);
      return credmap_authunix_create_nobody();
    }
  } else if (credutl_sid_credentials_to_credentials(creds, &ids) != 0) {
    no_credentials(host);
    return unix_nobody_ids();
  }
  return unix_auth(ids);
}

AUTH *credmap_authunix_create_default(const char *host) {
  return credmap_authunix_create(host, nullptr);
}

AUTH *credmap_auth_create(const char *host, const credutl_sid_credentials_t *creds) {
  create_tables();
  const bool nt = (nt_osinfo() & kCredmapAuthNtFamilyBits) != 0;
  // A host whose system is unknown does not count as Windows and gets AUTH_UNIX.
  if (nt && (!host || same_domain(host).windows)) {
    credutl_sid_credentials_t own{};
    if (!creds) {
      if (own_credentials(host, &own) != 0) {
        no_credentials(host);
        return credmap_authunix_create_nobody();
      }
      creds = &own;
    }
    return nt_auth(*creds);
  }
  return credmap_authunix_create(host, creds);
}

AUTH *credmap_auth_create_default(const char *host) { return credmap_auth_create(host, nullptr); }

AUTH *credmap_authunix_create_nobody(void) {
  char machine[kMachineNameSize];
  credutl_mk_authunix_machname(machine, sizeof machine);
  return ks_authunix_create(machine, kNobody, kNobody, 0, nullptr);
}

}  // extern "C"
