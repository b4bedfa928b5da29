// Uncheckout and checkin through a view: the VOB's checkout is cancelled or checked in with
// its triggers, then the view is brought up to date.
#include "vob/viewutl/utl_ckin_v.h"

#include <cerrno>
#include <cstdio>

#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "utl_data_v.h"
#include "utl_bracket_v.h"
#include "utl_pop_v.h"
#include "utl_viewutl_priv.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "vob/access/acc.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/mfs.h"
#include "vob/session/utl_v.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vob/viewutl/utl_pname_v.h"
#include "vob_frame.h"

namespace {
namespace utl_ckin_v {

constexpr char kFacility[] = "vob/utl_ckin_v";
// Operation codes passed to the permission checks, cache invalidations and workspace calls. The
// import uses the checkout code for its first half and the checkin code for its second.
constexpr vob_op_t kOpUncheckout = 27;
constexpr vob_op_t kOpCheckin = 13;
constexpr vob_op_t kOpCheckout = 10;
// Compared with what map_obj_get_mtype gives for the element. A directory takes no file data at
// checkin and gets different snapshot-view warnings.
constexpr int32_t kMtypeDirElem = 2;
// The text mode of a view whose files end their lines with carriage returns.
constexpr uint32_t kTextModeMsdos = 1;

// The one activity whose change set holds the version (none: a null handle); several are
// refused with 1001.
tbs_status_t activity_of(vobh_t vobh, tbs_dbid_t version, vob_ob_vobh_t *act_vobh,
                         tbs_dbid_t *act) {
  *act_vobh = nullptr;
  *act = 0;
  // Both arrays start null and are handed to vob_utl_free_array at the single exit below, whatever
  // the status. A new early return between the call and the frees would leak them.
  vob_ob_vobh_t *vobhs = nullptr;
  tbs_dbid_t *acts = nullptr;
  int32_t count = 0, unavailable = 0;
  tbs_status_t st = vob_utl_get_activities(vobh, version, 0, &vobhs, &acts, &count, &unavailable);
  // Two or more activities become an error with the outputs still null and 0. A count of 0 is a
  // success with the same outputs, so callers must test `act` against 0 before using the handle.
  if (st == 0 && count > 1) st = TBS_ST_ERROR;
  if (st == 0 && count == 1) {
    *act_vobh = vobhs[0];
    *act = acts[0];
  }
  // The handle and the id were copied out by value above, so the outputs do not point into the
  // arrays being freed.
  vob_utl_free_array(vobhs);
  vob_utl_free_array(acts);
  return st;
}

// Runs in three stages: lookups and permission checks that change nothing, the pre-operation
// triggers that may still veto, then the cancel in the VOB followed by the view's update. A
// failure in the first two stages, or of the cancel itself, is returned; later trouble becomes a
// warning.
tbs_status_t uncheckout(vobh_t vobh, const char *pname, tbs_dbid_t elem, tbs_dbid_t branch,
                        int clear_pending, const char *tag, const char *host, const char *stg,
                        const tbs_uuid_t *uuid, int keep, vob_event_info_t *event,
                        vob_op_t parent_op) {
  using vob::viewutl::say;
  // The null UUID is refused like a missing one, because the view's UUID is the key by which the
  // checkout is found on the branch. The event, host and storage arguments are passed on untested.
  if (vobh == nullptr || pname == nullptr || elem == 0 || branch == 0 || tag == nullptr ||
      uuid == nullptr || tbs_uuid_eq(uuid, &TBS_UUID_NULL)) {
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  }
  int32_t mtype = 0;
  tbs_dbid_t version = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, elem, &mtype);
  // Finds the version this view has checked out on the branch. When there is none, the status ends
  // the call here, before any trigger has fired.
  if (st == 0) st = branch_get_ckout_ver(vobh, branch, uuid, &version);
  if (st != 0) return st;
  vob_ob_vobh_t act_vobh = nullptr;
  tbs_dbid_t act = 0;
  // The activity is the one whose change set holds this checkout, not the view's current activity
  // as in import_version; the view may have moved on to another since the checkout.
  if ((st = activity_of(vobh, version, &act_vobh, &act)) != 0) return st;
  tbs_dbid_t brtype = 0;
  if ((st = map_obj_get_type(vobh, branch, &brtype)) != 0) return st;
  // `act` is 0 when no change set holds the version. This check is made in that case too, while
  // the check on the activity itself below is skipped.
  if ((st = vob_utl_sfm_elem_op_check(vobh, brtype, act, kOpUncheckout)) != 0) return st;
  if (act != 0 && (st = acc_check_modactivity(act_vobh, act)) != 0) return st;

