// Private to lib/vob/object: what the event modules share: the transaction of one operation
// with the facility's failure path, argument errors, and the read of a record in the VOB's
// form.
#ifndef VOB_OBJECT_EVENT_PRIV_H
#define VOB_OBJECT_EVENT_PRIV_H

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "vob/object/event.h"
#include "vob/object/event_msgs.h"
#include "vob/session/map_db.h"

namespace vob::event {

inline constexpr const char kSubsystem[] = "vob/event";
// Index of "Invalid input arguments to "%s".\n" in the common table of the basic types.
inline constexpr int kCommonInvalidArgs = 38;
inline constexpr int kCommonBufferTooSmall = 45;
// The last feature level whose VOBs keep events in the older form.
inline constexpr int32_t kLegacyLevel = 6;
// Database status of an unknown event.
inline constexpr int32_t kDbNotFound = 8;

// The internal error for invalid arguments of `routine`, then `st`.
inline tbs_status_t invalid(const char *routine, const char *module, int line,
                            tbs_status_t st = TBS_ST_ERROR) {
  tbs_log_int_error(kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, module,
                    line, nullptr, routine);
  return st;
}

// The transaction of one operation and the failure path of the facility.
class Trans {
 public:
  Trans(vobh_t v, const char *routine, const char *module)
      : v_(v), routine_(routine), module_(module) {}
  Trans(const Trans &) = delete;
  Trans &operator=(const Trans &) = delete;
  ~Trans() {
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  }
  tbs_status_t start(int32_t intent, int line) {
    return check(map_db_start_trans(v_, MAP_DB_AREA_VOB, intent, &dbh_), line);
  }
  db_db_h_t dbh() const { return dbh_; }
  tbs_status_t end(int line) {
    if (dbh_ == nullptr) return 0;
    return check(map_db_end_trans(v_, &dbh_), line);
  }
  tbs_status_t check(tbs_status_t st, int line) { return st != 0 ? failed(st, line) : 0; }
  tbs_status_t check_db(int32_t db_status, int line) {
    if (db_status == 0) return 0;
    const tbs_status_t st = map_db_report_error_trace(v_, db_status, kSubsystem, module_, line);
    return failed(st, line, db_status == kDbNotFound);
  }
  tbs_status_t failed(tbs_status_t st, int line, bool not_found = false) {
    if (imsg_should_trace(kSubsystem, 1)) {
      imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_FAILURE_IN, routine_, module_, line);
      if (not_found || st == TBS_ST_NOT_FOUND)
        imsg_print(IMSG_KIND_TRACE, vob_table(), 1, routine_);
    }
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
    return st;
  }

 private:
  vobh_t v_;
  const char *routine_;
  const char *module_;
  db_db_h_t dbh_ = nullptr;
};

// Reads the event's record into *info in the current form (area 0: the strings are the
// database client's), by the VOB's feature level; answers the database status, or -1 with
// *st set when the level could not be read.
int32_t read_record(vobh_t vobh, db_db_h_t dbh, tbs_dbid_t event, vob_event_info_t *info,
                    tbs_status_t *st);

// Reads an event id string: one unsigned decimal number after white space, whatever follows
// ignored.  False when no number is there; *number is then 0.  A number too large for 64 bits
// reads as the largest.
bool parse_id(const char *text, unsigned long long *number);

}  // namespace vob::event

#endif
