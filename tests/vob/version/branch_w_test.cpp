// Branch writes against hostA's database stand-in: a new branch's file status and creation
// event, a version attached with its event's time, and the branch type change with its
// refusals, cache, event and operation-log entry (made here and replayed from replica B).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {
namespace branch_w_test {

using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr vob_mtype_t kMtypeBranch = 11;

// \main (2 versions) of "foo.c", \main\dev from main 1 with one version, and an extra branch
// type "fix".
struct Tree {
  db_dbid_t element = 0, main = 0, dev = 0;
  db_dbid_t main_type = 0, dev_type = 0, fix_type = 0;
  std::vector<db_dbid_t> on_main;
  db_dbid_t on_dev = 0;
};

Tree tree(Servers &s) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  Tree t;
  const auto e = f.element("foo.c", 2);
  t.element = e.element;
  t.main = e.main;
  t.on_main = e.versions;
  t.dev = f.branch(e.versions[1], "dev");
  t.on_dev = f.version(t.dev);
  t.main_type = f.type(vobdb::kMtypeBranchType, "main");
  t.dev_type = f.type(vobdb::kMtypeBranchType, "dev");
  t.fix_type = f.type(vobdb::kMtypeBranchType, "fix");
  return t;
}

std::vector<uint32_t> sent(Servers &s) {
  std::vector<uint32_t> out;
  for (const auto &q : s.db.server().requests()) out.push_back(q.proc);
  return out;
}
bool has(const std::vector<uint32_t> &procs, uint32_t proc) {
  return std::find(procs.begin(), procs.end(), proc) != procs.end();
}

class BranchWrite : public objtest::ObjTest {
 protected:
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static vobdb::Object object(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? *o : vobdb::Object{};
  }
  // A replicated VOB of level 8 with L (local) and B; L's row holds kRecorded for B.
  static void replicated(Servers &s, tbs_oid_t *oid_b) {
    level_vob(s, 8, kReplicated);
    db_dbid_t local = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("L", 0, true);
      const db_dbid_t b = f.replica("B");
      f.epoch(local, b, kRecorded);
      *oid_b = s.vob->find(b)->oid;
    }
    set_wk(s, 21, local);
  }
  // Every object mastered by the local replica (or by none in a VOB without replicas).
  static void master_all_here(Servers &s) {
    auto g = s.db.lock();
    const db_dbid_t local = s.vob->local_replica;
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
    for (const db_dbid_t id : ids)
      s.vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
  }
};

