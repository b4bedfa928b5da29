// The attribute type write entries: creation, redefinition and deletion.  A global attribute
// type with copies is redefined in three passes (a check of the definition, the copies, then
// the definition for real), and the FeatureLevel attribute type is never deleted.
#include "ks/imsg.h"
#include "vob/access/attype.h"
#include "vob/session/vob_msgs.h"
#include "vob_attype_hidden.h"
#include "vob_type_w.h"

namespace {

namespace vob_attype_w {

namespace sites = vob::api::sites;
// Attribute type writes are built here from the shared type helpers: an entry opens a frame on its
// VOB handle and passes its own steps to a helper as callbacks. The ordinary entries work on one
// type in one VOB. The full redefinition and deletion go back through those ordinary entries for
// the VOBs of a global type, so the frame, the triggers and the refusals of an ordinary call apply
// there too. In a redefinition the perform flag chooses between checking a change and making it.
constexpr vob_mtype_t kMtype = 15;
constexpr int kMsgFeatureLevelType = 83;  // "You cannot remove the FeatureLevel attribute type.\n"

}  // namespace vob_attype_w

}  // namespace

extern "C" {

// The occurs, vinfo and master kind values go two ways, into the type data and into attype_create.
// A property added to attribute types has to be added to both callbacks, or the two would describe
// different types.
tbs_status_t vob_attype_create(vob_ob_vobh_t vobh, const char *name, vob_occurs_t occurs,
                               vob_globalness_t globalness, int acquire,
                               vob_master_kind_t master_kind, const vob_attype_vinfo_t *vinfo,
                               const char *view_tag, vob_event_info_t *event, tbs_dbid_t *type) {
  namespace w = vob_attype_w;
  return vob::api::framed(w::sites::vob_attype_create, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, master_kind, view_tag, event};
    return vob::api::create_type(
        vobh, c, name,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, w::kMtype, view_tag, event, s);
        },
        [&](type_data_t *d) {
          d->occurs = occurs;
          // vinfo is optional; with null the type data keeps the vinfo it came with.
          if (vinfo != nullptr) d->vinfo = *vinfo;
          d->master_kind = master_kind;
          return tbs_status_t(0);
        },
        [&](tbs_dbid_t *made) {
          return attype_create(vobh, name, occurs, globalness, acquire, master_kind, vinfo,
                               event, nullptr, 1, made);
        },
        type);
  });
}

// With perform 0 nothing is redefined: the call returns the verdict of attype_redefine_check on
// the same arguments that a real pass would use. With any other value the shared redefinition runs
// around attype_redefine.
tbs_status_t vob_attype_redefine_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type,
                                          vob_occurs_t occurs, vob_globalness_t globalness,
                                          vob_master_kind_t master_kind,
                                          const vob_attype_vinfo_t *vinfo, const char *view_tag,
                                          vob_event_info_t *event, int direct, int perform) {
  namespace w = vob_attype_w;
  return vob::api::framed(w::sites::vob_attype_redefine_ordinary, vobh, [&]() -> tbs_status_t {
    if (perform != 0)
      return vob::api::redefine_ordinary(vobh, type, view_tag, event, [&] {
        return attype_redefine(vobh, type, occurs, globalness, master_kind, vinfo, event,
                               nullptr, direct);
      });
    // The check pass fires the triggers of the redefinition but changes and tells nothing.
    vob::api::TrigSession session;
    tbs_status_t st = trig_modtype(vobh, type, view_tag, event, session.handle());
    if (st != 0) return st;
    // trig_modtype can succeed and leave no session, and then there are no pre-triggers to fire. A
    // trigger that fails ends the pass before the definition is checked.
    if (session.get() != nullptr && (st = trig_fire_pre_triggers(vobh, session.handle())) != 0)
      return st;
    return attype_redefine_check(vobh, type, occurs, globalness, master_kind, vinfo, direct);
  });
}

