// The label-type writes through the real database client against the stand-in: the forms of
// the creation entry by feature level, globalness, the shared name space with branch types,
// the replay frame, redefinition rules and their event, deletion and its refusals, and the
// predefined label types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/access/lbtype.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace lbtype_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::HlinkWriteTest;
using vobtest::Servers;

// Object kinds as the model stores them in mtype. GlobalnessAndNames uses the branch kind because
// label and branch types share one name space, and DeleteAndItsRefusals uses the trigger kind for
// its restriction list.
constexpr vob_mtype_t kBrType = 14;
constexpr vob_mtype_t kTrType = 17;
constexpr vob_mtype_t kLbType = 20;
// Bits of the model object's flags word. Creation with mastership kind 1 sets kShared, and
// globalness 1 sets kGlobal.
constexpr uint32_t kShared = 0x80;
constexpr uint32_t kGlobal = 0x4000;
constexpr uint32_t kLocalCopy = 0x8000;

// Each test body runs inside with_vob and gets its handle from open() or from replaying(). It
// seeds the model directly, makes one or more lbtype calls through the handle, then reads the
// model and the log back with find_name(), logged() and the inherited helpers. Checks inside the
// body use CHILD_CHECK; printed messages are examined afterwards through the result's err or
// event_log().
class LbtypeWrite : public HlinkWriteTest {
 protected:
  // The accounts exist before any process of the test looks a name up.
  void SetUp() override {
    HlinkWriteTest::SetUp();
    (void)people();
  }
  // hostA's VOB at `level` (replicated or not) with its servers; the handle.
  vobh_t open(Servers &s, vob_feature_level_t level, bool replicated) {
    // The VOB and its masters are set up before the handle is made. Types that a test seeds after
    // open() miss master_all(), which is why seed_type() fills in their master itself.
    home(s, level, replicated);
    master_all(s.db, s.vob);
    mapper_ = mapper_on_a();
    // The VOB owner is the caller here, as with `mine` true in replaying(). A null result from
    // this helper stands for a failed mapper, server or registration alike, so callers need just
    // one check on the handle.
    server_ = owned_server(true);
    if (mapper_ == nullptr || server_ == nullptr) return nullptr;
    return register_a(s, 1, vobtest::kMount);
  }
  // hostA's VOB at `level` replaying replica B's log (B preserves identities; its epoch row
  // here stands at 4); `prepare` runs on the model before the handle is made; the VOB owner
  // is the caller when `mine`.
  vobh_t replaying(Servers &s, vob_feature_level_t level, bool mine, tbs_oid_t *b_oid,
                   db_dbid_t *b, const std::function<void()> &prepare = {}) {
    home(s, level);
    {
      // The lock is confined to this block because the prepare callbacks take it themselves,
      // through seed_type() or directly as in ReplayedOwner. Held longer, it would still be owned
      // when they ask for it.
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      *b = fx.replica("B", 0x100);
      *b_oid = s.vob->find(*b)->oid;
      // This sets the numbering for the replay tests: with the row at 4, the next entry accepted
      // in sequence from B is 5.
      fx.epoch(*s.vob->wk(21), *b, 4);
    }
    // The test for emptiness is needed because the default argument is an empty std::function, and
    // calling one throws. Running before master_all() lets objects seeded by the callback be
    // covered by it.
    if (prepare) prepare();
    master_all(s.db, s.vob);
    mapper_ = mapper_knowing_people();
    server_ = owned_server(mine);
    if (mapper_ == nullptr || server_ == nullptr) return nullptr;
    vobh_t h = register_a(s, 1, vobtest::kMount);
    // A failure to enter replay mode is also reported as a null handle. B's oid names the replica
    // whose log is replayed, and the entries built by the tests must carry the same oid unless
    // they mean to be refused.
    if (h != nullptr && map_set_replay(h, 1, b_oid) != 0) return nullptr;
    return h;
  }
  // A creation payload of the current form naming "REL" (oid 95, per branch, unshared).
  static vob_oplog_data_t creation_payload() {
    // The op and the union arm have to agree: 145 goes with mklbtype. ReplayedOwner reuses this
    // payload and, for the oldest form, must change both the op and the arm it fills. The name
    // points at a string literal, so nothing may write through name_p.
    vob_oplog_data_t d{};
    d.op = 145;
    d.u.mklbtype.lbtype_oid = vobtest::oid(95);
    d.u.mklbtype.name_p = const_cast<char *>("REL");
    d.u.mklbtype.occurs = 2;
    d.u.mklbtype.master_kind = 2;
    return d;
  }
  // Puts a type straight into the model, past the client, so creation's name checks do not run and
  // no log entry results; tests can therefore count entries without allowing for seeds. With oid 0
  // the type gets 7000 plus a running count, for instance 7000 and then 7001. A replay test passes
  // a fixed oid instead, such as 96, so that its payload can name the type.
  static db_dbid_t seed_type(Servers &s, vob_mtype_t m, const std::string &name,
                             vob_occurs_t occurs = 2, uint32_t flags = 0, uint32_t oid = 0) {
    const db_dbid_t t = object(s.db, s.vob, m, vobtest::oid(oid != 0 ? oid : 7000 + count_++),
                               name);
    auto g = s.db.lock();
    s.vob->modify(t, [&](vobdb::Object &o) {
      // The flags are or-ed in so that bits already set by object() survive. The master is filled
      // in only when well-known entry 21 exists, since wk() may return null; otherwise it stays as
      // object() left it.
      o.occurs = occurs;
      o.flags |= flags;
      if (s.vob->wk(21) != nullptr) o.master = *s.vob->wk(21);
    }, true);
    return t;
  }
  // Labels of `lbtype` on `n` versions, each the version of an element of its own, so that
  // every label is alone in its scope.
  static std::vector<db_dbid_t> label(Servers &s, db_dbid_t lbtype, int n) {
    // Elements are numbered from 0 on each call, so a second call in the same VOB would repeat the
    // names labelled0, labelled1 and so on. New ids are appended to the type's row, and with `n` 0
    // the row exists but gains nothing.
    std::vector<db_dbid_t> ids;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    for (int i = 0; i < n; ++i)
      ids.push_back(f.element("labelled" + std::to_string(i)).versions[0]);
    auto &row = s.vob->types.labels[lbtype];
    row.insert(row.end(), ids.begin(), ids.end());
    return ids;
  }
  // Searches label types only, so a branch type of the same name is not found. The pointer refers
  // into the model and is returned after the lock is released: read it before making another call
  // that could change or remove the object.
  static const vobdb::Object *find_name(Servers &s, const std::string &name) {
    auto g = s.db.lock();
    return s.vob->find_name(kLbType, name);
  }
  // The decoded payloads of the log entries, in order, freed with the scope (a deque: the
  // decoder's release handle points into the record).
  struct Logged {
    // There is one handle slot per record, in the same order. The destructor body runs before the
    // members are destroyed, so the handles are released while the records they point into still
    // exist. A Logged must not be copied, since both copies would release the same handles; that
    // is why logged() fills one by reference.
    std::deque<vob_oplog_data_t> data;
    std::vector<vob_oplog_data_t *> held;
    ~Logged() {
      for (auto *h : held) (void)oplog_decode_free(&h);
    }
  };
  // Reads the whole log from its start, not just what was added since the last call. A test that
  // looks twice finds its second entry at index 1, as GlobalnessAndNames does.
  static void logged(Servers &s, Logged &out) {
    // Payloads are copied out under the lock and decoded once it is released, which keeps the
    // decoder out of the locked section.
    std::vector<std::vector<char>> payloads;
    {
      auto g = s.db.lock();
      for (const auto &[order, e] : s.vob->oplog) payloads.push_back(e.payload);
    }
    for (auto &p : payloads) {
      // Growing a deque at its end leaves references to earlier elements valid, so handles taken
      // for previous entries stay good. A vector could move the records.
      vob_oplog_data_t &d = out.data.emplace_back();
      vob_oplog_data_t *held = nullptr;
      // An entry that does not decode is kept with op 0 instead of being dropped. The entry count
      // stays right, and the test fails on the op it compares.
      if (oplog_decode_data(p.data(), p.size(), &d, &held) != 0) d.op = 0;
      out.held.push_back(held);
    }
  }

