// The common recipe of the access checks: one walk through the steps every check shares,
// driven by the check's ingredients, with the check's own rules at three fixed points.
#include "acc_recipe.h"

#include "acc_facts.h"
#include "acc_frame.h"
#include "ks/sysutl.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"

namespace vob {
namespace {

// Carries out an access check as a fixed sequence of steps over one AccRecipe. acc_recipe_run is
// the entry: it tests the handle and the operation, fetches credentials and calls run_steps, which
// holds the order of mastership, locks and grant. A nonzero status ends the sequence and goes back
// through traced, which logs it unchanged. The recipe travels by reference because rules and steps
// write into it: what the prepare rule fills in, the later steps read. The lock-check list lives
// outside the recipe, so it is emptied, filled and tested within one step.
constexpr const char kAccRecipeModule[] = "acc_recipe";
constexpr const char kAccRecipeAccSubsystem[] = "vob/acc";
// "Invalid input arguments to "%s"." of the common table.
constexpr int kCommonInvalidArgs = 38;
// "Aborting due to 'not found' status in "%s"." of the object layer's table.
constexpr int kVobAbortNotFound = 1;

bool serves(const AccRecipe &r) {
  if (r.ops == nullptr) return true;
  for (int i = 0; i < r.op_count; ++i)
    if (r.ops[i] == r.op) return true;
  return false;
}

// R(branch) is the element's R(element) (the VOB object, the element's type, the element),
// then the branch's type and the branch.
tbs_status_t add_branch_of(vobh_t vobh, const AccLockItem &item) {
  if (item.element == 0) return acc_lock_list_add_related(item.obj, vobh, 0);
  if (tbs_status_t st = acc_lock_list_add_related(item.element, vobh, 0); st != 0) return st;
  tbs_dbid_t type = 0;
  if (tbs_status_t st = acc::type_of(vobh, item.obj, &type); st != 0) return st;
  // A type of 0 is left out, so the list receives no empty entry.
  if (type != 0) {
    if (tbs_status_t st = acc_lock_list_add(type); st != 0) return st;
  }
  return acc_lock_list_add(item.obj);
}

tbs_status_t add_item(vobh_t vobh, const AccLockItem &item) {
  switch (item.kind) {
    case AccLock::kRelated:
      return acc_lock_list_add_related(item.obj, vobh, 0);
    case AccLock::kRelatedPool:
      return acc_lock_list_add_related(item.obj, vobh, 1);
    case AccLock::kRolemap:
      return acc_lock_list_add_rolemap(vobh, item.obj, item.mtype, item.rolemap, 0);
    case AccLock::kObject:
      return acc_lock_list_add(item.obj);
    case AccLock::kBranchOf:
      return add_branch_of(vobh, item);
    // Leaves the switch for the shared return below, where object 0 makes the list receive the VOB
    // object alone.
    case AccLock::kVob:
      break;
  }
  return acc_lock_list_add_related(0, vobh, 0);
}

// Step 4: the list gathered and tested, when the recipe names anything to gather.
tbs_status_t lock_step(vobh_t vobh, const AccRecipe &r) {
  // Without items there is no lock test at all, not even of the VOB object; a check that wants
  // that one names a kVob item.
  if (r.item_count == 0 && r.extra_count == 0) return 0;
  // Entries left by an earlier check would otherwise be tested under this operation too.
  if (!r.keep_list) acc_lock_list_reset();
  for (int i = 0; i < r.item_count; ++i)
    if (tbs_status_t st = add_item(vobh, r.items[i]); st != 0) return st;
  for (int i = 0; i < r.extra_count; ++i)
    if (tbs_status_t st = add_item(vobh, r.extra[i]); st != 0) return st;
  // The unset value of lock_op is -1, so operation 0 can be named here; acl_op differs, there 0
  // means unset.
  return acc_check_locks(vobh, r.lock_op >= 0 ? r.lock_op : r.op, r.whole);
}

tbs_status_t acl_step(vobh_t vobh, AccRecipe &r) {
  int granted = 0;
  acc_acl_request_t request{};
  request.op = r.acl_op != 0 ? r.acl_op : r.op;
  request.obj1 = r.acl_obj;
  request.mtype1 = r.acl_mtype;
  request.obj2 = r.acl_obj2;
  request.mtype2 = r.acl_mtype2;
  request.holders = r.holders;
  request.perms1 = r.perms;
  request.perms2 = r.perms2;
  request.granted = &granted;
  const tbs_status_t st = acc_check_acls(&request, vobh, r.acl_quiet ? 1 : 0);
  // A failed request stores 0, whatever the call had written to the local before failing.
  if (r.granted != nullptr) *r.granted = st == 0 ? granted : 0;
  if (st != 0) return st;
  if (granted == 0 && r.granted == nullptr) return r.acl_refusal;
  return 0;
}

tbs_status_t identity_step(vobh_t vobh, AccRecipe &r) {
  // The identity test takes the flag by address; the copy keeps the recipe's own value unchanged.
  int remote = r.remote_rule;
  return acc_check_identity(&remote, vobh, r.id_obj, r.id_elem, r.id_event, r.identity, r.op,
                            r.whole, r.identity_quiet ? 1 : 0);
}

// Steps 5 and 6.
tbs_status_t grant_step(vobh_t vobh, AccRecipe &r) {
  if (r.when_needed) {
    int32_t mtype = r.needed_mtype;
    // The meta-type is read when it was not given and there is an object to read it from.
    if (mtype == 0 && r.needed_obj != 0) {
      if (tbs_status_t st = acc::mtype_of(vobh, r.needed_obj, &mtype); st != 0) return st;
    }
    int needed = 1;
    if (tbs_status_t st = acc_identity_check_needed(&needed, vobh, mtype, r.needed_obj); st != 0)
      return st;
    r.needed = needed != 0;
    // This skips the identity test and the ACL request together; the recipe's `other` rule still
    // runs afterwards.
    if (!r.needed) return 0;
  }
  if (r.acl_kind != 0 || r.acl_always) {
    int enforced = 1;
    if (!r.acl_always) {
      if (tbs_status_t st = acc_check_acls_enforced(vobh, r.acl_kind, &enforced); st != 0)
        return st;
    }
    r.enforced = enforced != 0;
    if (r.enforced) {
      // Here both must pass: a refused identity returns before the ACL request is made.
      if (r.acl_after_identity && r.identity != 0) {
        if (tbs_status_t st = identity_step(vobh, r); st != 0) return st;
      }
      return acl_step(vobh, r);
    }
  }
  // With no mask and no enforced ACL the step passes, leaving the decision to the other steps.
  if (r.identity == 0) return 0;
  return identity_step(vobh, r);
}

// Runs a rule; true when the check ends here (with *st).
bool rule_ends(vobh_t vobh, AccRecipe &r, AccRule rule, tbs_status_t *st) {
  if (rule == nullptr) return false;
  *st = rule(vobh, r);
  // A nonzero status wins over `done`; with `done` and 0 the caller returns 0 and skips the
  // remaining steps.
  return *st != 0 || r.done;
}

tbs_status_t run_steps(vobh_t vobh, AccRecipe &r) {
  tbs_status_t st = 0;
  if (rule_ends(vobh, r, r.prepare, &st)) return st;
  if (r.master_obj != 0) {
    st = acc_check_master(r.master_replica, r.op, r.master_obj, vobh);
    if (st != 0) return r.master_refusal != 0 ? r.master_refusal : st;
  }
  if ((st = lock_step(vobh, r)) != 0) return st;
  if (rule_ends(vobh, r, r.before_identity, &st)) return st;
  if ((st = grant_step(vobh, r)) != 0) return st;
  if (rule_ends(vobh, r, r.other, &st)) return st;
  return 0;
}

}  // namespace

tbs_status_t acc_recipe_bad_args(const char *routine, int line) {
  tbs_log_int_error(kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs,
                    kAccRecipeModule, line, nullptr, routine);
  return TBS_ST_EINVAL;
}

namespace {

// The failure trace of the object layer's operations, at level 1 of "vob/acc".
tbs_status_t traced(const AccRecipe &r, tbs_status_t st, int line) {
  if (st != 0 && imsg_trace_wanted(kAccRecipeAccSubsystem, 1)) {
    imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_FAILURE_IN, r.name, kAccRecipeModule, line);
    if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_KIND_TRACE, vob_table(), kVobAbortNotFound, r.name);
  }
  return st;
}

}  // namespace

