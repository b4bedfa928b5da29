// Load rules and frozen items: scopes of pathnames, their expansion into the loaded scopes,
// invisible scopes, the scopes of a name operation, frozen items and their parents, the rename
// rules, the check before a new config spec drops loaded scopes, the load state and the record
// of an unfinished update, unfrozen view connections and the end of a load session.
#include "view/ws/ws_scope.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "cm/cfs.h"
#include "ks/date.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_text.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_bld.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_frz.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_log.h"
#include "ws_lookup_priv.h"
#include "ws_priv.h"

namespace {

namespace ws_scope {


// These texts are printf formats. error() forwards its arguments unchecked, so the number, order
// and type at each call must agree with the text.
constexpr const char kNotUnder[] = "\"%s\" is not under the snapshot view \"%s\".\n";
constexpr const char kNoTruePname[] = "Unable to get true pathname of \"%s\": %s.\n";
constexpr const char kNyi[] = "Not yet implemented.\n";
constexpr const char kNoUnload[] =
    "Unload name: assuming that \"%s\" doesn't have an explicit load rule (so not unloading "
    "it).\n";
constexpr const char kDotItem[] = "item_name is \".\" or \"..\".\n";
constexpr const char kNoLookup[] = "Unable to lookup \"%s\": %s.\n";
constexpr const char kBothLoaded[] =
    "Moving a VOB element within a snapshot view requires both the source \"%s%s%s\" and the "
    "destination directory \"%s\" to be loaded.\n";
constexpr const char kAliases[] =
    "Additional copies of the source or destination are in the view due to VOB symbolic or "
    "hard links.  These copies have not been updated.  A separate update must be performed in "
    "order to update these copies.\n";
constexpr const char kInProgress[] =
    "A snapshot view update is in progress (since %s by %s (process %s)).\n";
constexpr const char kWrongState[] =
    "The snapshot view is in an inappropriate state \"%s\" for this operation.\n";
constexpr const char kUnknown[] = "<unknown>";

constexpr uint32_t kUnfrozenFlags = 6;
constexpr int32_t kPtimeProp = 3;

// The text is given directly instead of a message table, and -1 takes the place of the message
// number.
template <typename... A>
void error(const char *text, A... args) {
  imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, text, -1, args...);
}
void op_failed(const char *call, tbs_status_t st) {
  imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::common(), view::CMSG_OPERATION_FAILED, call,
                    tbs_strerror(st));
}

// Must succeed before ws->view is used. A failure that left no status becomes TBS_ST_ERROR, so a
// caller testing for 0 cannot mistake it for success.
tbs_status_t ensure_view(ws_handle_t *ws) {
  tbs_status_t st = 0;
  return ws_ensure_view_handle(ws, &st) == 0 ? 0 : (st != 0 ? st : TBS_ST_ERROR);
}

// A heap list of fresh copies of `items`; NULL and 0 when empty.
tbs_status_t to_list(const std::vector<std::string> &items, char ***list_out, int *count_out) {
  *list_out = nullptr;
  *count_out = 0;
  if (items.empty()) return 0;
  auto **list = static_cast<char **>(stg_malloc(sizeof(char *) * items.size()));
  if (list == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < items.size(); ++i) {
    list[i] = stg_strdup(items[i].c_str());
    if (list[i] == nullptr) {
      // Entries 0 to i-1 were copied, so exactly those are freed with the array.
      ws_free_expand_scopes(list, int(i));
      return TBS_ST_ENOMEM;
    }
  }
  *list_out = list;
  *count_out = int(items.size());
  return 0;
}

// "a" and "b" give "a\b", and "a\" and "b" give the same. If one side is empty the other comes
// back with no separator added, so an empty leaf leaves a directory name unchanged.
std::string join(const std::string &a, const std::string &b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return ws::is_sep(a.back()) ? a + b : a + "\\" + b;
}

// The directory part and the leaf of p.
void split(const std::string &p, std::string &dir, std::string &leaf) {
  // The separator at the cut belongs to neither part: "\vob\d" gives "\vob" and "d", while "\vob"
  // gives an empty directory and "vob", just as plain "vob" does.
  const size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) {
    dir.clear();
    leaf = p;
    return;
  }
  dir = p.substr(0, cut);
  leaf = p.substr(cut + 1);
}

