// The process engine's pre-operation step: the search for independent guards over every object
// the operation touches, and the lightweight project model's branch check, under the frame of
// a public entry.
#include <cstdio>
#include <cstring>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "proceng_priv.h"
#include "tbs/tbs_status.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/act.h"
#include "vob/activity/proceng.h"
#include "vob/api/vob_chkpnt.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/version/elem.h"
#include "vob_frame.h"

namespace vob::proceng {
namespace {
namespace proceng_preop {

constexpr vob_wkobj_t kWkVobObject = 1;
constexpr vob_wkobj_t kWkIndependentGuard = 26;
constexpr int32_t kGuardBatch = 16;
constexpr int32_t kLockOpModifyElem = 2;
constexpr int32_t kVobKindLightweight = 2;
constexpr vob_mtype_t kMtypeDirElem = 2, kMtypeBranch = 11, kMtypePool = 12, kMtypeEltype = 13,
                      kMtypeBrtype = 14, kMtypeActivity = 28, kMtypeCheckpoint = 33;
constexpr vob_procdef_op_t kOpCreate = 2, kOpRemove = 3, kOpModify = 4, kOpCheckin = 5,
                           kOpCheckout = 6;

bool global_kind(vob_mtype_t m) { return m == 13 || m == 14 || m == 15 || m == 16 || m == 20; }

void print(int kind, int index) { imsg_print(kind, table(), index); }
template <class... Args>
void print(int kind, int index, Args... args) {
  imsg_print(kind, table(), index, args...);
}

// The search's common failure: its step has printed its reasons.
tbs_status_t search_failed() {
  print(IMSG_KIND_ERROR, kMsgNoSearch);
  return kError;
}

// proceng_get_wkobj_dbid.
tbs_status_t get_wkobj_dbid(vobh_t v, vob_wkobj_t number, tbs_dbid_t *dbid) {
  *dbid = 0;
  switch (active(v)) {
    case Active::no: return 0;
    case Active::unreadable: return kError;
    case Active::yes: break;
  }
  if (map_get_wk_obj(v, number, dbid) != 0) {
    print(IMSG_KIND_ERROR, kMsgEngineError);
    print(IMSG_KIND_ERROR, kMsgNoWkObj, map_get_any_vob_name(v));
    return kError;
  }
  return 0;
}

// proceng_check_global_type: the global definition of a local type and its VOB, both none
// when there is none.
tbs_status_t check_global_type(vobh_t v, vob_mtype_t mtype, tbs_dbid_t type, vobh_t *gvob,
                               tbs_dbid_t *gtype) {
  *gvob = nullptr;
  *gtype = 0;
  switch (active(v)) {
    case Active::no: return 0;
    case Active::unreadable: return kError;
    case Active::yes: break;
  }
  // Only element, branch, attribute, hyperlink and label types have global definitions: the
  // look-up of any other type would read its meta-type to answer none.
  if (!global_kind(mtype)) return 0;
  const tbs_status_t st = type_find_gtype(v, type, gvob, gtype);
  if (st == 0) return 0;
  print(IMSG_KIND_ERROR, kMsgEngineError);
  char name[kNameSize];
  if (get_obj_name(mtype, name, v, type, nullptr, sizeof name) == 0)
    print(IMSG_KIND_ERROR, kMsgNoGtypeOf, utl_mtype_to_str(mtype), name, tbs_strerror(st));
  else
    print(IMSG_KIND_ERROR, kMsgNoGtype, utl_mtype_to_str(mtype), tbs_strerror(st));
  *gvob = nullptr;
  *gtype = 0;
  return kError;
}

// proceng_report_guard_act: one line naming the guard and what it guards.
tbs_status_t report_guard_act(proceng_sess_t *s, vobh_t guard_vob, tbs_dbid_t guard,
                              vobh_t v, vob_mtype_t mtype, tbs_dbid_t obj) {
  const char *kind = table()->texts[kMsgIndependent];
  char guard_sel[kNameSize];
  if (obj_get_selector(guard_vob, guard, sizeof guard_sel, guard_sel) != 0) {
    print(IMSG_KIND_WARNING, kMsgNoGuardName, kind, map_get_any_vob_name(guard_vob));
    return kError;
  }
  char obj_text[kNameSize];
  obj_text[0] = '\0';
  if (obj_to_sel(obj_text, v, mtype, obj, s->view_tag, sizeof obj_text) != 0) {
    print(IMSG_KIND_WARNING, kMsgNoReportName, kind, map_get_any_vob_name(v));
    return kError;
  }
  char prefix[128] = "";
  if (!has_selector(mtype)) snprintf(prefix, sizeof prefix, "%s ", utl_mtype_to_str(mtype));
  imsg_print(IMSG_KIND_OK, table(), kMsgGuardFor, guard_sel, kind, prefix, obj_text);
  return 0;
}

// A far end that is no guard activity: the object's name (or its VOB's) in the message.
void print_unreachable_guard(proceng_sess_t *s, vobh_t v, vob_mtype_t mtype, tbs_dbid_t obj) {
  print(IMSG_KIND_ERROR, kMsgEngineError);
  char name[kNameSize];
  name[0] = '\0';
  if (get_obj_name(mtype, name, v, obj, s->view_tag, sizeof name) == 0)
    print(IMSG_KIND_ERROR, kMsgNoIguardOf, utl_mtype_to_str(mtype), name);
  else
    print(IMSG_KIND_ERROR, kMsgNoIguardInVob, utl_mtype_to_str(mtype), map_get_any_vob_name(v));
}

// proceng_determine_iguard_act: records the guard activities of `obj` in `v` with role 0x80.
// Its failures have printed their reasons; the search adds its own line.
tbs_status_t determine_iguard_act(proceng_sess_t *s, vobh_t v, vob_mtype_t mtype,
                                  tbs_dbid_t obj) {
  switch (active(s->vobh)) {
    case Active::no: return 0;
    case Active::unreadable: return kError;
    case Active::yes: break;
  }
  // Activities carry no guard flag of their own and are always searched.
  if (mtype != kMtypeActivity) {
    int guarded = 0;
    if (obj_get_guard_flag(v, obj, &guarded) != 0) {
      print(IMSG_KIND_ERROR, kMsgEngineError);
      print(IMSG_KIND_ERROR, kMsgNoGuardFlag, map_get_any_vob_name(v));
      return kError;
    }
    if (!guarded) return 0;
  }
  tbs_dbid_t hltype = 0;
  if (get_wkobj_dbid(v, kWkIndependentGuard, &hltype) != 0) return kError;
  // A VOB without the guard hyperlink type holds no guard hyperlinks; its type 0 would ask
  // for hyperlinks of every type.
  if (hltype == 0) return 0;
  ob_cursor_t *cursor = nullptr;
  for (;;) {
    vobh_t far_vobs[kGuardBatch];
    tbs_dbid_t far_dbids[kGuardBatch];
    int unavailable[kGuardBatch];
    int32_t n = 0;
    // Tolerant of far VOBs that cannot be found: such a guard is an end out of reach, which
    // the search reports in its own words, not a failure to read the hyperlinks.
    if (obj_next_hlink_objs_genl(v, obj, hltype, 0, 1, 1, &cursor, kGuardBatch, far_vobs,
                                 far_dbids, unavailable, &n) != 0) {
      (void)ob_cursor_close(v, &cursor);
      print(IMSG_KIND_ERROR, kMsgEngineError);
      print(IMSG_KIND_ERROR, kMsgNoScan, map_get_any_vob_name(v));
      return kError;
    }
    if (cursor == nullptr) return 0;
    for (int32_t i = 0; i < n; ++i) {
      if (unavailable[i] || far_vobs[i] == nullptr || far_dbids[i] == 0) {
        (void)ob_cursor_close(v, &cursor);
        print_unreachable_guard(s, v, mtype, obj);
        return kError;
      }
      if (!augment_pvob_rec_array(s, far_vobs[i], far_dbids[i], PROCENG_ROLE_IGUARD)) {
        (void)ob_cursor_close(v, &cursor);
        no_storage();
        return kError;
      }
      // A guard that cannot be named in the report guards all the same.
      if (reporting(2)) (void)report_guard_act(s, far_vobs[i], far_dbids[i], v, mtype, obj);
    }
  }
}

bool defer(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t obj) {
  if (defer_item_sel(s, mtype, obj)) return true;
  no_storage();
  return false;
}

// The guards of a type's global definition (when it has one) and then of the type.
tbs_status_t global_then_local(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t type) {
  vobh_t gvob = nullptr;
  tbs_dbid_t gtype = 0;
  if (check_global_type(s->vobh, mtype, type, &gvob, &gtype) != 0) return kError;
  if (gtype != 0 && determine_iguard_act(s, gvob, mtype, gtype) != 0) return kError;
  if (determine_iguard_act(s, s->vobh, mtype, type) != 0) return kError;
  return defer(s, mtype, type) ? 0 : kError;
}

// The type of `obj` (named as `mtype` when it cannot be read).
tbs_status_t type_of(proceng_sess_t *s, vob_mtype_t mtype, tbs_dbid_t obj, tbs_dbid_t *type) {
  *type = 0;
  if (map_obj_get_type(s->vobh, obj, type) == 0) return 0;
  print(IMSG_KIND_ERROR, kMsgEngineError);
  char name[kNameSize];
  name[0] = '\0';
  if (get_obj_name(mtype, name, s->vobh, obj, s->view_tag, sizeof name) == 0)
    print(IMSG_KIND_ERROR, kMsgNoTypeOf, utl_mtype_to_str(mtype), name);
  return kError;
}

// The VOB-level part: the VOB objects of the administrative VOBs, then the session VOB's.
tbs_status_t vob_guards(proceng_sess_t *s) {
  int32_t count = 0;
  vobh_t *admins = nullptr;
  if (ob_get_admin_vobs(s->vobh, 1, STG_AREA_HEAP, &count, &admins) != 0) return kError;
  tbs_status_t st = 0;
  for (int32_t i = 0; i < count && st == 0; ++i) {
    tbs_dbid_t vob_object = 0;
    st = get_wkobj_dbid(admins[i], kWkVobObject, &vob_object);
    if (st == 0) st = determine_iguard_act(s, admins[i], 1, vob_object);
  }
  stg_free(admins);
  if (st != 0) return st;
  tbs_dbid_t vob_object = 0;
  if (get_wkobj_dbid(s->vobh, kWkVobObject, &vob_object) != 0) return kError;
  if (determine_iguard_act(s, s->vobh, 1, vob_object) != 0) return kError;
  return defer(s, 1, vob_object) ? 0 : kError;
}

// The operation's object, its type and, for a checkpoint, its activity.
tbs_status_t object_guards(proceng_sess_t *s) {
  const vob_mtype_t m = s->mtype;
  if (determine_iguard_act(s, s->vobh, m, s->obj) != 0 || !defer(s, m, s->obj)) return kError;
  if (m == kMtypeActivity &&
      !augment_pvob_rec_array(s, s->vobh, s->obj, PROCENG_ROLE_OWN_OBJ)) {
    no_storage();
    return kError;
  }
  if (m == 2 || m == 5 || m == 10 || m == 11 || m == 24 || m == 28 || m == 30) {
    tbs_dbid_t type = 0;
    if (type_of(s, m, s->obj, &type) != 0) return kError;
    int32_t type_mtype = 0;
    if (map_obj_get_mtype(s->vobh, type, &type_mtype) != 0) {
      print(IMSG_KIND_ERROR, kMsgEngineError);
      print(IMSG_KIND_ERROR, kMsgNoMtype);
      return kError;
    }
    // Here the local type comes before its global definition.
    if (determine_iguard_act(s, s->vobh, type_mtype, type) != 0 || !defer(s, type_mtype, type))
      return kError;
    vobh_t gvob = nullptr;
    tbs_dbid_t gtype = 0;
    if (check_global_type(s->vobh, type_mtype, type, &gvob, &gtype) != 0) return kError;
    if (gtype != 0 && determine_iguard_act(s, gvob, type_mtype, gtype) != 0) return kError;
  }
  if (m == kMtypeCheckpoint) {
    vob_checkpoint_info_t info{};
    if (vob_chkpnt_get_info(s->vobh, s->obj, s->area, &info) != 0) return kError;
    if (determine_iguard_act(s, s->vobh, kMtypeActivity, info.dbid) != 0 ||
        !defer(s, kMtypeActivity, info.dbid))
      return kError;
  }
  return 0;
}

tbs_status_t search(proceng_sess_t *s, bool repeat) {
  if (!repeat && vob_guards(s) != 0) return kError;
  if (s->type != 0 && global_then_local(s, s->type_mtype, s->type) != 0) return kError;
  if (s->elem != 0) {
    tbs_dbid_t eltype = 0;
    if (type_of(s, s->elem_mtype, s->elem, &eltype) != 0) return kError;
    if (global_then_local(s, kMtypeEltype, eltype) != 0) return kError;
    if (s->pool != 0 && s->elem_mtype != kMtypeDirElem) {
      tbs_dbid_t pool = 0;
      if (elem_get_pool(s->vobh, s->elem, 1, &pool) != 0) {
        print(IMSG_KIND_ERROR, kMsgEngineError);
        char name[kNameSize];
        if (get_obj_name(kMtypeEltype, name, s->vobh, eltype, nullptr, sizeof name) == 0)
          print(IMSG_KIND_ERROR, kMsgNoPool, name);
        return kError;
      }
      if (pool != 0 && determine_iguard_act(s, s->vobh, kMtypePool, pool) != 0) return kError;
    }
  }
  if (s->branch != 0) {
    tbs_dbid_t brtype = 0;
    if (type_of(s, kMtypeBranch, s->branch, &brtype) != 0) return kError;
    if (global_then_local(s, kMtypeBrtype, brtype) != 0) return kError;
  }
  if (s->elem != 0 && (determine_iguard_act(s, s->vobh, s->elem_mtype, s->elem) != 0 ||
                       !defer(s, s->elem_mtype, s->elem)))
    return kError;
  if (s->branch != 0 && (determine_iguard_act(s, s->vobh, kMtypeBranch, s->branch) != 0 ||
                         !defer(s, kMtypeBranch, s->branch)))
    return kError;
  if (s->version != 0 && (determine_iguard_act(s, s->vobh, s->version_mtype, s->version) != 0 ||
                          !defer(s, s->version_mtype, s->version)))
    return kError;
  if (s->obj != 0 && object_guards(s) != 0) return kError;
  return 0;
}

// proceng_find_guards.
tbs_status_t find_guards(proceng_sess_t *s, bool repeat) {
  switch (active(s->vobh)) {
    case Active::no: return 0;
    case Active::unreadable: return search_failed();
    case Active::yes: break;
  }
  if (search(s, repeat) != 0) return search_failed();
  // The type has been searched: a second search of this session does not look at it again.
  s->type = 0;
  s->type_mtype = 0;
  return 0;
}

// proceng_qsm_check: a branch guarded in a lightweight project VOB.
tbs_status_t qsm_check(proceng_sess_t *s) {
  switch (active(s->vobh)) {
    case Active::no: return 0;
    case Active::unreadable: return kError;
    case Active::yes: break;
  }
  const bool applies = s->mtype == kMtypeBrtype || s->op == kOpCheckin || s->op == kOpCheckout ||
                       (s->mtype == kMtypeBranch &&
                        (s->op == kOpCreate || s->op == kOpRemove || s->op == kOpModify));
  if (!applies) return 0;
  vobh_t pvob = nullptr;
  tbs_dbid_t guard = 0, work = 0;
  for (uint32_t i = 0; i < s->pvob_count; ++i) {
    const proceng_pvob_rec_t &rec = s->pvobs[i];
    int kind = 0;
    if (tbs_status_t st = map_get_vob_type(rec.vobh, &kind); st != 0) return st;
    if (kind != kVobKindLightweight || rec.count == 0) continue;
    pvob = rec.vobh;
    for (uint32_t a = 0; a < rec.count; ++a) {
      if (rec.roles[a] == PROCENG_ROLE_IGUARD) guard = rec.acts[a];
      if (rec.roles[a] == PROCENG_ROLE_WORK) work = rec.acts[a];
    }
  }
  if (pvob == nullptr || guard == 0) return 0;
  if (s->op == kOpRemove && s->mtype == kMtypeBrtype) {
    print(IMSG_KIND_ERROR, kMsgNoBrtypeRemoval);
    return kError;
  }
  credutl_sid_credentials_t credentials{};
  if (credutl_get_sid_credentials(&credentials) != 0) return kError;
  if (tbs_status_t st = acc_check_locks_on_obj(pvob, guard, 0, kLockOpModifyElem, &credentials);
      st != 0)
    return st;
  if (s->mtype == kMtypeBrtype ||
      (s->mtype == kMtypeBranch && (s->op == kOpRemove || s->op == kOpModify)))
    return 0;
  if (work == 0) {
    print(IMSG_KIND_ERROR, kMsgNeedActivity);
    return kError;
  }
  int ancestor = 0;
  if (tbs_status_t st = act_is_ancestor(pvob, guard, work, &ancestor); st != 0) return st;
  if (!ancestor) {
    print(IMSG_KIND_ERROR, kMsgNotConsistent);
    return kError;
  }
  return 0;
}

// The frame of the three entries: `work` under a clean-up frame; a fault below aborts what is
// open on the handle and passes on; the failure rule, then the transaction check.
template <class Work>
tbs_status_t step(const char *name, int line, proceng_sess_t *s, Work &&work) {
  if (s == nullptr) return 0;
  switch (active(s->vobh)) {
    case Active::no: return 0;
    case Active::unreadable: return failure_rule(kError);
    case Active::yes: break;
  }
  vobh_t vobh = s->vobh;
  const vob::api::Site site{name, kModule, line, kSubsystem};
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t { return failure_rule(work()); });
}

}  // namespace proceng_preop
}  // namespace
}  // namespace vob::proceng

