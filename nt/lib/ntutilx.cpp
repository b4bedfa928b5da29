// The host's domain: domain SIDs and names, the kinds and offsets of domain SIDs, the trusted
// domains of the policy, domain controllers, the directory service, terminal-server mode and the
// service logon right.
#include "nt/ntutilx.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/host_domain.h"
#include "host/host_sec.h"
#include "nt/ntregy.h"
#include "nt/ntutil.h"

// ### The host-wide tables "Sid->Tpo" and "Tpo->Sid" and the numeric ids built on them
// (ntx_sid_to_uid, ntx_uid_to_sid, ntx_tpo_to_domain_sid, ntx_set_cached_tpo_db,
// ntx_dump_cache) need the persistent hash tables of the global area, which do not exist yet:
// until then every lookup takes the table-less path below, from the policy and the trusted-domain
// list of this process.

namespace {

constexpr uint32_t kStatusNoMemory = 0xC0000017u;  // traced for a failed allocation
constexpr uint32_t kBuiltinOffset = 0x20000;
constexpr uint32_t kPrimaryOffset = 0x100000;
constexpr uint32_t kAccountOffset = 0x30000;
constexpr uint32_t kTrustBatchBytes = 32000;  // preferred size of one enumeration batch
constexpr size_t kNameBuffer = 68;            // process-wide name buffer, as the tables keep it
constexpr size_t kMaxPrimaryName = 64;

// Running out of memory is traced with the native status whatever layer reported it.
void trace(const char *call, int line, uint32_t status) {
  if (status == NT_ERROR_NOT_ENOUGH_MEMORY) status = kStatusNoMemory;
  nt_debug_trace("NTX_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 "ntutilx.cpp", line, status);
}
#define NTX_TRACE(call, status) trace(call, __LINE__, status)

// The offset shift: 4 when LargeRIDs is nonzero, read once per process.
uint32_t shift() {
  static const uint32_t s = [] {
    uint32_t v = 0;
    if (ntregy_get_param(NTREGY_PARAM_LARGE_RIDS, sizeof v, &v, nullptr) != 0) return 0u;
    return v ? 4u : 0u;
  }();
  return s;
}

// A domain of the local policy, read once per process.
struct PolicyDomain {
  bool read = false;  // the policy answered
  bool has_sid = false;
  nt_sid_t sid{};
  char name[kNameBuffer * 4] = {};
};

const PolicyDomain &primary() {
  static const PolicyDomain d = [] {
    PolicyDomain p;
    std::string name;
    uint32_t e = host_no_throw_status([&] {
      return host_lsa_primary_domain("", &name, &p.sid, &p.has_sid);
    });
    if (e) {
      NTX_TRACE("LsaQueryInformationPolicy", e);
      return p;
    }
    p.read = name.size() < sizeof p.name;
    if (p.read) std::memcpy(p.name, name.c_str(), name.size() + 1);
    p.has_sid = p.read && p.has_sid;
    return p;
  }();
  return d;
}

const PolicyDomain &account() {
  static const PolicyDomain d = [] {
    PolicyDomain p;
    std::string name;
    uint32_t e = host_no_throw_status([&] { return host_lsa_account_domain("", &name, &p.sid); });
    if (e) {
      NTX_TRACE("LsaQueryInformationPolicy", e);
      return p;
    }
    p.read = name.size() < sizeof p.name;
    if (p.read) std::memcpy(p.name, name.c_str(), name.size() + 1);
    p.has_sid = p.read;
    return p;
  }();
  return d;
}

nt_sid_t builtin_sid = host_sid_builtin;

// Authority 5, at least one sub-authority, the first 21 or 32.
bool is_domain_sid(const nt_sid_t *sid) {
  return sid && host_sid_is_valid(sid) && host_sid_authority(sid) == HOST_NT_AUTHORITY &&
         sid->sub_authority_count >= 1 &&
         (sid->sub_authority[0] == HOST_RID_NON_UNIQUE ||
          sid->sub_authority[0] == HOST_RID_BUILTIN_DOMAIN);
}

bool copy_text(const char *text, char *buf, int len) {
  if (len < 0) return false;
  size_t n = std::strlen(text);
  if (n >= size_t(len)) return false;
  std::memcpy(buf, text, n + 1);
  return true;
}

// The wide copy of a text into wbuf (len characters with the terminator).
bool copy_wide(const std::string &text, char16_t *wbuf, int len) {
  if (len <= 0) return false;
  std::u16string w = host_utf16(text);
  if (w.size() >= size_t(len)) return false;
  std::memcpy(wbuf, w.c_str(), (w.size() + 1) * sizeof(char16_t));
  return true;
}

char16_t *wide_dup(const std::string &text) {
  std::u16string w = host_utf16(text);
  auto *out = static_cast<char16_t *>(std::malloc((w.size() + 1) * sizeof(char16_t)));
  if (out) std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(char16_t));
  return out;
}

// Holds an anonymous IPC$ connection and cancels it on every way out.
class Ipc {
 public:
  ~Ipc() {
    if (!remote_.empty()) host_ipc_cancel(remote_);
  }
  uint32_t connect(std::string_view server) {
    std::string_view name = server;
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    remote_ = "\\\\" + std::string(name) + "\\IPC$";
    uint32_t e = host_ipc_connect(remote_);
    if (e) remote_.clear();
    return e;
  }

