// Project writes of the project model: creation of projects and project templates, moves
// between folders and deletion, each a logged write, fresh or replayed.
#include <cstring>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_folder_w_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/sfm_folder.h"
#include "vob/activity/sfm_project.h"
#include "vob/activity/sfm_project_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"

namespace {
namespace sfm_project_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kSubsystem[] = "vob/project";
constexpr const char kModule[] = "sfm_project_w";
// Three meta-types because a project write touches three kinds of object: the project, the folder
// that holds it, and the type object it is created with.
constexpr vob_mtype_t kMtypeActype = 27, kMtypeFolder = 36, kMtypeProject = 37;
// One code each for creating (178), deleting (179) and moving (185) a project. A write compares a
// replayed entry with its code and puts the same one into a fresh payload.
constexpr vob_oplog_op_t kMk178 = 178, kRm179 = 179, kCh185 = 185;
// A moved project gets event kind 7, whereas a moved folder gets 6; the two are not
// interchangeable.
constexpr vob_evkind_t kEvDestroySub = 2, kEvModifyMeta = 7;
constexpr vob_op_t kOpChproject = 103, kOpRmproject = 104;
constexpr int kCommentPrepend = 2;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
constexpr size_t kCommentSize = 1024;
constexpr vob_wkobj_t kWkVobObject = 1, kWkProjectType = 56;

// Indexes of the project module's table.
enum : int { kCantSetParent = 0, kDestroyed = 1, kNotAvailable = 2, kMoved = 4, kAlreadyIn = 6 };

// The table is defined beside the project reads; the enum above indexes its rows.
const imsg_msg_table_t *table() { return _sfm_project_vob_msg_table_adr(); }

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

using vob::sfm::level_gate;

// With "vob/project" traced at level 1: `obj` must be given and be of meta-type `wanted`.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, vob_mtype_t wanted, int line) {
  // Takes the wanted meta-type as an argument, unlike the folder version, because projects,
  // folders and type objects are all checked through it.
  return vob::sfm::traced_kind(t, kSubsystem, kModule, obj, wanted, line);
}

// The selector text of `obj` for a message, or "<object not available>".
void selector_of(vobh_t v, tbs_dbid_t obj, char *out, size_t size) {
  // Failure and an empty selector end in the same placeholder, and no status is returned, so a
  // message or event comment never stops a write.
  if (obj_get_selector(v, obj, size, out) != 0 || out[0] == '\0')
    (void)imsg_snprintf(out, size, table(), kNotAvailable);
}

}  // namespace sfm_project_w
}  // namespace

extern "C" {

// Creates projects and project templates, fresh or replayed, in the same order as folder creation:
// resolve the inputs, check, create the object, store its record, log. Parent 0 is not refused
// here; that rule belongs to sfm_project_create.
tbs_status_t sfm_project_create_internal(vobh_t v, const char *name, tbs_dbid_t parent,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, int is_template,
                                         tbs_dbid_t *project) {
  static const char kName[] = "sfm_project_create_internal";
  vob::trace_called(sfm_project_w::kSubsystem, kName);
  // Happens before the arguments are judged, so a refused call also reports no project.
  if (project != nullptr) *project = 0;
  if (v == nullptr || project == nullptr) return sfm_project_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_project_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_project_w::kSubsystem, kName, sfm_project_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mkproject", __LINE__)) != 0) return st;
  tbs_oid_t oid{}, parent_oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  bool substituted = false;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_project_w::kMk178, sfm_project_w::kMinLevel, "mkproject"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.mkproject;
    oid = p.project_oid;
    name = p.name_p;
    received = p.obj_fstat;
    // The entry decides whether this is a template and overrides the argument. The value is
    // reduced to 0 or 1, as it is again when a payload is written.
    is_template = p.is_template_prj ? 1 : 0;
    parent_oid = p.parent_oid;
    if ((st = vob::sfm::replayed_parent(f, parent_oid, &parent, &substituted, __LINE__)) != 0)
      return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // Both ways of finding the master may succeed with 0. The creation ends here because the master
  // is stored with the new object.
  if (master == 0)
    return f.failed(vob::logw::unexpected(sfm_project_w::kModule, __LINE__), __LINE__);
  tbs_dbid_t type = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_project_w::kWkProjectType, &type), __LINE__)) != 0)
    return st;
  // The well-known type object must itself be of meta-type 27 before a project is made from it.
  // Folder creation has no such step.
  if ((st = sfm_project_w::traced_kind(f, type, sfm_project_w::kMtypeActype, __LINE__)) != 0)
    return st;
  // Comes before the name has been checked, so it prints the raw pointer and has to allow for
  // null.
  if (substituted) vob::sfm::warn_substituted(parent_oid, name != nullptr ? name : "");
  if ((st = f.check(acc_check_mk_sfm_vob_obj(v, sfm_project_w::kMtypeProject), __LINE__)) != 0)
    return st;
  char checked[vob::sfm::kNameSize] = "";
  if ((st = vob::sfm::new_name(f, sfm_project_w::kMtypeProject, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  // Only a replay has owner data to hand over. The result is used for the object and, on a fresh
  // creation, again for the payload.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, sfm_project_w::kMtypeProject, type,
                                        master, event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // Written even when parent is 0, unlike a folder's record, because the record also holds the two
  // flags, which start at 0.
  vob_sfm_project_info_t info{parent, 0, 0};
  // The record is the same for both kinds; only the procedure that stores it makes the object a
  // template.
  const int32_t db = is_template ? db_sfm_project_template_set_info(f.dbh(), uint32_t(made), &info)
                                 : db_sfm_project_set_info(f.dbh(), uint32_t(made), &info);
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = sfm_project_w::kMk178;
      auto &p = d.u.mkproject;
      p.project_oid = oid;
      // Borrows the local buffer, so the payload must be appended before this function returns.
      p.name_p = checked;
      p.is_template_prj = is_template ? 1 : 0;
      if ((st = f.oid_of(parent, &p.parent_oid, __LINE__)) != 0) return st;
      if ((st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat)) != 0) return st;
      st = f.append(&d, created, __LINE__);
    }
  }
  // Catches a failed log call of either branch before the frame is ended as a success.
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // Only a committed project is handed out: every failure leaves the out dbid 0.
  *project = made;
  return 0;
}

