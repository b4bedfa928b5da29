// Protection of objects and their containers.
#include "vob/object/obj_prot_w.h"

extern "C" {

tbs_status_t obj_containers_finalize(pool_prot_batch_t **batch) {
  return pool_fix_container_protection_execute(batch);
}

void obj_containers_abort(pool_prot_batch_t **batch) {
  (void)pool_fix_container_protection_abort(batch);
}

}  // extern "C"
