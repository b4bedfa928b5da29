// The host's domain: domain SIDs and names, the kinds and offsets of domain SIDs, the trusted
// domains of the policy, domain controllers, the directory service, terminal-server mode and the
// service logon right.
#include "nt/ntutilx.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/host_domain.h"
#include "host/host_icmp.h"
#include "host/host_sec.h"
#include "nt/ntphash.h"
#include "nt/ntregy.h"
#include "nt/ntutil.h"

namespace {

constexpr uint32_t kStatusNoMemory = 0xC0000017u;  // traced for a failed allocation
constexpr uint32_t kBuiltinOffset = 0x20000;
constexpr uint32_t kPrimaryOffset = 0x100000;
constexpr uint32_t kAccountOffset = 0x30000;
constexpr uint32_t kTrustBatchBytes = 32000;  // preferred size of one enumeration batch
constexpr size_t kNameBuffer = 68;            // process-wide name buffer, as the tables keep it
constexpr size_t kMaxPrimaryName = 64;

// Running out of memory is traced with the native status whatever layer reported it.
void ntutilx_trace(const char *call, int line, uint32_t status) {
  if (status == NT_ERROR_NOT_ENOUGH_MEMORY) status = kStatusNoMemory;
  nt_debug_trace("NTX_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 "ntutilx.cpp", line, status);
}
#define NTX_TRACE(call, status) ntutilx_trace(call, __LINE__, status)

// The offset shift: 4 when LargeRIDs is nonzero, read once per process.
uint32_t shift() {
  static const uint32_t s = [] {
    uint32_t v = 0;
    if (ntregy_get_param(NTREGY_PARAM_LARGE_RIDS, sizeof v, &v, nullptr) != 0) return 0u;
    return v ? 4u : 0u;
  }();
  return s;
}

// The id mask of the primary and the trusted domains: 0xFFF00000, or 0xFF000000 with the shift.
uint32_t id_mask() { return uint32_t(int32_t(0x80000000u) >> (11 - shift())); }

constexpr uint32_t kPingBytes = 400;
constexpr uint32_t kPingTimeoutMs = 1000;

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

bool ntutilx_copy_text(const char *text, char *buf, int len) {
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

// --- The host-wide tables of domains and offsets ---
//
// "Sid->Tpo": domain SID (zero-padded) -> {name, unshifted offset}; "Tpo->Sid": unshifted
// offset -> {name, SID}.  Both hold a marker pair (the null SID, offset 0xFFFF, "Invalid")
// that tells a miss from a table not filled yet.

constexpr nt_guid_t kSidToTpoGuid = {0x5941C680u, 0xA295, 0x11CF,
                                     {0x86, 0xFA, 0x00, 0xA0, 0x24, 0x1A, 0x3E, 0x7D}};
constexpr nt_guid_t kTpoToSidGuid = {0x9566EEC0u, 0xA297, 0x11CF,
                                     {0x86, 0xFA, 0x00, 0xA0, 0x24, 0x1A, 0x3E, 0x7D}};
constexpr int32_t kTableEntries = 100;
constexpr char kMarkerName[] = "Invalid";

struct SidKey {
  unsigned char bytes[NT_SECURITY_MAX_SID_SIZE];
  explicit SidKey(const nt_sid_t *sid) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, sid, host_sid_length(sid));
  }
};

struct SidToTpoData {
  char name[kNameBuffer];
  uint32_t offset;
};
struct TpoToSidData {
  char name[kNameBuffer];
  unsigned char sid[NT_SECURITY_MAX_SID_SIZE];
};
static_assert(sizeof(SidToTpoData) == 72 && sizeof(TpoToSidData) == 136);

phash_t *open_sid_to_tpo() {
  phash_t *t = nullptr;
  phash_create(&kSidToTpoGuid, kTableEntries, NT_SECURITY_MAX_SID_SIZE, sizeof(SidToTpoData),
               phash_sid_hash_fn, phash_sid_keycmp_fn, "Sid->Tpo", PHASH_GLOBAL, &t);
  return t;
}

phash_t *open_tpo_to_sid() {
  phash_t *t = nullptr;
  phash_create(&kTpoToSidGuid, kTableEntries, sizeof(uint32_t), sizeof(TpoToSidData),
               phash_int_hash_fn, phash_int_keycmp_fn, "Tpo->Sid", PHASH_GLOBAL, &t);
  return t;
}

// The process's handles, opened once (a table that cannot be opened stays absent).
phash_t *sid_to_tpo_table() {
  static phash_t *const t = open_sid_to_tpo();
  return t;
}
phash_t *tpo_to_sid_table() {
  static phash_t *const t = open_tpo_to_sid();
  return t;
}

// A name as the tables keep it: at most 67 bytes, never cut inside a character.
void table_name(const char *text, char out[kNameBuffer]) {
  size_t n = std::strlen(text);
  if (n >= kNameBuffer) {
    n = kNameBuffer - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memset(out, 0, kNameBuffer);
  std::memcpy(out, text, n);
}

bool enter_sid_to_tpo(phash_t *t, const nt_sid_t *sid, const char *name, uint32_t offset) {
  SidToTpoData d{};
  table_name(name, d.name);
  d.offset = offset;
  return phash_enter(t, SidKey(sid).bytes, &d, sizeof d) != 0;
}

bool enter_tpo_to_sid(phash_t *t, uint32_t offset, const char *name, const nt_sid_t *sid) {
  TpoToSidData d{};
  table_name(name, d.name);
  std::memcpy(d.sid, sid, host_sid_length(sid));
  return phash_enter(t, &offset, &d, sizeof d) != 0;
}

bool has_marker(phash_t *t, bool sid_to_tpo) {
  if (sid_to_tpo) {
    SidToTpoData d;
    int32_t len = sizeof d;
    return phash_lookup(t, SidKey(&host_sid_null).bytes, &d, &len) != 0;
  }
  TpoToSidData d;
  int32_t len = sizeof d;
  uint32_t key = NTX_NO_POSIX_OFFSET;
  return phash_lookup(t, &key, &d, &len) != 0;
}

// The process-wide SID buffer that the lookups return, overwritten by the next one.
nt_sid_t sid_buffer;

// "Sid->Tpo" for `sid`: true with the stored offset, filling the tables once when neither the
// domain nor the marker is there.
bool table_offset(const nt_sid_t *sid, uint32_t *stored, const char **name) {
  phash_t *t = sid_to_tpo_table();
  if (!t) return false;
  SidKey key(sid);
  for (int round = 0; round < 2; round++) {
    SidToTpoData d;
    int32_t len = sizeof d;
    if (phash_lookup(t, key.bytes, &d, &len)) {
      d.name[kNameBuffer - 1] = '\0';
      *name = into_name_buffer(d.name);
      *stored = d.offset;
      return true;
    }
    if (has_marker(t, true)) return false;
    if (round == 0) ntx_set_cached_tpo_db();
  }
  return false;
}

// "Tpo->Sid" for `key`: 1 found, 0 absent for good (the marker is there), -1 not known.
int table_domain(uint32_t key, const nt_sid_t **sid, const char **name) {
  phash_t *t = tpo_to_sid_table();
  if (!t) return -1;
  for (int round = 0; round < 2; round++) {
    TpoToSidData d;
    int32_t len = sizeof d;
    if (phash_lookup(t, &key, &d, &len)) {
      std::memcpy(&sid_buffer, d.sid, sizeof sid_buffer);
      // A damaged entry reads as no entry: its bytes are never handed out as a SID.
      if (!host_sid_is_valid(&sid_buffer)) return -1;
      d.name[kNameBuffer - 1] = '\0';
      *name = into_name_buffer(d.name);
      *sid = &sid_buffer;
      return 1;
    }
    if (has_marker(t, false)) return 0;
    if (round == 0) ntx_set_cached_tpo_db();
  }
  return -1;
}

// The stored (unshifted) offset of a domain, 0 when unknown; *name as ntx_domain_sid_to_tpo.
uint32_t stored_offset(const nt_sid_t *sid, const char **name) {
  *name = nullptr;
  uint32_t stored = 0;
  if (table_offset(sid, &stored, name) && stored != 0) return stored;
  *name = nullptr;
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

// The primary and the account domain's SIDs are asked of "Tpo->Sid" first, under the offsets
// they carry in ids, and taken from the policy when the table has no entry.
nt_sid_t *ntx_primary_domain_sid(void) {
  struct Found {
    bool present;
    nt_sid_t sid;
  };
  static const Found f = [] {
    const char *name = nullptr;
    if (nt_sid_t *sid = ntx_tpo_to_domain_sid(kPrimaryOffset << shift(), &name))
      return Found{true, *sid};
    return Found{primary().has_sid, primary().sid};
  }();
  static nt_sid_t sid = f.sid;
  return f.present ? &sid : nullptr;
}

nt_sid_t *ntx_account_domain_sid(void) {
  struct Found {
    bool present;
    nt_sid_t sid;
  };
  static const Found f = [] {
    const char *name = nullptr;
    if (nt_sid_t *sid = ntx_tpo_to_domain_sid(kAccountOffset, &name)) return Found{true, *sid};
    return Found{account().has_sid, account().sid};
  }();
  static nt_sid_t sid = f.sid;
  return f.present ? &sid : nullptr;
}

int ntx_is_account_domain_sid(const nt_sid_t *sid) {
  const nt_sid_t *own = ntx_account_domain_sid();
  return sid && own && host_sid_equal(sid, own) ? 1 : 0;
}

// The policy's answer: the tables are filled from it, and filling them asks this.
int ntx_is_domain_member(void) { return primary().has_sid ? 1 : 0; }

// --- Domain names ---

int ntx_what_domain(char *buf, int len) {
  const PolicyDomain &p = primary();
  return p.read && ntutilx_copy_text(p.name, buf, len) ? 1 : 0;
}

int ntx_account_domain_name(char *buf, int len) {
  const PolicyDomain &a = account();
  return a.read && ntutilx_copy_text(a.name, buf, len) ? 1 : 0;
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

nt_sid_t *ntx_tpo_to_domain_sid(uint32_t offset, const char **name) {
  *name = nullptr;
  // The account domain's offset is never shifted: its key is the offset itself.
  uint32_t key = offset == kAccountOffset ? offset : offset >> shift();
  if (key == NTX_NO_POSIX_OFFSET || key == 0) return nullptr;
  return host_no_throw_with([] { return static_cast<nt_sid_t *>(nullptr); }, [&] {
    const nt_sid_t *sid = nullptr;
    int found = table_domain(key, &sid, name);
    if (found == 1) return &sid_buffer;
    *name = nullptr;
    if (found == 0) return static_cast<nt_sid_t *>(nullptr);
    // Without a table, or with one that could not be filled (a read-only area): the sources.
    if (key == kPrimaryOffset || key == kAccountOffset) {
      const PolicyDomain &d = key == kPrimaryOffset ? primary() : account();
      if (!d.has_sid) return static_cast<nt_sid_t *>(nullptr);
      sid_buffer = d.sid;
      *name = into_name_buffer(d.name);
      return &sid_buffer;
    }
    if (ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa())
      for (int32_t i = 0; i < db->count; i++)
        if (db->entries[i].offset == key) {
          std::memcpy(&sid_buffer, db->entries[i].sid, sizeof sid_buffer);
          *name = into_name_buffer(db->entries[i].name);
          return &sid_buffer;
        }
    return static_cast<nt_sid_t *>(nullptr);
  });
}

void ntx_set_cached_tpo_db(void) {
  host_no_throw_with([] { NTX_TRACE("malloc", kStatusNoMemory); }, [] {
    // Handles of their own: the process's may not be open yet, and this must not open them.
    std::unique_ptr<phash_t, int (*)(phash_t *)> by_sid(open_sid_to_tpo(), phash_close);
    std::unique_ptr<phash_t, int (*)(phash_t *)> by_offset(open_tpo_to_sid(), phash_close);
    if (!by_sid || !by_offset) return;
    // One lock covers both: they lie in the same area.
    if (!phash_lock(by_sid.get())) return;
    bool complete = true;
    auto both = [&](const nt_sid_t *sid, const char *name, uint32_t offset) {
      complete &= enter_sid_to_tpo(by_sid.get(), sid, name, offset);
      if (offset != NTX_NO_POSIX_OFFSET)
        complete &= enter_tpo_to_sid(by_offset.get(), offset, name, sid);
    };
    const PolicyDomain &p = primary();
    if (p.has_sid && std::strlen(p.name) <= kMaxPrimaryName) both(&p.sid, p.name, kPrimaryOffset);
    const PolicyDomain &a = account();
    if (a.has_sid && std::strlen(a.name) <= kMaxPrimaryName) both(&a.sid, a.name, kAccountOffset);
    if (ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa())
      for (int32_t i = 0; i < db->count; i++)
        both(db->entries[i].sid, db->entries[i].name, db->entries[i].offset);
    // The marker says that a miss is absent for good: a table too small for every domain must
    // not claim that, or the domains it could not hold would never be found.
    if (complete) {
      enter_sid_to_tpo(by_sid.get(), &host_sid_null, kMarkerName, NTX_NO_POSIX_OFFSET);
      enter_tpo_to_sid(by_offset.get(), NTX_NO_POSIX_OFFSET, kMarkerName, &host_sid_null);
    }
    phash_unlock(by_sid.get());
  });
}

void ntx_dump_cache(void) {
  auto sid_text = [](const unsigned char *bytes, char *buf, int len) {
    nt_sid_t sid;
    std::memcpy(&sid, bytes, sizeof sid);
    const char *t = ntx_sid_to_str(&sid, buf, len);
    return t ? t : "(invalid)";
  };
  char text[184];
  std::printf("Sid->Tpo\n");
  bool any = false;
  if (phash_t *t = sid_to_tpo_table()) {
    void *cursor = nullptr;
    unsigned char key[NT_SECURITY_MAX_SID_SIZE];
    SidToTpoData d;
    while (phash_next(t, &cursor, key, sizeof key, &d, sizeof d)) {
      d.name[kNameBuffer - 1] = '\0';
      std::printf("    %s -> %s: 0x%08x\n", sid_text(key, text, sizeof text), d.name, d.offset);
      any = true;
    }
  }
  if (!any) std::printf("    Empty\n");
  std::printf("\nTpo->Sid\n");
  any = false;
  if (phash_t *t = tpo_to_sid_table()) {
    void *cursor = nullptr;
    uint32_t key = 0;
    TpoToSidData d;
    while (phash_next(t, &cursor, &key, sizeof key, &d, sizeof d)) {
      d.name[kNameBuffer - 1] = '\0';
      std::printf("    0x%08x -> %s: %s\n", key, d.name, sid_text(d.sid, text, sizeof text));
      any = true;
    }
  }
  if (!any) std::printf("    Empty\n");
  std::printf("\n");
}

// --- Numeric ids ---

int32_t ntx_sid_to_uid(const nt_sid_t *sid) {
  if (!sid || !host_sid_is_valid(sid) || host_sid_authority(sid) != HOST_NT_AUTHORITY ||
      sid->sub_authority_count < 2 ||
      (sid->sub_authority[0] != HOST_RID_NON_UNIQUE &&
       sid->sub_authority[0] != HOST_RID_BUILTIN_DOMAIN))
    return -1;
  uint32_t rid = sid->sub_authority[sid->sub_authority_count - 1];
  // Copied by its own length: a SID made at its length ends before a whole record would.
  nt_sid_t domain{};
  memcpy(&domain, sid, host_sid_length(sid));
  domain.sub_authority_count--;
  domain.sub_authority[domain.sub_authority_count] = 0;
  uint32_t offset = 0;
  int kind = ntx_get_domain_sid_type(&domain, &offset);
  uint32_t largest = 0;
  switch (kind) {
    case NTX_DOMAIN_BUILTIN:
    case NTX_DOMAIN_ACCOUNT:
      largest = 0xFFFF;
      break;
    case NTX_DOMAIN_PRIMARY:
    case NTX_DOMAIN_TRUSTED:
      largest = ~id_mask();
      break;
    default:
      return -1;
  }
  if (rid > largest) return -1;
  return int32_t(offset | rid);
}

int ntx_uid_to_sid(int32_t id, nt_sid_t **sid) {
  *sid = nullptr;
  if (id == -1) return -1;
  const uint32_t u = uint32_t(id);
  const uint32_t s = shift();
  const nt_sid_t *domain = nullptr;
  uint32_t mask = id_mask();
  if (u >= (0x200000u << s)) {
    const char *name = nullptr;
    domain = ntx_tpo_to_domain_sid(u & mask, &name);
  } else if ((u & mask) == (kPrimaryOffset << s)) {
    domain = ntx_primary_domain_sid();
  } else if (u >= kAccountOffset && u <= kAccountOffset + 0xFFFF) {
    domain = ntx_account_domain_sid();
    mask = 0xFFFF0000u;
  } else if (u >= kBuiltinOffset && u <= kBuiltinOffset + 0xFFFF) {
    domain = &builtin_sid;
    mask = 0xFFFF0000u;
  }
  if (!domain || domain->sub_authority_count >= NT_SID_MAX_SUB_AUTHORITIES) return -1;
  // As long as the domain SID and its one more sub-authority, no longer.
  uint32_t len = host_sid_length(domain) + 4;
  auto *out = static_cast<nt_sid_t *>(std::malloc(len));
  if (!out) {
    NTX_TRACE("malloc", kStatusNoMemory);
    return -1;
  }
  std::memcpy(out, domain, len - 4);
  out->sub_authority[out->sub_authority_count++] = u & ~mask;
  *sid = out;
  return 0;
}

// --- Pings ---

int ntx_ping_host(const char *host) {
  if (!host) return 0;
  sockaddr_storage addr;
  if (!host_resolve_first(host, &addr)) {
    NTX_TRACE("getaddrinfo", host_get_last_error());
    return 0;
  }
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return 0;
  return host_icmp_echo(&addr, kPingBytes, kPingTimeoutMs) ? 1 : 0;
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

#undef NTX_TRACE
