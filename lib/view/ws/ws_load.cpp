// The load and update engine: the load session on a copy of the caller's handle, the scope
// loop of full and partial updates, the check of the pathnames an update names, loading one
// scope, and the table of the directories a session walked.
#include "view/ws/ws_load.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_text.h"
#include "ks/hash.h"
#include "ks/ntcreds.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_bld.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_frz.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws_auto.h"
#include "view/ws/ws_log.h"
#include "view/ws/ws_load_obj.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_rgy.h"
#include "view/ws/ws_scope.h"
#include "view/ws/ws_unvisited.h"
#include "view/ws/ws_update.h"
#include "view/ws/ws_xfer.h"
#include "ws_load_priv.h"
#include "ws_lookup_priv.h"

extern "C" {
const tbs_uuid_t LOAD_SCOPE_AUTOMATIC_OID = {
    0x7435cff0u, 0x95a8, 0x11e3, 0x00, 0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
}

namespace {

namespace ws_load {

constexpr size_t kAreaBlock = 512;
constexpr uint32_t kVisitedBuckets = 64;
constexpr uint32_t kBuildFlags = 6;
constexpr uint32_t kBuildFlagsNoVer = 4;
constexpr uint32_t kBuildFlagMkelem = 8;
constexpr tbs_status_t kNoAccess = 1063;
constexpr uint32_t kUnreadableMark = 0x100000u;

constexpr const char kSlinks[] =
    "View is configured to use symlinks but this client's OS doesn't support them.\n";
constexpr const char kNoBegin[] = "Unable to begin snapshot view update session.\n";
constexpr const char kNoTerminate[] = "Unable to terminate previous update session.\n";
constexpr const char kNoSetSpec[] = "Unable to set config spec.\n";
constexpr const char kNotFull[] =
    "Pathname \"%s\" is not a full VOB pathname: it does not begin with a \"%c\".\n";
constexpr const char kNoRule[] = "No config spec load rule for \"%s\".\n";
constexpr const char kRuleProblems[] = "%d config spec load rule problems encountered.\n";
constexpr const char kNoLookup[] = "Unable to lookup \"%s\": %s.\n";
constexpr const char kNoLookupIn[] = "Unable to lookup \"%s\" in \"%s\": %s.\n";
constexpr const char kNoRootVersion[] =
    "Unable to determine version for VOB root directory element.\n";
constexpr const char kNoLinkTarget[] =
    "Cannot resolve target of symlink \"%s\": Will attempt to load symlink itself.\n";
constexpr int32_t kMtypeSlink = 7;
// A directory's entries of one name with their flags (view_readdir_ext): the flags word at 8,
// the name's length at 56 and the name at 58, each entry rounded up to 4 bytes.
constexpr size_t kNamedBuffer = 632;
constexpr size_t kNamedFlagsAt = 8;
constexpr size_t kNamedLengthAt = 56;
constexpr size_t kNamedHeader = 58;
constexpr uint32_t kNamedUnselected = 0xc;
constexpr const char kScopeTrace[] = "%d: %s %s\n";
constexpr const char kScopeHead[] = "Loading scope pname %s oid %s vob %s flags 0x%x gn %u (op gn %u)\n";
constexpr const char kScopeErrors[] = "Errors were encountered in loading \"%s\".\n";
constexpr const char kNoAutoGen[] =
    "Can't update Automatic load scope generation number for current view: %s\n";
constexpr const char kNoGen[] = "Can't update load scope generation number for current view: %s\n";
constexpr const char kVisitedHead[] = "Visited hash table entries:\n";
constexpr const char kVisitedItem[] = "%s \"%s\"\n";
constexpr const char kVisitedTotal[] = "Total of %d visited entries.\n";

// Whether `dir` records `leaf` with the flags of a name its rules select no version for: a
// missing name then reads as "no version selected".
bool named_unselected(ws_handle_t *w, const view_fhandle_t &dir, const std::string &leaf) {
  char buf[kNamedBuffer];
  uint32_t last = 0;
  int bytes = 0, complete = 0;
  if (view_readdir_ext(w->view, &dir, 0, leaf.c_str(), 2, sizeof buf, &last, &bytes, &complete,
                       buf) != 0 ||
      bytes < 0 || size_t(bytes) > sizeof buf)
    return false;
  const size_t used = size_t(bytes);
  for (size_t at = 0; used - at >= kNamedHeader;) {
    uint16_t n = 0;
    uint32_t flags = 0;
    std::memcpy(&n, buf + at + kNamedLengthAt, sizeof n);
    std::memcpy(&flags, buf + at + kNamedFlagsAt, sizeof flags);
    const size_t size = (kNamedHeader + n + 1 + 3) & ~size_t(3);
    if (kNamedHeader + n > used - at) return false;
    if (n == leaf.size() && std::memcmp(buf + at + kNamedHeader, leaf.data(), n) == 0 &&
        (flags & kNamedUnselected) == kNamedUnselected)
      return true;
    if (size > used - at) return false;
    at += size;
  }
  return false;
}

// Says why `rel` could not be looked up (status `st`), as far as the lookup tells; the status
// the messages name.
tbs_status_t lookup_failed(ws_handle_t *w, const char *rel, const ws::LookupOut &found,
                           tbs_status_t st) {
  if (ws::nil(found.replica)) {
    ws::say(IMSG_KIND_ERROR, kNoRootVersion);
    return st;
  }
  if (st == TBS_ST_ENOENT && named_unselected(w, found.dir, found.leaf))
    st = TBS_ST_NO_VERSION_SELECTED;
  // The parent lives in the pathname's VOB, which need not be the current scope's.
  char parent[ws::kPathSize] = "";
  const tbs_uuid_t scope_replica = w->cur_scope.replica_uuid;
  w->cur_scope.replica_uuid = found.replica;
  const tbs_status_t gst = ws_gpath(w, &found.dir, parent, 0, sizeof parent);
  w->cur_scope.replica_uuid = scope_replica;
  if (gst != 0) {
    ws::say(IMSG_KIND_ERROR, kNoLookup, rel, tbs_strerror(st));
    return st;
  }
  view_fhandle_t fh{};
  view_vstat_t at{};
  if (view_clnt_cache_name_lookup(w->view, &found.dir, found.leaf.c_str(), 0, nullptr, &fh, &at,
                                  nullptr, nullptr, nullptr, nullptr) == 0 &&
      at.mtype == kMtypeSlink)
    ws::say(IMSG_KIND_ERROR, kNoLinkTarget, rel);
  else
    ws::say(IMSG_KIND_ERROR, kNoLookupIn, found.leaf.c_str(), parent, tbs_strerror(st));
  return st;
}

void session_call_failed(const char *call, tbs_status_t st) {
  imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::common(), view::CMSG_OPERATION_FAILED,
                    call, tbs_strerror(st));
}

std::string uuid_text(const tbs_uuid_t &u) {
  char b[64];
  return tbs_uuid_to_str(&u, b);
}

view_frz_load_scope_info_t record_of(const char *pname) {
  view_frz_load_scope_info_t r{};
  std::snprintf(r.pathname, sizeof r.pathname, "%s", pname != nullptr ? pname : "");
  return r;
}

bool automatic_of(ws_handle_t *w) {
  int automatic = 0;
  (void)ws_get_is_automatic_view(w, &automatic);
  return automatic != 0;
}

// The pathnames of a set of records, for the calls that take pathnames.
std::vector<char *> pnames_of(std::vector<view_frz_load_scope_info_t> &recs) {
  std::vector<char *> out;
  out.reserve(recs.size());
  for (view_frz_load_scope_info_t &r : recs) out.push_back(r.pathname);
  return out;
}

tbs_status_t load_scopes_int(ws_handle_t *w, std::vector<view_frz_load_scope_info_t> given,
                             uint32_t resume) {
  if (imsg_trace_wanted(ws::kFacility, 4))
    for (size_t i = 0; i < given.size(); ++i)
      ws::say(IMSG_KIND_TRACE, kScopeTrace, int(i), given[i].pathname,
              uuid_text(given[i].scope_oid).c_str());
  ws::SessionHold u(w);
  const bool automatic = automatic_of(w);
  const uint32_t prefs = w->prefs;
  const bool partial = automatic ? (prefs & WS_PREF_AUTOMATIC_SURGICAL_UPDATE) != 0 : !given.empty();
  if (!partial) {
    int web = 0;
    (void)ws_get_is_web_view(w, &web);
    const tbs_status_t st = ws_register2(w->root_pname, web);
    if (st != 0) return st;
  }
  tbs_status_t st = ws_get_scopes(w, &u.rules, &u.n_rules);
  if (st != 0) return st;
  std::vector<view_frz_load_scope_info_t> work;
  if (!partial) {
    for (int i = 0; i < u.n_rules; ++i) work.push_back(record_of(u.rules[i]));
  } else if (prefs & WS_PREF_WSFILE_NO_EXPAND_SCOPES) {
    work = given;
  } else {
    std::vector<char *> asked = pnames_of(given);
    int expanded_any = 0;
    st = ws_expand_scopes(u.rules, u.n_rules, asked.data(), int(asked.size()), &u.expanded,
                          &u.n_expanded, &expanded_any);
    if (st != 0) return st;
    for (int i = 0; i < u.n_expanded; ++i) work.push_back(record_of(u.expanded[i]));
  }
  st = u.begin(partial ? 0 : 1, resume);
  if (st != 0) return st;
  ws_handle_t *s = u.session;
  std::vector<char *> names = pnames_of(work);
  st = ws_check_scope_pnames(u.rules, partial ? names.data() : u.rules, s, u.n_rules,
                             partial ? int(names.size()) : u.n_rules);
  if (st != 0) return st;
  if (partial && s->log_observer != nullptr)
    (void)ws_log_add_scopes(s->log_observer, names.data(), int(names.size()));
  if (partial && !(prefs & WS_PREF_NO_UPD_COPY_ALIASES) && !names.empty()) {
    st = view_ws_get_scope_aliases(s->view, names.data(), int(names.size()), &u.aliases,
                                   &u.n_aliases);
    if (st != 0) return st;
  }
  int failed = 0;
  if (automatic && !partial) {
    int auto_failed = 0;
    st = ws_load_scopes_auto_int(s, given.data(), int(given.size()), &auto_failed);
    failed += auto_failed;
    if (st != 0) return st;
  } else {
    std::vector<view_frz_load_scope_info_t> all = work;
    for (int i = 0; i < u.n_aliases; ++i) all.push_back(record_of(u.aliases[i]));
    for (const view_frz_load_scope_info_t &r : all) {
      const tbs_status_t one = ws_load_one_scope(nullptr, s, &r, nullptr);
      if (one != 0 && one != TBS_ST_SUCCESS_WITH_EXCEPTION) ++failed;
      if (s->cancelled) break;
    }
  }
  if (!(prefs & WS_PREF_WALK_DIRONLY) && !s->cancelled) {
    st = ws::notify(s, &ws_load_observer_t::begin_unvisited_wsos);
    if (st == 0) {
      const tbs_status_t ust =
          ws_handle_unvisited_wsos(s, names.data(), partial ? 1 : 0, 0, int(names.size()));
      if (ust != 0) ++failed;
      if (u.n_aliases > 0 && !s->cancelled &&
          ws_handle_unvisited_wsos(s, u.aliases, partial ? 1 : 0, 0, u.n_aliases) != 0)
        ++failed;
      st = ws::notify(s, &ws_load_observer_t::end_unvisited_wsos);
    }
    if (st != 0) return st;
  }
  st = u.finish();
  if (st != 0) return st;
  return failed > 0 ? TBS_ST_ERROR : 0;
}

void split(const std::string &rel, std::string &dir, std::string &leaf) {
  const size_t cut = rel.find_last_of("\\/");
  dir = cut == std::string::npos ? "" : rel.substr(0, cut);
  leaf = cut == std::string::npos ? rel : rel.substr(cut + 1);
}

}  // namespace ws_load

}  // namespace

