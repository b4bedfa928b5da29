// The hyperlink type write entries: creation, redefinition and deletion.  A global hyperlink
// type's copies are redefined with its attribute types mapped by name into each client VOB.
#include <new>
#include <vector>

#include "vob/access/hltype.h"
#include "vob_hltype_hidden.h"
#include "vob_type_w.h"

namespace {

namespace vob_hltype_w {

namespace sites = vob::api::sites;
// Five C entries for hyperlink types, whose bodies run inside a frame opened for the entry's own
// site. Each hands a shared type helper the parts peculiar to hyperlink types as lambdas or, for
// deletion, as a function pointer. Redefinition and deletion come in two layers: the outer entry
// may face a global type with copies in several VOBs, and the "ordinary" entry does the work for a
// single type in a single VOB. The outer layer calls the ordinary one back, so a frame for the
// inner site nests in the outer frame.
constexpr vob_mtype_t kMtype = 16;

}  // namespace vob_hltype_w

}  // namespace

extern "C" {

tbs_status_t vob_hltype_create(vob_ob_vobh_t vobh, const char *name, vob_occurs_t from_occurs,
                               vob_occurs_t to_occurs, vob_globalness_t globalness, int acquire,
                               vob_master_kind_t master_kind, const tbs_dbid_t *attypes,
                               int32_t attype_count, const char *view_tag,
                               vob_event_info_t *event, tbs_dbid_t *type) {
  namespace w = vob_hltype_w;
  // The lambdas capture by reference, so they are valid only while this call runs.
  return vob::api::framed(w::sites::vob_hltype_create, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, master_kind, view_tag, event};
    return vob::api::create_type(
        vobh, c, name,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, w::kMtype, view_tag, event, s);
        },
        [&](type_data_t *d) {
          // The two ends are stored crosswise to the parameter order: occurs takes the "to" side
          // and occurs2 the "from" side. With from_occurs 1 and to_occurs 2, occurs is 2 and
          // occurs2 is 1. The redefinition fills them the same way, and the two must stay in step.
          d->occurs = to_occurs;
          d->occurs2 = from_occurs;
          d->master_kind = master_kind;
          return tbs_status_t(0);
        },
        [&](tbs_dbid_t *made) {
          return hltype_create(vobh, name, from_occurs, to_occurs, globalness, acquire,
                               master_kind, attypes, attype_count, event, nullptr, made);
        },
        type);
  });
}

// Redefines the type in this VOB alone. The attribute type ids must already belong to vobh, since
// they go down unmapped. vob_hltype_redefine passes direct 1 for the type the caller named or its
// definition, and 0 for a copy.
tbs_status_t vob_hltype_redefine_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type,
                                          vob_occurs_t from_occurs, vob_occurs_t to_occurs,
                                          vob_globalness_t globalness,
                                          vob_master_kind_t master_kind,
                                          const tbs_dbid_t *attypes, int32_t attype_count,
                                          const char *view_tag, vob_event_info_t *event,
                                          int direct) {
  namespace w = vob_hltype_w;
  return vob::api::framed(w::sites::vob_hltype_redefine_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::redefine_ordinary(vobh, type, view_tag, event, [&] {
      return hltype_redefine(vobh, type, from_occurs, to_occurs, globalness, master_kind,
                             attypes, attype_count, event, nullptr, direct);
    });
  });
}

tbs_status_t vob_hltype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t type, vob_occurs_t from_occurs,
                                 vob_occurs_t to_occurs, vob_globalness_t globalness,
                                 int acquire, vob_master_kind_t master_kind,
                                 const tbs_dbid_t *attypes, int32_t attype_count,
                                 const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_hltype_w;
  return vob::api::framed(w::sites::vob_hltype_redefine, vobh, [&]() -> tbs_status_t {
    const vob::api::TypeCall c{w::kMtype, globalness, acquire, master_kind, view_tag, event};
    // Holds what is the same in every VOB; the handle, type id, attribute list, globalness and
    // direct flag vary from one call to the next.
    auto ordinary = [&](vobh_t v, tbs_dbid_t t, const tbs_dbid_t *ats, vob_globalness_t g,
                        int direct) {
      return vob_hltype_redefine_ordinary(v, t, from_occurs, to_occurs, g, master_kind, ats,
                                          attype_count, view_tag, event, direct);
    };
    return vob::api::redefine_type(
        vobh, type, c,
        [&](type_data_t *d) {
          d->occurs = to_occurs;
          d->occurs2 = from_occurs;
          d->master_kind = master_kind;
          return tbs_status_t(0);
        },
        [&] { return ordinary(vobh, type, attypes, globalness, 1); },
        [&](const vob::api::Hierarchy &h, const char *name) {
          // One buffer serves all copies in turn and is overwritten for each, so its ids hold only
          // for the copy being redefined. It is sized before the walk, which lets an allocation
          // failure return before any type is redefined here. A negative count gives an empty
          // buffer.
          std::vector<tbs_dbid_t> mapped;
          try {
            mapped.resize(size_t(attype_count > 0 ? attype_count : 0));
          } catch (const std::bad_alloc &) {
            return tbs_status_t(TBS_ST_ENOMEM);
          }
          return vob::api::walk_definition_first(
              h, w::kMtype, name,
              [&](vobh_t v, tbs_dbid_t t) { return ordinary(v, t, attypes, globalness, 1); },
              [&](vobh_t v, tbs_dbid_t t) {
                // The mapper also takes a single type besides the list. None is wanted here, so 0
                // goes in and the result left in none is not read.
                tbs_dbid_t none = 0;
                // The caller's ids are those of the definition's VOB and mean nothing in another
                // one, hence the mapping into v. If it fails, this copy is not redefined with a
                // partial list.
                if (!vob::api::map_types_to_copy(h.def_vobh(), v, 0, attypes, attype_count,
                                                 &none, mapped.data()))
                  return tbs_status_t(TBS_ST_ERROR);
                // A copy takes globalness 3 in place of the caller's value, and direct 0.
                return ordinary(v, t, mapped.data(), 3, 0);
              });
        });
  });
}

tbs_status_t vob_hltype_delete_ordinary(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                                        const char *view_tag, vob_event_info_t *event,
                                        int direct) {
  namespace w = vob_hltype_w;
  return vob::api::framed(w::sites::vob_hltype_delete_ordinary, vobh, [&]() -> tbs_status_t {
    return vob::api::delete_ordinary(vobh, type, view_tag, event, [&] {
      return hltype_delete(vobh, type, remove_all, event, nullptr, direct);
    });
  });
}

// The ordinary entry is passed as the callback, so its signature must stay the one
// delete_global_type expects.
tbs_status_t vob_hltype_delete(vob_ob_vobh_t vobh, tbs_dbid_t type, int remove_all,
                               const char *view_tag, vob_event_info_t *event) {
  namespace w = vob_hltype_w;
  return vob::api::framed(w::sites::vob_hltype_delete, vobh, [&]() -> tbs_status_t {
    return vob::api::delete_global_type(vobh, type, w::kMtype, remove_all,
                                        vob_hltype_delete_ordinary, view_tag, event);
  });
}

}  // extern "C"
