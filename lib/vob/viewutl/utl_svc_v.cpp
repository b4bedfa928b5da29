// Small VOB services of the view-aware utilities: the wait until VOBs are unlocked, the VOB of
// a pathname prefix, the cache of view host information, whether the local replica masters
// anything, the VOB tag syntax, the ACL recovery switch and the text of an activity.
#include "vob/viewutl/utl_svc_v.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/fileutl_name.h"
#include "acc_kinds.h"
#include "nt/unixemu.h"
#include "utl_viewutl_priv.h"
#include "utl_vobsvc_priv.h"
#include "vob/api/vob_ob.h"
#include "vob_ob_hidden.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/session/utl_obj.h"
#include "vob_frame.h"

// The key is the uuid's raw bytes, so two views share an entry only when their uuids match byte
// for byte. Entries are added by vob_utl_get_view_host_info and stay until the whole cache is
// deleted, so a view that moves meanwhile keeps its old answer. There is no lock here: callers
// that share a cache between threads must serialize its use.
struct vob_utl_view_host_cache {
  struct Info {
    std::string host, path;
  };
  std::map<std::array<unsigned char, sizeof(tbs_uuid_t)>, Info> by_view;
};

namespace {
namespace utl_svc_v {

constexpr char kFacility[] = "vob/utl_svc_v";
// Both the length of one sleep and the number shown in the waiting message. A limit is counted in
// these sleeps, so a limit of 5 is about five minutes.
constexpr int kWaitSeconds = 60;
constexpr vob_wkobj_t kWkVobObject = 1;
constexpr vob_wkobj_t kWkLocalReplica = 21;
constexpr vob_mtype_t kMtypeActivity = 28;
constexpr int32_t kMasterBatch = 100;
constexpr size_t kTextSize = 1024;
constexpr size_t kNameSize = 256;

// Copies `text` into a caller buffer; a null buffer is skipped.  1084 when it does not fit.
tbs_status_t put(const char *text, size_t size, char *buffer) {
  if (buffer == nullptr) return 0;
  const size_t n = strlen(text);
  // The terminator needs room too: with a size of 256, 255 characters fit and 256 do not. Nothing
  // is written on failure, so a text is never cut short.
  if (n >= size) return TBS_ST_ENAMETOOLONG;
  memcpy(buffer, text, n + 1);
  return 0;
}

// --- The wait ---

// Whether the VOB is locked for the caller: a failing lock query counts as unlocked, a lock
// whose excepted users cannot be read as locked.
bool blocks(vobh_t v, const credutl_sid_credentials_t *creds) {
  int locked = 0;
  if (vob_ob_is_partially_locked(v, &locked) != 0 || !locked) return false;
  // Without credentials no exception can be tested, so any lock blocks. This is the case both when
  // exceptions are not honoured and when the caller's credentials could not be read.
  if (creds == nullptr) return true;
  tbs_dbid_t vob_object = 0;
  // The lock is known to be on from here, so each failure answers that it blocks.
  if (vob_ob_get_wk_obj(v, kWkVobObject, &vob_object) != 0) return true;
  stg_area_t area = stg_create_area(kTextSize);
  if (area == STG_AREA_NULL) return true;
  vob_lock_info_t lock{};
  // The lock is read with the area and tested against the user before the area is deleted; the
  // order must stay so.
  const bool excepted =
      vob_obj_get_lock(v, vob_object, 0, area, &lock) == 0 && utl_lock_excludes_user(&lock, creds);
  stg_delete_area(&area);
  return !excepted;
}

// The VOB's mount pathname for the message; a VOB without one is still named, and still
// waited for.
const char *vob_name(vobh_t v) {
  const char *pname = nullptr;
  if (map_get_mount_dir_pname(v, 1, 0, &pname) == 0 && pname != nullptr) return pname;
  return map_get_any_vob_name(v);
}

// Polls until one pass over the list finds nothing locked. A limit of 0 waits without end. A limit
// of 2 gives at most two sleeps and three passes: left goes 2, 1, 0, and the pass that finds 0
// with a lock still on fails.
tbs_status_t wait(vobh_t *vobhs, int32_t count, int quiet, int honour, int32_t limit) {
  // Tested once for the whole list, before the first lock query, so a call made inside a
  // transaction fails at once instead of sleeping. Null handles are skipped here and in the scan
  // below.
  for (int32_t i = 0; i < count; ++i)
    if (vobhs[i] != nullptr && map_db_trans_in_progress(vobhs[i])) {
      tbs_log_int_error(kFacility, _vob_vob_msg_table_adr(), vob::viewutl::kVmsgTransInProgress,
                        __FILE__, __LINE__, nullptr, "vob_utl_wait4_unlock_voblist");
      return TBS_ST_ERROR;
    }
  credutl_sid_credentials_t me{};
  const credutl_sid_credentials_t *creds =
      honour && credutl_get_sid_credentials(&me) == 0 ? &me : nullptr;
  int32_t left = limit;
  for (;;) {
    // Each pass starts again from the first VOB, so one that was locked anew during the sleep is
    // noticed. The scan stops at the first blocking VOB, which is the one the message names.
    vobh_t blocking = nullptr;
    for (int32_t i = 0; i < count && blocking == nullptr; ++i)
      if (vobhs[i] != nullptr && blocks(vobhs[i], creds)) blocking = vobhs[i];
    if (blocking == nullptr) return 0;
    // Quiet drops only the waiting message; the expiry below is still reported.
    if (!quiet)
      vob::viewutl::say_svc(IMSG_KIND_OK, kFacility, vob::VOBSVC_ROW_VOB_LOCKED_WAITING,
                            vob_name(blocking), kWaitSeconds);
    // The limit is tested after the scan, so the last sleep is still followed by a look at the
    // locks.
    if (limit != 0 && left <= 0) {
      vob::viewutl::say_svc(IMSG_KIND_ERROR, kFacility, vob::VOBSVC_ROW_LOCK_WAIT_EXPIRED,
                            int(limit));
      return TBS_ST_ERROR;
    }
    (void)unix_nt_sleep(kWaitSeconds);
    --left;
  }
}

// --- Registry reads ---

// The first entry of a search (one search call; the cursor is closed).  1052 for none.
template <class Search>
tbs_status_t first_entries(Search search, int32_t maximum, rgy_entry_t **entries,
                           int32_t *count) {
  rgy_cursor_t *cursor = nullptr;
  *count = 0;
  tbs_status_t st = search(&cursor, maximum, entries, count);
  // The cursor is closed whether the search succeeded or failed. The entries outlive it and pass
  // to the caller on success.
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  if (st != 0) {
    // A failed search may still have handed over entries. They are deleted here and the count
    // zeroed, so that the caller's Entries does not delete them again.
    for (int32_t i = 0; i < *count; ++i) (void)rgy_delete_entry(&entries[i]);
    *count = 0;
    return st;
  }
  // A search that succeeds with no entries becomes ENOENT, which find_tag relies on to try the
  // other separator.
  return *count > 0 ? 0 : TBS_ST_ENOENT;
}

// Owns the entries of one search and deletes the first n of them when it goes out of scope. The
// maximum passed to the search must not exceed the two slots, and an object must not be copied, or
// both copies would delete the same entries.
struct Entries {
  rgy_entry_t *e[2] = {};
  int32_t n = 0;
  ~Entries() {
    for (int32_t i = 0; i < n; ++i) (void)rgy_delete_entry(&e[i]);
  }
};

// Joins two registry entries: the view's tag in the default region gives the host, and its view
// object gives the local path. The results are assigned only at the end, so a failure leaves both
// strings as they were.
tbs_status_t view_from_registry(const tbs_uuid_t *uuid, std::string *host, std::string *path) {
  char tag[kNameSize], name[kNameSize], local[kTextSize];
  char *region = nullptr;
  if (tbs_status_t st = rgy_get_default_region(&region); st != 0) return st;
  const std::string in_region = region != nullptr ? region : "";
  {
    Entries tags;
    tbs_status_t st = first_entries(
        [&](rgy_cursor_t **c, int32_t max, rgy_entry_t **e, int32_t *n) {
          return rgy_findbyuuid_entry(RGY_DB_VIEW_TAG, nullptr, in_region.c_str(),
                                      RGY_ITEM_VIEW_UUID, uuid, c, max, e, n);
        },
        2, tags.e, &tags.n);
    if (st != 0) return st;
    // The tag is read only for the warning about several view objects further down, yet failing to
    // read it fails the lookup.
    if ((st = rgy_getstring_from_entry(tags.e[0], RGY_ITEM_TAG, sizeof tag, tag)) != 0 ||
        (st = rgy_getstring_from_entry(tags.e[0], RGY_ITEM_HOSTNAME, sizeof name, name)) != 0)
      return st;
  }
  Entries objects;
  tbs_status_t st = first_entries(
      [&](rgy_cursor_t **c, int32_t max, rgy_entry_t **e, int32_t *n) {
        return rgy_findbyuuid_entry(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID,
                                    uuid, c, max, e, n);
      },
      2, objects.e, &objects.n);
  if (st != 0) return st;
  // Two entries are asked for just to notice a duplicate. It is only warned about, and the first
  // entry is used.
  if (objects.n > 1)
    vob::viewutl::say_vob(IMSG_KIND_WARNING, kFacility, vob::viewutl::kVmsgMultipleViewObjects,
                          tag);
  if ((st = rgy_getstring_from_entry(objects.e[0], RGY_ITEM_LOCAL_PATH, sizeof local, local)) !=
      0)
    return st;
  *host = name;
  *path = local;
  return 0;
}

// The fallback when the registry gives no answer: the VOB's own record of the view, found by its
// uuid.
tbs_status_t view_from_vob(vobh_t v, const tbs_uuid_t *uuid, std::string *host,
                           std::string *path) {
  tbs_dbid_t view = 0;
  tbs_status_t st = vob_ob_view_uuid_to_view(v, uuid, &view);
  if (st != 0) return st;
  char name[kNameSize], local[kTextSize];
  if ((st = vob_ob_view_get_info(v, view, sizeof name, name, sizeof local, local, nullptr)) != 0)
    return st;
  *host = name;
  *path = local;
  return 0;
}

// --- The VOB of a pathname prefix ---

struct Prefix {
  // One more than kTextSize, because find_tag puts a separator before the body. The longest body
  // let through is 1023 characters, and with separator and terminator that makes 1025.
  char tag[kTextSize + 1];
  char host[kNameSize];
  char global[kTextSize];
  char local[kTextSize];
  tbs_uuid_t family{}, replica{};
};

// Finds the tag entry first, then uses its replica uuid as the key to the VOB object, which
// supplies the family uuid and the local path.
tbs_status_t find_tag(const char *region, const char *body, Prefix *p) {
  Entries tag;
  tbs_status_t st = TBS_ST_ENOENT;
  // The body src is looked up as /src and then as \src, and p->tag keeps the spelling that
  // matched.
  for (const char sep : {'/', '\\'}) {
    snprintf(p->tag, sizeof p->tag, "%c%s", sep, body);
    st = first_entries(
        [&](rgy_cursor_t **c, int32_t max, rgy_entry_t **e, int32_t *n) {
          return rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, region, RGY_ITEM_TAG, p->tag, c,
                                        max, e, n);
        },
        1, tag.e, &tag.n);
    // Only a missing entry leads to the second spelling; a success or any other failure ends the
    // search.
    if (st != TBS_ST_ENOENT) break;
  }
  if (st != 0) return st;
  if ((st = rgy_getuuid_from_entry(tag.e[0], RGY_ITEM_VOB_REPLICA, &p->replica)) != 0 ||
      (st = rgy_getstring_from_entry(tag.e[0], RGY_ITEM_GLOBAL_PATH, sizeof p->global,
                                     p->global)) != 0 ||
      (st = rgy_getstring_from_entry(tag.e[0], RGY_ITEM_HOSTNAME, sizeof p->host, p->host)) != 0)
    return st;
  Entries object;
  st = first_entries(
      [&](rgy_cursor_t **c, int32_t max, rgy_entry_t **e, int32_t *n) {
        return rgy_findbyuuid_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                                    &p->replica, c, max, e, n);
      },
      1, object.e, &object.n);
  if (st != 0) return st;
  if ((st = rgy_getuuid_from_entry(object.e[0], RGY_ITEM_VOB_FAMILY, &p->family)) != 0) return st;
  return rgy_getstring_from_entry(object.e[0], RGY_ITEM_LOCAL_PATH, sizeof p->local, p->local);
}