 private:
  std::string remote_;
};

bool retry_anonymous(uint32_t e) {
  return e == NT_RPC_S_SERVER_UNAVAILABLE || e == NT_ERROR_ACCESS_DENIED;
}

// --- The trusted-domain list ---

void free_db(ntx_tpo_db_t *db) {
  if (!db) return;
  for (int32_t i = 0; i < db->count; i++) {
    std::free(db->entries[i].sid);
    std::free(db->entries[i].name);
  }
  std::free(db->entries);
  std::free(db);
}

bool db_add(ntx_tpo_db_t *db, uint32_t offset, const nt_sid_t &sid, const std::string &name) {
  if (db->count == db->capacity) {
    int32_t cap = db->capacity ? db->capacity * 2 : 10;
    void *grown = std::realloc(db->entries, size_t(cap) * sizeof(ntx_tpo_t));
    if (!grown) return false;
    db->entries = static_cast<ntx_tpo_t *>(grown);
    db->capacity = cap;
  }
  uint32_t len = host_sid_length(&sid);
  auto *copy = static_cast<nt_sid_t *>(std::malloc(sizeof(nt_sid_t)));
  char *text = strdup(name.c_str());
  if (!copy || !text) {
    std::free(copy);
    std::free(text);
    return false;
  }
  std::memset(copy, 0, sizeof *copy);
  std::memcpy(copy, &sid, len);
  db->entries[db->count++] = {offset, copy, text};
  return true;
}

// The own domain's controller whose policy lists the trusts, "" for the local policy: a locator
// without the directory-service call (50) is asked the older way, and a domain it cannot find
// (1355) leaves the local policy to answer.
uint32_t trust_controller(std::string *server) {
  host_dc_info info;
  uint32_t e = host_ds_get_dc_name("", "", &info);
  if (e == NT_ERROR_NOT_SUPPORTED) {
    e = host_net_get_any_dc_name("", "", server);
  } else if (e == 0) {
    *server = info.dc_name;
  }
  if (e == NT_ERROR_NO_SUCH_DOMAIN) {
    server->clear();
    return 0;
  }
  return e;
}

ntx_tpo_db_t *build_tpo_db() {
  std::string dc;
  if (uint32_t e = trust_controller(&dc)) {
    if (e != NT_NERR_NOT_LOCAL_DOMAIN) NTX_TRACE("DsGetDcName", e);
    return nullptr;
  }
  Ipc ipc;
  uint32_t e = host_lsa_open_policy(dc);
  if (retry_anonymous(e) && ipc.connect(dc) == 0) e = host_lsa_open_policy(dc);
  if (e) {
    NTX_TRACE("LsaOpenPolicy", e);
    return nullptr;
  }
  std::unique_ptr<ntx_tpo_db_t, void (*)(ntx_tpo_db_t *)> db(
      static_cast<ntx_tpo_db_t *>(std::calloc(1, sizeof(ntx_tpo_db_t))), free_db);
  if (!db) {
    NTX_TRACE("malloc", kStatusNoMemory);
    return nullptr;
  }
  uint32_t context = 0;
  for (;;) {
    std::vector<host_trust_info> batch;
    e = host_lsa_enum_trusts(dc, &context, kTrustBatchBytes, &batch);
    if (e == NT_ERROR_NO_MORE_ITEMS) break;
    if (e != 0 && e != NT_ERROR_MORE_DATA) {
      NTX_TRACE("LsaEnumerateTrustedDomains", e);
      return nullptr;
    }
    for (const host_trust_info &t : batch) {
      uint32_t offset = 0;
      e = host_lsa_posix_offset(dc, &t.sid, &offset);
      // A domain whose offset could not be read for want of memory is not one without an
      // offset: the list would keep a wrong answer for the rest of the process.
      if (e == NT_ERROR_NOT_ENOUGH_MEMORY) {
        NTX_TRACE("LsaQueryTrustedDomainInfo", e);
        return nullptr;
      }
      if (e) offset = NTX_NO_POSIX_OFFSET;
      if (!db_add(db.get(), offset, t.sid, t.name)) {
        NTX_TRACE("malloc", kStatusNoMemory);
        return nullptr;
      }
    }
    if (batch.empty()) break;  // a policy that gives nothing more without saying so
  }
  return db.release();
}

std::mutex tpo_mutex;
std::atomic<ntx_tpo_db_t *> tpo_db{nullptr};

// The name buffer that the lookups return, overwritten by the next one.
char name_buffer[kNameBuffer];

const char *into_name_buffer(const char *text) {
  size_t n = std::strlen(text);
  if (n >= sizeof name_buffer) n = sizeof name_buffer - 1;
  std::memcpy(name_buffer, text, n);
  name_buffer[n] = '\0';
  return name_buffer;
}

// The stored (unshifted) offset of a domain, 0 when unknown; *name as ntx_domain_sid_to_tpo.
uint32_t stored_offset(const nt_sid_t *sid, const char **name) {
  *name = nullptr;
  // ### first the host-wide table "Sid->Tpo", filled on the first miss, once it exists.
  if (host_sid_equal(sid, &builtin_sid)) {
    *name = into_name_buffer("BUILTIN");
    return kBuiltinOffset;
  }
  const PolicyDomain &p = primary();
  if (p.has_sid && host_sid_equal(sid, &p.sid)) {
    if (std::strlen(p.name) <= kMaxPrimaryName) *name = into_name_buffer(p.name);
    return kPrimaryOffset;
  }
  const PolicyDomain &a = account();
  if (a.has_sid && host_sid_equal(sid, &a.sid)) {
    *name = into_name_buffer(a.name);
    return kAccountOffset;
  }
  if (ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa())
    for (int32_t i = 0; i < db->count; i++)
      if (host_sid_equal(sid, db->entries[i].sid)) {
        *name = into_name_buffer(db->entries[i].name);
        return db->entries[i].offset;
      }
  return 0;
}

// The offset as ids carry it: BUILTIN and the account domain keep theirs, the primary and the
// trusted domains' are shifted.
uint32_t shifted(uint32_t stored) {
  return (stored == kBuiltinOffset || stored == kAccountOffset) ? stored : stored << shift();
}

}  // namespace

