// The VOB-operation hooks: after the VOB library changes something a snapshot workspace of the
// current view has loaded, a hook picks the load preferences and progress lines fitting the
// operation and runs the matching update, or the handler a tool installed in its place.
#include "view/ws/ws_vob_op.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tbs/tbs_product.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_load.h"
#include "ws_priv.h"

namespace {

namespace ws_vob_op {

using ws::kFacility;

constexpr const char kUnhandled[] = "Unhandled WS VOB OP - %d.\n";
constexpr const char kManualUpdate[] =
    "This version of Quillon is unable to automatically \nremove the symbolic link from the "
    "snapshot view.  You will need to perform \na manual update of the view to reflect this "
    "operation.\n";
constexpr const char kHackOn[] = "Workspace CHECKIN_EVAL_CSPEC_HACK is enabled!\n";
constexpr const char kHackVar[] = "QLASE_WS_CHECKIN_EVAL_CSPEC_HACK";

constexpr uint32_t kFtypeDir = 2;
constexpr uint32_t kFtypeSlink = 5;
constexpr int32_t kCheckin = 4;

enum class Hook { name, obj, version };

// What one code of a hook runs.
struct Row {
  Hook hook;
  int32_t code;
  int op;              // WS_VOB_OP_, 0 for the link-removal warning
  bool clear;          // the handle's preferences set to 0
  uint32_t prefs;      // added to the handle's
  bool placing;        // the observer's load_obj_adding_wso slot is set
};

// The hook and the code together form the key, so one code can have different settings under
// different hooks. Code 4 leaves the placing slot unset for Hook::obj and sets it for
// Hook::version. Each pair appears once and must stay so, because row_of returns the first match
// and would hide a second row.
constexpr Row kRows[] = {
    {Hook::name, 6, WS_VOB_OP_UNLOAD, true, 0, true},
    {Hook::name, 7, WS_VOB_OP_LOAD, false,
     WS_PREF_UPDATE_FOR_MKELEM | WS_PREF_AUTO_SCOPE_RULE_GEN | WS_PREF_WSFILE_UPD_MOD |
         WS_PREF_WALK_DIRONLY,
     false},
    {Hook::name, 8, WS_VOB_OP_LOAD, false,
     WS_PREF_AUTO_SCOPE_RULE_GEN | WS_PREF_WSFILE_UPD_MOD | WS_PREF_WSFILE_NVER_UPD, true},
    {Hook::name, 9, WS_VOB_OP_LOAD, false, WS_PREF_WSFILE_UPD_MOD | WS_PREF_WSFILE_NVER_UPD,
     true},
    {Hook::obj, 0, WS_VOB_OP_UNLOAD, true, 0, true},
    {Hook::obj, 1, 0, false, 0, true},
    {Hook::obj, 2, WS_VOB_OP_LOAD, false, WS_PREF_WALK_DIRONLY, true},
    {Hook::obj, 10, WS_VOB_OP_LOAD, false, WS_PREF_WALK_DIRONLY, true},
    {Hook::obj, 3, WS_VOB_OP_LOAD, false,
     WS_PREF_WSFILE_UPD_MOD | WS_PREF_WSFILE_NVER_UPD | WS_PREF_WALK_DIRONLY, true},
    {Hook::obj, 4, WS_VOB_OP_LOAD, false, WS_PREF_WSFILE_UPD_MOD | WS_PREF_WALK_DIRONLY, false},
    {Hook::obj, 5, WS_VOB_OP_LOAD, false, WS_PREF_WSFILE_UPD_MOD, true},
    {Hook::version, 2, WS_VOB_OP_LOAD, false, WS_PREF_WALK_DIRONLY, true},
    {Hook::version, 4, WS_VOB_OP_LOAD, false, WS_PREF_WSFILE_UPD_MOD | WS_PREF_WALK_DIRONLY,
     true},
};

// Scans kRows from the top for the pair. A pair without a row is logged here as an internal error
// and gives null, which the calling hook turns into TBS_ST_ERROR before it touches the handle's
// observer or preferences.
const Row *row_of(Hook hook, int32_t code) {
  for (const Row &r : kRows)
    if (r.hook == hook && r.code == code) return &r;
  tbs_log_int_error(ws::kFacility, kUnhandled, -1, __FILE__, __LINE__, nullptr, int(code));
  return nullptr;
}

std::mutex g_lock;
// Points at the tool's own table and is not a copy, so an installed table must stay alive until
// another is set and any hook already using it has returned. Null means that the built-in updates
// run.
const ws_vob_op_update_handlers_t *g_handlers = nullptr;

// The lock covers only the reading of the pointer. The handler is called after it is released, so
// a handler may itself install another table without a deadlock.
const ws_vob_op_update_handlers_t *handlers() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_handlers;
}

// The check-in switch: on for any value of the variable but exactly "TRUE", read once.
bool checkin_hack() {
  static const bool on = [] {
    const char *v = std::getenv(kHackVar);
    return v != nullptr && std::strcmp(v, "TRUE") != 0;
  }();
  return on;
}

// The observer a hook installs while it runs.
struct VobOpObserver {
  // Kept beside the observer so that adding_wso, which receives only the observer, can find the
  // running operation through its context.
  int32_t code;
  ws_load_observer_t observer;
};

template <typename... A>
void say(int index, A... args) {
  imsg_print_shared(IMSG_KIND_OK, ws::kFacility, view::table(), index, args...);
}

tbs_status_t adding_wso(ws_load_observer_t *o, const char *pname,
                        const view_ws_wso_upd_info_t *upd, int *cancel) {
  const auto *rec = static_cast<const VobOpObserver *>(o->context);
  // This observer never asks for the load to stop; the caller may pass null if it has no interest
  // in the answer.
  if (cancel != nullptr) *cancel = 0;
  if (upd->fstat.type == kFtypeDir)
    say(view::MSG_OBS_MKDIR, pname);
  else if (upd->fstat.type == kFtypeSlink)
    say(view::MSG_OBS_SLINK, pname, upd->pathname);
  else
    say(view::MSG_OBS_LOADING, pname, uint64_t(upd->fstat.size));
  // The rename line is an addition to the placing line above, printed when the update carries a
  // new leaf name for the object that was in the way. Code 4 leaves it out: under code 8 a renamed
  // object gives two lines, under code 4 just the first.
  if (upd->action == VIEW_WS_WSO_UPD_ACTION_RENAME && upd->name[0] != '\0' &&
      rec->code != kCheckin)
    say(view::MSG_OBS_RENAMING, upd->name);
  return 0;
}

tbs_status_t unvisited(ws_load_observer_t *, ws_unvisited_wso_t *rec, int *cancel) {
  if (cancel != nullptr) *cancel = 0;
  const char *dir = rec->dir_pname != nullptr ? rec->dir_pname : "";
  // An object without a leaf is shown as ".", so the printed pathname still ends in a component
  // after the separator.
  const char *leaf = rec->leaf != nullptr && rec->leaf[0] != '\0' ? rec->leaf : ".";
  switch (rec->disposition) {
    case WS_UNVISITED_UNLOAD:
      // The saved name has to be tested first. An object renamed aside also has a remove action
      // other than WS_REMOVE_NONE, so the second test alone would report it as plainly unloaded
      // and lose the name it was saved under.
      if (rec->saved_pname != nullptr && rec->saved_pname[0] != '\0')
        say(view::MSG_OBS_UNLOADED_HIJACKED, dir, '\\', leaf, rec->saved_pname);
      else if (rec->remove_action != WS_REMOVE_NONE)
        say(view::MSG_OBS_UNLOADED, dir, '\\', leaf);
      else
        say(view::MSG_OBS_UNLOADED_KEPT, dir, '\\', leaf);
      break;
    case WS_UNVISITED_KEEP: say(view::MSG_OBS_KEEPING_UNVISITED, dir, '\\', leaf); break;
    case WS_UNVISITED_IGNORE: say(view::MSG_OBS_IGNORING, dir, '\\', leaf); break;
    default: say(view::MSG_OBS_UNRECOGNIZED, dir, '\\', leaf); break;
  }
  return 0;
}

// Installs the hook's observer and preferences for its lifetime; the handle's previous observer
// comes back when it ends.
class HookScope {
 public:
  HookScope(ws_handle_t *ws, const Row &row) : ws_(ws) {
    // Zeroing leaves each observer slot that is not set below null, so a row with placing false
    // has no load_obj_adding_wso callback.
    std::memset(&rec_, 0, sizeof rec_);
    rec_.code = row.code;
    // The context points into this very object, so the scope must stay where it was built. This is
    // why copying is deleted below.
    rec_.observer.context = &rec_;
    if (row.placing) rec_.observer.load_obj_adding_wso = adding_wso;
    rec_.observer.unvisited_wso = unvisited;
    previous_ = ws_set_load_observer(ws, &rec_.observer);
    // A row with clear set ignores its prefs: an unload starts from preferences of 0, while the
    // load rows pass their own bits to be added.
    if (row.clear)
      (void)ws_set_load_preferences(ws, 0, 1);
    else if (row.prefs != 0)
      (void)ws_set_load_preferences(ws, row.prefs, 1);
  }
  // Only the observer is put back; the preferences chosen in the constructor are not saved or
  // restored here. The scope must end before the handle does.
  ~HookScope() { ws_set_load_observer(ws_, previous_); }
  HookScope(const HookScope &) = delete;
  HookScope &operator=(const HookScope &) = delete;

