// Identity at the RPC boundary: client records, the identity a server makes of a request's
// credential, the privilege of a client, and the machine and account names those carry.
//
// Every credential here is an assertion of the client.  Whether a request is "from this
// host", which decides whether the product group is kept and whether the caller can be
// privileged, is taken from the transport the request came over, never from the machine name
// inside the credential, which the client writes as it likes.
#include "ks/credutl_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "credutl_priv.h"
#include "ks/authnt.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks_msgs.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"

namespace {

using ks::KS_MSG_OPERATION;

constexpr int kDomainBufferSize = 64;
constexpr int kNameBuffer = 1024;     // the work copy of an account name
constexpr int kPartSize = 256;        // domain and host parts of a machine name

// One buffer for the whole process: each credutl_get_domain call refills it, so a pointer handed
// out earlier stays valid but shows the text of the latest call.
char g_domain[kDomainBufferSize];

// Copies text into buffer of size bytes, cut; a size of 0 leaves the buffer alone.
void credutl_client_put(char *buffer, int size, const char *text) {
  // The test comes before the cast because a negative size turned into size_t would become a huge
  // one.
  if (size > 0) strutl_cpy_buf(buffer, text, size_t(size));
}

// Does the same for the first n bytes of text, for a domain part that ends at a separator instead
// of a NUL.
void put_n(char *buffer, int size, const char *text, size_t n) {
  if (size > 0) strutl_ncpy_buf(buffer, text, n, size_t(size));
}

// The offset of the first "\" or "/" of text, or -1.
ptrdiff_t separator(const char *text) {
  size_t pos = 0;
  // With no match, pos is taken to rest on the terminating NUL, so looking at text[pos] tells both
  // outcomes apart and the call's result is not needed.
  strutl_find_char_from(text, 0, "\\/", &pos, nullptr);
  return text[pos] != '\0' ? ptrdiff_t(pos) : -1;
}

// Fills all slots of the group array although ngroups is 0, so a reader that ignores the count
// still finds NOBODY and not stale memory.
void set_nobody(credutl_sid_credentials_t *sid_credentials) {
  sid_credentials->usid = CREDUTL_SID_NOBODY;
  sid_credentials->gsid = CREDUTL_SID_NOBODY;
  for (credutl_sid_t &g : sid_credentials->groups) g = CREDUTL_SID_NOBODY;
  sid_credentials->ngroups = 0;
}

bool loopback(const sockaddr *address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// True when address is one of this host's interface addresses (an IPv4-mapped peer counts as
// its IPv4 address).
bool interface_address(const sockaddr *address) {
  // Declared outside the if block because address may point at it until the end of the function.
  sockaddr_in mapped{};
  if (sysutl_is_addr_v4mapped(address)) {
    mapped.sin_family = AF_INET;
    sysutl_get_v4mapped_addr(address, &mapped.sin_addr);
    address = reinterpret_cast<const sockaddr *>(&mapped);
  }
  ifaddrs *list = nullptr;
  // Without the interface list no match can be shown, so the peer counts as remote.
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // An interface may be listed without an address, hence the null test before the comparison.
  for (const ifaddrs *i = list; i != nullptr && !found; i = i->ifa_next)
    found = i->ifa_addr != nullptr && sysutl_sockaddr_host_equal(i->ifa_addr, address) != 0;
  freeifaddrs(list);
  return found;
}

// Whether a request reached this process over a transport of this host.
bool request_is_local(const svc_req *request) {
  // No request or no transport counts as remote; credutl_client_is_privileged relies on this when
  // it passes on a null request.
  if (request == nullptr || request->rq_xprt == nullptr) return false;
  const netbuf *peer = svc_getrpccaller(request->rq_xprt);
  if (peer->buf == nullptr || peer->len < sizeof(sa_family_t)) return false;
  // The peer address is copied into zeroed, properly aligned storage and cut to its size, so the
  // casts below do not depend on how the transport laid out its buffer.
  sockaddr_storage address{};
  memcpy(&address, peer->buf, std::min<size_t>(peer->len, sizeof address));
  const auto *sa = reinterpret_cast<const sockaddr *>(&address);
  if (sa->sa_family == AF_UNIX) return true;
  // A short address would otherwise be judged by the zero bytes that pad the copy, for example as
  // 0.0.0.0. The family alone is enough for AF_UNIX, which is why that test stands before this
  // one.
  if ((sa->sa_family == AF_INET && peer->len < sizeof(sockaddr_in)) ||
      (sa->sa_family == AF_INET6 && peer->len < sizeof(sockaddr_in6)))
    return false;
  return loopback(sa) || interface_address(sa);
}

// Replaces the product group by NOBODY as primary group and in the list.
void strip_product_group(credutl_sid_t *gsid, int count, credutl_sid_t *groups) {
  const nt_sid_t *windows = nt_get_enum_sid(1);
  if (windows == nullptr) return;
  credutl_sid_t product;
  credutl_nt_sid_to_sid(windows, &product);
  // Entries are overwritten, not removed, so count and the positions of the other groups stay
  // right for the caller: {A, product, B} becomes {A, NOBODY, B}.
  if (credutl_sid_eq(gsid, &product)) *gsid = CREDUTL_SID_NOBODY;
  for (int i = 0; i < count; ++i)
    if (credutl_sid_eq(&groups[i], &product)) groups[i] = CREDUTL_SID_NOBODY;
}

void credutl_client_windows_sid(const credutl_sid_t *sid, nt_sid_t *out) {
  if (sid->type == CREDUTL_SID_TYPE_NT || sid->type == CREDUTL_SID_TYPE_NOBODY ||
      sid->type == CREDUTL_SID_TYPE_DONTCARE) {
    credutl_sid_to_nt_sid(sid, CREDUTL_NT_SID_BUFFER_SIZE, out);
    return;
  }
  // Another kind of identity has no Windows SID: it stands as the null SID.
  credutl_sid_to_nt_sid(&CREDUTL_SID_NOBODY, CREDUTL_NT_SID_BUFFER_SIZE, out);
}

}  // namespace

// --- Account and host names ---

void credutl_crack_fq_name(const char *name, char *domain, int domain_size, char *user,
                           int user_size) {
  char work[kNameBuffer];
  // A null name is handled as an empty one. Everything after this reads only the copy, so domain
  // or user may share storage with name.
  strutl_cpy_buf(work, name != nullptr ? name : "", sizeof work);
  ptrdiff_t at = separator(work);
  if (at < 0) {
    credutl_client_put(domain, domain_size, CREDUTL_UNKNOWN_NAME);
    credutl_client_put(user, user_size, work);
    return;
  }
  // Only the first separator splits: "DOM\ann" gives at = 3, domain "DOM" and user "ann", while
  // "a/b/c" gives "a" and "b/c".
  put_n(domain, domain_size, work, size_t(at));
  credutl_client_put(user, user_size, work + at + 1);
}

// A null name stands for the login name. A name without a domain matches the same user in any
// domain, so "ann" equals both "A\ann" and "B\ann" although those two differ; the relation is not
// transitive and cannot serve as a key for sorting or grouping.
int credutl_string_eq(const char *name_a, const char *name_b) {
  // Also settles two null names as equal, without asking for the login name.
  if (name_a == name_b) return 1;
  if (name_a == nullptr) name_a = nt_getlogin();
  if (name_b == nullptr) name_b = nt_getlogin();
  if (name_a == nullptr || name_b == nullptr) return 0;
  if (strutl_stricoll(name_a, name_b) == 0) return 1;
  char domain_a[kNameBuffer], user_a[kNameBuffer], domain_b[kNameBuffer], user_b[kNameBuffer];
  credutl_crack_fq_name(name_a, domain_a, sizeof domain_a, user_a, sizeof user_a);
  credutl_crack_fq_name(name_b, domain_b, sizeof domain_b, user_b, sizeof user_b);
  if (strutl_stricoll(user_a, user_b) != 0) return 0;
  // Two names that both say their domain are the same user only in the same domain.
  if (separator(name_a) >= 0 && separator(name_b) >= 0 &&
      strutl_stricoll(domain_a, domain_b) != 0)
    return 0;
  return 1;
}

const char *credutl_get_domain(void) {
  // The length is passed by address, so it is set to the full buffer size anew on each call.
  int len = kDomainBufferSize;
  if (nt_get_domain_name(g_domain, &len) != 0)
    strutl_cpy_buf(g_domain, CREDUTL_UNKNOWN_NAME, sizeof g_domain);
  return g_domain;
}

char *credutl_mk_authunix_machname(char *buffer, int size) {
  const char *domain = credutl_get_domain();
  const char *host = sysutl_myhostname();
  // Counts the "/" but not the NUL, which is why the test below is strict: "DOM" and "host1" need
  // 3 + 1 + 5 = 9, which fits a size of 10 but not of 9.
  size_t need = strlen(domain) + 1 + strlen(host);
  if (size > 0 && need < size_t(size)) {
    strutl_concat(buffer, size_t(size), 3, domain, "/", host);
    return buffer;
  }
  // The substitute text is returned just like a real name; the warning is the only signal of the
  // failure.
  imsg_print(IMSG_KIND_WARNING, _credutl_ks_msg_table_adr(), CREDUTL_MSG_NAME_TOO_LONG, domain,
             host, size, CREDUTL_MACHNAME_TOO_LONG);
  credutl_client_put(buffer, size, CREDUTL_MACHNAME_TOO_LONG);
  return buffer;
}

void credutl_crack_authunix_machname(const char *machname, char *domain, int domain_size,
                                     char *host, int host_size) {
  if (machname == nullptr) {
    credutl_client_put(domain, domain_size, "");
    credutl_client_put(host, host_size, "");
    return;
  }
  // Only "/" splits here, matching what credutl_mk_authunix_machname writes; a "\" stays in the
  // host part. Without a slash the whole text is the host and the domain is empty.
  const char *slash = strchr(machname, '/');
  if (slash == nullptr) {
    credutl_client_put(domain, domain_size, "");
    credutl_client_put(host, host_size, machname);
    return;
  }
  put_n(domain, domain_size, machname, size_t(slash - machname));
  credutl_client_put(host, host_size, slash + 1);
}

// --- Client records ---

int credutl_mk_client_quillon(int kind, credutl_auth_quillon_t *auth, credutl_client_t *client) {
  // The record belongs to the caller and the client merely points to it, so it must live as long
  // as the client does. The client is written last and stays unchanged on any failure.
  memset(auth, 0, sizeof *auth);
  strutl_cpy_buf(auth->domain, credutl_get_domain(), sizeof auth->domain);
  // One byte is held back and set to NUL afterwards, because gethostname need not terminate a name
  // that it cuts.
  if (gethostname(auth->host, sizeof auth->host - 1) != 0) return 1;
  auth->host[sizeof auth->host - 1] = '\0';
  auth->kind = kind;
  if (kind == CREDUTL_AUTH_QUILLON_STRINGS) {
    credutl_sid_credentials_t mine;
    int status = credutl_get_sid_credentials(&mine);
    if (status != 0) return status;
    status = credutl_sid_credentials_to_string_credentials(&mine, &auth->strings);
    if (status != 0) return status;
  }
  client->auth_family = CREDUTL_AUTH_FAMILY_QUILLON;
  client->auth.quillon = auth;
  return 0;
}

int credutl_crack_rpc_auth(struct svc_req *request, credutl_sid_credentials_t *sid_credentials,
                           int domain_size, char *domain, int host_size, char *host) {
  const int flavor = request->rq_cred.oa_flavor;
  // Returns 2 for AUTH_NONE and 1 for another flavor or a missing credential. On this path domain
  // and host are not written, so a caller must fill them itself, as credutl_crack_client does.
  if (flavor == AUTH_NONE || request->rq_clntcred == nullptr ||
      (flavor != AUTH_UNIX && flavor != AUTH_NT)) {
    set_nobody(sid_credentials);
    return flavor == AUTH_NONE ? 2 : 1;
  }
  credutl_client_put(domain, domain_size, "");
  credutl_client_put(host, host_size, "");

  // Starting from NOBODY covers an AUTH_NT credential whose user or group SID is null.
  credutl_sid_t usid = CREDUTL_SID_NOBODY, gsid = CREDUTL_SID_NOBODY;
  credutl_sid_t groups[CREDUTL_MAX_GROUPS];
  int count = 0;
  const char *machname;
  if (flavor == AUTH_UNIX) {
    const auto *unix_parms = static_cast<const authunix_parms *>(request->rq_clntcred);
    machname = unix_parms->aup_machname;
    credutl_uid_to_sid(&usid, credutl_uid_t(unix_parms->aup_uid));
    credutl_gid_to_sid(&gsid, credutl_gid_t(unix_parms->aup_gid));
    // The minimum is taken while the count is still unsigned; a count of 4000000000 becomes
    // CREDUTL_MAX_GROUPS instead of turning negative in the cast.
    count = int(std::min<u_int>(unix_parms->aup_len, CREDUTL_MAX_GROUPS));
    if (unix_parms->aup_gids == nullptr) count = 0;
    for (int i = 0; i < count; ++i)
      credutl_gid_to_sid(&groups[i], credutl_gid_t(unix_parms->aup_gids[i]));
  } else {
    const auto *nt_parms = static_cast<const authnt_parms_t *>(request->rq_clntcred);
    machname = nt_parms->machine_name;
    if (nt_parms->user_sid != nullptr) credutl_nt_sid_to_sid(nt_parms->user_sid, &usid);
    if (nt_parms->group_sid != nullptr) credutl_nt_sid_to_sid(nt_parms->group_sid, &gsid);
    count = int(std::min<uint32_t>(nt_parms->group_count, CREDUTL_MAX_GROUPS));
    if (nt_parms->group_sids == nullptr) count = 0;
    for (int i = 0; i < count; ++i) {
      // A null entry becomes NOBODY so that none of the first count slots is left uninitialised.
      if (nt_parms->group_sids[i] != nullptr)
        credutl_nt_sid_to_sid(nt_parms->group_sids[i], &groups[i]);
      else
        groups[i] = CREDUTL_SID_NOBODY;
    }
  }
  char machine_domain[kPartSize], machine_host[kPartSize];
  credutl_crack_authunix_machname(machname, machine_domain, kPartSize, machine_host, kPartSize);

  // Must come after both flavors have filled gsid and groups and before the result is built from
  // them below.
  if (!request_is_local(request)) strip_product_group(&gsid, count, groups);

  credutl_client_put(domain, domain_size, machine_domain);
  credutl_client_put(host, host_size, machine_host);
  return credutl_init_sid_credentials(&usid, &gsid, count, groups, sid_credentials);
}

// On success exactly one flag is 1 and tells which output was filled. With strings_flag set, the
// caller must release strings with credutl_free_string_credentials. On ENOMEM neither flag is
// written.
int credutl_crack_client(const credutl_client_t *client, int *sid_flag, int *strings_flag,
                         credutl_sid_credentials_t *sid_credentials,
                         credutl_string_credentials_t *strings, int domain_size, char *domain,
                         int host_size, char *host) {
  const credutl_client_t *client_p = client;
  const int family = client_p != nullptr ? client_p->auth_family : CREDUTL_AUTH_FAMILY_NONE;
  if (family == CREDUTL_AUTH_FAMILY_QUILLON && client_p->auth.quillon != nullptr) {
    PFM_ASSERT(client_p->auth_family == CREDUTL_AUTH_FAMILY_QUILLON);
    const credutl_auth_quillon_t *auth = client_p->auth.quillon;
    credutl_client_put(domain, domain_size, auth->domain);
    credutl_client_put(host, host_size, auth->host);
    if (auth->kind == CREDUTL_AUTH_QUILLON_STRINGS) {
      credutl_copy_string_credentials(&auth->strings, strings);
    } else {
      memset(strings, 0, sizeof *strings);
      // The names are allocated, not literals, so the caller can release them the same way as
      // copied credentials.
      strings->user = stg_strdup("nobody");
      strings->group = stg_strdup("nobody");
      if (strings->user == nullptr || strings->group == nullptr) {
        stg_free(strings->user);
        stg_free(strings->group);
        memset(strings, 0, sizeof *strings);
        return ENOMEM;
      }
    }
    *sid_flag = 0;
    *strings_flag = 1;
    return 0;
  }
  *sid_flag = 1;
  *strings_flag = 0;
  if (family == CREDUTL_AUTH_FAMILY_ONC && client_p->auth.request != nullptr) {
    PFM_ASSERT(client_p->auth_family == CREDUTL_AUTH_FAMILY_ONC);
    // A credential that cannot be read is no error for the caller: it yields NOBODY, unknown names
    // and status 0.
    if (credutl_crack_rpc_auth(client_p->auth.request, sid_credentials, domain_size, domain,
                               host_size, host) != 0) {
      set_nobody(sid_credentials);
      credutl_client_put(domain, domain_size, CREDUTL_UNKNOWN_NAME);
      credutl_client_put(host, host_size, CREDUTL_UNKNOWN_NAME);
      return 0;
    }
    // The size is tested first because a buffer of size 0 must not be read.
    if (domain_size > 0 && domain[0] == '\0')
      credutl_client_put(domain, domain_size, CREDUTL_UNKNOWN_NAME);
    if (host_size > 0 && host[0] == '\0') credutl_client_put(host, host_size, CREDUTL_UNKNOWN_NAME);
    return 0;
  }
  // Reached by a null client, an unknown family, and a known family whose pointer is null.
  set_nobody(sid_credentials);
  credutl_client_put(domain, domain_size, CREDUTL_UNKNOWN_NAME);
  credutl_client_put(host, host_size, CREDUTL_UNKNOWN_NAME);
  return 0;
}

// Releases only the string credentials; the record and the client stay the caller's. Resetting the
// family makes a second call do nothing.
void credutl_free_client(credutl_client_t *client) {
  if (client->auth_family == CREDUTL_AUTH_FAMILY_QUILLON && client->auth.quillon != nullptr) {
    credutl_auth_quillon_t *auth = client->auth.quillon;
    auth->domain[0] = '\0';
    auth->host[0] = '\0';
    if (auth->kind == CREDUTL_AUTH_QUILLON_STRINGS) credutl_free_string_credentials(&auth->strings);
  }
  client->auth_family = CREDUTL_AUTH_FAMILY_NONE;
  client->auth.quillon = nullptr;
}

// Writes privileged only when it returns 0, so the caller must check the status first.
int credutl_client_is_privileged(const credutl_client_t *client, int *privileged) {
  int sid_flag = 0, strings_flag = 0;
  credutl_sid_credentials_t sid_credentials;
  credutl_string_credentials_t strings;
  char domain[kPartSize], host[kPartSize];
  int status = credutl_crack_client(client, &sid_flag, &strings_flag, &sid_credentials, &strings,
                                    kPartSize, domain, kPartSize, host);
  if (status != 0) {
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_OPERATION, "credutl_crack_client",
               imsg_strerror(status));
    return status;
  }
  // Only a request that came over a transport of this host can be privileged.  String
  // credentials come only from the product's own record, which carries no transport.
  const bool local = client != nullptr && client->auth_family == CREDUTL_AUTH_FAMILY_ONC &&
                     sid_flag == 1 && request_is_local(client->auth.request);
  *privileged = 0;
  // Off the NT family the answer stays 0 for every client.
  if (local && credutl_nt_family()) {
    nt_sid_t user, group, groups[CREDUTL_MAX_GROUPS];
    credutl_client_windows_sid(&sid_credentials.usid, &user);
    credutl_client_windows_sid(&sid_credentials.gsid, &group);
    // Keeps the loop inside the local array whatever count the credentials carry.
    int count = std::clamp(sid_credentials.ngroups, 0, CREDUTL_MAX_GROUPS);
    for (int i = 0; i < count; ++i)
      credutl_client_windows_sid(&sid_credentials.groups[i], &groups[i]);
    *privileged = nt_is_privileged_sid_creds(&user, &group, count, groups) ? 1 : 0;
  }
  // Without the flag, strings was never filled and must not be released.
  if (strings_flag) credutl_free_string_credentials(&strings);
  return 0;
}
