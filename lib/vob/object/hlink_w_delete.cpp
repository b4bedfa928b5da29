// Deleting hyperlinks: the far VOB's part first (its arrow, the far end's side effects, event
// and log entry), then the near part in the hyperlink's own VOB (its arrow, the near end's
// event and side effects, the VOB object's event, the hyperlink object and its log entry); the
// replay of removals; the rewriting of an arrow's end oid; the counts of predefined links.
#include <cstdio>
#include <cstring>

#include "hlink_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/object/hlink.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/oplog.h"
#include "vob/replica/replica.h"
#include "vob/session/utl.h"

namespace vob::hlinkw {

// Lets callers branch on one value: a predefined type gives its number, while both an absent type
// and an ordinary one give 0 with success. Only a lookup failure other than "not found" comes back
// as an error, so callers can stop on a nonzero status without losing the ordinary types.
tbs_status_t wk_number(vobh_t vobh, tbs_dbid_t type, vob_wkobj_t *number) {
  *number = 0;
  if (type == 0) return 0;
  const tbs_status_t st = obj_find_wkobj(vobh, type, number);
  // A type that is not predefined has no number: that is an answer.
  if (st == TBS_ST_NOT_FOUND) {
    *number = 0;
    return 0;
  }
  return st;
}

}  // namespace vob::hlinkw

namespace {

using vob::hlinkw::Hop;
namespace w = vob::hlinkw;

constexpr const char kHlinkWDeleteModule[] = "hlink_w_delete";
// Serves both directions: log_removal stamps it on the entries it writes, and hlink_delete accepts
// only this kind when it replays one.
constexpr vob_oplog_op_t kOplogRmhlink = 49;
constexpr int32_t kGuardRemove = 57;
constexpr uint32_t kHlinkWDeleteFlagGlobalInstance = 0x8000;
constexpr uint32_t kHlinkWDeleteFlagGuarded = 8192;
constexpr uint32_t kHlinkWDeleteActInfoDependent = 1;
// Feature level at which timeline and change-set upkeep moves from the act_ calls to the sfm_
// calls: a VOB at level 6 takes the act_ path, one at level 7 the sfm_ path.
constexpr int32_t kHlinkWDeleteSfmLevel = 7;
// Hyperlinks fetched per cursor step when counting. It sets the size of the stack buffer and the
// number of calls, not the total that is returned.
constexpr int32_t kCountBatch = 10;

tbs_status_t hlink_w_delete_invalid(const char *routine, int line) {
  return vob::logw::invalid(routine, kHlinkWDeleteModule, line, TBS_ST_EINVAL);
}

// Records the oid that the replay could not find, then hands back the status for the caller to
// fail with. The callers pass it through failed() so the frame sees the failure as well.
tbs_status_t hlink_w_delete_missing(const tbs_oid_t &oid) {
  oplog_save_missing_oid(&oid);
  return TBS_ST_REPLAY_MISSING_INPUT;
}

// One end as the deletion processes it.
struct End {
  vobh_t vobh = nullptr;
  // Zero when the end's object is not known; the access check, the side effects and the event for
  // that end are then skipped.
  tbs_dbid_t obj = 0;
  tbs_dbid_t type = 0;
  bool is_to = false;  // the hyperlink's to end
  // Borrowed: it points into Deletion::info or Deletion::own_arrow and is valid only while that
  // record is. Its hlinkh is still read after the arrow has been deleted from the database.
  hlink_hlinkh_arrow_t *arrow = nullptr;
};

// State of one deletion, filled in by hlink_delete and then read by far_part and near_part. It
// must not be copied: the destructor frees what info holds, and near and far may point into the
// same object.
struct Deletion {
  vobh_t start = nullptr;
  tbs_dbid_t hlink = 0;
  tbs_dbid_t hlinkh = 0;
  int access = 0;
  bool eclipse_warn = false;
  bool internal = false;
  bool local_only = false;
  const vob_event_info_t *event = nullptr;
  bool loggable = false;

