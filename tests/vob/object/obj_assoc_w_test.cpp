// Role-map associations, process variables and task links written through the real client
// against hostA's database stand-in: the level rules, the kinds each write accepts, the access
// refusals, the stored rows, the events and the log entries of a replicated VOB with replicas L
// (local) and B, and which replayed role-map entries are applied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace obj_assoc_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr uint32_t kPreservesIdentities = 0x100;
constexpr uint32_t kPreservesPermissions = 0x200;
constexpr uint32_t kAwaitingRecovery = 2048;
constexpr vob_mtype_t kMtActivity = 38;
constexpr vob_mtype_t kMtRolemap = 44;
constexpr uint32_t kAllBits = 0xFFFFFFFF;

vob_event_info_t record() {
  vob_event_info_t info{};
  (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
  return info;
}

using objtest::Entry;

class AssocWrites : public acctest::AccCheckTest {
 protected:
  struct Replicas {
    db_dbid_t local = 0, b = 0;
    tbs_oid_t oid_local{}, oid_b{};
  };
  // A replicated VOB of `level` with L (local, `local_flags`) and B; L's row holds kRecorded
  // for both.
  static Replicas replicated(Servers &s, uint32_t local_flags = kPreservesIdentities,
                             vob_feature_level_t level = 8) {
    level_vob(s, level, kReplicated);
    Replicas r;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      r.local = f.replica("L", local_flags, true);
      r.b = f.replica("B");
      f.epoch(r.local, r.b, kRecorded);
      f.epoch(r.local, r.local, kRecorded);
      r.oid_local = s.vob->find(r.local)->oid;
      r.oid_b = s.vob->find(r.b)->oid;
    }
    set_wk(s, 21, r.local);
    return r;
  }
  // A VOB of `level` that is not replicated, with its own replica object.
  static void single(Servers &s, vob_feature_level_t level = 8) {
    level_vob(s, level);
    db_dbid_t local = 0;
    {
      auto g = s.db.lock();
      local = vobdb::Fixture(*s.vob).replica("L", kPreservesIdentities, true);
    }
    set_wk(s, 21, local);
  }
  // A handle whose VOB owner is the caller; every object is mastered here.
  static vobh_t open_as_owner(Servers &s) {
    {
      auto g = s.db.lock();
      const db_dbid_t local = s.vob->local_replica;
      std::vector<db_dbid_t> ids;
      for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
      for (const db_dbid_t id : ids)
        s.vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
    }
    const credutl_sid_credentials_t c = acctest::me();
    return handle(s, c.usid, c.gsid);
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static db_dbid_t association(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    auto it = s.vob->acl.associations.find(obj);
    return it != s.vob->acl.associations.end() ? it->second : 0;
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
  // The last entry of the VOB's log, decoded (its `held` is the caller's to free).
  static vob_oplog_data_t last_entry(Servers &s, vob_oplog_data_t **held) {
    auto g = s.db.lock();
    vob_oplog_data_t d{};
    *held = nullptr;
    if (s.vob->oplog.empty()) return d;
    const auto &e = s.vob->oplog.rbegin()->second;
    if (oplog_decode_data(e.payload.data(), e.payload.size(), &d, held) != 0) d.op = -1;
    return d;
  }
  static std::vector<vobdb::ReadLists::ProcessVar> pvars_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.db.reads().process_vars[obj];
  }
  static std::vector<std::string> tasks_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    std::vector<std::string> out;
    for (const auto &t : s.db.reads().tasks[obj]) out.push_back(t.name);
    return out;
  }
};

bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Outside replay: the level, the kinds that take a role map, the access refusal, a directory
// element's association with its event and entry, and a file element stopping before anything
// is stored.
TEST_F(AssocWrites, RolemapAssociationFollowsItsRules) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    replicated(s);
    const db_dbid_t rm = seed(s, kMtRolemap, "rm1");
    const auto dir = element(s, "d", 2);
    const auto file = element(s, "f.c", 5);
    const auto refused = element(s, "r", 2);
    for (db_dbid_t o : {dir.element, file.element, dir.versions[0]}) permit(s, o, kAllBits);
    permit(s, refused.element, 0);
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    CHILD_CHECK_EQ(obj_set_rolemap(h, 0, rm, &ev, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_set_rolemap(h, dir.versions[0], rm, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(obj_set_rolemap(h, refused.element, rm, &ev, nullptr), TBS_ST_EACCES);
    CHILD_CHECK_EQ(association(s, refused.element), 0u);
    CHILD_CHECK_EQ(logged_kinds(s).size(), 0u);

    CHILD_CHECK_EQ(obj_set_rolemap(h, dir.element, rm, &ev, nullptr), 0);
    CHILD_CHECK_EQ(association(s, dir.element), rm);
    const auto events = events_of(s, dir.element);
    CHILD_CHECK(!events.empty() && events.back().kind == 7 && events.back().op == 127);
    vob_oplog_data_t *held = nullptr;
    const vob_oplog_data_t last = last_entry(s, &held);
    CHILD_CHECK_EQ(last.op, 213);
    CHILD_CHECK(same_oid(last.u.setrolemap.object_oid, oid_of(s, dir.element)));
    CHILD_CHECK(same_oid(last.u.setrolemap.rolemap_oid, oid_of(s, rm)));
    CHILD_CHECK_EQ(int(last.u.setrolemap.preserve_mode), 1);
    (void)oplog_decode_free(&held);

    // The file element's containers follow its committed change through the vob server,
    // which this case does not run: the change stands and their failure is the answer.
    CHILD_CHECK(obj_set_rolemap(h, file.element, rm, &ev, nullptr) != 0);
    CHILD_CHECK_EQ(association(s, file.element), rm);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"obj_set_rolemap\""));
  EXPECT_THAT(event_log(), HasSubstr("Operation \"obj_set_rolemap\" not supported for object of "
                                     "type \"version\""));
}

TEST_F(AssocWrites, RolemapAssociationNeedsLevelEight) {
  const auto r = with_vob([&](Servers &s) {
    single(s, 7);
    const db_dbid_t rm = seed(s, kMtRolemap, "rm1");
    const auto dir = element(s, "d", 2);
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    CHILD_CHECK_EQ(obj_set_rolemap(h, dir.element, rm, &ev, nullptr),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(s.calls(368), 0u);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"modify rolemap association\" not valid while VOB "
                               "feature level is less than 8.\n"));
}

// A replayed association is applied only when identities are kept: both replicas preserve
// them, or the entry is the local replica's own while it awaits recovery.  Every entry is
// appended to the log either way.
TEST_F(AssocWrites, ReplayedAssociationsKeepTheIdentityRule) {
  struct Case {
    const char *what;
    uint32_t local_flags;
    int32_t entry_mode;
    bool from_local;
    bool applied;
  };
  const Case cases[] = {
      {"both preserve", kPreservesIdentities, 1, false, true},
      {"origin does not preserve", kPreservesIdentities, 2, false, false},
      {"origin keeps permissions only", kPreservesIdentities, 3, false, false},
      {"local does not preserve", kPreservesPermissions, 1, false, false},
      {"own entry while recovering", kPreservesPermissions | kAwaitingRecovery, 2, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      const Replicas rep = replicated(s, k.local_flags);
      const db_dbid_t rm = seed(s, kMtRolemap, "rm1");
      const auto dir = element(s, "d", 2);
      permit(s, dir.element, kAllBits);
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t p{};
      p.op = 213;
      p.u.setrolemap.object_oid = oid_of(s, dir.element);
      p.u.setrolemap.rolemap_oid = oid_of(s, rm);
      p.u.setrolemap.preserve_mode = vob_td_preserve_t(k.entry_mode);
      const tbs_oid_t origin = k.from_local ? rep.oid_local : rep.oid_b;
      // L's own entries follow L's own log, which is empty.
      Entry e = objtest::entry_of(213, p, origin, k.from_local ? 1 : kRecorded + 1);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &rep.oid_b), 0);
      const tbs_status_t st = obj_set_rolemap(h, 0, 0, nullptr, &e.ent);
      CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
      if (st != 0) fprintf(stderr, "replay answered %d\n", int(st));
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(association(s, dir.element), k.applied ? rm : 0u);
      CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{213}));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Values in selector form whose kind the VOB knows are object references, kept without the
