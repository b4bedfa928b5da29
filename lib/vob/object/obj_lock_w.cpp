// Locks on objects: putting one on (replacing the lock there when asked) and taking it off.
// The VOB object's lock on all users goes with the locks of both database areas, which are
// taken and given up in transactions of their own around the lock record's.
#include "map_cache_priv.h"
#include "obj_lock_text.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "vob/access/acc.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl.h"

namespace {

using vob::logw::Frame;

constexpr const char kObjLockWFacility[] = "vob/obj";
constexpr const char kObjLockWModule[] = "obj_lock_w";
constexpr vob::objr::Facility kLockFacility{kObjLockWFacility, kObjLockWModule};

// Indexes of the object module's table ("vob/obj").
constexpr int kMsgAlreadyLocked = 15;
constexpr int kMsgObsoleteForAll = 16;
constexpr int kMsgExceptFor = 17;
constexpr int kMsgForAll = 18;
constexpr int kMsgNotLocked = 19;
// Indexes of the general table ("vob").
constexpr int kObjLockWVobInTrans = 16;
constexpr int kObjLockWVobLevelTooLow = 81;

// Operation kinds of the events and of the access check.
constexpr int32_t kObjLockWOpLock = 8;
constexpr int32_t kObjLockWOpUnlock = 9;
constexpr vob_evkind_t kEvLock = 5;
constexpr vob_evkind_t kEvUnlock = 8;
constexpr vob_oplog_op_t kLogLock = 52;
constexpr vob_oplog_op_t kLogUnlock = 53;
constexpr vob_lock_kind_t kLockObsolete = 2;
// The obsolete mark in the lock-flags word beside the record.
constexpr uint32_t kFlagObsolete = 0x2;
constexpr vob_wkobj_t kObjLockWWkVob = 1;
constexpr int32_t kVersionLevel = 5;
// Database statuses of the area locks: already locked, not locked.
constexpr int32_t kDbAreaLocked = 11;
constexpr int32_t kDbAreaNotLocked = 2;

constexpr vob::logw::Kind kLockKind{kLogLock, 0, nullptr};
constexpr vob::logw::Kind kUnlockKind{kLogUnlock, 0, nullptr};

bool lockable(int32_t m) {
  return (m >= 1 && m <= 3) || m == 5 || m == 6 || m == 8 || (m >= 11 && m <= 18) || m == 20 ||
         (m >= 27 && m <= 39) || (m >= 41 && m <= 44);
}

tbs_status_t obj_lock_w_refuse_in_trans(const char *routine, int line) {
  tbs_log_int_error(kObjLockWFacility, vob::vob_table(), kObjLockWVobInTrans, kObjLockWModule, line,
                    nullptr, routine);
  return TBS_ST_ERROR;
}

// The start of both operations: the entry trace, the handle, the transaction rule, the
// lock-intent transaction, and with a received entry its replay prologue, the object it names
// and its event.
tbs_status_t obj_lock_w_begin(Frame &f, const vob_oplog_ent_t *entry, const vob::logw::Kind &kind,
                              tbs_dbid_t *obj, const vob_event_info_t **event) {
  vob::trace_called(kObjLockWFacility, f.routine());
  if (!VOB_CHECK_HANDLE(f.vobh(), kObjLockWModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(f.vobh())) return obj_lock_w_refuse_in_trans(f.routine(), __LINE__);
  tbs_status_t st = f.start(MAP_DB_INTENT_LOCK, __LINE__);
  if (st != 0 || entry == nullptr) return st;
  st = f.replay(entry, &kind, 1, __LINE__);
  if (st != 0) return st;
  const vob_oplog_data_t &p = f.payload();
  st = f.dbid_of(kind.op == kLogLock ? p.u.lock.obj_oid : p.u.unlock.obj_oid, obj, __LINE__);
  *event = f.event();
  return st;
}

// The meta-type of `obj` and its rules: a kind that takes no lock is an internal error; a
// version needs feature level 5 when `version_level` is set.
tbs_status_t obj_lock_w_kind_of(Frame &f, const char *routine, tbs_dbid_t obj, bool version_level,
                     int32_t *mtype) {
  tbs_status_t st = f.check(map_obj_get_mtype(f.vobh(), obj, mtype), __LINE__);
  if (st != 0) return st;
  if (!lockable(*mtype))
    return f.failed(vob::objr::not_supported(kLockFacility, routine, *mtype, __LINE__), __LINE__);
  if (!version_level || !vob::is_version(*mtype)) return 0;
  int32_t level = 0;
  st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__);
  if (st != 0) return st;
  if (level >= kVersionLevel) return 0;
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObjLockWVobLevelTooLow, "lock",
             int(kVersionLevel));
  return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
}

