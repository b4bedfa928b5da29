// Least forms of the version tree's names and data, until the version module exists: each
// leaves the caller's text empty and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/version/ver.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "ver_least";

tbs_status_t no_text(const char *call, size_t size, char *buffer, int line) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return vob::least(call, kModule, line);
}
}  // namespace

extern "C" {

tbs_status_t do_get_idstr(vobh_t, tbs_dbid_t, size_t size, char *buffer) {
  return no_text("do_get_idstr", size, buffer, __LINE__);
}

tbs_status_t do_get_data(vobh_t, tbs_dbid_t, const tbs_oid_t *, tbs_dbid_t, int, size_t size,
                         char *buffer) {
  return no_text("do_get_data", size, buffer, __LINE__);
}

}  // extern "C"

// Mastership of a version's labels, version data pathnames, predecessors and configuration
// records: the same least form, writing nothing.
extern "C" {

tbs_status_t do_get_crh(vobh_t, tbs_dbid_t, tbs_dbid_t *) {
  return vob::least("do_get_crh", kModule, __LINE__);
}

tbs_status_t do_lookup_idstr(vobh_t, tbs_dbid_t, const char *, tbs_dbid_t *, int32_t *) {
  return vob::least("do_lookup_idstr", kModule, __LINE__);
}

}  // extern "C"
