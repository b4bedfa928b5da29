// Private to lib/vob/activity: the activity module's facility, checks, names and one-record
// fetch, and the growable result arrays of its walks (expected deletions, inherited roles, modification lists), which carry their
// capacity, element size and area in a hidden header in front of the first element.
#ifndef VOB_ACTIVITY_ACT_PRIV_H
#define VOB_ACTIVITY_ACT_PRIV_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/stg.h"
#include "obj_priv.h"
#include "ver_priv.h"
#include "vob/activity/act.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"

namespace vob::act {

inline constexpr objr::Facility kAct{"vob/act", "act"};

using objr::Read;

inline constexpr vob_mtype_t kMtypeActivity = 28;
inline constexpr size_t kNameSize = 256;
// A walk to the root longer than this is a parent cycle in damaged records.
inline constexpr size_t kMaxDepth = 10000;
// Index of the activity table's "<object not available>".
inline constexpr int kMsgNotAvailable = 25;
// Index of the common table's "Unable to allocate storage.".
inline constexpr int kCommonNoStorage = 39;

inline const imsg_msg_table_t *act_table() { return _act_vob_msg_table_adr(); }

// The traced check that `obj` (0 passes when `optional`) is of `mtype`.
inline tbs_status_t check_mtype(Read &r, const char *name, tbs_dbid_t obj, vob_mtype_t mtype,
                                bool optional = false) {
  if (optional && obj == 0) return 0;
  return verr::check_kind(r, kAct, name, obj, [mtype](vob_mtype_t m) { return m == mtype; });
}
inline tbs_status_t check_act(Read &r, const char *name, tbs_dbid_t activity) {
  return check_mtype(r, name, activity, kMtypeActivity);
}

// An object's name for a message, or the stand-in text when it cannot be read.
struct Name {
  char text[kNameSize] = "";
  Name(vobh_t v, tbs_dbid_t obj) {
    if (map_obj_get_name(v, obj, sizeof text, text) != 0) {
      strncpy(text, act_table()->texts[kMsgNotAvailable], sizeof text - 1);
      text[sizeof text - 1] = '\0';
    }
  }
};

inline tbs_status_t no_storage() {
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonNoStorage);
  return TBS_ST_ERROR;
}

// The well-known number of an object (0 for an ordinary one).
inline tbs_status_t wk_of(vobh_t v, tbs_dbid_t obj, vob_wkobj_t *number) {
  *number = 0;
  return obj_find_wkobj(v, obj, number);
}

// One db_activity_get_info inside `r`, the record released: `pick(record, time, count)` takes
// what it needs.
template <class Pick>
tbs_status_t fetch(Read &r, tbs_dbid_t activity, vob_act_fetch_t mask, Pick pick) {
  vob_activity_info_t got{};
  time_t time = 0;
  uint32_t count = 0;
  const int dst = db_activity_get_info(r.dbh(), uint32_t(activity), mask, &got, &time, &count);
  if (dst != 0) return r.db_failed(dst, __LINE__);
  pick(static_cast<const vob_activity_info_t &>(got), time, count);
  (void)db_activity_free_info(r.dbh(), &got);
  return 0;
}

// The header in front of a growable array's first element.
struct alignas(8) GrowHeader {
  int32_t capacity;
  int32_t elem_size;
  stg_area_t area;
};

inline GrowHeader *grow_header(void *elements) {
  return reinterpret_cast<GrowHeader *>(static_cast<char *>(elements) - sizeof(GrowHeader));
}

// A new array of `capacity` elements of `elem_size` bytes in `area`; NULL on failure.
inline void *grow_new(stg_area_t area, int32_t capacity, int32_t elem_size) {
  void *block = stg_alloc(area, sizeof(GrowHeader) + size_t(capacity) * size_t(elem_size));
  if (block == nullptr) return nullptr;
  auto *h = static_cast<GrowHeader *>(block);
  h->capacity = capacity;
  h->elem_size = elem_size;
  h->area = area;
  return static_cast<char *>(block) + sizeof(GrowHeader);
}

// Releases an array of grow_new when it lives on the heap (an area keeps its own).
inline void grow_free(void *elements) {
  if (elements == nullptr) return;
  GrowHeader *h = grow_header(elements);
  if (h->area == STG_AREA_HEAP) stg_free(h);
}

// Room for `needed` elements: the array moves to one whose capacity is the larger of twice
// the old and `needed`, the first `used` elements copied, the old one freed when on the heap.
// False (the array untouched) when no memory can be had.
template <class T>
bool grow_fit(T **elements, int32_t used, int32_t needed) {
  GrowHeader *h = grow_header(*elements);
  if (needed <= h->capacity) return true;
  const int32_t capacity = std::max(h->capacity * 2, needed);
  void *moved = grow_new(h->area, capacity, h->elem_size);
  if (moved == nullptr) return false;
  memcpy(moved, *elements, size_t(used) * size_t(h->elem_size));
  grow_free(*elements);
  *elements = static_cast<T *>(moved);
  return true;
}

}  // namespace vob::act

#endif
