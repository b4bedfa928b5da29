// View-side reads: dropping a view's caches, the set-activity bracket, the process VOBs and
// work items of a view, its stream and activity, and the directives of name templates.
#include "vob/session/utl_v.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/date.h"
#include "ks/strfmt.h"
#include "ks/sysutl.h"
#include "map_priv.h"
#include "utl_view_msg_rows.h"
#include "view/clnt/view_clnt_stg.h"
#include "view/clnt/view_mfs_ctl.h"
#include "vob/access/type.h"
#include "vob/activity/sfm_view.h"
#include "vob/activity/work.h"
#include "vob/object/ob.h"
#include "vob/object/user.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl_msgs.h"

namespace {

constexpr const char kUtlVModule[] = "utl_v";
constexpr const char kUtlVSubsystem[] = "vob/utl";

constexpr int kUtlVCommonUnexpected = 35;
constexpr int kUtlVCommonOperationFailed = 46;
// Owners of work items in VOBs below the project model level: this one is used to find a view's
// activity, the next one to find its stream.
constexpr vob_wkobj_t kUtlVWkEveryUser = 59;
constexpr vob_wkobj_t kUtlVWkSvMap = 60;
// From this feature level on, view_association asks the sfm_view calls; below it, it goes through
// work items.
constexpr int32_t kUtlVProjectModelLevel = 7;
constexpr size_t kUtlVTextSize = 1024;

// `row` counts from the start of the view block, and kUtlViewBase turns it into a position in the
// whole table. The further arguments must match the format of that row's text, which the compiler
// cannot check here.
void utl_v_say(imsg_kind_t kind, int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(kind, kUtlVSubsystem, _utl_vob_msg_table_adr(), vob::kUtlViewBase + row, args);
  va_end(args);
}

// Shared by the set, read and cleanup calls of the bracket. A missing view or host becomes an
// empty string, because the text is given a string argument.
void setwork_failed(view_clnt_handle_t *view) {
  const char *host = view != nullptr ? view_get_host(view) : nullptr;
  utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_SETWORK_FAILED, host != nullptr ? host : "");
}

// Only heap memory is given back piece by piece; in another area the block stays until the area
// itself goes.
void utl_v_free_in(stg_area_t area, void *p) {
  if (area == STG_AREA_HEAP) stg_free(p);
}

// A list of `n` elements of `T` in `area`; NULL for 0.
template <class T>
T *make_list(stg_area_t area, size_t n) {
  if (n == 0) return nullptr;
  return static_cast<T *>(stg_alloc(area, n * sizeof(T)));
}

// Grows a list of `used` elements to room for `room` in `area`; the old one goes when the
// area is the heap.  NULL when memory ran out (the old list stays).
template <class T>
T *grow(stg_area_t area, T *old, size_t used, size_t room) {
  T *bigger = make_list<T>(area, room);
  if (bigger == nullptr) return nullptr;
  // Elements move as raw bytes, so T must be trivially copyable.
  if (used > 0) memcpy(bigger, old, used * sizeof(T));
  utl_v_free_in(area, old);
  return bigger;
}

// The process VOBs of a view as a vector (the array released).
tbs_status_t pvobs(view_clnt_handle_t *view, std::vector<vobh_t> *out) {
  int32_t n = 0;
  vobh_t *list = nullptr;
  const tbs_status_t st = utl_get_pvobs_from_view(view, &n, &list);
  if (st != 0) return st;
  // The handles are copied out before the array is released, so the vector outlives it; an empty
  // view gives an empty vector.
  out->assign(list, list + n);
  stg_free(list);
  return 0;
}

