// Removing a view's references from one VOB when the view goes: the view's reference counts of
// derived objects, its checkouts with their cross-VOB hyperlinks, its work or stream entries,
// its derived objects and configuration records, and so the view object itself.  The work is
// spread over short transactions; a failure leaves what was removed removed, and a later call
// goes on with what is left.
#include "vob/object/ob_viewref_w.h"

#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "tbs/tbs_uuid.h"
#include "vob/activity/procdef_w.h"
#include "vob/activity/sfm_view.h"
#include "vob/activity/work.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_w.h"
#include "vob/version/ver.h"

namespace {
namespace ob_viewref_w {

using vob::logw::Frame;
using vob::logw::Trans;

constexpr vob::objr::Facility kViewRef{"vob/ob", "ob_viewref_w"};

constexpr int kObViewrefWVobInTrans =
    16;  // "Can't perform operation "%s" while transaction in progress.\n"
constexpr int kMsgCkoutNotRemoved = 90;
constexpr int kMsgRefsLeft = 91;
constexpr int kMsgNewDos = 97;
constexpr int kMsgXvobNotRemoved = 112;

// Batches: reference counts and derived objects 32 at a time, checkouts and hyperlinks 16.
constexpr int32_t kRefBatch = 32;
constexpr int32_t kObViewrefWCkoutBatch = 16;
constexpr int32_t kObViewrefWHlinkBatch = 16;

constexpr vob_oplog_op_t kObViewrefWOpUncheckout = 37;
constexpr vob_oplog_op_t kOpUncheckout176 = 176;
// From this feature level an uncheckout entry also says whether a pending reservation goes.
constexpr int32_t kLevelUncheckout176 = 6;
// From this feature level the view's place is in the project model, not in work entries.
constexpr int32_t kLevelProjectModel = 7;

tbs_status_t in_trans(const char *routine, int line) {
  tbs_log_int_error(kViewRef.subsystem, vob::vob_table(), kObViewrefWVobInTrans, kViewRef.module,
                    line, nullptr, routine);
  return TBS_ST_ERROR;
}

// A cursor closed on every way out.
struct Cursor {
  vobh_t v;
  ob_cursor_t *c = nullptr;
  explicit Cursor(vobh_t vobh) : v(vobh) {}
  Cursor(const Cursor &) = delete;
  Cursor &operator=(const Cursor &) = delete;
  ~Cursor() {
    if (c != nullptr) (void)ob_cursor_close(v, &c);
  }
};

// A database cursor kept across the short transactions of a walk.  A walk that stops early
// closes it in a transaction of its own, so that the server does not keep the scan for the
// rest of the session.
struct DbCursor {
  vobh_t v;
  int32_t area;
  db_rcursor_h_t c = 0;
  DbCursor(vobh_t vobh, int32_t db_area) : v(vobh), area(db_area) {}
  DbCursor(const DbCursor &) = delete;
  DbCursor &operator=(const DbCursor &) = delete;
  ~DbCursor() {
    if (c == 0) return;
    Trans t(v, kViewRef.subsystem, "ob_delete_view_refs", kViewRef.module);
    if (t.start_in(area, MAP_DB_INTENT_READ, __LINE__) == 0) {
      (void)db_cursor_close(t.dbh(), &c);
      (void)t.end(__LINE__);
    }
  }
};

// Whether the local replica masters the checkout; always so in an unreplicated VOB.
tbs_status_t masters(vobh_t v, bool replicated, tbs_dbid_t local, const vob_ckout_info_t &ck,
                     bool *ours) {
  *ours = true;
  if (!replicated) return 0;
  tbs_dbid_t master = 0;
  const tbs_status_t st = ver_ckout_get_master(v, &ck, &master);
  if (st == 0) *ours = master == local;
  return st;
}

// A hyperlink to remove: its arrow, its handle here and the checked-out version holding it.
struct XvobLink {
  hlink_hlinkh_arrow_t arrow;
  tbs_dbid_t hlinkh;
  tbs_dbid_t version;
};

// The view's hyperlinks that leave this VOB or are held elsewhere, read in one transaction.
tbs_status_t gather_xvob(Trans &t, const tbs_uuid_t *view, bool replicated, tbs_dbid_t local,
                         const tbs_oid_t &own, std::vector<XvobLink> *stack) {
  vobh_t v = t.vobh();
  Cursor ckouts(v);
  vob_ckout_info_t batch[kObViewrefWCkoutBatch];
  do {
    int32_t got = 0;
    tbs_status_t st =
        t.check(ob_next_ckouts(v, view, &ckouts.c, kObViewrefWCkoutBatch, batch, &got), __LINE__);
    if (st != 0) return st;
    for (int32_t i = 0; i < got; ++i) {
      bool ours = true;
      if ((st = t.check(masters(v, replicated, local, batch[i], &ours), __LINE__)) != 0)
        return st;
      if (!ours) continue;
      const tbs_dbid_t version = batch[i].ckout_ver_dbid;
      for (const int from : {1, 0}) {
        Cursor links(v);
        tbs_dbid_t hlinkhs[kObViewrefWHlinkBatch];
        do {
          int32_t n = 0;
          st = t.check(
              obj_next_hlinks(v, version, 0, from, &links.c, kObViewrefWHlinkBatch, hlinkhs, &n),
              __LINE__);
          if (st != 0) return st;
          for (int32_t k = 0; k < n; ++k) {
            XvobLink rec{};
            rec.hlinkh = hlinkhs[k];
            rec.version = version;
            if ((st = t.check(hlink_hlinkh_get_arrow(v, hlinkhs[k], &rec.arrow), __LINE__)) != 0)
              return st;
            const bool held_here = tbs_oid_eq(&rec.arrow.hlink_vob, &own) != 0;
            if (held_here && tbs_oid_eq(&rec.arrow.from_vob, &rec.arrow.to_vob) != 0)
              continue;
            stack->push_back(rec);
          }
        } while (links.c != nullptr);
      }
    }
  } while (ckouts.c != nullptr);
  return 0;
}

tbs_status_t remove_xvob(vobh_t v, const vob_event_info_t *event, const tbs_oid_t &own,
                         const XvobLink &rec) {
  char own_text[64], hlink_text[64], vob_text[64];
  (void)tbs_oid_to_str(&own, own_text);
  if (imsg_trace_wanted(kViewRef.subsystem, 2)) {
    (void)tbs_oid_to_str(&rec.arrow.hlink, hlink_text);
    (void)tbs_oid_to_str(&rec.arrow.hlink_vob, vob_text);
    imsg_print(IMSG_KIND_TRACE, "xvob hlink arrow oid %s @ voboid %s\n", -1, hlink_text,
               vob_text);
  }
  vobh_t holder = v;
  tbs_status_t st = 0;
  if (tbs_oid_eq(&rec.arrow.hlink_vob, &own) == 0)
    st = map_vob_oid_to_vobh(&rec.arrow.hlink_vob, 1, &holder, nullptr);
  tbs_dbid_t hlink = 0;
  if (st == 0) st = map_obj_oid_to_dbid(holder, &rec.arrow.hlink, &hlink);
  // A holder that cannot be reached leaves only this VOB's half to clean.
  if (st != 0)
    return obj_cleanup_broken_ver_hlink(v, rec.hlinkh, event, rec.version, own_text, st);
  st = hlink_delete(holder, hlink, 0, 0, 0, 0, 0, event, nullptr, 1);
  if (st != 0) {
    (void)tbs_oid_to_str(&rec.arrow.hlink_vob, vob_text);
    imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), kMsgXvobNotRemoved, vob_text,
               int(hlink), tbs_strerror(st));
  }
  return st;
}

