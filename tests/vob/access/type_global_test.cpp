// Global types through the real client against the stand-ins: changing globalness, dropping
// GlobalDefinition hyperlinks in batches, and the refusals of acquiring local copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/access/rolemap.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_db.h"

namespace {
namespace type_global_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::Arrow;
using acctest::FarVob;
using acctest::Globals;
using acctest::Servers;

// The scan that fetches arrows in batches, whose request carries the batch limit as `maximum`. The
// next constant is the read of a single arrow, used to make a drop fail after the scan itself has
// succeeded.
constexpr uint32_t kProcArrows = 145;
constexpr uint32_t kProcArrow = 144;

// Supplies the servers that acquiring and copying need on both hosts. Each helper returns the
// running server as a unique_ptr, or null when it does not start, so a test must check the
// pointers and hold them for as long as it makes calls.
class TypeGlobal : public AccTest {
 protected:
  static uint32_t flags(Servers &s, db_dbid_t t) {
    auto g = s.db.lock();
    return s.vob->find(t)->flags;
  }
  // hostA's vob server, which gives the event records their time.
  std::unique_ptr<testbed::VobServer> vob_server() {
    const std::string dir = host().path() + "/vobsvr_a";
    std::filesystem::create_directories(dir);
    auto v = std::make_unique<testbed::VobServer>(vobtest::uuid(1), dir);
    if (!v->start("127.0.1.1")) return nullptr;
    // The server uses the identity uuid(1) and registers with broker 0. The far server below uses
    // uuid(2) and broker 1, so the two can run side by side.
    v->register_with(broker(0), vobtest::kLocalPath);
    return v;
  }
  // hostB's credentials mapper, which knows the calling process.
  std::unique_ptr<testbed::Credmap> mapper_on_b() {
    auto m = std::make_unique<testbed::Credmap>();
    // The names come from the process that runs the test, so the mapper recognises the caller
    // under whatever account the tests are started. On hostB those names stand for user 5000 and
    // group 6000.
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) return nullptr;
    credutl_string_credentials_t names{};
    if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return nullptr;
    credutl_sid_t uid{}, gid{};
    credutl_str_to_sid("UNIX:UID-5000", &uid);
    credutl_str_to_sid("UNIX:GID-6000", &gid);
    m->add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
    m->add_group({names.group, 6000, gid});
    // Both add calls above read names.user and names.group, so the strings can be freed no earlier
    // than here.
    credutl_free_string_credentials(&names);
    if (!m->start("127.0.1.2")) return nullptr;
    m->register_with(broker(1));
    return m;
  }
  // The caller as the owner of both VOBs, so that the lock changes pass their identity tests.
  static void own(vobh_t h) {
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    // The whole structure is cleared before the user and group are filled in, so nothing of the
    // former owner remains. Just the handle changes; the stored VOB keeps its owner.
    h->owner_sids = credutl_sid_credentials_t{};
    h->owner_sids.usid = me.usid;
    h->owner_sids.gsid = me.gsid;
  }
  // hostB's vob server of the far VOB, owned by the calling process.
  std::unique_ptr<testbed::VobServer> far_vob_server() {
    const std::string dir = host().path() + "/vobsvr_b";
    std::filesystem::create_directories(dir);
    auto v = std::make_unique<testbed::VobServer>(vobtest::uuid(2), dir);
    if (!v->start("127.0.1.2")) return nullptr;
    v->register_with(broker(1), "/vobs/b.vbs");
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    // The owner is set on the server as well, since own() changes a client handle and does not
    // reach what this server holds.
    v->set_owner(me);
    return v;
  }
};

