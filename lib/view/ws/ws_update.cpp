// Updates of a snapshot workspace after single changes: loads and unloads of a few pathnames,
// a new version of one pathname, a name or an object of the VOB changed, a move, a new config
// spec, and load rules added or replaced.  Each change runs in its own load session on a copy
// of the caller's handle; what an operation holds is released by destructors, so a fault that
// unwinds through it ends the session and restores the preferences too.
#include "view/ws/ws_update.h"

#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_text.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws_cspec.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_unvisited.h"
#include "view/ws/ws_wso.h"
#include "vob/api/vob_obj.h"
#include "ws_load_priv.h"

namespace {

namespace ws_update {

constexpr const char kBadOp[] = "bad update op \"%d\".\n";
constexpr const char kRenameOp[] = "rename op \"%d\".\n";
constexpr const char kObjTrace[] = "replica %s obj %s op %d\n";
constexpr const char kRelevant[] = "relevant scope: %s\n";
constexpr const char kNoLoad[] = "Unable to load \"%s\".  Ensure that load rules are still valid.\n";
constexpr const char kNoLoadObj[] =
    "Unable to load object: object (replica %s obj %s) isn't loaded.  Ensure that load rules "
    "are still valid.\n";
constexpr const char kNoSetSpec[] = "Unable to set config spec: %s.\n";
constexpr const char kSkipUpdate[] = "Skip ws update pref is set.\n";
constexpr const char kCovered[] =
    "Skipped adding a load rule for \"%s\": it is covered by the existing load rule for \"%s\".\n";

// Logs the value through the format text and gives TBS_ST_ERROR in every case, so a caller can
// return the call itself.
tbs_status_t int_error(const char *text, int line, int value) {
  tbs_log_int_error(ws::kFacility, text, -1, __FILE__, line, nullptr, value);
  return TBS_ST_ERROR;
}

// The text is copied into the returned string before the local buffer goes out of scope.
std::string uuid_text(const tbs_uuid_t &u) {
  char b[64];
  return tbs_uuid_to_str(&u, b);
}

std::string oid_text(const tbs_oid_t &o) {
  tbs_uuid_t u{};
  tbs_oid_to_uuid(&o, &u);
  return uuid_text(u);
}

// Prints nothing unless the preferences ask for a dump or tracing is on at level 2.
void print_prefs(ws_handle_t *w) {
  if (!(w->prefs & WS_PREF_DUMP_INFO) && !imsg_trace_wanted(ws::kFacility, 2)) return;
  int n = 0;
  const strutl_flag_item_t *table = ws_prefs_table(&n);
  ws::say(IMSG_KIND_TRACE, "%s\n", ws_flags_to_str(w->prefs, table, n));
}

// NO_UPD_COPY_ALIASES for the duration of a name or object update (the alias pathnames are
// themselves among the loaded pathnames), unless the caller had it set already.
class NoAliases {
 public:
  // set_ records whether this guard raised the flag. If the caller had it set already, both
  // constructor and destructor do nothing, so a nested guard cannot clear an outer one's flag. The
  // guard must be in place before a session begins, because the session works on a copy of the
  // handle and its preferences.
  explicit NoAliases(ws_handle_t *w) : w_(w), set_(!(w->prefs & WS_PREF_NO_UPD_COPY_ALIASES)) {
    if (!set_) return;
    w_->prefs |= WS_PREF_NO_UPD_COPY_ALIASES;
    print_prefs(w_);
  }
  ~NoAliases() {
    if (!set_) return;
    w_->prefs &= ~WS_PREF_NO_UPD_COPY_ALIASES;
    print_prefs(w_);
  }
  NoAliases(const NoAliases &) = delete;
  NoAliases &operator=(const NoAliases &) = delete;

