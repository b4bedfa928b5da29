// Activity-type writes: creation, redefinition and deletion, each one logged write that takes
// its arguments from a received entry in replay; the deletion of a type's activities; the
// predefined types of a new process VOB with their process elements and default process
// definitions; the lock of the qsm-root type.
#include <cstring>

#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "sfm_create_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/act.h"
#include "vob/activity/actype.h"
#include "vob/activity/procdef_w.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"

namespace {
namespace actype_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

// Also the trace subsystem whose level 1 switches on the kind checks in traced_kind.
constexpr const char kSubsystem[] = "vob/actype";
constexpr const char kModule[] = "actype_w";
constexpr vob_mtype_t kMtypeActype = 27;
constexpr vob_mtype_t kMtypeFileElement = 5;
// Operation codes of the logged writes. Creation has two, one for each payload layout;
// redefinition and deletion have one each.
constexpr vob_oplog_op_t kMk150 = 150, kMk92 = 92, kMod95 = 95, kRm93 = 93;
constexpr vob_evkind_t kEvDestroySub = 2, kEvModify = 6;
constexpr vob_op_t kOpRmtype = 6, kOpModtype = 35;
constexpr int kCommentPrepend = 2;
// The number of activities that actype_delete_activities asks for in one read, and the size of its
// array.
constexpr int32_t kDeleteBatch = 32;
// format_text takes an array of exactly this size by reference, so each comment buffer in this
// module must be declared with it.
constexpr size_t kCommentSize = 1024;
// Numbers of well-known objects, looked up with map_get_wk_obj or bound with ob_set_wk_obj. 58 and
// 34 are also the type numbers of "qsm-root" and "activity" in actype_define_default, so these
// must stay in step.
constexpr vob_wkobj_t kWkVobObject = 1, kWkRootDir = 2, kWkDirEltype = 5, kWkProcEltype = 53,
                      kWkQsmRoot = 58, kWkActivity = 34, kWkActivityPdo = 52;
// Takes the place of a null or empty name format in both creation and redefinition.
constexpr const char kDefaultFormat[] = "%n%Nd";
// Names version 0 on the main branch, the same version to which actype_define_one_default attaches
// the process definition.
constexpr const char kDefaultSelector[] = "/main/0";
constexpr uint32_t kPredefinedFlag = 0x1;

// Indexes of the module's table.
enum : int {
  // Each value must equal the row's position in kRows, not its catalogue id.
  kCantTypeOfElement = 2,
  kNoProcEltype = 3,
  kNotProcessElement = 4,
  kBothOrNeither = 5,
  kElementRequired = 6,
  kSelectorUnresolved = 7,
  kChanged = 8,
  kReplicated = 9,
  kActivitiesExist = 10,
  kDefaultProcess = 11,
  kTrtypeRefs = 12,
  kDestroyed = 13,
  kProcessDirComment = 14,
  kDefaultElementComment = 15,
  kElementComment = 16,
  kRootTypeComment = 17,
  kTypeComment = 18,
  kLockComment = 19,
};

const imsg_msg_table_t *table() { return _actype_vob_msg_table_adr(); }

// Null and empty count alike as "not given"; the pairing rule for element and selector rests on
// this.
bool given(const char *s) { return s != nullptr && s[0] != '\0'; }

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Prints a message and fails the transaction with TBS_ST_ERROR. A name may be passed only for a
// row with one "%s", and must be passed for such a row: kBothOrNeither needs one, kElementRequired
// takes none.
tbs_status_t refuse(Trans &t, int index, int line, const char *name = nullptr) {
  if (name != nullptr)
    imsg_print(IMSG_KIND_ERROR, table(), index, name);
  else
    imsg_print(IMSG_KIND_ERROR, table(), index);
  return t.failed(TBS_ST_ERROR, line);
}

// Leaves an empty string when formatting fails, so callers can use the buffer as a comment without
// testing a status.
void format_text(char (&out)[kCommentSize], int index, const char *arg = nullptr) {
  const int n = arg != nullptr ? imsg_snprintf(out, sizeof out, table(), index, arg)
                               : imsg_snprintf(out, sizeof out, table(), index);
  if (n < 0) out[0] = '\0';
}

// With "vob/actype" traced at level 1: `obj` must be given (unless `optional`) and be an
// activity type.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, int line, bool optional = false) {
  // Without the trace this returns success unchecked, so callers can't count on it to reject an
  // object of another kind.
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  // A zero id passes only where the caller declares it optional, as actype_set_info does for the
  // supertype of a root type.
  if (obj == 0) return optional ? 0 : t.failed(invalid(t.routine(), line, TBS_ST_ERROR), line);
  int32_t m = 0;
  if (tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &m), line); st != 0) return st;
  if (m != kMtypeActype) {
    tbs_log_int_error(kSubsystem, vob::vob_table(), 0, kModule, line, nullptr, t.routine(),
                      utl_mtype_to_str(m));
    return t.failed(TBS_ST_ERROR, line);
  }
  return 0;
}

}  // namespace actype_w
}  // namespace

