// The large-file checks without a frame of their own, for the object layer's write paths: a
// write calls them inside its own transaction, where the frame of a public entry would take
// that transaction for one left open and abort it.
#ifndef QL_LIB_VOB_API_VOB_OB_LFS_H
#define QL_LIB_VOB_API_VOB_OB_LFS_H

#include "tbs/tbs_fstat.h"
#include "vob/session/map.h"

namespace vob::api {

tbs_status_t supports_lfs(vobh_t vobh, int *supported);
tbs_status_t eltype_supports_lfs(vobh_t vobh, tbs_dbid_t eltype, int *supported);
tbs_status_t eltype_check_size_lfs(vobh_t vobh, tbs_dbid_t eltype, const tbs_fstat_db_t *fstat,
                                   int quiet, int *ok);

}  // namespace vob::api

#endif
