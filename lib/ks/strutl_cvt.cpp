// String conversions of the string utilities: encodings, numbers, literals, environment
// references, whole text files and the scrambled form of stored texts.

#include "ks/strutl_cvt.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <memory>
#include <new>
#include <string>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks_msgs.h"
#include "no_throw.h"
#include "nt/unixemu.h"
#include "strutl_priv.h"

namespace {

using ks::char_step;
using ks::mb_locale;
using ks::KS_MSG_CHANGED_SIZE;
using ks::KS_MSG_OPERATION;
using ks::KS_MSG_OPERATION_ON;
using ks::KS_MSG_UNABLE_TO_OPEN;

// Serves as the first buffer size and as the growth step of strutl_read_fp when it reads without a
// bound.
constexpr size_t kReadStep = 8192;

const imsg_msg_table_t *msgs() { return _strutl_ks_msg_table_adr(); }
const imsg_msg_table_t *common_msgs() { return _ks_ks_msg_table_adr(); }

inline unsigned char strutl_cvt_uc(char c) { return static_cast<unsigned char>(c); }

// --- Wide text ---

// Appends the UTF-16 form of code point cp at out (when not null); returns the units it takes.
size_t put_utf16(uint32_t cp, char16_t *out) {
  // A code point above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
  // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00. The count is the same
  // with a null out, which is what makes a sizing pass possible.
  if (cp > 0xFFFF && cp <= 0x10FFFF) {
    if (out) {
      out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    return 2;
  }
  if (out) out[0] = static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp);
  return 1;
}

// Converts text to UTF-16 at out (null: counts only); false when a character does not convert.
bool mb_to_utf16(const char *text, char16_t *out, size_t *units) {
  size_t n = 0;
  mbstate_t st{};
  const char *p = text;
  size_t left = strlen(text);
  while (left > 0) {
    wchar_t wc;
    const size_t len = mbrtowc(&wc, p, left, &st);
    // The -1 and -2 results mark invalid and incomplete input. One bad character fails the whole
    // text, unlike the scans in strutl.cpp, which fall back to single bytes.
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2) || len == 0) return false;
    n += put_utf16(static_cast<uint32_t>(wc), out ? out + n : nullptr);
    p += len;
    left -= len;
  }
  *units = n;
  return true;
}

