// Replica objects through the real client against hostA's database stand-in: the raise of a
// replica's feature level, creation, redefinition and deletion of replicas (with the
// dereplication of the last partner), and replica types.  A replicated VOB with the local
// replica L and the replicas B and C, the caller owning it, schema version 80.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/replica.h"
#include "vob/replica/rptype.h"
#include "vob/session/map.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace replica_life_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Record;
using vobtest::Servers;

// Bit given to level_vob for a replicated VOB; family() passes 0 in its place when the test wants
// an unreplicated one.
constexpr uint32_t kReplicated = 0x40;
// Bit in an object's flags that marks a deleted replica whose object is still there. It equals
// 0x400, so it doesn't collide with the 0x100 bit the tests also look at.
constexpr uint32_t kDeleted = 1024;

// Ids of the objects family() makes. The replicas' names are the names of the fields, and 0 means
// not made yet.
struct Family {
  db_dbid_t L = 0, B = 0, C = 0, type = 0;
};

// Each test builds its VOB with family(), opens a handle, makes one or more client calls and then
// looks into the database directly. The helpers take the database lock themselves, so the tests
// call them outside their own lock scopes.
class ReplicaLife : public objtest::ObjTest {
 protected:
  // Builds the three replicas even when replicated is false; only the VOB's flag differs then. The
  // work is split into lock scopes because level_vob, seed and set_wk are called with the lock
  // released.
  static Family family(Servers &s, vob_feature_level_t level = 8, bool replicated = true) {
    level_vob(s, level, replicated ? kReplicated : 0);
    Family f;
    {
      auto g = s.db.lock();
      s.vob->schema_version = 80;
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B");
      f.C = fx.replica("C");
      // The local row gets two different values, 3 for B and 4 for C, so a test that finds them in
      // another row can tell that the row was copied and that no columns were swapped.
      fx.epoch(f.L, f.B, 3);
      fx.epoch(f.L, f.C, 4);
    }
    // The type is made after the replicas, which is why their type field is filled in by a second
    // pass below.
    f.type = seed(s, 18, "unfiltered");
    {
      // Every replica has its replica type; the local replica masters them, the type and the
      // VOB object.
      auto g = s.db.lock();
      for (const db_dbid_t r : {f.L, f.B, f.C})
        s.vob->modify(r, [&](vobdb::Object &o) { o.type = f.type; }, true);
      // B and C are mastered by L as well, so B masters nothing at the start. The deletion tests
      // rely on this: a case that wants a mastering partner has to add an object for it.
      for (const db_dbid_t o : {f.L, f.B, f.C, f.type, s.vob->vob_object()})
        s.vob->modify(o, [&](vobdb::Object &x) { x.master = f.L; }, true);
    }
    // Entries 21 and 20 point at the local replica and the replica type, so both objects must
    // exist before this step.
    set_wk(s, 21, f.L);
    set_wk(s, 20, f.type);
    return f;
  }
  // Taken before a call and again after a refusal; equal values are the tests' proof that the
  // refused call left the database as it was.
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
  // Returns a copy, so the result stays usable after the lock is dropped. An unknown id gives a
  // default object and not an error; use exists() to tell the two apart.
  static const vobdb::Object object(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(dbid);
    return o != nullptr ? *o : vobdb::Object{};
  }
  static bool exists(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    return s.vob->find(dbid) != nullptr;
  }
  // The events are returned by value for the same reason as in object(): the caller reads them
  // without holding the lock.
  static std::vector<vobdb::Event> events(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static void levels(Servers &s, db_dbid_t replica, vob_feature_level_t level) {
    auto g = s.db.lock();
    s.vob->replica_levels[replica] = level;
  }
};

// The admission of a fresh raise, in its order, and what the raise records.
TEST_F(ReplicaLife, RaiseFeatureLevelAdmission) {
  // A current or recorded value of -1 means that the replica has no level entry. Each string in
  // texts must occur in the error output; the order among them is not checked.
  struct Case {
    const char *name;
    int32_t schema, highest, current, level;
    bool remote_target, remote_flag;
    tbs_status_t status;
    vob_feature_level_t recorded;
    std::vector<std::string> texts;
  };
  // The ceiling is not simply the database's highest level: with highest 5, a raise to 6 succeeds
  // and a raise to 7 is refused with 6 named as the limit. Schema 54 gives the same limit of 6
  // although highest is 8. The request for 0x7FFFFFFF is cut down to 8 and succeeds.
  const Case cases[] = {
      {"largest on a replica without level", 80, 8, -1, 0x7FFFFFFF, false, false, 0, 8,
       {}},
      {"local 8 to 8", 80, 8, 8, 8, false, false, TBS_ST_ERROR, 8,
       {"The new replica feature level must be greater than the current replica\nfeature "
        "level (8)"}},
      {"another replica without the remote flag", 80, 8, -1, 8, true, false, TBS_ST_ERROR, -1,
       {"Can't raise the replica feature level of a remote replica."}},
      {"7 with schema 54", 54, 8, -1, 7, false, false, TBS_ST_ERROR, -1,
       {"Feature level (7) is not supported with VOB schema version (54).",
        "can not be set higher than what this replica\ncan support (6)."}},
      {"6 with database highest 5", 80, 5, 4, 6, false, false, 0, 6, {}},
      {"7 with database highest 5", 80, 5, 4, 7, false, false, TBS_ST_ERROR, 4,
       {"can not be set higher than what this replica\ncan support (6)."}},
      {"remote with the flag", 80, 8, 5, 7, true, true, 0, 7, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The body returns 0 for a case that went as expected, including an expected refusal. Messages
    // are checked afterwards, through r.err.
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      const db_dbid_t target = k.remote_target ? f.B : f.L;
      {
        auto g = s.db.lock();
        // The case's settings replace those of family() before the handle is opened, so the
        // session starts with them.
        s.vob->schema_version = k.schema;
        s.vob->release_level = k.highest;
        // A negative current leaves the map without an entry, which is a different state from an
        // entry of 0.
        if (k.current >= 0) s.vob->replica_levels[target] = k.current;
      }
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event("why");
      const uint64_t before = digest(s);
      // Replica id 0 stands for the local replica, so the result is looked up under L in that case
      // and under B otherwise.
      CHILD_CHECK_EQ(replica_raise_feature_level(h, k.remote_target ? f.B : 0, k.level,
                                                 k.remote_flag ? 1 : 0, &event.info, nullptr),
                     k.status);
      // Checked before the split into success and refusal, because neither outcome may leave a
      // transaction open on the handle.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      {
        auto g = s.db.lock();
        const auto it = s.vob->replica_levels.find(target);
        // A missing entry is read as -1 to match the recorded column. A refused raise must
        // therefore keep the old level, for example 4, or still have no entry.
        CHILD_CHECK_EQ(it != s.vob->replica_levels.end() ? it->second : -1, k.recorded);
      }
      if (k.status != 0) {
        CHILD_CHECK_EQ(digest(s), before);
        return 0;
      }
      const auto ev = events(s, target);
      CHILD_CHECK_EQ(ev.size(), 1u);
      CHILD_CHECK(ev[0].kind == 7 && ev[0].op == 87);
      // The wording depends on the old level and the remote flag. Without an old level the text
      // names the recorded level, 8, and not the requested 0x7FFFFFFF. With old level 4 it reads
      // "from 4 to 6", and the remote case reads "Remotely raised" with "from 5 to 7".
      const std::string want =
          k.current < 0 ? "Raised replica feature level to " + std::to_string(k.recorded) + "."
          : k.remote_flag ? "Remotely raised replica feature level from " +
                                std::to_string(k.current) + " to " + std::to_string(k.level)
                          : "Raised replica feature level from " + std::to_string(k.current) +
                                " to " + std::to_string(k.level);
      // A substring match, so the event's comment may hold other text besides this sentence.
      CHILD_CHECK(ev[0].comment.find(want) != std::string::npos);
      CHILD_CHECK(logged_kinds(s) == std::vector<vob_oplog_op_t>{132});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    for (const std::string &t : k.texts) {
      EXPECT_THAT(r.err, HasSubstr(t));
    }
  }
}

// The level's two records: the attribute form makes "FeatureLevel" (well-known 70) only where
// the local replica masters the VOB object; without it a VOB below level 2 is an internal
// error; a raise without event info records none and still logs 132.
TEST_F(ReplicaLife, RaiseFeatureLevelRecords) {
  // The requested level equals vob_level in each case. That still counts as a raise because
  // family() records no level for the replica.
  struct Case {
    const char *name;
    vob_feature_level_t vob_level;
    uint32_t flags;
    bool vob_master_elsewhere, with_event;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"attribute form at the VOB object's master", 8, 1, false, true, 0},
      {"attribute form elsewhere", 8, 1, true, true, TBS_ST_ERROR},
      {"no attribute form, VOB level 1", 1, 0, false, true, TBS_ST_ERROR},
      {"no event info, level 2", 2, 0, false, false, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.vob_level);
      {
        auto g = s.db.lock();
        // Bit 1 of these flags selects the attribute form; the checks on success branch on the
        // same bit.
        s.vob->release_flags = k.flags;
        // family() already made L the master of the VOB object, so this changes something only in
        // the case that moves it to B.
        s.vob->modify(s.vob->vob_object(),
                      [&](vobdb::Object &o) { o.master = k.vob_master_elsewhere ? f.B : f.L; },
                      true);
      }
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event("why");
      const uint64_t before = digest(s);
      CHILD_CHECK_EQ(replica_raise_feature_level(h, 0, k.vob_level, 0,
                                                 k.with_event ? &event.info : nullptr, nullptr),
                     k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(digest(s), before);
        return 0;
      }
      // The two forms exclude each other: with attributes the well-known type appears and
      // replica_levels stays without an entry for L; otherwise the level is found in
      // replica_levels.
      if (k.flags & 1) {
        auto g = s.db.lock();
        const db_dbid_t *wk = s.vob->wk(70);
        CHILD_CHECK(wk != nullptr);
        CHILD_CHECK_EQ(s.vob->find(*wk)->name, std::string("FeatureLevel"));
        CHILD_CHECK_EQ(s.vob->replica_levels.count(f.L), 0u);
      } else {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->replica_levels.at(f.L), k.vob_level);
      }
      if (!k.with_event) {
        CHILD_CHECK(events(s, f.L).empty());
        CHILD_CHECK(logged_kinds(s) == std::vector<vob_oplog_op_t>{132});
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.vob_master_elsewhere) {
      EXPECT_THAT(r.err, HasSubstr("You must set the feature level of the replica that\nmasters"));
    }
    // The internal error is looked for in the event log, while the refusal above is looked for in
    // the error output.
    if (k.vob_level == 1) {
      EXPECT_THAT(event_log(), HasSubstr("DB doesn't use attrs"));
    }
  }
}

