// Protecting a whole VOB: the scan of its storage directory, storage items and pools, the
// change of owner, group and group list with the reprotection that follows, ACL enforcement
// and the container ACLs of the role maps.
#include "vob/object/ob_protect_w.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/sysutl.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "tbs/tbs_status.h"
#include "vob/access/acc.h"
#include "vob/access/rolemap.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/utl_enum.h"

namespace {

using vob::logw::Frame;
using vob::objr::Facility;
using vob::objr::Read;

// Brings a VOB's storage and its role maps' containers in line with an owner, group, group list
// and ACL enforcement level. ob_protectvob_scan builds a state on its first call and then hands
// out one pool per call; ob_protectvob takes that state, changes the storage directory's identity
// first, reprotects the entries that don't match it, and frees the state. The state and all it
// points to live in one storage area, so freeing is a single step.
// ob_protectvob_set_acl_enforcement wraps ob_set_acl_enforcement in a logged transaction, whereas
// ob_update_container_acls walks the role maps and refuses to run inside one.
constexpr const char kObProtectWSubsystem[] = "vob/ob";
constexpr const char kObProtectWModule[] = "ob_protect_w";
constexpr Facility kObProtectWOb{kObProtectWSubsystem, kObProtectWModule};

constexpr vob_mtype_t kObProtectWMtypeFileElem = 5;
constexpr vob_mtype_t kObProtectWMtypePool = 12;
constexpr vob_mtype_t kObProtectWMtypeRolemap = 44;
constexpr int32_t kObProtectWPoolBatch = 10;
constexpr int32_t kRolemapBatch = 32;
constexpr vob_wkobj_t kObProtectWWkVob = 1;
constexpr vob_wkobj_t kObProtectWWkLocalReplica = 21;
constexpr int32_t kObProtectWAclLevel = 8;
constexpr int32_t kObProtectWOwnerLevel = 7;
constexpr vob_acl_enforced_t kAclMax = 3;
constexpr vob_acl_enforced_t kAclFeatureLevel8 = 2;
constexpr int32_t kObProtectWOpProtectvob = 120;
constexpr vob_evkind_t kObProtectWEvModify = 7;
constexpr int kObProtectWCommentMerge = 2;
constexpr vob_cache_actn_t kObProtectWCacheEmpty = vob_cache_actn_t(3);
constexpr vob_oplog_op_t kLogProtectvobAcl = 215;
// The log entry kinds a replay of the ACL change accepts. The call to f.replay passes their number
// as a literal 1, so a second kind here needs that argument raised too.
constexpr vob::logw::Kind kProtectvobAclKinds[] = {{kLogProtectvobAcl, 0, nullptr}};
constexpr size_t kObProtectWPname = 1024;
constexpr size_t kObProtectWName = 256;
constexpr int kMaxGroups = CREDUTL_MAX_GROUPS;

// Storage items protected with the storage directory, in this order when they exist.
constexpr vob_stg_items_t kItems[] = {12, 13, 1, 2, 3, 4, 5, 19, 25, 22, 27};
// These three are picked out of kItems because they are treated differently: 1 and 22 have their
// whole tree reprotected, and 19, as a regular file, gets 0644 where other files get 0444.
constexpr int32_t kItemDb = 1;
constexpr int32_t kItemServerConf = 19;
constexpr int32_t kItemAdmin = 22;

// Indexes of the VOB module's table.
enum {
  // Each value is a row position in kObMsgsRows, not a catalogue id: kChangedAcl 98 selects the
  // row whose id is 157. Nothing here checks the numbers against the table, so they have to follow
  // when rows there move.
  kAdminLock = 35,
  kAdminLockHolder = 36,
  kNotProtected = 40,
  kRemote = 41,
  kOwnerAlready = 45,
  kGroupAlready = 46,
  kGroupInList = 47,
  kGroupNotInList = 48,
  kChangedAcl = 98,
  kLockPolicy = 100,
  kUnlockPolicy = 101,
  kLockRolemap = 102,
  kUnlockRolemap = 103,
  kAlreadyEnforced = 105,
  kLongRun = 107,
  kApplyingAcls = 111,
};
// Indexes of the general table.
enum {
  kObProtectWVobTransInProgress = 16,
  kObProtectWVobLevelTooLow = 81,
  kVobTooManyGroups = 108
};
// Index of "Unable to access "%s": %s." in the common table.
constexpr int kObProtectWCommonAccess = 25;

const imsg_msg_table_t *ob_protect_w_ob_table() { return _ob_vob_msg_table_adr(); }

// The failure trace of a routine that has no transaction of its own at that point.
tbs_status_t failed(const char *routine, tbs_status_t st, int line) {
  // The status passes through unchanged and 0 prints nothing, so a routine can end with return
  // failed(...) for success and failure alike. The line is the caller's __LINE__, which tells
  // apart several failures in one routine.
  if (st != 0 && imsg_trace_wanted(kObProtectWSubsystem, 1))
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, routine,
               kObProtectWModule, line);
  return st;
}

tbs_status_t unable_to_access(const char *path, int e) {
  // An errno of 0 is replaced by ENOENT, so the message doesn't report success as the reason. The
  // precise cause goes only into the text; callers get TBS_ST_ERROR for any errno.
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObProtectWCommonAccess, path,
             tbs_strerror(tbs_errno2status(e != 0 ? e : ENOENT)));
  return TBS_ST_ERROR;
}

// A SID without identifier bytes (the don't-care and nobody SIDs) asks for no change.
bool ob_protect_w_given(const credutl_sid_t &sid) { return sid.length > 2; }

bool holds_group(const credutl_sid_credentials_t &ids, const credutl_sid_t &group) {
  // Bounded by kMaxGroups as well as by ngroups, so an overlarge count can't lead the loop past
  // the limit.
  for (int i = 0; i < ids.ngroups && i < kMaxGroups; ++i)
    if (credutl_sid_eq(&ids.groups[i], &group)) return true;
  return false;
}

// A copy of `event` with its comment replaced; the strings stay the original's.
vob_event_info_t with_comment(const vob_event_info_t &event, const char *comment) {
  // A shallow copy that owns nothing: it must not outlive `event` or the comment, and only the
  // original may go to event_info_free, since the replaced comment can be a string literal.
  vob_event_info_t copy = event;
  copy.comment = const_cast<char *>(comment);
  return copy;
}

// --- The scan's state ---

template <class T>
bool ob_protect_w_grow(stg_area_t area, T **items, int32_t used, int32_t capacity) {
  // The old block is not freed here; it stays in the area until the whole area is deleted. *items
  // is replaced only after the allocation worked, so a failure leaves the former array in use.
  auto *bigger = static_cast<T *>(stg_alloc(area, sizeof(T) * size_t(capacity)));
  if (bigger == nullptr) return false;
  if (used > 0) memcpy(bigger, *items, sizeof(T) * size_t(used));
  *items = bigger;
  return true;
}