// Public entry that requires a parent for a fresh project. A replay may leave it 0, since the
// parent is taken from the entry.
tbs_status_t sfm_project_create(vobh_t v, const char *name, tbs_dbid_t parent,
                                const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                int is_template, tbs_dbid_t *project) {
  static const char kName[] = "sfm_project_create";
  vob::trace_called(sfm_project_w::kSubsystem, kName);
  if (project != nullptr) *project = 0;
  if (v == nullptr || project == nullptr || (entry == nullptr && parent == 0))
    return sfm_project_w::invalid(kName, __LINE__);
  return sfm_project_create_internal(v, name, parent, event, entry, is_template, project);
}

// Moves a project to another folder. It needs no cycle check as folders do: the checks below
// demand a project to move and a folder to receive it, so a project cannot come to lie above its
// own parent.
tbs_status_t sfm_project_set_parent(vobh_t v, tbs_dbid_t project, tbs_dbid_t parent,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_project_set_parent";
  vob::trace_called(sfm_project_w::kSubsystem, kName);
  // Only a fresh call must name both objects; with an entry the two arguments are replaced by what
  // it contains.
  if (v == nullptr || (entry == nullptr && (project == 0 || parent == 0)))
    return sfm_project_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_project_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_project_w::kSubsystem, kName, sfm_project_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "chproject", __LINE__)) != 0) return st;
  tbs_oid_t parent_oid{};
  bool substituted = false;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_project_w::kCh185, sfm_project_w::kMinLevel, "chproject"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.chproject;
    if ((st = f.dbid_of(p.project_oid, &project, __LINE__)) != 0) return st;
    parent_oid = p.parent_folder_oid;
    if ((st = vob::sfm::replayed_parent(f, parent_oid, &parent, &substituted, __LINE__)) != 0)
      return st;
    event = f.event();
  }
  // After the replay branch, so resolved dbids are checked too. A null parent oid has become 0 by
  // now and fails here.
  if ((st = sfm_project_w::traced_kind(f, project, sfm_project_w::kMtypeProject, __LINE__)) != 0 ||
      (st = sfm_project_w::traced_kind(f, parent, sfm_project_w::kMtypeFolder, __LINE__)) != 0)
    return st;
  char selector[vob::sfm::kNameSize] = "";
  // Fetched early because both the substitution warning and the event comment need it.
  sfm_project_w::selector_of(v, project, selector, sizeof selector);
  if (substituted) vob::sfm::warn_substituted(parent_oid, selector);
  if ((st = f.check(acc_check_mod_sfm_vob_obj(v, project, sfm_project_w::kMtypeProject),
                    __LINE__)) != 0)
    return st;
  vob_sfm_project_info_t info{};
  // Gives the current parent and also the flags, which have to be written back unchanged with the
  // new parent.
  if ((st = f.check(sfm_project_get_info(v, project, &info), __LINE__)) != 0) return st;
  tbs_dbid_t ev = 0;
  // The project is already there: no record is written and ev stays 0. A replay warns and a fresh
  // call says nothing; both still go on to the log call.
  if (info.dbid == parent) {
    if (f.replaying()) {
      char name[vob::sfm::kNameSize] = "", folder[vob::sfm::kNameSize] = "";
      if (map_obj_get_name(v, project, sizeof name, name) != 0)
        (void)imsg_snprintf(name, sizeof name, sfm_project_w::table(),
                            sfm_project_w::kNotAvailable);
      vob::sfm::name_for_message(v, parent, folder);
      imsg_print(IMSG_KIND_WARNING, sfm_project_w::table(), sfm_project_w::kAlreadyIn, name,
                 folder);
    }
  } else {
    // Kept before the field is overwritten, because the event comment names the folder the project
    // came from.
    const tbs_dbid_t old = info.dbid;
    info.dbid = parent;
    // The ordinary write for templates too: it keeps their mark.
    if (const int32_t db = db_sfm_project_set_info(f.dbh(), uint32_t(project), &info); db != 0) {
      // Prints the module's own text in addition to the database error, whose status is the one
      // returned.
      imsg_print(IMSG_KIND_ERROR, sfm_project_w::table(), sfm_project_w::kCantSetParent);
      return f.check_db(db, __LINE__);
    }
    char comment[sfm_project_w::kCommentSize] = "";
    if (!f.replaying()) {
      char from[vob::sfm::kNameSize] = "", to[vob::sfm::kNameSize] = "";
      sfm_project_w::selector_of(v, old, from, sizeof from);
      sfm_project_w::selector_of(v, parent, to, sizeof to);
      // Moving P from A to B gives: Moved project "P" from parent "A" to new parent "B", with the
      // selectors in place of the letters. If formatting fails, the event is added without this
      // text.
      if (imsg_snprintf(comment, sizeof comment, sfm_project_w::table(), sfm_project_w::kMoved,
                        selector, from, to) < 0)
        comment[0] = '\0';
    }
    if ((st = f.check(obj_add_event_com(v, project, sfm_project_w::kEvModifyMeta,
                                        sfm_project_w::kOpChproject, 0, event, comment,
                                        sfm_project_w::kCommentPrepend, &ev),
                      __LINE__)) != 0)
      return st;
  }
  // Carries oids, not dbids, because a dbid means something only within one database. It stays
  // zero unless a fresh move happens in a replicated VOB.
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      d.op = sfm_project_w::kCh185;
      if ((st = f.oid_of(project, &d.u.chproject.project_oid, __LINE__)) != 0 ||
          (st = f.oid_of(parent, &d.u.chproject.parent_folder_oid, __LINE__)) != 0)
        return st;
    }
  }
  // Also reached when nothing changed, then with ev 0.
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Deletes a project. Unlike creation and moves it has no level gate, and its accepted kind carries
// level 0 and no command name. Selector and oid are read first, the event is added, the object
// deleted, and the entry appended last.
tbs_status_t sfm_project_delete(vobh_t v, tbs_dbid_t project, const vob_event_info_t *event,
                                const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_project_delete";
  vob::trace_called(sfm_project_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && project == 0))
    return sfm_project_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_project_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_project_w::kSubsystem, kName, sfm_project_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{sfm_project_w::kRm179, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmproject.project_oid, &project, __LINE__)) != 0)
      return st;
    // A lookup that succeeds without finding a project fails the replay, as there is nothing that
    // could be deleted in its place.
    if (project == 0)
      return f.failed(sfm_project_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  }
  if ((st = sfm_project_w::traced_kind(f, project, sfm_project_w::kMtypeProject, __LINE__)) != 0)
    return st;
  // Asked before the event is added, so a refused deletion leaves no trace of one.
  if ((st = f.check(acc_check_rm_sfm_vob_obj(v, project, sfm_project_w::kMtypeProject),
                    __LINE__)) != 0)
    return st;
  char comment[sfm_project_w::kCommentSize] = "";
  if (!f.replaying()) {
    char selector[sfm_project_w::kCommentSize] = "";
    // Has to be read before obj_delete, while the project can still be described.
    sfm_project_w::selector_of(v, project, selector, sizeof selector);
    if (imsg_snprintf(comment, sizeof comment, sfm_project_w::table(), sfm_project_w::kDestroyed,
                      selector) < 0)
      comment[0] = '\0';
  }
  tbs_dbid_t vob_obj = 0, ev = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_project_w::kWkVobObject, &vob_obj), __LINE__)) != 0)
    return st;
  // Attached to the VOB object, because an event on the project would belong to an object about to
  // be deleted.
  if ((st = f.check(
           obj_add_event_com(v, vob_obj, sfm_project_w::kEvDestroySub, sfm_project_w::kOpRmproject,
                             0, event, comment, sfm_project_w::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  if (replicated && !f.replaying()) {
    d.op = sfm_project_w::kRm179;
    // Must come before the deletion: afterwards the dbid cannot be turned into an oid any more.
    if ((st = f.check(map_obj_get_oid(v, project, &d.u.rmproject.project_oid), __LINE__)) != 0)
      return st;
  }
  // Deletion first, name cache second; a failure of either stops the write before its entry is
  // appended.
  if ((st = f.check(obj_delete(v, project, event), __LINE__)) != 0 ||
      (st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0)
    return st;
  // Needs d and ev, both prepared before the object was deleted. A replay appends without a
  // payload, and an unreplicated VOB skips the step.
  if (replicated && (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
