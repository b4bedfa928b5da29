// Access checks of metadata and reads: labels, attributes and trigger attachments,
// hyperlinks, tasks, events, role maps, version maps, and the read, write and search tests of
// protected objects.  Each is its recipe's row plus the rules only it has.
#include <vector>

#include "acc_facts.h"
#include "acc_frame.h"
#include "acc_kinds.h"
#include "acc_md.h"
#include "acc_recipe.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/version/ver.h"

namespace {
namespace acc_md {

using vob::AccLock;
using vob::AccRecipe;

// Checks changes to metadata, hyperlinks, tasks, events and role maps by filling an AccRecipe and
// handing it to acc_recipe_run. Fields known at once are set by the entry point; those that need
// database lookups are filled by hooks such as prepare and before_identity. The hooks reach the
// call's arguments through the recipe's context, which points at locals of the entry point, so a
// recipe must not outlive its call. Mastership comes either from master_obj or from a hook calling
// acc_check_master. The read, write and search tests of objects use no recipe and build an ACL
// request directly.
constexpr const char kAccSubsystem[] = "vob/acc";

// Valid only where context holds the address of a tbs_dbid_t, as for version maps, tasks and
// events. The metadata, hyperlink and set-role-map recipes point it at a struct instead.
tbs_dbid_t ctx_dbid(const AccRecipe &r) { return *static_cast<const tbs_dbid_t *>(r.context); }

// Kinds whose mastership a role-map change tests.
bool mastered_kind(int32_t m) {
  // Branches (11) are included, while versions (3, 6, 8) and pools (12) are not, so a role-map
  // change on those skips the replica comparison.
  return m == 1 || m == 2 || m == 5 || m == 7 || m == 10 || m == 11 || (m >= 13 && m <= 16) ||
         m == 18 || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

// An obj of 0 never matches, even if the well-known id is 0 too. On failure the result is not
// written, so callers must return before using it.
tbs_status_t is_wk(vobh_t vobh, tbs_dbid_t obj, vob_wkobj_t number, bool *is) {
  tbs_dbid_t wk = 0;
  if (tbs_status_t st = map_get_wk_obj(vobh, number, &wk); st != 0) return st;
  *is = obj != 0 && obj == wk;
  return 0;
}

// --- Metadata changes ---

struct Md {
  int32_t op;
  tbs_dbid_t obj;
  // The type being applied. It is always a lock item, but its master kind is consulted only for
  // label and attribute changes.
  tbs_dbid_t type;
};

// The identity or ACL part of a metadata change, filled in once the object's kind and
// element are known.
tbs_status_t md_grant_fields(vobh_t vobh, AccRecipe &r, const Md &md) {
  int32_t mtype = 0;
  tbs_dbid_t element = 0;
  if (tbs_status_t st = vob::acc::mtype_of(vobh, md.obj, &mtype); st != 0) return st;
  if (tbs_status_t st = vob::acc::elem_of(vobh, md.obj, &element); st != 0) return st;
  r.when_needed = true;
  r.needed_obj = md.obj;
  r.needed_mtype = mtype;
  const bool trigger = md.op == vob::acc::kOpMktrigger || md.op == vob::acc::kOpRmtrigger;
  // A trigger on an object without an element is decided by identity alone: the function returns
  // before any ACL field is set.
  if (trigger && element == 0) {
    r.identity = ACC_MASK_OBJ_OWNER_GROUP_PRIV;
    r.id_obj = md.obj;
    return 0;
  }
  r.acl_kind = mtype;
  r.holders = ACC_HOLDER_FIRST;
  // The element's ACL stands for the objects below it, so labelling a version is decided by the
  // ACL of its element. An object without an element is tested by its own.
  r.acl_obj = element != 0 ? element : md.obj;
  // Operations that are neither trigger nor attribute changes end up with the label permission;
  // this covers making and removing labels, and kOpRmver.
  r.perms = trigger ? vob::acc::kPermModTrig
            : (md.op == vob::acc::kOpMkattr || md.op == vob::acc::kOpRmattr)
                ? vob::acc::kPermModAttr
                : vob::acc::kPermModLabel;
  if (element != 0) {
    r.identity = ACC_MASK_ELEM_OWNER_GROUP_PRIV;
    r.id_elem = element;
  } else {
    r.identity = ACC_MASK_OBJ_OWNER_GROUP_PRIV;
    r.id_obj = md.obj;
  }
  return 0;
}

// The variant without mastership, used by acc_md_lock_and_grant; md_prepare tests mastership first
// and then fills the same fields.
tbs_status_t md_prepare_grant(vobh_t vobh, AccRecipe &r) {
  return md_grant_fields(vobh, r, *static_cast<const Md *>(r.context));
}

// The mastership of a label or attribute change: an unshared type's own; for a shared type
// the object its occurrence rule puts the instance on; a checked-out version's branch too.
tbs_status_t md_mastership(vobh_t vobh, const Md &md, int32_t mtype, tbs_dbid_t element,
                           tbs_dbid_t branch) {
  // Trigger and version-removal operations skip this block and meet only the test for checked-out
  // versions below.
  if (md.op == vob::acc::kOpMklabel || md.op == vob::acc::kOpMkattr ||
      md.op == vob::acc::kOpRmlabel || md.op == vob::acc::kOpRmattr) {
    vob_master_kind_t kind = 0;
    if (tbs_status_t st = type_get_master_kind(vobh, md.type, &kind); st != 0) return st;
    tbs_dbid_t mastered = md.obj;
    if (kind == vob::acc::kUnsharedMastership) {
      mastered = md.type;
    } else {
      vob_occurs_t occurs = 0;
      if (tbs_status_t st = type_get_occurs(vobh, md.type, &occurs); st != 0) return st;
      // With occurs 0 the object's kind decides: an element is tested by itself, a version or
      // branch by its branch. For a version, occurs 1 tests the element and any other value the
      // branch.
      if (occurs == 0) {
        if (vob::acc::is_element(mtype)) mastered = element;
        else if (vob::acc::is_version(mtype) || mtype == vob::acc::kMtBranch) mastered = branch;
      } else if (occurs == 1) {
        mastered = element;
      } else {
        mastered = branch;
      }
      // Reached when the chosen element or branch is 0. An object with no element under occurs 1,
      // for example, is tested by its own master.
      if (mastered == 0) mastered = md.obj;
    }
    // The leading 0 makes acc_check_master look up the master of the chosen object.
    if (tbs_status_t st = acc_check_master(0, md.op, mastered, vobh); st != 0) return st;
  }
  // This test comes on top of the one above, so an unshared type mastered here does not excuse a
  // checked-out version whose branch is mastered elsewhere.
  if (vob::acc::is_version(mtype)) {
    int checked_out = 0;
    if (tbs_status_t st = ver_is_checked_out(vobh, md.obj, &checked_out); st != 0) return st;
    if (checked_out != 0) return acc_check_master(0, md.op, branch, vobh);
  }
  return 0;
}

// Mastership is settled before the grant fields are filled, so an object mastered elsewhere is
// refused whatever rights the caller has.
tbs_status_t md_prepare(vobh_t vobh, AccRecipe &r) {
  const Md &md = *static_cast<const Md *>(r.context);
  int32_t mtype = 0;
  tbs_dbid_t element = 0, branch = 0;
  if (tbs_status_t st = map_obj_get_mtype(vobh, md.obj, &mtype); st != 0) return st;
  if (tbs_status_t st = obj_get_elem(vobh, md.obj, &element); st != 0) return st;
  // Other kinds keep a branch of 0, which md_mastership replaces with the object itself where it
  // would have tested the branch.
  if (vob::acc::is_version(mtype) || mtype == vob::acc::kMtBranch) {
    if (tbs_status_t st = obj_get_branch(vobh, md.obj, &branch); st != 0) return st;
  }
  if (tbs_status_t st = md_mastership(vobh, md, mtype, element, branch); st != 0) return st;
  return md_grant_fields(vobh, r, md);
}

// Queues both the type and the object, so the lock test covers either being locked. Items are
// appended at item_count and leave earlier ones in place.
void md_locks(AccRecipe &r, const Md &md) {
  r.items[r.item_count++] = {AccLock::kRelated, md.type};
  r.items[r.item_count++] = {AccLock::kRelated, md.obj};
}

// --- Hyperlinks ---

struct Hlink {
  // hlink may be 0 when the caller has no link object at hand; the code below tests for that
  // before using it.
  tbs_dbid_t end, hltype, hlink;
  // no_master spares the tests of the link and its type, but not the one for a checked-out version
  // at the end.
  bool no_master, no_locks, far_end, no_exemption;
  // This field and the two below are filled by hlink_prepare and read later by hlink_grant and
  // hlink_exempt, so the hooks must run in that order.
  tbs_dbid_t element = 0;
  int32_t end_mtype = 0;
  bool adminvob_at_vob = false;
};

tbs_status_t hlink_mastership(vobh_t vobh, AccRecipe &r, Hlink &h) {
  if (!h.no_master) {
    // Removing a link depends on the master of the link itself. Creating one has no link yet, so
    // the type's master is tested, and only if the type is unshared.
    if (r.op == vob::acc::kOpRmhlink && h.hlink != 0) {
      if (tbs_status_t st = acc_check_master(0, r.op, h.hlink, vobh); st != 0) return st;
    } else if (r.op == vob::acc::kOpMkhlink) {
      vob_master_kind_t kind = 0;
      if (tbs_status_t st = type_get_master_kind(vobh, h.hltype, &kind); st != 0) return st;
      if (kind == vob::acc::kUnsharedMastership) {
        if (tbs_status_t st = acc_check_master(0, r.op, h.hltype, vobh); st != 0) return st;
      }
    }
  }
  // Stands outside the no_master condition: a link on a checked-out version always needs the
  // version's branch to be mastered here.
  if (vob::acc::is_version(h.end_mtype)) {
    int checked_out = 0;
    if (tbs_status_t st = ver_is_checked_out(vobh, h.end, &checked_out); st != 0) return st;
    if (checked_out != 0) {
      tbs_dbid_t branch = 0;
      if (tbs_status_t st = obj_get_branch(vobh, h.end, &branch); st != 0) return st;
      return acc_check_master(0, r.op, branch, vobh);
    }
  }
  return 0;
}

tbs_status_t hlink_prepare(vobh_t vobh, AccRecipe &r) {
  Hlink &h = *static_cast<Hlink *>(r.context);
  if (tbs_status_t st = obj_get_elem(vobh, h.end, &h.element); st != 0) return st;
  if (tbs_status_t st = map_obj_get_mtype(vobh, h.end, &h.end_mtype); st != 0) return st;
  // From here the far end is settled by mastership alone; no lock item, ACL or identity field is
  // filled for it.
  if (h.far_end) {
    // The far end of a component-root or administrative link follows the link's mastership.
    r.done = true;
    if (h.no_master || r.op != vob::acc::kOpRmhlink) return 0;
    bool root_dir = false, admin = false;
    if (tbs_status_t st = is_wk(vobh, h.hltype, vob::acc::kWkComponentRootDir, &root_dir); st != 0)
      return st;
    if (tbs_status_t st = is_wk(vobh, h.hltype, vob::acc::kWkAdminVob, &admin); st != 0) return st;
    if (!root_dir && !admin) return 0;
    // Without a link id the end object stands in as the object whose master is tested.
    return acc_check_master(0, r.op, h.hlink != 0 ? h.hlink : h.end, vobh);
  }
  if (tbs_status_t st = hlink_mastership(vobh, r, h); st != 0) return st;
  if (!h.no_locks) {
    r.items[r.item_count++] = {AccLock::kRelated, h.hltype};
    // The element is locked in place of its versions and branches; an end without an element is
    // tested itself.
    r.items[r.item_count++] = {AccLock::kRelated, h.element != 0 ? h.element : h.end};
  }
  bool admin = false;
  if (tbs_status_t st = is_wk(vobh, h.hltype, vob::acc::kWkAdminVob, &admin); st != 0) return st;
  // All three conditions must hold: the administrative link type, the VOB object as the end, and a
  // caller that has not switched the exemption off.
  h.adminvob_at_vob = admin && h.end_mtype == vob::acc::kMtVob && !h.no_exemption;
  return 0;
}

// After the lock test: the administrative link at the VOB object passes; otherwise the ACL
// or identity of the end.
tbs_status_t hlink_grant(vobh_t, AccRecipe &r) {
  const Hlink &h = *static_cast<const Hlink *>(r.context);
  r.when_needed = true;
  r.needed_obj = h.end;
  r.needed_mtype = h.end_mtype;
  r.acl_kind = h.end_mtype;
  r.holders = ACC_HOLDER_FIRST;
  r.acl_obj = h.element != 0 ? h.element : h.end;
  r.perms = vob::acc::kPermModHlink;
  // An end within an element is judged by the element's owner and group, the VOB object by the VOB
  // owner, and other ends by their own owner and group.
  if (h.element != 0) {
    r.identity = ACC_MASK_ELEM_OWNER_GROUP_PRIV;
    r.id_elem = h.element;
  } else if (h.end_mtype == vob::acc::kMtVob) {
    r.identity = ACC_MASK_VOB_OWNER_PRIV;
  } else {
    r.identity = ACC_MASK_OBJ_OWNER_GROUP_PRIV;
    r.id_obj = h.end;
  }
  return 0;
}

// An administrative link at the VOB object is exempt from both the ACL and the identity test.
tbs_status_t hlink_exempt(vobh_t, AccRecipe &r) {
  // Runs after hlink_grant has filled the ACL and identity fields; done makes the recipe stop
  // before they are used.
  if (static_cast<const Hlink *>(r.context)->adminvob_at_vob) r.done = true;
  return 0;
}

// --- Object reads ---

// The four read tests share one rule: elements by their ACL when enforced, versions through
// their element, policies and role maps always by their ACL, everything else granted.
tbs_status_t obj_read_test(const char *name, int32_t op, uint32_t perm, vobh_t vobh,
                           tbs_dbid_t obj, int32_t mtype, int quiet, int *granted) {
  vob::trace_called(kAccSubsystem, name);
  // Cleared before the handle and argument checks, so those failures also leave the caller with a
  // refusal.
  if (granted != nullptr) *granted = 0;
  if (!VOB_CHECK_HANDLE(vobh, "acc_md")) return TBS_ST_ERROR;
  if (granted == nullptr || obj == 0) return vob::acc_recipe_bad_args(name, __LINE__);
  if (map_is_replaying(vobh)) {
    *granted = 1;
    return 0;
  }
  // A meta-type of 0 means the caller does not know it, and it is then read from the object.
  if (mtype == 0) {
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
  }
  tbs_dbid_t holder = obj;
  int32_t holder_mtype = mtype;
  if (vob::acc::is_element(mtype) || vob::acc::is_version(mtype)) {
    // Enforcement is asked only for elements and versions; policies and role maps skip the
    // question and go straight to the ACL test.
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, mtype, &enforced); st != 0) return st;
    if (enforced == 0) {
      *granted = 1;
      return 0;
    }
    if (vob::acc::is_version(mtype)) {
      if (tbs_status_t st = map_ver_get_elem(vobh, obj, &holder); st != 0) return st;
      // The version's own meta-type does not describe its element, so the kind is passed on as 0
      // instead of a wrong one.
      holder_mtype = 0;
    }
  } else if (mtype != vob::acc::kMtPolicy && mtype != vob::acc::kMtRolemap) {
    *granted = 1;
    return 0;
  }
  acc_acl_request_t request{};
  request.op = op;
  request.obj1 = holder;
  request.mtype1 = holder_mtype;
  request.holders = ACC_HOLDER_FIRST;
  request.perms1 = perm;
  request.granted = granted;
  return acc_check_acls(&request, vobh, quiet);
}

// --- Role maps ---

struct SetRolemap {
  tbs_dbid_t obj;
  int32_t mtype;
  tbs_dbid_t rolemap;
  bool test_master;
};

tbs_status_t set_rolemap_prepare(vobh_t vobh, AccRecipe &r) {
  const SetRolemap &s = *static_cast<const SetRolemap *>(r.context);
  // Kinds outside mastered_kind, and callers that ask for no master test, go straight on to the
  // role-map lookup.
  if (s.test_master && mastered_kind(s.mtype)) {
    tbs_dbid_t master = 0, local = 0;
    if (tbs_status_t st = obj_get_master(vobh, s.obj, 0, &master); st != 0) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, vob::acc::kWkLocalReplica, &local); st != 0)
      return st;
    if (master != local) {
      int32_t mode = 0;
      if (tbs_status_t st = map_replica_get_td_preserve(vobh, master, &mode); st != 0) return st;
      // Only this preservation mode makes a foreign master matter. The master is known to differ
      // from the local replica here, so acc_check_master refuses and prints the replica names.
      if (mode == vob::acc::kPreserveAll) {
        if (tbs_status_t st = acc_check_master(master, r.op, s.obj, vobh); st != 0) return st;
      }
    }
  }
  // The role map protecting the object now (only the protected kinds carry one).
  tbs_dbid_t current = 0;
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(vobh, &level); st != 0) return st;
  // Below feature level 8, or for other kinds, current stays 0 and no role map is looked up.
  if (level >= 8 && (s.mtype == vob::acc::kMtVob || vob::acc::is_element(s.mtype) ||
                     s.mtype == vob::acc::kMtPolicy || s.mtype == vob::acc::kMtRolemap)) {
    if (tbs_status_t st = obj_get_rolemap(vobh, s.obj, 1, 0, 0, &current); st != 0) return st;
  }
  r.items[r.item_count++] = {AccLock::kRelated, s.obj};
  // Up to three items are queued: the object, its present role map if it has one, and the new role
  // map. A lock on the old map therefore counts as well as one on the new.
  if (current != 0) r.items[r.item_count++] = {AccLock::kRelated, current};
  r.items[r.item_count++] = {AccLock::kRelated, s.rolemap};
  return 0;
}