bool add_entry(ob_protectvob_state_t *s, const char *pname, int32_t kind) {
  // Both arrays start at 16 places and double when full: 16, 32, 64. The capacity is raised only
  // after both have grown; if the second one fails, the first is merely larger than the recorded
  // capacity, and the list still holds together.
  if (s->count == s->capacity) {
    const int32_t capacity = s->capacity == 0 ? 16 : s->capacity * 2;
    if (!ob_protect_w_grow(s->area, &s->pnames, s->count, capacity) ||
        !ob_protect_w_grow(s->area, &s->kinds, s->count, capacity))
      return false;
    s->capacity = capacity;
  }
  // The path is copied into the area because callers pass local buffers and pointers owned by the
  // session. The entry counts only from ++s->count on, so a failed copy leaves the list as it was.
  char *copy = stg_area_strdup(s->area, pname);
  if (copy == nullptr) return false;
  s->pnames[s->count] = copy;
  s->kinds[s->count] = kind;
  ++s->count;
  return true;
}

bool add_pool_name(ob_protectvob_state_t *s, const char *name) {
  // The names grow with the entries, so there is always room for one per pool entry.
  if (!ob_protect_w_grow(s->area, &s->pool_names, s->pool_count, s->capacity)) return false;
  // Call this after add_entry for the same pool. Name i then belongs to entry first_pool + i, the
  // relation ob_protectvob_scan uses to find a pool's name, so a pool entry without a name would
  // shift all later names.
  char *copy = stg_area_strdup(s->area, name);
  if (copy == nullptr) return false;
  s->pool_names[s->pool_count++] = copy;
  return true;
}

bool copy_sids(stg_area_t area, const credutl_sid_t *from, int32_t count, credutl_sid_t **to) {
  *to = nullptr;
  // An empty list counts as success with a null pointer, which build_state then turns into a count
  // of 0. False is left to mean that memory ran out.
  if (count <= 0 || from == nullptr) return true;
  *to = static_cast<credutl_sid_t *>(stg_alloc(area, sizeof(credutl_sid_t) * size_t(count)));
  if (*to == nullptr) return false;
  memcpy(*to, from, sizeof(credutl_sid_t) * size_t(count));
  return true;
}

void free_state(ob_protectvob_state_t **state) {
  if (*state == nullptr) return;
  // The state itself lies inside the area, so the area handle is copied out before deletion.
  // Clearing the caller's pointer makes a second call harmless, as a null state returns at once.
  stg_area_t area = (*state)->area;
  *state = nullptr;
  stg_delete_area(&area);
}

int32_t pool_entry_kind(int32_t pool_kind) {
  // None of the results 6, 7 and 8 occurs in kItems, so a pool's kind can't be mistaken for a
  // storage item that gets special treatment.
  switch (pool_kind) {
    case 1:
      return 8;
    case 2:
      return 7;
    default:
      return 6;
  }
}

// The mode an entry should carry: "vob_server.conf" 0644, the other files 0444, directories
// and pools 0755.  *e the errno when the entry cannot be read.
int expected_mode(const char *path, int32_t kind, int *e) {
  struct stat sb {};
  *e = 0;
  // On a failed stat the returned mode is 0 and means nothing; callers have to look at *e first.
  // The errno is taken at once, before another call can change it.
  if (fileutl_stat(path, 0, &sb) != 0) {
    *e = errno != 0 ? errno : ENOENT;
    return 0;
  }
  if (S_ISREG(sb.st_mode) && sb.st_nlink > 0) return kind == kItemServerConf ? 0644 : 0444;
  return 0755;
}

// Whether the entry is protected as `ids` and its kind ask; a failure of the check is 1001,
// an entry that cannot be read is reported by `*e`.
tbs_status_t ob_protect_w_check_entry(const char *path, int32_t kind,
                                      const credutl_sid_credentials_t &ids, int *ok, int *e) {
  *ok = 0;
  // An unreadable entry returns 0 with *e set and *ok still 0. Callers must therefore test the
  // status, then *e, then *ok; taking *ok alone would report a missing entry as one with wrong
  // protection.
  const int mode = expected_mode(path, kind, e);
  if (*e != 0) return 0;
  if (server_check_fsobj_protections(path, &ids, mode, ok, nullptr) != 0) return TBS_ST_ERROR;
  return 0;
}

// The VOB owner as the vob server reports it, with the scan's new owner and group put in.
tbs_status_t expected_ids(vobh_t v, const ob_protectvob_state_t &s,
                          credutl_sid_credentials_t *ids) {
  // The reported owner is copied before the new SIDs go in, so the session's own record is not
  // altered. The scan thus measures the pools against the identity they are to have after the
  // change, before anything has been changed.
  const credutl_sid_credentials_t *owner = nullptr;
  const tbs_status_t st = map_get_vob_owner(v, &owner);
  if (st != 0) return st;
  *ids = *owner;
  if (ob_protect_w_given(s.new_owner)) ids->usid = s.new_owner;
  if (ob_protect_w_given(s.new_group)) ids->gsid = s.new_group;
  return 0;
}

// The warnings of requests that change nothing, against the storage directory's identity.
void warn_unchanged(const credutl_sid_credentials_t &now, const credutl_sid_t *owner,
                    const credutl_sid_t *group, const credutl_sid_t *add, int32_t add_count,
                    const credutl_sid_t *remove, int32_t remove_count) {
  // These are warnings only: the request goes on, and the redundant parts stay in the state. A
  // don't-care SID is skipped first, because it asks for nothing.
  if (owner != nullptr && ob_protect_w_given(*owner) && credutl_sid_eq(owner, &now.usid))
    imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), kOwnerAlready,
               sysutl_usid_to_user(owner, SYSUTL_NAME_QUALIFIED, nullptr));
  if (group != nullptr && ob_protect_w_given(*group) && credutl_sid_eq(group, &now.gsid))
    imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), kGroupAlready,
               sysutl_gsid_to_group(group, SYSUTL_NAME_QUALIFIED, nullptr));
  for (int32_t i = 0; i < add_count; ++i)
    if (holds_group(now, add[i]))
      imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), kGroupInList,
                 sysutl_gsid_to_group(&add[i], SYSUTL_NAME_QUALIFIED, nullptr));
  for (int32_t i = 0; i < remove_count; ++i)
    if (!holds_group(now, remove[i]))
      imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), kGroupNotInList,
                 sysutl_gsid_to_group(&remove[i], SYSUTL_NAME_QUALIFIED, nullptr));
}

