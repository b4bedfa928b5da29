// The public activity, work, task and project-model entries through the real client against
// the database stand-in: the process-engine frame around a write (what stops it, what a
// creation registers, that no session is left on any path, a fault included), the work
// assignments' sessions and checkout warnings, the change-set range walk and the tests built on
// it, the automatic transition and assignment, and the property items of an update.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "ks/pfm.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_actype.h"
#include "vob/api/vob_chkpnt.h"
#include "vob/api/vob_sfm.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/api/vob_task.h"
#include "vob/api/vob_work.h"
#include "vob/activity/proceng.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"

// The engine calls the entries make, taken first for this program: each passes the call on and
// counts it; a test may ask the n-th pre-operation step to refuse or to raise a fault, the
// registration of a created object to fail, or the current state of activities to be
// unreadable.
namespace entry_hooks {
int inits = 0;      // sessions made
int live = 0;       // sessions made and not yet ended
int preops = 0;     // pre-operation steps on a session
int refuse_at = 0;  // the pre-operation step that refuses (1001); 0: none
int raise_at = 0;   // the pre-operation step that raises 1001 as a fault
bool postop_fails = false;
bool state_unreadable = false;
uint32_t roles = 0;  // the role bits of the modified activities recorded
void reset() {
  inits = live = preops = refuse_at = raise_at = 0;
  roles = 0;
  postop_fails = state_unreadable = false;
}
}  // namespace entry_hooks

template <class F>
static F next_of(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" __attribute__((visibility("default"))) tbs_status_t proceng_init_sess(
    vobh_t vobh, vob_procdef_op_t op, vob_mtype_t mtype, tbs_dbid_t object, const char *view_tag,
    vob_event_info_t *event, proceng_sess_t **session) {
  static const auto real = next_of<decltype(&proceng_init_sess)>("proceng_init_sess");
  const tbs_status_t st = real(vobh, op, mtype, object, view_tag, event, session);
  if (st == 0 && *session != nullptr) ++entry_hooks::inits, ++entry_hooks::live;
  return st;
}

extern "C" __attribute__((visibility("default"))) tbs_status_t proceng_term_sess(
    proceng_sess_t **session) {
  static const auto real = next_of<decltype(&proceng_term_sess)>("proceng_term_sess");
  if (session != nullptr && *session != nullptr) --entry_hooks::live;
  return real(session);
}

extern "C" __attribute__((visibility("default"))) tbs_status_t proceng_preop(
    proceng_sess_t *session) {
  static const auto real = next_of<decltype(&proceng_preop)>("proceng_preop");
  if (session != nullptr) {
    const int n = ++entry_hooks::preops;
    if (n == entry_hooks::refuse_at) return TBS_ST_ERROR;
    if (n == entry_hooks::raise_at) pfm_raise(TBS_ST_ERROR);
  }
  return real(session);
}

extern "C" __attribute__((visibility("default"))) tbs_status_t proceng_add_postop_obj(
    proceng_sess_t *session, vob_mtype_t mtype, tbs_dbid_t object) {
  static const auto real = next_of<decltype(&proceng_add_postop_obj)>("proceng_add_postop_obj");
  if (session != nullptr && entry_hooks::postop_fails) return TBS_ST_ERROR;
  return real(session, mtype, object);
}

extern "C" __attribute__((visibility("default"))) tbs_status_t proceng_add_mod_act(
    proceng_sess_t *session, vobh_t vobh, tbs_dbid_t activity, uint32_t role) {
  static const auto real = next_of<decltype(&proceng_add_mod_act)>("proceng_add_mod_act");
  if (session != nullptr) entry_hooks::roles |= role;
  return real(session, vobh, activity, role);
}

extern "C" __attribute__((visibility("default"))) tbs_status_t act_get_state(vobh_t vobh,
                                                                           tbs_dbid_t activity,
                                                                           tbs_dbid_t *state) {
  static const auto real = next_of<decltype(&act_get_state)>("act_get_state");
  if (entry_hooks::state_unreadable) return TBS_ST_NOT_FOUND;
  return real(vobh, activity, state);
}

