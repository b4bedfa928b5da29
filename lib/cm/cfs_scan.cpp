// The config spec scanner: wide characters from the input stack into tokens, longest match
// first (the earlier rule on equal length), with the include directive handled in place.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "cfs_msgs.h"
#include "cfs_scan_priv.h"
#include "cm/cfs.h"
#include "cm/mf_io.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "mf_io_priv.h"
#include "tbs/tbs_product.h"

namespace {

constexpr size_t kIncludeLineMax = 1023;

const char kBufferFatal[] = "fatal error - scanner input buffer overflow\n";
const char kTextFatal[] = "fatal error - can't allocate cfs_yytext for multibyte conversion\n";

// A growable array that reports, rather than raises, when no memory is left.
template <class T>
struct Grow {
  T *p = nullptr;
  size_t n = 0;
  size_t cap = 0;
  bool reserve(size_t want) {
    if (want <= cap) return true;
    size_t c = cap ? cap * 2 : 64;
    while (c < want) c *= 2;
    T *q = static_cast<T *>(stg_realloc(p, c * sizeof(T)));
    if (q == nullptr) return false;
    p = q;
    cap = c;
    return true;
  }
  void release() {
    stg_free(p);
    *this = Grow{};
  }
};

struct Scanner {
  Grow<char32_t> held;  // characters read but not scanned, the next one last
  Grow<char32_t> tok;   // the characters read for the token being scanned
  Grow<char> text;      // a token's multibyte form
  bool ended;           // the input stack gave its 0: nothing more is read from it
  bool failed;          // out of storage (printed)
};

Scanner sc{};

bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool is_text(char32_t c) { return c != 0 && c != '\n' && c != ';' && !is_blank(c); }

void fatal(const char *what) {
  if (!sc.failed) fputs(what, stderr);
  sc.failed = true;
  sc.ended = true;
}

cfs_parse_ctx_t *ctx() { return cfs_parse_context(); }

void count_error() {
  if (cfs_parse_ctx_t *c = ctx()) ++c->error_count;
}

// The stack gave 0: the end of input, an invalid sequence (printed by the stack) or a NUL byte
// of the text.  The last two count an error, so that the rules after them are never silently
// lost; a NUL byte is reported where it stands.
void stack_ended() {
  sc.ended = true;
  if (cm::mf_io_exhausted()) return;
  if (!cm::mf_io_last_wc_invalid()) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_SYNTAX_ERROR, mf_io_spos_line(),
               mf_io_spos_column(), cm::mf_io_current_file());
  }
  count_error();
}

char32_t from_stack() {
  const char16_t u = mf_io_get_wc();
  if (u == 0) {
    stack_ended();
    return 0;
  }
  if (u < 0xD800 || u > 0xDBFF) return u;
  const char16_t low = mf_io_get_wc();
  if (low >= 0xDC00 && low <= 0xDFFF)
    return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
  if (low == 0) {
    stack_ended();
  } else if (sc.held.reserve(sc.held.n + 1)) {
    sc.held.p[sc.held.n++] = low;
  } else {
    fatal(kBufferFatal);
  }
  return u;
}

char32_t next_char() {
  if (sc.held.n > 0) return sc.held.p[--sc.held.n];
  if (sc.ended) return 0;
  return from_stack();
}

// Reads one character into the token; false at the end of input or without storage.
bool take(char32_t *out) {
  const char32_t c = next_char();
  *out = c;
  if (c == 0) return false;
  if (!sc.tok.reserve(sc.tok.n + 1)) {
    fatal(kBufferFatal);
    return false;
  }
  sc.tok.p[sc.tok.n++] = c;
  return true;
}

void hold(char32_t c) {
  if (sc.held.reserve(sc.held.n + 1))
    sc.held.p[sc.held.n++] = c;
  else
    fatal(kBufferFatal);
}

// Appends the multibyte form of c to the text buffer.
bool add_multibyte(char32_t c) {
  if (!sc.text.reserve(sc.text.n + MB_LEN_MAX + 1)) {
    fatal(kTextFatal);
    return false;
  }
  // A character below 0x80 is its own one byte in every locale the stack reads: no conversion.
  if (c < 0x80) {
    sc.text.p[sc.text.n++] = static_cast<char>(c);
    return true;
  }
  mbstate_t st{};
  const size_t n = wcrtomb(sc.text.p + sc.text.n, wchar_t(c), &st);
  if (n == size_t(-1)) {
    sc.text.p[sc.text.n++] = '?';  // the stack decoded it, so it has a form; never reached
    return true;
  }
  sc.text.n += n;
  return true;
}

