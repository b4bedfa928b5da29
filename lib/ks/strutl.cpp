// String utilities: text as text.  Scanning steps over whole characters of the current locale
// when its characters can be longer than a byte; every scan keeps a byte-by-byte path for
// single-byte locales, which is what most processes run in.

#include "ks/strutl.h"

#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "grow_array.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/list.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks_msgs.h"
#include "strutl_priv.h"

namespace {

using ks::char_step;
using ks::mb_locale;
using ks::mb_step;

KS_MSG_TABLE(kStrutlTable, STRUTL_MSGS, "ks_lib", "ks/strutl", 8);

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// The character at p as a wide character; false for an invalid or incomplete sequence.
bool to_wide(const char *p, size_t max, wchar_t *wc, size_t *len) {
  mbstate_t st{};
  const size_t n = mbrtowc(wc, p, max, &st);
  // mbrtowc returns -1 for an invalid sequence and -2 for one that max bytes do not complete. The
  // terminator comes back as 0 and is given length 1, so a caller that adds *len still moves on.
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
  *len = n == 0 ? 1 : n;
  return true;
}

// Whether the character of len bytes at p equals one of the characters of set, and where.
bool in_set(const char *p, size_t len, const char *set, size_t *which) {
  // A one-byte character gets a quick strchr test first, and a miss settles it. A hit is final in
  // a single-byte locale; in a multibyte one the matching byte may lie inside a longer character
  // of set, so the walk below has to confirm it.
  if (len == 1) {
    if (*p == '\0') return false;
    const char *hit = strchr(set, *p);
    if (hit == nullptr) return false;
    if (!mb_locale()) {
      if (which) *which = static_cast<size_t>(hit - set);
      return true;
    }
  }
  for (size_t i = 0; set[i] != '\0';) {
    const size_t n = mb_step(set + i);
    if (n == len && memcmp(set + i, p, len) == 0) {
      // The position reported is a byte offset into set, not a count of characters, as on the
      // quick path above.
      if (which) *which = i;
      return true;
    }
    i += n;
  }
  return false;
}

// Whether byte c is one of stops (the terminator never is).
inline bool is_stop(char c, const char *stops) { return c != '\0' && strchr(stops, c) != nullptr; }

// Each bit of classes adds a condition, so ALPHA with UPPER demands both and 0 accepts everything.
// byte_classes must keep the same tests, as strutl_test_char picks one or the other by locale and
// by whether the character converts.
bool wide_classes(wint_t wc, uint32_t classes) {
  if ((classes & STRUTL_CT_ALPHA) && !iswalpha(wc)) return false;
  if ((classes & STRUTL_CT_UPPER) && !iswupper(wc)) return false;
  if ((classes & STRUTL_CT_LOWER) && !iswlower(wc)) return false;
  if ((classes & STRUTL_CT_DIGIT) && !iswdigit(wc)) return false;
  if ((classes & STRUTL_CT_XDIGIT) && !iswxdigit(wc)) return false;
  if ((classes & STRUTL_CT_ALNUM) && !iswalnum(wc)) return false;
  if ((classes & STRUTL_CT_SPACE) && !iswspace(wc)) return false;
  if ((classes & STRUTL_CT_PUNCT) && !iswpunct(wc)) return false;
  if ((classes & STRUTL_CT_PRINT) && !iswprint(wc)) return false;
  if ((classes & STRUTL_CT_GRAPH) && !iswgraph(wc)) return false;
  return true;
}

bool byte_classes(int c, uint32_t classes) {
  if ((classes & STRUTL_CT_ALPHA) && !isalpha(c)) return false;
  if ((classes & STRUTL_CT_UPPER) && !isupper(c)) return false;
  if ((classes & STRUTL_CT_LOWER) && !islower(c)) return false;
  if ((classes & STRUTL_CT_DIGIT) && !isdigit(c)) return false;
  if ((classes & STRUTL_CT_XDIGIT) && !isxdigit(c)) return false;
  if ((classes & STRUTL_CT_ALNUM) && !isalnum(c)) return false;
  if ((classes & STRUTL_CT_SPACE) && !isspace(c)) return false;
  if ((classes & STRUTL_CT_PUNCT) && !ispunct(c)) return false;
  if ((classes & STRUTL_CT_PRINT) && !isprint(c)) return false;
  if ((classes & STRUTL_CT_GRAPH) && !isgraph(c)) return false;
  return true;
}

inline bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// White space for the comparison that ignores it: the locale's in a single-byte locale; in a
// multibyte one only 7-bit white space, which never occurs inside a character there.
inline bool is_ws(char c) {
  if (c == '\0') return false;
  return mb_locale() ? (uc(c) < 0x80 && isspace(uc(c))) : isspace(uc(c)) != 0;
}

// Appends text to buf[*len] within size (size >= 1); false when it was cut.
bool strutl_append(char *buf, size_t size, size_t *len, const char *text) {
  size_t n = *len;
  while (*text != '\0') {
    // One byte stays reserved for the terminator: with an empty buffer of size 4, "abcde" is cut
    // to "abc" because n + 1 has reached 4.
    if (n + 1 >= size) {
      buf[n] = '\0';
      *len = n;
      return false;
    }
    buf[n++] = *text++;
  }
  buf[n] = '\0';
  *len = n;
  return true;
}

// Joins the count texts of args: the total length, or SIZE_MAX past the limit of 32 texts.
size_t joined_length(int count, va_list args) {
  // Both callers test for SIZE_MAX before they add 1 for the terminator, which would otherwise
  // wrap to 0.
  if (count > 32) return SIZE_MAX;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += strlen(va_arg(args, const char *));
  return total;
}

void join_into(char *out, int count, va_list args) {
  for (int i = 0; i < count; ++i) {
    const char *t = va_arg(args, const char *);
    const size_t n = strlen(t);
    memcpy(out, t, n);
    out += n;
  }
  *out = '\0';
}

// Prints each text of list with "%s\n", then "\n", as messages of kind.
void print_list(list_hdr_t *list, int kind) {
  const imsg_msg_table_t *ks = _ks_ks_msg_table_adr();
  void *value = nullptr;
  for (list_elem_t *e = list_next(list, nullptr, &value); e != nullptr;
       e = list_next(list, e, &value))
    imsg_print(kind, ks, ks::KS_MSG_LINE, static_cast<const char *>(value));
  imsg_print(kind, ks, ks::KS_MSG_NEWLINE);
}

char g_char_buf[MB_LEN_MAX + 1];
char *g_flags_buf;           // 1024 bytes, allocated on first use and kept
char *g_token_pos;           // the tokeniser's scan position

constexpr size_t kFlagsBufSize = 1024;

}  // namespace

