// The directory entries that carry a step of their own: the view-writable and searchable
// predicates, which take a directory element or a directory version and refuse any other kind.
#include "vob_nsdir_hidden.h"

#include "tbs/tbs_product.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"
#include "vob/session/vob_msgs.h"

namespace {

namespace sites = vob::api::sites;

constexpr vob_mtype_t kDirElement = 2;
constexpr vob_mtype_t kDirVersion = 3;
// Index of "Operation "%s" not supported for object of type "%s".\n" in the interface's table.
constexpr int kMsgNotSupported = 0;

using Predicate = tbs_status_t (*)(vobh_t, tbs_dbid_t, vob_mtype_t, int *);

tbs_status_t directory_predicate(const vob::api::Site &s, vob_ob_vobh_t vobh, tbs_dbid_t dir,
                                 int *flag, Predicate predicate) {
  return vob::api::framed(s, vobh, [&]() -> tbs_status_t {
    if (flag == nullptr) return TBS_ST_ERROR;
    *flag = 0;
    int32_t mtype = 0;
    const tbs_status_t st = map_obj_get_mtype(vobh, dir, &mtype);
    if (st != 0) return st;
    if (mtype == kDirElement || mtype == kDirVersion) return predicate(vobh, dir, mtype, flag);
    tbs_log_int_error(s.facility, _vob_vob_msg_table_adr(), kMsgNotSupported, s.module, s.line,
                      nullptr, s.name, utl_mtype_to_str(mtype));
    return TBS_ST_ERROR;
  });
}

}  // namespace

extern "C" {

tbs_status_t vob_nsdir_is_view_writable(vob_ob_vobh_t vobh, tbs_dbid_t dir, int *writable) {
  return directory_predicate(sites::vob_nsdir_is_view_writable, vobh, dir, writable,
                             nsdir_is_view_writable);
}

tbs_status_t vob_nsdir_is_searchable(vob_ob_vobh_t vobh, tbs_dbid_t dir, int *searchable) {
  return directory_predicate(sites::vob_nsdir_is_searchable, vobh, dir, searchable,
                             nsdir_is_searchable);
}

}  // extern "C"