// The work items of the owners into vectors, through the caller-area form.
tbs_status_t items_of(const tbs_uuid_t *key, const std::vector<vobh_t> &vobhs,
                      const std::vector<tbs_dbid_t> &owners, std::vector<vobh_t> *item_vobhs,
                      std::vector<tbs_dbid_t> *works) {
  int32_t n = 0;
  vobh_t *iv = nullptr;
  ob_work_info_t *items = nullptr;
  // The heap is asked for whatever area the final caller named, since these arrays are only in
  // between and are released below; hand_out makes the copy in the caller's area.
  const tbs_status_t st =
      utl_work_get_work_items(key, int32_t(vobhs.size()), vobhs.data(), owners.data(),
                              STG_AREA_HEAP, &n, &iv, &items);
  if (st != 0) return st;
  // Both vectors grow together: entry i of one is the VOB in which entry i of the other is valid.
  // Only the activity of an item is kept.
  for (int32_t i = 0; i < n; ++i) {
    item_vobhs->push_back(iv[i]);
    works->push_back(items[i].activity);
  }
  stg_free(iv);
  stg_free(items);
  return 0;
}

// Hands two vectors out as arrays in `area`.
tbs_status_t hand_out(stg_area_t area, const std::vector<vobh_t> &vobhs,
                      const std::vector<tbs_dbid_t> &dbids, int32_t *count, vobh_t **vobh_out,
                      tbs_dbid_t **dbid_out) {
  // The outputs are left alone here, so callers must have set them to 0 and NULL beforehand.
  if (vobhs.empty()) return 0;
  vobh_t *hv = make_list<vobh_t>(area, vobhs.size());
  tbs_dbid_t *dv = make_list<tbs_dbid_t>(area, dbids.size());
  // Either allocation may have failed alone, so both are handed back and the outputs are not
  // touched.
  if (hv == nullptr || dv == nullptr) {
    utl_v_free_in(area, hv);
    utl_v_free_in(area, dv);
    return TBS_ST_ENOMEM;
  }
  memcpy(hv, vobhs.data(), vobhs.size() * sizeof(vobh_t));
  // The two arrays share one count, so both vectors must have the same length.
  memcpy(dv, dbids.data(), dbids.size() * sizeof(tbs_dbid_t));
  *count = int32_t(vobhs.size());
  *vobh_out = hv;
  *dbid_out = dv;
  return 0;
}

// The stream (`stream` true) or activity association of the view in its process VOBs.
tbs_status_t view_association(view_clnt_handle_t *view, bool stream, vobh_t *vobh,
                              tbs_dbid_t *found) {
  std::vector<vobh_t> vobs;
  tbs_status_t st = pvobs(view, &vobs);
  if (st != 0) {
    utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_STREAM);
    return st;
  }
  const tbs_uuid_t uuid = view_get_uuid(view);
  // The first VOB in list order with an association wins; later ones are not asked. The level is
  // read for each VOB, as one view may have VOBs on both sides of the project model level.
  for (vobh_t v : vobs) {
    int32_t level = 0;
    st = map_get_feature_level(v, &level);
    if (st != 0) return st;
    tbs_dbid_t got = 0;
    if (level >= kUtlVProjectModelLevel) {
      if (stream) {
        tbs_dbid_t view_obj = 0;
        st = ob_view_uuid_to_view(v, &uuid, &view_obj);
        // This VOB holds no object for the view, which is no error: another process VOB may have
        // one.
        if (st == TBS_ST_NOT_FOUND) continue;
        if (st == 0) st = sfm_view_get_stream(v, view_obj, &got);
      } else {
        // The activity is looked up by the view's uuid directly, without the step through a view
        // object that the stream needs.
        st = sfm_view_get_activity(v, &uuid, &got);
      }
      if (st != 0) return st;
    } else {
      // In older VOBs the association is a work item: the well-known object is the owner, and the
      // view's uuid is the key that picks its items.
      tbs_dbid_t owner = 0;
      st = map_get_wk_obj(v, stream ? kUtlVWkSvMap : kUtlVWkEveryUser, &owner);
      if (st != 0 || owner == 0) {
        utl_v_say(IMSG_KIND_ERROR,
                  stream ? vob::UTL_VIEW_ROW_NO_STREAM : vob::UTL_VIEW_ROW_NO_WORK_OBJS);
        return TBS_ST_ERROR;
      }
      std::vector<vobh_t> iv;
      std::vector<tbs_dbid_t> works;
      st = items_of(&uuid, {v}, {owner}, &iv, &works);
      if (st != 0) return st;
      // One association is wanted, so the first item stands for the view even when the owner has
      // several.
      if (!works.empty()) got = works.front();
    }
    // A dbid of 0 means no association in this VOB, and the search goes on.
    if (got != 0) {
      *vobh = v;
      *found = got;
      return 0;
    }
  }
  // No VOB had an association: the status is still 0 and the outputs keep the 0 and NULL set by
  // the caller.
  return 0;
}