namespace ks {

// The output is never longer than format, since each rewrite turns the three characters I64 into
// the two of ll: "%08I64x" becomes "%08llx". strutl_vsnprintf relies on this when it provides
// strlen(format) + 1 bytes.
char *translate_i64(const char *format, char *out) {
  size_t o = 0;
  for (size_t i = 0; format[i] != '\0';) {
    if (format[i] != '%') {
      out[o++] = format[i++];
      continue;
    }
    out[o++] = format[i++];
    // A doubled percent sign is copied as a pair; otherwise its second half would look like the
    // start of a directive, and the plain text "%%I64" would be rewritten.
    if (format[i] == '%') {
      out[o++] = format[i++];
      continue;
    }
    // The test for the terminator must come first: strchr finds the terminator of its list too, so
    // the loop would otherwise run past the end of format.
    while (format[i] != '\0' && strchr(" #'+-0123456789.*", format[i]) != nullptr)
      out[o++] = format[i++];
    if (strncmp(format + i, "I64", 3) == 0) {
      out[o++] = 'l';
      out[o++] = 'l';
      i += 3;
    }
  }
  out[o] = '\0';
  return out;
}

}  // namespace ks

extern "C" {

const imsg_msg_table_t *_strutl_ks_msg_table_adr(void) { return &kStrutlTable; }

// --- Character primitives ---

int strutl_mblen(const char *text, size_t max_bytes) {
  if (*text == '\0') return 0;
  if (!mb_locale() || max_bytes <= 1) return 1;
  const size_t avail = strnlen(text, max_bytes);
  mbstate_t st{};
  const size_t n = mbrlen(text, avail, &st);
  // The error results of mbrlen are huge as size_t, so n > avail catches invalid and incomplete
  // sequences alike. Such a byte counts as a character of length 1, which keeps a loop that adds
  // the result moving.
  return (n == 0 || n > avail) ? 1 : static_cast<int>(n);
}

// The result lies in g_char_buf and lasts until the next call. Passing *tail back in walks the
// text character by character; at the end the result is an empty string and *tail stays put.
char *strutl_mb_char_from_str(const char *text, const char **tail) {
  if (tail == nullptr) pfm_assert_fail("tail != NULL", ks::kStrutlSource, __LINE__);
  if (text == nullptr || *text == '\0') {
    g_char_buf[0] = '\0';
    *tail = text;
    return g_char_buf;
  }
  const size_t n = char_step(text);
  memcpy(g_char_buf, text, n);
  g_char_buf[n] = '\0';
  *tail = text + n;
  return g_char_buf;
}

size_t strutl_mb_strlen(const char *text) {
  if (text == nullptr) pfm_assert_fail("str != NULL", ks::kStrutlSource, __LINE__);
  if (!mb_locale()) return strlen(text);
  size_t count = 0;
  for (const char *p = text; *p != '\0'; p += mb_step(p)) ++count;
  return count;
}

// Null, empty and invalid input all return 0 and leave *tail at text; it moves on after a
// successful conversion. A loop that follows tail therefore has to stop on 0, or an invalid
// character would hold it in place.
char16_t strutl_wide_char_from_str(const char *text, const char **tail) {
  if (tail) *tail = text;
  if (text == nullptr || *text == '\0') return 0;
  wchar_t wc;
  size_t len;
  if (!to_wide(text, strnlen(text, MB_CUR_MAX), &wc, &len)) {
    imsg_print(IMSG_KIND_ERROR, &kStrutlTable, ks::STRUTL_MSG_BAD_MB_CHAR, text);
    return 0;
  }
  if (tail) *tail = text + len;
  // One 16-bit unit cannot hold a character beyond the basic plane.
  return static_cast<uint32_t>(wc) > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(wc);
}

size_t strutl_wide_strlen(const char16_t *wide) {
  if (wide == nullptr) pfm_assert_fail("wstr != NULL", ks::kStrutlSource, __LINE__);
  size_t n = 0;
  while (wide[n] != 0) ++n;
  return n;
}

int strutl_get_sys_char_type(void) { return mb_locale() ? 0 : 1; }

// *len_out receives the length of the character whatever the answer is. It is 1 even on the
// terminator, so the caller must test for the end of the text itself before stepping.
int strutl_test_char(const char *text, size_t max_bytes, uint32_t classes, int *len_out) {
  if (!mb_locale() || *text == '\0') {
    if (len_out) *len_out = 1;
    return byte_classes(uc(*text), classes) ? 1 : 0;
  }
  wchar_t wc;
  size_t len;
  if (max_bytes > 0 && to_wide(text, strnlen(text, max_bytes), &wc, &len)) {
    if (len_out) *len_out = static_cast<int>(len);
    return wide_classes(static_cast<wint_t>(wc), classes) ? 1 : 0;
  }
  if (len_out) *len_out = 1;
  return byte_classes(uc(*text), classes) ? 1 : 0;
}

// out gets no terminator; the result is the number of bytes written. Allow for MB_LEN_MAX bytes,
// since the other case of a character may take more bytes than char_len.
int strutl_cvt_case_char(const char *text, int char_len, int upper, char *out) {
  if (char_len <= 0) return 0;
  if (!mb_locale()) {
    if (char_len > 1) {
      memcpy(out, text, static_cast<size_t>(char_len));
      return char_len;
    }
    out[0] = static_cast<char>(upper ? toupper(uc(text[0])) : tolower(uc(text[0])));
    return 1;
  }
  wchar_t wc;
  size_t len;
  if (to_wide(text, static_cast<size_t>(char_len), &wc, &len)) {
    const wint_t w = static_cast<wint_t>(wc);
    const wint_t conv = upper ? towupper(w) : towlower(w);
    char tmp[MB_LEN_MAX];
    mbstate_t st{};
    const size_t n = wcrtomb(tmp, static_cast<wchar_t>(conv), &st);
    // When the converted character has no form in the locale, control falls through to the plain
    // copy below, so the character keeps its case and is not lost.
    if (n != static_cast<size_t>(-1) && n > 0) {
      memcpy(out, tmp, n);
      return static_cast<int>(n);
    }
  }
  memcpy(out, text, static_cast<size_t>(char_len));
  return char_len;
}

// Returns 0 when the text was cut or size is 0. strutl_stricoll needs that answer to know that a
// converted copy is incomplete.
int strutl_cvt_case_string(const char *text, int upper, size_t size, char *buf) {
  if (size == 0) return 0;
  size_t used = 0;
  if (!mb_locale()) {
    for (; *text != '\0'; ++text) {
      if (used + 1 >= size) {
        buf[used] = '\0';
        return 0;
      }
      buf[used++] = static_cast<char>(upper ? toupper(uc(*text)) : tolower(uc(*text)));
    }
    buf[used] = '\0';
    return 1;
  }
  while (*text != '\0') {
    const size_t len = mb_step(text);
    char tmp[MB_LEN_MAX];
    const int n = strutl_cvt_case_char(text, static_cast<int>(len), upper, tmp);
    // The room is tested for the converted length n, not for len, as the two may differ. A
    // character that does not fit is left out whole.
    if (used + static_cast<size_t>(n) + 1 > size) {
      buf[used] = '\0';
      return 0;
    }
    memcpy(buf + used, tmp, static_cast<size_t>(n));
    used += static_cast<size_t>(n);
    text += len;
  }
  buf[used] = '\0';
  return 1;
}

int strutl_stricoll(const char *a, const char *b) {
  // A character's lower-case form is never longer than the locale's longest character.
  const size_t max = MB_CUR_MAX;
  const size_t size_a = strlen(a) * max + 1;
  const size_t size_b = strlen(b) * max + 1;
  char *la = static_cast<char *>(malloc(size_a));
  char *lb = static_cast<char *>(malloc(size_b));
  int result;
  if (la != nullptr && lb != nullptr && strutl_cvt_case_string(a, 0, size_a, la) &&
      strutl_cvt_case_string(b, 0, size_b, lb)) {
    result = strcoll(la, lb);
  } else {
    // Without memory, or when a conversion fails, the texts are compared as they stand, and the
    // result then depends on case.
    result = strcoll(a, b);
  }
  free(la);
  free(lb);
  return result;
}

// Each lead byte covers two rows, and a trail byte from 0x9F up selects the second. Lead 0x82 with
// trail 0xA0 gives row (130 - 112) * 2 = 36 and cell 160 - 126 = 34, hence bytes 0xA4 and 0xA2 and
// the result 0xA4A2. No range is checked, so the pair must be valid.
unsigned strutl_cvt_sjis_to_euc(unsigned lead, unsigned trail, unsigned char *high_out,
                                unsigned char *low_out) {
  unsigned row = lead < 0xA0 ? lead - 112 : lead - 176;
  row *= 2;
  if (trail < 0x9F) row -= 1;
  unsigned cell;
  // Trail bytes leave out 0x7F, so those above it are lowered by one more to keep the cells
  // contiguous: 0x7E gives 95 and 0x80 gives 96.
  if (trail <= 0x7E)
    cell = trail - 31;
  else if (trail <= 0x9E)
    cell = trail - 32;
  else
    cell = trail - 126;
  const unsigned char high = static_cast<unsigned char>(row | 0x80);
  const unsigned char low = static_cast<unsigned char>(cell | 0x80);
  if (high_out) *high_out = high;
  if (low_out) *low_out = low;
  return high * 256u + low;
}

// --- Searching ---

int strutl_find_char(const char *text, size_t start, int ch, size_t *pos) {
  // *pos is set in both outcomes: to the match, or to the terminator when there is none.
  // strutl_flags_from_str uses the second as the length of its last token. start must not lie
  // beyond the end of the text.
  const char c = static_cast<char>(ch);
  if (!mb_locale()) {
    // Searching for the terminator counts as not found. strchr would report it as a match, while
    // the multibyte loop below stops before comparing it.
    const char *p = c == '\0' ? nullptr : strchr(text + start, c);
    if (p != nullptr) {
      *pos = static_cast<size_t>(p - text);
      return 1;
    }
    *pos = start + strlen(text + start);
    return 0;
  }
  size_t i = start;
  while (text[i] != '\0') {
    if (text[i] == c) {
      *pos = i;
      return 1;
    }
    i += mb_step(text + i);
  }
  *pos = i;
  return 0;
}

int strutl_find_char_from(const char *text, size_t start, const char *set, size_t *pos,
                          size_t *which) {
  if (!mb_locale()) {
    const size_t off = strcspn(text + start, set);
    const size_t at = start + off;
    *pos = at;
    if (text[at] == '\0') return 0;
    if (which) *which = static_cast<size_t>(strchr(set, text[at]) - set);
    return 1;
  }
  size_t i = start;
  while (text[i] != '\0') {
    const size_t n = mb_step(text + i);
    if (in_set(text + i, n, set, which)) {
      *pos = i;
      return 1;
    }
    i += n;
  }
  *pos = i;
  return 0;
}

// A limit of 0 means none; otherwise a match must begin before limit but may reach past it. In
// "abcab" from 1, "ab" is not found with limit 3, as just the starts 1 and 2 are tried; limit 4
// finds it at 3.
int strutl_find_str_range(const char *text, size_t start, size_t limit, const char *sub,
                          size_t *pos) {
  const size_t sub_len = strlen(sub);
  if (!mb_locale() && limit == 0) {
    const char *p = strstr(text + start, sub);
    if (p != nullptr) {
      *pos = static_cast<size_t>(p - text);
      return 1;
    }
    *pos = start + strlen(text + start);
    return 0;
  }
  size_t i = start;
  while (limit == 0 || i < limit) {
    if (strncmp(text + i, sub, sub_len) == 0) {
      *pos = i;
      return 1;
    }
    if (text[i] == '\0') break;
    i += char_step(text + i);
  }
  *pos = i;
  return 0;
}

int strutl_find_str(const char *text, size_t start, const char *sub, size_t *pos) {
  return strutl_find_str_range(text, start, 0, sub, pos);
}

// Looks at no more than len bytes and stops at an earlier terminator. Unlike strutl_find_char, it
// leaves *pos alone when nothing is found.
int strutl_right_char(const char *text, size_t len, int ch, size_t *pos) {
  const char c = static_cast<char>(ch);
  if (len == 0 || c == '\0') return 0;
  if (!mb_locale()) {
    const size_t n = strnlen(text, len);
    const void *p = memrchr(text, c, n);
    if (p == nullptr) return 0;
    *pos = static_cast<size_t>(static_cast<const char *>(p) - text);
    return 1;
  }
  int found = 0;
  // Read backwards, a trail byte could pass for a character of its own, so the scan runs forward
  // and remembers the latest match.
  for (size_t i = 0; i < len && text[i] != '\0'; i += mb_step(text + i)) {
    if (text[i] == c) {
      *pos = i;
      found = 1;
    }
  }
  return found;
}

// end is inclusive, and -1 stands for the end of the text. If end falls inside a multibyte
// character, *pos is the start of that character: one of three bytes at 4 with end 5 gives 4.
int strutl_find_last_char(const char *text, size_t start, ptrdiff_t end, size_t *pos) {
  *pos = 0;
  if ((end != -1 && end < static_cast<ptrdiff_t>(start)) || text[start] == '\0') return 0;
  if (!mb_locale()) {
    const size_t last = start + strlen(text + start) - 1;
    *pos = (end == -1 || static_cast<size_t>(end) > last) ? last : static_cast<size_t>(end);
    return 1;
  }
  size_t i = start;
  for (;;) {
    const size_t n = mb_step(text + i);
    if ((end != -1 && i + n > static_cast<size_t>(end)) || text[i + n] == '\0') {
      *pos = i;
      return 1;
    }
    i += n;
  }
}

// text[pos] is the first byte of the last character, so a trail byte that happens to equal ch does
// not match. An empty text gives 0.
int strutl_match_last_char(const char *text, int ch) {
  size_t pos;
  if (!strutl_find_last_char(text, 0, -1, &pos)) return 0;
  return text[pos] == static_cast<char>(ch) ? 1 : 0;
}

// start must lie behind the opening delimiter, since depth begins at 0. In "(a(b)c)" from 1, the
// "(" at 2 raises depth to 1, the ")" at 4 takes it back to 0, and the ")" at 6 is the result.
int strutl_find_end_delim(const char *text, size_t start, int opening, int closing,
                          size_t *pos) {
  const char open_c = static_cast<char>(opening);
  const char close_c = static_cast<char>(closing);
  int depth = 0;
  size_t i = start;
  while (text[i] != '\0') {
    // The closing character is tested first, so when both delimiters are the same the next
    // occurrence ends the search.
    if (text[i] == close_c) {
      if (depth == 0) {
        *pos = i;
        return 1;
      }
      --depth;
    } else if (text[i] == open_c) {
      ++depth;
    }
    i += char_step(text + i);
  }
  *pos = i;
  return 0;
}

char *strutl_strrpbrk(const char *text, const char *set) {
  const char *last = nullptr;
  if (!mb_locale()) {
    for (const char *p = text; *p != '\0'; ++p)
      if (strchr(set, *p) != nullptr) last = p;
    return const_cast<char *>(last);
  }
  for (const char *p = text; *p != '\0';) {
    const size_t n = mb_step(p);
    if (in_set(p, n, set, nullptr)) last = p;
    p += n;
  }
  return const_cast<char *>(last);
}

// Returns 0 for equal texts and 1 otherwise; *len is the number of leading bytes they share, in
// whole characters. "abc" and "abd" give 1 with *len 2.
int strutl_match_prefix(const char *a, const char *b, size_t *len) {
  size_t i = 0;
  const bool mb = mb_locale();
  for (;;) {
    if (a[i] == '\0' || b[i] == '\0') break;
    const size_t na = mb ? mb_step(a + i) : 1;
    const size_t nb = mb ? mb_step(b + i) : 1;
    if (na != nb || memcmp(a + i, b + i, na) != 0) break;
    i += na;
  }
  if (len) *len = i;
  return (a[i] == '\0' && b[i] == '\0') ? 0 : 1;
}

// Returns 0 for a match. The length of a run of white space does not count, but its presence does:
// "a b" matches "a   b " and differs from "ab".
int strutl_cmp_ignore_whitespace(const char *a, const char *b) {
  while (is_ws(*a)) ++a;
  while (is_ws(*b)) ++b;
  for (;;) {
    const bool run_a = is_ws(*a);
    const bool run_b = is_ws(*b);
    while (is_ws(*a)) ++a;
    while (is_ws(*b)) ++b;
    // White space at the end of either text is ignored.
    if (*a == '\0' && *b == '\0') return 0;
    // Inside the texts a run matches only a run.
    if (run_a != run_b) return 1;
    // When just one text has ended, its terminator differs from the other's character here, so
    // neither pointer steps past an end.
    if (*a != *b) return 1;
    ++a;
    ++b;
  }
}

// --- Copying and concatenating ---

int strutl_cpy_buf(char *buf, const char *text, size_t size) {
  if (size == 0) return 1;
  size_t i = 0;
  for (; i + 1 < size; ++i) {
    buf[i] = text[i];
    if (text[i] == '\0') return 0;
  }
  // Here i is size - 1, the last byte of buf. With size 4, "abc" still fits, because text[3] is
  // its terminator, while "abcd" counts as cut.
  const bool cut = text[i] != '\0';
  buf[i] = '\0';
  return cut ? 1 : 0;
}

// Copies n bytes whether or not text has a terminator among them, so that many must be readable,
// up to size - 1. Returns 1 when n bytes and a terminator do not fit.
int strutl_ncpy_buf(char *buf, const char *text, size_t n, size_t size) {
  if (size == 0) return 1;
  if (n < size) {
    memmove(buf, text, n);
    buf[n] = '\0';
    return 0;
  }
  memmove(buf, text, size - 1);
  buf[size - 1] = '\0';
  return 1;
}

// *stop_out shows where copying ended: at a stop, at the terminator or, when the result is 1, at
// the first character that did not fit. Characters are copied whole, so buf may end a few bytes
// early.
int strutl_ccpy_buf(char *buf, const char *text, size_t size, const char *stops,
                    const char **stop_out) {
  if (size == 0) {
    if (stop_out) *stop_out = text;
    return 1;
  }
  size_t i = 0;
  int cut = 0;
  const bool mb = mb_locale();
  while (text[i] != '\0' && !is_stop(text[i], stops)) {
    const size_t n = mb ? mb_step(text + i) : 1;
    if (i + n >= size) {
      cut = 1;
      break;
    }
    memcpy(buf + i, text + i, n);
    i += n;
  }
  buf[i] = '\0';
  if (stop_out) *stop_out = text + i;
  return cut;
}

// Returns 1 when the result was cut. Passing buf as the first text appends to what it holds; a
// later text must not point into buf, which is being written by then.
int strutl_concat(char *buf, size_t size, int count, ...) {
  if (size == 0) return 1;
  va_list args;
  va_start(args, count);
  size_t len = 0;
  int cut = 0;
  for (int i = 0; i < count; ++i) {
    const char *t = va_arg(args, const char *);
    if (i == 0 && t == buf) {
      // The buffer's own text is kept as the first part.
      len = strnlen(buf, size);
      if (len == size) {
        len = size - 1;
        buf[len] = '\0';
        cut = 1;
        break;
      }
      continue;
    }
    if (!strutl_append(buf, size, &len, t)) {
      cut = 1;
      break;
    }
  }
  va_end(args);
  buf[len] = '\0';
  return cut;
}

// The caller owns the result, which comes from stg_malloc. Null means no memory or more than 32
// texts, and a count of 0 or less gives an empty string. The arguments are read twice, for the
// length and for the copy, hence two va_start calls.
char *strutl_concat_heap(int count, ...) {
  if (count < 0) count = 0;
  va_list args;
  va_start(args, count);
  const size_t total = joined_length(count, args);
  va_end(args);
  if (total == SIZE_MAX) return nullptr;
  char *out = static_cast<char *>(stg_malloc(total + 1));
  if (out == nullptr) return nullptr;
  va_start(args, count);
  join_into(out, count, args);
  va_end(args);
  return out;
}

char *strutl_concat_area(stg_area_t area, int count, ...) {
  if (count < 0) count = 0;
  va_list args;
  va_start(args, count);
  const size_t total = joined_length(count, args);
  va_end(args);
  if (total == SIZE_MAX) return nullptr;
  char *out = static_cast<char *>(stg_alloc(area, total + 1));
  if (out == nullptr) return nullptr;
  va_start(args, count);
  join_into(out, count, args);
  va_end(args);
  return out;
}

int strutl_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  // A format of the Windows run-time library has its "I64" prefixes rewritten first: on the
  // stack when it is short, else in a heap copy.
  const char *fmt = format;
  char small[256];
  char *copy = nullptr;
  if (strstr(format, "I64") != nullptr) {
    const size_t len = strlen(format);
    char *out = small;
    if (len >= sizeof small) {
      out = copy = static_cast<char *>(malloc(len + 1));
      if (out == nullptr) {
        if (size > 0) buf[0] = '\0';
        return -1;
      }
    }
    fmt = ks::translate_i64(format, out);
  }
  const int n = vsnprintf(buf, size, fmt, args);
  free(copy);
  if (n < 0) {
    if (size > 0) buf[0] = '\0';
    return -1;
  }
  // A cut result is reported as -1, not as the length needed, though buf then still holds the cut
  // text. On a failed conversion or lack of memory, also -1, buf is emptied instead.
  return static_cast<size_t>(n) >= size ? -1 : n;
}