 private:
  ws_handle_t *ws_;
  VobOpObserver rec_;
  ws_load_observer_t *previous_ = nullptr;
};

}  // namespace ws_vob_op

}  // namespace

extern "C" {

// Swaps the table under the lock and returns the former one, so a tool can put it back later.
// Passing null returns the hooks to the built-in updates.
const ws_vob_op_update_handlers_t *ws_vob_op_set_update_handlers(
    const ws_vob_op_update_handlers_t *table) {
  std::lock_guard<std::mutex> g(ws_vob_op::g_lock);
  const ws_vob_op_update_handlers_t *previous = ws_vob_op::g_handlers;
  ws_vob_op::g_handlers = table;
  return previous;
}

// Code 6 unloads the name and codes 7 to 9 load it with different preferences. The scope is a
// local object, so the observer stays installed until the handler or the built-in update has
// returned its status.
tbs_status_t ws_vob_op_update_name(ws_handle_t *ws, const tbs_uuid_t *replica,
                                   const tbs_oid_t *dir_oid, const char *dir_pname,
                                   const char *name, int32_t code) {
  ws::trace_called(ws::kFacility, "ws_vob_op_update_name");
  const ws_vob_op::Row *row = ws_vob_op::row_of(ws_vob_op::Hook::name, code);
  if (row == nullptr) return TBS_ST_ERROR;
  ws_vob_op::HookScope scope(ws, *row);
  const ws_vob_op_update_handlers_t *h = ws_vob_op::handlers();
  // A table may fill only some of its entries; a null entry falls back to the built-in update for
  // that operation alone. A handler receives the original code as well as the derived op, since
  // several codes share one op.
  if (h != nullptr && h->update_name != nullptr)
    return h->update_name(h->user_data, code, ws, replica, dir_oid, dir_pname, name, row->op);
  return ws_update_name(ws, replica, dir_oid, dir_pname, name, row->op);
}

tbs_status_t ws_vob_op_update_obj(ws_handle_t *ws, const tbs_uuid_t *replica,
                                  const tbs_oid_t *oid, int32_t code) {
  ws::trace_called(ws::kFacility, "ws_vob_op_update_obj");
  const ws_vob_op::Row *row = ws_vob_op::row_of(ws_vob_op::Hook::obj, code);
  if (row == nullptr) return TBS_ST_ERROR;
  // Code 1 ends here with a warning and success. The test stands before HookScope, so the handle's
  // observer and preferences are untouched and no installed handler is called.
  if (row->op == 0) {
    imsg_print_shared(IMSG_KIND_WARNING, ws::kFacility, ws_vob_op::kManualUpdate, -1);
    return 0;
  }
  ws_vob_op::HookScope scope(ws, *row);
  const ws_vob_op_update_handlers_t *h = ws_vob_op::handlers();
  if (h != nullptr && h->update_obj != nullptr)
    return h->update_obj(h->user_data, code, ws, replica, oid, row->op);
  return ws_update_obj(ws, replica, oid, row->op);
}

tbs_status_t ws_vob_op_load_scope_ver(ws_handle_t *ws, const char *pname,
                                      const tbs_oid_t *version, int target, int32_t code) {
  ws::trace_called(ws::kFacility, "ws_vob_op_load_scope_ver");
  const ws_vob_op::Row *row = ws_vob_op::row_of(ws_vob_op::Hook::version, code);
  if (row == nullptr) return TBS_ST_ERROR;
  int web = 0;
  // The view's kind is asked for before the scope is made, so a failure returns with the handle
  // unchanged.
  const tbs_status_t st = ws_get_is_web_view(ws, &web);
  if (st != 0) return st;
  // For code 2 in a web view the caller's target is replaced by 0, and handlers and the built-in
  // update alike see the replaced value.
  if (code == 2 && web) target = 0;
  ws_vob_op::HookScope scope(ws, *row);
  // With the switch on, a check-in loads pname as a scope instead of loading the given version.
  // This path comes before the handler lookup, so an installed load_scope_ver is bypassed and
  // version and target go unused.
  if (code == ws_vob_op::kCheckin && ws_vob_op::checkin_hack()) {
    if (imsg_trace_wanted(ws::kFacility, 1))
      imsg_print_shared(IMSG_KIND_TRACE, ws::kFacility, ws_vob_op::kHackOn, -1);
    char *one[1] = {const_cast<char *>(pname)};
    return ws_load_scopes(ws, one, 1);
  }
  const ws_vob_op_update_handlers_t *h = ws_vob_op::handlers();
  if (h != nullptr && h->load_scope_ver != nullptr)
    return h->load_scope_ver(h->user_data, code, ws, pname, version, target);
  return ws_load_scope_ver(ws, pname, version, target);
}

// This hook has no operation code, so it looks up no row and builds no scope: the handler or the
// built-in rename runs with whatever observer and preferences the handle already has.
tbs_status_t ws_vob_op_rename_scope(ws_handle_t *ws, const char *src_dir, const char *src_leaf,
                                    const char *dst_dir, const char *dst_leaf) {
  ws::trace_called(ws::kFacility, "ws_vob_op_rename_scope");
  const ws_vob_op_update_handlers_t *h = ws_vob_op::handlers();
  if (h != nullptr && h->rename_scope != nullptr)
    return h->rename_scope(h->user_data, ws, src_dir, src_leaf, dst_dir, dst_leaf);
  return ws_rename_scope(ws, src_dir, src_leaf, dst_dir, dst_leaf);
}

}  // extern "C"
