// Least form of the VOB lookup by pathname prefix, until the VOB utilities that read the tag
// and object registries exist: it writes no output and answers TBS_ST_ERROR after an internal
// error naming it.  Absolute config spec patterns are reported unresolved through it.
#include "tbs/tbs_product.h"
#include "vob/api/vob_ob.h"

extern "C" {

tbs_status_t vob_utl_lookup_vob_prefix(const char *, size_t, char *, tbs_uuid_t *, tbs_uuid_t *,
                                       size_t, char *, size_t, char *, size_t, char *, size_t,
                                       char *) {
  tbs_log_int_error("vob", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "vob_utl_lookup_vob_prefix");
  return TBS_ST_ERROR;
}

}  // extern "C"
