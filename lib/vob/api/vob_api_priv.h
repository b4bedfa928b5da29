// What the hand-written public entries share: the copy of a name into a caller's buffer.
#ifndef QL_LIB_VOB_API_VOB_API_PRIV_H
#define QL_LIB_VOB_API_VOB_API_PRIV_H

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tbs/vob_xdr_mastership.h"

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

// The next batch of task records as fresh heap copies of their texts: room for `batch`
// records (1062 without it), `next(records)` reads them, `open()` says whether the cursor is
// still open, `release(n, records)` frees them.  After a failed copy no new text stays in
// `names`.
template <class Next, class Open, class Release>
tbs_status_t task_texts(int32_t batch, char **names, int32_t *count, Next &&next, Open &&open,
                        Release &&release) {
  std::vector<vob_task_info_t> tasks;
  try {
    tasks.resize(size_t(batch > 0 ? batch : 0));
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
  const tbs_status_t st = next(tasks.data());
  if (st != 0 || !open() || count == nullptr) return st;
  const int32_t n = *count < batch ? *count : batch;
  tbs_status_t copied = 0;
  int32_t i = 0;
  for (; i < n && names != nullptr; ++i) {
    names[i] = strdup(tasks[size_t(i)].name != nullptr ? tasks[size_t(i)].name : "");
    if (names[i] == nullptr) {
      copied = TBS_ST_ENOMEM;
      break;
    }
  }
  if (copied != 0) {
    for (int32_t j = 0; j < i; ++j) {
      free(names[j]);
      names[j] = nullptr;
    }
  }
  release(n, tasks.data());
  return copied;
}

// Frees the first `count` texts of task_texts.
inline tbs_status_t free_task_texts(int32_t count, char **names) {
  for (int32_t i = 0; names != nullptr && i < count; ++i) {
    free(names[i]);
    names[i] = nullptr;
  }
  return 0;
}

}  // namespace vob::api

#endif