// kind and given back with it; other text is kept as it is.  Each change is recorded and
// logged with the caller's text.
TEST_F(AssocWrites, ProcessVariablesKeepReferencesAndText) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    replicated(s);
    const db_dbid_t act = seed(s, kMtActivity, "act0");
    const auto file = element(s, "f.c", 5);
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    struct Case {
      const char *name, *value;
      vob_procdef_pvar_type_t kind;
      const char *stored;
      const char *read_back;
    };
    const Case cases[] = {
        {"ref", "activity:act1@\\vob", 2, "act1@\\vob", "activity:act1@\\vob"},
        {"bare", "activity:act2", 2, "act2", "activity:act2"},
        {"text", "open for review", 1, "open for review", "open for review"},
        {"unknown kind", "nokind:x@\\vob", 1, "nokind:x@\\vob", "nokind:x@\\vob"},
    };
    for (const Case &k : cases) {
      CHILD_CHECK_EQ(obj_set_process_var(h, act, k.name, k.value, &ev, nullptr, 1), 0);
      bool found = false;
      for (const auto &v : pvars_of(s, act)) {
        if (v.name != k.name) continue;
        found = true;
        CHILD_CHECK_EQ(v.kind, k.kind);
        CHILD_CHECK_EQ(v.mtype, k.kind == 2 ? kMtActivity : 0);
        CHILD_CHECK_EQ(v.value, std::string(k.stored));
      }
      CHILD_CHECK(found);
      char *text = nullptr;
      CHILD_CHECK_EQ(obj_get_process_var(h, act, k.name, STG_AREA_HEAP, &text), 0);
      CHILD_CHECK(text != nullptr && std::string(text) == k.read_back);
      (void)obj_free_process_var(h, text);
      vob_oplog_data_t *held = nullptr;
      const vob_oplog_data_t last = last_entry(s, &held);
      CHILD_CHECK_EQ(last.op, 114);
      CHILD_CHECK(std::string(last.u.setpvar.var_value_p) == k.value);
      (void)oplog_decode_free(&held);
      const auto events = events_of(s, act);
      CHILD_CHECK(!events.empty() && events.back().op == 73);
      CHILD_CHECK(events.back().comment.find(std::string("Set process variable named \"") +
                                             k.name + "\".") != std::string::npos);
    }
    // Without the log switch nothing is logged.
    const size_t entries = logged_kinds(s).size();
    CHILD_CHECK_EQ(obj_set_process_var(h, act, "quiet", "x", &ev, nullptr, 0), 0);
    CHILD_CHECK_EQ(logged_kinds(s).size(), entries);

    // Deleting: the row goes, the event says so, kind 166 is logged; an unset variable is the
    // database's refusal.
    CHILD_CHECK_EQ(obj_delete_process_var(h, act, "text", &ev, nullptr, 1), 0);
    for (const auto &v : pvars_of(s, act)) CHILD_CHECK(v.name != "text");
    CHILD_CHECK(events_of(s, act).back().comment.find(
                    "Deleted process variable named \"text\".") != std::string::npos);
    CHILD_CHECK_EQ(logged_kinds(s).back(), 166);
    CHILD_CHECK(obj_delete_process_var(h, act, "text", &ev, nullptr, 1) != 0);

    // Only the project model's kinds carry variables.
    CHILD_CHECK_EQ(obj_set_process_var(h, file.element, "v", "x", &ev, nullptr, 1),
                   TBS_ST_ERROR);
    CHILD_CHECK(pvars_of(s, file.element).empty());
    // A database refusal names the variable and stores nothing.
    s.db.script_status(289, 1);
    const auto before = pvars_of(s, act).size();
    CHILD_CHECK(obj_set_process_var(h, act, "late", "x", &ev, nullptr, 1) != 0);
    s.db.clear_script(289);
    CHILD_CHECK_EQ(pvars_of(s, act).size(), before);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Unable to store new value of process variable \"late\" in VOB "
                               "database.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to delete the process variable \"text\" in VOB "
                               "database.\n"));
  EXPECT_THAT(event_log(), HasSubstr("Operation \"obj_set_process_var\" not supported for "
                                     "object of type \"file element\""));
}

