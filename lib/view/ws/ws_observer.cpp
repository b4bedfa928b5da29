// The default load observer: the progress messages and counts of a command-line update.
#include "view/ws/ws_observer.h"

#include <cstring>

#include "ks/imsg_prompt.h"
#include "ws_priv.h"

namespace {

using ws::kFacility;

// Prints the progress of a load and keeps its counts, through callbacks that
// ws_init_default_observer enters in a ws_load_observer_t. The observer's context leads each
// callback back to the record with the counters. Object callbacks raise the scope and session
// counters, which the end callbacks print, so the begin callbacks must run first to clear them.
// Up-to-date objects show as dots, and pending_newline makes the next full line start afresh. The
// callbacks return 0; a wish to stop goes through cancel, which the question about removed scopes
// alone can set to 1.
constexpr uint32_t kFtypeDir = 2;
constexpr uint32_t kFtypeSlink = 5;
// An object that ends with this status counts as unreadable and not as loaded. Its text also
// explains a scope that could not be read.
constexpr int32_t kStatusNoAccess = 1063;

ws_dflt_observer_t *record_of(ws_load_observer_t *o) {
  return static_cast<ws_dflt_observer_t *>(o->context);
}

bool tracing() { return imsg_should_trace(kFacility, 1) != 0; }

// Leaves pending_newline alone, so it serves for the dots themselves and for lines that directly
// follow a call of line.
template <typename... A>
void say(imsg_kind_t kind, int index, A... args) {
  imsg_print_shared(kind, kFacility, view::table(), index, args...);
}

// A line of `kind`: after a progress dot the line starts on a new line.
template <typename... A>
void line(ws_dflt_observer_t *r, imsg_kind_t kind, int index, A... args) {
  if (r->pending_newline) say(IMSG_KIND_OK, view::MSG_OBS_NEWLINE);
  r->pending_newline = 0;
  say(kind, index, args...);
}

// Rounds to the nearest kilobyte, halves upward: 511 gives 0, 512 and 1535 give 1, 1536 gives 2.
uint64_t kb(uint64_t bytes) { return (bytes + 512) / 1024; }

// cancel may be null when the caller takes no answer.
void answer(int *cancel, int value) {
  if (cancel != nullptr) *cancel = value;
}

// Clears the session counters alone; those of the scope start again in
// ws_dflt_notify_load_scope_begin.
void begin_counts(ws_dflt_observer_t *r) {
  r->session_objects = 0;
  r->session_unreadable_scopes = 0;
  r->session_unreadable = 0;
  r->session_bytes = 0;
}

}  // namespace

