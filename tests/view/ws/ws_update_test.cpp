// Updates of a snapshot workspace after single changes, against the stand-in view server: an
// object or a name loaded or unloaded where it is loaded, a new version loaded from the
// workspace file, a move, load rules added, a config spec set, and the load scopes of an
// automatic view merged with those the server recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "view/clnt/view_frz.h"
#include "view/ws/ws.h"
#include "view/ws/ws_auto.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_update.h"
#include "view/ws/ws_vob_op.h"
#include "ws_host.h"
#include "ws_load_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;
using viewtest::view_uuid;
using wsload::Recorder;
using wsload::WsLoadView;
using wsseed::fh;

bool upd_logged(const testbed::View &v, const std::string &line) {
  return std::find(v.snap.log.begin(), v.snap.log.end(), line) != v.snap.log.end();
}

// a.c (object 701) and lib (702) of the load fixture carry object ids.
void upd_seed_ids(Servers &s) {
  WsLoadView::seed_view(s);
  for (testbed::ViewLoaded &l : WsLoadView::view_of(s).snap.loaded) {
    if (l.name == "a.c") l.id1 = view_uuid(701);
    if (l.name == "lib") l.id1 = view_uuid(702);
  }
}

tbs_oid_t upd_oid(int n) {
  const tbs_uuid_t u = view_uuid(n);
  tbs_oid_t o{};
  tbs_uuid_to_oid(&u, &o);
  return o;
}

TEST_F(WsLoadView, AnObjectIsUpdatedWhereverItIsLoaded) {
  struct Case {
    int object;
    int op;
    tbs_status_t status;
    const char *server;  // a line the server logged, "" for none asked
    const char *err;     // in the output, "" for nothing asked
    const char *event;   // in the internal errors, "" for nothing asked
  };
  const Case cases[] = {
      {701, 1, 0, "load a.c 1", "", ""},
      {701, 2, 0, "unload v\\a.c", "", ""},
      // Loaded nowhere: nothing to unload; a load says so.
      {799, 2, 0, "", "", ""},
      {799, 1, TBS_ST_ERROR, "",
       "Unable to load object: object (replica ", ""},
      {701, 3, TBS_ST_ERROR, "", "", "bad update op \"3\"."},
  };
  int n = 0;
  for (const Case &c : cases) {
    ++n;
    const auto r = with_views(upd_seed_ids, [&](Servers &s) {
      CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
      CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "abc"));
      ws_handle_t w;
      handle(&w);
      const tbs_uuid_t replica = wsseed::replica(1);
      const tbs_oid_t oid = upd_oid(c.object);
      CHILD_CHECK_EQ(ws_update_obj(&w, &replica, &oid, c.op), c.status);
      // The preference set for the update is gone again.
      CHILD_CHECK_EQ(w.prefs & WS_PREF_NO_UPD_COPY_ALIASES, 0u);
      testbed::View &v = view_of(s);
      if (c.server[0] != '\0') CHILD_CHECK(upd_logged(v, c.server));
      if (c.object == 799 || c.op == 3) CHILD_CHECK(!upd_logged(v, "begin 0"));
      view_free_handle(w.view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << n << r.err;
    if (c.err[0] != '\0') {
      EXPECT_THAT(r.err, HasSubstr(c.err)) << n;
    }
    if (c.event[0] != '\0') {
      EXPECT_THAT(event_log(), HasSubstr(c.event)) << n;
    }
  }
}

// The VOB library's hooks run these updates: each with the preferences and the progress lines
// of its operation.
TEST_F(WsLoadView, TheHooksOfVobOperationsUpdateTheWorkspace) {
  struct Case {
    const char *name;
    bool on_name;   // the name hook on lib (702), else the object hook on a.c (701)
    const char *leaf;
    int32_t code;
    const char *server;   // a line the server logged
    bool unvisited;       // the server was asked for unvisited objects
    const char *said;     // in the output, "" for nothing asked
    const char *not_said; // not in the output, "" for nothing asked
  };
  const Case cases[] = {
      // A checkout loads only the element's entry.
      {"checkout", false, nullptr, 2, "load a.c 1", false, "Loading \"v\\a.c\"", ""},
      // A check-in prints no placing line.
      {"checkin", false, nullptr, 4, "load a.c 1", false, "", "Loading"},
      // An element made in a loaded directory is loaded, quietly.
      {"mkelem", true, "new.c", 7, "load new.c 1", false, "", "Loading"},
      // A name removed is unloaded.
      {"rmname", true, "c.h", 6, "unload v\\lib\\c.h", true, "Unloaded \"v\\lib\\c.h\".", ""},
  };
  for (const Case &c : cases) {
    const auto r = with_views(
        [](Servers &s) {
          upd_seed_ids(s);
          testbed::ViewFixture f(s.a.model());
          f.on(view_uuid(1)).file(fh(3), "new.c", fh(6), wsseed::vst(8));
          testbed::ViewLoaded l;
          l.dir_pathname = "v\\lib";
          l.name = "new.c";
          l.answer.fstat.type = 1;
          l.answer.fstat.size = 3;
          l.answer.action = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
          l.answer.name_state = VIEW_WS_NAME_STATE_EMPTY;
          l.before_session = false;
          WsLoadView::view_of(s).snap.loaded.push_back(l);
        },
        [&](Servers &s) {
          CHILD_CHECK(wstest::mkdirs("C:\\ws\\v\\lib"));
          CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "abc"));
          CHILD_CHECK(wstest::put_file("C:\\ws\\v\\lib\\c.h", "h"));
          ws_handle_t w;
          handle(&w);
          const tbs_uuid_t replica = wsseed::replica(1);
          tbs_status_t st = 0;
          if (c.on_name) {
            const tbs_oid_t dir = upd_oid(702);
            st = ws_vob_op_update_name(&w, &replica, &dir, "C:\\ws\\v\\lib", c.leaf, c.code);
          } else {
            const tbs_oid_t oid = upd_oid(701);
            st = ws_vob_op_update_obj(&w, &replica, &oid, c.code);
          }
          CHILD_CHECK_EQ(st, 0);
          testbed::View &v = view_of(s);
          CHILD_CHECK(upd_logged(v, c.server));
          CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_GET_UNVISITED_WSOS) +
                                 s.a.count(VIEW_PROC_WS_GET_UNVISITED_WSOS_V9PLUS) > 0,
                         c.unvisited);
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    const std::string all = r.out + r.err;
    if (c.said[0] != '\0') {
      EXPECT_THAT(all, HasSubstr(c.said)) << c.name;
    }
    if (c.not_said[0] != '\0') {
      EXPECT_THAT(all, Not(HasSubstr(c.not_said))) << c.name;
    }
  }
}

