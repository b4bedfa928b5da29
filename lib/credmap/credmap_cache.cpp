// The mapping tables: seven persistent hash tables in this user's private shared-memory area
// (never the global one, which every process of the host can write), and the same-domain
// decision kept in the first of them.  What another process left in a table is checked when
// it is read back: an entry that does not hold together is a miss, and the fresh answer
// replaces it.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "brokd/brokd_hostinfo.h"
#include "credmap/credmap_map.h"
#include "credmap_priv.h"
#include "ks/fileutl_name.h"
#include "ks/strutl.h"
#include "nt/ntphash.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"

namespace credmap {

namespace {

// Keeps identity mappings in hash tables that outlive the process, so that a host's mapping server
// need not be asked again. create_tables must run first; until then lookups miss and enters do
// nothing. Each lookup or enter builds a zeroed key, normally through make_host, and goes through
// phash with the hash and compare functions that kShapes gives for that table. same_domain is the
// one function here that works out a missing answer itself; for the other tables the mapping code
// enters what it learned.
constexpr size_t kHostField = 66;
constexpr size_t kNameField = 322;
constexpr int kCredmapCacheNtFamilyBits = 0x1F00;
// The two bits combine to at most 3, and same_domain treats a larger stored flag as a miss.
constexpr uint8_t kFlagWindows = 0x1;
constexpr uint8_t kFlagSameDomain = 0x2;

// Key and value layouts, byte for byte (every field is a byte array or naturally aligned).
struct HostKey {  // 66 bytes
  char host[kHostField];
};
struct SameValue {  // 16 bytes: flag, 7 unused, time of entry
  uint8_t flag;
  uint8_t unused[7];
  // Shown by the dump only; same_domain does not test the age of an entry.
  int64_t time;
};
struct SidKey {  // 100 bytes: host, SID
  char host[kHostField];
  credutl_sid_t sid;
};
struct PosixValue {  // 8 bytes: id, group flag, 3 zero
  int32_t id;
  uint8_t group;
  uint8_t zero[3];
};
struct PosixKey {  // 76 bytes: host, 2 zero, id, group flag, 3 zero
  char host[kHostField];
  // Spelled out so that id starts at offset 68, a multiple of 4, with no hidden padding: 66 + 2 +
  // 4 + 1 + 3 = 76.
  uint8_t pad[2];
  int32_t id;
  uint8_t group;
  uint8_t zero[3];
};
struct NameValue {  // 322 bytes
  char name[kNameField];
};
struct NameKey {  // 323 bytes: name, group flag
  char name[kNameField];
  // Keeps a user and a group of the same name apart.
  uint8_t group;
};
// Other processes read these bytes directly, so a changed size would break the exchange. SidKey's
// 100 bytes are 66 for the host and 34 for the SID.
static_assert(sizeof(SameValue) == 16 && sizeof(SidKey) == 100 && sizeof(PosixValue) == 8 &&
              sizeof(PosixKey) == 76 && sizeof(NameKey) == 323);

// Adds each byte, mixed with the running value shifted left by 7, modulo 2^32. For "ab": 'a' gives
// 97, then 98 ^ (97 << 7) is 12514, and the sum is 12611. The limit stops the scan in a field that
// has no terminator. With lower set, ASCII letters are folded, so "Bob" and "bob" hash alike.
uint32_t text_hash(const char *text, size_t max, bool lower) {
  uint32_t h = 0;
  for (size_t i = 0; i < max && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (lower && c < 0x80) c = static_cast<unsigned char>(tolower(c));
    h = h + (c ^ (h << 7));
  }
  return h;
}

bool host_equal(const char *a, const char *b) { return strcoll(a, b) == 0; }

uint32_t host_hash(const void *k) { return text_hash(static_cast<const HostKey *>(k)->host, kHostField, false); }
// Like the other compare functions here, returns nonzero for a match, the reverse of strcmp.
int host_cmp(const void *k, const void *s) {
  return host_equal(static_cast<const HostKey *>(k)->host, static_cast<const HostKey *>(s)->host);
}
uint32_t sid_key_hash(const void *k) {
  const auto *key = static_cast<const SidKey *>(k);
  return text_hash(key->host, kHostField, false) + credutl_sid_hash_fn(&key->sid);
}
int sid_key_cmp(const void *k, const void *s) {
  const auto *a = static_cast<const SidKey *>(k);
  const auto *b = static_cast<const SidKey *>(s);
  return host_equal(a->host, b->host) && credutl_sid_keycmp_fn(&a->sid, &b->sid);
}
// The group flag is left out of the hash, so UID 100 and GID 100 of one host collide and only
// posix_key_cmp separates them. With a host that hashes to 12611, both give 12711.
uint32_t posix_key_hash(const void *k) {
  const auto *key = static_cast<const PosixKey *>(k);
  return text_hash(key->host, kHostField, false) + uint32_t(key->id);
}
int posix_key_cmp(const void *k, const void *s) {
  const auto *a = static_cast<const PosixKey *>(k);
  const auto *b = static_cast<const PosixKey *>(s);
  return host_equal(a->host, b->host) && a->id == b->id && a->group == b->group;
}
// Folds case because name_key_cmp ignores it: two names that compare equal must also hash equal,
// or the lookup would miss.
uint32_t name_key_hash(const void *k) {
  return text_hash(static_cast<const NameKey *>(k)->name, kNameField, true);
}
int name_key_cmp(const void *k, const void *s) {
  const auto *a = static_cast<const NameKey *>(k);
  const auto *b = static_cast<const NameKey *>(s);
  return strcasecmp(a->name, b->name) == 0 && a->group == b->group;
}

// The functions and sizes must fit the key type of the same row, since phash handles keys as plain
// bytes.
struct Shape {
  const char *description;
  nt_guid_t guid;
  int32_t entries, key_size, data_size;
  phash_hash_fn_t hash;
  phash_keycmp_fn_t cmp;
};

// The row order must match the values of Table, which index the opened tables and select the case
// in dump_tables.
const Shape kShapes[7] = {
    {"Same domain", {0xBD804286, 0xA384, 0x11CF, {0x84, 0x4A, 0x00, 0x20, 0xAF, 0xD2, 0x57, 0x0C}},
     300, sizeof(HostKey), sizeof(SameValue), host_hash, host_cmp},
    {"Credmap SID loc->rmt", {0x34854A40, 0x0D63, 0x11D3, {0x9F, 0x14, 0x00, 0x60, 0x08, 0x33, 0x15, 0x48}},
     500, sizeof(SidKey), sizeof(credutl_sid_t), sid_key_hash, sid_key_cmp},
    {"Credmap SID rmt->loc", {0x383A39B0, 0x0D63, 0x11D3, {0x9F, 0x14, 0x00, 0x60, 0x08, 0x33, 0x15, 0x48}},
     500, sizeof(SidKey), sizeof(credutl_sid_t), sid_key_hash, sid_key_cmp},
    {"Credmap l SID->Posix", {0xC09E1DDA, 0x77BA, 0x4665, {0xA4, 0x12, 0x8B, 0xD3, 0xB8, 0x46, 0x8E, 0x8B}},
     500, sizeof(SidKey), sizeof(PosixValue), sid_key_hash, sid_key_cmp},
    {"Credmap r Posix->SID", {0x4CCF64EC, 0x138A, 0x4DAA, {0xA5, 0x8E, 0x1B, 0x79, 0x31, 0x84, 0x0A, 0xC1}},
     500, sizeof(PosixKey), sizeof(credutl_sid_t), posix_key_hash, posix_key_cmp},
    {"Credmap SID rmt->name", {0x8AC51F6B, 0x9134, 0x4590, {0x95, 0x0B, 0x58, 0xF1, 0x36, 0x1B, 0x99, 0xD5}},
     500, sizeof(SidKey), sizeof(NameValue), sid_key_hash, sid_key_cmp},
    {"Credmap name->SID", {0x6AA0A9EF, 0x0EA8, 0x4EFF, {0x83, 0x3B, 0xB0, 0x33, 0xD7, 0xEA, 0x0A, 0x8A}},
     500, sizeof(NameKey), sizeof(credutl_sid_t), name_key_hash, name_key_cmp},
};

bool created = false;
// Null until create_tables has run, hence the null checks before each lookup and enter.
phash_t *tables[7] = {};

phash_t *credmap_cache_table(Table t) { return tables[static_cast<int>(t)]; }

// The upper bound is the 34 bytes a SID occupies; a stored length outside 2 to 34 would lead later
// code astray.
bool sid_sound(const credutl_sid_t &s) {
  return s.length >= 2 && s.length <= 34 && s.type <= CREDUTL_SID_TYPE_NT;
}

bool terminated(const char *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

// Clears the whole field first, so the bytes after the name are the same for the same host. A null
// or overlong host gives false, and callers then skip the table instead of using a shortened name
// that two hosts could share.
bool make_host(const char *host, char *field) {
  std::memset(field, 0, kHostField);
  if (!host_cacheable(host)) return false;
  strutl_cvt_case_string(host, 0, kHostField, field);
  return true;
}

bool sid_key(const char *host, const credutl_sid_t &sid, SidKey *key) {
  std::memset(key, 0, sizeof *key);
  if (!make_host(host, key->host)) return false;
  key->sid = sid;
  return true;
}

// Counts as a hit only if the stored length is exactly that of V. len carries the room available
// into the call and the length found out of it.
template <class V>
bool get(phash_t *t, const void *key, V *value) {
  if (!t) return false;
  int32_t len = sizeof(V);
  return phash_lookup(t, key, value, &len) == 1 && len == int32_t(sizeof(V));
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Quietly does nothing when the host cannot be a key or the table is not there; the decision is
// then worked out again next time.
void enter_same(const char *host, uint8_t flag) {
  HostKey key;
  if (!make_host(host, key.host) || !credmap_cache_table(Table::same_domain)) return;
  SameValue v{};
  v.flag = flag;
  v.time = now();
  phash_enter(credmap_cache_table(Table::same_domain), &key, &v, sizeof v);
}

// Returns a string because the text is built in a local buffer.
std::string sid_str(const credutl_sid_t &sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buf);
}

}  // namespace

bool host_cacheable(const char *host) {
  return host && std::strlen(host) <= CREDMAP_HOST_NAME_MAX;
}

// Does its work once per process, so each entry point can call it first at little cost.
void create_tables() {
  if (created) return;
  for (int i = 0; i < 7; ++i) {
    const Shape &s = kShapes[i];
    // Private area (no PHASH_GLOBAL): the entries decide identities, and the global area is
    // writable by every process of the host.
    phash_create(&s.guid, s.entries, s.key_size, s.data_size, s.hash, s.cmp, s.description, 0,
                 &tables[i]);
  }
  created = true;
}

// Tries the table, then the local host test, then the host information service. A null or overlong
// host returns the default decision without asking anyone.
Decision same_domain(const char *host) {
  Decision d;
  if (!host_cacheable(host)) return d;
  HostKey key;
  make_host(host, key.host);
  SameValue v;
  if (get(credmap_cache_table(Table::same_domain), &key, &v) &&
      v.flag <= (kFlagWindows | kFlagSameDomain)) {
    d.known = true;
    d.windows = v.flag & kFlagWindows;
    d.same = (v.flag & kFlagWindows) && (v.flag & kFlagSameDomain);
    return d;
  }
  const bool nt = (nt_osinfo() & kCredmapCacheNtFamilyBits) != 0;
  if (fileutl_is_localhost(host)) {
    d.known = true;
    d.same = true;
    d.windows = nt;
  } else {
    clnt_hostinfo_t info{};
    if (brokd_hostinfo(host, &info) == 0) {
      d.known = true;
      // Compares the first seven characters, so "Windows" followed by any edition or version
      // matches; a missing system name means not Windows.
      d.windows = info.os_name && std::strncmp(info.os_name, "Windows", 7) == 0;
      int asked = 0;
      // Domain membership is asked only when both ends are of the NT family.
      d.same = nt && d.windows && ntx_in_my_domain(host, &asked);
      brokd_hostinfo_free(&info);
    } else if (nt) {
      // Here an unreachable service leaves the question open, and the next call asks again. On
      // other platforms the branch below settles for not Windows and keeps that.
      return d;  // unknown, and not kept
    } else {
      d.known = true;
    }
  }
  // A remote Windows host is stored as 3 inside this domain and as 1 outside it; a remote host of
  // another kind is 0.
  enter_same(host, uint8_t((d.windows ? kFlagWindows : 0) | (d.same ? kFlagSameDomain : 0)));
  return d;
}

// For a host whose decision was unknown but whose mapping server could be opened: from then on
// same_domain finds it known and not Windows.
void record_not_windows(const char *host) { enter_same(host, 0); }

// The table chosen gives the direction, and host is the remote side in both. *to is written only
// on a hit.
bool lookup_sid(Table t, const char *host, const credutl_sid_t &from, credutl_sid_t *to) {
  SidKey key;
  if (!sid_key(host, from, &key)) return false;
  credutl_sid_t v;
  if (!get(credmap_cache_table(t), &key, &v) || !sid_sound(v)) return false;
  *to = v;
  return true;
}

// A nobody answer is stored like any other, so an account the host does not know is not asked
// about each time.
void enter_sid(Table t, const char *host, const credutl_sid_t &from, const credutl_sid_t &to) {
  SidKey key;
  if (!sid_key(host, from, &key) || !credmap_cache_table(t)) return;
  phash_enter(credmap_cache_table(t), &key, &to, sizeof to);
}

bool lookup_posix(const char *host, const credutl_sid_t &sid, int32_t *id, bool *group) {
  SidKey key;
  if (!sid_key(host, sid, &key)) return false;
  PosixValue v;
  // The group byte must be 0 or 1. Whether it fits the use is left to the caller, which takes a
  // UID found for a group position as nobody.
  if (!get(credmap_cache_table(Table::sid_posix), &key, &v) || v.group > 1) return false;
  *id = v.id;
  *group = v.group == 1;
  return true;
}

void enter_posix(const char *host, const credutl_sid_t &sid, int32_t id, bool group) {
  SidKey key;
  if (!sid_key(host, sid, &key) || !credmap_cache_table(Table::sid_posix)) return;
  PosixValue v{};
  v.id = id;
  v.group = group ? 1 : 0;
  phash_enter(credmap_cache_table(Table::sid_posix), &key, &v, sizeof v);
}

// The reverse of enter_posix. The mapping code calls it only for real ids, since many SIDs may
// share the nobody id.
void enter_posix_sid(const char *host, int32_t id, bool group, const credutl_sid_t &sid) {
  PosixKey key{};
  if (!make_host(host, key.host) || !credmap_cache_table(Table::posix_sid)) return;
  key.id = id;
  key.group = group ? 1 : 0;
  phash_enter(credmap_cache_table(Table::posix_sid), &key, &sid, sizeof sid);
}

// Callers compare counts read before and after to see whether remembered answers still hold; false
// means that no count could be had and nothing may be remembered.
bool table_changes(Table t, uint32_t *count) {
  return phash_change_count(credmap_cache_table(t), count) != 0;
}

bool lookup_remote_name(const char *host, const credutl_sid_t &sid, std::string *name) {
  SidKey key;
  if (!sid_key(host, sid, &key)) return false;
  NameValue v;
  // The terminator is checked before the string is built, which would otherwise read past the 322
  // bytes.
  if (!get(credmap_cache_table(Table::rmt_name), &key, &v) || !terminated(v.name, sizeof v.name))
    return false;
  *name = v.name;
  return true;
}

void enter_remote_name(const char *host, const credutl_sid_t &sid, const std::string &name) {
  SidKey key;
  // A name of 321 bytes is the longest that fits, as the last byte must stay zero; longer ones are
  // not kept rather than cut.
  if (!sid_key(host, sid, &key) || !credmap_cache_table(Table::rmt_name) ||
      name.size() >= kNameField)
    return;
  NameValue v{};
  std::memcpy(v.name, name.c_str(), name.size());
  phash_enter(credmap_cache_table(Table::rmt_name), &key, &v, sizeof v);
}

namespace {

// The key holds no host, so one answer serves the same name whichever host reported it.
bool name_key(const std::string &name, bool group, NameKey *key) {
  std::memset(key, 0, sizeof *key);
  if (name.size() >= kNameField) return false;
  std::memcpy(key->name, name.c_str(), name.size());
  key->group = group ? 1 : 0;
  return true;
}

}  // namespace

bool lookup_name_sid(const std::string &name, bool group, credutl_sid_t *sid) {
  NameKey key;
  if (!name_key(name, group, &key)) return false;
  credutl_sid_t v;
  // As in lookup_sid, a malformed SID is a miss and *sid stays as it was.
  if (!get(credmap_cache_table(Table::name_sid), &key, &v) || !sid_sound(v)) return false;
  *sid = v;
  return true;
}

void enter_name_sid(const std::string &name, bool group, const credutl_sid_t &sid) {
  NameKey key;
  if (!name_key(name, group, &key) || !credmap_cache_table(Table::name_sid)) return;
  phash_enter(credmap_cache_table(Table::name_sid), &key, &sid, sizeof sid);
}

// The dump: one line per entry of each table.
void dump_tables() {
  create_tables();
  std::printf("\n----------------------- Credmap Table Dump ------------------------------------\n");
  for (int i = 0; i < 7; ++i) {
    std::printf("%s\n", kShapes[i].description);
    int lines = 0;
    if (phash_t *t = tables[i]) {
      void *cursor = nullptr;
      // Sized for the largest key (323 bytes) and the largest value (322 bytes), so one pair of
      // buffers serves all tables.
      unsigned char key[sizeof(NameKey)] = {}, data[sizeof(NameValue)] = {};
      while (phash_next(t, &cursor, key, sizeof key, data, sizeof data)) {
        ++lines;
        switch (static_cast<Table>(i)) {
          case Table::same_domain: {
            const auto *k = reinterpret_cast<const HostKey *>(key);
            const auto *v = reinterpret_cast<const SameValue *>(data);
            std::printf("    %s is %sNT and is %sin my domain (0x%08x)\n", k->host,
                        v->flag & kFlagWindows ? "" : "NOT ",
                        v->flag & kFlagSameDomain ? "" : "NOT ", uint32_t(v->time));
            break;
          }
          case Table::loc_rmt: {
            const auto *k = reinterpret_cast<const SidKey *>(key);
            std::printf("    %s -> %s:%s\n", sid_str(k->sid).c_str(), k->host,
                        sid_str(*reinterpret_cast<const credutl_sid_t *>(data)).c_str());
            break;
          }
          case Table::rmt_loc: {
            const auto *k = reinterpret_cast<const SidKey *>(key);
            std::printf("    %s:%s -> %s\n", k->host, sid_str(k->sid).c_str(),
                        sid_str(*reinterpret_cast<const credutl_sid_t *>(data)).c_str());
            break;
          }
          case Table::sid_posix: {
            const auto *k = reinterpret_cast<const SidKey *>(key);
            const auto *v = reinterpret_cast<const PosixValue *>(data);
            // The id appears both signed and as hex because large ids are stored as negative
            // numbers: -2 prints as -2 (0xfffffffe).
            std::printf("    %s -> %s:%s-%d (0x%x)\n", sid_str(k->sid).c_str(), k->host,
                        v->group ? "GID" : "UID", v->id, uint32_t(v->id));
            break;
          }
          case Table::posix_sid: {
            const auto *k = reinterpret_cast<const PosixKey *>(key);
            std::printf("    %s:%s-%d (0x%x) -> %s\n", k->host, k->group ? "GID" : "UID", k->id,
                        uint32_t(k->id),
                        sid_str(*reinterpret_cast<const credutl_sid_t *>(data)).c_str());
            break;
          }
          case Table::rmt_name: {
            const auto *k = reinterpret_cast<const SidKey *>(key);
            // The dump reads entries without the checks of the lookups, so it ends the text itself
            // before printing.
            data[sizeof(NameValue) - 1] = 0;
            std::printf("    %s:%s -> %s\n", k->host, sid_str(k->sid).c_str(),
                        reinterpret_cast<const char *>(data));
            break;
          }
          case Table::name_sid: {
            const auto *k = reinterpret_cast<const NameKey *>(key);
            // Byte 321 is the last of the name; byte 322 after it is the group flag and must not
            // be touched.
            key[sizeof(NameKey) - 2] = 0;
            std::printf("    %s:%s -> %s\n", k->group ? "GID" : "UID", k->name,
                        sid_str(*reinterpret_cast<const credutl_sid_t *>(data)).c_str());
            break;
          }
        }
      }
    }
    // Also printed for a table that could not be opened.
    if (lines == 0) std::printf("    Empty\n");
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace credmap

extern "C" void credmap_dump_cache(void) { credmap::dump_tables(); }