extern "C" {

tbs_status_t ws_dflt_notify_begin_session(ws_load_observer_t *o, const view_bhandle_t *,
                                          int *cancel) {
  begin_counts(record_of(o));
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_begin_session_auto(ws_load_observer_t *o, const view_bhandle_t *,
                                               uint32_t generation, int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  begin_counts(r);
  line(r, IMSG_KIND_OK, view::MSG_OBS_GENERATION, generation);
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_end_session(ws_load_observer_t *o, const char *, int,
                                        int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  line(r, IMSG_KIND_OK, view::MSG_OBS_SUMMARY, r->session_objects, r->session_unreadable,
       kb(r->session_bytes));
  // The summary has already ended any row of dots, so say is enough. Either count alone brings the
  // warning out.
  if (r->session_unreadable_scopes != 0 || r->session_unreadable != 0)
    say(IMSG_KIND_WARNING, view::MSG_OBS_UNREADABLE_TOTAL, r->session_unreadable_scopes,
        r->session_unreadable);
  r->pending_newline = 0;
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_load_scope_begin(ws_load_observer_t *o, const char *scope,
                                             int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  r->scope_objects = 0;
  r->scope_bytes = 0;
  r->scope_unreadable = 0;
  if (tracing()) line(r, IMSG_KIND_TRACE, view::MSG_OBS_LOADING_SCOPE, scope);
  answer(cancel, 0);
  return 0;
}

// Runs the plain form first, which clears the scope counters and names the scope when tracing, and
// then prints the two ids.
tbs_status_t ws_dflt_notify_load_scope_begin_auto(ws_load_observer_t *o, const char *scope,
                                                  const view_frz_load_scope_info_t *cur,
                                                  const tbs_oid_t *family, int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  (void)ws_dflt_notify_load_scope_begin(o, scope, cancel);
  // One buffer serves both ids, since the first line is printed before the second id is formatted.
  // A null cur prints the zero id.
  char text[48];
  tbs_oid_t scope_oid{};
  if (cur != nullptr) tbs_uuid_to_oid(&cur->scope_oid, &scope_oid);
  line(r, IMSG_KIND_OK, view::MSG_OBS_SCOPE_OID, tbs_oid_to_str(&scope_oid, text));
  line(r, IMSG_KIND_OK, view::MSG_OBS_FAMILY_OID,
       tbs_oid_to_str(family != nullptr ? family : &TBS_OID_NULL, text));
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_load_scope_end(ws_load_observer_t *o, const char *scope,
                                           int unreadable, int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  // An unreadable scope gets the warning in place of the closing line, so its object and byte
  // counts are not shown.
  if (unreadable) {
    ++r->session_unreadable_scopes;
    line(r, IMSG_KIND_WARNING, view::MSG_OBS_NO_LOAD, scope, tbs_strerror(kStatusNoAccess));
  } else {
    line(r, IMSG_KIND_OK, view::MSG_OBS_DONE, scope, r->scope_objects, kb(r->scope_bytes),
         r->scope_unreadable);
  }
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_vob_begin(ws_load_observer_t *o, const tbs_uuid_t *replica,
                                      const tbs_oid_t *family, int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  if (tracing()) {
    char text[48];
    line(r, IMSG_KIND_OK, view::MSG_OBS_REPLICA,
         tbs_uuid_to_str(replica != nullptr ? replica : &TBS_UUID_NULL, text));
    line(r, IMSG_KIND_OK, view::MSG_OBS_FAMILY_OID,
         tbs_oid_to_str(family != nullptr ? family : &TBS_OID_NULL, text));
  }
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_vob_end(ws_load_observer_t *o, int *cancel) {
  line(record_of(o), IMSG_KIND_OK, view::MSG_OBS_END_VOB);
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_load_dir_ents_begin(ws_load_observer_t *o, const char *dir,
                                                int *cancel) {
  line(record_of(o), IMSG_KIND_OK, view::MSG_OBS_DIR_BEGIN, dir);
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_load_dir_ents_end(ws_load_observer_t *o, const char *dir,
                                              int *cancel) {
  line(record_of(o), IMSG_KIND_OK, view::MSG_OBS_DIR_END, dir);
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_load_obj_begin(ws_load_observer_t *, const char *, int *cancel) {
  answer(cancel, 0);
  return 0;
}

tbs_status_t ws_dflt_notify_load_obj_adding_wso(ws_load_observer_t *o, const char *pname,
                                                const view_ws_wso_upd_info_t *upd,
                                                int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  answer(cancel, 0);
  const bool dir = upd->fstat.type == kFtypeDir;
  // Directories add no bytes, so the totals printed at the end are those of files and links.
  if (!dir) {
    r->scope_bytes += uint64_t(upd->fstat.size);
    r->session_bytes += uint64_t(upd->fstat.size);
  }
  // An unchanged directory prints nothing. The next test picks out a file or link of the same
  // version that gets just a new modification time.
  if (upd->name_state == VIEW_WS_NAME_STATE_SAME_VERSION && dir) return 0;
  if (upd->name_state == VIEW_WS_NAME_STATE_SAME_VERSION &&
      upd->action == VIEW_WS_WSO_UPD_ACTION_SET_MTIME) {
    line(r, IMSG_KIND_OK, view::MSG_OBS_MTIME, pname);
  } else if (dir) {
    line(r, IMSG_KIND_OK, view::MSG_OBS_MKDIR, pname);
  } else if (upd->fstat.type == kFtypeSlink) {
    line(r, IMSG_KIND_OK, view::MSG_OBS_SLINK, pname, upd->pathname);
  } else {
    line(r, IMSG_KIND_OK, view::MSG_OBS_LOADING, pname, uint64_t(upd->fstat.size));
  }
  // A rename adds a second line after the one chosen above.
  if (upd->action == VIEW_WS_WSO_UPD_ACTION_RENAME && upd->name[0] != '\0')
    line(r, IMSG_KIND_OK, view::MSG_OBS_RENAMING, upd->name);
  return 0;
}

tbs_status_t ws_dflt_notify_load_obj_end(ws_load_observer_t *o, const char *pname,
                                         const view_ws_wso_upd_info_t *upd, int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  answer(cancel, 0);
  // Returns before the object counters are raised, so an object is counted either as loaded or as
  // unreadable, not as both.
  if (upd->status == kStatusNoAccess) {
    ++r->scope_unreadable;
    ++r->session_unreadable;
    return 0;
  }
  ++r->scope_objects;
  ++r->session_objects;
  // The lines for objects that are changed on disk come from ws_dflt_notify_load_obj_adding_wso.
  // The switch reports those left as they were.
  if (upd->action != VIEW_WS_WSO_UPD_ACTION_NONE) return 0;
  switch (upd->name_state) {
    case VIEW_WS_NAME_STATE_DISALLOWED_OBJ:
      line(r, IMSG_KIND_OK, view::MSG_OBS_DISALLOWED, pname);
      break;
    case VIEW_WS_NAME_STATE_PRIVATE:
    case VIEW_WS_NAME_STATE_VER_MODIFIED:
    case VIEW_WS_NAME_STATE_MODIFIED: {
      // Directories in these three states get no line.
      if (upd->fstat.type == kFtypeDir) break;
      const uint32_t both =
          VIEW_WS_WSO_UPD_NOCHECKOUT_MOD_WSO | VIEW_WS_WSO_UPD_PREV_NOCHECKOUT_MOD_WSO;
      tbs_oid_t version{};
      tbs_uuid_to_oid(&upd->id3, &version);
      // No base version is named when both flags are set or when id3 converts to the null oid. One
      // flag alone still leads to the message with the version.
      if ((upd->flags & both) == both || tbs_oid_eq(&version, &TBS_OID_NULL)) {
        line(r, IMSG_KIND_OK, view::MSG_OBS_HIJACKED_UNKNOWN, pname);
      } else {
        char base[1024];
        // ws_get_idstr returns base itself, which lives long enough for this one print. An
        // identification of 1024 characters or more would show as empty.
        line(r, IMSG_KIND_OK, view::MSG_OBS_HIJACKED, pname,
             ws_get_idstr(&upd->id2, &version, sizeof base, base));
      }
      break;
    }
    case VIEW_WS_NAME_STATE_SAME_VERSION:
    case VIEW_WS_NAME_STATE_CHECKEDOUT:
      if (tracing()) {
        line(r, IMSG_KIND_OK,
             upd->name_state == VIEW_WS_NAME_STATE_SAME_VERSION ? view::MSG_OBS_UP_TO_DATE
                                                                : view::MSG_OBS_CHECKEDOUT,
             pname);
      } else {
        // With line in place of say, each dot would start a new row. The flag set afterwards makes
        // the next call of line end the row.
        say(IMSG_KIND_OK, view::MSG_OBS_DOT);
        r->pending_newline = 1;
      }
      break;
    default:
      line(r, IMSG_KIND_OK, view::MSG_OBS_KEEPING, pname);
      break;
  }
  return 0;
}

tbs_status_t ws_dflt_notify_removed_scopes(ws_load_observer_t *o, char **pnames, int count,
                                           int *cancel) {
  answer(cancel, 0);
  // With nothing removed there is no question, and the load goes on.
  if (count <= 0) return 0;
  ws_dflt_observer_t *r = record_of(o);
  line(r, IMSG_KIND_WARNING, view::MSG_OBS_ELIMINATED, count);
  for (int i = 0; i < count; ++i)
    say(IMSG_KIND_WARNING_PLAIN, view::MSG_OBS_ELIMINATED_ONE, pnames[i]);
  char prompt[256];
  // If formatting fails the prompt is made empty, so the question is not asked with undefined
  // text.
  if (imsg_snprintf(prompt, sizeof prompt, view::table(), view::MSG_OBS_CONTINUE) < 0)
    prompt[0] = '\0';
  const int got = imsg_prompt_yes_no(IMSG_KIND_OK, prompt, IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                                     IMSG_PROMPT_NO);
  // Anything but a yes cancels the load.
  answer(cancel, got == IMSG_PROMPT_YES ? 0 : 1);
  return 0;
}

tbs_status_t ws_dflt_notify_begin_unvisited_wsos(ws_load_observer_t *o, int *cancel) {
  if (tracing()) line(record_of(o), IMSG_KIND_OK, view::MSG_OBS_UNLOAD_PHASE);
  answer(cancel, 0);
  return 0;
}

// Chooses a message by the record's disposition. It neither touches the disk nor raises a counter.
tbs_status_t ws_dflt_notify_unvisited_wso(ws_load_observer_t *o, ws_unvisited_wso_t *rec,
                                          int *cancel) {
  ws_dflt_observer_t *r = record_of(o);
  answer(cancel, 0);
  const char *dir = rec->dir_pname != nullptr ? rec->dir_pname : "";
  const char *leaf = rec->leaf != nullptr ? rec->leaf : "";
  switch (rec->disposition) {
    case WS_UNVISITED_UNLOAD:
      if (rec->saved_pname != nullptr) {
        const char *saved = rec->saved_pname;
        // The saved pathname may use either separator, so the later one counts: "d\x/y" shows "y".
        // A pathname that ends in a separator shows ".".
        const char *cut = std::strrchr(saved, '\\');
        const char *slash = std::strrchr(saved, '/');
        if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
        const char *shown = cut != nullptr ? cut + 1 : saved;
        if (*shown == '\0') shown = ".";
        const bool is_dir = rec->fstat.type == kFtypeDir;
        // Being checked out is tested first, so a checked-out directory gets that message and not
        // the one for directories.
        line(r, IMSG_KIND_OK,
             rec->checked_out ? view::MSG_OBS_UNLOADED_CO
             : is_dir         ? view::MSG_OBS_UNLOADED_DIR
                              : view::MSG_OBS_UNLOADED_HIJACKED,
             dir, '\\', leaf, shown);
      } else if (rec->remove_action != WS_REMOVE_NONE) {
        // Without a saved copy, remove_action alone decides between the message for an unloaded
        // object and the one for an object that was kept.
        line(r, IMSG_KIND_OK, view::MSG_OBS_UNLOADED, dir, '\\', leaf);
      } else {
        line(r, IMSG_KIND_OK, view::MSG_OBS_UNLOADED_KEPT, dir, '\\', leaf);
      }
      break;
    case WS_UNVISITED_KEEP:
      line(r, IMSG_KIND_OK, view::MSG_OBS_KEEPING_UNVISITED, dir, '\\', leaf);
      break;
    case WS_UNVISITED_IGNORE:
      line(r, IMSG_KIND_OK, view::MSG_OBS_IGNORING, dir, '\\', leaf);
      break;
    default:
      line(r, IMSG_KIND_OK, view::MSG_OBS_UNRECOGNIZED, dir, '\\', leaf);
      break;
  }
  return 0;
}

void ws_init_default_observer(ws_dflt_observer_t *record) {
  *record = ws_dflt_observer_t{};
  ws_load_observer_t &o = record->observer;
  // The record points to itself, so it must not be copied or moved after this call: the callbacks
  // of a copy would go on counting in the original.
  o.context = record;
  o.load_scope_begin = ws_dflt_notify_load_scope_begin;
  o.load_obj_begin = ws_dflt_notify_load_obj_begin;
  o.load_obj_adding_wso = ws_dflt_notify_load_obj_adding_wso;
  o.load_dir_ents_begin = ws_dflt_notify_load_dir_ents_begin;
  o.load_dir_ents_end = ws_dflt_notify_load_dir_ents_end;
  o.load_obj_end = ws_dflt_notify_load_obj_end;
  o.load_scope_end = ws_dflt_notify_load_scope_end;
  o.removed_scopes = ws_dflt_notify_removed_scopes;
  o.begin_unvisited_wsos = ws_dflt_notify_begin_unvisited_wsos;
  o.unvisited_wso = ws_dflt_notify_unvisited_wso;
  o.begin_session = ws_dflt_notify_begin_session;
  o.end_session = ws_dflt_notify_end_session;
  o.begin_session_auto = ws_dflt_notify_begin_session_auto;
  o.load_scope_begin_auto = ws_dflt_notify_load_scope_begin_auto;
  o.vob_begin = ws_dflt_notify_vob_begin;
  o.vob_end = ws_dflt_notify_vob_end;
}

}  // extern "C"
