// The pipe's one-minute waits, for a client that never comes and for the request word of one
// that comes and says nothing: the loop stays free meanwhile.
#include "server_id_test_support.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace qltest::storage;

int g_fired = 0;
void tick(void *) { g_fired++; }

// A request whose client never comes (silent false) or connects and never writes its word
// (silent true) ends with ETIMEDOUT after the pipe's time-out, having left the loop free; its
// pipe is closed, so the name is free again.
int times_out(bool silent) {
  Storage s;
  CHILD_CHECK(s.make());
  credutl_sid_credentials_t alice = ids_of(kAlice, kBuilders);
  char name[128];
  int result = kPending;
  CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0755, -1, 0644,
                                            name, sizeof name, &result) == 0);
  // Silent for longer than the time-out, then gone: a read without one would wait for that.
  pid_t client = -1;
  if (silent) {
    client = fork();
    if (client == 0) {
      if (setgid(kBuilders) != 0 || setuid(kAlice) != 0) _exit(249);
      host_pipe_t p = host_open_pipe_client(host_utf16(name).c_str());
      if (p == nullptr) _exit(250);
      sleep(85);
      _exit(0);
    }
    CHILD_CHECK(client > 0);
  }
  CHILD_CHECK(rt_sched(tick, nullptr, 1) != nullptr);
  const double start = now_seconds();
  const bool ended = serve_until(&result, 95);
  const double waited = now_seconds() - start;
  if (client > 0) {
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
  }
  CHILD_CHECK(ended);
  CHILD_CHECK(result == ETIMEDOUT);
  CHILD_CHECK(waited >= 59.0 && waited < 75.0);
  CHILD_CHECK(g_fired == 1);
  host_pipe_t again = host_create_named_pipe(u"\\\\.\\pipe\\qlasesvr", 1000, nullptr, 0);
  CHILD_CHECK(again != nullptr);
  host_close_pipe(again);
  return 0;
}

TEST_F(ServerIdPipe, AClientThatNeverConnectsEndsTheRequestAfterTheTimeOut) {
  in_child([] { return times_out(false); });
}

TEST_F(ServerIdPipe, AClientThatConnectsAndSaysNothingEndsTheRequestAfterTheTimeOut) {
  in_child([] { return times_out(true); });
}

}  // namespace
