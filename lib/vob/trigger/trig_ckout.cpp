// The sessions of checkout, uncheckout and checkin: trigger types of the element, kept only
// when the element's and the branch's types pass their restrictions, with the variables that
// name the types, the version concerned, the reservation, the activity and the series.
#include <cstdio>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl.h"
#include "map_priv.h"
#include "trig_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/utl.h"
#include "vob/session/utl_obj.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace {

using namespace vob::trig;

constexpr vob_op_t kOpCheckout = 10, kOpUncheckout = 27, kOpCheckin = 13;
constexpr vob_mtype_t kKeyEltype = 13, kKeyBrtype = 14;
constexpr vob_mtype_t kMtypeDirElem = 2, kMtypeDirVer = 3, kMtypeVer = 8, kMtypeBranch = 11;
constexpr vob_wkobj_t kWkRootDir = 2;
constexpr int kCommonInvalidArgs = 38;
constexpr int kVobNotSupported = 0;
constexpr int kVobAbortNotFound = 1;

enum class Kind { checkout, uncheckout, checkin };

// Filled by position in the three entry points below, so adding or moving a field means changing
// each of those lists. It holds the caller's pointers without copying and lives only for the
// length of one build.
struct Request {
  Kind kind;
  vobh_t vobh;
  const char *pname;
  const char *extra_pname;  // checkout: the output pathname; checkin: the from-pathname
  int reserved;
  tbs_dbid_t elem, branch, version;
  vobh_t act_vobh;
  tbs_dbid_t activity;
  const tbs_uuid_t *view_uuid;
  vob_op_t parent_op;
  int atomic_post;
  const char *view_tag;
  vob_event_info_t *event;
};

// The element's type and meta-type (one read of its record) and the branch's type: read by
// the filter and kept for the variables, since with caches off each read is a request.
struct Types {
  bool read = false;
  tbs_dbid_t eltype = 0, brtype = 0;
  int32_t elem_mtype = 0;
};

// The flag is set only when both reads succeed, so a failure isn't remembered as a result and a
// later call would read again.
tbs_status_t read_types(const Request &q, Types *t) {
  if (t->read) return 0;
  tbs_status_t st =
      map_obj_get_info(q.vobh, q.elem, nullptr, &t->elem_mtype, &t->eltype, nullptr);
  if (st == 0) st = map_obj_get_type(q.vobh, q.branch, &t->brtype);
  t->read = st == 0;
  return st;
}

tbs_status_t set_name_of(vobh_t v, tbs_dbid_t dbid, int id) {
  char name[256];
  name[0] = '\0';
  tbs_status_t st = map_obj_get_name(v, dbid, sizeof name, name);
  return st != 0 ? st : trig_set_ev(id, name);
}

// Does nothing unless both the activity and its VOB are given. The name and mount directory are
// read through act_vobh, which may be a different VOB from the element's, and are combined into
// one object selector.
tbs_status_t set_activity(const Request &q) {
  if (q.act_vobh == nullptr || q.activity == 0) return 0;
  char name[1025];
  name[0] = '\0';
  tbs_status_t st = map_obj_get_name(q.act_vobh, q.activity, sizeof name, name);
  if (st != 0) return st;
  const char *mount = nullptr;
  if ((st = map_get_mount_dir_pname(q.act_vobh, 0, 1, &mount)) != 0) return st;
  char sel[2200];
  sel[0] = '\0';
  (void)utl_create_objsel(0, name, mount, sizeof sel, sel);
  return trig_set_ev(EV_ACTIVITY, sel);
}

