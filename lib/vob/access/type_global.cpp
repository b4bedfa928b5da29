// Global types: the GlobalDefinition hyperlinks of a type dropped in one direction, changing a
// type's globalness, acquiring existing types of client VOBs as local copies of a global type,
// copying a type definition into another VOB, and making a local copy on demand.
#include <cstring>
#include <string>
#include <vector>

#include "ks/sysutl.h"
#include "trtype_priv.h"
#include "type_priv.h"
#include "vob/access/attype.h"
#include "vob/access/brtype.h"
#include "vob/access/eltype.h"
#include "vob/access/hltype.h"
#include "vob/access/lbtype.h"
#include "vob/access/policy.h"
#include "vob/access/rolemap.h"
#include "vob/access/trtype.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_name.h"
#include "vob/trigger/trig.h"
#include "vob/trigger/trtype_w.h"

namespace {

using vob::objr::Read;
using vob::type::kType;

// Both sides of a definition link depend on this one key: hlink_create_wk takes it when a link is
// made, and map_get_wk_obj turns it into the hyperlink type whose links are dropped.
constexpr vob_wkobj_t kTypeGlobalWkGlobalDefinition = 24;
// Sizes the stack array and is also passed as the fetch limit, so the two must stay equal.
constexpr int32_t kDropBatch = 10;
constexpr vob_evkind_t kTypeGlobalEvCreate = 1;
constexpr int kTypeGlobalCommentReplace = 3;

constexpr const char kAcquireAborted[] = "Type acquire aborted due to internal error.\n";
constexpr const char kUnableToAcquire[] = "Unable to acquire %s \"%s\" in %s.\n";
constexpr const char kLockNotReplaced[] =
    "Unable to replace lock on %s \"%s\" in %s.  Lock will not match user specification.\n";
constexpr const char kFailedToAcquire[] = "Failed to acquire %d of %d possible %ss \"%s\".\n";

// A lock to put back: its excepted users and obsolete mark.
struct SavedLock {
  // False until a lock has really been read. type_acquire_locals tests it before calling put_back,
  // so an object that had no lock does not end up with an empty one.
  bool held = false;
  bool obsolete = false;
  std::vector<std::string> users;
  tbs_status_t put_back(vobh_t v, tbs_dbid_t obj, const vob_event_info_t *event) const {
    // The pointers borrow from `users`, so this list is good only while the strings stay
    // unchanged, which covers the call below.
    std::vector<const char *> names;
    for (const std::string &u : users) names.push_back(u.c_str());
    // The fourth argument asks for replacement. It is needed because the object carries the
    // temporary lock of lock_for_me by the time the saved one goes back. An empty user list is
    // passed as null with count 0.
    return obj_lock(v, obj, obsolete ? 1 : 0, 1, names.empty() ? nullptr : names.data(),
                    int32_t(names.size()), event, 1, nullptr);
  }
};

// The object's lock, when it has one: 1002 becomes `locked` false.
tbs_status_t type_global_read_lock(vobh_t v, tbs_dbid_t obj, bool *locked, SavedLock *saved) {
  *locked = false;
  // The lock's user names are read into this area, so they are copied into std::string before the
  // area is deleted.
  stg_area_t area = stg_create_area(256);
  if (area == STG_AREA_NULL) return TBS_ST_ENOMEM;
  vob_lock_info_t lock{};
  const tbs_status_t st = obj_get_lock(v, obj, area, &lock);
  if (st == 0) {
    *locked = true;
    // Callers that just want to know whether a lock exists pass null. When there is no lock,
    // `saved` keeps what it held before.
    if (saved != nullptr) {
      saved->held = true;
      saved->obsolete = lock.obsolete != 0;
      saved->users.clear();
      for (int32_t i = 0; i < lock.excepted_count; ++i)
        saved->users.emplace_back(lock.excepted_users[i]);
    }
  }
  stg_delete_area(&area);
  // Having no lock is a normal answer, so not found turns into success and other errors pass
  // through.
  return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// Locks `obj` with the current user as the only excepted one.
tbs_status_t lock_for_me(vobh_t v, tbs_dbid_t obj, int replace, const vob_event_info_t *event) {
  // With no login name there would be nobody to except, and the lock would shut out the current
  // user as well, so that case fails before anything is locked.
  const char *me[1] = {sysutl_myloginname()};
  if (me[0] == nullptr) return TBS_ST_ERROR;
  return obj_lock(v, obj, 0, replace, me, 1, event, 1, nullptr);
}

}  // namespace

extern "C" {

// `from` picks the end of the link that `type` is on. The links made here run from local copy to
// global type, so 1 drops a copy's own link and 0 drops the links that copies hold to a global
// type. The types themselves and their flags are left alone; type_mod_globalness handles the
// flags.
tbs_status_t type_drop_gdef_hlinks(vobh_t v, tbs_dbid_t type, int from,
                                   const vob_event_info_t *event) {
  static const char kName[] = "type_drop_gdef_hlinks";
  vob::trace_called(kType.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kType.module)) return TBS_ST_ERROR;
  if (type == 0) return vob::objr::invalid(kType, kName, __LINE__);
  tbs_dbid_t hltype = 0;
  tbs_status_t st = map_get_wk_obj(v, kTypeGlobalWkGlobalDefinition, &hltype);
  ob_cursor_t *cursor = nullptr;
  while (st == 0) {
    tbs_dbid_t arrows[kDropBatch];
    int32_t n = 0;
    st = obj_next_hlinks(v, type, hltype, from, &cursor, kDropBatch, arrows, &n);
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      vobh_t hv = nullptr;
      tbs_dbid_t hlink = 0;
      // The batch holds arrows, not hyperlinks. Each is first resolved to a handle and a hyperlink
      // id, and the delete must go through that handle and not through `v`.
      st = hlink_hlinkh_get_hlink(v, arrows[i], &hv, &hlink);
      if (st == 0) st = hlink_delete(hv, hlink, 0, 0, 0, 1, 0, event, nullptr, 1);
    }
  }
  // Reached with an open cursor when a fetch or a delete failed. The status of the close is
  // dropped so that the first error is the one returned.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

tbs_status_t type_mod_globalness(vobh_t v, tbs_dbid_t type, vob_type_globalness_t globalness,
                                 const vob_event_info_t *event) {
  static const char kName[] = "type_mod_globalness";
  // 3 is accepted as a request for no change and returns before any check of the handle or the
  // type.
  if (globalness == 3) {
    vob::trace_called(kType.subsystem, kName);
    return 0;
  }
  // Only 0 (ordinary) and 1 (global) can be asked for. 2, a local copy, is refused as a target
  // because being a copy needs a link to a definition, which this call has no argument for.
  return vob::type::with_write(v, kName, type != 0 && (globalness == 0 || globalness == 1),
                               [&](Read &w) {
    if (tbs_status_t s = vob::type::debug_validate(v, w, kName, type); s != 0) return s;
    vob_type_globalness_t current = 0;
    if (tbs_status_t s = type_get_globalness(v, type, &current); s != 0)
      return w.failed(s, __LINE__);
    // Without this exit, asking for 1 on a type that is already global would drop the links of all
    // its copies.
    if (current == globalness) return tbs_status_t(0);
    tbs_status_t st = 0;
    // The links go first and the flags after, so a failed drop leaves the flags as they were.
    // Going from 2 to 1, for example, drops the type's own link, then sets the global flag and
    // clears the local-copy flag. Going from 0 to 1 has no links to drop.
    if (current == 1)
      st = type_drop_gdef_hlinks(v, type, 0, event);  // from the local copies
    else if (current == 2)
      st = type_drop_gdef_hlinks(v, type, 1, event);  // its own link
    if (st == 0) st = obj_set_flag(v, type, vob::type::kFlagGlobal, globalness == 1);
    if (st == 0) st = obj_set_flag(v, type, vob::type::kFlagLocalCopy, 0);
    return w.check(st, __LINE__);
  });
}

// Candidates are handled one by one. A failure is reported and counted, and the loop goes on, so
// an error result can still mean that some types were acquired. The arrays run in parallel:
// types[i] is looked up through vobhs[i].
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
  // The kind and name are needed for all the later messages, so they are read before any lock or
  // link is touched.
  if (vob::objr::mtype_of(gv, g, &m) != 0 || map_obj_get_name(gv, g, sizeof name, name) != 0) {
    imsg_print(IMSG_KIND_WARNING, kAcquireAborted, -1);
    return 0;
  }
  const char *kind = utl_mtype_to_str(m);
  const std::string kind_name = kind != nullptr ? kind : "";

