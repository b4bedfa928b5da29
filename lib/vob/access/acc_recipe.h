// Private to lib/vob/access: the one routine every access check runs.  A check is a recipe
// (the operation, whose mastership is tested, what guards it with locks, which identities or
// which ACL grants it) and the rules only that check has; the routine applies the steps in
// their fixed order and releases the caller's credentials on every path:
//
//   1. trace the check's name; refuse an operation kind the check does not serve (1072);
//   2. fetch the caller's whole credentials (1001 without a message);
//   3. the mastership test of the named object;
//   4. empty the lock-check list, gather the recipe's objects, the lock test;
//   5. whether the identity test applies to the object at all;
//   6. the ACL request when ACLs are enforced for the recipe's kind, else the identity test;
//   7. the check's other rules.
//
// The first step that fails ends the check with its status.  Rules run at three points
// (after the credentials, after the lock test, last); a rule may change the fields the later
// steps read, end the check with a status, or end it with 0 by setting `done`.
#ifndef VOB_ACCESS_ACC_RECIPE_H
#define VOB_ACCESS_ACC_RECIPE_H

#include <cstdint>

#include "ks/credutl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

namespace vob {

// What one item of a recipe adds to the lock-check list.
enum class AccLock : uint8_t {
  kRelated,      // R(x): x with the objects whose locks also guard it (the VOB object first)
  kRelatedPool,  // R+(x): R(x) with the source pool of x's element
  kVob,          // V: the VOB object alone
  kRolemap,      // RM(x): the role map protecting x, else `rolemap`, else the default one
  kObject,       // x alone
  kBranchOf,     // R(x) of a branch x whose element `element` the check was given: the same
                 // objects in the same order, without reading the element again
};

struct AccLockItem {
  AccLock kind = AccLock::kVob;
  tbs_dbid_t obj = 0;      // none for R(x) adds only the VOB object
  int32_t mtype = 0;       // kRolemap: x's meta-type (0: read it)
  tbs_dbid_t rolemap = 0;  // kRolemap: the role map used when x is none
  tbs_dbid_t element = 0;  // kBranchOf: the branch's element (none: R(x) as read)
};

struct AccRecipe;

// A check's own rule: 0 goes on; another status ends the check with it.  Setting
// `recipe.done` ends the check with 0 after the rule.
using AccRule = tbs_status_t (*)(vobh_t vobh, AccRecipe &recipe);

// Room for the items of most recipes; longer lists go through `extra`.
inline constexpr int kAccRecipeItems = 6;

// ACL holders of a request.
inline constexpr uint32_t kAccHolderFirst = 0x2;
inline constexpr uint32_t kAccHolderSecond = 0x4;
inline constexpr uint32_t kAccHolderVob = 0x8;
inline constexpr uint32_t kAccHolderPrivileged = 0x20;

struct AccRecipe {
  // --- Step 1 ---
  const char *name = nullptr;     // the check's name: entry trace, internal errors
  int32_t op = 0;                 // operation kind of the mastership, lock and identity tests
  const int32_t *ops = nullptr;   // the kinds the check serves (`op` must be one), or none
  int op_count = 0;
  bool replay_grants = false;     // in replay: *granted 1 and 0 at once
  bool credentials = true;        // false: the check reads no credentials (steps 2-4, 6 unused)

  // --- Step 3: mastership ---
  tbs_dbid_t master_obj = 0;      // none: no test
  tbs_dbid_t master_replica = 0;  // the object's master when known, else read by the test
  tbs_status_t master_refusal = 0;  // nonzero: every failure of the test answers this

  // --- Step 4: locks (a lock test runs when the recipe names any item) ---
  AccLockItem items[kAccRecipeItems];
  int item_count = 0;
  const AccLockItem *extra = nullptr;  // more items after `items`
  int extra_count = 0;
  int32_t lock_op = -1;          // operation of the lock test when it is not `op`
  bool keep_list = false;        // add to the list as it stands instead of emptying it

  // --- Steps 5 and 6: identity or ACL ---
  uint32_t identity = 0;          // identity mask; 0: no identity test
  tbs_dbid_t id_obj = 0;          // the object, element and event slots of the test
  tbs_dbid_t id_elem = 0;
  tbs_dbid_t id_event = 0;
  bool when_needed = false;       // step 6 only when the identity test applies to `needed_obj`
  tbs_dbid_t needed_obj = 0;
  int32_t needed_mtype = 0;       // 0: read it
  int remote_rule = 1;            // the remote rule flag passed to the identity test
  bool identity_quiet = false;

  int32_t acl_kind = 0;           // the protected kind whose enforcement makes the ACL request
                                  // take the place of the identity test; 0: no ACL request
  bool acl_always = false;        // the request is made without asking the enforcement
  bool acl_after_identity = false;  // when enforced, the identity test runs first, then ACL
  int32_t acl_op = 0;             // operation kind of the request; 0: `op`
  uint32_t holders = 0;           // kAccHolder* bits
  tbs_dbid_t acl_obj = 0;         // first holder and its meta-type (0: read it)
  int32_t acl_mtype = 0;
  tbs_dbid_t acl_obj2 = 0;        // second holder
  int32_t acl_mtype2 = 0;
  uint32_t perms = 0;             // first and second permission sets
  uint32_t perms2 = 0;
  bool acl_quiet = false;
  int *granted = nullptr;         // given: the grant goes here and a refusal answers 0
  tbs_status_t acl_refusal = TBS_ST_ERROR;  // without `granted`: a refusal answers this

  // --- Rules ---
  AccRule prepare = nullptr;          // after step 2 (reads the later steps need)
  AccRule before_identity = nullptr;  // after step 4
  AccRule other = nullptr;            // step 7
  void *context = nullptr;            // the check's own data for its rules

  // --- Filled while the recipe runs, for the rules ---
  const credutl_whole_credentials_t *whole = nullptr;  // from step 2 on
  bool needed = true;             // step 5's answer
  bool enforced = false;          // step 6's answer (acl_kind given)
  bool done = false;              // set by a rule: the check ends with 0
};

// Runs the recipe on the handle (checked first).  Returns 0 when the caller may, else the
// status of the step that refused; 1072 after an internal error naming the check for an
// operation kind it does not serve.
tbs_status_t acc_recipe_run(vobh_t vobh, AccRecipe &recipe);

// The VOB's group list: 0 when `group` is one of the groups of the VOB owner's credentials;
// otherwise prints message `msg_index` of the access-check table with the group's name (its
// qualified form where the system's naming context asks for it) and answers 1001.
tbs_status_t acc_recipe_group_listed(vobh_t vobh, const credutl_sid_t &group, int msg_index);

// The internal error "Invalid input arguments to "%s"." naming `routine`; answers 1072.
tbs_status_t acc_recipe_bad_args(const char *routine, int line);

}  // namespace vob

#endif
