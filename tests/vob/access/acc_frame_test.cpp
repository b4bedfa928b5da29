// The access-control frame through the real database client against hostA's stand-in: ACL
// enforcement, the lock-check list, the lock test with its rules, collecting and messages,
// locks on global definitions in an administrative VOB, mastership, identity classes, the
// ACL holders and their cache, the modes that switch checks off, globalness and predefined
// objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acc_fixture.h"
#include "acc_frame.h"
#include "identity.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"

namespace {
namespace acc_frame_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::FarVob;
using acctest::Globals;
using acctest::Servers;
using acctest::Whole;

// The checks under test take these numbers as the operation being attempted, and the expected
// messages are built from the same numbers through utl_op_to_long_str. The choice matters to some
// rules: kOpChmaster passes an obsolete lock and a master replica on its way out, and kOpMkelem
// passes the remote owner rule, where kOpLock is refused. Each test runs its body in with_vob,
// where a nonzero result marks failure, and afterwards matches the error text the run returned.
constexpr int32_t kOpLock = 8;
constexpr int32_t kOpMkelem = 11;
constexpr int32_t kOpMklabel = 19;
constexpr int32_t kOpUncheckout = 27;
constexpr int32_t kOpChmaster = 49;

// Formats into a fixed buffer and returns a copy, so pointer arguments need to live just for the
// call. Text beyond 2047 characters would be cut by snprintf, and a HasSubstr on it would then
// match the shorter text.
template <class... Args>
std::string fmt(const char *format, Args... args) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// Copies the lock list's entries in their order, so a later reset or add cannot change what a test
// already holds. The list is reached without a handle, so entries of an earlier check stay until
// acc_lock_list_reset; tests reset before they fill it.
std::vector<tbs_dbid_t> listed() {
  uint32_t n = 0;
  const tbs_dbid_t *e = acc_lock_list_entries(&n);
  return std::vector<tbs_dbid_t>(e, e + n);
}

class AccFrame : public AccTest {
 protected:
  // Seeds an object straight into the model and returns its dbid; a type of 0 leaves it without
  // one. It goes through put, which takes the database lock itself, so it is called outside the
  // blocks that already hold that lock.
  static db_dbid_t typed(Servers &s, vob_mtype_t mtype, const std::string &name, db_dbid_t type,
                         uint32_t flags = 0) {
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.type = type;
    o.flags = flags;
    return put(s, o);
  }
};

// Varies VOB level, enforcement setting, creation mode and object kind against one answer. At
// level 8, setting 1 enforces kinds 43 and 44 but not 5, while setting 2 enforces 5 as well; at
// level 7 the same setting 2 enforces none of the listed kinds.
TEST_F(AccFrame, EnforcementByModeLevelKindAndSetting) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      int level;
      int32_t setting;
      bool making;
      std::vector<int32_t> kinds;
      int want;
    };
    const Case cases[] = {
        {8, 2, true, {1, 5, 43}, 0},                  // the VOB is being made
        {8, 2, false, {4, 7, 9, 10}, 0},              // kinds without ACLs
        {7, 2, false, {1, 2, 3, 5, 6, 8, 43, 44}, 0}, // below the ACL level
        {8, 1, false, {43, 44}, 1},                   // policies and role maps always
        {8, 1, false, {1, 2, 3, 5, 6, 8}, 0},
        {8, 2, false, {1, 2, 3, 5, 6, 8, 43, 44}, 1},
    };
    int replica = 1;
    for (const Case &c : cases) {
      level_vob(s, c.level);
      {
        auto g = s.db.lock();
        s.vob->acl_enforcement = c.setting;
      }
      // The handle is registered after the level and setting are in place, and under a new replica
      // number for each case, so a case does not run on the handle of the one before it.
      vobh_t h = register_a(s, replica++);
      CHILD_CHECK(h != nullptr);
      h->vob_creation_mode = c.making ? 1 : 0;
      for (int32_t kind : c.kinds) {
        // 7 is neither answer, so a check that returns 0 without writing its output fails the
        // comparison.
        int enforced = 7;
        CHILD_CHECK_EQ(acc_check_acls_enforced(h, kind, &enforced), 0);
        CHILD_CHECK_EQ(enforced, c.want);
      }
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Checks the content and the order of the list that the lock test later walks. Order matters to
// callers because collecting stops at a maximum and so reports the earliest locked entries.
TEST_F(AccFrame, RelatedObjectsAndRoleMapsInOrder) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture f(*s.vob);
    db_dbid_t eltype = 0, brtype = 0;
    vobdb::Fixture::Element e;
    {
      // Direct work on the model needs the database lock. The block ends before typed is called,
      // since that takes the lock again by way of put.
      auto g = s.db.lock();
      e = f.element("foo.c", 1);
      eltype = f.type(13, "file");
      brtype = f.type(14, "main");
    }
    const db_dbid_t hltype = typed(s, acctest::kMtypeHltype, "Refs", 0);
    const db_dbid_t hlink = typed(s, acctest::kMtypeHlink, "", hltype);
    const db_dbid_t rptype = typed(s, acctest::kMtypeReplicaType, "rt", 0);
    const db_dbid_t replica = typed(s, acctest::kMtypeReplica, "there", rptype);
    const db_dbid_t rolemap = acctest::AccTest::default_rolemap(s, 0x4000);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t vob = s.vob->vob_object();
    struct Case {
      const char *what;
      tbs_dbid_t obj;
      std::vector<tbs_dbid_t> want;
    };
    // The VOB object comes first and types come before the objects they describe. A version brings
    // in its element type, branch type, element and branch before itself, six entries in all,
    // whereas a hyperlink or a replica adds its type but not itself. Object 0 leaves the VOB
    // alone.
    const Case cases[] = {
        {"version", e.versions[0], {vob, eltype, brtype, e.element, e.main, e.versions[0]}},
        {"element", e.element, {vob, eltype, e.element}},
        {"hyperlink", hlink, {vob, hltype}},
        {"replica", replica, {vob, rptype}},
        {"none", 0, {vob}},
    };
    for (const Case &c : cases) {
      acc_lock_list_reset();
      CHILD_CHECK_EQ(acc_lock_list_add_related(c.obj, h, 0), 0);
      CHILD_CHECK(listed() == c.want);
    }
    // Adding twice keeps one entry; the list grows past its first room in order.
    acc_lock_list_reset();
    // Dbids 1000 to 1039 make 40 entries. Adding 1003 once more must leave the count at 40 and
    // 1039 at the end, so a duplicate is neither appended nor moved.
    for (tbs_dbid_t d = 1000; d < 1040; ++d) CHILD_CHECK_EQ(acc_lock_list_add(d), 0);
    CHILD_CHECK_EQ(acc_lock_list_add(1003), 0);
    const std::vector<tbs_dbid_t> all = listed();
    CHILD_CHECK_EQ(all.size(), 40u);
    CHILD_CHECK(all.front() == 1000 && all.back() == 1039);
    // From level 8 an element without a role map of its own is guarded by the default one.
    acc_lock_list_reset();
    // The element itself does not appear in the result: this call adds the VOB and the guarding
    // role map, here the one stored as well-known object 81.
    CHILD_CHECK_EQ(acc_lock_list_add_rolemap(h, e.element, 0, 0, 0), 0);
    CHILD_CHECK(listed() == std::vector<tbs_dbid_t>({vob, rolemap}));
    // Below level 8 only the VOB.
    level_vob(s, 7);
    // A second replica number gives a handle registered after the drop to level 7; the first
    // handle was registered while the VOB still had its earlier level.
    vobh_t h7 = register_a(s, 2);
    CHILD_CHECK(h7 != nullptr);
    acc_lock_list_reset();
    CHILD_CHECK_EQ(acc_lock_list_add_rolemap(h7, 0, 0, 0, 0), 0);
    CHILD_CHECK(listed() == std::vector<tbs_dbid_t>({s.vob->vob_object()}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Counts server calls to pin the cost of a lock test: one question for the whole list, and no
// reading of lock records while the answer is that nothing is locked.
TEST_F(AccFrame, LockTestAsksOnceAndReadsLocksOnlyWhenTold) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture f(*s.vob);
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      e = f.element("foo.c", 1);
    }
    vobh_t h = register_a(s);
    Whole who;
    CHILD_CHECK(h != nullptr && who.ok());
    acc_lock_list_reset();
    CHILD_CHECK_EQ(acc_lock_list_add_related(e.versions[0], h, 0), 0);
    // Both counters are taken after the list is built, so calls made by acc_lock_list_add_related
    // do not count. The list holds six entries for the version, yet the check may add a single
    // call 197 and no call 194.
    const size_t checks = s.calls(197), reads = s.calls(194);
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), 0);
    CHILD_CHECK_EQ(s.calls(197), checks + 1);
    CHILD_CHECK_EQ(s.calls(194), reads);
    // The caller had no transaction open, so the check must not leave one behind. The same is
    // tested below after a refusal, the path on which a transaction is most easily left open.
    CHILD_CHECK(!map_db_trans_in_progress(h));
    // Replay asks nothing.
    lock(s, e.element);
    // The element is locked by now, so success here comes from replay mode and not from a missing
    // lock. Turning the mode off again makes the same call fail, which proves the lock was in
    // force.
    h->replay_mode = 1;
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), 0);
    CHILD_CHECK_EQ(s.calls(197), checks + 1);
    h->replay_mode = 0;
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(fmt("Lock on %s prevents operation \"%s\".", utl_mtype_to_str(5),
                                   utl_op_to_long_str(kOpLock))));
}