// The view object's dbid, 0 when the VOB no longer knows the view.
tbs_status_t find_view(Trans &t, const tbs_uuid_t *view, tbs_dbid_t *dbid) {
  *dbid = 0;
  db_dbid_t found = 0;
  const int32_t db = db_view_find(t.dbh(), view, &found);
  if (db == DB_S_NOT_FOUND) return 0;
  tbs_status_t st = t.check_db(db, __LINE__);
  if (st == 0) *dbid = found;
  return st;
}

tbs_status_t find_view_now(vobh_t v, const tbs_uuid_t *view, tbs_dbid_t *dbid) {
  Trans t(v, kViewRef.subsystem, "ob_delete_view_refs", kViewRef.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st == 0) st = find_view(t, view, dbid);
  if (st == 0) st = t.end(__LINE__);
  return st;
}

// The view's reference counts lowered to nothing, a batch per pair of transactions.
tbs_status_t lower_ref_counts(vobh_t v, const tbs_uuid_t *view) {
  static constexpr const char kName[] = "ob_delete_view_refs";
  DbCursor cursor(v, MAP_DB_AREA_DO_REFS);
  do {
    tbs_oid_t dos[kRefBatch];
    int32_t counts[kRefBatch];
    int32_t got = 0;
    {
      Trans t(v, kViewRef.subsystem, kName, kViewRef.module);
      tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_READ, __LINE__);
      if (st != 0) return st;
      st = t.check_db(
          db_do_lc_next_view_link_counts(t.dbh(), view, &cursor.c, kRefBatch, dos, counts, &got),
          __LINE__);
      if (st != 0) return st;
      if ((st = t.end(__LINE__)) != 0) return st;
    }
    if (got == 0) continue;
    Trans t(v, kViewRef.subsystem, kName, kViewRef.module);
    tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    for (int32_t i = 0; i < got; ++i)
      if ((st = t.check(do_oid_update_ref(v, &dos[i], view, -counts[i]), __LINE__)) != 0)
        return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  } while (cursor.c != 0);
  return 0;
}

