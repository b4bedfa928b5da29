// Atomic checkin: checkouts grouped by VOB, every group's pre-operation triggers before any
// change, then per group the branch layer's three phases with one commit, the view update and
// the post-operation triggers.
#include "vob/viewutl/utl_atomic_v.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks/imsg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_fstat.h"
#include "utl_bracket_v.h"
#include "utl_garray.h"
#include "utl_pop_v.h"
#include "utl_viewutl_priv.h"
#include "view/clnt/view_mfs.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/mfs.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"
#include "vob/viewutl/utl_pname_v.h"
#include "vob_frame.h"

namespace {
namespace utl_atomic_v {

constexpr char kFacility[] = "vob/utl_atomic_v";
constexpr vob_op_t kOpCheckin = 13;
// Elements of this type get no data stored, no container update and no check for already
// checked-in data.
constexpr int32_t kMtypeDirElem = 2;
constexpr int32_t kDefaultLimit = 1000;
constexpr size_t kCapacity = 4;

// One VOB's elements: copies of the caller's records whose slot is their index there.
struct Group {
  vobh_t vobh = nullptr;
  // Owned by the group: created by garray_create, released in the destructor. Appending may move
  // the array, so take no lasting pointer into it while group_by_vob is still filling it.
  vob_utl_atomic_elem_t *elems = nullptr;
  size_t count = 0;
  // This vector and the three below run parallel to elems: prepare sizes them to count, and index
  // i means the same element in all of them.
  std::vector<branch_ckin_item_t> items;
  std::vector<tbs_fstat_db_t> fstats;
  std::vector<tbs_oid_t> src_oids;
  std::vector<int32_t> mtypes;
  Group() = default;
  // A copy would leave two groups owning one elems array, and both destructors would free it.
  Group(const Group &) = delete;
  Group &operator=(const Group &) = delete;
  // Groups live in a vector that moves them when it grows. Clearing o.elems leaves the moved-from
  // group with no array to release.
  Group(Group &&o) noexcept
      : vobh(o.vobh), elems(o.elems), count(o.count), items(std::move(o.items)),
        fstats(std::move(o.fstats)), src_oids(std::move(o.src_oids)),
        mtypes(std::move(o.mtypes)) {
    o.elems = nullptr;
  }
  ~Group() { vob::viewutl::garray_free(elems); }
};

// The caller's switches: sel_check is read only after the commit, in update_views, while
// preserve_time and identical_ok are just handed to the branch layer through each item.
struct Options {
  int sel_check, cr_only, preserve_time, identical_ok;
};

// The set flag tells an absent variable from one that reads as 0. Text that is not a number also
// reads as 0 through atoi.
int env_int(const char *name, bool *set) {
  const char *v = std::getenv(name);
  *set = v != nullptr;
  return v != nullptr ? std::atoi(v) : 0;
}

// The largest number of elements per VOB, read at every call.
int32_t limit() {
  bool set = false;
  const int n = env_int("QUILLON_ATOMIC_CHECKIN_LIMIT", &set);
  // Zero, negative and non-numeric settings fall back to the default, so a group of one element
  // always passes.
  return set && n >= 1 ? int32_t(n) : kDefaultLimit;
}

// Checks each record and copies it into the group of its VOB; groups stand in the order their VOBs
// first appear. Records for VOBs A, B, A give group A with slots 0 and 2, then group B with slot
// 1. Nothing is checked in here, so any refusal leaves the elements as they were.
tbs_status_t group_by_vob(vob_utl_atomic_elem_t *elems, int32_t count, std::vector<Group> *groups) {
  using vob::viewutl::say;
  for (int32_t i = 0; i < count; ++i) {
    vob_utl_atomic_elem_t rec = elems[i];
    vobh_t vobh = rec.vobh;
    if (vobh == nullptr || rec.branch == 0 || rec.elem == 0)
      return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
    tbs_dbid_t ckout = 0;
    tbs_status_t st = branch_get_ckout_ver(vobh, rec.branch, &rec.view_uuid, &ckout);
    if (st != 0) return st;
    vob_ob_vobh_t *vobhs = nullptr;
    tbs_dbid_t *acts = nullptr;
    int32_t n = 0, unavailable = 0;
    // Only the two counts matter: a checkout with an activity attached, or with one that is
    // unavailable, is refused. The arrays are released before the status is tested so that the
    // error return does not leak them.
    st = vob_utl_get_activities(vobh, ckout, 1, &vobhs, &acts, &n, &unavailable);
    vob_utl_free_array(vobhs);
    vob_utl_free_array(acts);
    if (st != 0) return st;
    if (n > 0 || unavailable > 0) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_ATOMIC_SFM);
      return TBS_ST_ERROR;
    }
    Group *g = nullptr;
    // The pointer is looked up afresh for each record because emplace_back below may move every
    // group.
    for (Group &each : *groups)
      if (each.vobh == vobh) g = &each;
    if (g == nullptr) {
      // Asked once per VOB, when its first record arrives.
      if (vob_ob_atomic_checkin_enabled(vobh) == 0) {
        say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_ATOMIC_NOT_ENABLED,
            map_get_any_vob_name(vobh));
        return TBS_ST_ERROR;
      }
      groups->emplace_back();
      g = &groups->back();
      g->vobh = vobh;
      if ((g->elems = vob::viewutl::garray_create<vob_utl_atomic_elem_t>(STG_AREA_HEAP,
                                                                         kCapacity)) == nullptr)
        return TBS_ST_ERROR;
    }
    // The caller's index travels with the copy, so atomic_checkin can write the new version back
    // to the right record.
    rec.slot = i;
    if (!vob::viewutl::garray_append(&g->elems, g->count, rec)) return TBS_ST_ERROR;
    ++g->count;
  }
  // Tested only once all records are grouped, so the message can give the full count. With the
  // default, 1000 elements of one VOB pass and 1001 are refused.
  const int32_t most = limit();
  for (const Group &g : *groups)
    if (g.count > size_t(most)) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_ATOMIC_TOO_MANY, int(g.count),
          map_get_any_vob_name(g.vobh), int(most));
      return TBS_ST_ERROR;
    }
  return 0;
}

