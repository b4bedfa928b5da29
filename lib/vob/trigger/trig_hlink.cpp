// The sessions of hyperlink creation and removal: this end's session, built in the ordinary
// steps, and the other end's, which heads the chain, fires first and carries that end's own
// variables; both in this end's area.
#include "vob/trigger/trig_hlink.h"

#include <string>

#include "tbs/tbs_pname.h"
#include "trig_priv.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"
#include "vob/version/ver.h"

namespace {

namespace trig_hlink {

using namespace vob::trig;

constexpr vob_op_t kOpMkhlink = 21, kOpRmhlink = 25;
constexpr vob_mtype_t kKeyEltype = 13, kKeyBrtype = 14, kKeyHltype = 16;
constexpr vob_mtype_t kMtypeHltype = 16;
constexpr int32_t kElementKind = 2, kTypeKind = 1;
constexpr size_t kPnameRoom = 1024;

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// One end of the hyperlink: its object with what decides its triggers.
struct End {
  vobh_t vobh = nullptr;
  tbs_dbid_t obj = 0, hltype = 0;
  const char *text = nullptr;
  const char *tag = nullptr;  // its pathnames' view
  int32_t mtype = 0;
  tbs_dbid_t elem = 0, branch = 0, eltype = 0, brtype = 0;
};

tbs_status_t read_end(End &e) {
  tbs_status_t st = map_obj_get_mtype(e.vobh, e.obj, &e.mtype);
  if (st == 0) st = obj_get_elem(e.vobh, e.obj, &e.elem);
  if (st == 0) st = obj_get_branch(e.vobh, e.obj, &e.branch);
  return st;
}

tbs_status_t read_types(End &e) {
  if (e.elem == 0) return 0;
  tbs_status_t st = map_obj_get_type(e.vobh, e.elem, &e.eltype);
  if (st == 0 && e.branch != 0) st = map_obj_get_type(e.vobh, e.branch, &e.brtype);
  return st;
}

// Element trigger types restricted by the end's element, branch and hyperlink types; type
// trigger types that name an end without an element.  True when one is kept.
bool filter_end(const End &e, int32_t count, vob_trtype_info_t *infos) {
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    vob_trtype_info_t &info = infos[i];
    const bool keep = e.elem != 0 ? info.obj_kind == kElementKind &&
                                        trig_type_match(&info, e.eltype, kKeyEltype, 0) &&
                                        trig_type_match(&info, e.brtype, kKeyBrtype, 0) &&
                                        trig_type_match(&info, e.hltype, kKeyHltype, 0)
                                  : info.obj_kind == kTypeKind &&
                                        trig_type_match(&info, e.obj, e.mtype, 1);
    if (!keep) info.kind = 0;
    any = any || enabled(info);
  }
  return any;
}

// What goes into a from/to variable for an end: the selector of an object without an element,
// else its own pathname in its view with a trailing extended-naming symbol cut off.  *is_type
// tells which variable takes it.
tbs_status_t end_name(const End &e, std::string *out, bool *is_type) {
  out->clear();
  *is_type = e.elem == 0;
  if (e.elem == 0) {
    vob_objsel_kind_t kind = 0;
    return objsel_of(e.vobh, e.obj, e.mtype, out, &kind);
  }
  if (empty(e.tag)) return 0;
  char buffer[kPnameRoom];
  buffer[0] = '\0';
  const tbs_status_t st = trig_obj_to_pname(e.vobh, e.obj, e.tag, 0, sizeof buffer, buffer);
  if (st == 0) *out = strip_ext(buffer);
  return st;
}

tbs_status_t set_end_name(const End &e, bool to, int type_to, int type_from, int pn_to,
                          int pn_from) {
  std::string name;
  bool is_type = false;
  tbs_status_t st = end_name(e, &name, &is_type);
  if (st != 0) return st;
  if (is_type) return trig_set_ev(to ? type_to : type_from, name.c_str());
  // An empty pathname variable is not set.
  return name.empty() ? 0 : trig_set_ev(to ? pn_to : pn_from, name.c_str());
}

tbs_status_t mount_of(vobh_t v, std::string *out) {
  const char *mount = nullptr;
  const tbs_status_t st = map_get_mount_dir_pname(v, 0, 1, &mount);
  if (st == 0) *out = mount != nullptr ? mount : "";
  return st;
}

struct Request {
  vob_op_t op;
  const char *routine;
  End self, other;  // other.obj 0: none
  bool reversed, unidir, removal;
  const char *view_tag;
  vob_event_info_t *event;
};

// This end's own variables and the from/to variables of both ends.
tbs_status_t this_end_evs(Build &b, const Request &r) {
  const End &e = r.self;
  tbs_status_t st = 0;
  vob_objsel_kind_t kind = 0;
  if (e.elem != 0) {
    st = set_name_ev(e.vobh, e.eltype, EV_ELTYPE);
    if (st == 0 && e.branch != 0) st = set_name_ev(e.vobh, e.brtype, EV_BRTYPE);
  } else {
    std::string sel;
    st = objsel_of(e.vobh, e.obj, e.mtype, &sel, &kind);
    if (st == 0) st = trig_set_ev(EV_MOD_TYPE, sel.c_str());
  }
  if (st == 0) st = set_name_ev(e.vobh, e.hltype, EV_HLTYPE);
  if (st == 0)
    st = trig_set_ev(EV_MTYPE, e.elem != 0 ? utl_mtype_to_str(kMtypeHltype)
                                           : utl_objsel_kind_to_str(kind));
  if (st == 0 && e.elem != 0) st = elem_pname_evs(b, e.vobh, e.obj, e.mtype, e.elem, e.tag);
  if (st != 0) return st;
  const vobh_t other_vobh = r.other.vobh != nullptr ? r.other.vobh : e.vobh;
  std::string mine, theirs;
  if ((st = mount_of(e.vobh, &mine)) != 0 || (st = mount_of(other_vobh, &theirs)) != 0)
    return st;
  if ((st = trig_set_ev(r.reversed ? EV_TVOB_PN : EV_FVOB_PN, mine.c_str())) != 0) return st;
  if ((st = trig_set_ev(r.reversed ? EV_FVOB_PN : EV_TVOB_PN, theirs.c_str())) != 0) return st;
  if ((st = set_end_name(e, r.reversed, EV_TTYPE, EV_FTYPE, EV_TXPN, EV_FXPN)) != 0) return st;
  if (r.other.obj != 0 &&
      (st = set_end_name(r.other, !r.reversed, EV_TTYPE, EV_FTYPE, EV_TXPN, EV_FXPN)) != 0)
    return st;
  if ((st = trig_set_ev(EV_IS_FROM, r.reversed ? "0" : "1")) != 0) return st;
  if (r.self.text != nullptr &&
      (st = trig_set_ev(r.reversed ? EV_TTEXT : EV_FTEXT, r.self.text)) != 0)
    return st;
  if (r.other.text != nullptr &&
      (st = trig_set_ev(r.reversed ? EV_FTEXT : EV_TTEXT, r.other.text)) != 0)
    return st;
  return 0;
}

// This end's saved list, put back before its actions so that they see this end after the
// other end's fired.
tbs_status_t this_end_list(Build &b, const Request &r) {
  if (r.removal)
    return gather_env(b,
                      {{EV_VOB_PN}, {EV_ELTYPE}, {EV_BRTYPE, r.self.branch == 0},
                       {EV_PN, true}, {EV_ID_STR}, {EV_XPN, true}, {EV_IS_FROM}, {EV_MTYPE},
                       {EV_MOD_TYPE}},
                      &b.restore_env);
  return gather_env(b,
                    {{EV_VOB_PN}, {EV_ELTYPE}, {EV_BRTYPE, r.self.branch == 0}, {EV_PN, true},
                     {EV_ID_STR}, {EV_XPN, true}, {EV_IS_FROM}, {EV_FXPN, true},
                     {EV_TXPN, true}, {EV_MTYPE}, {EV_MOD_TYPE}},
                    &b.restore_env);
}

// One string of the other end's list: formatted in the area and, when this build did not set
// the variable, also put into the environment.
class OtherList {
 public:
  explicit OtherList(stg_area_t area) : area_(area) {}
  tbs_status_t add(int id, const std::string &value) {
    if (!ev_set_now(id)) {
      if (tbs_status_t st = trig_set_ev(id, value.c_str()); st != 0) return st;
    }
    char *text = trig_set_dynamic_ev(id, value.c_str(), area_);
    if (text == nullptr) return TBS_ST_ERROR;
    items_[count_++] = text;
    return 0;
  }
  char **finish() {
    auto *out = static_cast<char **>(stg_alloc(area_, sizeof(char *) * (count_ + 1)));
    if (out == nullptr) return nullptr;
    for (int i = 0; i < count_; ++i) out[i] = items_[i];
    out[count_] = nullptr;
    return out;
  }

