// Formatting of messages: printf formats (with the I64 size prefix), the Windows insert syntax,
// the tagged form of a message and the capture log.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imsg_priv.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "no_throw.h"
#include "nt/ntwin.h"
#include "nt/unixemu.h"
#include "strutl_priv.h"

namespace {

constexpr const char *kImsgFmtSourceName = "imsg_fmt.cpp";

// The insert formatter produces at most this many bytes, terminator included.
constexpr size_t kInsertLimit = 65535;

// The capture file name is bounded like every other path; a longer one leaves the log off.
constexpr size_t kCapturePathSize = 1024;

struct TagState {
  bool tagging = false;
  bool capture = false;
  char capture_path[kCapturePathSize] = "";
};

TagState &tag_state() { return ks::process_state<TagState>(); }

// Appends to a caller's buffer: bounded to size-1 bytes (the rest is cut and noted), or
// unbounded when the caller guarantees the room.
class Out {
 public:
  Out(char *buf, size_t size, bool bounded) : buf_(buf), size_(size), bounded_(bounded) {}

  void put(const char *text, size_t n) {
    if (bounded_) {
      size_t room = size_ > len_ ? size_ - 1 - len_ : 0;
      if (size_ == 0) room = 0;
      if (n > room) {
        cut_ = true;
        n = room;
      }
    }
    memcpy(buf_ + len_, text, n);
    len_ += n;
  }
  void put(const char *text) { put(text, strlen(text)); }
  void put(const std::string &text) { put(text.data(), text.size()); }

  // Terminates the text: its length, or IMSG_FMT_NO_FIT when something was cut.
  int finish() {
    if (bounded_ && size_ == 0) return ks::IMSG_FMT_NO_FIT;
    buf_[len_] = '\0';
    return cut_ ? ks::IMSG_FMT_NO_FIT : int(len_);
  }

