// Role writes through the real client against the database stand-in: creation with its owner
// and log entry by feature level, the refusal of an empty name before any transaction, the
// replay of received creations (level rule, owner by the replica's preservation mode, an
// entry naming no replica), removal with its destroy event, and the predefined roles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "vob/access/role.h"
#include "vob/session/map_db.h"

namespace {
namespace role_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kMtypeRole = 31;

class RoleWrite : public NamedWriteTest {};

TEST_F(RoleWrite, CreationOwnerAndEntryByLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    std::vector<int32_t> ops;
  };
  const Case cases[] = {{1, true, {102}}, {2, true, {153}}, {8, true, {153}}, {8, false, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " replicated " << c.replicated);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      how.replicated = c.replicated;
      how.own_vob = false;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t role = 0;
      CHILD_CHECK_EQ(role_create(h, "Reviewer", &ev, nullptr, &role), 0);
      const vobdb::Object *o = find(s, role);
      CHILD_CHECK(o != nullptr);
      CHILD_CHECK_EQ(o->mtype, kMtypeRole);
      CHILD_CHECK_EQ(o->name, std::string("Reviewer"));
      CHILD_CHECK_EQ(o->master, wk_of(s, 21));
      // The creator's own SIDs, not the VOB owner's.
      CHILD_CHECK(owned_by(*o, 5000, 6000));
      CHILD_CHECK(ops(s) == c.ops);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(RoleWrite, MissingArgumentsRefusedBeforeAnyTransaction) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t role = 77;
    const size_t starts = s.db.count(322);
    CHILD_CHECK_EQ(role_create(h, "", &ev, nullptr, &role), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(role_create(h, nullptr, &ev, nullptr, &role), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(role_create(h, "R", &ev, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(role_delete(h, 0, &ev, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.db.count(322), starts);
    CHILD_CHECK(of_kind(s, kMtypeRole).empty());
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"role_create\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"role_delete\"."));
}

// A user other than the VOB owner creates a role: it does not get the VOB owner's identity.
TEST_F(RoleWrite, OwnedByTheCreatingUser) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const auto as = qltest::run_as(people(), kPat, [&] {
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t role = 0;
      CHILD_CHECK_EQ(role_create(h, "PatsRole", &ev, nullptr, &role), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    if (as.status != 0) std::fprintf(stderr, "as pat: %s\n", as.err.c_str());
    CHILD_CHECK_EQ(as.status, 0);
    const auto roles = of_kind(s, kMtypeRole);
    CHILD_CHECK_EQ(roles.size(), 1u);
    // The VOB is the parent process's; pat's role is pat's.
    CHILD_CHECK(owned_by(roles[0], 5002, 6002));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Received creations: the level rule of the current kind, the owner kept only where the local
// replica preserves identities, the legacy kind at any level, an entry naming no replica.
TEST_F(RoleWrite, ReplayedCreations) {
  // kEntry: pat's, as the entry names.  The numeric ids of the oldest form here are unknown
  // to this host: nobody's, so the VOB owner's.
  enum Owner { kEntry, kVobOwner, kNone };
  struct Case {
    const char *what;
    vob_oplog_op_t op;
    vob_feature_level_t level;
    bool preserving;
    bool no_replica;
    tbs_status_t status;
    Owner owner;
  };
  const Case cases[] = {
      {"current kind below level 2", 153, 1, true, false, TBS_ST_FEATURE_LEVEL_TOO_LOW, kNone},
      {"preserving replica", 153, 8, true, false, 0, kEntry},
      {"replica not preserving", 153, 8, false, false, 0, kVobOwner},
      {"legacy kind at level 1", 102, 1, true, false, 0, kVobOwner},
      {"entry naming no replica", 153, 8, true, true, TBS_ST_ERROR, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      how.preserving = c.preserving;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      // The entry names pat as the owner; the VOB is the caller's.
      const credutl_sid_credentials_t theirs = local(kPat, "ops");
      vob_oplog_data_t d{};
      d.op = c.op;
      if (c.op == 153) {
        d.u.mkrole.role_oid = vobtest::oid(901);
        d.u.mkrole.name_p = const_cast<char *>("Received");
        d.u.mkrole.obj_fstat.usid = theirs.usid;
        d.u.mkrole.obj_fstat.gsid = theirs.gsid;
      } else {
        d.u.mkrole_v3.role_oid = vobtest::oid(901);
        d.u.mkrole_v3.name_p = const_cast<char *>("Received");
        d.u.mkrole_v3.obj_fstat.uid = 4242;
        d.u.mkrole_v3.obj_fstat.gid = 4343;
      }
      objtest::Entry e = received(c.op, d, c.no_replica ? tbs_oid_t{} : b_oid);
      tbs_dbid_t role = 99;
      CHILD_CHECK_EQ(role_create(h, nullptr, nullptr, &e.ent, &role), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.owner == kNone) {
        CHILD_CHECK_EQ(role, 0);
        CHILD_CHECK(of_kind(s, kMtypeRole).empty());
        CHILD_CHECK(ops(s).empty());
        return 0;
      }
      const vobdb::Object *o = find(s, role);
      CHILD_CHECK(o != nullptr && o->master == b && o->name == "Received");
      CHILD_CHECK_EQ(owned_by(*o, 5000, 6000), c.owner == kVobOwner);
      CHILD_CHECK_EQ(owned_by(*o, 5002, 6002), c.owner == kEntry);
      // The entry goes to the log as it came.
      CHILD_CHECK(ops(s) == std::vector<int32_t>{int32_t(c.op)});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status == TBS_ST_FEATURE_LEVEL_TOO_LOW) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 role create\" not valid while VOB feature "
                                   "level is less than 2."));
    }
    if (c.no_replica) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// Removal: the destroy event on the VOB object names the role by its selector, or says that
// the selector is not available; the removal entry in a replicated VOB.
TEST_F(RoleWrite, Deletion) {
  struct Case {
    bool mount;
    bool replicated;
  };
  for (const Case &c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << "mount " << c.mount << " replicated " << c.replicated);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.mount = c.mount;
      how.replicated = c.replicated;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t role = 0;
      CHILD_CHECK_EQ(role_create(h, "Gone", &ev, nullptr, &role), 0);
      const db_dbid_t vob = vob_object(s);
      const size_t before = events_on(s, vob).size();
      CHILD_CHECK_EQ(role_delete(h, role, &ev, nullptr), 0);
      CHILD_CHECK(find(s, role) == nullptr);
      const auto events = events_on(s, vob);
      CHILD_CHECK_EQ(events.size(), before + 1);
      const vobdb::Event &e = events.back();
      CHILD_CHECK_EQ(e.kind, 2);
      CHILD_CHECK_EQ(e.op, 84);
      if (c.mount) {
        CHILD_CHECK(e.comment.rfind("Destroyed role \"", 0) == 0);
        CHILD_CHECK(e.comment.find("Gone") != std::string::npos);
      } else {
        CHILD_CHECK_EQ(e.comment, std::string("Destroyed role \"<object not available>\"."));
      }
      CHILD_CHECK(ops(s) == (c.replicated ? std::vector<int32_t>{153, 127}
                                          : std::vector<int32_t>{}));
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The predefined roles: made and registered only at the creation of the VOB, unlogged as
// well-known objects, and all or none.
TEST_F(RoleWrite, PredefinedRoles) {
  struct Case {
    int32_t before;
    bool fail_second;
    bool made;
  };
  const Case cases[] = {{-1, false, true}, {1, false, false}, {0, false, false}, {-1, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " fail " << c.fail_second);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, Vob{});
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      if (c.fail_second) s.db.inject_nth(334, 2, 7);
      const tbs_status_t st = role_define_default(h, c.before, 8, &ev);
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK(c.fail_second ? st != 0 : st == 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto roles = of_kind(s, kMtypeRole);
      if (!c.made) {
        CHILD_CHECK(roles.empty());
        CHILD_CHECK_EQ(wk_of(s, 43), 0);
        CHILD_CHECK(ops(s).empty());
        return 0;
      }
      struct Want {
        uint32_t number;
        const char *name, *comment;
      };
      const Want wants[] = {
          {43, "AnyRole", "Predefined object to represent any role."},
          {44, "NoRole", "Predefined object to represent no role."},
          {54, "AssigneesRole",
           "Predefined object to represent role which expands to a list of currently assigned "
           "users."},
      };
      for (const Want &w : wants) {
        const db_dbid_t id = wk_of(s, w.number);
        const vobdb::Object *o = find(s, id);
        CHILD_CHECK(o != nullptr && o->mtype == kMtypeRole && o->name == w.name);
        const auto events = events_on(s, id);
        CHILD_CHECK(!events.empty());
        CHILD_CHECK(events.front().comment.find(w.comment) != std::string::npos);
      }
      // Three creations, and no entry for the well-known registrations.
      CHILD_CHECK(ops(s) == (std::vector<int32_t>{153, 153, 153}));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A received creation entry whose payload is another kind's record is refused either way;
// only while "vob/role" traces at level 1 is the refusal reported.
TEST_F(RoleWrite, EntryOfAnotherKindReportedOnlyWhileTraced) {
  // Untraced first: the event log keeps what the traced run logs.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open(s, Vob{}, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = 127;
      d.u.rmrole.role_oid = vobtest::oid(903);
      objtest::Entry e = received(153, d, b_oid);
      namedwtest::tracing("vob/role", traced);
      tbs_dbid_t role = 99;
      const tbs_status_t st = role_create(h, nullptr, nullptr, &e.ent, &role);
      namedwtest::tracing("vob/role", false);
      CHILD_CHECK_EQ(st, TBS_ST_EINVAL);
      CHILD_CHECK_EQ(role, 0);
      CHILD_CHECK(of_kind(s, kMtypeRole).empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"role_create\"."));
    } else {
      EXPECT_THAT(event_log(), Not(HasSubstr("Invalid input arguments to \"role_create\"")));
    }
  }
}

}  // namespace role_w_test
}  // namespace
