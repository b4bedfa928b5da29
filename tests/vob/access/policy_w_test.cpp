// Policy writes through the real client against the database stand-in: storing a policy's
// ACLs (compaction, the too-large verdict as an error or a warning), redefinition and when it
// reprotects, the pool check before it, creation by feature level and in replay, removal with
// its role-map refusal, the default policy, the replay of redefinitions under the rule that
// decides whether identities are kept, and the copies with replaced identities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ks/stg.h"
#include "named_w_fixture.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/access/policy.h"
#include "vob/access/type.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace policy_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kMtypePolicy = 43;
constexpr vob_mtype_t kMtypeRolemap = 44;
constexpr uint32_t kAwaitingRecovery = 2048;
constexpr uint32_t kPredefined = 0x1;
constexpr char kCaller[] = "UNIX:UID-5000";

vobdb::AclEntry everyone(uint32_t perms) {
  vobdb::AclEntry e;
  e.id.kind = TBS_ACL_ID_KIND_EVERYONE;
  e.perms = perms;
  return e;
}
vobdb::AclEntry user(const char *sid, uint32_t perms) {
  vobdb::AclEntry e;
  e.id.kind = TBS_ACL_ID_KIND_USER;
  e.id.sid = namedwtest::remote(sid);
  e.perms = perms;
  return e;
}
vobdb::AclEntry role(const char *name, uint32_t perms) {
  vobdb::AclEntry e;
  e.id.kind = TBS_ACL_ID_KIND_ROLE;
  e.id.name = name;
  e.perms = perms;
  return e;
}
// An entry for the calling process's own user, its SID filled in by `resolved` in the child
// (the parent must not read the credentials of a host root the test has not made yet).
vobdb::AclEntry me(uint32_t perms) {
  vobdb::AclEntry e;
  e.id.kind = TBS_ACL_ID_KIND_USER;
  e.perms = perms;
  return e;
}
// `acl` with every user entry without a SID given the calling process's local user SID, as a
// caller passes it.
vobdb::Acl resolved(vobdb::Acl acl) {
  credutl_sid_credentials_t mine{};
  (void)credutl_get_sid_credentials(&mine);
  const credutl_sid_t none{};
  for (vobdb::AclEntry &e : acl)
    if (e.id.kind == TBS_ACL_ID_KIND_USER && credutl_sid_eq(&e.id.sid, &none) != 0)
      e.id.sid = mine.usid;
  return acl;
}
vobdb::PolicySlot slot(vob_mtype_t kind, vobdb::Acl acl) { return {kind, true, std::move(acl)}; }

// A policy ACL list for a call; its ACLs are released with it.
struct Info {
  vob_policy_info_t info{};
  Info() = default;
  Info(const Info &) = delete;
  Info &operator=(const Info &) = delete;
  ~Info() { (void)policy_free_info(&info); }
  Info &add(vob_mtype_t kind, const vobdb::Acl &acl) {
    info.entries[info.count] = {kind, vobdb::acl::acl_handle(acl)};
    ++info.count;
    return *this;
  }
  Info &empty(vob_mtype_t kind) {
    info.entries[info.count++] = {kind, nullptr};
    return *this;
  }
  const vob_policy_info_t *get() const { return &info; }
};

// Slots as "kind:[idkind/perms ...]" in order, for comparisons.
std::string describe(const std::vector<vobdb::PolicySlot> &slots) {
  std::string out;
  for (const vobdb::PolicySlot &s : slots) {
    out += std::to_string(s.mtype) + ":[";
    for (const vobdb::AclEntry &e : s.acl) {
      char perms[16];
      std::snprintf(perms, sizeof perms, "%x", e.perms);
      out += std::to_string(e.id.kind) + "/" + perms + " ";
    }
    out += "]";
  }
  return out;
}