 private:
  char *buf_;
  size_t size_;
  bool bounded_;
  size_t len_ = 0;
  bool cut_ = false;
};

// ks::translate_i64 of a format held in a string.
std::string without_i64(const std::string &format) {
  std::string out(format.size(), '\0');
  out.resize(strlen(ks::translate_i64(format.c_str(), out.data())));
  return out;
}

// printf of one value with a directive taken from a message; the directive may hold stars,
// whose values come first.
template <class T>
std::string convert(const char *directive, int stars, int width, int precision, T value) {
  auto run = [&](char *buf, size_t size) {
    switch (stars) {
      case 0: return snprintf(buf, size, directive, value);
      case 1: return snprintf(buf, size, directive, width, value);
      default: return snprintf(buf, size, directive, width, precision, value);
    }
  };
  int n = run(nullptr, 0);
  if (n <= 0) return {};
  std::string text(size_t(n), '\0');
  run(text.data(), size_t(n) + 1);
  return text;
}

// Control characters of tagged texts become a backslash and a letter.
void put_escaped(Out &out, const char *text) {
  const char *run = text;
  for (const char *p = text; *p; ++p) {
    const char *escape = nullptr;
    switch (*p) {
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '\v': escape = "\\v"; break;
      default: break;
    }
    if (!escape) continue;
    out.put(run, size_t(p - run));
    out.put(escape);
    run = p + 1;
  }
  out.put(run);
}

// The tagged form of a message: its identity, its raw format and the values of its arguments.
int tagged_form(char *buf, size_t size, bool bounded, const imsg_msg_table_t *table, int index,
                const char *subsystem, const char *fmt, va_list args) {
  Out out(buf, size, bounded);
  char number[32];
  out.put("\nTAG_ID:");
  out.put(index == -1 ? "no subsys" : (subsystem ? subsystem : table->subsystem));
  snprintf(number, sizeof number, "!!%d!!%d", index, index == -1 ? -1 : int(table->ids[index]));
  out.put(number);
  out.put(":END_ID\nTAG_RAW:");
  put_escaped(out, fmt);
  out.put(":END_RAW\nTAG_VALUES:");
  size_t pos = 0;
  bool first = true;
  for (;;) {
    char directive[256];
    size_t next = 0;
    int kind = STRUTL_PD_NONE, width_star = 0, precision_star = 0;
    if (!strutl_find_printf_directive(fmt, pos, sizeof directive, directive, &next, &kind,
                                      &width_star, &precision_star))
      break;
    pos = next;
    if (kind == STRUTL_PD_PERCENT) continue;
    // A star precision without a star width still takes its value from the arguments.
    int width = width_star ? va_arg(args, int) : 0;
    int precision = precision_star ? va_arg(args, int) : 0;
    int stars = width_star + precision_star;
    if (stars == 1 && precision_star) width = precision;
    char translated[sizeof directive];
    const char *d =
        strstr(directive, "I64") ? ks::translate_i64(directive, translated) : directive;
    std::string value;
    bool escape = false;
    switch (kind) {
      case STRUTL_PD_POINTER: value = convert(d, stars, width, precision, va_arg(args, void *)); break;
      case STRUTL_PD_STRING: {
        const char *text = va_arg(args, const char *);
        if (!text) value = "<<<NULL STRING>>>";
        else value = width_star ? convert(d, stars, width, precision, text) : std::string(text);
        escape = text != nullptr;
        break;
      }
      case STRUTL_PD_DOUBLE: value = convert(d, stars, width, precision, va_arg(args, double)); break;
      case STRUTL_PD_INT: value = convert(d, stars, width, precision, va_arg(args, int)); break;
      case STRUTL_PD_UINT:
        value = convert(d, stars, width, precision, va_arg(args, unsigned));
        break;
      case STRUTL_PD_LONG: value = convert(d, stars, width, precision, va_arg(args, long)); break;
      case STRUTL_PD_ULONG:
        value = convert(d, stars, width, precision, va_arg(args, unsigned long));
        break;
      case STRUTL_PD_INT64:
        value = convert(d, stars, width, precision, va_arg(args, long long));
        break;
      case STRUTL_PD_UINT64:
        value = convert(d, stars, width, precision, va_arg(args, unsigned long long));
        break;
      default:
        pfm_panic(kImsgFmtSourceName, __LINE__);
    }
    if (!first) out.put("!!");
    first = false;
    if (escape) put_escaped(out, value.c_str()); else out.put(value);
  }
  out.put(":END_VALUES\n");
  return out.finish();
}

void capture_line(const imsg_msg_table_t *table, int index) {
  TagState &t = tag_state();
  if (!t.capture) return;
  FILE *f = unix_nt_fopen(t.capture_path, "a+");
  if (!f) return;
  fprintf(f, "%s : %s : %d : %s\n", table->library, table->subsystem, int(table->ids[index]),
          table->texts[index]);
  unix_nt_fclose(f);
}

// --- The insert formatter ("%1!d!") ---

enum class ArgType { none, int32, uint32, int_long, uint_long, int64, uint64, dbl, ptr };

struct Piece {
  std::string text;  // literal text, or the printf directive of an insert ("%-10s")
  int number = 0;    // insert number, 0 for literal text
  int stars = 0;     // arguments taken for width and precision before the value
  ArgType type = ArgType::none;
  bool starts_i64 = false;
};

// The argument type of a printf conversion with its size prefix; none for what an insert
// cannot carry.
ArgType type_of(const std::string &size, char conversion) {
  bool wide = size == "ll" || size == "I64";
  bool is_long = size == "l";
  switch (conversion) {
    case 'd': case 'i':
      return wide ? ArgType::int64 : is_long ? ArgType::int_long : ArgType::int32;
    case 'u': case 'x': case 'X': case 'o':
      return wide ? ArgType::uint64 : is_long ? ArgType::uint_long : ArgType::uint32;
    case 'c':
      return ArgType::int32;
    case 's': case 'p':
      return ArgType::ptr;
    case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': case 'A':
      return ArgType::dbl;
    default:
      return ArgType::none;
  }
}

// Splits a format of the insert syntax into pieces; false when it is malformed.
bool parse_inserts(const char *fmt, std::vector<Piece> &pieces) {
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    Piece p;
    p.text = literal;
    pieces.push_back(std::move(p));
    literal.clear();
  };
  for (const char *p = fmt; *p;) {
    if (*p != '%') {
      literal += *p++;
      continue;
    }
    ++p;
    if (*p >= '1' && *p <= '9') {
      Piece ins;
      ins.number = *p++ - '0';
      if (*p >= '0' && *p <= '9') ins.number = ins.number * 10 + (*p++ - '0');
      std::string spec = "s";
      if (*p == '!') {
        const char *end = strchr(p + 1, '!');
        if (!end || end == p + 1) return false;
        spec.assign(p + 1, size_t(end - p - 1));
        p = end + 1;
      }
      ins.starts_i64 = spec.compare(0, 3, "I64") == 0;
      size_t i = 0;
      while (i < spec.size() && strchr("-+ #0", spec[i])) ++i;
      auto digits_or_star = [&] {
        if (i < spec.size() && spec[i] == '*') {
          ++ins.stars;
          ++i;
          return;
        }
        while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') ++i;
      };
      digits_or_star();
      if (i < spec.size() && spec[i] == '.') {
        ++i;
        digits_or_star();
      }
      std::string size_prefix;
      for (const char *s : {"I64", "ll", "l", "h"}) {
        if (spec.compare(i, strlen(s), s) == 0) {
          size_prefix = s;
          i += strlen(s);
          break;
        }
      }
      if (i + 1 != spec.size()) return false;
      ins.type = type_of(size_prefix, spec[i]);
      if (ins.type == ArgType::none) return false;
      ins.text = size_prefix == "I64" ? without_i64("%" + spec) : "%" + spec;
      flush();
      pieces.push_back(std::move(ins));
      continue;
    }
    switch (*p) {
      case '\0': literal += '%'; continue;
      case '0': flush(); pieces.push_back(Piece{"", -1}); return true;  // end, no newline
      case 'n': literal += '\n'; break;
      case 'r': literal += '\r'; break;
      case 't': literal += '\t'; break;
      default: literal += *p; break;  // "%%", "% ", "%.", "%!" and any other character
    }
    ++p;
  }
  flush();
  return true;
}

