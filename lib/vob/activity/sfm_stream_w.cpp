// Stream writes of the project model: creation with the three internal folders, the config
// spec text, and deletion with the stream's timelines and internal folders, each a logged
// write, fresh or replayed.
#include <cstring>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "sfm_w_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/sfm_stream.h"
#include "vob/activity/sfm_stream_w.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_name.h"

namespace {
namespace sfm_stream_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Creates, changes and deletes streams as logged writes. The create, config spec and delete calls
// each open a Frame, pass the level gate, and take their arguments either from the caller or, when
// an entry is given, from that entry's payload; both ways then share the same checks and database
// writes. A fresh write builds its entry from oids rather than dbids, and a replay turns them back
// into local dbids. The entry is added after the writes and before the frame ends. The two folder
// helpers run on a Trans of their own inside create and delete, and deletion reads back the three
// folder ids that creation stored.
constexpr const char kSubsystem[] = "vob/stream";
constexpr const char kModule[] = "sfm_stream_w";
constexpr vob_mtype_t kMtypeStream = 39, kMtypeInternal = 42;
// The same constant goes into the Kind table handed to replay and into the op field of a fresh
// entry, so a change here has to serve both sides.
constexpr vob_oplog_op_t kMod177 = 177, kMk204 = 204, kRm205 = 205;
constexpr vob_evkind_t kEvDestroySub = 2, kEvModify = 6;
constexpr vob_op_t kOpChstream = 97, kOpRmstream = 98;
constexpr int kCommentPrepend = 2;
constexpr int32_t kMinLevel = vob::sfm::kWriteLevel;
// Sizes the array in sfm_stream_delete and is also the limit passed to the cursor call, so the two
// cannot drift apart.
constexpr int32_t kTimelineBatch = 16;
constexpr size_t kCommentSize = 1024;
constexpr vob_wkobj_t kWkVobObject = 1, kWkStreamType = 57, kWkInternalType = 63;
constexpr vob_property_t kPropConfigSpec = 11;
constexpr const char kRoleVar[] = "QSM_Stream_special_folder_type";

// Indexes of the stream module's table.
enum : int {
  kDestroyed = 0,
  kUpdated = 1,
  kCantUpdateCspec = 2,
  kDestroyedFolder = 3,
  kNotAvailable = 4,
};

const imsg_msg_table_t *table() { return _sfm_stream_vob_msg_table_adr(); }

// The status defaults to TBS_ST_EINVAL for bad arguments; sfm_stream_delete passes TBS_ST_ERROR
// instead when an entry resolves to no stream.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

using vob::sfm::level_gate;

// With "vob/stream" traced at level 1: the stream must be given and be a stream.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, int line) {
  return vob::sfm::traced_kind(t, kSubsystem, kModule, obj, kMtypeStream, line);
}

// The stream info written by the procedure of its kind: templates keep their own.
int32_t write_info(db_db_h_t dbh, tbs_dbid_t stream, bool is_template,
                   vob_sfm_stream_info_t *info) {
  // Creation chooses by its is_template value, while sfm_stream_set_cspec chooses by the flag it
  // has just read from the stored info, so a later write goes through the same procedure as the
  // first.
  return is_template ? db_sfm_stream_template_set_info(dbh, uint32_t(stream), info)
                     : db_sfm_stream_set_info(dbh, uint32_t(stream), info);
}

// The parameter is a reference to an array of exactly kCommentSize bytes, so sizeof gives the real
// size and a shorter buffer does not compile. If formatting fails, the text becomes empty and the
// event is still recorded, just without a comment.
void format_text(char (&out)[kCommentSize], int index, const char *arg) {
  if (imsg_snprintf(out, sizeof out, table(), index, arg) < 0) out[0] = '\0';
}

}  // namespace sfm_stream_w
}  // namespace