int strutl_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = strutl_vsnprintf(buf, size, format, args);
  va_end(args);
  return n;
}

char *strutl_ncpy(char *buf, const char *text, size_t n) {
  memmove(buf, text, n);
  buf[n] = '\0';
  return buf;
}

// Fills one field of fixed width: strncpy pads a short text with zero bytes and leaves one of n
// bytes or more without a terminator. *bufp moves on by n in either case, ready for the next
// field.
char *strutl_cpy_and_advance(char **bufp, const char *text, size_t n) {
  char *start = *bufp;
  strncpy(start, text, n);
  *bufp = start + n;
  return start;
}

// Builds a text from back to front, with front as the offset of its first byte so far. With front
// 10, "abc" goes to 7 through 9 and 7 is returned. No terminator is written.
ptrdiff_t strutl_prepend(char *buf, ptrdiff_t front, const char *text) {
  const ptrdiff_t len = static_cast<ptrdiff_t>(strlen(text));
  const ptrdiff_t new_front = front - len;
  // A negative result says how many bytes were lacking, and nothing was written. Passed on as
  // front it stays negative, so a chain of calls can be checked once at the end.
  if (new_front < 0) return new_front;
  memcpy(buf + new_front, text, static_cast<size_t>(len));
  return new_front;
}

// --- Editing in place ---

