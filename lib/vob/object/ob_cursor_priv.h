// Private to lib/vob: the one batch step of the cursor protocol (ob_d.h) that every
// next-batch routine of the object, VOB and type modules takes.
#ifndef VOB_OBJECT_OB_CURSOR_PRIV_H
#define VOB_OBJECT_OB_CURSOR_PRIV_H

#include <cstdlib>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/imsg.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace vob::cursor {

// Where a member traces, which source its failures name, and the area it reads.
struct Member {
  const char *name;
  const char *subsystem;
  const char *module;
  int32_t area;
};

inline constexpr int kCommonNoStorage = 39;

// The failure tail: the traces, then the abort of the member's transaction level.
inline tbs_status_t failed(vobh_t v, const Member &m, db_db_h_t *dbh, tbs_status_t st,
                           int line) {
  if (imsg_trace_wanted(m.subsystem, 1)) {
    imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_FAILURE_IN, m.name, m.module, line);
    if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_KIND_TRACE, vob_table(), 1, m.name);
  }
  if (dbh != nullptr && *dbh != nullptr) (void)map_db_abort_trans(v, dbh);
  return st;
}

inline void free_record(vobh_t v, ob_cursor_t **cursor) {
  free(*cursor);
  *cursor = nullptr;
  map_removed_open_cursor(v);
}

// One call of the protocol.  `ask(dbh, &position, &got)` asks the database for the batch from
// the position (and converts it) and returns a tbs status; `batch` bounds what it may give.
// The first call makes the record and counts it open on the handle; a finished database
// cursor frees it at once after an empty batch, else marks it so that the next call frees it
// without touching the caller's array or count.
template <class Ask>
tbs_status_t next_batch(vobh_t v, const Member &m, ob_cursor_t **cursor, int32_t batch,
                        int32_t *count, Ask ask) {
  if (*cursor == nullptr) {
    auto *record = static_cast<ob_cursor_t *>(calloc(1, sizeof(ob_cursor_t)));
    if (record == nullptr) {
      tbs_log_int_error(m.subsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonNoStorage, m.module,
                        __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    *cursor = record;
    (void)map_new_open_cursor(v);
  } else if ((*cursor)->exhausted) {
    free_record(v, cursor);
    return 0;
  }
  *count = 0;
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, m.area, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return failed(v, m, &dbh, st, __LINE__);
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  st = ask(dbh, &position, &got);
  if (st == 0 && (got < 0 || got > batch)) st = TBS_ST_ERROR;
  if (st != 0) {
    *count = 0;
    return failed(v, m, &dbh, st, __LINE__);
  }
  (*cursor)->position = position;
  if (position == 0) {
    if (got == 0)
      free_record(v, cursor);
    else
      (*cursor)->exhausted = 1;
  }
  st = map_db_end_trans(v, &dbh);
  if (st != 0) {
    *count = 0;
    return failed(v, m, &dbh, st, __LINE__);
  }
  *count = got;
  return 0;
}

// One batch of the objects linked to a task (db_task_get_objs with the task's id, `kind` and
// name): below feature level 7 there are no task links, and the scan is over before it starts.
inline tbs_status_t next_task_objs(vobh_t v, const Member &m, const char *task_name,
                                   const tbs_dbid_t *task_id, vob_task_type_t kind,
                                   ob_cursor_t **cursor, int32_t max, tbs_dbid_t *objs,
                                   int32_t *count) {
  static constexpr int32_t kTaskLevel = 7;
  int32_t level = 0;
  const tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0 || (level < kTaskLevel && *cursor == nullptr)) {
    *count = 0;
    return st;
  }
  return next_batch(
      v, m, cursor, max, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        const vob_task_info_t selector = {task_id != nullptr ? *task_id : 0, kind,
                                          const_cast<char *>(task_name)};
        // The database may hand the selector back rewritten; what it allocates then is ours.
        vob_task_info_t sent = selector;
        const int32_t db = db_task_get_objs(dbh, &sent, position, max, objs, got);
        if (sent.name != selector.name) free(sent.name);
        return db != 0 ? map_db_report_error_trace(v, db, m.subsystem, m.module, __LINE__) : 0;
      });
}

}  // namespace vob::cursor

#endif
