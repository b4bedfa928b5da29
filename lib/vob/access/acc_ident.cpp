// Who may act: the mastership test of replicated VOBs, the identity classes, the VOB owner
// with the remote-owner rule, and whether an object takes the identity test at all.
#include <cstdio>
#include <cstring>
#include <string>

#include "acc_priv.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

namespace {

using vob::acc::enter;

// Decides whether the local replica and the caller's credentials permit an operation on a VOB
// object. The mastership test compares the object's master with the local replica and names both
// replicas when it refuses. The identity test walks a mask of classes and passes at the first one
// the credentials match, reading owner, group and meta-type at most once successfully and handing
// the VOB-owner class on with the caller's remote-rule flag. A separate query tells which objects
// need no identity test. During replay the mastership and identity tests pass before looking at
// the object.
constexpr int32_t kAccIdentOpChmaster = 49;
constexpr int32_t kAccIdentOpUncheckout = 27;
constexpr uint32_t kReplicaDeleting = 0x200;
constexpr size_t kReplicaNameSize = 256;
constexpr size_t kAccIdentNameSize = 1024;
constexpr vob_mtype_t kMtypeHlink = 10;
constexpr vob_wkobj_t kWkTimelineType = 62;
constexpr vob_wkobj_t kAccIdentWkInternalType = 63;

// Only the type field is compared, so the rest of the sid plays no part in whether an owner counts
// as unset.
bool is_nobody(const credutl_sid_t &sid) { return sid.type == CREDUTL_SID_NOBODY.type; }

// Kinds whose unset owner is not replaced by their creator: elements, versions, derived
// objects, branches and symbolic links.
bool owner_kind(vob_mtype_t m) {
  // For example, 10 fails every clause, so a hyperlink with an unset owner falls back to its
  // creator, while 11 passes and keeps the plain owner test.
  return m == 2 || m == 3 || (m >= 5 && m <= 9) || m == 11 || m == 26;
}

// The owner and group of one object, read at most once within an identity test.
struct AccIdentOwner {
  tbs_dbid_t obj = 0;
  // Set only after a successful read, so a failed read is tried again by the next get().
  bool read = false;
  credutl_sid_t user{};
  credutl_sid_t group{};

