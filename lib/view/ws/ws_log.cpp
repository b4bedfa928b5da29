// The update log: the observer that writes a workspace update's record, the message output
// procedures that tie warnings and errors to the object being loaded, and the log's name.
#include "view/ws/ws_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/date.h"
#include "ks/ntcreds.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_wso.h"
#include "ws_priv.h"

namespace {

namespace ws_log {

// Writes a workspace update's record as keyed text lines while passing each observer event to the
// observer that was in place before. One static Log is shared by all of it: ws_log_init_observer
// opens the file, fills in the slots and redirects the message procedures, ws_log_start and
// ws_log_add_scopes write the header, the slots write a line per outcome, and ws_log_end writes
// the footer and restores the procedures. Warnings and errors arrive through relay, not the slots;
// those raised during an object wait in the Log until obj_end. In append mode header and footer
// are left out.
constexpr int kKeyWidth = 24;
constexpr size_t kLeafSize = 256;
constexpr uint32_t kFtypeDir = 2;
constexpr const char kNoAppend[] = "\"%s\" does not exist for appending.\n";
constexpr const char kNoOpen[] = "Unable to open file \"%s\": %s.\n";

// State of the one log. An open file also means the message procedures are redirected, so `file`
// is what ws_log_end tests before it restores them.
struct Log {
  FILE *file = nullptr;
  ws_load_observer_t *chained = nullptr;
  uint32_t prefs = 0;
  // Sum of the sizes announced through the adding slot, directories excluded; written as
  // BytesCopied at the end.
  uint64_t bytes = 0;
  // Set between obj_begin and obj_end. While it is set, relay holds messages back so that they can
  // be written beside the object's pathname.
  bool in_object = false;
  // The procedures in force before the log took over, indexed by message kind. relay forwards to
  // them and ws_log_end puts them back, so they must be read before the relays are installed.
  imsg_append_proc_t saved[IMSG_KIND_COUNT] = {};
  void *saved_data = nullptr;
  std::string errors;  // the warnings and errors collected since it was last emptied
  ws_load_observer_t observer{};
};

Log &state() {
  static Log log;
  return log;
}

bool appending(const Log &l) { return (l.prefs & WS_PREF_APPEND_LOG) != 0; }

// A value as the log writes it: in double quotes when it holds a blank or a tab.
std::string value(const char *text, size_t limit = ws::kPathSize) {
  // A null text counts as empty, so callers may pass optional strings straight through.
  const std::string v = text != nullptr ? text : "";
  if (v.find_first_of(" \t") == std::string::npos) {
    if (!ws::fits(v, limit)) ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return v;
  }
  // The two quotes and the terminator must fit as well: with a limit of 256, a text with blanks
  // may have 253 characters, while 254 gives 256 and is reported.
  if (v.size() + 2 >= limit) ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
  return "\"" + v + "\"";
}

void comment(Log &l, const char *text) {
  if (l.file != nullptr) std::fprintf(l.file, "# %s\n", text != nullptr ? text : "");
}

// "key" in its 24 columns (right-justified with `right`), then the values each after a blank.
void key_line(Log &l, const char *key, const std::vector<std::string> &values,
              bool right = false) {
  if (l.file == nullptr) return;
  // The width is a minimum, so a longer key is written whole. An empty value still gets its blank,
  // which is how an absent version or link shows up in a line.
  std::fprintf(l.file, right ? "%*s" : "%-*s", kKeyWidth, key);
  for (const std::string &v : values) std::fprintf(l.file, " %s", v.c_str());
  std::fputc('\n', l.file);
}

// The collected text as one line: inner newlines read "|", the last one dropped.
std::string collected(const Log &l) {
  // Works on a copy, leaving the collected text for the caller to clear. "a\nb\n" becomes "a|b",
  // which keeps the record on one line.
  std::string t = l.errors;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  for (char &c : t)
    if (c == '\n') c = '|';
  return t;
}

// A version's identification; empty for the null id.
std::string idstr(const tbs_uuid_t &replica, const tbs_oid_t &o) {
  static const tbs_oid_t zero{};
  if (std::memcmp(&o, &zero, sizeof o) == 0) return "";
  char out[ws::kPathSize];
  return value(ws_get_idstr(&replica, &o, sizeof out, out));
}

std::string idstr(const tbs_uuid_t &replica, const tbs_uuid_t &oid) {
  tbs_oid_t o{};
  static_assert(sizeof o == sizeof oid);
  // The two id types are distinct but equally large, which the assertion checks, so the bytes are
  // copied across to reuse the overload above.
  std::memcpy(&o, &oid, sizeof o);
  return idstr(replica, o);
}

const char *truth(bool on) { return on ? "TRUE" : "FALSE"; }

// The message procedure of kind K: warnings and errors are collected (and written at once
// between objects), then every message goes on to the procedure the log replaced.
template <int K>
int relay(void *data, const char *text) {
  Log &l = *static_cast<Log *>(data);
  // Relies on the warning and error kinds being numbered consecutively, from IMSG_KIND_WARNING to
  // IMSG_KIND_ERROR_PLAIN.
  if (K >= IMSG_KIND_WARNING && K <= IMSG_KIND_ERROR_PLAIN) {
    l.errors += text != nullptr ? text : "";
    // Between objects there is no pathname to attach the text to, so it is written and cleared
    // right away; otherwise the next object would inherit it.
    if (!l.in_object) {
      key_line(l, "NonfileError:", {"\"" + collected(l) + "\""});
      l.errors.clear();
    }
  }
  // Two special values are told apart here: IMSG_APPEND_PROC_NONE swallows the message, while null
  // stands for the default procedure. Neither may be called as a saved procedure.
  const imsg_append_proc_t saved = l.saved[K];
  if (saved == IMSG_APPEND_PROC_NONE) return 0;
  if (saved == nullptr) return imsg_append_proc_default(l.saved_data, text);
  return saved(l.saved_data, text);
}

// A message procedure is not told its kind, so each kind gets its own instance. Position and
// template argument must agree, because relay<K> forwards through saved[K]; a new kind needs a new
// entry here.
constexpr imsg_append_proc_t kRelays[IMSG_KIND_COUNT] = {
    relay<0>, relay<1>, relay<2>, relay<3>, relay<4>, relay<5>,
    relay<6>, relay<7>, relay<8>, relay<9>, relay<10>};

// Every slot finds its Log through the context that ws_log_init_observer stored, so `o` must be
// the log's own observer. The chained one has its own context and is passed as itself.
Log &of(ws_load_observer_t *o) { return *static_cast<Log *>(o->context); }

// The chained observer's slot, or a plain "go on".
#define WS_LOG_PASS(slot, ...)                                                  \
  do {                                                                          \
    ws_load_observer_t *next = of(o).chained;                                   \
    if (next != nullptr && next->slot != nullptr) return next->slot(next, __VA_ARGS__); \
    if (cancel != nullptr) *cancel = 0;                                         \
    return 0;                                                                   \
  } while (0)

// Nothing is logged for this event, but the slot must still be filled: the caller sees just the
// log's observer, and without it the chained observer would miss the event.
tbs_status_t scope_begin(ws_load_observer_t *o, const char *scope, int *cancel) {
  WS_LOG_PASS(load_scope_begin, scope, cancel);
}

tbs_status_t obj_begin(ws_load_observer_t *o, const char *pname, int *cancel) {
  // Set before the chained observer runs, so messages it raises are already counted as the
  // object's.
  of(o).in_object = true;
  WS_LOG_PASS(load_obj_begin, pname, cancel);
}

tbs_status_t adding(ws_load_observer_t *o, const char *pname, const view_ws_wso_upd_info_t *upd,
                    int *cancel) {
  // The size is added when the object is announced, before the chained observer answers, so a
  // cancel answer does not take it back.
  if (upd->fstat.type != kFtypeDir) of(o).bytes += upd->fstat.size;
  WS_LOG_PASS(load_obj_adding_wso, pname, upd, cancel);
}

tbs_status_t dir_begin(ws_load_observer_t *o, const char *dir, int *cancel) {
  WS_LOG_PASS(load_dir_ents_begin, dir, cancel);
}

tbs_status_t dir_end(ws_load_observer_t *o, const char *dir, int *cancel) {
  WS_LOG_PASS(load_dir_ents_end, dir, cancel);
}

void object_lines(Log &l, const char *pname, const view_ws_wso_upd_info_t &u) {
  const std::string p = value(pname);
  // A failed object gets at most an Error line, and none when no text was collected. The version
  // and action fields are not consulted.
  if (u.status != 0) {
    const std::string text = collected(l);
    if (!text.empty()) key_line(l, "Error:", {p, "\"" + text + "\""});
    return;
  }
  const std::string link = (u.flags & VIEW_WS_WSO_UPD_ISA_VOB_SLINK) ? "SYMLINK" : "";
  const std::string loaded = idstr(u.id2, u.id3);
  // Just the object ids are compared; when they match, the text already formatted for the loaded
  // version serves for the selected one.
  const bool same = tbs_uuid_eq(&u.id3, &u.id5) != 0;
  const std::string selected = same ? loaded : idstr(u.id4, u.id5);
  const bool dir = u.fstat.type == kFtypeDir;
  const bool none = u.action == VIEW_WS_WSO_UPD_ACTION_NONE;
  // A modified directory is never treated as hijacked, so the hijack lines below concern
  // non-directories.
  const bool hijacked = (u.flags & VIEW_WS_WSO_UPD_MODIFIED_WSO) != 0 && !dir;
  // A checked-out directory is logged whatever its action, a checked-out file when nothing was
  // done to it. A checked-out file with another action falls through to the lines below.
  if (u.name_state == VIEW_WS_NAME_STATE_CHECKEDOUT && (dir || none)) {
    key_line(l, "CheckedOut:", {p, loaded, link});
    return;
  }
  if (dir) return;
  if (none) {
    if (hijacked)
      key_line(l, "HijackedPreserved:",
               {p, loaded, selected,
                (u.flags & VIEW_WS_WSO_UPD_NOCHECKOUT_MOD_WSO) ? "NOCHECKOUT" : "",
                (u.flags & VIEW_WS_WSO_UPD_PREV_NOCHECKOUT_MOD_WSO) ? "NOBASE" : "", link});
    return;
  }
  // This line comes in addition to the New or Updated line that follows: a hijacked file renamed
  // out of the way and replaced gives HijackedRenamed, then Updated with the HIJACKED mark.
  if (hijacked && u.action == VIEW_WS_WSO_UPD_ACTION_OVERWRITE)
    key_line(l, "HijackedDeleted:", {p, loaded, selected, link});
  else if (hijacked && u.action == VIEW_WS_WSO_UPD_ACTION_RENAME)
    key_line(l, "HijackedRenamed:", {p, loaded, selected, value(u.name, kLeafSize), link});
  // With no earlier object under the name there is no loaded version to show, so New carries the
  // selected one alone.
  if (u.name_state == VIEW_WS_NAME_STATE_EMPTY || u.name_state == VIEW_WS_NAME_STATE_NO_WSO)
    key_line(l, "New:", {p, selected, link});
  else
    key_line(l, "Updated:", {p, loaded, selected, hijacked ? "HIJACKED" : "", link});
}

tbs_status_t obj_end(ws_load_observer_t *o, const char *pname, const view_ws_wso_upd_info_t *upd,
                     int *cancel) {
  Log &l = of(o);
  l.in_object = false;
  // object_lines reads the collected text, so clearing comes after it. Warnings of an object that
  // ended with status 0 get no line here; relay has already forwarded them.
  object_lines(l, pname, *upd);
  l.errors.clear();
  WS_LOG_PASS(load_obj_end, pname, upd, cancel);
}

tbs_status_t scope_end(ws_load_observer_t *o, const char *scope, int unreadable, int *cancel) {
  WS_LOG_PASS(load_scope_end, scope, unreadable, cancel);
}

tbs_status_t removed(ws_load_observer_t *o, char **pnames, int count, int *cancel) {
  WS_LOG_PASS(removed_scopes, pnames, count, cancel);
}

tbs_status_t begin_unvisited(ws_load_observer_t *o, int *cancel) {
  WS_LOG_PASS(begin_unvisited_wsos, cancel);
}

// The part after the last separator of either kind: "a/b\c" gives "c". A null pathname or one
// ending in a separator gives an empty string.
std::string leaf_of(const char *pname) {
  if (pname == nullptr) return "";
  const char *cut = std::strrchr(pname, '\\');
  const char *slash = std::strrchr(pname, '/');
  if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
  return cut != nullptr ? cut + 1 : pname;
}

tbs_status_t unvisited(ws_load_observer_t *o, ws_unvisited_wso_t *rec, int *cancel) {
  Log &l = of(o);
  const std::string p = value((std::string(rec->dir_pname != nullptr ? rec->dir_pname : "") +
                               "\\" + (rec->leaf != nullptr ? rec->leaf : "")).c_str());
  // A saved pathname means the object was kept under another name, so it selects the renamed lines
  // even if the remove action is not WS_REMOVE_RENAME.
  const bool saved = rec->saved_pname != nullptr && rec->saved_pname[0] != '\0';
  if (rec->disposition == WS_UNVISITED_UNLOAD) {
    if (rec->remove_action == WS_REMOVE_RENAME || saved) {
      const std::string kept = value(leaf_of(rec->saved_pname).c_str(), kLeafSize);
      key_line(l, "UnloadRenamed:", {p, kept});
      // A non-directory gets a second, right-justified line: "HijackedRenamed:" has 16 characters,
      // so 8 blanks precede it. The literal pair of quotes fills the selected version's place,
      // since an unloaded object has none.
      if (rec->fstat.type != kFtypeDir)
        key_line(l, "HijackedRenamed:", {p, idstr(rec->replica_uuid, rec->obj_oid), "\"\"", kept},
                 true);
    } else if (rec->remove_action == WS_REMOVE_NONE) {
      key_line(l, "UnloadPreserved:", {p});
    } else {
      key_line(l, "UnloadDeleted:", {p});
    }
  } else if (rec->disposition == WS_UNVISITED_KEEP) {
    key_line(l, "UnloadUnavailable:", {p});
  }
  WS_LOG_PASS(unvisited_wso, rec, cancel);
}

tbs_status_t end_session(ws_load_observer_t *o, const char *log_pname, int web, int *cancel) {
  WS_LOG_PASS(end_session, log_pname, web, cancel);
}

#undef WS_LOG_PASS

}  // namespace ws_log

}  // namespace

