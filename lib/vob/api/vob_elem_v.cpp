// The view-aware element read: the version of an element that a view selects.
#include <vector>

#include "ks/strutl.h"
#include "tbs/tbs_pname.h"
#include "vob/session/vob_resolve.h"
#include "vob_elem_hidden.h"

extern "C" tbs_status_t vob_elem_get_view_version(vob_ob_vobh_t vobh, tbs_dbid_t element,
                                                  const char *view_tag, int quiet,
                                                  tbs_dbid_t *version) {
  return vob::api::framed(vob::api::sites::vob_elem_get_view_version, vobh,
                          [&]() -> tbs_status_t {
    char pname[1024];
    pname[0] = '\0';
    tbs_status_t st = obj_to_pname(vobh, element, view_tag, quiet, 0, 0, 1, sizeof pname, pname);
    if (st != 0) return st;
    tbs_strip_ver_ext_chars(pname);
    char sfx[1024];
    sfx[0] = '\0';
    (void)tbs_version_ext_pname(sfx, "", "");
    // A pathname that still goes through the extended namespace names no selected version.
    size_t at = 0;
    if (sfx[0] != '\0' && strutl_find_str(pname, 0, sfx, &at) != 0) return TBS_ST_NOT_FOUND;
    vobh_t found = nullptr;
    return vob_resolve_ver(pname, quiet, &found, version);
  });
}
