// Private to lib/vob/activity: what the project model's writes share: their feature-level gate,
// the traced meta-type test of a programming error, and the insertion into an ordered list
// (a timeline's, a component's) with the entries that move behind the new one.
#ifndef VOB_ACTIVITY_SFM_W_PRIV_H
#define VOB_ACTIVITY_SFM_W_PRIV_H

#include <new>
#include <vector>

#include "map_priv.h"
#include "obj_logw_priv.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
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

// The start of a logged write on an existing object: the write transaction and the level gate
// naming `label`; in replay the entry accepted as the one kind `op`, `*obj` the object that the
// payload's oid (`oid_of(payload)`) names, a null oid refused, and `*event` the entry's event.
template <class OidOf>
tbs_status_t start_on_object(logw::Frame &f, const char *label, vob_oplog_op_t op,
                             const vob_oplog_ent_t *entry, tbs_dbid_t *obj,
                             const vob_event_info_t **event, OidOf oid_of, int line) {
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, line);
  if (st != 0) return st;
  if ((st = level_gate(f, label, line)) != 0) return st;
  if (entry == nullptr) return 0;
  const logw::Kind kinds[] = {{op, kWriteLevel, label}};
  if ((st = f.replay(entry, kinds, 1, line)) != 0) return st;
  if ((st = f.dbid_of(oid_of(f.payload()), obj, line)) != 0) return st;
  if (*obj == 0)
    return f.failed(logw::invalid(f.routine(), f.module(), line, TBS_ST_ERROR), line);
  *event = f.event();
  return 0;
}

// The end of deleting `obj`, a sub-object of the VOB, inside its frame: the comment `destroyed`
// of `table` with the object's selector (the table's `not_available` when it cannot be built)
// in a fresh call, none in replay; the event of kind 2 "destroy sub-object of" with `op` on the
// VOB object, `related` recorded beside it; in a replicated VOB the object's oid read into
// `*oid` (a field of `fresh`, whose op the caller set) before the object goes; the object
// deleted and the name cache cleared; then the received entry, or `fresh`, logged.
inline tbs_status_t destroy_sub_object(logw::Frame &f, tbs_dbid_t obj, vob_op_t op,
                                       tbs_dbid_t related, const vob_event_info_t *event,
                                       const imsg_msg_table_t *table, int not_available,
                                       int destroyed, vob_oplog_data_t *fresh, tbs_oid_t *oid) {
  constexpr size_t kSelectorSize = 1024;
  constexpr vob_wkobj_t kWkVobObject = 1;
  constexpr vob_evkind_t kEvDestroySub = 2;
  constexpr int kCommentPrepend = 2;
  vobh_t v = f.vobh();
  char text[kSelectorSize] = "";
  if (!f.replaying()) {
    char selector[kSelectorSize] = "";
    if (obj_get_selector(v, obj, sizeof selector, selector) != 0 || selector[0] == '\0')
      (void)imsg_snprintf(selector, sizeof selector, table, not_available);
    if (imsg_snprintf(text, sizeof text, table, destroyed, selector) < 0) text[0] = '\0';
  }
  tbs_dbid_t vob_obj = 0, ev = 0;
  tbs_status_t st = f.check(map_get_wk_obj(v, kWkVobObject, &vob_obj), __LINE__);
  if (st != 0) return st;
  if ((st = f.check(obj_add_event_com(v, vob_obj, kEvDestroySub, op, related, event, text,
                                      kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated && !f.replaying() && (st = f.check(map_obj_get_oid(v, obj, oid), __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_delete(v, obj, event), __LINE__)) != 0) return st;
  if ((st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0) return st;
  if (replicated && (st = f.append(f.replaying() ? nullptr : fresh, ev, __LINE__)) != 0) return st;
  return 0;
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
