// The sessions of project-model operations: the caller describes the operation in a parameter
// record; the setup fetches the trigger types of the object, keeps those whose project-model
// restrictions admit the record's project, stream and component, and sets the project-model
// variables, keeping each one's string in the session so that it is put back before the
// actions fire; a refresh appends the variables of a changed record to that list.
#include <cstring>
#include <string>
#include <vector>

#include "map_priv.h"
#include "trig_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"
#include "vob/version/ver.h"

namespace {

using namespace vob::trig;

constexpr size_t kSelectorSize = 1025;
constexpr size_t kListLimit = 8191;
constexpr char kListTooLong[] = "QUILLON_DLVR_ACTS not set. Activity list too long";
constexpr vob_objsel_kind_t kSelProject = 35, kSelStream = 36, kSelComponent = 38;

// A value of the record: its text when not empty, else the selector text of the object named
// by handle and dbid (empty when either is missing).  False when the selector text cannot be
// formed.
bool value_of(const char *text, vobh_t v, tbs_dbid_t obj, std::string *out) {
  out->clear();
  if (text != nullptr && text[0] != '\0') {
    *out = text;
    return true;
  }
  if (v == nullptr || obj == 0) return true;
  char sel[kSelectorSize];
  if (trig_sfm_objsel(v, sizeof sel, sel, obj) != 0) return false;
  *out = sel;
  return true;
}

// The selector text of an object that must be named; false when it is not or cannot be formed.
bool selector_of(vobh_t v, tbs_dbid_t obj, std::string *out) {
  out->clear();
  if (v == nullptr || obj == 0) return false;
  char sel[kSelectorSize];
  if (trig_sfm_objsel(v, sizeof sel, sel, obj) != 0) return false;
  *out = sel;
  return true;
}

// The selector texts of a list, separated by single blanks (those that cannot be formed are
// left out).
std::string list_of(int32_t count, vobh_t *vobhs, tbs_dbid_t *dbids) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    std::string one;
    if (!selector_of(vobhs != nullptr ? vobhs[i] : nullptr, dbids != nullptr ? dbids[i] : 0,
                     &one))
      continue;
    if (!out.empty()) out += ' ';
    out += one;
  }
  return out;
}

std::string delivered(const trig_sfm_params_t &r) {
  std::string list = list_of(r.dlvr_count, r.dlvr_vobhs, r.dlvr_acts);
  return list.size() > kListLimit ? std::string(kListTooLong) : list;
}

// The list of environment strings a session keeps, grown in the session's area.
class EnvList {
 public:
  EnvList(stg_area_t area, char **existing) : area_(area) {
    for (char **e = existing; e != nullptr && *e != nullptr; ++e) items_.push_back(*e);
  }
  // A copy of the variable's current string.
  tbs_status_t append_current(int id) {
    const char *current = trig_get_ev_str(id);
    if (current == nullptr) return TBS_ST_ERROR;
    char *copy = area_strdup(area_, current);
    if (copy == nullptr) return TBS_ST_ENOMEM;
    items_.push_back(copy);
    return 0;
  }
  tbs_status_t append(char *text) {
    if (text == nullptr) return TBS_ST_ERROR;
    items_.push_back(text);
    return 0;
  }
  // The null-terminated list in the area.
  tbs_status_t finish(char ***out) {
    auto *list = static_cast<char **>(stg_alloc(area_, sizeof(char *) * (items_.size() + 1)));
    if (list == nullptr) return TBS_ST_ENOMEM;
    for (size_t i = 0; i < items_.size(); ++i) list[i] = items_[i];
    list[items_.size()] = nullptr;
    *out = list;
    return 0;
  }

 private:
  stg_area_t area_;
  std::vector<char *> items_;
};

// The variable set to the empty text when this build has not set it, then its current string
// appended.
tbs_status_t keep(EnvList &list, int id) {
  if (!ev_set_now(id))
    if (tbs_status_t st = trig_set_ev(id, ""); st != 0) return st;
  return list.append_current(id);
}

// Its value when it could be formed, then kept.
tbs_status_t set_and_keep(EnvList &list, int id, bool formed, const std::string &value) {
  if (formed)
    if (tbs_status_t st = trig_set_ev(id, value.c_str()); st != 0) return st;
  return keep(list, id);
}

