// Private to lib/brokd: the catalogue ids of a module's message table.  The broker client's
// tables number their messages from 1 in index order, so the ids are made rather than listed.
#ifndef BROKD_MSG_IDS_H
#define BROKD_MSG_IDS_H

#include <array>
#include <cstdint>

namespace brokd {

// The ids 1..N of a table of N messages.
template <int N>
constexpr std::array<uint16_t, N> msg_ids() {
  std::array<uint16_t, N> ids{};
  for (int i = 0; i < N; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}

}  // namespace brokd

#endif