// The multibyte form of the token's first len characters, NUL-terminated in sc.text.
bool token_text(size_t len) {
  sc.text.n = 0;
  for (size_t i = 0; i < len; ++i)
    if (!add_multibyte(sc.tok.p[i])) return false;
  if (!sc.text.reserve(sc.text.n + 1)) {
    fatal(kTextFatal);
    return false;
  }
  sc.text.p[sc.text.n] = '\0';
  return true;
}

// The characters read beyond the token's len go back: the first stays with the scanner (the
// stack's position includes it, as a one-character read-ahead), the others return to the
// stack so that its positions and the include directive see them again.  After the stack's end,
// or behind characters still held, all stay with the scanner.
void give_back(size_t len) {
  const size_t extra = sc.tok.n - len;
  if (extra == 0) return;
  const char32_t *e = sc.tok.p + len;
  if (sc.ended || sc.held.n > 0) {
    for (size_t i = extra; i > 0; --i) hold(e[i - 1]);
  } else {
    for (size_t i = extra; i > 1; --i) {
      sc.text.n = 0;
      if (!add_multibyte(e[i - 1])) return;
      if (mf_io_push_counted_str(sc.text.p, sc.text.n) != 0) {
        for (size_t j = i; j > 1; --j) hold(e[j - 1]);
        break;
      }
    }
    hold(e[0]);
  }
  sc.tok.n = len;
}

void record(size_t bytes) {
  cfs_parse_ctx_t *c = ctx();
  if (c == nullptr) return;
  c->line = mf_io_spos_line();
  c->column = mf_io_spos_column() - int(bytes) + 1;
  c->file = cm::mf_io_current_file();
}

struct Word {
  const char *text;
  int token;
};

// Keywords in any case; "include" is the directive (token -1).
constexpr Word kKeywords[] = {
    {"element", cm::kTokElement}, {"time", cm::kTokTime},   {"mkbranch", cm::kTokMkbranch},
    {"end", cm::kTokEndKw},       {"load", cm::kTokScope},  {"identity", cm::kTokIdentity},
    {"sfm", cm::kTokSfm},         {"include", -1},
};
// Options in lower case only, CHECKEDOUT in upper case only, and the braces.
constexpr Word kExact[] = {
    {"-ci", cm::kTokCheckedin},        {"CHECKEDOUT", cm::kTokCheckedout},
    {"-config", cm::kTokConfig},       {"-directory", cm::kTokDirectory},
    {"-dir", cm::kTokDirectory},       {"-error", cm::kTokError},
    {"-file", cm::kTokFile},           {"-mkbranch", cm::kTokMkbranchOpt},
    {"-nocheckout", cm::kTokNocheckout}, {"-nco", cm::kTokNocheckout},
    {"-ncopy", cm::kTokNocopy},        {"-none", cm::kTokNone},
    {"-override", cm::kTokOverride},   {"-rm", cm::kTokRm},
    {"-select", cm::kTokSelect},       {"-time", cm::kTokTimeOpt},
    {"-eltype", cm::kTokType},         {"-sfm", cm::kTokSfmOpt},
    {"{", cm::kTokLbrace},             {"}", cm::kTokRbrace},
};

bool same(const char32_t *chars, size_t n, const char *word, bool any_case) {
  if (strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = chars[i];
    if (any_case && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != char32_t(static_cast<unsigned char>(word[i]))) return false;
  }
  return true;
}

// 0 for plain text, -1 for the include directive, else the token.
int word_token(const char32_t *chars, size_t n) {
  for (const Word &w : kKeywords)
    if (same(chars, n, w.text, true)) return w.token;
  for (const Word &w : kExact)
    if (same(chars, n, w.text, false)) return w.token;
  return 0;
}

// One byte of the directive's line: from the characters held behind the read-ahead one, else
// from the stack.  0 at the end.
int line_byte(Grow<char> *pending, size_t *at) {
  if (*at < pending->n) return static_cast<unsigned char>(pending->p[(*at)++]);
  pending->n = 0;
  *at = 0;
  if (sc.held.n > 0) {
    const char32_t c = sc.held.p[--sc.held.n];
    if (c == '\n' || c < 0x80) return int(c);
    sc.text.n = 0;
    if (!add_multibyte(c)) return 0;
    if (!pending->reserve(sc.text.n)) return 0;
    memcpy(pending->p, sc.text.p, sc.text.n);
    pending->n = sc.text.n;
    return static_cast<unsigned char>(pending->p[(*at)++]);
  }
  if (sc.ended) return 0;
  return mf_io_input();
}