// Converts UTF-16 to multibyte text at out (null: counts only); false when a unit sequence is
// not a character or the character cannot be represented.
bool utf16_to_mb(const char16_t *wide, char *out, size_t *bytes) {
  size_t n = 0;
  mbstate_t st{};
  for (size_t i = 0; wide[i] != 0; ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs a low one right behind it. At the end of the text wide[i + 1] is
      // the terminator, which fails the range test, so nothing past it is read.
      if (wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    char tmp[MB_LEN_MAX];
    const size_t len = wcrtomb(tmp, static_cast<wchar_t>(cp), &st);
    if (len == static_cast<size_t>(-1)) return false;
    if (out) memcpy(out + n, tmp, len);
    n += len;
  }
  *bytes = n;
  return true;
}

// --- Environment references ---

inline bool name_char(const char *p, int *len) {
  if (*p == '_') {
    *len = 1;
    return true;
  }
  // The first character of a name is judged like the rest, so a digit may start one.
  return strutl_test_char(p, MB_CUR_MAX, STRUTL_CT_ALNUM, len) != 0;
}

// One pass of expansion into out; *seen is set when a reference was recognised.
void expand_into(const char *text, std::string &out, bool *seen) {
  const char *p = text;
  while (*p != '\0') {
    // A backslash is dropped and the character behind it copied as it is, so "\$HOME" gives the
    // text "$HOME" and is no reference. A backslash at the very end stays.
    if (*p == '\\') {
      if (p[1] == '\0') {
        out.push_back('\\');
        ++p;
        continue;
      }
      const size_t n = char_step(p + 1);
      out.append(p + 1, n);
      p += 1 + n;
      continue;
    }
    if (*p == '$') {
      std::string name;
      const char *after = nullptr;
      int len;
      if (p[1] == '{') {
        // Character by character: a trail byte of a double-byte character may equal "}".
        const char *end = p + 2;
        while (*end != '\0' && *end != '}') end += char_step(end);
        name.assign(p + 2, static_cast<size_t>(end - (p + 2)));
        after = *end == '}' ? end + 1 : end;
      } else if (name_char(p + 1, &len)) {
        const char *q = p + 1;
        while (*q != '\0' && name_char(q, &len)) q += len;
        name.assign(p + 1, static_cast<size_t>(q - (p + 1)));
        after = q;
      }
      // after is still null for a "$" that starts no name; it is then copied as an ordinary
      // character. With no closing brace the rest of the text is the name. An unset variable
      // expands to nothing but still sets *seen.
      if (after != nullptr) {
        *seen = true;
        pfm_inhibit();
        const char *value = getenv(name.c_str());
        // The value is copied before the environment can change again.
        if (value != nullptr) out.append(value);
        pfm_enable();
        p = after;
        continue;
      }
    }
    const size_t n = char_step(p);
    out.append(p, n);
    p += n;
  }
}

// --- Numbers ---

// True when text, from its start, holds a minus sign after white space.
bool negative(const char *text) {
  while (isspace(strutl_cvt_uc(*text))) ++text;
  return *text == '-';
}

int to_long(const char *text, int base, int32_t *value, char **end, bool whole) {
  *value = 0;
  char *stop = const_cast<char *>(text);
  errno = 0;
  const long long v = strtoll(text, &stop, base);
  const int err = errno;
  if (end) *end = stop;
  // The conversion runs in 64 bits so that the 32-bit range can be tested here: "2147483648" is
  // refused, not wrapped. *end is already set by then, while *value stays 0 on failure.
  if (stop == text || err != 0 || v < INT32_MIN || v > INT32_MAX) return 1;
  if (whole && *stop != '\0') return 1;
  *value = static_cast<int32_t>(v);
  return 0;
}

int to_ulong(const char *text, int base, uint32_t *value, char **end, bool whole) {
  *value = 0;
  char *stop = const_cast<char *>(text);
  errno = 0;
  const unsigned long long v = strtoull(text, &stop, base);
  const int err = errno;
  if (end) *end = stop;
  if (stop == text || err != 0) return 1;
  // A leading minus negates the magnitude, as the 32-bit conversion does; the magnitude itself
  // must fit in 32 bits.
  const unsigned long long magnitude = negative(text) ? 0ULL - v : v;
  // For "-1" strtoull gives 2^64 - 1, so the magnitude is 1 and the value becomes 0xFFFFFFFF.
  // Without undoing the negation first, such input would fail this range test.
  if (magnitude > UINT32_MAX) return 1;
  if (whole && *stop != '\0') return 1;
  *value = static_cast<uint32_t>(negative(text) ? 0u - static_cast<uint32_t>(magnitude)
                                                : static_cast<uint32_t>(magnitude));
  return 0;
}

int to_double(const char *text, double *value, char **end, bool whole) {
  *value = 0;
  char *stop = const_cast<char *>(text);
  errno = 0;
  const double v = strtod(text, &stop);
  const int err = errno;
  if (end) *end = stop;
  // errno also covers results outside the range of a double, so "1e999" is a failure, not
  // infinity.
  if (stop == text || err != 0) return 1;
  if (whole && *stop != '\0') return 1;
  *value = v;
  return 0;
}

// A size with an optional unit letter: the number times the letter's factor (factors[0] with
// no letter, then K, M, G), truncated toward zero.  A size that is not nothing never reads as
// nothing: one that truncates to 0 counts as 1.
int unit_size(const char *text, const double factors[4], int32_t *out) {
  *out = 0;
  double d;
  char *end;
  if (strutl_strtod_extended(text, &d, &end) != 0) return 1;
  double factor;
  if (*end == '\0') {
    factor = factors[0];
  } else {
    // Just one unit letter may follow the number, so "10KB" is refused.
    if (end[1] != '\0') return 1;
    switch (*end) {
      case 'K': case 'k': factor = factors[1]; break;
      case 'M': case 'm': factor = factors[2]; break;
      case 'G': case 'g': factor = factors[3]; break;
      default: return 1;
    }
  }
  const double v = trunc(d * factor);
  if (!(v >= INT32_MIN && v <= INT32_MAX)) return 1;  // NaN included
  *out = v == 0 && d != 0 ? 1 : static_cast<int32_t>(v);
  return 0;
}

char g_u32_buf[33];

// --- Scrambled texts ---
// The tables are the format's own and must never change: scrambled texts are stored.

constexpr char kAlphabet[] =
    "Vq3Xk7ZbN0mRt9LcPw2HfJ5sYd8GuA1nEo6TgWi4KyBvCl_MjDrSxIeQhOaFpUz-";
// One character for each six-bit value, plus the terminator. The masks with 63 below depend on
// this size.
static_assert(sizeof(kAlphabet) == 65);

constexpr unsigned char kKey[64] = {
    0x2b, 0x11, 0x3e, 0x07, 0x19, 0x30, 0x0c, 0x25, 0x3a, 0x02, 0x17, 0x2e, 0x09, 0x34, 0x1d, 0x20,
    0x05, 0x3c, 0x13, 0x28, 0x0f, 0x36, 0x1a, 0x01, 0x2c, 0x15, 0x38, 0x0a, 0x23, 0x1f, 0x31, 0x06,
    0x27, 0x0e, 0x3b, 0x14, 0x2a, 0x03, 0x1c, 0x33, 0x08, 0x21, 0x3f, 0x16, 0x2d, 0x0b, 0x35, 0x1e,
    0x24, 0x04, 0x39, 0x12, 0x2f, 0x0d, 0x32, 0x18, 0x00, 0x26, 0x3d, 0x10, 0x29, 0x1b, 0x37, 0x22};

// Inverse of kAlphabet, built at compile time; -1 marks characters outside it. The map covers
// 7-bit characters, so an index must be tested against 0x80 first, as strutl_extract_tail does.
struct ReverseAlphabet {
  signed char map[128];
  constexpr ReverseAlphabet() : map() {
    for (int i = 0; i < 128; ++i) map[i] = -1;
    for (int i = 0; i < 64; ++i)
      map[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr ReverseAlphabet kReverse;

}  // namespace

extern "C" {

// --- Conversions ---

char16_t *strutl_cvt_str_to_wide_str(const char *text, stg_area_t area) {
  if (area == STG_AREA_NULL) pfm_assert_fail("area != STG_AREA_NULL", ks::kStrutlSource, __LINE__);
  if (text == nullptr) {
    imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_NULL_STRING);
    return nullptr;
  }
  size_t units = 0;
  // The first pass counts, so that the buffer is allocated at its exact size before the second
  // pass fills it. If a character does not convert, the caller gets a message and an empty text,
  // not null; null is left for null input and lack of memory.
  const bool ok = mb_to_utf16(text, nullptr, &units);
  if (!ok) units = 0;
  auto *wide = static_cast<char16_t *>(stg_alloc(area, (units + 1) * sizeof(char16_t)));
  if (wide == nullptr) {
    imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_NO_MEMORY);
    return nullptr;
  }
  if (!ok) {
    imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_TO_WIDE_FAILED, text);
    wide[0] = 0;
    return wide;
  }
  mb_to_utf16(text, wide, &units);
  wide[units] = 0;
  return wide;
}

char *strutl_cvt_wide_str_to_str(const char16_t *wide, stg_area_t area) {
  if (area == STG_AREA_NULL) pfm_assert_fail("area != STG_AREA_NULL", ks::kStrutlSource, __LINE__);
  if (wide == nullptr) {
    imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_NULL_STRING);
    return nullptr;
  }
  size_t bytes = 0;
  // The same two passes and the same outcomes as in strutl_cvt_str_to_wide_str, in the other
  // direction.
  const bool ok = utf16_to_mb(wide, nullptr, &bytes);
  if (!ok) bytes = 0;
  char *text = static_cast<char *>(stg_alloc(area, bytes + 1));
  if (text == nullptr) {
    imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_NO_MEMORY);
    return nullptr;
  }
  if (!ok) {
    imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_FROM_WIDE_FAILED);
    text[0] = '\0';
    return text;
  }
  utf16_to_mb(wide, text, &bytes);
  text[bytes] = '\0';
  return text;
}

