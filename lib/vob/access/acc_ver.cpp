// Access checks of versioned objects: checkouts and checkins, elements, branches and
// versions, type and pool changes, directories, symbolic links, derived objects, protection
// and locks.  Each is its recipe's row plus the rules only it has.
#include <cstring>

#include "acc_frame.h"
#include "acc_kinds.h"
#include "acc_md.h"
#include "acc_recipe.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/version/ver.h"

namespace {
namespace acc_ver {

using vob::AccLock;
using vob::AccRecipe;

// Decides whether a caller may change versioned objects, pools, links or locks. Each check builds
// a vob::AccRecipe on its stack, setting the operation, mastership object, lock items and identity
// or ACL fields, and passes it to vob::acc_recipe_run, which performs the tests. Values that must
// first be read from the VOB are filled in by rules, which get the check's arguments through the
// recipe's `context` pointer. That pointer refers to the check's own parameters and locals, valid
// because the run ends before the check returns. A field must be set by a rule that runs before
// the step reading it.
constexpr const char kModule[] = "acc_ver";

// Mode bits of a stored file status.
constexpr uint32_t kModeSetUid = 0x800;
constexpr uint32_t kModeSetGid = 0x400;

// Label types visited per batch when a version is removed.
constexpr int32_t kLabelBatch = 16;

// Kinds whose new group must be in the VOB's group list: elements, versions, branches and
// derived objects.
bool group_listed_kind(int32_t mtype) {
  // Both ends of the range count: meta-types 2 and 9 are listed.
  return (mtype >= 2 && mtype <= 9) || mtype == vob::acc::kMtBranch || mtype == 26;
}

tbs_status_t wk_obj(vobh_t vobh, vob_wkobj_t number, tbs_dbid_t *dbid) {
  return map_get_wk_obj(vobh, number, dbid);
}

// The identity refusal of a set-ID element is followed by its own line.
tbs_status_t setid_identity(vobh_t vobh, AccRecipe &r, acc_identity_mask_t mask,
                            tbs_dbid_t element) {
  // The remote flag is fixed at 1 here, whereas identity_of takes it from the recipe.
  int remote = 1;
  const tbs_status_t st =
      acc_check_identity(&remote, vobh, 0, element, 0, mask, r.op, r.whole, 0);
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, _acc_vob_msg_table_adr(), ACC_MSG_SETID_RESTRICTED);
  return st;
}

// Context of setid_rule, held in the frame of the checkout or checkin check that starts the run.
struct SetId {
  tbs_dbid_t element = 0;
  bool ends_check = false;  // checkout: a set-ID pass is the whole identity step
};

// Applies a narrower identity test for each set-ID bit in the element's stored mode, before the
// recipe's grant step. Mode 0x9ED has 0x800 set and 0x400 clear, so the owner mask alone is asked
// for; mode 0xDED has both, so the caller must pass the owner mask and then the group mask. With
// neither bit the rule passes without a test.
tbs_status_t setid_rule(vobh_t vobh, AccRecipe &r) {
  const SetId &s = *static_cast<const SetId *>(r.context);
  // The mode is read without the element's read test: a caller who may not read the
  // element's information must not escape its set-ID restriction.
  tbs_fstat_db_t fstat{};
  if (tbs_status_t st = map_obj_get_fstat_db_no_perm(vobh, s.element, &fstat); st != 0)
    return st;
  bool tested = false;
  if ((fstat.mode & kModeSetUid) != 0) {
    if (tbs_status_t st = setid_identity(vobh, r, ACC_MASK_ELEM_OWNER_PRIV, s.element); st != 0)
      return st;
    tested = true;
  }
  if ((fstat.mode & kModeSetGid) != 0) {
    if (tbs_status_t st = setid_identity(vobh, r, ACC_MASK_ELEM_GROUP_PRIV, s.element); st != 0)
      return st;
    tested = true;
  }
  // Setting `done` skips the grant step, ACL request included. Without a set-ID bit `tested` stays
  // false and the ordinary grant still decides.
  if (tested && s.ends_check) r.done = true;
  return 0;
}

// Fills the recipe fields that let an element's ACL replace the identity test. The kind is
// kMtFileElem whatever the element is, and acl_mtype stays 0 so that the request reads the real
// meta-type. It assigns `holders`, so a caller that wants a further holder must add it afterwards,
// as acc_check_rmelem does.
void element_acl(AccRecipe &r, tbs_dbid_t element, uint32_t perms) {
  r.acl_kind = vob::acc::kMtFileElem;
  r.holders = ACC_HOLDER_FIRST;
  r.acl_obj = element;
  r.perms = perms;
}

// Identity test for rules that decide by themselves instead of leaving it to the grant step. It
// uses r.whole, so it can be called only from a rule during the run, and a refusal is not
// silenced.
tbs_status_t identity_of(vobh_t vobh, const AccRecipe &r, acc_identity_mask_t mask,
                         tbs_dbid_t obj, tbs_dbid_t elem) {
  int remote = r.remote_rule;
  return acc_check_identity(&remote, vobh, obj, elem, 0, mask, r.op, r.whole, 0);
}

}  // namespace acc_ver
}  // namespace

