// State-type and state writes through the real client against the database stand-in:
// creation with its entry by feature level and its argument rules, redefinition of mastership
// and supertype, deletion with its refusals (the trigger-type restriction asked before any
// state goes), the replay of received entries, the predefined state types and states, and
// the meta-type check that only runs while the facility traces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/access/state.h"
#include "vob/access/sttype.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace sttype_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kMtypeSttype = 29;
constexpr vob_mtype_t kMtypeState = 30;
constexpr vob_mtype_t kMtypeTrtype = 17;
// Bit of an object's flags that shared() tests. Creating a type with mastership kind 1 sets it and
// kind 2 leaves it clear, which is how the tests tell the two kinds apart.
constexpr uint32_t kShared = 0x80;

class SttypeWrite : public NamedWriteTest {
 protected:
  // The supertype the database lists for `type` (0: none).
  static db_dbid_t super_of(Servers &s, db_dbid_t type) {
    // The supertypes table wins over the object's own field. A listed type with an empty list
    // gives 0 without falling back to the field, and of a longer list only the first supertype is
    // returned. The field counts only for a type that the table does not list at all.
    auto g = s.db.lock();
    const auto it = s.vob->types.supertypes.find(type);
    if (it != s.vob->types.supertypes.end()) return it->second.empty() ? 0 : it->second[0];
    const vobdb::Object *o = s.vob->find(type);
    return o != nullptr ? o->supertype : 0;
  }
  static bool shared(Servers &s, db_dbid_t type) {
    // An object that is not found also gives false, so a check for "not shared" proves something
    // only once the type is known to exist.
    const vobdb::Object *o = find(s, type);
    return o != nullptr && (o->flags & kShared) != 0;
  }
  // A trigger type whose restriction list names `type`.
  static void restrict_to(Servers &s, db_dbid_t type) {
    // The row is stored under the id of the new trigger type, so that object has to exist first.
    // Its restriction pairs the meta-type with the id of the type, which is the reference that
    // makes deletion of the type refuse.
    const db_dbid_t tr = object(s.db, s.vob, kMtypeTrtype, vobtest::oid(7700), "TR");
    vobdb::TypeRows::Trtype row;
    row.kind = 1;
    row.restrictions = {{kMtypeSttype, type}};
    auto g = s.db.lock();
    s.vob->types.trtypes[tr] = row;
  }
  // A root state type "base" and "review" under it (unshared), made by the caller; *states
  // of "review" when asked for.
  static db_dbid_t review(vobh_t h, db_dbid_t *base, int states = 0) {
    // Returns 0 as soon as one creation fails, so a caller needs to test only the result. The
    // event record belongs to this helper and is freed on both outcomes. The root is created with
    // kind 1, thus shared, and "review" with kind 2.
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t root = 0, t = 0;
    if (sttype_create(h, "base", 1, 0, 1, &ev, nullptr, &root) != 0 ||
        sttype_create(h, "review", 0, root, 2, &ev, nullptr, &t) != 0)
      t = 0;
    // Testing t here both skips the loop when a type could not be made and ends it at the first
    // state that fails. With states = 2 the names are R0 and R1.
    for (int i = 0; t != 0 && i < states; ++i) {
      tbs_dbid_t st = 0;
      const std::string name = "R" + std::to_string(i);
      if (state_create(h, name.c_str(), t, &ev, nullptr, &st) != 0) t = 0;
    }
    (void)event_info_free(nullptr, &ev);
    *base = root;
    return t;
  }
};

