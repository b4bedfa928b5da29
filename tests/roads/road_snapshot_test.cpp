// Road 4: a snapshot view whose config spec carries load rules, made into a workspace and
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

namespace {
namespace road_snapshot_test {

using ::testing::HasSubstr;
using namespace roads;

// The rules of the snapshot view: every checkout first, then \main's latest; three files loaded.
constexpr char kSpec[] =
    "element * CHECKEDOUT\n"
    "element * /main/LATEST\n"
    "load \\road\\a.c\n"
    "load \\road\\b.c\n"
    "load \\road\\c.c\n";

// A line of an update log: the key padded to 24 columns, a blank, then `values` at its start.
bool logged(const std::string &log, const std::string &key, const std::string &values) {
  std::string line = key;
  line.resize(24, ' ');
  return ("\n" + log).find("\n" + line + " " + values) != std::string::npos;
}

// The road's VOB: a.c, b.c and c.c with their data, seen through the dynamic view; the snapshot
// view served beside it with the road's config spec installed.
struct Ground {
  std::vector<Made> files;
  Snapshot snap;
};
tbs_status_t lay(Scene &s, Ground &g) {
  tbs_status_t st = vob_in_view(s);
  if (st == 0) st = make_files(s, {"a.c", "b.c", "c.c"}, &g.files);
  for (Made &m : g.files)
    if (st == 0) st = add_version(s, m, m.name + " at one\n");
  if (st == 0) st = serve_snapshot(s, g.snap);
  if (st == 0) {
    put_c(s, "cs\\snap.cs", kSpec);
    st = view_set_spec(g.snap.view, "C:\\cs\\snap.cs");
  }
  return st;
}

// An update of the whole workspace with its log at C:\<log>, outside the workspace; the log's
// text.
std::string update(Scene &s, ws_handle_t *ws, const std::string &log, tbs_status_t *st) {
  *st = ws_set_load_logfile(ws, ("C:\\" + log).c_str());
  if (*st == 0) *st = ws_load_scopes(ws, nullptr, 0);
  return qltest::read_file(s.root + "/drive_c/" + log);
}

class RoadSnapshot : public RoadsTest {};

TEST_F(RoadSnapshot, LoadUpdateHijackAndUnload) {
  const auto r = on_road([&](Scene &s) {
    Ground g;
    CHILD_CHECK_EQ(lay(s, g), 0);
    if (g.files.size() != 3) return 1;
    ws_handle_t *ws = nullptr;
    CHILD_CHECK_EQ(ws_create("C:\\ws", g.snap.view, 0, 0, &ws), 0);
    if (ws == nullptr) return 1;
    g.snap.view = nullptr;  // the handle's now
    const std::string tree = s.root + "/drive_c/ws/road";

    // The first load places every file as its version holds it, read-only.
    tbs_status_t st = -1;
    const std::string first = update(s, ws, "first.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    for (const Made &m : g.files) {
      CHILD_CHECK_EQ(qltest::read_file(tree + "/" + m.name), m.name + " at one\n");
      CHILD_CHECK(logged(first, "New:", "road\\" + m.name + " \\main\\1 "));
      struct stat sb {};
      CHILD_CHECK_EQ(::stat((tree + "/" + m.name).c_str(), &sb), 0);
      CHILD_CHECK_EQ(sb.st_mode & 0222, 0u);
    }

    // A version of a.c checked in through the dynamic view: the update replaces a.c alone.
    CHILD_CHECK_EQ(add_version(s, g.files[0], "a.c at two, longer\n"), 0);
    CHILD_CHECK_EQ(view_reload_spec(ws_get_view_handle(ws, 0)), 0);
    const std::string second = update(s, ws, "second.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK_EQ(qltest::read_file(tree + "/a.c"), "a.c at two, longer\n");
    CHILD_CHECK(logged(second, "Updated:", "road\\a.c \\main\\1 \\main\\2"));
    CHILD_CHECK(second.find("road\\b.c") == std::string::npos);

    // b.c hijacked: kept as the user left it, and reported.
    CHILD_CHECK_EQ(::chmod((tree + "/b.c").c_str(), 0644), 0);
    qltest::write_file(tree + "/b.c", "my own b.c\n");
    const std::string third = update(s, ws, "third.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK_EQ(qltest::read_file(tree + "/b.c"), "my own b.c\n");
    CHILD_CHECK(logged(third, "HijackedPreserved:", "road\\b.c"));

    // c.c's load rule taken out: the update removes c.c and keeps the others.
    const char *const kept[] = {"\\road\\a.c", "\\road\\b.c"};
    CHILD_CHECK_EQ(view_replace_scopes(ws_get_view_handle(ws, 0), 2, kept), 0);
    const std::string fourth = update(s, ws, "fourth.updt", &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(logged(fourth, "UnloadDeleted:", "road\\c.c"));
    CHILD_CHECK(!std::filesystem::exists(tree + "/c.c"));
    CHILD_CHECK_EQ(qltest::read_file(tree + "/a.c"), "a.c at two, longer\n");
    CHILD_CHECK_EQ(qltest::read_file(tree + "/b.c"), "my own b.c\n");
    (void)ws_free_handle(&ws);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.out, HasSubstr("Keeping hijacked object \"road\\b.c\" - base \"\\main\\1\".\n"));
}

// Another process began an update of the workspace and still holds it: an update from here is
// refused with the holder's process named, and leaves the workspace tree, the view's load
// records and the VOB as they were.
TEST_F(RoadSnapshot, AnUpdateAnotherProcessHoldsIsRefused) {
  const auto r = on_road([&](Scene &s) {
    Ground g;
    CHILD_CHECK_EQ(lay(s, g), 0);
    ws_handle_t *ws = nullptr;
    CHILD_CHECK_EQ(ws_create("C:\\ws", g.snap.view, 0, 0, &ws), 0);
    if (ws == nullptr) return 1;
    g.snap.view = nullptr;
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
    (void)ws_free_handle(&ws);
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