// A fresh creation in a family of three live replicas: the local row becomes the new row, every
// live row and the new one learn {new, 0}, and the entry of the level's form lists every
// replica but the new one; the caller's info comes back with incarnation 0.
TEST_F(ReplicaLife, CreateFillsEveryRowAndLogsTheLevelsForm) {
  // Pairs a VOB level with the kind of log entry expected for a creation at that level: 0 gives 1,
  // 1 gives 77, 2 gives 140 and 4 gives 169.
  struct Case {
    vob_feature_level_t level;
    vob_oplog_op_t kind;
  };
  for (const Case &k : {Case{0, 1}, Case{1, 77}, Case{2, 140}, Case{4, 169}}) {
    SCOPED_TRACE(k.level);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level);
      {
        auto g = s.db.lock();
        s.vob->release_flags = k.level < 2 ? 1 : 0;
      }
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event("new one");
      char host[] = "hostN";
      // The time starts at 12345 so that the 0 checked after the call can only come from the call
      // writing to the caller's struct.
      vob_replica_info_t info{host, 12345};
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(replica_create(h, "N", f.type, &info, 1, 0, &event.info, nullptr, &made), 0);
      CHILD_CHECK(made != 0);
      CHILD_CHECK_EQ(info.time, 0);
      {
        auto g = s.db.lock();
        const auto &rows = s.vob->epoch_rows;
        // The values 3 and 4 are those family() put in L's row, which shows where the new row came
        // from.
        CHILD_CHECK_EQ(rows.at(made).at(f.B), 3u);
        CHILD_CHECK_EQ(rows.at(made).at(f.C), 4u);
        CHILD_CHECK_EQ(rows.at(made).at(made), 0u);
        for (const db_dbid_t live : {f.L, f.B, f.C}) {
          // Here at() needs the entry to be present, so an entry of 0 is told apart from a missing
          // one.
          CHILD_CHECK_EQ(rows.at(live).at(made), 0u);
        }
        CHILD_CHECK_EQ(s.vob->replica_info.at(made).name, std::string("hostN"));
        CHILD_CHECK_EQ(s.vob->replica_info.at(made).time, 0);
        // The call passed preserve mode 1, which shows up as bit 0x100 on the new replica's
        // object.
        CHILD_CHECK((s.vob->find(made)->flags & 0x100) != 0);
      }
      const auto kinds = logged_kinds(s);
      // Just the first entry is compared, so a creation may log more entries after it.
      CHILD_CHECK(!kinds.empty() && kinds.front() == k.kind);
      {
        auto g = s.db.lock();
        // The first entry in the map is the one whose kind was checked above, so the union member
        // chosen by k.kind below matches the payload.
        const vobdb::OplogEntry &e = s.vob->oplog.begin()->second;
        vob_oplog_data_t d{};
        vob_oplog_data_t *held = nullptr;
        // Data reached through the decoded struct belongs to held, so read d before
        // oplog_decode_free is called.
        CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held), 0);
        // Every replica of the new row but the new one: L, B and C.
        const int32_t count = k.kind == 1    ? d.u.mkreplica_v2.count
                              : k.kind == 77 ? d.u.mkreplica_v3.count
                              : k.kind == 140 ? d.u.mkreplica.count
                                              : d.u.mkreplica_169.count;
        // The new row has four columns, L, B, C and the new replica itself; leaving out the last
        // gives 3.
        CHILD_CHECK_EQ(count, 3);
        if (k.kind == 169) {
          CHILD_CHECK_EQ(d.u.mkreplica_169.preserve, 1);
        }
        (void)oplog_decode_free(&held);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The row writes of a creation are one run in its transaction: the caller's privilege (the