// Whether p is root or below it: the separators are one character and a drive letter has no
// case; everything else compares byte for byte.
bool below(const char *p, const std::string &root) {
  // Keeps p[i] within the string below; p[root.size()] is then at worst the terminator.
  if (std::strlen(p) < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i) {
    const char a = p[i], b = root[i];
    if (a == b || (ws::is_sep(a) && ws::is_sep(b))) continue;
    // Applies to the first character of a root such as "C:\v", so "c:\v\x" is below it.
    if (i == 0 && root.size() > 1 && root[1] == ':' && std::toupper(static_cast<unsigned char>(a)) ==
                                                           std::toupper(static_cast<unsigned char>(b)))
      continue;
    return false;
  }
  // The match must end at a name boundary: "C:\v2" is not below "C:\v". A root that itself ends in
  // a separator would fail here, which is why callers trim it first.
  return p[root.size()] == '\0' || ws::is_sep(p[root.size()]);
}

// The status of the release is dropped so that it cannot replace the one the caller is about to
// return.
void free_reload(view_clnt_handle_t *view, view_frz_reload_info_t &info) {
  (void)view_frz_free_reload_info(view, &info);
}

}  // namespace ws_scope

}  // namespace

extern "C" {

const char *view_frz_state_to_str(int32_t state) {
  switch (state) {
    case VIEW_FRZ_STATE_NO_LOAD_RULES: return "no load rules";
    case VIEW_FRZ_STATE_LOADED: return "loaded";
    case VIEW_FRZ_STATE_NEEDS_FULL_UPDATE: return "needs full update";
    case VIEW_FRZ_STATE_UPDATING: return "updating";
    default: break;
  }
  // Known states return literals. This buffer is one per thread, so the text for an unknown state
  // holds until the same thread asks for another unknown one.
  static thread_local char text[48];
  std::snprintf(text, sizeof text, "<unrecognized> (%d)", int(state));
  return text;
}

// The list belongs to the view client and goes back through ws_free_scopes(), not
// ws_free_expand_scopes().
tbs_status_t ws_get_scopes(ws_handle_t *ws, char ***list_out, int *count_out) {
  ws::trace_called(ws::kFacility, "ws_get_scopes");
  *list_out = nullptr;
  *count_out = 0;
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  char **list = nullptr;
  int count = 0;
  st = view_frz_get_scopes(ws->view, &list, &count);
  if (st != 0) {
    ws_scope::op_failed("view_frz_get_scopes", st);
    return st;
  }
  for (int i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;
    // Trailing backslashes are cut in place, down to two characters: "\vob\" becomes "\vob". That
    // lets the scopes be compared with names that have none. A lone "\" is left as it is.
    size_t n = std::strlen(list[i]);
    while (n > 2 && list[i][n - 1] == '\\') list[i][--n] = '\0';
  }
  *list_out = list;
  *count_out = count;
  return 0;
}

// Needs the ws the list came from, since its view handle does the freeing. A null list returns
// before ws->view is touched.
void ws_free_scopes(ws_handle_t *ws, char **list, int count) {
  if (list == nullptr) return;
  view_frz_free_scopes(ws->view, list, count);
}

// Each pname is replaced by the loaded scopes it equals or contains, and kept as it is when there
// are none. With "\v\a" and "\v\b" loaded, "\v" and "\w" give "\v\a", "\v\b" and "\w", and
// *expanded is 1. A scope matched by two pnames is listed twice.
tbs_status_t ws_expand_scopes(char **existing, int n_existing, char **pnames, int n,
                              char ***list_out, int *count_out, int *expanded) {
  *expanded = 0;
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    bool any = false;
    for (int e = 0; e < n_existing; ++e) {
      if (fileutl_pname_equal_or_parent(pnames[i], existing[e])) {
        out.emplace_back(existing[e]);
        any = true;
      }
    }
    if (any)
      *expanded = 1;
    else
      out.emplace_back(pnames[i]);
  }
  return ws_scope::to_list(out, list_out, count_out);
}

// For the lists built by to_list(), which come from ws_expand_scopes(),
// ws_get_invisible_child_scopes() and ws_update_name_get_scopes().
void ws_free_expand_scopes(char **list, int count) {
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) stg_free(list[i]);
  stg_free(list);
}