// --- Domain SIDs ---

nt_sid_t *ntx_builtin_domain_sid(void) { return &builtin_sid; }

nt_sid_t *ntx_primary_domain_sid(void) {
  // ### looked up under 0x100000 << shift in "Tpo->Sid" first once the tables exist.
  static nt_sid_t sid = primary().sid;
  return primary().has_sid ? &sid : nullptr;
}

nt_sid_t *ntx_account_domain_sid(void) {
  // ### looked up under 0x30000 in "Tpo->Sid" first once the tables exist.
  static nt_sid_t sid = account().sid;
  return account().has_sid ? &sid : nullptr;
}

int ntx_is_account_domain_sid(const nt_sid_t *sid) {
  const nt_sid_t *own = ntx_account_domain_sid();
  return sid && own && host_sid_equal(sid, own) ? 1 : 0;
}

int ntx_is_domain_member(void) {
  static const int member = ntx_primary_domain_sid() ? 1 : 0;
  return member;
}

// --- Domain names ---

int ntx_what_domain(char *buf, int len) {
  const PolicyDomain &p = primary();
  return p.read && copy_text(p.name, buf, len) ? 1 : 0;
}

int ntx_account_domain_name(char *buf, int len) {
  const PolicyDomain &a = account();
  return a.read && copy_text(a.name, buf, len) ? 1 : 0;
}

int ntx_primary_domain_name_w(char16_t *wbuf, int len) {
  const PolicyDomain &p = primary();
  if (!p.read) return 0;
  return host_no_throw_with([] { return false; }, [&] { return copy_wide(p.name, wbuf, len); })
             ? 1
             : 0;
}

const char *ntx_account_sid_domain_name(const nt_sid_t *sid) {
  nt_sid_t *domain = nullptr;
  if (ntx_split_sid(sid, &domain) != 0) return nullptr;
  const char *name = nullptr;
  ntx_domain_sid_to_tpo(domain, &name);
  std::free(domain);
  return name;
}

// --- SIDs and texts ---

