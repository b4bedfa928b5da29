// What the type write entries of the five kinds that can be global share: creation after the
// eclipse check (with acquisition of like types below), the exported redefinition that walks a
// global definition's hierarchy, the exported deletion that removes every local copy before the
// definition, and the ordinary entries that change one type in one VOB in its trigger session.
#ifndef QL_LIB_VOB_API_VOB_TYPE_W_H
#define QL_LIB_VOB_API_VOB_TYPE_W_H

#include <utility>

#include "tbs/tbs_status.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"
#include "vob_global.h"
#include "vob_write.h"

namespace vob::api {

inline constexpr vob_op_t kOpMktype = 5, kOpRmtype = 6, kOpModtype = 35;

// A type's kind and, for the acquiring check, its definition.  `fill` completes the record
// from the entry's arguments (it may read, and a failing read ends the entry).
struct TypeCall {
  vob_mtype_t mtype;
  vob_globalness_t globalness;
  int acquire;
  vob_master_kind_t master_kind;  // label types: 2 asks for a copy mastered locally
  const char *view_tag;
  vob_event_info_t *event;
};

// The eclipse check of a definition named `name` (`type` 0 for a new one).  0 or the check's
// status; a reported eclipse is TBS_ST_ERROR.  With the acquire flag `data` is compared and the
// like types below are handed out in `acquired`.
tbs_status_t check_eclipse(vobh_t vobh, const TypeCall &c, const char *name, uint32_t flags,
                           tbs_dbid_t type, type_data_t *data, AcquireList *acquired);

// Unshared label types acquired from below need one of them mastered in its own VOB.
tbs_status_t check_acquired_mastership(const char *name, const AcquireList &acquired);

// The end of an incomplete walk: the message of `msg` naming the kind, `name` and the
// definition's VOB; TBS_ST_ERROR.
tbs_status_t walk_incomplete(int msg, vob_mtype_t mtype, const char *name, vobh_t def_vobh);

inline constexpr int kMsgRedefineIncomplete = 78;

// Creation: session, pre-operation triggers, eclipse check, the kind's `make(tbs_dbid_t *)`,
// acquisition, the view told and the post-operation triggers.  `build(trig_session_t **)`
// makes the session; `fill(type_data_t *)` completes the compared definition.
template <class Build, class Fill, class Make>
tbs_status_t create_type(vobh_t vobh, const TypeCall &c, const char *name, Build &&build,
                         Fill &&fill, Make &&make, tbs_dbid_t *type) {
  TrigSession session;
  tbs_status_t st = build(session.handle());
  if (st != 0) return st;
  if (session.get() != nullptr && (st = trig_fire_pre_triggers(vobh, session.handle())) != 0)
    return st;
  // A local copy is made from its definition: it can hide nothing and nothing hides it.
  const uint32_t flags = c.globalness == 2 ? 0 : c.globalness == 1 ? 6 : 2;
  AcquireList acquired;
  type_data_t data{};
  if (c.acquire != 0 && (st = fill(&data)) != 0) return st;
  if ((st = check_eclipse(vobh, c, name, flags, 0, &data, &acquired)) != 0) return st;
  if (c.mtype == 20 && c.acquire != 0 && c.master_kind == 2 && acquired.count > 0 &&
      (st = check_acquired_mastership(name, acquired)) != 0)
    return st;
  tbs_dbid_t made = 0;
  st = make(&made);
  if (type != nullptr) *type = made;
  if (st != 0) return st;
  if (c.acquire != 0 && acquired.count > 0)
    (void)type_acquire_locals(vobh, made, acquired.count, acquired.vobhs, acquired.dbids, 0,
                              c.event);
  (void)obj_inval_obj(vobh, made, c.view_tag, kOpMktype, 1);
  if (session.get() != nullptr) (void)trig_fire_post_triggers(vobh, session.handle(), made);
  return 0;
}

// The exported redefinition: globalness check, eclipse check, then either the kind's ordinary
// entry once (`once()`) or, for a global definition, `walk(hierarchy, name)` over it.
template <class Fill, class Once, class Walk>
tbs_status_t redefine_type(vobh_t vobh, tbs_dbid_t type, const TypeCall &c, Fill &&fill,
                           Once &&once, Walk &&walk) {
  tbs_status_t st = acc_check_globalness(kOpModtype, vobh, type, c.globalness);
  if (st != 0) return st;
  vob_type_globalness_t current = 0;
  if ((st = type_get_globalness(vobh, type, &current)) != 0) return st;
  const bool walked = current == 1 && (c.globalness == 1 || c.globalness == 3);
  const uint32_t flags = c.globalness == 1 || walked ? 30 : 18;
  char name[256];
  if ((st = map_obj_get_name(vobh, type, sizeof name, name)) != 0) return st;
  AcquireList acquired;
  type_data_t data{};
  if (c.acquire != 0 && (st = fill(&data)) != 0) return st;
  if ((st = check_eclipse(vobh, c, name, flags, type, &data, &acquired)) != 0) return st;
  if (!walked) {
    st = once();
  } else {
    Hierarchy h;
    if ((st = h.read(vobh, type)) != 0) return st;
    st = walk(h, static_cast<const char *>(name));
  }
  if (st == 0 && c.acquire != 0 && acquired.count > 0)
    (void)type_acquire_locals(vobh, type, acquired.count, acquired.vobhs, acquired.dbids, 0,
                              c.event);
  return st;
}

// The walk of most kinds: the definition first (a failure ends it), then every copy.
template <class First, class Copy>
tbs_status_t walk_definition_first(const Hierarchy &h, vob_mtype_t mtype, const char *name,
                                   First &&first, Copy &&copy) {
  if (tbs_status_t st = first(h.def_vobh(), h.def()); st != 0) return st;
  if (h.each_copy(std::forward<Copy>(copy))) return 0;
  return walk_incomplete(kMsgRedefineIncomplete, mtype, name, h.def_vobh());
}

// The exported deletion: an ordinary type once; a global one (also named by a copy) only with
// `remove_all`, every copy first and then the definition, which stays when a copy does.
// `ordinary(vobh, type, direct)` is the kind's ordinary entry.
tbs_status_t delete_global_type(vobh_t vobh, tbs_dbid_t type, vob_mtype_t mtype, int remove_all,
                                tbs_status_t (*ordinary)(vobh_t, tbs_dbid_t, int, const char *,
                                                         vob_event_info_t *, int),
                                const char *view_tag, vob_event_info_t *event);

// The ordinary deletion after the kind's own test: session "rmtype", the deletion `op()`,
// every view cache dropped, the post-operation triggers with no object.
template <class Op>
tbs_status_t delete_ordinary(vobh_t vobh, tbs_dbid_t type, const char *view_tag,
                             vob_event_info_t *event, Op &&op) {
  return write_steps(
      vobh,
      [&](trig_session_t **s) { return trig_rmtype(vobh, type, 0, view_tag, event, s); },
      std::forward<Op>(op), [&] { (void)utl_inval_all(view_tag, kOpRmtype, 1); }, no_object);
}

// The ordinary redefinition: session "modtype", the redefinition `op()`, the view told about
// the type, the post-operation triggers with it.
template <class Op>
tbs_status_t redefine_ordinary(vobh_t vobh, tbs_dbid_t type, const char *view_tag,
                               vob_event_info_t *event, Op &&op) {
  return write_steps(
      vobh, [&](trig_session_t **s) { return trig_modtype(vobh, type, view_tag, event, s); },
      std::forward<Op>(op), [&] { (void)obj_inval_obj(vobh, type, view_tag, kOpModtype, 1); },
      [&] { return type; });
}

// The supertype and attribute types of a redefinition, by name in a client VOB.  False (after
// message 106 or 107 for each type that client lacks) when one cannot be had.
bool map_types_to_copy(vobh_t def_vobh, vobh_t copy_vobh, tbs_dbid_t supertype,
                       const tbs_dbid_t *attypes, int32_t count, tbs_dbid_t *mapped_supertype,
                       tbs_dbid_t *mapped_attypes);

}  // namespace vob::api

#endif
