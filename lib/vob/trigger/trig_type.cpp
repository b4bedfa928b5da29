// The sessions of attaching a trigger type to an object and detaching it, of creating a type
// (whose trigger types are the VOB object's, since the type has none yet), and of redefining,
// removing and renaming one (handed to the type-modification builder).
#include <string>

#include "map_priv.h"
#include "trig_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"

namespace {

using namespace vob::trig;

constexpr vob_op_t kOpMktype = 5, kOpRmtype = 6, kOpRntype = 7, kOpMktrigger = 22,
                   kOpRmtrigger = 26, kOpModtype = 35, kOpMkpolicy = 123, kOpRmpolicy = 124,
                   kOpMkrolemap = 125, kOpRmrolemap = 126, kOpModpolicy = 130,
                   kOpModrolemap = 131;
constexpr vob_mtype_t kKeyEltype = 13, kKeyTrtype = 17, kMtypePolicy = 43, kMtypeRolemap = 44;
constexpr vob_wkobj_t kWkVobObject = 1;

tbs_status_t name_of(vobh_t v, tbs_dbid_t dbid, std::string *out) {
  char name[256];
  name[0] = '\0';
  const tbs_status_t st = map_obj_get_name(v, dbid, sizeof name, name);
  if (st == 0) *out = name;
  return st;
}

tbs_status_t attachment(vob_op_t op, vobh_t v, tbs_dbid_t obj, int attach, tbs_dbid_t trtype,
                        const char *view_tag, vob_event_info_t *event,
                        trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  BuildArgs a;
  a.vobh = v;
  a.routine = op == kOpMktrigger ? "trig_mktrigger" : "trig_rmtrigger";
  a.op = op;
  a.fetch_obj = obj;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t type = 0;
  auto filter = [&](Build &b) -> tbs_status_t {
    if (tbs_status_t s = map_obj_get_type(v, obj, &type); s != 0) return s;
    for (int32_t i = 0; i < b.cand.count; ++i) {
      vob_trtype_info_t &info = b.cand.infos[i];
      if (!trig_type_match(&info, type, kKeyEltype, 0) ||
          !trig_type_match(&info, trtype, kKeyTrtype, 0))
        info.kind = 0;
    }
    return 0;
  };
  auto vars = [&](Build &b) -> tbs_status_t {
    std::string type_name, trtype_name, pn;
    tbs_status_t s = name_of(v, type, &type_name);
    if (s == 0) s = trig_set_ev(EV_ELTYPE, type_name.c_str());
    if (s == 0) s = name_of(v, trtype, &trtype_name);
    if (s == 0) s = trig_set_ev(EV_TRTYPE, trtype_name.c_str());
    if (s == 0) s = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kKeyTrtype));
    if (s == 0) s = obj_pname(b, obj, 64, &pn);
    if (s == 0 && !pn.empty()) {
      s = trig_set_ev(EV_XPN, pn.c_str());
      if (s == 0) s = set_pn(pn);
    }
    if (s == 0) s = trig_set_ev(EV_ATTACH, attach != 0 ? "1" : "0");
    return s;
  };
  return build_session(a, filter, vars, session);
}

// The operation kind of a change of `type`: policies and rolemaps have their own.
vob_op_t kind_for(vobh_t v, tbs_dbid_t type, vob_op_t plain, vob_op_t policy,
                  vob_op_t rolemap) {
  int32_t m = 0;
  if (map_obj_get_mtype(v, type, &m) != 0) return plain;
  return m == kMtypePolicy ? policy : m == kMtypeRolemap ? rolemap : plain;
}

}  // namespace

extern "C" {

tbs_status_t trig_mktrigger(vobh_t v, tbs_dbid_t obj, int attach, tbs_dbid_t trtype,
                            const char *view_tag, vob_event_info_t *event,
                            trig_session_t **session) {
  return attachment(kOpMktrigger, v, obj, attach, trtype, view_tag, event, session);
}

tbs_status_t trig_rmtrigger(vobh_t v, tbs_dbid_t obj, int attach, tbs_dbid_t trtype,
                            const char *view_tag, vob_event_info_t *event,
                            trig_session_t **session) {
  return attachment(kOpRmtrigger, v, obj, attach, trtype, view_tag, event, session);
}

tbs_status_t trig_mktype_with_pop(vobh_t v, const char *name, vob_mtype_t mtype,
                                  const char *view_tag, vob_event_info_t *event,
                                  vob_op_t parent_op, trig_session_t **session) {
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  tbs_dbid_t vob_obj = 0;
  if (tbs_status_t st = map_get_wk_obj(v, kWkVobObject, &vob_obj); st != 0) return st;
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_mktype_with_pop";
  a.op = mtype == kMtypePolicy ? kOpMkpolicy : mtype == kMtypeRolemap ? kOpMkrolemap : kOpMktype;
  a.fetch_obj = vob_obj;
  a.view_tag = view_tag;
  a.event = event;
  auto filter = [&](Build &b) -> tbs_status_t {
    for (int32_t i = 0; i < b.cand.count; ++i)
      if (!trig_type_match_all(&b.cand.infos[i], mtype)) b.cand.infos[i].kind = 0;
    return 0;
  };
  auto vars = [&](Build &) -> tbs_status_t {
    tbs_status_t s = trig_set_ev(EV_MTYPE, utl_mtype_to_str(mtype));
    if (s != 0) return s;
    if (const int id = name_ev_of(mtype); id != EV_NULL) {
      if ((s = trig_set_ev(id, name != nullptr ? name : "")) != 0) return s;
    } else {
      int_error(MSG_UNKNOWN_MTYPE, __LINE__, int(mtype));
    }
    if (parent_op != 0) s = trig_set_ev(EV_POP_KIND, utl_op_to_str(parent_op));
    return s;
  };
  return build_session(a, filter, vars, session);
}

tbs_status_t trig_mktype(vobh_t v, const char *name, vob_mtype_t mtype, const char *view_tag,
                         vob_event_info_t *event, trig_session_t **session) {
  return trig_mktype_with_pop(v, name, mtype, view_tag, event, 0, session);
}

tbs_status_t trig_modtype(vobh_t v, tbs_dbid_t type, const char *view_tag,
                          vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_modtype");
  const vob_op_t op = kind_for(v, type, kOpModtype, kOpModpolicy, kOpModrolemap);
  return trig_modify_type(op, v, type, 0, nullptr, nullptr, view_tag, event, session);
}

tbs_status_t trig_rmtype(vobh_t v, tbs_dbid_t type, int force, const char *view_tag,
                         vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_rmtype");
  const vob_op_t op = kind_for(v, type, kOpRmtype, kOpRmpolicy, kOpRmrolemap);
  return trig_modify_type(op, v, type, force, nullptr, nullptr, view_tag, event, session);
}

tbs_status_t trig_rntype(vobh_t v, tbs_dbid_t type, const char *view_tag, const char *new_name,
                         vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_rntype");
  return trig_modify_type(kOpRntype, v, type, 0, new_name, nullptr, view_tag, event, session);
}

}  // extern "C"