 private:
  stg_area_t area_;
  char *items_[11] = {};
  int count_ = 0;
};

tbs_status_t other_end_list(const Build &b, const Request &r, stg_area_t area, char ***list) {
  const End &o = r.other;
  OtherList l(area);
  std::string mount;
  tbs_status_t st = mount_of(o.vobh, &mount);
  if (st == 0) st = l.add(EV_VOB_PN, mount);
  if (st != 0) return st;
  if (o.elem != 0) {
    char name[256];
    name[0] = '\0';
    if ((st = map_obj_get_name(o.vobh, o.eltype, sizeof name, name)) != 0) return st;
    if ((st = l.add(EV_ELTYPE, name)) != 0) return st;
    if (o.branch != 0) {
      name[0] = '\0';
      if ((st = map_obj_get_name(o.vobh, o.brtype, sizeof name, name)) != 0) return st;
      if ((st = l.add(EV_BRTYPE, name)) != 0) return st;
    }
    std::string pn;
    if (!empty(o.tag)) {
      char buffer[kPnameRoom];
      buffer[0] = '\0';
      if ((st = trig_obj_to_pname(o.vobh, o.elem, o.tag, 64, sizeof buffer, buffer)) != 0)
        return st;
      pn = strip_ext(buffer);
    }
    if (!pn.empty() && (st = l.add(EV_PN, pn)) != 0) return st;
    if (is_version(o.mtype)) {
      char id[kPnameRoom];
      id[0] = '\0';
      if ((st = ver_get_idstr(o.vobh, o.obj, sizeof id, id)) != 0) return st;
      if ((st = l.add(EV_ID_STR, id)) != 0) return st;
      if (!pn.empty() && (st = l.add(EV_XPN, join_ext(b, pn, id))) != 0) return st;
    }
    if ((st = l.add(EV_MOD_TYPE, "")) != 0) return st;
    if ((st = l.add(EV_MTYPE, utl_mtype_to_str(kMtypeHltype))) != 0) return st;
  } else {
    std::string sel;
    vob_objsel_kind_t kind = 0;
    if ((st = objsel_of(o.vobh, o.obj, o.mtype, &sel, &kind)) != 0) return st;
    if ((st = l.add(EV_MOD_TYPE, sel)) != 0) return st;
    if ((st = l.add(EV_MTYPE, utl_objsel_kind_to_str(kind))) != 0) return st;
    for (int id : {int(EV_ELTYPE), int(EV_BRTYPE), int(EV_ID_STR)})
      if ((st = l.add(id, "")) != 0) return st;
  }
  // The other end's role.
  if ((st = l.add(EV_IS_FROM, r.reversed ? "1" : "0")) != 0) return st;
  *list = l.finish();
  return *list != nullptr ? 0 : TBS_ST_ENOMEM;
}

// Both builders, once the ends are known.
tbs_status_t hlink_session(Request &r, trig_session_t **session) {
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  tbs_status_t st = read_end(r.self);
  const bool both = !r.unidir && r.other.obj != 0;
  if (st == 0 && r.other.obj != 0) st = read_end(r.other);
  if (st != 0) {
    trace_called(r.routine);
    return st;
  }
  BuildArgs a;
  a.vobh = r.self.vobh;
  a.routine = r.routine;
  a.op = r.op;
  a.fetch_obj = r.self.elem != 0 ? r.self.elem : r.self.obj;
  a.view_tag = r.view_tag;
  a.event = r.event;
  // This end's session stands even when its filter keeps nothing; when the other end is
  // consulted it stands even without a candidate, so that the other end's trigger types fire
  // whichever end the caller names.
  a.keep = both ? kKeepEmpty : kKeepFiltered;
  bool self_kept = false, other_kept = false;
  Candidates c;
  trig_session_t *head = nullptr;
  st = build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        if (tbs_status_t s = read_types(r.self); s != 0) return s;
        self_kept = filter_end(r.self, b.cand.count, b.cand.infos);
        if (!both) return 0;
        // The other end's candidates, in its own VOB, in the shared area; they are fetched
        // before any variable is set, so that a hyperlink no trigger type of either end
        // watches builds nothing and leaves the environment as it was.
        if (tbs_status_t s = read_types(r.other); s != 0) return s;
        if (tbs_status_t s = trig_fetch_triggers(r.other.vobh,
                                                 r.other.elem != 0 ? r.other.elem : r.other.obj,
                                                 r.op, b.area, 0, &c.count, &c.ids, &c.infos,
                                                 &c.names);
            s != 0)
          return s;
        other_kept = c.count != 0 && trig_exempt_users(c.count, c.infos) != 0 &&
                     filter_end(r.other, c.count, c.infos);
        if (!self_kept && !other_kept) a.keep = 0;
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        if (tbs_status_t s = this_end_evs(b, r); s != 0) return s;
        if (!both) return 0;
        trig_update_evs();
        return this_end_list(b, r);
      },
      &head);
  if (st != 0 || head == nullptr || !other_kept) {
    *session = head;
    return st;
  }
  auto drop = [&](tbs_status_t result) {
    (void)trig_end_session(&head);
    *session = nullptr;
    return result;
  };
  Build list_build;
  list_build.area = head->area;
  {
    char sfx[1024];
    sfx[0] = '\0';
    (void)tbs_version_ext_pname(sfx, "", "");
    list_build.xn_sfx = sfx;
  }
  char **list = nullptr;
  if ((st = other_end_list(list_build, r, head->area, &list)) != 0) return drop(st);
  auto *s = static_cast<trig_session_t *>(stg_alloc(head->area, sizeof(trig_session_t)));
  if (s == nullptr) return drop(TBS_ST_ENOMEM);
  *s = *head;
  s->trtype_count = c.count;
  s->trtype_ids = c.ids;
  s->trtype_infos = c.infos;
  s->trtype_names = c.names;
  s->restore_env = list;
  s->next = head;
  *session = s;
  return 0;
}

}  // namespace trig_hlink

}  // namespace

