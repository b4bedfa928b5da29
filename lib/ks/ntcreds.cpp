// Account and group emulation: Unix-style passwd and group entries over Windows accounts (the
// account layer on the NT family, the credentials mapping service of the id helper host on
// Windows 95 and 98), cached in persistent tables that every process of the host shares.
#include "ks/ntcreds.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "credmap/credmap.h"
#include "ks/pfm.h"
#include "no_throw.h"
#include "nt/ntaccount.h"
#include "nt/ntphash.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"

namespace {

// --- Record layouts of the tables (little-endian; a file format, since the tables live in the
// file-backed shared areas).  Gaps are two zero bytes each.
//
//   passwd (1036)            group (364)              logon key (387)
//   0    322 user name       0    322 group name      0   65  id helper host name
//   324  4   user id         324  4   group id        65  322 login name
//   328  34  user SID        328  34  SID
//   364  322 group name
//   688  4   group id        logon (7384)
//   692  34  group SID       0    4    mapper attribute bits
//   728  257 gecos           4    4    user id         44  4    group id
//   985  51  home directory  8    34   user SID        48  34   group SID
//                            84   4    group count     88  768  up to 192 group ids
//                            856  6528 up to 192 group SIDs

constexpr int kNtcredsNameMax = 321;  // user and group names
// The maxima count characters without the closing zero, so each stored field is one byte longer: a
// home directory of up to 50 bytes has a field of 51.
constexpr int kGecosMax = 256;
constexpr int kHomeMax = 50;
constexpr int kNameKeyMax = 256;  // a name key's characters
constexpr int kEnvHomeMax = 260;  // a home directory taken from the environment
constexpr int kHostMax = 64;      // the id helper host's name

constexpr size_t kPwUser = 0, kPwUid = 324, kPwUsid = 328, kPwGroup = 364, kPwGid = 688,
                 kPwGsid = 692, kPwGecos = 728, kPwHome = 985;
constexpr size_t kGrName = 0, kGrGid = 324, kGrSid = 328;
constexpr size_t kKeyHost = 0, kKeyLogin = 65;
constexpr size_t kLgAttr = 0, kLgUid = 4, kLgUsid = 8, kLgGid = 44, kLgGsid = 48, kLgCount = 84,
                 kLgGids = 88, kLgSids = 856;

// These checks tie the offsets to the public record sizes: 985 + 50 + 1 = 1036 for passwd, 328 +
// 34 + 2 = 364 for group, 65 + 321 + 1 = 387 for the logon key and 856 + 192 * 34 = 7384 for
// logon. Moving or resizing a field without the matching size stops the build.
static_assert(kPwHome + kHomeMax + 1 == NTCREDS_PASSWD_RECORD_SIZE);
static_assert(kGrSid + CREDUTL_SID_SIZE + 2 == NTCREDS_GROUP_RECORD_SIZE);
static_assert(kKeyLogin + kNtcredsNameMax + 1 == NTCREDS_LOGON_KEY_SIZE);
static_assert(kLgSids + NTCREDS_MAX_LOGON_GROUPS * CREDUTL_SID_SIZE == NTCREDS_LOGON_RECORD_SIZE);
// put_sid and get_sid copy the structure byte for byte into a 34-byte field, so it may have no
// padding.
static_assert(sizeof(credutl_sid_t) == CREDUTL_SID_SIZE);

// Statuses of the logon-credential load.
constexpr int kStatusNoLogin = 1001;  // no login name or no id helper host
// load_logon returns this when its work ended with an exception of the C++ library.
constexpr int kStatusNoMemory = 1062;

// --- Entries as the module handles them: texts at their full length, so that the storing
// rules can refuse what does not fit a field.

struct Passwd {
  std::string user;
  int32_t uid = CREDUTL_ID_NOBODY;
  credutl_sid_t usid = CREDUTL_SID_NOBODY;
  std::string group;
  int32_t gid = CREDUTL_ID_NOBODY;
  credutl_sid_t gsid = CREDUTL_SID_NOBODY;
  std::string gecos;
  std::string home;
};

struct Group {
  std::string name;
  int32_t gid = CREDUTL_ID_NOBODY;
  credutl_sid_t sid = CREDUTL_SID_NOBODY;
};

// Only the names are set here; the ids and SIDs are already the nobody values through the member
// defaults. The same defaults are what a failed lookup returns, so `found` has to be tested and
// not the entry.
Passwd nobody_passwd() {
  Passwd p;
  p.user = "nobody";
  p.group = "nobody";
  return p;
}

Group nobody_group() {
  Group g;
  g.name = "nobody";
  return g;
}

bool is_nobody_name(const char *name) { return strcasecmp(name, "nobody") == 0; }

// --- Little-endian fields ---

void ntcreds_put32(unsigned char *at, int32_t v) {
  // Going through the unsigned type keeps the shifts well defined for negative ids and fixes the
  // byte order whatever the host's: -2 is written as FE FF FF FF and read back as -2.
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(u >> (8 * i));
}

int32_t ntcreds_get32(const unsigned char *at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(at[i]) << (8 * i);
  return int32_t(u);
}

// No closing zero is written and no length is checked. Both rest on the callers: storable has
// passed the text, and pack has zeroed the record, so a 321-byte name still ends in the last byte
// of its 322-byte field.
void ntcreds_put_text(unsigned char *at, const std::string &s) {
  std::memcpy(at, s.c_str(), s.size());
}

std::string get_text(const unsigned char *at, size_t field) {
  // At most field - 1 bytes are looked at, so a field filled to its end without a zero still gives
  // a bounded text.
  size_t n = strnlen(reinterpret_cast<const char *>(at), field - 1);
  return std::string(reinterpret_cast<const char *>(at), n);
}

void put_sid(unsigned char *at, const credutl_sid_t &sid) { std::memcpy(at, &sid, sizeof sid); }

credutl_sid_t get_sid(const unsigned char *at) {
  credutl_sid_t sid;
  std::memcpy(&sid, at, sizeof sid);
  return sid;
}

// Sizes are counted in bytes. An entry with a text that is too long is refused as a whole and not
// cut, because a cut name or home would come back from the cache as a different answer from the
// source's.
bool storable(const Passwd &p) {
  return p.user.size() <= size_t(kNtcredsNameMax) && p.group.size() <= size_t(kNtcredsNameMax) &&
         p.gecos.size() <= size_t(kGecosMax) && p.home.size() <= size_t(kHomeMax);
}

bool storable(const Group &g) { return g.name.size() <= size_t(kNtcredsNameMax); }

void pack(const Passwd &p, unsigned char *rec) {
  // The zeroing supplies the closing zeros of the texts and the two-byte gaps, so no leftover
  // stack bytes reach a table that other processes read.
  std::memset(rec, 0, NTCREDS_PASSWD_RECORD_SIZE);
  ntcreds_put_text(rec + kPwUser, p.user);
  ntcreds_put32(rec + kPwUid, p.uid);
  put_sid(rec + kPwUsid, p.usid);
  ntcreds_put_text(rec + kPwGroup, p.group);
  ntcreds_put32(rec + kPwGid, p.gid);
  put_sid(rec + kPwGsid, p.gsid);
  ntcreds_put_text(rec + kPwGecos, p.gecos);
  ntcreds_put_text(rec + kPwHome, p.home);
}

Passwd unpack_passwd(const unsigned char *rec) {
  Passwd p;
  p.user = get_text(rec + kPwUser, kNtcredsNameMax + 1);
  p.uid = ntcreds_get32(rec + kPwUid);
  p.usid = get_sid(rec + kPwUsid);
  p.group = get_text(rec + kPwGroup, kNtcredsNameMax + 1);
  p.gid = ntcreds_get32(rec + kPwGid);
  p.gsid = get_sid(rec + kPwGsid);
  p.gecos = get_text(rec + kPwGecos, kGecosMax + 1);
  p.home = get_text(rec + kPwHome, kHomeMax + 1);
  return p;
}

void pack(const Group &g, unsigned char *rec) {
  std::memset(rec, 0, NTCREDS_GROUP_RECORD_SIZE);
  ntcreds_put_text(rec + kGrName, g.name);
  ntcreds_put32(rec + kGrGid, g.gid);
  put_sid(rec + kGrSid, g.sid);
}

Group unpack_group(const unsigned char *rec) {
  Group g;
  g.name = get_text(rec + kGrName, kNtcredsNameMax + 1);
  g.gid = ntcreds_get32(rec + kGrGid);
  g.sid = get_sid(rec + kGrSid);
  return g;
}

// --- Key functions ---

// Names hash without regard to case, lower-cased by the run-time library for the locale.
uint32_t name_hash(const void *key) {
  const char *s = static_cast<const char *>(key);
  uint32_t h = 0;
  for (size_t i = 0; i < size_t(NTCREDS_NAME_KEY_SIZE) && s[i]; ++i) {
    // Bytes from 0x80 up become negative here and skip tolower, whose argument must be an unsigned
    // char value or EOF. For "AB" and "ab" alike, h becomes 97 and then 97 + (98 ^ (97 << 7)) = 97
    // + 12514 = 12611, so both spellings fall on the same hash.
    int c = static_cast<signed char>(s[i]);
    if (c >= 0) c = std::tolower(c);
    h = h + (uint32_t(c) ^ (h << 7));
  }
  return h;
}

// The result is non-zero for equal keys, the reverse of strcmp's sense.
int name_keycmp(const void *key, const void *stored) {
  return strncasecmp(static_cast<const char *>(key), static_cast<const char *>(stored),
                     NTCREDS_NAME_KEY_SIZE) == 0;
}

uint32_t logon_key_hash(const void *key) {
  const char *k = static_cast<const char *>(key);
  return phash_str_hash_fn(k + kKeyLogin) + phash_str_hash_fn(k + kKeyHost);
}

// The host is compared without regard to case and the login name exactly, so logins that differ in
// case have separate records.
int logon_keycmp(const void *key, const void *stored) {
  const char *a = static_cast<const char *>(key);
  const char *b = static_cast<const char *>(stored);
  return strncasecmp(a + kKeyHost, b + kKeyHost, kHostMax + 1) == 0 &&
         std::strncmp(a + kKeyLogin, b + kKeyLogin, kNtcredsNameMax + 1) == 0;
}

// --- The tables ---

enum NtcredsTable {
  // These values index both kTables and open_tables, so a table added here needs its row at the
  // same position there.
  kUidPw,
  kNamePw,
  kSidPw,
  kGidGr,
  kNameGr,
  kSidGr,
  kLogon,
  kDriver,
  kTableCount
};

// The sizes are a contract with the callers: the buffers given to a lookup, and the records given
// to a store, must have the lengths listed in the table's row.
struct TableSpec {
  nt_guid_t guid;
  int32_t entries;
  int32_t key_size;
  int32_t data_size;
  phash_hash_fn_t hash;
  phash_keycmp_fn_t keycmp;
  const char *name;
  uint32_t flags;
};

// The driver's logon credentials carry every registering user's data: kept in the private
// area of that user, readable by no other account, instead of the host-wide area that every
// local user can read.
const TableSpec kTables[kTableCount] = {
    {{0x4B302F4Cu, 0x4B5F, 0x4936, {0x8F, 0xEB, 0x98, 0xBD, 0x5F, 0x54, 0xB2, 0x63}}, 200, 4,
     NTCREDS_PASSWD_RECORD_SIZE, phash_int_hash_fn, phash_int_keycmp_fn, "Uid->Passwd info",
     PHASH_GLOBAL},
    {{0x6B496F5Bu, 0x0247, 0x4B96, {0x91, 0x49, 0x84, 0xBE, 0xD8, 0x51, 0xAD, 0x93}}, 200,
     NTCREDS_NAME_KEY_SIZE, NTCREDS_PASSWD_RECORD_SIZE, name_hash, name_keycmp,
     "User name->Passwd info", 0},
    {{0xA0DBCC4Eu, 0x2900, 0x46DA, {0x8A, 0x12, 0x8F, 0x73, 0x09, 0x15, 0xC2, 0x16}}, 200,
     CREDUTL_SID_SIZE, NTCREDS_PASSWD_RECORD_SIZE, credutl_sid_hash_fn, credutl_sid_keycmp_fn,
     "Sid->Passwd info", PHASH_GLOBAL},
    {{0xE529FE90u, 0x033B, 0x11D3, {0x9F, 0x13, 0x00, 0x60, 0x08, 0x33, 0x15, 0x48}}, 200, 4,
     NTCREDS_GROUP_RECORD_SIZE, phash_int_hash_fn, phash_int_keycmp_fn, "Gid->Group info",
     PHASH_GLOBAL},
    {{0x02680A20u, 0x033C, 0x11D3, {0x9F, 0x13, 0x00, 0x60, 0x08, 0x33, 0x15, 0x48}}, 200,
     NTCREDS_NAME_KEY_SIZE, NTCREDS_GROUP_RECORD_SIZE, name_hash, name_keycmp,
     "Group name->Group info", 0},
    {{0x815C082Du, 0x015C, 0x429C, {0x8E, 0x7F, 0x57, 0x29, 0xEF, 0xF2, 0xB4, 0xC5}}, 300,
     CREDUTL_SID_SIZE, NTCREDS_GROUP_RECORD_SIZE, credutl_sid_hash_fn, credutl_sid_keycmp_fn,
     "Sid->Group info", PHASH_GLOBAL},
    {{0x276F0110u, 0x0327, 0x11D3, {0x9F, 0x13, 0x00, 0x60, 0x08, 0x33, 0x15, 0x48}}, 1,
     NTCREDS_LOGON_KEY_SIZE, NTCREDS_LOGON_RECORD_SIZE, logon_key_hash, logon_keycmp,
     "Logon credentials", 0},
    {{0xC855940Au, 0x6CA2, 0x4971, {0xA7, 0xE5, 0x58, 0x22, 0x68, 0x7B, 0xD4, 0x3D}}, 500,
     NTLOGON_CRED_KEY_SIZE, NTLOGON_CRED_RECORD_SIZE, credutl_sid_hash_fn,
     credutl_sid_keycmp_fn, "DEZO Login Credential", PHASH_KEEP_ON_FLUSH},
};

// The handles belong to this process and start null. A handle, once open, is shared by all later
// lookups and stores of that table.
phash_t *open_tables[kTableCount];

// The table, opened at its first use; a table that cannot be opened is tried again next time.
phash_t *ntcreds_table(NtcredsTable t) {
  if (!open_tables[t]) {
    const TableSpec &s = kTables[t];
    phash_create(&s.guid, s.entries, s.key_size, s.data_size, s.hash, s.keycmp, s.name, s.flags,
                 &open_tables[t]);
  }
  return open_tables[t];
}

// Keys: ids as 32-bit integers, names zero-padded to 257 bytes, SIDs as their 34 bytes.
struct NameKey {
  // The array holds one byte more than the longest accepted name and starts zeroed, so a
  // 256-character name still ends in a zero. A longer name leaves `ok` false: the caller then
  // skips the cache but still asks the platform's source.
  char bytes[NTCREDS_NAME_KEY_SIZE] = {};
  bool ok = false;
  explicit NameKey(const std::string &name) {
    if (name.size() > size_t(kNameKeyMax)) return;
    std::memcpy(bytes, name.data(), name.size());
    ok = true;
  }
};

// These two ids stand for no particular account. The lookups by id read the cache without this
// test, so it is the refusal to store that keeps such an id from gathering an entry.
bool id_key_ok(int32_t id) { return id != CREDUTL_ID_ANY && id != CREDUTL_ID_NOBODY; }

bool sid_key_ok(const credutl_sid_t &sid) {
  return sid.type != CREDUTL_SID_TYPE_NOBODY && sid.type != CREDUTL_SID_TYPE_DONTCARE;
}

bool lookup_record(NtcredsTable t, const void *key, unsigned char *rec, int32_t size) {
  phash_t *tab = ntcreds_table(t);
  // The length goes in as the room in `rec`. A table that cannot be opened counts as a miss, so
  // the lookup goes on to its source.
  int32_t len = size;
  return tab && phash_lookup(tab, key, rec, &len);
}

bool cached_passwd(NtcredsTable t, const void *key, Passwd *out) {
  unsigned char rec[NTCREDS_PASSWD_RECORD_SIZE];
  if (!lookup_record(t, key, rec, sizeof rec)) return false;
  *out = unpack_passwd(rec);
  return true;
}

bool cached_group(NtcredsTable t, const void *key, Group *out) {
  unsigned char rec[NTCREDS_GROUP_RECORD_SIZE];
  if (!lookup_record(t, key, rec, sizeof rec)) return false;
  *out = unpack_group(rec);
  return true;
}

// Storing is best effort: an entry that does not fit, or a table that is not there, is passed over
// in silence, and the caller still returns the answer it has.
void store_passwd(NtcredsTable t, const void *key, const Passwd &p) {
  if (!storable(p)) return;
  phash_t *tab = ntcreds_table(t);
  if (!tab) return;
  unsigned char rec[NTCREDS_PASSWD_RECORD_SIZE];
  pack(p, rec);
  phash_enter(tab, key, rec, sizeof rec);
}

void store_group(NtcredsTable t, const void *key, const Group &g) {
  if (!storable(g)) return;
  phash_t *tab = ntcreds_table(t);
  if (!tab) return;
  unsigned char rec[NTCREDS_GROUP_RECORD_SIZE];
  pack(g, rec);
  phash_enter(tab, key, rec, sizeof rec);
}

// The key is given apart from the entry because a lookup stores under the id it was asked for. The
// same question then hits the cache even when the source's entry carries another id.
void store_pw_uid(int32_t uid, const Passwd &p) {
  if (id_key_ok(uid)) store_passwd(kUidPw, &uid, p);
}
void store_pw_name(const std::string &name, const Passwd &p) {
  NameKey k(name);
  if (k.ok) store_passwd(kNamePw, k.bytes, p);
}
void store_pw_sid(const credutl_sid_t &sid, const Passwd &p) {
  if (sid_key_ok(sid)) store_passwd(kSidPw, &sid, p);
}
void store_gr_gid(int32_t gid, const Group &g) {
  if (id_key_ok(gid)) store_group(kGidGr, &gid, g);
}
void store_gr_name(const std::string &name, const Group &g) {
  NameKey k(name);
  if (k.ok) store_group(kNameGr, k.bytes, g);
}
void store_gr_sid(const credutl_sid_t &sid, const Group &g) {
  if (sid_key_ok(sid)) store_group(kSidGr, &sid, g);
}

bool name_cached(NtcredsTable t, const std::string &name) {
  NameKey k(name);
  if (!k.ok) return false;
  // The passwd record is the larger of the two that a name table can hold (1036 against 364
  // bytes), so one buffer serves both. `t` must therefore be kNamePw or kNameGr; a logon record
  // would not fit.
  unsigned char rec[NTCREDS_PASSWD_RECORD_SIZE];
  int32_t len = kTables[t].data_size;
  phash_t *tab = ntcreds_table(t);
  return tab && phash_lookup(tab, k.bytes, rec, &len);
}

// --- Platform and settings ---

bool ntcreds_nt_family() { return (nt_osinfo() & NT_OS_ANY_NT) != 0; }

// The text after the first "\", or the whole text without one.
std::string ntcreds_short_name(const std::string &name) {
  // The cut is at the first backslash: "CORP\alice" gives "alice", and "a\b\c" gives "b\c".
  size_t bs = name.find('\\');
  return bs == std::string::npos ? name : name.substr(bs + 1);
}

// HOME, else HOMEDRIVE and HOMEPATH (or "\"), each cut to 260 characters; false with neither.
bool env_home(std::string *out) {
  // A HOME that is set but empty still counts and gives an empty text. With HOMEDRIVE "C:" and no
  // HOMEPATH the result is "C:\". The text may be far longer than the 50 bytes of the table's
  // field, and storable then keeps the entry out of the cache.
  if (const char *home = std::getenv("HOME")) {
    *out = std::string(home).substr(0, kEnvHomeMax);
    return true;
  }
  const char *drive = std::getenv("HOMEDRIVE");
  if (!drive) return false;
  const char *path = std::getenv("HOMEPATH");
  *out = std::string(drive).substr(0, kEnvHomeMax) +
         std::string(path ? path : "\\").substr(0, kEnvHomeMax);
  return true;
}

struct LookupModes {
  bool read = false;
  bool prefixing = true;
  bool fq_only = true;
};
LookupModes modes;

// Read once; a value that cannot be read leaves prefixing on and the fully-qualified-only
// mode on.
const LookupModes &lookup_modes() {
  if (!modes.read) {
    // The flag is set before the parameters are read, so a failed read is not tried again and the
    // defaults hold for the rest of the process.
    modes.read = true;
    uint32_t v = 0;
    // The parameter has the opposite sense of the field: a value other than 0 turns prefixing off.
    if (ntregy_get_param(NTREGY_PARAM_DISABLE_DOMAIN_PREFIX, sizeof v, &v, nullptr) == 0)
      modes.prefixing = v == 0;
    v = 0;
    if (ntregy_get_param(NTREGY_PARAM_LOOKUP_ONLY_FQ_NAMES, sizeof v, &v, nullptr) == 0)
      modes.fq_only = v != 0;
  }
  return modes;
}

std::string id_helper_host;

// The id helper host, read at first need and kept once it is not empty.
const std::string &id_helper() {
  if (id_helper_host.empty()) {
    // One byte less than the buffer is offered to the read, so the last byte stays zero. A failed
    // read leaves the name empty, and the next call asks again.
    char buf[kHostMax + 1] = {};
    if (ntregy_get_param(NTREGY_PARAM_ID_HELPER, sizeof buf - 1, buf, nullptr) == 0)
      id_helper_host = std::string(buf, strnlen(buf, kHostMax));
  }
  return id_helper_host;
}

struct HandleFree {
  void operator()(credmap_handle_t *h) const { credmap_free_handle(h); }
};
using NtcredsHandle = std::unique_ptr<credmap_handle_t, HandleFree>;

// Every call makes a new handle, which the returned pointer frees. Null means either that no host
// is configured or that the service gave no handle; map_pw and map_gr report both as "not found".
NtcredsHandle mapper() {
  credmap_handle_t *h = nullptr;
  if (id_helper().empty() || credmap_get_handle(id_helper().c_str(), &h) != 0) return nullptr;
  return NtcredsHandle(h);
}


// --- Sources on the NT family ---

int32_t id_of(const nt_sid_t *sid) {
  // The account layer's -1 becomes the nobody id, which id_key_ok then refuses as a cache key.
  int32_t id = nt_sid_to_uid(sid);
  return id == -1 ? CREDUTL_ID_NOBODY : id;
}

credutl_sid_t cred_sid(const nt_sid_t *sid) {
  credutl_sid_t c;
  credutl_nt_sid_to_sid(sid, &c);
  return c;
}

Passwd ntcreds_convert(const nt_user_entry_t &e) {
  Passwd p;
  // Names and gecos are cut to what their fields hold, so they cannot keep the entry out of the
  // cache.
  p.user = std::string(e.name).substr(0, kNtcredsNameMax);
  p.uid = id_of(&e.sid);
  p.usid = cred_sid(&e.sid);
  const nt_sid_t *pg = e.primary_group_sid;
  if (pg && pg->sub_authority_count <= NT_SID_MAX_SUB_AUTHORITIES) {
    // The entry's group SID is allocated to its own length; the account layer's calls are
    // given a whole record, which they may read in full.
    nt_sid_t group{};
    // A SID is 8 bytes of header and 4 for each sub-authority, so 5 sub-authorities make 28 bytes.
    // The count was checked just above, which keeps the copy inside `group`; the rest of the
    // record stays zero.
    std::memcpy(&group, pg, 8 + 4 * size_t(pg->sub_authority_count));
    if (const nt_group_entry_t *g = nt_getgrsid_sid(&group))
      p.group = std::string(g->name).substr(0, kNtcredsNameMax);
    // The id and SID are set even when the group lookup found no name, so such an entry has an
    // empty group name with a real group id.
    p.gid = id_of(&group);
    p.gsid = cred_sid(&group);
  }
  p.gecos = std::string(e.full_name).substr(0, kGecosMax);
  // The whole home directory goes back to the caller; only the cache is bounded by its field,
  // and an entry whose home does not fit is never cached.
  p.home = e.home_dir;
  return p;
}

Group ntcreds_convert(const nt_group_entry_t &e) {
  Group g;
  g.name = std::string(e.name).substr(0, kNtcredsNameMax);
  g.gid = id_of(&e.sid);
  g.sid = cred_sid(&e.sid);
  return g;
}

bool ntcreds_windows_sid(const credutl_sid_t &sid, nt_sid_t *out) {
  // Other SID types have no Windows form. The SID lookups take false as the sign to go by way of
  // the numeric id instead.
  if (sid.type != CREDUTL_SID_TYPE_NT) return false;
  credutl_sid_to_nt_sid(&sid, CREDUTL_NT_SID_BUFFER_SIZE, out);
  return true;
}

struct SidFree {
  void operator()(nt_sid_t *s) const { std::free(s); }
};

bool nt_pw_by_uid(int32_t uid, Passwd *out) {
  nt_sid_t *raw = nullptr;
  if (ntx_uid_to_sid(uid, &raw) != 0 || !raw) return false;
  // The SID is the caller's to release with free, so it is owned from here on and the early return
  // below does not leak it.
  std::unique_ptr<nt_sid_t, SidFree> sid(raw);
  const nt_user_entry_t *e = nt_getpwsid_sid(sid.get());
  if (!e) return false;
  *out = ntcreds_convert(*e);
  // The entry is stored under its SID here; find_pwuid adds the copy under the uid.
  store_pw_sid(out->usid, *out);
  return true;
}

bool nt_gr_by_gid(int32_t gid, Group *out) {
  nt_sid_t *raw = nullptr;
  if (ntx_uid_to_sid(gid, &raw) != 0 || !raw) return false;
  std::unique_ptr<nt_sid_t, SidFree> sid(raw);
  const nt_group_entry_t *e = nt_getgrsid_sid(sid.get());
  if (!e) return false;
  *out = ntcreds_convert(*e);
  store_gr_sid(out->sid, *out);
  return true;
}

// --- Sources on Windows 95 and 98 ---

Passwd from_mapper(const credutl_passwd_sid_t &e) {
  Passwd p;
  // Each text may be null in the mapper's answer and then becomes empty. The texts are copied, so
  // the entry does not depend on the mapper's memory.
  p.user = std::string(e.user.name ? e.user.name : "").substr(0, kNtcredsNameMax);
  p.uid = e.user.uid;
  p.usid = e.user.sid;
  p.group = std::string(e.group.name ? e.group.name : "").substr(0, kNtcredsNameMax);
  p.gid = e.group.gid;
  p.gsid = e.group.sid;
  p.gecos = std::string(e.gecos ? e.gecos : "").substr(0, kGecosMax);
  // The home is cut to the 50 bytes of its field here, unlike on the NT family, where it is kept
  // whole at the price of not being cached.
  p.home = std::string(e.home ? e.home : "").substr(0, kHomeMax);
  return p;
}

Group from_mapper(const credutl_group_sid_t &e) {
  Group g;
  g.name = std::string(e.name ? e.name : "").substr(0, kNtcredsNameMax);
  g.gid = e.gid;
  g.sid = e.sid;
  return g;
}

// A name without "\" is asked first as "domain\name" unless prefixing is off; when that fails
// the plain name is asked only outside the fully-qualified-only mode.
template <class Ask>
bool ask_by_name(const char *name, Ask ask) {
  const LookupModes &m = lookup_modes();
  // For "alice" in the domain CORP the first question is "CORP\alice". A name that already has a
  // backslash, or any name while prefixing is off, is asked once as it stands, and the
  // fully-qualified-only mode is not consulted.
  if (std::strchr(name, '\\') || !m.prefixing) return ask(name);
  char domain[kHostMax + 1] = {};
  int len = sizeof domain;
  if (nt_get_domain_name(domain, &len) == 0) {
    std::string qualified = std::string(domain) + "\\" + name;
    if (ask(qualified.c_str())) return true;
  }
  // In the default modes the plain name is not asked, so when the domain name cannot be read the
  // lookup fails without a question to the service.
  return !m.fq_only && ask(name);
}

// `kind` tells what `arg` points to: 0 an int32_t id, 1 a credutl_sid_t, any other value a
// zero-terminated name. The type is lost in the void pointer, so the caller must keep the two in
// step. *out is written only on success.
bool map_pw(int kind, const void *arg, Passwd *out) {
  NtcredsHandle h = mapper();
  if (!h) return false;
  credutl_passwd_sid_t e{};
  int status = 1;
  if (kind == 0) {
    status = credmap_svr_getpwuid(h.get(), *static_cast<const int32_t *>(arg), &e);
  } else if (kind == 1) {
    status = credmap_svr_getpwsid(h.get(), static_cast<const credutl_sid_t *>(arg), &e);
  } else {
    bool found = ask_by_name(static_cast<const char *>(arg), [&](const char *n) {
      return credmap_svr_getpwnam(h.get(), n, &e) == 0;
    });
    status = found ? 0 : 1;
  }
  if (status != 0) return false;
  *out = from_mapper(e);
  return true;
}

bool map_gr(int kind, const void *arg, Group *out) {
  NtcredsHandle h = mapper();
  if (!h) return false;
  credutl_group_sid_t e{};
  int status = 1;
  if (kind == 0) {
    status = credmap_svr_getgrgid(h.get(), *static_cast<const int32_t *>(arg), &e);
  } else if (kind == 1) {
    status = credmap_svr_getgrsid(h.get(), static_cast<const credutl_sid_t *>(arg), &e);
  } else {
    bool found = ask_by_name(static_cast<const char *>(arg), [&](const char *n) {
      return credmap_svr_getgrnam(h.get(), n, &e) == 0;
    });
    status = found ? 0 : 1;
  }
  if (status != 0) return false;
  *out = from_mapper(e);
  return true;
}

// --- The current logon credentials (Windows 95 and 98) ---

struct Logon {
  bool loaded = false;
  int depth = 0;
  uint32_t attributes = 0;
  int32_t uid = CREDUTL_ID_ANY;
  credutl_sid_t usid = CREDUTL_SID_DONTCARE;
  int32_t gid = CREDUTL_ID_ANY;
  credutl_sid_t gsid = CREDUTL_SID_DONTCARE;
  // The two lists run in parallel, one id and one SID for each group, with the primary group last.
  // load_logon empties both when it fails.
  std::vector<int32_t> gids;
  std::vector<credutl_sid_t> gsids;
};
Logon logon;

struct LogonKey {
  char bytes[NTCREDS_LOGON_KEY_SIZE] = {};
  LogonKey(const std::string &host, const std::string &login) {
    // The cuts leave at least one zero after each part, which ends the text for the hash and the
    // comparison.
    std::memcpy(bytes + kKeyHost, host.data(), std::min(host.size(), size_t(kHostMax)));
    std::memcpy(bytes + kKeyLogin, login.data(), std::min(login.size(), size_t(kNtcredsNameMax)));
  }
};

// A group "CORP\staff" is stored four times: under its gid, its SID, "staff" and "CORP\staff". A
// name without a domain needs one name entry, so the last store is skipped.
void store_group_everywhere(const Group &g) {
  store_gr_gid(g.gid, g);
  store_gr_sid(g.sid, g);
  std::string s = ntcreds_short_name(g.name);
  store_gr_name(s, g);
  if (s != g.name) store_gr_name(g.name, g);
}

void store_passwd_everywhere(const Passwd &p) {
  store_pw_uid(p.uid, p);
  store_pw_sid(p.usid, p);
  std::string s = ntcreds_short_name(p.user);
  store_pw_name(s, p);
  if (s != p.user) store_pw_name(p.user, p);
}

struct AnswerFree {
  credmap_handle_t *h;
  credmap_user_sid_credentials_t *a;
  ~AnswerFree() { credmap_lookup_user_sid_credentials_free(h, a); }
};

// Fetches the user's whole credentials from the mapping service and stores them.
int refresh(const LogonKey &key, const std::string &login, unsigned char *rec) {
  // The flushes must come before the stores further down, or they would drop the entries this very
  // call writes.
  phash_flush_global_tables();
  phash_flush_private_tables();
  credmap_handle_t *raw = nullptr;
  int status = credmap_get_handle(id_helper().c_str(), &raw);
  if (status != 0) return status;
  NtcredsHandle h(raw);
  credmap_user_sid_credentials_t answer{};
  status = credmap_lookup_user_sid_credentials(h.get(), login.c_str(), &answer);
  if (status != 0) return status;
  // `release` is declared after `h` and so is destroyed first: freeing the answer needs the
  // handle. From here on every return gives the answer back.
  AnswerFree release{h.get(), &answer};
  // The attribute bits are fetched before anything is stored, so a failure here leaves no record
  // for the user with part of its data.
  uint32_t attributes = 0;
  status = credmap_get_attribute(h.get(), &attributes);
  if (status != 0) return status;

  std::memset(rec, 0, NTCREDS_LOGON_RECORD_SIZE);
  ntcreds_put32(rec + kLgAttr, int32_t(attributes));
  ntcreds_put32(rec + kLgUid, answer.uid);
  put_sid(rec + kLgUsid, answer.usid);
  ntcreds_put32(rec + kLgGid, answer.gid);
  put_sid(rec + kLgGsid, answer.gsid);
  int kept = 0;
  for (int32_t i = 0; i < answer.ngroups; ++i) {
    const credutl_group_sid_t &g = answer.groups[i];
    // The record has room for 192 groups. Those beyond are left out of it, but their entries still
    // go into the group tables below.
    if (kept < NTCREDS_MAX_LOGON_GROUPS) {
      ntcreds_put32(rec + kLgGids + 4 * kept, g.gid);
      put_sid(rec + kLgSids + CREDUTL_SID_SIZE * kept, g.sid);
      ++kept;
    }
    Group entry;
    entry.name = g.name ? g.name : "";
    entry.gid = g.gid;
    entry.sid = g.sid;
    store_group_everywhere(entry);
  }
  // The count written is that of the groups kept, not the service's: 200 groups in the answer give
  // 192 here, which keeps readers inside the record.
  ntcreds_put32(rec + kLgCount, kept);
  if (phash_t *t = ntcreds_table(kLogon)) phash_enter(t, key.bytes, rec, NTCREDS_LOGON_RECORD_SIZE);

  Passwd p;
  p.user = answer.user_name ? answer.user_name : "";
  p.uid = answer.uid;
  p.usid = answer.usid;
  p.group = answer.group_name ? answer.group_name : "";
  p.gid = answer.gid;
  p.gsid = answer.gsid;
  // A home that ends in a separator gets a dot, so "C:\" becomes "C:\.". The test for empty comes
  // first because back() needs at least one character.
  if (env_home(&p.home) && !p.home.empty() && (p.home.back() == '/' || p.home.back() == '\\'))
    p.home += '.';
  store_passwd_everywhere(p);
  return 0;
}

Group find_grnam(const char *name, bool *found);

int load_logon_inner() {
  lookup_modes();
  const char *login = nt_getlogin();
  if (!login || id_helper().empty()) return kStatusNoLogin;
  LogonKey key(id_helper(), login);
  std::vector<unsigned char> rec(NTCREDS_LOGON_RECORD_SIZE);
  int32_t len = NTCREDS_LOGON_RECORD_SIZE;
  phash_t *t = ntcreds_table(kLogon);
  // A hit spares the mapping service. On a miss refresh fills `rec` as well as the table, so the
  // code below reads the same layout either way, even when the record could not be stored.
  if (!t || !phash_lookup(t, key.bytes, rec.data(), &len)) {
    int status = refresh(key, login, rec.data());
    if (status != 0) return status;
  }
  logon.attributes = uint32_t(ntcreds_get32(&rec[kLgAttr]));
  logon.uid = ntcreds_get32(&rec[kLgUid]);
  logon.usid = get_sid(&rec[kLgUsid]);
  logon.gid = ntcreds_get32(&rec[kLgGid]);
  logon.gsid = get_sid(&rec[kLgGsid]);
  int count = ntcreds_get32(&rec[kLgCount]);
  // The count comes from a shared file-backed table. A value outside 0 to 192 would index past the
  // record, so it is taken as no groups.
  if (count < 0 || count > NTCREDS_MAX_LOGON_GROUPS) count = 0;
  std::vector<int32_t> gids;
  std::vector<credutl_sid_t> sids;
  for (int i = 0; i < count; ++i) {
    gids.push_back(ntcreds_get32(&rec[kLgGids + 4 * i]));
    sids.push_back(get_sid(&rec[kLgSids + CREDUTL_SID_SIZE * i]));
  }
  const char *primary = std::getenv("QUILLON_PRIMARY_GROUP");
  if (primary && *primary) {
    bool found = false;
    // find_grnam calls prepare, which would start a second load; it does not, because load_logon
    // has already set logon.loaded. The group found replaces the primary group only if its SID is
    // among the user's own groups, and is otherwise ignored.
    Group g = find_grnam(primary, &found);
    if (found)
      for (const credutl_sid_t &s : sids)
        if (credutl_sid_eq(&s, &g.sid)) {
          logon.gid = g.gid;
          logon.gsid = g.sid;
          break;
        }
  }
  // The lists are rebuilt with the primary group taken from its place and put at the end, so it
  // appears exactly once: groups A, B, C with primary B become A, C, B.
  logon.gids.clear();
  logon.gsids.clear();
  logon.gids.reserve(sids.size() + 1);
  logon.gsids.reserve(sids.size() + 1);
  for (size_t i = 0; i < sids.size(); ++i) {
    if (credutl_sid_eq(&sids[i], &logon.gsid)) continue;
    logon.gids.push_back(gids[i]);
    logon.gsids.push_back(sids[i]);
  }
  logon.gids.push_back(logon.gid);
  logon.gsids.push_back(logon.gsid);
  return 0;
}

// The load is not re-entrant: a lookup that it makes must not start another.
int load_logon() {
  int &depth = logon.depth;
  // The condition also does the counting, and the matching decrement is in the assertion at the
  // end.
  PFM_ASSERT(depth++ == 0);
  // This is set before the work for two reasons: lookups made during the load must not start
  // another, and after a failed load prepare does not try again at every lookup.
  logon.loaded = true;
  int status = ks::no_throw(kStatusNoMemory, [] { return load_logon_inner(); });
  if (status != 0) {
    // The load may have failed after filling some fields, so the ids, SIDs and lists all go back
    // to their unset values and no mixture of old and new is left.
    logon.uid = CREDUTL_ID_ANY;
    logon.usid = CREDUTL_SID_DONTCARE;
    logon.gid = CREDUTL_ID_ANY;
    logon.gsid = CREDUTL_SID_DONTCARE;
    logon.gids.clear();
    logon.gsids.clear();
  }
  PFM_ASSERT(--depth == 0);
  return status;
}

// --- Lookups: cache of the key kind, then the platform's source, then the cache again ---

bool primed = false;
// `priming` marks a run in progress and turns a nested one away. `primed` is set only once the
// user's entry was found, so until then each lookup by name tries again.
bool priming = false;

Passwd find_pwsid(const credutl_sid_t &sid, bool *found);
Group find_grsid(const credutl_sid_t &sid, bool *found);

void prepare() {
  // The result is not looked at: without logon credentials the lookup still goes on to the cache
  // and the mapping service.
  if (!ntcreds_nt_family() && !logon.loaded) load_logon();
}

void prime_group(const credutl_sid_t &sid) {
  bool found = false;
  Group g = find_grsid(sid, &found);
  if (found) {
    if (g.name.find('\\') == std::string::npos) return;
    std::string s = ntcreds_short_name(g.name);
    // An entry already cached under the short name is left as it is, and the name nobody keeps its
    // fixed meaning.
    if (!is_nobody_name(s.c_str()) && !name_cached(kNameGr, s)) store_gr_name(s, g);
    return;
  }
  // A group that no source knows is recorded under the name nobody with its own gid and SID. Later
  // lookups by that SID or gid are then answered from the cache without asking the source again.
  Group stranger = nobody_group();
  stranger.gid = credutl_sid_to_gid(&sid);
  stranger.sid = sid;
  store_gr_sid(sid, stranger);
  store_gr_gid(stranger.gid, stranger);
}

// The short names of the current user and his groups, once per process, so that a name
// without its domain finds the user's own entries.
void prime_short_names() {
  if (primed || priming || !ntcreds_nt_family()) return;
  priming = true;
  credutl_whole_credentials_t whole{};
  if (credutl_get_whole_credentials(&whole) == 0) {
    struct Release {
      credutl_whole_credentials_t *w;
      ~Release() { credutl_free_whole_credentials(w); }
    } release{&whole};
    bool found = false;
    Passwd p = find_pwsid(whole.usid, &found);
    if (found) {
      primed = true;
      if (p.user.find('\\') != std::string::npos) {
        std::string s = ntcreds_short_name(p.user);
        // When the short user name is cached already, the groups are skipped too: they are primed
        // together with the user's name or not at all.
        if (!is_nobody_name(s.c_str()) && !name_cached(kNamePw, s)) {
          Passwd mine = p;
          // The entry under the short name takes the home directory from the environment, while
          // the entries under the uid and SID keep the account's. With no home in the environment
          // the account's stays here too.
          env_home(&mine.home);
          store_pw_name(s, mine);
          prime_group(whole.gsid);
          for (int i = 0; i < whole.ngroups; ++i) prime_group(whole.groups[i]);
        }
      }
    }
  }
  priming = false;
}

Passwd find_pwuid(int32_t uid, bool *found) {
  *found = false;
  prepare();
  Passwd p;
  // A cache hit returns at once. Otherwise the platform's source is asked and a success is stored
  // under the uid; a failure is not remembered, so the next call asks again.
  if (cached_passwd(kUidPw, &uid, &p)) {
    *found = true;
    return p;
  }
  if (ntcreds_nt_family())
    *found = nt_pw_by_uid(uid, &p);
  else
    *found = map_pw(0, &uid, &p);
  if (*found) store_pw_uid(uid, p);
  return p;
}

Passwd find_pwsid(const credutl_sid_t &sid, bool *found) {
  *found = false;
  // The nobody and don't-care SIDs name no account, so they fail here before the cache or any
  // source is touched.
  if (!sid_key_ok(sid)) return Passwd();
  prepare();
  Passwd p;
  if (cached_passwd(kSidPw, &sid, &p)) {
    *found = true;
    return p;
  }
  if (ntcreds_nt_family()) {
    nt_sid_t wsid;
    if (ntcreds_windows_sid(sid, &wsid)) {
      if (const nt_user_entry_t *e = nt_getpwsid_sid(&wsid)) {
        p = ntcreds_convert(*e);
        *found = true;
        store_pw_uid(p.uid, p);
      }
    } else {
      // A SID that is not of the Windows type is turned into its uid and looked up that way.
      // find_pwuid stores the entry under the uid, and the last step here adds it under the SID
      // that was asked.
      int32_t uid = credutl_sid_to_uid(&sid);
      if (!id_key_ok(uid)) return p;
      p = find_pwuid(uid, found);
    }
  } else if ((*found = map_pw(1, &sid, &p))) {
    store_pw_uid(p.uid, p);
    store_pw_name(p.user, p);
  }
  if (*found) store_pw_sid(sid, p);
  return p;
}

Passwd find_pwnam(const char *name, bool *found) {
  *found = false;
  prepare();
  // Priming must come before the cache is read, so that a first lookup of the user's own short
  // name already finds the entry made for it.
  prime_short_names();
  std::string key(name);
  Passwd p;
  NameKey k(key);
  if (k.ok && cached_passwd(kNamePw, k.bytes, &p)) {
    *found = true;
    return p;
  }
  // The name nobody, in any case, is answered here without asking the platform, so an account of
  // that name cannot replace the fixed entry.
  if (is_nobody_name(name)) {
    p = nobody_passwd();
    *found = true;
  } else if (ntcreds_nt_family()) {
    if (const nt_user_entry_t *e = nt_getpwnam_sid(name)) {
      p = ntcreds_convert(*e);
      *found = true;
      store_pw_uid(p.uid, p);
      store_pw_sid(p.usid, p);
    }
  } else if ((*found = map_pw(2, name, &p))) {
    store_pw_uid(p.uid, p);
    store_pw_sid(p.usid, p);
  }
  // The key is the name as it was asked, not the name in the entry, so "alice" and "CORP\alice"
  // each get their own copy.
  if (*found) store_pw_name(key, p);
  return p;
}

Group find_grgid(int32_t gid, bool *found) {
  *found = false;
  prepare();
  Group g;
  // Groups follow the same steps as users: a hit returns at once, and otherwise a success from the
  // source is stored under the gid asked. nt_gr_by_gid has by then stored it under its SID as
  // well.
  if (cached_group(kGidGr, &gid, &g)) {
    *found = true;
    return g;
  }
  if (ntcreds_nt_family())
    *found = nt_gr_by_gid(gid, &g);
  else
    *found = map_gr(0, &gid, &g);
  if (*found) store_gr_gid(gid, g);
  return g;
}

Group find_grsid(const credutl_sid_t &sid, bool *found) {
  *found = false;
  if (!sid_key_ok(sid)) return Group();
  prepare();
  Group g;
  if (cached_group(kSidGr, &sid, &g)) {
    *found = true;
    return g;
  }
  if (ntcreds_nt_family()) {
    nt_sid_t wsid;
    if (ntcreds_windows_sid(sid, &wsid)) {
      if (const nt_group_entry_t *e = nt_getgrsid_sid(&wsid)) {
        g = ntcreds_convert(*e);
        *found = true;
        store_gr_gid(g.gid, g);
      }
    } else {
      // As for users, a SID that is not of the Windows type goes by way of its number. The unset
      // ids are turned away first, because find_grgid would look them up like any other.
      int32_t gid = credutl_sid_to_gid(&sid);
      if (!id_key_ok(gid)) return g;
      g = find_grgid(gid, found);
    }
  } else if ((*found = map_gr(1, &sid, &g))) {
    store_gr_gid(g.gid, g);
    // The mapping service's entry is also stored under the name it gives, in full; no short form
    // is derived from it here.
    store_gr_name(g.name, g);
  }
  if (*found) store_gr_sid(sid, g);
  return g;
}

Group find_grnam(const char *name, bool *found) {
  *found = false;
  prepare();
  prime_short_names();
  std::string key(name);
  Group g;
  NameKey k(key);
  if (k.ok && cached_group(kNameGr, k.bytes, &g)) {
    *found = true;
    return g;
  }
  // load_logon_inner comes through here too when QUILLON_PRIMARY_GROUP is set, and the name nobody
  // then gives the nobody SID to match against the user's groups.
  if (is_nobody_name(name)) {
    g = nobody_group();
    *found = true;
  } else if (ntcreds_nt_family()) {
    if (const nt_group_entry_t *e = nt_getgrnam_sid(name)) {
      g = ntcreds_convert(*e);
      *found = true;
      store_gr_gid(g.gid, g);
      store_gr_sid(g.sid, g);
    }
  } else if ((*found = map_gr(2, name, &g))) {
    store_gr_gid(g.gid, g);
    store_gr_sid(g.sid, g);
  }
  if (*found) store_gr_name(key, g);
  return g;
}

// --- The module's answers: each lookup kind's record, overwritten by its next call ---

struct PasswdOut {
  credutl_passwd_sid_t entry;
  std::string user, group, gecos, home;
};
struct GroupOut {
  credutl_group_sid_t entry;
  std::string name;
};
// One record serves all three passwd lookups and another all three group lookups. A pointer from
// credutl_getpwuid is thus overwritten by a later credutl_getpwnam, but not by credutl_getgrgid.
PasswdOut passwd_out;
GroupOut group_out;

credutl_passwd_sid_t *hand_out(const Passwd &p) {
  PasswdOut &o = passwd_out;
  // The strings are assigned before their addresses are taken below, because an assignment may
  // move a string's characters.
  o.user = p.user;
  o.group = p.group;
  o.gecos = p.gecos;
  o.home = p.home;
  o.entry.user.name = o.user.data();
  o.entry.user.uid = p.uid;
  o.entry.user.sid = p.usid;
  o.entry.group.name = o.group.data();
  o.entry.group.gid = p.gid;
  o.entry.group.sid = p.gsid;
  o.entry.gecos = o.gecos.data();
  o.entry.home = o.home.data();
  return &o.entry;
}

credutl_group_sid_t *hand_out(const Group &g) {
  GroupOut &o = group_out;
  o.name = g.name;
  o.entry.name = o.name.data();
  o.entry.gid = g.gid;
  o.entry.sid = g.sid;
  return &o.entry;
}

template <class Find>
credutl_passwd_sid_t *passwd_edge(Find find) {
  // An exception of the C++ library gives null, so the caller sees running out of memory as "not
  // found".
  return ks::no_throw(static_cast<credutl_passwd_sid_t *>(nullptr), [&] {
    bool found = false;
    Passwd p = find(&found);
    return found ? hand_out(p) : nullptr;
  });
}

template <class Find>
credutl_group_sid_t *group_edge(Find find) {
  return ks::no_throw(static_cast<credutl_group_sid_t *>(nullptr), [&] {
    bool found = false;
    Group g = find(&found);
    return found ? hand_out(g) : nullptr;
  });
}

// The user and group SIDs have separate storage, so the two returned pointers can be used side by
// side; each is overwritten by the next call of its own function.
credutl_sid_t current_usid;
credutl_sid_t current_gsid;

// The caller's two SIDs converted from the token caches, per thread, with the caches'
// generation they were read under: a SID is kept only once read whole (a failed read or a SID
// that does not fit is read again at the next call, as before).  All zero at a thread's start
// (no generation is 0), so that the record needs no initialisation code.
struct OwnSids {
  uint64_t generation;
  bool user;
  bool group;
  credutl_sid_t sids[2];
};
// With the initial-exec model the record is reached at a fixed offset from the thread pointer,
// without a call. It takes space in the static TLS block, which is limited for a library loaded at
// run time, so the record should stay small.
[[gnu::tls_model("initial-exec")]] thread_local OwnSids own_sids;

// The platform does not change once known.
bool nt_family_kept() {
  static const bool nt = ntcreds_nt_family();
  return nt;
}

// The thread's record, emptied when the token caches were dropped since it was filled.
OwnSids &own_record() {
  OwnSids &o = own_sids;
  const uint64_t g = nt_token_caches_generation();
  if (o.generation != g) {
    // The generation is noted and both flags are cleared together, so each SID is converted again
    // at its next use. The old bytes stay in `sids`, which may therefore be read only where the
    // flag is set.
    o.generation = g;
    o.user = o.group = false;
  }
  return o;
}

// The user's (0) or primary group's (1) SID from the token caches; NOBODY when unknown.
const credutl_sid_t &own_nt_sid(int which) {
  OwnSids &o = own_record();
  bool &have = which == 0 ? o.user : o.group;
  credutl_sid_t &out = o.sids[which];
  if (!have) {
    out = CREDUTL_SID_NOBODY;
    nt_sid_t *sid = nullptr;
    if ((which == 0 ? nt_get_user_sid(&sid) : nt_getgroup_sid(&sid)) && sid)
      credutl_nt_sid_to_sid(sid, &out);
    have = out.type != CREDUTL_SID_TYPE_NOBODY;
  }
  return out;
}
std::string login_out;

// "QUILLON_GRP_LIMIT" when it is set, not empty and only decimal digits; else -1.
long group_limit() {
  const char *v = std::getenv("QUILLON_GRP_LIMIT");
  if (!v || !*v) return -1;
  // strtol alone would accept leading spaces, a sign and trailing text, so each character is
  // checked first. "16" gives 16, "007" gives 7, and "-1" or "16x" mean no limit. A number too
  // large for a long sets errno and also means no limit.
  for (const char *c = v; *c; ++c)
    if (*c < '0' || *c > '9') return -1;
  errno = 0;
  long n = std::strtol(v, nullptr, 10);
  return errno ? -1 : n;
}

// --- The cache report ---

std::string ntcreds_sid_text(const credutl_sid_t &sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buf);
}

