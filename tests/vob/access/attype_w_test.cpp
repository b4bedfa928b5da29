// The attribute-type writes through the real database client against the stand-in: the
// creation entry's form by feature level with the value information stored and read back,
// the value information rules of storing, replayed creations, the redefinition rules and
// their check, deletion with its refusals and remove-all, and the predefined types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/access/attype.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace attype_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::HlinkWriteTest;
using vobtest::Servers;

constexpr vob_mtype_t kAtType = 15;
constexpr vob_mtype_t kLbType = 20;
constexpr vob_mtype_t kTrType = 17;
// Flag bit found on a type created with master kind 1. The redefinition cases seed it by hand,
// because the mastership rules depend on whether the type already has it.
constexpr uint32_t kShared = 0x80;
constexpr uint32_t kGlobal = 0x4000;

// Value information from texts on the heap, released with the holder.
struct Vinfo {
  // Owned by the holder. A plain copy of this struct would carry the same heap pointers and free
  // them twice, so tests hand holders around by pointer or by const reference to info.
  vob_attype_vinfo_t info{};
  // A constructor cannot return a status, so the conversion's result is kept here for the test to
  // check before it trusts info.
  tbs_status_t st = 0;
  Vinfo(const char *vtype, const char *dflt, const char *lower, int lower_strict,
        const char *upper, int upper_strict, std::vector<const char *> enums = {}) {
    st = attype_strs_to_vinfo(vtype, dflt, lower, lower_strict, upper, upper_strict,
                              enums.data(), int32_t(enums.size()), STG_AREA_HEAP, &info);
  }
  ~Vinfo() { (void)attype_free_vinfo(&info); }
};

class AttypeWrite : public HlinkWriteTest {
 protected:
  // hostA's VOB at `level` (replicated or not) with its servers; the handle.
  vobh_t open(Servers &s, vob_feature_level_t level, bool replicated, uint32_t vob_flags = 0) {
    // The VOB and its well-known entries have to exist before the servers start and before the
    // handle is registered. Both servers go into members so that they outlive this call.
    home(s, level, replicated, vob_flags);
    master_all(s.db, s.vob);
    mapper_ = mapper_on_a();
    server_ = owned_server(true);
    // A server that did not start gives a null handle, which callers test before any other call.
    if (mapper_ == nullptr || server_ == nullptr) return nullptr;
    return register_a(s, 1, vobtest::kMount);
  }
  // An attribute type of the model with its value type, occurs and flags.
  static db_dbid_t seed_type(Servers &s, const std::string &name, vob_vtype_t vtype,
                             vob_occurs_t occurs = 0, uint32_t flags = 0) {
    // The running count gives each seeded type its own oid, starting from 7000, so a case may seed
    // a type and carry elements without two objects sharing an identity.
    const db_dbid_t t = object(s.db, s.vob, kAtType, vobtest::oid(7000 + count_++), name);
    auto g = s.db.lock();
    s.vob->modify(t, [&](vobdb::Object &o) {
      o.occurs = occurs;
      o.flags |= flags;
      // Well-known entry 21 holds the local replica. Where it is missing the type keeps the master
      // that object() gave it.
      if (s.vob->wk(21) != nullptr) o.master = *s.vob->wk(21);
    }, true);
    // The value type lives in a table of its own beside the object. Nothing else is filled in, so
    // a seeded type has no range, default or enumeration, and any of these read back later must
    // come from the call under test.
    s.db.attr_types().info[t].vtype = vtype;
    return t;
  }
  // `n` versions of one element, each carrying an integer attribute of the type, mastered
  // here like the rest of the VOB.
  static std::vector<db_dbid_t> carry(Servers &s, db_dbid_t attype, int n) {
    // Zero carriers must leave the VOB untouched, without even an element that has no versions.
    if (n == 0) return {};
    std::vector<db_dbid_t> ids;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      ids = fx.element("e" + std::to_string(count_++), n).versions;
      // The values count up from 0, so n = 2 attaches 0 and 1, one attribute to each version.
      for (size_t i = 0; i < ids.size(); ++i) {
        db_attr_value_t v{};
        v.integer_value = int32_t(i);
        s.db.reads().attrs[ids[i]].push_back({attype, v});
      }
    }
    // The versions above were made after open() had assigned mastership, so it is assigned again
    // to cover them. Otherwise a removal or redefinition could be refused over mastership instead
    // of the rule being tested.
    master_all(s.db, s.vob);
    return ids;
  }
  // Replica B, whose entries this replica has taken up to oplog id 4.
  static db_dbid_t replica_b(Servers &s, tbs_oid_t *oid) {
    // Needs well-known entry 21 in place, because the epoch row belongs to the local replica;
    // callers run home() or open() first.
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    const db_dbid_t b = fx.replica("B");
    *oid = s.vob->find(b)->oid;
    // With the row at 4 the next entry accepted from B is 5. Entry 4 counts as already applied,
    // and 7 leaves a gap.
    fx.epoch(*s.vob->wk(21), b, 4);
    return b;
  }
  // Counts attributes rather than objects, over the whole store, so it shows both a complete
  // removal (0) and a partial one.
  static size_t carriers(Servers &s, db_dbid_t attype) {
    auto g = s.db.lock();
    size_t n = 0;
    for (const auto &[obj, list] : s.db.reads().attrs)
      for (const auto &a : list) n += a.type == attype ? 1 : 0;
    return n;
  }
  // Null when no attribute type has the name. Only this metatype is searched, so a label or
  // trigger type with the same name does not count.
  static const vobdb::Object *find_name(Servers &s, const std::string &name) {
    auto g = s.db.lock();
    return s.vob->find_name(kAtType, name);
  }
  // The decoded payloads of the log entries, in order.
  struct Logged {
    // What the tests read; entry i belongs to the i-th log entry, even where decoding failed.
    std::vector<vob_oplog_data_t> data;
    // The records handed back by the decoder. They are released only with this holder, so the
    // decoded names and value information stay readable while it lives. Fill it through a
    // reference, because a copy would free the same records again.
    std::vector<vob_oplog_data_t *> held;
    ~Logged() {
      for (auto *h : held) (void)oplog_decode_free(&h);
    }
  };
  static void logged(Servers &s, Logged &out) {
    // The payloads are copied out under the lock and decoded after it is released, so the database
    // is not held during decoding.
    std::vector<std::vector<char>> payloads;
    {
      auto g = s.db.lock();
      for (const auto &[order, e] : s.vob->oplog) payloads.push_back(e.payload);
    }
    // Decoded in place: the decoder's own record is the one it later frees.
    out.data.resize(payloads.size());
    // The vector already has its full size, so the address given to the decoder for one element is
    // not moved by a later one.
    for (size_t i = 0; i < payloads.size(); ++i) {
      vob_oplog_data_t *held = nullptr;
      // An entry that cannot be decoded gets op 0, which matches none of the kinds the tests
      // expect. It then fails the test's comparison instead of dropping out of the count.
      if (oplog_decode_data(payloads[i].data(), payloads[i].size(), &out.data[i], &held) != 0)
        out.data[i].op = 0;
      out.held.push_back(held);
    }
  }

  // Members rather than locals of open(), because the handle it returns needs both servers for the
  // rest of the test.
  std::unique_ptr<testbed::Credmap> mapper_;
  std::unique_ptr<testbed::VobServer> server_;
  // Shared by type oids and element names and not reset between cases, so a value is not used
  // twice within one process.
  static inline uint32_t count_ = 0;
};

