// Branch types through the real client against hostA's database stand-in: the branch cursor
// and the existence test, the guard of a type, creation in each form with its replay,
// redefinition, deletion with and without its branches, and "main".  Checks that depend on
// tracing run with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc_fixture.h"
#include "hlink_fixture.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/brtype.h"
#include "vob/object/event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace brtype_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinktest::Arrow;
using objtest::Entry;
using objtest::entry_of;
using vobtest::Servers;

// Object kinds as the database rows store them. kLbtype also serves as the wrong kind: the tests
// hand a label type to branch type calls to see whether the kind check answers.
constexpr vob_mtype_t kBrtype = 14, kLbtype = 20, kBranch = 11, kStream = 39;
// Flag word of the VOB itself. family() ORs it in when the VOB is to be replicated, and without it
// the tests expect an empty oplog.
constexpr uint32_t kReplicated = 0x40;
// Unlike its neighbours this is a flag of a type object, not of the VOB: it marks a branch type
// that may have a guard.
constexpr uint32_t kGuarded = 0x2000;
// VOB flags again. The guard tests expect a guard to be found when both are set, and not with
// kProcessVob alone.
constexpr uint32_t kProcessVob = 0x20000, kLightweight = 0x100000;
// The last oplog id of B that L has seen. The next entry from B must therefore carry 6; 5 counts
// as already done and 7 leaves a gap.
constexpr uint32_t kRecorded = 5;

// Sets subsystem and verbosity together, so switching off clears both and leaves nothing behind
// from an earlier traced run.
void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/brtype" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

// The replicas of a family: L (local) and B; L's row holds kRecorded for B.
struct Family {
  db_dbid_t L = 0, B = 0;
  // Oplog entries and map_set_replay name a replica by oid, while epoch rows and object masters
  // use the database id, so the family keeps both for B.
  tbs_oid_t oid_b{};
};

// A decoded oplog entry.
struct Logged {
  vob_oplog_data_t data{};
  // Starts null so that the destructor has a defined value to pass on when the log was empty and
  // nothing was decoded.
  vob_oplog_data_t *decoded = nullptr;
  db_dbid_t replica = 0;
  std::vector<db_dbid_t> events;
  Logged() = default;
  // The destructor frees decoded, so a copy would hold the same pointer and free it a second time.
  Logged(const Logged &) = delete;
  Logged &operator=(const Logged &) = delete;
  ~Logged() { (void)oplog_decode_free(&decoded); }
};

// Shared set-up and lookups for the tests below. Each lookup takes the database lock for itself
// and hands back a copy or a plain value, so results stay usable after the lock is gone. A test
// that holds the lock itself reads s.vob directly and does not call these helpers meanwhile.
class BranchTypes : public hlinktest::HlinkTest {
 protected:
  // A VOB of `level` (replicated unless told) with L and B and the local replica set.
  static Family family(Servers &s, vob_feature_level_t level, bool replicated = true,
                       uint32_t vob_flags = 0) {
    // With replicated false only the flag is missing: both replicas and the epoch row are still
    // made, so an unreplicated VOB differs from a replicated one in that flag alone.
    level_vob(s, level, (replicated ? kReplicated : 0) | vob_flags);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      // Row L, column B. The replay tests read the same cell back as epoch_rows[L][B] and expect
      // it to move from 5 to 6.
      fx.epoch(f.L, f.B, kRecorded);
      f.oid_b = s.vob->find(f.B)->oid;
    }
    // Well-known object 21 names the local replica. It is set after the block above has ended,
    // when the lock is free again.
    set_wk(s, 21, f.L);
    return f;
  }
  // Gives a default Object for an id that does not exist, so a caller that needs to tell the two
  // apart must ask exists().
  static vobdb::Object get(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(id);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static bool exists(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    return s.vob->find(id) != nullptr;
  }
  static size_t entries(Servers &s) {
    auto g = s.db.lock();
    return s.vob->oplog.size();
  }
  // The last entry of the log, decoded; false when there is none.
  static bool last_entry(Servers &s, Logged &out) {
    // The log is ordered by key, so rbegin() is the newest entry. Replica and events are copied
    // out while the lock is held, and the payload is decoded under it too; a payload that does not
    // decode gives false just like an empty log.
    auto g = s.db.lock();
    if (s.vob->oplog.empty()) return false;
    const vobdb::OplogEntry &e = s.vob->oplog.rbegin()->second;
    out.replica = e.replica;
    out.events = e.events;
    return oplog_decode_data(e.payload.data(), e.payload.size(), &out.data, &out.decoded) == 0;
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  // Gives 0 when there is no such name, which lets callers use the result as a yes or no as well
  // as an id.
  static db_dbid_t named(Servers &s, vob_mtype_t m, const std::string &name) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find_name(m, name);
    return o != nullptr ? o->dbid : 0;
  }
  // One value for the state of the VOB. Taken before and after a call, it shows that a refused
  // operation left nothing changed without listing what might have.
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
};

