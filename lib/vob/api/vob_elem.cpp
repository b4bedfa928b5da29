// The element entry that carries a step of its own: the sync lock read from the object flags.
#include "vob_elem_hidden.h"

#include "vob/object/obj.h"

namespace {

// The object flag that the object dump calls "sync_locked".
constexpr uint32_t kSyncLocked = 0x80000;

}  // namespace

extern "C" tbs_status_t vob_elem_is_sync_locked(vob_ob_vobh_t vobh, tbs_dbid_t element,
                                                int *locked) {
  return vob::api::framed(vob::api::sites::vob_elem_is_sync_locked, vobh, [&]() -> tbs_status_t {
    int set = 0;
    const tbs_status_t st = obj_get_flag(vobh, element, kSyncLocked, &set);
    if (locked != nullptr) *locked = st == 0 && set != 0 ? 1 : 0;
    return st;
  });
}
