/*
 * The text hash of the kernel services' string tables and of the persistent tables' text keys:
 * h starts at 0, and for each character c, taken as a signed byte, h = h + (c XOR (h << 7)),
 * in 32-bit arithmetic.
 *
 * For a character from 0x00 to 0x7F the bits of c and of h << 7 do not overlap, so
 * c XOR (h << 7) == c + (h << 7) and a step is h = 129 h + c: over characters of that range the
 * hash is the polynomial sum of c_i 129^(n-1-i) (modulo 2^32), whose terms can be summed in any
 * grouping, eight characters at a time.  A text holding a character of 0x80 and above, whose
 * step differs, takes the character loop.  The text is read only within its n bytes.
 */
#ifndef QL_TEXT_HASH_H
#define QL_TEXT_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the eight-character sums take the first character lowest"
#endif

/* The rule, one character at a time. */
static inline uint32_t ql_text_hash_bytes(const char *s, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = (uint32_t)(int32_t)(signed char)s[i];
    h = h + (c ^ (h << 7));
  }
  return h;
}

/* 129 to the power of 0 to 8, modulo 2^32. */
static inline uint32_t ql_text_hash_pow129(int n) {
  static const uint32_t kPow[9] = {1u,          129u,        16641u,     2146689u,  276922881u,
                                   1363313281u, 4068721409u, 879051649u, 1728513025u};
  return kPow[n];
}

/* sum of c_j 129^(7-j) over the eight bytes c_0..c_7 of w (c_0 the lowest, the first in
 * memory), every one below 0x80: pairs, then fours, then eight; no partial sum of a lane can
 * reach the next lane. */
static inline uint32_t ql_text_hash_fold8(uint64_t w) {
  const uint64_t low16 = 0x00FF00FF00FF00FFull, low32 = 0x0000FFFF0000FFFFull;
  const uint64_t pairs = (w & low16) * 129u + ((w >> 8) & low16);
  const uint64_t fours = (pairs & low32) * 16641u + ((pairs >> 16) & low32);
  return (uint32_t)fours * 276922881u + (uint32_t)(fours >> 32);
}

/* The hash of the n characters at s. */
static inline uint32_t ql_text_hash_n(const char *s, size_t n) {
  const uint64_t high_bits = 0x8080808080808080ull;
  if (n >= 8) {
    uint32_t h = 0;
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      memcpy(&w, s + i, sizeof w);
      seen |= w;
      h = h * ql_text_hash_pow129(8) + ql_text_hash_fold8(w);
    }
    const size_t r = n - i;
    if (r != 0) {
      /* The last r characters: the 8 bytes that end the text, the ones already summed cleared. */
      uint64_t w;
      memcpy(&w, s + n - 8, sizeof w);
      w &= ~0ull << (8 * (8 - r));
      seen |= w;
      h = h * ql_text_hash_pow129((int)r) + ql_text_hash_fold8(w);
    }
    return (seen & high_bits) == 0 ? h : ql_text_hash_bytes(s, n);
  }
  if (n >= 4) {
    /* The n characters in the top n bytes of w (the two 4-byte halves overlap when n < 8). */
    uint32_t a, b;
    memcpy(&a, s, sizeof a);
    memcpy(&b, s + n - 4, sizeof b);
    const uint64_t w = (a | (uint64_t)b << (8 * (n - 4))) << (8 * (8 - n));
    return (w & high_bits) == 0 ? ql_text_hash_fold8(w) : ql_text_hash_bytes(s, n);
  }
  return ql_text_hash_bytes(s, n);
}

/* The hash of a NUL-terminated text. */
static inline uint32_t ql_text_hash(const char *s) { return ql_text_hash_n(s, strlen(s)); }

#endif