// The pools of the VOB, in batches, appended to the state with their kinds and names.
tbs_status_t add_pools(vobh_t v, ob_protectvob_state_t *s) {
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kObProtectWPoolBatch];
  tbs_status_t st = 0;
  // The loop ends when a call leaves the cursor null or a step fails. A failure inside the batch
  // leaves only the inner loop, so the outer condition has to test st again.
  do {
    int32_t n = 0;
    if ((st = ob_next_objs(v, kObProtectWMtypePool, &cursor, kObProtectWPoolBatch, batch, &n)) != 0)
      break;
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      char pname[kObProtectWPname] = "";
      char name[kObProtectWName] = "";
      int32_t kind = 0;
      // Each pool is read in a Read of its own, finished before the entry is added. Path, kind and
      // name therefore come from the same read, and a pool is added only when all three were
      // obtained.
      Read r(v, "ob_protectvob_scan", kObProtectWOb);
      if ((st = r.check(r.start(), __LINE__)) != 0) break;
      if ((st = r.check(pool_get_pname(v, batch[i], 0, sizeof pname, pname), __LINE__)) != 0 ||
          (st = r.check(pool_get_poolkind(v, batch[i], &kind), __LINE__)) != 0 ||
          (st = r.check(map_obj_get_name(v, batch[i], sizeof name, name), __LINE__)) != 0 ||
          (st = r.finish(__LINE__)) != 0)
        break;
      if (!add_entry(s, pname, pool_entry_kind(kind)) || !add_pool_name(s, name))
        st = TBS_ST_ENOMEM;
    }
  } while (st == 0 && cursor != nullptr);
  // A cursor still open here means the walk stopped on an error, since the normal end leaves it
  // null. The result of closing it is dropped so that st keeps the first failure.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

// The first call of the scan: the checks of the request and the state.
tbs_status_t build_state(vobh_t v, const credutl_sid_t *owner, const credutl_sid_t *group,
                         const credutl_sid_t *add, int32_t add_count, const credutl_sid_t *remove,
                         int32_t remove_count, int *local, ob_protectvob_state_t **state) {
  static constexpr const char kRoutine[] = "ob_protectvob_scan";
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
  const char *stg = nullptr;
  const char *host = nullptr;
  const char *host_local = nullptr;
  tbs_status_t st = map_get_stg_pname(v, &stg);
  if (st == 0) st = map_get_fsname(v, &host, &host_local);
  if (st != 0) return failed(kRoutine, st, __LINE__);
  const bool on_host = map_is_local_vob(v) != 0;
  if (local != nullptr) *local = on_host ? 1 : 0;

  // Where the storage lies is worked out only on the VOB's host, because ob_using_filer_stg fails
  // elsewhere. For a remote VOB on_filer stays 0, and ob_protectvob_pool_on_filer then answers 0
  // without comparing hosts.
  int on_filer = 0;
  char filer[OB_PROTECTVOB_HOST_SIZE] = "";
  const bool changes = (owner != nullptr && ob_protect_w_given(*owner)) ||
                       (group != nullptr && ob_protect_w_given(*group));
  if (on_host) {
    if ((st = ob_using_filer_stg(v, &on_filer)) != 0) return failed(kRoutine, st, __LINE__);
    if (on_filer != 0 && fileutl_path_host(stg, filer, sizeof filer) != 0)
      return failed(kRoutine, unable_to_access(stg, errno), __LINE__);
    credutl_sid_credentials_t now{};
    if (server_get_ids(stg, &now) != 0) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    // Groups already in the list count as additions too. If the limit were 32, with 30 groups held
    // and 3 to add, the sum of 33 would be refused and the message would show 2 places left.
    // Checking here stops the request before anything on the storage has changed.
    if (add_count > 0 && now.ngroups + add_count > kMaxGroups) {
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVobTooManyGroups, stg, now.ngroups,
                 kMaxGroups - now.ngroups);
      return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
    warn_unchanged(now, owner, group, add, add_count, remove, remove_count);
  } else if (changes || add_count > 0 || remove_count > 0) {
    // Away from the VOB's host a scan is still allowed as long as it asks for no change; a new
    // owner, a new group or any group to add or remove is refused.
    imsg_print(IMSG_KIND_ERROR, ob_protect_w_ob_table(), kRemote);
    return failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }

  // The area is created only after the request has passed its checks, so the returns above have
  // nothing to free. From here on each failure has to delete it.
  stg_area_t area = stg_create_area(OB_PROTECTVOB_AREA_SIZE);
  if (area == nullptr) return failed(kRoutine, TBS_ST_ENOMEM, __LINE__);
  auto *s = static_cast<ob_protectvob_state_t *>(stg_alloc(area, sizeof(ob_protectvob_state_t)));
  if (s == nullptr) {
    stg_delete_area(&area);
    return failed(kRoutine, TBS_ST_ENOMEM, __LINE__);
  }
  // The zeroes matter: add_entry reads a capacity of 0 as the sign to start at 16, and the null
  // arrays and zero counts are the valid empty state.
  memset(s, 0, sizeof *s);
  s->area = area;
  *state = s;
  s->remote = on_host ? 0 : 1;
  // A missing SID is stored as the don't-care SID, so later code needs no null test and asks only
  // ob_protect_w_given.
  s->new_owner = owner != nullptr ? *owner : CREDUTL_SID_DONTCARE;
  s->new_group = group != nullptr ? *group : CREDUTL_SID_DONTCARE;
  s->on_filer = on_filer;
  snprintf(s->filer_host, sizeof s->filer_host, "%s", filer);
  // The storage directory has to be the first entry, since protect_body takes pnames[0] as the
  // path whose identity it reads and changes.
  if (!copy_sids(area, add, add_count, &s->add_groups) ||
      !copy_sids(area, remove, remove_count, &s->remove_groups) ||
      !add_entry(s, stg, OB_PROTECTVOB_KIND_STG_DIR)) {
    free_state(state);
    return failed(kRoutine, TBS_ST_ENOMEM, __LINE__);
  }
  s->add_count = s->add_groups != nullptr ? add_count : 0;
  s->remove_count = s->remove_groups != nullptr ? remove_count : 0;
  for (const vob_stg_items_t item : kItems) {
    const char *pname = nullptr;
    if ((st = map_get_stg_item_name(v, item, 0, 0, &pname)) != 0) break;
    // Items that don't exist are left out here, because for a listed entry that can't be read the
    // later checks end the whole run.
    if (fileutl_exists(pname) && !add_entry(s, pname, int32_t(item))) st = TBS_ST_ENOMEM;
    if (st != 0) break;
  }
  if (st == 0) {
    // This index splits the list: entries below it are the storage directory and its items,
    // entries from it on are pools. It must be set after the last item and before the first pool
    // is added.
    s->first_pool = s->count;
    st = add_pools(v, s);
  }
  if (st != 0) {
    free_state(state);
    return failed(kRoutine, st, __LINE__);
  }
  // The scan starts at the pools, so callers are not handed the storage directory or its items.
  // ob_protectvob still works through the full list.
  s->current = s->first_pool;
  return 0;
}

// --- Changing the protection ---

