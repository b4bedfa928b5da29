// State-type reads: the batches of a state type's states and whether it has any.
#include "vob/access/sttype.h"

#include <cstdlib>

#include "db_server/db_procs.h"
#include "ob_cursor_priv.h"
#include "obj_priv.h"
#include "vob/access/state.h"

namespace {

constexpr vob::objr::Facility kSttype{"vob/sttype", "sttype"};
constexpr vob_mtype_t kMtypeSttype = 29;
constexpr int32_t kDeleteBatch = 32;

}  // namespace

extern "C" {

tbs_status_t sttype_next_objs(vobh_t v, tbs_dbid_t sttype, ob_cursor_t **cursor, int32_t batch,
                              tbs_dbid_t *states, int32_t *count) {
  static const char kName[] = "sttype_next_objs";
  vob::trace_called(kSttype.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  if (sttype == 0 || cursor == nullptr || states == nullptr || count == nullptr)
    return vob::objr::invalid(kSttype, kName, __LINE__);
  const vob::cursor::Member m{kName, kSttype.subsystem, kSttype.module, MAP_DB_AREA_VOB};
  if (*cursor == nullptr) {
    auto *record = static_cast<ob_cursor_t *>(calloc(1, sizeof(ob_cursor_t)));
    if (record == nullptr) {
      tbs_log_int_error(m.subsystem, _tbs_cmsg_tbs_msg_table_adr(), vob::cursor::kCommonNoStorage,
                        m.module, __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    *cursor = record;
    (void)map_new_open_cursor(v);
  } else if ((*cursor)->exhausted) {
    vob::cursor::free_record(v, cursor);
    return 0;
  }
  *count = 0;
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, m.area, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return vob::cursor::failed(v, m, &dbh, st, __LINE__);
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int dst = db_type_next_objs(dbh, sttype, &position, batch, states, &got);
  if (dst != 0)
    return vob::cursor::failed(
        v, m, &dbh, map_db_report_error_trace(v, dst, m.subsystem, m.module, __LINE__), __LINE__);
  if (got < 0 || got > batch) return vob::cursor::failed(v, m, &dbh, TBS_ST_ERROR, __LINE__);
  (*cursor)->position = position;
  // Done as soon as the database says so, even after an empty batch: the caller still sees
  // a handle this time and the next call frees it.
  if (position == 0) (*cursor)->exhausted = 1;
  if ((st = map_db_end_trans(v, &dbh)) != 0) return vob::cursor::failed(v, m, &dbh, st, __LINE__);
  *count = got;
  return 0;
}

tbs_status_t sttype_states_exist(vobh_t v, tbs_dbid_t sttype, int *exist) {
  static const char kName[] = "sttype_states_exist";
  vob::trace_called(kSttype.subsystem, kName);
  if (exist != nullptr) *exist = 0;
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  if (sttype == 0 || exist == nullptr) return vob::objr::invalid(kSttype, kName, __LINE__);
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t one = 0;
  tbs_status_t st = 0;
  // Batches of one until a state comes or the cursor ends.
  do {
    int32_t n = 0;
    if ((st = sttype_next_objs(v, sttype, &cursor, 1, &one, &n)) != 0) break;
    if (cursor != nullptr && n > 0) *exist = 1;
  } while (cursor != nullptr && *exist == 0);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

tbs_status_t sttype_delete_states(vobh_t v, tbs_dbid_t sttype, const vob_event_info_t *event) {
  static const char kName[] = "sttype_delete_states";
  vob::trace_called(kSttype.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  if (sttype == 0) return vob::objr::invalid(kSttype, kName, __LINE__);
  if (imsg_trace_wanted(kSttype.subsystem, 1)) {
    int32_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(v, sttype, &m); st != 0) return st;
    if (m != kMtypeSttype) return vob::objr::not_supported(kSttype, kName, m, __LINE__);
  }
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kDeleteBatch];
  tbs_status_t st = 0;
  do {
    int32_t n = 0;
    if ((st = sttype_next_objs(v, sttype, &cursor, kDeleteBatch, batch, &n)) != 0) break;
    for (int32_t i = 0; cursor != nullptr && i < n && st == 0; ++i)
      st = state_delete(v, batch[i], event, nullptr);
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

}  // extern "C"