// The caller's pathname made absolute; the VOB root's directory gets "\." joined to it.
std::string absolute_pname(const Request &q) {
  const char *given = q.pname != nullptr ? q.pname : "";
  char abs[1024];
  // When the path can't be made absolute the caller's own text is used as it stands. A null
  // pathname becomes empty, and own_vars then leaves out both EV_PN and EV_XPN.
  std::string pn = fileutl_abspn(given, abs, sizeof abs) == 0 ? std::string(abs) : given;
  tbs_dbid_t root = 0;
  if (!pn.empty() && map_get_wk_obj(q.vobh, kWkRootDir, &root) == 0 && root == q.elem) {
    char joined[1024];
    // A failed join leaves the absolute path as it was, so the root case never loses the pathname.
    if (utl_concat_pname(pn.c_str(), ".", sizeof joined, joined) == 0) pn = joined;
  }
  return pn;
}

// The variables step of all three operations. It runs after the filter, so read_types normally
// returns at once with the stored types, and it needs b.xn_sfx from the common variables.
tbs_status_t own_vars(const Request &q, Types &t, Build &b) {
  tbs_status_t st = read_types(q, &t);
  if (st != 0) return st;
  if ((st = set_name_of(q.vobh, t.eltype, EV_ELTYPE)) != 0) return st;
  if ((st = set_name_of(q.vobh, t.brtype, EV_BRTYPE)) != 0) return st;
  // Here the caller's flag decides. A checkin sets the same variable further down from the view's
  // existing checkout, and an uncheckout does not set it in this function.
  if (q.kind == Kind::checkout && (st = trig_set_ev(EV_RESERVED, q.reserved ? "1" : "0")) != 0)
    return st;
  if ((st = consume_series()) != 0) return st;
  if ((st = set_activity(q)) != 0) return st;
  // The meta-type shown is that of the version, not of the element: 2 becomes 3, and any other
  // element meta-type becomes 8.
  const vob_mtype_t shown = t.elem_mtype == kMtypeDirElem ? kMtypeDirVer : kMtypeVer;
  if ((st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(shown))) != 0) return st;
  const std::string pn = absolute_pname(q);
  // This PN keeps an extended-naming symbol the caller gave.
  if (!pn.empty() && (st = trig_set_ev(EV_PN, pn.c_str())) != 0) return st;
  char idstr[1024];
  idstr[0] = '\0';
  if (q.kind == Kind::checkin) {
    char bpn[1024];
    bpn[0] = '\0';
    if ((st = branch_get_pname(q.vobh, q.branch, sizeof bpn, bpn)) != 0) return st;
    uint32_t n = 0;
    if ((st = trig_branch_get_next_ver_num(q.branch, q.vobh, &n)) != 0) return st;
    // The atomic post session runs when the new version is already counted, so the next number is
    // one too high. If the checkin made version 3, the next number is 4 and the id must end in 3.
    // Before the checkin the next number is 3 and is used unchanged.
    if (q.atomic_post) --n;
    // The version may not exist yet, so its id is put together from the branch path and the
    // number: "\main" and 4 give "\main\4".
    snprintf(idstr, sizeof idstr, "%s\\%lu", bpn, static_cast<unsigned long>(n));
  } else {
    // A checkout names the version it was given, or the latest on the branch when that is 0. An
    // uncheckout ignores q.version and takes the latest.
    tbs_dbid_t ver = q.kind == Kind::checkout ? q.version : 0;
    if (ver == 0 && (st = branch_get_latest_ver(q.vobh, q.branch, &ver)) != 0) return st;
    if ((st = ver_get_idstr(q.vobh, ver, sizeof idstr, idstr)) != 0) return st;
  }
  if ((st = trig_set_ev(EV_ID_STR, idstr)) != 0) return st;
  if (!pn.empty()) {
    const std::string &sfx = b.xn_sfx;
    // A pathname that already ends in the suffix gets just the id. With "@@" as the suffix and
    // "\main\2" as the id, "a@@" and "a" both become "a@@\main\2". The size test guards the
    // subtraction.
    const bool ends = !sfx.empty() && pn.size() >= sfx.size() &&
                      pn.compare(pn.size() - sfx.size(), sfx.size(), sfx) == 0;
    const std::string xpn = ends ? pn + idstr : pn + sfx + idstr;
    if ((st = trig_set_ev(EV_XPN, xpn.c_str())) != 0) return st;
  }
  if (q.kind == Kind::checkout && q.extra_pname != nullptr &&
      (st = trig_set_ev(EV_OUT_PN, q.extra_pname)) != 0)
    return st;
  if (q.kind == Kind::checkin) {
    if (q.extra_pname != nullptr && (st = trig_set_ev(EV_CI_FPN, q.extra_pname)) != 0) return st;
    vob_ckout_info_t ck{};
    st = elem_get_ckout(q.vobh, q.elem, q.view_uuid, &ck);
    // Not finding a checkout for this view is allowed and reported as unreserved, "0"; any other
    // failure ends the build. st is overwritten by the next call, so the not-found status does not
    // leak out.
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    if ((st = trig_set_ev(EV_RESERVED, st == 0 && ck.reserved != 0 ? "1" : "0")) != 0)
      return st;
  }
  if (q.parent_op != 0 && (st = trig_set_ev(EV_POP_KIND, utl_op_to_str(q.parent_op))) != 0)
    return st;
  return 0;
}

