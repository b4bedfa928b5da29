// The activities of a version: the far ends of the "Change" hyperlinks that arrive at it.
#include "vob/viewutl/utl_pname_v.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "brokd/rgy.h"
#include "ks/fileutl_name.h"
#include "tbs/tbs_pname.h"
#include "utl_garray.h"
#include "utl_viewutl_priv.h"
#include "utl_vobsvc_priv.h"
#include "view/clnt/view_mfs.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_nsdir.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob_frame.h"

namespace {
namespace utl_pname_v {

constexpr char kFacility[] = "vob/utl_pname_v";
constexpr vob_wkobj_t kWkChangeHltype = 25;
constexpr int32_t kBatch = 32;
// A list starts with room for two entries and doubles when full: the third append moves it to a
// block of 4, the fifth to one of 8.
constexpr size_t kInitialCapacity = 2;
constexpr int32_t kProjectModelLevel = 7;

// Two parallel heap arrays under one count: entry i of `vobhs` is the VOB in which the dbid at
// entry i of `acts` is valid. There is no destructor, because on success the arrays pass to the
// caller; a path that fails has to call release itself.
struct Lists {
  vob_ob_vobh_t *vobhs = nullptr;
  tbs_dbid_t *acts = nullptr;
  int32_t count = 0;
  size_t initial = kInitialCapacity;

  void release() {
    vob::viewutl::garray_free(vobhs);
    vob::viewutl::garray_free(acts);
    vobhs = nullptr;
    acts = nullptr;
    count = 0;
  }
  // The count rises only after both pushes succeed. If the second fails, the handle already stored
  // lies beyond the count and is ignored, so the arrays stay in step and release still frees both.
  bool append(vob_ob_vobh_t h, tbs_dbid_t act) {
    using vob::viewutl::garray_push;
    return garray_push(&vobhs, size_t(count), h, STG_AREA_HEAP, initial) &&
           garray_push(&acts, size_t(count), act, STG_AREA_HEAP, initial) &&
           (++count, true);
  }
};

// The feature level is that of the activity's VOB, not the version's, and it picks the family that
// can read the change set: level 6 goes to vob_act_ver_in_cset, level 7 and above to
// vob_sfm_activity_ver_in_cset.
tbs_status_t in_cset(vob_ob_vobh_t act_vobh, tbs_dbid_t act, vob_ob_vobh_t vobh,
                     tbs_dbid_t version, int *in) {
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(act_vobh, &level); st != 0) return st;
  return level < kProjectModelLevel
             ? vob_act_ver_in_cset(act_vobh, act, vobh, version, in)
             : vob_sfm_activity_ver_in_cset(act_vobh, act, vobh, version, in);
}

// `unavailable` is added to and not reset here, so the caller zeroes it first. After a failure
// `out` may still hold entries from earlier batches, which the caller releases.
tbs_status_t walk(vobh_t vobh, tbs_dbid_t version, int quiet, Lists *out, int32_t *unavailable) {
  tbs_dbid_t change = 0;
  if (tbs_status_t st = map_get_wk_obj(vobh, kWkChangeHltype, &change); st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  bool several = false;
  int kind = 0;
  tbs_status_t st = 0;
  for (;;) {
    vob_ob_vobh_t ends[kBatch] = {};
    tbs_dbid_t ids[kBatch] = {};
    int gone[kBatch] = {};
    int32_t n = 0;
    st = vob_obj_next_hlink_objs(vobh, version, change, 0, &cursor, kBatch, ends, ids, gone, &n);
    if (st != 0 || cursor == nullptr) break;
    // Once set this holds for the later batches too, so a later batch of one is still confirmed
    // against its change set.
    if (n > 1) several = true;
    // The kind is that of the first far end that can be reached, while nothing is collected:
    // a batch of unreachable ends has none to read and is only counted.
    if (out->count == 0) {
      for (int32_t i = 0; i < n; ++i) {
        if (gone[i] || ends[i] == nullptr) continue;
        st = map_get_vob_type(ends[i], &kind);
        break;
      }
      if (st != 0) break;
    }
    for (int32_t i = 0; i < n && st == 0; ++i) {
      if (gone[i] || ends[i] == nullptr) {
        // An end that cannot be reached is counted even when `quiet` suppresses the warning, so
        // the caller can still tell that the list is incomplete.
        ++*unavailable;
        if (!quiet)
          vob::viewutl::say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_CSET_UNAVAILABLE);
        continue;
      }
      // In a process VOB of the project model an activity met among several is confirmed by
      // its own change set.
      if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT && several) {
        int in = 0;
        if ((st = in_cset(ends[i], ids[i], vobh, version, &in)) != 0) break;
        // An activity whose change set does not hold the version is dropped without a message and
        // is not counted as unavailable.
        if (!in) continue;
      }
      if (!out->append(ends[i], ids[i])) st = TBS_ST_ENOMEM;
    }
    if (st != 0) break;
  }
  // Leaving the loop early on a failure can leave the cursor open; the status of the close must
  // not replace the one being returned.
  if (cursor != nullptr) (void)vob_ob_cursor_close(vobh, &cursor);
  return st;
}

}  // namespace utl_pname_v
}  // namespace

