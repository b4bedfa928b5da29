// What the hand-written public entries share: the copy of a name into a caller's buffer.
#ifndef QL_LIB_VOB_API_VOB_API_PRIV_H
#define QL_LIB_VOB_API_VOB_API_PRIV_H

#include <cstring>

#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "vob_frame.h"

namespace vob::api {

// Index of "String buffer too small.\n" in the common catalogue.
inline constexpr int kCmsgBufferTooSmall = 45;

// Copies `text` into `buf` of `size` bytes, always terminated; a text that does not fit is cut
// to what fits, logged as an internal error at the entry's site, and gives 1084.
inline tbs_status_t copy_out(const Site &s, const char *text, size_t size, char *buf) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (n < size) {
    std::memcpy(buf, text, n + 1);
    return 0;
  }
  if (size > 0 && buf != nullptr) {
    std::memcpy(buf, text, size - 1);
    buf[size - 1] = '\0';
  }
  tbs_log_int_error(s.facility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgBufferTooSmall, s.module,
                    s.line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

}  // namespace vob::api

#endif