// Maps the request to its operation number and runs the common builder. q and t are captured by
// reference, which holds because both callbacks finish before build_session returns.
tbs_status_t build(const Request &q, const char *routine, trig_session_t **session) {
  BuildArgs a;
  a.vobh = q.vobh;
  a.routine = routine;
  a.op = q.kind == Kind::checkout ? kOpCheckout
                                  : q.kind == Kind::uncheckout ? kOpUncheckout : kOpCheckin;
  a.fetch_obj = q.elem;
  a.view_tag = q.view_tag;
  a.event = q.event;
  Types t;
  return build_session(
      a,
      [&q, &t](Build &b) -> tbs_status_t {
        if (tbs_status_t st = read_types(q, &t); st != 0) return st;
        for (int32_t i = 0; i < b.cand.count; ++i) {
          vob_trtype_info_t &info = b.cand.infos[i];
          // An entry survives only if it passes for both the element's type and the branch's type;
          // failing either switches it off. The session is dropped or kept afterwards by
          // build_session, from what is left enabled.
          if (trig_type_match(&info, t.eltype, kKeyEltype, 0) == 0 ||
              trig_type_match(&info, t.brtype, kKeyBrtype, 0) == 0)
            info.kind = 0;
        }
        return 0;
      },
      [&q, &t](Build &b) { return own_vars(q, t, b); }, session);
}

}  // namespace

