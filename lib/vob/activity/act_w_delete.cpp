// Activity deletion: the checks that nothing still needs the activity (sub-activities outside
// the caller's delete list, dependents outside the deleted tree, views working on it), and the
// deletion worker (one logged write per activity, kind 116) that takes the sub-activities, the
// checkpoints, the role map, the process variables and the definition reference with it and
// records the deletion on the VOB object; and the clearing of a parent's children flag.
#include <cstring>
#include <string>
#include <vector>

#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/chkpnt_w.h"
#include "vob/activity/procdef_w.h"
#include "vob/object/hlink.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_obj.h"

namespace {
namespace act_w_delete {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "act_w_delete";

constexpr vob_oplog_op_t kLogRmactivity = 116;
constexpr int32_t kOpRmactivity = 75;
constexpr vob_evkind_t kEvDestroySubObject = 2;
constexpr int kCommentPrepend = 2;
constexpr vob_wkobj_t kWkVobObject = 1;
// Parent, process-definition instance and flags.
constexpr vob_act_fetch_t kDeleteMask = 0x2C0000;
// These sizes only bound how many rows one call returns, except kWorkBatch: the view check makes a
// single call, so it also caps a refusal at two messages.
constexpr int32_t kChildBatch = 16, kHlinkBatch = 2, kWorkBatch = 2, kRoleBatch = 16;
constexpr size_t kSelectorSize = 1024;

// Indexes of the activity table.
enum : int {
  // Each value is a position in act_table(), so a changed number prints or records a different
  // message.
  kMsgDestroyed = 40,
  kMsgHasChildren = 41,
  kMsgNotInList = 42,
  kMsgIsDependency = 43,
  kMsgSetworked = 76,
  kMsgSetInView = 81,
  kMsgMovingToRootFolder = 92,
  kMsgRemovingFolder = 93,
};

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Takes the vob_wkobj_t number that wk_of gives for a hyperlink type, not the type's dbid. The
// range is closed at both ends: 28 and 31 count as dependencies, 27 and 32 do not.
bool is_dependency(vob_wkobj_t n) { return n >= 28 && n <= 31; }

// A failure turns into the table's not-available text, so callers can put the result into messages
// and event comments without checking a status. The object must still exist for a real selector.
std::string selector_of(vobh_t v, tbs_dbid_t obj) {
  char text[kSelectorSize] = "";
  if (obj_get_selector(v, obj, sizeof text, text) != 0)
    return vob::act::act_table()->texts[vob::act::kMsgNotAvailable];
  return text;
}

// Every direct sub-activity, in batches of 16.
tbs_status_t children_of(vobh_t v, tbs_dbid_t activity, std::vector<tbs_dbid_t> *out) {
  // The output is emptied first and grows batch by batch, so after a failure it may hold only part
  // of the children. Callers use it on status 0 only.
  out->clear();
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t ids[kChildBatch] = {};
  // A null cursor both starts the walk and ends it, hence the test at the bottom. With 20 children
  // and full batches, the calls add 16 ids and then 4.
  do {
    int32_t n = 0;
    tbs_status_t st = act_next_child_activities(v, activity, &cursor, kChildBatch, ids, &n);
    // A fetch that fails in mid-walk may leave the cursor open, and no later call would close it.
    if (st != 0) {
      (void)ob_cursor_close(v, &cursor);
      return st;
    }
    out->insert(out->end(), ids, ids + n);
  } while (cursor != nullptr);
  return 0;
}

// Whether a dependency hyperlink leaving `activity` (arrow `hlinkh`) ends at an activity of
// this VOB inside the tree of `top`.
tbs_status_t inside_tree(vobh_t v, tbs_dbid_t hlinkh, tbs_dbid_t top, bool *inside) {
  *inside = false;
  hlink_hlinkh_info_t info{};
  tbs_status_t st = hlink_hlinkh_get_info(v, hlinkh, STG_AREA_HEAP, 1, &info);
  if (st != 0) return st;
  // A hyperlink that ends in another VOB, is unavailable or has no target leaves *inside false
  // with status 0, so the caller treats it as a dependent outside the tree.
  if (info.to_unavailable == 0 && info.to_vobh == v && info.to_obj != 0) {
    int ancestor = 0;
    st = act_is_ancestor(v, top, info.to_obj, &ancestor);
    *inside = st == 0 && ancestor != 0;
  }
  (void)hlink_free_hlink_info(&info);
  // The status of the ancestor test is returned after the info is freed, which lets the caller
  // tell a failure from a plain answer of outside.
  return st;
}

// A checkpoint of the timeline is deleted by the checkpoint writer, without an entry of its own
// (the activity's covers it).
tbs_status_t delete_checkpoint(vobh_t v, tbs_dbid_t checkpoint, const vob_event_info_t *event) {
  return chkpnt_delete(v, checkpoint, event, nullptr, 0);
}

}  // namespace act_w_delete
}  // namespace