// Every element's pre-operation triggers (post: its atomic post-operation triggers with the
// new version).
tbs_status_t fire(Group &g, bool post) {
  for (size_t i = 0; i < g.count; ++i) {
    vob_utl_atomic_elem_t &e = g.elems[i];
    vob::viewutl::TrigSession session;
    tbs_status_t st =
        post ? trig_checkin_atomic_post(g.vobh, e.pname, nullptr, e.elem, e.branch, nullptr, 0,
                                        e.view_tag, &e.view_uuid, &e.event, 0, &session.s)
             : trig_checkin(g.vobh, e.pname, nullptr, e.elem, e.branch, nullptr, 0, e.view_tag,
                            &e.view_uuid, &e.event, 0, &session.s);
    // A session that cannot be set up ends the loop in either mode, leaving the group's later
    // elements without triggers.
    if (st != 0) return st;
    // A pre-operation trigger can still refuse the checkin, so its status is returned. By the post
    // pass the version is committed, and the result of firing is dropped.
    if (post) {
      (void)trig_fire_post_triggers(g.vobh, &session.s, e.version);
    } else if ((st = trig_fire_pre_triggers(g.vobh, &session.s)) != 0) {
      return st;
    }
  }
  return 0;
}

tbs_status_t file_status(const char *pname, tbs_fstat_db_t *fs) {
  int err = 0;
  if (tbs_get_fstat_db(pname, 1, fs, &err) != 0) {
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgUnableToAccess, pname,
                             imsg_strerror(err));
    return TBS_ST_ERROR;
  }
  return 0;
}

