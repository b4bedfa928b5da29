// The process engine's pre-operation step against hostA's database stand-in (and hostB's as an
// administrative VOB): the guard search over every object an operation touches, guards that
// cannot be reached, the repeated search, the branch check of the lightweight project model,
// and the step's frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "proceng_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "vob/object/obj.h"
#include "vob/session/obj_v.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

// A fault raised below the step: the guard-flag read opens a transaction on `raise_on` and
// raises `raise_status` once.
namespace preop_hooks {
// Null, the resting value, lets each guard-flag read through. A test sets it to a handle just
// before the call that is to fail; reads on other handles still go to the real function.
vobh_t raise_on = nullptr;
int32_t raise_status = 0;
}  // namespace preop_hooks

// Defining the library's own symbol here, with default visibility, puts this function first in the
// dynamic linker's lookup, so the engine's guard-flag reads arrive here with no change to the
// engine. With hidden visibility the library would go on binding to its own function and no fault
// would be raised.
extern "C" __attribute__((visibility("default"))) tbs_status_t obj_get_guard_flag(
    vobh_t vobh, tbs_dbid_t obj, int *set) {
  using Get = tbs_status_t (*)(vobh_t, tbs_dbid_t, int *);
  // RTLD_NEXT looks past the object that holds this code. A plain lookup of the name could return
  // this function again and recurse without end.
  static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "obj_get_guard_flag"));
  if (preop_hooks::raise_on != nullptr && preop_hooks::raise_on == vobh) {
    // The status is copied and the hook disarmed before the raise, because control leaves at
    // pfm_raise and a reset placed after it would not run. The next read on the handle would then
    // fault again.
    const int32_t st = preop_hooks::raise_status;
    preop_hooks::raise_on = nullptr;
    // The transaction is left open when the fault is raised. That gives the step something to
    // abort, which the test then sees as tr_on and tr_lvl back at 0.
    db_db_h_t dbh = nullptr;
    (void)map_db_start_trans(vobh, 1, 1, &dbh);
    pfm_raise(st);
  }
  return real(vobh, obj, set);
}

