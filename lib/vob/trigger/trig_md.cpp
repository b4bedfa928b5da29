// The sessions of labels and attributes, with what they share with the hyperlink sessions:
// the saved lists, the selector of an object without an element, and the pathname variables
// of an element, version or branch.
#include "vob/trigger/trig_md.h"

#include <cstring>
#include <string>
#include <vector>

#include "trig_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"
#include "vob/session/val.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {

namespace trig_md {

using namespace vob::trig;

// Builds the trigger sessions for applying and removing labels and attributes. Each extern "C"
// entry hands its operation number and routine name to one of two shared builders. These resolve
// the element and branch, fill a BuildArgs and give build_session two callbacks: a filter that
// drops candidate trigger types, and a step that sets the variables. The filter stores the type
// ids in locals that the variable step then reads, so the filter has to run first. The helpers in
// vob::trig set the pathname variables, form selectors and copy variables into a list that the
// session keeps.
constexpr vob_op_t kOpMklabel = 19, kOpMkattr = 20, kOpRmlabel = 23, kOpRmattr = 24;
constexpr vob_mtype_t kKeyEltype = 13, kKeyBrtype = 14, kKeyAttype = 15, kKeyLbtype = 20;
constexpr vob_mtype_t kMtypeAttype = 15, kMtypeLbtype = 20, kMtypeBranch = 11;
constexpr int32_t kElementKind = 2, kTypeKind = 1;
constexpr size_t kNameRoom = 1025, kIdRoom = 1024, kVtypeRoom = 256;

// The object types that elem_pname_evs identifies through ver_get_idstr; a branch goes through
// branch_get_pname instead, and other types get no EV_ID_STR.
bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// The string has the form NAME=value, so "X=" counts as having no value and "X=a" as having one. A
// variable not set by the current build fails at once, whatever text it still holds.
bool has_value_now(int id) {
  if (!ev_set_now(id)) return false;
  const char *current = trig_get_ev_str(id);
  const char *eq = current != nullptr ? strchr(current, '=') : nullptr;
  return eq != nullptr && eq[1] != '\0';
}

// Both label builders: the version's element, branch and their types, the label type's
// restriction, and the version's variables saved so that a batch of sessions built before any
// label is applied each fire with their own version.
tbs_status_t label_session(vobh_t v, vob_op_t op, const char *routine, tbs_dbid_t version,
                           tbs_dbid_t lbtype, const int *replace, const char *view_tag,
                           vob_event_info_t *event, trig_session_t **session) {
  // Cleared before anything can fail, so an early return never leaves the caller with a stale
  // pointer.
  if (session != nullptr) *session = nullptr;
  tbs_dbid_t elem = 0;
  // The element is needed before build_session runs, because the candidate trigger types are
  // fetched for it and not for the version.
  if (tbs_status_t st = ver_get_elem(v, version, &elem); st != 0) {
    trace_called(routine);
    return st;
  }
  BuildArgs a;
  a.vobh = v;
  a.routine = routine;
  a.op = op;
  a.fetch_obj = elem;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t eltype = 0, branch = 0, brtype = 0;
  // Fills eltype, branch and brtype for the variable step as well. A trigger type stays only if it
  // matches the element type, the branch type and the label type; one mismatch sets its kind to 0,
  // while the array and its count stay as they are.
  auto filter = [&](Build &b) -> tbs_status_t {
    tbs_status_t st = map_obj_get_type(v, elem, &eltype);
    if (st == 0) st = ver_get_branch(v, version, &branch);
    if (st == 0) st = map_obj_get_type(v, branch, &brtype);
    if (st != 0) return st;
    for (int32_t i = 0; i < b.cand.count; ++i) {
      vob_trtype_info_t &info = b.cand.infos[i];
      if (!trig_type_match(&info, eltype, kKeyEltype, 0) ||
          !trig_type_match(&info, brtype, kKeyBrtype, 0) ||
          !trig_type_match(&info, lbtype, kKeyLbtype, 0))
        info.kind = 0;
    }
    return 0;
  };
  // Runs on the ids the filter has read; before that eltype and brtype are still zero. The steps
  // are chained on st, so the first failure stops all later settings and is returned.
  auto vars = [&](Build &b) -> tbs_status_t {
    tbs_status_t st = set_name_ev(v, eltype, EV_ELTYPE);
    if (st == 0) st = set_name_ev(v, brtype, EV_BRTYPE);
    if (st == 0) st = set_name_ev(v, lbtype, EV_LBTYPE);
    if (st == 0) st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kMtypeLbtype));
    // A removal passes a null pointer and leaves EV_REPLACE unset, which differs from "0", an
    // application that does not replace.
    if (st == 0 && replace != nullptr) st = trig_set_ev(EV_REPLACE, *replace != 0 ? "1" : "0");
    if (st == 0) st = elem_pname_evs(b, v, version, 8, elem, b.view_tag);
    if (st != 0) return st;
    trig_update_evs();
    // With no view tag there is no pathname, so EV_PN and EV_XPN are left out and the list holds
    // three strings and the closing null. The other three items are listed even when their value
    // is empty.
    return gather_env(b, {{EV_PN, true}, {EV_XPN, true}, {EV_ID_STR}, {EV_ELTYPE}, {EV_BRTYPE}},
                      &b.restore_env);
  };
  // Both callbacks hold references to locals of this function, so they may be used only until this
  // call returns.
  return build_session(a, filter, vars, session);
}