namespace {
namespace vob_act_entries_test {

using actwtest::ActWriteTest;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char kPostopWarning[] =
    "Unable to set process action variable for newly created object - afterwards-actions will "
    "not be executed";
constexpr const char kNoCurrentState[] = "Unable to get current state of activity in VOB \"";

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Vob level(vob_feature_level_t l) {
  Vob v;
  v.level = l;
  v.replicated = false;
  return v;
}

class ActEntries : public ActWriteTest {
 protected:
  static void cset(Servers &s, db_dbid_t activity, const std::vector<vob_timeline_t> &list,
                   uint32_t modcnt) {
    auto g = s.db.lock();
    s.vob->activities.records[activity].modcnt = modcnt;
    s.vob->activities.timelines[activity] = list;
  }
  static std::string var(Servers &s, db_dbid_t activity, const std::string &name) {
    for (const auto &v : vars_of(s, activity))
      if (v.name == name) return v.value;
    return "<none>";
  }
};

// The frame around a write: where the engine acts, a refusal stops the operation, a creation
// registers its object (a failed registration only warns), the operation's failure is the
// result, a fault passes on; no session outlives the entry on any of these paths.
TEST_F(ActEntries, EngineFrame) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    int refuse_at, raise_at;
    bool postop_fails, create, bad_type;
    bool replaying;
    tbs_status_t status;
    int sessions;      // sessions made
    bool applied;      // the variable set or the activity created
    size_t warnings;   // post-operation warnings
  };
  const Case cases[] = {
      {"a variable set at level 6", 6, 0, 0, false, false, false, false, 0, 1, true, 0},
      {"the engine stays out at level 7", 7, 0, 0, false, false, false, false, 0, 0, true, 0},
      {"the engine stays out while replaying", 6, 1, 0, true, false, false, true, 0, 0, true,
       0},
      {"a refusal", 6, 1, 0, false, false, false, false, TBS_ST_ERROR, 1, false, 0},
      {"a fault in the pre-operation step", 6, 0, 1, false, false, false, false, TBS_ST_ERROR,
       1, false, 0},
      {"a creation", 6, 0, 0, false, true, false, false, 0, 1, true, 0},
      {"a creation whose registration fails", 6, 0, 0, true, true, false, false, 0, 1, true, 1},
      {"a creation whose operation fails", 6, 0, 0, true, true, true, false, 0, 1, false, 0},
      {"a creation at level 8", 8, 0, 0, true, true, false, false, 0, 0, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(c.level), 1);
      CHILD_CHECK(h != nullptr);
      entry_hooks::reset();
      entry_hooks::refuse_at = c.refuse_at;
      entry_hooks::raise_at = c.raise_at;
      entry_hooks::postop_fails = c.postop_fails;
      h->replay_mode = c.replaying ? 1 : 0;
      vob_event_info_t ev = record_at(5000);
      tbs_status_t st = 0;
      tbs_dbid_t made = 0;
      cl_rec_t rec;
      rec.magic = 0;
      const int raised = ks::pfm_protect(
          rec, 0,
          [&] {
            if (!c.create) {
              st = vob_act_set_process_var(h, w.a, "note", "ready", "", &ev);
            } else {
              st = vob_act_create(h, "made", "Made", c.bad_type ? w.ann : w.task, w.root, w.dev,
                                  nullptr, 0, 0, 0, 0, 0, 0, 0, 0, "", &ev, &made);
            }
          },
          [](int) { return ks::pfm_then::recover; });
      if (c.raise_at != 0) st = tbs_status_t(raised);
      if (c.bad_type) CHILD_CHECK(st != 0);
      else CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(entry_hooks::inits, c.sessions);
      CHILD_CHECK_EQ(entry_hooks::live, 0);
      if (!c.create) CHILD_CHECK_EQ(var(s, w.a, "note") == "ready", c.applied);
      if (c.create) CHILD_CHECK_EQ(made != 0, c.applied);
      h->replay_mode = 0;
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err + r.out, kPostopWarning), c.warnings) << r.err;
  }
}

