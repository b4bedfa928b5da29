// The element write entries: element creation with its choice of element type, branch
// creation, removal of the element or of versions, type, pool and data changes, and the
// component root directory element.
#include "trig_priv.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/access/eltype.h"
#include "vob/api/vob_type.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/obj_v.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vob_elem_hidden.h"
#include "vob_write.h"

namespace {

namespace sites = vob::api::sites;
using vob::api::no_object;
using vob::api::write_steps;

// These codes tell the invalidation calls which operation changed the object; kOpMkbranch also
// goes to guard_check, so both calls must use the same code.
constexpr vob_op_t kOpMkelem = 11, kOpMkbranch = 12, kOpRmelem = 14, kOpRmver = 16;
constexpr vob_op_t kOpChtype = 18, kOpChpool = 29, kOpRelocate = 71;
constexpr vob_mtype_t kEltypeMtype = 13, kBrtypeMtype = 14;
constexpr uint32_t kAutoMktypeSwitches = 0x10;
constexpr vob_wkobj_t kWkDirectory = 5, kWkFile = 7;

// A view handle opened by tag, released on every path.
class ViewHandle {
 public:
  ViewHandle() = default;
  ViewHandle(const ViewHandle &) = delete;
  ViewHandle &operator=(const ViewHandle &) = delete;
  // handle_ stays null until an open fills it, so a holder that was never opened releases nothing.
  ~ViewHandle() {
    if (handle_ != nullptr) view_free_handle(handle_);
  }
  // Call this at most once per holder, because a second open would overwrite handle_ without
  // releasing the first handle. The caller must test the status, or accept what get() then
  // returns.
  tbs_status_t open(const char *tag) { return view_get_handle_by_tag(tag, 1, &handle_); }
  view_clnt_handle_t *get() const { return handle_; }

 private:
  view_clnt_handle_t *handle_ = nullptr;
};

// Null and "" count alike as no text given, so callers need no separate null test.
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

extern "C" {

// The element type is settled first, then write_steps receives the creation as four callables: the
// trigger session, the change, the name invalidation and the resulting object. A failure while
// settling the type returns before write_steps is entered and leaves *element untouched.
tbs_status_t vob_elem_create_cat_internal(vob_ob_vobh_t vobh, tbs_dbid_t dir_version,
                                          const tbs_oid_t *obj, const char *name,
                                          tbs_dbid_t eltype, const char *eltype_name,
                                          tbs_dbid_t rolemap, tbs_fmode_t mode,
                                          const char *view_tag, vob_event_info_t *event,
                                          int mastership, int snapshot_update,
                                          int require_ckout, int ci_exempt,
                                          tbs_dbid_t *element) {
  return vob::api::framed(sites::vob_elem_create_cat_internal, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t type = eltype;
    tbs_status_t st = 0;
    // A given type dbid wins and the name is then ignored. The name is looked up only when the
    // dbid is 0, and a failed lookup ends the call instead of falling through to the default.
    if (type == 0 && !empty(eltype_name)) {
      int found = 0;
      if ((st = vob_type_auto_mktype(vobh, eltype_name, kEltypeMtype, kAutoMktypeSwitches,
                                     view_tag, &found, &type)) != 0)
        return st;
    }
    // Reached with type still 0 when the caller gave neither dbid nor name; the element then gets
    // the well-known file type.
    if (type == 0 && (st = map_get_wk_obj(vobh, kWkFile, &type)) != 0) return st;
    vob_mtype_t elem_mtype = 0;
    int preserve = 0;
    // A type whose information cannot be read stops the call here, before anything is created.
    if ((st = eltype_get_info(vobh, type, &elem_mtype, &preserve)) != 0) return st;
    tbs_dbid_t made = 0;
    // made is captured by reference: the second callable fills it and the last one reads it, which
    // is why the last is a callable and not a value fixed when the arguments are built.
    // snapshot_update is inverted for obj_inval_name, so 1 passes 0 and 0 passes 1.
    st = write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mkelem(vobh, dir_version, name, type, view_tag, event, s);
        },
        [&] {
          return elem_create_cat_rcheck(vobh, dir_version, name, type, rolemap, mode,
                                        require_ckout, ci_exempt, event, mastership, nullptr,
                                        &made);
        },
        [&] {
          (void)obj_inval_name(vobh, dir_version, obj, name, 0, view_tag, kOpMkelem,
                               snapshot_update != 0 ? 0 : 1);
        },
        [&] { return made; });
    // Written whatever the status of write_steps, so the caller must test the status before using
    // the value; it is 0 if the creation never stored a dbid.
    if (element != nullptr) *element = made;
    return st;
  });
}

