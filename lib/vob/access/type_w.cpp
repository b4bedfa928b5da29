// The writes every kind of type shares: required attribute types, the supertype (with its
// circularity check) and the mastership kind.  They write no history event and no
// operation-log entry: the kind operations that call them do.  Then the steps of the kinds'
// create and delete operations: the new type's owner and group, the instances of a type
// being deleted, and the end of a delete.
#include <cstring>

#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "type_life.h"
#include "type_priv.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

namespace {

using vob::objr::Read;
using vob::type::check_kind;
using vob::type::close_quietly;
using vob::type::is_type_kind;
using vob::type::kType;
using vob::type::with_write;

constexpr const char kCircular[] = "Type definition would result in circular supertypes.\n";
constexpr const char kTypeWSharedToUnshared[] =
    "Type cannot be changed from shared to unshared mastership.\n";
constexpr const char kModmasterShared[] =
    "Types with modmaster property can't be changed to shared mastership.\n";

// Returns the failure status so that a body can refuse in one statement. The line is passed in
// because __LINE__ here would name this helper instead of the check that refused.
tbs_status_t type_w_error(Read &w, const char *text, int line) {
  imsg_print(IMSG_KIND_ERROR, text, -1);
  return w.failed(TBS_ST_ERROR, line);
}

// The list of one supertype (none: the single null entry).
tbs_status_t write_supertype(vobh_t v, Read &w, tbs_dbid_t type, tbs_dbid_t super) {
  // The database call takes an array, so clearing is also a list of length one whose entry is 0,
  // not a list of length zero.
  const db_dbid_t list[1] = {super};
  (void)v;
  return w.check_db(db_type_set_supertypes(w.dbh(), type, list, 1), __LINE__);
}

}  // namespace

