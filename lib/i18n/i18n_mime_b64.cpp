// The base64 encoders of mail bodies and of RFC 2047 encoded words.
#include "i18n/i18n_mime_encoding.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int32_t kGroupChars = 4;
constexpr int32_t kGroupBytes = 3;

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
  std::string data(reinterpret_cast<const char *>(left_), size_t(left_count_));
  data += iter.get_chunk();
  set_ptrs(data);
  const auto *p = reinterpret_cast<const unsigned char *>(cur_);
  const auto *end = reinterpret_cast<const unsigned char *>(end_);
  for (; end - p >= kGroupBytes; p += kGroupBytes) {
    cycle_.move_line(out, kGroupChars);
    put_group(out, p, kGroupBytes);
  }
  left_count_ = int32_t(end - p);
  for (int32_t i = 0; i < left_count_; ++i) {
    left_[i] = p[i];
  }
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
