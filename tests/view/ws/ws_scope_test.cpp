// Load rules and frozen items: scope expansion and order, pathnames turned into scopes, and
// against the stand-in view server the load state, the rename verdicts, invisible scopes, the
// scopes of a name operation and the check before a new config spec drops loaded scopes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_scope.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "ws_host.h"
#include "ws_lookup_priv.h"
#include "ws_view_seed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;
using viewtest::view_uuid;
using wsseed::handle;
using wsseed::write_win;

// The expansion of pnames into existing; *ok 0 when the call or its empty result's form failed.
std::vector<std::string> expand(const std::vector<std::string> &existing,
                                const std::vector<std::string> &pnames, int *expanded, bool *ok) {
  // ws_expand_scopes takes arrays of mutable char pointers, so e and p point into private copies
  // of the strings. Both copies are complete before the first pointer is taken and outlive the
  // call; adding to ecopy or pcopy afterwards could leave the pointers dangling.
  std::vector<char *> e, p;
  std::vector<std::string> ecopy = existing, pcopy = pnames;
  for (auto &s : ecopy) e.push_back(s.data());
  for (auto &s : pcopy) p.push_back(s.data());
  char **list = nullptr;
  int count = -1;
  *ok = ws_expand_scopes(e.data(), int(e.size()), p.data(), int(p.size()), &list, &count,
                         expanded) == 0 &&
        (count != 0 || list == nullptr);
  // count starts at -1 and may stay there when the call fails, so a negative count is clamped to
  // zero. A null list with zero entries then forms an empty range. The strings are copied out here
  // because the next call frees them.
  std::vector<std::string> out(list, list + (count > 0 ? count : 0));
  ws_free_expand_scopes(list, count);
  return out;
}

// The library's state is made in children only: a parent that touched it would hand later
// cases settings read before their environment.
class WsScopeRoot : public wstest::WsRoot {};

