// Objects a load session did not visit: each one's fate decided (unload, keep under a failed
// directory), carried out unless previewing, told to the view server and reported; and the
// loaded names an automatic view no longer shows.
#include "view/ws/ws_unvisited.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_text.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_frz.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_scope.h"
#include "view/ws/ws_update.h"
#include "ws_load_priv.h"

namespace {

namespace ws_unv {

// Compared with the type in a record's fstat to tell a directory from other objects when the
// removal action is chosen.
constexpr uint32_t kFtypeDir = 2;
constexpr uint32_t kInvalUnknown = 1;
// Size in bytes of the entry array for the frozen listing. ws_remove_invisible_names divides it by
// sizeof(view_dirent_t), so the number of entries asked for follows the struct's size.
constexpr size_t kFrozenBytes = 0x43000;
constexpr uint32_t kBatchBytes = 1024;

constexpr const char kEval[] = "Eval Unvisited \"%s\" action \"%s\": \"%s\".\n";
constexpr const char kUnhandled[] = "Unhandled unvisited state.\n";
constexpr const char kCiKept[] = "ci_fs: \"%s\" is a case variant of a loaded item.\n";
constexpr const char kCiNot[] = "ci_fs: \"%s\" is not a loaded item.\n";
constexpr const char kRefused[] = "Refusing the name \"%s\" from the view server.\n";
constexpr const char kBadName[] = "Unexpected name \"%s\" in a directory listing.\n";
constexpr const char kNoType[] = "Trouble getting view type: %s \n";
constexpr const char kNoView[] = "Trouble querying view: %s \n";
constexpr const char kNoVob[] = "Trouble querying to vob: %s \n";
constexpr const char kFrzName[] = "***frz name: %s\n";
constexpr const char kCurName[] = "***cur name: %s\n";
constexpr const char kInvisible[] = "***invisible pname: %s\n";
constexpr const char kNoneFound[] = "No invisible name found\n";

// An empty result means the joined name did not fit in ws::kPathSize, which
// ws_handle_unvisited_wsos counts as a failure. A null part is taken as an empty one.
std::string join(const char *a, const char *b) {
  char out[ws::kPathSize];
  if (ws_concat_pname_sz(out, sizeof out, a != nullptr ? a : "", b != nullptr ? b : "") != 0)
    return {};
  return out;
}

// Whether any scope lies within the directory rel (given with its leading separator).
bool holds_scope(const std::string &with_sep, char **scopes, int count) {
  // The roles are the reverse of the test in ws_eval_unvisited_wso: here the directory is the
  // one-entry list and each scope is the pathname tested. For the directory "\a", the scope "\a\b"
  // makes this true. A null scope is skipped, and a count of 0 gives false.
  for (int i = 0; i < count; ++i) {
    const char *one[] = {with_sep.c_str()};
    if (scopes[i] != nullptr && fileutl_pname_scoped_by_list(one, 1, scopes[i]) >= 0) return true;
  }
  return false;
}

}  // namespace ws_unv

}  // namespace