extern "C" {

// The caller needs the branch's mastership where it applies, no lock in the way, and then either a
// passed set-ID test, the element's ACL or the element identity.
tbs_status_t acc_check_checkout(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t branch,
                                int reserved, int no_master) {
  acc_ver::SetId setid{element, true};
  vob::AccRecipe r;
  r.name = "acc_check_checkout";
  r.op = vob::acc::kOpCheckout;
  // The waiver works for unreserved checkouts alone: reserved 0 with no_master 1 skips the test,
  // while reserved 1 with no_master 1 still makes it.
  if (reserved != 0 || no_master == 0) r.master_obj = branch;
  // The element is already known, so naming it here spares reading it again from the branch.
  r.items[r.item_count++] = {vob::AccLock::kBranchOf, branch, 0, 0, element};
  r.before_identity = acc_ver::setid_rule;
  r.context = &setid;
  r.identity = ACC_MASK_ELEM_OWNER_GROUP_PRIV;
  r.id_elem = element;
  acc_ver::element_acl(r, element, vob::acc::kPermModCheckout);
  return vob::acc_recipe_run(vobh, r);
}

// Stricter than checkout: a set-ID pass does not end the check, and under enforced ACLs the
// identity test and the ACL must both pass.
tbs_status_t acc_check_checkin(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t branch,
                               tbs_dbid_t version) {
  acc_ver::SetId setid{element, false};
  vob::AccRecipe r;
  r.name = "acc_check_checkin";
  r.op = vob::acc::kOpCheckin;
  r.master_obj = branch;
  // Callers get this one status for any failure of the mastership test, whatever status the test
  // itself returned.
  r.master_refusal = TBS_ST_NOT_MASTER;
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, branch};
  r.before_identity = acc_ver::setid_rule;
  r.context = &setid;
  r.identity = ACC_MASK_ELEM_OWNER_CREATOR_PRIV;
  // The mask includes a creator, so the version fills the object slot beside the element.
  r.id_obj = version;
  r.id_elem = element;
  acc_ver::element_acl(r, element, vob::acc::kPermModCheckout);
  // Without enforcement this flag has no effect and the identity test alone decides.
  r.acl_after_identity = true;
  return vob::acc_recipe_run(vobh, r);
}

// Only the version is given; the prepare rule reads the branch and element from it before the
// mastership and lock steps need them.
tbs_status_t acc_check_uncheckout(vobh_t vobh, tbs_dbid_t version) {
  vob::AccRecipe r;
  r.name = "acc_check_uncheckout";
  r.op = vob::acc::kOpUncheckout;
  r.context = &version;
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    const tbs_dbid_t ver = *static_cast<const tbs_dbid_t *>(rr.context);
    vob_ckout_info_t ckout{};
    tbs_dbid_t branch = 0, element = 0;
    // A version without checkout information ends the check here with the status of the read.
    if (tbs_status_t st = ver_get_ckout_info(v, ver, &ckout); st != 0) return st;
    if (tbs_status_t st = obj_get_branch(v, ver, &branch); st != 0) return st;
    if (tbs_status_t st = obj_get_elem(v, ver, &element); st != 0) return st;
    rr.master_obj = branch;
    // The master recorded with the checkout is passed on, so the mastership test need not read it;
    // 0 would make the test read it.
    rr.master_replica = ckout.master_replica_dbid;
    rr.items[rr.item_count++] = {vob::AccLock::kRelated, branch};
    rr.id_obj = ver;
    rr.id_elem = element;
    return 0;
  };
  // No ACL kind is set, so this identity test applies even where ACLs are enforced.
  r.identity = ACC_MASK_ELEM_OWNER_CREATOR_PRIV;
  return vob::acc_recipe_run(vobh, r);
}

// One recipe serves reserve and unreserve; another operation is refused by the run with the
// bad-arguments status before any step.
tbs_status_t acc_check_modcheckout(int32_t op, vobh_t vobh, tbs_dbid_t branch) {
  static constexpr int32_t kOps[] = {vob::acc::kOpReserve, vob::acc::kOpUnreserve};
  vob::AccRecipe r;
  r.name = "acc_check_modcheckout";
  r.op = op;
  r.ops = kOps;
  r.op_count = 2;
  r.master_obj = branch;
  r.items[r.item_count++] = {vob::AccLock::kRelated, branch};
  r.context = &branch;
  // The element is needed by the grant step alone, so it is read after mastership and locks have
  // passed; a refusal there costs no extra read. Setting acl_kind this late still works because
  // the grant step looks at it afterwards.
  r.before_identity = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    tbs_dbid_t element = 0;
    if (tbs_status_t st = obj_get_elem(v, *static_cast<const tbs_dbid_t *>(rr.context), &element);
        st != 0)
      return st;
    rr.id_elem = element;
    acc_ver::element_acl(rr, element, vob::acc::kPermModCheckout);
    return 0;
  };
  r.identity = ACC_MASK_ELEM_OWNER_GROUP_PRIV;
  // Mastership, lock and identity tests use the reserve or unreserve operation, but the ACL
  // request is made as a checkout.
  r.acl_op = vob::acc::kOpCheckout;
  return vob::acc_recipe_run(vobh, r);
}