// Walks one label type through the globalness values: 2 is invalid, 3 succeeds without changing
// the flags, 1 sets the global flag and may be repeated, and 0 clears it.
TEST_F(TypeGlobal, GlobalnessFlagsAndRequests) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object o;
    o.mtype = acctest::kMtypeLbtype;
    o.name = "REL";
    const db_dbid_t rel = put(s, o);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;  // the GlobalDefinition type, so that the drops find no link
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    // Counted after the setup, which may make such calls itself. The invalid value 2 must leave
    // the count of procedure 322 unchanged, so it is refused before that call.
    const size_t starts = s.calls(322);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 2, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.calls(322), starts);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 3, nullptr), 0);
    CHILD_CHECK_EQ(flags(s, rel), 0u);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 1, nullptr), 0);
    CHILD_CHECK_EQ(flags(s, rel), acctest::kFlagGlobal);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 1, nullptr), 0);
    CHILD_CHECK_EQ(type_mod_globalness(h, rel, 0, nullptr), 0);
    CHILD_CHECK_EQ(flags(s, rel), 0u);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(TypeGlobal, LinksDroppedInBatchesOfTenUntilAFailure) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    // Twelve links from one local copy.
    db_dbid_t gdef = 0;
    {
      auto lk = s.db.lock();
      // The arrows need the dbid of the hyperlink type in this VOB. It is found by name, under the
      // lock, and copied out before the guard ends.
      gdef = s.vob->find_name(acctest::kMtypeHltype, "GlobalDefinition")->dbid;
    }
    // Twelve is more than one batch of ten, so dropping all the links would need a second scan.
    // The scan count below can therefore tell a stop after the first batch from a run that goes
    // on.
    for (int i = 0; i < 12; ++i) {
      Arrow a;
      a.hlink_vob = s.vob_oid;
      a.hlink = vobtest::oid(700 + i);
      a.from_vob = s.vob_oid;
      a.from_obj = vobtest::oid(641);
      a.to_vob = far.oid;
      a.to_obj = vobtest::oid(631);
      a.type = gdef;
      // The dbids start at 7000 and the object ids at 700, each raised by i, so the twelve links
      // are distinct although they share both ends.
      arrow(s.db, s.vob, db_dbid_t(7000 + i), a, g.none, true);
    }
    const size_t scans = s.calls(kProcArrows);
    // The scan succeeds and the first read of a single arrow fails. The error has to end the whole
    // operation, with the cursor closed and the transaction gone.
    s.db.inject_nth(kProcArrow, 1, 9);
    CHILD_CHECK(type_mod_globalness(h, g.none, 0, nullptr) != 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // The local copy mark is still there after the failed drop, so the type does not become
    // ordinary while links remain.
    CHILD_CHECK(flags(s, g.none) & acctest::kFlagLocalCopy);
    // Exactly one more scan: no second batch is requested after a failure in the first.
    CHILD_CHECK_EQ(s.calls(kProcArrows), scans + 1);
    int32_t asked = 0;
    // Keeps the maximum of the last request visited, which is checked to be 10, the batch size
    // that makes twelve links span two scans.
    s.db.each_request<kProcArrows>([&](const auto &over) { asked = over.maximum; });
    CHILD_CHECK_EQ(asked, 10);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(TypeGlobal, AcquireRefusals) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    vobdb::Object o;
    o.mtype = acctest::kMtypeLbtype;
    o.name = "G1";
    const db_dbid_t candidate = put(s, o);
    lock(s, candidate);
    // A global type that cannot be read: nothing is attempted.
    const vobh_t vobhs[1] = {h};
    const tbs_dbid_t types[1] = {candidate};
    // The status is 0 although nothing was acquired, so a zero status does not by itself mean that
    // a link now exists.
    CHILD_CHECK_EQ(type_acquire_locals(far.h, 999999, 1, vobhs, types, 0, nullptr), 0);
    // Without the lock switch a locked ordinary candidate fails.
    CHILD_CHECK_EQ(type_acquire_locals(far.h, g.g1, 1, vobhs, types, 0, nullptr), TBS_ST_ERROR);
    {
      auto lk = s.db.lock();
      // The refusal leaves the candidate's lock in place.
      CHILD_CHECK(s.vob->locks.count(candidate) == 1);
    }
    CHILD_CHECK(!map_db_trans_in_progress(h));
    CHILD_CHECK(!map_db_trans_in_progress(far.h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Type acquire aborted due to internal error.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to acquire label type \"G1\" in "));
  EXPECT_THAT(r.err, HasSubstr("Failed to acquire 1 of 1 possible label types \"G1\".\n"));
}

