// The activities of a version: the far ends of the "Change" hyperlinks that arrive at it.
#include "vob/viewutl/utl_pname_v.h"

#include "utl_garray.h"
#include "utl_viewutl_priv.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob_frame.h"

namespace {
namespace utl_pname_v {

constexpr char kFacility[] = "vob/utl_pname_v";
constexpr vob_wkobj_t kWkChangeHltype = 25;
constexpr int32_t kBatch = 32;
constexpr size_t kInitialCapacity = 2;
constexpr int32_t kProjectModelLevel = 7;

struct Lists {
  vob_ob_vobh_t *vobhs = nullptr;
  tbs_dbid_t *acts = nullptr;
  int32_t count = 0;

  void release() {
    vob::viewutl::garray_free(vobhs);
    vob::viewutl::garray_free(acts);
    vobhs = nullptr;
    acts = nullptr;
    count = 0;
  }
  bool append(vob_ob_vobh_t h, tbs_dbid_t act) {
    using vob::viewutl::garray_push;
    return garray_push(&vobhs, size_t(count), h, STG_AREA_HEAP, kInitialCapacity) &&
           garray_push(&acts, size_t(count), act, STG_AREA_HEAP, kInitialCapacity) &&
           (++count, true);
  }
};

tbs_status_t in_cset(vob_ob_vobh_t act_vobh, tbs_dbid_t act, vob_ob_vobh_t vobh,
                     tbs_dbid_t version, int *in) {
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(act_vobh, &level); st != 0) return st;
  return level < kProjectModelLevel
             ? vob_act_ver_in_cset(act_vobh, act, vobh, version, in)
             : vob_sfm_activity_ver_in_cset(act_vobh, act, vobh, version, in);
}

tbs_status_t walk(vobh_t vobh, tbs_dbid_t version, int quiet, Lists *out, int32_t *unavailable) {
  tbs_dbid_t change = 0;
  if (tbs_status_t st = map_get_wk_obj(vobh, kWkChangeHltype, &change); st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  bool several = false;
  int kind = 0;
  tbs_status_t st = 0;
  for (;;) {
    vob_ob_vobh_t ends[kBatch] = {};
    tbs_dbid_t ids[kBatch] = {};
    int gone[kBatch] = {};
    int32_t n = 0;
    st = vob_obj_next_hlink_objs(vobh, version, change, 0, &cursor, kBatch, ends, ids, gone, &n);
    if (st != 0 || cursor == nullptr) break;
    if (n > 1) several = true;
    // The kind is that of the first far end that can be reached, while nothing is collected:
    // a batch of unreachable ends has none to read and is only counted.
    if (out->count == 0) {
      for (int32_t i = 0; i < n; ++i) {
        if (gone[i] || ends[i] == nullptr) continue;
        st = map_get_vob_type(ends[i], &kind);
        break;
      }
      if (st != 0) break;
    }
    for (int32_t i = 0; i < n && st == 0; ++i) {
      if (gone[i] || ends[i] == nullptr) {
        ++*unavailable;
        if (!quiet)
          vob::viewutl::say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_CSET_UNAVAILABLE);
        continue;
      }
      // In a process VOB of the project model an activity met among several is confirmed by
      // its own change set.
      if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT && several) {
        int in = 0;
        if ((st = in_cset(ends[i], ids[i], vobh, version, &in)) != 0) break;
        if (!in) continue;
      }
      if (!out->append(ends[i], ids[i])) st = TBS_ST_ENOMEM;
    }
    if (st != 0) break;
  }
  if (cursor != nullptr) (void)vob_ob_cursor_close(vobh, &cursor);
  return st;
}

}  // namespace utl_pname_v
}  // namespace

extern "C" tbs_status_t vob_utl_get_activities(vob_ob_vobh_t vobh, tbs_dbid_t version, int quiet,
                                               vob_ob_vobh_t **vobhs, tbs_dbid_t **activities,
                                               int32_t *count, int32_t *unavailable) {
  static const vob::api::Site site{"vob_utl_get_activities", "lib/vob/viewutl/utl_pname_v",
                                   __LINE__, utl_pname_v::kFacility};
  if (count != nullptr) *count = 0;
  if (unavailable != nullptr) *unavailable = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (activities != nullptr) *activities = nullptr;
  vobh_t h = vobh;
  return vob::api::nohandle(site, [&]() -> tbs_status_t {
    if (h == nullptr || version == 0 || vobhs == nullptr || activities == nullptr ||
        count == nullptr || unavailable == nullptr) {
      tbs_log_int_error(utl_pname_v::kFacility, _tbs_cmsg_tbs_msg_table_adr(),
                        vob::viewutl::kCmsgInvalidArgs, __FILE__, __LINE__, nullptr,
                        "vob_utl_get_activities");
      return TBS_ST_EINVAL;
    }
    utl_pname_v::Lists lists;
    const tbs_status_t st = utl_pname_v::walk(h, version, quiet, &lists, unavailable);
    if (st != 0) {
      lists.release();
      return st;
    }
    *vobhs = lists.vobhs;
    *activities = lists.acts;
    *count = lists.count;
    return 0;
  });
}

extern "C" void vob_utl_free_array(void *array) { vob::viewutl::garray_free(array); }
