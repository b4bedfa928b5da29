// The sessions of operations on a branch as a whole: making one, removing one, and reserving or
// unreserving a view's checkout on one.  The element's trigger types count, filtered by the
// element's type and the branch type.
#include <string>

#include "trig_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {

using namespace vob::trig;

constexpr vob_op_t kOpMkbranch = 12, kOpRmbranch = 15, kOpReserve = 37, kOpUnreserve = 41;
constexpr vob_mtype_t kBranchMtype = 11;
constexpr uint32_t kElemFlags = 0x40;
constexpr size_t kIdRoom = 1024;

// Starts zeroed and is filled by the filter. The variables step reads it afterwards, so each entry
// point keeps one on its stack for the whole build_session call.
struct Types {
  tbs_dbid_t eltype = 0, brtype = 0;
};

// Sets what the branch operations share. The trigger types are fetched for the element
// (fetch_obj), not for the branch. Fields not set here, such as keep and reset_evs, stay at the
// BuildArgs defaults.
BuildArgs args_of(vobh_t v, const char *routine, vob_op_t op, tbs_dbid_t elem,
                  const char *view_tag, vob_event_info_t *event) {
  BuildArgs a;
  a.vobh = v;
  a.routine = routine;
  a.op = op;
  a.fetch_obj = elem;
  a.view_tag = view_tag;
  a.event = event;
  return a;
}

// The element's type and the branch's (or the given branch type), then the filter.
Filter filter_of(vobh_t v, tbs_dbid_t elem, tbs_dbid_t branch, tbs_dbid_t brtype, Types *t) {
  // Captures by value, but t is a pointer, so the copy still writes into the caller's Types, which
  // must outlive the filter. A branch of 0 means that no branch exists yet and the given brtype
  // stands; otherwise the type read from the branch replaces it.
  return [=](Build &b) -> tbs_status_t {
    tbs_status_t st = map_obj_get_type(v, elem, &t->eltype);
    t->brtype = brtype;
    if (st == 0 && branch != 0) st = map_obj_get_type(v, branch, &t->brtype);
    if (st != 0) return st;
    keep_matching(b, t->eltype, t->brtype);
    return 0;
  };
}

// Reads the ids that the filter stored, so it must run after the filter; before that both are 0. A
// failure on the element's type skips the branch's type.
tbs_status_t type_names(vobh_t v, const Types &t) {
  tbs_status_t st = set_name_ev(v, t.eltype, EV_ELTYPE);
  return st != 0 ? st : set_name_ev(v, t.brtype, EV_BRTYPE);
}

enum class Checkout { reserve, unreserve };

// Common body of reserve and unreserve. They differ in the operation number, in the routine name
// traced, and in whether a missing pathname is tolerated.
tbs_status_t checkout_step(vobh_t v, tbs_dbid_t branch, const char *view_tag,
                           const char *view_host, const char *view_pname,
                           const tbs_uuid_t *view_uuid, vob_event_info_t *event, Checkout kind,
                           trig_session_t **session) {
  const bool reserve = kind == Checkout::reserve;
  const char *routine = reserve ? "trig_reserve" : "trig_unreserve";
  // Cleared here because the early return below never reaches build_session, which otherwise does
  // it. The caller then sees no session on every failure path.
  if (session != nullptr) *session = nullptr;
  tbs_dbid_t elem = 0;
  if (tbs_status_t st = branch_get_elem(v, branch, &elem); st != 0) {
    // build_session traces the call itself, so the trace is written by hand only on this path,
    // which leaves before it.
    trace_called(routine);
    return st;
  }
  Types t;
  const BuildArgs a =
      args_of(v, routine, reserve ? kOpReserve : kOpUnreserve, elem, view_tag, event);
  // The variables step captures t, elem and the arguments by reference. That holds because
  // build_session runs both callbacks before it returns and the session keeps neither.
  return build_session(
      a, filter_of(v, elem, branch, 0, &t),
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = type_names(v, t);
        if (st != 0) return st;
        std::string pname;
        st = obj_pname(b, elem, kElemFlags, &pname);
        // For a reservation an empty pathname with status 0 passes through, but a failed lookup
        // ends the build. For an unreservation both cases are reduced to an empty name and status
        // 0.
        if (!reserve && (st != 0 || pname.empty())) {
          // An unreservation goes on without the pathname variables.
          imsg_print(IMSG_KIND_WARNING, table(), MSG_NO_PNAME);
          pname.clear();
          st = 0;
        }
        if (st != 0) return st;
        const std::string pn = strip_ext(pname);
        // After a tolerated miss this sets EV_PN to an empty string, while EV_XPN at the end is
        // skipped altogether.
        if ((st = trig_set_ev(EV_PN, pn.c_str())) != 0) return st;
        tbs_dbid_t ckout = 0;
        // Finds the checkout on this branch that belongs to the view given by host, pathname and
        // uuid. Its id goes into EV_ID_STR, and any nonzero status ends the session for both
        // kinds.
        if ((st = branch_get_ckout(v, branch, nullptr, view_host, view_pname, view_uuid, 0,
                                   &ckout, nullptr)) != 0)
          return st;
        char id[kIdRoom + 1];
        id[0] = '\0';
        if ((st = ver_get_idstr(v, ckout, sizeof id, id)) != 0) return st;
        if ((st = trig_set_ev(EV_ID_STR, id)) != 0) return st;
        return pn.empty() ? 0 : trig_set_ev(EV_XPN, join_ext(b, pn, id).c_str());
      },
      session);
}

}  // namespace