// Holds the administrative lock of the VOB host while a protectvob runs; released on every
// way out, so that a later run in this process is never refused by a lock left behind.
struct AdminLock {
  std::string path;
  int fd = -1;
  bool held = false;
  tbs_status_t take(const char *stg) {
    path = std::string(stg) + "\\.pid_admin";
    int holder = 0;
    fd = server_lock_set(path.c_str(), &holder);
    // The value -2 means that another process holds the lock, and only then is `holder` reported.
    // Any other negative value is a plain failure. In both cases held stays false, so the
    // destructor clears nothing.
    if (fd == -2) {
      imsg_print(IMSG_KIND_ERROR, ob_protect_w_ob_table(), kAdminLock);
      imsg_print(IMSG_KIND_ERROR, ob_protect_w_ob_table(), kAdminLockHolder, holder);
      return TBS_ST_ERROR;
    }
    if (fd < 0) return TBS_ST_ERROR;
    held = true;
    return 0;
  }
  tbs_status_t release() {
    if (!held) return 0;
    // The flag drops before the clearing is tried, so the destructor doesn't clear the lock a
    // second time after an explicit release, even one that failed.
    held = false;
    return server_lock_clear(path.c_str(), fd) != 0 ? TBS_ST_ERROR : 0;
  }
  AdminLock() = default;
  AdminLock(const AdminLock &) = delete;
  AdminLock &operator=(const AdminLock &) = delete;
  ~AdminLock() { (void)release(); }
};

// The network-write switch, turned on for a storage reached by a UNC name and put back.
struct NetworkWrite {
  bool changed = false;
  int previous = 0;
  void on() {
    // Call this once per object: a second call would store the already switched-on setting as the
    // previous one, and the destructor would then leave it on.
    previous = server_enable_network_write(1);
    changed = true;
  }
  NetworkWrite() = default;
  NetworkWrite(const NetworkWrite &) = delete;
  NetworkWrite &operator=(const NetworkWrite &) = delete;
  ~NetworkWrite() {
    if (changed) (void)server_enable_network_write(previous);
  }
};

// The whole-tree treatment: owner, group, groups and exactly 0755 for every object.
bool protect_whole_tree(const char *path, const credutl_sid_credentials_t &ids) {
  // Success is 1 for this call, while the neighbouring server calls report it as 0; copying the !=
  // 0 test from those would turn the result around.
  return server_protect_tree(path, &ids, &ids, -1, 0755, -1, 0755, 0) == 1;
}

tbs_status_t reprotect_item(const char *path, int32_t kind,
                            const credutl_sid_credentials_t &ids) {
  // The order of the tests decides the treatment. Item 22 goes to the tree call before its type is
  // looked at, and the storage directory gets its identity alone, with no mode and no descent.
  // Item 1 is treated as a tree only once the stat has shown that it is not a regular file.
  if (kind == kItemAdmin) return protect_whole_tree(path, ids) ? 0 : TBS_ST_ERROR;
  if (kind == OB_PROTECTVOB_KIND_STG_DIR) return server_set_ids(path, &ids) != 0 ? TBS_ST_ERROR : 0;
  struct stat sb {};
  if (fileutl_stat(path, 0, &sb) != 0) return unable_to_access(path, errno);
  if (S_ISREG(sb.st_mode) && sb.st_nlink > 0)
    return server_protect_fsobj(path, &ids, -1, kind == kItemServerConf ? 0644 : 0444) != 0
               ? TBS_ST_ERROR
               : 0;
  if (kind == kItemDb) return protect_whole_tree(path, ids) ? 0 : TBS_ST_ERROR;
  return server_protect_fsobj(path, &ids, -1, 0755) != 0 ? TBS_ST_ERROR : 0;
}

// A pool's tree: directories get the identity with exactly 0755, files the identity with
// their modes kept.  Each object's descriptor is written anew from the identity and the mode
// it is to have, never merged into the one it holds: a pool's files may carry descriptors of
// any earlier shape.
struct PoolWalk {
  const credutl_sid_credentials_t *ids = nullptr;
  // Keeps the first failure of the walk, so that one stubborn object doesn't stop the others from
  // being reprotected.
  int first_error = 0;
};

int protect_pool_object(void *data, const char *path, const char *, const char *, const char *,
                        const struct stat *st, int phase, int) {
  auto *walk = static_cast<PoolWalk *>(data);
  // Objects are handled before their contents, so a directory has its new protection by the time
  // the walk goes into it.
  if (phase != FILEUTL_WALK_BEFORE) return 0;
  int e = 0;
  if (S_ISDIR(st->st_mode)) {
    imsg_print(IMSG_KIND_OUT, "Protecting \"%s\"...\n", -1, path);
    e = server_protect_fsobj(path, walk->ids, -1, 0755);
  } else {
    // Only the nine permission bits are passed on. A file with st_mode 0100555 is given 0555, so
    // an executable in a pool keeps its execute bits.
    e = server_protect_fsobj(path, walk->ids, -1, int(st->st_mode & 0777));
  }
  // The callback returns 0 even after an error, to let the walk go on; reprotect_pool finds the
  // failure in first_error afterwards.
  if (e != 0 && walk->first_error == 0) walk->first_error = e;
  return 0;
}

tbs_status_t reprotect_pool(const char *path, const credutl_sid_credentials_t &ids) {
  if (!fileutl_exists(path)) return unable_to_access(path, errno);
  PoolWalk walk;
  walk.ids = &ids;
  fileutl_walk_cb_t cb{nullptr, FILEUTL_WALK_BEFORE, protect_pool_object, &walk};
  if (fileutl_walk_tree(path, &cb, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW) < 0 ||
      walk.first_error != 0)
    return TBS_ST_ERROR;
  return 0;
}

// The group changes on the storage directory, group adding switched on only for their time
// (and off again when a fault passes).
tbs_status_t change_groups(const char *stg, const ob_protectvob_state_t &s) {
  // Switching group adding on comes first and must succeed, as nothing has to be undone if it
  // fails. After that both ways out switch it off again: the fault handler below, and the call
  // after the protected block.
  if (server_allow_add_group_id(stg, 1) != 0) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        for (int32_t i = 0; i < s.add_count && st == 0; ++i)
          if (server_add_group_id(stg, &s.add_groups[i]) != 0) st = TBS_ST_ERROR;
        for (int32_t i = 0; i < s.remove_count && st == 0; ++i)
          if (server_remove_group_id(stg, &s.remove_groups[i]) != 0) st = TBS_ST_ERROR;
      },
      [&](int) { (void)server_allow_add_group_id(stg, 0); });
  // A failure to switch back counts only when the changes themselves worked, so the earlier error
  // is not hidden.
  if (server_allow_add_group_id(stg, 0) != 0 && st == 0) st = TBS_ST_ERROR;
  return st;
}