int ntx_split_sid(const nt_sid_t *sid, nt_sid_t **domain_sid) {
  *domain_sid = nullptr;
  if (!sid || !host_sid_is_valid(sid) || sid->sub_authority_count < 2) return -1;
  auto *copy = static_cast<nt_sid_t *>(std::calloc(1, sizeof(nt_sid_t)));
  if (!copy) {
    NTX_TRACE("malloc", kStatusNoMemory);
    return -1;
  }
  std::memcpy(copy, sid, host_sid_length(sid) - 4);
  copy->sub_authority_count = uint8_t(sid->sub_authority_count - 1);
  *domain_sid = copy;
  return 0;
}

char *ntx_sid_to_str(const nt_sid_t *sid, char *buf, int len) {
  if (!sid || !host_sid_is_valid(sid) || len <= 0) return nullptr;
  bool ok = host_no_throw_with([] { return false; }, [&] {
    std::string text = host_sid_to_text(sid);
    if (text.size() >= size_t(len)) return false;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return true;
  });
  if (!ok) NTX_TRACE("ConvertSidToStringSid", NT_ERROR_INSUFFICIENT_BUFFER);
  return ok ? buf : nullptr;
}

// --- Domain kinds and offsets ---

ntx_tpo_db_t *ntx_get_tpo_db_from_lsa(void) {
  if (!ntx_is_domain_member()) return nullptr;
  if (ntx_tpo_db_t *db = tpo_db.load()) return db;
  std::lock_guard<std::mutex> lock(tpo_mutex);
  if (ntx_tpo_db_t *db = tpo_db.load()) return db;
  ntx_tpo_db_t *db = host_no_throw_with(
      [] {
        NTX_TRACE("malloc", kStatusNoMemory);
        return static_cast<ntx_tpo_db_t *>(nullptr);
      },
      [] { return build_tpo_db(); });
  tpo_db.store(db);
  return db;
}

int ntx_get_domain_sid_type(const nt_sid_t *domain_sid, uint32_t *offset) {
  if (!is_domain_sid(domain_sid)) return NTX_DOMAIN_UNKNOWN;
  if (host_sid_equal(domain_sid, &builtin_sid)) {
    *offset = kBuiltinOffset;
    return NTX_DOMAIN_BUILTIN;
  }
  if (const nt_sid_t *p = ntx_primary_domain_sid(); p && host_sid_equal(domain_sid, p)) {
    *offset = kPrimaryOffset << shift();
    return NTX_DOMAIN_PRIMARY;
  }
  if (const nt_sid_t *a = ntx_account_domain_sid(); a && host_sid_equal(domain_sid, a)) {
    *offset = kAccountOffset;
    return NTX_DOMAIN_ACCOUNT;
  }
  const char *name = nullptr;
  uint32_t stored = stored_offset(domain_sid, &name);
  // The mark of a domain without an offset is tested before the shift, which would hide it.
  if (stored == NTX_NO_POSIX_OFFSET) return NTX_DOMAIN_TRUSTED_NO_OFFSET;
  if (stored == 0) return NTX_DOMAIN_UNKNOWN;
  *offset = shifted(stored);
  return NTX_DOMAIN_TRUSTED;
}

uint32_t ntx_domain_sid_to_tpo(const nt_sid_t *domain_sid, const char **name) {
  *name = nullptr;
  if (!domain_sid || !host_sid_is_valid(domain_sid)) return 0;
  uint32_t stored = stored_offset(domain_sid, name);
  return stored ? shifted(stored) : 0;
}

// --- Domain controllers and the directory service ---

int32_t ntx_get_any_dc_w(const char16_t *domain, char16_t **dc) {
  *dc = nullptr;
  if (!ntx_is_domain_member()) return int32_t(NT_NERR_NOT_LOCAL_DOMAIN);
  return int32_t(host_no_throw_status([&]() -> uint32_t {
    std::string name = domain ? host_utf8(domain) : std::string();
    std::string found;
    host_dc_info info;
    uint32_t e = host_ds_get_dc_name("", name, &info);
    if (e == NT_ERROR_NOT_SUPPORTED) {
      e = host_net_get_any_dc_name("", name, &found);
    } else if (e == 0) {
      found = info.dc_name;
    }
    if (e == 0) {
      *dc = wide_dup(found);
      return *dc ? 0u : uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
    }
    if (e != NT_ERROR_NO_SUCH_DOMAIN) NTX_TRACE("DsGetDcName", e);
    // Every failure of the locator counts as a domain it cannot find.
    const PolicyDomain &p = primary();
    if (name.empty() || strcasecmp(name.c_str(), p.name) == 0) return 0;
    std::string own;
    if ((e = host_net_get_dc_name("", "", &own)) != 0) {
      NTX_TRACE("NetGetDCName", e);
      return e;
    }
    Ipc ipc;
    e = host_net_get_any_dc_name(own, name, &found);
    if (retry_anonymous(e) && ipc.connect(own) == 0)
      e = host_net_get_any_dc_name(own, name, &found);
    if (e) {
      NTX_TRACE("NetGetAnyDCName", e);
      return e;
    }
    *dc = wide_dup(found);
    return *dc ? 0u : uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
  }));
}