tbs_status_t acc_recipe_run(vobh_t vobh, AccRecipe &r) {
  trace_called(kAccRecipeAccSubsystem, r.name);
  const acc::FactsScope facts(vobh);
  // Cleared before the first return, so a bad handle or a failed step cannot leave an old grant
  // with the caller.
  if (r.granted != nullptr) *r.granted = 0;
  if (!VOB_CHECK_HANDLE(vobh, kAccRecipeModule)) return TBS_ST_ERROR;
  if (!serves(r)) return traced(r, acc_recipe_bad_args(r.name, __LINE__), __LINE__);
  // Replay returns before credentials, mastership and locks are looked at.
  if (r.replay_grants && map_is_replaying(vobh)) {
    if (r.granted != nullptr) *r.granted = 1;
    return 0;
  }
  if (!r.credentials) return traced(r, run_steps(vobh, r), __LINE__);
  credutl_whole_credentials_t whole{};
  if (credutl_get_whole_credentials(&whole) != 0) return traced(r, TBS_ST_ERROR, __LINE__);
  r.whole = &whole;
  const tbs_status_t st = run_steps(vobh, r);
  // The pointer refers to a local of this function, so it must not stay in the recipe, which
  // outlives the call.
  r.whole = nullptr;
  // run_steps has returned by now whichever step failed, so this one call covers success and
  // failure.
  credutl_free_whole_credentials(&whole);
  return traced(r, st, __LINE__);
}

tbs_status_t acc_recipe_group_listed(vobh_t vobh, const credutl_sid_t &group, int msg_index) {
  const credutl_sid_credentials_t *owner = nullptr;
  if (tbs_status_t st = map_get_vob_owner(vobh, &owner); st != 0) return st;
  // A VOB without owner credentials counts as not listing the group and gets the message too.
  if (owner != nullptr && credutl_has_group_sid(&group, owner) != 0) return 0;
  imsg_print(IMSG_KIND_ERROR, _acc_vob_msg_table_adr(), msg_index,
             sysutl_gsid_to_group(&group, SYSUTL_NAME_CONTEXT, nullptr));
  return TBS_ST_ERROR;
}

}  // namespace vob
