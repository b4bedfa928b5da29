// The buffer compressor: a sliding-window coder with a 4096-byte window and matches of 3 to 34
// bytes, packed most significant bit first behind a 5-byte header.  The encoder's choices (the
// three-byte hash, the chain search and the chain update) fix the compressed bytes, which are
// stored by other hosts and compared bit for bit, so they must not change.
#include "ks/compress.h"

#include <cstring>
#include <memory>
#include <type_traits>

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

// The chains.  A chain is the list of positions recorded under one hash value, newest first;
// the search stops at its first position more than a window back, and every position after
// that one lies further back still.  heads[h] is the newest position of chain h (kNone when
// the chain is empty) and link[q % kLinks] how far before q the position recorded under the
// same hash before q lies, kFar when that is more than kFar back or there is none (the search
// then stops, as such a position is out of its window).  The search reads the link of a
// position only when that position is within its window; a link slot is overwritten only by
// a position kLinks or more after the one it belongs to, when that one is out of the window
// of every later search, so the slots are never read stale.  This is the same list as one of
// {position, next} nodes: reusing a newest node that has left the window keeps a link that
// leads only to positions further out, which the search never looks at.
// The tables, 40 KiB, stay in the first-level cache.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kLinks = kWindow;  // a power of two, not below the window
constexpr uint32_t kFar = 0xFFFF;
static_assert((kLinks & (kLinks - 1)) == 0 && kLinks >= kWindow && kFar > kWindow, "links");

// The byte comparisons count equal bytes from the low end of a word, and the bit writer
// stores its word most significant byte first by swapping it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");