// A state change whose current state cannot be read says so with the VOB's name and changes
// nothing; the automatic transition then names the activity it could not move.
TEST_F(ActEntries, CurrentStateUnreadable) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(6), 1);
    CHILD_CHECK(h != nullptr);
    set_state(s, w.a, w.ready);
    entry_hooks::reset();
    entry_hooks::state_unreadable = true;
    vob_event_info_t ev = record_at(5000);
    int changed = 7;
    CHILD_CHECK(vob_act_auto_trans_active(h, w.a, "", &ev, &changed) != 0);
    CHILD_CHECK_EQ(changed, 0);
    CHILD_CHECK_EQ(record_of(s, w.a).state, w.ready);
    CHILD_CHECK_EQ(entry_hooks::live, 0);
    entry_hooks::reset();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, kNoCurrentState), 1u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to automatically transition activity \"a\" to state of "
                               "type \"active\"."));
}

// The automatic steps leave alone what they do not apply to: a waiting activity stays; the
// first assigned user is replaced only when it is AnyUser, and an activity with no assigned
// user is left as it is.
TEST_F(ActEntries, AutomaticSteps) {
  struct Case {
    const char *what;
    int users;  // 0 none, 1 AnyUser, 2 bob
    int changed;
  };
  const Case cases[] = {{"AnyUser", 1, 1}, {"a real user", 2, 0}, {"no user", 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), 1);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      int changed = 7;
      CHILD_CHECK_EQ(vob_act_auto_trans_active(h, w.w, "", &ev, &changed), 0);
      CHILD_CHECK_EQ(changed, 0);
      CHILD_CHECK_EQ(record_of(s, w.w).state, w.waiting);
      {
        auto g = s.db.lock();
        auto &users = s.vob->activities.records[w.a].users;
        users.clear();
        if (c.users == 1) users.push_back(w.any_user);
        if (c.users == 2) users.push_back(w.bob);
      }
      changed = 7;
      CHILD_CHECK_EQ(vob_act_auto_assign_user(h, w.a, w.ann, "", &ev, &changed), 0);
      CHILD_CHECK_EQ(changed, c.changed);
      const auto users = record_of(s, w.a).users;
      if (c.users == 1) CHILD_CHECK(users == std::vector<db_dbid_t>{w.ann});
      if (c.users == 2) CHILD_CHECK(users == std::vector<db_dbid_t>{w.bob});
      if (c.users == 0) CHILD_CHECK(users.empty());
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The property items of an update go to the engine in its order, not the mask's.
TEST_F(ActEntries, UpdateItemsInOrder) {
  const auto r = with_vob([&](Servers &s) {
    setenv("QG_PROCFLAGS", "debug", 1);
    World w;
    vobh_t h = open_world(s, &w, level(6), 1);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(vob_act_update(h, w.a, 0x81, "New title", 0, nullptr, 0, 0, nullptr, 0, 0, 0,
                                  0, 0, 0, 0, "element * /main/LATEST\n", nullptr, 0, 0, "", &ev),
                   0);
    CHILD_CHECK_EQ(record_of(s, w.a).title, std::string("New title"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string all = r.out + r.err;
  const size_t spec = all.find("op_uses item \"%op_arg(%property,config_spec)\"");
  const size_t title = all.find("op_uses item \"%op_arg(%property,title)\"");
  EXPECT_NE(spec, std::string::npos) << all;
  EXPECT_NE(title, std::string::npos) << all;
  EXPECT_LT(spec, title) << all;
}

// The work assignments: one session per activity started and pre-stepped in list order; a
// refusal at the second ends the first two, never starts the third and changes nothing.
TEST_F(ActEntries, WorkSessions) {
  const tbs_uuid_t view = vobtest::uuid(50);
  struct Case {
    const char *what;
    int32_t count;
    int refuse_at;
    tbs_status_t status;
    int sessions;
    size_t left;  // work entries left
  };
  const Case cases[] = {{"all three go", 3, 0, 0, 3, 0},
                        {"the second refuses", 3, 2, TBS_ST_ERROR, 2, 3},
                        {"no activity", 0, 1, 0, 0, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), 1);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      const tbs_dbid_t three[] = {w.a, w.root, activity(s, w, "b", w.root, w.active)};
      CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "/views/v.vws", &view, 3, three, &ev,
                                   nullptr),
                     0);
      entry_hooks::reset();
      entry_hooks::refuse_at = c.refuse_at;
      CHILD_CHECK_EQ(vob_work_unset_user(h, w.ann, &view, c.count, three, "", &ev), c.status);
      CHILD_CHECK_EQ(entry_hooks::inits, c.sessions);
      CHILD_CHECK_EQ(entry_hooks::live, 0);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->queries.work.size(), c.left);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The checkout warnings of an unset never stop it: a change set whose versions cannot all be
// reached warns once after the last activity; in a VOB of kind 1 the view utilities gather the
// change sets from the activities' hyperlinks, and activities that changed nothing warn not.
TEST_F(ActEntries, UnsetCheckoutWarnings) {
  const tbs_uuid_t view = vobtest::uuid(50);
  struct Case {
    const char *what;
    int kind;
    std::vector<vob_timeline_t> first, second;
    size_t warnings;
  };
  const Case cases[] = {
      {"an unreachable checkout", 2, {{10, 1, 0}}, {}, 1},
      {"gathered from the hyperlinks", 1, {}, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), c.kind);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      const tbs_dbid_t two[] = {w.a, w.root};
      CHILD_CHECK_EQ(
          work_set_user(h, w.ann, "hostA", "/views/v.vws", &view, 2, two, &ev, nullptr), 0);
      cset(s, w.a, c.first, 0);
      cset(s, w.root, c.second, 0);
      CHILD_CHECK_EQ(vob_work_unset_user(h, w.ann, &view, 2, two, "", &ev), 0);
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->queries.work.empty());
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Unable to determine if existing work items have checkouts."),
              c.warnings)
        << r.err;
  }
}