// Tests one object at a time through acc_check_locks_on_obj, without the list. An exception for
// the caller, an obsolete lock under kOpChmaster and container repair each let a locked object
// pass; a local replica awaiting recovery overrides the caller's exception.
TEST_F(AccFrame, LockRules) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t here = typed(s, acctest::kMtypeReplica, "here", 0);
    set_wk(s, 21, here);
    const db_dbid_t lbtype = typed(s, acctest::kMtypeLbtype, "REL", 0);
    const db_dbid_t file = typed(s, acctest::kMtypeFileElem, "f", 0);
    const db_dbid_t pool = typed(s, acctest::kMtypePool, "sdft", 0);
    const db_dbid_t dir = typed(s, acctest::kMtypeDirElem, "d", 0);
    const db_dbid_t open = typed(s, acctest::kMtypeLbtype, "OPEN", 0);
    // The caller's name stands second, so the test has to look past the first excepted user to
    // find it.
    lock(s, open, {"nobody-else", sysutl_myloginname()});
    lock(s, lbtype, {}, true);
    for (db_dbid_t d : {file, pool, dir}) lock(s, d);
    vobh_t h = register_a(s);
    Whole who;
    CHILD_CHECK(h != nullptr && who.ok());
    // This check takes SID credentials where acc_check_locks takes the whole ones, so they are
    // derived once from the same identity.
    const credutl_sid_credentials_t sid = who.sids();
    struct Case {
      const char *what;
      db_dbid_t obj;
      int32_t op;
      bool repair;
      tbs_status_t want;
    };
    const Case cases[] = {
        {"excepted caller", open, kOpLock, false, 0},
        {"obsolete, chmaster", lbtype, kOpChmaster, false, 0},
        {"obsolete, lock", lbtype, kOpLock, false, TBS_ST_LOCKS_PREVENT},
        {"repair, file element", file, kOpLock, true, 0},
        {"repair, pool", pool, kOpLock, true, 0},
        {"repair, directory", dir, kOpLock, true, TBS_ST_LOCKS_PREVENT},
        {"no repair, file element", file, kOpLock, false, TBS_ST_LOCKS_PREVENT},
    };
    for (const Case &c : cases) {
      // The repair flag is set or cleared for every case, so it cannot leak into the next. With it
      // set, the file element and the pool pass though locked, while the directory is still
      // refused.
      h->fix_containers_ignoring_locks = c.repair ? 1 : 0;
      CHILD_CHECK_EQ(acc_check_locks_on_obj(h, c.obj, 0, c.op, &sid), c.want);
    }
    h->fix_containers_ignoring_locks = 0;
    // The local replica awaiting recovery: the lock blocks even its excepted users.
    level_vob(s, 8, acctest::kVobFlagReplicated);
    // Well-known object 21 is moved to a second replica object carrying flag 2048, and a new
    // handle is registered afterwards under another replica number. The lock on open2 excepts the
    // caller just as in the first case above, so the differing result comes from the state of the
    // replica.
    const db_dbid_t restoring = typed(s, acctest::kMtypeReplica, "here", 0, 2048);
    set_wk(s, 21, restoring);
    const db_dbid_t open2 = typed(s, acctest::kMtypeLbtype, "OPEN", 0);
    vobh_t hr = register_a(s, 3);
    CHILD_CHECK(hr != nullptr);
    lock(s, open2, {sysutl_myloginname()});
    CHILD_CHECK_EQ(acc_check_locks_on_obj(hr, open2, 0, kOpLock, &sid), TBS_ST_LOCKS_PREVENT);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lock_op = utl_op_to_long_str(kOpLock);
  EXPECT_THAT(r.err, HasSubstr(fmt("Lock (obsolete) on %s \"REL\" prevents operation \"%s\".",
                                   utl_mtype_to_str(20), lock_op.c_str())));
  EXPECT_THAT(r.err, HasSubstr(fmt("Lock on %s prevents operation \"%s\".", utl_mtype_to_str(2),
                                   lock_op.c_str())));
  EXPECT_THAT(r.err, HasSubstr(fmt("Restore replica lock prevents operation \"%s\".",
                                   lock_op.c_str())));
  // The first OPEN lock passed silently because of its exception, and the refusal of the second
  // uses the restore message, which names no object. A match here would mean the ordinary lock
  // message was printed for one of them.
  EXPECT_THAT(r.err, Not(HasSubstr("\"OPEN\" prevents")));
}

