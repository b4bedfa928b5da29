// Permission checks of classic and SID-based ACLs, the effective ACL of a policy and a role
// map, and the filtered and rewritten copies.
#include "tbs/tbs_acl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "tbs_acl_fixture.h"

namespace {
namespace tbs_acl_check_test {

using namespace acltest;

constexpr tbs_acl_permission_set_t kRead = 0x1, kWrite = 0x2, kExec = 0x4;

credutl_sid_credentials_t creds(const credutl_sid_t &user, const credutl_sid_t &group,
                                std::initializer_list<credutl_sid_t> groups = {}) {
  credutl_sid_credentials_t c;
  credutl_init_sid_credentials(&user, &group, int(groups.size()), groups.begin(), &c);
  return c;
}

// Checks the call's status apart from its answer. granted starts at -1, so a call that leaves it
// unset matches neither 0 nor 1. A null owner or group stands for an object with none given.
int sid_check(tbs_sid_acl_h_t acl, tbs_acl_permission_set_t requested,
              const credutl_sid_credentials_t &c, const credutl_sid_t *owner = nullptr,
              const credutl_sid_t *group = nullptr) {
  int granted = -1;
  EXPECT_EQ(tbs_sid_acl_check_permission_creds(acl, requested, &c, owner, group, &granted), 0);
  return granted;
}

// A client that sends string credentials: no account lookups are made for it.
struct StringClient {
  // client points to auth, and auth to the two name buffers, so the object must stay where it was
  // built: a copy would still point into the first one.
  credutl_auth_quillon_t auth = {};
  credutl_client_t client = {};
  char user[64], group[64];
  StringClient(const char *user_name, const char *group_name, const char *domain) {
    strcpy(user, user_name);
    strcpy(group, group_name);
    auth.kind = CREDUTL_AUTH_QUILLON_STRINGS;
    strcpy(auth.domain, domain);
    strcpy(auth.host, "host");
    auth.strings.user = user;
    auth.strings.group = group;
    client.auth_family = CREDUTL_AUTH_FAMILY_QUILLON;
    client.auth.quillon = &auth;
  }
};

// A request of the RPC library with an AUTH_UNIX credential, from this host.
struct UnixRequest {
  // The parts refer to each other: client to req, req to parms and xprt, xprt to peer, parms to
  // machine. They live and die together and must not be moved.
  authunix_parms parms = {};
  SVCXPRT xprt = {};
  sockaddr_in peer = {};
  svc_req req = {};
  credutl_client_t client = {};
  char machine[32] = "CORP/host";
  UnixRequest(int uid, int gid) {
    parms.aup_machname = machine;
    parms.aup_uid = uid;
    parms.aup_gid = gid;
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    xprt.xp_rtaddr.buf = &peer;
    xprt.xp_rtaddr.len = sizeof peer;
    xprt.xp_rtaddr.maxlen = sizeof peer;
    req.rq_xprt = &xprt;
    req.rq_cred.oa_flavor = AUTH_UNIX;
    req.rq_clntcred = reinterpret_cast<caddr_t>(&parms);
    client.auth_family = CREDUTL_AUTH_FAMILY_ONC;
    client.auth.request = &req;
  }
};

// With nothing requested, the classic check grants even for an empty ACL and a null client. The
// SID check still wants one entry that applies to the caller.
TEST_F(AclTest, AnEmptyRequestNeedsAMatchOnlyInTheSidCheck) {
  Classic classic;
  int granted = -1;
  ASSERT_EQ(tbs_acl_check_permission(classic.h, 0, nullptr, 0, 0, &granted), 0);
  EXPECT_EQ(granted, 1);
  Sid acl;
  credutl_sid_credentials_t c = creds(unix_sid(1), unix_sid(2));
  EXPECT_EQ(sid_check(acl.h, 0, c), 0);
  tbs_sid_acl_id_t other = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(9));
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &other, kRead), 0);
  EXPECT_EQ(sid_check(acl.h, 0, c), 0);
  tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &everyone, kRead), 0);
  EXPECT_EQ(sid_check(acl.h, 0, c), 1);
}

