// Private to lib/vob/activity: what the project model's writes share: their feature-level gate,
// the traced meta-type test of a programming error, and the insertion into an ordered list
// (a timeline's, a component's) with the entries that move behind the new one.
#ifndef VOB_ACTIVITY_SFM_W_PRIV_H
#define VOB_ACTIVITY_SFM_W_PRIV_H

#include <new>
#include <vector>

#include "map_priv.h"
#include "obj_logw_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"

namespace vob::sfm {

// The feature level the project model's writes need.
inline constexpr int32_t kWriteLevel = 7;

// "Operation "%s" not valid while VOB feature level is less than %d.\n" below the writes'
// level, through the operation's failure path.
inline tbs_status_t level_gate(logw::Trans &t, const char *label, int line) {
  int32_t level = 0;
  if (tbs_status_t st = t.check(map_get_feature_level(t.vobh(), &level), line); st != 0)
    return st;
  if (level >= kWriteLevel) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), logw::kVobLevelTooLow, label, int(kWriteLevel));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// With `subsystem` traced at level 1: `obj` must be given and be of meta-type `wanted`, the
// failures logged from `module`.  Outside any transaction: a missing object answers its own
// status.
inline tbs_status_t traced_kind(const char *subsystem, const char *module, const char *routine,
                                vobh_t v, tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  if (!imsg_trace_wanted(subsystem, 1)) return 0;
  if (obj == 0) return logw::invalid(routine, module, line, TBS_ST_ERROR);
  int32_t m = 0;
  if (tbs_status_t st = map_obj_get_mtype(v, obj, &m); st != 0) return st;
  if (m != wanted) {
    tbs_log_int_error(subsystem, vob::vob_table(), 0, module, line, nullptr, routine,
                      utl_mtype_to_str(m));
    return TBS_ST_ERROR;
  }
  return 0;
}

// The same test inside the operation's transaction, failing through its failure path.
inline tbs_status_t traced_kind(logw::Trans &t, const char *subsystem, const char *module,
                                tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  if (!imsg_trace_wanted(subsystem, 1)) return 0;
  return t.check(traced_kind(subsystem, module, t.routine(), t.vobh(), obj, wanted, line), line);
}

// Move indexes that a new list of n + 1 entries can hold: distinct and each below the place.
inline bool moves_fit(int32_t place, int32_t move_count, const int32_t *moves) {
  if (move_count < 0 || move_count > place) return false;
  for (int32_t i = 0; i < move_count; ++i) {
    if (moves[i] < 0 || moves[i] >= place) return false;
    for (int32_t j = 0; j < i; ++j)
      if (moves[j] == moves[i]) return false;
  }
  return true;
}

// The n + 1 entries of `old` with `added` at `place` (at most n): the entries before the place
// that do not move, the new one, the moved ones in the order of `moves`, then the rest.  The
// moves must fit (moves_fit).  1062 when the list cannot be had.
template <class Entry>
tbs_status_t insert_moving(const Entry *old, int32_t n, int32_t place, const Entry &added,
                           int32_t move_count, const int32_t *moves, std::vector<Entry> *out) {
  try {
    out->clear();
    out->reserve(size_t(n) + 1);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
  auto moved = [&](int32_t i) {
    for (int32_t k = 0; k < move_count; ++k)
      if (moves[k] == i) return true;
    return false;
  };
  for (int32_t i = 0; i < place; ++i)
    if (!moved(i)) out->push_back(old[i]);
  out->push_back(added);
  for (int32_t k = 0; k < move_count; ++k) out->push_back(old[moves[k]]);
  for (int32_t i = place; i < n; ++i) out->push_back(old[i]);
  return 0;
}

}  // namespace vob::sfm

#endif