 private:
  // Borrowed: the handle must outlive the guard, whose destructor writes to it.
  ws_handle_t *w_;
  bool set_;
};

using Held = ws::SessionHold;

// Fields other than the pathname stay zero. A pathname longer than the field is cut by snprintf,
// so callers check lengths beforehand.
view_frz_load_scope_info_t record_of(const char *pname) {
  view_frz_load_scope_info_t r{};
  std::snprintf(r.pathname, sizeof r.pathname, "%s", pname);
  return r;
}

// The unvisited objects under `pnames`, then under the aliases, between the observer's begin
// and end; *failed counts a pass that failed.
tbs_status_t unvisited(Held &h, char **pnames, int count, int ignore_scopes, int *failed) {
  ws_handle_t *s = h.session;
  tbs_status_t st = ws::notify(s, &ws_load_observer_t::begin_unvisited_wsos);
  if (st != 0) return st;
  // The count goes up once for a pass, however many objects failed in it, so *failed grows by at
  // most 2 here. A failed first pass does not stop the pass over the aliases.
  if (ws_handle_unvisited_wsos(s, pnames, 1, ignore_scopes, count) != 0) ++*failed;
  if (h.n_aliases > 0 && !s->cancelled &&
      ws_handle_unvisited_wsos(s, h.aliases, 1, ignore_scopes, h.n_aliases) != 0)
    ++*failed;
  // After a cancel the function returns before end_unvisited_wsos, so an observer cannot count on
  // an end for each begin.
  if (s->cancelled) return TBS_ST_ERROR;
  return ws::notify(s, &ws_load_observer_t::end_unvisited_wsos);
}

// The result of ws_ensure_view_handle is dropped because the status it stores in st is what
// callers test.
tbs_status_t check_view(ws_handle_t *w) {
  tbs_status_t st = 0;
  (void)ws_ensure_view_handle(w, &st);
  return st;
}

// Says why an object that should be loaded is not: its pathname in the view when that can be
// had, else its ids.
void say_not_loaded(ws_handle_t *w, const tbs_uuid_t *replica, const tbs_oid_t *oid) {
  ws_vobh_t vob = nullptr;
  tbs_dbid_t dbid = 0;
  tbs_uuid_t view_uuid{};
  char tag[256] = "", pname[ws::kPathSize] = "";
  // Each step runs only if the ones before it succeeded. The first failure leaves st set, and the
  // message then falls back to the replica and object ids.
  tbs_status_t st = ws_get_vob(&vob, 1, replica);
  if (st == 0) st = vob_obj_oid_to_dbid(vob, oid, &dbid);
  if (st == 0)
    st = ws_get_view(w->root_pname, &view_uuid, sizeof tag, tag, 0, nullptr, 0, nullptr, 0,
                     nullptr, 0, nullptr);
  if (st == 0) st = vob_obj_to_pname(vob, dbid, tag, 1, 0, sizeof pname, pname);
  if (st == 0) {
    // Cuts the version extension, so that the user sees a plain pathname.
    tbs_strip_ver_ext_chars(pname);
    ws::say(IMSG_KIND_ERROR, kNoLoad, pname);
  } else {
    ws::say(IMSG_KIND_ERROR, kNoLoadObj, uuid_text(*replica).c_str(), oid_text(*oid).c_str());
  }
}

// Whether the view's load rules may change now, and (unless `skip`) whether the pathnames
// make good rules.
tbs_status_t may_change_rules(ws_handle_t *w, const char *const *pnames, int count, int skip) {
  // skip leaves out the check of the pathnames alone. The view must still be reachable and its
  // config spec open to change.
  tbs_status_t st = check_view(w);
  if (st == 0) st = ws_ok_to_set_spec(w);
  if (st != 0 || skip) return st;
  std::vector<char *> list;
  for (int i = 0; i < count; ++i) list.push_back(const_cast<char *>(pnames[i]));
  // The same list is given both as the rules and as the pathnames to check, since the new
  // pathnames are not yet among the view's load rules.
  return ws_check_scope_pnames(list.data(), list.data(), w, count, count);
}

}  // namespace ws_update

}  // namespace

extern "C" {

// The common way in for ws_update_name and ws_update_obj, which have settled their pathnames by
// then. An unknown op is logged and changes nothing.
tbs_status_t ws_update_scopes(ws_handle_t *w, int count, char **pnames, int op) {
  ws::trace_called(ws::kFacility, "ws_update_scopes");
  switch (op) {
    case WS_UPDATE_OP_LOAD:
      return ws_load_scopes(w, pnames, count);
    case WS_UPDATE_OP_UNLOAD:
      return ws_unload_scopes(w, pnames, count);
    default:
      return ws_update::int_error(ws_update::kBadOp, __LINE__, op);
  }
}

// Unloads by running a session that loads nothing and going straight to the unvisited pass, where
// the objects under pnames count as not visited. A return before finish leaves it to the
// destructor of h to end the session.
tbs_status_t ws_unload_scopes(ws_handle_t *w, char **pnames, int count) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_unload_scopes");
  Held h(w);
  tbs_status_t st = h.begin(0, 0);
  if (st != 0) return st;
  ws_handle_t *s = h.session;
  // Aliases are added unless the preference forbids it. ws_update_name and ws_update_obj set it,
  // as their lists already hold the alias pathnames.
  if (!(s->prefs & WS_PREF_NO_UPD_COPY_ALIASES) && count > 0) {
    st = view_ws_get_scope_aliases(s->view, pnames, count, &h.aliases, &h.n_aliases);
    if (st != 0) return st;
  }
  int failed = 0;
  // With ignore_scopes set to 1, pnames select the objects but do not protect them. Passing 0
  // could keep an object that the caller asked to unload.
  st = unvisited(h, pnames, count, 1, &failed);
  if (st != 0) return st;
  st = h.finish();
  if (st != 0) return st;
  // The session is finished first even if objects failed, so what was unloaded is still completed.
  // The failures are reported afterwards.
  return failed > 0 ? TBS_ST_ERROR : 0;
}

