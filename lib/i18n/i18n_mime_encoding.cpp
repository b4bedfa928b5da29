// The encoder interface, the quoted-printable escape tables and encoders, and the line cycle of
// RFC 2047 encoded words.
#include "i18n/i18n_mime_encoding.h"

#include <string.h>

#include "ks/pfm.h"

namespace {

// The source name and line that the kind's assertion text carries.
constexpr const char *kI18nMimeEncodingSource = "i18n_mime_encoding";
constexpr int kKindLine = 181;

// The smallest unit an encoded word must have room for: one escaped byte ("=XX") of
// quoted-printable, one group of base64.
constexpr int32_t kQUnit = 3;
constexpr int32_t kBUnit = 4;

constexpr int32_t kEscapeBytes = 3;
// The bytes of one body line written at once.
constexpr size_t kI18nMimeEncodingLineBuffer = 128;
constexpr const char *kBodyEscapes = "=\r\n#$@[\\]^`{|}~";
constexpr const char *kHeaderEscapes = " \t_?";
constexpr const char kHexDigits[] = "0123456789ABCDEF";

void i18n_mime_encoding_fill(unsigned char *table) {
  for (int b = 0; b < 256; ++b) {
    table[b] = b < 32 || b > 126 ? 1 : 0;
  }
  for (const char *p = kBodyEscapes; *p != '\0'; ++p) {
    table[static_cast<unsigned char>(*p)] = 1;
  }
}

// The shared tables, filled once (a function-local static is initialised once even when two
// threads construct their first encoder together).
unsigned char *body_table() {
  static unsigned char table[256];
  static const bool filled = (i18n_mime_encoding_fill(table), true);
  (void)filled;
  return table;
}

unsigned char *header_table() {
  static unsigned char table[256];
  static const bool filled = [] {
    i18n_mime_encoding_fill(table);
    for (const char *p = kHeaderEscapes; *p != '\0'; ++p) {
      table[static_cast<unsigned char>(*p)] = 1;
    }
    return true;
  }();
  (void)filled;
  return table;
}

void put_escape(i18n::StringBuffer &out, unsigned char byte) {
  out.put('=');
  out.put(kHexDigits[byte >> 4]);
  out.put(kHexDigits[byte & 0x0F]);
}

}  // namespace

const char *get_encoding_str(int kind) {
  switch (kind) {
    case I18N_MIME_NONE:
      return "None";
    case I18N_MIME_QUOTED_PRINTABLE:
      return "Quoted Printable";
    case I18N_MIME_BASE64:
      return "Base64";
    default:
      return "\"Error: No such encoding\"";
  }
}