namespace {
namespace proceng_preop_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinktest::Arrow;
using hlinktest::FarVob;
using procengtest::kGuardFlag;
using procengtest::kLightweightVob;
using procengtest::ProcengTest;
using vobtest::oid;
using vobtest::Servers;

constexpr vob_wkobj_t kWkIndependentGuard = 26;
constexpr vob_wkobj_t kWkAdminVob = 35;

// Helpers that seed guards into the model and copy a session's records out for comparison.
// guard_type() and guard() take the database and VOB, so they serve hostB as well; flag() and
// oid_of() work on hostA's VOB alone.
class ProcengPreop : public ProcengTest {
 protected:
  // The VOB's IndependentGuard hyperlink type (well-known object 26).
  static db_dbid_t guard_type(testbed::Vobdb &db, vobdb::Vob *vob, int n) {
    // n varies the oid, so that the types of two VOBs stay distinct: 1 gives oid(501) for hostA's,
    // 2 gives oid(502) for hostB's.
    const db_dbid_t t = object(db, vob, 16, oid(500 + n), "IndependentGuard");
    wk(db, vob, kWkIndependentGuard, t);
    return t;
  }
  // A guard hyperlink `n` of `vob` from the activity `act` (in the VOB `act_vob`) to `obj`.
  static void guard(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t hltype, db_dbid_t obj,
                    const tbs_oid_t &act_vob, const tbs_oid_t &act, int n) {
    // The activity end is given by oids and is not looked up, so a guard may name a VOB or
    // activity that does not exist. The object end must exist, since find() is dereferenced
    // unchecked. n forms both the link's oid and its dbid (n = 2 gives oid(3002) and 6002), so
    // guards of one VOB need different n.
    Arrow a;
    a.type = hltype;
    tbs_oid_t vob_oid{}, obj_oid{};
    {
      auto g = db.lock();
      vob_oid = vob->find(vob->vob_object())->oid;
      obj_oid = vob->find(obj)->oid;
    }
    a.hlink_vob = vob_oid;
    a.hlink = oid(3000 + n);
    a.from_vob = act_vob;
    a.from_obj = act;
    a.to_vob = vob_oid;
    a.to_obj = obj_oid;
    // The last argument is false because obj is the link's "to" end. The AdminVOB link further
    // down passes true, its object being the "from" end.
    arrow(db, vob, db_dbid_t(6000 + n), a, obj, false);
  }
  // Sets the bit that makes the search look for guards on an object; the other flag bits are kept.
  // A guard hyperlink alone is not enough, except on an activity.
  static void flag(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    s.vob->modify(obj, [](vobdb::Object &o) { o.flags |= kGuardFlag; }, true);
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
  // acts and roles are parallel arrays of count entries: index i of roles() belongs to index i of
  // acts().
  static std::vector<tbs_dbid_t> acts(const proceng_pvob_rec_t &r) {
    return std::vector<tbs_dbid_t>(r.acts, r.acts + r.count);
  }
  static std::vector<uint32_t> roles(const proceng_pvob_rec_t &r) {
    return std::vector<uint32_t>(r.roles, r.roles + r.count);
  }
  // Hyperlink reads of the stand-in so far.
  static size_t arrow_reads(Servers &s) { return s.calls(145) + s.calls(488); }
};

// Ten objects get one guard activity apiece, so the order of the recorded activities shows the
// order of the search. The session is told of five of them (the activity, the operation's type,
// element, branch and version); the step must find the other five itself: the VOB object, element
// type, pool, branch type and activity type.
TEST_F(ProcengPreop, EveryObjectTheOperationTouchesIsSearchedInOrder) {
  const auto r = engine("dump", false, [&](Servers &s, vobh_t h) {
    const db_dbid_t hltype = guard_type(s.db, s.vob, 1);
    vobdb::Fixture f(*s.vob);
    const db_dbid_t pool = obj(s, 12, "sdft");
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      e = f.element_in_pool("foo.c", 2, "text", pool);
    }
    db_dbid_t eltype = 0, brtype = 0;
    {
      auto g = s.db.lock();
      eltype = s.vob->find_name(13, "text")->dbid;
      brtype = s.vob->find_name(14, "main")->dbid;
    }
    const db_dbid_t op_type = obj(s, 27, "task");
    const db_dbid_t act_type = obj(s, 27, "defect");
    const db_dbid_t act = obj(s, 28, "fix", 0, act_type);
    const db_dbid_t vob_object = s.vob->vob_object();
    // One guard activity per object, in the order the search takes the objects.
    const db_dbid_t guarded[] = {vob_object, op_type,     eltype, pool, brtype,
                                 e.element,  e.main,      e.versions[1], act, act_type};
    std::vector<db_dbid_t> guards;
    int n = 0;
    for (const db_dbid_t g : guarded) {
      const db_dbid_t ga = obj(s, 28, "guard" + std::to_string(n));
      guards.push_back(ga);
      // The activity is left without the flag, yet its guard, number 8, is expected among the
      // records.
      if (g != act) flag(s, g);
      guard(s.db, s.vob, hltype, g, s.vob_oid, oid_of(s, ga), n++);
    }
    proceng_sess_t *sess = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, act, nullptr, nullptr, &sess), 0);
    CHILD_CHECK_EQ(proceng_set_type(sess, 27, op_type), 0);
    CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, e.element, 1, e.main, 8, e.versions[1]), 0);
    mark("search");
    CHILD_CHECK_EQ(proceng_preop(sess), 0);
    mark("end");
    // All the guards live in hostA's VOB, so they share one record, which holds eleven activities:
    // ten guards and the operation's own.
    CHILD_CHECK_EQ(sess->pvob_count, 1u);
    CHILD_CHECK(sess->pvobs[0].vobh == h);
    // Guards 0 to 8 come first, the last of them being the guard of act. Then act itself at index
    // 9, then guard 9, which belongs to the activity's type. The role list below has its one
    // differing entry at the same index 9.
    std::vector<db_dbid_t> want(guards.begin(), guards.begin() + 9);
    want.push_back(act);  // the operation's own activity, after its guards
    want.push_back(guards[9]);
    CHILD_CHECK_EQ(acts(sess->pvobs[0]), want);
    std::vector<uint32_t> want_roles(11, PROCENG_ROLE_IGUARD);
    want_roles[9] = PROCENG_ROLE_OWN_OBJ;
    CHILD_CHECK_EQ(roles(sess->pvobs[0]), want_roles);
    // The type is cleared: a second search does not look at it again.
    CHILD_CHECK(sess->type == 0 && sess->type_mtype == 0);
    // The deferred list starts with the VOB object, the first object searched.
    CHILD_CHECK(sess->deferred_count > 0 && sess->deferred[0].obj == vob_object);
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    // Objects whose flags are clear: no hyperlink read, nothing recorded.
    {
      auto g = s.db.lock();
      for (const db_dbid_t o : {e.main, brtype})
        s.vob->modify(o, [](vobdb::Object &x) { x.flags &= ~kGuardFlag; }, true);
    }
    // The flags were changed in the model behind the handle's back. Without clearing the caches,
    // the handle could still answer with the flags read during the first search.
    CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_CLEAR, 0), 0);
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 11, e.main, nullptr, nullptr, &sess), 0);
    // Taken after the session is made, so that the difference covers the reads of the repeated
    // search alone.
    const size_t before = arrow_reads(s);
    // The VOB object keeps its flag and its guard, yet nothing is recorded below: the repeated
    // search leaves the VOB object out even when there is no first session to copy from.
    CHILD_CHECK_EQ(proceng_preop_repeat(nullptr, sess), 0);
    CHILD_CHECK_EQ(arrow_reads(s), before);
    CHILD_CHECK_EQ(sess->pvob_count, 0u);
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The ten guards split into seven reports here and three failed ones counted below. The
  // activity's own entry is not a guard and adds no report.
  EXPECT_EQ(count(r.out, "is independent guard for "), 7u) << r.out;
  // Types and activities are named by their selectors without a kind prefix.
  EXPECT_THAT(r.out, HasSubstr("\" is independent guard for \"brtype:main@"));
  // The version has no name without a view: its report fails, the search goes on.
  EXPECT_EQ(count(r.err, "Unable to report name of independent guard in VOB \""), 3u) << r.err;
}

