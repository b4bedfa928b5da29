// The server dispatch: the transport table's limit, program and version look-up, the
// authentication switch with its built-in flavours, cooked credentials seen by a handler, the
// split reply read by a client of the RPC library, a client that stops in the middle of a
// record, the record limit, and registration with the stand-in port mapper.
#include "ks/ks_svc.h"

#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/authnt.h"
#include "ks/nirpc.h"
#include "ks/rt.h"
#include "ks_svc_support.h"
#include "nt/ntsec.h"
#include "testbed/portmap.h"

namespace {
namespace ks_svc_test {

using kssvc::in_child;
using kssvc::kProg;
using kssvc::kWait;
using kssvc::tcp_client;
using kssvc::with_client;

// --- The transport table ---

int g_recv_calls[KS_SVC_MAX_XPRTS + 1];
constexpr int kFakeFd = 50000;  // descriptors no process here has open

// Counts the receive in the slot of the fake's descriptor: 50007 goes to g_recv_calls[7]. The
// descriptor must be kFakeFd plus an index of the fakes array, or the write lands outside
// g_recv_calls. FALSE reports that no message arrived, so nothing is dispatched to a handler.
bool_t fake_recv(SVCXPRT *x, struct rpc_msg *) {
  ++g_recv_calls[x->xp_fd - kFakeFd];
  return FALSE;
}
// XPRT_IDLE means neither a dead connection nor further requests waiting, which fits the single
// receive per transport the test expects.
enum xprt_stat fake_stat(SVCXPRT *) { return XPRT_IDLE; }
// Only receive and status are filled in. A fake can therefore be polled and unregistered, but
// replying through it or destroying it would call a null pointer.
const struct __rpc_svcxprt::xp_ops kFakeOps = {fake_recv, fake_stat, nullptr,
                                               nullptr,   nullptr,   nullptr};

class KsSvc : public qltest::HostTest {};

TEST_F(KsSvc, TheTableHolds1023TransportsAndServesOnlyThose) {
  in_child([] {
    // One more than the table holds, so that the last can be refused. Static storage zeroes the
    // fields the loop leaves unset.
    static SVCXPRT fakes[KS_SVC_MAX_XPRTS + 1];
    for (int i = 0; i <= KS_SVC_MAX_XPRTS; ++i) {
      fakes[i].xp_fd = kFakeFd + i;
      fakes[i].xp_ops = &kFakeOps;
    }
    for (int i = 0; i < KS_SVC_MAX_XPRTS; ++i)
      if (ks_xprt_register(&fakes[i]) != 1) return 1;
    CHILD_CHECK_EQ(ks_xprt_register(&fakes[0]), 1);  // registered already: no second entry
    CHILD_CHECK_EQ(ks_xprt_register(&fakes[KS_SVC_MAX_XPRTS]), 0);
    CHILD_CHECK_EQ(ks_svc_fdset.fd_count, KS_SVC_MAX_XPRTS);

    // The refused descriptor comes first, so the test also shows that one without a transport does
    // not keep the later ones from being served.
    static sysutl_fd_set_t set;
    set.fd_count = 3;
    set.fd_array[0] = kFakeFd + KS_SVC_MAX_XPRTS;  // the refused one
    set.fd_array[1] = kFakeFd + 0;
    set.fd_array[2] = kFakeFd + 7;
    ks_svc_getreqset(&set);
    CHILD_CHECK_EQ(g_recv_calls[KS_SVC_MAX_XPRTS], 0);
    CHILD_CHECK_EQ(g_recv_calls[0], 1);
    CHILD_CHECK_EQ(g_recv_calls[7], 1);
    // Each dispatch counts a request, served or not.
    char key[KS_SVC_RESUME_KEY_SIZE];
    // Only the text after the key's last dot is compared. Three descriptors were in the set and
    // two of them had a transport; the expected 2 matches the two receives above.
    ks_svc_resume_get_key(nullptr, key);
    CHILD_CHECK_EQ(std::string(key).substr(std::string(key).rfind('.')), ".2");

    // Unregistering keeps the others in order.
    ks_xprt_unregister(&fakes[1]);
    // The second call finds nothing to remove and must change nothing: the count drops by one in
    // total, not by two.
    ks_xprt_unregister(&fakes[1]);
    CHILD_CHECK_EQ(ks_svc_fdset.fd_count, KS_SVC_MAX_XPRTS - 1);
    CHILD_CHECK_EQ(ks_svc_fdset.fd_array[0], kFakeFd);
    // The entries behind the gap move down. Filling the gap with the last entry would put kFakeFd
    // + KS_SVC_MAX_XPRTS - 1 here.
    CHILD_CHECK_EQ(ks_svc_fdset.fd_array[1], kFakeFd + 2);
    // The transport refused earlier now fits, because the removal freed exactly one place.
    CHILD_CHECK_EQ(ks_xprt_register(&fakes[KS_SVC_MAX_XPRTS]), 1);
    return 0;
  });
}

TEST_F(KsSvc, RecordSizeControl) {
  in_child([] {
    struct Case {
      int operation, value, result, after;
    } cases[] = {
        {KS_RPC_GET_MAXREC, -5, 1, 0},   // no limit by default
        {KS_RPC_SET_MAXREC, 0, 0, 0},    // must be above 0
        {KS_RPC_SET_MAXREC, -1, 0, 0},
        {KS_RPC_SET_MAXREC, 4096, 1, 4096},
        {2, 1, 0, 4096},                 // unknown operation
    };
    // The rows must run in this order, since the limit is process-wide and each `after` builds on
    // the rows before it: the unknown operation still finds the 4096 set just above.
    for (const Case &c : cases) {
      int v = c.value;
      CHILD_CHECK_EQ(ks_rpc_control(c.operation, &v), c.result);
      // Starts at a value no row expects, so a GET that wrote nothing would fail the comparison
      // instead of passing on an old number.
      int now = -1;
      ks_rpc_control(KS_RPC_GET_MAXREC, &now);
      CHILD_CHECK_EQ(now, c.after);
    }
    return 0;
  });
}

// --- Calls through the system's connection transport ---

std::string g_seen;  // what the handler saw of the last call

void null_handler(struct svc_req *r, SVCXPRT *x) {
  if (r->rq_proc != 0) return ks_svcerr_noproc(x);
  ks_svc_sendreply(x, kssvc::xp(xdr_void), nullptr);
}

// Answers with the version the call asked for, whatever the procedure, so the client can tell that
// its call was dispatched under the right version.
void version_handler(struct svc_req *r, SVCXPRT *x) {
  u_int v = u_int(r->rq_vers);
  ks_svc_sendreply(x, kssvc::xp(xdr_u_int), &v);
}

TEST_F(KsSvc, ProgramsAndVersions) {
  in_child([] {
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);
    // Versions 2 and 4 leave a gap at 3, which the client probes below. Protocol 0 keeps the
    // registration inside this process, so no port mapper has to run.
    CHILD_CHECK(ks_svc_register(x, kProg, 2, version_handler, 0));
    CHILD_CHECK(ks_svc_register(x, kProg, 4, version_handler, 0));
    CHILD_CHECK(ks_svc_register(x, kProg, 2, version_handler, 0));  // again, same routine
    // The refusal must also leave the first routine in place. The calls below use procedure 1,
    // which null_handler would reject, so the successful row for version 2 covers that too.
    CHILD_CHECK(!ks_svc_register(x, kProg, 2, null_handler, 0));    // another routine
    const uint16_t port = x->xp_port;
    // The client's number becomes the child's exit status, so each failing step has its own. 77
    // must stay unused here, as in_child takes it for a skip.
    return with_client([port] {
      struct Case {
        rpcprog_t prog;
        rpcvers_t vers;
        enum clnt_stat stat;
        // The lowest and highest registered version, as the mismatch reply carries them. Version 1
        // below the range and version 3 in the gap both get 2 and 4.
        u_int low, high;
      } cases[] = {
          {kProg, 2, RPC_SUCCESS, 0, 0},
          {kProg, 4, RPC_SUCCESS, 0, 0},
          {kProg, 3, RPC_PROGVERSMISMATCH, 2, 4},
          {kProg, 1, RPC_PROGVERSMISMATCH, 2, 4},
          {kProg + 1, 2, RPC_PROGUNAVAIL, 0, 0},
      };
      for (const Case &c : cases) {
        sockaddr_in a = kssvc::loopback(port);
        int sock = RPC_ANYSOCK;
        CLIENT *cl = clnttcp_create(&a, c.prog, c.vers, &sock, 0, 0);
        if (cl == nullptr) return 10;
        u_int got = 0;
        enum clnt_stat st = clnt_call(cl, 1, kssvc::xp(xdr_void), nullptr,
                                      kssvc::xp(xdr_u_int),
                                      reinterpret_cast<caddr_t>(&got), kWait);
        // The error details live in the client handle, so they are fetched before clnt_destroy.
        rpc_err e{};
        clnt_geterr(cl, &e);
        clnt_destroy(cl);
        if (st != c.stat) return 11;
        if (st == RPC_SUCCESS && got != c.vers) return 12;
        // re_vers shares a union with the other error details and has meaning only for a version
        // mismatch, hence the test of the status first.
        if (st == RPC_PROGVERSMISMATCH && (e.re_vers.low != c.low || e.re_vers.high != c.high))
          return 13;
      }
      return 0;
    });
  });
}

// A handler that reports the flavour and the cooked credential it was given.
void credential_handler(struct svc_req *r, SVCXPRT *x) {
  // Written by the serving thread before the reply goes out and read by the client thread after
  // its call returns. That order is what keeps the two threads apart; setting g_seen after the
  // reply would race with the reader.
  g_seen = "flavour " + std::to_string(r->rq_cred.oa_flavor);
  if (r->rq_cred.oa_flavor == AUTH_UNIX) {
    const auto *p = reinterpret_cast<const struct authunix_parms *>(r->rq_clntcred);
    g_seen += std::string(" ") + p->aup_machname + " uid " + std::to_string(p->aup_uid) +
              " groups " + std::to_string(p->aup_len);
  } else if (r->rq_cred.oa_flavor == AUTH_NT) {
    const auto *p = reinterpret_cast<const authnt_parms_t *>(r->rq_clntcred);
    // Both texts are used in one expression, so each conversion gets a buffer of its own.
    char user[128], group[128];
    g_seen += std::string(" ") + p->machine_name + " " + nt_sid_to_str(p->user_sid, user, 128) +
              " " + nt_sid_to_str(p->group_sid, group, 128) + " groups " +
              std::to_string(p->group_count);
  }
  ks_svc_sendreply(x, kssvc::xp(xdr_void), nullptr);
}

// A client authenticator of any flavour with an empty body.
struct FlavourAuth {
  AUTH auth{};
  struct __auth::auth_ops ops{};
  // ah_ops points into this same object, so a copy would still refer to the original's table. The
  // object has to outlive every call made with it.
  explicit FlavourAuth(int flavour) {
    ops.ah_nextverf = [](AUTH *) {};
    ops.ah_marshal = [](AUTH *a, XDR *xdrs) -> bool_t {
      // Both bodies have length zero, so credential and verifier take 16 bytes: for flavour 300
      // the words 300, 0, 0, 0.
      return xdr_opaque_auth(xdrs, &a->ah_cred) && xdr_opaque_auth(xdrs, &a->ah_verf);
    };
    ops.ah_validate = [](AUTH *, struct opaque_auth *) -> bool_t { return TRUE; };
    // FALSE tells the RPC library that there are no fresh credentials to try, so a rejected call
    // is not sent again and the error reaches the test.
    ops.ah_refresh = [](AUTH *, void *) -> bool_t { return FALSE; };
    ops.ah_destroy = [](AUTH *) {};
    // Runs the argument or result filter directly on the stream, with no protection added around
    // the data.
    ops.ah_wrap = [](AUTH *, XDR *xdrs, xdrproc_t f, caddr_t p) -> bool_t { return f(xdrs, p); };
    ops.ah_unwrap = ops.ah_wrap;
    auth.ah_cred.oa_flavor = flavour;
    auth.ah_verf.oa_flavor = AUTH_NONE;
    auth.ah_ops = &ops;
  }
};

int g_added_calls = 0;
// Accepts everything and counts its calls, so the tests can tell whether the switch chose this
// routine or a built-in one.
enum auth_stat added_authenticator(struct svc_req *, struct rpc_msg *) {
  ++g_added_calls;
  return AUTH_OK;
}

TEST_F(KsSvc, TheAuthenticationSwitch) {
  in_child([] {
    struct Reg {
      int flavour, result;
    } regs[] = {{AUTH_NONE, 1}, {AUTH_UNIX, 1}, {AUTH_SHORT, 1}, {AUTH_NT, 0}, {300, 0},
                {300, 1}};
    // Here 1 means the flavour was taken already and 0 that an entry was added, which is why 300
    // gives 0 first and 1 the second time.
    for (const Reg &r : regs)
      if (ks_svc_auth_reg(r.flavour, added_authenticator) != r.result) return 1;
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK(ks_svc_register(x, kProg, 1, credential_handler, 0));
    const uint16_t port = x->xp_port;
    return with_client([port] {
      struct Case {
        int flavour;
        enum clnt_stat stat;
        enum auth_stat why;
        // A running total over the rows, not a count for each: it stays 1 after flavour 300. For
        // AUTH_SHORT this shows that the refused registration above left the built-in routine in
        // charge.
        int added_calls;
      } cases[] = {
          {AUTH_NONE, RPC_SUCCESS, AUTH_OK, 0},
          {300, RPC_SUCCESS, AUTH_OK, 1},                  // the added authenticator
          {301, RPC_AUTHERROR, AUTH_REJECTEDCRED, 1},      // nobody's flavour
          {AUTH_SHORT, RPC_AUTHERROR, AUTH_REJECTEDCRED, 1},  // no short-hand was handed out
      };
      for (const Case &c : cases) {
        CLIENT *cl = tcp_client(port);
        if (cl == nullptr) return 10;
        FlavourAuth fa(c.flavour);
        AUTH *old = cl->cl_auth;
        cl->cl_auth = &fa.auth;
        // Cleared before each call, so that text left by the previous row cannot pass for this
        // one's.
        g_seen.clear();
        enum clnt_stat st = clnt_call(cl, 1, kssvc::xp(xdr_void), nullptr,
                                      kssvc::xp(xdr_void), nullptr, kWait);
        rpc_err e{};
        clnt_geterr(cl, &e);
        cl->cl_auth = old;
        clnt_destroy(cl);
        if (st != c.stat) return 11;
        if (st == RPC_AUTHERROR && e.re_why != c.why) return 12;
        if (g_added_calls != c.added_calls) return 13;
        if (st == RPC_SUCCESS && g_seen != "flavour " + std::to_string(c.flavour)) return 14;
      }
      return 0;
    });
  });
}

// Clients of AUTH_UNIX and of the NT flavour reach a handler that sees their credentials,
// served through the event loop.
TEST_F(KsSvc, CookedCredentialsThroughTheEventLoop) {
  in_child([] {
    // The NT flavour added at run time does not replace the built-in one.
    CHILD_CHECK_EQ(ks_svc_auth_reg(AUTH_NT, added_authenticator), 0);
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK(ks_svc_register(x, kProg, 1, credential_handler, 0));
    // The loop gets the address of the live set, because sockets of connections accepted later are
    // added to it after this call.
    CHILD_CHECK(rt_handle_fd_set(RT_READ, ks_svc_getreqset_cb, &ks_svc_fdset, nullptr));
    const uint16_t port = x->xp_port;
    // Atomic because this thread polls it while the client runs. `seen` and `failure` are plain
    // and may be read here only after the join.
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    int failure = 0;
    std::thread client([&] {
      auto call = [&](AUTH *auth) {
        CLIENT *cl = tcp_client(port);
        if (cl == nullptr || auth == nullptr) return false;
        // clnttcp_create installs an authenticator of its own, which is released before the handle
        // takes the new one.
        auth_destroy(cl->cl_auth);
        cl->cl_auth = auth;
        const bool ok = clnt_call(cl, 1, kssvc::xp(xdr_void), nullptr,
                                  kssvc::xp(xdr_void), nullptr,
                                  kWait) == RPC_SUCCESS;
        // Destroying the client leaves its credentials alone.
        auth_destroy(cl->cl_auth);
        cl->cl_auth = nullptr;
        clnt_destroy(cl);
        seen.push_back(g_seen);
        return ok;
      };
      gid_t groups[2] = {20, 30};
      if (!call(authunix_create(const_cast<char *>("unixhost"), 1234, 100, 2, groups)))
        failure = 20;
      nt_sid_t *user = nullptr, *group = nullptr, *g1 = nullptr, *g2 = nullptr;
      nt_str_to_sid("S-1-5-21-7-8-9-1001", &user);
      nt_str_to_sid("S-1-5-21-7-8-9-513", &group);
      nt_str_to_sid("S-1-5-21-7-8-9-2000", &g1);
      nt_str_to_sid("S-1-5-32-544", &g2);  // a built-in group never travels
      nt_sid_t *gs[2] = {g1, g2};
      if (!call(authnt_create("DOM/nthost", user, group, 2, gs))) failure = 21;
      free(user);
      free(group);
      free(g1);
      free(g2);
      done = true;
    });
    while (!done) rt_poll();
    client.join();
    if (failure) return failure;
    CHILD_CHECK_EQ(seen.size(), 2);
    if (seen[0] != "flavour 1 unixhost uid 1234 groups 2") {
      fprintf(stderr, "%s\n", seen[0].c_str());
      return 5;
    }
    // Two groups were passed to authnt_create, but S-1-5-32-544 is built-in and is left out, so
    // the handler sees one.
    if (seen[1] != "flavour 127 DOM/nthost S-1-5-21-7-8-9-1001 S-1-5-21-7-8-9-513 groups 1") {
      fprintf(stderr, "%s\n", seen[1].c_str());
      return 6;
    }
    CHILD_CHECK_EQ(g_added_calls, 0);
    return 0;
  });
}

// --- The split reply ---

constexpr u_int kParts = 5000;  // enough to pass the record stream's buffer several times

// Checks the order start, parts, finish, with the stream available only between the first and the
// last. The procedure number says which transport to expect: 1 for the dispatch's own, 2 for the
// library's. Faults go into g_seen, which stays empty when all is well.
void split_handler(struct svc_req *r, SVCXPRT *x) {
  u_int first = 1, last = 0xFFFF;
  if (ks_svc_sendreply_get_xdrs(x) != nullptr) g_seen = "stream before the start";
  if (!ks_svc_sendreply_start(x, kssvc::xp(xdr_u_int), &first)) {
    g_seen = "start failed";
    return;
  }
  XDR *xdrs = ks_svc_sendreply_get_xdrs(x);
  if (r->rq_proc == 1) {
    if (xdrs == nullptr) {
      g_seen = "no stream";
      return;
    }
    for (u_int i = 0; i < kParts; ++i)
      if (!xdr_u_int(xdrs, &i)) g_seen = "write failed";
    if (!ks_svc_sendreply_finish(x, kssvc::xp(xdr_u_int), &last))
      g_seen = "finish failed";
  } else {
    // The RPC library's transport sent the whole reply at the start.
    if (xdrs != nullptr) g_seen = "a library transport with a stream";
    if (!ks_svc_sendreply_finish(x, nullptr, nullptr)) g_seen = "finish failed";
  }
  if (ks_svc_sendreply_get_xdrs(x) != nullptr) g_seen = "stream after the finish";
}

struct Parts {
  u_int first = 0, last = 0;
  std::vector<u_int> middle;
};

// The parts travel without a length word, so this filter and split_handler must agree on kParts.
// With 5000 parts plus the first and last values, the results take 5002 * 4 = 20008 bytes.
bool_t xdr_parts(XDR *xdrs, Parts *p) {
  if (!xdr_u_int(xdrs, &p->first)) return FALSE;
  p->middle.resize(kParts);
  for (u_int &v : p->middle)
    if (!xdr_u_int(xdrs, &v)) return FALSE;
  return xdr_u_int(xdrs, &p->last);
}

TEST_F(KsSvc, SplitReplyReachesALibraryClientAsOneReply) {
  in_child([] {
    SVCXPRT *own = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    SVCXPRT *lib = ks_svctcp_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(own, nullptr);
    CHILD_CHECK_NE(lib, nullptr);
    // A transport of the RPC library has to be put into the dispatch's table by hand; those from
    // ks_svc_vc_create are served without this step.
    CHILD_CHECK(ks_xprt_register(lib));
    // Registered through `own`, yet the call to lib_port reaches the same handler: the look-up
    // goes by program and version, not by transport.
    CHILD_CHECK(ks_svc_register(own, kProg, 1, split_handler, 0));
    const uint16_t own_port = own->xp_port, lib_port = lib->xp_port;
    const int r = with_client([&] {
      CLIENT *cl = tcp_client(own_port);
      if (cl == nullptr) return 10;
      for (int round = 0; round < 2; ++round) {  // the connection stays usable
        Parts p;
        if (clnt_call(cl, 1, kssvc::xp(xdr_void), nullptr,
                      kssvc::xp(xdr_parts), reinterpret_cast<caddr_t>(&p),
                      kWait) != RPC_SUCCESS)
          return 11;
        if (p.first != 1 || p.last != 0xFFFF || p.middle[0] != 0 ||
            p.middle[kParts - 1] != kParts - 1)
          return 12;
      }
      clnt_destroy(cl);
      cl = tcp_client(lib_port);
      if (cl == nullptr) return 13;
      u_int v = 0;
      // Procedure 2 expects just the value given to the start, 1, as the finish adds nothing on
      // this transport.
      const enum clnt_stat st =
          clnt_call(cl, 2, kssvc::xp(xdr_void), nullptr,
                    kssvc::xp(xdr_u_int), reinterpret_cast<caddr_t>(&v), kWait);
      clnt_destroy(cl);
      return st == RPC_SUCCESS && v == 1 ? 0 : 14;
    });
    if (!g_seen.empty()) fprintf(stderr, "%s\n", g_seen.c_str());
    // A client failure takes precedence; 3 means the client was content but the handler noted a
    // fault.
    return r != 0 ? r : g_seen.empty() ? 0 : 3;
  });
}

// --- Clients that misbehave ---

TEST_F(KsSvc, HalfARecordHoldsUpNobody) {
  in_child([] {
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK(ks_svc_register(x, kProg, 1, null_handler, 0));
    const uint16_t port = x->xp_port;
    // Created outside the client's function so that it is still open when the client has finished.
    int stuck = socket(AF_INET, SOCK_STREAM, 0);
    const int r = with_client([&] {
      sockaddr_in a = kssvc::loopback(port);
      if (connect(stuck, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 10;
      // A last fragment of 100 bytes, of which 10 arrive.
      const unsigned char half[14] = {0x80, 0, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
      // Four bytes of record mark and ten of body are sent, so the server is left waiting for 90
      // more.
      if (send(stuck, half, sizeof half, 0) != ssize_t(sizeof half)) return 11;
      // Gives the serving thread time to accept the connection and read the fragment before the
      // well-behaved clients call.
      usleep(200 * 1000);
      for (int i = 0; i < 3; ++i) {
        CLIENT *cl = tcp_client(port);
        if (cl == nullptr) return 12;
        const timeval quick = {5, 0};
        const enum clnt_stat st = clnt_call(cl, 0, kssvc::xp(xdr_void),
                                            nullptr, kssvc::xp(xdr_void),
                                            nullptr, quick);
        clnt_destroy(cl);
        if (st != RPC_SUCCESS) return 13;
      }
      return 0;
    });
    if (r != 0) return r;
    // The stuck connection is still served (it holds a socket); its close ends it.
    CHILD_CHECK(ks_svc_fdset.fd_count >= 2);
    close(stuck);
    // Only the listening socket may remain, so the sockets of the three finished clients must have
    // gone as well.
    return kssvc::serve_until([] { return ks_svc_fdset.fd_count == 1; }) ? 0 : 3;
  });
}

// A call whose record passes the limit ends its connection; smaller ones are served.
TEST_F(KsSvc, RecordLimitEndsTheConnection) {
  in_child([] {
    int limit = 512;
    CHILD_CHECK_EQ(ks_rpc_control(KS_RPC_SET_MAXREC, &limit), 1);
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK(ks_svc_register(x, kProg, 1, null_handler, 0));
    const uint16_t port = x->xp_port;
    return with_client([port] {
      struct Case {
        // Length of the string argument, not of the record. A call without credentials adds 40
        // bytes of header and 4 of string length: 400 gives 444, under the limit of 512, while
        // 2000 gives 2044. The last row shows that the server goes on after ending a connection.
        size_t bytes;
        bool served;
      } cases[] = {{100, true}, {2000, false}, {400, true}};
      for (const Case &c : cases) {
        CLIENT *cl = tcp_client(port);
        if (cl == nullptr) return 10;
        std::string arg(c.bytes, 'x');
        // xdr_wrapstring takes the address of a char pointer, so the text needs this variable.
        char *p = arg.data();
        const timeval quick = {5, 0};
        const enum clnt_stat st = clnt_call(cl, 0, kssvc::xp(xdr_wrapstring),
                                            reinterpret_cast<caddr_t>(&p),
                                            kssvc::xp(xdr_void), nullptr,
                                            quick);
        clnt_destroy(cl);
        if ((st == RPC_SUCCESS) != c.served) return 11;
      }
      return 0;
    });
  });
}

// --- Registration with the port mapper ---

bool has_request(const testbed::Portmapper &pm, uint32_t vers, uint32_t proc) {
  // The version must be compared too, since both protocols give SET and UNSET the same procedure
  // numbers. Every request since the last clear_requests is searched, whatever program it names.
  for (const testbed::Request &r : pm.requests())
    if (r.vers == vers && r.proc == proc) return true;
  return false;
}

TEST_F(KsSvc, RegistrationWithThePortMapper) {
  in_child([this] {
    testbed::Portmapper pm;
    if (!pm.start()) {
      fprintf(stderr, "port 111 cannot be bound here\n");
      return kssvc::kSkip;
    }
    host().set_setting("portmapper.address", pm.address_text());
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);

    // Version 2 of the port mapper for a protocol.
    CHILD_CHECK(ks_svc_register(x, kProg, 1, null_handler, IPPROTO_TCP));
    CHILD_CHECK(has_request(pm, PMAPVERS, PMAPPROC_SET));
    sockaddr_in at = pm.socket_address(0);
    // Reading the port back shows that the request carried the right one, not merely that it was
    // sent.
    CHILD_CHECK_EQ(pmap_getport(&at, kProg, 1, IPPROTO_TCP), x->xp_port);
    ks_svc_unregister(kProg, 1);
    CHILD_CHECK(has_request(pm, PMAPVERS, PMAPPROC_UNSET));
    CHILD_CHECK_EQ(pmap_getport(&at, kProg, 1, IPPROTO_TCP), 0);

    // rpcbind for a network configuration.
    pm.clear_requests();
    struct netconfig *nc = getnetconfigent("tcp");
    CHILD_CHECK_NE(nc, nullptr);
    // The result is kept until nc is released; it is checked after that.
    const bool reg = ks_svc_reg(x, kProg, 2, null_handler, nc);
    freenetconfigent(nc);
    CHILD_CHECK(reg);
    rpcb seen{};
    bool found = false;
    for (const testbed::Request &r : pm.requests()) {
      if (r.vers != RPCBVERS || r.proc != RPCBPROC_SET) continue;
      found = r.decode_args(kssvc::xp(xdr_rpcb), &seen);
    }
    CHILD_CHECK(found);
    CHILD_CHECK_EQ(seen.r_prog, kProg);
    CHILD_CHECK_EQ(seen.r_vers, 2);
    CHILD_CHECK_EQ(std::string(seen.r_netid), "tcp");
    // A universal address ends in the port's high and low byte as decimals: port 50000 gives
    // .195.80, as 195 * 256 + 80 = 50000. The host part before it is not compared.
    const std::string port_tail = "." + std::to_string(x->xp_port >> 8) + "." +
                                  std::to_string(x->xp_port & 0xFF);
    const std::string uaddr = seen.r_addr;
    // Decoding allocated the strings in `seen`, so r_addr is copied and r_netid compared before
    // they are freed.
    xdr_free(kssvc::xp(xdr_rpcb), reinterpret_cast<char *>(&seen));
    // Without this check a shorter address would make the unsigned subtraction below wrap round.
    CHILD_CHECK(uaddr.size() >= port_tail.size());
    CHILD_CHECK_EQ(uaddr.compare(uaddr.size() - port_tail.size(), port_tail.size(), port_tail), 0);
    ks_svc_unreg(kProg, 2);
    CHILD_CHECK(has_request(pm, RPCBVERS, RPCBPROC_UNSET));

    // Without a protocol or configuration nothing goes to the mapper.
    pm.clear_requests();
    CHILD_CHECK(ks_svc_register(x, kProg, 3, null_handler, 0));
    CHILD_CHECK(ks_svc_reg(x, kProg, 4, null_handler, nullptr));
    ks_svc_unregister(kProg, 3);
    ks_svc_unreg(kProg, 4);
    // Covers the removals as well: they name no protocol, so the dispatch itself must know that
    // versions 3 and 4 were never announced.
    CHILD_CHECK_EQ(pm.request_count(), 0);
    pm.stop();
    return 0;
  });
}

// --- Transports of the RPC library, and a handler that ends its own transport ---

void closing_handler(struct svc_req *r, SVCXPRT *x) {
  // The reply goes out first, since x cannot be used once procedure 9 has destroyed it. The
  // dispatch in turn must not touch the transport after such a handler returns.
  ks_svc_sendreply(x, kssvc::xp(xdr_void), nullptr);
  if (r->rq_proc == 9) {
    ks_xprt_unregister(x);
    SVC_DESTROY(x);
  }
}

TEST_F(KsSvc, LibraryDatagramsAndAHandlerThatEndsItsTransport) {
  in_child([] {
    SVCXPRT *udp = ks_svcudp_create(RPC_ANYSOCK);
    SVCXPRT *own = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(udp, nullptr);
    CHILD_CHECK_NE(own, nullptr);
    CHILD_CHECK(ks_xprt_register(udp));
    CHILD_CHECK(ks_svc_register(own, kProg, 1, closing_handler, 0));
    const uint16_t udp_port = udp->xp_port, own_port = own->xp_port;
    const int r = with_client([&] {
      sockaddr_in a = kssvc::loopback(udp_port);
      int sock = RPC_ANYSOCK;
      // The interval after which an unanswered datagram is sent again; kWait bounds the whole
      // call.
      const timeval retry = {1, 0};
      CLIENT *cl = clntudp_create(&a, kProg, 1, retry, &sock);
      if (cl == nullptr) return 10;
      enum clnt_stat st = clnt_call(cl, 0, kssvc::xp(xdr_void), nullptr, kssvc::xp(xdr_void),
                                    nullptr, kWait);
      clnt_destroy(cl);
      if (st != RPC_SUCCESS) return 11;
      cl = tcp_client(own_port);
      if (cl == nullptr) return 12;
      st = clnt_call(cl, 9, kssvc::xp(xdr_void), nullptr, kssvc::xp(xdr_void), nullptr, kWait);
      clnt_destroy(cl);
      return st == RPC_SUCCESS ? 0 : 13;
    });
    if (r != 0) return r;
    // The connection that called procedure 9 must have left the set; had it stayed, the count
    // would be 3.
    CHILD_CHECK_EQ(ks_svc_fdset.fd_count, 2);
    return 0;  // the datagram and listening sockets
  });
}

}  // namespace ks_svc_test
}  // namespace