// --- Name templates ---

bool utl_v_same(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The date text of a "d" directive; *used when the modifier chose it.
std::string date_text(const char *modifier, const char *argument, bool *used) {
  // The position in this list is passed on as the layout number, so the order must not change:
  // "yymmdd.hhmmss" is 0 and "yyyymmdd" is 5.
  static const char *const kLayouts[] = {"yymmdd.hhmmss", "yyyymmdd.hhmmss", "yymmdd.hhmm",
                                         "yyyymmdd.hhmm", "yymmdd",          "yyyymmdd"};
  const int64_t now = vob::now();
  *used = true;
  // A known modifier decides alone, and the argument is then ignored. Both strings must be
  // non-NULL; the callback turns NULL into "".
  if (utl_v_same(modifier, "S")) {
    std::string token = date_fmt_token_date_time(now);
    // Keeps what stands before the first dot; a token without a dot stays whole.
    const size_t dot = token.find('.');
    if (dot != std::string::npos) token.resize(dot);
    return token;
  }
  if (utl_v_same(modifier, "N")) return date_fmt_token_numeric(DATE_NUMERIC_YYMMDD_HHMMSS, now);
  if (utl_v_same(modifier, "T")) return date_fmt_token_numeric(DATE_NUMERIC_DECIMAL, now);
  if (utl_v_same(modifier, "XT")) return date_fmt_token_numeric(DATE_NUMERIC_HEX, now);
  *used = false;
  // Reached with an empty or unknown modifier. `*used` is false by now, so the callback will
  // refuse an unknown one even though a date is returned here.
  for (int i = 0; i < int(std::size(kLayouts)); ++i)
    if (utl_v_same(argument, kLayouts[i])) return date_fmt_token_numeric(i, now);
  // An argument that matches no layout is not an error; it gives the default date and time token.
  const char *token = date_fmt_token_date_time(now);
  return token != nullptr ? token : "";
}

}  // namespace