extern "C" {

tbs_status_t trig_mkhlink(vobh_t v, tbs_dbid_t obj, tbs_dbid_t hltype, const char *text,
                          vobh_t other_vobh, tbs_dbid_t other_obj, tbs_dbid_t other_hltype,
                          const char *other_text, int reversed, int unidir, const char *tag,
                          const char *other_tag, const char *view_tag, vob_event_info_t *event,
                          trig_session_t **session) {
  trig_hlink::Request r{};
  r.op = trig_hlink::kOpMkhlink;
  r.routine = "trig_mkhlink";
  r.self.vobh = v;
  r.self.obj = obj;
  r.self.hltype = hltype;
  r.self.text = text;
  r.self.tag = tag;
  r.other.vobh = other_vobh != nullptr ? other_vobh : v;
  r.other.obj = other_obj;
  r.other.hltype = other_hltype;
  r.other.text = other_text;
  r.other.tag = other_tag;
  r.reversed = reversed != 0;
  r.unidir = unidir != 0;
  r.removal = false;
  r.view_tag = view_tag;
  r.event = event;
  return trig_hlink::hlink_session(r, session);
}

tbs_status_t trig_rmhlink(vobh_t v, tbs_dbid_t hlink, const char *view_tag,
                          vob_event_info_t *event, trig_session_t **session) {
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  hlink_hlinkh_info_t info{};
  tbs_status_t st = hlink_get_info(v, hlink, STG_AREA_HEAP, 0, &info);
  if (st != 0) {
    vob::trig::trace_called("trig_rmhlink");
    return st;
  }
  tbs_dbid_t type = 0;
  st = map_obj_get_type(v, hlink, &type);
  trig_hlink::Request r{};
  r.op = trig_hlink::kOpRmhlink;
  r.routine = "trig_rmhlink";
  const bool from = info.from_vobh == v;
  r.self.vobh = v;
  r.self.obj = from ? info.from_obj : info.to_obj;
  r.self.text = from ? info.from_text : info.to_text;
  r.self.hltype = type;
  r.self.tag = view_tag;
  r.other.vobh = from ? info.to_vobh : info.from_vobh;
  if (r.other.vobh == nullptr) r.other.vobh = v;
  r.other.obj = from ? info.to_obj : info.from_obj;
  r.other.text = from ? info.to_text : info.from_text;
  r.other.hltype = from ? info.to_type : info.from_type;
  r.other.tag = view_tag;
  r.reversed = !from;
  r.unidir = info.arrow_missing != 0;
  r.removal = true;
  r.view_tag = view_tag;
  r.event = event;
  if (st == 0) st = trig_hlink::hlink_session(r, session);
  (void)hlink_free_hlink_info(&info);
  return st;
}

}  // extern "C"
