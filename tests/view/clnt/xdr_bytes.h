// Test support of the view client's record tests: golden bytes built from words, texts and
// parts, and a record's encoding, decoding and release on memory streams.
#ifndef QL_TESTS_VIEW_CLNT_XDR_BYTES_H
#define QL_TESTS_VIEW_CLNT_XDR_BYTES_H

#include <rpc/rpc.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tbs/tbs_uuid.h"

namespace viewtest::xdr {

using Bytes = std::vector<uint8_t>;

// Each word goes out high byte first, as XDR lays it down: 0x01020304 becomes 01 02 03 04.
inline Bytes words(std::initializer_list<uint32_t> list) {
  Bytes out;
  for (uint32_t w : list)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Zero-pads to a multiple of four and adds no length word: "abcde" gives eight bytes, "abcd" four,
// an empty text none.
inline Bytes text(const std::string &t) {
  Bytes out(t.begin(), t.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

template <typename T, typename F>
Bytes encode(F filter, T *obj, bool *ok = nullptr) {
  std::vector<char> buffer(65536);
  XDR x;
  xdrmem_create(&x, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
  const bool result = filter(&x, obj);
  if (ok) *ok = result;
  // The stream position cuts off the unused buffer; a failed filter still yields what it wrote
  // before failing.
  Bytes out(buffer.begin(), buffer.begin() + xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

// Success means only that the filter accepted the bytes; unread trailing ones go unnoticed.
template <typename T, typename F>
bool decode(F filter, const Bytes &bytes, T *obj) {
  Bytes copy = bytes;
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
  const bool ok = filter(&x, obj);
  xdr_destroy(&x);
  return ok;
}

template <typename T, typename F>
void free_with(F filter, T *obj) {
  XDR x;
  // Only the operation is set, so the filter must touch no other stream field while freeing.
  x.x_op = XDR_FREE;
  filter(&x, obj);
}

// 01020304-0506-0708-090a-0b0c0d0e0f10 and its four wire words.
inline tbs_uuid_t sample_uuid() {
  tbs_uuid_t u{};
  u.time_low = 0x01020304;
  u.time_mid = 0x0506;
  u.time_hi_and_version = 0x0708;
  u.clock_seq_hi_and_reserved = 0x09;
  u.clock_seq_low = 0x0a;
  const uint8_t node[6] = {0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
  std::memcpy(u.node, node, 6);
  return u;
}
// The second word holds time_hi_and_version above time_mid, hence 0x07080506; the last eight bytes
// keep their order.
inline const Bytes kUuidWire = words({0x01020304, 0x07080506, 0x090a0b0c, 0x0d0e0f10});

}  // namespace viewtest::xdr

#endif