  // Held as members so that the mapper and server outlive open() or replaying() and are still
  // there while the test uses the handle.
  std::unique_ptr<testbed::Credmap> mapper_;
  std::unique_ptr<testbed::VobServer> server_;
  static inline uint32_t count_ = 0;
};

// The level picks the form in which a creation is logged: 21 at level 0, 85 at level 1, and 145 at
// levels 2 and 8. An unreplicated VOB makes the same object but logs nothing.
TEST_F(LbtypeWrite, CreationFormsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    vob_oplog_op_t op;  // 0: nothing logged
  };
  const Case cases[] = {{8, true, 145}, {2, true, 145}, {1, true, 85}, {0, true, 21},
                        {8, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.replicated ? " replicated" : ""));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, c.level, c.replicated);
      CHILD_CHECK(h != nullptr);
      tbs_dbid_t t = 0;
      // The numbers after the name are the occurs rule 1, globalness 0 and, in sixth place,
      // mastership kind 1. The checks below find the first as occurs == 1 and the last as the
      // kShared bit.
      CHILD_CHECK_EQ(lbtype_create(h, "REL1", 1, 0, 0, 1, nullptr, nullptr, &t), 0);
      CHILD_CHECK(t != 0);
      {
        auto g = s.db.lock();
        const vobdb::Object *o = s.vob->find(t);
        CHILD_CHECK(o != nullptr);
        CHILD_CHECK_EQ(o->mtype, kLbType);
        CHILD_CHECK_EQ(o->name, std::string("REL1"));
        CHILD_CHECK_EQ(o->occurs, 1);
        CHILD_CHECK((o->flags & kShared) != 0);
        // This is checked for the unreplicated VOB too, so well-known entry 21 has to exist there
        // as well.
        CHILD_CHECK_EQ(o->master, *s.vob->wk(21));
      }
      Logged l;
      logged(s, l);
      CHILD_CHECK_EQ(l.data.size(), c.op != 0 ? 1u : 0u);
      if (c.op != 0) {
        const vob_oplog_data_t &d = l.data[0];
        CHILD_CHECK_EQ(int32_t(d.op), int32_t(c.op));
        // Each op keeps its name in a different arm of the union, so the arm must be chosen by op
        // before the name is read. For example, level 1 gives op 85 and the name is in
        // mklbtype_v3.
        const char *name = c.op == 145  ? d.u.mklbtype.name_p
                           : c.op == 85 ? d.u.mklbtype_v3.name_p
                                        : d.u.mklbtype_v2.name_p;
        CHILD_CHECK(name != nullptr && std::string(name) == "REL1");
      }
      // Unlogged creation writes no entry even when replicated.
      tbs_dbid_t quiet = 0;
      // The 0 before the output pointer is what turns logging off. The entry count is then
      // compared with the earlier one instead of a fixed number, so the check serves both the
      // cases with one entry and the case with none.
      CHILD_CHECK_EQ(lbtype_create_loggable(h, "REL2", 2, 0, 0, 2, nullptr, nullptr, 0, &quiet),
                     0);
      CHILD_CHECK(quiet != 0);
      Logged after;
      logged(s, after);
      CHILD_CHECK_EQ(after.data.size(), l.data.size());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Two VOBs are used: level 0 for the refusals, then a replicated one at level 1, the lowest level
