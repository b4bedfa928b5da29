// The module's message table, shared with the server side: the client prints indexes 9, 10,
// 11, 23 and 25; the server's entries are empty here.
#include <array>
#include <cstdint>

#include "db_server/dbrpc.h"
#include "dbrpc_frame.h"

namespace {

// Holds the texts, their numbers and the table that joins them, all constant and built at compile
// time, so there is no set-up order to respect. A text's position is the index callers print by,
// so entries may be filled in but not moved or removed. Both accessors return the address of the
// same table.
const char *const kTexts[] = {
    "", "", "", "", "", "", "", "", "",                                     // 0-8
    "Unable to contact brokd server on host %s\n",                          // 9
    "Unable to contact db server on host %s\n",                             // 10
    "Call %s to db server on host %s failed (st == %d)\n",                  // 11
    "", "", "", "", "", "", "", "", "", "",                                 // 12-21
    "",                                                                     // 22
    "Unable to map the local credentials to the remote credentials: %s\n",  // 23
    "",                                                                     // 24
    "Unable to map the remote credentials to the local credentials: %s\n",  // 25
};
constexpr int kCount = sizeof kTexts / sizeof kTexts[0];
// Catches an entry added or dropped by accident, which would shift later indexes.
static_assert(kCount == 26);

constexpr std::array<uint16_t, kCount> make_ids() {
  std::array<uint16_t, kCount> ids{};
  // Numbers run one above the indexes: the text at index 9 has number 10.
  for (int i = 0; i < kCount; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}
constexpr auto kIds = make_ids();

const imsg_msg_table_t kTable = {"db_server_lib", "dbrpc", 62, kCount, kTexts, kIds.data()};

}  // namespace

const imsg_msg_table_t *dbrpc::table() { return &kTable; }

extern "C" const imsg_msg_table_t *_dbrpc_db_server_msg_table_adr(void) { return &kTable; }