// out needs out_size + 1 bytes, because the terminator is not counted in out_size. When room runs
// out, the text ends after the last whole character. A surrogate without its partner is encoded
// alone, in three bytes.
int strutl_utf16to8(char *out, const char16_t *units, size_t count, size_t out_size) {
  size_t o = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = (cp - 0xD800) * 1024 + (units[i + 1] - 0xDC00u) + 0x10000;
      ++i;
    }
    const size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp > 0xFFFF ? 4 : 3;
    if (o + len > out_size) {
      out[o] = '\0';
      return STRUTL_UTF_NO_ROOM;
    }
    switch (len) {
      case 1:
        out[o] = static_cast<char>(cp);
        break;
      case 2:
        out[o] = static_cast<char>(0xC0 | (cp >> 6));
        out[o + 1] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
      case 3:
        out[o] = static_cast<char>(0xE0 | (cp >> 12));
        out[o + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[o + 2] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
      default:
        out[o] = static_cast<char>(0xF0 | (cp >> 18));
        out[o + 1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[o + 2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[o + 3] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    }
    o += len;
  }
  out[o] = '\0';
  return STRUTL_UTF_OK;
}

int strutl_utf8to16(char16_t *out, const char *bytes, size_t count, size_t out_capacity,
                    size_t *consumed) {
  // The bytes are summed with their marker bits still in place, and the offset for the length
  // removes those bits at once. For C3 A9, 0xC3 * 64 + 0xA9 is 0x3169, and less 0x3080 that is
  // 0xE9.
  static const uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                       0x03C82080u, 0xFA082080u, 0x82082080u};
  size_t i = 0;
  size_t o = 0;
  while (i < count) {
    const unsigned lead = strutl_cvt_uc(bytes[i]);
    const size_t trail = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3
                         : lead < 0xFC ? 4 : 5;
    // The sequence needs trail + 1 bytes and fewer are left. *consumed stops at its lead byte, so
    // the caller can put the remaining bytes in front of the next block. Like out_size above,
    // out_capacity leaves out the terminator.
    if (trail >= count - i) {
      out[o] = 0;
      *consumed = i;
      return STRUTL_UTF_TRUNCATED_INPUT;
    }
    uint32_t cp = 0;
    for (size_t k = 0; k <= trail; ++k) {
      cp += strutl_cvt_uc(bytes[i + k]);
      if (k < trail) cp <<= 6;
    }
    cp -= kOffsets[trail];
    // Five- and six-byte sequences never name a character, whatever their value works out to.
    if (trail >= 4) cp = 0xFFFD;
    const size_t need = put_utf16(cp, nullptr);
    if (o + need > out_capacity) {
      out[o] = 0;
      *consumed = i;
      return STRUTL_UTF_NO_ROOM;
    }
    o += put_utf16(cp, out + o);
    i += trail + 1;
  }
  out[o] = 0;
  *consumed = count;
  return STRUTL_UTF_OK;
}

