// Mastership writes through the real client against hostA's database stand-in: changes of
// master with their events and entries by feature level, their replay, the rules by kind,
// default mastership, the request switches of replicas, branches and branch types (a local
// copy of a global branch type through hostB's administrative VOB), the mod-master flag, the
// checkout a change of a branch's master leaves unmastered, the reprotection after an owner
// change and the comment of a granted request.  Checks that run only while tracing is on are
// run both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_marks.h"
#include "hlink_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_master_w_priv.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace obj_master_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::mark_case;
using objtest::printed_case;
using vobtest::Servers;

// The tests build a VOB with `family`, take a handle from `open`, call the write functions through
// it, and then read the results straight from the model with `at`, `events_of` and `logged`. An
// equal `digest` before and after a call shows that a refusal changed nothing. Messages are
// checked in two places: printed output, cut into named pieces by mark_case and printed_case, and
// the event log, which is read after the body has finished. The feature level is set before the
// handle is registered, and tracing is switched on only after the setup.
constexpr uint32_t kReplicated = 0x40;
constexpr vob_mtype_t kDirElem = 2;
constexpr vob_mtype_t kFileElem = 5;
constexpr vob_mtype_t kVersion = 8;
constexpr vob_mtype_t kBranch = 11;
constexpr vob_mtype_t kPool = 12;
constexpr vob_mtype_t kBrtype = 14;
constexpr vob_mtype_t kHltype = 16;
constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kReplica = 24;
constexpr uint32_t kFlagShared = 0x80;
constexpr uint32_t kFlagGlobal = 0x4000;
constexpr uint32_t kFlagLocalCopy = 0x8000;
constexpr uint32_t kFlagDenyObj = 0x200000;
constexpr uint32_t kFlagEnable = 0x400000;
constexpr uint32_t kFlagModMaster = 0x2000000;
constexpr uint32_t kFlagRemoved = 0x400;

// Subsystem and verbosity are set together, and switching off resets both, so a traced pass leaves
// neither behind for the calls that follow.
void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/obj" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

// The replicas L (local) and B and a label type mastered by L, owned by the caller.
struct Family {
  // The object ids are copied out of the model along with the database ids, so entries can be
  // built and compared later without holding the lock.
  db_dbid_t L = 0, B = 0, lbtype = 0;
  tbs_oid_t oid_b{}, oid_lbtype{};
};

using objtest::Entry;

// `payload` under its own kind.
Entry entry_of(const vob_oplog_data_t &payload, const tbs_oid_t &from, uint32_t id) {
  // The kind is taken from the payload itself, so an entry's kind and its contents cannot
  // disagree.
  return objtest::entry_of(payload.op, payload, from, id);
}

// The two kinds keep their ids in different union members: 75 fills `chmaster`, while 55, the
// other kind used here, fills `chmaster_v2`. The default flag of a 75 stays 0 from the
// initialisation.
vob_oplog_data_t chmaster(vob_oplog_op_t op, const tbs_oid_t &obj, const tbs_oid_t &replica) {
  vob_oplog_data_t d{};
  d.op = op;
  if (op == 75) {
    d.u.chmaster.obj_oid = obj;
    d.u.chmaster.replica_oid = replica;
  } else {
    d.u.chmaster_v2.obj_oid = obj;
    d.u.chmaster_v2.replica_oid = replica;
  }
  return d;
}

// A decoded oplog entry of the model: its kind, object, replica and default flag.
struct Logged {
  // An op of 0 marks an entry that could not be decoded. A set_default of -1 means the entry's
  // kind carries no such flag, which keeps it apart from a flag that is present and 0.
  vob_oplog_op_t op = 0;
  tbs_oid_t obj{}, replica{};
  int set_default = -1;
};

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using objtest::Record;

