// The derived-object entries with logic of their own.
#include "vob_do_hidden.h"

#include "vob/version/do.h"

extern "C" {

tbs_status_t vob_do_lc_next_view_link_counts(vob_ob_vobh_t vobh, const tbs_uuid_t *view,
                                             struct ob_cursor **cursor, int32_t max,
                                             tbs_oid_t *dos, int32_t *link_counts,
                                             int32_t *count) {
  // The frame is armed before the listing call, so that a fault raised inside it aborts what
  // it left open like any other entry's; the name is traced once the call has answered.
  const vob::api::Site &site = vob::api::sites::vob_do_lc_next_view_link_counts;
  tbs_status_t checked = 0;
  const tbs_status_t st = vob::api::detail::run(
      site,
      [&] {
        const tbs_status_t r =
            do_lc_next_view_link_counts(vobh, view, cursor, max, dos, link_counts, count);
        vob::api::trace_entry(site);
        return r;
      },
      [&](tbs_status_t) { return vob::api::check_closed(vobh); },
      [&] { map_db_abort_trans_on_exception(vobh); }, &checked);
  return checked != 0 ? TBS_ST_ERROR : st;
}

}  // extern "C"
