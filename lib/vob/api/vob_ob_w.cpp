// The entries over the VOB as a whole that carry logic of their own: creation at the path this
// host uses, removal, dump, load and reformat on a copy of the caller's handle, the registry
// entry, the feature level and the protection scan's limits.
#include "vob_ob_hidden.h"

#include <cerrno>
#include <cstring>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_product.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/ob_delete_w.h"
#include "vob/object/ob_protect_w.h"
#include "vob/object/ob_reformat_w.h"
#include "vob_api_priv.h"

namespace {
namespace vob_ob_w_entries {

namespace sites = vob::api::sites;

// The largest int32_t, 2^31 - 1. vob_ob_load passes it because its own caller names no schema,
// while vob_ob_load_schema passes on the value it is given.
constexpr int32_t kDefaultSchema = 2147483647;
constexpr int32_t kMaxScanGroups = 32;
constexpr int32_t kRoleMapLevel = 8;
// These three are literal formats, so imsg_print gets -1 where a message table would need an
// index.
constexpr char kNoAbsPath[] = "Unable to determine absolute pathname for \"%s\" - %s\n";
constexpr char kTooManyAdd[] = "Too many groups to add (max is %d)\n";
constexpr char kTooManyDelete[] = "Too many groups to delete (max is %d)\n";

// The registry entry written again after a load or reformat: replicated or not, the old entry
// replaced.
tbs_status_t rewrite_registry(vobh_t vobh) {
  // The first failure ends the sequence, so the entry is not rewritten on an unknown replication
  // state. vob_ob_set_vob_obj_rgy_attrs opens a frame of its own, and such a frame aborts a
  // transaction left open, so call this only when none is open on the handle.
  int replicated = 0;
  tbs_status_t st = vob_ob_is_replicated(vobh, &replicated);
  if (st == 0) st = vob_ob_set_vob_obj_rgy_attrs(vobh, nullptr, replicated != 0 ? 1 : 0, 0);
  return st;
}

// Removal with or without the caller's login name; the check runs on a copy of the handle,
// which follows the caller's variable: a removed VOB's handle is gone and is not checked.
tbs_status_t remove(const vob::api::Site &site, vob_ob_vobh_t *vobh, int keep_registry,
                    const char *login) {
  vobh_t copy = vobh != nullptr ? *vobh : nullptr;
  return vob::api::framed(site, copy, [&] {
    const tbs_status_t st = ob_delete(vobh, keep_registry, login);
    // Has to happen before the lambda returns, because the frame looks at copy afterwards. It is
    // done whatever the status, since ob_delete works on the caller's variable and may have
    // changed it even when it fails.
    if (vobh != nullptr) copy = *vobh;
    return st;
  });
}

}  // namespace vob_ob_w_entries
}  // namespace

extern "C" {

tbs_status_t vob_ob_create_fl_schema(const char *stg_pname, const char *host,
                                     const char *host_pname, const tbs_oid_t *family,
                                     const tbs_uuid_t *replica, int stg_only, int kind,
                                     int no_registry, int32_t level, int32_t schema,
                                     char *comment, vob_ob_vobh_t *vobh_out) {
  namespace e = vob_ob_w_entries;
  vob::api::trace_entry(e::sites::vob_ob_create_fl_schema);
  char path[1024];
  // The absolute path is put in the buffer first, and fileutl_pick_path then rewrites it in place
  // for this host. ob_create receives that result and not stg_pname.
  if (fileutl_abspn(stg_pname, path, sizeof path) != 0) {
    // Saved at once, because printing the message may itself change errno, and the same value is
    // needed for both the text and the returned status.
    const int err = errno;
    imsg_print(IMSG_KIND_ERROR, e::kNoAbsPath, -1, stg_pname, std::strerror(err));
    return tbs_errno2status(err);
  }
  if (fileutl_pick_path(host, host_pname, path, sizeof path) != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), vob::api::kCmsgBufferTooSmall);
    return TBS_ST_ENAMETOOLONG;
  }
  return ob_create(path, host, host_pname, family, replica, stg_only, kind, no_registry, level,
                   schema, comment, vobh_out);
}

tbs_status_t vob_ob_delete(vob_ob_vobh_t *vobh, int keep_registry) {
  return vob_ob_w_entries::remove(vob::api::sites::vob_ob_delete, vobh, keep_registry, nullptr);
}

tbs_status_t vob_ob_delete_user(vob_ob_vobh_t *vobh, int keep_registry) {
  // The login name is the only difference from vob_ob_delete, which passes null to the same
  // helper.
  return vob_ob_w_entries::remove(vob::api::sites::vob_ob_delete_user, vobh, keep_registry,
                                  sysutl_myloginname());
}

tbs_status_t vob_ob_dump(vob_ob_vobh_t *vobh, int no_dump_dir) {
  // ob_dump may replace the handle, so it works on a copy that the frame also watches. The
  // caller's variable changes only on success; after a failure it still holds the handle it came
  // with. vobh itself must not be null, as it is read before the frame starts.
  vobh_t copy = *vobh;
  const tbs_status_t st = vob::api::framed(vob::api::sites::vob_ob_dump, copy,
                                           [&] { return ob_dump(&copy, no_dump_dir); });
  if (st == 0) *vobh = copy;
  return st;
}

