// Folder writes of the project model: creation, moves within the tree, deletion with the
// folder's content moved to the RootFolder, and the RootFolder of a new VOB; the parent rule
// of a replayed entry that the project writes share.
#include <cstring>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_folder_w_priv.h"
#include "sfm_w_priv.h"
#include "tbs/tbs_uuid.h"
#include "vob/access/acc.h"
#include "vob/activity/actype.h"
#include "vob/activity/sfm_folder.h"
#include "vob/activity/sfm_folder_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"

namespace {
namespace sfm_folder_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Passed to the trace calls, to the frames and to traced_kind alike, so everything these writes
// trace falls under one subsystem name.
constexpr const char kSubsystem[] = "vob/folder";
constexpr const char kModule[] = "sfm_folder_w";
constexpr vob_mtype_t kMtypeFolder = 36;
// Operation codes of the log entries: 182 for a deletion, 183 for a creation, 184 for a change of
// parent. Each write accepts only its own code on replay and stores that same code in the payload
// it appends, so the two uses must stay in step.
constexpr vob_oplog_op_t kRm182 = 182, kMk183 = 183, kCh184 = 184;
// A deletion puts its event on the VOB object, a move puts it on the moved folder. Creation needs
// no kind here because obj_create_with_oid is handed the event itself.
constexpr vob_evkind_t kEvDestroySub = 2, kEvModify = 6;
constexpr vob_op_t kOpChfolder = 108, kOpRmfolder = 109;
constexpr int kCommentPrepend = 2;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
// Both the length of the array that receives child dbids and the maximum passed to the listing
// calls. The two must stay equal, or a listing could write past the array.
constexpr int32_t kBatch = 16;
constexpr size_t kCommentSize = 1024;
// Numbers under which map_get_wk_obj finds the VOB object, the type object given to new folders,
// and the RootFolder. The last one is also the number sfm_folder_define_default registers.
constexpr vob_wkobj_t kWkVobObject = 1, kWkFolderType = 55, kWkRootFolder = 64;
// "Cannot delete a predefined object.\n" in the object table.
constexpr int kObjPredefined = 11;

// Indexes of the folder module's table.
enum : int {
  // The values are positions in the folder message table, not message ids. They are written out
  // because the list skips 4; letting them count up by themselves would shift the later messages
  // by one.
  kCantSetParent = 0,
  kDestroyed = 1,
  kNotAvailable = 2,
  kCycle = 3,
  kRootComment = 5,
  kMoved = 6,
  kParentUnknown = 7,
  kMovingToRoot = 8,
  kRemoving = 9,
  kAlreadyIn = 10,
};

const imsg_msg_table_t *table() { return _sfm_folder_vob_msg_table_adr(); }

// Yields only a status. Before a frame exists the caller returns it directly; inside a started
// frame it is passed on through f.failed, as the replayed deletion does with TBS_ST_ERROR in place
// of the default.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

using vob::sfm::level_gate;

// With "vob/folder" traced at level 1: `obj` must be given and be a folder.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, int line) {
  return vob::sfm::traced_kind(t, kSubsystem, kModule, obj, kMtypeFolder, line);
}

