// The public entries over VOB handles, transactions and caches that carry logic of their own.
#include "vob_ob_hidden.h"
#include "vob_ob_lfs.h"

#include <new>
#include <string>
#include <vector>

#include "brokd/brokd_handle.h"
#include "brokd/rgy.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/object/ob.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"

namespace {

namespace sites = vob::api::sites;

// Public VOB entries that add argument checks, defaults and conversions to calls into the map,
// object, version and registry layers. Most run in a frame bound to the handle; a few without one,
// or with several, only trace their entry. Large-file answers build on each other, from the
// feature level to the element type's manager to the size check, and the sync mode entries all end
// in sync_mode_of. The helper here traces a secondary failure that must not change the caller's
// status.
void trace2(const char *format, tbs_status_t st) {
  if (imsg_trace_wanted("vob", 2)) imsg_print(IMSG_KIND_TRACE, format, -1, int(st));
}

}  // namespace

extern "C" {

tbs_status_t vob_ob_close_idle(void) {
  // Cached broker and view handles are freed first; the status returned is that of closing the
  // idle databases alone.
  return vob::api::nohandle(sites::vob_ob_close_idle, [] {
    brokd_free_cached_handles();
    view_free_cached_handles();
    return map_db_close_idle();
  });
}

tbs_status_t vob_ob_all_cache_action(vob_ob_vobh_t vobh, vob_cache_actn_t action, int global) {
  vob::api::trace_entry(sites::vob_ob_all_cache_action);
  const tbs_status_t st = map_all_cache_action(vobh, action, global);
  // Without a handle the action covers all VOBs, and only then, and only if it succeeded, is the
  // view client cache brought along.
  if (vobh == nullptr && st == 0) {
    // Actions 1 to 7 pass through unchanged and any other becomes 0: 7 stays 7, 8 turns into 0.
    const int code = action >= 1 && action <= 7 ? int(action) : 0;
    const tbs_status_t vst = view_clnt_cache_all_action(code);
    if (vst != 0)
      trace2("vob_ob_all_cache_action failed to update the view client cache: %d\n", vst);
  }
  // Done for every action, even when the map caches failed. A failure here or in the view cache is
  // only traced; the caller gets the map status.
  const tbs_status_t rst = rgy_hostname_cache_inval();
  if (rst != 0) trace2("vob_ob_all_cache_action failed to update the registry cache: %d\n", rst);
  return st;
}

tbs_status_t vob_ob_trans(vob_ob_vobh_t *vobhs, int32_t count, int write, ob_trans_fn_t fn,
                          void *arg) {
  vob::api::trace_entry(sites::vob_ob_trans);
  const tbs_status_t st = ob_trans(vobhs, count, write, fn, arg);
  bool reported = false;
  // Every handle is checked, with no early exit, so that each transaction left open is caught. One
  // such find makes the result TBS_ST_ERROR even where ob_trans returned 0, and it also replaces
  // an error from ob_trans.
  for (int32_t i = 0; vobhs != nullptr && i < count; ++i)
    if (map_db_check_trans_closed(vobhs[i]) != 0) reported = true;
  return reported ? TBS_ST_ERROR : st;
}

}  // extern "C"

// --- VOB facts with logic of their own ---