// The include directive: the rest of the line names a file that is read next.
void include_directive() {
  // The read-ahead character after the keyword is scanned afterwards as usual.
  const bool have_next = sc.held.n > 0;
  const char32_t next = have_next ? sc.held.p[--sc.held.n] : 0;
  const bool from_held = sc.held.n > 0;
  char name[kIncludeLineMax + 1];
  size_t n = 0;
  Grow<char> pending;
  size_t at = 0;
  int c = 0;
  bool too_long = false;
  for (;;) {
    c = line_byte(&pending, &at);
    if (c == 0 || c == '\n') break;
    if (n == kIncludeLineMax) {
      too_long = true;  // this character is dropped; the rest of the line is scanned
      break;
    }
    name[n++] = char(c);
  }
  pending.release();
  name[n] = '\0';
  const char *file = cm::mf_io_current_file();
  if (too_long) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_LINE_TOO_LONG);
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_INCLUDE_FAILED, mf_io_spos_line(),
               file);
    count_error();
  } else {
    bool pushed = true;
    if (c == '\n') {
      if (from_held || sc.ended)
        hold('\n');
      else
        pushed = mf_io_unput('\n') == 0;
    }
    if (!pushed) {
      tbs_log_int_error("cm", _cfs_cm_msg_table_adr(), CFS_MSG_UNPUT_FAILED, "cfs_scan", __LINE__,
                        nullptr);
      imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_INCLUDE_FAILED, mf_io_spos_line(),
                 file);
      count_error();
    } else {
      const char *stripped = strutl_strip_whitespace(name, 1, 1);
      if (mf_io_push_file(stripped, 0, MF_IO_INCLUDE_PLAIN) != 0) {
        imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_INCLUDE_FAILED,
                   mf_io_spos_line(), cm::mf_io_current_file());
        count_error();
      }
    }
  }
  if (have_next) hold(next);
}

// A quoted string from the token's first character: its length in characters (closing quote
// included), or 0 when it does not close.
size_t quoted_length() {
  const char32_t quote = sc.tok.p[0];
  char32_t c = 0;
  for (;;) {
    if (!take(&c)) return 0;
    if (c == quote) return sc.tok.n;
    if (c == '\\') {
      if (!take(&c) || c == '\n') return 0;
    }
  }
}

// The length of the text run at the token's start, reading on while it lasts; the character
// that ends it is read too.
size_t text_length() {
  size_t i = 0;
  for (;;) {
    while (i < sc.tok.n && is_text(sc.tok.p[i])) ++i;
    if (i < sc.tok.n) return i;
    char32_t c = 0;
    if (!take(&c)) return i;
  }
}

int text_token(size_t len, bool quoted, char **text) {
  give_back(len);
  if (!token_text(len)) return cm::kTokEnd;
  record(sc.text.n);
  *text = cfs_build_string(1, sc.text.p, quoted ? 1 : 0);
  return cm::kTokText;
}

}  // namespace

void cm::cfs_scan_reset() {
  sc.held.release();
  sc.tok.release();
  sc.text.release();
  sc.ended = false;
  sc.failed = false;
}

bool cm::cfs_scan_failed() { return sc.failed; }

int cm::cfs_scan_next(char **text) {
  *text = nullptr;
  for (;;) {
    sc.tok.n = 0;
    char32_t c = 0;
    if (!take(&c)) {
      if (cfs_parse_ctx_t *x = ctx()) {
        x->line = mf_io_spos_line();
        x->column = mf_io_spos_column();  // 0: "near the end of" the line before
        x->file = mf_io_current_file();
      }
      return kTokEnd;
    }
    if (is_blank(c)) continue;
    if (c == '\n') {
      record(1);
      return kTokNl;
    }
    if (c == ';') {
      record(1);
      return kTokSemi;
    }
    if (c == '#') {
      // A comment runs to its newline; without one it is a text token.
      while (take(&c) && c != '\n') {
      }
      if (c == '\n') {
        if (!token_text(sc.tok.n)) return kTokEnd;
        record(sc.text.n);
        return kTokNl;
      }
      if (sc.failed) return kTokEnd;
      return text_token(text_length(), false, text);
    }
    if (c == '\'' || c == '"') {
      const size_t q = quoted_length();
      if (sc.failed) return kTokEnd;
      const size_t t = text_length();
      if (q > 0) {
        // The read-ahead character behind the closing quote.
        if (sc.tok.n == q) (void)take(&c);
        if (q >= t) return text_token(q, true, text);
      }
      if (sc.failed) return kTokEnd;
      return text_token(t, false, text);
    }
    const size_t t = text_length();
    if (sc.failed) return kTokEnd;
    const int word = word_token(sc.tok.p, t);
    if (word == 0) return text_token(t, false, text);
    give_back(t);
    if (word < 0) {
      include_directive();
      if (sc.failed) return kTokEnd;
      continue;
    }
    if (!token_text(t)) return kTokEnd;
    record(sc.text.n);
    return word;
  }
}