class PolicyWrite : public NamedWriteTest {
 protected:
  // hostA's VOB per `how`, every right granted on its VOB object.
  vobh_t open_vob(Servers &s, const Vob &how, db_dbid_t *other = nullptr,
                  tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open(s, how, other, other_oid);
    if (h != nullptr) grant(s, vob_object(s));
    return h;
  }
  static void grant(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    s.vob->permissions[obj][""] = 0xFFFFFFFFu;
  }
  // A policy mastered here with `slots`, every right granted on it.
  static db_dbid_t policy(Servers &s, const std::string &name,
                          std::vector<vobdb::PolicySlot> slots) {
    const db_dbid_t p = seed(s, kMtypePolicy, name);
    {
      auto g = s.db.lock();
      s.vob->acl.policies[p] = std::move(slots);
    }
    master_all(s.db, s.vob);
    grant(s, p);
    return p;
  }
  // A role map implementing `p`, binding role "dev" to two users.
  static db_dbid_t rolemap(Servers &s, const std::string &name, db_dbid_t p) {
    const db_dbid_t r = seed(s, kMtypeRolemap, name);
    {
      auto g = s.db.lock();
      vobdb::RoleBinding b;
      b.role = role("dev", 0).id;
      b.ids = {user("UNIX:UID-7001", 0).id, user("UNIX:UID-7002", 0).id};
      bool fits = false;
      (void)vobdb::acl::set_rolemap(*s.vob, r, p, {b}, &fits, true);
    }
    master_all(s.db, s.vob);
    return r;
  }
  // Every caller may read the names of role maps (the messages name them): the default role
  // map's policy says so.
  static void rolemap_names_readable(Servers &s) {
    auto g = s.db.lock();
    vobdb::Fixture(*s.vob).default_grant(0x2000, {kMtypeRolemap});
  }
  static std::string stored(Servers &s, db_dbid_t p) {
    auto g = s.db.lock();
    const auto it = s.vob->acl.policies.find(p);
    return it == s.vob->acl.policies.end() ? "none" : describe(it->second);
  }
  // The SIDs of the User entries of slot `kind` of `p`.
  static std::vector<credutl_sid_t> users_of(Servers &s, db_dbid_t p, vob_mtype_t kind) {
    auto g = s.db.lock();
    std::vector<credutl_sid_t> out;
    for (const vobdb::PolicySlot &sl : s.vob->acl.policies[p])
      if (sl.mtype == kind)
        for (const vobdb::AclEntry &e : sl.acl)
          if (e.id.kind == TBS_ACL_ID_KIND_USER) out.push_back(e.id.sid);
    return out;
  }
  static void limit(Servers &s, int32_t entries) {
    auto g = s.db.lock();
    s.vob->acl.entry_limit = entries;
    s.vob->acl.keep_too_large = true;
  }
  // A pool of `kind` named `name`.
  static void pool(Servers &s, const char *name, int32_t kind) {
    const db_dbid_t p = seed(s, 12, name);
    auto g = s.db.lock();
    s.vob->modify(p, [kind](vobdb::Object &o) { o.pool_kind = kind; }, true);
  }
  // The payload of the VOB's last log entry, decoded into `d` (held by `held`).
  static bool last_payload(Servers &s, vob_oplog_data_t *d, vob_oplog_data_t **held) {
    std::vector<char> bytes;
    {
      auto g = s.db.lock();
      if (s.vob->oplog.empty()) return false;
      bytes = s.vob->oplog.rbegin()->second.payload;
    }
    return oplog_decode_data(bytes.data(), bytes.size(), d, held) == 0;
  }
};

constexpr char kTooLargeNamed[] =
    "The generated element effective ACL for one or more rolemaps (including rolemap \"rm1\") "
    "implementing policy \"p1\" is too large.";
constexpr char kTooLargePlain[] =
    "The generated element effective ACL for one or more rolemaps implementing policy \"p1\" is "
    "too large.";

// Storing: only the slots with an ACL go to the server, in order; a generated effective ACL
// that does not fit fails the store and takes the change back, naming the role map when its
// name can be read.
TEST_F(PolicyWrite, StoringCompactsTheListAndRefusesATooLargeResult) {
  enum Verdict { kFits, kNamed, kUnnamed };
  struct Case {
    const char *what;
    Verdict verdict;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"two of four slots empty", kFits, 0},
      {"too large, the role map named", kNamed, TBS_ST_ACL_TOO_LONG_FOR_UDP},
      {"too large, the role map's name unreadable", kUnnamed, TBS_ST_ACL_TOO_LONG_FOR_UDP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open_vob(s, Vob{});
      CHILD_CHECK(h != nullptr);
      const db_dbid_t p = policy(s, "p1", {slot(5, {role("dev", 0x4000)})});
      (void)rolemap(s, "rm1", p);
      rolemap_names_readable(s);
      limit(s, 2);
      if (c.verdict == kUnnamed) {
        // The server names a role map that cannot be read.
        db_policy_set_info_V3_back back{};
        tbs_boolean_t fits = 0;
        db_dbid_t named = 999999;
        back.fits = &fits;
        back.too_large = &named;
        s.db.script_result<363>(back);
      }
      const std::string before = stored(s, p);
      Info in;
      if (c.verdict == kFits)
        in.add(5, {everyone(0x4000)}).empty(43).add(1, {everyone(0x2000)}).empty(44);
      else
        in.add(5, {role("dev", 0x4000), everyone(0x4000)});
      CHILD_CHECK_EQ(policy_set_acl_info(h, p, in.get(), 0), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.verdict == kFits) {
        CHILD_CHECK_EQ(stored(s, p), std::string("5:[4/4000 ]1:[4/2000 ]"));
        size_t sent = 0;
        s.db.each_request<363>([&](const auto &over) {
          sent = over.acls != nullptr ? over.acls->entries.entries_len : 99;
        });
        CHILD_CHECK_EQ(sent, 2u);
      } else {
        CHILD_CHECK_EQ(stored(s, p), before);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.verdict == kNamed) {
      EXPECT_THAT(r.err, HasSubstr(std::string("Error: ") + kTooLargeNamed));
    } else if (c.verdict == kUnnamed) {
      EXPECT_THAT(r.err, HasSubstr(std::string("Error: ") + kTooLargePlain));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("too large")));
    }
  }
}

