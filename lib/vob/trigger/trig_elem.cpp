// The sessions of making an element or a symbolic link (the object's own step and the
// directory's cataloguing, chained) and of removing either.
#include <string>

#include "tbs/tbs_pname.h"
#include "trig_priv.h"
#include "vob/access/eltype.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"
#include "vob/version/slink.h"

namespace {

using namespace vob::trig;

// Builds the trigger sessions for creating an element or symbolic link and for removing either.
// Each builder packs its arguments with args_of and gives build_session callbacks: one narrows the
// candidate trigger types, the other sets the event variables. The two combined creators run their
// "_only" builder first and then pass its session to chain_lnname, which delivers the final one.
// Event variables live in one process-wide table that a later build overwrites, so a step with a
// parent operation saves its own values before the next is built.
constexpr vob_op_t kOpMkelem = 11, kOpRmelem = 14, kOpMkslink = 33;
constexpr vob_mtype_t kSlinkMtype = 7;
constexpr uint32_t kDirFlags = 0x4C0, kObjFlags = 0x440;
constexpr size_t kTextRoom = 1025;

// Leaves the remaining BuildArgs fields, such as keep, at their defaults; the hyperlink builder is
// the one that sets keep itself.
BuildArgs args_of(vobh_t v, const char *routine, vob_op_t op, tbs_dbid_t obj,
                  const char *view_tag, vob_event_info_t *event) {
  BuildArgs a;
  a.vobh = v;
  a.routine = routine;
  a.op = op;
  a.fetch_obj = obj;
  a.view_tag = view_tag;
  a.event = event;
  return a;
}

// An element gets its kind from its type, so EV_MTYPE is looked up through eltype. The preserve
// flag is fetched only because the call returns it.
tbs_status_t set_elem_mtype(vobh_t v, tbs_dbid_t eltype) {
  vob_mtype_t m = 0;
  int preserve = 0;
  const tbs_status_t st = eltype_get_info(v, eltype, &m, &preserve);
  return st != 0 ? st : trig_set_ev(EV_MTYPE, utl_mtype_to_str(m));
}

// The new entry's pathname: the directory version's with "\" and the name, in both variables.
tbs_status_t set_new_entry(Build &b, tbs_dbid_t dir_version, const char *name) {
  std::string pname;
  tbs_status_t st = obj_pname(b, dir_version, kDirFlags, &pname);
  // An empty directory name counts as success and leaves both variables unset by this build; going
  // on would produce a bare "\name".
  if (st != 0 || pname.empty()) return st;
  // For example, directory "M:\v\src" and name "a.c" give "M:\v\src\a.c"; a null name leaves the
  // trailing "\".
  pname += std::string("\\") + (name != nullptr ? name : "");
  if ((st = trig_set_ev(EV_PN, pname.c_str())) != 0) return st;
  return trig_set_ev(EV_XPN, pname.c_str());
}

}  // namespace

extern "C" {

tbs_status_t trig_mkelem_only(vobh_t v, tbs_dbid_t dir_version, const char *name,
                              tbs_dbid_t eltype, const char *view_tag, vob_event_info_t *event,
                              vob_op_t parent_op, trig_session_t **session) {
  // The element does not exist yet, so the directory version stands in as the object whose
  // triggers are fetched.
  const BuildArgs a = args_of(v, "trig_mkelem_only", kOpMkelem, dir_version, view_tag, event);
  return build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        keep_matching(b, eltype, 0);
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = set_name_ev(v, eltype, EV_ELTYPE);
        if (st == 0) st = set_elem_mtype(v, eltype);
        if (st == 0) st = set_new_entry(b, dir_version, name);
        if (st != 0) return st;
        // Blanks stale variables this build did not set, so that keep_parent_env runs after
        // leftovers from an earlier build are gone.
        trig_update_evs();
        return parent_op == 0 ? 0
                              : keep_parent_env(b, parent_op, {EV_POP_KIND, EV_OP_KIND, EV_ELTYPE});
      },
      session);
}

