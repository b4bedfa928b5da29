// The sessions of operations that change an object without being specific to its kind (locks,
// protection, event comments, mastership, type changes), chosen by the object's meta-type:
// element trigger types for elements, versions and branches, type trigger types naming the
// type for type objects, the project-model rules for project-model objects; and the builders
// that hand their operation's texts to that choice, with the rolemap builder beside them.
#include <cstdio>
#include <cstring>
#include <string>

#include "map_priv.h"
#include "trig_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {

using namespace vob::trig;

constexpr vob_op_t kOpLock = 8, kOpUnlock = 9, kOpProtect = 30, kOpChevent = 44;
constexpr vob_op_t kOpChmaster = 49, kOpReqmaster = 111, kOpSetrolemap = 127;
constexpr vob_mtype_t kKeyEltype = 13, kKeyBrtype = 14;
constexpr vob_mtype_t kMtypeTrtype = 17, kMtypeBranch = 11, kMtypePolicy = 43,
                      kMtypeRolemap = 44;
// Both numbers index the message table that `_tbs_cmsg_tbs_msg_table_adr` returns, not the
// engine's own `Msg` enum, so they are logged with `tbs_log_int_error` directly and never through
// `int_error`.
constexpr int kCommonBufferTooSmall = 45;
constexpr int kCommonInvalidArgs = 38;

// Meta-types 43 and 44 count as type objects here although they sit just past the range of
// `is_sfm_object`. The two sets must stay disjoint, because `trig_obj` takes the first that
// answers true.
bool is_type_object(vob_mtype_t m) {
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}
// 29 is left out on purpose of the range: it belongs to `is_type_object`.
bool is_sfm_object(vob_mtype_t m) { return m == 28 || (m >= 30 && m <= 42); }

// The variable is set only after the name has been read, so a failed lookup leaves its former
// value in place.
tbs_status_t set_name_of(vobh_t v, tbs_dbid_t dbid, int id) {
  char name[256];
  name[0] = '\0';
  const tbs_status_t st = map_obj_get_name(v, dbid, sizeof name, name);
  return st != 0 ? st : trig_set_ev(id, name);
}

// The operation's texts: protect's owner, group and mode; the two replicas of mastership.
tbs_status_t set_texts(vob_op_t op, const trig_texts_t *texts) {
  // A null record stands for one whose slots are all empty, so a protect without texts still sets
  // its three variables, to empty strings, instead of leaving earlier values there.
  static const trig_texts_t kNone{};
  const trig_texts_t &t = texts != nullptr ? *texts : kNone;
  tbs_status_t st = 0;
  if (op == kOpProtect) {
    if ((st = trig_set_ev(EV_CHOWN, t.slot[0])) != 0) return st;
    if ((st = trig_set_ev(EV_CHGRP, t.slot[1])) != 0) return st;
    return trig_set_ev(EV_CHMOD, t.slot[2]);
  }
  // For both mastership operations slot 0 is the replica the object comes from and slot 1 the one
  // it goes to; the builders below must fill them in that order.
  if (op == kOpChmaster || op == kOpReqmaster) {
    if ((st = trig_set_ev(EV_FREPLICA, t.slot[0])) != 0) return st;
    return trig_set_ev(EV_TREPLICA, t.slot[1]);
  }
  // The remaining operations carry no texts, so a null or filled record makes no difference to
  // them.
  return 0;
}

// A text copied into a slot; one that does not fit is refused before anything is touched.
tbs_status_t fill_slot(char (&slot)[kTextSlot], const char *text, int line) {
  slot[0] = '\0';
  if (text == nullptr || text[0] == '\0') return 0;
  // The terminator needs a place too: with a slot of 256, a text of 255 characters fits and one of
  // 256 is refused.
  if (strlen(text) >= kTextSlot) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCommonBufferTooSmall, kModule,
                      line, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(slot, text, strlen(text) + 1);
  return 0;
}

// Logs and hands back the status in one step, so that a builder can return it directly. `line` is
// the caller's, which makes the log point at the failed check and not here.
tbs_status_t invalid_args(const char *routine, int line) {
  tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, kModule, line,
                    nullptr, routine);
  return TBS_ST_EINVAL;
}

