// The lines of "ACT_VOB_MODCNT" as text: parsing both forms with bounded fields, the key search
// at line starts.  Pure functions over the text, nothing else read.
#include <cstdio>
#include <cstring>

#include "act_modcnt_text_priv.h"

namespace vob::modcnt {

namespace {

// Converts between the line text and Line records, and edits one line of the text in place of a
// full parse. parse_lines cuts the text at newlines and hands the pieces to parse_oid and
// parse_count, which check lengths before converting. replace_line works on the raw text instead,
// using find_key to locate the line to drop.
bool parse_oid(std::string_view field, tbs_oid_t *out) {
  if (field.empty() || field.size() > kOidTextMax) return false;
  char copy[kOidTextMax + 1];
  memcpy(copy, field.data(), field.size());
  copy[field.size()] = '\0';
  return tbs_str_to_oid(copy, out) == 0;
}

bool parse_count(std::string_view field, uint32_t *out) {
  // Ten digits hold the largest count, 4294967295, and cannot overflow the 64-bit sum, so one
  // range test after the loop is enough: 4294967296 passes here and is refused there.
  if (field.empty() || field.size() > 10) return false;
  uint64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

bool parse_lines(std::string_view text, bool current, bool skip_empty, std::vector<Line> *out) {
  out->clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // Without a final newline this is one past the size, which ends the loop.
    at = end + 1;
    if (line.empty() && skip_empty) continue;
    Line l;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view ids = line.substr(0, eq);
    if (current) {
      const size_t semi = ids.find(';');
      if (semi == std::string_view::npos) return false;
      if (!parse_oid(ids.substr(0, semi), &l.first)) return false;
      ids = ids.substr(semi + 1);
    }
    // On a malformed line *out keeps the lines parsed before it, so its content counts only when
    // the result is true.
    if (!parse_oid(ids, &l.vob) || !parse_count(line.substr(eq + 1), &l.count)) return false;
    out->push_back(l);
  }
  return true;
}

std::string oid_text(const tbs_oid_t &oid) {
  char buf[64] = "";
  (void)tbs_oid_to_str(&oid, buf);
  return buf;
}

bool is_null(const tbs_oid_t &oid) {
  static const tbs_oid_t kNull{};
  return memcmp(&oid, &kNull, sizeof oid) == 0;
}

size_t find_key(std::string_view text, std::string_view key) {
  for (size_t at = 0; at < text.size();) {
    // This is a prefix match: a key without its closing "=" could also match a longer id.
    if (text.substr(at, key.size()) == key) return at;
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::string_view::npos;
}

// The line moves to the end: "a=1\nb=2\n" with key "a=" and count 5 becomes "b=2\na=5\n". The key
// must bring its own "=", since the digits follow it directly.
bool replace_line(std::string_view text, std::string_view key, std::string_view fallback,
                  uint32_t count, std::string *out) {
  size_t at = find_key(text, key);
  if (at == std::string_view::npos && !fallback.empty()) at = find_key(text, fallback);
  char number[16];
  const int digits = snprintf(number, sizeof number, "%u", unsigned(count));
  // The views passed in must not point into *out, which is emptied before they are copied.
  out->clear();
  if (at == std::string_view::npos) {
    out->reserve(text.size() + key.size() + size_t(digits) + 1);
    out->append(text);
  } else {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return false;
    out->reserve(text.size() - (nl + 1 - at) + key.size() + size_t(digits) + 1);
    out->append(text.substr(0, at));
    out->append(text.substr(nl + 1));
  }
  out->append(key);
  out->append(number, size_t(digits));
  out->push_back('\n');
  return true;
}

}  // namespace vob::modcnt
