// Road 4: a snapshot view whose rules carry load rules, made into a workspace and
// loaded from the VOB (each file byte for byte the checked-in data); a version checked in
// through the dynamic view, which the next update follows and its log names; a hijacked file
// kept and reported; a load rule taken out, whose file the update removes.  Its refusal: an
// update of a workspace whose load another process holds, with nothing of the workspace or the
// VOB changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ks/sysutl.h"
#include "road_cspec_steps.h"
#include "road_snapshot_steps.h"
#include "roads_scene.h"
#include "view/ws/ws.h"
#include "view/ws/ws_cspec.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_scope.h"
#include "vob/api/vob_elem.h"

namespace {
namespace road_snapshot_test {

using ::testing::HasSubstr;
using namespace roads;

// The rules of the snapshot view: every checkout first, then \main's latest; three files loaded.
constexpr char kRules[] =
    "element * CHECKEDOUT\n"
    "element * /main/LATEST\n"
    "load \\road\\d\\f.c\n"
    "load \\road\\d\\g.c\n"
    "load \\road\\d\\h.c\n";

// A line of an update log: the key padded to 24 columns, a blank, then `values` at its start.
bool logged(const std::string &log, const std::string &key, const std::string &values) {
  std::string line = key;
  line.resize(24, ' ');
  return ("\n" + log).find("\n" + line + " " + values) != std::string::npos;
}

// The road's VOB: d\f.c, d\g.c and d\h.c with their data (each "<name> at one\n" in its
// \main\1), made through the dynamic view; the snapshot view served beside it with the road's
// rules installed, and its workspace made at C:\ws.
struct Ground {
  Tree t;
  tbs_dbid_t h = 0, h_main = 0;
  Snapshot snap;
  ws_handle_t *ws = nullptr;
  Ground() = default;
  Ground(const Ground &) = delete;
  Ground &operator=(const Ground &) = delete;
  ~Ground() { (void)ws_free_handle(&ws); }
};
tbs_status_t lay(Scene &s, Ground &g) {
  tbs_status_t st = vob_in_view(s);
  if (st == 0) st = make_tree(s, g.t);
  tbs_dbid_t ck = 0, made = 0;
  if (st == 0) st = check_out(s, "d", g.t.d, g.t.d_main, &ck);
  if (st == 0) st = make_element(s, ck, "h.c", "text_file", &g.h);
  if (st == 0) st = check_in(s, "d", g.t.d, g.t.d_main, &made);
  if (st == 0) st = vob_elem_get_main_branch(s.vob, g.h, &g.h_main);
  if (st == 0) st = reload_view(s);
  const struct {
    const char *name;
    tbs_dbid_t elem, main;
  } files[] = {{"f.c", g.t.f, g.t.f_main}, {"g.c", g.t.g, g.t.g_main}, {"h.c", g.h, g.h_main}};
  for (const auto &f : files)
    if (st == 0)
      st = new_version(s, std::string("d\\") + f.name, f.elem, f.main,
                       std::string(f.name) + " at one\n", &made);
  if (st == 0) st = serve_snapshot(s, g.snap);
  if (st == 0) {
    put_on_c(s, "cs\\snap.cs", kRules);
    st = view_set_spec(g.snap.view, "C:\\cs\\snap.cs");
  }
  if (st == 0) st = ws_create("C:\\ws", g.snap.view, 0, 0, &g.ws);
  return st == 0 && g.ws == nullptr ? TBS_ST_ERROR : st;
}

// An update of the whole workspace with its log at C:\<log>, outside the workspace; the log's
// text.
std::string update(Scene &s, ws_handle_t *ws, const std::string &log, tbs_status_t *st) {
  *st = ws_set_load_logfile(ws, ("C:\\" + log).c_str());
  if (*st == 0) *st = ws_load_scopes(ws, nullptr, 0);
  return qltest::read_file(s.root + "/drive_c/" + log);
}

class RoadSnapshot : public RoadsReachingStorage {};

TEST_F(RoadSnapshot, LoadUpdateHijackAndUnload) {
  const auto r = on_road([&](Scene &s) {
    Ground g;
    CHILD_CHECK_EQ(lay(s, g), 0);
    ws_handle_t *ws = g.ws;
    const std::string tree = s.root + "/drive_c/ws/road/d";

    // The first load places every file as its version holds it, read-only.
    tbs_status_t st = -1;
    const std::string first = update(s, ws, "first.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    for (const std::string name : {"f.c", "g.c", "h.c"}) {
      CHILD_CHECK_EQ(qltest::read_file(tree + "/" + name), name + " at one\n");
      CHILD_CHECK(logged(first, "New:", "road\\d\\" + name + " \\main\\1 "));
      struct stat sb {};
      CHILD_CHECK_EQ(::stat((tree + "/" + name).c_str(), &sb), 0);
      CHILD_CHECK_EQ(sb.st_mode & 0222, 0u);
    }

    // A version of f.c checked in through the dynamic view: the update replaces f.c alone.
    tbs_dbid_t f2 = 0;
    CHILD_CHECK_EQ(new_version(s, "d\\f.c", g.t.f, g.t.f_main, "f.c at two, longer\n", &f2), 0);
    CHILD_CHECK_EQ(view_reload_spec(ws_get_view_handle(ws, 0)), 0);
    const std::string second = update(s, ws, "second.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK_EQ(qltest::read_file(tree + "/f.c"), "f.c at two, longer\n");
    CHILD_CHECK(logged(second, "Updated:", "road\\d\\f.c \\main\\1 \\main\\2"));
    CHILD_CHECK(second.find("road\\d\\g.c") == std::string::npos);

    // g.c hijacked: kept as the user left it, and reported.  (Its size tells: the road runs
    // within the second its versions were made, so their times cannot.)
    CHILD_CHECK_EQ(::chmod((tree + "/g.c").c_str(), 0644), 0);
    qltest::write_file(tree + "/g.c", "my own change to g.c\n");
    const std::string third = update(s, ws, "third.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK_EQ(qltest::read_file(tree + "/g.c"), "my own change to g.c\n");
    CHILD_CHECK(logged(third, "HijackedPreserved:", "road\\d\\g.c"));

    // h.c's load rule taken out: the update removes h.c and keeps the others.
    const char *const kept[] = {"\\road\\d\\f.c", "\\road\\d\\g.c"};
    CHILD_CHECK_EQ(view_replace_scopes(ws_get_view_handle(ws, 0), 2, kept), 0);
    const std::string fourth = update(s, ws, "fourth.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(logged(fourth, "UnloadDeleted:", "road\\d\\h.c"));
    CHILD_CHECK(!std::filesystem::exists(tree + "/h.c"));
    CHILD_CHECK_EQ(qltest::read_file(tree + "/f.c"), "f.c at two, longer\n");
    CHILD_CHECK_EQ(qltest::read_file(tree + "/g.c"), "my own change to g.c\n");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.out, HasSubstr("Keeping hijacked object \"road\\d\\g.c\" - base \"\\main\\1\".\n"));
}

// Another process began an update of the workspace and still holds it: an update from here is
// refused with the holder's process named, and leaves the workspace tree and the VOB as they
// were.
TEST_F(RoadSnapshot, AnUpdateAnotherProcessHoldsIsRefused) {
  const auto r = on_road([&](Scene &s) {
    Ground g;
    CHILD_CHECK_EQ(lay(s, g), 0);
    ws_handle_t *ws = g.ws;
    tbs_status_t st = -1;
    (void)update(s, ws, "first.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    const std::string tree = s.root + "/drive_c/ws";
    const std::string files = tree_text(tree), digest = s.digest();

    // The other process begins its session and leaves without ending it.
    const pid_t other = ::fork();
    if (other == 0) {
      ws_handle_t *session = nullptr;
      ws_dflt_observer_t dflt;
      ws_init_default_observer(&dflt);
      _exit(ws_begin_load_session(ws, &dflt, 1, 0, &session) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    CHILD_CHECK_EQ(::waitpid(other, &wstatus, 0), other);
    CHILD_CHECK(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    std::fprintf(stderr, "--- refused (process %d) ---\n", int(other));
    const std::string log = update(s, ws, "refused.updt", &st);
    CHILD_CHECK_EQ(st, TBS_ST_ERROR);
    CHILD_CHECK_EQ(tree_text(tree), files);
    CHILD_CHECK_EQ(s.digest(), digest);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  const size_t from = r.err.find("--- refused (process ");
  ASSERT_NE(from, std::string::npos);
  const std::string pid = r.err.substr(from + 21, r.err.find(')', from) - from - 21);
  const std::string after = r.err.substr(from);
  EXPECT_THAT(after, HasSubstr("A snapshot view update is in progress (since "));
  EXPECT_THAT(after, HasSubstr(" (process " + pid + ")).\n"));
  EXPECT_THAT(after, HasSubstr("Unable to begin snapshot view update session.\n"));
}

}  // namespace road_snapshot_test
}  // namespace