// Lists the loaded scopes at or under the given names that no longer resolve in the view. It loads
// the scopes, narrows them with ws_expand_scopes() and looks each one up.
tbs_status_t ws_get_invisible_child_scopes(ws_handle_t *ws, char **pnames, int n,
                                           char ***list_out, int *count_out) {
  ws::trace_called(ws::kFacility, "ws_get_invisible_child_scopes");
  *list_out = nullptr;
  *count_out = 0;
  char **loaded = nullptr;
  int n_loaded = 0;
  tbs_status_t st = ws_get_scopes(ws, &loaded, &n_loaded);
  if (st != 0) return st;
  char **expanded_list = nullptr;
  int n_expanded = 0, expanded = 0;
  st = ws_expand_scopes(loaded, n_loaded, pnames, n, &expanded_list, &n_expanded, &expanded);
  // The expansion made its own copies, so the loaded list can go now.
  ws_free_scopes(ws, loaded, n_loaded);
  // If no name matched a loaded scope there is nothing to look up, and the result is success with
  // an empty list.
  if (st != 0 || !expanded) {
    ws_free_expand_scopes(expanded_list, n_expanded);
    return st;
  }
  std::vector<std::string> invisible;
  for (int i = 0; i < n_expanded && st == 0; ++i) {
    // The lookup gets the name without its leading separators, "vob\a" for "\vob\a"; the list
    // returned keeps the original spelling.
    const char *rel = expanded_list[i];
    while (ws::is_sep(*rel)) ++rel;
    ws::LookupOut found;
    const tbs_status_t lst = ws::lookup(ws, rel, true, false, false, found);
    // Not found is the answer being sought. Another failure goes into st, which ends the loop and
    // discards the names gathered so far.
    if (lst == TBS_ST_ENOENT)
      invisible.emplace_back(expanded_list[i]);
    else if (lst != 0)
      st = lst;
  }
  ws_free_expand_scopes(expanded_list, n_expanded);
  if (st != 0) return st;
  return ws_scope::to_list(invisible, list_out, count_out);
}

// Turns a pathname into the part after the view root. With root "C:\v\" and pname "C:\v\vob\d" the
// root is trimmed to 4 characters and the rest, "\vob\d", is the scope. The root itself gives an
// empty scope.
tbs_status_t ws_pname_to_scope(const char *root, const char *pname, size_t size,
                               char *scope_out) {
  ws::trace_called(ws::kFacility, "ws_pname_to_scope");
  char abs[ws::kPathSize] = "";
  tbs_status_t st = ws_get_abs_pname(pname, abs, sizeof abs);
  if (st != 0) return st;
  std::string r = root;
  // Without its separator the root ends just before the one in the pathname, so the scope starts
  // with a separator.
  if (!r.empty() && ws::is_sep(r.back())) r.pop_back();
  std::string scope;
  if (ws_scope::below(abs, r)) {
    scope = abs + r.size();
  } else {
    char true_root[ws::kPathSize] = "", true_abs[ws::kPathSize] = "";
    // The plain comparison failed, but the two may still name the same place by different routes,
    // so both are resolved to their true names and compared again. The root goes first.
    for (auto [from, to] : {std::pair{r.c_str(), true_root}, {abs, true_abs}}) {
      if (fileutl_get_true_pname(from, ws::kPathSize, to) != 0) {
        // Saved at once, because printing the message may change errno before it is turned into a
        // status.
        const int e = errno;
        ws_scope::error(ws_scope::kNoTruePname, from, std::strerror(e));
        return tbs_errno2status(e);
      }
    }
    std::string tr = true_root;
    if (!tr.empty() && ws::is_sep(tr.back())) tr.pop_back();
    if (!ws_scope::below(true_abs, tr)) {
      ws_scope::error(ws_scope::kNotUnder, true_abs, tr.c_str());
      return TBS_ST_ERROR;
    }
    // The cut uses the length of the true root, which can differ from that of the root as given.
    scope = true_abs + tr.size();
  }
  if (scope.size() >= size) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  std::memcpy(scope_out, scope.c_str(), scope.size() + 1);
  return 0;
}

