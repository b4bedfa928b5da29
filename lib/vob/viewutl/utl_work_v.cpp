// The VOBs mounted through the file-system driver, the work-object and series forwarders, and
// the library's build identification.
#include "vob/viewutl/utl_work_v.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "ks/imsg.h"
#include "utl_garray.h"
#include "utl_viewutl_priv.h"
#include "utl_vobsvc_priv.h"
#include "vob/session/mfs.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"

namespace {
namespace utl_work_v {

constexpr char kFacility[] = "vob/utl_work_v";
constexpr size_t kInitialPnames = 16;
constexpr char kLibrary[] = "objbase";
constexpr char kVersion[] = "8.0.1.15";
constexpr char kBuilt[] = "Thu Aug 10 14:31:02 2017";

struct Pnames {
  stg_area_t area;
  char **array = nullptr;
  int32_t count = 0;

  bool add(const char *prefix, const char *pname) {
    const size_t n = (prefix != nullptr ? strlen(prefix) : 0) + strlen(pname) + 1;
    char *copy = static_cast<char *>(stg_alloc(area, n));
    if (copy == nullptr) return false;
    snprintf(copy, n, "%s%s", prefix != nullptr ? prefix : "", pname);
    if (!vob::viewutl::garray_push(&array, size_t(count), copy, area, kInitialPnames)) {
      if (area == STG_AREA_HEAP) stg_free(copy);
      return false;
    }
    ++count;
    return true;
  }
  // Only the plain heap frees block by block; an area's memory goes with the area.
  void release() {
    if (area == STG_AREA_HEAP) {
      for (int32_t i = 0; i < count; ++i) stg_free(array[i]);
      vob::viewutl::garray_free(array);
    }
    array = nullptr;
    count = 0;
  }
};

}  // namespace utl_work_v
}  // namespace

extern "C" {

int vob_utl_is_mounted_vob_pname(const char *pname) {
  int32_t mounted = 0;
  if (mfs_mount_pname_to_vob_info(pname, 1, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, &mounted) != 0)
    return 0;
  return mounted != 0 ? 1 : 0;
}

tbs_status_t vob_utl_get_mounted_vob_uuid(const char *pname, tbs_uuid_t *uuid) {
  return mfs_mount_pname_to_vob_info(pname, 1, 0, nullptr, uuid, 0, nullptr, 0, nullptr, 0,
                                     nullptr, 0, nullptr, nullptr);
}

tbs_status_t vob_utl_get_mounted_vob_pnames(stg_area_t area, const char *prefix, char ***pnames,
                                            int32_t *count) {
  using utl_work_v::kFacility;
  vob::viewutl::trace_called(kFacility, "vob_utl_get_mounted_vob_pnames");
  if (area == STG_AREA_NULL || pnames == nullptr || count == nullptr) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgInvalidArgs,
                      __FILE__, __LINE__, nullptr, "vob_utl_get_mounted_vob_pn");
    return TBS_ST_ERROR;
  }
  mfs_vob_mnt_handle_t walk{};
  tbs_status_t st = mfs_vob_setmntent(&walk);
  if (st != 0) {
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOpenMountTable,
                             tbs_strerror(st));
    return st;
  }
  utl_work_v::Pnames got{area};
  // An empty table is an empty array, not none.
  got.array = vob::viewutl::garray_create<char *>(area, utl_work_v::kInitialPnames);
  if (got.array == nullptr) st = TBS_ST_ENOMEM;
  while (st == 0) {
    mfs_vob_mntent_t entry{};
    st = mfs_vob_getmntent(&walk, &entry);
    if (st == 0 && !got.add(prefix, entry.mnt_dir)) st = TBS_ST_ENOMEM;
  }
  (void)mfs_vob_endmntent(&walk);
  // The walk ends past the last VOB with "not found"; the driver may also say "no such entry".
  if (st != TBS_ST_NOT_FOUND && st != TBS_ST_ENOENT) {
    got.release();
    return st;
  }
  *pnames = got.array;
  *count = got.count;
  return 0;
}

tbs_status_t vob_utl_get_my_work_objs(const char *tag, const tbs_uuid_t *key, stg_area_t area,
                                      int32_t *count, vob_ob_vobh_t **vobhs,
                                      tbs_dbid_t **dbids) {
  return utl_get_my_work_objs(tag, key, area, count, vobhs, dbids);
}
static_assert(std::is_same_v<decltype(&vob_utl_get_my_work_objs),
                             decltype(&utl_get_my_work_objs)>);

tbs_status_t vob_utl_get_sv_work_objs_from_view(view_clnt_handle_t *view, stg_area_t area,
                                                int32_t *count, vob_ob_vobh_t **vobhs,
                                                tbs_dbid_t **dbids) {
  return utl_get_sv_work_objs_from_view(view, area, count, vobhs, dbids);
}
static_assert(std::is_same_v<decltype(&vob_utl_get_sv_work_objs_from_view),
                             decltype(&utl_get_sv_work_objs_from_view)>);

tbs_status_t vob_utl_set_series_next_op(int begin, int end) {
  return trig_set_series_next_op(begin, end);
}
static_assert(std::is_same_v<decltype(&vob_utl_set_series_next_op),
                             decltype(&trig_set_series_next_op)>);

tbs_status_t vob_utl_set_series_next_op_cached(int begin, int end, char *text) {
  return trig_set_series_next_op_cached(begin, end, text);
}
static_assert(std::is_same_v<decltype(&vob_utl_set_series_next_op_cached),
                             decltype(&trig_set_series_next_op_cached)>);

int objbase_sprint_verid(char *buffer, size_t size) {
  return snprintf(buffer, size, "%-*s %s (%s)\n", 33, utl_work_v::kLibrary, utl_work_v::kVersion,
                  utl_work_v::kBuilt);
}

void objbase_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, utl_work_v::kLibrary, utl_work_v::kVersion,
             utl_work_v::kBuilt);
}

}  // extern "C"