// Both attribute builders.  `value` null: the removal, without value and replacement.
tbs_status_t attr_session(vobh_t v, vob_op_t op, const char *routine, tbs_dbid_t obj,
                          tbs_dbid_t attype, const vob_value_t *value, const int *replace,
                          const char *view_tag, vob_event_info_t *event,
                          trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  int32_t m = 0;
  tbs_dbid_t elem = 0, branch = 0;
  tbs_status_t st = map_obj_get_mtype(v, obj, &m);
  // A zero elem means an object outside any element, and a zero branch means there is no branch to
  // match or name. Both decide the paths taken below.
  if (st == 0) st = obj_get_elem(v, obj, &elem);
  if (st == 0) st = obj_get_branch(v, obj, &branch);
  if (st != 0) {
    trace_called(routine);
    return st;
  }
  // An element's trigger types count for it, its versions and branches; any other object's
  // are its own.
  BuildArgs a;
  a.vobh = v;
  a.routine = routine;
  a.op = op;
  a.fetch_obj = elem != 0 ? elem : obj;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t eltype = 0, brtype = 0;
  // With an element, the type ids are read here and used again by the variable step. Without one,
  // both stay zero and the object itself is matched under its own type m.
  auto filter = [&](Build &b) -> tbs_status_t {
    if (elem != 0) {
      tbs_status_t s = map_obj_get_type(v, elem, &eltype);
      if (s == 0 && branch != 0) s = map_obj_get_type(v, branch, &brtype);
      if (s != 0) return s;
    }
    for (int32_t i = 0; i < b.cand.count; ++i) {
      vob_trtype_info_t &info = b.cand.infos[i];
      // Without a branch the branch type matched is none: only a trigger type that names no
      // branch type, or every one, passes.
      const bool keep = elem != 0 ? info.obj_kind == kElementKind &&
                                        trig_type_match(&info, eltype, kKeyEltype, 0) &&
                                        trig_type_match(&info, brtype, kKeyBrtype, 0) &&
                                        trig_type_match(&info, attype, kKeyAttype, 0)
                                  : info.obj_kind == kTypeKind && trig_type_match(&info, obj, m, 1);
      // A kind of 0 marks the entry as dropped without moving the others, so the loop index stays
      // valid.
      if (!keep) info.kind = 0;
    }
    return 0;
  };
  // An element's object is described by element type, branch type and pathname; any other object
  // by its selector in EV_MOD_TYPE. The attribute type's name is set for both.
  auto vars = [&](Build &b) -> tbs_status_t {
    tbs_status_t s = 0;
    vob_objsel_kind_t kind = 0;
    if (elem != 0) {
      s = set_name_ev(v, eltype, EV_ELTYPE);
      if (s == 0 && branch != 0) s = set_name_ev(v, brtype, EV_BRTYPE);
    } else {
      std::string sel;
      // Also yields the selector kind, which EV_MTYPE below needs when there is no element.
      s = objsel_of(v, obj, m, &sel, &kind);
      if (s == 0) s = trig_set_ev(EV_MOD_TYPE, sel.c_str());
    }
    if (s == 0) s = set_name_ev(v, attype, EV_ATTYPE);
    if (s == 0)
      s = trig_set_ev(EV_MTYPE, elem != 0 ? utl_mtype_to_str(kMtypeAttype)
                                          : utl_objsel_kind_to_str(kind));
    if (s == 0 && elem != 0) s = elem_pname_evs(b, v, obj, m, elem, b.view_tag);
    // A removal ends here, so EV_VTYPE, EV_VAL and EV_REPLACE are set only when an attribute is
    // applied.
    if (s != 0 || value == nullptr) return s;
    char vtype[kVtypeRoom];
    vtype[0] = '\0';
    // A value type without a printable name is an error, so a trigger never runs with an empty
    // EV_VTYPE.
    if (val_vtype_to_str(value->vtype, sizeof vtype, vtype) == nullptr || vtype[0] == '\0')
      return TBS_ST_ERROR;
    if ((s = trig_set_ev(EV_VTYPE, vtype)) != 0) return s;
    char *text = nullptr;
    // The text is requested from the session's area, so nothing is freed here; a null text becomes
    // an empty value.
    if ((s = val_value_to_str(value, 1, b.area, &text)) != 0) return s;
    if ((s = trig_set_ev(EV_VAL, text != nullptr ? text : "")) != 0) return s;
    return trig_set_ev(EV_REPLACE, replace != nullptr && *replace != 0 ? "1" : "0");
  };
  return build_session(a, filter, vars, session);
}

}  // namespace trig_md

}  // namespace

