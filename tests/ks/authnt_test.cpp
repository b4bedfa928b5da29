// Tests of the NT authentication flavour: the credential's bytes, the refusals of the decoder,
// the client handle's credential, short-hand credential and refresh, and the server
// authenticator over its fixed area.
#include "ks/authnt.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "host_fixture.h"
#include "nt/ntsec.h"

namespace {

class AuthntTest : public qltest::HostTest {};

// SIDs from their texts, freed at the end of the test.
struct Sids {
  // Owns each SID handed out, so a test must not free one itself, and the Sids object has to
  // outlive the parameters that point at them. A failed conversion is stored too, which is
  // harmless because free ignores null.
  std::vector<nt_sid_t *> all;
  nt_sid_t *operator()(const char *text) {
    nt_sid_t *sid = nullptr;
    EXPECT_EQ(0, nt_str_to_sid(text, &sid)) << text;
    all.push_back(sid);
    return sid;
  }
  ~Sids() {
    for (nt_sid_t *s : all) free(s);
  }
};

std::string text(const nt_sid_t *sid) {
  char buf[200];
  return sid ? nt_sid_to_str(sid, buf, sizeof buf) : "(null)";
}

// Gives the encoded bytes, cut to the length the filter wrote, or an empty vector when it refuses;
// callers test for empty instead of a flag. The struct is copied but its pointers are shared with
// the caller.
std::vector<uint8_t> encode(authnt_parms_t parms, size_t room = 2000) {
  std::vector<uint8_t> out(room);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), u_int(room), XDR_ENCODE);
  if (!xdr_authnt_parms(&xdrs, &parms)) out.clear();
  else out.resize(XDR_GETPOS(&xdrs));
  XDR_DESTROY(&xdrs);
  return out;
}

// Works on a copy of the bytes that is gone on return. The callers read the fields afterwards, so
// the name and SIDs must have memory of their own, which free_parms gives back.
bool decode(std::vector<uint8_t> bytes, authnt_parms_t *parms) {
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  const bool ok = xdr_authnt_parms(&xdrs, parms);
  XDR_DESTROY(&xdrs);
  return ok;
}

void free_parms(authnt_parms_t *parms) {
  XDR xdrs;
  // XDR_FREE reads no stream, so no buffer is needed. The filter walks the struct and releases
  // what a decode allocated.
  xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
  xdr_authnt_parms(&xdrs, parms);
}

