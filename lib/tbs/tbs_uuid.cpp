// Identifiers: text forms, the two-pass parser, order, hash, time stamps and generation.
// tbs_oid_t shares the layout of tbs_uuid_t, so every oid operation runs the uuid one on the
// same bytes.
#include "tbs/tbs_uuid.h"

#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <type_traits>

#include "host/host_uuid.h"
#include "ks/imsg.h"
#include "tbs_msgs.h"

// Formats, parses, compares, hashes and creates 16-byte identifiers, and reads the time out of the
// time-based ones. Text output goes through format and text input through scan, each driven by a
// dotted or a compact format string. The oid functions copy their bytes into a uuid and call the
// uuid counterpart, or work directly on the bytes where the type makes no difference. Both types
// must therefore keep the same layout, without padding.
const tbs_uuid_t TBS_UUID_NULL = {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};
const tbs_oid_t TBS_OID_NULL = {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};

namespace {

// The fields add up to 4 + 2 + 2 + 1 + 1 + 6 = 16 bytes, so there is no padding; the memcmp
// comparisons rely on that, and the hash relies on bytes 8 to 15 being the clock sequence and the
// node.
static_assert(sizeof(tbs_uuid_t) == 16 && sizeof(tbs_oid_t) == 16);
static_assert(offsetof(tbs_uuid_t, clock_seq_hi_and_reserved) == 8);
static_assert(offsetof(tbs_uuid_t, node) == 10);
static_assert(std::is_standard_layout_v<tbs_oid_t> && offsetof(tbs_oid_t, node) == 10);

constexpr char kTbsUuidNullText[] = "(NULL)";
constexpr char kDottedOut[] = "%08x.%04hx%04hx.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x";
constexpr char kCompactOut[] = "%08x%04hx%04hx%02x%02x%02x%02x%02x%02x%02x%02x";
// The input forms: field widths as written out, the clock sequence one 16-bit field.
constexpr char kDottedIn[] = "%8x.%4hx%4hx.%4hx.%2hx:%2hx:%2hx:%2hx:%2hx:%2hx";
constexpr char kCompactIn[] = "%8x%4hx%4hx%4hx%2hx%2hx%2hx%2hx%2hx%2hx";
constexpr int kFields = 10;

// 100-nanosecond units from 15 October 1582 to 1 January 1970.
constexpr uint64_t kEpochOffset = 0x01B21DD213814000ull;
constexpr uint64_t kUnitsPerSecond = 10000000;

constexpr int kMaxWord = 50;

// The two types are copied, never cast into each other: they are distinct types to C++ too.
tbs_uuid_t as_uuid(const tbs_oid_t *oid) {
  tbs_uuid_t u;
  memcpy(&u, oid, sizeof u);
  return u;
}

// A null identifier gives "(NULL)", which takes 7 bytes and is written without looking at size.
char *format(const tbs_uuid_t *u, char *buf, const char *form, size_t size) {
  if (!u) {
    memcpy(buf, kTbsUuidNullText, sizeof kTbsUuidNullText);
    return buf;
  }
  snprintf(buf, size, form, unsigned(u->time_low), u->time_mid, u->time_hi_and_version,
           unsigned(u->clock_seq_hi_and_reserved), unsigned(u->clock_seq_low),
           unsigned(u->node[0]), unsigned(u->node[1]), unsigned(u->node[2]),
           unsigned(u->node[3]), unsigned(u->node[4]), unsigned(u->node[5]));
  return buf;
}

bool scan(const char *text, const char *form, tbs_uuid_t *out) {
  unsigned int low = 0;
  // The h conversions store a whole unsigned short, so the node bytes are read into shorts first;
  // scanning straight into uint8_t fields would write past them.
  unsigned short mid = 0, hi = 0, clock = 0, node[6] = {};
  // The formats are fixed texts of this file; the compiler cannot see them as literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = sscanf(text, form, &low, &mid, &hi, &clock, &node[0], &node[1], &node[2], &node[3],
                 &node[4], &node[5]);
#pragma GCC diagnostic pop
  // *out is written only after all ten fields were read, so a failed scan leaves it unchanged and
  // the next format can be tried.
  if (n != kFields) return false;
  out->time_low = low;
  out->time_mid = mid;
  out->time_hi_and_version = hi;
  // The four digits of the clock sequence are split again: 8a01 gives 0x8a here and 0x01 in the
  // low byte.
  out->clock_seq_hi_and_reserved = uint8_t(clock >> 8);
  out->clock_seq_low = uint8_t(clock);
  for (int i = 0; i < 6; ++i) out->node[i] = uint8_t(node[i]);
  return true;
}