// --- Mastership ---

// 1 when an object of `m` is mastered by `local`; 1 also after a failure.
int masters_of(vobh_t v, vob_mtype_t m, tbs_dbid_t local) {
  ob_cursor_t *cursor = nullptr;
  int answer = 0;
  for (;;) {
    tbs_dbid_t ids[kMasterBatch];
    int32_t n = 0;
    if (vob_ob_next_objs_all(v, m, &cursor, kMasterBatch, ids, &n) != 0) {
      answer = 1;
      break;
    }
    for (int32_t i = 0; i < n && answer == 0; ++i) {
      tbs_dbid_t master = 0;
      // An unreadable master counts as mastered here, in line with the answer for a failed
      // listing.
      if (vob_obj_get_master(v, ids[i], 0, &master) != 0 || master == local) answer = 1;
    }
    // A null cursor after a batch marks the end of the listing. The test for an empty batch ends
    // the loop even if the cursor is still open.
    if (answer != 0 || cursor == nullptr || n == 0) break;
  }
  // Reached with an open cursor when an object settled the answer early or a batch failed.
  if (cursor != nullptr) (void)vob_ob_cursor_close(v, &cursor);
  return answer;
}

// --- The ACL switch ---

void report_recovery_mode(vobh_t v) {
  if (imsg_get_desired_verbosity() > 3 && imsg_trace_wanted("vob", 4))
    vob::viewutl::say_svc(IMSG_KIND_OK, kFacility, vob::VOBSVC_ROW_ACL_RECOVERY_MODE,
                          map_get_acl_recovery_mode(v) == 1 ? "ON" : "OFF");
}

}  // namespace utl_svc_v
}  // namespace

