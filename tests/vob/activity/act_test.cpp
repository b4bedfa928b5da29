// Activity reads against hostA's database stand-in: the info record and its fields, process
// variables, role maps and inherited roles, the role test, the tree, expected deletions, the
// filter, timelines and change-set lists, modification lists, the required view, task links,
// and the activity message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "activity_hooks.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/act.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"

namespace {
namespace act_test {

using vobtest::Servers;

// Meta-type numbers passed to seed(). A type and its instances are separate kinds: a state (30) is
// seeded with the id of its state type (29) as its type argument, and an activity (28) with the id
// of its activity type (27).
constexpr vob_mtype_t kActype = 27, kActivity = 28, kSttype = 29, kState = 30, kRole = 31,
                      kUser = 32;

// The predefined users, roles and state types by well-known number, two users and two roles
// of the VOB, one state of each type, and the tree root -> a -> (a1, a2), root -> b; every
// activity is active and assigned to ann in role dev but b, which is ready and open to any
// user.  Role maps: root maps dev (ann) and lead (bob), a maps dev (bob); a1's own map gives
// lead to bob without mapping it.
struct World {
  // The ids stay 0 until world() fills them in. The objects of these first two rows are predefined
  // ones that are also entered under a well-known number, so the library can recognise them by
  // number and not by name.
  db_dbid_t any_user = 0, no_user = 0, every_user = 0, svmap = 0;
  db_dbid_t any_role = 0, no_role = 0, assignees = 0;
  // alexandra is assigned to no activity and no role map; she exists for her nine-letter name,
  // which makes an expanded view name longer than its template.
  db_dbid_t ann = 0, bob = 0, dev = 0, lead = 0, alexandra = 0;
  db_dbid_t waiting_t = 0, ready_t = 0, active_t = 0, complete_t = 0, abandoned_t = 0;
  // No state is seeded for the abandoned type, so a test that needs one has to add it. The tests
  // reach a state type through one of these states, as an activity's record holds a state and not
  // a type.
  db_dbid_t waiting = 0, ready = 0, active = 0, complete = 0;
  db_dbid_t actype = 0;
  db_dbid_t root = 0, a = 0, a1 = 0, a2 = 0, b = 0;
};

// Fixture for the activity reads. A test runs its checks in the lambda given to with_vob, usually
// in the order world(), extra rows, handle(), reads. The lambda returns 0 when the checks passed,
// and the test then expects status 0 with the collected error text as the message. Rows changed
// after handle() must be written under the database lock too.
class ActRead : public objtest::ObjTest {
 protected:
  // Builds the whole World in two stages: first the objects, through seed(), then the activity
  // rows under the lock. Tests that add objects of their own keep the same order and call seed()
  // outside the locked block.
  static World world(Servers &s) {
    World w;
    // Seeds a predefined object and enters it under its well-known number. The numbers matter to
    // the tests: act_get_sttype_wkobj must answer 37 for an activity whose state is of the type
    // entered here as 37.
    auto wk = [&](uint32_t number, vob_mtype_t mtype, const char *name) {
      const db_dbid_t id = seed(s, mtype, name, OBJ_FLAG_PREDEFINED);
      set_wk(s, number, id);
      return id;
    };
    w.any_user = wk(41, kUser, "AnyUser");
    w.no_user = wk(42, kUser, "NoUser");
    w.every_user = wk(59, kUser, "EveryUser");
    w.svmap = wk(60, kUser, "SVMap");
    w.any_role = wk(43, kRole, "AnyRole");
    w.no_role = wk(44, kRole, "NoRole");
    w.assignees = wk(54, kRole, "AssigneesRole");
    w.waiting_t = wk(37, kSttype, "waiting");
    w.ready_t = wk(45, kSttype, "ready");
    w.active_t = wk(38, kSttype, "active");
    w.complete_t = wk(39, kSttype, "complete");
    w.abandoned_t = wk(40, kSttype, "abandoned");
    w.ann = seed(s, kUser, "ann");
    w.bob = seed(s, kUser, "bob");
    w.alexandra = seed(s, kUser, "alexandra");
    w.dev = seed(s, kRole, "dev");
    w.lead = seed(s, kRole, "lead");
    // The last argument ties a state to its state type. The state-type reads and the set-work
    // check depend on this link; a state whose type has no well-known number gives 0 from the
    // first and an internal error from the second.
    w.waiting = seed(s, kState, "Waiting", 0, w.waiting_t);
    w.ready = seed(s, kState, "Ready", 0, w.ready_t);
    w.active = seed(s, kState, "Active", 0, w.active_t);
    w.complete = seed(s, kState, "Complete", 0, w.complete_t);
    w.actype = seed(s, kActype, "task");
    w.root = seed(s, kActivity, "root", 0, w.actype);
    w.a = seed(s, kActivity, "a", 0, w.actype);
    w.a1 = seed(s, kActivity, "a1", 0, w.actype);
    w.a2 = seed(s, kActivity, "a2", 0, w.actype);
    w.b = seed(s, kActivity, "b", 0, w.actype);
    auto g = s.db.lock();
    auto &rows = s.vob->activities;
    // Gives an activity the common record: assigned to ann, role dev, state active. The time and
    // the modification count are derived from the id, so they differ between activities and a test
    // can compute them: an id of 30 would give dtsm 5030 and modcnt 130.
    auto record = [&](db_dbid_t id, db_dbid_t parent, const std::string &title) {
      vobdb::ActivityRows::Record r;
      r.title = title;
      r.parent = parent;
      r.users = {w.ann};
      r.role = w.dev;
      r.state = w.active;
      r.dtsm = 5000 + time_t(id);
      r.modcnt = 100 + id;
      rows.records[id] = r;
    };
    // Parent 0 marks the top of the tree. act_get_parent hands this 0 out with a successful
    // status, and walks towards the root end on it.
    record(w.root, 0, "the root");
    record(w.a, w.root, "a");
    record(w.a1, w.a, "a1");
    record(w.a2, w.a, "a2");
    record(w.b, w.root, "b");
    // These two lines replace what record() has just set for b, so they must come after it. They
    // make b the activity that differs from the others in user and state.
    rows.records[w.b].users = {w.any_user};
    rows.records[w.b].state = w.ready;
    rows.role_maps[w.root][w.dev] = {{w.ann}, {w.ann}};
    rows.role_maps[w.root][w.lead] = {{w.bob}, {w.bob}};
    rows.role_maps[w.a][w.dev] = {{w.bob}, {w.bob}};
    // The first list is the mapping, the second the activity's own users for the role. With the
    // first one empty, act_has_role_map answers 0 for lead on a1 while act_get_role_map_users
    // still hands out bob.
    rows.role_maps[w.a1][w.lead] = {{}, {w.bob}};
    return w;
  }

  // hostA's handle with its caches on or off, its requests so far forgotten.
  static vobh_t handle(Servers &s, bool caches = true) {
    // Registers the VOB and sets the caches before any read of the test proper. Returns null when
    // registration fails, which the callers check before using the handle.
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    (void)map_all_cache_action(h, caches ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0);
    // The answer is thrown away. The call is made here, ahead of the clearing, so that whatever it
    // asks of the server is not counted among the requests of the test.
    int flag = 0;
    (void)map_is_replicated(h, &flag);
    s.db.server().clear_requests();
    return h;
  }
  // The handle's facts marked stale (its next read starts at the server), requests forgotten.
  static void fresh(Servers &s, vobh_t h) {
    // Needed before a one_pair() check: that check wants the read to begin with a request to the
    // server, which a handle with current facts need not send.
    h->vob_info_stale = 1;
    s.db.server().clear_requests();
  }
  // Copies the procedure numbers in the order in which the server received them, so one_pair() can
  // look at the first and last and count_of() at how often a number occurs.
  static std::vector<uint32_t> sent(Servers &s) {
    std::vector<uint32_t> out;
    for (const auto &q : s.db.server().requests()) out.push_back(q.proc);
    return out;
  }
  static size_t count_of(const std::vector<uint32_t> &procs, uint32_t proc) {
    return size_t(std::count(procs.begin(), procs.end(), proc));
  }
  // Whether the procedures lie inside one start (322) and commit (80) of a read.
  static bool one_pair(const std::vector<uint32_t> &procs) {
    // The size test comes first because front() and back() are undefined on an empty list. For
    // example 322, 318, 80 passes; 322, 80, 318 fails because the commit is not last, and two
    // reads in a row fail because 322 then occurs twice. A single request of procedure 81 also
    // fails the check.
    return procs.size() >= 2 && procs.front() == 322 && procs.back() == 80 &&
           count_of(procs, 322) == 1 && count_of(procs, 80) == 1 && count_of(procs, 81) == 0;
  }
};

// What the library prints on either stream while it lives.
class Capture {
 public:
  // The redirection in force is saved before the new one is installed; the other way round, the
  // destructor would put back a callback that points at this dead object.
  Capture() {
    imsg_get_redirect_info(&out_, &out_data_, &err_, &err_data_);
    imsg_redirect_output(&Capture::append, this, &Capture::append, this);
  }
  // Puts back what the constructor found, so captures that overlap must end in the reverse order
  // of their start. Block scope gives that order.
  ~Capture() { imsg_redirect_output(out_, out_data_, err_, err_data_); }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  // Swapping leaves text_ empty, so a second take() returns just what was printed since the first.
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }

 private:
  // The same callback serves both streams, so their texts end up in one string in the order of
  // printing. The object arrives through the data pointer, which is why a Capture must stay at its
  // address and cannot be copied.
  static int append(void *data, const char *text) {
    static_cast<Capture *>(data)->text_ += text;
    return 0;
  }
  std::string text_;
  imsg_append_proc_t out_ = nullptr, err_ = nullptr;
  void *out_data_ = nullptr, *err_data_ = nullptr;
};

// Traces `subsystem` at `level` while it lives.
class Traced {
 public:
  // Subsystem and level are settings shared by the whole library, not by a handle, so they apply
  // to all library calls made while the object lives.
  Traced(const char *subsystem, int level) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(level);
  }
  // The level goes back to 0 and not to its former value, and the subsystem name stays set. A
  // Traced inside another would therefore leave the rest of the outer block untraced.
  ~Traced() { imsg_set_trace_verbosity(0); }
  Traced(const Traced &) = delete;
  Traced &operator=(const Traced &) = delete;
};

// A failed case of a table, named.
#define CHILD_FAIL(what) (::qltest::child_check_failed(__FILE__, __LINE__, (what), "", ""), 1)

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(ActMsgs, TheActivityTableByIndexWithItsIds) {
  const imsg_msg_table_t *t = _act_vob_msg_table_adr();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/act");
  EXPECT_EQ(t->set, 54);
  // An ASSERT and not an EXPECT, because the rows below index up to 93 and must not run when the
  // table is shorter.
  ASSERT_EQ(t->count, 94);
  struct Row {
    int index, id;
    const char *text;
  };
  // Index and id drift apart because the ids have gaps: index 0 has id 1, index 21 has id 23,
  // index 22 has id 25, and the last index, 93, has id 105. Code that picks a text by index
  // therefore cannot use the id in its place.
  const Row rows[] = {
      {0, 1, "Activity's process version is not from the activity type's process element.\n"},
      {21, 23, "State transition from \"%s\" to \"%s\" is not defined.\n"},
      {22, 25, "Activity's dependency hlink \"%s\" is not available.\n"},
      {25, 28, "<object not available>"},
      {38, 41,
       "Process definition instance mismatch on activity \"%s\".\n        This is probably due "
       "to changing the process definition while \n        checked out and not updating the "
       "activities that used it.\n"},
      {59, 63, "Updated Role map %s.\n"},
      {63, 67,
       "Unable to set work for activity \"%s\": Parent activity \"%s\" must be in active state "
       "(current state is \"%s\").\n"},
      {77, 82, "Change hlinks can only be applied to non-isolated activities.\n"},
      {89, 97, "Object not found in activity timeline (act dbid:%lu, obj dbid:%lu)\n"},
      {93, 105,
       "Removing \"%s\", moving its former contents(SFM Folders and SFM Projects) to SFM VOB's "
       "RootFolder.\n"}};
  for (const Row &r : rows) {
    EXPECT_EQ(t->ids[r.index], r.id) << r.index;
    EXPECT_STREQ(t->texts[r.index], r.text) << r.index;
  }
}