// Creation has no existing element to own, so neither identity nor ACL is asked for: locks on the
// type, pool and role map decide, and then the group list.
tbs_status_t acc_check_mkelem(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                              tbs_dbid_t rolemap, const credutl_sid_t *group) {
  vob::AccRecipe r;
  r.name = "acc_check_mkelem";
  r.op = vob::acc::kOpMkelem;
  // The last rule dereferences the group, so null must stop here. The run is not reached on this
  // path, hence the entry trace made by hand.
  if (group == nullptr) {
    vob::trace_called("vob/acc", r.name);
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  r.items[r.item_count++] = {vob::AccLock::kRelated, eltype};
  // Without a pool nothing is added for it; an item with object 0 would add the VOB object.
  if (pool != 0) r.items[r.item_count++] = {vob::AccLock::kRelated, pool};
  // Below feature level 8 the role-map item adds the VOB object alone.
  r.items[r.item_count++] = {vob::AccLock::kRolemap, 0, 0, rolemap};
  // The context field is a plain void pointer; the rule casts it back to const and does not write
  // through it.
  r.context = const_cast<credutl_sid_t *>(group);
  r.other = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    return vob::acc_recipe_group_listed(v, *static_cast<const credutl_sid_t *>(rr.context),
                                        ACC_MSG_CREATE_GROUP_NOT_IN_LIST);
  };
  return vob::acc_recipe_run(vobh, r);
}

// Two objects matter here: mastership is asked of the branch type, while identity and ACL are
// asked of the element.
tbs_status_t acc_check_mkbranch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t brtype,
                                int no_type_master) {
  vob::AccRecipe r;
  r.name = "acc_check_mkbranch";
  r.op = vob::acc::kOpMkbranch;
  r.context = &brtype;
  // With the waiver there is no prepare rule, master_obj stays 0 and the run makes no mastership
  // test.
  if (no_type_master == 0) {
    r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
      const tbs_dbid_t type = *static_cast<const tbs_dbid_t *>(rr.context);
      tbs_dbid_t main = 0;
      if (tbs_status_t st = acc_ver::wk_obj(v, vob::acc::kWkMainBrtype, &main); st != 0) return st;
      // The main branch type is exempt, so a branch of it can be made at a replica that does not
      // master the type.
      if (type != main) rr.master_obj = type;
      return 0;
    };
  }
  // Locks on the element and on the branch type both count, each with its source pool.
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, element};
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, brtype};
  r.identity = ACC_MASK_ELEM_OWNER_GROUP_PRIV;
  r.id_elem = element;
  acc_ver::element_acl(r, element, vob::acc::kPermModBranch);
  return vob::acc_recipe_run(vobh, r);
}

// Without enforced ACLs the element's owner or a privileged caller may remove it; with them, two
// holders are asked in one request.
tbs_status_t acc_check_rmelem(vobh_t vobh, tbs_dbid_t element) {
  vob::AccRecipe r;
  r.name = "acc_check_rmelem";
  r.op = vob::acc::kOpRmelem;
  r.master_obj = element;
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, element};
  // A lock on the role map protecting the element stops its removal as well.
  r.items[r.item_count++] = {vob::AccLock::kRolemap, element};
  r.identity = ACC_MASK_ELEM_OWNER_PRIV;
  r.id_elem = element;
  // This assigns `holders`, so it must stay ahead of the line that adds the second holder.
  acc_ver::element_acl(r, element, vob::acc::kPermDelete);
  // Both the element and the VOB object must grant.
  r.holders |= ACC_HOLDER_SECOND;
  r.acl_mtype2 = vob::acc::kMtVob;
  r.perms2 = vob::acc::kPermRmelemVob;
  // The VOB object's id has to be looked up; this is the last rule before the grant step, which
  // copies acl_obj2 into the request.
  r.before_identity = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    return acc_ver::wk_obj(v, vob::acc::kWkVob, &rr.acl_obj2);
  };
  return vob::acc_recipe_run(vobh, r);
}

