// The registry client's message table.  Indexes that no operation prints hold empty texts, so
// that the numbers of the others stay as the catalogue has them.
#include <array>
#include <cstdint>

#include "brokd/rgy.h"
#include "rgy_priv.h"

namespace {

// An index into the shared table that print_op_failed asks for, not into the texts below.
constexpr int kRgyMsgsCommonOperationFailed = 46;

// Built at compile time by index, so the entries may be written in whatever order. Each text is a
// format: a caller has to pass arguments that match its conversions in number, type and order.
constexpr std::array<const char *, rgy::MSG_COUNT> rgy_msgs_make_texts() {
  std::array<const char *, rgy::MSG_COUNT> t{};
  // Without this fill, the indexes not set below would hold null pointers instead of empty texts.
  for (auto &s : t) s = "";
  t[rgy::MSG_SERVER_TYPE_IS] = "Registry server type is \"%s\".\n";
  // Takes the host and then the error text, the order in which print_trouble passes them.
  t[rgy::MSG_TROUBLE_CONTACTING] = "Trouble contacting registry on host \"%s\": %s.\n";
  t[rgy::MSG_READ_SERVER_TYPE] = "Error %ld reading server type from the NT registry.\n";
  t[rgy::MSG_PASSWORD_PROMPT] = "Registry password: ";
  // This text and the next form one sentence over two lines, and rgy_chk_tag_priv prints them one
  // after the other.
  t[rgy::MSG_ACCESS_DENIED_1] = "Access for privileged modification of the\n";
  t[rgy::MSG_ACCESS_DENIED_2] = "registry was denied.\n";
  t[rgy::MSG_NO_PASSWORD] = "The registry does not have a configured password.\n";
  t[rgy::MSG_SET_SERVER_TYPE] =
      "Error %ld attempting to set registry service type to \"%s\" in the NT registry.\n";
  t[rgy::MSG_BAD_CONF_REQUEST] = "Bad registry configuration request with \"%s\".\n";
  t[rgy::MSG_CACHE_STATS] =
      "rgy cache stats:\n"
      "\tstrings: %ld hits, %ld misses (%ld timo, %ld dtm %ld svrdtm %ld dtmsave %ld itemcoll "
      "%ld fills %ld repl)\n"
      "\tuuids: %ld hits, %ld misses (%ld timo, %ld dtm %ld svrdtm %ld dtmsave %ld itemcoll "
      "%ld fills %ld repl)\n"
      "\tgeneral: %ld idleflush %ld tsflush\n";
  t[rgy::MSG_CACHE_STALE] = "rgy %s stale cache <%s,%s> in %s @ %lu, %ld: %lu, %ld, %s\n";
  t[rgy::MSG_CACHE_FOUND] = "rgy %s cache found <%s,%s> in %s @ %lu, %ld\n";
  t[rgy::MSG_CACHE_MISSING] = "rgy %s cache missing <%s,%s> in %s @ %lu, %ld\n";
  t[rgy::MSG_NOT_STANDBY] = "\"%s\" is not a STANDBY registry server.\n";
  t[rgy::MSG_CANT_DEMOTE] = "Cannot demote MASTER registry server \"%s\".\n";
  t[rgy::MSG_UNRECOGNIZED_TYPE] = "Unrecognized registry server type.\n";
  t[rgy::MSG_UNRECOVERABLE] =
      "Unrecoverable error has occurred. Administrator intervention is required to alter "
      "registry server type.\n";
  t[rgy::MSG_NOT_PROMOTED] = "The registry server was not promoted from a STANDBY server.\n";
  t[rgy::MSG_CANT_START] = "Unable to start registry service on host \"%s\": %s.\n";
  return t;
}

// Numbers are the index plus one, so index 0 gets id 1.
constexpr std::array<uint16_t, rgy::MSG_COUNT> rgy_msgs_make_ids() {
  std::array<uint16_t, rgy::MSG_COUNT> ids{};
  for (int i = 0; i < rgy::MSG_COUNT; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}

// The table below keeps pointers into both arrays, so they need static lifetime and cannot be
// locals of a function.
constexpr auto kRgyMsgsTexts = rgy_msgs_make_texts();
constexpr auto kRgyMsgsIds = rgy_msgs_make_ids();

const imsg_msg_table_t kRgyMsgsTable = {"brokd_lib",    rgy::kSubsystem,      51,
                                        rgy::MSG_COUNT, kRgyMsgsTexts.data(), kRgyMsgsIds.data()};

}  // namespace

const imsg_msg_table_t *rgy::table() { return &kRgyMsgsTable; }

// Uses the shared message table rather than kRgyMsgsTable. The operation is a name in text form,
// such as "rgy_add_entry".
void rgy::print_op_failed(const char *operation, tbs_status_t status) {
  imsg_print_shared(IMSG_KIND_ERROR, kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                    kRgyMsgsCommonOperationFailed, operation, tbs_strerror(status));
}

// A null host is printed as an empty name, since null must not reach a %s conversion.
void rgy::print_trouble(const char *host, tbs_status_t status) {
  imsg_print(IMSG_KIND_ERROR, &kRgyMsgsTable, MSG_TROUBLE_CONTACTING, host != nullptr ? host : "",
             tbs_strerror(status));
}

// Gives callers with C linkage the same table that rgy::table() returns.
extern "C" const imsg_msg_table_t *_registry_brokd_msg_table_adr(void) { return &kRgyMsgsTable; }