// On success the caller owns both arrays and frees each with vob_utl_free_array. With no activity
// found they stay null and the count is 0, which is still success.
extern "C" tbs_status_t vob_utl_get_activities(vob_ob_vobh_t vobh, tbs_dbid_t version, int quiet,
                                               vob_ob_vobh_t **vobhs, tbs_dbid_t **activities,
                                               int32_t *count, int32_t *unavailable) {
  static const vob::api::Site site{"vob_utl_get_activities", "lib/vob/viewutl/utl_pname_v",
                                   __LINE__, utl_pname_v::kFacility};
  // The out arguments are cleared before they are checked, so even a call refused for a missing
  // argument leaves those it did get empty.
  if (count != nullptr) *count = 0;
  if (unavailable != nullptr) *unavailable = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (activities != nullptr) *activities = nullptr;
  vobh_t h = vobh;
  return vob::api::nohandle(site, [&]() -> tbs_status_t {
    if (h == nullptr || version == 0 || vobhs == nullptr || activities == nullptr ||
        count == nullptr || unavailable == nullptr) {
      tbs_log_int_error(utl_pname_v::kFacility, _tbs_cmsg_tbs_msg_table_adr(),
                        vob::viewutl::kCmsgInvalidArgs, __FILE__, __LINE__, nullptr,
                        "vob_utl_get_activities");
      return TBS_ST_EINVAL;
    }
    utl_pname_v::Lists lists;
    const tbs_status_t st = utl_pname_v::walk(h, version, quiet, &lists, unavailable);
    // The lists are given back here, so the caller has nothing to free after a failure and its two
    // pointers stay null.
    if (st != 0) {
      lists.release();
      return st;
    }
    *vobhs = lists.vobhs;
    *activities = lists.acts;
    *count = lists.count;
    return 0;
  });
}

// Takes the pointer exactly as it was handed out, since the header is found by stepping back from
// it. It frees heap arrays and leaves those made in an area to that area. Strings that an array
// points to are not freed.
extern "C" void vob_utl_free_array(void *array) { vob::viewutl::garray_free(array); }

// The view of a pathname.
namespace {
namespace utl_pname_v {

constexpr size_t kPnameSize = 1024;
constexpr size_t kLeafSize = 256;

// The caller's buffers in one bundle, so that the same question can be put for the pathname, its
// converted form and its directory. The order of the members differs from that of the view calls
// and is relied on by the positional initialiser in vob_utl_get_view_from_path.
struct Want {
  size_t tag_size;
  char *tag;
  size_t host_size;
  char *host;
  size_t local_size;
  char *local;
  size_t global_size;
  char *global;
  tbs_uuid_t *uuid;