// Finds version 0 on the parent's main branch, creates the directory there through
// vob_elem_create_cat_internal, then records the new element as its own root. The creation has
// already returned when vob_elem_set_crde runs, so a failure of that last step is reported with
// *element already set.
tbs_status_t vob_elem_create_cat_crde(vob_ob_vobh_t vobh, tbs_dbid_t parent_dir_elem,
                                      const tbs_oid_t *obj, const char *name,
                                      const char *view_tag, vob_event_info_t *event,
                                      tbs_dbid_t *element) {
  tbs_dbid_t main = 0, zero = 0, directory = 0;
  // Each lookup feeds the next, and the first failure skips the rest through st; *element is not
  // written in that case.
  tbs_status_t st = elem_get_main_branch(vobh, parent_dir_elem, &main);
  if (st == 0) st = branch_get_ver(vobh, main, 0, &zero);
  if (st == 0) st = map_get_wk_obj(vobh, kWkDirectory, &directory);
  if (st != 0) return st;
  // A non-zero directory type makes the create entry skip both its name lookup and its file
  // default, hence the null type name. The trailing 1, 1, 0, 1 are mastership, snapshot_update,
  // require_ckout and ci_exempt.
  tbs_dbid_t made = 0;
  // Version 0 is not checked out; the new directory is its own component's root.
  st = vob_elem_create_cat_internal(vobh, zero, obj, name, directory, nullptr, 0,
                                    tbs_fmode_t(-1), view_tag, event, 1, 1, 0, 1, &made);
  if (element != nullptr) *element = made;
  if (st != 0) return st;
  return vob_elem_set_crde(vobh, made, made);
}

tbs_status_t vob_elem_create_branch(vob_ob_vobh_t vobh, tbs_dbid_t element, tbs_dbid_t version,
                                    tbs_dbid_t brtype, const char *brtype_name, int option,
                                    tbs_dbid_t *brtype_out, const char *view_tag,
                                    vob_event_info_t *event, int keep_time,
                                    tbs_dbid_t *branch) {
  return vob::api::framed(sites::vob_elem_create_branch, vobh, [&]() -> tbs_status_t {
    // Declared in the frame's body so that the handle outlives write_steps and is still released
    // on each early return.
    ViewHandle view;
    // The view is required here, since the activity is read from it; a tag that cannot be opened
    // ends the call.
    tbs_status_t st = view.open(view_tag);
    if (st != 0) return st;
    tbs_dbid_t type = brtype;
    // In both branches *brtype_out is set as soon as the type is known, so it keeps that value
    // even if the guard or the creation fails later. Unlike element creation there is no default
    // type: with a zero dbid the name goes to the lookup as it stands.
    if (type != 0) {
      if (brtype_out != nullptr) *brtype_out = type;
    } else {
      int found = 0;
      if ((st = vob_type_auto_mktype(vobh, brtype_name, kBrtypeMtype, kAutoMktypeSwitches,
                                     view_tag, &found, &type)) != 0)
        return st;
      if (brtype_out != nullptr) *brtype_out = type;
    }
    vob_ob_vobh_t act_vobh = nullptr;
    tbs_dbid_t activity = 0;
    if ((st = vob_utl_view_get_activity(view.get(), STG_AREA_HEAP, &act_vobh, &activity)) != 0)
      return st;
    // The guard needs the resolved type and the view's activity, so it comes after both, and
    // before write_steps so that a refusal creates no branch.
    if ((st = vob::api::guard_check(vobh, type, activity, kOpMkbranch)) != 0) return st;
    tbs_dbid_t made = 0;
    st = write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mkbranch(vobh, element, version, type, view_tag, event, s);
        },
        [&] {
          return elem_create_branch(vobh, element, version, type, event, nullptr, 1, option,
                                    nullptr, option, keep_time, &made);
        },
        [&] { (void)obj_inval_obj(vobh, element, view_tag, kOpMkbranch, 1); },
        [&] { return made; });
    if (branch != nullptr) *branch = made;
    return st;
  });
}

tbs_status_t vob_elem_delete(vob_ob_vobh_t vobh, tbs_dbid_t element, const char *view_tag,
                             vob_event_info_t *event) {
  return vob::api::framed(sites::vob_elem_delete, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    tbs_oid_t oid{};
    tbs_status_t st = map_obj_get_mtype(vobh, element, &mtype);
    // The oid is read while the element still exists, because the invalidation after the removal
    // identifies it by oid and not by dbid.
    if (st == 0) st = map_obj_get_oid(vobh, element, &oid);
    if (st != 0) return st;
    return write_steps(
        vobh,
        [&](trig_session_t **s) { return trig_rmelem(vobh, element, 0, view_tag, event, s); },
        [&] {
          // The view names the element in its removal event when it can be reached.
          ViewHandle view;
          // The status is dropped on purpose: a view that cannot be opened does not stop the
          // removal. With an empty tag no open is tried and get() returns null.
          if (!empty(view_tag)) (void)view.open(view_tag);
          return elem_delete(vobh, element, view.get(), event, 1);
        },
        [&] { (void)obj_inval_elem_oid(vobh, &oid, view_tag, kOpRmelem, 0); }, no_object);
  });
}

