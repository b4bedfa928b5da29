// The directory write entries: cataloguing and removing a name in a directory version, each in
// its trigger session, and the component names under the VOB root.
#include "trig_priv.h"
#include "vob/api/vob_ob.h"
#include "vob/session/obj_v.h"
#include "vob_nsdir_hidden.h"
#include "vob_write.h"

namespace {

namespace sites = vob::api::sites;
using vob::api::write_steps;

// Names are added to and removed from directories here, and views are told of the change. The two
// entries on directory versions give write_steps four callbacks: one opens the trigger session,
// one does the write, one invalidates the name in the view, and one yields the directory version.
// The two component entries use no trigger session; they find the root directory element first and
// work on that.
constexpr vob_op_t kOpRmname = 17, kOpLnname = 32;

}  // namespace

extern "C" {

tbs_status_t vob_nsdir_catalog_obj(vob_ob_vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                   tbs_dbid_t obj, int require_checkout, const char *view_tag,
                                   vob_event_info_t *event) {
  return vob::api::framed(sites::vob_nsdir_catalog_obj, vobh, [&]() -> tbs_status_t {
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          // The trigger sees the same directory, name and object as the write below, so the two
          // argument lists must agree.
          return trig_lnname(vobh, dir_version, name, obj, view_tag, event, nullptr, 0, s);
        },
        [&] {
          return nsdir_catalog_obj(vobh, dir_version, name, obj, require_checkout, 0, 0, event,
                                   nullptr, 1, 1);
        },
        [&] {
          (void)obj_inval_name(vobh, dir_version, nullptr, name, 0, view_tag, kOpLnname, 0);
        },
        [&] { return dir_version; });
  });
}

tbs_status_t vob_nsdir_uncatalog_obj(vob_ob_vobh_t vobh, tbs_dbid_t dir_version,
                                     const char *name, int require_checkout,
                                     const char *view_tag, vob_event_info_t *event,
                                     tbs_dbid_t *obj) {
  return vob::api::framed(sites::vob_nsdir_uncatalog_obj, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t named = 0;
    // The trigger needs the id of the object behind the name, and that can be read only while the
    // name is still catalogued. A failed lookup returns before any trigger session is opened.
    if (tbs_status_t st = nsdir_lookup_obj(vobh, dir_version, name, &named); st != 0) return st;
    // Shared between two callbacks: the write step sets it and the invalidation step reads it.
    // Both capture it by reference; a copy taken here would still be 0.
    int adopted = 0;
    return write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_rmname(vobh, dir_version, name, named, view_tag, event, 0, s);
        },
        [&] {
          return nsdir_uncatalog_obj(vobh, dir_version, name, 0, require_checkout, 0, 0, 0,
                                     event, nullptr, 1, 1, obj, &adopted);
        },
        [&] {
          // An object left without a name went to lost+found: the view is told so.
          (void)obj_inval_name(vobh, dir_version, nullptr, name, adopted, view_tag, kOpRmname,
                               0);
        },
        [&] { return dir_version; });
  });
}

// There is no view tag among the parameters, so unlike the removal below no view is told of the
// new name.
tbs_status_t vob_nsdir_define_component(vob_ob_vobh_t vobh, const char *name, tbs_dbid_t obj,
                                        vob_event_info_t *event) {
  return vob::api::framed(sites::vob_nsdir_define_component, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t root = 0;
    tbs_status_t st = vob_ob_get_root_nsdir_elem(vobh, &root);
    if (st == 0) st = nsdir_define_component(vobh, root, name, obj, event);
    return st;
  });
}

tbs_status_t vob_nsdir_undefine_component(vob_ob_vobh_t vobh, const char *name,
                                          vob_event_info_t *event, const char *view_tag) {
  return vob::api::framed(sites::vob_nsdir_undefine_component, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t root = 0;
    tbs_status_t st = vob_ob_get_root_nsdir_elem(vobh, &root);
    if (st == 0) st = nsdir_undefine_component(vobh, root, name, event);
    // Runs only after a successful removal and with a nonempty view tag. Its result is dropped, so
    // a view that could not be told does not turn a finished removal into an error.
    if (st == 0 && view_tag != nullptr && view_tag[0] != '\0')
      (void)obj_inval_name(vobh, root, nullptr, name, 1, view_tag, kOpRmname, 0);
    return st;
  });
}

}  // extern "C"