  hlink_hlinkh_info_t info{};
  // True while info holds memory that must be freed. It has to be cleared whenever info is
  // released early, or the destructor would free it a second time. It also gates the side effects,
  // which read info.
  bool have_info = false;
  tbs_oid_t hlink_oid = TBS_OID_NULL;
  // The hyperlink's own VOB; null when only the handle can be reached. Comparing it with far.vobh
  // tells whether both parts fall in one VOB, and a null here makes that comparison false.
  vobh_t near_vobh = nullptr;
  End near, far;
  bool far_arrow_missing = false;
  bool handle_only = false;  // the hyperlink could not be reached from its handle
  char idstr[w::kIdstrSize] = "";
  bool have_idstr = false;
  // Text put on the events, empty during a replay or a local-only deletion. Its content changes
  // midway: near_part replaces the "removed" text with the "destroyed" text before writing the VOB
  // object's event.
  char comment[w::kCommentSize] = "";
  hlink_hlinkh_arrow_t own_arrow{};  // the handle's arrow when the hyperlink is out of reach

  ~Deletion() {
    if (have_info) (void)hlink_free_hlink_info(&info);
  }
};

// Side effects of a predefined type at one end of the link being removed: `far` for the far
// part (the end `e`), else the near part.
tbs_status_t hlink_w_delete_side_effects(Hop &hop, Deletion &d, const End &e, vob_wkobj_t wk,
                                         bool far, bool hlink_here) {
  vobh_t v = e.vobh;
  vob::logw::Frame &f = hop.f();
  if (e.obj == 0) return 0;
  const tbs_dbid_t handle = e.arrow != nullptr ? e.arrow->hlinkh : 0;
  int32_t level = 0;
  auto feature_level = [&]() { return f.check(map_get_feature_level(v, &level), __LINE__); };
  if (wk == w::kWkIntegrate || wk == w::kWkFoundation) {
    // A from end in the hyperlink's own VOB has nothing to remove. The timeline entry is deleted
    // for a to end, and for a from end that lives in another VOB than the hyperlink.
    if (!e.is_to && hlink_here) return 0;
    if (tbs_status_t st = feature_level(); st != 0) return st;
    return f.check(level < kHlinkWDeleteSfmLevel ? act_timeline_delete_obj(v, e.obj, handle)
                                                 : sfm_timeline_delete_obj(v, e.obj, handle),
                   __LINE__);
  }
  if (wk == w::kWkGlobalDefinition) {
    // The warning is given only if the two VOBs are also joined by an AdminVOB hyperlink, looked
    // up between their VOB objects. Finding none is a normal outcome and drops the warning;
    // another lookup error fails the deletion.
    if (far && d.eclipse_warn && d.info.from_vobh != nullptr && d.info.to_vobh != nullptr) {
      tbs_dbid_t from_vob_obj = 0, to_vob_obj = 0;
      tbs_status_t st = f.check(map_get_wk_obj(d.info.from_vobh, w::kWkVobObject, &from_vob_obj),
                                __LINE__);
      if (st == 0)
        st = f.check(map_get_wk_obj(d.info.to_vobh, w::kWkVobObject, &to_vob_obj), __LINE__);
      if (st != 0) return st;
      vobh_t admin_vobh = nullptr;
      tbs_dbid_t admin = 0;
      st = obj_find_wk_hlink(d.info.from_vobh, from_vob_obj, d.info.to_vobh, to_vob_obj,
                             w::kWkAdminVob, &admin_vobh, &admin);
      if (st == 0 && admin != 0) {
        char name[1024] = "";
        if (d.info.to_obj != 0)
          (void)map_obj_get_name(d.info.to_vobh, d.info.to_obj, sizeof name, name);
        imsg_print(IMSG_KIND_WARNING, vob::hlinkw::table(), w::kMsgEclipsed, name,
                   map_get_any_vob_name(d.info.to_vobh));
      } else if (st != 0 && st != TBS_ST_NOT_FOUND) {
        return f.check(st, __LINE__);
      }
    }
    if ((far && e.is_to) || (!far && !e.is_to))
      return f.check(obj_set_flag(v, e.obj, kHlinkWDeleteFlagGlobalInstance, 0), __LINE__);
    return 0;
  }
  if (wk == w::kWkChange) {
    // Only the from end keeps change-set state. What is updated depends on the VOB's kind: a PVOB
    // has its modification count bumped, a lightweight one has the entry for this handle deleted,
    // and other kinds are an internal error that fails the deletion.
    if (e.is_to) return 0;
    int kind = 0;
    if (tbs_status_t st = f.check(map_get_vob_type(v, &kind), __LINE__); st != 0) return st;
    if (kind == MAP_VOB_TYPE_PVOB)
      return f.check(act_bump_cset_modcnt(v, e.obj, d.event, nullptr, 1, nullptr), __LINE__);
    if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) {
      if (tbs_status_t st = feature_level(); st != 0) return st;
      return f.check(level < kHlinkWDeleteSfmLevel ? act_cset_delete_ent(v, e.obj, handle)
                                                   : sfm_activity_cset_delete_ent(v, e.obj, handle),
                     __LINE__);
    }
    tbs_log_int_error(vob::hlinkw::kHlinkSubsystem, vob::vob_table(), w::kVobUnknownVobType,
                      kHlinkWDeleteModule, __LINE__, nullptr, kind);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  if (wk == w::kWkIndependentGuard || wk == w::kWkGuard2) {
    // Only the to end carries the guarded flag. The access check comes first, so a refusal leaves
    // the flag as it was.
    if (!e.is_to) return 0;
    tbs_status_t st = f.check(acc_check_independent_guard(v, e.obj, kGuardRemove), __LINE__);
    if (st != 0) return st;
    int32_t left = 0;
    st = f.check(hlink_count_guard_hlinks(v, e.obj, &left), __LINE__);
    // The flag is shared by the links of both guard types on this object, so it is cleared only
    // when none is left. With one other guard link remaining, left is 1 and the flag stays.
    if (st != 0 || left != 0) return st;
    return f.check(obj_set_flag(v, e.obj, kHlinkWDeleteFlagGuarded, 0), __LINE__);
  }
  // Either end of a dependency carries the mark, so there is no is_to test here, and the count
  // covers both directions. The mark goes only when the last dependency link of the object has
  // gone.
  if (w::is_dependency(wk)) {
    int32_t left = 0;
    tbs_status_t st = f.check(hlink_count_dep_hlinks(v, e.obj, &left), __LINE__);
    if (st != 0 || left != 0) return st;
    return f.check(act_clr_info_flags(v, e.obj, kHlinkWDeleteActInfoDependent), __LINE__);
  }
  // Only prints advice and changes nothing. It runs in the far part alone, so one deletion does
  // not print it twice.
  if (wk == w::kWkAdminVob && far && !d.internal) {
    vobh_t vobs[2] = {d.near.vobh, d.far.vobh};
    // Tries each VOB as the lightweight PVOB, the near one first, with the remaining one as the
    // other side. For i = 0 the pair is pvob = near, other = far; for i = 1 it is reversed. The
    // first match prints the command and ends the loop.
    for (int i = 0; i < 2; ++i) {
      vobh_t pvob = vobs[i], other = vobs[1 - i];
      if (pvob == nullptr || other == nullptr) continue;
      int kind = 0;
      if (tbs_status_t st = f.check(map_get_vob_type(pvob, &kind), __LINE__); st != 0) return st;
      if (kind != MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) continue;
      // The AdminVOB type as the other VOB names it, and the two VOBs' selectors.
      const End &at_other = other == d.near.vobh ? d.near : d.far;
      char type_name[256] = "", other_sel[1024] = "", pvob_sel[1024] = "";
      tbs_dbid_t other_vob = 0, pvob_obj = 0;
      // The names are best effort: a failed lookup leaves an empty string in the printed command
      // and does not stop the deletion.
      if (at_other.type != 0) (void)map_obj_get_name(other, at_other.type, sizeof type_name, type_name);
      if (map_get_wk_obj(other, w::kWkVobObject, &other_vob) == 0)
        (void)obj_get_selector(other, other_vob, sizeof other_sel, other_sel);
      if (map_get_wk_obj(pvob, w::kWkVobObject, &pvob_obj) == 0)
        (void)obj_get_selector(pvob, pvob_obj, sizeof pvob_sel, pvob_sel);
      // Large enough for the longest parts: 15 characters of fixed text, 255 for the type, two
      // selectors of 1023, two spaces and the terminator make 2319 bytes.
      char command[2600];
      snprintf(command, sizeof command, "qltool mkhlink %s %s %s", type_name, other_sel,
               pvob_sel);
      imsg_print(IMSG_KIND_WARNING, vob::hlinkw::table(), w::kMsgAdminPvob, command);
      break;
    }
  }
  return 0;
}

// Appends an "rmhlink" entry in the current VOB with `event` as its events list.  The near
// part (`near`) stores a received entry without an id in this replica's own encoding: it has
// not been numbered by its replica; the far part keeps a received entry as it came.
tbs_status_t log_removal(Hop &hop, Deletion &d, tbs_dbid_t event, bool replaying, bool near) {
  vob::logw::Frame &f = hop.f();
  if (!d.loggable) return 0;
  // When the VOB is replaying but this call was given no entry, the removal is a by-product of
  // another operation's replay and gets no entry of its own.
  if (!replaying && map_is_replaying(f.vobh()) != 0) return 0;
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__); st != 0)
    return st;
  if (replicated == 0) return 0;
  vob_oplog_data_t payload{};
  payload.op = kOplogRmhlink;
  payload.u.rmhlink.hlink_oid = d.hlink_oid;
  return f.append(&payload, event, __LINE__, near);
}