  SavedLock restore;     // the lock g gets back
  bool g_locked = false;  // g was relocked for the current user here
  // With the switch on, an existing lock on g is saved and replaced by one that excepts the
  // current user, so that the links to g can be made while others stay locked out.
  if (lock_switch) {
    bool locked = false;
    tbs_status_t st = type_global_read_lock(gv, g, &locked, &restore);
    if (st == 0 && locked) {
      st = lock_for_me(gv, g, 1, event);
      if (st == 0) g_locked = true;
    }
    if (st != 0) imsg_print(IMSG_KIND_WARNING, kAcquireAborted, -1);
  }

  int failed = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The handle differs from one candidate to the next, so calls about c must use cv, and calls
    // about g must use gv.
    vobh_t cv = vobhs[i];
    const tbs_dbid_t c = types[i];
    tbs_status_t st = 0;
    bool c_locked = false;
    if (lock_switch) {
      SavedLock theirs;
      st = type_global_read_lock(cv, c, &c_locked, &theirs);
      if (st == 0 && c_locked) {
        // The first locked candidate's lock is what g keeps when it had none of its own.
        if (!g_locked) {
          // Example: g has no lock, the first candidate has none, and the second and third are
          // locked. At the second, g is locked for the current user and `restore` takes the
          // second's lock. At the third, g_locked is already true, so its lock is just removed. At
          // the end g carries the second's lock.
          st = lock_for_me(gv, g, 0, event);
          if (st == 0) {
            g_locked = true;
            // Taken only after g was really locked, so `restore` and g_locked change together.
            restore = theirs;
          }
        }
        // The candidate's own lock is removed before its links and globalness are changed.
        if (st == 0) st = obj_unlock(cv, c, event, 1, nullptr);
      }
    }
    vob_type_globalness_t globalness = 0;
    // The tests below use the value read here, before any change, so at most one of the three
    // cases applies to a candidate. A global type is first made ordinary, which also drops the
    // links from its own copies. A copy of another definition loses that link. Either way c has no
    // old definition when the new link is made.
    if (st == 0) st = type_get_globalness(cv, c, &globalness);
    if (st == 0 && globalness == 1) st = type_mod_globalness(cv, c, 0, event);
    if (st == 0 && globalness == 2) st = type_drop_gdef_hlinks(cv, c, 1, event);
    // Without the lock switch nothing may be unlocked, so a locked ordinary type counts as a
    // failure instead of being linked despite its lock.
    if (st == 0 && globalness == 0 && !lock_switch) {
      bool locked = false;
      st = type_global_read_lock(cv, c, &locked, nullptr);
      if (st == 0 && locked) st = TBS_ST_ERROR;
    }
    tbs_dbid_t hlink = 0;
    // This link is what ties c to g. It runs from c, which is why type_drop_gdef_hlinks finds it
    // with `from` 1 on c and with 0 on g.
    if (st == 0) st = hlink_create_wk(cv, c, gv, g, kTypeGlobalWkGlobalDefinition, event, &hlink);
    if (st == 0) {
      // The copy's creation comment becomes the global type's; failures here do not count.
      stg_area_t area = stg_create_area(512);
      vob_event_info_t ginfo{}, cinfo{};
      tbs_dbid_t gev = 0, cev = 0;
      // Both creation events must be found before the comment is replaced. A null comment on g is
      // written as an empty one. `st` is not touched here, so the candidate still counts as
      // acquired.
      if (area != STG_AREA_NULL &&
          obj_find_event(gv, g, kTypeGlobalEvCreate, area, &gev, &ginfo) == 0 &&
          obj_find_event(cv, c, kTypeGlobalEvCreate, area, &cev, &cinfo) == 0)
        (void)event_change_comment(cv, cev, ginfo.comment != nullptr ? ginfo.comment : "",
                                   kTypeGlobalCommentReplace, nullptr);
      if (area != STG_AREA_NULL) stg_delete_area(&area);
    }
    if (st != 0) {
      ++failed;
      imsg_print(IMSG_KIND_WARNING, kUnableToAcquire, -1, kind_name.c_str(), name,
                 map_get_any_vob_name(cv));
    }
  }

  // Runs even when some candidates failed, since the temporary lock must not outlive the call. A
  // failed replacement gives a warning and does not change the result.
  if (lock_switch && g_locked && restore.held) {
    if (restore.put_back(gv, g, event) != 0)
      imsg_print(IMSG_KIND_WARNING, kLockNotReplaced, -1, kind_name.c_str(), name,
                 map_get_any_vob_name(gv));
  }
  if (failed == 0) return 0;
  // With 5 candidates of which 2 failed, the message reads "2 of 5". The returned error says that
  // at least one failed.
  imsg_print(IMSG_KIND_WARNING, kFailedToAcquire, -1, failed, int(count), kind_name.c_str(), name);
  return TBS_ST_ERROR;
}

}  // extern "C"