namespace i18n_mime {

HeaderLineCycle::HeaderLineCycle(const char *charset, i18n_mime_encoding_t e_type)
    : LineCycle(i18n::kHeaderLineLimit, nullptr, i18n::kWordClose, i18n::kHeaderSeparator) {
  if (e_type == I18N_MIME_NONE) {
    pfm_assert_fail("e_type != I18N_MIME_NONE", kI18nMimeEncodingSource, kKindLine);
  }
  const bool base64 = e_type == I18N_MIME_BASE64;
  std::string open = "=?";
  open += charset != nullptr ? charset : "";
  open += base64 ? "?B?" : "?Q?";
  set_open_text(open);
  // A name that leaves a word no room for one unit would make every unit assert, or an encoder
  // open word after word without progress: such a cycle is refused here instead.
  if (get_num_bytes_avail() < (base64 ? kBUnit : kQUnit)) {
    set_error();
  }
}

QPEncodingTable::QPEncodingTable(unsigned char *table, bool filled) : table_(table) {
  if (!filled) {
    i18n_mime_encoding_fill(table_);
  }
}

void QPEncodingTable::set_encode_chars(const char *text) {
  for (; *text != '\0'; ++text) {
    set_encode_char(static_cast<unsigned char>(*text));
  }
}

int32_t QPEncodingTable::get_number_qp_encoded_bytes(const std::string &text) const {
  int32_t count = 0;
  for (char c : text) {
    count += should_encode(static_cast<unsigned char>(c)) ? 1 : 0;
  }
  return count;
}

int32_t QPEncodingTable::get_byte_size_qp_encoded_str(const std::string &text) const {
  return int32_t(text.size()) + 2 * get_number_qp_encoded_bytes(text);
}

QPBodyEncodingTable::QPBodyEncodingTable() : QPEncodingTable(body_table(), true) {}

QPHeaderEncodingTable::QPHeaderEncodingTable() : QPEncodingTable(header_table(), true) {}

QPBodyEncoder::QPBodyEncoder(const char *charset)
    : GenericEncoder(charset),
      cycle_(i18n::kBodyLineLimit, nullptr, i18n::kQPSoftBreak, i18n::kBodySeparator) {}

void QPBodyEncoder::encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) {
  const std::string &chunk = iter.get_chunk();
  set_ptrs(chunk);
  // A line at a time: the cycle opens the line for its first unit (a byte or its escape), the
  // units that fit after it are counted on the open line, and the line is written in one
  // piece, into the buffer's block when it has the room.
  char line[kI18nMimeEncodingLineBuffer];
  const auto *p = reinterpret_cast<const unsigned char *>(cur_);
  const auto *end = reinterpret_cast<const unsigned char *>(end_);
  while (p < end) {
    const int32_t first = should_encode(*p) ? kEscapeBytes : 1;
    cycle_.move_line(out, first);
    // Taken after the cycle has written what opens the line.
    char *const start = out.room_for(int32_t(kI18nMimeEncodingLineBuffer));
    char *const base = start != nullptr ? start : line;
    char *w = base;
    int32_t room = cycle_.get_line_room();
    if (room > int32_t(kI18nMimeEncodingLineBuffer) - 2 * kEscapeBytes) {
      room = int32_t(kI18nMimeEncodingLineBuffer) - 2 * kEscapeBytes;
    }
    int32_t unit = first;
    do {
      const unsigned char byte = *p++;
      if (unit == kEscapeBytes) {
        w[0] = '=';
        w[1] = kHexDigits[byte >> 4];
        w[2] = kHexDigits[byte & 0x0F];
        w += kEscapeBytes;
      } else {
        *w++ = char(byte);
      }
      if (p == end) {
        break;
      }
      unit = should_encode(*p) ? kEscapeBytes : 1;
      room -= unit;
    } while (room >= 0);
    cycle_.add_to_line(int32_t(w - base) - first);
    if (start != nullptr) {
      out.commit(int32_t(w - base));
    } else {
      out.append(line, int32_t(w - line));
    }
  }
  cur_ = end_;
}

void QPBodyEncoder::complete(i18n::StringBuffer &out) {
  // The last byte was counted when it was written; a blank goes back as its escape, so that the
  // body never ends in white space.
  char last = 0;
  if (!out.take_back(&last)) {
    return;
  }
  const unsigned char byte = static_cast<unsigned char>(last);
  if (byte == ' ' || byte == '\t') {
    cycle_.move_line(out, kEscapeBytes);
    put_escape(out, byte);
  } else {
    out.put(char(byte));
  }
}

QPHeaderEncoder::QPHeaderEncoder(const char *charset)
    : GenericEncoder(charset), cycle_(charset, I18N_MIME_QUOTED_PRINTABLE) {
  if (cycle_.is_error()) {
    set_error();
  }
}

void QPHeaderEncoder::encode(i18n::CharsetToCharsetIterPrototype &iter,
                             i18n::StringBuffer &out) {
  if (is_error()) {
    return;
  }
  i18n::CharIter walk;
  iter.get_char_iter(walk);
  do {
    walk.next();
    const std::string ch = walk.get_chunk();
    const int32_t size = get_byte_size_qp_encoded_str(ch);
    if (size > cycle_.get_num_bytes_avail()) {
      // Its escaped form would not fit an encoded word even alone.
      set_error();
      return;
    }
    cycle_.move_line(out, size);
    set_ptrs(ch);
    for (; cur_ < end_; ++cur_) {
      const unsigned char byte = static_cast<unsigned char>(*cur_);
      if (should_encode(byte)) {
        put_escape(out, byte);
      } else {
        out.put(char(byte));
      }
    }
  } while (walk.has_next());
}

void QPHeaderEncoder::complete(i18n::StringBuffer &out) {
  if (is_error()) {
    return;
  }
  cycle_.close_cycle(out);
}

}  // namespace i18n_mime
