// Least forms of the access checks the session core calls: the open check answers where it
// asks the database nothing (replay, VOB creation, feature level 7 or below) and is an
// internal error elsewhere; no memo of locked types exists yet.
#include "vob/access/acc.h"

#include "map_priv.h"
#include "vob/session/map_db.h"

namespace {
constexpr const char kModule[] = "acc";
// The first feature level whose VOBs carry ACLs.
constexpr int32_t kAclFeatureLevel = 8;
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

void acc_clear_type_locked(void) {}

}  // extern "C"