char *strutl_strip_whitespace(char *text, int compact, int trim) {
  char *start = text;
  while (is_blank_or_tab(*start)) ++start;
  if (trim) {
    // Neither a blank nor a tab is ever a byte inside a character of a multibyte locale.
    size_t end = strlen(start);
    while (end > 0 && is_blank_or_tab(start[end - 1])) --end;
    start[end] = '\0';
  }
  if (*start == '\0' && (compact || trim)) {
    text[0] = '\0';
    return compact ? text : start;
  }
  // With compact the rest moves to the start of the buffer and text itself stays valid. Without it
  // the result may point into the middle of text, so it must not be used to free the buffer.
  if (compact) {
    if (start != text) memmove(text, start, strlen(start) + 1);
    return text;
  }
  return start;
}

// Moves the tail, terminator included: a positive shift opens a gap and a negative one closes it.
// Room is the caller's concern. memmove is needed because the two ranges may overlap.
void strutl_slide_tail(char *text, size_t pos, ptrdiff_t shift) {
  const size_t len = strlen(text + pos) + 1;
  memmove(text + static_cast<ptrdiff_t>(pos) + shift, text + pos, len);
}

int strutl_replace_substr(char *text, size_t pos, size_t size, size_t old_len,
                          const char *new_text) {
  const size_t new_len = strlen(new_text);
  if (new_len > old_len) {
    // size counts the terminator. In "a-b" with size 5, replacing the "-" by two characters needs
    // 4 + 1 bytes and fits; three characters need 6, and text stays unchanged.
    const size_t total = strlen(text) - old_len + new_len;
    if (total + 1 > size) {
      imsg_print(IMSG_KIND_ERROR, &kStrutlTable, ks::STRUTL_MSG_BUFFER_TOO_SMALL);
      return 1;
    }
  }
  // The tail has to move before new_text is copied in; the other way round, a longer new_text
  // would overwrite the start of the tail.
  if (new_len != old_len)
    strutl_slide_tail(text, pos + old_len,
                      static_cast<ptrdiff_t>(new_len) - static_cast<ptrdiff_t>(old_len));
  memcpy(text + pos, new_text, new_len);
  return 0;
}