// The range walk: the newest entry of a hyperlink decides, within the range asked for.
TEST_F(ActEntries, RangeWalk) {
  struct Case {
    const char *what;
    std::vector<vob_timeline_t> list;
    int32_t first, end;
    tbs_status_t status;
    std::vector<tbs_dbid_t> hlinks;  // newest first
    int unreachable;
    const char *message;
  };
  const Case cases[] = {
      {"the newest entry a removal", {{1, 1, 501}, {2, 2, 501}}, 0, 2, 0, {}, 0, nullptr},
      {"added, removed, added", {{1, 1, 501}, {2, 2, 501}, {3, 1, 501}}, 0, 3, 0, {501}, 0,
       nullptr},
      {"added twice, then removed", {{1, 1, 501}, {2, 1, 501}, {3, 2, 501}}, 0, 3, 0, {}, 0,
       nullptr},
      {"a removal before the range", {{1, 1, 501}, {2, 2, 501}, {3, 1, 502}}, 0, 1, 0, {501},
       0, nullptr},
      {"first = end", {{1, 1, 501}}, 1, 1, 0, {}, 0, nullptr},
      {"end past the list", {{1, 1, 501}}, 0, 2, TBS_ST_ERROR, {}, 0, "Unexpected error."},
      {"end below first", {{1, 1, 501}, {2, 1, 502}}, 2, 1, TBS_ST_EINVAL, {}, 0,
       "Invalid input arguments to \"vob_act_cset_in_range\"."},
      {"an unreachable version", {{1, 1, 0}, {2, 1, 502}, {3, 2, 0}}, 0, 3, 0, {502, 0}, 1,
       nullptr},
      {"an entry of kind 3", {{1, 3, 501}}, 0, 1, TBS_ST_ERROR, {}, 0, "Unexpected error."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), 2);
      CHILD_CHECK(h != nullptr);
      cset(s, w.a, c.list, 0);
      tbs_dbid_t *hlinks = nullptr;
      int32_t *times = nullptr;
      int32_t count = -1;
      int unreachable = 7;
      CHILD_CHECK_EQ(vob_act_cset_in_range(h, w.a, c.first, c.end, STG_AREA_HEAP, &hlinks,
                                           &times, &count, &unreachable),
                     c.status);
      if (c.status == 0) {
        CHILD_CHECK(std::vector<tbs_dbid_t>(hlinks, hlinks + count) == c.hlinks);
        CHILD_CHECK_EQ(unreachable, c.unreachable);
        stg_free(hlinks);
        stg_free(times);
      }
      int in = 7;
      if (c.status == 0 && c.hlinks.empty() && c.first == 0)
        CHILD_CHECK_EQ(vob_act_cset_has_cis(h, w.a, &in), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(event_log(), HasSubstr(c.message));
    }
  }
}