extern "C" {

// Checks the live sub-activities through recursion before the activity's own dependents and views,
// with top fixed at the root of the deletion. Nothing is written, so read intent is enough. The
// first obstacle ends the walk, and a caller therefore learns of one problem at a time, apart from
// the view check, which can print two lines.
tbs_status_t act_delete_validate(vobh_t v, tbs_dbid_t activity, tbs_dbid_t top, int recursive,
                                 const tbs_dbid_t *list, int32_t count) {
  static constexpr const char kName[] = "act_delete_validate";
  // A null list with count 0 is allowed and means that no list restricts the deletion. A list that
  // is present with count 0 is different: it names nothing, so a live sub-activity is refused.
  if (v == nullptr || activity == 0 || count < 0 || (count > 0 && list == nullptr))
    return act_w_delete::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_delete::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_delete::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  int kind = 0;
  if ((st = t.check(map_get_vob_type(v, &kind), __LINE__)) != 0 ||
      (st = t.check(acc_check_rmactivity(v, activity), __LINE__)) != 0)
    return st;
  std::vector<tbs_dbid_t> kids;
  if ((st = t.check(act_w_delete::children_of(v, activity, &kids), __LINE__)) != 0) return st;
  for (const tbs_dbid_t kid : kids) {
    // A child id without an object neither blocks the deletion nor is descended into.
    int exists = 0;
    if ((st = t.check(obj_exists(v, kid, &exists), __LINE__)) != 0) return st;
    if (exists == 0) continue;
    if (recursive == 0)
      return vob::actw::refuse(t, __LINE__, act_w_delete::kMsgHasChildren,
                               vob::actw::name_of(v, activity).c_str());
    // Only sub-activities are compared with the list, not the activity the outermost call started
    // with. With the list {7, 9}, child 8 is refused by name, while child 9 passes and is
    // validated in its turn.
    if (list != nullptr) {
      bool listed = false;
      for (int32_t i = 0; i < count && !listed; ++i) listed = list[i] == kid;
      if (!listed)
        return vob::actw::refuse(t, __LINE__, act_w_delete::kMsgNotInList,
                                 vob::actw::name_of(v, kid).c_str());
    }
    // top is handed down unchanged, so a dependency between two activities of the same deleted
    // tree does not block, whatever level it starts from.
    if ((st = t.check(act_delete_validate(v, kid, top, recursive, list, count), __LINE__)) != 0)
      return st;
  }
  ob_cursor_t *cursor = nullptr;
  // Closes the cursor on each return below. It is declared after t, so its destructor runs before
  // that of t.
  struct Close {
    vobh_t v;
    ob_cursor_t **cursor;
    ~Close() { (void)ob_cursor_close(v, cursor); }
  } close{v, &cursor};
  do {
    tbs_dbid_t hlinkhs[act_w_delete::kHlinkBatch] = {};
    int32_t n = 0;
    if ((st = t.check(
             obj_next_hlinks(v, activity, 0, 1, &cursor, act_w_delete::kHlinkBatch, hlinkhs, &n),
             __LINE__)) != 0)
      return st;
    for (int32_t i = 0; i < n; ++i) {
      hlink_hlinkh_arrow_t arrow{};
      vob_wkobj_t number = 0;
      if ((st = t.check(hlink_hlinkh_get_arrow(v, hlinkhs[i], &arrow), __LINE__)) != 0 ||
          (st = t.check(vob::act::wk_of(v, arrow.hltype, &number), __LINE__)) != 0)
        return st;
      if (!act_w_delete::is_dependency(number)) continue;
      bool inside = false;
      if ((st = t.check(act_w_delete::inside_tree(v, hlinkhs[i], top, &inside), __LINE__)) != 0)
        return st;
      // The message names the activity under check, not the one at the other end of the hyperlink.
      if (!inside)
        return vob::actw::refuse(t, __LINE__, act_w_delete::kMsgIsDependency,
                                 act_w_delete::selector_of(v, activity).c_str());
    }
  } while (cursor != nullptr);
  // The loop above ends only on a null cursor, so the same variable can start the query for views
  // here, still guarded by Close.
  ob_work_info_t work[act_w_delete::kWorkBatch] = {};
  int32_t n = 0;
  if ((st = t.check(
           ob_next_work(v, 0, nullptr, activity, &cursor, act_w_delete::kWorkBatch, work, &n),
           __LINE__)) != 0)
    return st;
  if (n == 0) return t.end(__LINE__);
  // The messages name views: they follow the abort of the transaction.
  struct Line {
    int index;
    std::string first, second;
  };
  std::vector<Line> lines;
  for (int32_t i = 0; i < n; ++i) {
    // The kind of VOB selects the message and also the order of its two arguments: activity then
    // view tag for kVobKindSfm, user then activity otherwise.
    if (kind == vob::actw::kVobKindSfm) {
      char tag[act_w_delete::kSelectorSize] = "";
      // A view whose tag can't be found still blocks the deletion; only its name in the message
      // falls back to a fixed text.
      if (utl_view_uuid_to_tag(&work[i].view, nullptr, sizeof tag, tag) != 0)
        strcpy(tag, "<unknown>");
      lines.push_back({act_w_delete::kMsgSetInView, act_w_delete::selector_of(v, activity), tag});
    } else {
      lines.push_back({act_w_delete::kMsgSetworked, vob::actw::name_of(v, work[i].user),
                       act_w_delete::selector_of(v, activity)});
    }
  }
  // The names were looked up while the transaction was open; from here on only the copied strings
  // in lines are used.
  st = t.failed(TBS_ST_ERROR, __LINE__);
  for (const Line &l : lines)
    imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), l.index, l.first.c_str(), l.second.c_str());
  return st;
}