  // Declared before the inhibit bracket, so on an early return the bracket is left first and the
  // trigger session ended after it.
  vob::viewutl::TrigSession session;
  st = trig_uncheckout(vobh, pname, elem, branch, act_vobh, act, tag, event, parent_op,
                       &session.s);
  // A non-zero status from a pre-operation trigger stops the uncheckout while the VOB is still
  // unchanged.
  if (st == 0) st = trig_fire_pre_triggers(vobh, &session.s);
  if (st != 0) return st;
  // The predecessor is what the post-operation triggers are told of.
  tbs_dbid_t pred = 0;
  // The predecessor has to be read before branch_uncheckout cancels the checkout it hangs on. The
  // checked-out version is looked up afresh because the triggers have run since the first lookup.
  // If either read fails, the uncheckout goes on and the post-operation triggers get 0.
  if (branch_get_ckout_ver(vobh, branch, uuid, &version) != 0 ||
      ver_get_pred_ver(vobh, version, &pred) != 0)
    pred = 0;

  // The cancel in the VOB and the view's update run as one stretch inside this bracket. If the
  // cancel fails, the early return leaves it through the destructor.
  vob::viewutl::Inhibited inhibited;
  inhibited.enter();
  // The last step whose failure is returned. Once it succeeds the checkout is gone from the VOB,
  // so a view that cannot follow is reported by a warning and the result stays 0.
  if ((st = branch_uncheckout(vobh, branch, clear_pending, uuid, tag, event, nullptr)) != 0)
    return st;
  (void)obj_inval_obj(vobh, elem, tag, kOpUncheckout, 1);
  // An uncheckout sets neither a source, a new version nor change_oid; those fields keep their
  // defaults and are filled in by checkin alone.
  vob::viewutl::PopIn in;
  in.vobh = vobh;
  in.pname = pname;
  in.mtype = mtype;
  in.tag = tag;
  in.host = host;
  in.stg = stg;
  in.uuid = uuid;
  in.keep = keep != 0;
  in.uncheckout = true;
  vob::viewutl::PopOut out;
  // `out` is read even when this call fails, since out.snapshot picks which of the two warnings is
  // given.
  const tbs_status_t popped = vob::viewutl::pop_view(in, &out);
  // After a success, a snapshot view's loaded element is loaded again unless a non-automatic
  // update is running. With update_running true and automatic false the reload is skipped; with
  // both true it is done.
  if (popped != 0) {
    say(IMSG_KIND_WARNING, kFacility,
        out.snapshot ? vob::VIEWUTL_ROW_SNAPSHOT_UNCHECKOUT_FAILED
                     : vob::VIEWUTL_ROW_VIEW_UNCHECKOUT_FAILED,
        pname, tbs_strerror(popped));
  } else if (out.snapshot && out.loaded && (!out.update_running || out.automatic)) {
    // The workspace loads the element again at the version the view now selects.
    if ((st = obj_load_ws_elem(vobh, elem, tag, kOpUncheckout)) != 0)
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_SNAPSHOT_UNCHECKOUT_FAILED, pname,
          tbs_strerror(st));
    // A directory in a view that is not a web view also gets this two-part note about a separate
    // update, whether or not the reload above succeeded.
    if (mtype == kMtypeDirElem && !out.web) {
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_THE_SNAPSHOT_VIEW_WAS_NOT, pname);
      say(IMSG_KIND_WARNING_PLAIN, kFacility, vob::VIEWUTL_ROW_A_SEPARATE_UPDATE_MAY_NEED);
    }
  }
  // The post-operation triggers run outside the bracket. leave() clears `on`, so the destructor
  // does not call pfm_enable a second time.
  inhibited.leave();
  (void)trig_fire_post_triggers(vobh, &session.s, pred);
  return 0;
}

