// Resumable operations: the keys of requests, a wait that other requests resume (or fail to),
// the transports handed out before and after a resume, and a wait that times out.
#include "ks/ks_svc.h"

#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks_svc_support.h"

namespace {
namespace ks_svc_resume_test {

using kssvc::in_child;
using kssvc::kProg;
using kssvc::kWait;
using kssvc::tcp_client;
using kssvc::with_client;

// Checks the resume keys, written as pid.nonce.request, and the operations that take them. The
// tests that serve requests share one handler: a waiting request publishes its key in g_key,
// another connection passes keys to procedure 3, and the awaited key ends the wait. Handlers note
// broken expectations in g_trace, which the two waiting tests read once the calls are over. Key
// splits the text so that single parts can be checked or changed.
struct Key {
  int pid = 0, nonce = 0, request = 0;
  bool parse(const std::string &text) {
    char tail;
    // The extra %c makes trailing text count as a fourth field: "1.2.3" gives 3, "1.2.3x" gives 4
    // and "1.2" gives 2, so only the first parses.
    return sscanf(text.c_str(), "%d.%d.%d%c", &pid, &nonce, &request, &tail) == 3;
  }
  std::string text() const {
    return std::to_string(pid) + "." + std::to_string(nonce) + "." + std::to_string(request);
  }
};

std::mutex g_lock;
std::string g_key;             // the waiting request's key, once it waits
std::string g_trace;           // what the handlers saw
double g_wait_seconds = 0;

void add_trace(const std::string &s) {
  std::lock_guard<std::mutex> g(g_lock);
  g_trace += s + ";";
}

// Procedure 1 answers its key; 2 waits for a resume (answering the wait's result); 3 resumes
// the key it is given (answering the resume's result); 4 waits after setting a 5-second limit.
void handler(struct svc_req *r, SVCXPRT *x) {
  char key[KS_SVC_RESUME_KEY_SIZE];
  ks_svc_resume_get_key(x, key);
  int result = -1;
  switch (r->rq_proc) {
    case 1: {
      char *p = key;
      ks_svc_sendreply(x, kssvc::xp(xdr_wrapstring), &p);
      return;
    }
    case 2: {
      SVCXPRT *t = nullptr;
      // Before the wait, the current request's key gives its own transport.
      if (ks_svc_resume_operation(KS_SVC_RESUME_GET, key, &t) != 0 || t != x)
        add_trace("current before the wait");
      {
        std::lock_guard<std::mutex> g(g_lock);
        // Published before the wait, since the handler can't hand it out while blocked; the client
        // in OnlyTheAwaitedKeyResumes polls for it.
        g_key = key;
      }
      // The lock is free again here. Held through the wait, it would stop the polling client and
      // procedure 3, which both take it, so nothing could resume this request.
      result = ks_svc_resume_operation(KS_SVC_RESUME_WAIT, key, nullptr);
      t = nullptr;
      // The resume arrived on another connection, so the key must now give a transport that is
      // neither null nor x.
      if (ks_svc_resume_operation(KS_SVC_RESUME_GET, key, &t) != 0 || t == nullptr || t == x)
        add_trace("no resuming transport after the wait");
      break;
    }
    case 3: {
      // A null pointer lets the decoder allocate the text; svc_freeargs releases it after the
      // resume has used it.
      char *text = nullptr;
      if (!svc_getargs(x, kssvc::xp(xdr_wrapstring), &text)) {
        ks_svcerr_decode(x);
        return;
      }
      SVCXPRT *t = x;
      {
        std::lock_guard<std::mutex> g(g_lock);
        // While the wait lasts: the awaited key gives no transport yet, our own key ours.
        SVCXPRT *got = x;
        if (ks_svc_resume_operation(KS_SVC_RESUME_GET, g_key.c_str(), &got) != 0 ||
            got != nullptr)
          add_trace("a transport before the resume");
        got = nullptr;
        if (ks_svc_resume_operation(KS_SVC_RESUME_GET, key, &got) != 0 || got != x)
          add_trace("not the current transport");
      }
      result = ks_svc_resume_operation(KS_SVC_RESUME_RESUME, text, &t);
      svc_freeargs(x, kssvc::xp(xdr_wrapstring), &text);
      break;
    }
    case 4: {
      // The setter answers the limit in force: 5 is taken, while 0 and -3 change nothing and still
      // answer 5.
      if (ks_svc_resume_set_timeout(5) != 5 || ks_svc_resume_set_timeout(0) != 5 ||
          ks_svc_resume_set_timeout(-3) != 5)
        add_trace("time-out not kept");
      const auto start = std::chrono::steady_clock::now();
      result = ks_svc_resume_operation(KS_SVC_RESUME_WAIT, key, nullptr);
      g_wait_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    default:
      ks_svcerr_noproc(x);
      return;
  }
  // Shared by procedures 2, 3 and 4. The other paths have replied and returned by now, so a
  // request gets one reply.
  ks_svc_sendreply(x, kssvc::xp(xdr_int), &result);
}

SVCXPRT *serve() {
  SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
  if (x != nullptr && !ks_svc_register(x, kProg, 1, handler, 0)) return nullptr;
  return x;
}

// An empty answer stands for a failed call; Key::parse rejects it, so the test fails there.
std::string call_key(CLIENT *cl) {
  char *text = nullptr;
  if (clnt_call(cl, 1, kssvc::xp(xdr_void), nullptr,
                kssvc::xp(xdr_wrapstring), reinterpret_cast<caddr_t>(&text),
                kWait) != RPC_SUCCESS)
    return "";
  std::string s = text;
  xdr_free(kssvc::xp(xdr_wrapstring), reinterpret_cast<char *>(&text));
  return s;
}

class KsSvcResume : public qltest::HostTest {};

// The first transport dispatched is a connection (a listening transport's accept would be the
// first dispatch).
TEST_F(KsSvcResume, KeysNameTheProcessAndTheRequest) {
  in_child([] {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = kssvc::loopback(0);
    socklen_t length = sizeof a;
    CHILD_CHECK_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    CHILD_CHECK_EQ(listen(listener, 1), 0);
    // Port 0 let the system choose; this puts the chosen port into a for connect and
    // clnttcp_create.
    CHILD_CHECK_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length), 0);
    int client_fd = socket(AF_INET, SOCK_STREAM, 0);
    // Completes without accept, because the listening socket's queue takes the connection, so one
    // thread can do both steps in turn.
    CHILD_CHECK_EQ(connect(client_fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    SVCXPRT *x = ks_svc_fd_create(accept(listener, nullptr, nullptr), 0, 0);
    close(listener);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK(ks_svc_register(x, kProg, 1, handler, 0));
    std::string first, second;
    if (with_client([&] {
          CLIENT *cl = clnttcp_create(&a, kProg, 1, &client_fd, 0, 0);
          if (cl == nullptr) return 10;
          first = call_key(cl);
          second = call_key(cl);
          clnt_destroy(cl);
          return 0;
        }) != 0)
      return 2;
    Key k1, k2;
    CHILD_CHECK(k1.parse(first));
    CHILD_CHECK(k2.parse(second));
    CHILD_CHECK_EQ(k1.pid, getpid());
    CHILD_CHECK_EQ(k1.request, 1);
    // One more than the first: both calls were handled by the same process, so pid and nonce stay
    // the same and only the number moves.
    CHILD_CHECK_EQ(k2.request, 2);
    CHILD_CHECK_NE(k1.nonce, 0);
    CHILD_CHECK_EQ(k2.nonce, k1.nonce);
    return 0;
  });
}

TEST_F(KsSvcResume, OnlyTheAwaitedKeyResumes) {
  in_child([] {
    SVCXPRT *x = serve();
    CHILD_CHECK_NE(x, nullptr);
    const uint16_t port = x->xp_port;
    std::atomic<int> waiter_result{-1};
    std::thread waiter([&] {
      CLIENT *cl = tcp_client(port);
      if (cl == nullptr) return;
      int r = -1;
      if (clnt_call(cl, 2, kssvc::xp(xdr_void), nullptr,
                    kssvc::xp(xdr_int), reinterpret_cast<caddr_t>(&r),
                    kWait) == RPC_SUCCESS)
        waiter_result = r;
      clnt_destroy(cl);
    });
    std::string results;
    const int r = with_client([&] {
      std::string awaited;
      // At most 500 waits of 10 ms, about 5 seconds. If no key shows up, the parse below fails and
      // the body gives 10.
      for (int i = 0; i < 500 && awaited.empty(); ++i) {
        usleep(10 * 1000);
        std::lock_guard<std::mutex> g(g_lock);
        awaited = g_key;
      }
      Key k;
      if (!k.parse(awaited)) return 10;
      Key other_number = k, other_pid = k, other_nonce = k;
      other_number.request += 100;
      other_pid.pid += 1;
      // Picks a nonce that differs from the real one whatever that is: 1 becomes 2, any other
      // value becomes 1.
      other_nonce.nonce = k.nonce == 1 ? 2 : 1;
      // The awaited key comes last because it ends the wait; the four before it must leave the
      // waiter blocked.
      const std::string keys[] = {other_number.text(), other_pid.text(), "abc",
                                  other_nonce.text(), awaited};
      CLIENT *cl = tcp_client(port);
      if (cl == nullptr) return 11;
      for (const std::string &key : keys) {
        char *p = const_cast<char *>(key.c_str());
        int result = -1;
        if (clnt_call(cl, 3, kssvc::xp(xdr_wrapstring),
                      reinterpret_cast<caddr_t>(&p), kssvc::xp(xdr_int),
                      reinterpret_cast<caddr_t>(&result), kWait) != RPC_SUCCESS)
          return 12;
        results += std::to_string(result);
        if (waiter_result != -1 && key != awaited) return 13;  // the wait went on
      }
      clnt_destroy(cl);
      return 0;
    });
    // Joined before the returns below, as destroying a joinable thread ends the process. It also
    // makes the waiter's result final.
    waiter.join();
    if (r != 0) return r;
    // One digit per key in order: another request number 3, another pid 2, "abc" 1, another nonce
    // 2, the awaited key 0.
    if (results != "32120") {
      fprintf(stderr, "results %s\n", results.c_str());
      return 2;
    }
    CHILD_CHECK_EQ(waiter_result, 0);
    if (!g_trace.empty()) {
      fprintf(stderr, "%s\n", g_trace.c_str());
      return 4;
    }
    return 0;
  });
}

TEST_F(KsSvcResume, AWaitWithoutResumeTimesOut) {
  in_child([] {
    SVCXPRT *x = serve();
    CHILD_CHECK_NE(x, nullptr);
    const uint16_t port = x->xp_port;
    int result = -1;
    if (with_client([&] {
          CLIENT *cl = tcp_client(port);
          if (cl == nullptr) return 10;
          const enum clnt_stat st =
              clnt_call(cl, 4, kssvc::xp(xdr_void), nullptr,
                        kssvc::xp(xdr_int), reinterpret_cast<caddr_t>(&result),
                        kWait);
          clnt_destroy(cl);
          return st == RPC_SUCCESS ? 0 : 11;
        }) != 0)
      return 2;
    // A timed-out wait returns to the handler, which still replies, so the call itself succeeds
    // and carries this result.
    CHILD_CHECK_EQ(result, KS_SVC_RESUME_TIMED_OUT);
    // The limit is 5 seconds; the window from 4.5 to 8 leaves room for coarse timing and a slow
    // machine.
    if (g_wait_seconds < 4.5 || g_wait_seconds > 8) {
      fprintf(stderr, "waited %.2f s\n", g_wait_seconds);
      return 4;
    }
    CHILD_CHECK(g_trace.empty());
    return 0;
  });
}

TEST_F(KsSvcResume, OperationsOutsideAWait) {
  in_child([] {
    char key[KS_SVC_RESUME_KEY_SIZE];
    ks_svc_resume_get_key(nullptr, key);  // request 0: nothing dispatched yet
    Key k;
    CHILD_CHECK(k.parse(key));
    CHILD_CHECK_EQ(k.request, 0);
    // Not a real transport; each case below expects an error result.
    SVCXPRT *t = reinterpret_cast<SVCXPRT *>(&k);
    struct Case {
      int operation;
      std::string key;
      int result;
    } cases[] = {
        {9, key, KS_SVC_RESUME_BAD_OPERATION},
        {9, "abc", KS_SVC_RESUME_BAD_KEY},       // the key is read first
        {KS_SVC_RESUME_RESUME, key, KS_SVC_RESUME_NOT_AWAITED},  // no wait named it
        {KS_SVC_RESUME_GET, "1.2", KS_SVC_RESUME_BAD_KEY},
    };
    for (const Case &c : cases)
      if (ks_svc_resume_operation(c.operation, c.key.c_str(), &t) != c.result) return 2;
    return 0;
  });
}

}  // namespace ks_svc_resume_test
}  // namespace