// A request is granted when the union of all matching entries covers it. Here as_x gets 1 | 2 = 3,
// so read and write pass and execute, 4, does not; other gets 1 | 4 = 5 through everyone and group
// 50.
TEST_F(AclTest, MatchingEntriesAddUp) {
  Sid acl;
  tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
  tbs_sid_acl_id_t x = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  tbs_sid_acl_id_t g = sid_id(TBS_ACL_ID_KIND_GROUP, unix_sid(50));
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &everyone, kRead), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &x, kWrite), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &g, kExec), 0);
  credutl_sid_credentials_t as_x = creds(unix_sid(1), unix_sid(2));
  // Group 50 is only in the further groups; the primary group 2 has no entry.
  credutl_sid_credentials_t other = creds(unix_sid(3), unix_sid(2), {unix_sid(50)});
  struct Case {
    const char *name;
    const credutl_sid_credentials_t *who;
    tbs_acl_permission_set_t requested;
    int granted;
  } const kCases[] = {
      {"x reads and writes", &as_x, kRead | kWrite, 1},
      {"x cannot execute", &as_x, kExec, 0},
      {"others read", &other, kRead, 1},
      {"others cannot write", &other, kWrite, 0},
      {"a further group counts", &other, kRead | kExec, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sid_check(acl.h, c.requested, *c.who), c.granted);
  }

  // The classic check with string credentials: names compared ignoring case.
  Classic classic;
  tbs_acl_id_t ce = cid(TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
  tbs_acl_id_t cx = cid(TBS_ACL_ID_KIND_USER, "CORP", "ann");
  tbs_acl_id_t cg = cid(TBS_ACL_ID_KIND_GROUP, "CORP", "dev");
  tbs_acl_id_t cd = cid(TBS_ACL_ID_KIND_DOMAIN, "corp", nullptr);
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &ce, kRead), 0);
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &cx, kWrite), 0);
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &cg, kExec), 0);
  // Both slash forms separate domain from name. The qualified names match although the separate
  // domain field says NOWHERE, so the prefix in the name takes precedence.
  StringClient ann("corp\\ANN", "CORP/other", "NOWHERE");
  StringClient bob("CORP\\bob", "corp\\Dev", "NOWHERE");
  StringClient in_domain("CORP\\bob", "CORP\\x", "Corp");
  int granted = -1;
  ASSERT_EQ(tbs_acl_check_permission(classic.h, kRead | kWrite, &ann.client, 0, 0, &granted), 0);
  EXPECT_EQ(granted, 1);
  ASSERT_EQ(tbs_acl_check_permission(classic.h, kWrite, &bob.client, 0, 0, &granted), 0);
  EXPECT_EQ(granted, 0);
  ASSERT_EQ(tbs_acl_check_permission(classic.h, kExec, &bob.client, 0, 0, &granted), 0);
  EXPECT_EQ(granted, 1);
  // Bit 0x8 is given by no other entry, so a grant can come only from the domain entry, which has
  // to match without regard to case.
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &cd, 0x8), 0);
  ASSERT_EQ(tbs_acl_check_permission(classic.h, 0x8, &in_domain.client, 0, 0, &granted), 0);
  EXPECT_EQ(granted, 1);
  // String credentials need no SID form.
  EXPECT_EQ(classic.h->cooked, nullptr);
}

// Owner entries carry no identity of their own, hence CREDUTL_SID_NOBODY. They match when the
// owner or group handed to the check is also the caller's.
TEST_F(AclTest, OwnerEntriesCountOnlyForTheOwner) {
  Sid acl;
  tbs_sid_acl_id_t owner = sid_id(TBS_ACL_ID_KIND_OWNER_USER, CREDUTL_SID_NOBODY);
  tbs_sid_acl_id_t owner_group = sid_id(TBS_ACL_ID_KIND_OWNER_GROUP, CREDUTL_SID_NOBODY);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &owner, kWrite), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &owner_group, kRead), 0);
  credutl_sid_credentials_t c = creds(unix_sid(1), unix_sid(2));
  credutl_sid_t me = unix_sid(1), someone = unix_sid(7), my_group = unix_sid(2);
  EXPECT_EQ(sid_check(acl.h, kWrite, c), 0);
  EXPECT_EQ(sid_check(acl.h, kWrite, c, &someone), 0);
  EXPECT_EQ(sid_check(acl.h, kWrite, c, &me), 1);
  // The owner group is compared with the caller's group: 2 is the same, 7 is not.
  EXPECT_EQ(sid_check(acl.h, kRead, c, nullptr, &my_group), 1);
  EXPECT_EQ(sid_check(acl.h, kRead, c, nullptr, &someone), 0);

  Classic classic;
  tbs_acl_id_t co = cid(TBS_ACL_ID_KIND_OWNER_USER, nullptr, nullptr);
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &co, kWrite), 0);
  StringClient ann("CORP\\ann", "CORP\\dev", "CORP");
  int granted = -1;
  // The classic check is told by two flags instead of SIDs. The second flag alone does not bring
  // in the owner's user entry; the first one does.
  ASSERT_EQ(tbs_acl_check_permission(classic.h, kWrite, &ann.client, 0, 1, &granted), 0);
  EXPECT_EQ(granted, 0);
  ASSERT_EQ(tbs_acl_check_permission(classic.h, kWrite, &ann.client, 1, 0, &granted), 0);
  EXPECT_EQ(granted, 1);
}