// Blocks the calling thread until no VOB in the list is locked for the caller, or the limit runs
// out. An empty or null list succeeds at once.
extern "C" tbs_status_t vob_utl_wait4_unlock_voblist(vob_ob_vobh_t *vobhs, int32_t count,
                                                     int quiet, int honour_exceptions,
                                                     int32_t limit) {
  static const vob::api::Site site{"vob_utl_wait4_unlock_voblist", "lib/vob/viewutl/utl_svc_v",
                                   __LINE__, utl_svc_v::kFacility};
  if (vobhs == nullptr || count <= 0) return 0;
  // The caller's transactions are the caller's: the frame checks none of them.
  return vob::api::nohandle(site, [&] {
    return utl_svc_v::wait(vobhs, count, quiet, honour_exceptions, limit);
  });
}

// Splits off the first component as the tag and looks it up: /src/lib/a.c gives the body src and
// the rest lib/a.c. Each output may be null when not wanted. On failure some buffers may already
// be filled, so they count only when the status is 0.
extern "C" tbs_status_t vob_utl_lookup_vob_prefix(const char *pname, size_t tag_size, char *tag,
                                                  tbs_uuid_t *family_uuid,
                                                  tbs_uuid_t *replica_uuid, size_t host_size,
                                                  char *host, size_t path_size, char *path,
                                                  size_t local_size, char *local,
                                                  size_t rest_size, char *rest) {
  using utl_svc_v::put;
  vob::viewutl::trace_called(utl_svc_v::kFacility, "vob_utl_lookup_vob_prefix");
  if (pname == nullptr)
    return vob::viewutl::missing_arguments(utl_svc_v::kFacility, __FILE__, __LINE__);
  // A tag given with its separator is taken as its body: an empty body names no VOB.
  pname += strspn(pname, "/\\");
  const size_t body_len = strcspn(pname, "/\\");
  if (body_len >= utl_svc_v::kTextSize) return TBS_ST_ENAMETOOLONG;
  const std::string body(pname, body_len);
  const char *after = pname + body_len;
  // Separators after the tag are dropped, so the rest is relative, and it is empty for a pathname
  // that is only a tag.
  after += strspn(after, "/\\");
  // The rest comes from the pathname alone and is stored before the registry is asked, so it is
  // filled even when the tag turns out to be unknown.
  tbs_status_t st = put(after, rest_size, rest);
  if (st != 0) return st;
  char *region = nullptr;
  if ((st = rgy_get_default_region(&region)) != 0) return st;
  const std::string in_region = region != nullptr ? region : "";
  utl_svc_v::Prefix p{};
  if ((st = utl_svc_v::find_tag(in_region.c_str(), body.c_str(), &p)) != 0) return st;
  if ((st = put(p.tag, tag_size, tag)) != 0 || (st = put(p.host, host_size, host)) != 0 ||
      (st = put(p.local, local_size, local)) != 0)
    return st;
  if (path != nullptr) {
    // The local path on the VOB's own host, else the global one through the prefix map.
    if ((st = put(p.global, path_size, path)) != 0) return st;
    // The buffer goes in already holding the global path, which is why that is copied first. Any
    // failure of the pick is reported as a name too long.
    if (fileutl_pick_path(p.host, p.local, path, path_size) != 0) return TBS_ST_ENAMETOOLONG;
  }
  // The uuids are stored last, once every text has fitted.
  if (family_uuid != nullptr) *family_uuid = p.family;
  if (replica_uuid != nullptr) *replica_uuid = p.replica;
  return 0;
}

