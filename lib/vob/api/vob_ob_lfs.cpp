// Large-file versions: whether the VOB takes them (feature level 5), whether an element type's
// manager does too, and the size check that the data store makes before running the manager.
#include "map_priv.h"
#include "obj_priv.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/tsop.h"
#include "vob/version/ver.h"

namespace {

constexpr vob::objr::Facility kLfs{"vob", "vob_ob_lfs"};

constexpr int32_t kLfsLevel = 5;
// Index of "VOB schema, feature level, and element's type manager must support large file
// versions." in the version table.
constexpr int kMsgLargeFile = 20;

// A size of 2^31 bytes or more: its high word set, or its low word negative as a signed word.
bool large(int64_t size) {
  const uint64_t bits = uint64_t(size);
  return (bits >> 32) != 0 || int32_t(uint32_t(bits)) < 0;
}

}  // namespace

extern "C" {

tbs_status_t vob_ob_supports_lfs(vob_ob_vobh_t vobh, int *supported) {
  static constexpr const char kName[] = "vob_ob_supports_lfs";
  vob::trace_called(kLfs.subsystem, kName);
  if (supported == nullptr) return vob::objr::invalid(kLfs, kName, __LINE__, TBS_ST_ERROR);
  *supported = 0;
  int32_t level = 0;
  const tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st == 0 && level >= kLfsLevel) *supported = 1;
  return st;
}

tbs_status_t vob_ob_eltype_supports_lfs(vob_ob_vobh_t vobh, tbs_dbid_t eltype, int *supported) {
  static constexpr const char kName[] = "vob_ob_eltype_supports_lfs";
  vob::trace_called(kLfs.subsystem, kName);
  if (supported == nullptr) return vob::objr::invalid(kLfs, kName, __LINE__, TBS_ST_ERROR);
  *supported = 0;
  int vob_ok = 0;
  tbs_status_t st = vob_ob_supports_lfs(vobh, &vob_ok);
  if (st != 0 || !vob_ok) return st;
  int mgr_ok = 0;
  st = tsop_mgr_supports_lfs(vobh, eltype, &mgr_ok);
  if (st == 0 && mgr_ok == 1) *supported = 1;
  return st;
}

tbs_status_t vob_ob_eltype_check_size_lfs(vob_ob_vobh_t vobh, tbs_dbid_t eltype,
                                          const tbs_fstat_db_t *fstat, int quiet, int *ok) {
  static constexpr const char kName[] = "vob_ob_eltype_check_size_lfs";
  vob::trace_called(kLfs.subsystem, kName);
  if (ok == nullptr || fstat == nullptr)
    return vob::objr::invalid(kLfs, kName, __LINE__, TBS_ST_ERROR);
  *ok = 1;
  if (!large(fstat->size)) return 0;
  const tbs_status_t st = vob_ob_eltype_supports_lfs(vobh, eltype, ok);
  if (st == 0 && *ok == 0 && !quiet)
    imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kMsgLargeFile);
  return st;
}

}  // extern "C"
