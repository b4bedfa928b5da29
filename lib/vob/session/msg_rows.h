// Private to lib/vob: a message table written as rows of (catalogue id, text), turned into the
// two columns the message services read.
#ifndef VOB_SESSION_MSG_ROWS_H
#define VOB_SESSION_MSG_ROWS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace vob {

struct MsgRow {
  uint16_t id;
  const char *text;
};

template <size_t N>
struct MsgColumns {
  std::array<const char *, N> texts{};
  std::array<uint16_t, N> ids{};
  constexpr explicit MsgColumns(const MsgRow (&rows)[N]) {
    for (size_t i = 0; i < N; ++i) {
      texts[i] = rows[i].text;
      ids[i] = rows[i].id;
    }
  }
};

}  // namespace vob

#endif