  // A null buffer is asked for with no room, so that the driver's answer skips it.
  tbs_status_t of(const char *pname) const {
    return view_get_view_info(pname, 1, tag, tag ? tag_size : 0, global, global ? global_size : 0,
                              host, host ? host_size : 0, local, local ? local_size : 0, uuid);
  }
  tbs_status_t current() const {
    return view_current_view_info(tag, tag ? tag_size : 0, global, global ? global_size : 0, host,
                                  host ? host_size : 0, local, local ? local_size : 0, uuid);
  }
};

// The view of the directory that holds `pname`: "." for a bare leaf, the drive for "X:leaf".
tbs_status_t of_parent(const Want &w, const char *pname) {
  char dir[kPnameSize], leaf[kLeafSize];
  if (fileutl_strip_leaf(pname, sizeof dir, dir, sizeof leaf, leaf) != 0) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::viewutl::kCmsgStringTooSmall, __FILE__, __LINE__, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  // An empty directory cannot be looked up. "X:leaf" is asked for as "X:", the current directory
  // of that drive, and a bare "leaf" as ".".
  if (dir[0] == '\0') {
    if (fileutl_has_drive(pname))
      snprintf(dir, sizeof dir, "%.2s", pname);
    else
      snprintf(dir, sizeof dir, ".");
  }
  return w.of(dir);
}

}  // namespace utl_pname_v
}  // namespace

// Up to three lookups fill the same buffers: the pathname itself, its view-extended form if the
// driver does not know it, and at last the directory above. The first success ends the search.
// When all fail, the status returned is the one from before the directory was tried.
extern "C" tbs_status_t vob_utl_get_view_from_path(const char *pname, int quiet, size_t tag_size,
                                                   char *tag, size_t host_size, char *host,
                                                   size_t local_size, char *local,
                                                   size_t global_size, char *global,
                                                   tbs_uuid_t *view_uuid) {
  using namespace utl_pname_v;
  vob::viewutl::trace_called(kFacility, "vob_utl_get_view_from_path");
  if (pname == nullptr) return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  const Want w{tag_size, tag, host_size, host, local_size, local, global_size, global, view_uuid};
  const char *in_use = pname;
  char converted[VIEW_MFS_PNAME_SIZE];
  tbs_status_t st = 0;
  // A lone "/" does not go through a path lookup: it asks for the view the process is set to.
  if (strcmp(pname, "/") == 0) {
    st = w.current();
  } else {
    st = w.of(pname);
    if (st == TBS_ST_ENOENT) {
      // A VOB-extended name the driver does not know may name something under the view the
      // process is set to.
      st = view_get_vwextpn_from_vobextpn(pname, converted);
      if (st == 0) {
        // From here on the converted name replaces the given one, so the directory tried below is
        // taken from the converted name too. If the conversion fails, the original name stays in
        // use and `st` holds the conversion's status.
        in_use = converted;
        st = w.of(in_use);
      }
    }
  }
  // A name that is too long ends the call here, without a try at its directory.
  if (st == TBS_ST_ENAMETOOLONG) {
    vob::viewutl::say_vob(IMSG_KIND_ERROR, kFacility, vob::viewutl::kVmsgNoAbsolutePname, pname,
                          strerror(ENAMETOOLONG));
    return st;
  }
  // If the directory has a view the call succeeds although `st` still holds the earlier failure;
  // this is why 0 is returned at the end and not `st`.
  if (st != 0) {
    // A name about to be made has no view yet; its directory has.
    if (of_parent(w, in_use) != 0) {
      if (!quiet)
        vob::viewutl::say_svc(IMSG_KIND_ERROR, kFacility, vob::VOBSVC_ROW_NO_VIEW_FOR_PNAME,
                              pname, tbs_strerror(st));
      return st;
    }
  }
  // With a size of 0 the view call was given no room and the buffer may hold no string at all, so
  // it must not be read.
  if (tag != nullptr && tag_size != 0) tbs_strip_ver_ext_chars(tag);
  return 0;
}