namespace {

// Lowest feature level at which vob_ob_supports_acls answers 1.
constexpr int32_t kAclLevel = 8;
// Lowest feature level for large files; the element type's manager must agree as well before a
// type counts as supporting them.
constexpr int32_t kLfsLevel = 5;
// Index of "VOB schema, feature level, and element's type manager must support large file
// versions." in the version table.
constexpr int kMsgLargeFile = 20;
// The size of the "-attributes" text read from a registry entry.
constexpr size_t kAttrSize = OB_RGY_ATTRS_SIZE;

// A size of 2^31 bytes or more: its high word set, or its low word negative as a signed word.
bool large(int64_t size) {
  // 0x7FFFFFFF is not large. 0x80000000 is, as its low word reads as negative, and so is
  // 0x100000000, whose high word is 1. A negative size has its high word set and counts as large
  // too.
  const uint64_t bits = uint64_t(size);
  return (bits >> 32) != 0 || int32_t(uint32_t(bits)) < 0;
}

// Feature level `level` or more.
tbs_status_t level_at_least(vob_ob_vobh_t vobh, int32_t level, int *out) {
  if (out == nullptr) return TBS_ST_ERROR;
  *out = 0;
  // The answer is cleared before the query, so a failed query leaves 0 along with its status. For
  // level 5, a VOB at 5 gives 1 and one at 4 gives 0.
  int32_t got = 0;
  const tbs_status_t st = map_get_feature_level(vobh, &got);
  if (st == 0 && got >= level) *out = 1;
  return st;
}

// The mode of an attribute list, looked up in a copy so that the caller's text stays whole
// (a literal may be passed).
tbs_status_t sync_mode_of(const char *attributes, int *mode) {
  *mode = 0;
  std::string copy = attributes != nullptr ? attributes : "";
  char *value = nullptr;
  // value may point into the copy, so it is only tested for null and must not be kept beyond this
  // function.
  const tbs_status_t st = rgy_find_attrval(copy.data(), "replicated", &value);
  // A missing attribute is an answer and not an error: mode 0, status 0. When it is found, a value
  // makes the mode 2 and its absence makes it 1.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  *mode = value != nullptr ? 2 : 1;
  return 0;
}

}  // namespace

tbs_status_t vob::api::supports_lfs(vobh_t vobh, int *supported) {
  return level_at_least(vobh, kLfsLevel, supported);
}

// Both the VOB and the type manager must agree. In a VOB below the level the manager is not asked,
// and the result is 0 with status 0.
tbs_status_t vob::api::eltype_supports_lfs(vobh_t vobh, tbs_dbid_t eltype, int *supported) {
  if (supported == nullptr) return TBS_ST_ERROR;
  *supported = 0;
  int vob_ok = 0;
  tbs_status_t st = supports_lfs(vobh, &vob_ok);
  if (st != 0 || !vob_ok) return st;
  int mgr_ok = 0;
  st = tsop_mgr_supports_lfs(vobh, eltype, &mgr_ok);
  if (st == 0 && mgr_ok == 1) *supported = 1;
  return st;
}

// The verdict is in *ok, not in the status: a refused size still returns 0. Sizes that are not
// large pass without a look at the VOB. For a large one, eltype_supports_lfs resets *ok to 0
// before asking, so a failed query leaves it refused, and the message is printed only when the
// query itself succeeded.
tbs_status_t vob::api::eltype_check_size_lfs(vobh_t vobh, tbs_dbid_t eltype,
                                             const tbs_fstat_db_t *fstat, int quiet, int *ok) {
  if (ok == nullptr || fstat == nullptr) return TBS_ST_ERROR;
  *ok = 1;
  if (!large(fstat->size)) return 0;
  const tbs_status_t st = eltype_supports_lfs(vobh, eltype, ok);
  if (st == 0 && *ok == 0 && !quiet)
    imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kMsgLargeFile);
  return st;
}

