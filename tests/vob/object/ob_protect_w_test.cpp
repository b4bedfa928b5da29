// ACL enforcement and the container ACLs of role maps, through the real client against
// hostA's database stand-in: the level rule, the refusal of the level already set, the stored
// level with its event and entry, which replayed entries change the level, and the lock
// states of role maps and policies around their walk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "rolemap_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/ob_protect_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace ob_protect_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Entry;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr uint32_t kPreservesIdentities = 0x100;
constexpr uint32_t kPreservesPermissions = 0x200;
constexpr db_dbid_t kVobObject = 1;

class AclEnforcement : public acctest::AccCheckTest {
 protected:
  struct Replicas {
    db_dbid_t local = 0, b = 0;
    tbs_oid_t oid_local{}, oid_b{};
  };
  // A VOB of `level` (replicated when `replicated`) with replicas L (local, `local_flags`) and
  // B, ACL enforcement `enforcement` and a minimum client level of 8.
  static Replicas make_vob(Servers &s, vob_feature_level_t level, bool replicated,
                           int32_t enforcement, uint32_t local_flags = kPreservesIdentities) {
    level_vob(s, level, replicated ? kReplicated : 0);
    Replicas r;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      r.local = f.replica("L", local_flags, true);
      r.b = f.replica("B");
      f.epoch(r.local, r.b, kRecorded);
      f.epoch(r.local, r.local, kRecorded);
      r.oid_local = s.vob->find(r.local)->oid;
      r.oid_b = s.vob->find(r.b)->oid;
      s.vob->acl_enforcement = enforcement;
      s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.master = r.local; }, true);
      s.vob->min_client_level = 8;
    }
    set_wk(s, 21, r.local);
    set_wk(s, 1, s.vob->vob_object());
    return r;
  }
  static vobh_t open_as_owner(Servers &s) {
    const credutl_sid_credentials_t c = acctest::me();
    vobh_t h = handle(s, c.usid, c.gsid);
    // The VOB host is taken as this host, as an administrator there would run the change.
    if (h != nullptr) {
      h->local_known = 1;
      h->local_answer = 1;
    }
    return h;
  }
  static int32_t stored_level(Servers &s) {
    auto g = s.db.lock();
    return s.vob->acl_enforcement;
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static vob_oplog_data_t last_entry(Servers &s, vob_oplog_data_t **held) {
    auto g = s.db.lock();
    vob_oplog_data_t d{};
    *held = nullptr;
    if (s.vob->oplog.empty()) return d;
    const auto &e = s.vob->oplog.rbegin()->second;
    if (oplog_decode_data(e.payload.data(), e.payload.size(), &d, held) != 0) d.op = -1;
    return d;
  }
  static vob_oplog_data_t payload(const tbs_oid_t &vob, int32_t level, int32_t mode) {
    vob_oplog_data_t p{};
    p.op = 215;
    p.u.protectvob_acl.vob_oid = vob;
    p.u.protectvob_acl.acl_enforcement_level = level;
    p.u.protectvob_acl.preserve_mode = vob_td_preserve_t(mode);
    return p;
  }
};

// Outside replay: the level rule, the level already set, and a change with its event, its
// output and (replicated) its entry carrying the local preservation mode.
TEST_F(AclEnforcement, ChangesAreCheckedRecordedAndLogged) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool replicated;
    int32_t from, to;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"below level 8", 7, false, 1, 2, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"protectvob\" not valid while VOB feature level is less than 8.\n"},
      {"the level already set", 8, false, 2, 2, TBS_ST_ERROR,
       "ACLs are already enforced for the specified VOB.\n"},
      {"enabled, not replicated", 8, false, 1, 2, 0, nullptr},
      {"disabled again, replicated", 8, true, 3, 1, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      make_vob(s, k.level, k.replicated, k.from);
      {
        // Where ACLs are enforced the VOB object's name and facts are read under them.
        auto g = s.db.lock();
        vobdb::Fixture(*s.vob).default_grant(0x2000 | 0x4000, {1});
      }
      const auto vs = vob_server();
      CHILD_CHECK(vs != nullptr);
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      acctest::Capture out;
      const tbs_status_t st = ob_protectvob_set_acl_enforcement(h, k.to, nullptr);
      const std::string printed = out.take();
      if (st != k.status) fprintf(stderr, "printed: %s", printed.c_str());
      CHILD_CHECK_EQ(st, k.status);
      if (k.message != nullptr) CHILD_CHECK(printed.find(k.message) != std::string::npos);
      const bool changed = st == 0;
      CHILD_CHECK_EQ(stored_level(s), changed ? k.to : k.from);
      const std::vector<vobdb::Event> evs = events_of(s, kVobObject);
      const bool has_event = !evs.empty() && evs.back().op == 120;
      CHILD_CHECK_EQ(has_event, changed);
      if (changed) {
        CHILD_CHECK_EQ(evs.back().kind, 7);
        CHILD_CHECK(evs.back().comment.find("Changed VOB ACL protection to: ") == 0);
      }
      vob_oplog_data_t *held = nullptr;
      const vob_oplog_data_t last = last_entry(s, &held);
      CHILD_CHECK_EQ(last.op == 215, changed && k.replicated);
      if (last.op == 215) {
        CHILD_CHECK_EQ(last.u.protectvob_acl.acl_enforcement_level, k.to);
        CHILD_CHECK_EQ(int(last.u.protectvob_acl.preserve_mode), 1);
        CHILD_CHECK(std::memcmp(&last.u.protectvob_acl.vob_oid, &s.vob_oid, sizeof s.vob_oid) ==
                    0);
      }
      (void)oplog_decode_free(&held);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
    // The change tells that role maps and policies are about to be locked.
    EXPECT_EQ(r.out.find("all policies and rolemaps will be locked") != std::string::npos,
              k.status == 0);
  }
}