// The VOBs of the site and the change set of an activity.
namespace {
namespace utl_pname_v {

constexpr size_t kInitialVobs = 4;
constexpr size_t kInitialCset = 4;
constexpr int kProcessVob = MAP_VOB_TYPE_PVOB_LIGHTWEIGHT;

void op_failed(imsg_kind_t kind, const char *op, tbs_status_t st) {
  vob::viewutl::say_common(kind, kFacility, vob::viewutl::kCmsgOperationFailed, op,
                           tbs_strerror(st));
}

// One registry entry of a VOB object as a handle with no database connection open; false
// when it is skipped (after its message).
bool entry_vob(const rgy_entry_t *entry, int local_only, vobh_t *out) {
  char host[256];
  tbs_status_t st = rgy_getstring_from_entry(entry, RGY_ITEM_HOSTNAME, sizeof host, host);
  if (st != 0) {
    op_failed(IMSG_KIND_WARNING, "rgy_getstring_from_entry", st);
    return false;
  }
  // A VOB on another host is left out on purpose, so this skip gives no message. The test comes
  // before the replica is registered, which saves that work for entries that are not wanted.
  if (local_only && !fileutl_is_localhost(host)) return false;
  tbs_uuid_t replica{};
  if ((st = rgy_getuuid_from_entry(entry, RGY_ITEM_VOB_REPLICA, &replica)) != 0) {
    op_failed(IMSG_KIND_WARNING, "rgy_getuuid_from_entry", st);
    return false;
  }
  vobh_t h = nullptr;
  // The registry knows the VOB by its replica uuid; registering that uuid yields the handle that
  // is listed. A replica that cannot be registered costs only its own entry.
  if ((st = map_register_replica(&replica, nullptr, nullptr, 1, &h)) != 0) {
    char text[64];
    imsg_print_shared(IMSG_KIND_ERROR, kFacility, _utl_vob_msg_table_adr(),
                      vob::kUtlViewBase + vob::UTL_VIEW_ROW_NO_REPLICA,
                      tbs_uuid_to_str(&replica, text), tbs_strerror(st));
    return false;
  }
  // Listing the site holds no connection per VOB.
  if ((st = map_db_close(h)) != 0) {
    // A VOB whose connection cannot be closed is left out of the list, although its handle was
    // obtained.
    op_failed(IMSG_KIND_ERROR, "map_db_close", st);
    return false;
  }
  *out = h;
  return true;
}


// Whether a version of the change set is kept: with `checked_out_only` a checkout (in the
// view `view`, unless it is null or the null uuid).  *keep false for a version not checked out.
tbs_status_t keep_version(vobh_t vobh, tbs_dbid_t version, int checked_out_only,
                          const tbs_uuid_t *view, bool *keep) {
  *keep = true;
  // Without the checkout filter the version is kept with no query to its VOB.
  if (!checked_out_only) return 0;
  vob_ckout_info_t ckout{};
  const tbs_status_t st = vob_ver_get_ckout_info(vobh, version, &ckout);
  // Not being checked out is an ordinary answer here, so it becomes a dropped version with status
  // 0; other failures end the walk.
  if (st == TBS_ST_NOT_FOUND) {
    *keep = false;
    return 0;
  }
  if (st != 0) return st;
  const tbs_uuid_t none{};
  // No view, or the null uuid, lets checkouts of all views through. With view A given, a checkout
  // held by view B is dropped.
  if (view != nullptr && memcmp(view, &none, sizeof none) != 0 &&
      memcmp(view, &ckout.view_uuid, sizeof none) != 0)
    *keep = false;
  return 0;
}

// Follows the same hyperlinks as walk, but from the activity to its versions, hence the 1 in the
// call where walk passes 0. Without `arrays` only out->count moves and nothing is allocated. As in
// walk, `unavailable` must be zeroed by the caller.
tbs_status_t walk_cset(vobh_t vobh, tbs_dbid_t activity, int checked_out_only,
                       const tbs_uuid_t *view, int quiet, bool arrays, Lists *out,
                       int32_t *unavailable) {
  tbs_dbid_t change = 0;
  if (tbs_status_t st = map_get_wk_obj(vobh, kWkChangeHltype, &change); st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  for (;;) {
    vob_ob_vobh_t ends[kBatch] = {};
    tbs_dbid_t ids[kBatch] = {};
    int gone[kBatch] = {};
    int32_t n = 0;
    st = vob_obj_next_hlink_objs(vobh, activity, change, 1, &cursor, kBatch, ends, ids, gone, &n);
    if (st != 0) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      if (gone[i] || ends[i] == nullptr) {
        ++*unavailable;
        if (!quiet) {
          char name[kPnameSize];
          // The warning names the activity, since the version's own VOB is what cannot be reached.
          // A name that cannot be read is replaced by a fixed text, so the warning still appears.
          if (vob_obj_get_name(vobh, activity, sizeof name, name) != 0)
            snprintf(name, sizeof name, "<name unavailable>");
          vob::viewutl::say_svc(IMSG_KIND_WARNING, kFacility,
                                vob::VOBSVC_ROW_CSET_VERSION_UNAVAILABLE, name);
        }
        continue;
      }
      bool keep = true;
      // This also carries a failure out: `continue` goes to the loop condition, which stops on a
      // nonzero `st`.
      if ((st = keep_version(ends[i], ids[i], checked_out_only, view, &keep)) != 0 || !keep)
        continue;
      if (!arrays)
        ++out->count;
      else if (!out->append(ends[i], ids[i]))
        st = TBS_ST_ENOMEM;
    }
    if (st != 0 || cursor == nullptr) break;
  }
  if (cursor != nullptr) (void)vob_ob_cursor_close(vobh, &cursor);
  return st;
}

}  // namespace utl_pname_v
}  // namespace