// The object the view shows at `pname` (its VOB null when it lies in none).
void shown_object(const char *pname, vobh_t *vobh, tbs_oid_t *oid) {
  *oid = TBS_OID_NULL;
  if (map_mount_pname_to_vobh(pname, 1, 0, vobh) != 0) {
    *vobh = nullptr;
    return;
  }
  view_vstat_t vstat{};
  // A failed lookup clears only the object; the VOB stays set. Callers therefore have to test
  // both.
  if (view_get_xstat(pname, 1, &vstat, oid, nullptr, nullptr, nullptr) != 0) *oid = TBS_OID_NULL;
}

// The test hook: the 0-based index in its group whose record phase fails (-1: none).
int failing_index() {
  bool set = false;
  const int n = env_int("QUILLON_ATOMIC_CHECKIN_TEST", &set);
  // No index equals -1, so an unset variable fails nothing. A non-numeric value reads as 0 and
  // fails the first element of each group.
  return set ? n : -1;
}

// First phase: checks each element and fills the item that the two later phases work from. It runs
// before record opens the write transaction and stops at the first failure.
tbs_status_t prepare(Group &g, const Options &o) {
  using vob::viewutl::say;
  g.items.assign(g.count, branch_ckin_item_t{});
  g.fstats.assign(g.count, tbs_fstat_db_t{});
  g.src_oids.assign(g.count, TBS_OID_NULL);
  g.mtypes.assign(g.count, 0);
  for (size_t i = 0; i < g.count; ++i) {
    vob_utl_atomic_elem_t &e = g.elems[i];
    // group_by_vob puts only equal VOBs together; the phases rely on that, since they pass g.vobh
    // for every element.
    if (e.vobh != g.vobh) {
      tbs_log_int_error(kFacility, _utl_vob_msg_table_adr(),
                        vob::kUtlViewutlBase + vob::VIEWUTL_ROW_ATOMIC_NOT_SAME_VOB, __FILE__,
                        __LINE__, nullptr, g.elems[0].pname, e.pname);
      return TBS_ST_ERROR;
    }
    tbs_status_t st = map_obj_get_mtype(g.vobh, e.elem, &g.mtypes[i]);
    if (st != 0) return st;
    if (unix_nt_access(e.pname, 0) != 0) {
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgUnableToAccess,
                               e.pname, imsg_strerror(errno));
      return TBS_ST_ERROR;
    }
    vobh_t src_vobh = nullptr;
    shown_object(e.pname, &src_vobh, &g.src_oids[i]);
    // Warns when the view already shows a version of this same element at the path, rather than
    // other data. A lookup that fails along the way only skips the warning; the checkin goes on.
    if (src_vobh == g.vobh && g.mtypes[i] != kMtypeDirElem &&
        !tbs_oid_eq(&g.src_oids[i], &TBS_OID_NULL)) {
      tbs_dbid_t shown = 0, shown_elem = 0;
      int32_t kind = 0;
      if (map_obj_oid_to_dbid(g.vobh, &g.src_oids[i], &shown) == 0 &&
          map_obj_get_mtype(g.vobh, shown, &kind) == 0 && (kind == 3 || kind == 6 || kind == 8) &&
          ver_get_elem(g.vobh, shown, &shown_elem) == 0 && shown_elem == e.elem) {
        char id[1024];
        if (ver_get_idstr(g.vobh, shown, sizeof id, id) != 0) std::snprintf(id, sizeof id, "?");
        say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_DATA_CHECKED_IN_IS_ALREADY, e.pname,
            id);
      }
    }
    // Size and modification time are noted before any data is stored; store_data compares against
    // them afterwards.
    if ((st = file_status(e.pname, &g.fstats[i])) != 0) return st;
    branch_ckin_item_t &it = g.items[i];
    it.view_host = e.view_host;
    it.view_host_pname = e.view_stg;
    // Like event below, this points into g.elems, so that array must stay in place until record is
    // done with the items.
    it.view_uuid = &e.view_uuid;
    it.data_vobh = src_vobh;
    it.data_oid = g.src_oids[i];
    it.pname = e.pname;
    it.cr_only = o.cr_only;
    it.preserve_time = o.preserve_time;
    it.identical_ok = o.identical_ok;
    it.event = &e.event;
    it.log = 1;
    if ((st = branch_checkin_atomic_prep(g.vobh, e.branch, &it)) != 0) return st;
  }
  return 0;
}

