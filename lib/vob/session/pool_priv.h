// Private to lib/vob: the container operations the pool modules share and the object layer's
// own modules call, but which are not exported: creating, making permanent and renaming
// containers, the protection of an element's containers, the protection of arrays of
// containers, the problem element log and the joined pathnames.
#ifndef VOB_SESSION_POOL_PRIV_H
#define VOB_SESSION_POOL_PRIV_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ks/stg.h"
#include "tbs/tbs_fstat.h"
#include "vob/session/map.h"
#include "vob/session/vobsvr.h"

// The batch of vob/session/pool_prot.h, declared where that header declares it.
struct pool_prot_batch;

namespace vob {

inline constexpr const char kPoolSubsystem[] = "vob/pool";

// Indexes of the pool table's container texts.
enum PoolMsg {
  POOL_MSG_GROUP_NOT_IN_LIST = 25,
  POOL_MSG_NO_EACL = 27,
  POOL_MSG_REPLAY_OWNER_ONLY = 28,
  POOL_MSG_PROTECTION = 29,
};

// The protection a container of an element receives.  `acl` is the null value unless ACLs are
// enforced; `own_acl` says that its ACL is a copy to free.
struct PoolProt {
  credutl_sid_credentials_t owner{};
  uint32_t mode = 0;
  int32_t flevel = 0;
  int acl_enforced = 0;
  vob_eacl_obj_mappable_t acl{};
  bool own_acl = false;
};

// The element's protection (status read without the permission check); with `want_acl` and
// ACLs enforced its effective ACL, whose failure prints "Unable to retrieve effective ACL"
// naming `cname`, records the element in the problem log and fails.
tbs_status_t pool_prot_of_element(vobh_t v, tbs_dbid_t elem, const char *cname, bool want_acl,
                                  PoolProt *prot);
void pool_prot_free(PoolProt *prot);
// The failure of an effective-ACL read for the container `cname`: the message and the log.
void pool_prot_eacl_failed(const char *cname, const tbs_oid_t *oid, tbs_status_t st);

// Appends the element of container `cname` (the compact oid after the first "-" of its leaf,
// at most 32 characters) or `oid` to the problem element log.
void pool_problem_log(const char *cname, const tbs_oid_t *oid);

// "<pool's relative pathname>\<name>".
tbs_status_t pool_join(vobh_t v, tbs_dbid_t pool, const char *name, std::string *joined);
// The pool's relative pathname alone, for joining many names to it.
tbs_status_t pool_rel_pname(vobh_t v, tbs_dbid_t pool, std::string *rel);
// The pool's relative pathname and its global form (either null when not wanted) from one
// read of the pool's name and kind.
tbs_status_t pool_get_pnames(vobh_t v, tbs_dbid_t pool, std::string *rel, std::string *global);
// The part of `returned` after the pool's relative pathname and a separator; anything else
// is an internal error (1001).
tbs_status_t pool_unjoin(vobh_t v, tbs_dbid_t pool, const char *returned, size_t size,
                         char *out, int line);
// The same against a relative pathname the caller has already read.
tbs_status_t pool_unjoin_rel(const char *rel, const char *returned, size_t size, char *out,
                             int line);
// pool_create_tmp_derived_container, leaving the pool's relative pathname it read in
// `pool_rel` when given; and pool_make_derived_container_permanent with that pathname (empty:
// read again), so that a promotion reads it once.
tbs_status_t pool_create_tmp_derived(vobh_t v, tbs_dbid_t pool, const tbs_oid_t *oid,
                                     const tbs_fstat_db_t *fstat, size_t size, char *name,
                                     std::string *pool_rel);
tbs_status_t pool_make_derived_permanent(vobh_t v, tbs_dbid_t pool, const std::string &pool_rel,
                                         const tbs_oid_t *do_oid, const char *tmp, size_t size,
                                         char *perm, uint64_t *size_out, struct timeval *time);
// The mode sent when protecting, and when checking.
inline uint32_t pool_protect_mode(uint32_t mode) { return (mode & ~0222u) | 0400u; }
inline uint32_t pool_check_mode(uint32_t mode) { return (mode & 07777u & ~0222u) | 0400u; }
// Refused inside a transaction: the internal error naming `op` and 1001.
tbs_status_t pool_refuse_in_trans(vobh_t v, const char *op, int line);
// The entry of an operation: its trace and the handle check.
bool pool_enter(vobh_t v, const char *module, const char *name);
// "Invalid input arguments" naming `name`, logged from `module`; answers `st`.
tbs_status_t pool_invalid_args(const char *module, const char *name, int line,
                               tbs_status_t st = TBS_ST_ERROR);
// "Operation "%s" failed: %s." for `op`.
void pool_op_failed(const char *op, tbs_status_t st);

// The deferrals of many containers of one element (pool_fix_container_protection_defer each):
// the element's protection, computed by the first deferral that succeeds in computing it, is
// kept for the following ones, which would read the same facts again.  A deferral that hands
// a computed ACL over to a new batch leaves the next one to compute the protection afresh.
class ElementDeferrals {
 public:
  ElementDeferrals(vobh_t v, tbs_dbid_t element, const vob_eacl_obj_mappable_t *acl)
      : v_(v), element_(element), acl_(acl) {}
  ~ElementDeferrals() { pool_prot_free(&prot_); }
  ElementDeferrals(const ElementDeferrals &) = delete;
  ElementDeferrals &operator=(const ElementDeferrals &) = delete;
  tbs_status_t defer(tbs_dbid_t pool, const char *name, struct pool_prot_batch **batch);
  // The `count` names of one pool deferred in order, each as `defer` would, the statuses
  // folded with `merge`: the names that follow one into the same batch are appended under one
  // signal bracket and one comparison of the protection.
  tbs_status_t defer_all(tbs_dbid_t pool, const char *const *names, uint32_t count,
                         struct pool_prot_batch **batch,
                         tbs_status_t (*merge)(tbs_status_t, tbs_status_t));