extern "C" {

// An empty or missing tag counts as nothing to do and returns 0. A failed invalidation is both
// reported as a warning and returned, so the caller need not print it again.
tbs_status_t utl_inval_all(const char *tag, int, int no_snapshot_update) {
  vob::trace_called(kUtlVSubsystem, "utl_inval_all");
  if (tag == nullptr || tag[0] == '\0') return 0;
  int snapshot = 0;
  const tbs_status_t st = view_inval_view(tag, 1, &snapshot);
  if (st != 0)
    imsg_print_shared(IMSG_KIND_WARNING, vob::kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      kUtlVCommonOperationFailed, "view_inval_view", tbs_strerror(st));
  // The flag comes from the view call; a caller that passes a nonzero no_snapshot_update silences
  // this warning.
  if (snapshot != 0 && no_snapshot_update == 0)
    utl_v_say(IMSG_KIND_WARNING, vob::UTL_VIEW_ROW_SNAPSHOT_NOT_UPDATED);
  return st;
}

// Opens the set-activity bracket: the handles are turned into replica uuids, which the view is
// then given. The token handed back is the one utl_setwork_cleanup_in_view takes to close the
// bracket. It is 0 after any failure.
tbs_status_t utl_setwork_in_view(view_clnt_handle_t *view, int32_t count, const vobh_t *vobhs,
                                 int *token) {
  static constexpr const char kName[] = "utl_setwork_in_view";
  vob::trace_called(kUtlVSubsystem, kName);
  if (token != nullptr) *token = 0;
  if (view == nullptr || token == nullptr || count < 0 || (count > 0 && vobhs == nullptr)) {
    tbs_log_int_error(kUtlVSubsystem, _tbs_cmsg_tbs_msg_table_adr(), 38, kUtlVModule, __LINE__,
                      nullptr, kName);
    return TBS_ST_EINVAL;
  }
  // A count of 0 gives a NULL list, which is not a lack of memory; the view is then called with no
  // VOBs.
  tbs_uuid_t *uuids = make_list<tbs_uuid_t>(STG_AREA_HEAP, size_t(count));
  if (count > 0 && uuids == nullptr) return TBS_ST_ENOMEM;
  // All uuids are collected before the view is called, so one bad handle ends the call with the
  // view unchanged.
  for (int32_t i = 0; i < count; ++i) {
    const tbs_status_t st = map_get_replica_uuid(vobhs[i], &uuids[i]);
    if (st != 0) {
      stg_free(uuids);
      return st;
    }
  }
  int got = 0;
  const tbs_status_t st = view_setwork_set_vobs(view, uuids, count, &got);
  // The list is released before the status is looked at, which covers both the failing and the
  // good path.
  stg_free(uuids);
  if (st != 0) {
    setwork_failed(view);
    return st;
  }
  *token = got;
  return 0;
}

// Closes the bracket with the token from utl_setwork_in_view. A failure is reported here and its
// status returned as it is.
tbs_status_t utl_setwork_cleanup_in_view(view_clnt_handle_t *view, int token) {
  vob::trace_called(kUtlVSubsystem, "utl_setwork_cleanup_in_view");
  const tbs_status_t st = view_setwork_cleanup(view, token);
  if (st != 0) setwork_failed(view);
  return st;
}

// Turns the replica uuids held by the view into VOB handles. On success the array is heap memory
// that the caller releases with stg_free; a view without process VOBs gives 0 and NULL.
tbs_status_t utl_get_pvobs_from_view(view_clnt_handle_t *view, int32_t *count, vobh_t **vobhs) {
  static constexpr const char kName[] = "utl_get_pvobs_from_view";
  vob::trace_called(kUtlVSubsystem, kName);
  if (count != nullptr) *count = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (view == nullptr || count == nullptr || vobhs == nullptr) {
    tbs_log_int_error(kUtlVSubsystem, _tbs_cmsg_tbs_msg_table_adr(), 38, kUtlVModule, __LINE__,
                      nullptr, kName);
    return TBS_ST_EINVAL;
  }
  tbs_uuid_t *ids = nullptr;
  int n = 0;
  tbs_status_t st = view_setwork_get_vobs(view, &ids, &n);
  if (st != 0) {
    setwork_failed(view);
    return st;
  }
  vobh_t *list = n > 0 ? make_list<vobh_t>(STG_AREA_HEAP, size_t(n)) : nullptr;
  // The failure is only noted, not returned, because the uuids from the view must still be
  // released below; the loop then does not run.
  if (n > 0 && list == nullptr) st = TBS_ST_ENOMEM;
  for (int i = 0; st == 0 && i < n; ++i) {
    // The first replica that cannot be registered stops the loop, and the whole call fails: a
    // shorter list is never handed out.
    st = map_register_replica(&ids[i], nullptr, nullptr, 1, &list[i]);
    if (st != 0) {
      char text[64];
      utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_REPLICA, tbs_uuid_to_str(&ids[i], text),
                tbs_strerror(st));
    }
  }
  // Runs on good and failing paths alike, and only after the loop, whose error text still reads
  // ids[i].
  view_setwork_free_vobs(view, ids, n);
  if (st != 0) {
    stg_free(list);
    return st;
  }
  *count = n;
  *vobhs = list;
  return 0;
}

