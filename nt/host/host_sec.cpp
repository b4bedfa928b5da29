// SIDs: the binary record's checks and copies, its text form, and this machine's domain SID.
#include "host/host_sec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An empty text is refused, so the gap in "S-1--5" cannot pass for a zero field.
bool digits_only(std::string_view text, bool hex) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// One field of the text form: decimal or "0x" hexadecimal, at most `limit`.
bool take_field(std::string_view field, uint64_t limit, uint64_t *out) {
  // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at the
  // 'x'.
  bool hex = field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
  if (hex) field.remove_prefix(2);
  if (!digits_only(field, hex)) return false;
  uint64_t value = 0;
  for (char c : field) {
    unsigned digit = hex ? (std::isdigit(static_cast<unsigned char>(c))
                                ? unsigned(c - '0')
                                : unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10))
                         : unsigned(c - '0');
    uint64_t base = hex ? 16 : 10;
    // The test comes before the multiplication, so the value can neither pass the limit nor wrap.
    // With limit 4294967295, value 429496729 and next decimal digit 6, (limit - 6) / 10 is
    // 429496728 and the field is refused; digit 5 gives 429496729 and passes. The limit must be at
    // least 15, or the subtraction itself wraps.
    if (value > (limit - digit) / base) return false;
    value = value * base + digit;
  }
  *out = value;
  return true;
}

// The machine id's text: host.conf's "machine.id", else /etc/machine-id's first line, else
// the Linux host name, so that a machine without an id still has one stable domain SID.
std::string machine_id_text() {
  std::string id = host_setting("machine.id");
  if (!id.empty()) return id;
  // The system's id is set when the machine is installed: read once per process.
  static const std::string *const system_id = [] {
    std::string text;
    int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[128];
      ssize_t n = read(fd, buf, sizeof buf);
      close(fd);
      if (n > 0) text.assign(buf, size_t(n));
      // Without a newline, find returns npos and substr keeps the whole text. A file that cannot
      // be read leaves the text empty, and that result is kept for the process too.
      text = text.substr(0, text.find('\n'));
    }
    return new std::string(std::move(text));  // lives for the process
  }();
  id = *system_id;
  if (id.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) id = host;
  }
  return id;
}

// 32-bit FNV-1a with the seed mixed into the starting value: seed 0 gives the plain hash, and
// other seeds give further words from the same text.
uint32_t fnv1a(std::string_view text, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace

// Eight fixed bytes plus four for each sub-authority, so five of them make 28 bytes. The pointer
// is not checked here; callers validate the record first.
uint32_t host_sid_length(const nt_sid_t *sid) { return 8u + 4u * sid->sub_authority_count; }

// The bound on the count is what keeps the copies and loops over sub_authority inside the array. A
// count of zero is valid.
bool host_sid_is_valid(const nt_sid_t *sid) {
  return sid != nullptr && sid->revision == NT_SID_REVISION &&
         sid->sub_authority_count <= NT_SID_MAX_SUB_AUTHORITIES;
}

bool host_sid_equal(const nt_sid_t *a, const nt_sid_t *b) {
  if (!host_sid_is_valid(a) || !host_sid_is_valid(b)) return false;
  // Compared in words: the first eight bytes hold the revision, the count and the authority,
  // and most SIDs that share them differ in their first sub-authority.
  auto *x = reinterpret_cast<const uint8_t *>(a), *y = reinterpret_cast<const uint8_t *>(b);
  uint64_t head_x, head_y;
  std::memcpy(&head_x, x, 8);
  std::memcpy(&head_y, y, 8);
  // Equal heads imply equal counts, so the one loop bound taken from a serves both records.
  if (head_x != head_y) return false;
  for (uint32_t i = 8, end = 8 + 4 * uint32_t(a->sub_authority_count); i < end; i += 4) {
    uint32_t word_x, word_y;
    std::memcpy(&word_x, x + i, 4);
    std::memcpy(&word_y, y + i, 4);
    if (word_x != word_y) return false;
  }
  return true;
}

// The six bytes are stored most significant first, whatever the machine's byte order: 0,0,0,0,0,5
// reads as 5.
uint64_t host_sid_authority(const nt_sid_t *sid) {
  uint64_t value = 0;
  for (uint8_t byte : sid->identifier_authority) value = value << 8 | byte;
  return value;
}

bool host_copy_sid(uint32_t out_size, nt_sid_t *out, const nt_sid_t *sid) {
  if (!host_sid_is_valid(sid)) {
    host_set_last_error(NT_ERROR_INVALID_SID);
    return false;
  }
  uint32_t length = host_sid_length(sid);
  if (out_size < length) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // memmove, because source and destination may overlap. Only the used length is written, so the
  // buffer may be smaller than a whole nt_sid_t.
  std::memmove(out, sid, length);
  return true;
}

bool host_sid_append(const nt_sid_t *domain, uint32_t rid, nt_sid_t *out) {
  if (!host_sid_is_valid(domain) || domain->sub_authority_count == NT_SID_MAX_SUB_AUTHORITIES) {
    host_set_last_error(NT_ERROR_INVALID_SID);
    return false;
  }
  // The result is built in a local record, so out may be the domain itself, and out stays
  // untouched on failure.
  nt_sid_t sid{};
  std::memcpy(&sid, domain, host_sid_length(domain));
  sid.sub_authority[sid.sub_authority_count++] = rid;
  *out = sid;
  return true;
}

bool host_sid_in_domain(const nt_sid_t *sid, const nt_sid_t *domain, uint32_t *rid) {
  if (!host_sid_is_valid(sid) || !host_sid_is_valid(domain)) return false;
  // Exactly one more sub-authority is required: the domain's own SID and SIDs two levels below it
  // are both refused. This also ensures that the relative id read at the end exists.
  if (sid->sub_authority_count != domain->sub_authority_count + 1) return false;
  if (std::memcmp(sid->identifier_authority, domain->identifier_authority, 6) != 0) return false;
  if (std::memcmp(sid->sub_authority, domain->sub_authority,
                  4u * domain->sub_authority_count) != 0)
    return false;
  *rid = sid->sub_authority[domain->sub_authority_count];
  return true;
}

std::string host_sid_to_text(const nt_sid_t *sid) {
  std::string text = "S-1-";
  uint64_t authority = host_sid_authority(sid);
  // Authorities that need more than 32 bits are written as twelve hexadecimal digits, smaller ones
  // in decimal. host_sid_from_text reads both forms.
  if (authority >> 32) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%012llX", static_cast<unsigned long long>(authority));
    text += buf;
  } else {
    text += std::to_string(authority);
  }
  for (int i = 0; i < sid->sub_authority_count; i++) {
    text += '-';
    text += std::to_string(sid->sub_authority[i]);
  }
  return text;
}