// Where the change must stand (a privileged local caller recovering ACLs, a replay, a reset in
// a replica that does not preserve identities) the too-large verdict is a warning.
TEST_F(PolicyWrite, TooLargeIsAWarningWhereTheChangeMustStand) {
  enum How { kRecovery, kReplay, kReset };
  for (const How how : {kRecovery, kReplay, kReset}) {
    SCOPED_TRACE(how);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open_vob(s, Vob{}, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      // The reset folds the stranger's entry into the caller's; the stored list is already
      // too large for the role map.
      std::vector<vobdb::PolicySlot> slots = {slot(5, {role("dev", 0x4000)})};
      if (how == kReset) slots[0].acl.push_back(user("UNIX:UID-7003", 0x8000));
      const db_dbid_t p = policy(s, "p1", slots);
      (void)rolemap(s, "rm1", p);
      rolemap_names_readable(s);
      limit(s, 2);
      if (how == kRecovery) setenv("QLASE_ACL_RECOVERY_MODE", "TRUE", 1);
      if (how == kReplay) CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      Info in;
      in.add(5, {role("dev", 0x4000), everyone(0x4000)});
      if (how == kReset) {
        CHILD_CHECK_EQ(policy_reset_one_npreserve(h, p, nullptr), 0);
        const auto users = users_of(s, p, 5);
        CHILD_CHECK_EQ(users.size(), 1u);
        CHILD_CHECK(namedwtest::same_sid(users[0], namedwtest::remote(kCaller)));
      } else {
        CHILD_CHECK_EQ(policy_set_acl_info(h, p, in.get(), 0), 0);
        CHILD_CHECK_EQ(stored(s, p), std::string("5:[7/4000 4/4000 ]"));
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("Warning: ") + kTooLargeNamed));
    EXPECT_THAT(r.err, Not(HasSubstr("Error:")));
  }
}

// The copy and the reset take only the caller's own identity; a reset that cannot read the
// stored list says why.
TEST_F(PolicyWrite, CopiesAndResetsWithReplacedIdentities) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p =
        policy(s, "p1", {slot(5, {user("UNIX:UID-7001", 0x4000), user("UNIX:UID-7002", 0x8000)}),
                         slot(1, {everyone(0x2000)})});
    credutl_sid_credentials_t mine{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&mine), 0);
    credutl_sid_t stranger{};
    credutl_str_to_sid("UNIX:UID-7777", &stranger);

    // Another identity: nothing made, nothing stored.
    Info in;
    in.add(5, {user("UNIX:UID-7001", 0x4000)});
    vob_policy_info_t copy{};
    CHILD_CHECK_EQ(policy_copy_reset_acl_sid(&stranger, in.get(), &copy), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(copy.count, 0);
    const std::string before = stored(s, p);
    CHILD_CHECK_EQ(policy_reset_one_npreserve(h, p, &stranger), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(stored(s, p), before);

    // The caller's own: the two users fold into one entry with both permissions.
    CHILD_CHECK_EQ(policy_reset_one_npreserve(h, p, &mine.usid), 0);
    CHILD_CHECK_EQ(stored(s, p), std::string("5:[1/c000 ]1:[4/2000 ]"));
    const auto users = users_of(s, p, 5);
    CHILD_CHECK(users.size() == 1 && namedwtest::same_sid(users[0], namedwtest::remote(kCaller)));

    // A list the database cannot finish.
    s.db.script_status(364, 8);
    CHILD_CHECK(policy_reset_one_npreserve(h, p, nullptr) != 0);
    s.db.clear_script(364);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"policy_copy_reset_acl_sid\"."));
  EXPECT_THAT(r.err, HasSubstr("Unable to continue list operation due to missing data. Please "
                               "try again."));
}