// The entry's form follows the feature level and carries the requested name and value
// information; what was stored reads back equal; unreplicated or unloggable, nothing is
// logged.
TEST_F(AttypeWrite, CreationFormsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    vob_oplog_op_t op;  // 0: nothing logged
  };
  // The expected form is 141 from level 2 upward, 81 at level 1 and 5 at level 0. The unreplicated
  // row uses level 8 to show that the level alone does not cause logging.
  const Case cases[] = {{8, true, 141}, {2, true, 141}, {1, true, 81}, {0, true, 5},
                        {8, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.replicated ? " replicated" : ""));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, c.level, c.replicated);
      CHILD_CHECK(h != nullptr);
      // String values are written with their own quotes in the text form. The default is one of
      // the listed values, since storing would refuse it otherwise.
      Vinfo level("string", "\"INITIAL\"", nullptr, 0, nullptr, 0,
                  {"\"REJECTED\"", "\"INITIAL\"", "\"BUILT\""});
      CHILD_CHECK_EQ(level.st, 0);
      tbs_dbid_t t = 0;
      // After the name come the occurs value (3) and the globalness (0). The 1 before the value
      // information is the master kind, here shared, and the 1 before the result is the loggable
      // switch.
      CHILD_CHECK_EQ(attype_create(h, "Level", 3, 0, 0, 1, &level.info, nullptr, nullptr, 1, &t),
                     0);
      CHILD_CHECK(t != 0);
      {
        auto g = s.db.lock();
        const vobdb::Object *o = s.vob->find(t);
        CHILD_CHECK(o != nullptr && o->mtype == kAtType && o->name == "Level");
        CHILD_CHECK_EQ(o->occurs, 3);
        CHILD_CHECK((o->flags & kShared) != 0);
        // A type created here is mastered by the local replica even when its mastership is shared.
        CHILD_CHECK_EQ(o->master, *s.vob->wk(21));
      }
      // Reading back through the client and comparing field by field proves the default and all
      // three enumeration values survived storing, which the object row checked above cannot show.
      vob_attype_vinfo_t back{};
      CHILD_CHECK_EQ(attype_get_info(h, t, STG_AREA_HEAP, &back), 0);
      CHILD_CHECK_EQ(attype_cmp_info(&back, &level.info), 1);
      CHILD_CHECK_EQ(attype_free_vinfo(&back), 0);
      Logged l;
      logged(s, l);
      CHILD_CHECK_EQ(l.data.size(), c.op != 0 ? 1u : 0u);
      if (c.op != 0) {
        const vob_oplog_data_t &d = l.data[0];
        CHILD_CHECK_EQ(int32_t(d.op), int32_t(c.op));
        // The payload is a union, so the op decides which member may be read. The three forms keep
        // the name and the value information in different members.
        const char *name = c.op == 141  ? d.u.mkattype.name_p
                           : c.op == 81 ? d.u.mkattype_v3.name_p
                                        : d.u.mkattype_v2.name_p;
        const vob_attype_vinfo_t &sent = c.op == 141  ? d.u.mkattype.value_info
                                         : c.op == 81 ? d.u.mkattype_v3.value_info
                                                      : d.u.mkattype_v2.value_info;
        CHILD_CHECK(name != nullptr && std::string(name) == "Level");
        CHILD_CHECK_EQ(attype_cmp_info(&sent, &level.info), 1);
      }
      // Without the loggable switch nothing is logged even when replicated.
      tbs_dbid_t quiet = 0;
      // Same value information, but the loggable switch is 0 and the master kind 2. The log must
      // stay at one entry in the replicated cases and at none in the unreplicated one.
      CHILD_CHECK_EQ(attype_create(h, "Quiet", 0, 0, 0, 2, &level.info, nullptr, nullptr, 0,
                                   &quiet),
                     0);
      // The whole log is decoded afresh, so comparing its length with the earlier reading shows
      // whether the second creation added anything.
      Logged after;
      logged(s, after);
      CHILD_CHECK_EQ(after.data.size(), l.data.size());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Storing refuses what converting the texts let through: a default outside the range or the