// that allows global types, for what is stored and logged.
TEST_F(LbtypeWrite, GlobalnessAndNames) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, 0, false);
    CHILD_CHECK(h != nullptr);
    seed_type(s, kBrType, "dev");
    // Starting from a nonzero value makes the later check for 0 meaningful: it proves that the
    // refused call cleared the output. The successful creation of "C" serves the same purpose
    // before "dev" is refused.
    tbs_dbid_t t = 77;
    // Global below level 1.
    CHILD_CHECK_EQ(lbtype_create(h, "G", 2, 1, 0, 2, nullptr, nullptr, &t),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(t, 0);
    CHILD_CHECK(find_name(s, "G") == nullptr);
    // The branch type's name, and a label type's own again.
    CHILD_CHECK_EQ(lbtype_create(h, "C", 2, 0, 0, 2, nullptr, nullptr, &t), 0);
    CHILD_CHECK_EQ(lbtype_create(h, "dev", 2, 0, 0, 2, nullptr, nullptr, &t), TBS_ST_ERROR);
    CHILD_CHECK_EQ(t, 0);
    CHILD_CHECK_EQ(lbtype_create(h, "C", 2, 0, 0, 2, nullptr, nullptr, &t), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Operation \"create global label type\" not valid while VOB "
                               "feature level is less than 1.\n"));
  EXPECT_THAT(r.err, HasSubstr("Cannot define label type with the same name as a branch type: "
                               "\"dev\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Name \"C\" already exists.\n"));

  const auto g = with_vob([&](Servers &s) {
    vobh_t h = open(s, 1, true);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t t = 0;
    CHILD_CHECK_EQ(lbtype_create(h, "G", 2, 1, 0, 2, nullptr, nullptr, &t), 0);
    CHILD_CHECK((flags(s.db, s.vob, t) & kGlobal) != 0);
    Logged l;
    logged(s, l);
    // The size is tested first, so data[0] is read only when there is an entry; a missing entry
    // fails the check instead of reading past the end.
    CHILD_CHECK(l.data.size() == 1 && l.data[0].op == 85);
    CHILD_CHECK_EQ(l.data[0].u.mklbtype_v3.globalness, 1);
    // A local copy asked for is an ordinary type, and logged as one.
    CHILD_CHECK_EQ(lbtype_create(h, "C", 2, 2, 0, 2, nullptr, nullptr, &t), 0);
    // Both bits are tested together: asking for globalness 2 must leave neither the global nor the
    // local-copy mark, and the entry below must say globalness 0.
    CHILD_CHECK((flags(s.db, s.vob, t) & (kGlobal | kLocalCopy)) == 0);
    Logged again;
    logged(s, again);
    CHILD_CHECK(again.data.size() == 2 && again.data[1].op == 85);
    CHILD_CHECK_EQ(again.data[1].u.mklbtype_v3.globalness, 0);
    return 0;
  });
  ASSERT_EQ(g.status, 0) << g.err << event_log();
}