// --- Copying a type into another VOB ---

namespace {

// Lets an identical existing type count as success. Without it the copy reports that the type
// exists, even when nothing would change.
constexpr uint32_t kCopyAcceptSame = 0x1;
// Has the same value as kAutoRefresh. type_auto_mktype passes its switches on to type_copy_type,
// so a refresh arrives here as leave to redefine; the two values must stay equal.
constexpr uint32_t kCopyRedefine = 0x2;
constexpr uint32_t kCopyMastered = 0x4;
// Set by type_auto_mktype, which links the new type to its definition itself. The copy then makes
// no link and skips the eclipse check, and a missing supertype goes through type_auto_mktype.
constexpr uint32_t kCopyLocal = 0x8;
constexpr uint32_t kCopyAnnounce = 0x10;
constexpr vob_wkobj_t kTypeGlobalWkLocalReplica = 21;
constexpr int kCombineSourceFirst = 1;
constexpr uint32_t kEclipseGlobalOnly = 2;
constexpr size_t kObjNameSize = 1024;

constexpr const char kNotMastered[] =
    "Type must be mastered in original replica \"%s\" to use copy type.\n";
constexpr const char kCopiedSupertype[] = "Copied supertype \"%s\".\n";
constexpr const char kUnreadableCurrent[] = "Unable to read current information for \"%s\": %s.\n";
constexpr vob_wkobj_t kTypeGlobalWkDefaultPolicy = 80;
constexpr vob_wkobj_t kTypeGlobalWkDefaultRolemap = 81;
constexpr const char kRestrictionMissing[] =
    "Cannot copy trigger type \"%s\" because %s \"%s\" (which is in its restriction list), does "
    "not exist in the destination VOB.\n";

// A caller's transaction on one handle, ended for the copy and started again at its level.
struct Suspended {
  vobh_t v = nullptr;
  int32_t area = 0, intent = 0, levels = 0;
  // Area and intent are saved before the transaction ends, because resume needs them to open the
  // same kind again. `levels` receives the nesting depth to return to.
  tbs_status_t suspend(vobh_t h) {
    v = h;
    area = h->area;
    intent = h->intent;
    return map_really_end_trans(h, &levels);
  }
  tbs_status_t resume() {
    // Nothing was suspended, or no level was ended, so there is nothing to start again. This lets
    // type_copy_type call resume without conditions.
    if (v == nullptr || levels == 0) return 0;
    return map_restart_trans_at_level(v, area, intent, levels);
  }
};

// Whether handle `target` is among `d`'s administrative hierarchy.
bool in_hierarchy(vobh_t d, vobh_t target) {
  int32_t count = 0;
  vobh_t *list = nullptr;
  // A failed query counts as not being in the hierarchy. The copy is then not linked, and run goes
  // on to the eclipse check.
  if (ob_get_admin_vobs(d, 1, STG_AREA_HEAP, &count, &list) != 0) return false;
  bool found = false;
  // Handles are compared as pointers, so `target` matches only if the list holds the very same
  // handle.
  for (int32_t i = 0; i < count; ++i) found = found || list[i] == target;
  stg_free(list);
  return found;
}

// The copy proper, inside the caller's bracket of transactions and storage.
struct Copy {
  // type_copy_type fills this struct with a brace list, so these first eight fields must keep
  // their order. Everything from `event` on starts from its default.
  vobh_t dv, sv;
  tbs_dbid_t s;
  const char *n;
  uint32_t sw;
  const vob_event_info_t *caller_event;
  tbs_dbid_t rolemap;
  stg_area_t area;
  vob_event_info_t event{};  // the record of the writes, with the merged comment
  char *comment = nullptr;   // the merged comment, once made
  bool ready_event = false;
  // Set just before a create call, so it can be 1 after a failure. type_copy_type passes it on
  // only when the whole copy succeeded.
  int created = 0;
  // The existing type when run's lookup finds one, otherwise the id that the create call stores.
  // The final link and the caller's result both use it.
  tbs_dbid_t d = 0;

  // Same or different: 0 with the switch that allows it, else 1067.
  tbs_status_t settle_same() const { return (sw & kCopyAcceptSame) ? 0 : TBS_ST_EEXIST; }
  bool may_redefine() const { return (sw & kCopyRedefine) != 0; }
  tbs_status_t ready();