// The VOB a pathname lies in (null: none), the oid of the object the view shows there and its
// kind as the view gives it (null and 0 when its status cannot be read).  With `must_exist` an
// unreadable pathname is 1001.
tbs_status_t source_object(const char *pname, bool must_exist, vobh_t *vobh, tbs_oid_t *oid,
                           int32_t *kind = nullptr) {
  *vobh = nullptr;
  *oid = TBS_OID_NULL;
  // The outputs are reset before the first return, so a caller can read them after any status.
  if (kind != nullptr) *kind = 0;
  // Mode 0 asks whether the pathname exists. When it does not and must_exist is false, the result
  // is 0 with a null VOB, which checkin's final comparison then counts as a mismatch. errno is
  // read straight after the call, before anything can overwrite it.
  if (unix_nt_access(pname, 0) != 0) {
    if (!must_exist) return 0;
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgUnableToAccess, pname,
                             imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  tbs_status_t st = map_mount_pname_to_vobh(pname, 1, 0, vobh);
  if (st == TBS_ST_NOT_OBJECT) {
    *vobh = nullptr;
    // Data outside a VOB is a normal source, so this is a success with a null handle and a null
    // oid.
    return 0;
  }
  if (st != 0) {
    *vobh = nullptr;
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailed,
                             "mount_pname_to_vobh", tbs_strerror(st));
    return st;
  }
  // A failing status read is tolerated: the VOB handle found above stays set, while the oid is put
  // back to null in case the call wrote part of it, and the kind stays 0.
  view_vstat_t vstat{};
  if (view_get_xstat(pname, 1, &vstat, oid, nullptr, nullptr, nullptr) != 0)
    *oid = TBS_OID_NULL;
  else if (kind != nullptr)
    *kind = vstat.mtype;
  return 0;
}

// Filled by position in vob_utl_checkin_with_pop, so the order of the fields is a contract with
// that call. Several neighbours share a type, such as the five int flags, and swapping two of them
// would still compile. The pointers are borrowed for the length of the call.
struct CheckinArgs {
  vobh_t vobh;
  // A null src_pname means that the data is taken from pname itself.
  const char *pname, *src_pname;
  tbs_dbid_t elem, branch;
  const char *tag, *host, *stg;
  const tbs_uuid_t *uuid;
  // sel_check asks for the look at the view after the checkin; the other flags are passed on to
  // branch_checkin or, for keep, to pop_view.
  int sel_check, cr_only, preserve_time, keep, identical_ok;
  uint32_t ver_num;
  vob_event_info_t *event;
  vob_op_t parent_op;
  tbs_dbid_t *out;
};