// A variable whose current value is not empty.
bool has_value(int id) {
  const char *current = trig_get_ev_str(id);
  if (current == nullptr) return false;
  const char *eq = strchr(current, '=');
  return eq != nullptr && eq[1] != '\0';
}

// The project-model variables of step 8 of the setup.
tbs_status_t model_vars(const trig_sfm_params_t &r, EnvList &list) {
  std::string value;
  bool ok = value_of(r.act_text, r.act_vobh, r.act, &value);
  tbs_status_t st = set_and_keep(list, EV_ACTIVITY, ok, value);
  if (st == 0) {
    ok = value_of(r.to_act_text, r.to_act_vobh, r.to_act, &value);
    st = set_and_keep(list, EV_TO_ACTIVITY, ok, value);
  }
  if (st == 0 && r.dlvr_count > 0) st = set_and_keep(list, EV_DLVR_ACTS, true, delivered(r));
  if (st == 0) {
    ok = value_of(r.folder_text, r.folder_vobh, r.folder, &value);
    st = set_and_keep(list, EV_FOLDER, ok, value);
  }
  if (st == 0) {
    ok = value_of(r.to_folder_text, r.to_folder_vobh, r.to_folder, &value);
    st = set_and_keep(list, EV_TO_FOLDER, ok, value);
  }
  if (st == 0) {
    ok = value_of(r.project_text, r.project_vobh, r.project, &value);
    st = set_and_keep(list, EV_PROJECT, ok, value);
  }
  if (st == 0) {
    ok = value_of(r.stream_text, r.stream_vobh, r.stream, &value);
    st = set_and_keep(list, EV_STREAM, ok, value);
  }
  if (st == 0 && selector_of(r.parent_stream_vobh, r.parent_stream, &value))
    st = set_and_keep(list, EV_PARENT_STREAM, true, value);
  if (st == 0 && selector_of(r.src_stream_vobh, r.src_stream, &value))
    st = set_and_keep(list, EV_SRC_STREAM, true, value);
  if (st == 0) {
    ok = value_of(r.comp_text, r.comp_vobh, r.comp, &value);
    st = set_and_keep(list, EV_COMPONENT, ok, value);
  }
  // Kept only when the variable has a current string: set or cleared before in the process.
  auto text_or_list = [&](int id, const char *text, int32_t count, vobh_t *vobhs,
                          tbs_dbid_t *dbids) -> tbs_status_t {
    tbs_status_t s = 0;
    if (text != nullptr && text[0] != '\0')
      s = trig_set_ev(id, text);
    else if (count > 0)
      s = trig_set_ev(id, list_of(count, vobhs, dbids).c_str());
    if (s != 0 || trig_get_ev_str(id) == nullptr) return s;
    return list.append_current(id);
  };
  if (st == 0) st = text_or_list(EV_BASELINES, r.bl_text, r.bl_count, r.bl_vobhs, r.bls);
  if (st == 0)
    st = text_or_list(EV_COMPONENTS, r.comps_text, r.comp_count, r.comp_vobhs, r.comps);
  if (st == 0 && r.promotion_level != nullptr && r.promotion_level[0] != '\0')
    st = set_and_keep(list, EV_PROMOTION_LEVEL, true, r.promotion_level);
  if (st == 0 && r.cmi_op != nullptr && r.cmi_op[0] != '\0') st = trig_set_ev(EV_CMI_OP, r.cmi_op);
  return st;
}

}  // namespace

