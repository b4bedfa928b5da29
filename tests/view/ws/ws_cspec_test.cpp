// A view's config spec files against the stand-in view server: installing a text on storage
// this host reaches (backups, compiled file, reload) and on storage it does not (the texts sent
// to the server), the failures that leave or restore the old pair of files, and the load rules
// added and replaced by editing a copy of the text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cfs_priv.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "ks/fileutl.h"
#include "view/clnt/view_bld.h"
#include "view/ws/ws_cspec.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_update.h"
#include "view_fixture.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::host_path;
using viewtest::Servers;
using viewtest::view_uuid;

// Doubles as the global path that means "storage reachable from this host": run compares gpath
// with this exact text before it makes the first install.
constexpr char kStg[] = "C:\\stg\\v1.vws";

// Answers 0 for whichever view is asked about. run registers it, so the code under test takes view
// 1 for a view that is not a snapshot.
tbs_status_t no_snapshot(const tbs_uuid_t *, int *is_ws) {
  *is_ws = 0;
  return 0;
}

std::string get(const std::string &win) {
  std::string text;
  FILE *f = unix_nt_fopen(win.c_str(), "rb");
  if (f == nullptr) return "<none>";
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

std::string stg(const char *name) { return std::string(kStg) + "\\" + name; }

// Fixture whose run gives each body the servers and an open handle on view 1. The choice of gpath
// decides which path the code takes: kStg for files on this host, VIEW_NO_GPATH for texts sent
// through the server, and an empty string for a restricted handle.
class WsCspec : public viewtest::ViewTest {
 protected:
  // Runs body with view 1's storage at C:\stg\v1.vws holding `spec` (its compiled form made by
  // a first install) and a handle on the view whose global path is `gpath`.
  qltest::ChildResult run(const char *gpath, const std::string &spec,
                          const std::function<int(Servers &, view_clnt_handle_t *)> &body,
                          const std::function<void(Servers &)> &script = nullptr) {
    return with_views(script, [&](Servers &s) {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      CHILD_CHECK(wstest::mkdirs("C:\\P\\var"));
      CHILD_CHECK(wstest::mkdirs(kStg));
      CHILD_CHECK(wstest::mkdirs("C:\\w"));
      cm::set_is_ws_uuid(no_snapshot);
      const tbs_uuid_t u = view_uuid(1);
      view_clnt_handle_t *h = nullptr;
      CHILD_CHECK_EQ(view_get_handle_config(gpath, "hostA", host_path(1).c_str(), &u, 1, &h), 0);
      if (h == nullptr) return 1;
      // An empty spec leaves the storage directory empty, which the remote test relies on when it
      // checks that no file was created.
      if (!spec.empty()) {
        CHILD_CHECK(wstest::put_file(stg("config_spec"), spec));
        // The first install makes .compiled_spec from the text just written. It also causes a
        // reload, so the counters are reset afterwards and each body counts from zero; otherwise a
        // test expecting one reload would see two.
        if (std::strcmp(gpath, kStg) == 0) {
          CHILD_CHECK_EQ(view_set_spec_unchanged(h, nullptr), 0);
          view(s).ctl.reloads = 0;
          view(s).ctl.reload_options.clear();
        }
      }
      const int rc = body(s, h);
      view_free_handle(h);
      return rc;
    });
  }
  // Looks view 1 up in the model of server a on each call. The view must be there, since the
  // result is dereferenced directly.
  static testbed::View &view(Servers &s) { return *s.a.model().find(view_uuid(1)); }
  static bool no_backups() {
    return !fileutl_exists(stg("config_spec.bak").c_str()) &&
           !fileutl_exists(stg(".compiled_spec.bak").c_str());
  }
  // Joins the files of the event log directory, or gives an empty string when there is no such
  // directory. The directory order is unspecified, so look for single messages in the result, not
  // for an order of messages across files.
  std::string event_log() {
    std::string all;
    const std::string dir = host().path() + "/eventlog";
    if (!std::filesystem::exists(dir)) return all;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all += qltest::read_file(entry.path().string());
    return all;
  }
};

TEST_F(WsCspec, ALocalTextIsInstalledWithItsCompiledForm) {
  const auto r = run(kStg, "element * /main/0\n", [](Servers &s, view_clnt_handle_t *h) {
    const std::string old_compiled = get(stg(".compiled_spec"));
    // Shows that the first install in run really produced a compiled file before anything is
    // replaced.
    CHILD_CHECK(old_compiled.rfind("12\n", 0) == 0);
    CHILD_CHECK(wstest::put_file("C:\\w\\new", "element * /main/LATEST\n"));
    CHILD_CHECK_EQ(view_set_spec(h, "C:\\w\\new"), 0);
    CHILD_CHECK_EQ(get(stg("config_spec")), "element * /main/LATEST\n");
    const std::string compiled = get(stg(".compiled_spec"));
    // The compiled form writes a string after its length: "/main/LATEST" has 12 characters. The
    // remote test looks for "7:/main/3" by the same rule.
    CHILD_CHECK(compiled.find("12:/main/LATEST") != std::string::npos);
    CHILD_CHECK(no_backups());
    CHILD_CHECK_EQ(view(s).ctl.reloads, 1);  // changed: the plain reload
    CHILD_CHECK(view(s).ctl.reload_options.empty());
    // Unchanged: the reload with option 1; no pathname: the current text again.
    CHILD_CHECK_EQ(view_set_spec_unchanged(h, nullptr), 0);
    CHILD_CHECK(view(s).ctl.reload_options == std::vector<uint32_t>{1});
    CHILD_CHECK_EQ(get(stg("config_spec")), "element * /main/LATEST\n");
    // Compiling the same text again must give the same bytes, so an unchanged install leaves both
    // files as they were.
    CHILD_CHECK_EQ(get(stg(".compiled_spec")), compiled);
    CHILD_CHECK(no_backups());
    char pname[1024] = "";
    CHILD_CHECK_EQ(view_get_spec_pname(h, pname), 0);
    CHILD_CHECK_EQ(std::string(pname), stg("config_spec"));
    // A text that is not there.
    CHILD_CHECK_EQ(view_set_spec(h, "C:\\w\\missing"), TBS_ST_ENOENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"C:\\w\\missing\": "));
}

TEST_F(WsCspec, FailuresLeaveOrRestoreTheOldPair) {
  const auto r = run(kStg, "element * /main/0\n", [](Servers &s, view_clnt_handle_t *h) {
    // Kept so that each failure below can be compared with the exact compiled bytes from before.
    const std::string old_compiled = get(stg(".compiled_spec"));
    // A parse error: nothing touched, no backup.
    CHILD_CHECK(wstest::put_file("C:\\w\\bad", "element\n"));
    CHILD_CHECK_EQ(view_set_spec(h, "C:\\w\\bad"), TBS_ST_CONFIG_SPEC_ERROR);
    CHILD_CHECK_EQ(get(stg("config_spec")), "element * /main/0\n");
    CHILD_CHECK_EQ(get(stg(".compiled_spec")), old_compiled);
    CHILD_CHECK(no_backups());
    // A text the compiled file cannot hold: both files back from their backups, which stay.
    CHILD_CHECK(wstest::put_file("C:\\w\\long", "load /" + std::string(2044, 'p') + "\n"));
    // The path is a slash and 2044 letters, 2045 characters in all. It parses, so the failure
    // comes only when the compiled file is saved, after the backups were made. That is why this
    // case has backups to check while the parse error has none.
    CHILD_CHECK_EQ(view_set_spec(h, "C:\\w\\long"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(get(stg("config_spec")), "element * /main/0\n");
    CHILD_CHECK_EQ(get(stg(".compiled_spec")), old_compiled);
    CHILD_CHECK_EQ(get(stg("config_spec.bak")), "element * /main/0\n");
    CHILD_CHECK_EQ(get(stg(".compiled_spec.bak")), old_compiled);
    // Both failures so far stopped before the server was told anything.
    CHILD_CHECK_EQ(view(s).ctl.reloads, 0);
    // The server does not reload: the new pair is in place all the same.
    view(s).ctl.reload_status = TBS_ST_ERROR;
    CHILD_CHECK(wstest::put_file("C:\\w\\new", "element * /main/LATEST\n"));
    // The error reports only the reload. The files are already in place and are not rolled back,
    // so a caller must not read this status as "the old text is still installed".
    CHILD_CHECK_EQ(view_set_spec(h, "C:\\w\\new"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(get(stg("config_spec")), "element * /main/LATEST\n");
    // The backups left by the failed save are gone as well: a completed install clears them even
    // though the reload failed.
    CHILD_CHECK(no_backups());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"cfs_save_compiled\" failed (\"" + stg(".compiled_spec") +
                               "\"): "));
  EXPECT_THAT(r.err, HasSubstr("Config spec OK, but unable to tell view server to load.\n"));
  EXPECT_THAT(r.err, HasSubstr("View server should be restarted.\n"));
}

TEST_F(WsCspec, RemoteStorageGoesThroughTheServer) {
  // The same directory as kStg, named by its path on the real file system, so that it can be
  // listed directly.
  const std::string native = host().path() + "/drive_c/stg/v1.vws";
  const auto r = run(VIEW_NO_GPATH, "", [&](Servers &s, view_clnt_handle_t *h) {
    view(s).ctl.spec = "element * /main/3\n";
    // Without a pathname the text comes from the server, is compiled here, and both forms are sent
    // back. The server's text is therefore the same as before, but it now has a compiled form.
    CHILD_CHECK_EQ(view_set_spec(h, nullptr), 0);
    CHILD_CHECK_EQ(view(s).ctl.spec, "element * /main/3\n");
    CHILD_CHECK(view(s).ctl.compiled.find("7:/main/3") != std::string::npos);
    CHILD_CHECK(wstest::put_file("C:\\w\\new", "element * /main/4\n"));
    CHILD_CHECK_EQ(view_set_spec_unchanged(h, "C:\\w\\new"), 0);
    CHILD_CHECK_EQ(view(s).ctl.spec, "element * /main/4\n");
    // One entry for each set request: 0 for the plain call and 1 for the unchanged one. The option
    // travels with the request, so the separate reload is not used and its counter stays at 0.
    CHILD_CHECK((view(s).ctl.set_spec_options == std::vector<uint32_t>{0, 1}));
    CHILD_CHECK_EQ(view(s).ctl.reloads, 0);
    const char *const add[] = {"/vob/a"};
    // Adding a rule is a round trip too: the rule is appended to the server's current text and the
    // result is sent back.
    CHILD_CHECK_EQ(view_add_scopes(h, 1, add), 0);
    CHILD_CHECK_EQ(view(s).ctl.spec, "element * /main/4\nload /vob/a\n");
    // No storage file is touched, and there is no pathname to give.
    CHILD_CHECK(std::filesystem::is_empty(std::filesystem::path(native)));
    char pname[1024] = "";
    // A handle without a global path gives TBS_ST_NOT_FOUND, while the restricted handle in the
    // next test gives TBS_ST_ERROR. Callers can tell the two apart.
    CHILD_CHECK_EQ(view_get_spec_pname(h, pname), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsCspec, RestrictedHandlesAreRefused) {
  // The empty global path makes the handle a restricted one. Even setting the current text again
  // is refused, because the check comes from the handle and not from the text.
  const auto r = run("", "", [](Servers &, view_clnt_handle_t *h) {
    char pname[1024] = "";
    CHILD_CHECK_EQ(view_get_spec_pname(h, pname), TBS_ST_ERROR);
    CHILD_CHECK_EQ(view_set_spec(h, nullptr), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation requires a valid network path to the view storage.\n"
                               "Not supported on a view restricted handle.\n"));
}

TEST_F(WsCspec, AnAutomaticViewWithLoadRulesBeginsABuildSession) {
  const auto r = run(
      kStg, "element * /main/0\n",
      [](Servers &s, view_clnt_handle_t *h) {
        view(s).snap.state = 1;
        // Storing an unchanged text opens no session. Only the plain call that follows does, so
        // the list holds exactly one entry, with flags 4.
        CHILD_CHECK_EQ(view_set_spec_unchanged(h, nullptr), 0);
        CHILD_CHECK(view(s).build.session_flags.empty());
        CHILD_CHECK_EQ(view_set_spec(h, nullptr), 0);
        CHILD_CHECK((view(s).build.session_flags == std::vector<uint32_t>{4}));
        view_bhandle_t bh{};
        view_get_bhandle(h, &bh);
        // The handle itself must have moved into the new session: its build handle carries the
        // identifier of the session the server opened last.
        CHILD_CHECK_EQ(bh.word1, view(s).build.open_sessions.back());
        return 0;
      },
      [](Servers &s) { view(s).props[VIEW_PROP_AUTOMATIC] = 1; });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsCspec, LoadRulesAreAppended) {
  // The text deliberately lacks a final newline. One has to be supplied before the first load line
  // is appended, or the rule would run into the element line.
  const auto r = run(kStg, "element * CHECKEDOUT", [](Servers &s, view_clnt_handle_t *h) {
    // A space or a semicolon makes the path be quoted, a path that is already quoted keeps its
    // quotes without gaining a second pair, and a plain path stays bare.
    const char *const add[] = {"/vob/a b", "\"/vob/q r\"", "/vob/x;y", "/vob/plain"};
    CHILD_CHECK_EQ(view_add_scopes(h, 4, add), 0);
    CHILD_CHECK_EQ(get(stg("config_spec")),
                   "element * CHECKEDOUT\nload \"/vob/a b\"\nload \"/vob/q r\"\n"
                   "load \"/vob/x;y\"\nload /vob/plain\n");
    // Appending load rules is stored as an unchanged text, hence the reload with option 1.
    CHILD_CHECK(view(s).ctl.reload_options == std::vector<uint32_t>{1});
    const std::string installed = get(stg("config_spec"));
    // The first four are refused for their form: a line feed, a carriage return, text after the
    // closing quote, and a quote that is never closed. Without the line feed check, the first
    // entry would smuggle an element rule into the config spec as a line of its own.
    const struct {
      const char *pname;
      tbs_status_t st;
    } refused[] = {
        {"/vob/a\nelement * -none", TBS_ST_EINVAL},
        {"/vob/a\r", TBS_ST_EINVAL},
        {"\"/vob/a\"b", TBS_ST_EINVAL},
        {"'/vob/a", TBS_ST_EINVAL},
        {"-ncopy", TBS_ST_CONFIG_SPEC_ERROR},  // read back as an option, not as the path
        {"/vob/a\"b c", TBS_ST_ERROR}, // its quotes would not hold
    };
    for (const auto &k : refused) {
      // Each path is tried alone, so every refusal is tied to one entry, and the stored text must
      // be the same after each of them.
      const char *const one[] = {k.pname};
      CHILD_CHECK_EQ(view_add_scopes(h, 1, one), k.st);
      CHILD_CHECK_EQ(get(stg("config_spec")), installed);
    }
    // The two lengths sit on either side of the limit: 1067 characters are stored and 1068 give
    // TBS_ST_ENAMETOOLONG.
    const std::string fits(1067, 'l'), over(1068, 'l');
    const char *const too_long[] = {over.c_str()};
    CHILD_CHECK_EQ(view_add_scopes(h, 1, too_long), TBS_ST_ENAMETOOLONG);
    const char *const longest[] = {fits.c_str()};
    CHILD_CHECK_EQ(view_add_scopes(h, 1, longest), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(WsCspec, LoadRulesAreReplacedWhenTheyComeLast) {
  // Tabs before and after the word load check that both lines are recognised as load rules,
  // whatever white space surrounds the word.
  const auto r = run(kStg, "# views\nelement * CHECKEDOUT\n\tload /vob/a\nload\t/vob/b\n",
                     [](Servers &, view_clnt_handle_t *h) {
                       const char *const with[] = {"/vob/c"};
                       // Both old rules go and the new one takes their place at the end; the
                       // comment and the element line are kept as written.
                       CHILD_CHECK_EQ(view_replace_scopes(h, 1, with), 0);
                       CHILD_CHECK_EQ(get(stg("config_spec")),
                                      "# views\nelement * CHECKEDOUT\nload /vob/c\n");
                       CHILD_CHECK(wstest::put_file(
                           "C:\\w\\mixed", "load /vob/a\nelement * /main/LATEST\n"));
                       CHILD_CHECK_EQ(view_set_spec(h, "C:\\w\\mixed"), 0);
                       // Here a load rule comes before an element rule, so the rules are not one
                       // block at the end. The replacement is refused and the stored text stays as
                       // it was.
                       CHILD_CHECK_EQ(view_replace_scopes(h, 1, with), TBS_ST_ERROR);
                       CHILD_CHECK_EQ(get(stg("config_spec")),
                                      "load /vob/a\nelement * /main/LATEST\n");
                       return 0;
                     });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to replace config spec load rules: An existing load rule "
                               "precedes a non-load rule.\n"));
}

TEST(WsCspecText, LoadLinesAreWholeWords) {
  // A line is dropped when its first word is exactly load, with or without an argument or a final
  // newline. So "loadx", a commented line and a load after a semicolon stay. Only the line and its
  // own newline go: "a\n\nload /b\n\n" keeps both blank lines and becomes "a\n\n\n".
  const struct {
    const char *text, *kept;
  } cases[] = {
      {"load /a\n", ""},
      {"  load /a\nelement * x\n", "element * x\n"},
      {"\tload\t/a\n", ""},
      {"load\n", ""},
      {"load", ""},
      {"loadx /a\n", "loadx /a\n"},
      {"# load /a\n", "# load /a\n"},
      {"element * x\nload /a", "element * x\n"},
      {"element * x", "element * x"},
      {"a\n\nload /b\n\n", "a\n\n\n"},
      {"element * x; load /a\n", "element * x; load /a\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ws_cspec::drop_load_lines(c.text), c.kept);
  }
  std::string t = "x";
  // Calling it twice must not add a second newline, so it can be applied to a text whatever its
  // ending.
  ws_cspec::end_with_newline(&t);
  EXPECT_EQ(t, "x\n");
  ws_cspec::end_with_newline(&t);
  EXPECT_EQ(t, "x\n");
  std::string line, path;
  // The line keeps the quotes as they were given, while path receives what lies between them.
  EXPECT_EQ(ws_cspec::load_line("'a b'", &line, &path), 0);
  EXPECT_EQ(line, "load 'a b'\n");
  EXPECT_EQ(path, "a b");
  // A quote after a backslash does not close the string, and the backslash stays in the path.
  EXPECT_EQ(ws_cspec::load_line("\"a\\\"b\"", &line, &path), 0);
  EXPECT_EQ(path, "a\\\"b");
  // The last quote is escaped, so the string is never closed and the path is refused.
  EXPECT_EQ(ws_cspec::load_line("\"a\\\"", &line, &path), TBS_ST_EINVAL);
  // The explicit length 3 keeps the zero byte inside the string; built from the literal alone it
  // would end at "a" and pass as a valid path.
  EXPECT_EQ(ws_cspec::load_line(std::string("a\0b", 3), &line, &path), TBS_ST_EINVAL);
}

}  // namespace

namespace {

// A workspace handle on the view connection `h`, rooted at C:\ws.
void cspec_ws(ws_handle_t *w, view_clnt_handle_t *h) {
  // Clears the handle first, so each field not set below is zero. The view connection is only
  // borrowed: run frees it after the body, and the workspace handle must not be used beyond that.
  std::memset(w, 0, sizeof *w);
  std::strcpy(w->root_pname, "C:\\ws");
  w->view_uuid = view_uuid(1);
  w->view = h;
  w->web_view_known = 1;
  w->uses_slinks_known = 1;
}

TEST_F(WsCspec, SettingAConfigSpecStoresItThenUpdatesUnlessTold) {
  // One row for each way a config spec can be set. Every row gets its own run, so the storage, the
  // counters and the server's log start afresh and the order of the rows does not matter.
  struct Case {
    const char *name;
    uint32_t prefs;
    const char *file;  // the new config spec file
    int skip;
    bool decline;      // the observer refuses to drop the loaded rule
    tbs_status_t status;
    const char *stored;  // config_spec afterwards
    bool updated;        // a load session began
    const char *stored_as;  // "changed", "unchanged" or "" (not stored)
  };
  // Both texts load \v, the rule the server is also scripted to report, so replacing one with the
  // other drops no rule. The norule file has no load line and is the one that does.
  const char *const old_text = "element * /main/0\nload \\v\n";
  const char *const new_text = "element * /main/LATEST\nload \\v\n";
  const Case cases[] = {
      // The update after it fails (the workspace root does not exist): still 0.
      {"update", 0, "C:\\w\\new", 0, false, 0, new_text, true, "changed"},
      {"no update", WS_PREF_SET_CSPEC_NO_UPDATE, "C:\\w\\new", 0, false, 0, new_text, false, "changed"},
      {"unchanged", WS_PREF_SET_CSPEC_UNCHANGED, "C:\\w\\new", 0, false, 0, new_text, false, "unchanged"},
      // A config spec that drops the loaded rule \v: declined, nothing is stored.
      {"declined", 0, "C:\\w\\norule", 0, true, TBS_ST_ERROR, old_text, false, ""},
      {"not asked", WS_PREF_SET_CSPEC_NO_UPDATE, "C:\\w\\norule", 1, true, 0,
       "element * /main/LATEST\n", false, "changed"},
      {"store fails", 0, "C:\\w\\missing", 1, false, TBS_ST_ENOENT, old_text, false, ""},
  };
  for (const Case &c : cases) {
    const auto r = run(
        kStg, old_text,
        [&](Servers &s, view_clnt_handle_t *h) {
          CHILD_CHECK(wstest::put_file("C:\\w\\new", new_text));
          CHILD_CHECK(wstest::put_file("C:\\w\\norule", "element * /main/LATEST\n"));
          ws_handle_t w;
          cspec_ws(&w, h);
          w.prefs = c.prefs;
          // Zeroed so that only this one callback is set. It refuses through cancel while
          // returning 0, so the TBS_ST_ERROR expected for the declined row must come from the
          // cancel flag, not from the callback's status.
          ws_load_observer_t o{};
          o.removed_scopes = [](ws_load_observer_t *, char **, int, int *cancel) {
            *cancel = 1;
            return tbs_status_t(0);
          };
          if (c.decline) ws_set_load_observer(&w, &o);
          CHILD_CHECK_EQ(ws_set_load_logfile(&w, "C:\\w\\set.updt"), 0);
          const tbs_status_t st =
              c.skip ? ws_set_spec_int(&w, c.file, 1) : ws_set_spec(&w, c.file);
          CHILD_CHECK_EQ(st, c.status);
          CHILD_CHECK_EQ(get(stg("config_spec")), std::string(c.stored));
          const auto &log = view(s).snap.log;
          // An update is recognised by an entry in the server's log that starts with "begin",
          // whether or not the update then succeeded. The "update" row depends on this, as its
          // update fails after the session began.
          const bool began = std::any_of(log.begin(), log.end(), [](const std::string &l) {
            return l.rfind("begin", 0) == 0;
          });
          CHILD_CHECK_EQ(began, c.updated);
          // The update's log says it followed a new config spec.
          if (c.updated) {
            const std::string t = get("C:\\w\\set.updt");
            const size_t at = t.find("ConfigSpecSet:");
            // Takes the text from the label up to the end of its line, so a TRUE on another line
            // of the log does not count.
            CHILD_CHECK(at != std::string::npos &&
                        t.substr(at, t.find('\n', at) - at).find("TRUE") != std::string::npos);
          }
          const std::string how = c.stored_as;
          const testbed::ViewControl &ctl = view(s).ctl;
          // A stored text causes exactly one reload, and a text that was declined or missing
          // causes none. Only the unchanged form leaves an option behind, which is how the two
          // kinds of store are told apart.
          CHILD_CHECK_EQ(ctl.reloads, how.empty() ? 0 : 1);
          CHILD_CHECK(ctl.reload_options ==
                      (how == "unchanged" ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}));
          // The log name set above and the update mark must both be cleared after the call, on
          // failure as well as success, so that neither carries over to the next operation on the
          // same handle.
          CHILD_CHECK(w.log_pname[0] == '\0' && w.set_spec_update == 0);
          return 0;
        },
        [](Servers &s) { view(s).snap.load_rules = {"\\v"}; });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    if (c.status == TBS_ST_ENOENT) {
      EXPECT_THAT(r.err, HasSubstr("Unable to set config spec: ")) << c.name;
    }
  }
}

TEST_F(WsCspec, AddedLoadRulesLeaveOutWhatARuleCovers) {
  const auto r = run(
      kStg, "element * /main/0\nload \\v\n",
      [&](Servers &, view_clnt_handle_t *h) {
        ws_handle_t w;
        cspec_ws(&w, h);
        // One path lies below the existing rule \v and the other equals it, so both are covered.
        // With nothing left to add, the call still returns 0 and the text is untouched.
        const char *const covered[] = {"\\v\\lib", "\\v"};
        CHILD_CHECK_EQ(ws_add_scopes(&w, covered, 2, 1), 0);
        CHILD_CHECK_EQ(get(stg("config_spec")), std::string("element * /main/0\nload \\v\n"));
        // The covered path sits between two new ones: it alone is left out, and the other two are
        // appended in the order given.
        const char *const some[] = {"\\w\\x", "\\v\\a.c", "\\w\\y"};
        CHILD_CHECK_EQ(ws_add_scopes(&w, some, 3, 1), 0);
        CHILD_CHECK_EQ(get(stg("config_spec")),
                       std::string("element * /main/0\nload \\v\nload \\w\\x\nload \\w\\y\n"));
        const char *const only[] = {"\\w"};
        // Replacing discards all three load rules, including \v, and leaves only \w after the
        // element line.
        CHILD_CHECK_EQ(ws_replace_scopes(&w, only, 1, 1), 0);
        CHILD_CHECK_EQ(get(stg("config_spec")), std::string("element * /main/0\nload \\w\n"));
        return 0;
      },
      [](Servers &s) { view(s).snap.load_rules = {"\\v"}; });
  EXPECT_EQ(r.status, 0) << r.err;
  // A skipped rule is no error, so this message, naming both the path and the rule that covers it,
  // is how the user learns of it.
  EXPECT_THAT(r.err, HasSubstr("Skipped adding a load rule for \"\\v\\lib\": it is covered by "
                               "the existing load rule for \"\\v\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Skipped adding a load rule for \"\\v\\a.c\""));
}

}  // namespace