extern "C" {

// Replaces the whole list: the attribute types already attached are dropped first, then the given
// ones are added in the caller's order, all inside one with_write body. A count of 0 is valid, may
// come with a null array, and adds nothing. Duplicates in the array are not filtered here.
tbs_status_t type_set_attr_types(vobh_t v, tbs_dbid_t type, const tbs_dbid_t *attypes,
                                 int32_t count) {
  static const char kName[] = "type_set_attr_types";
  return with_write(v, kName, type != 0 && count >= 0 && (count == 0 || attypes != nullptr),
                    [&](Read &w) {
    if (tbs_status_t s = vob::type::debug_validate(v, w, kName, type); s != 0) return s;
    // The kind of each given attribute type is looked up only while tracing is on, so in normal
    // running the caller must pass attribute types and nothing else.
    if (imsg_trace_wanted(kType.subsystem, 1))
      for (int32_t i = 0; i < count; ++i)
        if (tbs_status_t s = check_kind(v, w, kName, attypes[i],
                                        [](vob_mtype_t m) { return m == vob::type::kMtypeAtType; });
            s != 0)
          return s;
    ob_cursor_t *cursor = nullptr;
    tbs_status_t st = 0;
    do {
      tbs_dbid_t batch[8];
      int32_t n = 0;
      st = type_next_attr_types(v, type, &cursor, 8, batch, &n);
      // A null cursor after the call marks the end of the list, so it ends the loop without an
      // error.
      if (st != 0 || cursor == nullptr) break;
      for (int32_t i = 0; i < n && st == 0; ++i)
        st = w.check_db(db_type_drop_attr_type(w.dbh(), type, batch[i]), __LINE__);
    } while (st == 0);
    // The cursor is closed on the error paths too, before the status is looked at. After a normal
    // end it is already null and the call does nothing.
    close_quietly(v, &cursor);
    if (st != 0) return w.failed(st, __LINE__);
    for (int32_t i = 0; i < count; ++i)
      if (tbs_status_t s = w.check_db(db_type_add_attr_type(w.dbh(), type, attypes[i]), __LINE__);
          s != 0)
        return s;
    return tbs_status_t(0);
  });
}

tbs_status_t type_remove_attr_type(vobh_t v, tbs_dbid_t type, tbs_dbid_t attype) {
  static const char kName[] = "type_remove_attr_type";
  return with_write(v, kName, type != 0 && attype != 0, [&](Read &w) {
    if (tbs_status_t s = vob::type::debug_validate(v, w, kName, type); s != 0) return s;
    return w.check_db(db_type_drop_attr_type(w.dbh(), type, attype), __LINE__);
  });
}

// A supertype of 0 is refused as an invalid argument, so this routine cannot clear the link;
// type_clear_vermap_supertype does that for label types.
tbs_status_t type_set_supertype(vobh_t v, tbs_dbid_t type, tbs_dbid_t supertype) {
  static const char kName[] = "type_set_supertype";
  return with_write(v, kName, v != nullptr && type != 0 && supertype != 0, [&](Read &w) {
    vob_mtype_t m = 0;
    if (tbs_status_t s = check_kind(v, w, kName, type, is_type_kind, &m); s != 0) return s;
    // That both types are of the same kind is tested only under tracing, whereas the kind of the
    // type itself is always checked because m is needed here.
    if (imsg_trace_wanted(kType.subsystem, 1))
      if (tbs_status_t s = check_kind(v, w, kName, supertype,
                                      [m](vob_mtype_t sm) { return sm == m; });
          s != 0)
        return s;
    // The chain from the proposed supertype up must not meet the type itself.
    for (tbs_dbid_t t = supertype; t != 0;) {
      // If B already has supertype A, giving A the supertype B visits B, then A, and is refused. A
      // type proposed as its own supertype is refused on the first pass. The walk stops at a type
      // with no supertype, so it relies on stored chains being free of loops, which this check
      // preserves.
      if (t == type) return type_w_error(w, kCircular, __LINE__);
      tbs_dbid_t up = 0;
      if (tbs_status_t s = type_get_supertype(v, t, &up); s != 0) return w.failed(s, __LINE__);
      t = up;
    }
    return write_supertype(v, w, type, supertype);
  });
}

tbs_status_t type_clear_vermap_supertype(vobh_t v, tbs_dbid_t type) {
  // Traced under its short name.
  static const char kName[] = "type_clear_supertype";
  return with_write(v, kName, type != 0, [&](Read &w) {
    // Unlike the debug validation, this check runs whether or not tracing is on, so a type of
    // another kind is refused before its supertype is touched.
    if (tbs_status_t s = check_kind(v, w, kName, type,
                                    [](vob_mtype_t m) { return m == vob::type::kMtypeLbType; });
        s != 0)
      return s;
    return write_supertype(v, w, type, 0);
  });
}

// Kind 1 is shared and kind 2 unshared. Going from 2 to 1 is allowed, going from 1 to 2 is
// refused, and asking for the current kind succeeds without a write.
tbs_status_t type_set_master_kind(vobh_t v, tbs_dbid_t type, vob_master_kind_t kind) {
  static const char kName[] = "type_set_master_kind";
  return with_write(v, kName, type != 0 && (kind == 1 || kind == 2), [&](Read &w) {
    if (tbs_status_t s = vob::type::debug_validate(v, w, kName, type, vob::type::has_master_kind);
        s != 0)
      return s;
    vob_master_kind_t current = 0;
    if (tbs_status_t s = type_get_master_kind(v, type, &current); s != 0)
      return w.failed(s, __LINE__);
    if (current == kind) return tbs_status_t(0);
    if (current == 1 && kind == 2) return type_w_error(w, kTypeWSharedToUnshared, __LINE__);
    if (kind == 1) {
      vob_mtype_t m = 0;
      if (tbs_status_t s = w.check(vob::objr::mtype_of(v, type, &m), __LINE__); s != 0) return s;
      // The modmaster property is looked up for label types only; other kinds go straight to the
      // flag.
      if (m == vob::type::kMtypeLbType) {
        int modmaster = 0;
        if (tbs_status_t s = obj_get_mod_master(v, type, &modmaster); s != 0)
          return w.failed(s, __LINE__);
        if (modmaster) return type_w_error(w, kModmasterShared, __LINE__);
      }
    }
    return w.check(obj_set_flag(v, type, vob::type::kFlagSharedMastership, kind == 1),
                   __LINE__);
  });
}

}  // extern "C"

