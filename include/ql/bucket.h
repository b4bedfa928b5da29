/*
 * A hash value's bucket, h modulo the bucket count n, by two multiplications with the count's
 * magic number instead of a division (exact for every 32-bit h and every n from 1): the hash
 * tables of the kernel services and the persistent tables keep the magic of their count.
 */
#ifndef QL_BUCKET_H
#define QL_BUCKET_H

#include <stdint.h>

static inline uint64_t ql_bucket_magic(uint32_t n) { return UINT64_MAX / n + 1; }

static inline uint32_t ql_bucket_of(uint32_t h, uint64_t magic, uint32_t n) {
  /* The high word of the product (magic * h mod 2^64) * n. */
  return (uint32_t)(__extension__((unsigned __int128)(magic * h) * n >> 64));
}

#endif