// A replayed creation from replica B, whose epoch row here stands at 4.
TEST_F(LbtypeWrite, ReplayedCreation) {
  // kApplied is the plain case, and the others change one thing about it: the entry's id, the
  // replica it comes from, the kind in its header, the VOB's level, or a label type "REL" already
  // present. Only kApplied and kClash succeed.
  enum Kind { kApplied, kDone, kSkipped, kUnknownReplica, kOtherKind, kLevel, kClash };
  struct Case {
    Kind kind;
    vob_feature_level_t level;
    tbs_status_t status;
  };
  const Case cases[] = {
      {kApplied, 8, 0},
      {kDone, 8, TBS_ST_REPLAY_ALREADY_DONE},
      {kSkipped, 8, TBS_ST_ERROR},
      {kUnknownReplica, 8, 1028},
      {kOtherKind, 8, TBS_ST_ERROR},
      {kLevel, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW},
      {kClash, 8, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.kind));
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = replaying(s, k.level, true, &b_oid, &b, [&] {
        if (k.kind == kClash) seed_type(s, kLbType, "REL");
      });
      CHILD_CHECK(h != nullptr);
      const vob_oplog_data_t d = creation_payload();
      // Op 24 is what a redefinition logs at level 0, so under that header the creation entry
      // point must refuse the entry even though the payload inside is a valid creation.
      const vob_oplog_op_t header = k.kind == kOtherKind ? 24 : 145;
      const tbs_oid_t from = k.kind == kUnknownReplica ? vobtest::oid(999) : b_oid;
      // Against B's epoch row of 4, id 4 has already been applied, 5 is next, and 7 skips 5 and 6.
      // The refusal for 7 therefore names 5 as the expected id and 4 as the previous one.
      const uint32_t id = k.kind == kDone ? 4 : k.kind == kSkipped ? 7 : 5;
      objtest::Entry e = objtest::entry_of(header, d, from, id);
      tbs_dbid_t t = 77;
      // The name and the numeric arguments are null or 0 because the entry supplies them: the new
      // type gets its name "REL" and its oid 95 from the payload.
      CHILD_CHECK_EQ(lbtype_create(h, nullptr, 0, 0, 0, 0, nullptr, &e.ent, &t), k.status);
      Logged l;
      logged(s, l);
      // A refusal must leave no trace: the output is cleared, nothing is logged, and no object has
      // the payload's oid.
      if (k.status != 0) {
        CHILD_CHECK_EQ(t, 0);
        CHILD_CHECK_EQ(l.data.size(), 0u);
        auto g = s.db.lock();
        CHILD_CHECK(s.vob->find_oid(vobtest::oid(95)) == nullptr);
        return 0;
      }
      CHILD_CHECK(t != 0);
      {
        auto g = s.db.lock();
        const vobdb::Object *o = s.vob->find(t);
        CHILD_CHECK(o != nullptr && o->master == b && o->mtype == kLbType);
        // The comparison works both ways: the name must be "REL" without a clash and must differ
        // from it with one. In the clash case the entry logged below still says "REL", because its
        // bytes are passed on as received and only the local object is renamed.
        CHILD_CHECK_EQ(o->name == "REL", k.kind != kClash);
        CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
        // Re-logged unchanged: the same bytes under B's name, and the epoch row moved on.
        CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
        CHILD_CHECK_EQ(s.vob->oplog.begin()->second.replica, b);
        CHILD_CHECK_EQ(s.vob->epoch_rows[*s.vob->wk(21)][b], 5u);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.kind == kLevel) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 mklbtype\" not valid while VOB feature level "
                                   "is less than 2."));
    }
    if (k.kind == kSkipped) {
      EXPECT_THAT(r.err, HasSubstr("Nonsequential oplog ids detected: expected this oplog id to "
                                   "be 5.\nThe previous oplog id from the replica is 4.\n"));
    }
    if (k.kind == kClash) {
      EXPECT_THAT(r.err, HasSubstr("To avoid name conflict, generated name"));
    }
  }
}