extern "C" {

ws_load_observer_t *ws_log_init_observer(const char *pname, uint32_t prefs,
                                         ws_load_observer_t *current) {
  ws_log::Log &l = ws_log::state();
  // A log still open is ended first, while its own prefs are in place, since they decide whether
  // it gets a footer. Ending it also restores the message procedures; otherwise the relays would
  // be saved as their own predecessors and forward to themselves.
  if (l.file != nullptr) ws_log_end(&l.observer, 0);
  l.prefs = prefs;
  l.chained = current;
  l.bytes = 0;
  l.in_object = false;
  l.errors.clear();
  const char *path = pname != nullptr ? pname : "";
  if (ws_log::appending(l)) {
    // Mode "a+" would create a missing file, so existence is tested first. The null returned on
    // failure is accepted by the other ws_log functions, which then do nothing.
    if (unix_nt_access(path, 0) != 0) {
      imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, ws_log::kNoAppend, -1, path);
      return nullptr;
    }
    l.file = unix_nt_fopen(path, "a+");
  } else {
    l.file = unix_nt_fopen(path, "w");
  }
  if (l.file == nullptr) {
    imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, ws_log::kNoOpen, -1, path,
                      std::strerror(errno));
    return nullptr;
  }
  ws_load_observer_t &o = l.observer;
  // Resetting the whole structure leaves null in any slot not assigned below.
  o = ws_load_observer_t{};
  o.context = &l;
  o.load_scope_begin = ws_log::scope_begin;
  o.load_obj_begin = ws_log::obj_begin;
  o.load_obj_adding_wso = ws_log::adding;
  o.load_dir_ents_begin = ws_log::dir_begin;
  o.load_dir_ents_end = ws_log::dir_end;
  o.load_obj_end = ws_log::obj_end;
  o.load_scope_end = ws_log::scope_end;
  o.removed_scopes = ws_log::removed;
  o.begin_unvisited_wsos = ws_log::begin_unvisited;
  o.unvisited_wso = ws_log::unvisited;
  o.end_session = ws_log::end_session;
  // Done last, once the file is open, so a failed start leaves the message procedures untouched.
  // Reading must precede setting, or the former procedures would be lost.
  imsg_get_redirect_procs(IMSG_KIND_COUNT, l.saved, &l.saved_data);
  imsg_set_redirect_procs(ws_log::kRelays, IMSG_KIND_COUNT, &l);
  return &o;
}