inline uint64_t load64(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The match search: the longest match for the bytes at p among
// the first kMaxLooks positions of the chain that starts at q and lie within the window, the
// newest of equal ones; at most max bytes.  Returns kMinMatch - 1 when there is none, since a
// position whose match is shorter than kMinMatch can never be the one chosen (only a strictly
// longer match replaces the best, and a best below kMinMatch is no match), and skipping it
// changes no choice.  kWide: max is kMaxMatch and the input holds at least 8 more bytes past
// p + kMaxMatch, so the bytes are compared 8 at a time.
template <bool kWide>
inline uint32_t longest_match(const unsigned char *in, uint32_t p, uint32_t max, uint32_t q,
                              const uint16_t *link, uint32_t *best_pos) {
  const unsigned char *const cur = in + p;
  const uint64_t cur8 = kWide ? load64(cur) : 0;
  uint32_t best = kMinMatch - 1;
  for (int looks = 0; looks < kMaxLooks; ++looks) {
    if (q == kNone || p - q > kWindow) break;
    const unsigned char *const cand = in + q;
    uint32_t count;
    if (kWide) {
      uint64_t x = load64(cand) ^ cur8;
      if (x != 0) {
        count = static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;  // little-endian: first byte low
      } else {
        count = 8;
        for (;;) {
          x = load64(cand + count) ^ load64(cur + count);
          if (x != 0) {
            count += static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
            break;
          }
          count += 8;
          if (count >= kMaxMatch) break;
        }
        if (count > kMaxMatch) count = kMaxMatch;
      }
    } else {
      count = 0;
      while (count < max && cand[count] == cur[count]) ++count;
    }
    if (count > best) {
      best = count;
      *best_pos = q;
      if (best == max) break;  // no later position can be strictly longer
    }
    q -= link[q & (kLinks - 1)];  // kFar: at least kFar back of p, out of the window
  }
  return best;
}

class BitWriter {
 public:
  explicit BitWriter(unsigned char *out) : p_(out) {}
  // Appends the low `count` bits of `bits` (count at most 32).  The bits are held left-aligned
  // in a 64-bit word that is stored whole after each call, big-endian; the pointer moves on
  // by the whole bytes, so a partial byte is stored again with its next bits.  Each store
  // reaches at most 8 bytes past the bits put, which the output buffer (length x 1.25 + 32
  // bytes, against at most 9 bits a byte and the 5-byte header) always has room for.
  void put(uint32_t bits, int count) {
    acc_ |= static_cast<uint64_t>(bits) << (64 - n_ - count);
    n_ += count;
    const uint64_t be = __builtin_bswap64(acc_);
    std::memcpy(p_, &be, sizeof be);
    p_ += n_ >> 3;
    acc_ <<= n_ & ~7;
    n_ &= 7;
  }
  // 0 and 7 bits for 0x00 to 0x7F, 1 1 and 7 bits above.
  void literal(unsigned char b) {
    const uint32_t high = b >> 7;
    put(b | high << 8, 8 + static_cast<int>(high));
  }
  // The end of the whole bytes written; a last partial byte is not counted.
  unsigned char *end() const { return p_; }

 private:
  unsigned char *p_;
  uint64_t acc_ = 0;
  int n_ = 0;  // bits held, below 8 between calls
};

// Reads the stream most significant bit first through a 64-bit window: the next n_ bits are
// held at the top of acc_.  Below them acc_ may already hold some bits of the bytes not yet
// counted, at their own places, so that topping it up again only sets them once more.
class BitReader {
 public:
  BitReader(const unsigned char *p, const unsigned char *end) : p_(p), end_(end) {}
  // Tops the window up to at least 57 bits, or to every bit left; the number of bits held.
  int fill() {
    if (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, sizeof w);
      acc_ |= __builtin_bswap64(w) >> n_;
      p_ += (63 - n_) >> 3;  // the whole bytes that fit
      n_ |= 56;
    } else {
      for (; n_ <= 56 && p_ != end_; n_ += 8) acc_ |= static_cast<uint64_t>(*p_++) << (56 - n_);
    }
    return n_;
  }
  // The next bits at the top of a word; those past the bits held are not to be trusted.
  uint64_t window() const { return acc_; }
  void skip(int count) {
    acc_ <<= count;
    n_ -= count;
  }
  // The window after `count` bits were taken from a copy of it, which is now `acc`.
  void took(uint64_t acc, int count) {
    acc_ = acc;
    n_ -= count;
  }
  int held() const { return n_; }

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

// The literals at the start of a window of 56 bits or more, at most six, into o, which has room
// for six: a literal takes at most 9 bits, so six of them need no check of the bits held or of
// the room left, and only a match ends the run early (it stays in the window).  The number
// written.  On incompressible data nearly every token is a literal, and each literal here is a
// shift by its flag bit, a byte and a shift by 8, with nothing counted but the flags.
inline uint32_t literal_run(BitReader &r, unsigned char *o) {
  constexpr uint32_t kRun = 6;
  static_assert(kRun * 9 <= 56, "six literals fit a topped-up window");
  uint64_t acc = r.window();
  uint32_t flags = 0;
  uint32_t i = 0;
#pragma GCC unroll 6
  for (; i < kRun; ++i) {
    if (acc >> 62 == 2) break;  // 1 0: a match
    const uint32_t high = static_cast<uint32_t>(acc >> 63);
    acc <<= high;  // a high literal's flag: the byte follows it
    o[i] = static_cast<unsigned char>(acc >> 56);
    acc <<= 8;
    flags += high;
  }
  r.took(acc, static_cast<int>(8 * i + flags));
  return i;
}

// The tokens of one window of r, which holds `held` bits, into o (n bytes, done made so far);
// false for a stream to refuse.  `fresh`: the window was just topped up.  Tokens are taken
// from the window while it surely holds the next literal: the window is topped up once for
// several tokens (six literals or so) rather than before each, where the top-up waits on the
// token before it and the next token's length on the top-up.  A match that the window does
// not hold whole waits for the next top-up; only after a top-up is a token that the stream
// does not complete refused.  Unchecked, the caller has made sure that the window holds 9 bits
// or more and that 8 bytes or more are still to come; the window then ends once fewer than 8
// are left after a match.
template <bool kChecked>
inline bool read_window(BitReader &r, int held, bool fresh, unsigned char *o, uint32_t n,
                        uint32_t &done) {
  for (bool topped_up = fresh;; topped_up = false) {
    const uint64_t acc = r.window();
    if (acc >> 62 != 2) {
      // A literal: 0 and 7 bits, or 1 1 and 7 bits (the byte follows the first 1).
      const int high = static_cast<int>(acc >> 63);
      const int bits = 8 + high;
      if (kChecked && held < bits) return false;
      o[done++] = static_cast<unsigned char>((acc << high) >> 56);
      r.skip(bits);
      held -= bits;
    } else {
      // A match: 1 0, distance - 1 in 12 bits, length - 3 in 5 bits.
      if (held < 19) return !topped_up;
      const uint32_t t = static_cast<uint32_t>(acc >> 45);
      r.skip(19);
      held -= 19;
      const uint32_t d = (t >> 5 & 0xFFF) + 1;
      const uint32_t len = (t & 0x1F) + kMinMatch;
      // Every match must stay within the bytes produced and the room left.
      if (d > done || len > n - done) return false;
      unsigned char *dst = o + done;
      const unsigned char *src = dst - d;
      if (d >= 8 && n - done >= 40) {
        // Eight bytes at a time, each group read from bytes already final (8 or more back);
        // the 40 bytes written run past the match, into room that later tokens fill again.
        for (uint32_t i = 0; i < 40; i += 8) std::memcpy(dst + i, src + i, 8);
      } else if (d >= len) {
        std::memcpy(dst, src, len);
      } else {
        for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];  // the copy overlaps what it makes
      }
      done += len;
      if (!kChecked && n - done < 8) return true;
    }
    if (held < 9 || (kChecked && done >= n)) return true;
  }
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
  auto heads = static_cast<uint32_t *>(
      stg_alloc(work.get(), kChains * sizeof(uint32_t) + kLinks * sizeof(uint16_t)));
  if (heads == nullptr) return nullptr;
  std::memset(heads, 0xFF, kChains * sizeof(uint32_t));  // every chain empty (kNone)
  // The links need no clearing: a slot is read only once written.
  const auto link = reinterpret_cast<uint16_t *>(heads + kChains);

  BitWriter w(out.get());
  w.put(kFormat, 8);
  w.put(length, 32);
  const auto in = static_cast<const unsigned char *>(data);
  // Below wide_end a longest match and the 8 bytes past it lie inside the input.
  const uint32_t wide_end = length > kMaxMatch + 8 ? length - (kMaxMatch + 8) : 0;
  uint32_t p = 0;
  // One step of the coder at p: search chain h, record p in it, write the token, move on.
  auto step = [&](auto wide) {
    const uint32_t max = wide ? kMaxMatch : (length - p < kMaxMatch ? length - p : kMaxMatch);
    const uint32_t h = chain_of(in + p);
    uint32_t best_pos = 0;
    const uint32_t best = longest_match<decltype(wide)::value>(in, p, max, heads[h], link,
                                                              &best_pos);
    const uint32_t back = p - heads[h];  // kNone: p + 1, taken as far
    link[p & (kLinks - 1)] = static_cast<uint16_t>(heads[h] == kNone || back > kFar ? kFar : back);
    heads[h] = p;
    if (best >= kMinMatch) {
      // 1 0, distance - 1 in 12 bits, length - 3 in 5 bits.
      w.put((2u << 17) | ((p - best_pos - 1) << 5) | (best - kMinMatch), 19);
      p += best;
    } else {
      w.literal(in[p]);
      ++p;
    }
  };
  while (p < wide_end) step(std::true_type());
  while (length - p >= kMinMatch) step(std::false_type());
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
    // Every token takes 8 bits or more: a stream that ends inside one is refused.
    int held = r.fill();
    if (held < 8) return refuse();
    bool fresh = true;
    if (held >= 56 && n - done >= 8) {
      done += literal_run(r, o + done);
      held = r.held();
      if (held < 9) continue;
      // A match, or the last bits of the window: a match that the window holds only in part
      // now waits for the next top-up.
      fresh = false;
    }
    // A window of 9 bits or more always holds its next literal whole, and one of 64 bits holds
    // at most 7 literals; so while 8 bytes or more are still to come, the window's literals
    // need neither the check of the bits held nor that of the end of the output.
    const bool ok = held >= 9 && n - done >= 8 ? read_window<false>(r, held, fresh, o, n, done)
                                               : read_window<true>(r, held, fresh, o, n, done);
    if (!ok) return refuse();
  }
  *length = n;
  return out.release();
}
