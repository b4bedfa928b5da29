// VOB handles and the handle registry.
#include "vob/session/map.h"

const char *map_get_any_vob_name(vobh_t vobh) {
  if (vobh == nullptr) return "?";
  return "?";
}
