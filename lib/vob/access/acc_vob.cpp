// Access checks of the VOB as a whole, of the simple kinds (pools, replicas, domains, roles,
// states, views, users) through the create and modify families, of types, policies and role
// maps, and of mastership changes and requests.
#include "acc_kinds.h"
#include "acc_vob_priv.h"
#include "db_server/dbrpc.h"
#include "nt/ntsec.h"
#include "vob/access/type.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/version/ver.h"

namespace vob::accv {

// Logs an internal error that carries the caller's line and the printable form of mtype, then
// hands back TBS_ST_ERROR. It does not stop the process, so a caller must return the result, as
// the mastership change does.
tbs_status_t Check::not_supported(int32_t mtype, int line) const {
  tbs_log_int_error(kVobSubsystem, vob_table(), kVobNotSupported, module_, line, nullptr, name_,
                    utl_mtype_to_str(mtype));
  return TBS_ST_ERROR;
}

// Starts the lock list afresh with the VOB object as its only entry. Anything gathered earlier is
// dropped, so callers add their other objects after this call. If the lookup of the VOB object
// fails, the list is left as it was.
tbs_status_t Check::list_vob() const {
  tbs_dbid_t vob_obj = 0;
  const tbs_status_t st = wk(v_, kWkVob, &vob_obj);
  if (st != 0) return st;
  acc_lock_list_reset();
  return acc_lock_list_add(vob_obj);
}

// The output is cleared before the lookup, so a caller that passes in an uninitialised variable
// finds 0 there if the lookup fails without writing.
tbs_status_t mtype_of(vobh_t v, tbs_dbid_t obj, int32_t *mtype) {
  *mtype = 0;
  return map_obj_get_mtype(v, obj, mtype);
}

tbs_status_t wk(vobh_t v, vob_wkobj_t number, tbs_dbid_t *dbid) {
  *dbid = 0;
  return map_get_wk_obj(v, number, dbid);
}

// Builds a request about one object and runs it. The status and *granted are separate answers: 0
// with *granted still 0 is a completed check that refused, so callers must test both. VOB-wide
// questions pass kHolderVob with obj 0.
tbs_status_t acl(vobh_t v, int32_t op, uint32_t holders, tbs_dbid_t obj, int32_t mtype,
                 uint32_t perms, int quiet, int *granted) {
  *granted = 0;
  // Value initialisation zeroes the request fields that are not set below, so the check never
  // reads stack garbage from them.
  acc_acl_request_t r{};
  r.op = op;
  r.obj1 = obj;
  r.mtype1 = mtype;
  r.holders = holders;
  r.perms1 = perms;
  r.granted = granted;
  return acc_check_acls(&r, v, quiet);
}

}  // namespace vob::accv