// The stored level: its range, the minimum client level that level 2 raises to 8, and the
// place rule that the from-any-host switch lifts.
TEST_F(AclEnforcement, StoringTheLevelFollowsItsRules) {
  struct Case {
    const char *what;
    int32_t to;
    bool on_host, any_host;
    tbs_status_t status;
    int32_t stored, min_client;
  };
  const Case cases[] = {
      {"level 2 raises the minimum", 2, true, false, 0, 2, 8},
      {"level 3 leaves it", 3, true, false, 0, 3, 5},
      {"above 3", 4, true, false, TBS_ST_ERROR, 1, 5},
      {"another host", 2, false, false, TBS_ST_EPERM, 1, 5},
      {"another host, from any host", 2, false, true, 0, 2, 8},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      make_vob(s, 8, false, 1);
      {
        auto g = s.db.lock();
        s.vob->min_client_level = 5;
      }
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      h->local_answer = k.on_host ? 1 : 0;
      const tbs_status_t st = ob_set_acl_enforcement(h, k.to, k.any_host ? 1 : 0);
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(stored_level(s), k.stored);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(int32_t(s.vob->min_client_level), k.min_client);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
  }
}

// A replayed entry changes the level only when identities are kept; it is stored either way,
// also when the level is already the one it names; an entry of another VOB leaves nothing.
TEST_F(AclEnforcement, ReplayedEntriesAreStoredAndAppliedByTheIdentityRule) {
  struct Case {
    const char *what;
    uint32_t local_flags;
    int32_t entry_mode;
    int32_t from, to;
    bool other_vob;
    bool applied, stored;
  };
  const Case cases[] = {
      {"both preserve", kPreservesIdentities, 1, 1, 3, false, true, true},
      {"origin does not preserve", kPreservesIdentities, 2, 1, 3, false, false, true},
      {"local keeps permissions only", kPreservesPermissions, 1, 1, 3, false, false, true},
      {"the level already here", kPreservesIdentities, 1, 3, 3, false, false, true},
      {"another VOB", kPreservesIdentities, 1, 1, 3, true, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      const Replicas rep = make_vob(s, 8, true, k.from, k.local_flags);
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      tbs_oid_t vob = s.vob_oid;
      if (k.other_vob) vob.node[0] ^= 0x5a;
      Entry e = objtest::entry_of(215, payload(vob, k.to, k.entry_mode), rep.oid_b,
                                  kRecorded + 1);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &rep.oid_b), 0);
      const tbs_status_t st = ob_protectvob_set_acl_enforcement(h, 0, &e.ent);
      CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
      if (st != 0) fprintf(stderr, "replay answered %d\n", int(st));
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(stored_level(s), k.applied ? k.to : k.from);
      CHILD_CHECK_EQ(logged_kinds(s) == std::vector<vob_oplog_op_t>{215}, k.stored);
      if (!k.stored) CHILD_CHECK(logged_kinds(s).empty());
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
  }
}

// An entry of another kind is refused; with "vob/ob" traced at level 1 the refusal names the
// operation.
TEST_F(AclEnforcement, EntriesOfAnotherKindAreRefusedBothWays) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      const Replicas rep = make_vob(s, 8, true, 1);
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      vob_oplog_data_t p{};
      p.op = 203;
      p.u.protectvob.vob_oid = s.vob_oid;
      // The header names the operation's own kind, the payload another.
      Entry e = objtest::entry_of(215, p, rep.oid_b, kRecorded + 1);
      imsg_set_trace_subsys(traced ? "vob/ob" : "");
      imsg_set_trace_verbosity(traced ? 1 : 0);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &rep.oid_b), 0);
      const tbs_status_t st = ob_protectvob_set_acl_enforcement(h, 0, &e.ent);
      CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, TBS_ST_EINVAL);
      CHILD_CHECK_EQ(stored_level(s), 1);
      CHILD_CHECK(logged_kinds(s).empty());
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to "
                                         "\"ob_protectvob_set_acl_enforcement\""));
    }
  }
}

}  // namespace ob_protect_w_test
}  // namespace