namespace vob::trig {

// Copies the listed variables, in the order given, into a null-terminated array in the session's
// area. An only_valued item is skipped when it has no value; any other item always gets an entry.
// On failure *list is left untouched.
tbs_status_t gather_env(Build &b, std::initializer_list<EnvItem> items, char ***list) {
  std::vector<char *> kept;
  for (const EnvItem &item : items) {
    if (item.only_valued) {
      if (!trig_md::has_value_now(item.id)) continue;
    } else if (!ev_set_now(item.id)) {
      // Setting the variable to empty gives it a current string, so the list names it even though
      // this build gave it no value.
      if (tbs_status_t st = trig_set_ev(item.id, ""); st != 0) return st;
    }
    const char *current = trig_get_ev_str(item.id);
    if (current == nullptr) return TBS_ST_ERROR;
    // The list has to keep this build's values after a later build sets the same variables, so it
    // holds copies and not the current strings.
    char *copy = area_strdup(b.area, current);
    if (copy == nullptr) return TBS_ST_ENOMEM;
    kept.push_back(copy);
  }
  // One slot more than the strings, for the closing null: three strings take four pointers.
  auto *out = static_cast<char **>(stg_alloc(b.area, sizeof(char *) * (kept.size() + 1)));
  if (out == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < kept.size(); ++i) out[i] = kept[i];
  out[kept.size()] = nullptr;
  *list = out;
  return 0;
}

// Produces the selector text and its kind for an object without an element. On failure *selector
// is unchanged, but *kind may already be written.
tbs_status_t objsel_of(vobh_t v, tbs_dbid_t obj, vob_mtype_t m, std::string *selector,
                       vob_objsel_kind_t *kind) {
  *kind = utl_mtype_to_objsel_kind(m);
  // For these types the kind stored with the object takes precedence over the one derived from m.
  // A failed read is not an error: the derived kind stands.
  if (m == 28 || m == 33 || (m >= 35 && m <= 42)) {
    vob_objsel_kind_t read = 0;
    if (obj_get_selector_kind(v, obj, &read) == 0) *kind = read;
  }
  char name[trig_md::kNameRoom];
  name[0] = '\0';
  tbs_status_t st = map_obj_get_name(v, obj, sizeof name, name);
  if (st != 0) return st;
  // Leaves 64 bytes beyond the longest name for what the selector adds to it. Any failure to form
  // the selector is reported as a name that is too long.
  char text[trig_md::kNameRoom + 64];
  if (utl_create_objsel(*kind, name, nullptr, sizeof text, text) != 0)
    return TBS_ST_ENAMETOOLONG;
  *selector = text;
  return 0;
}

// Sets EV_ID_STR for a version or branch, and EV_XPN and EV_PN when the tag gives a pathname. A
// null or empty tag is no error; it only leaves both pathname variables unset.
tbs_status_t elem_pname_evs(Build &b, vobh_t v, tbs_dbid_t obj, vob_mtype_t m, tbs_dbid_t elem,
                            const char *tag) {
  std::string pname;
  if (tag != nullptr && tag[0] != '\0') {
    char buffer[trig_md::kIdRoom];
    buffer[0] = '\0';
    // Asks for the pathname of the element, not of obj, because the version or branch id is joined
    // on below.
    if (tbs_status_t st = trig_obj_to_pname(v, elem, tag, 64, sizeof buffer, buffer); st != 0)
      return st;
    pname = buffer;
  }
  tbs_status_t st = 0;
  if (trig_md::is_version(m) || m == trig_md::kMtypeBranch) {
    char id[trig_md::kIdRoom];
    id[0] = '\0';
    st = trig_md::is_version(m) ? ver_get_idstr(v, obj, sizeof id, id)
                                : branch_get_pname(v, obj, sizeof id, id);
    if (st == 0) st = trig_set_ev(EV_ID_STR, id);
    if (st == 0 && !pname.empty()) st = trig_set_ev(EV_XPN, join_ext(b, pname, id).c_str());
  } else if (!pname.empty()) {
    st = trig_set_ev(EV_XPN, pname.c_str());
  }
  if (st == 0 && !pname.empty()) st = trig_set_ev(EV_PN, strip_ext(pname).c_str());
  return st;
}

}  // namespace vob::trig