void print_passwd(const Passwd &p) {
  std::printf("User: %s UID: %d (0x%x) %s Group: %s GID: %d (0x%x) %s Gecos: %s Home: %s\n",
              p.user.c_str(), p.uid, unsigned(p.uid), ntcreds_sid_text(p.usid).c_str(),
              p.group.c_str(), p.gid, unsigned(p.gid), ntcreds_sid_text(p.gsid).c_str(),
              p.gecos.c_str(), p.home.c_str());
}

void print_group_tail(const Group &g) {
  std::printf("%s GID: %d (0x%x) %s\n", g.name.c_str(), g.gid, unsigned(g.gid),
              ntcreds_sid_text(g.sid).c_str());
}

// One table: its name, one line per entry, "    Empty" without entries, and a blank line.
template <class Line>
void dump_table(NtcredsTable t, Line line) {
  const TableSpec &s = kTables[t];
  std::printf("%s\n", s.name);
  phash_t *tab = ntcreds_table(t);
  int n = 0;
  if (tab) {
    // The buffers take their sizes from the table's own row, so one function can walk tables with
    // different keys and records.
    std::vector<unsigned char> key(size_t(s.key_size)), data(size_t(s.data_size));
    void *cursor = nullptr;
    while (phash_next(tab, &cursor, key.data(), s.key_size, data.data(), s.data_size)) {
      line(key.data(), data.data());
      ++n;
    }
  }
  // A table that could not be opened also prints as empty.
  if (n == 0) std::printf("    Empty\n");
  std::printf("\n");
}