// Orders by pathname and then by oid, so 0 needs both to agree. "/" counts as "\", bytes compare
// unsigned, case matters, and a null pathname sorts as an empty one.
int ws_scope_cmp(const ws_scope_rec_t *a, const ws_scope_rec_t *b) {
  const char *x = a->pname != nullptr ? a->pname : "";
  const char *y = b->pname != nullptr ? b->pname : "";
  for (;; ++x, ++y) {
    const unsigned char cx = *x == '/' ? '\\' : static_cast<unsigned char>(*x);
    const unsigned char cy = *y == '/' ? '\\' : static_cast<unsigned char>(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == '\0') break;
  }
  return tbs_oid_cmp(&a->oid, &b->oid);
}

// Asks the view for the scopes of the directory object and appends the leaf to each. If there are
// none, kind decides: a load may generate one from pname, an unload leaves the list empty. Callers
// must therefore accept success with a null list.
tbs_status_t ws_update_name_get_scopes(const char *pname, const char *leaf, ws_handle_t *ws,
                                       const view_fhandle_t *dir_obj, const tbs_oid_t *obj_oid,
                                       int kind, char ***list_out, int *count_out,
                                       int *generated) {
  ws::trace_called(ws::kFacility, "ws_update_name_get_scopes");
  *list_out = nullptr;
  *count_out = 0;
  if (generated != nullptr) *generated = 0;
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  const std::string name = leaf != nullptr ? leaf : "";
  char **scopes = nullptr;
  int count = 0;
  tbs_uuid_t oid{};
  // Without an object oid the query goes out with a zeroed one.
  if (obj_oid != nullptr) tbs_oid_to_uuid(obj_oid, &oid);
  st = view_ws_get_obj_scopes(ws->view, &dir_obj->oid, &oid, dir_obj->words[1], &scopes, &count);
  // The view knowing no scopes is a normal case, and the code below deals with the empty list.
  if (st == TBS_ST_ENOENT) {
    st = 0;
    count = 0;
  }
  if (st != 0) return st;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(ws_scope::join(scopes[i], name));
  // join() has made copies, so the view's list can be returned here, before the paths that fail
  // below.
  if (scopes != nullptr) view_ws_free_scopes(ws->view, scopes, count);
  // For root "C:\v", pname "C:\v\vob\d" and leaf "f", the generated scope is "\vob\d\f". pname
  // names the directory, not the item.
  if (out.empty() && kind == WS_SCOPE_KIND_LOAD && (ws->prefs & WS_PREF_AUTO_SCOPE_RULE_GEN)) {
    // pname may be null as long as no scope has to be generated.
    if (pname == nullptr) {
      tbs_log_int_error(ws::kFacility, ws_scope::kNyi, -1, __FILE__, __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    char scope[ws::kPathSize] = "";
    st = ws_pname_to_scope(ws->root_pname, pname, sizeof scope, scope);
    if (st != 0) return st;
    out.push_back(ws_scope::join(scope, name));
    // Tells the caller that the scope was made here and was not reported by the view.
    if (generated != nullptr) *generated = 1;
  } else if (out.empty() && kind == WS_SCOPE_KIND_UNLOAD) {
    // Finding nothing to unload is not an error; it shows up in the trace alone.
    if (imsg_trace_wanted(ws::kFacility, 2))
      imsg_print_shared(IMSG_KIND_TRACE, ws::kFacility, ws_scope::kNoUnload, -1, name.c_str());
  }
  return ws_scope::to_list(out, list_out, count_out);
}

// With a leaf the view is asked directly. Without one, dir is itself the item, so it is looked up
// first and then asked for by its parent and its own name.
tbs_status_t ws_is_item_frozen(const char *dir, const char *leaf, ws_handle_t *ws, int *frozen) {
  ws::trace_called(ws::kFacility, "ws_is_item_frozen");
  *frozen = 0;
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  if (leaf != nullptr && leaf[0] != '\0') {
    // Neither names an entry of the directory, so a caller passing one gets an internal error.
    if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) {
      tbs_log_int_error(ws::kFacility, ws_scope::kDotItem, -1, __FILE__, __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    return view_ws_is_frozen_object(ws->view, dir, leaf, frozen);
  }
  ws::LookupOut found;
  st = ws::lookup(ws, dir, false, false, false, found);
  if (st != 0) {
    ws_scope::error(ws_scope::kNoLookup, dir, tbs_strerror(st));
    return st;
  }
  // Splitting a VOB root such as "vob" would leave an empty parent, so it is asked for as a
  // directory with an empty leaf.
  if (found.is_vob_root) return view_ws_is_frozen_object(ws->view, dir, "", frozen);
  std::string parent, own;
  ws_scope::split(dir, parent, own);
  return view_ws_is_frozen_object(ws->view, parent.c_str(), own.c_str(), frozen);
}

tbs_status_t ws_is_item_or_parent_frozen(const char *dir, const char *leaf, ws_handle_t *ws,
                                         int *frozen) {
  ws::trace_called(ws::kFacility, "ws_is_item_or_parent_frozen");
  *frozen = 0;
  std::string item = ws_scope::join(dir != nullptr ? dir : "", leaf != nullptr ? leaf : "");
  // Climbs one name at a time. For "vob\a" it asks for "a" in "vob", then for "vob" itself. The
  // parent becomes empty at the top, which ends the loop.
  while (!item.empty()) {
    std::string parent, own;
    ws_scope::split(item, parent, own);
    // A VOB root is its own item: it is asked for as a directory with an empty leaf.
    const tbs_status_t st = parent.empty() ? ws_is_item_frozen(own.c_str(), "", ws, frozen)
                                           : ws_is_item_frozen(parent.c_str(), own.c_str(), ws, frozen);
    // A failed query ends the climb with its status, so *frozen is meaningful only when 0 is
    // returned.
    if (st != 0) return st;
    if (*frozen) return 0;
    item = parent;
  }
  return 0;
}

// The verdict is 0 when neither side is frozen, 1 when both are and 5 when just one is. A mismatch
// still returns 0, so the refusal is in the verdict and not in the status.
tbs_status_t ws_rename_eval(ws_handle_t *ws, const char *src_leaf, const char *src_dir,
                            const char *dst_dir, int quiet, int *verdict) {
  ws::trace_called(ws::kFacility, "ws_rename_eval");
  *verdict = 0;
  // The frozen check takes names without the leading separator. One character is dropped without
  // looking at it, so a non-empty directory must begin with a separator. The message below uses
  // the full form.
  const char *src = src_dir[0] != '\0' ? src_dir + 1 : src_dir;
  const char *dst = dst_dir[0] != '\0' ? dst_dir + 1 : dst_dir;
  int src_frozen = 0, dst_frozen = 0;
  tbs_status_t st = ws_is_item_frozen(src, src_leaf, ws, &src_frozen);
  // The empty leaf asks about the destination directory itself, since the new name need not exist
  // there.
  if (st == 0) st = ws_is_item_frozen(dst, "", ws, &dst_frozen);
  if (st != 0) return st;
  if (src_frozen && dst_frozen) {
    *verdict = 1;
  } else if (src_frozen || dst_frozen) {
    *verdict = 5;
    if (!quiet) ws_scope::error(ws_scope::kBothLoaded, src_dir, "\\", src_leaf, dst_dir);
  }
  return 0;
}

// Verdict 5 is the one refusal; a move with neither side frozen is allowed.
tbs_status_t ws_is_rename_ok(ws_handle_t *ws, const char *src_dir, const char *src_leaf,
                             const char *dst_dir, const char *, int quiet, int *ok) {
  *ok = 0;
  int verdict = 0;
  const tbs_status_t st = ws_rename_eval(ws, src_leaf, src_dir, dst_dir, quiet, &verdict);
  if (st != 0) return st;
  *ok = verdict != 5 ? 1 : 0;
  return 0;
}

tbs_status_t ws_rename_warn_if_slinks(ws_handle_t *ws, const char *first_dir,
                                      const char *second_dir, const char *) {
  ws::trace_called(ws::kFacility, "ws_rename_warn_if_slinks");
  int uses_slinks = 0;
  tbs_status_t st = ws_get_uses_slinks(ws, &uses_slinks);
  // The warning is about extra copies, so a view that uses symbolic links returns early with
  // success.
  if (st != 0 || uses_slinks) return st;
  st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  // The call takes writable strings, so it gets copies instead of the caller's const ones. They
  // must live until it returns.
  std::string a = first_dir, b = second_dir;
  char *pnames[2] = {a.data(), b.data()};
  char **aliases = nullptr;
  int count = 0;
  st = view_ws_get_scope_aliases(ws->view, pnames, 2, &aliases, &count);
  if (st != 0) return st;
  // The user is warned but the operation is not stopped: the result is still 0.
  if (count > 0) imsg_print_shared(IMSG_KIND_WARNING, ws::kFacility, ws_scope::kAliases, -1);
  view_ws_free_scope_aliases(ws->view, aliases, count);
  return 0;
}

// Parses the new config spec, collects its load rules and finds the loaded scopes that none of
// them covers. If there are any, the load observer is told and may cancel. *n_load_rules is set
// once all rules have been read.
tbs_status_t ws_removed_scopes_check(ws_handle_t *ws, const char *spec_pname,
                                     int *n_load_rules) {
  ws::trace_called(ws::kFacility, "ws_removed_scopes_check");
  *n_load_rules = 0;
  char **loaded = nullptr;
  int n_loaded = 0;
  tbs_status_t st = ws_get_scopes(ws, &loaded, &n_loaded);
  if (st != 0) return st;
  cfs_t *cfs = nullptr;
  st = cfs_parse(spec_pname, &ws->view_uuid, &cfs);
  std::vector<std::string> rules;
  cfs_cursor_t cursor = 0;
  // Skipped when the parse failed. A rule number of 0 marks the end of the rules.
  while (st == 0) {
    int rule_no = 0;
    list_hdr_t *paths = nullptr;
    st = cfs_next_scope_rule(cfs, &cursor, &rule_no, &paths);
    if (st != 0) {
      ws_scope::op_failed("cfs_next_scope_rule", st);
      break;
    }
    if (rule_no == 0) break;
    void *value = nullptr;
    // The strings are copied because the parsed spec is freed before they are compared.
    for (list_elem_t *e = list_next(paths, nullptr, &value); e != nullptr;
         e = list_next(paths, e, &value))
      rules.emplace_back(static_cast<const char *>(value));
  }
  (void)cfs_cursor_close(&cursor);
  if (cfs != nullptr) (void)cfs_free(&cfs);
  // Holds pointers into loaded, so that list must outlive the observer's callback and is freed at
  // the very end.
  std::vector<char *> removed;
  if (st == 0) {
    *n_load_rules = int(rules.size());
    std::vector<const char *> list;
    for (const std::string &r : rules) list.push_back(r.c_str());
    for (int i = 0; i < n_loaded; ++i)
      if (fileutl_pname_scoped_by_list(list.data(), int(list.size()), loaded[i]) == -1)
        removed.push_back(loaded[i]);
  }
  if (st == 0 && !removed.empty()) {
    // Lives on the stack. It is installed only when ws has no observer, and must be taken out
    // again before this function returns, or ws would keep a dangling pointer.
    ws_dflt_observer_t dflt;
    ws_load_observer_t *previous = nullptr;
    const bool installed = ws->observer == nullptr;
    if (installed) {
      ws_init_default_observer(&dflt);
      previous = ws_set_load_observer(ws, &dflt.observer);
    }
    int cancel = 0;
    ws_load_observer_t *o = ws->observer;
    // An observer without this callback raises no objection, and the check passes.
    if (o->removed_scopes != nullptr)
      st = o->removed_scopes(o, removed.data(), int(removed.size()), &cancel);
    if (installed) ws_set_load_observer(ws, previous);
    // A cancellation is kept in ws->cancelled as well as returned as an error, so
    // ws_end_load_session() can hand it to the log later.
    if (st == 0 && cancel == 1) {
      ws->cancelled = 1;
      st = TBS_ST_ERROR;
    }
  }
  ws_free_scopes(ws, loaded, n_loaded);
  return st;
}

tbs_status_t ws_get_num_loaded(ws_handle_t *ws, uint32_t *n) {
  *n = 0;
  const tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  return view_frz_get_num_frozen(ws->view, n);
}

// Reports the reverse of what the view says it allows.
tbs_status_t ws_ok_to_load(ws_handle_t *ws, int *blocked) {
  ws::trace_called(ws::kFacility, "ws_ok_to_load");
  *blocked = 0;
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  int allowed = 0;
  st = view_frz_ok_to_set_spec(ws->view, &allowed);
  if (st != 0) return st;
  *blocked = allowed ? 0 : 1;
  // The force preference lifts the block for an unfinished update and for no other state. If the
  // state cannot be read, the view stays blocked and the result is still 0.
  if (*blocked && (ws->prefs & WS_PREF_SESS_FORCE_LOAD)) {
    int state = 0;
    if (view_frz_get_freeze_state(ws->view, &state) == 0 && state == VIEW_FRZ_STATE_UPDATING)
      *blocked = 0;
  }
  return 0;
}

// Every output is optional. The state comes from one query, the times, user and process from
// another that is made when at least one of them is wanted.
tbs_status_t ws_get_load_info(ws_handle_t *ws, int32_t *state, int64_t *start_time,
                              int64_t *second_value, char *user_out, size_t user_size,
                              char *pid_out, size_t pid_size) {
  ws::trace_called(ws::kFacility, "ws_get_load_info");
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  if (state != nullptr) {
    int s = 0;
    st = view_frz_get_freeze_state(ws->view, &s);
    if (st != 0) return st;
    *state = s;
  }
  const bool user_wanted = user_out != nullptr && user_size > 0;
  const bool pid_wanted = pid_out != nullptr && pid_size > 0;
  // Lets a caller who wants just the state, such as ws_wrong_view_state(), do without the reload
  // record.
  if (start_time == nullptr && second_value == nullptr && !user_wanted && !pid_wanted) return 0;
  view_frz_reload_info_t info{};
  st = view_frz_get_reload_info(ws->view, &info);
  if (st != 0) return st;
  if (start_time != nullptr) *start_time = info.start_time;
  if (second_value != nullptr) *second_value = info.time2;
  // The user comes first, then the process. If the user does not fit, the process is skipped, but
  // the loop still falls through to the release below. The times have been stored by then.
  for (auto [wanted, text, size, out] :
       {std::tuple{user_wanted, info.user, user_size, user_out},
        {pid_wanted, info.process, pid_size, pid_out}}) {
    if (!wanted || st != 0) continue;
    const char *t = text != nullptr ? text : "";
    if (std::strlen(t) >= size) {
      ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
      st = TBS_ST_ENAMETOOLONG;
    } else {
      std::strcpy(out, t);
    }
  }
  ws_scope::free_reload(ws->view, info);
  return st;
}

// Prints why the view cannot be used and returns 1. It returns 0 just for an update in progress
// under the force preference; even a "loaded" view gets the message, so call it once an operation
// has been refused.
int ws_wrong_view_state(ws_handle_t *ws) {
  ws::trace_called(ws::kFacility, "ws_wrong_view_state");
  int32_t state = -1;
  // If the query fails, state may still be -1, which the message below prints as "<unrecognized>
  // (-1)".
  const bool known = ws_get_load_info(ws, &state, nullptr, nullptr, nullptr, 0, nullptr, 0) == 0;
  if (known && state == VIEW_FRZ_STATE_UPDATING) {
    if (ws->prefs & WS_PREF_SESS_FORCE_LOAD) return 0;
    view_frz_reload_info_t info{};
    // Without the record there is no user or time to print, so control falls to the general
    // message, which then names the state "updating".
    if (view_frz_get_reload_info(ws->view, &info) == 0) {
      const char *user = info.user != nullptr && info.user[0] != '\0' ? info.user : ws_scope::kUnknown;
      const char *process =
          info.process != nullptr && info.process[0] != '\0' ? info.process : ws_scope::kUnknown;
      ws_scope::error(ws_scope::kInProgress, date_fmt_short_date_time(info.start_time), user, process);
      ws_scope::free_reload(ws->view, info);
      return 1;
    }
  }
  ws_scope::error(ws_scope::kWrongState, view_frz_state_to_str(state));
  return 1;
}

tbs_status_t ws_get_ptime_prop(ws_handle_t *ws, int *on) {
  *on = 0;
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  uint32_t value = 0;
  st = view_getprop(ws->view, ws_scope::kPtimeProp, &value);
  // Whatever nonzero value is stored reads back as 1; on failure *on stays 0.
  if (st == 0) *on = value != 0 ? 1 : 0;
  return st;
}

tbs_status_t ws_set_ptime_prop(ws_handle_t *ws, uint32_t value) {
  const tbs_status_t st = ws_scope::ensure_view(ws);
  if (st != 0) return st;
  return view_setprop(ws->view, ws_scope::kPtimeProp, value);
}

// Duplicates the connection and gives the copy a build session of its own, so the caller's handle
// keeps the session it had. Release the result with ws_free_unfrozen_viewh().
tbs_status_t ws_get_unfrozen_viewh(view_clnt_handle_t *view, view_clnt_handle_t **view_out) {
  ws::trace_called(ws::kFacility, "ws_get_unfrozen_viewh");
  *view_out = nullptr;
  view_clnt_handle_t *second = nullptr;
  tbs_status_t st = view_dup_handle(view, &second);
  if (st != 0) return st;
  uint32_t session = 0;
  st = view_bld_session_flags(second, nullptr, ws_scope::kUnfrozenFlags, &session);
  // The duplicate has no session yet, so freeing the handle is enough.
  if (st != 0) {
    view_free_handle(second);
    return st;
  }
  // The session travels in the handle's first word, where ws_free_unfrozen_viewh() finds it again.
  const view_bhandle_t bh{session, 0};
  view_set_bhandle(second, &bh);
  *view_out = second;
  return 0;
}

tbs_status_t ws_free_unfrozen_viewh(view_clnt_handle_t *view) {
  if (view == nullptr) return 0;
  view_bhandle_t bh{};
  view_get_bhandle(view, &bh);
  const tbs_status_t st = view_bld_session_free(view, bh.word1);
  // The handle is freed only after its session has ended; on this return it is still the caller's.
  if (st != 0) return st;
  view_free_handle(view);
  return 0;
}

// Ends the session in the view, tells the observer, frees the build session, closes the log and
// frees the handle. Each of the first three steps needs the one before it to succeed; the last two
// run regardless. The caller's pointer is null afterwards even on failure, so the call cannot be
// repeated.
tbs_status_t ws_end_load_session(ws_handle_t **wsp) {
  ws::trace_called(ws::kFacility, "ws_end_load_session");
  if (wsp == nullptr || *wsp == nullptr) return 0;
  ws_handle_t *ws = *wsp;
  tbs_status_t st = ws_scope::ensure_view(ws);
  if (st == 0) {
    // load_completed lets the view know whether the load ran to its end.
    st = view_ws_end_load_session(ws->view, ws->load_completed);
    if (st != 0) ws_scope::op_failed("view_ws_end_load_session", st);
  }
  if (st == 0) {
    int web = 0;
    st = ws_get_is_web_view(ws, &web);
    ws_load_observer_t *o = ws->observer;
    if (st == 0 && o != nullptr && o->end_session != nullptr) {
      int cancel = 0;
      // The observer is given the log's pathname and may cancel. That sets ws->cancelled in time
      // for the log to be closed with it below.
      st = o->end_session(o, ws->log_pname, web, &cancel);
      if (st == 0 && cancel == 1) {
        ws->cancelled = 1;
        st = TBS_ST_ERROR;
      }
    }
  }
  if (st == 0) {
    // The session is saved and the view handle cleared before the session is freed, so the view
    // handle no longer carries it by then.
    const view_bhandle_t session = ws->bhandle;
    ws->bhandle = view_bhandle_t{};
    view_set_bhandle(ws->view, &ws->bhandle);
    st = view_bld_session_free(ws->view, session.word1);
    if (st != 0) ws_scope::op_failed("view_bld_session_free", st);
  }
  // Runs after failures too, so the log is closed in each case. Its own status counts only when
  // nothing failed earlier, which keeps the first error for the caller.
  if (ws->log_observer != nullptr) {
    const tbs_status_t lst = ws_log_end(ws->log_observer, ws->cancelled);
    ws->log_observer = nullptr;
    if (st == 0) st = lst;
  }
  ws_free_handle(wsp);
  *wsp = nullptr;
  return st;
}

}  // extern "C"