extern "C" {

tbs_status_t trig_checkout(vobh_t v, const char *pname, const char *out_pname, int reserved,
                           tbs_dbid_t elem, tbs_dbid_t branch, tbs_dbid_t version,
                           vobh_t act_vobh, tbs_dbid_t activity, const char *view_tag,
                           vob_event_info_t *event, vob_op_t parent_op,
                           trig_session_t **session) {
  const Request q{Kind::checkout, v, pname, out_pname, reserved, elem, branch, version,
                  act_vobh, activity, nullptr, parent_op, 0, view_tag, event};
  return build(q, "trig_checkout", session);
}

// There is no version argument: the 0 in the request makes own_vars take the latest version on the
// branch.
tbs_status_t trig_uncheckout(vobh_t v, const char *pname, tbs_dbid_t elem, tbs_dbid_t branch,
                             vobh_t act_vobh, tbs_dbid_t activity, const char *view_tag,
                             vob_event_info_t *event, vob_op_t parent_op,
                             trig_session_t **session) {
  const Request q{Kind::uncheckout, v, pname, nullptr, 0, elem, branch, 0,
                  act_vobh, activity, nullptr, parent_op, 0, view_tag, event};
  return build(q, "trig_uncheckout", session);
}

// Both public checkin calls come through here and differ only in atomic_post, which decides
// whether the version number is taken back by one. The trace shows this routine's name for both.
tbs_status_t trig_checkin_pvt(vobh_t v, const char *pname, const char *from_pname,
                              tbs_dbid_t elem, tbs_dbid_t branch, vobh_t act_vobh,
                              tbs_dbid_t activity, const char *view_tag,
                              const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                              vob_op_t parent_op, int atomic_post, trig_session_t **session) {
  const Request q{Kind::checkin, v, pname, from_pname, 0, elem, branch, 0,
                  act_vobh, activity, view_uuid, parent_op, atomic_post, view_tag, event};
  return build(q, "trig_checkin_pvt", session);
}

tbs_status_t trig_checkin(vobh_t v, const char *pname, const char *from_pname, tbs_dbid_t elem,
                          tbs_dbid_t branch, vobh_t act_vobh, tbs_dbid_t activity,
                          const char *view_tag, const tbs_uuid_t *view_uuid,
                          vob_event_info_t *event, vob_op_t parent_op,
                          trig_session_t **session) {
  return trig_checkin_pvt(v, pname, from_pname, elem, branch, act_vobh, activity, view_tag,
                          view_uuid, event, parent_op, 0, session);
}

tbs_status_t trig_checkin_atomic_post(vobh_t v, const char *pname, const char *from_pname,
                                      tbs_dbid_t elem, tbs_dbid_t branch, vobh_t act_vobh,
                                      tbs_dbid_t activity, const char *view_tag,
                                      const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                                      vob_op_t parent_op, trig_session_t **session) {
  return trig_checkin_pvt(v, pname, from_pname, elem, branch, act_vobh, activity, view_tag,
                          view_uuid, event, parent_op, 1, session);
}

// Reads the number the next version on the branch will get, in its own read transaction. number
// may be null, and otherwise is 0 on every failure.
tbs_status_t trig_branch_get_next_ver_num(tbs_dbid_t branch, vobh_t v, uint32_t *number) {
  static const char kName[] = "trig_branch_get_next_ver_num";
  trace_called(kName);
  if (number != nullptr) *number = 0;
  db_db_h_t dbh = nullptr;
  // Takes the line from the caller so that the trace points at the step that failed. not_found is
  // passed separately because the query's own status is known only at the call.
  auto fail = [&](tbs_status_t st, int line, bool not_found) {
    if (imsg_trace_wanted(kFacility, 1)) {
      imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, kName, kModule,
                 line);
      if (not_found || st == TBS_ST_NOT_FOUND)
        imsg_print(IMSG_KIND_TRACE, vob::vob_table(), kVobAbortNotFound, kName);
    }
    if (dbh != nullptr) (void)map_db_abort_trans(v, &dbh);
    return st;
  };
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return fail(st, __LINE__, false);
  // These checks cost an extra read of the meta-type, so they run only when level 1 tracing is on.
  // With tracing off the branch goes straight to the query.
  if (imsg_trace_wanted(kFacility, 1)) {
    if (branch == 0) {
      tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, kModule,
                        __LINE__, nullptr, kName);
      return fail(TBS_ST_ERROR, __LINE__, false);
    }
    int32_t m = 0;
    if ((st = map_obj_get_mtype(v, branch, &m)) != 0) return fail(st, __LINE__, false);
    if (m != kMtypeBranch) {
      tbs_log_int_error(kFacility, vob::vob_table(), kVobNotSupported, kModule, __LINE__,
                        nullptr, kName, utl_mtype_to_str(m));
      return fail(TBS_ST_ERROR, __LINE__, false);
    }
  }
  uint32_t n = 0;
  // The raw database status is reported and turned into a tbs status first, while the comparison
  // with DB_S_NOT_FOUND uses the raw one.
  if (const int dst = db_branch_get_next_ver_num(dbh, branch, &n); dst != 0)
    return fail(map_db_report_error_trace(v, dst, kFacility, kModule, __LINE__), __LINE__,
                dst == DB_S_NOT_FOUND);
  if ((st = map_db_end_trans(v, &dbh)) != 0) return fail(st, __LINE__, false);
  // Stored only after the transaction has ended well, so the caller never gets a number from a
  // read that failed to complete.
  if (number != nullptr) *number = n;
  return 0;
}

}  // extern "C"