tbs_status_t record_groups(vobh_t v, const ob_protectvob_state_t &s) {
  credutl_sid_credentials_t owner{};
  tbs_status_t st = ob_get_vob_owner_db(v, &owner);
  if (st != 0) return st;
  // The changes are made on a local copy and written once at the end, so a SID that can't be
  // removed or added leaves the database record as it was.
  for (int32_t i = 0; i < s.remove_count; ++i)
    if (credutl_remove_group_sid_from_group_list(&owner, &s.remove_groups[i]) != 0)
      return TBS_ST_ERROR;
  for (int32_t i = 0; i < s.add_count; ++i)
    if (credutl_add_group_sid_to_group_list(&owner, &s.add_groups[i]) != 0) return TBS_ST_ERROR;
  return ob_set_vob_owner_db(v, &owner);
}

tbs_status_t protect_body(vobh_t v, bool force, ob_protectvob_state_t *s, AdminLock &lock,
                          NetworkWrite &net) {
  static constexpr const char kRoutine[] = "ob_protectvob";
  // The access check comes before the lock and before any change, so a refused caller leaves the
  // VOB untouched.
  tbs_status_t st = acc_check_protectvob(v);
  if (st != 0) return failed(kRoutine, st, __LINE__);
  int32_t level = 0;
  if ((st = map_get_feature_level(v, &level)) != 0) return failed(kRoutine, st, __LINE__);
  const char *stg = s->pnames[0];
  // A storage path given as a UNC name needs the network-write switch before the first write, and
  // the lock below is already one, as its path lies in the storage directory.
  if (fileutl_is_unc_pn(stg)) net.on();
  const bool on_host = s->remote == 0;
  if (on_host) {
    if ((st = lock.take(stg)) != 0) return failed(kRoutine, st, __LINE__);
    if ((st = map_vobsvr_exit(v)) != 0) return failed(kRoutine, st, __LINE__);
  }
  const bool new_identity = ob_protect_w_given(s->new_owner) || ob_protect_w_given(s->new_group);
  const bool new_groups = s->add_count > 0 || s->remove_count > 0;
  if (force && on_host && !new_identity && !new_groups) {
    int changed = 0;
    if (server_take_ownership(stg, &changed) == 1 && changed != 0) return 0;
  }
  if (new_identity && on_host) {
    // The present identity is read first and only the given parts are replaced. Asking for a new
    // group alone thus keeps the owner, and the group list is written back as it was.
    credutl_sid_credentials_t ids{};
    if (server_get_ids(stg, &ids) != 0) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (ob_protect_w_given(s->new_owner)) ids.usid = s->new_owner;
    if (ob_protect_w_given(s->new_group)) ids.gsid = s->new_group;
    if (server_set_ids(stg, &ids) != 0) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    // The database copy of the owner is written from feature level 7 on. At level 6, for instance,
    // only the storage directory itself carries the change.
    if (level >= kObProtectWOwnerLevel && (st = ob_set_vob_owner_db(v, &ids)) != 0)
      return failed(kRoutine, st, __LINE__);
  }
  if (new_groups && on_host) {
    if ((st = change_groups(stg, *s)) != 0) return failed(kRoutine, st, __LINE__);
    if (level >= kObProtectWOwnerLevel && (st = record_groups(v, *s)) != 0)
      return failed(kRoutine, st, __LINE__);
  }
  // Read again after the changes, so the entries are compared with what the storage directory
  // really holds now and not with what was asked for. Away from the VOB's host the owner the
  // session reports stands in.
  credutl_sid_credentials_t ids{};
  if (on_host) {
    if (server_get_ids(stg, &ids) != 0) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
  } else {
    const credutl_sid_credentials_t *owner = nullptr;
    if ((st = map_get_vob_owner(v, &owner)) != 0) return failed(kRoutine, st, __LINE__);
    ids = *owner;
  }
  // Storage items are touched only on the VOB's host; elsewhere the loop body doesn't run and the
  // pools alone are reprotected. Entry 0, the storage directory, takes part as well.
  for (int32_t i = 0; on_host && i < s->first_pool; ++i) {
    int ok = 0, e = 0;
    if (ob_protect_w_check_entry(s->pnames[i], s->kinds[i], ids, &ok, &e) != 0)
      return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (e != 0) return failed(kRoutine, unable_to_access(s->pnames[i], e), __LINE__);
    // An entry that already matches is skipped, so a rerun after a partial failure repeats little.
    // With force even matching entries are written again.
    if (ok != 0 && !force) continue;
    if ((st = reprotect_item(s->pnames[i], s->kinds[i], ids)) != 0)
      return failed(kRoutine, st, __LINE__);
  }
  // For a pool the check looks at its top directory only: when that matches, the tree below is not
  // walked unless force is set.
  for (int32_t i = s->first_pool; i < s->count; ++i) {
    int ok = 0, e = 0;
    if (ob_protect_w_check_entry(s->pnames[i], s->kinds[i], ids, &ok, &e) != 0)
      return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (e != 0) return failed(kRoutine, unable_to_access(s->pnames[i], e), __LINE__);
    if (ok != 0 && !force) continue;
    if ((st = reprotect_pool(s->pnames[i], ids)) != 0) return failed(kRoutine, st, __LINE__);
  }
  if (on_host) {
    // Released here by hand so that a failure is reported; the destructor would drop it. The
    // cached owner is cleared afterwards, since it may still describe the identity from before the
    // change.
    if ((st = lock.release()) != 0) return failed(kRoutine, st, __LINE__);
    (void)map_clear_vob_owner(v);
  }
  // A second pass over the full list shows whether the changes took hold. A mismatch is only a
  // warning and the result stays 0, but an entry that can't be checked or read still fails the
  // run.
  for (int32_t i = 0; i < s->count; ++i) {
    int ok = 0, e = 0;
    if (ob_protect_w_check_entry(s->pnames[i], s->kinds[i], ids, &ok, &e) != 0)
      return failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (e != 0) return failed(kRoutine, unable_to_access(s->pnames[i], e), __LINE__);
    if (ok == 0)
      imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), kNotProtected, s->pnames[i]);
  }
  return 0;
}

// --- Container ACLs ---

// A role map's or policy's lock as it was before the walk locked it for all users.
struct FormerLock {
  tbs_dbid_t obj = 0;
  // locked tells what was found before the walk, changed that the walk itself put a lock on.
  // restore_lock needs both: an object that was not changed is left alone, whatever locked says.
  bool locked = false;
  bool changed = false;
  vob_lock_info_t info{};
};

tbs_status_t ob_protect_w_read_lock(vobh_t v, stg_area_t area, FormerLock *lock) {
  const tbs_status_t st = obj_get_lock(v, lock->obj, area, &lock->info);
  // No lock is a normal answer, so it becomes success with locked left false. The details of a
  // lock found are placed in the caller's area, which therefore has to last until the lock is put
  // back.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st == 0) lock->locked = true;
  return st;
}