// --- String literals and environment references ---

int strutl_cstr_to_str(const char *text, int quoted, char **out) {
  if (text == nullptr) return 1;
  const size_t len = strlen(text);
  const char *p = text;
  const char *end = text + len;
  if (quoted) {
    // The length test comes first, as a single quote character would otherwise pass for both the
    // opening and the closing one.
    if (len < 2 || text[0] != '"' || text[len - 1] != '"') return 1;
    ++p;
    --end;
  }
  // The value is never longer than its literal.
  std::unique_ptr<char, ks::StgFree> buf(static_cast<char *>(stg_malloc(len + 1)));
  if (!buf) return 1;
  char *o = buf.get();
  while (p < end) {
    if (*p == '\\') {
      // In a quoted literal a backslash here has escaped the closing quote, so the literal is not
      // closed.
      if (p + 1 >= end) return 1;
      const char e = p[1];
      p += 2;
      switch (e) {
        case '"': case '\'': case '?': case '\\': *o++ = e; break;
        case 'a': *o++ = '\a'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'v': *o++ = '\v'; break;
        case '0': *o++ = '\0'; break;
        case 'x': {
          int v = 0;
          int digits = 0;
          // At most two hex digits belong to the escape: "\x41B" gives "A" followed by a plain
          // "B".
          while (digits < 2 && p < end && isxdigit(strutl_cvt_uc(*p))) {
            v = v * 16 +
                (isdigit(strutl_cvt_uc(*p)) ? *p - '0' : (tolower(strutl_cvt_uc(*p)) - 'a' + 10));
            ++p;
            ++digits;
          }
          if (digits == 0) return 1;
          *o++ = static_cast<char>(v);
          break;
        }
        default: {
          if (!isdigit(strutl_cvt_uc(e))) return 1;
          char digits[4] = {e, 0, 0, 0};
          int n = 1;
          while (n < 3 && p < end && isdigit(strutl_cvt_uc(*p))) digits[n++] = *p++;
          char *stop;
          const long v = strtol(digits, &stop, 8);
          // "\101" gives 65. An 8 or 9 stops strtol early and is refused, and so is "\400", which
          // is 256 and does not fit a byte.
          if (*stop != '\0' || v >= 256) return 1;
          *o++ = static_cast<char>(v);
          break;
        }
      }
      continue;
    }
    if (*p == '"') {
      // Literals written back to back join; a lone quote cannot stand inside a value.
      if (p + 1 < end && p[1] == '"') {
        p += 2;
        continue;
      }
      return 1;
    }
    const size_t n = char_step(p);
    // The last character claims bytes beyond end. In a quoted literal it would swallow the closing
    // quote, which is an error; otherwise the bytes that remain are copied as they are.
    if (p + n > end) {
      if (quoted) return 1;
    }
    const size_t take = p + n > end ? static_cast<size_t>(end - p) : n;
    memcpy(o, p, take);
    o += take;
    p += take;
  }
  *o = '\0';
  *out = buf.release();
  return 0;
}