// Loads one pathname and its aliases at a given version, then clears out what the load did not
// visit. The pathname must be covered by the current load rules, which is checked before anything
// is loaded.
tbs_status_t ws_load_scope_ver(ws_handle_t *w, const char *pname, const tbs_oid_t *version,
                               int target) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_load_scope_ver");
  Held h(w);
  // A length equal to kPathSize is refused as well, as it would leave no room for the terminator.
  // A null pathname gets the same error.
  if (pname == nullptr || std::strlen(pname) >= ws::kPathSize) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  tbs_status_t st = ws_get_scopes(w, &h.rules, &h.n_rules);
  if (st != 0) return st;
  st = h.begin(0, 0);
  if (st != 0) return st;
  ws_handle_t *s = h.session;
  // A writable copy, because the calls below take a list of char pointers.
  std::string own = pname;
  char *one[] = {own.data()};
  st = ws_check_scope_pnames(h.rules, one, s, h.n_rules, 1);
  if (st != 0) return st;
  st = view_ws_get_scope_aliases(s->view, one, 1, &h.aliases, &h.n_aliases);
  if (st != 0) return st;
  // The caller's file in the workspace already holds the new version.
  char cltxt[ws::kPathSize] = "";
  // A leading separator is skipped before joining, so "\a\f.c" becomes "a\f.c" under the workspace
  // root. Without a target, cltxt stays empty and the load is given null.
  if (target &&
      ws_concat_pname_sz(cltxt, sizeof cltxt, s->root_pname, ws::is_sep(pname[0]) ? pname + 1 : pname) != 0) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  st = ws_hack_surgical_update(s);
  if (st != 0) return st;
  int failed = 0;
  // The pathname comes first and its aliases follow. The loop gives each of them the same version
  // and the same target file.
  std::vector<view_frz_load_scope_info_t> all{record_of(pname)};
  for (int i = 0; i < h.n_aliases; ++i) all.push_back(record_of(h.aliases[i]));
  for (const view_frz_load_scope_info_t &r : all) {
    // Success with exceptions does not count as a failure. Other errors are counted and the
    // remaining aliases are still tried, but a cancel returns at once, without the unvisited pass
    // or finish.
    const tbs_status_t one_st = ws_load_one_scope(target ? cltxt : nullptr, s, &r, version);
    if (one_st != 0 && one_st != TBS_ST_SUCCESS_WITH_EXCEPTION) ++failed;
    if (s->cancelled) return TBS_ST_ERROR;
  }
  if (!(s->prefs & WS_PREF_WALK_DIRONLY)) {
    // Scopes are not ignored here, unlike in ws_unload_scopes. An object that was missed because
    // the directory above it failed to load is therefore kept instead of unloaded.
    st = unvisited(h, one, 1, 0, &failed);
    if (st != 0) return st;
  }
  st = h.finish();
  if (st != 0) return st;
  return failed > 0 ? TBS_ST_ERROR : 0;
}

// Turns a changed directory entry into the pathnames it affects, then loads or unloads them
// through ws_update_scopes. No affected pathnames means there is nothing to do, and the result is
// success.
tbs_status_t ws_update_name(ws_handle_t *w, const tbs_uuid_t *replica, const tbs_oid_t *dir_oid,
                            const char *dir_pname, const char *name, int op) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_update_name");
  if (op != WS_UPDATE_OP_LOAD && op != WS_UPDATE_OP_UNLOAD) return int_error(kBadOp, __LINE__, op);
  tbs_status_t st = check_view(w);
  if (st != 0) return st;
  // The handle carries just the replica and is otherwise zero. The directory's own id goes to the
  // call separately.
  view_fhandle_t dir{};
  dir.oid = *replica;
  char **list = nullptr;
  int count = 0, generated = 0;
  st = ws_update_name_get_scopes(dir_pname, name, w, &dir, dir_oid,
                                 op == WS_UPDATE_OP_LOAD ? WS_SCOPE_KIND_LOAD : WS_SCOPE_KIND_UNLOAD,
                                 &list, &count, &generated);
  if (st != 0) return st;
  // Declared before the guard and the early returns, so the list is freed on each path below,
  // after the preferences have been restored.
  struct Freed {
    char **list;
    int count;
    ~Freed() { ws_free_expand_scopes(list, count); }
  } freed{list, count};
  NoAliases no_aliases(w);
  if (count == 0) return 0;
  // Generated pathnames are added as load rules before the update runs. skip is 1, so they are not
  // checked as new rules, and the update does not start if adding them fails.
  if (generated) {
    st = ws_add_scopes(w, list, count, 1);
    if (st != 0) return st;
  }
  return ws_update_scopes(w, count, list, op);
}