// The slot numbers of a 32-bit argument array, where a value of an insert beginning with "I64"
// takes two slots, go up to 9; past that the system reports that the format has too many
// directives.  The values are fetched by their type here, so the format still prints whole.
void check_slots(const std::vector<Piece> &pieces) {
  std::vector<std::pair<int, bool>> numbers;  // number, two slots
  for (const Piece &p : pieces)
    if (p.number > 0) numbers.emplace_back(p.number, p.starts_i64);
  std::sort(numbers.begin(), numbers.end());
  int slot = 1;
  int last = 0;
  for (const auto &[number, two] : numbers) {
    if (number == last) continue;
    last = number;
    if (slot > 9) {
      imsg_print(IMSG_KIND_ERROR, "Internal Error, too many directives.\n", -1);
      return;
    }
    slot += two ? 2 : 1;
  }
}

struct Arg {
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  const void *p = nullptr;
};

void fm_error(uint32_t code) {
  imsg_print(IMSG_KIND_ERROR, "IMSG Internal Error(FM): %d\n", -1, int(code));
}

int insert_pieces(char *buf, size_t size, bool bounded, const char *fmt, va_list args) {
  std::vector<Piece> pieces;
  if (!parse_inserts(fmt, pieces)) {
    fm_error(NT_ERROR_INVALID_PARAMETER);
    buf[0] = '\0';
    return 0;
  }
  if (strstr(fmt, "I64")) check_slots(pieces);

  // Argument n has the type of the first insert that takes it; stars take int arguments
  // in front of their insert's value.
  std::vector<ArgType> types;
  auto claim = [&](int n, ArgType t) {
    if (size_t(n) >= types.size()) types.resize(size_t(n) + 1, ArgType::none);
    if (types[size_t(n)] == ArgType::none) types[size_t(n)] = t;
  };
  for (const Piece &p : pieces) {
    if (p.number <= 0) continue;
    for (int k = 0; k < p.stars; ++k) claim(p.number + k, ArgType::int32);
    claim(p.number + p.stars, p.type);
  }
  std::vector<Arg> values(types.size());
  for (size_t n = 1; n < types.size(); ++n) {
    switch (types[n]) {
      case ArgType::int32: values[n].i = va_arg(args, int); break;
      case ArgType::uint32: values[n].u = va_arg(args, unsigned); break;
      case ArgType::int_long: values[n].i = va_arg(args, long); break;
      case ArgType::uint_long: values[n].u = va_arg(args, unsigned long); break;
      case ArgType::int64: values[n].i = va_arg(args, long long); break;
      case ArgType::uint64: values[n].u = va_arg(args, unsigned long long); break;
      case ArgType::dbl: values[n].d = va_arg(args, double); break;
      case ArgType::ptr: values[n].p = va_arg(args, const void *); break;
      case ArgType::none: (void)va_arg(args, long); break;  // an unused slot of pointer size
    }
  }

  std::string text;
  for (const Piece &p : pieces) {
    if (p.number < 0) break;
    if (p.number == 0) {
      text += p.text;
      continue;
    }
    const Arg &v = values[size_t(p.number + p.stars)];
    int width = p.stars > 0 ? int(values[size_t(p.number)].i) : 0;
    int precision = p.stars > 1 ? int(values[size_t(p.number + 1)].i) : 0;
    const char *d = p.text.c_str();
    switch (p.type) {
      case ArgType::int32: text += convert(d, p.stars, width, precision, int(v.i)); break;
      case ArgType::uint32: text += convert(d, p.stars, width, precision, unsigned(v.u)); break;
      case ArgType::int_long: text += convert(d, p.stars, width, precision, long(v.i)); break;
      case ArgType::uint_long:
        text += convert(d, p.stars, width, precision, static_cast<unsigned long>(v.u));
        break;
      case ArgType::int64: text += convert(d, p.stars, width, precision, v.i); break;
      case ArgType::uint64: text += convert(d, p.stars, width, precision, v.u); break;
      case ArgType::dbl: text += convert(d, p.stars, width, precision, v.d); break;
      case ArgType::ptr:
        if (p.text.back() != 's') text += convert(d, p.stars, width, precision, v.p);
        else if (!v.p) text += "(null)";
        else text += convert(d, p.stars, width, precision, static_cast<const char *>(v.p));
        break;
      case ArgType::none: break;
    }
  }
  if (text.size() >= kInsertLimit) {
    fm_error(NT_ERROR_INSUFFICIENT_BUFFER);
    buf[0] = '\0';
    return 0;
  }
  Out out(buf, size, bounded);
  out.put(text);
  return out.finish();
}