// Three locked types with room asked for two: the check must stop after A and B, in list order,
// and hand back their oids. It still answers TBS_ST_LOCKS_PREVENT, but leaves the reporting to the
// caller.
TEST_F(AccFrame, CollectingStopsAtTheMostAndPrintsNothing) {
  const auto r = with_vob([&](Servers &s) {
    std::vector<db_dbid_t> types;
    for (const char *name : {"A", "B", "C"}) {
      types.push_back(typed(s, acctest::kMtypeLbtype, name, 0));
      lock(s, types.back());
    }
    vobh_t h = register_a(s);
    Whole who;
    CHILD_CHECK(h != nullptr && who.ok());
    acc_lock_list_reset();
    for (db_dbid_t t : types) CHILD_CHECK_EQ(acc_lock_list_add(t), 0);
    tbs_oid_t oids[3] = {};
    // Starts at a value the check cannot properly return for a maximum of 2, so the count has to
    // be written and not added to.
    uint32_t count = 9;
    CHILD_CHECK_EQ(acc_check_locks_int(h, who.get(), kOpLock, 2, oids, &count),
                   TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(count, 2u);
    for (int i = 0; i < 2; ++i) {
      tbs_oid_t want{};
      CHILD_CHECK_EQ(map_obj_get_oid(h, types[i], &want), 0);
      CHILD_CHECK(tbs_oid_eq(&oids[i], &want));
    }
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("Lock on")));
}

// The lock sits on G1 in the administrative VOB while the list names its local copy, so the check
// has to follow the hyperlink. The first half shows what this does to a transaction the caller has
// open, the second how long a passed test is remembered.
TEST_F(AccFrame, GlobalDefinitionLockedInTheAdministrativeVob) {
  FarVob far;
  std::string admin_name;
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Globals g;
    CHILD_CHECK(globals(s, far, h, g));
    admin_name = map_get_any_vob_name(far.h);
    Whole who;
    CHILD_CHECK(who.ok());
    // An unrelated, unlocked type that serves as a marker: whether its flag survives an abort
    // tells whether the check committed the caller's work.
    const db_dbid_t written = typed(s, acctest::kMtypeLbtype, "W", 0);
    lock(far, g.g1);
    acc_lock_list_reset();
    CHILD_CHECK_EQ(acc_lock_list_add(g.one), 0);
    // A write of the caller's transaction, made before the check.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(obj_set_flag(h, written, 0x10, 1), 0);
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), TBS_ST_LOCKS_PREVENT);
    int32_t area = 0, intent = 0, level = 0;
    CHILD_CHECK_EQ(map_get_curr_trans_info(h, &area, &intent, &level), 0);
    // On return the caller again has a write transaction at level 1, but it is a new one. Callers
    // must not count on undoing writes made before the check.
    CHILD_CHECK(map_db_trans_in_progress(h) && intent == MAP_DB_INTENT_WRITE && level == 1);
    // This abort covers just what followed the check. Flag 0x10 was set earlier and is still in
    // the model afterwards, so it had been committed when the check ended the caller's first
    // transaction.
    CHILD_CHECK_EQ(map_db_abort_trans(h, &dbh), 0);
    {
      auto lk = s.db.lock();
      CHILD_CHECK(s.vob->find(written)->flags & 0x10);  // committed by the check
    }
    // Tested once per transaction: the second check in it reads no lock there.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    // The lock is lifted for one check, which passes, and then put back. The next check in the
    // same transaction still passes without a new call 194 at the administrative VOB, so a lock
    // set there in the meantime goes unnoticed until the transaction ends.
    unlock(far, g.g1);
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), 0);
    lock(far, g.g1);
    const size_t reads = far.db.count(194);
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), 0);
    CHILD_CHECK_EQ(far.db.count(194), reads);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // The outermost commit forgets it.
    CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), TBS_ST_LOCKS_PREVENT);
    // With the transaction ended, the following check goes back to the administrative VOB: exactly
    // one more read than before, and this time the lock is found.
    CHILD_CHECK_EQ(far.db.count(194), reads + 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Lock on global " + std::string(utl_mtype_to_str(20)) +
                               " \"G1\" (in VOB "));
  EXPECT_THAT(r.err, HasSubstr(fmt("(in VOB \\b) prevents operation \"%s\".",
                                   utl_op_to_long_str(kOpLock))));
}

