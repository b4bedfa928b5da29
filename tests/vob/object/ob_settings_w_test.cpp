// The VOB's settings through the real client against hostA's database stand-in: the VOB
// object's switches, replication off while replicas live, mod-master at the master and in
// replay, the evil-twin setting with its entry and its replay, the minimum client level's
// ranges, replay and repair modes with the block on other hosts' privileged users, the lowest
// replica level over several batches and the clearing of checkout masters.  The replayed
// kind check that depends on tracing runs with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_marks.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace ob_settings_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Entry;
using objtest::mark_case;
using objtest::printed_case;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kPcLineCount = 0x1000;
constexpr uint32_t kNoRemotePrivileged = 0x800000;
constexpr uint32_t kModMaster = 0x2000000;
constexpr uint32_t kAtomicCheckin = 0x4000000;
constexpr uint32_t kSrfm = 0x8000000;
constexpr uint32_t kReplicaDeleted = 0x400;

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/ob" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

// The local replica L and another, B (deleted when `b_deleted`).
struct Family {
  db_dbid_t L = 0, B = 0;
  tbs_oid_t oid_l{}, oid_b{};
};

class ObSettings : public objtest::ObjTest {
 protected:
  static Family family(Servers &s, vob_feature_level_t level, uint32_t vob_flags,
                       bool b_deleted = false) {
    level_vob(s, level, vob_flags);
    Family f;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f.L = fx.replica("L", 0, true);
      f.B = fx.replica("B", b_deleted ? kReplicaDeleted : 0);
      f.oid_l = s.vob->find(f.L)->oid;
      f.oid_b = s.vob->find(f.B)->oid;
      // The VOB object is mastered here.
      s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = f.L; }, true);
    }
    set_wk(s, 21, f.L);
    return f;
  }
  static vobh_t open(Servers &s, bool own = true) { return open_owned(s, own); }
  static uint32_t vob_flags(Servers &s) {
    auto g = s.db.lock();
    return s.vob->find(s.vob->vob_object())->flags;
  }
  static uint64_t digest(Servers &s) {
    auto g = s.db.lock();
    return s.vob->digest();
  }
  static size_t events_of_vob(Servers &s) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(s.vob->vob_object()).size();
  }
};