// The handles come back without a database connection open. Entries that cannot be used are
// skipped, so success does not mean that each registry entry is in the list. The out arguments are
// written only on success, and the list is null when the count is 0.
extern "C" tbs_status_t vob_utl_get_all_vobs(int local_only, stg_area_t area,
                                             vob_ob_vobh_t **vobhs, int32_t *count) {
  using namespace utl_pname_v;
  vob::viewutl::trace_called(kFacility, "vob_utl_get_all_vobs");
  // The plain heap is refused along with the null area: on failure a half-built list is simply
  // left behind, which is only right when its memory goes with the area.
  if (area == STG_AREA_NULL || area == STG_AREA_HEAP || vobhs == nullptr || count == nullptr) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgInvalidArgs,
                      __FILE__, __LINE__, nullptr, "vob_utl_get_all_vobs");
    return TBS_ST_ERROR;
  }
  rgy_cursor_t *cursor = nullptr;
  vob_ob_vobh_t *list = nullptr;
  int32_t listed = 0;
  tbs_status_t st = 0;
  do {
    rgy_entry_t *entry = nullptr;
    int32_t n = 0;
    if ((st = rgy_get_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, &cursor, 1, &entry, &n)) != 0) {
      vob::viewutl::say_svc(IMSG_KIND_ERROR, kFacility, vob::VOBSVC_ROW_NO_OBJECT_REGISTRY,
                            tbs_strerror(st));
      break;
    }
    vobh_t h = nullptr;
    // A skipped entry leaves `st` at 0 and the loop goes on; only a failing registry read or a
    // list that cannot grow ends it early.
    if (n > 0 && entry_vob(entry, local_only, &h)) {
      if (vob::viewutl::garray_push(&list, size_t(listed), h, area, kInitialVobs))
        ++listed;
      else
        st = TBS_ST_ENOMEM;
    }
    // The entry belongs to this round and is released whether or not its VOB was listed.
    if (entry != nullptr) (void)rgy_delete_entry(&entry);
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  if (st != 0) return st;
  *vobhs = list;
  *count = listed;
  return 0;
}

