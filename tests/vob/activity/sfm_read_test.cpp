// Project-model reads against hostA's database stand-in: info records and what builds on
// them, by area; counted lists and their releases; batch cursors, recursive ones included;
// the four ways a database "not found" is taken; the traced names; the argument checks made
// before any request; and the seven message tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"
#include "tbs/tbs_uuid.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/sfm_activity.h"
#include "vob/activity/sfm_baseline.h"
#include "vob/activity/sfm_component.h"
#include "vob/activity/sfm_folder.h"
#include "vob/activity/sfm_project.h"
#include "vob/activity/sfm_stream.h"
#include "vob/activity/sfm_timeline.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"

namespace {
namespace sfm_test {

using vobtest::Servers;
using Rows = vobdb::SfmRows;

// Meta-type numbers as the seeded objects and the records' mtype fields carry them. Views have no
// name here: they are seeded with the bare number 42.
constexpr vob_mtype_t kComponent = 35, kFolder = 36, kProject = 37, kActivity = 38, kStream = 39,
                      kTimeline = 40, kBaseline = 41;

// Folders root -> f1 -> f2; projects p1 (root) and p2 (f2); streams s1 under p1 (its
// integration stream), s2 and s4 under s1, s3 under s2; activities a1 (s2: headline, count
// 3, five change-set entries), a2 (s3: no headline, count 2 of 2), a3 (s1, set in view v1);
// timeline t1 of s1 with three entries; component c1 with two baselines, baseline b1 of c1
// and b2 of t1; views v1 and v2 associated with s1.
struct World {
  // Ids of the seeded objects. Expected lists below are written in the order these objects are
  // seeded, or depth first for the recursive cursors, so a new object or another parent link in
  // the world changes the wanted ids of several tests.
  db_dbid_t root = 0, f1 = 0, f2 = 0, p1 = 0, p2 = 0;
  db_dbid_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  db_dbid_t a1 = 0, a2 = 0, a3 = 0, t1 = 0, c1 = 0, b1 = 0, b2 = 0;
  db_dbid_t v1 = 0, v2 = 0;
};

// Puts n into time_low and leaves the other fields zero, so two uuids differ just when their n
// does. The view tests therefore compare time_low alone.
tbs_uuid_t uuid_of(uint32_t n) {
  tbs_uuid_t u{};
  u.time_low = n;
  return u;
}

// World to read, handle to read it through, and the request log that tells what a call sent. A
// test calls world() first, then handle(), which empties the log, so that seeding and warming up
// do not show in the counts.
class SfmRead : public objtest::ObjTest {
 protected:
  // Objects come first and their rows after, because the rows refer to one another by the ids that
  // seeding returns. The result is a plain set of ids and stays usable after the lock is gone.
  static World world(Servers &s) {
    World w;
    w.root = seed(s, kFolder, "RootFolder");
    w.f1 = seed(s, kFolder, "f1");
    w.f2 = seed(s, kFolder, "f2");
    w.p1 = seed(s, kProject, "p1");
    w.p2 = seed(s, kProject, "p2");
    w.s1 = seed(s, kStream, "p1_integration");
    w.s2 = seed(s, kStream, "s2");
    w.s3 = seed(s, kStream, "s3");
    w.s4 = seed(s, kStream, "s4");
    w.a1 = seed(s, kActivity, "a1");
    w.a2 = seed(s, kActivity, "a2");
    w.a3 = seed(s, kActivity, "a3");
    w.t1 = seed(s, kTimeline, "t1");
    w.c1 = seed(s, kComponent, "c1");
    w.b1 = seed(s, kBaseline, "b1");
    w.b2 = seed(s, kBaseline, "b2");
    w.v1 = seed(s, 42, "v1");
    w.v2 = seed(s, 42, "v2");
    // Held until the function returns, so the whole model below is put in place under one lock.
    auto g = s.db.lock();
    Rows &m = s.vob->sfm;
    // A folder row holds its parent, and the root has 0. A project row holds its folder and then
    // its template mark, so p2 is a template in f2 and p1 an ordinary project in the root.
    m.folders[w.root] = {0};
    m.folders[w.f1] = {w.root};
    m.folders[w.f2] = {w.f1};
    m.projects[w.p1] = {w.root, false};
    m.projects[w.p2] = {w.f2, true};
    // The parent's meta-type goes in beside its id because a stream may hang under a project or
    // under another stream, and the id alone would not say which.
    auto stream = [&](db_dbid_t id, db_dbid_t parent, vob_mtype_t mtype, const char *cspec) {
      Rows::Stream r;
      r.parent = parent;
      r.parent_mtype = mtype;
      r.cspec = cspec;
      m.streams[id] = r;
    };
    // s1 is the one stream whose parent is a project. This is why asking for its parent stream
    // gives s1 itself further down, while s3 gives s2.
    stream(w.s1, w.p1, kProject, "element * /main/LATEST\n");
    stream(w.s2, w.s1, kStream, "element * .../s2/LATEST\n");
    stream(w.s3, w.s2, kStream, "");
    stream(w.s4, w.s1, kStream, "");
    // Set after stream() has run, since that lambda assigns a whole new row and would wipe views
    // put there earlier. The headline and the view of the activities are set late for the same
    // reason.
    m.streams[w.s1].views = {w.v1, w.v2};
    // Builds a change set whose first modcnt entries have kind 1 and whose remaining ones have
    // kind 2. For a1, with count 3 and 5 entries, the kinds are 1, 1, 1, 2, 2, the times 1000 to
    // 1004 and the version ids 500 to 504.
    auto activity = [&](db_dbid_t id, db_dbid_t stream_id, uint32_t modcnt, size_t entries) {
      Rows::Activity a;
      a.stream = stream_id;
      a.modcnt = modcnt;
      // An arbitrary value that the info record must bring back unchanged in dbid2.
      a.state = 77;
      for (size_t i = 0; i < entries; ++i)
        a.cset.push_back({time_t(1000 + i), int32_t(i < modcnt ? 1 : 2), db_dbid_t(500 + i)});
      m.activities[id] = a;
    };
    activity(w.a1, w.s2, 3, 5);
    m.activities[w.a1].headline = "fix the build";
    activity(w.a2, w.s3, 2, 2);
    activity(w.a3, w.s1, 0, 0);
    m.activities[w.a3].view = w.v1;
    // Entries are time, kind and object. 600 and 601 are bare numbers with no seeded object behind
    // them, while the third entry is the real baseline b2, which gives s1 a baseline to be found
    // through its timeline.
    m.timelines[w.t1] = {w.s1, {{10, 1, 600}, {20, 2, 601}, {30, 3, w.b2}}};
    // Pairs of time and baseline. 900 is again a bare number, enough for a list that returns ids
    // without looking them up.
    m.components[w.c1] = {{100, w.b1}, {200, 900}};
    // The activity counts repeat those of the activity rows, 3 for a1 and 2 for a2. They are
    // stored separately, so a change to one place does not carry over to the other.
    m.baselines[w.b1] = {w.c1, kComponent, "deps of b1", "first baseline", {{w.a1, 3}, {w.a2, 2}}};
    // Its parent is a timeline instead of a component, and its activity list is empty, which the
    // list test uses for the release of an empty array.
    m.baselines[w.b2] = {w.t1, kTimeline, "", "on the timeline", {}};
    // The uuid table behind the view listing: a stream row holds view ids, and each must be found
    // here to be turned into its uuid.
    s.vob->queries.views[w.v1] = {uuid_of(0x1111), "hostA", "/views/v1"};
    s.vob->queries.views[w.v2] = {uuid_of(0x2222), "hostA", "/views/v2"};
    return w;
  }