tbs_status_t is_vob_object(Frame &f, tbs_dbid_t obj, bool *is_vob) {
  tbs_dbid_t vob_obj = 0;
  const tbs_status_t st = f.check(map_get_wk_obj(f.vobh(), kObjLockWWkVob, &vob_obj), __LINE__);
  *is_vob = st == 0 && obj == vob_obj;
  return st;
}

// Gives up the VOB object's area locks before its all-users lock goes: the transaction ends,
// the derived-object reference area is unlocked in one of its own (not being locked is
// accepted), and the database area in a transaction started anew, which goes on with the
// operation.  A replayed entry's sequence is checked again there when `recheck` is set, since
// another replay may have run in between.
tbs_status_t unlock_areas(Frame &f, bool recheck) {
  tbs_status_t st = f.end(__LINE__);
  if (st == 0) st = f.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_LOCK, __LINE__);
  if (st != 0) return st;
  const int32_t db = db_area_unlock(f.dbh());
  if (db != 0 && db != kDbAreaNotLocked) return f.check_db(db, __LINE__);
  st = f.end(__LINE__);
  if (st == 0) st = f.start(MAP_DB_INTENT_LOCK, __LINE__);
  if (st == 0 && recheck) st = f.recheck_sequence(__LINE__);
  if (st != 0) return st;
  return f.check_db(db_area_unlock(f.dbh()), __LINE__);
}

// Locks the database area, then the derived-object reference area in a transaction of its
// own, which is left open for the operation's end.  An area already locked is accepted for the
// reference area always and for the database area only when a lock is being replaced (its
// areas stay locked when the old lock was on all users too).
tbs_status_t lock_areas(Frame &f, bool replace) {
  int32_t db = db_area_lock(f.dbh());
  if (db != 0 && !(db == kDbAreaLocked && replace)) return f.check_db(db, __LINE__);
  tbs_status_t st = f.end(__LINE__);
  if (st == 0) st = f.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_LOCK, __LINE__);
  if (st != 0) return st;
  db = db_area_lock(f.dbh());
  if (db != 0 && db != kDbAreaLocked) return f.check_db(db, __LINE__);
  return 0;
}

// The lock record goes, with the unlock event.
tbs_status_t remove_lock(Frame &f, tbs_dbid_t obj, const vob_event_info_t *event,
                         tbs_dbid_t *ev) {
  const tbs_status_t st = f.check_db(db_obj_delete_lock(f.dbh(), uint32_t(obj)), __LINE__);
  if (st != 0) return st;
  return f.check(obj_add_event(f.vobh(), obj, kEvUnlock, kObjLockWOpUnlock, 0, event, ev),
                 __LINE__);
}

// The entry of an unlock or lock: the received one in replay, else a new one for `obj`.
tbs_status_t log_entry(Frame &f, vob_oplog_op_t op, tbs_dbid_t obj, tbs_dbid_t ev) {
  vob_oplog_data_t payload{};
  payload.op = op;
  tbs_oid_t oid = TBS_OID_NULL;
  if (!f.replaying()) {
    const tbs_status_t st = f.oid_of(obj, &oid, __LINE__);
    if (st != 0) return st;
  }
  if (op == kLogLock) {
    payload.u.lock.obj_oid = oid;
    payload.u.lock.lock_kind = kLockObsolete;
  } else {
    payload.u.unlock.obj_oid = oid;
  }
  return f.log(&payload, ev, __LINE__);
}

// A text of the object module's table.
void obj_lock_w_table_text(int index, char (&text)[256]) {
  (void)imsg_snprintf(text, sizeof text, _obj_vob_msg_table_adr(), index);
}

// The lock event's generated comment; none in replay, where the entry's own event is used.
bool lock_comment(bool replaying, bool obsolete, const char *const *users, int32_t count,
                  vob::objlock::GrowText *out) {
  if (replaying) return true;
  char text[256] = "";
  obj_lock_w_table_text(obsolete     ? kMsgObsoleteForAll
                        : count == 0 ? kMsgForAll
                                     : kMsgExceptFor,
                        text);
  if (obsolete || count == 0) return out->add(text);
  return vob::objlock::excepted_comment(text, users, count, out);
}

}  // namespace