tbs_status_t ws_log_start(ws_load_observer_t *log, ws_handle_t *ws, const char *user,
                          const char *process, int cspec_set, int preserve_times) {
  if (log == nullptr) return 0;
  ws_log::Log &l = ws_log::of(log);
  // The file already holds a session's header, so an appended part gets just a heading.
  if (ws_log::appending(l)) {
    ws_log::comment(l, "");
    ws_log::comment(l, "Post-update operations:");
    ws_log::comment(l, "");
    return 0;
  }
  const uint32_t p = l.prefs;
  const bool preview = (p & WS_PREF_WSFILE_EVAL_ONLY) != 0;
  const bool upd_mod = (p & WS_PREF_WSFILE_UPD_MOD) != 0;
  const char *start = date_fmt_token_date_time(unix_nt_time(nullptr));
  ws_log::comment(l, "Quillon snapshot view update log");
  ws_log::comment(l, "Update session parameters:");
  ws_log::comment(l, "");
  ws_log::key_line(l, "FormatVersion:", {"4"});
  ws_log::key_line(l, "SnapshotView:", {ws_log::value(ws != nullptr ? ws->root_pname : "")});
  ws_log::key_line(l, "StartTime:", {ws_log::value(start)});
  ws_log::key_line(l, "UserID:", {ws_log::value(user)});
  ws_log::key_line(l, "ProcessID:", {ws_log::value(process)});
  ws_log::key_line(l, "ConfigSpecSet:", {ws_log::truth(cspec_set != 0)});
  ws_log::key_line(l, "PreviewOnly:", {ws_log::truth(preview)});
  ws_log::key_line(l, "PreserveVOBTimes:", {ws_log::truth(preserve_times != 0)});
  ws_log::key_line(l, "UpdateHijackedFiles:", {ws_log::truth(upd_mod)});
  // TRUE needs hijacked files to be updated and renaming not switched off; without
  // WS_PREF_WSFILE_UPD_MOD it is FALSE whatever the rename preference says.
  ws_log::key_line(l, "RenameHijackedFiles:",
                   {ws_log::truth(upd_mod && !(p & WS_PREF_WSFILE_NRENAME_MOD))});
  ws_log::comment(l, "");
  ws_log::comment(l, preview ? "Preview of actions required to update the view:"
                             : "Actions taken to update the view:");
  ws_log::comment(l, "");
  return 0;
}