// Replaces the first occurrence and returns 1. A 0 covers both no match and a result that would
// not fit; in the second case a message has been printed.
int strutl_find_replace_substr(char *text, size_t size, const char *old_text,
                               const char *new_text) {
  size_t pos;
  if (!strutl_find_str(text, 0, old_text, &pos)) return 0;
  return strutl_replace_substr(text, pos, size, strlen(old_text), new_text) == 0 ? 1 : 0;
}

int strutl_xlate_pname_sep(const char *text, const char *seps, int new_sep, char *buf,
                           size_t size, int *changed) {
  const char sep = static_cast<char>(new_sep);
  *changed = 0;
  const bool mb = mb_locale();
  for (size_t i = 0; text[i] != '\0';) {
    const size_t n = mb ? mb_step(text + i) : 1;
    if (n == 1 && text[i] != sep && strchr(seps, text[i]) != nullptr) {
      // The copy into buf waits for the first separator that needs changing. When the result and
      // *changed are both 0, buf was not written, and the caller has to go on using text. With buf
      // equal to text the change is made in place.
      if (!*changed) {
        if (text != buf && strutl_cpy_buf(buf, text, size)) return 1;
        *changed = 1;
      }
      buf[i] = sep;
    }
    i += n;
  }
  return 0;
}

