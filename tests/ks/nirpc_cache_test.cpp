// The duplicate-request cache: new, stale and duplicate requests by transaction id with
// wrap-around, callers told apart by address, port and boot time, the saved reply's release.
// The cache is process-wide: every case runs in a child.
#include "ks/nirpc.h"

#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"

namespace {
namespace nirpc_cache_test {

struct Caller {
  SVCXPRT xprt{};
  sockaddr_in peer{};
  svc_req req{};
  explicit Caller(uint16_t port, const char *address = "10.0.0.1") {
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, address, &peer.sin_addr);
    xprt.xp_rtaddr.buf = &peer;
    xprt.xp_rtaddr.len = sizeof peer;
    req.rq_xprt = &xprt;
  }
};

int g_released = 0;
void release(void *, int flag) { g_released += flag; }

int in_child(const std::function<int()> &body) {
  qltest::ChildResult r = qltest::run_child(body);
  EXPECT_TRUE(r.exited) << r.err;
  return r.status;
}

TEST(NirpcCache, NewStaleAndDuplicateRequests) {
  EXPECT_EQ(in_child([] {
              Caller c(700);
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 7, nullptr, nullptr), NIRPC_NEW);
              nirpc_save(&c.req, 5, 7, "reply", 5, release);
              void *reply = nullptr;
              uint32_t length = 0;
              CHILD_CHECK_EQ(nirpc_check(&c.req, 5, 7), NIRPC_DUPLICATE);
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 7, &reply, &length), NIRPC_DUPLICATE);
              CHILD_CHECK_EQ(length, 5);
              CHILD_CHECK_EQ(memcmp(reply, "reply", 5), 0);
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 6, nullptr, nullptr), NIRPC_STALE);
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 8, nullptr, nullptr), NIRPC_NEW);
              CHILD_CHECK_EQ(g_released, 1);  // the reply is forgotten
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 8, nullptr, nullptr), NIRPC_NEW);
              // Ids wrap: after 0xFFFFFFFF, 1 is newer; id 0 is always new.
              nirpc_save(&c.req, 5, 0xFFFFFFFFu, "x", 1, nullptr);
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 1, nullptr, nullptr), NIRPC_NEW);
              nirpc_save(&c.req, 5, 1, "y", 1, nullptr);
              CHILD_CHECK_EQ(nirpc_fetch(&c.req, 5, 0, nullptr, nullptr), NIRPC_NEW);
              return 0;
            }),
            0);
}

// Check records a newer id as fetch does: the older request is stale afterwards and its old
// reply is not handed out again.
TEST(NirpcCache, CheckRecordsANewerRequest) {
  EXPECT_EQ(in_child([] {
              Caller c(700);
              nirpc_save(&c.req, 5, 20, "reply", 5, release);
              const int results[] = {nirpc_check(&c.req, 5, 20), nirpc_check(&c.req, 5, 21),
                                     nirpc_fetch(&c.req, 5, 20, nullptr, nullptr)};
              if (results[0] != NIRPC_DUPLICATE) return 1;
              if (results[1] != NIRPC_NEW || g_released != 1) return 2;
              if (results[2] != NIRPC_STALE) return 3;
              return 0;
            }),
            0);
}

TEST(NirpcCache, CallersAreToldApart) {
  EXPECT_EQ(in_child([] {
              Caller a(700), b(700 + 53), other_host(700, "10.0.0.2");
              nirpc_save(&a.req, 5, 7, "a", 1, nullptr);
              // The same address with another boot time, another port in the same bucket,
              // another host on the same port: all new.
              CHILD_CHECK_EQ(nirpc_fetch(&a.req, 6, 7, nullptr, nullptr), NIRPC_NEW);
              CHILD_CHECK_EQ(nirpc_fetch(&b.req, 5, 7, nullptr, nullptr), NIRPC_NEW);
              CHILD_CHECK_EQ(nirpc_fetch(&other_host.req, 5, 7, nullptr, nullptr), NIRPC_NEW);
              nirpc_save(&b.req, 5, 7, "bb", 2, nullptr);
              void *reply;
              uint32_t length;
              CHILD_CHECK_EQ(nirpc_fetch(&a.req, 5, 7, &reply, &length), NIRPC_DUPLICATE);
              CHILD_CHECK_EQ(length, 1);
              CHILD_CHECK_EQ(nirpc_fetch(&b.req, 5, 7, &reply, &length), NIRPC_DUPLICATE);
              CHILD_CHECK_EQ(length, 2);
              return 0;
            }),
            0);
}

void save_twice() {
  Caller c(700);
  nirpc_save(&c.req, 5, 7, "a", 1, nullptr);
  nirpc_save(&c.req, 5, 7, "a", 1, nullptr);
}

TEST(NirpcCacheDeath, SavingTwiceWithoutAFetch) {
  EXPECT_DEATH(save_twice(), "entry->reply == NULL");
}

}  // namespace nirpc_cache_test
}  // namespace