extern "C" {

tbs_status_t ws_visited_enter(ws_handle_t *w, const char *rel, int value) {
  if (w->visited == nullptr &&
      (w->visited = hash_str_create(ws_load::kVisitedBuckets, sizeof(tbs_status_t), 1)) == nullptr)
    return TBS_ST_ENOMEM;
  const char *key = nullptr;
  void *data = nullptr;
  (void)hash_str_enter(w->visited, rel, &key, &data);
  if (data == nullptr) return TBS_ST_ENOMEM;
  const tbs_status_t v = value;
  std::memcpy(data, &v, sizeof v);
  return 0;
}

int ws_visited_has(ws_handle_t *w, const char *rel) {
  if (w->visited == nullptr || rel == nullptr) return 0;
  const char *key = nullptr;
  void *data = nullptr;
  return hash_str_lookup(w->visited, rel, &key, &data) ? 1 : 0;
}

void ws_visited_ht_dump(ws_handle_t *w) {
  ws::say(IMSG_KIND_TRACE, ws_load::kVisitedHead);
  int n = 0;
  if (w->visited != nullptr) {
    hash_cursor_t *cursor = nullptr;
    const char *key = nullptr;
    void *data = nullptr;
    while (hash_str_next_in_order(w->visited, &cursor, &key, &data)) {
      tbs_status_t v = 0;
      if (data != nullptr) std::memcpy(&v, data, sizeof v);
      ws::say(IMSG_KIND_TRACE, ws_load::kVisitedItem, v == 0 ? "PASS" : "FAIL", key);
      ++n;
    }
    hash_term_scan(&cursor);
  }
  ws::say(IMSG_KIND_TRACE, ws_load::kVisitedTotal, n);
}

tbs_status_t ws_hack_surgical_update(ws_handle_t *w) {
  int automatic = 0;
  const tbs_status_t st = ws_get_is_automatic_view(w, &automatic);
  if (st != 0 || !automatic) return st;
  w->prefs |= WS_PREF_AUTOMATIC_SURGICAL_UPDATE;
  if ((w->prefs & WS_PREF_DUMP_INFO) || imsg_trace_wanted(ws::kFacility, 2)) {
    int n = 0;
    const strutl_flag_item_t *table = ws_prefs_table(&n);
    ws::say(IMSG_KIND_TRACE, "%s\n", ws_flags_to_str(w->prefs, table, n));
  }
  return 0;
}

tbs_status_t ws_load_scopes(ws_handle_t *w, char **pnames, int count) {
  ws::trace_called(ws::kFacility, "ws_load_scopes");
  tbs_status_t st = ws_hack_surgical_update(w);
  if (st != 0) return st;
  std::vector<view_frz_load_scope_info_t> given;
  for (int i = 0; i < count; ++i) {
    if (pnames[i] == nullptr || std::strlen(pnames[i]) >= ws::kPathSize) {
      ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
      w->log_pname[0] = '\0';
      return TBS_ST_ENAMETOOLONG;
    }
    given.push_back(ws_load::record_of(pnames[i]));
  }
  return ws_load::load_scopes_int(w, std::move(given), 0);
}

tbs_status_t ws_load_scopes_auto(ws_handle_t *w, view_frz_load_scope_info_t *scopes, int count,
                                 uint32_t resume) {
  ws::trace_called(ws::kFacility, "ws_load_scopes_auto");
  std::vector<view_frz_load_scope_info_t> given(scopes, scopes + (count > 0 ? count : 0));
  return ws_load::load_scopes_int(w, std::move(given), resume);
}

tbs_status_t ws_begin_load_session(ws_handle_t *w, ws_dflt_observer_t *dflt, int full_update,
                                   uint32_t resume, ws_handle_t **session_out) {
  using namespace ws_load;
  ws::trace_called(ws::kFacility, "ws_begin_load_session");
  *session_out = nullptr;
  ws_handle_t *s = nullptr;
  tbs_status_t st = ws_copy_handle(w, 0, &s);
  if (st != 0) return st;
  s->bhandle = view_bhandle_t{};
  s->load_completed = 0;
  s->cancelled = 0;
  s->log_observer = nullptr;
  s->cur_scope = view_frz_load_scope_info_t{};
  auto fail = [&](tbs_status_t why) {
    if (s->log_observer != nullptr) (void)ws_log_end(s->log_observer, 0);
    s->log_observer = nullptr;
    (void)ws_free_handle(&s);
    return why;
  };
  if (ws_ensure_view_handle(s, &st) != 0) return fail(st);
  int automatic = 0, slinks = 0;
  (void)ws_get_is_automatic_view(s, &automatic);
  st = ws_get_uses_slinks(s, &slinks);
  if (st != 0) return fail(st);
  if (slinks && !s->is_automatic) {
    ws::say(IMSG_KIND_ERROR, kSlinks);
    return fail(TBS_ST_ERROR);
  }
  if (s->area == nullptr && (s->area = stg_create_area(kAreaBlock)) == nullptr)
    return fail(TBS_ST_ENOMEM);
  if (s->observer == nullptr && dflt != nullptr) {
    ws_init_default_observer(dflt);
    s->observer = &dflt->observer;
  }
  const std::string pid = std::to_string(int(getpid()));
  const char *login = unix_nt_getlogin();
  const char *host = sysutl_myhostname();
  const std::string user =
      std::string(login != nullptr ? login : "") + "@" + (host != nullptr ? host : "");
  if (s->log_pname[0] != '\0') {
    ws_load_observer_t *log = ws_log_init_observer(s->log_pname, s->prefs, s->observer);
    if (log == nullptr) return fail(TBS_ST_ERROR);
    s->log_observer = log;
    s->observer = log;
    int ptime = 0;
    (void)ws_get_ptime_prop(s, &ptime);
    st = ws_log_start(log, s, user.c_str(), pid.c_str(), s->set_spec_update, ptime);
    if (st != 0) return fail(st);
  }
  if (s->visited == nullptr &&
      (s->visited = hash_str_create(kVisitedBuckets, sizeof(tbs_status_t), 1)) == nullptr)
    return fail(TBS_ST_ENOMEM);
  s->full_update = full_update;
  uint32_t bflags = (s->prefs & WS_PREF_WSFILE_NVER_UPD) ? kBuildFlagsNoVer : kBuildFlags;
  if (automatic && (s->prefs & WS_PREF_UPDATE_FOR_MKELEM)) bflags |= kBuildFlagMkelem;
  uint32_t session = 0;
  st = view_bld_session_flags(s->view, nullptr, bflags, &session);
  if (st != 0) {
    session_call_failed("view_bld_session_flags", st);
    return fail(st);
  }
  s->bhandle = view_bhandle_t{session, 0};
  view_set_bhandle(s->view, &s->bhandle);
  uint32_t sflags = 0;
  if (s->prefs & WS_PREF_SESS_FORCE_LOAD) sflags |= WS_SESS_FORCE;
  if (full_update) sflags |= WS_SESS_FULL_UPDATE;
  if (s->prefs & WS_PREF_AUTOMATIC_RESUME_UPDATE) sflags |= WS_SESS_RESUME;
  int wrong = 0;
  uint32_t generation = 0;
  st = view_ws_begin_load_session(s->view, sflags, user.c_str(), pid.c_str(), resume, &wrong,
                                  &generation);
  if (st != 0) {
    session_call_failed("view_ws_begin_load_session", st);
    return fail(st);
  }
  if (wrong) {
    (void)ws_wrong_view_state(s);
    ws::say(IMSG_KIND_ERROR, kNoBegin);
    return fail(TBS_ST_ERROR);
  }
  s->session_generation = generation;
  const view_bhandle_t *bh = &s->bhandle;
  st = automatic ? ws::notify(s, &ws_load_observer_t::begin_session_auto, bh, generation)
                 : ws::notify(s, &ws_load_observer_t::begin_session, bh);
  if (st != 0) {
    (void)ws_end_load_session(&s);
    return st;
  }
  *session_out = s;
  return 0;
}

tbs_status_t ws_terminate_load_session(ws_handle_t *w) {
  const uint32_t prefs = w->prefs;
  const std::string log = w->log_pname;
  w->prefs |= WS_PREF_SESS_FORCE_LOAD;
  w->log_pname[0] = '\0';
  ws_handle_t *s = nullptr;
  tbs_status_t st = ws_begin_load_session(w, nullptr, 0, 0, &s);
  w->prefs = prefs;
  const tbs_status_t lst = ws_set_load_logfile(w, log.c_str());
  if (st == 0) st = ws_end_load_session(&s);
  if (st == 0) st = lst;
  if (st != 0) ws::say(IMSG_KIND_ERROR, ws_load::kNoTerminate);
  return st;
}

tbs_status_t ws_ok_to_set_spec(ws_handle_t *w) {
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  int allowed = 0;
  st = view_frz_ok_to_set_spec(w->view, &allowed);
  if (st != 0) return st;
  if (allowed) return 0;
  if (ws_wrong_view_state(w) != 0) {
    ws::say(IMSG_KIND_ERROR, ws_load::kNoSetSpec);
    return TBS_ST_ERROR;
  }
  return ws_terminate_load_session(w);
}

tbs_status_t ws_check_scope_pnames(char **rules, char **pnames, ws_handle_t *w, int n_rules,
                                   int n_pnames) {
  using namespace ws_load;
  const bool checking_rules = pnames == rules;
  int errors = 0, rule_problems = 0;
  ws_text_mode_cache_t cache{};
  for (int i = 0; i < n_pnames; ++i) {
    const char *p = pnames[i] != nullptr ? pnames[i] : "";
    if (!ws::is_sep(p[0]) || p[1] == '\0') {
      ws::say(IMSG_KIND_ERROR, kNotFull, p, '\\');
      ++errors;
      continue;
    }
    const char *rel = p + 1;
    ws::LookupOut found;
    const tbs_status_t st = ws::lookup(w, rel, false, true, false, found);
    if (st == 0) {
      if (ws_check_obj_mtype_for_load(found.st.mtype, rel) != 0) {
        ++errors;
        continue;
      }
    } else if (!(st == TBS_ST_ENOENT && !ws::nil(found.obj.oid))) {
      if (st == kNoAccess && (uint32_t(found.flags) & kUnreadableMark)) {
        (void)ws_visited_enter(w, rel, WS_VISITED_PASS);
        continue;
      }
      tbs_status_t why = st;
      if (st == TBS_ST_ENOENT || st == TBS_ST_NO_VERSION_SELECTED || st == kNoAccess)
        why = lookup_failed(w, rel, found, st);
      imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::common(), view::CMSG_ACCESS, p,
                        tbs_strerror(why));
      ++errors;
      continue;
    }
    if (checking_rules) {
      if (ws_check_vob_text_mode(w, &found.replica, rel, &cache) != 0) {
        ++errors;
        ++rule_problems;
      }
    } else if (!(w->prefs & WS_PREF_WSFILE_ALLOW_NON_LOADED_SCOPES) &&
               fileutl_pname_scoped_by_list(rules, n_rules, p) < 0) {
      std::string dir, leaf;
      split(rel, dir, leaf);
      int frozen = 0;
      if (ws_is_item_or_parent_frozen(dir.c_str(), leaf.c_str(), w, &frozen) != 0 || !frozen) {
        ws::say(IMSG_KIND_ERROR, kNoRule, p);
        ++errors;
      }
    }
  }
  if (errors == 0) return 0;
  if (rule_problems > 0) ws::say(IMSG_KIND_ERROR, kRuleProblems, rule_problems);
  return TBS_ST_ERROR;
}