// Whether a redefinition reprotects: the element ACL counts as unchanged only when the two
// ACLs hold the same entries with the same permissions.  Each scan asks the database once for
// the policy's role maps: the check before the change whenever the new list has an element
// ACL, the reprotection after it only when the element ACL changed.
TEST_F(PolicyWrite, RedefinitionReprotectsWhenTheElementAclChanged) {
  struct Case {
    const char *what;
    std::vector<vobdb::PolicySlot> current;
    vobdb::Acl proposed;
    bool reprotected;
  };
  const Case cases[] = {
      {"same entries, same permissions",
       {slot(5, {everyone(0x4000), user(kCaller, 0x8000)})},
       {everyone(0x4000), me(0x8000)},
       false},
      {"one permission narrowed", {slot(5, {everyone(0xC000)})}, {everyone(0x4000)}, true},
      {"one permission widened", {slot(5, {everyone(0x4000)})}, {everyone(0xC000)}, true},
      {"an entry added",
       {slot(5, {everyone(0x4000)})},
       {everyone(0x4000), me(0x4000)},
       true},
      {"no element ACL before", {slot(1, {everyone(0x2000)})}, {everyone(0x4000)}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.preserving = true;
      vobh_t h = open_vob(s, how);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t p = policy(s, "p1", c.current);
      Info in;
      in.add(5, resolved(c.proposed));
      vob_event_info_t ev = record_at(5000);
      const size_t asked = s.db.count(370);
      CHILD_CHECK_EQ(policy_redefine(h, p, 0, in.get(), 0, &ev, nullptr, 0), 0);
      CHILD_CHECK_EQ(s.db.count(370) - asked, c.reprotected ? 2u : 1u);
      CHILD_CHECK_EQ(stored(s, p), describe({slot(5, c.proposed)}));
      // The modify event on the policy and the entry of a replicated VOB.
      const auto events = events_on(s, p);
      CHILD_CHECK(!events.empty() && events.back().kind == 6 && events.back().op == 130);
      CHILD_CHECK(ops(s) == std::vector<int32_t>{207});
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A new containing role map comes with the redefinition and is logged before it.
TEST_F(PolicyWrite, RedefinitionWithANewContainingRoleMap) {
  const auto r = with_vob([&](Servers &s) {
    Vob how;
    how.preserving = true;
    vobh_t h = open_vob(s, how);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p = policy(s, "p1", {slot(1, {everyone(0x2000)})});
    const db_dbid_t other = policy(s, "p2", {});
    const db_dbid_t rm = rolemap(s, "rm2", other);
    grant(s, rm);
    Info in;
    in.add(1, {everyone(0x6000)});
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(policy_redefine(h, p, 0, in.get(), rm, &ev, nullptr, 0), 0);
    {
      auto g = s.db.lock();
      const auto it = s.vob->acl.associations.find(p);
      CHILD_CHECK(it != s.vob->acl.associations.end() && it->second == rm);
    }
    CHILD_CHECK_EQ(stored(s, p), std::string("1:[4/6000 ]"));
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{213, 207}));
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A reprotection that fails after the commit: 1050, the new ACLs kept.
TEST_F(PolicyWrite, AFailedReprotectionLeavesTheRedefinitionCommitted) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p = policy(s, "p1", {slot(5, {everyone(0x4000)})});
    const db_dbid_t rm = rolemap(s, "rm1", p);
    // The check before the change finds no role map; the reprotection finds one whose name
    // cannot be read.
    db_policy_get_rolemaps_V3_back none{};
    uint32_t zero = 0;
    db_rcursor_h_t done = 0;
    none.count = &zero;
    none.cursor = &done;
    none.maximum = 32;
    s.db.script_queue(370, {testbed::Vobdb::result_bytes<370>(none)});
    s.db.inject_dbid(testbed::Vobdb::kAnyProc, rm, 1);
    Info in;
    in.add(5, {everyone(0xC000)});
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(policy_redefine(h, p, 0, in.get(), 0, &ev, nullptr, 0),
                   TBS_ST_FS_OP_FAILED_AFTER_DB_UPDATE);
    s.db.clear_injections();
    CHILD_CHECK_EQ(stored(s, p), std::string("5:[4/c000 ]"));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error looking up name for rolemap dbid:"));
  EXPECT_THAT(r.err, HasSubstr("Error modifying containers for one or more rolemaps."));
}

// The scans go through the role maps 32 at a time.  Reprotecting goes on past a role map that
// fails and ends with the summary; checking stops at the first refusal.  Either way the
// database cursor is closed.
TEST_F(PolicyWrite, TheScansOverManyRoleMaps) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p = policy(s, "p1", {slot(5, {everyone(0x4000)})});
    std::vector<db_dbid_t> maps;
    for (int i = 0; i < 33; ++i) maps.push_back(rolemap(s, "rm" + std::to_string(i), p));
    rolemap_names_readable(s);
    s.db.inject_dbid(testbed::Vobdb::kAnyProc, maps[0], 1);
    size_t asked = s.db.count(370);
    CHILD_CHECK_EQ(policy_reprotect_containers(h, p, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(s.db.count(370) - asked, 2u);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    s.db.clear_injections();
    // A pool that refuses the proposal stops the check at the first role map.
    pool(s, "src1", 1);
    const std::vector<std::string> pnames = pool_pnames(h);
    CHILD_CHECK_EQ(pnames.size(), 1u);
    if (pnames.size() != 1u) return 1;
    server_->set_fs_acls_answer(pnames[0], TBS_ST_EPFNOSUPPORT);
    asked = s.db.count(370);
    Info in;
    in.add(5, {everyone(0xC000)});
    CHILD_CHECK_EQ(policy_scan_all_rolemaps(h, p, in.get(), 0, 1), TBS_ST_EPFNOSUPPORT);
    CHILD_CHECK_EQ(s.db.count(370) - asked, 1u);
    CHILD_CHECK_EQ(server_->count(VOBSVR_PROC_CHECK_FS_ACLS), 1u);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // A mode the scan does not know asks nothing.
    asked = s.db.count(370);
    CHILD_CHECK_EQ(policy_scan_all_rolemaps(h, p, nullptr, 0, 2), TBS_ST_ERROR);
    CHILD_CHECK_EQ(s.db.count(370), asked);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error looking up name for rolemap dbid:"));
  EXPECT_THAT(r.err, HasSubstr("Error modifying containers for one or more rolemaps."));
  EXPECT_THAT(r.err, HasSubstr("Unable to validate new effective ACL for rolemap \"rm0\": "));
}

// The check before a redefinition asks the pools in turn: the second refusing, the first has
// been asked and the third is not, and nothing is written.  A list without an element ACL has
// nothing to check; inside a transaction neither scan runs.
TEST_F(PolicyWrite, TheCheckBeforeARedefinition) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t p = policy(s, "p1", {slot(5, {everyone(0x4000)})});
    (void)rolemap(s, "rm1", p);
    rolemap_names_readable(s);
    pool(s, "src1", 1);
    pool(s, "clear2", 3);
    pool(s, "src3", 1);
    const std::vector<std::string> pnames = pool_pnames(h);
    CHILD_CHECK_EQ(pnames.size(), 3u);
    if (pnames.size() != 3u) return 1;
    server_->set_fs_acls_answer(pnames[1], TBS_ST_EPFNOSUPPORT);
    std::fprintf(stderr, "refused pool: %s\n", pnames[1].c_str());
    Info in;
    in.add(5, {everyone(0xC000)});
    vob_event_info_t ev = record_at(5000);
    const auto writes = [&] {
      size_t n = 0;
      s.db.each_request<322>([&](const auto &over) { n += over.intent == DB_INTENT_WRITE; });
      return n;
    };
    const size_t before = writes();
    CHILD_CHECK_EQ(policy_redefine(h, p, 0, in.get(), 0, &ev, nullptr, 0), TBS_ST_EPFNOSUPPORT);
    CHILD_CHECK_EQ(server_->count(VOBSVR_PROC_CHECK_FS_ACLS), 2u);
    CHILD_CHECK_EQ(writes(), before);
    CHILD_CHECK_EQ(stored(s, p), std::string("5:[4/4000 ]"));

    // Nothing to check: no request at all, to the database or the vob server.
    Info other;
    other.add(1, {everyone(0x2000)}).empty(5);
    const size_t asked = s.db.count(370);
    const size_t served = server_->count();
    CHILD_CHECK_EQ(policy_check_fs_acls_info(h, other.get(), p), 0);
    CHILD_CHECK_EQ(s.db.count(370), asked);
    CHILD_CHECK_EQ(server_->count(), served);

    // Inside a transaction.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(policy_check_fs_acls_info(h, in.get(), p), TBS_ST_ERROR);
    CHILD_CHECK_EQ(policy_reprotect_containers(h, p, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(s.db.count(370), asked);
    (void)map_db_abort_trans(h, &dbh);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string refused = r.err.substr(r.err.find("refused pool: ") + 14);
  EXPECT_THAT(r.err, HasSubstr("Failed to set element effective ACL in pool \"" +
                               refused.substr(0, refused.find('\n')) + "\": "));
  EXPECT_THAT(r.err, HasSubstr("Unable to validate new effective ACL for rolemap \"rm1\": "));
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"policy_check_fs_acls_info\" "
                                     "while transaction in progress."));
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"policy_scan_all_rolemaps\" "
                                     "while transaction in progress."));
}

// Creation: the level rule (which a received default policy passes), the record, its ACLs and
// the entry of a replicated VOB with the name as given.
TEST_F(PolicyWrite, CreationByLevelAndItsEntry) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool replay_default;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"level 7", 7, false, TBS_ST_FEATURE_LEVEL_TOO_LOW},
      {"level 8", 8, false, 0},
      {"received default policy at level 7", 7, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      how.preserving = true;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open_vob(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      Info in;
      in.empty(1).add(5, {everyone(0x4000)}).add(43, {everyone(0x2000)});
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t made = 77;
      objtest::Entry e;
      if (c.replay_default) {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 206;
        d.u.mkpolicy.policy_oid = vobtest::oid(931);
        d.u.mkpolicy.name_p = const_cast<char *>("DefaultPolicy");
        d.u.mkpolicy.preserve_mode = 1;
        d.u.mkpolicy.default_wk = 1;
        d.u.mkpolicy.num_acls = 2;
        d.u.mkpolicy.acl_entries = in.info.entries + 1;
        e = received(206, d, b_oid);
        CHILD_CHECK_EQ(policy_create(h, nullptr, 0, 0, nullptr, 0, nullptr, &e.ent, &made),
                       c.status);
      } else {
        CHILD_CHECK_EQ(policy_create(h, "p1", 0, 0, in.get(), 0, &ev, nullptr, &made), c.status);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        CHILD_CHECK(of_kind(s, kMtypePolicy).empty());
        CHILD_CHECK(ops(s).empty());
        return 0;
      }
      const vobdb::Object *o = find(s, made);
      CHILD_CHECK(o != nullptr && o->mtype == kMtypePolicy);
      CHILD_CHECK_EQ(o->name, std::string(c.replay_default ? "DefaultPolicy" : "p1"));
      CHILD_CHECK_EQ(o->master, c.replay_default ? b : wk_of(s, 21));
      CHILD_CHECK_EQ(stored(s, made), std::string("5:[4/4000 ]43:[4/2000 ]"));
      CHILD_CHECK(ops(s) == std::vector<int32_t>{206});
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK(last_payload(s, &d, &held));
      CHILD_CHECK_EQ(std::string(d.u.mkpolicy.name_p), std::string(o->name));
      CHILD_CHECK_EQ(d.u.mkpolicy.num_acls, 2);
      CHILD_CHECK_EQ(d.u.mkpolicy.default_wk, c.replay_default ? 1 : 0);
      (void)oplog_decode_free(&held);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status == TBS_ST_FEATURE_LEVEL_TOO_LOW) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"mkpolicy\" not valid while VOB feature level is "
                                   "less than 8."));
    }
  }
}