// VOB object's remote-privilege flag, a request when caches are off) is asked at the first of
// them only, and asked again by the next creation.
TEST_F(ReplicaLife, CreateAsksThePrivilegeOnceForItsRowWrites) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s);
    auto mapper = mapper_on_a();
    auto server = vob_server();
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    // With the caches on, a privilege check could be answered without a request and the count
    // below would show nothing.
    CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_DISABLE, 0), 0);
    db_dbid_t vob_object = 0;
    {
      auto g = s.db.lock();
      vob_object = s.vob->vob_object();
    }
    // Reads of the VOB object's record since the requests were cleared.
    auto vob_reads = [&] {
      // Counts the requests of either procedure, 328 or 475, whose arguments name the VOB object.
      // Reads of other objects are decoded too but add 0.
      int n = 0;
      for (const testbed::Request &q : s.db.server().requests()) {
        if (q.proc != 328 && q.proc != 475) continue;
        db_obj_get_info_V3_over over{};
        if (!q.decode_args(reinterpret_cast<xdrproc_t>(xdr_db_obj_get_info_V3_over), &over))
          continue;
        n += over.dbid == vob_object;
        // Decoding allocates the handle, so it has to be freed on each turn, whether or not the
        // request counted.
        free(over.handle);
      }
      return n;
    };
    std::vector<int> reads;
    // Two rounds on one handle: the second shows that the answer of the first is not carried over
    // into a later transaction.
    for (const char *name : {"N", "M"}) {
      Record event("new one");
      char host[] = "hostN";
      vob_replica_info_t info{host, 0};
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(replica_create(h, name, f.type, &info, 1, 0, &event.info, nullptr, &made), 0);
      // Drops the requests made by replica_create itself, so that only the run of row writes that
      // follows is counted.
      s.db.server().clear_requests();
      // The new replica's entry in every live row and theirs in its own: a run of row writes.
      CHILD_CHECK_EQ(replica_add_to_epoch_table(h, made, 0, nullptr), 0);
      reads.push_back(vob_reads());
      auto g = s.db.lock();
      for (const db_dbid_t live : {f.L, f.B, f.C})
        CHILD_CHECK_EQ(s.vob->epoch_rows.at(live).count(made), size_t(1));
    }
    if (reads != std::vector<int>{1, 1})
      fprintf(stderr, "the VOB object read %d and %d times\n", reads[0], reads[1]);
    // One read per round is expected. Asking at each row write would give more than 1, and keeping
    // the answer between rounds would give 1 and 0. The extra parentheses keep the comma inside
    // the braces from splitting the macro's argument.
    CHILD_CHECK((reads == std::vector<int>{1, 1}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Creations that make nothing: mode 3 below level 4, a clashing name.
TEST_F(ReplicaLife, CreateRefusals) {
  struct Case {
    const char *name, *replica;
    vob_feature_level_t level;
    vob_td_preserve_t mode;
    tbs_status_t status;
    const char *text;
  };
  // Level 3 is just below the limit for mode 3. The second case uses a level that is high enough,
  // so the clash with the B made by family() is the reason for the refusal.
  const Case cases[] = {
      {"mode 3 at level 3", "N", 3, 3, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "\"v6 replica set preserve perms\" not valid while VOB feature level is less than 4"},
      {"clashing name", "B", 8, 1, TBS_ST_ERROR, "Name \"B\" already exists."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level);
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event;
      char host[] = "hostN";
      vob_replica_info_t info{host, 0};
      // Starts at 77 so that the 0 expected below proves that a failed creation clears the output
      // id.
      tbs_dbid_t made = 77;
      const uint64_t before = digest(s);
      CHILD_CHECK_EQ(replica_create(h, k.replica, f.type, &info, k.mode, 0, &event.info, nullptr,
                                    &made),
                     k.status);
      CHILD_CHECK_EQ(made, 0u);
      CHILD_CHECK_EQ(digest(s), before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, HasSubstr(k.text));
  }
}

// Redefinitions: an unreplicated VOB warns and stores incarnation 0 without an entry; a new
// incarnation at level 0 is refused; neither info nor mode is an internal error; a deleted
// replica is refused; mode 0 at level 1 carries the replica's bit 0x100.
TEST_F(ReplicaLife, Redefine) {
  // A null text means that no message is looked for in the error output. Together with
  // TBS_ST_ERROR it marks the internal error, which is looked for in the event log.
  struct Case {
    const char *name;
    vob_feature_level_t level;
    bool replicated, with_info, deleted;
    vob_td_preserve_t mode;
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"unreplicated", 8, false, true, false, 0, 0, "This VOB is not replicated"},
      {"new incarnation at level 0", 0, true, true, false, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "\"set replica incarnation\" not valid while VOB feature level is less than 1"},
      {"nothing given", 8, true, false, false, 0, TBS_ST_ERROR, nullptr},
      {"deleted replica", 8, true, true, true, 0, TBS_ST_ERROR, "Replica has been deleted."},
      {"mode 0 at level 1", 1, true, true, false, 0, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level, k.replicated);
      {
        auto g = s.db.lock();
        // B starts with host "hostB" and incarnation 0, so both the new host and the incarnation
        // 999 count as changes. Bit 0x100 is set beforehand so that mode 0 has something to carry
        // over.
        s.vob->replica_info[f.B] = vobdb::ReplicaInfo{"hostB", 0};
        s.vob->modify(f.B, [&](vobdb::Object &o) { o.flags |= 0x100 | (k.deleted ? kDeleted : 0); },
                      true);
      }
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event;
      char host[] = "hostB2";
      const vob_replica_info_t info{host, 999};
      const uint64_t before = digest(s);
      // A null info together with mode 0 leaves nothing to redefine; that is the "nothing given"
      // case.
      CHILD_CHECK_EQ(replica_redefine(h, f.B, k.with_info ? &info : nullptr, k.mode, &event.info,
                                      nullptr, 1, 1),
                     k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(digest(s), before);
        return 0;
      }
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->replica_info.at(f.B).name, std::string("hostB2"));
        // The host name is stored in both kinds of VOB, but the incarnation 999 is kept only in
        // the replicated one.
        CHILD_CHECK_EQ(s.vob->replica_info.at(f.B).time, k.replicated ? 999 : 0);
      }
      const auto kinds = logged_kinds(s);
      if (!k.replicated) {
        CHILD_CHECK(kinds.empty());
      } else {
        CHILD_CHECK(kinds == std::vector<vob_oplog_op_t>{78});
        auto g = s.db.lock();
        const vobdb::OplogEntry &e = s.vob->oplog.begin()->second;
        vob_oplog_data_t d{};
        vob_oplog_data_t *held = nullptr;
        CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held), 0);
        // The call passed mode 0, yet the entry says 1: the value comes from the replica's own bit
        // and not from the argument.
        CHILD_CHECK_EQ(d.u.modreplica_v3.preserve, 1);
        (void)oplog_decode_free(&held);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
    if (k.status == TBS_ST_ERROR && k.text == nullptr) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// Deletions of one partner of three: refusals leave everything; an unforced deletion keeps the