extern "C" {

tbs_status_t vob_ob_view_to_uuid(vob_ob_vobh_t vobh, tbs_dbid_t view, tbs_uuid_t *uuid) {
  return vob::api::framed(sites::vob_ob_view_to_uuid, vobh, [&] {
    // ob_view_get_info also delivers the host and path name; these buffers only receive them, and
    // the uuid alone reaches the caller.
    char host[255];
    char pname[1023];
    return ob_view_get_info(vobh, view, sizeof host, host, sizeof pname, pname, uuid);
  });
}

tbs_status_t vob_ob_next_activities(ob_activity_select_t *select) {
  // The handle for the frame comes out of the selection; a null selection gives a null handle and
  // is still passed on.
  vob_ob_vobh_t vobh = select != nullptr ? select->vobh : nullptr;
  return vob::api::framed(sites::vob_ob_next_activities, vobh,
                          [&] { return ob_next_activities(select); });
}

tbs_status_t vob_ob_next_activities_by_dtsm(ob_activity_dtsm_select_t *select) {
  vob_ob_vobh_t vobh = select != nullptr ? select->vobh : nullptr;
  return vob::api::framed(sites::vob_ob_next_activities_by_dtsm, vobh,
                          [&] { return ob_next_activities_by_dtsm(select); });
}

// Fetches events in the current layout into a scratch array and copies them field by field into
// the older one, so callers built on that layout keep working.
tbs_status_t vob_ob_what_changed_legacy(vob_ob_vobh_t vobh, int flag,
                                        vob_event_order_key_t order_key, int32_t batch,
                                        vob_event_legacy_long_info_t *events, int32_t *count) {
  return vob::api::framed(sites::vob_ob_what_changed_legacy, vobh, [&]() -> tbs_status_t {
    if (count != nullptr) *count = 0;
    std::vector<vob_event_long_info_t> scratch;
    try {
      // A negative batch is treated as 0 for the allocation, as the cast to size_t would otherwise
      // ask for a huge array.
      scratch.resize(size_t(batch > 0 ? batch : 0));
    } catch (const std::bad_alloc &) {
      return TBS_ST_ENOMEM;
    }
    const tbs_status_t st =
        vob_ob_what_changed(vobh, flag, order_key, batch, scratch.data(), count);
    const int32_t n = count != nullptr ? *count : 0;
    // Bounded by the scratch size as well as the count: with a count of 12 and a batch of 10, ten
    // events are copied while *count stays 12. A null count or a null events array means that
    // nothing is copied.
    for (int32_t i = 0; events != nullptr && i < n && i < batch; ++i) {
      const vob_event_long_info_t &e = scratch[size_t(i)];
      vob_event_legacy_long_info_t &l = events[i];
      l.event_dbid = e.event_dbid;
      l.order_key = e.order_key;
      l.kind = e.kind;
      // The older layout holds whole seconds only.
      l.time = time_t(e.time.tv_sec);
      l.obj_dbid = e.obj_dbid;
      l.obj_oid = e.obj_oid;
      l.obj_mtype = e.obj_mtype;
      l.obj2_dbid = e.obj2_dbid;
      l.obj2_oid = e.obj2_oid;
      l.dbid3 = e.dbid3;
      l.op = e.op;
    }
    return st;
  });
}

tbs_status_t vob_ob_is_pc_line_count(vob_ob_vobh_t vobh, int *flag) {
  return vob::api::framed(sites::vob_ob_is_pc_line_count, vobh, [&]() -> tbs_status_t {
    const int f = map_is_pc_line_count(vobh);
    if (flag != nullptr) *flag = f;
    return 0;
  });
}

tbs_status_t vob_ob_is_local_vob(vob_ob_vobh_t vobh, int *flag) {
  return vob::api::framed(sites::vob_ob_is_local_vob, vobh, [&]() -> tbs_status_t {
    const int f = map_is_local_vob(vobh);
    if (flag != nullptr) *flag = f;
    return 0;
  });
}

tbs_status_t vob_ob_get_vob_type(vob_ob_vobh_t vobh, int *kind) {
  return vob::api::framed(sites::vob_ob_get_vob_type, vobh, [&] {
    int k = 0;
    const tbs_status_t st = map_get_vob_type(vobh, &k);
    // On failure *kind keeps whatever the caller had in it; it is not cleared.
    if (st == 0 && kind != nullptr) *kind = k;
    return st;
  });
}

// A check that reports gives 0 here, not the truthy 1001: a caller reads the answer as a
// predicate, and a forced abort must never pass for privilege.
int vob_ob_is_privileged(vob_ob_vobh_t vobh, int quiet) {
  // map_is_privileged returns 0 for a privileged caller, so the sense is turned round here.
  const int answer = vob::api::framed(sites::vob_ob_is_privileged, vobh,
                                      [&] { return map_is_privileged(vobh, quiet) == 0 ? 1 : 0; });
  return answer == 1 ? 1 : 0;
}

int vob_ob_is_privileged_closed(const char *host, const char *host_local_pname,
                                const tbs_uuid_t *replica_uuid) {
  int flag = 0;
  // Needs both a successful check and a nonzero flag; a check that fails counts as not privileged.
  return map_is_privileged_closed(host, host_local_pname, replica_uuid, &flag) == 0 && flag != 0
             ? 1
             : 0;
}

tbs_status_t vob_ob_supports_acls(vob_ob_vobh_t vobh, int *supported) {
  return vob::api::framed(sites::vob_ob_supports_acls, vobh,
                          [&] { return level_at_least(vobh, kAclLevel, supported); });
}

tbs_status_t vob_ob_supports_lfs(vob_ob_vobh_t vobh, int *supported) {
  return vob::api::framed(sites::vob_ob_supports_lfs, vobh,
                          [&] { return vob::api::supports_lfs(vobh, supported); });
}

tbs_status_t vob_ob_eltype_supports_lfs(vob_ob_vobh_t vobh, tbs_dbid_t eltype, int *supported) {
  return vob::api::framed(sites::vob_ob_eltype_supports_lfs, vobh,
                          [&] { return vob::api::eltype_supports_lfs(vobh, eltype, supported); });
}

tbs_status_t vob_ob_eltype_check_size_lfs(vob_ob_vobh_t vobh, tbs_dbid_t eltype,
                                          const tbs_fstat_db_t *fstat, int quiet, int *ok) {
  return vob::api::framed(sites::vob_ob_eltype_check_size_lfs, vobh, [&] {
    return vob::api::eltype_check_size_lfs(vobh, eltype, fstat, quiet, ok);
  });
}

tbs_status_t vob_ob_get_sync_mode_from_string(const char *attributes, int *mode) {
  vob::api::trace_entry(sites::vob_ob_get_sync_mode_from_string);
  if (mode == nullptr) return TBS_ST_ERROR;
  return sync_mode_of(attributes, mode);
}

tbs_status_t vob_ob_get_sync_mode_from_entry(const rgy_entry_t *entry, int *mode) {
  vob::api::trace_entry(sites::vob_ob_get_sync_mode_from_entry);
  if (mode == nullptr) return TBS_ST_ERROR;
  *mode = 0;
  // Sized by the same constant as the other registry read, since both hand their text to
  // sync_mode_of.
  char text[kAttrSize] = "";
  const tbs_status_t st = ob_getstring_from_entry(entry, text);
  // An entry without the attribute text is mode 0 with status 0, the same answer sync_mode_of
  // gives for a missing attribute.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) {
    if (imsg_trace_wanted("vob", 2))
      imsg_print(IMSG_KIND_TRACE, "ob_getstring_from_entry: %s\n", -1, tbs_strerror(st));
    return st;
  }
  return sync_mode_of(text, mode);
}

tbs_status_t vob_ob_get_vob_obj_rep_rgy_attr(vob_ob_vobh_t vobh, int *mode) {
  return vob::api::framed(sites::vob_ob_get_vob_obj_rep_rgy_attr, vobh, [&]() -> tbs_status_t {
    if (mode == nullptr) return TBS_ST_ERROR;
    *mode = 0;
    tbs_uuid_t replica{};
    // Any failure to read the replica's uuid becomes TBS_ST_ERROR; the original status is not
    // passed on.
    if (map_get_replica_uuid(vobh, &replica) != 0) return TBS_ST_ERROR;
    char text[kAttrSize] = "";
    const tbs_status_t st = ob_get_vob_obj_rgy_attrs(&replica, text);
    // No registry attributes for this replica also means mode 0, so callers need not tell the two
    // cases apart.
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st != 0) {
      if (imsg_trace_wanted("vob", 2))
        imsg_print(IMSG_KIND_TRACE, "ob_get_vob_obj_rgy_attrs failed: %s\n", -1,
                   tbs_strerror(st));
      return st;
    }
    return sync_mode_of(text, mode);
  });
}

}  // extern "C"