extern "C" {

// Sets *action to WS_REMOVE_ALREADY_REMOVED when the record's name, respelled as ws_is_ql_wso_item
// reports it, belongs to a frozen item. Otherwise *action stays 0 and the caller goes on to choose
// an action itself.
tbs_status_t ws_eval_unvisited_ci_fs_hackery(ws_handle_t *w, int *action, ws_unvisited_wso_t *rec,
                                             const view_ws_wso_info_t *info) {
  *action = 0;
  // The caller passes null when the object is absent from the workspace, so there is no name to
  // compare.
  if (info == nullptr) return 0;
  int dir_ok = 1, leaf_ok = 1;
  char true_dir[ws::kPathSize] = "", true_leaf[ws::kPathSize] = "";
  const tbs_status_t st = ws_is_ql_wso_item(&dir_ok, &leaf_ok, w, rec->dir_pname, rec->leaf,
                                            sizeof true_dir, true_dir, sizeof true_leaf,
                                            true_leaf);
  if (st != 0) return st;
  if (dir_ok && leaf_ok) return 0;
  // Just the part that did not match is replaced, and then only if another spelling came back.
  // With dir_ok 1, leaf_ok 0 and a true leaf "Foo.c" for "foo.c", the lookup uses the record's own
  // directory with "Foo.c".
  const char *dir = !dir_ok && true_dir[0] != '\0' ? true_dir : rec->dir_pname;
  const char *leaf = !leaf_ok && true_leaf[0] != '\0' ? true_leaf : rec->leaf;
  int frozen = 0;
  // A failed lookup is not passed on: *action is still 0, so the object is handled like one
  // without a case variant.
  if (ws_is_item_frozen(dir, leaf, w, &frozen) != 0) return 0;
  const std::string shown = ws_unv::join(dir, leaf);
  if (frozen) {
    ws::trace_at(1, ws_unv::kCiKept, shown.c_str());
    *action = WS_REMOVE_ALREADY_REMOVED;
  } else {
    ws::trace_at(1, ws_unv::kCiNot, shown.c_str());
  }
  return 0;
}

// Decides and records, while ws_handle_unvisited_wsos carries the decision out. The disposition is
// set before the calls that can fail, so after an error the record may say UNLOAD without a chosen
// action and must not be acted on.
tbs_status_t ws_eval_unvisited_wso(ws_handle_t *w, const char *rel, char **scopes, int count,
                                   ws_unvisited_wso_t *rec) {
  // Zero means undecided. A record that arrives with a disposition keeps it, along with its other
  // fields.
  if (rec->disposition != 0) return 0;
  // Scopes are compared in the form with a leading separator, which rel lacks: "a\b" is tested as
  // "\a\b".
  const std::string with_sep = std::string("\\") + rel;
  // An object is kept when it lies in a scope but its closest visited ancestor did not load well,
  // since its not being visited then proves nothing. With a count of 0, as when scopes are
  // ignored, this branch is never taken and the object is to be unloaded.
  if (count > 0 &&
      fileutl_pname_scoped_by_list(const_cast<const char *const *>(scopes), count,
                                   with_sep.c_str()) >= 0 &&
      !ws_was_closest_visited_wso_ok(rel, w)) {
    rec->disposition = WS_UNVISITED_KEEP;
    rec->remove_action = WS_REMOVE_NONE;
    rec->checked_out = 0;
    return 0;
  }
  rec->disposition = WS_UNVISITED_UNLOAD;
  view_ws_wso_info_t info{};
  int absent = 0;
  tbs_status_t st = ws_get_wso_info(&info, w, rel, &absent);
  if (st != 0) return st;
  if (!absent) rec->fstat = info.fstat;
  int ci = 0;
  st = ws_eval_unvisited_ci_fs_hackery(w, &ci, rec, absent ? nullptr : &info);
  if (st != 0) return st;
  if (ci == WS_REMOVE_ALREADY_REMOVED) {
    rec->remove_action = ci;
  } else if (absent) {
    rec->remove_action = WS_REMOVE_ALREADY_REMOVED;
  } else {
    int modified = 0;
    uint32_t reasons = 0;
    st = ws_is_modified_wso_ext(&modified, &reasons, w, rel, &rec->fstat, nullptr);
    if (st != 0) return st;
    rec->checked_out = (reasons & WS_MOD_CHECKEDOUT) ? 1 : 0;
    const bool dir = rec->fstat.type == ws_unv::kFtypeDir;
    // The order of these tests matters. A checked-out file is renamed whatever
    // WS_PREF_WSFILE_NRENAME_MOD says, while the preference turns the rename of another modified
    // object into a removal. A checked-out directory goes through the later tests. An unmodified
    // directory stays in place if a scope lies inside it.
    if (rec->checked_out && !dir)
      rec->remove_action = WS_REMOVE_RENAME;
    else if (modified)
      rec->remove_action =
          (w->prefs & WS_PREF_WSFILE_NRENAME_MOD) ? WS_REMOVE_REMOVE : WS_REMOVE_RENAME;
    else if (dir)
      rec->remove_action = ws_unv::holds_scope(with_sep, scopes, count) ? WS_REMOVE_NONE
                                                                        : WS_REMOVE_REMOVE;
    else
      rec->remove_action = WS_REMOVE_REMOVE;
  }
  ws::trace_at(3, ws_unv::kEval, ws_unvisited_state_to_str(rec->disposition),
               ws_remove_wso_action_to_str(rec->remove_action), rel);
  return 0;
}

// A failure on one object is counted and the loop goes on, so the others are still handled. The
// sum becomes a single TBS_ST_ERROR at the end.
tbs_status_t ws_handle_unvisited_wsos(ws_handle_t *w, char **scopes, int partial,
                                      int ignore_scopes, int count) {
  ws_unvisited_wso_t **items = nullptr;
  int n = 0;
  tbs_status_t st = ws_get_unvisited_wsos(w, partial ? 1 : 0, scopes, count, &items, &n);
  if (st != 0) return st;
  // The scopes are dropped after the query, not before it: they still select the objects, but can
  // no longer cause one to be kept.
  if (ignore_scopes) {
    scopes = nullptr;
    count = 0;
  }
  // A preview still evaluates each accepted record and tells the observer. It skips the unload and
  // the invalidation.
  const bool preview = (w->prefs & WS_PREF_WSFILE_EVAL_ONLY) != 0;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    ws_unvisited_wso_t *rec = items[i];
    // These names come from the view server and are about to become a pathname to unload, so they
    // are checked before being joined. A refused record is counted as failed and not shown to the
    // observer.
    if (!ws::rel_ok(rec->dir_pname) || !ws::leaf_ok(rec->leaf, true)) {
      ws::say(IMSG_KIND_ERROR, ws_unv::kRefused, rec->leaf != nullptr ? rec->leaf : "");
      ++failed;
      continue;
    }
    const std::string rel = ws_unv::join(rec->dir_pname, rec->leaf);
    if (rel.empty()) {
      ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
      ++failed;
      continue;
    }
    if (ws_eval_unvisited_wso(w, rel.c_str(), scopes, count, rec) != 0) {
      ++failed;
    } else if (!preview) {
      if (rec->disposition == WS_UNVISITED_UNLOAD) {
        if (ws_unload_one_object(rec, w, rel.c_str()) != 0) ++failed;
      } else if (rec->disposition == WS_UNVISITED_KEEP) {
        // A kept object is not unloaded, but the view server is told to treat its record as
        // invalid.
        if (view_ws_invalidate_object(w->view, rel.c_str(), ws_unv::kInvalUnknown) != 0) ++failed;
      } else {
        tbs_log_int_error(ws::kFacility, ws_unv::kUnhandled, -1, __FILE__, __LINE__, nullptr);
        ++failed;
      }
    }
    // An error from the observer ends the loop only if the session is also cancelled.
    if (ws::notify(w, &ws_load_observer_t::unvisited_wso, rec) != 0 && w->cancelled)
      return TBS_ST_ERROR;
  }
  return failed > 0 ? TBS_ST_ERROR : 0;
}

