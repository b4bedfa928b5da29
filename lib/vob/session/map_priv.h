// Private to lib/vob: the session core's message indexes, the handle check every module of
// the object layer runs first, traces, and the clock.
#ifndef VOB_SESSION_MAP_PRIV_H
#define VOB_SESSION_MAP_PRIV_H

#include <cstdint>
#include <cstring>

#include "ks/imsg.h"
#include "ks/list.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "vob/session/map.h"
#include "vob/session/map_msgs.h"
#include "vob/session/vob_msgs.h"

namespace vob {

// Facilities and source modules.
inline constexpr const char kMapSubsystem[] = "vob/map";
inline constexpr const char kVobSubsystem[] = "vob";

// Indexes of the session core's table ("vob/map").
enum MapMsg {
  MAP_MSG_NO_STG_PNAME = 0,
  MAP_MSG_NO_MOUNT_DIR = 1,
  MAP_MSG_NOT_FOUND_OID = 3,
  MAP_MSG_BAD_NESTING = 7,
  MAP_MSG_CLOSE_TROUBLE = 8,
  MAP_MSG_OPEN_TROUBLE = 9,
  MAP_MSG_DB_ERROR = 10,
  MAP_MSG_DB_NOT_FOUND = 11,
  MAP_MSG_DB_DEADLOCK = 12,
  MAP_MSG_DB_TIMED_OUT = 13,
  MAP_MSG_DB_TOO_OLD = 14,
  MAP_MSG_DB_TOO_NEW = 15,
  MAP_MSG_DB_INCOMPLETE = 16,
  MAP_MSG_DB_NO_DBID = 17,
  MAP_MSG_DB_UNRECOGNIZED = 18,
  MAP_MSG_RESET_INTENT = 19,
  MAP_MSG_TWO_AREAS = 20,
  MAP_MSG_FORCING_ABORT = 21,
  MAP_MSG_ALREADY_IN_TRANS = 22,
  MAP_MSG_CLOSE_IN_TRANS = 23,
  MAP_MSG_NO_TRANS_DBH = 24,
  MAP_MSG_NULL_HANDLE = 27,
  MAP_MSG_DB_NEEDS_RECOVERY = 32,
  MAP_MSG_DB_WRITE_LOCKED = 36,
  MAP_MSG_DB_COMM = 38,
  MAP_MSG_DB_CHECK_LOG = 39,
  MAP_MSG_ABORT_FAILED = 40,
  MAP_MSG_GEN_CHANGED = 41,
  MAP_MSG_OID_CHANGED = 42,
  MAP_MSG_BAD_HANDLE = 43,
  MAP_MSG_DB_INCOMPATIBLE = 44,
  MAP_MSG_DB_NO_RECOVERY = 45,
  MAP_MSG_NO_ITEM_NAME = 46,
  MAP_MSG_NO_TRANS_LEVEL = 49,
  MAP_MSG_RGY_REPLICA = 52,
  MAP_MSG_RGY_TAG = 53,
  MAP_MSG_RGY_REGION = 54,
  MAP_MSG_NOT_MOUNTED = 55,
  MAP_MSG_COMMIT_FAILED = 65,
  MAP_MSG_DB_NAME_TOO_LONG = 66,
  MAP_MSG_NO_REPLICA_IN_RGY = 67,
  MAP_MSG_DB_IN_USE = 69,
  MAP_MSG_NO_TAG = 70,
  MAP_MSG_RGY_REPLICA_AT = 74,
  MAP_MSG_RGY_FAMILY = 75,
  MAP_MSG_RGY_FAMILY_REPLICA = 76,
  MAP_MSG_RGY_FAMILY_LOCAL = 77,
  MAP_MSG_RGY_TAG_GLOBAL = 79,
  MAP_MSG_RGY_TAG_HOST = 80,
  MAP_MSG_RGY_TAG_TAG = 81,
  MAP_MSG_DB_EXISTS = 85,
  MAP_MSG_OPEN_CURSORS = 88,
  MAP_MSG_DB_NO_PERMISSION = 92,
};

// Indexes of the object layer's general table ("vob").
enum VobMsg {
  VOB_MSG_CALLED = 2,
  VOB_MSG_FAILURE_IN = 3,
  VOB_MSG_NOT_ACCESSIBLE = 118,
  VOB_MSG_NOT_ACCESSIBLE_OID = 119,
};

// Indexes of the common table of the shared basic types.
enum CommonMsg {
  COMMON_MSG_UNEXPECTED = 35,
  COMMON_MSG_UNEXPECTED_AT = 36,
  COMMON_MSG_OPERATION_FAILED = 46,
};

inline const imsg_msg_table_t *map_table() { return _map_vob_msg_table_adr(); }
inline const imsg_msg_table_t *vob_table() { return _vob_vob_msg_table_adr(); }

// The handle check of every operation that takes a VOB handle: true for a valid handle;
// otherwise the internal error (27 or 43, logged from `module`) has been written and the
// record was not touched.  The valid case inline; the reports out of line (false).
bool bad_handle(vobh_t vobh, const char *module, int line);
inline bool check_handle(vobh_t vobh, const char *module, int line) {
  uint32_t first = 0;
  if (vobh != nullptr) memcpy(&first, static_cast<const void *>(vobh), sizeof first);
  return first == VOBINFO_MAGIC || bad_handle(vobh, module, line);
}

// "Unexpected error." of the common table, logged as an internal error of "vob/map".
void unexpected(const char *module, int line);

// The least form of a call whose subsystem is not built yet: the internal error naming it,
// then TBS_ST_ERROR.
tbs_status_t least(const char *call, const char *module, int line);

// The entry trace "%s called" at level 3 of `subsystem`: the check inline (most calls trace
// nothing), the line out of it.
void print_called(const char *routine);
inline void trace_called(const char *subsystem, const char *routine) {
  if (imsg_trace_wanted(subsystem, 3)) print_called(routine);
}

// The handle list (NULL before the first record); its values are vobinfo_t pointers.
list_hdr_t *handle_list();

// Seconds since 1970 from the portability layer's clock.
inline int64_t now() { return unix_nt_time(nullptr); }

// Null identifiers.
inline bool is_null(const tbs_oid_t &oid) { return tbs_oid_eq(&oid, &TBS_OID_NULL) != 0; }
inline bool is_null(const tbs_uuid_t &uuid) { return tbs_uuid_eq(&uuid, &TBS_UUID_NULL) != 0; }

// The inhibit bracket as a scope.
class Inhibit {
 public:
  Inhibit();
  ~Inhibit() noexcept(false);
  Inhibit(const Inhibit &) = delete;
  Inhibit &operator=(const Inhibit &) = delete;
};

}  // namespace vob

#define VOB_CHECK_HANDLE(vobh, module) (::vob::check_handle((vobh), (module), __LINE__))

#endif