// Answers null when memory runs out. The lookup takes a null cache as no caching, so a caller can
// go on with it.
extern "C" vob_utl_view_host_cache_t *vob_utl_new_view_host_info_cache(void) {
  return new (std::nothrow) vob_utl_view_host_cache_t;
}

// Clears the caller's pointer, so a second call with it does nothing.
extern "C" void vob_utl_delete_view_host_info_cache(vob_utl_view_host_cache_t **cache) {
  if (cache == nullptr || *cache == nullptr) return;
  delete *cache;
  *cache = nullptr;
}

// Answers from the cache, then the registry, then the VOB. The cache may be null; the uuid and
// both buffers are required.
extern "C" tbs_status_t vob_utl_get_view_host_info(const tbs_uuid_t *view_uuid,
                                                   vob_utl_view_host_cache_t *cache,
                                                   vob_ob_vobh_t vobh, size_t host_size,
                                                   char *host, size_t path_size, char *path) {
  using utl_svc_v::put;
  vob::viewutl::trace_called(utl_svc_v::kFacility, "vob_utl_get_view_host_info");
  if (view_uuid == nullptr || host == nullptr || path == nullptr)
    return vob::viewutl::missing_arguments(utl_svc_v::kFacility, __FILE__, __LINE__);
  std::array<unsigned char, sizeof(tbs_uuid_t)> key{};
  memcpy(key.data(), view_uuid, key.size());
  // The strings and the map can throw on allocation, and no exception may leave a function with C
  // linkage.
  try {
    if (cache != nullptr) {
      auto it = cache->by_view.find(key);
      if (it != cache->by_view.end()) {
        tbs_status_t st = put(it->second.host.c_str(), host_size, host);
        return st != 0 ? st : put(it->second.path.c_str(), path_size, path);
      }
    }
    std::string h, p;
    tbs_status_t st = utl_svc_v::view_from_registry(view_uuid, &h, &p);
    // Any registry failure leads to the VOB, not just a missing entry. If both fail, the caller
    // gets the VOB's status and the registry's is dropped.
    if (st != 0 && (st = utl_svc_v::view_from_vob(vobh, view_uuid, &h, &p)) != 0) return st;
    if ((st = put(h.c_str(), host_size, host)) != 0 || (st = put(p.c_str(), path_size, path)) != 0)
      return st;
    // Stored only after both texts fitted the caller's buffers, so a call that fails for a short
    // buffer caches nothing.
    if (cache != nullptr) cache->by_view[key] = {h, p};
    return 0;
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
}

extern "C" int vob_utl_replica_masters_objects(vob_ob_vobh_t vobh) {
  vob::viewutl::trace_called(utl_svc_v::kFacility, "vob_utl_replica_masters_objects");
  // A failure answers "may master": a caller deciding whether a replica can go is never told
  // that it masters nothing when that could not be read.
  int replicated = 0;
  if (vob_ob_is_replicated(vobh, &replicated) != 0) return 1;
  // Decided before any object is listed: an unreplicated VOB answers 0 without a scan.
  if (!replicated) return 0;
  tbs_dbid_t local = 0;
  int32_t mtypes = 0;
  if (vob_ob_get_wk_obj(vobh, utl_svc_v::kWkLocalReplica, &local) != 0 ||
      vob_ob_get_num_mtypes(vobh, &mtypes) != 0)
    return 1;
  // Kinds run from 1 to one below the count. Those without a master are skipped, and the first
  // mastered object ends the scan, so only an answer of 0 costs a full listing.
  for (vob_mtype_t m = 1; m < mtypes; ++m)
    if (vob::acc::kind_has_master(m) && utl_svc_v::masters_of(vobh, m, local) != 0) return 1;
  return 0;
}

// Answers 1 for a valid tag: exactly one leading separator, something after it, and a pass from
// the registry's string check. /src is valid and single; /vobs/src is valid but not single; src, /
// and //src are refused. The single flag is written only for a valid tag.
extern "C" int vob_utl_is_valid_vob_tag_syntax(const char *tag, int *single) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (tag == nullptr || single == nullptr || strlen(tag) < 2 || !sep(tag[0]) || sep(tag[1]) ||
      rgy_validate_string(tag) != 0)
    return 0;
  *single = strpbrk(tag + 1, "/\\") == nullptr ? 1 : 0;
  return 1;
}