// Uses the local copy that has no GlobalDefinition hyperlink, so there is no global type whose
// lock could be tested. The same call runs as two users who differ in membership of the privileged
// group: pat gets 0, kim gets TBS_ST_NOT_FOUND.
TEST_F(AccFrame, MissingGlobalDefinitionPassesOnlyThePrivileged) {
  FarVob far;
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  ids.add_user("kim", 5003, "ops", 6002);
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Globals g;
    CHILD_CHECK(globals(s, far, h, g));
    struct Case {
      const char *user;
      tbs_status_t want;
    };
    for (const Case &c : {Case{"pat", 0}, Case{"kim", TBS_ST_NOT_FOUND}}) {
      const auto as = qltest::run_as(ids, c.user, [&] {
        // The credentials are fetched inside run_as because they must be those of the user the
        // case names, not those of the surrounding test.
        Whole who;
        CHILD_CHECK(who.ok());
        CHILD_CHECK_EQ(credutl_is_privileged(), c.want == 0 ? 1 : 0);
        acc_lock_list_reset();
        CHILD_CHECK_EQ(acc_lock_list_add(g.none), 0);
        CHILD_CHECK_EQ(acc_check_locks(h, kOpLock, who.get()), c.want);
        return 0;
      });
      CHILD_CHECK_EQ(as.status, 0);
      if (as.status != 0) std::fprintf(stderr, "as %s: %s\n", c.user, as.err.c_str());
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A check's facts end with the caller's transaction, which the test of a global definition
// commits and opens again: a label type made a local copy in between is tested as one (here
// one without its definition, refused to the unprivileged).
TEST_F(AccFrame, FactsEndWhereTheGlobalDefinitionTestEndsTheTransaction) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Globals g;
    CHILD_CHECK(globals(s, far, h, g));
    // A precondition of the expected refusal: a privileged caller would be let past a local copy
    // without its definition, and the changed flag would then go unseen.
    CHILD_CHECK_EQ(credutl_is_privileged(), 0);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    const db_dbid_t ordinary = g.ordinary;
    // The hook is installed after the caller's transaction has begun, so it first fires when the
    // check reopens a write transaction. At that moment REL turns from an ordinary type into a
    // local copy, and a check that still relied on what it had read before would let it pass.
    s.db.before_each_write_start([ordinary](vobdb::Vob &vob) {
      vob.modify(ordinary, [](vobdb::Object &o) { o.flags |= acctest::kFlagLocalCopy; }, true);
    });
    // The list holds the copy of G1 (tested in the administrative VOB), then "REL".
    const tbs_status_t st = acc_check_modify_md(kOpMklabel, h, g.ordinary, g.one);
    // The hook is removed before the status is compared, so it no longer fires on a write
    // transaction started after the check.
    s.db.before_each_write_start(nullptr);
    CHILD_CHECK_EQ(st, TBS_ST_NOT_FOUND);
    (void)map_db_abort_trans(h, &dbh);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Trouble finding the global definition for local type \"REL\"."));
}