 private:
  vobh_t v_;
  tbs_dbid_t element_;
  const vob_eacl_obj_mappable_t *acl_;
  PoolProt prot_;
  bool known_ = false;
  bool appended_ = false;  // the last deferral appended its name to *batch
};

}  // namespace vob

extern "C" {

// Creates the temporary container `name` of the pool (mode with 0622 added); the created
// name, relative to the pool, into `out`.
tbs_status_t pool_create_container(vobh_t v, tbs_dbid_t pool, const char *name,
                                   const tbs_fstat_db_t *fstat, size_t size, char *out);
// Makes `tmp` the permanent container `perm` (both relative to the pool) with the owner,
// mode and ACL given; the permanent name into `out`, the size and time (each NULL allowed).
tbs_status_t pool_make_container_permanent(vobh_t v, tbs_dbid_t pool, const char *tmp,
                                           const char *perm, int flag, uint32_t mode,
                                           const credutl_sid_credentials_t *owner,
                                           const vob_eacl_obj_mappable_t *acl, size_t size,
                                           char *out, uint64_t *size_out, struct timeval *time);
tbs_status_t pool_rename_container(vobh_t v, tbs_dbid_t pool, const char *old_name,
                                   const char *new_name);
// Protects `count` containers (pools[i], names[i]) with one owner, mode and ACL.
tbs_status_t pool_fix_container_protection_array(vobh_t v, const vob_eacl_obj_mappable_t *acl,
                                                 const credutl_sid_credentials_t *owner,
                                                 stg_area_t area, int32_t count,
                                                 const tbs_dbid_t *pools,
                                                 const char *const *names, uint32_t mode,
                                                 int acl_enforced, int32_t flevel);
// One protect request per joined pathname, in order, from `*at`; stops at the first failure
// with *at its position.  `switched` tells whether the VOB's handle went over to TCP.
// A failed switch to TCP sets *fatal: nothing more can be sent.
tbs_status_t pool_protect_container_list(vobh_t v, vobsvr_handle_t **h, int32_t count,
                                         const char *const *pnames,
                                         const credutl_sid_credentials_t *owner, uint32_t mode,
                                         const vob_eacl_obj_mappable_t *acl, int acl_enforced,
                                         bool *switched, bool *fatal, int32_t *at);
tbs_status_t pool_fsync_container(vobh_t v, tbs_dbid_t pool, const char *name);
tbs_status_t pool_reprotect_container(vobh_t v, tbs_dbid_t pool, const char *name);
// The effective ACL of an object: of `rolemap` when given, else of the object `obj` (or the
// object of `oid` when obj is 0); the null value for objects without one.
tbs_status_t pool_eacl_from_obj(vobh_t v, tbs_dbid_t obj, const tbs_oid_t *oid,
                                tbs_dbid_t rolemap, vob_eacl_obj_mappable_t *acl);

}  // extern "C"

#endif
