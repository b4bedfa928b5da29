// The module's message table.  The client prints indexes 14 to 18, 28 to 30, 37, 38, 40 and
// 41; the other indexes hold the server's texts, which this library never prints.
#include <array>
#include <cstdint>

#include "credmap/credmap.h"

namespace {

// One shared filler keeps the unprinted slots occupied, so the printed texts stay at their fixed
// indexes and no entry is null.
constexpr const char kServerText[] = "!";

// Position is the message index, so inserting or removing an entry shifts every later one. The
// texts are printf-style formats: a caller's arguments must match the %s conversions in number and
// order, for example three for 37 and none for 29.
const char *const kTexts[] = {
    kServerText, kServerText, kServerText, kServerText, kServerText,  // 0-4
    kServerText, kServerText, kServerText, kServerText, kServerText,  // 5-9
    kServerText, kServerText, kServerText, kServerText,               // 10-13
    "Unable to contact credmap svr:%s\n",                             // 14
    "See brokd or credmap error logs on host %s\n",                   // 15
    "Timed out trying to start credmap_server:%s\n",                  // 16
    "Can't get credentials for use on host %s; using \"nobody\"\n",   // 17
    "\"%s\"-type SID is not supported by credmap_server\n",           // 18
    kServerText, kServerText, kServerText, kServerText, kServerText,  // 19-23
    kServerText, kServerText, kServerText, kServerText,               // 24-27
    "Unable to map the local credentials to the remote credentials: %s\n",               // 28
    "The given credentials are not recognized by the remote host.\n",                    // 29
    "More information might be available in brokd or credmap logs on host: \"%s\".\n",   // 30
    kServerText, kServerText, kServerText, kServerText, kServerText, kServerText,        // 31-36
    "Unable to map group ID \"%s\" from remote host %s to local ID: %s\n",               // 37
    "Unable to map user ID \"%s\" from remote host %s to local ID: %s\n",                // 38
    kServerText,                                                                         // 39
    "Unable to map local group ID \"%s\" to remote host %s: %s\n",                       // 40
    "Unable to map local user ID \"%s\" to remote host %s: %s\n",                        // 41
};
constexpr int kCount = sizeof kTexts / sizeof kTexts[0];
// Stops the build if an entry is added or dropped, but cannot notice two entries that were
// swapped.
static_assert(kCount == 42);

// Ids are one-based: index 0 gets 1, index 14 gets 15 and index 41 gets 42.
constexpr std::array<uint16_t, kCount> make_ids() {
  std::array<uint16_t, kCount> ids{};
  for (int i = 0; i < kCount; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}
// Static storage keeps the pointer from data() valid for kTable's whole lifetime.
constexpr auto kIds = make_ids();

const imsg_msg_table_t kTable = {"credmap_lib", "credmap", 42, kCount, kTexts, kIds.data()};

}  // namespace

// kTable has internal linkage, so other code reaches it through this unmangled C symbol. The
// returned table is static and must not be freed.
extern "C" const imsg_msg_table_t *_credmap_credmap_msg_table_adr(void) { return &kTable; }