void dump_logon() {
  dump_table(kLogon, [](const unsigned char *key, const unsigned char *rec) {
    std::printf("    %s:%s -> Attrib:", get_text(key + kKeyHost, kHostMax + 1).c_str(),
                get_text(key + kKeyLogin, kNtcredsNameMax + 1).c_str());
    uint32_t attr = uint32_t(ntcreds_get32(rec + kLgAttr));
    if (attr & CREDMAP_ATTR_SID_TYPE_UNIX) std::printf(" %s", "SID_TYPE_UNIX");
    if (attr & CREDMAP_ATTR_SID_TYPE_NT) std::printf(" %s", "SID_TYPE_NT");
    int32_t uid = ntcreds_get32(rec + kLgUid), gid = ntcreds_get32(rec + kLgGid);
    std::printf(" UID: %d (0x%x) %s GID: %d (0x%x) %s", uid, unsigned(uid),
                ntcreds_sid_text(get_sid(rec + kLgUsid)).c_str(), gid, unsigned(gid),
                ntcreds_sid_text(get_sid(rec + kLgGsid)).c_str());
    int count = ntcreds_get32(rec + kLgCount);
    // The stored count is bounded again here, because the report reads the shared record directly
    // and not through load_logon_inner.
    if (count > NTCREDS_MAX_LOGON_GROUPS) count = NTCREDS_MAX_LOGON_GROUPS;
    for (int i = 0; i < count; ++i) {
      int32_t g = ntcreds_get32(rec + kLgGids + 4 * i);
      std::printf("%s%d (0x%x) %s", i == 0 ? " Groups: " : ", ", g, unsigned(g),
                  ntcreds_sid_text(get_sid(rec + kLgSids + CREDUTL_SID_SIZE * i)).c_str());
    }
    std::printf("\n");
  });
}