// The branch supplies the mastership, the locks and the object slot of the creator test; its
// element supplies the owner and the ACL.
tbs_status_t acc_check_rmbranch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t branch) {
  vob::AccRecipe r;
  r.name = "acc_check_rmbranch";
  r.op = vob::acc::kOpRmbranch;
  r.master_obj = branch;
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, branch};
  r.identity = ACC_MASK_ELEM_OWNER_CREATOR_PRIV;
  r.id_obj = branch;
  r.id_elem = element;
  acc_ver::element_acl(r, element, vob::acc::kPermModBranch);
  return vob::acc_recipe_run(vobh, r);
}

}  // extern "C"

namespace {
namespace acc_ver {

// Labels of a removed version: every label type's metadata rule must pass, unless the caller
// is the VOB owner or privileged.
tbs_status_t rmver_labels(vobh_t vobh, AccRecipe &r) {
  const tbs_dbid_t version = *static_cast<const tbs_dbid_t *>(r.context);
  // The two calls read in opposite senses: map_is_privileged answers 0 for a caller who is
  // privileged, so 0 ends the rule with success.
  if (map_is_replaying(vobh) || map_is_privileged(vobh, 1) == 0) return 0;
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t types[kLabelBatch];
  do {
    int32_t count = 0;
    tbs_status_t st = ver_next_labels(vobh, version, &cursor, kLabelBatch, types, &count);
    if (st != 0) {
      // The cursor stays open between batches, so a failure must close it before leaving.
      ob_cursor_close(vobh, &cursor);
      return st;
    }
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < count; ++i) {
      // Each label type is tested under the version-removal operation, so a locked type or a
      // refused grant on one label stops the removal.
      st = vob::acc_md_lock_and_grant(vobh, vob::acc::kOpRmver, version, types[i]);
      if (st != 0) {
        // `st` keeps the original failure; closing the cursor and printing the extra line do not
        // change what is returned.
        ob_cursor_close(vobh, &cursor);
        imsg_print(IMSG_KIND_ERROR, _acc_vob_msg_table_adr(), ACC_MSG_RMVER_LOCKED_TYPE);
        return st;
      }
    }
  } while (cursor != nullptr);
  return 0;
}

}  // namespace acc_ver
}  // namespace

extern "C" {

// The label rule comes last, so label types are visited after mastership, locks and the grant on
// the version itself have passed.
tbs_status_t acc_check_rmver(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t version) {
  vob::AccRecipe r;
  r.name = "acc_check_rmver";
  r.op = vob::acc::kOpRmver;
  r.context = &version;
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    // Mastership is tested on the version's branch, so its id is written straight into the field
    // the next step reads.
    return obj_get_branch(v, *static_cast<const tbs_dbid_t *>(rr.context), &rr.master_obj);
  };
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, version};
  r.identity = ACC_MASK_ELEM_OWNER_CREATOR_PRIV;
  r.id_obj = version;
  r.id_elem = element;
  acc_ver::element_acl(r, element, vob::acc::kPermRmver);
  r.other = acc_ver::rmver_labels;
  return vob::acc_recipe_run(vobh, r);
}

// The recipe differs by the object's kind, so the prepare rule reads the meta-types and fills in
// mastership, identity and ACL; the lock items do not depend on them and are set here.
tbs_status_t acc_check_chtype(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t new_type, int with_pool) {
  vob::AccRecipe r;
  r.name = "acc_check_chtype";
  r.op = vob::acc::kOpChtype;
  // All three are tested before the run because the rule would hand them to reads of the VOB.
  if (vobh == nullptr || obj == 0 || new_type == 0) {
    vob::trace_called("vob/acc", r.name);
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  struct Args {
    tbs_dbid_t obj, type;
  } args{obj, new_type};
  r.context = &args;
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    const Args &a = *static_cast<const Args *>(rr.context);
    int32_t mtype = 0, type_mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(v, a.obj, &mtype); st != 0) return st;
    if (tbs_status_t st = map_obj_get_mtype(v, a.type, &type_mtype); st != 0) return st;
    // Retyping a branch requires mastership of the new type without looking at the type's master
    // kind. For other objects the kind is read, for the listed type meta-types alone, and only
    // kind 2 requires it.
    bool type_master = mtype == vob::acc::kMtBranch;
    if (!type_master && (type_mtype == 15 || type_mtype == 16 || type_mtype == 20 ||
                         type_mtype == 27 || type_mtype == 29)) {
      vob_master_kind_t kind = 0;
      if (tbs_status_t st = type_get_master_kind(v, a.type, &kind); st != 0) return st;
      type_master = kind == 2;
    }
    if (type_master) {
      // The recipe has a single mastership slot, kept for the object, so the type is tested
      // directly. Replica 0 leaves it to the test to read the type's master.
      if (tbs_status_t st = acc_check_master(0, rr.op, a.type, v); st != 0) return st;
    }
    // Tested by the run after this rule, so where the type needs mastership both must pass, the
    // type first.
    rr.master_obj = a.obj;
    // An element can be granted by its ACL; the other two cases set no ACL kind and rest on
    // identity alone.
    if (vob::acc::is_element(mtype)) {
      rr.identity = ACC_MASK_ELEM_OWNER_PRIV;
      rr.id_elem = a.obj;
      acc_ver::element_acl(rr, a.obj, vob::acc::kPermModProps);
    } else if (mtype == vob::acc::kMtBranch) {
      // The mask covers the element's owner as well as the branch's creator, so the element has to
      // be looked up.
      tbs_dbid_t element = 0;
      if (tbs_status_t st = obj_get_elem(v, a.obj, &element); st != 0) return st;
      rr.identity = ACC_MASK_ELEM_OWNER_CREATOR_PRIV;
      rr.id_obj = a.obj;
      rr.id_elem = element;
    } else {
      rr.identity = ACC_MASK_OBJ_OWNER_PRIV;
      rr.id_obj = a.obj;
      // For the remaining kinds the run first asks whether an identity test applies to the object;
      // if not, the grant step passes.
      rr.when_needed = true;
      rr.needed_obj = a.obj;
      // Already read above; passing it on saves the grant step a second read.
      rr.needed_mtype = mtype;
    }
    return 0;
  };
  // The flag widens the locks of the object alone; the new type is added without a pool in either
  // case.
  r.items[r.item_count++] = {with_pool != 0 ? vob::AccLock::kRelatedPool : vob::AccLock::kRelated,
                             obj};
  r.items[r.item_count++] = {vob::AccLock::kRelated, new_type};
  return vob::acc_recipe_run(vobh, r);
}