// A snapshot view after a checkin: the workspace records the new version as loaded; when its
// file is not the checked-in data (a text-mode view may have changed it) it is restored from
// that data.  Warnings only; true when the file was restored, which makes the view's selection
// as good as checked.
bool snapshot_checked_in(vobh_t vobh, const CheckinArgs &a, int32_t mtype, tbs_dbid_t version,
                         const vob::viewutl::PopOut &out) {
  using vob::viewutl::say;
  // The workspace is touched when the element is loaded and no foreign update is in the way. With
  // loaded true, update_running true and automatic false this block is skipped, and the last test
  // below stays silent too because the element is loaded.
  if (out.loaded && (!out.update_running || out.automatic)) {
    // obj_set_ws_version reports through this whether the file in the workspace differs from the
    // data checked in; a non-zero value leads to the restore below.
    int modified = 0;
    tbs_status_t st = obj_set_ws_version(vobh, a.elem, version, a.pname, out.reload ? 1 : 0,
                                         a.tag, kOpCheckin, &modified);
    if (st != 0) {
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_SNAPSHOT_CHECKIN_FAILED, a.pname,
          tbs_strerror(st));
      // False makes checkin still compare what the view shows with the new version.
      return false;
    }
    if (modified == 0) return false;
    say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_THE_CHECKED_IN_VERSION_DATA, a.pname);
    // The extra line about carriage returns is given for this text mode alone, where the line ends
    // are a likely reason for the difference.
    if (out.text_mode == kTextModeMsdos)
      say(IMSG_KIND_WARNING_PLAIN, kFacility, vob::VIEWUTL_ROW_WERE_THE_CARRIAGE_RETURNS_MANUALLY);
    say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_THE_VERSION_IN_THE_SNAPSHOT);
    // The slot that held out.reload in the first call is a fixed 1 here, which has the file
    // written again from the version. No modified flag is asked for this time.
    if ((st = obj_set_ws_version(vobh, a.elem, version, a.pname, 1, a.tag, kOpCheckin,
                                 nullptr)) != 0)
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_UNABLE_TO_RESTORE_THE_VERSION,
          tbs_strerror(st));
    return true;
  }
  // Reached when the element is not loaded or when a non-automatic update is running. The warning
  // needs an unloaded file element, no update and a view that is not a web view, so a directory or
  // a running update gives silence.
  if (!out.loaded && !out.update_running && !out.web && mtype != kMtypeDirElem)
    say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_ELEMENT_IS_NO_LONGER_BEING, a.pname);
  return false;
}