  // Enables the caches and asks once whether the VOB is replicated before clearing the log, so
  // that whatever these two calls send is not counted against the read under test. Returns null
  // when registration fails, which the tests check before going on.
  static vobh_t handle(Servers &s) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    (void)map_all_cache_action(h, VOB_CACHE_ENABLE, 0);
    int flag = 0;
    (void)map_is_replicated(h, &flag);
    s.db.server().clear_requests();
    return h;
  }
  // The handle's facts marked stale, so that its next transaction starts at the server (322)
  // and ends there (80 committed, 81 aborted); requests forgotten.
  static void fresh(Servers &s, vobh_t h) {
    h->vob_info_stale = 1;
    s.db.server().clear_requests();
  }
  // Procedure numbers in the order they were sent since the log was last cleared.
  static std::vector<uint32_t> sent(Servers &s) {
    std::vector<uint32_t> out;
    for (const auto &q : s.db.server().requests()) out.push_back(q.proc);
    return out;
  }
  static size_t count_of(const std::vector<uint32_t> &procs, uint32_t proc) {
    return size_t(std::count(procs.begin(), procs.end(), proc));
  }
};

// What the library prints on either stream while it lives.
class Capture {
 public:
  // Remembers the redirection in force and then sends both output streams to this object. The
  // pointer to itself is handed out here, so the object must stay where it is until the destructor
  // has put the old redirection back.
  Capture() {
    imsg_get_redirect_info(&out_, &out_data_, &err_, &err_data_);
    imsg_redirect_output(&Capture::append, this, &Capture::append, this);
  }
  ~Capture() { imsg_redirect_output(out_, out_data_, err_, err_data_); }
  // A copy would share the saved redirection and restore it a second time, while the registered
  // pointer would still name the first object.
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  // Swaps the text out, so the buffer is empty afterwards and a second call returns just what was
  // printed in between.
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }

 private:
  // Takes a plain function's shape because the redirection accepts a function and a data pointer.
  // The data pointer is the Capture given in the constructor.
  static int append(void *data, const char *text) {
    static_cast<Capture *>(data)->text_ += text;
    return 0;
  }
  // Both streams land here in the order of printing, so a test cannot tell from the text which
  // stream a message used.
  std::string text_;
  imsg_append_proc_t out_ = nullptr, err_ = nullptr;
  void *out_data_ = nullptr, *err_data_ = nullptr;
};

// Traces `subsystem` at `level` while it lives.
class Traced {
 public:
  // The destructor sets the verbosity to 0 instead of the former level and leaves the subsystem
  // name as it is. Nested objects would therefore end the outer trace early; the tests keep one
  // alive at a time.
  Traced(const char *subsystem, int level) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(level);
  }
  ~Traced() { imsg_set_trace_verbosity(0); }
  Traced(const Traced &) = delete;
  Traced &operator=(const Traced &) = delete;
};

// Reports the text and then has the value 1 through the comma operator, so "return
// CHILD_FAIL(...)" ends the test body with a failing status. The table loops use it to name the
// row that went wrong, which a bare CHILD_CHECK could not.
#define CHILD_FAIL(what) (::qltest::child_check_failed(__FILE__, __LINE__, (what), "", ""), 1)