TEST_F(BranchWrite, CreateWithoutStatusTakesTheEventTimeAndRecordsOnTheElement) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    // The fresh file status takes its times from the VOB server's clock.
    auto server = vob_server();
    CHILD_CHECK(server != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    (void)map_all_cache_action(h, VOB_CACHE_ENABLE, 0);
    objtest::Record rec("made");
    rec.info.time = {1700000000, 250000};
    rec.info.op = 12;
    tbs_oid_t oid{};
    std::memset(&oid, 0x5a, sizeof oid);
    tbs_dbid_t branch = 77, ev = 0;
    CHILD_CHECK_EQ(branch_create(h, &oid, t.fix_type, t.element, 0, nullptr, &rec.info, &branch,
                                 &ev),
                   0);
    CHILD_CHECK(branch != 0 && branch != 77 && ev != 0);
    const vobdb::Object o = object(s, branch);
    CHILD_CHECK_EQ(o.mtype, kMtypeBranch);
    CHILD_CHECK_EQ(o.type, t.fix_type);
    CHILD_CHECK(std::memcmp(&o.oid, &oid, sizeof oid) == 0);
    CHILD_CHECK_EQ(o.fstat.nlink, 2u);
    for (const tbs_timeval_t &when : {o.fstat.xtime, o.fstat.mtime, o.fstat.ctime}) {
      CHILD_CHECK_EQ(when.tv_sec, 1700000000);
      CHILD_CHECK_EQ(when.tv_usec, 250000);
    }
    CHILD_CHECK_EQ(int(o.fstat.usid.type), int(CREDUTL_SID_TYPE_NOBODY));
    CHILD_CHECK_EQ(int(o.fstat.gsid.type), int(CREDUTL_SID_TYPE_NOBODY));
    const auto events = events_of(s, branch);
    CHILD_CHECK_EQ(events.size(), 1u);
    CHILD_CHECK_EQ(events[0].dbid, ev);
    CHILD_CHECK_EQ(events[0].kind, 1);
    CHILD_CHECK_EQ(events[0].op, 12);
    CHILD_CHECK_EQ(events[0].element, t.element);
    // The caches answer without a call.
    s.db.server().clear_requests();
    int32_t m = 0;
    CHILD_CHECK_EQ(map_obj_get_mtype(h, branch, &m), 0);
    CHILD_CHECK_EQ(m, kMtypeBranch);
    CHILD_CHECK(sent(s).empty());
    // A given status is stored as given.
    tbs_fstat_db_t given = o.fstat;
    given.nlink = 5;
    given.mtime = {1600000000, 0};
    tbs_oid_t oid2{};
    std::memset(&oid2, 0x6b, sizeof oid2);
    tbs_dbid_t second = 0;
    CHILD_CHECK_EQ(branch_create(h, &oid2, t.fix_type, t.element, 0, &given, &rec.info, &second,
                                 nullptr),
                   0);
    CHILD_CHECK_EQ(object(s, second).fstat.nlink, 5u);
    CHILD_CHECK_EQ(object(s, second).fstat.mtime.tv_sec, 1600000000);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

TEST_F(BranchWrite, AddVerSendsTheEventTimeAndTheDatabaseNumbers) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    const db_dbid_t loose = seed(s, 8, "");
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    rec.info.time = {1700000123, 42};
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(branch_add_ver(h, t.dev, loose, &rec.info), 0);
    bool seen = false;
    for (const auto &q : s.db.server().requests())
      if (q.proc == 238) seen = true;
    CHILD_CHECK(seen);
    const vobdb::Object v = object(s, loose);
    CHILD_CHECK_EQ(v.branch, t.dev);
    CHILD_CHECK_EQ(v.number, 1u);
    CHILD_CHECK_EQ(v.created.tv_sec, 1700000123);
    CHILD_CHECK_EQ(v.created.tv_usec, 42);
    // An unknown branch is a fault of the database, not an answer.
    CHILD_CHECK(branch_add_ver(h, 999999, loose, &rec.info) != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The type change: its own type and a type the element refuses at that version change
// nothing; a new type is set, the type cache emptied, the event recorded and, in a replicated
// VOB, logged; B's entry replays with an empty comment.
TEST_F(BranchWrite, ChangeTypeRefusalsEventEntryAndReplay) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t oid_b{};
    replicated(s, &oid_b);
    const Tree t = tree(s);
    db_dbid_t other = 0, rel = 0, qa = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      other = f.branch(t.on_main[1], "fix");
      rel = f.type(vobdb::kMtypeBranchType, "rel");
      qa = f.type(vobdb::kMtypeBranchType, "qa");
    }
    master_all_here(s);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    (void)map_all_cache_action(h, VOB_CACHE_ENABLE, 0);
    objtest::Record rec("why");

    // Its own type.
    const size_t before = events_of(s, t.dev).size();
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(branch_change_type(h, t.dev, t.dev_type, &rec.info, nullptr), TBS_ST_ERROR);
    CHILD_CHECK(!has(sent(s), 48));
    CHILD_CHECK_EQ(object(s, t.dev).type, t.dev_type);
    CHILD_CHECK_EQ(events_of(s, t.dev).size(), before);
    CHILD_CHECK(logged_kinds(s).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);

    // A second "dev" branch at main 1 is refused by the element.
    s.db.server().clear_requests();
    CHILD_CHECK(branch_change_type(h, other, t.dev_type, &rec.info, nullptr) != 0);
    CHILD_CHECK(!has(sent(s), 48));
    CHILD_CHECK_EQ(object(s, other).type, t.fix_type);
    CHILD_CHECK(logged_kinds(s).empty());

    // dev becomes rel: 48, the type cache emptied, the event and one entry.
    tbs_dbid_t cached = 0;
    CHILD_CHECK_EQ(map_obj_get_type(h, other, &cached), 0);
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(map_obj_get_type(h, other, &cached), 0);
    CHILD_CHECK(sent(s).empty());
    CHILD_CHECK_EQ(branch_change_type(h, t.dev, rel, &rec.info, nullptr), 0);
    CHILD_CHECK(has(sent(s), 48));
    CHILD_CHECK_EQ(object(s, t.dev).type, rel);
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(map_obj_get_type(h, other, &cached), 0);
    CHILD_CHECK_EQ(cached, t.fix_type);
    CHILD_CHECK(!sent(s).empty());
    auto events = events_of(s, t.dev);
    CHILD_CHECK_EQ(events.size(), before + 1);
    CHILD_CHECK_EQ(events.back().kind, 7);
    CHILD_CHECK_EQ(events.back().op, 18);
    CHILD_CHECK_EQ(events.back().writer, 0u);
    CHILD_CHECK(events.back().comment.find("why") != std::string::npos);
    CHILD_CHECK(events.back().comment.find("Changed branch type from \"dev\" to \"rel\".") !=
                std::string::npos);
    CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{51}));
    {
      auto g = s.db.lock();
      const auto &e = s.vob->oplog.rbegin()->second;
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held), 0);
      const tbs_oid_t b = s.vob->find(t.dev)->oid, ty = s.vob->find(rel)->oid;
      CHILD_CHECK(std::memcmp(&d.u.chtype_branch.branch_oid, &b, sizeof b) == 0);
      CHILD_CHECK(std::memcmp(&d.u.chtype_branch.brtype_oid, &ty, sizeof ty) == 0);
      (void)oplog_decode_free(&held);
    }

    // B's entry: `other` becomes qa, with no composed comment, appended as received.
    vob_oplog_data_t p{};
    p.op = 51;
    p.u.chtype_branch.branch_oid = object(s, other).oid;
    p.u.chtype_branch.brtype_oid = object(s, qa).oid;
    objtest::Entry e = objtest::entry_of(51, p, oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &oid_b), 0);
    CHILD_CHECK_EQ(branch_change_type(h, 0, 0, nullptr, &e.ent), 0);
    CHILD_CHECK_EQ(object(s, other).type, qa);
    events = events_of(s, other);
    CHILD_CHECK(!events.empty());
    CHILD_CHECK_EQ(events.back().op, 18);
    CHILD_CHECK_EQ(events.back().comment, std::string());
    CHILD_CHECK((logged_kinds(s) == std::vector<vob_oplog_op_t>{51, 51}));
    // Already applied: nothing more.
    CHILD_CHECK_EQ(branch_change_type(h, 0, 0, nullptr, &e.ent), TBS_ST_REPLAY_ALREADY_DONE);
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(logged_kinds(s).size(), 2u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_NE(r.err.find("New branch type is the same as the old."), std::string::npos) << r.err;
}

