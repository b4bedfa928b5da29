// The VOB-operation hooks: what a replacement table sees for each code (preferences, observer,
// op, user data), the link-removal warning, unknown codes, the web view's target flag, the
// check-in switch, the built-in updates' answer until they land, and the hook observer's
// progress lines.  Handles are made by hand: the hooks ask no server here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "view/ws/ws.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_vob_op.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every handle starts with this bit set, so a handler that sees it shows that the hook added its
// own preferences, and one that sees 0 shows that they were replaced.
constexpr uint32_t kStart = WS_PREF_DUMP_INFO;

// What a handler saw.
struct Seen {
  // Which handler ran: "name", "obj", "version" or "rename".
  std::string hook;
  int32_t code = -1;
  // Stays -1 for the version and rename hooks, which are given no op.
  int op = -1;
  uint32_t prefs = 0;
  bool observer = false, placing = false, unvisited = false;
  // Filled by on_version alone; -1 elsewhere.
  int target = -1;
  void *user = nullptr;
};

// Global because the handlers are plain functions in a table. Each step clears it first, so its
// size is the number of handler calls in that step.
std::vector<Seen> g_seen;

// Copies the handle's state during the call, because the hook puts the old observer back on
// return. The two callback flags test the observer first, so a null one, as in a rename, is not
// dereferenced.
Seen look(ws_handle_t *ws, const char *hook, int32_t code, int op, void *user) {
  Seen s;
  s.hook = hook;
  s.code = code;
  s.op = op;
  s.prefs = ws->prefs;
  s.observer = ws->observer != nullptr;
  s.placing = s.observer && ws->observer->load_obj_adding_wso != nullptr;
  s.unvisited = s.observer && ws->observer->unvisited_wso != nullptr;
  s.user = user;
  return s;
}

tbs_status_t on_name(void *user, int32_t code, ws_handle_t *ws, const tbs_uuid_t *,
                     const tbs_oid_t *, const char *, const char *, int op) {
  g_seen.push_back(look(ws, "name", code, op, user));
  return 0;
}
tbs_status_t on_obj(void *user, int32_t code, ws_handle_t *ws, const tbs_uuid_t *,
                    const tbs_oid_t *, int op) {
  g_seen.push_back(look(ws, "obj", code, op, user));
  return 0;
}
// The target goes into the record before it is stored, since look() knows nothing of it.
tbs_status_t on_version(void *user, int32_t code, ws_handle_t *ws, const char *,
                        const tbs_oid_t *, int target) {
  Seen s = look(ws, "version", code, -1, user);
  s.target = target;
  g_seen.push_back(s);
  return 0;
}
tbs_status_t on_rename(void *user, ws_handle_t *ws, const char *, const char *, const char *,
                       const char *) {
  g_seen.push_back(look(ws, "rename", -1, -1, user));
  return 0;
}

// Only its address matters: finding &g_user in a record shows that the table's user pointer
// reached the handler.
int g_user = 0;
// Filled by position: user data, then the name, obj, rename and version handlers.
const ws_vob_op_update_handlers_t kAll = {&g_user, on_name, on_obj, on_rename, on_version};

// Zeroes the whole handle, so the observer is null until a test sets one. Marking the web view
// answer as known makes is_web_view the value to use, with nobody asked.
void blank(ws_handle_t *w, int web) {
  std::memset(w, 0, sizeof *w);
  std::strcpy(w->root_pname, "C:\\ws");
  w->web_view_known = 1;
  w->is_web_view = web;
  w->prefs = kStart;
}

class WsVobOp : public wstest::WsRoot {};

