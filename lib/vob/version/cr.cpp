// Configuration-record reads and the record writes that need no other VOB: reading the parts
// of a record, giving them back, creating a record, replacing its data, and collapsing a list
// of sub-record handles.
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/version/cr.h"
#include "vob/version/cr_msgs.h"
#include "vob/version/do.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::objr::with_release;

constexpr vob::objr::Facility kCrCr{"vob/cr", "cr"};

// The operation kind of derived-object creation, under which a new record is checked.
constexpr int32_t kCrOpMkdo = 34;
// The database's answers that a record of these derived objects exists, and that an object
// the record names does not.
constexpr int32_t kDbExists = 16;
constexpr int32_t kCrDbNotFound = 2;
constexpr int CR_MSG_CREATE_NOT_FOUND = 5;

// An array and its count come together; the data only together with the view.
template <class T>
bool paired(T *array, int32_t *count) {
  return (array == nullptr) == (count == nullptr);
}

// A record lives either in its view (host, pathname and uuid given) or in the VOB (the data).
bool view_or_data(const char *host, const char *path, const tbs_uuid_t *uuid,
                  const tbs_cr_compressed_t *data) {
  const bool view = host != nullptr && path != nullptr && uuid != nullptr;
  const bool none = host == nullptr && path == nullptr && uuid == nullptr;
  return data != nullptr ? none : view;
}

// The view object of a view-resident record, found or made; 0 without a view.
tbs_status_t view_object(vob::logw::Trans &t, const char *host, const char *path,
                         const tbs_uuid_t *uuid, db_dbid_t *view) {
  *view = 0;
  if (uuid == nullptr) return 0;
  tbs_boolean_t created = 0;
  return t.check_db(db_view_create(t.dbh(), uuid, host, path, view, &created), __LINE__);
}

}  // namespace

