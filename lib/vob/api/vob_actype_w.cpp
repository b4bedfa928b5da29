// The activity-type deletion: the process engine's session around the deletion's trigger
// session, the engine's pre-operation step before any trigger fires.
#include "vob/activity/actype.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"
#include "vob_actype_hidden.h"
#include "vob_proceng.h"

namespace {
namespace vob_actype_w_entries {

constexpr vob_mtype_t kMtypeActype = 27;
constexpr vob_op_t kOpRmtype = 6;

}  // namespace vob_actype_w_entries
}  // namespace

extern "C" {

tbs_status_t vob_actype_delete(vob_ob_vobh_t vobh, tbs_dbid_t actype, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace e = vob_actype_w_entries;
  return vob::api::framed(vob::api::sites::vob_actype_delete, vobh, [&] {
    const vob::api::EngineStart start{vob::api::kEngRemove, e::kMtypeActype, actype, view_tag,
                                      event};
    return vob::api::engine_trig_steps(
        vobh, start, vob::api::describe_nothing, vob::api::TrigBuildAt::kAfterPreop,
        [&](trig_session_t **s) { return trig_rmtype(vobh, actype, 0, view_tag, event, s); },
        [&] { return actype_delete(vobh, actype, remove_all, event, nullptr); },
        [&] { (void)utl_inval_all(view_tag, e::kOpRmtype, 1); }, vob::api::no_object);
  });
}

}  // extern "C"