extern "C" {

tbs_status_t trig_mklabel(vobh_t v, tbs_dbid_t version, tbs_dbid_t lbtype, int replace,
                          const char *view_tag, vob_event_info_t *event,
                          trig_session_t **session) {
  // The address of the local parameter is enough, since it is read while the session is built;
  // being non-null is what makes the builder set EV_REPLACE.
  return trig_md::label_session(v, trig_md::kOpMklabel, "trig_mklabel", version, lbtype,
                                &replace, view_tag, event, session);
}

tbs_status_t trig_rmlabel(vobh_t v, tbs_dbid_t version, tbs_dbid_t lbtype, const char *view_tag,
                          vob_event_info_t *event, trig_session_t **session) {
  // The removal keeps the same saved list as the application, so that each removal of a
  // batch fires with its own version; ending the session clears the variables.
  return trig_md::label_session(v, trig_md::kOpRmlabel, "trig_rmlabel", version, lbtype,
                                nullptr, view_tag, event, session);
}

tbs_status_t trig_mkattr(vobh_t v, tbs_dbid_t obj, tbs_dbid_t attype, const vob_value_t *value,
                         int replace, const char *view_tag, vob_event_info_t *event,
                         trig_session_t **session) {
  // The shared builder takes a null value to mean a removal, so it must be refused here; otherwise
  // an application would be built without its type, value and replacement variables.
  if (value == nullptr) {
    if (session != nullptr) *session = nullptr;
    vob::trig::trace_called("trig_mkattr");
    return TBS_ST_EINVAL;
  }
  return trig_md::attr_session(v, trig_md::kOpMkattr, "trig_mkattr", obj, attype, value,
                               &replace, view_tag, event, session);
}

tbs_status_t trig_rmattr(vobh_t v, tbs_dbid_t obj, tbs_dbid_t attype, const char *view_tag,
                         vob_event_info_t *event, trig_session_t **session) {
  return trig_md::attr_session(v, trig_md::kOpRmattr, "trig_rmattr", obj, attype, nullptr,
                               nullptr, view_tag, event, session);
}

}  // extern "C"