char *strutl_expand_evs_status(const char *text, int *expanded) {
  *expanded = 0;
  bool seen = false;
  // std::string can throw when memory runs out, so the work runs inside ks::no_throw. The result
  // is a copy from stg_strdup that the caller releases, and *expanded is set just on success.
  char *result = ks::no_throw(static_cast<char *>(nullptr), [&] {
    std::string out;
    out.reserve(strlen(text) + 64);
    expand_into(text, out, &seen);
    return stg_strdup(out.c_str());
  });
  if (result == nullptr) return nullptr;
  *expanded = seen ? 1 : 0;
  return result;
}

char *strutl_expand_evs(const char *text) {
  int expanded;
  return strutl_expand_evs_status(text, &expanded);
}

char *strutl_expand_evs_iterate(const char *text, int rounds) {
  if (rounds == 0) rounds = 8;
  char *current = nullptr;  // the last intermediate result, owned here
  // There are up to rounds + 1 passes, the extra one to confirm that nothing is left: with rounds
  // 1, "$A" succeeds if A holds plain text. Every pass also removes a level of backslashes. A
  // variable that refers to itself never settles and ends in EINVAL.
  for (int pass = 0; pass <= rounds; ++pass) {
    int expanded;
    char *next = strutl_expand_evs_status(current ? current : text, &expanded);
    stg_free(current);
    if (next == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    if (!expanded) return next;
    current = next;
  }
  stg_free(current);
  errno = EINVAL;
  return nullptr;
}

// --- Whole files ---

char *strutl_read_fp(stg_area_t area, size_t start_size, FILE *stream, int quiet,
                     int *overflowed) {
  // A start_size of 0 reads to the end of the stream in a growing buffer. Any other value is a
  // fixed buffer size, terminator included; if more input follows, *overflowed is set and the part
  // that fitted is returned.
  const bool bounded = start_size != 0;
  if (overflowed) *overflowed = 0;
  size_t size = bounded ? start_size : kReadStep;
  char *buf = static_cast<char *>(stg_alloc(area, size));
  if (buf == nullptr) {
    if (!quiet) imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_NO_MEMORY);
    return nullptr;
  }
  // buf is captured by reference, so after growth the current buffer is freed. errno is saved
  // first, because printing may change it.
  auto read_failed = [&]() -> char * {
    const int err = errno;
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, common_msgs(), KS_MSG_OPERATION, "read", imsg_strerror(err));
    if (area == STG_AREA_HEAP) stg_free(buf);
    return nullptr;
  };
  size_t len = 0;
  for (;;) {
    if (size - len > 1) {
      const size_t got = fread(buf + len, 1, size - len - 1, stream);
      len += got;
      if (got > 0) continue;
      if (ferror(stream)) return read_failed();
      break;  // end of the stream
    }
    // The buffer is full: is there more?
    const int c = fgetc(stream);
    if (c == EOF) {
      if (ferror(stream)) return read_failed();
      break;
    }
    // The probe character goes back to the stream, so the next fread, or the caller after an
    // overflow, still gets it.
    ungetc(c, stream);
    if (bounded) {
      if (overflowed) *overflowed = 1;
      break;
    }
    if (area == STG_AREA_HEAP) {
      char *grown = static_cast<char *>(stg_realloc(buf, size + kReadStep));
      if (grown == nullptr) {
        if (!quiet) imsg_print(IMSG_KIND_WARNING, msgs(), ks::STRUTL_MSG_NO_MEMORY);
        stg_free(buf);
        return nullptr;
      }
      buf = grown;
    } else {
      // Blocks of other areas are not resized or freed here; the text moves to a new block and the
      // old one stays with its area.
      char *grown = static_cast<char *>(stg_alloc(area, size + kReadStep));
      if (grown == nullptr) {
        if (!quiet) imsg_print(IMSG_KIND_ERROR, msgs(), ks::STRUTL_MSG_NO_MEMORY);
        return nullptr;
      }
      memcpy(grown, buf, len);
      buf = grown;
    }
    size += kReadStep;
  }
  buf[len] = '\0';
  return buf;
}

