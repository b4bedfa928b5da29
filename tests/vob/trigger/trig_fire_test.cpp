// Firing a checkout's session against hostA's database stand-in through the real client:
// pre-operation refusals and their messages, post-operation failures that let every action
// run, the argument vector of an exec action (no value is ever split or read by a shell), the
// environment the child sees, the filters, and the end of a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_check.h"
#include "trig_fixture.h"
#include "testbed/vobdb/model_lock.h"
#include "vob/session/map_db.h"

// Drives the trigger engine through its steps, which are seeding the VOB, building a session,
// firing before and after the operation, and ending the session. Each case does this inside
// with_vob, either in one go through checkout_road or by separate calls when it must act between
// steps. The body's return value becomes r.status, so a failed check inside shows up there. What
// the actions did is read afterwards from the probe's files, the captured standard error and the
// event log. Trigger types are seeded before the VOB is opened, and exec() must run before
// anything relies on the probe directory, because it creates it.
extern char **environ;

namespace {
namespace trig_fire_test {

using namespace vob::trig;
using ::testing::HasSubstr;
using ::testing::Not;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

class Firing : public TrigTest {};

// Pre-operation outcomes by the actions of one trigger type on the element.
TEST_F(Firing, PreOperationOutcomes) {
  struct Case {
    const char *what;
    std::vector<std::pair<int32_t, std::string>> actions;  // "{exec N}" runs the probe
    tbs_status_t pre;
    const char *message;  // in the child's standard error, or "" for none
    bool ran;
    bool web = false;  // the process runs under the web interface, prompts not by the tool
  };
  // The web case differs from the first in two ways: the probe exits with 2 instead of 1, and the
  // web variable is set. Kind 5 alone refuses, but passes once a kind 6 action stands beside it. A
  // lone kind 2 action passes without running a program.
  const Case cases[] = {
      {"exit 1", {{1, "{exec 1}"}}, TBS_ST_ERROR,
       "Trigger \"t1\" has refused to let checkout proceed.", true},
      {"exit 0", {{1, "{exec 0}"}}, 0, "", true},
      {"execunix only", {{5, "/bin/true"}}, TBS_ST_ERROR,
       "has -exec action(s) for other platform types, but none for this one.", false},
      {"exec and execunix", {{5, "/bin/true"}, {6, "{exec 0}"}}, 0, "", true},
      {"mklabel only", {{2, "REL"}}, 0, "", false},
      {"program missing", {{1, "\"/nonexistent/prog\" a"}}, TBS_ST_ERROR,
       "Trigger action \"-exec \"/nonexistent/prog\" a\" unable to run:", false},
      {"refused under the web interface", {{1, "{exec 2}"}}, TBS_ST_ERROR,
       "Interactive triggers are not supported in the Web interface.", true, true},
  };
  for (const Case &c : cases) {
    // The directory goes before every case so that a log left by the previous one cannot count as
    // a run.
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      if (c.web) setenv("ORVEX_WEB_GUI", "1", 1);
      const trigtest::Tree t = tree(s);
      TrType tt;
      for (auto a : c.actions) {
        // The placeholder is swapped here because exec() writes the script as it builds the
        // command. "{exec " is six characters long, so index 6 holds the exit code: "{exec 2}"
        // gives '2' - '0' = 2. A single digit is all this can read. The loop variable is a copy,
        // which leaves the case table untouched.
        if (a.second.rfind("{exec ", 0) == 0) a.second = exec(a.second[6] - '0', "x");
        tt.actions.push_back(a);
      }
      trtype(s, tt, t.element);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const Road road = checkout_road(o.h, t);
      // A refusal belongs to the firing, not to the build: even the refused cases build with
      // status 0 and have a session.
      CHILD_CHECK_EQ(road.build, 0);
      CHILD_CHECK(road.session);
      CHILD_CHECK_EQ(road.pre, c.pre);
      // checkout_road skips the post firing after a refusal but still ends the session, and that
      // end must succeed.
      CHILD_CHECK_EQ(road.end, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    if (*c.message != '\0') {
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.what;
    }
    // Writing the script does not create the log; running it does. The log's existence therefore
    // tells whether the probe ran.
    EXPECT_EQ(std::filesystem::exists(probe_dir() + "/log"), c.ran) << c.what;
  }
}

// Firing with a transaction open runs nothing.
TEST_F(Firing, TransactionOpenRunsNothing) {
  std::filesystem::remove_all(probe_dir());
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType tt;
    tt.actions = {{1, exec(0)}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // The session is built before the transaction starts, so it is the firing calls that meet the
    // open transaction and not the build.
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c", nullptr, 1, t.element, t.main, 0, nullptr, 0,
                                 "", &rec.info, 0, &session),
                   0);
    CHILD_CHECK(session != nullptr);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(o.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), TBS_ST_ERROR);
    CHILD_CHECK_EQ(trig_fire_post_triggers_ext(o.h, &session, 0, 0), TBS_ST_ERROR);
    (void)map_db_end_trans(o.h, &dbh);
    // The refused firings leave the session intact: it can still be ended, which also sets the
    // caller's pointer to null.
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    CHILD_CHECK(session == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(probe_dir() + "/log"));
  EXPECT_THAT(event_log(),
              HasSubstr("Can't perform operation \"trig_fire_pre_triggers\" while transaction"));
}

// After the operation a failing action does not stop the ones behind it.
TEST_F(Firing, PostOperationRunsEveryAction) {
  std::filesystem::remove_all(probe_dir());
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType tt;
    // Kind 2 gives the pre firing nothing to run, so it returns 0 and checkout_road goes on to the
    // post firing.
    tt.kind = 2;
    tt.actions = {{1, exec(1, "first")}, {1, exec(0, "second")}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    const Road road = checkout_road(o.h, t);
    CHILD_CHECK_EQ(road.pre, 0);
    // The first action's failure decides the status, although the last action exits with 0.
    CHILD_CHECK_EQ(road.post, TBS_ST_ERROR);
    CHILD_CHECK_EQ(road.end, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Trigger script for \"t1\" returned failed exit status"));
  // The second RUN directly follows the first run's argument, which shows that both actions ran,
  // in their listed order.
  EXPECT_THAT(probe_log(), HasSubstr("ARG[first]\nRUN\nARG[second]"));
}

// No value of a variable is split into more arguments or read as shell text.
TEST_F(Firing, ValuesStayData) {
  std::filesystem::remove_all(probe_dir());
  const std::string dir = probe_dir();
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType tt;
    // The first action hands the values to the probe as arguments; the second puts one through
    // echo with a redirection written in the action itself.
    tt.actions = {
        {1, exec(0, "\"%QUILLON_PN%\" %QUILLON_COMMENT% %UNSET_NAME% \"pre%QUILLON_OP_KIND%\"")},
        {1, "cmd /c echo %QUILLON_COMMENT%>" + dir + "/out"}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    // A "touch y" that got executed would create its file in the working directory, so the process
    // moves to where the test later looks for y. The directory exists by now because exec() made
    // it above.
    if (chdir(dir.c_str()) != 0) return 70;
    // The session is built by hand here because checkout_road has a fixed comment. This one
    // carries a quote, a semicolon and both forms of command substitution.
    objtest::Record rec("x\" ; touch y $(touch y) `touch y`");
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\a b\"c", nullptr, 1, t.element, t.main, 0, nullptr,
                                 0, "", &rec.info, 0, &session),
                   0);
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = probe_log();
  // The consecutive lines rule out a stray argument in between. The unquoted comment arrives as
  // one argument despite its blanks, the unset name stays as written, and "pre" joined with the
  // value "checkout" becomes "precheckout".
  EXPECT_THAT(log, HasSubstr("a b\"c]\nARG[x\" ; touch y $(touch y) `touch y`]\n"
                             "ARG[%UNSET_NAME%]\nARG[precheckout]\n"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/y"));
  EXPECT_THAT(qltest::read_file(dir + "/out"), HasSubstr("x\" ; touch y $(touch y) `touch y`"));
}

// The child's environment is the test's with the session's variables.
TEST_F(Firing, ChildEnvironment) {
  std::filesystem::remove_all(probe_dir());
  std::map<std::string, std::string> mine;
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType tt;
    tt.actions = {{1, exec(0)}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    // The checkout sets no label type, so this inherited value must be missing from the probe's
    // environment.
    setenv("QUILLON_LBTYPE", "inherited", 1);
    // What this process holds before the build, for the comparison.
    {
      // The snapshot goes to a file because the comparison runs outside this body, and it is taken
      // before the build because a session changes this process's environment.
      std::ofstream f(probe_dir() + "/mine");
      for (char **e = environ; *e != nullptr; ++e) f << *e << "\n";
    }
    const Road road = checkout_road(o.h, t);
    CHILD_CHECK_EQ(road.pre, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> child = probe_env();
  {
    std::istringstream in(qltest::read_file(probe_dir() + "/mine"));
    std::string line;
    // The split is at the first '=', so "A=b=c" yields the name A and the value "b=c". Lines
    // without '=' are skipped.
    while (std::getline(in, line))
      if (size_t eq = line.find('='); eq != std::string::npos)
        mine[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The shell that runs the probe may set these itself, so they say nothing about the engine.
  for (const char *shell : {"PWD", "SHLVL", "_", "OLDPWD"}) child.erase(shell), mine.erase(shell);
  // Every difference is a trigger variable.
  std::vector<std::string> differ;
  // This loop finds variables added or changed; the next one finds those removed.
  for (const auto &[k, v] : child)
    if (mine.count(k) == 0 || mine[k] != v) differ.push_back(k);
  for (const auto &[k, v] : mine)
    if (child.count(k) == 0) differ.push_back(k);
  for (const std::string &k : differ) EXPECT_EQ(k.rfind("QUILLON_", 0), 0u) << k;
  // Without this, the loop above would pass on an empty list.
  EXPECT_FALSE(differ.empty());
  EXPECT_EQ(child.count("QUILLON_LBTYPE"), 0u);
  EXPECT_EQ(child["QUILLON_OP_KIND"], "checkout");
  EXPECT_EQ(child["QUILLON_TRTYPE_KIND"], "pre-operation");
  EXPECT_EQ(child["QUILLON_ELTYPE"], "text_file");
  EXPECT_EQ(child["QUILLON_BRTYPE"], "main");
  EXPECT_EQ(child["QUILLON_RESERVED"], "1");
  EXPECT_EQ(child["QUILLON_MTYPE"], "version");
  EXPECT_EQ(child["QUILLON_ID_STR"], "\\main\\1");
  EXPECT_EQ(child["QUILLON_COMMENT"], "checking out");
  EXPECT_EQ(child.count("QUILLON_VIEW_TAG"), 0u);
  EXPECT_EQ(child.count("QUILLON_POP_KIND"), 0u);
}

// Which trigger types a checkout's session keeps.
TEST_F(Firing, Filters) {
  struct Case {
    const char *what;
    const char *eltype;
    bool restrict_eltype, restrict_brtype, exempt;
    bool session;
  };
  const Case cases[] = {
      {"restricted to text_file on a binary_delta_file", "binary_delta_file", true, false, false,
       false},
      {"restricted to text_file on a text_file", "text_file", true, false, false, true},
      {"by branch type only", "binary_delta_file", false, true, false, true},
      {"user exempt", "text_file", false, false, true, false},
      {"obsolete all-element", "text_file", false, false, false, false},
  };
  for (const Case &c : cases) {
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s, c.eltype);
      db_dbid_t text_file = 0;
      {
        auto g = s.db.lock();
        // The type is looked up by name because t.eltype is the element's own type, which is
        // binary_delta_file in some cases.
        text_file = vobdb::Fixture(*s.vob).type(13, "text_file");
      }
      TrType tt;
      tt.actions = {{1, "\"/bin/true\""}};
      if (c.restrict_eltype) tt.restrictions.push_back({13, text_file});
      if (c.restrict_brtype) tt.restrictions.push_back({14, t.brtype});
      // The current user stands second, so a match on the first name alone would not exempt him.
      if (c.exempt) tt.exempt = {"nobody-else", sysutl_myloginname()};
      // The case is recognised by its text, so renaming it in the table means changing this string
      // too.
      const bool obsolete = std::string(c.what) == "obsolete all-element";
      tt.all = obsolete ? 1 : 0;
      // Attached to nothing, the obsolete type could reach the element just through its all flag.
      const db_dbid_t id = trtype(s, tt, obsolete ? 0 : t.element);
      if (obsolete) {
        auto g = s.db.lock();
        vobdb::ObjLock l;
        l.obsolete = true;
        s.vob->locks[id] = l;
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const Road road = checkout_road(o.h, t);
      CHILD_CHECK_EQ(road.build, 0);
      // When every trigger type is filtered out, the build still succeeds but leaves the session
      // null, and firing that null session returns 0.
      CHILD_CHECK_EQ(road.session, c.session);
      CHILD_CHECK_EQ(road.pre, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
  }
}

// The end of a session: none, a corrupt record, a chain with saved variables.
TEST_F(Firing, Ending) {
  const auto r = with_vob([&](Servers &s) {
    trig_session_t *none = nullptr;
    CHILD_CHECK_EQ(trig_end_session(&none), 0);
    CHILD_CHECK_EQ(trig_end_session(nullptr), 0);
    const trigtest::Tree t = tree(s);
    TrType tt;
    tt.kind = 2;
    tt.actions = {{1, "\"/bin/true\""}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c", nullptr, 0, t.element, t.main, 0, nullptr, 0,
                                 "", &rec.info, 0, &session),
                   0);
    CHILD_CHECK(session != nullptr);
    // A corrupt record fires nothing and is not freed.
    session->magic = 0xDEAD;
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), TBS_ST_ERROR);
    CHILD_CHECK_EQ(trig_fire_post_triggers(o.h, &session, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(trig_end_session(&session), TBS_ST_ERROR);
    CHILD_CHECK(session != nullptr);
    // The right magic number has to return before the session can be used or ended again.
    session->magic = 0xB00F;
    // Saved variables: the end clears what the build set.
    stg_area_t area = session->area;
    char **list = static_cast<char **>(stg_alloc(area, 2 * sizeof(char *)));
    // trig_set_dynamic_ev builds the string without touching the environment, so the value found
    // after the firing was put there by the firing. The second slot is the list's null terminator.
    list[0] = trig_set_dynamic_ev(EV_LBTYPE, "SAVED", area);
    list[1] = nullptr;
    session->restore_env = list;
    // The trigger is of kind 2, so no action runs here, yet the saved variables are still put
    // back.
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
    CHILD_CHECK_EQ(std::string(getenv("QUILLON_LBTYPE")), "SAVED");
    CHILD_CHECK(getenv("QUILLON_OP_KIND") != nullptr);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    CHILD_CHECK(session == nullptr);
    CHILD_CHECK(getenv("QUILLON_OP_KIND") == nullptr);
    // Saved variables that cannot be put back refuse the operation and fail the firing after
    // it: a trigger that may refuse must never be skipped with success.
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c", nullptr, 0, t.element, t.main, 0, nullptr,
                                 0, "", &rec.info, 0, &session),
                   0);
    char **bad = static_cast<char **>(stg_alloc(session->area, 2 * sizeof(char *)));
    bad[0] = stg_area_strdup(session->area, "QUILLON_NO_ASSIGNMENT");
    bad[1] = nullptr;
    session->restore_env = bad;
    CHILD_CHECK(trig_fire_pre_triggers(o.h, &session) != 0);
    // The post firing is called directly, since checkout_road would stop after the failed pre
    // firing.
    CHILD_CHECK(trig_fire_post_triggers(o.h, &session, 0) != 0);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Bad trigger session magic number: \"dead\""));
  EXPECT_THAT(r.err, HasSubstr("Unable to set trigger environment variable \"QUILLON_NO_ASSIGNMENT\""));
}

}  // namespace trig_fire_test
}  // namespace
