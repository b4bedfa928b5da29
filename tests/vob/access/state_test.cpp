// State removal through the real client against the stand-in: every state of a type removed
// one logged write at a time, and the meta-type check that only runs while "vob/state" traces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/state.h"
#include "vob/access/sttype.h"
#include "vob/object/event.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace state_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeSttype = 29;
constexpr vob_mtype_t kMtypeState = 30;
constexpr uint32_t kReplicated = 0x40;

// Each test calls replicated() first, then seeds its objects, then calls open(). The order matters
// because open() reads the local replica id and hands mastership to it only for objects that
// already exist; anything seeded later keeps the master it was created with.
class States : public objtest::ObjTest {
 protected:
  // A replicated VOB with its local replica, every object mastered there, and a handle whose
  // VOB owner is the caller.
  vobh_t open(Servers &s) {
    mapper_ = mapper_on_a();
    vobsvr_ = vob_server();
    if (mapper_ == nullptr || vobsvr_ == nullptr) return nullptr;
    {
      auto g = s.db.lock();
      const db_dbid_t local = s.vob->local_replica;
      std::vector<db_dbid_t> ids;
      // Ids are copied out first, so the walk over objects() has finished before modify() touches
      // any object.
      for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
      for (const db_dbid_t id : ids)
        s.vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
    }
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    // The handle's owner is overwritten with the calling process's own credentials, which makes
    // the caller the VOB owner as far as this handle is concerned.
    h->owner_sids = me;
    return h;
  }
  static void replicated(Servers &s) {
    level_vob(s, 8, kReplicated);
    db_dbid_t local = 0;
    {
      // The guard and the Fixture live only in this block; the replica id is carried out in local
      // for set_wk, which runs after the lock is released.
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("L", 0x100, true);
      f.replica("B");
    }
    set_wk(s, 21, local);
  }
  static std::vector<vob_oplog_op_t> logged(Servers &s) { return logged_kinds(s); }
  // Held as members so that both helpers outlive open() and stay up while the test uses the
  // handle.
  std::unique_ptr<testbed::Credmap> mapper_;
  std::unique_ptr<testbed::VobServer> vobsvr_;
};

TEST_F(States, EveryStateOfATypeGoesInItsOwnLoggedWrite) {
  const auto r = with_vob([&](Servers &s) {
    replicated(s);
    const db_dbid_t t = seed(s, kMtypeSttype, "review"), other = seed(s, kMtypeSttype, "done");
    std::vector<db_dbid_t> mine;
    for (const char *n : {"R1", "R2", "R3"}) mine.push_back(seed(s, kMtypeState, n, 0, t));
    // The control: a state of the other type, which must survive the removal of the states of t.
    const db_dbid_t kept = seed(s, kMtypeState, "D1", 0, other);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev{};
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &ev);
    CHILD_CHECK_EQ(sttype_delete_states(h, t, &ev), 0);
    (void)event_info_free(nullptr, &ev);
    // Three states give exactly three entries. One combined write would log a single entry, and
    // removing D1 as well would log a fourth.
    CHILD_CHECK(logged(s) == (std::vector<vob_oplog_op_t>{128, 128, 128}));
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int exist = -1;
    CHILD_CHECK_EQ(sttype_states_exist(h, t, &exist), 0);
    CHILD_CHECK_EQ(exist, 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    auto g = s.db.lock();
    for (const db_dbid_t st : mine) CHILD_CHECK(s.vob->find(st) == nullptr);
    CHILD_CHECK(s.vob->find(kept) != nullptr);
    const auto events = vobdb::Fixture(*s.vob).events_of(s.vob->vob_object());
    size_t destroyed = 0;
    // A matching event adds 1 to the count. find() == 0 demands the text at the very start of the
    // comment, and the events are read from the VOB object because the states themselves are gone.
    for (const auto &e : events)
      destroyed += e.kind == 2 && e.op == 85 && e.comment.find("Destroyed state \"") == 0;
    CHILD_CHECK_EQ(destroyed, 3u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Removing a state type as if it were a state: refused while "vob/state" traces at level 1;
// untraced the check is not made.
TEST_F(States, KindCheckOnlyWhileTraced) {
  for (bool traced : {true, false}) {
    // The log keeps growing across both passes, so only text after this offset is examined;
    // otherwise the untraced pass would find the message left by the traced one.
    const size_t logged_before = event_log().size();
    const auto r = with_vob([&](Servers &s) {
      replicated(s);
      const db_dbid_t t = seed(s, kMtypeSttype, "review");
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      // Tracing is switched on only after open() and goes back to level 0 right after the delete,
      // so setup and the checks run without it.
      imsg_set_trace_subsys(traced ? "vob/state" : "");
      imsg_set_trace_verbosity(traced ? 1 : 0);
      vob_event_info_t ev{};
      (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &ev);
      const tbs_status_t st = state_delete(h, t, &ev, nullptr);
      (void)event_info_free(nullptr, &ev);
      imsg_set_trace_verbosity(0);
      if (traced) CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      // Covers both passes: traced, the refusal must leave the oplog empty; untraced, at least one
      // write must have been logged.
      CHILD_CHECK(traced == logged(s).empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shown =
        HasSubstr("Operation \"state_delete\" not supported for object of type \"state type\"");
    if (traced) {
      EXPECT_THAT(event_log().substr(logged_before), shown);
    } else {
      EXPECT_THAT(event_log().substr(logged_before), Not(shown));
    }
  }
}

}  // namespace state_test
}  // namespace
