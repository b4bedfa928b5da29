// SIDs, the current access token and its privileges.
#include "nt/ntsec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_sec.h"
#include "nt/ntregy.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"
#include "ntaccount_priv.h"
#include "ntcache_priv.h"

namespace {

// nt_str_to_sid copies at most this many characters into a local buffer before it splits the text,
// so the buffer needs one more byte for the terminator.
constexpr size_t kMaxSidText = 99;        // characters of a SID text that are read
// Sizes the subs array of nt_str_to_sid. A ninth sub-authority makes the parse fail instead of
// writing past the array.
constexpr int kMaxParsedSubs = 8;         // sub-authorities a SID text may give
constexpr size_t kSidTextBuffer = 184;    // holds the text of any SID

// The null test comes first so that callers can pass on a pointer they were given unchecked. The
// other SID tests here call this before they read a field of the SID.
bool ntsec_valid(const nt_sid_t *sid) { return sid && host_sid_is_valid(sid); }

// Needs a SID that has already passed ntsec_valid; callers put that test to the left of this one
// in the same && chain.
bool nt_authority(const nt_sid_t *sid) { return host_sid_authority(sid) == HOST_NT_AUTHORITY; }

// An S-1-5-21 SID with a domain part: at least the 21 and one more sub-authority.
bool account_domain_form(const nt_sid_t *sid) {
  return ntsec_valid(sid) && nt_authority(sid) && sid->sub_authority_count >= 2 &&
         sid->sub_authority[0] == HOST_RID_NON_UNIQUE;
}

// The kind of the domain part of `sid`, NTX_DOMAIN_UNKNOWN when it has none.
int domain_kind(const nt_sid_t *sid) {
  // ntx_split_sid allocates the domain part, so it must be freed here once its kind is known. The
  // offset is required by the call but has no use here.
  nt_sid_t *domain = nullptr;
  if (ntx_split_sid(sid, &domain) != 0) return NTX_DOMAIN_UNKNOWN;
  uint32_t offset = 0;
  int kind = ntx_get_domain_sid_type(domain, &offset);
  free(domain);
  return kind;
}

// A field of a SID text: the whole field one number of at most `max`.
bool parse_field(const char *field, unsigned long max, uint32_t *out) {
  // strtoull skips leading blanks, and it accepts a sign, wrapping a negative number round to a
  // huge one. Such fields and empty ones are therefore turned away before the conversion.
  if (*field == '\0' || *field == '-' || *field == '+' || *field == ' ') return false;
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the text choose the notation: "32" and "0x20" both give 32, while a leading zero
  // means octal, so "010" gives 8.
  unsigned long long v = strtoull(field, &end, 0);
  // errno was cleared above because strtoull reports overflow through it and leaves it alone on
  // success. The test on *end refuses trailing characters, so "12x" is not read as 12.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = uint32_t(v);
  return true;
}

// A SID is 8 bytes of header (revision, count, six authority bytes) and 4 bytes per sub-authority,
// so five of them take 8 + 4 * 5 = 28 bytes. The block is zeroed, which lets nt_str_to_sid set
// just the last authority byte. Release it with free(); NULL means no memory.
nt_sid_t *alloc_sid(uint32_t count) {
  return static_cast<nt_sid_t *>(calloc(1, 8 + 4 * size_t(count)));
}

// Takes the status as an argument, so the caller must fetch the last error before another host
// call can replace it.
void ntsec_trace(const char *call, int line, uint32_t status) {
  nt_debug_trace("NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 "ntsec.cpp", line, status);
}
// A macro and not a function, so that __LINE__ is the line of the failing call.
#define TRACE_FAILURE(call, status) ntsec_trace(call, __LINE__, status)

// Closes a token handle on scope exit.
struct TokenGuard {
  // Both NULL and NT_NO_TOKEN stand for no handle. Code whose open call failed resets this to NULL
  // where the call may have left something in it, so that the destructor has nothing to close.
  nt_token_t token = nullptr;
  ~TokenGuard() {
    if (token && token != NT_NO_TOKEN) host_close_token(token);
  }
};

// --- Token caches ---
//
// Filled on first use and dropped together by nt_flush_token_caches.  No lock: see the header.

struct NtsecTokenCaches {
  // The have_ and found flags are separate from the SIDs because a zeroed SID says nothing about
  // whether it was looked up. For the logon SID, have_logon with logon_found false records that
  // the groups were searched without a match.
  bool have_user = false;
  nt_sid_t user{};
  nt_token_groups_t *groups = nullptr;  // from nt_get_token_info, freed with free()
  bool have_logon = false;
  bool logon_found = false;
  nt_sid_t logon{};
  // In this and the next two fields -1 means not yet determined, while 0 and 1 are remembered
  // answers. Failures to read the token are not stored, so the next call tries again.
  int privileged = -1;
  int administrators = -1;
  int chown = -1;  // both ownership privileges held
};

// The static is built at the first call, so code running during the start-up of other files can
// use it whatever the order of initialization.
NtsecTokenCaches &caches() {
  static NtsecTokenCaches c;
  return c;
}

// Moves each time the token caches are dropped (nt_token_caches_generation).
std::atomic<uint64_t> token_generation{1};

// A product group SID once found; looked for again at each call while it is not.
struct GroupCache {
  // Kept apart from the token caches because the group's SID does not depend on who the current
  // user is; nt_flush_token_caches leaves it alone.
  bool found = false;
  nt_sid_t sid{};
};

GroupCache &group_cache() {
  static GroupCache g;
  return g;
}

// The privileges of the current token, allocated (free()); NULL when they cannot be read.
nt_token_privileges_t *token_privileges() {
  // The guard closes the token on each return path. The block from nt_get_token_info is separate
  // memory and stays valid after the handle is closed.
  TokenGuard guard;
  int thread = 0;
  if (nt_open_current_token(NT_TOKEN_QUERY, &thread, &guard.token) != 0) return nullptr;
  void *buf = nullptr;
  if (nt_get_token_info(NT_TOKEN_PRIVILEGES_CLASS, guard.token, &buf) != 0) return nullptr;
  return static_cast<nt_token_privileges_t *>(buf);
}

// Turns a privilege's name into the LUID this system uses for it. Tokens list privileges by LUID,
// so the comparison functions need this first.
bool privilege_value(const char *name, nt_luid_t *out) {
  if (host_lookup_privilege_value(nullptr, name, out)) return true;
  TRACE_FAILURE("LookupPrivilegeValue", host_get_last_error());
  return false;
}

bool same_luid(const nt_luid_t &a, const nt_luid_t &b) {
  return a.low == b.low && a.high == b.high;
}

// The attributes of privilege `luid` in `privs`, or -1 when the list does not hold it.
int64_t privilege_attributes(const nt_token_privileges_t *privs, const nt_luid_t &luid) {
  for (uint32_t i = 0; i < privs->privilege_count; i++)
    if (same_luid(privs->privileges[i].luid, luid)) return privs->privileges[i].attributes;
  return -1;
}

constexpr const char *kTakeOwnership = "SeTakeOwnershipPrivilege";
constexpr const char *kRestore = "SeRestorePrivilege";
constexpr const char *kCreateGlobal = "SeCreateGlobalPrivilege";

// Gives the current token a new privilege state.  *status is the adjustment's outcome: 0, or
// ERROR_NOT_ALL_ASSIGNED when some privilege was not held.  false when the call failed (traced).
bool adjust(const nt_token_privileges_t *state, nt_token_privileges_t *previous,
            uint32_t *status) {
  // When previous is given it must point to at least NT_SAVED_PRIVILEGES_SIZE bytes, since that
  // size is what the host call is told. NT_TOKEN_QUERY is requested as well because reading back
  // the previous state requires it.
  TokenGuard guard;
  int thread = 0;
  if (nt_open_current_token(NT_TOKEN_ADJUST_PRIVILEGES | NT_TOKEN_QUERY, &thread,
                            &guard.token) != 0)
    return false;
  uint32_t returned = 0;
  // The call reports success even when it could not assign every privilege, and tells the two
  // cases apart through the last error. That error has to be read straight after it, before the
  // guard's destructor makes another host call.
  if (!host_adjust_token_privileges(guard.token, false, state,
                                    previous ? NT_SAVED_PRIVILEGES_SIZE : 0, previous,
                                    previous ? &returned : nullptr)) {
    TRACE_FAILURE("AdjustTokenPrivileges", host_get_last_error());
    return false;
  }
  *status = host_get_last_error();
  return true;
}

// An empty record means that the enabling call changed nothing, so there is nothing to put back.
// The outcome is dropped because the callers return no value.
void restore(const nt_token_privileges_t *saved) {
  if (!saved || saved->privilege_count == 0) return;
  uint32_t status = 0;
  adjust(saved, nullptr, &status);
}

// A TOKEN_PRIVILEGES record for up to two privileges.
struct TwoPrivileges {
  // The fields follow the layout of nt_token_privileges_t, whose array is sized by its count. This
  // gives room for two entries on the stack, and the assertion below breaks the build if the sizes
  // drift apart.
  uint32_t privilege_count;
  nt_luid_and_attributes_t privileges[2];
};
static_assert(sizeof(TwoPrivileges) == NT_TOKEN_PRIVILEGES_SIZE(2));

// The result points into p and is good for as long as p lives. privilege_count says how many
// entries a reader may use, so a record with a count of 1 leaves the second entry unread.
const nt_token_privileges_t *as_privileges(const TwoPrivileges &p) {
  return reinterpret_cast<const nt_token_privileges_t *>(&p);
}

// --- The product group's name ---

constexpr size_t kGroupNameBuffer = 322;     // 321 characters and the terminator
// This bit in the configuration value and the form of the stored name have to change together;
// nt_install_update writes both, and group_name reads the bit to decide whether to decode.
constexpr uint32_t kScrambledName = 0x800;   // InstallConfiguration: the name is scrambled
constexpr const char *kDefaultGroup = "quillon";

// The scramble of the stored group name.  It hides the name from a casual look at the registry
// and nothing more: the key is in this code, so anyone who has it reads the name.
//
// Three bytes give four 6-bit values; each is mixed with the entry of kMix at a position that
// starts at a value taken from the clock and advances per symbol, and written as a character
// of kAlphabet.  A last symbol carries the start position mixed with the exclusive-or of all
// the written values, so that the reader recovers it.
constexpr char kAlphabet[] = "n36RTpO0iNwX8Emj1BYxfvLVGA9SuCPbtDshl7UIcHkQyW4agZ5K_FM-oJ2dreqz";
// The alphabet and this table are part of the stored format. A change to either one makes names
// that are already in the registry decode to something else or not at all.
constexpr uint8_t kMix[64] = {1,  0,  59, 2,  15, 26, 32, 42, 25, 7,  43, 24, 21, 28, 47, 9,
                              10, 33, 27, 38, 50, 54, 34, 23, 36, 41, 62, 20, 52, 37, 44, 48,
                              11, 19, 8,  53, 6,  5,  17, 61, 29, 57, 45, 22, 40, 4,  3,  55,
                              56, 63, 39, 35, 58, 51, 13, 46, 12, 30, 60, 31, 18, 49, 16, 14};
// 64 symbols and the terminator: one symbol for each value that 6 bits can take.
static_assert(sizeof kAlphabet == 65);

// The value of a symbol, or -1 for a character outside the alphabet.
int symbol_value(unsigned char ch) {
  // The terminator needs its own test, since strchr finds the NUL at the end of the alphabet and
  // would give it the value 64, which is no 6-bit value.
  if (ch >= 128) return -1;
  const char *at = strchr(kAlphabet, ch);
  return ch && at ? int(at - kAlphabet) : -1;
}

// Splits up to three bytes into values; n bytes give n + 1 values.
int ntsec_split(const unsigned char *b, size_t n, uint8_t v[4]) {
  uint8_t b0 = b[0], b1 = n > 1 ? b[1] : 0, b2 = n > 2 ? b[2] : 0;
  v[0] = b0 & 0x3F;
  v[1] = uint8_t((b0 >> 6) | ((b1 & 0x0F) << 2));
  v[2] = uint8_t((b1 >> 4) | ((b2 & 0x03) << 4));
  v[3] = uint8_t(b2 >> 2);
  return int(n) + 1;
}

// Joins n + 1 values back into n bytes; false when a value holds bits no byte gave.
bool ntsec_join(const uint8_t v[4], size_t n, unsigned char *b) {
  b[0] = uint8_t(v[0] | ((v[1] & 0x03) << 6));
  if (n == 1) return (v[1] >> 2) == 0;
  b[1] = uint8_t((v[1] >> 2) | ((v[2] & 0x0F) << 4));
  if (n == 2) return (v[2] >> 4) == 0;
  b[2] = uint8_t((v[2] >> 4) | (v[3] << 2));
  return true;
}

std::string scramble(std::string_view plain, unsigned start) {
  std::string out;
  // An empty name stays empty, without even the closing symbol; unscramble accepts the empty text
  // in the same way.
  if (plain.empty()) return out;
  unsigned pos = start % 64;
  unsigned all = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(plain.data());
  for (size_t i = 0; i < plain.size(); i += 3) {
    uint8_t v[4];
    // The last group may have one or two bytes and then gives two or three symbols. A 5-byte name
    // becomes 4 + 3 symbols and the closing one, 8 characters in all.
    int count = ntsec_split(bytes + i, std::min<size_t>(3, plain.size() - i), v);
    for (int k = 0; k < count; k++) {
      uint8_t w = uint8_t(v[k] ^ kMix[pos]);
      // The exclusive-or of two values below 64 stays below 64, so w is a valid index into the
      // alphabet.
      all ^= w;
      out += kAlphabet[w];
      pos = (pos + 1) % 64;
    }
  }
  // Hides the start position among the other symbols. With start 5 and written values 3 and 9, all
  // is 10 and the closing value is 5 ^ 10 = 15; the reader computes 15 ^ 10 = 5.
  out += kAlphabet[(start % 64) ^ all];
  return out;
}

// False when `text` is not a scrambled name (a foreign character, a wrong length, a NUL).
bool unscramble(std::string_view text, std::string *plain) {
  // The output is cleared first and then filled group by group, so after a false return it may
  // hold the part that was decoded before the fault was met.
  plain->clear();
  if (text.empty()) return true;
  std::vector<uint8_t> w;
  w.reserve(text.size());
  for (char ch : text) {
    int v = symbol_value(static_cast<unsigned char>(ch));
    if (v < 0) return false;
    w.push_back(uint8_t(v));
  }
  size_t symbols = w.size() - 1;
  // The closing symbol is not counted. A group of n bytes has n + 1 symbols, so a remainder of 2,
  // 3 or 0 is possible, but a single leftover symbol can stand for no byte.
  if (symbols == 0 || symbols % 4 == 1) return false;
  unsigned all = 0;
  for (size_t i = 0; i < symbols; i++) all ^= w[i];
  // The closing symbol is needed before the first group can be read, which is why the whole text
  // is turned into values beforehand.
  unsigned pos = (w.back() ^ all) % 64;
  for (size_t i = 0; i < symbols; i += 4) {
    size_t count = std::min<size_t>(4, symbols - i);
    uint8_t v[4] = {};
    // The position must advance once per symbol and wrap at 64 exactly as in scramble, running on
    // from one group to the next.
    for (size_t k = 0; k < count; k++) {
      v[k] = uint8_t(w[i + k] ^ kMix[pos]);
      pos = (pos + 1) % 64;
    }
    unsigned char b[3];
    if (!ntsec_join(v, count - 1, b)) return false;
    for (size_t k = 0; k + 1 < count; k++) {
      // The name is used as a C string from here on, so a NUL inside it would cut it short without
      // notice.
      if (b[k] == 0) return false;
      *plain += char(b[k]);
    }
  }
  return true;
}

// The product group's name, read once per process.
const char *group_name() {
  // The returned pointer refers to this static buffer and stays valid for the life of the process.
  // A change to the registry value is not seen until the process starts again.
  static char name[kGroupNameBuffer];
  static bool read = false;
  if (read) return name;
  read = true;
  // A value that cannot be read and one that is empty both lead to the default name.
  if (ntregy_get_param(NTREGY_PARAM_QUILLON_GROUP_NAME, sizeof name, name, nullptr) != 0 ||
      name[0] == '\0')
    snprintf(name, sizeof name, "%s", kDefaultGroup);
  uint32_t config = 0;
  if (ntregy_get_param(NTREGY_PARAM_INSTALL_CONFIGURATION, sizeof config, &config, nullptr) == 0 &&
      (config & kScrambledName)) {
    bool decoded = host_no_throw_with([] { return false; }, [&] {
      std::string plain;
      // The decoded name is built aside and copied over the stored form only when it is complete
      // and fits with its terminator, so a failed decoding leaves the buffer as it was read.
      if (!unscramble(name, &plain) || plain.size() >= sizeof name) return false;
      memcpy(name, plain.c_str(), plain.size() + 1);
      return true;
    });
    // A name that does not decode is returned as it stands in the registry, without the domain
    // step below.
    if (!decoded) return name;
  }
  char domain[kGroupNameBuffer];
  // A leading ".\" stands for this computer's account domain: with the domain HOST, ".\staff"
  // becomes "HOST\staff". The result is built in a second buffer because the source of the tail is
  // name itself. If it would not fit, the short form stays.
  if (name[0] == '.' && name[1] == '\\' && ntx_account_domain_name(domain, sizeof domain)) {
    char full[kGroupNameBuffer];
    int n = snprintf(full, sizeof full, "%s\\%s", domain, name + 2);
    if (n > 0 && size_t(n) < sizeof full) memcpy(name, full, size_t(n) + 1);
  }
  return name;
}

// --- The per-host switches ---

constexpr size_t kMaxSwitchName = 46;     // a switch's value name is shorter than this
constexpr size_t kComputerNameBuffer = 16;

// The text hash of the host-wide tables, over bytes taken as signed.
int32_t text_hash(const char *text) {
  uint32_t h = 0;
  for (const char *p = text; *p; p++) {
    int32_t byte = static_cast<signed char>(*p);
    h = h + ((h << 7) ^ uint32_t(byte));
  }
  return int32_t(h);
}

// The switch `param` for this computer: "<name>_<hash>" read as a number under the product
// key.  Returns 1 with *value when it is set, 0 when it is absent, -1 when the computer name
// cannot be read or the value name would be too long.
int read_switch(const char *param, uint32_t *value) {
  char computer[kComputerNameBuffer];
  bool named = host_no_throw_with([] { return false; }, [&] {
    std::string name = host_computer_name();
    if (name.empty() || name.size() >= sizeof computer) return false;
    memcpy(computer, name.c_str(), name.size() + 1);
    return true;
  });
  if (!named) return -1;
  char value_name[kMaxSwitchName];
  // The hash is printed as a signed number, so the value name can contain a minus sign after the
  // underscore.
  int n = snprintf(value_name, sizeof value_name, "%s_%d", param, int(text_hash(computer)));
  if (n < 0 || size_t(n) >= sizeof value_name) return -1;
  uint32_t size = sizeof *value;
  if (ntregy_get_value(NT_HKEY_LOCAL_MACHINE, ntregy_get_common_key(), value_name, value, &size,
                       nullptr) != 0)
    return 0;
  return 1;
}

// One SID of a set of credentials: the product group (when it counts) or Administrators while
// the administrators switch is on.
bool privileged_sid(const nt_sid_t *sid, bool group_counts) {
  if (!ntsec_valid(sid)) return false;
  const nt_sid_t *group = nt_get_enum_sid(1);
  if (group_counts && group && host_sid_equal(sid, group)) return true;
  const nt_sid_t *admins = nt_get_enum_sid(4);
  return admins && host_sid_equal(sid, admins) && ntregy_admins_are_privileged();
}

int privileged_creds(const nt_sid_t *user_sid, int count, const nt_sid_t *group_sids,
                     bool group_counts) {
  // The user's own SID is compared with the product group whatever group_counts says; the flag
  // affects the group list alone. A null group_sids is taken as an empty list.
  if (privileged_sid(user_sid, true)) return 1;
  for (int i = 0; group_sids && i < count; i++)
    if (privileged_sid(&group_sids[i], group_counts)) return 1;
  return 0;
}

}  // namespace

extern "C" {

// --- SID texts and tests ---

char *nt_sid_to_str(const nt_sid_t *sid, char *buf, int len) {
  // Text that does not fit is cut to len - 1 characters and still counts as success, so pass a
  // buffer large enough for the whole SID when the exact text matters. An invalid SID returns NULL
  // and leaves buf untouched.
  if (len < 1) return nullptr;
  char text[kSidTextBuffer];
  if (!ntsec_valid(sid) || !ntx_sid_to_str(sid, text, sizeof text)) return nullptr;
  size_t n = strnlen(text, size_t(len) - 1);
  memcpy(buf, text, n);
  buf[n] = '\0';
  return buf;
}

// "S-1-5-32-544" is split into S (index 0), revision 1, authority 5 and the sub-authorities 32 and
// 544, giving a 16-byte SID. On success the caller owns *sid and releases it with free(); on
// failure it is NULL and the result is -1.
int nt_str_to_sid(const char *text, nt_sid_t **sid) {
  *sid = nullptr;
  char copy[kMaxSidText + 1];
  size_t n = strnlen(text, kMaxSidText);
  memcpy(copy, text, n);
  copy[n] = '\0';

  // Fields are split by hand: strtok would merge "--" and accept an empty field.
  uint32_t authority = 0;
  uint32_t subs[kMaxParsedSubs];
  int count = 0;
  int index = 0;
  for (char *field = copy;; index++) {
    // Each dash is overwritten with a NUL so that the field becomes a string of its own; this is
    // why the function works on a copy.
    char *dash = strchr(field, '-');
    if (dash) *dash = '\0';
    if (index == 1) {
      uint32_t revision = 0;
      if (!parse_field(field, 0xFFFFFFFFu, &revision) || revision != NT_SID_REVISION) return -1;
    } else if (index == 2) {
      // The limit of 255 matches the way the authority is stored below: in the last of its six
      // bytes, with the others left at 0.
      if (!parse_field(field, 255, &authority)) return -1;
    } else if (index > 2) {
      // The count is tested before the field is parsed, because the field is written straight into
      // subs[count].
      if (count == kMaxParsedSubs || !parse_field(field, 0xFFFFFFFFu, &subs[count])) return -1;
      count++;
    }
    if (!dash) break;
    field = dash + 1;
  }
  // index is that of the last field, so a text has to reach the authority: "S-1" ends at 1 and
  // fails, "S-1-5" ends at 2 and gives a SID without sub-authorities.
  if (index < 2) return -1;

  nt_sid_t *out = alloc_sid(uint32_t(count));
  if (!out) return -1;
  out->revision = NT_SID_REVISION;
  out->sub_authority_count = uint8_t(count);
  out->identifier_authority[5] = uint8_t(authority);
  memcpy(out->sub_authority, subs, sizeof subs[0] * size_t(count));
  *sid = out;
  return 0;
}

// Asks the account lookup for the kind of the SID, which can be slow for accounts of another
// domain. A SID that has no account, or a lookup that fails, counts as not a group.
int nt_sid_is_group(const nt_sid_t *sid) {
  if (!ntsec_valid(sid)) return 0;
  uint32_t use = 0;
  char name[257];
  char domain[257];
  uint32_t name_size = sizeof name;
  uint32_t domain_size = sizeof domain;
  if (!host_lookup_account_sid(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return 0;
  return use == NT_SID_TYPE_GROUP || use == NT_SID_TYPE_ALIAS ||
         use == NT_SID_TYPE_WELL_KNOWN_GROUP;
}

// Integrity levels have the form S-1-16-X, with the level itself as the one sub-authority.
int nt_sid_is_integrity_level(const nt_sid_t *sid) {
  return ntsec_valid(sid) && host_sid_authority(sid) == HOST_MANDATORY_LABEL_AUTHORITY &&
         sid->sub_authority_count == 1;
}

// Logon SIDs have the form S-1-5-5-X-Y, where X and Y differ for each logon session; hence the
// test on three sub-authorities with just the first one compared.
int nt_is_sid_logon_id(const nt_sid_t *sid) {
  return ntsec_valid(sid) && nt_authority(sid) && sid->sub_authority_count == 3 &&
         sid->sub_authority[0] == HOST_RID_LOGON_IDS;
}

// The form is tested first because it needs no lookup and rejects SIDs such as S-1-5-18 at once.
// The kind then separates real domains from this computer's own accounts, which share the S-1-5-21
// form.
int nt_is_domain_sid(const nt_sid_t *sid) {
  if (!account_domain_form(sid)) return 0;
  int kind = domain_kind(sid);
  return kind == NTX_DOMAIN_PRIMARY || kind == NTX_DOMAIN_TRUSTED ||
         kind == NTX_DOMAIN_TRUSTED_NO_OFFSET;
}

int nt_is_domain_user(void) {
  nt_sid_t *user = nullptr;
  if (!nt_get_user_sid(&user)) return 0;
  // The SID belongs to the token cache and must not be freed. A user that cannot be read counts as
  // not a domain user.
  return nt_is_domain_sid(user);
}

// Not the plain opposite of nt_is_domain_sid: an S-1-5-21 SID of unknown domain gets 0 from both.
// Valid SIDs of other forms, such as S-1-5-18 or S-1-1-0, count as local.
int nt_is_local_sid(const nt_sid_t *sid) {
  if (!ntsec_valid(sid)) return 0;
  if (!account_domain_form(sid)) return 1;
  return domain_kind(sid) == NTX_DOMAIN_ACCOUNT;
}

// Given S-1-5-32 and 544 it returns S-1-5-32-544 in a new block, which the caller frees. A SID
// that already has the maximum number of sub-authorities is refused because there is no room for
// one more.
nt_sid_t *nt_make_sid_with_rid(const nt_sid_t *sid, uint32_t rid) {
  if (!ntsec_valid(sid) || sid->sub_authority_count >= NT_SID_MAX_SUB_AUTHORITIES) return nullptr;
  nt_sid_t *out = alloc_sid(sid->sub_authority_count + 1u);
  if (!out) return nullptr;
  memcpy(out, sid, host_sid_length(sid));
  // The old count is the index of the new last element, and the increment then makes it part of
  // the SID.
  out->sub_authority[out->sub_authority_count++] = rid;
  return out;
}

// The table follows the order of the SID kinds starting at NT_SID_TYPE_USER, so a name must not be
// inserted or moved. Numbers outside the range give NULL, which callers must expect before
// printing.
const char *nt_sid_name_use_to_str(int use) {
  static const char *const kNames[] = {"User",    "Group",           "Domain",
                                       "Alias",   "Well known group", "Deleted account",
                                       "Invalid", "Unknown",          "Computer",
                                       "Integrity level"};
  if (use < NT_SID_TYPE_USER || use > NT_SID_TYPE_LABEL) return nullptr;
  return kNames[use - NT_SID_TYPE_USER];
}

// --- The current token ---

int nt_open_current_token(uint32_t access, int *thread_flag, nt_token_t *token) {
  *token = nullptr;
  *thread_flag = 0;
  // The third argument asks for the open to be checked against the process's own identity. Without
  // it a thread that impersonates a weaker user might not be allowed to open its own token.
  if (host_open_thread_token(access, true, token)) {
    *thread_flag = 1;
    return 0;
  }
  uint32_t err = host_get_last_error();
  // Only the absence of a thread token leads on to the process token. After another error the
  // thread may well be impersonating, and the process token would then describe the wrong user.
  if (err != NT_ERROR_NO_TOKEN) {
    TRACE_FAILURE("OpenThreadToken", err);
    return -1;
  }
  if (host_open_process_token(0, access, token)) return 0;
  TRACE_FAILURE("OpenProcessToken", host_get_last_error());
  *token = nullptr;
  return -1;
}

// Unlike its neighbours this returns a host error code, with 0 for success. *buf is then a
// malloc()ed block that the caller frees; after a failure it is NULL.
uint32_t nt_get_token_info(int info_class, nt_token_t token, void **buf) {
  *buf = nullptr;
  uint32_t needed = 0;
  // The first call has no buffer and serves to learn the size, so the insufficient-buffer error is
  // its normal result. Other errors are final.
  if (host_get_token_information(token, uint32_t(info_class), nullptr, 0, &needed)) {
    // Nothing to answer needs no room: give an empty block all the same.
    needed = needed ? needed : 1;
  } else if (uint32_t err = host_get_last_error(); err != NT_ERROR_INSUFFICIENT_BUFFER) {
    TRACE_FAILURE("GetTokenInformation", err);
    return err;
  }
  void *block = malloc(needed);
  if (!block) return NT_ERROR_NOT_ENOUGH_MEMORY;
  uint32_t returned = 0;
  if (!host_get_token_information(token, uint32_t(info_class), block, needed, &returned)) {
    uint32_t err = host_get_last_error();
    TRACE_FAILURE("GetTokenInformation", err);
    free(block);
    return err;
  }
  *buf = block;
  return 0;
}

// The buffer must have NT_TOKEN_USER_BUFFER_SIZE bytes and be aligned for a pointer. The record it
// receives holds a pointer to a SID within the same buffer, so the SID lasts no longer than the
// buffer and the record cannot simply be moved.
int nt_get_token_user(void *buf) {
  TokenGuard guard;
  int thread = 0;
  if (nt_open_current_token(NT_TOKEN_QUERY, &thread, &guard.token) != 0) return -1;
  uint32_t returned = 0;
  if (!host_get_token_information(guard.token, NT_TOKEN_USER_CLASS, buf,
                                  NT_TOKEN_USER_BUFFER_SIZE, &returned)) {
    TRACE_FAILURE("GetTokenInformation", host_get_last_error());
    return -1;
  }
  return 0;
}

// The list belongs to the cache: callers must not free it, and must not keep it across
// nt_flush_token_caches, which frees it.
const nt_token_groups_t *nt_get_token_groups(void) {
  NtsecTokenCaches &c = caches();
  if (c.groups) return c.groups;
  TokenGuard guard;
  int thread = 0;
  if (nt_open_current_token(NT_TOKEN_QUERY, &thread, &guard.token) != 0) return nullptr;
  void *buf = nullptr;
  if (nt_get_token_info(NT_TOKEN_GROUPS_CLASS, guard.token, &buf) != 0) return nullptr;
  c.groups = static_cast<nt_token_groups_t *>(buf);
  return c.groups;
}

// Returns 1 for success and 0 for failure, the reverse of the functions around it that return 0 or
// -1. *sid points into the cache, is not to be freed, and changes when the caches are dropped.
int nt_get_user_sid(nt_sid_t **sid) {
  *sid = nullptr;
  NtsecTokenCaches &c = caches();
  if (!c.have_user) {
    alignas(8) unsigned char buf[NT_TOKEN_USER_BUFFER_SIZE];
    if (nt_get_token_user(buf) != 0) return 0;
    const nt_token_user_t *user = reinterpret_cast<const nt_token_user_t *>(buf);
    // The SID lies in the local buffer, so it has to be copied into the cache before the buffer
    // goes out of scope. have_user is set after the copy has succeeded.
    if (!host_copy_sid(sizeof c.user, &c.user, user->user.sid)) {
      TRACE_FAILURE("CopySid", host_get_last_error());
      return 0;
    }
    c.have_user = true;
  }
  *sid = &c.user;
  return 1;
}

int nt_get_sid_str(char *buf, int len) {
  nt_sid_t *sid = nullptr;
  if (!nt_get_user_sid(&sid)) return -1;
  return nt_sid_to_str(sid, buf, len) ? 0 : -1;
}

// Unlike the user SID, the domain SID is a new block that the caller releases with free().
int nt_get_domain_sid(nt_sid_t **sid) {
  *sid = nullptr;
  nt_sid_t *user = nullptr;
  if (!nt_get_user_sid(&user)) return -1;
  return ntx_split_sid(user, sid) == 0 ? 0 : -1;
}

int nt_get_domain_sid_str(char *buf, int len) {
  nt_sid_t *domain = nullptr;
  if (nt_get_domain_sid(&domain) != 0) return -1;
  int r = nt_sid_to_str(domain, buf, len) ? 0 : -1;
  free(domain);
  return r;
}

// *len is the size of buf on entry and the length without the terminator on success. A 7-character
// name therefore needs *len of at least 8 and leaves 7; a name that does not fit is refused, not
// cut.
int nt_get_domain_name(char *buf, int *len) {
  nt_sid_t *user = nullptr;
  if (!nt_get_user_sid(&user) || *len < 1) return -1;
  const char *name = ntx_account_sid_domain_name(user);
  // Declared outside the block below because name may point into it until the copy at the end.
  char domain[257];
  if (!name) {
    char account[257];
    uint32_t account_size = sizeof account;
    uint32_t domain_size = sizeof domain;
    uint32_t use = 0;
    if (!host_lookup_account_sid(nullptr, user, account, &account_size, domain, &domain_size,
                                 &use)) {
      TRACE_FAILURE("LookupAccountSid", host_get_last_error());
      return -1;
    }
    name = domain;
  }
  size_t n = strlen(name);
  if (n >= size_t(*len)) return -1;
  memcpy(buf, name, n + 1);
  *len = int(n);
  return 0;
}

// Gives a primary token made from the thread's impersonation token, the kind that starting a
// process as that user needs. A thread without a token is no error: the result is 0 with *token at
// NT_NO_TOKEN. A token that is returned belongs to the caller, who closes it.
int nt_get_impersonation_token(nt_token_t *token) {
  *token = NT_NO_TOKEN;
  TokenGuard thread;
  uint32_t access = NT_TOKEN_QUERY | NT_TOKEN_DUPLICATE | NT_TOKEN_ASSIGN_PRIMARY;
  if (!host_open_thread_token(access, true, &thread.token)) {
    uint32_t err = host_get_last_error();
    thread.token = nullptr;
    if (err == NT_ERROR_NO_TOKEN) return 0;
    TRACE_FAILURE("OpenThreadToken", err);
    return -1;
  }
  nt_token_t primary = nullptr;
  if (!host_duplicate_token(thread.token, access, NT_SECURITY_IMPERSONATION, NT_TOKEN_PRIMARY,
                            &primary)) {
    TRACE_FAILURE("DuplicateTokenEx", host_get_last_error());
    return -1;
  }
  *token = primary;
  return 0;
}

// Returns 0 for a failure, so callers must treat 0 as unknown. Here the process with the given pid
// is asked, not the current token, and nothing is cached.
uint64_t nt_get_logon_luid(int pid) {
  TokenGuard guard;
  if (!host_open_process_token(pid_t(pid), NT_TOKEN_QUERY, &guard.token)) {
    uint32_t err = host_get_last_error();
    guard.token = nullptr;
    // Asking about another user's process is routine; only real failures are worth a line.
    if (err != NT_ERROR_ACCESS_DENIED) TRACE_FAILURE("OpenProcessToken", err);
    return 0;
  }
  nt_token_statistics_t stats{};
  uint32_t returned = 0;
  if (!host_get_token_information(guard.token, NT_TOKEN_STATISTICS_CLASS, &stats, sizeof stats,
                                  &returned)) {
    TRACE_FAILURE("GetTokenInformation", host_get_last_error());
    return 0;
  }
  // Packs the two halves into one number: high 1 and low 2 give 0x100000002.
  return (uint64_t(uint32_t(stats.authentication_id.high)) << 32) | stats.authentication_id.low;
}

void nt_flush_token_caches(void) {
  NtsecTokenCaches &c = caches();
  // The list has to be freed before the assignment below overwrites the pointer to it.
  free(c.groups);
  c = NtsecTokenCaches{};
  nt_account_drop_token_caches();
  // Comes last, so that whoever sees the new generation also sees the caches already dropped; the
  // release order pairs with the acquire load in nt_token_caches_generation.
  token_generation.fetch_add(1, std::memory_order_release);
}

// Lets other code that keeps data derived from the token notice that it is stale: store the number
// with the data and compare it later. Counting starts at 1, so 0 can mark data that was not yet
// filled.
uint64_t nt_token_caches_generation(void) {
  return token_generation.load(std::memory_order_acquire);
}

// Changes no token itself. It has to be called once the thread's token has been switched; a query
// between this call and the switch would fill the caches with the old identity again.
void nt_impersonate_user(void) { nt_flush_token_caches(); }

void nt_revert_to_self(void) { nt_flush_token_caches(); }

// --- Well-known and site SIDs ---

nt_sid_t *nt_get_enum_sid(int number) {
  // Writable copies: the table hands out non-const pointers, which callers only read.
  static nt_sid_t fixed[] = {host_sid_everyone,       host_sid_null,
                             host_sid_creator_owner,  host_sid_creator_group,
                             host_sid_null,           host_sid_local_system,
                             host_sid_network,        host_sid_batch,
                             host_sid_interactive,    host_sid_service,
                             host_sid_authenticated_users, host_sid_local,
                             host_sid_null,           host_sid_null,
                             host_sid_null,           host_sid_null,
                             host_sid_null,           host_sid_null,
                             host_sid_dialup,         host_sid_anonymous,
                             host_sid_proxy,          host_sid_enterprise_dcs,
                             host_sid_self,           host_sid_restricted,
                             host_sid_terminal_server_users, host_sid_null,
                             host_sid_null};
  static_assert(sizeof fixed / sizeof fixed[0] == 27);
  // The number indexes both tables, which have 27 entries each. The places of computed SIDs hold
  // the null SID in the fixed table as fillers, and the switch below answers for those numbers
  // before the fixed table is reached.
  if (number < 0 || number > 26) return nullptr;

  // The computed ones: a domain SID, or a domain SID and a relative id.
  struct Computed {
    bool built = false;
    bool present = false;
    nt_sid_t sid{};
  };
  static Computed computed[27];
  auto derive = [](Computed &slot, nt_sid_t *base, bool with_rid, uint32_t rid) {
    if (!slot.built) {
      // Marked before the result is known, so a base that is missing or invalid is remembered as
      // well, and the number keeps giving NULL for the rest of the process.
      slot.built = true;
      if (base && host_sid_is_valid(base))
        slot.present = with_rid ? host_sid_append(base, rid, &slot.sid)
                                : host_copy_sid(sizeof slot.sid, &slot.sid, base);
    }
    return slot.present ? &slot.sid : nullptr;
  };
  switch (number) {
    case 1:
      return nt_get_quillon_group_sid();
    case 4:
      return derive(computed[4], ntx_builtin_domain_sid(), true, HOST_RID_ALIAS_ADMINS);
    case 12:
      return derive(computed[12], ntx_account_domain_sid(), true, HOST_RID_ADMINISTRATOR);
    case 13:
      return derive(computed[13], ntx_primary_domain_sid(), true, HOST_RID_DOMAIN_ADMINS);
    case 14: {
      // The logon SID depends on the token, so it is kept in the token caches and not in the
      // static table, where it would outlive a change of user.
      NtsecTokenCaches &c = caches();
      if (!c.have_logon) {
        const nt_token_groups_t *groups = nt_get_token_groups();
        if (!groups) return nullptr;
        c.have_logon = true;
        for (uint32_t i = 0; i < groups->group_count; i++) {
          const nt_sid_and_attributes_t &g = groups->groups[i];
          // The logon attribute consists of more than one bit, so the masked value is compared
          // with the whole mask; a simple nonzero test would also accept groups that carry just
          // one of the bits.
          if ((g.attributes & NT_SE_GROUP_LOGON_ID) == NT_SE_GROUP_LOGON_ID &&
              host_copy_sid(sizeof c.logon, &c.logon, g.sid)) {
            c.logon_found = true;
            break;
          }
        }
      }
      return c.logon_found ? &c.logon : nullptr;
    }
    case 15:
      return derive(computed[15], ntx_account_domain_sid(), false, 0);
    case 16:
      return derive(computed[16], ntx_builtin_domain_sid(), false, 0);
    case 17:
      return derive(computed[17], ntx_primary_domain_sid(), false, 0);
    case 25:
      return derive(computed[25], ntx_builtin_domain_sid(), true, HOST_RID_ALIAS_POWER_USERS);
    default:
      return &fixed[number];
  }
}

// --- Privileges ---

int nt_is_chown_privileged(void) {
  NtsecTokenCaches &c = caches();
  if (c.chown >= 0) return c.chown;
  nt_luid_t take{}, restore_luid{};
  if (!privilege_value(kTakeOwnership, &take) || !privilege_value(kRestore, &restore_luid))
    return 0;
  nt_token_privileges_t *privs = token_privileges();
  if (!privs) return 0;
  c.chown =
      privilege_attributes(privs, take) >= 0 && privilege_attributes(privs, restore_luid) >= 0;
  free(privs);
  return c.chown;
}

// saved must have NT_SAVED_PRIVILEGES_SIZE bytes and goes to nt_restore_chown_privileges
// afterwards. A count of 0 in it tells the restore that nothing was changed.
int nt_enable_chown_privileges(nt_token_privileges_t *saved) {
  if (!saved || !nt_is_chown_privileged()) return 0;
  TwoPrivileges want{2, {}};
  if (!privilege_value(kTakeOwnership, &want.privileges[0].luid) ||
      !privilege_value(kRestore, &want.privileges[1].luid))
    return 0;
  want.privileges[0].attributes = NT_SE_PRIVILEGE_ENABLED;
  want.privileges[1].attributes = NT_SE_PRIVILEGE_ENABLED;

  // The token is read afresh although nt_is_chown_privileged has just answered, because that
  // answer may be cached and does not say whether the privileges are enabled.
  nt_token_privileges_t *privs = token_privileges();
  if (!privs) return 0;
  int64_t take = privilege_attributes(privs, want.privileges[0].luid);
  int64_t rest = privilege_attributes(privs, want.privileges[1].luid);
  free(privs);
  // The >= 0 tests have to come before the bit tests, since -1 for a privilege that is not held
  // has the enabled bit set too.
  if (take >= 0 && rest >= 0 && (take & NT_SE_PRIVILEGE_ENABLED) &&
      (rest & NT_SE_PRIVILEGE_ENABLED)) {
    saved->privilege_count = 0;
    return 1;
  }

  saved->privilege_count = 0;
  uint32_t status = 0;
  if (!adjust(as_privileges(want), saved, &status)) return 0;
  if (status == NT_ERROR_NOT_ALL_ASSIGNED) {
    if (saved->privilege_count > 0) return 1;
    TRACE_FAILURE("AdjustTokenPrivileges", status);
    return 0;
  }
  return 1;
}

void nt_restore_chown_privileges(const nt_token_privileges_t *saved) { restore(saved); }

// Works with the take-ownership privilege alone. The outcome of the adjustment is not looked at;
// the privilege check on a newly opened token decides the result. saved needs the same size as for
// nt_enable_chown_privileges.
int nt_enable_dezo_privs(nt_token_privileges_t *saved) {
  TwoPrivileges want{1, {}};
  if (!privilege_value(kTakeOwnership, &want.privileges[0].luid)) return 0;
  want.privileges[0].attributes = NT_SE_PRIVILEGE_ENABLED;
  saved->privilege_count = 0;
  uint32_t status = 0;
  if (!adjust(as_privileges(want), saved, &status)) return 0;

  TokenGuard guard;
  int thread = 0;
  if (nt_open_current_token(NT_TOKEN_QUERY, &thread, &guard.token) != 0) return 0;
  nt_privilege_set_t set{};
  set.privilege_count = 1;
  set.control = NT_PRIVILEGE_SET_ALL_NECESSARY;
  set.privilege[0].luid = want.privileges[0].luid;
  bool held = false;
  if (!host_privilege_check(guard.token, &set, &held)) {
    TRACE_FAILURE("PrivilegeCheck", host_get_last_error());
    return 0;
  }
  return held ? 1 : 0;
}

void nt_disable_dezo_privs(const nt_token_privileges_t *saved) { restore(saved); }

// A privilege that is held but disabled counts as well. The answer is not cached, so each call
// reads the token.
int nt_has_create_global_privilege(void) {
  nt_luid_t luid{};
  if (!privilege_value(kCreateGlobal, &luid)) return 0;
  nt_token_privileges_t *privs = token_privileges();
  if (!privs) return 0;
  int held = privilege_attributes(privs, luid) >= 0;
  free(privs);
  return held;
}

// --- Security attributes ---

nt_security_attributes_t *nt_public_security_attributes(void) {
  static nt_security_descriptor_t sd;
  static nt_security_attributes_t sa;
  // -1 means not tried yet. The outcome of the first attempt is kept, a failure included, so later
  // calls return NULL without another trace line.
  static int built = -1;
  if (built < 0) {
    // A present DACL that is NULL grants every account every access: these are the objects
    // that processes of all users share.
    built = host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION) &&
            host_set_sd_dacl(&sd, true, nullptr, false);
    if (!built) {
      TRACE_FAILURE("SetSecurityDescriptorDacl", host_get_last_error());
    } else {
      sa.length = sizeof sa;
      sa.security_descriptor = &sd;
      sa.inherit_handle = 0;
    }
  }
  return built ? &sa : nullptr;
}

// Builds a descriptor owned by the current user. Without deny_network the user, the product group,
// Administrators and the local system get access_mask; with it the user alone is allowed and
// network logons are denied. The result points to static storage: do not free it, and finish using
// it before a call with another mask, kind or user replaces its contents.
nt_security_attributes_t *nt_owner_security_attributes(uint32_t access_mask, int deny_network) {
  static nt_security_attributes_t sa;
  static nt_security_descriptor_t sd;
  static nt_sid_t owner;
  static nt_acl_t *dacl = nullptr;  // malloc()ed, replaced when mask or kind change
  static bool cached = false;
  static uint32_t cached_mask = 0;
  static int cached_kind = -1;

  nt_sid_t *user = nullptr;
  if (!nt_get_user_sid(&user)) return nullptr;
  int kind = deny_network ? 1 : 0;
  // The user's SID is part of the key because the current token can change between calls, and a
  // list made for the previous user must not be handed out.
  if (cached && cached_mask == access_mask && cached_kind == kind &&
      host_sid_equal(&owner, user))
    return &sa;
  // Cleared before anything is torn down, so a failure further on leaves no half-built result that
  // a later call would take for a finished one.
  cached = false;
  free(dacl);
  dacl = nullptr;

  const nt_sid_t *local_system = nt_get_enum_sid(5);
  const nt_sid_t *allowed[4] = {};
  int allowed_count = 0;
  const nt_sid_t *denied = nullptr;
  allowed[allowed_count++] = user;
  if (kind == 0) {
    const nt_sid_t *group = nt_get_enum_sid(1);
    // When the product group has no SID the local system takes its place; the comparison below
    // then keeps the local system from being entered twice. It is also left out when it is the
    // user itself.
    if (!group) group = local_system;
    allowed[allowed_count++] = group;
    if (const nt_sid_t *admins = nt_get_enum_sid(4)) allowed[allowed_count++] = admins;
    if (!host_sid_equal(local_system, group) && !host_sid_equal(local_system, user))
      allowed[allowed_count++] = local_system;
  } else {
    denied = nt_get_enum_sid(6);
  }

  uint32_t size = sizeof(nt_acl_t);
  // Each entry takes 4 bytes of header, 4 bytes of mask and the SID. For S-1-5-18, which has 12
  // bytes, that makes 20. host_initialize_acl gets this exact total, so an entry added below
  // without being counted here would not fit.
  for (int i = 0; i < allowed_count; i++) size += 8 + host_sid_length(allowed[i]);
  if (denied) size += 8 + host_sid_length(denied);
  dacl = static_cast<nt_acl_t *>(malloc(size));
  if (!dacl) {
    TRACE_FAILURE("malloc", NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The variables are static, so the lambda reaches them without a capture. The last error is read
  // before free() can disturb it. All failures show the line of this trace, which is why the name
  // of the call is passed in.
  auto fail = [](const char *call) {
    TRACE_FAILURE(call, host_get_last_error());
    free(dacl);
    dacl = nullptr;
    return nullptr;
  };
  if (!host_initialize_acl(dacl, size, NT_ACL_REVISION)) return fail("InitializeAcl");
  // The denying entry must be added first: Windows reads the list in order, and an allowing entry
  // for the user ahead of it would grant the access before the denial was seen.
  if (denied && !host_add_access_denied_ace(dacl, NT_ACL_REVISION, 0, access_mask, denied))
    return fail("AddAccessDeniedAce");
  for (int i = 0; i < allowed_count; i++)
    if (!host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, access_mask, allowed[i]))
      return fail("AddAccessAllowedAce");
  if (!host_acl_is_valid(dacl)) return fail("IsValidAcl");
  // The descriptor stores pointers and not copies, so it needs a SID that outlasts this call; the
  // user SID in the token cache is wiped when the caches are dropped.
  if (!host_copy_sid(sizeof owner, &owner, user)) return fail("CopySid");
  if (!host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION))
    return fail("InitializeSecurityDescriptor");
  if (!host_set_sd_owner(&sd, &owner, false)) return fail("SetSecurityDescriptorOwner");
  if (!host_set_sd_dacl(&sd, true, dacl, false)) return fail("SetSecurityDescriptorDacl");
  if (!host_sd_is_valid(&sd)) return fail("IsValidSecurityDescriptor");
  sa.length = sizeof sa;
  sa.security_descriptor = &sd;
  sa.inherit_handle = 0;
  cached = true;
  cached_mask = access_mask;
  cached_kind = kind;
  return &sa;
}

// --- The privileged tests ---

int ntregy_admins_are_privileged(void) {
  static int cached = -1;
  if (cached < 0) {
    uint32_t v = 0;
    cached = read_switch("AdminsArePrivileged", &v) == 1 && v != 0;
  }
  return cached;
}

int ntregy_qlgroup_is_privileged(void) {
  static int cached = -1;
  if (cached < 0) {
    uint32_t v = 0;
    int r = read_switch("QLGroupIsPrivileged", &v);
    // The default differs from the administrators switch: an absent value means on. A switch that
    // could not be looked up at all (-1) means off.
    cached = r == 0 || (r == 1 && v != 0);
  }
  return cached;
}

// Walks the token's groups for the product group, or for Administrators while their switch is on.
// The QLGroupIsPrivileged switch plays no part here; it matters to the credential test below.
int nt_is_privileged(void) {
  NtsecTokenCaches &c = caches();
  if (c.privileged >= 0) return c.privileged;
  const nt_token_groups_t *groups = nt_get_token_groups();
  if (!groups) return 0;
  const nt_sid_t *group = nt_get_enum_sid(1);
  const nt_sid_t *admins = nt_get_enum_sid(4);
  int privileged = 0;
  for (uint32_t i = 0; i < groups->group_count && !privileged; i++) {
    const nt_sid_and_attributes_t &g = groups->groups[i];
    // Groups without the enabled bit are skipped. That covers those present just for denying
    // access, as Administrators is in the filtered token of an administrator who has not elevated.
    if (!(g.attributes & NT_SE_GROUP_ENABLED)) continue;
    if ((group && host_sid_equal(g.sid, group)) ||
        (admins && host_sid_equal(g.sid, admins) && ntregy_admins_are_privileged()))
      privileged = 1;
  }
  c.privileged = privileged;
  return privileged;
}

// Membership alone decides here, without the switch that nt_is_privileged consults. If the groups
// or the Administrators SID are not available, 0 is returned and not cached.
int nt_is_administrators(void) {
  NtsecTokenCaches &c = caches();
  if (c.administrators >= 0) return c.administrators;
  const nt_token_groups_t *groups = nt_get_token_groups();
  const nt_sid_t *admins = nt_get_enum_sid(4);
  if (!groups || !admins) return 0;
  int found = 0;
  for (uint32_t i = 0; i < groups->group_count && !found; i++)
    found = (groups->groups[i].attributes & NT_SE_GROUP_ENABLED) &&
            host_sid_equal(groups->groups[i].sid, admins);
  c.administrators = found;
  return found;
}

// Judges credentials handed in as SIDs instead of the current token, so neither the token caches
// nor group attributes are involved. group_sids is an array of count whole SIDs, not of pointers.
int nt_is_privileged_sid_creds(const nt_sid_t *ignored, const nt_sid_t *user_sid, int count,
                               const nt_sid_t *group_sids) {
  (void)ignored;
  return privileged_creds(user_sid, count, group_sids, true);
}

int nt_is_privileged_sid_creds_check_qlgroup_priv(const nt_sid_t *ignored,
                                                  const nt_sid_t *user_sid, int count,
                                                  const nt_sid_t *group_sids) {
  (void)ignored;
  // When the switch is off, membership of the product group no longer counts, but Administrators
  // among the groups still can.
  return privileged_creds(user_sid, count, group_sids, ntregy_qlgroup_is_privileged() != 0);
}

// --- The product group ---

const char *nt_get_quillon_group_name(void) { return group_name(); }

// Tries the process's own copy, then the table shared across the host, then the account lookup,
// and at last reads the name as a SID text. Not finding the group is not remembered, so one that
// is created later is picked up. The result points to static storage and must not be freed.
nt_sid_t *nt_get_quillon_group_sid(void) {
  GroupCache &g = group_cache();
  if (g.found) return &g.sid;
  const char *name = group_name();
  // The name's SID is shared by every process of the host through the global table; a name
  // that does not fit its key is resolved without it.
  phash_t *names = nt_account_caches().global_names;
  char key[kNtCacheNameKey] = {};
  // The name has to leave room for at least one NUL in the key. The rest of the key is
  // zero-filled, so equal names give keys that are equal over their full length.
  if (strlen(name) >= sizeof key) names = nullptr;
  if (names) {
    memcpy(key, name, strlen(name));
    nt_sid_t cached;
    int32_t len = sizeof cached;
    // The entry comes from a table shared with other processes, so it is checked for being a valid
    // SID before it is taken over.
    if (phash_lookup(names, key, &cached, &len) && host_sid_is_valid(&cached)) {
      g.sid = cached;
      g.found = true;
      return &g.sid;
    }
  }
  uint32_t size = sizeof g.sid;
  char domain[257];
  uint32_t domain_size = sizeof domain;
  uint32_t use = 0;
  if (host_lookup_group_account_name(nullptr, name, &g.sid, &size, domain, &domain_size, &use)) {
    g.found = true;
  } else if (strncmp(name, "S-", 2) == 0) {
    nt_sid_t *parsed = nullptr;
    if (nt_str_to_sid(name, &parsed) != 0) return nullptr;
    // ### The group entries by SID do not exist yet: the account lookup's group kinds stand
    // for them.
    if (nt_sid_is_group(parsed) && host_copy_sid(sizeof g.sid, &g.sid, parsed)) g.found = true;
    free(parsed);
  }
  if (!g.found) return nullptr;
  // Reached after a fresh lookup, since a hit in the table has returned above. Just the used
  // length of the SID is stored, not the whole structure.
  if (names) phash_enter(names, key, &g.sid, int32_t(host_sid_length(&g.sid)));
  return &g.sid;
}

// Switches the stored group name between plain and scrambled form. Returns 1 when this was done or
// there was nothing to do (no stored name, or already in the wanted form) and 0 when decoding or
// writing failed. group_name in a process that has already read the name keeps its earlier result.
int nt_install_update(int scramble_name) {
  return host_no_throw_with([] { return 0; }, [&] {
    uint32_t config = 0;
    if (ntregy_get_param(NTREGY_PARAM_INSTALL_CONFIGURATION, sizeof config, &config, nullptr) != 0)
      config = 0;
    // Read with room for a scrambled name longer than the 321 characters the group name takes.
    char stored[4 * kGroupNameBuffer];
    if (ntregy_get_param(NTREGY_PARAM_QUILLON_GROUP_NAME, sizeof stored, stored, nullptr) != 0)
      return 1;
    std::string text;
    if (scramble_name) {
      // The bit guards against scrambling twice, which would leave a name that a single decoding
      // could not bring back.
      if (config & kScrambledName) return 1;
      // The clock picks one of 64 start positions, so the same name can be stored as different
      // texts; the closing symbol lets the reader find the position again.
      text = scramble(stored, unsigned(time(nullptr) % 64));
      config |= kScrambledName;
    } else {
      if (!(config & kScrambledName)) return 1;
      if (!unscramble(stored, &text)) return 0;
      config &= ~kScrambledName;
    }
    if (ntregy_set_param(NTREGY_PARAM_QUILLON_GROUP_NAME, text.c_str(), nullptr) != 0) return 0;
    if (ntregy_set_param(NTREGY_PARAM_INSTALL_CONFIGURATION, &config, nullptr) != 0) return 0;
    return 1;
  });
}

}  // extern "C"

#undef TRACE_FAILURE
