// Least form of what the object reads ask of the whole-VOB queries: a view's information.  It
// answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/object/ob.h"

namespace {
constexpr const char kModule[] = "obj_least";
}  // namespace

extern "C" {

tbs_status_t ob_view_get_info(vobh_t, tbs_dbid_t, size_t host_size, char *host,
                              size_t pname_size, char *pname, tbs_uuid_t *) {
  if (host != nullptr && host_size > 0) host[0] = '\0';
  if (pname != nullptr && pname_size > 0) pname[0] = '\0';
  return vob::least("ob_view_get_info", kModule, __LINE__);
}

}  // extern "C"
