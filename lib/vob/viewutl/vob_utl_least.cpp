// Least forms of the view-aware utilities that other libraries call before those utilities are
// built: each answers TBS_ST_ERROR after an internal error that names the call, writing no out
// argument.
#include "tbs/tbs_product.h"
#include "vob/api/vob_utl.h"

extern "C" tbs_status_t vob_utl_get_view_from_path(const char *, int, size_t, char *, size_t,
                                                   char *, size_t, char *, tbs_uuid_t *, void *,
                                                   void *) {
  tbs_log_int_error("vob", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "vob_utl_get_view_from_path");
  return TBS_ST_ERROR;
}
