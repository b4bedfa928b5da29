// The VOBs mounted through the file-system driver, the work-object and series forwarders, and
// the library's build identification.
#include "vob/viewutl/utl_work_v.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ks/imsg.h"
#include "utl_garray.h"
#include "utl_viewutl_priv.h"
#include "utl_vobsvc_priv.h"
#include "vob/activity/work.h"
#include "vob/object/user.h"
#include "vob/session/mfs.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"
#include "vob_frame.h"

namespace {
namespace utl_work_v {

constexpr char kFacility[] = "vob/utl_work_v";
// Given both to garray_create and to every garray_push on the same array, so that the two work
// from one initial capacity; change it here, not at one of the calls.
constexpr size_t kInitialPnames = 16;
constexpr char kLibrary[] = "objbase";
constexpr char kVersion[] = "8.0.1.15";
// A fixed text, not __DATE__ or __TIME__, so rebuilding the library does not change what it
// reports.
constexpr char kBuilt[] = "Thu Aug 10 14:31:02 2017";

// Collects pathnames for a caller. There is no destructor: on success the array and its strings
// are handed out, so a failing path must call release() itself. The strings and the array come
// from the same area.
struct Pnames {
  stg_area_t area;
  char **array = nullptr;
  int32_t count = 0;

  bool add(const char *prefix, const char *pname) {
    // A null prefix counts as empty, while pname must not be null. The extra 1 is for the
    // terminator: prefix "/v" and pname "/vobs/a" need 2 + 7 + 1 = 10 bytes.
    const size_t n = (prefix != nullptr ? strlen(prefix) : 0) + strlen(pname) + 1;
    char *copy = static_cast<char *>(stg_alloc(area, n));
    if (copy == nullptr) return false;
    snprintf(copy, n, "%s%s", prefix != nullptr ? prefix : "", pname);
    // A copy that did not get into the array is unknown to release(), so on the heap it has to be
    // freed here. The count rises only after a successful push, which leaves the earlier entries
    // intact for release().
    if (!vob::viewutl::garray_push(&array, size_t(count), copy, area, kInitialPnames)) {
      if (area == STG_AREA_HEAP) stg_free(copy);
      return false;
    }
    ++count;
    return true;
  }
  // Only the plain heap frees block by block; an area's memory goes with the area.
  void release() {
    if (area == STG_AREA_HEAP) {
      for (int32_t i = 0; i < count; ++i) stg_free(array[i]);
      vob::viewutl::garray_free(array);
    }
    array = nullptr;
    count = 0;
  }
};

// --- Set work ---

// One VOB of a set-work request and its user there.
struct Involved {
  vobh_t vobh;
  tbs_dbid_t user;
  // What the request wants for this user and what the view has now. change() works from the
  // difference between them; requested may contain duplicates.
  std::vector<tbs_dbid_t> requested, current;
};

// The caller passes its own __LINE__, so the log points at the check that failed and not at this
// helper.
tbs_status_t unexpected(int line) {
  tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgUnexpected,
                    __FILE__, line, nullptr);
  return TBS_ST_ERROR;
}

bool same_view(const tbs_uuid_t &a, const tbs_uuid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The pointer leads into the vector's storage, so a later push_back on the list may invalidate it.
Involved *find(std::vector<Involved> &list, vobh_t v) {
  for (Involved &e : list)
    if (e.vobh == v) return &e;
  return nullptr;
}

// The requests' VOBs, each once with its user; then the project VOBs the view's activity
// refers to, with the named user or the caller.
tbs_status_t involved(view_clnt_handle_t *view, const char *user_name, const tbs_uuid_t &uuid,
                      int32_t count, vob_ob_vobh_t *vobhs, const ob_work_info_t *work,
                      std::vector<Involved> *list) {
  for (int32_t i = 0; i < count; ++i) {
    // One call sets work in one view, so an item naming another view is an internal error.
    if (!same_view(work[i].view, uuid)) return unexpected(__LINE__);
    Involved *e = find(*list, vobhs[i]);
    // The first request for a VOB fixes the user, and later ones must agree. Requests (V, u1, a1),
    // (V, u1, a2) and (W, u2, b1) give two entries, V with {a1, a2} and W with {b1}.
    if (e == nullptr) {
      list->push_back({vobhs[i], work[i].user, {}, {}});
      e = &list->back();
    } else if (e->user != work[i].user) {
      return unexpected(__LINE__);
    }
    e->requested.push_back(work[i].activity);
  }
  int32_t n = 0;
  vobh_t *pvobs = nullptr;
  tbs_status_t st = utl_get_pvobs_from_view(view, &n, &pvobs);
  for (int32_t i = 0; st == 0 && i < n; ++i) {
    // A VOB already entered by a request keeps the user given there.
    if (find(*list, pvobs[i]) != nullptr) continue;
    tbs_dbid_t user = 0;
    const tbs_status_t found = user_name != nullptr
                                   ? user_lookup_login_name(pvobs[i], 0, user_name, 1, &user)
                                   : user_lookup_curr(pvobs[i], 1, &user);
    // An id of 0 counts as no user even when the lookup succeeded. The lookup's own status is
    // replaced by TBS_ST_ERROR after the message.
    if (found != 0 || user == 0) {
      imsg_print_shared(IMSG_KIND_ERROR, kFacility, _utl_vob_msg_table_adr(),
                        vob::kUtlViewBase + vob::UTL_VIEW_ROW_NO_WORK_OBJS);
      st = TBS_ST_ERROR;
      break;
    }
    // With nothing requested, this entry makes change() remove all the current work found in that
    // VOB. That is how old work disappears from a project VOB which the request does not mention.
    list->push_back({pvobs[i], user, {}, {}});
  }
  stg_free(pvobs);
  return st;
}

// The view's current work items over the listed VOBs, each matched to its VOB's entry.
tbs_status_t current(const tbs_uuid_t &uuid, std::vector<Involved> &list) {
  // Parallel arrays: index i of both describes the same entry of the list.
  std::vector<vobh_t> vobhs;
  std::vector<tbs_dbid_t> users;
  for (const Involved &e : list) {
    vobhs.push_back(e.vobh);
    users.push_back(e.user);
  }
  // Holds the returned arrays only for this call. The activity ids are copied into the entries
  // before the area is deleted.
  stg_area_t area = stg_create_area(1024);
  if (area == STG_AREA_NULL) return TBS_ST_ENOMEM;
  int32_t n = 0;
  vobh_t *item_vobhs = nullptr;
  ob_work_info_t *items = nullptr;
  tbs_status_t st = utl_work_get_work_items(&uuid, int32_t(list.size()), vobhs.data(),
                                            users.data(), area, &n, &item_vobhs, &items);
  for (int32_t i = 0; st == 0 && i < n; ++i) {
    Involved *e = find(list, item_vobhs[i]);
    // Each item must belong to a listed VOB, to that entry's user and to this view; otherwise the
    // comparison in change() would rest on foreign data.
    if (e == nullptr || e->user != items[i].user || !same_view(items[i].view, uuid)) {
      st = unexpected(__LINE__);
      break;
    }
    e->current.push_back(items[i].activity);
  }
  stg_delete_area(&area);
  return st;
}

bool holds(const std::vector<tbs_dbid_t> &list, tbs_dbid_t id) {
  for (const tbs_dbid_t x : list)
    if (x == id) return true;
  return false;
}

// Removes what no request keeps, then sets what is not current yet, VOB by VOB; *last is the
// last VOB handled.
tbs_status_t change(view_clnt_handle_t *view, const tbs_uuid_t &uuid,
                    const vob_event_info_t *event, std::vector<Involved> &list, vobh_t *last) {
  // All removals, over every VOB, come before the first setting. With current {a1, a2} and
  // requested {a2, a3}, this loop unsets a1, the next sets a3, and a2 is left alone.
  for (Involved &e : list) {
    std::vector<tbs_dbid_t> gone;
    for (const tbs_dbid_t a : e.current)
      if (!holds(e.requested, a)) gone.push_back(a);
    // The VOB is recorded before the call below, so after a failure *last names the VOB where it
    // happened.
    if (gone.empty()) continue;
    *last = e.vobh;
    if (tbs_status_t st = work_unset_user(e.vobh, e.user, &uuid, int32_t(gone.size()),
                                          gone.data(), event, nullptr);
        st != 0)
      return st;
  }
  for (Involved &e : list) {
    std::vector<tbs_dbid_t> added;
    // The second test drops duplicates within the request, so {a3, a3} is set once.
    for (const tbs_dbid_t a : e.requested)
      if (!holds(e.current, a) && !holds(added, a)) added.push_back(a);
    if (added.empty()) continue;
    *last = e.vobh;
    // An error ends the work at once; changes already made in earlier VOBs are not undone here.
    if (tbs_status_t st = work_set_user(e.vobh, e.user, view_get_host(view),
                                        view_get_host_path(view), &uuid, int32_t(added.size()),
                                        added.data(), event, nullptr);
        st != 0)
      return st;
  }
  return 0;
}

tbs_status_t set_work(const char *user_name, const tbs_uuid_t &uuid, int32_t count,
                      vob_ob_vobh_t *vobhs, const ob_work_info_t *work,
                      const vob_event_info_t *event, vobh_t *last) {
  view_clnt_handle_t *view = nullptr;
  tbs_status_t st = view_get_handle_by_uuid(&uuid, nullptr, nullptr, 1, &view);
  if (st != 0) return st;
  std::vector<Involved> list;
  // Must run before the bracket is opened, because utl_setwork_in_view is told the VOBs that this
  // step collects.
  st = involved(view, user_name, uuid, count, vobhs, work, &list);
  if (st == 0) {
    std::vector<vobh_t> told;
    for (const Involved &e : list) told.push_back(e.vobh);
    int token = 0;
    st = utl_setwork_in_view(view, int32_t(told.size()), told.data(), &token);
    if (st == 0) {
      // With no VOBs there is nothing to query or change, and the bracket is just opened and
      // closed.
      if (!list.empty() && (st = current(uuid, list)) == 0)
        st = change(view, uuid, event, list, last);
      // The bracket is closed on every way out once it is open.
      const tbs_status_t closed = utl_setwork_cleanup_in_view(view, token);
      // An error from the work itself takes precedence; the cleanup's status counts only when all
      // before it succeeded.
      if (st == 0) st = closed;
    }
  }
  view_free_handle(view);
  return st;
}

}  // namespace utl_work_v
}  // namespace