// The helpers that read or write the model take its lock themselves and let it go before
// returning. Tests that lock the model directly do so in a short block, which is closed before the
// next helper or client call.
class MasterWrites : public hlinktest::HlinkTest {
 protected:
  // hostA's VOB at `level` (replicated unless told otherwise) with the family.
  static Family family(Servers &s, vob_feature_level_t level, bool replicated = true) {
    // Replication is a flag given together with the level; without it no log entry is expected
    // even when logging is asked for.
    level_vob(s, level, replicated ? kReplicated : 0);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      vobdb::Object t;
      t.mtype = kLbtype;
      t.name = "REL";
      t.master = f.L;
      credutl_str_to_sid("UNIX:UID-5000", &t.fstat.usid);
      credutl_str_to_sid("UNIX:GID-6000", &t.fstat.gsid);
      f.lbtype = fx.object(t);
      // `find` gives access to the object inside the model, so the ids are copied while the lock
      // is still held.
      f.oid_b = s.vob->find(f.B)->oid;
      f.oid_lbtype = s.vob->find(f.lbtype)->oid;
    }
    set_wk(s, 21, f.L);
    return f;
  }
  // hostA's handle, local to this host, owned by the caller (`own`) or by nobody who runs.
  static vobh_t open(Servers &s, bool own = true) {
    // A failed registration is passed on as null, and the caller has to check for it before going
    // on.
    vobh_t h = register_a(s);
    if (h != nullptr) own_by(h, own);
    return h;
  }
  // Presets the handle's answer to whether it is local and replaces its owner as a whole. It can
  // be applied again to a handle in use, which is how one test goes from an unprivileged caller to
  // the owner without registering anew.
  static void own_by(vobh_t h, bool own) {
    h->local_known = 1;
    h->local_answer = 1;
    credutl_sid_credentials_t owner{};
    if (own) {
      // The credentials of the running process become the VOB's owner, so the privilege checks see
      // the caller as the owner.
      credutl_get_sid_credentials(&owner);
    } else {
      credutl_str_to_sid("UNIX:UID-7777", &owner.usid);
      credutl_str_to_sid("UNIX:GID-7777", &owner.gsid);
    }
    h->owner_sids = owner;
  }
  static db_dbid_t put(Servers &s, const vobdb::Object &o) {
    auto g = s.db.lock();
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  // Returns a copy, which stays valid after the lock is gone. The result of `find` is used
  // unchecked, so the object must exist.
  static vobdb::Object at(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    return *s.vob->find(dbid);
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  // Taken before and after a refused call; equal values stand for an untouched model, without
  // naming each field that might have changed.
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
  // Lists the log in its own order. An entry that does not decode or is of another kind is still
  // pushed, with empty ids, so the size of the result counts the whole log and not just the
  // changes of master.
  static std::vector<Logged> logged(Servers &s) {
    auto g = s.db.lock();
    std::vector<Logged> out;
    for (const auto &[order, e] : s.vob->oplog) {
      vob_oplog_data_t d{};
      vob_oplog_data_t *decoded = nullptr;
      Logged l;
      if (oplog_decode_data(e.payload.data(), e.payload.size(), &d, &decoded) == 0) {
        l.op = d.op;
        if (d.op == 75) {
          // The ids are copied by value, because the decoded data is freed at the end of each
          // pass.
          l.obj = d.u.chmaster.obj_oid;
          l.replica = d.u.chmaster.replica_oid;
          // Brought to 0 or 1 so that the tests can compare it with exact numbers.
          l.set_default = d.u.chmaster.set_default ? 1 : 0;
        } else if (d.op == 55) {
          l.obj = d.u.chmaster_v2.obj_oid;
          l.replica = d.u.chmaster_v2.replica_oid;
        }
      }
      (void)oplog_decode_free(&decoded);
      out.push_back(l);
    }
    return out;
  }
};

// A change of master made here: the event, the new master, and the entry by feature level and
// by the VOB's replication and the log switch; the same master refused with nothing changed.
TEST_F(MasterWrites, ChangesRecordTheEventAndLogByLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    int log;
    vob_oplog_op_t entry;  // 0: none
  };
  // Level 0 logs the older kind 55 and level 1 the newer 75. The last two rows log nothing for
  // different reasons: in the third the log switch is 0, in the fourth the VOB is not replicated
  // although the switch is 1.
  const Case cases[] = {{0, true, 1, 55}, {1, true, 1, 75}, {8, true, 0, 0}, {8, false, 1, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " replicated " << k.replicated
                                    << " log " << k.log);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level, k.replicated);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      Record rec("by hand");
      vob_event_info_t &ev = rec.info;
      // The master read through the handle's cache before the change.
      CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_ENABLE, 0), 0);
      // This read puts L into the master cache. Without it, the second read after the change could
      // not show that the cached value had been dropped.
      tbs_dbid_t master = 0;
      CHILD_CHECK_EQ(obj_get_master(h, f.lbtype, 0, &master), 0);
      CHILD_CHECK_EQ(master, f.L);
      const uint64_t before = digest(s);
      mark_case("same");
      // L is already the stored master, so the call must fail before it writes an event or a log
      // entry, whichever level and log switch the row has.
      CHILD_CHECK_EQ(obj_set_master_loggable(h, f.lbtype, f.L, &ev, 0, 0, nullptr, k.log),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(digest(s), before);
      mark_case("change");
      CHILD_CHECK_EQ(obj_set_master_loggable(h, f.lbtype, f.B, &ev, 0, 0, nullptr, k.log), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(at(s, f.lbtype).master, f.B);
      const auto events = events_of(s, f.lbtype);
      CHILD_CHECK_EQ(events.size(), 1u);
      CHILD_CHECK_EQ(events[0].kind, 7);
      CHILD_CHECK_EQ(events[0].op, 49);
      // The generated sentence comes first, then a line break and the caller's own comment. A
      // record without a comment leaves the sentence alone, as the branch test below shows.
      CHILD_CHECK_EQ(events[0].comment,
                     std::string("Changed master replica from \"L\" to \"B\".\nby hand"));
      // The master cache was cleared: the next read sees the new master.
      CHILD_CHECK_EQ(obj_get_master(h, f.lbtype, 0, &master), 0);
      CHILD_CHECK_EQ(master, f.B);
      const auto entries = logged(s);
      // At most one entry, although two calls were made: the refused one must not have logged.
      CHILD_CHECK_EQ(entries.size(), k.entry != 0 ? 1u : 0u);
      if (k.entry != 0) {
        CHILD_CHECK_EQ(entries[0].op, k.entry);
        CHILD_CHECK(same(entries[0].obj, f.oid_lbtype));
        CHILD_CHECK(same(entries[0].replica, f.oid_b));
        // Kind 55 has no default flag, so `logged` leaves -1 for it; kind 75 carries one, and it
        // is 0 for a change to a named replica.
        CHILD_CHECK_EQ(entries[0].set_default, k.entry == 75 ? 0 : -1);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(printed_case(r.err, "same"), HasSubstr("New master replica is the same as the old one."));
    EXPECT_EQ(printed_case(r.err, "change"), "");
  }
}

// The rules by kind and level, the removed replica, and the replica check that runs only while
// tracing is on.
TEST_F(MasterWrites, RulesByKindAndLevel) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    // The event log keeps growing over both passes. Reading from this offset keeps the \"label
    // type\" line of the traced pass out of the untraced one, where its absence is checked.
    const size_t logged_before = event_log().size();
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 1);
      // One object is reused as a template, so whatever is set for one kind stays for the next.
      // That is why the flags go back to 0 before OTHER is created; otherwise it would be a
      // removed object too.
      vobdb::Object o;
      o.mtype = kVersion;
      const db_dbid_t version = put(s, o);
      o.mtype = kPool;
      o.name = "pool";
      const db_dbid_t pool = put(s, o);
      o.mtype = kReplica;
      o.name = "gone";
      o.flags = kFlagRemoved;
      const db_dbid_t gone = put(s, o);
      o.mtype = kLbtype;
      o.name = "OTHER";
      o.flags = 0;
      const db_dbid_t other = put(s, o);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      Record rec;
      vob_event_info_t &ev = rec.info;
      const uint64_t before = digest(s);
      mark_case("version");
      // The VOB is at level 1 and a version needs level 2, so the level decides here.
      CHILD_CHECK_EQ(obj_set_master(h, version, f.B, &ev, 0, 0, nullptr),
                     TBS_ST_FEATURE_LEVEL_TOO_LOW);
      mark_case("pool");
      CHILD_CHECK_EQ(obj_set_master(h, pool, f.B, &ev, 0, 0, nullptr), TBS_ST_ERROR);
      mark_case("gone");
      // Refused with tracing on and off alike, so the check for a removed replica does not depend
      // on tracing, unlike the check of the object's kind further down.
      CHILD_CHECK_EQ(obj_set_master(h, f.lbtype, gone, &ev, 0, 0, nullptr), TBS_ST_ERROR);
      CHILD_CHECK_EQ(digest(s), before);
      // A new master that is no replica: refused while tracing, else taken as given.
      mark_case("not a replica");
      CHILD_CHECK_EQ(obj_set_master(h, f.lbtype, other, &ev, 0, 0, nullptr),
                     traced ? TBS_ST_ERROR : 0);
      // Read back from the model, as the status alone would not show that the untraced call really
      // stored a label type's id as the master.
      CHILD_CHECK_EQ(at(s, f.lbtype).master, traced ? f.L : other);
      tracing(false);
      mark_case("end");
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(printed_case(r.err, "version"),
                HasSubstr("Operation \"change master non-mastered checked out version\" not valid "
                          "while VOB feature level is less than 2."));
    EXPECT_THAT(printed_case(r.err, "gone"), HasSubstr("Replica has been deleted."));
    const std::string log = event_log().substr(logged_before);
    // The refusal by kind goes to the event log, whereas the level and the deleted replica are
    // reported in the printed output, so the two are looked up in different places.
    EXPECT_THAT(log, HasSubstr("Operation \"obj_set_master_loggable_int\" not supported for "
                               "object of type \"pool\""));
    if (traced) {
      EXPECT_THAT(log, HasSubstr("not supported for object of type \"label type\""));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("label type")));
    }
  }
}