int ntx_get_dc_name(char16_t *wbuf, int len) {
  if (!ntx_is_domain_member()) {
    if (len > 0) wbuf[0] = u'\0';
    return 1;
  }
  return host_no_throw_with([] { return 0; }, [&] {
    std::string dc;
    if (uint32_t e = host_net_get_dc_name("", "", &dc)) {
      NTX_TRACE("NetGetDCName", e);
      return 0;
    }
    return copy_wide(dc, wbuf, len) ? 1 : 0;
  });
}

int nt_is_in_active_directory(void) {
  static const int answer = [] {
    if (!ntx_is_domain_member()) return 0;
    host_dc_info info;
    if (uint32_t e = host_ds_get_dc_name("", "", &info)) {
      NTX_TRACE("DsGetDcName", e);
      return 0;
    }
    static const uint8_t nil[16] = {};
    return (info.flags & HOST_DS_DS_FLAG) && std::memcmp(info.guid, nil, 16) != 0 ? 1 : 0;
  }();
  return answer;
}

int ntx_in_my_domain(const char *host, int *asked) {
  *asked = 0;
  const nt_sid_t *own = ntx_primary_domain_sid();
  if (!own) return 0;
  return host_no_throw_with([] { return 0; }, [&] {
    Ipc ipc;
    uint32_t e = host_lsa_open_policy(host);
    if (retry_anonymous(e) && ipc.connect(host) == 0) e = host_lsa_open_policy(host);
    if (e) {
      NTX_TRACE("LsaOpenPolicy", e);
      return 0;
    }
    std::string name;
    nt_sid_t sid{};
    bool has_sid = false;
    if ((e = host_lsa_primary_domain(host, &name, &sid, &has_sid)) != 0) {
      NTX_TRACE("LsaQueryInformationPolicy", e);
      return 0;
    }
    *asked = 1;
    return has_sid && host_sid_equal(&sid, own) ? 1 : 0;
  });
}

// --- Terminal services and rights ---

int ntx_terminal_server_mode(int *admin_mode) {
  struct Mode {
    int server;
    int admin;
  };
  static const Mode mode = [] {
    const char *forced = std::getenv("ORVEX_FORCE_WTS");
    if (forced && *forced) {
      if (strcasecmp(forced, "admin") == 0) return Mode{1, 1};
      if (strcasecmp(forced, "user") == 0) return Mode{1, 0};
      return Mode{0, 0};
    }
    if (!host_is_terminal_server()) return Mode{0, 0};
    uint32_t compat = 1;
    uint32_t size = sizeof compat;
    int32_t e = ntregy_get_value(NT_HKEY_LOCAL_MACHINE,
                                 "SYSTEM\\CurrentControlSet\\Control\\Terminal Server",
                                 "TSAppCompat", &compat, &size, nullptr);
    return Mode{1, e == 0 && size == sizeof compat && compat == 0 ? 1 : 0};
  }();
  if (admin_mode) *admin_mode = mode.admin;
  return mode.server;
}

int32_t ntx_grant_logon_svc(const char *system, const char *account) {
  std::string server = system ? system : "";
  // The policy calls take wide names: a name without a wide form is refused here.
  if (host_mb_to_wide(account, -1, nullptr, 0) == 0 ||
      (!server.empty() && host_mb_to_wide(server.c_str(), -1, nullptr, 0) == 0))
    return int32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
  if (uint32_t e = host_lsa_open_policy(server)) {
    NTX_TRACE("LsaOpenPolicy", e);
    return int32_t(e);
  }
  nt_sid_t domain{}, sid{};
  uint32_t rid = 0;
  if (uint32_t e = host_lsa_lookup_name(server, account, &domain, &rid)) {
    NTX_TRACE("LsaLookupNames", e);
    return int32_t(e);
  }
  if (!host_sid_append(&domain, rid, &sid)) {
    NTX_TRACE("LsaLookupNames", host_get_last_error());
    return int32_t(host_get_last_error());
  }
  if (uint32_t e = host_lsa_add_right(server, &sid, "SeServiceLogonRight")) {
    NTX_TRACE("LsaAddAccountRights", e);
    return int32_t(e);
  }
  return 0;
}
