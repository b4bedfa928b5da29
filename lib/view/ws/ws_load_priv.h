// Private to lib/view/ws: what the load engine, the object loader, the directory walk and the
// unvisited-object pass share: observer notifications, the check of names the view server
// hands out, and small traces.
#ifndef VIEW_WS_WS_LOAD_PRIV_H
#define VIEW_WS_WS_LOAD_PRIV_H

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_scope.h"
#include "ws_priv.h"

namespace ws {

// Calls the observer's slot (unless it is null or observers are squelched): a nonzero status
// ends the caller's operation; a cancel answer sets the handle's cancelled flag and gives 1001.
template <class Slot, class... A>
tbs_status_t notify(ws_handle_t *w, Slot ws_load_observer_t::*slot, A... args) {
  ws_load_observer_t *o = w->observer;
  if (o == nullptr || o->*slot == nullptr || ws_observer_squelched()) return 0;
  int cancel = 0;
  const tbs_status_t st = (o->*slot)(o, args..., &cancel);
  if (st != 0) return st;
  if (cancel == 1) {
    w->cancelled = 1;
    return TBS_ST_ERROR;
  }
  return 0;
}

inline bool nil(const tbs_uuid_t &u) {
  static const tbs_uuid_t zero{};
  return std::memcmp(&u, &zero, sizeof u) == 0;
}

// A leaf the view server names: one component, not "." or "..", no separator, no drive.  The
// empty leaf (a VOB root) passes when `may_be_empty`.
inline bool leaf_ok(const char *leaf, bool may_be_empty) {
  if (leaf == nullptr) return false;
  if (leaf[0] == '\0') return may_be_empty;
  if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) return false;
  for (const char *c = leaf; *c != '\0'; ++c)
    if (is_sep(*c) || *c == ':') return false;
  return true;
}

// A pathname relative to the workspace root that stays below it: not absolute, no drive, and
// no "." or ".." component ("." alone names the root's directory part of a top item).
inline bool rel_ok(const char *rel) {
  if (rel == nullptr) return false;
  if (std::strcmp(rel, ".") == 0) return true;
  if (is_sep(rel[0]) || std::strchr(rel, ':') != nullptr) return false;
  const std::string p = rel;
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = at;
    while (end < p.size() && !is_sep(p[end])) ++end;
    const std::string comp = p.substr(at, end - at);
    if (comp == "." || comp == "..") return false;
    at = end + 1;
  }
  return true;
}

// The plain entries packed in a readdir batch.
inline void unpack_dirents(const char *buf, uint32_t bytes, std::vector<view_dirent_t> &out) {
  uint32_t at = 0;
  while (at + 12 <= bytes) {
    view_dirent_t e{};
    uint16_t reclen = 0, namelen = 0;
    std::memcpy(&e.fileno, buf + at, 4);
    std::memcpy(&e.offset, buf + at + 4, 4);
    std::memcpy(&reclen, buf + at + 8, 2);
    std::memcpy(&namelen, buf + at + 10, 2);
    if (reclen == 0 || at + reclen > bytes || namelen >= sizeof e.d_name ||
        12u + namelen > reclen)
      break;
    std::memcpy(e.d_name, buf + at + 12, namelen);
    e.d_name[namelen] = '\0';
    out.push_back(e);
    at += reclen;
  }
}


template <typename... A>
void say(imsg_kind_t kind, const char *text, A... args) {
  imsg_print_shared(kind, kFacility, text, -1, args...);
}

template <typename... A>
void trace_at(int level, const char *text, A... args) {
  if (imsg_trace_wanted(kFacility, level)) imsg_print_shared(IMSG_KIND_TRACE, kFacility, text, -1, args...);
}

// What an operation in a load session holds, released on every exit (a fault unwinding
// through it included): the alias, expansion and rule lists, the session (ended unfinished
// when still open) and the caller's update-log name, which serves one operation only.  The
// default observer lives as long as the session that may use it.
struct SessionHold {
  ws_handle_t *caller;
  ws_handle_t *session = nullptr;
  ws_dflt_observer_t dflt{};
  char **rules = nullptr;
  int n_rules = 0;
  char **expanded = nullptr;
  int n_expanded = 0;
  char **aliases = nullptr;
  int n_aliases = 0;
  explicit SessionHold(ws_handle_t *w) : caller(w) {}
  SessionHold(const SessionHold &) = delete;
  SessionHold &operator=(const SessionHold &) = delete;
  ~SessionHold() {
    free_aliases();
    if (expanded != nullptr) ws_free_expand_scopes(expanded, n_expanded);
    if (rules != nullptr) ws_free_scopes(caller, rules, n_rules);
    if (session != nullptr) (void)ws_end_load_session(&session);
    caller->log_pname[0] = '\0';
  }
  tbs_status_t begin(int full_update, uint32_t resume) {
    return ws_begin_load_session(caller, &dflt, full_update, resume, &session);
  }
  void free_aliases() {
    if (aliases != nullptr && session != nullptr)
      view_ws_free_scope_aliases(session->view, aliases, n_aliases);
    aliases = nullptr;
    n_aliases = 0;
  }
  // Ends the session, marked completed unless it was only a preview.
  tbs_status_t finish() {
    if (!(session->prefs & WS_PREF_WSFILE_EVAL_ONLY)) session->load_completed = 1;
    free_aliases();
    return ws_end_load_session(&session);
  }
};

// A directory walk handed to the walk that is running: what ws_load_dir_ents takes.
struct WalkArgs {
  view_fhandle_t parent{};
  std::string dir_pname, leaf, ws_leaf, slink;
  bool has_ws_leaf = false, has_slink = false;
  int frozen = 0;
};
// What the object whose walk it is still owes once the walk ends (its end notification); it
// gets the walk's status and gives the object's.
using WalkTail = std::function<tbs_status_t(tbs_status_t walk_status)>;
// Whether a directory walk runs on the handle in this thread.
bool walk_running(ws_handle_t *w);
// Queues the walk of a directory met by the running walk: it is entered right after the
// current entry, and `tail` runs when it ends.
void walk_hand_over(ws_handle_t *w, WalkArgs args, WalkTail tail);
// Whether the running walk on the handle has already made sure that the workspace directory
// `pname` is there (it notes the last one): the entries of one directory need it only once.
bool walk_dir_ensured(ws_handle_t *w, const char *pname);
void walk_note_dir_ensured(ws_handle_t *w, const char *pname);

}  // namespace ws

#endif