// Runs the report over every mix of obsolete or not, global or not, and two kinds of object,
// giving eight texts. The label type is shown with its name; the file element was seeded as "f"
// but is reported by kind alone.
TEST_F(AccFrame, LockMessages) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t named = typed(s, acctest::kMtypeLbtype, "REL", 0);
    const db_dbid_t unnamed = typed(s, acctest::kMtypeFileElem, "f", 0);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    for (int obsolete = 0; obsolete < 2; ++obsolete) {
      for (int gdef = 0; gdef < 2; ++gdef) {
        for (db_dbid_t obj : {named, unnamed}) {
          vob_lock_info_t l{};
          l.obsolete = obsolete;
          // Operation 0 is passed here, and the texts expected for it read "modify vob".
          CHILD_CHECK_EQ(acc_report_lock_on_obj(h, 0, obj, gdef, 0, &l, 0), 0);
        }
      }
    }
    // Excepted names are appended while they fit the 1024-byte text.
    std::string a(300, 'a'), b(300, 'b'), c(300, 'c'), d(300, 'd');
    char *names[] = {a.data(), b.data(), c.data(), d.data()};
    vob_lock_info_t l{};
    l.excepted_count = 4;
    l.excepted_users = names;
    CHILD_CHECK_EQ(acc_report_lock_on_obj(h, 0, named, 0, kOpLock, &l, 0), 0);
    char text[1024];
    // Every name takes 301 bytes with its leading space, so three make 903. A fourth would need
    // 1204 and no longer fits in 1024, so it is left out whole and the length returned is that of
    // the text without its terminator.
    CHILD_CHECK_EQ(acc_lock_excepted_text(&l, sizeof text, text), 903u);
    CHILD_CHECK_EQ(std::string(text), " " + a + " " + b + " " + c);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lb = utl_mtype_to_str(20), fe = utl_mtype_to_str(5);
  const char *mod = "modify vob";
  const std::string vob = "\\a";
  for (const std::string &want : {
           fmt("Lock on %s \"REL\" prevents operation \"%s\".", lb.c_str(), mod),
           fmt("Lock on %s prevents operation \"%s\".", fe.c_str(), mod),
           fmt("Lock on global %s \"REL\" (in VOB %s) prevents operation \"%s\".", lb.c_str(),
               vob.c_str(), mod),
           fmt("Lock on global %s (in VOB %s) prevents operation \"%s\".", fe.c_str(),
               vob.c_str(), mod),
           fmt("Lock (obsolete) on %s \"REL\" prevents operation \"%s\".", lb.c_str(), mod),
           fmt("Lock (obsolete) on %s prevents operation \"%s\".", fe.c_str(), mod),
           fmt("Lock (obsolete) on global %s \"REL\" (in VOB %s) prevents operation \"%s\".",
               lb.c_str(), vob.c_str(), mod),
           fmt("Lock (obsolete) on global %s (in VOB %s) prevents operation \"%s\".", fe.c_str(),
               vob.c_str(), mod),
       })
    EXPECT_THAT(r.err, HasSubstr(want));
  // The strings are built again because those above are local to the test body. Names a, b and c
  // must be printed with the closing full stop right after them, and d must not appear at all.
  const std::string a(300, 'a'), b(300, 'b'), c(300, 'c'), d(300, 'd');
  EXPECT_THAT(r.err, HasSubstr("Object locked except for users: " + a + " " + b + " " + c +
                               ".\n"));
  EXPECT_THAT(r.err, Not(HasSubstr(d)));
}

