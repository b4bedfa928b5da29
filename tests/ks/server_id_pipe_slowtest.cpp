// The pipe's one-minute wait for a client that never comes: the loop stays free meanwhile.
#include "server_id_test_support.h"

#include <errno.h>

namespace {

using namespace qltest::storage;

int g_fired = 0;
void tick(void *) { g_fired++; }

TEST_F(ServerIdPipe, AClientThatNeverConnectsEndsTheRequestAfterTheTimeOut) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    credutl_sid_credentials_t alice = ids_of(kAlice, kBuilders);
    char name[128];
    int result = kPending;
    CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0755, -1, 0644,
                                              name, sizeof name, &result) == 0);
    CHILD_CHECK(rt_sched(tick, nullptr, 1) != nullptr);
    const double start = now_seconds();
    CHILD_CHECK(serve_until(&result, 90));
    const double waited = now_seconds() - start;
    CHILD_CHECK(result == ETIMEDOUT);
    CHILD_CHECK(waited >= 59.0 && waited < 75.0);
    CHILD_CHECK(g_fired == 1);
    // The pipe is closed: its name is free again.
    host_pipe_t again = host_create_named_pipe(u"\\\\.\\pipe\\qlasesvr", 1000, nullptr, 0);
    CHILD_CHECK(again != nullptr);
    host_close_pipe(again);
    return 0;
  });
}

}  // namespace