// The kind of the VOB decides the way: a process VOB answers through one of two families, other
// kinds through walk_cset. Either of the two list arguments may be null, and then only the counts
// are given. The lists are on the heap and are freed by the caller.
extern "C" tbs_status_t vob_utl_get_change_set(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                               int checked_out_only, const tbs_uuid_t *view_uuid,
                                               int quiet, vob_ob_vobh_t **vobhs,
                                               tbs_dbid_t **versions, int32_t *count,
                                               int32_t *unavailable) {
  using namespace utl_pname_v;
  static const vob::api::Site site{"vob_utl_get_change_set", "lib/vob/viewutl/utl_pname_v",
                                   __LINE__, kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&]() -> tbs_status_t {
    if (h == nullptr || activity == 0 || count == nullptr || unavailable == nullptr) {
      tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgInvalidArgs,
                        __FILE__, __LINE__, nullptr, "vob_utl_get_change_set");
      return TBS_ST_ERROR;
    }
    int kind = 0;
    int32_t level = 0;
    tbs_status_t st = map_get_vob_type(h, &kind);
    if (st == 0) st = map_get_feature_level(h, &level);
    if (st != 0) return st;
    // A process VOB keeps its change sets itself.  Its family hands back arrays of its own
    // form; the caller frees these lists as every list of the utilities, so they are copied.
    if (kind == kProcessVob) {
      vob_ob_vobh_t *fam_vobhs = nullptr;
      tbs_dbid_t *fam_versions = nullptr;
      // The lists are made only when both are asked for, since a dbid means nothing without its
      // VOB. With one pointer null the call just counts.
      const bool want = vobhs != nullptr && versions != nullptr;
      st = level >= kProjectModelLevel
               ? vob_sfm_activity_cset_get_vers(h, activity, checked_out_only, view_uuid, quiet,
                                                want ? &fam_vobhs : nullptr,
                                                want ? &fam_versions : nullptr, count,
                                                unavailable)
               : vob_act_cset_get_vers(h, activity, checked_out_only, view_uuid, quiet,
                                       want ? &fam_vobhs : nullptr,
                                       want ? &fam_versions : nullptr, count, unavailable);
      if (st != 0 || !want) {
        vob_act_free_cset_vers(fam_vobhs, fam_versions);
        return st;
      }
      Lists copied;
      // The copies start with room for 4: a change set of five versions moves once, to a block of
      // 8.
      copied.initial = kInitialCset;
      for (int32_t i = 0; i < *count && st == 0; ++i)
        if (!copied.append(fam_vobhs[i], fam_versions[i])) st = TBS_ST_ENOMEM;
      // The family's arrays go back through the family's own call and not through garray_free,
      // which would look for a header in front of them. They are released before the copy is
      // checked, so both ways out are covered.
      vob_act_free_cset_vers(fam_vobhs, fam_versions);
      if (st != 0) {
        // A partial copy is not handed over: it is released and the count goes back to 0, so that
        // the caller does not read lists it never got.
        copied.release();
        *count = 0;
        return st;
      }
      *vobhs = copied.vobhs;
      *versions = copied.acts;
      return 0;
    }
    *count = 0;
    *unavailable = 0;
    // Cleared before the walk, so a failure below leaves the caller with null lists and nothing to
    // free.
    if (vobhs != nullptr) *vobhs = nullptr;
    if (versions != nullptr) *versions = nullptr;
    Lists got;
    got.initial = kInitialCset;
    const bool arrays = vobhs != nullptr && versions != nullptr;
    st = walk_cset(h, activity, checked_out_only, view_uuid, quiet, arrays, &got, unavailable);
    if (st != 0) {
      got.release();
      return st;
    }
    if (arrays) {
      *vobhs = got.vobhs;
      *versions = got.acts;
    }
    *count = got.count;
    return 0;
  });
}

