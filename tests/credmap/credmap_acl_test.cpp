// Mapping ACLs to and from hostA through its stand-in mapping server.
#include "credmap/credmap_acl.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credmap_fixture.h"
#include "ks/imsg.h"

namespace {

using credmaptest::sid_of;
using ::testing::HasSubstr;

class CredMapAcl : public credmaptest::HostA {};

// Builds an ACL with a single entry. Entries are numbered from 1, so a test adding another uses 2.
// The caller owns the result and releases it with tbs_sid_acl_free.
tbs_sid_acl_h_t one_entry(int kind, const credutl_sid_t &sid) {
  tbs_sid_acl_h_t acl = nullptr;
  tbs_sid_acl_create(&acl);
  tbs_sid_acl_id_t id{};
  id.kind = kind;
  id.sid = sid;
  tbs_sid_acl_set_entry(acl, &id, 1);
  return acl;
}

TEST_F(CredMapAcl, NullAclAndUnknownMode) {
  auto r = plain_child([] {
    // The made-up non-null start value shows that a null ACL makes the call store null in out
    // rather than leave it untouched.
    tbs_sid_acl_h_t out = reinterpret_cast<tbs_sid_acl_h_t>(1);
    CHILD_CHECK_EQ(credmap_sid_acl_local_to_remote("hostA", nullptr, &out), 0);
    CHILD_CHECK(!out);
    tbs_sid_acl_h_t acl = one_entry(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    // Mode 3 is refused as an invalid argument. Both calls run in a child without servers, so
    // neither answer depends on reaching hostA.
    CHILD_CHECK_EQ(credmap_sid_acl_remote_to_local("hostA", 3, acl, &out),
                   CREDMAP_STATUS_INVALID_ARG);
    tbs_sid_acl_free(&acl);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CredMapAcl, StrictGroupMappingToNobodyFails) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    // The group is the one the test process itself runs under, taken from its credentials, not one
    // of the accounts added to the mapping server.
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    tbs_sid_acl_h_t acl = one_entry(TBS_ACL_ID_KIND_GROUP, own.gsid), out = nullptr;
    int status = credmap_sid_acl_local_to_remote("hostA", acl, &out);
    tbs_sid_acl_free(&acl);
    // Local to remote takes no mode: an entry that cannot be mapped fails the whole call and no
    // ACL is returned.
    CHILD_CHECK(status == CREDMAP_STATUS_NO_SERVER && out == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to map local group ID \""));
  EXPECT_THAT(r.err, HasSubstr("More information might be available in brokd or credmap logs on "
                               "host: \"hostA\".\n"));
}

TEST_F(CredMapAcl, RemoteToLocalModes) {
  struct Case {
    int mode;
    int entries;
  } cases[] = {{CREDMAP_ACL_DROP, 1}, {CREDMAP_ACL_KEEP, 2}};
  // The server's groups have the ids 100 to 102, so GID-4242 has no match. Dropping it leaves only
  // the entry for everyone, 1 in all; keeping it gives 2. Both modes return the partial status
  // together with an ACL that must be freed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = child(nullptr, [&](testbed::Credmap &) {
      // A group the host knows no name for, and everyone.
      tbs_sid_acl_h_t acl = one_entry(TBS_ACL_ID_KIND_GROUP, sid_of("UNIX:GID-4242"));
      tbs_sid_acl_id_t all{};
      all.kind = TBS_ACL_ID_KIND_EVERYONE;
      tbs_sid_acl_set_entry(acl, &all, 2);
      tbs_sid_acl_h_t out = nullptr;
      int status = credmap_sid_acl_remote_to_local("hostA", c.mode, acl, &out);
      tbs_sid_acl_free(&acl);
      CHILD_CHECK_EQ(status, CREDMAP_STATUS_PARTIAL);
      CHILD_CHECK(out);
      int n = tbs_sid_acl_num_entries(out);
      tbs_sid_acl_free(&out);
      CHILD_CHECK_EQ(n, c.entries);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // A dropped group is reported without tracing. With CREDMAP_ACL_KEEP the message must be
    // absent, as tracing is not switched on here.
    EXPECT_EQ(r.err.find("Unable to map group ID") != std::string::npos,
              c.mode == CREDMAP_ACL_DROP)
        << r.err;
  }
}

// Kept identities are reported only while the subsystem is traced; level 2 also shows the SID
// the mapping gave.
TEST_F(CredMapAcl, KeptIdentitiesReportedWhenTraced) {
  // The levels add up: 0 prints neither text, 1 the warning, 2 the warning and the SID line.
  struct Case {
    int verbosity;
    bool message;
    bool trace;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verbosity);
    auto r = child(nullptr, [&](testbed::Credmap &) {
      // Tracing is set inside the child, before the mapping call, so it ends with the child and
      // cannot affect the next case.
      imsg_set_trace_subsys("credmap/clnt");
      imsg_set_trace_verbosity(c.verbosity);
      tbs_sid_acl_h_t acl = one_entry(TBS_ACL_ID_KIND_GROUP, sid_of("UNIX:GID-4242"));
      tbs_sid_acl_h_t out = nullptr;
      int status = credmap_sid_acl_remote_to_local("hostA", CREDMAP_ACL_KEEP, acl, &out);
      tbs_sid_acl_free(&acl);
      tbs_sid_acl_free(&out);
      CHILD_CHECK_EQ(status, CREDMAP_STATUS_PARTIAL);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning: Unable to map group ID \"UNIX:GID-4242\" from remote host "
                         "hostA to local ID: ") != std::string::npos,
              c.message)
        << r.err;
    EXPECT_EQ(r.err.find("can't convert remote group, got SID: ") != std::string::npos, c.trace)
        << r.err;
  }
}

// A user the host cannot map, local to remote, traced at level 2.
TEST_F(CredMapAcl, FailedUserTracedAtLevelTwo) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    imsg_set_trace_subsys("credmap/clnt");
    imsg_set_trace_verbosity(2);
    tbs_sid_acl_id_t id{};
    id.kind = TBS_ACL_ID_KIND_USER;
    // The SID is well formed, but its domain part 9-9-9 matches neither of the NT accounts in the
    // fixture, which use 1-2-3, so the lookup itself fails.
    id.sid = sid_of("NT:S-1-5-21-9-9-9-4242");
    // This maps a single identity without an ACL around it. Any nonzero status will do here; the
    // trace text is checked on the child's error output.
    CHILD_CHECK_NE(credmap_sid_acl_id_local_to_remote("hostA", &id), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("can't convert remote user, got SID: ")) << r.err;
}

}  // namespace