char *strutl_read(stg_area_t area, const char *path, int binary, int quiet,
                  int missing_is_empty) {
  struct stat st;
  if (fileutl_stat(path, 0, &st) != 0) {
    const int err = errno;
    if (err == ENOENT && missing_is_empty) {
      char *empty = static_cast<char *>(stg_alloc(area, 1));
      if (empty != nullptr) *empty = '\0';
      return empty;
    }
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, common_msgs(), KS_MSG_UNABLE_TO_OPEN, path, imsg_strerror(err));
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (fileutl_chk_large_file_overflow(static_cast<uint32_t>(size),
                                      static_cast<uint32_t>(size >> 32), quiet ? "" : path))
    return nullptr;
  pfm_inhibit();
  FILE *fp = unix_nt_fopen(path, binary ? "rb" : "r");
  if (fp == nullptr) {
    const int err = errno;
    pfm_enable();
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, common_msgs(), KS_MSG_UNABLE_TO_OPEN, path, imsg_strerror(err));
    return nullptr;
  }
  int overflowed = 0;
  // One byte is for the terminator and one is spare, so a file of the expected size meets its end
  // before the buffer is full. For 10 bytes the buffer has 12; input of 12 bytes or more sets
  // overflowed and is reported as a changed size. An empty file passes 2, never the 0 that means
  // no bound.
  char *text = strutl_read_fp(area, static_cast<size_t>(size) + 2, fp, quiet, &overflowed);
  unix_nt_fclose(fp);
  pfm_enable();
  if (text != nullptr && overflowed) {
    if (area == STG_AREA_HEAP) stg_free(text);
    if (!quiet) imsg_print(IMSG_KIND_ERROR, common_msgs(), KS_MSG_CHANGED_SIZE, path);
    errno = EFBIG;
    return nullptr;
  }
  return text;
}

int strutl_write(const char *text, const char *path, int binary, int quiet) {
  // Null text is a success and leaves an existing file alone; an empty text empties it.
  if (text == nullptr) return 0;
  pfm_inhibit();
  FILE *fp = unix_nt_fopen(path, binary ? "wb" : "w");
  if (fp == nullptr) {
    const int err = errno;
    pfm_enable();
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, common_msgs(), KS_MSG_UNABLE_TO_OPEN, path, imsg_strerror(err));
    return 1;
  }
  const size_t len = strlen(text);
  const bool wrote = fwrite(text, 1, len, fp) == len;
  int err = errno;
  const bool closed = unix_nt_fclose(fp) == 0;
  // Buffered data may reach the file just at the close, so a failed close counts as a failed
  // write. The error of an earlier fwrite is kept, being the first cause.
  if (wrote && !closed) err = errno;
  pfm_enable();
  if (!wrote || !closed) {
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, common_msgs(), KS_MSG_OPERATION_ON, "write", path,
                 imsg_strerror(err));
    return 1;
  }
  return 0;
}