// A received payload of another kind than its entry claims: refused whether or not the module
// traces, the report only while it does (the untraced run first: the event log outlives each
// child).
TEST_F(LbtypeWrite, ReplayedPayloadOfAnotherKind) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "tracing" : "not tracing");
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = replaying(s, 8, true, &b_oid, &b);
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t d{};
      // The payload is a well-formed creation of the oldest kind, but the entry built from it
      // claims 145, so the mismatch between header and payload is the only thing wrong with it.
      d.op = 21;
      d.u.mklbtype_v2.lbtype_oid = vobtest::oid(95);
      d.u.mklbtype_v2.name_p = const_cast<char *>("REL");
      d.u.mklbtype_v2.occurs = 2;
      d.u.mklbtype_v2.master_kind = 2;
      objtest::Entry e = objtest::entry_of(145, d, b_oid, 0);
      imsg_set_trace_subsys(on ? "vob/lbtype" : "");
      imsg_set_trace_verbosity(on ? 1 : 0);
      tbs_dbid_t t = 77;
      const tbs_status_t st = lbtype_create(h, nullptr, 0, 0, 0, 0, nullptr, &e.ent, &t);
      // Tracing is switched off as soon as the call returns, so that the checks after it add
      // nothing to the event log examined below.
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, TBS_ST_EINVAL);
      CHILD_CHECK_EQ(t, 0);
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find_oid(vobtest::oid(95)) == nullptr);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (on)
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"lbtype_create\""));
    else
      EXPECT_THAT(event_log(), Not(HasSubstr("lbtype_create")));
  }
}