// Default mastership of a branch: below level 1 refused; from default to the local replica and
// back, the comments naming "default"; only the local replica may take it back.
TEST_F(MasterWrites, BranchesGoBetweenDefaultAndExplicitMastership) {
  const auto low = with_vob([&](Servers &s) {
    const Family f = family(s, 0);
    db_dbid_t branch = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      branch = fx.element("foo.c").main;
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    Record rec;
      vob_event_info_t &ev = rec.info;
    // Both directions are refused at level 0: taking explicit mastership from the default and
    // returning to it.
    for (const int set_default : {0, 1})
      CHILD_CHECK_EQ(obj_set_master_int(h, branch, f.L, &ev, 1, set_default, nullptr, 0),
                     TBS_ST_FEATURE_LEVEL_TOO_LOW);
    return 0;
  });
  ASSERT_EQ(low.status, 0) << low.err;
  EXPECT_THAT(low.err, HasSubstr("Operation \"v3 chmaster\" not valid while VOB feature level is "
                                 "less than 1."));

  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    db_dbid_t branch = 0, brtype = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      branch = fx.element("foo.c").main;
      brtype = s.vob->find(branch)->type;
      // The branch itself stores no master and follows this type, so making L the type's master
      // makes L the branch's master by default.
      s.vob->modify(brtype, [&](vobdb::Object &o) { o.master = f.L; }, true);
      s.vob->modify(s.vob->find(branch)->element, [&](vobdb::Object &o) { o.master = f.L; },
                    true);
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    Record rec;
      vob_event_info_t &ev = rec.info;
    // The checkouts of a branch are asked only without the override.
    CHILD_CHECK_EQ(obj_set_master_int(h, branch, f.L, &ev, 1, 0, nullptr, 0), 0);
    // The change is accepted although L was already the master by default. What counts as the same
    // master is the stored field, here 0 against L, and not the replica that the branch rule
    // yields.
    CHILD_CHECK_EQ(at(s, branch).master, f.L);
    CHILD_CHECK_EQ(obj_set_master_int(h, branch, f.L, &ev, 1, 1, nullptr, 0), 0);
    CHILD_CHECK_EQ(at(s, branch).master, 0u);
    const auto events = events_of(s, branch);
    CHILD_CHECK_EQ(events.size(), 2u);
    CHILD_CHECK_EQ(events[0].comment,
                   std::string("Changed master replica from \"default\" to \"L\"."));
    CHILD_CHECK_EQ(events[1].comment,
                   std::string("Changed master replica from \"L\" to \"default\"."));
    const auto entries = logged(s);
    CHILD_CHECK_EQ(entries.size(), 2u);
    // The return to default is logged with L's id and the default flag set. The flag is what tells
    // it from a plain change to L, and the older kind 55 has no room for it.
    CHILD_CHECK_EQ(entries[1].op, 75);
    CHILD_CHECK_EQ(entries[1].set_default, 1);
    // Default mastership handed to another replica: invalid input, nothing changed.
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(obj_set_master_int(h, branch, f.B, &ev, 1, 1, nullptr, 0), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_set_master_int(h, brtype, f.B, &ev, 0, 1, nullptr, 0), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(digest(s), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The refusals for B are reported in the event log, under the name of the inner function and not
  // that of the function called.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"obj_set_master_loggable_int\""));
}

// Replays of received entries: the kind and its level, the same master (an empty comment, the
// entry kept), a change applied with the entry's own event; refusals change nothing.
TEST_F(MasterWrites, ReplaysTakeEverythingFromTheEntry) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 0);
      {
        auto g = s.db.lock();
        // Starting with B as the master makes the first accepted entry a change to the same
        // master, and the second a real change to L.
        s.vob->modify(f.lbtype, [&](vobdb::Object &o) { o.master = f.B; }, true);
        // B's entries are taken as applied up to 5, so 6 is the next one due and 7 follows it.
        vobdb::Fixture(*s.vob).epoch(f.L, f.B, 5);
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      // From here on the handle replays entries coming from B, which is why the calls below pass
      // no object, master or event record of their own.
      CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      tbs_oid_t oid_l{};
      {
        auto g = s.db.lock();
        oid_l = s.vob->find(f.L)->oid;
      }
      const uint64_t before = digest(s);
      mark_case("v3");
      // Number 6 is used three times: for this entry, for the rename and for the one that
      // succeeds. A refused entry must not use up its number, or the later ones would count as
      // already applied.
      Entry v3 = entry_of(chmaster(75, f.oid_lbtype, oid_l), f.oid_b, 6);
      CHILD_CHECK_EQ(obj_set_master(h, 0, 0, nullptr, 0, 0, &v3.ent),
                     TBS_ST_FEATURE_LEVEL_TOO_LOW);
      vob_oplog_data_t rename{};
      // A valid entry of a kind that is no change of master. It must be turned down by its kind
      // before its object is touched.
      rename.op = 71;
      rename.u.rename.obj_oid = f.oid_lbtype;
      rename.u.rename.name_p = const_cast<char *>("X");
      Entry other = entry_of(rename, f.oid_b, 6);
      CHILD_CHECK_EQ(obj_set_master(h, 0, 0, nullptr, 0, 0, &other.ent), TBS_ST_ERROR);
      CHILD_CHECK_EQ(digest(s), before);
      mark_case("same");
      Entry to_b = entry_of(chmaster(55, f.oid_lbtype, f.oid_b), f.oid_b, 6);
      // A local call with an unchanged master is an error, but a replayed one must succeed and be
      // recorded. Otherwise the entry would be missing from the log and number 7 could not follow.
      CHILD_CHECK_EQ(obj_set_master(h, 0, 0, nullptr, 0, 0, &to_b.ent), 0);
      Entry to_l = entry_of(chmaster(55, f.oid_lbtype, oid_l), f.oid_b, 7);
      CHILD_CHECK_EQ(obj_set_master(h, 0, 0, nullptr, 0, 0, &to_l.ent), 0);
      CHILD_CHECK_EQ(at(s, f.lbtype).master, f.L);
      const auto events = events_of(s, f.lbtype);
      CHILD_CHECK_EQ(events.size(), 2u);
      // Both events carry an empty comment: neither the sentence with the replica names nor any
      // text from this side is added on replay.
      for (const auto &e : events) {
        CHILD_CHECK_EQ(e.comment, std::string(""));
        CHILD_CHECK_EQ(e.op, 49);
      }
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->oplog.size(), 2u);
        // The stored payload must be byte for byte the one received, and the entry stays under B,
        // where it was made, rather than under the replica that applied it.
        CHILD_CHECK(s.vob->oplog.rbegin()->second.payload == to_l.bytes);
        CHILD_CHECK_EQ(s.vob->oplog.rbegin()->second.replica, f.B);
      }
      // An entry already applied.
      CHILD_CHECK_EQ(obj_set_master(h, 0, 0, nullptr, 0, 0, &to_l.ent),
                     TBS_ST_REPLAY_ALREADY_DONE);
      tracing(false);
      mark_case("end");
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(printed_case(r.err, "v3"), HasSubstr("Operation \"v3 chmaster\" not valid while VOB "
                                                "feature level is less than 1."));
    // The message that a local call prints for an unchanged master must not appear on replay.
    EXPECT_THAT(printed_case(r.err, "same"), Not(HasSubstr("New master replica")));
    EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
  }
}

