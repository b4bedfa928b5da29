// SIDs, the current access token and its privileges.
#include "nt/ntsec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/host_sec.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"

namespace {

constexpr size_t kMaxSidText = 99;        // characters of a SID text that are read
constexpr int kMaxParsedSubs = 8;         // sub-authorities a SID text may give
constexpr size_t kSidTextBuffer = 184;    // holds the text of any SID

bool valid(const nt_sid_t *sid) { return sid && host_sid_is_valid(sid); }

bool nt_authority(const nt_sid_t *sid) { return host_sid_authority(sid) == HOST_NT_AUTHORITY; }

// An S-1-5-21 SID with a domain part: at least the 21 and one more sub-authority.
bool account_domain_form(const nt_sid_t *sid) {
  return valid(sid) && nt_authority(sid) && sid->sub_authority_count >= 2 &&
         sid->sub_authority[0] == HOST_RID_NON_UNIQUE;
}

// The kind of the domain part of `sid`, NTX_DOMAIN_UNKNOWN when it has none.
int domain_kind(const nt_sid_t *sid) {
  nt_sid_t *domain = nullptr;
  if (ntx_split_sid(sid, &domain) != 0) return NTX_DOMAIN_UNKNOWN;
  uint32_t offset = 0;
  int kind = ntx_get_domain_sid_type(domain, &offset);
  free(domain);
  return kind;
}

// A field of a SID text: the whole field one number of at most `max`.
bool parse_field(const char *field, unsigned long max, uint32_t *out) {
  if (*field == '\0' || *field == '-' || *field == '+' || *field == ' ') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(field, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = uint32_t(v);
  return true;
}

nt_sid_t *alloc_sid(uint32_t count) {
  return static_cast<nt_sid_t *>(calloc(1, 8 + 4 * size_t(count)));
}

}  // namespace

extern "C" {

char *nt_sid_to_str(const nt_sid_t *sid, char *buf, int len) {
  if (len < 1) return nullptr;
  char text[kSidTextBuffer];
  if (!valid(sid) || !ntx_sid_to_str(sid, text, sizeof text)) return nullptr;
  size_t n = strnlen(text, size_t(len) - 1);
  memcpy(buf, text, n);
  buf[n] = '\0';
  return buf;
}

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
    char *dash = strchr(field, '-');
    if (dash) *dash = '\0';
    if (index == 1) {
      uint32_t revision = 0;
      if (!parse_field(field, 0xFFFFFFFFu, &revision) || revision != NT_SID_REVISION) return -1;
    } else if (index == 2) {
      if (!parse_field(field, 255, &authority)) return -1;
    } else if (index > 2) {
      if (count == kMaxParsedSubs || !parse_field(field, 0xFFFFFFFFu, &subs[count])) return -1;
      count++;
    }
    if (!dash) break;
    field = dash + 1;
  }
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

int nt_sid_is_group(const nt_sid_t *sid) {
  if (!valid(sid)) return 0;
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

int nt_sid_is_integrity_level(const nt_sid_t *sid) {
  return valid(sid) && host_sid_authority(sid) == HOST_MANDATORY_LABEL_AUTHORITY &&
         sid->sub_authority_count == 1;
}

int nt_is_sid_logon_id(const nt_sid_t *sid) {
  return valid(sid) && nt_authority(sid) && sid->sub_authority_count == 3 &&
         sid->sub_authority[0] == HOST_RID_LOGON_IDS;
}

int nt_is_domain_sid(const nt_sid_t *sid) {
  if (!account_domain_form(sid)) return 0;
  int kind = domain_kind(sid);
  return kind == NTX_DOMAIN_PRIMARY || kind == NTX_DOMAIN_TRUSTED ||
         kind == NTX_DOMAIN_TRUSTED_NO_OFFSET;
}

int nt_is_local_sid(const nt_sid_t *sid) {
  if (!valid(sid)) return 0;
  if (!account_domain_form(sid)) return 1;
  return domain_kind(sid) == NTX_DOMAIN_ACCOUNT;
}

nt_sid_t *nt_make_sid_with_rid(const nt_sid_t *sid, uint32_t rid) {
  if (!valid(sid) || sid->sub_authority_count >= NT_SID_MAX_SUB_AUTHORITIES) return nullptr;
  nt_sid_t *out = alloc_sid(sid->sub_authority_count + 1u);
  if (!out) return nullptr;
  memcpy(out, sid, host_sid_length(sid));
  out->sub_authority[out->sub_authority_count++] = rid;
  return out;
}

const char *nt_sid_name_use_to_str(int use) {
  static const char *const kNames[] = {"User",    "Group",           "Domain",
                                       "Alias",   "Well known group", "Deleted account",
                                       "Invalid", "Unknown",          "Computer",
                                       "Integrity level"};
  if (use < NT_SID_TYPE_USER || use > NT_SID_TYPE_LABEL) return nullptr;
  return kNames[use - NT_SID_TYPE_USER];
}

}  // extern "C"