// Each switch sets and clears its own bit of the VOB object and nothing else: no event, no
// log entry in a replicated VOB.
TEST_F(ObSettings, SwitchesSetAndClearTheirBit) {
  using Setter = tbs_status_t (*)(vobh_t, int);
  struct Case {
    const char *name;
    Setter set;
    int value;
    uint32_t bit;
    bool bit_set;
  };
  const Case cases[] = {
      {"pc_line_count on", ob_set_pc_line_count, 1, kPcLineCount, true},
      {"pc_line_count off", ob_set_pc_line_count, 0, kPcLineCount, false},
      {"remote privileged allowed", ob_set_remote_privileged, 1, kNoRemotePrivileged, false},
      {"remote privileged refused", ob_set_remote_privileged, 0, kNoRemotePrivileged, true},
      {"atomic checkin on", ob_set_atomic_checkin, 1, kAtomicCheckin, true},
      {"atomic checkin off", ob_set_atomic_checkin, 0, kAtomicCheckin, false},
      {"srfm on", ob_set_srfm, 1, kSrfm, true},
      {"srfm off", ob_set_srfm, 0, kSrfm, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      // The bit starts opposite to what the case asks.
      family(s, 8, kReplicated | (k.bit_set ? 0 : k.bit));
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      const uint32_t before = vob_flags(s);
      CHILD_CHECK_EQ(k.set(h, k.value), 0);
      const uint32_t after = vob_flags(s);
      CHILD_CHECK_EQ(after & k.bit, k.bit_set ? k.bit : 0u);
      CHILD_CHECK_EQ(after & ~k.bit, before & ~k.bit);
      CHILD_CHECK_EQ(events_of_vob(s), 0u);
      CHILD_CHECK(logged_kinds(s).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The switches refuse a caller who is neither the VOB owner nor privileged; the VOB-host rule
// of the remote-privileged switch refuses its owner on another host.
TEST_F(ObSettings, SwitchesRefuseOthers) {
  const auto r = with_vob([&](Servers &s) {
    family(s, 8, kReplicated);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    const uint64_t before = digest(s);
    CHILD_CHECK_EQ(ob_set_pc_line_count(h, 1), TBS_ST_EPERM);
    CHILD_CHECK_EQ(ob_set_replication(h, 0), TBS_ST_EPERM);
    CHILD_CHECK_EQ(ob_set_remote_privileged(h, 0), TBS_ST_EPERM);
    CHILD_CHECK_EQ(ob_set_mod_master(h), TBS_ST_EPERM);
    credutl_get_sid_credentials(&h->owner_sids);
    h->local_answer = 0;
    CHILD_CHECK_EQ(ob_set_remote_privileged(h, 1), TBS_ST_EPERM);
    CHILD_CHECK_EQ(digest(s), before);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Replication off is refused while another replica lives; with only deleted ones the flag is
// cleared and the handle follows.  Asking for the state the VOB already has writes nothing.
TEST_F(ObSettings, ReplicationOffNeedsEveryOtherReplicaGone) {
  struct Case {
    const char *name;
    bool b_deleted;
    tbs_status_t want;
    uint32_t flag_after;
  };
  const Case cases[] = {{"live", false, TBS_ST_ERROR, kReplicated},
                        {"deleted", true, 0, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 8, kReplicated, k.b_deleted);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      int allowed = -1;
      CHILD_CHECK_EQ(replica_disable_is_allowed(h, 0, &allowed), 0);
      CHILD_CHECK_EQ(allowed, k.b_deleted ? 1 : 0);
      // The replica being removed does not count.
      CHILD_CHECK_EQ(replica_disable_is_allowed(h, f.B, &allowed), 0);
      CHILD_CHECK_EQ(allowed, 1);
      const uint64_t before = digest(s);
      CHILD_CHECK_EQ(ob_set_replication(h, 1), 0);
      CHILD_CHECK_EQ(digest(s), before);
      mark_case("off");
      CHILD_CHECK_EQ(ob_set_replication(h, 0), k.want);
      mark_case("end");
      CHILD_CHECK_EQ(vob_flags(s) & kReplicated, k.flag_after);
      int replicated = -1;
      CHILD_CHECK_EQ(map_is_replicated(h, &replicated), 0);
      CHILD_CHECK_EQ(replicated, k.flag_after != 0 ? 1 : 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string off = printed_case(r.err, "off");
    if (k.want != 0)
      EXPECT_THAT(off, HasSubstr("Can't turn off replication -- other replicas still exist."));
    else
      EXPECT_EQ(off, "");
  }
}

// Mod-master is enabled only at the replica mastering the VOB object, unless replaying.
TEST_F(ObSettings, ModMasterAtTheVobObjectsMaster) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8, kReplicated);
    {
      auto g = s.db.lock();
      s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = f.B; }, true);
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    mark_case("away");
    CHILD_CHECK_EQ(ob_set_mod_master(h), TBS_ST_ERROR);
    mark_case("end");
    CHILD_CHECK_EQ(vob_flags(s) & kModMaster, 0u);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
    CHILD_CHECK_EQ(ob_set_mod_master(h), 0);
    CHILD_CHECK_EQ(vob_flags(s) & kModMaster, kModMaster);
    CHILD_CHECK_EQ(events_of_vob(s), 0u);
    CHILD_CHECK(logged_kinds(s).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "away"),
              HasSubstr("Must enable modmaster property at the replica which masters the VOB "
                        "object."));
  const auto here = with_vob([&](Servers &s) {
    family(s, 8, kReplicated);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(ob_set_mod_master(h), 0);
    CHILD_CHECK_EQ(vob_flags(s) & kModMaster, kModMaster);
    return 0;
  });
  EXPECT_EQ(here.status, 0) << here.err;
}

// The minimum client level's range by feature level, and the level rule below 7.
TEST_F(ObSettings, MinimumClientLevelRanges) {
  struct Case {
    vob_feature_level_t level;
    int32_t value;
    tbs_status_t want;
    const char *printed;
  };
  const Case cases[] = {
      {7, 4, 0, nullptr},
      {7, 8, 0, nullptr},
      {8, 4, TBS_ST_ERROR,
       "Minimum client feature level must be in the range of \"5\" to \"8\"."},
      {7, 2, TBS_ST_ERROR,
       "Minimum client feature level must be in the range of \"3\" to \"8\"."},
      {8, 9, TBS_ST_ERROR,
       "Minimum client feature level must be in the range of \"5\" to \"8\"."},
      {6, 5, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"protectvob\" not valid while VOB feature level is less than 7."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " value " << k.value);
    const auto r = with_vob([&](Servers &s) {
      family(s, k.level, 0);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      mark_case("set");
      CHILD_CHECK_EQ(ob_set_min_client_flevel(h, k.value, 0), k.want);
      mark_case("end");
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->min_client_level, k.want == 0 ? k.value : 0);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.printed != nullptr)
      EXPECT_THAT(printed_case(r.err, "set"), HasSubstr(k.printed));
    else
      EXPECT_EQ(printed_case(r.err, "set"), "");
  }
}

// Another host's owner sets the minimum client level only with the from-any-host switch.
TEST_F(ObSettings, MinimumClientLevelFromAnotherHost) {
  const auto r = with_vob([&](Servers &s) {
    family(s, 8, 0);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    h->local_answer = 0;
    CHILD_CHECK_EQ(ob_set_min_client_flevel(h, 6, 0), TBS_ST_EPERM);
    CHILD_CHECK_EQ(ob_set_min_client_flevel(h, 6, 1), 0);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->min_client_level, 6);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

vob_oplog_data_t evil_twin(const tbs_oid_t &vob, int32_t level, bool case_sensitive) {
  vob_oplog_data_t d{};
  d.op = 203;
  d.u.protectvob.vob_oid = vob;
  d.u.protectvob.evil_twin_enforcement_level = level;
  d.u.protectvob.evil_twin_case_sensitive = case_sensitive ? 1 : 0;
  return d;
}

// The evil-twin setting: the level rule, the entry of a replicated VOB (no event), and the
// replay of entries naming this VOB or another.
TEST_F(ObSettings, EvilTwinSettingIsStoredAndLogged) {
  const auto low = with_vob([&](Servers &s) {
    family(s, 6, kReplicated);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(ob_evil_twin_set_info(h, 2, 1, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    auto g = s.db.lock();
    CHILD_CHECK(!s.vob->evil_twin.has_value());
    return 0;
  });
  ASSERT_EQ(low.status, 0) << low.err;
  EXPECT_THAT(low.err, HasSubstr("Operation \"change evil twin detection\" not valid while VOB "
                                 "feature level is less than 7."));

  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8, kReplicated);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(ob_evil_twin_set_info(h, 2, 1, nullptr), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->evil_twin.has_value());
      CHILD_CHECK(s.vob->evil_twin->level == 2 && s.vob->evil_twin->case_sensitive == 1);
      CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
      const auto &e = s.vob->oplog.begin()->second;
      CHILD_CHECK(e.events.empty() || (e.events.size() == 1 && e.events[0] == 0));
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held), 0);
      CHILD_CHECK_EQ(d.op, 203);
      CHILD_CHECK(tbs_oid_eq(&d.u.protectvob.vob_oid, &s.vob_oid) != 0);
      CHILD_CHECK(d.u.protectvob.evil_twin_enforcement_level == 2 &&
                  d.u.protectvob.evil_twin_case_sensitive == 1);
      (void)oplog_decode_free(&held);
    }
    CHILD_CHECK_EQ(events_of_vob(s), 0u);
    // Replayed from B: an entry for another VOB of the family changes nothing.
    {
      auto g = s.db.lock();
      vobdb::Fixture(*s.vob).epoch(f.L, f.B, 5);
    }
    CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
    const uint64_t before = digest(s);
    Entry elsewhere = objtest::entry_of(203, evil_twin(vobtest::oid(977), 5, false), f.oid_b, 6);
    CHILD_CHECK_EQ(ob_evil_twin_set_info(h, 0, 0, &elsewhere.ent), 0);
    CHILD_CHECK_EQ(digest(s), before);
    // One for this VOB stores the payload's values, not the arguments.
    Entry here = objtest::entry_of(203, evil_twin(s.vob_oid, 3, false), f.oid_b, 6);
    CHILD_CHECK_EQ(ob_evil_twin_set_info(h, 1, 1, &here.ent), 0);
    auto g = s.db.lock();
    CHILD_CHECK(s.vob->evil_twin->level == 3 && s.vob->evil_twin->case_sensitive == 0);
    CHILD_CHECK_EQ(s.vob->oplog.size(), 2u);
    CHILD_CHECK(s.vob->oplog.rbegin()->second.payload == here.bytes);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A received evil-twin entry whose payload is of another kind is refused with nothing stored;
// traced, the refusal is logged as an internal error.
TEST_F(ObSettings, EvilTwinEntryOfAnotherKind) {
  // Untraced first: the event log keeps what earlier cases logged.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      const Family f = family(s, 8, kReplicated);
      {
        auto g = s.db.lock();
        vobdb::Fixture(*s.vob).epoch(f.L, f.B, 5);
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &f.oid_b), 0);
      vob_oplog_data_t rename{};
      rename.op = 71;
      rename.u.rename.obj_oid = s.vob_oid;
      rename.u.rename.name_p = const_cast<char *>("X");
      Entry other = objtest::entry_of(203, rename, f.oid_b, 6);
      const uint64_t before = digest(s);
      tracing(traced);
      CHILD_CHECK_EQ(ob_evil_twin_set_info(h, 2, 1, &other.ent), TBS_ST_EINVAL);
      tracing(false);
      CHILD_CHECK_EQ(digest(s), before);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"ob_evil_twin_set_info\"."));
    } else {
      EXPECT_THAT(event_log(), Not(HasSubstr("Invalid input arguments")));
    }
  }
}

