// Version reads: a version's element and branch (the session core's cached facts) and whether
// it is a checked-out placeholder; the replica that masters a checkout.
#include "vob/version/ver.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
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
        tbs_status_t s = vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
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
  return obj_get_master(v, ckout->ckout_dbid, 0, replica);
}

}  // extern "C"