// The branches of a type in batches, of all elements or one; the existence test; a cursor
// closes on its own at the end; a wrong element kind is refused only while tracing.
TEST_F(BranchTypes, BranchesOfATypeByElementAndExistence) {
  for (const bool traced : {true, false}) {
    const auto r = with_vob([&](Servers &s) {
      (void)family(s, 8, false);
      db_dbid_t dev = 0, idle = 0, e1 = 0, lb = 0;
      std::vector<db_dbid_t> all, of_e1;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        auto a = fx.element("a.c", 2);
        auto b = fx.element("b.c", 1);
        e1 = a.element;
        // One branch on each version of a.c, so the element filter has two matches to return out
        // of three branches in all.
        of_e1 = {fx.branch(a.versions[0], "dev"), fx.branch(a.versions[1], "dev")};
        all = of_e1;
        all.push_back(fx.branch(b.versions[0], "dev"));
        dev = fx.type(kBrtype, "dev");
        idle = fx.type(kBrtype, "idle");
        lb = fx.type(kLbtype, "REL");
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      // Collects what the cursor yields in batches of two. Three branches need more than one
      // batch, so the walk over all elements also covers resuming an open cursor.
      auto walk = [&](tbs_dbid_t element, std::vector<db_dbid_t> *got) -> tbs_status_t {
        ob_cursor_t *cursor = nullptr;
        tbs_status_t st = 0;
        do {
          tbs_dbid_t batch[2] = {};
          int32_t n = -1;
          st = brtype_next_objs(h, dev, element, &cursor, 2, batch, &n);
          // A null cursor after the call means the end. It must be tested here, because passing
          // the null cursor in again would start a new walk. The batch of that last call is
          // dropped, so the comparison with all fails if rows ever arrive together with the
          // closing of the cursor.
          if (st != 0 || cursor == nullptr) break;
          got->insert(got->end(), batch, batch + n);
        } while (true);
        // After an error the loop can leave with the cursor still open; closing it here keeps the
        // later open_cursors check at 0.
        if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
        return st;
      };
      std::vector<db_dbid_t> got;
      // Element 0 means no filter. The vectors are compared as they are, so the branches must also
      // come back in the order in which they were made.
      CHILD_CHECK_EQ(walk(0, &got), 0);
      CHILD_CHECK(got == all);
      got.clear();
      CHILD_CHECK_EQ(walk(e1, &got), 0);
      CHILD_CHECK(got == of_e1);
      // Starts at -1, which is neither of the two answers, so an output left unwritten shows up in
      // the checks for 1 and 0.
      int exist = -1;
      CHILD_CHECK_EQ(brtype_branches_exist(h, dev, &exist), 0);
      CHILD_CHECK_EQ(exist, 1);
      CHILD_CHECK_EQ(brtype_branches_exist(h, idle, &exist), 0);
      CHILD_CHECK_EQ(exist, 0);
      // Both walks ran to their end and both existence tests have returned, so nothing may still
      // hold a cursor on this handle.
      CHILD_CHECK_EQ(h->open_cursors, 0);
      // A label type given as the element: refused here while tracing, else the database's
      // answer; a label type as the type likewise.
      got.clear();
      const tbs_status_t wrong = walk(lb, &got);
      CHILD_CHECK(wrong != 0);
      if (traced) CHILD_CHECK_EQ(wrong, TBS_ST_ERROR);
      const tbs_status_t as_type = brtype_branches_exist(h, lb, &exist);
      if (traced) CHILD_CHECK_EQ(as_type, TBS_ST_ERROR);
      // Without tracing the label type passes as the type argument: the call succeeds instead of
      // reporting a wrong kind.
      if (!traced) CHILD_CHECK_EQ(as_type, 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("not supported for object of type \"label type\""));
    }
  }
}

// An event record of this process with comment `comment`.
struct Record {
  vob_event_info_t info{};
  std::string text;
  // The text is copied into the record, since info.comment needs a writable buffer that lives as
  // long as the record does.
  explicit Record(const char *comment = "c") : text(comment) {
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
    info.comment = text.data();
  }
  // info.comment points into this object's own string, so a copy would point into the other record
  // and free the same info again.
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  ~Record() {
    // The comment belongs to text. It is detached first so that event_info_free is not handed a
    // pointer into the string.
    info.comment = nullptr;
    (void)event_info_free(nullptr, &info);
  }
};

// Creation logs the newest form the level allows, with the requested name; an unreplicated
// VOB logs nothing; a global type below level 1 is refused.
TEST_F(BranchTypes, CreationFormsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    int32_t globalness;
    tbs_status_t status;
    vob_oplog_op_t op;  // 0: no entry
  };
  // Going down the first three rows, levels 2, 1 and 0 give entry forms 142, 82 and 9. The fourth
  // row succeeds but logs nothing because the VOB is not replicated, and the last asks for a
  // global type at level 0.
  const Case cases[] = {
      {2, true, 1, 0, 142}, {1, true, 0, 0, 82},  {0, true, 0, 0, 9},
      {8, false, 0, 0, 0},  {0, true, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " globalness " << k.globalness);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level, k.replicated);
      // The tests that expect a write to go through start the mapper and the VOB server. Both are
      // held in locals so that they last until the lambda returns.
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      Record ev;
      // Starts at a value other than 0, so that the refused case proves the call itself clears the
      // output.
      tbs_dbid_t made = 99;
      // A null entry makes this the caller's own creation: name, occurs and globalness come from
      // the arguments and the event from ev.
      CHILD_CHECK_EQ(brtype_create(h, "rel", 2, k.globalness, 0, &ev.info, nullptr, &made),
                     k.status);
      // Checked before the results split, because neither a success nor a refusal may leave a
      // transaction open on the handle.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(made, 0u);
        CHILD_CHECK_EQ(named(s, kBrtype, "rel"), 0u);
        CHILD_CHECK_EQ(entries(s), 0u);
        return 0;
      }
      const vobdb::Object t = get(s, made);
      CHILD_CHECK_EQ(t.mtype, kBrtype);
      CHILD_CHECK_EQ(t.name, std::string("rel"));
      CHILD_CHECK_EQ(t.occurs, 2);
      // Holds for the unreplicated row as well: the local replica is recorded as master there too.
      CHILD_CHECK_EQ(t.master, f.L);
      // Flag 0x4000 on the stored type follows globalness 1. Of the rows that succeed, only the
      // first expects it.
      CHILD_CHECK_EQ(t.flags & 0x4000u, k.globalness == 1 ? 0x4000u : 0u);
      if (k.op == 0) {
        CHILD_CHECK_EQ(entries(s), 0u);
        return 0;
      }
      Logged e;
      CHILD_CHECK(last_entry(s, e));
      CHILD_CHECK_EQ(e.data.op, k.op);
      CHILD_CHECK_EQ(e.replica, f.L);
      // Each form keeps its name in its own member of the union, so the member has to be picked by
      // the op that was checked above.
      const char *name = k.op == 142  ? e.data.u.mkbrtype.name_p
                         : k.op == 82 ? e.data.u.mkbrtype_v3.name_p
                                      : e.data.u.mkbrtype_v2.name_p;
      CHILD_CHECK_EQ(std::string(name), std::string("rel"));
      // The oid comparison counts for op 9 alone; for 82 and 142 the second half makes the check
      // pass.
      CHILD_CHECK(std::memcmp(&e.data.u.mkbrtype_v2.brtype_oid, &t.oid, sizeof t.oid) == 0 ||
                  k.op != 9);
      if (k.op == 142) CHILD_CHECK_EQ(int32_t(e.data.u.mkbrtype.globalness), 1);
      // A creation entry refers to exactly one event, and to a real one: its id is not 0.
      CHILD_CHECK_EQ(e.events.size(), 1u);
      CHILD_CHECK(e.events[0] != 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.status == TBS_ST_FEATURE_LEVEL_TOO_LOW) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"create global branch type\" not valid while VOB "
                                   "feature level is less than 1."));
    }
  }
}