tbs_status_t ws_update_obj(ws_handle_t *w, const tbs_uuid_t *replica, const tbs_oid_t *obj_oid,
                           int op) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_update_obj");
  ws::trace_at(4, kObjTrace, uuid_text(*replica).c_str(), oid_text(*obj_oid).c_str(), op);
  if (op != WS_UPDATE_OP_LOAD && op != WS_UPDATE_OP_UNLOAD) return int_error(kBadOp, __LINE__, op);
  tbs_status_t st = check_view(w);
  if (st != 0) return st;
  tbs_uuid_t oid{};
  tbs_oid_to_uuid(obj_oid, &oid);
  char **scopes = nullptr;
  int count = 0;
  st = view_ws_get_obj_scopes(w->view, replica, &oid, 0, &scopes, &count);
  // No entry means that no scope holds the object. It is turned into a count of 0, so that the op
  // decides below whether this is an error.
  if (st == TBS_ST_ENOENT) {
    st = 0;
    count = 0;
  }
  if (st != 0) return st;
  struct Freed {
    view_clnt_handle_t *view;
    char **list;
    int count;
    // The list may still be null, for instance after TBS_ST_ENOENT, and is then not handed back to
    // the view.
    ~Freed() {
      if (list != nullptr) view_ws_free_scopes(view, list, count);
    }
  } freed{w->view, scopes, count};
  NoAliases no_aliases(w);
  for (int i = 0; i < count; ++i) ws::trace_at(4, kRelevant, scopes[i]);
  if (count > 0) return ws_update_scopes(w, count, scopes, op);
  // With no scopes, an unload has nothing left to do and succeeds. A load cannot be carried out,
  // so it is explained to the user and fails.
  if (op == WS_UPDATE_OP_UNLOAD) return 0;
  say_not_loaded(w, replica, obj_oid);
  return TBS_ST_ERROR;
}

// Leaves the decision to ws_rename_eval. Verdict 0 moves nothing and only warns about symbolic
// links, 1 does the move, and 5 fails without a further message from here. Other values are logged
// as an internal error.
tbs_status_t ws_rename_scope(ws_handle_t *w, const char *src_dir, const char *src_leaf,
                             const char *dst_dir, const char *dst_leaf) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_rename_scope");
  int verdict = -1;
  tbs_status_t st = ws_rename_eval(w, src_leaf, src_dir, dst_dir, 0, &verdict);
  if (st != 0) return st;
  switch (verdict) {
    case 0:
      return ws_rename_warn_if_slinks(w, src_dir, dst_dir, src_leaf);
    case 1:
      return ws_rename_do_rename(w, src_dir, src_leaf, dst_dir, dst_leaf);
    case 5:
      return TBS_ST_ERROR;
    default:
      return int_error(kRenameOp, __LINE__, verdict);
  }
}

tbs_status_t ws_rename_do_rename(ws_handle_t *w, const char *src_dir, const char *src_leaf,
                                 const char *dst_dir, const char *dst_leaf) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_rename_do_rename");
  Held h(w);
  tbs_status_t st = h.begin(0, 0);
  if (st != 0) return st;
  ws_handle_t *s = h.session;
  // The observer is told before anything moves, and an error from it stops the rename while view
  // and workspace are unchanged.
  st = ws::notify(s, &ws_load_observer_t::rename_begin, src_dir, src_leaf, dst_dir, dst_leaf);
  if (st != 0) return st;
  (void)ws_rename_warn_if_slinks(s, src_dir, dst_dir, src_leaf);
  // The view and workspace calls get directories without a leading separator, so "\a" is passed as
  // "a". The observer sees them as the caller gave them.
  const char *from = ws::is_sep(src_dir[0]) ? src_dir + 1 : src_dir;
  const char *to = ws::is_sep(dst_dir[0]) ? dst_dir + 1 : dst_dir;
  // The view's record is renamed first, and the files in the workspace follow only if that
  // succeeded.
  tbs_status_t moved = view_ws_rename_object(s->view, from, src_leaf, to, dst_leaf);
  if (moved == 0) moved = ws_rename_wso(s->root_pname, from, src_leaf, to, dst_leaf);
  // The observer hears the outcome even if the move failed. An error of its own is returned in
  // place of the move's, and finish is reached only when both are 0.
  st = ws::notify(s, &ws_load_observer_t::rename_end, src_dir, src_leaf, dst_dir, dst_leaf,
                  moved);
  if (st != 0) return st;
  if (moved != 0) return moved;
  return h.finish();
}