std::string procs_text(const std::vector<uint32_t> &procs) {
  std::string out;
  for (uint32_t p : procs) out += std::to_string(p) + " ";
  return out;
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The message that sets the second way of taking "not found" apart from the first, where the
// status is the same 1002 but nothing is printed.
constexpr const char kMissingData[] =
    "Unable to continue list operation due to missing data. Please try again.";

TEST(SfmMsgs, TheSevenTablesToldApartBySubsystem) {
  // index is the position in the table and id the message number found there. They differ where
  // numbers are skipped: position 12 of the activity table holds message 14, and position 17 holds
  // 22.
  struct Row {
    const imsg_msg_table_t *table;
    const char *subsystem;
    int set, count, index, id;
    const char *text;
  };
  // Set numbers do not identify a table: component and project both have set 76 with 7 messages,
  // and folder and timeline share set 80 with 11 and 4. The subsystem string is what tells them
  // apart, so it is checked along with the rest.
  const Row rows[] = {
      {_sfm_activity_vob_msg_table_adr(), "vob/activity", 75, 18, 12, 14,
       "Change set modification count set to %u."},
      {_sfm_activity_vob_msg_table_adr(), "vob/activity", 75, 18, 17, 22,
       "State transitioned from \"%s\" to \"%s\".\n"},
      {_sfm_component_vob_msg_table_adr(), "vob/component", 76, 7, 6, 7,
       "Object not found in component baseline list (component dbid:%lu, obj dbid:%lu)\n"},
      {_sfm_project_vob_msg_table_adr(), "vob/project", 76, 7, 6, 7,
       "Project \"%s\" is already in \"%s\".\n"},
      {_sfm_baseline_vob_msg_table_adr(), "vob/baseline", 77, 4, 0, 1,
       "Trouble generating name from format \"%s\".\n"},
      {_sfm_stream_vob_msg_table_adr(), "vob/stream", 78, 5, 3, 7,
       "Destroyed stream internal folder \"%s\".\n"},
      {_sfm_folder_vob_msg_table_adr(), "vob/folder", 80, 11, 3, 4,
       "Cycles not allowed in folder tree (folder \"%s\" is an ancetor of folder \"%s\").\n"},
      {_sfm_timeline_vob_msg_table_adr(), "vob/timeline", 80, 4, 3, 5,
       "Object not found in timeline list (timeline dbid:%lu, obj dbid:%lu)\n"},
  };
  for (const Row &r : rows) {
    // An ASSERT, since the next lines read through the pointer.
    ASSERT_NE(r.table, nullptr) << r.subsystem;
    EXPECT_STREQ(r.table->library, "vob_lib");
    EXPECT_STREQ(r.table->subsystem, r.subsystem);
    EXPECT_EQ(r.table->set, r.set) << r.subsystem;
    // Stops the test on a wrong count before ids and texts are indexed, because r.index was chosen
    // for a table of exactly this size.
    ASSERT_EQ(r.table->count, r.count) << r.subsystem;
    EXPECT_EQ(r.table->ids[r.index], r.id) << r.subsystem;
    EXPECT_STREQ(r.table->texts[r.index], r.text) << r.subsystem;
  }
}

// Every missing handle, object or result place is 1072 under the traced name, before any
// request; a cursor with a null count never makes its cursor record.
TEST_F(SfmRead, MissingArgumentsAreRefusedBeforeAnyRequest) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    // The null area is refused where a read has texts or an array to place. The heap area is used
    // in rows that test some other missing argument.
    const stg_area_t heap = STG_AREA_HEAP, none = STG_AREA_NULL;
    // One cursor variable serves all the rows, so a single cursor made by mistake would still be
    // visible after the loop.
    ob_cursor_t *c = nullptr;
    tbs_dbid_t ids[4];
    tbs_uuid_t uuids[4];
    vob_sfm_activity_modcount_t mods[4];
    vob_sfm_activity_info_t ai{};
    vob_sfm_baseline_info_t bi{};
    vob_sfm_stream_info_t si{};
    vob_sfm_activity_cset_t *cset = nullptr;
    vob_baseline_t *bls = nullptr;
    vob_timeline_t *tl = nullptr;
    vob_sfm_activity_modcount_t *bcs = nullptr;
    int yes = 0;
    int32_t n = 0;
    char *text = nullptr;
    struct Case {
      // The name expected in the message. Two rows differ from the function they call:
      // sfm_activity_task_get_acts reports as sfm_activity_task_get_tasks, and
      // sfm_stream_has_child_baselines as sfm_stream_has_child_baslines.
      const char *name;
      std::function<tbs_status_t()> call;
    };
    // A row spoils its call by a null handle, a zero id, the null area or a null result place. The
    // task row lacks both the task's name and its id; a name without an id is accepted, as a later
    // test shows with "T1".
    const std::vector<Case> cases = {
        {"sfm_activity_get_info", [&] { return sfm_activity_get_info(nullptr, w.a1, heap, &ai); }},
        {"sfm_activity_get_info", [&] { return sfm_activity_get_info(h, 0, heap, &ai); }},
        {"sfm_activity_get_info", [&] { return sfm_activity_get_info(h, w.a1, none, &ai); }},
        {"sfm_activity_get_headline", [&] { return sfm_activity_get_headline(h, w.a1, none, &text); }},
        {"sfm_activity_get_changeset", [&] { return sfm_activity_get_changeset(h, w.a1, none, &cset, &n); }},
        {"sfm_activity_get_changeset", [&] { return sfm_activity_get_changeset(h, w.a1, heap, nullptr, &n); }},
        {"sfm_activity_get_changeset", [&] { return sfm_activity_get_changeset(h, w.a1, heap, &cset, nullptr); }},
        {"sfm_activity_get_view", [&] { return sfm_activity_get_view(h, 0, ids); }},
        {"sfm_activity_task_get_tasks", [&] { return sfm_activity_task_get_acts(h, nullptr, nullptr, &c, 4, ids, &n); }},
        {"sfm_activity_next_activities_all", [&] { return sfm_activity_next_activities_all(h, &c, 4, ids, nullptr); }},
        {"sfm_baseline_get_info", [&] { return sfm_baseline_get_info(h, w.b1, none, &bi); }},
        {"sfm_baseline_get_cset_list", [&] { return sfm_baseline_get_cset_list(h, w.b1, heap, &bcs, nullptr); }},
        {"sfm_component_get_baseline", [&] { return sfm_component_get_baseline(h, w.c1, none, &bls, &n); }},
        {"sfm_timeline_get_timelines", [&] { return sfm_timeline_get_timelines(h, w.t1, heap, nullptr, &n); }},
        {"sfm_timeline_get_stream", [&] { return sfm_timeline_get_stream(h, w.t1, nullptr); }},
        {"sfm_folder_has_children", [&] { return sfm_folder_has_children(h, w.f1, nullptr); }},
        {"sfm_folder_next_folders_all", [&] { return sfm_folder_next_folders_all(h, &c, 4, ids, nullptr); }},
        {"sfm_folder_get_child_folders", [&] { return sfm_folder_get_child_folders(h, w.root, &c, 1, 4, ids, nullptr); }},
        {"sfm_folder_get_child_projects", [&] { return sfm_folder_get_child_projects(h, 0, &c, 0, 4, ids, &n); }},
        {"sfm_folder_get_child_projects", [&] { return sfm_folder_get_child_projects(h, w.f1, &c, 1, 4, ids, nullptr); }},
        {"sfm_folder_get_project_templates", [&] { return sfm_folder_get_project_templates(h, w.f1, &c, 0, 4, ids, nullptr); }},
        {"sfm_stream_get_info", [&] { return sfm_stream_get_info(h, w.s1, none, &si); }},
        {"sfm_stream_get_project", [&] { return sfm_stream_get_project(h, w.s1, nullptr); }},
        {"sfm_stream_get_parent_stream", [&] { return sfm_stream_get_parent_stream(h, w.s1, nullptr); }},
        {"sfm_stream_get_cspec", [&] { return sfm_stream_get_cspec(h, w.s1, nullptr); }},
        {"sfm_stream_has_children", [&] { return sfm_stream_has_children(h, w.s1, nullptr); }},
        {"sfm_stream_has_child_activities", [&] { return sfm_stream_has_child_activities(h, w.s1, nullptr); }},
        {"sfm_stream_has_child_streams", [&] { return sfm_stream_has_child_streams(h, w.s1, nullptr); }},
        {"sfm_stream_has_child_baslines", [&] { return sfm_stream_has_child_baselines(h, w.s1, nullptr); }},
        {"sfm_stream_get_legacy_info", [&] { return sfm_stream_get_legacy_info(h, 0, ids, ids, ids); }},
        {"sfm_stream_next_streams_all", [&] { return sfm_stream_next_streams_all(h, &c, 4, ids, nullptr); }},
        {"sfm_stream_next_child_activities", [&] { return sfm_stream_next_child_activities(h, w.s1, &c, 4, ids, nullptr); }},
        {"sfm_stream_next_child_activities_modcount", [&] { return sfm_stream_next_child_activities_modcount(h, w.s1, &c, 4, mods, nullptr); }},
        {"sfm_stream_get_child_activities_rec", [&] { return sfm_stream_get_child_activities_rec(h, w.s1, &c, 4, ids, nullptr); }},
        {"sfm_stream_next_child_streams", [&] { return sfm_stream_next_child_streams(h, w.s1, 1, &c, 4, ids, nullptr); }},
        {"sfm_stream_next_timelines", [&] { return sfm_stream_next_timelines(h, w.s1, &c, 4, ids, nullptr); }},
        {"sfm_stream_next_views", [&] { return sfm_stream_next_views(h, w.s1, &c, 4, uuids, nullptr); }},
        {"sfm_project_next_projects_all", [&] { return sfm_project_next_projects_all(h, &c, 4, ids, nullptr); }},
        {"sfm_project_next_child_streams", [&] { return sfm_project_next_child_streams(h, w.p1, &c, 4, 1, ids, nullptr); }},
        {"sfm_project_next_child_stream_templates", [&] { return sfm_project_next_child_stream_templates(h, w.p1, &c, 4, ids, nullptr); }},
        {"sfm_project_get_parent", [&] { return sfm_project_get_parent(h, w.p1, nullptr); }},
        {"sfm_activity_free_info", [&] { return sfm_activity_free_info(h, nullptr); }},
        {"sfm_stream_free_info", [&] { return sfm_stream_free_info(h, nullptr); }},
    };
    (void)yes;
    (void)tl;
    // Argument checks must not depend on tracing, so the table runs once with it off and once at
    // level 1, where the kind check of the objects is active as well.
    for (int level : {0, 1}) {
      Traced t("vob", level);
      for (const Case &k : cases) {
        // Made anew for each call, with the request log cleared beside it, so that the message and
        // the silence on the wire both belong to this one row.
        Capture cap;
        s.db.server().clear_requests();
        const tbs_status_t st = k.call();
        const std::string said = cap.take();
        // The name is looked for with its closing quote. Without it
        // "sfm_stream_next_child_activities" would also match the message of the read whose name
        // goes on with "_modcount".
        if (st != TBS_ST_EINVAL ||
            !has(said, std::string("Invalid input arguments to \"") + k.name + "\"") ||
            !sent(s).empty())
          return CHILD_FAIL(std::string(k.name) + " at level " + std::to_string(level) + ": " +
                            std::to_string(st) + " " + said);
      }
    }
    // Many rows passed &c with a null count; a cursor record made before that check would show up
    // here or in the handle's count of open cursors.
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // A null change set is nothing to release.
    CHILD_CHECK_EQ(sfm_activity_free_changeset(h, nullptr, 0), 0);
    CHILD_CHECK(sent(s).empty());
    return 0;
  });
  // The body's return value arrives as the status, and the text it printed is shown on failure,
  // including the row named by CHILD_FAIL.
  EXPECT_EQ(r.status, 0) << r.err;
}

