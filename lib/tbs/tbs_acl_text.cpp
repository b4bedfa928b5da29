// ACL text forms: identity and permission-set texts, the generic child map, the printers and
// the parsers of ACL and role-map files.
#include "tbs/tbs_acl.h"

#include "tbs_acl_priv.h"

using namespace tbs::acl;

namespace {

void free_child(tbs_acl_generic_child_t *child) {
  free_text(&child->name);
  for (int32_t i = 0; child->names != nullptr && i < child->count; ++i) free_text(&child->names[i]);
  stg_free(child->names);
  child->names = nullptr;
  child->count = 0;
}

}  // namespace

void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *child_map) {
  free_child(&child_map->read);
  free_child(&child_map->change);
  free_child(&child_map->execute);
  free_child(&child_map->full);
}