// Second phase: stores the file data before record opens its transaction. With cr_only set there
// is nothing to store.
tbs_status_t store_data(Group &g, const Options &o) {
  if (o.cr_only != 0) return 0;
  for (size_t i = 0; i < g.count; ++i) {
    if (g.mtypes[i] == kMtypeDirElem) continue;
    vob_utl_atomic_elem_t &e = g.elems[i];
    branch_ckin_item_t &it = g.items[i];
    tbs_status_t st = branch_checkin_atomic_fs(g.vobh, e.branch, &it);
    if (st != 0) return st;
    // The file is examined again after its data was stored. If the size was 4096 in prepare and is
    // 4100 now, the stored data may not match the file, and the group fails before anything is
    // recorded.
    tbs_fstat_db_t now{};
    if ((st = file_status(e.pname, &now)) != 0) return st;
    if (now.size != g.fstats[i].size || now.mtime.tv_sec != g.fstats[i].mtime.tv_sec ||
        now.mtime.tv_usec != g.fstats[i].mtime.tv_usec) {
      vob::viewutl::say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_ATOMIC_FILE_MODIFIED,
                        e.pname);
      return TBS_ST_ERROR;
    }
    // Removes the separate data file the item names, but never the element's own path; whether
    // that one is kept is decided later through pop_view.
    if (it.data_pname[0] != '\0' && std::strcmp(it.data_pname, e.pname) != 0)
      (void)unix_nt_unlink(it.data_pname);
  }
  return 0;
}

// Third phase: records all the group's versions in one write transaction, stopping at the first
// failure.
tbs_status_t record(Group &g) {
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(g.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh);
  if (st != 0) return st;
  // With the hook set to 2, a group of three records items 0 and 1, fails at 2 and is aborted,
  // while a group of two never reaches the index and commits.
  const int failing = failing_index();
  for (size_t i = 0; i < g.count && st == 0; ++i)
    st = int(i) == failing ? TBS_ST_ERROR
                           : branch_checkin_atomic_dbw(g.vobh, g.elems[i].branch, &g.items[i]);
  // The commit makes every version of the group visible at once; nothing of a failed group
  // is recorded.
  if (st == 0) st = map_db_end_trans(g.vobh, &dbh);
  // Reached after a failed item or a failed commit. The abort is skipped if no transaction is open
  // any more, and its own status is dropped so that the first error is reported.
  if (st != 0 && map_db_trans_in_progress(g.vobh) != 0) (void)map_db_abort_trans(g.vobh, &dbh);
  return st;
}

// Runs after the commit, when the versions can no longer be taken back, so trouble here gives
// warnings or is ignored and never fails the checkin.
void update_views(Group &g, const Options &o) {
  using vob::viewutl::say;
  for (size_t i = 0; i < g.count; ++i) {
    vob_utl_atomic_elem_t &e = g.elems[i];
    branch_ckin_item_t &it = g.items[i];
    if (g.mtypes[i] != kMtypeDirElem && o.cr_only == 0)
      (void)ver_upd_cont_del_old(g.vobh, it.element, it.pred_cont, it.cont_status, it.new_cont);
    (void)obj_inval_obj(g.vobh, e.elem, e.view_tag, kOpCheckin, 1);
    vob::viewutl::PopIn in;
    in.vobh = g.vobh;
    in.pname = e.pname;
    in.mtype = g.mtypes[i];
    in.tag = e.view_tag;
    in.host = e.view_host;
    in.stg = e.view_stg;
    in.uuid = &e.view_uuid;
    in.keep = e.keep != 0;
    in.uncheckout = false;
    in.src_oid = &g.src_oids[i];
    in.change_oid = true;
    vob::viewutl::PopOut out;
    const tbs_status_t popped = vob::viewutl::pop_view(in, &out);
    if (popped != 0)
      say(IMSG_KIND_WARNING, kFacility,
          out.snapshot ? vob::VIEWUTL_ROW_SNAPSHOT_CHECKIN_FAILED
                       : vob::VIEWUTL_ROW_VIEW_CHECKIN_FAILED,
          e.pname, tbs_strerror(popped));
    // Looks the path up again after the view update and warns unless it shows the version just
    // made. This is skipped while an update is running, as the view may not have settled.
    if (o.sel_check != 0 && !out.update_running) {
      vobh_t shown_vobh = nullptr;
      tbs_oid_t shown_oid{};
      tbs_dbid_t shown = 0;
      shown_object(e.pname, &shown_vobh, &shown_oid);
      if (shown_vobh != g.vobh || map_obj_oid_to_dbid(g.vobh, &shown_oid, &shown) != 0 ||
          shown != it.version)
        say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_VERSION_CHECKED_IN_IS_NOT);
    }
  }
}