// Moving an element between pools tests no mastership and asks for the VOB owner or a privileged
// caller, whoever owns the element.
tbs_status_t acc_check_chpool(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t cur_pool,
                              tbs_dbid_t new_pool) {
  vob::AccRecipe r;
  r.name = "acc_check_chpool";
  r.op = vob::acc::kOpChpool;
  struct Args {
    tbs_dbid_t element, cur, next;
  } args{element, cur_pool, new_pool};
  r.context = &args;
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    const Args &a = *static_cast<const Args *>(rr.context);
    int32_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(v, a.element, &mtype); st != 0) return st;
    rr.items[rr.item_count++] = {vob::AccLock::kRelated, a.element};
    // For a directory element the current pool is left out, so a lock on that pool does not stop
    // the change; the new pool counts for both kinds.
    if (mtype != vob::acc::kMtDirElem) rr.items[rr.item_count++] = {vob::AccLock::kRelated, a.cur};
    rr.items[rr.item_count++] = {vob::AccLock::kRelated, a.next};
    return 0;
  };
  r.identity = ACC_MASK_VOB_OWNER_PRIV;
  return vob::acc_recipe_run(vobh, r);
}

// Adding and removing names in a directory version share one recipe. Whether the version is
// checked out decides which locks count and where its master is taken from.
tbs_status_t acc_check_moddir(int32_t op, vobh_t vobh, tbs_dbid_t dir_version, int no_identity,
                              int want_master) {
  static constexpr int32_t kOps[] = {vob::acc::kOpLnname, vob::acc::kOpRmname};
  vob::AccRecipe r;
  r.name = "acc_check_moddir";
  r.op = op;
  r.ops = kOps;
  r.op_count = 2;
  struct Args {
    tbs_dbid_t version;
    bool want_master;
  } args{dir_version, want_master != 0};
  r.context = &args;
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    const Args &a = *static_cast<const Args *>(rr.context);
    int replicated = 0;
    if (tbs_status_t st = map_is_replicated(v, &replicated); st != 0) return st;
    vob_ckout_info_t ckout{};
    tbs_status_t st = ver_get_ckout_info(v, a.version, &ckout);
    // "Not found" is an answer here, not a failure: it means that the version is not checked out.
    // Other statuses end the check.
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    const bool checked_out = st == 0;
    tbs_dbid_t element = 0;
    if ((st = obj_get_elem(v, a.version, &element)) != 0) return st;
    // An unreplicated VOB, or a caller who does not want the test, leaves master_obj at 0 and
    // mastership untested.
    if (replicated != 0 && a.want_master) {
      tbs_dbid_t lost_found = 0;
      if ((st = acc_ver::wk_obj(v, vob::acc::kWkLostFound, &lost_found)) != 0) return st;
      // The well-known lost-and-found directory is exempt, so names can change in it at a replica
      // that does not master its branch.
      if (element != lost_found) {
        if ((st = obj_get_branch(v, a.version, &rr.master_obj)) != 0) return st;
        // The checkout record already names the master; otherwise the field stays 0 and the test
        // reads it.
        if (checked_out) rr.master_replica = ckout.master_replica_dbid;
      }
    }
    rr.items[rr.item_count++] = {vob::AccLock::kVob};
    // For a checked-out version the VOB object's lock alone is tested; otherwise the element's
    // locks can stop the change as well.
    if (!checked_out) rr.items[rr.item_count++] = {vob::AccLock::kRelated, element};
    return 0;
  };
  // With no_identity set the mask stays 0, so the grant step passes and mastership and locks
  // decide.
  if (no_identity == 0) {
    r.identity = ACC_MASK_VOB_OWNER_PRIV;
    r.id_obj = dir_version;
  }
  return vob::acc_recipe_run(vobh, r);
}