  tbs_status_t element_type(bool exists);
  tbs_status_t trigger_type(bool exists);
  tbs_status_t role_map(bool exists);
  tbs_status_t policy(bool exists);
  tbs_status_t run();
};

// The record of the writes, made before the first: the caller's, else the process's event of
// now (as any write given none takes; an empty record would be written as an event of nobody
// at time zero), with the merged comment.  Fetched only when something is written, since the
// current event asks the VOB's time.
tbs_status_t Copy::ready() {
  // Makes repeated calls free, so each write can ask for the record without knowing whether an
  // earlier step, such as copying a supertype, already did.
  if (ready_event) return 0;
  if (caller_event == nullptr) {
    if (tbs_status_t st = event_info_get_curr(dv, area, &event); st != 0) return st;
  }
  // Must come after the fetch above, which fills the whole record and would otherwise overwrite
  // the merged comment.
  if (comment != nullptr) event.comment = comment;
  ready_event = true;
  return 0;
}

tbs_status_t Copy::element_type(bool exists) {
  tbs_dbid_t ssuper = 0;
  tbs_status_t st = type_get_supertype(sv, s, &ssuper);
  if (st != 0) return st;
  // A type without a supertype is a predefined one and cannot be copied or redefined. It is either
  // accepted as it stands or refused.
  if (ssuper == 0) {
    if (sw & kCopyAcceptSame) return 0;
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::type::kVobRedefinePredefinedEltype);
    return TBS_ST_ERROR;
  }
  char mgr[vob::type::kMgrNameSize] = "";
  st = type_get_mgr_name(sv, s, sizeof mgr, mgr);
  // A type need not name a manager of its own. The buffer then stays empty, which the comparison
  // and the create call below both rely on.
  if (st == TBS_ST_NOT_FOUND) st = 0;
  int preserve = 0, merge = 0;
  if (st == 0) st = obj_get_flag(sv, s, vob::type::kFlagPreserveTime, &preserve);
  if (st == 0) st = eltype_get_mergetype(sv, s, &merge);
  char super_name[256] = "";
  if (st == 0) st = map_obj_get_name(sv, ssuper, sizeof super_name, super_name);
  if (st != 0) return st;
  // The supertype in the destination, made first when it is missing.
  tbs_dbid_t dsuper = 0;
  st = type_lookup(dv, vob::type::kMtypeElemType, super_name, 0, &dsuper);
  if (st == TBS_ST_NOT_FOUND) {
    int found = 0;
    if (sw & kCopyLocal) {
      // The redefine bit is cleared because type_auto_mktype would read it as a refresh and rework
      // a supertype that just has to exist. The announce bit is added so that the user is told
      // about the extra type.
      st = type_auto_mktype(dv, super_name, vob::type::kMtypeElemType,
                            (sw & ~kCopyRedefine) | kCopyAnnounce, nullptr, &found, &dsuper);
    } else {
      int made = 0;
      // The record is passed down as the caller's event of the nested copy, so it must be complete
      // first. The nested copy makes its own missing supertypes in the same way, so a chain is
      // built from the top down.
      st = ready();
      if (st == 0)
        st = type_copy_type(dv, sv, ssuper, super_name, sw, &event, rolemap, &made, &dsuper);
      if (st == 0) imsg_print(IMSG_KIND_OK, kCopiedSupertype, -1, super_name);
    }
  }
  if (st != 0) return st;
  const char *mgr_or_none = mgr[0] != '\0' ? mgr : nullptr;
  if (!exists) {
    if ((st = ready()) != 0) return st;
    created = 1;
    return eltype_create(dv, n, mgr_or_none, dsuper, 0, 0, nullptr, 0, preserve, merge, &event,
                         nullptr, &d);
  }
  char dmgr[vob::type::kMgrNameSize] = "";
  st = type_get_mgr_name(dv, d, sizeof dmgr, dmgr);
  if (st == TBS_ST_NOT_FOUND) st = 0;
  tbs_dbid_t dcur = 0;
  int dpreserve = 0;
  char dsuper_name[256] = "";
  if (st == 0) st = type_get_supertype(dv, d, &dcur);
  if (st == 0 && dcur != 0) st = map_obj_get_name(dv, dcur, sizeof dsuper_name, dsuper_name);
  if (st == 0) st = obj_get_flag(dv, d, vob::type::kFlagPreserveTime, &dpreserve);
  if (st != 0) return st;
  // Supertypes are compared by name, since ids from two VOBs say nothing about each other. Two
  // types without a manager both have an empty string and so match.
  if (preserve == dpreserve && strcmp(mgr, dmgr) == 0 && strcmp(super_name, dsuper_name) == 0)
    return settle_same();
  if (!may_redefine()) return TBS_ST_EEXIST;
  if ((st = ready()) != 0) return st;
  return eltype_redefine(dv, d, mgr_or_none, dsuper, 3, nullptr, 0, preserve, merge, &event,
                         nullptr, 1);
}

tbs_status_t Copy::trigger_type(bool exists) {
  vob_trtype_info_t info{};
  tbs_status_t st = trtype_get_info(sv, s, area, &info);
  if (st != 0) return st;
  if (dv != sv) {
    // Restrictions name objects of the source VOB: the destination's of the same name, except
    // null entries and the predefined project-layer activity types.
    for (int32_t i = 0; i < info.restriction_count; ++i) {
      // A reference, so the id found below is written back into `info`. The compare, create and
      // redefine calls then see destination ids. A restriction with id 120 in the source whose
      // name has id 95 in the destination becomes 95.
      vob_trtype_restriction_t &r = info.restrictions[i];
      const tbs_dbid_t x = r.dbid;
      // These ids are passed through as they are, without a lookup by name.
      if (x == 0 || x == 34 || x == 55 || x == 56 || x == 57 || x == 61) continue;
      char oname[kObjNameSize] = "";
      if ((st = map_obj_get_name(sv, x, sizeof oname, oname)) != 0) return st;
      tbs_dbid_t there = 0;
      st = type_lookup(dv, r.mtype, oname, 0, &there);
      // One missing object stops the copy. This happens before ready, so nothing has been written
      // yet.
      if (st != 0) {
        char tname[256] = "";
        if (map_obj_get_name(sv, s, sizeof tname, tname) != 0)
          snprintf(tname, sizeof tname, "dbid:%u\n", unsigned(s));
        imsg_print(IMSG_KIND_ERROR, kRestrictionMissing, -1, tname, utl_mtype_to_str(r.mtype),
                   oname);
        return st;
      }
      r.dbid = there;
    }
  }
  if (!exists) {
    if ((st = ready()) != 0) return st;
    created = 1;
    return trtype_create(dv, n, &info, &event, &d);
  }
  vob_trtype_info_t dinfo{};
  if ((st = trtype_get_info(dv, d, area, &dinfo)) != 0) return st;
  // Valid only after the loop above, since the source's ids would not match those stored in the
  // destination.
  if (trtype_cmp_info(&info, &dinfo)) return settle_same();
  if (!may_redefine()) return TBS_ST_EEXIST;
  if ((st = ready()) != 0) return st;
  return trtype_redefine(dv, d, &info, &event);
}

