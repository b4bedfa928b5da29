// Configuration-record writes: deleting the records no derived object refers to any more, and
// every record of a view whose references leave the VOB; the view server's references from
// this VOB to a record's data.
#include <cstring>

#include "brokd/rgy.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl_name.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_uuid.h"
#include "ver_priv.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map_db.h"
#include "vob/version/cr.h"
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
  CR_MSG_RM_REF = 3,
  CR_MSG_ADD_REF = 4,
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

// The general table's "Can't perform operation "%s" while transaction in progress.\n".
constexpr int kVobInTrans = 16;

// The calls to a view server hold no transaction of the VOB's: the view may call back.
tbs_status_t refuse_in_trans(vobh_t v, const char *name, int line) {
  if (!map_db_trans_in_progress(v)) return 0;
  tbs_log_int_error(kCr.subsystem, vob::vob_table(), kVobInTrans, kCr.module, line, nullptr, name);
  return TBS_ST_ERROR;
}

// Object ids travel to the view server in the uuid form of the same 16 bytes.
const tbs_uuid_t *as_uuids(const tbs_oid_t *oids) {
  static_assert(sizeof(tbs_oid_t) == sizeof(tbs_uuid_t));
  return reinterpret_cast<const tbs_uuid_t *>(oids);
}

// The checks before a reference call.
tbs_status_t ref_checks(vobh_t v, const char *name, const view_clnt_handle_t *view,
                        const tbs_oid_t *oids, int32_t count) {
  vob::trace_called(kCr.subsystem, name);
  if (!VOB_CHECK_HANDLE(v, kCr.module)) return TBS_ST_ERROR;
  if (view == nullptr || oids == nullptr || count < 1)
    return vob::objr::invalid(kCr, name, __LINE__, TBS_ST_ERROR);
  return refuse_in_trans(v, name, __LINE__);
}

void ref_failed(imsg_kind_t kind, int msg, tbs_status_t st, const tbs_oid_t &replica,
                const tbs_oid_t *oids) {
  char vob_text[64], do_text[64];
  imsg_print(kind, _cr_vob_msg_table_adr(), msg, tbs_strerror(st),
             tbs_oid_to_str(&replica, vob_text), tbs_oid_to_str(&oids[0], do_text));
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

tbs_status_t cr_add_ref_to_view_data(vobh_t v, view_clnt_handle_t *view, const tbs_oid_t *oids,
                                     int32_t count) {
  tbs_status_t st = ref_checks(v, "cr_add_ref_to_view_data", view, oids, count);
  tbs_oid_t replica{};
  if (st == 0) st = map_get_replica_oid(v, &replica);
  if (st != 0) return st;
  st = view_cr_add_vob_ref(view, as_uuids(oids), uint32_t(count), as_uuids(&replica));
  // A reference the view already holds is as good as a new one; a record the view no longer
  // has is the caller's to handle.
  if (st == 0 || st == TBS_ST_EEXIST) return 0;
  if (st != TBS_ST_NOT_FOUND) ref_failed(IMSG_KIND_ERROR, CR_MSG_ADD_REF, st, replica, oids);
  return st;
}

tbs_status_t cr_rm_ref_to_view_data(vobh_t v, view_clnt_handle_t *view, const tbs_oid_t *oids,
                                    int32_t count) {
  if (const tbs_status_t st = ref_checks(v, "cr_rm_ref_to_view_data", view, oids, count);
      st != 0)
    return st;
  // A replica id that cannot be read is sent as the null id; a reference left behind only
  // keeps the view's copy alive, so the caller's work is done in every case.
  tbs_oid_t replica{};
  (void)map_get_replica_oid(v, &replica);
  const tbs_status_t rm =
      view_cr_rm_vob_ref(view, as_uuids(oids), uint32_t(count), as_uuids(&replica));
  if (rm != 0 && rm != TBS_ST_EACCES)
    ref_failed(IMSG_KIND_WARNING, CR_MSG_RM_REF, rm, replica, oids);
  return 0;
}

}  // extern "C"