// Covers guards spread over two VOBs, how records pass from a first session to a later one, and a
// guard whose VOB cannot be found. The three guards use n = 1, 2 and 3, and the unreachable one
// sits on a branch type, so it does not disturb the sessions that name no object.
TEST_F(ProcengPreop, GuardsInAdministrativeVobsAndGuardsOutOfReach) {
  FarVob far;
  const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
    CHILD_CHECK(start_far(far));
    {
      auto g = far.db.lock();
      far.vob->start_trans(2, 1);
      far.vob->raise_feature_level(6);
      far.vob->end_trans();
    }
    // hostA's VOB uses hostB's as its administrative VOB.
    const db_dbid_t admin_a = object(s.db, s.vob, 16, oid(801), "AdminVOB");
    wk(s.db, s.vob, kWkAdminVob, admin_a);
    // Both ends are VOB objects. A VOB's oid is also the oid of its VOB object, as guard() relies
    // on too, so the same value fills the VOB and the object field of an end.
    Arrow link;
    link.type = admin_a;
    link.hlink_vob = s.vob_oid;
    link.hlink = oid(701);
    link.from_vob = s.vob_oid;
    link.from_obj = s.vob_oid;
    link.to_vob = far.oid;
    link.to_obj = far.oid;
    arrow(s.db, s.vob, 7001, link, s.vob->vob_object(), true);
    // hostB's VOB object is guarded by an activity of hostB's VOB, hostA's by one of its own.
    const db_dbid_t type_b = guard_type(far.db, far.vob, 2);
    const db_dbid_t act_b = object(far.db, far.vob, 28, oid(402), "b_guard");
    const db_dbid_t vob_b = far.vob->vob_object();
    {
      // Done by hand because flag() reaches hostA's VOB only.
      auto g = far.db.lock();
      far.vob->modify(vob_b, [](vobdb::Object &o) { o.flags |= kGuardFlag; }, true);
    }
    guard(far.db, far.vob, type_b, vob_b, far.oid, oid(402), 1);
    const db_dbid_t type_a = guard_type(s.db, s.vob, 1);
    const db_dbid_t act_a = obj(s, 28, "a_guard");
    flag(s, s.vob->vob_object());
    guard(s.db, s.vob, type_a, s.vob->vob_object(), s.vob_oid, oid_of(s, act_a), 2);
    // A branch type guarded by an activity of a VOB nobody can reach.
    db_dbid_t brtype = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      brtype = f.type(14, "dev");
    }
    flag(s, brtype);
    guard(s.db, s.vob, type_a, brtype, oid(950), oid(951), 3);

    proceng_sess_t *first = nullptr;
    // With object 0 the session names nothing to search, which leaves the VOB objects: hostA's and
    // that of its administrative VOB.
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &first), 0);
    CHILD_CHECK_EQ(proceng_preop_first(first), 0);
    CHILD_CHECK_EQ(first->pvob_count, 2u);
    // The administrative VOB's record comes before that of the VOB the operation runs in, and it
    // carries the far handle, not h.
    CHILD_CHECK(first->pvobs[0].vobh == far.h && acts(first->pvobs[0]) ==
                                                    std::vector<tbs_dbid_t>{act_b});
    CHILD_CHECK(first->pvobs[1].vobh == h &&
                acts(first->pvobs[1]) == std::vector<tbs_dbid_t>{act_a});
    // A further object starts from a copy of the first one's records and leaves the VOBs out.
    proceng_sess_t *next = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &next), 0);
    // Activity 77 is recorded before the repeat and is gone after it: the first session's records
    // replace those of the next session and are not merged with them.
    CHILD_CHECK_EQ(proceng_add_mod_act(next, h, 77, PROCENG_ROLE_NEW_PARENT), 0);
    CHILD_CHECK_EQ(proceng_preop_repeat(first, next), 0);
    CHILD_CHECK_EQ(next->pvob_count, 2u);
    // The arrays themselves must be copied, not just the pointers. Adding 78 to next below must
    // leave first with its single activity, and both sessions are ended separately.
    CHILD_CHECK(next->pvobs[0].acts != first->pvobs[0].acts);
    CHILD_CHECK_EQ(acts(next->pvobs[1]), std::vector<tbs_dbid_t>{act_a});
    CHILD_CHECK_EQ(proceng_add_mod_act(next, h, 78, PROCENG_ROLE_WORK), 0);
    CHILD_CHECK_EQ(first->pvobs[1].count, 1u);
    // A first session without records leaves the session's own in place.
    proceng_sess_t *empty = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 4, 28, 0, nullptr, nullptr, &empty), 0);
    CHILD_CHECK_EQ(proceng_preop_repeat(empty, next), 0);
    CHILD_CHECK_EQ(acts(next->pvobs[1]), (std::vector<tbs_dbid_t>{act_a, 78}));
    CHILD_CHECK_EQ(proceng_term_sess(&empty), 0);
    CHILD_CHECK_EQ(proceng_term_sess(&next), 0);
    CHILD_CHECK_EQ(proceng_term_sess(&first), 0);
    // The unreachable guard fails the step.
    proceng_sess_t *sess = nullptr;
    CHILD_CHECK_EQ(proceng_init_sess(h, 3, 14, brtype, nullptr, nullptr, &sess), 0);
    mark("unreachable");
    CHILD_CHECK_EQ(proceng_preop(sess), TBS_ST_ERROR);
    mark("end");
    CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string unreachable = printed(r.err, "unreachable");
  EXPECT_THAT(unreachable, HasSubstr("Error detected by process execution manager\n"));
  EXPECT_THAT(unreachable, HasSubstr(std::string("Unable to access independent guard activity for ") +
                                     utl_mtype_to_str(14) + " \"dev\"\n"));
  // Counted, not just searched for, so that an error reported a second time on its way out would
  // show up.
  EXPECT_EQ(count(unreachable, "Unable to search for process guards\n"), 1u) << unreachable;
}