void dump_caches() {
  // The logon table is filled only off the NT family, so it is reported only there. The table of
  // driver logon credentials is left out of the report on every platform.
  if (!ntcreds_nt_family()) dump_logon();
  auto id_key = [](const unsigned char *key) {
    int32_t id;
    // The key arrives as plain bytes with no promise of alignment, so the id is copied out and not
    // read through a cast.
    std::memcpy(&id, key, 4);
    std::printf("    %d (0x%x) -> ", id, unsigned(id));
  };
  auto name_key = [](const unsigned char *key) {
    std::printf("    %s -> ", get_text(key, NTCREDS_NAME_KEY_SIZE).c_str());
  };
  auto sid_key = [](const unsigned char *key) {
    std::printf("    %s -> ", ntcreds_sid_text(get_sid(key)).c_str());
  };
  dump_table(kUidPw, [&](const unsigned char *k, const unsigned char *d) {
    id_key(k);
    print_passwd(unpack_passwd(d));
  });
  dump_table(kNamePw, [&](const unsigned char *k, const unsigned char *d) {
    name_key(k);
    print_passwd(unpack_passwd(d));
  });
  dump_table(kSidPw, [&](const unsigned char *k, const unsigned char *d) {
    sid_key(k);
    print_passwd(unpack_passwd(d));
  });
  dump_table(kGidGr, [&](const unsigned char *k, const unsigned char *d) {
    id_key(k);
    print_group_tail(unpack_group(d));
  });
  dump_table(kNameGr, [&](const unsigned char *k, const unsigned char *d) {
    name_key(k);
    print_group_tail(unpack_group(d));
  });
  dump_table(kSidGr, [&](const unsigned char *k, const unsigned char *d) {
    sid_key(k);
    print_group_tail(unpack_group(d));
  });
  std::fflush(stdout);
}

}  // namespace