// Requests switched on and off at a replica: the level (of the denials too), the privileged
// caller, the event, the flag and the second switch to the same state; the replica check runs
// only while tracing.
TEST_F(MasterWrites, RequestsAreEnabledAtAReplica) {
  const auto low = with_vob([&](Servers &s) {
    const Family f = family(s, 1);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    Record rec;
      vob_event_info_t &ev = rec.info;
    CHILD_CHECK_EQ(obj_enable_reqmaster_replica(h, f.L, 1, &ev), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    // A missing handle is caught as invalid input, before any question of level can be asked of
    // it.
    CHILD_CHECK_EQ(obj_enable_reqmaster_replica(nullptr, f.L, 1, &ev), TBS_ST_EINVAL);
    mark_case("deny");
    // Denying has the same minimum level as enabling but names its operation differently in the
    // message, so its output is kept in a piece of its own.
    CHILD_CHECK_EQ(obj_deny_reqmaster(h, f.lbtype, 1, 0, &ev), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    mark_case("end");
    return 0;
  });
  ASSERT_EQ(low.status, 0) << low.err;
  EXPECT_THAT(low.err, HasSubstr("Operation \"enable reqmaster\" not valid while VOB feature "
                                 "level is less than 2."));
  EXPECT_THAT(printed_case(low.err, "deny"),
              HasSubstr("Operation \"reqmaster\" not valid while VOB feature level is less "
                        "than 2."));

  for (const bool traced : {true, false}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 8);
      // Owned by UID-7777, so the caller is not the owner and the first switch must fail with
      // EPERM.
      vobh_t h = open(s, false);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      Record rec;
      vob_event_info_t &ev = rec.info;
      mark_case("unprivileged");
      CHILD_CHECK_EQ(obj_enable_reqmaster_replica(h, f.L, 1, &ev), TBS_ST_EPERM);
      mark_case("owner");
      // Only the handle's owner changes; the same handle and the same call now succeed.
      own_by(h, true);
      CHILD_CHECK_EQ(obj_enable_reqmaster_replica(h, f.L, 1, &ev), 0);
      CHILD_CHECK_EQ(at(s, f.L).flags & kFlagEnable, kFlagEnable);
      // The second switch to the same state is an error and leaves no event: three calls have been
      // made as the owner when the events are counted, and there are two.
      CHILD_CHECK_EQ(obj_enable_reqmaster_replica(h, f.L, 1, &ev), TBS_ST_EEXIST);
      CHILD_CHECK_EQ(obj_enable_reqmaster_replica(h, f.L, 0, &ev), 0);
      CHILD_CHECK_EQ(at(s, f.L).flags & kFlagEnable, 0u);
      const auto events = events_of(s, f.L);
      CHILD_CHECK_EQ(events.size(), 2u);
      CHILD_CHECK_EQ(events[0].comment, std::string("Enable requests for mastership."));
      CHILD_CHECK_EQ(events[1].comment, std::string("Disable requests for mastership."));
      for (const auto &e : events) CHILD_CHECK(e.kind == 7 && e.op == 47);
      // The VOB is replicated and at level 8, yet the switch writes events only; it is not sent on
      // through the log.
      CHILD_CHECK(logged(s).empty());
      // Another kind of object: refused while tracing, switched otherwise.
      CHILD_CHECK_EQ(obj_enable_reqmaster_replica(h, f.lbtype, 1, &ev),
                     traced ? TBS_ST_ERROR : 0);
      tracing(false);
      mark_case("end");
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the failure's trace line, and that only while tracing.
    EXPECT_THAT(printed_case(r.err, "unprivileged"), Not(HasSubstr("Error")));
    // Without tracing the refusal prints nothing at all, so a caller has only the status to go by.
    if (!traced) {
      EXPECT_EQ(printed_case(r.err, "unprivileged"), "");
    }
  }
}

// Requests denied or allowed for a branch and a branch type, for all instances of a type, and
// on the global definition of a local copy in hostB's administrative VOB.
TEST_F(MasterWrites, RequestsAreDeniedForBranchesAndTypes) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    db_dbid_t mine = 0, theirs = 0, brtype = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      // `mine` keeps its default master and so belongs to L through the branch type changed below,
      // while `theirs` gets B as a master of its own. Both are branches of the same type.
      mine = fx.element("a.c").main;
      theirs = fx.element("b.c").main;
      brtype = s.vob->find(mine)->type;
      s.vob->modify(brtype, [&](vobdb::Object &o) { o.master = f.L; }, true);
      s.vob->modify(theirs, [&](vobdb::Object &o) { o.master = f.B; }, true);
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    Record rec;
    vob_event_info_t &ev = rec.info;
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(obj_deny_reqmaster(h, theirs, 1, 0, &ev), TBS_ST_NOT_MASTER);
    // Asking for all instances makes sense only for a type, so it is refused for a branch, even
    // one mastered here.
    CHILD_CHECK_EQ(obj_deny_reqmaster(h, mine, 1, 1, &ev), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_deny_reqmaster(h, f.lbtype, 1, 0, &ev), TBS_ST_EINVAL);
    // Nothing has been denied yet, so allowing requests finds the state already as asked and
    // reports EEXIST.
    CHILD_CHECK_EQ(obj_deny_reqmaster(h, mine, 0, 0, &ev), TBS_ST_EEXIST);
    CHILD_CHECK_EQ(digest(s), before);
    struct Case {
      db_dbid_t obj;
      int deny, all;
      uint32_t flag;
      vob_op_t op;
      const char *comment;
    };
    // The rows build on each other and must stay in this order. Row three leaves the deny flag on
    // the type, row four adds the bit 0x400000 for all instances, and row five removes only that
    // bit. On a replica the same bit means that requests are enabled, but on a branch type it
    // means that they are denied for its instances.
    const Case cases[] = {
        {mine, 1, 0, kFlagDenyObj, 47, "Deny requests for mastership."},
        {mine, 0, 0, 0, 47, "Allow requests for mastership."},
        {brtype, 1, 0, kFlagDenyObj, 47, "Deny requests for mastership."},
        {brtype, 1, 1, kFlagDenyObj | kFlagEnable, 35,
         "Deny requests for mastership for all instances of this type."},
        {brtype, 0, 1, kFlagDenyObj, 35,
         "Allow requests for mastership for all instances of this type."},
    };
    for (const Case &k : cases) {
      CHILD_CHECK_EQ(obj_deny_reqmaster(h, k.obj, k.deny, k.all, &ev), 0);
      // Both bits are compared at once, so a call that also touched the other one would fail here.
      CHILD_CHECK_EQ(at(s, k.obj).flags & (kFlagDenyObj | kFlagEnable), k.flag);
      const auto events = events_of(s, k.obj);
      CHILD_CHECK(!events.empty());
      CHILD_CHECK_EQ(events.back().op, k.op);
      CHILD_CHECK_EQ(events.back().comment, std::string(k.comment));
    }
    // Like the replica's switch, none of these changes is logged for other replicas.
    CHILD_CHECK(logged(s).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;

  const auto global = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    hlinktest::FarVob far;
    CHILD_CHECK(start_far(far));
    // The change is carried out in hostB's VOB, so its handle gets the caller as owner as well as
    // the local one.
    own_by(far.h, true);
    const db_dbid_t admin = object(s.db, s.vob, kHltype, vobtest::oid(610), "AdminVOB");
    wk(s.db, s.vob, 35, admin);
    const db_dbid_t gdef = object(s.db, s.vob, kHltype, vobtest::oid(611), "GlobalDefinition");
    wk(s.db, s.vob, 24, gdef);
    const tbs_oid_t def_oid = vobtest::oid(631), copy_oid = vobtest::oid(641);
    const db_dbid_t def = object(far.db, far.vob, kBrtype, def_oid, "dev");
    const db_dbid_t copy = object(s.db, s.vob, kBrtype, copy_oid, "dev");
    {
      // The flag is added with an or, which keeps whatever flags the helper gave the object.
      auto g = far.db.lock();
      far.vob->modify(def, [](vobdb::Object &o) { o.flags |= kFlagGlobal; }, true);
    }
    {
      auto g = s.db.lock();
      s.vob->modify(copy, [&](vobdb::Object &o) { o.flags |= kFlagLocalCopy; }, true);
    }
    // The link runs from the copy in this VOB to the definition in hostB's and belongs to the
    // local VOB. Together with the flags on both ends it gives the call a way from the copy to the
    // definition.
    hlinktest::Arrow a;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(651);
    a.from_vob = s.vob_oid;
    a.from_obj = copy_oid;
    a.to_vob = far.oid;
    a.to_obj = def_oid;
    a.type = gdef;
    arrow(s.db, s.vob, 6501, a, copy, true);
    Record rec;
      vob_event_info_t &ev = rec.info;
    CHILD_CHECK_EQ(obj_deny_reqmaster(h, copy, 1, 1, &ev), 0);
    // The call works in two VOBs, so both handles are checked for a transaction left open.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(far.h), 0);
    {
      auto g = far.db.lock();
      // The flag and the single event are on the definition, and the copy has neither: the call is
      // redirected, not applied twice.
      CHILD_CHECK_EQ(far.vob->find(def)->flags & kFlagEnable, kFlagEnable);
      CHILD_CHECK_EQ(vobdb::Fixture(*far.vob).events_of(def).size(), 1u);
    }
    CHILD_CHECK_EQ(at(s, copy).flags & kFlagEnable, 0u);
    CHILD_CHECK(events_of(s, copy).empty());
    (void)f;
    return 0;
  });
  ASSERT_EQ(global.status, 0) << global.err;
}

