// Private to lib/vob/activity: "ACT_VOB_MODCNT" as the activity writes keep it: its text
// (act_modcnt_text_priv.h), read without failing the open transaction, and the root directory
// element of a VOB named by its oid.
#ifndef VOB_ACTIVITY_ACT_MODCNT_PRIV_H
#define VOB_ACTIVITY_ACT_MODCNT_PRIV_H

#include <string>
#include <vector>

#include "ks/stg.h"

#include "act_modcnt_text_priv.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_status.h"

namespace vob::modcnt {

// The oid of the root directory element of the VOB `vob_oid` names (the null oid when that VOB
// has none): the status of map_vob_oid_to_vobh when the VOB cannot be reached, whose messages
// `quiet` keeps back.
tbs_status_t root_dir_of(const tbs_oid_t &vob_oid, tbs_oid_t *out, bool quiet = true);

// The variable's text of `activity` (empty, *present false, when it is not set), read from the
// database directly so that a missing one does not fail the open transaction.
tbs_status_t read_var(logw::Trans &t, tbs_dbid_t activity, std::string *text, bool *present,
                      int line);

// Every line without a component root (each line of an older-form text, `current` false)
// given its VOB's root directory element: the first failure to reach a VOB is the status.
tbs_status_t fill_roots(std::vector<Line> *lines, bool current);

// The lines as three arrays of `area` with room for `room` entries each (at least the lines'
// number), which a caller frees with stg_free (or the area); 1062 when one cannot be had.
tbs_status_t to_arrays(stg_area_t area, const std::vector<Line> &lines, size_t room,
                       tbs_oid_t **crds, tbs_oid_t **vobs, uint32_t **counts, int32_t *number);

}  // namespace vob::modcnt

#endif
