// The parser of hyperlink id strings: a bounded hand parse of "type@number@vob" and
// "type@number".
#include "hlink_idstr.h"

#include <cstring>

namespace {

// The number after the first "@" by %d's rules: blanks, a sign, at least one digit, in 32
// bits.  *end is where it stopped.
bool digit(char c) { return c >= '0' && c <= '9'; }
// isspace in the C locale, which %d and %s skip.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool parse_number(const char *p, int32_t *value, const char **end) {
  while (blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!digit(*p)) return false;
  int64_t n = 0;
  for (; digit(*p); ++p) {
    n = n * 10 + (*p - '0');
    if (n > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  *value = int32_t(n);
  *end = p;
  return true;
}

}  // namespace

bool vob::hlinkr::parse_idstr(const char *text, IdParts *parts) {
  const char *at = strchr(text, '@');
  if (at == nullptr || at == text || size_t(at - text) > IdParts::kTypeMax) return false;
  memcpy(parts->type, text, size_t(at - text));
  parts->type[at - text] = '\0';
  const char *rest = nullptr;
  if (!parse_number(at + 1, &parts->number, &rest)) return false;
  parts->vob = nullptr;
  if (*rest != '@') return true;
  const char *vob = rest + 1;
  while (blank(*vob)) ++vob;
  if (*vob == '\0') return true;
  if (strnlen(vob, IdParts::kVobMax + 1) > IdParts::kVobMax) return false;
  parts->vob = vob;
  return true;
}