// A role map keeps its bindings.  Within one VOB it keeps its policy and, unless the caller
// names one, its containing role map; in another VOB it implements that VOB's default policy
// and is contained by the caller's role map or that VOB's default.
tbs_status_t Copy::role_map(bool exists) {
  vob_rolemap_info_t info{0, nullptr};
  // The bindings belong to `info` until rolemap_free_info at the end. For that reason this method
  // collects errors in `st` and has no early return.
  tbs_status_t st = rolemap_get_info(sv, s, 0, &info);
  const bool same_vob = dv == sv;
  tbs_dbid_t scont = 0, policy = info.policy;
  if (st == 0 && same_vob && rolemap == 0) st = obj_get_rolemap(sv, s, 1, 0, 0, &scont);
  if (st == 0 && !same_vob) st = map_get_wk_obj(dv, kTypeGlobalWkDefaultPolicy, &policy);
  // Can still be 0, when the caller names no role map and the source is in another VOB or has
  // none. That 0 is passed on to the create or redefine call.
  const tbs_dbid_t cont = rolemap != 0 ? rolemap : scont;
  if (st == 0 && !exists) {
    created = 1;
    st = ready();
    if (st == 0) st = rolemap_create(dv, n, 0, 0, policy, cont, &info, &event, nullptr, &d);
  } else if (st == 0) {
    vob_rolemap_info_t current{0, nullptr};
    tbs_dbid_t dcont = 0, want_cont = cont;
    st = rolemap_get_info(dv, d, 0, &current);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, kUnreadableCurrent, -1, n, tbs_strerror(st));
    } else {
      // The container found for the existing role map is compared with want_cont, where 0 has been
      // replaced by the VOB's default. Without that step, a map in the default container would
      // look different from a request that names none.
      st = obj_get_rolemap(dv, d, 1, 0, 1, &dcont);
      if (st == 0 && want_cont == 0)
        st = map_get_wk_obj(dv, kTypeGlobalWkDefaultRolemap, &want_cont);
    }
    if (st == 0) {
      // Joins the policy valid in the destination with the source's bindings. The bindings are
      // borrowed, so `wanted` must not be freed; they are released once, through `info`.
      const vob_rolemap_info_t wanted{policy, info.bindings};
      if (dcont == want_cont && rolemap_cmp_info(&wanted, &current))
        st = settle_same();
      else if (!may_redefine())
        st = TBS_ST_EEXIST;
      else if ((st = ready()) == 0)
        st = rolemap_redefine(dv, d, 3, policy, cont, &info, &event, nullptr, 0);
    }
    rolemap_free_info(&current);
  }
  rolemap_free_info(&info);
  return st;
}

// A policy keeps its ACLs.  It is contained by the caller's role map, else within one VOB by
// the source's own, else by the destination's default.
tbs_status_t Copy::policy(bool exists) {
  vob_occurs_t occurs = 0;
  vob_policy_info_t info{};
  tbs_status_t st = type_get_occurs(sv, s, &occurs);
  if (st == 0) st = policy_get_info(sv, s, 0, &info);
  tbs_dbid_t cont = rolemap;
  // A role map id means something only within its own VOB, so the source's container is reused
  // just when both handles are the same.
  if (st == 0 && cont == 0 && dv == sv) st = obj_get_rolemap(sv, s, 1, 0, 0, &cont);
  if (st == 0 && !exists) {
    created = 1;
    st = ready();
    if (st == 0) st = policy_create(dv, n, 0, 0, &info, cont, &event, nullptr, &d);
  } else if (st == 0) {
    vob_policy_info_t current{};
    vob_occurs_t doccurs = 0;
    tbs_dbid_t dcont = 0, want_cont = cont;
    st = policy_get_info(dv, d, 0, &current);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, kUnreadableCurrent, -1, n, tbs_strerror(st));
    } else {
      st = type_get_occurs(dv, d, &doccurs);
      // As with role maps, a container of 0 is replaced by the default for the comparison alone;
      // the redefine call still gets `cont`.
      if (st == 0) st = obj_get_rolemap(dv, d, 1, 0, 1, &dcont);
      if (st == 0 && want_cont == 0)
        st = map_get_wk_obj(dv, kTypeGlobalWkDefaultRolemap, &want_cont);
    }
    if (st == 0) {
      // Occurrence, container and ACLs must all agree for the policy to count as unchanged.
      if (occurs == doccurs && dcont == want_cont && policy_cmp_info(&info, &current))
        st = settle_same();
      else if (!may_redefine())
        st = TBS_ST_EEXIST;
      else if ((st = ready()) == 0)
        st = policy_redefine(dv, d, 3, &info, cont, &event, nullptr, 0);
    }
    (void)policy_free_info(&current);
  }
  (void)policy_free_info(&info);
  return st;
}