TEST_F(SttypeWrite, CreationEntriesByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    std::vector<int32_t> ops;  // root type, derived type, state
  };
  // Levels 1 and 2 lie on either side of the change of entry kinds: 104 and 103 below level 2, 155
  // and 154 from there on. Level 8 shows that the newer kinds stay, and the unreplicated row that
  // the same creations log nothing.
  const Case cases[] = {{1, true, {104, 104, 103}},
                        {2, true, {155, 155, 154}},
                        {8, true, {155, 155, 154}},
                        {8, false, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " replicated " << c.replicated);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      how.replicated = c.replicated;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t root = 0, t = 0, state = 0;
      // The 1 after the name is what lets a type be created with supertype 0. The derived type
      // passes 0 there and names the root instead. The number before the event record is the
      // mastership kind.
      CHILD_CHECK_EQ(sttype_create(h, "base", 1, 0, 1, &ev, nullptr, &root), 0);
      CHILD_CHECK_EQ(sttype_create(h, "review", 0, root, 2, &ev, nullptr, &t), 0);
      CHILD_CHECK_EQ(state_create(h, "Reviewing", t, &ev, nullptr, &state), 0);
      const vobdb::Object *o = find(s, t);
      CHILD_CHECK(o != nullptr && o->mtype == kMtypeSttype && o->name == "review");
      CHILD_CHECK_EQ(o->master, wk_of(s, 21));
      CHILD_CHECK(owned_by(*o, 5000, 6000));
      CHILD_CHECK_EQ(super_of(s, t), root);
      CHILD_CHECK_EQ(super_of(s, root), 0);
      CHILD_CHECK(shared(s, root) && !shared(s, t));
      const vobdb::Object *so = find(s, state);
      CHILD_CHECK(so != nullptr && so->mtype == kMtypeState && so->type == t);
      CHILD_CHECK(so->name == "Reviewing" && so->master == wk_of(s, 21));
      // The whole log is compared, not its tail, so an additional entry from any of the three
      // creations would fail here too. For the unreplicated row both sides are empty.
      CHILD_CHECK(ops(s) == c.ops);
      // Each creation was called with no transaction open and has to close the one it starts. A
      // count above 0 would mean that one was left open on the handle.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Missing arguments are refused before any transaction; a mastership kind other than 1 or 2
// is refused when it is set, leaving nothing behind.
TEST_F(SttypeWrite, CreationArgumentsRefused) {
  const auto r = with_vob([&](Servers &s) {
    // The default VOB logs entries and uses the newer kinds: the one creation accepted below
    // leaves exactly one 155.
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t root = 0;
    CHILD_CHECK_EQ(sttype_create(h, "base", 1, 0, 1, &ev, nullptr, &root), 0);
    // Both counts are taken after the valid root is made, so that its creation does not count as a
    // trace of the refused calls.
    const size_t before = of_kind(s, kMtypeSttype).size();
    const size_t starts = s.db.count(322);
    // The 77 is a marker. Finding 0 afterwards shows that the call clears its output even when it
    // refuses, so a caller never goes on with a stale id.
    tbs_dbid_t t = 77;
    // Only the predefined state types are roots.
    CHILD_CHECK_EQ(sttype_create(h, "loose", 0, 0, 1, &ev, nullptr, &t), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(t, 0);
    CHILD_CHECK_EQ(sttype_create(h, nullptr, 0, root, 1, &ev, nullptr, &t), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_create(h, "x", 0, root, 1, &ev, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_redefine(h, 0, root, 1, &ev, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_redefine(h, root, 0, 1, &ev, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_delete(h, 0, 1, &ev, nullptr), TBS_ST_EINVAL);
    tbs_dbid_t state = 77;
    CHILD_CHECK_EQ(state_create(h, "S", 0, &ev, nullptr, &state), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(state, 0);
    // Compared before the kind 3 case on purpose. The calls above must be turned down before that
    // request is sent, while a wrong mastership kind is noticed only when it is set, so for it the
    // test checks what is left and not the request count.
    CHILD_CHECK_EQ(s.db.count(322), starts);
    t = 77;
    CHILD_CHECK_EQ(sttype_create(h, "odd", 0, root, 3, &ev, nullptr, &t), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(t, 0);
    CHILD_CHECK_EQ(of_kind(s, kMtypeSttype).size(), before);
    CHILD_CHECK(of_kind(s, kMtypeState).empty());
    // The single 155 is the root's. The attempt with kind 3 has left neither a type nor an entry.
    CHILD_CHECK(ops(s) == std::vector<int32_t>{155});
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"sttype_create\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"state_create\"."));
}

TEST_F(SttypeWrite, Redefinition) {
  struct Case {
    const char *what;
    bool start_shared;
    vob_master_kind_t kind;
    bool new_super;  // under a second root instead of "base"
    tbs_status_t status;
    const char *message;
  };
  // The first row asks for two changes at once, a forbidden change of mastership and a new
  // supertype that would be fine alone, so it also shows that the refusal keeps the supertype from
  // changing. The last row keeps the supertype, leaving the kind as the only reason to refuse.
  const Case cases[] = {
      {"shared to unshared", true, 2, true, TBS_ST_ERROR,
       "Type cannot be changed from shared to unshared mastership.\n"},
      {"unshared to shared, new supertype", false, 1, true, 0, nullptr},
      {"kind 3", false, 3, false, TBS_ST_EINVAL, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, Vob{});
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t base = 0, other = 0, t = 0;
      CHILD_CHECK_EQ(sttype_create(h, "base", 1, 0, 1, &ev, nullptr, &base), 0);
      CHILD_CHECK_EQ(sttype_create(h, "other", 1, 0, 1, &ev, nullptr, &other), 0);
      CHILD_CHECK_EQ(sttype_create(h, "review", 0, base, c.start_shared ? 1 : 2, &ev, nullptr,
                                   &t),
                     0);
      // Entries and events are counted after the three creations, so that any difference later
      // comes from the redefinition alone.
      const size_t logged = ops(s).size();
      const size_t events = events_on(s, t).size();
      const tbs_dbid_t super = c.new_super ? other : base;
      CHILD_CHECK_EQ(sttype_redefine(h, t, super, c.kind, &ev, nullptr), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        // Nothing changed: the supertype stays, no event, no entry.
        CHILD_CHECK_EQ(super_of(s, t), base);
        CHILD_CHECK_EQ(shared(s, t), c.start_shared);
        CHILD_CHECK_EQ(events_on(s, t).size(), events);
        CHILD_CHECK_EQ(ops(s).size(), logged);
      } else {
        // "review" started unshared under "base", so both values differ from their starting point
        // and neither check can pass by accident.
        CHILD_CHECK_EQ(super_of(s, t), other);
        CHILD_CHECK(shared(s, t));
        const auto after = events_on(s, t);
        CHILD_CHECK_EQ(after.size(), events + 1);
        CHILD_CHECK(after.back().kind == 6 && after.back().op == 35);
        CHILD_CHECK_EQ(after.back().comment, std::string("Changed definition of type."));
        CHILD_CHECK_EQ(ops(s).back(), 106);
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Deletion: the refusals and what is left after each, the removal of the states first, the
// destroy event on the VOB object and the name cache cleared by the type's deletion but not
// by a state's.
TEST_F(SttypeWrite, DeletionAndItsRefusals) {
  struct Case {
    const char *what;
    bool replicated;
    int states;
    int remove_states;
    bool restricted;
    tbs_status_t status;
    const char *message;
    // States expected in the whole VOB after the call. A refusal has to keep the full number, as
    // in the restricted row with remove_states set: 2 before and 2 after.
    int states_left;
  };
  // The first two rows are the same request on both sorts of VOB: states exist and the caller did
  // not ask for their removal. Both are refused, but each with its own message.
  const Case cases[] = {
      {"states, unreplicated", false, 2, 0, false, TBS_ST_ERROR,
       "There are states of type \"review\".\n", 2},
      {"states, replicated", true, 2, 0, false, TBS_ST_ERROR,
       "When removing a type from a replicated VOB, must remove all states of that type .\n", 2},
      {"restricted, no states", false, 0, 0, true, TBS_ST_ERROR,
       "Can't delete state type \"review\" because of references to it in trigger type "
       "restriction lists.\n",
       0},
      // Refused before any state is deleted.
      {"restricted, remove states", true, 2, 1, true, TBS_ST_ERROR,
       "Can't delete state type \"review\" because of references to it in trigger type "
       "restriction lists.\n",
       2},
      {"remove states, replicated", true, 3, 1, false, 0, nullptr, 0},
      {"no states, unreplicated", false, 0, 0, false, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.replicated = c.replicated;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      db_dbid_t base = 0;
      const db_dbid_t t = review(h, &base, c.states);
      CHILD_CHECK(t != 0);
      if (c.restricted) restrict_to(s, t);
      // Two log positions are kept. This one precedes the deletion and new creation of a state
      // below and serves the unreplicated rows, where nothing may be logged at any point. The
      // later one, before, isolates what sttype_delete itself adds.
      const size_t logged = ops(s).size();
      const db_dbid_t vob = vob_object(s);
      const size_t on_vob = events_on(s, vob).size();
      vob_event_info_t ev = record_at(5000);
      // These are copies of the objects, so the name of the first state can still be read after
      // that state has been deleted.
      const std::vector<vobdb::Object> states = of_kind(s, kMtypeState);
      CHILD_CHECK_EQ(map_name_cache_action(h, VOB_CACHE_ENABLE), 0);
      // Rows with states first delete one and create it again under the same name, so the count
      // returns to c.states before the type is deleted, for example 3, 2, 3. The second creation
      // also shows that the deleted state's name is free again.
      if (!states.empty()) {
        map_name_cache_save(h, 4242, 13, "kept");
        CHILD_CHECK(h->name_count > 0);
        CHILD_CHECK_EQ(state_delete(h, states[0].dbid, &ev, nullptr), 0);
        // A state's deletion leaves the name cache alone.
        CHILD_CHECK(h->name_count > 0);
        // Without a place for the new id the call is refused. The next call uses the same name and
        // succeeds, so the refused one has not left a state behind.
        CHILD_CHECK_EQ(state_create(h, states[0].name.c_str(), t, &ev, nullptr, nullptr),
                       TBS_ST_EINVAL);
        tbs_dbid_t again = 0;
        CHILD_CHECK_EQ(state_create(h, states[0].name.c_str(), t, &ev, nullptr, &again), 0);
      }
      const size_t before = ops(s).size();
      // Saved again for the rows without states, which skipped the block above. Without a cached
      // name, finding name_count at 0 after the deletion would prove nothing.
      map_name_cache_save(h, 4242, 13, "kept");
      const tbs_status_t st = sttype_delete(h, t, c.remove_states, &ev, nullptr);
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(int(of_kind(s, kMtypeState).size()), c.states_left);
      const auto events = events_on(s, vob);
      if (c.status != 0) {
        CHILD_CHECK(find(s, t) != nullptr);
        CHILD_CHECK_EQ(ops(s).size(), before);
        CHILD_CHECK(h->name_count > 0);
        return 0;
      }
      CHILD_CHECK(find(s, t) == nullptr);
      CHILD_CHECK_EQ(h->name_count, 0);
      const vobdb::Event &e = events.back();
      CHILD_CHECK(e.kind == 2 && e.op == 6);
      CHILD_CHECK_EQ(e.comment, std::string("Destroyed state type \"review\"."));
      CHILD_CHECK(events.size() > on_vob);
      if (c.replicated) {
        // One removal per state, each its own entry, then the type's.
        const std::vector<int32_t> all = ops(s);
        // Only the entries from sttype_delete onwards are compared, which leaves out those of the
        // setup. For the row with 3 states the expected tail is 128, 128, 128, 105.
        const std::vector<int32_t> tail(all.begin() + long(before), all.end());
        std::vector<int32_t> want(size_t(c.states), 128);
        want.push_back(105);
        CHILD_CHECK(tail == want);
      } else {
        CHILD_CHECK_EQ(ops(s).size(), logged);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Received creations: the current kinds need feature level 2, the legacy ones go at any
// level; the entry's supertype and type are read by oid, and the entry goes to the log as it
// came.
TEST_F(SttypeWrite, ReplayedCreations) {
  struct Case {
    vob_oplog_op_t op;
    vob_feature_level_t level;
    tbs_status_t status;
    const char *label;  // of the refusal
  };
  const Case cases[] = {{155, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW, "mksttype"},
                        {154, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW, "mkstate"},
                        {104, 1, 0, nullptr},
                        {103, 1, 0, nullptr},
                        {155, 8, 0, nullptr},
                        {154, 8, 0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.op << " level " << c.level);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      // open fills in the id and the oid of the same object. Replay is switched on by the oid, and
      // the id is later expected as the master of whatever the entry creates.
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      db_dbid_t root = 0;
      // The types are made before replay is switched on, because they are ordinary local creations
      // with an event record of their own.
      const db_dbid_t t = review(h, &root);
      CHILD_CHECK(t != 0);
      const tbs_oid_t root_oid = find(s, root)->oid, t_oid = find(s, t)->oid;
      const std::vector<int32_t> before = ops(s);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = c.op;
      const bool state = c.op == 154 || c.op == 103;
      // Each kind has its own member of the union, so the one filled has to match d.op. All carry
      // the new object's oid, its name and the oid of what it belongs to: the supertype for a
      // type, the type for a state. The types also carry mastership kind 2.
      switch (c.op) {
        case 155:
          d.u.mksttype = {vobtest::oid(901), const_cast<char *>("Received"), root_oid, 2, {}};
          break;
        case 104:
          d.u.mksttype_v3 = {vobtest::oid(901), const_cast<char *>("Received"), root_oid, 2, {}};
          break;
        case 154:
          d.u.mkstate = {vobtest::oid(901), const_cast<char *>("Received"), t_oid, {}};
          break;
        default:
          d.u.mkstate_v3 = {vobtest::oid(901), const_cast<char *>("Received"), t_oid, {}};
          break;
      }
      objtest::Entry e = received(c.op, d, b_oid);
      tbs_dbid_t made = 99;
      // Name, parent, kind and event record are passed as null or 0, so everything checked on the
      // new object must have come from the entry. The 99 in made shows whether a refused call
      // clears its output.
      const tbs_status_t st = state ? state_create(h, nullptr, 0, nullptr, &e.ent, &made)
                                    : sttype_create(h, nullptr, 0, 0, 0, nullptr, &e.ent, &made);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        CHILD_CHECK(ops(s) == before);
        return 0;
      }
      const vobdb::Object *o = find(s, made);
      CHILD_CHECK(o != nullptr && o->name == "Received" && o->master == b);
      if (state) {
        CHILD_CHECK(o->mtype == kMtypeState && o->type == t);
      } else {
        // Unshared because the entry carries kind 2. The 0 passed as the kind argument plays no
        // part in replay.
        CHILD_CHECK(o->mtype == kMtypeSttype && !shared(s, made));
        CHILD_CHECK_EQ(super_of(s, made), root);
      }
      // Exactly one entry is added, of the kind received. A creation that logged its own entry
      // besides the received one would make the list one too long.
      std::vector<int32_t> want = before;
      want.push_back(int32_t(c.op));
      CHILD_CHECK(ops(s) == want);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.label != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(std::string("Operation \"") + c.label +
                                   "\" not valid while VOB feature level is less than 2."));
    }
  }
}

// A received redefinition applies the entry's mastership and supertype; a received removal of
// a state type always takes the states still here, although a handle in replay stores no
// entry of its own.
TEST_F(SttypeWrite, ReplayedRedefinitionAndRemoval) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open(s, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    db_dbid_t base = 0;
    const db_dbid_t t = review(h, &base, 2);
    CHILD_CHECK(t != 0);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t other = 0;
    // The future supertype is made before replay starts, while the handle still accepts plain
    // arguments and an event record.
    CHILD_CHECK_EQ(sttype_create(h, "other", 1, 0, 1, &ev, nullptr, &other), 0);
    (void)event_info_free(nullptr, &ev);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);

    vob_oplog_data_t mod{};
    mod.op = 106;
    // The members are the type's oid, the new supertype's oid and the mastership kind. "review" is
    // unshared under "base" at this point, so a supertype of "other" and kind 1 change both things
    // checked below.
    mod.u.modsttype = {find(s, t)->oid, find(s, other)->oid, 1};
    objtest::Entry me = received(106, mod, b_oid);
    CHILD_CHECK_EQ(sttype_redefine(h, 0, 0, 0, nullptr, &me.ent), 0);
    CHILD_CHECK_EQ(super_of(s, t), other);
    CHILD_CHECK(shared(s, t));
    CHILD_CHECK_EQ(ops(s).back(), 106);

    vob_oplog_data_t rm{};
    rm.op = 105;
    rm.u.rmsttype.type_oid = find(s, t)->oid;
    objtest::Entry re = received(105, rm, b_oid);
    // Taken after the redefinition, so its 106 is already part of the expected list and only the
    // removal may add to it.
    std::vector<int32_t> want = ops(s);
    // The argument for removing states is 0, which in an ordinary call is refused while states
    // exist. Here both states of "review" go with the type all the same.
    CHILD_CHECK_EQ(sttype_delete(h, 0, 0, nullptr, &re.ent), 0);
    CHILD_CHECK(find(s, t) == nullptr);
    CHILD_CHECK(of_kind(s, kMtypeState).empty());
    // The states still here go without entries of their own: only the received one is logged.
    want.push_back(105);
    CHILD_CHECK(ops(s) == want);
    // The destroy event carries no text of its own in replay.
    const vobdb::Event e = events_on(s, vob_object(s)).back();
    CHILD_CHECK(e.kind == 2 && e.op == 6);
    CHILD_CHECK(e.comment.find("Destroyed state type") == std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The five state types, then their states, while the VOB is being made; nothing for an
// existing VOB; a failure part-way leaves none of them.
TEST_F(SttypeWrite, PredefinedStateTypesAndStates) {
  struct Case {
    int32_t before;
    size_t fail_at;  // the creation that fails (0: none)
  };
  // The failing creation is counted across both calls. Number 2 is the second state type, and
  // number 7 comes after the five types and is the second state. The -1 stands for a VOB still
  // being made, the 1 for an existing one.
  for (const Case c : {Case{-1, 0}, Case{1, 0}, Case{-1, 2}, Case{-1, 7}}) {
    SCOPED_TRACE(testing::Message() << "level before " << c.before << " fail " << c.fail_at);
    const int32_t before = c.before;
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, Vob{});
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      // The literal replaces the record's comment so that the checks on event texts show the
      // predefined comments being used and not the caller's. The original pointer has to be put
      // back before event_info_free, since the literal is not the record's to free.
      char *const held = ev.comment;
      ev.comment = const_cast<char *>("caller's own");
      if (c.fail_at != 0) s.db.inject_nth(334, c.fail_at, 7);
      tbs_status_t st = sttype_define_default(h, before, 8, &ev);
      // The states need the types made by the first call, so they are attempted only if it
      // succeeded. This also keeps the first call's failure status from being overwritten.
      if (st == 0) st = state_define_default(h, before, 8, &ev);
      ev.comment = held;
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(st != 0, c.fail_at != 0);
      // With failure 7 the first call has already finished, so its five types remain. The second
      // call had made one state before it failed, and that state must be gone together with its
      // registration under number 46.
      if (c.fail_at > 5) {
        // The state types stay; no state does.
        CHILD_CHECK_EQ(of_kind(s, kMtypeSttype).size(), 5u);
        CHILD_CHECK(of_kind(s, kMtypeState).empty());
        CHILD_CHECK_EQ(wk_of(s, 46), 0);
        return 0;
      }
      // Two different outcomes share these checks: an existing VOB, where both calls succeed
      // without doing anything, and failure 2, where the one type already made is undone along
      // with its log entry and its registration.
      if (before != -1 || c.fail_at != 0) {
        CHILD_CHECK(of_kind(s, kMtypeSttype).empty() && of_kind(s, kMtypeState).empty());
        CHILD_CHECK_EQ(wk_of(s, 37), 0);
        CHILD_CHECK(ops(s).empty());
        return 0;
      }
      struct Want {
        uint32_t type_number;
        const char *type_name, *type_comment;
        uint32_t number;
        const char *name, *comment;
      };
      const Want wants[] = {
          {37, "waiting",
           "Predefined state type to represent work that is not yet started\nand is waiting for "
           "dependencies to be satisfied.",
           46, "Waiting", "Predefined state of type \"waiting\"."},
          {45, "ready",
           "Predefined state type to represent work that is not yet started\nfor which all "
           "dependencies have been satisfied.",
           47, "Ready", "Predefined state of type \"ready\"."},
          {38, "active", "Predefined state type to represent activities that are in progress.",
           48, "Active", "Predefined state of type \"active\"."},
          {39, "complete", "Predefined state type to represent activities that are finished.",
           49, "Complete", "Predefined state of type \"complete\"."},
          {40, "abandoned",
           "Predefined state type to represent activities that have been dropped.", 50,
           "Abandoned", "Predefined state of type \"abandoned\"."},
      };
      // Objects are looked up by their registered number and then checked by name, which ties the
      // two together. Each state must also point to the type of its own row, so a state attached
      // to the wrong predefined type is caught.
      for (const Want &w : wants) {
        const db_dbid_t t = wk_of(s, w.type_number);
        const vobdb::Object *o = find(s, t);
        CHILD_CHECK(o != nullptr && o->mtype == kMtypeSttype && o->name == w.type_name);
        CHILD_CHECK(shared(s, t));
        CHILD_CHECK_EQ(super_of(s, t), 0);
        CHILD_CHECK(!events_on(s, t).empty());
        CHILD_CHECK_EQ(events_on(s, t).front().comment, std::string(w.type_comment));
        const db_dbid_t st = wk_of(s, w.number);
        const vobdb::Object *so = find(s, st);
        CHILD_CHECK(so != nullptr && so->mtype == kMtypeState && so->name == w.name);
        CHILD_CHECK_EQ(so->type, t);
        CHILD_CHECK(!events_on(s, st).empty());
        CHILD_CHECK_EQ(events_on(s, st).front().comment, std::string(w.comment));
      }
      // Five creations of each, in the order of the table; no entry for the registrations.
      CHILD_CHECK(ops(s) ==
                  (std::vector<int32_t>{155, 155, 155, 155, 155, 154, 154, 154, 154, 154}));
      // "ready" has number 45 but must come second, between 37 and 38, so the order checked is
      // that of the table and not that of the numbers.
      std::vector<std::string> order;
      for (const auto &o : of_kind(s, kMtypeSttype)) order.push_back(o.name);
      CHILD_CHECK(order == (std::vector<std::string>{"waiting", "ready", "active", "complete",
                                                     "abandoned"}));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A supertype that is no state type: refused while "vob/sttype" traces at level 1, not
// looked at otherwise.
TEST_F(SttypeWrite, KindCheckOnlyWhileTraced) {
  // The untraced pass comes first, so the event log cannot yet hold the refusal of the traced pass
  // when its absence is checked.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, Vob{});
      CHILD_CHECK(h != nullptr);
      const db_dbid_t trtype = object(s.db, s.vob, kMtypeTrtype, vobtest::oid(7701), "TR");
      vob_event_info_t ev = record_at(5000);
      // Tracing is on for this one call and turned off right after it, before any check can end
      // the body early, so that no other call runs under it.
      namedwtest::tracing("vob/sttype", traced);
      tbs_dbid_t t = 99;
      const tbs_status_t st = sttype_create(h, "odd", 0, trtype, 1, &ev, nullptr, &t);
      namedwtest::tracing("vob/sttype", false);
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(st, traced ? TBS_ST_ERROR : 0);
      // Untraced, the trigger type is accepted as a supertype and "odd" is created, giving 1.
      // Traced, the refusal leaves no state type at all.
      CHILD_CHECK_EQ(of_kind(s, kMtypeSttype).size(), traced ? 0u : 1u);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(),
                  HasSubstr("Operation \"sttype_create\" not supported for object of type"));
    } else {
      EXPECT_THAT(event_log(), Not(HasSubstr("Operation \"sttype_create\" not supported")));
    }
  }
}

}  // namespace sttype_w_test
}  // namespace