tbs_status_t ws_log_add_scopes(ws_load_observer_t *log, char **pnames, int count) {
  if (log == nullptr) return 0;
  ws_log::Log &l = ws_log::of(log);
  if (ws_log::appending(l)) return 0;
  for (int i = 0; i < count; ++i) ws_log::key_line(l, "UpdatePname:", {ws_log::value(pnames[i])});
  return 0;
}

tbs_status_t ws_log_add_comment(ws_load_observer_t *log, const char *text) {
  if (log != nullptr) ws_log::comment(ws_log::of(log), text);
  return 0;
}

tbs_status_t ws_log_end(ws_load_observer_t *log, int cancelled) {
  if (log == nullptr) return 0;
  ws_log::Log &l = ws_log::of(log);
  // Makes a repeated call harmless: the saved procedures are restored once per opened log, and
  // cannot overwrite a redirection set up later.
  if (l.file == nullptr) return 0;
  if (!ws_log::appending(l)) {
    ws_log::comment(l, "");
    ws_log::comment(l, "Update session status:");
    ws_log::comment(l, "");
    ws_log::key_line(l, "EndTime:",
                     {ws_log::value(date_fmt_token_date_time(unix_nt_time(nullptr)))});
    ws_log::key_line(l, "BytesCopied:", {std::to_string(l.bytes)});
    ws_log::key_line(l, "CancelledByUser:", {ws_log::truth(cancelled != 0)});
  }
  std::fclose(l.file);
  // comment and key_line test for null, so anything reaching the log after this point writes
  // nothing.
  l.file = nullptr;
  imsg_set_redirect_procs(l.saved, IMSG_KIND_COUNT, l.saved_data);
  l.errors.clear();
  l.in_object = false;
  return 0;
}

tbs_status_t ws_log_make_def_pname(const char *prefix, size_t size, char *buffer) {
  if (buffer == nullptr || size == 0) return TBS_ST_ENAMETOOLONG;
  std::string out = buffer;
  if (!out.empty() && !ws::is_sep(out.back())) out += '\\';
  if (prefix != nullptr) out += prefix;
  const char *token = date_fmt_token_date_time_pname(unix_nt_time(nullptr));
  out += token != nullptr ? token : "";
  out += ".updt";
  // Checked before anything is copied, so on failure the buffer still holds the caller's
  // directory.
  if (!ws::fits(out, size)) return TBS_ST_ENAMETOOLONG;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return 0;
}

}  // extern "C"
