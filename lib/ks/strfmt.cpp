// Formatted printing with conversions defined by the caller.  One expander serves both entry
// points; what differs is the output: a fixed buffer that fails when full, or a growable array
// that grows instead.
#include "ks/strfmt.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "grow_array.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "strutl_priv.h"

namespace {

using ks::STRUTL_MSG_BAD_FORMAT;  // the string utilities' table reports the formatter's failures
using ks::STRUTL_MSG_BUFFER_TOO_SMALL;
enum { kStrfmtOk = 0, kStrfmtFailed = 1 };

constexpr size_t kArgBytes = 1024;  // bracketed arguments keep at most 1023 bytes
constexpr int kMaxModifiers = 11;
constexpr size_t kGrowSlack = 153599;

struct Directive {
  int32_t width = STRFMT_NO_VALUE;
  int32_t precision = STRFMT_NO_VALUE;
  char args[kArgBytes] = "";
  char args2[kArgBytes] = "";
  char mods[kMaxModifiers + 1] = "";
  char conv[2] = "";
};

void copy_cut(char *dst, const char *src, size_t n) {
  if (n >= kArgBytes) n = kArgBytes - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Reads decimal digits at *p; the value is held at 2147483647 so that a long run cannot wrap.
int32_t digits(const char **p) {
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(**p)); ++*p) {
    v = v * 10 + (**p - '0');
    if (v > STRFMT_NO_VALUE) v = STRFMT_NO_VALUE;
  }
  return static_cast<int32_t>(v);
}

// Parses the directive behind its "%"; the position behind its conversion character, or
// nullptr when it is malformed.
const char *parse(const char *p, const char *conversions, Directive &d) {
  const bool left = *p == '-';
  if (left) ++p;
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    d.width = digits(&p);
    if (left) d.width = -d.width;
  }
  if (*p == '.') {
    ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      d.precision = digits(&p);
      if (negative) d.precision = -d.precision;
    }
  }
  int nmods = 0;
  for (;;) {
    const char c = *p;
    if (c == '\0' || std::isspace(static_cast<unsigned char>(c))) return nullptr;
    if (std::strchr(conversions, c) != nullptr) {
      d.conv[0] = c;
      return p + 1;
    }
    if (c == '[') {
      const char *close = std::strchr(p + 1, ']');
      if (close != nullptr) {
        const char *colon = static_cast<const char *>(
            std::memchr(p + 1, ':', static_cast<size_t>(close - (p + 1))));
        if (colon != nullptr) {
          copy_cut(d.args, p + 1, static_cast<size_t>(colon - (p + 1)));
          copy_cut(d.args2, colon + 1, static_cast<size_t>(close - (colon + 1)));
        } else {
          copy_cut(d.args, p + 1, static_cast<size_t>(close - (p + 1)));
          d.args2[0] = '\0';
        }
        p = close + 1;
        continue;
      }
    }
    if (nmods == kMaxModifiers) return nullptr;
    d.mods[nmods++] = c;
    d.mods[nmods] = '\0';
    ++p;
  }
}

// The column of a tab stop, from its arguments: one or more decimal digits.
bool tab_column(const Directive &d, int32_t *column) {
  const char *p = d.args;
  if (*p == '\0') return false;
  for (const char *q = p; *q != '\0'; ++q) {
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  }
  *column = digits(&p);
  return true;
}

// The blanks (or tab, or newline) that bring a line of display width w to column k.
struct Padding {
  bool newline = false;
  bool tab = false;
  int32_t blanks = 0;
};

Padding padding_for(const Directive &d, int32_t w, int32_t k) {
  Padding pad;
  const bool s = std::strchr(d.mods, 'S') != nullptr;
  const bool t = std::strchr(d.mods, 'T') != nullptr;
  const bool n = std::strchr(d.mods, 'N') != nullptr;
  if (!s && !t && !n) {
    if (w < k) pad.blanks = k - w - 1;
  } else if (w + 1 < k) {
    pad.blanks = k - w - 1;
  } else if (s) {
    pad.blanks = 1;
  } else if (t) {
    pad.tab = true;
  } else {
    pad.newline = true;
    pad.blanks = k - 1;
  }
  return pad;
}