tbs_status_t Copy::run() {
  vob_mtype_t m = 0;
  vob_type_globalness_t g = 0;
  tbs_status_t st = vob::objr::mtype_of(sv, s, &m);
  if (st == 0) st = type_get_globalness(sv, s, &g);
  if (st != 0) return st;
  // Kinds that may not be copied are turned away before the destination is looked at. The accepted
  // ones are 13 element, 14 branch, 15 attribute, 16 hyperlink, 17 trigger and 20 label types,
  // plus 43 policies and 44 role maps, so the default of the second switch is not reached.
  switch (m) {
    case 18:
    case 27:
    case 29:
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::type::kVobCantDuplicate,
                 utl_mtype_to_str(m));
      return TBS_ST_ERROR;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 20:
      break;
    case 43:
    case 44:
      break;
    default:
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::type::kVobCantDuplicate,
                 utl_mtype_to_str(m));
      return TBS_ST_EINVAL;
  }
  st = type_lookup(dv, m, n, 1, &d);
  const bool exists = st == 0;
  // Not found just means the type will be created. Other errors end the copy.
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  char sname[256] = "";
  if ((st = map_obj_get_name(sv, s, sizeof sname, sname)) != 0) return st;
  // A renamed copy also skips the mastering check below and cannot be tied to a definition,
  // because `g` is 0 from here on.
  if (strcmp(sname, n) != 0) {
    g = 0;  // a copy under another name is an ordinary type
  } else if (sw & kCopyMastered) {
    int drep = 0, srep = 0;
    if ((st = map_is_replicated(dv, &drep)) != 0 || (st = map_is_replicated(sv, &srep)) != 0)
      return st;
    // Mastering matters only when both VOBs are replicated; with one plain VOB the check is passed
    // over.
    if (drep && srep) {
      tbs_dbid_t local = 0, master = 0;
      if ((st = map_get_wk_obj(sv, kTypeGlobalWkLocalReplica, &local)) != 0 ||
          (st = obj_get_master(sv, s, 0, &master)) != 0)
        return st;
      // The source must be mastered by the replica it is being read from. The message names that
      // replica, with a placeholder if its name cannot be read.
      if (local != master) {
        char rname[256] = "?unknown?";
        if (map_obj_get_name(sv, local, sizeof rname, rname) != 0)
          snprintf(rname, sizeof rname, "?unknown?");
        imsg_print(IMSG_KIND_ERROR, kNotMastered, -1, rname);
        return TBS_ST_ERROR;
      }
    }
  }
  // The global definition the new copy is tied to, when D's hierarchy holds it.
  vobh_t gv = nullptr;
  tbs_dbid_t gt = 0;
  if (!exists && !(sw & kCopyLocal) && g != 0) {
    // A global source is itself the definition. For a local copy the definition is looked up, so
    // the new type points to the original and not to another copy. If the lookup fails, the copy
    // goes on without a link.
    if (g == 1) {
      gv = sv;
      gt = s;
    } else if (type_find_gtype(sv, s, &gv, &gt) != 0) {
      gv = nullptr;
      gt = 0;
    }
    if (gt != 0 && !in_hierarchy(dv, gv)) gt = 0;
  }
  // A new type that will not be linked could hide a global type of the same name in the hierarchy.
  // That is reported as already existing, even though the destination itself holds no such type.
  if (!exists && gt == 0 && !(sw & kCopyLocal)) {
    int eclipse = 0;
    if ((st = utl_check_type_eclipse(dv, m, n, nullptr, kEclipseGlobalOnly, 0, 0, &eclipse)) != 0)
      return st;
    if (eclipse) return TBS_ST_EEXIST;
  }
  // The event: the source's creation comment first, then the caller's.
  if (caller_event != nullptr) event = *caller_event;
  vob_event_info_t screate{};
  tbs_dbid_t sev = 0;
  // If the source's creation event or the merge is not available, `comment` stays null and the
  // record keeps the caller's own comment.
  if (obj_find_event(sv, s, kTypeGlobalEvCreate, area, &sev, &screate) == 0) {
    char *merged = nullptr;
    if (event_combine_comments(screate.comment, event.comment, kCombineSourceFirst, area,
                               &merged) == 0)
      comment = merged;
  }
  switch (m) {
    case 13:
      st = element_type(exists);
      break;
    case 17:
      st = trigger_type(exists);
      break;
    case 44:
      st = role_map(exists);
      break;
    case 43:
      st = policy(exists);
      break;
    case 14:
    case 20: {
      vob_occurs_t occurs = 0, doccurs = 0;
      vob_master_kind_t kind = 0, dkind = 0;
      st = type_get_occurs(sv, s, &occurs);
      if (st == 0) st = type_get_master_kind(sv, s, &kind);
      // The breaks in this switch lead to the one status test after it, so errors return there and
      // successes go on to the link.
      if (st != 0) break;
      if (!exists) {
        if ((st = ready()) != 0) break;
        created = 1;
        st = m == 14 ? brtype_create(dv, n, occurs, 0, 0, &event, nullptr, &d)
                     : lbtype_create(dv, n, occurs, 0, 0, kind, &event, nullptr, &d);
        break;
      }
      if ((st = type_get_occurs(dv, d, &doccurs)) != 0 ||
          (st = type_get_master_kind(dv, d, &dkind)) != 0)
        break;
      if (occurs == doccurs && kind == dkind) {
        st = settle_same();
      } else if (!may_redefine()) {
        st = TBS_ST_EEXIST;
      } else if ((st = ready()) == 0) {
        st = m == 14 ? brtype_redefine(dv, d, occurs, 3, &event, nullptr, 1)
                     : lbtype_redefine(dv, d, occurs, 3, kind, &event, nullptr, 1);
      }
      break;
    }
    case 15:
    case 16: {
      vob_occurs_t from = 0, to = 0, dfrom = 0, dto = 0;
      vob_master_kind_t kind = 0, dkind = 0;
      vob_attype_vinfo_t vinfo{}, dvinfo{};
      st = type_get_master_kind(sv, s, &kind);
      // An attribute type has a single occurrence value, kept in `to`. `from` and `dfrom` both
      // stay 0 for it, so the shared comparison below works for both kinds.
      if (st == 0)
        st = m == 15 ? type_get_occurs(sv, s, &to) : hltype_get_occurs(sv, s, &from, &to);
      if (st == 0 && m == 15) st = attype_get_info(sv, s, area, &vinfo);
      if (st != 0) break;
      if (!exists) {
        if ((st = ready()) != 0) break;
        created = 1;
        st = m == 15 ? attype_create(dv, n, to, 0, 0, kind, &vinfo, &event, nullptr, 1, &d)
                     : hltype_create(dv, n, from, to, 0, 0, kind, nullptr, 0, &event, nullptr, &d);
        break;
      }
      st = type_get_master_kind(dv, d, &dkind);
      if (st == 0)
        st = m == 15 ? type_get_occurs(dv, d, &dto) : hltype_get_occurs(dv, d, &dfrom, &dto);
      if (st == 0 && m == 15) st = attype_get_info(dv, d, area, &dvinfo);
      if (st != 0) break;
      // Value information is read for attribute types alone. The test on `m` keeps the empty
      // records of hyperlink types from being compared.
      const bool same = to == dto && from == dfrom && kind == dkind &&
                        (m != 15 || attype_cmp_info(&vinfo, &dvinfo));
      if (same) {
        st = settle_same();
      } else if (!may_redefine()) {
        st = TBS_ST_EEXIST;
      } else if ((st = ready()) == 0) {
        st = m == 15 ? attype_redefine(dv, d, to, 3, kind, &vinfo, &event, nullptr, 1)
                     : hltype_redefine(dv, d, from, to, 3, kind, nullptr, 0, &event, nullptr, 1);
      }
      break;
    }
    default:
      break;
  }
  if (st != 0) return st;
  // gt is set only when the type did not exist before, so `d` is the type just created and an
  // existing type gets no link here.
  if (gt != 0) {
    tbs_dbid_t hlink = 0;
    st = ready();
    if (st == 0) st = hlink_create_wk(dv, d, gv, gt, kTypeGlobalWkGlobalDefinition, &event, &hlink);
  }
  return st;
}

}  // namespace