// With the lock switch both ends are locked: the global type is relocked for the caller while
// the link is made and gets its own lock back; the candidate leaves unlocked, linked to it.
// Making either end ordinary takes the link away again.
TEST_F(TypeGlobal, AcquireUnderLocksAndBackToOrdinary) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);  // the link's comment names the mount
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    // The four servers are locals of the lambda and stay up until it returns, which covers the
    // acquires and the later changes back to ordinary.
    const auto vs = vob_server();
    const auto far_vs = far_vob_server();
    const auto mapper_a = mapper_on_a();
    const auto mapper_b = mapper_on_b();
    CHILD_CHECK(vs != nullptr && far_vs != nullptr && mapper_a != nullptr && mapper_b != nullptr);
    own(h);
    own(far.h);
    vobdb::Object o;
    o.mtype = acctest::kMtypeLbtype;
    o.name = "G1";
    const db_dbid_t candidate = put(s, o);
    // The excepted user here differs from the two on the global type, so a lock restored to the
    // wrong end, or with the wrong list, would show.
    lock(s, candidate, {"carol"});
    {
      auto lk = far.db.lock();
      vobdb::ObjLock l;
      l.excepted = {"alice", "bob"};
      far.vob->locks[g.g1] = l;
    }
    db_dbid_t here = 0;
    {
      auto lk = s.db.lock();
      vobdb::Fixture f(*s.vob);
      here = f.replica("a_here", 0, true);
    }
    // Slot 21 names the VOB's current replica. It is filled in both VOBs, each with a replica of
    // its own.
    wk(s.db, s.vob, 21, here);
    db_dbid_t there = 0;
    {
      auto lk = far.db.lock();
      vobdb::Fixture f(*far.vob);
      there = f.replica("b_here", 0, true);
    }
    wk(far.db, far.vob, 21, there);
    // The link's type predefined in both VOBs: its creation marks the candidate a local copy.
    wk(far.db, far.vob, 24,
       object(far.db, far.vob, acctest::kMtypeHltype, vobtest::oid(651), "GlobalDefinition"));
    // Pointers are paired so that the loop changes the real databases and not copies. Slot 24 is
    // dereferenced, so it must already be filled in both VOBs when the loop runs.
    for (auto [db, vob] : {std::pair{&s.db, s.vob}, std::pair{&far.db, far.vob}}) {
      auto lk = db->lock();
      vob->modify(*vob->wk(24), [](vobdb::Object &o) { o.flags |= 0x1; }, true);
    }
    wk(s.db, s.vob, 11, object(s.db, s.vob, 15, vobtest::oid(652), "HlinkFromText"));
    wk(s.db, s.vob, 12, object(s.db, s.vob, 15, vobtest::oid(653), "HlinkToText"));
    // The arrows hostA's VOB keeps from the candidate.
    auto arrows_from = [&] {
      auto lk = s.db.lock();
      const tbs_oid_t oid = s.vob->find(candidate)->oid;
      int n = 0;
      for (const auto &[handle, a] : s.db.hlinks().by_vob[s.vob])
        if (tbs_oid_eq(&a.from_obj, &oid)) ++n;
      return n;
    };
    const vobh_t vobhs[1] = {h};
    const tbs_dbid_t types[1] = {candidate};
    stg_area_t area = stg_create_area(1024);
    vob_event_info_t event{};
    // The event's data is allocated from the area, and the same event is passed to each later
    // change, so the area is deleted after the last of them.
    CHILD_CHECK_EQ(event_info_get_curr(h, area, &event), 0);
    CHILD_CHECK_EQ(type_acquire_locals(far.h, g.g1, 1, vobhs, types, 1, &event), 0);
    {
      auto lk = far.db.lock();
      // The entry is counted before it is read, because operator[] would create an empty lock for
      // a missing key.
      CHILD_CHECK(far.vob->locks.count(g.g1) == 1);
      const vobdb::ObjLock &back = far.vob->locks[g.g1];
      CHILD_CHECK(back.excepted == std::vector<std::string>({"alice", "bob"}));
    }
    {
      auto lk = s.db.lock();
      CHILD_CHECK(s.vob->locks.count(candidate) == 0);
    }
    // 0x8000 is the local copy mark. It is checked together with the arrow count, since an acquire
    // must produce both the mark and the link.
    CHILD_CHECK_EQ(flags(s, candidate) & 0x8000u, 0x8000u);
    CHILD_CHECK_EQ(arrows_from(), 1);
    vobh_t gv = nullptr;
    tbs_dbid_t gt = 0;
    // The answer is a pair: a handle on the VOB that holds the global type, and the dbid there.
    // The dbid means nothing without that handle.
    CHILD_CHECK_EQ(type_find_gtype(h, candidate, &gv, &gt), 0);
    CHILD_CHECK(gv != nullptr);
    CHILD_CHECK_EQ(gt, g.g1);
    // Made ordinary again, the copy loses its link and its mark.
    CHILD_CHECK_EQ(type_mod_globalness(h, candidate, 0, &event), 0);
    CHILD_CHECK_EQ(flags(s, candidate) & 0x8000u, 0u);
    CHILD_CHECK_EQ(arrows_from(), 0);
    // For an ordinary type the lookup still succeeds and reports the absence by a null handle, so
    // callers have to test gv and not the status.
    CHILD_CHECK_EQ(type_find_gtype(h, candidate, &gv, &gt), 0);
    CHILD_CHECK(gv == nullptr);
    // Acquired again and the global type made ordinary: the links from its copies go.
    CHILD_CHECK_EQ(type_acquire_locals(far.h, g.g1, 1, vobhs, types, 0, &event), 0);
    CHILD_CHECK_EQ(arrows_from(), 1);
    // The change is made in the far VOB, yet the arrow and the mark checked next are in hostA's
    // VOB. Making a global type ordinary therefore writes to the VOBs of its copies too.
    CHILD_CHECK_EQ(type_mod_globalness(far.h, g.g1, 0, &event), 0);
    CHILD_CHECK_EQ(arrows_from(), 0);
    {
      auto lk = far.db.lock();
      CHILD_CHECK_EQ(far.vob->find(g.g1)->flags & 0x4000u, 0u);
    }
    CHILD_CHECK_EQ(flags(s, candidate) & 0x8000u, 0u);
    stg_delete_area(&area);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    CHILD_CHECK(!map_db_trans_in_progress(far.h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Neither acquire may print a message. The refusal texts contain the word "acquire", so one
  // check covers them.
  EXPECT_THAT(r.err, Not(HasSubstr("acquire")));
}

}  // namespace type_global_test
}  // namespace