// Locks for all users, replacing a lock, unless the object is locked as obsolete.
tbs_status_t lock_for_all(vobh_t v, FormerLock *lock, const vob_event_info_t &event) {
  // An object id of 0 stands for a role map without a policy. An object locked as obsolete is
  // passed over too, and changed stays false, so its lock is not rewritten afterwards.
  if (lock->obj == 0 || (lock->locked && lock->info.obsolete)) return 0;
  const tbs_status_t st = obj_lock(v, lock->obj, 0, 1, nullptr, 0, &event, 1, nullptr);
  if (st == 0) lock->changed = true;
  return st;
}

void ob_protect_w_name_of(vobh_t v, tbs_dbid_t obj, char (&name)[kObProtectWName]) {
  // When the name can't be read, the number of the object takes its place, so the warning still
  // says which one is concerned.
  if (map_obj_get_name(v, obj, sizeof name, name) != 0) snprintf(name, sizeof name, "%u", obj);
}

// Puts back the former lock of an object the walk locked; failures are warnings.
void restore_lock(vobh_t v, const FormerLock &lock, const vob_event_info_t &event,
                  int unlock_warning, int lock_warning) {
  // Three cases follow from the two flags: not changed, do nothing; changed and formerly unlocked,
  // unlock; changed and formerly locked, lock again with the old list of excepted users, which
  // replaces the lock for all users.
  if (!lock.changed) return;
  char name[kObProtectWName] = "";
  if (!lock.locked) {
    if (obj_unlock(v, lock.obj, &event, 1, nullptr) != 0) {
      ob_protect_w_name_of(v, lock.obj, name);
      imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), unlock_warning, name);
    }
    return;
  }
  const tbs_status_t st =
      obj_lock(v, lock.obj, 0, 1, lock.info.excepted_users, lock.info.excepted_count, &event, 1,
               nullptr);
  if (st != 0) {
    ob_protect_w_name_of(v, lock.obj, name);
    imsg_print(IMSG_KIND_WARNING, ob_protect_w_ob_table(), lock_warning, name);
  }
}

// One role map: it and its policy locked for all users while its containers are reprotected,
// then put back as they were, whatever the reprotection answered.
tbs_status_t reprotect_rolemap(vobh_t v, tbs_dbid_t rolemap) {
  static constexpr const char kRoutine[] = "ob_update_container_acls";
  vob_event_info_t event{};
  // The event's strings are on the heap and the lock details in an area, so both have to be
  // released on the way out. Each later failure runs on to the common end for that reason instead
  // of returning.
  tbs_status_t st = event_info_get_curr(v, STG_AREA_HEAP, &event);
  if (st != 0) return failed(kRoutine, st, __LINE__);
  stg_area_t area = stg_create_area(OB_PROTECTVOB_AREA_SIZE);
  if (area == nullptr) {
    (void)event_info_free(v, &event);
    return failed(kRoutine, TBS_ST_ENOMEM, __LINE__);
  }
  FormerLock map_lock, policy_lock;
  map_lock.obj = rolemap;
  {
    // The braces end this read before any locking begins. What has to outlive it, the policy's id
    // and the former locks, is kept in the two FormerLock objects and the area.
    Read r(v, kRoutine, kObProtectWOb);
    vob_rolemap_info_t info{};
    st = r.check(r.start_write(), __LINE__);
    if (st == 0) st = r.check(rolemap_get_info(v, rolemap, 0, &info), __LINE__);
    if (st == 0) {
      policy_lock.obj = info.policy;
      // The policy id is copied out first, as info may not be used after this call. It is freed
      // only when it was filled in.
      rolemap_free_info(&info);
      st = r.check(ob_protect_w_read_lock(v, area, &map_lock), __LINE__);
    }
    if (st == 0 && policy_lock.obj != 0)
      st = r.check(ob_protect_w_read_lock(v, area, &policy_lock), __LINE__);
    if (st == 0) st = r.finish(__LINE__);
  }
  if (st == 0) {
    const vob_event_info_t locking = with_comment(event, "Locked for container reprotection.");
    // The role map is locked before its policy. If the second lock fails, the containers are not
    // touched, but the first lock is still undone below because its changed flag is set.
    st = lock_for_all(v, &map_lock, locking);
    if (st == 0) st = lock_for_all(v, &policy_lock, locking);
    if (st == 0) st = rolemap_reprotect_containers(v, rolemap);
    const vob_event_info_t unlocking =
        with_comment(event, "Unlocked for container reprotection.");
    // Runs after success and failure alike and returns nothing, so st keeps the answer of the
    // locking or the reprotection. A lock that can't be put back shows up only as a warning.
    restore_lock(v, map_lock, unlocking, kUnlockRolemap, kLockRolemap);
    restore_lock(v, policy_lock, unlocking, kUnlockPolicy, kLockPolicy);
  }
  // Must come after both restore_lock calls, since they read the excepted users out of this area.
  stg_delete_area(&area);
  (void)event_info_free(v, &event);
  return failed(kRoutine, st, __LINE__);
}

// The handle's ACL checks, off for the whole walk.
struct AclsOff {
  vobh_t v;
  // The destructor turns the checks on again on every return from ob_update_container_acls, so a
  // failing role map can't leave the handle without them.
  explicit AclsOff(vobh_t vobh) : v(vobh) { (void)map_acls_off(v); }
  AclsOff(const AclsOff &) = delete;
  AclsOff &operator=(const AclsOff &) = delete;
  ~AclsOff() { (void)map_acls_on(v); }
};

}  // namespace

extern "C" {

// Compares the host in the storage path with the VOB's host; if they differ, the storage lies on
// another machine and the answer is 1. The comparison is made only on the VOB's own host, and
// elsewhere the call fails.
tbs_status_t ob_using_filer_stg(vobh_t v, int *on_filer) {
  static constexpr const char kRoutine[] = "ob_using_filer_stg";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) return TBS_ST_ERROR;
  if (on_filer == nullptr) return vob::objr::invalid(kObProtectWOb, kRoutine, __LINE__);
  *on_filer = 0;
  const char *host = nullptr;
  const char *path = nullptr;
  const tbs_status_t st = map_get_fsname(v, &host, &path);
  if (st != 0) return failed(kRoutine, st, __LINE__);
  // The session's own answer to whether the VOB host is this host.
  if (host == nullptr || map_is_local_vob(v) == 0) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
  int same = 0;
  if (fileutl_path_host_cmp(path, host, &same) != 0)
    return failed(kRoutine, unable_to_access(path, errno), __LINE__);
  *on_filer = same != 0 ? 0 : 1;
  return 0;
}