// --- Numbers ---

int strutl_strtol(const char *text, int base, int32_t *value) {
  return to_long(text, base, value, nullptr, true);
}

int strutl_strtoul(const char *text, int base, uint32_t *value) {
  return to_ulong(text, base, value, nullptr, true);
}

int strutl_strtod(const char *text, double *value) { return to_double(text, value, nullptr, true); }

int strutl_strtol_extended(const char *text, int base, int32_t *value, char **end) {
  return to_long(text, base, value, end, false);
}

int strutl_strtoul_extended(const char *text, int base, uint32_t *value, char **end) {
  return to_ulong(text, base, value, end, false);
}

int strutl_strtod_extended(const char *text, double *value, char **end) {
  return to_double(text, value, end, false);
}

int strutl_kstr_to_long(const char *text, int32_t *kilobytes) {
  // The result is in kilobytes: "3M" gives 3072 and "2048" gives 2, while "512" is half a kilobyte
  // and counts as 1.
  static const double kFactors[4] = {1.0 / 1024, 1, 1024, 1048576};
  return unit_size(text, kFactors, kilobytes);
}

int strutl_kstr_or_str_to_long(const char *text, int32_t *bytes) {
  // The result is in bytes: "1.5K" gives 1536. "2G" is one more than an int32_t holds and is
  // refused.
  static const double kFactors[4] = {1, 1024, 1048576, 1073741824};
  return unit_size(text, kFactors, bytes);
}

int32_t strutl_process_long_param(const char *text, int32_t dflt, int32_t minimum,
                                  int32_t maximum) {
  int32_t v;
  // Text that is no number, or does not fit 32 bits, gives dflt, which is not clamped. With limits
  // 1 and 100, "500" gives 100.
  if (text == nullptr || strutl_strtol(text, 10, &v) != 0) return dflt;
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return v;
}

// A width of -1 drops leading zeros; otherwise the lowest width digits are returned, padded or cut
// on the left. 255 in radix 16 gives "ff" for -1, "00ff" for 4 and "f" for 1. The result points
// into a static buffer that the next call overwrites.
const char *strutl_u32tostr(uint32_t value, int radix, int width) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (radix < 2 || radix > 36) return nullptr;
  if (width < -1) width = -1;
  if (width > 32) width = 32;
  g_u32_buf[32] = '\0';
  int first = 32;  // the highest non-zero digit
  uint32_t v = value;
  for (int i = 31; i >= 0; --i) {
    g_u32_buf[i] = kDigits[v % static_cast<uint32_t>(radix)];
    v /= static_cast<uint32_t>(radix);
    if (g_u32_buf[i] != '0') first = i;
  }
  if (width == -1) return first == 32 ? g_u32_buf + 31 : g_u32_buf + first;
  return g_u32_buf + 32 - width;
}

uint32_t strutl_str_to_hash32(uint32_t hash, const char *text) {
  // Rotates the hash left by five bits and adds the byte: from 0, "ab" gives 97, then 97 * 32 + 98
  // = 3202. Passing an earlier result as hash continues it, so a text can be hashed in pieces.
  for (const char *p = text; *p != '\0'; ++p) hash = (hash << 5) + (hash >> 27) + strutl_cvt_uc(*p);
  return hash;
}

// --- Scrambled texts ---