// The pathnames of an object in a view.
namespace {
namespace utl_pname_v {

constexpr size_t kInitialPnames = 3;
constexpr int32_t kVisibleBatch = 8;
constexpr int32_t kSignificantBatch = 32;
constexpr int32_t kEntryBatch = 4;
constexpr uint32_t kViewPname = 0x801;
constexpr uint32_t kVersionPname = 0x803;

// The object kinds that can have a pathname here; start answers TBS_ST_NOT_FOUND for the rest. 2
// and 5 are the directory and file elements of utl_move_v.
bool named_kind(vob_mtype_t m) { return m == 2 || m == 3 || m == 5 || m == 6 || m == 8; }

// The pathname without "." components, each ".." taking the component before it away; the
// root (a drive, leading separators) is kept.
std::string without_dots(const std::string &p) {
  // For "M:\v\.\a\..\b" the root is "M:\", "v" is kept, "." is dropped, "a" is added and taken
  // away again by "..", and "b" follows: the result is "M:\v\b". Empty names vanish too, so
  // doubled and trailing separators do not survive.
  size_t at = 0;
  if (p.size() >= 2 && p[1] == ':') at = 2;
  while (at < p.size() && (p[at] == '\\' || p[at] == '/')) ++at;
  std::string out = p.substr(0, at);
  std::vector<std::string> names;
  while (at <= p.size()) {
    const size_t end = p.find_first_of("\\/", at);
    const std::string name = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (name == "..") {
      // At the root there is nothing left to take away, and ".." is dropped there.
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : "\\") + names[i];
  return out;
}

// Appends a copy of `text` made in `area` to the array *pnames of *count strings (made on the
// first append when null).
bool add_copy(stg_area_t area, char ***pnames, int32_t *count, const std::string &text) {
  // The string is copied first, since the caller's text is a temporary. If the array then cannot
  // take the pointer, a heap copy is freed at once; one made in an area stays until the area goes.
  char *copy = stg_area_strdup(area, text.c_str());
  if (copy == nullptr) return false;
  if (!vob::viewutl::garray_push(pnames, size_t(*count), copy, area, kInitialPnames)) {
    if (area == STG_AREA_HEAP) stg_free(copy);
    return false;
  }
  ++*count;
  return true;
}

// The checks both pathname lists start with: the arguments, the count reset, the object's kind.
tbs_status_t start(const char *name, vobh_t vobh, tbs_dbid_t obj, stg_area_t area,
                   int32_t *count, char ***pnames) {
  // Only the count is reset, not *pnames. The caller must pass null there or an array made by
  // these utilities, which is then filled again from its first element.
  vob::viewutl::trace_called(kFacility, name);
  if (count == nullptr || pnames == nullptr || area == STG_AREA_NULL)
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  *count = 0;
  if (obj == 0) return TBS_ST_ERROR;
  int32_t mtype = 0;
  if (tbs_status_t st = vob_obj_get_mtype(vobh, obj, &mtype); st != 0) return st;
  return named_kind(mtype) ? 0 : TBS_ST_NOT_FOUND;
}

// Every entry of `dir_version` that names `obj`, to `each(name)`; false from it ends the walk.
template <class Each>
tbs_status_t each_entry(vobh_t vobh, tbs_dbid_t dir_version, tbs_dbid_t obj, Each &&each) {
  // Reads the directory four entries at a time, each call resuming after the position of the last
  // entry received. The name given to `each` lives in buffers of the current round, so it has to
  // be copied if it is to be kept.
  uint32_t position = 0;
  int done = 0;
  while (done == 0) {
    char names[kEntryBatch * kPnameSize];
    tbs_dirent_t entries[kEntryBatch];
    int32_t n = 0;
    const tbs_status_t st = vob_nsdir_obj_next_entries(vobh, dir_version, obj, position, names,
                                                       sizeof names, entries, kEntryBatch, &n,
                                                       &done);
    if (st != 0) return st;
    for (int32_t i = 0; i < n; ++i)
      if (!each(entries[i].name)) return TBS_ST_ENOMEM;
    // An empty batch must end the walk even if `done` is not set: there is no last entry to take a
    // position from, and the same call would be repeated.
    if (n == 0) break;
    position = entries[n - 1].position;
  }
  return 0;
}

// The directories (element flag 1) or directory versions (0) that catalogue `obj`, in batches,
// to `each(dir)`; failures inside one directory are each's to skip.
template <class Each>
tbs_status_t each_parent(vobh_t vobh, tbs_dbid_t obj, int elements, int32_t batch,
                         Each &&each) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  for (;;) {
    // The array has kSignificantBatch (32) places, so `batch` must not be larger; the callers pass
    // 8 and 32.
    tbs_dbid_t dirs[kSignificantBatch];
    int32_t n = 0;
    if ((st = vob_obj_next_parent_nsdirs(vobh, obj, elements, &cursor, batch, dirs, &n)) != 0)
      break;
    // A nonzero status from `each` ends the whole walk and is returned. Both callers answer 0 for
    // a directory they cannot use, so one such directory does not cost the others.
    for (int32_t i = 0; i < n && st == 0; ++i) st = each(dirs[i]);
    if (st != 0 || cursor == nullptr || n == 0) break;
  }
  // Needed when the walk stops before the cursor has run out, as after a failure.
  if (cursor != nullptr) (void)vob_ob_cursor_close(vobh, &cursor);
  return st;
}

}  // namespace utl_pname_v
}  // namespace