// As for a new element there is no owner to test: the VOB object's lock and the group list decide.
tbs_status_t acc_check_mkslink(vobh_t vobh, const credutl_sid_t *group) {
  vob::AccRecipe r;
  r.name = "acc_check_mkslink";
  r.op = vob::acc::kOpMkslink;
  // Checked ahead of the run because the last rule dereferences the group.
  if (group == nullptr) {
    vob::trace_called("vob/acc", r.name);
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  r.items[r.item_count++] = {vob::AccLock::kVob};
  r.context = const_cast<credutl_sid_t *>(group);
  r.other = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    return vob::acc_recipe_group_listed(v, *static_cast<const credutl_sid_t *>(rr.context),
                                        ACC_MSG_CREATE_GROUP_NOT_IN_LIST);
  };
  return vob::acc_recipe_run(vobh, r);
}

// Two grants are needed where ACLs are enforced: the VOB object's ACL, then the identity test on
// the link. Without enforcement the recipe's mask of 0 lets the grant step pass, and the last rule
// alone tests identity.
tbs_status_t acc_check_rmslink(vobh_t vobh, tbs_dbid_t slink) {
  vob::AccRecipe r;
  r.name = "acc_check_rmslink";
  r.op = vob::acc::kOpRmslink;
  r.master_obj = slink;
  r.items[r.item_count++] = {vob::AccLock::kVob};
  r.acl_kind = vob::acc::kMtFileElem;
  r.holders = ACC_HOLDER_VOB;
  r.perms = vob::acc::kPermRmelemVob;
  r.context = &slink;
  // The link's owner is asked for even after the VOB object's ACL granted.
  r.other = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    // The link goes in the object slot; it has no element to name, so that slot is 0.
    return acc_ver::identity_of(v, rr, ACC_MASK_OBJ_OWNER_PRIV,
                                *static_cast<const tbs_dbid_t *>(rr.context), 0);
  };
  return vob::acc_recipe_run(vobh, r);
}

// Two objects play separate parts: locks are gathered from `guard`, while ownership is tested on
// `dobj`. No mastership is asked for.
tbs_status_t acc_check_rmdo(vobh_t vobh, tbs_dbid_t dobj, tbs_dbid_t guard, int privileged_only) {
  vob::AccRecipe r;
  r.name = "acc_check_rmdo";
  r.op = vob::acc::kOpRmdo;
  r.items[r.item_count++] = {vob::AccLock::kRelated, guard};
  // The flag narrows the mask, shutting out the object's own owner and group unless they also
  // match the VOB owner or privilege.
  r.identity = privileged_only != 0 ? ACC_MASK_VOB_OWNER_PRIV : ACC_MASK_OBJ_OWNER_GROUP_PRIV;
  r.id_obj = dobj;
  return vob::acc_recipe_run(vobh, r);
}

// Mastership is the whole check: with no items and no mask the lock and grant steps pass at once.
tbs_status_t acc_check_elem_set_crde(vobh_t vobh, tbs_dbid_t element) {
  vob::AccRecipe r;
  r.name = "acc_check_elem_set_crde";
  r.op = vob::acc::kOpNone;
  r.master_obj = element;
  return vob::acc_recipe_run(vobh, r);
}

}  // extern "C"

