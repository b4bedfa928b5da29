// Wire builders and stream helpers for the golden-byte tests of the record filters.
#ifndef TESTS_TBS_VOB_XDR_TEST_UTIL_H
#define TESTS_TBS_VOB_XDR_TEST_UTIL_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <rpc/rpc.h>

#include "ks/ks_xdr.h"

namespace vobtest {

using Bytes = std::vector<uint8_t>;

// A text of the test as a record's field; the filters only read it when encoding.
inline char *cs(const char *text) { return const_cast<char *>(text); }

// The wire form built piece by piece: words, strings and opaque bytes.
class Wire {
 public:
  Wire &w(uint32_t word) {
    for (int s = 24; s >= 0; s -= 8) bytes_.push_back(uint8_t(word >> s));
    return *this;
  }
  Wire &w(std::initializer_list<uint32_t> list) {
    for (uint32_t word : list) w(word);
    return *this;
  }
  // An XDR string (length, characters, padding); nullptr gives the length -1.
  Wire &s(const char *text) {
    if (!text) return w(0xFFFFFFFF);
    size_t n = strlen(text);
    w(uint32_t(n));
    return raw(text, n);
  }
  Wire &s(const std::string &text) { return s(text.c_str()); }
  // Bytes and their padding to 4.
  Wire &raw(const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    while (bytes_.size() % 4) bytes_.push_back(0);
    return *this;
  }
  // The four words of an oid or uuid whose bytes are all `fill`.
  Wire &id(uint8_t fill) {
    uint32_t word = uint32_t(fill) * 0x01010101u;
    return w({word, word, word, word});
  }
  Wire &append(const Bytes &more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  const Bytes &bytes() const { return bytes_; }
  operator const Bytes &() const { return bytes_; }

 private:
  Bytes bytes_;
};

// An oid or uuid record whose 16 bytes are `fill`.
template <class Id>
Id make_id(uint8_t fill) {
  Id id;
  memset(&id, fill, sizeof id);
  return id;
}

// Encodes through a memory stream (or a growing storage-area stream, which offers no inline
// buffer); *ok receives the filter's result.
template <class F>
Bytes encode(F filter, bool *ok = nullptr, bool growing = false) {
  std::vector<char> buffer(1 << 16);
  XDR xdrs;
  if (growing)
    xdrstg_create(&xdrs, 1, XDR_ENCODE);
  else
    xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
  bool result = filter(&xdrs);
  if (ok) *ok = result;
  const char *base = growing ? xdrs.x_base : buffer.data();
  Bytes out(base, base + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// Decodes the bytes; *consumed receives the bytes the filter read.
template <class F>
bool decode(const Bytes &bytes, F filter, u_int *consumed = nullptr) {
  Bytes copy = bytes;
  if (copy.empty()) copy.push_back(0);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(copy.data()), u_int(bytes.size()), XDR_DECODE);
  bool result = filter(&xdrs);
  if (consumed) *consumed = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return result;
}

// Runs a filter in the free direction.
template <class F>
bool release(F filter) {
  XDR xdrs{};
  xdrs.x_op = XDR_FREE;
  return filter(&xdrs);
}

}  // namespace vobtest

#endif
