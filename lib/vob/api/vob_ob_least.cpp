// Least forms of the public VOB interface's calls that the view client makes before that
// interface is built: each answers TBS_ST_ERROR after an internal error that names the call,
// writing no out argument.
#include "tbs/tbs_product.h"
#include "vob/api/vob_ob.h"

namespace {

constexpr const char *kSubsystem = "vob";

tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(kSubsystem, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t vob_ob_register_replica_from_rgy(const tbs_uuid_t *, const char *, const char *,
                                              int, int, vob_ob_vobh_t *) {
  return least("vob_ob_register_replica_from_rgy", __LINE__);
}

tbs_status_t vob_ob_get_tag(vob_ob_vobh_t, int, size_t, char *) {
  return least("vob_ob_get_tag", __LINE__);
}

tbs_status_t vob_ob_mount_pname_to_vobh(const char *, vob_ob_vobh_t *) {
  return least("vob_ob_mount_pname_to_vobh", __LINE__);
}

}  // extern "C"