tbs_status_t vob_ob_load_schema(vob_ob_vobh_t *vobh, int discard, const vob_event_info_t *event,
                                int32_t schema) {
  vobh_t copy = *vobh;
  const tbs_status_t st = vob::api::framed(vob::api::sites::vob_ob_load_schema, copy,
                                           [&] { return ob_load(&copy, discard, event, schema); });
  if (st == 0) *vobh = copy;
  return st;
}

tbs_status_t vob_ob_load(vob_ob_vobh_t *vobh, int discard, const vob_event_info_t *event) {
  namespace e = vob_ob_w_entries;
  vobh_t copy = *vobh;
  const tbs_status_t st = vob::api::framed(vob::api::sites::vob_ob_load, copy, [&] {
    tbs_status_t r = ob_load(&copy, discard, event, e::kDefaultSchema);
    // Runs on copy, the handle that ob_load left, and only after a successful load. Its status
    // becomes that of the whole call. vob_ob_load_schema has no such step and leaves the registry
    // entry to its caller.
    if (r == 0) r = e::rewrite_registry(copy);
    return r;
  });
  if (st == 0) *vobh = copy;
  return st;
}

tbs_status_t vob_ob_reformat(const char *stg_pname, const char *host, const char *host_pname,
                             vob_ob_vobh_t *vobh_out) {
  // No handle exists at the start, so the frame begins with null and sees the new one once
  // ob_reformat stores it in made.
  vobh_t made = nullptr;
  const tbs_status_t st = vob::api::framed(vob::api::sites::vob_ob_reformat, made, [&] {
    int registered = 0;
    tbs_status_t r = ob_reformat(stg_pname, host, host_pname, &made, &registered);
    // The registry is touched only if ob_reformat set registered; with 0 the call ends after the
    // reformat. *vobh_out is written only when both steps succeeded.
    if (r == 0 && registered != 0) r = vob_ob_w_entries::rewrite_registry(made);
    return r;
  });
  if (st == 0) *vobh_out = made;
  return st;
}

tbs_status_t vob_ob_protectvob_scan(vob_ob_vobh_t vobh, const credutl_sid_t *new_owner,
                                    const credutl_sid_t *new_group,
                                    const credutl_sid_t *add_groups, int32_t add_count,
                                    const credutl_sid_t *remove_groups, int32_t remove_count,
                                    int *local, int *prot_ok, const char **pool_name,
                                    ob_protectvob_state_t **state) {
  namespace e = vob_ob_w_entries;
  vob::api::trace_entry(e::sites::vob_ob_protectvob_scan);
  // Checked before the scan starts, so a refused call leaves the out arguments untouched. Exactly
  // 32 groups pass and 33 do not. The limit holds for each list separately, so 32 to add and 32 to
  // delete are accepted. If both are too long, only the message about adding is printed.
  if (add_count > e::kMaxScanGroups || remove_count > e::kMaxScanGroups) {
    imsg_print(IMSG_KIND_ERROR, add_count > e::kMaxScanGroups ? e::kTooManyAdd : e::kTooManyDelete,
               -1, int(e::kMaxScanGroups));
    return TBS_ST_ERROR;
  }
  return ob_protectvob_scan(vobh, new_owner, new_group, add_groups, add_count, remove_groups,
                            remove_count, local, prot_ok, pool_name, state);
}

tbs_status_t vob_ob_set_vob_obj_rgy_attrs(vob_ob_vobh_t vobh, const char *region,
                                          int replication, int keep_existing) {
  return vob::api::framed(vob::api::sites::vob_ob_set_vob_obj_rgy_attrs, vobh, [&] {
    int kind = 0;
    tbs_uuid_t replica{};
    tbs_oid_t vob_oid{};
    char host[64], pname[1024];
    // Collects the type, replica uuid, VOB oid, host and path from the handle, each step running
    // only if the one before it succeeded. The write below therefore never sees a partly filled
    // identity.
    tbs_status_t st = vob_ob_get_vob_type(vobh, &kind);
    if (st == 0) st = vob_ob_get_replica_uuid(vobh, &replica);
    if (st == 0) st = vob_ob_get_vob_oid(vobh, &vob_oid);
    if (st == 0) st = vob_ob_get_fsname(vobh, sizeof host, host, sizeof pname, pname);
    if (st != 0) return st;
    return ob_set_vob_obj_rgy_attrs(vobh, region, kind, &replica, &vob_oid, host, pname,
                                    replication, keep_existing);
  });
}

tbs_status_t vob_ob_raise_feature_level(vob_ob_vobh_t vobh, int32_t level, int force,
                                        const vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_ob_raise_feature_level, vobh, [&] {
    tbs_status_t st = ob_raise_feature_level(vobh, level, force, event, nullptr);
    // Reached only after the raise succeeded. The test is on the level asked for: raising to 7
    // skips the role map check, raising to 8 or more runs it, and its failure is then returned
    // although the raise itself went through.
    if (st == 0 && level >= vob_ob_w_entries::kRoleMapLevel) st = ob_verify_default_rolemap(vobh);
    return st;
  });
}

}  // extern "C"
