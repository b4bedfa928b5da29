// The public entries over VOB handles, transactions and caches that carry logic of their own.
#include "vob_ob_hidden.h"

#include "brokd/brokd_handle.h"
#include "brokd/rgy.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/object/ob.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {

namespace sites = vob::api::sites;

void trace2(const char *format, tbs_status_t st) {
  if (imsg_trace_wanted("vob", 2)) imsg_print(IMSG_KIND_TRACE, format, -1, int(st));
}

}  // namespace

extern "C" {

tbs_status_t vob_ob_close_idle(void) {
  return vob::api::nohandle(sites::vob_ob_close_idle, [] {
    brokd_free_cached_handles();
    view_free_cached_handles();
    return map_db_close_idle();
  });
}

tbs_status_t vob_ob_all_cache_action(vob_ob_vobh_t vobh, vob_cache_actn_t action, int global) {
  vob::api::trace_entry(sites::vob_ob_all_cache_action);
  const tbs_status_t st = map_all_cache_action(vobh, action, global);
  if (vobh == nullptr && st == 0) {
    const int code = action >= 1 && action <= 7 ? int(action) : 0;
    const tbs_status_t vst = view_clnt_cache_all_action(code);
    if (vst != 0)
      trace2("vob_ob_all_cache_action failed to update the view client cache: %d\n", vst);
  }
  const tbs_status_t rst = rgy_hostname_cache_inval();
  if (rst != 0) trace2("vob_ob_all_cache_action failed to update the registry cache: %d\n", rst);
  return st;
}

tbs_status_t vob_ob_trans(vob_ob_vobh_t *vobhs, int32_t count, int write, ob_trans_fn_t fn,
                          void *arg) {
  vob::api::trace_entry(sites::vob_ob_trans);
  const tbs_status_t st = ob_trans(vobhs, count, write, fn, arg);
  bool reported = false;
  for (int32_t i = 0; vobhs != nullptr && i < count; ++i)
    if (map_db_check_trans_closed(vobhs[i]) != 0) reported = true;
  return reported ? TBS_ST_ERROR : st;
}

}  // extern "C"
