// The label type write entries: creation (an unshared global type acquiring copies needs one
// mastered in its own VOB), redefinition and deletion; a global label type reaches every local
// copy, each VOB at feature level 2 or more, and a version map goes through its own removal.
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "vob/access/lbtype.h"
#include "vob_vermap_hidden.h"
#include "vob/session/vob_msgs.h"
#include "vob/version/vermap.h"
#include "vob_lbtype_hidden.h"
#include "vob_type_w.h"

namespace {

namespace vob_lbtype_w {

namespace sites = vob::api::sites;
// Five C entries for label types, built like a thin layer over the shared type helpers: the
// lambdas supply the trigger, the type data and the label-specific write. An outer redefinition or
// deletion calls back to the "ordinary" entry for the work in one VOB. Deletion forks first on
// whether the type is a version map, and that branch never reaches the shared deletion helper.
constexpr vob_mtype_t kMtype = 20;
constexpr int kMsgBaselineType = 96;  // "Can't remove a label type for a baseline.\n"
constexpr int kMsgVermapInUse = 104;  // "Can't remove a vermap that's in use.\n"

}  // namespace vob_lbtype_w

}  // namespace

extern "C" {

tbs_status_t vob_lbtype_create(vob_ob_vobh_t vobh, const char *name, vob_occurs_t occurs,
                               vob_globalness_t globalness, int acquire,
                               vob_master_kind_t master_kind, const char *view_tag,
                               vob_event_info_t *event, tbs_dbid_t *type) {
  namespace w = vob_lbtype_w;
  return vob::api::framed(w::sites::vob_lbtype_create, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, master_kind, view_tag, event};
    return vob::api::create_type(
        vobh, c, name,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, w::kMtype, view_tag, event, s);
        },
        [&](type_data_t *d) {
          // A label type has a single occurrence value, so occurs2 is left as the helper supplied
          // it. The redefinition fills the same two fields.
          d->occurs = occurs;
          d->master_kind = master_kind;
          return tbs_status_t(0);
        },
        [&](tbs_dbid_t *made) {
          return lbtype_create(vobh, name, occurs, globalness, acquire, master_kind, event,
                               nullptr, made);
        },
        type);
  });
}

// Works on the one type in the one VOB given and looks for no copies. vob_lbtype_redefine calls it
// with direct 1 for the type named or its definition, and with direct 0 for a copy.
tbs_status_t vob_lbtype_redefine_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type,
                                          vob_occurs_t occurs, vob_globalness_t globalness,
                                          vob_master_kind_t master_kind, const char *view_tag,
                                          vob_event_info_t *event, int direct) {
  namespace w = vob_lbtype_w;
  return vob::api::framed(w::sites::vob_lbtype_redefine_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::redefine_ordinary(vobh, type, view_tag, event, [&] {
      return lbtype_redefine(vobh, type, occurs, globalness, master_kind, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_lbtype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t type, vob_occurs_t occurs,
                                 vob_globalness_t globalness, int acquire,
                                 vob_master_kind_t master_kind, const char *view_tag,
                                 vob_event_info_t *event) {
  namespace w = vob_lbtype_w;
  return vob::api::framed(w::sites::vob_lbtype_redefine, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, master_kind, view_tag, event};
    // Only the handle, type id, globalness and direct flag differ between the VOBs visited;
    // occurs, the mastership kind, the view tag and the event are shared by all of them.
    auto ordinary = [&](vobh_t v, tbs_dbid_t t, vob_globalness_t g, int direct) {
      return vob_lbtype_redefine_ordinary(v, t, occurs, g, master_kind, view_tag, event, direct);
    };
    return vob::api::redefine_type(
        vobh, type, c,
        [&](type_data_t *d) {
          d->occurs = occurs;
          d->master_kind = master_kind;
          return tbs_status_t(0);
        },
        [&] { return ordinary(vobh, type, globalness, 1); },
        [&](const vob::api::Hierarchy &h, const char *name) {
          // The level test comes before the walk, so a hierarchy that fails it is refused before
          // any definition or copy has been redefined, not halfway through.
          if (tbs_status_t st = h.need_level(vobh, "modify global label type", 2); st != 0)
            return st;
          // The definition keeps the caller's globalness with direct 1, while each copy gets
          // globalness 3 with direct 0. No id mapping is needed, as a label type carries no list
          // of attribute types.
          return vob::api::walk_definition_first(
              h, w::kMtype, name,
              [&](vobh_t v, tbs_dbid_t t) { return ordinary(v, t, globalness, 1); },
              [&](vobh_t v, tbs_dbid_t t) { return ordinary(v, t, 3, 0); });
        });
  });
}

// The single-VOB deletion, also handed to delete_global_type as its callback; a change to its
// parameters must be matched there.
tbs_status_t vob_lbtype_delete_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                                        const char *view_tag, vob_event_info_t *event,
                                        int direct) {
  namespace w = vob_lbtype_w;
  return vob::api::framed(w::sites::vob_lbtype_delete_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::delete_ordinary(vobh, type, view_tag, event, [&] {
      return lbtype_delete(vobh, type, remove_all, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_lbtype_delete(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_lbtype_w;
  return vob::api::framed(w::sites::vob_lbtype_delete, vobh, [&]() -> tbs_status_t {
    int is_vermap = 0;
    // This must be settled before anything is deleted, because a version map is removed by
    // vermap_delete and not by the label type path. A failed test ends the call with its status,
    // since the right path is then unknown.
    tbs_status_t st = vob_vermap_is_vermap(vobh, type, &is_vermap);
    if (st != 0) return st;
    if (is_vermap != 0) {
      // Privilege is tested before use: an unprivileged caller gets the baseline message whether
      // or not the version map is in use.
      if (credutl_is_privileged() == 0) {
        imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), w::kMsgBaselineType);
        return TBS_ST_ERROR;
      }
      // Two outcomes are kept apart: a nonzero status means the test itself failed and is returned
      // without a message here, while status 0 with ok still 0 means the version map is in use and
      // is reported.
      int ok = 0;
      if ((st = vermap_ok_to_remove_lbtype(vobh, type, &ok)) != 0) return st;
      if (ok == 0) {
        imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), w::kMsgVermapInUse);
        return TBS_ST_ERROR;
      }
      // remove_all and view_tag play no part on this path; they matter only to the ordinary label
      // type deletion below.
      return vermap_delete(vobh, type, 0, 0, event);
    }
    return vob::api::delete_global_type(vobh, type, w::kMtype, remove_all,
                                        vob_lbtype_delete_ordinary, view_tag, event);
  });
}

}  // extern "C"
