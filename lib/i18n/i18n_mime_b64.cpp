// The base64 encoders of mail bodies and of RFC 2047 encoded words.
#include "i18n/i18n_mime_encoding.h"

#include <string.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pair's first character lowest");

constexpr int32_t kGroupChars = 4;
constexpr int32_t kGroupBytes = 3;
// The groups of one body line written at once, and the room they take.
constexpr int64_t kLineGroups = 32;
constexpr size_t kI18nMimeB64LineBuffer = kLineGroups * kGroupChars;

// The two characters of every 12 bits.
struct Pairs {
  uint16_t chars[4096];
};

constexpr Pairs make_pairs() {
  Pairs t{};
  for (uint32_t i = 0; i < 4096; ++i) {
    t.chars[i] = uint16_t(uint8_t(kAlphabet[i >> 6]) | uint8_t(kAlphabet[i & 0x3F]) << 8);
  }
  return t;
}

const Pairs &pair_table() {
  static constexpr Pairs kPairs = make_pairs();
  return kPairs;
}

// One group of one to three bytes, padded with "=" to four characters.
void put_group(i18n::StringBuffer &out, const unsigned char *b, int32_t n) {
  const unsigned b1 = n > 1 ? b[1] : 0;
  const unsigned b2 = n > 2 ? b[2] : 0;
  out.put(kAlphabet[b[0] >> 2]);
  out.put(kAlphabet[((b[0] & 0x03) << 4) | (b1 >> 4)]);
  out.put(n > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=');
  out.put(n > 2 ? kAlphabet[b2 & 0x3F] : '=');
}

}  // namespace

namespace i18n_mime {

B64BodyEncoder::B64BodyEncoder(const char *charset)
    : GenericEncoder(charset),
      cycle_(i18n::kBodyLineLimit, nullptr, nullptr, i18n::kBodySeparator) {}

void B64BodyEncoder::encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) {
  const std::string &chunk = iter.get_chunk();
  set_ptrs(chunk);
  const auto *p = reinterpret_cast<const unsigned char *>(cur_);
  const auto *end = reinterpret_cast<const unsigned char *>(end_);
  // The bytes a former chunk left make the first group with the first bytes of this one.
  if (left_count_ > 0) {
    unsigned char group[kGroupBytes] = {left_[0], left_[1], 0};
    int32_t n = left_count_;
    while (n < kGroupBytes && p < end) {
      group[n++] = *p++;
    }
    if (n < kGroupBytes) {
      left_[0] = group[0];
      left_[1] = group[1];
      left_count_ = n;
      return;
    }
    cycle_.move_line(out, kGroupChars);
    put_group(out, group, kGroupBytes);
    left_count_ = 0;
  }
  // A line at a time: the cycle opens the line for its first group, the others are counted on
  // the open line, and the line is written in one piece, into the buffer's block when it has
  // the room.
  char line[kI18nMimeB64LineBuffer];
  while (end - p >= kGroupBytes) {
    cycle_.move_line(out, kGroupChars);
    int64_t groups = 1 + cycle_.get_line_room() / kGroupChars;
    if (groups > kLineGroups) {
      groups = kLineGroups;
    }
    if (groups > (end - p) / kGroupBytes) {
      groups = (end - p) / kGroupBytes;
    }
    char *const start = out.room_for(int32_t(kI18nMimeB64LineBuffer));
    char *w = start != nullptr ? start : line;
    const char *const w_end = w + groups * kGroupChars;
    const Pairs &pairs = pair_table();
    for (; w != w_end; p += kGroupBytes, w += kGroupChars) {
      // The three bytes are read before the four characters are stored, two at a time.
      const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
      memcpy(w, &pairs.chars[v >> 12], 2);
      memcpy(w + 2, &pairs.chars[v & 0xFFF], 2);
    }
    cycle_.add_to_line(int32_t(groups - 1) * kGroupChars);
    if (start != nullptr) {
      out.commit(int32_t(groups * kGroupChars));
    } else {
      out.append(line, int32_t(groups * kGroupChars));
    }
  }
  left_count_ = int32_t(end - p);
  for (int32_t i = 0; i < left_count_; ++i) {
    left_[i] = p[i];
  }
  cur_ = end_;
}

void B64BodyEncoder::complete(i18n::StringBuffer &out) {
  if (left_count_ > 0) {
    cycle_.move_line(out, kGroupChars);
    put_group(out, left_, left_count_);
    left_count_ = 0;
  }
}

B64HeaderEncoder::B64HeaderEncoder(const char *charset)
    : GenericEncoder(charset), cycle_(charset, I18N_MIME_BASE64) {
  if (cycle_.is_error()) {
    set_error();
  }
}

int32_t B64HeaderEncoder::get_limit_byte_size() const {
  return cycle_.get_num_bytes_avail() / kGroupChars * kGroupBytes;
}

void B64HeaderEncoder::encode(i18n::CharsetToCharsetIterPrototype &iter,
                              i18n::StringBuffer &out) {
  const std::string chunk = iter.get_chunk();
  // The groups go out without asking the cycle for room: only a chunk within the limit is
  // sure to fit one word.
  if (is_error() || int32_t(chunk.size()) > get_limit_byte_size()) {
    set_error();
    return;
  }
  set_ptrs(chunk);
  cycle_.start_cycle(out);
  const auto *p = reinterpret_cast<const unsigned char *>(cur_);
  const auto *end = reinterpret_cast<const unsigned char *>(end_);
  for (; p < end; p += kGroupBytes) {
    const int32_t n = end - p < kGroupBytes ? int32_t(end - p) : kGroupBytes;
    put_group(out, p, n);
  }
  cycle_.close_cycle(out);
}

}  // namespace i18n_mime