// The branch check: a branch type guarded by the stream activity G of a lightweight project
// VOB, whose child W descends from it and X does not.
TEST_F(ProcengPreop, BranchesGuardedInALightweightProjectVob) {
  struct Row {
    const char *name;
    vob_procdef_op_t op;
    vob_mtype_t mtype;  // 14 the branch type, 11 the branch
    int work;           // 0 none, 1 W, 2 X, 3 W with a further role bit
    bool locked;
    tbs_status_t expected;
    // Text expected on stderr; null means that nothing at all may be printed. "locked" is a
    // keyword, not the text: the check below swaps it for the full lock message naming G.
    const char *message;
  };
  // Neighbouring rows isolate one condition. A checkout with W fails when G is locked and passes
  // when it is not; unlocked, it fails with no work activity, with W carrying a second role, or
  // with X. Modifying the branch needs no work activity but still respects the lock. Creating an
  // element passes.
  const Row rows[] = {
      {"remove the branch type", 3, 14, 1, true, TBS_ST_ERROR,
       "Removal of a SFM branch type can only be done via removal of the SFM stream.\n"},
      {"checkout, guard locked", 6, 11, 1, true, TBS_ST_LOCKS_PREVENT, "locked"},
      {"checkout, no work activity", 6, 11, 0, false, TBS_ST_ERROR,
       "To operate on SFM branch, must be set to an activity and a SFM view.\n"},
      {"checkout, work activity with a further role", 6, 11, 3, false, TBS_ST_ERROR,
       "To operate on SFM branch, must be set to an activity and a SFM view.\n"},
      {"checkout, work activity outside the stream", 6, 11, 2, false, TBS_ST_ERROR,
       "Branch not consistent with stream attached to current view.\n"},
      {"checkout, descendant", 6, 11, 1, false, 0, nullptr},
      {"modify the branch", 4, 11, 0, false, 0, nullptr},
      {"modify the branch, guard locked", 4, 11, 0, true, TBS_ST_LOCKS_PREVENT, "locked"},
      {"create an element", 2, 5, 0, false, 0, nullptr},
  };
  // The second value lacks just the 0x100000 bit. Guard, locks and activities stay the same, so a
  // refusal there would mean that the branch check ran in a VOB it does not apply to.
  for (const uint32_t vob_flags : {kLightweightVob, uint32_t(0x20000)}) {
    const bool lightweight = vob_flags == kLightweightVob;
    SCOPED_TRACE(lightweight ? "lightweight" : "process VOB");
    const auto r = engine(
        nullptr, false,
        [&](Servers &s, vobh_t h) {
          // Starts at a value that matches neither expected kind, so a call that returned 0
          // without storing a result would be caught.
          int kind = -1;
          CHILD_CHECK_EQ(map_get_vob_type(h, &kind), 0);
          CHILD_CHECK_EQ(kind, lightweight ? 2 : 1);
          const db_dbid_t hltype = guard_type(s.db, s.vob, 1);
          vobdb::Fixture f(*s.vob);
          vobdb::Fixture::Element e;
          db_dbid_t brtype = 0;
          {
            auto g = s.db.lock();
            e = f.element("foo.c", 1);
            brtype = s.vob->find_name(14, "main")->dbid;
          }
          const db_dbid_t actype = obj(s, 27, "stream_type");
          const db_dbid_t stream = obj(s, 28, "G", 0, actype);
          const db_dbid_t w = obj(s, 28, "W", 0, actype);
          const db_dbid_t x = obj(s, 28, "X", 0, actype);
          {
            auto g = s.db.lock();
            // W reaches G in one step up its parents. X ends at 0 without meeting G, which is what
            // puts it outside the stream.
            s.vob->activities.records[stream].parent = 0;
            s.vob->activities.records[w].parent = stream;
            s.vob->activities.records[x].parent = 0;
          }
          flag(s, brtype);
          guard(s.db, s.vob, hltype, brtype, s.vob_oid, oid_of(s, stream), 1);
          for (const Row &row : rows) {
            mark(row.name);
            {
              // The rows share one model, so the lock is set or erased for each of them. Otherwise
              // a locked row would spoil the unlocked ones after it.
              auto g = s.db.lock();
              if (row.locked) s.vob->locks[stream] = vobdb::ObjLock{};
              else s.vob->locks.erase(stream);
            }
            const db_dbid_t object = row.mtype == 14 ? brtype : row.mtype == 11 ? e.main : 0;
            proceng_sess_t *sess = nullptr;
            CHILD_CHECK_EQ(proceng_init_sess(h, row.op, row.mtype, object, nullptr, nullptr, &sess),
                           0);
            // This row's object is 0, so the element and its branch are handed over separately.
            if (row.mtype == 5)
              CHILD_CHECK_EQ(proceng_set_elem_bra_ver(sess, 5, e.element, 0, e.main, 0, 0), 0);
            if (row.work != 0) {
              // The value 3 also picks W. The second call then gives the same activity a further
              // role, after which it no longer counts as the work activity.
              const db_dbid_t work = row.work == 2 ? x : w;
              CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, work, PROCENG_ROLE_WORK), 0);
              if (row.work == 3)
                CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, work, PROCENG_ROLE_NEW_PARENT), 0);
            }
            CHILD_CHECK_EQ(proceng_preop(sess), lightweight ? row.expected : 0);
            CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
          }
          // The guard recorded with a further role is no guard: nothing is checked.
          mark("guard with a further role");
          {
            auto g = s.db.lock();
            // With G locked and no work activity given, this checkout would be refused if the
            // check ran, so a result of 0 shows that it was skipped.
            s.vob->locks[stream] = vobdb::ObjLock{};
          }
          proceng_sess_t *sess = nullptr;
          CHILD_CHECK_EQ(proceng_init_sess(h, 6, 11, e.main, nullptr, nullptr, &sess), 0);
          CHILD_CHECK_EQ(proceng_add_mod_act(sess, h, stream, PROCENG_ROLE_NEW_PARENT), 0);
          CHILD_CHECK_EQ(proceng_preop(sess), 0);
          // Two bits in one entry: the role given before the step and the guard role that the
          // search adds to the same activity. That mix is what keeps G from being taken for the
          // stream's guard.
          CHILD_CHECK_EQ(sess->pvobs[0].roles[0], 0xA0u);
          CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
          mark("end");
          return 0;
        },
        6, vob_flags);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Row &row : rows) {
      const std::string got = printed(r.err, row.name);
      if (!lightweight || row.message == nullptr) {
        EXPECT_EQ(got, "") << row.name;
        continue;
      }
      if (std::string(row.message) == "locked")
        EXPECT_THAT(got, HasSubstr("Lock on activity \"G\" prevents operation")) << row.name;
      else
        EXPECT_THAT(got, HasSubstr(row.message)) << row.name;
    }
    EXPECT_THAT(event_log(), Not(HasSubstr("Internal Error")));
    // Removing the branch type is refused before the lock is looked at.
    EXPECT_THAT(printed(r.err, "remove the branch type"), Not(HasSubstr("lock")));
    EXPECT_EQ(printed(r.err, "guard with a further role"), "");
  }
}