// Area 1 hands over the client's texts until the free routine; another area gets copies;
// the reads that build on a record take one field and open no transaction of their own.
TEST_F(SfmRead, InfoRecordsByArea) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    vob_sfm_activity_info_t ai{};
    CHILD_CHECK_EQ(sfm_activity_get_info(h, w.a1, STG_AREA_HEAP, &ai), 0);
    CHILD_CHECK(ai.name != nullptr && std::string(ai.name) == "fix the build");
    // The record's field names are general: for an activity dbid1 is its stream, value its
    // modification count and dbid2 its state.
    CHILD_CHECK(ai.dbid1 == w.s2 && ai.value == 3 && ai.dbid2 == 77);
    CHILD_CHECK_EQ(count_of(sent(s), 375), 1u);
    // No transaction may stay open although the texts are still held: releasing them is a separate
    // step that needs no server.
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(sfm_activity_free_info(h, &ai), 0);
    CHILD_CHECK(sent(s).empty());

    // Texts copied into this area are released by deleting it, so no free routine is called for
    // the next two records and their pointers end with the area.
    stg_area_t area = stg_create_area(512);
    vob_sfm_baseline_info_t bi{};
    CHILD_CHECK_EQ(sfm_baseline_get_info(h, w.b1, area, &bi), 0);
    // For a baseline dbid and mtype name the parent it belongs to, here the component c1; a
    // baseline of a timeline would carry that timeline and its meta-type.
    CHILD_CHECK(bi.dbid == w.c1 && bi.mtype == kComponent);
    CHILD_CHECK(std::string(bi.text1) == "deps of b1" && std::string(bi.text2) == "first baseline");
    vob_sfm_stream_info_t si{};
    CHILD_CHECK_EQ(sfm_stream_get_info(h, w.s2, area, &si), 0);
    // For a stream the name field carries the config spec, not the stream's name "s2".
    CHILD_CHECK(std::string(si.name) == "element * .../s2/LATEST\n" && si.dbid == w.s1 &&
                si.mtype == kStream);
    // The stream read accepts a null result place and succeeds, unlike its free routine, which
    // refuses a null record.
    CHILD_CHECK_EQ(sfm_stream_get_info(h, w.s2, STG_AREA_HEAP, nullptr), 0);

    // The headline: a copy in the area, none when the activity has none.
    char *headline = reinterpret_cast<char *>(1);
    // The pointer starts as a made-up address, so the check on null proves that the read clears it
    // for an activity without a headline instead of leaving it alone.
    CHILD_CHECK_EQ(sfm_activity_get_headline(h, w.a2, area, &headline), 0);
    CHILD_CHECK(headline == nullptr);
    CHILD_CHECK_EQ(sfm_activity_get_headline(h, w.a1, area, &headline), 0);
    CHILD_CHECK(headline != nullptr && std::string(headline) == "fix the build");
    stg_delete_area(&area);

    // One shape for reads that return a single id, so that the same loop can check value, requests
    // and transaction level for each.
    struct Field {
      const char *what;
      std::function<tbs_status_t(tbs_dbid_t *)> call;
      tbs_dbid_t want;
    };
    // The stream's project is found beyond the direct parent: s3 lies under s2, s2 under s1, and
    // s1 under p1, so p1 is the answer for s3.
    const Field fields[] = {
        {"activity's stream", [&](tbs_dbid_t *o) { return sfm_activity_get_parent(h, w.a1, o); }, w.s2},
        {"mod count", [&](tbs_dbid_t *o) {
           // The count is a uint32_t, so it goes through a local of its own type and is then
           // widened into the common id result.
           uint32_t c = 0;
           const tbs_status_t st = sfm_activity_get_mod_count(h, w.a2, &c);
           *o = c;
           return st;
         }, 2},
        {"integration stream's parent", [&](tbs_dbid_t *o) { return sfm_stream_get_parent_stream(h, w.s1, o); }, w.s1},
        {"dev stream's parent", [&](tbs_dbid_t *o) { return sfm_stream_get_parent_stream(h, w.s3, o); }, w.s2},
        {"stream's project", [&](tbs_dbid_t *o) { return sfm_stream_get_project(h, w.s3, o); }, w.p1},
        {"timeline's stream", [&](tbs_dbid_t *o) { return sfm_timeline_get_stream(h, w.t1, o); }, w.s1},
        {"folder's parent", [&](tbs_dbid_t *o) { return sfm_folder_get_parent(h, w.f2, o); }, w.f1},
        {"project's folder", [&](tbs_dbid_t *o) { return sfm_project_get_parent(h, w.p2, o); }, w.f2},
        {"activity's view", [&](tbs_dbid_t *o) { return sfm_activity_get_view(h, w.a3, o); }, w.v1},
    };
    for (const Field &f : fields) {
      tbs_dbid_t got = 12345;
      // Marks the handle stale again for each row, since otherwise the start of the transaction
      // need not reach the server and the count of 322 would prove nothing.
      fresh(s, h);
      const tbs_status_t st = f.call(&got);
      const auto procs = sent(s);
      // One read transaction: one start and one commit, nothing aborted.
      if (st != 0 || got != f.want || count_of(procs, 322) != 1 || count_of(procs, 81) != 0 ||
          h->tr_lvl != 0)
        return CHILD_FAIL(std::string(f.what) + ": " + std::to_string(st) + " " +
                          std::to_string(got) + " " + procs_text(procs));
    }
    struct Flag {
      const char *what;
      std::function<tbs_status_t(int *)> call;
      int want;
    };
    // The first two rows compare entries with the count: a1 has 5 entries over 3 and gives 1, a2
    // has 2 over 2 and gives 0. The folder f2 counts as having children through its project alone,
    // and s1 has a baseline because b2 belongs to its timeline t1.
    const Flag flags[] = {
        {"five entries over a count of three", [&](int *o) { return sfm_activity_cset_has_cos(h, w.a1, o); }, 1},
        {"count equal to the entries", [&](int *o) { return sfm_activity_cset_has_cos(h, w.a2, o); }, 0},
        {"a change set", [&](int *o) { return sfm_activity_has_changeset(h, w.a2, o); }, 1},
        {"an empty change set", [&](int *o) { return sfm_activity_has_changeset(h, w.a3, o); }, 0},
        {"folder with a folder", [&](int *o) { return sfm_folder_has_children(h, w.f1, o); }, 1},
        {"folder with a project only", [&](int *o) { return sfm_folder_has_children(h, w.f2, o); }, 1},
        {"stream with timelines", [&](int *o) { return sfm_stream_has_children(h, w.s1, o); }, 1},
        {"an empty stream", [&](int *o) { return sfm_stream_has_children(h, w.s4, o); }, 0},
        {"stream's activities", [&](int *o) { return sfm_stream_has_child_activities(h, w.s4, o); }, 0},
        {"stream's streams", [&](int *o) { return sfm_stream_has_child_streams(h, w.s2, o); }, 1},
        {"stream's baselines", [&](int *o) { return sfm_stream_has_child_baselines(h, w.s1, o); }, 1},
        {"project with streams", [&](int *o) { return sfm_project_has_children(h, w.p1, o); }, 1},
        {"project without", [&](int *o) { return sfm_project_has_children(h, w.p2, o); }, 0},
    };
    for (const Flag &f : flags) {
      // Neither 0 nor 1, so a read that succeeds without setting its result fails in both kinds of
      // row.
      int got = 7;
      const tbs_status_t st = f.call(&got);
      if (st != 0 || got != f.want)
        return CHILD_FAIL(std::string(f.what) + ": " + std::to_string(st) + " " +
                          std::to_string(got));
    }
    vob_sfm_project_info_t pi{};
    CHILD_CHECK_EQ(sfm_project_get_info(h, w.p2, &pi), 0);
    // dbid is the folder that holds the project and flag1 its template mark, which p2 has and p1
    // has not.
    CHILD_CHECK(pi.dbid == w.f2 && pi.flag1 != 0 && pi.flag2 == 0);

    // The config spec: a heap copy, cleared first.
    char *cspec = reinterpret_cast<char *>(1);
    CHILD_CHECK_EQ(sfm_stream_get_cspec(h, w.s1, &cspec), 0);
    CHILD_CHECK(cspec != nullptr && std::string(cspec) == "element * /main/LATEST\n");
    // This copy belongs to the caller whatever became of the record it was taken from, so it is
    // freed here directly.
    stg_free(cspec);
    cspec = reinterpret_cast<char *>(1);
    // An activity's id where a stream is wanted. The result must be null on this failure, so a
    // caller has nothing to free.
    CHILD_CHECK_EQ(sfm_stream_get_cspec(h, w.a1, &cspec), TBS_ST_NOT_FOUND);
    CHILD_CHECK(cspec == nullptr);
    tbs_dbid_t legacy[3] = {9, 9, 9};
    {
      // The block ends the lock before the next read goes to the same database.
      auto g = s.db.lock();
      s.vob->sfm.streams[w.s2].legacy = std::array<db_dbid_t, 3>{71, 72, 73};
    }
    // Each place is optional: the middle one is left out, so its 9 must survive while the other
    // two are overwritten with 71 and 73.
    CHILD_CHECK_EQ(sfm_stream_get_legacy_info(h, w.s2, &legacy[0], nullptr, &legacy[2]), 0);
    CHILD_CHECK(legacy[0] == 71 && legacy[1] == 9 && legacy[2] == 73);
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The four lists by area: area 1 the client's own array (an empty one too), another area a
// copy; the release of each.
TEST_F(SfmRead, ListsByArea) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    vob_sfm_activity_cset_t *cset = nullptr;
    int32_t n = -1;
    CHILD_CHECK_EQ(sfm_activity_get_changeset(h, w.a1, STG_AREA_HEAP, &cset, &n), 0);
    CHILD_CHECK(n == 5 && cset != nullptr);
    CHILD_CHECK(cset[0].time == 1000 && cset[0].kind == 1 && cset[0].ver_dbid == 500);
    // The fifth entry lies beyond the count of 3, hence kind 2, and is returned all the same: the
    // list holds every entry, not just the counted ones.
    CHILD_CHECK(cset[4].kind == 2 && cset[4].ver_dbid == 504);
    s.db.server().clear_requests();
    // Takes the length that came with the array, and like the release of a record sends nothing to
    // the server.
    CHILD_CHECK_EQ(sfm_activity_free_changeset(h, cset, n), 0);
    CHILD_CHECK(sent(s).empty());
    // An empty change set with area 1: the count 0 and whatever the client handed out.
    n = -1;
    // The array pointer is not checked, because for an empty list it may be whatever the client
    // handed out. What matters is that the release takes the pair as it came.
    CHILD_CHECK_EQ(sfm_activity_get_changeset(h, w.a3, STG_AREA_HEAP, &cset, &n), 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK_EQ(sfm_activity_free_changeset(h, cset, n), 0);

    stg_area_t area = stg_create_area(1024);
    vob_sfm_activity_modcount_t *mods = nullptr;
    // Copied into the area, so this array is not given to the free routine; deleting the area
    // further down releases it.
    CHILD_CHECK_EQ(sfm_baseline_get_cset_list(h, w.b1, area, &mods, &n), 0);
    CHILD_CHECK(n == 2 && mods[0].activity_dbid == w.a1 && mods[0].modcount == 3 &&
                mods[1].activity_dbid == w.a2 && mods[1].modcount == 2);
    vob_baseline_t *bls = nullptr;
    CHILD_CHECK_EQ(sfm_component_get_baseline(h, w.c1, STG_AREA_HEAP, &bls, &n), 0);
    CHILD_CHECK(n == 2 && bls[0].time == 100 && bls[0].baseline_dbid == w.b1 &&
                bls[1].baseline_dbid == 900);
    CHILD_CHECK_EQ(sfm_component_free_baseline(h, bls, n), 0);
    vob_timeline_t *tl = nullptr;
    CHILD_CHECK_EQ(sfm_timeline_get_timelines(h, w.t1, area, &tl, &n), 0);
    CHILD_CHECK(n == 3 && tl[1].time == 20 && tl[1].kind == 2 && tl[1].obj_dbid == 601 &&
                tl[2].obj_dbid == w.b2);
    // tl can be pointed at a new array without releasing the old one, which belongs to the area.
    // This second array comes from the client and has to go back through the free routine.
    CHILD_CHECK_EQ(sfm_timeline_get_timelines(h, w.t1, STG_AREA_HEAP, &tl, &n), 0);
    CHILD_CHECK_EQ(sfm_timeline_free_timeline(h, tl, n), 0);
    CHILD_CHECK_EQ(sfm_baseline_get_cset_list(h, w.b2, STG_AREA_HEAP, &mods, &n), 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK_EQ(sfm_baseline_free_cset_list(h, mods, n), 0);
    stg_delete_area(&area);
    // A list of an object the database does not know: the count cleared, the array none.
    n = 7;
    bls = reinterpret_cast<vob_baseline_t *>(8);
    // b1 is a baseline, not a component. Count and array were set to 7 and a made-up address, so
    // the next check shows that both are cleared on failure and that a caller may not find stale
    // values there.
    CHILD_CHECK(sfm_component_get_baseline(h, w.b1, STG_AREA_HEAP, &bls, &n) != 0);
    CHILD_CHECK(n == 0 && bls == nullptr && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Reads every batch of a listing of at most `maximum` a call; the ids in order.
template <class Next>
tbs_status_t drain(vobh_t h, int32_t maximum, std::vector<tbs_dbid_t> *out, Next next) {
  // A null cursor asks next to begin a listing; from then on next keeps its place in it and sets
  // it back to null at the end. The caller passes the same variable on each round.
  ob_cursor_t *c = nullptr;
  std::vector<tbs_dbid_t> batch(static_cast<size_t>(maximum));
  int calls = 0;
  // A short batch is no sign of the end, so the loop watches the cursor. Four ids read two at a
  // time may take a further call that brings none and ends the listing.
  do {
    int32_t n = -1;
    const tbs_status_t st = next(&c, maximum, batch.data(), &n);
    if (st != 0) {
      (void)ob_cursor_close(h, &c);
      // The cursor may still be open after a failure, so it is closed here, and the status of the
      // read is returned rather than that of the close.
      return st;
    }
    // Appended before the cursor is tested, so ids that arrive with the last call are kept.
    out->insert(out->end(), batch.begin(), batch.begin() + n);
  } while (c != nullptr && ++calls < 100);
  // Reached with a live cursor only after 100 calls. A listing that repeats itself then fails with
  // an error instead of hanging the test.
  return c == nullptr ? 0 : TBS_ST_ERROR;
}

// The cursors in batches, the recursive ones through every descendant depth first.
TEST_F(SfmRead, CursorsWalkChildrenAndDescendants) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    // Templates have the meta-type of ordinary projects and streams but get no project or stream
    // row. They appear in the template listings and must stay out of "every project" and "every
    // stream".
    const db_dbid_t pt = seed(s, kProject, "project template");
    const db_dbid_t st = seed(s, kStream, "stream template");
    {
      auto g = s.db.lock();
      // A project template hangs on a folder, a stream template on a project, and the two listings
      // below ask by exactly these parents.
      s.vob->sfm.project_templates[pt] = w.f1;
      s.vob->sfm.stream_templates[st] = w.p1;
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    using Ids = std::vector<tbs_dbid_t>;
    struct Case {
      const char *what;
      std::function<tbs_status_t(ob_cursor_t **, int32_t, tbs_dbid_t *, int32_t *)> next;
      Ids want;
    };
    // The place of the recursion flag differs: the stream and folder reads take it before the
    // maximum, the project read after it. Both are integers, so a swap would compile, and the call
    // would list at most 0 or 1 ids or recurse by the size of the batch.
    const Case cases[] = {
        {"child streams", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_stream_next_child_streams(h, w.s1, 0, c, m, a, n); }, {w.s2, w.s4}},
        {"descendant streams", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           // Depth first puts s3 before s4, although s4 is a direct child of s1 and s3 a
           // grandchild: s2 is followed down to its end before its sibling is taken.
           return sfm_stream_next_child_streams(h, w.s1, 1, c, m, a, n); }, {w.s2, w.s3, w.s4}},
        {"project's streams", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_project_next_child_streams(h, w.p1, c, m, 0, a, n); }, {w.s1}},
        {"project's streams, recursive", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_project_next_child_streams(h, w.p1, c, m, 1, a, n); }, {w.s1, w.s2, w.s3, w.s4}},
        {"stream templates", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_project_next_child_stream_templates(h, w.p1, c, m, a, n); }, {st}},
        {"stream's activities", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_stream_next_child_activities(h, w.s2, c, m, a, n); }, {w.a1}},
        {"activities, recursive", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           // A stream's own activities precede those of its children, so a3 of s1 comes first,
           // then a1 of s2, then a2 of s3. The ids themselves are seeded in another order, which
           // shows that the walk decides.
           return sfm_stream_get_child_activities_rec(h, w.s1, c, m, a, n); }, {w.a3, w.a1, w.a2}},
        {"timelines", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_stream_next_timelines(h, w.s1, c, m, a, n); }, {w.t1}},
        {"child folders", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_folder_get_child_folders(h, w.root, c, 0, m, a, n); }, {w.f1}},
        {"descendant folders", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_folder_get_child_folders(h, w.root, c, 1, m, a, n); }, {w.f1, w.f2}},
        {"folder's projects", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_folder_get_child_projects(h, w.root, c, 0, m, a, n); }, {w.p1}},
        {"projects, recursive", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           // p1 lies in the root itself and p2 two levels down in f2. f1 has no project between
           // them, so the walk must pass through a folder that yields nothing.
           return sfm_folder_get_child_projects(h, w.root, c, 1, m, a, n); }, {w.p1, w.p2}},
        {"project templates", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_folder_get_project_templates(h, w.f1, c, 0, m, a, n); }, {pt}},
        {"every folder", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_folder_next_folders_all(h, c, m, a, n); }, {w.root, w.f1, w.f2}},
        {"every project", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_project_next_projects_all(h, c, m, a, n); }, {w.p1, w.p2}},
        {"every stream", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_stream_next_streams_all(h, c, m, a, n); }, {w.s1, w.s2, w.s3, w.s4}},
        {"every activity", [&](ob_cursor_t **c, int32_t m, tbs_dbid_t *a, int32_t *n) {
           return sfm_activity_next_activities_all(h, c, m, a, n); }, {w.a1, w.a2, w.a3}},
    };
    for (const Case &k : cases) {
      // With 1 a recursive walk is broken off after every id and has to resume in the middle of
      // the tree; 2 splits the lists of three unevenly; 16 holds the longest list in one batch.
      for (int32_t maximum : {1, 2, 16}) {
        Ids got;
        const tbs_status_t status = drain(h, maximum, &got, k.next);
        // Open cursors and the transaction level are checked after each listing, so a leak is
        // blamed on the row that caused it.
        if (status != 0 || got != k.want || h->open_cursors != 0 || h->tr_lvl != 0)
          return CHILD_FAIL(std::string(k.what) + " by " + std::to_string(maximum) + ": " +
                            std::to_string(status) + ", " + std::to_string(got.size()) +
                            " ids");
      }
    }
    // Activities with their counts.
    ob_cursor_t *c = nullptr;
    vob_sfm_activity_modcount_t mods[4];
    int32_t n = 0;
    CHILD_CHECK_EQ(sfm_stream_next_child_activities_modcount(h, w.s3, &c, 4, mods, &n), 0);
    CHILD_CHECK(n == 1 && mods[0].activity_dbid == w.a2 && mods[0].modcount == 2);
    // One call need not run the listing to its end even though it returned the single activity, so
    // the cursor is closed by hand before the handle's count is checked.
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The views' uuids: at most 32 dbids asked a call, each turned into its uuid in order.
TEST_F(SfmRead, ViewsAskAtMostThirtyTwoAndGiveUuids) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    std::vector<db_dbid_t> views;
    // More views than fit one request, so the limit of 32 shows, with 8 left over for a second
    // call.
    for (int i = 0; i < 40; ++i) views.push_back(seed(s, 42, "view" + std::to_string(i)));
    {
      auto g = s.db.lock();
      // Takes the place of the empty list s4 was given. The uuids run from 0x5000 upwards in the
      // same order, which lets the position of each result be checked by its number.
      s.vob->sfm.streams[w.s4].views = views;
      for (size_t i = 0; i < views.size(); ++i)
        s.vob->queries.views[views[i]] = {uuid_of(0x5000 + uint32_t(i)), "hostA", "/v"};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_uuid_t uuids[40];
    int32_t n = 0;
    // The caller's array has room for 40, but the call is cut to 32 and leaves the cursor open for
    // the rest.
    CHILD_CHECK_EQ(sfm_stream_next_views(h, w.s4, &c, 40, uuids, &n), 0);
    CHILD_CHECK_EQ(n, 32);
    CHILD_CHECK(c != nullptr);
    std::vector<int32_t> asked;
    // Reads the maximum out of the requests actually sent, which shows that the cut happens before
    // the database is asked and not afterwards on its answer.
    s.db.each_request<405>([&](const auto &over) { asked.push_back(over.maximum); });
    CHILD_CHECK(asked == std::vector<int32_t>{32});
    for (int32_t i = 0; i < n; ++i) CHILD_CHECK_EQ(uuids[i].time_low, 0x5000u + uint32_t(i));
    CHILD_CHECK_EQ(sfm_stream_next_views(h, w.s4, &c, 40, uuids, &n), 0);
    // The second call returns the remaining 8, so index 7 is the fortieth view, number 39 counted
    // from zero. The cursor is still there; the next call brings nothing and ends it.
    CHILD_CHECK(n == 8 && uuids[7].time_low == 0x5000u + 39);
    CHILD_CHECK_EQ(sfm_stream_next_views(h, w.s4, &c, 40, uuids, &n), 0);
    CHILD_CHECK(n == 0 && c == nullptr && h->open_cursors == 0);
    // A view the VOB does not know ends the call with the lookup's status.
    {
      // The row of s1 goes on naming v2, so the listing itself succeeds and it is the lookup of
      // the uuid that fails.
      auto g = s.db.lock();
      s.vob->queries.views.erase(w.v2);
    }
    CHILD_CHECK(sfm_stream_next_views(h, w.s1, &c, 8, uuids, &n) != 0);
    // The count is 0 although v1 is still known: a batch with one failed lookup gives no partial
    // result.
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK(h->open_cursors == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The four ways a database "not found" is taken: an answer (1002, no report, committed), the
// same after the missing-data message, a success, or a fault (reported, aborted).
TEST_F(SfmRead, NotFoundIsTakenFourWays) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    // An id that no object was seeded under.
    const db_dbid_t unknown = 4000;
    tbs_dbid_t ids[8];
    int32_t n = 0;
    // What must have become of the cursor: never passed on, ended by the read, or left for the
    // caller to close. The check treats the first two alike, as a null cursor with none open; they
    // are kept apart for the reader of the table.
    enum Cursor { kNone, kFreed, kKept };
    struct Case {
      const char *what;
      uint32_t scripted;  // a procedure answering 2 whatever it is asked, 0 none
      std::function<tbs_status_t(ob_cursor_t **)> call;
      tbs_status_t want;
      // message is the missing-data text, reported the database's "Something not found" text, and
      // aborted tells which request ended the transaction, 81 when true and 80 when false.
      bool message, reported, aborted;
      Cursor cursor;
    };
    // The same unknown stream is treated differently by recursion: the recursive read prints the
    // missing-data message and the plain one is silent. Listings over the whole VOB have no parent
    // that could be unknown, so their "not found" is scripted.
    const Case cases[] = {
        {"descendant streams of an unknown stream", 0, [&](ob_cursor_t **c) {
           return sfm_stream_next_child_streams(h, unknown, 1, c, 8, ids, &n); },
         TBS_ST_NOT_FOUND, true, false, false, kKept},
        {"child streams of an unknown stream", 0, [&](ob_cursor_t **c) {
           return sfm_stream_next_child_streams(h, unknown, 0, c, 8, ids, &n); },
         TBS_ST_NOT_FOUND, false, false, false, kKept},
        {"every activity answered 2", 382, [&](ob_cursor_t **c) {
           return sfm_activity_next_activities_all(h, c, 8, ids, &n); },
         TBS_ST_NOT_FOUND, true, false, false, kKept},
        {"every stream answered 2", 400, [&](ob_cursor_t **c) {
           return sfm_stream_next_streams_all(h, c, 8, ids, &n); },
         TBS_ST_NOT_FOUND, true, false, false, kKept},
        {"every folder answered 2", 360, [&](ob_cursor_t **c) {
           return sfm_folder_next_folders_all(h, c, 8, ids, &n); },
         TBS_ST_NOT_FOUND, false, true, true, kKept},
        {"child folders of an unknown folder", 0, [&](ob_cursor_t **c) {
           return sfm_folder_get_child_folders(h, unknown, c, 1, 8, ids, &n); },
         TBS_ST_NOT_FOUND, false, false, false, kFreed},
        {"streams of an unknown project", 0, [&](ob_cursor_t **c) {
           return sfm_project_next_child_streams(h, unknown, c, 8, 0, ids, &n); },
         TBS_ST_NOT_FOUND, false, false, false, kFreed},
        {"an unknown baseline", 0, [&](ob_cursor_t **) {
           vob_sfm_baseline_info_t bi{};
           return sfm_baseline_get_info(h, unknown, STG_AREA_HEAP, &bi); },
         TBS_ST_NOT_FOUND, false, false, false, kNone},
        {"an unknown stream's flag", 0, [&](ob_cursor_t **) {
           int yes = 0;
           return sfm_stream_has_child_streams(h, unknown, &yes); },
         TBS_ST_NOT_FOUND, false, false, false, kNone},
        {"an unknown project's parent", 0, [&](ob_cursor_t **) {
           return sfm_project_get_parent(h, unknown, ids); },
         TBS_ST_NOT_FOUND, false, false, false, kNone},
        {"an activity set in no view", 0, [&](ob_cursor_t **) {
           // Success must leave the result place as it was. The planted 4242 shows this, and the
           // lambda turns a changed value into an error, so that the common status check of the
           // loop catches it.
           ids[0] = 4242;
           const tbs_status_t st = sfm_activity_get_view(h, w.a1, &ids[0]);
           return st == 0 && ids[0] != 4242 ? TBS_ST_ERROR : st; },
         0, false, false, false, kNone},
        {"an unknown activity's record", 0, [&](ob_cursor_t **) {
           vob_sfm_activity_info_t ai{};
           return sfm_activity_get_info(h, unknown, STG_AREA_HEAP, &ai); },
         TBS_ST_NOT_FOUND, false, true, true, kNone},
        {"an unknown activity's change set", 0, [&](ob_cursor_t **) {
           vob_sfm_activity_cset_t *cs = nullptr;
           return sfm_activity_get_changeset(h, unknown, STG_AREA_HEAP, &cs, &n); },
         TBS_ST_NOT_FOUND, false, true, true, kNone},
        {"a stream without a legacy record", 0, [&](ob_cursor_t **) {
           // The one row whose status is not 1002 although the database's answer is "not found":
           // the fault is reported, the transaction aborted, and the caller sees a general error.
           return sfm_stream_get_legacy_info(h, w.s1, ids, ids, ids); },
         TBS_ST_ERROR, false, true, true, kNone},
    };
    for (const Case &k : cases) {
      if (k.scripted != 0) s.db.script_status(k.scripted, 2);
      ob_cursor_t *c = nullptr;
      // The start and the end of the transaction are judged by requests, so the handle must be
      // stale for them to reach the server at all.
      fresh(s, h);
      Capture cap;
      const tbs_status_t st = k.call(&c);
      const std::string said = cap.take();
      const auto procs = sent(s);
      // Exactly one ending of the expected sort and none of the other, so a transaction that was
      // both aborted and committed, or ended twice, fails either way.
      const bool aborted = count_of(procs, 81) == 1 && count_of(procs, 80) == 0;
      const bool committed = count_of(procs, 80) == 1 && count_of(procs, 81) == 0;
      const bool cursor_ok = k.cursor == kKept ? c != nullptr && h->open_cursors == 1
                                               : c == nullptr && h->open_cursors == 0;
      // Everything is compared in one condition so that a failure prints status, text, requests
      // and cursor together for the row.
      if (st != k.want || has(said, kMissingData) != k.message ||
          has(said, "Something not found in VOB database") != k.reported ||
          (k.aborted ? !aborted : !committed) || !cursor_ok || h->tr_lvl != 0)
        return CHILD_FAIL(std::string(k.what) + ": " + std::to_string(st) + " [" + said + "] " +
                          procs_text(procs) + " cursor " + (c != nullptr ? "kept" : "none"));
      (void)ob_cursor_close(h, &c);
      // Otherwise the scripted answer would still be in force for rows that follow.
      if (k.scripted != 0) s.db.clear_script(k.scripted);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each read traces its own name at level 3, but for the three the write side has always
// printed otherwise; at level 1 an object of another meta-type is refused.
TEST_F(SfmRead, TracedNamesAndTheTracedKindCheck) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t ids[4];
    int32_t n = 0;
    int yes = 0;
    // The task read gets both a name and an id here; what it returns does not matter, as this test
    // looks at the printed names alone.
    const tbs_dbid_t task = 3;
    struct Case {
      const char *subsystem;
      std::function<tbs_status_t()> call;
      const char *line;  // the "called" line, nullptr for none
      // Text that must not appear: the function's own name where another is traced, and
      // "Something", the start of a database report, where the name is the expected one.
      const char *absent;
    };
    const Case cases[] = {
        {"vob/stream", [&] { return sfm_stream_has_child_baselines(h, w.s1, &yes); },
         "sfm_stream_has_child_baslines called", "sfm_stream_has_child_baselines called"},
        {"vob/activity", [&] { return sfm_activity_task_get_acts(h, "T", &task, &c, 4, ids, &n); },
         "sfm_activity_task_get_tasks called", "sfm_activity_task_get_acts called"},
        {"vob/stream", [&] { return sfm_stream_get_legacy_info(h, w.s1, ids, ids, ids); }, nullptr,
         "sfm_stream_get_legacy_info called"},
        {"vob/folder", [&] { return sfm_folder_get_parent(h, w.f1, ids); },
         "sfm_folder_get_parent called", "Something"},
        {"vob/timeline", [&] { return sfm_timeline_get_stream(h, w.t1, ids); },
         "sfm_timeline_get_stream called", "Something"},
    };
    for (const Case &k : cases) {
      Traced t(k.subsystem, 3);
      Capture cap;
      (void)k.call();
      (void)ob_cursor_close(h, &c);
      // Taken after the cursor is closed, so anything the close prints is part of the text as
      // well.
      const std::string said = cap.take();
      if ((k.line != nullptr && !has(said, k.line)) || has(said, k.absent))
        return CHILD_FAIL(std::string(k.subsystem) + ": " + said);
    }
    {
      Traced t("vob/stream", 1);
      Capture cap;
      vob_sfm_stream_info_t si{};
      // The folder f1 is passed as a stream. At trace level 1 the client checks the kind itself
      // and answers with a general error, whereas the untraced call below gets "not found" from
      // the database. Code that depends on the status must allow for both.
      CHILD_CHECK_EQ(sfm_stream_get_info(h, w.f1, STG_AREA_HEAP, &si), TBS_ST_ERROR);
      CHILD_CHECK(has(cap.take(), "Operation \"sfm_stream_get_info\" not supported for object of type"));
      CHILD_CHECK(si.name == nullptr && h->tr_lvl == 0);
    }
    // Untraced, the database is asked and answers as it will.
    vob_sfm_stream_info_t si{};
    CHILD_CHECK_EQ(sfm_stream_get_info(h, w.f1, STG_AREA_HEAP, &si), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The tasks of an activity and the activities of a task; the task read checks its arguments
// as the read frame does (1001).
TEST_F(SfmRead, TasksOfAnActivityAndActivitiesOfATask) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      // Links a1 to the task "T1", and this one row serves both directions: tasks of the activity
      // and activities of the task.
      auto g = s.db.lock();
      s.db.reads().tasks[w.a1] = {{9, "T1", 1}};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    vob_task_info_t tasks[4];
    int32_t n = 0;
    std::vector<std::string> names;
    do {
      CHILD_CHECK_EQ(sfm_activity_get_tasks(h, w.a1, &c, 4, tasks, &n), 0);
      // Results count only while the cursor lives; the call that ends the listing is taken to
      // bring none. The names are copied into strings because the batch is released on the next
      // line.
      for (int32_t i = 0; c != nullptr && i < n; ++i) names.push_back(tasks[i].name);
      // Each batch has to be released with its own count before the array is filled again by the
      // next round.
      if (c != nullptr) CHILD_CHECK_EQ(sfm_activity_free_tasks(h, n, tasks), 0);
    } while (c != nullptr);
    CHILD_CHECK(names == std::vector<std::string>{"T1"});
    tbs_dbid_t acts[4];
    std::vector<tbs_dbid_t> linked;
    do {
      // The task is given by name with a null id, which is enough to find its activities.
      CHILD_CHECK_EQ(sfm_activity_task_get_acts(h, "T1", nullptr, &c, 4, acts, &n), 0);
      for (int32_t i = 0; c != nullptr && i < n; ++i) linked.push_back(acts[i]);
    } while (c != nullptr);
    CHILD_CHECK(linked == std::vector<tbs_dbid_t>{w.a1});
    CHILD_CHECK_EQ(h->open_cursors, 0);
    s.db.server().clear_requests();
    // A missing count gives the general error here, not the 1072 of the other reads, yet still
    // before a request is sent or a cursor made.
    CHILD_CHECK_EQ(sfm_activity_get_tasks(h, w.a1, &c, 4, tasks, nullptr), TBS_ST_ERROR);
    CHILD_CHECK(sent(s).empty() && c == nullptr);
    {
      Traced t("vob/activity", 1);
      // With tracing on, a zero id and the stream s1 in place of an activity are both refused with
      // the same general error.
      CHILD_CHECK_EQ(sfm_activity_get_tasks(h, 0, &c, 4, tasks, &n), TBS_ST_ERROR);
      CHILD_CHECK_EQ(sfm_activity_get_tasks(h, w.s1, &c, 4, tasks, &n), TBS_ST_ERROR);
    }
    CHILD_CHECK(c == nullptr && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Task links below feature level 7 are none at once: no cursor, no request.
TEST_F(SfmRead, TaskActivitiesBelowLevelSeven) {
  const auto r = with_vob([&](Servers &s) {
    // No project model is seeded, since the read has to give up on the level alone.
    level_vob(s, 6);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t ids[4];
    // Starts at 9 so that the 0 checked below must have been written by the call.
    int32_t n = 9;
    CHILD_CHECK_EQ(sfm_activity_task_get_acts(h, "T1", nullptr, &c, 4, ids, &n), 0);
    // A null cursor with a count of 0 looks like the end of a listing, so a caller's usual loop
    // stops after one round without a special case for old levels.
    CHILD_CHECK(c == nullptr && n == 0 && h->open_cursors == 0);
    CHILD_CHECK_EQ(count_of(sent(s), 462), 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace sfm_test
}  // namespace