// Replay mode needs map_is_privileged, so a VOB that blocks other hosts' privileged users
// refuses its owner from another host; repair mode only for the replica being replayed.
TEST_F(ObSettings, ReplayAndRepairModes) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8, kReplicated | kNoRemotePrivileged);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    h->local_answer = 0;
    CHILD_CHECK_EQ(ob_set_replay(h, 1, &f.oid_b), TBS_ST_EPERM);
    CHILD_CHECK_EQ(map_is_replaying(h), 0);
    // Allowed again once the VOB lets other hosts' privileged users in.
    h->local_answer = 1;
    CHILD_CHECK_EQ(ob_set_remote_privileged(h, 1), 0);
    h->local_answer = 0;
    CHILD_CHECK_EQ(ob_set_replay(h, 1, &f.oid_b), 0);
    CHILD_CHECK_EQ(map_is_replaying(h), 1);
    mark_case("repair");
    CHILD_CHECK_EQ(ob_set_repair(h, 1, &f.oid_l), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_is_repairing(h), 0);
    CHILD_CHECK_EQ(ob_set_repair(h, 1, &f.oid_b), 0);
    CHILD_CHECK_EQ(map_is_repairing(h), 1);
    CHILD_CHECK_EQ(ob_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(map_is_replaying(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed_case(r.err, "repair"),
              HasSubstr("Given originator OID does not match the stored OID"));
}

// The lowest level of the replicas not removed, over more than one batch of replicas; a
// replica without a recorded level makes it -1.
TEST_F(ObSettings, LowestReplicaLevel) {
  struct Case {
    const char *name;
    int extra;                     // replicas at level 8 before the last one
    vob_feature_level_t last;      // the last replica's level (-1: none recorded)
    bool last_removed;
    int32_t want;
  };
  const Case cases[] = {
      {"only level 8", 2, 8, false, 8},
      {"lowest in the second batch", 33, 6, false, 6},
      {"lowest removed", 3, 4, true, 8},
      {"one without a level", 40, -1, false, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = with_vob([&](Servers &s) {
      family(s, 8, kReplicated);
      db_dbid_t last = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        for (db_dbid_t id : s.vob->replicas()) s.vob->replica_levels[id] = 8;
        for (int i = 0; i < k.extra; ++i)
          s.vob->replica_levels[fx.replica("R" + std::to_string(i))] = 8;
        // A removed replica of a low level never counts.
        s.vob->replica_levels[fx.replica("gone", kReplicaDeleted)] = 1;
        last = fx.replica("last", k.last_removed ? kReplicaDeleted : 0);
        if (k.last >= 0) s.vob->replica_levels[last] = k.last;
      }
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      vob_feature_level_t level = 0;
      CHILD_CHECK_EQ(replica_get_feature_level(h, last, &level), 0);
      CHILD_CHECK_EQ(level, k.last);
      int32_t lowest = 0;
      CHILD_CHECK_EQ(ob_get_min_replica_feature_level(h, &lowest), 0);
      CHILD_CHECK_EQ(lowest, k.want);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Without checkouts the clearing ends at once.  A checkout's master is cleared on the
// checkout itself (its checked-out version), over several batches; the branch its record
// names keeps its own master, and a checkout without a master is left alone.  A failing
// clear ends the clearing with the cursor closed.
TEST_F(ObSettings, ClearingCheckoutMasters) {
  const auto r = with_vob([&](Servers &s) {
    const Family f = family(s, 8, kReplicated);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(ob_clear_ckouts_master(h), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    constexpr int kCkouts = 51;  // one more than a batch
    std::vector<db_dbid_t> ckouts;
    db_dbid_t branch = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      const auto e = fx.element("f.c", 1);
      branch = e.main;
      s.vob->modify(branch, [&](vobdb::Object &o) { o.master = f.B; }, true);
      for (int i = 0; i < kCkouts; ++i) {
        const db_dbid_t v = fx.version(branch);
        s.vob->modify(v, [&](vobdb::Object &o) { o.master = i == 0 ? 0 : f.L; }, true);
        s.vob->queries.ckouts[v] = 0;
        ckouts.push_back(v);
      }
    }
    const size_t sets = s.calls(234);
    CHILD_CHECK_EQ(ob_clear_ckouts_master(h), 0);
    CHILD_CHECK_EQ(s.calls(234) - sets, size_t(kCkouts - 1));
    {
      auto g = s.db.lock();
      for (const db_dbid_t v : ckouts) CHILD_CHECK_EQ(s.vob->find(v)->master, 0u);
      CHILD_CHECK_EQ(s.vob->find(branch)->master, f.B);
      s.vob->modify(ckouts[1], [&](vobdb::Object &o) { o.master = f.L; }, true);
    }
    s.db.inject_dbid(234, ckouts[1], 2);
    CHILD_CHECK(ob_clear_ckouts_master(h) != 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace ob_settings_w_test
}  // namespace