// The system's formatter fails with its error number when it cannot take the memory for the
// text; so does this one.
int insert_format(char *buf, size_t size, bool bounded, const char *fmt, va_list args) {
  if (bounded && size == 0) return ks::IMSG_FMT_NO_FIT;
  constexpr int kNoMemory = ks::IMSG_FMT_FAILED - 1;
  const int r =
      ks::no_throw(kNoMemory, [&] { return insert_pieces(buf, size, bounded, fmt, args); });
  if (r != kNoMemory) return r;
  fm_error(NT_ERROR_NOT_ENOUGH_MEMORY);
  buf[0] = '\0';
  return 0;
}

}  // namespace

namespace ks {

void imsg_tag_init() {
  TagState &t = tag_state();
  const char *ate = getenv("QUILLON_ENABLE_ATE_MESSAGES");
  t.tagging = ate && *ate && strutl_stricoll(ate, "True") == 0;
  const char *log = getenv("QUILLON_IMSG_CAPTURE_LOG");
  if (!log || !*log) return;
  int n = snprintf(t.capture_path, sizeof t.capture_path, "%s.%d", log, int(getpid()));
  if (n <= 0 || size_t(n) >= sizeof t.capture_path) return;
  t.capture = true;
  if (FILE *f = unix_nt_fopen(t.capture_path, "a+")) {
    fputs("## library : subsys : msg ID : msg text\n", f);
    unix_nt_fclose(f);
  }
}

bool imsg_tagging_on() { return tag_state().tagging; }

int imsg_format(char *buf, size_t size, bool bounded, const void *table, int index,
                const char *subsystem, int tag_mode, bool capture, va_list args) {
  const imsg_msg_table_t *tbl = nullptr;
  const char *fmt;
  if (index == -1) {
    if (!table) {
      imsg_print(IMSG_KIND_ERROR, _imsg_ks_msg_table_adr(), IMSG_MSG_NULL_MESSAGE,
                 "vsprintf/NOMSG");
      return IMSG_FMT_FAILED;
    }
    fmt = static_cast<const char *>(table);
  } else {
    tbl = static_cast<const imsg_msg_table_t *>(table);
    if (!tbl || index < 0 || index >= int(tbl->count)) {
      imsg_print(IMSG_KIND_ERROR, _imsg_ks_msg_table_adr(), IMSG_MSG_BAD_TABLE, "vsprintf",
                 long(intptr_t(table)), index);
      return IMSG_FMT_FAILED;
    }
    fmt = imsg_msg_text(tbl, index);
  }
  bool tag = tag_mode == IMSG_TAG_ALWAYS ||
             (tag_mode != IMSG_TAG_NEVER && tag_state().tagging);
  if (tag) return tagged_form(buf, size, bounded, tbl, index, subsystem, fmt, args);
  if (capture && tbl) capture_line(tbl, index);
  if (strstr(fmt, "%1!")) return insert_format(buf, size, bounded, fmt, args);
  if (bounded) {
    // The bounded formatter rewrites the "I64" prefixes itself.
    if (size == 0) return IMSG_FMT_NO_FIT;
    int r = strutl_vsnprintf(buf, size, fmt, args);
    return r < 0 ? IMSG_FMT_NO_FIT : r;
  }
  std::string translated;
  if (strstr(fmt, "I64")) {
    translated = without_i64(fmt);
    fmt = translated.c_str();
  }
  int r = vsprintf(buf, fmt, args);
  if (r < 0) {
    buf[0] = '\0';
    return 0;
  }
  return r;
}

}  // namespace ks

extern "C" {

void imsg_ate_enable_tagging(void) {
  ks::imsg_init();
  tag_state().tagging = true;
}

void imsg_ate_disable_tagging(void) {
  ks::imsg_init();
  tag_state().tagging = false;
}

int imsg_ate_tagging_is_enabled(void) {
  ks::imsg_init();
  return tag_state().tagging;
}

}  // extern "C"