// The mod-master flag: a shared type with the type switch, an object mastered elsewhere
// (silently, unless replaying), set and cleared.
TEST_F(MasterWrites, TheModMasterFlag) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    vobdb::Object o;
    o.mtype = kLbtype;
    o.name = "SHARED";
    o.master = f.L;
    o.flags = kFlagShared;
    const db_dbid_t shared = put(s, o);
    o.name = "THEIRS";
    o.master = f.B;
    o.flags = 0;
    const db_dbid_t theirs = put(s, o);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    mark_case("shared");
    // The refusal comes from the type switch together with the shared flag. The same object is
    // accepted below when the third argument is 0.
    CHILD_CHECK_EQ(obj_set_mod_master(h, shared, 1, 1), TBS_ST_ERROR);
    mark_case("theirs");
    // L is local and B is the master, so the flag may not be set here. The caller gets an error
    // status but no printed message.
    CHILD_CHECK_EQ(obj_set_mod_master(h, theirs, 0, 1), TBS_ST_ERROR);
    mark_case("end");
    CHILD_CHECK_EQ(at(s, shared).flags & kFlagModMaster, 0u);
    CHILD_CHECK_EQ(at(s, theirs).flags & kFlagModMaster, 0u);
    CHILD_CHECK_EQ(obj_set_mod_master(h, shared, 0, 1), 0);
    CHILD_CHECK_EQ(at(s, shared).flags & kFlagModMaster, kFlagModMaster);
    // A type that is not shared may use the type switch, both to set the flag and to clear it.
    CHILD_CHECK_EQ(obj_set_mod_master(h, f.lbtype, 1, 1), 0);
    CHILD_CHECK_EQ(obj_set_mod_master(h, f.lbtype, 1, 0), 0);
    CHILD_CHECK_EQ(at(s, f.lbtype).flags & kFlagModMaster, 0u);
    CHILD_CHECK(events_of(s, shared).empty());
    // Replaying, the flag follows its master's change wherever the object is mastered.
    CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
    // The same arguments failed for this object before the handle was set to replay, so only that
    // mode makes the difference.
    CHILD_CHECK_EQ(obj_set_mod_master(h, theirs, 0, 1), 0);
    CHILD_CHECK_EQ(at(s, theirs).flags & kFlagModMaster, kFlagModMaster);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "shared"), HasSubstr("Can't specify -modmaster for a shared type."));
  EXPECT_EQ(printed_case(r.err, "theirs"), "");
}

