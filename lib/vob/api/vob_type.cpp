// The public type entries with logic of their own: finding or automatically making a type,
// which names a type that exists nowhere.
#include "vob_type_hidden.h"

#include "vob/api/vob_utl.h"
#include "vob/session/map.h"

namespace {

constexpr uint32_t kQuiet = 0x20;
constexpr char kNoGlobalType[] =
    "%s \"%s\" not found in VOB \"%s\" and no global type definition can be found.\n";

}  // namespace

extern "C" {

tbs_status_t vob_type_auto_mktype(vob_ob_vobh_t vobh, const char *name, vob_mtype_t mtype,
                                  uint32_t switches, const char *view_tag, int *found,
                                  tbs_dbid_t *type) {
  const tbs_status_t st = vob::api::framed(vob::api::sites::vob_type_auto_mktype, vobh, [&] {
    return type_auto_mktype(vobh, name, mtype, switches, view_tag, found, type);
  });
  if (st == TBS_ST_NOT_FOUND && (switches & kQuiet) == 0)
    imsg_print(IMSG_KIND_ERROR, kNoGlobalType, -1, vob_utl_mtype_to_str(mtype),
               name != nullptr ? name : "", map_get_any_vob_name(vobh));
  return st;
}

}  // extern "C"