extern "C" tbs_status_t vob_utl_get_visible_pnames(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                                   const char *view_tag, stg_area_t area,
                                                   int32_t *count, char ***pnames) {
  using namespace utl_pname_v;
  const tbs_status_t started = start("vob_utl_get_visible_pnames", vobh, obj, area, count, pnames);
  if (started != 0) return started;
  // Starts from the directory elements that catalogue the object, then looks only into the version
  // of each that the view selects. An object entered there as "a" and "b" gives two pathnames; a
  // name that exists only in other versions is not listed.
  return each_parent(vobh, obj, 1, kVisibleBatch, [&](tbs_dbid_t dir) -> tbs_status_t {
    char pname[kPnameSize];
    // A directory without a pathname in this view is passed over, and so is one for which the view
    // selects no version.
    if (vob_obj_to_pname_flags(vobh, dir, view_tag, nullptr, kViewPname, sizeof pname, pname) != 0)
      return 0;
    tbs_strip_ver_ext_chars(pname);
    const std::string dir_pname = without_dots(pname);
    tbs_dbid_t dir_version = 0;
    if (vob_elem_get_view_version(vobh, dir, view_tag, 1, &dir_version) != 0) return 0;
    (void)each_entry(vobh, dir_version, obj, [&](const char *name) {
      const std::string full = dir_pname + "\\" + name;
      // True keeps the walk going: a pathname of 1024 characters or more is left out alone and the
      // other entries are still read.
      if (full.size() >= kPnameSize) return true;
      return add_copy(area, pnames, count, full);
    });
    return 0;
  });
}

extern "C" tbs_status_t vob_utl_get_significant_pnames(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                                       const char *view_tag, stg_area_t area,
                                                       int32_t *count, char ***pnames) {
  using namespace utl_pname_v;
  const tbs_status_t started = start("vob_utl_get_significant_pnames", vobh, obj, area, count, pnames);
  if (started != 0) return started;
  // Element pathname -> the version pathname met last, in the order the element pathnames were
  // first met.
  std::vector<std::pair<std::string, std::string>> found;
  // Gives the place in `found` for an element pathname. It holds an index and not a pointer,
  // because `found` moves its elements as it grows.
  std::map<std::string, size_t> at;
  const tbs_status_t walked =
      each_parent(vobh, obj, 0, kSignificantBatch, [&](tbs_dbid_t dir_version) -> tbs_status_t {
        char pname[kPnameSize];
        if (vob_obj_to_pname_flags(vobh, dir_version, view_tag, nullptr, kVersionPname,
                                   sizeof pname, pname) != 0)
          return 0;
        // Without a version suffix both forms stay the same text as it came.
        std::string element = pname, version = pname;
        int suffix = 0;
        if (tbs_pname_contains_version_suffix_at_index(pname, &suffix)) {
          // Only the part before the suffix is cleaned; the suffix is put back unchanged.
          // "M:\v\.\d@@\main\1", with its suffix at "@@", gives the element "M:\v\d" and the
          // version "M:\v\d@@\main\1".
          element = without_dots(std::string(pname, size_t(suffix)));
          version = element + (pname + suffix);
        }
        (void)each_entry(vobh, dir_version, obj, [&](const char *name) {
          std::string key = element + "\\" + name, value = version + "\\" + name;
          // A pair that does not fit is left out alone; the others still count.
          if (key.size() >= kPnameSize || value.size() >= kPnameSize) return true;
          // A name usually stands in many versions of its directory, and the list shall hold it
          // once. If "f" is met in "M:\v\d@@\main\1" and later in "M:\v\d@@\main\2", the key
          // "M:\v\d\f" keeps its place and its value becomes "M:\v\d@@\main\2\f".
          auto it = at.find(key);
          if (it == at.end()) {
            at.emplace(key, found.size());
            found.emplace_back(std::move(key), std::move(value));
          } else {
            found[it->second].second = std::move(value);
          }
          return true;
        });
        return 0;
      });
  // Made even when nothing was found, so on success the caller gets an array with a count of 0 and
  // not null, unlike in vob_utl_get_visible_pnames.
  if (*pnames == nullptr) {
    *pnames = vob::viewutl::garray_create<char *>(area, kInitialPnames);
    if (*pnames == nullptr) return TBS_ST_ENOMEM;
  }
  // Only the version pathnames go out; the element pathnames served to find duplicates.
  for (const auto &[key, value] : found)
    if (!add_copy(area, pnames, count, value)) return TBS_ST_ENOMEM;
  // The walk's status is returned last, after the copying: if the walk broke off, the caller gets
  // the failure together with the pathnames found until then.
  return walked;
}