// The checkout holding a branch becomes unmastered; a branch without one changes nothing.
TEST_F(MasterWrites, TheHoldingCheckoutLosesItsMaster) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 5);
    db_dbid_t held = 0, free_branch = 0, ckout = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      const auto a = fx.element("a.c", 2);
      // The element has two versions, and the second one, at index 1, plays the checkout.
      held = a.main;
      ckout = a.versions[1];
      free_branch = fx.element("b.c").main;
      // The checkout must start with a master, or finding 0 afterwards would prove nothing.
      s.vob->modify(ckout, [&](vobdb::Object &o) { o.master = f.L; }, true);
      s.vob->queries.ckouts[ckout] = 0;
      s.vob->queries.ckout_rows[ckout].reserved = true;  // the branch's locking checkout
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    const uint64_t before = digest(s);
    // The branch without a checkout goes first, while the digest taken before still describes the
    // model; success with nothing changed is expected, not an error.
    CHILD_CHECK_EQ(obj_find_ckout_clear_flags(h, free_branch), 0);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(obj_find_ckout_clear_flags(h, held), 0);
    CHILD_CHECK_EQ(at(s, ckout).master, 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Reprotection after an owner change: refused inside a transaction, for a pool and without an
// event record; a directory element takes the protect event with the caller's comment; a file
// element without group read for its owner warns.
TEST_F(MasterWrites, ReprotectionRecordsTheProtectEvent) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    vobdb::Object o;
    o.mtype = kDirElem;
    o.name = "dir";
    const db_dbid_t dir = put(s, o);
    o.mtype = kPool;
    o.name = "pool";
    const db_dbid_t pool = put(s, o);
    o.mtype = kFileElem;
    o.name = "file";
    // Owner and mode are set only now, after the directory and the pool were created from the same
    // template. In mode 0600 the group read bit 0040 is clear, which brings about the warning
    // checked at the end.
    credutl_str_to_sid("UNIX:UID-7777", &o.fstat.usid);
    o.fstat.mode = 0600;
    const db_dbid_t file = put(s, o);
    {
      // Its main branch, without versions and so without containers.
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      vobdb::Object b;
      b.mtype = 11;
      // The type `main` and the element id make this the file's main branch. Its own id is not
      // needed later, so null is passed for it.
      b.type = fx.type(14, "main");
      b.element = file;
      s.vob->create(b, nullptr, true);
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    Record rec("new owner");
      vob_event_info_t &ev = rec.info;
    db_db_h_t dbh = nullptr;
    // Even a transaction opened only for reading makes the call refuse. It is ended before the
    // next call, so the later refusals have their own causes.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(obj_replica_reprotect_container(h, dir, &ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(obj_replica_reprotect_container(h, pool, &ev), TBS_ST_ERROR);
    CHILD_CHECK_EQ(obj_replica_reprotect_container(h, dir, nullptr), TBS_ST_EINVAL);
    // Two of the refused calls were made on `dir`, and neither may have left an event.
    CHILD_CHECK(events_of(s, dir).empty());
    CHILD_CHECK_EQ(obj_replica_reprotect_container(h, dir, &ev), 0);
    const auto events = events_of(s, dir);
    CHILD_CHECK_EQ(events.size(), 1u);
    CHILD_CHECK(events[0].kind == 7 && events[0].op == 30);
    // The caller's text stands alone here, without the generated sentence that a change of master
    // puts before it.
    CHILD_CHECK_EQ(events[0].comment, std::string("new owner"));
    // A file element: its snapshot below the main branch holds no container, so the event is
    // all there is to it.
    mark_case("file");
    CHILD_CHECK_EQ(obj_replica_reprotect_container(h, file, &ev), 0);
    mark_case("end");
    CHILD_CHECK_EQ(events_of(s, file).size(), 1u);
    CHILD_CHECK(logged(s).empty());
    (void)f;
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"obj_replica_reprotect_container\" "
                                     "while transaction in progress."));
  EXPECT_THAT(event_log(), HasSubstr("not supported for object of type \"pool\""));
  EXPECT_THAT(printed_case(r.err, "file"),
              HasSubstr("Group read rights are missing; access will be limited."));
}