// Three label types differ in their master replica: the local one, another one, and one flagged
// 0x200. Being mastered elsewhere refuses the operation, except that kOpChmaster is allowed on the
// type whose master carries the flag.
TEST_F(AccFrame, Mastership) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t here = typed(s, acctest::kMtypeReplica, "here", 0);
    const db_dbid_t there = typed(s, acctest::kMtypeReplica, "there", 0);
    const db_dbid_t leaving = typed(s, acctest::kMtypeReplica, "leaving", 0, 0x200);
    set_wk(s, 21, here);
    // One template object is stored three times with its name and master changed in between; each
    // put creates a separate object with a dbid of its own.
    vobdb::Object t;
    t.mtype = acctest::kMtypeLbtype;
    t.name = "REL";
    t.master = there;
    const db_dbid_t remote = put(s, t);
    t.name = "GONE";
    t.master = leaving;
    const db_dbid_t moving = put(s, t);
    t.name = "MINE";
    t.master = here;
    const db_dbid_t mine = put(s, t);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(acc_check_master(0, kOpLock, mine, h), 0);
    CHILD_CHECK_EQ(acc_check_master(0, kOpChmaster, moving, h), 0);
    CHILD_CHECK_EQ(acc_check_master(0, kOpLock, moving, h), TBS_ST_ERROR);
    CHILD_CHECK_EQ(acc_check_master(0, kOpLock, remote, h), TBS_ST_ERROR);
    // Object 0 is an invalid argument, answered with TBS_ST_EINVAL, and not a case of missing
    // mastership, which gives TBS_ST_ERROR.
    CHILD_CHECK_EQ(acc_check_master(0, kOpLock, 0, h), TBS_ST_EINVAL);
    h->replay_mode = 1;
    // The same object and operation were refused just above, so it is replay mode that lets them
    // through.
    CHILD_CHECK_EQ(acc_check_master(0, kOpLock, remote, h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const char *op = utl_op_to_long_str(kOpLock);
  EXPECT_THAT(r.err, HasSubstr(fmt("Unable to perform operation \"%s\" in replica \"here\" of "
                                   "VOB \"\\a\".\n",
                                   op)));
  EXPECT_THAT(r.err, HasSubstr(fmt("Master replica of %s \"REL\" is \"there\".\n",
                                   utl_mtype_to_str(20))));
  EXPECT_THAT(r.err, Not(HasSubstr("\"MINE\"")));
}

// Walks one handle through changing owners and locality. The caller first matches no class on the
// element, then the group class on an unowned hyperlink, and at last owns the VOB, where the
// remote owner rule depends on the operation and on the VOB being local.
TEST_F(AccFrame, IdentityClasses) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t elem = typed(s, acctest::kMtypeFileElem, "f", 0);
    // A hyperlink whose owner and group were never set: anyone's as object group member.
    vobdb::Object hl;
    hl.mtype = acctest::kMtypeHlink;
    credutl_sid_t nobody = CREDUTL_SID_NOBODY;
    hl.fstat.usid = nobody;
    hl.fstat.gsid = nobody;
    const db_dbid_t hlink = put(s, hl);
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Whole who;
    CHILD_CHECK(h != nullptr && who.ok());
    // A foreign SID as VOB owner keeps the caller from passing as VOB owner in the checks that
    // follow. It is replaced by the caller's own further down, so the order of these blocks
    // matters.
    credutl_str_to_sid("UNIX:UID-4242", &h->owner_sids.usid);
    int remote = 1;
    // The last argument silences the report. The same refused request is made quietly here and
    // then aloud, and the text test at the end expects its "Must be one of" line exactly once.
    CHILD_CHECK_EQ(acc_check_identity(&remote, h, elem, elem, 0, ACC_MASK_ELEM_OWNER_CREATOR_PRIV,
                                      kOpUncheckout, who.get(), 1),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(acc_check_identity(&remote, h, elem, elem, 0, ACC_MASK_ELEM_OWNER_CREATOR_PRIV,
                                      kOpUncheckout, who.get(), 0),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(acc_check_identity(nullptr, h, hlink, 0, 0, ACC_ID_OBJ_GROUP, kOpLock,
                                      who.get(), 1),
                   0);
    // The caller owns the VOB, which refuses remote owners and is not on this host.
    CHILD_CHECK_EQ(obj_set_flag(h, s.vob->vob_object(), 0x800000, 1), 0);
    h->owner_sids.usid = who.get()->usid;
    // Presets the handle's answer to whether the VOB is on this host, so the test decides locality
    // itself; 0 makes the owner a remote one.
    h->local_known = 1;
    h->local_answer = 0;
    struct Case {
      int32_t op;
      tbs_status_t want;
    };
    // With the VOB's flag 0x800000 set, a remote owner is refused kOpLock but may still perform
    // kOpMkelem, so the rule depends on the operation and not on ownership alone.
    for (const Case &c : {Case{kOpLock, TBS_ST_ERROR}, Case{kOpMkelem, 0}}) {
      remote = 1;
      CHILD_CHECK_EQ(acc_check_identity(&remote, h, elem, 0, 0, ACC_MASK_VOB_OWNER_PRIV, c.op,
                                        who.get(), 0),
                     c.want);
    }
    // A local VOB lets its owner through and clears the rule's flag.
    h->local_answer = 1;
    remote = 1;
    CHILD_CHECK_EQ(acc_check_identity(&remote, h, elem, 0, 0, ACC_MASK_VOB_OWNER_PRIV, kOpLock,
                                      who.get(), 0),
                   0);
    // The flag is both input and output: it went in as 1 and comes back 0 once the owner is known
    // to be local.
    CHILD_CHECK_EQ(remote, 0);
    h->replay_mode = 1;
    // The mask asks for the element owner while the element is 0, so no identity could match;
    // success comes from replay mode. A null pointer for the remote flag is accepted.
    CHILD_CHECK_EQ(acc_check_identity(nullptr, h, elem, 0, 0, ACC_ID_ELEM_OWNER, kOpLock,
                                      who.get(), 0),
                   0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(fmt("No permission to perform operation \"%s\".\n",
                                   utl_op_to_long_str(kOpUncheckout))));
  EXPECT_THAT(r.err, HasSubstr("Must be one of: object creator, element owner, VOB owner, "
                               "member of Quillon group\n"));
  EXPECT_EQ(r.err.find("Must be one of: "), r.err.rfind("Must be one of: "));  // quiet is quiet
  EXPECT_THAT(r.err, HasSubstr("VOB does not allow modification by remote VOB owner.\n"));
}

// Covers classes the caller does not match and classes whose object is not given. An absent
// object, element or event must count as no match, never as a pass or a failure of another kind.
TEST_F(AccFrame, EventUserAndClassesWithoutTheirObjects) {
  const auto r = with_vob([&](Servers &s) {
    Whole who;
    CHILD_CHECK(who.ok());
    const credutl_whole_credentials_t *me = who.get();
    credutl_sid_t other{};
    credutl_str_to_sid("UNIX:UID-4242", &other);
    credutl_sid_t other_group{};
    credutl_str_to_sid("UNIX:GID-4343", &other_group);
    auto owned = [&](const credutl_sid_t &user, const credutl_sid_t &group) {
      vobdb::Object o;
      o.mtype = acctest::kMtypeFileElem;
      o.fstat.usid = user;
      o.fstat.gsid = group;
      return put(s, o);
    };
    const db_dbid_t mine = owned(me->usid, other_group);
    const db_dbid_t theirs = owned(other, other_group);
    db_dbid_t my_event = 0, their_event = 0;
    {
      auto g = s.db.lock();
      vobdb::Event e;
      e.object = theirs;
      e.kind = 1;
      // Events record their user by login name, whereas objects carry SIDs, so the event class is
      // matched on a different piece of the caller's identity.
      e.user = sysutl_myloginname();
      s.vob->add_event(e, &my_event, true);
      e.user = "somebody-else";
      s.vob->add_event(e, &their_event, true);
    }
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Gives the VOB to someone else. Without this the last case, which asks for the VOB owner,
    // could pass for the wrong reason.
    h->owner_sids.usid = other;
    struct Case {
      const char *what;
      db_dbid_t obj, elem, event;
      acc_identity_mask_t mask;
      tbs_status_t want;
    };
    // In the last case the caller does own the object, but the mask admits the VOB owner alone, so
    // owning the object does not help. In the case before it, object, element and event are all 0,
    // and the classes left after taking 0x180 out of the mask have nothing to match.
    const Case cases[] = {
        {"not the object owner", theirs, 0, 0, ACC_ID_OBJ_OWNER, TBS_ST_ERROR},
        {"not in the group", theirs, theirs, 0, ACC_ID_OBJ_GROUP | ACC_ID_ELEM_GROUP,
         TBS_ST_ERROR},
        {"event user", theirs, 0, my_event, ACC_ID_EVENT_USER, 0},
        {"another event user", theirs, 0, their_event, ACC_ID_EVENT_USER, TBS_ST_ERROR},
        {"classes without their objects", 0, 0, 0, ACC_MASK_ELEM_OBJ_OWNER_EVENT_PRIV & ~0x180u,
         TBS_ST_ERROR},
        {"VOB owner elsewhere", mine, 0, 0, ACC_ID_VOB_OWNER, TBS_ST_ERROR},
    };
    for (const Case &c : cases) {
      const tbs_status_t got =
          acc_check_identity(nullptr, h, c.obj, c.elem, c.event, c.mask, kOpLock, me, 1);
      // Printed ahead of the check so that a mismatch names its case, which the bare status values
      // would not.
      if (got != c.want) std::fprintf(stderr, "case %s\n", c.what);
      CHILD_CHECK_EQ(got, c.want);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Follows an ACL request from malformed, through cached and server-granted, to refused, and then
// repeats the refused request in modes that bypass ACLs. A refusal is reported through granted and
// a message while the status stays 0, so callers must look at granted and not at the status alone.
TEST_F(AccFrame, AclHoldersCacheAndRefusal) {
  const auto r = with_vob([&](Servers &s) {
    acctest::AccTest::default_rolemap(s, 0x4000);
    const db_dbid_t cached = typed(s, acctest::kMtypeFileElem, "cached", 0);
    const db_dbid_t asked = typed(s, acctest::kMtypeFileElem, "asked", 0);
    {
      auto g = s.db.lock();
      // An explicit entry of 0 overrides what the role map would give, so the cached bits for this
      // element lack 0x4000 although the policy grants it. This sets the element apart from
      // "cached", which has no such entry.
      s.vob->permissions[asked][""] = 0;  // the cache holds nothing for it
    }
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    int granted = 7;
    acc_acl_request_t req{};
    req.granted = &granted;
    req.op = kOpLock;
    // The unused holder bit is an internal error.
    req.holders = ACC_HOLDER_UNUSED;
    CHILD_CHECK_EQ(acc_check_acls(&req, h, 0), TBS_ST_ERROR);
    // A holder whose object is not given grants nothing.
    req.holders = ACC_HOLDER_FIRST;
    CHILD_CHECK_EQ(acc_check_acls(&req, h, 0), 0);
    CHILD_CHECK_EQ(granted, 0);
    // Cached bits that cover the set answer without the server.
    const size_t tests = s.calls(371);
    CHILD_CHECK_EQ(acc_check_db_acl(&granted, h, kOpLock, cached, 5, 0x4000, 0), 0);
    CHILD_CHECK_EQ(granted, 1);
    CHILD_CHECK_EQ(s.calls(371), tests);
    // The server grants what the cache lacks; the cache is read again afterwards.
    const size_t reads = s.calls(483);
    // The cached 0 is not taken as a refusal: the server is asked once and grants. A miss in the
    // cache therefore costs one call 371.
    CHILD_CHECK_EQ(acc_check_db_acl(&granted, h, kOpLock, asked, 5, 0x4000, 0), 0);
    CHILD_CHECK_EQ(granted, 1);
    CHILD_CHECK_EQ(s.calls(371), tests + 1);
    CHILD_CHECK_EQ(acc_check_db_acl(&granted, h, kOpLock, cached, 5, 0x4000, 0), 0);
    // More than one further read of call 483 means that not just "asked" was read: the bits for
    // "cached", used before without asking the server for a test, were fetched again too.
    CHILD_CHECK(s.calls(483) > reads + 1);
    // Refused: the request reports and answers 0 with granted 0.
    req.obj1 = asked;
    req.holders = ACC_HOLDER_FIRST | ACC_HOLDER_VOB;
    // 0x10000 is outside the granted 0x4000, so neither the cache nor the server can satisfy the
    // request. The request is kept unchanged for the modes below.
    req.perms1 = 0x10000;
    CHILD_CHECK_EQ(acc_check_acls(&req, h, 0), 0);
    CHILD_CHECK_EQ(granted, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    // Modes that grant without asking: replay, a server process.
    const size_t before = s.calls(371) + s.calls(483);
    h->replay_mode = 1;
    CHILD_CHECK_EQ(acc_check_acls(&req, h, 0), 0);
    CHILD_CHECK_EQ(granted, 1);
    h->replay_mode = 0;
    // The VOB owner on the VOB's host while ACLs are being recovered.
    Whole who;
    CHILD_CHECK(who.ok());
    // This bypass is set up with three conditions together: the caller owns the VOB, the VOB is
    // local, and acls_off is set.
    h->owner_sids.usid = who.get()->usid;
    h->local_known = 1;
    h->local_answer = 1;
    h->acls_off = 1;
    CHILD_CHECK_EQ(acc_check_acls(&req, h, 0), 0);
    CHILD_CHECK_EQ(granted, 1);
    h->acls_off = 0;
    h->acl_recovery_mode = 0;
    // Comes last because the test has no step that turns server mode off again, and every later
    // check in this process would be granted by it.
    CHILD_CHECK_EQ(map_set_server(), 0);
    CHILD_CHECK_EQ(acc_check_acls(&req, h, 0), 0);
    CHILD_CHECK_EQ(granted, 1);
    CHILD_CHECK_EQ(s.calls(371) + s.calls(483), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(fmt("No permission to perform operation \"%s\".\n",
                                   utl_op_to_long_str(kOpLock))));
  EXPECT_THAT(r.err, HasSubstr(fmt("ACL on \"%s\" kind does not grant you \"",
                                   utl_policy_acl_type_to_str(5))));
}

// The VOB has no role map here, so the trace line must fall back to its placeholder instead of
// failing. The trace kind must not print the refusal a user would see.
TEST_F(AccFrame, AclRefusalTraceLine) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t elem = typed(s, acctest::kMtypeFileElem, "f", 0);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(acc_report_acl_denial(h, 5, kOpLock, elem, 0x4000, IMSG_KIND_TRACE), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Output and error text are joined, so the test does not depend on which of the two streams a
  // trace goes to.
  EXPECT_THAT(r.out + r.err, HasSubstr(fmt("checking %s ACL in %s:<<unknown rolemap>> for ",
                                           utl_mtype_to_str(5), utl_objsel_kind_to_str(45))));
  EXPECT_THAT(r.err, Not(HasSubstr("No permission")));
}

// File elements (5) need the identity test even without VOB flags. Kinds 28 and 33 need it under
// flags 0x120000, but 33 does not under 0x20000 alone, and an object of kind 28 whose type is the
// internal one is exempt.
TEST_F(AccFrame, IdentityTestOfActivitiesAndCheckpointsOnlyInLightweightProjectVobs) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      uint32_t vob_flags;
      vob_mtype_t mtype;
      bool internal;
      int want;
    };
    const Case cases[] = {
        {0, 5, false, 1},         {0, 28, false, 0},        {0x20000, 33, false, 0},
        {0x120000, 33, false, 1}, {0x120000, 28, false, 1}, {0x120000, 28, true, 0},
    };
    int replica = 1;
    for (const Case &c : cases) {
      level_vob(s, 8, c.vob_flags);
      // The types and their well-known numbers 62 and 63 are made anew for every case before the
      // handle is registered. An object counts as internal by having the type stored under 63 as
      // its own.
      const db_dbid_t internal = typed(s, 27, "internal", 0);
      set_wk(s, 62, typed(s, 27, "timeline", 0));
      set_wk(s, 63, internal);
      const db_dbid_t obj = typed(s, c.mtype, "x", c.internal ? internal : 0);
      vobh_t h = register_a(s, replica++);
      CHILD_CHECK(h != nullptr);
      int needed = 7;
      CHILD_CHECK_EQ(acc_identity_check_needed(&needed, h, c.mtype, obj), 0);
      CHILD_CHECK_EQ(needed, c.want);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Two independent guards on types. The first compares the globalness asked for with what the type
// is; the second refuses predefined types except for a few well-known numbers.
TEST_F(AccFrame, GlobalnessAndPredefinedObjects) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    Globals g;
    CHILD_CHECK(globals(s, far, h, g));
    struct Case {
      db_dbid_t type;
      int32_t requested;
      tbs_status_t want;
    };
    // A local copy accepts 2 and refuses 0, an ordinary type the reverse, and type 0 has nothing
    // to contradict. The two refusals print different messages, both matched at the end.
    const Case cases[] = {
        {g.one, 2, 0},
        {g.one, 0, TBS_ST_ERROR},
        {g.ordinary, 2, TBS_ST_ERROR},
        {g.ordinary, 0, 0},
        {0, 2, 0},
    };
    for (const Case &c : cases)
      CHILD_CHECK_EQ(acc_check_globalness(kOpLock, h, c.type, c.requested), c.want);
    std::vector<db_dbid_t> wk;
    // All four types carry flag 0x1, so the differing results come from their well-known numbers:
    // 77, 80 and 81 are let through and 9 is refused. The order matters, since the loop below
    // takes the first three as the exempt ones.
    for (uint32_t number : {77u, 80u, 81u, 9u}) {
      wk.push_back(typed(s, acctest::kMtypeLbtype, "W" + std::to_string(number), 0, 0x1));
      set_wk(s, number, wk.back());
    }
    vobh_t h2 = register_a(s, 3);
    CHILD_CHECK(h2 != nullptr);
    for (int i = 0; i < 3; ++i) CHILD_CHECK_EQ(acc_check_not_predefined(wk[i], h2, kOpLock), 0);
    CHILD_CHECK_EQ(acc_check_not_predefined(wk[3], h2, kOpLock), TBS_ST_ERROR);
    // This type has neither flag 0x1 nor a well-known number and passes as the ordinary case.
    CHILD_CHECK_EQ(acc_check_not_predefined(g.ordinary, h2, kOpLock), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const char *op = utl_op_to_long_str(kOpLock);
  const char *lb = utl_mtype_to_str(20);
  EXPECT_THAT(r.err, HasSubstr(fmt("Operation \"%s\" not allowed on the local instance of a "
                                   "global %s.\n",
                                   op, lb)));
  EXPECT_THAT(r.err, HasSubstr("A type cannot be made directly into a local instance.\n"));
  EXPECT_THAT(r.err, HasSubstr(fmt("Can't perform operation \"%s\" on a predefined %s.\n", op, lb)));
}

}  // namespace acc_frame_test
}  // namespace

namespace {
namespace acc_frame_test {

// The caller is both a privileged user and the owner of the VOB, yet the remote owner rule still
// refuses. It shows that the rule is not skipped when another class in the mask would also admit
// the caller.
TEST_F(AccFrame, RemoteOwnerRefusedEvenWhenPrivileged) {
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t elem = typed(s, acctest::kMtypeFileElem, "f", 0);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(obj_set_flag(h, s.vob->vob_object(), 0x800000, 1), 0);
    const auto as = qltest::run_as(ids, "pat", [&] {
      Whole who;
      CHILD_CHECK(who.ok() && credutl_is_privileged());
      // Set within the run as pat, because the owner has to be the identity that makes the check;
      // the VOB is then declared to be on another host.
      h->owner_sids.usid = who.get()->usid;
      h->local_known = 1;
      h->local_answer = 0;
      int remote = 1;
      CHILD_CHECK_EQ(acc_check_identity(&remote, h, elem, 0, 0, ACC_MASK_VOB_OWNER_PRIV, kOpLock,
                                        who.get(), 0),
                     TBS_ST_ERROR);
      // The flag stays 1 on refusal; in the local case of the identity test it was cleared.
      CHILD_CHECK_EQ(remote, 1);
      return 0;
    });
    CHILD_CHECK_EQ(as.status, 0);
    // The message is printed during the nested run, so it is looked for in that run's own error
    // text.
    CHILD_CHECK(as.err.find("VOB does not allow modification by remote VOB owner.\n") !=
                std::string::npos);
    if (as.status != 0) std::fprintf(stderr, "as pat: %s\n", as.err.c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace acc_frame_test
}  // namespace
