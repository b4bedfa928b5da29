// The owner and group choice shared by element creation and symbolic links.
#include "new_owner.h"

#include "ks/imsg.h"
#include "tbs/tbs_status.h"
#include "vob/session/utl_obj.h"

namespace vob::verw {

namespace {
// Builds the credentials a new object is made with. The user and the group list come from the
// caller's whole credentials and only the group varies: it starts as the caller's own and is then
// replaced through the callback or by the pick against the VOB owner. creds is filled when that
// step answered 0, and the whole credentials, once read, are freed on either outcome.
constexpr int kCommonOpFailed = 46;

// st goes into the printed text and result to the frame, so the status a user reads can differ
// from the one returned.
tbs_status_t new_owner_op_failed(logw::Frame &f, const char *subsystem, const char *routine,
                       tbs_status_t st, tbs_status_t result, int line) {
  imsg_print_shared(IMSG_KIND_ERROR, subsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonOpFailed,
                    routine, tbs_strerror(st));
  return f.failed(result, line);
}
}  // namespace

tbs_status_t new_owner(logw::Frame &f, const char *subsystem,
                       const credutl_sid_credentials_t &vob_owner,
                       const std::function<tbs_status_t(credutl_sid_t *)> &parent_group,
                       bool pick_status, credutl_sid_credentials_t *creds) {
  credutl_whole_credentials_t whole{};
  if (credutl_get_whole_credentials(&whole) != 0)
    return new_owner_op_failed(f, subsystem, "credutl_get_whole_credentials", TBS_ST_ERROR,
                               TBS_ST_ERROR, __LINE__);
  credutl_sid_t group = whole.gsid;
  tbs_status_t st = 0;
  if (parent_group) {
    st = parent_group(&group);
  } else {
    credutl_sid_credentials_t caller{};
    (void)credutl_init_sid_credentials(&whole.usid, &whole.gsid, whole.ngroups, whole.groups,
                                       &caller);
    const tbs_status_t picked = utl_pick_group_for_object(&caller, &vob_owner, &group);
    // Resetting the group here makes the result independent of whatever the pick left in it.
    if (picked == TBS_ST_SUCCESS_WITH_EXCEPTION || picked == TBS_ST_NOT_FOUND)
      group = whole.gsid;
    else if (picked != 0)
      st = new_owner_op_failed(f, subsystem, "utl_pick_group_for_object", picked,
                     pick_status ? picked : TBS_ST_ERROR, __LINE__);
  }
  if (st == 0)
    (void)credutl_init_sid_credentials(&whole.usid, &group, whole.ngroups, whole.groups, creds);
  credutl_free_whole_credentials(&whole);
  return st;
}

}  // namespace vob::verw