// A granted request: its event record is required, a refusal changes nothing (the report
// says why), and its comment is cut at 637 characters.
TEST_F(MasterWrites, RequestsRefusedChangeNothing) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8);
    db_dbid_t theirs = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      theirs = fx.element("a.c").main;
      s.vob->modify(theirs, [&](vobdb::Object &o) { o.master = f.B; }, true);
    }
    // A third replica is needed: B already has the branch, so only C can ask L for something that
    // L does not master.
    const db_dbid_t C = seed(s, kReplica, "C");
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    Record rec;
    vob_event_info_t &ev = rec.info;
    int out = 7;
    // Without an event record the call stops before it writes `out`, which keeps its 7. In the
    // next call, refused later on, `out` is set to 0.
    CHILD_CHECK_EQ(obj_req_master(h, theirs, f.B, nullptr, &out), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(out, 7);
    const uint64_t before = digest(s);
    // B asks for a branch it already masters. This is reported with a status of its own, so the
    // requester can tell it from a real refusal.
    CHILD_CHECK_EQ(obj_req_master(h, theirs, f.B, &ev, &out), TBS_ST_MASTERSHIP_TRANSFERRED);
    CHILD_CHECK_EQ(out, 0);
    vob_obj_rfm_blockers_t report{};
    // C asks for B's branch at L, which cannot give away what it does not master. The report names
    // mastership as the blocking step.
    CHILD_CHECK_EQ(obj_req_master_genl(h, theirs, C, &ev, &report, &out), TBS_ST_NOT_MASTER);
    CHILD_CHECK_EQ(report.value[OBJ_RFM_MASTERSHIP], OBJ_RFM_BLOCKS);
    CHILD_CHECK_EQ(digest(s), before);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;

  struct Case {
    size_t old_length, new_length, want;
  };
  // The sentence with both names empty is 47 characters long, so the whole comment has 47
  // characters plus the lengths of the two names.
  const size_t frame = std::strlen("Reqmaster changed master replica from \"\" to \"\".");
  // One character each gives 49. Names of 400 and 400 would give 847 and are cut to 637. Names of
  // 300 and 280 give 627, which is just under the limit and stays whole.
  const Case cases[] = {{1, 1, frame + 2}, {400, 400, 637}, {300, 280, frame + 580}};
  for (const Case &k : cases) {
    const std::string old_name(k.old_length, 'o'), new_name(k.new_length, 'n');
    // The buffer is larger than 637, so the cut seen here comes from the function's own limit and
    // not from the size passed in.
    char out[1024];
    vob::masterw::request_comment(old_name.c_str(), new_name.c_str(), out, sizeof out);
    const std::string whole = "Reqmaster changed master replica from \"" + old_name + "\" to \"" +
                              new_name + "\".";
    EXPECT_EQ(std::strlen(out), k.want);
    // The result must be a plain prefix of the sentence. In the cut case 445 characters come
    // before the new name, so 192 of its 400 remain and the closing quote and full stop are gone.
    EXPECT_EQ(std::string(out), whole.substr(0, k.want));
  }
}

}  // namespace obj_master_w_test
}  // namespace