// Checks first, then the pre-operation triggers, then a look at the source data, and only after
// these the branch checkin. Up to and including that step a failure is returned; the change set,
// the view and the selection check that follow can only produce warnings, since the version
// already exists.
tbs_status_t checkin(const CheckinArgs &a) {
  using vob::viewutl::say;
  vobh_t vobh = a.vobh;
  // The output pointer is required here, unlike in import_version, and is written right after this
  // test. It holds 0 until the checkin has gone through, so a caller sees 0 after a later failure.
  if (vobh == nullptr || a.pname == nullptr || a.elem == 0 || a.branch == 0 || a.tag == nullptr ||
      a.uuid == nullptr || tbs_uuid_eq(a.uuid, &TBS_UUID_NULL) || a.out == nullptr) {
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  }
  *a.out = 0;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, a.elem, &mtype);
  if (st != 0) return st;
  // A directory's contents live in the VOB, so a separate source file for one is refused before
  // anything is looked up or fired.
  if (mtype == kMtypeDirElem && a.src_pname != nullptr) {
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CAN_T_CHECKIN_A_NAMESPACE, a.pname);
    return TBS_ST_ERROR;
  }
  tbs_dbid_t ckout = 0;
  // The checked-out version serves here to find the activity that holds it; the id of the version
  // the checkin makes comes from branch_checkin.
  if ((st = branch_get_ckout_ver(vobh, a.branch, a.uuid, &ckout)) != 0) return st;
  vob_ob_vobh_t act_vobh = nullptr;
  tbs_dbid_t act = 0;
  if ((st = activity_of(vobh, ckout, &act_vobh, &act)) != 0) return st;
  if (act != 0 && (st = acc_check_modactivity(act_vobh, act)) != 0) return st;
  tbs_dbid_t brtype = 0;
  if ((st = map_obj_get_type(vobh, a.branch, &brtype)) != 0) return st;
  if ((st = vob_utl_sfm_elem_op_check(vobh, brtype, act, kOpCheckin)) != 0) return st;
  // Under an activity the element must also yield a non-zero root. The value is used for nothing
  // but this test, and without an activity the test is skipped.
  if (act != 0) {
    tbs_dbid_t root = 0;
    if (elem_get_crde(vobh, a.elem, &root) != 0 || root == 0) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_COMPONENT_OF_ELEMENT_HAS_INVALID, a.pname);
      return TBS_ST_ERROR;
    }
  }

  vob::viewutl::TrigSession session;
  st = trig_checkin(vobh, a.pname, a.src_pname, a.elem, a.branch, act_vobh, act, a.tag, a.uuid,
                    a.event, a.parent_op, &session.s);
  if (st == 0) st = trig_fire_pre_triggers(vobh, &session.s);
  if (st != 0) return st;
  // From here on `data` names the file whose contents are checked in, while a.pname stays the
  // element's own pathname.
  const char *data = a.src_pname != nullptr ? a.src_pname : a.pname;
  vobh_t src_vobh = nullptr;
  tbs_oid_t src_oid{};
  int32_t shown_kind = 0;
  // The source is examined after the pre-operation triggers, so anything they did to the file is
  // seen. An unreadable file stops the checkin here, with the VOB still unchanged.
  if ((st = source_object(data, true, &src_vobh, &src_oid, &shown_kind)) != 0) return st;
  // What the view shows as a version (not the checked-out file) names data already stored.
  if (src_vobh == vobh && mtype != kMtypeDirElem && !tbs_oid_eq(&src_oid, &TBS_OID_NULL) &&
      (shown_kind == 3 || shown_kind == 6 || shown_kind == 8)) {
    // The warning needs a version of this same element; data that is a version of another element
    // passes silently, and so does a failing lookup. The checkin goes ahead in either case.
    tbs_dbid_t shown = 0, shown_elem = 0;
    if (map_obj_oid_to_dbid(vobh, &src_oid, &shown) == 0 &&
        ver_get_elem(vobh, shown, &shown_elem) == 0 && shown_elem == a.elem) {
      char id[vob::viewutl::kPnameSize];
      if (ver_get_idstr(vobh, shown, sizeof id, id) != 0) std::snprintf(id, sizeof id, "?");
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_DATA_CHECKED_IN_IS_ALREADY, data, id);
    }
  }

  // Declared after the trigger session, so a failing branch_checkin leaves the bracket before the
  // session is ended.
  vob::viewutl::Inhibited inhibited;
  inhibited.enter();
  tbs_dbid_t version = 0;
  // A directory's version takes no file data: the branch checkin refuses any data pathname
  // given for one.
  const bool dir = mtype == kMtypeDirElem;
  // The last failure that is returned. For a file the address of the oid is passed even when the
  // source lies outside a VOB, in which case it is the null oid; import_version passes a null
  // pointer there instead. The flag after the pathname tells whether the source was given
  // separately.
  if ((st = branch_checkin(vobh, a.branch, a.host, a.stg, a.uuid, dir ? nullptr : src_vobh,
                           dir ? nullptr : &src_oid, dir ? nullptr : data,
                           a.src_pname != nullptr ? 1 : 0, a.cr_only, a.preserve_time, nullptr,
                           0, a.identical_ok, a.ver_num, a.event, nullptr, &version)) != 0)
    return st;
  // The argument 0 records the version as checked in rather than checked out. The version exists
  // by now, so a failing change set gives a warning.
  if (act != 0 && vob::viewutl::cset_add(act_vobh, act, vobh, version, 0, a.tag, a.event) != 0)
    say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_CSET_UPDATE_FAILED);
  (void)obj_inval_obj(vobh, a.elem, a.tag, kOpCheckin, 1);
  vob::viewutl::PopIn in;
  in.vobh = vobh;
  in.pname = a.pname;
  in.mtype = mtype;
  in.tag = a.tag;
  in.host = a.host;
  in.stg = a.stg;
  in.uuid = a.uuid;
  in.keep = a.keep != 0;
  in.uncheckout = false;
  // Borrowed: src_oid is a local of this function and has to outlive the pop_view call.
  in.src_oid = &src_oid;
  in.src_pname = a.src_pname;
  in.change_oid = true;
  vob::viewutl::PopOut out;
  // Has to follow branch_checkin, which supplies the id.
  in.new_version = version;
  const tbs_status_t popped = vob::viewutl::pop_view(in, &out);
  // Becomes true through snapshot_checked_in alone. A dynamic view, or a pop_view that failed,
  // leaves it false, so the selection check below still takes place if asked for.
  bool restored = false;
  if (popped != 0) {
    say(IMSG_KIND_WARNING, kFacility,
        out.snapshot ? vob::VIEWUTL_ROW_SNAPSHOT_CHECKIN_FAILED
                     : vob::VIEWUTL_ROW_VIEW_CHECKIN_FAILED,
        a.pname, tbs_strerror(popped));
  } else if (out.snapshot) {
    restored = snapshot_checked_in(vobh, a, mtype, version, out);
  }
  // Left before the selection check and the post-operation triggers, neither of which belongs to
  // the protected change.
  inhibited.leave();
  // Looks the element's pathname up again and expects the version just made. If that is 120 and
  // the view shows 115, a private file or nothing readable, the warning is given. must_exist is
  // false, so a missing file adds no error of its own. A running update makes the answer
  // meaningless and skips the check.
  if (a.sel_check != 0 && !out.update_running && !restored) {
    vobh_t shown_vobh = nullptr;
    tbs_oid_t shown_oid{};
    tbs_dbid_t shown = 0;
    if (source_object(a.pname, false, &shown_vobh, &shown_oid) != 0 || shown_vobh != vobh ||
        map_obj_oid_to_dbid(vobh, &shown_oid, &shown) != 0 || shown != version)
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_VERSION_CHECKED_IN_IS_NOT);
  }
  (void)trig_fire_post_triggers(vobh, &session.s, version);
  *a.out = version;
  return 0;
}