// Takes away what the far VOB holds: its arrow, the end's side effects and event, and a log entry
// if that VOB is not also the hyperlink's. It runs before near_part, so the hyperlink object still
// exists while it works.
tbs_status_t far_part(Hop &hop, Deletion &d, bool replaying) {
  End &e = d.far;
  tbs_status_t st = hop.to(e.vobh, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::logw::Frame &f = hop.f();
  const bool same_vob = e.vobh == d.near_vobh;
  if (e.obj != 0 && e.type != 0) {
    // The hyperlink's dbid is meaningful only in its own VOB, so 0 is passed when the far end is
    // in a different one.
    st = f.check(acc_check_modify_hlink(w::kOpRmhlink, e.vobh, e.obj, e.type,
                                        same_vob ? d.hlink : 0, d.access, 0, 1, 0, 1),
                 __LINE__);
    if (st != 0) return st;
  }
  vob_wkobj_t wk = 0;
  st = f.check(w::wk_number(e.vobh, e.type, &wk), __LINE__);
  if (st == 0) st = f.check(hlink_check_internal_type(e.type, e.vobh, wk, d.internal, 0), __LINE__);
  if (st != 0) return st;
  // The arrow goes before the side effects, which count the links left on the object to decide
  // whether a flag can be cleared.
  st = f.check_db(db_arrow_delete(f.dbh(), uint32_t(e.arrow->hlinkh)), __LINE__);
  if (st != 0) return st;
  const bool hlink_here = same_vob && !d.handle_only;
  if (d.have_info || ((wk == w::kWkIntegrate || wk == w::kWkFoundation) && !hlink_here)) {
    st = hlink_w_delete_side_effects(hop, d, e, wk, true, hlink_here);
    if (st != 0) return st;
  }
  tbs_dbid_t event = 0;
  if (e.obj != 0 && d.event != nullptr) {
    st = f.check(obj_add_event_com(e.vobh, e.obj, w::kEvModifyMeta, w::kOpRmhlink, e.type,
                                   d.event, d.comment, w::kCommentPrepend, &event),
                 __LINE__);
    if (st != 0) return st;
  }
  // With both ends in one VOB near_part writes the entry, and logging here too would record the
  // removal twice. A handle-only deletion has a null near_vobh, so it counts as a different VOB
  // and is logged here.
  if (!same_vob) return log_removal(hop, d, event, replaying, false);
  return 0;
}

// Finishes the deletion in the hyperlink's own VOB. The hyperlink object goes last before the log
// entry, because the access checks and side effects ahead of it still deal with an existing
// hyperlink.
tbs_status_t near_part(Hop &hop, Deletion &d, bool replaying) {
  End &e = d.near;
  tbs_status_t st = hop.to(d.near_vobh, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::logw::Frame &f = hop.f();
  // With both ends in one VOB, far_part has already deleted the arrow there, so a second delete is
  // skipped.
  if (d.far.vobh != d.near_vobh && e.arrow != nullptr) {
    st = f.check_db(db_arrow_delete(f.dbh(), uint32_t(e.arrow->hlinkh)), __LINE__);
    if (st != 0) return st;
  }
  if (e.obj != 0 && d.event != nullptr) {
    // Not used further: the log entry carries the VOB object's event, made below, and not the one
    // of the near end's object.
    tbs_dbid_t ignored = 0;
    st = f.check(obj_add_event_com(e.vobh, e.obj, w::kEvModifyMeta, w::kOpRmhlink, e.type,
                                   d.event, d.comment, w::kCommentPrepend, &ignored),
                 __LINE__);
    if (st != 0) return st;
  }
  vob_wkobj_t wk = 0;
  st = f.check(w::wk_number(d.near_vobh, e.type, &wk), __LINE__);
  if (st == 0)
    st = f.check(hlink_check_internal_type(e.type, d.near_vobh, wk, d.internal, 1), __LINE__);
  if (st == 0 && d.have_info) st = hlink_w_delete_side_effects(hop, d, e, wk, false, true);
  if (st != 0) return st;
  // Must follow the near object's event, which uses the "removed" text. From here on the same
  // buffer holds the "destroyed" text for the VOB object's event.
  if (!replaying && d.have_idstr)
    (void)imsg_sprintf(d.comment, vob::hlinkw::table(), w::kMsgDestroyed, d.idstr);
  tbs_dbid_t event = 0;
  if (d.event != nullptr) {
    tbs_dbid_t vob_obj = 0;
    st = f.check(map_get_wk_obj(d.near_vobh, w::kWkVobObject, &vob_obj), __LINE__);
    if (st == 0)
      st = f.check(obj_add_event_com(d.near_vobh, vob_obj, w::kEvDestroySub, w::kOpRmhlink,
                                     e.type, d.event, d.comment, w::kCommentPrepend, &event),
                   __LINE__);
    if (st != 0) return st;
  }
  // After this the hyperlink can no longer be asked for its oid; log_removal relies on the copy
  // that hlink_delete stored in hlink_oid beforehand.
  st = f.check(obj_delete(d.near_vobh, d.hlink, d.event), __LINE__);
  if (st != 0) return st;
  return log_removal(hop, d, event, replaying, true);
}

// Chooses the near and far ends from the information record.
void choose_ends(Deletion &d) {
  hlink_hlinkh_info_t &i = d.info;
  End from{i.from_vobh, i.from_obj, i.from_type, false, i.from_arrow};
  End to{i.to_vobh, i.to_obj, i.to_type, true, i.to_arrow};
  if (i.from_vobh != nullptr && i.from_vobh == d.near_vobh) {
    d.near = from;
    d.far = to;
  } else {
    d.near = to;
    d.far = from;
  }
  // A reported missing arrow counts only when the far end is in another VOB. When set,
  // hlink_delete skips far_part altogether.
  d.far_arrow_missing = d.far.arrow == nullptr ||
                        (i.arrow_missing != 0 && d.far.vobh != d.near_vobh);
}

}  // namespace

extern "C" {

// Deletes by hyperlink id, by handle, or by replaying a log entry. The first steps reduce all
// three to a filled Deletion; the access check on the near end, far_part and near_part then run in
// that order, and the first failure ends the call.
tbs_status_t hlink_delete(vobh_t vobh, tbs_dbid_t hlink, tbs_dbid_t hlinkh, int access,
                          int eclipse_warn, int internal, int local_only,
                          const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                          int loggable) {
  static constexpr const char kName[] = "hlink_delete";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWDeleteModule)) return TBS_ST_ERROR;
  // A hyperlink and a handle exclude each other, and both may be 0 only for a replay, which finds
  // its target through the oid in the entry.
  if ((hlink != 0 && hlinkh != 0) || (hlink == 0 && hlinkh == 0 && entry == nullptr))
    return hlink_w_delete_invalid(kName, __LINE__);
  Deletion d;
  d.start = vobh;
  d.hlink = hlink;
  d.hlinkh = hlinkh;
  d.access = access;
  d.eclipse_warn = eclipse_warn != 0;
  d.internal = internal != 0;
  d.local_only = local_only != 0;
  d.event = event;
  d.loggable = loggable != 0;
  Hop hop(kName, kHlinkWDeleteModule);
  tbs_status_t st = hop.to(vobh, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{kOplogRmhlink, 0, nullptr}};
    st = hop.f().replay(entry, kKinds, 1, __LINE__);
    if (st != 0) return st;
    // The event comes from the entry and replaces the one the caller passed.
    d.event = hop.f().event();
    d.hlink_oid = hop.f().payload().u.rmhlink.hlink_oid;
    tbs_dbid_t h = 0;
    st = hlink_find_arrow(vobh, &d.hlink_oid, &h);
    if (st == TBS_ST_NOT_FOUND) {
      tbs_oid_t marked = TBS_OID_NULL;
      reinterpret_cast<unsigned char *>(&marked)[sizeof marked - 1] = 2;
      return hop.f().failed(hlink_w_delete_missing(marked), __LINE__);
    }
    if (st != 0) return hop.f().failed(st, __LINE__);
    db_dbid_t here = 0;
    // The arrow shows that this VOB takes part in the link; this lookup shows which part it has.
    // If the hyperlink object itself is here, it is deleted by id, otherwise the arrow found above
    // serves as the handle.
    const int32_t db = db_obj_oid_to_dbid(hop.f().dbh(), &d.hlink_oid, &here);
    if (db == 0) {
      d.hlink = here;
    } else if (db == DB_S_DBID_NOT_FOUND || db == DB_S_NOT_FOUND) {
      d.hlinkh = h;
    } else {
      return hop.f().check_db(db, __LINE__);
    }
  }
  if (d.hlink == 0) {
    // Only a handle: its hyperlink, when it can be reached, is deleted from its own VOB.
    st = hlink_hlinkh_get_info(vobh, d.hlinkh, STG_AREA_HEAP, 1, &d.info);
    if (st != 0) return hop.f().failed(st, __LINE__);
    d.have_info = true;
    if (d.info.hlink_unavailable != 0 || d.info.hlink_vobh == nullptr || d.info.hlink == 0) {
      d.handle_only = true;
    } else {
      d.hlink = d.info.hlink;
      st = hop.to(d.info.hlink_vobh, MAP_DB_INTENT_WRITE, __LINE__);
      if (st != 0) return st;
    }
    if (!d.handle_only) {
      (void)hlink_free_hlink_info(&d.info);
      // The record is filled again by hlink_get_info below. Without this reset, a failure before
      // then would make the destructor free the old contents twice.
      d.have_info = false;
    }
  }
  if (!d.handle_only) {
    d.near_vobh = hop.vobh();
    // The object's type is verified only when tracing is on at level 1; in other runs the calls
    // below are the first to meet a wrong id.
    if (imsg_should_trace(vob::hlinkw::kHlinkSubsystem, 1)) {
      int32_t m = 0;
      if (d.hlink == 0) return hop.f().failed(hlink_w_delete_invalid(kName, __LINE__), __LINE__);
      st = hop.f().check(map_obj_get_mtype(d.near_vobh, d.hlink, &m), __LINE__);
      if (st != 0) return st;
      if (m != 10) {
        tbs_log_int_error(vob::hlinkw::kHlinkSubsystem, vob::vob_table(), w::kVobNotSupported,
                          kHlinkWDeleteModule, __LINE__, nullptr, kName, utl_mtype_to_str(m));
        return hop.f().failed(TBS_ST_ERROR, __LINE__);
      }
    }
    // Read while the hyperlink still exists, since the log entries of both parts need it.
    st = hop.f().check(map_obj_get_oid(d.near_vobh, d.hlink, &d.hlink_oid), __LINE__);
    if (st != 0) return st;
    st = hlink_get_info(d.near_vobh, d.hlink, STG_AREA_HEAP, d.local_only ? 1 : 0, &d.info);
    if (st != 0) return hop.f().failed(st, __LINE__);
    d.have_info = true;
    choose_ends(d);
    // Applies only to a deletion by hyperlink id. The hyperlink and its near end must be
    // available; an unavailable far end is accepted only if its arrow is reported missing, since
    // there is then nothing to remove over there.
    if (!replaying && hlinkh == 0) {
      const bool near_unavailable =
          d.near.is_to ? d.info.to_unavailable != 0 : d.info.from_unavailable != 0;
      const bool far_unavailable =
          d.near.is_to ? d.info.from_unavailable != 0 : d.info.to_unavailable != 0;
      if (d.info.hlink_unavailable != 0 || near_unavailable ||
          (far_unavailable && d.info.arrow_missing == 0)) {
        imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgCantDelete);
        return hop.f().failed(TBS_ST_ERROR, __LINE__);
      }
    }
    // The id string is fetched before anything is deleted, and serves for both the "removed" and
    // the "destroyed" text.
    if (!replaying && !d.local_only) {
      st = hlink_get_idstr(d.near_vobh, d.hlink, sizeof d.idstr, d.idstr);
      if (st != 0) return hop.f().failed(st, __LINE__);
      d.have_idstr = true;
      (void)imsg_sprintf(d.comment, vob::hlinkw::table(), w::kMsgRemoved, d.idstr);
    }
  } else {
    // The handle's arrow alone: it is the far arrow, here; its to object is the far object.
    hlink_hlinkh_arrow_t *a = &d.own_arrow;
    // The arrow is stored inside d because far.arrow has to stay valid until far_part is done.
    // d.hlink remains 0 on this path, so near_part is not run.
    st = hlink_hlinkh_get_arrow(vobh, d.hlinkh, a);
    if (st != 0) return hop.f().failed(st, __LINE__);
    d.near_vobh = nullptr;
    d.far = End{};
    d.far.vobh = vobh;
    d.far.is_to = true;
    d.far.type = a->hltype;
    d.far.arrow = a;
    d.hlink_oid = a->hlink;
    if (!vob::is_null(a->to_obj)) {
      db_dbid_t here = 0;
      const int32_t db = db_obj_oid_to_dbid(hop.f().dbh(), &a->to_obj, &here);
      if (db == 0) {
        d.far.obj = here;
      } else if (db == DB_S_DBID_NOT_FOUND || db == DB_S_NOT_FOUND) {
        // A replay stops here and reports the oid it lacks. Outside a replay far.obj stays 0, and
        // the arrow is deleted without an access check, side effects or event for the object.
        if (replaying) return hop.f().failed(hlink_w_delete_missing(a->to_obj), __LINE__);
      } else {
        return hop.f().check_db(db, __LINE__);
      }
    }
    // No id string without the hyperlink: the comment stays empty.
    d.far_arrow_missing = false;
  }
  // near_part makes no access check of its own. Doing it here, ahead of both parts, means a
  // refusal at the near end returns before either part has changed anything.
  if (d.near_vobh != nullptr && d.near.obj != 0) {
    st = hop.to(d.near_vobh, MAP_DB_INTENT_WRITE, __LINE__);
    if (st == 0)
      st = hop.f().check(acc_check_modify_hlink(w::kOpRmhlink, d.near_vobh, d.near.obj,
                                                d.near.type, d.hlink, access, 0, internal,
                                                d.near.is_to ? 0 : 1, 1),
                         __LINE__);
    if (st != 0) return st;
  }
  // Local-only limits the far part to the VOB the hop is in now. A far end in another VOB then
  // keeps its arrow and only near_part runs; in a handle-only deletion the far VOB is the current
  // one, so its arrow is still deleted.
  const bool far_allowed =
      d.far.vobh != nullptr && (!d.local_only || d.far.vobh == hop.vobh());
  if (!d.far_arrow_missing && far_allowed) {
    st = far_part(hop, d, replaying);
    if (st != 0) return st;
  }
  if (d.hlink != 0 && !d.handle_only) {
    st = near_part(hop, d, replaying);
    if (st != 0) return st;
  }
  return hop.end(__LINE__);
}