// --- Lookups ---

credutl_passwd_sid_t *credutl_getpwuid(credutl_uid_t uid) {
  return passwd_edge([&](bool *found) { return find_pwuid(uid, found); });
}

credutl_passwd_sid_t *credutl_getpwnam(const char *name) {
  return passwd_edge([&](bool *found) { return find_pwnam(name, found); });
}

credutl_passwd_sid_t *credutl_getpwsid(const credutl_sid_t *sid) {
  // The SID is dereferenced without a test, so it must not be null.
  return passwd_edge([&](bool *found) { return find_pwsid(*sid, found); });
}

credutl_group_sid_t *credutl_getgrgid(credutl_gid_t gid) {
  return group_edge([&](bool *found) { return find_grgid(gid, found); });
}

credutl_group_sid_t *credutl_getgrnam(const char *name) {
  return group_edge([&](bool *found) { return find_grnam(name, found); });
}

credutl_group_sid_t *credutl_getgrsid(const credutl_sid_t *sid) {
  return group_edge([&](bool *found) { return find_grsid(*sid, found); });
}

void ntcreds_update_getgrsid_cache(const credutl_sid_t *sid, const credutl_group_sid_t *entry) {
  // The entry goes under the given SID only, not under its gid or name. A name over 321 bytes, or
  // running out of memory, leaves the cache as it was, and the caller is not told.
  ks::no_throw([&] {
    Group g;
    g.name = entry->name ? entry->name : "";
    g.gid = entry->gid;
    g.sid = entry->sid;
    store_gr_sid(*sid, g);
  });
}