// Every missing pointer is refused before anything is sent, traced or not.
TEST_F(ActRead, MissingPointersAreRefusedTracedOrNot) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    // One cursor variable is shared by the rows that take a cursor. It has to stay null through
    // all of them, which the checks after the loop confirm along with the handle's count of open
    // cursors.
    ob_cursor_t *c = nullptr;
    tbs_dbid_t ids[4];
    tbs_dbid_t *array = nullptr, *other = nullptr;
    int32_t n = 0;
    char *text = nullptr;
    vob_activity_info_t info{};
    vob_timeline_t *entries = nullptr;
    act_cset_mod_t *pairs = nullptr;
    ob_work_info_t work[2];
    vob_task_info_t tasks[2];
    // act_task_get_acts accepts a task name without an id, so its first row leaves out both, and
    // its second gives both but no array for the result.
    const tbs_dbid_t task = 3;
    struct Case {
      const char *name;
      // The functions differ in their parameters, so each row wraps its call in a closure. The
      // closures refer to the locals above by reference, which must outlive the table.
      std::function<tbs_status_t()> call;
    };
    const stg_area_t heap = STG_AREA_HEAP;
    // The name must be exactly that of the function, since it is searched for in the printed
    // message. Some rows fail on something other than a missing pointer: the null area given to
    // act_get_info and act_get_expected_deletions, and the batch size 0 given to
    // act_next_mapped_roles.
    const std::vector<Case> cases = {
        {"act_get_info", [&] { return act_get_info(h, w.a, 1, STG_AREA_NULL, &info, nullptr, nullptr); }},
        {"act_get_state", [&] { return act_get_state(h, w.a, nullptr); }},
        {"act_get_parent", [&] { return act_get_parent(h, w.a, nullptr); }},
        {"act_get_isolated", [&] { return act_get_isolated(h, w.a, nullptr); }},
        {"act_get_process_var", [&] { return act_get_process_var(h, w.a, nullptr, heap, &text); }},
        {"act_get_process_var", [&] { return act_get_process_var(h, w.a, "v", heap, nullptr); }},
        {"act_next_process_var", [&] { return act_next_process_var(h, w.a, nullptr, heap, &text, &text); }},
        {"act_test_process_var", [&] { return act_test_process_var(h, w.a, nullptr, "x"); }},
        {"act_get_role_map", [&] { return act_get_role_map(h, w.a, w.dev, heap, nullptr, &n); }},
        {"act_get_role_map_users", [&] { return act_get_role_map_users(h, w.a, w.dev, heap, &array, nullptr); }},
        {"act_has_role_map", [&] { return act_has_role_map(h, w.a, w.dev, nullptr); }},
        {"act_next_mapped_roles", [&] { return act_next_mapped_roles(h, w.a, &c, 0, ids, &n); }},
        {"act_next_mapped_roles", [&] { return act_next_mapped_roles(h, w.a, &c, 4, nullptr, &n); }},
        {"act_get_inh_mapped_roles", [&] { return act_get_inh_mapped_roles(h, w.a, heap, &array, nullptr, &n); }},
        {"act_user_has_role", [&] { return act_user_has_role(h, w.a, w.ann, w.dev, 1, nullptr); }},
        {"act_next_child_activities", [&] { return act_next_child_activities(h, w.a, nullptr, 4, ids, &n); }},
        {"act_is_ancestor", [&] { return act_is_ancestor(h, w.a, w.a1, nullptr); }},
        {"act_next_work", [&] { return act_next_work(h, w.a, &c, 2, work, nullptr); }},
        {"act_get_tasks", [&] { return act_get_tasks(h, w.a, &c, 2, tasks, nullptr); }},
        {"act_task_get_acts", [&] { return act_task_get_acts(h, nullptr, nullptr, &c, 4, ids, &n); }},
        {"act_task_get_acts", [&] { return act_task_get_acts(h, "t", &task, &c, 4, nullptr, &n); }},
        {"act_get_expected_deletions", [&] { return act_get_expected_deletions(h, w.a, 1, STG_AREA_NULL, &array, &n); }},
        {"act_filter", [&] { return act_filter(h, w.a, 0, 0, 0, 0, 0, 0, nullptr); }},
        {"act_get_timeline", [&] { return act_get_timeline(h, w.a, heap, nullptr, &n); }},
        {"act_get_cset_list", [&] { return act_get_cset_list(h, w.a, heap, &entries, nullptr); }},
        {"act_get_cset_mod_list", [&] { return act_get_cset_mod_list(h, w.a, heap, nullptr, &n); }},
        {"act_expand_view_str", [&] { return act_expand_view_str(h, "v", w.ann, 8, nullptr); }},
        {"act_free_info", [&] { return act_free_info(h, nullptr); }},
        {"act_free_process_var", [&] { return act_free_process_var(h, nullptr); }},
        {"act_free_role_map", [&] { return act_free_role_map(h, nullptr, 1); }},
        {"act_free_timeline", [&] { return act_free_timeline(h, nullptr, 1); }},
    };
    (void)other;
    (void)pairs;
    for (int level : {0, 1}) {
      Traced t("vob/act", level);
      for (const Case &k : cases) {
        // A new capture and a cleared request list for each row, so the message and the empty list
        // checked below belong to this call alone.
        Capture cap;
        s.db.server().clear_requests();
        const tbs_status_t st = k.call();
        const std::string said = cap.take();
        if (st != TBS_ST_EINVAL || !has(said, std::string("Invalid input arguments to \"") +
                                                   k.name + "\"") ||
            !sent(s).empty())
          return CHILD_FAIL(std::string(k.name) + " at level " + std::to_string(level) +
                            ": " + std::to_string(st) + " " + said);
      }
    }
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Area 1 hands over the client's record, which act_free_info releases with no transaction;
// another area gets copies of the texts and the users at once.  Each read is one pair.
TEST_F(ActRead, InfoRecordByArea) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      // The rows are changed before any handle exists, so neither round of the loop below can hold
      // an older copy of the record.
      auto g = s.db.lock();
      auto &rec = s.vob->activities.records[w.a];
      rec.config_spec = "element * LATEST";
      rec.view = "%USER%_dev";
      rec.users = {w.ann, w.bob};
      rec.actual_start = 7000;
      rec.actual_end = 8000;
      // With these flags act_get_isolated answers 1 for a, while b, whose record keeps the default
      // flags, gives 0.
      rec.flags = 0x12;
    }
    // The whole sequence runs with the caches off and then on; both must give the same values and
    // the same single transaction.
    for (bool caches : {false, true}) {
      vobh_t h = handle(s, caches);
      CHILD_CHECK(h != nullptr);
      const vob_act_fetch_t all = 0xFFFFFFFFu;
      vob_activity_info_t info{};
      time_t dtsm = 0;
      uint32_t modcnt = 0;
      fresh(s, h);
      CHILD_CHECK_EQ(act_get_info(h, w.a, all, STG_AREA_HEAP, &info, &dtsm, &modcnt), 0);
      CHILD_CHECK(one_pair(sent(s)));
      // One fetch of procedure 318 supplies the record, the time and the modification count
      // together.
      CHILD_CHECK_EQ(count_of(sent(s), 318), 1u);
      CHILD_CHECK(info.name != nullptr && std::string(info.name) == "a");
      CHILD_CHECK(info.text1 != nullptr && std::string(info.text1) == "element * LATEST");
      CHILD_CHECK(info.text2 != nullptr && std::string(info.text2) == "%USER%_dev");
      CHILD_CHECK(info.related_count == 2 && info.related[0] == w.ann && info.related[1] == w.bob);
      // Where the values land in the record: dbid1 is the parent, dbid3 the role and dbid4 the
      // state. Likewise text1 is the config spec, text2 the view template, and time3 and time4 are
      // the actual start and end.
      CHILD_CHECK(info.dbid1 == w.root && info.dbid3 == w.dev && info.dbid4 == w.active);
      CHILD_CHECK(info.sched.time3 == 7000 && info.sched.time4 == 8000);
      CHILD_CHECK(dtsm == 5000 + time_t(w.a) && modcnt == 100 + w.a);
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(act_free_info(h, &info), 0);
      CHILD_CHECK(sent(s).empty());
      // A copy in an area: the client's record is gone before the call returns.
      stg_area_t area = stg_create_area(512);
      // The time and count pointers may be null, unlike the pointer to the record.
      CHILD_CHECK_EQ(act_get_info(h, w.a, all, area, &info, nullptr, nullptr), 0);
      CHILD_CHECK(std::string(info.name) == "a" && std::string(info.text2) == "%USER%_dev");
      CHILD_CHECK(info.related_count == 2 && info.related[1] == w.bob);
      // The copied texts and user list go with the area, so act_free_info is not called for this
      // record.
      stg_delete_area(&area);
      // Only what the mask asks for.
      CHILD_CHECK_EQ(act_get_info(h, w.a, ACT_FETCH_STATE, STG_AREA_HEAP, &info, nullptr, nullptr), 0);
      // Fields outside the mask come back as null or 0, so a caller can tell what was fetched and
      // may still pass the record to act_free_info.
      CHILD_CHECK(info.name == nullptr && info.related_count == 0 && info.dbid4 == w.active);
      CHILD_CHECK_EQ(act_free_info(h, &info), 0);
      // Single fields.
      tbs_dbid_t id = 0;
      int isolated = 7;
      fresh(s, h);
      CHILD_CHECK_EQ(act_get_parent(h, w.a, &id), 0);
      CHILD_CHECK(id == w.root && one_pair(sent(s)));
      CHILD_CHECK_EQ(act_get_parent(h, w.root, &id), 0);
      CHILD_CHECK_EQ(id, 0u);
      CHILD_CHECK_EQ(act_get_state(h, w.b, &id), 0);
      CHILD_CHECK_EQ(id, w.ready);
      CHILD_CHECK_EQ(act_get_isolated(h, w.a, &isolated), 0);
      CHILD_CHECK_EQ(isolated, 1);
      CHILD_CHECK_EQ(act_get_isolated(h, w.b, &isolated), 0);
      CHILD_CHECK_EQ(isolated, 0);
      // An activity the database does not know: the failure path's 1002, nothing handed out.
      id = 9;
      // ann is a user, so no activity record exists under her id. Tracing is off, so the failure
      // comes from the read itself and not from a check of the object's kind; the result is still
      // cleared from 9 to 0.
      CHILD_CHECK(act_get_parent(h, w.ann, &id) != 0);
      CHILD_CHECK_EQ(id, 0u);
      CHILD_CHECK_EQ(h->tr_lvl, 0);
      // Ends this round's handle, so that the next round registers a new one and sets its caches
      // afresh.
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Values as handed out, the comparison table, and the walk that ends on the call finding none.
TEST_F(ActRead, ProcessVariables) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      auto g = s.db.lock();
      // The label row is stored as the bare name REL1 but handed out as lbtype:REL1, whereas the
      // state row comes out exactly as stored. Both the reads and the comparisons below work on
      // the text as handed out.
      s.db.reads().process_vars[w.a] = {{"state", 1, 0, "open"}, {"label", 2, 20, "REL1"}};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    char *value = nullptr;
    fresh(s, h);
    CHILD_CHECK_EQ(act_get_process_var(h, w.a, "label", STG_AREA_HEAP, &value), 0);
    CHILD_CHECK(value != nullptr && std::string(value) == "lbtype:REL1");
    CHILD_CHECK(one_pair(sent(s)));
    CHILD_CHECK_EQ(act_free_process_var(h, value), 0);
    // A value that is not a usable pointer, to show that the call sets the result to null when the
    // variable does not exist and does not leave it as it was.
    value = reinterpret_cast<char *>(1);
    CHILD_CHECK_EQ(act_get_process_var(h, w.a, "none", STG_AREA_HEAP, &value), TBS_ST_NOT_FOUND);
    CHILD_CHECK(value == nullptr);
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    struct Case {
      const char *name, *expected;
      tbs_status_t want;
    };
    // A null expectation means the variable should be absent. So none with null gives not found,
    // none with open gives stale because something was expected, and state with null gives stale
    // because a value exists. A label must be compared with its prefix: lbtype:REL1 matches.
    const Case cases[] = {{"state", "open", 0},
                          {"none", nullptr, TBS_ST_NOT_FOUND},
                          {"state", nullptr, TBS_ST_ESTALE},
                          {"state", "closed", TBS_ST_ESTALE},
                          {"none", "open", TBS_ST_ESTALE},
                          {"label", "lbtype:REL1", 0}};
    for (const Case &k : cases) {
      const tbs_status_t st = act_test_process_var(h, w.a, k.name, k.expected);
      if (st != k.want)
        return CHILD_FAIL(std::string(k.name) + "/" + (k.expected ? k.expected : "null") +
                          ": " + std::to_string(st));
      CHILD_CHECK_EQ(h->tr_lvl, 0);
    }
    // Two variables: three calls, the third ending the walk with nothing handed out.
    stg_area_t area = stg_create_area(256);
    ob_cursor_t *c = nullptr;
    std::vector<std::string> seen;
    int calls = 0;
    // The cursor tells whether this call delivered a variable, so it is looked at before name and
    // text are used. The limit of five calls keeps a walk that fails to end from looping for ever.
    do {
      char *name = nullptr, *text = nullptr;
      CHILD_CHECK_EQ(act_next_process_var(h, w.a, &c, area, &name, &text), 0);
      ++calls;
      if (c != nullptr)
        seen.push_back(std::string(name) + "=" + text);
      else
        CHILD_CHECK(name == nullptr && text == nullptr);
    } while (c != nullptr && calls < 5);
    CHILD_CHECK_EQ(calls, 3);
    CHILD_CHECK(seen == std::vector<std::string>({"state=open", "label=lbtype:REL1"}));
    // None: the first call ends it.
    char *name = nullptr, *text = nullptr;
    // c is null again after the finished walk, which is what starting a new one needs.
    CHILD_CHECK_EQ(act_next_process_var(h, w.b, &c, area, &name, &text), 0);
    CHILD_CHECK(c == nullptr && name == nullptr && text == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Role-map arrays, the mapped-role batches with their cap and done mark, and the roles
// inherited each once with the nearest activity.
TEST_F(ActRead, RoleMapsAndInheritedRoles) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    // Neither this address nor the count of 5 is a real result; both must be cleared by the
    // failing read.
    tbs_dbid_t *entries = reinterpret_cast<tbs_dbid_t *>(8);
    int32_t n = 5;
    fresh(s, h);
    // a1 has no map for dev although its parent a has one. This read looks at the activity itself
    // and does not inherit, so the answer is not found.
    CHILD_CHECK_EQ(act_get_role_map(h, w.a1, w.dev, STG_AREA_HEAP, &entries, &n), TBS_ST_NOT_FOUND);
    CHILD_CHECK(entries == nullptr && n == 0 && h->tr_lvl == 0);
    CHILD_CHECK(one_pair(sent(s)));
    CHILD_CHECK_EQ(act_get_role_map(h, w.root, w.lead, STG_AREA_HEAP, &entries, &n), 0);
    CHILD_CHECK(n == 1 && entries[0] == w.bob);
    CHILD_CHECK_EQ(act_free_role_map(h, entries, n), 0);
    stg_area_t area = stg_create_area(256);
    // Reads the second list of a1's row for lead, which is filled although the role is not mapped
    // there.
    CHILD_CHECK_EQ(act_get_role_map_users(h, w.a1, w.lead, area, &entries, &n), 0);
    CHILD_CHECK(n == 1 && entries[0] == w.bob);
    int flag = 7;
    CHILD_CHECK_EQ(act_has_role_map(h, w.root, w.dev, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    CHILD_CHECK_EQ(act_has_role_map(h, w.a1, w.lead, &flag), 0);
    CHILD_CHECK_EQ(flag, 0);
    // Batches: at most 512 asked for; the finishing batch is marked done and the next call
    // frees the cursor without touching the count.
    ob_cursor_t *c = nullptr;
    // The array has room for all 600 entries asked for, so the figure of 512 checked below is the
    // library's own cap and not a limit set by the buffer.
    std::vector<tbs_dbid_t> roles(600, 0);
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(act_next_mapped_roles(h, w.root, &c, 600, roles.data(), &n), 0);
    // The cursor is still set although both roles have been delivered. A caller must therefore
    // call once more, and use the count only while the cursor is not null.
    CHILD_CHECK(c != nullptr && n == 2 && roles[0] == w.dev && roles[1] == w.lead);
    CHILD_CHECK_EQ(h->open_cursors, 1);
    int32_t asked = 0;
    s.db.each_request<268>([&](const auto &q) { asked = q.maximum; });
    CHILD_CHECK_EQ(asked, 512);
    // A marker value: it must survive the finishing call, which shows why a loop that used n after
    // the cursor went null would count the last batch twice.
    n = 77;
    CHILD_CHECK_EQ(act_next_mapped_roles(h, w.root, &c, 600, roles.data(), &n), 0);
    CHILD_CHECK(c == nullptr && n == 77 && h->open_cursors == 0);
    // Inherited: a1 maps nothing, a maps dev, root dev (skipped) and lead.
    tbs_dbid_t *acts = nullptr, *mapped = nullptr;
    // The walk goes a1, a, root. It takes dev from a, the nearer activity, so the dev of root is
    // dropped and root contributes just lead. The two arrays run in parallel: acts[i] is the
    // activity that maps mapped[i].
    CHILD_CHECK_EQ(act_get_inh_mapped_roles(h, w.a1, STG_AREA_HEAP, &acts, &mapped, &n), 0);
    CHILD_CHECK(n == 2 && acts[0] == w.a && mapped[0] == w.dev && acts[1] == w.root &&
                mapped[1] == w.lead);
    CHILD_CHECK_EQ(act_free_inh_mapped_roles(h, acts, mapped, n), 0);
    CHILD_CHECK_EQ(act_get_inh_mapped_roles(h, w.b, area, &acts, &mapped, &n), 0);
    // a is not on the way from b to the root, so here both dev and lead come from root.
    CHILD_CHECK(n == 2 && acts[0] == w.root && acts[1] == w.root);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The walks to the root over a parent cycle in stored records, each in a suite of its own.
class ActRoleCycle : public ActRead {};
class ActSetworkCycle : public ActRead {};

// A parent cycle in stored records ends the inherited-role walk with an internal error.
TEST_F(ActRoleCycle, EndsTheWalkAtItsBound) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      auto g = s.db.lock();
      // The parents now run a2, a, root, a1 and back to a. The starting activity a2 lies outside
      // the cycle, so a walk that watched just for its own starting point would miss it.
      s.vob->activities.records[w.root].parent = w.a1;
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t *acts = nullptr, *mapped = nullptr;
    int32_t n = 4;
    Capture cap;
    CHILD_CHECK_EQ(act_get_inh_mapped_roles(h, w.a2, STG_AREA_HEAP, &acts, &mapped, &n),
                   TBS_ST_ERROR);
    // Roles found before the cycle was noticed, such as dev on a, are not handed out: on failure
    // both arrays are null and the count is 0.
    CHILD_CHECK(acts == nullptr && mapped == nullptr && n == 0);
    CHILD_CHECK(has(cap.take(), "Unexpected error."));
    CHILD_CHECK(h->tr_lvl == 0 && h->open_cursors == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ActRead, UserHoldsRole) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *what;
      db_dbid_t activity, user, role;
      int want;
      const char *said;  // printed unless quiet; "" for nothing
    };
    // bob holds lead on a1 because root maps the role and a1's own user list names him; ann is
    // missing from that list and is refused with a message. EveryUser holds dev without being
    // listed. The unmapped row passes the activity type as the role, an object that no role map
    // names. The assignees row answers 0 without a message.
    const Case cases[] = {
        {"any role", w.a1, w.bob, w.any_role, 1, ""},
        {"no role, no user", w.a1, w.no_user, w.no_role, 1, ""},
        {"no role, a user", w.a1, w.ann, w.no_role, 0,
         "Assigned user \"ann\" does not have assigned role \"NoRole\".\n"},
        {"assignees", w.a1, w.ann, w.assignees, 0, ""},
        {"mapped in an ancestor, own users", w.a1, w.bob, w.lead, 1, ""},
        {"mapped in an ancestor, not a user", w.a1, w.ann, w.lead, 0,
         "Assigned user \"ann\" does not have assigned role \"lead\".\n"},
        {"mapped, a well-known user", w.a1, w.every_user, w.dev, 1, ""},
        {"unmapped", w.a1, w.ann, w.actype, 0, "Can't assign role \"task\" because it has no mapping.\n"},
    };
    for (const Case &k : cases) {
      // The answer must not depend on quiet; just the message does.
      for (int quiet : {0, 1}) {
        Capture cap;
        int holds = 9;
        const tbs_status_t st = act_user_has_role(h, k.activity, k.user, k.role, quiet, &holds);
        const std::string said = cap.take();
        // An empty expected text needs its own test, since has() finds an empty part in any string
        // and would accept an unwanted message.
        const bool told = quiet || k.said[0] == '\0' ? said.empty() : has(said, k.said);
        if (st != 0 || holds != k.want || !told || h->tr_lvl != 0)
          return CHILD_FAIL(std::string(k.what) + " quiet " + std::to_string(quiet) + ": " +
                            std::to_string(st) + " " + std::to_string(holds) + " [" + said + "]");
      }
    }
    // Another well-known role.
    Capture cap;
    int holds = 9;
    // The state type has a well-known number but is not one of the special roles. This is an
    // internal error, so its message is printed even though quiet is 1, and the result is cleared
    // to 0.
    CHILD_CHECK_EQ(act_user_has_role(h, w.a1, w.ann, w.ready_t, 1, &holds), TBS_ST_ERROR);
    CHILD_CHECK(holds == 0 && has(cap.take(), "Unexpected error."));
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Ancestry, sub-activities, the expected deletions and their refusal, the filter.
TEST_F(ActRead, TreeDeletionsAndFilter) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    int flag = 0;
    // An activity counts as its own ancestor, and this is answered without a request.
    CHILD_CHECK_EQ(act_is_ancestor(h, w.a, w.a, &flag), 0);
    CHILD_CHECK(flag == 1 && sent(s).empty());
    CHILD_CHECK_EQ(act_is_ancestor(h, w.root, w.a2, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    CHILD_CHECK_EQ(act_is_ancestor(h, w.b, w.a2, &flag), 0);
    CHILD_CHECK_EQ(flag, 0);
    // Sub-activities: the finishing batch is marked done.
    ob_cursor_t *c = nullptr;
    tbs_dbid_t batch[4];
    int32_t n = 0;
    CHILD_CHECK_EQ(act_next_child_activities(h, w.root, &c, 4, batch, &n), 0);
    CHILD_CHECK(c != nullptr && n == 2 && batch[0] == w.a && batch[1] == w.b);
    n = 33;
    CHILD_CHECK_EQ(act_next_child_activities(h, w.root, &c, 4, batch, &n), 0);
    CHILD_CHECK(c == nullptr && n == 33 && h->open_cursors == 0);
    // Deletions: the activity, then pre-order.
    tbs_dbid_t *ids = nullptr;
    fresh(s, h);
    // With the third argument 1 the sub-activities are included: root, then a with its children a1
    // and a2, then b. The list is a plain heap block, released with stg_free.
    CHILD_CHECK_EQ(act_get_expected_deletions(h, w.root, 1, STG_AREA_HEAP, &ids, &n), 0);
    CHILD_CHECK(one_pair(sent(s)));
    CHILD_CHECK(n == 5 && ids[0] == w.root && ids[1] == w.a && ids[2] == w.a1 &&
                ids[3] == w.a2 && ids[4] == w.b);
    stg_free(ids);
    // With the argument 0 the read succeeds just for an activity without children, and then lists
    // that activity alone.
    CHILD_CHECK_EQ(act_get_expected_deletions(h, w.a2, 0, STG_AREA_HEAP, &ids, &n), 0);
    CHILD_CHECK(n == 1 && ids[0] == w.a2);
    stg_free(ids);
    // root and a both have children. The message must name the activity asked about, not the child
    // that stands in the way.
    for (db_dbid_t parent : {w.root, w.a}) {
      Capture cap;
      ids = reinterpret_cast<tbs_dbid_t *>(8);
      CHILD_CHECK_EQ(act_get_expected_deletions(h, parent, 0, STG_AREA_HEAP, &ids, &n),
                     TBS_ST_ERROR);
      const std::string name = parent == w.root ? "root" : "a";
      CHILD_CHECK(has(cap.take(), "Activity \"" + name + "\" has remaining child activities.\n"));
      CHILD_CHECK(ids == nullptr && n == 0 && h->open_cursors == 0 && h->tr_lvl == 0);
    }
    // Filter: no criteria fetch nothing; each criterion in turn.
    fresh(s, h);
    CHILD_CHECK_EQ(act_filter(h, w.a, 0, 0, 0, 0, 0, 0, &flag), 0);
    // With all criteria 0 the filter accepts the activity without fetching its record, hence no
    // request of procedure 318.
    CHILD_CHECK(flag == 1 && count_of(sent(s), 318) == 0);
    {
      auto g = s.db.lock();
      // ann moves to the end of the list, so the row for the last user passes only if the filter
      // looks beyond the first entry.
      s.vob->activities.records[w.a].users = {w.bob, w.every_user, w.ann};
    }
    struct Case {
      const char *what;
      time_t since;
      db_dbid_t actype, sttype, state, role, user;
      int want;
    };
    // The bound includes its own instant: a since equal to dtsm lets the activity through and dtsm
    // + 1 shuts it out.
    const time_t dtsm = 5000 + time_t(w.a);
    const Case cases[] = {
        {"since before", dtsm, 0, 0, 0, 0, 0, 1},   {"since after", dtsm + 1, 0, 0, 0, 0, 0, 0},
        {"type", 0, w.actype, 0, 0, 0, 0, 1},       {"state type", 0, 0, w.active_t, 0, 0, 0, 1},
        {"other state type", 0, 0, w.ready_t, 0, 0, 0, 0},
        {"state", 0, 0, 0, w.active, 0, 0, 1},      {"other state", 0, 0, 0, w.ready, 0, 0, 0},
        {"role", 0, 0, 0, 0, w.dev, 0, 1},          {"other role", 0, 0, 0, 0, w.lead, 0, 0},
        {"last user", 0, 0, 0, 0, 0, w.ann, 1},     {"all", dtsm, w.actype, w.active_t, w.active, w.dev, w.bob, 1},
        {"no user", 0, 0, 0, 0, 0, w.no_user, 0},
    };
    // The flag is set to 9 before each call, a value that is no valid answer, so a call that
    // leaves it unwritten cannot pass on the result of the row before.
    for (const Case &k : cases) {
      flag = 9;
      const tbs_status_t st =
          act_filter(h, w.a, k.since, k.actype, k.sttype, k.state, k.role, k.user, &flag);
      if (st != 0 || flag != k.want)
        return CHILD_FAIL(std::string(k.what) + ": " + std::to_string(st) + " " +
                          std::to_string(flag));
    }
    // Traced, a criterion of the wrong kind is refused.
    Traced t("vob/act", 1);
    Capture cap;
    // ann, a user, stands in the place of the role. Without tracing the same mistake would not be
    // caught by this kind check.
    CHILD_CHECK_EQ(act_filter(h, w.a, 0, 0, 0, 0, w.ann, 0, &flag), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "not supported for object of type"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The timeline in any VOB; the change-set list only in a lightweight process VOB.
TEST_F(ActRead, TimelineAndChangeSetList) {
  const auto r = with_vob([&](Servers &s) {
    // The level and flags are set before the objects are seeded and the handle is registered. With
    // these flags act_get_cset_list is accepted; after the later call without them it is refused.
    level_vob(s, 8, 0x20000 | 0x100000);
    World w = world(s);
    {
      auto g = s.db.lock();
      // A row holds the time, the kind and the object's id, in that order.
      s.vob->activities.timelines[w.a] = {{1000, 1, 71}, {2000, 3, 72}};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    vob_timeline_t *entries = nullptr;
    int32_t n = 0;
    fresh(s, h);
    CHILD_CHECK_EQ(act_get_timeline(h, w.a, STG_AREA_HEAP, &entries, &n), 0);
    CHILD_CHECK(one_pair(sent(s)));
    CHILD_CHECK(n == 2 && entries[0].obj_dbid == 71 && entries[1].kind == 3 &&
                entries[1].time == 2000);
    CHILD_CHECK_EQ(act_free_timeline(h, entries, n), 0);
    stg_area_t area = stg_create_area(256);
    CHILD_CHECK_EQ(act_get_cset_list(h, w.a, area, &entries, &n), 0);
    CHILD_CHECK(n == 2 && entries[1].obj_dbid == 72);
    CHILD_CHECK_EQ(act_get_timeline(h, w.b, area, &entries, &n), 0);
    // An activity without a timeline is a success with a count of 0 and a null array, not an
    // error.
    CHILD_CHECK(n == 0 && entries == nullptr);
    map_unregister_vob(&h);
    // An ordinary VOB: the timeline reads, the change-set list is refused.
    level_vob(s, 8);
    // The world is seeded a second time, so w must be replaced: the ids used from here on,
    // including the one in the timeline row below, are those of the new objects.
    w = world(s);
    {
      auto g = s.db.lock();
      s.vob->activities.timelines[w.a] = {{1000, 1, 71}};
    }
    h = handle(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(act_get_timeline(h, w.a, area, &entries, &n), 0);
    CHILD_CHECK_EQ(n, 1);
    Capture cap;
    CHILD_CHECK_EQ(act_get_cset_list(h, w.a, area, &entries, &n), TBS_ST_ERROR);
    // entries and n still hold the one row of the read above, so this also shows that the refusal
    // clears them.
    CHILD_CHECK(entries == nullptr && n == 0);
    CHILD_CHECK(has(cap.take(), "Operation \"Get activity change set list\" not valid on "
                                "non-SFM project VOBs.\n"));
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The activity's pair first, then its direct sub-activities in batches of 150; a failure
// frees the array.
TEST_F(ActRead, ModificationList) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    std::vector<db_dbid_t> kids;
    // 160 is chosen to exceed one batch of 150, so the read needs a second request.
    for (int i = 0; i < 160; ++i) kids.push_back(seed(s, kActivity, "k" + std::to_string(i)));
    {
      auto g = s.db.lock();
      for (db_dbid_t k : kids) {
        vobdb::ActivityRows::Record rec;
        rec.parent = w.b;
        rec.users = {w.ann};
        // The base of 1000 differs from the 100 used in world(), so a count taken from the wrong
        // activity's record would show.
        rec.modcnt = 1000 + k;
        s.vob->activities.records[k] = rec;
      }
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    act_cset_mod_t *pairs = nullptr;
    int32_t n = 0;
    fresh(s, h);
    CHILD_CHECK_EQ(act_get_cset_mod_list(h, w.b, STG_AREA_HEAP, &pairs, &n), 0);
    CHILD_CHECK(one_pair(sent(s)));
    // 150, then 10 with the database's cursor finished: the third call sends nothing.
    CHILD_CHECK_EQ(count_of(sent(s), 252), 2u);
    // One pair for b itself and 160 for its children. Index 0 is b, so the child kids[i] stands at
    // index i + 1, and the last, kids[159], at index 160.
    CHILD_CHECK_EQ(n, 161);
    CHILD_CHECK(pairs[0].activity == w.b && pairs[0].modcnt == 100 + w.b);
    CHILD_CHECK(pairs[160].activity == kids[159] && pairs[160].modcnt == 1000 + kids[159]);
    CHILD_CHECK_EQ(act_free_cset_mod_list(h, pairs), 0);
    // Only direct sub-activities.
    CHILD_CHECK_EQ(act_get_cset_mod_list(h, w.root, STG_AREA_HEAP, &pairs, &n), 0);
    // root, a and b make three; a1 and a2 are grandchildren of root and are left out.
    CHILD_CHECK(n == 3 && pairs[1].activity == w.a && pairs[2].activity == w.b);
    CHILD_CHECK_EQ(act_free_cset_mod_list(h, pairs), 0);
    // A failed read on the way: nothing handed out, the cursor closed.
    s.db.script_status(318, 9);
    // pairs still holds the address freed just above, so the call must set it to null itself and
    // not hand the old pointer back.
    CHILD_CHECK(act_get_cset_mod_list(h, w.b, STG_AREA_HEAP, &pairs, &n) != 0);
    CHILD_CHECK(pairs == nullptr && n == 0 && h->tr_lvl == 0 && h->open_cursors == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ActRead, RequiredView) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *templ;
      size_t size;
      tbs_status_t want;
      const char *out;
    };
    // Just the first %USER% is replaced. The template itself must fit with its end mark, however
    // short the result is: v_%USER% has 8 characters, so size 8 fails and 9 works, although v_ann
    // would need no more than 6. In the same way plain needs 6.
    const Case cases[] = {{"%USER%_%USER%", 64, 0, "ann_%USER%"},
                          {"", 64, 0, ""},
                          {nullptr, 64, 0, ""},
                          {"plain", 64, 0, "plain"},
                          {"plain", 5, TBS_ST_ERROR, ""},
                          {"v_%USER%", 6, TBS_ST_ERROR, ""},
                          {"v_%USER%", 8, TBS_ST_ERROR, ""},
                          {"v_%USER%", 9, 0, "v_ann"},
                          {"%USER%x", 7, TBS_ST_ERROR, ""},
                          {"%USER%x", 8, 0, "annx"}};
    for (const Case &k : cases) {
      char out[64];
      // Filled so that bytes left by an earlier row cannot pass for this row's result.
      memset(out, 'z', sizeof out);
      const tbs_status_t st = act_expand_view_str(h, k.templ, w.ann, k.size, out);
      if (st != k.want || (st == 0 && std::string(out) != k.out))
        return CHILD_FAIL(std::string(k.templ ? k.templ : "null") + "/" +
                          std::to_string(k.size) + ": " + std::to_string(st) + " " + out);
    }
    // The template fits, its expansion does not.
    char out[16];
    // Size 9 holds the 8 characters of the template and its end mark, but v_alexandra has 11
    // characters and needs 12. The next call gives exactly 12 and succeeds, so the expansion is
    // checked against the size as well.
    CHILD_CHECK_EQ(act_expand_view_str(h, "v_%USER%", w.alexandra, 9, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(act_expand_view_str(h, "v_%USER%", w.alexandra, 12, out), 0);
    CHILD_CHECK_EQ(std::string(out), "v_alexandra");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Task links below feature level 7 are none, at once.
TEST_F(ActRead, TaskLinksBelowLevelSeven) {
  const auto r = with_vob([&](Servers &s) {
    // No world is seeded, since the answer comes before any activity is looked at. The call still
    // succeeds and sets the count from 9 to 0.
    level_vob(s, 6);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t ids[4];
    int32_t n = 9;
    const tbs_dbid_t id = 3;
    CHILD_CHECK_EQ(act_task_get_acts(h, "T1", &id, &c, 4, ids, &n), 0);
    CHILD_CHECK(c == nullptr && n == 0 && count_of(sent(s), 462) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace act_test

namespace act_test {

// The state type of an activity's state by its root's well-known number, the process
// definition, and the set-work check's user and state walk.
TEST_F(ActRead, StateTypeProcessAndSetWork) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    // A state type that is not entered under any well-known number. The state-type read answers 0
    // for it, and the set-work check treats it as an internal error.
    const db_dbid_t plain_t = seed(s, kSttype, "plain");
    const db_dbid_t plain = seed(s, kState, "Plain", 0, plain_t);
    const tbs_uuid_t process = vobtest::uuid(77);
    {
      auto g = s.db.lock();
      auto &recs = s.vob->activities.records;
      // The record names its process definition by uuid, so this value and the one in the
      // definition row must be equal. b gets no such uuid, which makes its fetch fail further
      // down.
      recs[w.a].process = process;
      vobdb::ProcdefRow def;
      def.uuid = process;
      def.name = "flow";
      s.vob->process.procdefs.push_back(def);
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Sttype {
      db_dbid_t state;
      vob_wkobj_t want;
    };
    const Sttype sttypes[] = {{w.waiting, 37}, {w.ready, 45}, {w.active, 38},
                              {w.complete, 39}, {plain, 0}};
    for (const Sttype &k : sttypes) {
      {
        auto g = s.db.lock();
        s.vob->activities.records[w.a2].state = k.state;
      }
      // Starts at -1 because 0 is a real answer here, the one for a type without a number.
      vob_wkobj_t wk = -1;
      fresh(s, h);
      CHILD_CHECK_EQ(act_get_sttype_wkobj(h, w.a2, &wk), 0);
      CHILD_CHECK_EQ(wk, k.want);
      CHILD_CHECK(one_pair(sent(s)));
    }
    // The process definition, and one that cannot be fetched.
    vob_procdef_rec_t *def = nullptr;
    CHILD_CHECK_EQ(act_get_procdef(h, w.a, &def), 0);
    // text1 of the fetched record carries the definition's name.
    CHILD_CHECK(def != nullptr && def->text1 != nullptr && std::string(def->text1) == "flow");
    CHILD_CHECK_EQ(act_free_procdef(h, def), 0);
    {
      Capture cap;
      def = reinterpret_cast<vob_procdef_rec_t *>(8);
      CHILD_CHECK(act_get_procdef(h, w.b, &def) != 0);
      CHILD_CHECK(def == nullptr);
      CHILD_CHECK(has(cap.take(), std::string("Unable to fetch activity process definition "
                                              "from VOB \"") +
                                      map_get_any_vob_name(h) + "\".\n"));
    }
    // Set work: a2 active under active a and root.
    {
      auto g = s.db.lock();
      auto &recs = s.vob->activities.records;
      recs[w.a2].state = w.active;
      // ann is the second user on purpose: the check has to look through the whole list. It then
      // finds a2, a and root all active and allows the work.
      recs[w.a2].users = {w.bob, w.ann};
    }
    fresh(s, h);
    CHILD_CHECK_EQ(act_validate_setwork(h, w.a2, w.ann), 0);
    CHILD_CHECK(one_pair(sent(s)));
    struct Case {
      const char *what;
      std::vector<db_dbid_t> users;
      db_dbid_t state, parent_state, user;
      const char *said;
    };
    // AnyUser and NoUser in the list count as no assignment at all. EveryUser and SVMap do not
    // stand for ann, who must be listed herself. The state rules come after that: a2 must be
    // active, and so must its parent a, whose name and current state appear in the message. root
    // stays active throughout.
    const Case cases[] = {
        {"any user", {w.any_user}, w.active, w.active, w.ann,
         "Unable to set work for activity \"a2\": no user has been assigned.\n"},
        {"no user", {w.no_user}, w.active, w.active, w.ann,
         "Unable to set work for activity \"a2\": no user has been assigned.\n"},
        {"not assigned", {w.bob}, w.active, w.active, w.ann,
         "Unable to set work for activity \"a2\": \"ann\" is not an assigned user.\n"},
        {"every user, not listed", {w.every_user}, w.active, w.active, w.ann,
         "Unable to set work for activity \"a2\": \"ann\" is not an assigned user.\n"},
        {"svmap, not listed", {w.svmap, w.bob}, w.active, w.active, w.ann,
         "Unable to set work for activity \"a2\": \"ann\" is not an assigned user.\n"},
        {"not active", {w.ann}, w.complete, w.active, w.ann,
         "Unable to set work for activity \"a2\": activity must be in active state (current "
         "state is \"Complete\").\n"},
        {"ready parent", {w.ann}, w.active, w.ready, w.ann,
         "Unable to set work for activity \"a2\": Parent activity \"a\" must be in active state "
         "(current state is \"Ready\").\n"},
        {"plain state", {w.ann}, plain, w.active, w.ann, "Unexpected error."},
    };
    // Each round writes all three fields, so no row depends on what the one before it left behind.
    for (const Case &k : cases) {
      {
        auto g = s.db.lock();
        auto &recs = s.vob->activities.records;
        recs[w.a2].users = k.users;
        recs[w.a2].state = k.state;
        recs[w.a].state = k.parent_state;
      }
      Capture cap;
      const tbs_status_t st = act_validate_setwork(h, w.a2, k.user);
      const std::string said = cap.take();
      if (st != TBS_ST_ERROR || !has(said, k.said) || h->tr_lvl != 0)
        return CHILD_FAIL(std::string(k.what) + ": " + std::to_string(st) + " [" + said + "]");
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A parent cycle of active activities ends the set-work check's walk with an internal error.
TEST_F(ActSetworkCycle, EndsTheWalkAtItsBound) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      auto g = s.db.lock();
      // The parents now run a2, a, root and back to a2, so here the starting activity is part of
      // the cycle. All three are active and ann is assigned to them, so no ordinary refusal can
      // end the walk first.
      s.vob->activities.records[w.root].parent = w.a2;
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    Capture cap;
    CHILD_CHECK_EQ(act_validate_setwork(h, w.a2, w.ann), TBS_ST_ERROR);
    CHILD_CHECK(has(cap.take(), "Unexpected error."));
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A parent cycle in stored records ends each walk to the root where it closes: a few reads,
// not one round of the cycle after another up to the depth bound.
TEST_F(ActRead, AParentCycleEndsTheWalkWhereItCloses) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *what;
      // The new parent of root, which decides where the cycle closes: a1 leaves the starting
      // activity a2 outside it, a2 puts it inside.
      db_dbid_t root_parent;
      std::function<tbs_status_t()> walk;
    };
    const Case cases[] = {
        {"inherited roles", w.a1,
         [&] {
           tbs_dbid_t *acts = nullptr, *mapped = nullptr;
           int32_t n = 4;
           const tbs_status_t st =
               act_get_inh_mapped_roles(h, w.a2, STG_AREA_HEAP, &acts, &mapped, &n);
           // Folds the check of the results into the status: when the arrays or the count were not
           // cleared, the value -1 takes the place of the real status and fails the comparison in
           // the loop.
           return acts == nullptr && mapped == nullptr && n == 0 ? st : tbs_status_t(-1);
         }},
        {"set-work check", w.a2, [&] { return act_validate_setwork(h, w.a2, w.ann); }},
    };
    for (const Case &k : cases) {
      {
        auto g = s.db.lock();
        // Overwrites the cycle of the round before, so one world and one handle serve both cases.
        s.vob->activities.records[w.root].parent = k.root_parent;
      }
      s.db.server().clear_requests();
      Capture cap;
      const tbs_status_t st = k.walk();
      const std::string said = cap.take();
      const size_t asked = s.db.server().request_count();
      // The cycles have three members each, so 60 requests leave room for many per activity but
      // not for going round again and again.
      if (st != TBS_ST_ERROR || !has(said, "Unexpected error.") || h->tr_lvl != 0 || asked > 60)
        return CHILD_FAIL(std::string(k.what) + ": " + std::to_string(st) + ", " +
                          std::to_string(asked) + " requests [" + said + "]");
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace act_test

namespace act_test {

// The modification list's read transaction ends and starts again when a short quantum runs
// out between batches: here the clock moves on while the first batch of sub-activities is
// answered (the stand-in's sub-activity answer is taken over for that).
TEST_F(ActRead, ModificationListRestartsItsTransaction) {
  const auto r = with_vob([&](Servers &s) {
    // Set before the handle is registered. The quantum of 2 must stay below the clock step of 10
    // made in the answer below, or no restart would happen.
    set_env("QUILLON_VOB_TRANS_QUANTUM", "2");
    const World w = world(s);
    std::vector<db_dbid_t> kids;
    // 200 children make two batches, 150 and 50, which gives one gap between batches in which the
    // transaction can be restarted.
    for (int i = 0; i < 200; ++i) kids.push_back(seed(s, kActivity, "k" + std::to_string(i)));
    {
      auto g = s.db.lock();
      // Writing to a missing key creates the record with default values; the parent is all that
      // this test needs.
      for (db_dbid_t k : kids) s.vob->activities.records[k].parent = w.b;
    }
    size_t answered = 0;
    s.db.handle<252>([&](const auto &over, auto &back, testbed::Arena &arena) {
      const size_t from = over.cursor != nullptr && *over.cursor != 0 ? 150 : 0;
      const size_t to = std::min(kids.size(), from + size_t(over.maximum));
      const std::vector<db_dbid_t> batch(kids.begin() + long(from), kids.begin() + long(to));
      testbed::put(back, back.activities, arena, to < kids.size() ? 1 : 0, over.maximum, batch,
                   &decltype(back.activities)::activities_len,
                   &decltype(back.activities)::activities_val);
      // The clock moves just once, after the first batch has been put together. Moving it at each
      // answer could use up the quantum again and spoil the count of one restart.
      if (answered++ == 0) clock_offset(10);
    });
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    act_cset_mod_t *pairs = nullptr;
    int32_t n = 0;
    std::string said;
    {
      // The restart is visible to the test through its trace line alone, so this subsystem has to
      // be traced while the list is read.
      Traced t("vob_restart_trans", 2);
      Capture cap;
      CHILD_CHECK_EQ(act_get_cset_mod_list(h, w.b, STG_AREA_HEAP, &pairs, &n), 0);
      said = cap.take();
    }
    CHILD_CHECK_EQ(n, 201);
    // Index 150 is the last child read before the restart and index 200 the last one after it;
    // with the total of 201 this shows that no child was lost or repeated at the seam.
    CHILD_CHECK(pairs[150].activity == kids[149] && pairs[200].activity == kids[199]);
    CHILD_CHECK_EQ(act_free_cset_mod_list(h, pairs), 0);
    size_t restarts = 0;
    // Counts the trace lines by searching again from one character past each find, until nothing
    // more is found.
    for (size_t at = said.find("Restarting trans:"); at != std::string::npos;
         at = said.find("Restarting trans:", at + 1))
      ++restarts;
    CHILD_CHECK_EQ(restarts, 1u);
    CHILD_CHECK(h->tr_lvl == 0 && h->open_cursors == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A copy into an area that cannot give memory: 1062, nothing handed out.
TEST_F(ActRead, FailedCopiesIntoAnArea) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      auto g = s.db.lock();
      s.vob->activities.timelines[w.a] = {{1000, 1, 71}};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(256);
    // The hook names the one area whose allocations are to fail, so the heap and other areas go on
    // working and the fetch itself can succeed before the copy fails.
    activity_hooks::failing_area = area;
    vob_activity_info_t info{};
    CHILD_CHECK_EQ(act_get_info(h, w.a, 0xFFFFFFFFu, area, &info, nullptr, nullptr),
                   TBS_ST_ENOMEM);
    CHILD_CHECK(info.name == nullptr && info.related == nullptr);
    // Addresses and counts that are not real results, here and below, show that each failing call
    // clears what it was given.
    tbs_dbid_t *ids = reinterpret_cast<tbs_dbid_t *>(8);
    int32_t n = 4;
    CHILD_CHECK_EQ(act_get_role_map(h, w.root, w.dev, area, &ids, &n), TBS_ST_ENOMEM);
    CHILD_CHECK(ids == nullptr && n == 0);
    vob_timeline_t *entries = reinterpret_cast<vob_timeline_t *>(8);
    CHILD_CHECK_EQ(act_get_timeline(h, w.a, area, &entries, &n), TBS_ST_ENOMEM);
    CHILD_CHECK(entries == nullptr && n == 0);
    CHILD_CHECK_EQ(act_get_expected_deletions(h, w.a, 1, area, &ids, &n), TBS_ST_ENOMEM);
    CHILD_CHECK(ids == nullptr && n == 0);
    // The hook is a global that outlives this block, so it is reset before the area it points to
    // is deleted.
    activity_hooks::failing_area = nullptr;
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Work entries and task links of an activity; traced, a non-activity is refused.
TEST_F(ActRead, WorkTasksAndTheTracedKindCheck) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      auto g = s.db.lock();
      auto &q = s.vob->queries;
      q.views[501] = {vobtest::uuid(40), "hostA", "/views/mine.vws"};
      // Two work entries with the same user and view, differing in the activity, so that just the
      // activity can keep b's entry out of the answer for a.
      q.work[601] = {w.a, w.ann, 501};
      q.work[602] = {w.b, w.ann, 501};
      s.db.reads().tasks[w.a] = {{9, "T1", 1}};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    ob_work_info_t work[4];
    int32_t n = 0;
    std::vector<tbs_dbid_t> users;
    do {
      CHILD_CHECK_EQ(act_next_work(h, w.a, &c, 4, work, &n), 0);
      // The cursor is tested before n is used, because the finishing call need not set the count
      // and the old one would add the last batch again.
      for (int32_t i = 0; c != nullptr && i < n; ++i) users.push_back(work[i].activity);
    } while (c != nullptr);
    CHILD_CHECK(users == std::vector<tbs_dbid_t>({w.a}));
    vob_task_info_t tasks[4];
    do {
      CHILD_CHECK_EQ(act_get_tasks(h, w.a, &c, 4, tasks, &n), 0);
      if (c != nullptr) {
        CHILD_CHECK(n == 1 && tasks[0].dbid == 9 && std::string(tasks[0].name) == "T1");
        // The task names belong to the batch and are released before the next call fills the same
        // array.
        CHILD_CHECK_EQ(act_free_tasks(h, n, tasks), 0);
      }
    } while (c != nullptr);
    tbs_dbid_t acts[4];
    std::vector<tbs_dbid_t> linked;
    do {
      // The opposite direction: from the task's name back to its activities, with no id given.
      CHILD_CHECK_EQ(act_task_get_acts(h, "T1", nullptr, &c, 4, acts, &n), 0);
      for (int32_t i = 0; c != nullptr && i < n; ++i) linked.push_back(acts[i]);
    } while (c != nullptr);
    CHILD_CHECK(linked == std::vector<tbs_dbid_t>({w.a}));
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // Traced at level 1 the kind of the object is checked; untraced it is not.
    vob_activity_info_t info{};
    {
      Traced t("vob/act", 1);
      Capture cap;
      CHILD_CHECK_EQ(act_get_info(h, w.ann, 1, STG_AREA_HEAP, &info, nullptr, nullptr),
                     TBS_ST_ERROR);
      CHILD_CHECK(has(cap.take(), "Operation \"act_get_info\" not supported for object of type"));
      tbs_dbid_t parent = 5;
      // The id 0 is refused by the same check while tracing, and the parent is cleared from 5 to
      // 0.
      CHILD_CHECK_EQ(act_get_parent(h, 0, &parent), TBS_ST_ERROR);
      CHILD_CHECK_EQ(parent, 0u);
      CHILD_CHECK(h->tr_lvl == 0);
    }
    fresh(s, h);
    CHILD_CHECK(act_get_info(h, w.ann, 1, STG_AREA_HEAP, &info, nullptr, nullptr) != 0);
    // The same call untraced does reach the database, once, and fails on its answer.
    CHILD_CHECK_EQ(count_of(sent(s), 318), 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace act_test

namespace act_test {

// A read whose commit fails hands nothing out: the client's record and arrays are given back.
TEST_F(ActRead, AFailedCommitHandsNothingOut) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s);
    {
      auto g = s.db.lock();
      s.vob->activities.timelines[w.a] = {{1000, 1, 71}};
    }
    vobh_t h = handle(s);
    CHILD_CHECK(h != nullptr);
    vob_activity_info_t info{};
    time_t dtsm = 9;
    // The facts are marked stale before the failure is scripted, so that the read starts at the
    // server and has a commit to fail. The order is repeated for each read below.
    fresh(s, h);
    s.db.script_status(80, 9);
    // The record was fetched successfully and fails just at the end, so the library has to release
    // it and clear the pointers; a caller could not tell that a filled record must not be used or
    // freed.
    CHILD_CHECK(act_get_info(h, w.a, 0xFFFFFFFFu, STG_AREA_HEAP, &info, &dtsm, nullptr) != 0);
    CHILD_CHECK(info.name == nullptr && info.related == nullptr && info.text2 == nullptr);
    tbs_dbid_t *ids = nullptr;
    int32_t n = 4;
    fresh(s, h);
    s.db.script_status(80, 9);
    CHILD_CHECK(act_get_role_map(h, w.root, w.dev, STG_AREA_HEAP, &ids, &n) != 0);
    CHILD_CHECK(ids == nullptr && n == 0);
    vob_timeline_t *entries = nullptr;
    fresh(s, h);
    s.db.script_status(80, 9);
    CHILD_CHECK(act_get_timeline(h, w.a, STG_AREA_HEAP, &entries, &n) != 0);
    CHILD_CHECK(entries == nullptr && n == 0);
    fresh(s, h);
    s.db.script_status(80, 9);
    CHILD_CHECK(act_get_expected_deletions(h, w.a, 1, STG_AREA_HEAP, &ids, &n) != 0);
    CHILD_CHECK(ids == nullptr && n == 0);
    // A failed commit must still close the transaction on the handle, otherwise later reads would
    // run nested in one that is already lost.
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace act_test
}  // namespace
