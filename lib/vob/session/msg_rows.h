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

// Several blocks of rows joined into one table, in the order given: a later block appends its
// texts behind the earlier ones without moving them.
template <size_t N>
struct MsgBlocks {
  MsgRow rows[N];
};

template <size_t... Ns>
constexpr MsgBlocks<(Ns + ...)> join_rows(const MsgRow (&...blocks)[Ns]) {
  MsgBlocks<(Ns + ...)> all{};
  size_t at = 0;
  auto append = [&](const auto &block) {
    for (const MsgRow &row : block) all.rows[at++] = row;
  };
  (append(blocks), ...);
  return all;
}

// True when the catalogue ids rise from row to row, as the message services expect: a block
// appended behind others takes ids above theirs.
template <size_t N>
constexpr bool ids_ascending(const MsgRow (&rows)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (rows[i].id <= rows[i - 1].id) return false;
  return true;
}

}  // namespace vob

#endif