// Test and set: the change happens only when the present value is the expected one, and is
// then logged as a plain set.
TEST_F(AssocWrites, TestAndSetChangesOnlyTheExpectedValue) {
  struct Case {
    const char *what;
    const char *present;  // NULL: unset
    const char *expected;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"unset, none expected", nullptr, nullptr, 0},
      {"unset, a value expected", nullptr, "x", TBS_ST_ESTALE},
      {"the expected value", "a", "a", 0},
      {"another value", "a", "b", TBS_ST_ESTALE},
      {"set, none expected", "a", nullptr, TBS_ST_ESTALE},
  };
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    replicated(s);
    const db_dbid_t act = seed(s, kMtActivity, "act0");
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    for (const Case &k : cases) {
      {
        auto g = s.db.lock();
        auto &list = s.db.reads().process_vars[act];
        list.clear();
        if (k.present != nullptr) list.push_back({"v", 1, 0, k.present});
      }
      const size_t entries = logged_kinds(s).size();
      const tbs_status_t st = obj_test_and_set_process_var(h, act, "v", k.expected, "new", &ev);
      if (st != k.status) fprintf(stderr, "%s: answered %d\n", k.what, int(st));
      CHILD_CHECK_EQ(st, k.status);
      const auto now = pvars_of(s, act);
      if (k.status == 0) {
        CHILD_CHECK(now.size() == 1 && now[0].value == "new");
        CHILD_CHECK_EQ(logged_kinds(s).size(), entries + 1);
        CHILD_CHECK_EQ(logged_kinds(s).back(), 114);
      } else {
        CHILD_CHECK_EQ(now.size(), k.present != nullptr ? 1u : 0u);
        if (k.present != nullptr) CHILD_CHECK_EQ(now[0].value, std::string(k.present));
        CHILD_CHECK_EQ(logged_kinds(s).size(), entries);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Replayed variable and task entries take the object and every value from the payload, make
// no comment of their own, and are appended as received.
TEST_F(AssocWrites, ReplayedEntriesTakeTheirArgumentsFromThePayload) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const Replicas rep = replicated(s);
    const db_dbid_t act = seed(s, kMtActivity, "act0");
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t oid = oid_of(s, act);
    uint32_t id = kRecorded;
    auto replay = [&](vob_oplog_data_t p, auto call) {
      Entry e = objtest::entry_of(p.op, p, rep.oid_b, ++id);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &rep.oid_b), 0);
      const tbs_status_t st = call(&e.ent);
      CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
      return st;
    };
    vob_oplog_data_t p{};
    p.op = 114;
    p.u.setpvar.activity_oid = oid;
    p.u.setpvar.var_name_p = const_cast<char *>("state");
    p.u.setpvar.var_value_p = const_cast<char *>("closed");
    CHILD_CHECK_EQ(replay(p, [&](const vob_oplog_ent_t *e) {
                     return obj_set_process_var(h, 0, nullptr, nullptr, nullptr, e, 0);
                   }),
                   0);
    const auto vars = pvars_of(s, act);
    CHILD_CHECK(vars.size() == 1 && vars[0].name == "state" && vars[0].value == "closed");
    CHILD_CHECK(events_of(s, act).back().comment.find("Set process variable") ==
                std::string::npos);
    p = {};
    p.op = 166;
    p.u.delpvar.activity_oid = oid;
    p.u.delpvar.var_name_p = const_cast<char *>("state");
    CHILD_CHECK_EQ(replay(p, [&](const vob_oplog_ent_t *e) {
                     return obj_delete_process_var(h, 0, nullptr, nullptr, e, 0);
                   }),
                   0);
    CHILD_CHECK(pvars_of(s, act).empty());
    p = {};
    p.op = 201;
    p.u.mktask.obj_oid = oid;
    p.u.mktask.task_type = 1;
    p.u.mktask.task_text = const_cast<char *>("CR-9");
    CHILD_CHECK_EQ(replay(p, [&](const vob_oplog_ent_t *e) {
                     return obj_update_task(h, 0, nullptr, e);
                   }),
                   0);
    CHILD_CHECK((tasks_of(s, act) == std::vector<std::string>{"CR-9"}));
    p.op = 202;
    CHILD_CHECK_EQ(replay(p, [&](const vob_oplog_ent_t *e) {
                     return obj_remove_task(h, 0, nullptr, e);
                   }),
                   0);
    CHILD_CHECK(tasks_of(s, act).empty());
    CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{114, 166, 201, 202}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(AssocWrites, TaskLinksNeedLevelSevenBeforeAnyRequest) {
  const auto r = with_vob([&](Servers &s) {
    single(s, 6);
    const db_dbid_t act = seed(s, kMtActivity, "act0");
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_task_info_t task{0, 1, const_cast<char *>("CR-1")};
    // The level is known to the handle once read; the refusal then asks nothing more.
    int32_t level = 0;
    CHILD_CHECK_EQ(map_get_feature_level(h, &level), 0);
    const size_t before = all_requests(s);
    CHILD_CHECK_EQ(obj_update_task(h, act, &task, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(obj_remove_task(h, act, &task, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(all_requests(s), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"make task\" not valid while VOB feature level is "
                               "less than 7.\n"));
  EXPECT_THAT(r.err, HasSubstr("Operation \"remove task\" not valid while VOB feature level is "
                               "less than 7.\n"));
}

// Links made and removed one by one and in whole lists, each logged on its own; a removed
// object's links go without its access check.
TEST_F(AssocWrites, TaskLinksAreMadeRemovedAndReplaced) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    replicated(s);
    const db_dbid_t act = seed(s, kMtActivity, "act0");
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_task_info_t task{0, 1, const_cast<char *>("CR-1")};
    CHILD_CHECK_EQ(obj_update_task(h, act, &task, nullptr), 0);
    CHILD_CHECK((tasks_of(s, act) == std::vector<std::string>{"CR-1"}));
    CHILD_CHECK_EQ(obj_remove_task(h, act, &task, nullptr), 0);
    CHILD_CHECK(tasks_of(s, act).empty());
    CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{201, 202}));

    // Twenty names go in; replacing them with none takes them all out in batches of 16.
    std::vector<std::string> names;
    std::vector<const char *> texts;
    for (int i = 0; i < 20; ++i) names.push_back("T" + std::to_string(i));
    for (const auto &n : names) texts.push_back(n.c_str());
    CHILD_CHECK_EQ(obj_update_tasks(h, act, 1, int32_t(texts.size()), texts.data()), 0);
    CHILD_CHECK_EQ(tasks_of(s, act).size(), 20u);
    const size_t reads = s.calls(463);
    CHILD_CHECK_EQ(obj_update_tasks(h, act, 1, 0, nullptr), 0);
    CHILD_CHECK(tasks_of(s, act).empty());
    CHILD_CHECK_EQ(s.calls(463) - reads, 2u);
    const auto kinds = logged_kinds(s);
    CHILD_CHECK_EQ(kinds.size(), 2u + 20u + 20u);
    CHILD_CHECK_EQ(std::count(kinds.begin(), kinds.end(), 202), 21);

    // A failing link undoes the whole list.
    s.db.inject_nth(461, 2, 1);
    const char *two[] = {"A", "B"};
    CHILD_CHECK(obj_update_tasks(h, act, 0, 2, two) != 0);
    s.db.clear_injections();
    CHILD_CHECK(tasks_of(s, act).empty());

    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A removed object's links are cleaned up: its access check could only fail, so it is not
// asked.
TEST_F(AssocWrites, RemovedObjectsLinksGoWithoutTheirCheck) {
  const auto r = with_vob([&](Servers &s) {
    single(s);
    const db_dbid_t gone = seed(s, kMtActivity, "act9");
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    {
      auto g = s.db.lock();
      s.db.reads().tasks[gone] = {{0, "CR-7", 1}};
      s.vob->remove(gone, true);
    }
    vob_task_info_t old{0, 1, const_cast<char *>("CR-7")};
    CHILD_CHECK_EQ(obj_remove_task(h, gone, &old, nullptr), 0);
    CHILD_CHECK(tasks_of(s, gone).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace obj_assoc_w_test
}  // namespace