// buf has no size argument, so the caller must provide for the longest expansion, and it must not
// overlap text. replacements runs parallel to the bytes of set: with set "ab" and replacements "1"
// and "22", "cab" becomes "c122" and 4 is returned.
size_t strutl_xlate_chars_to_strings(char *buf, const char *text, const char *set,
                                     const char *const *replacements) {
  size_t o = 0;
  const bool mb = mb_locale();
  for (size_t i = 0; text[i] != '\0';) {
    const size_t n = mb ? mb_step(text + i) : 1;
    const char *hit = n == 1 ? strchr(set, text[i]) : nullptr;
    if (hit != nullptr) {
      const char *r = replacements[hit - set];
      const size_t rn = strlen(r);
      memcpy(buf + o, r, rn);
      o += rn;
    } else {
      memcpy(buf + o, text + i, n);
      o += n;
    }
    i += n;
  }
  buf[o] = '\0';
  return o;
}

// --- Lists of texts ---

void strutl_list_print(list_hdr_t *list) { print_list(list, IMSG_KIND_OUT); }

void strutl_list_trace_print(list_hdr_t *list) { print_list(list, IMSG_KIND_ERR_PLAIN); }

int strutl_str_in_list(list_hdr_t *list, const char *text) {
  void *value = nullptr;
  for (list_elem_t *e = list_next(list, nullptr, &value); e != nullptr;
       e = list_next(list, e, &value)) {
    if (value != nullptr && strcmp(static_cast<const char *>(value), text) == 0) return 1;
  }
  return 0;
}