// Making and removing a version map share this recipe and differ only in name and operation.
// Taking the address of lbtype is sound because the recipe runs before the function returns.
tbs_status_t vermap_check(const char *name, int32_t op, vobh_t vobh, tbs_dbid_t lbtype) {
  AccRecipe r;
  r.name = name;
  r.op = op;
  r.context = &lbtype;
  r.prepare = [](vobh_t v, AccRecipe &rr) -> tbs_status_t {
    vob_master_kind_t kind = 0;
    if (tbs_status_t st = type_get_master_kind(v, ctx_dbid(rr), &kind); st != 0) return st;
    // A label type with shared mastership is answered as a bad argument, not as a missing
    // permission.
    if (kind != vob::acc::kUnsharedMastership) return vob::acc_recipe_bad_args(rr.name, __LINE__);
    return 0;
  };
  r.master_obj = lbtype;
  r.items[r.item_count++] = {AccLock::kRelated, lbtype};
  return vob::acc_recipe_run(vobh, r);
}

}  // namespace acc_md
}  // namespace

namespace vob {

// Covers locks and grants only: it has neither the mastership test nor the list of admitted
// operations that acc_check_modify_md sets, although it reports under the same name.
tbs_status_t acc_md_lock_and_grant(vobh_t vobh, int32_t op, tbs_dbid_t obj, tbs_dbid_t type) {
  acc_md::Md md{op, obj, type};
  AccRecipe r;
  r.name = "acc_check_modify_md";
  r.op = op;
  r.context = &md;
  r.prepare = acc_md::md_prepare_grant;
  acc_md::md_locks(r, md);
  return acc_recipe_run(vobh, r);
}

}  // namespace vob

