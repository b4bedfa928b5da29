// View-side writes: the try-lock of an object for the current user, a view's stream
// association made, detached and removed from a process VOB, and the host name of a storage
// directory.
#include "vob/session/utl_w.h"

#include <cstdarg>
#include <cstring>

#include "adm/adm.h"
#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "map_priv.h"
#include "utl_view_msg_rows.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_view.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_msgs.h"
#include "vob/session/utl_v.h"

namespace {

// Changes locks and stream associations on behalf of a view, and sets the host name of a storage
// directory. Locking and unlocking both start from the current event record, put the caller's
// comment into it and release it after the call. Attaching and detaching a stream first ask for
// access and then run inside a set-work bracket, which is closed whether the step succeeds or not.
// Removal works from the view's ids instead of a view handle, uses no bracket, and can first
// search the view's work entries for objects mastered elsewhere.
constexpr const char kUtlWModule[] = "utl_w";
constexpr const char kUtlWSubsystem[] = "vob/utl";

// An index into the shared common table, not into the vob/utl table that utl_w_say prints from.
constexpr int kUtlWCommonInvalidArgs = 38;
constexpr int32_t kUtlWOpSetstream = 116;
constexpr int32_t kUtlWOpUnsetstream = 117;
constexpr vob_wkobj_t kWkOriginalReplica = 21;
// Sets both the size of the entries array and the number asked for in one call, so the two cannot
// drift apart.
constexpr int kUtlWEntryBatch = 4;

// The row is relative to the view block and kUtlViewBase is added here; a caller that added it too
// would print some other text. The variable arguments must match that row's format.
void utl_w_say(imsg_kind_t kind, int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(kind, kUtlWSubsystem, _utl_vob_msg_table_adr(), vob::kUtlViewBase + row, args);
  va_end(args);
}

// Logs the routine and the caller's line, then returns TBS_ST_EINVAL, so an argument check can
// return the call directly.
tbs_status_t utl_w_invalid(const char *routine, int line) {
  tbs_log_int_error(kUtlWSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlWCommonInvalidArgs,
                    kUtlWModule, line, nullptr, routine);
  return TBS_ST_EINVAL;
}

// The relative id of the process user's SID: the last sub-authority of a Windows SID, the
// id of a UNIX one, -1 for any other.
int own_relative_id() {
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) return -1;
  const credutl_sid_t &sid = own.usid;
  // The length counts two more than the bytes used from id, so they are taken off before the size
  // checks below.
  const int bytes = int(sid.length) - 2;
  // The first four bytes are read with the highest first: 00 00 03 E9 gives 1001.
  if (sid.type == CREDUTL_SID_TYPE_UNIX && bytes >= 4)
    return int(uint32_t(sid.id[0]) << 24 | uint32_t(sid.id[1]) << 16 | uint32_t(sid.id[2]) << 8 |
               sid.id[3]);
  if (sid.type == CREDUTL_SID_TYPE_NT && bytes >= 12) {
    // Points at the last four bytes: with 28 bytes in use they are id[24] to id[27], again with
    // the highest first.
    const uint8_t *p = sid.id + bytes - 4;
    return int(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  }
  return -1;
}

// The current event record with `comment` (heap strings; event_info_free releases them).
tbs_status_t current_event(vobh_t v, const char *comment, vob_event_info_t *ev) {
  // The record is released even when this call fails, so callers pass a zeroed one; they must not
  // free it again after an error.
  const tbs_status_t st = event_info_get_curr(v, STG_AREA_HEAP, ev);
  if (st != 0) {
    (void)event_info_free(v, ev);
    return st;
  }
  if (comment != nullptr) {
    ev->comment = stg_strdup(comment);
    if (ev->comment == nullptr) {
      (void)event_info_free(v, ev);
      return TBS_ST_ENOMEM;
    }
  }
  return 0;
}

// Runs `step(token)` inside the set-work bracket of one VOB; a failing step cleans the token
// up (whose failure only adds its message) and is returned, else the cleanup's status.
template <class Step>
tbs_status_t in_setwork(view_clnt_handle_t *view, vobh_t v, Step step) {
  // If opening the bracket fails there is no token to clean up, and the step is not run.
  int token = 0;
  tbs_status_t st = utl_setwork_in_view(view, 1, &v, &token);
  if (st != 0) return st;
  st = step();
  if (st != 0) {
    (void)utl_setwork_cleanup_in_view(view, token);
    return st;
  }
  return utl_setwork_cleanup_in_view(view, token);
}

// Whether a work entry of view `view_dbid` names an object mastered by another replica than
// the original one: in one read transaction, batches of kUtlWEntryBatch entries.
tbs_status_t foreign_work(vobh_t v, tbs_dbid_t view_dbid, bool *foreign) {
  *foreign = false;
  // Fetched before the transaction starts, so a failure here leaves nothing to abort.
  tbs_dbid_t original = 0;
  tbs_status_t st = map_get_wk_obj(v, kWkOriginalReplica, &original);
  if (st != 0) return st;
  db_db_h_t dbh = nullptr;
  st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  db_rcursor_h_t cursor = 0;
  do {
    db_dbid_t entries[kUtlWEntryBatch] = {};
    int32_t count = 0;
    int32_t db = db_work_next_entries(dbh, 0, 0, uint32_t(view_dbid), &cursor, kUtlWEntryBatch,
                                      entries, &count);
    if (db != 0) {
      // The report turns the database status into the status to return; the result of the abort
      // that follows is dropped so that it cannot hide the first error.
      st = map_db_report_error_trace(v, db, kUtlWSubsystem, kUtlWModule, __LINE__);
      (void)map_db_abort_trans(v, &dbh);
      return st;
    }
    for (int32_t i = 0; i < count && !*foreign; ++i) {
      db_dbid_t work = 0, user = 0, view = 0;
      db = db_work_get_entry(dbh, entries[i], &work, &user, &view);
      if (db != 0) {
        st = map_db_report_error_trace(v, db, kUtlWSubsystem, kUtlWModule, __LINE__);
        (void)map_db_abort_trans(v, &dbh);
        return st;
      }
      tbs_dbid_t master = 0;
      st = obj_get_master(v, work, 0, &master);
      if (st != 0) {
        (void)map_db_abort_trans(v, &dbh);
        return st;
      }
      // One such object settles the answer, so both the inner and the outer loop stop here.
      if (master != original) *foreign = true;
    }
  } while (!*foreign && cursor != 0);
  // The cursor is nonzero here only if the search stopped early; one that ran to the end is
  // already 0. It is closed while its transaction is still open.
  if (cursor != 0) (void)db_cursor_close(dbh, &cursor);
  return map_db_end_trans(v, &dbh);
}

}  // namespace