// Call it again and again with the same state, which starts as null: the first call reads the
// owner, group and lists, later ones take them from the state and ignore the arguments. Each call
// returns one pool name, and a null name with status 0 marks the end. The names belong to the
// state. After a failure the state is gone and *state is null; after the end it remains, for
// ob_protectvob to use or free.
tbs_status_t ob_protectvob_scan(vobh_t v, const credutl_sid_t *new_owner,
                                const credutl_sid_t *new_group, const credutl_sid_t *add_groups,
                                int32_t add_count, const credutl_sid_t *remove_groups,
                                int32_t remove_count, int *local, int *prot_ok,
                                const char **pool_name, ob_protectvob_state_t **state) {
  static constexpr const char kRoutine[] = "ob_protectvob_scan";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) return TBS_ST_ERROR;
  if (state == nullptr || pool_name == nullptr || add_count < 0 || remove_count < 0 ||
      (add_count > 0 && add_groups == nullptr) || (remove_count > 0 && remove_groups == nullptr))
    return vob::objr::invalid(kObProtectWOb, kRoutine, __LINE__);
  *pool_name = nullptr;
  tbs_status_t st = 0;
  if (*state == nullptr) {
    st = build_state(v, new_owner, new_group, add_groups, add_count, remove_groups,
                     remove_count, local, state);
    if (st != 0) return st;
  }
  ob_protectvob_state_t *s = *state;
  if (s->current >= s->count) return 0;
  credutl_sid_credentials_t ids{};
  if ((st = expected_ids(v, *s, &ids)) != 0) {
    free_state(state);
    return failed(kRoutine, st, __LINE__);
  }
  const char *path = s->pnames[s->current];
  int ok = 0, e = 0;
  // A mismatch is an answer, given through *prot_ok, and not a failure. Only a check that couldn't
  // be made, or an entry that couldn't be read, ends the scan and frees the state.
  if (ob_protect_w_check_entry(path, s->kinds[s->current], ids, &ok, &e) != 0) st = TBS_ST_ERROR;
  if (st == 0 && e != 0) st = unable_to_access(path, e);
  if (st != 0) {
    free_state(state);
    return failed(kRoutine, st, __LINE__);
  }
  if (prot_ok != nullptr) *prot_ok = ok;
  if (local != nullptr) *local = 1;
  *pool_name = s->pool_names[s->current - s->first_pool];
  // Moves on last, so that between two calls the pool just handed out is at current - 1.
  // ob_protectvob_pool_on_filer depends on that.
  ++s->current;
  return 0;
}

tbs_status_t ob_protectvob_pool_on_filer(vobh_t v, int, int *on_filer,
                                         ob_protectvob_state_t *state) {
  static constexpr const char kRoutine[] = "ob_protectvob_pool_on_filer";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) return TBS_ST_ERROR;
  if (on_filer == nullptr) return vob::objr::invalid(kObProtectWOb, kRoutine, __LINE__);
  *on_filer = 0;
  if (state == nullptr) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
  // Without a filer, or before the scan has returned a first pool, there is nothing to compare and
  // the answer stays 0.
  if (state->on_filer == 0 || state->current <= state->first_pool) return 0;
  // The pool asked about is the one the scan returned last. With first_pool 9 and current 11, that
  // is entry 10, the second pool.
  const char *path = state->pnames[state->current - 1];
  int same = 0;
  if (fileutl_path_host_cmp(path, state->filer_host, &same) != 0)
    return failed(kRoutine, unable_to_access(path, errno), __LINE__);
  *on_filer = same != 0 ? 1 : 0;
  return 0;
}

// Takes over the state: once *state is known to be non-null, every way out frees it and sets the
// caller's pointer to null, failures included. To run again, the caller has to scan again.
tbs_status_t ob_protectvob(vobh_t v, int free_only, int force, ob_protectvob_state_t **state) {
  static constexpr const char kRoutine[] = "ob_protectvob";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (state == nullptr) return vob::objr::invalid(kObProtectWOb, kRoutine, __LINE__);
  // Freeing comes before the handle check, so a caller can drop a state even when its handle no
  // longer passes. A null *state is accepted here, but is an error for a real run.
  if (free_only != 0) {
    free_state(state);
    return 0;
  }
  if (*state == nullptr) return failed(kRoutine, TBS_ST_ERROR, __LINE__);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) {
    free_state(state);
    return TBS_ST_ERROR;
  }
  tbs_status_t st = 0;
  {
    // The inner block lets both guards run their destructors before the state is freed, so the
    // lock and the network switch are put back on each return from protect_body.
    AdminLock lock;
    NetworkWrite net;
    st = protect_body(v, force != 0, *state, lock, net);
  }
  free_state(state);
  return st;
}

tbs_status_t ob_update_container_acls(vobh_t v) {
  static constexpr const char kRoutine[] = "ob_update_container_acls";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) return TBS_ST_ERROR;
  int enforced = 0;
  tbs_status_t st = acc_check_acls_enforced(v, kObProtectWMtypeFileElem, &enforced);
  if (st != 0) return failed(kRoutine, st, __LINE__);
  // Where ACLs are not enforced for file elements there is nothing to apply, and the call succeeds
  // without a message.
  if (enforced == 0) return 0;
  // An open transaction is refused up front, before the ACL checks go off or a role map is locked.
  // A caller that changes the level in a transaction has to end it first.
  if (map_db_trans_in_progress(v) != 0) {
    tbs_log_int_error(kObProtectWSubsystem, vob::vob_table(), kObProtectWVobTransInProgress,
                      kObProtectWModule, __LINE__, nullptr, kRoutine);
    return TBS_ST_ERROR;
  }
  AclsOff off(v);
  imsg_print(IMSG_KIND_OUT, ob_protect_w_ob_table(), kApplyingAcls);
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kRolemapBatch];
  do {
    int32_t n = 0;
    if ((st = ob_next_objs(v, kObProtectWMtypeRolemap, &cursor, kRolemapBatch, batch, &n)) != 0)
      break;
    if (cursor == nullptr) break;
    // The first role map that fails ends the walk, after its own locks have been put back. Those
    // already done keep their new protection, and a later call starts again from the beginning.
    for (int32_t i = 0; i < n && st == 0; ++i) st = reprotect_rolemap(v, batch[i]);
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return failed(kRoutine, st, __LINE__);
}