extern "C" {

tbs_status_t obj_lock(vobh_t vobh, tbs_dbid_t obj, int obsolete, int replace,
                      const char *const *users, int32_t count, const vob_event_info_t *event,
                      int log, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "obj_lock";
  Frame f(vobh, kObjLockWFacility, kName, kObjLockWModule);
  tbs_status_t st = obj_lock_w_begin(f, entry, kLockKind, &obj, &event);
  if (st != 0) return st;
  if (entry != nullptr) {
    obsolete = f.payload().u.lock.lock_kind == kLockObsolete ? 1 : 0;
    users = nullptr;
    count = 0;
  }
  // Every excepted name must be there: the comment and the record read each of them.
  bool names = count <= 0 || users != nullptr;
  for (int32_t i = 0; names && i < count; ++i) names = users[i] != nullptr;
  if (count < 0 || (obsolete != 0 && count > 0) || !names)
    return f.failed(vob::logw::invalid(kName, kObjLockWModule, __LINE__, TBS_ST_ERROR), __LINE__);
  int32_t mtype = 0;
  st = obj_lock_w_kind_of(f, kName, obj, entry == nullptr, &mtype);
  if (st != 0) return st;
  bool is_vob = false;
  st = is_vob_object(f, obj, &is_vob);
  if (st != 0) return st;

  vob_lock_info_t old{};
  uint32_t old_flags = 0;
  const int32_t db = db_obj_get_lock_info(f.dbh(), uint32_t(obj), &old, &old_flags);
  if (db != 0 && db != vob::logw::kDbNotFound) return f.check_db(db, __LINE__);
  if (db == 0) {
    const bool old_obsolete = (old_flags & kFlagObsolete) != 0;
    const bool old_excepts = old.excepted_count > 0;
    (void)db_free_lock_info(f.dbh(), &old);
    if (replace == 0) {
      imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgAlreadyLocked);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    st = f.check(acc_check_lock_unlock(kObjLockWOpUnlock, vobh, obj, old_obsolete ? 1 : 0),
                 __LINE__);
    if (st == 0 && is_vob && !old_excepts && count > 0) st = unlock_areas(f, true);
    tbs_dbid_t ev = 0;
    if (st == 0) st = remove_lock(f, obj, event, &ev);
    if (st != 0) return st;
    // A replayed lock carries no unlock entry of its own.
    if (entry == nullptr && log != 0 && old_obsolete && vob::logw::logged_kind(mtype)) {
      st = log_entry(f, kLogUnlock, obj, ev);
      if (st != 0) return st;
    }
  }

  st = f.check(acc_check_lock_unlock(kObjLockWOpLock, vobh, obj, obsolete != 0 ? 1 : 0), __LINE__);
  if (st != 0) return st;
  vob_lock_info_t record{};
  record.excepted_count = count;
  record.excepted_users = count > 0 ? const_cast<char **>(users) : nullptr;
  st = f.check_db(db_obj_set_lock(f.dbh(), uint32_t(obj), &record,
                                  obsolete != 0 ? kFlagObsolete : 0u),
                  __LINE__);
  if (st != 0) return st;
  vob::objlock::GrowText comment;
  if (!lock_comment(entry != nullptr, obsolete != 0, users, count, &comment))
    return f.failed(TBS_ST_ENOMEM, __LINE__);
  tbs_dbid_t ev = 0;
  st = f.check(
      obj_add_event_com(vobh, obj, kEvLock, kObjLockWOpLock, 0, event, comment.text(), 2, &ev),
      __LINE__);
  if (st != 0) return st;
  if (log != 0 && obsolete != 0 && vob::logw::logged_kind(mtype)) {
    st = log_entry(f, kLogLock, obj, ev);
    if (st != 0) return st;
  }
  if (is_vob && count == 0) {
    st = lock_areas(f, replace != 0);
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

tbs_status_t obj_unlock(vobh_t vobh, tbs_dbid_t obj, const vob_event_info_t *event, int log,
                        const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "obj_unlock";
  Frame f(vobh, kObjLockWFacility, kName, kObjLockWModule);
  tbs_status_t st = obj_lock_w_begin(f, entry, kUnlockKind, &obj, &event);
  if (st != 0) return st;
  int32_t mtype = 0;
  st = obj_lock_w_kind_of(f, kName, obj, false, &mtype);
  if (st != 0) return st;
  bool is_vob = false;
  st = is_vob_object(f, obj, &is_vob);
  if (st != 0) return st;
  vob_lock_info_t lock{};
  st = obj_get_lock(vobh, obj, STG_AREA_HEAP, &lock);
  if (st == TBS_ST_NOT_FOUND) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgNotLocked);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  if (st != 0) return f.failed(st, __LINE__);
  const bool obsolete = lock.obsolete != 0;
  const bool excepts = lock.excepted_count > 0;
  (void)db_free_lock_info(f.dbh(), &lock);
  st = f.check(acc_check_lock_unlock(kObjLockWOpUnlock, vobh, obj, obsolete ? 1 : 0), __LINE__);
  if (st == 0 && is_vob && !excepts) st = unlock_areas(f, false);
  tbs_dbid_t ev = 0;
  if (st == 0) st = remove_lock(f, obj, event, &ev);
  if (st != 0) return st;
  if (log != 0 && obsolete && vob::logw::logged_kind(mtype)) {
    st = log_entry(f, kLogUnlock, obj, ev);
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

}  // extern "C"