// Rewrites one end by reading the arrow, deleting it and creating it again with the changed oid,
// all in one transaction. The new arrow's id is not passed back, so callers must not count on
// hlinkh still naming it.
tbs_status_t hlink_hlinkh_update_oid(vobh_t vobh, tbs_dbid_t hlinkh, int end,
                                     const tbs_oid_t *oid) {
  static constexpr const char kName[] = "hlink_hlinkh_update_oid";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (vobh == nullptr || hlinkh == 0 || oid == nullptr)
    return hlink_w_delete_invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWDeleteModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, vob::hlinkw::kHlinkSubsystem, kName, kHlinkWDeleteModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  db_dbid_t type = 0;
  tbs_oid_t hv{}, h{}, fv{}, fo{}, tv{}, to{};
  st = t.check_db(db_arrow_get(t.dbh(), uint32_t(hlinkh), &type, &hv, &h, &fv, &fo, &tv, &to),
                  __LINE__);
  if (st == 0) st = t.check_db(db_arrow_delete(t.dbh(), uint32_t(hlinkh)), __LINE__);
  if (st != 0) return st;
  // An end of 0 replaces the to object and any other value the from object. The other values go
  // back exactly as they were read.
  if (end == 0) to = *oid;
  else fo = *oid;
  db_dbid_t fresh = 0;
  st = t.check_db(db_arrow_create(t.dbh(), type, &hv, &h, &fv, &fo, &tv, &to, &fresh), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Counts the hyperlinks of one predefined type on an object, in the direction given by from. On an
// error after the arguments are accepted, *count is 0, because the running total is copied out
// only at the end.
tbs_status_t hlink_count_wk_hlinks(vob_wkobj_t number, int from, int32_t *count, vobh_t vobh,
                                   tbs_dbid_t obj) {
  static constexpr const char kName[] = "hlink_count_wk_hlinks";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWDeleteModule)) return TBS_ST_ERROR;
  if (count == nullptr || obj == 0) return hlink_w_delete_invalid(kName, __LINE__);
  *count = 0;
  tbs_dbid_t type = 0;
  tbs_status_t st = map_get_wk_obj(vobh, number, &type);
  // A predefined type the VOB does not define has no hyperlinks.
  if (st == TBS_ST_NOT_FOUND || (st == 0 && type == 0)) return 0;
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  int32_t total = 0;
  do {
    tbs_dbid_t batch[kCountBatch];
    int32_t n = 0;
    st = obj_next_hlinks(vobh, obj, type, from, &cursor, kCountBatch, batch, &n);
    if (st != 0) {
      // A failure in mid-scan can leave the cursor open, and it must be closed here. On the normal
      // path the loop ends once the cursor has become null.
      if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
      return st;
    }
    // Adds the number actually returned, as a batch may be short: 23 links could arrive as 10, 10
    // and 3.
    total += n;
  } while (cursor != nullptr);
  *count = total;
  return 0;
}