extern "C" {

// A failed lookup and a pathname that is not mounted both give 0. Any nonzero flag is reduced to
// 1.
int vob_utl_is_mounted_vob_pname(const char *pname) {
  int32_t mounted = 0;
  if (mfs_mount_pname_to_vob_info(pname, 1, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, &mounted) != 0)
    return 0;
  return mounted != 0 ? 1 : 0;
}

// Returns the lookup's status and does not ask for the mounted flag, which
// vob_utl_is_mounted_vob_pname reads.
tbs_status_t vob_utl_get_mounted_vob_uuid(const char *pname, tbs_uuid_t *uuid) {
  return mfs_mount_pname_to_vob_info(pname, 1, 0, nullptr, uuid, 0, nullptr, 0, nullptr, 0,
                                     nullptr, 0, nullptr, nullptr);
}

// The outputs are written only on success. A null prefix is allowed and adds nothing to the names.
tbs_status_t vob_utl_get_mounted_vob_pnames(stg_area_t area, const char *prefix, char ***pnames,
                                            int32_t *count) {
  using utl_work_v::kFacility;
  vob::viewutl::trace_called(kFacility, "vob_utl_get_mounted_vob_pnames");
  if (area == STG_AREA_NULL || pnames == nullptr || count == nullptr) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgInvalidArgs,
                      __FILE__, __LINE__, nullptr, "vob_utl_get_mounted_vob_pn");
    return TBS_ST_ERROR;
  }
  mfs_vob_mnt_handle_t walk{};
  tbs_status_t st = mfs_vob_setmntent(&walk);
  if (st != 0) {
    vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOpenMountTable,
                             tbs_strerror(st));
    return st;
  }
  utl_work_v::Pnames got{area};
  // An empty table is an empty array, not none.
  got.array = vob::viewutl::garray_create<char *>(area, utl_work_v::kInitialPnames);
  if (got.array == nullptr) st = TBS_ST_ENOMEM;
  // Only a nonzero status ends the loop, so the normal end arrives as an error code too and is
  // sorted out after the walk is closed. If the array could not be created, the loop is skipped
  // but the walk is still closed.
  while (st == 0) {
    mfs_vob_mntent_t entry{};
    st = mfs_vob_getmntent(&walk, &entry);
    if (st == 0 && !got.add(prefix, entry.mnt_dir)) st = TBS_ST_ENOMEM;
  }
  (void)mfs_vob_endmntent(&walk);
  // The walk ends past the last VOB with "not found"; the driver may also say "no such entry".
  if (st != TBS_ST_NOT_FOUND && st != TBS_ST_ENOENT) {
    got.release();
    return st;
  }
  *pnames = got.array;
  *count = got.count;
  // At this point st still holds the end-of-walk code, so 0 is returned explicitly.
  return 0;
}