// Walks the dash-separated fields after "S-": field 0 is the revision, field 1 the authority, the
// rest sub-authorities. "S-1-5-32-544" gives authority 5 and sub-authorities 32 and 544. A
// trailing dash leaves an empty last field, which fails.
bool host_sid_from_text(std::string_view text, nt_sid_t *out) {
  nt_sid_t sid{};
  sid.revision = NT_SID_REVISION;
  bool ok = text.size() > 2 && (text[0] == 'S' || text[0] == 's') && text[1] == '-';
  if (ok) text.remove_prefix(2);
  int field = 0;
  while (ok) {
    size_t dash = text.find('-');
    std::string_view part = text.substr(0, dash);
    uint64_t value = 0;
    if (field == 0) {
      ok = part == "1";
    } else if (field == 1) {
      ok = take_field(part, (uint64_t(1) << 48) - 1, &value);
      for (int i = 0; ok && i < 6; i++)
        sid.identifier_authority[i] = uint8_t(value >> (8 * (5 - i)));
    } else {
      ok = sid.sub_authority_count < NT_SID_MAX_SUB_AUTHORITIES &&
           take_field(part, UINT32_MAX, &value);
      if (ok) sid.sub_authority[sid.sub_authority_count++] = uint32_t(value);
    }
    field++;
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  // At least the revision and the authority must have been read, so "S-1" fails while "S-1-5"
  // passes with no sub-authorities.
  if (!ok || field < 2) {
    host_set_last_error(NT_ERROR_INVALID_SID);
    return false;
  }
  *out = sid;
  return true;
}

bool host_machine_sid(nt_sid_t *out) {
  return host_no_throw(false, [&] {
    std::string id = machine_id_text();
    uint32_t words[3] = {};
    // An id of 32 hexadecimal digits supplies the three words directly from its first 24 digits,
    // eight to a word. Text of another shape, such as a host name, is hashed three times with
    // different seeds. Changing either rule changes the SID of every account in this domain.
    if (id.size() == 32 && digits_only(id, true)) {
      for (int w = 0; w < 3; w++) {
        uint64_t value = 0;
        take_field("0x" + id.substr(size_t(8 * w), 8), UINT32_MAX, &value);
        words[w] = uint32_t(value);
      }
    } else {
      for (uint32_t w = 0; w < 3; w++) words[w] = fnv1a(id, w * 0x9E3779B9u);
    }
    *out = host_make_sid(HOST_NT_AUTHORITY, {HOST_RID_NON_UNIQUE, words[0], words[1], words[2]});
    return true;
  });
}