extern "C" {

tbs_status_t cr_get_cr_info(vobh_t v, vob_cr_h_t cr, tbs_dbid_t *view,
                            tbs_cr_compressed_t **data, tbs_oid_t **oids, int32_t *oid_count,
                            vob_cr_h_t **subs, int32_t *sub_count, uint32_t *value1,
                            uint32_t *value2, tbs_cr_dep_hash_t **hashes, int32_t *hash_count) {
  static constexpr const char kName[] = "cr_get_cr_info";
  const bool args = paired(oids, oid_count) && paired(subs, sub_count) &&
                    paired(hashes, hash_count) && (data == nullptr || view != nullptr);
  if (!args) {
    vob::trace_called(kCrCr.subsystem, kName);
    return vob::objr::invalid(kCrCr, kName, __LINE__, TBS_ST_ERROR);
  }
  return with_read(
      v, kName, true,
      [&](Read &r) {
        return r.check_db(db_cr_get(r.dbh(), cr, view, data, oids, oid_count, subs, sub_count,
                                    value1, value2, hashes, hash_count),
                          __LINE__);
      },
      kCrCr);
}

tbs_status_t cr_get_cr(vobh_t v, vob_cr_h_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **data) {
  vob::trace_called(kCrCr.subsystem, "cr_get_cr");
  return cr_get_cr_info(v, cr, view, data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
}

tbs_status_t cr_get_view(vobh_t v, vob_cr_h_t cr, tbs_dbid_t *view) {
  vob::trace_called(kCrCr.subsystem, "cr_get_view");
  return cr_get_cr_info(v, cr, view, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
}

tbs_status_t cr_free_cr_info(vobh_t v, tbs_cr_compressed_t *data, tbs_oid_t *oids,
                             int32_t oid_count, vob_cr_h_t *subs, int32_t sub_count,
                             tbs_cr_dep_hash_t *hashes, int32_t hash_count) {
  static constexpr const char kName[] = "cr_free_cr_info";
  // A count without its array (or a negative one) cannot have come from a read.
  const auto fits = [](const void *array, int32_t count) {
    return count >= 0 && (array != nullptr || count == 0);
  };
  if (!fits(oids, oid_count) || !fits(subs, sub_count) || !fits(hashes, hash_count)) {
    vob::trace_called(kCrCr.subsystem, kName);
    return vob::objr::invalid(kCrCr, kName, __LINE__, TBS_ST_ERROR);
  }
  return with_release(
      v, kName, true,
      [&](db_db_h_t dbh) -> tbs_status_t {
        const int32_t db =
            db_cr_free(dbh, data, oids, oid_count, subs, sub_count, hashes, hash_count);
        return db != 0 ? map_db_report_error_trace(v, db, kCrCr.subsystem, kCrCr.module, __LINE__)
                       : 0;
      },
      vob::objr::Facility{kCrCr.subsystem, kCrCr.module});
}

tbs_status_t cr_free_cr(vobh_t v, tbs_cr_compressed_t *data) {
  vob::trace_called(kCrCr.subsystem, "cr_free_cr");
  return cr_free_cr_info(v, data, nullptr, 0, nullptr, 0, nullptr, 0);
}

tbs_status_t cr_create(vobh_t v, const char *view_host, const char *view_path,
                       const tbs_uuid_t *view_uuid, const tbs_cr_compressed_t *data,
                       const tbs_oid_t *oids, int32_t oid_count, const vob_cr_h_t *subs,
                       int32_t sub_count, uint32_t value1, uint32_t value2,
                       const tbs_cr_dep_hash_t *hashes, int32_t hash_count, vob_cr_h_t *cr) {
  static constexpr const char kName[] = "cr_create";
  vob::trace_called(kCrCr.subsystem, kName);
  if (cr != nullptr) *cr = 0;
  if (!view_or_data(view_host, view_path, view_uuid, data) || oids == nullptr ||
      oid_count < 1 || cr == nullptr || sub_count < 0 || hash_count < 0)
    return vob::objr::invalid(kCrCr, kName, __LINE__, TBS_ST_EINVAL);
  if (!VOB_CHECK_HANDLE(v, kCrCr.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kCrCr.subsystem, kName, kCrCr.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A replayed creation was checked where it was first made.
  if (!map_is_replaying(v) &&
      (st = t.check(acc_check_simple_create(kCrOpMkdo, v, 0), __LINE__)) != 0)
    return st;
  db_dbid_t view = 0;
  if ((st = view_object(t, view_host, view_path, view_uuid, &view)) != 0) return st;
  db_dbid_t made = 0;
  int32_t db = db_cr_create(t.dbh(), view, data, oids, oid_count, subs, sub_count, value1,
                            value2, hashes, hash_count, &made);
  if (db == kDbExists) {
    st = t.end(__LINE__);
    return st != 0 ? st : TBS_ST_EEXIST;
  }
  if (db == kCrDbNotFound) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_CREATE_NOT_FOUND);
    db = 1;
  }
  if ((st = t.check_db(db, __LINE__)) != 0) return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  *cr = made;
  return 0;
}

tbs_status_t cr_set_data(vobh_t v, vob_cr_h_t cr, const char *view_host, const char *view_path,
                         const tbs_uuid_t *view_uuid, const tbs_cr_compressed_t *data) {
  static constexpr const char kName[] = "cr_set_data";
  vob::trace_called(kCrCr.subsystem, kName);
  if (!view_or_data(view_host, view_path, view_uuid, data))
    return vob::objr::invalid(kCrCr, kName, __LINE__, TBS_ST_EINVAL);
  if (!VOB_CHECK_HANDLE(v, kCrCr.module)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, kCrCr.subsystem, kName, kCrCr.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  db_dbid_t view = 0;
  if ((st = view_object(t, view_host, view_path, view_uuid, &view)) != 0) return st;
  if ((st = t.check_db(db_cr_set_data(t.dbh(), cr, view, data), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t cr_get_crh_by_oid(vobh_t v, const tbs_oid_t *oids, int32_t count, vob_cr_h_t *cr) {
  static constexpr const char kName[] = "cr_get_crh_by_oid";
  vob::trace_called(kCrCr.subsystem, kName);
  if (cr != nullptr) *cr = 0;
  if (oids == nullptr || count < 0 || cr == nullptr)
    return vob::objr::invalid(kCrCr, kName, __LINE__, TBS_ST_ERROR);
  if (!VOB_CHECK_HANDLE(v, kCrCr.module)) return TBS_ST_ERROR;
  // The first object that has a record names it.  Each lookup has a read transaction of its
  // own: an object without a record ends the transaction it was asked in, and the next object
  // must still be asked.
  for (int32_t i = 0; i < count; ++i) {
    const tbs_status_t st = do_oid_get_crh(v, &oids[i], cr);
    if (st != TBS_ST_NOT_FOUND) return st;
  }
  return TBS_ST_NOT_FOUND;
}

tbs_status_t cr_collapse_sub_cr_array(int32_t *count, vob_cr_h_t *subs) {
  if (count == nullptr) return 0;
  const int32_t n = *count;
  if (n <= 1 || subs == nullptr) return n;
  // Each handle's first occurrence stays, in order; the arrays are short, so a scan of what is
  // kept so far is cheaper than a table.
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    bool seen = false;
    for (int32_t k = 0; k < kept && !seen; ++k) seen = subs[k] == subs[i];
    if (!seen) subs[kept++] = subs[i];
  }
  *count = kept;
  return kept;
}

}  // extern "C"