// XDR units written by hand.
struct Units {
  std::vector<uint8_t> b;
  Units &u(uint32_t v) {
    // Most significant byte first, as XDR wants it: 1001 (0x3e9) becomes 00 00 03 e9.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return *this;
  }
  // Appends without padding, so the caller has to pass a multiple of four bytes or the units
  // behind it no longer line up.
  Units &bytes(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
};

// The head of a credential: time 42, machine name "dom/host", then g.
Units head(uint32_t g) {
  Units w;
  w.u(42).u(8).bytes({'d', 'o', 'm', '/', 'h', 'o', 's', 't'}).u(g);
  return w;
}

// One domain S-1-5-21-1-2-3.
Units &domain_21_1_2_3(Units &w) {
  // The sub-authority count, then the six authority bytes padded to eight, then the four
  // sub-authorities: 4 + 8 + 16 = 28 bytes.
  return w.u(4).bytes({0, 0, 0, 0, 0, 5, 0, 0}).u(21).u(1).u(2).u(3);
}

TEST_F(AuthntTest, EncodesTheGoldenBodyAndDecodesItBack) {
  Sids sid;
  char name[] = "dom/host";
  authnt_parms_t parms{42, name, sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"), 0,
                       nullptr};
  Units want = head(1);
  want.u(1);
  // Two entries, each a domain index and the last sub-authority: first the user (0, 1001), then
  // the primary group (0, 513). The size is 20 for the head, 4 for the domain count, 28 for the
  // domain, 4 for the entry count and 16 for the entries, which makes 72.
  domain_21_1_2_3(want).u(2).u(0).u(1001).u(0).u(513);
  const std::vector<uint8_t> got = encode(parms);
  EXPECT_EQ(want.b, got);
  EXPECT_EQ(72u, got.size());

  // Zeroed because the filter looks at the pointers it is given: null makes it allocate, while a
  // set pointer is filled in place, as CallersGroupArrayIsFilledToItsCapacity shows.
  authnt_parms_t back{};
  ASSERT_TRUE(decode(got, &back));
  EXPECT_EQ(42u, back.time);
  EXPECT_STREQ("dom/host", back.machine_name);
  EXPECT_EQ("S-1-5-21-1-2-3-1001", text(back.user_sid));
  EXPECT_EQ("S-1-5-21-1-2-3-513", text(back.group_sid));
  EXPECT_EQ(0u, back.group_count);
  free_parms(&back);
  EXPECT_EQ(nullptr, back.user_sid);
  EXPECT_EQ(nullptr, back.machine_name);
}

TEST_F(AuthntTest, GroupsOfOneDomainShareAnEntryAndWellKnownGroupsStayBehind) {
  Sids sid;
  char name[] = "dom/host";
  std::vector<nt_sid_t *> groups;
  groups.push_back(sid("S-1-1-0"));
  groups.push_back(sid("S-1-5-32-544"));
  for (int i = 0; i < 40; ++i)
    groups.push_back(sid(("S-1-5-21-1-2-3-" + std::to_string(2000 + i)).c_str()));
  groups.push_back(sid("S-1-5-11"));
  // The domain count follows time, name and g.
  auto domains = [](const std::vector<uint8_t> &b) {
    // Time 4, name length 4, name 8 and g 4 put the count at byte 20. This holds just for a
    // machine name of eight bytes.
    return std::vector<uint8_t>(b.begin() + 20, b.begin() + 24);
  };
  authnt_parms_t parms{7, name, sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"),
                       uint32_t(groups.size()), groups.data()};
  for (const char *group : {"S-1-5-21-1-2-3-513", "S-1-1-0"}) {
    // The user and the primary group travel whatever their authority.
    parms.group_sid = sid(group);
    const std::vector<uint8_t> bytes = encode(parms);
    ASSERT_FALSE(bytes.empty());
    // One domain entry serves user, primary group and groups; S-1-1 is a domain of its own.
    EXPECT_EQ((Units{}.u(strcmp(group, "S-1-1-0") == 0 ? 2 : 1).b), domains(bytes)) << group;

    authnt_parms_t back{};
    ASSERT_TRUE(decode(bytes, &back));
    EXPECT_EQ(group, text(back.group_sid));
    // Of the 43 groups given, the three well-known ones are left out and the other 40 are cut to
    // 33, so the numbers 2000 to 2032 come back in order. The first well-known ones stand at the
    // front of the list, yet they take no place in the 33.
    ASSERT_EQ(33u, back.group_count);
    for (uint32_t i = 0; i < back.group_count; ++i)
      EXPECT_EQ("S-1-5-21-1-2-3-" + std::to_string(2000 + i), text(back.group_sids[i]));
    free_parms(&back);
  }

  // A user SID without sub-authorities cannot be sent.
  parms.user_sid = sid("S-1-5");
  // An entry carries the last sub-authority of its SID, and S-1-5 has none to put there, so the
  // filter fails and encode returns nothing.
  EXPECT_TRUE(encode(parms).empty());
}

TEST_F(AuthntTest, DecoderRefusesMalformedCredentials) {
  // Builds a body with one domain and e entries, where entry 1 names group_domain and the others
  // domain 0. With g = 1, entry 0 is the user and entry 1 the primary group; two_entries(1, 2, 0)
  // is well formed, and the cases below each spoil one thing in it.
  auto two_entries = [](uint32_t g, uint32_t e, uint32_t group_domain) {
    Units w = head(g);
    w.u(1);
    domain_21_1_2_3(w).u(e);
    for (uint32_t i = 0; i < e; ++i) w.u(i == 1 ? group_domain : 0).u(500 + i);
    return w.b;
  };
  Units nine = head(1);
  nine.u(1).u(9).bytes({0, 0, 0, 0, 0, 5, 0, 0});
  for (int i = 0; i < 9; ++i) nine.u(i);
  nine.u(2).u(0).u(1).u(0).u(2);
  // Eight is refused as well as nine: with the entry's own number the SID would have nine
  // sub-authorities. The seven of long_domain_credential, which make eight with that number, are
  // accepted by the server authenticator.
  Units eight = head(1);
  eight.u(1).u(8).bytes({0, 0, 0, 0, 0, 5, 0, 0});
  for (int i = 0; i < 8; ++i) eight.u(i);
  eight.u(2).u(0).u(1).u(0).u(2);
  std::vector<uint8_t> cut = two_entries(1, 2, 0);
  // One byte less leaves the last unit with three of its four bytes, so everything decodes up to
  // the final number.
  cut.pop_back();
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"g = 0", two_entries(0, 2, 0)},
      {"E < g + 1", two_entries(2, 2, 0)},
      {"domain 3 of 1", two_entries(1, 2, 3)},
      {"domain of 9 sub-authorities", nine.b},
      {"domain of 8 sub-authorities", eight.b},
      {"cut short", cut},
  };
  for (const auto &c : cases) {
    authnt_parms_t back{};
    EXPECT_FALSE(decode(c.bytes, &back)) << c.name;
    // A refusal must leave no half-built SIDs behind, since a caller that sees false has no reason
    // to free them.
    EXPECT_EQ(nullptr, back.user_sid) << c.name;
    EXPECT_EQ(nullptr, back.group_sid) << c.name;
    EXPECT_EQ(nullptr, back.group_sids) << c.name;
  }
  authnt_parms_t back{};
  // The unspoiled body decodes, which shows that the refusals above come from the changes and not
  // from the way the bodies are built.
  ASSERT_TRUE(decode(two_entries(1, 2, 0), &back));
  free_parms(&back);
}