extern "C" tbs_status_t type_copy_type(vobh_t dv, vobh_t sv, tbs_dbid_t s, const char *n,
                                       uint32_t switches, const vob_event_info_t *event,
                                       tbs_dbid_t rolemap, int *created, tbs_dbid_t *out) {
  static const char kName[] = "type_copy_type";
  vob::trace_called(kType.subsystem, kName);
  // The results are cleared before the checks, so a caller that passes valid pointers sees 0 in
  // both after a failure.
  if (created != nullptr) *created = 0;
  if (out != nullptr) *out = 0;
  if (!VOB_CHECK_HANDLE(dv, kType.module) || !VOB_CHECK_HANDLE(sv, kType.module))
    return TBS_ST_ERROR;
  if (s == 0 || n == nullptr || created == nullptr || out == nullptr)
    return vob::objr::invalid(kType, kName, __LINE__);
  stg_area_t area = stg_create_area(1024);
  if (area == STG_AREA_NULL) return TBS_ST_ENOMEM;
  // At most one of the handles may have a transaction open, since a single one can be suspended
  // and brought back. If dv and sv are the same handle, an open transaction makes both tests true
  // and the call is refused.
  const bool in_d = map_db_trans_in_progress(dv) != 0;
  const bool in_s = map_db_trans_in_progress(sv) != 0;
  if (in_d && in_s) {
    tbs_log_int_error(kType.subsystem, vob::vob_table(), vob::type::kVobTransInProgress,
                      kType.module, __LINE__, nullptr, kName);
    stg_delete_area(&area);
    return TBS_ST_ERROR;
  }
  Suspended held;
  tbs_status_t st = 0;
  // The copy runs outside the caller's transaction. This matters for a supertype made by
  // type_auto_mktype, which refuses to fire triggers while a transaction is open on its handle.
  if (in_d || in_s) st = held.suspend(in_d ? dv : sv);
  Copy c{dv, sv, s, n, switches, event, rolemap, area};
  if (st == 0) st = c.run();
  // The caller's transaction comes back whatever the copy did.
  if (tbs_status_t restarted = held.resume(); restarted != 0) st = restarted;
  if (st == 0) {
    *created = c.created;
    *out = c.d;
  }
  // Event records, trigger information and the merged comment live in this area, so it is deleted
  // only after the copy and its writes are done.
  stg_delete_area(&area);
  return st;
}

// --- Local copies made on demand ---

namespace {

constexpr uint32_t kAutoRefresh = 0x2;
constexpr uint32_t kAutoAnnounce = 0x10;
// Skips the trigger session and, with it, the rule that no transaction may be open on the handle
// at that point.
constexpr uint32_t kAutoNoTriggers = 0x40;
constexpr vob_op_t kOpMktypeInval = 5;

constexpr const char kObsoleteGlobal[] =
    "%s \"%s\" not found and cannot be auto-created because global type in VOB %s is "
    "obsolete.\n";
constexpr const char kAutoComment[] =
    "Automatically created %s from global definition in VOB \"%s\".";
constexpr const char kAutoCreated[] =
    "Automatically created %s \"%s\" from global definition in VOB \"%s\".\n";
constexpr const char kFoundGlobal[] = "auto-mktype: found global %s \"%s\" in VOB \"%s\"\n";

}  // namespace

