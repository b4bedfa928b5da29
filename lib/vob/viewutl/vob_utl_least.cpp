// Least forms of the view-aware utilities that other libraries call before those utilities are
// built: each answers TBS_ST_ERROR after an internal error that names the call, writing no out
// argument.
#include "tbs/tbs_product.h"
#include "vob/access/brtype.h"
#include "vob/api/vob_utl.h"
#include "vob/session/vob_msgs.h"

namespace {

constexpr char kFacility[] = "vob";
// Index of "Invalid input arguments to "%s".\n" in the common catalogue.
constexpr int kCmsgInvalidArgs = 38;
// Index of "%s called\n" in the interface's table.
constexpr int kMsgCalled = 2;

}  // namespace

extern "C" tbs_status_t vob_utl_get_view_from_path(const char *, int, size_t, char *, size_t,
                                                   char *, size_t, char *, tbs_uuid_t *, void *,
                                                   void *) {
  tbs_log_int_error("vob", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "vob_utl_get_view_from_path");
  return TBS_ST_ERROR;
}

// The argument check and the unguarded types are answered; a guarded type's locks and stream
// are not read yet.
extern "C" tbs_status_t vob_utl_sfm_elem_op_check(vob_ob_vobh_t vobh, tbs_dbid_t brtype,
                                                  tbs_dbid_t, vob_op_t) {
  static constexpr char kName[] = "vob_utl_sfm_elem_op_check";
  if (imsg_trace_wanted(kFacility, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kFacility, _vob_vob_msg_table_adr(), kMsgCalled, kName);
  if (vobh == nullptr || brtype == 0) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgInvalidArgs, __FILE__,
                      __LINE__, nullptr, kName);
    return TBS_ST_EINVAL;
  }
  vobh_t guard_vobh = nullptr;
  tbs_dbid_t guard = 0;
  const tbs_status_t st = brtype_get_iguard_hlink_obj(vobh, brtype, &guard_vobh, &guard);
  if (st != 0 || guard == 0) return st;
  tbs_log_int_error(kFacility, "%s not available\n", -1, __FILE__, __LINE__, nullptr, kName);
  return TBS_ST_ERROR;
}