// --- Flag tables, tokens and names ---

const char *strutl_flags_to_str(uint32_t flags, const char *sep, const strutl_flag_item_t *table,
                                int count) {
  if (g_flags_buf == nullptr) {
    g_flags_buf = static_cast<char *>(malloc(kFlagsBufSize));
    if (g_flags_buf == nullptr) return "";
  }
  if (sep == nullptr || *sep == '\0') sep = " ";
  size_t len = 0;
  g_flags_buf[0] = '\0';
  bool first = true;
  bool room = true;
  for (int i = 0; i < count && room; ++i) {
    // One common bit is enough to name an entry here, whereas strutl_flags_to_str_list demands all
    // bits of the entry. Handled bits are cleared, so what remains is unknown: flags 7 with R = 1
    // and W = 2 gives "R W UNKNOWN(0x4)".
    if (table[i].value & flags) {
      if (!first) room = strutl_append(g_flags_buf, kFlagsBufSize, &len, sep);
      if (room) room = strutl_append(g_flags_buf, kFlagsBufSize, &len, table[i].name);
      first = false;
    }
    flags &= ~table[i].value;
  }
  if (flags != 0 && room) {
    char unknown[32];
    snprintf(unknown, sizeof unknown, " UNKNOWN(0x%x)", flags);
    strutl_append(g_flags_buf, kFlagsBufSize, &len, unknown);
  }
  return g_flags_buf;
}

// Release the result with strutl_flags_str_list_free. When memory runs out the outputs stay null
// and 0, which differs from a result without names: that one is an array with a count of 0.
void strutl_flags_to_str_list(uint32_t flags, const strutl_flag_item_t *table, int count,
                              char ***names_out, int *count_out) {
  *names_out = nullptr;
  *count_out = 0;
  char **names = static_cast<char **>(ks::grow_array_new(1, sizeof(char *), STG_AREA_HEAP));
  if (names == nullptr) return;
  int n = 0;
  auto add = [&](const char *name) {
    char *copy = stg_strdup(name);
    if (copy == nullptr) return false;
    char **grown =
        static_cast<char **>(ks::grow_array_reserve(names, static_cast<size_t>(n) + 1));
    if (grown == nullptr) {
      stg_free(copy);
      return false;
    }
    names = grown;
    names[n++] = copy;
    return true;
  };
  for (int i = 0; i < count; ++i) {
    if ((table[i].value & flags) == table[i].value && !add(table[i].name)) {
      strutl_flags_str_list_free(names, n);
      return;
    }
    flags &= ~table[i].value;
  }
  if (flags != 0) {
    char unknown[32];
    snprintf(unknown, sizeof unknown, " UNKNOWN(0x%x)", flags);
    if (!add(unknown)) {
      strutl_flags_str_list_free(names, n);
      return;
    }
  }
  *names_out = names;
  *count_out = n;
}

void strutl_flags_str_list_free(char **names, int count) {
  if (names == nullptr) return;
  for (int i = 0; i < count; ++i) stg_free(names[i]);
  ks::grow_array_free(names);
}

uint32_t strutl_flags_from_str(const char *text, int exact, const char *sep,
                               const strutl_flag_item_t *table, int count,
                               const char **bad_name) {
  // At most 1022 bytes are kept, with a second terminator behind them so that the step past
  // the last token's end lands on an empty token.
  char buf[1024];
  strutl_cpy_buf(buf, text, 1023);
  buf[strlen(buf) + 1] = '\0';
  const char sep_c = (sep == nullptr || *sep == '\0') ? ' ' : *sep;
  *bad_name = nullptr;
  uint32_t result = 0;
  char *tok = buf;
  while (*tok != '\0') {
    size_t at;
    // at is set whether or not a separator is found. For "rd,wr" it is 2 both times: the first
    // step lands on "wr", the second on the extra terminator, which ends the loop.
    if (strutl_find_char(tok, 0, sep_c, &at)) tok[at] = '\0';
    if (at == 0) break;  // two separators in a row: an empty name ends the parse
    char *next = tok + at + 1;
    int i = 0;
    for (; i < count; ++i) {
      const bool same = exact ? strcmp(tok, table[i].name) == 0
                              : strutl_stricoll(tok, table[i].name) == 0;
      if (same) {
        result |= table[i].value;
        break;
      }
    }
    // One unknown name voids the bits collected so far. *bad_name points into the caller's text,
    // at the offset the token has in buf, so the rest of the list follows the name there.
    if (i == count) {
      *bad_name = text + (tok - buf);
      return 0;
    }
    tok = next;
  }
  return result;
}