tbs_status_t checkin_group(Group &g, const Options &o) {
  tbs_status_t st = prepare(g, o);
  if (st != 0) return st;
  vob::viewutl::Inhibited inhibited;
  inhibited.enter();
  // The data of the whole group is stored before the first version is recorded, and a failure in
  // either phase returns before any view is touched.
  if ((st = store_data(g, o)) != 0 || (st = record(g)) != 0) return st;
  inhibited.leave();
  // Copied to the elements because the post-operation triggers and the caller's records take the
  // version from there.
  for (size_t i = 0; i < g.count; ++i) g.elems[i].version = g.items[i].version;
  update_views(g, o);
  return 0;
}

tbs_status_t atomic_checkin(vob_utl_atomic_elem_t *elems, int32_t count, const Options &o) {
  if (count < 0 || (count > 0 && elems == nullptr))
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  std::vector<Group> groups;
  tbs_status_t st = group_by_vob(elems, count, &groups);
  if (st != 0) return st;
  // All groups pass their pre-operation triggers before the first one is checked in, so a refusal
  // for the last VOB still leaves the first unchanged.
  for (Group &g : groups)
    if ((st = fire(g, false)) != 0) return st;
  // Counts the committed groups, since the break below skips the increment. If the second of three
  // groups fails, done stays 1: the first group's versions are returned and its post-operation
  // triggers fire, and the third is not attempted.
  size_t done = 0;
  for (; done < groups.size() && st == 0; ++done) {
    Group &g = groups[done];
    static const vob::api::Site site{"vob_utl_atomic_checkin_internal",
                                     "lib/vob/viewutl/utl_atomic_v", __LINE__, kFacility};
    vobh_t h = g.vobh;
    st = vob::api::framed(site, h, [&] { return checkin_group(g, o); });
    if (st != 0) break;
    // Done only for a committed group, so records of a failed or unattempted group keep the
    // version value the caller passed in.
    for (size_t i = 0; i < g.count; ++i) elems[g.elems[i].slot].version = g.elems[i].version;
  }
  // The groups already committed keep their versions: their post-operation triggers fire
  // even when a later group failed.
  for (size_t i = 0; i < done; ++i) (void)fire(groups[i], true);
  // An error here does not mean that nothing was checked in: groups before the failing one stay
  // committed.
  return st;
}

}  // namespace utl_atomic_v
}  // namespace

extern "C" tbs_status_t vob_utl_atomic_checkin(vob_utl_atomic_elem_t *elems, int32_t count,
                                               int sel_check, int cr_only, int preserve_time,
                                               int identical_ok) {
  static const vob::api::Site site{"vob_utl_atomic_checkin", "lib/vob/viewutl/utl_atomic_v",
                                   __LINE__, utl_atomic_v::kFacility};
  return vob::api::multi(
      site,
      [&](auto f) {
        // The VOBs are listed separately from the work, which does its own argument check, so a
        // null array has to be tolerated here too. A negative count lists none.
        for (int32_t i = 0; i < count && elems != nullptr; ++i) f(elems[i].vobh);
      },
      [&] {
        return utl_atomic_v::atomic_checkin(elems, count,
                                            {sel_check, cr_only, preserve_time, identical_ok});
      });
}