// The tests of sets: checkouts are the entries from the modification count on, checked-in
// versions those before it; a process VOB of kind 1 refuses every query by its own name.
TEST_F(ActEntries, SetTests) {
  struct Case {
    const char *what;
    int kind;
    std::vector<vob_timeline_t> list;
    uint32_t modcnt;
    int cos, cis, empty;
  };
  const Case cases[] = {
      {"count = length", 2, {{1, 1, 501}, {2, 1, 502}}, 2, 0, 1, 0},
      {"count 0", 2, {{1, 1, 501}}, 0, 1, 0, 0},
      {"only a removal checked in", 2, {{1, 1, 501}, {2, 2, 501}}, 2, 0, 0, 1},
      {"nothing at all", 2, {}, 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), c.kind);
      CHILD_CHECK(h != nullptr);
      cset(s, w.a, c.list, c.modcnt);
      int cos = 7, cis = 7, empty = 7;
      CHILD_CHECK_EQ(vob_act_cset_has_cos(h, w.a, &cos), 0);
      CHILD_CHECK_EQ(vob_act_cset_has_cis(h, w.a, &cis), 0);
      CHILD_CHECK_EQ(vob_act_cset_is_empty(h, w.a, &empty), 0);
      CHILD_CHECK_EQ(cos, c.cos);
      CHILD_CHECK_EQ(cis, c.cis);
      CHILD_CHECK_EQ(empty, c.empty);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(6), 1);
    CHILD_CHECK(h != nullptr);
    int flag = 7;
    tbs_dbid_t *hlinks = nullptr;
    int32_t *times = nullptr;
    int32_t count = 0;
    CHILD_CHECK_EQ(vob_act_cset_has_cos(h, w.a, &flag), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_act_cset_has_cis(h, w.a, &flag), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_act_cset_is_empty(h, w.a, &flag), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_act_cset_in_range(h, w.a, 0, 0, STG_AREA_HEAP, &hlinks, &times, &count,
                                         nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(flag, 7);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *name : {"vob_act_has_cos", "vob_act_cset_has_cis", "vob_act_cset_is_empty",
                           "vob_act_cset_in_range"})
    EXPECT_THAT(r.err, HasSubstr(std::string("Operation \"") + name +
                                 "\" not valid on non-SFM project VOBs."));
}