TEST_F(AuthntTest, CallersGroupArrayIsFilledToItsCapacity) {
  Sids sid;
  char name[] = "dom/host";
  std::vector<nt_sid_t *> groups;
  for (int i = 0; i < 5; ++i)
    groups.push_back(sid(("S-1-5-21-9-" + std::to_string(100 + i)).c_str()));
  authnt_parms_t parms{1, name, sid("S-1-5-21-9-1"), sid("S-1-5-21-9-2"), 5, groups.data()};
  char buf[256];
  nt_sid_t *room[3] = {};
  // On input group_count is the capacity of the array passed in, here 3, and on output the number
  // stored. Five groups are sent, so 100, 101 and 102 are kept and the other two dropped without
  // an error.
  authnt_parms_t back{0, buf, nullptr, nullptr, 3, room};
  ASSERT_TRUE(decode(encode(parms), &back));
  EXPECT_STREQ("dom/host", buf);
  ASSERT_EQ(3u, back.group_count);
  EXPECT_EQ("S-1-5-21-9-102", text(room[2]));
  // The name and the array are on the stack here, so the SIDs are freed one by one; free_parms is
  // meant for structs whose every pointer the filter allocated.
  free(back.user_sid);
  free(back.group_sid);
  for (nt_sid_t *s : room) free(s);
}

TEST_F(AuthntTest, FilterFailsWholeWhenMemoryRunsOut) {
  Sids sid;
  char name[] = "dom/host";
  std::vector<nt_sid_t *> groups = {sid("S-1-5-21-1-2-3-2000"), sid("S-1-5-21-4-2001")};
  authnt_parms_t parms{1, name, sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"), 2,
                       groups.data()};
  const std::vector<uint8_t> bytes = encode(parms);
  ASSERT_FALSE(bytes.empty());
  // The streams run over buffers of the test's own, so that only the filter allocates.
  char out[400];
  auto run = [](char *buf, size_t len, xdr_op op, authnt_parms_t *p) {
    XDR xdrs;
    xdrmem_create(&xdrs, buf, u_int(len), op);
    const bool ok = xdr_authnt_parms(&xdrs, p);
    XDR_DESTROY(&xdrs);
    return ok;
  };
  // The body gives 1 for success, and the check expects 0 from a run in which an allocation
  // failed: the filter has to report the failure, not send a credential with something missing.
  qltest::fail_each_allocation([&] { return run(out, sizeof out, XDR_ENCODE, &parms) ? 1 : 0; },
                               [](int encoded) { EXPECT_EQ(0, encoded); });
  std::vector<char> in(bytes.begin(), bytes.end());
  authnt_parms_t back{};
  qltest::fail_each_allocation(
      [&] {
        const bool ok = run(in.data(), in.size(), XDR_DECODE, &back);
        // The struct is declared outside the body, so a successful run has to empty it. Pointers
        // left over would be taken as the caller's own buffers by a later decode, and their memory
        // would leak.
        if (ok) run(nullptr, 0, XDR_FREE, &back);
        return ok ? 1 : 0;
      },
      [&](int decoded) {
        EXPECT_EQ(0, decoded);
        EXPECT_EQ(nullptr, back.user_sid);
        EXPECT_EQ(nullptr, back.group_sids);
        EXPECT_EQ(nullptr, back.machine_name);
      });
}