TEST_F(WsVobOp, AReplacementTableSeesEachCodesPreferencesAndObserver) {
  struct Case {
    const char *hook;
    int32_t code;
    int op;
    uint32_t prefs;  // as the handler sees them
    bool placing;
  };
  const uint32_t dironly = WS_PREF_WALK_DIRONLY, upd = WS_PREF_WSFILE_UPD_MOD,
                 nver = WS_PREF_WSFILE_NVER_UPD, autogen = WS_PREF_AUTO_SCOPE_RULE_GEN;
  // A code has a meaning only within its hook: 4 hides the placing callback for "obj" but not for
  // "version". The unload rows expect 0, so even kStart is gone there, while the load rows add to
  // it.
  const Case cases[] = {
      {"name", 6, WS_VOB_OP_UNLOAD, 0, true},
      {"name", 7, WS_VOB_OP_LOAD, kStart | WS_PREF_UPDATE_FOR_MKELEM | autogen | upd | dironly,
       false},
      {"name", 8, WS_VOB_OP_LOAD, kStart | autogen | upd | nver, true},
      {"name", 9, WS_VOB_OP_LOAD, kStart | upd | nver, true},
      {"obj", 0, WS_VOB_OP_UNLOAD, 0, true},
      {"obj", 2, WS_VOB_OP_LOAD, kStart | dironly, true},
      {"obj", 10, WS_VOB_OP_LOAD, kStart | dironly, true},
      {"obj", 3, WS_VOB_OP_LOAD, kStart | upd | nver | dironly, true},
      {"obj", 4, WS_VOB_OP_LOAD, kStart | upd | dironly, false},
      {"obj", 5, WS_VOB_OP_LOAD, kStart | upd, true},
      {"version", 2, -1, kStart | dironly, true},
      {"version", 4, -1, kStart | upd | dironly, true},
  };
  const auto r = child([&] {
    ws_vob_op_set_update_handlers(&kAll);
    // An observer with no callbacks, as if set by the caller. Seeing a non-null unvisited_wso in
    // the handler therefore proves that the hook put its own observer in place.
    ws_load_observer_t before{};
    const tbs_uuid_t replica{};
    const tbs_oid_t oid{};
    for (const Case &c : cases) {
      // A new handle for each row, so that preferences left by one code cannot reach the next.
      ws_handle_t w;
      blank(&w, 0);
      w.observer = &before;
      g_seen.clear();
      tbs_status_t st;
      const std::string hook = c.hook;
      if (hook == "name")
        st = ws_vob_op_update_name(&w, &replica, &oid, "v\\d", "x", c.code);
      else if (hook == "obj")
        st = ws_vob_op_update_obj(&w, &replica, &oid, c.code);
      else
        st = ws_vob_op_load_scope_ver(&w, "\\v\\x", &oid, 1, c.code);
      CHILD_CHECK_EQ(st, 0);
      // Exactly one handler ran; this also makes g_seen[0] valid below.
      CHILD_CHECK_EQ(g_seen.size(), size_t(1));
      const Seen &s = g_seen[0];
      // The target is not compared here; the web view steps below look at it.
      if (s.hook != hook || s.code != c.code || s.op != c.op || s.prefs != c.prefs ||
          !s.observer || s.placing != c.placing || !s.unvisited || s.user != &g_user) {
        std::fprintf(stderr, "case %s %d: op %d prefs 0x%x placing %d\n", c.hook, int(c.code),
                     s.op, s.prefs, int(s.placing));
        return 1;
      }
      // The handle's own observer is back after the hook.
      CHILD_CHECK(w.observer == &before);
    }
    // A rename has neither code nor observer.
    ws_handle_t w;
    blank(&w, 0);
    // blank() left the observer null, so a null one in the record shows that a rename installs
    // none.
    g_seen.clear();
    CHILD_CHECK_EQ(ws_vob_op_rename_scope(&w, "\\v", "a", "\\v\\d", "b"), 0);
    CHILD_CHECK(g_seen.size() == 1 && g_seen[0].hook == "rename" && !g_seen[0].observer);
    // Removing a symbolic link only warns; an unknown code is an internal error.
    g_seen.clear();
    CHILD_CHECK_EQ(ws_vob_op_update_obj(&w, &replica, &oid, 1), 0);
    CHILD_CHECK_EQ(ws_vob_op_update_obj(&w, &replica, &oid, 99), TBS_ST_ERROR);
    // Codes are checked for each hook: 2 is good for update_obj and load_scope_ver but not for
    // update_name, and 3 in the next call is good only for update_obj.
    CHILD_CHECK_EQ(ws_vob_op_update_name(&w, &replica, &oid, nullptr, "x", 2), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ws_vob_op_load_scope_ver(&w, "\\v\\x", &oid, 1, 3), TBS_ST_ERROR);
    // Covers all four calls above: neither the warning nor an unknown code gets as far as the
    // table.
    CHILD_CHECK(g_seen.empty());
    // A checkout in a web view clears the target flag; a check-in keeps it.
    ws_handle_t web;
    blank(&web, 1);
    CHILD_CHECK_EQ(ws_vob_op_load_scope_ver(&web, "\\v\\x", &oid, 1, 2), 0);
    CHILD_CHECK_EQ(ws_vob_op_load_scope_ver(&web, "\\v\\x", &oid, 1, 4), 0);
    // Both calls pass 1 as the target; code 2 hands the handler 0 and code 4 hands it 1.
    CHILD_CHECK(g_seen.size() == 2 && g_seen[0].target == 0 && g_seen[1].target == 1);
    // Taking the table away leaves the built-in updates.
    CHILD_CHECK(ws_vob_op_set_update_handlers(nullptr) == &kAll);
    // The same call with code 2 returned 0 while the table was set. The setter gave back the table
    // it replaced, so a caller can restore it.
    CHILD_CHECK_EQ(ws_vob_op_update_obj(&w, &replica, &oid, 2), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ws_vob_op_rename_scope(&w, "\\v", "a", "\\v\\d", "b"), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("This version of Quillon is unable to automatically \nremove the "
                               "symbolic link from the snapshot view."));
  EXPECT_THAT(event_log(), HasSubstr("Unhandled WS VOB OP - 99.\n"));
  EXPECT_THAT(event_log(), HasSubstr("Unhandled WS VOB OP - 2.\n"));
}

TEST_F(WsVobOp, TheCheckinSwitchPassesTheHandlerOverUnlessTrue) {
  struct Case {
    const char *value;  // nullptr: unset
    bool handler_called;
  };
  // The match is exact: "1" and "true" turn the switch on, "TRUE" does not. The unset row comes
  // last and needs a real unsetenv, because the rows before it set the variable.
  const Case cases[] = {{"1", false}, {"true", false}, {"TRUE", true}, {nullptr, true}};
  for (const Case &c : cases) {
    if (c.value != nullptr)
      set_env("QLASE_WS_CHECKIN_EVAL_CSPEC_HACK", c.value);
    else
      unsetenv("QLASE_WS_CHECKIN_EVAL_CSPEC_HACK");
    const auto r = child([&] {
      ws_vob_op_set_update_handlers(&kAll);
      ws_handle_t w;
      blank(&w, 0);
      const tbs_oid_t oid{};
      g_seen.clear();
      const tbs_status_t st = ws_vob_op_load_scope_ver(&w, "\\v\\x", &oid, 1, 4);
      // The partial update of the pathname is the load engine's, which fails on this handle
      // without a view.
      CHILD_CHECK_EQ(st, c.handler_called ? 0 : TBS_ST_ERROR);
      // A diverted check-in must not reach the handler as well, hence no record at all and not
      // just an error status.
      CHILD_CHECK_EQ(g_seen.size(), size_t(c.handler_called ? 1 : 0));
      // A checkout is never diverted.
      CHILD_CHECK_EQ(ws_vob_op_load_scope_ver(&w, "\\v\\x", &oid, 1, 2), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << (c.value != nullptr ? c.value : "unset") << r.err;
  }
  // Leaves the variable unset for tests that run later.
  unsetenv("QLASE_WS_CHECKIN_EVAL_CSPEC_HACK");
}

// A handler that drives the hook's observer the way the engine does.
tbs_status_t report(void *, int32_t, ws_handle_t *ws, const tbs_uuid_t *, const tbs_oid_t *,
                    int) {
  ws_load_observer_t *o = ws->observer;
  // Starts at -1 so that a final 0 can only have been written by a callback.
  int cancel = -1;
  view_ws_wso_upd_info_t dir{}, link{}, file{};
  // fstat.type picks the line printed: 2 is a directory, 5 a symbolic link and 1 a file. The link
  // also needs its target in pathname, and the file its size.
  dir.fstat.type = 2;
  link.fstat.type = 5;
  std::strcpy(link.pathname, "..\\t");
  file.fstat.type = 1;
  file.fstat.size = 12345;
  // With this action the new leaf in name is reported on a line of its own after "Loading".
  file.action = VIEW_WS_WSO_UPD_ACTION_RENAME;
  std::strcpy(file.name, "f.hijacked");
  // Null for code 4, as the case table above expects, so the call must be guarded.
  if (o->load_obj_adding_wso != nullptr) {
    o->load_obj_adding_wso(o, "v\\d", &dir, &cancel);
    o->load_obj_adding_wso(o, "v\\l", &link, &cancel);
    o->load_obj_adding_wso(o, "v\\f", &file, &cancel);
  }
  char d[] = "v\\d", leaf[] = "x", empty[] = "", saved[] = "v\\d\\x.keep";
  // One record for each unvisited line expected below. An empty leaf prints as "v\d\.", a saved
  // name adds where the object went, REMOVE_NONE adds "(but not removed)", and 9 is no known
  // disposition.
  const struct {
    int disposition, action;
    char *leaf, *saved;
  } recs[] = {{WS_UNVISITED_UNLOAD, WS_REMOVE_REMOVE, leaf, saved},
              {WS_UNVISITED_UNLOAD, WS_REMOVE_REMOVE, empty, nullptr},
              {WS_UNVISITED_UNLOAD, WS_REMOVE_NONE, leaf, nullptr},
              {WS_UNVISITED_KEEP, 0, leaf, nullptr},
              {WS_UNVISITED_IGNORE, 0, leaf, nullptr},
              {9, 0, leaf, nullptr}};
  for (const auto &x : recs) {
    ws_unvisited_wso_t rec{};
    rec.dir_pname = d;
    rec.leaf = x.leaf;
    rec.disposition = x.disposition;
    rec.remove_action = x.action;
    rec.saved_pname = x.saved;
    o->unvisited_wso(o, &rec, &cancel);
  }
  // The last callback wrote cancel, so 0 means that it asked the engine to go on.
  return cancel == 0 ? 0 : TBS_ST_ERROR;
}

TEST_F(WsVobOp, TheHookObserverReportsProgress) {
  const auto r = child([] {
    // Only the obj slot is filled; the test calls no other hook.
    const ws_vob_op_update_handlers_t table = {nullptr, nullptr, report, nullptr, nullptr};
    ws_vob_op_set_update_handlers(&table);
    ws_handle_t w;
    blank(&w, 0);
    const tbs_uuid_t replica{};
    const tbs_oid_t oid{};
    CHILD_CHECK_EQ(ws_vob_op_update_obj(&w, &replica, &oid, 5), 0);
    // Splits the output between the two updates: code 5 has a placing callback, code 4 has none.
    // The flush keeps the marker in its place among the lines.
    std::fprintf(stdout, "--- check-in\n");
    std::fflush(stdout);
    CHILD_CHECK_EQ(ws_vob_op_update_obj(&w, &replica, &oid, 4), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard output comes first, so whatever follows the marker in it includes all of standard
  // error too. A missing marker makes substr throw, which fails the test.
  const std::string all = r.out + r.err;
  for (const char *line : {"Making dir \"v\\d\".\n", "Making symbolic link \"v\\l\" -> \"..\\t\".\n",
                           "Loading \"v\\f\" (12345 bytes).\n",
                           "(renaming original hijacked object to \"f.hijacked\").\n",
                           "Unloaded \"v\\d\\x\" (hijacked object saved in \"v\\d\\x.keep\").\n",
                           "Unloaded \"v\\d\\.\".\n", "Unloaded \"v\\d\\x\" (but not removed).\n",
                           "Keeping \"v\\d\\x\".\n", "Ignoring \"v\\d\\x\".\n",
                           "Unrecognized unvisited object state for \"v\\d\\x\".\n"})
    EXPECT_THAT(all, HasSubstr(line));
  // A check-in prints no placing lines.
  const std::string after = all.substr(all.find("--- check-in"));
  EXPECT_THAT(after, Not(HasSubstr("Loading")));
}

}  // namespace
