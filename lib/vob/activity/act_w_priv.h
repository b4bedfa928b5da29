// Private to lib/vob/activity: what the activity writes share: the facility, the well-known
// objects they name, the traced meta-type test, texts of the activity table formatted into
// growing strings, and refusals printed from that table.
#ifndef VOB_ACTIVITY_ACT_W_PRIV_H
#define VOB_ACTIVITY_ACT_W_PRIV_H

#include <string>

#include "act_priv.h"
#include "map_priv.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_product.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"

namespace vob::actw {

inline constexpr const char kSubsystem[] = "vob/act";

inline constexpr vob_mtype_t kMtypeActype = 27, kMtypeActivity = 28, kMtypeRole = 31,
                             kMtypeUser = 32;

inline constexpr vob_wkobj_t kWkLocalReplica = 21, kWkRootActivity = 33, kWkActivityType = 34,
                             kWkWaiting = 37, kWkActive = 38, kWkComplete = 39,
                             kWkAbandoned = 40, kWkNoUser = 42, kWkNoRole = 44, kWkReady = 45,
                             kWkReadyState = 47, kWkActiveState = 48, kWkFolderType = 55,
                             kWkProjectType = 56, kWkEveryUser = 59, kWkSvmap = 60,
                             kWkInternalType = 63, kWkRootFolder = 64,
                             kWkComponentFolder = 65;

inline constexpr int kVobKindSfm = 2;

// The text of `index` of the activity table with `args`, as long as it needs to be.
template <class... Args>
std::string text(int index, Args... args) {
  std::string out(256, '\0');
  for (;;) {
    const int n = imsg_snprintf(out.data(), out.size(), act::act_table(), index, args...);
    if (n >= 0) {
      out.resize(size_t(n));
      return out;
    }
    if (out.size() > (size_t(1) << 24)) {
      out.clear();
      return out;
    }
    out.resize(out.size() * 2);
  }
}

// An error of the activity table, then the failure path with 1001.
template <class... Args>
tbs_status_t refuse(logw::Trans &t, int line, int index, Args... args) {
  imsg_print(IMSG_KIND_ERROR, act::act_table(), index, args...);
  return t.failed(TBS_ST_ERROR, line);
}

// The name of an object for a message ("<object not available>" when it cannot be read).
inline std::string name_of(vobh_t v, tbs_dbid_t obj) { return act::Name(v, obj).text; }

// The meta-type error of the general table naming `routine`, logged from `module`.
inline tbs_status_t not_supported(logw::Trans &t, vob_mtype_t m, int line) {
  tbs_log_int_error(kSubsystem, vob::vob_table(), 0, t.module(), line, nullptr, t.routine(),
                    utl_mtype_to_str(m));
  return t.failed(TBS_ST_ERROR, line);
}

// With "vob/act" traced at level 1: `obj` must be given (0 passes when `optional`) and be of
// meta-type `mtype` (or `other`, when not 0).  A missing one is the invalid-arguments error.
inline tbs_status_t traced_kind(logw::Trans &t, tbs_dbid_t obj, vob_mtype_t mtype, int line,
                                bool optional = false, vob_mtype_t other = 0) {
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  if (obj == 0) {
    if (optional) return 0;
    return t.failed(logw::invalid(t.routine(), t.module(), line, TBS_ST_ERROR), line);
  }
  int32_t m = 0;
  if (tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &m), line); st != 0) return st;
  if (m != mtype && (other == 0 || m != other)) return not_supported(t, m, line);
  return 0;
}

// A well-known object into *obj, through the failure path.
inline tbs_status_t wk(logw::Trans &t, vob_wkobj_t number, tbs_dbid_t *obj, int line) {
  return t.check(map_get_wk_obj(t.vobh(), number, obj), line);
}

// The state machine, deletion and move share these.
inline constexpr vob_mtype_t kMtypeState = 30;
// Index of "Can't perform operation "%s" while transaction in progress.\n" in the general table.
inline constexpr int kVobTransInProgress = 16;

}  // namespace vob::actw

#endif