// acquire travels only in the TypeCall to the shared helper; the ordinary passes below do not take
// it.
tbs_status_t vob_attype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t type, vob_occurs_t occurs,
                                 vob_globalness_t globalness, int acquire,
                                 vob_master_kind_t master_kind, const vob_attype_vinfo_t *vinfo,
                                 const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_attype_w;
  return vob::api::framed(w::sites::vob_attype_redefine, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, master_kind, view_tag, event};
    // All passes go through this one lambda, so the check and the real redefinition cannot differ
    // in occurs, vinfo or master kind. Only the handle, type, globalness, direct and perform vary.
    auto ordinary = [&](vobh_t v, tbs_dbid_t t, vob_globalness_t g, int direct, int perform) {
      return vob_attype_redefine_ordinary(v, t, occurs, g, master_kind, vinfo, view_tag, event,
                                          direct, perform);
    };
    return vob::api::redefine_type(
        vobh, type, c,
        [&](type_data_t *d) {
          d->occurs = occurs;
          if (vinfo != nullptr) d->vinfo = *vinfo;
          d->master_kind = master_kind;
          return tbs_status_t(0);
        },
        [&] { return ordinary(vobh, type, globalness, 1, 1); },
        [&](const vob::api::Hierarchy &h, const char *name) {
          // With copies the definition is only checked first, so that a refusal there changes
          // nothing, and redefined for real after them.
          const bool copies = h.count() > 0;
          // With two copies the calls are the check of the definition, copy 0, copy 1, then the
          // definition with perform 1. With no copies this first call already has perform 1 and is
          // the only one.
          tbs_status_t st = ordinary(h.def_vobh(), h.def(), globalness, 1, copies ? 0 : 1);
          if (st != 0) return st;
          bool complete = true, stopped = false;
          for (int32_t i = 0; i < h.count() && !stopped; ++i) {
            // Copies are redefined with the fixed globalness 3 and direct 0, while the definition
            // gets the caller's globalness and direct 1.
            const tbs_status_t c_st = ordinary(h.vobh(i), h.dbid(i), 3, 0, 1);
            if (c_st != 0) complete = false;
            // A failing copy does not end the walk, so the remaining copies still get their turn.
            // The retryable status is the exception: it stops the loop and also keeps the
            // definition from its real pass.
            if (c_st == TBS_ST_RETRYABLE_IN_REPLAY) stopped = true;
          }
          if (copies && !stopped) st = ordinary(h.def_vobh(), h.def(), globalness, 1, 1);
          if (!complete)
            return vob::api::walk_incomplete(vob::api::kMsgRedefineIncomplete, w::kMtype, name,
                                             h.def_vobh());
          return st;
        });
  });
}

tbs_status_t vob_attype_delete_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                                        const char *view_tag, vob_event_info_t *event,
                                        int direct) {
  namespace w = vob_attype_w;
  return vob::api::framed(w::sites::vob_attype_delete_ordinary, vobh, [&]() -> tbs_status_t {
    tbs_dbid_t feature = 0;
    // Deletion is refused only if the lookup succeeds and yields this very type. The test comes
    // before delete_ordinary, so a refused call never reaches the trigger step.
    if (attype_lookup_feature_level_attype(vobh, &feature) == 0 && feature == type) {
      imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), w::kMsgFeatureLevelType);
      return TBS_ST_ERROR;
    }
    return vob::api::delete_ordinary(vobh, type, view_tag, event, [&] {
      return attype_delete(vobh, type, remove_all, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_attype_delete(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_attype_w;
  return vob::api::framed(w::sites::vob_attype_delete, vobh, [&]() -> tbs_status_t {
    // The ordinary entry is the callback, so a deletion made through it meets the FeatureLevel
    // test in the VOB it is called for.
    return vob::api::delete_global_type(vobh, type, w::kMtype, remove_all,
                                        vob_attype_delete_ordinary, view_tag, event);
  });
}

}  // extern "C"