// object renamed and flagged, a forced one with nothing in the log removes it; level 0 logs 2
// and never removes.
TEST_F(ReplicaLife, DeleteOnePartner) {
  // The kind and removed columns matter only for deletions that succeed; a refused case is
  // finished once the digest has been compared.
  struct Case {
    const char *name;
    vob_feature_level_t level;
    bool local, mastering, force;
    tbs_status_t status;
    const char *text;
    vob_oplog_op_t kind;
    bool removed;
  };
  // The last two cases differ only in the level. At 8 a forced deletion removes the object, while
  // at 0 the same call just renames and flags it.
  const Case cases[] = {
      {"the local replica", 8, true, false, false, TBS_ST_ERROR,
       "Cannot delete the local replica object.", 0, false},
      {"mastering a branch", 8, false, true, false, TBS_ST_ERROR,
       "There are still objects mastered by this replica.", 0, false},
      {"unforced", 8, false, false, false, 0, nullptr, 73, false},
      {"forced", 8, false, false, true, 0, nullptr, 73, true},
      {"forced at level 0", 0, false, false, true, 0, nullptr, 2, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level);
      // Gives B one object to master, because family() leaves mastership with L.
      if (k.mastering) {
        auto g = s.db.lock();
        vobdb::Object br;
        br.mtype = 11;
        br.name = "br";
        br.master = f.B;
        db_dbid_t id = 0;
        s.vob->create(br, &id, true);
      }
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event;
      const db_dbid_t target = k.local ? f.L : f.B;
      const uint64_t before = digest(s);
      CHILD_CHECK_EQ(replica_delete(h, target, &event.info, nullptr, 1, k.force ? 1 : 0),
                     k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(digest(s), before);
        return 0;
      }
      CHILD_CHECK_EQ(exists(s, f.B), !k.removed);
      if (!k.removed) {
        const vobdb::Object o = object(s, f.B);
        CHILD_CHECK((o.flags & kDeleted) != 0);
        // The suffix changes the object's name from "B" to "B.deleted".
        CHILD_CHECK_EQ(o.name, std::string("B.deleted"));
      }
      CHILD_CHECK(logged_kinds(s) == std::vector<vob_oplog_op_t>{k.kind});
      int replicated = 0;
      CHILD_CHECK_EQ(map_is_replicated_ext(h, &replicated), 0);
      // C is still a live partner, so the VOB must stay replicated even when B's object is gone.
      // The variable starts at 0 so that the 1 has to come from the call.
      CHILD_CHECK_EQ(replicated, 1);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
  }
}

