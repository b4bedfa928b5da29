// Golden-byte helpers of the database client's tests: records as the words of their wire form
// ("00000000 0000000B"), and words back into bytes.
#ifndef QL_TESTS_DB_SERVER_DB_WORDS_H
#define QL_TESTS_DB_SERVER_DB_WORDS_H

#include <rpc/rpc.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace dbtest {

using Bytes = std::vector<uint8_t>;

// A string literal where a record holds char * (the filters only read it on encoding).
inline char *text(const char *s) { return const_cast<char *>(s); }

inline std::string words_of(const Bytes &b) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i != 0 && i % 4 == 0) out += ' ';
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", b[i]);
    out += hex;
  }
  return out;
}

inline Bytes bytes_of(const std::string &words) {
  Bytes out;
  std::istringstream in(words);
  std::string w;
  while (in >> w)
    for (size_t i = 0; i + 1 < w.size(); i += 2)
      out.push_back(uint8_t(std::stoul(w.substr(i, 2), nullptr, 16)));
  return out;
}

// Encodes `record` with `filter`; "" when the filter fails.
template <class T>
std::string encode_words(bool_t (*filter)(XDR *, T *), T *record) {
  uint8_t buf[4096];
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
  const bool ok = filter(&x, record);
  const size_t n = xdr_getpos(&x);
  xdr_destroy(&x);
  return ok ? words_of(Bytes(buf, buf + n)) : std::string();
}

// Decodes `words` into `record` (zeroed by the caller); false when the filter fails.  The
// caller frees with xdr_free either way.
template <class T>
bool decode_words(bool_t (*filter)(XDR *, T *), const std::string &words, T *record) {
  Bytes b = bytes_of(words);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(b.data()), u_int(b.size()), XDR_DECODE);
  const bool ok = filter(&x, record);
  xdr_destroy(&x);
  return ok;
}

template <class T>
void free_record(bool_t (*filter)(XDR *, T *), T *record) {
  xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(record));
}

// Words written short ("0 7 5F000000") in the full form words_of gives ("00000000 00000007
// 5F000000").
inline std::string full_words(const std::string &short_words) {
  std::istringstream in(short_words);
  std::string w, out;
  while (in >> w) {
    if (!out.empty()) out += ' ';
    out += std::string(w.size() < 8 ? 8 - w.size() : 0, '0') + w;
  }
  return out;
}

}  // namespace dbtest

#endif
