// The element type write entries: creation, redefinition and deletion.  A global element
// type's copies are redefined with its supertype and attribute types mapped by name into each
// client VOB; a copy whose VOB lacks one of them is left as it was.
#include <cstring>
#include <new>
#include <vector>

#include "vob/access/eltype.h"
#include "vob_eltype_hidden.h"
#include "vob_type_w.h"

namespace {

namespace vob_eltype_w {

namespace sites = vob::api::sites;
// An element type is of meta-type 13, one of the kinds can_be_global accepts. Meta-type 5 is the
// element kind recorded when no supertype supplies one.
constexpr vob_mtype_t kMtype = 13, kMtypeFileElem = 5;

}  // namespace vob_eltype_w

}  // namespace

extern "C" {

// Creation hands create_type three steps: one builds the trigger session, one fills the data
// describing the type to be, and one does the write. All three capture the arguments by reference,
// so they must run before this call returns, as they do inside the frame.
tbs_status_t vob_eltype_create(vob_ob_vobh_t vobh, const char *name, const char *mgr_name,
                               tbs_dbid_t supertype, vob_globalness_t globalness, int acquire,
                               const tbs_dbid_t *attypes, int32_t attype_count,
                               int preserve_time, vob_mergetype_t merge_type,
                               const char *view_tag, vob_event_info_t *event, tbs_dbid_t *type) {
  namespace w = vob_eltype_w;
  return vob::api::framed(w::sites::vob_eltype_create, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, 0, view_tag, event};
    return vob::api::create_type(
        vobh, c, name,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, w::kMtype, view_tag, event, s);
        },
        [&](type_data_t *d) {
          d->supertype = supertype;
          d->preserve_time = preserve_time;
          d->merge_type = merge_type;
          // At most sizeof - 1 bytes are copied and the last byte is not touched, so a name that
          // fills the field relies on that byte already being zero. A null manager name leaves the
          // field as it was.
          if (mgr_name != nullptr) std::strncpy(d->mgr_name, mgr_name, sizeof d->mgr_name - 1);
          // The default goes in before the supertype is looked at, so a type with no supertype
          // returns on the next line with element kind 5.
          d->elem_mtype = w::kMtypeFileElem;
          if (supertype == 0) return tbs_status_t(0);
          const tbs_status_t st = eltype_get_elem_mtype(vobh, supertype, &d->elem_mtype);
          // A supertype that answers 0 has no element kind of its own to pass on, so the default
          // is put back; any other answer, such as 8, is kept.
          if (st == 0 && d->elem_mtype == 0) d->elem_mtype = w::kMtypeFileElem;
          return st;
        },
        [&](tbs_dbid_t *made) {
          return eltype_create(vobh, name, mgr_name, supertype, globalness, acquire, attypes,
                               attype_count, preserve_time, merge_type, event, nullptr, made);
        },
        type);
  });
}

// Redefines one type in one VOB, under its own frame. vob_eltype_redefine calls it once for a lone
// type, or once for the definition and once for each copy it can map.
tbs_status_t vob_eltype_redefine_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type,
                                          const char *mgr_name, tbs_dbid_t supertype,
                                          vob_globalness_t globalness, const tbs_dbid_t *attypes,
                                          int32_t attype_count, int preserve_time,
                                          vob_mergetype_t merge_type, const char *view_tag,
                                          vob_event_info_t *event, int direct) {
  namespace w = vob_eltype_w;
  return vob::api::framed(w::sites::vob_eltype_redefine_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::redefine_ordinary(vobh, type, view_tag, event, [&] {
      return eltype_redefine(vobh, type, mgr_name, supertype, globalness, attypes, attype_count,
                             preserve_time, merge_type, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_eltype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t type, const char *mgr_name,
                                 tbs_dbid_t supertype, vob_globalness_t globalness, int acquire,
                                 const tbs_dbid_t *attypes, int32_t attype_count,
                                 int preserve_time, vob_mergetype_t merge_type,
                                 const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_eltype_w;
  return vob::api::framed(w::sites::vob_eltype_redefine, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, 0, view_tag, event};
    // Only what differs from VOB to VOB is a parameter here: the handle, the type, the supertype
    // and attribute type ids, the globalness and the direct flag. The rest is the same for the
    // definition and its copies.
    auto ordinary = [&](vobh_t v, tbs_dbid_t t, tbs_dbid_t super, const tbs_dbid_t *ats,
                        vob_globalness_t g, int direct) {
      return vob_eltype_redefine_ordinary(v, t, mgr_name, super, g, ats, attype_count,
                                          preserve_time, merge_type, view_tag, event, direct);
    };
    return vob::api::redefine_type(
        vobh, type, c,
        [&](type_data_t *d) {
          d->supertype = supertype;
          d->preserve_time = preserve_time;
          d->merge_type = merge_type;
          if (mgr_name != nullptr) std::strncpy(d->mgr_name, mgr_name, sizeof d->mgr_name - 1);
          // The element kind is read from the existing type, since a redefinition takes none as an
          // argument. The stored preserve flag lands in this local and is dropped, so the caller's
          // preserve_time stands.
          int preserve = 0;
          return eltype_get_info(vobh, type, &d->elem_mtype, &preserve);
        },
        [&] { return ordinary(vobh, type, supertype, attypes, globalness, 1); },
        [&](const vob::api::Hierarchy &h, const char *name) {
          // One buffer serves every copy and is overwritten for each. It is sized before the walk,
          // so running out of memory ends the call before this walk changes a type. A negative
          // count gives it no room.
          std::vector<tbs_dbid_t> mapped;
          try {
            mapped.resize(size_t(attype_count > 0 ? attype_count : 0));
          } catch (const std::bad_alloc &) {
            return tbs_status_t(TBS_ST_ENOMEM);
          }
          return vob::api::walk_definition_first(
              h, w::kMtype, name,
              [&](vobh_t v, tbs_dbid_t t) {
                return ordinary(v, t, supertype, attypes, globalness, 1);
              },
              [&](vobh_t v, tbs_dbid_t t) {
                tbs_dbid_t super = 0;
                // Type ids hold only within their own VOB, so the definition's ids cannot be
                // written into a copy. The mapping runs before the copy's own entry is called,
                // which is why a failed one writes nothing there.
                if (!vob::api::map_types_to_copy(h.def_vobh(), v, supertype, attypes,
                                                 attype_count, &super, mapped.data()))
                  return tbs_status_t(TBS_ST_ERROR);
                // A copy is written with globalness 3 and direct 0, whatever the caller asked for;
                // the definition above takes the caller's globalness and direct 1.
                return ordinary(v, t, super, mapped.data(), 3, 0);
              });
        });
  });
}

// Deletes one type in one VOB. vob_eltype_delete also passes this function as a callback, so its
// signature has to stay the one delete_global_type expects.
tbs_status_t vob_eltype_delete_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                                        const char *view_tag, vob_event_info_t *event,
                                        int direct) {
  namespace w = vob_eltype_w;
  return vob::api::framed(w::sites::vob_eltype_delete_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::delete_ordinary(vobh, type, view_tag, event, [&] {
      return eltype_delete(vobh, type, remove_all, event, nullptr, nullptr, direct);
    });
  });
}

tbs_status_t vob_eltype_delete(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_eltype_w;
  return vob::api::framed(w::sites::vob_eltype_delete, vobh, [&]() -> tbs_status_t {
    return vob::api::delete_global_type(vobh, type, w::kMtype, remove_all,
                                        vob_eltype_delete_ordinary, view_tag, event);
  });
}

}  // extern "C"