extern "C" {

// Makes the folders one by one under generated names, tags each with its role, and finally stores
// their dbids on the stream. The oids come from the caller because it must put the same values
// into its log entry, or has received them in one. No entry is written here: the caller's entry
// covers the folders too.
tbs_status_t sfm_stream_create_internal_folders(vobh_t v, tbs_dbid_t stream, tbs_dbid_t master,
                                                const tbs_fstat_db_t *fstat,
                                                const vob_event_info_t *event,
                                                const tbs_oid_t *activity_folder,
                                                const tbs_oid_t *stream_folder,
                                                const tbs_oid_t *timeline_folder) {
  static const char kName[] = "sfm_stream_create_internal_folders";
  vob::trace_called(sfm_stream_w::kSubsystem, kName);
  // The event is the one pointer left out of this test; it is handed on as it came.
  if (v == nullptr || stream == 0 || fstat == nullptr || activity_folder == nullptr ||
      stream_folder == nullptr || timeline_folder == nullptr)
    return sfm_stream_w::invalid(kName, __LINE__);
  vob::logw::Trans t(v, sfm_stream_w::kSubsystem, kName, sfm_stream_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t type = 0;
  if ((st = t.check(map_get_wk_obj(v, sfm_stream_w::kWkInternalType, &type), __LINE__)) != 0)
    return st;
  struct Role {
    const char *value;
    const tbs_oid_t *oid;
  };
  // The order here fixes the slots of the folders array below, and with it the argument order of
  // db_sfm_stream_set_legacy_info: activity, stream, timeline. Reordering the table alone would
  // store the dbids under the wrong roles.
  const Role roles[3] = {{"Activity Folder", activity_folder},
                         {"Stream Folder", stream_folder},
                         {"Timeline Folder", timeline_folder}};
  tbs_dbid_t folders[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    char made[vob::sfm::kNameSize] = "", checked[vob::sfm::kNameSize] = "";
    // The second call runs only if the first succeeded, because it checks the name that the first
    // one generated. The object is then created under the checked form, not the generated one.
    if ((st =
             t.check(type_sfm_gen_name(v, sfm_stream_w::kMtypeInternal, nullptr, sizeof made, made),
                     __LINE__)) != 0 ||
        (st = t.check(utl_check_obj_name(v, sfm_stream_w::kMtypeInternal, made, 0, 1,
                                         UTL_CHECK_NAME_CHARS, sizeof checked, checked),
                      __LINE__)) != 0)
      return st;
    // A local copy is passed by address, so the caller's const oid cannot be altered by the
    // creation call.
    tbs_oid_t oid = *roles[i].oid;
    tbs_dbid_t ev = 0;
    if ((st = t.check(obj_create_with_oid(v, &oid, checked, sfm_stream_w::kMtypeInternal, type,
                                          master, event, fstat, &folders[i], &ev),
                      __LINE__)) != 0)
      return st;
    // The folders share one meta-type and one type and have generated names, so this variable is
    // what records which of the three roles a folder has.
    if ((st = t.check(obj_set_process_var(v, folders[i], sfm_stream_w::kRoleVar, roles[i].value,
                                          event, nullptr, 0),
                      __LINE__)) != 0)
      return st;
  }
  // Stored last, when all three dbids are known. sfm_stream_delete_internal_folders finds the
  // folders through this record, so without it they would be left behind when the stream is
  // deleted.
  if ((st = t.check_db(db_sfm_stream_set_legacy_info(t.dbh(), uint32_t(stream),
                                                     uint32_t(folders[0]), uint32_t(folders[1]),
                                                     folders[2]),
                       __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Makes the stream object, its info and its three folders within one frame. For a fresh call the
// oids are generated and the master is the local replica; for a replay the oids, name, file
// status, parent, master and event come from the entry, and the caller's name, parent, is_template
// and event are overwritten.
tbs_status_t sfm_stream_create_internal(vobh_t v, const char *name, tbs_dbid_t parent,
                                        int is_template, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, tbs_dbid_t *stream) {
  static const char kName[] = "sfm_stream_create_internal";
  vob::trace_called(sfm_stream_w::kSubsystem, kName);
  // Zeroed before any test, and set again only after the frame has ended well, so a caller that
  // gets an error status finds 0 here.
  if (stream != nullptr) *stream = 0;
  // A parent of 0 is refused only for a fresh call, since a replay takes the parent from its
  // entry.
  if (v == nullptr || stream == nullptr || (entry == nullptr && parent == 0))
    return sfm_stream_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_stream_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_stream_w::kSubsystem, kName, sfm_stream_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "mkstream", __LINE__)) != 0) return st;
  tbs_oid_t oid{}, activity_oid{}, stream_folder_oid{}, timeline_oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_stream_w::kMk204, sfm_stream_w::kMinLevel, "mkstream"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.mkstream;
    // Reusing the received oids gives the stream and its folders the same identity here as where
    // the entry was made; generating new ones would leave later entries, which name the stream by
    // oid, without a match.
    oid = p.stream_oid;
    name = p.name_p;
    activity_oid = p.activity_folder_oid;
    stream_folder_oid = p.stream_folder_oid;
    timeline_oid = p.timeline_folder_oid;
    received = p.obj_fstat;
    is_template = p.is_template_stream ? 1 : 0;
    // Dbids belong to one database, so the entry carries the parent's oid and it is looked up
    // here; the fresh path does the reverse with oid_of.
    if ((st = f.dbid_of(p.parent_oid, &parent, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    // All four are generated before anything is created, because the same values are needed twice:
    // for creating the objects and for filling the entry at the end.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0 ||
        (st = f.check(ob_gen_oid(v, &activity_oid), __LINE__)) != 0 ||
        (st = f.check(ob_gen_oid(v, &stream_folder_oid), __LINE__)) != 0 ||
        (st = f.check(ob_gen_oid(v, &timeline_oid), __LINE__)) != 0)
      return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  tbs_dbid_t type = 0;
  if ((st = f.check(map_get_wk_obj(v, sfm_stream_w::kWkStreamType, &type), __LINE__)) != 0)
    return st;
  // Both branches above can return success and still leave the master at 0, so this one test
  // serves fresh and replayed calls alike and stops before an object without a master is created.
  if (master == 0)
    return f.failed(vob::logw::unexpected(sfm_stream_w::kModule, __LINE__), __LINE__);
  if ((st = f.check(acc_check_mk_sfm_vob_obj(v, sfm_stream_w::kMtypeStream), __LINE__)) != 0)
    return st;
  // From here on the checked form counts: the object is created with it and the entry carries it,
  // so the name that travels matches the one stored here.
  char checked[vob::sfm::kNameSize] = "";
  if ((st = vob::sfm::new_name(f, sfm_stream_w::kMtypeStream, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  // A replay hands in the file status received with the entry, a fresh call passes null. The
  // resulting status is used for the stream and for its three folders.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  // Yields two dbids: made is the new stream, and created is passed on when the entry is logged.
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, sfm_stream_w::kMtypeStream, type, master,
                                        event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // The parent's meta-type is the database's to fill.
  vob_sfm_stream_info_t info{nullptr, parent, 0, 0};
  // The info can be written only now, because it is keyed by the dbid that the creation has just
  // returned.
  if ((st = f.check_db(sfm_stream_w::write_info(f.dbh(), made, is_template != 0, &info),
                       __LINE__)) != 0)
    return st;
  if ((st = f.check(sfm_stream_create_internal_folders(v, made, master, &owner.fstat, event,
                                                       &activity_oid, &stream_folder_oid,
                                                       &timeline_oid),
                    __LINE__)) != 0)
    return st;
  // A replay passes no data of its own to the log call, since the entry already exists; building a
  // payload is left to the fresh branch.
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    // Without replication a fresh creation writes no entry; st is still 0 from the check above, so
    // the code goes on to end the frame.
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = sfm_stream_w::kMk204;
      auto &p = d.u.mkstream;
      p.stream_oid = oid;
      // The payload borrows the local buffer instead of copying it, so append has to run while
      // this function is still active.
      p.name_p = checked;
      p.stream_folder_oid = stream_folder_oid;
      p.activity_folder_oid = activity_oid;
      p.timeline_folder_oid = timeline_oid;
      p.is_template_stream = is_template != 0 ? 1 : 0;
      // A failure to find the parent's oid returns before the frame is ended, so the objects made
      // above are not reported as created.
      if ((st = f.oid_of(parent, &p.parent_oid, __LINE__)) != 0) return st;
      if ((st = vob::sfm::payload_fstat(f, owner, &p.obj_fstat)) != 0) return st;
      st = f.append(&d, created, __LINE__);
    }
  }
  // Covers both the replay's log call and the fresh append, whose status is left in st.
  if (st != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  *stream = made;
  return 0;
}

// Adds only its own call trace; argument tests and the transaction are left to
// sfm_stream_create_internal.
tbs_status_t sfm_stream_create(vobh_t v, const char *name, tbs_dbid_t parent, int is_template,
                               const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                               tbs_dbid_t *stream) {
  vob::trace_called(sfm_stream_w::kSubsystem, "sfm_stream_create");
  return sfm_stream_create_internal(v, name, parent, is_template, event, entry, stream);
}

// Replaces the stream's config spec by reading the whole info, swapping the one text field and
// writing the info back, so the other fields survive. A modify event follows, and an entry if
// logged is nonzero. With logged at 0 the text and the event are still written, but no entry is
// made and a different access check applies.
tbs_status_t sfm_stream_set_cspec(vobh_t v, tbs_dbid_t stream, const char *text,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                  int logged) {
  static const char kName[] = "sfm_stream_set_cspec";
  vob::trace_called(sfm_stream_w::kSubsystem, kName);
  // A null text is refused for a fresh call; an empty string passes and sets an empty config spec.
  if (v == nullptr || (entry == nullptr && (stream == 0 || text == nullptr)))
    return sfm_stream_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_stream_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_stream_w::kSubsystem, kName, sfm_stream_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "modstream_cspec", __LINE__)) != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_stream_w::kMod177, sfm_stream_w::kMinLevel, "modstream_cspec"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modstream_cspec;
    if ((st = f.dbid_of(p.stream_oid, &stream, __LINE__)) != 0) return st;
    // An entry without text means an empty config spec, so the write below gets a valid string
    // either way.
    text = p.config_spec_p != nullptr ? p.config_spec_p : "";
    event = f.event();
  }
  if ((st = sfm_stream_w::traced_kind(f, stream, __LINE__)) != 0) return st;
  char name[vob::sfm::kNameSize] = "";
  if ((st = f.check(map_obj_get_name(v, stream, sizeof name, name), __LINE__)) != 0) return st;
  // The flag chooses the permission test as well as the logging: nonzero takes acc_check_chstream,
  // 0 takes the internal variant.
  if ((st = f.check(logged ? acc_check_chstream(v, stream) : acc_check_chstream_int(v, stream, 0),
                    __LINE__)) != 0)
    return st;
  vob_sfm_stream_info_t info{};
  // The info is read onto the heap and belongs to this function from here until
  // sfm_stream_free_info.
  if ((st = sfm_stream_get_info(v, stream, STG_AREA_HEAP, &info)) != 0) {
    imsg_print(IMSG_KIND_ERROR, sfm_stream_w::table(), sfm_stream_w::kCantUpdateCspec);
    return f.failed(st, __LINE__);
  }
  // This is a shallow copy, and its name field carries the config spec text. Only the copy points
  // to the caller's text; info keeps the pointer that was read, so freeing info releases the right
  // memory and leaves the caller's string alone.
  vob_sfm_stream_info_t updated = info;
  updated.name = const_cast<char *>(text);
  // The status is kept instead of being tested at once, so the heap info is freed on success and
  // on failure.
  const int32_t dst = sfm_stream_w::write_info(f.dbh(), stream, info.flag != 0, &updated);
  (void)sfm_stream_free_info(v, &info);
  if (dst != 0) {
    imsg_print(IMSG_KIND_ERROR, sfm_stream_w::table(), sfm_stream_w::kCantUpdateCspec);
    return f.check_db(dst, __LINE__);
  }
  char comment[sfm_stream_w::kCommentSize] = "";
  // A replay passes an empty comment along with the event taken from the entry; a fresh call
  // builds text that names the changed property.
  if (!f.replaying())
    sfm_stream_w::format_text(comment, sfm_stream_w::kUpdated,
                              utl_property_to_str(sfm_stream_w::kPropConfigSpec));
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, stream, sfm_stream_w::kEvModify, sfm_stream_w::kOpChstream,
                                      0, event, comment, sfm_stream_w::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if (logged) {
    vob_oplog_data_t d{};
    // On a replay d stays empty and null is logged in its place, so the payload needs no oid
    // lookup.
    if (!f.replaying()) {
      d.op = sfm_stream_w::kMod177;
      // The new text travels, so that a replica replaying the entry sets the same text.
      d.u.modstream_cspec.config_spec_p = const_cast<char *>(text);
      if ((st = f.oid_of(stream, &d.u.modstream_cspec.stream_oid, __LINE__)) != 0) return st;
    }
    if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// Deletes whichever of the three recorded folders still exist, and records a destroy event for
// each. It writes no log entry: a replayed stream deletion calls it as well, so the folders go in
// every replica through the stream's own entry.
tbs_status_t sfm_stream_delete_internal_folders(vobh_t v, tbs_dbid_t stream,
                                                const vob_event_info_t *event) {
  static const char kName[] = "sfm_stream_delete_internal_folders";
  vob::trace_called(sfm_stream_w::kSubsystem, kName);
  if (v == nullptr || stream == 0) return sfm_stream_w::invalid(kName, __LINE__);
  vob::logw::Trans t(v, sfm_stream_w::kSubsystem, kName, sfm_stream_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Filled by position in the order in which creation stored them; since the three are treated
  // alike below, only their being present matters.
  db_dbid_t folders[3] = {0, 0, 0};
  if ((st = t.check_db(db_sfm_stream_get_legacy_info(t.dbh(), uint32_t(stream), &folders[0],
                                                     &folders[1], &folders[2]),
                       __LINE__)) != 0)
    return st;
  // The destroy events are attached to this object and not to the folders, which will be gone.
  tbs_dbid_t vob_obj = 0;
  if ((st = t.check(map_get_wk_obj(v, sfm_stream_w::kWkVobObject, &vob_obj), __LINE__)) != 0)
    return st;
  for (const db_dbid_t folder : folders) {
    // A slot of 0 holds no folder dbid, so there is nothing to look up.
    if (folder == 0) continue;
    // Only a folder that is gone already is skipped; a failed test ends the deletion.
    int exists = 0;
    if ((st = t.check(obj_exists(v, folder, &exists), __LINE__)) != 0) return st;
    if (!exists) continue;
    char selector[vob::sfm::kNameSize] = "";
    if (obj_get_selector(v, folder, sizeof selector, selector) != 0 || selector[0] == '\0')
      (void)imsg_snprintf(selector, sizeof selector, sfm_stream_w::table(),
                          sfm_stream_w::kNotAvailable);
    char comment[sfm_stream_w::kCommentSize] = "";
    sfm_stream_w::format_text(comment, sfm_stream_w::kDestroyedFolder, selector);
    tbs_dbid_t ev = 0;
    // The event is added first and the folder deleted second; if the event cannot be written, the
    // deletion is not attempted.
    if ((st = t.check(
             obj_add_event_com(v, vob_obj, sfm_stream_w::kEvDestroySub, sfm_stream_w::kOpRmstream,
                               0, event, comment, sfm_stream_w::kCommentPrepend, &ev),
             __LINE__)) != 0 ||
        (st = t.check(obj_delete(v, folder, event), __LINE__)) != 0)
      return st;
  }
  return t.end(__LINE__);
}

// Removes a stream with what belongs to it. The steps depend on their order: timelines first, then
// the event, then reading the stream's oid for the entry, then the folders, the stream itself, and
// last the entry. A replay skips the timelines and takes the stream and event from its entry.
tbs_status_t sfm_stream_delete(vobh_t v, tbs_dbid_t stream, const vob_event_info_t *event,
                               const vob_oplog_ent_t *entry) {
  static const char kName[] = "sfm_stream_delete";
  vob::trace_called(sfm_stream_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && stream == 0))
    return sfm_stream_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, sfm_stream_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, sfm_stream_w::kSubsystem, kName, sfm_stream_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::sfm::level_gate(f, "rmstream", __LINE__)) != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {
        {sfm_stream_w::kRm205, sfm_stream_w::kMinLevel, "rmstream"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmstream.stream_oid, &stream, __LINE__)) != 0) return st;
    // The lookup can succeed and still yield 0, which means the stream is not known here; going on
    // would run the deletion with no object.
    if (stream == 0)
      return f.failed(sfm_stream_w::invalid(kName, __LINE__, TBS_ST_ERROR), __LINE__);
    event = f.event();
  }
  if ((st = sfm_stream_w::traced_kind(f, stream, __LINE__)) != 0) return st;
  char name[vob::sfm::kNameSize] = "";
  if ((st = f.check(map_obj_get_name(v, stream, sizeof name, name), __LINE__)) != 0) return st;
  // Tested before the first timeline is touched, so a refused caller has changed nothing.
  if ((st = f.check(acc_check_rm_sfm_vob_obj(v, stream, sfm_stream_w::kMtypeStream), __LINE__)) !=
      0)
    return st;
  if (!f.replaying()) {
    // The timelines go first, each its own logged deletion; a replay gets theirs as entries.
    ob_cursor_t *cursor = nullptr;
    // The cursor starts out null, so at least one call is needed; after that, a cursor still set
    // means there is more to fetch. If the first call gives 16 dbids and keeps the cursor, those
    // 16 timelines are deleted before the second call reuses the array.
    do {
      tbs_dbid_t batch[sfm_stream_w::kTimelineBatch];
      int32_t count = 0;
      st = sfm_stream_next_timelines(v, stream, &cursor, sfm_stream_w::kTimelineBatch, batch,
                                     &count);
      // The status is part of the loop condition, so the first failed deletion stops this loop and
      // the outer one, and a failed fetch deletes nothing.
      for (int32_t i = 0; st == 0 && i < count; ++i)
        st = sfm_timeline_delete(v, batch[i], event, nullptr);
    } while (st == 0 && cursor != nullptr);
    // Still set only when the loop stopped on an error; a complete run ends with the cursor null.
    // The close status is dropped so that the original error is the one reported.
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    if ((st = f.check(st, __LINE__)) != 0) return st;
  }
  char comment[sfm_stream_w::kCommentSize] = "";
  if (!f.replaying()) sfm_stream_w::format_text(comment, sfm_stream_w::kDestroyed, name);
  tbs_dbid_t vob_obj = 0, ev = 0;
  // The event goes on this object because the stream is about to be deleted.
  if ((st = f.check(map_get_wk_obj(v, sfm_stream_w::kWkVobObject, &vob_obj), __LINE__)) != 0)
    return st;
  if ((st = f.check(
           obj_add_event_com(v, vob_obj, sfm_stream_w::kEvDestroySub, sfm_stream_w::kOpRmstream, 0,
                             event, comment, sfm_stream_w::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  // The oid has to be read before obj_delete below, because the entry is appended only after the
  // stream is gone.
  if (replicated && !f.replaying()) {
    d.op = sfm_stream_w::kRm205;
    if ((st = f.check(map_obj_get_oid(v, stream, &d.u.rmstream.stream_oid), __LINE__)) != 0)
      return st;
  }
  // The folders are found through the stream's own record, so they must go before the stream. The
  // name cache action comes last, once the deletions have succeeded.
  if ((st = f.check(sfm_stream_delete_internal_folders(v, stream, event), __LINE__)) != 0 ||
      (st = f.check(obj_delete(v, stream, event), __LINE__)) != 0 ||
      (st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0)
    return st;
  // Both kinds of call append only in a replicated database; a replay passes null because it has
  // no new payload.
  if (replicated && (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

}  // extern "C"