// Lists the directory twice, once frozen and once as the view shows it now, and unloads the names
// found in the first alone. With a, b and c loaded and a and c current, "b" under dir_pname is
// unloaded. Nothing is unloaded unless both listings were read to their end without error.
tbs_status_t ws_remove_invisible_names(ws_handle_t *w, const view_fhandle_t *dir_fh,
                                       const char *dir_pname) {
  using namespace ws_unv;
  int automatic = 0;
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  (void)ws_get_is_automatic_view(w, &automatic);
  if (!automatic) return 0;
  std::vector<std::string> loaded, current;
  std::vector<char> buffer(kFrozenBytes);
  auto *entries = reinterpret_cast<view_dirent_t *>(buffer.data());
  const uint32_t room = uint32_t(buffer.size() / sizeof(view_dirent_t));
  const uint32_t ask = room < VIEW_FRZ_READDIR_MAX ? room : VIEW_FRZ_READDIR_MAX;
  uint32_t position = 0;
  int end = 0;
  // One bad name gives up the whole operation. The names become pathnames to unload, and an entry
  // such as ".." would point outside the directory.
  auto bad_name = [](const char *name) {
    tbs_log_int_error(ws::kFacility, kBadName, -1, __FILE__, __LINE__, nullptr, name);
    return TBS_ST_ERROR;
  };
  while (!end) {
    uint32_t next = 0, got = 0;
    st = view_frz_readdir(w->view, dir_fh, position, ask, &next, &got, &end, entries);
    if (st != 0) {
      ws::trace_at(1, kNoVob, tbs_strerror(st));
      return st;
    }
    for (uint32_t i = 0; i < got; ++i) {
      const char *name = entries[i].d_name;
      // The dot entries are an error in this listing, whereas the current listing below merely
      // skips them.
      if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return bad_name(name);
      loaded.emplace_back(name);
    }
    // An empty batch ends the loop even if the end flag is unset, so a position that no longer
    // moves cannot make it spin.
    if (got == 0) break;
    position = next;
  }
  std::vector<char> batch(kBatchBytes);
  position = 0;
  end = 0;
  while (!end) {
    uint32_t next = 0, bytes = 0;
    st = view_readdir(w->view, dir_fh, position, kBatchBytes, &next, &bytes, &end, batch.data());
    if (st != 0) {
      ws::trace_at(1, kNoView, tbs_strerror(st));
      return st;
    }
    std::vector<view_dirent_t> got;
    ws::unpack_dirents(batch.data(), bytes, got);
    for (const view_dirent_t &e : got) {
      const std::string name = e.d_name;
      if (name == "." || name == "..") continue;
      if (name.empty()) return bad_name("");
      current.push_back(name);
    }
    if (bytes == 0) break;
    position = next;
  }
  // std::set_difference needs both lists in the same order. The comparison is case-sensitive, so a
  // loaded "Foo" is not matched by a current "foo".
  std::sort(loaded.begin(), loaded.end());
  std::sort(current.begin(), current.end());
  std::vector<std::string> invisible;
  std::set_difference(loaded.begin(), loaded.end(), current.begin(), current.end(),
                      std::back_inserter(invisible));
  for (std::string &name : invisible) name = std::string(dir_pname) + "\\" + name;
  if (imsg_trace_wanted(ws::kFacility, 2)) {
    for (const std::string &x : loaded) ws::say(IMSG_KIND_TRACE, kFrzName, x.c_str());
    for (const std::string &x : current) ws::say(IMSG_KIND_TRACE, kCurName, x.c_str());
    for (const std::string &x : invisible) ws::say(IMSG_KIND_TRACE, kInvisible, x.c_str());
  }
  if (invisible.empty()) {
    ws::trace_at(1, kNoneFound);
    return 0;
  }
  // The list holds pointers into the strings of invisible, which must stay unchanged until
  // ws_unload_scopes returns.
  std::vector<char *> list;
  for (std::string &x : invisible) list.push_back(x.data());
  return ws_unload_scopes(w, list.data(), int(list.size()));
}

}  // extern "C"