// Moves the folder's child folders, then its child projects, to `root`, each with its warning;
// no events and no entries of their own.
tbs_status_t empty_into_root(Trans &t, tbs_dbid_t folder, int line) {
  vobh_t v = t.vobh();
  char name[vob::sfm::kNameSize] = "";
  // The name is read before anything is moved, so a folder whose name cannot be read keeps all its
  // children.
  tbs_status_t st = t.check(map_obj_get_name(v, folder, sizeof name, name), line);
  if (st != 0) return st;
  imsg_print(IMSG_KIND_WARNING, table(), kRemoving, name);
  tbs_dbid_t root = 0;
  if ((st = t.check(map_get_wk_obj(v, kWkRootFolder, &root), line)) != 0) return st;
  // Two passes, child folders first and projects second. Each pass starts with its own null cursor
  // because the two kinds come from different listing calls and are stored by different database
  // procedures.
  for (const bool projects : {false, true}) {
    ob_cursor_t *cursor = nullptr;
    // A null cursor means both "not started" and "finished", so the test has to come after the
    // first call. At most 16 children arrive per call: a folder with 20 of them needs at least two
    // rounds.
    do {
      tbs_dbid_t batch[kBatch];
      int32_t count = 0;
      st = projects ? sfm_folder_get_child_projects(v, folder, &cursor, 0, kBatch, batch, &count)
                    : sfm_folder_get_child_folders(v, folder, &cursor, 0, kBatch, batch, &count);
      for (int32_t i = 0; st == 0 && i < count; ++i) {
        int32_t db = 0;
        if (projects) {
          // Read, change, write back: the record also carries flag1 and flag2, and writing a fresh
          // record with only the parent set would clear them.
          vob_sfm_project_info_t info{};
          db = db_sfm_project_get_info(t.dbh(), uint32_t(batch[i]), &info);
          info.dbid = root;
          if (db == 0) db = db_sfm_project_set_info(t.dbh(), uint32_t(batch[i]), &info);
        } else {
          // A folder's record is nothing but its parent's dbid, so the value read is overwritten
          // whole. The read contributes only its error, which stops the write for that child.
          vob_sfm_folder_info_t info = 0;
          db = db_sfm_folder_get_info(t.dbh(), uint32_t(batch[i]), &info);
          info = root;
          if (db == 0) db = db_sfm_folder_set_info(t.dbh(), uint32_t(batch[i]), &info);
        }
        if (db != 0) {
          // The cursor is closed before leaving, and the status of the close is dropped so that
          // the database error is the one reported.
          if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
          return t.check_db(db, line);
        }
        char child[vob::sfm::kNameSize] = "";
        // Runs after the child has been stored under its new parent. A failed name lookup lands in
        // st, which ends both loops and is reported by the check after them.
        if ((st = map_obj_get_name(v, batch[i], sizeof child, child)) == 0)
          imsg_print(IMSG_KIND_WARNING, table(), kMovingToRoot, child);
      }
    } while (st == 0 && cursor != nullptr);
    // Still open only when a failure ended the loop; a listing that ran to its end has left the
    // cursor null.
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    // One check serves both the listing calls and the name lookups, since either may have left its
    // failure in st. A failed folder pass returns here, before any project is moved.
    if ((st = t.check(st, line)) != 0) return st;
  }
  return 0;
}

}  // namespace sfm_folder_w
}  // namespace

namespace vob::sfm {

// Creation and moves of both folders and projects resolve their replayed parent here. Both results
// are cleared first, so a null oid yields parent 0 and success. A creation accepts that as "no
// parent", while a move then fails in traced_kind, which demands a given object.
tbs_status_t replayed_parent(logw::Frame &f, const tbs_oid_t &oid, tbs_dbid_t *parent,
                             bool *substituted, int line) {
  *parent = 0;
  *substituted = false;
  const tbs_oid_t null{};
  if (tbs_oid_eq(&oid, &null)) return 0;
  // The database is asked directly: the cached lookup would end the whole nest on an oid
  // that this VOB does not know, which here is an answer.
  db_dbid_t found = 0;
  // The answer goes to a local first, so *parent keeps its 0 when the query fails.
  const int32_t db = db_obj_oid_to_dbid(f.dbh(), &oid, &found);
  // Two database codes both count as "not known here". Only these lead to the RootFolder; another
  // error must fail the replay, because a broken query says nothing about whether the parent
  // exists.
  if (db == DB_S_DBID_NOT_FOUND || db == DB_S_NOT_FOUND) {
    *substituted = true;
    return f.check(map_get_wk_obj(f.vobh(), sfm_folder_w::kWkRootFolder, parent), line);
  }
  if (db != 0) return f.check_db(db, line);
  *parent = found;
  return 0;
}

// Kept apart from replayed_parent because the name of the moved object is often not known yet when
// the parent is resolved. Callers keep the substituted flag and call this once they have a name.
void warn_substituted(const tbs_oid_t &oid, const char *name) {
  // Starts as an empty string and the conversion status is ignored: the text serves only a
  // warning, which must not stop the write.
  char text[64] = "";
  (void)tbs_oid_to_str(&oid, text);
  imsg_print(IMSG_KIND_WARNING, sfm_folder_w::table(), sfm_folder_w::kParentUnknown, text);
  imsg_print(IMSG_KIND_WARNING, sfm_folder_w::table(), sfm_folder_w::kMovingToRoot, name);
}

// Returns no status on purpose: a name that cannot be read, or is empty, becomes the placeholder
// text, so a message never makes the surrounding write fail.
void name_for_message(vobh_t v, tbs_dbid_t obj, char *out) {
  if (map_obj_get_name(v, obj, kNameSize, out) != 0 || out[0] == '\0')
    (void)imsg_snprintf(out, kNameSize, sfm_folder_w::table(), sfm_folder_w::kNotAvailable);
}

}  // namespace vob::sfm