  tbs_status_t get(vobh_t v) {
    if (read) return 0;
    const tbs_status_t st = obj_get_owner_group(v, obj, &user, &group);
    read = st == 0;
    return st;
  }
  // False until get() has succeeded, so callers must run get() first.
  bool unowned() const { return read && is_nobody(user) && is_nobody(group); }
};

// The message text of each class bit.
int class_text(uint32_t bit) {
  // Expects exactly one bit. Any bit without its own case gets the privileged text, matching the
  // default case of the switch in acc_check_identity.
  switch (bit) {
    case ACC_ID_EVENT_USER: return ACC_MSG_EVENT_USER;
    case ACC_ID_OBJ_GROUP: return ACC_MSG_OBJ_GROUP;
    case ACC_ID_ELEM_GROUP: return ACC_MSG_ELEM_GROUP;
    case ACC_ID_OBJ_CREATOR: return ACC_MSG_OBJ_CREATOR;
    case ACC_ID_OBJ_OWNER: return ACC_MSG_OBJ_OWNER;
    case ACC_ID_ELEM_OWNER: return ACC_MSG_ELEM_OWNER;
    case ACC_ID_VOB_OWNER: return ACC_MSG_VOB_OWNER;
    default: return ACC_MSG_PRIVILEGED;
  }
}

// The object-creator class.  A hyperlink has no stored creator: one whose owner and group are
// both unset is taken as anyone's.
tbs_status_t creator_matches(vobh_t v, AccIdentOwner &obj, vob_mtype_t m, int32_t op,
                             const credutl_whole_credentials_t *cred, bool *match) {
  *match = false;
  credutl_sid_t user{}, group{};
  const tbs_status_t st =
      obj_get_creator_group(v, obj.obj, op == kAccIdentOpUncheckout ? 1 : 0, &user, &group);
  if (st == 0) {
    *match = credutl_has_user(&user, cred) != 0;
  } else if (st == TBS_ST_NOT_FOUND) {
    // Only a hyperlink may match without a stored creator, and then only if its owner and group
    // can be read. A failed owner read leaves the class unmatched.
    if (m == kMtypeHlink) {
      if (obj.get(v) == 0) *match = obj.unowned();
    } else {
      vob::acc::unexpected(__LINE__);
    }
  }
  return 0;
}

// Kinds whose master the session keeps for each object.
bool kept_master_kind(vob_mtype_t m) {
  // Kinds 3, 6, 8 and 11 are left out because acc_ident_master_of sends them to other lookups.
  return m == 1 || m == 2 || m == 5 || m == 7 || m == 10 || (m >= 13 && m <= 16) || m == 18 ||
         m == 20 || m == 24 || (m >= 27 && m <= 44);
}

// The object's master as obj_get_master answers it, from the meta-type the check keeps for
// the object, so that the check's later steps read it no more.  A version's master lies in
// its checkout record: the object layer answers it.
tbs_status_t acc_ident_master_of(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *master) {
  // When no facts are kept for this handle, the object layer answers alone and the choice by
  // meta-type below is skipped.
  if (!vob::acc::facts_kept(v)) return obj_get_master(v, obj, 0, master);
  tbs_dbid_t got = 0;
  const tbs_status_t st =
      vob::objr::with_read(v, "obj_get_master", true, [&](vob::objr::Read &r) {
        vob_mtype_t m = 0;
        if (tbs_status_t s = r.check(vob::acc::mtype_of(v, obj, &m), __LINE__); s != 0) return s;
        if (kept_master_kind(m)) return r.check(map_get_master(v, obj, &got), __LINE__);
        if (m == 11) return r.check(obj_get_branch_master(v, obj, 0, &got), __LINE__);
        if (m == 3 || m == 6 || m == 8) return r.check(obj_get_master(v, obj, 0, &got), __LINE__);
        // Every remaining kind is answered with the local replica itself, so acc_check_master
        // finds master equal to local and passes.
        return r.check(map_get_wk_obj(v, vob::acc::kWkLocalReplica, &got), __LINE__);
      });
  // The result is gathered in got and copied only on success, so a failed read on this path leaves
  // the caller's master untouched.
  if (st == 0) *master = got;
  return st;
}

}  // namespace

extern "C" {

// A master of 0 asks for a lookup from obj; a caller that already knows the master passes it in.
// The object is required either way, because the refusal names it and its kind.
tbs_status_t acc_check_master(tbs_dbid_t master, int32_t op, tbs_dbid_t obj, vobh_t v) {
  if (!enter(v, "acc_check_master")) return TBS_ST_ERROR;
  if (obj == 0) return vob::acc::unexpected(__LINE__, TBS_ST_EINVAL);
  if (map_is_replaying(v)) return 0;
  tbs_status_t st = 0;
  if (master == 0 && (st = acc_ident_master_of(v, obj, &master)) != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = map_get_wk_obj(v, vob::acc::kWkLocalReplica, &local)) != 0) return st;
  if (master == local) return 0;
  // A change of mastership is also let through when the master replica carries the deleting flag,
  // although that replica is not the local one.
  if (op == kAccIdentOpChmaster) {
    int deleting = 0;
    if ((st = obj_get_flag(v, master, kReplicaDeleting, &deleting)) != 0) return st;
    if (deleting) return 0;
  }
  char local_name[kReplicaNameSize] = "", master_name[kReplicaNameSize] = "";
  if ((st = map_obj_get_name(v, local, sizeof local_name, local_name)) != 0 ||
      (st = map_obj_get_name(v, master, sizeof master_name, master_name)) != 0)
    return st;
  vob_mtype_t m = 0;
  if ((st = vob::acc::mtype_of(v, obj, &m)) != 0) return st;
  char name[kAccIdentNameSize] = "";
  bool has_name = false;
  // A failed name lookup does not change the outcome: the name becomes a question mark and the
  // refusal is still reported.
  if (vob::acc::object_name(v, m, obj, sizeof name, name, &has_name) != 0)
    std::snprintf(name, sizeof name, "?");
  const char *vob_name = map_get_any_vob_name(v);
  imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_NOT_IN_REPLICA, acc_op_text(op),
             local_name, vob_name != nullptr ? vob_name : "");
  if (has_name)
    imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_MASTER_NAMED, utl_mtype_to_str(m), name,
               master_name);
  else
    imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_MASTER, utl_mtype_to_str(m),
               master_name);
  return TBS_ST_ERROR;
}

