// The write side of object records: creation, renaming, deletion, and their fields.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "obj_logw_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/act.h"
#include "vob/activity/sfm_baseline.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_d.h"
#include "vob/version/ver.h"
#include "vob/version/nsdir.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

namespace {
namespace obj_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kFacility[] = "vob/obj";
constexpr const char kModule[] = "obj_w";

// Indexes of the object module's table ("vob/obj").
constexpr int kMsgOidExists = 4;
constexpr int kMsgNotProjectVob = 47;
constexpr int kMsgBadMergetype = 76;
constexpr int kMsgPredefinedRename = 12;
constexpr int kMsgChangedName = 14;
constexpr int kMsgSameName = 48;
constexpr int kMsgNoNameGeneration = 52;
constexpr int kMsgPredefinedDelete = 11;
constexpr int kMsgHlinkProblem = 88;
constexpr int kMsgCrossVobHlink = 89;
constexpr int kMsgBlockingCounts = 101;
// The common table's "String buffer too small.\n".
constexpr int kCommonBufferTooSmall = 45;
constexpr vob_op_t kOpRename = 66;
constexpr vob_evkind_t kEvModify = 6;
constexpr uint32_t kFlagPredefined = 0x1;
constexpr vob_oplog_op_t kLogRename = 71;
constexpr vob_oplog_op_t kLogRntype = 29;
constexpr vob_oplog_op_t kLogRnreplica = 4;
// Kind 71 goes with feature level 1 and up; 29 and 4 are the older records for types and replicas.
// obj_set_name_loggable replays all three and picks among them by the same level when it logs.
constexpr Kind kRenameKinds[] = {{kLogRename, 1, "v3 rename"}, {kLogRntype, 0, nullptr},
                                 {kLogRnreplica, 0, nullptr}};
constexpr int kMsgBlockingObject = 102;
constexpr int kMsgReasonFirst = 103;  // checked out, locked, denied by branch
// Index of "Operation "%s" not supported for object of type "%s".\n" in the general table.
constexpr int kVobNotSupported = 0;
constexpr vob_evkind_t kEvCreate = 1;
constexpr vob_evkind_t kEvImport = 9;
// An event this much older than the server's clock is an import.
constexpr int64_t kImportAge = 86400;
constexpr int32_t kSecurityLevel = 8;
// Three adjacent bits, 0xE00, holding a merge type from 0 to 7 shifted left by 9.
constexpr uint32_t kMergeBits = 0x200 | 0x400 | 0x800;

bool is_type(int32_t m) { return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44; }
bool is_project(int32_t m) { return m >= 27 && m <= 42; }
// Asked by obj_create alone. The two calls that take an oid go straight to create, so creation_op
// may meet kinds that are not listed here, such as 4.
bool creatable(int32_t m) {
  return m == 1 || m == 2 || m == 3 || (m >= 5 && m <= 18) || m == 20 || m == 24 || m == 25 ||
         (m >= 27 && m <= 44);
}

// The operation kind of a creation event, by meta-type.
vob_op_t creation_op(int32_t m) {
  switch (m) {
    case 1: return 43;
    case 2: case 4: case 5: return 11;
    case 3: case 6: case 8: return 13;
    case 7: return 33;
    case 9: return 34;
    case 10: return 21;
    case 11: return 12;
    case 12: return 28;
    case 13: case 14: case 15: case 16: case 17: case 18: case 20: case 27: case 29: return 5;
    case 24: return 45;
    case 25: return 79;
    case 28: case 38: case 42: return 58;
    case 30: return 59;
    case 31: return 60;
    case 32: return 61;
    case 33: return 62;
    case 34: return 64;
    case 35: return 105;
    case 36: return 107;
    case 37: return 102;
    case 39: return 96;
    case 40: return 118;
    case 41: return 99;
    case 43: return 123;
    case 44: return 125;
    // Other kinds record their creation with operation 0; creation is not refused for that.
    default: return 0;
  }
}

// Just logs the internal error. The caller still has to fail its own transaction.
void not_supported(const char *routine, int32_t mtype, int line) {
  tbs_log_int_error(vob::kVobSubsystem, vob::vob_table(), kVobNotSupported, kModule, line,
                    nullptr, routine, utl_mtype_to_str(mtype));
}

bool logged(int32_t m) { return vob::logw::logged_kind(m); }
bool generated_name(int32_t m) { return m == 28 || m == 33 || (m >= 35 && m <= 42); }
// Leaves out 13, 14 and 20, which obj_set_name_loggable lets through before it asks here. A new
// caller must make that exception too.
bool renamable(int32_t m) {
  return m == 12 || (m >= 15 && m <= 18) || m == 24 || (m >= 27 && m <= 44);
}

// Whether an object holds `oid`, asked of the database itself: the cached lookup ends the nest
// on an unknown oid, which here lets the caller go on.
tbs_status_t oid_held(Trans &t, const tbs_oid_t &oid, bool *held, int line) {
  db_dbid_t found = 0;
  // An oid counts as held when the lookup succeeds and gives a nonzero id. The function itself
  // returns 0, so the caller must read *held and not the status.
  const int32_t db = db_obj_oid_to_dbid(t.dbh(), &oid, &found);
  *held = db == 0 && found != 0;
  (void)line;
  return 0;
}

// The stored form of a file status: no inode, no access time.
tbs_fstat_db_t stored_fstat(const tbs_fstat_db_t &in) {
  tbs_fstat_db_t out = in;
  out.ino = 0;
  out.atime = {0, 0};
  return out;
}

// The creation event of the object just made: its element follows from the meta-type it was
// made with unless it is a version or a branch, so that the meta-type this transaction has just
// stored is not read back from the database.
tbs_status_t add_creation_event(vobh_t vobh, tbs_dbid_t made, int32_t mtype, vob_op_t op,
                                const vob_event_info_t *event, tbs_dbid_t *event_dbid) {
  // The three version kinds and kind 11 take the plain call, which is given no element.
  if (mtype == 3 || mtype == 6 || mtype == 8 || mtype == 11)
    return obj_add_event(vobh, made, kEvCreate, op, 0, event, event_dbid);
  // An element is its own element: one made with id 40 and kind 5 passes 40, while a label type
  // passes 0.
  const tbs_dbid_t elem = mtype == 2 || mtype == 5 ? made : 0;
  return obj_add_event_elem(vobh, made, elem, kEvCreate, op, 0, event, event_dbid);
}

tbs_status_t create(vobh_t vobh, const char *routine, const tbs_oid_t *oid, const char *name,
                    int32_t mtype, tbs_dbid_t type, tbs_dbid_t master, tbs_dbid_t rolemap,
                    const vob_event_info_t *event, const tbs_fstat_db_t *fstat, tbs_dbid_t *dbid,
                    tbs_dbid_t *event_dbid) {
  // Cleared first and filled after the transaction has ended, so a caller never sees the id of an
  // object whose creation failed.
  if (dbid != nullptr) *dbid = 0;
  Trans t(vobh, kFacility, routine, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // This check costs an extra lookup and runs just when tracing is on at level 1. Without tracing,
  // a wrong type id is not caught here.
  if (type != 0 && imsg_should_trace(kFacility, 1)) {
    int32_t type_mtype = 0;
    st = t.check(map_obj_get_mtype(vobh, type, &type_mtype), __LINE__);
    if (st != 0) return st;
    if (!is_type(type_mtype)) {
      not_supported("obj_create_with_oid_rolemap", type_mtype, __LINE__);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  // An event is required for every kind but 9, and kind 9 must come without one. The code below
  // relies on this when it reads the event's time and operation.
  if (oid == nullptr || vob::is_null(*oid) || dbid == nullptr || (mtype == 9) != (event == nullptr))
    return t.failed(vob::logw::invalid(routine, kModule, __LINE__), __LINE__);
  bool held = false;
  st = oid_held(t, *oid, &held, __LINE__);
  if (st != 0) return st;
  // For kind 9 a held oid is an ordinary outcome, returned as TBS_ST_EEXIST without a message. For
  // other kinds it is logged as an internal error.
  if (held) {
    if (mtype == 9) return t.failed(TBS_ST_EEXIST, __LINE__);
    char text[64];
    tbs_log_int_error(kFacility, _obj_vob_msg_table_adr(), kMsgOidExists, kModule, __LINE__,
                      nullptr, tbs_oid_to_str(oid, text));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  if (is_project(mtype)) {
    int pvob = 0;
    st = t.check(map_is_pvob(vobh, &pvob), __LINE__);
    if (st != 0) return st;
    if (pvob == 0) {
      imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgNotProjectVob,
                 utl_mtype_to_str(mtype), map_get_any_vob_name(vobh));
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  int32_t level = 0;
  st = t.check(map_get_feature_level(vobh, &level), __LINE__);
  if (st != 0) return st;
  tbs_fstat_db_t copy{};
  // The caller's status is copied with its inode and access time zeroed; a null status stays null
  // and is passed on as such.
  if (fstat != nullptr) copy = stored_fstat(*fstat);
  const tbs_fstat_db_t *sent = fstat != nullptr ? &copy : nullptr;
  db_dbid_t made = 0;
  // The role map is stored from feature level 8 on. Below that, or with a role map of 0, the plain
  // creation is used and the role map is dropped without a message.
  const int32_t db =
      level >= kSecurityLevel && rolemap != 0
          ? db_obj_create_with_security(t.dbh(), oid, mtype, name, type, master, sent, rolemap,
                                        &made)
          : db_obj_create(t.dbh(), oid, mtype, name, type, master, sent, &made);
  st = t.check_db(db, __LINE__);
  if (st != 0) return st;
  if (event != nullptr) {
    vob_op_t op = creation_op(mtype);
    // Kinds 28 and 33 can be made by more than one operation, so a nonzero operation in the event
    // takes precedence over the one from the table.
    if ((mtype == 28 || mtype == 33) && event->op != 0) op = event->op;
    st = t.check(add_creation_event(vobh, made, mtype, op, event, event_dbid), __LINE__);
    if (st != 0) return st;
    // Versions and kind 11 get no import event, and a replay adds none either, since an old event
    // time is normal there.
    if (mtype != 3 && mtype != 6 && mtype != 8 && mtype != 11 && map_is_replaying(vobh) == 0) {
      struct timeval now {};
      st = t.check(ob_get_time(vobh, &now), __LINE__);
      if (st != 0) return st;
      // With the server's clock at 200000 and the event at 100000, the difference of 100000
      // exceeds 86400 and an import event is added, stamped with current information. A difference
      // of exactly 86400 adds none.
      if (int64_t(now.tv_sec) - int64_t(event->time.tv_sec) > kImportAge) {
        vob_event_info_t current{};
        st = t.check(event_info_get_curr(vobh, STG_AREA_HEAP, &current), __LINE__);
        if (st != 0) return st;
        // The status is kept unchecked for one line so that the heap copy of the event information
        // is freed on failure too.
        st = obj_add_event(vobh, made, kEvImport, 0, 0, &current, event_dbid);
        (void)event_info_free(vobh, &current);
        st = t.check(st, __LINE__);
        if (st != 0) return st;
      }
    }
  }
  st = t.end(__LINE__);
  if (st != 0) return st;
  *dbid = made;
  return 0;
}

// The flags word of `obj`, read and stored with `change` applied, and cached.
template <typename Change>
tbs_status_t change_flags(Trans &t, tbs_dbid_t obj, Change change) {
  // Read, change and store happen inside the caller's transaction. The stored word is replaced as
  // a whole, so `change` must return the bits it does not mean to touch. The other values come
  // from the same call and are not used.
  uint32_t flags = 0;
  vob_mtype_t mtype = 0;
  db_dbid_t type = 0;
  tbs_oid_t oid = TBS_OID_NULL;
  tbs_status_t st =
      t.check_db(db_obj_get_info(t.dbh(), uint32_t(obj), &flags, &mtype, &type, &oid), __LINE__);
  if (st != 0) return st;
  flags = change(flags);
  st = t.check_db(db_obj_set_info(t.dbh(), uint32_t(obj), flags), __LINE__);
  if (st != 0) return st;
  // The cache must follow the store; otherwise a later flag lookup could answer with the old word.
  return t.check(map_objflags_cache_enter(t.vobh(), obj, flags), __LINE__);
}

bool derived(int32_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }
bool is_version(int32_t m) { return m == 3 || m == 6 || m == 8; }
bool has_hlinks(int32_t m) {
  return m == 1 || m == 2 || m == 3 || (m >= 5 && m <= 9) || (m >= 11 && m <= 18) || m == 20 ||
         m == 24 || m == 25 || (m >= 27 && m <= 44);
}

// The VOB's oid in compact text for messages, or "UNKNOWN" in quotes.
void vob_oid_text(vobh_t vobh, char (&text)[64]) {
  tbs_oid_t oid = TBS_OID_NULL;
  // The text is just for messages, so a failed lookup gives a placeholder and does not stop the
  // deletion.
  if (map_get_vob_oid(vobh, &oid) == 0) {
    (void)tbs_oid_to_dstr(&oid, text);
  } else {
    std::snprintf(text, sizeof text, "\"UNKNOWN\"");
  }
}

// Whether a next-routine finds anything below the object: one at a time, the cursor closed
// once one is seen.
template <typename Next>
tbs_status_t any_below(vobh_t vobh, Next next, bool *found) {
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t one = 0;
  int32_t count = 0;
  // `next` asks for a single entry, which is enough to answer the question. A failure reports
  // nothing found, so the status must be checked before `found`.
  const tbs_status_t st = next(&cursor, &one, &count);
  *found = st == 0 && count > 0;
  // When more entries follow, the cursor is still open after the first one and has to be dropped
  // here. The status returned is that of the search, not of this close.
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  return st;
}

// Deletes every hyperlink of the object in one direction, one arrow per call.
tbs_status_t delete_hlinks(Trans &t, tbs_dbid_t obj, int32_t mtype, int from,
                           const vob_event_info_t *event, const char *vob_text) {
  vobh_t vobh = t.vobh();
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t hlinkh = 0;
    int32_t count = 0;
    // Fetches one arrow at a time and goes on until the cursor comes back null, so the arrow in
    // hand is dealt with before the next is asked for.
    tbs_status_t st = obj_next_hlinks(vobh, obj, 0, from, &cursor, 1, &hlinkh, &count);
    if (st != 0) {
      // A failed batch keeps the cursor: it is ours to drop.
      if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
      return t.failed(st, __LINE__);
    }
    for (int32_t i = 0; i < count; ++i) {
      vobh_t there = nullptr;
      tbs_dbid_t hlink = 0;
      // The hyperlink may live in another VOB, which is why the lookup also returns a handle and
      // the deletion below goes through it.
      const tbs_status_t got = hlink_hlinkh_get_hlink(vobh, hlinkh, &there, &hlink);
      if (got == 0) {
        st = hlink_delete(there, hlink, 0, 0, 0, 0, 0, event, nullptr, 1);
        if (st != 0) {
          imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgHlinkProblem, vob_text,
                     long(hlinkh), long(obj));
        }
      } else if (is_version(mtype)) {
        // A version's arrow whose hyperlink cannot be found goes to the cleanup, which either
        // removes it or returns an error that ends the deletion. For other kinds such an arrow is
        // passed over and st stays 0.
        st = obj_cleanup_broken_ver_hlink(vobh, hlinkh, event, obj, vob_text, got);
      }
      if (st != 0) {
        if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
        return t.failed(st, __LINE__);
      }
    }
  } while (cursor != nullptr);
  return 0;
}

// The name a rename asks for: the given one, or one the object's kind generates from it.
tbs_status_t new_name(Trans &t, tbs_dbid_t obj, int32_t mtype, const char *given, char *out,
                      size_t size) {
  vobh_t vobh = t.vobh();
  const bool empty = given == nullptr || given[0] == '\0';
  // Kinds without generation need a name. Kinds 33 and 41 sit in between: a given name is used as
  // it stands, an empty one is generated. The remaining generated kinds treat the given text as
  // input to the generator, so an empty text is no error for them.
  if (!generated_name(mtype) || ((mtype == 33 || mtype == 41) && !empty)) {
    if (empty) {
      imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgNoNameGeneration,
                 utl_mtype_to_str(mtype));
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
    std::snprintf(out, size, "%s", given);
    return 0;
  }
  tbs_status_t st = 0;
  // Kind 28 builds the name with the help of its type, so the type is looked up first, and a
  // failure there skips the generation.
  if (mtype == 28) {
    tbs_dbid_t type = 0;
    st = map_obj_get_type(vobh, obj, &type);
    if (st == 0) st = type_gen_name(vobh, type, given, size, out);
  } else if (mtype == 33) {
    // A checkpoint's name comes from its activity's.
    vob_checkpoint_info_t info{};
    // Returns early because there is no information to free yet. Once the call has succeeded, the
    // free below runs whether or not the name could be generated.
    if (tbs_status_t db = t.check_db(db_checkpoint_get_info(t.dbh(), uint32_t(obj), &info),
                                     __LINE__);
        db != 0)
      return db;
    st = chkpnt_gen_name(vobh, info.dbid, size, out);
    (void)db_checkpoint_free_info(t.dbh(), &info);
  } else if (mtype == 41) {
    vob_sfm_baseline_info_t info{};
    st = sfm_baseline_get_info(vobh, obj, STG_AREA_HEAP, &info);
    if (st == 0) {
      st = sfm_baseline_gen_name(vobh, info.dbid, size, out);
      (void)sfm_baseline_free_info(vobh, &info);
    }
  } else {
    st = type_sfm_gen_name(vobh, mtype, given, size, out);
  }
  // The branches leave their status unchecked so that this one check covers them all, after the
  // information they fetched has been freed.
  return t.check(st, __LINE__);
}

}  // namespace obj_w
}  // namespace

extern "C" {

// The single body behind the four rename calls. It settles the request (from the entry on replay),
// checks kind, level, access and mastership, works out and checks the new name, stores it, then
// adds the event and the log entry, clears the name cache and fills the caller's buffer. All of it
// is one write transaction, so any failure must return before the final f.end.
tbs_status_t obj_set_name_loggable(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                   int log, int unique, tbs_dbid_t join, size_t size,
                                   char *buffer, int no_root) {
  vob::trace_called(obj_w::kFacility, "obj_set_name_loggable");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  // An object id of 0 is accepted just with an entry, which brings the object's oid.
  if (entry == nullptr && obj == 0)
    return vob::logw::invalid("obj_set_name", obj_w::kModule, __LINE__);
  vob::logw::Frame f(vobh, obj_w::kFacility, "obj_set_name", obj_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    st = f.replay(entry, obj_w::kRenameKinds, 3, __LINE__);
    if (st != 0) return st;
    // The three kinds share their record's layout: the object's oid, then the name.
    const vob_oplog_data_t &p = f.payload();
    // A binding to the frame's payload, not a copy. The name taken below points into the same
    // payload, so both are good while the frame lives.
    const tbs_oid_t &oid = entry->op == obj_w::kLogRename   ? p.u.rename.obj_oid
                           : entry->op == obj_w::kLogRntype ? p.u.rntype_v2.type_oid
                                                            : p.u.rnreplica_v2.replica_oid;
    name = entry->op == obj_w::kLogRename   ? p.u.rename.name_p
           : entry->op == obj_w::kLogRntype ? p.u.rntype_v2.name_p
                                            : p.u.rnreplica_v2.name_p;
    st = f.dbid_of(oid, &obj, __LINE__);
    if (st != 0) return st;
    event = f.event();
    // A replayed name is not put through the caller's name checks again, and the replica comes
    // from the entry, not from the argument.
    checks = 0;
    join = f.entry_replica();
  }
  int32_t mtype = 0;
  st = f.check(map_obj_get_mtype(vobh, obj, &mtype), __LINE__);
  if (st != 0) return st;
  // Kinds 13, 14 and 20 can be renamed at any feature level, so they skip both the kind test and
  // the level test.
  if (mtype != 13 && mtype != 14 && mtype != 20) {
    if (!obj_w::renamable(mtype)) {
      obj_w::not_supported("obj_set_name", mtype, __LINE__);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    // These kinds can be renamed from feature level 1 on. Kinds such as 12, 15 or 24 pass without
    // a level test.
    if (mtype == 28 || (mtype >= 30 && mtype <= 42)) {
      int32_t level = 0;
      st = f.check(map_get_feature_level(vobh, &level), __LINE__);
      if (st != 0) return st;
      if (level < 1) {
        imsg_print(IMSG_KIND_ERROR, vob::vob_table(), 81, "rename type", 1);
        return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
      }
    }
  }
  // Of the wrappers below, obj_set_name_int is the one that can ask for the stricter-named no-root
  // check; the others pass 0.
  st = f.check(no_root != 0 ? acc_check_simple_modify_no_root(obj_w::kOpRename, vobh, obj, 0, 1)
                            : acc_check_simple_modify(obj_w::kOpRename, vobh, obj, 0),
               __LINE__);
  if (st != 0) return st;
  st = f.check(acc_check_modmaster_blocked(vobh, obj, mtype, obj_w::kOpRename), __LINE__);
  if (st != 0) return st;
  char old_name[256] = "";
  // Must be read before the store, since the same-name test, the warning and the event comment all
  // need the old name.
  st = f.check(map_obj_get_name(vobh, obj, sizeof old_name, old_name), __LINE__);
  if (st != 0) return st;
  char wanted[256] = "";
  st = obj_w::new_name(f, obj, mtype, name, wanted, sizeof wanted);
  if (st != 0) return st;
  char checked[256] = "";
  // From here on `checked` is the name: it is compared, stored, put into the comment and returned.
  // `wanted` is just its input.
  st = f.check(utl_check_obj_name(vobh, mtype, wanted, join, unique != 0 ? 1 : 0, checks,
                                  sizeof checked, checked),
               __LINE__);
  if (st != 0) return st;
  // Compared after generation and checking, so a template that yields the present name is refused
  // just like the name typed out.
  if (std::strcmp(checked, old_name) == 0) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), obj_w::kMsgSameName, checked);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  const char *kind_name = utl_mtype_to_str(mtype);
  // Renaming a predefined object draws a warning and goes on, whereas obj_delete refuses such an
  // object. Replays and kind 24 skip the question.
  if (entry == nullptr && mtype != 24) {
    int predefined = 0;
    st = f.check(obj_get_flag(vobh, obj, obj_w::kFlagPredefined, &predefined), __LINE__);
    if (st != 0) return st;
    if (predefined != 0)
      imsg_print(IMSG_KIND_WARNING, _obj_vob_msg_table_adr(), obj_w::kMsgPredefinedRename,
                 kind_name, old_name, checked);
  }
  st = f.check_db(db_obj_set_name(f.dbh(), uint32_t(obj), checked), __LINE__);
  if (st != 0) return st;
  char comment[1024] = "";
  if (entry == nullptr) {
    vob_objsel_kind_t sel = 0;
    // For generated kinds the selector's own word reads better in the comment. If it cannot be
    // had, the name of the meta-type stays and the rename goes on.
    if (obj_w::generated_name(mtype) && obj_get_selector_kind(vobh, obj, &sel) == 0 && sel != 0)
      kind_name = utl_objsel_kind_to_str(sel);
    (void)imsg_snprintf(comment, sizeof comment, _obj_vob_msg_table_adr(), obj_w::kMsgChangedName,
                        kind_name, old_name, checked);
  }
  tbs_dbid_t ev = 0;
  st = f.check(
      obj_add_event_com(vobh, obj, obj_w::kEvModify, obj_w::kOpRename, 0, event, comment, 2, &ev),
      __LINE__);
  if (st != 0) return st;
  // The caller can switch logging off with `log`; kinds that are not logged write no entry in any
  // case.
  if (log != 0 && obj_w::logged(mtype)) {
    int32_t level = 0;
    st = f.check(map_get_feature_level(vobh, &level), __LINE__);
    if (st != 0) return st;
    vob_oplog_data_t payload{};
    tbs_oid_t oid = TBS_OID_NULL;
    // On replay the oid stays null, since the entry being replayed already names the object.
    if (entry == nullptr) {
      st = f.oid_of(obj, &oid, __LINE__);
      if (st != 0) return st;
    }
    // The entry carries the caller's text, as given (a template for generated names).
    char *text = const_cast<char *>(name);
    // At level 1 or above the entry is kind 71 for every object. Below that, a rename of kind 24
    // is written as 4 and any other as 29. Replay reads the same three layouts, so a change here
    // needs one there.
    if (level >= 1) {
      payload.op = obj_w::kLogRename;
      payload.u.rename.obj_oid = oid;
      payload.u.rename.name_p = text;
    } else if (mtype == 24) {
      payload.op = obj_w::kLogRnreplica;
      payload.u.rnreplica_v2.replica_oid = oid;
      payload.u.rnreplica_v2.name_p = text;
    } else {
      payload.op = obj_w::kLogRntype;
      payload.u.rntype_v2.type_oid = oid;
      payload.u.rntype_v2.name_p = text;
    }
    st = f.log(&payload, ev, __LINE__);
    if (st != 0) return st;
  }
  // The whole cache is cleared, after the store, so no lookup keeps answering with the old name.
  st = f.check(map_name_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__);
  if (st != 0) return st;
  if (buffer != nullptr && size > 0) {
    // The name needs room for its terminator: ten characters want a size of at least 11. The test
    // comes before f.end, so a buffer that is too small fails the rename and does not leave it
    // done with the name unreported. A null buffer or a size of 0 asks for no copy.
    if (std::strlen(checked) >= size) {
      tbs_log_int_error(obj_w::kFacility, _tbs_cmsg_tbs_msg_table_adr(),
                        obj_w::kCommonBufferTooSmall, obj_w::kModule, __LINE__, nullptr);
      return f.failed(TBS_ST_ENAMETOOLONG, __LINE__);
    }
    std::strcpy(buffer, checked);
  }
  return f.end(__LINE__);
}

// Passes 0 for the replica and for no_root. The unnamed integer is accepted and ignored, as in the
// two calls below.
tbs_status_t obj_set_name(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                          const vob_event_info_t *event, const vob_oplog_ent_t *entry, int log,
                          int unique, int, size_t size, char *buffer) {
  return obj_set_name_loggable(vobh, obj, name, checks, event, entry, log, unique, 0, size,
                               buffer, 0);
}

// Differs from obj_set_name in one point: the caller's `join` reaches the name check.
tbs_status_t obj_set_name_genl(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                               const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                               int log, int unique, int, tbs_dbid_t join, size_t size,
                               char *buffer) {
  return obj_set_name_loggable(vobh, obj, name, checks, event, entry, log, unique, join, size,
                               buffer, 0);
}

// Differs from obj_set_name in one point: the caller chooses the access check through no_root.
tbs_status_t obj_set_name_int(vobh_t vobh, tbs_dbid_t obj, const char *name, int checks,
                              const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                              int log, int unique, int, size_t size, char *buffer, int no_root) {
  return obj_set_name_loggable(vobh, obj, name, checks, event, entry, log, unique, 0, size,
                               buffer, no_root);
}

tbs_status_t obj_set_flag(vobh_t vobh, tbs_dbid_t obj, uint32_t mask, int set) {
  vob::trace_called(obj_w::kFacility, "obj_set_flag");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_set_flag", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Several bits can be switched in one call. Flags 0x5 with mask 0x1 become 0x4 when clearing and
  // stay 0x5 when setting.
  st = obj_w::change_flags(t, obj, [&](uint32_t f) { return set != 0 ? f | mask : f & ~mask; });
  if (st != 0) return st;
  return t.end(__LINE__);
}

// The caller supplies the oid and must have chosen a kind that can be created, as the kind is not
// checked on this path. The id is cleared even before the handle is checked, so every failure
// leaves 0.
tbs_status_t obj_create_with_oid_rolemap(vobh_t vobh, const tbs_oid_t *oid, const char *name,
                                         int32_t mtype, tbs_dbid_t type, tbs_dbid_t master,
                                         tbs_dbid_t rolemap, const vob_event_info_t *event,
                                         const tbs_fstat_db_t *fstat, tbs_dbid_t *dbid,
                                         tbs_dbid_t *event_dbid) {
  vob::trace_called(obj_w::kFacility, "obj_create_with_oid_rolemap");
  if (dbid != nullptr) *dbid = 0;
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  return obj_w::create(vobh, "obj_create_with_oid_rolemap", oid, name, mtype, type, master, rolemap,
                       event, fstat, dbid, event_dbid);
}

// The same creation without a role map: the 0 passed here keeps it on the plain database call at
// any feature level.
tbs_status_t obj_create_with_oid(vobh_t vobh, const tbs_oid_t *oid, const char *name,
                                 int32_t mtype, tbs_dbid_t type, tbs_dbid_t master,
                                 const vob_event_info_t *event, const tbs_fstat_db_t *fstat,
                                 tbs_dbid_t *dbid, tbs_dbid_t *event_dbid) {
  vob::trace_called(obj_w::kFacility, "obj_create_with_oid");
  if (dbid != nullptr) *dbid = 0;
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  return obj_w::create(vobh, "obj_create_with_oid", oid, name, mtype, type, master, 0, event, fstat,
                       dbid, event_dbid);
}

tbs_status_t obj_create(vobh_t vobh, const char *name, int32_t mtype, tbs_dbid_t type,
                        tbs_dbid_t master, const vob_event_info_t *event, tbs_dbid_t *dbid,
                        tbs_dbid_t *event_dbid) {
  vob::trace_called(obj_w::kFacility, "obj_create");
  if (dbid != nullptr) *dbid = 0;
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_create", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The kind is tested here, before an oid is generated for it.
  if (!obj_w::creatable(mtype)) {
    obj_w::not_supported("obj_create", mtype, __LINE__);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  tbs_oid_t oid = TBS_OID_NULL;
  st = t.check(ob_gen_oid(vobh, &oid), __LINE__);
  if (st != 0) return st;
  // create opens a transaction of its own inside this one, so the generated oid and the new object
  // belong to the same outer transaction.
  st = t.check(obj_w::create(vobh, "obj_create", &oid, name, mtype, type, master, 0, event, nullptr,
                             dbid, event_dbid),
               __LINE__);
  if (st != 0) return st;
  st = t.end(__LINE__);
  // create has already filled in the id when its own part ended. If the outer end then fails, the
  // id must be taken back.
  if (st != 0 && dbid != nullptr) *dbid = 0;
  return st;
}

tbs_status_t obj_set_oid(vobh_t vobh, tbs_dbid_t obj, const tbs_oid_t *oid) {
  vob::trace_called(obj_w::kFacility, "obj_set_oid");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_set_oid", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A null oid would leave the object without an identity, so it is refused before the database is
  // touched.
  if (oid == nullptr || vob::is_null(*oid))
    return t.failed(vob::logw::unexpected(obj_w::kModule, __LINE__), __LINE__);
  bool held = false;
  st = obj_w::oid_held(t, *oid, &held, __LINE__);
  if (st != 0) return st;
  // The test does not ask who holds the oid, so giving an object the oid it already has is refused
  // as well.
  if (held) {
    char text[64];
    tbs_log_int_error(obj_w::kFacility, _obj_vob_msg_table_adr(), obj_w::kMsgOidExists,
                      obj_w::kModule, __LINE__, nullptr, tbs_oid_to_str(oid, text));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  st = t.check_db(db_obj_set_oid(t.dbh(), uint32_t(obj), oid), __LINE__);
  if (st != 0) return st;
  // Cached pairs of oid and id may still name the old oid. They are cleared before the hyperlinks
  // are visited.
  st = t.check(map_oid_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__);
  if (st != 0) return st;
  // Each direction's handles are collected first, then the oid each hyperlink records for
  // this end is rewritten.
  for (const int from : {0, 1}) {
    // A fresh list for each direction, because the update below must be told which end of the
    // hyperlink the object is.
    std::vector<tbs_dbid_t> handles;
    ob_cursor_t *cursor = nullptr;
    // Reads ten handles at a time until the cursor comes back null. 23 hyperlinks would arrive as
    // 10, 10 and 3, and the last, shorter batch is kept too.
    do {
      tbs_dbid_t batch[10];
      int32_t count = 0;
      st = t.check(obj_next_hlinks(vobh, obj, 0, from, &cursor, 10, batch, &count), __LINE__);
      if (st != 0) return st;
      handles.insert(handles.end(), batch, batch + count);
    } while (cursor != nullptr);
    for (const tbs_dbid_t h : handles) {
      st = t.check(hlink_hlinkh_update_oid(vobh, h, from, oid), __LINE__);
      if (st != 0) return st;
    }
  }
  return t.end(__LINE__);
}

// Deletes one object and does not descend: what lies below it must be gone already. Within one
// write transaction it refuses predefined objects and objects with something below, then removes
// the hyperlinks in both directions, then the catalog entries of a kind 3 object, and the record
// last, since the earlier steps still look the object up by its id.
tbs_status_t obj_delete(vobh_t vobh, tbs_dbid_t obj, const vob_event_info_t *event) {
  vob::trace_called(obj_w::kFacility, "obj_delete");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_delete", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t mtype = 0;
  st = t.check(map_obj_get_mtype(vobh, obj, &mtype), __LINE__);
  if (st != 0) return st;
  // The kinds in `derived` are not asked for the predefined flag, which saves a lookup for them.
  if (!obj_w::derived(mtype)) {
    int predefined = 0;
    st = t.check(obj_get_flag(vobh, obj, obj_w::kFlagPredefined, &predefined), __LINE__);
    if (st != 0) return st;
    if (predefined != 0) {
      imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), obj_w::kMsgPredefinedDelete);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  bool below = false;
  // What counts as below depends on the kind: the main branch for an element, any version for kind
  // 11, any sub-branch for a version. Other kinds have nothing to test and keep false.
  if (mtype == 2 || mtype == 5) {
    tbs_dbid_t main = 0;
    st = t.check(elem_get_main_branch(vobh, obj, &main), __LINE__);
    if (st != 0) return st;
    below = main != 0;
  } else if (mtype == 11) {
    st = t.check(obj_w::any_below(
                     vobh,
                     [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
                       return branch_next_vers(vobh, obj, c, 1, one, n);
                     },
                     &below),
                 __LINE__);
    if (st != 0) return st;
  } else if (obj_w::is_version(mtype)) {
    st = t.check(obj_w::any_below(
                     vobh,
                     [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
                       return ver_next_sub_branches(vobh, obj, c, 1, one, n);
                     },
                     &below),
                 __LINE__);
    if (st != 0) return st;
  }
  // Reported as an internal error and not as a user's mistake: callers are expected to delete from
  // the bottom up.
  if (below) return t.failed(vob::logw::unexpected(obj_w::kModule, __LINE__), __LINE__);
  char vob_text[64];
  obj_w::vob_oid_text(vobh, vob_text);
  if (obj_w::has_hlinks(mtype)) {
    // Both directions are needed, as the object can be the start of some hyperlinks and the target
    // of others.
    for (const int from : {0, 1}) {
      st = obj_w::delete_hlinks(t, obj, mtype, from, event, vob_text);
      if (st != 0) return st;
    }
  }
  if (mtype == 3) {
    st = t.check(nsdir_uncatalog_all(vobh, obj, event), __LINE__);
    if (st != 0) return st;
  }
  // The record goes last. Were it deleted first, the hyperlink and catalog steps would have no
  // object to work from.
  st = t.check_db(db_obj_delete(t.dbh(), uint32_t(obj)), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Decides what to do with a version's arrow whose hyperlink could not be located, from which parts
// are unavailable. `located` is the status of that failed lookup. Returning 0 means the arrow is
// gone and the caller may go on; any other status ends its deletion.
tbs_status_t obj_cleanup_broken_ver_hlink(vobh_t vobh, tbs_dbid_t hlinkh,
                                          const vob_event_info_t *event, tbs_dbid_t obj,
                                          const char *vob_text, tbs_status_t located) {
  vob::trace_called(obj_w::kFacility, "obj_cleanup_broken_ver_hlink");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  const imsg_msg_table_t *table = _obj_vob_msg_table_adr();
  const char *text = vob_text != nullptr ? vob_text : "";
  hlink_hlinkh_info_t info{};
  tbs_status_t st = hlink_hlinkh_get_info(vobh, hlinkh, STG_AREA_HEAP, 1, &info);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, table, obj_w::kMsgHlinkProblem, text, long(hlinkh), long(obj));
    return st;
  }
  // Nothing is reported as unavailable, so the arrow is not broken and the lookup failed for some
  // other reason. The arrow is kept and that first status goes back to the caller.
  if (info.hlink_unavailable == 0 && info.from_unavailable == 0 && info.to_unavailable == 0) {
    imsg_print(IMSG_KIND_WARNING, table, obj_w::kMsgHlinkProblem, text, long(hlinkh), long(obj));
    st = located;
  } else if (info.from_vobh != nullptr && info.to_vobh != nullptr) {
    // Both VOBs can be reached, so the broken link can be removed. With no hyperlink id to give,
    // the deletion passes 0 for it and names the arrow's handle instead, the reverse of the call
    // in delete_hlinks.
    st = hlink_delete(vobh, 0, hlinkh, 0, 0, 0, 0, event, nullptr, 1);
    if (st != 0)
      imsg_print(IMSG_KIND_ERROR, table, obj_w::kMsgHlinkProblem, text, long(hlinkh), long(obj));
  } else {
    // One end's VOB has no handle, so its side could not be cleaned up. The arrow is left in place
    // and the caller is told to stop.
    imsg_print(IMSG_KIND_ERROR, table, obj_w::kMsgCrossVobHlink, text, long(hlinkh), long(obj));
    st = TBS_ST_ERROR;
  }
  (void)hlink_free_hlink_info(&info);
  return st;
}

// Removes every name the object has in the directories that hold it, in three nested loops:
// parents in batches of 16, the object's entries in each parent in batches of 4, and the entries
// of one batch. The first failure ends all three through st, and the whole is one write
// transaction.
tbs_status_t obj_uncat_from_all(vobh_t vobh, tbs_dbid_t obj, const vob_event_info_t *event) {
  vob::trace_called(obj_w::kFacility, "obj_uncat_from_all");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_uncat_from_all", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  constexpr int32_t kParents = 16;
  constexpr int32_t kNames = 4;
  constexpr size_t kNameSize = 1024;
  db_rcursor_h_t cursor = 0;
  do {
    db_dbid_t parents[kParents];
    int32_t count = 0;
    int32_t db = db_obj_next_parent_nsdirs(t.dbh(), uint32_t(obj), 0, &cursor, kParents, parents,
                                           &count);
    st = t.check_db(db, __LINE__);
    if (st != 0) return st;
    // Room for four names of 1024 bytes, 4096 in all. The space and the entry array are reused by
    // each fetch, so a batch must be uncataloged before the next one is read.
    std::vector<char> names(kNames * kNameSize);
    for (int32_t i = 0; i < count && st == 0; ++i) {
      uint32_t position = 0;
      int done = 0;
      // Ends when the directory reports that it is done, when a step fails, or when a fetch brings
      // no entry.
      while (st == 0 && done == 0) {
        tbs_dirent_t entries[kNames];
        int32_t n = 0;
        st = nsdir_obj_next_entries(vobh, parents[i], obj, position, names.data(), names.size(),
                                    entries, kNames, &n, &done);
        for (int32_t j = 0; st == 0 && j < n; ++j) {
          tbs_dbid_t named = 0;
          int adopted = 0;
          st = nsdir_uncatalog_obj(vobh, parents[i], entries[j].name, 1, 0, 0, 1, 1, event,
                                   nullptr, 0, 0, &named, &adopted);
        }
        // Guards the next line, which would read entries[-1] with an empty batch.
        if (n == 0) break;
        // The next fetch resumes from the last entry handled, so the position must be taken before
        // the array is filled again.
        position = entries[n - 1].position;
      }
    }
    // The parent cursor may still be open when an entry fails, and it is closed here before the
    // failure is returned.
    if (st != 0) {
      if (cursor != 0) (void)db_cursor_close(t.dbh(), &cursor);
      return t.failed(st, __LINE__);
    }
  } while (cursor != 0);
  return t.end(__LINE__);
}

tbs_status_t obj_set_mtype(vobh_t vobh, tbs_dbid_t obj, int32_t mtype) {
  vob::trace_called(obj_w::kFacility, "obj_set_mtype");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_set_mtype", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  st = t.check_db(db_obj_set_mtype(t.dbh(), uint32_t(obj), mtype), __LINE__);
  if (st != 0) return st;
  // The type may already be cached for this object, so the cache is cleared after the store;
  // otherwise lookups could still give the old type.
  st = t.check(map_mtype_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t obj_set_fstat_db(vobh_t vobh, tbs_dbid_t obj, const tbs_fstat_db_t *fstat) {
  vob::trace_called(obj_w::kFacility, "obj_set_fstat_db");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  if (fstat == nullptr) return vob::logw::invalid("obj_set_fstat_db", obj_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_set_fstat_db", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The caller's status is left untouched; the inode and access time are zeroed in a copy.
  const tbs_fstat_db_t copy = obj_w::stored_fstat(*fstat);
  st = t.check_db(db_obj_set_fstat_db(t.dbh(), uint32_t(obj), &copy), __LINE__);
  if (st != 0) return st;
  // Caches the copy and not the caller's status, so a cached read gives the same zeroed fields as
  // one from the database.
  st = t.check(map_fstat_cache_enter(vobh, obj, &copy), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t obj_set_mergetype(vobh_t vobh, tbs_dbid_t eltype, int mergetype) {
  vob::trace_called(obj_w::kFacility, "obj_set_mergetype");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  // Keeps the value within its three bits. An 8 shifted by 9 would be 0x1000, a bit outside
  // kMergeBits that belongs to another flag position.
  if (mergetype < 0 || mergetype > 7) {
    tbs_log_int_error(obj_w::kFacility, _obj_vob_msg_table_adr(), obj_w::kMsgBadMergetype,
                      obj_w::kModule, __LINE__, nullptr, mergetype);
    return TBS_ST_ERROR;
  }
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_set_mergetype", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Values 4 to 7 are newer peers' and are stored as given; the reading side refuses them.
  const uint32_t bits = uint32_t(mergetype) << 9;
  // The old value must be cleared first, or the two would mix. With flags 0x601 and merge type 5,
  // clearing leaves 0x001 and adding 0xA00 gives 0xA01.
  st = obj_w::change_flags(t, eltype, [&](uint32_t f) { return (f & ~obj_w::kMergeBits) | bits; });
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Folds the statuses of independent steps into one. Zero gives way to a failure, equal failures
// stay as they are, and two different failures become TBS_ST_ERROR. So 0 with EACCES gives EACCES,
// and EACCES with ENOENT gives TBS_ST_ERROR, which then stays whatever follows.
tbs_status_t obj_merge_status(tbs_status_t a, tbs_status_t b) {
  if (b == 0) return a;
  if (a == 0 || a == b) return b;
  return TBS_ST_ERROR;
}

tbs_status_t obj_report_blocking_objs(const obj_blocking_objs_t *list, vobh_t vobh) {
  vob::trace_called(obj_w::kFacility, "obj_report_blocking_objs");
  // The report is trace output alone: without tracing at level 1, or without a list, the call
  // returns 0 and looks nothing up.
  if (!imsg_should_trace(obj_w::kFacility, 1) || list == nullptr) return 0;
  const imsg_msg_table_t *table = _obj_vob_msg_table_adr();
  imsg_print(IMSG_KIND_TRACE, table, obj_w::kMsgBlockingCounts, unsigned(list->count),
             unsigned(list->checkouts), unsigned(list->locks));
  for (uint32_t i = 0; i < list->count; ++i) {
    const obj_blocking_obj_t &o = list->objs[i];
    int32_t mtype = 0;
    // An object whose type cannot be read ends the report there, and its status is returned
    // although the earlier lines are already printed.
    const tbs_status_t st = map_obj_get_mtype(vobh, o.dbid, &mtype);
    if (st != 0) return st;
    char reasons[256] = "";
    for (int bit = 0; bit < 3; ++bit) {
      // Bits 0, 1 and 2 select messages 103, 104 and 105. A reasons value of 5 therefore joins the
      // texts of 103 and 105.
      if ((o.reasons & (1u << bit)) == 0) continue;
      char word[64];
      (void)imsg_snprintf(word, sizeof word, table, obj_w::kMsgReasonFirst + bit);
      // strncat adds a terminator beyond its count, which the -1 leaves room for. Three words of
      // at most 63 characters fit into the 256 bytes.
      std::strncat(reasons, word, sizeof reasons - std::strlen(reasons) - 1);
    }
    imsg_print(IMSG_KIND_TRACE, table, obj_w::kMsgBlockingObject, utl_mtype_to_str(mtype),
               static_cast<unsigned long>(o.dbid), reasons);
  }
  return 0;
}

// Deletes all events of the object in one write transaction and leaves the object itself.
// obj_delete does not call this, so a caller who wants both has to ask for both.
tbs_status_t obj_delete_events(vobh_t vobh, tbs_dbid_t obj) {
  vob::trace_called(obj_w::kFacility, "obj_delete_events");
  if (!VOB_CHECK_HANDLE(vobh, obj_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, obj_w::kFacility, "obj_delete_events", obj_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  constexpr int32_t kBatch = 32;
  db_rcursor_h_t cursor = 0;
  do {
    db_dbid_t events[kBatch];
    int32_t count = 0;
    int32_t db = db_obj_next_events(t.dbh(), uint32_t(obj), 0, &cursor, kBatch, events, &count);
    // Stops at the first event that cannot be deleted, with db holding the failure for the check
    // below.
    for (int32_t i = 0; db == 0 && i < count; ++i) db = db_event_delete(t.dbh(), events[i]);
    if (db != 0) {
      // A cursor that will not close is logged as an internal error and nothing more, so the
      // deletion's own failure is what the caller gets.
      if (cursor != 0 && db_cursor_close(t.dbh(), &cursor) != 0)
        (void)vob::logw::unexpected(obj_w::kModule, __LINE__);
      return t.check_db(db, __LINE__);
    }
  } while (cursor != 0);
  return t.end(__LINE__);
}

}  // extern "C"