tbs_status_t trig_mkslink_only(vobh_t v, tbs_dbid_t dir_version, const char *name,
                               const char *text, const char *view_tag, vob_event_info_t *event,
                               vob_op_t parent_op, trig_session_t **session) {
  const BuildArgs a = args_of(v, "trig_mkslink_only", kOpMkslink, dir_version, view_tag, event);
  // No filter callback is given, as a link has no element type to match restrictions against.
  return build_session(
      a, nullptr,
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = set_new_entry(b, dir_version, name);
        if (st == 0) st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kSlinkMtype));
        // EV_SLNKTXT is not among the variables trig_set_ev skips when empty, so a null text still
        // marks it as set, with an empty value.
        if (st == 0) st = trig_set_ev(EV_SLNKTXT, text != nullptr ? text : "");
        if (st != 0) return st;
        trig_update_evs();
        // A link has no element type: the saved list clears the one a step before it set.
        return parent_op == 0 ? 0
                              : keep_parent_env(b, parent_op, {EV_POP_KIND, EV_OP_KIND, EV_ELTYPE});
      },
      session);
}

tbs_status_t trig_rmelem(vobh_t v, tbs_dbid_t obj, int link, const char *view_tag,
                         vob_event_info_t *event, trig_session_t **session) {
  const BuildArgs a = args_of(v, "trig_rmelem", kOpRmelem, obj, view_tag, event);
  // Shared by reference: the filter callback fills it and the variable callback reads it, so the
  // filter must run first. For a link it stays 0 and is not read.
  tbs_dbid_t eltype = 0;
  return build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        if (link != 0) {
          // A restriction of any kind, even one naming every element type, is not for links.
          for (int32_t i = 0; i < b.cand.count; ++i)
            if (b.cand.infos[i].restriction_count != 0) b.cand.infos[i].kind = 0;
          return 0;
        }
        if (tbs_status_t st = map_obj_get_type(v, obj, &eltype); st != 0) return st;
        keep_matching(b, eltype, 0);
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = 0;
        if (link != 0) {
          if ((st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kSlinkMtype))) != 0) return st;
          char text[kTextRoom];
          text[0] = '\0';
          // A failed read of the link text is tolerated: st keeps its 0, EV_SLNKTXT is not set and
          // the build goes on. Only a failure to set the variable ends it.
          if (slink_get_text(v, obj, sizeof text, text) == 0 &&
              (st = trig_set_ev(EV_SLNKTXT, text)) != 0)
            return st;
        } else {
          st = set_name_ev(v, eltype, EV_ELTYPE);
          if (st == 0) st = set_elem_mtype(v, eltype);
          if (st != 0) return st;
        }
        std::string pname;
        // With no pathname the build still succeeds, without setting EV_XPN or EV_PN.
        if ((st = obj_pname(b, obj, kObjFlags, &pname)) != 0 || pname.empty()) return st;
        if ((st = trig_set_ev(EV_XPN, pname.c_str())) != 0) return st;
        // EV_XPN keeps the name as returned, while EV_PN takes it with the trailing
        // extended-naming symbol cut off.
        return trig_set_ev(EV_PN, strip_ext(pname).c_str());
      },
      session);
}

tbs_status_t trig_mkelem(vobh_t v, tbs_dbid_t dir_version, const char *name, tbs_dbid_t eltype,
                         const char *view_tag, vob_event_info_t *event,
                         trig_session_t **session) {
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  trig_session_t *first = nullptr;
  const tbs_status_t st =
      trig_mkelem_only(v, dir_version, name, eltype, view_tag, event, kOpMkelem, &first);
  if (st != 0) return st;
  return chain_lnname(first, v, dir_version, name, 0, view_tag, event, kOpMkelem, session);
}

tbs_status_t trig_mkslink(vobh_t v, tbs_dbid_t dir_version, const char *name, const char *text,
                          const char *view_tag, vob_event_info_t *event,
                          trig_session_t **session) {
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  trig_session_t *first = nullptr;
  const tbs_status_t st =
      trig_mkslink_only(v, dir_version, name, text, view_tag, event, kOpMkslink, &first);
  // On failure the caller's session pointer stays null, as cleared above.
  if (st != 0) return st;
  return chain_lnname(first, v, dir_version, name, 0, view_tag, event, kOpMkslink, session);
}

}  // extern "C"