extern "C" {

// A status of 0 has two meanings, told apart by *locked: 1 if the lock was made by this call, 0 if
// the object was locked already. In the second case *lock, if given, describes the existing lock.
tbs_status_t utl_obj_try_lock(vobh_t v, tbs_dbid_t obj, const char *comment, int *locked,
                              vob_lock_info_t *lock) {
  vob::trace_called(kUtlWSubsystem, "utl_obj_try_lock");
  if (locked != nullptr) *locked = 0;
  if (!vob::check_handle(v, kUtlWModule, __LINE__)) return TBS_ST_ERROR;
  if (locked == nullptr) return utl_w_invalid("utl_obj_try_lock", __LINE__);
  const char *login = sysutl_myloginname();
  if (login == nullptr || login[0] == '\0') {
    // Answering 0 with locked 0 would read as a lock held by another user.
    utl_w_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_USER_NAME, own_relative_id());
    return TBS_ST_ERROR;
  }
  vob_lock_info_t held{};
  tbs_status_t st = obj_get_lock(v, obj, STG_AREA_HEAP, &held);
  if (st == 0) {
    // Copying the record hands its heap strings to the caller, who then has to release them;
    // without a receiver they are freed here.
    if (lock != nullptr)
      *lock = held;
    else
      (void)ob_free_lock_info(v, &held);
    return 0;
  }
  // Only "not found" means the object is free to lock; any other status is a failed query and goes
  // back unchanged.
  if (st != TBS_ST_NOT_FOUND) return st;
  vob_event_info_t ev{};
  st = current_event(v, comment, &ev);
  if (st != 0) return st;
  const char *const users[] = {login};
  st = obj_lock(v, obj, 0, 0, users, 1, &ev, 0, nullptr);
  (void)event_info_free(v, &ev);
  if (st == 0) *locked = 1;
  return st;
}

