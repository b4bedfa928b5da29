// The buffer compressor: a sliding-window coder with a 4096-byte window and matches of 3 to 34
// bytes, packed most significant bit first behind a 5-byte header.  The encoder's choices (the
// three-byte hash, the chain search and the chain update) fix the compressed bytes, which are
// stored by other hosts and compared bit for bit, so they must not change.
#include "ks/compress.h"

#include <cstring>
#include <memory>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks_msgs.h"

namespace {

// Messages of the kernel services' common table.
using ks::KS_MSG_BAD_FORMAT, ks::KS_MSG_NO_STORAGE;

constexpr unsigned kFormat = 1;
constexpr uint32_t kHeaderBytes = 5;
constexpr uint32_t kWindow = 4096;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 34;
constexpr uint32_t kChains = 8091;
constexpr int kMaxLooks = 11;
constexpr size_t kWorkChunk = 32000;

struct Node {
  uint32_t pos;
  Node *next;
};

class BitWriter {
 public:
  explicit BitWriter(unsigned char *out) : p_(out) {}
  // Appends the low `count` bits of `bits` (count at most 32); whole bytes go out at once.
  void put(uint32_t bits, int count) {
    acc_ = (acc_ << count) | bits;
    n_ += count;
    while (n_ >= 8) {
      n_ -= 8;
      *p_++ = static_cast<unsigned char>(acc_ >> n_);
    }
  }
  void literal(unsigned char b) {
    if (b < 0x80) {
      put(b, 8);
    } else {
      put(0x100u | b, 9);
    }
  }
  unsigned char *end() const { return p_; }

 private:
  unsigned char *p_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

class BitReader {
 public:
  BitReader(const unsigned char *p, const unsigned char *end) : p_(p), end_(end) {}
  // Reads `count` bits (at most 24) into *out; false when the stream ends first.
  bool get(int count, uint32_t *out) {
    while (n_ < count) {
      if (p_ == end_) return false;
      acc_ = (acc_ << 8) | *p_++;
      n_ += 8;
    }
    n_ -= count;
    *out = static_cast<uint32_t>(acc_ >> n_) & ((1u << count) - 1);
    return true;
  }

 private:
  const unsigned char *p_;
  const unsigned char *end_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

inline uint32_t chain_of(const unsigned char *p) {
  const uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
  return b0 * (b0 + 8 * b1 + 64 * b2) % kChains;
}

void *refuse() {
  imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_BAD_FORMAT, "compressed data");
  return nullptr;
}

}  // namespace

void *compress_compress(uint32_t length, const void *data, uint32_t *compressed_length) {
  *compressed_length = 0;
  const auto size = static_cast<size_t>(length * 1.25 + 32);
  std::unique_ptr<unsigned char, ks::StgFree> out(static_cast<unsigned char *>(stg_malloc(size)));
  if (out == nullptr) return nullptr;
  // The work area goes with the guard, on a raise too.
  ks::AreaGuard work(stg_create_area(kWorkChunk));
  if (work.get() == STG_AREA_NULL) return nullptr;
  auto heads = static_cast<Node **>(stg_alloc(work.get(), kChains * sizeof(Node *)));
  if (heads == nullptr) return nullptr;
  std::memset(heads, 0, kChains * sizeof(Node *));

  BitWriter w(out.get());
  w.put(kFormat, 8);
  w.put(length, 32);
  const auto in = static_cast<const unsigned char *>(data);
  uint32_t p = 0;
  while (length - p >= kMinMatch) {
    const uint32_t max = length - p < kMaxMatch ? length - p : kMaxMatch;
    const uint32_t h = chain_of(in + p);
    Node *head = heads[h];
    uint32_t best = 0, best_pos = 0;
    int looks = 0;
    for (Node *nd = head; nd != nullptr && looks < kMaxLooks; nd = nd->next, ++looks) {
      if (p - nd->pos > kWindow) break;
      if (best == max) break;  // no later node can be strictly longer
      if (in[nd->pos + best] != in[p + best]) continue;
      uint32_t count = 0;
      while (count < max && in[nd->pos + count] == in[p + count]) ++count;
      if (count > best) {
        best = count;
        best_pos = nd->pos;
      }
    }
    if (head != nullptr && p - head->pos > kWindow) {
      head->pos = p;  // the whole chain is out of the window: reuse its newest node
    } else if (auto nd = static_cast<Node *>(stg_alloc(work.get(), sizeof(Node)))) {
      nd->pos = p;
      nd->next = head;
      heads[h] = nd;
    }
    if (best >= kMinMatch) {
      w.put(2, 2);
      w.put(p - best_pos - 1, 12);
      w.put(best - kMinMatch, 5);
      p += best;
    } else {
      w.literal(in[p]);
      ++p;
    }
  }
  while (p < length) w.literal(in[p++]);
  w.put(0, 7);  // completes the last partial byte
  *compressed_length = static_cast<uint32_t>(w.end() - out.get());
  return out.release();
}

void *compress_uncompress(uint32_t compressed_length, const void *data, uint32_t *length) {
  *length = 0;
  const auto in = static_cast<const unsigned char *>(data);
  if (compressed_length < kHeaderBytes || in[0] != kFormat) return refuse();
  const uint32_t n = static_cast<uint32_t>(in[1]) << 24 | static_cast<uint32_t>(in[2]) << 16 |
                     static_cast<uint32_t>(in[3]) << 8 | static_cast<uint32_t>(in[4]);
  // The length comes from outside: no stream of this size can produce more than 34 bytes per
  // 19-bit match plus two literals, so a larger claim is refused before anything is allocated.
  const uint64_t bits = static_cast<uint64_t>(compressed_length - kHeaderBytes) * 8;
  if (n > kMaxMatch * (bits / 19) + 2) return refuse();
  std::unique_ptr<unsigned char, ks::StgFree> out(static_cast<unsigned char *>(stg_malloc(n)));
  if (out == nullptr) {
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_NO_STORAGE);
    return nullptr;
  }
  unsigned char *o = out.get();
  BitReader r(in + kHeaderBytes, in + compressed_length);
  uint32_t done = 0;
  while (done < n) {
    uint32_t bit = 0, v = 0;
    if (!r.get(1, &bit)) return refuse();
    if (bit == 0) {
      if (!r.get(7, &v)) return refuse();
      o[done++] = static_cast<unsigned char>(v);
      continue;
    }
    if (!r.get(1, &bit)) return refuse();
    if (bit == 1) {
      if (!r.get(7, &v)) return refuse();
      o[done++] = static_cast<unsigned char>(0x80 | v);
      continue;
    }
    uint32_t d = 0, len = 0;
    if (!r.get(12, &d) || !r.get(5, &len)) return refuse();
    d += 1;
    len += kMinMatch;
    // Every match must stay within the bytes produced and the room left.
    if (d > done || len > n - done) return refuse();
    unsigned char *dst = o + done;
    const unsigned char *src = dst - d;
    if (d >= len) {
      std::memcpy(dst, src, len);
    } else {
      for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];  // the copy overlaps what it makes
    }
    done += len;
  }
  *length = n;
  return out.release();
}