namespace {
namespace acc_ver {

// Context shared by the two protect rules. `group` is the caller's pointer, tested for null before
// the run starts.
struct Protect {
  tbs_dbid_t obj;
  const credutl_sid_t *group;
  bool mode_changes;
};

// Whether a replica's preservation mode carries this protection change to the others.
bool preserved(int32_t mode, bool mode_changes) {
  // With kPreservePerms a change of group alone gives false and a change of mode gives true;
  // kPreserveAll gives true for both.
  return mode == vob::acc::kPreserveAll || (mode == vob::acc::kPreservePerms && mode_changes);
}

// Requires mastership only if the local replica and the object's master replica both preserve this
// kind of change. If either does not, master_obj stays 0 and the change is allowed without
// mastership.
tbs_status_t protect_mastership(vobh_t vobh, AccRecipe &r) {
  const Protect &p = *static_cast<const Protect *>(r.context);
  tbs_dbid_t local = 0;
  if (tbs_status_t st = wk_obj(vobh, vob::acc::kWkLocalReplica, &local); st != 0) return st;
  int32_t local_mode = 0;
  if (tbs_status_t st = map_replica_get_td_preserve(vobh, local, &local_mode); st != 0) return st;
  if (!preserved(local_mode, p.mode_changes)) return 0;
  tbs_dbid_t master = 0;
  if (tbs_status_t st = obj_get_master(vobh, p.obj, 0, &master); st != 0) return st;
  int32_t master_mode = local_mode;
  // When the local replica is the master, the mode read above already answers for both.
  if (master != local) {
    if (tbs_status_t st = map_replica_get_td_preserve(vobh, master, &master_mode); st != 0)
      return st;
  }
  if (preserved(master_mode, p.mode_changes)) {
    r.master_obj = p.obj;
    // The master has just been read, so the mastership test gets it and need not look it up.
    r.master_replica = master;
  }
  return 0;
}

// Runs last and tests the new group twice: the caller must belong to it, and for some kinds the
// VOB must list it.
tbs_status_t protect_group(vobh_t vobh, AccRecipe &r) {
  const Protect &p = *static_cast<const Protect *>(r.context);
  // This type marks a protection change that leaves the group alone, so there is nothing to test.
  if (p.group->type == CREDUTL_SID_TYPE_DONTCARE) return 0;
  // Privilege, membership or replay each suffices to get past this test, but none of them skips
  // the VOB's group list below. r.whole is still set because rules run before the credentials are
  // freed.
  if (credutl_is_privileged() == 0 && credutl_has_group_whole(p.group, r.whole) == 0 &&
      !map_is_replaying(vobh)) {
    const imsg_msg_table_t *table = _acc_vob_msg_table_adr();
    imsg_print(IMSG_KIND_ERROR, table, ACC_MSG_NO_PERMISSION, acc_op_text(r.op));
    imsg_print(IMSG_KIND_ERROR, table, ACC_MSG_NEW_GROUP);
    return TBS_ST_ERROR;
  }
  int32_t mtype = 0;
  if (tbs_status_t st = map_obj_get_mtype(vobh, p.obj, &mtype); st != 0) return st;
  if (!group_listed_kind(mtype)) return 0;
  return vob::acc_recipe_group_listed(vobh, *p.group, ACC_MSG_CHGRP_NOT_IN_LIST);
}

}  // namespace acc_ver
}  // namespace

extern "C" {

// Mastership, locks, ownership and group are tested in that order, and the group is tested even
// when the object needs no identity test.
tbs_status_t acc_check_protect(vobh_t vobh, tbs_dbid_t obj, const credutl_sid_t *new_group,
                               int mode_changes) {
  vob::AccRecipe r;
  r.name = "acc_check_protect";
  r.op = vob::acc::kOpProtect;
  // Both rules rely on the pointer kept in the context, and protect_group reads through it.
  if (new_group == nullptr) {
    vob::trace_called("vob/acc", r.name);
    return vob::acc_recipe_bad_args(r.name, __LINE__);
  }
  acc_ver::Protect p{obj, new_group, mode_changes != 0};
  r.context = &p;
  r.prepare = acc_ver::protect_mastership;
  r.items[r.item_count++] = {vob::AccLock::kRelatedPool, obj};
  r.identity = ACC_MASK_OBJ_OWNER_PRIV;
  r.id_obj = obj;
  // No meta-type is given, so the grant step reads it from needed_obj before asking whether
  // identity applies.
  r.when_needed = true;
  r.needed_obj = obj;
  r.other = acc_ver::protect_group;
  return vob::acc_recipe_run(vobh, r);
}

}  // extern "C"

