// Version reads: a version's element and branch (the session core's cached facts), whether it
// is a checked-out placeholder, its checkout record, and the replica that masters a checkout.
#include "vob/version/ver.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ob_cursor_priv.h"
#include "ver_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::verr::kVer;

// A version fact of the per-VOB caches (`fact` is map_ver_get_elem or map_ver_get_branch).
tbs_status_t cached_fact(vobh_t v, const char *routine, tbs_dbid_t version, tbs_dbid_t *out,
                         tbs_status_t (*fact)(vobh_t, tbs_dbid_t, tbs_dbid_t *)) {
  if (out != nullptr) *out = 0;
  tbs_dbid_t got = 0;
  const tbs_status_t st = with_read(
      v, routine, out != nullptr,
      [&](Read &r) {
        tbs_status_t s = vob::verr::check_kind(r, kVer, routine, version, vob::verr::is_version_kind);
        if (s == 0) s = r.check(fact(v, version, &got), __LINE__);
        return s;
      },
      kVer);
  if (st == 0) *out = got;
  return st;
}

}  // namespace

extern "C" {

tbs_status_t ver_get_elem(vobh_t v, tbs_dbid_t version, tbs_dbid_t *element) {
  return cached_fact(v, "ver_get_elem", version, element, map_ver_get_elem);
}

tbs_status_t ver_get_branch(vobh_t v, tbs_dbid_t version, tbs_dbid_t *branch) {
  return cached_fact(v, "ver_get_branch", version, branch, map_ver_get_branch);
}

tbs_status_t ver_is_checked_out(vobh_t v, tbs_dbid_t version, int *checked_out) {
  static constexpr const char kName[] = "ver_is_checked_out";
  if (checked_out != nullptr) *checked_out = 0;
  int got = 0;
  const tbs_status_t st = with_read(
      v, kName, checked_out != nullptr,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
        if (s != 0) return s;
        db_dbid_t ckout = 0;
        const int32_t db = db_ver_get_ckout(r.dbh(), version, &ckout);
        if (db == DB_S_NOT_FOUND) return 0;
        got = 1;
        return r.check_db(db, __LINE__);
      },
      kVer);
  if (st == 0) *checked_out = got;
  return st;
}

tbs_status_t ver_get_ckout_info(vobh_t v, tbs_dbid_t version, vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "ver_get_ckout_info";
  return with_read(
      v, kName, ckout != nullptr,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
        if (s != 0) return s;
        db_dbid_t id = 0;
        const int32_t db = db_ver_get_ckout(r.dbh(), version, &id);
        // A version without a checkout is an answer, not a failure.
        if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check_db(db, __LINE__)) != 0) return s;
        return r.check(ver_ckout_get_info(v, id, ckout), __LINE__);
      },
      kVer);
}

tbs_status_t ver_ckout_get_info(vobh_t v, tbs_dbid_t checkout, vob_ckout_info_t *ckout) {
  static constexpr const char kName[] = "ver_ckout_get_info";
  vob_ckout_info_t got{};
  const tbs_status_t st = with_read(
      v, kName, ckout != nullptr,
      [&](Read &r) {
        // The view's dbid and the checkout's flags are the database's own business.
        db_dbid_t view = 0;
        uint32_t flags = 0;
        return r.check_db(
            db_ckout_get_info(r.dbh(), uint32_t(checkout), &got.ckout_ver_dbid, &got.branch_dbid, &view,
                              &got.reserved, &got.count, &got.pred_ver_dbid, &flags,
                              &got.master_replica_dbid, &got.view_uuid, sizeof got.view_host,
                              got.view_host, sizeof got.view_host_pname, got.view_host_pname),
            __LINE__);
      },
      kVer);
  if (st == 0) *ckout = got;
  return st;
}

tbs_status_t ver_next_sub_branches(vobh_t v, tbs_dbid_t version, ob_cursor_t **cursor,
                                   int32_t maximum, tbs_dbid_t *branches, int32_t *count) {
  static constexpr const char kName[] = "ver_next_sub_branches";
  vob::trace_called(kVer.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  if (cursor == nullptr || maximum <= 0 || branches == nullptr || count == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__);
  const vob::cursor::Member m{kName, kVer.subsystem, kVer.module, MAP_DB_AREA_VOB};
  return vob::cursor::next_batch(
      v, m, cursor, maximum, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        if (*position == 0 && imsg_trace_wanted(kVer.subsystem, 1)) {
          if (version == 0) return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
          vob_mtype_t mtype = 0;
          const tbs_status_t st = vob::objr::mtype_of(v, version, &mtype);
          if (st != 0) return st;
          if (!vob::verr::is_version_kind(mtype))
            return vob::objr::not_supported(kVer, kName, mtype, __LINE__);
        }
        const int db = db_ver_next_sub_branches(dbh, uint32_t(version), position, maximum,
                                                branches, got);
        return db != 0 ? map_db_report_error_trace(v, db, kVer.subsystem, kVer.module, __LINE__)
                       : 0;
      });
}

tbs_status_t ver_ckout_get_master(vobh_t v, const vob_ckout_info_t *ckout, tbs_dbid_t *replica) {
  static constexpr const char kName[] = "ver_ckout_get_master";
  vob::trace_called(kVer.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kVer.module)) return TBS_ST_ERROR;
  if (ckout == nullptr || replica == nullptr) return vob::objr::invalid(kVer, kName, __LINE__);
  // Checkout records carry their own master only from feature level 2; below that the field
  // means nothing and the branch decides.
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  if (level > 1 && ckout->master_replica_dbid != 0) {
    *replica = ckout->master_replica_dbid;
    return 0;
  }
  return obj_get_master(v, ckout->branch_dbid, 0, replica);
}

}  // extern "C"