// Without replication the change is made and recorded but never logged; the reset of the next
// version number asks the database with the branch.
TEST_F(BranchWrite, UnreplicatedChangeLogsNothingAndResetAsksTheDatabase) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    CHILD_CHECK_EQ(branch_change_type(h, t.dev, t.fix_type, &rec.info, nullptr), 0);
    CHILD_CHECK_EQ(object(s, t.dev).type, t.fix_type);
    CHILD_CHECK_EQ(events_of(s, t.dev).back().op, 18);
    CHILD_CHECK(logged_kinds(s).empty());
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(branch_reset_next_gen_num(h, t.dev), 0);
    CHILD_CHECK(has(sent(s), 341));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Traced at level 1 the writes refuse objects of the wrong kind before asking the database.
TEST_F(BranchWrite, TracedKindChecksRefuseBeforeTheWrite) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("");
    imsg_set_trace_subsys("vob/branch");
    imsg_set_trace_verbosity(1);
    struct Case {
      uint32_t proc;
      tbs_status_t (*call)(vobh_t, const Tree &, const vob_event_info_t *);
    };
    const Case cases[] = {
        {238, [](vobh_t v, const Tree &x, const vob_event_info_t *e) {
           return branch_add_ver(v, x.element, x.on_dev, e);
         }},
        {238, [](vobh_t v, const Tree &x, const vob_event_info_t *e) {
           return branch_add_ver(v, x.dev, x.main, e);
         }},
        {48, [](vobh_t v, const Tree &x, const vob_event_info_t *e) {
           return branch_change_type(v, x.dev, x.element, e, nullptr);
         }},
        {341, [](vobh_t v, const Tree &x, const vob_event_info_t *) {
           return branch_reset_next_gen_num(v, x.on_dev);
         }},
    };
    for (const Case &c : cases) {
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(c.call(h, t, &rec.info), TBS_ST_ERROR);
      CHILD_CHECK(!has(sent(s), c.proc));
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    imsg_set_trace_verbosity(0);
    CHILD_CHECK(event_log().find("not supported for object of type") != std::string::npos);
    CHILD_CHECK_EQ(object(s, t.dev).type, t.dev_type);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace branch_w_test
}  // namespace