extern "C" {

// Common path of sfm_folder_create and sfm_folder_define_default. A fresh call generates the oid
// and takes the local replica as master; a replay takes oid, name, owner data and parent from the
// entry. From there both check name, owner and access, create the object, store its parent and
// log. Parent 0 is accepted here because the RootFolder has none.
tbs_status_t folder_create_internal(vobh_t v, const char *name, tbs_dbid_t parent,
                                    tbs_dbid_t *folder, const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry) {
  static const char kName[] = "folder_create_internal";
  vob::trace_called(sfm_folder_w::kSubsystem, kName);
  // Cleared ahead of the argument check, so that a refused call also leaves 0 behind.
  if (folder != nullptr) *folder = 0;
  if (v == nullptr || folder == nullptr) return sfm_folder_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_folder_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_folder_w::kSubsystem, kName, sfm_folder_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mkfolder", __LINE__)) != 0) return st;
  // parent_oid keeps the oid named by the entry even when another parent replaces it, because the
  // warning further down prints the one that was not found.
  tbs_oid_t oid{}, parent_oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  bool substituted = false;
  // With an entry, the caller's name, parent and event are all overwritten from it; what was
  // passed for them has no effect.
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_folder_w::kMk183, sfm_folder_w::kMinLevel, "mkfolder"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.mkfolder;
    oid = p.new_folder_oid;
    name = p.name_p;
    received = p.obj_fstat;
    parent_oid = p.parent_folder_oid;
    if ((st = vob::sfm::replayed_parent(f, parent_oid, &parent, &substituted, __LINE__)) != 0)
      return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // Either branch can succeed and still leave no master. Creation stops here, before the object is
  // made, because the master is one of the values it is created with.
  if (master == 0)
    return f.failed(vob::logw::unexpected(sfm_folder_w::kModule, __LINE__), __LINE__);
  // The checked copy, not the caller's string, goes into both the object and the log payload, so
  // other replicas receive the name that was stored here.
  char checked[vob::sfm::kNameSize] = "";
  if ((st = vob::sfm::new_name(f, sfm_folder_w::kMtypeFolder, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  // Owner data received with an entry is handed over only on replay; a fresh creation passes null.
  // The result feeds the new object and, for a fresh one, the payload too.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t type = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_folder_w::kWkFolderType, &type), __LINE__)) != 0)
    return st;
  // The name falls back to empty text because the pointer itself, rather than the checked copy, is
  // printed and may be null.
  if (substituted) vob::sfm::warn_substituted(parent_oid, name != nullptr ? name : "");
  if ((st = f.check(acc_check_mk_sfm_vob_obj(v, sfm_folder_w::kMtypeFolder), __LINE__)) != 0)
    return st;
  tbs_dbid_t made = 0, created = 0;
  // Yields two dbids: made is the folder, and created is what the log calls below take in the
  // position where moves and deletions pass their event.
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, sfm_folder_w::kMtypeFolder, type, master,
                                        event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // With parent 0 no folder record is written at all. That is the case for the RootFolder and for
  // a replayed entry whose parent oid is null.
  if (parent != 0) {
    vob_sfm_folder_info_t info = parent;
    if ((st = f.check_db(db_sfm_folder_set_info(f.dbh(), uint32_t(made), &info), __LINE__)) != 0)
      return st;
  }
  // A replay passes no payload, since the frame already holds the entry. A fresh creation builds
  // one, and only in a replicated VOB; elsewhere nothing is appended.
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = sfm_folder_w::kMk183;
      auto &p = d.u.mkfolder;
      p.new_folder_oid = oid;
      // Points into the local buffer rather than copying it, so the append has to happen while
      // this function is still running.
      p.name_p = checked;
      if ((st = f.oid_of(parent, &p.parent_folder_oid, __LINE__)) != 0) return st;
      if ((st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat)) != 0) return st;
      st = f.append(&d, created, __LINE__);
    }
  }
  // Covers the log call of both branches; the transaction must not be ended as a success after a
  // failed log write.
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // Only a committed folder is handed out: every failure leaves the out dbid 0.
  *folder = made;
  return 0;
}

// Adds one rule to folder_create_internal: a fresh folder must have a parent. A replay may pass 0,
// since its parent comes from the entry. Mind the argument order, as the internal function takes
// the out pointer before event and entry.
tbs_status_t sfm_folder_create(vobh_t v, const char *name, tbs_dbid_t parent,
                               const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                               tbs_dbid_t *folder) {
  vob::trace_called(sfm_folder_w::kSubsystem, "sfm_folder_create");
  if (folder != nullptr) *folder = 0;
  if (v == nullptr || folder == nullptr || (entry == nullptr && parent == 0))
    return sfm_folder_w::invalid("folder_create", __LINE__);
  return folder_create_internal(v, name, parent, folder, event, entry);
}

// Moves a folder under another one. The entry, if given, is resolved first; then come kinds,
// access, current parent and cycle check, all before the first write. The event and the log entry
// follow the stored parent.
tbs_status_t sfm_folder_set_parent(vobh_t v, tbs_dbid_t folder, tbs_dbid_t parent,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_folder_set_parent";
  vob::trace_called(sfm_folder_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && (folder == 0 || parent == 0)))
    return sfm_folder_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_folder_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_folder_w::kSubsystem, kName, sfm_folder_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "chfolder", __LINE__)) != 0) return st;
  tbs_oid_t parent_oid{};
  bool substituted = false;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_folder_w::kCh184, sfm_folder_w::kMinLevel, "chfolder"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.chfolder;
    if ((st = f.dbid_of(p.folder_oid, &folder, __LINE__)) != 0) return st;
    parent_oid = p.parent_folder_oid;
    if ((st = vob::sfm::replayed_parent(f, parent_oid, &parent, &substituted, __LINE__)) != 0)
      return st;
    event = f.event();
  }
  // Placed after the replay branch so that dbids resolved from an entry are checked just like
  // those passed in. A null parent oid in an entry also ends here, because it resolves to 0.
  if ((st = sfm_folder_w::traced_kind(f, folder, __LINE__)) != 0 ||
      (st = sfm_folder_w::traced_kind(f, parent, __LINE__)) != 0)
    return st;
  // Both names are fetched once, up front, because the substitution warning, the refusal of a
  // cycle and the event comment all use them.
  char name[vob::sfm::kNameSize] = "", parent_name[vob::sfm::kNameSize] = "";
  vob::sfm::name_for_message(v, folder, name);
  vob::sfm::name_for_message(v, parent, parent_name);
  if (substituted) vob::sfm::warn_substituted(parent_oid, name);
  if ((st = f.check(acc_check_mod_sfm_vob_obj(v, folder, sfm_folder_w::kMtypeFolder), __LINE__)) !=
      0)
    return st;
  tbs_dbid_t current = 0;
  if ((st = f.check(sfm_folder_get_parent(v, folder, &current), __LINE__)) != 0) return st;
  tbs_dbid_t ev = 0;
  // Nothing is stored and no event is made when the folder already sits there, so ev stays 0. Only
  // a replay warns about it; a fresh call succeeds silently.
  if (current == parent) {
    if (f.replaying())
      imsg_print(IMSG_KIND_WARNING, sfm_folder_w::table(), sfm_folder_w::kAlreadyIn, name,
                 parent_name);
  } else {
    tbs_boolean_t ancestor = 0;
    // Asks whether the folder lies above its new parent. If A holds B and A is to move under B, A
    // is an ancestor of B and the move is refused; otherwise the two would hang from each other,
    // cut off from the RootFolder.
    if ((st = f.check_db(db_sfm_folder_is_ancestor(f.dbh(), uint32_t(folder), uint32_t(parent),
                                                   &ancestor),
                         __LINE__)) != 0)
      return st;
    if (ancestor) {
      imsg_print(IMSG_KIND_ERROR, sfm_folder_w::table(), sfm_folder_w::kCycle, name, parent_name);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    vob_sfm_folder_info_t info = parent;
    // The folder module's own message is printed first, then the database error takes the usual
    // failure path and supplies the returned status.
    if (const int32_t db = db_sfm_folder_set_info(f.dbh(), uint32_t(folder), &info); db != 0) {
      imsg_print(IMSG_KIND_ERROR, sfm_folder_w::table(), sfm_folder_w::kCantSetParent);
      return f.check_db(db, __LINE__);
    }
    // Stays empty on replay, where the event supplied by the frame is used without a newly made
    // text.
    char comment[sfm_folder_w::kCommentSize] = "";
    if (!f.replaying()) {
      char old_name[vob::sfm::kNameSize] = "";
      // current was read before the new parent was stored, so it still names the old one.
      vob::sfm::name_for_message(v, current, old_name);
      // A formatting failure costs only the generated comment; the move and its event go on with
      // an empty one.
      if (imsg_snprintf(comment, sizeof comment, sfm_folder_w::table(), sfm_folder_w::kMoved, name,
                        old_name, parent_name) < 0)
        comment[0] = '\0';
    }
    if ((st = f.check(
             obj_add_event_com(v, folder, sfm_folder_w::kEvModify, sfm_folder_w::kOpChfolder, 0,
                               event, comment, sfm_folder_w::kCommentPrepend, &ev),
             __LINE__)) != 0)
      return st;
  }
  // Filled only for a fresh move in a replicated VOB. Elsewhere it keeps its zero state, and a
  // replay passes null in its place.
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      d.op = sfm_folder_w::kCh184;
      if ((st = f.oid_of(folder, &d.u.chfolder.folder_oid, __LINE__)) != 0 ||
          (st = f.oid_of(parent, &d.u.chfolder.parent_folder_oid, __LINE__)) != 0)
        return st;
    }
  }
  // Reached on the "already there" path too, with ev 0, so a replayed entry that changed nothing
  // is still handed to the log.
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Deletes a folder after moving its children to the RootFolder. What has to be read from the
// folder, namely its children, selector and oid, is read before obj_delete; the log entry is
// appended after it from the values kept.
tbs_status_t sfm_folder_delete(vobh_t v, tbs_dbid_t folder, const vob_event_info_t *event,
                               const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_folder_delete";
  vob::trace_called(sfm_folder_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && folder == 0))
    return sfm_folder_w::invalid("folder_delete", __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_folder_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_folder_w::kSubsystem, kName, sfm_folder_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "rmfolder", __LINE__)) != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_folder_w::kRm182, sfm_folder_w::kMinLevel, "rmfolder"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmfolder.folder_oid, &folder, __LINE__)) != 0) return st;
    // The lookup can succeed and still give no folder. A deletion cannot fall back to another
    // object as a parent can, so the replay fails.
    if (folder == 0)
      return f.failed(sfm_folder_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  }
  if ((st = sfm_folder_w::traced_kind(f, folder, __LINE__)) != 0) return st;
  // The RootFolder holds what every deletion moves out of a folder: it stays.
  tbs_dbid_t root = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_folder_w::kWkRootFolder, &root), __LINE__)) != 0)
    return st;
  // Compared after the entry is resolved, so a replayed deletion of the RootFolder is refused as
  // well as a fresh one.
  if (folder == root) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), sfm_folder_w::kObjPredefined);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  // Must precede the emptying below: a caller without the right to delete should not get the
  // children moved either.
  if ((st = f.check(acc_check_rm_sfm_vob_obj(v, folder, sfm_folder_w::kMtypeFolder), __LINE__)) !=
      0)
    return st;
  // A replay empties the folder too: whatever this replica holds in it must not keep a
  // deleted parent.
  int has = 0;
  if ((st = f.check(sfm_folder_has_children(v, folder, &has), __LINE__)) != 0) return st;
  if (has && (st = sfm_folder_w::empty_into_root(f, folder, __LINE__)) != 0) return st;
  char comment[sfm_folder_w::kCommentSize] = "";
  if (!f.replaying()) {
    char selector[sfm_folder_w::kCommentSize] = "";
    // The selector can only be read while the folder exists. Failure or an empty result gives the
    // placeholder, so the event still gets a comment.
    if (obj_get_selector(v, folder, sizeof selector, selector) != 0 || selector[0] == '\0')
      (void)imsg_snprintf(selector, sizeof selector, sfm_folder_w::table(),
                          sfm_folder_w::kNotAvailable);
    if (imsg_snprintf(comment, sizeof comment, sfm_folder_w::table(), sfm_folder_w::kDestroyed,
                      selector) < 0)
      comment[0] = '\0';
  }
  tbs_dbid_t vob_obj = 0, ev = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_folder_w::kWkVobObject, &vob_obj), __LINE__)) != 0)
    return st;
  // The event hangs on the VOB object, since the folder it tells about is gone a few steps later.
  if ((st = f.check(
           obj_add_event_com(v, vob_obj, sfm_folder_w::kEvDestroySub, sfm_folder_w::kOpRmfolder, 0,
                             event, comment, sfm_folder_w::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  if (replicated && !f.replaying()) {
    d.op = sfm_folder_w::kRm182;
    // Taken before obj_delete because the dbid no longer leads to an object afterwards; the
    // payload carries the oid so that other replicas can find their own copy.
    if ((st = f.check(map_obj_get_oid(v, folder, &d.u.rmfolder.folder_oid), __LINE__)) != 0)
      return st;
  }
  // The name cache is dealt with straight after the deletion and its failure counts like a failed
  // deletion, so no entry is appended when either step fails.
  if ((st = f.check(obj_delete(v, folder, event), __LINE__)) != 0 ||
      (st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0)
    return st;
  // Uses append under its own test for replication, unlike the move above, which calls log in
  // either case.
  if (replicated && (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Creates the RootFolder and registers it as a well-known object inside one outer transaction.
// folder_create_internal opens its own frame within that, so the folder and its registration
// belong to the same nest.
tbs_status_t sfm_folder_define_default(vobh_t v, int32_t current, int32_t level,
                                       const vob_event_info_t *event) {
  static const char kName[] = "sfm_folder_define_default";
  vob::trace_called(sfm_folder_w::kSubsystem, kName);
  if (v == nullptr) return sfm_folder_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_folder_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, sfm_folder_w::kSubsystem, kName, sfm_folder_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A copy, because the comment is replaced below and the caller's event is const. Without a
  // caller event the other fields stay zero.
  vob_event_info_t own{};
  if (event != nullptr) own = *event;
  char comment[sfm_folder_w::kCommentSize] = "";
  if (imsg_snprintf(comment, sizeof comment, sfm_folder_w::table(), sfm_folder_w::kRootComment) < 0)
    comment[0] = '\0';
  // Points to the local buffer, which outlives the creation call that reads it.
  own.comment = comment;
  // Works only when current is -1 and level has reached kMinLevel. With current at 0, for example,
  // the transaction is started and ended without creating anything.
  if (current == -1 && level >= sfm_folder_w::kMinLevel) {
    tbs_dbid_t root = 0;
    // Parent 0 makes this the top of the tree. Registration has to follow, since replayed parents
    // and deletions look the RootFolder up by its well-known number, not by its name.
    if ((st = t.check(folder_create_internal(v, "RootFolder", 0, &root, &own, nullptr),
                      __LINE__)) != 0 ||
        (st = t.check(ob_set_wk_obj(v, sfm_folder_w::kWkRootFolder, root, 1, nullptr), __LINE__)) !=
            0)
      return st;
  }
  return t.end(__LINE__);
}

}  // extern "C"