// With an entry, activity may be 0, because act_delete_int resolves it from the entry. The
// validation is then left out, and recursive and list have no effect. Without an entry the
// activity is passed as its own top, which makes it the root of the tree that dependents must lie
// in.
tbs_status_t act_delete(vobh_t v, tbs_dbid_t activity, int recursive, const tbs_dbid_t *list,
                        int32_t count, const vob_event_info_t *event,
                        const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "act_delete";
  if (v == nullptr || (entry == nullptr && activity == 0))
    return act_w_delete::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_delete::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_delete::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The checks run before the first deletion, in the same transaction: a refusal deletes
  // nothing.
  if (entry == nullptr &&
      (st = t.check(act_delete_validate(v, activity, activity, recursive, list, count),
                    __LINE__)) != 0)
    return st;
  // Depth 0 marks the top of the deleted tree, the one level whose parent survives and may need
  // its children flag cleared.
  if ((st = t.check(act_delete_int(v, activity, recursive, event, entry, 0), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Deletes one activity after its sub-activities. It does not repeat the checks of
// act_delete_validate, so a direct caller must have run them. For A with child B and grandchild C,
// the calls nest as A at depth 0, B at 1 and C at 2, and the objects go in the order C, B, A.
tbs_status_t act_delete_int(vobh_t v, tbs_dbid_t activity, int recursive,
                            const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                            int32_t depth) {
  static constexpr const char kName[] = "act_delete_int";
  if (v == nullptr || (entry == nullptr && activity == 0))
    return act_w_delete::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_delete::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_delete::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_delete::kLogRmactivity, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0 ||
        (st = f.dbid_of(f.payload().u.rmactivity_v3.activity_oid, &activity, __LINE__)) != 0)
      return st;
    // The originating replica logged each sub-activity's deletion before its parent's.
    recursive = 0;
    // From here on the records use the event of the entry and not the one the caller passed.
    event = f.event();
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  vob_activity_info_t rec{};
  {
    time_t dtsm = 0;
    uint32_t modcnt = 0;
    if ((st = f.check_db(db_activity_get_info(f.dbh(), uint32_t(activity),
                                              act_w_delete::kDeleteMask, &rec, &dtsm, &modcnt),
                         __LINE__)) != 0)
      return st;
    (void)db_activity_free_info(f.dbh(), &rec);
  }
  const tbs_dbid_t parent = rec.dbid1;
  const tbs_uuid_t uuid = rec.uuid;
  const uint32_t flags = rec.flags;
  // Stays 0 unless sub-activities are handed over; a nonzero value later tells that the root
  // folder needs its children flag.
  tbs_dbid_t root_folder = 0;
  if (f.replaying() && (flags & ACT_FLAG_CHILDREN) != 0) {
    // A folder or project whose sub-activities this replica still holds hands them to the
    // root folder rather than losing them.
    tbs_dbid_t type = 0;
    vob_wkobj_t number = 0;
    if ((st = f.check(map_obj_get_type(v, activity, &type), __LINE__)) != 0 ||
        (st = f.check(vob::act::wk_of(v, type, &number), __LINE__)) != 0)
      return st;
    if (number == vob::actw::kWkFolderType || number == vob::actw::kWkProjectType) {
      imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_delete::kMsgRemovingFolder,
                 vob::actw::name_of(v, activity).c_str());
      std::vector<tbs_dbid_t> kids;
      if ((st = vob::actw::wk(f, vob::actw::kWkRootFolder, &root_folder, __LINE__)) != 0 ||
          (st = f.check(act_w_delete::children_of(v, activity, &kids), __LINE__)) != 0)
        return st;
      // The list is complete before the first parent is rewritten, so the walk over the children
      // does not run on rows that are changing.
      for (const tbs_dbid_t kid : kids) {
        vob_activity_info_t moved{};
        // Only the parent is filled in, and the mask of the write names just that field.
        moved.dbid1 = root_folder;
        if ((st = f.check_db(db_activity_set_info(f.dbh(), uint32_t(kid), ACT_FETCH_PARENT, &moved),
                             __LINE__)) != 0)
          return st;
        imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_delete::kMsgMovingToRootFolder,
                   vob::actw::name_of(v, kid).c_str());
      }
    }
  }
  // Each sub-activity is deleted without an entry, so in a replicated VOB it appends its own
  // before this activity's is written. A replay, which sets recursive to 0, relies on that order.
  if (!f.replaying() && recursive != 0) {
    std::vector<tbs_dbid_t> kids;
    if ((st = f.check(act_w_delete::children_of(v, activity, &kids), __LINE__)) != 0) return st;
    for (const tbs_dbid_t kid : kids) {
      int exists = 0;
      if ((st = f.check(obj_exists(v, kid, &exists), __LINE__)) != 0) return st;
      if (exists != 0 &&
          (st = f.check(act_delete_int(v, kid, recursive, event, nullptr, depth + 1), __LINE__)) !=
              0)
        return st;
    }
  }
  {
    uint32_t n = 0;
    vob_timeline_t *entries = nullptr;
    if ((st = f.check_db(db_activity_get_timeline(f.dbh(), uint32_t(activity), &n, &entries),
                         __LINE__)) != 0)
      return st;
    // The ids are copied out so that the timeline can be freed before the first checkpoint goes.
    // Entries of other kinds and entries without an object are left out.
    std::vector<tbs_dbid_t> checkpoints;
    for (uint32_t i = 0; i < n && entries != nullptr; ++i)
      if (entries[i].kind == ACT_TIMELINE_CHECKPOINT && entries[i].obj_dbid != 0)
        checkpoints.push_back(entries[i].obj_dbid);
    // A failed release is reported but does not stop the deletion.
    if (db_activity_free_timeline(f.dbh(), n, entries) != 0)
      (void)vob::logw::unexpected(act_w_delete::kModule, __LINE__);
    for (const tbs_dbid_t checkpoint : checkpoints)
      if ((st = f.check(act_w_delete::delete_checkpoint(v, checkpoint, event), __LINE__)) != 0)
        return st;
  }
  {
    // The whole map is read before any entry goes, so that the deletions do not move the
    // cursor under the walk.
    std::vector<db_dbid_t> roles;
    // The value 0 stands for both not started and finished, so the loop can test it only after a
    // fetch.
    db_rcursor_h_t cursor = 0;
    do {
      db_dbid_t ids[act_w_delete::kRoleBatch] = {}, got[act_w_delete::kRoleBatch] = {};
      int32_t n = 0;
      if ((st = f.check_db(db_role_next_map_entries(f.dbh(), uint32_t(activity), &cursor,
                                                    act_w_delete::kRoleBatch, ids, got, &n),
                           __LINE__)) != 0)
        return st;
      roles.insert(roles.end(), got, got + n);
      // An empty batch may leave the cursor nonzero. This exit keeps the loop from running on
      // without progress, and the close below takes care of the cursor.
      if (n == 0) break;
    } while (cursor != 0);
    if (cursor != 0 && db_cursor_close(f.dbh(), &cursor) != 0)
      (void)vob::logw::unexpected(act_w_delete::kModule, __LINE__);
    for (const db_dbid_t role : roles)
      if ((st = f.check_db(db_role_delete_map(f.dbh(), uint32_t(activity), uint32_t(role)),
                           __LINE__)) != 0)
        return st;
  }
  if ((st = f.check_db(db_process_delete_var_all(f.dbh(), uint32_t(activity)), __LINE__)) != 0 ||
      (st = f.check(procdef_rm_ref(v, &uuid, 0), __LINE__)) != 0)
    return st;
  // The selector is read here because the activity no longer exists after obj_delete. A replay
  // passes an empty text along with the event of the entry.
  const std::string comment = f.replaying()
                                  ? std::string()
                                  : vob::actw::text(act_w_delete::kMsgDestroyed,
                                                    act_w_delete::selector_of(v, activity).c_str());
  tbs_dbid_t vob_object = 0, ev = 0;
  // The activity is about to go, so the event is attached to an object that remains. Its id in ev
  // is needed by the log call at the end.
  if ((st = vob::actw::wk(f, act_w_delete::kWkVobObject, &vob_object, __LINE__)) != 0 ||
      (st = f.check(obj_add_event_com(v, vob_object, act_w_delete::kEvDestroySubObject,
                                      act_w_delete::kOpRmactivity, 0, event, comment.c_str(),
                                      act_w_delete::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  // Stays 0 in a replay, which does not ask and takes the f.log branch below.
  int replicated = 0;
  vob_oplog_data_t d{};
  d.op = act_w_delete::kLogRmactivity;
  if (!f.replaying()) {
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    // The oid is read while the object still exists.
    if (replicated != 0 && (st = f.oid_of(activity, &d.u.rmactivity_v3.activity_oid, __LINE__)) != 0)
      return st;
  }
  if ((st = f.check(obj_delete(v, activity, event), __LINE__)) != 0) return st;
  // At a greater depth the parent is itself about to be deleted by the calling level, so its flag
  // needs no care. The call must follow obj_delete, or the activity would still be found under its
  // parent.
  if (depth == 0 && (st = f.check(act_cond_clr_has_children(parent, v), __LINE__)) != 0) return st;
  if (root_folder != 0 &&
      (st = f.check(act_set_info_flags(v, root_folder, ACT_FLAG_CHILDREN), __LINE__)) != 0)
    return st;
  // A replay hands f.log no data of its own. A local deletion appends d only in a replicated VOB
  // and otherwise leaves no entry.
  if (f.replaying()) {
    if ((st = f.log(nullptr, ev, __LINE__)) != 0) return st;
  } else if (replicated != 0 && (st = f.append(&d, ev, __LINE__)) != 0) {
    return st;
  }
  return f.end(__LINE__);
}

// Clears the flag only if the database shows nothing left under the parent, so it has to be called
// after the deletion or move that may have emptied it. The handle comes last in the argument list,
// unlike in the other functions here.
tbs_status_t act_cond_clr_has_children(tbs_dbid_t parent, vobh_t v) {
  static constexpr const char kName[] = "act_cond_clr_has_children";
  if (v == nullptr) return act_w_delete::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_delete::kModule)) return TBS_ST_ERROR;
  // Callers may pass the parent they read without testing it: an activity without one gives
  // success before a transaction is started.
  if (parent == 0) return 0;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_delete::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  db_rcursor_h_t cursor = 0;
  db_dbid_t one = 0;
  int32_t n = 0;
  // One row is enough to tell some from none, so a batch of 1 is asked for however many
  // sub-activities there are. A cursor that is still open afterwards is closed below.
  if ((st = t.check_db(db_activity_next_sub_activities(t.dbh(), uint32_t(parent), &cursor, 1, &one,
                                                       &n),
                       __LINE__)) != 0)
    return st;
  if (cursor != 0 && db_cursor_close(t.dbh(), &cursor) != 0)
    (void)vob::logw::unexpected(act_w_delete::kModule, __LINE__);
  if (n == 0 && (st = t.check(act_clr_info_flags(v, parent, ACT_FLAG_CHILDREN), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

}  // extern "C"
