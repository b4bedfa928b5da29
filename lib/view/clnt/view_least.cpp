// Least forms of the calls whose modules come later: each answers TBS_ST_ERROR after an
// internal error that names the call, writing no out argument.
#include "tbs/tbs_product.h"
#include "view/clnt/view_stg.h"
#include "view/clnt/view_tag.h"
#include "view_msgs.h"

namespace {

tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(view::kSubsystem, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t view_rgy_getinfo(const char *, const char *, const char *, tbs_uuid_t *, size_t,
                              char *, size_t, char *, size_t, char *) {
  return least("view_rgy_getinfo", __LINE__);
}

tbs_status_t view_get_uuid_from_pname(const char *, tbs_uuid_t *) {
  return least("view_get_uuid_from_pname", __LINE__);
}

tbs_status_t view_read_config(const char *, tbs_uuid_t *, char *, size_t, char *, size_t) {
  return least("view_read_config", __LINE__);
}

}  // extern "C"
