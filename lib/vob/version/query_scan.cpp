// The scanner of the query language.  The text is decoded in the current locale into
// characters (a byte sequence that does not decode ends the input there); each token is the
// longest match of the rules below, the earlier rule winning between matches of one length:
//   blanks (skipped), "||", "&&", "!", ",", "{", "}", "(", ")", "==", "!=", "<", "<=", ">",
//   ">=", "->" or "<-", a number word (hexadecimal digits only, a signed decimal or a signed
//   0x word), an unsigned decimal float, a double-quoted string, a run of word characters,
//   and any other single character (copied to standard output and skipped).
// Each token's text is the bytes of the text it spans.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "query_priv.h"

namespace vob::query {

query_t *g_current = nullptr;
char *g_yylval = nullptr;

namespace {

// A decoded character, its byte offset in the text and its byte length.
struct Char {
  uint32_t c;
  int32_t offset;
  int32_t length;
};

// The scanner's buffer: the decoded characters of the current text, kept for the life of the
// process and refilled by each parse.
struct Buffer {
  std::vector<Char> chars;
  size_t pos = 0;
  int32_t end_offset = 0;  // byte offset just behind the last decoded character
  bool undecodable = false;
  bool reported = false;
  bool failed = false;  // the buffer could not be made
};
Buffer g_buf;

constexpr const char kNoBuffer[] = "out of dynamic memory in query_yy_create_buffer()\n";
constexpr const char kNoText[] =
    "fatal error - can't allocate query_yytext for multibyte conversion\n";
constexpr const char kDecoding[] = "Decoding Error: Unknown character found.\n";

bool is_blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

bool is_word(uint32_t c) {
  if (c == 0 || is_blank(c)) return false;
  switch (c) {
    case '!': case '&': case '(': case ')': case ',': case '<': case '=': case '>': case '{':
    case '|': case '}':
      return false;
    default:
      return true;
  }
}

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(uint32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The character at index i, 0 past the end of the input.  Reaching the end of an input cut
// short by an undecodable sequence reports it once.
uint32_t at(size_t i) {
  if (i < g_buf.chars.size()) return g_buf.chars[i].c;
  if (g_buf.undecodable && !g_buf.reported) {
    g_buf.reported = true;
    fputs(kDecoding, stderr);
  }
  return 0;
}

size_t query_scan_run(size_t i, bool (*in)(uint32_t)) {
  size_t n = 0;
  while (in(at(i + n))) ++n;
  return n;
}

// The lengths of each rule's match at position p (0: no match).
size_t match_number(size_t p) {
  size_t best = query_scan_run(p, is_hex);
  const size_t sign = (at(p) == '+' || at(p) == '-') ? 1 : 0;
  const size_t digits = query_scan_run(p + sign, is_digit);
  if (digits > 0 && sign + digits > best) best = sign + digits;
  if (at(p + sign) == '0' && (at(p + sign + 1) == 'x' || at(p + sign + 1) == 'X')) {
    const size_t hex = query_scan_run(p + sign + 2, is_hex);
    if (hex > 0 && sign + 2 + hex > best) best = sign + 2 + hex;
  }
  return best;
}

size_t exponent(size_t i) {
  if (at(i) != 'e' && at(i) != 'E') return 0;
  const size_t sign = (at(i + 1) == '+' || at(i + 1) == '-') ? 1 : 0;
  const size_t digits = query_scan_run(i + 1 + sign, is_digit);
  return digits > 0 ? 1 + sign + digits : 0;
}

size_t match_float(size_t p) {
  const size_t lead = query_scan_run(p, is_digit);
  if (at(p + lead) == '.') {
    const size_t trail = query_scan_run(p + lead + 1, is_digit);
    if (lead == 0 && trail == 0) return 0;
    const size_t n = lead + 1 + trail;
    return n + exponent(p + n);
  }
  if (lead == 0) return 0;
  const size_t e = exponent(p + lead);
  return e > 0 ? lead + e : 0;
}

size_t match_dqstring(size_t p) {
  if (at(p) != '"') return 0;
  size_t i = p + 1;
  for (;;) {
    const uint32_t c = at(i);
    if (c == 0) return 0;
    if (c == '"') return i - p + 1;
    if (c == '\\') {
      const uint32_t next = at(i + 1);
      if (next == 0 || next == '\n') return 0;
      i += 2;
    } else {
      ++i;
    }
  }
}

// The fixed tokens of rules 2 to 16, longest first within a rule's start character.
struct Fixed {
  size_t length;
  int token;
  int rule;
};
Fixed match_fixed(size_t p) {
  const uint32_t c = at(p), d = at(p + 1);
  switch (c) {
    case '|': return d == '|' ? Fixed{2, QUERY_TOK_OR, 2} : Fixed{0, 0, 0};
    case '&': return d == '&' ? Fixed{2, QUERY_TOK_AND, 3} : Fixed{0, 0, 0};
    case '!': return d == '=' ? Fixed{2, QUERY_TOK_NE, 11} : Fixed{1, QUERY_TOK_NOT, 4};
    case ',': return {1, QUERY_TOK_COMMA, 5};
    case '{': return {1, QUERY_TOK_LBRACE, 6};
    case '}': return {1, QUERY_TOK_RBRACE, 7};
    case '(': return {1, QUERY_TOK_LPAREN, 8};
    case ')': return {1, QUERY_TOK_RPAREN, 9};
    case '=': return d == '=' ? Fixed{2, QUERY_TOK_EQ, 10} : Fixed{0, 0, 0};
    case '<':
      if (d == '=') return {2, QUERY_TOK_LE, 13};
      if (d == '-') return {2, QUERY_TOK_ARROW, 16};
      return {1, QUERY_TOK_LT, 12};
    case '>': return d == '=' ? Fixed{2, QUERY_TOK_GE, 15} : Fixed{1, QUERY_TOK_GT, 14};
    case '-': return d == '>' ? Fixed{2, QUERY_TOK_ARROW, 16} : Fixed{0, 0, 0};
    default: return {0, 0, 0};
  }
}

int32_t offset_of(size_t i) {
  return i < g_buf.chars.size() ? g_buf.chars[i].offset : g_buf.end_offset;
}

bool has_text(int token) {
  return (token >= QUERY_TOK_EQ && token <= QUERY_TOK_GE) || token >= QUERY_TOK_DQSTRING;
}

}  // namespace

void scan_reset() {
  g_buf.chars.clear();
  g_buf.pos = 0;
  g_buf.end_offset = 0;
  g_buf.undecodable = false;
  g_buf.reported = false;
  g_buf.failed = false;
  g_yylval = nullptr;
  if (g_current == nullptr || g_current->expr == nullptr) return;
  const char *text = g_current->expr;
  const size_t size = strlen(text);
  try {
    g_buf.chars.reserve(size);
  } catch (const std::bad_alloc &) {
    fputs(kNoBuffer, stderr);
    g_buf.failed = true;
    g_current->error = 1;
    return;
  }
  mbstate_t state{};
  size_t i = 0;
  while (i < size) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // the portable characters decode to themselves
      g_buf.chars.push_back({byte, static_cast<int32_t>(i), 1});
      ++i;
      continue;
    }
    wchar_t wc = 0;
    const size_t n = mbrtowc(&wc, text + i, size - i, &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      g_buf.undecodable = n != 0;
      break;
    }
    g_buf.chars.push_back({static_cast<uint32_t>(wc), static_cast<int32_t>(i),
                           static_cast<int32_t>(n)});
    i += n;
  }
  g_buf.end_offset = g_buf.chars.empty()
                         ? 0
                         : g_buf.chars.back().offset + g_buf.chars.back().length;
}

}  // namespace vob::query

