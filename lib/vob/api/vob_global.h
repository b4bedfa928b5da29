// What the write entries of global types share: the hierarchy of a global type (its definition
// and every reachable local copy), the feature-level test over all the VOBs it spans, and the
// walk that changes each copy in its own VOB and collects the failures.
//
// A walk is not atomic: each copy is changed by its own framed entry, with its own transaction
// and trigger session, and what was changed before a failure stays changed.
#ifndef QL_LIB_VOB_API_VOB_GLOBAL_H
#define QL_LIB_VOB_API_VOB_GLOBAL_H

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_status.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_type.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/vob_msgs.h"

namespace vob::api {

// Indexes of the public interface's table the walks print.
inline constexpr int kMsgFeatureLevelTooLow = 81;  // "Operation "%s" not valid while ... %d.\n"

// The meta-types that can be global.
inline bool can_be_global(int32_t mtype) {
  return mtype == 13 || mtype == 14 || mtype == 15 || mtype == 16 || mtype == 20;
}

// The hierarchy of a global type.  The two lists are heap blocks that the read grows; the
// owner frees them on every path, a fault unwinding through the walk included.
class Hierarchy {
 public:
  Hierarchy() = default;
  Hierarchy(const Hierarchy &) = delete;
  Hierarchy &operator=(const Hierarchy &) = delete;
  ~Hierarchy() {
    stg_free(vobhs_);
    stg_free(dbids_);
  }

  // The definition and the copies of `type` (a definition or one of its copies).
  tbs_status_t read(vobh_t vobh, tbs_dbid_t type) {
    constexpr size_t kRoom = 3;
    vobhs_ = static_cast<vobh_t *>(stg_alloc(STG_AREA_HEAP, kRoom * sizeof(vobh_t)));
    dbids_ = static_cast<tbs_dbid_t *>(stg_alloc(STG_AREA_HEAP, kRoom * sizeof(tbs_dbid_t)));
    if (vobhs_ == nullptr || dbids_ == nullptr) return TBS_ST_ENOMEM;
    return vob_ob_get_global_hierarchy(vobh, type, &def_vobh_, &def_, &count_, &vobhs_, &dbids_);
  }

  vobh_t def_vobh() const { return def_vobh_; }
  tbs_dbid_t def() const { return def_; }
  int32_t count() const { return count_; }
  vobh_t vobh(int32_t i) const { return vobhs_[i]; }
  tbs_dbid_t dbid(int32_t i) const { return dbids_[i]; }

  // 0 when the definition's VOB, `caller` and every copy's VOB are at `level` or above; else
  // the message naming `op_text` and TBS_ST_FEATURE_LEVEL_TOO_LOW.  A failing read ends the
  // test with its status.
  tbs_status_t need_level(vobh_t caller, const char *op_text, int32_t level) const {
    tbs_status_t st = need_level_of(def_vobh_, op_text, level);
    if (st == 0) st = need_level_of(caller, op_text, level);
    for (int32_t i = 0; st == 0 && i < count_; ++i) st = need_level_of(vobhs_[i], op_text, level);
    return st;
  }

  // Calls change(vobh, dbid) for every copy in list order; a failing copy does not stop the
  // walk.  True when every copy succeeded.
  template <class Change>
  bool each_copy(Change &&change) const {
    bool complete = true;
    for (int32_t i = 0; i < count_; ++i)
      if (change(vobhs_[i], dbids_[i]) != 0) complete = false;
    return complete;
  }

 private:
  static tbs_status_t need_level_of(vobh_t vobh, const char *op_text, int32_t level) {
    int32_t have = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &have); st != 0) return st;
    if (have >= level) return 0;
    imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), kMsgFeatureLevelTooLow, op_text,
               int(level));
    return TBS_ST_FEATURE_LEVEL_TOO_LOW;
  }

  vobh_t def_vobh_ = nullptr;
  tbs_dbid_t def_ = 0;
  int32_t count_ = 0;
  vobh_t *vobhs_ = nullptr;
  tbs_dbid_t *dbids_ = nullptr;
};

// The types of the same name below that an acquiring check found like the new definition:
// two heap lists the check made, freed on every path.
struct AcquireList {
  AcquireList() = default;
  AcquireList(const AcquireList &) = delete;
  AcquireList &operator=(const AcquireList &) = delete;
  ~AcquireList() {
    stg_free(vobhs);
    stg_free(dbids);
  }
  int32_t count = 0;
  vobh_t *vobhs = nullptr;
  tbs_dbid_t *dbids = nullptr;
};

// The globalness of an object of `mtype`: read for the kinds that can be global, 0 for the
// others.
inline tbs_status_t globalness_of(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                  vob_type_globalness_t *globalness) {
  *globalness = 0;
  if (!can_be_global(mtype)) return 0;
  return vob_type_get_globalness(vobh, obj, globalness);
}

}  // namespace vob::api

#endif