// Collects the work items of owners[p] in vobhs[p] for each p, so the two inputs must run in step.
// The two outputs do as well: item_vobhs[i] is the VOB of items[i]. Both lie in `area`; on
// failure, or with no items, they stay NULL and the count 0.
tbs_status_t utl_work_get_work_items(const tbs_uuid_t *key, int32_t count, const vobh_t *vobhs,
                                     const tbs_dbid_t *owners, stg_area_t area,
                                     int32_t *item_count, vobh_t **item_vobhs,
                                     ob_work_info_t **items) {
  static constexpr const char kName[] = "utl_work_get_work_items";
  vob::trace_called(kUtlVSubsystem, kName);
  if (item_count != nullptr) *item_count = 0;
  if (item_vobhs != nullptr) *item_vobhs = nullptr;
  if (items != nullptr) *items = nullptr;
  if (item_count == nullptr || item_vobhs == nullptr || items == nullptr || count < 0 ||
      (count > 0 && (vobhs == nullptr || owners == nullptr))) {
    tbs_log_int_error(kUtlVSubsystem, _tbs_cmsg_tbs_msg_table_adr(), 38, kUtlVModule, __LINE__,
                      nullptr, kName);
    return TBS_ST_EINVAL;
  }
  // Items are fetched in batches of UTL_WORK_ITEMS_ROOM straight into the list, so that much free
  // room must exist before each fetch.
  size_t room = UTL_WORK_ITEMS_ROOM;
  size_t used = 0;
  vobh_t *hv = make_list<vobh_t>(area, room);
  ob_work_info_t *iv = make_list<ob_work_info_t>(area, room);
  tbs_status_t st = hv == nullptr || iv == nullptr ? TBS_ST_ENOMEM : 0;
  for (int32_t p = 0; st == 0 && p < count; ++p) {
    ob_cursor_t *cursor = nullptr;
    do {
      if (room - used < UTL_WORK_ITEMS_ROOM) {
        // Doubling is enough: `used` is at most `room`, so at least the old room is free
        // afterwards. The floor of 6 helps tiny lists: a room of 2 becomes 6, a room of 4 becomes
        // 8.
        const size_t bigger = room * 2 > 6 ? room * 2 : 6;
        vobh_t *nh = grow(area, hv, used, bigger);
        // grow has already released the old list, so the new pointer must be taken over at once,
        // even if the second list then fails to grow.
        if (nh != nullptr) hv = nh;
        ob_work_info_t *ni = nh != nullptr ? grow(area, iv, used, bigger) : nullptr;
        if (ni == nullptr) {
          st = TBS_ST_ENOMEM;
          break;
        }
        iv = ni;
        // Raised only when both lists have grown, so `room` holds for the two of them.
        room = bigger;
      }
      int32_t got = 0;
      // The cursor starts as NULL for each owner and carries the position from batch to batch; the
      // loop ends when the call leaves it NULL.
      st = work_next_view_items(vobhs[p], owners[p], key, &cursor, UTL_WORK_ITEMS_ROOM,
                                iv + used, &got);
      if (st != 0) {
        utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_WORK_OBJS);
        // The detailed status gives way to a general one, so callers cannot tell from it why the
        // read failed.
        st = TBS_ST_ERROR;
        break;
      }
      // The VOB is repeated for each item of the batch, which keeps both lists in step.
      for (int32_t i = 0; i < got; ++i) hv[used + size_t(i)] = vobhs[p];
      used += size_t(got);
    } while (cursor != nullptr);
    // Still open only when the loop was left by a break; its close status is dropped so that the
    // first error is the one returned.
    if (cursor != nullptr) (void)ob_cursor_close(vobhs[p], &cursor);
  }
  // Having no items is a success with st 0, but the lists are given back and the cleared outputs
  // stand.
  if (st != 0 || used == 0) {
    utl_v_free_in(area, hv);
    utl_v_free_in(area, iv);
    return st;
  }
  *item_count = int32_t(used);
  *item_vobhs = hv;
  *items = iv;
  return 0;
}

// Finds the current user's activities in the process VOBs of the view with this tag. `key` is
// passed on to choose the items. The two arrays handed out run in step and lie in `area`.
tbs_status_t utl_get_my_work_objs(const char *tag, const tbs_uuid_t *key, stg_area_t area,
                                  int32_t *count, vobh_t **vobhs, tbs_dbid_t **dbids) {
  vob::trace_called(kUtlVSubsystem, "utl_get_my_work_objs");
  if (count != nullptr) *count = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (dbids != nullptr) *dbids = nullptr;
  if (count == nullptr || vobhs == nullptr || dbids == nullptr) return TBS_ST_EINVAL;
  view_clnt_handle_t *view = nullptr;
  tbs_status_t st = view_get_handle_by_tag(tag, 1, &view);
  if (st != 0) return st;
  std::vector<vobh_t> vobs;
  st = pvobs(view, &vobs);
  // The handle is needed only to read the VOB list, so it goes before the status check and no
  // later return has to release it.
  view_free_handle(view);
  if (st != 0) {
    utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_WORK_OBJS);
    return st;
  }
  std::vector<tbs_dbid_t> owners(vobs.size());
  // The user's object differs from VOB to VOB, so it is looked up in each. One failed lookup fails
  // the call; no partial list is returned.
  for (size_t i = 0; i < vobs.size(); ++i)
    if (user_lookup_curr(vobs[i], 0, &owners[i]) != 0) {
      utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_WORK_OBJS);
      return TBS_ST_ERROR;
    }
  if (vobs.empty()) return 0;
  std::vector<vobh_t> iv;
  std::vector<tbs_dbid_t> works;
  st = items_of(key, vobs, owners, &iv, &works);
  if (st != 0) return st;
  return hand_out(area, iv, works, count, vobhs, dbids);
}

