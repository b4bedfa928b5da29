// Private to lib/vob/activity: "ACT_VOB_MODCNT" as the activity writes keep it: its text
// (act_modcnt_text_priv.h), read without failing the open transaction, and the root directory
// element of a VOB named by its oid.
#ifndef VOB_ACTIVITY_ACT_MODCNT_PRIV_H
#define VOB_ACTIVITY_ACT_MODCNT_PRIV_H

#include <string>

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

}  // namespace vob::modcnt

#endif
