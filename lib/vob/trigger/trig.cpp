// The restriction match of trigger types: which objects a trigger type's restriction list
// lets it apply to.
#include "vob/trigger/trig.h"

extern "C" int trig_type_match(const vob_trtype_info_t *info, tbs_dbid_t dbid, vob_mtype_t key,
                               int required) {
  if (info == nullptr || info->kind == 0) return 0;
  bool keyed = false;
  for (int32_t i = 0; i < info->restriction_count; ++i) {
    const vob_trtype_restriction_t &r = info->restrictions[i];
    if (r.mtype != key) continue;
    if (r.dbid == 0 || r.dbid == dbid) return 1;
    keyed = true;
  }
  if (keyed) return 0;
  // No restriction of this key: every object unless the caller requires one.
  return required ? 0 : 1;
}