using vob::query::g_buf;
using vob::query::g_current;
using vob::query::g_yylval;

extern "C" int query_yylex(void) {
  using namespace vob::query;
  g_yylval = nullptr;
  if (g_current == nullptr || g_buf.failed) return 0;
  for (;;) {
    const size_t p = g_buf.pos;
    const uint32_t c = at(p);
    if (c == 0) {
      g_current->expr_ix = g_buf.end_offset;
      return 0;
    }
    // The longest match, the earlier rule between equal lengths.  The fixed tokens, blanks
    // and stray characters start with characters no other rule takes; a word character starts
    // a word, a number (whose characters are all word characters, so that it wins only when it
    // spans the whole word) or, for "-", an arrow; a double quote starts a word or a string.
    size_t length = 0;
    int token = 0;
    if (is_blank(c)) {
      length = query_scan_run(p, is_blank);
      token = -1;
    } else if (const Fixed fixed = match_fixed(p); fixed.length > 0) {
      length = fixed.length;
      token = fixed.token;
    } else if (!is_word(c)) {
      length = 1;
      token = -2;
    } else {
      length = query_scan_run(p, is_word);
      token = QUERY_TOK_TEXT;
      if (c == '"') {
        const size_t quoted = match_dqstring(p);
        if (quoted >= length) {
          length = quoted;
          token = QUERY_TOK_DQSTRING;
        }
      } else if (match_number(p) == length || match_float(p) == length) {
        token = QUERY_TOK_NUMBER;
      }
    }
    const int32_t begin = offset_of(p), end = offset_of(p + length);
    g_buf.pos = p + length;
    g_current->expr_ix = end;
    if (token == -1) continue;  // blanks
    if (token == -2) {          // a stray character
      fwrite(g_current->expr + begin, 1, static_cast<size_t>(end - begin), stdout);
      continue;
    }
    g_current->tok_start = g_current->expr_ix - (end - begin);
    if (has_text(token)) {
      const size_t n = static_cast<size_t>(end - begin);
      auto *copy = static_cast<char *>(stg_alloc(g_current->area, n + 1));
      if (copy == nullptr) {
        fputs(kNoText, stderr);
        g_current->error = 1;
        return 0;
      }
      memcpy(copy, g_current->expr + begin, n);
      copy[n] = '\0';
      g_yylval = copy;
    }
    return token;
  }
}