// Returns a type of this name, making it from the global definition when the VOB lacks it. *found
// is 1 if it was already there and 0 if it was made now. The order is fixed: find the definition,
// make the supertype, fire the pre-triggers, write in one transaction, then fire the
// post-triggers.
extern "C" tbs_status_t type_auto_mktype(vobh_t v, const char *name, vob_mtype_t mtype,
                                         uint32_t sw, const char *view_pname, int *found,
                                         tbs_dbid_t *type) {
  static const char kName[] = "type_auto_mktype";
  vob::trace_called(kType.subsystem, kName);
  if (found != nullptr) *found = 0;
  if (type != nullptr) *type = 0;
  if (v == nullptr || !vob::type::is_type_kind(mtype) || name == nullptr || found == nullptr ||
      type == nullptr)
    return vob::objr::invalid(kType, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kType.module)) return TBS_ST_ERROR;
  tbs_dbid_t existing = 0;
  tbs_status_t st = type_lookup(v, mtype, name, 0, &existing);
  // The common case ends here, before any search of other VOBs. With the refresh switch the search
  // goes on even though the type exists.
  if (st == 0 && !(sw & kAutoRefresh)) {
    *found = 1;
    *type = existing;
    return 0;
  }
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  vobh_t gv = nullptr;
  tbs_dbid_t gt = 0;
  if ((st = utl_find_global_type(name, mtype, v, 0, &gv, &gt)) != 0) return st;
  const char *kind = utl_mtype_to_str(mtype);
  const std::string kind_name = kind != nullptr ? kind : "";
  const std::string gvob = map_get_any_vob_name(gv) != nullptr ? map_get_any_vob_name(gv) : "";
  if (imsg_trace_wanted(kType.subsystem, 2))
    imsg_print(IMSG_KIND_TRACE, kFoundGlobal, -1, kind_name.c_str(), name, gvob.c_str());
  int obsolete = 0;
  if ((st = obj_get_obsolete(gv, gt, &obsolete)) != 0) return st;
  // An obsolete definition may not spread to further VOBs. The caller gets the same status as for
  // a type that does not exist, and the warning gives the reason.
  if (obsolete) {
    imsg_print(IMSG_KIND_WARNING, kObsoleteGlobal, -1, kind_name.c_str(), name, gvob.c_str());
    return TBS_ST_NOT_FOUND;
  }

  stg_area_t area = stg_create_area(1024);
  if (area == STG_AREA_NULL) return TBS_ST_ENOMEM;
  trig_session_t *session = nullptr;
  db_db_h_t dbh = nullptr;
  // Takes care of the session, the transaction and the area for the failures below. It is also
  // used while the session and the transaction handle are still null.
  auto fail = [&](tbs_status_t failure) {
    (void)trig_end_session(&session);
    (void)map_db_abort_trans(v, &dbh);
    stg_delete_area(&area);
    return failure;
  };
  vob_event_info_t event{}, trigger_event{};
  if ((st = event_info_get_curr(v, area, &event)) != 0) return fail(st);
  char comment[1024];
  snprintf(comment, sizeof comment, kAutoComment, kind_name.c_str(), gvob.c_str());
  // Copied into the area so that the record's comment lasts as long as the area and does not
  // depend on the stack buffer.
  event.comment = stg_area_strdup(area, comment);
  tbs_fstat_db_t fstat{};
  int modmaster = 0;
  // Read from the definition before anything is written, so a failure here leaves the VOB
  // unchanged. Both values are applied after the copy.
  if ((st = obj_get_stored_fstat_db(gv, gt, &fstat)) != 0) return fail(st);
  if (mtype == vob::type::kMtypeLbType && (st = obj_get_mod_master(gv, gt, &modmaster)) != 0)
    return fail(st);
  // The supertype first, made the same way (not refreshed).
  tbs_dbid_t gsuper = 0;
  char super_name[256] = "";
  // A definition with no supertype, or one whose supertype cannot be read, skips this step.
  if (type_get_supertype(gv, gt, &gsuper) == 0 && gsuper != 0 &&
      map_obj_get_name(gv, gsuper, sizeof super_name, super_name) == 0) {
    int super_found = 0;
    tbs_dbid_t made = 0;
    // The call climbs the chain of supertypes, so the topmost missing one is made first. With
    // switches 0x12 the nested call gets 0x10, and an existing supertype is returned at once.
    if ((st = type_auto_mktype(v, super_name, mtype, sw & ~kAutoRefresh, view_pname,
                               &super_found, &made)) != 0)
      return fail(st);
  }
  if (!(sw & kAutoNoTriggers)) {
    // The triggers must run before the write transaction of this call begins, so a transaction
    // already open on the handle is an error.
    if (map_db_trans_in_progress(v)) {
      tbs_log_int_error(kType.subsystem, vob::vob_table(), vob::type::kVobTransInProgress,
                        kType.module, __LINE__, nullptr, kName);
      return fail(TBS_ST_ERROR);
    }
    st = type_lookup(v, mtype, name, 1, &existing);
    if (st == 0) {
      *found = 1;
      *type = existing;
      // No session or transaction has been started yet, so the area is all there is to release.
      stg_delete_area(&area);
      return 0;
    }
    if (st != TBS_ST_NOT_FOUND) return fail(st);
    if ((st = event_info_get_curr(v, area, &trigger_event)) != 0) return fail(st);
    if ((st = trig_mktype(v, name, mtype, view_pname, &trigger_event, &session)) != 0)
      return fail(st);
    // A null session means there is nothing to fire. A pre-trigger that fails stops the call
    // before the first write of this type.
    if (session != nullptr && (st = trig_fire_pre_triggers(v, &session)) != 0) return fail(st);
  }
  if ((st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh)) != 0)
    return fail(st);
  int created = 0;
  tbs_dbid_t d = 0;
  // type_copy_type suspends the transaction just started and restarts it at the same level, so the
  // writes below still run inside one. It refuses if gv has a transaction open too. The two added
  // switches demand a mastered source and leave the link to this function.
  st = type_copy_type(v, gv, gt, name, sw | kCopyMastered | kCopyLocal, &event, 0, &created, &d);
  // The type is already there, so it is looked up and returned as found. It gets no new link, file
  // status or mastership setting, and the transaction ends normally.
  if (st == TBS_ST_EEXIST) {
    *found = 1;
    st = type_lookup(v, mtype, name, 0, &d);
  } else if (st == 0) {
    tbs_dbid_t hlink = 0;
    // The copy made no link of its own because of kCopyLocal. If this or a later step fails,
    // `fail` aborts the transaction.
    st = hlink_create_wk(v, d, gv, gt, kTypeGlobalWkGlobalDefinition, &event, &hlink);
    if (st == 0) st = obj_set_fstat_db(v, d, &fstat);
    // modmaster was read for label types alone and stays 0 for the other kinds.
    if (st == 0 && modmaster) st = obj_set_mod_master(v, d, 1, 1);
  }
  if (st == 0) st = map_db_end_trans(v, &dbh);
  if (st != 0) return fail(st);
  // Done after the transaction has ended, so the invalidation announces a stored type. Its result
  // is ignored because the type is already in place.
  if (d != 0) (void)obj_inval_obj(v, d, view_pname, kOpMktypeInval, 1);
  if (sw & kAutoAnnounce)
    imsg_print(IMSG_KIND_OK, kAutoCreated, -1, kind_name.c_str(), name, gvob.c_str());
  // Post-triggers need the finished type's id and run after the transaction. Their failures do not
  // change the result, since the type can no longer be taken back here.
  if (!(sw & kAutoNoTriggers)) {
    (void)trig_fire_post_triggers(v, &session, d);
    (void)trig_end_session(&session);
  }
  *type = d;
  stg_delete_area(&area);
  return 0;
}