// Like utl_get_my_work_objs, but the owner is each VOB's well-known object instead of the current
// user, and the key is the view's own uuid. The caller keeps the view handle.
tbs_status_t utl_get_sv_work_objs_from_view(view_clnt_handle_t *view, stg_area_t area,
                                            int32_t *count, vobh_t **vobhs, tbs_dbid_t **dbids) {
  vob::trace_called(kUtlVSubsystem, "utl_get_sv_work_objs_from_view");
  if (count != nullptr) *count = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (dbids != nullptr) *dbids = nullptr;
  if (count == nullptr || vobhs == nullptr || dbids == nullptr) return TBS_ST_EINVAL;
  std::vector<vobh_t> vobs;
  tbs_status_t st = pvobs(view, &vobs);
  if (st != 0) {
    utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_STREAM);
    return st;
  }
  std::vector<vobh_t> kept;
  std::vector<tbs_dbid_t> owners;
  for (vobh_t v : vobs) {
    tbs_dbid_t svmap = 0;
    st = map_get_wk_obj(v, kUtlVWkSvMap, &svmap);
    // A VOB without this object has no such items and is left out; other failures end the call.
    if (st == TBS_ST_NOT_FOUND || (st == 0 && svmap == 0)) continue;
    if (st != 0) {
      utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_NO_STREAM);
      return TBS_ST_ERROR;
    }
    // Both lists grow together and skip the same VOBs, so owners[i] belongs to kept[i].
    kept.push_back(v);
    owners.push_back(svmap);
  }
  if (kept.empty()) return 0;
  const tbs_uuid_t uuid = view_get_uuid(view);
  std::vector<vobh_t> iv;
  std::vector<tbs_dbid_t> works;
  st = items_of(&uuid, kept, owners, &iv, &works);
  if (st != 0) return st;
  return hand_out(area, iv, works, count, vobhs, dbids);
}

// The area is not used, as the results are plain values. A view without a stream gives status 0
// and a stream of 0, so callers must test the value as well as the status.
tbs_status_t utl_view_get_stream(view_clnt_handle_t *view, stg_area_t, vobh_t *vobh,
                                 tbs_dbid_t *stream) {
  vob::trace_called(kUtlVSubsystem, "utl_view_get_stream");
  if (vobh != nullptr) *vobh = nullptr;
  if (stream != nullptr) *stream = 0;
  if (view == nullptr || vobh == nullptr || stream == nullptr) return TBS_ST_EINVAL;
  return view_association(view, true, vobh, stream);
}

// Same contract as utl_view_get_stream: status 0 with an activity of 0 means that none is set.
tbs_status_t utl_view_get_activity(view_clnt_handle_t *view, stg_area_t, vobh_t *vobh,
                                   tbs_dbid_t *activity) {
  vob::trace_called(kUtlVSubsystem, "utl_view_get_activity");
  if (vobh != nullptr) *vobh = nullptr;
  if (activity != nullptr) *activity = 0;
  if (view == nullptr || vobh == nullptr || activity == nullptr) return TBS_ST_EINVAL;
  return view_association(view, false, vobh, activity);
}