// --- The current process ---

const credutl_sid_t *credutl_getusid(void) {
  current_usid = CREDUTL_SID_NOBODY;
  if (nt_family_kept()) {
    current_usid = own_nt_sid(0);
  } else if (load_logon() == 0) {
    current_usid = logon.usid;
  }
  return &current_usid;
}

const credutl_sid_t *credutl_getgsid(void) {
  current_gsid = CREDUTL_SID_NOBODY;
  if (nt_family_kept()) {
    current_gsid = own_nt_sid(1);
  } else if (load_logon() == 0) {
    current_gsid = logon.gsid;
  }
  return &current_gsid;
}

const credutl_sid_t *credutl_get_own_sids(void) {
  OwnSids &o = own_sids;
  if (nt_family_kept()) {
    // When both SIDs are held under the current generation nothing is converted and the thread's
    // array is returned as it is. Otherwise own_nt_sid refreshes what is missing; the user's SID
    // is at index 0 and the primary group's at 1.
    if (!o.user || !o.group || o.generation != nt_token_caches_generation()) {
      own_nt_sid(0);
      own_nt_sid(1);
    }
  } else {
    o.sids[0] = *credutl_getusid();
    o.sids[1] = *credutl_getgsid();
  }
  return o.sids;
}

int credutl_getgroups(int count, credutl_sid_t *sids) {
  if (!ntcreds_nt_family()) {
    if (load_logon() != 0) return -1;
    int n = int(logon.gsids.size());
    if (count == 0) return n;
    // A short array gets the first `count` groups without an error. The primary group is last in
    // the list, so it is the first to be cut off: 5 groups into room for 3 leave it out.
    if (count < n) n = count;
    for (int i = 0; i < n; ++i) sids[i] = logon.gsids[size_t(i)];
    return n;
  }
  // The answer to a count of 0 is not reduced by QUILLON_GRP_LIMIT, so an array sized by it has
  // room enough for the later call.
  if (count == 0) return nt_getgroups_sid(0, nullptr);
  if (count < 0) return -1;
  // Up to 32 SIDs fit on the stack; more take a heap array.
  nt_sid_t *local[CREDUTL_MAX_GROUPS];
  std::unique_ptr<nt_sid_t *[], void (*)(nt_sid_t **)> heap(nullptr, [](nt_sid_t **p) {
    std::free(p);
  });
  nt_sid_t **list = local;
  if (count > CREDUTL_MAX_GROUPS) {
    heap.reset(static_cast<nt_sid_t **>(std::calloc(size_t(count), sizeof(nt_sid_t *))));
    if (!heap) {
      errno = ENOMEM;
      return -1;
    }
    list = heap.get();
  }
  int n = nt_getgroups_sid(count, list);
  if (n < 0) return -1;
  long limit = group_limit();
  // The limit shortens the list after it was read: 40 groups with a limit of 16 return 16, and a
  // limit of 0 returns none.
  if (limit >= 0 && n > limit) n = int(limit);
  for (int i = 0; i < n; ++i) credutl_nt_sid_to_sid(list[i], &sids[i]);
  return n;
}

