// The branch write entries: removal, type change and the reservation of a view's checkout,
// each in its trigger session, with the view told of the element afterwards.
#include "ks/ks_product.h"
#include "trig_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"
#include "vob_branch_hidden.h"
#include "vob_write.h"

namespace {

namespace sites = vob::api::sites;
using vob::api::no_object;
using vob::api::write_steps;

// Writes on a branch follow one pattern here: read the branch's element, test the guard where the
// operation has one, then hand write_steps a trigger step, the database write, the notice to the
// view and the object to report. The reads and guards come first, so a failure there returns
// before a trigger session is asked for. Results of the view notices are discarded, so a view that
// cannot be told does not turn a finished write into a failure. The operation codes below are
// shared by the guard checks and the notices.
constexpr vob_op_t kVobBranchWOpRmbranch = 15, kVobBranchWOpChtype = 18, kVobBranchWOpReserve = 37,
                   kVobBranchWOpUnreserve = 41;
constexpr uint32_t kWebPnameFlags = 0x131;

bool empty(const char *tag) { return tag == nullptr || tag[0] == '\0'; }

// The branch's element and its meta-type, the reads every branch write starts with.
tbs_status_t read_elem(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t *elem) {
  // The meta-type is read but not handed back; what counts is its status, since an element whose
  // meta-type cannot be read fails the write before it begins. On failure elem may not hold a
  // usable id, so callers test the status first.
  tbs_status_t st = branch_get_elem(vobh, branch, elem);
  int32_t mtype = 0;
  if (st == 0) st = map_obj_get_mtype(vobh, *elem, &mtype);
  return st;
}

// A snapshot view is brought up to date after a removal only when prompts go through the
// prompt tool of the web interface and the element still has a pathname in the view.
int rmbranch_no_snapshot(vobh_t vobh, tbs_dbid_t elem, const char *view_tag) {
  // The result is a "no snapshot" flag, so 1 means leave the snapshot alone. Without the web
  // prompt tool the answer is 1 at once and no pathname is looked up; with it, a lookup returning
  // 0 gives 0 and a failed one gives 1.
  if (ks_web_qlprompt() == 0) return 1;
  char pname[1024];
  pname[0] = '\0';
  return obj_to_pname_flags(vobh, elem, view_tag, nullptr, kWebPnameFlags, sizeof pname,
                            pname) == 0
             ? 0
             : 1;
}

}  // namespace

extern "C" {

// The element and the branch type are read up front because the branch can no longer be asked for
// them once it is deleted, and the notice to the view still needs the element.
tbs_status_t vob_branch_delete(vob_ob_vobh_t vobh, tbs_dbid_t branch, const char *view_tag,
                               vob_event_info_t *event) {
  return vob::api::framed(sites::vob_branch_delete, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t elem = 0, brtype = 0;
    tbs_status_t st = read_elem(vobh, branch, &elem);
    if (st == 0) st = map_obj_get_type(vobh, branch, &brtype);
    // The guard is tested on the type the branch has now, as no other type is involved in a
    // removal.
    if (st == 0) st = vob::api::guard_check(vobh, brtype, 0, kVobBranchWOpRmbranch);
    if (st != 0) return st;
    return write_steps(
        vobh,
        [&](trig_session_t **s) { return trig_rmbranch(vobh, branch, view_tag, event, s); },
        [&] { return branch_delete(vobh, branch, event, 1); },
        [&] {
          (void)obj_inval_obj(vobh, elem, view_tag, kVobBranchWOpRmbranch,
                              rmbranch_no_snapshot(vobh, elem, view_tag));
        },
        no_object);
  });
}

tbs_status_t vob_branch_change_type(vob_ob_vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                    const char *view_tag, vob_event_info_t *event) {
  return vob::api::framed(sites::vob_branch_change_type, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t elem = 0;
    tbs_status_t st = read_elem(vobh, branch, &elem);
    // The guard tested is that of the new type, passed in by the caller; the type the branch is
    // leaving is not tested here.
    if (st == 0) st = vob::api::guard_check(vobh, brtype, 0, kVobBranchWOpChtype);
    if (st != 0) return st;
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_branch_chtype(vobh, branch, brtype, view_tag, event, s);
        },
        [&] { return branch_change_type(vobh, branch, brtype, event, nullptr); },
        [&] {
          // The element is looked up again from the branch after the change instead of reusing the
          // earlier id. If that lookup fails only the element's notice is dropped, and the
          // branch's own notice still goes out.
          tbs_dbid_t again = 0;
          if (branch_get_elem(vobh, branch, &again) == 0)
            (void)obj_inval_obj(vobh, again, view_tag, kVobBranchWOpChtype, 1);
          (void)obj_inval_obj(vobh, branch, view_tag, kVobBranchWOpChtype, 1);
        },
        [&] { return branch; });
  });
}

// The element is read only for the notice; the trigger and the reservation both work on the branch
// itself.
tbs_status_t vob_branch_reserve(vob_ob_vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                const char *view_pname, const tbs_uuid_t *view_uuid,
                                const char *view_tag, vob_event_info_t *event) {
  return vob::api::framed(sites::vob_branch_reserve, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t elem = 0;
    if (tbs_status_t st = read_elem(vobh, branch, &elem); st != 0) return st;
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_reserve(vobh, branch, view_tag, view_host, view_pname, view_uuid, event, s);
        },
        [&] { return branch_reserve(vobh, branch, view_host, view_pname, view_uuid, event, nullptr); },
        [&] { (void)obj_inval_obj(vobh, elem, view_tag, kVobBranchWOpReserve, 1); },
        no_object);
  });
}

tbs_status_t vob_branch_unreserve_int(vob_ob_vobh_t vobh, tbs_dbid_t branch,
                                      const char *view_host, const char *view_pname,
                                      const tbs_uuid_t *view_uuid, const char *view_tag,
                                      vob_event_info_t *event, const char *session_view_tag) {
  return vob::api::framed(sites::vob_branch_unreserve_int, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t elem = 0;
    if (tbs_status_t st = read_elem(vobh, branch, &elem); st != 0) return st;
    // The triggers need some view to run under, so the session's tag fills in when the caller
    // names none. With view_tag null and session_view_tag "v1" the trigger gets "v1".
    const char *session_tag = empty(view_tag) ? session_view_tag : view_tag;
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_unreserve(vobh, branch, session_tag, view_host, view_pname, view_uuid,
                                event, s);
        },
        [&] {
          return branch_unreserve(vobh, branch, view_host, view_pname, view_uuid, event, nullptr);
        },
        [&] {
          // The test is on the caller's own tag, not on session_tag: in the same example no view
          // is told, because "v1" only served the triggers.
          if (!empty(view_tag))
            (void)obj_inval_obj(vobh, elem, view_tag, kVobBranchWOpUnreserve, 1);
        },
        no_object);
  });
}

}  // extern "C"