// The view's checkouts this replica masters, deleted in one write transaction.
tbs_status_t remove_ckouts(vobh_t v, const tbs_uuid_t *view, const vob_event_info_t *event,
                           bool replicated, tbs_dbid_t local, int32_t level, bool *skipped) {
  Frame f(v, kViewRef.subsystem, "ob_delete_view_refs", kViewRef.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  Cursor ckouts(v);
  vob_ckout_info_t batch[kObViewrefWCkoutBatch];
  do {
    int32_t got = 0;
    st = f.check(ob_next_ckouts(v, view, &ckouts.c, kObViewrefWCkoutBatch, batch, &got), __LINE__);
    if (st != 0) return st;
    for (int32_t i = 0; i < got; ++i) {
      bool ours = true;
      if ((st = f.check(masters(v, replicated, local, batch[i], &ours), __LINE__)) != 0)
        return st;
      if (!ours) {
        *skipped = true;
        continue;
      }
      const tbs_dbid_t version = batch[i].ckout_ver_dbid;
      tbs_oid_t oid{};
      if ((st = f.oid_of(version, &oid, __LINE__)) != 0) return st;
      st = procdef_disassoc_with_ver(v, version);
      if (st != 0 && st != TBS_ST_NOT_FOUND) return f.failed(st, __LINE__);
      if ((st = obj_delete(v, version, event)) != 0) {
        imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), kMsgCkoutNotRemoved, long(version));
        return f.failed(TBS_ST_ERROR, __LINE__);
      }
      if (!replicated) continue;
      vob_oplog_data_t payload{};
      if (level < kLevelUncheckout176) {
        payload.op = kObViewrefWOpUncheckout;
        payload.u.uncheckout.ckout_ver_oid = oid;
      } else {
        payload.op = kOpUncheckout176;
        payload.u.uncheckout_176.ckout_ver_oid = oid;
        payload.u.uncheckout_176.clear_pending_reserve = 0;
      }
      if ((st = f.append(&payload, 0, __LINE__)) != 0) return st;
    }
  } while (ckouts.c != nullptr);
  return f.end(__LINE__);
}

