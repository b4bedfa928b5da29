// Text: the active code page is UTF-8 and wide text is UTF-16.
//
// The counted conversions are strict, as with the Win32 calls' flag for invalid characters: an
// ill-formed UTF-8 sequence (overlong, a surrogate, past U+10FFFF, cut short) or an unpaired
// surrogate fails the whole call with ERROR_NO_UNICODE_TRANSLATION, so that a path never names
// another file than the one its text spells.  The string helpers put one U+FFFD in place of each
// maximal ill-formed subpart of UTF-8 and of each unpaired surrogate, as Unicode recommends.
#include "host/host.h"

#include <algorithm>
#include <cstring>

#include "host_io_priv.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[*pos] (pos < n).  An ill-formed one gives false with *pos
// past its maximal subpart: the lead byte and the bytes after it that could still have begun a
// well-formed sequence.  So an overlong form, a surrogate or a code point past U+10FFFF fails
// at its second byte and every byte of it counts on its own, while a well-formed start cut
// short counts once and the byte that cut it is read afresh.
bool decode_utf8(const unsigned char *s, size_t n, size_t *pos, char32_t *out) {
  unsigned char b = s[*pos];
  if (b < 0x80) {
    *out = b;
    ++*pos;
    return true;
  }
  size_t len;
  char32_t cp;
  unsigned char lo = 0x80;  // the range of the next byte
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
  else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
  else {
    ++*pos;
    return false;
  }
  // The second byte is narrowed against overlong forms after E0 and F0, against surrogates
  // after ED and against code points past U+10FFFF after F4.
  if (b == 0xE0) lo = 0xA0;
  else if (b == 0xED) hi = 0x9F;
  else if (b == 0xF0) lo = 0x90;
  else if (b == 0xF4) hi = 0x8F;
  size_t i = 1;
  for (; i < len && *pos + i < n; ++i) {
    unsigned char c = s[*pos + i];
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  *pos += i;
  if (i < len) return false;
  *out = cp;
  return true;
}

// Decodes one UTF-16 code point at s[*pos]; false for an unpaired surrogate.
bool decode_utf16(const char16_t *s, size_t n, size_t *pos, char32_t *out) {
  char16_t u = s[(*pos)++];
  if (u < 0xD800 || u > 0xDFFF) {
    *out = u;
    return true;
  }
  if (u >= 0xDC00 || *pos >= n || s[*pos] < 0xDC00 || s[*pos] > 0xDFFF) return false;
  *out = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[*pos]) - 0xDC00);
  ++*pos;
  return true;
}

size_t put_utf16(char32_t cp, char16_t *out) {
  if (cp < 0x10000) {
    out[0] = char16_t(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = char16_t(0xD800 + (cp >> 10));
  out[1] = char16_t(0xDC00 + (cp & 0x3FF));
  return 2;
}

size_t put_utf8(char32_t cp, char *out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// The argument checks the two counted calls share; false with the last error set.
bool check_args(const void *in, int in_len, const void *out, int out_len) {
  if (!in || in_len == 0 || in_len < -1 || out_len < 0 || (out_len > 0 && !out)) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

size_t wide_length(const char16_t *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

int host_mb_to_wide(const char *in, int in_len, char16_t *out, int out_chars) {
  if (!check_args(in, in_len, out, out_chars)) return 0;
  size_t n = in_len == -1 ? std::strlen(in) + 1 : size_t(in_len);
  const auto *s = reinterpret_cast<const unsigned char *>(in);
  // Nearly every text the system converts (paths above all) is ASCII: one unit per byte, none
  // of which can fail, so neither the count nor the copy needs to decode.
  size_t ascii = 0;
  while (ascii < n && s[ascii] < 0x80) ++ascii;
  const bool all_ascii = ascii == n;
  size_t need = all_ascii ? n : 0;
  // Count first, so that a failing call writes nothing.
  for (size_t pos = 0; !all_ascii && pos < n;) {
    char32_t cp;
    if (!decode_utf8(s, n, &pos, &cp)) {
      host_set_last_error(NT_ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    need += cp >= 0x10000 ? 2 : 1;
  }
  if (need > size_t(INT32_MAX)) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (out_chars == 0) return int(need);
  if (need > size_t(out_chars)) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (all_ascii) {
    for (size_t i = 0; i < n; ++i) out[i] = char16_t(s[i]);
    return int(n);
  }
  size_t w = 0;
  for (size_t pos = 0; pos < n;) {
    char32_t cp = 0;
    decode_utf8(s, n, &pos, &cp);
    w += put_utf16(cp, out + w);
  }
  return int(w);
}

int host_wide_to_mb(const char16_t *in, int in_len, char *out, int out_size) {
  if (!check_args(in, in_len, out, out_size)) return 0;
  size_t n = in_len == -1 ? wide_length(in) + 1 : size_t(in_len);
  // As in host_mb_to_wide: an ASCII text (nearly every path) is one byte per unit.
  size_t ascii = 0;
  while (ascii < n && in[ascii] < 0x80) ++ascii;
  const bool all_ascii = ascii == n;
  size_t need = all_ascii ? n : 0;
  for (size_t pos = 0; !all_ascii && pos < n;) {
    char32_t cp;
    if (!decode_utf16(in, n, &pos, &cp)) {
      host_set_last_error(NT_ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    need += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  if (need > size_t(INT32_MAX)) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (out_size == 0) return int(need);
  if (need > size_t(out_size)) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (all_ascii) {
    for (size_t i = 0; i < n; ++i) out[i] = char(in[i]);
    return int(n);
  }
  size_t w = 0;
  for (size_t pos = 0; pos < n;) {
    char32_t cp = 0;
    decode_utf16(in, n, &pos, &cp);
    w += put_utf8(cp, out + w);
  }
  return int(w);
}

std::u16string host_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  char16_t unit[2];
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp;
    if (!decode_utf8(s, text.size(), &pos, &cp)) cp = kReplacement;
    out.append(unit, put_utf16(cp, unit));
  }
  return out;
}

void nthost::append_utf8(std::string *out, std::u16string_view text) {
  const size_t least = out->size() + text.size();
  if (out->capacity() < least) out->reserve(std::max(least, 2 * out->capacity()));
  // The ASCII start of the text (the whole of nearly every path) is one byte per unit.
  size_t pos = 0;
  while (pos < text.size() && text[pos] < 0x80) ++pos;
  if (pos > 0) {
    const size_t at = out->size();
    out->resize(at + pos);
    for (size_t i = 0; i < pos; ++i) (*out)[at + i] = char(text[i]);
  }
  char bytes[4];
  while (pos < text.size()) {
    char32_t cp;
    if (!decode_utf16(text.data(), text.size(), &pos, &cp)) cp = kReplacement;
    out->append(bytes, put_utf8(cp, bytes));
  }
}

std::string host_utf8(std::u16string_view text) {
  std::string out;
  nthost::append_utf8(&out, text);
  return out;
}

size_t host_utf16_into(std::string_view text, char16_t *out, size_t out_chars) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t w = 0;
  char16_t unit[2];
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp;
    if (!decode_utf8(s, text.size(), &pos, &cp)) cp = kReplacement;
    size_t n = put_utf16(cp, unit);
    // A pair that does not fit whole is left out: half of one would be an unpaired surrogate.
    if (w + n >= out_chars) break;
    for (size_t i = 0; i < n; ++i) out[w++] = unit[i];
  }
  out[w] = u'\0';
  return w;
}