// Filled by position in vob_utl_import_version, like CheckinArgs. The output pointer may be null
// here.
struct ImportArgs {
  vobh_t vobh;
  const char *pname, *src_pname;
  // Non-zero says that the source lies outside a VOB, which spares the lookup of its VOB and oid.
  int src_outside;
  tbs_dbid_t elem, branch;
  const char *tag, *host, *stg;
  const tbs_uuid_t *uuid;
  int identical_ok;
  uint32_t ver_num;
  vob_event_info_t *event;
  // Non-zero turns the last argument of the closing obj_inval_obj from 1 into 0.
  int ws_load;
  tbs_dbid_t *out;
};

// A version made of a file in one step: a reserved checkout of the latest version and its
// checkin from the source pathname, each with its triggers.
tbs_status_t import_version(const ImportArgs &a) {
  vobh_t vobh = a.vobh;
  if (vobh == nullptr || a.elem == 0 || a.tag == nullptr || a.uuid == nullptr ||
      tbs_uuid_eq(a.uuid, &TBS_UUID_NULL)) {
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  }
  if (a.out != nullptr) *a.out = 0;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, a.elem, &mtype);
  if (st != 0) return st;
  // Declared first among the objects that own something, so the view handle is freed after the
  // trigger sessions and brackets are gone.
  vob::viewutl::ViewClient view;
  if ((st = view_get_handle_by_tag(a.tag, 0, &view.h)) != 0) return st;
  vobh_t act_vobh = nullptr;
  tbs_dbid_t act = 0;
  // The view's current activity, already checked as modifiable by view_activity, is used for both
  // halves of the import. 0 means that no change set is touched.
  if ((st = vob::viewutl::view_activity(view.h, &act_vobh, &act)) != 0) return st;
  tbs_dbid_t brtype = 0;
  if ((st = map_obj_get_type(vobh, a.branch, &brtype)) != 0) return st;
  if ((st = vob_utl_sfm_elem_op_check(vobh, brtype, act, kOpCheckout)) != 0) return st;

  // The block gives the checkout a trigger session and a bracket of its own; both have ended by
  // its closing brace, before the checkin opens new ones.
  tbs_dbid_t ckout = 0;
  {
    vob::viewutl::TrigSession session;
    // The triggers are told of a reserved checkout (the 1) with no activity, even when the view
    // has one. The version is 0, as in the branch checkout below.
    st = trig_checkout(vobh, a.pname, nullptr, 1, a.elem, a.branch, 0, nullptr, 0, a.tag,
                       a.event, 0, &session.s);
    if (st == 0) st = trig_fire_pre_triggers(vobh, &session.s);
    if (st != 0) return st;
    vob::viewutl::Inhibited inhibited;
    inhibited.enter();
    // Version 0 stands for the branch's latest, and the 1 after it asks for a reserved checkout.
    // There are no merge versions.
    if ((st = branch_checkout(vobh, a.branch, a.host, a.stg, a.uuid, 0, 1, nullptr, 0, a.event,
                              0, nullptr, &ckout)) != 0)
      return st;
    // The checkin below is what the import is for: a change set that cannot take the
    // checkout does not stop it.
    if (act != 0) (void)vob::viewutl::cset_add(act_vobh, act, vobh, ckout, 1, a.tag, a.event);
    // Left by hand so that the post-operation triggers run outside the bracket; the destructor is
    // then a no-op.
    inhibited.leave();
    (void)trig_fire_post_triggers(vobh, &session.s, ckout);
  }

  // The checkin needs its own permission, asked for after the checkout's triggers have run.
  if ((st = vob_utl_sfm_elem_op_check(vobh, brtype, act, kOpCheckin)) != 0) return st;
  vob::viewutl::TrigSession session;
  st = trig_checkin(vobh, a.pname, a.src_pname, a.elem, a.branch, nullptr, 0, a.tag, a.uuid,
                    a.event, 0, &session.s);
  if (st == 0) st = trig_fire_pre_triggers(vobh, &session.s);
  if (st != 0) return st;
  vobh_t src_vobh = nullptr;
  tbs_oid_t src_oid = TBS_OID_NULL;
  // With src_outside set or no source pathname, the handle stays null and the data is identified
  // by its pathname alone.
  if (a.src_outside == 0 && a.src_pname != nullptr) {
    st = map_mount_pname_to_vobh(a.src_pname, 1, 1, &src_vobh);
    // A source that no VOB holds is an ordinary file and the import goes on; any other failure
    // ends it.
    if (st == TBS_ST_NOT_FOUND || st == TBS_ST_NOT_OBJECT) {
      src_vobh = nullptr;
    } else if (st != 0) {
      return st;
    } else {
      view_vstat_t vstat{};
      // A source whose status cannot be read is treated as if it lay outside a VOB, so its oid is
      // not used below.
      if (view_get_xstat(a.src_pname, 1, &vstat, &src_oid, nullptr, nullptr, nullptr) != 0)
        src_vobh = nullptr;
    }
  }
  vob::viewutl::Inhibited inhibited;
  inhibited.enter();
  tbs_dbid_t version = 0;
  // The oid goes along only with a VOB handle, so the two are either both given or both null. The
  // cr_only and preserve_time slots that checkin fills from its caller are fixed at 0.
  if ((st = branch_checkin(vobh, a.branch, a.host, a.stg, a.uuid, src_vobh,
                           src_vobh != nullptr ? &src_oid : nullptr, a.src_pname,
                           a.src_pname != nullptr ? 1 : 0, 0, 0, nullptr, 0, a.identical_ok,
                           a.ver_num, a.event, nullptr, &version)) != 0)
    return st;
  // The result is dropped because the version already exists. No pop_view follows, unlike in
  // checkin: the view learns of the new version through the invalidation below.
  if (act != 0) (void)vob::viewutl::cset_add(act_vobh, act, vobh, version, 0, a.tag, a.event);
  (void)obj_inval_obj(vobh, a.elem, a.tag, kOpCheckin, a.ws_load != 0 ? 0 : 1);
  inhibited.leave();
  // Set before the post-operation triggers fire, and left out when the caller did not ask for the
  // id.
  if (a.out != nullptr) *a.out = version;
  (void)trig_fire_post_triggers(vobh, &session.s, version);
  return 0;
}

}  // namespace utl_ckin_v
}  // namespace

