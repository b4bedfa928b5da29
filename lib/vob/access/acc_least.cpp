// Least forms of the access checks the object reads ask for, until the access-check recipes
// exist: each writes a refusal and answers TBS_ST_ERROR after an internal error naming it.
// The open check answers where it asks the database nothing (replay, VOB creation, feature
// level 7 or below) and is an internal error elsewhere.
#include "vob/access/acc.h"

#include "map_priv.h"
#include "vob/session/map_db.h"

namespace {
constexpr const char kModule[] = "acc_least";
// The first feature level whose VOBs carry ACLs.
constexpr int32_t kAclFeatureLevel = 8;

tbs_status_t refuse(const char *call, int *granted, int line) {
  if (granted != nullptr) *granted = 0;
  return vob::least(call, kModule, line);
}
}  // namespace

extern "C" {

tbs_status_t acc_check_open_vob(vobh_t vobh, int, int *readable) {
  *readable = 0;
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (vobh->replay_mode || vobh->vob_creation_mode) {
    *readable = 1;
    return 0;
  }
  // The feature level is the VOB object's, read by a transaction start.
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  st = map_db_end_trans(vobh, &dbh);
  if (st != 0) return st;
  if (vobh->feature_level < kAclFeatureLevel) {
    *readable = 1;
    return 0;
  }
  return vob::least("acc_check_open_vob", kModule, __LINE__);
}

tbs_status_t acc_check_mktype(vobh_t, int32_t, tbs_dbid_t) {
  return refuse("acc_check_mktype", nullptr, __LINE__);
}

tbs_status_t acc_check_mkrolemap(vobh_t, tbs_dbid_t, tbs_dbid_t, int, int *granted) {
  return refuse("acc_check_mkrolemap", granted, __LINE__);
}

tbs_status_t acc_check_reqmaster(vobh_t, tbs_dbid_t, tbs_dbid_t, int, int *, int *, uint32_t,
                                 tbs_oid_t *, uint32_t *count) {
  if (count != nullptr) *count = 0;
  return vob::least("acc_check_reqmaster", kModule, __LINE__);
}

tbs_status_t acc_check_simple_modify(int32_t, vobh_t, tbs_dbid_t) {
  return vob::least("acc_check_simple_modify", kModule, __LINE__);
}

tbs_status_t acc_check_simple_modify_no_root(int32_t, vobh_t, tbs_dbid_t) {
  return vob::least("acc_check_simple_modify_no_root", kModule, __LINE__);
}

tbs_status_t acc_check_modmaster_blocked(int32_t, vobh_t, tbs_dbid_t) {
  return vob::least("acc_check_modmaster_blocked", kModule, __LINE__);
}

}  // extern "C"