// --- Steps of the kinds' create and delete ---

namespace {

constexpr vob_wkobj_t kTypeWWkLocalReplica = 21;
constexpr int kTypeWCommonOperationFailed = vob::COMMON_MSG_OPERATION_FAILED;

// An identity an entry can hand on: neither the empty SID nor one of the nobody kind (an
// owner the sending replica could not name, or a name this host does not know).
bool real_sid(const credutl_sid_t &sid) {
  static const credutl_sid_t kNone{};
  return credutl_sid_eq(&sid, &kNone) == 0 && sid.type != CREDUTL_SID_TYPE_NOBODY;
}

}  // namespace

namespace vob::type {

tbs_status_t creation_fstat(logw::Frame &f, const tbs_fstat_db_t *entry_fstat,
                            tbs_fstat_db_t *fstat) {
  *fstat = tbs_fstat_db_t{};
  vobh_t v = f.vobh();
  if (!f.replaying()) {
    credutl_sid_credentials_t me{};
    if (credutl_get_sid_credentials(&me) != 0) {
      imsg_print_shared(IMSG_KIND_ERROR, f.facility(), _tbs_cmsg_tbs_msg_table_adr(),
                        kTypeWCommonOperationFailed, "credutl_get_sid_credentials",
                        tbs_strerror(TBS_ST_ERROR));
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    fstat->usid = me.usid;
    fstat->gsid = me.gsid;
    return 0;
  }
  int32_t mode = 1;
  tbs_dbid_t local = 0;
  // A failed lookup of the local replica is not reported: it counts as having none, and mode keeps
  // its starting value of 1.
  if (map_get_wk_obj(v, kTypeWWkLocalReplica, &local) == 0 && local != 0)
    if (tbs_status_t st = f.check(map_replica_get_td_preserve(v, local, &mode), __LINE__); st != 0)
      return st;
  // Owner and group are taken as a pair. If the entry has a real owner but a nobody group, both
  // are dropped and the VOB owner's pair is used, so the two sources never mix.
  if (mode == 1 && entry_fstat != nullptr && real_sid(entry_fstat->usid) &&
      real_sid(entry_fstat->gsid)) {
    fstat->usid = entry_fstat->usid;
    fstat->gsid = entry_fstat->gsid;
    return 0;
  }
  const credutl_sid_credentials_t *owner = nullptr;
  if (tbs_status_t st = f.check(map_get_vob_owner(v, &owner), __LINE__); st != 0) return st;
  fstat->usid = owner->usid;
  fstat->gsid = owner->gsid;
  return 0;
}

tbs_status_t log_whole_removal(logw::Frame &f, bool log_whole, bool replayed,
                               const std::function<tbs_status_t(vob_oplog_data_t &)> &fill) {
  int replicated = 0;
  tbs_status_t st = map_is_replicated(f.vobh(), &replicated);
  if (st != 0) return f.failed(st, __LINE__);
  if (!replicated || !log_whole) return 0;
  // The frame must have no transaction open at this point, since the entry gets one of its own.
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  if (replayed) {
    if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
    st = f.append(nullptr, 0, __LINE__);
  } else {
    vob_oplog_data_t d{};
    // The status of fill is returned as it is, so fill must record its own failure in the frame.
    if ((st = fill(d)) != 0) return st;
    st = f.append(&d, 0, __LINE__);
  }
  if (st != 0) return st;
  return f.end(__LINE__);
}

tbs_status_t legacy_entry_owner(logw::Frame &f, tbs_fstat_db_t *fs) {
  fs->usid = CREDUTL_SID_NOBODY;
  fs->gsid = CREDUTL_SID_NOBODY;
  tbs_dbid_t local = 0;
  if (tbs_status_t st = f.local_replica(&local, __LINE__); st != 0) return st;
  // Without a local replica here stays 0, so the nobody SIDs remain. This is the opposite default
  // to creation_fstat, where no local replica counts as mode 1.
  int32_t here = 0, there = 0;
  if (local != 0)
    if (tbs_status_t st = f.check(map_replica_get_td_preserve(f.vobh(), local, &here), __LINE__);
        st != 0)
      return st;
  if (tbs_status_t st =
          f.check(map_replica_get_td_preserve(f.vobh(), f.entry_replica(), &there), __LINE__);
      st != 0)
    return st;
  const vob_event_info_t *ev = f.event();
  if (here == 1 && there == 1 && ev != nullptr) {
    credutl_sid_t sid{};
    // Each name is resolved separately: with a known user and an unknown group, usid is real and
    // gsid stays nobody. Such a pair handed to creation_fstat as the entry's status fails its test
    // and yields the VOB owner's.
    if (ev->user != nullptr && sysutl_user_to_usid(ev->user, 1, &sid) == 0) fs->usid = sid;
    if (ev->group != nullptr && sysutl_group_to_gsid(ev->group, 1, &sid) == 0) fs->gsid = sid;
  }
  return 0;
}

tbs_status_t delete_instances(logw::Frame &f, tbs_dbid_t type, const Instances &how) {
  vobh_t v = f.vobh();
  const bool remove = how.remove_all || f.replaying();
  int replicated = 0;
  if (!remove) {
    if (tbs_status_t st = f.check(map_is_replicated(v, &replicated), __LINE__); st != 0) return st;
  }
  if (!remove && replicated) {
    imsg_print(IMSG_KIND_ERROR, how.replicated_text, -1);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  if (remove) {
    // The open transaction must end first because every instance is removed in a write of its own.
    // Instances already removed therefore stay removed if a later one fails.
    if (tbs_status_t st = f.end(__LINE__); st != 0) return st;
    tbs_status_t st = 0;
    if (how.delete_all) {
      st = how.delete_all();
    } else {
      ob_cursor_t *cursor = nullptr;
      do {
        tbs_dbid_t batch[8];
        int32_t n = 0;
        st = type_next_objs(v, type, &cursor, 8, batch, &n);
        if (st != 0 || cursor == nullptr) break;
        // When delete_all is not given, delete_one must be set, since calling an empty
        // std::function throws.
        for (int32_t i = 0; i < n && st == 0; ++i) st = how.delete_one(batch[i]);
      } while (st == 0);
      close_quietly(v, &cursor);
    }
    if (st != 0) return f.failed(st, __LINE__);
    // The caller gets the frame back with a write transaction open, and the test for remaining
    // instances runs inside it.
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if (f.replaying() && (st = f.recheck_sequence(__LINE__)) != 0) return st;
  }
  int exist = 0;
  // This runs after a removal as well, so an instance the batches did not cover, or one created
  // between the transactions, still stops the delete of the type.
  if (tbs_status_t st = f.check(how.exist ? how.exist(&exist) : type_objs_exist(v, type, &exist),
                                __LINE__);
      st != 0)
    return st;
  if (exist) {
    imsg_print(IMSG_KIND_ERROR, how.exist_text, -1, how.name);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  return 0;
}

tbs_status_t finish_delete(logw::Frame &f) {
  // A failure here returns before the commit, so the delete is not ended as a success.
  if (tbs_status_t st = f.check(map_name_cache_action(f.vobh(), 3), __LINE__); st != 0) return st;
  return f.end(__LINE__);
}

}  // namespace vob::type