namespace {
namespace type_global_test {

constexpr vob_mtype_t kTrType = 17;

// A type of `mtype` named `name` in a stand-in's VOB.
db_dbid_t seeded(testbed::Vobdb &db, vobdb::Vob *vob, vob_mtype_t mtype, const std::string &name,
                 uint32_t flags = 0, db_dbid_t super = 0, db_dbid_t master = 0) {
  // The guard is held until the return and so covers the create. The dbid handed back is valid in
  // `vob` alone, and the same name seeded in the other VOB has a dbid of its own.
  auto g = db.lock();
  vobdb::Object o;
  o.mtype = mtype;
  o.name = name;
  o.flags = flags;
  o.supertype = super;
  o.master = master;
  db_dbid_t id = 0;
  vob->create(o, &id, true);
  return id;
}

TEST_F(TypeGlobal, CopyRefusalsAndExistingTypes) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    const db_dbid_t act = seeded(far.db, far.vob, 27, "review");
    const db_dbid_t pool = seeded(far.db, far.vob, acctest::kMtypePool, "sdft");
    const db_dbid_t rel = seeded(far.db, far.vob, acctest::kMtypeLbtype, "REL");
    // The same name, kind and flags as the far REL, so the two definitions agree and the result of
    // the copy depends on the switch alone.
    seeded(s.db, s.vob, acctest::kMtypeLbtype, "REL");
    const db_dbid_t elem_root = seeded(far.db, far.vob, 13, "file");
    const db_dbid_t absent = seeded(far.db, far.vob, acctest::kMtypeLbtype, "ONLY_THERE");
    const db_dbid_t tr = seeded(far.db, far.vob, kTrType, "TR");
    {
      auto lk = far.db.lock();
      vobdb::TypeRows::Trtype row;
      row.kind = 1;
      // The label type of the first entry exists in the far VOB alone, which makes the copy fail.
      // The second entry has dbid 0 and so names no type to look for.
      row.restrictions = {{acctest::kMtypeLbtype, absent}, {13, 0}};
      far.vob->types.trtypes[tr] = row;
    }
    // Both outputs start at 9. Every case of the table must bring `created` to 0, including the
    // two that succeed, because those find nothing to create.
    int created = 9;
    tbs_dbid_t d = 9;
    struct Case {
      db_dbid_t source;
      const char *name;
      uint32_t sw;
      tbs_status_t want;
    };
    const Case cases[] = {
        {act, "review", 0, TBS_ST_ERROR},    // activity types are not copied
        {pool, "sdft", 0, TBS_ST_EINVAL},    // nor pools, ever
        {rel, "REL", 0x1, 0},                // the same label type, accepted
        {rel, "REL", 0, TBS_ST_EEXIST},      // the same, refused
        {elem_root, "file", 0, TBS_ST_ERROR},  // an element type without supertype
        {elem_root, "file", 0x1, 0},         // ... quietly nothing with 0x1
        {tr, "TR", 0, TBS_ST_NOT_FOUND},     // its restriction names a type D lacks
    };
    for (const Case &c : cases) {
      // The destination handle comes first and the source second, and c.source is a dbid of the
      // source VOB.
      CHILD_CHECK_EQ(type_copy_type(h, far.h, c.source, c.name, c.sw, nullptr, 0, &created, &d),
                     c.want);
      CHILD_CHECK_EQ(created, 0);
      CHILD_CHECK(!map_db_trans_in_progress(h) && !map_db_trans_in_progress(far.h));
    }
    // Transactions open on both handles.
    db_db_h_t d1 = nullptr, d2 = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &d1), 0);
    CHILD_CHECK_EQ(map_db_start_trans(far.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &d2), 0);
    // The same arguments succeeded in the table above. With a transaction open on each handle the
    // call is refused, even though the type is already there and equal.
    CHILD_CHECK_EQ(type_copy_type(h, far.h, rel, "REL", 0x1, nullptr, 0, &created, &d),
                   TBS_ST_ERROR);
    // Ends the far transaction alone. The one on h stays open for the next step, which needs a
    // transaction on the destination and none on the source.
    CHILD_CHECK_EQ(map_db_abort_trans(far.h, &d2), 0);
    // One on D with a change in it: the copy commits it and opens the level again.
    CHILD_CHECK_EQ(obj_set_flag(h, g.ordinary, 0x10, 1), 0);
    const int32_t level = h->tr_lvl;
    // The copy ends in EEXIST, yet the caller's earlier change has been committed by then. A
    // failed copy thus does not leave the caller free to roll back.
    CHILD_CHECK_EQ(type_copy_type(h, far.h, rel, "REL", 0, nullptr, 0, &created, &d),
                   TBS_ST_EEXIST);
    CHILD_CHECK(map_db_trans_in_progress(h));
    // The level is the same as before the call, so the caller's own end of transaction still pairs
    // with its start.
    CHILD_CHECK_EQ(h->tr_lvl, level);
    CHILD_CHECK_EQ(map_db_abort_trans(h, &d1), 0);
    {
      auto lk = s.db.lock();
      // The flag survives the abort just made, which shows that it was committed inside the copy
      // and not merely kept in the reopened transaction.
      CHILD_CHECK(s.vob->find(g.ordinary)->flags & 0x10);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Can't duplicate \"activity type\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Can't redefine predefined element type used to represent a file "
                               "system object.\n"));
  EXPECT_THAT(r.err, HasSubstr("Cannot copy trigger type \"TR\" because label type "
                               "\"ONLY_THERE\" (which is in its restriction list), does not exist "
                               "in the destination VOB.\n"));
}

