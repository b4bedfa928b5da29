// The NT authentication flavour on the wire: a libtirpc client with an authnt_create handle
// calls a stand-in, whose record of the call holds the credential as the server decodes it.
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/authnt.h"
#include "nt/ntsec.h"
#include "testbed/standin.h"

namespace {

constexpr uint32_t kProg = 0x20000127;
constexpr uint32_t kVers = 1;

class AuthntCallTest : public qltest::HostTest {};

// xdr_void takes no arguments; the cast goes through the generic function type.
xdrproc_t void_proc() {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

std::string text(const nt_sid_t *sid) {
  char buf[200];
  return sid ? nt_sid_to_str(sid, buf, sizeof buf) : "(null)";
}

struct Sids {
  std::vector<nt_sid_t *> all;
  nt_sid_t *operator()(const char *t) {
    nt_sid_t *sid = nullptr;
    EXPECT_EQ(0, nt_str_to_sid(t, &sid)) << t;
    all.push_back(sid);
    return sid;
  }
  ~Sids() {
    for (nt_sid_t *s : all) free(s);
  }
};

TEST_F(AuthntCallTest, StandInReceivesTheCredentialThatTheHandleMade) {
  testbed::StandIn s(kProg, kVers);
  s.answer(1, {});
  s.on(2, [](const testbed::Request &) {
    testbed::Answer a;
    a.auth_error = AUTH_BADCRED;
    return a;
  });
  ASSERT_TRUE(s.start());
  sockaddr_in addr = s.tcp_address();
  int sock = RPC_ANYSOCK;
  CLIENT *c = clnttcp_create(&addr, kProg, kVers, &sock, 0, 0);
  ASSERT_NE(nullptr, c);
  Sids sid;
  std::vector<nt_sid_t *> groups = {sid("S-1-5-21-1-2-3-2000"), sid("S-1-5-32-544"),
                                    sid("S-1-5-21-9-8-7-2001")};
  auth_destroy(c->cl_auth);
  c->cl_auth = authnt_create("dom/host", sid("S-1-5-21-1-2-3-1001"), sid("S-1-5-21-1-2-3-513"),
                             int(groups.size()), groups.data());
  ASSERT_NE(nullptr, c->cl_auth);
  timeval tv{5, 0};
  EXPECT_EQ(RPC_SUCCESS, clnt_call(c, 1, void_proc(), nullptr, void_proc(),
                                   nullptr, tv));
  // Refused: the handle has no short-hand credential to give up, so no second try.
  EXPECT_EQ(RPC_AUTHERROR, clnt_call(c, 2, void_proc(), nullptr, void_proc(),
                                     nullptr, tv));
  const std::vector<testbed::Request> got = s.requests();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(uint32_t(AUTH_NT), got[0].cred_flavor);
  EXPECT_EQ(uint32_t(AUTH_NONE), got[0].verf_flavor);
  EXPECT_TRUE(got[0].verf_body.empty());

  // The server authenticator over the recorded credential.
  alignas(8) char area[AUTHNT_SVC_AREA_SIZE];
  SVCXPRT xprt{};
  svc_req req{};
  req.rq_clntcred = area;
  req.rq_xprt = &xprt;
  testbed::Bytes body = got[0].cred_body;
  rpc_msg msg{};
  msg.rm_call.cb_cred.oa_flavor = AUTH_NT;
  msg.rm_call.cb_cred.oa_base = reinterpret_cast<caddr_t>(body.data());
  msg.rm_call.cb_cred.oa_length = u_int(body.size());
  ASSERT_EQ(AUTH_OK, authnt_svc_authenticate(&req, &msg));
  const auto *p = reinterpret_cast<const authnt_parms_t *>(area);
  EXPECT_STREQ("dom/host", p->machine_name);
  EXPECT_EQ("S-1-5-21-1-2-3-1001", text(p->user_sid));
  EXPECT_EQ("S-1-5-21-1-2-3-513", text(p->group_sid));
  ASSERT_EQ(2u, p->group_count);
  EXPECT_EQ("S-1-5-21-1-2-3-2000", text(p->group_sids[0]));
  EXPECT_EQ("S-1-5-21-9-8-7-2001", text(p->group_sids[1]));

  auth_destroy(c->cl_auth);
  clnt_destroy(c);
}

}  // namespace