int fscan_word(FILE *stream, int size, int newline, char *buf) {
  buf[0] = '\0';
  // "%50s" stores up to 50 characters and a terminator, so a buffer under 51 bytes is refused
  // before anything is read. buf then holds an empty text, as it also does at end of file.
  if (size <= kMaxWord) return 0;
  // The "\n" in the format skips any run of white space after the word, not just one line end.
  return newline ? fscanf(stream, "%50s\n", buf) : fscanf(stream, "%50s", buf);
}

// Compares instead of subtracting, as the difference of two 32-bit values may not fit an int.
int compare(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

char *tbs_uuid_to_str(const tbs_uuid_t *uuid, char *buf) {
  // 32 digits, 3 dots and 5 colons make 40 characters, plus the terminator; buf must hold 41
  // bytes.
  return format(uuid, buf, kDottedOut, 41);
}

char *tbs_uuid_to_dstr(const tbs_uuid_t *uuid, char *buf) {
  // 32 digits and the terminator, so buf must hold 33 bytes.
  return format(uuid, buf, kCompactOut, 33);
}

tbs_status_t tbs_str_to_uuid(const char *text, tbs_uuid_t *out) {
  // The forms can't be confused: after eight digits the dotted one needs a '.', where the compact
  // one needs another digit.
  if (scan(text, kDottedIn, out) || scan(text, kCompactIn, out)) return TBS_ST_OK;
  return TBS_ST_ERROR;
}

tbs_status_t tbs_dstr_to_uuid(const char *text, tbs_uuid_t *out) {
  return tbs_str_to_uuid(text, out);
}

int tbs_fscanf_uuid(FILE *stream, int size, int newline, char *buf) {
  return fscan_word(stream, size, newline, buf);
}

int tbs_uuid_eq(const tbs_uuid_t *a, const tbs_uuid_t *b) {
  return memcmp(a, b, sizeof *a) == 0 ? 1 : 0;
}

int tbs_uuid_cmp(const tbs_uuid_t *a, const tbs_uuid_t *b) {
  // Orders by time stamp, highest part first, with the version bits masked out so that they don't
  // outweigh the time.
  if (int c = compare(a->time_hi_and_version & 0x0FFFu, b->time_hi_and_version & 0x0FFFu))
    return c;
  if (int c = compare(a->time_mid, b->time_mid)) return c;
  if (int c = compare(a->time_low, b->time_low)) return c;
  // Equal stamps are ordered by their bytes, so 0 is returned only for identical identifiers.
  int c = memcmp(a, b, sizeof *a);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

uint32_t tbs_uuid_to_hash32(const tbs_uuid_t *uuid) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(uuid);
  // Unsigned arithmetic, where overflow wraps modulo 2^32 as part of the result.
  uint32_t x = ((((uint32_t(b[8]) * 64 + b[15]) * 16 + b[14]) * 16 + b[13]) * 16 + b[12]) * 16 +
               b[11];
  uint32_t y = uint32_t(b[10]) + b[9] + uuid->time_hi_and_version + uuid->time_mid;
  return y * 0x1FFFFFFDu - 48u * x + (uuid->time_low >> 22) + (uuid->time_low >> 2);
}

tbs_status_t tbs_uuid_to_time(const tbs_uuid_t *uuid, int64_t *out) {
  if ((uuid->clock_seq_hi_and_reserved & 0xC0) != 0x80 || (uuid->time_hi_and_version >> 12) != 1)
    return TBS_ST_NOT_FOUND;
  // Joins the 60-bit stamp: high 0x11B2 without its version digit, middle 0x1DD2 and low
  // 0x13814000 give 0x01B21DD213814000, which is kEpochOffset and thus second 0.
  uint64_t stamp = uint64_t(uuid->time_hi_and_version & 0x0FFFu) << 48 |
                   uint64_t(uuid->time_mid) << 32 | uuid->time_low;
  // Truncated toward zero: a stamp before 1970 gives a negative count.
  int64_t seconds = (int64_t(stamp) - int64_t(kEpochOffset)) / int64_t(kUnitsPerSecond);
  *out = int64_t(uint32_t(uint64_t(seconds)));
  return TBS_ST_OK;
}

tbs_status_t tbs_uuid_gen(tbs_uuid_t *out) {
  host_uuid_t h;
  uint32_t code = host_uuid_create(&h);
  if (code != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_UUID_CREATE_FAILED,
               int(code));
    return TBS_ST_ERROR;
  }
  out->time_low = h.data1;
  out->time_mid = h.data2;
  out->time_hi_and_version = h.data3;
  out->clock_seq_hi_and_reserved = h.data4[0];
  out->clock_seq_low = h.data4[1];
  // The first two bytes of data4 are the clock sequence, the other six the node.
  memcpy(out->node, h.data4 + 2, sizeof out->node);
  return TBS_ST_OK;
}