// The byte length of the template character at t (a whole character in a multibyte locale).
size_t strfmt_char_len(const char *t) {
  if (MB_CUR_MAX <= 1) return 1;
  const int n = strutl_mblen(t, MB_CUR_MAX);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

// The start of the line that ends at offset `end` of `text`.
size_t line_start(const char *text, size_t end) {
  while (end > 0 && text[end - 1] != '\n') --end;
  return end;
}

// A heap copy of the line [line, line + len) to expand from; nullptr when no memory is left.
char *line_copy(const char *line, size_t len) {
  auto copy = static_cast<char *>(stg_malloc(len + 1));
  if (copy != nullptr) {
    std::memcpy(copy, line, len);
    copy[len] = '\0';
  }
  return copy;
}

// Expands the tabs of `copy` into `dst`, within `room` bytes.  True when the whole line fitted.
bool detab_into(const char *copy, char *dst, size_t room, int *width, size_t *bytes) {
  int cols = 0, written = 0;
  const int room_int = room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(room);
  const int whole = imsg_detabify(copy, -1, room_int, dst, &cols, &written);
  *width = cols;
  *bytes = static_cast<size_t>(written);
  return whole != 0;
}

// The output of strfmt_gsprintf: a buffer whose last byte is kept for the terminator.
class FixedOut {
 public:
  static constexpr bool kReportsFull = true;
  FixedOut(char *buf, size_t size) : buf_(buf), last_(buf + size - 1), out_(buf) {}
  bool full() const { return out_ >= last_; }
  // False when the bytes do not fit before the last byte.
  bool put(const char *p, size_t n) {
    if (static_cast<size_t>(last_ - out_) < n) return false;
    std::memcpy(out_, p, n);
    out_ += n;
    return true;
  }
  // Padding stops at the last byte.
  void pad(char c, int32_t count) {
    for (; count > 0 && out_ < last_; --count) *out_++ = c;
  }
  void terminate() { *out_ = '\0'; }
  void fail() { *last_ = '\0'; }

  bool call(const Directive &d, void *ctx, strfmt_callback_t callback) {
    const size_t room = static_cast<size_t>(last_ - out_) + 1;
    *out_ = '\0';
    if (callback(ctx, out_, room, d.width, d.precision, d.args, d.args2, d.mods, d.conv) != 0) {
      return false;
    }
    size_t n = strnlen(out_, room);
    if (n == room) n = room - 1;  // a text without its terminator is cut at the last byte
    out_ += n;
    return true;
  }

  // Expands the tabs of the current line in place, within the buffer; its display width goes
  // to *width.  False when no scratch copy of the line can be had.
  bool detab(int *width) {
    const size_t off = static_cast<size_t>(out_ - buf_);
    const size_t start = line_start(buf_, off);
    char *copy = line_copy(buf_ + start, off - start);
    if (copy == nullptr) return false;
    size_t bytes = 0;
    detab_into(copy, buf_ + start, static_cast<size_t>(last_ - buf_) + 1 - start, width, &bytes);
    stg_free(copy);
    out_ = buf_ + start + bytes;
    return true;
  }

 private:
  char *buf_;
  char *last_;
  char *out_;
};

// The output of strfmt_gsprintf_fmt: a growable array that grows instead of failing.
class GrowOut {
 public:
  // It fails only when memory runs out, which the memory layer has reported.
  static constexpr bool kReportsFull = false;
  explicit GrowOut(char **array) : array_(array) {}
  bool full() const { return false; }
  size_t capacity() const { return ks::grow_array_header(*array_)->capacity; }

  // Room for n more bytes and the terminator; false when no memory is left.
  bool ensure(size_t n) {
    if (off_ + n < capacity()) return true;
    void *grown = ks::grow_array_reserve(*array_, off_ + n + kGrowSlack + 1);
    if (grown == nullptr) return false;
    *array_ = static_cast<char *>(grown);
    return true;
  }
  bool put(const char *p, size_t n) {
    if (!ensure(n)) return false;
    std::memcpy(*array_ + off_, p, n);
    off_ += n;
    return true;
  }
  void pad(char c, int32_t count) {
    if (count <= 0 || !ensure(static_cast<size_t>(count))) return;
    std::memset(*array_ + off_, c, static_cast<size_t>(count));
    off_ += static_cast<size_t>(count);
  }
  void terminate() { (*array_)[off_] = '\0'; }
  void fail() {
    terminate();
    (*array_)[capacity() - 1] = '\0';
  }

  bool call(const Directive &d, void *ctx, strfmt_callback_t callback) {
    if (off_ == 0) {
      // At the start the callback writes into the array itself and may move it.
      char *a = *array_;
      a[0] = '\0';
      if (callback(ctx, &a, capacity(), d.width, d.precision, d.args, d.args2, d.mods,
                   d.conv) != 0) {
        return false;
      }
      *array_ = a;
      const size_t cap = capacity();
      off_ = strnlen(a, cap);
      if (off_ == cap) off_ = cap - 1;
      return true;
    }
    // Otherwise it writes into a scratch array of the output's capacity, appended afterwards.
    auto scratch = static_cast<char *>(ks::grow_array_new(capacity(), 1, STG_AREA_HEAP));
    if (scratch == nullptr) return false;
    scratch[0] = '\0';
    char *s = scratch;
    const int refused = callback(ctx, &s, capacity(), d.width, d.precision, d.args, d.args2,
                                 d.mods, d.conv);
    bool ok = refused == 0;
    if (ok) {
      const size_t cap = ks::grow_array_header(s)->capacity;
      size_t n = strnlen(s, cap);
      if (n == cap) n = cap - 1;
      ok = put(s, n);
    }
    ks::grow_array_free(s);
    return ok;
  }

  // As FixedOut::detab, growing the array until the expanded line fits.
  bool detab(int *width) {
    const size_t start = line_start(*array_, off_);
    char *copy = line_copy(*array_ + start, off_ - start);
    if (copy == nullptr) return false;
    bool ok = true;
    for (;;) {
      size_t bytes = 0;
      if (detab_into(copy, *array_ + start, capacity() - start, width, &bytes)) {
        off_ = start + bytes;
        break;
      }
      off_ = start;
      if (!ensure(capacity())) {  // at least doubles the room
        ok = false;
        break;
      }
    }
    stg_free(copy);
    return ok;
  }

 private:
  char **array_;
  size_t off_ = 0;
};

template <class Out>
int strfmt_expand(Out &out, const char *conversions, const char *tmpl, void *ctx,
           strfmt_callback_t callback) {
  if (conversions == nullptr) conversions = "";
  const char *t = tmpl;
  const auto too_small = [&]() {
    out.fail();
    if (Out::kReportsFull) {
      imsg_print(IMSG_KIND_ERROR, _strutl_ks_msg_table_adr(), STRUTL_MSG_BUFFER_TOO_SMALL);
    }
    return kStrfmtFailed;
  };
  const auto malformed = [&](const char *at) {
    out.fail();
    imsg_print(IMSG_KIND_ERROR, _strutl_ks_msg_table_adr(), STRUTL_MSG_BAD_FORMAT, at);
    return kStrfmtFailed;
  };
  while (*t != '\0') {
    if (out.full()) return too_small();
    if (*t == '\\') {
      ++t;
      if (*t == '\0') break;  // a backslash at the very end ends the expansion
      if (*t >= '0' && *t <= '7') {
        unsigned v = 0;
        for (; *t >= '0' && *t <= '7'; ++t) v = (v * 8 + static_cast<unsigned>(*t - '0')) & 0xFF;
        const char byte = static_cast<char>(v);
        if (!out.put(&byte, 1)) return too_small();
        continue;
      }
      char c = *t;
      size_t n = 1;
      const char *src = &c;
      if (c == 'n') {
        c = '\n';
      } else if (c == 'r') {
        c = '\r';
      } else if (c == 't') {
        c = '\t';
      } else {
        src = t;
        n = strfmt_char_len(t);
      }
      if (!out.put(src, n)) return too_small();
      t += n;
      continue;
    }
    if (*t == '%') {
      if (t[1] == '%') {
        if (!out.put("%", 1)) return too_small();
        t += 2;
        continue;
      }
      Directive d;
      const char *next = t[1] != '\0' ? parse(t + 1, conversions, d) : nullptr;
      if (next == nullptr) return malformed(t);
      if (d.conv[0] == 't') {
        int32_t k = 0;
        int w = 0;
        if (!tab_column(d, &k) || !out.detab(&w)) return malformed(t);
        const Padding pad = padding_for(d, w, k);
        if (pad.newline) out.pad('\n', 1);
        if (pad.tab) out.pad('\t', 1);
        out.pad(' ', pad.blanks);
      } else if (callback == nullptr || !out.call(d, ctx, callback)) {
        return malformed(t);
      }
      t = next;
      continue;
    }
    const size_t n = strfmt_char_len(t);
    if (!out.put(t, n)) return too_small();
    t += n;
  }
  out.terminate();
  return kStrfmtOk;
}

}  // namespace

int strfmt_gsprintf(char *buffer, size_t size, const char *conversions,
                    const char *template_text, void *ctx, strfmt_callback_t callback) {
  if (buffer == nullptr || size == 0) return kStrfmtOk;
  if (template_text == nullptr) {
    buffer[0] = '\0';
    return kStrfmtOk;
  }
  FixedOut out(buffer, size);
  return strfmt_expand(out, conversions, template_text, ctx, callback);
}

int strfmt_gsprintf_fmt(char **array, size_t size, const char *conversions,
                        const char *template_text, void *ctx, strfmt_callback_t callback) {
  if (array == nullptr || *array == nullptr || size == 0) return kStrfmtOk;
  GrowOut out(array);
  if (template_text == nullptr) {
    out.terminate();
    return kStrfmtOk;
  }
  return strfmt_expand(out, conversions, template_text, ctx, callback);
}