// A received creation whose name is taken here gets a generated name; the entry goes to the
// log as it came.  From a replica that does not preserve identities the received users fold
// into the replaying user.
TEST_F(PolicyWrite, AReceivedCreationWhoseNameClashes) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_vob(s, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t mine = policy(s, "p1", {});
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    Info in;
    in.add(5, {user("UNIX:UID-7001", 0x4000), user("UNIX:UID-7002", 0x8000)});
    vob_oplog_data_t d{};
    d.op = 206;
    d.u.mkpolicy.policy_oid = vobtest::oid(932);
    d.u.mkpolicy.name_p = const_cast<char *>("p1");
    d.u.mkpolicy.preserve_mode = 2;
    d.u.mkpolicy.num_acls = 1;
    d.u.mkpolicy.acl_entries = in.info.entries;
    objtest::Entry e = received(206, d, b_oid);
    tbs_dbid_t made = 0;
    CHILD_CHECK_EQ(policy_create(h, nullptr, 0, 0, nullptr, 0, nullptr, &e.ent, &made), 0);
    CHILD_CHECK(made != 0 && made != mine);
    const vobdb::Object *o = find(s, made);
    CHILD_CHECK(o != nullptr && o->name != "p1" && o->name.find("p1") != std::string::npos);
    const auto users = users_of(s, made, 5);
    CHILD_CHECK(users.size() == 1 && namedwtest::same_sid(users[0], namedwtest::remote(kCaller)));
    vob_oplog_data_t got{};
    vob_oplog_data_t *held = nullptr;
    CHILD_CHECK(last_payload(s, &got, &held));
    CHILD_CHECK_EQ(std::string(got.u.mkpolicy.name_p), std::string("p1"));
    (void)oplog_decode_free(&held);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The users of a received creation's ACLs: kept as they came (pat and vobadm, whom hostA's
// mapper knows) where both replicas preserve identities, folded into the replaying user where
// the entry's origin does not.
TEST_F(PolicyWrite, AReceivedCreationKeepsItsUsersOnlyWhereIdentitiesArePreserved) {
  for (const int32_t entry_mode : {1, 2}) {
    SCOPED_TRACE(entry_mode);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.preserving = true;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open_vob(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      // The entry's users as this host knows them.
      vobdb::AclEntry pat = user("UNIX:UID-5002", 0x4000), adm = user("UNIX:UID-5001", 0x8000);
      pat.id.sid = local(kPat, "ops").usid;
      adm.id.sid = local(kVobAdm, "adm").usid;
      Info in;
      in.add(5, {pat, adm});
      vob_oplog_data_t d{};
      d.op = 206;
      d.u.mkpolicy.policy_oid = vobtest::oid(933);
      d.u.mkpolicy.name_p = const_cast<char *>("theirs");
      d.u.mkpolicy.preserve_mode = entry_mode;
      d.u.mkpolicy.num_acls = 1;
      d.u.mkpolicy.acl_entries = in.info.entries;
      objtest::Entry e = received(206, d, b_oid);
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(policy_create(h, nullptr, 0, 0, nullptr, 0, nullptr, &e.ent, &made), 0);
      const auto users = users_of(s, made, 5);
      if (entry_mode == 1) {
        CHILD_CHECK_EQ(users.size(), 2u);
        CHILD_CHECK(namedwtest::same_sid(users[0], namedwtest::remote("UNIX:UID-5002")));
        CHILD_CHECK(namedwtest::same_sid(users[1], namedwtest::remote("UNIX:UID-5001")));
      } else {
        CHILD_CHECK(users.size() == 1 &&
                    namedwtest::same_sid(users[0], namedwtest::remote(kCaller)));
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Removal: refused while a role map implements the policy; otherwise the destroy event on the
// VOB object and the entry.  A received removal asks about the policy its entry names.
TEST_F(PolicyWrite, RemovalAndItsRoleMapRefusal) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_vob(s, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t used = policy(s, "p1", {slot(5, {everyone(0x4000)})});
    (void)rolemap(s, "rm1", used);
    const db_dbid_t free_one = policy(s, "p2", {});
    const db_dbid_t received_one = policy(s, "p3", {});
    vob_event_info_t ev = record_at(5000);
    const size_t seen = events_on(s, vob_object(s)).size();

    CHILD_CHECK_EQ(policy_delete(h, used, &ev, nullptr, 1), TBS_ST_ERROR);
    CHILD_CHECK(find(s, used) != nullptr);
    CHILD_CHECK(ops(s).empty());
    CHILD_CHECK_EQ(events_on(s, vob_object(s)).size(), seen);

    CHILD_CHECK_EQ(policy_delete(h, free_one, &ev, nullptr, 1), 0);
    CHILD_CHECK(find(s, free_one) == nullptr);
    const auto events = events_on(s, vob_object(s));
    CHILD_CHECK(events.size() == seen + 1 && events.back().kind == 2 && events.back().op == 124);
    CHILD_CHECK(events.back().comment.find("Destroyed policy \"p2\".") != std::string::npos);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{209});

    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    tbs_oid_t oid{};
    {
      auto g = s.db.lock();
      oid = s.vob->find(received_one)->oid;
    }
    vob_oplog_data_t d{};
    d.op = 209;
    d.u.rmpolicy.policy_oid = oid;
    objtest::Entry e = received(209, d, b_oid);
    std::vector<db_dbid_t> asked;
    CHILD_CHECK_EQ(policy_delete(h, 0, nullptr, &e.ent, 0), 0);
    s.db.each_request<370>([&](const auto &over) { asked.push_back(over.policy); });
    CHILD_CHECK(!asked.empty() && asked.back() == received_one);
    CHILD_CHECK(find(s, received_one) == nullptr);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{209, 209}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("The policy you are attempting to remove has attached rolemaps."));
}

// The default policy comes once, when the VOB reaches level 8.
TEST_F(PolicyWrite, TheDefaultPolicyComesWithLevel8) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(policy_define_default(h, 7, 8, &ev), 0);
    const auto made = of_kind(s, kMtypePolicy);
    CHILD_CHECK_EQ(made.size(), 1u);
    CHILD_CHECK_EQ(made[0].name, std::string("DefaultPolicy"));
    CHILD_CHECK((made[0].flags & kPredefined) != 0);
    const db_dbid_t p = wk_of(s, 80);
    CHILD_CHECK(p != 0 && find(s, p)->name == "DefaultPolicy");
    {
      auto g = s.db.lock();
      std::vector<vob_mtype_t> kinds;
      for (const vobdb::PolicySlot &sl : s.vob->acl.policies[p]) kinds.push_back(sl.mtype);
      CHILD_CHECK(kinds == (std::vector<vob_mtype_t>{1, 5, 43, 44}));
    }
    const auto events = events_on(s, p);
    CHILD_CHECK(!events.empty() && events[0].comment.find("Predefined object to represent "
                                                          "default policy.") !=
                                       std::string::npos);
    CHILD_CHECK_EQ(policy_define_default(h, 8, 9, &ev), 0);
    CHILD_CHECK_EQ(of_kind(s, kMtypePolicy).size(), 1u);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A received redefinition is applied only when the local replica and the entry's origin both
// preserve identities, or when the local replica awaits recovery and made the entry itself;
// otherwise the entry is only logged.
TEST_F(PolicyWrite, AReceivedRedefinitionUnderThePreservingRule) {
  struct Case {
    const char *what;
    bool local_preserving;
    int32_t entry_mode;
    bool awaiting;
    bool from_local;
    bool applied;
  };
  const Case cases[] = {
      {"both preserve", true, 1, false, false, true},
      {"entry from a non-preserving replica", true, 2, false, false, false},
      {"entry preserving permissions only", true, 3, false, false, false},
      {"local replica not preserving", false, 1, false, false, false},
      {"own entry while awaiting recovery", false, 2, true, true, true},
      {"another's entry while awaiting recovery", false, 2, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.preserving = c.local_preserving;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open_vob(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      tbs_oid_t origin = b_oid;
      {
        auto g = s.db.lock();
        const db_dbid_t local = *s.vob->wk(21);
        if (c.awaiting)
          s.vob->modify(local, [](vobdb::Object &o) { o.flags |= kAwaitingRecovery; }, true);
        if (c.from_local) origin = s.vob->find(local)->oid;
      }
      const db_dbid_t p = policy(s, "p1", {slot(5, {everyone(0x4000)})});
      tbs_oid_t p_oid{};
      {
        auto g = s.db.lock();
        p_oid = s.vob->find(p)->oid;
      }
      CHILD_CHECK_EQ(map_set_replay(h, 1, &origin), 0);
      Info in;
      in.add(5, {everyone(0xC000)});
      vob_oplog_data_t d{};
      d.op = 207;
      d.u.modpolicy.policy_oid = p_oid;
      d.u.modpolicy.preserve_mode = c.entry_mode;
      d.u.modpolicy.num_acls = 1;
      d.u.modpolicy.acl_entries = in.info.entries;
      objtest::Entry e = received(207, d, origin);
      CHILD_CHECK_EQ(policy_redefine(h, 0, 0, nullptr, 0, nullptr, &e.ent, 0), 0);
      CHILD_CHECK_EQ(stored(s, p), std::string(c.applied ? "5:[4/c000 ]" : "5:[4/4000 ]"));
      CHILD_CHECK_EQ(events_on(s, p).size(), c.applied ? 1u : 0u);
      CHILD_CHECK(ops(s) == std::vector<int32_t>{207});
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A copy within one VOB keeps the source's ACLs and containing role map; a second copy finds
// the same policy (0 with the switch that accepts it, else 1067) or, once the source changed,
// redefines it with the switch that allows it.
TEST_F(PolicyWrite, CopyWithinOneVob) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open_vob(s, Vob{});
    CHILD_CHECK(h != nullptr);
    // The copy, held by `holder`, is found again by its name, which every caller may read.
    const db_dbid_t p = policy(s, "p1", {slot(5, {everyone(0x4000)}), slot(43, {everyone(0x2000)}),
                                         slot(44, {everyone(0x2000)})});
    const db_dbid_t holder = rolemap(s, "holder", p);
    {
      auto g = s.db.lock();
      (void)vobdb::acl::associate(*s.vob, p, holder, true);
    }
    vob_event_info_t ev = record_at(5000);
    int created = 0;
    tbs_dbid_t copy = 0;
    CHILD_CHECK_EQ(type_copy_type(h, h, p, "p2", 0, &ev, 0, &created, &copy), 0);
    CHILD_CHECK(created == 1 && copy != 0 && copy != p);
    CHILD_CHECK_EQ(stored(s, copy), stored(s, p));
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->acl.associations[copy], holder);
    }
    tbs_dbid_t again = 0;
    CHILD_CHECK_EQ(type_copy_type(h, h, p, "p2", 0x1, &ev, 0, &created, &again), 0);
    CHILD_CHECK(created == 0 && again == copy);
    CHILD_CHECK_EQ(type_copy_type(h, h, p, "p2", 0, &ev, 0, &created, &again), TBS_ST_EEXIST);
    {
      auto g = s.db.lock();
      s.vob->acl.policies[p][0].acl[0].perms = 0xC000;
    }
    grant(s, copy);
    CHILD_CHECK_EQ(type_copy_type(h, h, p, "p2", 0x2, &ev, 0, &created, &again), 0);
    CHILD_CHECK_EQ(stored(s, copy), std::string("5:[4/c000 ]43:[4/2000 ]44:[4/2000 ]"));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace policy_w_test
}  // namespace