char *tbs_oid_to_str(const tbs_oid_t *oid, char *buf) {
  // Null is handled before as_uuid, which would read through the pointer.
  if (!oid) return tbs_uuid_to_str(nullptr, buf);
  tbs_uuid_t u = as_uuid(oid);
  return tbs_uuid_to_str(&u, buf);
}

char *tbs_oid_to_dstr(const tbs_oid_t *oid, char *buf) {
  if (!oid) return tbs_uuid_to_dstr(nullptr, buf);
  tbs_uuid_t u = as_uuid(oid);
  return tbs_uuid_to_dstr(&u, buf);
}

tbs_status_t tbs_str_to_oid(const char *text, tbs_oid_t *out) {
  tbs_uuid_t u = as_uuid(out);  // a failed parse leaves what the scan wrote, as for a uuid
  tbs_status_t st = tbs_str_to_uuid(text, &u);
  tbs_uuid_to_oid(&u, out);
  return st;
}

tbs_status_t tbs_dstr_to_oid(const char *text, tbs_oid_t *out) { return tbs_str_to_oid(text, out); }

int tbs_fscanf_oid(FILE *stream, int size, int newline, char *buf) {
  return fscan_word(stream, size, newline, buf);
}

int tbs_oid_eq(const tbs_oid_t *a, const tbs_oid_t *b) {
  return memcmp(a, b, sizeof *a) == 0 ? 1 : 0;
}

int tbs_oid_cmp(const tbs_oid_t *a, const tbs_oid_t *b) {
  tbs_uuid_t ua = as_uuid(a), ub = as_uuid(b);
  return tbs_uuid_cmp(&ua, &ub);
}

uint32_t tbs_oid_to_hash32(const tbs_oid_t *oid) {
  tbs_uuid_t u = as_uuid(oid);
  return tbs_uuid_to_hash32(&u);
}

void tbs_oid_to_uuid(const tbs_oid_t *oid, tbs_uuid_t *uuid) { memcpy(uuid, oid, sizeof *uuid); }

void tbs_uuid_to_oid(const tbs_uuid_t *uuid, tbs_oid_t *oid) { memcpy(oid, uuid, sizeof *oid); }
