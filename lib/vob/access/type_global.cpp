// Global types: the GlobalDefinition hyperlinks of a type dropped in one direction, changing a
// type's globalness, and acquiring existing types of client VOBs as local copies of a global
// type.
#include <cstring>
#include <string>
#include <vector>

#include "ks/sysutl.h"
#include "type_priv.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::objr::Read;
using vob::type::kType;

constexpr vob_wkobj_t kWkGlobalDefinition = 24;
constexpr int32_t kDropBatch = 10;
constexpr vob_evkind_t kEvCreate = 1;
constexpr int kCommentReplace = 3;

constexpr const char kAcquireAborted[] = "Type acquire aborted due to internal error.\n";
constexpr const char kUnableToAcquire[] = "Unable to acquire %s \"%s\" in %s.\n";
constexpr const char kLockNotReplaced[] =
    "Unable to replace lock on %s \"%s\" in %s.  Lock will not match user specification.\n";
constexpr const char kFailedToAcquire[] = "Failed to acquire %d of %d possible %ss \"%s\".\n";

// A lock to put back: its excepted users and obsolete mark.
struct SavedLock {
  bool held = false;
  bool obsolete = false;
  std::vector<std::string> users;
  tbs_status_t put_back(vobh_t v, tbs_dbid_t obj, const vob_event_info_t *event) const {
    std::vector<const char *> names;
    for (const std::string &u : users) names.push_back(u.c_str());
    return obj_lock(v, obj, obsolete ? 1 : 0, 1, names.empty() ? nullptr : names.data(),
                    int32_t(names.size()), event, 1, nullptr);
  }
};

// The object's lock, when it has one: 1002 becomes `locked` false.
tbs_status_t read_lock(vobh_t v, tbs_dbid_t obj, bool *locked, SavedLock *saved) {
  *locked = false;
  stg_area_t area = stg_create_area(256);
  if (area == STG_AREA_NULL) return TBS_ST_ENOMEM;
  vob_lock_info_t lock{};
  const tbs_status_t st = obj_get_lock(v, obj, area, &lock);
  if (st == 0) {
    *locked = true;
    if (saved != nullptr) {
      saved->held = true;
      saved->obsolete = lock.obsolete != 0;
      saved->users.clear();
      for (int32_t i = 0; i < lock.excepted_count; ++i) saved->users.emplace_back(lock.excepted_users[i]);
    }
  }
  stg_delete_area(&area);
  return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// Locks `obj` with the current user as the only excepted one.
tbs_status_t lock_for_me(vobh_t v, tbs_dbid_t obj, int replace, const vob_event_info_t *event) {
  const char *me[1] = {sysutl_myloginname()};
  if (me[0] == nullptr) return TBS_ST_ERROR;
  return obj_lock(v, obj, 0, replace, me, 1, event, 1, nullptr);
}

}  // namespace

extern "C" {

tbs_status_t type_drop_gdef_hlinks(vobh_t v, tbs_dbid_t type, int from,
                                   const vob_event_info_t *event) {
  static const char kName[] = "type_drop_gdef_hlinks";
  vob::trace_called(kType.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kType.module)) return TBS_ST_ERROR;
  if (type == 0) return vob::objr::invalid(kType, kName, __LINE__);
  tbs_dbid_t hltype = 0;
  tbs_status_t st = map_get_wk_obj(v, kWkGlobalDefinition, &hltype);
  ob_cursor_t *cursor = nullptr;
  while (st == 0) {
    tbs_dbid_t arrows[kDropBatch];
    int32_t n = 0;
    st = obj_next_hlinks(v, type, hltype, from, &cursor, kDropBatch, arrows, &n);
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      vobh_t hv = nullptr;
      tbs_dbid_t hlink = 0;
      st = hlink_hlinkh_get_hlink(v, arrows[i], &hv, &hlink);
      if (st == 0) st = hlink_delete(hv, hlink, 0, 0, 0, 1, 0, event, nullptr, 1);
    }
  }
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

tbs_status_t type_mod_globalness(vobh_t v, tbs_dbid_t type, vob_type_globalness_t globalness,
                                 const vob_event_info_t *event) {
  static const char kName[] = "type_mod_globalness";
  if (globalness == 3) {
    vob::trace_called(kType.subsystem, kName);
    return 0;
  }
  return vob::type::with_write(v, kName, type != 0 && (globalness == 0 || globalness == 1),
                               [&](Read &w) {
    if (tbs_status_t s = vob::type::debug_validate(v, w, kName, type); s != 0) return s;
    vob_type_globalness_t current = 0;
    if (tbs_status_t s = type_get_globalness(v, type, &current); s != 0)
      return w.failed(s, __LINE__);
    if (current == globalness) return tbs_status_t(0);
    tbs_status_t st = 0;
    if (current == 1)
      st = type_drop_gdef_hlinks(v, type, 0, event);  // from the local copies
    else if (current == 2)
      st = type_drop_gdef_hlinks(v, type, 1, event);  // its own link
    if (st == 0) st = obj_set_flag(v, type, vob::type::kFlagGlobal, globalness == 1);
    if (st == 0) st = obj_set_flag(v, type, vob::type::kFlagLocalCopy, 0);
    return w.check(st, __LINE__);
  });
}

