// View handles and their shared connections against stand-in view servers found through
// stand-in brokers: sharing and release, the cache and its sweep, the contact call, paths and
// the opens by uuid, tag and storage.  The cache is process-wide, so every case runs in a
// child process (viewtest::ViewTest).
#include "view/clnt/view_clnt_oc.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ks/imsg.h"
#include "ks/rt.h"
#include "nt/unixemu.h"
#include "view/clnt/view_def.h"
#include "view_fixture.h"
#include "view_proc.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::host_path;
using viewtest::Servers;
using viewtest::view_uuid;

class ViewHandle : public viewtest::ViewTest {};

// Opens view n of hostA with the global path `gpath`.
tbs_status_t open_a(int n, int use_tcp, view_clnt_handle_t **h, const char *gpath = "\\\\a\\v") {
  // Host path and uuid both follow from n, so calls with equal n name the same view and differ in
  // transport and global path alone.
  const tbs_uuid_t u = view_uuid(n);
  return view_get_handle_config(gpath, "hostA", host_path(n).c_str(), &u, use_tcp, h);
}

uint32_t client_id(const view_contact_req_t &q) { return uint32_t(q.hdr.client_id); }

TEST_F(ViewHandle, TwoOpensOfOneViewShareOneConnection) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *a = nullptr, *b = nullptr, *d = nullptr;
    CHILD_CHECK(open_a(1, 1, &a) == 0);
    CHILD_CHECK(open_a(1, 1, &b) == 0);
    // One record with a reference for each of the two handles.
    CHILD_CHECK(a->vsh == b->vsh && a->vsh->refcount == 2);
    CHILD_CHECK(a->timeout_sec == VIEW_TIMEOUT_TCP && a->timeout_usec == 0);
    // The broker was asked once: the second open took the existing connection. It still sent a
    // contact of its own, hence two contacts below.
    CHILD_CHECK(view_finds(*s.brokd_a) == 1);
    const auto contacts = s.a.contacts();
    CHILD_CHECK(contacts.size() == 2);
    // Transaction ids count on within the shared connection, and the client id stays the same.
    CHILD_CHECK(contacts[0].hdr.xid == 0 && contacts[1].hdr.xid == 1);
    CHILD_CHECK(contacts[0].protocol == 9 && client_id(contacts[0]) == client_id(contacts[1]));
    CHILD_CHECK(s.a.requests_of(1)[0].transport == testbed::Transport::tcp);
    // A duplicate shares the record with no build session.
    a->bhandle = {4, 5};
    // The source was given the session {4, 5} just before, so zeros in the duplicate show that it
    // was not copied. Duplicating sends no contact either; the count stays at two.
    CHILD_CHECK(view_dup_handle(a, &d) == 0);
    CHILD_CHECK(d->vsh == a->vsh && a->vsh->refcount == 3);
    CHILD_CHECK(d->bhandle.word1 == 0 && d->bhandle.word2 == 0 && d->timeout_sec == 305);
    CHILD_CHECK(s.a.contacts().size() == 2);
    const tbs_uuid_t got = view_get_uuid(d), want = view_uuid(1);
    CHILD_CHECK(tbs_uuid_eq(&got, &want));
    CHILD_CHECK(std::string(view_get_host(d)) == "hostA");
    CHILD_CHECK(std::string(view_get_host_path(d)) == host_path(1));
    // sockaddr_storage has room for an address of any family; the port in it is in network byte
    // order.
    sockaddr_storage addr{};
    view_get_addr(d, reinterpret_cast<sockaddr *>(&addr));
    CHILD_CHECK(ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port) == s.a.tcp_port());
    // Each handle holds its own reference to the record, so all three have to be freed.
    for (view_clnt_handle_t *h : {a, b, d}) view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, TransportsAndUsersKeepTheirOwnConnections) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *tcp = nullptr, *udp = nullptr, *other = nullptr;
    CHILD_CHECK(open_a(1, 1, &tcp) == 0);
    CHILD_CHECK(open_a(1, 0, &udp) == 0);
    // Same view, but the transport is part of what makes a connection shareable, and it decides
    // the handle's time-out.
    CHILD_CHECK(tcp->vsh != udp->vsh && udp->timeout_sec == VIEW_TIMEOUT_UDP);
    CHILD_CHECK(s.a.requests_of(1).back().transport == testbed::Transport::udp);
    // A connection of another user of this process is never shared with this one.
    credutl_str_to_sid("NT:S-1-5-21-1-2-3-4242", &tcp->vsh->user);
    view_free_handle(tcp);
    CHILD_CHECK(open_a(1, 1, &other) == 0);
    // One find each for the TCP, the UDP and the last open. Had the cached record been reused, the
    // count would be 2.
    CHILD_CHECK(view_finds(*s.brokd_a) == 3);
    view_free_handle(other);
    view_free_handle(udp);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, EmptyHostOrHostPathSendsNothing) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    const tbs_uuid_t u = view_uuid(1);
    // Starts as a non-null dummy so that the checks prove a refused open clears it.
    view_clnt_handle_t *h = reinterpret_cast<view_clnt_handle_t *>(1);
    CHILD_CHECK(view_get_handle_config("g", "", "/p", &u, 1, &h) == TBS_ST_EINVAL && !h);
    CHILD_CHECK(view_get_handle_config("g", "hostA", "", &u, 1, &h) == TBS_ST_EINVAL && !h);
    CHILD_CHECK(view_get_handle_config("g", nullptr, "/p", &u, 1, &h) == TBS_ST_EINVAL);
    // The arguments are refused before the broker or the server hears anything.
    CHILD_CHECK(s.a.server().request_count() == 0 && view_finds(*s.brokd_a) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, ACachedConnectionOnAnotherHostIsDropped) {
  // The same uuid and storage path exist on hostB too, so the host name is the only difference
  // between the two opens.
  const auto r = with_views(
      [](Servers &s) { testbed::ViewFixture(s.b.model()).view(view_uuid(1), host_path(1)); },
      [&](Servers &s) {
        view_clnt_handle_t *h = nullptr;
        CHILD_CHECK(open_a(1, 1, &h) == 0);
        // The release leaves the connection in the cache, where the next open meets it by uuid.
        view_free_handle(h);
        const tbs_uuid_t u = view_uuid(1);
        CHILD_CHECK(view_get_handle_config("g", "hostB", host_path(1).c_str(), &u, 1, &h) == 0);
        CHILD_CHECK(std::string(view_get_host(h)) == "hostB");
        CHILD_CHECK(view_finds(broker(1)) == 1 && s.b.contacts().size() == 1);
        view_free_handle(h);
        // The record of hostA is gone: opening there finds the server again.
        CHILD_CHECK(open_a(1, 1, &h) == 0);
        // The first open made one find. A record of hostA surviving in the cache would have kept
        // the count at 1.
        CHILD_CHECK(view_finds(*s.brokd_a) == 2);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, ASixthReleaseDestroysTheOldestCachedConnection) {
  const auto r = with_views(nullptr, [&](Servers &) {
    for (int n = 1; n <= 6; ++n) {
      view_clnt_handle_t *h = nullptr;
      // View 1 alone gets a global path; the others pass null and become restricted. That path
      // later tells whether view 1's old record is still there.
      CHILD_CHECK(open_a(n, 1, &h, n == 1 ? "\\\\a\\v1" : nullptr) == 0);
      CHILD_CHECK(view_is_restricted_handle(h) == (n == 1 ? 0 : 1));
      // Each release adds one record to the cache; the sixth pushes out view 1, which was released
      // first.
      view_free_handle(h);
    }
    // View 1's record, which had a global path, was pushed out: a new one is restricted.
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK(open_a(1, 1, &h, nullptr) == 0);
    // A record that already has a path keeps it, so a surviving one would answer 0 here.
    CHILD_CHECK(view_is_restricted_handle(h) == 1);
    CHILD_CHECK(std::string(h->vsh->local_path) == VIEW_RESTRICTED_GPATH);
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, OnlyTwoCachedConnectionsKeepASocket) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    // All three records stay cached, but the third release costs view 1, the oldest, its socket.
    for (int n = 1; n <= 3; ++n) {
      view_clnt_handle_t *h = nullptr;
      CHILD_CHECK(open_a(n, 1, &h) == 0);
      view_free_handle(h);
    }
    CHILD_CHECK(view_finds(*s.brokd_a) == 3);
    // The oldest lost its client and finds its server again; the two others did not.
    for (int n : {2, 3, 1}) {
      view_clnt_handle_t *h = nullptr;
      CHILD_CHECK(open_a(n, 1, &h) == 0);
      // The finds stay at 3 for views 2 and 3, whose sockets are still open, and rise to 4 for
      // view 1.
      CHILD_CHECK(view_finds(*s.brokd_a) == (n == 1 ? 4 : 3));
      view_free_handle(h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Released connections are swept by the timer 61 seconds after the first release and then
// 61 seconds after the oldest one left, and by view_free_cached_handles.
TEST_F(ViewHandle, TheSweepClosesConnectionsReleasedAMinuteAgo) {
  const auto r = with_views(nullptr, [&](Servers &) {
    // The trace prints a "voiding vsh" line for a destroyed record. The checks after the child has
    // ended rely on these lines, so this level and subsystem have to stay on.
    imsg_set_trace_verbosity(3);
    imsg_set_trace_subsys("view");
    view_clnt_handle_t *a = nullptr, *b = nullptr;
    CHILD_CHECK(open_a(1, 1, &a) == 0);
    CHILD_CHECK(open_a(2, 1, &b) == 0);
    // The addresses identify the records in the trace; they are printed while the handles are
    // still held.
    std::fprintf(stderr, "A=%p B=%p\n", static_cast<void *>(a->vsh), static_cast<void *>(b->vsh));
    view_free_handle(a);
    // The first record is released at 0 and the second at 30, so they fall due at 61 and 91.
    clock_offset(30);
    view_free_handle(b);
    clock_offset(61);
    // Each turn of the loop fires one due timer; the broker client has its own.
    auto poll = [] {
      for (int i = 0; i < 8; ++i) rt_poll();
    };
    // The marker precedes the polling, so whatever a poll destroys is logged between its own
    // marker and the next one.
    std::fprintf(stderr, "--61--\n");
    poll();
    clock_offset(88);  // the re-armed timer is due at 91: seconds to spare on a loaded machine
    std::fprintf(stderr, "--88--\n");
    poll();
    // One second past 91, when the second record is due.
    clock_offset(92);
    std::fprintf(stderr, "--92--\n");
    poll();
    std::fprintf(stderr, "--end--\n");
    // The call: a connection released 58 seconds ago stays, one released 61 seconds ago goes.
    CHILD_CHECK(open_a(3, 1, &a) == 0);
    std::fprintf(stderr, "C=%p\n", static_cast<void *>(a->vsh));
    view_free_handle(a);
    // The third record was released at 92, so it is 58 seconds old here and 61 at 153.
    clock_offset(150);
    view_free_cached_handles();
    // Here the markers follow the call, unlike above: what the second call destroys appears
    // between --150-- and --153--.
    std::fprintf(stderr, "--150--\n");
    clock_offset(153);
    view_free_cached_handles();
    std::fprintf(stderr, "--153--\n");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Returns the text after a two-character key up to the next space or newline: from "A=0x10
  // B=0x20" the key "A=" gives "0x10". A missing key gives "?".
  auto ptr = [&](const char *key) {
    const size_t at = r.err.find(key);
    return at == std::string::npos ? std::string("?") : r.err.substr(at + 2, r.err.find_first_of(" \n", at) - at - 2);
  };
  // Gives npos when the message is absent. As the largest size_t, that fails the upper bound of
  // the checks below.
  auto voided = [&](const std::string &p) { return r.err.find("voiding vsh " + p + "\n"); };
  const std::string a = ptr("A="), b = ptr("B="), c = ptr("C=");
  const size_t at61 = r.err.find("--61--"), at88 = r.err.find("--88--"),
               at92 = r.err.find("--92--"), end = r.err.find("--end--"),
               at150 = r.err.find("--150--"), at153 = r.err.find("--153--");
  EXPECT_TRUE(voided(a) > at61 && voided(a) < at88) << r.err;
  EXPECT_TRUE(voided(b) > at92 && voided(b) < end) << r.err;
  // Searches from the end marker on, because the third record may have been allocated at the
  // address of one destroyed earlier, whose message would otherwise be found first.
  const size_t vc = r.err.find("voiding vsh " + c + "\n", end);
  EXPECT_TRUE(vc > at150 && vc < at153) << r.err;
}

struct ContactCase {
  const char *name;
  void (*script)(Servers &);
  tbs_status_t status;
  std::vector<std::string> messages;
  uint32_t protocol = 0;  // stored on success
};

// Levels 8 and 9 are accepted and stored, while 7 and 10 are version mismatches. A mismatch status
// that comes with level 9 still succeeds. Other refusals keep the server's status or become
// TBS_ST_ERROR.
const ContactCase kContactCases[] = {
    {"protocol 9", nullptr, 0, {}, 9},
    {"protocol 8", [](Servers &s) { s.a.set_contact_protocol(8); }, 0, {}, 8},
    {"1007 with 9",
     [](Servers &s) { s.a.set_status(1, TBS_ST_VERSION_MISMATCH); },
     0,
     {},
     9},
    {"protocol 7",
     [](Servers &s) { s.a.set_contact_protocol(7); },
     TBS_ST_VERSION_MISMATCH,
     {"Error trying to contact view_server for view hostA:/vws/v1.vws: "}},
    {"protocol 10",
     [](Servers &s) { s.a.set_contact_protocol(10); },
     TBS_ST_VERSION_MISMATCH,
     {"Error trying to contact view_server for view hostA:/vws/v1.vws: "}},
    {"another uuid",
     [](Servers &s) { s.a.set_contact_uuid(view_uuid(9)); },
     TBS_ST_ERROR,
     {"Connected to wrong view_server '"}},
    {"status 1063",
     [](Servers &s) { s.a.set_status(1, TBS_ST_EACCES); },
     TBS_ST_EACCES,
     {"Error trying to contact view_server for view hostA:/vws/v1.vws: "}},
    {"procedure unavailable",
     [](Servers &s) { s.a.set_fault(1, testbed::Fault::proc_unavailable); },
     TBS_ST_ERROR,
     {"view_contact call failed", "Error trying to contact view_server for view hostA:"}},
    {"every contact reset",
     [](Servers &s) { s.a.set_fault(1, testbed::Fault::reset); },
     TBS_ST_ERROR,
     {"Timed out trying to start view_server for view hostA:/vws/v1.vws\n",
      "See view server error log and/or look for view_server problem on host hostA\n"}},
};

TEST_F(ViewHandle, ContactAnswers) {
  for (const ContactCase &c : kContactCases) {
    SCOPED_TRACE(c.name);
    const auto r = with_views(c.script, [&](Servers &s) {
      view_clnt_handle_t *h = nullptr;
      CHILD_CHECK(open_a(1, 1, &h) == c.status);
      // The handle is set exactly when the open succeeds.
      CHILD_CHECK((h != nullptr) == (c.status == 0));
      if (h != nullptr) {
        CHILD_CHECK(h->vsh->protocol == int32_t(c.protocol) && h->vsh->contact_time != 0);
        // The stubs' procedure numbers follow the stored level.
        const view::Choice got = view::choose(view::kProcs[11], false, uint32_t(h->vsh->protocol));
        // The same table entry yields procedure 108 at level 9 and 22 at level 8, so a wrongly
        // stored level would send later calls to the wrong procedure.
        CHILD_CHECK(got.proc == (c.protocol == 9 ? 108u : 22u));
        view_free_handle(h);
        return 0;
      }
      // Nothing is left of a failed open: the next one finds the server again.
      s.a.set_contact_protocol(std::nullopt);
      // The scripted answers are taken back one by one, so that the second open meets a server
      // that behaves normally.
      s.a.set_contact_uuid(std::nullopt);
      s.a.set_status(1, 0);
      s.a.set_fault(1, testbed::Fault::none);
      CHILD_CHECK(open_a(1, 1, &h) == 0);
      // A failed connection left in the cache would let this open skip the broker, and the count
      // would stay below 2.
      CHILD_CHECK(view_finds(*s.brokd_a) == 2);
      view_free_handle(h);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Moves to the start of each message found, so the next one must not come before it. A missing
    // message leaves the position alone, and the rest are still checked.
    size_t at = 0;
    for (const std::string &m : c.messages) {
      const size_t found = r.err.find(m, at);
      EXPECT_NE(found, std::string::npos) << m << "\n" << r.err;
      if (found != std::string::npos) at = found;
    }
    if (c.status == 0) {
      EXPECT_THAT(r.err, Not(HasSubstr("Error")));
    }
  }
}

// A contact that fails in the RPC layer is an internal error whatever numbers the peer's reply
// carries: an authentication error's reason or a version mismatch's range is no system error
// of this host, so the peer cannot choose the status the user sees.
TEST_F(ViewHandle, AContactRefusedByTheRpcLayerIsAnInternalError) {
  // The refusals carry small numbers, a reason or a version range, that could be mistaken for a
  // system error. Each must come out as the same TBS_ST_ERROR.
  struct Case {
    const char *name;
    testbed::Answer answer;
  } cases[] = {
      {"bad credentials (reason 1)", {SUCCESS, {}, AUTH_BADCRED}},
      {"rejected credentials (reason 2)", {SUCCESS, {}, AUTH_REJECTEDCRED}},
      {"versions 2 to 3 only", {PROG_MISMATCH, {}, AUTH_OK, 2, 3}},
      {"versions 13 to 17 only", {PROG_MISMATCH, {}, AUTH_OK, 13, 17}},
      {"a system error of the server", {SYSTEM_ERR, {}, AUTH_OK}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_views(nullptr, [&](Servers &s) {
      // The handler captures its own copy by value, so it does not depend on the loop variable.
      const testbed::Answer answer = c.answer;
      s.a.server().on(1, [answer](const testbed::Request &) { return answer; });
      view_clnt_handle_t *h = nullptr;
      CHILD_CHECK_EQ(open_a(1, 1, &h), TBS_ST_ERROR);
      CHILD_CHECK(h == nullptr);
      // A single contact: a refusal by the RPC layer is final and is not tried again, unlike a
      // silent server.
      CHILD_CHECK_EQ(s.a.contacts().size(), 1u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t failed = r.err.find("view_contact call failed");
    EXPECT_NE(failed, std::string::npos) << r.err;
    // The search starts at the first message, which enforces the order of the two. If that one was
    // missing, this search fails as well.
    EXPECT_NE(r.err.find("Error trying to contact view_server for view hostA:/vws/v1.vws: ", failed),
              std::string::npos)
        << r.err;
  }
}

TEST_F(ViewHandle, AResetOnAReusedConnectionStartsOver) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK(open_a(1, 1, &h) == 0);
    // Puts the connection in the cache, so the next contact goes over a reused one.
    view_free_handle(h);
    // The count of 1 limits the fault to the next contact; the one after it is answered.
    s.a.set_fault(1, testbed::Fault::reset, 1);
    CHILD_CHECK(open_a(1, 1, &h) == 0);
    CHILD_CHECK(view_finds(*s.brokd_a) == 2);
    const auto contacts = s.a.contacts();
    // The three contacts are the first open's, the one that was reset and the repeat. The repeat
    // has a new client id because it belongs to a new connection, not to the old one reconnected.
    CHILD_CHECK(contacts.size() == 3 && client_id(contacts[2]) != client_id(contacts[0]));
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The first contact times out and a later one succeeds, each attempt over a new TCP client
// found through the broker (the RPC library's TCP client is not usable after a time-out).
// The contact's wait is cut to two seconds: an answer later than that on a loaded machine
// only adds an attempt.
TEST_F(ViewHandle, ASilentFirstContactIsTriedAgain) {
  const auto r = with_views(nullptr, [&](Servers &s) {
    host().set_setting("view.contact_timeout", "2");
    s.a.set_fault(1, testbed::Fault::no_answer, 1);
    view_clnt_handle_t *h = nullptr;
    CHILD_CHECK(open_a(1, 1, &h) == 0);
    const size_t contacts = s.a.contacts().size();
    // Contacts and finds must be equal because each attempt asks the broker again. The exact
    // number is left open, as a slow machine may need more than two.
    CHILD_CHECK(contacts >= 2 && view_finds(*s.brokd_a) == int(contacts));
    view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, LocalPathsAndTheirMarkers) {
  const auto r = with_views(nullptr, [&](Servers &) {
    view_clnt_handle_t *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    // An empty path counts as none, so the record gets the restricted marker.
    CHILD_CHECK(open_a(1, 1, &a, "") == 0);
    CHILD_CHECK(std::string(a->vsh->local_path) == VIEW_RESTRICTED_GPATH);
    CHILD_CHECK(open_a(1, 1, &b, VIEW_NO_GPATH) == 0);  // a real gpath replaces the marker
    // Read through the first handle although the second open made the change: all four handles
    // share one record, so a path learned by one is seen by the others.
    CHILD_CHECK(std::string(a->vsh->local_path) == VIEW_NO_GPATH);
    CHILD_CHECK(std::string(view_get_path(a)) == VIEW_NO_GPATH);
    CHILD_CHECK(open_a(1, 1, &c, "\\\\srv\\vws\\v1") == 0);
    // The no-path marker gives way in turn to an actual path, which then stays whatever later
    // opens pass.
    CHILD_CHECK(std::string(a->vsh->local_path) == "\\\\srv\\vws\\v1");
    CHILD_CHECK(open_a(1, 1, &d, "\\\\other\\v1") == 0);  // a set path stays
    CHILD_CHECK(std::string(view_get_path(d)) == "\\\\srv\\vws\\v1");
    CHILD_CHECK(view_is_restricted_handle(d) == 0);
    for (view_clnt_handle_t *h : {a, b, c, d}) view_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewHandle, ARestrictedHandleLearnsItsPath) {
  const auto r = with_views(
      [](Servers &s) {
        // View 7 lives on this host and has no registry entry, so its path has to come from
        // elsewhere.
        testbed::ViewFixture(s.local.model()).view(view_uuid(7), "/here/v7.vws");
        // Registers view 2 alone; view 3 is left out to exercise the failed lookup.
        s.registry->put(RGY_DB_VIEW_TAG, "-tag=v2;-hostname=hostA;-global_path=\\\\hostA\\v2;"
                                         "-view_uuid=" + viewtest::uuid_text(view_uuid(2)) + ";");
      },
      [&](Servers &) {
        view_clnt_handle_t *h = nullptr;
        // The registry's global path, kept.
        CHILD_CHECK(open_a(2, 1, &h, nullptr) == 0);
        CHILD_CHECK(std::string(view_get_path(h)) == "\\\\hostA\\v2");
        // The path found is written to the shared record, replacing the marker.
        CHILD_CHECK(std::string(h->vsh->local_path) == "\\\\hostA\\v2");
        view_free_handle(h);
        // No entry: the message and the old path.
        CHILD_CHECK(open_a(3, 1, &h, nullptr) == 0);
        // A failed lookup is no error for the caller: the marker is returned and a message goes to
        // the error output.
        CHILD_CHECK(std::string(view_get_path(h)) == VIEW_RESTRICTED_GPATH);
        view_free_handle(h);
        // This host's view: its host path.
        const tbs_uuid_t u = view_uuid(7);
        CHILD_CHECK(view_get_handle_config(nullptr, me_.c_str(), "/here/v7.vws", &u, 1, &h) == 0);
        CHILD_CHECK(std::string(view_get_path(h)) == "/here/v7.vws");
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to get view tag registry information for view \"" +
                               viewtest::uuid_text(view_uuid(3)) + "\": "));
}

TEST_F(ViewHandle, OpeningByUuidReadsTheRegistry) {
  const std::string u4 = viewtest::uuid_text(view_uuid(4));
  const auto r = with_views(
      [&](Servers &s) {
        // Two records are joined by the view uuid: the tag record supplies the global path, the
        // object record the storage path on the host.
        s.registry->put(RGY_DB_VIEW_TAG, "-tag=v4;-hostname=hostA;-global_path=\\\\hostA\\v4;"
                                         "-view_uuid=" + u4 + ";", "site");
        s.registry->put(RGY_DB_VIEW_OBJECT,
                        "-hostname=hostA;-local_path=" + host_path(4) + ";-view_uuid=" + u4 + ";");
      },
      [&](Servers &s) {
        const tbs_uuid_t u = view_uuid(4), none = view_uuid(5);
        view_clnt_handle_t *h = nullptr, *again = nullptr;
        // "old" and "/old" are the last known place. The registry's values win over them, as the
        // checks below show.
        CHILD_CHECK(view_get_handle_by_uuid(&u, "old", "/old", 1, &h) == 0);
        CHILD_CHECK(std::string(view_get_host(h)) == "hostA");
        CHILD_CHECK(std::string(view_get_host_path(h)) == host_path(4));
        CHILD_CHECK(std::string(view_get_path(h)) == "\\\\hostA\\v4");
        // A second open shares the connection and contacts it.
        CHILD_CHECK(view_get_handle_by_uuid(&u, "old", "/old", 1, &again) == 0);
        CHILD_CHECK(again->vsh == h->vsh && s.a.contacts().size() == 2);
        view_free_handle(again);
        view_free_handle(h);
        // View 5 has no records. The handle variable still holds the freed pointer here, and the
        // failing call has to reset it to null.
        CHILD_CHECK(view_get_handle_by_uuid(&none, "old", "/old", 1, &h) == TBS_ST_NOT_FOUND);
        CHILD_CHECK(h == nullptr);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to find view by uuid:" +
                               viewtest::uuid_text(view_uuid(5)) + ", last known at \"old:/old\".\n"));
}

TEST_F(ViewHandle, OpeningByTagOrStorageReadsTheRegistry) {
  const std::string u1 = viewtest::uuid_text(view_uuid(1));
  const auto r = with_views(
      [&](Servers &s) {
        s.registry->put(RGY_DB_VIEW_TAG, "-tag=v1;-hostname=hostA;-global_path=\\\\hostA\\v1;"
                                         "-view_uuid=" + u1 + ";", "site");
        s.registry->put(RGY_DB_VIEW_OBJECT,
                        "-hostname=hostA;-local_path=" + host_path(1) + ";-view_uuid=" + u1 + ";");
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = nullptr;
        CHILD_CHECK(view_get_handle_by_tag(nullptr, 1, &h) == TBS_ST_ERROR && h == nullptr);
        CHILD_CHECK(view_get_handle_by_tag("v9", 1, &h) == TBS_ST_ERROR && h == nullptr);
        // Both the null tag and the unregistered one fail before a view server is called.
        CHILD_CHECK(s.a.server().request_count() == 0);
        CHILD_CHECK(view_get_handle_by_tag("v1", 1, &h) == 0);
        CHILD_CHECK(std::string(view_get_host(h)) == "hostA");
        CHILD_CHECK(std::string(view_get_host_path(h)) == host_path(1));
        view_free_handle(h);
        // By storage: the uuid of its ".view", the host and path of the registry.
        CHILD_CHECK(view_get_handle("C:\\vws\\v1.vws", 1, &h) == TBS_ST_NOT_FOUND && h == nullptr);
        // The parent directory has to be made before the storage inside it.
        CHILD_CHECK(unix_nt_mkdir("C:\\vws") == 0 && unix_nt_mkdir("C:\\vws\\v1.vws") == 0);
        view_definition_info_t def{};
        // The structure's fields are non-const pointers, hence the casts on string literals.
        def.host_path_line = const_cast<char *>("hostA:/vws/v1.vws");
        def.host_line = const_cast<char *>("hostA");
        def.view_uuid = view_uuid(1);
        CHILD_CHECK(view_create_definition_info_file("C:\\vws\\v1.vws\\.view", &def) == 0);
        CHILD_CHECK(view_get_handle("C:\\vws\\v1.vws", 1, &h) == 0);
        // The open was given a Windows path, yet the handle carries the host path from the
        // registry, reached through the uuid in the ".view" file.
        CHILD_CHECK(std::string(view_get_host_path(h)) == host_path(1));
        const tbs_uuid_t got = view_get_uuid(h);
        CHILD_CHECK(tbs_uuid_eq(&got, &def.view_uuid));
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("View tag \"v9\": "));
  EXPECT_THAT(r.err, HasSubstr("C:\\vws\\v1.vws isn't a view: "));
}

}  // namespace