TEST_F(TypeGlobal, CopyBetweenReplicatedVobsNeedsTheSourcesMastership) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8, acctest::kVobFlagReplicated);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    db_dbid_t here = 0, there = 0;
    {
      auto lk = far.db.lock();
      // The far VOB is flagged directly on its VOB object, while level_vob above takes care of the
      // near one. The rule under test applies when both ends are replicated.
      far.vob->modify(far.vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x40; }, true);
      vobdb::Fixture f(*far.vob);
      here = f.replica("b_here", 0, true);
      there = f.replica("b_there");
    }
    wk(far.db, far.vob, 21, here);
    // The master is b_there, while slot 21 makes b_here the current replica. The source type is
    // thus mastered elsewhere and the copy is refused, with b_here named in the message.
    const db_dbid_t rel = seeded(far.db, far.vob, acctest::kMtypeLbtype, "REL", 0, 0, there);
    int created = 0;
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(type_copy_type(h, far.h, rel, "REL", 0x4, nullptr, 0, &created, &d),
                   TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(
      r.err, HasSubstr("Type must be mastered in original replica \"b_here\" to use copy type.\n"));
}

TEST_F(TypeGlobal, AutoMktypeFindsOrRefuses) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    const auto vs = vob_server();
    CHILD_CHECK(vs != nullptr);
    const db_dbid_t old =
        seeded(far.db, far.vob, acctest::kMtypeLbtype, "OLDG", acctest::kFlagGlobal);
    lock(far, old);
    {
      auto lk = far.db.lock();
      // Changes the lock entry that the line before the block created, so OLDG is both locked and
      // obsolete.
      far.vob->locks[old].obsolete = true;
    }
    int found = 9;
    tbs_dbid_t t = 0;
    // REL exists in this VOB, so the call returns that type with found at 1 and has nothing to
    // create.
    CHILD_CHECK_EQ(type_auto_mktype(h, "REL", acctest::kMtypeLbtype, 0, nullptr, &found, &t), 0);
    CHILD_CHECK_EQ(found, 1);
    CHILD_CHECK_EQ(t, g.ordinary);
    CHILD_CHECK_EQ(type_auto_mktype(h, "NOWHERE", acctest::kMtypeLbtype, 0, nullptr, &found, &t),
                   TBS_ST_NOT_FOUND);
    // The status is the same as for a name that exists nowhere. The difference lies in the
    // message, which says that the global type found above cannot be used.
    CHILD_CHECK_EQ(type_auto_mktype(h, "OLDG", acctest::kMtypeLbtype, 0, nullptr, &found, &t),
                   TBS_ST_NOT_FOUND);
    // G1 is here and above: refreshing it inside a transaction without 0x40 is refused, and
    // the refusal takes the transaction with it.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(type_auto_mktype(h, "G1", acctest::kMtypeLbtype, 0x2, nullptr, &found, &t),
                   TBS_ST_ERROR);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    // The transaction is already gone, and an abort with the stale handle still returns 0, so a
    // caller's usual cleanup does no harm after the refusal.
    CHILD_CHECK_EQ(map_db_abort_trans(h, &dbh), 0);
    // 5 is not a kind of type this call can make, so it is rejected as an argument even though a
    // label type named REL exists.
    CHILD_CHECK_EQ(type_auto_mktype(h, "REL", 5, 0, nullptr, &found, &t), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("label type \"OLDG\" not found and cannot be auto-created because "
                               "global type in VOB "));
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"type_auto_mktype\" while "
                                     "transaction in progress."));
}