// Expands one directive of a name template into `text`. Returns 0 when done and 1 on failure. The
// result is built aside and copied only after the last check, so a failure leaves an empty string
// wherever there is a buffer.
int utl_get_obj_name_callback(void *object, void *text, size_t size, int32_t width,
                              int32_t precision, const char *argument, const char *,
                              const char *modifier, const char *conversion) {
  auto *out = static_cast<char *>(text);
  if (out != nullptr && size > 0) out[0] = '\0';
  if (conversion == nullptr || conversion[0] == '\0' || out == nullptr || size == 0) {
    tbs_log_int_error(kUtlVSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kUtlVCommonUnexpected,
                      kUtlVModule, __LINE__, nullptr);
    return 1;
  }
  const char conv = conversion[0];
  // No directive takes a precision, and only 'i' takes a width. If both are given, the precision
  // is the one reported.
  if (precision != STRFMT_NO_VALUE || (width != STRFMT_NO_VALUE && conv != 'i')) {
    utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_BAD_WIDTH,
              precision != STRFMT_NO_VALUE ? precision : width, conversion);
    return 1;
  }
  const char *mod = modifier != nullptr ? modifier : "";
  const char *arg = argument != nullptr ? argument : "";
  const auto *obj = static_cast<const utl_obj_name_ctx_t *>(object);
  // Set by the directives that understood the modifier; the check after the switch refuses one
  // that nobody claimed.
  bool used = false;
  std::string made;
  char buffer[kUtlVTextSize] = "";
  switch (conv) {
    case 'd': made = date_text(mod, arg, &used); break;
    case 'i': {
      uint32_t number = 0;
      if (obj == nullptr || type_incr_seq(obj->vobh, obj->dbid, &number) != 0) return 1;
      // The width pads with zeros and never shortens the number: 42 with width 5 gives "00042",
      // 123456 stays as it is.
      if (width != STRFMT_NO_VALUE)
        (void)snprintf(buffer, sizeof buffer, "%0*lu", int(width),
                       static_cast<unsigned long>(number));
      else
        (void)snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(number));
      made = buffer;
      break;
    }
    case 'n':
      if (obj == nullptr || map_obj_get_name(obj->vobh, obj->dbid, sizeof buffer, buffer) != 0)
        return 1;
      made = buffer;
      break;
    case 'r':
      // The replica's name takes three steps: from the VOB handle to its oid, from there to a
      // dbid, then to the name. An argument other than "replica" leaves the text empty and still
      // returns 0.
      if (utl_v_same(arg, "replica")) {
        tbs_oid_t oid{};
        tbs_dbid_t replica = 0;
        if (obj == nullptr || map_get_replica_oid(obj->vobh, &oid) != 0 ||
            map_obj_oid_to_dbid(obj->vobh, &oid, &replica) != 0 ||
            map_obj_get_name(obj->vobh, replica, sizeof buffer, buffer) != 0)
          return 1;
        made = buffer;
      }
      break;
    case 'u': {
      const bool group = utl_v_same(mod, "G");
      // Only "G" counts as understood here, so 'u' with another modifier picks the login name but
      // fails in the check below.
      used = group;
      const char *name = group ? sysutl_mygroupname() : sysutl_myloginname();
      if (name == nullptr || name[0] == '\0') {
        utl_v_say(IMSG_KIND_ERROR, group ? vob::UTL_VIEW_ROW_NO_GROUP : vob::UTL_VIEW_ROW_NO_LOGIN,
                  conversion);
        return 1;
      }
      made = name;
      break;
    }
    default:
      utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_UNRECOGNIZED, conversion);
      return 1;
  }
  // For example, 'n' with the modifier "G" ends here, since only 'd' and 'u' ever claim one.
  if (mod[0] != '\0' && !used) {
    utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_BAD_MODIFIER, mod, conversion);
    return 1;
  }
  // The terminator needs a place too: a name of 31 characters fits a size of 32, one of 32 does
  // not. A name too long is refused, not cut.
  if (made.size() + 1 > size) {
    utl_v_say(IMSG_KIND_ERROR, vob::UTL_VIEW_ROW_TOO_LARGE, conversion, made.c_str());
    return 1;
  }
  memcpy(out, made.c_str(), made.size() + 1);
  return 0;
}

}  // extern "C"