TEST_F(WsScopeRoot, ExpandsPathnamesIntoTheLoadedScopesBelowThem) {
  using V = std::vector<std::string>;
  // `expanded` is 1 as soon as one pathname was matched by an existing scope, even when others in
  // the same call were passed through unchanged.
  struct Case {
    V existing, pnames, result;
    int expanded;
  };
  // In the first case \v\a\x and \v\a\y lie below \v\a while \v\b does not, so one pathname
  // becomes two scopes in the order of the existing list. In the second nothing lies below \v\c,
  // so it comes back as given and expanded stays 0.
  const Case cases[] = {
      {{"\\v\\a\\x", "\\v\\b", "\\v\\a\\y"}, {"\\v\\a"}, {"\\v\\a\\x", "\\v\\a\\y"}, 1},
      {{"\\v\\a\\x", "\\v\\b", "\\v\\a\\y"}, {"\\v\\c"}, {"\\v\\c"}, 0},
      // A longer name is no child; the separators count as one character.
      {{"\\v\\ab"}, {"\\v\\a"}, {"\\v\\a"}, 0},
      {{"\\v\\a\\x"}, {"/v/a"}, {"\\v\\a\\x"}, 1},
      {{"\\v\\a"}, {"\\v\\a"}, {"\\v\\a"}, 1},
      // In order, duplicates kept.
      {{"\\v\\a\\x"}, {"\\v\\a", "\\v\\c", "\\v"}, {"\\v\\a\\x", "\\v\\c", "\\v\\a\\x"}, 1},
      {{"\\v\\a"}, {}, {}, 0},
  };
  const auto r = child([&] {
    for (const Case &c : cases) {
      // Starting at -1 shows that the call writes the flag even when nothing is expanded, as a
      // plain 0 could not.
      int expanded = -1;
      bool ok = false;
      CHILD_CHECK(expand(c.existing, c.pnames, &expanded, &ok) == c.result);
      CHILD_CHECK(ok && expanded == c.expanded);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsScopeRoot, OrdersScopeRecordsAndNamesLoadStates) {
  const auto r = child([] {
    // The two ids differ in time_low alone, 0 against 1, which is enough to decide between records
    // with equal pathnames.
    tbs_oid_t low{}, high{};
    high.time_low = 1;
    // a and a2 are one pathname written with either separator, so comparing them falls through to
    // the object id. b comes later by name, and rb carries the low id to prove that the pathname
    // is compared first.
    char a[] = "/v/a", a2[] = "\\v\\a", b[] = "\\v\\b";
    const ws_scope_rec_t ra{low, a}, ra_high{high, a2}, rb{low, b};
    CHILD_CHECK(ws_scope_cmp(&ra, &ra_high) < 0);  // same pathname: by object id
    CHILD_CHECK(ws_scope_cmp(&ra, &ra) == 0);
    CHILD_CHECK(ws_scope_cmp(&ra_high, &rb) < 0);
    CHILD_CHECK(ws_scope_cmp(&rb, &ra) > 0);
    // States 0 to 3 have names of their own; a value outside them, negative ones included, is
    // printed with its number.
    const std::pair<int, const char *> states[] = {{0, "no load rules"},
                                                   {1, "loaded"},
                                                   {2, "needs full update"},
                                                   {3, "updating"},
                                                   {7, "<unrecognized> (7)"},
                                                   {-1, "<unrecognized> (-1)"}};
    for (const auto &[state, text] : states)
      CHILD_CHECK(std::string(view_frz_state_to_str(state)) == text);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsScopeRoot, PathnamesBecomeScopesBelowTheRoot) {
  const auto r = child([] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v\\a"));
    CHILD_CHECK(wstest::mkdirs("C:\\other\\x"));
    struct Case {
      const char *root, *pname;
      size_t size;
      tbs_status_t status;
      const char *scope;
    };
    // Taking the root C:\ws off C:\ws\v\a leaves \v\a, four characters and a terminator. That
    // needs five bytes, so the last case with a size of 4 fails with TBS_ST_ENAMETOOLONG.
    const Case cases[] = {
        {"C:\\ws", "C:\\ws\\v\\a", 1024, 0, "\\v\\a"},
        {"C:\\ws\\", "C:\\ws\\v", 1024, 0, "\\v"},
        // Another spelling of the root: the stored forms decide.
        {"C:\\ws", "c:\\ws\\v\\a", 1024, 0, "\\v\\a"},
        {"C:\\ws", "C:\\other\\x", 1024, TBS_ST_ERROR, nullptr},
        {"C:\\ws", "C:\\ws\\v\\a", 4, TBS_ST_ENAMETOOLONG, nullptr},
    };
    for (const Case &c : cases) {
      char scope[1024] = "?";
      const tbs_status_t st = ws_pname_to_scope(c.root, c.pname, c.size, scope);
      // The scope is compared only after success: the failing cases have a null c.scope, which
      // must not reach the string comparison.
      if (st != c.status || (st == 0 && std::string(scope) != c.scope)) {
        std::fprintf(stderr, "case %s: status %d scope \"%s\"\n", c.pname, int(st), scope);
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("\"C:\\other\\x\" is not under the snapshot view \"C:\\ws\".\n"));
}

// Fixture for the cases that need view servers. The helpers change the server's model directly, so
// a test sets up the view's state there and then watches what the ws functions make of it through
// a real handle.
class WsScopeView : public viewtest::ViewTest {
 protected:
  std::string event_log() { return wsseed::event_log_at(host().path()); }
  // The result of find is dereferenced unchecked, so view 1 must already exist in the model of
  // server a.
  static testbed::View &view(Servers &s) { return *s.a.model().find(view_uuid(1)); }
  // The id becomes the uuid view_uuid(600 + id), so a test can name the entry again by its object
  // id: id 7 is view_uuid(607). Entries left at the default id share view_uuid(600).
  static void loaded(Servers &s, const std::string &dir, const std::string &name, int id = 0) {
    testbed::ViewLoaded l;
    l.dir_pathname = dir;
    l.name = name;
    l.id1 = view_uuid(600 + id);
    view(s).snap.loaded.push_back(l);
  }
};

TEST_F(WsScopeView, LoadStateAndTheRecordOfAnUnfinishedUpdate) {
  struct Case {
    int32_t state;
    bool ok_to_set;
    uint32_t prefs;
    int blocked;
    int wrong;
  };
  // The force preference lifts the block only while an update is running (state 3); in state 1
  // with ok_to_set false it does not help. `wrong` is not simply `blocked` again: in the last row
  // loading is allowed, yet the state still counts as wrong.
  const Case cases[] = {
      {3, false, WS_PREF_SESS_FORCE_LOAD, 0, 0},
      {3, false, 0, 1, 1},
      {1, false, WS_PREF_SESS_FORCE_LOAD, 1, 1},
      {1, true, 0, 0, 1},
  };
  const auto r = with_views(
      [](Servers &s) {
        view(s).snap.reload.start_time = 86400 * 400;
        view(s).snap.reload.time2 = 77;
        // An empty user is returned as an empty string by ws_get_load_info, but the progress
        // message prints it as <unknown>.
        view(s).snap.reload_user = "";
        view(s).snap.reload_process = "4242";
      },
      [&](Servers &s) {
        for (const Case &c : cases) {
          // The model is changed before the handle is opened, and each case opens a new one, so
          // nothing a handle might remember carries over from the previous case.
          view(s).snap.state = c.state;
          view(s).snap.ok_to_set_spec = c.ok_to_set;
          ws_handle_t w;
          handle(&w);
          w.prefs = c.prefs;
          int blocked = -1;
          CHILD_CHECK_EQ(ws_ok_to_load(&w, &blocked), 0);
          CHILD_CHECK_EQ(blocked, c.blocked);
          CHILD_CHECK_EQ(ws_wrong_view_state(&w), c.wrong);
          // w is a local variable, so only its view connection is released here; ws_free_handle is
          // not used on it.
          view_free_handle(w.view);
        }
        ws_handle_t w;
        handle(&w);
        int32_t state = -1;
        int64_t start = 0, second = 0;
        char user[16] = "?", pid[16] = "?", tiny[2] = "?";
        CHILD_CHECK_EQ(ws_get_load_info(&w, &state, &start, &second, user, sizeof user, pid,
                                        sizeof pid),
                       0);
        // State 1 is what the last row of the table left in the model.
        CHILD_CHECK(state == 1 && start == 86400 * 400 && second == 77);
        CHILD_CHECK(std::string(user).empty() && std::string(pid) == "4242");
        // Outputs that are not wanted may be null. The process text "4242" needs five bytes and
        // tiny has two, so the call fails and the event log gets the message checked at the end.
        CHILD_CHECK_EQ(ws_get_load_info(&w, nullptr, nullptr, nullptr, nullptr, 0, tiny,
                                        sizeof tiny),
                       TBS_ST_ENAMETOOLONG);
        view_free_handle(w.view);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("A snapshot view update is in progress (since "));
  EXPECT_THAT(r.err, HasSubstr(" by <unknown> (process 4242)).\n"));
  EXPECT_THAT(r.err, HasSubstr("The snapshot view is in an inappropriate state \"loaded\" for "
                               "this operation.\n"));
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(WsScopeView, RenameVerdictsFrozenItemsAndInvisibleScopes) {
  const auto r = with_views(
      [](Servers &s) {
        wsseed::seed(s);
        loaded(s, "v", "file");
        loaded(s, "v", "sub");
        // The three rules serve different checks: the trailing separator of the first must be
        // trimmed, \v\gone names something the view does not select, and \w lies outside \v.
        view(s).snap.load_rules = {"\\v\\sub\\", "\\v\\gone", "\\w"};
        view(s).snap.aliases["v\\sub"] = {"\\v\\alias"};
      },
      [&](Servers &) {
        ws::set_lookup_vob_prefix(wsseed::two_vobs);
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws"), 0);
        ws_handle_t w;
        handle(&w);
        struct Case {
          const char *src_dir, *leaf, *dst_dir;
          int quiet, verdict;
        };
        // Verdict 5 is the one that makes ws_is_rename_ok answer 0; verdicts 0 and 1 both allow
        // the rename.
        const Case cases[] = {
            {"\\v", "file", "\\v\\sub", 0, 1},   // both loaded: the workspace follows
            {"\\v", "lnk", "\\w", 0, 0},         // neither: untouched
            {"\\v", "file", "\\w", 0, 5},        // only the source
            {"\\v", "file", "\\w", 1, 5},        // the same, quietly
        };
        for (const Case &c : cases) {
          int verdict = -1, ok = -1;
          CHILD_CHECK_EQ(ws_rename_eval(&w, c.leaf, c.src_dir, c.dst_dir, c.quiet, &verdict), 0);
          CHILD_CHECK_EQ(verdict, c.verdict);
          // This repeats the question with its own quiet argument set to 1, so it must add no
          // message to the one ws_rename_eval may print.
          CHILD_CHECK_EQ(ws_is_rename_ok(&w, c.src_dir, c.leaf, c.dst_dir, nullptr, 1, &ok), 0);
          CHILD_CHECK_EQ(ok, c.verdict != 5 ? 1 : 0);
        }
        int frozen = -1;
        // A leaf of "." is refused with an error, not resolved to the directory itself, and the
        // refusal is written to the event log.
        CHILD_CHECK_EQ(ws_is_item_frozen("v", ".", &w, &frozen), TBS_ST_ERROR);
        CHILD_CHECK_EQ(ws_is_item_or_parent_frozen("v\\sub", "leaf", &w, &frozen), 0);
        CHILD_CHECK_EQ(frozen, 1);
        CHILD_CHECK_EQ(ws_is_item_or_parent_frozen("w", "f2", &w, &frozen), 0);
        CHILD_CHECK_EQ(frozen, 0);
        // Scopes come without trailing separators; those the view no longer selects are
        // invisible.
        char **scopes = nullptr;
        int count = 0;
        CHILD_CHECK_EQ(ws_get_scopes(&w, &scopes, &count), 0);
        CHILD_CHECK(count == 3 && std::string(scopes[0]) == "\\v\\sub");
        // The list from ws_get_scopes goes back through ws_free_scopes with its handle, while the
        // invisible scopes below are released with ws_free_expand_scopes.
        ws_free_scopes(&w, scopes, count);
        char v[] = "\\v", c[] = "\\c";
        char *below_v[] = {v}, *below_c[] = {c};
        // Below \v are the rules \v\sub and \v\gone. The view still selects \v\sub, so just
        // \v\gone is reported. No rule lies below \c, which gives a zero count and a null list.
        CHILD_CHECK_EQ(ws_get_invisible_child_scopes(&w, below_v, 1, &scopes, &count), 0);
        CHILD_CHECK(count == 1 && std::string(scopes[0]) == "\\v\\gone");
        ws_free_expand_scopes(scopes, count);
        CHILD_CHECK_EQ(ws_get_invisible_child_scopes(&w, below_c, 1, &scopes, &count), 0);
        CHILD_CHECK(count == 0 && scopes == nullptr);
        // The aliases warning, only in a workspace that copies files.
        CHILD_CHECK_EQ(ws_rename_warn_if_slinks(&w, "v\\sub", "w", "x"), 0);
        view_free_handle(w.view);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string both =
      "Moving a VOB element within a snapshot view requires both the source \"\\v\\file\" and "
      "the destination directory \"\\w\" to be loaded.\n";
  // Equal first and last positions mean at most one occurrence, but they are also equal when the
  // text is absent, so the next check is needed to prove it was printed once.
  EXPECT_EQ(r.err.find(both), r.err.rfind(both)) << "the quiet case printed";
  EXPECT_THAT(r.err, HasSubstr(both));
  EXPECT_THAT(event_log(), HasSubstr("item_name is \".\" or \"..\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Additional copies of the source or destination are in the view"));
}

TEST_F(WsScopeView, ScopesOfANameOperation) {
  const auto r = with_views(
      [](Servers &s) { loaded(s, "\\v", "sub", 7); },
      [&](Servers &s) {
        CHILD_CHECK(wstest::mkdirs("C:\\ws\\v\\new"));
        ws_handle_t w;
        handle(&w);
        view_fhandle_t dir{};
        tbs_oid_t known{}, unknown{};
        // 607 is the uuid of the entry loaded with id 7; 699 belongs to no entry added here.
        const tbs_uuid_t k = view_uuid(607), u = view_uuid(699);
        tbs_uuid_to_oid(&k, &known);
        tbs_uuid_to_oid(&u, &unknown);
        struct Case {
          const char *pname;
          const tbs_oid_t *oid;
          int kind;
          uint32_t prefs;
          tbs_status_t status;
          std::vector<std::string> scopes;
          int generated;
        };
        // A known directory id wins over the pathname: the loaded \v\sub plus leaf x gives
        // \v\sub\x, although the pathname says \v\new. With an unknown id the scope is built from
        // the pathname, \v\new\x, and marked generated, but only for a load with the automatic
        // rule preference. Without that preference, or for an unload, the call succeeds with no
        // scopes.
        const Case cases[] = {
            {"C:\\ws\\v\\new", &known, WS_SCOPE_KIND_LOAD, 0, 0, {"\\v\\sub\\x"}, 0},
            {"C:\\ws\\v\\new", &unknown, WS_SCOPE_KIND_LOAD, WS_PREF_AUTO_SCOPE_RULE_GEN, 0,
             {"\\v\\new\\x"}, 1},
            {nullptr, &unknown, WS_SCOPE_KIND_LOAD, WS_PREF_AUTO_SCOPE_RULE_GEN, TBS_ST_ERROR,
             {}, 0},
            {"C:\\ws\\v\\new", &unknown, WS_SCOPE_KIND_LOAD, 0, 0, {}, 0},
            {"C:\\ws\\v\\new", &unknown, WS_SCOPE_KIND_UNLOAD, WS_PREF_AUTO_SCOPE_RULE_GEN, 0, {},
             0},
        };
        for (const Case &c : cases) {
          w.prefs = c.prefs;
          char **list = nullptr;
          int count = -1, generated = -1;
          const tbs_status_t st = ws_update_name_get_scopes(c.pname, "x", &w, &dir, c.oid,
                                                            c.kind, &list, &count, &generated);
          std::vector<std::string> got(list, list + (count > 0 ? count : 0));
          ws_free_expand_scopes(list, count);
          // On failure only the status is compared, since the list and the generated flag carry no
          // expected value then.
          if (st != c.status || (st == 0 && (got != c.scopes || generated != c.generated))) {
            std::fprintf(stderr, "case %s kind %d: status %d count %d\n",
                         c.pname != nullptr ? c.pname : "-", c.kind, int(st), count);
            return 1;
          }
        }
        (void)s;
        view_free_handle(w.view);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Not yet implemented.\n"));
}

TEST_F(WsScopeView, UnfrozenConnectionsAndPreserveTime) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    ws_handle_t w;
    handle(&w);
    // A second connection with a build session of flags 6, ended before it is released.
    view_clnt_handle_t *second = nullptr;
    CHILD_CHECK_EQ(ws_get_unfrozen_viewh(w.view, &second), 0);
    // The connection must be a separate one, because it is released on its own while w.view stays
    // in use for the calls further down.
    CHILD_CHECK(second != nullptr && second != w.view);
    CHILD_CHECK(view(s).build.session_flags == std::vector<uint32_t>{6});
    CHILD_CHECK(view(s).build.open_sessions.size() == 1);
    CHILD_CHECK_EQ(ws_free_unfrozen_viewh(second), 0);
    CHILD_CHECK(view(s).build.open_sessions.empty());
    // The preserve-time property.
    int on = -1;
    CHILD_CHECK_EQ(ws_set_ptime_prop(&w, 1), 0);
    CHILD_CHECK_EQ(ws_get_ptime_prop(&w, &on), 0);
    CHILD_CHECK_EQ(on, 1);
    // The odd start value proves that the zero was written by the call; this test loads nothing
    // into the view.
    uint32_t n = 99;
    CHILD_CHECK_EQ(ws_get_num_loaded(&w, &n), 0);
    CHILD_CHECK_EQ(n, 0u);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A load observer that answers the removed-scopes question with `answer`.
struct Asking {
  // o.context is set to point back at the enclosing Asking, so the object must stay where it is
  // while a handle refers to its observer.
  ws_load_observer_t o{};
  int answer = 0;
  int asked = 0;
  std::vector<std::string> removed;
};

// The refusal travels through *cancel, not through the status, which is 0 whatever the answer. The
// pathnames are copied so that the test can compare them after the check has returned.
tbs_status_t removed_scopes(ws_load_observer_t *o, char **pnames, int count, int *cancel) {
  auto *a = static_cast<Asking *>(o->context);
  ++a->asked;
  a->removed.assign(pnames, pnames + count);
  *cancel = a->answer;
  return 0;
}

TEST_F(WsScopeView, ANewConfigSpecThatDropsLoadedScopesAsksFirst) {
  const auto r = with_views(
      [](Servers &s) { view(s).snap.load_rules = {"\\v\\a", "\\v\\b\\c"}; },
      [&](Servers &) {
        CHILD_CHECK(wstest::mkdirs("C:\\specs"));
        // The view loads \v\a and \v\b\c. This spec names \v\b, which covers \v\b\c, so nothing is
        // dropped and no question is asked.
        CHILD_CHECK(write_win("C:\\specs\\all", "element * CHECKEDOUT\nload \\v\\a\nload \\v\\b\n"));
        // Here both scopes stand on one load line. Neither \v\a nor \v\x covers \v\b\c, so that
        // scope would be dropped and the observer is asked about it.
        CHILD_CHECK(write_win("C:\\specs\\drop", "element * CHECKEDOUT\nload \\v\\a \\v\\x\n"));
        struct Case {
          const char *spec;
          bool own_observer;
          int answer;
          tbs_status_t status;
          int asked, n_rules, cancelled;
        };
        // The first row would answer with a refusal, yet it succeeds because the observer is never
        // asked. A refusal gives TBS_ST_ERROR and sets w.cancelled, and the rule count is
        // delivered even then.
        const Case cases[] = {
            {"C:\\specs\\all", true, 1, 0, 0, 2, 0},
            {"C:\\specs\\drop", true, 0, 0, 1, 2, 0},
            {"C:\\specs\\drop", true, 1, TBS_ST_ERROR, 1, 2, 1},
            // Without an observer the default one asks; its answer without input is no.
            {"C:\\specs\\drop", false, 0, TBS_ST_ERROR, 0, 2, 1},
        };
        for (const Case &c : cases) {
          ws_handle_t w;
          handle(&w);
          Asking a;
          a.o.context = &a;
          a.o.removed_scopes = removed_scopes;
          a.answer = c.answer;
          if (c.own_observer) w.observer = &a.o;
          int n = -1;
          const tbs_status_t st = ws_removed_scopes_check(&w, c.spec, &n);
          // Besides the results, the handle's observer must be what it was before the call: the
          // caller's own, or null again where the default one stood in. The removed names are
          // compared only where a question was expected.
          if (st != c.status || a.asked != c.asked || n != c.n_rules ||
              w.cancelled != c.cancelled ||
              w.observer != (c.own_observer ? &a.o : nullptr) ||
              (c.asked && a.removed != std::vector<std::string>{"\\v\\b\\c"})) {
            std::fprintf(stderr, "case %s: status %d asked %d rules %d cancelled %d\n", c.spec,
                         int(st), a.asked, n, w.cancelled);
            return 1;
          }
          view_free_handle(w.view);
        }
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