extern "C" {

tbs_status_t acc_check_modify_md(int32_t op, vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t type) {
  static constexpr int32_t kOps[] = {
      vob::acc::kOpRmver,   vob::acc::kOpMklabel, vob::acc::kOpMkattr,   vob::acc::kOpMktrigger,
      vob::acc::kOpRmlabel, vob::acc::kOpRmattr,  vob::acc::kOpRmtrigger};
  acc_md::Md md{op, obj, type};
  vob::AccRecipe r;
  r.name = "acc_check_modify_md";
  r.op = op;
  r.ops = kOps;
  // Must equal the number of entries in kOps, since the recipe receives only a pointer to the
  // array.
  r.op_count = 7;
  r.context = &md;
  r.prepare = acc_md::md_prepare;
  acc_md::md_locks(r, md);
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_modify_hlink(int32_t op, vobh_t vobh, tbs_dbid_t end, tbs_dbid_t hltype,
                                    tbs_dbid_t hlink, int no_master, int no_locks, int far_end,
                                    int no_adminvob_exemption, int remote_rule) {
  static constexpr int32_t kOps[] = {vob::acc::kOpMkhlink, vob::acc::kOpRmhlink};
  // The initialisers follow the field order of Hlink, so reordering its fields would silently swap
  // the flags. The last three fields keep their defaults until hlink_prepare runs.
  acc_md::Hlink h{
      end, hltype, hlink, no_master != 0, no_locks != 0, far_end != 0, no_adminvob_exemption != 0};
  vob::AccRecipe r;
  r.name = "acc_check_modify_hlink";
  r.op = op;
  r.ops = kOps;
  r.op_count = 2;
  r.remote_rule = remote_rule;
  r.context = &h;
  r.prepare = acc_md::hlink_prepare;
  // The order matters: hlink_grant fills the fields first, then hlink_exempt may end the recipe
  // for the administrative link.
  r.before_identity = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    if (tbs_status_t st = acc_md::hlink_grant(v, rr); st != 0) return st;
    return acc_md::hlink_exempt(v, rr);
  };
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_modtask(vobh_t vobh, tbs_dbid_t obj, int32_t op) {
  vob::AccRecipe r;
  r.name = "acc_check_modtask";
  r.op = op;
  r.master_obj = obj;
  r.items[r.item_count++] = {vob::AccLock::kRelated, obj};
  r.context = &obj;
  r.before_identity = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    const tbs_dbid_t o = acc_md::ctx_dbid(rr);
    tbs_dbid_t element = 0;
    if (tbs_status_t st = obj_get_elem(v, o, &element); st != 0) return st;
    rr.when_needed = true;
    rr.needed_obj = o;
    // Only a task on an object with an element gets an ACL part; any other object is judged by its
    // owner, group or privilege.
    if (element != 0) {
      rr.identity = ACC_MASK_ELEM_OWNER_GROUP_PRIV;
      rr.id_elem = element;
      rr.acl_kind = vob::acc::kMtFileElem;
      // The ACL part names the make-task operation whatever operation the caller passed; the
      // identity and lock parts keep the caller's.
      rr.acl_op = vob::acc::kOpMktask;
      rr.holders = ACC_HOLDER_FIRST;
      rr.acl_obj = element;
      rr.perms = vob::acc::kPermModTask;
    } else {
      rr.identity = ACC_MASK_OBJ_OWNER_GROUP_PRIV;
      rr.id_obj = o;
    }
    return 0;
  };
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_chevent(vobh_t vobh, tbs_dbid_t event) {
  vob::AccRecipe r;
  r.name = "acc_check_chevent";
  r.op = vob::acc::kOpChevent;
  r.context = &event;
  // Everything depends on the object the event belongs to, so mastership, lock item and identity
  // are all filled here and not by the caller.
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    tbs_dbid_t obj = 0, element = 0;
    if (tbs_status_t st = event_get_obj(v, acc_md::ctx_dbid(rr), &obj, &element); st != 0)
      return st;
    rr.master_obj = obj;
    rr.items[rr.item_count++] = {vob::AccLock::kRelated, obj};
    rr.when_needed = true;
    rr.needed_obj = obj;
    // The event's own user is accepted in both cases; the element's owner is added only when the
    // event's object has an element.
    rr.identity = element != 0 ? ACC_MASK_ELEM_OBJ_OWNER_EVENT_PRIV
                               : ACC_MASK_OBJ_OWNER_EVENT_PRIV;
    rr.id_obj = obj;
    rr.id_elem = element;
    rr.id_event = acc_md::ctx_dbid(rr);
    return 0;
  };
  return vob::acc_recipe_run(vobh, r);
}

// The hook makes the whole decision: a privileged caller passes first, then the VOB owner, and
// anyone else gets the message listing those two classes.
tbs_status_t acc_check_setevent(vobh_t vobh) {
  vob::AccRecipe r;
  r.name = "acc_check_setevent";
  r.op = 0;
  r.other = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    if (credutl_is_privileged() != 0) return 0;
    int owner = 0;
    // With a null remote_rule and force_remote 0 the remote rule cannot apply, so an owner of a
    // remote VOB is accepted here.
    if (tbs_status_t st = acc_check_vob_owner(nullptr, 0, v, rr.whole, 0, 0, &owner); st != 0)
      return st;
    if (owner != 0) return 0;
    const imsg_msg_table_t *table = _acc_vob_msg_table_adr();
    imsg_print(IMSG_KIND_ERROR, table, ACC_MSG_SETEVENT);
    imsg_print(IMSG_KIND_ERROR, table, ACC_MSG_MUST_BE_ONE_OF);
    imsg_print(IMSG_KIND_ERROR_PLAIN, table, ACC_MSG_VOB_OWNER);
    imsg_print(IMSG_KIND_ERROR_PLAIN, ", ", -1);
    imsg_print(IMSG_KIND_ERROR_PLAIN, table, ACC_MSG_PRIVILEGED);
    imsg_print(IMSG_KIND_ERROR_PLAIN, "\n", -1);
    return TBS_ST_ERROR;
  };
  return vob::acc_recipe_run(vobh, r);
}