tbs_status_t vob_utl_get_my_work_objs(const char *tag, const tbs_uuid_t *key, stg_area_t area,
                                      int32_t *count, vob_ob_vobh_t **vobhs,
                                      tbs_dbid_t **dbids) {
  return utl_get_my_work_objs(tag, key, area, count, vobhs, dbids);
}
static_assert(std::is_same_v<decltype(&vob_utl_get_my_work_objs),
                             decltype(&utl_get_my_work_objs)>);

tbs_status_t vob_utl_get_sv_work_objs_from_view(view_clnt_handle_t *view, stg_area_t area,
                                                int32_t *count, vob_ob_vobh_t **vobhs,
                                                tbs_dbid_t **dbids) {
  return utl_get_sv_work_objs_from_view(view, area, count, vobhs, dbids);
}
static_assert(std::is_same_v<decltype(&vob_utl_get_sv_work_objs_from_view),
                             decltype(&utl_get_sv_work_objs_from_view)>);

tbs_status_t vob_utl_set_series_next_op(int begin, int end) {
  return trig_set_series_next_op(begin, end);
}
static_assert(std::is_same_v<decltype(&vob_utl_set_series_next_op),
                             decltype(&trig_set_series_next_op)>);

tbs_status_t vob_utl_set_series_next_op_cached(int begin, int end, char *text) {
  return trig_set_series_next_op_cached(begin, end, text);
}
static_assert(std::is_same_v<decltype(&vob_utl_set_series_next_op_cached),
                             decltype(&trig_set_series_next_op_cached)>);