extern "C" {

// The full form of the uncheckout, which the two shorter entry points below call with fixed values
// for what they leave out.
tbs_status_t vob_utl_uncheckout_with_pop(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                         tbs_dbid_t branch, int clear_pending,
                                         const char *view_tag, const char *view_host,
                                         const char *view_stg, const tbs_uuid_t *view_uuid,
                                         int keep, vob_event_info_t *event, vob_op_t parent_op) {
  // Built once, on the first call, and shared by later ones; it tells the frame which entry point
  // and facility it is running for.
  static const vob::api::Site site{"vob_utl_uncheckout_with_pop", "lib/vob/viewutl/utl_ckin_v",
                                   __LINE__, utl_ckin_v::kFacility};
  // The lambda captures this local by reference and so reads the value it has when framed runs the
  // body.
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    return utl_ckin_v::uncheckout(h, pname, elem, branch, clear_pending, view_tag, view_host,
                                  view_stg, view_uuid, keep, event, parent_op);
  });
}

// Fixes clear_pending and the parent operation at 0.
tbs_status_t vob_utl_uncheckout(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                tbs_dbid_t branch, const char *view_tag, const char *view_host,
                                const char *view_stg, const tbs_uuid_t *view_uuid, int keep,
                                vob_event_info_t *event) {
  return vob_utl_uncheckout_with_pop(vobh, pname, elem, branch, 0, view_tag, view_host, view_stg,
                                     view_uuid, keep, event, 0);
}

