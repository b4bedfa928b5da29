// The branch type write entries: creation (within a parent operation or none), redefinition
// and deletion; a global branch type reaches every local copy, each VOB at feature level 2 or
// more, and a branch type that a stream guards is not deleted.
#include "vob/access/brtype.h"
#include "vob_brtype_hidden.h"
#include "vob_type_w.h"

namespace {

namespace vob_brtype_w {

namespace sites = vob::api::sites;
// Branch types are created, redefined and deleted here by giving the shared type helpers the few
// steps that are particular to them. The ordinary entries change one type in one VOB, and the full
// entries reuse them for the definition and the copies of a global type. Unlike an attribute type,
// a branch type has no separate check pass: the definition is changed first and the copies follow.
// The feature level and stream checks stand before the changes they protect.
constexpr vob_mtype_t kMtype = 14;

}  // namespace vob_brtype_w

}  // namespace

extern "C" {

// parent_op is used by the trigger step alone; brtype_create is not told of it. occurs goes both
// into the type data and into brtype_create, and the two must stay the same.
tbs_status_t vob_brtype_create_with_pop(vob_ob_vobh_t vobh, const char *name, vob_occurs_t occurs,
                                        vob_globalness_t globalness, int acquire,
                                        vob_op_t parent_op, const char *view_tag,
                                        vob_event_info_t *event, tbs_dbid_t *type) {
  namespace w = vob_brtype_w;
  return vob::api::framed(w::sites::vob_brtype_create_with_pop, vobh, [&]() -> tbs_status_t {
    // Branch types take no master kind from the caller, so that place in the TypeCall is filled
    // with 0.
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, 0, view_tag, event};
    return vob::api::create_type(
        vobh, c, name,
        [&](trig_session_t **s) {
          return trig_mktype_with_pop(vobh, name, w::kMtype, view_tag, event, parent_op, s);
        },
        [&](type_data_t *d) {
          d->occurs = occurs;
          return tbs_status_t(0);
        },
        [&](tbs_dbid_t *made) {
          return brtype_create(vobh, name, occurs, globalness, acquire, event, nullptr, made);
        },
        type);
  });
}

// This changes the one type it is given and does not look for copies; the caller says through
// direct how the type was reached.
tbs_status_t vob_brtype_redefine_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type,
                                          vob_occurs_t occurs, vob_globalness_t globalness,
                                          const char *view_tag, vob_event_info_t *event,
                                          int direct) {
  namespace w = vob_brtype_w;
  return vob::api::framed(w::sites::vob_brtype_redefine_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::redefine_ordinary(vobh, type, view_tag, event, [&] {
      return brtype_redefine(vobh, type, occurs, globalness, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_brtype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t type, vob_occurs_t occurs,
                                 vob_globalness_t globalness, int acquire, const char *view_tag,
                                 vob_event_info_t *event) {
  namespace w = vob_brtype_w;
  return vob::api::framed(w::sites::vob_brtype_redefine, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, 0, view_tag, event};
    // occurs, view tag and event are fixed for the whole redefinition; only the VOB, type,
    // globalness and direct differ from call to call. Going through the public entry gives each
    // call a frame on its own VOB.
    auto ordinary = [&](vobh_t v, tbs_dbid_t t, vob_globalness_t g, int direct) {
      return vob_brtype_redefine_ordinary(v, t, occurs, g, view_tag, event, direct);
    };
    return vob::api::redefine_type(
        vobh, type, c,
        [&](type_data_t *d) {
          d->occurs = occurs;
          return tbs_status_t(0);
        },
        [&] { return ordinary(vobh, type, globalness, 1); },
        [&](const vob::api::Hierarchy &h, const char *name) {
          // The level is tested before the walk starts, so a hierarchy that is refused for its
          // level has had neither its definition nor a copy changed.
          if (tbs_status_t st = h.need_level(vobh, "modify global branch type", 2); st != 0)
            return st;
          // The first callback serves the definition, with the caller's globalness and direct 1;
          // the second serves the copies, with globalness 3 and direct 0.
          return vob::api::walk_definition_first(
              h, w::kMtype, name,
              [&](vobh_t v, tbs_dbid_t t) { return ordinary(v, t, globalness, 1); },
              [&](vobh_t v, tbs_dbid_t t) { return ordinary(v, t, 3, 0); });
        });
  });
}

tbs_status_t vob_brtype_delete_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                                        const char *view_tag, vob_event_info_t *event,
                                        int direct) {
  namespace w = vob_brtype_w;
  return vob::api::framed(w::sites::vob_brtype_delete_ordinary, vobh, [&]() -> tbs_status_t {
    // The stream check runs ahead of delete_ordinary, so a guarded type is refused before the
    // trigger step of the deletion.
    if (tbs_status_t st = brtype_delete_sfm_check(vobh, type); st != 0) return st;
    return vob::api::delete_ordinary(vobh, type, view_tag, event, [&] {
      return brtype_delete(vobh, type, remove_all, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_brtype_delete(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_brtype_w;
  return vob::api::framed(w::sites::vob_brtype_delete, vobh, [&]() -> tbs_status_t {
    // Passing the ordinary entry as the callback means the stream check is made again for each
    // type deleted through it, in that type's own VOB.
    return vob::api::delete_global_type(vobh, type, w::kMtype, remove_all,
                                        vob_brtype_delete_ordinary, view_tag, event);
  });
}

}  // extern "C"