// The last live partner: the log is scrubbed before the write transaction, the other replica
// objects go, the log is emptied through its newest entry (the deletion's own too, made after
// 2038 or not), the numbering restarts and replication is off.  A name that cannot take
// ".deleted" is refused before anything is scrubbed.
TEST_F(ReplicaLife, DeleteLastPartnerDereplicates) {
  struct Case {
    const char *name;
    bool long_name, after_2038;
  };
  for (const Case &k : {Case{"short name", false, false}, Case{"long name", true, false},
                        Case{"entries made after 2038", false, true}}) {
    const bool long_name = k.long_name;
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s);
      {
        // For the late case the offset is 2147483648 plus 3600 minus the server's present time,
        // which puts the server's clock one hour past the first second that a signed 32-bit time
        // can't hold.
        auto g = s.db.lock();
        // The server's clock past the 32-bit times: its entries are no older than any such
        // limit.
        if (k.after_2038)
          s.vob->clock_offset = int64_t(0x80000000LL) + 3600 - int64_t(s.vob->server_time().tv_sec);
        // With C flagged as deleted, B is the last live partner, and deleting it has to end
        // replication.
        s.vob->modify(f.C, [&](vobdb::Object &o) { o.flags |= kDeleted; }, true);
        // The suffix ".deleted" has 8 characters, so a name of 248 would grow to 256, which the
        // call is expected to refuse.
        if (long_name) s.vob->modify(f.B, [&](vobdb::Object &o) { o.name = std::string(248, 'b'); }, true);
      }
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event;
      // Something in the log to scrub.
      CHILD_CHECK_EQ(replica_raise_feature_level(h, 0, 8, 0, &event.info, nullptr), 0);
      CHILD_CHECK(!logged_kinds(s).empty());
      const uint64_t before = digest(s);
      // Tracing is switched on just for the deletion, because the messages about the log are
      // searched for in the error output below.
      imsg_set_trace_subsys("vob/replica");
      imsg_set_trace_verbosity(2);
      const tbs_status_t st = replica_delete(h, f.B, &event.info, nullptr, 1, 0);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (long_name) {
        CHILD_CHECK_EQ(st, TBS_ST_ENAMETOOLONG);
        CHILD_CHECK_EQ(digest(s), before);
        return 0;
      }
      CHILD_CHECK_EQ(st, 0);
      // C goes as well although the call named only B: the objects of partners deleted earlier are
      // removed with the last one.
      CHILD_CHECK(!exists(s, f.B) && !exists(s, f.C) && exists(s, f.L));
      CHILD_CHECK(logged_kinds(s).empty());
      // Procedure 236 must have been called at least once; the exact number is left open.
      CHILD_CHECK_EQ(s.calls(236) > 0, true);
      // Starts at 1, so the 0 expected below must have been written by the call.
      int replicated = 1;
      CHILD_CHECK_EQ(map_is_replicated_ext(h, &replicated), 0);
      CHILD_CHECK_EQ(replicated, 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (long_name) {
      EXPECT_THAT(r.err, HasSubstr("String buffer too small."));
      // Tracing was on here too, so the missing message shows that the name is checked before the
      // log is touched.
      EXPECT_THAT(r.err, Not(HasSubstr("About to delete all existing oplogs")));
    } else {
      EXPECT_THAT(r.err, HasSubstr("About to delete all existing oplogs, through order number"));
      // The count is 1 because the raise made above is the only entry when the scrub runs; the
      // deletion's own entry is made later.
      EXPECT_THAT(r.err, HasSubstr("Done deleting all (1) existing oplogs."));
    }
  }
}