tbs_status_t type_acquire_locals(vobh_t gv, tbs_dbid_t g, int32_t count, const vobh_t *vobhs,
                                 const tbs_dbid_t *types, int lock_switch,
                                 const vob_event_info_t *event) {
  static const char kName[] = "type_acquire_locals";
  vob::trace_called(kType.subsystem, kName);
  if (!VOB_CHECK_HANDLE(gv, kType.module)) return TBS_ST_ERROR;
  if (g == 0 || count < 0 || (count > 0 && (vobhs == nullptr || types == nullptr)))
    return vob::objr::invalid(kType, kName, __LINE__);
  vob_mtype_t m = 0;
  char name[256] = "";
  if (vob::objr::mtype_of(gv, g, &m) != 0 || map_obj_get_name(gv, g, sizeof name, name) != 0) {
    imsg_print(IMSG_KIND_WARNING, kAcquireAborted, -1);
    return 0;
  }
  const char *kind = utl_mtype_to_str(m);
  const std::string kind_name = kind != nullptr ? kind : "";

  SavedLock restore;     // the lock g gets back
  bool g_locked = false;  // g was relocked for the current user here
  if (lock_switch) {
    bool locked = false;
    tbs_status_t st = read_lock(gv, g, &locked, &restore);
    if (st == 0 && locked) {
      st = lock_for_me(gv, g, 1, event);
      if (st == 0) g_locked = true;
    }
    if (st != 0) imsg_print(IMSG_KIND_WARNING, kAcquireAborted, -1);
  }

  int failed = 0;
  for (int32_t i = 0; i < count; ++i) {
    vobh_t cv = vobhs[i];
    const tbs_dbid_t c = types[i];
    tbs_status_t st = 0;
    bool c_locked = false;
    if (lock_switch) {
      SavedLock theirs;
      st = read_lock(cv, c, &c_locked, &theirs);
      if (st == 0 && c_locked) {
        // The first locked candidate's lock is what g keeps when it had none of its own.
        if (!g_locked) {
          st = lock_for_me(gv, g, 0, event);
          if (st == 0) {
            g_locked = true;
            restore = theirs;
          }
        }
        if (st == 0) st = obj_unlock(cv, c, event, 1, nullptr);
      }
    }
    vob_type_globalness_t globalness = 0;
    if (st == 0) st = type_get_globalness(cv, c, &globalness);
    if (st == 0 && globalness == 1) st = type_mod_globalness(cv, c, 0, event);
    if (st == 0 && globalness == 2) st = type_drop_gdef_hlinks(cv, c, 1, event);
    if (st == 0 && globalness == 0 && !lock_switch) {
      bool locked = false;
      st = read_lock(cv, c, &locked, nullptr);
      if (st == 0 && locked) st = TBS_ST_ERROR;
    }
    tbs_dbid_t hlink = 0;
    if (st == 0) st = hlink_create_wk(cv, c, gv, g, kWkGlobalDefinition, event, &hlink);
    if (st == 0) {
      // The copy's creation comment becomes the global type's; failures here do not count.
      stg_area_t area = stg_create_area(512);
      vob_event_info_t ginfo{}, cinfo{};
      tbs_dbid_t gev = 0, cev = 0;
      if (area != STG_AREA_NULL && obj_find_event(gv, g, kEvCreate, area, &gev, &ginfo) == 0 &&
          obj_find_event(cv, c, kEvCreate, area, &cev, &cinfo) == 0)
        (void)event_change_comment(cv, cev, ginfo.comment != nullptr ? ginfo.comment : "",
                                   kCommentReplace, nullptr);
      if (area != STG_AREA_NULL) stg_delete_area(&area);
    }
    if (st != 0) {
      ++failed;
      imsg_print(IMSG_KIND_WARNING, kUnableToAcquire, -1, kind_name.c_str(), name,
                 map_get_any_vob_name(cv));
    }
  }

  if (lock_switch && g_locked && restore.held) {
    if (restore.put_back(gv, g, event) != 0)
      imsg_print(IMSG_KIND_WARNING, kLockNotReplaced, -1, kind_name.c_str(), name,
                 map_get_any_vob_name(gv));
  }
  if (failed == 0) return 0;
  imsg_print(IMSG_KIND_WARNING, kFailedToAcquire, -1, failed, int(count), kind_name.c_str(), name);
  return TBS_ST_ERROR;
}

}  // extern "C"
