// The storage pool entries with steps of their own: the ACL check of a pool's file system, and
// the writes, which tell the caller's view once they succeeded (no trigger session).
#include "vob_pool_hidden.h"

#include "vob/object/pool_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/pool.h"
#include "vob/session/utl_v.h"
#include "vob/session/vobsvr.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace vob_pool_entries {

// Threshold tested with less-than: a VOB at level 8 is checked, one at level 7 is passed over
// without a lookup or a server call.
constexpr int32_t kAclLevel = 8;
constexpr vob_op_t kOpMkpool = 28;
constexpr vob_op_t kOpModpool = 36;
constexpr vob_op_t kOpRmpool = 40;
constexpr char kNoAcls[] = "File system \"%s\" does not support ACLs: %s.\n";

}  // namespace vob_pool_entries
}  // namespace

extern "C" {

// A file system without ACLs is a finding here, not a failure: the entry prints a warning and
// still returns 0. A nonzero status means that the question could not be put, because the level,
// the pool, its path or the server could not be had.
tbs_status_t vob_pool_check_fs_acls(vob_ob_vobh_t vobh, const char *name) {
  namespace e = vob_pool_entries;
  return vob::api::framed(vob::api::sites::vob_pool_check_fs_acls, vobh, [&] {
    int32_t level = 0;
    tbs_status_t st = map_get_feature_level(vobh, &level);
    // One return serves two cases: a failed level lookup hands back its own status, while a VOB
    // below the level hands back st, which is 0 at this point.
    if (st != 0 || level < e::kAclLevel) return st;
    tbs_dbid_t pool = 0;
    if ((st = pool_lookup(vobh, name, 0, &pool)) != 0) return st;
    char pname[1024];
    if ((st = pool_get_pname(vobh, pool, 1, sizeof pname, pname)) != 0) return st;
    vobsvr_handle_t *server = nullptr;
    // The status of the handle lookup is dropped and a general error returned. The cast gives this
    // return the same type as the others, which a lambda with a deduced return type requires.
    if (map_get_vobsvrh(vobh, &server) != 0) return tbs_status_t(TBS_ST_ERROR);
    int32_t answer = 0;
    // Two results come back: st tells whether the call itself worked, and answer holds the
    // server's finding about the path. Only answer leads to the warning below, where it is turned
    // into text as a status code.
    if ((st = vobsvr_check_fs_acls(server, pname, &vob_eacl_obj_mappable_t_NULL, &answer)) != 0)
      return st;
    if (answer != 0) imsg_print(IMSG_KIND_WARNING, e::kNoAcls, -1, pname, tbs_strerror(answer));
    return tbs_status_t(0);
  });
}

tbs_status_t vob_pool_create(vob_ob_vobh_t vobh, const char *name, vob_poolkind_t kind,
                             const char *linktext, const char *extra_dir, int32_t max_size,
                             int32_t reclaim_size, int32_t age, const char *alert_cmd,
                             const char *view_tag, const vob_event_info_t *event,
                             tbs_dbid_t *pool) {
  return vob::api::framed(vob::api::sites::vob_pool_create, vobh, [&] {
    const tbs_status_t st = pool_create(vobh, name, kind, linktext, extra_dir, max_size,
                                        reclaim_size, age, alert_cmd, event, pool);
    // The new id is read through pool only after a success. The status of the invalidation is
    // discarded, since the pool exists by then and a view that could not be told must not make the
    // creation look failed.
    if (st == 0) (void)obj_inval_obj(vobh, *pool, view_tag, vob_pool_entries::kOpMkpool, 1);
    return st;
  });
}

tbs_status_t vob_pool_update(vob_ob_vobh_t vobh, tbs_dbid_t pool, int32_t max_size,
                             int32_t reclaim_size, int32_t age, const char *alert_cmd,
                             const char *view_tag, const vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_pool_update, vobh, [&] {
    const tbs_status_t st = pool_update(vobh, pool, max_size, reclaim_size, age, alert_cmd, event);
    // A failed update leaves the view alone. The id is the caller's own here, so unlike creation
    // nothing has to be read back first.
    if (st == 0) (void)obj_inval_obj(vobh, pool, view_tag, vob_pool_entries::kOpModpool, 1);
    return st;
  });
}

tbs_status_t vob_pool_delete(vob_ob_vobh_t vobh, tbs_dbid_t pool, const char *view_tag,
                             const vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_pool_delete, vobh, [&] {
    const tbs_status_t st = pool_delete(vobh, pool, event);
    // The pool's containers are gone with it: the view drops everything, not only the pool.
    if (st == 0) (void)utl_inval_all(view_tag, vob_pool_entries::kOpRmpool, 1);
    return st;
  });
}

}  // extern "C"
