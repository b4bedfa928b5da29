// Test support: 32-bit words as the bytes of an XDR stream (most significant byte first), for
// the wire images the cases compare with.
#ifndef QL_TESTS_SUPPORT_XDR_WORDS_H
#define QL_TESTS_SUPPORT_XDR_WORDS_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qltest {

inline void put32(std::vector<uint8_t> *b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}

inline std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> b;
  for (uint32_t w : ws) put32(&b, w);
  return b;
}

}  // namespace qltest

#endif