// enumeration, bounds that exclude each other, bounds beside an enumeration; a refused
// creation leaves no type and answers dbid 0.  Globalness needs level 1.
TEST_F(AttypeWrite, StoringChecksTheValueInformation) {
  struct Case {
    const char *name;
    // A pointer, because the case table must not copy the holder that frees the information.
    Vinfo *vinfo;
    tbs_status_t status;
  };
  const auto r = with_vob([&](Servers &s) {
    // Level 0 lets the same VOB serve both the value rules and the refusal of global types further
    // down.
    vobh_t h = open(s, 0, false);
    CHILD_CHECK(h != nullptr);
    // The range is above 1 and up to 10, so 11 is just past the inclusive upper bound.
    Vinfo outside("integer", "11", "1", 1, "10", 0);
    Vinfo not_listed("string", "\"X\"", nullptr, 0, nullptr, 0, {"\"A\"", "\"B\""});
    // Above 5 and at most 5 admits no value at all. The refusal names the upper bound 5 as failing
    // the lower bound, which is why the expected message shows only "> 5".
    Vinfo strict_five("integer", nullptr, "5", 1, "5", 0);
    // The counterpart of the strict case: with both bounds inclusive at 5 exactly one value
    // remains, and the default is that value.
    Vinfo one_value("integer", "5", "5", 0, "5", 0);
    Vinfo both("integer", nullptr, "1", 0, "9", 0, {"4"});
    // 10 sits exactly on the inclusive upper bound and must pass. This type is stored and used
    // again below for the name clash and the redefinitions.
    Vinfo inside("integer", "10", "1", 1, "10", 0);
    const Case cases[] = {
        {"outside", &outside, TBS_ST_ERROR},    {"notlisted", &not_listed, TBS_ST_ERROR},
        {"strict5", &strict_five, TBS_ST_ERROR}, {"one", &one_value, 0},
        {"both", &both, TBS_ST_EINVAL},         {"inside", &inside, 0},
    };
    for (const Case &c : cases) {
      CHILD_CHECK_EQ(c.vinfo->st, 0);
      // Starts nonzero so that a refusal has to clear it; a result left alone would still read 77.
      tbs_dbid_t t = 77;
      CHILD_CHECK_EQ(attype_create(h, c.name, 0, 0, 0, 2, &c.vinfo->info, nullptr, nullptr, 1, &t),
                     c.status);
      CHILD_CHECK_EQ(t != 0, c.status == 0);
      CHILD_CHECK_EQ(find_name(s, c.name) != nullptr, c.status == 0);
    }
    tbs_dbid_t t = 77;
    // The third argument after the handle is the globalness; 1 asks for a global type, which level
    // 0 does not have.
    CHILD_CHECK_EQ(attype_create(h, "G", 0, 1, 0, 2, &inside.info, nullptr, nullptr, 1, &t),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(t, 0);
    // The loop has already stored "inside", so the same valid information now fails on the name
    // alone.
    CHILD_CHECK_EQ(attype_create(h, "inside", 0, 0, 0, 2, &inside.info, nullptr, nullptr, 1, &t),
                   TBS_ST_ERROR);
    // Making a type global needs level 1 too, by the redefinition and by its check; 3 keeps
    // the globalness as it is and passes.
    const db_dbid_t existing = find_name(s, "inside")->dbid;
    // The check and the redefinition must agree here. Both get the type's own stored information,
    // so the globalness is the only thing left to refuse.
    CHILD_CHECK_EQ(attype_redefine_check(h, existing, 0, 1, 2, &inside.info, 0),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(attype_redefine(h, existing, 0, 1, 2, &inside.info, nullptr, nullptr, 0),
                   TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(attype_redefine(h, existing, 0, 3, 2, &inside.info, nullptr, nullptr, 0), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Value \"11\" is not in range (> 1 and <= 10).\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"X\" is not a legal enumerated value.\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"5\" is not in range (> 5).\n"));
  EXPECT_THAT(r.err, HasSubstr("Operation \"create global attribute type\" not valid while VOB "
                               "feature level is less than 1.\n"));
  EXPECT_THAT(r.err, HasSubstr("Name \"inside\" already exists.\n"));
  EXPECT_THAT(r.err, HasSubstr("Operation \"modify global attribute type\" not valid while VOB "
                               "feature level is less than 1.\n"));
  // Bounds beside an enumeration are reported as bad arguments in the event log, unlike the other
  // refusals, whose texts go to the error output.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"attype_set_info\""));
}

// A replayed creation from replica B, whose epoch row here stands at 4: applied and re-logged
// unchanged, a name clash resolved, a form the level does not know refused.
TEST_F(AttypeWrite, ReplayedCreation) {
  enum Kind { kApplied, kClash, kLevel, kOtherKind, kDone, kSkipped, kUnknown, kNullReplica };
  struct Case {
    Kind kind;
    vob_feature_level_t level;
    tbs_status_t status;
  };
  // Each refusal spoils one thing in an entry that would otherwise apply: the level, the entry's
  // kind, its oplog id or its origin. All but the level case run at level 8.
  const Case cases[] = {{kApplied, 8, 0},
                        {kClash, 8, 0},
                        {kLevel, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW},
                        {kOtherKind, 8, TBS_ST_ERROR},
                        {kDone, 8, TBS_ST_REPLAY_ALREADY_DONE},
                        {kSkipped, 8, TBS_ST_ERROR},
                        {kUnknown, 8, 1028},
                        {kNullReplica, 8, TBS_ST_ERROR}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.kind));
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level);
      tbs_oid_t b_oid{};
      const db_dbid_t b = replica_b(s, &b_oid);
      // The local type takes the name first, with another oid and value type, so the incoming
      // "Size" is a different type and not a repeat of this one.
      if (k.kind == kClash) seed_type(s, "Size", VOB_VTYPE_STRING);
      master_all(s.db, s.vob);
      auto mapper = mapper_on_a();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      // The handle has to be put into replay for replica B before an entry is offered to it.
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      Vinfo size("integer", "3", "0", 0, nullptr, 0);
      vob_oplog_data_t d{};
      d.op = 141;
      d.u.mkattype.attype_oid = vobtest::oid(95);
      d.u.mkattype.name_p = const_cast<char *>("Size");
      d.u.mkattype.occurs = 0;
      // A shallow copy: the pointers still belong to the holder size, which must live until the
      // entry has been encoded and must remain the only one to free them.
      d.u.mkattype.value_info = size.info;
      d.u.mkattype.master_kind = 2;
      // oid 999 belongs to no replica in this VOB, which makes the unknown-origin case.
      const tbs_oid_t from = k.kind == kUnknown        ? vobtest::oid(999)
                             : k.kind == kNullReplica ? TBS_OID_NULL
                                                      : b_oid;
      // The null replica's entry carries no oplog id: no epoch row to check it against.
      const uint32_t id = k.kind == kDone           ? 4
                          : k.kind == kSkipped     ? 7
                          : k.kind == kNullReplica ? 0
                                                   : 5;
      // In the other-kind case the header says 87 while the payload is still a 141 creation, so
      // the refusal must come from the entry's announced kind.
      objtest::Entry e = objtest::entry_of(k.kind == kOtherKind ? 87 : 141, d, from, id);
      tbs_dbid_t t = 77;
      // The direct arguments are empty, because in replay the name, value information and
      // mastership come from the entry.
      CHILD_CHECK_EQ(attype_create(h, nullptr, 0, 0, 0, 0, nullptr, nullptr, &e.ent, 1, &t),
                     k.status);
      if (k.status != 0) {
        // A refused entry must leave no trace: no dbid, no object with its oid and no log entry.
        CHILD_CHECK_EQ(t, 0);
        auto g = s.db.lock();
        CHILD_CHECK(s.vob->find_oid(vobtest::oid(95)) == nullptr);
        CHILD_CHECK(s.vob->oplog.empty());
        return 0;
      }
      {
        auto g = s.db.lock();
        const vobdb::Object *o = s.vob->find(t);
        // The master is the replica the entry came from, not the local one as in a direct
        // creation.
        CHILD_CHECK(o != nullptr && o->master == b && o->mtype == kAtType);
        // The clashing type is still created, under a generated name; the local "Size" keeps its
        // own.
        CHILD_CHECK_EQ(o->name == "Size", k.kind != kClash);
        CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
        // The payload must match byte for byte even in the clash case, so the log passes on the
        // original name and not the generated one.
        CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
        // Applying entry 5 moves the local row for B from 4 to 5, so the same entry offered again
        // would count as done.
        CHILD_CHECK_EQ(s.vob->epoch_rows[*s.vob->wk(21)][b], 5u);
      }
      vob_attype_vinfo_t back{};
      CHILD_CHECK_EQ(attype_get_info(h, t, STG_AREA_HEAP, &back), 0);
      CHILD_CHECK_EQ(attype_cmp_info(&back, &size.info), 1);
      CHILD_CHECK_EQ(attype_free_vinfo(&back), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.kind == kLevel) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 mkattype\" not valid while VOB feature level "
                                   "is less than 2."));
    }
    if (k.kind == kClash) {
      EXPECT_THAT(r.err, HasSubstr("To avoid name conflict, generated name"));
    }
    if (k.kind == kSkipped) {
      EXPECT_THAT(r.err, HasSubstr("Nonsequential oplog ids detected: expected this oplog id to "
                                   "be 5.\nThe previous oplog id from the replica is 4.\n"));
    }
  }
}