// A role map copied into another VOB implements that VOB's "DefaultPolicy" and, with no
// containing role map given, is contained by that VOB's "DefaultRolemap".
TEST_F(TypeGlobal, RoleMapIntoAnotherVobTakesItsDefaults) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    FarVob far;
    CHILD_CHECK(start_far(far));
    const auto vs = vob_server();
    const auto far_vs = far_vob_server();
    const auto mapper_a = mapper_on_a();
    const auto mapper_b = mapper_on_b();
    CHILD_CHECK(vs != nullptr && far_vs != nullptr && mapper_a != nullptr && mapper_b != nullptr);
    own(h);
    own(far.h);
    // One policy and role map in each VOB: the source's own, the far VOB's defaults.
    auto pair = [](testbed::Vobdb &db, vobdb::Vob *vob, const char *policy, const char *map) {
      auto g = db.lock();
      db_dbid_t p = 0, rm = 0;
      vobdb::Object o;
      o.mtype = 43;
      o.name = policy;
      vob->create(o, &p, true);
      o.mtype = 44;
      o.name = map;
      vob->create(o, &rm, true);
      bool fits = false;
      (void)vobdb::acl::set_rolemap(*vob, rm, p, {}, &fits, true);
      // Grants every permission bit on the policy, the role map and the VOB object, so that access
      // control does not decide the outcome of the copy.
      for (db_dbid_t x : {p, rm, vob->vob_object()}) vob->permissions[x][""] = 0xFFFFFFFF;
      return std::pair<db_dbid_t, db_dbid_t>{p, rm};
    };
    const auto [sp, srm] = pair(s.db, s.vob, "p1", "rm1");
    {
      // The far VOB's dbids are kept apart from the source's, so that a source dbid shows.
      auto g = far.db.lock();
      vobdb::Object spacer;
      spacer.mtype = 43;
      spacer.name = "spacer";
      db_dbid_t id = 0;
      far.vob->create(spacer, &id, true);
    }
    const auto [dp, drm] = pair(far.db, far.vob, "DefaultPolicy", "DefaultRolemap");
    // If the dbids matched, a copy that carried over the source's policy dbid unchanged would
    // still pass the checks below. The spacer shifts the far numbers by one to prevent this.
    CHILD_CHECK(dp != sp && drm != srm);
    // Slots 80 and 81 point to the far VOB's default policy and default role map.
    wk(far.db, far.vob, 80, dp);
    wk(far.db, far.vob, 81, drm);
    vob_event_info_t event{};
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &event);
    int created = 0;
    tbs_dbid_t copy = 0;
    // The direction is reversed from the other copy tests: the far VOB is the destination. The 0
    // after the event means that no containing role map is given.
    CHILD_CHECK_EQ(type_copy_type(far.h, h, srm, "rm1", 0, &event, 0, &created, &copy), 0);
    (void)event_info_free(nullptr, &event);
    CHILD_CHECK_EQ(created, 1);
    {
      auto g = far.db.lock();
      // The copy must refer to the far VOB's policy dp, not to sp, which is a dbid of the source
      // VOB and has no such meaning here.
      CHILD_CHECK_EQ(far.vob->acl.rolemaps[copy].policy, dp);
      CHILD_CHECK_EQ(far.vob->acl.associations[copy], drm);
    }
    {
      auto g = s.db.lock();
      // The source role map still implements its own policy, so the switch to the default applies
      // to the copy and is not written back.
      CHILD_CHECK_EQ(s.vob->acl.rolemaps[srm].policy, sp);
    }
    CHILD_CHECK(!map_db_trans_in_progress(h));
    CHILD_CHECK(!map_db_trans_in_progress(far.h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace type_global_test
}  // namespace
