// The task cursor: the VOB's task objects in batches, and the release of a batch's names.
#include "vob/activity/task.h"

#include <cstdlib>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "msg_rows.h"
#include "obj_logw_priv.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

// The walk's position: the server's continuation word (0 when it has nothing more) and
// whether the last batch is delivered.
struct task_cursor {
  // Starts at 0 as well, since the cursor comes from calloc, so `next` alone cannot tell a walk
  // that has not begun from one that has ended; `done` does.
  db_rcursor_h_t next;
  int32_t done;
};

namespace {
namespace task {

using vob::logw::Trans;

constexpr const char kSubsystem[] = "vob/task";
constexpr const char kModule[] = "task";
constexpr int32_t kMinLevel = 7;

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "VOB server must be at version 8.0.0.2 or later to process client request.\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
constexpr vob::MsgColumns<kCount> kColumns(kRows);
const imsg_msg_table_t kTable = {"vob_lib", "vob/task", 85, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

// Undoes what the first call of a walk set up: the allocation and the open cursor noted on the
// handle go together. Nulling the caller's pointer matters, because a null cursor is what makes
// task_next_tasks begin a new walk.
void drop(vobh_t v, task_cursor_t **cursor) {
  free(*cursor);
  *cursor = nullptr;
  map_removed_open_cursor(v);
}

}  // namespace task
}  // namespace

extern "C" {

const imsg_msg_table_t *_task_vob_msg_table_adr(void) { return &task::kTable; }

// The caller passes the same cursor variable, null at first, until it comes back null. Five tasks
// with `maximum` 3 arrive as 3 and 2; if the server ends the walk with the second batch, the
// cursor stays, marked done, and a third call frees it and answers 0 records. A batch of 0 with
// the cursor still set means go on, not stop.
tbs_status_t task_next_tasks(vobh_t v, vob_task_type_t type, const char *name,
                             task_cursor_t **cursor, int flag, int32_t maximum,
                             vob_task_info_t *records, int32_t *count) {
  static const char kName[] = "task_next_tasks";
  vob::trace_called(task::kSubsystem, kName);
  // Every call starts from an empty batch, so that no call hands back a count of records it
  // did not deliver (the call that frees a finished cursor included).
  if (count != nullptr) *count = 0;
  if (v == nullptr || cursor == nullptr || maximum <= 0 || flag == 0 || records == nullptr ||
      count == nullptr)
    return vob::logw::invalid(kName, task::kModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, task::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, task::kSubsystem, kName, task::kModule);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return t.failed(st, __LINE__);
  if (level < task::kMinLevel) return 0;
  if (*cursor == nullptr) {
    auto *made = static_cast<task_cursor_t *>(calloc(1, sizeof(task_cursor_t)));
    if (made == nullptr) return t.failed(TBS_ST_ENOMEM, __LINE__);
    // Noted on the handle before `*cursor` is set, so a refusal leaves the caller's pointer null
    // with nothing to release.
    if ((st = map_new_open_cursor(v)) != 0) {
      free(made);
      return t.failed(st, __LINE__);
    }
    *cursor = made;
  } else if ((*cursor)->done != 0) {
    task::drop(v, cursor);
    return 0;
  }
  if ((st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
  // The fetch works on a copy of the position, stored back after the status and the count pass
  // their checks, so a failed fetch leaves the cursor where it was.
  db_rcursor_h_t next = (*cursor)->next;
  int32_t got = 0;
  const int db = db_task_next_tasks(t.dbh(), type, name != nullptr ? name : "", &next, maximum,
                                    records, &got);
  if (db == DB_S_INCOMPATIBLE) imsg_print(IMSG_KIND_ERROR, &task::kTable, 0);
  if (db != 0) return t.check_db(db, __LINE__);
  if (got < 0 || got > maximum) return t.failed(TBS_ST_ERROR, __LINE__);
  (*cursor)->next = next;
  if (next == 0) {
    if (got == 0) task::drop(v, cursor);
    else
      (*cursor)->done = 1;
  }
  if ((st = t.end(__LINE__)) != 0) return st;
  *count = got;
  return 0;
}

tbs_status_t task_free_tasks(vobh_t v, int32_t count, vob_task_info_t *records) {
  static const char kName[] = "task_free_tasks";
  vob::trace_called(task::kSubsystem, kName);
  if (v == nullptr || records == nullptr) return vob::logw::invalid(kName, task::kModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, task::kModule)) return TBS_ST_ERROR;
  int32_t level = 0;
  // Below level 7 task_next_tasks delivers no records, so there are no names to release; a level
  // that cannot be read ends here with 0 as well.
  if (map_get_feature_level(v, &level) != 0 || level < task::kMinLevel) return 0;
  db_db_h_t dbh = nullptr;
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int db = db_task_free_tasks(dbh, count, records);
  return db != 0 ? map_db_report_error(v, db) : 0;
}

}  // extern "C"
