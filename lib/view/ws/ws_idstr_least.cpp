// The identification of an object for messages, until the names-and-lookup module asks the VOB:
// the internal error that names the call, then the object id in text form, which is the answer
// the module itself gives when the VOB cannot be asked (empty for a null id).
#include <cstring>

#include "tbs/tbs_product.h"
#include "view/ws/ws_wso.h"
#include "ws_priv.h"

extern "C" {

char *ws_get_idstr(const tbs_uuid_t *, const tbs_oid_t *oid, size_t size, char *out) {
  if (out == nullptr || size == 0) return out;
  out[0] = '\0';
  if (oid == nullptr || tbs_oid_eq(oid, &TBS_OID_NULL)) return out;
  tbs_log_int_error(ws::kFacility, "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "ws_get_idstr");
  char text[48];
  tbs_oid_to_str(oid, text);
  if (std::strlen(text) < size) std::strcpy(out, text);
  return out;
}

}  // extern "C"