// The shared name space: a label type's name is refused here; in replay a clash takes a name
// generated from the entry's replica, with a warning, and the entry is logged as received.
TEST_F(BranchTypes, NamesClashWithLabelTypes) {
  for (const bool replay : {false, true}) {
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 8);
      (void)seed(s, kLbtype, "REL");
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tbs_dbid_t made = 0;
      // The caller's own creation is refused outright, since a user can choose another name. A
      // replayed one cannot be turned away like that and goes on below.
      if (!replay) {
        Record ev;
        CHILD_CHECK_EQ(brtype_create(h, "REL", 1, 0, 0, &ev.info, nullptr, &made), TBS_ST_ERROR);
        CHILD_CHECK_EQ(named(s, kBrtype, "REL"), 0u);
        return 0;
      }
      // An entry as B would send it, with id 6, the next one L expects. Its name is already taken
      // here by the label type.
      vob_oplog_data_t d{};
      d.op = 142;
      d.u.mkbrtype.brtype_oid = vobtest::oid(300);
      d.u.mkbrtype.name_p = const_cast<char *>("REL");
      d.u.mkbrtype.occurs = 1;
      Entry e = entry_of(142, d, f.oid_b, kRecorded + 1);
      // The handle is put into replay for B before the call. The direct arguments are then left
      // null or 0, because name, occurs and oid come from the entry.
      CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      CHILD_CHECK_EQ(brtype_create(h, nullptr, 0, 0, 0, nullptr, &e.ent, &made), 0);
      const vobdb::Object t = get(s, made);
      CHILD_CHECK(t.name != "REL" && t.name.find("REL") != std::string::npos);
      // "REL" holds no B, so finding that letter shows that the name of the replica went into the
      // generated name.
      CHILD_CHECK(t.name.find('B') != std::string::npos);
      // The type belongs to the replica that created it, not to the one that replays the entry.
      CHILD_CHECK_EQ(t.master, f.B);
      auto g = s.db.lock();
      // The stored bytes equal the received ones, so the log keeps the name "REL" although the
      // local object now has another.
      CHILD_CHECK(s.vob->oplog.rbegin()->second.payload == e.bytes);
      CHILD_CHECK_EQ(s.vob->epoch_rows[f.L][f.B], kRecorded + 1);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (replay) {
      EXPECT_THAT(r.err, HasSubstr("To avoid name conflict, generated name"));
    } else {
      EXPECT_THAT(r.err, HasSubstr("Cannot define branch type with the same name as a label "
                                   "type: \"REL\"."));
    }
  }
}