// The two unnamed parameters are accepted and ignored.
tbs_status_t vob_utl_set_work(void *, const char *user_name, const tbs_uuid_t *view_uuid,
                              int32_t count, vob_ob_vobh_t *vobhs, const ob_work_info_t *work,
                              const char *, const vob_event_info_t *event) {
  static const vob::api::Site site{"vob_utl_set_work", "lib/vob/viewutl/utl_work_v", __LINE__,
                                   utl_work_v::kFacility};
  // Stays null until change() reaches a VOB with something to remove or set.
  vobh_t last = nullptr;
  return vob::api::framed(site, last, [&]() -> tbs_status_t {
    // A count of 0 is valid, even with null arrays: it requests nothing, so the current work in
    // the view's project VOBs is removed.
    if (view_uuid == nullptr || count < 0 || (count > 0 && (vobhs == nullptr || work == nullptr)))
      return vob::viewutl::missing_arguments(utl_work_v::kFacility, __FILE__, __LINE__);
    return utl_work_v::set_work(user_name, *view_uuid, count, vobhs, work, event, &last);
  });
}

// Returns what snprintf returns, the full length without the terminator even if the text was cut.
// The name is padded to 33 columns, and with the present strings the line has 70 characters, so a
// buffer of 71 holds it all; a result of size or more means truncation.
int objbase_sprint_verid(char *buffer, size_t size) {
  return snprintf(buffer, size, "%-*s %s (%s)\n", 33, utl_work_v::kLibrary, utl_work_v::kVersion,
                  utl_work_v::kBuilt);
}

void objbase_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, utl_work_v::kLibrary, utl_work_v::kVersion,
             utl_work_v::kBuilt);
}

}  // extern "C"