// A non-null text starts a scan and null continues it. The position is a single static, so a new
// text ends the earlier scan. The text is modified: the separator behind a token becomes a
// terminator.
char *strutl_tokenize(char *text, const char *seps) {
  if (text != nullptr) g_token_pos = text;
  char *p = g_token_pos;
  if (p == nullptr) return nullptr;
  const bool mb = mb_locale();
  while (is_stop(*p, seps)) ++p;
  if (*p == '\0') {
    g_token_pos = nullptr;
    return nullptr;
  }
  char *token = p;
  while (*p != '\0' && !is_stop(*p, seps)) p += mb ? mb_step(p) : 1;
  if (*p == '\0') {
    g_token_pos = nullptr;
  } else {
    *p = '\0';
    g_token_pos = p + 1;
  }
  return token;
}

// A character passes when it prints and is no control, white space or 7-bit punctuation, or when
// allowed lists it. forbidden_first bars a character from the first place even if allowed has it.
// Both lists may be null.
int strutl_is_ok_name(const char *name, const char *forbidden_first, const char *allowed) {
  if (name == nullptr || *name == '\0') return 0;
  if (!mb_locale()) {
    if (forbidden_first != nullptr && strchr(forbidden_first, *name) != nullptr) return 0;
    for (const char *p = name; *p != '\0'; ++p) {
      const int c = uc(*p);
      const bool plain = isprint(c) && !iscntrl(c) && !isspace(c) && !(c < 0x80 && ispunct(c));
      if (!plain && (allowed == nullptr || strchr(allowed, *p) == nullptr)) return 0;
    }
    return 1;
  }
  for (const char *p = name; *p != '\0';) {
    wchar_t wc;
    size_t len;
    // In a multibyte locale an invalid or incomplete character refuses the whole name; there is no
    // fallback to single bytes.
    if (!to_wide(p, strnlen(p, MB_CUR_MAX), &wc, &len)) return 0;
    if (p == name && forbidden_first != nullptr && in_set(p, len, forbidden_first, nullptr))
      return 0;
    const wint_t w = static_cast<wint_t>(wc);
    const bool punct7 = len == 1 && uc(*p) < 0x80 && ispunct(uc(*p));
    // The prolonged-sound and voiced-sound marks count as letters of a name.
    const bool mark = w == 0x30FC || w == 0xFF70 || w == 0xFF9E || w == 0xFF9F;
    const bool plain = !iswcntrl(w) && !iswspace(w) && !punct7 && (iswprint(w) || mark);
    if (!plain && (allowed == nullptr || !in_set(p, len, allowed, nullptr))) return 0;
    p += len;
  }
  return 1;
}

// In "a%5.2fb" from 0, the percent sign is at 1, buf gets "%5.2f" and *next is 6. On a result of
// 0, *next is the end of the text if there was no percent sign, else the percent sign of the
// directive not recognised, which the caller must step over itself.
int strutl_find_printf_directive(const char *text, size_t start, size_t size, char *buf,
                                 size_t *next, int *kind, int *width_is_star,
                                 int *precision_is_star) {
  *kind = STRUTL_PD_NONE;
  if (width_is_star) *width_is_star = 0;
  if (precision_is_star) *precision_is_star = 0;
  size_t pct;
  if (!strutl_find_char(text, start, '%', &pct)) {
    *next = pct;
    return 0;
  }
  size_t i = pct + 1;
  if (text[i] != '\0' && strchr(" #'+-0", text[i]) != nullptr) ++i;
  if (text[i] == '*') {
    if (width_is_star) *width_is_star = 1;
    ++i;
  } else {
    while (isdigit(uc(text[i]))) ++i;
  }
  if (text[i] == '.') {
    ++i;
    if (text[i] == '*') {
      if (precision_is_star) *precision_is_star = 1;
      ++i;
    } else if (isdigit(uc(text[i]))) {
      while (isdigit(uc(text[i]))) ++i;
    } else {
      *next = pct;
      return 0;
    }
  }
  int size_prefix = 0;  // 1 "l", 2 "I64"
  if (strncmp(text + i, "I64", 3) == 0) {
    size_prefix = 2;
    i += 3;
  } else if (text[i] == 'h') {
    // An h leaves no mark, so "%hd" is reported as an int: a short is promoted to int when passed
    // as a variable argument.
    ++i;
  } else if (text[i] == 'l') {
    size_prefix = 1;
    ++i;
  }
  int k;
  switch (text[i]) {
    case '%': k = STRUTL_PD_PERCENT; break;
    case 'p': k = STRUTL_PD_POINTER; break;
    case 's': k = STRUTL_PD_STRING; break;
    case 'e': case 'E': case 'f': case 'g': case 'G': k = STRUTL_PD_DOUBLE; break;
    case 'd': case 'i':
      k = size_prefix == 2 ? STRUTL_PD_INT64 : size_prefix == 1 ? STRUTL_PD_LONG : STRUTL_PD_INT;
      break;
    case 'c': case 'o': case 'u': case 'x': case 'X':
      k = size_prefix == 2 ? STRUTL_PD_UINT64
                           : size_prefix == 1 ? STRUTL_PD_ULONG : STRUTL_PD_UINT;
      break;
    default:
      *next = pct;
      return 0;
  }
  *kind = k;
  strutl_ncpy_buf(buf, text + pct, i + 1 - pct, size);
  *next = i + 1;
  return 1;
}

}  // extern "C"