namespace {
namespace acc_vob {

using vob::AccLock;
using vob::AccRecipe;
using vob::acc_recipe_run;

constexpr const char kModule[] = "acc_vob";

// Operation kinds.
constexpr int32_t kOpNone = 0;
constexpr int32_t kOpMktype = 5;
constexpr int32_t kOpRmtype = 6;
constexpr int32_t kOpMkpool = 28;
constexpr int32_t kOpMkdo = 34;
constexpr int32_t kOpModtype = 35;
constexpr int32_t kOpModpool = 36;
constexpr int32_t kOpRmvob = 38;
constexpr int32_t kOpRmpool = 40;
constexpr int32_t kOpMkreplica = 45;
constexpr int32_t kOpRmreplica = 46;
constexpr int32_t kOpChreplica = 47;
constexpr int32_t kOpChmaster = 49;
constexpr int32_t kOpMkstate = 59;
constexpr int32_t kOpMkrole = 60;
constexpr int32_t kOpMkuser = 61;
constexpr int32_t kOpMkdomain = 64;
constexpr int32_t kOpRename = 66;
constexpr int32_t kOpModdomain = 67;
constexpr int32_t kOpReconstruct = 70;
constexpr int32_t kOpModuser = 77;
constexpr int32_t kOpMkview = 79;
constexpr int32_t kOpRmdomain = 82;
constexpr int32_t kOpRmuser = 83;
constexpr int32_t kOpRmcomp = 106;
constexpr int32_t kOpRmfolder = 109;
constexpr int32_t kOpProtectvob = 120;
constexpr int32_t kOpMkpolicy = 123;
constexpr int32_t kOpRmpolicy = 124;
constexpr int32_t kOpMkrolemap = 125;
constexpr int32_t kOpRmrolemap = 126;
constexpr int32_t kOpReadInfo = 129;
constexpr int32_t kOpModpolicy = 130;
constexpr int32_t kOpModrolemap = 131;

// Permissions.
constexpr uint32_t kPermMkpolicy = 0x1;
constexpr uint32_t kPermMkrolemap = 0x2;
constexpr uint32_t kPermReadInfo = 0x4000;
constexpr uint32_t kPermModProps = 0x8000;
constexpr uint32_t kPermDelete = 0x10000;
constexpr uint32_t kPermChmaster = 0x800000;

// Replica flags.
constexpr uint32_t kReplicaDeleting = 0x200;
constexpr uint32_t kReplicaDeleted = 0x400;

// Lowest feature level at which ACLs take part. At level 7 a policy is created like any other type
// and role maps pass through acc_check_mktype; at level 8 a policy needs its own permission and
// role maps are refused there.
constexpr int32_t kAclFeatureLevel = 8;
// Compared with >=, so a setting of 2 or higher turns on the read check when the VOB is opened,
// while 0 and 1 leave it off.
constexpr int32_t kEnforcedSetting = 2;
constexpr int kVobKindLightweight = 2;
constexpr vob_master_kind_t kUnshared = 2;


// Accepts the kinds a type operation may name: 13 to 18, 20, 27, 29, policies and role maps. For
// example, 19 falls between the range and the single values and is refused.
bool type_kind(int32_t m) {
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == vob::accv::kMtPolicy ||
         m == vob::accv::kMtRolemap;
}

// The type kinds whose mastership a creation tests when it is not shared.
bool unshared_type_tested(int32_t m) {
  // A narrower set than type_kind: 13, 14, 17 and 18 are types too, but creating an instance of
  // them never asks for the master kind or tests mastership of the type.
  return m == 15 || m == 20 || m == 16 || m == 27 || m == 29;
}

// The VOB-setting checks that answer the privileged test first (atomic checkin, fast
// reconnect, the evil-twin switch): replay passes; the privileged refusal is the answer; then
// the optional mastership of the VOB object and the lock test of the VOB object.
tbs_status_t privileged_vob_setting(const char *name, vobh_t v, int32_t op, bool mastership) {
  vob::accv::Check c(v, name, kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  // Replay leaves before any privilege, mastership or lock test, so changes being replayed are not
  // refused by conditions at this replica.
  if (map_is_replaying(v)) return 0;
  tbs_status_t st = map_is_privileged(v, 0);
  if (st != 0) return st;
  if ((st = c.fetch()) != 0) return st;
  if (mastership) {
    tbs_dbid_t vob_obj = 0;
    if ((st = vob::accv::wk(v, vob::accv::kWkVob, &vob_obj)) != 0) return st;
    if ((st = c.master(vob_obj, op)) != 0) return st;
  }
  return c.locks_vob(op);
}

// A process privileged on this host, or holding the Administrators group, may protect the VOB
// without being its owner.
tbs_status_t privileged_here(vobh_t, AccRecipe &r) {
  r.done = nt_is_privileged() != 0 || nt_is_administrators() != 0;
  return 0;
}

}  // namespace acc_vob
}  // namespace

extern "C" {

/* --- The VOB as a whole --- */

tbs_status_t acc_check_simple(int32_t op, vobh_t v) {
  static constexpr int32_t kOps[] = {acc_vob::kOpNone, acc_vob::kOpRmvob, acc_vob::kOpReconstruct};
  vob::AccRecipe r;
  r.name = "acc_check_simple";
  r.op = op;
  r.ops = kOps;
  r.op_count = 3;
  // Removing the VOB is not stopped by its locks.
  if (op != acc_vob::kOpRmvob) {
    r.items[0] = {vob::AccLock::kVob};
    r.item_count = 1;
  }
  if (op != acc_vob::kOpNone) r.identity = vob::accv::kVobOwnerOrPriv;
  return vob::acc_recipe_run(v, r);
}

// The recipe pairs the VOB lock with the owner-or-privileged identity rule and hangs
// privileged_here in front of that rule. The hook concerns identity only; the lock entry is listed
// whoever the caller is.
tbs_status_t acc_check_protectvob(vobh_t v) {
  vob::AccRecipe r;
  r.name = "acc_check_protectvob";
  r.op = acc_vob::kOpNone;
  r.items[0] = {vob::AccLock::kVob};
  r.item_count = 1;
  r.before_identity = acc_vob::privileged_here;
  r.identity = vob::accv::kVobOwnerOrPriv;
  return vob::acc_recipe_run(v, r);
}

tbs_status_t acc_check_protectvob_atomic_checkin(vobh_t v) {
  return acc_vob::privileged_vob_setting("acc_check_protectvob_atomic_checkin", v, acc_vob::kOpNone,
                                         false);
}

tbs_status_t acc_check_protectvob_srfm(vobh_t v) {
  return acc_vob::privileged_vob_setting("acc_check_protectvob_srfm", v, acc_vob::kOpNone, false);
}

// Unlike the atomic checkin and fast reconnect checks, this one passes kOpProtectvob and asks for
// mastership of the VOB object, so a replica that does not master the VOB is refused.
tbs_status_t acc_check_protectvob_evil_twin(vobh_t v) {
  return acc_vob::privileged_vob_setting("acc_check_protectvob_evil_twin", v,
                                         acc_vob::kOpProtectvob, true);
}

// Decides whether the VOB may be read by going through the exemptions first and asking the ACL
// last. *readable is meaningful only with status 0. Where the ACL is asked, its status and its
// grant are passed back unchanged.
tbs_status_t acc_check_open_vob(vobh_t v, int quiet, int *readable) {
  vob::accv::Check c(v, "acc_check_open_vob", acc_vob::kModule);
  // Cleared before the first test that can fail, so a caller that ignores an error status still
  // reads "not readable".
  if (readable != nullptr) *readable = 0;
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (readable == nullptr) return c.invalid(__LINE__);
  // Replay and server processes read without an ACL test. The same holds below for a privileged
  // local process during recovery, which also prints a warning unless quiet recovery is set.
  if (map_is_replaying(v) || map_is_server() != 0) {
    *readable = 1;
    return 0;
  }
  if (map_is_privileged_local_in_recovery(v) != 0) {
    if (map_is_quiet_acl_recovery(v) == 0)
      imsg_print(IMSG_KIND_WARNING, _acc_vob_msg_table_adr(), ACC_MSG_ACL_RECOVERY);
    *readable = 1;
    return 0;
  }
  // A VOB still being made is readable without a look at its ACL settings. Otherwise both
  // thresholds must be met: level 7 is readable at once, level 8 with setting 1 is readable, and
  // level 8 with setting 2 goes to the ACL check.
  if (map_is_making_vob(v) == 0) {
    int32_t level = 0, setting = 0;
    tbs_status_t st = map_get_feature_level(v, &level);
    if (st != 0) return st;
    if (level >= acc_vob::kAclFeatureLevel) {
      if ((st = map_get_acl_enforcement(v, &setting)) != 0) return st;
      if (setting >= acc_vob::kEnforcedSetting)
        return vob::accv::acl(v, acc_vob::kOpReadInfo, vob::accv::kHolderVob, 0, vob::accv::kMtVob,
                              acc_vob::kPermReadInfo, quiet, readable);
    }
  }
  *readable = 1;
  return 0;
}

// Tests the credentials passed in, not those of the calling process, against the read permission
// of the VOB object. The database is asked directly inside a read transaction. A refusal is not a
// failure: the status is 0 and *granted is 0.
tbs_status_t acc_check_vob_access(vobh_t v, const credutl_sid_credentials_t *credentials,
                                  int quiet, int *granted) {
  vob::accv::Check c(v, "acc_check_vob_access", acc_vob::kModule);
  if (granted != nullptr) *granted = 0;
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (credentials == nullptr || granted == nullptr) return c.invalid(__LINE__);
  tbs_dbid_t vob_obj = 0;
  tbs_status_t st = vob::accv::wk(v, vob::accv::kWkVob, &vob_obj);
  if (st != 0) return st;
  db_db_h_t dbh = nullptr;
  if ((st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh)) != 0) return st;
  tbs_boolean_t permitted = 0;
  const int db_st = db_obj_check_permission(dbh, vob_obj, acc_vob::kOpReadInfo, credentials,
                                            acc_vob::kPermReadInfo, &permitted);
  // The database error is reported and turned into a status before the abort. The abort's own
  // result is dropped so that the caller sees the first failure.
  if (db_st != 0) {
    st = map_db_report_error_trace(v, db_st, vob::accv::kAccSubsystem, acc_vob::kModule, __LINE__);
    (void)map_db_abort_trans(v, &dbh);
    return st;
  }
  // *granted is written only once the transaction has ended cleanly, so an error at the end cannot
  // leave a grant behind. The denial message is likewise printed after the transaction is closed.
  if ((st = map_db_end_trans(v, &dbh)) != 0) return st;
  *granted = permitted != 0 ? 1 : 0;
  if (*granted == 0 && quiet == 0)
    (void)acc_report_acl_denial(v, vob::accv::kMtVob, acc_vob::kOpNone, vob_obj,
                                acc_vob::kPermReadInfo, IMSG_KIND_ERROR);
  return 0;
}

/* --- The create family --- */

tbs_status_t acc_check_simple_create_subr(tbs_dbid_t type, int32_t op, vobh_t v,
                                          const credutl_sid_t *group) {
  vob::accv::Check c(v, "acc_check_simple_create_subr", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  switch (op) {
    case acc_vob::kOpMkpool:
    case acc_vob::kOpMkdo:
    case acc_vob::kOpMkreplica:
    case acc_vob::kOpMkstate:
    case acc_vob::kOpMkrole:
    case acc_vob::kOpMkdomain:
    case acc_vob::kOpMkview:
      break;
    default:
      return c.invalid(__LINE__);
  }
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (type != 0) {
    int32_t m = 0;
    if ((st = vob::accv::mtype_of(v, type, &m)) != 0) return st;
    // Mastership matters only for a type of a listed kind that is not shared. A type of kind 20
    // with master kind 2 must be mastered here; the same type with any other master kind, or a
    // type of kind 13, goes straight to the locks.
    if (acc_vob::unshared_type_tested(m)) {
      vob_master_kind_t kind = 0;
      if ((st = type_get_master_kind(v, type, &kind)) != 0) return st;
      if (kind == acc_vob::kUnshared && (st = c.master(type, op)) != 0) return st;
    }
  }
  if ((st = c.locks_related(type, op)) != 0) return st;
  // Pools, replicas and domains need the VOB owner or a privileged user. For kOpMkdo a given group
  // must be in the caller's group list. States, roles and views, and kOpMkdo without a group, are
  // allowed once the locks permit.
  if (op == acc_vob::kOpMkpool || op == acc_vob::kOpMkreplica || op == acc_vob::kOpMkdomain)
    return c.identity(vob::accv::kVobOwnerOrPriv, op);
  if (op == acc_vob::kOpMkdo && group != nullptr)
    return vob::acc_recipe_group_listed(v, *group, ACC_MSG_CREATE_GROUP_NOT_IN_LIST);
  return 0;
}

// Passes no group, so kOpMkdo through this entry gets no group test; acc_check_do_create is the
// entry that supplies one, and it supplies no type.
tbs_status_t acc_check_simple_create(int32_t op, vobh_t v, tbs_dbid_t type) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_simple_create");
  return acc_check_simple_create_subr(type, op, v, nullptr);
}

tbs_status_t acc_check_do_create(int32_t op, vobh_t v, const credutl_sid_t *group) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_do_create");
  return acc_check_simple_create_subr(0, op, v, group);
}