// Checks what surrounds the search: an open transaction turns into an error, and a fault from
// below is passed on after clean-up. It runs with tracing on and off, because the result must be
// the same and only the "Handling signal" line may differ.
TEST_F(ProcengPreop, TheStepsFrame) {
  struct Row {
    const char *name;
    const char *verbosity;  // TRACE_VERBOSITY for "vob/proceng"
  };
  for (const Row &row : {Row{"traced", "1"}, Row{"quiet", "0"}}) {
    SCOPED_TRACE(row.name);
    const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
      setenv("TRACE_VERBOSITY", row.verbosity, 1);
      setenv("TRACE_SUBSYS", "vob/proceng", 1);
      // Must follow both setenv calls, so that the new settings take effect even if the level was
      // already read while the handle was made.
      imsg_reset_verbosity();
      const db_dbid_t brtype = obj(s, 14, "dev", kGuardFlag);
      proceng_sess_t *sess = nullptr;
      CHILD_CHECK_EQ(proceng_init_sess(h, 4, 14, brtype, nullptr, nullptr, &sess), 0);
      // A transaction open across the step makes it fail.
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
      mark("open");
      CHILD_CHECK_EQ(proceng_preop(sess), TBS_ST_ERROR);
      // The step does not just report the open transaction, it ends it. The fault case below
      // depends on that, as it reuses the same handle and session.
      CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
      // A fault raised below aborts the handle's transaction and passes on with its status.
      mark("fault");
      // Armed only now, so that the step above runs without the fault.
      preop_hooks::raise_on = h;
      preop_hooks::raise_status = 1063;
      // The step lets the fault travel on, so the test needs a handler of its own around the call.
      // Returning recover ends the fault here and lets the checks below run; seen stays 0 if no
      // fault arrives.
      cl_rec_t outer{};
      int seen = 0;
      ks::pfm_protect(
          outer, 0, [&] { (void)proceng_preop(sess); },
          [&](int st) {
            seen = st;
            return ks::pfm_then::recover;
          });
      CHILD_CHECK_EQ(seen, 1063);
      CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
      mark("end");
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(event_log(), HasSubstr("Transaction in progress -- forcing abort"));
    // Standard output and the marked part of the error output are joined, so the check holds
    // whichever stream the trace line goes to.
    const std::string fault = r.out + printed(r.err, "fault");
    if (std::string(row.verbosity) == "1")
      EXPECT_THAT(fault, HasSubstr("Handling signal at \"lib/vob/proceng\":"));
    else
      EXPECT_THAT(fault, Not(HasSubstr("Handling signal")));
  }
}