// Replica types: creation logs the level's form; a replicated VOB refuses every deletion; an
// unreplicated remove-all deletes the replicas first, then the type; a subtype refuses before
// any replica goes.
TEST_F(ReplicaLife, ReplicaTypes) {
  // The status and text columns describe the deletion. The cases at levels 0 and 1 end after the
  // creation and don't use them.
  struct Case {
    const char *name;
    vob_feature_level_t level;
    bool replicated, subtype, remove_all;
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"level 1 creation", 1, true, false, false, 0, nullptr},
      {"level 0 creation", 0, true, false, false, 0, nullptr},
      {"replicated remove-all", 8, true, false, true, TBS_ST_ERROR,
       "Can't delete replica types when VOB is replicated."},
      {"unreplicated remove-all", 8, false, false, true, 0, nullptr},
      {"subtype", 8, false, true, true, TBS_ST_ERROR, "There are subtypes of type \"T\"."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, k.level, k.replicated);
      auto mapper = mapper_on_a();
      auto server = vob_server();
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      Record event;
      const vob_filter_entry_t filters[] = {{3, f.C}};
      // The struct points into the local filters array, which must outlive both creations that use
      // it. The cast is needed because the field is a pointer to non-const entries.
      const vob_rptype_info_t info{f.B, 1, const_cast<vob_filter_entry_t *>(filters)};
      tbs_dbid_t t = 0;
      CHILD_CHECK_EQ(rptype_create(h, "T", f.type, 1, &info, &event.info, nullptr, &t), 0);
      vob_rptype_info_t got{};
      stg_area_t area = stg_create_area(256);
      CHILD_CHECK_EQ(rptype_get_info(h, t, area, &got), 0);
      // The returned entries lie in the storage area, so they are compared before the area is
      // deleted.
      CHILD_CHECK(got.rptype_dbid == f.B && got.entry_count == 1 && got.entries[0].obj_dbid == f.C);
      stg_delete_area(&area);
      if (k.level <= 1) {
        // The type's creation is logged as kind 63 at level 1 and as kind 25 at level 0.
        CHILD_CHECK(logged_kinds(s) == std::vector<vob_oplog_op_t>{k.level == 1 ? 63 : 25});
        return 0;
      }
      // The subtype is made with t as its supertype, so a later deletion of t finds a type that
      // still depends on it.
      if (k.subtype) {
        tbs_dbid_t sub = 0;
        CHILD_CHECK_EQ(rptype_create(h, "S", t, 1, &info, &event.info, nullptr, &sub), 0);
      }
      // Two replicas of the type.
      {
        auto g = s.db.lock();
        // B and C move to the new type, while L keeps the one family() gave it and is not among
        // the replicas that remove-all should delete.
        s.vob->modify(f.B, [&](vobdb::Object &o) { o.type = t; }, true);
        s.vob->modify(f.C, [&](vobdb::Object &o) { o.type = t; }, true);
      }
      const uint64_t before = digest(s);
      CHILD_CHECK_EQ(rptype_delete(h, t, k.remove_all ? 1 : 0, &event.info, nullptr), k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(digest(s), before);
        // The refusal has to come before the first replica is deleted, so both must still be
        // there.
        CHILD_CHECK(exists(s, f.B) && exists(s, f.C));
        return 0;
      }
      CHILD_CHECK(!exists(s, t) && !exists(s, f.B) && !exists(s, f.C));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
  }
}

}  // namespace replica_life_test
}  // namespace
