// Private to lib/vob/access: what the checks of the VOB, its types and its process model share
// beyond the frame: the scope of one check (its entry trace, the caller's credentials held
// until it ends) and the steps most rows are made of (mastership, lock-check list, identity).
#ifndef VOB_ACCESS_ACC_VOB_PRIV_H
#define VOB_ACCESS_ACC_VOB_PRIV_H

#include <cstdint>

#include "acc_frame.h"
#include "acc_recipe.h"
#include "ks/credutl.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "vob/access/acc.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_vob.h"

namespace vob::accv {

inline constexpr const char kAccSubsystem[] = "vob/acc";
// Index of "Operation "%s" not supported for object of type "%s"." in the general table.
inline constexpr int kVobNotSupported = 0;

// Well-known objects the checks name.
inline constexpr vob_wkobj_t kWkVob = 1;
inline constexpr vob_wkobj_t kWkLocalReplica = 21;
inline constexpr vob_wkobj_t kWkDefaultRolemap = 81;

// Meta-types.
inline constexpr int32_t kMtVob = 1;
inline constexpr int32_t kMtDirVersion = 3;
inline constexpr int32_t kMtDoVersion = 6;
inline constexpr int32_t kMtVersion = 8;
inline constexpr int32_t kMtTrtype = 17;
inline constexpr int32_t kMtReplica = 24;
inline constexpr int32_t kMtPolicy = 43;
inline constexpr int32_t kMtRolemap = 44;

inline bool is_version(int32_t m) { return m == kMtDirVersion || m == kMtDoVersion || m == kMtVersion; }

// Identity masks.
inline constexpr uint32_t kVobOwnerOrPriv = ACC_MASK_VOB_OWNER_PRIV;
inline constexpr uint32_t kObjOwnerVobOwnerPriv = ACC_MASK_OBJ_OWNER_PRIV;
inline constexpr uint32_t kElemOwnerCreatorVobOwnerPriv = ACC_MASK_ELEM_OWNER_CREATOR_PRIV;

// The ACL holders.
inline constexpr uint32_t kHolderFirst = ACC_HOLDER_FIRST;
inline constexpr uint32_t kHolderVob = ACC_HOLDER_VOB;

// One check: its trace on entry, the caller's whole credentials (fetched once, released when
// the check ends on whatever path), and its internal errors naming it.
class Check {
 public:
  Check(vobh_t v, const char *name, const char *module) : v_(v), name_(name), module_(module) {
    trace_called(kAccSubsystem, name);
  }
  ~Check() {
    if (held_) credutl_free_whole_credentials(&whole_);
  }
  Check(const Check &) = delete;
  Check &operator=(const Check &) = delete;

  vobh_t vob() const { return v_; }
  const char *name() const { return name_; }
  bool handle_ok(int line) const { return check_handle(v_, module_, line); }

  // The caller's credentials; a failure to read them is 1001 without a message.
  tbs_status_t fetch() {
    if (held_) return 0;
    if (credutl_get_whole_credentials(&whole_) != 0) return TBS_ST_ERROR;
    held_ = true;
    return 0;
  }
  const credutl_whole_credentials_t *creds() const { return &whole_; }

  // "Invalid input arguments to "%s"." naming the check, 1072.
  tbs_status_t invalid(int line) const { return acc_recipe_bad_args(name_, line); }
  // "Operation "%s" not supported for object of type "%s"." naming the check, 1001.
  tbs_status_t not_supported(int32_t mtype, int line) const;

  // The lock-check list emptied, then the VOB object alone in it.
  tbs_status_t list_vob() const;
  // The lock test of the list with `op`.
  tbs_status_t locks(int32_t op) const { return acc_check_locks(v_, op, &whole_); }
  // The list emptied, the VOB object added, and the lock test with `op`.
  tbs_status_t locks_vob(int32_t op) const {
    const tbs_status_t st = list_vob();
    return st != 0 ? st : locks(op);
  }
  // The list emptied, R(obj) gathered (the VOB object alone for none), and the lock test.
  tbs_status_t locks_related(tbs_dbid_t obj, int32_t op) const {
    acc_lock_list_reset();
    const tbs_status_t st = acc_lock_list_add_related(obj, v_, 0);
    return st != 0 ? st : locks(op);
  }
  // The mastership test of `obj` (its own master read by the frame).
  tbs_status_t master(tbs_dbid_t obj, int32_t op) const { return acc_check_master(0, op, obj, v_); }
  // The identity test with the remote rule set and not quiet, unless `quiet`.
  tbs_status_t identity(uint32_t mask, int32_t op, tbs_dbid_t obj = 0, tbs_dbid_t elem = 0,
                        int quiet = 0) const {
    int remote = 1;
    return acc_check_identity(&remote, v_, obj, elem, 0, mask, op, &whole_, quiet);
  }

 private:
  vobh_t v_;
  const char *name_;
  const char *module_;
  credutl_whole_credentials_t whole_{};
  bool held_ = false;
};

// The meta-type of `obj` through the per-VOB cache.
tbs_status_t mtype_of(vobh_t v, tbs_dbid_t obj, int32_t *mtype);
// A well-known object's dbid.
tbs_status_t wk(vobh_t v, vob_wkobj_t number, tbs_dbid_t *dbid);
// One ACL request: `holders` over `obj` (meta-type `mtype`, 0 to look it up) with `perms`;
// *granted as the frame leaves it.
tbs_status_t acl(vobh_t v, int32_t op, uint32_t holders, tbs_dbid_t obj, int32_t mtype,
                 uint32_t perms, int quiet, int *granted);

}  // namespace vob::accv

// The shared workers of the create, modify and type families (library-internal).
extern "C" {
// The create family: `op` one of 28, 34, 45, 59, 60, 64, 79; `type` and `group` may be none.
tbs_status_t acc_check_simple_create_subr(tbs_dbid_t type, int32_t op, vobh_t vobh,
                                          const credutl_sid_t *group);
// The modify family over `obj` of meta-type `mtype` (0 reads it).
tbs_status_t acc_check_simple_modify_perm_opt_master_opt_int(
    int32_t op, vobh_t vobh, tbs_dbid_t obj, int32_t mtype, int no_priv_check, int priv_only,
    int no_mastership, int remote_rule, int keep_list, int no_priv_fallback);
tbs_status_t acc_check_modify_type_int(int32_t op, vobh_t vobh, tbs_dbid_t type, int priv_only,
                                       int remote_rule);
// The ACL request of type operation `op` (see acc_check_modify_type); *granted 1 when granted.
tbs_status_t acc_check_type_operation_acl(vobh_t vobh, int32_t kind, int *granted,
                                          tbs_dbid_t type, int32_t op);
}

#endif
