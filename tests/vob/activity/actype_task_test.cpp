// Process-definition references, activity types and the task cursor against hostA's database
// stand-in, through the real database client.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "read_frame_fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobdb/model_sfm.h"
#include "vob/activity/actype.h"
#include "vob/activity/procdef_w.h"
#include "vob/activity/task.h"
#include "vob/session/map_db.h"

namespace actype_hooks {
// The sizes of the lock checks of referenced objects, in order.
std::vector<int32_t> lock_checks;
}  // namespace actype_hooks

extern "C" __attribute__((visibility("default"))) tbs_status_t acc_check_referenced_objs(
    vobh_t v, int32_t op, int32_t count, const tbs_dbid_t *objs) {
  using Check = tbs_status_t (*)(vobh_t, int32_t, int32_t, const tbs_dbid_t *);
  static const Check real = reinterpret_cast<Check>(dlsym(RTLD_NEXT, "acc_check_referenced_objs"));
  actype_hooks::lock_checks.push_back(count);
  return real(v, op, count, objs);
}

namespace {
namespace actype_task_test {

using ::testing::HasSubstr;
using readtest::Capture;
using readtest::Traced;
using vobtest::Servers;

constexpr uint32_t kProcessVob = 0x20000u;

tbs_uuid_t instance(uint32_t n) {
  tbs_uuid_t u{};
  u.time_low = 0x7000 + n;
  u.node[5] = uint8_t(n);
  return u;
}

class ActypeTask : public objtest::ObjTest {
 protected:
  static const vobdb::ProcdefRow *row(Servers &s, uint32_t n) {
    auto g = s.db.lock();
    const tbs_uuid_t u = instance(n);
    return s.vob->process.find(u);
  }
  static void seed_procdef(Servers &s, uint32_t n, db_dbid_t version, uint32_t refs) {
    auto g = s.db.lock();
    vobdb::ProcdefRow p;
    p.uuid = instance(n);
    p.version = version;
    p.refs = refs;
    s.vob->process.procdefs.push_back(p);
  }
};

// The walk ends by the cursor; every call's count is what it delivered, the call that frees a
// finished cursor included.
TEST_F(ActypeTask, TaskWalkEndsByTheCursorWithCountsOfWhatCame) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7);
    {
      auto g = s.db.lock();
      s.vob->sfm.tasks = {{501, 0, "alpha"}, {502, 0, "beta"}, {503, 2, "alpha"}};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      vob_task_type_t type;
      const char *name;
      int32_t maximum;
      std::vector<int32_t> counts;  // per call until the cursor comes back null
    };
    const Case cases[] = {
        {0, "", 2, {2, 1, 0}},      // records with the last batch: done, next call frees
        {0, "alpha", 5, {2, 0}},    // one batch then the freeing call, count 0 there
        {0, "gamma", 5, {0}},       // nothing at all: freed in the same call
        {2, nullptr, 1, {1, 0}},
    };
    for (const Case &c : cases) {
      task_cursor_t *cursor = nullptr;
      vob_task_info_t records[8];
      std::vector<int32_t> counts;
      do {
        int32_t count = 99;
        CHILD_CHECK_EQ(task_next_tasks(h, c.type, c.name, &cursor, 1, c.maximum, records, &count),
                       0);
        counts.push_back(count);
        if (count > 0) CHILD_CHECK_EQ(task_free_tasks(h, count, records), 0);
        CHILD_CHECK(counts.size() < 10);
      } while (cursor != nullptr);
      if (counts != c.counts) {
        fprintf(stderr, "walk of %s gave %zu calls\n", c.name != nullptr ? c.name : "(null)",
                counts.size());
        CHILD_CHECK(false);
      }
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ActypeTask, TaskWalkRefusalsAndOldServers) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 6);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    task_cursor_t *cursor = nullptr;
    vob_task_info_t records[4];
    int32_t count = 7;
    // Below level 7 there are no tasks and no cursor.
    CHILD_CHECK_EQ(task_next_tasks(h, 0, "", &cursor, 1, 4, records, &count), 0);
    CHILD_CHECK(cursor == nullptr && count == 0);
    CHILD_CHECK_EQ(task_free_tasks(h, 0, records), 0);
    count = 7;
    CHILD_CHECK_EQ(task_next_tasks(h, 0, "", &cursor, 0, 4, records, &count), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(task_next_tasks(h, 0, "", &cursor, 1, 0, records, &count), TBS_ST_EINVAL);
    CHILD_CHECK(count == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const auto r7 = with_vob([&](Servers &s) {
    level_vob(s, 7);
    vobh_t h7 = register_a(s);
    CHILD_CHECK(h7 != nullptr);
    task_cursor_t *cursor = nullptr;
    vob_task_info_t records[4];
    int32_t count = 7;
    {
      auto g = s.db.lock();
      s.db.reads().withdrawn.insert(481);
    }
    Capture cap;
    count = 7;
    CHILD_CHECK_EQ(task_next_tasks(h7, 0, "", &cursor, 1, 4, records, &count), 1007);
    CHILD_CHECK(count == 0);
    CHILD_CHECK(cap.take().find("VOB server must be at version 8.0.0.2 or later to process "
                                "client request.") != std::string::npos);
    // The cursor stays the caller's after a failure.
    CHILD_CHECK(cursor != nullptr);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h7), 0);
    {
      auto g = s.db.lock();
      s.db.reads().withdrawn.erase(481);
    }
    do {
      CHILD_CHECK_EQ(task_next_tasks(h7, 0, "", &cursor, 1, 4, records, &count), 0);
    } while (cursor != nullptr);
    return 0;
  });
  ASSERT_EQ(r7.status, 0) << r7.err;
}