tbs_status_t vob_elem_delete_vers(vob_ob_vobh_t vobh, tbs_dbid_t element,
                                  const tbs_dbid_t *versions, int32_t count, int data_only,
                                  const char *view_tag, vob_event_info_t *event) {
  return vob::api::framed(sites::vob_elem_delete_vers, vobh, [&]() -> tbs_status_t {
    // This test must precede the reads of versions[0] below; a null array or a count under 1 is
    // logged under the entry's name.
    if (versions == nullptr || count < 1) {
      tbs_log_int_error(sites::vob_elem_delete_vers.facility, _tbs_cmsg_tbs_msg_table_adr(), 38,
                        sites::vob_elem_delete_vers.module, sites::vob_elem_delete_vers.line,
                        nullptr, sites::vob_elem_delete_vers.name);
      return TBS_ST_EINVAL;
    }
    int32_t mtype = 0;
    tbs_dbid_t branch = 0;
    // Only the first version is probed for its type and branch; the others are first examined by
    // the steps that follow.
    tbs_status_t st = map_obj_get_mtype(vobh, versions[0], &mtype);
    if (st == 0) st = ver_get_branch(vobh, versions[0], &branch);
    if (st != 0) return st;
    // The trigger session gets the whole array once, while the deletion goes one version at a
    // time. With count 3 the order is versions[2], [1], [0]; if [1] fails, [2] has been deleted,
    // [0] is not tried, and the failing status is returned.
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_rmversion(vobh, element, versions, count, view_tag, event, s);
        },
        [&]() -> tbs_status_t {
          // The last of the array goes first; what went before a failure stays gone.
          for (int32_t i = count - 1; i >= 0; --i)
            if (tbs_status_t s = elem_delete_vers(vobh, element, &versions[i], 1, data_only, event);
                s != 0)
              return s;
          return 0;
        },
        [&] { (void)obj_inval_obj(vobh, element, view_tag, kOpRmver, 1); }, no_object);
  });
}

tbs_status_t vob_elem_change_type(vob_ob_vobh_t vobh, tbs_dbid_t element, tbs_dbid_t eltype,
                                  int mgr_change, const char *view_tag,
                                  vob_event_info_t *event) {
  return vob::api::framed(sites::vob_elem_change_type, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    // Only the status matters: an element that cannot be read ends the call before the trigger
    // callable is handed over.
    if (tbs_status_t st = map_obj_get_mtype(vobh, element, &mtype); st != 0) return st;
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_elem_chtype(vobh, element, eltype, view_tag, event, s);
        },
        [&] { return elem_change_type(vobh, element, eltype, mgr_change, event, nullptr); },
        [&] { (void)obj_inval_obj(vobh, element, view_tag, kOpChtype, 1); },
        [&] { return element; });
  });
}

// Runs its steps directly instead of through write_steps, so no trigger session is set up here.
// Each step depends on st, and a failed pool change skips the invalidation.
tbs_status_t vob_elem_change_pool(vob_ob_vobh_t vobh, tbs_dbid_t element, tbs_dbid_t pool,
                                  int move_data, const char *view_tag,
                                  vob_event_info_t *event) {
  return vob::api::framed(sites::vob_elem_change_pool, vobh, [&]() -> tbs_status_t {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, element, &mtype);
    if (st == 0) st = elem_change_pool(vobh, element, pool, move_data, event);
    if (st == 0) (void)obj_inval_obj(vobh, element, view_tag, kOpChpool, 1);
    return st;
  });
}

tbs_status_t vob_elem_change_ver_data(vob_ob_vobh_t vobh, tbs_dbid_t source,
                                      vob_ob_vobh_t target_vobh, tbs_dbid_t target,
                                      const char *view_tag) {
  // What the change writes is the target's: the frame guards that handle.
  return vob::api::framed(sites::vob_elem_change_ver_data, target_vobh, [&]() -> tbs_status_t {
    const tbs_status_t st = elem_change_ver_data(vobh, source, target_vobh, target);
    // The invalidation names the target on the target's handle, matching what was changed, and its
    // own result is dropped so that the caller sees the status of the data change.
    if (st == 0) (void)obj_inval_obj(target_vobh, target, view_tag, kOpRelocate, 1);
    return st;
  });
}

}  // extern "C"