// The checkpoint is the session's object and has no guard; its activity has one. QG_PROCFLAGS is
// unset, so the report of the guard depends on the trace level alone: level 2 prints it once,
// level 0 not at all.
TEST_F(ProcengPreop, TheActivityOfACheckpointIsSearchedAndTracedReportsNameTheGuard) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "quiet");
    std::string guard_sel, act_sel;
    const auto r = engine(nullptr, false, [&](Servers &s, vobh_t h) {
      setenv("TRACE_VERBOSITY", traced ? "2" : "0", 1);
      setenv("TRACE_SUBSYS", "proceng", 1);
      imsg_reset_verbosity();
      const db_dbid_t hltype = guard_type(s.db, s.vob, 1);
      const db_dbid_t actype = obj(s, 27, "task");
      const db_dbid_t act = obj(s, 28, "work", 0, actype);
      const db_dbid_t ga = obj(s, 28, "guard", 0, actype);
      // An activity is searched without a guard flag.
      guard(s.db, s.vob, hltype, act, s.vob_oid, oid_of(s, ga), 1);
      db_dbid_t cp = 0;
      {
        auto g = s.db.lock();
        vobdb::CheckpointRow row;
        // This field is the link the step follows from the checkpoint to the guarded activity.
        row.activity = act;
        row.title = "cp";
        cp = vobdb::seed_checkpoint(*s.vob, "cp", row);
      }
      proceng_sess_t *sess = nullptr;
      CHILD_CHECK_EQ(proceng_init_sess(h, 3, 33, cp, nullptr, nullptr, &sess), 0);
      CHILD_CHECK_EQ(proceng_preop(sess), 0);
      // Only the guard is recorded. The checkpoint's activity is searched but not entered itself,
      // unlike an activity that is the session's own object.
      CHILD_CHECK(sess->pvob_count == 1 && acts(sess->pvobs[0]) == std::vector<tbs_dbid_t>{ga});
      CHILD_CHECK(sess->deferred_count > 0 &&
                  sess->deferred[sess->deferred_count - 1].obj == act &&
                  sess->deferred[sess->deferred_count - 1].mtype == 28);
      CHILD_CHECK_EQ(proceng_term_sess(&sess), 0);
      char sel[1024];
      CHILD_CHECK_EQ(obj_get_selector(h, ga, sizeof sel, sel), 0);
      // The selectors are known only in the child, so they go to the parent through its error
      // output, between markers that between() can find.
      std::fprintf(stderr, "\n@@guard %s@@\n", sel);
      CHILD_CHECK_EQ(obj_get_selector(h, act, sizeof sel, sel), 0);
      std::fprintf(stderr, "\n@@act %s@@\n", sel);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    auto between = [&](const std::string &m) {
      const size_t at = r.err.find("@@" + m + " ");
      if (at == std::string::npos) return std::string("<none>");
      const size_t from = at + m.size() + 3;
      return r.err.substr(from, r.err.find("@@", from) - from);
    };
    const std::string line = "Activity \"" + between("guard") + "\" is independent guard for \"" +
                             between("act") + "\"\n";
    EXPECT_EQ(count(r.out, line), traced ? 1u : 0u) << r.out << line;
  }
}

}  // namespace proceng_preop_test
}  // namespace