extern "C" {

int trig_sfm_type_match(const vob_trtype_info_t *info, vobh_t v, tbs_dbid_t project,
                        tbs_dbid_t stream, tbs_dbid_t component, int32_t level) {
  if (info == nullptr || info->kind == 0) return 0;
  if (info->restriction_count == 0) return 1;
  bool model = false;
  bool p_restricted = false, p_matched = false, s_restricted = false, s_matched = false,
       c_restricted = false, c_matched = false;
  for (int32_t i = 0; i < info->restriction_count; ++i) {
    const vob_mtype_t key = info->restrictions[i].mtype;
    const tbs_dbid_t x = info->restrictions[i].dbid;
    if (!(level >= 7 ? (key >= 35 && key <= 42) : key == 28)) continue;
    model = true;
    if (x == 0) continue;
    vob_objsel_kind_t k = 0;
    if (obj_get_selector_kind(v, x, &k) != 0) continue;
    if (k == kSelProject) {
      p_restricted = true;
      p_matched = p_matched || x == project;
    } else if (k == kSelStream) {
      s_restricted = true;
      s_matched = s_matched || x == stream;
    } else if (k == kSelComponent) {
      c_restricted = true;
      c_matched = c_matched || x == component;
    }
  }
  if (model && ((p_restricted && !p_matched) || (s_restricted && !s_matched) ||
                (c_restricted && !c_matched)))
    return 0;
  return 1;
}

tbs_status_t trig_sfm_trig_setup(vobh_t v, tbs_dbid_t obj, vob_op_t op, vob_op_t parent_op,
                                 const trig_sfm_params_t *params, const char *view_tag,
                                 vob_event_info_t *event, trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  static const trig_sfm_params_t kEmpty{};
  const trig_sfm_params_t &r = params != nullptr ? *params : kEmpty;
  // The version's element; a version whose element cannot be found is left out.
  tbs_dbid_t ver_elem = 0;
  if (r.ver_vobh != nullptr && r.ver != 0 && ver_get_elem(r.ver_vobh, r.ver, &ver_elem) != 0)
    ver_elem = 0;
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_sfm_trig_setup";
  a.op = op;
  a.fetch_obj = obj;
  a.view_tag = view_tag;
  a.event = event;
  auto filter = [&](Build &b) -> tbs_status_t {
    int32_t level = 0;
    if (tbs_status_t s = map_get_feature_level(v, &level); s != 0) return s;
    for (int32_t i = 0; i < b.cand.count; ++i)
      if (!trig_sfm_type_match(&b.cand.infos[i], v, r.project, r.stream, r.comp, level))
        b.cand.infos[i].kind = 0;
    return 0;
  };
  auto vars = [&](Build &b) -> tbs_status_t {
    EnvList list(b.area, nullptr);
    int32_t m = 0;
    tbs_status_t s = map_obj_get_mtype(v, obj, &m);
    if (s != 0) return s;
    vob_objsel_kind_t k = utl_mtype_to_objsel_kind(m);
    if (m == 28 || m == 33 || (m >= 35 && m <= 42)) {
      vob_objsel_kind_t read = 0;
      if (obj_get_selector_kind(v, obj, &read) == 0) k = read;
    }
    if ((s = trig_set_ev(EV_MTYPE, utl_objsel_kind_to_str(k))) != 0) return s;
    if ((s = trig_set_ev(EV_OP_KIND, utl_op_to_str(op))) != 0) return s;
    std::string sel;
    if (r.act_vobh != nullptr && r.act != 0) {
      char text[kSelectorSize];
      if ((s = trig_sfm_objsel(r.act_vobh, sizeof text, text, r.act)) != 0) return s;
      if ((s = trig_set_ev(EV_ACTIVITY, text)) != 0) return s;
    }
    if (r.to_act_vobh != nullptr && r.to_act != 0) {
      char text[kSelectorSize];
      if ((s = trig_sfm_objsel(r.to_act_vobh, sizeof text, text, r.to_act)) != 0) return s;
      if ((s = trig_set_ev(EV_TO_ACTIVITY, text)) != 0) return s;
    }
    if ((s = model_vars(r, list)) != 0) return s;
    if (ver_elem != 0) {
      char pn[1024];
      pn[0] = '\0';
      if (b.view_tag != nullptr &&
          (s = trig_obj_to_pname(r.ver_vobh, ver_elem, b.view_tag, 64, sizeof pn, pn)) != 0)
        return s;
      char idstr[1024];
      idstr[0] = '\0';
      if ((s = ver_get_idstr(r.ver_vobh, r.ver, sizeof idstr, idstr)) != 0) return s;
      if (pn[0] != '\0' && (s = set_pn_xpn(b, pn, idstr)) != 0) return s;
      if ((s = trig_set_ev(EV_ID_STR, idstr)) != 0) return s;
    }
    // What the update would clear stays cleared; what follows is kept in the list.
    trig_update_evs();
    if (parent_op != 0) {
      if ((s = trig_set_ev(EV_POP_KIND, utl_op_to_str(parent_op))) != 0) return s;
      if ((s = list.append_current(EV_POP_KIND)) != 0) return s;
    }
    if ((s = keep(list, EV_OP_KIND)) != 0) return s;
    if (has_value(EV_PN) && ev_set_now(EV_PN) && (s = list.append_current(EV_PN)) != 0) return s;
    if ((s = keep(list, EV_ID_STR)) != 0) return s;
    if (has_value(EV_XPN) && ev_set_now(EV_XPN) && (s = list.append_current(EV_XPN)) != 0)
      return s;
    for (int id : {EV_VIEW_TAG, EV_VIEW_KIND, EV_SNAPSHOT_PN})
      if ((s = keep(list, id)) != 0) return s;
    return list.finish(&b.restore_env);
  };
  return build_session(a, filter, vars, session);
}

tbs_status_t trig_sfm_reset_evs(const trig_sfm_params_t *params, trig_session_t **session) {
  trace_called("trig_sfm_reset_evs");
  if (params == nullptr || session == nullptr || *session == nullptr ||
      (*session)->restore_env == nullptr)
    return TBS_ST_ERROR;
  const trig_sfm_params_t &r = *params;
  trig_session_t *s = *session;
  EnvList list(s->area, s->restore_env);
  // Appends the variable's string for `value`, set first when this build has not set it.
  auto refresh = [&](int id, const std::string &value) -> tbs_status_t {
    if (!ev_set_now(id))
      if (tbs_status_t st = trig_set_ev(id, value.c_str()); st != 0) return st;
    return list.append(trig_set_dynamic_ev(id, value.c_str(), s->area));
  };
  std::string value;
  tbs_status_t st = 0;
  struct Named {
    int id;
    const char *text;
    vobh_t vobh;
    tbs_dbid_t dbid;
  };
  const Named first[] = {{EV_ACTIVITY, r.act_text, r.act_vobh, r.act},
                         {EV_TO_ACTIVITY, r.to_act_text, r.to_act_vobh, r.to_act}};
  for (const Named &n : first)
    if (st == 0 && value_of(n.text, n.vobh, n.dbid, &value)) st = refresh(n.id, value);
  if (st == 0 && r.dlvr_count > 0) st = refresh(EV_DLVR_ACTS, delivered(r));
  const Named places[] = {{EV_FOLDER, r.folder_text, r.folder_vobh, r.folder},
                          {EV_TO_FOLDER, r.to_folder_text, r.to_folder_vobh, r.to_folder},
                          {EV_PROJECT, r.project_text, r.project_vobh, r.project},
                          {EV_STREAM, r.stream_text, r.stream_vobh, r.stream}};
  for (const Named &n : places)
    if (st == 0 && value_of(n.text, n.vobh, n.dbid, &value)) st = refresh(n.id, value);
  if (st == 0 && selector_of(r.parent_stream_vobh, r.parent_stream, &value))
    st = refresh(EV_PARENT_STREAM, value);
  if (st == 0 && selector_of(r.src_stream_vobh, r.src_stream, &value))
    st = refresh(EV_SRC_STREAM, value);
  if (st == 0 && value_of(r.comp_text, r.comp_vobh, r.comp, &value))
    st = refresh(EV_COMPONENT, value);
  if (st == 0) {
    if (r.bl_text != nullptr && r.bl_text[0] != '\0')
      st = refresh(EV_BASELINES, r.bl_text);
    else if (r.bl_count > 0)
      st = refresh(EV_BASELINES, list_of(r.bl_count, r.bl_vobhs, r.bls));
  }
  if (st == 0) {
    if (r.comps_text != nullptr && r.comps_text[0] != '\0')
      st = refresh(EV_COMPONENTS, r.comps_text);
    else if (r.comp_count > 0)
      st = refresh(EV_COMPONENTS, list_of(r.comp_count, r.comp_vobhs, r.comps));
  }
  if (st == 0 && r.promotion_level != nullptr && r.promotion_level[0] != '\0')
    st = refresh(EV_PROMOTION_LEVEL, r.promotion_level);
  if (st != 0) return st;
  if (has_value(EV_PN) && (st = list.append_current(EV_PN)) != 0) return st;
  if (!ev_set_now(EV_ID_STR) && (st = trig_set_ev(EV_ID_STR, "")) != 0) return st;
  if ((st = list.append_current(EV_ID_STR)) != 0) return st;
  if (has_value(EV_XPN) && (st = list.append_current(EV_XPN)) != 0) return st;
  return list.finish(&s->restore_env);
}

}  // extern "C"