// The name of replica `replica` into a slot.
tbs_status_t replica_name(vobh_t v, tbs_dbid_t replica, char (&slot)[kTextSlot]) {
  slot[0] = '\0';
  return obj_get_name_sil(v, replica, sizeof slot, slot);
}

}  // namespace

namespace vob::trig {

// Covers fewer meta-types than `is_type_object`: 27 and 29 are type objects but give `EV_NULL`, so
// `trig_modify_type` has to cope with a type that has no name variable.
int name_ev_of(vob_mtype_t m) {
  switch (m) {
    case 13: return EV_ELTYPE;
    case 14: return EV_BRTYPE;
    case 15: return EV_ATTYPE;
    case 16: return EV_HLTYPE;
    case 17: return EV_TRTYPE;
    case 18: return EV_RPTYPE;
    case 20: return EV_LBTYPE;
    case 43: return EV_POLICY;
    case 44: return EV_ROLEMAP;
    default: return EV_NULL;
  }
}

}  // namespace vob::trig

extern "C" {

// Finds the element, and for a version or branch also the branch, then builds the session on the
// element's trigger types. The two callbacks share `eltype` and `brtype`: the filter reads them
// and the variables step turns them into names, so the filter must have run first.
tbs_status_t trig_modify_obj(vob_op_t op, vobh_t v, tbs_dbid_t obj, vob_mtype_t mtype,
                             const trig_texts_t *texts, const char *view_tag,
                             vob_event_info_t *event, trig_session_t **session) {
  // Cleared before the lookups, so that each early return leaves the caller with no session.
  if (session != nullptr) *session = nullptr;
  tbs_dbid_t elem = 0, branch = 0;
  tbs_status_t st = 0;
  const bool version = mtype == 3 || mtype == 6 || mtype == 8;
  if (mtype == 2 || mtype == 5) {
    elem = obj;
  } else if (version) {
    if ((st = ver_get_branch(v, obj, &branch)) != 0) return st;
    if ((st = ver_get_elem(v, obj, &elem)) != 0) return st;
  } else if (mtype == kMtypeBranch) {
    branch = obj;
    if ((st = branch_get_elem(v, obj, &elem)) != 0) return st;
  } else {
    // Any other meta-type has no trigger types to consult here: status 0 and a null session let
    // the operation go on without firing.
    return 0;
  }
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_modify_obj";
  a.op = op;
  // Trigger types are looked up on the element even when the operation is on one of its versions
  // or branches.
  a.fetch_obj = elem;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t eltype = 0, brtype = 0;
  auto filter = [&](Build &b) -> tbs_status_t {
    // Only trigger types of object kind 2 can apply to an element, version or branch; kind 0 marks
    // the rest as dropped without moving the arrays, whose indexes run in parallel.
    for (int32_t i = 0; i < b.cand.count; ++i)
      if (b.cand.infos[i].obj_kind != 2) b.cand.infos[i].kind = 0;
    tbs_status_t s = map_obj_get_type(v, elem, &eltype);
    // For an element `branch` is 0, so `brtype` stays 0 and no `BRTYPE` is set below.
    if (s == 0 && branch != 0) s = map_obj_get_type(v, branch, &brtype);
    if (s != 0) return s;
    for (int32_t i = 0; i < b.cand.count; ++i) {
      vob_trtype_info_t &info = b.cand.infos[i];
      // Both keys have to admit the object: a trigger type that accepts the element type but
      // refuses the branch type is dropped.
      if (!trig_type_match(&info, eltype, kKeyEltype, 0) ||
          !trig_type_match(&info, brtype, kKeyBrtype, 0))
        info.kind = 0;
    }
    return 0;
  };
  auto vars = [&](Build &b) -> tbs_status_t {
    tbs_status_t s = set_name_of(v, eltype, EV_ELTYPE);
    if (s == 0 && branch != 0) s = set_name_of(v, brtype, EV_BRTYPE);
    if (s == 0) s = trig_set_ev(EV_MTYPE, utl_mtype_to_str(mtype));
    std::string pn;
    if (s == 0) s = obj_pname(b, elem, 64, &pn);
    if (s != 0) return s;
    // `ID_STR` is the version identifier for a version and the branch pathname for a branch; the
    // same text is then joined to the element's pathname for `XPN`.
    if (version || mtype == kMtypeBranch) {
      char idstr[1024];
      idstr[0] = '\0';
      s = version ? ver_get_idstr(v, obj, sizeof idstr, idstr)
                  : branch_get_pname(v, obj, sizeof idstr, idstr);
      if (s == 0) s = trig_set_ev(EV_ID_STR, idstr);
      if (s == 0) s = set_pn_xpn(b, pn, idstr);
    } else if (!pn.empty()) {
      // An element's XPN is its pathname itself.
      s = trig_set_ev(EV_XPN, pn.c_str());
      // `XPN` keeps a trailing extended-naming symbol while `set_pn` strips it, so the two can
      // differ for an element.
      if (s == 0) s = set_pn(pn);
    }
    return s != 0 ? s : set_texts(op, texts);
  };
  // The callbacks hold references to this function's locals and so may run only during this call.
  return build_session(a, filter, vars, session);
}

// Builds the session for a type object: a trigger type stays only if one of its restrictions names
// this type or its whole meta-type. `force` matters just for trigger types, and `new_name` is null
// unless the type gets a new name.
tbs_status_t trig_modify_type(vob_op_t op, vobh_t v, tbs_dbid_t type, int force,
                              const char *new_name, const trig_texts_t *texts,
                              const char *view_tag, vob_event_info_t *event,
                              trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_modify_type";
  a.op = op;
  a.fetch_obj = type;
  a.view_tag = view_tag;
  a.event = event;
  int32_t m = 0;
  // The filter changes the arguments through this pointer while the build is under way, so
  // `build_session` has to read `continue_on_error` after the filter, not before.
  BuildArgs *args = &a;
  auto filter = [&](Build &b) -> tbs_status_t {
    for (int32_t i = 0; i < b.cand.count; ++i)
      if (b.cand.infos[i].obj_kind != 1) b.cand.infos[i].kind = 0;
    tbs_status_t s = map_obj_get_mtype(v, type, &m);
    if (s != 0) return s;
    // Forcing needs privilege: a status other than 0 from the check ends the build before the
    // session is made tolerant.
    if (force != 0 && m == kMtypeTrtype) {
      if ((s = map_is_privileged(v, 0)) != 0) return s;
      // A forced change of a trigger type: no action may refuse it.
      args->continue_on_error = 1;
    }
    // A restriction with dbid 0 covers every type of its meta-type. With `m` 13 and `type` 500,
    // the pairs (13, 0) and (13, 500) keep the trigger type, while (13, 501) and (14, 0) do not.
    // An empty restriction list names nothing, so it is dropped as well.
    for (int32_t i = 0; i < b.cand.count; ++i) {
      vob_trtype_info_t &info = b.cand.infos[i];
      bool named = false;
      for (int32_t r = 0; r < info.restriction_count && !named; ++r)
        named = info.restrictions[r].mtype == m &&
                (info.restrictions[r].dbid == type || info.restrictions[r].dbid == 0);
      if (!named) info.kind = 0;
    }
    return 0;
  };
  auto vars = [&](Build &) -> tbs_status_t {
    tbs_status_t s = trig_set_ev(EV_MTYPE, utl_mtype_to_str(m));
    if (s == 0 && new_name != nullptr) s = trig_set_ev(EV_NEW_TYPE, new_name);
    if (s != 0) return s;
    if (const int id = name_ev_of(m); id != EV_NULL) {
      if ((s = set_name_of(v, type, id)) != 0) return s;
    } else {
      // A missing name variable is logged but does not end the build; the session goes on with
      // `MTYPE` alone to tell the kind.
      int_error(MSG_UNKNOWN_MTYPE, __LINE__, int(m));
    }
    return set_texts(op, texts);
  };
  return build_session(a, filter, vars, session);
}

// Answers 1 as soon as one restriction admits the object. Which keys count depends on the feature
// level: 35 to 42 from level 7 on, only 28 below it. An empty list gives 0, unlike
// `trig_sfm_type_match`, which lets an unrestricted trigger type through.
int trig_sfm_obj_match(vob_objsel_kind_t k, vobh_t, const vob_trtype_info_t *info,
                       tbs_dbid_t obj, int32_t level) {
  if (info == nullptr || info->kind == 0) return 0;
  for (int32_t i = 0; i < info->restriction_count; ++i) {
    const vob_mtype_t c = info->restrictions[i].mtype;
    const tbs_dbid_t x = info->restrictions[i].dbid;
    const bool model = level >= 7 ? (c >= 35 && c <= 42) : c == 28;
    if (model) {
      // Dbid 0 is a wildcard only for key 41 with selector kind 39; since key 41 counts only from
      // level 7, this cannot match below it.
      if (x == 0 && c == 41 && k == 39) return 1;
      // These dbids stand for a whole selector kind and not for one object: a restriction with
      // dbid 56 admits each object of kind 35, whatever `obj` is.
      if ((x == 34 && k == 18) || (x == 55 && k == 34) || (x == 56 && k == 35) ||
          (x == 57 && k == 36) || (x == 61 && k == 38))
        return 1;
      if (x != 0 && x == obj) return 1;
    } else if (c == 33 && k == 39) {
      // Key 33 lies outside both sets of model keys, so it is honoured at each feature level, and
      // dbid 0 admits any object of kind 39.
      if (x == 0 || x == obj) return 1;
    }
  }
  return 0;
}

// Writes an object's selector text from its name and the VOB's mount directory. A null handle or
// dbid 0 gives an empty text with status 0, so callers that require an object must check that
// themselves, as `selector_of` does.
tbs_status_t trig_sfm_objsel(vobh_t v, size_t size, char *buffer, tbs_dbid_t obj) {
  if (buffer == nullptr || size == 0) return TBS_ST_EINVAL;
  buffer[0] = '\0';
  if (v == nullptr || obj == 0) return 0;
  char name[1025];
  name[0] = '\0';
  tbs_status_t st = map_obj_get_name(v, obj, sizeof name, name);
  if (st != 0) return st;
  const char *mount = nullptr;
  if ((st = map_get_mount_dir_pname(v, 0, 1, &mount)) != 0) return st;
  // Any failure to form the text is reported as too long, and the buffer is emptied so that no
  // partial selector can be read.
  if (utl_create_objsel(0, name, mount, size, buffer) != 0) {
    buffer[0] = '\0';
    return TBS_ST_ENAMETOOLONG;
  }
  return 0;
}

// Builds the session for a project-model object from trigger types of object kind 3, with
// `trig_sfm_obj_match` deciding which stay.
tbs_status_t trig_modify_sfm_obj(vob_op_t op, vobh_t v, tbs_dbid_t obj,
                                 const trig_texts_t *texts, const char *view_tag,
                                 vob_event_info_t *event, trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_modify_sfm_obj";
  a.op = op;
  a.fetch_obj = obj;
  a.view_tag = view_tag;
  a.event = event;
  auto filter = [&](Build &b) -> tbs_status_t {
    for (int32_t i = 0; i < b.cand.count; ++i)
      if (b.cand.infos[i].obj_kind != 3) b.cand.infos[i].kind = 0;
    int32_t m = 0;
    vob_objsel_kind_t k = 0;
    int32_t level = 0;
    tbs_status_t s = map_obj_get_mtype(v, obj, &m);
    if (s == 0) s = obj_get_selector_kind(v, obj, &k);
    if (s == 0) s = map_get_feature_level(v, &level);
    if (s != 0) return s;
    for (int32_t i = 0; i < b.cand.count; ++i)
      if (!trig_sfm_obj_match(k, v, &b.cand.infos[i], obj, level)) b.cand.infos[i].kind = 0;
    return 0;
  };
  auto vars = [&](Build &) -> tbs_status_t {
    char sel[1025];
    sel[0] = '\0';
    // A selector that cannot be read is no reason to stop: `SFM_OBJECT` is then not set here and
    // the build continues.
    if (obj_get_selector(v, obj, sizeof sel, sel) == 0) {
      if (tbs_status_t s = trig_set_ev(EV_SFM_OBJECT, sel); s != 0) return s;
    }
    return set_texts(op, texts);
  };
  return build_session(a, filter, vars, session);
}

// The common entry of the builders below: reads the meta-type and hands over to one of three
// builders. Any failure to read it comes back as `TBS_ST_ERROR`, not as the original status.
tbs_status_t trig_obj(trig_session_t **session, tbs_dbid_t obj, vobh_t v, vob_op_t op,
                      const trig_texts_t *texts, const char *view_tag,
                      vob_event_info_t *event) {
  trace_called("trig_obj");
  // A null `session` is refused here, whereas the three builders it calls accept one.
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  int32_t m = 0;
  if (map_obj_get_mtype(v, obj, &m) != 0) return TBS_ST_ERROR;
  if (is_type_object(m))
    return trig_modify_type(op, v, obj, 0, nullptr, texts, view_tag, event, session);
  if (is_sfm_object(m)) return trig_modify_sfm_obj(op, v, obj, texts, view_tag, event, session);
  // What is neither a type nor a project-model object ends here, including meta-types that
  // `trig_modify_obj` answers with no session.
  return trig_modify_obj(op, v, obj, m, texts, view_tag, event, session);
}

// Works out which replica goes in which slot before choosing the session. Normally `replica` is
// the destination and the object's present master the source. For a branch with `instances` set,
// `replica` goes into the source slot and the master of the branch's type into the destination
// slot.
tbs_status_t trig_chmaster(vobh_t v, tbs_dbid_t obj, const char *replica, int instances,
                           const char *view_tag, vob_event_info_t *event,
                           trig_session_t **session) {
  trace_called("trig_chmaster");
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  if (replica == nullptr) return invalid_args("trig_chmaster", __LINE__);
  trig_texts_t t{};
  int32_t m = 0;
  tbs_status_t st = 0;
  // The meta-type is read only when `instances` asks for it; otherwise `m` stays 0 and the
  // ordinary case below is taken.
  if (instances != 0 && (st = map_obj_get_mtype(v, obj, &m)) != 0) return st;
  tbs_dbid_t master = 0;
  if (instances != 0 && m == kMtypeBranch) {
    if ((st = fill_slot(t.slot[0], replica, __LINE__)) != 0) return st;
    tbs_dbid_t brtype = 0;
    if ((st = map_obj_get_type(v, obj, &brtype)) != 0) return st;
    if ((st = obj_get_master(v, brtype, 0, &master)) != 0) return st;
    if ((st = replica_name(v, master, t.slot[1])) != 0) return st;
  } else {
    // The given name is checked for length before the master is looked up, so one that is too long
    // fails without any query.
    if ((st = fill_slot(t.slot[1], replica, __LINE__)) != 0) return st;
    if ((st = obj_get_master(v, obj, 0, &master)) != 0) return st;
    if ((st = replica_name(v, master, t.slot[0])) != 0) return st;
  }
  return trig_obj(session, obj, v, kOpChmaster, &t, view_tag, event);
}

// The caller supplies both replicas, so no master is looked up. The parameters come destination
// first but the slots source first, hence slot 1 before slot 0.
tbs_status_t trig_reqmaster(vobh_t v, tbs_dbid_t obj, const char *to_replica,
                            const char *from_replica, const char *view_tag,
                            vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_reqmaster");
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  if (to_replica == nullptr || from_replica == nullptr)
    return invalid_args("trig_reqmaster", __LINE__);
  trig_texts_t t{};
  tbs_status_t st = fill_slot(t.slot[1], to_replica, __LINE__);
  if (st == 0) st = fill_slot(t.slot[0], from_replica, __LINE__);
  if (st != 0) return st;
  return trig_obj(session, obj, v, kOpReqmaster, &t, view_tag, event);
}

// Owner, group and mode go to slots 0, 1 and 2, the order `set_texts` reads. A null or empty one
// leaves its slot empty, and the variable is then set to the empty text.
tbs_status_t trig_protect(vobh_t v, tbs_dbid_t obj, const char *owner, const char *group,
                          const char *mode, const char *view_tag, vob_event_info_t *event,
                          trig_session_t **session) {
  trace_called("trig_protect");
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  trig_texts_t t{};
  tbs_status_t st = fill_slot(t.slot[0], owner, __LINE__);
  if (st == 0) st = fill_slot(t.slot[1], group, __LINE__);
  if (st == 0) st = fill_slot(t.slot[2], mode, __LINE__);
  if (st != 0) return st;
  return trig_obj(session, obj, v, kOpProtect, &t, view_tag, event);
}

// Has no texts to pass on and leaves the check for a null `session` to `trig_obj`, as the lock and
// unlock builders do.
tbs_status_t trig_chevent(vobh_t v, tbs_dbid_t obj, const char *view_tag,
                          vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_chevent");
  return trig_obj(session, obj, v, kOpChevent, nullptr, view_tag, event);
}

tbs_status_t trig_lock(vobh_t v, tbs_dbid_t obj, const char *view_tag, vob_event_info_t *event,
                       trig_session_t **session) {
  trace_called("trig_lock");
  return trig_obj(session, obj, v, kOpLock, nullptr, view_tag, event);
}

tbs_status_t trig_unlock(vobh_t v, tbs_dbid_t obj, const char *view_tag,
                         vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_unlock");
  return trig_obj(session, obj, v, kOpUnlock, nullptr, view_tag, event);
}

// Does not go through `trig_obj`, because its rules differ. For a policy or rolemap, type trigger
// types must match the object itself; for anything else, each candidate of object kind 2 stays,
// with no check of its type restrictions.
tbs_status_t trig_setrolemap(vobh_t v, tbs_dbid_t obj, tbs_dbid_t rolemap,
                             const char *view_tag, vob_event_info_t *event,
                             trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_setrolemap";
  a.op = kOpSetrolemap;
  a.fetch_obj = obj;
  a.view_tag = view_tag;
  a.event = event;
  int32_t m = 0;
  // Filled by the filter and read by the variables step; they live out here because the filter's
  // own buffers are gone by then.
  std::string id, rolemap_name;
  auto filter = [&](Build &b) -> tbs_status_t {
    tbs_status_t s = map_obj_get_mtype(v, obj, &m);
    if (s != 0) return s;
    const bool governed = m == kMtypePolicy || m == kMtypeRolemap;
    for (int32_t i = 0; i < b.cand.count; ++i) {
      vob_trtype_info_t &info = b.cand.infos[i];
      const bool keep = governed ? info.obj_kind == 1 && trig_type_match(&info, obj, m, 1)
                                 : info.obj_kind == 2;
      if (!keep) info.kind = 0;
    }
    bool any = false;
    // With nothing left enabled there will be no session, so the name lookups are skipped and
    // cannot fail an operation that no trigger watches.
    for (int32_t i = 0; i < b.cand.count; ++i) any = any || enabled(b.cand.infos[i]);
    if (!any) return 0;
    // The names are read before any variable is touched, so that a failure leaves them be.
    char text[1024];
    // Stays empty for an object that is neither policy nor rolemap when no view tag is given, and
    // `ID_STR` is then set to the empty text.
    text[0] = '\0';
    if (governed) {
      s = map_obj_get_name(v, obj, sizeof text, text);
    } else if (view_tag != nullptr && view_tag[0] != '\0') {
      s = trig_obj_to_pname(v, obj, view_tag, 1, sizeof text, text);
    }
    if (s != 0) return s;
    id = text;
    char name[256];
    name[0] = '\0';
    if ((s = map_obj_get_name(v, rolemap, sizeof name, name)) != 0) return s;
    rolemap_name = name;
    return 0;
  };
  auto vars = [&](Build &) -> tbs_status_t {
    tbs_status_t s = trig_set_ev(EV_ID_STR, id.c_str());
    if (s == 0) s = trig_set_ev(EV_MTYPE, utl_mtype_to_str(m));
    if (s == 0) s = trig_set_ev(EV_ROLEMAP, rolemap_name.c_str());
    return s;
  };
  return build_session(a, filter, vars, session);
}

}  // extern "C"