// The project model's tests: with its modification count 0 nothing counts as checked in; in a
// process VOB of kind 1 the checkout test is the operation's own answer while the emptiness
// test names itself; the trigger clean-up takes a null session.
TEST_F(ActEntries, ProjectModelSets) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(8), 2);
    CHILD_CHECK(h != nullptr);
    {
      auto g = s.db.lock();
      vobdb::SfmRows::Activity row;
      row.modcnt = 0;
      row.cset = {{1, 1, 501}};
      s.vob->sfm.activities[w.a] = row;
    }
    int cis = 7;
    CHILD_CHECK_EQ(vob_sfm_activity_cset_has_cis(h, w.a, &cis), 0);
    CHILD_CHECK_EQ(cis, 0);
    trig_session_t *none = nullptr;
    CHILD_CHECK_EQ(vob_sfm_trig_cleanup(&none), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const auto k1 = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(8), 1);
    CHILD_CHECK(h != nullptr);
    int flag = 7;
    const tbs_status_t cos = vob_sfm_activity_cset_has_cos(h, w.a, &flag);
    int cos_again = 7;
    CHILD_CHECK_EQ(cos, sfm_activity_cset_has_cos(h, w.a, &cos_again));
    CHILD_CHECK_EQ(vob_sfm_activity_cset_is_empty(h, w.a, &flag), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(k1.status, 0) << k1.err;
  EXPECT_EQ(count_of(k1.err, "Operation \"vob_sfm_activity_cset_is_empty\" not valid on "
                             "non-SFM project VOBs."),
            1u)
      << k1.err;
}

// The versions of a change set whose one checkout cannot be reached: counted apart in either
// case, with the warning naming the activity unless quiet; no array handed out is left empty
// of what it should hold.
TEST_F(ActEntries, VersionsOfAChangeSet) {
  for (const int quiet : {0, 1}) {
    SCOPED_TRACE(quiet);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), 2);
      CHILD_CHECK(h != nullptr);
      cset(s, w.a, {{10, 1, 0}}, 0);
      vob_ob_vobh_t *vobhs = nullptr;
      tbs_dbid_t *versions = nullptr;
      int32_t count = -1, unavailable = -1;
      CHILD_CHECK_EQ(vob_act_cset_get_vers(h, w.a, 1, nullptr, quiet, &vobhs, &versions, &count,
                                           &unavailable),
                     0);
      CHILD_CHECK_EQ(count, 0);
      CHILD_CHECK_EQ(unavailable, 1);
      CHILD_CHECK(vobhs == nullptr && versions == nullptr);
      vob_act_free_cset_vers(vobhs, versions);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "A version in the change set of activity \"a\" is currently "
                              "unavailable."),
              quiet != 0 ? 0u : 1u)
        << r.err;
  }
}

// A version through the change-set writes of a lightweight project VOB below feature level 7:
// its checkout and checkin share one change hyperlink and each records an addition, after
// which the version is in the change set; a removal with the checkout flag records itself and
// drops the hyperlink.  A version whose element lies in no component keeps its new hyperlink
// and is refused with both messages.
TEST_F(ActEntries, ChangeSetWrites) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(6), 2);
    CHILD_CHECK(h != nullptr);
    (void)hltype(s.db, s.vob, "Change", 25, 4025);
    const db_dbid_t root_dir = make(s, 2, "component root");
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      f.crde(w.element, root_dir);
    }
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(vob_act_cset_add_ver(h, w.a, h, w.version, 1, nullptr, &ev), 0);
    CHILD_CHECK_EQ(vob_act_cset_add_ver(h, w.a, h, w.version, 0, nullptr, &ev), 0);
    {
      auto g = s.db.lock();
      const auto &list = s.vob->activities.timelines[w.a];
      CHILD_CHECK_EQ(list.size(), size_t(1));
      CHILD_CHECK_EQ(s.vob->activities.records[w.a].modcnt, 1u);
    }
    int in = 7;
    CHILD_CHECK_EQ(vob_act_ver_in_cset(h, w.a, h, w.version, &in), 0);
    CHILD_CHECK_EQ(in, 1);
    CHILD_CHECK_EQ(vob_act_cset_rm_ver(h, w.a, h, w.version, 1, "", &ev), 0);
    in = 7;
    CHILD_CHECK_EQ(vob_act_ver_in_cset(h, w.a, h, w.version, &in), 0);
    CHILD_CHECK_EQ(in, 0);
    // No component: the hyperlink is made, the addition refused.
    CHILD_CHECK_EQ(vob_act_cset_add_ver(h, w.a, h, w.other_version, 1, nullptr, &ev),
                   TBS_ST_ERROR);
    vobh_t hl_vobh = nullptr;
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(obj_find_wk_hlink(h, w.a, h, w.other_version, 25, &hl_vobh, &hlink), 0);
    CHILD_CHECK(hlink != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(),
              HasSubstr("Version being added to change set appears not to be in a component."));
  EXPECT_EQ(count_of(r.err, "Unable to add version to activity change set."), 1u) << r.err;
}