TEST_F(AclTest, SidCredentialsResolveTheClassicAclOnceUntilItChanges) {
  in_child([&] {
    imsg_set_trace_subsys("tbs_acl");
    // At this level a failed lookup prints a message, which the case uses as its sign that the
    // accounts were looked up.
    imsg_set_trace_verbosity(1);
    Classic acl;
    std::string dom = domain();
    tbs_acl_id_t everyone = cid(TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
    tbs_acl_id_t root = cid(TBS_ACL_ID_KIND_USER, dom.c_str(), "root");
    tbs_acl_id_t ghost = cid(TBS_ACL_ID_KIND_USER, dom.c_str(), "no-such-user");
    ASSERT_EQ(tbs_acl_set_entry(acl.h, &everyone, kRead), 0);
    ASSERT_EQ(tbs_acl_set_entry(acl.h, &ghost, kExec), 0);
    ASSERT_EQ(tbs_acl_set_entry(acl.h, &root, kWrite), 0);
    // The request carries the system's numeric ids of the accounts.
    credutl_sid_t root_sid = usid("root");
    // The uid is derived from root's SID rather than assumed, so the request and the resolved ACL
    // entry lead to the same SID.
    UnixRequest as_root(credutl_sid_to_uid(&root_sid), -2);
    int granted = -1;
    // Everyone alone covers the request, yet every account is looked up.
    ASSERT_EQ(tbs_acl_check_permission(acl.h, kRead, &as_root.client, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    std::string first = take();
    EXPECT_NE(first.find("Unable to convert \"" + dom + "\",\"no-such-user\" to user SID.\n"),
              std::string::npos)
        << first;
    ASSERT_NE(acl.h->cooked, nullptr);
    // The account that could not be resolved keeps its place with kind NONE, so one bad name does
    // not fail the check as a whole.
    EXPECT_EQ(acl.h->cooked->entries[1].id.kind, TBS_ACL_ID_KIND_NONE);
    ASSERT_EQ(tbs_acl_check_permission(acl.h, kWrite, &as_root.client, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    ASSERT_EQ(tbs_acl_check_permission(acl.h, kExec, &as_root.client, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 0);
    EXPECT_EQ(take(), "");  // the cached form: no lookups
    // A change drops the cache; the next check looks the accounts up again.
    ASSERT_EQ(tbs_acl_set_entry(acl.h, &everyone, kRead | kExec), 0);
    EXPECT_EQ(acl.h->cooked, nullptr);
    ASSERT_EQ(tbs_acl_check_permission(acl.h, kExec, &as_root.client, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    EXPECT_NE(take().find("no-such-user"), std::string::npos);
  });
}

// The ACL holds SIDs, so the client's names have to be looked up first. An unknown user is no
// error: the call returns 0 and the answer is a refusal.
TEST_F(AclTest, StringCredentialsOfAClientAreTurnedIntoSids) {
  in_child([&] {
    Sid acl;
    tbs_sid_acl_id_t root = sid_id(TBS_ACL_ID_KIND_USER, usid("root"));
    ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &root, kWrite), 0);
    StringClient as_root("root", "users", "CORP");
    StringClient stranger("no-such-user", "users", "CORP");
    int granted = -1;
    ASSERT_EQ(tbs_sid_acl_check_permission(acl.h, kWrite, &as_root.client, nullptr, nullptr,
                                           &granted),
              0);
    EXPECT_EQ(granted, 1);
    ASSERT_EQ(tbs_sid_acl_check_permission(acl.h, kWrite, &stranger.client, nullptr, nullptr,
                                           &granted),
              0);
    EXPECT_EQ(granted, 0);
  });
}

TEST_F(AclTest, TheCheckTraceShowsWhatWasMissing) {
  in_child([&] {
    imsg_set_trace_subsys("tbs_acl");
    imsg_set_trace_verbosity(2);
    Sid acl;
    tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &everyone, kRead), 0);
    credutl_sid_credentials_t c = creds(usid("root"), CREDUTL_SID_NOBODY);
    // Discards what the set-up printed, so that the next take holds the output of one check.
    take();
    EXPECT_EQ(sid_check(acl.h, kRead, c), 1);
    std::string granted = take();
    EXPECT_NE(granted.find("ACL permission is granted.\n"), std::string::npos) << granted;
    EXPECT_EQ(granted.find("Missing"), std::string::npos) << granted;
    EXPECT_EQ(sid_check(acl.h, kRead | kWrite, c), 0);
    std::string refused = take();
    // Requesting 3 with 1 allowed leaves 3 & ~1 = 2 missing. The lines are searched for one by
    // one, so their order is not fixed here.
    for (const char *line : {"ACL permission is NOT granted.\n", "Missing:   0x00000002.\n",
                             "Requested: 0x00000003.\n", "Allowed:   0x00000001.\n",
                             "Client: <<no domain>> "})
      EXPECT_NE(refused.find(line), std::string::npos) << line << refused;
    EXPECT_EQ(refused.back(), '\n');
  });
}

// Each identity bound to a role gets that role's permissions, and the policy's entry for everyone
// is carried over. User 1 has Dev and QA, 1 | 2 = 3; everyone keeps its 4 and adds QA's 2, giving
// 6. User 2 is bound only to a role the policy lacks and gets no entry.
TEST_F(AclTest, EffectiveAclGivesBoundIdentitiesTheirRolesPermissions) {
  Sid policy;
  tbs_sid_acl_id_t dev = role_id("Dev"), qa = role_id("QA"), ghost = role_id("ghost");
  tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
  tbs_sid_acl_id_t u = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  tbs_sid_acl_id_t v = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2));
  ASSERT_EQ(tbs_sid_acl_set_entry(policy.h, &dev, kRead), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(policy.h, &qa, kWrite), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(policy.h, &everyone, kExec), 0);
  Map map;
  // The policy spells this role Dev, so the binding takes effect only if role names are compared
  // without regard to case.
  tbs_sid_acl_id_t dev_lower = role_id("dev");
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &dev_lower, &u), 0);
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &ghost, &v), 0);
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &qa, &u), 0);
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &qa, &everyone), 0);
  tbs_sid_acl_h_t raw = nullptr;
  ASSERT_EQ(tbs_rolemap_acl_generate_effective_acl(policy.h, map.h, &raw), 0);
  // effective takes over raw and frees it at the end of the case, also when an ASSERT returns
  // early.
  Sid effective(raw);
  ASSERT_EQ(tbs_sid_acl_num_entries(effective.h), 2);
  EXPECT_EQ(effective.h->cooked->entries[0].id.kind, TBS_ACL_ID_KIND_EVERYONE);
  EXPECT_EQ(effective.h->cooked->entries[0].perms, kExec | kWrite);
  EXPECT_TRUE(credutl_sid_eq(&effective.h->cooked->entries[1].id.sid, &u.sid));
  // User 1 gets 3 and not 7: the execute bit of everyone stays in that entry and is added at check
  // time.
  EXPECT_EQ(effective.h->cooked->entries[1].perms, kRead | kWrite);
  EXPECT_EQ(tbs_sid_acl_find_entry(effective.h, &v), nullptr);
  EXPECT_EQ(take(), "");
}

