// Private to lib/brokd: what the registry client's files share.
#ifndef BROKD_RGY_PRIV_H
#define BROKD_RGY_PRIV_H

#include "brokd/rgy.h"
#include "ks/imsg.h"
#include "tbs/tbs_status.h"

namespace rgy {

// Indexes of the registry message table; the others hold empty texts.
enum Msg {
  MSG_SERVER_TYPE_IS = 16,
  MSG_TROUBLE_CONTACTING = 29,
  MSG_READ_SERVER_TYPE = 35,
  MSG_PASSWORD_PROMPT = 40,
  MSG_ACCESS_DENIED_1 = 41,
  MSG_ACCESS_DENIED_2 = 42,
  MSG_NO_PASSWORD = 43,
  MSG_SET_SERVER_TYPE = 59,
  MSG_BAD_CONF_REQUEST = 77,
  MSG_CACHE_STATS = 80,
  MSG_CACHE_STALE = 81,
  MSG_CACHE_FOUND = 82,
  MSG_CACHE_MISSING = 83,
  MSG_NOT_STANDBY = 92,
  MSG_CANT_DEMOTE = 93,
  MSG_UNRECOGNIZED_TYPE = 94,
  MSG_UNRECOVERABLE = 95,
  MSG_NOT_PROMOTED = 96,
  MSG_CANT_START = 99,
  MSG_COUNT = 100
};

inline constexpr const char kSubsystem[] = "registry";

const imsg_msg_table_t *table();

// The common "Operation "%s" failed: %s." message (an error) naming `operation`.
void print_op_failed(const char *operation, tbs_status_t status);
// Message 29 naming the registry host and the status.
void print_trouble(const char *host, tbs_status_t status);

// A new entry from a raw element of a reply: the registry host and stamp copied, the text
// parsed, and a -hostname of "<the-server>" replaced by server_host when that is given.
// On failure *out is NULL.
tbs_status_t entry_from_raw(const char *registry_host, rgy_db_kind_t db,
                            const rgy_dbstamp_t *stamp, const char *server_host,
                            const rgy_elist_entry_t *element, rgy_entry_t **out);
// Deletes entries 0 to n-1 that are set and clears their slots; a slot without the mark stops
// the walk with TBS_ST_EINVAL after the common message.
tbs_status_t free_entries(rgy_entry_t **entries, int32_t n);

// The region of `user` (primary group `group`; either may be NULL) in a user region map file,
// as registry_prop_get_user_region reads it.
tbs_status_t user_region(const char *map_file, const char *user, const char *group, size_t size,
                         char *buffer);

}  // namespace rgy

#endif