tbs_status_t ws_load_one_scope_int(const char *caller_cltxt, ws_handle_t *w,
                                   const view_frz_load_scope_info_t *scope,
                                   const tbs_oid_t *caller_version) {
  using namespace ws_load;
  const char *p = scope->pathname;
  if (!ws::is_sep(p[0]) || p[1] == '\0') {
    ws::say(IMSG_KIND_ERROR, kNotFull, p, '\\');
    return TBS_ST_ERROR;
  }
  ws_reset_active_dir_slinks(w);
  char dir[ws::kPathSize], leaf[ws::kPathSize], joined[ws::kPathSize];
  view_fhandle_t dir_fh{};
  uint32_t flags = 0;
  tbs_status_t st = ws_pname_to_dir_item_ext(dir, leaf, p + 1, w, &dir_fh, &flags, sizeof dir,
                                             sizeof leaf);
  if (st == 0) st = ws_init_fhandle(dir, joined, leaf);
  if (st == 0 && !ws_visited_has(w, joined)) {
    ws_xfer_cache_t *cache = nullptr;
    int is_dir = 0, valid = 0;
    view_fhandle_t fh{};
    st = ws_load_one_object(w, 0, &dir_fh, dir, leaf, caller_version, caller_cltxt, &is_dir,
                            nullptr, &fh, &valid, &cache);
    ws_xfer_free_cache(cache);
  }
  if (st == kNoAccess) {
    int enforced = 0;
    if (ws_get_acls_perm_behavior(&enforced, &w->cur_scope.replica_uuid) == 0 && enforced) {
      (void)ws_visited_enter(w, p + 1, WS_VISITED_PASS);
      return 0;
    }
    if (flags & kUnreadableMark) return st;
  }
  return st;
}

