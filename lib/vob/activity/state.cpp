// State reads of the process model: the predefined state type a state belongs to, through its
// type's supertype chain.
#include "vob/activity/state.h"

#include "ver_priv.h"
#include "vob/access/type.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"

namespace {
namespace state {

using vob::objr::Facility;
using vob::objr::Read;

constexpr Facility kState{"vob/state", "state"};
constexpr vob_mtype_t kMtypeState = 30;

}  // namespace state
}  // namespace

extern "C" {

tbs_status_t state_get_sttype_wkobj(vobh_t v, tbs_dbid_t state, vob_wkobj_t *wkobj) {
  static constexpr const char kName[] = "state_get_sttype_wkobj";
  if (wkobj != nullptr) *wkobj = 0;
  return vob::objr::with_read(
      v, kName, wkobj != nullptr,
      [&](vob::objr::Read &r) {
        tbs_status_t s = vob::verr::check_kind(
            r, state::kState, kName, state, [](vob_mtype_t m) { return m == state::kMtypeState; });
        if (s != 0) return s;
        tbs_dbid_t type = 0, root = 0;
        if ((s = r.check(map_obj_get_type(v, state, &type), __LINE__)) != 0) return s;
        // A user-defined state type counts as the predefined one its chain starts from.
        if ((s = r.check(type_get_root_type(v, type, &root), __LINE__)) != 0) return s;
        vob_wkobj_t number = 0;
        if ((s = r.check(obj_find_wkobj(v, root, &number), __LINE__)) != 0) return s;
        if ((s = r.finish(__LINE__)) != 0) return s;
        *wkobj = number;
        return tbs_status_t(0);
      },
      state::kState);
}

}  // extern "C"