// An unknown role is a warning, not a failure: the call returns 0 and the policy's own entry for
// everyone comes through unchanged.
TEST_F(AclTest, RolesThePolicyLacksAreReportedWhenTraced) {
  in_child([&] {
    imsg_set_trace_subsys("tbs_acl");
    imsg_set_trace_verbosity(4);
    Sid policy;
    tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    ASSERT_EQ(tbs_sid_acl_set_entry(policy.h, &everyone, kRead), 0);
    Map map;
    tbs_sid_acl_id_t ghost = role_id("ghost");
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &ghost, &everyone), 0);
    take();
    tbs_sid_acl_h_t raw = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_generate_effective_acl(policy.h, map.h, &raw), 0);
    Sid effective(raw);
    EXPECT_EQ(tbs_sid_acl_find_entry(effective.h, &everyone)->perms, kRead);
    EXPECT_EQ(take(), "noname: Warning: The role name \"ghost\" is not defined in the specified "
                      "policy.\n");
  });
}

// User entries take on the credentials' user and group entries their group, and entries that then
// name the same identity are merged: users 1 and 2 give 1 | 2 = 3. Everyone keeps its 8 and comes
// first, though it was set last.
TEST_F(AclTest, ReplacingSidsFoldsUsersAndGroupsIntoTheCredentials) {
  Sid acl;
  tbs_sid_acl_id_t a = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  tbs_sid_acl_id_t b = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2));
  tbs_sid_acl_id_t g = sid_id(TBS_ACL_ID_KIND_GROUP, unix_sid(3));
  tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &a, 1), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &b, 2), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &g, 4), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &everyone, 8), 0);
  credutl_sid_credentials_t ch = creds(unix_sid(10), unix_sid(11));
  tbs_sid_acl_h_t raw = nullptr;
  ASSERT_EQ(tbs_sid_acl_replace_sid_ids(acl.h, &ch, &raw), 0);
  Sid copy(raw);
  ASSERT_EQ(tbs_sid_acl_num_entries(copy.h), 3);
  const tbs_acl_cooked_ent_t *e = copy.h->cooked->entries;
  EXPECT_EQ(e[0].id.kind, TBS_ACL_ID_KIND_EVERYONE);
  EXPECT_EQ(e[0].perms, 8u);
  EXPECT_EQ(e[1].id.kind, TBS_ACL_ID_KIND_USER);
  EXPECT_TRUE(credutl_sid_eq(&e[1].id.sid, &ch.usid));
  EXPECT_EQ(e[1].perms, 3u);
  EXPECT_EQ(e[2].id.kind, TBS_ACL_ID_KIND_GROUP);
  EXPECT_TRUE(credutl_sid_eq(&e[2].id.sid, &ch.gsid));
  EXPECT_EQ(e[2].perms, 4u);

  Map map;
  tbs_sid_acl_id_t dev = role_id("dev"), other = role_id("other");
  // Four identities go in and three come out, since a and b both turn into the credentials' user,
  // which is listed once. The role bound to the role stays a role.
  for (const tbs_sid_acl_id_t *id : {&a, &b, &g, &other})
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &dev, id), 0);
  tbs_rolemap_acl_h_t map_raw = nullptr;
  ASSERT_EQ(tbs_rolemap_acl_replace_sid_ids(map.h, &ch, &map_raw), 0);
  Map map_copy(map_raw);
  ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(map_copy.h), 1);
  const tbs_rolemap_acl_role_binding_t &binding = map_copy.h->bindings[0];
  ASSERT_EQ(binding.count, 3u);
  EXPECT_TRUE(credutl_sid_eq(&binding.ids[0].sid, &ch.usid));
  EXPECT_TRUE(credutl_sid_eq(&binding.ids[1].sid, &ch.gsid));
  EXPECT_EQ(binding.ids[2].kind, TBS_ACL_ID_KIND_ROLE);
}