// The body of a handle's credential, decoded.
struct Decoded {
  // Freed by the destructor, so a Decoded must not be copied: two objects would free the same
  // SIDs.
  authnt_parms_t p{};
  explicit Decoded(const struct opaque_auth &cred) {
    std::vector<uint8_t> body(cred.oa_base, cred.oa_base + cred.oa_length);
    EXPECT_TRUE(decode(body, &p));
  }
  ~Decoded() { free_parms(&p); }
};

// Returns the credential followed by the verifier, just as they would stand in a call message.
// Comparing two results shows whether the handle changed in between.
std::vector<uint8_t> marshal(AUTH *auth) {
  std::vector<uint8_t> out(1000);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), u_int(out.size()), XDR_ENCODE);
  EXPECT_TRUE(AUTH_MARSHALL(auth, &xdrs));
  out.resize(XDR_GETPOS(&xdrs));
  XDR_DESTROY(&xdrs);
  return out;
}

TEST_F(AuthntTest, ClientHandleCarriesTheCredentialAndLosesGroupsThatDoNotFit) {
  Sids sid;
  // Every group in a domain of its own: 36 bytes each, so 9 fit beside the user and group.
  std::vector<nt_sid_t *> groups;
  for (int i = 0; i < 12; ++i)
    groups.push_back(sid(("S-1-5-21-7-8-" + std::to_string(i) + "-1100").c_str()));
  AUTH *auth = authnt_create("dom/host", sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"),
                             int(groups.size()), groups.data());
  ASSERT_NE(nullptr, auth);
  EXPECT_EQ(AUTH_NT, int(auth->ah_cred.oa_flavor));
  EXPECT_LE(auth->ah_cred.oa_length, u_int(AUTHNT_MAX_BODY));
  {
    Decoded d(auth->ah_cred);
    // The body without groups takes 72 bytes, and nine groups of 36 bring it to 396. A tenth would
    // make 432, more than AUTHNT_MAX_BODY allows, so the last three of the twelve are dropped and
    // creation still succeeds.
    ASSERT_EQ(9u, d.p.group_count);
    EXPECT_EQ("S-1-5-21-7-8-8-1100", text(d.p.group_sids[8]));
  }
  // Credential and verifier as the library writes them.
  const std::vector<uint8_t> m = marshal(auth);
  Units want;
  want.u(AUTH_NT).u(auth->ah_cred.oa_length);
  const char *body = auth->ah_cred.oa_base;
  // The body can be copied without padding because it consists of whole four-byte units.
  want.b.insert(want.b.end(), body, body + auth->ah_cred.oa_length);
  want.u(AUTH_NONE).u(0);
  EXPECT_EQ(want.b, m);
  auth_destroy(auth);
}

TEST_F(AuthntTest, ShortHandCredentialAndRefresh) {
  Sids sid;
  AUTH *auth = authnt_create("dom/host", sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"),
                             0, nullptr);
  ASSERT_NE(nullptr, auth);
  // The reference for the rest of the test: marshalling has to give these bytes again after a
  // refused refresh, and the same but for the time after a successful one.
  const std::vector<uint8_t> full = marshal(auth);
  // Without a short-hand credential there is nothing to refresh, and nothing changes.
  EXPECT_FALSE(AUTH_REFRESH(auth, nullptr));
  EXPECT_EQ(full, marshal(auth));

  // The server's AUTH_SHORT verifier carries the short-hand credential.
  std::vector<uint8_t> shorthand = Units{}.u(AUTH_SHORT).u(4).bytes({1, 2, 3, 4}).b;
  struct opaque_auth verf{};
  verf.oa_flavor = AUTH_SHORT;
  // The handle is given a pointer into this vector, which therefore has to live until
  // AUTH_VALIDATE returns.
  verf.oa_base = reinterpret_cast<caddr_t>(shorthand.data());
  verf.oa_length = u_int(shorthand.size());
  EXPECT_TRUE(AUTH_VALIDATE(auth, &verf));
  EXPECT_EQ((Units{}.u(AUTH_SHORT).u(4).bytes({1, 2, 3, 4}).u(AUTH_NONE).u(0).b), marshal(auth));

  // A short-hand credential the server rejects: back to the full one.
  EXPECT_TRUE(AUTH_REFRESH(auth, nullptr));
  EXPECT_EQ(AUTH_NT, int(auth->ah_cred.oa_flavor));
  const std::vector<uint8_t> again = marshal(auth);
  ASSERT_EQ(full.size(), again.size());
  // Only the time (the first unit of the body, behind flavour and length) may differ.
  EXPECT_TRUE(std::equal(full.begin() + 12, full.end(), again.begin() + 12));

  // A verifier whose body does not decode leaves the full credential in place.
  verf.oa_length = 3;
  // Three bytes are less than one unit, so not even the flavour can be read. Validation still
  // succeeds, because the short-hand credential is an offer the client can do without.
  EXPECT_TRUE(AUTH_VALIDATE(auth, &verf));
  EXPECT_EQ(AUTH_NT, int(auth->ah_cred.oa_flavor));
  auth_destroy(auth);
}