// The redefinition rules, by the redefinition (its statuses) and by its check (1001 for
// each); what passes is stored, evented and logged in the level's form.
TEST_F(AttypeWrite, RedefineRulesAndTheirCheck) {
  struct Case {
    const char *name;
    bool replicated;
    vob_vtype_t vtype;  // the type's current value type (the new one is integer)
    vob_occurs_t from, to;
    bool shared;
    vob_master_kind_t new_kind;
    int attrs;
    // Kept apart because a value type change is refused with a retryable status by the
    // redefinition but with a plain error by the check.
    tbs_status_t redefine, check;
    const char *message;
  };
  // Each refused row breaks one rule. Going from occurs 0 to 3 tightens the constraint and fails
  // once attributes exist, while 1 to 3 passes with the same two attributes. The replicated shared
  // rows carry no attributes, so mastership alone refuses them.
  const Case cases[] = {
      {"value type with attributes", false, VOB_VTYPE_STRING, 0, 0, false, 2, 1,
       TBS_ST_RETRYABLE_IN_REPLAY, TBS_ST_ERROR,
       "Can't change value type if attributes of type exist.\n"},
      {"value type without attributes", false, VOB_VTYPE_STRING, 0, 0, false, 2, 0, 0, 0,
       nullptr},
      {"value type, replicated shared", true, VOB_VTYPE_STRING, 0, 0, true, 1, 0,
       TBS_ST_RETRYABLE_IN_REPLAY, TBS_ST_ERROR,
       "Can't change value type if type has shared mastership.\n"},
      {"0 to 3 with attributes", false, VOB_VTYPE_INTEGER, 0, 3, false, 2, 2, TBS_ST_ERROR,
       TBS_ST_ERROR, "Can't make constraint stricter if attributes of type exist.\n"},
      {"1 to 3 with attributes", false, VOB_VTYPE_INTEGER, 1, 3, false, 2, 2, 0, 0, nullptr},
      {"occurs, replicated shared", true, VOB_VTYPE_INTEGER, 1, 3, true, 1, 0, TBS_ST_ERROR,
       TBS_ST_ERROR, "Can't change constraint if type has shared mastership.\n"},
      {"shared to unshared", false, VOB_VTYPE_INTEGER, 0, 0, true, 2, 0, TBS_ST_ERROR,
       TBS_ST_ERROR, "Type cannot be changed from shared to unshared mastership.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, 8, c.replicated);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seed_type(s, "Size", c.vtype, c.from, c.shared ? kShared : 0);
      carry(s, t, c.attrs);
      // A default and a lower bound that the seeded type lacks, so the stored information changes
      // on success even when the value type was integer already.
      Vinfo to("integer", "2", "0", 0, nullptr, 0);
      // The check runs first and must change nothing, because the redefinition then works on the
      // same type. The globalness 3 leaves that property out of the test.
      CHILD_CHECK_EQ(attype_redefine_check(h, t, c.to, 3, c.new_kind, &to.info, 0), c.check);
      vob_event_info_t ev = hlinkwtest::record_at(2000);
      ev.comment = const_cast<char *>("c");
      CHILD_CHECK_EQ(attype_redefine(h, t, c.to, 3, c.new_kind, &to.info, &ev, nullptr, 0),
                     c.redefine);
      vob_attype_vinfo_t back{};
      CHILD_CHECK_EQ(attype_get_info(h, t, STG_AREA_HEAP, &back), 0);
      // Equal only after success. A refused redefinition must leave the old information, not a
      // partly stored new one.
      CHILD_CHECK_EQ(attype_cmp_info(&back, &to.info), c.redefine == 0 ? 1 : 0);
      CHILD_CHECK_EQ(attype_free_vinfo(&back), 0);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->find(t)->occurs, c.redefine == 0 ? c.to : c.from);
      }
      const auto events = comments(s.db, s.vob, t);
      Logged l;
      logged(s, l);
      if (c.redefine == 0) {
        CHILD_CHECK(!events.empty());
        // The fixed text comes first, then the caller's comment on a new line.
        CHILD_CHECK_EQ(events.back(), std::string("Changed definition of type.\nc"));
        CHILD_CHECK_EQ(l.data.size(), c.replicated ? 1u : 0u);
        if (c.replicated) CHILD_CHECK_EQ(int32_t(l.data[0].op), 87);
      } else {
        CHILD_CHECK(l.data.empty());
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

// Deletion: its refusals (each keeping the type and its attributes), its event on the VOB
// object, and replay taking the type off the lists that require it.
TEST_F(AttypeWrite, DeleteAndItsRefusals) {
  enum Kind { kPlain, kReplicatedNoRmall, kAttrsNoRmall, kTrigger, kRequired, kReplayRequired };
  struct Case {
    Kind kind;
    bool replicated;
    int remove_all;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {kPlain, false, 0, 0, nullptr},
      {kReplicatedNoRmall, true, 0, TBS_ST_ERROR,
       "Must specify -rmall when removing attribute types in a replicated vob.\n"},
      {kAttrsNoRmall, false, 0, TBS_ST_ERROR, "There are attributes of type \"Size\".\n"},
      {kTrigger, false, 1, TBS_ST_ERROR,
       "Can't delete attribute type \"Size\" because of references to it in trigger type "
       "restriction lists.\n"},
      {kRequired, false, 1, TBS_ST_ERROR,
       "Can't delete attribute type \"Size\" because another type references it in its "
       "attribute type list.\n"},
      {kReplayRequired, true, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(c.kind));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, 8, c.replicated);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seed_type(s, "Size", VOB_VTYPE_INTEGER);
      const db_dbid_t holder = object(s.db, s.vob, kLbType, vobtest::oid(8100), "REL");
      // The trigger and required cases ask for remove-all and also have attributes. Both
      // attributes must still be there after the refusal, which shows that references are checked
      // before any removal starts.
      const bool with_attrs = c.kind == kAttrsNoRmall || c.kind == kTrigger || c.kind == kRequired;
      carry(s, t, with_attrs ? 2 : 0);
      tbs_oid_t b_oid{}, t_oid{};
      {
        auto g = s.db.lock();
        t_oid = s.vob->find(t)->oid;
        if (c.kind == kTrigger) {
          vobdb::TypeRows::Trtype row;
          // The restriction names the attribute type by its metatype and dbid; this reference is
          // what blocks the deletion.
          row.restrictions = {{kAtType, t}};
          vobdb::Object o;
          o.mtype = kTrType;
          o.name = "TR";
          db_dbid_t tr = 0;
          s.vob->create(o, &tr, true);
          s.vob->types.trtypes[tr] = row;
        }
        // The label type's list of required attribute types holds only this one, so replay leaves
        // the list empty.
        if (c.kind == kRequired || c.kind == kReplayRequired) s.vob->types.attr_types[holder] = {t};
      }
      if (c.kind == kReplayRequired) replica_b(s, &b_oid);
      tbs_status_t st = 0;
      if (c.kind == kReplayRequired) {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 6;
        // A replayed deletion finds its type by oid, which is why the call below passes dbid 0.
        d.u.rmattype.type_oid = t_oid;
        objtest::Entry e = objtest::entry_of(6, d, b_oid, 5);
        // Remove-all is 0 although the VOB is replicated. A direct deletion is refused for that,
        // but the replayed entry has to apply.
        st = attype_delete(h, 0, 0, nullptr, &e.ent, 0);
      } else {
        vob_event_info_t ev = hlinkwtest::record_at(2000);
        ev.comment = const_cast<char *>("c");
        st = attype_delete(h, t, c.remove_all, &ev, nullptr, 0);
      }
      CHILD_CHECK_EQ(st, c.status);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->find(t) != nullptr, c.status != 0);
        if (c.kind == kReplayRequired) CHILD_CHECK(s.vob->types.attr_types[holder].empty());
      }
      CHILD_CHECK_EQ(carriers(s, t), with_attrs ? 2u : 0u);
      if (c.kind == kPlain) {
        // The type is gone after the deletion, so its event is looked for on the VOB object.
        const auto events = comments(s.db, s.vob, s.vob->vob_object());
        CHILD_CHECK(!events.empty());
        CHILD_CHECK_EQ(events.back(), std::string("Destroyed attribute type \"Size\".\nc"));
      }
      if (c.kind == kReplayRequired) {
        Logged l;
        logged(s, l);
        CHILD_CHECK(l.data.size() == 1 && l.data[0].op == 6);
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

// Remove-all in a replicated VOB: every attribute goes (an entry each), then the whole
// removal's entry below level 1 only, then the deletion's.
TEST_F(AttypeWrite, RemoveAllLogsByLevel) {
  for (const vob_feature_level_t level : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, level, true);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seed_type(s, "Size", VOB_VTYPE_INTEGER);
      // 70 attributes need three batches of at most 32 (32, 32 and 6), so the removal has to
      // continue past a full batch.
      carry(s, t, 70);
      CHILD_CHECK_EQ(attype_delete(h, t, 1, nullptr, nullptr, 0), 0);
      CHILD_CHECK_EQ(carriers(s, t), 0u);
      const std::vector<int32_t> ops = oplog_ops(s.db, s.vob);
      // Kind 47 is the entry for one removed attribute, 7 the one for the whole removal and 6 the
      // deletion of the type.
      CHILD_CHECK_EQ(std::count(ops.begin(), ops.end(), 47), 70);
      CHILD_CHECK_EQ(std::count(ops.begin(), ops.end(), 7), level < 1 ? 1 : 0);
      CHILD_CHECK(!ops.empty() && ops.back() == 6);
      // The order matters as well as the count: the entry for the whole removal directly precedes
      // the deletion.
      if (level < 1) CHILD_CHECK_EQ(ops[ops.size() - 2], 7);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Each batch of 32 commits on its own: an attribute whose removal fails in the third batch
// leaves the first two batches removed, the third's attributes and the type in place.
TEST_F(AttypeWrite, RemoveAllCommitsBatchByBatch) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, 8, false);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t t = seed_type(s, "Size", VOB_VTYPE_INTEGER);
    // With the stray version added below there are 71 attributes, read in batches of 32, 32 and 7.
    carry(s, t, 70);
    {
      // A version outside any element: its access check cannot pass.  Made last, it is read
      // last, in the third batch.
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 8;
      o.oid = vobtest::oid(30000);
      // Mastered here like the others, so mastership cannot be what makes its removal fail.
      o.master = *s.vob->wk(21);
      db_dbid_t stray = 0;
      s.vob->create(o, &stray, true);
      s.db.reads().attrs[stray].push_back({t, db_attr_value_t{}});
    }
    CHILD_CHECK(attype_delete(h, t, 1, nullptr, nullptr, 0) != 0);
    // The seven left are the stray and the six ordinary attributes that shared its batch; their
    // removal is undone along with the failure.
    CHILD_CHECK_EQ(carriers(s, t), 71u - 64u);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(t) != nullptr);
    }
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The predefined types by the change of level and the VOB's kind, with their comments and
// well-known entries, none logged.
TEST_F(AttypeWrite, PredefinedTypes) {
  struct Case {
    int32_t current, level;
    uint32_t vob_flags;
    std::vector<std::string> made;
  };
  const uint32_t kLightPvob = hlinkwtest::kProcessVob | hlinkwtest::kLightweight;
  // Starting from -1 creates the types, and the process VOB flags add "PromotionLevel". A change
  // between existing levels, 1 to 2 or 2 to 8, creates none of the three.
  const Case cases[] = {
      {-1, 8, 0, {"HlinkFromText", "HlinkToText"}},
      {-1, 8, kLightPvob, {"HlinkFromText", "HlinkToText", "PromotionLevel"}},
      {2, 8, kLightPvob, {}},
      {1, 2, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " to " << c.level << " flags " << c.vob_flags);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, hlinkwtest::kReplicated | c.vob_flags);
      db_dbid_t local = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        local = fx.replica("L", 0, true);
      }
      // Entry 21 must point at the local replica before master_all runs and before the types are
      // defined, since a new type takes its master from it.
      set_wk(s, 21, local);
      master_all(s.db, s.vob);
      auto mapper = mapper_on_a();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(attype_define_default(h, c.current, c.level, nullptr), 0);
      struct Want {
        const char *name;
        uint32_t wk;
        const char *comment;
      };
      const Want all[] = {
          {"HlinkFromText", 11,
           "Predefined attribute type used to represent \"from\" text of hyperlinks."},
          {"HlinkToText", 12,
           "Predefined attribute type used to represent \"to\" text of hyperlinks."},
          {"PromotionLevel", 77,
           "Predefined attribute type used to record the promotion level of baselines."}};
      // All three types are looked up in every case, so a type created where it is not wanted
      // fails just as a missing one does.
      for (const Want &w : all) {
        const bool wanted = std::find(c.made.begin(), c.made.end(), w.name) != c.made.end();
        const vobdb::Object *o = find_name(s, w.name);
        CHILD_CHECK_EQ(o != nullptr, wanted);
        if (!wanted) continue;
        db_dbid_t id = o->dbid;
        {
          auto g = s.db.lock();
          // The well-known entry must lead to the very object found by name, not merely exist.
          CHILD_CHECK(s.vob->wk(w.wk) != nullptr && *s.vob->wk(w.wk) == id);
          CHILD_CHECK((o->flags & kShared) != 0);
          CHILD_CHECK((o->flags & kGlobal) == 0);
        }
        const auto events = comments(s.db, s.vob, id);
        CHILD_CHECK(!events.empty() && events.front() == w.comment);
        vob_attype_vinfo_t info{};
        CHILD_CHECK_EQ(attype_get_info(h, id, STG_AREA_HEAP, &info), 0);
        CHILD_CHECK_EQ(info.vtype, VOB_VTYPE_STRING);
        // Only the promotion type carries constraints: a default and five levels. The two
        // hyperlink text types are bare strings.
        if (w.wk == 77) {
          CHILD_CHECK(info.dflt != nullptr && std::strcmp(info.dflt->u.string, "INITIAL") == 0);
          CHILD_CHECK_EQ(info.enum_count, 5);
          CHILD_CHECK(info.enum_count == 5 && std::strcmp(info.enums[0].u.string, "REJECTED") == 0);
        } else {
          CHILD_CHECK(info.dflt == nullptr && info.enums == nullptr);
        }
        CHILD_CHECK_EQ(attype_free_vinfo(&info), 0);
      }
      CHILD_CHECK(oplog_ops(s.db, s.vob).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A replayed creation's owner falls back to the VOB owner's when this replica does not
// preserve identities, or when the entry names no real owner.
TEST_F(AttypeWrite, ReplayedCreationOwner) {
  struct Case {
    bool preserving;
    bool real_sids;
    const char *owner;  // the SID text the type gets
  };
  // Each row removes one of the two conditions for keeping the entry's owner. The first has a real
  // owner but a replica that does not preserve; the second preserves but has no real owner. Both
  // end at the VOB owner, UID 5000.
  const Case cases[] = {{false, true, "UNIX:UID-5000"},
                        {true, false, "UNIX:UID-5000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "preserving " << c.preserving << " real " << c.real_sids);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8);
      tbs_oid_t b_oid{};
      replica_b(s, &b_oid);
      if (c.preserving) {
        auto g = s.db.lock();
        // The bit 0x100 on the local replica object turns identity preservation on; it is set
        // before the servers and the handle exist.
        s.vob->modify(*s.vob->wk(21), [](vobdb::Object &o) { o.flags |= 0x100; }, true);
      }
      master_all(s.db, s.vob);
      auto mapper = mapper_on_a();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      Vinfo plain("string", nullptr, nullptr, 0, nullptr, 0);
      vob_oplog_data_t d{};
      d.op = 141;
      d.u.mkattype.attype_oid = vobtest::oid(96);
      d.u.mkattype.name_p = const_cast<char *>("Owner");
      d.u.mkattype.value_info = plain.info;
      d.u.mkattype.master_kind = 2;
      if (c.real_sids) {
        // An owner other than the expected UID 5000, so taking it over by mistake would show in
        // the final comparison. In the other row the zeroed fields stay as the missing owner.
        credutl_str_to_sid("UNIX:UID-5001", &d.u.mkattype.obj_fstat.usid);
        credutl_str_to_sid("UNIX:GID-6001", &d.u.mkattype.obj_fstat.gsid);
      }
      objtest::Entry e = objtest::entry_of(141, d, b_oid, 5);
      tbs_dbid_t t = 0;
      CHILD_CHECK_EQ(attype_create(h, nullptr, 0, 0, 0, 0, nullptr, nullptr, &e.ent, 1, &t), 0);
      credutl_sid_t want{};
      credutl_str_to_sid(c.owner, &want);
      auto g = s.db.lock();
      const vobdb::Object *o = s.vob->find(t);
      CHILD_CHECK(o != nullptr);
      char got[256] = "";
      CHILD_CHECK_EQ(std::string(credutl_sid_to_str(&o->fstat.usid, got)), std::string(c.owner));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A replayed redefinition: applied without a comment text of its own and re-logged as it
// came; another kind is refused before anything changes.
TEST_F(AttypeWrite, ReplayedRedefinition) {
  // Kind 87 matches the payload; 21 is put only in the header, over the same payload.
  for (const vob_oplog_op_t header : {vob_oplog_op_t(87), vob_oplog_op_t(21)}) {
    SCOPED_TRACE(testing::Message() << "kind " << header);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, 8, true);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t t = seed_type(s, "Size", VOB_VTYPE_INTEGER, 0, 0);
      tbs_oid_t b_oid{}, t_oid{};
      replica_b(s, &b_oid);
      {
        auto g = s.db.lock();
        t_oid = s.vob->find(t)->oid;
      }
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      Vinfo to("integer", nullptr, "0", 0, "9", 1);
      vob_oplog_data_t d{};
      d.op = 87;
      // In order: the type's oid, occurs 3, the new information, master kind 2 and a last field of
      // 0. The information is again shared with the holder to.
      d.u.modattype = {t_oid, 3, to.info, 2, 0};
      objtest::Entry e = objtest::entry_of(header, d, b_oid, 5);
      const tbs_status_t want = header == 87 ? 0 : TBS_ST_ERROR;
      // Type, information and event are left empty, so whatever changes must have come from the
      // entry.
      CHILD_CHECK_EQ(attype_redefine(h, 0, 0, 3, 0, nullptr, nullptr, &e.ent, 0), want);
      vob_attype_vinfo_t back{};
      CHILD_CHECK_EQ(attype_get_info(h, t, STG_AREA_HEAP, &back), 0);
      CHILD_CHECK_EQ(attype_cmp_info(&back, &to.info), want == 0 ? 1 : 0);
      CHILD_CHECK_EQ(attype_free_vinfo(&back), 0);
      const auto events = comments(s.db, s.vob, t);
      auto g = s.db.lock();
      // The seeded type has occurs 0 and the entry carries 3, so this tells an applied entry from
      // a refused one.
      CHILD_CHECK_EQ(s.vob->find(t)->occurs, want == 0 ? 3 : 0);
      CHILD_CHECK_EQ(s.vob->oplog.size(), want == 0 ? 1u : 0u);
      if (want == 0) {
        CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
        CHILD_CHECK(!events.empty());
        CHILD_CHECK(events.back().find("Changed definition") == std::string::npos);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (header != 87) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// The type checks of the writes run only while "vob/attype" traces: a label type given as the
// attribute type is refused then, and otherwise meets the database's own answer.
TEST_F(AttypeWrite, TypeChecksFollowTracing) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, 8, false);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t label = object(s.db, s.vob, kLbType, vobtest::oid(8200), "REL");
      Vinfo plain("string", nullptr, nullptr, 0, nullptr, 0);
      // Tracing is switched on only around the two calls and off again before any check, so a
      // failed check cannot leave it on.
      imsg_set_trace_subsys(traced ? "vob/attype" : "");
      imsg_set_trace_verbosity(traced ? 1 : 0);
      const tbs_status_t check = attype_redefine_check(h, label, 0, 3, 1, &plain.info, 0);
      const tbs_status_t set = attype_set_info(h, &plain.info, label, 0, 1);
      imsg_set_trace_subsys("");
      imsg_set_trace_verbosity(0);
      // Untraced the calls go on to the database and the access checks, which answer for
      // themselves (the stand-in stores value information under any object).
      CHILD_CHECK(traced ? check == TBS_ST_ERROR : check != 0);
      // The untraced call succeeds on a label type, which shows that only the traced check looks
      // at the kind of object.
      CHILD_CHECK_EQ(set, traced ? TBS_ST_ERROR : 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    // Untraced runs first: the event log then holds only its own reports.
    const auto refused = HasSubstr("Operation \"attype_set_info\" not supported");
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"attype_redefine_check\" not supported"));
      EXPECT_THAT(event_log(), refused);
    } else {
      EXPECT_THAT(event_log(), Not(refused));
    }
  }
}

}  // namespace attype_w_test
}  // namespace