namespace vob::actype {

// Stores the record, the supertype and the mastership kind of `type`.
tbs_status_t actype_set_info(const vob_actype_info_t *info, vobh_t v, tbs_dbid_t type,
                             tbs_dbid_t supertype, vob_master_kind_t master_kind) {
  // The shared last step of creation and redefinition. It checks the process element and selector
  // first, then stores the record, the supertype and the mastership kind in one transaction, so a
  // failure at any of them fails the whole write. Callers pass the complete record, not just the
  // changed fields.
  static const char kName[] = "actype_set_info";
  vob::trace_called(actype_w::kSubsystem, kName);
  // The name generation rule arrives in `kind` and must be 1, 2 or 3; 0 or 4 is refused before
  // anything is read.
  if (v == nullptr || type == 0 || info == nullptr || info->kind < 1 || info->kind > 3)
    return actype_w::invalid(kName, __LINE__);
  vob::logw::Trans t(v, actype_w::kSubsystem, kName, actype_w::kModule);
  const tbs_dbid_t element = info->proc_dbid;
  // An element of zero means the process is inherited, so there is no element type to check.
  if (element != 0) {
    tbs_dbid_t eltype = 0, wanted = 0;
    tbs_status_t st = map_obj_get_type(v, element, &eltype);
    if (st != 0) {
      // The message has its own "%s" for the reason, so the status is turned into text here and
      // not just returned.
      imsg_print(IMSG_KIND_ERROR, actype_w::table(), actype_w::kCantTypeOfElement,
                 tbs_strerror(st));
      return t.failed(st, __LINE__);
    }
    if ((st = map_get_wk_obj(v, actype_w::kWkProcEltype, &wanted)) != 0) {
      imsg_print(IMSG_KIND_ERROR, actype_w::table(), actype_w::kNoProcEltype,
                 map_get_any_vob_name(v));
      return t.failed(st, __LINE__);
    }
    // The element must be of the VOB's own well-known process element type; another file element
    // type is refused even though it has versions.
    if (eltype != wanted) return actype_w::refuse(t, actype_w::kNotProcessElement, __LINE__);
  }
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = actype_w::traced_kind(t, supertype, __LINE__, true)) != 0) return st;
  const bool has_selector = actype_w::given(info->ver_selector);
  // Element and selector go together or are both absent. Element 0 with "" passes and means both
  // are inherited; element 0 with "/main/0", or an element with "", is refused.
  if ((element != 0) != has_selector) {
    char name[vob::sfm::kNameSize] = "";
    // The name only serves the message, so failing to read it leaves the name blank and doesn't
    // replace the refusal.
    if (obj_get_name_sil(v, type, sizeof name, name) != 0) name[0] = '\0';
    return actype_w::refuse(t, actype_w::kBothOrNeither, __LINE__, name);
  }
  if (element != 0) {
    int32_t m = 0;
    if ((st = t.check(map_obj_get_mtype(v, element, &m), __LINE__)) != 0) return st;
    if (m != actype_w::kMtypeFileElement)
      return actype_w::refuse(t, actype_w::kElementRequired, __LINE__);
    tbs_dbid_t version = 0;
    st = elem_idstr_to_version(v, element, info->ver_selector, &version);
    // A selector that matches no version now only gives a warning, and the definition is stored
    // with it as text. Any other error stops the write.
    if (st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_WARNING, actype_w::table(), actype_w::kSelectorUnresolved,
                 info->ver_selector);
    else if (st != 0)
      return t.failed(st, __LINE__);
  }
  if ((st = t.check_db(db_actype_set_info(t.dbh(), type, info), __LINE__)) != 0) return st;
  // A supertype of zero is skipped, which leaves a root type without one.
  if (supertype != 0 && (st = t.check(type_set_supertype(v, type, supertype), __LINE__)) != 0)
    return st;
  if ((st = t.check(type_set_master_kind(v, type, master_kind), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

// The directory element "processes" in the VOB root, marked predefined.
tbs_status_t actype_define_process_dir(const vob_event_info_t *event, vobh_t v,
                                       tbs_dbid_t *directory) {
  // Makes the directory under the latest version on the root directory's main branch, and hands
  // its id back in `directory`. Both the element and its predefined flag are written inside one
  // transaction, so the directory isn't committed without the flag.
  static const char kName[] = "actype_define_process_dir";
  vob::trace_called(actype_w::kSubsystem, kName);
  vob::logw::Trans t(v, actype_w::kSubsystem, kName, actype_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t root = 0, branch = 0, latest = 0, eltype = 0;
  // Each lookup feeds the next: root directory, its main branch, then the latest version there,
  // which is where the new element gets its name.
  if ((st = t.check(map_get_wk_obj(v, actype_w::kWkRootDir, &root), __LINE__)) != 0 ||
      (st = t.check(elem_get_main_branch(v, root, &branch), __LINE__)) != 0 ||
      (st = t.check(branch_get_latest_ver(v, branch, &latest), __LINE__)) != 0 ||
      (st = t.check(map_get_wk_obj(v, actype_w::kWkDirEltype, &eltype), __LINE__)) != 0)
    return st;
  // A copy, because the comment is replaced and the caller uses the same event again for the types
  // that follow.
  vob_event_info_t own = *event;
  char comment[actype_w::kCommentSize] = "";
  actype_w::format_text(comment, actype_w::kProcessDirComment);
  own.comment = comment;
  if ((st = t.check(elem_create_cat(v, latest, "processes", eltype, 0, tbs_fmode_t(-1), 0, &own,
                                    0, nullptr, directory),
                    __LINE__)) != 0)
    return st;
  // Needs the id that elem_create_cat has just stored in `directory`, so it can't come earlier.
  if ((st = t.check(obj_set_flag(v, *directory, actype_w::kPredefinedFlag, 1), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// The default process definition of a predefined type: five states from "Waiting" to
// "Abandoned", `flags` its flag word.
tbs_status_t init_default_std_and_proc(vobh_t v, uint32_t flags, vob_procdef_rec_t *d,
                                       vob_procdef_obj_group_t (&states)[5],
                                       tbs_oid_t (&next)[3], char *name) {
  // Fills `d`, but `d` keeps pointers into the caller's `states`, `next` and `name`. All three
  // must live until the definition has been stored; actype_define_one_default keeps them as locals
  // for that reason.
  static constexpr vob_wkobj_t kStates[5] = {46, 47, 48, 49, 50};
  tbs_oid_t oids[5]{};
  // All object ids are collected first, because each state below may point to the one after it.
  for (int i = 0; i < 5; ++i) {
    tbs_dbid_t state = 0;
    if (tbs_status_t st = map_get_wk_obj(v, kStates[i], &state); st != 0) return st;
    if (tbs_status_t st = map_obj_get_oid(v, state, &oids[i]); st != 0) return st;
  }
  // Clears the fields that aren't set below, so the caller's old content can't get into the stored
  // definition.
  memset(d, 0, sizeof *d);
  d->word1 = 2;
  d->text1 = name;
  // Values per state, by position. The fourth and fifth share 3 in the first word and differ only
  // in the second, 0 against 1.
  static constexpr uint32_t kA[5] = {0, 1, 2, 3, 3}, kB[5] = {0, 0, 0, 0, 1};
  for (int i = 0; i < 5; ++i) {
    states[i] = vob_procdef_obj_group_t{};
    states[i].oid = oids[i];
    states[i].word1 = kA[i];
    states[i].word2 = kB[i];
    // Only the first three states have a successor: 46 leads to 47, 47 to 48 and 48 to 49. States
    // 49 and 50 keep a count of zero and so end the chain; `next` needs just three places.
    if (i < 3) {
      next[i] = oids[i + 1];
      states[i].count = 1;
      states[i].oids = &next[i];
    }
  }
  d->group_count = 5;
  d->groups = states;
  d->word7 = flags;
  return 0;
}

// One row of the predefined types: what to create and which well-known number the finished type is
// bound to.
struct Predefined {
  const char *type;
  const char *element;
  vob_wkobj_t type_number;
  uint32_t flags;
  vob_wkobj_t element_number;  // 0: the element is only marked predefined
};

// One predefined type with its process element and default process definition.
tbs_status_t actype_define_one_default(const Predefined &p, vobh_t v, tbs_dbid_t directory,
                                       const vob_event_info_t *event) {
  // Creates the process element, marks it, attaches the default definition to its version 0,
  // creates the type that refers to that version, and last binds the type to its well-known
  // number. It never starts a transaction of its own, so each step commits by itself and a failure
  // leaves the earlier steps done; the caller must be ready to discard the VOB.
  static const char kName[] = "actype_define_one_default";
  vob::trace_called(actype_w::kSubsystem, kName);
  vob::logw::Trans t(v, actype_w::kSubsystem, kName, actype_w::kModule);
  int kind = 0;
  tbs_status_t st = map_get_vob_type(v, &kind);
  if (st != 0) return t.failed(st, __LINE__);
  vob_event_info_t own = *event;
  tbs_uuid_t uuid{};
  // The identifier is generated anew on each call, so every predefined type's definition gets its
  // own.
  if ((st = tbs_uuid_gen(&uuid)) != 0) return t.failed(st, __LINE__);
  char title[actype_w::kCommentSize] = "";
  actype_w::format_text(title, actype_w::kDefaultProcess);
  vob_procdef_rec_t def{};
  vob_procdef_obj_group_t states[5];
  tbs_oid_t next[3];
  // Done before anything is created, so a missing state object stops the call with nothing
  // written.
  if ((st = init_default_std_and_proc(v, p.flags, &def, states, next, title)) != 0)
    return t.failed(st, __LINE__);
  tbs_dbid_t branch = 0, latest = 0, eltype = 0, element = 0, main = 0, version0 = 0, made = 0;
  // The latest version of the process directory is read again for each type, not kept from the
  // type before.
  if ((st = t.check(elem_get_main_branch(v, directory, &branch), __LINE__)) != 0 ||
      (st = t.check(branch_get_latest_ver(v, branch, &latest), __LINE__)) != 0 ||
      (st = t.check(map_get_wk_obj(v, actype_w::kWkProcEltype, &eltype), __LINE__)) != 0)
    return st;
  // Only chooses the comment texts. In a VOB of kind 1 "activity" gets the root type wording; in
  // kind 2 it is described by name like the others.
  const bool root_activity = p.type_number == actype_w::kWkActivity && kind == 1;
  char comment[actype_w::kCommentSize] = "";
  if (root_activity) format_text(comment, actype_w::kDefaultElementComment);
  else format_text(comment, actype_w::kElementComment, p.type);
  // `own` points to the buffer and not to a copy of the text, so refilling `comment` further down
  // also changes the comment of the later steps.
  own.comment = comment;
  if ((st = t.check(elem_create_cat(v, latest, p.element, eltype, 0, 0444, 0, &own, 0, nullptr,
                                    &element),
                    __LINE__)) != 0)
    return st;
  // An element with a number of its own becomes a well-known object; the others only get the
  // predefined flag. "activity.pdo" takes the first path, "folder.pdo" the second.
  st = p.element_number != 0 ? ob_set_wk_obj(v, p.element_number, element, 1, nullptr)
                             : obj_set_flag(v, element, actype_w::kPredefinedFlag, 1);
  if ((st = t.check(st, __LINE__)) != 0) return st;
  // The element's version 0 already exists once the element does, and that is the version the
  // definition is tied to.
  if ((st = t.check(elem_get_main_branch(v, element, &main), __LINE__)) != 0 ||
      (st = t.check(branch_get_ver(v, main, 0, &version0), __LINE__)) != 0)
    return st;
  // From here the event describes the type, no longer the element; both remaining creations use
  // this text.
  if (root_activity) format_text(comment, actype_w::kRootTypeComment);
  else format_text(comment, actype_w::kTypeComment, p.type);
  if ((st = t.check(procdef_assoc_with_ver(v, version0, &def, &uuid, &own, nullptr), __LINE__)) !=
      0)
    return st;
  // A root type without supertype, with mastership kind 1 and rule 3. The null format makes
  // actype_create store the default one. Element and selector are both given, as its argument
  // check demands.
  if ((st = t.check(actype_create(v, p.type, 1, 0, 1, 3, nullptr, element,
                                  actype_w::kDefaultSelector, &own, nullptr, &made),
                    __LINE__)) != 0)
    return st;
  // Comes last because only now is the type's id known. actype_lock_default later finds "qsm-root"
  // through this binding.
  return t.check(ob_set_wk_obj(v, p.type_number, made, 1, nullptr), __LINE__);
}

}  // namespace vob::actype

extern "C" {

tbs_status_t actype_create(vobh_t v, const char *name, int root, tbs_dbid_t supertype,
                           vob_master_kind_t master_kind, vob_namegen_rule_t rule,
                           const char *format, tbs_dbid_t element, const char *selector,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *type) {
  // Serves both a local creation and the replay of a received entry. With an entry, the caller's
  // name, supertype, format, element, selector and event are replaced by those of the entry.
  // `type` receives the new id only if the whole write ends well, and is zero otherwise.
  static const char kName[] = "actype_create";
  vob::trace_called(actype_w::kSubsystem, kName);
  if (type != nullptr) *type = 0;
  // The rules on the arguments hold only for a local call, since a replay overwrites them. Locally
  // a type needs a name, a supertype unless it is a root, and element and selector either both or
  // neither.
  if (v == nullptr || type == nullptr ||
      (entry == nullptr && (!actype_w::given(name) || (root == 0 && supertype == 0) ||
                            actype_w::given(selector) != (element != 0))))
    return actype_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, actype_w::kSubsystem, kName, actype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    // Two operations are accepted: 150, which is written at feature level 2 and above, and 92,
    // written below that.
    static constexpr vob::logw::Kind kKinds[] = {{actype_w::kMk150, 2, "mkactype"},
                                                 {actype_w::kMk92, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    tbs_oid_t super_oid{}, elem_oid{};
    // The two payload layouts are distinct types with the same field names, so one generic lambda
    // reads both. Only the file status differs and is handled outside it.
    auto take = [&](const auto &r) {
      oid = r.actype_oid;
      name = r.name_p;
      super_oid = r.supertype_oid;
      master_kind = r.master_kind;
      rule = r.namegen_rule;
      format = r.namegen_format_p;
      elem_oid = r.proc_elem_oid;
      selector = r.proc_ver_sel_p;
    };
    if (p.op == actype_w::kMk150) {
      take(p.u.mkactype);
      received = p.u.mkactype.obj_fstat;
    } else {
      take(p.u.mkactype_v3);
      // The older layout holds the file status in another form, which is converted so that the
      // owner is set up the same way for both operations.
      tbs_fstat_cvt_to_db(&p.u.mkactype_v3.obj_fstat, 1, &received);
    }
    // The check at the head let a null name through because an entry was given, so it is repeated
    // on the received one.
    if (name == nullptr) return f.failed(actype_w::invalid(kName, __LINE__), __LINE__);
    // An entry identifies objects by object id; they are turned into this database's own ids
    // before use.
    if ((st = f.dbid_of(super_oid, &supertype, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(elem_oid, &element, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    // Only a local creation makes a new object id. A replay uses the one from the entry, so the
    // type has the same identity in each replica.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // "DB_DBID_NULL != master_dbid": a new object needs its master.
  if (master == 0) return f.failed(vob::logw::unexpected(actype_w::kModule, __LINE__), __LINE__);
  if ((st = f.check(acc_check_mktype(v, actype_w::kMtypeActype, 0), __LINE__)) != 0) return st;
  char checked[vob::sfm::kNameSize] = "";
  // The object is created with the name in `checked`, while the log payload further down carries
  // `name` as it was passed.
  if ((st = vob::sfm::new_name(f, actype_w::kMtypeActype, name, checked)) != 0) return st;
  vob::sfm::Owner owner;
  // In replay the owner is built from the received file status; a local creation passes null.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &received : nullptr, &owner)) != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, actype_w::kMtypeActype, 0, master, event,
                                        &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // Kept in a variable because both the stored record and the log payload use it, so replicas
  // receive the default already filled in.
  const char *stored_format = actype_w::given(format) ? format : actype_w::kDefaultFormat;
  vob_actype_info_t info{};
  info.kind = rule;
  // The name format travels in the field `proc_elem_name`; the process element itself is in
  // `proc_dbid`.
  info.proc_elem_name = const_cast<char *>(stored_format);
  // A new type starts its count at zero, whereas actype_redefine has to carry the existing one
  // over.
  info.count = 0;
  info.proc_dbid = element;
  info.ver_selector = const_cast<char *>(selector != nullptr ? selector : "");
  // Runs after the object exists, as it needs its id. It makes the remaining checks on element and
  // selector, so a bad pair in a received entry is refused here, inside this write.
  if ((st = f.check(vob::actype::actype_set_info(&info, v, made, supertype, master_kind),
                    __LINE__)) != 0)
    return st;
  // Three cases: a replay logs without a payload, a local write in a replicated VOB appends a
  // payload, and a local write in an unreplicated VOB appends nothing.
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      int32_t level = 0;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      // The payload must name objects by object id, because the database ids used here mean
      // nothing in another replica.
      tbs_oid_t super_oid{}, elem_oid{};
      if ((st = f.oid_of(supertype, &super_oid, __LINE__)) != 0 ||
          (st = f.oid_of(element, &elem_oid, __LINE__)) != 0)
        return st;
      vob_oplog_data_t d{};
      // The counterpart of `take`: whatever is filled in here must be read there, or a replaying
      // replica creates a different type.
      auto fill = [&](auto &p) {
        p.actype_oid = oid;
        p.name_p = const_cast<char *>(name);
        p.supertype_oid = super_oid;
        p.master_kind = master_kind;
        p.namegen_rule = rule;
        p.namegen_format_p = const_cast<char *>(stored_format);
        p.proc_elem_oid = elem_oid;
        p.proc_ver_sel_p = const_cast<char *>(selector != nullptr ? selector : "");
        p.globalness = 0;
      };
      // The feature level decides the layout, with the same bound of 2 that the table of accepted
      // operations gives for 150.
      if (level >= 2) {
        d.op = actype_w::kMk150;
        fill(d.u.mkactype);
        st = vob::sfm::payload_fstat(f, owner, &d.u.mkactype.obj_fstat);
      } else {
        d.op = actype_w::kMk92;
        fill(d.u.mkactype_v3);
        st = vob::sfm::payload_fstat(f, owner, &d.u.mkactype_v3.obj_fstat);
      }
      // Skipped when the file status couldn't be filled in; the test below the block then returns
      // that status.
      if (st == 0) st = f.append(&d, created, __LINE__);
    }
  }
  if (st != 0) return st;
  *type = made;
  // If the transaction can't be ended the type doesn't exist, so the id handed out just before is
  // taken back.
  if ((st = f.end(__LINE__)) != 0) *type = 0;
  return st;
}

tbs_status_t actype_redefine(vobh_t v, tbs_dbid_t type, tbs_dbid_t supertype,
                             vob_master_kind_t master_kind, vob_namegen_rule_t rule,
                             const char *format, tbs_dbid_t element, const char *selector,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  // Replaces the whole definition: fields the caller leaves empty are not kept from the old one
  // but reset, the format to its default and an absent element and selector to inheritance. Only
  // the count survives. Works for a local call and for the replay of an entry.
  static const char kName[] = "actype_redefine";
  vob::trace_called(actype_w::kSubsystem, kName);
  // Unlike creation, a local redefinition must name a supertype; there is no root case.
  if (v == nullptr || (entry == nullptr && (type == 0 || supertype == 0)))
    return actype_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, actype_w::kSubsystem, kName, actype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{actype_w::kMod95, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modactype;
    // In replay the type to be changed also comes from the entry, so the caller's `type` is
    // ignored.
    if ((st = f.dbid_of(p.actype_oid, &type, __LINE__)) != 0 ||
        (st = f.dbid_of(p.supertype_oid, &supertype, __LINE__)) != 0 ||
        (st = f.dbid_of(p.proc_elem_oid, &element, __LINE__)) != 0)
      return st;
    master_kind = p.master_kind;
    rule = p.namegen_rule;
    format = p.namegen_format_p;
    selector = p.proc_ver_sel_p;
    event = f.event();
  }
  // Must follow the replay block, because only then is `type` known in both cases.
  if ((st = actype_w::traced_kind(f, type, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_simple_modify(actype_w::kOpModtype, v, type, 0), __LINE__)) != 0)
    return st;
  vob_actype_info_t current{};
  // Read before the write because the record is stored as a whole: without the old count it would
  // be overwritten.
  if ((st = f.check_db(db_actype_get_info(f.dbh(), type, &current), __LINE__)) != 0) return st;
  vob_actype_info_t info{};
  info.kind = rule;
  info.proc_elem_name =
      const_cast<char *>(actype_w::given(format) ? format : actype_w::kDefaultFormat);
  info.count = current.count;
  info.proc_dbid = element;
  info.ver_selector = const_cast<char *>(selector != nullptr ? selector : "");
  // The status is held back until `current` has been released, so the record is freed on failure
  // too.
  st = vob::actype::actype_set_info(&info, v, type, supertype, master_kind);
  (void)db_actype_free_info(f.dbh(), &current);
  if ((st = f.check(st, __LINE__)) != 0) return st;
  char text[actype_w::kCommentSize] = "";
  // In replay the text stays empty and the event that came with the entry is used as it is.
  if (!f.replaying()) actype_w::format_text(text, actype_w::kChanged);
  tbs_dbid_t ev = 0;
  // Done after the definition is stored, so a refused change leaves no event. The event's id in
  // `ev` is then passed to the log.
  if ((st = f.check(obj_add_event_com(v, type, actype_w::kEvModify, actype_w::kOpModtype, 0, event,
                                      text, actype_w::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  vob_oplog_data_t d{};
  if (!f.replaying()) {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      auto &p = d.u.modactype;
      d.op = actype_w::kMod95;
      p.master_kind = master_kind;
      p.namegen_rule = rule;
      // The format as the caller gave it: the replaying replica puts in the default itself.
      p.namegen_format_p = const_cast<char *>(format != nullptr ? format : "");
      p.proc_ver_sel_p = const_cast<char *>(selector != nullptr ? selector : "");
      p.globalness = 0;
      if ((st = f.oid_of(type, &p.actype_oid, __LINE__)) != 0 ||
          (st = f.oid_of(supertype, &p.supertype_oid, __LINE__)) != 0 ||
          (st = f.oid_of(element, &p.proc_elem_oid, __LINE__)) != 0)
        return st;
    }
  }
  if ((st = f.log(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

tbs_status_t actype_delete_activities(vobh_t v, tbs_dbid_t type, const vob_event_info_t *event) {
  // Deletes in batches and opens no transaction around them, so activities already deleted stay
  // deleted when a later one fails. The first error ends the work and is returned.
  static const char kName[] = "actype_delete_activities";
  vob::trace_called(actype_w::kSubsystem, kName);
  if (v == nullptr || type == 0) return actype_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype_w::kModule)) return TBS_ST_ERROR;
  if (imsg_trace_wanted(actype_w::kSubsystem, 1)) {
    // This transaction exists only for the traced kind check and is ended before the deletions
    // start.
    vob::logw::Trans t(v, actype_w::kSubsystem, kName, actype_w::kModule);
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st == 0) st = actype_w::traced_kind(t, type, __LINE__);
    if (st == 0) st = t.end(__LINE__);
    if (st != 0) return st;
  }
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[actype_w::kDeleteBatch];
  tbs_status_t st = 0;
  do {
    int32_t n = 0;
    // The cursor carries the position from one batch to the next; it starts as null and turns null
    // again when the reading is over.
    if ((st = actype_next_objs(v, type, &cursor, actype_w::kDeleteBatch, batch, &n)) != 0) break;
    for (int32_t i = 0; cursor != nullptr && i < n && st == 0; ++i)
      st = act_delete(v, batch[i], 0, nullptr, 0, event, nullptr);
  } while (st == 0 && cursor != nullptr);
  // Reached with an open cursor only after a failure. The result of closing is dropped so that the
  // first error is the one returned.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

tbs_status_t actype_delete(vobh_t v, tbs_dbid_t type, int with_activities,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  // Refuses the type while a trigger type's restriction list or an activity still refers to it.
  // With `with_activities` the work is split into two transactions with the deletion of the
  // activities between them, so a later failure does not bring the activities back.
  static const char kName[] = "actype_delete";
  vob::trace_called(actype_w::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && type == 0)) return actype_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, actype_w::kSubsystem, kName, actype_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{actype_w::kRm93, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmactype.type_oid, &type, __LINE__)) != 0) return st;
    event = f.event();
  }
  // In replay `type` has only just been read from the entry, hence the check here and not at the
  // head.
  if ((st = actype_w::traced_kind(f, type, __LINE__)) != 0) return st;
  char name[vob::sfm::kNameSize] = "";
  // Read while the type still exists; the refusals and the event comment below need it.
  if ((st = f.check(obj_get_name_sil(v, type, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_simple_modify(actype_w::kOpRmtype, v, type, 0), __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // Refuses replays as well as local calls, and before any activity is touched.
  if (replicated) return actype_w::refuse(f, actype_w::kReplicated, __LINE__);
  // A restriction list keeps the type whatever happens to its activities, so it is asked
  // before any activity goes: otherwise their deletion would be committed and the type still
  // refused.
  int refd = 0;
  if ((st = f.check(type_refd_by_trtype(v, type, &refd), __LINE__)) != 0) return st;
  if (refd) return actype_w::refuse(f, actype_w::kTrtypeRefs, __LINE__, name);
  if (with_activities) {
    // The checks made so far end with this transaction, as the activities are deleted outside it.
    if ((st = f.end(__LINE__)) != 0) return st;
    if ((st = actype_delete_activities(v, type, event)) != 0) return st;
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    // Must follow the restart, since the work between the two transactions was not covered by
    // either.
    if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
  }
  int exist = 0;
  // Asked in both cases. Without `with_activities` it is the main guard; with it, it catches
  // activities that were created while no transaction was open.
  if ((st = f.check(type_objs_exist(v, type, &exist), __LINE__)) != 0) return st;
  if (exist) return actype_w::refuse(f, actype_w::kActivitiesExist, __LINE__, name);
  // The first answer may be out of date after the gap between the transactions, so it is asked
  // again in the one that deletes the type.
  if ((st = f.check(type_refd_by_trtype(v, type, &refd), __LINE__)) != 0) return st;
  if (refd) return actype_w::refuse(f, actype_w::kTrtypeRefs, __LINE__, name);
  char text[actype_w::kCommentSize] = "";
  if (!f.replaying()) actype_w::format_text(text, actype_w::kDestroyed, name);
  tbs_dbid_t vob_obj = 0, ev = 0;
  // The event is recorded on the VOB object because the type itself is about to disappear.
  if ((st = f.check(map_get_wk_obj(v, actype_w::kWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  if ((st = f.check(obj_add_event_com(v, vob_obj, actype_w::kEvDestroySub, actype_w::kOpRmtype, 0,
                                      event, text, actype_w::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check(obj_delete(v, type, event), __LINE__)) != 0) return st;
  // Follows the deletion inside the same transaction, so the cache is dealt with before the new
  // state is committed.
  if ((st = f.check(map_name_cache_action(v, 3), __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

tbs_status_t actype_define_default(vobh_t v, int32_t current, int32_t level,
                                   const vob_event_info_t *event) {
  // Creates the process directory and then the predefined types in it. At level 0 or below nothing
  // is made; from level 1 there is the directory and "activity"; at level 2 a VOB of kind 2 also
  // gets the seven project types, eight in all.
  static const char kName[] = "actype_define_default";
  // Columns follow Predefined: type, element, type number, flags, element number. The last is 0
  // throughout, so these elements are only flagged; the flags of 1 end up in the definition's flag
  // word.
  static constexpr vob::actype::Predefined kProject[] = {
      {"folder", "folder.pdo", 55, 0, 0},         {"project", "project.pdo", 56, 0, 0},
      {"stream", "stream.pdo", 57, 1, 0},         {"qsm-root", "qsm-root.pdo", 58, 0, 0},
      {"component", "component.pdo", 61, 1, 0},   {"timeline", "timeline.pdo", 62, 1, 0},
      {"internal", "internal.pdo", 63, 0, 0}};
  // Kept apart from the others since it is made in both kinds of VOB and its element has a
  // well-known number.
  static constexpr vob::actype::Predefined kActivity = {
      "activity", "activity.pdo", actype_w::kWkActivity, 0, actype_w::kWkActivityPdo};
  vob::trace_called(actype_w::kSubsystem, kName);
  if (v == nullptr) return actype_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype_w::kModule)) return TBS_ST_ERROR;
  // The predefined types come with the VOB itself; a raise of an existing VOB makes none.
  if (current != -1) return 0;
  // No transaction is held across the steps: each process element's data is made by its type
  // manager, which runs only while none is open.  A failure here fails the VOB's creation,
  // which takes the whole new VOB back.
  if (map_db_trans_in_progress(v) != 0) return vob::logw::unexpected(actype_w::kModule, __LINE__);
  // The steps below copy `*ev`, so they take the event that EventOf yields and not the caller's
  // pointer.
  vob::type::EventOf own(v, event);
  const vob_event_info_t *ev = nullptr;
  tbs_status_t st = own.get(&ev);
  if (st != 0) return st;
  int kind = 0;
  if ((st = map_get_vob_type(v, &kind)) != 0) return st;
  tbs_dbid_t directory = 0;
  if (current < 1 && level >= 1) {
    // The directory must come first: its id is where every predefined element is put.
    if ((st = vob::actype::actype_define_process_dir(ev, v, &directory)) != 0 ||
        (st = vob::actype::actype_define_one_default(kActivity, v, directory, ev)) != 0)
      return st;
  }
  // Level 2 implies that the block above has run, so `directory` is set here.
  if (current < 2 && level >= 2 && kind == 2) {
    for (const auto &p : kProject)
      if ((st = vob::actype::actype_define_one_default(p, v, directory, ev)) != 0) return st;
  }
  return 0;
}

tbs_status_t actype_lock_default(vobh_t v, const vob_event_info_t *event) {
  // Finds the type through its well-known number, so actype_define_default must already have
  // created it; that happens only in a VOB of kind 2 at level 2 or above. Otherwise the failed
  // lookup is returned and nothing is locked.
  static const char kName[] = "actype_lock_default";
  vob::trace_called(actype_w::kSubsystem, kName);
  if (v == nullptr) return actype_w::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, actype_w::kModule)) return TBS_ST_ERROR;
  // The lock makes a transaction of its own: none may be open here.
  if (map_db_trans_in_progress(v) != 0) return vob::logw::unexpected(actype_w::kModule, __LINE__);
  vob::type::EventOf given_event(v, event);
  const vob_event_info_t *ev = nullptr;
  if (tbs_status_t st = given_event.get(&ev); st != 0) return st;
  // Copied to replace the comment without changing the caller's event; the buffer it points to
  // lives until obj_lock has returned.
  vob_event_info_t own = *ev;
  char comment[actype_w::kCommentSize] = "";
  actype_w::format_text(comment, actype_w::kLockComment);
  own.comment = comment;
  tbs_dbid_t type = 0;
  if (tbs_status_t st = map_get_wk_obj(v, actype_w::kWkQsmRoot, &type); st != 0) return st;
  return obj_lock(v, type, 1, 0, nullptr, 0, &own, 1, nullptr);
}

}  // extern "C"