namespace {
namespace acc_ver {

// Lock and unlock once the identity test applies: under ACLs the object (a version's
// element) must grant lock; otherwise the identity that the kind asks for.
tbs_status_t lock_grant(vobh_t vobh, AccRecipe &r) {
  const tbs_dbid_t obj = *static_cast<const tbs_dbid_t *>(r.context);
  // This rule makes the whole grant itself, so the run must not go on to its own grant step.
  // Setting it first covers each successful return below; a nonzero status ends the check anyway.
  r.done = true;
  int32_t mtype = 0;
  if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
  int needed = 1;
  if (tbs_status_t st = acc_identity_check_needed(&needed, vobh, mtype, obj); st != 0) return st;
  // An object to which the identity test does not apply passes here, before ACLs are considered.
  if (needed == 0) return 0;
  int enforced = 0;
  if (tbs_status_t st = acc_check_acls_enforced(vobh, mtype, &enforced); st != 0) return st;
  // Without ACLs the mask follows the kind: the VOB owner for the VOB object and pools, the
  // element's owner for elements, owner or creator for branches, and the object's owner for the
  // rest.
  if (enforced == 0) {
    if (mtype == vob::acc::kMtVob || mtype == vob::acc::kMtPool)
      return identity_of(vobh, r, ACC_MASK_VOB_OWNER_PRIV, 0, 0);
    if (vob::acc::is_element(mtype)) return identity_of(vobh, r, ACC_MASK_ELEM_OWNER_PRIV, 0, obj);
    if (mtype == vob::acc::kMtBranch) {
      tbs_dbid_t element = 0;
      if (tbs_status_t st = obj_get_elem(vobh, obj, &element); st != 0) return st;
      return identity_of(vobh, r, ACC_MASK_ELEM_OWNER_CREATOR_PRIV, obj, element);
    }
    return identity_of(vobh, r, ACC_MASK_OBJ_OWNER_PRIV, obj, 0);
  }
  int granted = 0;
  acc_acl_request_t request{};
  request.op = r.op;
  request.granted = &granted;
  // The VOB object gets two chances: a grant to the first request ends the rule, and a refusal
  // falls through to the ordinary request on the object's ACL.
  if (mtype == vob::acc::kMtVob) {
    // The quiet privileged-on-server request first.
    request.holders = ACC_HOLDER_PRIV_SERVER;
    // The quiet flag keeps a refusal from printing, since the second request may still grant; a
    // failing status still ends the check.
    if (tbs_status_t st = acc_check_acls(&request, vobh, 1); st != 0) return st;
    if (granted != 0) return 0;
    request.obj1 = obj;
    request.mtype1 = vob::acc::kMtVob;
  } else if (vob::acc::is_element(mtype) || mtype == vob::acc::kMtPolicy ||
             mtype == vob::acc::kMtRolemap) {
    request.obj1 = obj;
    request.mtype1 = mtype;
  } else if (vob::acc::is_version(mtype)) {
    // mtype1 stays 0 because obj1 is now the element and `mtype` is the version's.
    if (tbs_status_t st = obj_get_elem(vobh, obj, &request.obj1); st != 0) return st;
  } else {
    // A kind with enforced ACLs but no case above is refused as unsupported, not let through.
    return vob::not_supported(r.name, mtype, kModule, __LINE__);
  }
  // Assigned, not added, so the privileged-server holder of the first request does not carry over
  // into this one.
  request.holders = ACC_HOLDER_FIRST;
  request.perms1 = vob::acc::kPermLock;
  if (tbs_status_t st = acc_check_acls(&request, vobh, 0); st != 0) return st;
  // A completed request with no grant has status 0, so the refusal must be turned into an error
  // here.
  return granted != 0 ? 0 : TBS_ST_ERROR;
}

}  // namespace acc_ver
}  // namespace

extern "C" {

// Mastership is tested on request, then the VOB object's lock, then lock_grant decides by the
// object's kind; the run's own grant step is not used.
tbs_status_t acc_check_lock_unlock(int32_t op, vobh_t vobh, tbs_dbid_t obj, int test_master) {
  static constexpr int32_t kOps[] = {vob::acc::kOpLock, vob::acc::kOpUnlock};
  vob::AccRecipe r;
  r.name = "acc_check_lock_unlock";
  r.op = op;
  r.ops = kOps;
  r.op_count = 2;
  if (test_master != 0) r.master_obj = obj;
  r.context = &obj;
  // Unlocking the VOB object is not stopped by the VOB object's own lock.
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    tbs_dbid_t vob_obj = 0;
    if (tbs_status_t st = acc_ver::wk_obj(v, vob::acc::kWkVob, &vob_obj); st != 0) return st;
    // For an unlock of the VOB object no item is added, so the run skips its lock test; otherwise
    // a locked VOB could block its own unlocking. Locking the VOB object, or unlocking something
    // else, still adds the item.
    if (rr.op != vob::acc::kOpUnlock || *static_cast<const tbs_dbid_t *>(rr.context) != vob_obj)
      rr.items[rr.item_count++] = {vob::AccLock::kVob};
    return 0;
  };
  r.before_identity = acc_ver::lock_grant;
  return vob::acc_recipe_run(vobh, r);
}

// Locks alone decide: no mastership, identity or ACL is set. The pool's kind has to be read first,
// so the lock item is added by the prepare rule.
tbs_status_t acc_check_modpool_data(vobh_t vobh, tbs_dbid_t pool) {
  vob::AccRecipe r;
  r.name = "acc_check_modpool_data";
  r.op = vob::acc::kOpNone;
  r.context = &pool;
  // A cleartext pool guards its containers alone.
  r.prepare = [](vobh_t v, vob::AccRecipe &rr) -> tbs_status_t {
    const tbs_dbid_t p = *static_cast<const tbs_dbid_t *>(rr.context);
    int32_t kind = 0;
    if (tbs_status_t st = pool_get_poolkind(v, p, &kind); st != 0) return st;
    // For kind 3 a lock on the VOB object does not count, because kObject adds the pool alone; for
    // the others kRelated brings the VOB object in.
    rr.items[rr.item_count++] = {kind == 3 ? vob::AccLock::kObject : vob::AccLock::kRelated, p};
    return 0;
  };
  return vob::acc_recipe_run(vobh, r);
}

}  // extern "C"
