// Activity creation, one logged write (kind 151 from feature level 2, 96 below): the object
// with its creation event, its info record, time stamp and default process variables, the
// parent's has-children flag and the entry; the checks it shares with the state machine and
// the update (an assignment, a parent tree, the waiting or ready state of a definition); and
// the predefined activities, folders and legacy objects a new VOB gets.
#include <cstring>
#include <string>
#include <vector>

#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "ks/pfm.h"
#include "sfm_create_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/actype.h"
#include "vob/activity/procdef.h"
#include "vob/activity/procdef_w.h"
#include "vob/activity/state.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_name.h"
#include "vob/version/ver.h"

namespace {
namespace act_w_create {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "act_w_create";

// Feature levels below 2 log kind 96 and levels from 2 log kind 151; replay accepts both.
constexpr vob_oplog_op_t kLogMk151 = 151, kLogMk96 = 96;
constexpr int32_t kOpMkactivity = 58;
constexpr vob_mtype_t kMtypeLegacy = 42;
constexpr vob_act_update_t kCreateMask = 0x3F70FD;
// Stands for an effort nobody has set: act_create stores it in the second effort count of each new
// record, and the predefined activities pass it as their planned effort.
constexpr uint32_t kUnsetEffort = 0xFFFFFFFFu;
constexpr size_t kNameSize = 256;
constexpr size_t kSelectorSize = 1024;

// Indexes of the activity table.
enum : int {
  kMsgOtherElement = 0,
  kMsgPredefinedWithOthers = 3,
  kMsgUserTwice = 7,
  kMsgCycle = 10,
  kMsgStateProblem = 18,
  kMsgNoStateOfType = 19,
  kMsgPredefinedInState = 50,
  kMsgParentNotActive = 64,
  kMsgParentClosed = 68,
  kMsgPredefined = 80,
  kMsgPredefinedLegacy = 90,
  kMsgNoParentFolder = 91,
  kMsgMovingToRootFolder = 92,
};

// Fills in this module's name, so callers give only the routine and line; the status can be
// replaced where EINVAL does not fit.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Null and empty text both count as not given, for the object's name as well as for a process
// variable's default.
bool given(const char *s) { return s != nullptr && s[0] != '\0'; }

// Lets act_validate_parent_tree tell a valid ancestor state from a damaged one, including the
// number 0 of a state type that is not well known.
bool known_sttype(vob_wkobj_t t) {
  return t == vob::actw::kWkWaiting || t == vob::actw::kWkReady || t == vob::actw::kWkActive ||
         t == vob::actw::kWkComplete || t == vob::actw::kWkAbandoned;
}

// The name of a state type for a message.
std::string sttype_name(vobh_t v, vob_wkobj_t number) {
  tbs_dbid_t sttype = 0;
  // A failed lookup falls back to the name of object 0, so that the message being built can still
  // be printed.
  if (map_get_wk_obj(v, number, &sttype) != 0) return vob::act::Name(v, 0).text;
  return vob::actw::name_of(v, sttype);
}

// What a creation settles before it writes: the definition, its instance and the first state.
struct Settled {
  // Owned by the creation: act_create releases it through its local Release object, whether settle
  // or the replay branch fetched it.
  vob_procdef_rec_t *def = nullptr;
  tbs_uuid_t uuid{};
  tbs_dbid_t version = 0;
  tbs_dbid_t state = 0;
  // Taken from the definition for a fresh creation and from the entry in a replay; ends up as
  // ACT_FLAG_ISOLATED in the record.
  bool isolated = false;
};

// The definition of a fresh creation, its first state and the references it makes.
tbs_status_t settle(Frame &f, tbs_dbid_t made, tbs_dbid_t actype, int root, tbs_dbid_t parent,
                    tbs_dbid_t procdef_version, Settled *s) {
  vobh_t v = f.vobh();
  tbs_status_t st = 0;
  s->version = procdef_version;
  // Without an explicit version the activity type supplies one. An explicit version must belong to
  // the element that holds the type's definition: if that element is 12, any version of element 12
  // passes and a version of element 15 is refused.
  if (procdef_version == 0) {
    if ((st = f.check(actype_find_procdef_ver(v, actype, &s->version), __LINE__)) != 0) return st;
  } else {
    tbs_dbid_t element = 0, of_version = 0;
    char selector[kSelectorSize] = "";
    if ((st = f.check(actype_find_procdef(v, actype, nullptr, &element, sizeof selector, selector),
                      __LINE__)) != 0 ||
        (st = f.check(ver_get_elem(v, procdef_version, &of_version), __LINE__)) != 0)
      return st;
    if (element != of_version) return vob::actw::refuse(f, __LINE__, kMsgOtherElement);
  }
  if ((st = f.check(procdef_fetch_for_ver(v, s->version, &s->uuid, &s->def), __LINE__)) != 0)
    return st;
  // Only the lowest bit of word7 matters here; the other bits are ignored.
  s->isolated = (s->def->word7 & 0x1u) != 0;
  int kind = 0;
  vob_wkobj_t type_number = 0;
  if ((st = f.check(map_get_vob_type(v, &kind), __LINE__)) != 0 ||
      (st = f.check(vob::act::wk_of(v, actype, &type_number), __LINE__)) != 0)
    return st;
  // In a VOB of this kind, any type other than the one numbered kWkActivityType starts in the
  // fixed active state. The return comes before the root and parent rules, so those do not apply
  // to such objects.
  if (kind == vob::actw::kVobKindSfm && type_number != vob::actw::kWkActivityType)
    return vob::actw::wk(f, vob::actw::kWkActiveState, &s->state, __LINE__);
  if (root != 0) return vob::actw::wk(f, vob::actw::kWkReadyState, &s->state, __LINE__);
  vob_wkobj_t parent_type = 0;
  if ((st = f.check(act_get_sttype_wkobj(v, parent, &parent_type), __LINE__)) != 0) return st;
  // Only an active parent lets the new activity start ready; under any other parent it starts
  // waiting. A complete or abandoned parent also yields waiting here, but the tree check at the
  // end then refuses it.
  const vob_wkobj_t wanted =
      parent_type == vob::actw::kWkActive ? vob::actw::kWkReady : vob::actw::kWkWaiting;
  // `made` serves only to name the new activity in an error message; the search itself runs over
  // the definition's states.
  if ((st = f.check(act_find_wait_or_ready_state(v, made, s->def, wanted, &s->state), __LINE__)) !=
      0)
    return st;
  // The 1 refuses a complete or abandoned activity anywhere above. The 0 leaves out the cycle
  // test, which a new object does not need because nothing can have it as a parent yet.
  return f.check(act_validate_parent_tree(wanted, v, parent, 1, 0), __LINE__);
}

// One replayed creation's arguments in local terms.
struct Received {
  tbs_oid_t oid{};
  // The name and title point into the replayed entry's payload and are not copied, so they hold
  // only as long as that payload does.
  const char *name = nullptr;
  const char *title = nullptr;
  tbs_dbid_t actype = 0, parent = 0, role = 0, version = 0, state = 0;
  // act_create points its `users` argument at this vector's storage, so the structure must outlive
  // the record write and the list must not grow after that.
  std::vector<tbs_dbid_t> users;
  tbs_uuid_t uuid{};
  uint32_t effort = 0;
  time_t start = 0, end = 0, dtsm = 0;
  vob_sched_priority_t priority = 0;
  bool isolated = false;
  tbs_fstat_db_t fstat{};
  // Set when the logged parent folder was not found and the root folder took its place; act_create
  // then prints its two warnings.
  bool to_root_folder = false;
  // Kept as logged because the missing folder has no local id, and the warning can name it only by
  // this oid.
  tbs_oid_t parent_oid{};
};

// Both payload versions share these field names, so one template serves them. The file status is
// left to act_create because the two versions store it in different forms.
template <class P>
tbs_status_t take(Frame &f, const P &p, Received *r) {
  r->oid = p.activity_oid;
  r->name = p.name_p;
  r->title = p.title_p;
  r->uuid = p.proc_instance_uuid;
  r->effort = p.planned_duration;
  r->start = p.planned_start;
  r->end = p.planned_end;
  r->priority = p.priority;
  r->isolated = p.isolated != 0;
  r->dtsm = p.dtsm;
  r->parent_oid = p.parent_activity_oid;
  tbs_status_t st = f.dbid_of(p.actype_oid, &r->actype, __LINE__);
  if (st != 0) return st;
  // Stays 0 when the entry has no type or the type is an ordinary one, and the parent then takes
  // the strict path below.
  vob_wkobj_t type_number = 0;
  if (r->actype != 0 &&
      (st = f.check(vob::act::wk_of(f.vobh(), r->actype, &type_number), __LINE__)) != 0)
    return st;
  if (type_number == vob::actw::kWkFolderType || type_number == vob::actw::kWkProjectType) {
    // A folder or project whose parent folder this replica lacks goes to the root folder.
    bool known = true;
    if ((st = f.dbid_if_known(p.parent_activity_oid, &r->parent, &known, __LINE__)) != 0)
      return st;
    if (!known) {
      r->to_root_folder = true;
      if ((st = vob::actw::wk(f, vob::actw::kWkRootFolder, &r->parent, __LINE__)) != 0) return st;
    }
  } else if ((st = f.dbid_of(p.parent_activity_oid, &r->parent, __LINE__)) != 0) {
    return st;
  }
  if ((st = f.dbid_of(p.role_oid, &r->role, __LINE__)) != 0) return st;
  // The logged order is kept, because act_validate_setwork classifies an assignment by its first
  // user.
  for (int32_t i = 0; i < p.count; ++i) {
    tbs_dbid_t user = 0;
    if ((st = f.dbid_of(p.user_oid[i], &user, __LINE__)) != 0) return st;
    r->users.push_back(user);
  }
  if ((st = f.dbid_of(p.proc_ver_oid, &r->version, __LINE__)) != 0) return st;
  return f.dbid_of(p.state_oid, &r->state, __LINE__);
}

// The payload of a fresh creation.
template <class P>
tbs_status_t fill(Frame &f, P &p, const tbs_oid_t &oid, const char *name, const char *title,
                  tbs_dbid_t actype, tbs_dbid_t parent, tbs_dbid_t role,
                  const tbs_dbid_t *users, int32_t count, std::vector<tbs_oid_t> &user_oids,
                  const Settled &s, uint32_t effort, time_t start, time_t end,
                  vob_sched_priority_t priority, time_t dtsm) {
  p.activity_oid = oid;
  p.name_p = const_cast<char *>(name);
  // A null title is logged as an empty string, the same value the record gets.
  p.title_p = const_cast<char *>(title != nullptr ? title : "");
  tbs_status_t st = 0;
  if ((st = f.oid_of(actype, &p.actype_oid, __LINE__)) != 0 ||
      (st = f.oid_of(parent, &p.parent_activity_oid, __LINE__)) != 0 ||
      (st = f.oid_of(role, &p.role_oid, __LINE__)) != 0)
    return st;
  // The payload will point into this vector, so it belongs to the caller and has to live until the
  // entry is appended. It gets its full size first, and no later growth can move it.
  user_oids.assign(size_t(count), tbs_oid_t{});
  for (int32_t i = 0; i < count; ++i)
    if ((st = f.oid_of(users[i], &user_oids[size_t(i)], __LINE__)) != 0) return st;
  p.count = count;
  p.user_oid = user_oids.empty() ? nullptr : user_oids.data();
  // The settled version and state are logged, not just the type, so that a replay need not work
  // them out again.
  if ((st = f.oid_of(s.version, &p.proc_ver_oid, __LINE__)) != 0 ||
      (st = f.oid_of(s.state, &p.state_oid, __LINE__)) != 0)
    return st;
  p.proc_instance_uuid = s.uuid;
  p.planned_duration = effort;
  p.planned_start = start;
  p.planned_end = end;
  p.priority = priority;
  p.isolated = s.isolated ? 1 : 0;
  p.dtsm = dtsm;
  return 0;
}

// The routines of the predefined objects: the level they come with; a current level of
// creation (-1) only.
bool crosses(int32_t current, int32_t level, int32_t introduced) {
  // True when the step from `current` to `level` passes the level at which the objects were
  // introduced. With introduced 2, going from -1 to 2 crosses, while -1 to 1 does not, and neither
  // does 2 to 7.
  if (!(current < introduced && level >= introduced)) return false;
  // The predefined objects come with a new VOB only, so a crossing from an existing level, such as
  // 1 to 2, is reported as a failed assertion.
  if (current != -1)
    pfm_assert_fail("vob_curr_flevel == VOB_FEATURE_LEVEL_CREATION", __FILE__, __LINE__);
  return true;
}

// Runs `work` with an event record (the caller's, or the current one) in a write transaction.
template <class Work>
tbs_status_t defaults(vobh_t v, const char *routine, const vob_event_info_t *event, Work work) {
  // Must stay alive while `work` runs, since the event pointer handed to it comes from here.
  vob::type::EventOf own(v, event);
  Trans t(v, vob::actw::kSubsystem, routine, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const vob_event_info_t *ev = nullptr;
  if ((st = t.check(own.get(&ev), __LINE__)) != 0) return st;
  // All the objects made by one `work` share this transaction and event record. An error returns
  // before the transaction is ended normally, and the steps after it in `work` are not tried.
  if ((st = t.check(work(ev), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

}  // namespace act_w_create
}  // namespace

extern "C" {

// Serves two callers. A fresh creation (no entry) checks its arguments, generates the oid, settles
// definition and first state, and logs the result if the VOB is replicated. A replay takes all of
// this from the entry and skips the assignment and reference checks. Between those parts the path
// is shared: name check, object, reference on the process, info record, time stamp, variables,
// parent flag. The object must exist first, because the later writes are keyed by its id.
tbs_status_t act_create(vobh_t v, const char *name, const char *title, tbs_dbid_t actype,
                        int root, tbs_dbid_t parent, tbs_dbid_t role, const tbs_dbid_t *users,
                        int32_t user_count, uint32_t planned_effort, time_t planned_start,
                        time_t planned_end, vob_sched_priority_t priority,
                        tbs_dbid_t procdef_version, const vob_event_info_t *event,
                        const vob_oplog_ent_t *entry, tbs_dbid_t *activity) {
  static constexpr const char kName[] = "act_create";
  if (activity != nullptr) *activity = 0;
  bool args = v != nullptr && activity != nullptr;
  // Only a fresh creation has its arguments checked, since a replay overwrites them from the
  // entry. No users at all is allowed, with or without an array, but an id of 0 within the list is
  // not.
  if (args && entry == nullptr) {
    args = actype != 0 && (root != 0 || parent != 0) && user_count >= 0 &&
           (user_count == 0 || users != nullptr);
    for (int32_t i = 0; args && i < user_count; ++i) args = users[i] != 0;
  }
  if (!args) return act_w_create::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_create::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Declared outside the replay branch because name, title and users point into it or through it
  // until the entry has been logged.
  act_w_create::Received got;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_create::kLogMk151, 2, "v4 mkactivity"},
                                                 {act_w_create::kLogMk96, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    // The operation number tells which member of the payload union is valid.
    if (p.op == act_w_create::kLogMk151) {
      st = act_w_create::take(f, p.u.mkactivity_v4, &got);
      got.fstat = p.u.mkactivity_v4.obj_fstat;
    } else {
      st = act_w_create::take(f, p.u.mkactivity_v3, &got);
      // The older payload carries the file status in another form, which has to be converted; the
      // newer one is copied as it is.
      tbs_fstat_cvt_to_db(&p.u.mkactivity_v3.obj_fstat, 1, &got.fstat);
    }
    if (st != 0) return st;
    if (got.name == nullptr) return f.failed(act_w_create::invalid(kName, __LINE__), __LINE__);
    oid = got.oid;
    name = got.name;
    title = got.title;
    actype = got.actype;
    parent = got.parent;
    role = got.role;
    // From here on the arguments stand for the logged values, so the shared code below need not
    // ask where they came from.
    users = got.users.data();
    user_count = int32_t(got.users.size());
    planned_effort = got.effort;
    planned_start = got.start;
    planned_end = got.end;
    priority = got.priority;
    root = parent == 0 ? 1 : 0;
    event = f.event();
    // A replayed object gets the master its entry leads to; a fresh one is mastered by the local
    // replica.
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // "DB_DBID_NULL != master_dbid": a new object needs its master.
  if (master == 0)
    return f.failed(vob::logw::unexpected(act_w_create::kModule, __LINE__), __LINE__);
  // The type must be present. Parent and role may still be 0 at this point, because a root has no
  // parent and an omitted role is filled in further down, so these checks pass an extra true.
  if ((st = vob::actw::traced_kind(f, actype, vob::actw::kMtypeActype, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(f, parent, vob::actw::kMtypeActivity, __LINE__, true)) != 0 ||
      (st = vob::actw::traced_kind(f, role, vob::actw::kMtypeRole, __LINE__, true)) != 0)
    return st;
  for (int32_t i = 0; i < user_count; ++i)
    if ((st = vob::actw::traced_kind(f, users[i], vob::actw::kMtypeUser, __LINE__, true)) != 0)
      return st;
  // Only a replay can set this. The parent was already replaced in take, so these lines merely
  // tell the user, first with the oid that was not found and then with the name of the object that
  // moves.
  if (got.to_root_folder) {
    char text[64] = "";
    imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_create::kMsgNoParentFolder,
               tbs_oid_to_str(&got.parent_oid, text));
    imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_create::kMsgMovingToRootFolder,
               name);
  }
  // Permission to create is decided from the type alone, before anything is written.
  if ((st = f.check(acc_check_mkactivity(v, actype), __LINE__)) != 0) return st;
  char candidate[act_w_create::kNameSize] = "", checked[act_w_create::kNameSize] = "";
  // The name passes through two buffers: the type first turns the given name, or none, into a
  // candidate, and the check below turns that into the final form. Only `checked` is stored and
  // logged.
  if ((st = f.check(type_gen_name(v, actype, name, sizeof candidate, candidate), __LINE__)) != 0)
    return st;
  // A replay passes the replica the entry came from, a fresh creation 0. The next argument is 1
  // exactly when the caller gave no name and the candidate was therefore generated.
  if ((st = f.check(utl_check_obj_name(v, vob::actw::kMtypeActivity, candidate,
                                       f.replaying() ? f.entry_replica() : 0,
                                       act_w_create::given(name) ? 0 : 1, UTL_CHECK_NAME_CHARS,
                                       sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  vob::sfm::Owner owner;
  // In a replay the owner comes from the logged file status. The same owner is used for the object
  // and, in a fresh creation, for the payload.
  if ((st = vob::sfm::new_owner(f, f.replaying() ? &got.fstat : nullptr, &owner)) != 0) return st;
  tbs_dbid_t made = 0, created = 0;
  // `made` receives the new object's id, which the later writes use as their key, and `created`
  // its creation event, which the log call needs at the end.
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, vob::actw::kMtypeActivity, actype, master,
                                        event, &owner.fstat, &made, &created),
                    __LINE__)) != 0)
    return st;
  // Declared before `release`, which refers to it: locals are destroyed in reverse order, so the
  // definition is freed while this still exists.
  act_w_create::Settled s;
  // The definition is released on every way out.
  struct Release {
    vobh_t v;
    act_w_create::Settled &s;
    ~Release() {
      if (s.def != nullptr) (void)procdef_free(v, s.def);
    }
  } release{v, s};
  // Lives at function level because `users` may point at it until the record is written and the
  // entry is built.
  tbs_dbid_t no_user = 0;
  // The logged uuid, version and state are used unchanged, so this replica does not choose a first
  // state from its own parent. The definition is still fetched, because its default variables are
  // written below.
  if (f.replaying()) {
    s.uuid = got.uuid;
    s.version = got.version;
    s.state = got.state;
    s.isolated = got.isolated;
    if ((st = f.check(procdef_fetch(v, &s.uuid, nullptr, &s.def), __LINE__)) != 0) return st;
  } else {
    if ((st = act_w_create::settle(f, made, actype, root, parent, procdef_version, &s)) != 0)
      return st;
    // An omitted role becomes the predefined object for no role, so a fresh record does not hold 0
    // here.
    if (role == 0 && (st = vob::actw::wk(f, vob::actw::kWkNoRole, &role, __LINE__)) != 0) return st;
    if ((st = f.check(acc_check_referenced_objs(v, act_w_create::kOpMkactivity, 1, &role),
                      __LINE__)) != 0)
      return st;
    // An empty list becomes the single predefined no-user object, which keeps the rule that a
    // stored record has at least one user. act_validate_setwork later reads that object as no
    // assignment.
    if (user_count == 0) {
      if ((st = vob::actw::wk(f, vob::actw::kWkNoUser, &no_user, __LINE__)) != 0) return st;
      users = &no_user;
      user_count = 1;
    }
    // Runs after the substitution, so it sees the list exactly as it will be stored.
    if ((st = f.check(acc_check_referenced_objs(v, act_w_create::kOpMkactivity, user_count, users),
                      __LINE__)) != 0)
      return st;
  }
  // Needed on both paths, since each creation adds a record that refers to this process uuid.
  if ((st = f.check(procdef_add_ref(v, &s.uuid), __LINE__)) != 0) return st;
  // The parent is passed as the activity because the role must be held there; the new object has
  // no record yet. A root has no parent to ask, and a replay repeats a creation that has already
  // been made.
  if (!f.replaying() && root == 0 &&
      (st = f.check(act_check_assignment(v, users, parent, s.state, role, user_count), __LINE__)) !=
          0)
    return st;
  vob_activity_info_t rec{};
  // The record only borrows the title and the user array. Text fields without a value are set to
  // empty strings, not left null.
  rec.name = const_cast<char *>(title != nullptr ? title : "");
  rec.dbid1 = parent;
  rec.dbid2 = 0;
  rec.uuid = s.uuid;
  // The caller's planned effort goes into the first count, while the second starts as unset.
  rec.sched.count1 = planned_effort;
  rec.sched.time1 = planned_start;
  rec.sched.time2 = planned_end;
  rec.sched.count2 = act_w_create::kUnsetEffort;
  rec.sched.priority = priority;
  rec.related_count = user_count;
  rec.related = const_cast<tbs_dbid_t *>(users);
  rec.dbid3 = role;
  rec.dbid4 = s.state;
  rec.text1 = const_cast<char *>("");
  rec.text2 = const_cast<char *>("");
  rec.flags = s.isolated ? ACT_FLAG_ISOLATED : 0;
  if ((st = f.check_db(
           db_activity_set_info(f.dbh(), uint32_t(made), act_w_create::kCreateMask, &rec),
           __LINE__)) != 0)
    return st;
  time_t dtsm = got.dtsm;
  // A replay stores the logged time stamp. A fresh creation lets the database stamp the record and
  // passes `dtsm` on to the payload below, so replicas end up with the same stamp.
  st = f.replaying() ? f.check_db(db_activity_set_dtsm(f.dbh(), uint32_t(made), dtsm), __LINE__)
                     : f.check_db(db_activity_touch(f.dbh(), uint32_t(made), &dtsm), __LINE__);
  if (st != 0) return st;
  // Writes the definition's defaults as the activity's own variables, in replays too, since the
  // payload does not carry them. A variable without a name or with an empty default is skipped and
  // thus gets no stored value.
  for (uint32_t i = 0; i < s.def->pvar_count && s.def->pvars != nullptr; ++i) {
    const vob_procdef_pvar_t &var = s.def->pvars[i];
    if (var.name == nullptr || !act_w_create::given(var.text1)) continue;
    if ((st = f.check_db(db_process_set_var(f.dbh(), uint32_t(made), var.name, var.type, var.mtype,
                                            var.text1),
                         __LINE__)) != 0)
      return st;
  }
  // Marks the parent as having children. It applies to replays too, and in that case to the root
  // folder if it was put in place of a missing parent.
  if (parent != 0 && (st = f.check(act_set_info_flags(v, parent, ACT_FLAG_CHILDREN), __LINE__)) != 0)
    return st;
  // A replay logs the entry it received, tied to the creation event made here. A fresh creation
  // has to build a new one.
  if (f.replaying()) {
    if ((st = f.log(nullptr, created, __LINE__)) != 0) return st;
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    // A VOB that is not replicated needs no entry, so none of the oids are looked up.
    if (replicated != 0) {
      int32_t level = 0;
      if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
      vob_oplog_data_t d{};
      // The payload's user array points into this vector, so it has to be in scope when the entry
      // is appended.
      std::vector<tbs_oid_t> user_oids;
      // Level 1 logs kind 96 and level 2 kind 151. The two differ only in the operation number and
      // the payload member, which `fill` writes through the same field names.
      if (level > 1) {
        d.op = act_w_create::kLogMk151;
        st = fill(f, d.u.mkactivity_v4, oid, checked, title, actype, parent, role, users,
                  user_count, user_oids, s, planned_effort, planned_start, planned_end, priority,
                  dtsm);
        if (st == 0) st = vob::sfm::payload_fstat(f, owner, &d.u.mkactivity_v4.obj_fstat);
      } else {
        d.op = act_w_create::kLogMk96;
        st = fill(f, d.u.mkactivity_v3, oid, checked, title, actype, parent, role, users,
                  user_count, user_oids, s, planned_effort, planned_start, planned_end, priority,
                  dtsm);
        if (st == 0) st = vob::sfm::payload_fstat(f, owner, &d.u.mkactivity_v3.obj_fstat);
      }
      if (st == 0) st = f.append(&d, created, __LINE__);
      if (st != 0) return st;
    }
  }
  // The result is set only after the frame has ended well; after any failure the caller keeps the
  // 0 written on entry.
  if ((st = f.end(__LINE__)) != 0) return st;
  *activity = made;
  return 0;
}

// Checks a list of users against the given state and role. The first loop applies the rules for
// predefined users and duplicates, the second asks whether each user holds the role on `activity`.
// For a creation `activity` is the parent, as the new object cannot answer for its roles yet. An
// empty list passes both loops.
tbs_status_t act_check_assignment(vobh_t v, const tbs_dbid_t *users, tbs_dbid_t activity,
                                  tbs_dbid_t state, tbs_dbid_t role, int32_t count) {
  static constexpr const char kName[] = "act_check_assignment";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || count < 0 || (count > 0 && users == nullptr))
    return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_create::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // State type and activity number matter only for predefined users, so they are read when the
  // first one turns up and then reused. A list of ordinary users costs neither read.
  bool read = false;
  vob_wkobj_t state_type = 0, activity_number = 0;
  for (int32_t i = 0; i < count; ++i) {
    vob_wkobj_t number = 0;
    if ((st = t.check(vob::act::wk_of(v, users[i], &number), __LINE__)) != 0) return st;
    if (number != 0) {
      if (!read) {
        if ((st = t.check(state_get_sttype_wkobj(v, state, &state_type), __LINE__)) != 0 ||
            (st = t.check(vob::act::wk_of(v, activity, &activity_number), __LINE__)) != 0)
          return st;
        read = true;
      }
      // A predefined user may not stand in for a real one once work is active or complete. The
      // exceptions are the two numbers tested here and anything checked against the root activity.
      if (activity_number != vob::actw::kWkRootActivity && number != vob::actw::kWkEveryUser &&
          number != vob::actw::kWkSvmap &&
          (state_type == vob::actw::kWkActive || state_type == vob::actw::kWkComplete))
        return vob::actw::refuse(t, __LINE__, act_w_create::kMsgPredefinedInState,
                                 vob::actw::name_of(v, users[i]).c_str());
      // A predefined user has to be the only one: a list of such a user and user 8 has count 2 and
      // is refused. This also covers the same predefined user given twice.
      if (count >= 2)
        return vob::actw::refuse(t, __LINE__, act_w_create::kMsgPredefinedWithOthers,
                                 vob::actw::name_of(v, users[i]).c_str());
    } else {
      // Each ordinary user is compared with those before it. In the list 7, 9, 7 the third entry
      // matches the first and is refused.
      for (int32_t j = 0; j < i; ++j)
        if (users[j] == users[i])
          return vob::actw::refuse(t, __LINE__, act_w_create::kMsgUserTwice,
                                   vob::actw::name_of(v, users[i]).c_str());
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    int holds = 0;
    if ((st = t.check(act_user_has_role(v, activity, users[i], role, 0, &holds), __LINE__)) != 0)
      return st;
    // Prints no message of its own; the first user without the role ends the check with an error
    // status.
    if (holds == 0) return t.failed(TBS_ST_ERROR, __LINE__);
  }
  return t.end(__LINE__);
}

// Decides whether an activity with state type `sttype` may sit under `parent`. The direct parent
// is judged by a table of state types, then the walk to the root looks for cycles and, when
// `closed_parent` is nonzero, for complete or abandoned ancestors. An `activity` of 0 means there
// is no object yet and turns the cycle tests off.
tbs_status_t act_validate_parent_tree(vob_wkobj_t sttype, vobh_t v, tbs_dbid_t parent,
                                      int closed_parent, tbs_dbid_t activity) {
  static constexpr const char kName[] = "act_validate_parent_tree";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || sttype == 0) return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  // No parent means nothing above to conflict with, so success is returned without opening a
  // transaction.
  if (parent == 0) return 0;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_create::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // An abandoned activity may sit under a parent in any state. Neither the parent's state nor a
  // cycle is looked at in this case.
  if (sttype == vob::actw::kWkAbandoned) return t.end(__LINE__);
  // Takes the line as an argument so that the trace shows which of the two cycle tests refused.
  auto cycle = [&](int line) {
    return vob::actw::refuse(t, line, act_w_create::kMsgCycle,
                             vob::actw::name_of(v, activity).c_str(),
                             vob::actw::name_of(v, parent).c_str());
  };
  if (activity != 0 && parent == activity) return cycle(__LINE__);
  const bool closed = closed_parent != 0;
  vob_wkobj_t parent_type = 0;
  if ((st = t.check(act_get_sttype_wkobj(v, parent, &parent_type), __LINE__)) != 0) return st;
  bool accepts = false;
  // A waiting or ready parent accepts only waiting or ready children, and an active one accepts
  // all. With closed parents allowed, a complete parent accepts only complete children and an
  // abandoned one accepts all. For example, an active child under a ready parent is refused.
  switch (parent_type) {
    case vob::actw::kWkWaiting:
    case vob::actw::kWkReady:
      accepts = sttype == vob::actw::kWkWaiting || sttype == vob::actw::kWkReady;
      break;
    case vob::actw::kWkActive:
      accepts = true;
      break;
    case vob::actw::kWkComplete:
      if (closed)
        return vob::actw::refuse(t, __LINE__, act_w_create::kMsgParentClosed,
                                 vob::actw::name_of(v, parent).c_str());
      accepts = sttype == vob::actw::kWkComplete;
      break;
    case vob::actw::kWkAbandoned:
      if (closed)
        return vob::actw::refuse(t, __LINE__, act_w_create::kMsgParentClosed,
                                 vob::actw::name_of(v, parent).c_str());
      accepts = true;
      break;
    default:
      return t.failed(vob::logw::unexpected(act_w_create::kModule, __LINE__), __LINE__);
  }
  if (!accepts)
    return vob::actw::refuse(t, __LINE__, act_w_create::kMsgParentNotActive,
                             vob::actw::name_of(v, parent).c_str());
  // The parent was judged above, so each turn looks at the activity one step higher. The state
  // table is not applied to these: an ancestor that is merely waiting does not refuse the child.
  tbs_dbid_t at = parent;
  for (size_t depth = 0;; ++depth) {
    // The limit also ends a loop among the ancestors that does not contain `activity`, which the
    // cycle test below would not notice.
    if (depth >= vob::act::kMaxDepth)
      return t.failed(vob::logw::unexpected(act_w_create::kModule, __LINE__), __LINE__);
    tbs_dbid_t up = 0;
    if ((st = t.check(act_get_parent(v, at, &up), __LINE__)) != 0) return st;
    if (up == 0) break;
    // Placing activity 9 under 4 when 4 already sits under 9 ends here: the walk starts at 4,
    // finds 9 as its parent and refuses.
    if (activity != 0 && up == activity) return cycle(__LINE__);
    vob_wkobj_t type = 0;
    if ((st = t.check(act_get_sttype_wkobj(v, up, &type), __LINE__)) != 0) return st;
    // Tested even when closed parents are allowed, so a state type outside the five stops the walk
    // in either mode.
    if (!act_w_create::known_sttype(type))
      return t.failed(vob::logw::unexpected(act_w_create::kModule, __LINE__), __LINE__);
    if (closed && (type == vob::actw::kWkComplete || type == vob::actw::kWkAbandoned))
      return vob::actw::refuse(t, __LINE__, act_w_create::kMsgParentClosed,
                               vob::actw::name_of(v, up).c_str());
    at = up;
  }
  return t.end(__LINE__);
}

// Walks the definition's states in stored order and returns the first whose type is `sttype`, so
// the order in the definition decides between several matches. `activity` is used only in
// messages. The result stays 0 unless a match is found.
tbs_status_t act_find_wait_or_ready_state(vobh_t v, tbs_dbid_t activity,
                                          const vob_procdef_rec_t *procdef, vob_wkobj_t sttype,
                                          tbs_dbid_t *state) {
  static constexpr const char kName[] = "act_find_wait_or_ready_state";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (state != nullptr) *state = 0;
  if (v == nullptr || procdef == nullptr || state == nullptr)
    return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  for (uint32_t i = 0; i < procdef->group_count && procdef->groups != nullptr; ++i) {
    const tbs_oid_t &oid = procdef->groups[i].oid;
    tbs_dbid_t candidate = 0;
    tbs_status_t st = map_obj_oid_to_dbid(v, &oid, &candidate);
    // The state has no local id in this case, so the message identifies it by its oid. One such
    // state ends the search, even if a later one would have matched.
    if (st != 0) {
      char text[64] = "";
      imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_w_create::kMsgStateProblem,
                 tbs_oid_to_str(&oid, text), vob::actw::name_of(v, activity).c_str(),
                 tbs_strerror(st));
      return TBS_ST_ERROR;
    }
    vob_wkobj_t type = 0;
    // This status goes back as it is, without a message from here.
    if ((st = state_get_sttype_wkobj(v, candidate, &type)) != 0) return st;
    if (type == sttype) {
      *state = candidate;
      return 0;
    }
  }
  // Reached when no state matched, which includes a definition without any states.
  imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_w_create::kMsgNoStateOfType,
             act_w_create::sttype_name(v, sttype).c_str(), vob::actw::name_of(v, activity).c_str());
  return TBS_ST_ERROR;
}

// Creates one predefined activity through act_create, then binds the well-known number to it so
// that later lookups by number find it. A parent of 0 makes it a root.
tbs_status_t act_define_one_default(vobh_t v, const char *title, tbs_dbid_t *activity,
                                    vob_wkobj_t number, const char *name,
                                    vob_wkobj_t actype_number, tbs_dbid_t parent,
                                    const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_define_one_default";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (activity != nullptr) *activity = 0;
  if (v == nullptr || title == nullptr || activity == nullptr || name == nullptr ||
      event == nullptr)
    return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  // Works on a copy of the event so the caller's comment stays as it was. The copy points into
  // `comment`, which therefore has to live until the creation is done.
  vob_event_info_t own = *event;
  const std::string comment = vob::actw::text(act_w_create::kMsgPredefined, title);
  own.comment = const_cast<char *>(comment.c_str());
  tbs_dbid_t actype = 0;
  if (tbs_status_t st = map_get_wk_obj(v, actype_number, &actype); st != 0) return st;
  tbs_dbid_t made = 0;
  // Role and users are left out, so act_create fills in the predefined no-role and no-user
  // objects. The 0 for the definition version lets the type choose it.
  if (tbs_status_t st = act_create(v, name, title, actype, parent == 0 ? 1 : 0, parent, 0, nullptr,
                                   0, act_w_create::kUnsetEffort, 0, 0, 0, 0, &own, nullptr, &made);
      st != 0)
    return st;
  // The object must exist before a number can be bound to it. If the binding fails, the error is
  // returned and `*activity` remains 0.
  if (tbs_status_t st = ob_set_wk_obj(v, number, made, 1, nullptr); st != 0) return st;
  *activity = made;
  return 0;
}

// Makes a bare object of the legacy kind: no info record, state or parent is written, unlike
// act_create. The two unnamed parameters have no effect; the caller binds the well-known number
// itself.
tbs_status_t act_create_legacy_obj(vobh_t v, const char *name, vob_wkobj_t,
                                   const vob_event_info_t *event, int, tbs_dbid_t *obj) {
  static constexpr const char kName[] = "act_create_legacy_obj";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (obj != nullptr) *obj = 0;
  if (v == nullptr || name == nullptr || event == nullptr || obj == nullptr)
    return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  vob_event_info_t own = *event;
  const std::string comment = vob::actw::text(act_w_create::kMsgPredefinedLegacy, name);
  own.comment = const_cast<char *>(comment.c_str());
  tbs_dbid_t internal = 0, local = 0, ev = 0;
  // The type and the master are both found by number, so these two predefined objects have to
  // exist before this is called.
  if (tbs_status_t st = map_get_wk_obj(v, vob::actw::kWkInternalType, &internal); st != 0)
    return st;
  if (tbs_status_t st = map_get_wk_obj(v, vob::actw::kWkLocalReplica, &local); st != 0) return st;
  // The id goes directly into the caller's variable, while the creation event's id is not passed
  // on.
  return obj_create(v, name, act_w_create::kMtypeLegacy, internal, local, &own, obj, &ev);
}

// The legacy counterpart of act_define_one_default: it creates the bare object, then binds the
// number. The new id is not handed back, since no other object made here needs it as a parent.
tbs_status_t act_legacy_define_one_default(vobh_t v, const char *name, vob_wkobj_t number,
                                           const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_legacy_define_one_default";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || name == nullptr || event == nullptr)
    return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  tbs_dbid_t made = 0;
  if (tbs_status_t st = act_create_legacy_obj(v, name, number, event, 0, &made); st != 0)
    return st;
  return ob_set_wk_obj(v, number, made, 1, nullptr);
}

// Creates just the root activity, for a VOB that starts at level 1 or higher. If the level is not
// crossed, it returns 0 without writing anything.
tbs_status_t act_define_default(vobh_t v, int32_t current, int32_t level,
                                const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_define_default";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr) return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  if (!act_w_create::crosses(current, level, 1)) return 0;
  return act_w_create::defaults(v, kName, event, [&](const vob_event_info_t *ev) {
    // The id is needed only as an output argument; nothing is placed under the root here.
    tbs_dbid_t root = 0;
    return act_define_one_default(v, "Root activity", &root, vob::actw::kWkRootActivity,
                                  "RootActivity", vob::actw::kWkActivityType, 0, ev);
  });
}

// Like act_define_default, but from level 2 and with two folders below the root. Its root has the
// internal type and not the activity type.
tbs_status_t act_qsm_define_default(vobh_t v, int32_t current, int32_t level,
                                    const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_qsm_define_default";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr) return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  if (!act_w_create::crosses(current, level, 2)) return 0;
  return act_w_create::defaults(v, kName, event, [&](const vob_event_info_t *ev) {
    // The root comes first because its id is the parent of both folders. Each later step runs only
    // if the one before it succeeded, and the first error is what the transaction sees.
    tbs_dbid_t root = 0, components = 0, folders = 0;
    tbs_status_t st = act_define_one_default(v, "Root activity", &root, vob::actw::kWkRootActivity,
                                             "RootActivity", vob::actw::kWkInternalType, 0, ev);
    if (st == 0)
      st = act_define_one_default(v, "Component folder", &components, vob::actw::kWkComponentFolder,
                                  "ComponentFolder", vob::actw::kWkInternalType, root, ev);
    if (st == 0)
      st = act_define_one_default(v, "Root folder", &folders, vob::actw::kWkRootFolder,
                                  "RootFolder", vob::actw::kWkFolderType, root, ev);
    return st;
  });
}

// From level 7, gives the well-known numbers of the root activity and the component folder to bare
// legacy objects. They are not linked as parent and child, so their order carries no dependency.
tbs_status_t act_legacy_define_default(vobh_t v, int32_t current, int32_t level,
                                       const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_legacy_define_default";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr) return act_w_create::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_create::kModule)) return TBS_ST_ERROR;
  if (!act_w_create::crosses(current, level, 7)) return 0;
  return act_w_create::defaults(v, kName, event, [&](const vob_event_info_t *ev) {
    tbs_status_t st =
        act_legacy_define_one_default(v, "RootActivity", vob::actw::kWkRootActivity, ev);
    if (st == 0)
      st = act_legacy_define_one_default(v, "ComponentFolder", vob::actw::kWkComponentFolder, ev);
    return st;
  });
}

}  // extern "C"