tbs_status_t ob_set_acl_enforcement(vobh_t v, vob_acl_enforced_t level, int any_host) {
  static constexpr const char kRoutine[] = "ob_set_acl_enforcement";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) return TBS_ST_ERROR;
  Read r(v, kRoutine, kObProtectWOb);
  tbs_status_t st = r.check(r.start_write(), __LINE__);
  if (st != 0) return st;
  // any_host decides which of the two privilege checks applies, and is handed on to
  // ob_set_min_client_flevel below. ob_protectvob_set_acl_enforcement passes 0.
  st = any_host != 0 ? map_is_privileged_anywhere(v, 0) : map_is_privileged_and_local(v, 0);
  if ((st = r.check(st, __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  int32_t mode = 0;
  if ((st = r.check(map_get_wk_obj(v, kObProtectWWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  if ((st = r.check(map_replica_get_td_preserve(v, local, &mode), __LINE__)) != 0) return st;
  // Levels 0 to 3 are accepted, and anything else stops before the database is written.
  if (level < 0 || level > kAclMax) return r.failed(TBS_ST_ERROR, __LINE__);
  if ((st = r.check_db(db_vob_set_acl_enforcement(r.dbh(), level), __LINE__)) != 0) return st;
  (void)map_acl_enforcement_cache_action(v, kObProtectWCacheEmpty);
  // Level 2 also requires clients of feature level 8. The minimum is only raised: 5 becomes 8,
  // while 9 stays as it is.
  if (level == kAclFeatureLevel8) {
    int32_t minimum = 0;
    if ((st = r.check(ob_get_min_client_flevel(v, &minimum), __LINE__)) != 0) return st;
    if (minimum < kObProtectWAclLevel &&
        (st = r.check(ob_set_min_client_flevel(v, kObProtectWAclLevel, any_host), __LINE__)) != 0)
      return st;
  }
  return r.finish(__LINE__);
}

// Serves a direct request, with a null entry, and the replay of a logged one. A replay takes level
// and preserve mode from the entry instead of the argument and the local replica. Both paths then
// go through the same steps in one transaction: compare with the present level, record an event,
// set the level, and write a log entry.
tbs_status_t ob_protectvob_set_acl_enforcement(vobh_t v, vob_acl_enforced_t level,
                                               const vob_oplog_ent_t *entry) {
  static constexpr const char kRoutine[] = "ob_protectvob_set_acl_enforcement";
  vob::trace_called(kObProtectWSubsystem, kRoutine);
  if (!vob::check_handle(v, kObProtectWModule, __LINE__)) return TBS_ST_ERROR;
  int32_t feature = 0;
  tbs_status_t st = map_get_feature_level(v, &feature);
  if (st != 0) return failed(kRoutine, st, __LINE__);
  // Tested before the transaction starts, so there is nothing to roll back. At feature level 7 the
  // caller gets the error that names 8 as the level needed.
  if (feature < kObProtectWAclLevel) {
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObProtectWVobLevelTooLow, "protectvob",
               int(kObProtectWAclLevel));
    return failed(kRoutine, TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
  }
  if ((st = map_is_privileged_and_local(v, 0)) != 0) return failed(kRoutine, st, __LINE__);

  Frame f(v, kObProtectWSubsystem, kRoutine, kObProtectWModule);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  int32_t mode = 0;
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  if ((st = f.check(map_replica_get_td_preserve(v, local, &mode), __LINE__)) != 0) return st;
  bool apply = true;
  tbs_oid_t entry_vob{};
  if (entry != nullptr) {
    if ((st = f.replay(entry, kProtectvobAclKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_protectvob_acl_t &p = f.payload().u.protectvob_acl;
    level = p.acl_enforcement_level;
    entry_vob = p.vob_oid;
    // A level set where identities were folded would not mean the same here: such an entry
    // is only carried on in the log.
    if ((st = f.keeps_identities(p.preserve_mode, &apply, __LINE__)) != 0) return st;
    mode = p.preserve_mode;
  }
  // Stays 0 when no event is created, as for an entry that is only carried on, and is logged as
  // such.
  tbs_dbid_t ev = 0;
  bool changed = false;
  if (apply) {
    int32_t current = 0;
    if ((st = f.check(map_get_acl_enforcement(v, &current), __LINE__)) != 0) return st;
    // A replayed entry that finds its level already here has nothing left to change, but the
    // log must still carry it on.
    const bool unchanged = current == level;
    // For a direct request an unchanged level is an error the user sees. A replay goes on instead,
    // skips the change and reaches the logging step.
    if (unchanged && entry == nullptr) {
      imsg_print(IMSG_KIND_ERROR, ob_protect_w_ob_table(), kAlreadyEnforced);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    tbs_dbid_t vob_obj = 0;
    if ((st = f.check(map_get_wk_obj(v, kObProtectWWkVob, &vob_obj), __LINE__)) != 0) return st;
    if (!unchanged && mode == 1 &&
        (st = f.check(acc_check_simple_modify(kObProtectWOpProtectvob, v, vob_obj, 0), __LINE__)) !=
            0)
      return st;
    tbs_oid_t vob_oid{};
    if ((st = f.check(map_get_vob_oid(v, &vob_oid), __LINE__)) != 0) return st;
    if (entry != nullptr && tbs_oid_eq(&entry_vob, &vob_oid) == 0) return 0;
    if (!unchanged) {
      vob_event_info_t curr{};
      // A replay uses the event information the frame supplies. A direct request fetches the
      // current one onto the heap, and only that one has to be freed here.
      const vob_event_info_t *event = f.event();
      if (entry == nullptr) {
        if ((st = f.check(event_info_get_curr(v, STG_AREA_HEAP, &curr), __LINE__)) != 0)
          return st;
        event = &curr;
      }
      char text[kObProtectWPname] = "";
      (void)imsg_snprintf(text, sizeof text, ob_protect_w_ob_table(), kChangedAcl,
                          utl_acl_enforced_to_str(level));
      // The message text ends in a newline meant for printing, which is cut off because the text
      // becomes an event comment. Only a newline in the very last place is removed.
      if (char *end = strrchr(text, '\n'); end != nullptr && end[1] == '\0') *end = '\0';
      st = obj_add_event_com(v, vob_obj, kObProtectWEvModify, kObProtectWOpProtectvob, 0, event,
                             entry != nullptr ? "" : text, kObProtectWCommentMerge, &ev);
      // Freed before the status is looked at, so a failed event doesn't leave the heap strings
      // behind.
      if (entry == nullptr) (void)event_info_free(v, &curr);
      if ((st = f.check(st, __LINE__)) != 0) return st;
      imsg_print(IMSG_KIND_OUT, ob_protect_w_ob_table(), kLongRun);
      // Runs while this frame's transaction is still open, so the event above and the level belong
      // to the same transaction.
      if ((st = f.check(ob_set_acl_enforcement(v, level, 0), __LINE__)) != 0) return st;
      (void)map_acl_enforcement_cache_action(v, kObProtectWCacheEmpty);
      changed = true;
    }
  }
  // Reached also when the level was not applied or was already in place. On a replay level and
  // mode are the entry's own values, so they are carried on as they came.
  vob_oplog_data_t payload{};
  payload.op = kLogProtectvobAcl;
  vob_oplog_protectvob_acl_t &p = payload.u.protectvob_acl;
  if ((st = f.check(map_get_vob_oid(v, &p.vob_oid), __LINE__)) != 0) return st;
  p.acl_enforcement_level = level;
  p.preserve_mode = vob_td_preserve_t(mode);
  if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // Comes after f.end because ob_update_container_acls refuses to run in an open transaction. A
  // failure there is returned, but the new level and its log entry are already in place.
  if (changed && map_is_replaying(v) != 0) return ob_update_container_acls(v);
  return 0;
}

}  // extern "C"
