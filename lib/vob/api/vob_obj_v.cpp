// The public pathname entries with logic of their own.
#include "vob_obj_hidden.h"

#include "vob/session/obj_v.h"

extern "C" {

tbs_status_t vob_obj_to_pname(vob_ob_vobh_t vobh, tbs_dbid_t dbid, const char *tag, int quiet,
                              int extended, size_t size, char *pname) {
  // The tag fallback and the view prefix are not offered here: both stay off.
  return vob::api::framed(vob::api::sites::vob_obj_to_pname, vobh, [&] {
    return obj_to_pname(vobh, dbid, tag, quiet, extended, 0, 0, size, pname);
  });
}

}  // extern "C"