TEST_F(WsLoadView, UnloadingPathnamesTreatsWhatIsUnderThemAsOutOfScope) {
  const auto r = with_views(seed_view, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v\\lib"));
    CHILD_CHECK(wstest::put_file("C:\\ws\\v\\lib\\c.h", "h"));
    CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "a"));
    testbed::View &v = view_of(s);
    v.snap.aliases["\\v\\lib"] = {"\\v\\lib2"};
    ws_handle_t w;
    handle(&w);
    Recorder rec;
    ws_set_load_observer(&w, &rec.o);
    CHILD_CHECK_EQ(ws_set_load_logfile(&w, "C:\\ws\\u.updt"), 0);
    char lib[] = "\\v\\lib";
    char *pnames[] = {lib};
    CHILD_CHECK_EQ(ws_update_scopes(&w, 1, pnames, 2), 0);
    CHILD_CHECK(w.log_pname[0] == '\0');
    CHILD_CHECK(v.snap.find("v\\lib", "c.h") == nullptr);
    CHILD_CHECK(v.snap.find("v", "a.c") != nullptr);
    CHILD_CHECK(unix_nt_access("C:\\ws\\v\\lib\\c.h", 0) != 0);
    CHILD_CHECK(unix_nt_access("C:\\ws\\v\\a.c", 0) == 0);
    // The directory itself goes too, after what it held; the alias list was asked for.
    CHILD_CHECK(std::find(rec.seen.begin(), rec.seen.end(), "unvisited v\\lib 1 2") !=
                rec.seen.end());
    CHILD_CHECK(v.snap.find("v", "lib") == nullptr);
    CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_GET_SCOPE_ALIASES), size_t(1));
    CHILD_CHECK(upd_logged(v, "end 1"));
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A cancel answer from any notification of an update ends it with 1001, its session ended
// unfinished.
TEST_F(WsLoadView, ACancelInAnyNotificationEndsTheUpdate) {
  struct Case {
    const char *name;
    int slot;  // 0 begin_unvisited_wsos, 1 end_unvisited_wsos, 2 rename_begin, 3 rename_end
  };
  const Case cases[] = {{"begin unvisited", 0}, {"end unvisited", 1}, {"rename begin", 2},
                        {"rename end", 3}};
  for (const Case &c : cases) {
    const auto r = with_views(seed_view, [&](Servers &s) {
      CHILD_CHECK(wstest::mkdirs("C:\\ws\\v\\lib"));
      CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "a"));
      ws_handle_t w;
      handle(&w);
      ws_load_observer_t o{};
      auto cancel = [](ws_load_observer_t *, int *x) {
        *x = 1;
        return tbs_status_t(0);
      };
      auto cancel4 = [](ws_load_observer_t *, const char *, const char *, const char *,
                        const char *, int *x) {
        *x = 1;
        return tbs_status_t(0);
      };
      auto cancel5 = [](ws_load_observer_t *, const char *, const char *, const char *,
                        const char *, tbs_status_t, int *x) {
        *x = 1;
        return tbs_status_t(0);
      };
      if (c.slot == 0) o.begin_unvisited_wsos = cancel;
      if (c.slot == 1) o.end_unvisited_wsos = cancel;
      if (c.slot == 2) o.rename_begin = cancel4;
      if (c.slot == 3) o.rename_end = cancel5;
      ws_set_load_observer(&w, &o);
      char lib[] = "\\v\\lib";
      char *pnames[] = {lib};
      const tbs_status_t st = c.slot < 2 ? ws_unload_scopes(&w, pnames, 1)
                                         : ws_rename_scope(&w, "\\v", "a.c", "\\v\\lib", "b.c");
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      testbed::View &v = view_of(s);
      CHILD_CHECK(upd_logged(v, "end 0") && !upd_logged(v, "end 1"));
      view_free_handle(w.view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
  }
}

// A fault raised inside the update (here by the observer) ends the session on its way out and
// leaves the caller's preferences as they were.
TEST_F(WsLoadView, AFaultThroughAnUpdateRestoresThePreferencesAndEndsTheSession) {
  const auto r = with_views(upd_seed_ids, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
    ws_handle_t w;
    handle(&w);
    ws_load_observer_t raising{};
    raising.load_obj_begin = [](ws_load_observer_t *, const char *, int *) -> tbs_status_t {
      pfm_raise(77);
    };
    ws_set_load_observer(&w, &raising);
    const tbs_uuid_t replica = wsseed::replica(1);
    const tbs_oid_t oid = upd_oid(701);
    cl_rec_t rec{};
    int raised = 0;
    const int got = ks::pfm_protect(
        rec, 0, [&] { (void)ws_update_obj(&w, &replica, &oid, 1); },
        [&](int status) {
          raised = status;
          return ks::pfm_then::recover;
        });
    CHILD_CHECK_EQ(got, 77);
    CHILD_CHECK_EQ(raised, 77);
    CHILD_CHECK_EQ(w.prefs & WS_PREF_NO_UPD_COPY_ALIASES, 0u);
    testbed::View &v = view_of(s);
    CHILD_CHECK(!v.snap.in_session);
    CHILD_CHECK(upd_logged(v, "end 0"));
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsLoadView, ANewVersionIsTakenFromTheWorkspaceFile) {
  const auto r = with_views(seed_view, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
    CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "new"));
    ws_handle_t w;
    handle(&w);
    w.prefs = WS_PREF_WALK_DIRONLY;
    const tbs_oid_t version = upd_oid(801);
    CHILD_CHECK_EQ(ws_load_scope_ver(&w, "\\v\\a.c", &version, 1), 0);
    testbed::View &v = view_of(s);
    CHILD_CHECK(upd_logged(v, "load a.c 1"));
    // Only a.c was walked, and nothing was copied over it.
    CHILD_CHECK(!upd_logged(v, "load c.h 1"));
    CHILD_CHECK_EQ(wsload::log_text("C:\\ws\\v\\a.c"), std::string("new"));
    // Outside every load rule the pathname is refused before anything is loaded.
    CHILD_CHECK_EQ(ws_load_scope_ver(&w, "\\w\\f2", &version, 1), TBS_ST_ERROR);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsLoadView, AMoveFollowsTheRenameVerdict) {
  struct Case {
    std::vector<std::string> loaded;  // the names left loaded in v ("" its root)
    tbs_status_t status;
    bool moved;
  };
  const Case cases[] = {
      // Both loaded: the server's record and the file move.
      {{"", "a.c", "lib"}, 0, true},
      // Neither: the workspace is not touched.
      {{}, 0, false},
      // Only the source.
      {{"a.c"}, TBS_ST_ERROR, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    ++n;
    const std::string root = "C:\\mv" + std::to_string(n);
    const auto r = with_views(seed_view, [&](Servers &s) {
      testbed::View &v = view_of(s);
      auto &all = v.snap.loaded;
      all.erase(std::remove_if(all.begin(), all.end(),
                               [&](const testbed::ViewLoaded &l) {
                                 return l.dir_pathname != "v" ||
                                        std::find(c.loaded.begin(), c.loaded.end(), l.name) ==
                                            c.loaded.end();
                               }),
                all.end());
      CHILD_CHECK(wstest::mkdirs(root + "\\v"));
      if (c.moved) CHILD_CHECK(wstest::mkdirs(root + "\\v\\lib"));
      if (!c.loaded.empty()) CHILD_CHECK(wstest::put_file(root + "\\v\\a.c", "a"));
      ws_handle_t w;
      handle(&w);
      std::strcpy(w.root_pname, root.c_str());
      Recorder rec;
      rec.o.rename_begin = [](ws_load_observer_t *x, const char *sd, const char *sl,
                              const char *dd, const char *dl, int *cancel) {
        static_cast<Recorder *>(x->context)
            ->seen.push_back(std::string("rename ") + sd + "\\" + sl + " " + dd + "\\" + dl);
        *cancel = 0;
        return tbs_status_t(0);
      };
      rec.o.rename_end = [](ws_load_observer_t *x, const char *, const char *, const char *,
                            const char *, tbs_status_t st, int *cancel) {
        static_cast<Recorder *>(x->context)->seen.push_back("renamed " + std::to_string(st));
        *cancel = 0;
        return tbs_status_t(0);
      };
      ws_set_load_observer(&w, &rec.o);
      CHILD_CHECK_EQ(ws_rename_scope(&w, "\\v", "a.c", "\\v\\lib", "b.c"), c.status);
      CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\lib\\b.c").c_str(), 0) == 0, c.moved);
      CHILD_CHECK_EQ(upd_logged(v, "rename v\\a.c v\\lib\\b.c"), c.moved);
      const std::vector<std::string> told = {"rename \\v\\a.c \\v\\lib\\b.c", "renamed 0"};
      std::vector<std::string> seen;
      for (const std::string &e : rec.seen)
        if (e.rfind("rename", 0) == 0) seen.push_back(e);
      CHILD_CHECK(seen == (c.moved ? told : std::vector<std::string>{}));
      view_free_handle(w.view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << n << r.err;
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Moving a VOB element within a snapshot view requires both"))
          << n;
    }
  }
}

}  // namespace

namespace {

view_frz_load_scope_info_t upd_scope(const char *pname, bool automatic, int replica,
                                     uint32_t generation) {
  view_frz_load_scope_info_t r{};
  std::snprintf(r.pathname, sizeof r.pathname, "%s", pname);
  if (automatic) r.scope_oid = LOAD_SCOPE_AUTOMATIC_OID;
  if (replica != 0) r.replica_uuid = wsseed::replica(replica);
  r.generation = generation;
  return r;
}

// What an automatic view's observer saw besides the recorder's events.
struct UpdAutoSeen {
  std::vector<std::string> seen;
  ws_load_observer_t o{};
  bool cancel_vob = false;
  UpdAutoSeen() {
    o.context = this;
    o.begin_session_auto = [](ws_load_observer_t *x, const view_bhandle_t *, uint32_t gen,
                              int *cancel) {
      static_cast<UpdAutoSeen *>(x->context)->seen.push_back("auto " + std::to_string(gen));
      *cancel = 0;
      return tbs_status_t(0);
    };
    o.vob_begin = [](ws_load_observer_t *x, const tbs_uuid_t *, const tbs_oid_t *, int *cancel) {
      auto *self = static_cast<UpdAutoSeen *>(x->context);
      self->seen.push_back("vob");
      *cancel = self->cancel_vob ? 1 : 0;
      return tbs_status_t(0);
    };
  }
};

std::vector<std::string> upd_scope_names(const testbed::View &v) {
  std::vector<std::string> out;
  for (const view_frz_load_scope_info_t &s : v.snap.load_scopes)
    out.push_back(std::string(s.pathname) + " " + std::to_string(s.generation));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(WsLoadView, TheScopesOfAnAutomaticViewAreMergedWithTheRecordedOnes) {
  struct Case {
    const char *name;
    uint32_t prefs;
    std::vector<view_frz_load_scope_info_t> requested, recorded;
    tbs_status_t status;
    std::vector<std::string> after;  // the recorded scopes afterwards ("<pathname> <gen>")
    const char *err;                 // in the output, "" for nothing asked
    const char *event;               // in the internal errors, "" for nothing asked
  };
  // The view's generation before the update is 4: the update's is 5.
  const Case cases[] = {
      // A new rule is recorded and loaded; one no longer asked for goes after the automatic
      // scope, whose record is dropped and stored again; the per-VOB scope stays, unwalked.
      {"merge", 0,
       {upd_scope("\\v", false, 0, 0), upd_scope("\\~auto", true, 0, 0)},
       {upd_scope("\\v\\gone", false, 0, 2), upd_scope("\\~auto", true, 0, 2),
        upd_scope("v\\", true, 1, 2)},
       0,
       {"\\v 5", "\\~auto 5", "v\\ 2"},
       "",
       ""},
      // Walking the per-VOB scopes: one the ordinary rule \v shadows is removed, not loaded.
      {"shadowed", WS_PREF_AUTOMATIC_UPDATE_AUTO_SCOPE,
       {upd_scope("\\v", false, 0, 0), upd_scope("\\~auto", true, 0, 0)},
       {upd_scope("\\v", false, 0, 2), upd_scope("\\~auto", true, 0, 2),
        upd_scope("v\\", true, 1, 2)},
       0,
       {"\\v 5", "\\~auto 5"},
       "",
       ""},
      // One whose VOB cannot be opened fails alone and keeps its generation.
      {"failed VOB", WS_PREF_AUTOMATIC_UPDATE_AUTO_SCOPE,
       {upd_scope("\\~auto", true, 0, 0)},
       {upd_scope("\\~auto", true, 0, 2), upd_scope("w\\", true, 9, 2)},
       0,
       {"\\~auto 5", "w\\ 2"},
       "Failed to update per-VOB load scope of VOB replica uuid ",
       ""},
      // Inputs the server and the driver never make.
      {"automatic as new", 0,
       {upd_scope("\\~auto", true, 0, 0)},
       {},
       TBS_ST_ERROR,
       {},
       "",
       "!LOAD_SCOPE_IS_AUTOMATIC_SCOPE(scope_rv_p)"},
      {"no automatic", 0,
       {upd_scope("\\v", false, 0, 0)},
       {upd_scope("\\v", false, 0, 2)},
       TBS_ST_ERROR,
       {"\\v 5"},
       "",
       "auto_scope_index != -1"},
  };
  for (const Case &c : cases) {
    const auto r = with_views(
        [&](Servers &s) {
          seed_view(s);
          view_of(s).snap.generation = 4;
          view_of(s).props[14] = 1;  // an automatic view
          view_of(s).snap.load_scopes = c.recorded;
        },
        [&](Servers &s) {
          CHILD_CHECK(wstest::mkdirs("C:\\ws\\v\\lib"));
          ws_handle_t w;
          handle(&w);
          w.is_automatic = 1;
          w.prefs = c.prefs;
          UpdAutoSeen seen;
          ws_set_load_observer(&w, &seen.o);
          std::vector<view_frz_load_scope_info_t> asked = c.requested;
          CHILD_CHECK_EQ(ws_load_scopes_auto(&w, asked.data(), int(asked.size()), 0), c.status);
          testbed::View &v = view_of(s);
          if (upd_scope_names(v) != c.after) {
            for (const std::string &x : upd_scope_names(v)) std::fprintf(stderr, "has %s\n", x.c_str());
            return 1;
          }
          CHILD_CHECK(!seen.seen.empty() && seen.seen[0] == "auto 5");
          // The rule no longer asked for goes only after the automatic scope was stored again.
          if (std::string(c.name) == "merge") {
            const auto at = [&](const std::string &line) {
              return std::find(v.snap.log.begin(), v.snap.log.end(), line) - v.snap.log.begin();
            };
            CHILD_CHECK(at("remove_load_scope \\~auto") < at("set_load_scope \\~auto 5"));
            CHILD_CHECK(at("set_load_scope \\~auto 5") < at("remove_load_scope \\v\\gone"));
            CHILD_CHECK(at("remove_load_scope \\v\\gone") < ptrdiff_t(v.snap.log.size()));
          }
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    if (c.err[0] != '\0') {
      EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    }
    if (c.event[0] != '\0') {
      EXPECT_THAT(event_log(), HasSubstr(c.event)) << c.name;
    }
  }
}

// The automatic scope alone, on a handle whose operation generation is 5.
TEST_F(WsLoadView, PerVobScopesAreWalkedOnlyWhenTheirGenerationSaysSo) {
  struct Case {
    const char *name;
    uint32_t prefs;
    uint32_t vob_gen, auto_gen;
    bool fail_store;
    tbs_status_t status;  // -1: any failure
    const char *err;  // in the output, "" for none of the automatic scope's messages
  };
  const uint32_t walk = WS_PREF_AUTOMATIC_UPDATE_AUTO_SCOPE;
  const Case cases[] = {
      // Already brought up to date by this operation: skipped.
      {"current", walk, 5, 6, false, 0, ""},
      // Below the operation's generation: walked (its VOB cannot be opened here).
      {"older", walk, 3, 6, false, 0, "Failed to update per-VOB load scope of VOB replica uuid "},
      // Above the automatic scope's own: walked too.
      {"newer", walk, 5, 4, false, 0, "Failed to update per-VOB load scope of VOB replica uuid "},
      // Without the walk the automatic scope's record is dropped, and that may fail.
      {"drop", 0, 3, 6, false, 0, ""},
      {"drop fails", 0, 3, 6, true, -1,
       "Failed to invalidate Automatic load scope per request: "},
  };
  for (const Case &c : cases) {
    const auto r = with_views(
        [&](Servers &s) {
          seed_view(s);
          view_of(s).snap.load_scopes = {upd_scope("\\~auto", true, 0, c.auto_gen),
                                         upd_scope("w\\", true, 9, c.vob_gen)};
          if (c.fail_store) s.a.set_fault(VIEW_PROC_FRZ_SET_LOAD_SCOPE, testbed::Fault::proc_unavailable);
        },
        [&](Servers &s) {
          ws_handle_t w;
          handle(&w);
          w.prefs = c.prefs;
          w.session_generation = 5;
          const view_frz_load_scope_info_t automatic = upd_scope("\\~auto", true, 0, c.auto_gen);
          int unreadable = -1;
          const tbs_status_t st = ws_load_automatic_scope(&automatic, &w, &unreadable);
          if (c.status == -1 ? st == 0 : st != c.status) {
            std::fprintf(stderr, "status %d\n", int(st));
            return 1;
          }
          CHILD_CHECK_EQ(unreadable, 0);
          // The walk never drops a per-VOB record; without it the automatic one is dropped.
          testbed::View &v = view_of(s);
          CHILD_CHECK_EQ(upd_scope_names(v).size(), size_t(c.prefs == 0 && !c.fail_store ? 1 : 2));
          // A per-VOB scope must be given.
          CHILD_CHECK_EQ(ws_load_automatic_per_vob_scope(&unreadable, nullptr, &w), TBS_ST_ERROR);
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    if (c.err[0] != '\0') {
      EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("load scope"))) << c.name;
    }
  }
  EXPECT_THAT(event_log(), HasSubstr("scope_p != NULL"));
}

}  // namespace