// Passes clear_pending through and fixes only the parent operation at 0.
tbs_status_t vob_utl_uncheckout_srfm(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                     tbs_dbid_t branch, int clear_pending, const char *view_tag,
                                     const char *view_host, const char *view_stg,
                                     const tbs_uuid_t *view_uuid, int keep,
                                     vob_event_info_t *event) {
  return vob_utl_uncheckout_with_pop(vobh, pname, elem, branch, clear_pending, view_tag,
                                     view_host, view_stg, view_uuid, keep, event, 0);
}

tbs_status_t vob_utl_checkin_with_pop(vob_ob_vobh_t vobh, const char *pname, const char *src_pname,
                                      tbs_dbid_t elem, tbs_dbid_t branch, const char *view_tag,
                                      const char *view_host, const char *view_stg,
                                      const tbs_uuid_t *view_uuid, int sel_check, int cr_only,
                                      int preserve_time, int keep, int identical_ok,
                                      uint32_t ver_num, vob_event_info_t *event,
                                      vob_op_t parent_op, tbs_dbid_t *version) {
  static const vob::api::Site site{"vob_utl_checkin_with_pop", "lib/vob/viewutl/utl_ckin_v",
                                   __LINE__, utl_ckin_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    // The braces fill CheckinArgs by position, so a change to its field order must be repeated
    // here.
    return utl_ckin_v::checkin({h, pname, src_pname, elem, branch, view_tag, view_host, view_stg,
                                view_uuid, sel_check, cr_only, preserve_time, keep, identical_ok,
                                ver_num, event, parent_op, version});
  });
}

// The plain checkin: the full form with a parent operation of 0.
tbs_status_t vob_utl_checkin(vob_ob_vobh_t vobh, const char *pname, const char *src_pname,
                             tbs_dbid_t elem, tbs_dbid_t branch, const char *view_tag,
                             const char *view_host, const char *view_stg,
                             const tbs_uuid_t *view_uuid, int sel_check, int cr_only,
                             int preserve_time, int keep, int identical_ok, uint32_t ver_num,
                             vob_event_info_t *event, tbs_dbid_t *version) {
  return vob_utl_checkin_with_pop(vobh, pname, src_pname, elem, branch, view_tag, view_host,
                                  view_stg, view_uuid, sel_check, cr_only, preserve_time, keep,
                                  identical_ok, ver_num, event, 0, version);
}

tbs_status_t vob_utl_import_version(vob_ob_vobh_t vobh, const char *pname, const char *src_pname,
                                    int src_outside, tbs_dbid_t elem, tbs_dbid_t branch,
                                    const char *view_tag, const char *view_host,
                                    const char *view_stg, const tbs_uuid_t *view_uuid,
                                    int identical_ok, uint32_t ver_num, vob_event_info_t *event,
                                    int ws_load, tbs_dbid_t *version) {
  static const vob::api::Site site{"vob_utl_import_version", "lib/vob/viewutl/utl_ckin_v",
                                   __LINE__, utl_ckin_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    // Fills ImportArgs by position; the order here must follow the declaration.
    return utl_ckin_v::import_version({h, pname, src_pname, src_outside, elem, branch, view_tag,
                                       view_host, view_stg, view_uuid, identical_ok, ver_num,
                                       event, ws_load, version});
  });
}

}  // extern "C"