// One batch of the view's derived objects (count 0: none left).
tbs_status_t next_dos(vobh_t v, tbs_dbid_t view, db_rcursor_h_t *cursor, db_dbid_t *dos,
                      int32_t *got) {
  Trans t(v, kViewRef.subsystem, "ob_delete_view_refs", kViewRef.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  st = t.check_db(db_view_next_dos(t.dbh(), uint32_t(view), cursor, kRefBatch, dos, got),
                  __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // namespace ob_viewref_w
}  // namespace

extern "C" {

tbs_status_t ob_destroy_view_ckout_xvob_hlinks(vobh_t v, const tbs_uuid_t *view_uuid,
                                               const vob_event_info_t *event, tbs_dbid_t local) {
  static constexpr const char kName[] = "ob_destroy_view_ckout_xvob_hlinks";
  vob::trace_called(ob_viewref_w::kViewRef.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, ob_viewref_w::kViewRef.module)) return TBS_ST_ERROR;
  if (view_uuid == nullptr) return vob::objr::invalid(ob_viewref_w::kViewRef, kName, __LINE__);
  if (map_db_trans_in_progress(v) != 0) return ob_viewref_w::in_trans(kName, __LINE__);
  int replicated = 0;
  tbs_status_t st = map_is_replicated(v, &replicated);
  if (st != 0) return st;
  tbs_oid_t own{};
  std::vector<ob_viewref_w::XvobLink> stack;
  {
    vob::logw::Trans t(v, ob_viewref_w::kViewRef.subsystem, kName, ob_viewref_w::kViewRef.module);
    if ((st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    if ((st = t.check(map_get_vob_oid(v, &own), __LINE__)) != 0) return st;
    if ((st = ob_viewref_w::gather_xvob(t, view_uuid, replicated != 0, local, own, &stack)) != 0)
      return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  while (!stack.empty()) {
    const ob_viewref_w::XvobLink rec = stack.back();
    stack.pop_back();
    if ((st = ob_viewref_w::remove_xvob(v, event, own, rec)) != 0) return st;
  }
  return 0;
}

tbs_status_t ob_delete_view_refs(vobh_t v, const tbs_uuid_t *view_uuid,
                                 const vob_event_info_t *event) {
  static constexpr const char kName[] = "ob_delete_view_refs";
  vob::trace_called(ob_viewref_w::kViewRef.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, ob_viewref_w::kViewRef.module)) return TBS_ST_ERROR;
  if (view_uuid == nullptr) return vob::objr::invalid(ob_viewref_w::kViewRef, kName, __LINE__);
  if (map_db_trans_in_progress(v) != 0) return ob_viewref_w::in_trans(kName, __LINE__);
  tbs_dbid_t view = 0;
  int32_t level = 0;
  {
    vob::logw::Trans t(v, ob_viewref_w::kViewRef.subsystem, kName, ob_viewref_w::kViewRef.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    if ((st = ob_viewref_w::find_view(t, view_uuid, &view)) != 0) return st;
    if ((st = t.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  tbs_status_t st = ob_viewref_w::lower_ref_counts(v, view_uuid);
  if (st != 0 || view == 0) return st;

  int replicated = 0;
  if ((st = map_is_replicated(v, &replicated)) != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local)) != 0) return st;
  if ((st = ob_destroy_view_ckout_xvob_hlinks(v, view_uuid, event, local)) != 0) return st;
  bool skipped = false;
  if ((st = ob_viewref_w::remove_ckouts(v, view_uuid, event, replicated != 0, local, level,
                                        &skipped)) != 0)
    return st;

  if ((st = ob_viewref_w::find_view_now(v, view_uuid, &view)) != 0) return st;
  if (view != 0) {
    int kept = 0;
    if (level < ob_viewref_w::kLevelProjectModel) {
      st = work_rm_view(v, view, replicated, local, view_uuid, &kept);
    } else if (v->process_vob != 0) {
      st = sfm_view_unset_activity(v, view_uuid, event, nullptr);
      if (st == 0) st = utl_view_remove_stream(v, view_uuid, view, replicated, &kept);
    }
    if (st != 0) return st;
    if (kept != 0) skipped = true;
  }

  {
    ob_viewref_w::DbCursor cursor(v, MAP_DB_AREA_VOB);
    do {
      db_dbid_t dos[ob_viewref_w::kRefBatch];
      int32_t got = 0;
      if ((st = ob_viewref_w::next_dos(v, view, &cursor.c, dos, &got)) != 0) return st;
      for (int32_t i = 0; i < got; ++i)
        if ((st = do_delete(v, dos[i], 1, 0)) != 0) return st;
    } while (cursor.c != 0);
  }

  if ((st = ob_viewref_w::find_view_now(v, view_uuid, &view)) != 0) return st;
  if (view != 0 && (st = cr_delete_stranded_crs(v, view, 0, nullptr)) != 0) return st;

  if ((st = ob_viewref_w::find_view_now(v, view_uuid, &view)) != 0) return st;
  if (view != 0) {
    // Derived objects made since the sweep above belong to a build still running in the view.
    db_dbid_t dos[ob_viewref_w::kRefBatch];
    int32_t got = 0;
    {
      // Only whether there are any matters: the look ends with the first batch.
      ob_viewref_w::DbCursor cursor(v, MAP_DB_AREA_VOB);
      st = ob_viewref_w::next_dos(v, view, &cursor.c, dos, &got);
    }
    if (st != 0) return st;
    if (got != 0) {
      imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), ob_viewref_w::kMsgNewDos);
      return TBS_ST_ERROR;
    }
    if ((st = cr_delete_view_crs(v, view_uuid, view)) != 0) return st;
  }

  if ((st = ob_viewref_w::find_view_now(v, view_uuid, &view)) != 0) return st;
  if (skipped) {
    imsg_print(IMSG_KIND_WARNING, _ob_vob_msg_table_adr(), ob_viewref_w::kMsgRefsLeft);
    return 0;
  }
  if (view != 0) {
    imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), ob_viewref_w::kMsgRefsLeft);
    return TBS_ST_ERROR;
  }
  return 0;
}

}  // extern "C"