tbs_status_t utl_obj_unlock(vobh_t v, tbs_dbid_t obj, const char *comment) {
  vob::trace_called(kUtlWSubsystem, "utl_obj_unlock");
  if (!vob::check_handle(v, kUtlWModule, __LINE__)) return TBS_ST_ERROR;
  vob_event_info_t ev{};
  tbs_status_t st = current_event(v, comment, &ev);
  if (st != 0) return st;
  st = obj_unlock(v, obj, &ev, 0, nullptr);
  (void)event_info_free(v, &ev);
  return st;
}

tbs_status_t utl_view_set_stream(view_clnt_handle_t *view, vobh_t v, tbs_dbid_t stream,
                                 const vob_event_info_t *event) {
  static constexpr const char kName[] = "utl_view_set_stream";
  vob::trace_called(kUtlWSubsystem, kName);
  if (view == nullptr || v == nullptr || stream == 0) return utl_w_invalid(kName, __LINE__);
  tbs_status_t st = acc_check_setstream(kUtlWOpSetstream, v);
  if (st != 0) return st;
  // Kept in a local variable because the calls below need its address.
  const tbs_uuid_t uuid = view_get_uuid(view);
  const char *host = view_get_host(view);
  const char *path = view_get_host_path(view);
  tbs_dbid_t view_obj = 0;
  // Supplies the object id that the step inside the bracket needs, so it has to come first.
  st = sfm_view_create(v, &uuid, host, path, event, nullptr, &view_obj, nullptr);
  if (st != 0) return st;
  return in_setwork(view, v, [&] {
    return sfm_view_set_stream(v, view_obj, stream, &uuid, host, path, event, nullptr);
  });
}

tbs_status_t utl_view_unset_stream(view_clnt_handle_t *view, vobh_t v, tbs_dbid_t stream,
                                   const vob_event_info_t *event) {
  static constexpr const char kName[] = "utl_view_unset_stream";
  vob::trace_called(kUtlWSubsystem, kName);
  if (view == nullptr || v == nullptr || stream == 0) return utl_w_invalid(kName, __LINE__);
  tbs_status_t st = acc_check_setstream(kUtlWOpUnsetstream, v);
  if (st != 0) return st;
  const tbs_uuid_t uuid = view_get_uuid(view);
  return in_setwork(view, v, [&]() -> tbs_status_t {
    tbs_dbid_t view_obj = 0;
    const tbs_status_t found = ob_view_uuid_to_view(v, &uuid, &view_obj);
    // A VOB that has no object for this view has nothing to detach. That counts as success, and
    // the bracket is still closed.
    if (found == TBS_ST_NOT_FOUND) return 0;
    if (found != 0) return found;
    return sfm_view_unset_stream(v, view_obj, &uuid, view_get_host(view),
                                 view_get_host_path(view), event, nullptr, 1);
  });
}

tbs_status_t utl_view_remove_stream(vobh_t v, const tbs_uuid_t *view_uuid, tbs_dbid_t view_dbid,
                                    int check_mastership, int *kept) {
  static constexpr const char kName[] = "utl_view_remove_stream";
  vob::trace_called(kUtlWSubsystem, kName);
  if (kept != nullptr) *kept = 0;
  if (v == nullptr || view_uuid == nullptr || view_dbid == 0 || kept == nullptr)
    return utl_w_invalid(kName, __LINE__);
  if (!vob::check_handle(v, kUtlWModule, __LINE__)) return TBS_ST_ERROR;
  if (check_mastership != 0) {
    bool foreign = false;
    const tbs_status_t st = foreign_work(v, view_dbid, &foreign);
    if (st != 0) return st;
    // Nothing is removed in this case: the status is 0, and *kept alone tells the caller that the
    // association still stands.
    if (foreign) {
      *kept = 1;
      return 0;
    }
  }
  return sfm_view_unset_stream(v, view_dbid, view_uuid, nullptr, nullptr, nullptr, nullptr, 1);
}

tbs_status_t utl_set_hostname(const char *stg_pname, const char *host) {
  vob::trace_called(kUtlWSubsystem, "utl_set_hostname");
  return adm_stg_hostname_create(stg_pname, host) != 0 ? TBS_ST_ERROR : 0;
}

}  // extern "C"