extern "C" {

tbs_status_t proceng_preop(proceng_sess_t *session) {
  return vob::proceng::proceng_preop::step(
      "proceng_preop", __LINE__, session, [&]() -> tbs_status_t {
        if (tbs_status_t st = vob::proceng::proceng_preop::find_guards(session, false); st != 0)
          return st;
        return session->pvob_count > 0 ? vob::proceng::proceng_preop::qsm_check(session) : 0;
      });
}

tbs_status_t proceng_preop_first(proceng_sess_t *session) {
  return vob::proceng::proceng_preop::step(
      "proceng_preop_first", __LINE__, session,
      [&]() -> tbs_status_t { return vob::proceng::proceng_preop::find_guards(session, false); });
}

tbs_status_t proceng_preop_repeat(proceng_sess_t *first, proceng_sess_t *session) {
  return vob::proceng::proceng_preop::step(
      "proceng_preop_repeat", __LINE__, session, [&]() -> tbs_status_t {
        if (first != nullptr && first->pvob_count > 0) {
          proceng_pvob_rec_t *copy = vob::proceng::copy_pvob_recs(first->pvobs, first->pvob_count);
          if (copy == nullptr) {
            vob::proceng::no_storage();
            return vob::proceng::kError;
          }
          vob::proceng::free_pvob_recs(session->pvobs, session->pvob_count);
          session->pvobs = copy;
          session->pvob_count = first->pvob_count;
          session->pvob_room = first->pvob_count < 2 ? 2 : first->pvob_count;
        }
        return vob::proceng::proceng_preop::find_guards(session, true);
      });
}

}  // extern "C"