// References: one of two removed keeps the definition, the last deletes it; an unknown one is
// 1002 and commits.
TEST_F(ActypeTask, ReferencesKeepADefinitionUntilTheLast) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7, kProcessVob);
    seed_procdef(s, 1, 0, 1);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t u = instance(1), unknown = instance(9);
    CHILD_CHECK_EQ(procdef_add_ref(h, &u), 0);
    CHILD_CHECK(row(s, 1) != nullptr && row(s, 1)->refs == 2);
    CHILD_CHECK_EQ(procdef_rm_ref(h, &u, 0), 0);
    CHILD_CHECK(row(s, 1) != nullptr && row(s, 1)->refs == 1);
    CHILD_CHECK_EQ(procdef_rm_ref(h, &u, 0), 0);
    CHILD_CHECK(row(s, 1) == nullptr);
    CHILD_CHECK_EQ(procdef_rm_ref(h, &unknown, 0), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(procdef_add_ref(h, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ActypeTask, DisassociationOfAVersion) {
  struct Case {
    bool process_vob;
    bool associated;
    tbs_status_t status;
  };
  const Case cases[] = {{false, true, 0}, {true, false, TBS_ST_NOT_FOUND}, {true, true, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.process_vob << " " << k.associated);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 7, k.process_vob ? kProcessVob : 0u);
      db_dbid_t version = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        version = f.element("flow.pd", 1).versions[0];
      }
      if (k.associated) seed_procdef(s, 2, version, 1);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(procdef_disassoc_with_ver(h, version), k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // Outside a process VOB nothing is asked, so the seeded association stays.
      const bool kept = row(s, 2) != nullptr;
      CHILD_CHECK_EQ(kept, k.associated && !k.process_vob);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A definition naming 130 distinct objects (131 with the version) is checked in three lock
// checks; an object named twice within a batch is checked once; an unknown oid is refused.
TEST_F(ActypeTask, ValidationBatchesAndUnknownObjects) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7, kProcessVob);
    db_dbid_t version = 0;
    std::vector<tbs_oid_t> oids;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      version = f.element("flow.pd", 1).versions[0];
    }
    for (int i = 0; i < 130; ++i) {
      const db_dbid_t o = seed(s, 30, "st" + std::to_string(i));
      auto g = s.db.lock();
      oids.push_back(s.vob->find(o)->oid);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    std::vector<vob_procdef_obj_group_t> groups(130);
    for (size_t i = 0; i < groups.size(); ++i) {
      groups[i] = vob_procdef_obj_group_t{};
      groups[i].oid = oids[i];
      // The first state names its neighbour again: the same batch, one check.
      if (i == 0) {
        groups[i].count = 1;
        groups[i].oids = &oids[1];
      }
    }
    vob_procdef_rec_t d{};
    d.group_count = uint32_t(groups.size());
    d.groups = groups.data();
    actype_hooks::lock_checks.clear();
    CHILD_CHECK_EQ(procdef_validate_procdef(h, &d, version), 0);
    CHILD_CHECK(actype_hooks::lock_checks == (std::vector<int32_t>{64, 64, 3}));
    tbs_oid_t stranger{};
    stranger.time_low = 0xdead;
    vob_procdef_rule_desc_t rule{};
    rule.named.list.count = 1;
    rule.named.list.oids = &stranger;
    d.rule_count = 1;
    d.rules = &rule;
    Capture cap;
    CHILD_CHECK_EQ(procdef_validate_procdef(h, &d, version), TBS_ST_ERROR);
    CHILD_CHECK(cap.take().find("Unable to resolve oid:") != std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A fresh association stores the definition with the version and one reference; associating
// the version anew drops the old one (the last reference, so the old definition goes).
TEST_F(ActypeTask, AssociationReplacesTheVersionsDefinition) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7, kProcessVob);
    db_dbid_t version = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      version = f.element("flow.pd", 1).versions[0];
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t first = instance(3), second = instance(4);
    vob_procdef_rec_t d{};
    d.text1 = const_cast<char *>("flow");
    objtest::Record event;
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, version, &d, &first, &event.info, nullptr), 0);
    CHILD_CHECK(row(s, 3) != nullptr && row(s, 3)->version == version && row(s, 3)->refs == 1);
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, version, &d, &second, &event.info, nullptr), 0);
    CHILD_CHECK(row(s, 3) == nullptr);
    CHILD_CHECK(row(s, 4) != nullptr && row(s, 4)->version == version);
    CHILD_CHECK_EQ(procdef_assoc_with_ver(h, 0, &d, &second, &event.info, nullptr),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ActypeTask, ActivityTypeTableAndCreationArguments) {
  const imsg_msg_table_t *t = _actype_vob_msg_table_adr();
  ASSERT_EQ(t->count, 25u);
  EXPECT_STREQ(t->texts[11], "Default process");
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7, kProcessVob);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t made = 5;
    // A process element without a selector is refused before anything is asked.
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(actype_create(h, "review", 1, 0, 1, 3, nullptr, 77, "", nullptr, nullptr, &made),
                   TBS_ST_EINVAL);
    CHILD_CHECK(made == 0 && s.db.server().requests().empty());
    CHILD_CHECK_EQ(actype_create(h, "", 1, 0, 1, 3, nullptr, 0, nullptr, nullptr, nullptr, &made),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(actype_create(h, "review", 0, 0, 1, 3, nullptr, 0, nullptr, nullptr, nullptr,
                                 &made),
                   TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace actype_task_test
}  // namespace