// Of the eight entries five are kept. User 9 and group 8 are other accounts, and the owner group
// entry goes because group 7 is not the caller's; domain and role entries stay although the
// credentials are built from SIDs alone.
TEST_F(AclTest, FilterKeepsWhatCanApplyToTheClient) {
  Sid acl;
  credutl_sid_t me = unix_sid(1), my_group = unix_sid(2), owner = unix_sid(1);
  tbs_sid_acl_id_t ids[] = {
      sid_id(TBS_ACL_ID_KIND_USER, me),          sid_id(TBS_ACL_ID_KIND_USER, unix_sid(9)),
      sid_id(TBS_ACL_ID_KIND_GROUP, my_group),   sid_id(TBS_ACL_ID_KIND_GROUP, unix_sid(8)),
      sid_id(TBS_ACL_ID_KIND_OWNER_USER, CREDUTL_SID_NOBODY),
      sid_id(TBS_ACL_ID_KIND_OWNER_GROUP, CREDUTL_SID_NOBODY),
      sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "CORP"), role_id("dev")};
  for (const tbs_sid_acl_id_t &id : ids) ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &id, 1), 0);
  credutl_sid_credentials_t c = creds(me, my_group);
  // First the object's owner, then its group. The owner is the caller, so the owner entry is kept.
  credutl_sid_t pair[2] = {owner, unix_sid(7)};
  tbs_sid_acl_h_t raw = nullptr;
  ASSERT_EQ(tbs_sid_acl_filter(acl.h, &c, pair, &raw), 0);
  Sid kept(raw);
  std::string kinds;
  for (uint32_t i = 0; i < kept.h->cooked->count; ++i)
    kinds += std::to_string(kept.h->cooked->entries[i].id.kind);
  EXPECT_EQ(kinds, "12537");
  // Null credentials filter out nothing. raw can be reused because kept already owns the first
  // copy.
  ASSERT_EQ(tbs_sid_acl_filter(acl.h, nullptr, nullptr, &raw), 0);
  Sid all(raw);
  EXPECT_EQ(tbs_sid_acl_num_entries(all.h), 8);
}

}  // namespace tbs_acl_check_test
}  // namespace
