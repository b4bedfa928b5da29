// Configuration-record writes: deleting the records no derived object refers to any more, and
// every record of a view whose references leave the VOB.
#include <cstring>

#include "brokd/rgy.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl_name.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_uuid.h"
#include "ver_priv.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map_db.h"
#include "vob/version/cr_msgs.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Trans;

constexpr vob::objr::Facility kCr{"vob/cr", "cr_w"};

// Strands deleted per database call: each call has a transaction of its own, so that a large
// VOB is cleaned without holding one long write transaction.
constexpr int32_t kStrandBatch = 32;
// The database's answer to a removal by view that has nothing left to remove.
constexpr int32_t kDbNoMore = 12;

enum CrMsg {
  CR_MSG_NO_OBJECT_RECORD = 22,
  CR_MSG_VIEW_UNAVAILABLE = 23,
  CR_MSG_NO_REGISTRY = 24,
  CR_MSG_NOT_REMOVED = 20,
};

constexpr size_t kHostSize = 256;
constexpr size_t kPathSize = 1024;

// Every record naming `view`, a batch per write transaction while the database's cursor stays
// open.
tbs_status_t remove_view_crs(vobh_t v, tbs_dbid_t view) {
  static constexpr const char kName[] = "cr_delete_view_crs";
  db_rcursor_h_t cursor = 0;
  do {
    Trans t(v, kCr.subsystem, kName, kCr.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    int32_t number = 0;
    const int32_t db = db_cr_remove_by_view(t.dbh(), uint32_t(view), &cursor, &number);
    if (db == kDbNoMore && cursor == 0) return t.end(__LINE__);
    if ((st = t.check_db(db, __LINE__)) != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
    if (imsg_trace_wanted(kCr.subsystem, 3))
      imsg_print(IMSG_KIND_TRACE, "Removed %d config recs from view\n", -1, number);
  } while (cursor != 0);
  return 0;
}

tbs_status_t refused(tbs_status_t st) {
  imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NOT_REMOVED);
  return st;
}

}  // namespace

extern "C" {

tbs_status_t cr_delete_stranded_crs(vobh_t v, tbs_dbid_t view, int32_t flag, int32_t *count) {
  static constexpr const char kName[] = "cr_delete_stranded_crs";
  vob::trace_called(kCr.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kCr.module)) return TBS_ST_ERROR;
  if (count != nullptr) *count = 0;
  int32_t deleted = 0;
  do {
    Trans t(v, kCr.subsystem, kName, kCr.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    int32_t second = 0;
    deleted = 0;
    st = t.check_db(
        db_cr_delete_strands(t.dbh(), uint32_t(view), flag, kStrandBatch, &deleted, &second),
        __LINE__);
    if (st != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
    if (count != nullptr) *count += deleted;
  } while (deleted > 0);
  return 0;
}

tbs_status_t cr_delete_view_crs(vobh_t v, const tbs_uuid_t *view_uuid, tbs_dbid_t view) {
  static constexpr const char kName[] = "cr_delete_view_crs";
  vob::trace_called(kCr.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kCr.module)) return TBS_ST_ERROR;
  if (view_uuid == nullptr) return vob::objr::invalid(kCr, kName, __LINE__, TBS_ST_ERROR);
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  char host[kHostSize] = "", gpath[kPathSize] = "";
  if (st == 0)
    st = rgy_getinfo_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, view_uuid,
                             sizeof host, host, 0, nullptr, sizeof gpath, gpath, 0, nullptr);
  // A view the registry no longer knows is gone: nothing can still need its records.
  if (st == TBS_ST_NOT_FOUND) return remove_view_crs(v, view);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_REGISTRY);
    return refused(st);
  }
  char text[64];
  (void)tbs_uuid_to_str(view_uuid, text);
  char local[kPathSize] = "";
  const tbs_status_t object =
      rgy_getinfo_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, view_uuid, 0,
                          nullptr, sizeof local, local, 0, nullptr, 0, nullptr);
  if (object != 0)
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_OBJECT_RECORD, text);
  // A registered view may still hold records the VOB shares: only a view that answers lets
  // them go.
  const bool here = host[0] != '\0' && fileutl_is_localhost(host) != 0;
  const char *host_path = object == 0 ? local : gpath;
  view_clnt_handle_t *handle = nullptr;
  st = view_get_handle_config(here && object == 0 ? local : gpath, host, host_path, view_uuid, 1,
                              &handle);
  if (handle != nullptr) view_free_handle(handle);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_VIEW_UNAVAILABLE, text);
    return refused(st);
  }
  // Without the object record the registry is inconsistent: keep the records and say so
  // with the lookup's status rather than report the refusal as success.
  if (object != 0) return refused(object);
  return remove_view_crs(v, view);
}

}  // extern "C"