// Sums both guard types in the direction from = 0, which fits the caller that looks at the to end.
// One link of the first type and two of the second give 3. On an error *count may hold a partial
// sum, so check the status first.
tbs_status_t hlink_count_guard_hlinks(vobh_t vobh, tbs_dbid_t obj, int32_t *count) {
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, "hlink_count_guard_hlinks");
  if (count == nullptr) return hlink_w_delete_invalid("hlink_count_guard_hlinks", __LINE__);
  *count = 0;
  for (const vob_wkobj_t n : {w::kWkIndependentGuard, w::kWkGuard2}) {
    int32_t c = 0;
    const tbs_status_t st = hlink_count_wk_hlinks(n, 0, &c, vobh, obj);
    if (st != 0) return st;
    *count += c;
  }
  return 0;
}

tbs_status_t hlink_count_dep_hlinks(vobh_t vobh, tbs_dbid_t obj, int32_t *count) {
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, "hlink_count_dep_hlinks");
  if (count == nullptr) return hlink_w_delete_invalid("hlink_count_dep_hlinks", __LINE__);
  *count = 0;
  // Walks the dependency types as a numeric range, so their numbers must stay contiguous, with
  // start-to-start lowest and end-to-end highest.
  for (vob_wkobj_t n = w::kWkStartToStartDep; n <= w::kWkEndToEndDep; ++n) {
    // Both directions count, because an object is marked dependent whichever end of the link it
    // is.
    for (const int from : {0, 1}) {
      int32_t c = 0;
      const tbs_status_t st = hlink_count_wk_hlinks(n, from, &c, vobh, obj);
      if (st != 0) return st;
      *count += c;
    }
  }
  return 0;
}

}  // extern "C"