// Classes are alternatives: one match is enough, and a mask with no class bits set is refused. An
// id of 0 for the object, element or event makes the classes that depend on it be skipped.
tbs_status_t acc_check_identity(int *remote_rule, vobh_t v, tbs_dbid_t obj, tbs_dbid_t elem,
                                tbs_dbid_t event, acc_identity_mask_t mask, int32_t op,
                                const credutl_whole_credentials_t *cred, int quiet) {
  static const char kName[] = "acc_check_identity";
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (map_is_replaying(v)) return 0;
  if (cred == nullptr) return vob::acc::invalid(kName, __LINE__);
  AccIdentOwner of_obj, of_elem;
  of_obj.obj = obj;
  of_elem.obj = elem;
  vob_mtype_t m = 0;
  bool have_mtype = false;
  // Reads the meta-type on first use and keeps it for later classes, so a mask that needs only the
  // element or event never asks for it.
  auto obj_mtype = [&](vob_mtype_t *out) {
    if (!have_mtype) {
      const tbs_status_t st = vob::acc::mtype_of(v, obj, &m);
      if (st != 0) return st;
      have_mtype = true;
    }
    *out = m;
    return tbs_status_t(0);
  };
  // Each step doubles the bit, so the classes are tried in ascending bit order and the privileged
  // class comes last.
  for (uint32_t bit = ACC_ID_EVENT_USER; bit <= ACC_ID_PRIVILEGED; bit <<= 1) {
    if (!(mask & bit)) continue;
    bool match = false;
    tbs_status_t st = 0;
    vob_mtype_t om = 0;
    switch (bit) {
      case ACC_ID_EVENT_USER: {
        // This continue belongs to the for loop, not the switch, and moves on to the next class.
        if (event == 0) continue;
        vob_event_info_t info{};
        if ((st = event_get_info(v, event, STG_AREA_HEAP, &info)) != 0) return st;
        credutl_sid_t usid{};
        // An event without a user name, or a name that cannot be mapped to a sid, is a mismatch
        // rather than an error, so later classes are still tried.
        match = info.user != nullptr && sysutl_user_to_usid(info.user, 1, &usid) == 0 &&
                credutl_has_user(&usid, cred) != 0;
        (void)event_info_free(v, &info);
        break;
      }
      case ACC_ID_OBJ_GROUP:
        if (obj == 0) continue;
        if ((st = of_obj.get(v)) != 0 || (st = obj_mtype(&om)) != 0) return st;
        match = credutl_has_group_whole(&of_obj.group, cred) != 0 ||
                (om == kMtypeHlink && of_obj.unowned());
        break;
      case ACC_ID_ELEM_GROUP:
        if (elem == 0) continue;
        if ((st = of_elem.get(v)) != 0) return st;
        match = credutl_has_group_whole(&of_elem.group, cred) != 0;
        break;
      case ACC_ID_OBJ_CREATOR:
        if (obj == 0) continue;
        if ((st = obj_mtype(&om)) != 0) return st;
        (void)creator_matches(v, of_obj, om, op, cred, &match);
        break;
      case ACC_ID_OBJ_OWNER:
        if (obj == 0) continue;
        if ((st = of_obj.get(v)) != 0 || (st = obj_mtype(&om)) != 0) return st;
        // An unset owner falls back to the creator, except for the kinds in owner_kind, where the
        // unset owner itself is compared with the credentials.
        if (is_nobody(of_obj.user) && !owner_kind(om))
          (void)creator_matches(v, of_obj, om, op, cred, &match);
        else
          match = credutl_has_user(&of_obj.user, cred) != 0;
        break;
      case ACC_ID_ELEM_OWNER:
        if (elem == 0) continue;
        if ((st = of_elem.get(v)) != 0) return st;
        match = credutl_has_user(&of_elem.user, cred) != 0;
        break;
      case ACC_ID_VOB_OWNER: {
        int owner = 0;
        // An error status here, including a refusal under the remote rule, ends the whole test
        // before the privileged class is reached.
        if ((st = acc_check_vob_owner(remote_rule, op, v, cred, 0, 0, &owner)) != 0) return st;
        match = owner != 0;
        break;
      }
      default:
        match = map_has_priv_creds_on_server(v) != 0;
        break;
    }
    if (match) return 0;
  }
  if (quiet) return TBS_ST_ERROR;
  imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_NO_PERMISSION, acc_op_text(op));
  imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_MUST_BE_ONE_OF);
  std::string classes;
  for (uint32_t bit = ACC_ID_EVENT_USER; bit <= ACC_ID_PRIVILEGED; bit <<= 1) {
    if (!(mask & bit)) continue;
    if (!classes.empty()) classes += ", ";
    classes += vob::acc::table()->texts[class_text(bit)];
  }
  classes += "\n";
  imsg_print(IMSG_KIND_ERROR_PLAIN, "%s", -1, classes.c_str());
  return TBS_ST_ERROR;
}

