// The pipe's one-minute wait for a client that never comes: the loop stays free meanwhile.
#include "server_id_test_support.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A client that connects and never writes its request word: the word is waited for on the
// loop for the pipe's time-out too, then the request ends and the pipe is closed.
TEST_F(ServerIdPipe, AClientThatConnectsAndSaysNothingEndsTheRequestAfterTheTimeOut) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    credutl_sid_credentials_t alice = ids_of(kAlice, kBuilders);
    char name[128];
    int result = kPending;
    CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0755, -1, 0644,
                                              name, sizeof name, &result) == 0);
    // Silent for longer than the time-out, then gone: a read without one would wait for that.
    pid_t client = fork();
    if (client == 0) {
      if (setgid(kBuilders) != 0 || setuid(kAlice) != 0) _exit(249);
      host_pipe_t p = host_open_pipe_client(host_utf16(name).c_str());
      if (p == nullptr) _exit(250);
      sleep(85);
      _exit(0);
    }
    CHILD_CHECK(client > 0);
    CHILD_CHECK(rt_sched(tick, nullptr, 1) != nullptr);
    const double start = now_seconds();
    const bool ended = serve_until(&result, 95);
    const double waited = now_seconds() - start;
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    CHILD_CHECK(ended);
    CHILD_CHECK(result == ETIMEDOUT);
    CHILD_CHECK(waited >= 59.0 && waited < 75.0);
    CHILD_CHECK(g_fired == 1);
    host_pipe_t again = host_create_named_pipe(u"\\\\.\\pipe\\qlasesvr", 1000, nullptr, 0);
    CHILD_CHECK(again != nullptr);
    host_close_pipe(again);
    return 0;
  });
}

}  // namespace