namespace {
namespace ob_protect_w_test {

// The container walk over role maps: what each role map and its policy are locked with while
// their containers are reprotected, and the former locks given back, also after a failed walk.
class ContainerAcls : public rolemaptest::RolemapTest {
 protected:
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  // Whether a lock (8) or unlock (9) event carries `comment` after its generated text.
  static bool has_comment(const std::vector<vobdb::Event> &evs, const char *comment) {
    for (const vobdb::Event &e : evs)
      if ((e.op == 8 || e.op == 9) && e.comment.find(comment) != std::string::npos) return true;
    return false;
  }
  static std::optional<vobdb::ObjLock> lock_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    auto it = s.vob->locks.find(obj);
    if (it == s.vob->locks.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(ContainerAcls, RoleMapsAndPoliciesGetTheirLocksBack) {
  struct Case {
    const char *what;
    int32_t enforcement;
    bool obsolete;     // the role map locked as obsolete, not with exempt users
    bool element;      // one element protected by the role map, whose containers fail
    tbs_status_t status;
  };
  const Case cases[] = {
      {"enforcement off", 1, false, false, 0},
      {"walk done", 2, false, false, 0},
      {"walk failed", 2, false, true, TBS_ST_NOT_FOUND},  // an element without a main branch
      {"obsolete role map", 2, true, false, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      const auto vs = vob_server();
      CHILD_CHECK(vs != nullptr);
      level_vob(s, 8);
      enforce(s, k.enforcement);
      const auto [policy, rolemap] = defaults(s, {});
      if (k.element) (void)protect(s, rolemap, 1);
      {
        auto g = s.db.lock();
        vobdb::ObjLock held;
        held.obsolete = k.obsolete;
        if (!k.obsolete) held.excepted = {"pat", "vobadm"};
        s.vob->locks[rolemap] = held;
      }
      const credutl_sid_credentials_t me = acctest::me();
      vobh_t h = handle(s, me.usid, me.gsid);
      CHILD_CHECK(h != nullptr);
      const tbs_status_t st = ob_update_container_acls(h);
      if (st != k.status) fprintf(stderr, "walk answered %d\n", int(st));
      CHILD_CHECK_EQ(st, k.status);
      // The former locks, whatever the walk answered.
      const std::optional<vobdb::ObjLock> map_lock = lock_of(s, rolemap);
      CHILD_CHECK(map_lock.has_value());
      if (map_lock) {
        CHILD_CHECK_EQ(map_lock->obsolete, k.obsolete);
        CHILD_CHECK((map_lock->excepted ==
                     (k.obsolete ? std::vector<std::string>{}
                                 : std::vector<std::string>{"pat", "vobadm"})));
      }
      CHILD_CHECK(!lock_of(s, policy).has_value());
      // The walk's own locks: for all users, with the walk's comments; none on an obsolete
      // role map, none at all without enforced ACLs.
      const bool walked = k.enforcement >= 2;
      std::vector<int32_t> exempt;  // the exempt users of each lock of the role map, in order
      s.db.each_request<193>([&](const auto &over) {
        if (over.object == rolemap && over.lock != nullptr)
          exempt.push_back(over.lock->excepted_count);
      });
      CHILD_CHECK((exempt == (walked && !k.obsolete ? std::vector<int32_t>{0, 2}
                                                    : std::vector<int32_t>{})));
      const std::vector<vobdb::Event> map_events = events_of(s, rolemap);
      const std::vector<vobdb::Event> policy_events = events_of(s, policy);
      CHILD_CHECK_EQ(has_comment(map_events, "Locked for container reprotection."),
                     walked && !k.obsolete);
      CHILD_CHECK_EQ(has_comment(map_events, "Unlocked for container reprotection."),
                     walked && !k.obsolete);
      CHILD_CHECK_EQ(has_comment(policy_events, "Locked for container reprotection."), walked);
      CHILD_CHECK_EQ(has_comment(policy_events, "Unlocked for container reprotection."), walked);
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err << event_log();
    EXPECT_EQ(r.out.find("Applying ACLs to element containers...") != std::string::npos,
              k.enforcement >= 2);
    if (k.enforcement < 2) {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace ob_protect_w_test
}  // namespace