tbs_status_t ws_set_spec(ws_handle_t *w, const char *spec_pname) {
  ws::trace_called(ws::kFacility, "ws_set_spec");
  return ws_set_spec_int(w, spec_pname, 0);
}

tbs_status_t ws_set_spec_int(ws_handle_t *w, const char *spec_pname, int skip) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_set_spec_int");
  // Clears the caller's log pathname on every return, early failures included, so a later
  // operation on the handle does not start with it.
  struct ClearLog {
    ws_handle_t *w;
    ~ClearLog() { w->log_pname[0] = '\0'; }
  } clear_log{w};
  tbs_status_t st = check_view(w);
  if (st == 0) st = ws_ok_to_set_spec(w);
  if (st != 0) return st;
  // Runs before the spec is set, while a refusal still leaves the old one in force. It needs the
  // pathname of a spec, so a null or empty one passes by it, as does a nonzero skip.
  if (!skip && spec_pname != nullptr && spec_pname[0] != '\0') {
    int n_rules = 0;
    st = ws_removed_scopes_check(w, spec_pname, &n_rules);
    if (st != 0) return st;
  }
  st = (w->prefs & WS_PREF_SET_CSPEC_UNCHANGED) ? view_set_spec_unchanged(w->view, spec_pname)
                                                : view_set_spec(w->view, spec_pname);
  if (st != 0) {
    ws::say(IMSG_KIND_ERROR, kNoSetSpec, tbs_strerror(st));
    return st;
  }
  // The spec is already set at this point. Either preference leaves the workspace as it is and
  // returns success.
  if (w->prefs & (WS_PREF_SET_CSPEC_NO_UPDATE | WS_PREF_SET_CSPEC_UNCHANGED)) {
    ws::trace_at(1, kSkipUpdate);
    return 0;
  }
  // The mark is raised only once the spec has been set, and lowered again when the load returns or
  // is unwound.
  struct SetSpecFlag {
    ws_handle_t *w;
    explicit SetSpecFlag(ws_handle_t *h) : w(h) { w->set_spec_update = 1; }
    ~SetSpecFlag() { w->set_spec_update = 0; }
  } flag(w);
  // The update reports its own failures; the config spec is set all the same.
  (void)ws_load_scopes(w, nullptr, 0);
  return 0;
}

// Adds the pathnames that no existing load rule covers. Those left out bring a warning but no
// error.
tbs_status_t ws_add_scopes(ws_handle_t *w, const char *const *pnames, int count, int skip) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_add_scopes");
  tbs_status_t st = may_change_rules(w, pnames, count, skip);
  if (st != 0) return st;
  char **rules = nullptr;
  int n_rules = 0;
  st = ws_get_scopes(w, &rules, &n_rules);
  if (st != 0) return st;
  std::vector<const char *> kept;
  for (int i = 0; i < count; ++i) {
    // The result is the index of the covering rule, or negative if there is none. With the rule
    // "\a" in place, "\a\b" is skipped and "\c" is kept. New pathnames are compared with the
    // existing rules, not with each other.
    const int at = fileutl_pname_scoped_by_list(rules, n_rules, pnames[i]);
    if (at >= 0)
      ws::say(IMSG_KIND_WARNING, kCovered, pnames[i], rules[at]);
    else
      kept.push_back(pnames[i]);
  }
  st = view_add_scopes(w->view, int(kept.size()), kept.data());
  // Freed on success and failure alike, and not before the loop is over, because the warnings
  // print text from this list.
  ws_free_scopes(w, rules, n_rules);
  return st;
}

// Passes the list on whole, without the test for covered pathnames in ws_add_scopes, since the
// existing rules are to be replaced. If the checks fail, the old rules stay.
tbs_status_t ws_replace_scopes(ws_handle_t *w, const char *const *pnames, int count, int skip) {
  using namespace ws_update;
  ws::trace_called(ws::kFacility, "ws_replace_scopes");
  const tbs_status_t st = may_change_rules(w, pnames, count, skip);
  return st != 0 ? st : view_replace_scopes(w->view, count, pnames);
}

}  // extern "C"