// The owner of a replayed creation.  The current form carries the owner's SIDs: kept when
// this replica preserves identities and they are real, else the VOB owner's (vobadm, a user
// the caller is not).  The oldest form carries none: the event's user and group names when
// both replicas preserve identities, the VOB owner's for a name this host does not know.
TEST_F(LbtypeWrite, ReplayedOwner) {
  // The three possible owners are told apart by the account pairs in the model: 5000/6000 is the
  // caller, 5002/6002 is the user kPat with group "ops", and 5001/6001 is the VOB owner.
  enum Owner { kCaller, kPatOwns, kVobOwner };
  struct Case {
    const char *name;
    vob_oplog_op_t op;
    bool preserving;
    bool nobody;           // the current form's SIDs are nobody's
    const char *user;      // the oldest form's event names
    const char *group;
    Owner owner;
  };
  const Case cases[] = {
      {"preserving, real SIDs", 145, true, false, nullptr, nullptr, kCaller},
      {"not preserving", 145, false, false, nullptr, nullptr, kVobOwner},
      {"preserving, nobody", 145, true, true, nullptr, nullptr, kVobOwner},
      {"oldest form, names mapped", 21, true, false, kPat, "ops", kPatOwns},
      {"oldest form, unknown name", 21, true, false, "no_such_user_here", "no_such_group_here",
       kVobOwner},
      {"oldest form, not preserving", 21, false, false, kPat, "ops", kVobOwner},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      // `mine` is false so that falling back to the VOB owner gives a different account from
      // keeping the caller's. The callback sets on the local replica the same 0x100 bit that B was
      // created with; without it only B preserves identities.
      vobh_t h = replaying(s, 8, false, &b_oid, &b, [&] {
        auto g = s.db.lock();
        if (c.preserving)
          s.vob->modify(*s.vob->wk(21), [](vobdb::Object &o) { o.flags |= 0x100; }, true);
      });
      CHILD_CHECK(h != nullptr);
      // The caller's own SIDs stand in for "real" ones, which is why the preserving case expects
      // the account pair 5000/6000.
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      vob_oplog_data_t d = creation_payload();
      vob_event_legacy_info_t legacy{};
      if (c.op == 21) {
        d.op = 21;
        d.u.mklbtype_v2.lbtype_oid = vobtest::oid(95);
        d.u.mklbtype_v2.name_p = const_cast<char *>("REL");
        d.u.mklbtype_v2.occurs = 2;
        d.u.mklbtype_v2.master_kind = 2;
        legacy.user = const_cast<char *>(c.user);
        legacy.group = const_cast<char *>(c.group);
        legacy.time = 1000;
      } else if (c.nobody) {
        d.u.mklbtype.obj_fstat.usid = CREDUTL_SID_NOBODY;
        d.u.mklbtype.obj_fstat.gsid = CREDUTL_SID_NOBODY;
      } else {
        d.u.mklbtype.obj_fstat.usid = me.usid;
        d.u.mklbtype.obj_fstat.gsid = me.gsid;
      }
      objtest::Entry e = objtest::entry_of(c.op, d, b_oid, 0);
      // The entry holds only a pointer to `legacy`, a local of this body, so that record must stay
      // alive and unchanged until lbtype_create returns.
      if (c.op == 21) {
        // The entry carries its own event record.
        legacy.kind = 1;
        e.ent.value = 1;
        e.ent.event = &legacy;
      }
      tbs_dbid_t t = 0;
      CHILD_CHECK_EQ(lbtype_create(h, nullptr, 0, 0, 0, 0, nullptr, &e.ent, &t), 0);
      auto g = s.db.lock();
      const vobdb::Object *o = s.vob->find(t);
      CHILD_CHECK(o != nullptr);
      // The database holds each account as hostA's mapper knows it.
      CHILD_CHECK_EQ(owned_by(*o, 5000, 6000), c.owner == kCaller);
      CHILD_CHECK_EQ(owned_by(*o, 5002, 6002), c.owner == kPatOwns);
      CHILD_CHECK_EQ(owned_by(*o, 5001, 6001), c.owner == kVobOwner);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Going from occurs 2 to 1 is the stricter direction and is refused as soon as one label exists.
// label() puts each label on an element of its own, so the refusal rests on labels existing, not
// on two of them actually colliding.
TEST_F(LbtypeWrite, RedefineRules) {
  struct Case {
    const char *name;
    bool replicated;
    vob_occurs_t from, to;
    bool shared;
    int labels;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"2 to 1 with a label", false, 2, 1, false, 1, TBS_ST_ERROR,
       "Can't make constraint stricter if labels of type exist.\n"},
      {"1 to 2 with labels", false, 1, 2, false, 3, 0, nullptr},
      {"2 to 1 without labels", false, 2, 1, false, 0, 0, nullptr},
      {"shared, replicated, occurs changed", true, 1, 2, true, 0, TBS_ST_ERROR,
       "Can't change constraint if type has shared mastership.\n"},
      {"shared, replicated, occurs kept", true, 2, 2, true, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, 8, c.replicated);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seed_type(s, kLbType, "REL", c.from, c.shared ? kShared : 0);
      label(s, t, c.labels);
      vob_event_info_t ev = hlinkwtest::record_at(2000);
      ev.comment = const_cast<char *>("c");
      // The 3 asks for no change of globalness: at level 0 it is accepted where 1 is refused, as
      // the next test shows. The mastership kind follows the seeded flag, 1 for shared and 2
      // otherwise; a mismatch on a shared type would bring the shared-to-unshared refusal instead
      // of the one under test.
      CHILD_CHECK_EQ(lbtype_redefine(h, t, c.to, 3, c.shared ? 1 : 2, &ev, nullptr, 0), c.status);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->find(t)->occurs, c.status == 0 ? c.to : c.from);
      }
      const auto events = comments(s.db, s.vob, t);
      Logged l;
      logged(s, l);
      if (c.status == 0) {
        CHILD_CHECK(!events.empty());
        // The caller's comment "c" is appended after the fixed text and a newline. The case that
        // keeps occurs at 2 expects this event and an entry as well, so a redefinition that alters
        // nothing is still recorded.
        CHILD_CHECK_EQ(events.back(), std::string("Changed definition of type.\nc"));
        CHILD_CHECK_EQ(l.data.size(), c.replicated ? 1u : 0u);
        if (c.replicated) {
          CHILD_CHECK_EQ(int32_t(l.data[0].op), 90);
        }
      } else {
        CHILD_CHECK_EQ(l.data.size(), 0u);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

TEST_F(LbtypeWrite, RedefineFormBelowLevel1AndSharedToUnshared) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, 0, true);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t t = seed_type(s, kLbType, "REL", 2);
    const db_dbid_t sh = seed_type(s, kLbType, "SH", 2, kShared);
    // Only this first call succeeds, and it accounts for the single entry of op 24 found at the
    // end. The second is refused for its globalness 1 and the third for asking kind 2 of a shared
    // type; neither may log anything.
    CHILD_CHECK_EQ(lbtype_redefine(h, t, 1, 3, 2, nullptr, nullptr, 0), 0);
    CHILD_CHECK_EQ(lbtype_redefine(h, t, 1, 1, 2, nullptr, nullptr, 0),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(lbtype_redefine(h, sh, 2, 3, 2, nullptr, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK((flags(s.db, s.vob, sh) & kShared) != 0);
    Logged l;
    logged(s, l);
    CHILD_CHECK(l.data.size() == 1 && l.data[0].op == 24);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Operation \"modify global label type\" not valid while VOB "
                               "feature level is less than 1.\n"));
  EXPECT_THAT(r.err, HasSubstr("Type cannot be changed from shared to unshared mastership.\n"));
}

TEST_F(LbtypeWrite, DeleteAndItsRefusals) {
  enum Kind { kReplicatedNoRmall, kPlain, kLabelsNoRmall, kRmallLabels, kTriggerRestricted,
              kReplicatedRmallNone, kReplicatedRmallLevel0 };
  struct Case {
    Kind kind;
    bool replicated;
    vob_feature_level_t level;
    int labels;
    int remove_all;
    tbs_status_t status;
    const char *message;
    std::vector<int32_t> ops;  // the entries logged
  };
  // Removing labels must be requested in a replicated VOB even when the type has none, while an
  // unreplicated VOB asks for it only when labels exist. A trigger type's restriction list blocks
  // the deletion even with remove_all set.
  const Case cases[] = {
      {kReplicatedNoRmall, true, 8, 0, 0, TBS_ST_ERROR,
       "Must specify -rmall when removing label types in a replicated vob.\n", {}},
      {kPlain, false, 8, 0, 0, 0, nullptr, {}},
      {kLabelsNoRmall, false, 8, 2, 0, TBS_ST_ERROR, "There are labels of type \"REL\".\n", {}},
      {kRmallLabels, false, 8, 2, 1, 0, nullptr, {}},
      {kTriggerRestricted, false, 8, 2, 1, TBS_ST_ERROR,
       "Can't delete label type \"REL\" because of references to it in trigger type "
       "restriction lists.\n", {}},
      {kReplicatedRmallNone, true, 8, 0, 1, 0, nullptr, {22}},
      // Below level 1 the whole removal is logged as well, before the deletion.
      {kReplicatedRmallLevel0, true, 0, 0, 1, 0, nullptr, {23, 22}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(c.kind));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, c.level, c.replicated);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seed_type(s, kLbType, "REL");
      const std::vector<db_dbid_t> labelled = label(s, t, c.labels);
      if (c.kind == kTriggerRestricted) {
        // The trigger type is seeded before the lock is taken, because seed_type() takes it too.
        // The restriction then ties the trigger type to this label type by kind and id.
        const db_dbid_t tr = seed_type(s, kTrType, "TR");
        vobdb::TypeRows::Trtype row;
        row.kind = 1;
        row.restrictions = {{kLbType, t}};
        auto g = s.db.lock();
        s.vob->types.trtypes[tr] = row;
      }
      // The count is taken after all the seeding, so the difference measured later belongs to
      // lbtype_delete alone.
      const size_t drops_before = s.db.count(93);
      CHILD_CHECK_EQ(lbtype_delete(h, t, c.remove_all, nullptr, nullptr, 0), c.status);
      CHILD_CHECK_EQ(exists(s.db, s.vob, t), c.status != 0);
      {
        auto g = s.db.lock();
        // Refused deletions must keep their labels, two in the trigger case. After a deletion that
        // had none, indexing a missing row simply gives an empty one, so the size is still 0.
        CHILD_CHECK_EQ(s.vob->types.labels[t].size(),
                       c.kind == kRmallLabels ? 0u : labelled.size());
      }
      // Only the case that removes its two labels raises the count, by 2. The trigger refusal
      // leaves it unchanged, which shows that the restriction is checked before any label is
      // dropped.
      CHILD_CHECK_EQ(s.db.count(93), drops_before + (c.kind == kRmallLabels ? 2u : 0u));
      const auto on_vob = comments(s.db, s.vob, s.vob->vob_object());
      // The deleted type can no longer carry an event, so the record is looked for on the VOB
      // object. Searching backwards from position 0 and comparing with 0 tests for a prefix, which
      // allows more text to follow.
      const bool destroyed = !on_vob.empty() && on_vob.back().rfind("Destroyed label type \"REL\".",
                                                                    0) == 0;
      CHILD_CHECK_EQ(destroyed, c.status == 0);
      Logged l;
      logged(s, l);
      std::vector<int32_t> ops;
      for (const vob_oplog_data_t &d : l.data) ops.push_back(int32_t(d.op));
      CHILD_CHECK(ops == c.ops);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A replayed deletion: the labels' removal is turned on, the event on the VOB object carries no
// text of its own, and the entry is logged again unchanged.  Replayed twice, the second is
// already done.
TEST_F(LbtypeWrite, ReplayedDeletion) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0, t = 0;
    tbs_oid_t b_oid{};
    vobh_t h =
        replaying(s, 8, true, &b_oid, &b, [&] { t = seed_type(s, kLbType, "REL", 2, 0, 96); });
    CHILD_CHECK(h != nullptr);
    vob_oplog_data_t d{};
    d.op = 22;
    d.u.rmlbtype.type_oid = vobtest::oid(96);
    objtest::Entry e = objtest::entry_of(22, d, b_oid, 5);
    const size_t before = comments(s.db, s.vob, s.vob->vob_object()).size();
    // The type is given as 0 because the entry names it by oid 96, the one it was seeded with.
    // With remove_all 0 a local call would be refused in this replicated VOB; the replay succeeds.
    CHILD_CHECK_EQ(lbtype_delete(h, 0, 0, nullptr, &e.ent, 0), 0);
    CHILD_CHECK(!exists(s.db, s.vob, t));
    const auto on_vob = comments(s.db, s.vob, s.vob->vob_object());
    CHILD_CHECK_EQ(on_vob.size(), before + 1);
    CHILD_CHECK(on_vob.back().find("Destroyed") == std::string::npos);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
      CHILD_CHECK_EQ(s.vob->epoch_rows[*s.vob->wk(21)][b], 5u);
    }
    // The first replay moved B's epoch row from 4 to 5, so id 5 is now behind it. The answer is
    // "already done" and not an error about the type, although that type no longer exists.
    CHILD_CHECK_EQ(lbtype_delete(h, 0, 0, nullptr, &e.ent, 0), TBS_ST_REPLAY_ALREADY_DONE);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A replayed redefinition: the occurs rule from the payload, the modify event without text of
// its own, the entry logged again; a creation's kind given to it is an internal error.
TEST_F(LbtypeWrite, ReplayedRedefinition) {
  // Both rounds use the same valid payload of op 90, and only the kind in the entry's header
  // differs. Under 21 the type must keep occurs 1 and the log must stay empty.
  for (vob_oplog_op_t header : {vob_oplog_op_t(90), vob_oplog_op_t(21)}) {
    SCOPED_TRACE(testing::Message() << "kind " << int(header));
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0, t = 0;
      tbs_oid_t b_oid{};
      vobh_t h =
          replaying(s, 8, true, &b_oid, &b, [&] { t = seed_type(s, kLbType, "REL", 1, 0, 97); });
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t d{};
      d.op = 90;
      d.u.modlbtype = {vobtest::oid(97), 2, 2, 0};
      objtest::Entry e = objtest::entry_of(header, d, b_oid, 5);
      // The type and the occurs rule are passed as 0 and come from the payload instead: oid 97
      // goes from the seeded 1 to 2.
      const tbs_status_t st = lbtype_redefine(h, 0, 0, 3, 0, nullptr, &e.ent, 0);
      auto g = s.db.lock();
      if (header == 21) {
        CHILD_CHECK_EQ(st, TBS_ST_ERROR);
        CHILD_CHECK_EQ(s.vob->find(t)->occurs, 1);
        CHILD_CHECK_EQ(s.vob->oplog.size(), 0u);
        return 0;
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(s.vob->find(t)->occurs, 2);
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
      // Starting at false makes the check fail if the type has no event at all. Each event of the
      // type overwrites the result, so the last one visited decides.
      bool plain = false;
      for (const auto &[id, ev] : s.vob->events)
        if (ev.object == t) plain = ev.comment.find("Changed definition") == std::string::npos;
      CHILD_CHECK(plain);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (header == 21) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// The types made depend on the range of levels crossed. From -1, LATEST and CHECKEDOUT are made,
// and BACKSTOP joins them only when the range reaches level 2. Thus -1 to 1 leaves it out, 1 to 2
// makes it alone, and 2 to 8 makes nothing.
TEST_F(LbtypeWrite, PredefinedTypesByLevelChange) {
  struct Case {
    int32_t from, to;
    bool replicated;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {-1, 8, false, {"LATEST", "CHECKEDOUT", "BACKSTOP"}},
      {-1, 1, false, {"LATEST", "CHECKEDOUT"}},
      {1, 2, true, {"BACKSTOP"}},
      {2, 8, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    const auto r = with_vob([&](Servers &s) {
      // The VOB is opened at the target level, not the starting one; the starting level is passed
      // only as an argument to lbtype_define_default.
      vobh_t h = open(s, c.to < 0 ? 0 : c.to, c.replicated);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = hlinkwtest::record_at(3000);
      ev.comment = const_cast<char *>("made");
      CHILD_CHECK_EQ(lbtype_define_default(h, c.from, c.to, &ev), 0);
      const struct {
        const char *name;
        uint32_t wk;
        const char *comment;
      } all[] = {
          {"LATEST", 9, "Predefined label type used to represent the latest version on a branch."},
          {"CHECKEDOUT", 10, "Predefined label type used to represent checked out versions."},
          {"BACKSTOP", 75, "Predefined label type used to represent a backstop for baselines."},
      };
      for (const auto &p : all) {
        // The list holds std::string, so the search compares the text of the names and not their
        // pointers. Types that are not wanted are still looked up, to prove that they are absent.
        const bool wanted = std::find(c.made.begin(), c.made.end(), p.name) != c.made.end();
        const vobdb::Object *o = find_name(s, p.name);
        CHILD_CHECK_EQ(o != nullptr, wanted);
        if (!wanted) continue;
        CHILD_CHECK_EQ(o->occurs, 2);
        CHILD_CHECK((o->flags & kShared) != 0);
        {
          auto g = s.db.lock();
          // A predefined type must also be reachable through its well-known number, and that entry
          // has to hold the id of the object found by name.
          CHILD_CHECK(s.vob->wk(p.wk) != nullptr && *s.vob->wk(p.wk) == o->dbid);
        }
        const auto events = comments(s.db, s.vob, o->dbid);
        CHILD_CHECK(!events.empty());
        // The first event carries the type's own fixed text, although the caller's event record
        // came with the comment "made".
        CHILD_CHECK_EQ(events.front(), std::string(p.comment));
      }
      Logged l;
      logged(s, l);
      if (c.replicated) {
        // The creation, then the well-known entry of BACKSTOP.
        CHILD_CHECK_EQ(l.data.size(), 2u);
        CHILD_CHECK_EQ(int32_t(l.data[0].op), 145);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

}  // namespace lbtype_w_test
}  // namespace