TEST_F(AuthntTest, CreationFailureIsReported) {
  Sids sid;
  testing::internal::CaptureStderr();
  // The user SID has no sub-authority, so the filter refuses it as in the encoder test. The
  // capture has to start before this call to catch the message, and there is no handle to destroy
  // afterwards.
  AUTH *auth = authnt_create("dom/host", sid("S-1-5"), sid("S-1-5-21-1-2-3-513"), 0, nullptr);
  EXPECT_EQ("authnt_create: xdr_authnt_parms failed\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, auth);
}

// A request with its 1600-byte area for cooked credentials.
struct Request {
  // Aligned to 8 because the authenticator places an authnt_parms_t with its pointers at the start
  // of these bytes.
  alignas(8) char area[AUTHNT_SVC_AREA_SIZE];
  SVCXPRT xprt{};
  struct svc_req req{};
  struct rpc_msg msg{};
  std::vector<uint8_t> body;
  // Stores pointers to the object's own members, so a Request must stay where it was built; a copy
  // would still point into the first one.
  explicit Request(std::vector<uint8_t> cred) : body(std::move(cred)) {
    req.rq_clntcred = area;
    req.rq_xprt = &xprt;
    // Marker values: success has to replace them with AUTH_NONE and length 0, and a refusal has to
    // leave the 99 standing.
    xprt.xp_verf.oa_flavor = 99;
    xprt.xp_verf.oa_length = 5;
    msg.rm_call.cb_cred.oa_flavor = AUTH_NT;
    msg.rm_call.cb_cred.oa_base = reinterpret_cast<caddr_t>(body.data());
    msg.rm_call.cb_cred.oa_length = u_int(body.size());
  }
  authnt_parms_t *parms() { return reinterpret_cast<authnt_parms_t *>(area); }
  bool inside(const void *p) const {
    const char *c = static_cast<const char *>(p);
    return c >= area && c < area + sizeof area;
  }
};

// A credential of `groups` groups in the domain S-1-5-21-1-2-3-4-5-6 (SIDs of 40 bytes).
std::vector<uint8_t> long_domain_credential(uint32_t groups) {
  Units w = head(1);
  w.u(1).u(7).bytes({0, 0, 0, 0, 0, 5, 0, 0});
  for (uint32_t s : {21u, 1u, 2u, 3u, 4u, 5u, 6u}) w.u(s);
  // Two more entries than groups, for the user (1000) and the primary group (1001), so the groups
  // are numbered from 1002.
  w.u(groups + 2);
  for (uint32_t i = 0; i < groups + 2; ++i) w.u(0).u(1000 + i);
  return w.b;
}

TEST_F(AuthntTest, ServerAuthenticatorDecodesIntoItsArea) {
  Sids sid;
  std::vector<nt_sid_t *> groups = {sid("S-1-5-21-1-2-3-2000"), sid("S-1-5-21-4-2001")};
  AUTH *auth = authnt_create("dom/host", sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"),
                             2, groups.data());
  ASSERT_NE(nullptr, auth);
  // The request copies the body, which is why the client handle can be destroyed before the server
  // side runs.
  Request r(std::vector<uint8_t>(auth->ah_cred.oa_base,
                                 auth->ah_cred.oa_base + auth->ah_cred.oa_length));
  auth_destroy(auth);
  ASSERT_EQ(AUTH_OK, authnt_svc_authenticate(&r.req, &r.msg));
  authnt_parms_t *p = r.parms();
  EXPECT_STREQ("dom/host", p->machine_name);
  EXPECT_EQ("S-1-5-21-1-2-3-1001", text(p->user_sid));
  EXPECT_EQ("S-1-5-21-1-2-3-513", text(p->group_sid));
  ASSERT_EQ(2u, p->group_count);
  EXPECT_EQ("S-1-5-21-4-2001", text(p->group_sids[1]));
  for (const void *q : {static_cast<const void *>(p->machine_name),
                        static_cast<const void *>(p->user_sid),
                        static_cast<const void *>(p->group_sid),
                        static_cast<const void *>(p->group_sids[0]),
                        static_cast<const void *>(p->group_sids[1])})
    EXPECT_TRUE(r.inside(q));
  // The user SID lies right behind the used part of the group array.
  EXPECT_EQ(reinterpret_cast<char *>(p->group_sids + 2), reinterpret_cast<char *>(p->user_sid));
  EXPECT_EQ(AUTH_NONE, int(r.xprt.xp_verf.oa_flavor));
  EXPECT_EQ(0u, r.xprt.xp_verf.oa_length);
}

TEST_F(AuthntTest, ServerAreaKeepsTheGroupsThatFit) {
  // 33 groups: the array ends at 304 + 33 * 8 bytes, and 40-byte SIDs fill the rest.
  Request r(long_domain_credential(33));
  ASSERT_EQ(AUTH_OK, authnt_svc_authenticate(&r.req, &r.msg));
  const size_t used = sizeof(authnt_parms_t) + AUTHNT_SVC_NAME_SIZE + 33 * sizeof(nt_sid_t *);
  // With 8-byte pointers 568 of the 1600 bytes are used, and the remaining 1032 hold 25 SIDs of 40
  // bytes. User and primary group take two of them, so 23 groups fit and the last one ends in
  // 1024.
  const uint32_t fit = uint32_t((AUTHNT_SVC_AREA_SIZE - used) / 40 - 2);
  ASSERT_EQ(fit, r.parms()->group_count);
  EXPECT_EQ("S-1-5-21-1-2-3-4-5-6-" + std::to_string(1002 + fit - 1),
            text(r.parms()->group_sids[fit - 1]));
  EXPECT_TRUE(r.inside(r.parms()->group_sids[fit - 1]));

  // So many groups that not even the user fits: refused.
  Request full(long_domain_credential(uint32_t(AUTHNT_SVC_MAX_GROUPS)));
  // Here the group array is laid out first and uses up the room, so the failure comes at the user
  // SID. Losing groups is tolerated, losing the user is not.
  EXPECT_EQ(AUTH_BADCRED, authnt_svc_authenticate(&full.req, &full.msg));
  EXPECT_EQ(nullptr, full.parms()->user_sid);

  // Two domains S-1-5 and S-1-1, then E entries naming domain `index` for the primary group.
  auto two_domains = [](uint32_t g, uint32_t e, uint32_t index) {
    Units w = head(g);
    w.u(2).u(0).bytes({0, 0, 0, 0, 0, 5, 0, 0}).u(0).bytes({0, 0, 0, 0, 0, 1, 0, 0}).u(e);
    // The entry at position g is the primary group. In two_domains(1, 2, 1) that is entry 1 with
    // domain 1 and number 2, which gives S-1-1-2, as the domains have no sub-authorities of their
    // own.
    for (uint32_t i = 0; i < e; ++i) w.u(i == g ? index : 0).u(i + 1);
    return w.b;
  };
  Request good(two_domains(1, 2, 1));
  ASSERT_EQ(AUTH_OK, authnt_svc_authenticate(&good.req, &good.msg));
  EXPECT_EQ("S-1-1-2", text(good.parms()->group_sid));
  // Domain indices count from 0, so with two domains index 2 is the first one out of range; that
  // case guards the boundary and index 3 the values beyond it.
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"g = 0", two_domains(0, 2, 1)},
      {"E < g + 1", two_domains(2, 2, 1)},
      {"domain 3 of 2", two_domains(1, 2, 3)},
      {"domain 2 of 2", two_domains(1, 2, 2)},
      {"empty", {}},
  };
  for (const auto &c : bad) {
    Request q(c.bytes);
    EXPECT_EQ(AUTH_BADCRED, authnt_svc_authenticate(&q.req, &q.msg)) << c.name;
    EXPECT_EQ(99, int(q.xprt.xp_verf.oa_flavor)) << c.name;
  }
}

}  // namespace