// Callers must look at both results: a non-owner gives status 0 with is_owner 0, an accepted owner
// gives status 0 with is_owner 1, and an owner barred by the remote rule gives an error.
tbs_status_t acc_check_vob_owner(int *remote_rule, int32_t op, vobh_t v,
                                 const credutl_whole_credentials_t *cred, int quiet,
                                 int force_remote, int *is_owner) {
  static const char kName[] = "acc_check_vob_owner";
  if (is_owner != nullptr) *is_owner = 0;
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (cred == nullptr || is_owner == nullptr) return vob::acc::invalid(kName, __LINE__);
  const credutl_sid_credentials_t *owner = nullptr;
  tbs_status_t st = map_get_vob_owner(v, &owner);
  if (st != 0) return st;
  if (!credutl_has_user(&owner->usid, cred)) return 0;
  // The remote test needs either force_remote, or a nonzero flag behind remote_rule together with
  // a modifying operation. A null remote_rule without force_remote turns it off.
  const bool remote_test =
      force_remote || (remote_rule != nullptr && acc_is_modifying_op(op) && *remote_rule != 0);
  if (remote_test && !ob_remote_privileged_allowed(v) && !map_is_local_vob(v)) {
    if (!quiet) imsg_print(IMSG_KIND_ERROR, vob::acc::table(), ACC_MSG_REMOTE_VOB_OWNER);
    return TBS_ST_ERROR;
  }
  // Clearing the flag means a later call with the same pointer skips the remote test unless
  // force_remote is set.
  if (remote_rule != nullptr) *remote_rule = 0;
  *is_owner = 1;
  return 0;
}

tbs_status_t acc_identity_check_needed(int *needed, vobh_t v, vob_mtype_t mtype, tbs_dbid_t obj) {
  static const char kName[] = "acc_identity_check_needed";
  // Starting from 1 keeps the identity test required whenever a later step fails.
  if (needed != nullptr) *needed = 1;
  if (!enter(v, kName)) return TBS_ST_ERROR;
  if (needed == nullptr) return vob::acc::invalid(kName, __LINE__);
  if (mtype != 28 && mtype != 33) return 0;
  int kind = 0;
  tbs_status_t st = map_get_vob_type(v, &kind);
  if (st != 0) return st;
  if (kind != 2) {
    *needed = 0;
    return 0;
  }
  if (mtype == 33) return 0;
  tbs_dbid_t type = 0, timeline = 0, internal = 0;
  if ((st = map_obj_get_type(v, obj, &type)) != 0 ||
      (st = map_get_wk_obj(v, kWkTimelineType, &timeline)) != 0 ||
      (st = map_get_wk_obj(v, kAccIdentWkInternalType, &internal)) != 0)
    return st;
  // The test for 0 keeps an object without a type from matching a well-known id that also came
  // back as 0.
  if (type != 0 && (type == timeline || type == internal)) *needed = 0;
  return 0;
}

}  // extern "C"