/* --- The simple modify family --- */

tbs_status_t acc_check_simple_modify_perm_opt_master_opt_int(
    int32_t op, vobh_t v, tbs_dbid_t obj, int32_t mtype, int no_priv_check, int priv_only,
    int no_mastership, int remote_rule, int keep_list, int no_priv_fallback) {
  vob::accv::Check c(v, "acc_check_simple_modify_perm_opt_master_opt_int", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  switch (op) {
    case acc_vob::kOpRmtype:
    case acc_vob::kOpModtype:
    case acc_vob::kOpModpool:
    case acc_vob::kOpRmpool:
    case acc_vob::kOpChreplica:
    case acc_vob::kOpRename:
    case acc_vob::kOpModdomain:
    case 80:
    case 81:
    case acc_vob::kOpRmdomain:
    case acc_vob::kOpRmuser:
    case 84:
    case 85:
    case 86:
    case 87:
    case acc_vob::kOpRmcomp:
    case acc_vob::kOpRmfolder:
    case acc_vob::kOpProtectvob:
    case acc_vob::kOpRmpolicy:
    case acc_vob::kOpRmrolemap:
    case acc_vob::kOpModpolicy:
    case acc_vob::kOpModrolemap:
      break;
    default:
      return c.invalid(__LINE__);
  }
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  // A caller that already knows the kind passes it and saves the lookup; 0 means it is to be found
  // here. Later steps rely on mtype being filled in.
  if (mtype == 0 && (st = vob::accv::mtype_of(v, obj, &mtype)) != 0) return st;
  // Only these operations ask whether the object is predefined. kOpRmtype, kOpRmpolicy and
  // kOpRmrolemap are not among them, so that rule is not enforced here for those removals.
  switch (op) {
    case acc_vob::kOpModtype:
    case acc_vob::kOpModdomain:
    case acc_vob::kOpRmdomain:
    case acc_vob::kOpRmuser:
    case acc_vob::kOpModpolicy:
    case acc_vob::kOpModrolemap:
      if ((st = acc_check_not_predefined(obj, v, op)) != 0) return st;
      break;
    default:
      break;
  }
  // Skipped for kinds that have no master and for callers that pass no_mastership, such as the
  // policy and role map checks, which test mastership themselves when asked to.
  if (no_mastership == 0 && vob::acc::kind_has_master(mtype) && (st = c.master(obj, op)) != 0) return st;
  // keep_list preserves entries the caller has already put on the lock list.
  // acc_check_modify_rolemap depends on it: a reset here would drop its policies, and their locks
  // would go untested.
  if (keep_list == 0) acc_lock_list_reset();
  if ((st = acc_lock_list_add_related(obj, v, 0)) != 0) return st;
  // Removals also bring in the role map side of the object before the single lock test below. An
  // operation left out of this switch is tested only against the related objects and any kept
  // entries.
  switch (op) {
    case acc_vob::kOpRmtype:
    case acc_vob::kOpRmpool:
    case acc_vob::kOpRmcomp:
    case acc_vob::kOpRmfolder:
    case acc_vob::kOpRmpolicy:
    case acc_vob::kOpRmrolemap:
      if ((st = acc_lock_list_add_rolemap(v, obj, mtype, 0, 0)) != 0) return st;
      break;
    default:
      break;
  }
  if ((st = c.locks(op)) != 0) return st;
  int needed = 0;
  if ((st = acc_identity_check_needed(&needed, v, mtype, obj)) != 0) return st;
  // Where identity applies and priv_only is 0, the identity check is the final answer. With
  // priv_only set, no_priv_fallback allows the request outright. If identity does not apply, both
  // flags are ignored and the privilege test below decides.
  if (needed != 0) {
    if (priv_only == 0) {
      int remote = remote_rule;
      return acc_check_identity(&remote, v, obj, 0, 0, vob::accv::kObjOwnerVobOwnerPriv, op,
                                c.creds(), 0);
    }
    if (no_priv_fallback != 0) return 0;
  }
  // Last resort for modifying operations: the caller must be privileged. no_priv_check turns this
  // off, and operations that do not modify pass.
  if (no_priv_check == 0 && acc_is_modifying_op(op) != 0) return map_is_privileged(v, 0);
  return 0;
}

// Fixes the core's options: mastership and privilege are tested, the lock list starts empty and
// remote_rule is 1. Its siblings differ from it by exposing one more flag each, no_mastership or
// no_priv_fallback.
tbs_status_t acc_check_simple_modify(int32_t op, vobh_t v, tbs_dbid_t obj, int priv_only) {
  vob::accv::Check c(v, "acc_check_simple_modify", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  int32_t m = 0;
  const tbs_status_t st = vob::accv::mtype_of(v, obj, &m);
  if (st != 0) return st;
  return acc_check_simple_modify_perm_opt_master_opt_int(op, v, obj, m, 0, priv_only, 0, 1, 0, 0);
}

tbs_status_t acc_check_simple_modify_perm_opt_master_opt(int32_t op, vobh_t v, tbs_dbid_t obj,
                                                         int priv_only, int no_mastership) {
  vob::accv::Check c(v, "acc_check_simple_modify_perm_opt_master_opt", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  int32_t m = 0;
  const tbs_status_t st = vob::accv::mtype_of(v, obj, &m);
  if (st != 0) return st;
  return acc_check_simple_modify_perm_opt_master_opt_int(op, v, obj, m, 0, priv_only,
                                                         no_mastership, 1, 0, 0);
}

tbs_status_t acc_check_simple_modify_no_root(int32_t op, vobh_t v, tbs_dbid_t obj,
                                             int priv_only, int no_priv_fallback) {
  vob::accv::Check c(v, "acc_check_simple_modify_no_root", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  int32_t m = 0;
  const tbs_status_t st = vob::accv::mtype_of(v, obj, &m);
  if (st != 0) return st;
  return acc_check_simple_modify_perm_opt_master_opt_int(op, v, obj, m, 0, priv_only, 0, 1, 0,
                                                         no_priv_fallback);
}

/* --- Types, policies and role maps --- */

tbs_status_t acc_check_mktype(vobh_t v, int32_t kind, tbs_dbid_t rolemap) {
  vob::accv::Check c(v, "acc_check_mktype", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  const bool acls = level >= acc_vob::kAclFeatureLevel;
  // Bad kinds are refused before the replay shortcut, so replay does not hide a wrong argument.
  // From level 8 on, role maps are refused here; acc_check_mkrolemap takes the policy they belong
  // to.
  if (!acc_vob::type_kind(kind) || (acls && kind == vob::accv::kMtRolemap))
    return c.invalid(__LINE__);
  if (map_is_replaying(v)) return 0;
  // list_vob empties the lock list, so it has to run before the role map entries of a policy are
  // added.
  if ((st = c.fetch()) != 0 || (st = c.list_vob()) != 0) return st;
  const bool policy = acls && kind == vob::accv::kMtPolicy;
  if (policy && (st = acc_lock_list_add_rolemap(v, 0, vob::accv::kMtPolicy, rolemap, 0)) != 0)
    return st;
  // The operation follows the level: a policy is tested as kOpMktype at level 7 and as kOpMkpolicy
  // at level 8.
  const int32_t op = policy ? acc_vob::kOpMkpolicy : acc_vob::kOpMktype;
  if ((st = c.locks(op)) != 0) return st;
  if (kind == vob::accv::kMtTrtype)
    return c.identity(vob::accv::kVobOwnerOrPriv, acc_vob::kOpMktype);
  if (!policy) return 0;
  int granted = 0;
  if ((st = vob::accv::acl(v, acc_vob::kOpMkpolicy, vob::accv::kHolderVob, 0, vob::accv::kMtVob,
                           acc_vob::kPermMkpolicy, 0, &granted)) != 0)
    return st;
  return granted != 0 ? 0 : TBS_ST_EACCES;
}

// Maps an operation on a type to one permission and one holder. Creation asks for a creation right
// on the VOB, because the object does not exist yet; removal asks for kPermDelete and modification
// for kPermModProps on the object itself. The answer is in *granted, not in the status.
tbs_status_t acc_check_type_operation_acl(vobh_t v, int32_t kind, int *granted, tbs_dbid_t type,
                                          int32_t op) {
  vob::accv::Check c(v, "acc_check_type_operation_acl", acc_vob::kModule);
  if (granted != nullptr) *granted = 0;
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (granted == nullptr) return c.invalid(__LINE__);
  tbs_status_t st = 0;
  // Misuse is logged and the request still made as asked.
  if (op == acc_vob::kOpMktype) {
    if (type != 0 || !acc_vob::type_kind(kind)) (void)c.invalid(__LINE__);
  } else if (type == 0) {
    (void)c.invalid(__LINE__);
  }
  // A kind of 0 is looked up from the type, which lets a caller leave it out. A known kind is used
  // as given and not compared with the object.
  if (kind == 0 && type != 0) {
    if ((st = vob::accv::mtype_of(v, type, &kind)) != 0) return st;
    if (!acc_vob::type_kind(kind)) (void)c.invalid(__LINE__);
  }
  switch (op) {
    case acc_vob::kOpMktype:
    case acc_vob::kOpMkpolicy:
    case acc_vob::kOpMkrolemap: {
      uint32_t perm = 0;
      // Only policies and role maps have a creation right, so kOpMktype with a policy asks for 0x1
      // on the VOB, while any other kind ends as an internal error.
      if (kind == vob::accv::kMtPolicy) {
        perm = acc_vob::kPermMkpolicy;
      } else if (kind == vob::accv::kMtRolemap) {
        perm = acc_vob::kPermMkrolemap;
      } else {
        vob::unexpected(acc_vob::kModule, __LINE__);
        return TBS_ST_ERROR;
      }
      return vob::accv::acl(v, op, vob::accv::kHolderVob, 0, vob::accv::kMtVob, perm, 0, granted);
    }
    case acc_vob::kOpRmtype:
    case acc_vob::kOpRmpolicy:
    case acc_vob::kOpRmrolemap:
      return vob::accv::acl(v, op, vob::accv::kHolderFirst, type, kind, acc_vob::kPermDelete, 0,
                            granted);
    case acc_vob::kOpModtype:
    case acc_vob::kOpModpolicy:
    case acc_vob::kOpModrolemap:
      return vob::accv::acl(v, op, vob::accv::kHolderFirst, type, kind, acc_vob::kPermModProps, 0,
                            granted);
    default:
      return TBS_ST_ERROR;
  }
}

// Chooses between two rule sets. Without enforced ACLs the identity and privilege rules of the
// common core decide. With them the core tests only what is not a matter of permission, and the
// ACL decides.
tbs_status_t acc_check_modify_type_int(int32_t op, vobh_t v, tbs_dbid_t type, int priv_only,
                                       int remote_rule) {
  vob::accv::Check c(v, "acc_check_modify_type_int", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (op != acc_vob::kOpModtype && op != acc_vob::kOpRmtype) return c.invalid(__LINE__);
  if (map_is_replaying(v)) return 0;
  int32_t m = 0;
  tbs_status_t st = vob::accv::mtype_of(v, type, &m);
  if (st != 0) return st;
  int enforced = 0;
  if ((st = acc_check_acls_enforced(v, m, &enforced)) != 0) return st;
  if (enforced == 0)
    return acc_check_simple_modify_perm_opt_master_opt_int(op, v, type, m, 0, priv_only, 0,
                                                           remote_rule, 0, 0);
  // The two 1s after the kind set no_priv_check and priv_only, which together skip both identity
  // and privilege. Predefined objects, mastership and locks are still tested, so the ACL adds to
  // those tests and does not replace them.
  if ((st = acc_check_simple_modify_perm_opt_master_opt_int(op, v, type, m, 1, 1, 0, remote_rule,
                                                            0, 0)) != 0)
    return st;
  int granted = 0;
  if ((st = acc_check_type_operation_acl(v, m, &granted, type, op)) != 0) return st;
  // A denial comes back as TBS_ST_ERROR here and in the policy and role map checks, whereas
  // acc_check_mktype returns TBS_ST_EACCES. Keep that difference in mind when comparing results.
  return granted != 0 ? 0 : TBS_ST_ERROR;
}

tbs_status_t acc_check_modify_type(int32_t op, vobh_t v, tbs_dbid_t type, int priv_only,
                                   int remote_rule) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_modify_type");
  return acc_check_modify_type_int(op, v, type, priv_only, remote_rule);
}

// Asks the ACL without first looking at whether ACLs are enforced. The core is called with
// no_mastership set, so mastership of the policy is tested only when test_mastership asks for it.
tbs_status_t acc_check_modify_policy(int32_t op, vobh_t v, tbs_dbid_t policy, int remote_rule,
                                     int test_mastership) {
  vob::accv::Check c(v, "acc_check_modify_policy", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (op != acc_vob::kOpModpolicy && op != acc_vob::kOpRmpolicy) return c.invalid(__LINE__);
  if (map_is_replaying(v)) return 0;
  tbs_status_t st = 0;
  if (test_mastership != 0 && (st = c.master(policy, op)) != 0) return st;
  if ((st = acc_check_simple_modify_perm_opt_master_opt_int(op, v, policy, vob::accv::kMtPolicy, 1,
                                                            1, 1, remote_rule, 0, 0)) != 0)
    return st;
  int granted = 0;
  if ((st = acc_check_type_operation_acl(v, vob::accv::kMtPolicy, &granted, policy, op)) != 0)
    return st;
  return granted != 0 ? 0 : TBS_ST_ERROR;
}

// Changing a role map also touches the policies it moves between, so their locks and mastership
// count as well. For kOpModrolemap new_policy is required; current_policy may be 0, meaning there
// is none to test.
tbs_status_t acc_check_modify_rolemap(int32_t op, vobh_t v, tbs_dbid_t rolemap,
                                      tbs_dbid_t new_policy, tbs_dbid_t current_policy,
                                      int remote_rule, int test_mastership) {
  vob::accv::Check c(v, "acc_check_modify_rolemap", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (map_is_replaying(v)) return 0;
  if (!((op == acc_vob::kOpModrolemap && new_policy != 0) || op == acc_vob::kOpRmrolemap))
    return c.invalid(__LINE__);
  tbs_status_t st = 0;
  if (test_mastership != 0 && (st = c.master(rolemap, op)) != 0) return st;
  acc_lock_list_reset();
  // Removal adds the current policy's locks but does not test its mastership. A move from policy
  // 10 to 11 tests locks and mastership of both, and does so even when test_mastership is 0. If
  // new and current are equal, no policy is involved.
  if (op == acc_vob::kOpRmrolemap) {
    if (current_policy != 0 && (st = acc_lock_list_add(current_policy)) != 0) return st;
  } else if (new_policy != current_policy) {
    if ((st = acc_lock_list_add(new_policy)) != 0) return st;
    if (current_policy != 0 && (st = acc_lock_list_add(current_policy)) != 0) return st;
    if ((st = c.master(new_policy, op)) != 0) return st;
    if (current_policy != 0 && (st = c.master(current_policy, op)) != 0) return st;
  }
  // The 1 after remote_rule is keep_list, which carries the policies listed above into the core's
  // lock test.
  if ((st = acc_check_simple_modify_perm_opt_master_opt_int(op, v, rolemap, vob::accv::kMtRolemap,
                                                            1, 1, 1, remote_rule, 1, 0)) != 0)
    return st;
  int granted = 0;
  if ((st = acc_check_type_operation_acl(v, vob::accv::kMtRolemap, &granted, rolemap, op)) != 0)
    return st;
  return granted != 0 ? 0 : TBS_ST_ERROR;
}

// Leaves the decision in *granted: replay grants at once, and otherwise the VOB's kPermMkrolemap
// decides after mastership of the policy and the locks have passed. A status of 0 alone does not
// mean permission.
tbs_status_t acc_check_mkrolemap(vobh_t v, tbs_dbid_t policy, tbs_dbid_t rolemap, int quiet,
                                 int *granted) {
  vob::accv::Check c(v, "acc_check_mkrolemap", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (granted == nullptr) return c.invalid(__LINE__);
  if (map_is_replaying(v)) {
    *granted = 1;
    return 0;
  }
  *granted = 0;
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  if (policy != 0 && (st = c.master(policy, acc_vob::kOpMkrolemap)) != 0) return st;
  acc_lock_list_reset();
  if ((st = acc_lock_list_add_related(policy, v, 0)) != 0) return st;
  int32_t level = 0;
  if ((st = map_get_feature_level(v, &level)) != 0) return st;
  // What is locked besides the policy depends on the level: below 8 it is the VOB object, from 8
  // on the role map, with the VOB's default role map standing in when none is given.
  if (level < acc_vob::kAclFeatureLevel) {
    tbs_dbid_t vob_obj = 0;
    if ((st = vob::accv::wk(v, vob::accv::kWkVob, &vob_obj)) != 0 ||
        (st = acc_lock_list_add(vob_obj)) != 0)
      return st;
  } else {
    tbs_dbid_t map = rolemap;
    if (map == 0 && (st = vob::accv::wk(v, vob::accv::kWkDefaultRolemap, &map)) != 0) return st;
    if ((st = acc_lock_list_add_related(map, v, 0)) != 0) return st;
  }
  if ((st = c.locks(acc_vob::kOpMkrolemap)) != 0) return st;
  return vob::accv::acl(v, acc_vob::kOpMkrolemap, vob::accv::kHolderVob, 0, vob::accv::kMtVob,
                        acc_vob::kPermMkrolemap, quiet, granted);
}

/* --- Mastership --- */

tbs_status_t acc_check_chmaster_int(vobh_t v, tbs_dbid_t obj, tbs_dbid_t new_master,
                                    int lightweight_skip) {
  vob::accv::Check c(v, "acc_check_chmaster_int", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (obj == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  int32_t m = 0;
  tbs_dbid_t elem = 0, master = 0;
  uint32_t flags = 0;
  if ((st = vob::accv::mtype_of(v, obj, &m)) != 0 || (st = obj_get_elem(v, obj, &elem)) != 0 ||
      (st = obj_get_master(v, obj, 0, &master)) != 0)
    return st;
  if (master != 0 && (st = map_obj_get_flags(v, master, &flags)) != 0) return st;
  // When the replica that now holds mastership is being deleted, both the mastership and the lock
  // tests are skipped, so its objects can be given a new master from here. With master 0 the flags
  // stay 0 and the tests run.
  if ((flags & acc_vob::kReplicaDeleting) == 0) {
    if ((st = acc_check_master(master, acc_vob::kOpChmaster, obj, v)) != 0) return st;
    acc_lock_list_reset();
    if (new_master != 0 && (st = acc_lock_list_add_related(new_master, v, 0)) != 0) return st;
    if ((st = acc_lock_list_add_related(obj, v, 0)) != 0) return st;
    if ((st = c.locks(acc_vob::kOpChmaster)) != 0) return st;
  }
  // With the skip requested, a lightweight VOB is done at this point. Mastership and locks have
  // been tested by then, but neither identity nor ACL is.
  if (lightweight_skip != 0) {
    int kind = 0;
    if ((st = map_get_vob_type(v, &kind)) != 0) return st;
    if (kind == acc_vob::kVobKindLightweight) return 0;
  }
  int enforced = 0;
  if ((st = acc_check_acls_enforced(v, m, &enforced)) != 0) return st;
  // The order of these cases matters. A replica is left to the VOB owner, an object with an
  // element also admits the element's owner and creator, and the rest falls back to the object's
  // own owner.
  if (enforced == 0) {
    if (m == vob::accv::kMtReplica)
      return c.identity(vob::accv::kVobOwnerOrPriv, acc_vob::kOpChmaster);
    if (elem != 0)
      return c.identity(vob::accv::kElemOwnerCreatorVobOwnerPriv, acc_vob::kOpChmaster, obj, elem);
    return c.identity(vob::accv::kObjOwnerVobOwnerPriv, acc_vob::kOpChmaster, obj);
  }
  tbs_dbid_t holder = obj;
  int32_t holder_mtype = m;
  // A version is judged by the ACL of its element, and the kind is passed as 0 because m describes
  // the version and not the element. Other kinds outside the listed ones cannot be answered by an
  // ACL and end as not supported.
  if (vob::accv::is_version(m)) {
    holder = elem;
    holder_mtype = 0;
  } else if (m != vob::accv::kMtVob && m != 2 && m != 5 && m != vob::accv::kMtPolicy &&
             m != vob::accv::kMtRolemap) {
    return c.not_supported(m, __LINE__);
  }
  int granted = 0;
  if ((st = vob::accv::acl(v, acc_vob::kOpChmaster, vob::accv::kHolderFirst, holder, holder_mtype,
                           acc_vob::kPermChmaster, 0, &granted)) != 0)
    return st;
  return granted != 0 ? 0 : TBS_ST_EACCES;
}

tbs_status_t acc_check_chmaster(vobh_t v, tbs_dbid_t obj, tbs_dbid_t new_master) {
  vob::trace_called(vob::accv::kAccSubsystem, "acc_check_chmaster");
  return acc_check_chmaster_int(v, obj, new_master, 0);
}

// Decides whether this replica may hand mastership of obj to the asking replica. The count and
// flag outputs are cleared before any test, so they are defined on each return. A nonzero limit
// requires both oids and count.
tbs_status_t acc_check_reqmaster(vobh_t v, tbs_dbid_t obj, tbs_dbid_t replica, int check_perm,
                                 int *deleting, int *deleted, uint32_t limit, tbs_oid_t *oids,
                                 uint32_t *count) {
  vob::accv::Check c(v, "acc_check_reqmaster", acc_vob::kModule);
  if (deleting != nullptr) *deleting = 0;
  if (deleted != nullptr) *deleted = 0;
  if (count != nullptr) *count = 0;
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (obj == 0 || replica == 0 || (limit != 0 && (oids == nullptr || count == nullptr)))
    return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  tbs_dbid_t local = 0, master = 0;
  if ((st = vob::accv::wk(v, vob::accv::kWkLocalReplica, &local)) != 0 ||
      (st = obj_get_master(v, obj, 0, &master)) != 0)
    return st;
  // This comes before the local test: if the asking replica already holds mastership, master also
  // differs from local, and the caller would otherwise be told only that this replica is not the
  // master.
  if (master == replica) return TBS_ST_MASTERSHIP_TRANSFERRED;
  if (master != local) return TBS_ST_NOT_MASTER;
  uint32_t flags = 0;
  if ((st = map_obj_get_flags(v, replica, &flags)) != 0) return st;
  if (deleting != nullptr) *deleting = (flags & acc_vob::kReplicaDeleting) != 0 ? 1 : 0;
  if (deleted != nullptr) *deleted = (flags & acc_vob::kReplicaDeleted) != 0 ? 1 : 0;
  // The flags are handed out before this refusal, so the caller can tell a replica being deleted
  // from one already deleted although the status is the same.
  if ((flags & (acc_vob::kReplicaDeleting | acc_vob::kReplicaDeleted)) != 0) {
    imsg_print(IMSG_KIND_ERROR, _acc_vob_msg_table_adr(), ACC_MSG_REPLICA_DELETED);
    return TBS_ST_ERROR;
  }
  int32_t m = 0;
  if ((st = vob::accv::mtype_of(v, obj, &m)) != 0) return st;
  tbs_dbid_t target = obj;
  // Mastership of a version is requested through its branch, and only from the latest version.
  // From here on the locks and the identity test concern the branch, not the version.
  if (vob::accv::is_version(m)) {
    tbs_dbid_t branch = 0, latest = 0;
    if ((st = ver_get_branch(v, obj, &branch)) != 0 ||
        (st = branch_get_latest_ver(v, branch, &latest)) != 0)
      return st;
    if (latest != obj) return TBS_ST_NOT_LATEST_ON_BRANCH;
    target = branch;
  }
  acc_lock_list_reset();
  if ((st = acc_lock_list_add_related(replica, v, 0)) != 0 ||
      (st = acc_lock_list_add_related(target, v, 0)) != 0)
    return st;
  uint32_t collected = 0;
  st = acc_check_locks_int(v, c.creds(), acc_vob::kOpChmaster, limit, limit != 0 ? oids : nullptr,
                           &collected);
  // With a limit the caller wants the locks listed rather than a refusal, so TBS_ST_LOCKS_PREVENT
  // becomes 0 and *count must be read to learn of them. With limit 0 the refusal is returned and
  // *count stays 0.
  if (limit != 0) {
    *count = collected;
    if (st == TBS_ST_LOCKS_PREVENT) st = 0;
  }
  if (st != 0) return st;
  if (check_perm != 0) return c.identity(vob::accv::kVobOwnerOrPriv, acc_vob::kOpChmaster, target);
  return 0;
}

// Removing a replica needs mastership of it, free locks on what is related to it, and the VOB
// owner or a privileged user.
tbs_status_t acc_check_rmreplica(vobh_t v, tbs_dbid_t replica) {
  vob::AccRecipe r;
  r.name = "acc_check_rmreplica";
  r.op = acc_vob::kOpRmreplica;
  r.master_obj = replica;
  r.items[0] = {vob::AccLock::kRelated, replica};
  r.item_count = 1;
  r.identity = vob::accv::kVobOwnerOrPriv;
  // A zero replica is answered before the recipe runs. The handle is still tested first, so a bad
  // handle gives TBS_ST_ERROR and only a good one leads to the bad-argument report.
  if (replica == 0) {
    vob::trace_called(vob::accv::kAccSubsystem, r.name);
    return VOB_CHECK_HANDLE(v, acc_vob::kModule) ? vob::acc_recipe_bad_args(r.name, __LINE__)
                                                 : TBS_ST_ERROR;
  }
  return vob::acc_recipe_run(v, r);
}

/* --- Users --- */

tbs_status_t acc_check_mkuser(vobh_t v, const vob_user_ident_t *entries, int32_t count) {
  vob::accv::Check c(v, "acc_check_mkuser", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && entries == nullptr)) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0) return st;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].domain_dbid != 0 &&
        (st = c.master(entries[i].domain_dbid, acc_vob::kOpMkuser)) != 0)
      return st;
  }
  // Must come before the loop that adds the domains, because list_vob empties the lock list.
  if ((st = c.list_vob()) != 0) return st;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].domain_dbid != 0 &&
        (st = acc_lock_list_add_related(entries[i].domain_dbid, v, 0)) != 0)
      return st;
  }
  return c.locks(acc_vob::kOpMkuser);
}

// user is the object being changed and must not be predefined. The optional other is tested for
// mastership and locks only, and its mastership is tested even when test_mastership is 0.
// Ownership is asked of user alone.
tbs_status_t acc_check_moduser(vobh_t v, tbs_dbid_t user, tbs_dbid_t other, int test_mastership) {
  vob::accv::Check c(v, "acc_check_moduser", acc_vob::kModule);
  if (!c.handle_ok(__LINE__)) return TBS_ST_ERROR;
  if (user == 0) return c.invalid(__LINE__);
  tbs_status_t st = c.fetch();
  if (st != 0 || (st = acc_check_not_predefined(user, v, acc_vob::kOpModuser)) != 0) return st;
  if (test_mastership != 0 && (st = c.master(user, acc_vob::kOpModuser)) != 0) return st;
  if (other != 0 && (st = c.master(other, acc_vob::kOpModuser)) != 0) return st;
  acc_lock_list_reset();
  if ((st = acc_lock_list_add_related(user, v, 0)) != 0) return st;
  if (other != 0 && (st = acc_lock_list_add_related(other, v, 0)) != 0) return st;
  if ((st = c.locks(acc_vob::kOpModuser)) != 0) return st;
  return c.identity(vob::accv::kObjOwnerVobOwnerPriv, acc_vob::kOpModuser, user);
}

}  // extern "C"