int strutl_extract_head(const char *text, char *buf, size_t size) {
  const size_t n = strlen(text);
  if (n == 0) {
    if (size == 0) return 1;
    buf[0] = '\0';
    return 0;
  }
  // Three bytes become four characters, and a remainder of one or two bytes becomes two or three;
  // the last character carries the start position. Texts of 1, 2 and 3 bytes thus give 3, 4 and 5
  // characters, before the terminator.
  const size_t out_len = (4 * n + 2) / 3 + 1;
  if (out_len + 1 > size) {
    if (size > 0) buf[0] = '\0';
    return 1;
  }
  const int64_t now = unix_nt_time(nullptr);
  const unsigned start = static_cast<unsigned>(now) & 63;
  // Padding bits of a last short group come from the time too, so that they vary as well.
  const unsigned pad = static_cast<unsigned>(now >> 6) & 63;
  unsigned counter = start;
  unsigned check = 0;
  size_t o = 0;
  auto put = [&](unsigned v) {
    // Each six-bit value is combined with the key entry at counter, which starts at a position
    // taken from the time. The same text can thus give different outputs, so scrambled forms
    // cannot be compared with each other.
    const unsigned w = (v ^ kKey[counter]) & 63;
    counter = (counter + 1) & 63;
    check ^= w;
    buf[o++] = kAlphabet[w];
  };
  const auto *b = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    put(b[i] >> 2);
    put(((b[i] & 3u) << 4) | (b[i + 1] >> 4));
    put(((b[i + 1] & 15u) << 2) | (b[i + 2] >> 6));
    put(b[i + 2] & 63u);
  }
  if (n - i == 1) {
    put(b[i] >> 2);
    put(((b[i] & 3u) << 4) | (pad & 15u));
  } else if (n - i == 2) {
    put(b[i] >> 2);
    put(((b[i] & 3u) << 4) | (b[i + 1] >> 4));
    put(((b[i + 1] & 15u) << 2) | (pad & 3u));
  }
  // As check is the XOR of the values written before, the XOR over the complete output is start
  // again. strutl_extract_tail recovers its key position this way.
  buf[o++] = kAlphabet[(start ^ check) & 63];
  buf[o] = '\0';
  return 0;
}

int strutl_extract_tail(const char *scrambled, char *buf, size_t size) {
  const size_t len = strlen(scrambled);
  auto fail = [&]() {
    if (size > 0) buf[0] = '\0';
    return 1;
  };
  if (len == 0) return fail();
  unsigned start = 0;
  // The XOR over the whole text yields the start position. The same pass proves every character to
  // be in the alphabet, so take can use the map without testing again.
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = strutl_cvt_uc(scrambled[i]);
    if (c >= 0x80 || kReverse.map[c] < 0) return fail();
    start ^= static_cast<unsigned>(kReverse.map[c]);
  }
  const size_t data = len - 1;
  if (data % 4 == 1) return fail();  // no scrambling ends with a lone number
  // A last group of two characters holds one byte and one of three holds two: 7 characters, of
  // which 6 are data, give 3 + 1 = 4 bytes.
  const size_t bytes = data / 4 * 3 + (data % 4 == 0 ? 0 : data % 4 - 1);
  if (bytes + 1 > size) return fail();
  unsigned counter = start & 63;
  auto take = [&](size_t i) {
    const unsigned v =
        (static_cast<unsigned>(kReverse.map[strutl_cvt_uc(scrambled[i])]) ^ kKey[counter]) & 63;
    counter = (counter + 1) & 63;
    return v;
  };
  size_t o = 0;
  size_t i = 0;
  for (; i + 4 <= data; i += 4) {
    // Each take moves counter on, so the calls must run in the order the characters were written.
    // Separate declarators guarantee that; as arguments of one call their order would be open.
    const unsigned v0 = take(i), v1 = take(i + 1), v2 = take(i + 2), v3 = take(i + 3);
    buf[o++] = static_cast<char>((v0 << 2) | (v1 >> 4));
    buf[o++] = static_cast<char>(((v1 & 15u) << 4) | (v2 >> 2));
    buf[o++] = static_cast<char>(((v2 & 3u) << 6) | v3);
  }
  if (data - i >= 2) {
    const unsigned v0 = take(i), v1 = take(i + 1);
    buf[o++] = static_cast<char>((v0 << 2) | (v1 >> 4));
    if (data - i == 3) {
      const unsigned v2 = take(i + 2);
      buf[o++] = static_cast<char>(((v1 & 15u) << 4) | (v2 >> 2));
    }
  }
  buf[o] = '\0';
  return 0;
}

}  // extern "C"