tbs_status_t ws_load_one_scope(const char *caller_cltxt, ws_handle_t *w,
                               const view_frz_load_scope_info_t *scope,
                               const tbs_oid_t *caller_version) {
  using namespace ws_load;
  const bool automatic = automatic_of(w);
  if (imsg_trace_wanted(ws::kFacility, 3))
    ws::say(IMSG_KIND_TRACE, kScopeHead, scope->pathname, uuid_text(scope->scope_oid).c_str(),
            uuid_text(scope->replica_uuid).c_str(), scope->flags, scope->generation,
            w->session_generation);
  const bool is_auto_scope = LOAD_SCOPE_IS_AUTOMATIC_SCOPE(scope) != 0;
  if (automatic) {
    if ((is_auto_scope && !ws::nil(scope->replica_uuid)) ||
        scope->generation >= w->session_generation ||
        ((scope->flags & 1u) && !(w->prefs & WS_PREF_AUTOMATIC_FORCE_UPDATE)))
      return TBS_ST_SUCCESS_WITH_EXCEPTION;
  }
  w->cur_scope = *scope;
  const char *p = scope->pathname;
  const bool full_auto = automatic && !(w->prefs & WS_PREF_AUTOMATIC_SURGICAL_UPDATE);
  tbs_status_t st = full_auto
                        ? ws::notify(w, &ws_load_observer_t::load_scope_begin_auto, p,
                                     static_cast<const view_frz_load_scope_info_t *>(&w->cur_scope),
                                     static_cast<const tbs_oid_t *>(nullptr))
                        : ws::notify(w, &ws_load_observer_t::load_scope_begin, p);
  int unreadable = 0;
  if (st == 0) {
    st = is_auto_scope ? ws_load_automatic_scope(scope, w, &unreadable)
                       : ws_load_one_scope_int(caller_cltxt, w, scope, caller_version);
    if (st == 0 && full_auto) {
      view_frz_load_scope_info_t stored = *scope;
      stored.generation = w->session_generation;
      st = view_frz_set_load_scope(w->view, &stored.scope_oid, stored.pathname,
                                   &stored.replica_uuid, &stored);
      if (st == TBS_ST_SUCCESS_WITH_EXCEPTION) st = 0;  // already stored so
      if (st != 0) ws::say(IMSG_KIND_ERROR, is_auto_scope ? kNoAutoGen : kNoGen, tbs_strerror(st));
    }
    if (st == kNoAccess) {
      st = 0;
      unreadable = 1;
    } else if (st != 0 && !w->cancelled) {
      ws::say(IMSG_KIND_ERROR, kScopeErrors, p);
    }
    const tbs_status_t est = ws::notify(w, &ws_load_observer_t::load_scope_end, p, unreadable);
    if (st == 0) st = est;
  }
  w->cur_scope = view_frz_load_scope_info_t{};
  if (w->cancelled && st == 0) st = TBS_ST_ERROR;
  return st;
}

}  // extern "C"