extern "C" {

// Session for making a branch. The branch has no object yet, so its type comes from the caller as
// brtype and the filter is given a branch of 0.
tbs_status_t trig_mkbranch(vobh_t v, tbs_dbid_t elem, tbs_dbid_t version, tbs_dbid_t brtype,
                           const char *view_tag, vob_event_info_t *event,
                           trig_session_t **session) {
  Types t;
  const BuildArgs a = args_of(v, "trig_mkbranch", kOpMkbranch, elem, view_tag, event);
  return build_session(
      a, filter_of(v, elem, 0, brtype, &t),
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = type_names(v, t);
        if (st == 0) st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kBranchMtype));
        std::string pname;
        if (st == 0) st = obj_pname(b, elem, kElemFlags, &pname);
        if (st != 0) return st;
        // With a version given, EV_ID_STR is that version's id and EV_XPN joins it to the
        // pathname. With version 0, EV_ID_STR is not set here and EV_XPN is the bare pathname.
        if (version != 0) {
          char id[kIdRoom];
          id[0] = '\0';
          if ((st = ver_get_idstr(v, version, sizeof id, id)) != 0) return st;
          if ((st = trig_set_ev(EV_ID_STR, id)) != 0) return st;
          if (!pname.empty() && (st = trig_set_ev(EV_XPN, join_ext(b, pname, id).c_str())) != 0)
            return st;
        } else if (!pname.empty() && (st = trig_set_ev(EV_XPN, pname.c_str())) != 0) {
          return st;
        }
        // Stripping waits until here because EV_XPN above is built from the pathname as it was
        // found. An empty pathname still sets EV_PN, to an empty string.
        return trig_set_ev(EV_PN, strip_ext(pname).c_str());
      },
      session);
}

// Session for removing a branch. The element is looked up first because the trigger types are
// fetched for it. The branch must still exist, since its type and its path are both read here.
tbs_status_t trig_rmbranch(vobh_t v, tbs_dbid_t branch, const char *view_tag,
                           vob_event_info_t *event, trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  tbs_dbid_t elem = 0;
  if (tbs_status_t st = branch_get_elem(v, branch, &elem); st != 0) {
    trace_called("trig_rmbranch");
    return st;
  }
  Types t;
  const BuildArgs a = args_of(v, "trig_rmbranch", kOpRmbranch, elem, view_tag, event);
  return build_session(
      a, filter_of(v, elem, branch, 0, &t),
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = type_names(v, t);
        if (st == 0) st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kBranchMtype));
        std::string pname;
        if (st == 0) st = obj_pname(b, elem, kElemFlags, &pname);
        if (st != 0) return st;
        const std::string pn = strip_ext(pname);
        if ((st = trig_set_ev(EV_PN, pn.c_str())) != 0) return st;
        char id[kIdRoom];
        id[0] = '\0';
        // The id string is the branch's own path, with no version number, so EV_XPN names the
        // branch and not one of its versions.
        if ((st = branch_get_pname(v, branch, sizeof id, id)) != 0) return st;
        if ((st = trig_set_ev(EV_ID_STR, id)) != 0) return st;
        return pn.empty() ? 0 : trig_set_ev(EV_XPN, join_ext(b, pn, id).c_str());
      },
      session);
}

// Fails when the element's pathname can't be worked out, unlike trig_unreserve.
tbs_status_t trig_reserve(vobh_t v, tbs_dbid_t branch, const char *view_tag,
                          const char *view_host, const char *view_pname,
                          const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                          trig_session_t **session) {
  return checkout_step(v, branch, view_tag, view_host, view_pname, view_uuid, event,
                       Checkout::reserve, session);
}

// Still builds a session when the pathname lookup fails or finds nothing; the warning printed in
// checkout_step is the sign of it.
tbs_status_t trig_unreserve(vobh_t v, tbs_dbid_t branch, const char *view_tag,
                            const char *view_host, const char *view_pname,
                            const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                            trig_session_t **session) {
  return checkout_step(v, branch, view_tag, view_host, view_pname, view_uuid, event,
                       Checkout::unreserve, session);
}

}  // extern "C"