// Removing a version from the change set of an activity whose VOB turned out ordinary: the
// change hyperlink is found, but such a VOB keeps no change sets.
TEST_F(ActEntries, ChangeSetRemovalInAnotherKind) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(6), 1);
    CHILD_CHECK(h != nullptr);
    (void)hltype(s.db, s.vob, "Change", 25, 4025);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(vob_act_cset_add_ver(h, w.a, h, w.version, 1, nullptr, &ev), 0);
    // The handle reads the kind when its database opens; it is told the new one at once.
    h->process_vob = 0;
    h->lightweight_project_model = 0;
    CHILD_CHECK_EQ(vob_act_cset_rm_ver(h, w.a, h, w.version, 1, "", &ev), TBS_ST_ERROR);
    vobh_t hl_vobh = nullptr;
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(obj_find_wk_hlink(h, w.a, h, w.version, 25, &hl_vobh, &hlink), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unknown VOB type: 0."));
  EXPECT_EQ(count_of(r.err, "Unable to remove version from activity change set."), 1u) << r.err;
}

// A ready activity moves to the first active state of its process; in a replicated VOB the
// full form of a variable write is logged and the local form is not.
TEST_F(ActEntries, TransitionAndLoggedVariables) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    Vob how = level(6);
    how.replicated = true;
    vobh_t h = open_world(s, &w, how, 1);
    CHILD_CHECK(h != nullptr);
    set_state(s, w.w, w.ready);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(vob_act_set_process_var(h, w.w, "due", "monday", "", &ev), 0);
    int changed = 7;
    CHILD_CHECK_EQ(vob_act_auto_trans_active(h, w.w, "", &ev, &changed), 0);
    CHILD_CHECK_EQ(changed, 1);
    CHILD_CHECK_EQ(record_of(s, w.w).state, w.active);
    auto logged = [&] {
      auto g = s.db.lock();
      return s.vob->oplog.size();
    };
    const size_t before = logged();
    CHILD_CHECK_EQ(vob_act_set_process_var_local(h, w.a, "note", "local", "", &ev), 0);
    CHILD_CHECK_EQ(logged(), before);
    CHILD_CHECK_EQ(vob_act_set_process_var(h, w.a, "note", "full", "", &ev), 0);
    CHILD_CHECK_EQ(logged(), before + 1);
    CHILD_CHECK_EQ(var(s, w.a, "note"), std::string("full"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A variable's deletion runs in the shared worker's frame and starts no session.
TEST_F(ActEntries, DeleteVariableWithoutSession) {
  const auto r = with_vob([&](Servers &s) {
    setenv("TRACE_VERBOSITY", "3", 1);
    setenv("TRACE_SUBSYS", "vob", 1);
    imsg_reset_verbosity();
    World w;
    vobh_t h = open_world(s, &w, level(6), 1);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(vob_act_set_process_var(h, w.a, "note", "soon", "", &ev), 0);
    entry_hooks::reset();
    CHILD_CHECK_EQ(vob_act_delete_process_var(h, w.a, "note", nullptr, &ev), 0);
    CHILD_CHECK_EQ(entry_hooks::inits, 0);
    CHILD_CHECK_EQ(var(s, w.a, "note"), std::string("<none>"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.out + r.err, "delete_process_var_int called"), 1u) << r.out << r.err;
}

// A checkpoint's creation gives the engine its activity with the checkpoint bit and registers
// the new checkpoint; its deletion at feature level 7 runs with no session.
TEST_F(ActEntries, Checkpoints) {
  for (const vob_feature_level_t l : {6, 7}) {
    SCOPED_TRACE(l);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(l), 1);
      CHILD_CHECK(h != nullptr);
      {
        auto g = s.db.lock();
        s.vob->activities.records[w.a].flags |= 0x10;
      }
      vob_event_info_t ev = record_at(5000);
      entry_hooks::reset();
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(vob_chkpnt_create_and_reorder(h, "cp", "t", w.a, 3, "element * LATEST", 0,
                                                   nullptr, "", -1, 0, nullptr, &ev, &made),
                     0);
      CHILD_CHECK(made != 0);
      CHILD_CHECK_EQ(entry_hooks::roles, l < 7 ? 0x10u : 0u);
      CHILD_CHECK_EQ(entry_hooks::inits, l < 7 ? 1 : 0);
      entry_hooks::reset();
      CHILD_CHECK_EQ(vob_chkpnt_delete(h, made, "", &ev), 0);
      CHILD_CHECK_EQ(entry_hooks::inits, l < 7 ? 1 : 0);
      CHILD_CHECK_EQ(entry_hooks::live, 0);
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(made) == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Tasks below feature level 7: an empty batch and 0.
TEST_F(ActEntries, TasksBelowLevelSeven) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, level(6), 1);
    CHILD_CHECK(h != nullptr);
    task_cursor_t *cursor = nullptr;
    char *texts[4] = {};
    int32_t count = 7;
    CHILD_CHECK_EQ(vob_task_next_tasks(h, 1, nullptr, &cursor, 4, texts, &count), 0);
    CHILD_CHECK(texts[0] == nullptr);
    CHILD_CHECK(cursor == nullptr || count == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// An activity type's deletion: the engine's step runs first, then the deletion's triggers; a
// refusal by either keeps the type, and every path ends the engine's session.
TEST_F(ActEntries, ActivityTypeDeletion) {
  struct Case {
    const char *what;
    int refuse_at;           // the engine's refusal
    bool trigger_refuses;    // a type trigger watching the removal exits 1
    tbs_status_t status;
  } cases[] = {
      {"deleted", 0, false, 0},
      {"the engine refuses", 1, true, TBS_ST_ERROR},
      {"a trigger refuses", 0, true, TBS_ST_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, level(6), 1);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t spare = make(s, actwtest::kActype, "spare");
      {
        auto g = s.db.lock();
        s.vob->types.actypes[spare] = vobdb::TypeRows::Actype{};
        if (c.trigger_refuses) {
          vobdb::Object o;
          o.mtype = 17;
          o.name = "no_rmtype";
          db_dbid_t id = 0;
          s.vob->create(o, &id, true);
          vobdb::TypeRows::Trtype row;
          row.kind = 1;
          row.obj_kind = 1;
          constexpr int kRmtype = 6;
          row.opvec[(kRmtype - 1) / 32] |= 1u << ((kRmtype - 1) % 32);
          row.actions = {{1, "\"/bin/sh\" -c \"echo RMTYPE-TRIGGER >&2; exit 1\""}};
          row.restrictions = {{int32_t(actwtest::kActype), db_dbid_t(0)}};
          s.vob->types.trtypes[id] = row;
        }
      }
      master_all(s.db, s.vob);
      entry_hooks::reset();
      entry_hooks::refuse_at = c.refuse_at;
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(vob_actype_delete(h, spare, 0, "noview", &ev), c.status);
      CHILD_CHECK_EQ(find(s, spare) == nullptr, c.status == 0);
      CHILD_CHECK_EQ(entry_hooks::inits, 1);
      CHILD_CHECK_EQ(entry_hooks::live, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The trigger fires only once the engine let the deletion go on.
    EXPECT_EQ(r.err.find("RMTYPE-TRIGGER") != std::string::npos,
              c.trigger_refuses && c.refuse_at == 0)
        << r.err;
    // Only a deletion tells the view, and it tells it to drop everything.
    EXPECT_EQ(r.err.find("view_inval_view") != std::string::npos, c.status == 0) << r.err;
  }
}

}  // namespace vob_act_entries_test
}  // namespace