extern "C" tbs_status_t vob_utl_map_acls_off(vob_ob_vobh_t vobh) {
  vob::viewutl::trace_called(utl_svc_v::kFacility, "vob_utl_map_acls_off");
  (void)map_reset_acl_recovery_mode_check_time(vobh);
  // Turning the checks off is for recovery or for the privileged, never for anyone.
  if (map_get_acl_recovery_mode(vobh) != 1 && map_is_privileged(vobh, 1) != 0)
    return TBS_ST_EACCES;
  const tbs_status_t st = map_acls_off(vobh);
  // Reported whether or not the switch succeeded; the status was saved first and is what the
  // caller gets.
  utl_svc_v::report_recovery_mode(vobh);
  return st;
}

// Unlike turning the checks off, this asks for neither recovery mode nor privilege.
extern "C" tbs_status_t vob_utl_map_acls_on(vob_ob_vobh_t vobh) {
  vob::viewutl::trace_called(utl_svc_v::kFacility, "vob_utl_map_acls_on");
  (void)map_reset_acl_recovery_mode_check_time(vobh);
  const tbs_status_t st = map_acls_on(vobh);
  utl_svc_v::report_recovery_mode(vobh);
  return st;
}

extern "C" const char *vob_utl_act_mtype_to_str(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                                vob_mtype_t mtype) {
  if (mtype != utl_svc_v::kMtypeActivity) return utl_mtype_to_str(mtype);
  // The text of an activity lives in this one buffer, so the next activity overwrites it. A caller
  // must copy what it wants to keep, must not free it, and must not call this from several threads
  // at once.
  static char selector[utl_svc_v::kTextSize];
  if (vob_obj_get_selector(vobh, obj, sizeof selector, selector) != 0) {
    vob::viewutl::say_svc(IMSG_KIND_ERROR, utl_svc_v::kFacility,
                          vob::VOBSVC_ROW_NO_ACTIVITY_SELECTOR);
    // Callers must expect null for an activity whose selector cannot be read; the error has been
    // reported by then.
    return nullptr;
  }
  return selector;
}