// Fills in an identity test alone, for the object's owner or a privileged caller; no lock item,
// master object or ACL part is set.
tbs_status_t acc_check_independent_guard(vobh_t vobh, tbs_dbid_t obj, int32_t op) {
  vob::AccRecipe r;
  r.name = "acc_check_independent_guard";
  r.op = op;
  r.identity = ACC_MASK_OBJ_OWNER_PRIV;
  r.id_obj = obj;
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_referenced_objs(vobh_t vobh, int32_t op, int32_t count,
                                       const tbs_dbid_t *objs) {
  vob::AccRecipe r;
  r.name = "acc_check_referenced_objs";
  r.op = op;
  // A negative count must be caught before the cast to size_t below, which would turn -1 into a
  // huge vector size. A null list is accepted when the count is 0.
  if (count < 0 || (count > 0 && objs == nullptr)) {
    vob::trace_called(acc_md::kAccSubsystem, r.name);
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  std::vector<vob::AccLockItem> items(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    items[static_cast<size_t>(i)] = {vob::AccLock::kRelatedPool, objs[i]};
  // The recipe borrows the vector's storage, so items must stay alive and unresized until the run
  // ends.
  r.extra = items.data();
  r.extra_count = count;
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_get_rolemap(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int quiet,
                                   int *granted) {
  vob::AccRecipe r;
  r.name = "acc_check_get_rolemap";
  r.op = vob::acc::kOpGetrolemap;
  r.replay_grants = true;
  r.credentials = false;
  r.acl_always = true;
  r.holders = ACC_HOLDER_FIRST;
  r.acl_obj = obj;
  r.acl_mtype = mtype;
  r.perms = vob::acc::kPermAclRead;
  r.acl_quiet = quiet != 0;
  r.granted = granted;
  // Checked before the run so that a missing object or result pointer is reported under this
  // check's name.
  if (granted == nullptr || obj == 0) {
    vob::trace_called(acc_md::kAccSubsystem, r.name);
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_set_rolemap(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                   tbs_dbid_t new_rolemap, int test_master, int *granted) {
  // Only the exact value 1 turns the mastership test on; any other nonzero value leaves it off.
  acc_md::SetRolemap s{obj, mtype, new_rolemap, test_master == 1};
  vob::AccRecipe r;
  r.name = "acc_check_set_rolemap";
  r.op = vob::acc::kOpSetrolemap;
  // A usable result pointer is cleared first, so a call with no new role map reads as refused.
  if (new_rolemap == 0 || granted == nullptr) {
    vob::trace_called(acc_md::kAccSubsystem, r.name);
    if (granted != nullptr) *granted = 0;
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  r.replay_grants = true;
  r.context = &s;
  r.prepare = acc_md::set_rolemap_prepare;
  // Locks are tested as for a protect operation, while the recipe's own operation remains
  // kOpSetrolemap.
  r.lock_op = vob::acc::kOpProtect;
  r.acl_always = true;
  r.holders = ACC_HOLDER_FIRST;
  r.acl_obj = obj;
  r.acl_mtype = mtype;
  r.perms = vob::acc::kPermAclWrite;
  r.granted = granted;
  return vob::acc_recipe_run(vobh, r);
}

tbs_status_t acc_check_mkvermap(vobh_t vobh, tbs_dbid_t lbtype) {
  return acc_md::vermap_check("acc_check_mkvermap", vob::acc::kOpMklabel, vobh, lbtype);
}

tbs_status_t acc_check_rmvermap(vobh_t vobh, tbs_dbid_t lbtype) {
  return acc_md::vermap_check("acc_check_rmvermap", vob::acc::kOpRmlabel, vobh, lbtype);
}

tbs_status_t acc_check_obj_readability(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int quiet,
                                       int *granted) {
  return acc_md::obj_read_test("acc_check_obj_readability", vob::acc::kOpReadInfo,
                               vob::acc::kPermReadInfo, vobh, obj, mtype, quiet, granted);
}

tbs_status_t acc_check_nsdir_writability(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int quiet,
                                         int *granted) {
  // The operation names an information write, but the permission that decides is the directory's
  // write bit.
  return acc_md::obj_read_test("acc_check_nsdir_writability", vob::acc::kOpWriteInfo,
                               vob::acc::kPermWriteDir, vobh, obj, mtype, quiet, granted);
}

tbs_status_t acc_check_nsdir_searchability(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int quiet,
                                           int *granted) {
  return acc_md::obj_read_test("acc_check_nsdir_searchability", vob::acc::kOpSearchInfo,
                               vob::acc::kPermLookupDir, vobh, obj, mtype, quiet, granted);
}

tbs_status_t acc_check_obj_visibility(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int quiet,
                                      int *granted) {
  return acc_md::obj_read_test("acc_check_obj_visibility", vob::acc::kOpReadName,
                               vob::acc::kPermReadName, vobh, obj, mtype, quiet, granted);
}

}  // extern "C"