const char *unix_nt_getlogin(void) {
  return ks::no_throw(static_cast<const char *>(nullptr), [] () -> const char * {
    const char *login = nt_getlogin();
    if (!login) return nullptr;
    std::string name = login;
    if (!ntcreds_nt_family()) {
      Passwd p;
      NameKey k(name);
      // Off the NT family the spelling of the cached entry is preferred. The cache matches names
      // without regard to case, so it may differ from the login's. Only the cache is read, so this
      // call does not load the logon credentials.
      if (k.ok && cached_passwd(kNamePw, k.bytes, &p)) name = p.user;
    }
    // The text is kept in login_out because the caller receives a pointer; it is good until the
    // next call.
    login_out = ntcreds_short_name(name);
    return login_out.c_str();
  });
}

int credutl_get_helper_attribute(void) {
  if (ntcreds_nt_family()) return 0;
  return ks::no_throw(0, [] {
    const char *login = nt_getlogin();
    if (login && !id_helper().empty()) {
      // The stored logon record is tried first, without starting a load; the service is asked only
      // when there is none. A result of 0 can mean no bits as well as a failure at any step.
      LogonKey key(id_helper(), login);
      std::vector<unsigned char> rec(NTCREDS_LOGON_RECORD_SIZE);
      if (lookup_record(kLogon, key.bytes, rec.data(), NTCREDS_LOGON_RECORD_SIZE))
        return ntcreds_get32(&rec[kLgAttr]);
    }
    NtcredsHandle h = mapper();
    uint32_t bits = 0;
    if (h && credmap_get_attribute(h.get(), &bits) == 0) return int(bits);
    return 0;
  });
}

// --- Driver logon credentials ---

int ntlogon_cred_add_entry(const void *record) {
  phash_t *t = ntcreds_table(kDriver);
  // The record serves as its own key: its first NTLOGON_CRED_KEY_SIZE bytes must be the SID under
  // which ntlogon_cred_delete_entry later finds it.
  return t ? phash_enter(t, record, record, NTLOGON_CRED_RECORD_SIZE) : 0;
}

int ntlogon_cred_next_entry(void **cursor, void *key, void *record) {
  phash_t *t = ntcreds_table(kDriver);
  if (!t) {
    // Without the table a scan begun earlier is ended and the cursor cleared, so the caller's loop
    // stops here with nothing left to release.
    phash_term_scan(cursor);
    *cursor = nullptr;
    return 0;
  }
  return phash_next(t, cursor, key, NTLOGON_CRED_KEY_SIZE, record, NTLOGON_CRED_RECORD_SIZE);
}

int ntlogon_cred_delete_entry(const credutl_sid_t *sid) {
  phash_t *t = ntcreds_table(kDriver);
  return t ? phash_delete(t, sid) : 0;
}

// --- Diagnostics ---

void ntcreds_dump_cache(void) { ks::no_throw([] { dump_caches(); }); }