// Refused replays change nothing: the id already done, a gap, an unknown replica, the null
// replica, another kind, a form above the level.
TEST_F(BranchTypes, ReplayedCreationsRefused) {
  enum Which { kSame, kGap, kUnknown, kNull, kOtherKind, kAboveLevel };
  struct Case {
    Which which;
    tbs_status_t status;
    const char *message;
  };
  // Three rows fail with the same TBS_ST_ERROR. They are told apart further down, the gap by its
  // message and the other two by the event log.
  const Case cases[] = {
      {kSame, TBS_ST_REPLAY_ALREADY_DONE, nullptr},
      {kGap, TBS_ST_ERROR, "Nonsequential oplog ids detected: expected this oplog id to be 6."},
      {kUnknown, TBS_ST_REPLAY_MISSING_INPUT, nullptr},
      {kNull, TBS_ST_ERROR, nullptr},
      {kOtherKind, TBS_ST_ERROR, nullptr},
      {kAboveLevel, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v4 branch type create\" not valid while VOB feature level is less than 2."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.which));
    const auto r = with_vob([&](Servers &s) {
      // Level 1 is just below what form 142 needs; the other rows use level 8 so that the level
      // cannot be what refuses them.
      const Family f = family(s, k.which == kAboveLevel ? 1 : 8);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t d{};
      d.op = 142;
      d.u.mkbrtype.brtype_oid = vobtest::oid(301);
      d.u.mkbrtype.name_p = const_cast<char *>("dev");
      d.u.mkbrtype.occurs = 2;
      // An all-zero oid stands for the null replica. f.oid_b serves for the rows whose fault lies
      // elsewhere.
      const tbs_oid_t none{};
      const tbs_oid_t &replica = k.which == kUnknown ? vobtest::oid(302)
                                 : k.which == kNull  ? none
                                                     : f.oid_b;
      // kSame gives 5 and kGap gives 7. The others get the expected 6, so that the sequence check
      // does not refuse them before the reason under test.
      const uint32_t id = k.which == kSame ? kRecorded : k.which == kGap ? kRecorded + 2
                                                                         : kRecorded + 1;
      // For kOtherKind the entry is built as a redefinition, 88, while the data inside still has
      // op 142.
      Entry e = entry_of(k.which == kOtherKind ? 88 : 142, d, replica, id);
      const uint64_t before = digest(s);
      tbs_dbid_t made = 7;
      CHILD_CHECK_EQ(brtype_create(h, nullptr, 0, 0, 0, nullptr, &e.ent, &made), k.status);
      // made started at 7, so a 0 here was written by the refused call.
      CHILD_CHECK_EQ(made, 0u);
      CHILD_CHECK_EQ(digest(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
    if (k.which == kOtherKind || k.which == kNull) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// A branch type "dev" of `occurs` mastered by `master`, owned by the caller, with `branches`
// branches (one element each).
db_dbid_t dev_type(Servers &s, db_dbid_t master, vob_occurs_t occurs, int branches) {
  // The caller's SIDs become the type's owner below; the fixture's own owner, occurs and master
  // are all overwritten.
  credutl_sid_credentials_t me{};
  (void)credutl_get_sid_credentials(&me);
  auto g = s.db.lock();
  vobdb::Fixture fx(*s.vob);
  const db_dbid_t dev = fx.type(kBrtype, "dev");
  s.vob->modify(dev, [&](vobdb::Object &o) {
    o.occurs = occurs;
    o.master = master;
    o.fstat.usid = me.usid;
    o.fstat.gsid = me.gsid;
  }, true);
  // With branches at 2 this makes e0.c and e1.c, each with one version that carries one "dev"
  // branch.
  for (int i = 0; i < branches; ++i) {
    auto e = fx.element("e" + std::to_string(i) + ".c", 1);
    (void)fx.branch(e.versions[0], "dev");
  }
  return dev;
}

// Occurs made stricter only without branches; the modify event and the entry by level; a
// replayed redefinition writes no text.
TEST_F(BranchTypes, RedefinitionRulesEventAndEntry) {
  struct Case {
    vob_feature_level_t level;
    vob_occurs_t from, to;
    int branches;
    tbs_status_t status;
    vob_oplog_op_t op;
    // Rows that keep 3 expect flag 0x4000 to stay clear, while 1 asks for a global type and, at
    // level 8, sets the flag.
    int32_t globalness = 3;
  };
  // A lower occurs is the stricter one: 2 to 1 is refused with one branch and accepted with none,
  // while 1 to 2 passes even with two branches. A redefinition is logged as 88 at level 8 and as
  // 12 at level 0.
  const Case cases[] = {
      {8, 2, 1, 1, TBS_ST_ERROR, 0},
      {8, 2, 1, 0, 0, 88},
      {0, 1, 2, 2, 0, 12},
      {8, 1, 1, 0, 0, 88, 1},
      {0, 1, 1, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW, 0, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.from << "->" << k.to << " branches " << k.branches);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level);
      const db_dbid_t dev = dev_type(s, f.L, k.from, k.branches);
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      Record ev("c");
      // The type is named by its id and the entry is null, so this is the caller's own change,
      // recorded with the event in ev.
      CHILD_CHECK_EQ(brtype_redefine(h, dev, k.to, k.globalness, &ev.info, nullptr, 0),
                     k.status);
      CHILD_CHECK_EQ(get(s, dev).flags & 0x4000u,
                     k.globalness == 1 && k.status == 0 ? 0x4000u : 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // A refusal must leave the old value in place, not just return an error.
      CHILD_CHECK_EQ(get(s, dev).occurs, k.status == 0 ? k.to : k.from);
      const auto evs = events_of(s, dev);
      if (k.status != 0) {
        CHILD_CHECK(evs.empty());
        CHILD_CHECK_EQ(entries(s), 0u);
        return 0;
      }
      // dev_type leaves no event on the type, as the empty list of the refused rows shows, so the
      // single event here comes from the redefinition.
      CHILD_CHECK_EQ(evs.size(), 1u);
      CHILD_CHECK_EQ(evs[0].kind, 6);
      CHILD_CHECK_EQ(evs[0].op, 35);
      // The generated sentence has no lower-case c, so this check can only be met by the caller's
      // own comment, which must be kept next to the generated text.
      CHILD_CHECK(evs[0].comment.find("c") != std::string::npos);
      CHILD_CHECK(evs[0].comment.find("Changed definition of type.") != std::string::npos);
      Logged e;
      CHILD_CHECK(last_entry(s, e));
      CHILD_CHECK_EQ(e.data.op, k.op);
      CHILD_CHECK_EQ(k.op == 88 ? e.data.u.modbrtype.occurs : e.data.u.modbrtype_v2.occurs, k.to);
      // Globalness is checked in the newer form only, and it is logged as it was passed: 3 stays 3
      // and 1 stays 1.
      if (k.op == 88) CHILD_CHECK_EQ(int32_t(e.data.u.modbrtype.globalness), k.globalness);
      // The entry must list the very event stored on the type, which ties log and history
      // together.
      CHILD_CHECK(e.events == std::vector<db_dbid_t>{evs[0].dbid});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.status == TBS_ST_ERROR) {
      EXPECT_THAT(r.err, HasSubstr("Can't make constraint stricter if branches of type exist."));
    }
    if (k.status == TBS_ST_FEATURE_LEVEL_TOO_LOW) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"modify global branch type\" not valid while "
                                   "VOB feature level is less than 1."));
    }
  }
  // The replayed case runs apart from the table because its input comes from an entry and its
  // event must lack the generated text.
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    const db_dbid_t dev = dev_type(s, f.L, 1, 0);
    auto mapper = mapper_on_a();
    auto owner = vob_server();
    CHILD_CHECK(mapper != nullptr && owner != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_oplog_data_t d{};
    d.op = 88;
    // The entry names the type by oid. The call below passes 0 as the type id and leaves it to the
    // entry to find the object.
    d.u.modbrtype.brtype_oid = get(s, dev).oid;
    d.u.modbrtype.occurs = 2;
    Entry e = entry_of(88, d, f.oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
    // The type is mastered by L, yet the change received from B is accepted in replay.
    CHILD_CHECK_EQ(brtype_redefine(h, 0, 0, 3, nullptr, &e.ent, 0), 0);
    CHILD_CHECK_EQ(get(s, dev).occurs, 2);
    const auto evs = events_of(s, dev);
    CHILD_CHECK_EQ(evs.size(), 1u);
    CHILD_CHECK(evs[0].comment.find("Changed definition") == std::string::npos);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Deletion: the replicated refusal without remove-all, the branches that stay, the event on
// the VOB object and the entry; remove-all deletes the branches and then the type; a trigger
// type's reference refuses before any branch is touched.
TEST_F(BranchTypes, DeletionRefusalsEventAndRemoveAll) {
  enum Trigger { kNone, kRestricts };
  struct Case {
    bool replicated;
    int branches;
    int remove_all;
    Trigger trigger;
    tbs_status_t status;
    const char *message;
    vob_feature_level_t level = 8;
  };
  // The first row has no branches at all, so its refusal comes from replication alone. Its
  // counterpart with remove-all succeeds at level 8 and at level 0; the last row has remove-all
  // set and is still stopped, by the trigger type.
  const Case cases[] = {
      {true, 0, 0, kNone, TBS_ST_ERROR,
       "Must specify -rmall when removing branch types in a replicated vob."},
      {false, 0, 0, kNone, 0, nullptr},
      {true, 0, 1, kNone, 0, nullptr},
      {true, 0, 1, kNone, 0, nullptr, 0},
      {false, 1, 0, kNone, TBS_ST_ERROR, "There are branches of type \"dev\"."},
      {false, 1, 1, kNone, 0, nullptr},
      {false, 1, 1, kRestricts, TBS_ST_ERROR,
       "Can't delete branch type \"dev\" because of references to it in trigger type "
       "restriction lists."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "replicated " << k.replicated << " branches "
                                    << k.branches << " rmall " << k.remove_all << " level "
                                    << k.level);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level, k.replicated);
      const db_dbid_t dev = dev_type(s, f.L, 2, k.branches);
      // Makes a trigger type "T" whose restriction list names dev. The seed call comes before the
      // lock is taken for the row.
      if (k.trigger == kRestricts) {
        const db_dbid_t t = seed(s, 17, "T");
        vobdb::TypeRows::Trtype row;
        row.kind = 1;
        row.restrictions = {{kBrtype, dev}};
        auto g = s.db.lock();
        s.vob->types.trtypes[t] = row;
      }
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Read before the deletion: afterwards get() would return a default Object and the
      // comparison with the entry would have nothing to go by.
      const tbs_oid_t oid = get(s, dev).oid;
      const db_dbid_t vob_object = s.vob->vob_object();
      Record ev("c");
      CHILD_CHECK_EQ(brtype_delete(h, dev, k.remove_all, &ev.info, nullptr, 0), k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // The type must be gone exactly when the call succeeded.
      CHILD_CHECK_EQ(exists(s, dev), k.status != 0);
      // The event is looked for on the VOB object, since the type that it tells of no longer
      // exists to carry it.
      const auto evs = events_of(s, vob_object);
      if (k.status != 0) {
        CHILD_CHECK(evs.empty());
        CHILD_CHECK_EQ(entries(s), 0u);
        return 0;
      }
      CHILD_CHECK_EQ(evs.size(), 1u);
      CHILD_CHECK_EQ(evs[0].kind, 2);
      CHILD_CHECK_EQ(evs[0].op, 6);
      CHILD_CHECK(evs[0].comment.find("Destroyed branch type \"dev\".") != std::string::npos);
      if (!k.replicated) {
        CHILD_CHECK_EQ(entries(s), 0u);
        return 0;
      }
      Logged e;
      CHILD_CHECK(last_entry(s, e));
      // The last entry is the removal of the type itself, op 10, at either level. The removal of
      // its branches, where it is logged, comes before it.
      CHILD_CHECK_EQ(e.data.op, 10);
      CHILD_CHECK(std::memcmp(&e.data.u.rmbrtype.type_oid, &oid, sizeof oid) == 0);
      CHILD_CHECK(e.events == std::vector<db_dbid_t>{evs[0].dbid});
      // Below level 1 the whole removal has its own entry first, naming no event.
      CHILD_CHECK_EQ(entries(s), k.level < 1 ? 2u : 1u);
      if (k.level < 1) {
        auto g = s.db.lock();
        const vobdb::OplogEntry &first = s.vob->oplog.begin()->second;
        vob_oplog_data_t rmall{};
        vob_oplog_data_t *decoded = nullptr;
        CHILD_CHECK_EQ(
            oplog_decode_data(first.payload.data(), first.payload.size(), &rmall, &decoded), 0);
        CHILD_CHECK_EQ(rmall.op, 11);
        CHILD_CHECK(std::memcmp(&rmall.u.rmall_of_brtype_v2.type_oid, &oid, sizeof oid) == 0);
        // One event slot holding id 0, which is not the same as an empty list.
        CHILD_CHECK(first.events == std::vector<db_dbid_t>{0});
        (void)oplog_decode_free(&decoded);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
  }
}

// "main" when a VOB is made: occurs 1, well-known object 3, its comment; other level
// changes make nothing.
TEST_F(BranchTypes, MainOnlyWhenTheVobIsMade) {
  struct Case {
    int32_t current, level;
    bool made;
  };
  // Only a current level of -1 stands for a VOB being made. The levels are plain arguments here:
  // the VOB under test is at level 8 in all three runs.
  for (const Case &k : {Case{-1, 8, true}, Case{1, 2, false}, Case{2, 8, false}}) {
    const auto r = with_vob([&](Servers &s) {
      (void)family(s, 8, false);
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // An empty comment, so the text found on the event further down must have been supplied by
      // the call.
      Record ev("");
      CHILD_CHECK_EQ(brtype_define_default(h, k.current, k.level, &ev.info), 0);
      const db_dbid_t main = named(s, kBrtype, "main");
      CHILD_CHECK_EQ(main != 0, k.made);
      if (!k.made) return 0;
      CHILD_CHECK_EQ(get(s, main).occurs, 1);
      {
        auto g = s.db.lock();
        // wk() gives a null pointer when the slot is not set, so that is tested before the id is
        // read.
        const db_dbid_t *wk = s.vob->wk(3);
        CHILD_CHECK(wk != nullptr && *wk == main);
      }
      const auto evs = events_of(s, main);
      CHILD_CHECK(!evs.empty());
      CHILD_CHECK(evs[0].comment.find("Predefined branch type used to represent the main "
                                      "branch of elements.") != std::string::npos);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The guard of a branch type: only a guarded type is looked at, only an end in a process VOB
// of the lightweight model guards, and only that refuses the deletion.
TEST_F(BranchTypes, GuardsInProcessVobsOfTheLightweightModel) {
  struct Case {
    uint32_t vob_flags;
    bool flagged, linked;
    bool found, cleared;  // the outputs: the guard, or set to none
  };
  // Three outcomes are kept apart. Without the type's flag or without the lightweight model the
  // outputs stay untouched; a flagged type with a link gives the guard; a flagged type without a
  // link sets both outputs to none.
  const Case cases[] = {
      {kProcessVob | kLightweight, false, true, false, false},
      {kProcessVob, true, true, false, false},
      {kProcessVob | kLightweight, true, true, true, false},
      {kProcessVob | kLightweight, true, false, false, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.vob_flags << " flagged " << k.flagged
                                    << " linked " << k.linked);
    const auto r = with_vob([&](Servers &s) {
      (void)family(s, 8, false, k.vob_flags);
      const db_dbid_t dev = seed(s, kBrtype, "dev", k.flagged ? kGuarded : 0);
      const db_dbid_t stream = seed(s, kStream, "s1");
      const db_dbid_t guard_type = seed(s, 16, "IndependentGuard");
      // Well-known object 26 points to the hyperlink type whose links count as guards.
      set_wk(s, 26, guard_type);
      if (k.linked) {
        // The link runs from the stream to the branch type with both ends in this VOB, so the
        // stream is the guard that the lookup should return.
        Arrow a;
        a.type = guard_type;
        a.hlink_vob = s.vob_oid;
        a.hlink = vobtest::oid(500);
        a.from_vob = s.vob_oid;
        a.from_obj = get(s, stream).oid;
        a.to_vob = s.vob_oid;
        a.to_obj = get(s, dev).oid;
        arrow(s.db, s.vob, 7100, a, dev, false);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Start values that no lookup would return: a pointer that is not a handle and an id that
      // belongs to nothing here. They make "left alone" differ from "set to none"; with null and 0
      // the two would look the same.
      vobh_t gv = reinterpret_cast<vobh_t>(&s);
      tbs_dbid_t g = 4242;
      CHILD_CHECK_EQ(brtype_get_iguard_hlink_obj(h, dev, &gv, &g), 0);
      if (k.found) {
        // Stream and type share a VOB, so the caller's own handle comes back and not a second one.
        CHILD_CHECK(gv == h);
        CHILD_CHECK_EQ(g, stream);
      } else if (k.cleared) {
        CHILD_CHECK(gv == nullptr);
        CHILD_CHECK_EQ(g, 0u);
      } else {
        CHILD_CHECK(gv == reinterpret_cast<vobh_t>(&s));
        CHILD_CHECK_EQ(g, 4242u);
      }
      // The check for deletion refuses just in the row that finds a guard. A flagged type without
      // a link may be deleted.
      CHILD_CHECK_EQ(brtype_delete_sfm_check(h, dev), k.found ? TBS_ST_ERROR : 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      // A missing handle and a type id of 0 are bad arguments, reported apart from the refusal
      // above.
      CHILD_CHECK_EQ(brtype_get_iguard_hlink_obj(nullptr, dev, &gv, &g), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(brtype_delete_sfm_check(h, 0), TBS_ST_EINVAL);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // Tested in both directions: the message must appear when a guard was found and must be absent
    // otherwise.
    EXPECT_EQ(r.err.find("Removal of a SFM branch type can only be done via removal of the SFM "
                         "stream.") != std::string::npos,
              k.found);
  }
}

// The owner of a replayed creation: the entry's when this replica preserves identities, else
// the VOB owner's; the oldest form maps the event's names when both replicas preserve
// identities and gives the nobody SID otherwise, and a name that does not map, like the
// nobody SID, gives the VOB owner's.  The caller is the VOB owner (a replay needs one); the
// entry's owner of the newest form is a user the mapper does not know, so it is stored unlike
// the VOB owner, which is stored as a creation of the caller's own is.
TEST_F(BranchTypes, OwnerOfReplayedCreations) {
  struct Case {
    vob_oplog_op_t op;
    bool local_preserves, remote_preserves, known_user;
    bool vob_owner;  // stored as the caller's own creation is
  };
  // For op 142 the local setting decides: when it is on, the entry's UID-7000 is stored and
  // differs from the VOB owner, and when it is off the VOB owner is stored. The op 9 rows all end
  // at the VOB owner, the first because the mapped name is the caller, who is that owner.
  const Case cases[] = {
      {142, true, false, true, false}, {142, false, false, true, true},
      {9, true, true, true, true},     {9, true, true, false, true},
      {9, true, false, true, true},    {9, false, true, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "op " << k.op << " local " << k.local_preserves
                                    << " remote " << k.remote_preserves << " known "
                                    << k.known_user);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 8);
      {
        auto g = s.db.lock();
        // Flag 0x100 on a replica object is what makes it preserve identities. It is set on each
        // side separately so that the combinations can be tried.
        if (k.local_preserves)
          s.vob->modify(f.L, [](vobdb::Object &o) { o.flags |= 0x100; }, true);
        if (k.remote_preserves)
          s.vob->modify(f.B, [](vobdb::Object &o) { o.flags |= 0x100; }, true);
      }
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      Record ev;
      tbs_dbid_t fresh = 0;
      // The reference to compare with: a type that the caller creates before the handle goes into
      // replay. Its own entry comes from L, so 6 is still the next id expected from B.
      CHILD_CHECK_EQ(brtype_create(h, "fresh", 1, 0, 0, &ev.info, nullptr, &fresh), 0);
      const tbs_fstat_db_t own = get(s, fresh).fstat;
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      credutl_string_credentials_t names{};
      CHILD_CHECK_EQ(credutl_sid_credentials_to_string_credentials(&me, &names), 0);
      // The names are copied because the credentials that hold them are freed on the next line.
      std::string user = k.known_user ? names.user : "nosuchuser", group = names.group;
      credutl_free_string_credentials(&names);
      vob_oplog_data_t d{};
      d.op = k.op;
      if (k.op == 142) {
        d.u.mkbrtype.brtype_oid = vobtest::oid(310);
        d.u.mkbrtype.name_p = const_cast<char *>("dev");
        d.u.mkbrtype.occurs = 1;
        // A numeric user with no local account, so its stored form cannot coincide with that of
        // the caller.
        credutl_str_to_sid("UNIX:UID-7000", &d.u.mkbrtype.obj_fstat.usid);
        credutl_str_to_sid("UNIX:GID-8000", &d.u.mkbrtype.obj_fstat.gsid);
      } else {
        d.u.mkbrtype_v2.brtype_oid = vobtest::oid(310);
        d.u.mkbrtype_v2.name_p = const_cast<char *>("dev");
        d.u.mkbrtype_v2.occurs = 1;
      }
      Entry e = entry_of(k.op, d, f.oid_b, kRecorded + 1);
      // The event in the older form names user and group as text. It points into the local strings
      // above, which must outlive the create call.
      vob_event_legacy_info_t legacy{};
      legacy.area = STG_AREA_HEAP;
      legacy.time = 1000;
      legacy.user = user.data();
      legacy.group = group.data();
      legacy.comment = const_cast<char *>("");
      legacy.kind = 1;
      e.ent.value = 1;  // the entry carries its own event record
      e.ent.event = &legacy;
      CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(brtype_create(h, nullptr, 0, 0, 0, nullptr, &e.ent, &made), 0);
      const tbs_fstat_db_t got = get(s, made).fstat;
      // The owner tells them apart (the mapper knows the caller's group under another name).
      CHILD_CHECK_EQ(credutl_sid_eq(&got.usid, &own.usid) != 0, k.vob_owner);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A replayed whole removal: the type's branches (none here) go, the entry is logged as it
// came and the epoch row moves; a label type handed to a write is refused only while
// tracing.
TEST_F(BranchTypes, ReplayedWholeRemovalAndTracedKindCheck) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    const db_dbid_t dev = dev_type(s, f.L, 2, 0);
    auto mapper = mapper_on_a();
    auto owner = vob_server();
    CHILD_CHECK(mapper != nullptr && owner != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_oplog_data_t d{};
    d.op = 11;
    d.u.rmall_of_brtype_v2.type_oid = get(s, dev).oid;
    Entry e = entry_of(11, d, f.oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
    // The type id is 0 and there is no event record: the type is found through the oid in the
    // entry.
    CHILD_CHECK_EQ(brtype_delete_branches(h, 0, nullptr, &e.ent, 0, 1), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // Op 11 removes branches and leaves the type in place; removing the type is an operation of
    // its own, op 10.
    CHILD_CHECK(exists(s, dev));
    // Taken after the exists() call, which locks for itself, and held to the end for the three
    // direct reads.
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
    CHILD_CHECK(s.vob->oplog.rbegin()->second.payload == e.bytes);
    CHILD_CHECK_EQ(s.vob->epoch_rows[f.L][f.B], kRecorded + 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;

  for (const bool traced : {true, false}) {
    const auto t = with_vob([&](Servers &s) {
      const Family f = family(s, 8, false);
      // Made as a branch type first so that owner and occurs 2 are set, then turned into a label
      // type. The kind is then the one thing wrong with it.
      const db_dbid_t lb = dev_type(s, f.L, 2, 0);
      {
        auto g = s.db.lock();
        s.vob->modify(lb, [](vobdb::Object &o) { o.mtype = kLbtype; }, true);
      }
      auto mapper = mapper_on_a();
      auto owner = vob_server();
      CHILD_CHECK(mapper != nullptr && owner != nullptr);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      Record ev;
      const tbs_status_t st = brtype_redefine(h, lb, 3, 3, &ev.info, nullptr, 0);
      // Tracing covers the redefinition alone and is off again before the result is read.
      tracing(false);
      CHILD_CHECK_EQ(st, traced ? TBS_ST_ERROR : 0);
      // Refused, the type keeps occurs 2. Without tracing the write goes through and the label
      // type ends up with 3.
      CHILD_CHECK_EQ(get(s, lb).occurs, traced ? 2 : 3);
      return 0;
    });
    ASSERT_EQ(t.status, 0) << t.err;
  }
}

// Built on AccTest, whose globals() sets up a pair of VOBs in which a local type is a copy of a
// definition in the other.
class GlobalBranchTypes : public acctest::AccTest {};

// A local copy is guarded through its global definition in the administrative VOB.
TEST_F(GlobalBranchTypes, LocalCopyTakesTheGuardOfItsDefinition) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    acctest::Globals g;
    hlinktest::FarVob far;
    // Fills g with the ids used below: g.one is the local copy in s, and g.g1 is its definition in
    // the far VOB.
    CHILD_CHECK(globals(s, far, h, g));
    const tbs_oid_t stream_oid = vobtest::oid(660), def_oid = vobtest::oid(631);
    db_dbid_t stream = 0, guard_type = 0;
    {
      auto lk = s.db.lock();
      // The copy becomes a branch type but gets no guard flag, and neither does its VOB get the
      // process VOB flags.
      s.vob->modify(g.one, [](vobdb::Object &o) { o.mtype = kBrtype; }, true);
    }
    {
      auto lk = far.db.lock();
      // The flag goes on the definition and the VOB flags on the far VOB. As the local side has
      // none of them, a guard can be found only by following the copy to its definition.
      far.vob->modify(g.g1, [](vobdb::Object &o) {
        o.mtype = kBrtype;
        o.flags |= kGuarded;
      }, true);
      far.vob->modify(far.vob->vob_object(),
                      [](vobdb::Object &o) { o.flags |= kProcessVob | kLightweight; }, true);
    }
    stream = object(far.db, far.vob, kStream, stream_oid, "s1");
    guard_type = object(far.db, far.vob, 16, vobtest::oid(661), "IndependentGuard");
    // Slot 26 is set in the far VOB only, so the lookup has to use the well-known objects of the
    // VOB that holds the definition.
    wk(far.db, far.vob, 26, guard_type);
    Arrow a;
    a.type = guard_type;
    a.hlink_vob = far.oid;
    a.hlink = vobtest::oid(662);
    a.from_vob = far.oid;
    a.from_obj = stream_oid;
    a.to_vob = far.oid;
    a.to_obj = def_oid;
    // The link lies wholly in the far VOB, from the stream to the definition; nothing in the local
    // VOB points to the stream.
    arrow(far.db, far.vob, 7200, a, g.g1, false);
    vobh_t gv = nullptr;
    tbs_dbid_t guard = 0;
    CHILD_CHECK_EQ(brtype_get_iguard_hlink_obj(h, g.one, &gv, &guard), 0);
    // The guard's id means something only in its own VOB, so the call must hand back a handle for
    // the far VOB and not the caller's.
    CHILD_CHECK(gv != nullptr && gv != h);
    CHILD_CHECK_EQ(guard, stream);
    // The check is given the local copy, yet the guard on its definition is enough to refuse the
    // deletion.
    CHILD_CHECK_EQ(brtype_delete_sfm_check(h, g.one), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Removal of a SFM branch type can only be done via removal of the "
                               "SFM stream."));
}

}  // namespace brtype_test
}  // namespace
